// BMP files: the file header, then the device-independent bitmap it holds.

#include "graphics/Bmp.h"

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

} // namespace

void drawRasterScaled(QPainter& painter, const QRect& target, const QImage& image, QImage& cache, bool flipped)
{
    if (target.isEmpty() || image.isNull())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize().expandedTo(QSize(1, 1));
    if (cache.isNull() || cache.size() != pixels) {
        cache = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (flipped)
            cache = cache.mirrored(false, true);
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
