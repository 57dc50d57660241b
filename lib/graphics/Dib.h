#pragma once

// The pieces of the device-independent bitmap decoder that the BMP and ICO
// decoders need beyond decodeDib(): the parsed layout (where the pixels are,
// how wide a row is) and decoding from a layout they may adjust.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <QImage>

namespace kar::dib {

inline constexpr const char* kMessage = "Bitmap image is not valid";

enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitfields = 6,
};

// One colour channel of a bit-field pixel: the mask, where it starts and how
// many bits wide it is (0: the channel is absent).
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

// Everything decodePixels needs, checked against the buffer by parseLayout.
struct Layout {
    int width = 0;
    int height = 0;            // rows of pixels (after any height override)
    bool topDown = false;      // first stored row is the top one
    int bitCount = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t headerSize = 0;
    bool useAlpha = false;     // the alpha channel is meant (bit fields with an alpha mask)
    std::array<Channel, 4> channels{}; // red, green, blue, alpha (16 and 32 bits)
    // Colours of indexes 0..255; entries past the stored palette are opaque black.
    std::array<std::uint32_t, 256> palette{};
    std::uint64_t pixelOffset = 0; // from the start of the buffer
    std::uint64_t stride = 0;      // bytes a stored row takes, padded to 4
    std::uint64_t pixelEnd = 0;    // end of the pixel data (RLE: end of the stream)
};

// Parses and checks the header, masks and palette of the bitmap at the start
// of `dib` (arguments as for kar::decodeDib) and checks that its pixel data
// lies within `dib`. Throws Error(kPictureError, "Bitmap image is not valid").
Layout parseLayout(std::span<const unsigned char> dib, long long pixelOffset, int heightOverride);

// Decodes the pixels that `layout` (from parseLayout on the same buffer)
// describes: Format_RGB32 when opaque, Format_ARGB32_Premultiplied when it
// has alpha (RLE with skipped pixels, or an alpha channel that is not
// entirely zero).
// Throws like parseLayout; never reads outside the buffer.
QImage decodePixels(std::span<const unsigned char> dib, const Layout& layout);

// The channel a contiguous bit mask selects; throws when the mask has holes.
Channel channelOf(std::uint32_t mask);

} // namespace kar::dib
