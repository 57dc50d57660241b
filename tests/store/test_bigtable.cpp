// A register of any size: the save's reopen continues the snapshot with our
// own insert when nothing else changed the file, and is in every case the
// same, row for row and in order, as reading the whole table again.

#include "support_store.h"

#include "base/Error.h"
#include "data/Command.h"
#include "data/Connection.h"
#include "data/DataSet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace storetest;

namespace {

using Copy = StoreCopy;

// Every row of an open dataset in its order, walked with the cursor; the
// cursor is left on the first row.
Rows rowsOf(kar::DataSet& t)
{
    Rows out;
    t.first();
    while (!t.isEmpty()) {
        std::vector<Value> r;
        for (int i = 0; i < t.fieldCount(); ++i)
            r.push_back(t.field(i).isNull() ? Value() : Value(t.field(i).asString()));
        out.push_back(std::move(r));
        t.next();
        if (t.eof())
            break;
    }
    t.first();
    return out;
}

// The whole table read afresh by a connection of its own.
Rows fullRead(const std::string& file)
{
    kar::Connection c("check");
    c.setConnectionString(connectionString(file));
    c.open();
    kar::Table t("check");
    attachTable(t, c);
    t.open();
    return rowsOf(t);
}

std::string text(const Rows& rows)
{
    std::string out;
    for (const auto& r : rows) {
        for (const Value& v : r)
            out += v ? *v + "|" : "<null>|";
        out += "\n";
    }
    return out;
}

} // namespace

// Many random sequences of writes by our copy, by its own commands and by
// other connections, each followed by a save: the reopened snapshot equals a
// full read every time, and it is continued exactly when nothing but our
// own inserts changed the file since our snapshot.
TEST(BigTable, SaveEqualsFullReadUnderRandomWrites)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir dir;
        const std::string file = employeeFile(dir, 8);
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        Copy copy(file);
        int serial = 0;
        bool othersWrote = false;

        for (int step = 0; step < 25; ++step) {
            const std::string sn = "n" + std::to_string(seed) + "-" + std::to_string(++serial);
            const int count = copy.tbkaryawan.recordCount();
            const int op = pick(10);
            SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
            switch (op) {
            case 0:
                exec(file, "INSERT INTO tbkaryawan VALUES ('" + sn + "o', 'Lain', 'Perempuan', 'Medan', '')");
                othersWrote = true;
                break;
            case 1:
                exec(file, "UPDATE tbkaryawan SET nama = coalesce(nama, '') || 'x' WHERE rowid = (SELECT rowid FROM tbkaryawan "
                           "ORDER BY random() LIMIT 1)");
                othersWrote = true;
                break;
            case 2:
                exec(file, "DELETE FROM tbkaryawan WHERE rowid = (SELECT rowid FROM tbkaryawan ORDER BY random() "
                           "LIMIT 1)");
                othersWrote = true;
                break;
            case 3: // our edit, on a row reached with Next
                if (count > 0) {
                    copy.tbkaryawan.first();
                    for (int k = pick(count); k > 0; --k)
                        copy.tbkaryawan.next();
                    copy.tbkaryawan.fieldByName("nama").setAsString("Diubah " + sn);
                    try {
                        copy.tbkaryawan.post();
                    } catch (const kar::Error&) {
                        copy.tbkaryawan.cancel(); // changed by another since our snapshot
                    }
                    othersWrote = true;
                }
                break;
            case 4: // our delete
                if (count > 0) {
                    copy.tbkaryawan.last();
                    try {
                        copy.tbkaryawan.remove();
                    } catch (const kar::Error&) {
                    }
                    othersWrote = true;
                }
                break;
            case 5: // a row typed into the browser: posted by the save itself
                copy.tbkaryawan.insert();
                copy.tbkaryawan.fieldByName("sn").setAsString(sn + "b");
                othersWrote = true;
                break;
            case 6: // a command of our own that is no plain insert
                copy.ADOCommand1.setCommandText("UPDATE tbkaryawan SET tempatlahir = ? WHERE sn = ?");
                copy.ADOCommand1.execute({"Bogor", "1"});
                othersWrote = true;
                break;
            case 7: // a refresh reads everything: the next save can continue again
                copy.tbkaryawan.refresh();
                othersWrote = false;
                break;
            default:
                break;
            }
            copy.save({sn, "Nama " + sn, "Laki-laki", "Solo", pick(3) == 0 ? std::string() : "/foto/" + sn + ".jpg"});
            EXPECT_EQ(copy.tbkaryawan.lastOpeningContinued(), !othersWrote) << "step " << step;
            EXPECT_EQ(copy.tbkaryawan.currentIndex(), 0);
            EXPECT_TRUE(copy.tbkaryawan.bof());
            const Rows expected = fullRead(file);
            ASSERT_EQ(text(rowsOf(copy.tbkaryawan)), text(expected)) << "step " << step;
            othersWrote = false;
        }
    }
}

// A second copy of the program writes between our snapshot and our save;
// and the second copy's own saves see ours.
TEST(BigTable, TwoCopiesSaveInTurn)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 5);
    Copy a(file);
    Copy b(file);
    for (int round = 0; round < 6; ++round) {
        Copy& saver = round % 2 ? b : a;
        saver.save({"c" + std::to_string(round), "N", "P", "T", ""});
        // The other copy saved since this one's snapshot, except at the first.
        EXPECT_EQ(saver.tbkaryawan.lastOpeningContinued(), round == 0) << round;
        EXPECT_EQ(text(rowsOf(saver.tbkaryawan)), text(fullRead(file))) << round;
    }
    a.save({"again-a", "N", "P", "T", ""});
    a.save({"again-a2", "N", "P", "T", ""});
    EXPECT_TRUE(a.tbkaryawan.lastOpeningContinued());
    EXPECT_EQ(text(rowsOf(a.tbkaryawan)), text(fullRead(file)));
}

// Files and tables where the change counter or our log cannot vouch for the
// save's result: every row is read again, and the result is the same.
TEST(BigTable, DoubtfulFilesAreReadWhole)
{
    struct Case {
        const char* what;
        std::string schema;
        std::string after; // run on the file once it is made
        bool continued;
        const char* sn = "9"; // the saved employee's number
    };
    const std::vector<Case> cases = {
        {"plain table", kSchema, "", true},
        {"journal in WAL mode", kSchema, "PRAGMA journal_mode=WAL", false},
        {"a trigger that changes other rows", kSchema,
         "CREATE TRIGGER t AFTER INSERT ON tbkaryawan BEGIN UPDATE tbkaryawan SET nama = 'dari pemicu' WHERE sn = "
         "'1'; END",
         false},
        {"conflicts resolved by replacing",
         "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY ON CONFLICT REPLACE, nama TEXT, jeniskelamin TEXT, "
         "tempatlahir TEXT, foto TEXT)",
         "", false, "2"},
        {"integer key", "CREATE TABLE tbkaryawan (id INTEGER PRIMARY KEY, sn TEXT, nama TEXT, jeniskelamin TEXT, "
                        "tempatlahir TEXT, foto TEXT)",
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.file("k.mdb");
        makeDatabase(file, c.schema);
        for (int i = 1; i <= 3; ++i)
            exec(file, "INSERT INTO tbkaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES ('" +
                           std::to_string(i) + "', 'Nama', 'P', 'T', '')");
        if (!c.after.empty())
            exec(file, c.after);
        Copy copy(file);
        // With REPLACE the save's row takes the place of employee "2".
        copy.save({c.sn, "Baru", "P", "T", "/f.jpg"});
        EXPECT_EQ(copy.tbkaryawan.lastOpeningContinued(), c.continued);
        EXPECT_EQ(text(rowsOf(copy.tbkaryawan)), text(fullRead(file)));
    }
}

// When the largest rowid is taken, SQLite gives a new row a free rowid
// anywhere: the continued snapshot puts it in its place, as a full read
// would.
TEST(BigTable, NewRowGoesToItsRowidPlace)
{
    TempDir dir;
    const std::string file = dir.file("k.mdb");
    makeDatabase(file);
    exec(file, "INSERT INTO tbkaryawan (rowid, sn) VALUES (9223372036854775807, 'last')");
    for (int i = 1; i <= 40; ++i)
        exec(file, "INSERT INTO tbkaryawan (rowid, sn) VALUES (" + std::to_string(i * 1000) + ", 's" +
                       std::to_string(i) + "')");
    Copy copy(file);
    for (int k = 0; k < 5; ++k) {
        copy.save({"new" + std::to_string(k), "N", "P", "T", ""});
        EXPECT_TRUE(copy.tbkaryawan.lastOpeningContinued());
        EXPECT_EQ(text(rowsOf(copy.tbkaryawan)), text(fullRead(file))) << k;
    }
}

// A failed insert (key already present) leaves the table open as before and
// the next save still gives the full read's rows.
TEST(BigTable, RefusedInsertThenSave)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 3);
    Copy copy(file);
    EXPECT_THROW(copy.save({"1", "Dup", "P", "T", ""}), kar::Error);
    copy.tbkaryawan.setActive(true);
    copy.save({"9", "Baru", "P", "T", ""});
    EXPECT_EQ(text(rowsOf(copy.tbkaryawan)), text(fullRead(file)));
}

// A file put back in place while the table was closed (another file at the
// same path) is read whole even when its change counter happens to match.
TEST(BigTable, ReplacedFileIsReadWhole)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 3);
    const std::string other = dir.file("other.mdb");
    makeDatabase(other, kSchema, {{"x", "Lain", "P", "T", ""}});
    Copy copy(file);
    copy.tbkaryawan.close();
    copy.data.close();
    std::filesystem::rename(other, file);
    copy.data.open();
    copy.tbkaryawan.open();
    EXPECT_FALSE(copy.tbkaryawan.lastOpeningContinued());
    EXPECT_EQ(text(rowsOf(copy.tbkaryawan)), text(fullRead(file)));
}

// The packed rows give back every value exactly: nulls and empty texts,
// texts larger than a chunk's share, bytes of every value, negative and
// extreme rowids; also after edits replace rows and a continued save.
TEST(BigTable, PackedRowsKeepEveryValue)
{
    TempDir dir;
    const std::string file = dir.file("k.mdb");
    makeDatabase(file);
    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    std::string everyByte;
    for (int b = 1; b < 256; ++b)
        everyByte += static_cast<char>(b);
    const Rows rows = {
        {"a", std::nullopt, "", big, everyByte},
        {"b", "", std::nullopt, std::nullopt, std::nullopt},
        {"c", "Ä ö ü — 日本語", "x", "", big + "y"},
    };
    const char* const rowids[] = {"-9223372036854775808", "-1", "9223372036854775806"};
    {
        Copy writer(file);
        for (size_t i = 0; i < rows.size(); ++i) {
            writer.ADOCommand1.setCommandText(
                std::string("INSERT INTO tbkaryawan (rowid, sn, nama, jeniskelamin, tempatlahir, foto) VALUES (")
                + rowids[i] + ", ?, ?, ?, ?, ?)");
            writer.ADOCommand1.execute({rows[i][0], rows[i][1], rows[i][2], rows[i][3], rows[i][4]});
        }
    }
    Copy copy(file);
    EXPECT_EQ(text(rowsOf(copy.tbkaryawan)), text(rows));
    EXPECT_TRUE(copy.tbkaryawan.field(1).isNull());
    EXPECT_FALSE(copy.tbkaryawan.field(2).isNull());

    // Each row replaced a few times by its own edit.
    for (int round = 0; round < 3; ++round) {
        copy.tbkaryawan.first();
        for (size_t i = 0; i < rows.size(); ++i) {
            copy.tbkaryawan.fieldByName("tempatlahir").setAsString(big.substr(0, 1000 * (round + 1)));
            copy.tbkaryawan.post();
            copy.tbkaryawan.next();
        }
    }
    EXPECT_EQ(text(rowsOf(copy.tbkaryawan)), text(fullRead(file)));
    copy.save({"d", big, std::nullopt, "", everyByte});
    EXPECT_EQ(text(rowsOf(copy.tbkaryawan)), text(fullRead(file)));
    copy.save({"e", "", "", "", ""});
    EXPECT_TRUE(copy.tbkaryawan.lastOpeningContinued());
    EXPECT_EQ(text(rowsOf(copy.tbkaryawan)), text(fullRead(file)));
}
