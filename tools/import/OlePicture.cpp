/*
 * Recognises a picture in the bytes of an OLE object and returns it as a whole file. The search
 * goes from the outside in: the native data is tried first, then the stream itself, and last a
 * scan for the start of a BMP or JPEG. The first two go through pictureAt, which judges a block by
 * its leading fields. The helpers pass views of the caller's string, so bytes are copied only into
 * a result, and the integer readers give 0 past the end instead of failing.
 */
#include "import/OlePicture.h"

#include <cstdint>
#include <string_view>

namespace kar::import {

namespace {

using Bytes = std::string_view;

// Little-endian: the bytes 01 05 give 0x0501. The casts to unsigned char keep a byte above 0x7f
// from turning negative and filling the high bits.
uint32_t le16(Bytes b, size_t at)
{
    return at + 2 <= b.size() ? static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8) : 0;
}

uint32_t le32(Bytes b, size_t at)
{
    return at + 4 <= b.size() ? le16(b, at) | (le16(b, at + 2) << 16) : 0;
}

bool isDibHeaderSize(uint32_t n)
{
    return n == 12 || n == 40 || n == 52 || n == 56 || n == 108 || n == 124;
}

// Bytes of the colour table and masks between a DIB's header and its bits,
// or nullopt for a header that is no DIB's.
std::optional<uint32_t> dibPaletteBytes(Bytes d)
{
    const uint32_t size = le32(d, 0);
    if (!isDibHeaderSize(size) || d.size() < size)
        return std::nullopt;
    // This shortest header has its fields at other offsets and colours of 3 bytes: 8 bits per
    // pixel gives 3 << 8 = 768 bytes for 256 colours.
    if (size == 12) {
        const uint32_t bpp = le16(d, 10);
        if (le16(d, 8) != 1 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24))
            return std::nullopt;
        return bpp <= 8 ? 3u << bpp : 0u;
    }
    const uint32_t planes = le16(d, 12), bpp = le16(d, 14), compression = le32(d, 16), used = le32(d, 32);
    if (planes != 1 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) || compression > 6)
        return std::nullopt;
    // A stated count of 0 stands for the full table of the depth: 4 bits per pixel gives 16
    // colours, 64 bytes. Above 8 bits it means no table.
    uint32_t colours = used ? used : (bpp <= 8 ? 1u << bpp : 0u);
    if (colours > 256 && bpp <= 8)
        return std::nullopt;
    // Bounds the product below: at most 65536 * 4 = 262144 bytes.
    if (colours > 65536)
        return std::nullopt;
    uint32_t extra = colours * 4;
    if (size == 40 && compression == 3)
        extra += 12; // the three colour masks
    return extra;
}

// A BMP file starting at `at`, cut to the length its header states.
std::optional<EmbeddedPicture> bmpAt(Bytes b, size_t at)
{
    Bytes d = b.substr(at);
    if (d.size() < 14 + 12 || d[0] != 'B' || d[1] != 'M' || !dibPaletteBytes(d.substr(14)))
        return std::nullopt;
    const uint32_t fileSize = le32(d, 2), bitsAt = le32(d, 10);
    // The pixel bits must begin after both headers, at 14 + 40 = 54 or later for a 40-byte one,
    // and inside the data. This also turns away a chance "BM" met by the scan.
    if (bitsAt < 14 + le32(d, 14) || bitsAt > d.size())
        return std::nullopt;
    const size_t length = fileSize >= bitsAt && fileSize <= d.size() ? fileSize : d.size();
    return EmbeddedPicture{"bmp", std::string(d.substr(0, length))};
}

// A bare DIB (header, colours, bits) as a BMP file.
std::optional<EmbeddedPicture> dibAt(Bytes d)
{
    const auto palette = dibPaletteBytes(d);
    if (!palette || d.size() > 0x7fffffff)
        return std::nullopt;
    // Summed in 64 bits so that it cannot wrap. A 24-bit picture with a 40-byte header and no
    // colour table gives 54.
    const uint64_t bitsAt = 14ull + le32(d, 0) + *palette;
    if (bitsAt > 14 + d.size())
        return std::nullopt;
    std::string out = "BM";
    auto put32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put32(static_cast<uint32_t>(14 + d.size()));
    put32(0);
    put32(static_cast<uint32_t>(bitsAt));
    out.append(d);
    return EmbeddedPicture{"bmp", std::move(out)};
}

std::optional<EmbeddedPicture> pictureAt(Bytes d)
{
    if (auto bmp = bmpAt(d, 0))
        return bmp;
    if (d.size() >= 3 && d.substr(0, 3) == Bytes("\xff\xd8\xff", 3))
        return EmbeddedPicture{"jpg", std::string(d)};
    if (d.size() >= 6 && le16(d, 0) == 0 && le16(d, 2) == 1 && le16(d, 4) >= 1)
        return EmbeddedPicture{"ico", std::string(d)};
    if (d.size() >= 88 && le32(d, 0) == 1 && le32(d, 40) == 0x464D4520) {
        const uint32_t n = le32(d, 48);
        return EmbeddedPicture{"emf", std::string(d.substr(0, n >= 88 && n <= d.size() ? n : d.size()))};
    }
    if (d.size() >= 22 && le32(d, 0) == 0x9AC6CDD7)
        return EmbeddedPicture{"wmf", std::string(d)};
    if (d.size() >= 18 && (le16(d, 0) == 1 || le16(d, 0) == 2) && le16(d, 2) == 9
        && (le16(d, 4) == 0x100 || le16(d, 4) == 0x300)) {
        // The header counts 16-bit words, so 9 words are 18 bytes. An implausible length falls
        // back to all the data.
        const uint64_t n = 2ull * le32(d, 6);
        return EmbeddedPicture{"wmf", std::string(d.substr(0, n >= 18 && n <= d.size() ? n : d.size()))};
    }
    // Tried last, because a bare DIB has no signature, only header fields that must agree.
    if (auto dib = dibAt(d))
        return dib;
    return std::nullopt;
}

// The native data of an OLE 1 object stream, or nullopt.
std::optional<Bytes> oleNativeData(Bytes b)
{
    size_t at = 0;
    const uint32_t version = le32(b, at), format = le32(b, at + 4);
    if ((version & 0xffff) != 0x0501 || (format != 2 && format != 5))
        return std::nullopt;
    at += 8;
    auto skipText = [&]() {
        const uint32_t n = le32(b, at);
        // The first test keeps the subtraction in the second from wrapping; comparing n with what
        // is left avoids a sum that could overflow.
        if (at + 4 > b.size() || n > b.size() - at - 4)
            return false;
        at += 4 + n;
        return true;
    };
    if (!skipText()) // class name
        return std::nullopt;
    if (format == 2) {
        if (!skipText() || !skipText()) // topic and item
            return std::nullopt;
    } else {
        at += 8; // presentation: width and height
    }
    const uint32_t n = le32(b, at);
    if (at + 4 > b.size() || n > b.size() - at - 4)
        return std::nullopt;
    return b.substr(at + 4, n);
}

} // namespace

std::optional<EmbeddedPicture> findEmbeddedPicture(const std::string& object)
{
    Bytes b(object);
    // Access's own header in front of the OLE 1 stream.
    if (le16(b, 0) == 0x1c15) {
        const uint32_t headerSize = le16(b, 2);
        if (headerSize >= 4 && headerSize <= b.size())
            b = b.substr(headerSize);
    }
    if (auto native = oleNativeData(b))
        if (auto picture = pictureAt(*native))
            return picture;
    if (auto picture = pictureAt(b))
        return picture;
    // A package or another class: the first whole BMP or JPEG file inside.
    for (size_t at = 0; at + 3 < b.size(); ++at) {
        if (b[at] == 'B' && b[at + 1] == 'M')
            if (auto bmp = bmpAt(b, at))
                return bmp;
        // No length is read for a JPEG, so it runs to the end of the object.
        if (b.substr(at, 3) == Bytes("\xff\xd8\xff", 3))
            return EmbeddedPicture{"jpg", std::string(b.substr(at))};
    }
    return std::nullopt;
}

} // namespace kar::import
