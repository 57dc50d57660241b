/*
 * Gives each import test a folder and data home of its own, and reads back what an import wrote
 * without using the importer. SetUp makes the folder and points both XDG_DATA_HOME and the
 * program's own setting into it; TearDown removes the folder and clears that setting. The readers
 * turn trouble into a recorded test failure or an empty result rather than an exception, so
 * callers check the size before they index.
 */
#include "support_import.h"

#include "base/Paths.h"
#include "base/Platform.h"

#include <QByteArray>
#include <QtGlobal>

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace importtest {

fs::path legacyFolder()
{
    // KAR_TEST_DATA is <repository>/tests/data.
    return fs::path(KAR_TEST_DATA).parent_path().parent_path().parent_path() / "shared" / "legacy";
}

void TempFolder::SetUp()
{
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kar-import-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    // The program's own path must never be touched by a test.
    const std::string home = kar::utf8FromPath(dir_ / "data-home");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home));
    kar::setDataHomeForTesting(home); // where XDG_DATA_HOME means nothing (Windows)
}

void TempFolder::TearDown()
{
    // With an error code, a file that cannot be removed does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    kar::setDataHomeForTesting(std::nullopt);
}

std::vector<Row> readRegister(const fs::path& file)
{
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(kar::utf8FromPath(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file;
        // SQLite usually hands out a handle even when opening fails, and it must still be closed;
        // closing null does nothing.
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sn, nama, jeniskelamin, tempatlahir, foto FROM tbkaryawan ORDER BY rowid", -1,
                           &st, nullptr)
        != SQLITE_OK)
        ADD_FAILURE() << sqlite3_errmsg(db);
    // A failed prepare leaves st null: the loop is skipped and finalizing null does nothing.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < 5; ++c) {
            if (sqlite3_column_type(st, c) == SQLITE_NULL)
                row.push_back(std::nullopt);
            else
                row.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                          static_cast<size_t>(sqlite3_column_bytes(st, c))));
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return names;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets two listings be compared.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace importtest
