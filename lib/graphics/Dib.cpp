// Device-independent bitmaps: the header variants of the BMP family, their
// masks and palettes, uncompressed, bit-field and run-length pixels.

#include "graphics/Dib.h"

#include "base/Platform.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/Error.h"
#include "graphics/ByteReader.h"
#include "graphics/Decoders.h"

namespace kar::dib {

namespace {

#pragma pack(push, 1)
// OS/2 1.x header (12 bytes), unsigned 16-bit sides, 3-byte palette entries.
struct CoreHeader {
    std::uint32_t size;
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t planes;
    std::uint16_t bitCount;
};
static_assert(sizeof(CoreHeader) == 12);

// The common part of BITMAPINFOHEADER and its successors (V2..V5) and of
// the OS/2 2.x header, whose fields past `bitCount` are optional.
struct InfoHeader {
    std::uint32_t size;
    std::int32_t width;
    std::int32_t height; // negative: top-down
    std::uint16_t planes;
    std::uint16_t bitCount;
    std::uint32_t compression;
    std::uint32_t sizeImage;
    std::int32_t xPelsPerMeter;
    std::int32_t yPelsPerMeter;
    std::uint32_t clrUsed;
    std::uint32_t clrImportant;
};
static_assert(sizeof(InfoHeader) == 40);

// The masks that V2 (52 bytes: red, green, blue) and V3 and later (56 and
// more: alpha too) carry right after the info header.
struct HeaderMasks {
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;
    std::uint32_t alpha;
};
static_assert(sizeof(HeaderMasks) == 16);
#pragma pack(pop)

constexpr std::uint32_t kCoreSize = 12;
constexpr std::uint32_t kOs2ShortSize = 16;
constexpr std::uint32_t kInfoSize = 40;
constexpr std::uint32_t kV2Size = 52;
constexpr std::uint32_t kV3Size = 56;
constexpr std::uint32_t kOs2Size = 64;
constexpr std::uint32_t kV4Size = 108;
constexpr std::uint32_t kV5Size = 124;

constexpr std::uint32_t kOpaqueBlack = 0xff000000u;

[[noreturn]] void fail() { throw Error(kPictureError, kMessage); }

void require(bool condition)
{
    if (!condition)
        fail();
}

bool knownHeaderSize(std::uint32_t size)
{
    switch (size) {
    case kCoreSize: case kOs2ShortSize: case kInfoSize: case kV2Size:
    case kV3Size: case kOs2Size: case kV4Size: case kV5Size:
        return true;
    default:
        return false;
    }
}

CoreHeader readCoreHeader(ByteReader& r)
{
    CoreHeader h{};
    h.size = r.u32();
    h.width = r.u16();
    h.height = r.u16();
    h.planes = r.u16();
    h.bitCount = r.u16();
    return h;
}

// Reads as much of an info header as `size` holds; absent fields stay 0
// (the short OS/2 2.x header stops after the bit count).
InfoHeader readInfoHeader(ByteReader& r, std::uint32_t size)
{
    InfoHeader h{};
    h.size = r.u32();
    h.width = r.i32();
    h.height = r.i32();
    h.planes = r.u16();
    h.bitCount = r.u16();
    if (size >= kInfoSize) {
        h.compression = r.u32();
        h.sizeImage = r.u32();
        h.xPelsPerMeter = r.i32();
        h.yPelsPerMeter = r.i32();
        h.clrUsed = r.u32();
        h.clrImportant = r.u32();
    }
    return h;
}

HeaderMasks readMasks(ByteReader& r, bool withAlpha)
{
    HeaderMasks m{};
    m.red = r.u32();
    m.green = r.u32();
    m.blue = r.u32();
    if (withAlpha)
        m.alpha = r.u32();
    return m;
}

bool validBitCount(int bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Which compressions go with which depths. JPEG and PNG inside a DIB are for
// printers; no picture file carries them, so they are refused.
bool validCompression(std::uint32_t compression, int bits, bool topDown)
{
    switch (compression) {
    case kRgb:
        return true;
    case kRle8:
        return bits == 8 && !topDown;
    case kRle4:
        return bits == 4 && !topDown;
    case kBitfields:
    case kAlphaBitfields:
        return bits == 16 || bits == 32;
    default:
        return false;
    }
}

// Scales a channel value of `bits` bits to 8 bits.
inline std::uint32_t scaleTo8(std::uint32_t v, int bits)
{
    if (bits >= 8)
        return v >> (bits - 8);
    const std::uint32_t max = (1u << bits) - 1;
    return (v * 255 + max / 2) / max;
}

// A channel with a lookup table from its raw value (up to 8 bits) to 8 bits.
struct ChannelDecoder {
    Channel c;
    std::array<std::uint8_t, 256> table{};

    explicit ChannelDecoder(const Channel& channel) : c(channel)
    {
        if (c.bits > 0 && c.bits <= 8)
            for (std::uint32_t v = 0; v < (1u << c.bits); ++v)
                table[v] = static_cast<std::uint8_t>(scaleTo8(v, c.bits));
    }
    std::uint32_t operator()(std::uint32_t pixel) const
    {
        const std::uint32_t v = (pixel & c.mask) >> c.shift;
        return c.bits <= 8 ? table[v] : scaleTo8(v, c.bits);
    }
};

QImage allocate(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    require(!image.isNull()); // allocation failed
    return image;
}

// Destination row of stored row `row`.
inline int targetRow(const Layout& l, int row) { return l.topDown ? row : l.height - 1 - row; }

void decodeIndexed(const unsigned char* pixels, const Layout& l, QImage& image)
{
    const auto& pal = l.palette;
    for (int row = 0; row < l.height; ++row) {
        const unsigned char* src = pixels + static_cast<std::uint64_t>(row) * l.stride;
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(targetRow(l, row)));
        switch (l.bitCount) {
        case 1:
            for (int x = 0; x < l.width; ++x)
                dst[x] = pal[(src[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (int x = 0; x < l.width; ++x)
                dst[x] = pal[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xf];
            break;
        default:
            for (int x = 0; x < l.width; ++x)
                dst[x] = pal[src[x]];
            break;
        }
    }
}

void decodeBgr24(const unsigned char* pixels, const Layout& l, QImage& image)
{
    for (int row = 0; row < l.height; ++row) {
        const unsigned char* src = pixels + static_cast<std::uint64_t>(row) * l.stride;
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(targetRow(l, row)));
        for (int x = 0; x < l.width; ++x, src += 3)
            dst[x] = kOpaqueBlack | (std::uint32_t(src[2]) << 16) | (std::uint32_t(src[1]) << 8) | src[0];
    }
}

bool isStandard32(const Layout& l)
{
    return l.channels[0].mask == 0x00ff0000u && l.channels[1].mask == 0x0000ff00u
        && l.channels[2].mask == 0x000000ffu;
}

// 16 and 32 bits through their channel masks. Returns whether any pixel had
// a non-zero alpha (only meaningful when the layout uses alpha).
bool decodeBitfields(const unsigned char* pixels, const Layout& l, QImage& image)
{
    const bool alpha = l.useAlpha && l.channels[3].bits > 0;
    std::uint32_t alphaSeen = 0;
    if (l.bitCount == 32 && isStandard32(l) && (!alpha || l.channels[3].mask == 0xff000000u)) {
        // The common layout: BGRA bytes, which is QRgb on a little-endian load.
        for (int row = 0; row < l.height; ++row) {
            const unsigned char* src = pixels + static_cast<std::uint64_t>(row) * l.stride;
            auto* dst = reinterpret_cast<QRgb*>(image.scanLine(targetRow(l, row)));
            for (int x = 0; x < l.width; ++x, src += 4) {
                const std::uint32_t v = loadLe32(src);
                alphaSeen |= v;
                dst[x] = alpha ? v : (v | kOpaqueBlack);
            }
        }
        return (alphaSeen & 0xff000000u) != 0;
    }
    const ChannelDecoder red(l.channels[0]), green(l.channels[1]), blue(l.channels[2]), alp(l.channels[3]);
    for (int row = 0; row < l.height; ++row) {
        const unsigned char* src = pixels + static_cast<std::uint64_t>(row) * l.stride;
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(targetRow(l, row)));
        for (int x = 0; x < l.width; ++x) {
            std::uint32_t v;
            if (l.bitCount == 16) {
                v = loadLe16(src);
                src += 2;
            } else {
                v = loadLe32(src);
                src += 4;
            }
            const std::uint32_t a = alpha ? alp(v) : 0xffu;
            alphaSeen |= a;
            dst[x] = (a << 24) | (red(v) << 16) | (green(v) << 8) | blue(v);
        }
    }
    return alphaSeen != 0;
}

// Run-length pixels. Pixels that no run reaches (skipped by a delta or an
// early end of line) stay transparent. Runs that pass the right edge are
// clipped; a delta or end of line past the last row ends the image, as does
// the end of the data without an end-of-bitmap escape (what was decoded is
// kept). Rows are bottom-up; nothing is written outside the image.
void decodeRle(std::span<const unsigned char> dib, const Layout& l, QImage& image)
{
    image.fill(0u);
    const bool four = l.compression == kRle4;
    const auto& pal = l.palette;
    const unsigned char* d = dib.data();
    std::uint64_t p = l.pixelOffset;
    const std::uint64_t end = l.pixelEnd;
    long long x = 0;
    long long y = 0; // stored row, counted from the bottom
    QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(l.height - 1));

    auto put = [&](std::uint32_t colour) {
        if (x < l.width)
            row[x] = colour;
        ++x;
    };
    auto nextRows = [&](long long dy) {
        y += dy;
        if (y < l.height)
            row = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(l.height - 1 - y)));
        return y < l.height;
    };

    while (end - p >= 2) {
        const unsigned count = d[p];
        const unsigned value = d[p + 1];
        p += 2;
        if (count > 0) {
            if (x >= l.width) {
                x += count;
                continue;
            }
            const unsigned n = static_cast<unsigned>(std::min<long long>(count, l.width - x));
            if (!four) {
                std::fill_n(row + x, n, pal[value]);
            } else {
                const std::uint32_t hi = pal[value >> 4], lo = pal[value & 0xf];
                for (unsigned i = 0; i < n; ++i)
                    row[x + i] = (i & 1) ? lo : hi;
            }
            x += count;
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            if (!nextRows(1))
                return;
            break;
        case 1: // end of bitmap
            return;
        case 2: // delta
            if (end - p < 2)
                return;
            x += d[p];
            if (!nextRows(d[p + 1]))
                return;
            p += 2;
            break;
        default: { // absolute run of `value` pixels, padded to 16 bits
            const std::uint64_t bytes = four ? (value + 1) / 2 : value;
            if (end - p < bytes)
                return;
            for (unsigned i = 0; i < value; ++i) {
                const unsigned char b = d[p + (four ? i / 2 : i)];
                put(pal[four ? ((i & 1) ? (b & 0xf) : (b >> 4)) : b]);
            }
            p += bytes + (bytes & 1);
            if (p > end)
                return;
            break;
        }
        }
    }
}

} // namespace

Channel channelOf(std::uint32_t mask)
{
    Channel c;
    c.mask = mask;
    if (mask == 0)
        return c;
    c.shift = std::countr_zero(mask);
    const std::uint32_t bits = mask >> c.shift;
    require((bits & (bits + 1)) == 0); // contiguous
    c.bits = std::popcount(bits);
    return c;
}

Layout parseLayout(std::span<const unsigned char> dib, long long pixelOffset, int heightOverride,
                   std::optional<std::uint64_t> totalSize)
{
    const std::uint64_t total = totalSize.value_or(dib.size());
    require(total >= dib.size());
    ByteReader r(dib, kMessage);
    Layout l;
    require(dib.size() >= 4);
    const std::uint32_t headerSize = loadLe32(dib.data());
    require(knownHeaderSize(headerSize));
    require(rangeFits(0, headerSize, dib.size()));
    l.headerSize = headerSize;

    std::int64_t width = 0, height = 0;
    std::uint32_t clrUsed = 0, sizeImage = 0;
    std::uint64_t entrySize = 4;
    HeaderMasks masks{};
    bool haveMasks = false;
    std::uint64_t afterHeader = headerSize;

    if (headerSize == kCoreSize) {
        const CoreHeader h = readCoreHeader(r);
        width = h.width;
        height = h.height;
        l.bitCount = h.bitCount;
        entrySize = 3;
    } else {
        const InfoHeader h = readInfoHeader(r, headerSize);
        width = h.width;
        height = h.height;
        l.bitCount = h.bitCount;
        l.compression = h.compression;
        clrUsed = h.clrUsed;
        sizeImage = h.sizeImage;
        if (headerSize == kOs2Size || headerSize == kOs2ShortSize) {
            // OS/2 2.x reuses 3 and 4 for Huffman 1D and RLE24, which we do not read.
            require(l.compression == kRgb || l.compression == kRle8 || l.compression == kRle4);
        } else if (headerSize >= kV2Size) {
            masks = readMasks(r, headerSize >= kV3Size);
            haveMasks = true;
        } else if (l.compression == kBitfields || l.compression == kAlphaBitfields) {
            // A plain info header keeps its masks right after it.
            ByteReader m = r.sub(headerSize, l.compression == kAlphaBitfields ? 16 : 12);
            masks = readMasks(m, l.compression == kAlphaBitfields);
            haveMasks = true;
            afterHeader += m.size();
        }
    }

    if (height < 0) {
        l.topDown = true;
        height = -height; // from an int32: cannot overflow in 64 bits
    }
    if (heightOverride > 0)
        height = heightOverride;
    require(width > 0 && height > 0);
    require(width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels);
    l.width = static_cast<int>(width);
    l.height = static_cast<int>(height);
    require(validBitCount(l.bitCount));
    require(validCompression(l.compression, l.bitCount, l.topDown));

    // Channels of the direct-colour depths.
    if (l.bitCount == 16 || l.bitCount == 32) {
        if (l.compression == kBitfields || l.compression == kAlphaBitfields) {
            const std::uint32_t limit = l.bitCount == 16 ? 0xffffu : 0xffffffffu;
            l.channels = {channelOf(masks.red & limit), channelOf(masks.green & limit),
                          channelOf(masks.blue & limit), channelOf(masks.alpha & limit)};
            l.useAlpha = l.channels[3].bits > 0;
        } else if (l.bitCount == 16) {
            l.channels = {channelOf(0x7c00), channelOf(0x03e0), channelOf(0x001f), Channel{}};
        } else {
            l.channels = {channelOf(0x00ff0000), channelOf(0x0000ff00), channelOf(0x000000ff), Channel{}};
            // Uncompressed 32 bits is opaque, unless a V4/V5 header names an alpha mask.
            if (headerSize >= kV4Size && haveMasks && masks.alpha == 0xff000000u) {
                l.channels[3] = channelOf(masks.alpha);
                l.useAlpha = true;
            }
        }
    }

    // The palette: biClrUsed entries, or the full 2^bits when it is 0. Depths
    // above 8 may carry an (unused) palette too, which the pixels follow.
    const std::uint64_t declared =
        clrUsed != 0 ? clrUsed : (l.bitCount <= 8 ? (std::uint64_t{1} << l.bitCount) : 0);
    std::uint64_t paletteBytes = declared * entrySize; // < 2^35: no overflow
    if (pixelOffset < 0) {
        require(rangeFits(afterHeader, paletteBytes, total));
        l.pixelOffset = afterHeader + paletteBytes;
    } else {
        // The pixels cannot start inside the header. Some writers point them
        // into the palette the header declares: the palette is still read
        // whole (as far as the buffer holds it) and the pixels from where
        // the offset says.
        require(static_cast<std::uint64_t>(pixelOffset) >= afterHeader);
        l.pixelOffset = static_cast<std::uint64_t>(pixelOffset);
        if (!rangeFits(afterHeader, paletteBytes, dib.size()))
            paletteBytes = dib.size() - std::min<std::uint64_t>(afterHeader, dib.size());
    }
    l.palette.fill(kOpaqueBlack);
    if (l.bitCount <= 8) {
        const std::uint64_t entries = std::min<std::uint64_t>(paletteBytes / entrySize, 1u << l.bitCount);
        ByteReader pal = r.sub(afterHeader, entries * entrySize);
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint32_t b = pal.u8(), g = pal.u8(), rd = pal.u8();
            if (entrySize == 4)
                pal.u8(); // reserved
            l.palette[i] = kOpaqueBlack | (rd << 16) | (g << 8) | b;
        }
    }

    l.stride = ((static_cast<std::uint64_t>(l.width) * l.bitCount + 31) / 32) * 4;
    if (l.compression == kRle4 || l.compression == kRle8) {
        // The stream is biSizeImage bytes long when that is given; a stream
        // declared longer than the data means a truncated file.
        require(l.pixelOffset <= total);
        if (sizeImage != 0) {
            require(rangeFits(l.pixelOffset, sizeImage, total));
            l.pixelEnd = l.pixelOffset + sizeImage;
        } else {
            l.pixelEnd = total;
        }
    } else {
        // All rows must be there. The last one may lack its padding, which
        // some writers leave out; a file shorter than that is refused rather
        // than shown in part.
        const std::uint64_t lastRow = (static_cast<std::uint64_t>(l.width) * l.bitCount + 7) / 8;
        const std::uint64_t needed = l.stride * static_cast<std::uint64_t>(l.height - 1) + lastRow;
        require(rangeFits(l.pixelOffset, needed, total));
        l.pixelEnd = l.pixelOffset + needed;
    }
    return l;
}

QImage decodePixels(std::span<const unsigned char> dib, const Layout& l)
{
    require(l.pixelOffset <= l.pixelEnd && l.pixelEnd <= dib.size());
    const unsigned char* pixels = dib.data() + l.pixelOffset;
    // Images with alpha come back premultiplied, the format Qt scales and
    // draws without converting (a converted copy would double the memory of
    // a large picture); the conversion here is in place.
    if (l.compression == kRle4 || l.compression == kRle8) {
        QImage image = allocate(l.width, l.height, QImage::Format_ARGB32);
        decodeRle(dib, l, image);
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
        return image;
    }
    if (l.bitCount <= 8) {
        QImage image = allocate(l.width, l.height, QImage::Format_RGB32);
        decodeIndexed(pixels, l, image);
        return image;
    }
    if (l.bitCount == 24) {
        QImage image = allocate(l.width, l.height, QImage::Format_RGB32);
        decodeBgr24(pixels, l, image);
        return image;
    }
    QImage image = allocate(l.width, l.height, l.useAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const bool anyAlpha = decodeBitfields(pixels, l, image);
    // An alpha channel that is zero everywhere is a writer filling the
    // spare byte with zeros, not an invisible picture: show it opaque.
    if (l.useAlpha && !anyAlpha) {
        image.reinterpretAsFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] |= kOpaqueBlack;
        }
    } else if (l.useAlpha) {
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    }
    return image;
}

const unsigned char* MemorySource::read(std::uint64_t offset, std::size_t length)
{
    require(rangeFits(offset, length, bytes_.size()));
    return bytes_.data() + offset;
}

namespace {
std::atomic<long long> fileBytesRead{0};
} // namespace

FileSource::FileSource(std::shared_ptr<HeldFile> file, std::uint64_t base, std::uint64_t size)
    : file_(std::move(file)), base_(base), size_(size)
{
}

std::size_t readAt(HeldFile& file, std::uint64_t offset, unsigned char* into, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const std::ptrdiff_t n = file.readAt(into + done, length - done, static_cast<int64_t>(offset + done));
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

const unsigned char* FileSource::read(std::uint64_t offset, std::size_t length)
{
    require(rangeFits(offset, length, size_));
    if (buffer_.size() < length)
        buffer_.resize(length);
    // Short: a read error, or a file that shrank since it was loaded.
    require(readAt(*file_, base_ + offset, buffer_.data(), length) == length);
    fileBytesRead.fetch_add(static_cast<long long>(length), std::memory_order_relaxed);
    return buffer_.data();
}

void FileSource::idle()
{
    file_->idle();
}

long long FileSource::bytesRead()
{
    return fileBytesRead.load(std::memory_order_relaxed);
}

bool anyAlpha(std::span<const unsigned char> dib, const Layout& l)
{
    MemorySource source(dib);
    return anyAlpha(source, l);
}

bool anyAlpha(Source& source, const Layout& l)
{
    if (!l.useAlpha || l.channels[3].bits == 0 || (l.bitCount != 16 && l.bitCount != 32))
        return false;
    require(l.pixelOffset <= l.pixelEnd && l.pixelEnd <= source.size());
    const std::uint32_t mask = l.channels[3].mask;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(l.width) * (l.bitCount / 8);
    // Whole rows of up to 64 KB at a time (one row when a row is larger).
    const int perRead = static_cast<int>(std::clamp<std::uint64_t>((64 * 1024) / l.stride, 1, l.height));
    for (int first = 0; first < l.height; first += perRead) {
        const int rows = std::min(perRead, l.height - first);
        const std::uint64_t length = l.stride * static_cast<std::uint64_t>(rows - 1) + rowBytes;
        const unsigned char* chunk = source.read(l.pixelOffset + l.stride * static_cast<std::uint64_t>(first),
                                                 static_cast<std::size_t>(length));
        for (int row = 0; row < rows; ++row) {
            const unsigned char* src = chunk + static_cast<std::uint64_t>(row) * l.stride;
            std::uint32_t seen = 0;
            if (l.bitCount == 32) {
                for (int x = 0; x < l.width; ++x, src += 4)
                    seen |= loadLe32(src);
            } else {
                for (int x = 0; x < l.width; ++x, src += 2)
                    seen |= loadLe16(src);
            }
            if (seen & mask)
                return true;
        }
    }
    return false;
}

RowReducer::RowReducer(QSize source, QSize box) : box_(box)
{
    const int sw = source.width(), sh = source.height();
    const int ow = std::min(sw, box.width()), oh = std::min(sh, box.height());
    if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0)
        return;
    out_ = QImage(ow, oh, QImage::Format_ARGB32_Premultiplied);
    if (out_.isNull())
        return;
    out_.fill(0u);
    rowOf_.assign(static_cast<std::size_t>(sh), -1);
    samples_.assign(static_cast<std::size_t>(oh), 0);
    for (int d = 0; d < oh; ++d) {
        const long long y0 = static_cast<long long>(d) * sh / oh, y1 = static_cast<long long>(d + 1) * sh / oh;
        const long long span = y1 - y0, n = std::min<long long>(kRowSamples, span);
        for (long long k = 0; k < n; ++k) {
            const auto y = static_cast<std::size_t>(y0 + (2 * k + 1) * span / (2 * n));
            if (rowOf_[y] < 0) {
                rowOf_[y] = d;
                ++samples_[static_cast<std::size_t>(d)];
            }
        }
    }
    xs_.resize(static_cast<std::size_t>(ow) + 1);
    for (int i = 0; i <= ow; ++i)
        xs_[static_cast<std::size_t>(i)] = static_cast<int>(static_cast<long long>(i) * sw / ow);
    sums_.assign(static_cast<std::size_t>(ow) * 4, 0);
}

int RowReducer::begin(int y)
{
    if (out_.isNull() || y < 0 || static_cast<std::size_t>(y) >= rowOf_.size())
        return -1;
    const int d = rowOf_[static_cast<std::size_t>(y)];
    if (d >= 0 && d != current_) {
        flush();
        current_ = d;
    }
    return d;
}

template <int PixelBytes>
void RowReducer::addBgr(int y, const unsigned char* row)
{
    static_assert(PixelBytes == 3 || PixelBytes == 4);
    if (begin(y) < 0)
        return;
    // The sampled rows of one output row are summed byte by byte first (a
    // plain vector add), and their columns only once, in flush().
    const std::size_t n = static_cast<std::size_t>(xs_.back()) * PixelBytes;
    if (laneBytes_ != PixelBytes) {
        foldLanes();
        lanes_.assign(n, 0);
        laneBytes_ = PixelBytes;
    }
    // Blocks of a fixed size, with the bytes copied first, so that the
    // compiler sees no aliasing and vectorises the adds.
    std::uint16_t* lane = lanes_.data();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        unsigned char block[16];
        std::memcpy(block, row + i, sizeof block);
        for (std::size_t k = 0; k < 16; ++k)
            lane[i + k] = static_cast<std::uint16_t>(lane[i + k] + block[k]);
    }
    for (; i < n; ++i)
        lane[i] = static_cast<std::uint16_t>(lane[i] + row[i]);
    ++laneRows_;
}

void RowReducer::foldLanes()
{
    if (laneRows_ == 0)
        return;
    const int ow = out_.width();
    std::uint32_t* s = sums_.data();
    const int* xs = xs_.data();
    const std::size_t step = static_cast<std::size_t>(laneBytes_);
    for (int i = 0; i < ow; ++i, s += 4) {
        std::uint32_t c0 = 0, c1 = 0, c2 = 0;
        const std::uint16_t* p = lanes_.data() + static_cast<std::size_t>(xs[i]) * step;
        const std::uint16_t* end = lanes_.data() + static_cast<std::size_t>(xs[i + 1]) * step;
        for (; p < end; p += step) {
            c0 += p[0];
            c1 += p[1];
            c2 += p[2];
        }
        s[0] += c0;
        s[1] += c1;
        s[2] += c2;
        s[3] += 255u * static_cast<std::uint32_t>(laneRows_) * static_cast<std::uint32_t>(xs[i + 1] - xs[i]);
    }
    std::fill(lanes_.begin(), lanes_.end(), std::uint16_t{0});
    laneRows_ = 0;
}

template void RowReducer::addBgr<3>(int, const unsigned char*);
template void RowReducer::addBgr<4>(int, const unsigned char*);

void RowReducer::add(int y, const std::uint32_t* row)
{
    if (begin(y) < 0)
        return;
    // Per output column at most 32768 columns times kRowSamples rows of 255:
    // within 32 bits.
    const int ow = out_.width();
    std::uint32_t* s = sums_.data();
    for (int i = 0; i < ow; ++i, s += 4) {
        std::uint32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
        const std::uint32_t* p = row + xs_[static_cast<std::size_t>(i)];
        const std::uint32_t* end = row + xs_[static_cast<std::size_t>(i) + 1];
        for (; p < end; ++p) {
            const std::uint32_t v = *p;
            c0 += v & 0xff;
            c1 += (v >> 8) & 0xff;
            c2 += (v >> 16) & 0xff;
            c3 += v >> 24;
        }
        s[0] += c0;
        s[1] += c1;
        s[2] += c2;
        s[3] += c3;
    }
}

void RowReducer::flush()
{
    if (current_ < 0)
        return;
    foldLanes();
    auto* out = reinterpret_cast<std::uint32_t*>(out_.scanLine(current_));
    const std::uint32_t rows = static_cast<std::uint32_t>(samples_[static_cast<std::size_t>(current_)]);
    std::uint32_t* s = sums_.data();
    for (int i = 0; i < out_.width(); ++i, s += 4) {
        const std::uint32_t n =
            rows * static_cast<std::uint32_t>(xs_[static_cast<std::size_t>(i) + 1] - xs_[static_cast<std::size_t>(i)]);
        auto avg = [n](std::uint32_t v) { return (v + n / 2) / n; };
        out[i] = (avg(s[3]) << 24) | (avg(s[2]) << 16) | (avg(s[1]) << 8) | avg(s[0]);
        s[0] = s[1] = s[2] = s[3] = 0;
    }
    current_ = -1;
}

QImage RowReducer::finish()
{
    flush();
    if (out_.isNull() || out_.size() == box_)
        return out_;
    QImage scaled = out_.scaled(box_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.convertTo(QImage::Format_ARGB32_Premultiplied);
    return scaled;
}

namespace {

// Decodes one stored row of an uncompressed layout into premultiplied ARGB32.
class RowDecoder {
public:
    RowDecoder(const Layout& l, bool alpha)
        : l_(l), alpha_(alpha && l.channels[3].bits > 0), red_(l.channels[0]), green_(l.channels[1]),
          blue_(l.channels[2]), alp_(l.channels[3])
    {
    }

    void operator()(const unsigned char* src, std::uint32_t* dst) const
    {
        const auto& pal = l_.palette;
        switch (l_.bitCount) {
        case 1:
            for (int x = 0; x < l_.width; ++x)
                dst[x] = pal[(src[x >> 3] >> (7 - (x & 7))) & 1];
            return;
        case 4:
            for (int x = 0; x < l_.width; ++x)
                dst[x] = pal[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xf];
            return;
        case 8:
            for (int x = 0; x < l_.width; ++x)
                dst[x] = pal[src[x]];
            return;
        case 24:
            for (int x = 0; x < l_.width; ++x, src += 3)
                dst[x] = kOpaqueBlack | (std::uint32_t(src[2]) << 16) | (std::uint32_t(src[1]) << 8) | src[0];
            return;
        default:
            break;
        }
        for (int x = 0; x < l_.width; ++x) {
            std::uint32_t v;
            if (l_.bitCount == 16) {
                v = loadLe16(src);
                src += 2;
            } else {
                v = loadLe32(src);
                src += 4;
            }
            const std::uint32_t a = alpha_ ? alp_(v) : 0xffu;
            const QRgb c = (a << 24) | (red_(v) << 16) | (green_(v) << 8) | blue_(v);
            dst[x] = alpha_ ? qPremultiply(c) : c;
        }
    }

private:
    const Layout& l_;
    bool alpha_;
    ChannelDecoder red_, green_, blue_, alp_;
};

// A stream read front to back through one small window of its source.
class Window {
public:
    Window(Source& source, std::uint64_t end) : source_(source), end_(end) {}

    // The `n` bytes from `p`; the caller has checked that they lie before the
    // end (n is at most a few hundred bytes).
    const unsigned char* at(std::uint64_t p, std::size_t n)
    {
        if (p < base_ || p + n > base_ + length_) {
            length_ = static_cast<std::size_t>(std::min<std::uint64_t>(kSize, end_ - p));
            data_ = source_.read(p, length_);
            base_ = p;
        }
        return data_ + (p - base_);
    }

private:
    static constexpr std::uint64_t kSize = 64 * 1024;
    Source& source_;
    std::uint64_t end_;
    std::uint64_t base_ = 0;
    std::size_t length_ = 0;
    const unsigned char* data_ = nullptr;
};

// Run-length pixels, as decodeRle reads them, handed to `reducer` row by
// row; only rows it samples are filled in. False when stopped.
bool renderRle(Source& source, const Layout& l, RowReducer& reducer, std::vector<std::uint32_t>& row,
               const std::stop_token& stop)
{
    const bool four = l.compression == kRle4;
    const auto& pal = l.palette;
    Window window(source, l.pixelEnd);
    std::uint64_t p = l.pixelOffset;
    const std::uint64_t end = l.pixelEnd;
    long long x = 0;
    long long y = 0; // stored row, counted from the bottom
    bool wanted = reducer.wants(l.height - 1);
    bool dirty = false;
    bool stopped = false;

    auto leave = [&] {
        if (wanted && dirty) {
            reducer.add(static_cast<int>(l.height - 1 - y), row.data());
            std::fill(row.begin(), row.end(), 0u);
        }
        dirty = false;
    };
    auto put = [&](std::uint32_t colour) {
        if (wanted && x < l.width) {
            row[static_cast<std::size_t>(x)] = colour;
            dirty = true;
        }
        ++x;
    };
    // Moves down `dy` (> 0) stored rows; false past the last one or when stopped.
    auto nextRows = [&](long long dy) {
        leave();
        y += dy;
        if (stop.stop_requested()) {
            stopped = true;
            return false;
        }
        if (y >= l.height)
            return false;
        wanted = reducer.wants(static_cast<int>(l.height - 1 - y));
        return true;
    };

    while (end - p >= 2) {
        const unsigned char* pair = window.at(p, 2);
        const unsigned count = pair[0];
        const unsigned value = pair[1];
        p += 2;
        if (count > 0) {
            if (x >= l.width || !wanted) {
                x += count;
                continue;
            }
            const unsigned n = static_cast<unsigned>(std::min<long long>(count, l.width - x));
            std::uint32_t* at = row.data() + x;
            if (!four) {
                std::fill_n(at, n, pal[value]);
            } else {
                const std::uint32_t hi = pal[value >> 4], lo = pal[value & 0xf];
                for (unsigned i = 0; i < n; ++i)
                    at[i] = (i & 1) ? lo : hi;
            }
            dirty = true;
            x += count;
            continue;
        }
        bool more = true;
        switch (value) {
        case 0: // end of line
            x = 0;
            more = nextRows(1);
            break;
        case 1: // end of bitmap
            more = false;
            break;
        case 2: // delta
            if (end - p < 2) {
                more = false;
                break;
            }
            {
                const unsigned char* move = window.at(p, 2);
                x += move[0];
                if (move[1] > 0)
                    more = nextRows(move[1]);
            }
            p += 2;
            break;
        default: { // absolute run of `value` pixels, padded to 16 bits
            const std::uint64_t bytes = four ? (value + 1) / 2 : value;
            if (end - p < bytes) {
                more = false;
                break;
            }
            if (!wanted) {
                x += value;
            } else {
                const unsigned char* d = window.at(p, static_cast<std::size_t>(bytes));
                for (unsigned i = 0; i < value; ++i) {
                    const unsigned char b = d[four ? i / 2 : i];
                    put(pal[four ? ((i & 1) ? (b & 0xf) : (b >> 4)) : b]);
                }
            }
            p += bytes + (bytes & 1);
            if (p > end)
                more = false;
            break;
        }
        }
        if (!more)
            break;
    }
    if (y < l.height)
        leave();
    return !stopped;
}

} // namespace

QImage renderPixels(std::span<const unsigned char> dib, const Layout& l, bool alpha, QSize box,
                    const std::stop_token& stop, const Mask* mask)
{
    MemorySource source(dib);
    return renderPixels(source, l, alpha, box, stop, mask);
}

QImage renderPixels(Source& source, const Layout& l, bool alpha, QSize box, const std::stop_token& stop,
                    const Mask* mask)
{
    require(l.pixelOffset <= l.pixelEnd && l.pixelEnd <= source.size());
    require(!box.isEmpty());
    RowReducer reducer(QSize(l.width, l.height), box);
    std::vector<std::uint32_t> row(static_cast<std::size_t>(l.width));
    if (l.compression == kRle4 || l.compression == kRle8) {
        if (!renderRle(source, l, reducer, row, stop))
            return {};
    } else {
        const RowDecoder decodeRow(l, alpha);
        const bool masked = mask && !alpha
            && rangeFits(mask->offset, mask->stride * static_cast<std::uint64_t>(l.height), source.size());
        // Opaque 24 and 32 bits with the usual masks are summed straight
        // from the stored bytes.
        const bool opaque = !(alpha && l.channels[3].bits > 0);
        const int direct = masked || !opaque ? 0
            : l.bitCount == 24                   ? 3
            : l.bitCount == 32 && isStandard32(l) ? 4
                                                 : 0;
        // The last row may lack its padding: read rows without it.
        const auto rowBytes = static_cast<std::size_t>((static_cast<std::uint64_t>(l.width) * l.bitCount + 7) / 8);
        // Stored order, so that a file is read front to back.
        for (int stored = 0; stored < l.height; ++stored) {
            const int y = l.topDown ? stored : l.height - 1 - stored;
            if (!reducer.wants(y))
                continue;
            if (stop.stop_requested())
                return {};
            const unsigned char* src = source.read(l.pixelOffset + static_cast<std::uint64_t>(stored) * l.stride, rowBytes);
            if (direct == 3) {
                reducer.addBgr<3>(y, src);
                continue;
            }
            if (direct == 4) {
                reducer.addBgr<4>(y, src);
                continue;
            }
            decodeRow(src, row.data());
            if (masked) {
                const unsigned char* bits = source.read(
                    mask->offset + static_cast<std::uint64_t>(stored) * mask->stride,
                    static_cast<std::size_t>(mask->stride));
                for (int x = 0; x < l.width; ++x)
                    if ((bits[x >> 3] >> (7 - (x & 7))) & 1)
                        row[static_cast<std::size_t>(x)] = 0;
            }
            reducer.add(y, row.data());
        }
    }
    QImage image = reducer.finish();
    require(!image.isNull()); // allocation failed
    return image;
}

} // namespace kar::dib

namespace kar {

QImage decodeDib(std::span<const unsigned char> dib, long long pixelOffset, int heightOverride)
{
    const dib::Layout layout = dib::parseLayout(dib, pixelOffset, heightOverride);
    return dib::decodePixels(dib, layout);
}

} // namespace kar
