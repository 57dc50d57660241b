// `karyawan-db import` as the user runs it: its options, what it prints, its
// exit status, and the program's own path as the default target.

#include "support_import.h"
#include "support_process.h"

#include "base/Platform.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace importtest;

namespace {

// Runs the command-line tool as a separate process and checks its exit status, its two output
// streams and the register it leaves behind. A test builds one argument string for the shell,
// passes it through the fixture to the process helper, then reads the target back to confirm that
// the printed counts match the stored rows. Tests that import real data need the legacy files and
// are skipped or stopped by their macro without them, while the usage and help tests need only the
// built program.
const std::string kTool = testprocess::executable(std::string(KAR_BINARY_DIR) + "/tools/karyawan-db");

using ToolRun = testprocess::ProcessRun;

// Wraps a path so that the shell passes it as one argument, even with spaces in it. Nothing is
// escaped, so the text must not contain a single quote itself.
std::string quoted(const std::string& s)
{
    return "'" + s + "'";
}

class ImportTool : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        // Skipping in SetUp keeps the test body from running; the base SetUp comes first because
        // the tests build their paths from its folder.
        if (!fs::exists(kTool))
            GTEST_SKIP() << "karyawan-db is not built";
    }

    // Runs the tool with `args` (already quoted for the shell).
    ToolRun run(const std::string& args)
    {
        return testprocess::runProgram(kTool, args);
    }

    std::string nwind() const { return quoted((legacyFolder() / "nwind.mdb").string()); }
};

// The order of the names matters: they fill sn, nama, jeniskelamin, tempatlahir and foto in turn.
// The leading space lets the text be appended directly to a path.
const char* const kEmployees = " --table Employees --columns EmployeeID,LastName,TitleOfCourtesy,City,Photo";

} // namespace

TEST_F(ImportTool, WritesIntoTheProgramsDatabaseByDefault)
{
    // The tool started as its own process knows nothing of the tests' data
    // folder; on Windows it would reach for the real D: drive.
    if (kar::drivePathsAreNative())
        GTEST_SKIP() << "the tool's default database is the real D:\\Karyawan\\Database\\Karyawan.mdb here";
    KAR_NEED_LEGACY_FILES();
    const fs::path photos = dir_ / "Foto";
    const ToolRun r = run("import " + nwind() + kEmployees + " --photos " + quoted(photos.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Rows read: 9\nRows written: 9\nPhotos written: 9\n");
    // No TARGET was given, so the tool picks this path itself: the D: drive is mapped to a drive_d
    // folder below the data home.
    const fs::path program = dir_ / "data-home" / "karyawan" / "drive_d" / "Karyawan" / "Database" / "Karyawan.mdb";
    const auto rows = readRegister(program);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[8][1], "Dodsworth");
    // The photo file takes its name from the row's sn, here 9, and foto holds the absolute,
    // normalised path.
    EXPECT_EQ(rows[8][4], fs::absolute(photos / "9.bmp").lexically_normal().string());

    // A second run finds the register full.
    const ToolRun again = run("import " + nwind() + kEmployees + " --photos " + quoted((dir_ / "F2").string()));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already holds 9 employee(s); give --append to add to them"), std::string::npos)
        << again.err;
    // On a failed run the counts go to the error stream, not to standard output.
    EXPECT_NE(again.err.find("Rows written: 0\n"), std::string::npos) << again.err;
    EXPECT_EQ(readRegister(program).size(), 9u);
}

TEST_F(ImportTool, RefusalsArePrintedAndTheImportGoesOn)
{
    KAR_NEED_LEGACY_FILES();
    const fs::path target = dir_ / "r.db";
    // HomePhone stands in for sn to give keys unfit for file names, and the empty name between two
    // commas leaves jeniskelamin without a source.
    const ToolRun r = run("import " + nwind() + " " + quoted(target.string()) +
                          " --table employees --columns HomePhone,LastName,,City,Photo --photos " +
                          quoted((dir_ / "Foto").string()));
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the text before the first refusal is compared, so the counts must come first and match
    // exactly.
    EXPECT_EQ(r.out.substr(0, r.out.find("Refused")), "Rows read: 9\nRows written: 9\nPhotos written: 0\n");
    EXPECT_NE(r.out.find("Refused: Row 1 (number (206) 555-9857): the number cannot name a photo file; foto left "
                         "empty\n"),
              std::string::npos)
        << r.out;
    const auto rows = readRegister(target);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0][2], "");
}

// A register that keeps first and last names apart brings both into nama.
TEST_F(ImportTool, ColumnsJoinedByPlusComeAcrossAsOneText)
{
    KAR_NEED_LEGACY_FILES();
    const fs::path target = dir_ / "r.db";
    // The trailing comma supplies an empty fifth name, so foto has no source and the list still
    // counts five.
    const std::string columns = "'EmployeeID,FirstName+LastName,TitleOfCourtesy,City+Region,'";
    const ToolRun r = run("import " + nwind() + " " + quoted(target.string()) + " --table Employees --columns " + columns);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = readRegister(target);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0][1], "Nancy Davolio");
    EXPECT_EQ(rows[0][3], "Seattle WA");
    EXPECT_EQ(rows[4][1], "Steven Buchanan");
    EXPECT_EQ(rows[4][3], "London"); // Region is null there
}

TEST_F(ImportTool, UsageErrors)
{
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"import", "'import' takes the Access file and at most one TARGET"},
        {"import a.mdb b.db c.db", "'import' takes the Access file and at most one TARGET"},
        {"import a.mdb --table", "--table needs a table name"},
        {"import a.mdb --photos", "--photos needs a folder"},
        {"import a.mdb --columns", "--columns needs five names separated by commas"},
        {"import a.mdb --colour red", "unknown option '--colour'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = run(c.args);
        // Status 2 marks a command line that cannot be parsed; an import that is refused gives 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Three names parse as an option value, so the wrong count is reported with status 1, and the
    // target must not have been created by then.
    const ToolRun few = run("import a.mdb " + quoted((dir_ / "r.db").string()) + " --columns a,b,c");
    EXPECT_EQ(few.status, 1);
    EXPECT_NE(few.err.find("--columns needs five names (sn, nama, jeniskelamin, tempatlahir, foto), not 3"),
              std::string::npos)
        << few.err;
    EXPECT_FALSE(fs::exists(dir_ / "r.db"));
}

TEST_F(ImportTool, HelpNamesTheCommand)
{
    const ToolRun r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("import LEGACY.mdb [TARGET]"), std::string::npos) << r.out;
    // Where libpq reads the password file on this system.
    const char* passwords = kar::drivePathsAreNative() ? "(%APPDATA%\\postgresql\\pgpass.conf)" : "(~/.pgpass)";
    EXPECT_NE(r.out.find(passwords), std::string::npos) << r.out;
}
