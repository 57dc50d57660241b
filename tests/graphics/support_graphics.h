// What the graphics tests share: fixture files, the GUI that text drawing
// needs, drawing a graphic onto a canvas, pixel checks, and the table of
// which fixtures load and with what message the others fail.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>

#include "graphics/Decoders.h"
#include "graphics/Graphic.h"

namespace gfxtest {

// Absolute path of tests/data/<folder>/<name>.
std::string fixturePath(const std::string& folder, const std::string& name);

// The whole file's bytes. A file that cannot be opened fails the running test
// (and yields no bytes), so a missing fixture is not mistaken for a damaged one.
kar::Bytes readBytes(const std::string& path);

// Creates the process's QGuiApplication once (offscreen unless
// QT_QPA_PLATFORM says otherwise); drawing text needs its fonts. It lives
// until the process ends.
void ensureGui();

// A canvas of `size` and `format` filled with `background`, with `graphic`
// drawn into `target` (the whole canvas when `target` is empty). Lets
// kar::Error from the draw through.
QImage drawnOnto(kar::Graphic& graphic, QSize size, QColor background = Qt::white, QRect target = QRect(),
                 QImage::Format format = QImage::Format_RGB32);

// The file at `path` loaded by kar::loadGraphicFromFile and drawn into
// `target` of a white ARGB32 canvas of `size`, with the GUI up (metafiles draw
// text). Lets kar::Error through.
QImage renderFile(const std::string& path, QRect target = QRect(0, 0, 40, 40), QSize size = QSize(40, 40));

// The message kar::loadGraphicFromFile fails with on `path`, or "(loaded)".
std::string loadError(const std::string& path);

// A colour as eight hex digits (alpha first), so that a failed comparison
// shows readable colours.
std::string hex(QRgb colour);

// Whether the pixel at (x, y) is within 30 of `expected` (the sum of the red,
// green and blue differences).
::testing::AssertionResult colorNear(const QImage& image, int x, int y, QColor expected);

// How many pixels of `area` satisfy `test`.
int countPixels(const QImage& image, QRect area, const std::function<bool(QColor)>& test);

// Darker than middle grey.
bool isDark(QColor c);

// Clearly magenta: red and blue above 150, green below 100.
bool isMagenta(QColor c);

// Red on the left half of a 40 x 40 canvas, white on the right.
void expectLeftHalfRed(const QImage& image);

// The four corners of a 40 x 40 canvas, 4 pixels in: top left, top right,
// bottom left, bottom right.
void expectCorners(const QImage& image, QColor topLeft, QColor topRight, QColor bottomLeft, QColor bottomRight);

// White along the row and column `inset` pixels in from each edge of a square
// canvas: nothing was drawn outside a target that lies within that ring.
void expectWhiteRing(const QImage& image, int inset);

// A fixture and how loading it ends: "" loads, otherwise the message of its
// kar::Error (of kind kPictureError).
struct Outcome {
    const char* file;
    std::string message;
};

// Loads the file at `path` (or throws kar::Error).
using Loader = std::function<std::unique_ptr<kar::Graphic>(const std::string& path)>;
using LoadedCheck = std::function<void(kar::Graphic&)>;
using Decoder = std::unique_ptr<kar::Graphic> (*)(kar::Bytes);

// A loader that reads the whole file and hands its bytes to `decode`.
Loader decodingWith(Decoder decode);

// Loads every case's file, a name in tests/data/<folder>, with `load` and
// checks its outcome; on a graphic that loads `check` runs (it may draw, and a
// kar::Error it lets through counts as the outcome). Each case is traced by
// its file name.
void expectOutcomes(const std::string& folder, const Loader& load, const LoadedCheck& check,
                    std::initializer_list<Outcome> cases);

// Draws into a 7 x 4 transparent canvas: whatever loads must draw as well.
void drawIntoSmallCanvas(kar::Graphic& graphic);

// Behaviours every metafile player shares, each checked on one fixture of
// its format at `path`, drawn as by renderFile.
//
// A picture with an embedded bitmap whose top-left corner is red: the second
// draw repeats the first exactly.
void expectRedrawMatchesTheFirst(const std::string& path);
// Text: more than 10 pixels of the canvas end up dark.
void expectTextDrawsGlyphs(const std::string& path);
// A blue ellipse filling the frame, drawn into the middle 20 x 20: blue in
// the middle, white on the ring 5 pixels in.
void expectDrawingStaysInsideTheTarget(const std::string& path);

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes `bytes` to the file `name` in the folder and returns its path.
    std::filesystem::path file(const std::string& name, const kar::Bytes& bytes) const;

private:
    std::filesystem::path path_;
};

} // namespace gfxtest
