// The ICO decoder on the fixtures of tests/data/ico (written by its
// generate.py): entry choice, transparency, PNG entries, damaged files.

#include <gtest/gtest.h>

#include <string>

#include <QImage>

#include "base/Error.h"
#include "graphics/Decoders.h"
#include "graphics/Ico.h"
#include "graphics/Picture.h"
#include "support_graphics.h"

using namespace kar;
using namespace gfxtest;

namespace {

std::string fixture(const std::string& name) { return fixturePath("ico", name); }

Bytes readFixture(const std::string& name) { return readBytes(fixture(name)); }

std::unique_ptr<IconGraphic> icon(const std::string& name)
{
    auto graphic = decodeIco(readFixture(name));
    auto* raw = dynamic_cast<IconGraphic*>(graphic.get());
    EXPECT_NE(raw, nullptr);
    graphic.release();
    return std::unique_ptr<IconGraphic>(raw);
}

// The colour every entry shows, as in generate.py.
QRgb colour(int x, int y, int alpha = 255)
{
    return qRgba((x * 37) % 256, (y * 53) % 256, (x * y * 11) % 256, alpha);
}

bool corner(int x, int y) { return x < 2 && y < 2; }

} // namespace

TEST(Ico, EveryEntryIsListed)
{
    const auto graphic = icon("multi.ico");
    const auto& e = graphic->entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].size, QSize(8, 8));
    EXPECT_EQ(e[0].bitCount, 24);
    EXPECT_EQ(e[1].size, QSize(16, 16));
    EXPECT_EQ(e[1].bitCount, 32);
    EXPECT_EQ(e[2].size, QSize(32, 32));
    EXPECT_TRUE(e[2].png);
    EXPECT_EQ(e[3].size, QSize(16, 16));
    EXPECT_EQ(e[3].bitCount, 8);
    // The natural size is the largest entry's.
    EXPECT_EQ(graphic->size(), QSize(32, 32));
    EXPECT_STREQ(graphic->kindName(), "Icon");
}

TEST(Ico, AndMaskAlphaAndPngPixels)
{
    const auto graphic = icon("multi.ico");
    // 24 and 8 bits: the AND mask clears the top-left 2 x 2 corner.
    for (std::size_t i : {std::size_t{0}, std::size_t{3}}) {
        const QImage image = graphic->entryImage(i);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (corner(x, y))
                    EXPECT_EQ(qAlpha(image.pixel(x, y)), 0) << i << " at " << x << "," << y;
                else
                    EXPECT_EQ(hex(image.pixel(x, y)), hex(colour(x, y))) << i << " at " << x << "," << y;
            }
    }
    // 32 bits: alpha 0 left, 128 in the middle, 255 right; the mask is not used.
    const QImage alpha = graphic->entryImage(1);
    EXPECT_EQ(qAlpha(alpha.pixel(1, 1)), 0);
    EXPECT_EQ(hex(alpha.pixel(5, 3)), hex(qPremultiply(colour(5, 3, 128))));
    EXPECT_EQ(hex(alpha.pixel(12, 14)), hex(colour(12, 14)));
    // PNG: top half opaque, bottom half clear.
    const QImage png = graphic->entryImage(2);
    EXPECT_EQ(hex(png.pixel(7, 3)), hex(colour(7, 3)));
    EXPECT_EQ(hex(png.pixel(31, 15)), hex(colour(31, 15)));
    EXPECT_EQ(qAlpha(png.pixel(7, 20)), 0);
}

TEST(Ico, TheEntryThatBestFitsTheBoxIsChosen)
{
    const auto graphic = icon("multi.ico");
    const struct {
        QSize box;
        std::size_t entry;
    } cases[] = {
        {QSize(8, 8), 0},     // exact fit
        {QSize(4, 6), 0},     // smallest covering entry
        {QSize(10, 10), 1},   // two 16 x 16 entries cover it: the deeper one
        {QSize(16, 9), 1},
        {QSize(17, 10), 2},   // only 32 x 32 covers it across
        {QSize(10, 17), 2},   // ... or down
        {QSize(89, 121), 2},  // none covers it: the largest
    };
    for (const auto& c : cases)
        EXPECT_EQ(graphic->bestEntry(c.box), c.entry) << c.box.width() << "x" << c.box.height();

    // Drawn into an 8 x 8 box, the 8 x 8 entry shows as it is (the transparent
    // corner lets the canvas through).
    const QImage canvas = drawnOnto(*icon("multi.ico"), QSize(8, 8), Qt::magenta);
    EXPECT_EQ(canvas.pixel(0, 0), QColor(Qt::magenta).rgb());
    EXPECT_EQ(hex(canvas.pixel(5, 6)), hex(colour(5, 6)));
    // Into 32 x 32 the PNG entry: its bottom half is clear.
    const QImage big = drawnOnto(*graphic, QSize(32, 32), Qt::magenta);
    EXPECT_EQ(hex(big.pixel(7, 3)), hex(colour(7, 3)));
    EXPECT_EQ(big.pixel(7, 25), QColor(Qt::magenta).rgb());
}

TEST(Ico, SmallVariants)
{
    {
        // 1 bit, a checkerboard; the right column masked out.
        const QImage image = icon("dib1.ico")->entryImage(0);
        ASSERT_EQ(image.size(), QSize(5, 3));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const QRgb want = x == 4 ? 0u : ((x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
                EXPECT_EQ(hex(image.pixel(x, y)), hex(want)) << x << "," << y;
            }
    }
    {
        // 32 bits with no alpha at all: the AND mask decides.
        const QImage image = icon("dib32_zero_alpha.ico")->entryImage(0);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(hex(image.pixel(3, 2)), hex(colour(3, 2)));
    }
    {
        // An entry that ends before its mask is opaque.
        const QImage image = icon("dib8_no_mask.ico")->entryImage(0);
        EXPECT_EQ(hex(image.pixel(0, 0)), hex(colour(0, 0)));
        EXPECT_EQ(hex(image.pixel(3, 3)), hex(colour(3, 3)));
    }
    {
        const QImage image = icon("png_only.ico")->entryImage(0);
        ASSERT_EQ(image.size(), QSize(3, 2));
        EXPECT_EQ(hex(image.pixel(2, 1)), hex(qPremultiply(colour(2, 1, 200))));
    }
    EXPECT_EQ(icon("shared_bytes.ico")->entries().size(), 2u);
}

static void checkIcoLoaded(Graphic& graphic)
{
    EXPECT_FALSE(graphic.size().isEmpty());
    drawIntoSmallCanvas(graphic);
}

// Every fixture with its outcome: "" loads, otherwise the error message.
TEST(Ico, FixtureOutcomes)
{
    const std::string bad = "Icon image is not valid";
    expectOutcomes("ico", decodingWith(decodeIco), checkIcoLoaded,
        {
            {"multi.ico", ""},
            {"dib1.ico", ""},
            {"dib32_zero_alpha.ico", ""},
            {"dib8_no_mask.ico", ""},
            {"png_only.ico", ""},
            {"cursor.ico", ""},
            {"dib_bytes_fewer_than_header.ico", ""},
            // Loads (its chunks are sound); fails when drawn.
            {"png_bad_image_data.ico", bad},
            {"shared_bytes.ico", ""},
            {"empty.ico", bad},
            {"truncated_directory.ico", bad},
            {"truncated_entry.ico", bad},
            {"zero_entries.ico", bad},
            {"wrong_type.ico", bad},
            {"reserved_nonzero.ico", bad},
            {"bmp_renamed.ico", bad},
            {"count_past_directory.ico", bad},
            {"entry_offset_past_end.ico", bad},
            {"entry_offset_huge.ico", bad},
            {"entry_size_past_end.ico", bad},
            {"entry_size_zero.ico", bad},
            {"entry_offset_into_directory.ico", bad},
            {"second_entry_damaged.ico", bad},
            {"dib_bad_header_size.ico", bad},
            {"dib_height_one.ico", bad},
            {"dib_pixels_truncated.ico", bad},
            {"dib_huge.ico", bad},
            // Three 4096 x 4096 run-length entries: nothing is decoded at
            // load, and a render decodes one of them at the box's size.
            {"too_many_pixels.ico", ""},
            {"png_absurd_size.ico", bad},
            {"png_damaged.ico", bad},
        });
}

TEST(Ico, ByteCountSmallerThanTheHeaderTrustsTheHeader)
{
    const auto graphic = icon("dib_bytes_fewer_than_header.ico");
    ASSERT_EQ(graphic->entries().size(), 1u);
    EXPECT_EQ(graphic->size(), QSize(8, 8));
    const QImage image = graphic->entryImage(0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            if (corner(x, y))
                EXPECT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
            else
                EXPECT_EQ(hex(image.pixel(x, y)), hex(colour(x, y))) << x << "," << y;
        }
}

TEST(Ico, RenderDecodesTheChosenEntryAtTheBox)
{
    const auto graphic = icon("multi.ico");
    const QImage eight = graphic->render({8, 8});
    EXPECT_EQ(eight, graphic->entryImage(0));
    EXPECT_EQ(graphic->render({8, 8}).cacheKey(), eight.cacheKey());
    const QImage box = graphic->render({89, 121}); // the PNG entry, enlarged
    ASSERT_EQ(box.size(), QSize(89, 121));
    EXPECT_EQ(box.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(qAlpha(box.pixel(40, 110)), 0);
    EXPECT_EQ(qAlpha(box.pixel(40, 10)), 255);
    const QImage half = graphic->render({16, 16}); // the deeper 16 x 16 entry
    EXPECT_EQ(half, graphic->entryImage(1));
}

TEST(Ico, LargeRunLengthEntriesCostOnlyTheBox)
{
    const auto graphic = icon("too_many_pixels.ico");
    EXPECT_EQ(graphic->size(), QSize(4096, 4096));
    EXPECT_EQ(graphic->render({89, 121}).size(), QSize(89, 121));
}

TEST(Ico, PngEntryWhoseDataIsDamagedFailsOnceWhenDrawn)
{
    const auto graphic = icon("png_bad_image_data.ico");
    EXPECT_EQ(graphic->size(), QSize(4, 4));
    try {
        (void)graphic->render({89, 121});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Icon image is not valid");
    }
    // Reported once: later renders and draws are blank and throw no more.
    QImage again;
    EXPECT_NO_THROW(again = graphic->render({89, 121}));
    EXPECT_EQ(again.size(), QSize(89, 121));
    EXPECT_EQ(again.pixel(40, 40), 0u);
    EXPECT_NO_THROW(drawnOnto(*graphic, QSize(16, 16)));
}

TEST(Ico, LoadsThroughTheLoaderByExtension)
{
    EXPECT_EQ(loadGraphicFromFile(fixture("multi.ico"))->size(), QSize(32, 32));
    EXPECT_EQ(loadError(fixture("zero_entries.ico")), "Icon image is not valid");
}
