#pragma once

// Fixtures of the store tests: real SQLite files in a fresh temporary folder.

#include "base/Error.h"
#include "data/Connection.h"
#include "data/DataSet.h"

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
