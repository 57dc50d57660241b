#include "support_metafile.h"

namespace mftest {
namespace {

void put(kar::Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

} // namespace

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
    record(38, {static_cast<int32_t>(slot), static_cast<int32_t>(style), width, 0, static_cast<int32_t>(colorRef)});
    return record(37, {static_cast<int32_t>(slot)});
}

EmfBuilder& EmfBuilder::brush(uint32_t colorRef, uint32_t slot)
{
    record(39, {static_cast<int32_t>(slot), 0, static_cast<int32_t>(colorRef), 0});
    return record(37, {static_cast<int32_t>(slot)});
}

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

kar::Bytes EmfBuilder::finish() const
{
    kar::Bytes eof;
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u})
        put(eof, v);
    kar::Bytes file;
    const uint32_t total = static_cast<uint32_t>(88 + body_.size() + eof.size());
    for (uint32_t v : {1u, 88u, 0u, 0u, 99u, 99u, 0u, 0u, 1000u, 1000u, 0x464D4520u, 0x10000u, total, records_ + 2,
                       8u, 0u, 0u, 0u, 1000u, 1000u, 100u, 100u})
        put(file, v);
    file.insert(file.end(), body_.begin(), body_.end());
    file.insert(file.end(), eof.begin(), eof.end());
    return file;
}

::testing::AssertionResult samePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes differ";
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

} // namespace mftest
