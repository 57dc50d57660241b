// The BMP decoder on the fixtures of tests/data/bmp (written by its
// generate.py): every valid variant's pixels, and each damaged file's outcome.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>

#include "base/Error.h"
#include "base/Platform.h"
#include "graphics/Bmp.h"
#include "graphics/ByteReader.h"
#include "graphics/Decoders.h"
#include "graphics/Dib.h"
#include "graphics/Picture.h"
#include "support_graphics.h"

using namespace kar;
using namespace gfxtest;
namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) { return fixturePath("bmp", name); }

Bytes readFixture(const std::string& name) { return readBytes(fixture(name)); }

QImage decoded(const std::string& name)
{
    auto graphic = decodeBmp(readFixture(name));
    auto* bitmap = dynamic_cast<BitmapGraphic*>(graphic.get());
    EXPECT_NE(bitmap, nullptr);
    return bitmap ? bitmap->image() : QImage();
}

// The picture every valid fixture shows, top row first (as in generate.py).
const QRgb kPixels[3][5] = {
    {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255), qRgb(0, 0, 0)},
    {qRgb(10, 20, 30), qRgb(200, 100, 50), qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(128, 128, 128)},
    {qRgb(1, 2, 3), qRgb(250, 0, 250), qRgb(60, 70, 80), qRgb(90, 0, 0), qRgb(0, 0, 90)},
};

// An 8-bit value after a round trip through a channel of `bits` bits.
int throughBits(int v, int bits)
{
    const int max = (1 << bits) - 1;
    const int q = (v * max + 127) / 255;
    return bits >= 8 ? q >> (bits - 8) : (q * 255 + max / 2) / max;
}

QRgb quantized(QRgb c, int r, int g, int b)
{
    return qRgb(throughBits(qRed(c), r), throughBits(qGreen(c), g), throughBits(qBlue(c), b));
}

void expectPicture(const QImage& image, int r = 8, int g = 8, int b = 8)
{
    ASSERT_EQ(image.size(), QSize(5, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(hex(image.pixel(x, y)), hex(quantized(kPixels[y][x], r, g, b))) << "at " << x << "," << y;
}

} // namespace

// Variants that store the colours exactly.
TEST(Bmp, ExactVariantsShowThePicture)
{
    for (const char* name : {"rgb24.bmp", "rgb24_topdown.bmp", "rgb24_offset.bmp", "rgb24_last_row_unpadded.bmp",
                             "rgb32.bmp", "pal8.bmp",
                             "pal8_full.bmp", "pal4.bmp", "core24.bmp", "core8.bmp", "os2v2_pal4.bmp",
                             "v5_bitfields32_zero_alpha.bmp"}) {
        SCOPED_TRACE(name);
        const QImage image = decoded(name);
        EXPECT_FALSE(image.hasAlphaChannel());
        expectPicture(image);
    }
}

TEST(Bmp, BitFieldsScaleEveryMaskWidthToEightBits)
{
    expectPicture(decoded("rgb16.bmp"), 5, 5, 5);
    expectPicture(decoded("bitfields16_565.bmp"), 5, 6, 5);
    expectPicture(decoded("v2_bitfields16_565.bmp"), 5, 6, 5);
    expectPicture(decoded("v3_bitfields16_565.bmp"), 5, 6, 5);
    expectPicture(decoded("bitfields32_101010.bmp"), 10, 10, 10);
}

TEST(Bmp, AlphaMasksGiveTransparency)
{
    // The top row's alphas are 255, 128, 0, 64, 255; the other rows opaque.
    const int alphas[5] = {255, 128, 0, 64, 255};
    for (const char* name : {"v5_bitfields32_alpha.bmp", "v4_rgb32_alpha.bmp", "alphabitfields16_4444.bmp"}) {
        SCOPED_TRACE(name);
        const bool four = std::string(name).find("4444") != std::string::npos;
        const QImage image = decoded(name).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(5, 3));
        for (int x = 0; x < 5; ++x) {
            const QRgb px = image.pixel(x, 0);
            EXPECT_EQ(qAlpha(px), four ? throughBits(alphas[x], 4) : alphas[x]) << x;
            if (qAlpha(px) != 0) {
                const int bits = four ? 4 : 8;
                EXPECT_EQ(qRed(px), throughBits(qRed(kPixels[0][x]), bits)) << x;
                EXPECT_EQ(qBlue(px), throughBits(qBlue(kPixels[0][x]), bits)) << x;
            }
        }
        EXPECT_EQ(qAlpha(image.pixel(2, 1)), 255);
        EXPECT_EQ(qAlpha(image.pixel(4, 2)), 255);
    }
}

TEST(Bmp, OneBitPaletteAlternates)
{
    const QImage image = decoded("pal1.bmp");
    ASSERT_EQ(image.size(), QSize(5, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(hex(image.pixel(x, y)), hex((x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0)));
}

TEST(Bmp, IndexPastAShortPaletteIsBlack)
{
    const QImage image = decoded("pal8_index_past_palette.bmp");
    EXPECT_EQ(hex(image.pixel(0, 0)), hex(qRgb(255, 0, 0)));
    EXPECT_EQ(hex(image.pixel(2, 0)), hex(qRgb(0, 0, 255)));
    EXPECT_EQ(hex(image.pixel(3, 0)), hex(qRgb(0, 0, 0)));
    EXPECT_EQ(hex(image.pixel(4, 0)), hex(qRgb(0, 0, 0)));
    EXPECT_EQ(hex(image.pixel(4, 2)), hex(qRgb(0, 255, 0)));
}

TEST(Bmp, PixelOffsetIntoThePaletteKeepsTheWholePalette)
{
    // The pixels start where the palette does: each pixel is one of the
    // palette's first bytes, the index of a colour further on.
    const Bytes file = readFixture("pal8_offset_into_palette.bmp");
    const QImage image = decoded("pal8_offset_into_palette.bmp");
    ASSERT_EQ(image.size(), QSize(5, 3));
    constexpr std::size_t kPalette = 14 + 40, kStride = 8;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const unsigned index = file[kPalette + static_cast<std::size_t>(2 - y) * kStride + static_cast<std::size_t>(x)];
            const unsigned char* entry = &file[kPalette + 4 * index];
            EXPECT_EQ(hex(image.pixel(x, y)), hex(qRgb(entry[2], entry[1], entry[0]))) << x << "," << y;
        }
    EXPECT_NE(hex(image.pixel(0, 2)), hex(qRgb(0, 0, 0)));
}

TEST(Bmp, RunLengthEscapesAndUndrawnPixels)
{
    const QRgb clear = 0;
    const QRgb red = kPixels[0][0];
    {
        // Bottom row: run, absolute run; middle: run, end of line; top: delta then run.
        const QImage image = decoded("rle8.bmp");
        const QRgb expected[3][5] = {
            {clear, clear, red, red, red},
            {kPixels[1][0], kPixels[1][0], kPixels[1][0], kPixels[1][0], kPixels[1][0]},
            {kPixels[2][0], kPixels[2][0], kPixels[2][1], kPixels[2][2], kPixels[2][3]},
        };
        ASSERT_EQ(image.size(), QSize(5, 3));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(hex(image.pixel(x, y)), hex(expected[y][x])) << "rle8 at " << x << "," << y;
    }
    {
        const QImage image = decoded("rle4.bmp");
        const QRgb p8 = kPixels[1][3], p1 = kPixels[0][0], p2 = kPixels[0][1];
        const QRgb expected[3][5] = {
            {p8, p8, p8, p8, clear},
            {kPixels[0][2], kPixels[0][3], kPixels[1][0], kPixels[1][1], kPixels[1][2]},
            {p1, p2, p1, p2, p1},
        };
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(hex(image.pixel(x, y)), hex(expected[y][x])) << "rle4 at " << x << "," << y;
    }
}

TEST(Bmp, RunLengthOverrunsAreClipped)
{
    {
        // A 200-pixel run, a 250-pixel absolute run, a delta past the top.
        const QImage image = decoded("rle8_overrun.bmp");
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(hex(image.pixel(x, 2)), hex(kPixels[0][0]));
            EXPECT_EQ(hex(image.pixel(x, 1)), hex(kPixels[0][1]));
            EXPECT_EQ(image.pixel(x, 0), 0u);
        }
    }
    {
        const QImage image = decoded("rle8_past_last_row.bmp");
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(hex(image.pixel(x, 2)), hex(kPixels[0][0]));
            EXPECT_EQ(hex(image.pixel(x, 0)), hex(kPixels[0][2]));
        }
    }
    {
        const QImage image = decoded("rle4_overrun.bmp");
        EXPECT_EQ(hex(image.pixel(4, 2)), hex(kPixels[0][0]));
        EXPECT_EQ(hex(image.pixel(3, 2)), hex(kPixels[0][1]));
        EXPECT_EQ(image.pixel(0, 1), 0u);
    }
}

static void checkBmpLoaded(Graphic& graphic)
{
    EXPECT_EQ(graphic.size(), QSize(5, 3));
    EXPECT_STREQ(graphic.kindName(), "Bitmap");
    drawIntoSmallCanvas(graphic);
}

// Every fixture with its outcome: "" loads, otherwise the error message;
// from its bytes and from the open file alike.
TEST(Bmp, FixtureOutcomes)
{
    const std::string bad = "Bitmap image is not valid";
    const Loader fromFile = [](const std::string& path) { return loadGraphicFromFile(path); };
    for (const Loader& load : {decodingWith(decodeBmp), fromFile}) {
        expectOutcomes("bmp", load, checkBmpLoaded,
            {
                {"rgb24.bmp", ""},
                {"rgb24_topdown.bmp", ""},
                {"rgb24_offset.bmp", ""},
                {"rgb24_last_row_unpadded.bmp", ""},
                {"rgb32.bmp", ""},
                {"rgb16.bmp", ""},
                {"bitfields16_565.bmp", ""},
                {"alphabitfields16_4444.bmp", ""},
                {"bitfields32_101010.bmp", ""},
                {"v2_bitfields16_565.bmp", ""},
                {"v3_bitfields16_565.bmp", ""},
                {"v4_rgb32_alpha.bmp", ""},
                {"v5_bitfields32_alpha.bmp", ""},
                {"v5_bitfields32_zero_alpha.bmp", ""},
                {"pal1.bmp", ""},
                {"pal4.bmp", ""},
                {"pal8.bmp", ""},
                {"pal8_full.bmp", ""},
                {"pal8_index_past_palette.bmp", ""},
                {"pal8_offset_into_palette.bmp", ""},
                {"core24.bmp", ""},
                {"core8.bmp", ""},
                {"os2v2_pal4.bmp", ""},
                {"rle4.bmp", ""},
                {"rle8.bmp", ""},
                {"rle8_overrun.bmp", ""},
                {"rle8_past_last_row.bmp", ""},
                {"rle4_overrun.bmp", ""},
                {"rle8_absolute_truncated.bmp", ""},
                {"empty.bmp", bad},
                {"truncated_file_header.bmp", bad},
                {"truncated_info_header.bmp", bad},
                {"truncated_pixels.bmp", bad},
                {"wrong_magic.bmp", bad},
                {"width_zero.bmp", bad},
                {"height_zero.bmp", bad},
                {"width_negative.bmp", bad},
                {"width_huge.bmp", bad},
                {"height_min_int.bmp", bad},
                {"pixels_huge.bmp", bad},
                {"rle_pixels_huge.bmp", bad},
                {"bitcount_7.bmp", bad},
                {"header_size_41.bmp", bad},
                {"offset_past_end.bmp", bad},
                {"offset_into_header.bmp", bad},
                {"offset_huge.bmp", bad},
                {"palette_past_end.bmp", bad},
                {"rle8_topdown.bmp", bad},
                {"rle8_with_24_bits.bmp", bad},
                {"rle8_size_past_end.bmp", bad},
                {"bitfields_with_holes.bmp", bad},
                {"bitfields_mask_missing.bmp", bad},
                {"jpeg_compression.bmp", bad},
            });
    }
}

TEST(Bmp, DrawsStretchedIntoTheBox)
{
    for (const char* name : {"rgb24.bmp", "rgb24_topdown.bmp", "pal8.bmp"}) {
        SCOPED_TRACE(name);
        auto graphic = decodeBmp(readFixture(name));
        // At its own size the drawing is the picture itself.
        expectPicture(drawnOnto(*graphic, QSize(5, 3), Qt::magenta));
        // Stretched 20 times across and 10 times down, ignoring proportions:
        // the middle of each source pixel keeps its colour.
        const QImage big = drawnOnto(*graphic, QSize(100, 30), Qt::magenta);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const QColor got = big.pixelColor(x * 20 + 10, y * 10 + 5);
                const QColor want(kPixels[y][x]);
                EXPECT_NEAR(got.red(), want.red(), 40) << x << "," << y;
                EXPECT_NEAR(got.green(), want.green(), 40) << x << "," << y;
                EXPECT_NEAR(got.blue(), want.blue(), 40) << x << "," << y;
            }
        // Into a part of the canvas only.
        const QImage part = drawnOnto(*graphic, QSize(20, 20), Qt::magenta, QRect(5, 5, 10, 10));
        EXPECT_EQ(part.pixel(2, 2), QColor(Qt::magenta).rgb());
        EXPECT_EQ(part.pixel(17, 17), QColor(Qt::magenta).rgb());
        EXPECT_NE(part.pixel(10, 10), QColor(Qt::magenta).rgb());
    }
}

// An uncompressed BMP made here: `bits` 24 or 32, top-down or bottom-up.
Bytes makeBmp(int w, int h, int bits, bool topDown, QRgb (*colour)(int, int))
{
    const int stride = ((w * bits + 31) / 32) * 4;
    Bytes f(54 + static_cast<std::size_t>(stride) * h);
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            f[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put(2, static_cast<std::uint32_t>(f.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(w), 4);
    put(22, static_cast<std::uint32_t>(topDown ? -h : h), 4);
    put(26, 1, 2);
    put(28, static_cast<std::uint32_t>(bits), 2);
    for (int row = 0; row < h; ++row) {
        const int y = topDown ? row : h - 1 - row;
        for (int x = 0; x < w; ++x) {
            const QRgb c = colour(x, y);
            const std::size_t at = 54 + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(x) * bits / 8;
            put(at, (c & 0xffffff) | (bits == 32 ? 0x11000000u : 0), bits / 8);
        }
    }
    return f;
}

QRgb quadrants(int x, int y)
{
    if (y < 15)
        return x < 20 ? qRgb(255, 0, 0) : qRgb(0, 255, 0);
    return x < 20 ? qRgb(0, 0, 255) : qRgb(255, 255, 255);
}

TEST(Bmp, ShrinkingAveragesTheSourcePixels)
{
    for (int bits : {24, 32})
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (topDown ? " top-down" : " bottom-up"));
            auto graphic = decodeBmp(makeBmp(40, 30, bits, topDown, quadrants));
            const QImage cells = drawnOnto(*graphic, QSize(4, 2), Qt::magenta);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; ++x)
                    EXPECT_EQ(hex(cells.pixel(x, y)), hex(quadrants(x * 10, y * 15))) << x << "," << y;
            const QImage one = drawnOnto(*graphic, QSize(1, 1), Qt::magenta);
            EXPECT_EQ(hex(one.pixel(0, 0)), hex(qRgb(128, 128, 128)));
        }
}

// A render at the picture's own size is the decoded picture itself, for
// every valid variant (premultiplied, as renders are).
TEST(Bmp, RenderAtNaturalSizeIsThePicture)
{
    for (const char* name :
         {"rgb24.bmp", "rgb24_topdown.bmp", "rgb32.bmp", "rgb16.bmp", "bitfields16_565.bmp", "alphabitfields16_4444.bmp",
          "bitfields32_101010.bmp", "v4_rgb32_alpha.bmp", "v5_bitfields32_alpha.bmp", "v5_bitfields32_zero_alpha.bmp",
          "pal1.bmp", "pal4.bmp", "pal8.bmp", "pal8_index_past_palette.bmp", "pal8_offset_into_palette.bmp",
          "core8.bmp", "os2v2_pal4.bmp", "rle4.bmp", "rle8.bmp", "rle8_overrun.bmp", "rle8_past_last_row.bmp",
          "rle4_overrun.bmp", "rle8_absolute_truncated.bmp"}) {
        SCOPED_TRACE(name);
        auto graphic = decodeBmp(readFixture(name));
        auto* bitmap = dynamic_cast<BitmapGraphic*>(graphic.get());
        ASSERT_NE(bitmap, nullptr);
        const QImage want = bitmap->image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage got = graphic->render(graphic->size());
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(got.format(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                EXPECT_EQ(hex(got.pixel(x, y)), hex(want.pixel(x, y))) << x << "," << y;
    }
}

TEST(Bmp, RenderIsKeptForTheSameBoxAndStopsWhenAsked)
{
    auto graphic = decodeBmp(makeBmp(40, 30, 24, false, quadrants));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(graphic->render({4, 2}, stop.get_token()).isNull());
    const QImage first = graphic->render({4, 2});
    EXPECT_EQ(first.size(), QSize(4, 2));
    EXPECT_EQ(graphic->render({4, 2}).cacheKey(), first.cacheKey());
    EXPECT_EQ(graphic->render({89, 121}).size(), QSize(89, 121)); // enlarged to the box
}

// A run-length file of a few hundred bytes that declares 16384 x 16384: the
// render costs the box, not the declared size. The bottom rows are red, one
// row of 255 red pixels then "end of bitmap".
TEST(Bmp, HugeRunLengthPictureRendersIntoTheBox)
{
    constexpr std::uint32_t side = 16384;
    Bytes f(14 + 40 + 8);
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            f[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put(10, 14 + 40 + 8, 4);
    put(14, 40, 4);
    put(18, side, 4);
    put(22, side, 4);
    put(26, 1, 2);
    put(28, 8, 2);
    put(30, 1, 4); // RLE8
    put(46, 2, 4); // two colours
    put(54, 0x000000, 4);
    put(58, 0xff0000, 4);
    // 64 runs of 255 red pixels on each of the bottom 128 rows.
    for (int row = 0; row < 128; ++row) {
        for (int run = 0; run < 65; ++run)
            f.insert(f.end(), {255, 1});
        f.insert(f.end(), {0, 0});
    }
    f.insert(f.end(), {0, 1});
    auto graphic = decodeBmp(f);
    EXPECT_EQ(graphic->size(), QSize(side, side));
    const QImage box = graphic->render({89, 121});
    ASSERT_EQ(box.size(), QSize(89, 121));
    EXPECT_EQ(qAlpha(box.pixel(40, 0)), 0);      // never drawn: transparent
    EXPECT_EQ(hex(box.pixel(40, 120)), hex(qRgb(255, 0, 0))); // the bottom row of the box covers 135 rows
}

TEST(RowReducer, AveragesColumnsSamplesRowsAndStretches)
{
    // 8 x 8: left half red, right half blue; the bottom half's rows are
    // never handed over, so they count as transparent.
    dib::RowReducer reducer(QSize(8, 8), QSize(2, 2));
    std::vector<std::uint32_t> row(8);
    for (int x = 0; x < 8; ++x)
        row[static_cast<std::size_t>(x)] = x < 4 ? 0xffff0000u : 0xff0000ffu;
    int sampled = 0;
    for (int y = 0; y < 4; ++y)
        if (reducer.wants(y)) {
            reducer.add(y, row.data());
            ++sampled;
        }
    EXPECT_EQ(sampled, std::min(4, dib::RowReducer::kRowSamples)); // of a 4-row cell
    const QImage out = reducer.finish();
    ASSERT_EQ(out.size(), QSize(2, 2));
    EXPECT_EQ(out.pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(out.pixel(1, 0), 0xff0000ffu);
    EXPECT_EQ(qAlpha(out.pixel(0, 1)), 0);

    // Tall cells sample at most kRowSamples rows, spread over the cell.
    dib::RowReducer tall(QSize(1, 100), QSize(1, 1));
    int wanted = 0, first = -1, last = -1;
    for (int y = 0; y < 100; ++y)
        if (tall.wants(y)) {
            ++wanted;
            last = y;
            if (first < 0)
                first = y;
        }
    EXPECT_EQ(wanted, dib::RowReducer::kRowSamples);
    EXPECT_LE(first, 25);
    EXPECT_GE(last, 75);

    // A source smaller than the box is stretched to exactly the box.
    dib::RowReducer small(QSize(2, 1), QSize(5, 3));
    small.add(0, row.data() + 3); // red, blue
    const QImage stretched = small.finish();
    ASSERT_EQ(stretched.size(), QSize(5, 3));
    EXPECT_EQ(stretched.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(stretched.pixel(0, 1), 0xffff0000u);
    EXPECT_EQ(stretched.pixel(4, 1), 0xff0000ffu);
}

TEST(Bmp, PackedDibWithHeightOverride)
{
    // A packed DIB (no file header, pixels after the palette) as embedded
    // elsewhere: the fixture without its 14-byte file header.
    Bytes file = readFixture("pal4.bmp");
    const std::span<const unsigned char> dib(file.data() + 14, file.size() - 14);
    expectPicture(decodeDib(dib));
    // Only the bottom two stored rows (an icon's XOR part, say).
    const QImage lower = decodeDib(dib, -1, 2);
    ASSERT_EQ(lower.size(), QSize(5, 2));
    EXPECT_EQ(hex(lower.pixel(0, 0)), hex(kPixels[1][0]));
    EXPECT_EQ(hex(lower.pixel(4, 1)), hex(kPixels[2][4]));
    // The pixel offset counts from the DIB's start.
    Bytes offsetFile = readFixture("rgb24_offset.bmp");
    const std::span<const unsigned char> dib2(offsetFile.data() + 14, offsetFile.size() - 14);
    expectPicture(decodeDib(dib2, 50));
    EXPECT_THROW(decodeDib(dib2, 10), Error);  // inside the header
    EXPECT_THROW(decodeDib(dib2, 500), Error); // past the end
    EXPECT_THROW(decodeDib(std::span<const unsigned char>()), Error);
}

TEST(Bmp, LoadsThroughTheLoaderByExtension)
{
    auto graphic = loadGraphicFromFile(fixture("rgb24.bmp"));
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(graphic->size(), QSize(5, 3));
    EXPECT_EQ(loadError(fixture("wrong_magic.bmp")), "Bitmap image is not valid");
}

namespace {

void putLe(Bytes& f, std::size_t at, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        f[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

QRgb waves(int x, int y) { return qRgb((x * 7) & 255, (y * 5) & 255, (x ^ y) & 255); }

// A run-length BMP (`bits` 4 or 8) of w x h whose every row is absolute runs
// of 100 pixels (the last one at least 3) then an end of line: a stream
// longer than one read window.
Bytes makeRle(int bits, int w, int h)
{
    Bytes f(14 + 40 + 16 * 4);
    f[0] = 'B';
    f[1] = 'M';
    putLe(f, 10, static_cast<std::uint32_t>(f.size()), 4);
    putLe(f, 14, 40, 4);
    putLe(f, 18, static_cast<std::uint32_t>(w), 4);
    putLe(f, 22, static_cast<std::uint32_t>(h), 4);
    putLe(f, 26, 1, 2);
    putLe(f, 28, static_cast<std::uint32_t>(bits), 2);
    putLe(f, 30, bits == 8 ? 1 : 2, 4);
    putLe(f, 46, 16, 4);
    for (std::uint32_t i = 0; i < 16; ++i)
        putLe(f, 54 + 4 * i, i * 0x0f0f0f, 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; x += 100) {
            const int n = std::min(100, w - x);
            EXPECT_GE(n, 3); // shorter would be an escape
            f.insert(f.end(), {0, static_cast<unsigned char>(n)});
            const int bytes = bits == 8 ? n : (n + 1) / 2;
            for (int i = 0; i < bytes; ++i)
                f.push_back(static_cast<unsigned char>((x + y + i) % 16 * (bits == 8 ? 1 : 17)));
            if (bytes & 1)
                f.push_back(0);
        }
        f.insert(f.end(), {0, 0});
    }
    f.insert(f.end(), {0, 1});
    return f;
}

// A 32-bit BMP with an alpha mask whose alpha is zero but on its top row
// (stored last): whether it has alpha is known only at the end.
Bytes makeAlphaOnTopRow(int w, int h)
{
    const std::size_t head = 14 + 40 + 16;
    Bytes f(head + static_cast<std::size_t>(w) * h * 4);
    f[0] = 'B';
    f[1] = 'M';
    putLe(f, 10, static_cast<std::uint32_t>(head), 4);
    putLe(f, 14, 40, 4);
    putLe(f, 18, static_cast<std::uint32_t>(w), 4);
    putLe(f, 22, static_cast<std::uint32_t>(h), 4);
    putLe(f, 26, 1, 2);
    putLe(f, 28, 32, 2);
    putLe(f, 30, 6, 4); // alpha bit fields
    putLe(f, 54, 0x00ff0000, 4);
    putLe(f, 58, 0x0000ff00, 4);
    putLe(f, 62, 0x000000ff, 4);
    putLe(f, 66, 0xff000000, 4);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x)
            putLe(f, head + (static_cast<std::size_t>(row) * w + x) * 4,
                  (row == h - 1 ? 0x80000000u : 0u) | (waves(x, row) & 0xffffff), 4);
    return f;
}

Bytes withZeroOffBits(Bytes f)
{
    putLe(f, 10, 0, 4);
    return f;
}

} // namespace

// A BMP loaded from its file renders exactly as the same bytes in memory,
// for every depth and compression, at its own size and into smaller boxes.
TEST(BmpFile, RendersAsTheBytesInMemory)
{
    TempDir dir;
    const struct {
        std::string name;
        Bytes bytes;
    } cases[] = {
        {"pal1", readFixture("pal1.bmp")},
        {"pal4", readFixture("pal4.bmp")},
        {"pal8", readFixture("pal8.bmp")},
        {"pal8_offset_into_palette", readFixture("pal8_offset_into_palette.bmp")},
        {"core8", readFixture("core8.bmp")},
        {"rgb16", readFixture("rgb16.bmp")},
        {"alphabitfields16_4444", readFixture("alphabitfields16_4444.bmp")},
        {"rgb24", readFixture("rgb24.bmp")},
        {"rgb24_topdown", readFixture("rgb24_topdown.bmp")},
        {"rgb24_offset_past_a_gap", readFixture("rgb24_offset.bmp")},
        {"rgb24_offbits_0", withZeroOffBits(readFixture("rgb24.bmp"))},
        {"rgb24_last_row_unpadded", readFixture("rgb24_last_row_unpadded.bmp")},
        {"rgb32", readFixture("rgb32.bmp")},
        {"v5_bitfields32_alpha", readFixture("v5_bitfields32_alpha.bmp")},
        {"v5_bitfields32_zero_alpha", readFixture("v5_bitfields32_zero_alpha.bmp")},
        {"rle4", readFixture("rle4.bmp")},
        {"rle8", readFixture("rle8.bmp")},
        {"rle8_absolute_truncated", readFixture("rle8_absolute_truncated.bmp")},
        // Larger than the head read at load, and than one read window.
        {"large_24_bottom_up", makeBmp(301, 700, 24, false, waves)},
        {"large_32_top_down", makeBmp(300, 700, 32, true, waves)},
        {"large_rle8", makeRle(8, 300, 500)},
        {"large_rle4", makeRle(4, 250, 700)},
        {"large_alpha_on_top_row", makeAlphaOnTopRow(200, 300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureRead read = readPictureFile(dir.file(c.name + ".bmp", c.bytes).string());
        ASSERT_TRUE(read.graphic) << (read.error ? "failed" : "");
        auto inMemory = decodeBmp(c.bytes);
        ASSERT_EQ(read.graphic->size(), inMemory->size());
        for (const QSize box : {inMemory->size(), QSize(89, 121), QSize(3, 2)}) {
            const QImage got = read.graphic->render(box);
            const QImage want = inMemory->render(box);
            ASSERT_EQ(got.size(), box);
            EXPECT_TRUE(got == want) << box.width() << "x" << box.height();
        }
    }
    // The alpha of the last stored row was found: the rest is transparent.
    auto alpha = decodeBmp(makeAlphaOnTopRow(200, 300));
    const QImage natural = alpha->render({200, 300});
    EXPECT_EQ(qAlpha(natural.pixel(5, 0)), 0x80);
    EXPECT_EQ(qAlpha(natural.pixel(5, 299)), 0);
}

// A file that shrinks after it was loaded fails its render with the bitmap
// error, once; later renders draw nothing and throw no more.
TEST(BmpFile, ShrunkAfterLoadFailsTheRenderOnce)
{
    TempDir dir;
    for (const auto& [name, bytes] :
         {std::pair{"rows", makeBmp(300, 700, 24, false, waves)}, std::pair{"runs", makeRle(8, 300, 500)}}) {
        SCOPED_TRACE(name);
        const fs::path path = dir.file(std::string(name) + ".bmp", bytes);
        auto graphic = loadGraphicFromFile(path.string());
        fs::resize_file(path, 2000);
        try {
            (void)graphic->render({89, 121});
            ADD_FAILURE() << "rendered";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "Bitmap image is not valid");
        }
        const QImage after = graphic->render({40, 30});
        ASSERT_EQ(after.size(), QSize(40, 30));
        EXPECT_EQ(qAlpha(after.pixel(20, 15)), 0);
    }
}

// Loading reads the headers; rendering reads only the rows the box samples.
TEST(BmpFile, ReadsOnlyTheRowsTheBoxSamples)
{
    TempDir dir;
    const Bytes bytes = makeBmp(600, 6000, 24, false, waves); // 10.8 MB
    const fs::path path = dir.file("tall.bmp", bytes);
    const long long reads = pictureFileReads();
    const long long before = dib::FileSource::bytesRead();
    auto graphic = loadGraphicFromFile(path.string());
    EXPECT_LE(dib::FileSource::bytesRead() - before, 64 * 1024);
    const QImage box = graphic->render({89, 121});
    // 121 output rows of kRowSamples sampled rows each, out of 6000.
    EXPECT_LT(dib::FileSource::bytesRead() - before, static_cast<long long>(bytes.size() / 10));
    EXPECT_EQ(pictureFileReads(), reads + 1);
    EXPECT_TRUE(box == decodeBmp(bytes)->render({89, 121}));
}

// The open file is kept by the graphic only: closed with it, and at once
// when loading fails.
TEST(BmpFile, ClosedWithTheGraphicAndWhenLoadingFails)
{
    TempDir dir;
    const fs::path good = dir.file("good.bmp", readFixture("rgb24.bmp"));
    const fs::path bad = dir.file("bad.bmp", readFixture("truncated_pixels.bmp"));
    auto openFiles = [] { return kar::openHandleCount(); };
    ASSERT_GE(openFiles(), 0);
    const auto before = openFiles();
    // Held open for the draws where that keeps no other file from being
    // renamed into its place (POSIX); on Windows let go between draws.
    const int held = kar::drivePathsAreNative() ? 0 : 1;
    {
        auto graphic = loadGraphicFromFile(good.string());
        EXPECT_EQ(openFiles(), before + held);
        EXPECT_EQ(loadError(bad.string()), "Bitmap image is not valid");
        EXPECT_EQ(openFiles(), before + held);
        EXPECT_FALSE(graphic->render(QSize(8, 8)).isNull());
        EXPECT_EQ(openFiles(), before + held);
    }
    EXPECT_EQ(openFiles(), before);
}

// The bounds-checked reader the decoders share.
TEST(ByteReader, RefusesEveryReadPastTheEnd)
{
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0xff, 0xff, 0xff, 0xff, 0x07};
    ByteReader r(bytes, "Bitmap image is not valid");
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_EQ(r.u16(), 0x0403);
    EXPECT_EQ(r.i32(), -1);
    EXPECT_THROW(r.u16(), Error);
    EXPECT_EQ(r.position(), 8u); // a failed read does not move
    EXPECT_EQ(r.u8(), 7);
    EXPECT_TRUE(r.atEnd());
    EXPECT_THROW(r.u8(), Error);
    EXPECT_THROW(r.seek(10), Error);
    r.seek(9);
    EXPECT_THROW(r.skip(1), Error);
    EXPECT_THROW(r.sub(4, 6), Error);
    EXPECT_THROW(r.sub(UINT64_MAX, 2), Error);
    EXPECT_EQ(r.sub(4, 5).u32(), 0xffffffffu);
    try {
        ByteReader(bytes, "Icon image is not valid").bytes(100);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Icon image is not valid");
        EXPECT_EQ(e.kind(), kPictureError);
    }

    EXPECT_TRUE(rangeFits(0, 9, 9));
    EXPECT_TRUE(rangeFits(9, 0, 9));
    EXPECT_FALSE(rangeFits(10, 0, 9));
    EXPECT_FALSE(rangeFits(1, UINT64_MAX, 9));
    EXPECT_FALSE(rangeFits(UINT64_MAX, 1, 9));
    std::uint64_t out = 7;
    EXPECT_FALSE(checkedMul(UINT64_MAX / 2 + 1, 2, out));
    EXPECT_EQ(out, 7u);
    EXPECT_TRUE(checkedMul(1u << 31, 1u << 31, out));
    EXPECT_EQ(out, 1ull << 62);
    EXPECT_FALSE(checkedAdd(UINT64_MAX, 1, out));
}
