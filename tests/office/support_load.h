#pragma once

// The office load: many store clients, each with its own connection and
// table, editing, inserting and deleting rows of one register on a server at
// once, and a checker that compares the final table with every write a
// client saw accepted. Shared by the load test and its benchmark.
//
// Every value a client writes is unique, so the accepted edits of one row
// form a chain from its first value (each edit was checked against the value
// its client had read). Two accepted edits starting from the same value, a
// chain that does not reach the final value, a deleted row still present or
// a refused write found in the table are each a lost or wrongly reported
// write.

#include "base/Error.h"
#include "data/Command.h"
#include "data/Connection.h"
#include "data/DataSet.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace loadtest {

struct Options {
    std::string server;         // libpq URI of the register's database
    int clients = 20;
    int operationsPerClient = 1000;
    int rows = 1000;            // rows of the table before the load
    int refreshEvery = 25;      // a client re-reads its snapshot this often
    uint32_t seed = 20261224;
};

// The value each of the first rows starts with.
inline std::string initialName(int i)
{
    return "Nama " + std::to_string(i);
}

// A unique value of client `c`'s `n`-th write, with bytes that must come back
// exactly: quotes, a semicolon, a comment mark and non-Latin letters.
inline std::string writtenName(int c, int n)
{
    return "v" + std::to_string(c) + "-" + std::to_string(n) + " O'Neil; -- Ñandú 日本";
}

struct Edit {
    std::string sn, before, after;
};

// What one client saw.
struct ClientLog {
    std::vector<Edit> edits;                                  // accepted
    std::vector<std::pair<std::string, std::string>> inserts; // accepted: sn, nama
    std::vector<std::pair<std::string, std::string>> deletes; // accepted: sn, nama read
    std::vector<std::string> refusedValues;                   // edits and inserts refused
    int conflicts = 0;                                        // refusals: changed or deleted by another
    std::vector<std::string> otherErrors;                     // any other error, with its message
    std::vector<double> writeSeconds;                         // every post and delete, accepted or not
};

struct Outcome {
    std::vector<ClientLog> logs;
    double seconds = 0;
    std::vector<std::string> faults; // what the checker found; empty when all holds
    size_t finalRows = 0;
    size_t accepted() const
    {
        size_t n = 0;
        for (const ClientLog& l : logs)
            n += l.edits.size() + l.inserts.size() + l.deletes.size();
        return n;
    }
    size_t conflicts() const
    {
        size_t n = 0;
        for (const ClientLog& l : logs)
            n += static_cast<size_t>(l.conflicts);
        return n;
    }
    size_t writes() const
    {
        size_t n = 0;
        for (const ClientLog& l : logs)
            n += l.writeSeconds.size();
        return n;
    }
};

inline bool isConflict(const kar::Error& e)
{
    return e.message().find("changed or deleted by another user") != std::string::npos;
}

// Replaces the table on `server` by one with `rows` employees "1".."rows".
inline void prepareTable(const Options& o)
{
    kar::Connection data("data");
    data.setServer(o.server);
    data.open();
    kar::Command cmd("command");
    cmd.setConnection(&data);
    // Quiet: the server's notice that there was no table to drop.
    cmd.setCommandText("SET client_min_messages = warning");
    cmd.execute();
    cmd.setCommandText("DROP TABLE IF EXISTS tbkaryawan");
    cmd.execute();
    cmd.setCommandText("CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT, "
                       "tempatlahir TEXT, foto TEXT)");
    cmd.execute();
    cmd.setCommandText("BEGIN");
    cmd.execute();
    cmd.setCommandText("INSERT INTO tbkaryawan VALUES (?, ?, ?, ?, ?)");
    for (int i = 1; i <= o.rows; ++i)
        cmd.execute({std::to_string(i), initialName(i), std::string(i % 2 ? "Laki-laki" : "Perempuan"),
                     std::string("Bandung"), std::string()});
    cmd.setCommandText("COMMIT");
    cmd.execute();
}

// One client's run: its own connection and table, `operationsPerClient`
// random writes. Errors other than refusals end up in the log, never thrown.
inline void runClient(const Options& o, int client, ClientLog& log)
{
    try {
        kar::Connection data("data");
        data.setServer(o.server);
        data.open();
        kar::Table tb("tbkaryawan");
        tb.setConnection(&data);
        tb.setTableName("tbkaryawan");
        tb.open();
        kar::Field& sn = tb.fieldByName("sn");
        kar::Field& nama = tb.fieldByName("nama");
        std::mt19937 rnd(o.seed + static_cast<uint32_t>(client) * 7919u);

        auto moveToRandomRow = [&] {
            const int k = static_cast<int>(rnd() % static_cast<uint32_t>(tb.recordCount()));
            tb.first();
            for (int i = 0; i < k; ++i)
                tb.next();
        };
        auto timed = [&](auto&& write) {
            const auto start = std::chrono::steady_clock::now();
            try {
                write();
            } catch (...) {
                log.writeSeconds.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                throw;
            }
            log.writeSeconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        };

        for (int n = 0; n < o.operationsPerClient; ++n) {
            if (n % o.refreshEvery == o.refreshEvery - 1)
                tb.refresh();
            const uint32_t kind = tb.isEmpty() ? 60 : rnd() % 100;
            const std::string value = writtenName(client, n);
            try {
                if (kind < 60) {
                    moveToRandomRow();
                    const Edit e{sn.asString(), nama.asString(), value};
                    tb.edit();
                    nama.setAsString(value);
                    timed([&] { tb.post(); });
                    log.edits.push_back(e);
                } else if (kind < 80) {
                    const std::string key = "c" + std::to_string(client) + "-" + std::to_string(n);
                    tb.insert();
                    sn.setAsString(key);
                    nama.setAsString(value);
                    timed([&] { tb.post(); });
                    log.inserts.emplace_back(key, value);
                } else {
                    moveToRandomRow();
                    const std::pair<std::string, std::string> d{sn.asString(), nama.asString()};
                    timed([&] { tb.remove(); });
                    log.deletes.push_back(d);
                }
            } catch (const kar::Error& e) {
                if (kind < 80)
                    log.refusedValues.push_back(value);
                if (isConflict(e))
                    ++log.conflicts;
                else
                    log.otherErrors.push_back(e.message());
                if (tb.state() == kar::DataSetState::Edit || tb.state() == kar::DataSetState::Insert)
                    tb.cancel();
                tb.refresh();
            }
        }
        tb.close();
        data.close();
    } catch (const std::exception& e) {
        log.otherErrors.push_back(std::string("client stopped: ") + e.what());
    }
}

// Every row of the table now, sn -> nama, read through a fresh connection.
inline std::map<std::string, std::string> finalTable(const Options& o)
{
    kar::Connection data("data");
    data.setServer(o.server);
    data.open();
    kar::Table tb("tbkaryawan");
    tb.setConnection(&data);
    tb.setTableName("tbkaryawan");
    tb.open();
    std::map<std::string, std::string> rows;
    for (tb.first(); !tb.eof(); tb.next())
        rows[tb.fieldByName("sn").asString()] = tb.fieldByName("nama").asString();
    return rows;
}

// Compares `table` with what the clients saw accepted; returns the faults.
inline std::vector<std::string> check(const Options& o, const std::vector<ClientLog>& logs,
                                      const std::map<std::string, std::string>& table)
{
    std::vector<std::string> faults;
    std::map<std::string, std::string> origin; // sn -> its first value
    for (int i = 1; i <= o.rows; ++i)
        origin[std::to_string(i)] = initialName(i);
    std::map<std::string, std::map<std::string, std::string>> chains; // sn -> before -> after
    std::map<std::string, std::string> deleted;                       // sn -> value read
    std::set<std::string> refused;
    for (const ClientLog& l : logs) {
        for (const auto& [sn, value] : l.inserts)
            if (!origin.emplace(sn, value).second)
                faults.push_back("employee " + sn + " inserted twice");
        for (const Edit& e : l.edits)
            if (!chains[e.sn].emplace(e.before, e.after).second)
                faults.push_back("lost update: two accepted edits of employee " + e.sn + " from \"" + e.before
                                 + "\"");
        for (const auto& [sn, value] : l.deletes)
            if (!deleted.emplace(sn, value).second)
                faults.push_back("employee " + sn + " deleted twice");
        refused.insert(l.refusedValues.begin(), l.refusedValues.end());
        for (const std::string& m : l.otherErrors)
            faults.push_back("unexpected error: " + m);
    }

    std::map<std::string, std::string> expected;
    for (const auto& [sn, first] : origin) {
        std::string value = first;
        size_t steps = 0;
        const auto chain = chains.find(sn);
        if (chain != chains.end()) {
            for (auto next = chain->second.find(value); next != chain->second.end();
                 next = chain->second.find(value)) {
                value = next->second;
                if (++steps > chain->second.size())
                    break;
            }
            if (steps != chain->second.size())
                faults.push_back("lost update: employee " + sn + " has " + std::to_string(chain->second.size())
                                 + " accepted edits, " + std::to_string(steps) + " of them in order");
        }
        const auto del = deleted.find(sn);
        if (del == deleted.end()) {
            expected[sn] = value;
        } else if (del->second != value) {
            faults.push_back("employee " + sn + " was deleted from \"" + del->second + "\" but its last value was \""
                             + value + "\"");
        }
    }
    for (const auto& [sn, value] : deleted)
        if (!origin.count(sn))
            faults.push_back("unknown employee " + sn + " deleted");

    for (const auto& [sn, value] : expected) {
        const auto found = table.find(sn);
        if (found == table.end())
            faults.push_back("employee " + sn + " is missing (expected \"" + value + "\")");
        else if (found->second != value)
            faults.push_back("employee " + sn + " holds \"" + found->second + "\", expected \"" + value + "\"");
    }
    for (const auto& [sn, value] : table) {
        if (!expected.count(sn))
            faults.push_back("employee " + sn + " should not be there (\"" + value + "\")");
        if (refused.count(value))
            faults.push_back("a refused write is in the table: employee " + sn);
    }
    return faults;
}

// Prepares the table, runs the clients at once and checks the outcome.
inline Outcome run(const Options& o)
{
    prepareTable(o);
    Outcome out;
    out.logs.resize(static_cast<size_t>(o.clients));
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> clients;
        for (int c = 0; c < o.clients; ++c)
            clients.emplace_back([&o, &out, c] { runClient(o, c, out.logs[static_cast<size_t>(c)]); });
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto table = finalTable(o);
    out.finalRows = table.size();
    out.faults = check(o, out.logs, table);
    return out;
}

} // namespace loadtest
