// Opening the database file: path mapping, connection strings and every way
// an open can fail.

#include "support_store.h"

#include "base/Error.h"
#include "base/Paths.h"
#include "base/Platform.h"
#include "data/Connection.h"
#include "data/DataSet.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace storetest;
namespace fs = std::filesystem;

// Follows a connection string to an open register: the Data Source part is cut out, a drive-letter
// path is mapped under the data home, and the open either succeeds or throws an error whose text
// is compared. The tests that need a database make it in their own TempDir, so no stored rows pass
// from one test to the next. Later tests put a second sqlite3 handle, file permissions or
// overwritten bytes in the way of an open or a write. Where the stored rows matter, they are read
// back through query(), apart from the connection under test.
TEST(ConnectionString, PartsAreFoundWithoutRegardToCase)
{
    // The rows fix the rules of the split: letter case and blanks around key and value do not
    // count, single quotes around a value are dropped, and a missing key gives an empty value.
    // Only the first equals sign divides, so "Data Source=a=b" gives "a=b".
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"Provider=P;Data Source=D:\\K\\a.mdb;Persist Security Info=False", "Data Source", "D:\\K\\a.mdb"},
        {"provider=P; DATA SOURCE = /tmp/x.db ;", "Data Source", "/tmp/x.db"},
        {"Data Source='/tmp/q.db'", "Data Source", "/tmp/q.db"},
        {"Provider=P", "Data Source", ""},
        {"", "Data Source", ""},
        {"Data Source=a=b", "Data Source", "a=b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kar::connectionStringPart(c.text, c.key), c.value) << c.text;
}

TEST(DatabasePath, DriveLettersBecomeFoldersUnderTheDataHome)
{
    TempDir dir; // the tests' data folder: the same mapping on every system
    // The mapping is expected to use the xdg folder inside the TempDir. The path is joined with
    // forward slashes here because native() converts the whole expected text later.
    const std::string home = kar::utf8FromPath(dir.path()) + "/xdg";
    // Separated as the system separates (backslashes on Windows).
    const auto native = [](std::string p) {
        if (kar::drivePathsAreNative())
            std::replace(p.begin(), p.end(), '/', '\\');
        return p;
    };
    // The drive letter becomes a lower-case folder name, so both "D:" and "f:" style input work,
    // and either separator is accepted after it. A path without a drive letter gets no prefix;
    // only its separators change.
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"D:\\Karyawan\\Database\\Karyawan.mdb", home + "/karyawan/drive_d/Karyawan/Database/Karyawan.mdb"},
        {"f:\\x.mdb", home + "/karyawan/drive_f/x.mdb"},
        {"E:/a/b.db", home + "/karyawan/drive_e/a/b.db"},
        {"/plain/unix/path.db", "/plain/unix/path.db"},
        {"relative\\name.db", "relative/name.db"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kar::mapWindowsPath(c.in), native(c.out)) << c.in;

    // From here the override is gone and the mapping must find the data home by itself: the real
    // drive on Windows, elsewhere XDG_DATA_HOME, which is expected to name the same folder as
    // before.
    kar::setDataHomeForTesting(std::nullopt);
    if (kar::drivePathsAreNative()) {
        // On Windows the path is the system's own.
        EXPECT_EQ(kar::mapWindowsPath("D:\\K.mdb"), "D:\\K.mdb");
        return;
    }
    EXPECT_EQ(kar::mapWindowsPath("D:\\K.mdb"), home + "/karyawan/drive_d/K.mdb");
    // An empty XDG_DATA_HOME must count as unset, otherwise the mapped path would start at the
    // root folder. The expected value is then built from HOME, which has to be set for this test.
    qputenv("XDG_DATA_HOME", "");
    const std::string fallback = std::string(std::getenv("HOME")) + "/.local/share/karyawan/drive_d/K.mdb";
    EXPECT_EQ(kar::mapWindowsPath("D:\\K.mdb"), fallback);
}

TEST(Connection, OpensTheMappedPathOfADriveLetter)
{
    TempDir dir;
    // This is where the mapping puts D:\Karyawan\Database. The folder and the database are made
    // first because open() does not create them.
    const fs::path folder = dir.path() / "xdg" / "karyawan" / "drive_d" / "Karyawan" / "Database";
    fs::create_directories(folder);
    makeDatabase((folder / "Karyawan.mdb").string(), kSchema, employees(2));

    kar::Connection data("data");
    data.setConnectionString(
        "Provider=Test;Data Source=D:\\Karyawan\\Database\\Karyawan.mdb;Persist Security Info=False");
    data.open();
    EXPECT_TRUE(data.connected());
    // filePath() gives the mapped path, not the drive-letter text that was set.
    EXPECT_EQ(data.filePath(), (folder / "Karyawan.mdb").string());
    EXPECT_FALSE(data.readOnly());
    data.close();
    EXPECT_FALSE(data.connected());
    EXPECT_EQ(errorOf([&] { data.handle(); }), "data: Connection is not open");
}

// A register whose folder and name have letters beyond ASCII (beyond the
// ANSI code page on Windows) opens and writes like any other.
TEST(Connection, APathWithLettersBeyondAsciiOpens)
{
    TempDir dir;
    const fs::path folder = dir.path() / kar::pathFromUtf8("Data \u0421\u0435\u0440\u0433\u0435\u0439 \u674e");
    fs::create_directories(folder);
    // The last character lies beyond U+FFFF, so a Windows path needs two UTF-16 units for it. The
    // name is kept as UTF-8 text, and filePath() must return exactly the same bytes.
    const std::string file = kar::utf8FromPath(folder / kar::pathFromUtf8("Karyaw\u00e1n \U0001F600.mdb"));
    makeDatabase(file, kSchema, employees(2));
    kar::Connection data("data");
    data.setConnectionString(connectionString(file));
    data.open();
    EXPECT_TRUE(data.connected());
    EXPECT_FALSE(data.readOnly());
    EXPECT_EQ(data.filePath(), file);
    data.close();
    EXPECT_EQ(query(file, "SELECT count(*) FROM tbkaryawan"), (Rows{{"2"}}));
}

TEST(Connection, FailuresNameThePathAndCreateNothing)
{
    TempDir dir;
    const std::string notDb = dir.file("text.mdb");
    std::ofstream(notDb) << "This is not a database, just a text file with enough bytes to have a header.\n";
    const std::string folder = dir.file("afolder");
    fs::create_directory(folder);
    // The first bytes of Access databases (Jet 3/4 and ACE): their signature.
    auto accessFile = [&](const std::string& name, const char* engine) {
        const std::string path = dir.file(name);
        // The length is given because the first byte is zero: built from a plain C string, the
        // head would be empty.
        std::string head("\x00\x01\x00\x00", 4);
        head += engine;
        head += std::string(2048 - head.size(), '\0');
        std::ofstream(path, std::ios::binary) << head;
        return path;
    };
    const std::string jet = accessFile("Karyawan.mdb", "Standard Jet DB");
    const std::string ace = accessFile("Karyawan.accdb", "Standard ACE DB");
    const std::string almost = dir.file("almost.mdb");
    // Only the second byte differs from a real signature, so the engine's name alone must not make
    // the file count as Access. The 19 is 4 leading bytes plus 15 letters.
    std::ofstream(almost, std::ios::binary) << std::string("\x00\x02\x00\x00Standard Jet DB", 19) + std::string(100, ' ');

    struct Case {
        std::string path;
        const char* why;
    } cases[] = {
        {dir.file("missing.mdb"), "the file does not exist; make it with: karyawan-db create"},
        {dir.file("nofolder/x.mdb"), "its folder does not exist; make it with: karyawan-db create"},
        {jet, "it is an Access database; bring its employees across with: karyawan-db import "},
        {ace, "it is an Access database; bring its employees across with: karyawan-db import "},
        {almost, "not a database"},
        {notDb, "not a database"},
        {folder, "folder"},
    };
    for (const Case& c : cases) {
        kar::Connection data("data");
        data.setConnectionString(connectionString(c.path));
        const std::string msg = errorOf([&] { data.open(); });
        EXPECT_NE(msg.find("\"" + c.path + "\""), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.why), std::string::npos) << msg;
        // For Access files the hint must be a complete command, so the file's own path has to
        // follow "import".
        if (std::string(c.why).find("import") != std::string::npos) {
            EXPECT_NE(msg.find("karyawan-db import " + c.path), std::string::npos) << msg;
        }
        EXPECT_FALSE(data.connected());
    }
    EXPECT_FALSE(fs::exists(dir.file("missing.mdb")));
    EXPECT_FALSE(fs::exists(dir.file("nofolder")));
}

TEST(Connection, NoDataSourceIsAClearError)
{
    kar::Connection data("data");
    data.setConnectionString("Provider=Test;Persist Security Info=False");
    EXPECT_EQ(errorOf([&] { data.open(); }), "data: The connection string names no Data Source");
}

TEST(Connection, AFileLockedByAnotherWriterFailsWithItsPath)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 1);

    // Another copy holds an exclusive lock: no one else may read until it ends.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    kar::Connection data("data");
    data.setConnectionString(connectionString(file));
    const auto start = std::chrono::steady_clock::now();
    // SQLite reads nothing from the file until a statement needs it, so open() itself must touch
    // the database for the lock to show here and not at the first query.
    const std::string msg = errorOf([&] { data.open(); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(msg.find("\"" + file + "\""), std::string::npos) << msg;
    EXPECT_NE(msg.find("locked"), std::string::npos) << msg;
    EXPECT_FALSE(data.connected());
    // The busy timeout makes it wait briefly, not forever.
    EXPECT_LT(waited, std::chrono::seconds(10));

    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The same object is opened again without setting its string anew: a failed open must leave
    // the connection usable.
    data.open();
    EXPECT_TRUE(data.connected());
}

TEST(Connection, AWriteWaitsForAnotherCopysShortWrite)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 1);
    kar::Connection data("data");
    data.setConnectionString(connectionString(file));
    data.open();

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, and the insert stays uncommitted until the
    // thread below commits it.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO tbkaryawan (sn) VALUES ('x')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    kar::Command cmd("ADOCommand1");
    cmd.setConnection(&data);
    cmd.setCommandText("INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)");
    EXPECT_NO_THROW(cmd.execute({"y", "", "", "", ""}));
    // The thread must be joined before its handle is closed, and before it goes out of scope,
    // since destroying a joinable std::thread ends the program. The check above is therefore an
    // EXPECT, which does not return early.
    release.join();
    sqlite3_close(other);
    // Three rows: the one from employeeFile, "x" from the other handle and "y" from the command.
    EXPECT_EQ(query(file, "SELECT sn FROM tbkaryawan ORDER BY sn").size(), 3u);
}

namespace {

// Opens `file` (prepared by the caller to be read-only) and checks that
// nothing can be written through the connection.
void expectReadOnly(kar::Connection& data, const std::string& file)
{
    // The caller has set the connection string but not opened the connection, and the file must
    // hold two employees for the counts below.
    data.open();
    EXPECT_TRUE(data.readOnly());

    kar::Table tb("tbkaryawan");
    attachTable(tb, data);
    tb.open();
    EXPECT_EQ(tb.recordCount(), 2);
    EXPECT_EQ(tb.field(1).asString(), "Nama1");
    EXPECT_FALSE(tb.canModify());
    EXPECT_EQ(errorOf([&] { tb.edit(); }), "tbkaryawan: Cannot modify a read-only dataset");
    EXPECT_EQ(errorOf([&] { tb.field(1).setAsString("x"); }), "tbkaryawan: Cannot modify a read-only dataset");
    // A refused edit must not leave the table halfway into Edit.
    EXPECT_EQ(tb.state(), kar::DataSetState::Browse);

    // A command does not go through the table's edit state, so the connection has to refuse the
    // write as well.
    kar::Command cmd("ADOCommand1");
    cmd.setConnection(&data);
    cmd.setCommandText("DELETE FROM tbkaryawan");
    EXPECT_NE(errorOf([&] { cmd.execute(); }).find("read-only"), std::string::npos);
    EXPECT_EQ(query(file, "SELECT count(*) FROM tbkaryawan")[0][0], "2");
}

} // namespace

// The forced read-only mode (setForceReadOnly) takes the same path as a
// write-protected file, and runs for every user.
TEST(Connection, AForcedReadOnlyOpenCannotBeModified)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 2);
    kar::Connection data("data");
    data.setConnectionString(connectionString(file));
    // This must come before expectReadOnly opens the connection. The file itself stays writable,
    // so the refusals come from the mode alone.
    data.setForceReadOnly(true);
    expectReadOnly(data, file);
}

// Root writes through any mode bits, so this case only runs for other users.
TEST(Connection, AWriteProtectedFileOpensReadOnly)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 2);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Asks what this user can really do with the file after the change, since the mode bits alone
    // do not tell.
    if (kar::canWriteFile(file))
        GTEST_SKIP() << "running as a user that may write read-only files (root)";
    kar::Connection data("data");
    data.setConnectionString(connectionString(file));
    expectReadOnly(data, file);
}

TEST(Connection, ADamagedDatabaseFailsCleanly)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 300);
    const auto size = fs::file_size(file);
    // The first case computes size - 4096 in unsigned arithmetic, so a smaller file would give a
    // huge length. The assertion stops the test before that.
    ASSERT_GT(size, 4096u * 3);
    // SQLite's header fills the first 100 bytes of page 1, with the page size as two big-endian
    // bytes at offset 16; the schema follows the header. The junk there is 7 and 138, which reads
    // as 1930, not a power of two and so no valid page size.
    struct Case {
        const char* what;
        std::uintmax_t offset;
        size_t length;
    } cases[] = {
        {"the table's pages", 4096, static_cast<size_t>(size - 4096)},
        {"the schema page", 100, 4096 - 100},
        {"the header's page size", 16, 2},
    };
    for (const Case& c : cases) {
        // The offsets differ, so each case gets its own file name; copy_file would throw on an
        // existing target.
        const std::string copy = dir.file(std::string("copy-") + std::to_string(c.offset) + ".mdb");
        fs::copy_file(file, copy);
        {
            // Opening for both reading and writing keeps the existing contents, where output alone
            // would empty the file. The inner block closes the stream, so the junk is on file
            // before the connection opens it.
            std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(c.offset));
            std::string junk(c.length, '\0');
            for (size_t i = 0; i < junk.size(); ++i)
                junk[i] = static_cast<char>((i * 131 + 7) & 0xff);
            f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        }
        kar::Connection data("data");
        data.setConnectionString(connectionString(copy));
        kar::Table tb("tbkaryawan");
        attachTable(tb, data);
        // Both opens share one call because damage may show at either: a broken header can stop
        // the first, while broken table pages may be noticed only when rows are read.
        const std::string msg = errorOf([&] {
            data.open();
            tb.open();
        });
        EXPECT_FALSE(tb.active()) << c.what;
        EXPECT_TRUE(msg.find("damaged") != std::string::npos || msg.find("not a database") != std::string::npos)
            << c.what << ": " << msg;
    }
}

TEST(Connection, AnUnreadableFileFailsWithItsPath)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 1);
    fs::permissions(file, fs::perms::none);
    if (kar::canReadFile(file))
        GTEST_SKIP() << "running as a user that may read unreadable files (root)";
    kar::Connection data("data");
    data.setConnectionString(connectionString(file));
    const std::string msg = errorOf([&] { data.open(); });
    EXPECT_EQ(msg, "Cannot open database \"" + file + "\": Permission denied");
}
