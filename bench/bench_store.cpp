// Store benchmark: opening the employee table as a snapshot, and the save,
// each beside its floor measured in the same run.
//
//   open               the whole table read into the snapshot; floor: a plain
//                      sqlite3 loop that steps every row and copies its five
//                      texts into strings (target 1.3x its time, 1.5x its heap)
//   save, alone        the save's cycle (edit, disconnect, close, connect,
//                      insert, open) with no other writer since the snapshot;
//                      floor: one durable INSERT on an open handle (target 3x)
//   save, other wrote  the same after another connection inserted a row since
//                      the snapshot, so the table is read whole again; floor:
//                      the cycle done by hand: close, open, insert, read every
//                      row into strings (target 1.2x)
//
// Usage: bench_store [ROWS...]   (default: 10000 100000 1000000)
//
// Every measurement runs in a forked child so that one's heap does not
// flatter the next; each is repeated and the fastest run is kept. Memory is
// the peak of live heap blocks (a counting operator new, block headers
// included) above the level before the table was first read, and, beside
// it, the child's peak resident size above its level at that point. For the
// saves that peak includes the snapshot held when the cycle starts.

#include "data/Connection.h"
#include "data/DataSet.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support_bench.h"

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------ the floor

struct Record {
    std::string sn, nama, jeniskelamin, tempatlahir, foto;
};

sqlite3* openHandle(const std::string& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bench_store: cannot open %s\n", file.c_str());
        std::exit(1);
    }
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    return db;
}

std::string text(sqlite3_stmt* st, int i)
{
    const unsigned char* t = sqlite3_column_text(st, i);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, i)))
             : std::string();
}

size_t floorRead(sqlite3* db, std::vector<Record>& rows)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM \"tbkaryawan\"", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        rows.push_back(Record{text(st, 0), text(st, 1), text(st, 2), text(st, 3), text(st, 4)});
    sqlite3_finalize(st);
    return rows.size();
}

void floorInsert(sqlite3* db, const std::string& sn)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)",
                       -1, &st, nullptr);
    const std::string v[] = {sn, "Bench", "Perempuan", "Jakarta", ""};
    for (int i = 0; i < 5; ++i)
        sqlite3_bind_text(st, i + 1, v[i].data(), static_cast<int>(v[i].size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) {
        std::fprintf(stderr, "bench_store: floor insert failed: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_finalize(st);
}

// ------------------------------------------------------------ the store

struct Store {
    kar::Connection data{"data"};
    kar::Table tbkaryawan{"tbkaryawan"};
    kar::QueryDataSet ADODataSet1{"ADODataSet1"};
    kar::Command ADOCommand1{"ADOCommand1"};

    explicit Store(const std::string& file)
    {
        data.setConnectionString("Provider=Bench;Data Source=" + file + ";Persist Security Info=False");
        data.open();
        tbkaryawan.setConnection(&data);
        tbkaryawan.setTableName("tbkaryawan");
        ADODataSet1.setConnection(&data);
        ADOCommand1.setConnection(&data);
    }
};

// The save's cycle on `s`, adding employee `sn`; with `otherWrites`, another
// connection inserts a row after the snapshot is read. The time starts once
// the snapshot is read (and the other write done). A save that continued the
// snapshot when it should not, or the reverse, fails the run.
Measure storeSave(Store& s, const std::string& file, const std::string& sn, bool otherWrites)
{
    Probe p;
    s.tbkaryawan.open();
    if (otherWrites) {
        sqlite3* db = openHandle(file);
        floorInsert(db, "other-" + sn);
        sqlite3_close(db);
    }
    p.restartClock();
    s.tbkaryawan.edit();
    s.data.setConnected(false);
    s.ADODataSet1.setActive(false);
    s.tbkaryawan.setActive(false);
    s.data.setConnected(true);
    s.ADOCommand1.setCommandText(
        "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)");
    s.ADOCommand1.execute({sn, "Bench", "Perempuan", "Jakarta", ""});
    s.tbkaryawan.setActive(true);
    Measure m = p.stop();
    if (s.tbkaryawan.lastOpeningContinued() == otherWrites)
        std::_Exit(4);
    return m;
}

// One line for a time-only target: the floor and the store side by side.
void printTimeRow(long rows, const char* what, const Measure& floor, const Measure& store, double target)
{
    const double mib = 1024.0 * 1024.0;
    const double tr = store.seconds / floor.seconds;
    std::printf("%9ld  %-18s %9.2f %9.2f %6.2f %-4s  %9s %9.1f %6s %-4s  %9s %9.1f\n", rows, what,
                floor.seconds * 1e3, store.seconds * 1e3, tr, tr <= target ? "ok" : "OVER", "", store.heapBytes / mib,
                "", "", "", store.rssBytes / mib);
}

// ------------------------------------------------------------ seeding

std::string g_tool;

void seed(const std::string& file, long rows)
{
    if (!g_tool.empty()) {
        const std::string cmd = "'" + g_tool + "' create '" + file + "' >/dev/null && '" + g_tool + "' seed --count "
            + std::to_string(rows) + " '" + file + "' >/dev/null";
        if (std::system(cmd.c_str()) == 0)
            return;
        std::fprintf(stderr, "bench_store: seeding with %s failed\n", g_tool.c_str());
        std::exit(1);
    }
    // Without the tool: the same shape of rows, straight through sqlite3.
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT, "
                 "tempatlahir TEXT, foto TEXT); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tbkaryawan VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
    const std::string folder = (fs::path(file).parent_path() / "Foto").string();
    for (long i = 0; i < rows; ++i) {
        const std::string v[] = {std::to_string(1001 + i), i % 2 ? "Siti Rahmawati" : "Budi Santoso",
                                 i % 2 ? "Perempuan" : "Laki-laki", "Yogyakarta",
                                 folder + "/" + std::to_string(1001 + i % 12) + ".jpg"};
        for (int c = 0; c < 5; ++c)
            sqlite3_bind_text(st, c + 1, v[c].data(), static_cast<int>(v[c].size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}


} // namespace

int main(int argc, char** argv)
{
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {10000, 100000, 1000000};

    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path tool = self.parent_path().parent_path() / "tools" / "karyawan-db";
    if (!ec && fs::exists(tool))
        g_tool = tool.string();

    std::string pattern = (fs::temp_directory_path() / "karyawan-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;

    std::printf("Store benchmark: best of several runs; seeded by %s\n", g_tool.empty() ? "sqlite3 directly" : g_tool.c_str());
    std::printf("targets: open <= 1.3x floor time and 1.5x floor heap; save alone <= 3x one durable INSERT; "
                "save after another writer <= 1.2x the hand-made cycle\n\n");
    std::printf("%9s  %-18s %9s %9s %6s %-4s  %9s %9s %6s %-4s  %9s %9s %6s\n", "rows", "operation", "floor ms",
                "store ms", "ratio", "", "floor MiB", "store MiB", "ratio", "", "floorRSS", "storeRSS", "ratio");

    for (long rows : sizes) {
        const std::string file = (dir / ("k" + std::to_string(rows)) / "Karyawan.mdb").string();
        fs::create_directories(fs::path(file).parent_path());
        seed(file, rows);
        const int repeats = rows >= 1000000 ? 3 : 5;

        // Warm the file cache once so that the first measured run is not the slow one.
        inChild([&] {
            sqlite3* db = openHandle(file);
            std::vector<Record> r;
            floorRead(db, r);
            sqlite3_close(db);
            return Measure{};
        });

        std::vector<Measure> floorOpen, storeOpen, floorInsertOnly, storeAlone, floorCycle, storeOther;
        for (int k = 0; k < repeats; ++k) {
            floorOpen.push_back(inChild([&] {
                sqlite3* db = openHandle(file);
                std::vector<Record> r;
                Probe p;
                floorRead(db, r);
                Measure m = p.stop();
                sqlite3_close(db);
                return m;
            }));
            storeOpen.push_back(inChild([&] {
                Store s(file);
                Probe p;
                s.tbkaryawan.open();
                Measure m = p.stop();
                if (s.tbkaryawan.recordCount() < rows)
                    std::_Exit(3);
                return m;
            }));
            floorInsertOnly.push_back(inChild([&] {
                sqlite3* db = openHandle(file);
                Probe p;
                floorInsert(db, "insert-" + std::to_string(k));
                Measure m = p.stop();
                sqlite3_close(db);
                return m;
            }));
            storeAlone.push_back(inChild([&] {
                Store s(file);
                return storeSave(s, file, "alone-" + std::to_string(k), false);
            }));
            floorCycle.push_back(inChild([&] {
                sqlite3* db = openHandle(file);
                std::vector<Record> r;
                Probe p;
                floorRead(db, r);
                sqlite3* other = openHandle(file);
                floorInsert(other, "floor-other-" + std::to_string(k));
                sqlite3_close(other);
                p.restartClock();
                sqlite3_close(db);
                r.clear();
                r.shrink_to_fit();
                db = openHandle(file);
                floorInsert(db, "floor-" + std::to_string(k));
                floorRead(db, r);
                Measure m = p.stop();
                sqlite3_close(db);
                return m;
            }));
            storeOther.push_back(inChild([&] {
                Store s(file);
                return storeSave(s, file, "other-" + std::to_string(k), true);
            }));
        }
        printRow(rows, "open", best(floorOpen), best(storeOpen), 18);
        printTimeRow(rows, "save, alone", best(floorInsertOnly), best(storeAlone), 3.0);
        printTimeRow(rows, "save, other wrote", best(floorCycle), best(storeOther), 1.2);
        std::fflush(stdout);
        fs::remove_all(fs::path(file).parent_path(), ec);
    }
    fs::remove_all(dir, ec);
    return 0;
}
