// The ICO decoder on the fixtures of tests/data/ico (written by its
// generate.py): entry choice, transparency, PNG entries, damaged files.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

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

// --- PNG entries made in the test ---------------------------------------------

QByteArray savedPng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

std::uint32_t pngCrc(const QByteArray& bytes)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        c ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void putBe32(QByteArray& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((v >> shift) & 0xff));
}

QByteArray chunk(const char* type, const QByteArray& data)
{
    QByteArray out;
    putBe32(out, static_cast<std::uint32_t>(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    putBe32(out, pngCrc(body));
    return out;
}

// A PNG written by hand, for what Qt's writer does not make (gray with
// alpha, Adam7 interlacing): `samples(x, y)` gives a pixel's channels for
// colour type `colourType` at `depth` bits. Rows are unfiltered.
using Samples = std::function<std::vector<int>(int x, int y)>;

QByteArray idatOf(const QByteArray& raw) { return qCompress(raw).mid(4); } // without Qt's length prefix

QByteArray handPng(int w, int h, int colourType, int depth, bool interlaced, const Samples& samples,
                   const QByteArray& extraChunks = {})
{
    QByteArray ihdr;
    putBe32(ihdr, static_cast<std::uint32_t>(w));
    putBe32(ihdr, static_cast<std::uint32_t>(h));
    ihdr.append(static_cast<char>(depth)).append(static_cast<char>(colourType)).append('\0').append('\0');
    ihdr.append(interlaced ? '\1' : '\0');
    struct Pass {
        int x0, y0, dx, dy;
    };
    const std::vector<Pass> passes = interlaced
        ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                            {0, 1, 1, 2}}
        : std::vector<Pass>{{0, 0, 1, 1}};
    QByteArray raw;
    for (const Pass& p : passes) {
        if (p.x0 >= w || p.y0 >= h)
            continue;
        for (int y = p.y0; y < h; y += p.dy) {
            raw.append('\0');
            int bits = 0, acc = 0;
            for (int x = p.x0; x < w; x += p.dx)
                for (const int v : samples(x, y)) {
                    if (depth == 16) {
                        raw.append(static_cast<char>(v >> 8)).append(static_cast<char>(v & 0xff));
                    } else if (depth == 8) {
                        raw.append(static_cast<char>(v));
                    } else {
                        acc = (acc << depth) | v;
                        if ((bits += depth) == 8) {
                            raw.append(static_cast<char>(acc));
                            bits = acc = 0;
                        }
                    }
                }
            if (bits)
                raw.append(static_cast<char>(acc << (8 - bits)));
        }
    }
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + extraChunks + chunk("IDAT", idatOf(raw))
        + chunk("IEND", {});
}

// An icon file of the given entries, directory first.
Bytes iconOf(const std::vector<QByteArray>& entries)
{
    Bytes f(6 + 16 * entries.size(), 0);
    f[2] = 1;
    f[4] = static_cast<unsigned char>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        unsigned char* e = f.data() + 6 + 16 * i;
        e[4] = 1;
        e[6] = 32;
        const auto put32 = [](unsigned char* p, std::size_t v) {
            for (int k = 0; k < 4; ++k)
                p[k] = static_cast<unsigned char>(v >> (8 * k));
        };
        put32(e + 8, static_cast<std::size_t>(entries[i].size()));
        put32(e + 12, f.size());
        f.insert(f.end(), entries[i].begin(), entries[i].end());
    }
    return f;
}

std::unique_ptr<IconGraphic> iconFrom(const std::vector<QByteArray>& entries)
{
    auto graphic = decodeIco(iconOf(entries));
    auto* raw = dynamic_cast<IconGraphic*>(graphic.get());
    EXPECT_NE(raw, nullptr);
    graphic.release();
    return std::unique_ptr<IconGraphic>(raw);
}

// What Qt's own reader makes of a PNG, premultiplied: the whole image, or
// that scaled smoothly to `box` (the picture icons showed before; Qt's
// reader itself scales palette and 16-bit images before premultiplying, so
// that colours of transparent pixels bleed in, which is left out here).
QImage qtDecode(const QByteArray& png, QSize box = QSize())
{
    QByteArray bytes = png;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return box.isValid() ? image.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : image;
}

// Channel differences between two images of one size: the largest, the
// mean, and the share of pixels off by more than 32 in some channel.
struct Difference {
    int largest = 0;
    double mean = 0;
    double far = 0;
};

Difference differenceOf(const QImage& a, const QImage& b)
{
    Difference d;
    long long sum = 0, far = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            int worst = 0;
            for (const int c : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q), qAlpha(p) - qAlpha(q)}) {
                worst = std::max(worst, std::abs(c));
                sum += std::abs(c);
            }
            d.largest = std::max(d.largest, worst);
            far += worst > 32;
        }
    const double pixels = static_cast<double>(a.width()) * a.height();
    d.mean = static_cast<double>(sum) / (4.0 * pixels);
    d.far = static_cast<double>(far) / pixels;
    return d;
}

void expectSameAsQt(const IconGraphic& graphic, std::size_t index, const QByteArray& png, const std::string& what)
{
    const QImage ours = graphic.entryImage(index);
    const QImage qt = qtDecode(png);
    ASSERT_EQ(ours.size(), qt.size()) << what;
    ASSERT_EQ(ours.format(), QImage::Format_ARGB32_Premultiplied) << what;
    int wrong = 0;
    for (int y = 0; y < qt.height(); ++y)
        for (int x = 0; x < qt.width(); ++x)
            if (ours.pixel(x, y) != qt.pixel(x, y) && ++wrong <= 3)
                ADD_FAILURE() << what << " at " << x << "," << y << ": " << hex(ours.pixel(x, y)) << " vs Qt's "
                              << hex(qt.pixel(x, y));
}

// A smooth picture with a soft alpha ramp and a few hard edges, so that the
// two ways of scaling down agree closely.
QRgb smooth(int x, int y, int w, int h)
{
    const int a = x < w / 8 ? 0 : std::min(255, 64 + 191 * y / h);
    return qRgba(255 * x / w, 255 * y / h, (x / 32 % 2) ? 220 : 40, a);
}

} // namespace

namespace {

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

namespace {

// PNG entries of every colour type and depth, each as Qt's writer makes it
// where it can, by hand otherwise.
struct PngKind {
    std::string name;
    QByteArray png;
};

std::vector<PngKind> pngKinds(int w, int h)
{
    QImage rgba(w, h, QImage::Format_ARGB32);
    QImage rgb(w, h, QImage::Format_RGB32);
    QImage gray(w, h, QImage::Format_Grayscale8);
    QImage gray16(w, h, QImage::Format_Grayscale16);
    QImage rgba64(w, h, QImage::Format_RGBA64);
    QImage rgbx64(w, h, QImage::Format_RGBX64);
    QImage indexed(w, h, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 16; ++i)
        table.append(qRgba(i * 16, 255 - i * 16, (i * 80) % 256, i < 4 ? i * 60 : 255));
    indexed.setColorTable(table);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = smooth(x, y, w, h);
            rgba.setPixel(x, y, c);
            rgb.setPixel(x, y, c | 0xff000000u);
            gray.setPixel(x, y, c);
            reinterpret_cast<quint16*>(gray16.scanLine(y))[x] = static_cast<quint16>(257 * x * 255 / w + y % 7);
            rgba64.setPixelColor(x, y, QColor::fromRgba64(static_cast<quint16>(65535 * x / w + y % 13),
                                                          static_cast<quint16>(65535 * y / h), 40000,
                                                          static_cast<quint16>(x < w / 8 ? 0 : 20000 + 45535 * y / h)));
            rgbx64.setPixelColor(x, y, QColor::fromRgba64(static_cast<quint16>(65535 * y / h + x % 11), 1234,
                                                          static_cast<quint16>(65535 * x / w), 65535));
            indexed.setPixel(x, y, static_cast<uint>((x / 32 + y / 32) % 16));
        }
    const auto grayAlpha = [w, h](int x, int y) {
        return std::vector<int>{255 * x / w, x < w / 8 ? 0 : 64 + 191 * y / h};
    };
    const auto grayAlpha16 = [w, h](int x, int y) {
        return std::vector<int>{65535 * x / w + y % 5, x < w / 8 ? 0 : 16000 + 49535 * y / h};
    };
    const auto gray2 = [](int x, int y) { return std::vector<int>{(x / 32 + y / 32) % 4}; };
    QByteArray grayKey;
    grayKey.append('\0').append('\1'); // gray value 1 is transparent
    return {
        {"RGBA", savedPng(rgba)},
        {"RGB", savedPng(rgb)},
        {"palette with tRNS", savedPng(indexed)},
        {"gray", savedPng(gray)},
        {"gray, 16 bits", savedPng(gray16)},
        {"RGBA, 16 bits", savedPng(rgba64)},
        {"RGB, 16 bits", savedPng(rgbx64)},
        {"gray with alpha", handPng(w, h, 4, 8, false, grayAlpha)},
        {"gray with alpha, 16 bits", handPng(w, h, 4, 16, false, grayAlpha16)},
        {"gray, 2 bits, with tRNS", handPng(w, h, 0, 2, false, gray2, chunk("tRNS", grayKey))},
        {"RGBA, interlaced", handPng(w, h, 6, 8, true, [w, h](int x, int y) {
             const QRgb c = smooth(x, y, w, h);
             return std::vector<int>{qRed(c), qGreen(c), qBlue(c), qAlpha(c)};
         })},
    };
}

} // namespace

TEST(Ico, PngEntriesOfEveryKindDecodeAsQtDoes)
{
    const QSize box(89, 121);
    for (const PngKind& kind : pngKinds(230, 260)) {
        if (kind.name.find("16 bits") != std::string::npos) {
            EXPECT_EQ(kind.png[24], 16) << kind.name; // IHDR's bit depth: the writer kept 16 bits
        }
        if (kind.name.find("palette") != std::string::npos) {
            EXPECT_TRUE(kind.png[25] == 3 && kind.png.contains("tRNS")) << kind.name;
        }
        // Two entries, so that the larger is the one drawn into the box.
        const auto graphic = iconFrom({kind.png, savedPng(QImage(16, 16, QImage::Format_RGB32))});
        ASSERT_EQ(graphic->entries().size(), 2u) << kind.name;
        EXPECT_EQ(graphic->entries()[0].size, QSize(230, 260)) << kind.name;
        // At its own size: pixel for pixel.
        expectSameAsQt(*graphic, 0, kind.png, kind.name);
        // Into the box: averaging against Qt's smooth scaling, close; far
        // apart only along the hard edges of the palette blocks.
        const QImage ours = graphic->render(box);
        const QImage qt = qtDecode(kind.png, box);
        ASSERT_EQ(ours.size(), box) << kind.name;
        ASSERT_EQ(qt.size(), box) << kind.name;
        const Difference d = differenceOf(ours, qt);
        EXPECT_LE(d.mean, 4.0) << kind.name;
        EXPECT_LE(d.far, 0.1) << kind.name;
    }
}

TEST(Ico, PngEntriesOfTheFixturesDecodeAsQtDoes)
{
    const struct {
        const char* file;
        std::size_t entry;
    } cases[] = {{"multi.ico", 2}, {"png_only.ico", 0}};
    for (const auto& c : cases) {
        const Bytes file = readFixture(c.file);
        const auto graphic = icon(c.file);
        const IconGraphic::Entry& e = graphic->entries()[c.entry];
        ASSERT_TRUE(e.png);
        const QByteArray png(reinterpret_cast<const char*>(file.data()) + e.offset, e.length);
        expectSameAsQt(*graphic, c.entry, png, c.file);
        const QSize box = e.size / 2 + QSize(1, 1);
        const Difference d = differenceOf(IconGraphic(file, {e}).render(box), qtDecode(png, box));
        EXPECT_LE(d.mean, 16.0) << c.file; // a few pixels, each a sharp edge
    }
}

// Non-interlaced entries cost one row, so they may be as large as bitmap
// entries; interlaced ones are decoded whole and stay small.
TEST(Ico, PngEntrySideLimitsDependOnInterlacing)
{
    const auto opaque = [](int x, int y) { return std::vector<int>{x % 256, y % 256, 7}; };
    const struct {
        int width;
        bool interlaced;
        bool loads;
    } cases[] = {
        {3000, false, true}, {4096, false, true}, {4097, false, false}, {2048, true, true}, {2049, true, false},
    };
    for (const auto& c : cases) {
        const Bytes file = iconOf({handPng(c.width, 3, 2, 8, c.interlaced, opaque)});
        const std::string what = std::to_string(c.width) + (c.interlaced ? " interlaced" : "");
        if (!c.loads) {
            EXPECT_THROW(decodeIco(file), Error) << what;
            continue;
        }
        auto graphic = decodeIco(file);
        EXPECT_EQ(graphic->size(), QSize(c.width, 3)) << what;
        const QImage box = graphic->render({89, 121});
        ASSERT_EQ(box.size(), QSize(89, 121)) << what;
        EXPECT_EQ(qAlpha(box.pixel(40, 60)), 255) << what;
    }
}

// Every row of a PNG entry must be inflated to draw it, so its samples are
// held to what a draw can inflate within its budget, checked from the IHDR
// at load. The data is a token: nothing is decoded at load.
TEST(Ico, PngEntrySamplesAreHeldToWhatADrawCanInflate)
{
    const auto declaring = [](int width, int height, int depth, int colourType) {
        QByteArray ihdr;
        putBe32(ihdr, static_cast<std::uint32_t>(width));
        putBe32(ihdr, static_cast<std::uint32_t>(height));
        ihdr.append(static_cast<char>(depth)).append(static_cast<char>(colourType)).append('\0').append('\0');
        ihdr.append('\0');
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idatOf("\0\0\0\0"))
            + chunk("IEND", {});
    };
    const struct {
        const char* what;
        int width, height, depth, colourType;
        bool loads;
    } cases[] = {
        {"2048 x 2048 RGBA, 16 MB", 2048, 2048, 8, 6, true},
        {"2048 x 2049 RGBA", 2048, 2049, 8, 6, false},
        {"4096 x 4096 gray, 16 MB", 4096, 4096, 8, 0, true},
        {"4096 x 4096 gray and alpha", 4096, 4096, 8, 4, false},
        {"4096 x 4096 palette", 4096, 4096, 8, 3, true},
        {"4096 x 4096 RGB", 4096, 4096, 8, 2, false},
        {"2048 x 2048 16-bit RGBA", 2048, 2048, 16, 6, false},
        {"1448 x 1448 16-bit RGBA", 1448, 1448, 16, 6, true},
        {"4096 x 4096 1-bit gray", 4096, 4096, 1, 0, true},
        {"depth 7", 16, 16, 7, 0, false},
        {"colour type 5", 16, 16, 8, 5, false},
    };
    for (const auto& c : cases) {
        const Bytes file = iconOf({declaring(c.width, c.height, c.depth, c.colourType)});
        if (c.loads) {
            EXPECT_EQ(decodeIco(file)->size(), QSize(c.width, c.height)) << c.what;
        } else {
            EXPECT_THROW(decodeIco(file), Error) << c.what;
        }
    }
}

// Found by trying hostile icons: a 64 KB entry inflating to 4096 x 4096 RGBA,
// and two 4096 x 4096 16-bit entries, each cost two to five times the draw
// budget. They are refused at load now.
TEST(Ico, HostileLargePngEntriesAreRefusedAtLoad)
{
    for (const char* name : {"png_4096_compressed_bomb.ico", "png_4096_16bit_two_entries.ico"}) {
        EXPECT_EQ(loadError(fixture(name)), "Icon image is not valid") << name;
    }
}

// Damage inside the image data passes the load's chunk check and fails the
// render with the icon's message.
TEST(Ico, PngImageDataDamagedFailsTheRender)
{
    const auto opaque = [](int x, int y) { return std::vector<int>{x % 256, y % 256, (x ^ y) % 256}; };
    QByteArray raw;
    for (int y = 0; y < 64; ++y) {
        raw.append('\0');
        for (int x = 0; x < 64 * 3; ++x)
            raw.append(static_cast<char>((x * y) % 251));
    }
    const QByteArray whole = idatOf(raw);
    // Builds a 64 x 64 RGB PNG (or `side` when given) around `idat`.
    const auto withIdat = [](const QByteArray& idat, int side = 64) {
        QByteArray ihdr;
        putBe32(ihdr, static_cast<std::uint32_t>(side));
        putBe32(ihdr, static_cast<std::uint32_t>(side));
        ihdr.append('\x08').append('\x02').append('\0').append('\0').append('\0');
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", {});
    };
    QByteArray badBlock = whole;
    for (qsizetype i = 2; i < badBlock.size() - 4; ++i)
        badBlock[i] = '\xff'; // deflate block type 3 does not exist
    const struct {
        const char* name;
        QByteArray png;
    } cases[] = {
        {"IDAT cut to half", withIdat(whole.left(whole.size() / 2))},
        {"IDAT of a few bytes", withIdat(whole.left(6))},
        {"deflate data damaged", withIdat(badBlock)},
        {"rows missing", withIdat(idatOf(raw.left(raw.size() / 3)))},
        {"4096 x 4096 declared, 64 x 64 given", withIdat(whole, 4096)},
        {"no IEND, data cut", handPng(40, 40, 2, 8, false, opaque).left(60)},
    };
    const auto sound = withIdat(whole);
    EXPECT_EQ(iconFrom({sound})->render({89, 121}).size(), QSize(89, 121));
    for (const auto& c : cases) {
        std::unique_ptr<Graphic> graphic;
        try {
            graphic = decodeIco(iconOf({c.png}));
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "Icon image is not valid") << c.name; // refused at load: as good
            continue;
        }
        for (const QSize box : {QSize(89, 121), QSize(64, 64)}) {
            auto fresh = decodeIco(iconOf({c.png}));
            try {
                (void)fresh->render(box);
                ADD_FAILURE() << c.name << ": no error";
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), "Icon image is not valid") << c.name;
            }
        }
    }
}

TEST(Ico, PngRenderStopsWhenAsked)
{
    const auto graphic = iconFrom({pngKinds(64, 64)[0].png});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(graphic->render({32, 32}, stop.get_token()).isNull());
    EXPECT_EQ(graphic->render({32, 32}).size(), QSize(32, 32)); // nothing kept from the stopped one
}

// A colour profile or text that inflates past libpng's chunk limits is
// dropped (it is ancillary), and the entry draws as without it.
TEST(Ico, PngChunksOverTheLimitsAreDropped)
{
    const auto pixels = [](int x, int y) { return std::vector<int>{x * 9, y * 9, 99, 200}; };
    const QByteArray bomb = qCompress(QByteArray(4 << 20, '\0'), 9).mid(4);
    const QByteArray profile = QByteArray("p\0\0", 3) + bomb;
    const QByteArray text = QByteArray("Comment\0\0", 9) + bomb;
    const QByteArray plain = handPng(20, 20, 6, 8, false, pixels);
    const QByteArray hostile = handPng(20, 20, 6, 8, false, pixels, chunk("iCCP", profile) + chunk("zTXt", text));
    const QImage want = iconFrom({plain})->render({10, 10});
    const auto graphic = iconFrom({hostile});
    EXPECT_EQ(graphic->entryImage(0), iconFrom({plain})->entryImage(0));
    EXPECT_EQ(graphic->render({10, 10}), want);
}
