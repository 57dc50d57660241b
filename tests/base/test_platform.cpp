// The calls that differ between systems, on the real file system of the
// one the test runs on: the same cases and the same answers everywhere.
#include "base/Platform.h"
#include "support_wine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh folder, its path in UTF-8 as the system writes it.
class Folder {
public:
    Folder() : dir_(QDir::tempPath() + "/kar-platform-XXXXXX") {}
    bool valid() const { return dir_.isValid(); }
    std::string path() const { return QDir::toNativeSeparators(dir_.path()).toStdString(); }
    std::string file(const std::string& name) const
    {
        return kar::utf8FromPath(kar::pathFromUtf8(path()) / kar::pathFromUtf8(name));
    }

private:
    QTemporaryDir dir_;
};

// Writes `bytes` to the new file `path` through the platform's calls.
void writeNew(const std::string& path, const std::string& bytes)
{
    const int fd = kar::createNewFile(path);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    EXPECT_EQ(kar::writeFile(fd, bytes.data(), bytes.size()), static_cast<std::ptrdiff_t>(bytes.size()));
    EXPECT_EQ(kar::closeFile(fd), 0);
}

std::string readAll(const std::string& path)
{
    const int fd = kar::openForReading(path);
    if (fd < 0)
        return "(cannot open: " + std::string(std::strerror(errno)) + ")";
    std::string out;
    char buffer[7]; // small, so that the loop goes round
    for (std::ptrdiff_t n; (n = kar::readFile(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    kar::closeFile(fd);
    return out;
}

kar::FileInfo infoAt(const std::string& path)
{
    kar::FileInfo info;
    EXPECT_TRUE(kar::fileInfoAt(path, info)) << path << ": " << std::strerror(errno);
    return info;
}

bool sameFile(const kar::FileInfo& a, const kar::FileInfo& b)
{
    return a.device == b.device && a.index == b.index;
}

// Bytes that text mode would change: CR LF, a lone CR, ^Z, NUL.
const std::string kBinary = std::string("BM\r\n\x1a\0tail\r", 12) + std::string(300, '\xff') + "\n\r\n";

} // namespace

// Every path is UTF-8 inside the program; the system sees the same name.
TEST(Platform, PathsWithLettersBeyondAsciiWorkThroughEveryCall)
{
    Folder dir;
    ASSERT_TRUE(dir.valid());
    const char* names[] = {
        "Ani.jpg",
        "S\u00e9verine N\u00fa\u00f1ez.jpg",      // Latin accents
        "\u0421\u0435\u0440\u0433\u0435\u0439.bmp", // Cyrillic
        "\u674e\u5c0f\u9f8d.jpg",                   // CJK
        "senyum \U0001F600.ico",                    // beyond the BMP: a surrogate pair in UTF-16
        "O'Neil; a,b [1] (2).emf",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        writeNew(path, kBinary + name);

        EXPECT_EQ(readAll(path), kBinary + name);
        const kar::FileInfo info = infoAt(path);
        EXPECT_EQ(info.kind, kar::FileInfo::Kind::Regular);
        EXPECT_EQ(info.size, static_cast<long long>(kBinary.size() + std::string(name).size()));
        EXPECT_TRUE(kar::canReadFile(path));
        EXPECT_TRUE(kar::canWriteFile(path));

        std::FILE* f = kar::openStream(path, "rb");
        ASSERT_TRUE(f);
        char head[4] = {};
        EXPECT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);
        std::fclose(f);
        EXPECT_EQ(std::string(head, 4), std::string("BM\r\n"));

        // The same name through std::filesystem, both ways.
        EXPECT_TRUE(fs::exists(kar::pathFromUtf8(path)));
        EXPECT_EQ(kar::utf8FromPath(kar::pathFromUtf8(path)), path);
        bool listed = false;
        for (const fs::directory_entry& e : fs::directory_iterator(kar::pathFromUtf8(dir.path())))
            listed = listed || kar::utf8FromPath(e.path().filename()) == name;
        EXPECT_TRUE(listed);
        // And through Qt, which takes UTF-8 for its own.
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path)));
    }
}

// A library that opens files with the narrow C calls (libmdb) still finds a
// file whose name has letters beyond the system's code page.
TEST(Platform, NarrowCallsReachEveryName)
{
    Folder dir;
    ASSERT_TRUE(dir.valid());
    for (const char* name : {"plain.mdb", "Karyawan lama.mdb", "\u0421\u0435\u0440\u0433\u0435\u0439.mdb",
                             "\u674e\u5c0f\u9f8d \U0001F600.mdb"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        writeNew(path, name);
        std::FILE* f = std::fopen(kar::narrowSystemPath(path).c_str(), "rb");
        ASSERT_TRUE(f) << kar::narrowSystemPath(path);
        char got[64] = {};
        const size_t n = std::fread(got, 1, sizeof got, f);
        std::fclose(f);
        EXPECT_EQ(std::string(got, n), name);
    }
}

// What fails says why in errno, as the messages built from it expect.
TEST(Platform, FailuresSetTheErrorsTheMessagesName)
{
    Folder dir;
    ASSERT_TRUE(dir.valid());
    const std::string there = dir.file("there.jpg");
    writeNew(there, "x");
    const std::string folder = dir.file("folder.jpg");
    fs::create_directory(kar::pathFromUtf8(folder));
    kar::FileInfo info;

    struct Case {
        const char* what;
        bool failed;
        int error;
    };
    errno = 0;
    const bool missingInfo = !kar::fileInfoAt(dir.file("missing.jpg"), info);
    const int missingInfoError = errno;
    errno = 0;
    const bool missingFolderInfo = !kar::fileInfoAt(dir.file("nowhere/x.jpg"), info);
    const int missingFolderInfoError = errno;
    errno = 0;
    const bool missingOpen = kar::openForReading(dir.file("missing.jpg")) < 0;
    const int missingOpenError = errno;
    errno = 0;
    const bool folderOpen = kar::openForReading(folder) < 0;
    const int folderOpenError = errno;
    errno = 0;
    const bool existing = kar::createNewFile(there) < 0;
    const int existingError = errno;
    errno = 0;
    const bool noFolder = kar::createNewFile(dir.file("nowhere/new.jpg")) < 0;
    const int noFolderError = errno;
    const Case cases[] = {
        {"stamps of a missing file", missingInfo, missingInfoError},
        {"stamps in a missing folder", missingFolderInfo, missingFolderInfoError},
        {"opening a missing file", missingOpen, missingOpenError},
        {"opening a folder", folderOpen, folderOpenError},
        {"creating over a file", existing, existingError},
        {"creating in a missing folder", noFolder, noFolderError},
    };
    const int expected[] = {ENOENT, ENOENT, ENOENT, EISDIR, EEXIST, ENOENT};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(cases[i].failed) << cases[i].what;
        EXPECT_EQ(cases[i].error, expected[i]) << cases[i].what << ": " << std::strerror(cases[i].error);
    }
    EXPECT_EQ(readAll(there), "x"); // never overwritten

    ASSERT_TRUE(kar::fileInfoAt(folder, info));
    EXPECT_EQ(info.kind, kar::FileInfo::Kind::Folder);
}

// A photo file put in the place of another is told apart even with the same
// size and modification time; an untouched one is the same.
TEST(Platform, AReplacedFileIsToldApartFromTheOneBefore)
{
    Folder dir;
    ASSERT_TRUE(dir.valid());
    const std::string photo = dir.file("1.jpg");
    const std::string bytes = kBinary;
    writeNew(photo, bytes);
    const kar::FileInfo first = infoAt(photo);

    // Through the open descriptor the same as through the path.
    const int fd = kar::openForReading(photo);
    ASSERT_GE(fd, 0);
    kar::FileInfo open;
    ASSERT_TRUE(kar::fileInfoOf(fd, open));
    kar::closeFile(fd);
    EXPECT_TRUE(sameFile(open, first));
    EXPECT_EQ(open.size, first.size);
    EXPECT_EQ(open.modifiedNs, first.modifiedNs);

    struct Case {
        const char* what;
        void (*change)(const std::string& photo, const std::string& copy, const std::string& bytes);
        bool sameIdentity;
    };
    const Case cases[] = {
        {"left alone", [](const std::string&, const std::string&, const std::string&) {}, true},
        {"another file of the same size renamed over it",
         [](const std::string& photo, const std::string& copy, const std::string& bytes) {
             writeNew(copy, std::string(bytes.size(), 'z'));
             fs::rename(kar::pathFromUtf8(copy), kar::pathFromUtf8(photo));
         },
         false},
        {"rewritten in place",
         [](const std::string& photo, const std::string&, const std::string& bytes) {
             std::FILE* f = kar::openStream(photo, "r+b");
             ASSERT_TRUE(f);
             std::fwrite(bytes.data(), 1, bytes.size(), f);
             std::fclose(f);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kar::FileInfo before = infoAt(photo);
        c.change(photo, dir.file("copy.tmp"), bytes);
        // The same time to the step, as a copy that keeps it has.
        ASSERT_TRUE(kar::setModifiedTime(photo, before.modifiedNs)) << std::strerror(errno);
        const kar::FileInfo after = infoAt(photo);
        EXPECT_EQ(after.size, before.size);
        EXPECT_EQ(after.modifiedNs, before.modifiedNs);
        EXPECT_EQ(sameFile(after, before), c.sameIdentity);
    }

    // Stamps move with a write, count from the epoch as our clock does, and
    // are finer than whole seconds (the C runtime's stat on Windows is not).
    const std::string other = dir.file("2.jpg");
    writeNew(other, "a");
    const long long t1 = infoAt(other).modifiedNs;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // past a whole-second file system's step
    std::FILE* f = kar::openStream(other, "ab");
    ASSERT_TRUE(f);
    std::fputs("b", f);
    std::fclose(f);
    const long long t2 = infoAt(other).modifiedNs;
    EXPECT_GT(t2, t1);
    EXPECT_LT(std::abs(t2 - kar::wallClockNs()), 60LL * 1000000000LL);
    EXPECT_TRUE(t1 % 1000000000LL != 0 || t2 % 1000000000LL != 0) << t1 << " " << t2;
}

// A file deleted while a descriptor of ours keeps it open (a bitmap shown
// is read from its file) is gone for every look by its name.
TEST(Platform, AFileDeletedWhileOpenIsGone)
{
    Folder dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("shown.bmp");
    writeNew(path, kBinary);
    const int fd = kar::openForReading(path);
    ASSERT_GE(fd, 0);
    std::error_code ec;
    EXPECT_TRUE(fs::remove(kar::pathFromUtf8(path), ec)) << ec.message();
    if (testwine::underWine()) {
        kar::closeFile(fd);
        GTEST_SKIP() << testwine::kDeletedWhileOpen;
    }
    kar::FileInfo info;
    errno = 0;
    EXPECT_FALSE(kar::fileInfoAt(path, info));
    EXPECT_EQ(errno, ENOENT) << std::strerror(errno);
    EXPECT_LT(kar::openForReading(path), 0);
    // What was open reads on.
    char head[2] = {};
    EXPECT_EQ(kar::readFileAt(fd, head, 2, 0), 2);
    kar::closeFile(fd);
}

// A file a shown picture is read from: between draws another may be renamed
// into its place, or the file deleted or rewritten, on every system. The
// picture then reads on from the file it loaded where the system keeps an
// open file (POSIX), and fails where nothing may stay open (Windows).
TEST(Platform, AHeldFileLetsItsNameBeReplaced)
{
    const bool keepsTheLoadedFile = !kar::drivePathsAreNative();
    struct Case {
        const char* what;
        void (*change)(const std::string& path, const std::string& other);
        std::string expected; // the first 4 bytes read after the change; empty: the read fails
        int error;            // errno of the failure
    };
    const Case cases[] = {
        {"left alone", [](const std::string&, const std::string&) {}, "BM\r\n", 0},
        {"rewritten in place",
         [](const std::string& path, const std::string&) {
             std::FILE* f = kar::openStream(path, "r+b");
             ASSERT_TRUE(f);
             std::fputs("XY", f);
             std::fclose(f);
         },
         "XY\r\n", 0},
        {"another file renamed over it",
         [](const std::string& path, const std::string& other) {
             writeNew(other, "other file");
             std::error_code ec;
             fs::rename(kar::pathFromUtf8(other), kar::pathFromUtf8(path), ec);
             ASSERT_FALSE(ec) << ec.message();
         },
         keepsTheLoadedFile ? "BM\r\n" : "", EIO},
        {"deleted",
         [](const std::string& path, const std::string&) {
             std::error_code ec;
             ASSERT_TRUE(fs::remove(kar::pathFromUtf8(path), ec)) << ec.message();
             kar::FileInfo info;
             EXPECT_FALSE(kar::fileInfoAt(path, info)); // gone by its name, under wine too
         },
         keepsTheLoadedFile ? "BM\r\n" : "", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder dir;
        ASSERT_TRUE(dir.valid());
        const std::string path = dir.file("shown.bmp");
        writeNew(path, "BM\r\n\x1a rows");
        const int fd = kar::openForReading(path);
        ASSERT_GE(fd, 0);
        kar::HeldFile held(fd, path);
        char head[4] = {};
        ASSERT_EQ(held.readAt(head, 4, 0), 4);
        held.idle();
        EXPECT_EQ(held.isOpen(), keepsTheLoadedFile);

        c.change(path, dir.file("other.tmp"));
        errno = 0;
        const std::ptrdiff_t n = held.readAt(head, 4, 0);
        if (c.expected.empty()) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
        } else {
            ASSERT_EQ(n, 4) << std::strerror(errno);
            EXPECT_EQ(std::string(head, 4), c.expected);
            EXPECT_TRUE(held.isOpen());
        }
        held.idle();
    }
}

// Reads by offset leave the descriptor's own position alone and never
// change a byte.
TEST(Platform, AFileIsReadAtAnOffset)
{
    Folder dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("rows.bmp");
    writeNew(path, kBinary);
    const long long size = static_cast<long long>(kBinary.size());
    const int fd = kar::openForReading(path);
    ASSERT_GE(fd, 0);
    char first[2] = {};
    ASSERT_EQ(kar::readFile(fd, first, 2), 2); // the descriptor's position is now 2

    struct Case {
        long long offset;
        size_t length;
        std::string expected;
    } cases[] = {
        {0, 4, kBinary.substr(0, 4)},
        {2, 4, std::string("\r\n\x1a\0", 4)},
        {5, 5, kBinary.substr(5, 5)},
        {size - 3, 10, "\n\r\n"},
        {size, 4, ""},
        {size + 4096, 4, ""},
        {1LL << 33, 4, ""}, // beyond 32 bits
    };
    for (const Case& c : cases) {
        std::string got(c.length, '?');
        const std::ptrdiff_t n = kar::readFileAt(fd, got.data(), c.length, c.offset);
        ASSERT_GE(n, 0) << c.offset << ": " << std::strerror(errno);
        got.resize(static_cast<size_t>(n));
        EXPECT_EQ(got, c.expected) << c.offset;
    }
    char next[2] = {};
    ASSERT_EQ(kar::readFile(fd, next, 2), 2);
    EXPECT_EQ(std::string(next, 2), kBinary.substr(2, 2));
    kar::closeFile(fd);
}

TEST(Platform, CodePagesOfMetafileText)
{
    const struct {
        unsigned codePage;
        std::string bytes;
        QString text;
    } cases[] = {
        {1250, "\xc0\xe8", QString::fromUtf8("\u0154\u010d")},     // Central European
        {1251, "\xc0\xff", QString::fromUtf8("\u0410\u044f")},     // Cyrillic
        {1253, "\xc1\xe1", QString::fromUtf8("\u0391\u03b1")},     // Greek
        {1257, "\xd0", QString::fromUtf8("\u0160")},                // Baltic
        {932, "\x82\xa0\x83\x41", QString::fromUtf8("\u3042\u30a2")}, // Shift_JIS
        {1250, "", QString()},
    };
    for (const auto& c : cases) {
        QString text = QStringLiteral("(unchanged)");
        const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_TRUE(kar::decodeCodePage(c.codePage, {data, c.bytes.size()}, text)) << c.codePage;
        EXPECT_EQ(text, c.text) << c.codePage;
    }
    QString text;
    const unsigned char byte = 0x41;
    EXPECT_FALSE(kar::decodeCodePage(4242, {&byte, 1}, text)); // no such code page
}

// What the program keeps for the user between runs lies in the user's folder
// of this machine: the variable each system names it by, read at each call.
TEST(Platform, StateFilesLieInTheUsersFolderOfThisMachine)
{
    struct Case {
        const char* what;
        const char* variable;
        const char* value;
        const char* expected; // with the system's separators
    };
    const Case posix[] = {
        {"XDG_STATE_HOME", "XDG_STATE_HOME", "/srv/state", "/srv/state/karyawan/picture-folder"},
        {"a relative XDG_STATE_HOME is ignored", "XDG_STATE_HOME", "state", "@HOME/.local/state/karyawan/picture-folder"},
        {"without XDG_STATE_HOME", "XDG_STATE_HOME", nullptr, "@HOME/.local/state/karyawan/picture-folder"},
    };
    const Case windows[] = {
        {"LOCALAPPDATA", "LOCALAPPDATA", "C:\\Users\\ani\\AppData\\Local",
         "C:\\Users\\ani\\AppData\\Local\\karyawan\\picture-folder"},
        {"with a trailing separator", "LOCALAPPDATA", "C:\\Data\\", "C:\\Data\\karyawan\\picture-folder"},
    };
    const bool native = kar::drivePathsAreNative();
    const char* const variables[] = {"XDG_STATE_HOME", "LOCALAPPDATA"};
    const bool wasSet[] = {qEnvironmentVariableIsSet(variables[0]), qEnvironmentVariableIsSet(variables[1])};
    const QByteArray saved[] = {qgetenv(variables[0]), qgetenv(variables[1])};
    for (const Case& c : native ? std::span<const Case>(windows) : std::span<const Case>(posix)) {
        SCOPED_TRACE(c.what);
        if (c.value)
            qputenv(c.variable, c.value);
        else
            qunsetenv(c.variable);
        std::string expected = c.expected;
        if (expected.starts_with("@HOME"))
            expected = QDir::homePath().toStdString() + expected.substr(5);
        EXPECT_EQ(kar::userStateFile("picture-folder"), expected);
    }
    // The other system's variable moves nothing.
    qputenv(native ? "XDG_STATE_HOME" : "LOCALAPPDATA", native ? "/srv/state" : "C:\\Data");
    EXPECT_EQ(kar::userStateFile("x").find(native ? "/srv/state" : "C:\\Data"), std::string::npos);
    for (int i = 0; i < 2; ++i) {
        if (wasSet[i])
            qputenv(variables[i], saved[i]);
        else
            qunsetenv(variables[i]);
    }
}

TEST(Platform, ClocksSettingsAndModules)
{
    const long long now = kar::wallClockNs();
    const long long system = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    EXPECT_LT(std::abs(now - system), 1000000000LL);
    EXPECT_GE(kar::fileClockTickNs(), 0);
    EXPECT_LT(kar::fileClockTickNs(), 1000000000LL);

    const char separator = kar::drivePathsAreNative() ? '\\' : '/';
    const std::string tail = std::string(1, separator) + "karyawan" + separator + "database.conf";
    for (const std::string& file : {kar::userSettingsFile("database.conf"), kar::machineSettingsFile("database.conf")})
        if (!file.empty()) {
            ASSERT_GT(file.size(), tail.size());
            EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
        }
    EXPECT_FALSE(kar::machineSettingsFile("database.conf").empty());

    const auto here = reinterpret_cast<std::uintptr_t>(&kar::moduleBaseOf);
    const std::uintptr_t base = kar::moduleBaseOf(reinterpret_cast<const void*>(here));
    EXPECT_NE(base, 0u);
    EXPECT_LE(base, here);
    EXPECT_EQ(kar::moduleBaseOf(nullptr), 0u);
}
