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

BitmapGraphic::BitmapGraphic(Bytes file, std::size_t dibOffset, const dib::Layout& layout)
    : file_(std::move(file)), dibOffset_(dibOffset), layout_(layout)
{
    alpha_ = dib::anyAlpha(dib(), layout_);
}

std::span<const unsigned char> BitmapGraphic::dib() const
{
    return std::span<const unsigned char>(file_).subspan(dibOffset_);
}

QImage BitmapGraphic::decodeBox(QSize box, const std::stop_token& stop)
{
    return dib::renderPixels(dib(), layout_, alpha_, box, stop);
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
