#pragma once

// Windows metafile (WMF): on-disk headers and the decoder entry point
// (decodeWmf, declared in graphics/Decoders.h).

#include <bit>
#include <cstdint>

#include "graphics/Decoders.h"

namespace kar::wmf {

static_assert(std::endian::native == std::endian::little, "headers are read as stored, little-endian");

#pragma pack(push, 1)
// The optional placeable header some producers put in front of the metafile.
struct PlaceableHeader {
    uint32_t key;      // kPlaceableKey
    uint16_t handle;   // zero on disk
    int16_t left;      // bounding box, in logical units
    int16_t top;
    int16_t right;
    int16_t bottom;
    uint16_t inch;     // logical units per inch
    uint32_t reserved;
    uint16_t checksum; // XOR of the ten words before it
};
static_assert(sizeof(PlaceableHeader) == 22);

// META_HEADER.
struct Header {
    uint16_t type;       // 1 memory, 2 disk
    uint16_t headerSize; // in 16-bit words: 9
    uint16_t version;
    uint16_t sizeLow;    // metafile size in words
    uint16_t sizeHigh;
    uint16_t objects;    // object table size
    uint16_t maxRecordLow;
    uint16_t maxRecordHigh;
    uint16_t members;
};
static_assert(sizeof(Header) == 18);
#pragma pack(pop)

inline constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

} // namespace kar::wmf
