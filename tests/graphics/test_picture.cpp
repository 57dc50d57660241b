// The picture loader: dispatch by extension, the texts of its failures and
// the Picture holder's replace-on-success rule, on real files.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "base/Error.h"
#include "graphics/Picture.h"
#include "support_graphics.h"

namespace fs = std::filesystem;

namespace {

using namespace gfxtest;

std::string jpegFixture(const std::string& name) { return fixturePath("jpeg", name); }

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "kar-picture-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs `f` with the current directory set to `dir`.
template <class F>
void inDirectory(const fs::path& dir, F f)
{
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    try {
        f();
    } catch (...) {
        fs::current_path(before);
        throw;
    }
    fs::current_path(before);
}

TEST(PictureExtension, IsTheTextAfterTheLastDotOfTheName)
{
    struct {
        const char* path;
        const char* extension;
    } cases[] = {
        {"a.jpg", "jpg"},     {"a.JPG", "JPG"},          {"/x/y/photo.Jpeg", "Jpeg"}, {"a.b.c.bmp", "bmp"},
        {"dir.jpg/file", ""}, {"dir.jpg/file.ico", "ico"}, {"noext", ""},            {"", ""},
        {"trailing.", ""},    {".hidden", "hidden"},     {"/a/b.c/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kar::pictureExtension(c.path), c.extension) << c.path;
}

TEST(PictureLoader, RefusesUnknownExtensionsBeforeOpening)
{
    struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"", "Unknown picture file extension (.)"},
        {"x.png", "Unknown picture file extension (.png)"},
        {"/no/such/dir/x.PNG", "Unknown picture file extension (.PNG)"},
        {"dir.jpg/file", "Unknown picture file extension (.)"},
        {"photo", "Unknown picture file extension (.)"},
        {"photo.", "Unknown picture file extension (.)"},
        {"a.jpg.gif", "Unknown picture file extension (.gif)"},
        {"a.jp", "Unknown picture file extension (.jp)"},
        {"a.jpgx", "Unknown picture file extension (.jpgx)"},
    };
    for (const auto& c : cases) {
        try {
            kar::loadGraphicFromFile(c.path);
            ADD_FAILURE() << c.path << " loaded";
        } catch (const kar::Error& e) {
            EXPECT_EQ(e.message(), c.message) << c.path;
            EXPECT_EQ(e.kind(), kar::kPictureError);
        }
    }
}

// Each known extension, in any case, reaches its decoder: a file of junk then
// fails with that decoder's own message.
TEST(PictureLoader, DispatchesByExtensionIgnoringCase)
{
    TempDir dir;
    const std::string junk = "this is not a picture of any kind, just text that is long enough.\n";
    struct {
        const char* name;
        const char* messageStart;
    } cases[] = {
        {"a.jpg", "JPEG error #"},          {"a.JPG", "JPEG error #"},
        {"a.jpeg", "JPEG error #"},         {"a.JpEg", "JPEG error #"},
        {"a.bmp", "Bitmap image is not valid"}, {"a.Bmp", "Bitmap image is not valid"},
        {"a.ico", "Icon image is not valid"},   {"a.ICO", "Icon image is not valid"},
        {"a.emf", "Metafile is not valid"},     {"a.EMF", "Metafile is not valid"},
        {"a.wmf", "Metafile is not valid"},     {"a.wMf", "Metafile is not valid"},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.path() / c.name;
        std::ofstream(file, std::ios::binary) << junk;
        const std::string message = loadError(file.string());
        EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << c.name << ": " << message;
    }
    // A real JPEG under an upper-case name loads.
    const fs::path upper = dir.path() / "PHOTO.JPG";
    fs::copy_file(jpegFixture("baseline.jpg"), upper);
    auto g = kar::loadGraphicFromFile(upper.string());
    ASSERT_TRUE(g);
    EXPECT_STREQ(g->kindName(), "JPEG");
}

TEST(PictureLoader, CannotOpenFileNamesTheAbsolutePathAndTheReason)
{
    TempDir dir;
    fs::create_directory(dir.path() / "folder.jpg");
    fs::create_directory(dir.path() / "sub");
    const std::string base = dir.path().string();
    const std::string missing = "No such file or directory";
    const std::string isDir = "Is a directory";
    struct {
        const char* path;     // relative to the temporary folder, the current directory
        std::string shown;    // absolute, not canonicalised
        std::string reason;
    } cases[] = {
        {"missing.jpg", base + "/missing.jpg", missing},
        {"sub/../missing.bmp", base + "/sub/../missing.bmp", missing},
        {"./nowhere/x.ico", base + "/./nowhere/x.ico", missing},
        {"folder.jpg", base + "/folder.jpg", isDir},
    };
    inDirectory(dir.path(), [&] {
        for (const auto& c : cases) {
            try {
                kar::loadGraphicFromFile(c.path);
                ADD_FAILURE() << c.path << " loaded";
            } catch (const kar::Error& e) {
                EXPECT_EQ(e.message(), "Cannot open file \"" + c.shown + "\". " + c.reason) << c.path;
                EXPECT_EQ(e.kind(), kar::kFileError);
            }
        }
    });
    // An absolute path stays as given.
    EXPECT_EQ(loadError(base + "/gone.wmf"), "Cannot open file \"" + base + "/gone.wmf\". " + missing);
}

TEST(PictureLoader, UnreadableFileReportsPermission)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const fs::path file = dir.path() / "locked.jpg";
    fs::copy_file(jpegFixture("baseline.jpg"), file);
    fs::permissions(file, fs::perms::none);
    EXPECT_EQ(loadError(file.string()), "Cannot open file \"" + file.string() + "\". Permission denied");
}

TEST(PictureLoader, OversizedFileIsRefusedWithoutReadingIt)
{
    TempDir dir;
    const fs::path file = dir.path() / "big.jpg";
    { std::ofstream(file, std::ios::binary) << "x"; }
    fs::resize_file(file, 600LL * 1024 * 1024); // sparse: no disk used
    EXPECT_EQ(loadError(file.string()), "Cannot open file \"" + file.string() + "\". File too large");
}

TEST(Picture, ReplacesTheGraphicOnlyWhenLoadingSucceeds)
{
    kar::Picture picture;
    int changes = 0;
    picture.setOnChange([&] { ++changes; });
    EXPECT_TRUE(picture.empty());

    picture.loadFromFile(jpegFixture("baseline.jpg"));
    EXPECT_EQ(changes, 1);
    ASSERT_FALSE(picture.empty());
    kar::Graphic* first = picture.graphic();
    EXPECT_EQ(first->size(), QSize(16, 16));

    for (const std::string& bad : {std::string("x.png"), jpegFixture("empty.jpg"), jpegFixture("missing.jpg"),
                                   jpegFixture("huge_side.jpg")}) {
        EXPECT_THROW(picture.loadFromFile(bad), kar::Error) << bad;
        EXPECT_EQ(picture.graphic(), first) << bad;
        EXPECT_EQ(changes, 1) << bad;
    }

    picture.loadFromFile(jpegFixture("gradient.jpg"));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(picture.graphic()->size(), QSize(64, 64));

    picture.setGraphic(nullptr);
    EXPECT_TRUE(picture.empty());
    EXPECT_EQ(changes, 3);
}

// A file with a sound header and damaged data loads; its error comes with the
// first drawing only.
TEST(Picture, DamagedJpegLoadsAndFailsWhenDrawn)
{
    kar::Picture picture;
    ASSERT_NO_THROW(picture.loadFromFile(jpegFixture("damaged_huffman_ref.jpg")));
    QImage canvas(89, 121, QImage::Format_RGB32);
    QPainter painter(&canvas);
    EXPECT_THROW(picture.graphic()->draw(painter, canvas.rect()), kar::Error);
    EXPECT_NO_THROW(picture.graphic()->draw(painter, canvas.rect()));
}

} // namespace
