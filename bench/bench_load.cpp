// Office load benchmark: 20 store clients on a server of the benchmark's own
// (loopback, Unix socket), each with its own connection and table, doing
// random edits, inserts and deletes on a 1 000-row register; throughput and
// the 99th-percentile latency of one write (Post or Delete). Beside it, the
// floor measured in the same run: as many raw libpq clients each running a
// prepared single-row UPDATE by key, the least a write can cost.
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

// Raw libpq: each client updates random rows by key with one prepared
// statement, no snapshot and no check of the original values.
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
                PQclear(PQprepare(conn, "w", "UPDATE tbkaryawan SET nama = $1 WHERE sn = $2", 2, nullptr));
                std::mt19937 rnd(o.seed + static_cast<uint32_t>(c));
                std::vector<double>& mine = times[static_cast<size_t>(c)];
                for (int n = 0; n < o.operationsPerClient; ++n) {
                    const std::string value = loadtest::writtenName(c, n);
                    const std::string sn = std::to_string(1 + rnd() % static_cast<uint32_t>(o.rows));
                    const char* params[] = {value.c_str(), sn.c_str()};
                    const auto t0 = std::chrono::steady_clock::now();
                    PGresult* r = PQexecPrepared(conn, "w", 2, params, nullptr, nullptr, 0);
                    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
                        std::fprintf(stderr, "floor: %s", PQerrorMessage(conn));
                        std::exit(1);
                    }
                    PQclear(r);
                    mine.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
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
    std::printf("| raw libpq UPDATE by key (floor) | %.0f | %.3f | %.3f |\n", floor.writes / floor.seconds,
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
