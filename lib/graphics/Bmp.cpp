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
    : file_(std::move(file)),
      dib_(std::make_unique<dib::MemorySource>(std::span<const unsigned char>(file_).subspan(dibOffset))),
      layout_(layout)
{
    alpha_ = dib::anyAlpha(*dib_, layout_);
}

BitmapGraphic::BitmapGraphic(std::unique_ptr<dib::Source> dib, const dib::Layout& layout)
    : dib_(std::move(dib)), layout_(layout)
{
    const dib::Idle idle(*dib_);
    alpha_ = dib::anyAlpha(*dib_, layout_);
}

QImage BitmapGraphic::decodeBox(QSize box, const std::stop_token& stop)
{
    const dib::Idle idle(*dib_);
    return dib::renderPixels(*dib_, layout_, alpha_, box, stop);
}

QImage BitmapGraphic::image() const
{
    const dib::Idle idle(*dib_);
    const auto size = static_cast<std::size_t>(dib_->size());
    return dib::decodePixels(std::span<const unsigned char>(dib_->read(0, size), size), layout_);
}

namespace {

// The parsed file header: where the pixels start, counted from the DIB's
// header (-1: right after its palette).
long long pixelOffsetOf(std::span<const unsigned char> head)
{
    ByteReader r(head, dib::kMessage);
    const FileHeader header = readFileHeader(r);
    r.require(header.type == kMagic);
    // Some writers leave bfOffBits 0: the pixels then follow the palette.
    if (header.offBits == 0)
        return -1;
    r.require(header.offBits >= sizeof(FileHeader));
    return static_cast<long long>(header.offBits) - static_cast<long long>(sizeof(FileHeader));
}

} // namespace

std::unique_ptr<Graphic> decodeBmp(Bytes file)
{
    const long long offset = pixelOffsetOf(file);
    const dib::Layout layout =
        dib::parseLayout(std::span<const unsigned char>(file).subspan(sizeof(FileHeader)), offset, 0);
    return std::make_unique<BitmapGraphic>(std::move(file), sizeof(FileHeader), layout);
}

std::unique_ptr<Graphic> decodeBmpFile(std::shared_ptr<HeldFile> file, std::uint64_t size)
{
    const std::uint64_t dibSize = size > sizeof(FileHeader) ? size - sizeof(FileHeader) : 0;
    unsigned char fileHeader[sizeof(FileHeader)];
    const std::size_t got = dib::readAt(*file, 0, fileHeader, sizeof fileHeader);
    auto dib = std::make_unique<dib::FileSource>(std::move(file), sizeof(FileHeader), dibSize);
    const long long offset = pixelOffsetOf(std::span<const unsigned char>(fileHeader, got));
    // Headers, masks and palette take at most about 1.2 KB of the head; the
    // pixel range is checked against the whole file.
    constexpr std::uint64_t kHead = 64 * 1024;
    const auto headLength = static_cast<std::size_t>(std::min(kHead, dibSize));
    const std::span<const unsigned char> head(dib->read(0, headLength), headLength);
    const dib::Layout layout = dib::parseLayout(head, offset, 0, dibSize);
    return std::make_unique<BitmapGraphic>(std::move(dib), layout);
}

} // namespace kar
