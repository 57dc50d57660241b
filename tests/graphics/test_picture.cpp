// The picture loader: dispatch by extension, the texts of its failures and
// the Picture holder's replace-on-success rule, on real files.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QtGlobal>

#include "base/Error.h"
#include "base/Paths.h"
#include "base/Platform.h"
#include "base/Translate.h"
#include "graphics/Picture.h"
#include "support_fifo.h"
#include "support_graphics.h"

namespace fs = std::filesystem;

namespace {

using namespace gfxtest;

std::string jpegFixture(const std::string& name) { return fixturePath("jpeg", name); }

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

// `p` separated as the system separates (backslashes on Windows), as the
// loader's messages show absolute paths.
std::string native(std::string p)
{
    if (kar::drivePathsAreNative())
        std::replace(p.begin(), p.end(), '/', '\\');
    return p;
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

// Photo paths with letters beyond ASCII (beyond the ANSI code page on
// Windows) load, whether the format is read whole or kept open.
TEST(PictureLoader, PathsWithLettersBeyondAsciiLoad)
{
    TempDir dir;
    const fs::path folder = dir.path() / kar::pathFromUtf8("Foto \u041a\u0430\u0440\u044b");
    fs::create_directory(folder);
    const struct {
        const char* name;
        std::string fixture;
        const char* kind;
    } cases[] = {
        {"\u0421\u0435\u0440\u0433\u0435\u0439.jpg", jpegFixture("baseline.jpg"), "JPEG"},
        {"\u674e\u5c0f\u9f8d \U0001F600.bmp", fixturePath("bmp", "rgb24.bmp"), "Bitmap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = kar::utf8FromPath(folder / kar::pathFromUtf8(c.name));
        fs::copy_file(kar::pathFromUtf8(c.fixture), kar::pathFromUtf8(path));
        const kar::PictureRead read = kar::readPictureFile(path);
        ASSERT_TRUE(read.graphic) << loadError(path);
        EXPECT_STREQ(read.graphic->kindName(), c.kind);
        ASSERT_TRUE(read.stamp);
        EXPECT_EQ(*read.stamp, kar::stampPictureFile(path));
        EXPECT_EQ(read.stamp->size, static_cast<long long>(fs::file_size(kar::pathFromUtf8(path))));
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

// BMP, EMF and WMF pictures are read from their file while shown; a user may
// still rename another file into its place between draws, on every system,
// and it loads in its turn. A draw of the one shown then goes on with the
// file it loaded where the system keeps an open file (POSIX); where none may
// stay open (Windows) it fails as on a file that shrank, and never shows the
// other file's picture.
TEST(PictureLoader, AShownFileCanBeReplacedByRename)
{
    // A bitmap of one colour; the metafiles are fixtures.
    const auto bitmap = [](const fs::path& where, Qt::GlobalColor colour) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdWString(where.wstring()), "BMP"));
    };
    struct {
        const char* format;
        const char* shown; // fixtures, or empty for the bitmaps above
        const char* next;
    } cases[] = {
        {"bmp", "", ""},
        {"emf", "ellipse_blue.emf", "clip_rect.emf"},
        {"wmf", "ellipse_blue.wmf", "latin_text.wmf"},
    };
    const QSize box(40, 30);
    const QSize larger(48, 36);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        TempDir dir;
        const fs::path photo = dir.path() / (std::string("photo.") + c.format);
        const fs::path original = dir.path() / (std::string("original.") + c.format);
        const fs::path next = dir.path() / (std::string("next.") + c.format);
        if (*c.shown) {
            fs::copy_file(fixturePath(c.format, c.shown), original);
            fs::copy_file(fixturePath(c.format, c.next), next);
        } else {
            bitmap(original, Qt::red);
            bitmap(next, Qt::blue);
        }
        fs::copy_file(original, photo);
        std::unique_ptr<kar::Graphic> shown = kar::loadGraphicFromFile(photo.string());
        ASSERT_TRUE(shown);
        const QImage first = shown->render(box);
        ASSERT_FALSE(first.isNull());

        std::error_code ec;
        fs::rename(next, photo, ec);
        ASSERT_FALSE(ec) << ec.message();
        std::unique_ptr<kar::Graphic> replaced = kar::loadGraphicFromFile(photo.string());
        ASSERT_TRUE(replaced);
        EXPECT_NE(replaced->render(box), first);

        std::optional<QImage> redrawn;
        try {
            redrawn = shown->render(larger);
        } catch (const kar::Error& e) {
            EXPECT_TRUE(kar::drivePathsAreNative()) << e.message();
            EXPECT_EQ(e.message(), "Bitmap image is not valid");
        }
        if (redrawn) {
            EXPECT_NE(*redrawn, replaced->render(larger));
            if (!kar::drivePathsAreNative()) {
                EXPECT_EQ(*redrawn, kar::loadGraphicFromFile(original.string())->render(larger));
            }
        }
    }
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
        std::string shown;    // absolute, without "." and ".." parts
        std::string reason;
    } cases[] = {
        {"missing.jpg", native(base + "/missing.jpg"), missing},
        {"sub/../missing.bmp", native(base + "/missing.bmp"), missing},
        {"./nowhere/x.ico", native(base + "/nowhere/x.ico"), missing},
        {"sub/./../sub/deeper/../x.emf", native(base + "/sub/x.emf"), missing},
        {"folder.jpg", native(base + "/folder.jpg"), isDir},
        {"./folder.jpg", native(base + "/folder.jpg"), isDir},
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
    // An absolute path stays as given, only normalised.
    EXPECT_EQ(loadError(base + "/gone.wmf"), "Cannot open file \"" + native(base + "/gone.wmf") + "\". " + missing);
    EXPECT_EQ(loadError(base + "/sub/../gone.wmf"), "Cannot open file \"" + native(base + "/gone.wmf") + "\". " + missing);
}

TEST(PictureLoader, UnreadableFileReportsPermission)
{
    TempDir dir;
    const fs::path file = dir.path() / "locked.jpg";
    fs::copy_file(jpegFixture("baseline.jpg"), file);
    fs::permissions(file, fs::perms::none);
    if (kar::canReadFile(file.string()))
        GTEST_SKIP() << "this user reads files without read permission (root, or Windows's mode bits)";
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

// A BMP is kept open rather than read, but is opened with the same checks:
// too large, or a pipe (which must not stall the open), is refused.
TEST(PictureLoader, BitmapFilesAreOpenedWithTheSameChecks)
{
    TempDir dir;
    const fs::path big = dir.path() / "big.bmp";
    { std::ofstream(big, std::ios::binary) << "BM"; }
    fs::resize_file(big, 600LL * 1024 * 1024); // sparse: no disk used
    EXPECT_EQ(loadError(big.string()), "Cannot open file \"" + big.string() + "\". File too large");
}

// A pipe or device named as a photo is refused for what it is, by loading and
// by taking its stamps, whether the format is read whole or kept open.
TEST(PictureLoader, PipesAreRefusedAsNoRegularFile)
{
    TempDir dir;
    std::string why;
    if (!makeFifo((dir.path() / "probe").string(), why))
        GTEST_SKIP() << "no FIFO: " << why;
    for (const char* name : {"pipe.bmp", "pipe.jpg", "pipe.ico", "pipe.emf"}) {
        const fs::path pipe = dir.path() / name;
        ASSERT_TRUE(makeFifo(pipe.string(), why)) << why;
        const std::string expected = "Cannot open file \"" + pipe.string() + "\". It is not a regular file";
        EXPECT_EQ(loadError(pipe.string()), expected);
        try {
            (void)kar::stampPictureFile(pipe.string());
            ADD_FAILURE() << name << ": stamped";
        } catch (const kar::Error& e) {
            EXPECT_EQ(e.message(), expected);
        }
    }
    const fs::path device = dir.path() / "null.jpg";
    fs::create_symlink("/dev/null", device);
    EXPECT_EQ(loadError(device.string()), "Cannot open file \"" + device.string() + "\". It is not a regular file");
    // The reason is our own text, shown in the user's language.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"LANGUAGE", "LC_ALL"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    qunsetenv("LANGUAGE");
    qputenv("LC_ALL", "id_ID.UTF-8");
    kar::installTranslation();
    EXPECT_EQ(loadError(device.string()), "Cannot open file \"" + device.string() + "\". Itu bukan berkas biasa");
    for (const auto& [name, value] : saved) {
        if (value)
            qputenv(name, QByteArray::fromStdString(*value));
        else
            qunsetenv(name);
    }
    kar::installTranslation();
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

// Sets XDG_DATA_HOME for the scope, restoring what it was.
class DataHome {
public:
    explicit DataHome(const fs::path& dir)
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            old_ = old;
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.string()));
        // Where XDG_DATA_HOME means nothing (Windows), the same folder.
        kar::setDataHomeForTesting(dir.string());
    }
    ~DataHome()
    {
        kar::setDataHomeForTesting(std::nullopt);
        if (old_)
            qputenv("XDG_DATA_HOME", QByteArray::fromStdString(*old_));
        else
            qunsetenv("XDG_DATA_HOME");
    }

private:
    std::optional<std::string> old_;
};

// A path with a drive letter names the mapped folder under the data home;
// the extension is read from the path as written.
TEST(PictureLoader, MapsPhotoPathsWrittenOnWindows)
{
    TempDir dir;
    DataHome home(dir.path());
    const fs::path folder = dir.path() / "karyawan" / "drive_d" / "Karyawan" / "Foto";
    fs::create_directories(folder);
    fs::copy_file(jpegFixture("baseline.jpg"), folder / "1001.jpg");
    for (const std::string path : {"D:\\Karyawan\\Foto\\1001.jpg", "d:/Karyawan/Foto/1001.jpg",
                                   "D:\\Karyawan/Foto\\1001.jpg"}) {
        EXPECT_EQ(loadError(path), "(loaded)") << path;
        EXPECT_EQ(kar::resolvePicturePath(path), (folder / "1001.jpg").string()) << path;
        EXPECT_NO_THROW(kar::stampPictureFile(path)) << path;
    }
    EXPECT_EQ(loadError("D:\\Karyawan\\Foto\\1002.jpg"),
              "Cannot open file \"" + (folder / "1002.jpg").string() + "\". No such file or directory");
    EXPECT_EQ(loadError("D:\\Karyawan\\Foto\\1001.png"), "Unknown picture file extension (.png)");
}

// Only a drive letter followed by a separator is mapped: any other path,
// backslashes included, is opened as it stands.
TEST(PictureLoader, LeavesOtherPathsAlone)
{
    TempDir dir;
    DataHome home(dir.path());
    for (const std::string& path : {std::string("/srv/foto/a.jpg"), std::string("foto\\a.jpg"),
                                   std::string("D:foto.jpg"), std::string("1:\\a.jpg"), std::string("")})
        EXPECT_EQ(kar::resolvePicturePath(path), path) << path;
    if (kar::drivePathsAreNative())
        return; // a backslash separates there: no file name holds one
    const fs::path odd = dir.path() / "back\\slash.jpg";
    fs::copy_file(jpegFixture("baseline.jpg"), odd);
    EXPECT_EQ(loadError(odd.string()), "(loaded)");
}

// Stamps tell an unchanged file without reading it, and fail as loading does.
TEST(PictureStamps, StatWithoutReadingAndFailLikeLoading)
{
    TempDir dir;
    const fs::path file = dir.path() / "a.jpg";
    fs::copy_file(jpegFixture("baseline.jpg"), file);
    const long long reads = kar::pictureFileReads();
    const kar::FileStamp first = kar::stampPictureFile(file.string());
    EXPECT_EQ(kar::stampPictureFile(file.string()), first);
    EXPECT_EQ(kar::pictureFileReads(), reads);
    EXPECT_EQ(first.size, static_cast<long long>(fs::file_size(file)));

    const fs::path other = dir.path() / "b.jpg";
    fs::copy_file(jpegFixture("baseline.jpg"), other);
    EXPECT_NE(kar::stampPictureFile(other.string()), first); // another inode

    fs::create_directory(dir.path() / "folder.bmp");
    const std::string base = dir.path().string();
    const struct {
        std::string path;
        std::string message;
    } failures[] = {
        {base + "/a.png", "Unknown picture file extension (.png)"},
        {base + "/gone.jpg", "Cannot open file \"" + native(base + "/gone.jpg") + "\". No such file or directory"},
        {base + "/folder.bmp", "Cannot open file \"" + native(base + "/folder.bmp") + "\". Is a directory"},
    };
    for (const auto& c : failures) {
        try {
            kar::stampPictureFile(c.path);
            ADD_FAILURE() << c.path;
        } catch (const kar::Error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// A read hands back the stamps it read the file with; stamps younger than
// the file system's granularity at the moment of reading are not trusted.
TEST(PictureStamps, ReadRecordsStampsAndDistrustsRecentOnes)
{
    TempDir dir;
    const fs::path file = dir.path() / "a.jpg";
    fs::copy_file(jpegFixture("baseline.jpg"), file);
    const long long reads = kar::pictureFileReads();
    kar::PictureRead fresh = kar::readPictureFile(file.string());
    EXPECT_EQ(kar::pictureFileReads(), reads + 1);
    ASSERT_TRUE(fresh.graphic);
    EXPECT_FALSE(fresh.error);
    ASSERT_TRUE(fresh.stamp);
    EXPECT_EQ(*fresh.stamp, kar::stampPictureFile(file.string()));
    EXPECT_FALSE(fresh.trusted); // just written

    // Changed long ago (a date in 2001): trusted. The change time is the
    // moment of this change, so the granularity is stood in for.
    kar::setStampGranularityForTesting(std::chrono::nanoseconds(0));
    ASSERT_TRUE(kar::setModifiedTime(file.string(), 1000000000LL * 1000000000LL));
    kar::PictureRead aged = kar::readPictureFile(file.string());
    kar::setStampGranularityForTesting(std::nullopt);
    EXPECT_TRUE(aged.trusted);
    EXPECT_EQ(aged.stamp->modifiedNs, 1000000000LL * 1000000000LL);

    // A damaged file gives its error with the stamps it had.
    const fs::path bad = dir.path() / "bad.bmp";
    { std::ofstream(bad, std::ios::binary) << "BM nothing"; }
    kar::PictureRead damaged = kar::readPictureFile(bad.string());
    EXPECT_FALSE(damaged.graphic);
    ASSERT_TRUE(damaged.error);
    ASSERT_TRUE(damaged.stamp);
    EXPECT_EQ(damaged.stamp->size, 10);
    try {
        std::rethrow_exception(damaged.error);
    } catch (const kar::Error& e) {
        EXPECT_EQ(e.message(), "Bitmap image is not valid");
    }

    // One that cannot be opened has none.
    kar::PictureRead missing = kar::readPictureFile((dir.path() / "gone.bmp").string());
    EXPECT_TRUE(missing.error);
    EXPECT_FALSE(missing.stamp);
}

} // namespace
