#pragma once

// Fixtures of the store tests: real SQLite files in a fresh temporary folder,
// or the same tables on a real PostgreSQL server of the tests' own
// (support_pg.h). A test parametrised over the engine names its database by a
// file path either way; on the server each path stands for a schema of its own.

#include "support_pg.h"

#include "base/Error.h"
#include "data/Command.h"
#include "data/Connection.h"
#include "data/DataSet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace storetest {

using Value = std::optional<std::string>;
using Rows = std::vector<std::vector<Value>>;

inline constexpr const char* kSchema =
    "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT, "
    "tempatlahir TEXT, foto TEXT)";

enum class EngineKind { File, Server };

// The engine that exec, query, makeDatabase and pointAt work on; File unless
// a test parametrised over the engine says otherwise.
EngineKind currentEngine();
void useEngine(EngineKind kind);

// Skips the test where the tests' server cannot run, saying why.
#define KAR_SKIP_WITHOUT_SERVER()                                                                             \
    do {                                                                                                      \
        std::string whyNoServer;                                                                              \
        if (!::storetest::PgServer::available(whyNoServer))                                                   \
            GTEST_SKIP() << whyNoServer;                                                                      \
    } while (0)

// Tests of the store that run on both engines from one source.
class OnEngine : public ::testing::TestWithParam<EngineKind> {
protected:
    void SetUp() override
    {
        if (GetParam() == EngineKind::Server)
            KAR_SKIP_WITHOUT_SERVER();
        useEngine(GetParam());
    }
    void TearDown() override { useEngine(EngineKind::File); }
};
std::string engineName(const ::testing::TestParamInfo<EngineKind>& info);
#define KAR_ON_BOTH_ENGINES(Suite)                                                                            \
    INSTANTIATE_TEST_SUITE_P(Engines, Suite,                                                                  \
                             ::testing::Values(::storetest::EngineKind::File, ::storetest::EngineKind::Server),   \
                             ::storetest::engineName)

// Points `data` at the database named `file` on the current engine: the
// file's connection string, or the server with that file's schema.
void pointAt(kar::Connection& data, const std::string& file);

// The server target of the schema standing for `file`.
std::string serverTarget(const std::string& file);

// A temporary folder removed with everything in it at destruction; also
// points XDG_DATA_HOME into it so that no test touches the real data folder.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs `sql` on `file` through its own handle, creating the file if needed.
void exec(const std::string& file, const std::string& sql);

// Creates `file` with `schema` and inserts `rows` (bound, null allowed).
void makeDatabase(const std::string& file, const std::string& schema = kSchema, const Rows& rows = {},
                  const std::string& table = "tbkaryawan");

// Employees "1", "2", ... with names "Nama<i>", genders, places, foto paths.
Rows employees(int count);

// Makes "k.mdb" in `dir` with kSchema and employees(count); returns its path.
std::string employeeFile(const TempDir& dir, int count);

// Every row of `sql` on `file`, through a separate handle.
Rows query(const std::string& file, const std::string& sql);

// "Data Source=<file>" with the usual provider parts around it.
std::string connectionString(const std::string& file);

// The current row's values of an open dataset, in column order.
std::vector<std::string> currentValues(kar::DataSet& ds);

// Points `table` at `tableName` through `data`; opening is left to the caller.
void attachTable(kar::Table& table, kar::Connection& data, const std::string& tableName = "tbkaryawan");

// One copy of the program's store: the components the entry window owns, on
// `file` (through pointAt, so on the engine in use), opened as at start-up:
// whole, or its first row first with the rest left to read.
struct StoreCopy {
    kar::Connection data{"data"};
    kar::Table tbkaryawan{"tbkaryawan"};
    kar::QueryDataSet ADODataSet1{"ADODataSet1"};
    kar::Command ADOCommand1{"ADOCommand1"};

    explicit StoreCopy(const std::string& file, bool firstRowFirst = false);

    // The save's cycle: edit, disconnect, close both datasets, connect,
    // insert the employee `values`, open.
    void save(const std::vector<std::optional<std::string>>& values);
};

// The kar::Error that `f` throws; one with empty kind and message when it
// throws none.
template <typename F>
kar::Error errorThrown(F&& f)
{
    try {
        f();
    } catch (const kar::Error& e) {
        return e;
    }
    return kar::Error("", "");
}

// The message of the kar::Error that `f` throws ("" when none is thrown).
template <typename F>
std::string errorOf(F&& f)
{
    return errorThrown(std::forward<F>(f)).message();
}

} // namespace storetest
