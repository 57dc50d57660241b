// Windows metafiles: which files load, and what the small handmade ones draw.
// The fixtures are written by tests/data/wmf/make_fixtures.py.
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include <stop_token>
#include <string>

#include <QFontDatabase>
#include <QImage>
#include <QPainter>

#include "base/Error.h"
#include "graphics/Decoders.h"
#include "graphics/Dib.h"
#include "graphics/GdiPlayer.h"
#include "graphics/Picture.h"
#include "support_graphics.h"
#include "support_metafile.h"

namespace {

using namespace gfxtest;
using namespace mftest;

std::string fixture(const std::string& name) { return fixturePath("wmf", name); }

QImage render(const std::string& name, QRect target = QRect(0, 0, 40, 40), QSize size = QSize(40, 40))
{
    return renderFile(fixture(name), target, size);
}

void expectMetafile(kar::Graphic& graphic) { EXPECT_STREQ(graphic.kindName(), "Metafile"); }

TEST(Wmf, FixturesLoadOrFailWithTheMetafileMessage)
{
    const std::string bad = "Metafile is not valid";
    expectOutcomes("wmf", kar::loadGraphicFromFile, expectMetafile,
        {
            {"ellipse_blue.wmf", ""},
            {"sampler.wmf", ""},
            {"huge_scale.wmf", ""},
            {"placeable_right_half.wmf", ""},
            {"placeable_offset.wmf", ""},
            {"no_window.wmf", ""},
            {"text.wmf", ""},
            {"stretchdib.wmf", ""},
            {"object_out_of_range.wmf", ""},
            {"restore_below_bottom.wmf", ""},
            {"save_restore.wmf", ""},
            {"polygon_absurd_count.wmf", ""},
            {"fuzz_stretched_glyph.wmf", ""},
            {"fuzz_part_of_wide_bitmap.wmf", ""},
            {"fuzz_wide_mitred_pen.wmf", ""},
            {"symbol_text.wmf", ""},
            {"greek_text.wmf", ""},
            {"latin_text.wmf", ""},
            {"wingdings_text.wmf", ""},
            {"text_only.wmf", ""},
            {"text_only_ext.wmf", ""},
            {"zero_length.wmf", bad},
            {"truncated.wmf", bad},
            {"wrong_type.wmf", bad},
            {"wrong_header_size.wmf", bad},
            {"record_size_zero.wmf", bad},
            {"record_size_two.wmf", bad},
            {"record_past_end.wmf", bad},
            {"missing_eof.wmf", bad},
            {"placeable_inch_zero.wmf", bad},
        });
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
    expectCorners(render("stretchdib.wmf"), Qt::red, Qt::green, Qt::blue, Qt::white);
}

// The second draw takes the bitmap decoded by the first.
TEST(Wmf, RepaintDrawsTheSamePicture)
{
    expectRedrawMatchesTheFirst(fixture("stretchdib.wmf"));
}

TEST(Wmf, TextRecordDrawsGlyphs)
{
    expectTextDrawsGlyphs(fixture("text.wmf"));
}

TEST(Wmf, DrawingStaysInsideTheTarget)
{
    expectDrawingStaysInsideTheTarget(fixture("ellipse_blue.wmf"));
}

// Files the fuzzer found: each once crashed, leaked or hung the player, or
// cost more than it was charged (a small part of a bitmap 18 240 pixels
// wide; arcs and ellipses stroked with a dashed pen 900 pixels wide with
// mitred joins, which took Qt 200-300 ms); also at the photo boxes' sizes.
TEST(Wmf, FuzzerFoundFilesDrawWithoutFault)
{
    for (const char* file : {"fuzz_stretched_glyph.wmf", "fuzz_part_of_wide_bitmap.wmf", "fuzz_wide_mitred_pen.wmf"}) {
        SCOPED_TRACE(file);
        const QImage image = render(file, QRect(0, 0, 37, 23));
        EXPECT_FALSE(image.isNull());
        auto graphic = kar::loadGraphicFromFile(fixture(file));
        for (QSize box : {QSize(89, 121), QSize(95, 121)})
            EXPECT_EQ(graphic->render(box).size(), box);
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
    EXPECT_GT(countPixels(image, QRect(60, 85, 30, 12), isMagenta), 10); // the text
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

// Text in the Symbol font names Greek letters by Latin codes: drawn as the
// same letters the Greek code page names by its own codes.
TEST(Wmf, SymbolFontTextIsDrawnAsTheLettersItNames)
{
    const QImage greek = render("greek_text.wmf");
    EXPECT_FALSE(mftest::samePixels(greek, render("latin_text.wmf")));
    EXPECT_TRUE(mftest::samePixels(render("symbol_text.wmf"), greek));
}

TEST(Wmf, PictureFontTextKeepsItsCodes)
{
    ensureGui();
    if (QFontDatabase::families().contains(QStringLiteral("Wingdings")))
        GTEST_SKIP() << "a Wingdings font is installed";
    EXPECT_TRUE(mftest::samePixels(render("wingdings_text.wmf"), render("latin_text.wmf")));
}

// A plain metafile holding nothing but text names no window: the text's own
// extent places it (two characters of a 75-unit cell, 0.6 of it wide each).
TEST(Wmf, TextOnlyMetafileIsPlacedByItsText)
{
    EXPECT_EQ(kar::loadGraphicFromFile(fixture("text_only.wmf"))->size(), QSize(90, 75));
    EXPECT_EQ(kar::loadGraphicFromFile(fixture("text_only_ext.wmf"))->size(), QSize(70, 75));
    for (const char* file : {"text_only.wmf", "text_only_ext.wmf"}) {
        SCOPED_TRACE(file);
        expectTextDrawsGlyphs(fixture(file));
    }
}

TEST(Wmf, RenderStopsWhenAsked)
{
    ensureGui();
    auto graphic = kar::loadGraphicFromFile(fixture("sampler.wmf"));
    EXPECT_EQ(graphic->render(QSize(89, 121)).size(), QSize(89, 121));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(graphic->render(QSize(89, 121), stop.get_token()).isNull());
}

// A large bitmap is decoded at the size its destination covers in the box
// (never above its own), a part of it at the scale the destination gives
// that part, and costs the pixels decoded into and the stored rows sampled
// (up to four per output row), not its whole size. The window is 100 x 100
// on a 40 x 40 box: 2.5 logical units a pixel.
TEST(Wmf, BitmapIsDecodedAtTheSizeItCovers)
{
    ensureGui();
    using mftest::quadrantRle8;
    const kar::Bytes large = quadrantRle8(4000, 4000, {mftest::kRed, mftest::kGreen, mftest::kBlue, 0xFFFFFF});
    const kar::Bytes small = quadrantRle8(16, 16, {mftest::kRed, mftest::kGreen, mftest::kBlue, 0xFFFFFF});
    struct Case {
        const char* name;
        const kar::Bytes& dib;
        int width; // of the bitmap
        QRectF dest, source; // source: the bitmap's pixels, top row first
        QSize decoded;
        QColor topLeft, bottomRight; // of the destination in the box
    };
    const Case cases[] = {
        {"whole into a quarter", large, 4000, {0, 0, 50, 50}, {0, 0, 4000, 4000}, {20, 20}, Qt::red, Qt::white},
        {"its top right quadrant", large, 4000, {0, 0, 50, 50}, {2000, 0, 2000, 2000}, {40, 40}, Qt::green, Qt::green},
        {"squeezed one way", large, 4000, {0, 0, 100, 10}, {0, 0, 4000, 4000}, {40, 4}, Qt::red, Qt::white},
        {"small, enlarged", small, 16, {0, 0, 100, 100}, {0, 0, 16, 16}, {16, 16}, Qt::red, Qt::white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::black);
        kar::gdi::BitmapCache cache;
        long long spent = 0;
        {
            QPainter painter(&canvas);
            kar::gdi::Player pl(painter, kar::gdi::Flavor::Wmf, canvas.rect(), QTransform(), QRectF(0, 0, 100, 100),
                                8, 96.0 / 25.4, 96.0 / 25.4);
            pl.setBitmapCache(&cache);
            pl.drawPackedBitmap(c.dib, c.dest, c.source, 0x00CC0020);
            spent = pl.dibPixelsSpent();
        }
        ASSERT_EQ(cache.images.size(), 1u);
        const QImage& decoded = cache.images.begin()->second;
        EXPECT_EQ(decoded.size(), c.decoded);
        EXPECT_LE(spent, c.decoded.width() * c.decoded.height() + 4LL * c.decoded.height() * c.width);
        const QRect shown = QRectF(c.dest.topLeft() / 2.5, c.dest.size() / 2.5).toRect();
        EXPECT_TRUE(colorNear(canvas, shown.left() + 1, shown.top() + 1, c.topLeft));
        EXPECT_TRUE(colorNear(canvas, shown.right() - 1, shown.bottom() - 1, c.bottomRight));
    }
}

// The same through a file: a META_STRETCHDIB of a part of a large bitmap,
// its source counted from the lower-left corner.
TEST(Wmf, StretchedPartOfALargeBitmapIsThatPart)
{
    ensureGui();
    const kar::Bytes dib = mftest::quadrantRle8(4000, 4000, {mftest::kRed, mftest::kGreen, mftest::kBlue, 0xFFFFFF});
    const QImage whole =
        drawnOnto(*kar::decodeWmf(mftest::wmfStretchDib({0, 0, 100, 100}, {0, 0, 4000, 4000}, dib)), QSize(40, 40));
    expectCorners(whole, Qt::red, Qt::green, Qt::blue, Qt::white);
    const QImage part =
        drawnOnto(*kar::decodeWmf(mftest::wmfStretchDib({0, 0, 100, 100}, {0, 2000, 2000, 2000}, dib)), QSize(40, 40));
    expectCorners(part, Qt::red, Qt::red, Qt::red, Qt::red);
}

// Antialiased, Qt's time for a wide line with mitred or bevelled joins grows
// with its width at every segment, and round joins cost almost nothing more:
// the budget charges them so, and the same strokes end the draw with sharp
// joins but not with round ones.
TEST(Wmf, WideSharpJoinsAreChargedByTheirWidth)
{
    ensureGui();
    std::vector<QPointF> arc;
    for (int i = 0; i <= 400; ++i)
        arc.emplace_back(50 + 2 * std::cos(i * 0.1), 50 + 2 * std::sin(i * 0.1));
    for (const auto& [join, ends] : {std::pair{0x2000u, true}, std::pair{0x1000u, true}, std::pair{0x0000u, false}}) {
        SCOPED_TRACE(join);
        QImage canvas(89, 121, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        kar::gdi::Player pl(painter, kar::gdi::Flavor::Wmf, canvas.rect(), QTransform(), QRectF(0, 0, 100, 100), 8,
                            96.0 / 25.4, 96.0 / 25.4);
        pl.dc().pen = kar::gdi::Pen{0x200u | join, 1000, Qt::red}; // flat ends, 890 pixels wide here
        pl.polyline(arc);
        EXPECT_EQ(pl.exhausted(), ends);
    }
}

// A stop requested while a bitmap is decoded leaves it out, and nothing
// half-decoded is kept for the next draw.
TEST(Wmf, StopLeavesTheBitmapOutAndKeepsNothing)
{
    ensureGui();
    const kar::Bytes dib = mftest::quadrantRle8(4000, 4000, {mftest::kRed, mftest::kGreen, mftest::kBlue, 0xFFFFFF});
    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    kar::gdi::BitmapCache cache;
    std::stop_source stop;
    stop.request_stop();
    {
        QPainter painter(&canvas);
        kar::gdi::Player pl(painter, kar::gdi::Flavor::Wmf, canvas.rect(), QTransform(), QRectF(0, 0, 100, 100), 8,
                            96.0 / 25.4, 96.0 / 25.4);
        pl.setBitmapCache(&cache);
        pl.setStopToken(stop.get_token());
        pl.drawPackedBitmap(dib, QRectF(0, 0, 100, 100), QRectF(0, 0, 4000, 4000), 0x00CC0020);
    }
    EXPECT_TRUE(cache.images.empty());
    EXPECT_TRUE(colorNear(canvas, 20, 20, Qt::black));
}

// --- Metafiles read from the open file -------------------------------------------

// A WMF is kept open as an EMF is: a large bitmap in it has only the rows the
// box samples read, with the pixels the bytes in memory give.
TEST(WmfFile, LargeBitmapReadsOnlyTheRowsItSamples)
{
    ensureGui();
    TempDir dir;
    const kar::Bytes bytes = wmfStretchDib(QRect(0, 0, 100, 100), QRect(0, 0, 2048, 2048), gradientDib24(2048));
    const auto path = dir.file("bitmap.wmf", bytes);
    const long long before = kar::dib::FileSource::bytesRead();
    auto graphic = kar::loadGraphicFromFile(path.string());
    const long long loading = kar::dib::FileSource::bytesRead() - before;
    EXPECT_GT(loading, 0);
    EXPECT_LT(loading, 1024 * 1024);
    const QImage box = graphic->render(QSize(89, 121));
    const long long read = kar::dib::FileSource::bytesRead() - before;
    EXPECT_GT(read, loading + 89 * 3 * 121); // the sampled rows, from the file
    EXPECT_LT(read, static_cast<long long>(bytes.size() / 4));
    EXPECT_TRUE(samePixels(box, kar::decodeWmf(bytes)->render(QSize(89, 121))));
    EXPECT_TRUE(samePixels(graphic->render(QSize(300, 200)), kar::decodeWmf(bytes)->render(QSize(300, 200))));
}

// Every fixture draws from its file as from its bytes; a file that shrinks
// after loading ends the draw without an error.
TEST(WmfFile, FixturesDrawFromTheFileAsFromTheirBytes)
{
    ensureGui();
    for (const auto& entry : std::filesystem::directory_iterator(fixturePath("wmf", ""))) {
        if (entry.path().extension() != ".wmf")
            continue;
        const std::string path = entry.path().string();
        std::unique_ptr<kar::Graphic> fromFile;
        try {
            fromFile = kar::loadGraphicFromFile(path);
        } catch (const kar::Error&) {
            EXPECT_THROW(kar::decodeWmf(readBytes(path)), kar::Error) << path;
            continue;
        }
        auto fromBytes = kar::decodeWmf(readBytes(path));
        EXPECT_EQ(fromFile->size(), fromBytes->size()) << path;
        EXPECT_TRUE(samePixels(fromFile->render(QSize(89, 121)), fromBytes->render(QSize(89, 121)))) << path;
    }
    TempDir dir;
    const kar::Bytes bytes = wmfStretchDib(QRect(0, 0, 100, 100), QRect(0, 0, 1024, 1024), gradientDib24(1024));
    const auto path = dir.file("bitmap.wmf", bytes);
    auto graphic = kar::loadGraphicFromFile(path.string());
    std::filesystem::resize_file(path, bytes.size() / 2);
    QImage box;
    EXPECT_NO_THROW(box = graphic->render(QSize(89, 121)));
    EXPECT_EQ(box.size(), QSize(89, 121));
}

} // namespace
