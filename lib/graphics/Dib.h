#pragma once

// The pieces of the device-independent bitmap decoder that the BMP and ICO
// decoders need beyond decodeDib(): the parsed layout (where the pixels are,
// how wide a row is) and decoding from a layout they may adjust.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include <QImage>
#include <QSize>

namespace kar {
class HeldFile;
}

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
// lies within `dib`, or, when `totalSize` is given, within that many bytes
// of which `dib` is only the head (the headers and palette must lie in it).
// Throws Error(kPictureError, "Bitmap image is not valid").
Layout parseLayout(std::span<const unsigned char> dib, long long pixelOffset, int heightOverride,
                   std::optional<std::uint64_t> totalSize = std::nullopt);

// Where the bytes of a bitmap come from, offsets counted from its header.
// One reader at a time.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // `length` bytes from `offset`, valid until the next read. Throws
    // Error(kPictureError, "Bitmap image is not valid") when they are not
    // all there (outside size(), or a file that shrank or failed to read).
    virtual const unsigned char* read(std::uint64_t offset, std::size_t length) = 0;
    // The reads of one load or draw are done (a file may let its handle go
    // until the next read; see kar::HeldFile).
    virtual void idle() {}
};

// Tells `source` (a Source, or anything read alike) that its reads are done
// when the scope of a load or draw ends.
template <typename S>
class Idle {
public:
    explicit Idle(S& source) : source_(source) {}
    ~Idle() { source_.idle(); }
    Idle(const Idle&) = delete;
    Idle& operator=(const Idle&) = delete;

private:
    S& source_;
};

// The bytes of a buffer that outlives it; reads point into it, nothing is copied.
class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    const unsigned char* read(std::uint64_t offset, std::size_t length) override;

private:
    std::span<const unsigned char> bytes_;
};

// Reads up to `length` bytes at `offset` of `file` into `into`, retrying
// short and interrupted reads; returns how many it got (fewer at the end of
// the file or on a read error).
std::size_t readAt(HeldFile& file, std::uint64_t offset, unsigned char* into, std::size_t length);

// A file from byte `base` on, `size` bytes long as it was at load. Reads by
// offset into one buffer, reused (it grows to the longest read). Shares the
// file with every other source of it (a region of a metafile's file).
class FileSource final : public Source {
public:
    FileSource(std::shared_ptr<HeldFile> file, std::uint64_t base, std::uint64_t size);
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const override { return size_; }
    const unsigned char* read(std::uint64_t offset, std::size_t length) override;
    void idle() override;

    // Bytes all file sources have read so far (all threads). For tests.
    static long long bytesRead();
    const std::shared_ptr<HeldFile>& file() const { return file_; }

private:
    std::shared_ptr<HeldFile> file_;
    std::uint64_t base_;
    std::uint64_t size_;
    std::vector<unsigned char> buffer_;
};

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
// The same over a source, reading a few rows at a time.
bool anyAlpha(Source& source, const Layout& layout);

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
// never handed over count as transparent. Costs an accumulator row or two
// and the output; never a source-sized buffer.
class RowReducer {
public:
    // Two rows, at a quarter and three quarters of each output row: enough
    // for a photo at the box size, and a 12 MP photo costs less to draw than
    // reading its file once.
    static constexpr int kRowSamples = 2;

    RowReducer(QSize source, QSize box);
    // Whether top-down source row `y` is sampled.
    bool wants(int y) const { return rowOf_[static_cast<std::size_t>(y)] >= 0; }
    // Adds sampled row `y` (source width pixels, premultiplied).
    void add(int y, const std::uint32_t* row);
    // Adds sampled row `y` of opaque pixels stored as `PixelBytes` bytes each,
    // blue, green and red first (24-bit and 32-bit rows as stored): the same
    // sums as add() of the row converted, without converting it.
    template <int PixelBytes>
    void addBgr(int y, const unsigned char* row);
    // The rows so far reduced and stretched to exactly `box`,
    // ARGB32 premultiplied; null when memory ran out.
    QImage finish();

private:
    // The output row `y` adds to, flushing the one before; -1 when not sampled.
    int begin(int y);
    // Adds the byte sums of rows given to addBgr to the column sums.
    void foldLanes();
    void flush();

    QSize box_;
    QImage out_;                      // min(source, box) each way
    std::vector<int> rowOf_;          // output row of each source row, -1: not sampled
    std::vector<int> samples_;        // sampled rows of each output row
    std::vector<int> xs_;             // source columns [xs_[i], xs_[i + 1]) make column i
    std::vector<std::uint32_t> sums_; // 4 channels of each output column
    // addBgr: each stored byte of the current output row's rows summed (at
    // most kRowSamples rows of 255: within 16 bits), `laneBytes_` per pixel.
    std::vector<std::uint16_t> lanes_;
    int laneBytes_ = 0;
    int laneRows_ = 0;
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
// The same over a source: reads only the stored rows the reducer samples
// (uncompressed), or the run-length stream through one small window.
QImage renderPixels(Source& source, const Layout& layout, bool alpha, QSize box,
                    const std::stop_token& stop = {}, const Mask* mask = nullptr);

} // namespace kar::dib
