// Enhanced metafiles: which files load, and what the small handmade ones draw.
// The fixtures are written by tests/data/emf/make_fixtures.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stop_token>
#include <string>

#include <QFontDatabase>
#include <QImage>
#include <QPainter>

#include "base/Error.h"
#include "graphics/Decoders.h"
#include "graphics/Dib.h"
#include "graphics/GdiClip.h"
#include "graphics/Picture.h"
#include "support_graphics.h"
#include "support_metafile.h"

namespace {

using namespace gfxtest;
using namespace mftest;
namespace fs = std::filesystem;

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
            {"dashdot_roundrect_lopsided.emf", ""},
            {"fuzz_huge_stretched_text.emf", ""},
            {"fuzz_first_text_draw.emf", ""},
            {"fuzz_odd_face_text.emf", ""},
            {"fuzz_font_fallback_text.emf", ""},
            {"fuzz_new_style_text.emf", ""},
            {"fuzz_slow_under_sanitizers.emf", ""},
            {"fuzz_part_of_wide_bitmap.emf", ""},
            {"fuzz_slow_odd_font_text.emf", ""},
            {"text_huge.emf", ""},
            {"symbol_text_a.emf", ""},
            {"symbol_text_w.emf", ""},
            {"greek_text.emf", ""},
            {"latin_text.emf", ""},
            {"wingdings_text.emf", ""},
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

// Files the fuzzer found: each once crashed, leaked, hung the player or took
// longer than a draw may (text many times the box's size, stretched sixteen
// times; the first text of a process; text in a font whose face name is
// bytes of garbage; text whose characters send Qt looking for a fallback
// font; text in a face's style the process had not drawn yet; a draw that
// takes about 55 ms here and twice that under the sanitizers; a small part
// of a bitmap 31 296 pixels wide, whose decode cost more than it was charged;
// two turned characters with absurd advances, whose opaque background, a
// turned rectangle half a million pixels long, Qt took 300 ms to fill), also
// at the photo boxes' sizes.
TEST(Emf, FuzzerFoundFilesDrawWithoutFault)
{
    for (const char* file : {"fuzz_stretched_glyph.emf", "fuzz_clip_path_huge.emf", "fuzz_huge_stretched_text.emf",
                             "fuzz_first_text_draw.emf", "fuzz_odd_face_text.emf",
                             "fuzz_font_fallback_text.emf", "fuzz_new_style_text.emf",
                             "fuzz_slow_under_sanitizers.emf", "fuzz_part_of_wide_bitmap.emf",
                             "fuzz_slow_odd_font_text.emf"}) {
        SCOPED_TRACE(file);
        const QImage image = render(file, QRect(0, 0, 37, 23));
        EXPECT_FALSE(image.isNull());
        auto graphic = kar::loadGraphicFromFile(fixture(file));
        for (QSize box : {QSize(89, 121), QSize(95, 121)})
            EXPECT_EQ(graphic->render(box).size(), box);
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

// Text in the Symbol font names Greek letters by Latin codes: drawn as the
// Greek letters, whether given as bytes or as the font's private-use codes.
TEST(Emf, SymbolFontTextIsDrawnAsTheLettersItNames)
{
    const QImage greek = render("greek_text.emf");
    EXPECT_FALSE(samePixels(greek, render("latin_text.emf")));
    for (const char* file : {"symbol_text_a.emf", "symbol_text_w.emf"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(samePixels(render(file), greek));
    }
}

TEST(Emf, GlyphsManyTimesTheBoxAreLeftOut)
{
    const QImage image = render("text_huge.emf");
    EXPECT_EQ(countPixels(image, image.rect(), isDark), 0);
}

// Wingdings names pictures; without the font its codes are drawn as they are.
TEST(Emf, PictureFontTextKeepsItsCodes)
{
    ensureGui();
    if (QFontDatabase::families().contains(QStringLiteral("Wingdings")))
        GTEST_SKIP() << "a Wingdings font is installed";
    EXPECT_TRUE(samePixels(render("wingdings_text.emf"), render("latin_text.emf")));
}

// An extremely lopsided frame, a wide dash-dot pen and one round rectangle
// once kept Qt's dash stroker busy for ever at the photo box's size.
TEST(Emf, LopsidedDashedFigureRendersAtThePhotoBoxSizes)
{
    ensureGui();
    auto graphic = kar::loadGraphicFromFile(fixture("dashdot_roundrect_lopsided.emf"));
    for (QSize box : {QSize(89, 121), QSize(95, 121)}) {
        const QImage image = graphic->render(box);
        EXPECT_EQ(image.size(), box);
    }
}

TEST(Emf, RenderDrawsWhatDrawDrawsAndStopsWhenAsked)
{
    ensureGui();
    auto graphic = kar::loadGraphicFromFile(fixture("sampler.emf"));
    const QImage drawn = drawnOnto(*graphic, QSize(40, 40), Qt::transparent, QRect(),
                                   QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(samePixels(graphic->render(QSize(40, 40)), drawn));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(graphic->render(QSize(40, 40), stop.get_token()).isNull());
}

// Dark pixels of row `y` of a 40 x 40 picture.
int darkInRow(const QImage& image, int y) { return countPixels(image, QRect(0, y, 40, 1), isDark); }

// A dashed line far longer than the box is cut to it and stays dashed there;
// a figure with more dashes than any box shows is drawn solid.
TEST(Emf, DashesAreKeptWhereTheirCountIsSane)
{
    ensureGui();
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> line;
        int figures;
        bool dashed;
    };
    const Case cases[] = {
        {"across the box", {{0, 50}, {100, 50}}, 1, true},
        {"four hundred thousand pixels long", {{-200000, 50}, {200000, 50}}, 1, true},
        {"two thousand times over", {{0, 50}, {100, 50}}, 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmfBuilder b;
        // PS_DASH with flat ends, 4 pixels wide in the box: dashes of 16 pixels, gaps of 8.
        b.pen(0x201, 10, kBlack).repeatedPolyline(c.line, c.figures);
        auto graphic = kar::decodeEmf(b.finish());
        const QImage image = drawnOnto(*graphic, QSize(40, 40));
        if (c.dashed) {
            EXPECT_GT(darkInRow(image, 20), 16);
            EXPECT_LT(darkInRow(image, 20), 34);
        } else {
            EXPECT_EQ(darkInRow(image, 20), 40);
        }
    }
}

// Figures reaching far outside are cut to the box: a polygon spanning
// hundreds of thousands of pixels fills what it covers of it.
TEST(Emf, HugeFiguresAreCutToTheBox)
{
    ensureGui();
    EmfBuilder b;
    b.brush(kRed).nullPen().poly(3, {{-900000, -900000}, {50, -900000}, {50, 900000}, {-900000, 900000}});
    auto graphic = kar::decodeEmf(b.finish());
    expectLeftHalfRed(drawnOnto(*graphic, QSize(40, 40), Qt::white, QRect(), QImage::Format_ARGB32));
}

// A pen wider than the box covers it wherever its line passes through the
// box, and only the part it reaches where the line passes beside it.
TEST(Emf, PenWiderThanTheBoxCoversWhatItReaches)
{
    ensureGui();
    for (int32_t y : {50, -100}) {
        SCOPED_TRACE(y);
        EmfBuilder b;
        b.pen(0, 300, kBlue).poly(4, {{-1000, y}, {1100, y}}); // 120 pixels wide in the box
        const QImage image = drawnOnto(*kar::decodeEmf(b.finish()), QSize(40, 40));
        EXPECT_TRUE(colorNear(image, 20, 2, Qt::blue));
        EXPECT_TRUE(colorNear(image, 20, 16, Qt::blue));
        EXPECT_TRUE(colorNear(image, 20, 37, y == 50 ? QColor(Qt::blue) : QColor(Qt::white)));
    }
}

// A wide-pen polyline of sixty thousand points costs more than a draw may:
// the draw ends inside it and shows what it drew, and nothing after it.
TEST(Emf, WorkBudgetEndsTheDrawAndKeepsWhatWasDrawn)
{
    ensureGui();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> x(60, 100), y(0, 100);
    std::vector<std::pair<int32_t, int32_t>> points(60000);
    for (auto& p : points)
        p = {x(rng), y(rng)};
    EmfBuilder b;
    b.brush(kRed).nullPen().rectangle(0, 0, 50, 100);
    b.pen(0, 4, kBlue).poly(4, points);
    b.brush(kGreen, 3).rectangle(0, 0, 100, 100);
    auto graphic = kar::decodeEmf(b.finish());
    const QImage image = graphic->render(QSize(40, 40));
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(colorNear(image, 5, 20, Qt::red));
    EXPECT_GT(countPixels(image, QRect(24, 0, 16, 40), [](QColor c) { return c.blue() > 200 && c.red() < 50; }), 20);
    EXPECT_EQ(countPixels(image, image.rect(), [](QColor c) { return c.green() > 200 && c.red() < 50; }), 0);
}

// A draw into a larger area than a photo box may do more, up to a bound.
TEST(Emf, DrawBudgetGrowsWithTheAreaDrawn)
{
    const struct {
        QSize box;
        double scale;
    } cases[] = {
        {{89, 121}, 1.0}, {{95, 121}, 1.0}, {{190, 121}, 2.0}, {{95, 363}, 3.0},
        {{1845, 2442}, kar::kMaxBudgetScale}, {{0, 500}, 1.0}, {{20, 20}, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(kar::budgetScaleFor(c.box), c.scale) << c.box.width() << " x " << c.box.height();
}

// A wide-pen polyline of twelve thousand points ends a box's draw too; with
// the budget of several boxes the draw gets past it to the rectangle after it.
TEST(Emf, LargerBudgetDrawsOnPastWhatEndsABoxDraw)
{
    ensureGui();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> x(60, 100), y(0, 100);
    std::vector<std::pair<int32_t, int32_t>> points(12000);
    for (auto& p : points)
        p = {x(rng), y(rng)};
    EmfBuilder b;
    b.pen(0, 4, kBlue).poly(4, points);
    b.brush(kGreen, 3).rectangle(0, 0, 100, 100);
    auto graphic = kar::decodeEmf(b.finish());
    const auto green = [](QColor c) { return c.green() > 200 && c.red() < 50; };
    const QImage box = graphic->render(QSize(40, 40));
    EXPECT_EQ(countPixels(box, box.rect(), green), 0);
    const QImage larger = graphic->renderWithBudget(QSize(40, 40), kar::kMaxBudgetScale);
    EXPECT_GT(countPixels(larger, larger.rect(), green), 36 * 36); // inside the pen's edge
}

// Found by trying the picture dialog: a public clip-art metafile of
// 1845 x 2442 drew whole into the photo box, but at its natural size the box's
// budget ended the draw after the outlines' fills, leaving a black figure.
// Drawn into its natural size, it now shows what a generous budget shows.
TEST(Emf, DetailedPictureIsDrawnWholeWhereItIsShownLarge)
{
    ensureGui();
    auto graphic = kar::loadGraphicFromFile(fixture("detailed_clipart.emf"));
    const QSize natural = graphic->size();
    ASSERT_EQ(natural, QSize(1845, 2442));
    const QImage generous = graphic->renderWithBudget(natural, 1000);
    ASSERT_FALSE(generous.isNull());
    EXPECT_TRUE(graphic->renderLarge(natural) == generous);
    // A photo box's budget, as the boxes have, stops short at that size.
    EXPECT_FALSE(graphic->render(natural) == generous);
    QImage drawn(natural, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        graphic->drawLarge(painter, drawn.rect());
    }
    EXPECT_TRUE(drawn == generous);
    // The preview pane and the photo box, as before.
    for (const QSize box : {QSize(121, 160), QSize(89, 121)}) {
        EXPECT_TRUE(graphic->renderLarge(box) == graphic->renderWithBudget(box, 1000)) << box.width();
        EXPECT_TRUE(graphic->render(box) == graphic->renderWithBudget(box, 1000)) << box.width();
    }
}

// --- Metafiles read from the open file -------------------------------------------

// A metafile holding one 24-bit bitmap of `side` x `side` over its frame.
kar::Bytes metafileWithBitmap(int side)
{
    EmfBuilder b;
    b.stretchDib(QRect(0, 0, 100, 100), QRect(0, 0, side, side), gradientDib24(side), 0);
    return b.finish();
}

// A metafile is kept open as a BMP is: loading walks its records through a
// window of the file, and a large bitmap in it has only the rows the box
// samples read, with the pixels the bytes in memory give.
TEST(EmfFile, LargeBitmapReadsOnlyTheRowsItSamples)
{
    ensureGui();
    TempDir dir;
    const kar::Bytes bytes = metafileWithBitmap(2048); // 12 MB
    const fs::path path = dir.file("bitmap.emf", bytes);
    const long long before = kar::dib::FileSource::bytesRead();
    auto graphic = kar::loadGraphicFromFile(path.string());
    const long long loading = kar::dib::FileSource::bytesRead() - before;
    EXPECT_GT(loading, 0);
    EXPECT_LT(loading, 1024 * 1024);
    const QImage box = graphic->render(QSize(89, 121));
    const long long read = kar::dib::FileSource::bytesRead() - before;
    EXPECT_GT(read, loading + 89 * 3 * 121); // the sampled rows, from the file
    EXPECT_LT(read, static_cast<long long>(bytes.size() / 4));
    EXPECT_TRUE(box == kar::decodeEmf(bytes)->render(QSize(89, 121)));
    // Larger, and again (the cache), the same as from memory.
    EXPECT_TRUE(graphic->render(QSize(300, 200)) == kar::decodeEmf(bytes)->render(QSize(300, 200)));
    EXPECT_TRUE(graphic->render(QSize(89, 121)) == box);
}

// Every fixture draws from its file as from its bytes.
TEST(EmfFile, FixturesDrawFromTheFileAsFromTheirBytes)
{
    ensureGui();
    for (const auto& entry : fs::directory_iterator(fixturePath("emf", ""))) {
        if (entry.path().extension() != ".emf")
            continue;
        const std::string path = entry.path().string();
        std::unique_ptr<kar::Graphic> fromFile;
        try {
            fromFile = kar::loadGraphicFromFile(path);
        } catch (const kar::Error& e) {
            EXPECT_THROW(kar::decodeEmf(readBytes(path)), kar::Error) << path;
            continue;
        }
        auto fromBytes = kar::decodeEmf(readBytes(path));
        EXPECT_EQ(fromFile->size(), fromBytes->size()) << path;
        EXPECT_TRUE(fromFile->render(QSize(89, 121)) == fromBytes->render(QSize(89, 121))) << path;
    }
}

// A file that shrinks after loading ends the draw where its records end,
// without an error and without reading past it; one cut short before
// loading is refused.
TEST(EmfFile, FileThatShrinksEndsTheDraw)
{
    ensureGui();
    TempDir dir;
    const kar::Bytes bytes = metafileWithBitmap(1024);
    const fs::path path = dir.file("bitmap.emf", bytes);
    auto graphic = kar::loadGraphicFromFile(path.string());
    fs::resize_file(path, bytes.size() / 2);
    QImage box;
    EXPECT_NO_THROW(box = graphic->render(QSize(89, 121)));
    EXPECT_EQ(box.size(), QSize(89, 121));
    EXPECT_EQ(loadError(path.string()), "Metafile is not valid");
}

// Cutting geometry to the box: what is inside stays, with where each piece
// of a line started along it, so that its dashes go on where they were.
TEST(GdiClip, PolygonKeepsWhatLiesInside)
{
    const QRectF box(0, 0, 10, 10);
    const QPolygonF inside{QPointF(1, 1), QPointF(9, 1), QPointF(5, 9)};
    EXPECT_EQ(kar::gdi::clipPolygon(inside, box), inside);
    const QPolygonF huge{QPointF(-1e6, -1e6), QPointF(5, -1e6), QPointF(5, 1e6), QPointF(-1e6, 1e6)};
    EXPECT_EQ(kar::gdi::clipPolygon(huge, box).boundingRect(), QRectF(0, 0, 5, 10));
    EXPECT_TRUE(kar::gdi::clipPolygon(QPolygonF{QPointF(20, 20), QPointF(30, 20), QPointF(30, 30)}, box).isEmpty());
}

TEST(GdiClip, PolylineIsCutIntoThePiecesInside)
{
    const QRectF box(0, 0, 10, 10);
    double length = 0;
    // In, out over the top, in again: two pieces, the second starting 25 along.
    const QPolygonF line{QPointF(-5, 5), QPointF(5, 5), QPointF(5, -10), QPointF(8, -10), QPointF(8, 5)};
    const auto runs = kar::gdi::clipPolyline(line, false, box, 0.125, &length);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].points, (QPolygonF{QPointF(0, 5), QPointF(5, 5), QPointF(5, 0)}));
    EXPECT_DOUBLE_EQ(runs[0].start, 5);
    EXPECT_EQ(runs[1].points, (QPolygonF{QPointF(8, 0), QPointF(8, 5)}));
    EXPECT_DOUBLE_EQ(runs[1].start, 10 + 15 + 3 + 10);
    EXPECT_DOUBLE_EQ(length, 5 + 5 + 5);
    // Points closer together than the merge distance are one.
    const QPolygonF dense{QPointF(1, 1), QPointF(1.01, 1), QPointF(1.02, 1), QPointF(4, 1)};
    EXPECT_EQ(kar::gdi::clipPolyline(dense, false, box, 0.125, nullptr)[0].points.size(), 2);
}

TEST(GdiClip, ClosedFigureCutByTheBoxKeepsItsJoinAtTheStart)
{
    const QRectF box(0, 0, 10, 10);
    const QPolygonF inside{QPointF(1, 1), QPointF(9, 1), QPointF(9, 9)};
    const auto whole = kar::gdi::clipPolyline(inside, true, box, 0.125, nullptr);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(whole[0].closed);
    // Starts inside, leaves over the right edge and comes back: one piece
    // through the start, from where the figure re-enters.
    const QPolygonF crossing{QPointF(5, 5), QPointF(20, 5), QPointF(20, 8), QPointF(5, 8)};
    const auto runs = kar::gdi::clipPolyline(crossing, true, box, 0.125, nullptr);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].closed);
    EXPECT_EQ(runs[0].points, (QPolygonF{QPointF(10, 8), QPointF(5, 8), QPointF(5, 5), QPointF(10, 5)}));
    EXPECT_DOUBLE_EQ(runs[0].start, 15 + 3 + 10);
}

// EMR_STRETCHDIBITS of a 4000 x 4000 run-length bitmap of one colour into
// the rectangle x, y, w, h (device pixels).
void bigBitmap(EmfBuilder& b, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colorRef)
{
    kar::Bytes bits;
    for (int row = 0; row < 4000; ++row) {
        for (int run = 0; run < 16; ++run)
            bits.insert(bits.end(), {250, 0}); // 250 pixels of colour 0
        bits.insert(bits.end(), {0, 0});       // end of line
    }
    bits.insert(bits.end(), {0, 1}); // end of bitmap
    while (bits.size() % 4)
        bits.push_back(0);
    const auto bgr = static_cast<int32_t>(((colorRef & 0xFF) << 16) | (colorRef & 0xFF00) | ((colorRef >> 16) & 0xFF));
    // Bounds, destination, source, where the header (40 bytes and two colours)
    // and the bits lie, usage, raster operation, destination size; the header.
    std::vector<int32_t> words{0, 0, 100, 100, x, y, 0, 0, 4000, 4000, 80, 48, 128,
                               static_cast<int32_t>(bits.size()), 0, 0x00CC0020, w, h,
                               40, 4000, 4000, 1 | (8 << 16), 1, 0, 0, 0, 2, 0, bgr, 0};
    for (size_t i = 0; i < bits.size(); i += 4)
        words.push_back(static_cast<int32_t>(bits[i] | bits[i + 1] << 8 | bits[i + 2] << 16 | uint32_t(bits[i + 3]) << 24));
    b.record(81, words);
}

// A bitmap the rest of a draw's budget cannot pay for is left out, and the
// draw goes on: stripes of 4000 x 4000 run-length bitmaps across the box,
// each paying for the stored rows its decode samples, fit until the budget
// is spent; the last ones do not.
TEST(Emf, BitmapsBeyondTheBudgetAreLeftOutAndTheDrawGoesOn)
{
    ensureGui();
    EmfBuilder b;
    for (int i = 0; i < 20; ++i)
        bigBitmap(b, i * 5, 0, 5, 100, kRed);
    b.brush(kBlue).nullPen().rectangle(0, 75, 100, 100);
    const QImage image = drawnOnto(*kar::decodeEmf(b.finish()), QSize(200, 200));
    EXPECT_TRUE(colorNear(image, 5, 20, Qt::red));
    EXPECT_TRUE(colorNear(image, 195, 20, Qt::white));
    EXPECT_TRUE(colorNear(image, 195, 180, Qt::blue));
}

// A 4000 x 4000 run-length bitmap of four coloured quadrants stretched into
// the 40 x 40 box, whole, in parts (its source counted from the lower-left
// corner, as StretchDIBits does), mirrored, and combined with a green box by
// raster operations: each corner of the box shows the quadrant it should.
TEST(Emf, LargeStretchedBitmapShowsTheRightPartsInTheRightPlaces)
{
    ensureGui();
    const kar::Bytes dib = quadrantRle8(4000, 4000, {kRed, kGreen, kBlue, 0xFFFFFF});
    const QColor w = Qt::white;
    struct Case {
        const char* name;
        QRect dest, source;
        QColor topLeft, topRight, bottomLeft, bottomRight;
        uint32_t rop = 0x00CC0020; // SRCCOPY; the others over green
    };
    const Case cases[] = {
        {"whole", {0, 0, 100, 100}, {0, 0, 4000, 4000}, Qt::red, Qt::green, Qt::blue, w},
        {"top right quadrant", {0, 0, 100, 100}, {2000, 2000, 2000, 2000}, Qt::green, Qt::green, Qt::green, Qt::green},
        {"bottom left quadrant", {0, 0, 100, 100}, {0, 0, 2000, 2000}, Qt::blue, Qt::blue, Qt::blue, Qt::blue},
        {"centre", {0, 0, 100, 100}, {1000, 1000, 2000, 2000}, Qt::red, Qt::green, Qt::blue, w},
        {"mirrored", {100, 0, -100, 100}, {0, 0, 4000, 4000}, Qt::green, Qt::red, w, Qt::blue},
        {"and", {0, 0, 100, 100}, {0, 0, 4000, 4000}, Qt::black, Qt::green, Qt::black, Qt::green, 0x008800C6},
        {"xor", {0, 0, 100, 100}, {0, 0, 4000, 4000}, Qt::yellow, Qt::black, Qt::cyan, Qt::magenta, 0x00660046},
        {"or", {0, 0, 100, 100}, {0, 0, 4000, 4000}, Qt::yellow, Qt::green, Qt::cyan, w, 0x00EE0086},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder b;
        if (c.rop != 0x00CC0020)
            b.brush(kGreen).nullPen().rectangle(-1, -1, 101, 101);
        b.stretchDib(c.dest, c.source, dib, 4, c.rop);
        expectCorners(drawnOnto(*kar::decodeEmf(b.finish()), QSize(40, 40)), c.topLeft, c.topRight, c.bottomLeft,
                      c.bottomRight);
    }
}

} // namespace
