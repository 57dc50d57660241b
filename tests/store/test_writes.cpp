// Writes on both engines: texts byte for byte, the insert command, the
// engine's refusals, and optimistic writes against a second copy of the program.

#include "support_store.h"

#include "base/Error.h"
#include "data/Connection.h"
#include "data/DataSet.h"

#include <gtest/gtest.h>

#include <map>

using namespace storetest;

namespace {

// Five placeholders, bound by position: every parameter list run with this text follows the column
// order sn, nama, jeniskelamin, tempatlahir, foto. The capital K in the table name does no harm,
// since both engines ignore the case of an unquoted name.
const char* const kInsert =
    "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)";

// One running copy of the program: a connection of its own, the table opened through it and a
// command on the same connection. Two of these on one file hold separate snapshots, which the
// Conflict tests rely on. The connection is declared first and so is destroyed last, after the
// table and the command that use it. The command starts without a text, so a test sets one before
// it executes.
struct Copy {
    kar::Connection data{"data"};
    kar::Table tbkaryawan{"tbkaryawan"};
    kar::Command ADOCommand1{"ADOCommand1"};

    explicit Copy(const std::string& file)
    {
        // The connection must be pointed at the file and opened before the table can open through
        // it. The table reads its rows here, so what another copy writes later is not in them.
        pointAt(data, file);
        data.open();
        attachTable(tbkaryawan, data);
        tbkaryawan.open();
        ADOCommand1.setConnection(&data);
    }
};

// Texts that SQL pasting, quoting or a lossy encoding would damage.
const std::vector<std::string> kTexts = {
    "O'Brien",
    "\"dikutip\"",
    "a;b;c",
    "'); DROP TABLE tbkaryawan; --",
    "Robert\"); DELETE FROM tbkaryawan WHERE (\"1\"=\"1",
    "?1 ?2 :nama @x $y",
    "Dwi Łukasz Ñandú Ünal",
    "Ахмед Сулейманов",
    "佐藤 太郎",
    "محمد",
    "🙂 emoji",
    " leading and trailing ",
    "",
    "tab\there\nnewline\r\n",
    std::string("nul\0inside", 10),
    "C:\\Foto\\Karyawan 01.JPG",
};

// The message without the engine's own detail in parentheses at its end:
// the sentence is the same on both engines, the detail is each engine's.
std::string sentence(const std::string& message)
{
    // A message that merely contains parentheses, such as "takes 5 parameter(s) but 2 were given",
    // does not end in one and is returned whole.
    if (message.empty() || message.back() != ')')
        return message;
    // Walks back from the end and counts depth, because the detail may hold parentheses itself.
    // For "(CHECK constraint failed: jeniskelamin IN ('Laki-laki', 'Perempuan'))" the depth rises
    // to 2, falls to 1 at the inner opening and to 0 at the one before CHECK, where the text is
    // cut along with the space in front.
    int depth = 0;
    // The test comes before the decrement, so index 0 is still visited and the unsigned counter
    // ends the loop without wrapping round inside it.
    for (size_t i = message.size(); i-- > 0;) {
        if (message[i] == ')')
            ++depth;
        else if (message[i] == '(' && --depth == 0)
            return i > 0 && message[i - 1] == ' ' ? message.substr(0, i - 1) : message;
    }
    // Reached when the closing parentheses outnumber the opening ones: there is no whole detail to
    // cut.
    return message;
}

bool onServer()
{
    return currentEngine() == EngineKind::Server;
}

// Rows by their first column.
std::map<std::string, std::vector<Value>> bySn(const Rows& rows)
{
    // A null key is filed under "null", and a later row with the same key replaces the earlier
    // one. Duplicates therefore show up as a map smaller than expected.
    std::map<std::string, std::vector<Value>> out;
    for (const auto& r : rows)
        out[r[0].value_or("null")] = r;
    return out;
}

using Texts = OnEngine;
using Command = OnEngine;
using Post = OnEngine;
using Conflict = OnEngine;
using Snapshot = OnEngine;

} // namespace

TEST_P(Texts, StoredAndReadBackByteForByteThroughCommandPostAndInsert)
{
    // Declared before the copy, so the directory object outlives the connection to the file in it.
    TempDir dir;
    const std::string file = dir.file("k.mdb");
    makeDatabase(file);
    Copy c(file);
    // The texts this engine can hold: all 16 on the file engine, 15 on the server, where the one
    // with a NUL byte is left out.
    std::vector<std::string> texts;
    for (const std::string& t : kTexts)
        if (!onServer() || t.find('\0') == std::string::npos)
            texts.push_back(t);
    if (onServer()) {
        // A server's text cannot hold a NUL byte: refused clearly, nothing written.
        c.ADOCommand1.setCommandText(kInsert);
        // The explicit length 3 keeps the bytes after the NUL; a plain literal would end at "a".
        // That no row "n" was written is proved by the record count further down.
        EXPECT_EQ(sentence(errorOf([&] { c.ADOCommand1.execute({"n", std::string("a\0b", 3), "", "", ""}); })),
                  "ADOCommand1: A value cannot be converted to its column's type");
    }
    // Hides the file-wide list on purpose, so that the loops below use only the texts kept for
    // this engine.
    const std::vector<std::string>& kTexts = texts;
    for (size_t i = 0; i < kTexts.size(); ++i) {
        const std::string& t = kTexts[i];
        c.ADOCommand1.setCommandText(kInsert);
        c.ADOCommand1.execute({"c" + std::to_string(i), t, t, t, t});
    }
    // The command wrote past the open table, so the table is opened again to read the new rows.
    c.tbkaryawan.close();
    c.tbkaryawan.open();
    ASSERT_EQ(c.tbkaryawan.recordCount(), static_cast<int>(kTexts.size()));
    for (size_t i = 0; i < kTexts.size(); ++i) {
        // Field 0 is the key, "c0", "c1" and so on; fields 1 to 4 all received the same text.
        for (int f = 1; f < 5; ++f)
            EXPECT_EQ(c.tbkaryawan.field(f).asString(), kTexts[i]) << i << "/" << f;
        EXPECT_FALSE(c.tbkaryawan.field(1).isNull()) << "empty text must not become null: " << i;
        c.tbkaryawan.next();
    }

    // The same texts through the table's own edit and insert.
    c.tbkaryawan.first();
    // Each round edits one "c" row and inserts a "t" row in front of it. After the insert is
    // posted the cursor stands on the new row, so two steps are needed: from the first "t" row to
    // c0, then on to c1. With one step the same "c" row would be edited again.
    for (size_t i = 0; i < kTexts.size(); ++i) {
        // Shifted by one so that the post really changes the value; the last row wraps round to
        // the first text.
        c.tbkaryawan.fieldByName("nama").setAsString(kTexts[(i + 1) % kTexts.size()]);
        c.tbkaryawan.post();
        c.tbkaryawan.insert();
        // Puts the text into the key as well. The texts all differ, so the keys do too, and the
        // empty text gives plain "t".
        c.tbkaryawan.fieldByName("sn").setAsString("t" + kTexts[i]);
        c.tbkaryawan.fieldByName("tempatlahir").setAsString(kTexts[i]);
        c.tbkaryawan.post();
        c.tbkaryawan.next();
        c.tbkaryawan.next();
    }
    auto rows = bySn(query(file, "SELECT sn, nama, tempatlahir FROM tbkaryawan"));
    // One "c" row and one "t" row for each text: 32 on the file engine, 30 on the server.
    ASSERT_EQ(rows.size(), 2 * kTexts.size());
    for (size_t i = 0; i < kTexts.size(); ++i) {
        EXPECT_EQ(rows["c" + std::to_string(i)][1], kTexts[(i + 1) % kTexts.size()]) << i;
        EXPECT_EQ(rows["t" + kTexts[i]][2], kTexts[i]) << i;
    }
    // Some of the texts look like SQL. An unchanged number of schema objects shows that none of
    // them dropped or created anything.
    if (onServer())
        EXPECT_EQ(query(file, "SELECT count(*) FROM pg_class WHERE relnamespace = "
                              "current_schema()::regnamespace")[0][0],
                  "2"); // the table and its key index
    else
        EXPECT_EQ(query(file, "SELECT count(*) FROM sqlite_master")[0][0], "2"); // the table and its key index
}

TEST_P(Command, BindsEmptyAsEmptyTextAndNulloptAsNull)
{
    TempDir dir;
    const std::string file = dir.file("k.mdb");
    // nama is NOT NULL here, so an empty text and a null part ways: the first must be accepted,
    // the second refused.
    makeDatabase(file, "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT NOT NULL, "
                       "jeniskelamin TEXT, tempatlahir TEXT, foto TEXT)");
    Copy c(file);
    c.ADOCommand1.setCommandText(kInsert);
    c.ADOCommand1.execute({"", "", "", "", ""});
    // The CASE makes the engine itself say whether foto is null, so the answer does not hang on
    // how a null is read back.
    EXPECT_EQ(query(file, "SELECT sn, nama, CASE WHEN foto IS NULL THEN 'null' ELSE 'text' END FROM tbkaryawan"),
              (Rows{{"", "", "text"}}));

    // The key "2" is new, so the only thing left to refuse is the null in nama.
    const kar::Error e = errorThrown([&] { c.ADOCommand1.execute({"2", std::nullopt, "", "", ""}); });
    EXPECT_EQ(e.kind(), kar::kStoreError);
    if (onServer())
        EXPECT_EQ(sentence(e.message()), "ADOCommand1: A required column was left empty");
    else
        EXPECT_EQ(e.message(),
                  "ADOCommand1: A required column was left empty (NOT NULL constraint failed: tbkaryawan.nama)");
}

TEST_P(Command, RefusalsAndMisuseGiveClearMessagesAndLeaveRowsIntact)
{
    TempDir dir;
    const std::string file = dir.file("k.mdb");
    // Because of the check rule, the cases that are to fail on the key pass the permitted
    // 'Laki-laki'; otherwise two rules would be broken at once and the message could be either
    // one's.
    makeDatabase(file,
                 "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT "
                 "CHECK (jeniskelamin IN ('Laki-laki', 'Perempuan')), tempatlahir TEXT, foto TEXT)",
                 employees(2));
    Copy c(file);
    // The messages are the file engine's in full. The server is held to the sentence before the
    // detail, except for the missing table, which it words in its own way.
    struct Case {
        const char* sql;
        std::vector<Value> params;
        std::string message;
    } cases[] = {
        {kInsert, {"1", "x", "Laki-laki", "", ""},
         "ADOCommand1: The key is already present in the table (UNIQUE constraint failed: tbkaryawan.sn)"},
        {kInsert, {std::nullopt, "x", "Laki-laki", "", ""},
         "ADOCommand1: A required column was left empty (NOT NULL constraint failed: tbkaryawan.sn)"},
        {kInsert, {"9", "x", "Pria", "", ""},
         "ADOCommand1: A value was refused by the table's check rule (CHECK constraint failed: jeniskelamin IN "
         "('Laki-laki', 'Perempuan'))"},
        {kInsert, {"9", "x"}, "ADOCommand1: The command takes 5 parameter(s) but 2 were given"},
        {"INSERT INTO tbkaryawan (sn) VALUES (?); DELETE FROM tbkaryawan", {"9"},
         "ADOCommand1: The command text holds more than one statement"},
        {"INSERT INTO nosuch (sn) VALUES (?)", {"9"}, "ADOCommand1: no such table: nosuch"},
        {"", {}, "ADOCommand1: The command text is empty"},
    };
    for (const Case& k : cases) {
        c.ADOCommand1.setCommandText(k.sql);
        const std::string got = errorOf([&] { c.ADOCommand1.execute(k.params); });
        if (!onServer())
            EXPECT_EQ(got, k.message) << k.sql;
        else if (k.message.find("no such table") != std::string::npos)
            EXPECT_EQ(got, "ADOCommand1: relation \"nosuch\" does not exist") << k.sql;
        else
            EXPECT_EQ(sentence(got), sentence(k.message)) << k.sql;
    }
    // Also shows that the text with two statements ran neither of them: no row "9" was added and
    // nothing was deleted.
    EXPECT_EQ(query(file, "SELECT sn, nama FROM tbkaryawan ORDER BY sn"),
              (Rows{{"1", "Nama1"}, {"2", "Nama2"}}));

    // The text wants five values and gets none, yet the missing connection is what must be
    // reported, so that check has to come first.
    kar::Command unconnected("ADOCommand1");
    unconnected.setCommandText(kInsert);
    EXPECT_EQ(errorOf([&] { unconnected.execute(); }), "ADOCommand1: No connection is set");
    // The command text is still the empty one of the last case, so a closed connection must be
    // reported ahead of an empty text.
    c.data.close();
    EXPECT_EQ(errorOf([&] { c.ADOCommand1.execute(); }), "ADOCommand1: The connection data is not open");
}

TEST_P(Command, TransactionsAndPlaceholdersInsideQuotedTexts)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 1);
    Copy c(file);
    // Everything goes through the one connection of the copy, so BEGIN, the inserts and ROLLBACK
    // or COMMIT belong to the same transaction.
    auto runCommand = [&](const char* sql, const std::vector<Value>& params = {}) {
        c.ADOCommand1.setCommandText(sql);
        c.ADOCommand1.execute(params);
    };
    // All or nothing: a rolled-back transaction leaves nothing behind.
    runCommand("BEGIN");
    runCommand(kInsert, {"2", "Dua", "", "", ""});
    runCommand(kInsert, {"3", "Tiga", "", "", ""});
    runCommand("ROLLBACK");
    EXPECT_EQ(query(file, "SELECT count(*) FROM tbkaryawan")[0][0], "1");
    runCommand("BEGIN");
    runCommand(kInsert, {"2", "Dua", "", "", ""});
    // Collides with the row the same transaction has just inserted. The failure does not end the
    // transaction on either engine, so the ROLLBACK is needed before the next BEGIN, and it takes
    // the first insert away too.
    EXPECT_THROW(runCommand(kInsert, {"2", "lagi", "", "", ""}), kar::Error);
    runCommand("ROLLBACK");
    EXPECT_EQ(query(file, "SELECT count(*) FROM tbkaryawan")[0][0], "1");
    runCommand("BEGIN");
    runCommand(kInsert, {"2", "Dua", "", "", ""});
    runCommand("COMMIT");
    EXPECT_EQ(query(file, "SELECT nama FROM tbkaryawan WHERE sn = '2'")[0][0], "Dua");

    // A ? inside a quoted text or name, or in a comment, is no placeholder.
    runCommand("INSERT INTO tbkaryawan (sn, nama, \"tempatlahir\") VALUES (?, 'apa? ''ya?''', ?) -- ?",
               {"4", "Solo?"});
    // Of the five question marks only two are placeholders, so "4" goes to sn and "Solo?" to
    // tempatlahir. The doubled quotes are stored as single ones.
    EXPECT_EQ(query(file, "SELECT nama, tempatlahir FROM tbkaryawan WHERE sn = '4'"), (Rows{{"apa? 'ya?'", "Solo?"}}));
    c.ADOCommand1.setCommandText("INSERT INTO tbkaryawan (sn, nama) VALUES ('5', '?')");
    EXPECT_EQ(errorOf([&] { c.ADOCommand1.execute({"x"}); }),
              "ADOCommand1: The command takes 0 parameter(s) but 1 were given");
}

TEST_P(Post, ARefusedPostStaysInEditWithTheTypedValues)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 2);
    Copy c(file);
    struct Case {
        const char* script;
        kar::DataSetState state;
        const char* fragment;
    } cases[] = {
        {"edit", kar::DataSetState::Edit, "The key is already present"},
        {"insert", kar::DataSetState::Insert, "The key is already present"},
    };
    // Both cases start on row "1" and type the key of row "2", so the edit and the insert break
    // the same rule.
    for (const Case& k : cases) {
        c.tbkaryawan.first();
        if (std::string(k.script) == "edit")
            c.tbkaryawan.edit();
        else
            c.tbkaryawan.insert();
        c.tbkaryawan.fieldByName("sn").setAsString("2");
        c.tbkaryawan.fieldByName("nama").setAsString("Ketikan");
        const kar::Error e = errorThrown([&] { c.tbkaryawan.post(); });
        EXPECT_NE(e.message().find(k.fragment), std::string::npos) << e.message();
        EXPECT_EQ(e.message().rfind("tbkaryawan: ", 0), 0u);
        EXPECT_EQ(c.tbkaryawan.state(), k.state);
        EXPECT_EQ(c.tbkaryawan.fieldByName("nama").asString(), "Ketikan");
        // Moving away tries the post again and so does not move.
        EXPECT_THROW(c.tbkaryawan.next(), kar::Error);
        EXPECT_EQ(c.tbkaryawan.state(), k.state);
        // Cancelling drops the typed values and, after an insert, the new row as well; either way
        // row "1" is current again.
        c.tbkaryawan.cancel();
        EXPECT_EQ(c.tbkaryawan.fieldByName("nama").asString(), "Nama1");
    }
    // An insert with nothing typed is refused by the key's NOT NULL.
    c.tbkaryawan.insert();
    EXPECT_NE(errorOf([&] { c.tbkaryawan.post(); }).find("A required column was left empty"),
              std::string::npos);
    c.tbkaryawan.cancel();
    EXPECT_EQ(query(file, "SELECT sn, nama FROM tbkaryawan ORDER BY sn"),
              (Rows{{"1", "Nama1"}, {"2", "Nama2"}}));
    // Nothing is being edited after the cancel, and a post is then an error rather than a silent
    // no-op.
    EXPECT_EQ(errorOf([&] { c.tbkaryawan.post(); }), "tbkaryawan: Dataset not in edit or insert mode");
}

TEST_P(Conflict, AnotherCopysChangeOrDeleteIsNeverOverwritten)
{
    // One message serves both causes, so the cases below all expect the same text.
    const std::string conflict = "tbkaryawan: The row was changed or deleted by another user since it was read";
    // In the last case the other copy changes only foto while this one changes nama. It is still a
    // conflict: the check covers the row as it was read, not just the column being written, so
    // nama stays "Nama2".
    struct Case {
        const char* other;  // what the other copy does to row "2" (through its own table)
        const char* mine;   // what this copy then does to its stale row "2"
        Rows expected;      // the file afterwards
    } cases[] = {
        {"edit", "edit", {{"1", "Nama1"}, {"2", "Lain"}, {"3", "Nama3"}}},
        {"edit", "delete", {{"1", "Nama1"}, {"2", "Lain"}, {"3", "Nama3"}}},
        {"delete", "edit", {{"1", "Nama1"}, {"3", "Nama3"}}},
        {"delete", "delete", {{"1", "Nama1"}, {"3", "Nama3"}}},
        {"edit-foto", "edit", {{"1", "Nama1"}, {"2", "Nama2"}, {"3", "Nama3"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.other) + " then " + k.mine);
        TempDir dir;
        const std::string file = employeeFile(dir, 3);
        // Both copies open before either writes, so both have read the same old row "2"; one step
        // from the first row reaches it.
        Copy mine(file);
        Copy other(file);
        mine.tbkaryawan.next();
        other.tbkaryawan.next();

        const std::string o = k.other;
        if (o == "edit")
            other.tbkaryawan.fieldByName("nama").setAsString("Lain");
        else if (o == "edit-foto")
            other.tbkaryawan.fieldByName("foto").setAsString("/lain.jpg");
        // A removal writes at once, while a typed change reaches the file only with the post.
        if (o == "delete")
            other.tbkaryawan.remove();
        else
            other.tbkaryawan.post();

        kar::Error e("", "");
        if (std::string(k.mine) == "edit") {
            mine.tbkaryawan.fieldByName("nama").setAsString("Saya");
            e = errorThrown([&] { mine.tbkaryawan.post(); });
            EXPECT_EQ(mine.tbkaryawan.state(), kar::DataSetState::Edit);
            EXPECT_EQ(mine.tbkaryawan.fieldByName("nama").asString(), "Saya");
        } else {
            e = errorThrown([&] { mine.tbkaryawan.remove(); });
            // A refused removal leaves the snapshot alone: it still has 3 rows, even where the
            // other copy has already cut the file to 2.
            EXPECT_EQ(mine.tbkaryawan.recordCount(), 3);
        }
        EXPECT_EQ(e.message(), conflict);
        EXPECT_EQ(e.kind(), kar::kStoreError);
        EXPECT_EQ(query(file, "SELECT sn, nama FROM tbkaryawan ORDER BY sn"), k.expected);

        // After a refresh the current data can be edited again.
        if (std::string(k.other) != "delete") {
            // A refused post leaves the row in edit, so the typed text is given up before the rows
            // are read again.
            mine.tbkaryawan.cancel();
            mine.tbkaryawan.refresh();
            // A row changed elsewhere may come back elsewhere in the server's order.
            for (mine.tbkaryawan.first(); !mine.tbkaryawan.eof() && mine.tbkaryawan.fieldByName("sn").asString() != "2";)
                mine.tbkaryawan.next();
            EXPECT_EQ(mine.tbkaryawan.fieldByName("sn").asString(), "2");
            mine.tbkaryawan.fieldByName("nama").setAsString("Saya");
            EXPECT_NO_THROW(mine.tbkaryawan.post());
            EXPECT_EQ(query(file, "SELECT nama FROM tbkaryawan WHERE sn='2'")[0][0], "Saya");
        }
    }
}

TEST_P(Conflict, ARowWrittenByThisCopyCanBeWrittenAgain)
{
    TempDir dir;
    const std::string file = dir.file("k.mdb");
    // A collation that ignores case, where the engine has one.
    makeDatabase(file, onServer() ? "CREATE TABLE tbkaryawan (sn INTEGER, nama TEXT, jeniskelamin TEXT, "
                                    "tempatlahir TEXT, foto NUMERIC)"
                                  : "CREATE TABLE tbkaryawan (sn INTEGER, nama TEXT COLLATE NOCASE, jeniskelamin TEXT, "
                                    "tempatlahir TEXT, foto BLOB)");
    exec(file, "INSERT INTO tbkaryawan VALUES (1001, 'Abc', 'Laki-laki', 'Solo', 1.5)");
    Copy c(file);
    // Integers and reals are read as text; the check still matches them.
    EXPECT_EQ(c.tbkaryawan.field(0).asString(), "1001");
    EXPECT_EQ(c.tbkaryawan.field(4).asString(), "1.5");
    // Each name differs from the one before only in letter case, and nothing is refreshed in
    // between. The second post can succeed only if the row is compared with what the first one
    // wrote, "ABC", and no longer with the "Abc" read at the start.
    for (const char* name : {"ABC", "abc", "Abc"}) {
        c.tbkaryawan.fieldByName("nama").setAsString(name);
        EXPECT_NO_THROW(c.tbkaryawan.post()) << name;
    }
    // A change of letter case by another copy is a change, whatever the collation.
    exec(file, "UPDATE tbkaryawan SET nama = 'ABC'");
    // This copy last wrote "Abc" and the file now holds "ABC". The post touches only tempatlahir,
    // yet it must be refused, and "Solo" stays.
    c.tbkaryawan.fieldByName("tempatlahir").setAsString("Medan");
    EXPECT_THROW(c.tbkaryawan.post(), kar::Error);
    EXPECT_EQ(query(file, "SELECT nama, tempatlahir FROM tbkaryawan"), (Rows{{"ABC", "Solo"}}));
}

TEST_P(Snapshot, ASaveCycleBringsTheInsertedRowOnTheFirstRow)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 2);
    Copy c(file);
    kar::QueryDataSet ADODataSet1("ADODataSet1");
    ADODataSet1.setConnection(&c.data);

    // Leaves the cursor on the last row with an unposted change, so that the steps below can show
    // both being dropped.
    c.tbkaryawan.last();
    c.tbkaryawan.fieldByName("nama").setAsString("tidak disimpan");
    c.tbkaryawan.edit();
    c.data.setConnected(false);
    ADODataSet1.setActive(false);
    c.tbkaryawan.setActive(false);
    c.data.setConnected(true);
    c.ADOCommand1.setCommandText(kInsert);
    // The command kept its connection through the closing and opening; it is not set again.
    c.ADOCommand1.execute({"0", "Baru", "Perempuan", "Bali", ""});
    c.tbkaryawan.setActive(true);
    EXPECT_EQ(c.tbkaryawan.recordCount(), 3);
    // The position is not carried over: the table was on its last row when it was closed and opens
    // on its first. That row is "1" although the new key "0" sorts before it, so the table does
    // not present its rows in key order.
    EXPECT_EQ(c.tbkaryawan.currentIndex(), 0);
    EXPECT_EQ(c.tbkaryawan.fieldByName("sn").asString(), "1");
    // Row "2" still reads "Nama2": closing the connection and the table did not post the pending
    // edit.
    EXPECT_EQ(query(file, "SELECT sn, nama FROM tbkaryawan ORDER BY sn"),
              (Rows{{"0", "Baru"}, {"1", "Nama1"}, {"2", "Nama2"}}));
}

// A parameterised suite runs only once it is instantiated, so a further alias of OnEngine needs a
// line here as well.
KAR_ON_BOTH_ENGINES(Texts);
KAR_ON_BOTH_ENGINES(Command);
KAR_ON_BOTH_ENGINES(Post);
KAR_ON_BOTH_ENGINES(Conflict);
KAR_ON_BOTH_ENGINES(Snapshot);
