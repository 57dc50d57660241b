// Windows metafiles: which files load, and what the small handmade ones draw.
// The fixtures are written by tests/data/wmf/make_fixtures.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "base/Error.h"
#include "graphics/Decoders.h"
#include "graphics/GdiPlayer.h"
#include "graphics/Picture.h"

namespace {

void ensureGui()
{
    if (QGuiApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "graphics_test_wmf";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv); // lives until the process ends: fonts need it
}

std::string fixture(const std::string& name) { return std::string(KAR_TEST_DATA) + "/wmf/" + name; }

QImage render(const std::string& name, QRect target = QRect(0, 0, 40, 40), QSize size = QSize(40, 40))
{
    ensureGui();
    auto graphic = kar::loadGraphicFromFile(fixture(name));
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    graphic->draw(painter, target);
    painter.end();
    return image;
}

::testing::AssertionResult colorNear(const QImage& image, int x, int y, QColor expected)
{
    const QColor c = image.pixelColor(x, y);
    const int d = std::abs(c.red() - expected.red()) + std::abs(c.green() - expected.green()) +
                  std::abs(c.blue() - expected.blue());
    if (d <= 30)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << c.name().toStdString()
                                         << ", expected " << expected.name().toStdString();
}

// Red on the left half of the box, white on the right.
void expectLeftHalfRed(const QImage& image)
{
    for (int y : {2, 20, 37}) {
        EXPECT_TRUE(colorNear(image, 3, y, Qt::red));
        EXPECT_TRUE(colorNear(image, 16, y, Qt::red));
        EXPECT_TRUE(colorNear(image, 23, y, Qt::white));
        EXPECT_TRUE(colorNear(image, 37, y, Qt::white));
    }
}

struct Case {
    const char* file;
    const char* error; // nullptr: loads
};

TEST(Wmf, FixturesLoadOrFailWithTheMetafileMessage)
{
    const Case cases[] = {
        {"ellipse_blue.wmf", nullptr},
        {"sampler.wmf", nullptr},
        {"huge_scale.wmf", nullptr},
        {"placeable_right_half.wmf", nullptr},
        {"placeable_offset.wmf", nullptr},
        {"no_window.wmf", nullptr},
        {"text.wmf", nullptr},
        {"stretchdib.wmf", nullptr},
        {"object_out_of_range.wmf", nullptr},
        {"restore_below_bottom.wmf", nullptr},
        {"save_restore.wmf", nullptr},
        {"polygon_absurd_count.wmf", nullptr},
        {"fuzz_stretched_glyph.wmf", nullptr},
        {"zero_length.wmf", "Metafile is not valid"},
        {"truncated.wmf", "Metafile is not valid"},
        {"wrong_type.wmf", "Metafile is not valid"},
        {"wrong_header_size.wmf", "Metafile is not valid"},
        {"record_size_zero.wmf", "Metafile is not valid"},
        {"record_size_two.wmf", "Metafile is not valid"},
        {"record_past_end.wmf", "Metafile is not valid"},
        {"missing_eof.wmf", "Metafile is not valid"},
        {"placeable_inch_zero.wmf", "Metafile is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            auto graphic = kar::loadGraphicFromFile(fixture(c.file));
            EXPECT_EQ(c.error, nullptr) << "loaded";
            ASSERT_NE(graphic, nullptr);
            EXPECT_STREQ(graphic->kindName(), "Metafile");
        } catch (const kar::Error& e) {
            ASSERT_NE(c.error, nullptr) << e.message();
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(e.kind(), kar::kPictureError);
        }
    }
}

TEST(Wmf, NaturalSizeComesFromThePlaceableBoxOrTheWindow)
{
    EXPECT_EQ(kar::loadGraphicFromFile(fixture("placeable_right_half.wmf"))->size(), QSize(96, 48));
    EXPECT_EQ(kar::loadGraphicFromFile(fixture("ellipse_blue.wmf"))->size(), QSize(100, 100));
    EXPECT_EQ(kar::loadGraphicFromFile(fixture("no_window.wmf"))->size(), QSize(100, 100));
}

TEST(Wmf, EllipseFillsItsCentreNotItsCorners)
{
    const QImage image = render("ellipse_blue.wmf");
    EXPECT_TRUE(colorNear(image, 20, 20, Qt::blue));
    EXPECT_TRUE(colorNear(image, 1, 1, Qt::white));
    EXPECT_TRUE(colorNear(image, 38, 38, Qt::white));
    EXPECT_TRUE(colorNear(image, 38, 1, Qt::white));
}

TEST(Wmf, PlaceableBoundingBoxIsMappedOntoTheBox)
{
    const QImage right = render("placeable_right_half.wmf");
    for (int y : {2, 20, 37}) {
        EXPECT_TRUE(colorNear(right, 3, y, Qt::white));
        EXPECT_TRUE(colorNear(right, 16, y, Qt::white));
        EXPECT_TRUE(colorNear(right, 23, y, Qt::red));
        EXPECT_TRUE(colorNear(right, 37, y, Qt::red));
    }
    expectLeftHalfRed(render("placeable_offset.wmf"));
}

TEST(Wmf, FiguresExtentIsThePictureWithoutAWindow)
{
    expectLeftHalfRed(render("no_window.wmf"));
}

TEST(Wmf, SavedStateIsRestoredAndBadReferencesAreSkipped)
{
    for (const char* file : {"save_restore.wmf", "restore_below_bottom.wmf", "object_out_of_range.wmf",
                             "polygon_absurd_count.wmf", "huge_scale.wmf"}) {
        SCOPED_TRACE(file);
        expectLeftHalfRed(render(file));
    }
}

TEST(Wmf, StretchedDibFillsTheBoxTopRowFirst)
{
    const QImage image = render("stretchdib.wmf");
    EXPECT_TRUE(colorNear(image, 4, 4, Qt::red));
    EXPECT_TRUE(colorNear(image, 35, 4, Qt::green));
    EXPECT_TRUE(colorNear(image, 4, 35, Qt::blue));
    EXPECT_TRUE(colorNear(image, 35, 35, Qt::white));
}

// The second draw takes the bitmap decoded by the first.
TEST(Wmf, RepaintDrawsTheSamePicture)
{
    ensureGui();
    auto graphic = kar::loadGraphicFromFile(fixture("stretchdib.wmf"));
    QImage first(40, 40, QImage::Format_ARGB32), second(40, 40, QImage::Format_ARGB32);
    for (QImage* image : {&first, &second}) {
        image->fill(Qt::white);
        QPainter painter(image);
        graphic->draw(painter, image->rect());
    }
    EXPECT_TRUE(colorNear(second, 4, 4, Qt::red));
    EXPECT_EQ(first, second);
}

TEST(Wmf, TextRecordDrawsGlyphs)
{
    const QImage image = render("text.wmf");
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    EXPECT_GT(dark, 10);
}

TEST(Wmf, DrawingStaysInsideTheTarget)
{
    const QImage image = render("ellipse_blue.wmf", QRect(10, 10, 20, 20));
    EXPECT_TRUE(colorNear(image, 20, 20, Qt::blue));
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(colorNear(image, i, 5, Qt::white));
        EXPECT_TRUE(colorNear(image, 5, i, Qt::white));
        EXPECT_TRUE(colorNear(image, i, 34, Qt::white));
        EXPECT_TRUE(colorNear(image, 34, i, Qt::white));
    }
}

// Files the fuzzer found: each once crashed, leaked or hung the player.
TEST(Wmf, FuzzerFoundFilesDrawWithoutFault)
{
    for (const char* file : {"fuzz_stretched_glyph.wmf"}) {
        SCOPED_TRACE(file);
        const QImage image = render(file, QRect(0, 0, 37, 23));
        EXPECT_FALSE(image.isNull());
    }
}

TEST(Wmf, SamplerDrawsEachFigureWhereItBelongs)
{
    const QImage image = render("sampler.wmf", QRect(0, 0, 100, 100), QSize(100, 100));
    EXPECT_TRUE(colorNear(image, 85, 15, Qt::yellow)); // pie, first quadrant
    EXPECT_TRUE(colorNear(image, 25, 65, Qt::yellow)); // chord, upper half
    EXPECT_TRUE(colorNear(image, 2, 92, Qt::red));     // bitmap, top-left pixel
    EXPECT_TRUE(colorNear(image, 25, 35, Qt::red));    // wide red arc, its top
    EXPECT_TRUE(colorNear(image, 60, 52, Qt::blue));   // first triangle of the poly-polygon
    EXPECT_TRUE(colorNear(image, 17, 97, Qt::black));  // pattern blit, blackness
    int magenta = 0;
    for (int y = 85; y < 97; ++y)
        for (int x = 60; x < 90; ++x)
            magenta += image.pixelColor(x, y).red() > 150 && image.pixelColor(x, y).blue() > 150 &&
                       image.pixelColor(x, y).green() < 100;
    EXPECT_GT(magenta, 10); // the text
}

// 8-bit text is read in the font's character set; Windows-1252 when the set
// is ANSI or default.
TEST(Wmf, EightBitTextFollowsTheFontCharset)
{
    const unsigned char bytes[] = {0x80, 0xC0, 0xE9};
    EXPECT_EQ(kar::gdi::decodeAnsiText(bytes, 0), QString::fromUtf8("\u20AC\u00C0\u00E9"));
    EXPECT_EQ(kar::gdi::decodeAnsiText(bytes, 1), QString::fromUtf8("\u20AC\u00C0\u00E9"));
    EXPECT_EQ(kar::gdi::decodeAnsiText(bytes, 204), QString::fromUtf8("\u0402\u0410\u0439"));
    EXPECT_EQ(kar::gdi::decodeAnsiText(bytes, 238), QString::fromUtf8("\u20AC\u0154\u00E9"));
}

} // namespace
