// BMP files: the file header, then the device-independent bitmap it holds.

#include "graphics/Bmp.h"

#include <algorithm>
#include <vector>

#include <QPainter>

#include "base/Error.h"
#include "graphics/ByteReader.h"
#include "graphics/Dib.h"

namespace kar {

namespace {

#pragma pack(push, 1)
struct FileHeader {
    std::uint16_t type;     // "BM"
    std::uint32_t fileSize; // often wrong in the wild; not relied on
    std::uint16_t reserved1;
    std::uint16_t reserved2;
    std::uint32_t offBits;  // start of the pixel array from the start of the file
};
static_assert(sizeof(FileHeader) == 14);
#pragma pack(pop)

constexpr std::uint16_t kMagic = 0x4d42; // "BM" little-endian

FileHeader readFileHeader(ByteReader& r)
{
    FileHeader h{};
    h.type = r.u16();
    h.fileSize = r.u32();
    h.reserved1 = r.u16();
    h.reserved2 = r.u16();
    h.offBits = r.u32();
    return h;
}

// Shrinks by averaging, for each destination pixel, the source pixels whose
// centres fall within it: one sequential pass over the source, no converted
// copy of it. Used when shrinking at least twofold each way, where this box
// filter and exact area weights look the same. `src` is BGR888 (gives
// RGB32), RGB32 or ARGB32_Premultiplied (keeps its format; averaging
// premultiplied values is right). `flipped`: write the rows upside down.
QImage boxShrink(const QImage& src, QSize size, bool flipped)
{
    const int sw = src.width(), sh = src.height();
    const int dw = size.width(), dh = size.height();
    const bool three = src.format() == QImage::Format_BGR888;
    const int bpp = three ? 3 : 4;
    QImage dst(dw, dh, three ? QImage::Format_RGB32 : src.format());
    if (dst.isNull())
        return dst;
    // Source columns [xs[i], xs[i + 1]) make destination column i.
    std::vector<int> xs(static_cast<std::size_t>(dw) + 1);
    for (int i = 0; i <= dw; ++i)
        xs[i] = static_cast<int>(static_cast<long long>(i) * sw / dw);
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(dw) * 4);
    const uchar* bits = src.constBits();
    const qsizetype bpl = src.bytesPerLine();
    for (int dy = 0; dy < dh; ++dy) {
        const int y0 = static_cast<int>(static_cast<long long>(dy) * sh / dh);
        const int y1 = static_cast<int>(static_cast<long long>(dy + 1) * sh / dh);
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = y0; y < y1; ++y) {
            const uchar* row = bits + y * bpl;
            for (int i = 0; i < dw; ++i) {
                std::uint32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0; // one row of a box: at most 32768 * 255
                const uchar* p = row + static_cast<qsizetype>(xs[i]) * bpp;
                const uchar* end = row + static_cast<qsizetype>(xs[i + 1]) * bpp;
                if (three) {
                    for (; p < end; p += 3) {
                        c0 += p[0];
                        c1 += p[1];
                        c2 += p[2];
                    }
                } else {
                    for (; p < end; p += 4) {
                        c0 += p[0];
                        c1 += p[1];
                        c2 += p[2];
                        c3 += p[3];
                    }
                }
                std::uint64_t* s = &sums[static_cast<std::size_t>(i) * 4];
                s[0] += c0;
                s[1] += c1;
                s[2] += c2;
                s[3] += c3;
            }
        }
        auto* out = reinterpret_cast<QRgb*>(dst.scanLine(flipped ? dh - 1 - dy : dy));
        for (int i = 0; i < dw; ++i) {
            const std::uint64_t n = static_cast<std::uint64_t>(xs[i + 1] - xs[i]) * (y1 - y0);
            const std::uint64_t* s = &sums[static_cast<std::size_t>(i) * 4];
            auto avg = [&](std::uint64_t v) { return static_cast<std::uint32_t>((v + n / 2) / n); };
            const std::uint32_t a = three ? 0xffu : avg(s[3]);
            out[i] = (a << 24) | (avg(s[2]) << 16) | (avg(s[1]) << 8) | avg(s[0]);
        }
    }
    return dst;
}

bool boxShrinkable(const QImage& image, QSize size)
{
    const auto f = image.format();
    return (f == QImage::Format_BGR888 || f == QImage::Format_RGB32 || f == QImage::Format_ARGB32_Premultiplied)
        && image.width() >= 2 * size.width() && image.height() >= 2 * size.height();
}

} // namespace

void drawRasterScaled(QPainter& painter, const QRect& target, const QImage& image, QImage& cache, bool flipped)
{
    if (target.isEmpty() || image.isNull())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize().expandedTo(QSize(1, 1));
    if (cache.isNull() || cache.size() != pixels) {
        if (boxShrinkable(image, pixels)) {
            cache = boxShrink(image, pixels, flipped);
        } else {
            cache = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (flipped)
                cache = cache.mirrored(false, true);
        }
    }
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, cache);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

BitmapGraphic::BitmapGraphic(Bytes file, std::size_t offset, int width, int height, qsizetype stride,
                             bool bottomUp)
    : file_(std::move(file)), bottomUp_(bottomUp)
{
    // The const constructor keeps QImage from ever writing into file_.
    const uchar* pixels = file_.data() + offset;
    image_ = QImage(pixels, width, height, stride, QImage::Format_BGR888);
}

BitmapGraphic::BitmapGraphic(QImage image) : image_(std::move(image)) {}

void BitmapGraphic::draw(QPainter& painter, const QRect& target)
{
    drawRasterScaled(painter, target, image_, cache_, bottomUp_);
}

QImage BitmapGraphic::image() const
{
    if (file_.empty())
        return image_;
    QImage copy = image_.convertToFormat(QImage::Format_RGB32);
    return bottomUp_ ? copy.mirrored(false, true) : copy;
}

std::unique_ptr<Graphic> decodeBmp(Bytes file)
{
    ByteReader r(file, dib::kMessage);
    const FileHeader header = readFileHeader(r);
    r.require(header.type == kMagic);
    const std::span<const unsigned char> dibBytes = std::span<const unsigned char>(file).subspan(sizeof(FileHeader));
    // Some writers leave bfOffBits 0: the pixels then follow the palette.
    long long offset = -1;
    if (header.offBits != 0) {
        r.require(header.offBits >= sizeof(FileHeader));
        offset = static_cast<long long>(header.offBits) - static_cast<long long>(sizeof(FileHeader));
    }
    const dib::Layout layout = dib::parseLayout(dibBytes, offset, 0);

    // The common photo case, uncompressed 24 bits with every row whole, is
    // shown straight from the file's bytes: no decoding pass, no second copy.
    if (layout.bitCount == 24 && layout.compression == dib::kRgb
        && rangeFits(layout.pixelOffset, layout.stride * static_cast<std::uint64_t>(layout.height),
                     dibBytes.size())) {
        const std::size_t start = sizeof(FileHeader) + static_cast<std::size_t>(layout.pixelOffset);
        return std::make_unique<BitmapGraphic>(std::move(file), start, layout.width, layout.height,
                                               static_cast<qsizetype>(layout.stride), !layout.topDown);
    }
    return std::make_unique<BitmapGraphic>(dib::decodePixels(dibBytes, layout));
}

} // namespace kar
