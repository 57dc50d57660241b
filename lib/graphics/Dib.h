#pragma once

// The pieces of the device-independent bitmap decoder that the BMP and ICO
// decoders need beyond decodeDib(): the parsed layout (where the pixels are,
// how wide a row is) and decoding from a layout they may adjust.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

#include <QImage>
#include <QSize>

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

// Whether a layout with an alpha channel (useAlpha) has any pixel whose
// alpha is not zero: one pass over the stored pixels, nothing allocated. A
// channel that is zero everywhere is a writer's filler and is not used.
bool anyAlpha(std::span<const unsigned char> dib, const Layout& layout);

// An icon's AND mask: 1-bit rows (1 = transparent) of `stride` bytes from
// `offset` of the buffer, stored in the same row order as the pixels.
struct Mask {
    std::uint64_t offset = 0;
    std::uint64_t stride = 0;
};

// Reduces rows of premultiplied ARGB32 pixels of a `source`-sized picture,
// handed over top row first or bottom row first, into an image no larger
// than `box`: each output pixel averages the source columns it covers and up
// to kRowSamples of the source rows evenly spread over those it covers. Rows
// never handed over count as transparent. Costs one accumulator row and the
// output; never a source-sized buffer.
class RowReducer {
public:
    static constexpr int kRowSamples = 4;

    RowReducer(QSize source, QSize box);
    // Whether top-down source row `y` is sampled.
    bool wants(int y) const { return rowOf_[static_cast<std::size_t>(y)] >= 0; }
    // Adds sampled row `y` (source width pixels, premultiplied).
    void add(int y, const std::uint32_t* row);
    // The rows so far reduced and stretched to exactly `box`,
    // ARGB32 premultiplied; null when memory ran out.
    QImage finish();

private:
    void flush();

    QSize box_;
    QImage out_;                      // min(source, box) each way
    std::vector<int> rowOf_;          // output row of each source row, -1: not sampled
    std::vector<int> samples_;        // sampled rows of each output row
    std::vector<int> xs_;             // source columns [xs_[i], xs_[i + 1]) make column i
    std::vector<std::uint32_t> sums_; // 4 channels of each output column
    int current_ = -1;
};

// Decodes the pixels `layout` describes straight into an image of exactly
// `box`, through a RowReducer (so never at full size unless the box is as
// large). `alpha`: the layout's alpha channel is used (see anyAlpha).
// `mask`: an icon's AND mask, applied when `alpha` is false. ARGB32
// premultiplied; null when `stop` is requested part-way. Throws like
// parseLayout; never reads outside the buffer.
QImage renderPixels(std::span<const unsigned char> dib, const Layout& layout, bool alpha, QSize box,
                    const std::stop_token& stop = {}, const Mask* mask = nullptr);

} // namespace kar::dib
