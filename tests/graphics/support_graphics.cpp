/*
 * Draws pictures into in-memory images and checks the resulting pixels, allowing small colour
 * differences. drawnOnto does the painting for the helpers here, and renderFile puts the
 * application object and the file load in front of it. expectOutcomes instead runs a table of
 * files through a loader and compares error messages. TempDir owns a folder on disk for as long as
 * the object lives.
 */
#include "support_graphics.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <iterator>

#include <QGuiApplication>
#include <QPainter>
#include <QString>
#include <QTemporaryDir>

#include "base/Error.h"
#include "base/Platform.h"
#include "graphics/Picture.h"

namespace gfxtest {

std::string fixturePath(const std::string& folder, const std::string& name)
{
    return std::string(KAR_TEST_DATA) + "/" + folder + "/" + name;
}

// A file that cannot be opened records a failure but does not stop the test; the caller then gets
// empty bytes.
kar::Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return kar::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ensureGui()
{
    if (QGuiApplication::instance())
        return;
    // A platform already set in the environment wins over offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so both must live as long as it does,
    // hence the statics.
    static int argc = 1;
    static char name[] = "graphics_test";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv); // never deleted: fonts need it to the end
}

// An empty target stands for the whole canvas.
QImage drawnOnto(kar::Graphic& graphic, QSize size, QColor background, QRect target, QImage::Format format)
{
    QImage canvas(size, format);
    canvas.fill(background);
    QPainter painter(&canvas);
    graphic.draw(painter, target.isEmpty() ? canvas.rect() : target);
    // Ends painting before the image is handed out, as the painter would otherwise still be active
    // on it.
    painter.end();
    return canvas;
}

QImage renderFile(const std::string& path, QRect target, QSize size)
{
    ensureGui();
    auto graphic = kar::loadGraphicFromFile(path);
    return drawnOnto(*graphic, size, Qt::white, target, QImage::Format_ARGB32);
}

// Exceptions other than kar::Error pass through to the caller.
std::string loadError(const std::string& path)
{
    try {
        kar::loadGraphicFromFile(path);
    } catch (const kar::Error& e) {
        return e.message();
    }
    return "(loaded)";
}

// Pads to eight digits, alpha first, so 0x000000ff gives "000000ff" and not "ff".
std::string hex(QRgb colour)
{
    return QString::number(colour, 16).rightJustified(8, '0').toStdString();
}

::testing::AssertionResult colorNear(const QImage& image, int x, int y, QColor expected)
{
    const QColor c = image.pixelColor(x, y);
    // The differences of the three channels are summed and alpha is ignored: (245,10,10) against
    // pure red gives 10+10+10 = 30 and still passes.
    const int d = std::abs(c.red() - expected.red()) + std::abs(c.green() - expected.green()) +
                  std::abs(c.blue() - expected.blue());
    if (d <= 30)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << c.name().toStdString()
                                         << ", expected " << expected.name().toStdString();
}

int countPixels(const QImage& image, QRect area, const std::function<bool(QColor)>& test)
{
    int count = 0;
    // QRect's bottom and right are inclusive, hence <=: a height of 20 from y 10 ends at 29.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += test(image.pixelColor(x, y));
    return count;
}

// qGray weights the channels, so saturated colours can count as dark too: pure red gives 87 and
// pure green 127.
bool isDark(QColor c)
{
    return qGray(c.rgb()) < 128;
}

bool isMagenta(QColor c)
{
    return c.red() > 150 && c.blue() > 150 && c.green() < 100;
}

void expectLeftHalfRed(const QImage& image)
{
    // Needs an image of at least 38 by 38. Columns 17 to 22 stay unchecked, which leaves room for
    // a soft edge around the middle of a 40-pixel width.
    for (int y : {2, 20, 37}) {
        EXPECT_TRUE(colorNear(image, 3, y, Qt::red));
        EXPECT_TRUE(colorNear(image, 16, y, Qt::red));
        EXPECT_TRUE(colorNear(image, 23, y, Qt::white));
        EXPECT_TRUE(colorNear(image, 37, y, Qt::white));
    }
}

void expectCorners(const QImage& image, QColor topLeft, QColor topRight, QColor bottomLeft, QColor bottomRight)
{
    // Mirrors the 4-pixel inset: at width 40, right is 35, four pixels short of the last column,
    // 39.
    const int right = image.width() - 5, bottom = image.height() - 5;
    EXPECT_TRUE(colorNear(image, 4, 4, topLeft));
    EXPECT_TRUE(colorNear(image, right, 4, topRight));
    EXPECT_TRUE(colorNear(image, 4, bottom, bottomLeft));
    EXPECT_TRUE(colorNear(image, right, bottom, bottomRight));
}

// Checks two full rows and two full columns, out to the image edges. With inset 5 on a 40 by 40
// image these are rows and columns 5 and 34.
void expectWhiteRing(const QImage& image, int inset)
{
    const int right = image.width() - 1 - inset, bottom = image.height() - 1 - inset;
    for (int x = 0; x < image.width(); ++x) {
        EXPECT_TRUE(colorNear(image, x, inset, Qt::white));
        EXPECT_TRUE(colorNear(image, x, bottom, Qt::white));
    }
    for (int y = 0; y < image.height(); ++y) {
        EXPECT_TRUE(colorNear(image, inset, y, Qt::white));
        EXPECT_TRUE(colorNear(image, right, y, Qt::white));
    }
}

Loader decodingWith(Decoder decode)
{
    return [decode](const std::string& path) { return decode(readBytes(path)); };
}

// An empty expected message means the file must load. An error thrown by the check counts as the
// outcome just like one from the loader.
void expectOutcomes(const std::string& folder, const Loader& load, const LoadedCheck& check,
                    std::initializer_list<Outcome> cases)
{
    for (const Outcome& c : cases) {
        SCOPED_TRACE(c.file);
        std::string message;
        try {
            const std::unique_ptr<kar::Graphic> graphic = load(fixturePath(folder, c.file));
            if (!graphic) {
                ADD_FAILURE() << "the loader gave no graphic";
                // Skips the message comparison, so a missing graphic is reported once.
                continue;
            }
            check(*graphic);
        } catch (const kar::Error& e) {
            EXPECT_EQ(e.kind(), kar::kPictureError);
            message = e.message();
        }
        EXPECT_EQ(message, c.message);
    }
}

// The image is dropped: what counts is that drawing at this tiny, uneven size completes.
void drawIntoSmallCanvas(kar::Graphic& graphic)
{
    drawnOnto(graphic, QSize(7, 4), Qt::transparent, QRect(), QImage::Format_ARGB32_Premultiplied);
}

void expectRedrawMatchesTheFirst(const std::string& path)
{
    ensureGui();
    auto graphic = kar::loadGraphicFromFile(path);
    const QImage first = drawnOnto(*graphic, QSize(40, 40), Qt::white, QRect(), QImage::Format_ARGB32);
    const QImage second = drawnOnto(*graphic, QSize(40, 40), Qt::white, QRect(), QImage::Format_ARGB32);
    // Two blank images would also be equal, so this first proves that the second drawing left
    // something.
    EXPECT_TRUE(colorNear(second, 4, 4, Qt::red));
    EXPECT_EQ(first, second);
}

void expectTextDrawsGlyphs(const std::string& path)
{
    // The fixtures write black text; red or blue figures must not pass for it.
    const QImage image = renderFile(path);
    EXPECT_GT(countPixels(image, image.rect(),
                          [](QColor c) { return c.red() < 80 && c.green() < 80 && c.blue() < 80; }),
              10);
}

void expectDrawingStaysInsideTheTarget(const std::string& path)
{
    // The target covers pixels 10 to 29 both ways, so the blue centre proves that something was
    // drawn and the ring at inset 5 lies outside it.
    const QImage image = renderFile(path, QRect(10, 10, 20, 20));
    EXPECT_TRUE(colorNear(image, 20, 20, Qt::blue));
    expectWhiteRing(image, 5);
}

TempDir::TempDir()
{
    QTemporaryDir made(QDir::tempPath() + "/kar-graphics-XXXXXX");
    if (!made.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    // `made` is destroyed when the constructor ends and would take the folder with it; from here
    // on the destructor does the removal.
    made.setAutoRemove(false);
    path_ = kar::pathFromUtf8(QDir::toNativeSeparators(made.path()).toStdString());
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::file(const std::string& name, const kar::Bytes& bytes) const
{
    const std::filesystem::path path = path_ / name;
    // The temporary stream closes at the end of the statement, before the path is returned for
    // reading. An existing file of that name is overwritten.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace gfxtest
