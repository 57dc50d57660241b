#pragma once

// Enhanced metafile (EMF): on-disk header and the decoder entry point
// (decodeEmf, declared in graphics/Decoders.h).

#include <bit>
#include <cstdint>

#include "graphics/Decoders.h"

namespace kar::emf {

static_assert(std::endian::native == std::endian::little, "headers are read as stored, little-endian");

struct RectL {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct SizeL {
    int32_t cx;
    int32_t cy;
};

// EMR_HEADER as far as every producer writes it; later fields (pixel format,
// OpenGL flag, micrometre size) are optional and not needed here.
struct Header {
    uint32_t type;               // EMR_HEADER (1)
    uint32_t size;               // of this record, in bytes
    RectL bounds;                // inclusive, in device pixels
    RectL frame;                 // inclusive, in 0.01 mm
    uint32_t signature;          // kSignature
    uint32_t version;
    uint32_t bytes;              // of the whole metafile
    uint32_t records;
    uint16_t handles;            // object table size, slot 0 reserved
    uint16_t reserved;
    uint32_t descriptionLength;
    uint32_t descriptionOffset;
    uint32_t paletteEntries;
    SizeL device;                // reference device, pixels
    SizeL millimeters;           // reference device, millimetres
};
static_assert(sizeof(Header) == 88);

inline constexpr uint32_t kSignature = 0x464D4520; // " EMF"
inline constexpr uint32_t kRecordHeader = 1;
inline constexpr uint32_t kRecordEof = 14;

} // namespace kar::emf
