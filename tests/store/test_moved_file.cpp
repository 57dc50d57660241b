// The register's file removed, or replaced by another file, while it is open:
// the next write says so (not that the database is read-only) and the edit
// stays pending, so that nothing typed is lost.

#include "support_store.h"

#include "base/Platform.h"

#include "data/Command.h"
#include "data/Connection.h"
#include "data/DataSet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

struct Change {
    const char* name;
    std::function<void(const std::string& file, const TempDir& dir)> apply;
    const char* said;
};

const Change kChanges[] = {
    {"Removed", [](const std::string& file, const TempDir&) { fs::remove(file); },
     "The database file was removed while it was open"},
    {"ReplacedByAnotherFile",
     [](const std::string& file, const TempDir& dir) {
         const std::string other = dir.file("other.mdb");
         makeDatabase(other, kSchema, employees(1));
         fs::rename(other, file);
     },
     "The database file was replaced by another file while it was open"},
};

class MovedFile : public ::testing::TestWithParam<Change> {
protected:
    TempDir dir;
};

} // namespace

TEST_P(MovedFile, TheNextWriteSaysWhatHappenedAndKeepsTheEdit)
{
    const std::string file = employeeFile(dir, 3);
    kar::Connection data("data");
    data.setConnectionString(connectionString(file));
    data.open();
    kar::Table tb("tbkaryawan");
    attachTable(tb, data);
    tb.open();
    tb.edit();
    tb.fieldByName("nama").setAsString("diketik");

    try {
        GetParam().apply(file, dir);
    } catch (const fs::filesystem_error& e) {
        // Windows refuses to remove or replace a file that is open without
        // leave to delete it, as SQLite opens the register.
        if (kar::drivePathsAreNative())
            GTEST_SKIP() << "Windows keeps an open database file from being moved: " << e.what();
        throw;
    }

    const std::string posted = errorOf([&] { tb.post(); });
    EXPECT_NE(posted.find(GetParam().said), std::string::npos) << posted;
    EXPECT_EQ(posted.find("read-only"), std::string::npos) << posted;
    EXPECT_EQ(tb.state(), kar::DataSetState::Edit);
    EXPECT_EQ(tb.fieldByName("nama").asString(), "diketik");

    // Delete hears the same, and the row stays.
    tb.cancel();
    const std::string removed = errorOf([&] { tb.remove(); });
    EXPECT_NE(removed.find(GetParam().said), std::string::npos) << removed;
    EXPECT_EQ(tb.recordCount(), 3);

    // A command (as Save runs its insert) hears the same.
    kar::Command cmd("ADOCommand1");
    cmd.setConnection(&data);
    cmd.setCommandText("INSERT INTO tbkaryawan (sn) VALUES (?)");
    const std::string executed = errorOf([&] { cmd.execute({"99"}); });
    EXPECT_NE(executed.find(GetParam().said), std::string::npos) << executed;

    // Whatever stands at the path now was not written to.
    if (fs::exists(file)) {
        EXPECT_EQ(query(file, "SELECT sn, nama FROM tbkaryawan"), (Rows{{"1", "Nama1"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, MovedFile, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });
