// Enhanced metafiles: which files load, and what the small handmade ones draw.
// The fixtures are written by tests/data/emf/make_fixtures.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "base/Error.h"
#include "graphics/Decoders.h"
#include "graphics/Picture.h"

namespace {

void ensureGui()
{
    if (QGuiApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "graphics_test_emf";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv); // lives until the process ends: fonts need it
}

std::string fixture(const std::string& name) { return std::string(KAR_TEST_DATA) + "/emf/" + name; }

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

TEST(Emf, FixturesLoadOrFailWithTheMetafileMessage)
{
    const Case cases[] = {
        {"left_half_red.emf", nullptr},
        {"sampler.emf", nullptr},
        {"huge_coordinates.emf", nullptr},
        {"ellipse_blue.emf", nullptr},
        {"anisotropic.emf", nullptr},
        {"world_transform.emf", nullptr},
        {"save_restore.emf", nullptr},
        {"restore_below_bottom.emf", nullptr},
        {"restore_absolute.emf", nullptr},
        {"clip_rect.emf", nullptr},
        {"object_out_of_range.emf", nullptr},
        {"polygon_absurd_count.emf", nullptr},
        {"path_fill.emf", nullptr},
        {"polygon16.emf", nullptr},
        {"stretchdibits.emf", nullptr},
        {"text.emf", nullptr},
        {"fuzz_stretched_glyph.emf", nullptr},
        {"fuzz_clip_path_huge.emf", nullptr},
        {"zero_length.emf", "Metafile is not valid"},
        {"truncated.emf", "Metafile is not valid"},
        {"wrong_signature.emf", "Metafile is not valid"},
        {"header_too_small.emf", "Metafile is not valid"},
        {"record_size_zero.emf", "Metafile is not valid"},
        {"record_size_unaligned.emf", "Metafile is not valid"},
        {"record_past_end.emf", "Metafile is not valid"},
        {"missing_eof.emf", "Metafile is not valid"},
        {"nbytes_past_end.emf", "Metafile is not valid"},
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

TEST(Emf, NaturalSizeIsTheFrameInDevicePixels)
{
    auto graphic = kar::loadGraphicFromFile(fixture("left_half_red.emf"));
    EXPECT_EQ(graphic->size(), QSize(100, 100));
}

TEST(Emf, FilledRectangleOverHalfTheFrameFillsHalfTheBox)
{
    expectLeftHalfRed(render("left_half_red.emf"));
}

TEST(Emf, MappingModesAndWorldTransformPlaceTheFigure)
{
    for (const char* file : {"anisotropic.emf", "world_transform.emf", "polygon16.emf", "path_fill.emf",
                             "clip_rect.emf"}) {
        SCOPED_TRACE(file);
        expectLeftHalfRed(render(file));
    }
}

TEST(Emf, SavedStateIsRestoredAndBadReferencesAreSkipped)
{
    for (const char* file : {"save_restore.emf", "restore_absolute.emf", "restore_below_bottom.emf",
                             "object_out_of_range.emf", "polygon_absurd_count.emf", "huge_coordinates.emf"}) {
        SCOPED_TRACE(file);
        expectLeftHalfRed(render(file));
    }
}

TEST(Emf, EllipseFillsItsCentreNotItsCorners)
{
    const QImage image = render("ellipse_blue.emf");
    EXPECT_TRUE(colorNear(image, 20, 20, Qt::blue));
    EXPECT_TRUE(colorNear(image, 1, 1, Qt::white));
    EXPECT_TRUE(colorNear(image, 38, 38, Qt::white));
}

TEST(Emf, StretchedDibFillsTheBoxTopRowFirst)
{
    const QImage image = render("stretchdibits.emf");
    EXPECT_TRUE(colorNear(image, 4, 4, Qt::red));
    EXPECT_TRUE(colorNear(image, 35, 4, Qt::green));
    EXPECT_TRUE(colorNear(image, 4, 35, Qt::blue));
    EXPECT_TRUE(colorNear(image, 35, 35, Qt::white));
}

// The second draw takes the bitmap decoded by the first.
TEST(Emf, RepaintDrawsTheSamePicture)
{
    ensureGui();
    auto graphic = kar::loadGraphicFromFile(fixture("stretchdibits.emf"));
    QImage first(40, 40, QImage::Format_ARGB32), second(40, 40, QImage::Format_ARGB32);
    for (QImage* image : {&first, &second}) {
        image->fill(Qt::white);
        QPainter painter(image);
        graphic->draw(painter, image->rect());
    }
    EXPECT_TRUE(colorNear(second, 4, 4, Qt::red));
    EXPECT_EQ(first, second);
}

TEST(Emf, TextRecordDrawsGlyphs)
{
    const QImage image = render("text.emf");
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    EXPECT_GT(dark, 10);
}

TEST(Emf, DrawingStaysInsideTheTarget)
{
    const QImage image = render("ellipse_blue.emf", QRect(10, 10, 20, 20));
    EXPECT_TRUE(colorNear(image, 20, 20, Qt::blue));
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(colorNear(image, i, 5, Qt::white));
        EXPECT_TRUE(colorNear(image, 5, i, Qt::white));
        EXPECT_TRUE(colorNear(image, i, 34, Qt::white));
        EXPECT_TRUE(colorNear(image, 34, i, Qt::white));
    }
}

// Many figures just under the size limit: the draw stops once its budget of
// rasterized extent is spent instead of working for hours.
TEST(Emf, HostileFigureCountEndsTheDraw)
{
    ensureGui();
    auto put = [](kar::Bytes& b, std::initializer_list<int32_t> words) {
        for (int32_t w : words)
            for (int i = 0; i < 4; ++i)
                b.push_back(static_cast<unsigned char>(static_cast<uint32_t>(w) >> (8 * i)));
    };
    constexpr int kFigures = 200000;
    kar::Bytes file;
    const int32_t total = 88 + kFigures * 24 + 20;
    put(file, {1, 88, 0, 0, 99, 99, 0, 0, 1000, 1000, 0x464D4520, 0x10000, total, kFigures + 2, 1, 0, 0, 0,
               1000, 1000, 100, 100});
    for (int i = 0; i < kFigures; ++i)
        put(file, {42, 24, -400000, -400000, 400000, 400000});
    put(file, {14, 20, 0, 16, 20});
    auto graphic = kar::decodeEmf(std::move(file));
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    graphic->draw(painter, image.rect());
    painter.end();
    EXPECT_TRUE(colorNear(image, 20, 20, Qt::white)); // the default brush is white
}

TEST(Emf, DamagedBytesInMemoryFailWithTheMetafileMessage)
{
    kar::Bytes bytes(100, 0xAB);
    EXPECT_THROW(kar::decodeEmf(bytes), kar::Error);
}

// Files the fuzzer found: each once crashed, leaked or hung the player.
TEST(Emf, FuzzerFoundFilesDrawWithoutFault)
{
    for (const char* file : {"fuzz_stretched_glyph.emf", "fuzz_clip_path_huge.emf"}) {
        SCOPED_TRACE(file);
        const QImage image = render(file, QRect(0, 0, 37, 23));
        EXPECT_FALSE(image.isNull());
    }
}

TEST(Emf, SamplerDrawsEachFigureWhereItBelongs)
{
    const QImage image = render("sampler.emf", QRect(0, 0, 100, 100), QSize(100, 100));
    EXPECT_TRUE(colorNear(image, 85, 15, Qt::yellow)); // pie, first quadrant
    EXPECT_TRUE(colorNear(image, 70, 40, QColor(230, 230, 230)) || colorNear(image, 70, 40, Qt::white));
    EXPECT_TRUE(colorNear(image, 25, 65, Qt::yellow)); // chord, upper half
    EXPECT_TRUE(colorNear(image, 25, 90, Qt::white));  // below the chord
    EXPECT_TRUE(colorNear(image, 2, 92, Qt::red));     // bitmap, top-left pixel
    EXPECT_TRUE(colorNear(image, 25, 35, Qt::red));    // wide red arc, its top
    int magenta = 0;
    for (int y = 65; y < 85; ++y)
        for (int x = 60; x < 90; ++x)
            magenta += image.pixelColor(x, y).red() > 150 && image.pixelColor(x, y).blue() > 150 &&
                       image.pixelColor(x, y).green() < 100;
    EXPECT_GT(magenta, 10); // the text
}

} // namespace
