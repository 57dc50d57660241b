// Office benchmark: opening the employee table from a PostgreSQL server on
// the loopback, and the save's reopen cycle there, each beside its floor
// measured in the same run: the same rows fetched by libpq the fastest ways
// there are: the store's own binary COPY into packed strings (one buffer,
// one offset per cell), and COPY text and binary and single-row mode into a
// string per cell; all printed, the open's ratio taken against the packed
// floor and against the fastest.
//
// Usage: bench_office [ROWS...]   (default: 100000 1000000)
//
// The benchmark starts a server of its own (as the tests do) and seeds it.
// Every measurement runs in a forked child; each is repeated and the fastest
// run is kept. Memory is the peak of live heap blocks of operator new above
// the level before the read (libpq's own buffers, taken with malloc, are in
// neither side), and beside it the child's peak resident size growth.

#include "support_pg.h"

#include "data/Connection.h"
#include "data/DataSet.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support_bench.h"

namespace {

// ------------------------------------------------------------ the floors

struct Record {
    std::string sn, nama, jeniskelamin, tempatlahir, foto;
};

PGconn* connectTo(const std::string& uri)
{
    PGconn* c = PQconnectdb(uri.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "bench_office: cannot connect: %s\n", PQerrorMessage(c));
        std::exit(1);
    }
    return c;
}

void mustRun(PGconn* c, const char* sql)
{
    PGresult* r = PQexec(c, sql);
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && s != PGRES_COPY_OUT && s != PGRES_COPY_IN) {
        std::fprintf(stderr, "bench_office: %s: %s\n", sql, PQerrorMessage(c));
        std::exit(1);
    }
    PQclear(r);
}

// COPY's text format: fields split at tabs, \N for null, backslash escapes.
std::string unescaped(const char* p, size_t n)
{
    if (n == 2 && p[0] == '\\' && p[1] == 'N')
        return {};
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != '\\' || i + 1 == n) {
            out += p[i];
            continue;
        }
        const char e = p[++i];
        out += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e == 'v' ? '\v' : e;
    }
    return out;
}

size_t floorCopyText(PGconn* c, std::vector<Record>& rows)
{
    mustRun(c, "COPY (SELECT sn, nama, jeniskelamin, tempatlahir, foto FROM tbkaryawan ORDER BY karyawan_urutan) TO STDOUT");
    char* line = nullptr;
    int n;
    while ((n = PQgetCopyData(c, &line, 0)) > 0) {
        std::string f[5];
        const char* p = line;
        const char* end = line + n - 1; // the newline
        for (int i = 0; i < 5; ++i) {
            const char* tab = i < 4 ? static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(end - p))) : end;
            if (!tab)
                tab = end;
            f[i] = std::memchr(p, '\\', static_cast<size_t>(tab - p)) ? unescaped(p, static_cast<size_t>(tab - p))
                                                                      : std::string(p, tab);
            p = tab + 1;
        }
        rows.push_back(Record{std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3]), std::move(f[4])});
        PQfreemem(line);
    }
    PQclear(PQgetResult(c));
    return rows.size();
}

uint32_t be32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

size_t floorCopyBinary(PGconn* c, std::vector<Record>& rows)
{
    mustRun(c, "COPY (SELECT sn, nama, jeniskelamin, tempatlahir, foto FROM tbkaryawan ORDER BY karyawan_urutan) TO STDOUT (FORMAT binary)");
    char* chunk = nullptr;
    int n;
    bool header = true;
    while ((n = PQgetCopyData(c, &chunk, 0)) > 0) {
        const char* p = chunk;
        if (header) {
            p += 19 + be32(chunk + 15);
            header = false;
        }
        if (p + 2 <= chunk + n && !(p[0] == '\xff' && p[1] == '\xff')) {
            p += 2;
            std::string f[5];
            for (int i = 0; i < 5; ++i) {
                const auto len = static_cast<int32_t>(be32(p));
                p += 4;
                if (len > 0) {
                    f[i].assign(p, static_cast<size_t>(len));
                    p += len;
                }
            }
            rows.push_back(Record{std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3]), std::move(f[4])});
        }
        PQfreemem(chunk);
    }
    PQclear(PQgetResult(c));
    return rows.size();
}

// The rows of the packed floor, kept until the child measuring it ends:
// each row one block holding its tuple id, its five cells' lengths (-1 for
// null) and their bytes, one after another.
std::vector<std::unique_ptr<char[]>> gPacked;

// The store's own statement (tuple ids and the five columns, in the order
// of adding) through binary COPY into packed strings: the least a reader
// that keeps every row must do. Chunks are whole rows, as libpq hands them.
size_t floorCopyPacked(PGconn* c, std::vector<Record>&)
{
    mustRun(c, "COPY (SELECT ctid, sn, nama, jeniskelamin, tempatlahir, foto FROM tbkaryawan ORDER BY "
               "karyawan_urutan) TO STDOUT (FORMAT binary)");
    char* chunk = nullptr;
    int n;
    bool header = true;
    while ((n = PQgetCopyData(c, &chunk, 0)) > 0) {
        const char* p = chunk;
        if (header) {
            p += 19 + be32(chunk + 15);
            header = false;
        }
        if (p + 2 <= chunk + n && !(p[0] == '\xff' && p[1] == '\xff')) {
            p += 2 + 4; // the field count, the tuple id's length
            const uint64_t id = (uint64_t(be32(p)) << 16) | uint16_t((uint8_t(p[4]) << 8) | uint8_t(p[5]));
            p += 6;
            // The cells are length-prefixed already: the row keeps them as
            // they came, behind its id.
            const size_t bytes = static_cast<size_t>(chunk + n - p);
            auto row = std::make_unique<char[]>(sizeof id + bytes);
            std::memcpy(row.get(), &id, sizeof id);
            std::memcpy(row.get() + sizeof id, p, bytes);
            gPacked.push_back(std::move(row));
        }
        PQfreemem(chunk);
    }
    PQclear(PQgetResult(c));
    return gPacked.size();
}

size_t floorSingleRow(PGconn* c, std::vector<Record>& rows)
{
    PQsendQuery(c, "SELECT sn, nama, jeniskelamin, tempatlahir, foto FROM tbkaryawan ORDER BY karyawan_urutan");
    PQsetSingleRowMode(c);
    while (PGresult* r = PQgetResult(c)) {
        if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
            auto v = [&](int i) { return std::string(PQgetvalue(r, 0, i), static_cast<size_t>(PQgetlength(r, 0, i))); };
            rows.push_back(Record{v(0), v(1), v(2), v(3), v(4)});
        }
        PQclear(r);
    }
    return rows.size();
}

void floorInsert(PGconn* c, const std::string& sn)
{
    const std::string v[] = {sn, "Bench", "Perempuan", "Jakarta", ""};
    const char* values[5];
    for (int i = 0; i < 5; ++i)
        values[i] = v[i].c_str();
    PGresult* r = PQexecParams(c, "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES ($1, $2, $3, $4, $5)",
                               5, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        std::fprintf(stderr, "bench_office: floor insert failed: %s\n", PQerrorMessage(c));
        std::exit(1);
    }
    PQclear(r);
}

// ------------------------------------------------------------ the store

struct Store {
    kar::Connection data{"data"};
    kar::Table tbkaryawan{"tbkaryawan"};
    kar::QueryDataSet ADODataSet1{"ADODataSet1"};
    kar::Command ADOCommand1{"ADOCommand1"};

    explicit Store(const std::string& uri)
    {
        data.setServer(uri);
        data.open();
        tbkaryawan.setConnection(&data);
        tbkaryawan.setTableName("tbkaryawan");
        ADODataSet1.setConnection(&data);
        ADOCommand1.setConnection(&data);
    }
};

// The same shape of rows as the database tool's seeding, through COPY.
void seed(const std::string& uri, long rows)
{
    PGconn* c = connectTo(uri);
    mustRun(c, "SET client_min_messages = warning");
    mustRun(c, "DROP TABLE IF EXISTS tbkaryawan");
    // As `karyawan-db create --server` makes it, with the order column.
    mustRun(c, "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT, "
               "tempatlahir TEXT, foto TEXT, karyawan_urutan BIGINT GENERATED ALWAYS AS IDENTITY UNIQUE)");
    mustRun(c, "COPY tbkaryawan (sn, nama, jeniskelamin, tempatlahir, foto) FROM STDIN");
    std::string buffer;
    for (long i = 0; i < rows; ++i) {
        buffer += std::to_string(1001 + i) + "\t" + (i % 2 ? "Siti Rahmawati" : "Budi Santoso") + "\t"
            + (i % 2 ? "Perempuan" : "Laki-laki") + "\tYogyakarta\t/home/clerk/.local/share/karyawan/drive_d/Karyawan/Foto/"
            + std::to_string(1001 + i % 12) + ".jpg\n";
        if (buffer.size() > (1 << 20) || i + 1 == rows) {
            PQputCopyData(c, buffer.data(), static_cast<int>(buffer.size()));
            buffer.clear();
        }
    }
    PQputCopyEnd(c, nullptr);
    PQclear(PQgetResult(c));
    mustRun(c, "VACUUM ANALYZE tbkaryawan");
    PQfinish(c);
}


void printFloor(long rows, const char* what, const Measure& m)
{
    std::printf("%9ld  %-22s %9.1f %9s %6s %-4s  %9.1f %9s %6s %-4s  %9.1f\n", rows, what, m.seconds * 1e3, "", "", "",
                m.heapBytes / (1024.0 * 1024.0), "", "", "", m.rssBytes / (1024.0 * 1024.0));
}

using FloorRead = size_t (*)(PGconn*, std::vector<Record>&);

} // namespace

int main(int argc, char** argv)
{
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {100000, 1000000};

    storetest::PgServer server;
    const std::string uri = server.tcpUri("postgres");

    std::printf("Office benchmark: a PostgreSQL server on the loopback (TCP), best of several runs\n");
    std::printf("target: open time <= 1.2x the packed floor, heap <= 1.5x floor\n\n");
    std::printf("%9s  %-22s %9s %9s %6s %-4s  %9s %9s %6s %-4s  %9s %9s %6s\n", "rows", "operation", "floor ms",
                "store ms", "ratio", "", "floor MiB", "store MiB", "ratio", "", "floorRSS", "storeRSS", "ratio");

    const struct {
        const char* name;
        FloorRead read;
    } floors[] = {{"floor: COPY packed", floorCopyPacked}, {"floor: COPY text", floorCopyText}, {"floor: COPY binary", floorCopyBinary}, {"floor: single-row mode", floorSingleRow}};
    constexpr int kFloors = 4;

    for (long rows : sizes) {
        seed(uri, rows);
        const int repeats = rows >= 1000000 ? 3 : 5;
        // Warm the server's cache once.
        inChild([&] {
            PGconn* c = connectTo(uri);
            std::vector<Record> r;
            floorCopyText(c, r);
            PQfinish(c);
            return Measure{};
        });

        std::vector<Measure> floorOpen[kFloors], storeOpen, floorCycle, storeCycle;
        int fastest = 0;
        for (int k = 0; k < repeats; ++k) {
            for (int f = 0; f < kFloors; ++f)
                floorOpen[f].push_back(inChild([&] {
                    PGconn* c = connectTo(uri);
                    std::vector<Record> r;
                    Probe p;
                    const size_t read = floors[f].read(c, r);
                    Measure m = p.stop();
                    if (static_cast<long>(read) < rows)
                        std::_Exit(3);
                    PQfinish(c);
                    return m;
                }));
            storeOpen.push_back(inChild([&] {
                Store s(uri);
                Probe p;
                s.tbkaryawan.open();
                Measure m = p.stop();
                if (s.tbkaryawan.recordCount() < rows)
                    std::_Exit(3);
                return m;
            }));
        }
        for (int f = 1; f < kFloors; ++f)
            if (best(floorOpen[f]).seconds < best(floorOpen[fastest]).seconds)
                fastest = f;
        for (int k = 0; k < repeats; ++k) {
            floorCycle.push_back(inChild([&] {
                PGconn* c = connectTo(uri);
                std::vector<Record> r;
                Probe p;
                floors[fastest].read(c, r);
                p.restartClock();
                PQfinish(c);
                r.clear();
                r.shrink_to_fit();
                c = connectTo(uri);
                floorInsert(c, "floor-" + std::to_string(k));
                floors[fastest].read(c, r);
                Measure m = p.stop();
                PQfinish(c);
                return m;
            }));
            storeCycle.push_back(inChild([&] {
                Store s(uri);
                return saveCycle(s, k);
            }));
        }
        for (int f = 0; f < kFloors; ++f)
            printFloor(rows, floors[f].name, best(floorOpen[f]));
        printRow(rows, "open (vs packed)", best(floorOpen[0]), best(storeOpen), 22);
        printRow(rows, "open (vs fastest)", best(floorOpen[fastest]), best(storeOpen), 22);
        printRow(rows, "save cycle", best(floorCycle), best(storeCycle), 22);
        std::fflush(stdout);
    }
    return 0;
}
