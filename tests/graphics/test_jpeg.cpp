// The JPEG decoder on real files: the fixtures' outcomes, decoded pixels,
// the choice of decoding scale and the bounds against hostile files.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stop_token>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <jerror.h>
#include <jpeglib.h>

#include "base/Error.h"
#include "graphics/Decoders.h"
#include "graphics/Jpeg.h"
#include "graphics/Picture.h"
#include "support_graphics.h"

namespace {

using kar::Bytes;
using namespace gfxtest;

std::string fixture(const std::string& name) { return fixturePath("jpeg", name); }

Bytes readFixture(const std::string& name) { return readBytes(fixture(name)); }

std::string jpegError(int code)
{
    return "JPEG error #" + std::to_string(code);
}

// Runs `f` and expects it to throw kar::Error with `message`.
void expectFailure(const std::function<void()>& f, const std::string& message)
{
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const kar::Error& e) {
        EXPECT_EQ(e.message(), message);
    }
}

kar::JpegGraphic& asJpeg(kar::Graphic& g)
{
    auto* jpeg = dynamic_cast<kar::JpegGraphic*>(&g);
    if (!jpeg)
        throw std::runtime_error("not a JPEG graphic");
    return *jpeg;
}

// Compresses `pixels` (rows of width * components bytes) with libjpeg.
Bytes compress(int width, int height, int components, J_COLOR_SPACE in, const std::vector<unsigned char>& pixels,
               int quality = 90, bool progressive = false, bool adobeMarker = true, bool arithmetic = false)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    c.in_color_space = in;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    c.arith_code = arithmetic ? TRUE : FALSE;
    if (!adobeMarker) {
        // Without the marker a reader cannot tell YCCK, so store CMYK.
        jpeg_set_colorspace(&c, JCS_CMYK);
        c.write_Adobe_marker = FALSE;
    }
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(&pixels[static_cast<size_t>(c.next_scanline) * width * components]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    jpeg_destroy_compress(&c);
    return out;
}

Bytes rgbPhoto(int width, int height, bool progressive = false)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(x * 255 / width);
            p[1] = static_cast<unsigned char>(y * 255 / height);
            p[2] = 100;
        }
    return compress(width, height, 3, JCS_RGB, pixels, 90, progressive);
}

// --- The fixtures' table -----------------------------------------------------

struct Case {
    const char* file;
    std::optional<std::string> loadError; // nullopt: loads
    QSize size;                           // when it loads
    std::optional<std::string> drawError; // first draw's error, if any
};

std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.file;
}

class JpegFixture : public ::testing::TestWithParam<Case> {};

TEST_P(JpegFixture, HasExpectedOutcome)
{
    const Case& c = GetParam();
    std::unique_ptr<kar::Graphic> g;
    try {
        g = kar::loadGraphicFromFile(fixture(c.file));
    } catch (const kar::Error& e) {
        ASSERT_TRUE(c.loadError.has_value()) << "unexpected load error: " << e.message();
        EXPECT_EQ(e.message(), *c.loadError);
        EXPECT_EQ(e.kind(), kar::kJpegError);
        return;
    }
    ASSERT_FALSE(c.loadError.has_value()) << "loaded but expected " << *c.loadError;
    EXPECT_EQ(g->size(), c.size);
    EXPECT_STREQ(g->kindName(), "JPEG");
    EXPECT_EQ(asJpeg(*g).decodedScale(), 0) << "nothing is decoded at load";

    QImage canvas(40, 40, QImage::Format_RGB32);
    QPainter painter(&canvas);
    if (c.drawError) {
        try {
            g->draw(painter, canvas.rect());
            ADD_FAILURE() << "first draw did not throw";
        } catch (const kar::Error& e) {
            EXPECT_EQ(e.message(), *c.drawError);
            EXPECT_EQ(e.kind(), kar::kJpegError);
        }
        // Reported once: later draws neither throw nor paint.
        canvas.fill(Qt::green);
        EXPECT_NO_THROW(g->draw(painter, canvas.rect()));
        EXPECT_NO_THROW(g->draw(painter, QRect(0, 0, 300, 300)));
        EXPECT_EQ(canvas.pixel(20, 20), QColor(Qt::green).rgb());
        EXPECT_TRUE(asJpeg(*g).failed());
    } else {
        EXPECT_NO_THROW(g->draw(painter, canvas.rect()));
        EXPECT_GT(asJpeg(*g).decodedScale(), 0);
        EXPECT_FALSE(asJpeg(*g).failed());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegFixture,
    ::testing::Values(
        Case{"baseline.jpg", std::nullopt, {16, 16}, std::nullopt},
        Case{"progressive.jpg", std::nullopt, {16, 16}, std::nullopt},
        Case{"grayscale.jpg", std::nullopt, {16, 16}, std::nullopt},
        Case{"cmyk_ycck.jpg", std::nullopt, {16, 16}, std::nullopt},
        Case{"cmyk_plain.jpg", std::nullopt, {16, 16}, std::nullopt},
        Case{"gradient.jpg", std::nullopt, {64, 64}, std::nullopt},
        // Data cut off after a third: a warning only; the rest is filled in.
        Case{"truncated_data.jpg", std::nullopt, {64, 64}, std::nullopt},
        // Sound header, damaged data: libjpeg errors only when decoding.
        Case{"damaged_huffman_ref.jpg", std::nullopt, {16, 16}, jpegError(JERR_NO_HUFF_TABLE)},
        Case{"damaged_progression.jpg", std::nullopt, {16, 16}, jpegError(JERR_BAD_PROGRESSION)},
        // A frame marker of an unsupported process after the scan: libjpeg
        // meets it when it finishes the decompression.
        Case{"frame_marker_after_scan.jpg", std::nullopt, {16, 16}, jpegError(JERR_SOF_UNSUPPORTED)},
        Case{"empty.jpg", jpegError(JERR_INPUT_EMPTY), {}, std::nullopt},
        Case{"wrong_magic.jpg", jpegError(JERR_NO_SOI), {}, std::nullopt},
        // Cut inside a Huffman table: the end marker libjpeg supplies for the
        // missing bytes is read as table data.
        Case{"header_cut.jpg", jpegError(JERR_BAD_HUFF_TABLE), {}, std::nullopt},
        Case{"huge_side.jpg", jpegError(JERR_IMAGE_TOO_BIG), {}, std::nullopt},
        Case{"huge_area.jpg", jpegError(JERR_IMAGE_TOO_BIG), {}, std::nullopt},
        Case{"zero_height.jpg", jpegError(JERR_EMPTY_IMAGE), {}, std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// --- Pixels --------------------------------------------------------------------

bool near(QRgb actual, QColor expected, int tolerance = 24)
{
    return std::abs(qRed(actual) - expected.red()) <= tolerance &&
           std::abs(qGreen(actual) - expected.green()) <= tolerance &&
           std::abs(qBlue(actual) - expected.blue()) <= tolerance;
}

struct PixelCase {
    const char* file;
    QColor left, right;
};

class JpegPixels : public ::testing::TestWithParam<PixelCase> {};

// Each file is 16 x 16, left half one colour, right half another.
TEST_P(JpegPixels, DecodeToTheirColours)
{
    const PixelCase& c = GetParam();
    auto g = kar::decodeJpeg(readFixture(c.file));
    const QImage image = drawnOnto(*g, {16, 16});
    for (int y : {1, 8, 14}) {
        EXPECT_TRUE(near(image.pixel(3, y), c.left)) << c.file << " left at y " << y << ": "
                                                     << QColor(image.pixel(3, y)).name().toStdString();
        EXPECT_TRUE(near(image.pixel(12, y), c.right)) << c.file << " right at y " << y << ": "
                                                       << QColor(image.pixel(12, y)).name().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, JpegPixels,
                         ::testing::Values(PixelCase{"baseline.jpg", QColor(255, 0, 0), QColor(0, 0, 255)},
                                           PixelCase{"progressive.jpg", QColor(255, 0, 0), QColor(0, 0, 255)},
                                           PixelCase{"grayscale.jpg", QColor(32, 32, 32), QColor(224, 224, 224)},
                                           PixelCase{"cmyk_ycck.jpg", QColor(255, 0, 0), QColor(0, 0, 255)},
                                           PixelCase{"cmyk_plain.jpg", QColor(255, 0, 0), QColor(0, 0, 255)}));

TEST(JpegPixels, StretchesToTheBoxIgnoringProportions)
{
    auto g = kar::decodeJpeg(readFixture("baseline.jpg"));
    const QImage image = drawnOnto(*g, {100, 10});
    EXPECT_TRUE(near(image.pixel(10, 5), QColor(255, 0, 0)));
    EXPECT_TRUE(near(image.pixel(90, 5), QColor(0, 0, 255)));
}

TEST(JpegPixels, TruncatedFileShowsWhatWasDecoded)
{
    auto g = kar::decodeJpeg(readFixture("truncated_data.jpg"));
    const QImage image = drawnOnto(*g, {64, 64});
    // The top rows came before the cut: the gradient starts black-blue there.
    EXPECT_TRUE(near(image.pixel(1, 1), QColor(0, 0, 128), 40)) << QColor(image.pixel(1, 1)).name().toStdString();
    EXPECT_TRUE(near(image.pixel(62, 1), QColor(255, 0, 128), 48)) << QColor(image.pixel(62, 1)).name().toStdString();
}

// A CMYK file made here by libjpeg from Adobe-style inverted values, in
// both of libjpeg's stored colour spaces for four components.
TEST(JpegPixels, CmykWrittenByLibjpeg)
{
    std::vector<unsigned char> pixels(8 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i + 0] = 255; // no cyan
        pixels[i + 1] = 127; // half magenta
        pixels[i + 2] = 0;   // full yellow
        pixels[i + 3] = 255; // no black
    }
    auto g = kar::decodeJpeg(compress(8, 8, 4, JCS_CMYK, pixels, 95));
    const QImage image = drawnOnto(*g, {8, 8});
    EXPECT_TRUE(near(image.pixel(4, 4), QColor(255, 127, 0), 16)) << QColor(image.pixel(4, 4)).name().toStdString();

    // Without Adobe's marker CMYK is taken as stored plainly: 255 is full ink.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(255 - pixels[i]);
    auto plain = kar::decodeJpeg(compress(8, 8, 4, JCS_CMYK, pixels, 95, false, false));
    const QImage plainImage = drawnOnto(*plain, {8, 8});
    EXPECT_TRUE(near(plainImage.pixel(4, 4), QColor(255, 127, 0), 16))
        << QColor(plainImage.pixel(4, 4)).name().toStdString();
}

// --- Scale ---------------------------------------------------------------------

TEST(JpegScale, SmallestScaleThatCoversTheBox)
{
    struct {
        QSize natural, box;
        int scale;
    } cases[] = {
        {{800, 600}, {89, 121}, 2},   // 1/8 = 100 x 75 is too low, 2/8 = 200 x 150 covers
        {{800, 600}, {100, 75}, 1},   // exactly 1/8
        {{800, 600}, {101, 75}, 2},
        {{800, 600}, {800, 600}, 8},
        {{800, 600}, {1600, 1200}, 8}, // enlarging is left to the painter
        {{4000, 3000}, {89, 121}, 1},
        {{801, 601}, {101, 76}, 1},   // libjpeg rounds up: 801/8 -> 101
        {{1, 1}, {1, 1}, 1},
        {{600, 800}, {89, 121}, 2},   // 1/8 = 75 wide: too narrow
    };
    for (const auto& c : cases)
        EXPECT_EQ(kar::JpegGraphic::scaleFor(c.natural, c.box), c.scale)
            << c.natural.width() << "x" << c.natural.height() << " into " << c.box.width() << "x" << c.box.height();
}

TEST(JpegScale, DecodesAtChosenScaleAndKeepsOnlyTheBox)
{
    auto g = kar::decodeJpeg(rgbPhoto(800, 600));
    auto& jpeg = asJpeg(*g);
    EXPECT_EQ(g->size(), QSize(800, 600));

    drawnOnto(*g, {89, 121});
    EXPECT_EQ(jpeg.decodedScale(), 2);
    EXPECT_EQ(jpeg.renderedImage().size(), QSize(89, 121));
    EXPECT_EQ(jpeg.renderedImage().format(), QImage::Format_ARGB32_Premultiplied);
    const auto key = jpeg.renderedImage().cacheKey();

    drawnOnto(*g, {89, 121}); // the same box: reused
    EXPECT_EQ(jpeg.renderedImage().cacheKey(), key);
    EXPECT_EQ(g->render({89, 121}).cacheKey(), key);

    drawnOnto(*g, {50, 40}); // another box: rendered anew, at the scale it needs
    EXPECT_EQ(jpeg.decodedScale(), 1);
    EXPECT_EQ(jpeg.renderedImage().size(), QSize(50, 40));

    const QImage large = g->render({400, 300});
    EXPECT_EQ(jpeg.decodedScale(), 4);
    EXPECT_EQ(large.size(), QSize(400, 300));
}

TEST(JpegScale, RenderStopsWhenAsked)
{
    auto g = kar::decodeJpeg(rgbPhoto(800, 600, true));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(g->render({89, 121}, stop.get_token()).isNull());
    EXPECT_EQ(asJpeg(*g).decodedScale(), 0);
    EXPECT_FALSE(asJpeg(*g).failed());
    EXPECT_EQ(g->render({89, 121}).size(), QSize(89, 121)); // a later render still works
}

TEST(JpegScale, PainterScaleCountsInTheBox)
{
    auto g = kar::decodeJpeg(rgbPhoto(800, 600));
    QImage canvas(200, 200, QImage::Format_RGB32);
    QPainter painter(&canvas);
    painter.scale(2, 2);
    g->draw(painter, QRect(0, 0, 50, 50)); // 100 x 100 device pixels
    EXPECT_EQ(asJpeg(*g).decodedScale(), 2);
}

TEST(JpegScale, LargeReductionIsSmooth)
{
    // Fine black and white stripes reduced a lot average to grey rather than
    // picking single stripes.
    const int w = 640, h = 480;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<size_t>(y) * w + x] = ((x / 2) % 2) ? 255 : 0;
    auto g = kar::decodeJpeg(compress(w, h, 1, JCS_GRAYSCALE, pixels, 95));
    const QImage image = drawnOnto(*g, {8, 6});
    for (int x = 0; x < 8; ++x)
        EXPECT_NEAR(qGray(image.pixel(x, 3)), 128, 40) << x;
}

TEST(JpegFinish, UnsupportedFrameMarkerIsErrorSixty)
{
    // The code the box shows is libjpeg-turbo's own.
    EXPECT_EQ(JERR_SOF_UNSUPPORTED, 60);
    auto g = kar::decodeJpeg(readFixture("frame_marker_after_scan.jpg"));
    expectFailure([&] { (void)g->render({16, 16}); }, "JPEG error #60");
    // Failed once: later renders are blank and throw no more.
    const QImage blank = g->render({16, 16});
    EXPECT_EQ(blank.size(), QSize(16, 16));
    EXPECT_EQ(blank.pixel(8, 8), 0u);
}

// --- Data that ends early -------------------------------------------------------

// The rows decoded when rows left after the end of the data are taken as
// repeating, against libjpeg decoding every one of them.
// `repeats`: the 1/8 decode is expected to end early (the data ends well
// before the last rows).
void expectSameWithoutTheRepeatedRows(const Bytes& file, const std::string& what, bool repeats)
{
    auto g = kar::decodeJpeg(file);
    auto& jpeg = asJpeg(*g);
    for (int scale : {1, 2, 8}) {
        const QImage every = jpeg.decodeAtScale(scale, false, {}, true);
        EXPECT_FALSE(jpeg.lastDecodeRepeatedRows());
        const QImage fast = jpeg.decodeAtScale(scale);
        if (scale == 1) {
            EXPECT_EQ(jpeg.lastDecodeRepeatedRows(), repeats) << what;
        }
        ASSERT_EQ(every.size(), fast.size()) << what;
        ASSERT_EQ(every.format(), fast.format()) << what;
        for (int y = 0; y < every.height(); ++y)
            ASSERT_EQ(0, std::memcmp(every.constScanLine(y), fast.constScanLine(y),
                                     static_cast<size_t>(every.width() * every.depth() / 8)))
                << what << " at " << scale << "/8: row " << y;
    }
}

// Found by fuzzing at the real box size: files of a few hundred bytes
// claiming 116 and 151 megapixels in four components, whose data ends at a
// marker other than the end of the image (an APP14 segment running past the
// end of the file; a restart marker in an image without restart intervals).
// The rows after the data are still taken as repeating, so only a few rows
// are decoded, and the picture is the one libjpeg gives decoding every row.
TEST(JpegEarlyEnd, ATinyFileClaimingAHugePictureRendersIntoTheBox)
{
    const struct {
        const char* file;
        QSize size;
    } cases[] = {
        {"fuzz_cmyk_claims_116mp.jpg", {9218, 12589}},
        {"fuzz_data_ends_at_a_restart_marker.jpg", {11538, 13083}},
    };
    for (const auto& c : cases) {
        auto g = kar::decodeJpeg(readFixture(c.file));
        EXPECT_EQ(g->size(), c.size) << c.file;
        EXPECT_EQ(g->render(QSize(89, 121)).size(), QSize(89, 121)) << c.file;
        auto& jpeg = asJpeg(*g);
        const QImage every = jpeg.decodeAtScale(1, false, {}, true);
        const QImage fast = jpeg.decodeAtScale(1);
        EXPECT_TRUE(jpeg.lastDecodeRepeatedRows()) << c.file;
        EXPECT_EQ(every, fast) << c.file;
    }
}

// Arithmetic-coded data goes on with zeros after it ends, so its rows cannot
// be taken as repeating: a file claiming far more blocks than its size could
// hold is refused at load. Found by fuzzing: 243 bytes claiming 9496 x 24852.
TEST(JpegHostile, ArithmeticCodedFilesAreHeldToTheirSize)
{
    EXPECT_EQ(kar::jpegArithBlockLimit(1000), kar::kJpegArithBaseBlocks + 1000 * kar::kJpegArithBlocksPerByte);
    expectFailure([&] { (void)kar::decodeJpeg(readFixture("fuzz_arithmetic_claims_236mp.jpg")); },
                  jpegError(JERR_IMAGE_TOO_BIG));
    // A real arithmetic-coded photo, sequential and progressive, loads and
    // shows as libjpeg decodes it.
    std::vector<unsigned char> pixels(640 * 480 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>((i * 7) ^ (i / 1920));
    for (bool progressive : {false, true}) {
        auto g = kar::decodeJpeg(compress(640, 480, 3, JCS_RGB, pixels, 90, progressive, true, true));
        EXPECT_EQ(g->size(), QSize(640, 480));
        EXPECT_EQ(asJpeg(*g).decodeAtScale(1, true).size(), QSize(80, 60));
        EXPECT_EQ(g->render(QSize(89, 121)).size(), QSize(89, 121));
    }
}

Bytes cutAt(Bytes file, size_t size, bool endMarker)
{
    file.resize(size);
    if (endMarker)
        file.insert(file.end(), {0xFF, 0xD9});
    return file;
}

TEST(JpegEarlyEnd, RowsAfterTheDataEndsAreTheSameAsDecoded)
{
    expectSameWithoutTheRepeatedRows(readFixture("truncated_data.jpg"), "truncated_data.jpg", false);
    // Found by fuzzing: 220 bytes claiming 9218 x 12589 in four components.
    expectSameWithoutTheRepeatedRows(readFixture("tiny_claiming_116_megapixels.jpg"), "116 megapixels", true);
    // Found by fuzzing: the data of an image with restart intervals ends at a
    // stray marker (0xFF 0x1C); at the interval's end libjpeg searches on and
    // finds restart markers and more data; only the frame marker after them
    // ends the scan for good.
    expectSameWithoutTheRepeatedRows(readFixture("restarts_resume_after_a_stray_marker.jpg"), "stray marker",
                                     true);
    std::vector<unsigned char> gray(300 * 200);
    for (size_t i = 0; i < gray.size(); ++i)
        gray[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> cmyk(120 * 90 * 4);
    for (size_t i = 0; i < cmyk.size(); ++i)
        cmyk[i] = static_cast<unsigned char>(i * 13);
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"4:2:0", rgbPhoto(400, 300)},
        {"gray", compress(300, 200, 1, JCS_GRAYSCALE, gray)},
        {"cmyk", compress(120, 90, 4, JCS_CMYK, cmyk)},
    };
    for (const auto& c : cases)
        for (double part : {0.2, 0.5, 0.9})
            for (bool endMarker : {false, true}) {
                const Bytes cut = cutAt(c.file, static_cast<size_t>(static_cast<double>(c.file.size()) * part), endMarker);
                expectSameWithoutTheRepeatedRows(cut,
                                                 std::string(c.what) + " cut at " + std::to_string(part)
                                                     + (endMarker ? " with an end marker" : ""),
                                                 part < 0.6);
            }
}

TEST(JpegEarlyEnd, AnUnsupportedMarkerWhereTheDataEndsStillFails)
{
    // The scan's data ends at a frame marker of an unsupported process: the
    // rows cannot be taken as repeating past it, and finishing reports it.
    const Bytes photo = rgbPhoto(400, 300);
    Bytes file(photo.begin(), photo.begin() + static_cast<long>(photo.size() / 3));
    file.insert(file.end(), {0xFF, 0xC8, 0xFF, 0xD9});
    auto g = kar::decodeJpeg(file);
    expectFailure([&] { (void)g->render({89, 121}); }, jpegError(JERR_SOF_UNSUPPORTED));
}

// --- Progressive files at 1/8 --------------------------------------------------

// The pixels a 1/8 decode that skips the luma's AC scans gives, against the
// whole file's decode at 1/8.
void expectSameAtOneEighth(const Bytes& file, bool expectSkip, const std::string& what)
{
    auto g = kar::decodeJpeg(file);
    auto& jpeg = asJpeg(*g);
    const QImage whole = jpeg.decodeAtScale(1, true);
    EXPECT_FALSE(jpeg.lastDecodeSkippedScans()) << what;
    EXPECT_FALSE(jpeg.lastDecodeKeptOnlyDc()) << what;
    const QImage planned = jpeg.decodeAtScale(1, false);
    EXPECT_EQ(jpeg.lastDecodeSkippedScans(), expectSkip) << what;
    // The components whose AC scans are left out keep one value a block.
    EXPECT_EQ(jpeg.lastDecodeKeptOnlyDc(), expectSkip) << what;
    ASSERT_EQ(whole.size(), planned.size()) << what;
    ASSERT_EQ(whole.format(), planned.format()) << what;
    for (int y = 0; y < whole.height(); ++y)
        ASSERT_EQ(0, std::memcmp(whole.constScanLine(y), planned.constScanLine(y),
                                 static_cast<size_t>(whole.width() * whole.depth() / 8)))
            << what << ": row " << y;
}

TEST(JpegProgressive, SkippingTheLumaAcScansGivesTheSamePixels)
{
    for (const char* name : {"progressive_420.jpg", "progressive_422.jpg", "progressive_444.jpg",
                             "progressive_411.jpg", "progressive_gray.jpg", "progressive_restarts.jpg",
                             "progressive.jpg"})
        expectSameAtOneEighth(readFixture(name), true, name);
    // Written here by libjpeg, odd sizes, CMYK too.
    expectSameAtOneEighth(rgbPhoto(203, 97, true), true, "rgb 203x97");
    expectSameAtOneEighth(rgbPhoto(1203, 797, true), true, "rgb 1203x797");
    std::vector<unsigned char> cmyk(40 * 24 * 4);
    for (size_t i = 0; i < cmyk.size(); ++i)
        cmyk[i] = static_cast<unsigned char>(i * 37);
    expectSameAtOneEighth(compress(40, 24, 4, JCS_CMYK, cmyk, 90, true), true, "cmyk");
}

TEST(JpegProgressive, FilesThatCannotBePlannedAreDecodedWhole)
{
    // Baseline: one scan, nothing to skip.
    expectSameAtOneEighth(readFixture("baseline.jpg"), false, "baseline");
    // Cut short: the end is not found, so the whole file is decoded.
    Bytes cut = readFixture("progressive_420.jpg");
    cut.resize(cut.size() * 2 / 3);
    expectSameAtOneEighth(cut, false, "truncated");
    // Found by fuzzing: a progressive file whose scans leave some of the first
    // coefficients unrefined; the whole decode smooths those blocks, so the
    // scans cannot be skipped.
    expectSameAtOneEighth(readFixture("unrefined_coefficients.jpg"), false, "unrefined coefficients");
    // Found by fuzzing: an image with restart intervals whose luma AC scan
    // ends at a stray marker (0xFF 0x0B) followed by what looks like a
    // segment; libjpeg skips it as damage while it resynchronises, but
    // between kept segments it would be an unknown marker.
    expectSameAtOneEighth(readFixture("fuzz_stray_marker_between_scans_with_restarts.jpg"), false,
                          "stray marker between scans");
    // Garbage where a segment should start (libjpeg skips it with a warning).
    Bytes garbage = readFixture("progressive_420.jpg");
    garbage.insert(garbage.begin() + 2, {0x12, 0x34});
    expectSameAtOneEighth(garbage, false, "garbage before the end");
}

TEST(JpegProgressive, RenderAtOneEighthSkipsAndLargerScalesDoNot)
{
    auto g = kar::decodeJpeg(rgbPhoto(800, 600, true));
    auto& jpeg = asJpeg(*g);
    (void)g->render({89, 60});
    EXPECT_EQ(jpeg.decodedScale(), 1);
    EXPECT_TRUE(jpeg.lastDecodeSkippedScans());
    (void)g->render({300, 200});
    EXPECT_EQ(jpeg.decodedScale(), 3);
    EXPECT_FALSE(jpeg.lastDecodeSkippedScans());
}

// --- Hostile files -------------------------------------------------------------

size_t findMarker(const Bytes& b, unsigned char marker, size_t from = 2)
{
    for (size_t i = from; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker)
            return i;
    return b.size();
}

TEST(JpegHostile, EndlessScansAreCut)
{
    // The first scan of a progressive file repeated far beyond any real
    // file: libjpeg only warns, our bound stops it.
    const Bytes progressive = readFixture("progressive.jpg");
    const size_t first = findMarker(progressive, 0xDA);
    ASSERT_LT(first, progressive.size());
    // The scan runs from its SOS to the next marker that is neither a
    // stuffed 0xFF nor a restart marker.
    size_t end = first + 2;
    for (; end + 1 < progressive.size(); ++end)
        if (progressive[end] == 0xFF && progressive[end + 1] != 0 &&
            (progressive[end + 1] < 0xD0 || progressive[end + 1] > 0xD7))
            break;
    Bytes file(progressive.begin(), progressive.begin() + static_cast<long>(end));
    for (int i = 0; i < kar::kJpegMaxScans + 50; ++i)
        file.insert(file.end(), progressive.begin() + static_cast<long>(first), progressive.begin() + static_cast<long>(end));
    file.push_back(0xFF);
    file.push_back(0xD9);

    auto g = kar::decodeJpeg(file);
    expectFailure([&] { drawnOnto(*g, {16, 16}); }, jpegError(JERR_BAD_PROGRESSION));
}

TEST(JpegHostile, ScanLimitShrinksWithTheImageAndFollowsTheFileSize)
{
    const struct {
        const char* what;
        long long blocks;
        std::size_t fileSize;
        int limit;
    } cases[] = {
        {"16 x 16, three components, 1 KB", 12, 1000, kar::kJpegMaxScans},
        {"12 MP 4:2:0, 2 MB", 281'250, 2'000'000, kar::kJpegMaxScans},
        {"160 MP 4:2:0, 40 MB", 3'750'000, 40'000'000, (1 << 29) / 3'750'000},
        {"256 MP 4:4:4, 80 MB", 12'582'912, 80'000'000, 64},
        // A scan over every block costs a real file a bit a block at least.
        {"12 MP 4:2:0, 40 KB", 281'250, 40'000, 36},
        {"4096 x 4096 4:4:4, 124 KB", 786'432, 123'735, 40},
        {"256 MP 4:4:4, 1 KB", 12'582'912, 1000, kar::kJpegMinScans},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kar::jpegScanLimit(c.blocks, c.fileSize), c.limit) << c.what;
}

// Found by trying hostile files: 124 KB of progressive 4096 x 4096 data whose
// AC scans repeat 1102 times cost a second and 134 MB before failing at the
// scan limit. Its scans are counted first now: it fails the same way, in
// every decode, before libjpeg allocates anything.
TEST(JpegHostile, ScansPastTheLimitFailBeforeDecoding)
{
    auto g = kar::decodeJpeg(readFixture("progressive_1102_scans_4096.jpg"));
    EXPECT_EQ(g->size(), QSize(4096, 4096));
    auto& jpeg = asJpeg(*g);
    expectFailure([&] { (void)jpeg.decodeAtScale(1, true); }, jpegError(JERR_BAD_PROGRESSION));
    expectFailure([&] { (void)jpeg.decodeAtScale(8); }, jpegError(JERR_BAD_PROGRESSION));
    expectFailure([&] { (void)g->render({89, 121}); }, jpegError(JERR_BAD_PROGRESSION));
    // A real progressive photo's ten scans stay far within any limit.
    auto photo = kar::decodeJpeg(rgbPhoto(640, 480, true));
    EXPECT_EQ(photo->render({89, 121}).size(), QSize(89, 121));
}

TEST(JpegHostile, ProgressiveMemoryIsBounded)
{
    // A tiny progressive file claiming 30000 x 8000 (within the side and
    // area limits) would need about 1.4 GB of coefficients.
    Bytes file = readFixture("progressive.jpg");
    const size_t sof = findMarker(file, 0xC2);
    ASSERT_LT(sof, file.size());
    file[sof + 5] = 8000 >> 8;
    file[sof + 6] = 8000 & 255;
    file[sof + 7] = 30000 >> 8;
    file[sof + 8] = 30000 & 255;
    auto g = kar::decodeJpeg(file);
    EXPECT_EQ(g->size(), QSize(30000, 8000));
    expectFailure([&] { drawnOnto(*g, {89, 121}); }, jpegError(JERR_NO_BACKING_STORE));
}

TEST(JpegHostile, MemoryFollowsTheFileSize)
{
    EXPECT_EQ(kar::jpegMemoryLimit(256), kar::kJpegBaseMemory + 256 * kar::kJpegMemoryPerByte);
    EXPECT_EQ(kar::jpegMemoryLimit(10'000'000), kar::kJpegMaxMemory);
    // Found by fuzzing: 256 bytes of arithmetic-coded progressive data
    // claiming 12824 x 8212 (316 MB of coefficients, within the cap). It was
    // refused when drawn, by the memory limit; being arithmetic-coded, it is
    // now refused at load, by the limit on blocks for its size.
    expectFailure([&] { (void)kar::decodeJpeg(readFixture("tiny_progressive_claiming_105_megapixels.jpg")); },
                  jpegError(JERR_IMAGE_TOO_BIG));
}

TEST(JpegHostile, TinyGrayProgressiveClaimingFifteenThousandSquaredIsRefused)
{
    // 450 MB of coefficients for a file of a few hundred bytes: more than a
    // real 100-megapixel photo needs, so libjpeg refuses before allocating.
    std::vector<unsigned char> pixels(16 * 16, 128);
    Bytes file = compress(16, 16, 1, JCS_GRAYSCALE, pixels, 90, true);
    EXPECT_LT(file.size(), 1000u);
    const size_t sof = findMarker(file, 0xC2);
    ASSERT_LT(sof, file.size());
    file[sof + 5] = 15000 >> 8;
    file[sof + 6] = 15000 & 255;
    file[sof + 7] = 15000 >> 8;
    file[sof + 8] = 15000 & 255;
    auto g = kar::decodeJpeg(file);
    EXPECT_EQ(g->size(), QSize(15000, 15000));
    expectFailure([&] { (void)g->render({89, 121}); }, jpegError(JERR_NO_BACKING_STORE));
}

} // namespace
