// A large table opened first row first, on the file and on a server: the
// rest comes from the same consistent read, and what the user does before
// it is complete gives what it gives on a table read whole.

#include "support_store.h"

#include "base/Error.h"
#include "data/Command.h"
#include "data/Connection.h"
#include "data/DataSet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace storetest;

using LargeTable = OnEngine;

namespace {

constexpr int kRows = 60000;

const char* const kInsertEmployee =
    "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)";

// Employees "k1" ... "k<count>" in `file`, made on the engine in use.
void fill(const std::string& file, int count)
{
    makeDatabase(file);
    const std::string n = std::to_string(count);
    if (currentEngine() == EngineKind::Server)
        exec(file, "INSERT INTO tbkaryawan SELECT 'k' || i, 'Nama ' || i, 'Perempuan', 'Kota ' || i, '/f/' || i "
                   "FROM generate_series(1, " + n + ") AS i");
    else
        exec(file, "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + n
                       + ") INSERT INTO tbkaryawan SELECT 'k' || i, 'Nama ' || i, 'Perempuan', 'Kota ' || i, "
                         "'/f/' || i FROM c");
}

using Copy = StoreCopy;

// Flags, place, count and every row of an open dataset.
std::string outcome(kar::DataSet& t)
{
    if (!t.active())
        return "closed";
    std::string out = "bof " + std::to_string(t.bof()) + " eof " + std::to_string(t.eof()) + " at "
        + std::to_string(t.currentIndex()) + " count " + std::to_string(t.recordCount()) + "\n";
    if (t.currentIndex() >= 0)
        for (const std::string& v : currentValues(t))
            out += v + "|";
    out += "\n";
    t.first();
    while (!t.isEmpty()) {
        for (const std::string& v : currentValues(t))
            out += v + "|";
        out += "\n";
        t.next();
        if (t.eof())
            break;
    }
    return out;
}

// Every row read afresh by a connection of its own.
std::string fullRead(const std::string& file)
{
    kar::Connection c("check");
    pointAt(c, file);
    c.open();
    kar::Table t("check");
    attachTable(t, c);
    t.open();
    return outcome(t);
}

} // namespace

TEST_P(LargeTable, FirstRowAtOnceRestFromTheSameRead)
{
    TempDir dir;
    const std::string file = dir.file("k.mdb");
    fill(file, kRows);
    Copy copy(file, true);
    ASSERT_TRUE(copy.tbkaryawan.readingRows());
    EXPECT_EQ(currentValues(copy.tbkaryawan)[0], "k1");
    EXPECT_TRUE(copy.tbkaryawan.bof());
    EXPECT_FALSE(copy.tbkaryawan.eof());
    if (currentEngine() == EngineKind::Server) {
        // Another client's changes after the first row are not in this read.
        exec(file, "INSERT INTO tbkaryawan (sn) VALUES ('later')");
        exec(file, "DELETE FROM tbkaryawan WHERE sn = 'k" + std::to_string(kRows) + "'");
    }
    int slices = 0;
    while (copy.tbkaryawan.readMoreRows(std::chrono::microseconds(300)))
        ++slices;
    EXPECT_GT(slices, 3);
    EXPECT_EQ(copy.tbkaryawan.recordCount(), kRows);
    copy.tbkaryawan.last();
    EXPECT_EQ(currentValues(copy.tbkaryawan)[0], "k" + std::to_string(kRows));
}

// Each action on a table still being read and on one read whole, each in a
// database of its own made alike: the same outcome, in the dataset and in a
// full read of the database afterwards.
TEST_P(LargeTable, ActionsBeforeTheReadIsComplete)
{
    const std::vector<std::pair<const char*, std::function<void(Copy&)>>> actions = {
        {"next", [](Copy& c) {
             for (int i = 0; i < 3000; ++i)
                 c.tbkaryawan.next();
         }},
        {"last", [](Copy& c) { c.tbkaryawan.last(); }},
        {"delete", [](Copy& c) { c.tbkaryawan.remove(); }},
        {"post", [](Copy& c) {
             c.tbkaryawan.next();
             c.tbkaryawan.fieldByName("nama").setAsString("Diubah");
             c.tbkaryawan.post();
         }},
        {"refresh", [](Copy& c) { c.tbkaryawan.refresh(); }},
        {"save", [](Copy& c) { c.save({"baru", "Nama baru", "Laki-laki", "Solo", ""}); }},
        {"command", [](Copy& c) {
             c.ADOCommand1.setCommandText(kInsertEmployee);
             c.ADOCommand1.execute({"lain", "N", "P", "T", ""});
         }},
        {"disconnect", [](Copy& c) { c.data.setConnected(false); }},
        {"close and open", [](Copy& c) {
             c.tbkaryawan.close();
             c.tbkaryawan.open();
         }},
    };
    for (const auto& [what, action] : actions) {
        SCOPED_TRACE(what);
        TempDir dir;
        const std::string fileA = dir.file("a.mdb");
        const std::string fileB = dir.file("b.mdb");
        fill(fileA, kRows);
        fill(fileB, kRows);
        Copy reading(fileA, true);
        ASSERT_TRUE(reading.tbkaryawan.readingRows());
        Copy complete(fileB, false);
        action(reading);
        action(complete);
        const std::string a = outcome(reading.tbkaryawan);
        const std::string b = outcome(complete.tbkaryawan);
        EXPECT_EQ(a.substr(0, 200), b.substr(0, 200));
        EXPECT_TRUE(a == b);
        EXPECT_TRUE(fullRead(fileA) == fullRead(fileB));
    }
}

// Random writes by our copy and by other clients, each followed by a save:
// the reopened table is always the same as a full read.
TEST_P(LargeTable, SavesEqualFullReads)
{
    TempDir dir;
    const std::string file = dir.file("k.mdb");
    fill(file, 30);
    std::mt19937 random(7);
    Copy copy(file, true);
    for (int step = 0; step < 30; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::string sn = "s" + std::to_string(step);
        switch (random() % 5) {
        case 0:
            exec(file, "INSERT INTO tbkaryawan (sn, nama) VALUES ('" + sn + "o', 'Lain')");
            break;
        case 1:
            exec(file, "DELETE FROM tbkaryawan WHERE sn = 'k" + std::to_string(step + 1) + "'");
            break;
        case 2:
            copy.tbkaryawan.last();
            copy.tbkaryawan.fieldByName("tempatlahir").setAsString("Bogor " + sn);
            try {
                copy.tbkaryawan.post();
            } catch (const kar::Error&) {
                copy.tbkaryawan.cancel();
            }
            break;
        default:
            break;
        }
        copy.save({sn, "Nama " + sn, "Perempuan", "Solo", ""});
        EXPECT_EQ(copy.tbkaryawan.currentIndex(), 0);
        ASSERT_TRUE(outcome(copy.tbkaryawan) == fullRead(file));
    }
}

KAR_ON_BOTH_ENGINES(LargeTable);
