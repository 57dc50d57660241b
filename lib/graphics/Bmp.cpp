// BMP files: the file header, then the device-independent bitmap it holds.

#include "graphics/Bmp.h"

#include <algorithm>
#include <cmath>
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

} // namespace

QSize deviceBox(const QPainter& painter, const QRect& target)
{
    const QRectF device = painter.deviceTransform().mapRect(QRectF(target));
    return {std::max(1, static_cast<int>(std::ceil(device.width() - 1e-6))),
            std::max(1, static_cast<int>(std::ceil(device.height() - 1e-6)))};
}

QImage transparentBox(QSize box)
{
    QImage blank(box, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    return blank;
}

void drawRendered(QPainter& painter, const QRect& target, const QImage& image)
{
    if (target.isEmpty() || image.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image);
    painter.restore();
}

BitmapGraphic::BitmapGraphic(Bytes file, std::size_t dibOffset, const dib::Layout& layout)
    : file_(std::move(file)), dibOffset_(dibOffset), layout_(layout)
{
    alpha_ = dib::anyAlpha(dib(), layout_);
}

std::span<const unsigned char> BitmapGraphic::dib() const
{
    return std::span<const unsigned char>(file_).subspan(dibOffset_);
}

QImage BitmapGraphic::render(QSize box, std::stop_token stop)
{
    if (box.isEmpty() || stop.stop_requested())
        return {};
    if (failed_)
        return transparentBox(box);
    if (rendered_.size() == box)
        return rendered_;
    QImage image;
    try {
        image = dib::renderPixels(dib(), layout_, alpha_, box, stop);
    } catch (const Error&) {
        failed_ = true;
        rendered_ = QImage();
        throw;
    }
    if (image.isNull())
        return {};
    rendered_ = std::move(image);
    return rendered_;
}

void BitmapGraphic::draw(QPainter& painter, const QRect& target)
{
    if (target.isEmpty())
        return;
    drawRendered(painter, target, render(deviceBox(painter, target)));
}

QImage BitmapGraphic::image() const
{
    return dib::decodePixels(dib(), layout_);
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
    return std::make_unique<BitmapGraphic>(std::move(file), sizeof(FileHeader), layout);
}

} // namespace kar
