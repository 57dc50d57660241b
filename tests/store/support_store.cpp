#include "support_store.h"

#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace storetest {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "karyawan-store-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::setenv("XDG_DATA_HOME", (path_ / "xdg").c_str(), 1);
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

namespace {

sqlite3* openHandle(const std::string& file, int flags)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file + ": " + why);
    }
    return db;
}

} // namespace

void exec(const std::string& file, const std::string& sql)
{
    sqlite3* db = openHandle(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    std::string why = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("exec failed: " + why + " in: " + sql);
}

void makeDatabase(const std::string& file, const std::string& schema, const Rows& rows, const std::string& table)
{
    exec(file, schema);
    if (rows.empty())
        return;
    sqlite3* db = openHandle(file, SQLITE_OPEN_READWRITE);
    std::string quoted;
    for (char c : table)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    std::string sql = "INSERT INTO \"" + quoted + "\" VALUES (";
    for (size_t i = 0; i < rows[0].size(); ++i)
        sql += i ? ", ?" : "?";
    sql += ")";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("prepare failed: " + why);
    }
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (row[i])
                sqlite3_bind_text(st, static_cast<int>(i) + 1, row[i]->data(), static_cast<int>(row[i]->size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(st, static_cast<int>(i) + 1);
        }
        if (sqlite3_step(st) != SQLITE_DONE) {
            std::string why = sqlite3_errmsg(db);
            sqlite3_finalize(st);
            sqlite3_close(db);
            throw std::runtime_error("insert failed: " + why);
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

Rows employees(int count)
{
    Rows rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back({std::to_string(i), "Nama" + std::to_string(i), i % 2 ? "Laki-laki" : "Perempuan",
                        "Kota" + std::to_string(i), "/foto/" + std::to_string(i) + ".jpg"});
    return rows;
}

std::string employeeFile(const TempDir& dir, int count)
{
    const std::string file = dir.file("k.mdb");
    makeDatabase(file, kSchema, employees(count));
    return file;
}

Rows query(const std::string& file, const std::string& sql)
{
    sqlite3* db = openHandle(file, SQLITE_OPEN_READONLY);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("query failed: " + why);
    }
    Rows out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<Value> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            if (t)
                row.emplace_back(std::string(reinterpret_cast<const char*>(t),
                                             static_cast<size_t>(sqlite3_column_bytes(st, i))));
            else
                row.emplace_back(std::nullopt);
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

std::string connectionString(const std::string& file)
{
    return "Provider=Test;Data Source=" + file + ";Persist Security Info=False";
}

std::vector<std::string> currentValues(kar::DataSet& ds)
{
    std::vector<std::string> v;
    for (int i = 0; i < ds.fieldCount(); ++i)
        v.push_back(ds.field(i).asString());
    return v;
}

void attachTable(kar::Table& table, kar::Connection& data, const std::string& tableName)
{
    table.setConnection(&data);
    table.setTableName(tableName);
}

} // namespace storetest
