// ICO files: a directory of entries, each a DIB (XOR colours plus a 1-bit
// AND mask) or a PNG file.

#include "graphics/Ico.h"

#include <climits>
#include <csetjmp>
#include <cstring>
#include <map>
#include <utility>

#include <png.h>
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QRgba64>

#include "base/Error.h"
#include "graphics/Bmp.h"
#include "graphics/ByteReader.h"
#include "graphics/Dib.h"

namespace kar {

namespace {

constexpr const char* kMessage = "Icon image is not valid";

// The directory gives sides up to 256; some writers store larger entries, so
// more is allowed, but not the size of a photo. Bitmap entries and
// non-interlaced PNG entries are decoded row by row straight at the box's
// size, whatever their own; an interlaced PNG entry cannot be, and is decoded
// whole by Qt first, so its side is held to what costs at most 16 MB.
constexpr long long kMaxIconSide = 4096;
constexpr long long kMaxPngSide = 2048;

// A PNG entry's rows can only be had by inflating every one of them, which
// costs about 3 ms a megabyte of samples whatever the file's size (a
// 64 KB entry may inflate to 64 MB). Its samples are held to this, so that
// a draw stays well within its 100 ms: 2048 x 2048 in 8-bit RGBA.
constexpr std::uint64_t kMaxPngSampleBytes = 16 * 1024 * 1024;

// What libpng may allocate for one ancillary chunk (or its decompressed
// text or profile), and how many such chunks it keeps: enough for any real
// colour profile, nothing a hostile entry can grow.
constexpr png_alloc_size_t kPngChunkMax = 1 << 20;
constexpr png_uint_32 kPngChunkCacheMax = 64;

#pragma pack(push, 1)
struct IconDir {
    std::uint16_t reserved; // 0
    std::uint16_t type;     // 1 icon, 2 cursor
    std::uint16_t count;
};
static_assert(sizeof(IconDir) == 6);

// Width and height here are hints (0 means 256); the entry's own header or
// PNG IHDR is what counts.
struct IconDirEntry {
    std::uint8_t width;
    std::uint8_t height;
    std::uint8_t colorCount;
    std::uint8_t reserved;
    std::uint16_t planes;   // cursors: hot spot x
    std::uint16_t bitCount; // cursors: hot spot y
    std::uint32_t bytesInRes;
    std::uint32_t imageOffset;
};
static_assert(sizeof(IconDirEntry) == 16);
#pragma pack(pop)

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

[[noreturn]] void fail() { throw Error(kPictureError, kMessage); }

void require(bool condition)
{
    if (!condition)
        fail();
}

IconDir readDir(ByteReader& r)
{
    IconDir d{};
    d.reserved = r.u16();
    d.type = r.u16();
    d.count = r.u16();
    return d;
}

IconDirEntry readEntry(ByteReader& r)
{
    IconDirEntry e{};
    e.width = r.u8();
    e.height = r.u8();
    e.colorCount = r.u8();
    e.reserved = r.u8();
    e.planes = r.u16();
    e.bitCount = r.u16();
    e.bytesInRes = r.u32();
    e.imageOffset = r.u32();
    return e;
}

std::uint32_t bigEndian32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// PNG's chunk checksum (CRC-32), by zlib, which sums several bytes a step.
std::uint32_t chunkCrc(std::span<const unsigned char> bytes)
{
    uLong c = ::crc32_z(0L, Z_NULL, 0);
    return static_cast<std::uint32_t>(::crc32_z(c, bytes.data(), bytes.size()));
}

// The bytes of samples an IHDR's image holds (without the rows' filter
// bytes); 0 for a colour type or depth PNG does not have.
std::uint64_t pngSampleBytes(std::uint64_t width, std::uint64_t height, unsigned depth, unsigned colourType)
{
    const unsigned channels = colourType == 0 ? 1 : colourType == 2 ? 3 : colourType == 3 ? 1
        : colourType == 4 ? 2 : colourType == 6 ? 4 : 0;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        return 0;
    return (width * channels * depth + 7) / 8 * height;
}

bool isPng(std::span<const unsigned char> data)
{
    return data.size() >= sizeof(kPngSignature) && std::equal(kPngSignature, kPngSignature + 8, data.begin());
}

// Adam7: the rows arrive in seven passes, so the entry cannot be reduced as
// it is read. `data` holds at least the signature and IHDR.
bool pngInterlaced(std::span<const unsigned char> data) { return data[8 + 8 + 12] != 0; }

// What a PNG entry's header and chunks say, checked without decoding: the
// IHDR's size within kMaxIconSide (kMaxPngSide when interlaced) and its
// samples within kMaxPngSampleBytes, every chunk
// inside the entry, image data present, and each chunk's CRC right while
// `crcBudget` (bytes, shared by the entries of one file) lasts: entries may
// overlap, so that a small file could otherwise ask for its bytes to be
// summed many times over. Damage left unchecked (inside the compressed data,
// or past the budget) shows when the entry is decoded.
QSize checkPngEntry(std::span<const unsigned char> data, std::uint64_t& crcBudget)
{
    // Signature, then the IHDR chunk: length 13, "IHDR", width, height.
    require(data.size() >= 8 + 8 + 13 + 4);
    const unsigned char* ihdr = data.data() + 8;
    require(bigEndian32(ihdr) == 13 && std::equal(ihdr + 4, ihdr + 8, "IHDR"));
    const std::uint64_t width = bigEndian32(ihdr + 8);
    const std::uint64_t height = bigEndian32(ihdr + 12);
    const std::uint64_t maxSide = pngInterlaced(data) ? kMaxPngSide : kMaxIconSide;
    require(width > 0 && height > 0 && width <= maxSide && height <= maxSide);
    const std::uint64_t samples = pngSampleBytes(width, height, ihdr[16], ihdr[17]);
    require(samples > 0 && samples <= kMaxPngSampleBytes);
    std::uint64_t at = 8;
    bool imageData = false;
    while (at < data.size()) {
        require(rangeFits(at, 12, data.size()));
        const std::uint64_t length = bigEndian32(data.data() + at);
        require(rangeFits(at + 12, length, data.size()));
        const unsigned char* type = data.data() + at + 4;
        if (length + 4 <= crcBudget) {
            crcBudget -= length + 4;
            require(chunkCrc(data.subspan(at + 4, length + 4)) == bigEndian32(type + 4 + length));
        }
        if (std::equal(type, type + 4, "IDAT"))
            imageData = true;
        at += 12 + length;
        if (std::equal(type, type + 4, "IEND"))
            break;
    }
    require(imageData);
    return {static_cast<int>(width), static_cast<int>(height)};
}

// libpng reports errors through a callback that must not return; it longjmps
// back into the function that set the jump. Those functions hold no C++
// objects with destructors between setjmp and any libpng call, so the jump
// skips no destructor; everything owned lives in a PngReader outside them.
struct PngReader {
    std::jmp_buf jump;
    std::span<const unsigned char> data; // the entry; nothing outside it is read
    std::size_t at = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool wide = false; // 16-bit samples with alpha: premultiplied before they are reduced to 8 bits

    explicit PngReader(std::span<const unsigned char> bytes) : data(bytes) {}
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    ~PngReader()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

[[noreturn]] void onPngError(png_structp png, png_const_charp)
{
    std::longjmp(static_cast<PngReader*>(png_get_error_ptr(png))->jump, 1);
}

// Whatever leaves a row missing or wrong (image data ending early, a broken
// deflate stream or check sum, a critical chunk's bad CRC, a size over the
// limits) is an error in libpng and fails the render. Warnings are only for
// what it drops or ignores (a damaged ancillary chunk, one over the chunk
// limits, data past the image), which leaves the picture whole, as Qt's
// reader showed it; so none is taken as a failure.
void onPngWarning(png_structp, png_const_charp) {}

void readPngBytes(png_structp png, png_bytep out, png_size_t count)
{
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (count > r->data.size() - r->at)
        png_error(png, "entry ends early");
    std::memcpy(out, r->data.data() + r->at, count);
    r->at += count;
}

// Reads the header of a non-interlaced entry of `size` and sets the
// transforms that give B, G, R, A samples per pixel: 8 bits, or 16 (big
// endian) for a 16-bit entry with alpha, which Qt premultiplies at 16 bits
// before it rounds to 8. False on any error.
bool startPng(PngReader& r, QSize size)
{
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, onPngError, onPngWarning);
    if (!r.png)
        return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info)
        return false;
    if (setjmp(r.jump))
        return false;
    png_set_read_fn(r.png, &r, readPngBytes);
    png_set_user_limits(r.png, static_cast<png_uint_32>(size.width()), static_cast<png_uint_32>(size.height()));
    png_set_chunk_cache_max(r.png, kPngChunkCacheMax);
    png_set_chunk_malloc_max(r.png, kPngChunkMax);
    png_read_info(r.png, r.info);
    if (png_get_image_width(r.png, r.info) != static_cast<png_uint_32>(size.width())
        || png_get_image_height(r.png, r.info) != static_cast<png_uint_32>(size.height())
        || png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE)
        return false;
    const int colourType = png_get_color_type(r.png, r.info);
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(r.png, r.info, PNG_INFO_tRNS);
    png_set_expand(r.png); // palette, gray below 8 bits and tRNS
    r.wide = alpha && png_get_bit_depth(r.png, r.info) == 16;
    if (!r.wide)
        png_set_scale_16(r.png); // rounded, as Qt reduces 16-bit samples
    png_set_gray_to_rgb(r.png);
    png_set_bgr(r.png);
    if (!alpha)
        png_set_filler(r.png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(r.png, r.info);
    const int depth = r.wide ? 16 : 8;
    const auto rowBytes = static_cast<png_size_t>(depth / 2) * static_cast<png_size_t>(size.width());
    return png_get_rowbytes(r.png, r.info) == rowBytes
        && png_get_bit_depth(r.png, r.info) == depth && png_get_channels(r.png, r.info) == 4;
}

// Converts a row of 16-bit B, G, R, A samples, in place, as Qt converts
// such an image to premultiplied ARGB32.
void premultiplyWide(png_bytep bytes, std::uint32_t* row, int width)
{
    for (int x = 0; x < width; ++x) {
        const unsigned char* p = bytes + 8 * static_cast<std::size_t>(x);
        const auto sample = [p](int i) { return static_cast<quint16>((p[2 * i] << 8) | p[2 * i + 1]); };
        row[x] = QRgba64::fromRgba64(sample(2), sample(1), sample(0), sample(3)).premultiplied().toArgb32();
    }
}

// Reads every row of the entry into `row` (its row bytes), handing those the
// reducer samples over premultiplied. False on any error; `stopped` when
// `stop` was requested between rows.
bool readPngRows(PngReader& r, std::uint32_t* row, int width, int height, dib::RowReducer& reducer,
                 const std::stop_token& stop, bool& stopped)
{
    if (setjmp(r.jump))
        return false;
    auto* bytes = reinterpret_cast<png_bytep>(row);
    for (int y = 0; y < height; ++y) {
        if (stop.stop_requested()) {
            stopped = true;
            return true;
        }
        png_read_row(r.png, bytes, nullptr);
        if (!reducer.wants(y))
            continue;
        if (r.wide)
            premultiplyWide(bytes, row, width);
        else
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = bytes + 4 * static_cast<std::size_t>(x);
                const QRgb argb = qRgba(p[2], p[1], p[0], p[3]);
                row[x] = p[3] == 255 ? argb : qPremultiply(argb);
            }
        reducer.add(y, row);
    }
    return true;
}

// A non-interlaced PNG entry of `size`, decoded row by row straight into
// `box` through one reused row. Null when `stop` is requested part-way.
QImage renderPng(std::span<const unsigned char> data, QSize size, QSize box, const std::stop_token& stop)
{
    PngReader reader(data);
    require(startPng(reader, size));
    std::vector<std::uint32_t> row(static_cast<std::size_t>(size.width()) * (reader.wide ? 2 : 1));
    dib::RowReducer reducer(size, box);
    bool stopped = false;
    require(readPngRows(reader, row.data(), size.width(), size.height(), reducer, stop, stopped));
    if (stopped)
        return {};
    QImage image = reducer.finish();
    require(!image.isNull());
    return image;
}

// An interlaced PNG entry: Qt's reader decodes it whole (at most
// kMaxPngSide squared) and then scales it to the box.
QImage renderInterlacedPng(std::span<const unsigned char> data, QSize size, QSize box, const std::stop_token& stop)
{
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    if (box != size)
        reader.setScaledSize(box);
    QImage image = reader.read();
    require(!image.isNull() && image.size() == box);
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return stop.stop_requested() ? QImage() : image;
}

// The layout of a DIB entry in `data`: its header counts the XOR rows and
// the AND mask rows. In icons the fourth byte of a 32-bit pixel is alpha.
dib::Layout iconLayout(std::span<const unsigned char> data)
{
    require(data.size() >= 16);
    const std::uint32_t headerSize = loadLe32(data.data());
    const std::int64_t headerHeight =
        headerSize == 12 ? loadLe16(data.data() + 6) : static_cast<std::int32_t>(loadLe32(data.data() + 8));
    const std::int64_t rows = (headerHeight < 0 ? -headerHeight : headerHeight) / 2;
    require(rows >= 1 && rows <= kMaxIconSide);
    dib::Layout layout;
    try {
        layout = dib::parseLayout(data, -1, static_cast<int>(rows));
    } catch (const Error&) {
        fail();
    }
    require(layout.width <= kMaxIconSide);
    if (layout.bitCount == 32 && layout.compression == dib::kRgb) {
        layout.channels[3] = dib::channelOf(0xff000000u);
        layout.useAlpha = true;
    }
    return layout;
}

bool isRle(const dib::Layout& l) { return l.compression == dib::kRle4 || l.compression == dib::kRle8; }

// The AND mask follows the XOR rows.
dib::Mask maskOf(const dib::Layout& l)
{
    return {l.pixelOffset + l.stride * static_cast<std::uint64_t>(l.height),
            ((static_cast<std::uint64_t>(l.width) + 31) / 32) * 4};
}

// A DIB entry at `offset` whose directory gives `length` bytes. Some
// writers give fewer bytes than the entry's header describes: the header is
// trusted as far as the file holds what it describes. Returns the entry with
// the length actually used.
IconGraphic::Entry checkDibEntry(std::span<const unsigned char> file, std::uint32_t offset, std::uint32_t length)
{
    const auto data = file.subspan(offset, length);
    try {
        const dib::Layout l = iconLayout(data);
        return {QSize(l.width, l.height), l.bitCount, false, offset, length};
    } catch (const Error&) {
    }
    const auto rest = file.subspan(offset);
    const dib::Layout l = iconLayout(rest);
    std::uint64_t end = l.pixelEnd;
    if (!isRle(l)) {
        const dib::Mask mask = maskOf(l);
        end = std::min<std::uint64_t>(rest.size(), mask.offset + mask.stride * static_cast<std::uint64_t>(l.height));
    }
    end = std::max<std::uint64_t>(end, length);
    return {QSize(l.width, l.height), l.bitCount, false, offset, static_cast<std::uint32_t>(end)};
}

} // namespace

IconGraphic::IconGraphic(Bytes file, std::vector<Entry> entries)
    : file_(std::move(file)), entries_(std::move(entries))
{
}

std::size_t IconGraphic::bestEntry(QSize box) const
{
    auto area = [](QSize s) { return static_cast<long long>(s.width()) * s.height(); };
    // a is a better pick than b among covering entries: smaller, then deeper.
    auto smallerDeeper = [&](const Entry& a, const Entry& b) {
        return area(a.size) != area(b.size) ? area(a.size) < area(b.size) : a.bitCount > b.bitCount;
    };
    auto largerDeeper = [&](const Entry& a, const Entry& b) {
        return area(a.size) != area(b.size) ? area(a.size) > area(b.size) : a.bitCount > b.bitCount;
    };
    std::size_t covering = entries_.size();
    std::size_t largest = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.size.width() >= box.width() && e.size.height() >= box.height()
            && (covering == entries_.size() || smallerDeeper(e, entries_[covering])))
            covering = i;
        if (largerDeeper(e, entries_[largest]))
            largest = i;
    }
    return covering != entries_.size() ? covering : largest;
}

QSize IconGraphic::size() const
{
    return entries_[bestEntry(QSize(INT_MAX, INT_MAX))].size;
}

QImage IconGraphic::decodeEntry(std::size_t index, QSize box, const std::stop_token& stop) const
{
    const Entry& e = entries_.at(index);
    const auto data = std::span<const unsigned char>(file_).subspan(e.offset, e.length);
    if (e.png)
        return pngInterlaced(data) ? renderInterlacedPng(data, e.size, box, stop) : renderPng(data, e.size, box, stop);
    try {
        const dib::Layout l = iconLayout(data);
        const bool alpha = dib::anyAlpha(data, l);
        const dib::Mask mask = maskOf(l);
        return dib::renderPixels(data, l, alpha, box, stop, isRle(l) ? nullptr : &mask);
    } catch (const Error&) {
        fail();
    }
}

QImage IconGraphic::entryImage(std::size_t index) const
{
    return decodeEntry(index, entries_.at(index).size, {});
}

QImage IconGraphic::decodeBox(QSize box, const std::stop_token& stop)
{
    return decodeEntry(bestEntry(box), box, stop);
}

std::unique_ptr<Graphic> decodeIco(Bytes file)
{
    ByteReader r(file, kMessage);
    const IconDir dir = readDir(r);
    // Cursors share the icon layout (the planes and depth fields hold the hot
    // spot instead), so a cursor saved as .ico shows like an icon.
    r.require(dir.reserved == 0 && (dir.type == 1 || dir.type == 2) && dir.count > 0);
    const std::uint64_t directoryEnd = sizeof(IconDir) + std::uint64_t{dir.count} * sizeof(IconDirEntry);

    std::vector<IconDirEntry> list;
    list.reserve(dir.count);
    for (unsigned i = 0; i < dir.count; ++i) {
        const IconDirEntry e = readEntry(r);
        r.require(e.bytesInRes > 0 && e.imageOffset >= directoryEnd
                  && rangeFits(e.imageOffset, e.bytesInRes, file.size()));
        list.push_back(e);
    }

    // Every entry is checked now, so that a damaged one fails the load rather
    // than a later paint; no pixels are decoded. Entries that share their
    // bytes are checked once.
    std::vector<IconGraphic::Entry> entries;
    entries.reserve(list.size());
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> checked;
    const std::span<const unsigned char> all(file);
    std::uint64_t crcBudget = 4 * static_cast<std::uint64_t>(file.size());
    for (const IconDirEntry& e : list) {
        const auto key = std::make_pair(e.imageOffset, e.bytesInRes);
        if (const auto it = checked.find(key); it != checked.end()) {
            entries.push_back(entries[it->second]);
            continue;
        }
        const auto data = all.subspan(e.imageOffset, e.bytesInRes);
        IconGraphic::Entry entry = isPng(data)
            ? IconGraphic::Entry{checkPngEntry(data, crcBudget), 32, true, e.imageOffset, e.bytesInRes}
            : checkDibEntry(all, e.imageOffset, e.bytesInRes);
        checked.emplace(key, entries.size());
        entries.push_back(entry);
    }
    return std::make_unique<IconGraphic>(std::move(file), std::move(entries));
}

} // namespace kar
