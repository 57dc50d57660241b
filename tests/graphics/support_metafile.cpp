/*
 * Builds EMF, WMF and packed DIB bytes in memory for drawing tests, and compares two drawn images
 * pixel by pixel. EmfBuilder calls append whole records to one body in call order and count them;
 * finish() then puts a header before that body and an end record after it, because the header
 * holds totals known only once the records are complete. The two DIB makers return header, palette
 * if there is one, and pixels as a single block, which stretchDib and wmfStretchDib embed in a
 * record.
 */
#include "support_metafile.h"

#include <algorithm>

namespace mftest {
namespace {

// Shifting out the low byte first gives the little-endian order of the file formats whatever the
// host's byte order.
void put(kar::Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put16(kar::Bytes& b, uint16_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

} // namespace

// The size word counts the type and size words too: a rectangle's 4 parameters give 8 + 4 * 4 = 24
// bytes. The other methods append through here, which keeps records_ in step with body_.
EmfBuilder& EmfBuilder::record(uint32_t type, const std::vector<int32_t>& words)
{
    put(body_, type);
    put(body_, static_cast<uint32_t>(8 + 4 * words.size()));
    for (int32_t w : words)
        put(body_, static_cast<uint32_t>(w));
    ++records_;
    return *this;
}

EmfBuilder& EmfBuilder::pen(uint32_t style, int32_t width, uint32_t colorRef, uint32_t slot)
{
    // The object has to be created in its slot before record 37 can select it. The width is stored
    // as a point, hence the 0 for its y.
    record(38, {static_cast<int32_t>(slot), static_cast<int32_t>(style), width, 0, static_cast<int32_t>(colorRef)});
    return record(37, {static_cast<int32_t>(slot)});
}

EmfBuilder& EmfBuilder::brush(uint32_t colorRef, uint32_t slot)
{
    record(39, {static_cast<int32_t>(slot), 0, static_cast<int32_t>(colorRef), 0});
    return record(37, {static_cast<int32_t>(slot)});
}

// The high bit marks a stock object, so no slot is used up and nothing has to be created first.
EmfBuilder& EmfBuilder::nullPen() { return record(37, {static_cast<int32_t>(0x80000008u)}); }

EmfBuilder& EmfBuilder::rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    return record(43, {left, top, right, bottom});
}

EmfBuilder& EmfBuilder::poly(uint32_t type, const std::vector<std::pair<int32_t, int32_t>>& points)
{
    std::vector<int32_t> w{0, 0, 100, 100, static_cast<int32_t>(points.size())};
    for (auto [x, y] : points) {
        w.push_back(x);
        w.push_back(y);
    }
    return record(type, w);
}

EmfBuilder& EmfBuilder::repeatedPolyline(const std::vector<std::pair<int32_t, int32_t>>& points, int figures)
{
    const auto n = static_cast<int32_t>(points.size());
    // Bounds, figure count, total point count, one count per figure, then the points: 3 figures of
    // 2 points give 3, 6, then 2, 2, 2 and 12 coordinates.
    std::vector<int32_t> w{0, 0, 100, 100, figures, n * figures};
    for (int i = 0; i < figures; ++i)
        w.push_back(n);
    for (int i = 0; i < figures; ++i)
        for (auto [x, y] : points) {
            w.push_back(x);
            w.push_back(y);
        }
    return record(7, w);
}

EmfBuilder& EmfBuilder::stretchDib(QRect dest, QRect source, const kar::Bytes& dib, int colours, uint32_t rop)
{
    // `dib` must hold at least this many bytes, or the size of its pixel data below turns
    // negative.
    const int32_t header = 40 + 4 * colours;
    const auto bits = static_cast<int32_t>(dib.size()) - header;
    // These 18 words and the 8 bytes before them make 80, the offset at which the DIB header
    // starts; the pixels follow at 80 + header.
    std::vector<int32_t> w{0, 0, 100, 100, dest.x(), dest.y(), source.x(), source.y(), source.width(),
                           source.height(), 80, header, 80 + header, bits, 0, static_cast<int32_t>(rop), dest.width(),
                           dest.height()};
    kar::Bytes data = dib;
    // Records are made of 32-bit words, so the tail is padded; `bits` keeps the unpadded length.
    while (data.size() % 4)
        data.push_back(0);
    for (size_t i = 0; i < data.size(); i += 4)
        w.push_back(static_cast<int32_t>(data[i] | data[i + 1] << 8 | data[i + 2] << 16 |
                                         uint32_t(data[i + 3]) << 24));
    return record(81, w);
}

kar::Bytes EmfBuilder::finish() const
{
    kar::Bytes eof;
    // The end record: type 14, 20 bytes, no palette entries, their offset, and its size repeated
    // as the last word.
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u})
        put(eof, v);
    kar::Bytes file;
    const uint32_t total = static_cast<uint32_t>(88 + body_.size() + eof.size());
    // 22 words make the 88-byte header. The record count adds 2 for the header and the end record,
    // and the 8 handles include the reserved slot 0.
    for (uint32_t v : {1u, 88u, 0u, 0u, 99u, 99u, 0u, 0u, 1000u, 1000u, 0x464D4520u, 0x10000u, total, records_ + 2,
                       8u, 0u, 0u, 0u, 1000u, 1000u, 100u, 100u})
        put(file, v);
    file.insert(file.end(), body_.begin(), body_.end());
    file.insert(file.end(), eof.begin(), eof.end());
    return file;
}

kar::Bytes quadrantRle8(int width, int height, const std::array<uint32_t, 4>& colours)
{
    kar::Bytes stream;
    // A run's count is one byte, so 600 pixels become runs of 255, 255 and 90. A count of 0 writes
    // nothing, since a leading 0 would be read as an escape.
    auto runs = [&](int count, unsigned char index) {
        for (; count > 0; count -= 255)
            stream.insert(stream.end(), {static_cast<unsigned char>(std::min(count, 255)), index});
    };
    for (int stored = 0; stored < height; ++stored) {
        // Row 0 is stored first but shown at the bottom: with height 5, stored rows 3 and 4 are
        // the top half, and the odd row goes to the bottom.
        const bool top = height - 1 - stored < height / 2;
        runs(width / 2, top ? 0 : 2);
        runs(width - width / 2, top ? 1 : 3);
        stream.insert(stream.end(), {0, 0}); // end of line
    }
    stream.insert(stream.end(), {0, 1}); // end of bitmap
    kar::Bytes dib;
    for (uint32_t v : {40u, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1u | (8u << 16), 1u,
                       static_cast<uint32_t>(stream.size()), 0u, 0u, 4u, 0u})
        put(dib, v);
    for (uint32_t c : colours) // RGBQUADs: blue, green, red, 0
        put(dib, ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
    dib.insert(dib.end(), stream.begin(), stream.end());
    return dib;
}

kar::Bytes wmfStretchDib(QRect dest, QRect source, const kar::Bytes& dib)
{
    kar::Bytes body;
    auto rec = [&](uint16_t function, const std::vector<int16_t>& params, const kar::Bytes& tail = {}) {
        // WMF sizes count 16-bit words, 3 of them for the size and function; a 5-byte tail takes 3
        // words, its last byte padded below.
        const uint32_t words = 3 + static_cast<uint32_t>(params.size()) + static_cast<uint32_t>(tail.size() + 1) / 2;
        put16(body, static_cast<uint16_t>(words));
        put16(body, static_cast<uint16_t>(words >> 16));
        put16(body, function);
        for (int16_t p : params)
            put16(body, static_cast<uint16_t>(p));
        body.insert(body.end(), tail.begin(), tail.end());
        if (tail.size() % 2)
            body.push_back(0);
    };
    // Coordinates must fit in 16 signed bits, as larger ones would be cut.
    auto i16 = [](int v) { return static_cast<int16_t>(v); };
    rec(0x020B, {0, 0});     // SETWINDOWORG
    rec(0x020C, {100, 100}); // SETWINDOWEXT
    // META_STRETCHDIB: raster operation SRCCOPY, colour usage, source height,
    // width, y, x, destination height, width, y, x; the DIB.
    rec(0x0F43, {0x0020, 0x00CC, 0, i16(source.height()), i16(source.width()), i16(source.y()), i16(source.x()),
                 i16(dest.height()), i16(dest.width()), i16(dest.y()), i16(dest.x())}, dib);
    rec(0, {});
    kar::Bytes file;
    const uint32_t size = static_cast<uint32_t>(18 + body.size()) / 2;
    for (uint16_t v : {uint16_t(1), uint16_t(9), uint16_t(0x300), uint16_t(size), uint16_t(size >> 16), uint16_t(1),
                       uint16_t(0xFFFF), uint16_t(0), uint16_t(0)})
        put16(file, v);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

::testing::AssertionResult samePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes differ";
    // A common format keeps a mere difference in storage format from counting as differing pixels.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            differing += x.pixel(col, row) != y.pixel(col, row);
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ";
}

kar::Bytes gradientDib24(int side)
{
    // The header fields not set below stay 0, which means uncompressed with no palette.
    kar::Bytes dib(40);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            dib[at + k] = static_cast<unsigned char>(v >> (8 * k));
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(side));
    put32(8, static_cast<std::uint32_t>(side)); // bottom-up
    put32(12, 1 | (24 << 16));
    // Rows are padded to 4 bytes: side 5 needs 15 bytes and takes 16.
    const std::size_t stride = (static_cast<std::size_t>(side) * 3 + 3) / 4 * 4;
    dib.resize(40 + stride * static_cast<std::size_t>(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Taken after the resize, which may move the buffer. Blue grows with x and green with
            // y, counted from the bottom row.
            unsigned char* p = dib.data() + 40 + stride * static_cast<std::size_t>(y) + 3 * static_cast<std::size_t>(x);
            p[0] = static_cast<unsigned char>(x * 255 / side);
            p[1] = static_cast<unsigned char>(y * 255 / side);
            p[2] = static_cast<unsigned char>((x ^ y) & 255);
        }
    return dib;
}

} // namespace mftest
