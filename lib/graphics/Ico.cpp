// ICO files: a directory of entries, each a DIB (XOR colours plus a 1-bit
// AND mask) or a PNG file.

#include "graphics/Ico.h"

#include <climits>
#include <map>
#include <utility>

#include <QPainter>

#include "base/Error.h"
#include "graphics/Bmp.h"
#include "graphics/ByteReader.h"
#include "graphics/Dib.h"

namespace kar {

namespace {

constexpr const char* kMessage = "Icon image is not valid";

// The directory gives sides up to 256; some writers store larger PNG entries,
// so more is allowed, but not the size of a photo: every entry is decoded at
// load, and a small file of many large run-length entries must stay cheap.
constexpr long long kMaxIconSide = 4096;
constexpr long long kMaxIconPixels = 32LL * 1024 * 1024; // all entries together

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

bool isPng(std::span<const unsigned char> data)
{
    return data.size() >= sizeof(kPngSignature) && std::equal(kPngSignature, kPngSignature + 8, data.begin());
}

// A PNG entry. Its IHDR's size is checked against `budget` (pixels) before
// Qt allocates anything.
IconGraphic::Entry decodePngEntry(std::span<const unsigned char> data, long long budget)
{
    // Signature, then the IHDR chunk: length 13, "IHDR", width, height.
    require(data.size() >= 8 + 8 + 13);
    const unsigned char* ihdr = data.data() + 8;
    require(bigEndian32(ihdr) == 13 && std::equal(ihdr + 4, ihdr + 8, "IHDR"));
    const std::uint64_t width = bigEndian32(ihdr + 8);
    const std::uint64_t height = bigEndian32(ihdr + 12);
    require(width > 0 && height > 0 && width <= kMaxIconSide && height <= kMaxIconSide);
    require(static_cast<long long>(width * height) <= budget);
    QImage image = QImage::fromData(data.data(), static_cast<int>(data.size()), "PNG");
    require(!image.isNull() && image.width() == static_cast<int>(width) && image.height() == static_cast<int>(height));
    return {image.convertToFormat(QImage::Format_ARGB32_Premultiplied), 32};
}

// A DIB entry: its header counts the XOR rows and the AND mask rows. At
// most `budget` pixels.
IconGraphic::Entry decodeDibEntry(std::span<const unsigned char> data, long long budget)
{
    require(data.size() >= 16);
    const std::uint32_t headerSize = loadLe32(data.data());
    const std::int64_t headerHeight =
        headerSize == 12 ? loadLe16(data.data() + 6) : static_cast<std::int32_t>(loadLe32(data.data() + 8));
    const std::int64_t rows = (headerHeight < 0 ? -headerHeight : headerHeight) / 2;
    require(rows >= 1 && rows <= kMaxIconSide);

    dib::Layout layout;
    QImage image;
    try {
        layout = dib::parseLayout(data, -1, static_cast<int>(rows));
        require(layout.width <= kMaxIconSide);
        require(static_cast<long long>(layout.width) * layout.height <= budget);
        // In icons the fourth byte of a 32-bit pixel is alpha.
        if (layout.bitCount == 32 && layout.compression == dib::kRgb) {
            layout.channels[3] = dib::channelOf(0xff000000u);
            layout.useAlpha = true;
        }
        image = dib::decodePixels(data, layout);
    } catch (const Error&) {
        fail();
    }

    // The AND mask (1 = transparent) follows the XOR rows. It is used unless
    // an alpha channel says more (a 32-bit entry whose alpha is all zero
    // comes back opaque, and then the mask decides). An entry that ends
    // before its mask is shown opaque: the colours are all there.
    if (image.hasAlphaChannel() || layout.compression == dib::kRle4 || layout.compression == dib::kRle8)
        return {image.convertToFormat(QImage::Format_ARGB32_Premultiplied), layout.bitCount};
    const std::uint64_t maskOffset = layout.pixelOffset + layout.stride * static_cast<std::uint64_t>(layout.height);
    const std::uint64_t maskStride = ((static_cast<std::uint64_t>(layout.width) + 31) / 32) * 4;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (rangeFits(maskOffset, maskStride * static_cast<std::uint64_t>(layout.height), data.size())) {
        for (int row = 0; row < layout.height; ++row) {
            const unsigned char* mask = data.data() + maskOffset + static_cast<std::uint64_t>(row) * maskStride;
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(layout.topDown ? row : layout.height - 1 - row));
            for (int x = 0; x < layout.width; ++x)
                if ((mask[x >> 3] >> (7 - (x & 7))) & 1)
                    line[x] = 0;
        }
    }
    return {image, layout.bitCount};
}

} // namespace

IconGraphic::IconGraphic(std::vector<Entry> entries) : entries_(std::move(entries)) {}

std::size_t IconGraphic::bestEntry(QSize box) const
{
    auto area = [](const QImage& i) { return static_cast<long long>(i.width()) * i.height(); };
    // a is a better pick than b among covering entries: smaller, then deeper.
    auto smallerDeeper = [&](const Entry& a, const Entry& b) {
        return area(a.image) != area(b.image) ? area(a.image) < area(b.image) : a.bitCount > b.bitCount;
    };
    auto largerDeeper = [&](const Entry& a, const Entry& b) {
        return area(a.image) != area(b.image) ? area(a.image) > area(b.image) : a.bitCount > b.bitCount;
    };
    std::size_t covering = entries_.size();
    std::size_t largest = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.image.width() >= box.width() && e.image.height() >= box.height()
            && (covering == entries_.size() || smallerDeeper(e, entries_[covering])))
            covering = i;
        if (largerDeeper(e, entries_[largest]))
            largest = i;
    }
    return covering != entries_.size() ? covering : largest;
}

QSize IconGraphic::size() const
{
    return entries_[bestEntry(QSize(INT_MAX, INT_MAX))].image.size();
}

void IconGraphic::draw(QPainter& painter, const QRect& target)
{
    if (target.isEmpty())
        return;
    // The fit is judged in device pixels, as the scaled copy is made in them.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const std::size_t index = bestEntry((QSizeF(target.size()) * ratio).toSize());
    if (index != cachedEntry_) {
        cache_ = QImage();
        cachedEntry_ = index;
    }
    drawRasterScaled(painter, target, entries_[index].image, cache_);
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

    // Every entry is decoded now, so that a damaged one fails the load rather
    // than a later paint. Entries that share their bytes are decoded once,
    // and the pixels of all together are bounded by kMaxIconPixels.
    std::vector<IconGraphic::Entry> entries;
    entries.reserve(list.size());
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> decoded;
    long long totalPixels = 0;
    for (const IconDirEntry& e : list) {
        const auto key = std::make_pair(e.imageOffset, e.bytesInRes);
        if (const auto it = decoded.find(key); it != decoded.end()) {
            entries.push_back(entries[it->second]);
            continue;
        }
        const std::span<const unsigned char> data = std::span<const unsigned char>(file).subspan(e.imageOffset, e.bytesInRes);
        const long long budget = kMaxIconPixels - totalPixels;
        IconGraphic::Entry entry = isPng(data) ? decodePngEntry(data, budget) : decodeDibEntry(data, budget);
        totalPixels += static_cast<long long>(entry.image.width()) * entry.image.height();
        decoded.emplace(key, entries.size());
        entries.push_back(std::move(entry));
    }
    return std::make_unique<IconGraphic>(std::move(entries));
}

} // namespace kar
