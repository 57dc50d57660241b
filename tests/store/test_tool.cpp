// The command-line tool that creates, seeds and copies the register, on a
// file and on a server of the test's own.

#include "support_pg.h"
#include "support_process.h"
#include "support_store.h"

#include "base/Platform.h"
#include "data/Connection.h"
#include "data/DataSet.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <QtGlobal>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

// Taken from the build tree. The fixture `Tool` skips its tests when nothing has been built at
// this path.
const std::string kTool = testprocess::executable(std::string(KAR_BINARY_DIR) + "/tools/karyawan-db");

using ToolRun = testprocess::ProcessRun;

std::string slurp(const fs::path& p)
{
    // Binary mode keeps line ends and image bytes as they are. A file that cannot be opened gives
    // an empty text, not an error.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the tool with `args` (already quoted for the shell) in `dir`'s
// environment, with the variable settings `env` ("A=b C=d") added.
ToolRun tool(const TempDir& /*dir*/, const std::string& args, const std::string& env = "")
{
    // Only `args` and `env` are handed on; nothing is read from the folder parameter, which is why
    // it has no name.
    return testprocess::runProgram(kTool, args, env);
}

std::string shellQuoted(const std::string& s)
{
    // Within single quotes a POSIX shell takes every character literally, spaces, `$` and `;`
    // included. The text must not contain a single quote, which would end the quoting.
    return "'" + s + "'";
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips instead of failing, so the other tests stay useful in a build without the tool.
        if (!fs::exists(kTool))
            GTEST_SKIP() << "karyawan-db is not built";
    }
    TempDir dir;
};

} // namespace

// The tool started as its own process knows nothing of the tests' data
// folder; on Windows it would reach for the real D: drive.
#define KAR_SKIP_WHERE_DRIVES_ARE_NATIVE()                                                                    \
    do {                                                                                                      \
        if (kar::drivePathsAreNative())                                                                       \
            GTEST_SKIP() << "the tool's default database is the real D:\\Karyawan\\Database\\Karyawan.mdb here"; \
    } while (0)

TEST_F(Tool, PathAndCreateUseTheProgramsMappedPath)
{
    KAR_SKIP_WHERE_DRIVES_ARE_NATIVE();
    // The D: drive is mapped to the folder drive_d below the test's own folder, and the rest of
    // the path keeps its parts.
    const std::string expected = dir.path().string() + "/xdg/karyawan/drive_d/Karyawan/Database/Karyawan.mdb";
    ToolRun r = tool(dir, "path");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected + "\n");

    r = tool(dir, "create");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(expected));

    // Opens the new file through the program's own classes and by its Windows path. This proves
    // that the tool and the program arrive at the same file, which comparing the printed path
    // alone would not.
    kar::Connection data("data");
    data.setConnectionString("Provider=Test;Data Source=D:\\Karyawan\\Database\\Karyawan.mdb");
    data.open();
    kar::Table tb("tbkaryawan");
    attachTable(tb, data);
    tb.open();
    EXPECT_TRUE(tb.isEmpty());
    std::vector<std::string> names;
    // The names are gathered by position, so the check covers the order of the columns too, on
    // which access by index depends.
    for (int i = 0; i < tb.fieldCount(); ++i)
        names.push_back(tb.field(i).fieldName());
    EXPECT_EQ(names, (std::vector<std::string>{"sn", "nama", "jeniskelamin", "tempatlahir", "foto"}));
    tb.close();
    data.close();

    // Never overwrites, and says why.
    exec(expected, "INSERT INTO tbkaryawan (sn) VALUES ('keep')");
    // A second run must fail and leave the row "keep" in place; a file made anew would have lost
    // it.
    r = tool(dir, "create");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_EQ(query(expected, "SELECT sn FROM tbkaryawan"), (Rows{{"keep"}}));
}

TEST_F(Tool, SeedAddsEmployeesWithPhotosItDrew)
{
    // The space in the folder name shows that the path reaches the tool as one argument and is
    // used whole.
    const std::string file = dir.file("a b/Karyawan.mdb");
    ASSERT_EQ(tool(dir, "create " + shellQuoted(file)).status, 0);
    ToolRun r = tool(dir, "seed " + shellQuoted(file));
    ASSERT_EQ(r.status, 0) << r.err;

    const Rows rows = query(file, "SELECT sn, nama, jeniskelamin, tempatlahir, foto FROM tbkaryawan");
    ASSERT_GE(rows.size(), 4u);
    std::set<std::string> kinds;
    for (const auto& row : rows) {
        // Every column of a seeded row must be filled. This also has to hold before the values are
        // dereferenced below.
        for (const auto& v : row)
            ASSERT_TRUE(v && !v->empty());
        EXPECT_TRUE(*row[2] == "Laki-laki" || *row[2] == "Perempuan") << *row[2];
        const fs::path photo(*row[4]);
        EXPECT_TRUE(photo.is_absolute()) << *row[4];
        // The photos lie in a folder Foto beside the database file, and the rows name them by
        // absolute path, so they are found from any working directory.
        EXPECT_EQ(photo.parent_path(), fs::path(file).parent_path() / "Foto");
        ASSERT_TRUE(fs::exists(photo)) << *row[4];
        const std::string bytes = slurp(photo);
        const std::string ext = photo.extension().string();
        kinds.insert(ext);
        // The first bytes must fit the extension: FF D8 FF opens a JPEG file, "BM" a bitmap. A
        // file merely named .jpg would not pass.
        if (ext == ".jpg")
            EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
        else
            EXPECT_EQ(bytes.substr(0, 2), "BM");
        const QImage img = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
        // Qt decodes BMP by itself, while JPEG needs an image plugin that may be absent, so the
        // size is checked on bitmaps only.
        if (ext == ".bmp") {
            EXPECT_FALSE(img.isNull());
            EXPECT_EQ(img.size(), QSize(178, 242));
        }
    }
    // Both formats must occur among the seeded photos, so neither branch above goes unused.
    EXPECT_EQ(kinds, (std::set<std::string>{".bmp", ".jpg"}));

    // Any number on request; numbers stay unique across seedings.
    r = tool(dir, "seed --count 500 " + shellQuoted(file));
    ASSERT_EQ(r.status, 0) << r.err;
    // Equal totals mean that no sn repeats. If the first seeding made 4 rows, both counts must be
    // 504 now.
    EXPECT_EQ(query(file, "SELECT count(*), count(DISTINCT sn) FROM tbkaryawan")[0],
              (std::vector<Value>{std::to_string(rows.size() + 500), std::to_string(rows.size() + 500)}));
}

TEST_F(Tool, ErrorsAreClearAndExitNonZero)
{
    struct Case {
        std::string args;
        const char* fragment;
    } cases[] = {
        {"", "no command"},
        {"frob", "unknown command 'frob'"},
        {"seed --count many", "--count needs a whole number"},
        {"seed --count -3", "--count needs a whole number"},
        {"seed --bogus", "unknown option '--bogus'"},
        {"seed " + shellQuoted(dir.file("missing.mdb")), "the file does not exist"},
        {"create a b", "at most one PATH"},
        {"create --server", "--server needs a value"},
        {"create --server /tmp/x.mdb", "--server needs a postgresql:// URI or service=NAME"},
        {"create --server service=x k.mdb", "takes no PATH"},
        {"copy one", "'copy' takes a SOURCE and a TARGET"},
        {"copy --count 3 a b", "unknown option '--count'"},
        {"copy " + shellQuoted(dir.file("none.mdb")) + " " + shellQuoted(dir.file("none2.mdb")), "does not exist"},
    };
    for (const Case& c : cases) {
        // Each call must fail with a message on the error stream that names the trouble. The
        // arguments go through the shell as written, so paths are quoted in the table itself.
        const ToolRun r = tool(dir, c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << c.args << ": " << r.err;
    }
    // SQLite by default creates a missing file when it opens one, so a failed seed could easily
    // leave an empty database behind.
    EXPECT_FALSE(fs::exists(dir.file("missing.mdb")));

    const ToolRun help = tool(dir, "--help");
    // Help that was asked for is a success and goes to standard output, unlike the same program's
    // error messages.
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("create"), std::string::npos);
    EXPECT_NE(help.out.find("seed"), std::string::npos);
    EXPECT_NE(help.out.find("copy [--append] SOURCE TARGET"), std::string::npos);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
}

// ------------------------------------------------------------- on a server

namespace {

// The register behind `target` (a file path or a server URI), the five
// columns of every row, nulls kept, in the order of sn.
Rows registerRows(const std::string& target)
{
    kar::Connection data("data");
    if (target.rfind("postgresql://", 0) == 0)
        data.setServer(target);
    else
        data.setConnectionString(connectionString(target));
    data.open();
    kar::Table tb("tbkaryawan");
    attachTable(tb, data);
    tb.open();
    Rows rows;
    // Walking on past the last row sets eof and ends the loop. On an empty table eof is already
    // set after `first`, so the body does not run and the result is empty.
    for (tb.first(); !tb.eof(); tb.next()) {
        std::vector<Value> row;
        // Fetched by name, so the result has this order whatever the order of the columns in the
        // table.
        for (const char* c : {"sn", "nama", "jeniskelamin", "tempatlahir", "foto"}) {
            const kar::Field& f = tb.fieldByName(c);
            // `asString` gives "" for null as well; without the check a null lost in copying would
            // pass for an empty text.
            row.push_back(f.isNull() ? Value() : Value(f.asString()));
        }
        rows.push_back(std::move(row));
    }
    // Rows compare column by column, starting with sn as text, so "10" comes before "2". Sorting
    // makes the comparison independent of the order in which the server returns rows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Texts that must arrive byte for byte, a null and an empty text among them.
const Rows kAwkward = {
    {"1", "O'Neil \"Budi\"; DROP TABLE tbkaryawan; --", "Laki-laki", "Bandung", "/foto/a b.jpg"},
    {"2", "Ñandú 日本 Сергей ؟", std::nullopt, "", std::nullopt},
    {"3", "line\nbreak\ttab \\ backslash ?", "Perempuan", "$1 ? %s", "C:\\Foto\\x.bmp"},
};

class ToolOnServer : public Tool {
protected:
    void SetUp() override
    {
        Tool::SetUp();
        // GTEST_SKIP in the base fixture returns only from that function, so without this check
        // the setup would go on and create a database for a skipped test.
        if (IsSkipped())
            return;
        KAR_SKIP_WITHOUT_SERVER();
        // Every test gets a database of its own on the shared server, so a table made in one
        // cannot be in the way of another.
        database = server().newName("tool");
        // Sent to the database `postgres`, since the new one does not exist yet. PostgreSQL may
        // refuse an encoding that differs from that of the template; template0 accepts any.
        server().exec("postgres", "CREATE DATABASE " + database + " ENCODING 'UTF8' TEMPLATE template0");
        uri = server().socketUri(database);
    }
    static PgServer& server() { return PgServer::shared(); }
    std::string database, uri;
};

} // namespace

TEST_F(ToolOnServer, CreateMakesTheTableOnceAndSeedFillsIt)
{
    ToolRun r = tool(dir, "create --server " + shellQuoted(uri));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("tbkaryawan"), std::string::npos) << r.out;
    // An empty result means more than no rows: opening the table would have failed if it did not
    // exist.
    EXPECT_TRUE(registerRows(uri).empty());

    server().exec(database, "INSERT INTO tbkaryawan (sn) VALUES ('keep')");
    r = tool(dir, "create --server " + shellQuoted(uri));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("already holds a table tbkaryawan"), std::string::npos) << r.err;
    // The row "keep" is still there, so the refused command neither replaced nor emptied the
    // table.
    EXPECT_EQ(registerRows(uri).size(), 1u);

    r = tool(dir, "seed --count 30 --server " + shellQuoted(uri));
    ASSERT_EQ(r.status, 0) << r.err;
    const Rows rows = registerRows(uri);
    // 30 seeded rows and the one put in by hand.
    ASSERT_EQ(rows.size(), 31u);
    std::set<std::string> numbers;
    for (const auto& row : rows) {
        numbers.insert(*row[0]);
        // This row has only sn; its other columns are null and must not be dereferenced.
        if (*row[0] == "keep")
            continue;
        EXPECT_TRUE(*row[2] == "Laki-laki" || *row[2] == "Perempuan");
        EXPECT_TRUE(fs::exists(*row[4])) << *row[4];
    }
    EXPECT_EQ(numbers.size(), 31u);
}

TEST_F(ToolOnServer, CopyMovesEveryTextByteForByteBothWays)
{
    const std::string file = dir.file("k.mdb");
    makeDatabase(file, kSchema, kAwkward);
    ASSERT_EQ(tool(dir, "create --server " + shellQuoted(uri)).status, 0);

    ToolRun r = tool(dir, "copy " + shellQuoted(file) + " " + shellQuoted(uri));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Copied 3 employee(s)"), std::string::npos) << r.out;
    // kAwkward is already in the order of sn, so it can be compared directly with the sorted rows.
    EXPECT_EQ(registerRows(uri), kAwkward);

    const std::string back = dir.file("back.mdb");
    ASSERT_EQ(tool(dir, "create " + shellQuoted(back)).status, 0);
    r = tool(dir, "copy " + shellQuoted(uri) + " " + shellQuoted(back));
    ASSERT_EQ(r.status, 0) << r.err;
    // The way back is read from the file with plain SQL, apart from the classes used for the
    // server. Nulls and empty texts must still differ after both copies.
    EXPECT_EQ(query(back, "SELECT sn, nama, jeniskelamin, tempatlahir, foto FROM tbkaryawan ORDER BY sn"), kAwkward);
}

TEST_F(ToolOnServer, CopyRefusesATargetWithEmployeesUnlessAppending)
{
    const std::string file = dir.file("k.mdb");
    makeDatabase(file, kSchema, {{"1", "Budi", "Laki-laki", "Medan", ""}});
    ASSERT_EQ(tool(dir, "create --server " + shellQuoted(uri)).status, 0);
    server().exec(database, "INSERT INTO tbkaryawan VALUES ('9', 'Siti', 'Perempuan', 'Bogor', '')");

    ToolRun r = tool(dir, "copy " + shellQuoted(file) + " " + shellQuoted(uri));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("already holds 1 employee(s)"), std::string::npos) << r.err;
    // The refusal also names the option that would allow the copy.
    EXPECT_NE(r.err.find("--append"), std::string::npos) << r.err;
    EXPECT_EQ(registerRows(uri).size(), 1u);

    r = tool(dir, "copy --append " + shellQuoted(file) + " " + shellQuoted(uri));
    ASSERT_EQ(r.status, 0) << r.err;
    // Appending keeps the row that was there. 1 stands before 9 only because `registerRows` sorts.
    EXPECT_EQ(registerRows(uri), (Rows{{"1", "Budi", "Laki-laki", "Medan", ""}, {"9", "Siti", "Perempuan", "Bogor", ""}}));
}

TEST_F(ToolOnServer, ACopyThatFailsPartWayWritesNothing)
{
    // The third employee's number is taken on the target: the first two
    // must not stay behind.
    const std::string file = dir.file("k.mdb");
    makeDatabase(file, kSchema, kAwkward);
    ASSERT_EQ(tool(dir, "create --server " + shellQuoted(uri)).status, 0);
    server().exec(database, "INSERT INTO tbkaryawan VALUES ('3', 'Lain', NULL, NULL, NULL)");

    const ToolRun r = tool(dir, "copy --append " + shellQuoted(file) + " " + shellQuoted(uri));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("nothing was copied"), std::string::npos) << r.err;
    // The rows 1 and 2 of the source do not clash with anything, so they would be here if the copy
    // were not undone as a whole. The row 3 also keeps its old values and is not overwritten.
    EXPECT_EQ(registerRows(uri), (Rows{{"3", "Lain", std::nullopt, std::nullopt, std::nullopt}}));

    // Server to file, the same: a taken number on the file.
    const std::string back = dir.file("back.mdb");
    makeDatabase(back, kSchema, {{"3", "x", "", "", ""}});
    // The server now holds 3 and 4, the file only 3. The number 4 is free, yet it must not arrive,
    // because 3 makes the copy fail.
    server().exec(database, "INSERT INTO tbkaryawan VALUES ('4', 'Empat', NULL, NULL, NULL)");
    EXPECT_NE(tool(dir, "copy --append " + shellQuoted(uri) + " " + shellQuoted(back)).status, 0);
    EXPECT_EQ(query(back, "SELECT sn FROM tbkaryawan"), (Rows{{"3"}}));
}

TEST_F(ToolOnServer, ASiteFileNeverRedirectsTheTool)
{
    // A site file that sends the program to the server: the tool still
    // makes and fills the file it is told to.
    const fs::path config = dir.path() / "config" / "karyawan";
    fs::create_directories(config);
    // The stream is a temporary, so it is closed and its text written out at the end of this
    // statement, before the tool starts.
    std::ofstream(config / "database.conf") << "server = " << uri << "\n";
    const std::string env = "XDG_CONFIG_HOME=" + shellQuoted((dir.path() / "config").string());
    KAR_SKIP_WHERE_DRIVES_ARE_NATIVE();
    // No path is given, so the tool falls back to its default file, the one case in which a site
    // file might send it elsewhere.
    ToolRun r = tool(dir, "create", env);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = dir.path().string() + "/xdg/karyawan/drive_d/Karyawan/Database/Karyawan.mdb";
    r = tool(dir, "seed --count 2", env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query(file, "SELECT count(*) FROM tbkaryawan"), (Rows{{"2"}}));
    // The server was left alone: it has no table.
    EXPECT_NE(tool(dir, "copy " + shellQuoted(uri) + " " + shellQuoted(file), env).status, 0);
}

TEST_F(Tool, CreateSaysWhereItMadeTheFile)
{
    ToolRun r = tool(dir, "create " + shellQuoted(dir.path().string() + "/a/../b/./k.mdb"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The message shows the path in its plain form: `a/../b/./k.mdb` becomes `b/k.mdb`, even
    // though the tool was given the longer one.
    EXPECT_EQ(r.out, "Created the database file " + kar::utf8FromPath(dir.path() / "b" / "k.mdb") + "\n");

    // Arguments with letters beyond ASCII reach the tool whole.
    const std::string beyond = kar::utf8FromPath(dir.path() / kar::pathFromUtf8("\u0414\u0430\u043d\u043d\u044b\u0435 \u674e") /
                                                 kar::pathFromUtf8("K\u00e1.mdb"));
    r = tool(dir, "create " + shellQuoted(beyond));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Created the database file " + beyond + "\n");
    EXPECT_TRUE(fs::exists(kar::pathFromUtf8(beyond)));

    r = tool(dir, "--version");
    EXPECT_EQ(r.status, 0);
    // The prefix "karyawan-db " is 12 characters long, so index 12 is the first character of the
    // version.
    EXPECT_EQ(r.out.rfind("karyawan-db ", 0), 0u) << r.out;
    // The length is tested first, so the index is valid. The cast is needed because isdigit is
    // undefined for negative char values.
    EXPECT_TRUE(r.out.size() > 12 && std::isdigit(static_cast<unsigned char>(r.out[12]))) << r.out;
}

TEST_F(ToolOnServer, ImportBringsAnAccessRegisterOntoTheServer)
{
    const fs::path nwind = fs::path(KAR_TEST_DATA).parent_path().parent_path().parent_path() / "shared/legacy/nwind.mdb";
    if (!fs::exists(nwind))
        GTEST_SKIP() << nwind << " is absent";
    ASSERT_EQ(tool(dir, "create --server " + shellQuoted(uri)).status, 0);

    const std::string photos = dir.file("Foto");
    // The five names after `--columns` stand in the order of the register's own columns:
    // EmployeeID fills sn, and Photo, the last, fills foto with the path of a file in the given
    // folder.
    ToolRun r = tool(dir, "import " + shellQuoted(nwind.string()) + " " + shellQuoted(uri)
                              + " --table Employees --columns EmployeeID,LastName,TitleOfCourtesy,City,Photo --photos "
                              + shellQuoted(photos));
    ASSERT_EQ(r.status, 0) << r.err;
    const Rows rows = registerRows(uri);
    ASSERT_EQ(rows.size(), 9u);
    std::set<std::string> numbers;
    // A photo held inside the source has to arrive as a file on disk whose path is in the row.
    for (const auto& row : rows) {
        numbers.insert(*row[0]);
        ASSERT_TRUE(row[4]);
        EXPECT_TRUE(fs::exists(*row[4])) << *row[4];
    }
    EXPECT_EQ(numbers, (std::set<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));

    // The same again: the numbers are present, nothing is written.
    r = tool(dir, "import " + shellQuoted(nwind.string()) + " " + shellQuoted(uri)
                      + " --append --table Employees --columns EmployeeID,LastName,TitleOfCourtesy,City,");
    // With `--append` a filled target is no reason to refuse, so the failure comes from the
    // numbers 1 to 9 being taken. The column list ends in a comma, leaving the photo column empty.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(registerRows(uri).size(), 9u);
}

// ------------------------------------------------------------- backup

// The copy is the register as last committed, taken while the program has
// the file open and another copy is in the middle of a write.
TEST_F(Tool, BackupCopiesTheCommittedRegisterWhileItIsOpenAndBeingWritten)
{
    const std::string file = employeeFile(dir, 3);
    kar::Connection data("data");
    data.setConnectionString(connectionString(file));
    data.open();
    kar::Table tb("tbkaryawan");
    attachTable(tb, data);
    // The table stays open to the end, with its snapshot of three rows.
    tb.open();

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, and the transaction stays open while the tool
    // runs. The new row exists only within it.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO tbkaryawan (sn) VALUES ('baru')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);

    const std::string copy = kar::utf8FromPath(dir.path() / "cadangan" / "k-copy.mdb");
    fs::create_directories(dir.path() / "cadangan");
    const ToolRun r = tool(dir, "backup " + shellQuoted(file) + " " + shellQuoted(copy));
    EXPECT_EQ(r.status, 0) << r.err;
    // Three, not four: the uncommitted row is not counted.
    EXPECT_EQ(r.out, "Backed up 3 employee(s) from " + file + " to " + copy + "\n");
    // The commit has to succeed, which shows that the backup left no lock on the file.
    ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);

    const std::string all = "SELECT sn, nama, jeniskelamin, tempatlahir, foto FROM tbkaryawan ORDER BY rowid";
    EXPECT_EQ(query(copy, all), employees(3));
    EXPECT_EQ(query(file, "SELECT count(*) FROM tbkaryawan"), (Rows{{"4"}}));
    // The open table knows nothing of the fourth row, which is in the file by now; a snapshot
    // changes only when it is refreshed or reopened.
    EXPECT_EQ(tb.recordCount(), 3);
}

// Commits that keep coming while the copy is made: the copy holds the rows of
// one moment, never part of a later transaction.
TEST_F(Tool, BackupDuringASeriesOfCommitsHoldsOneCommittedState)
{
    const std::string file = employeeFile(dir, 200);
    // Both are shared between the threads, hence atomic: the test sets `stop`, the writer counts
    // `committed`.
    std::atomic<bool> stop{false};
    std::atomic<int> committed{0};
    // The thread uses local variables by reference, so it must be joined before the test returns.
    // For that reason no ASSERT stands between here and the join: it would leave the function with
    // the thread still running.
    std::thread writer([&] {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // Waits up to 5 seconds for a lock, so the backup's reading does not make the writer fail
        // at once.
        sqlite3_busy_timeout(db, 5000);
        for (int i = 0; !stop && i < 100000; ++i) {
            // Two rows per transaction, w0a with w0b, w1a with w1b and so on. A copy that holds
            // only one of a pair has cut a transaction in half.
            const std::string sql = "BEGIN IMMEDIATE; INSERT INTO tbkaryawan (sn) VALUES ('w" + std::to_string(i)
                                  + "a'); INSERT INTO tbkaryawan (sn) VALUES ('w" + std::to_string(i) + "b'); COMMIT";
            // After a failure the transaction may still be open, and the next BEGIN would then
            // fail too; hence the rollback.
            if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
                ++committed;
            else
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
    });
    // Five commits before the backup starts guarantee at least ten of these rows in the copy, the
    // number checked below.
    while (committed < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string copy = dir.file("copy.mdb");
    const ToolRun r = tool(dir, "backup " + shellQuoted(file) + " " + shellQuoted(copy));
    stop = true;
    writer.join();
    ASSERT_EQ(r.status, 0) << r.err;

    const Rows rows = query(copy, "SELECT sn FROM tbkaryawan WHERE sn LIKE 'w%' ORDER BY rowid");
    ASSERT_EQ(rows.size() % 2, 0u) << "half a transaction in the copy";
    ASSERT_GE(rows.size(), 10u);
    // Index 7 gives 7 / 2 = 3 and an odd remainder, so "w3b". The rows must therefore form an
    // unbroken series from the start, not just complete pairs.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][0], "w" + std::to_string(i / 2) + (i % 2 ? "b" : "a"));
    EXPECT_EQ(query(copy, "PRAGMA integrity_check"), (Rows{{"ok"}}));
}

// A save holding the file shut (its commit under way) makes the copy wait for
// it, not fail; the copy then holds what it committed.
TEST_F(Tool, BackupWaitsForACommitThatHoldsTheFile)
{
    const std::string file = employeeFile(dir, 3);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
    // Unlike BEGIN IMMEDIATE, an exclusive transaction also keeps readers out when the database
    // uses a rollback journal, so the backup cannot read until the commit.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO tbkaryawan (sn) VALUES ('baru')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // The commit needs a thread of its own, because the test itself is held up in the call that
    // runs the tool. Until the join only this thread uses `writer`.
    std::thread commit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    });
    const std::string copy = dir.file("copy.mdb");
    const ToolRun r = tool(dir, "backup " + shellQuoted(file) + " " + shellQuoted(copy));
    commit.join();
    sqlite3_close(writer);
    ASSERT_EQ(r.status, 0) << r.err;
    // The three rows of the file and the one that was committed while the tool waited.
    EXPECT_EQ(query(copy, "SELECT count(*) FROM tbkaryawan"), (Rows{{"4"}}));
}

TEST_F(Tool, BackupNeverOverwritesAndLeavesNothingBehindWhenItFails)
{
    const std::string file = employeeFile(dir, 2);
    const std::string existing = dir.file("existing.mdb");
    std::ofstream(existing, std::ios::binary) << "keep me";
    const std::string notADatabase = dir.file("notes.mdb");
    std::ofstream(notADatabase, std::ios::binary) << "Daftar karyawan\n1001;Budi\n";
    struct Case {
        std::string args;
        const char* fragment;
        std::string target; // that must not exist afterwards ("" for none)
    } cases[] = {
        {"backup " + shellQuoted(file) + " " + shellQuoted(existing), "already exists; not overwriting it", ""},
        {"backup " + shellQuoted(notADatabase) + " " + shellQuoted(dir.file("c1.mdb")), "The file is not a database",
         dir.file("c1.mdb")},
        {"backup " + shellQuoted(dir.file("none.mdb")) + " " + shellQuoted(dir.file("c2.mdb")), "cannot read",
         dir.file("c2.mdb")},
        {"backup " + shellQuoted(dir.path().string()) + " " + shellQuoted(dir.file("c3.mdb")),
         "is not a regular file", dir.file("c3.mdb")},
        {"backup " + shellQuoted(file) + " " + shellQuoted(dir.file("no/such/folder/c4.mdb")), "cannot create", ""},
        {"backup 'postgresql://office/karyawan' " + shellQuoted(dir.file("c5.mdb")),
         "pg_dump --format=custom --file=karyawan.dump 'postgresql://office/karyawan'", dir.file("c5.mdb")},
        {"backup " + shellQuoted(file) + " service=karyawan", "writes a file, not a server", ""},
        {"backup", "'backup' takes at most one SOURCE and a TARGET file", ""},
        {"backup a b c", "'backup' takes at most one SOURCE and a TARGET file", ""},
        {"backup --append a b", "unknown option '--append'", ""},
    };
    for (const Case& c : cases) {
        const ToolRun r = tool(dir, c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << c.args << ": " << r.err;
        // An empty target marks cases with no new file to look for, such as the one whose target
        // existed before.
        if (!c.target.empty()) {
            EXPECT_FALSE(fs::exists(c.target)) << c.args;
        }
    }
    // The file that was in the way has kept its bytes, and the source has kept its two rows.
    EXPECT_EQ(slurp(existing), "keep me");
    EXPECT_EQ(query(file, "SELECT count(*) FROM tbkaryawan"), (Rows{{"2"}}));
}

// Without a SOURCE the program's own database is copied.
TEST_F(Tool, BackupOfTheProgramsDatabaseByDefault)
{
    KAR_SKIP_WHERE_DRIVES_ARE_NATIVE();
    ASSERT_EQ(tool(dir, "create").status, 0);
    // Without a path `seed` fills the same default file that `create` has just made.
    ASSERT_EQ(tool(dir, "seed --count 3").status, 0);
    const std::string copy = dir.file("copy.mdb");
    // A single argument is the target; the source is the part that may be left out.
    const ToolRun r = tool(dir, "backup " + shellQuoted(copy));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string program = dir.path().string() + "/xdg/karyawan/drive_d/Karyawan/Database/Karyawan.mdb";
    EXPECT_EQ(r.out, "Backed up 3 employee(s) from " + program + " to " + copy + "\n");
    const std::string all = "SELECT * FROM tbkaryawan ORDER BY rowid";
    // Compares all columns in rowid order, so the copy must match in content and in the order of
    // its rows.
    EXPECT_EQ(query(copy, all), query(program, all));
}
