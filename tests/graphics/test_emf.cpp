// Enhanced metafiles: which files load, and what the small handmade ones draw.
// The fixtures are written by tests/data/emf/make_fixtures.py.
#include <gtest/gtest.h>

#include <string>

#include <QImage>

#include "base/Error.h"
#include "graphics/Decoders.h"
#include "graphics/Picture.h"
#include "support_graphics.h"

namespace {

using namespace gfxtest;

std::string fixture(const std::string& name) { return fixturePath("emf", name); }

QImage render(const std::string& name, QRect target = QRect(0, 0, 40, 40), QSize size = QSize(40, 40))
{
    return renderFile(fixture(name), target, size);
}

void expectMetafile(kar::Graphic& graphic) { EXPECT_STREQ(graphic.kindName(), "Metafile"); }

TEST(Emf, FixturesLoadOrFailWithTheMetafileMessage)
{
    const std::string bad = "Metafile is not valid";
    expectOutcomes("emf", kar::loadGraphicFromFile, expectMetafile,
        {
            {"left_half_red.emf", ""},
            {"sampler.emf", ""},
            {"huge_coordinates.emf", ""},
            {"ellipse_blue.emf", ""},
            {"anisotropic.emf", ""},
            {"world_transform.emf", ""},
            {"save_restore.emf", ""},
            {"restore_below_bottom.emf", ""},
            {"restore_absolute.emf", ""},
            {"clip_rect.emf", ""},
            {"object_out_of_range.emf", ""},
            {"polygon_absurd_count.emf", ""},
            {"path_fill.emf", ""},
            {"polygon16.emf", ""},
            {"stretchdibits.emf", ""},
            {"text.emf", ""},
            {"fuzz_stretched_glyph.emf", ""},
            {"fuzz_clip_path_huge.emf", ""},
            {"zero_length.emf", bad},
            {"truncated.emf", bad},
            {"wrong_signature.emf", bad},
            {"header_too_small.emf", bad},
            {"record_size_zero.emf", bad},
            {"record_size_unaligned.emf", bad},
            {"record_past_end.emf", bad},
            {"missing_eof.emf", bad},
            {"nbytes_past_end.emf", bad},
        });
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
    expectCorners(render("stretchdibits.emf"), Qt::red, Qt::green, Qt::blue, Qt::white);
}

// The second draw takes the bitmap decoded by the first.
TEST(Emf, RepaintDrawsTheSamePicture)
{
    expectRedrawMatchesTheFirst(fixture("stretchdibits.emf"));
}

TEST(Emf, TextRecordDrawsGlyphs)
{
    expectTextDrawsGlyphs(fixture("text.emf"));
}

TEST(Emf, DrawingStaysInsideTheTarget)
{
    expectDrawingStaysInsideTheTarget(fixture("ellipse_blue.emf"));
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
    const QImage image = drawnOnto(*graphic, QSize(40, 40), Qt::white, QRect(), QImage::Format_ARGB32);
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
    EXPECT_GT(countPixels(image, QRect(60, 65, 30, 20), isMagenta), 10); // the text
}

} // namespace
