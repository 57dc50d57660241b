// Office load benchmark: 20 store clients on a server of the benchmark's own
// (loopback, Unix socket), each with its own connection and table, doing
// random edits, inserts and deletes on a 1 000-row register; throughput and
// the 99th-percentile latency of one write (Post or Delete). Beside it, the
// floor measured in the same run: as many raw libpq clients doing the same
// work (the same mix of writes, each checked against the values read and
// returning the new row, and the same re-reads) with one prepared statement
// each.
//
// Usage: bench_load [WRITES_PER_CLIENT]   (default: 1000)
//
// Every run is checked as in the load test (0 lost updates, every refusal
// reported); a faulty run fails the benchmark.

#include "support_load.h"
#include "support_pg.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Figures {
    double seconds = 0;
    size_t writes = 0;
    double p99ms = 0;
    double medianMs = 0;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[k] * 1000.0;
}

// Raw libpq doing the store clients' work with the least code: the same mix
// of edits, inserts and deletes on random rows of a snapshot it reads (and
// reads again as often as they do), each write one prepared statement that
// checks the row still holds the values read and returns the new row.
const char* const kChecks =
    " AND sn IS NOT DISTINCT FROM $2 AND nama IS NOT DISTINCT FROM $3 AND jeniskelamin IS NOT DISTINCT FROM $4"
    " AND tempatlahir IS NOT DISTINCT FROM $5 AND foto IS NOT DISTINCT FROM $6";

struct RawRow {
    std::string ctid;
    std::vector<std::optional<std::string>> values; // sn, nama, jeniskelamin, tempatlahir, foto
};

RawRow rawRow(PGresult* r, int i)
{
    RawRow row{PQgetvalue(r, i, 0), {}};
    for (int c = 1; c <= 5; ++c)
        row.values.push_back(PQgetisnull(r, i, c) ? std::nullopt : std::optional<std::string>(PQgetvalue(r, i, c)));
    return row;
}

PGresult* mustRun(PGconn* conn, PGresult* r)
{
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "floor: %s", PQerrorMessage(conn));
        std::exit(1);
    }
    return r;
}

Figures floorRun(const loadtest::Options& o)
{
    loadtest::prepareTable(o);
    std::vector<std::vector<double>> times(static_cast<size_t>(o.clients));
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> clients;
        for (int c = 0; c < o.clients; ++c)
            clients.emplace_back([&o, &times, c] {
                PGconn* conn = PQconnectdb(o.server.c_str());
                if (PQstatus(conn) != CONNECTION_OK) {
                    std::fprintf(stderr, "floor: %s", PQerrorMessage(conn));
                    std::exit(1);
                }
                const std::string columns = "ctid, sn, nama, jeniskelamin, tempatlahir, foto";
                PQclear(mustRun(conn, PQprepare(conn, "read", ("SELECT " + columns + " FROM tbkaryawan").c_str(), 0,
                                                nullptr)));
                PQclear(mustRun(conn, PQprepare(conn, "edit",
                                                ("UPDATE tbkaryawan SET nama = $7 WHERE ctid = $1::tid" + std::string(kChecks)
                                                 + " RETURNING " + columns)
                                                    .c_str(),
                                                0, nullptr)));
                PQclear(mustRun(conn, PQprepare(conn, "add",
                                                ("INSERT INTO tbkaryawan (sn, nama) VALUES ($1, $2) RETURNING " + columns)
                                                    .c_str(),
                                                0, nullptr)));
                PQclear(mustRun(conn, PQprepare(conn, "remove",
                                                ("DELETE FROM tbkaryawan WHERE ctid = $1::tid" + std::string(kChecks)).c_str(),
                                                0, nullptr)));
                std::vector<RawRow> rows;
                auto refresh = [&] {
                    PGresult* r = mustRun(conn, PQexecPrepared(conn, "read", 0, nullptr, nullptr, nullptr, 0));
                    rows.clear();
                    for (int i = 0; i < PQntuples(r); ++i)
                        rows.push_back(rawRow(r, i));
                    PQclear(r);
                };
                refresh();
                std::mt19937 rnd(o.seed + static_cast<uint32_t>(c) * 7919u);
                std::vector<double>& mine = times[static_cast<size_t>(c)];
                for (int n = 0; n < o.operationsPerClient; ++n) {
                    if (n % o.refreshEvery == o.refreshEvery - 1)
                        refresh();
                    const uint32_t kind = rows.empty() ? 60 : rnd() % 100;
                    const std::string value = loadtest::writtenName(c, n);
                    const size_t at = rows.empty() ? 0 : rnd() % rows.size();
                    std::vector<const char*> params;
                    const char* statement = "add";
                    const std::string key = "c" + std::to_string(c) + "-" + std::to_string(n);
                    if (kind < 80 && kind >= 60) {
                        params = {key.c_str(), value.c_str()};
                    } else {
                        statement = kind < 60 ? "edit" : "remove";
                        params.push_back(rows[at].ctid.c_str());
                        for (const auto& v : rows[at].values)
                            params.push_back(v ? v->c_str() : nullptr);
                        if (kind < 60)
                            params.push_back(value.c_str());
                    }
                    const auto t0 = std::chrono::steady_clock::now();
                    PGresult* r = PQexecPrepared(conn, statement, static_cast<int>(params.size()), params.data(),
                                                 nullptr, nullptr, 0);
                    mustRun(conn, r);
                    mine.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                    const bool done = std::strcmp(PQcmdTuples(r), "1") == 0;
                    if (done && kind < 60)
                        rows[at] = rawRow(r, 0);
                    else if (done && kind < 80)
                        rows.push_back(rawRow(r, 0));
                    else if (done)
                        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
                    PQclear(r);
                    if (!done)
                        refresh(); // changed by another client, as the store does
                }
                PQfinish(conn);
            });
    }
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (const auto& t : times)
        all.insert(all.end(), t.begin(), t.end());
    f.writes = all.size();
    f.p99ms = percentile(all, 0.99);
    f.medianMs = percentile(all, 0.5);
    return f;
}

Figures storeRun(const loadtest::Options& o, size_t& conflicts)
{
    const loadtest::Outcome out = loadtest::run(o);
    if (!out.faults.empty()) {
        std::fprintf(stderr, "the load lost or misreported writes (%zu fault(s)), first: %s\n", out.faults.size(),
                     out.faults.front().c_str());
        std::exit(1);
    }
    std::vector<double> all;
    for (const loadtest::ClientLog& l : out.logs)
        all.insert(all.end(), l.writeSeconds.begin(), l.writeSeconds.end());
    conflicts = out.conflicts();
    Figures f;
    f.seconds = out.seconds;
    f.writes = all.size();
    f.p99ms = percentile(all, 0.99);
    f.medianMs = percentile(all, 0.5);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    loadtest::Options o;
    if (argc > 1)
        o.operationsPerClient = std::max(1, std::atoi(argv[1]));
    storetest::PgServer server;
    server.exec("postgres", "CREATE DATABASE load ENCODING 'UTF8' TEMPLATE template0");
    o.server = server.socketUri("load");

    // Best of three rounds each, alternating, so that both meet the same
    // load of the machine.
    Figures floor, store;
    size_t conflicts = 0;
    for (int round = 0; round < 3; ++round) {
        const Figures f = floorRun(o);
        size_t c = 0;
        const Figures s = storeRun(o, c);
        if (round == 0 || f.seconds < floor.seconds)
            floor = f;
        if (round == 0 || s.seconds < store.seconds) {
            store = s;
            conflicts = c;
        }
    }
    std::printf("%d clients x %d writes on %d rows (best of 3)\n", o.clients, o.operationsPerClient, o.rows);
    std::printf("| | writes/s | median write ms | p99 write ms |\n|---|---:|---:|---:|\n");
    std::printf("| raw libpq, the same work (floor) | %.0f | %.3f | %.3f |\n", floor.writes / floor.seconds,
                floor.medianMs, floor.p99ms);
    std::printf("| store clients (edit, insert, delete; checked) | %.0f | %.3f | %.3f |\n",
                store.writes / store.seconds, store.medianMs, store.p99ms);
    std::printf("store throughput %.2fx of the floor, p99 %.2fx; %zu writes refused as changed by another user\n",
                (store.writes / store.seconds) / (floor.writes / floor.seconds), store.p99ms / floor.p99ms,
                conflicts);
    // Before the server's fixture forks to stop it.
    std::fflush(stdout);
    return 0;
}
