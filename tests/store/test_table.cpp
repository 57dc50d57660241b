// The employee table as a snapshot: cursor flags, states, edits, inserts,
// deletes and refresh, and where the cursor stands after each.

#include "support_script.h"
#include "support_store.h"

#include "base/Error.h"
#include "data/Connection.h"
#include "data/DataSet.h"
#include "data/DataSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace storetest;

using TableFlags = OnEngine;
using TableActions = OnEngine;
using TableClosed = OnEngine;
using TableOpen = OnEngine;
using TableFields = OnEngine;
using QueryDataSet = OnEngine;
using DataSource = OnEngine;

namespace {

// One database file, its connection and the table `tbkaryawan` on it.
struct Store {
    // Declaration order matters here: `file` is built from `dir`, and destruction runs backwards,
    // so the table goes before the connection and the connection before the folder that holds the
    // file.
    TempDir dir;
    std::string file = dir.file("Karyawan.mdb");
    kar::Connection data{"data"};
    kar::Table tbkaryawan{"tbkaryawan"};

    // Each step needs the one before it: the file is made and filled first, then the connection
    // opens on it, and only then can the table open. Afterwards the table is in browse state on
    // its first row, or on none when `rows` is empty.
    explicit Store(const Rows& rows, const std::string& schema = kSchema)
    {
        makeDatabase(file, schema, rows);
        pointAt(data, file);
        data.open();
        attachTable(tbkaryawan, data);
        tbkaryawan.open();
    }

    // sn of the current row, "-" when there is none.
    std::string current()
    {
        // A blank row being inserted into an empty table still has index -1, so the state is
        // checked too. That keeps two results apart: "" for a new row whose sn is not filled in,
        // "-" for no row at all.
        return tbkaryawan.currentIndex() < 0 && tbkaryawan.state() != kar::DataSetState::Insert
            ? "-"
            : tbkaryawan.field(0).asString();
    }

    // "sn:nama" of every row in the database, in the order of sn.
    std::string inFile()
    {
        // Reads by the file's path and not through `tbkaryawan`, so edits still pending in the
        // table do not show up. A null prints as "null"; a row inserted with only sn=9 gives
        // "9:null".
        std::string out;
        for (const auto& r : query(file, "SELECT sn, nama FROM tbkaryawan ORDER BY sn"))
            out += (out.empty() ? "" : " ") + r[0].value_or("null") + ":" + r[1].value_or("null");
        return out;
    }
};

} // namespace

// The flags record a move that ran into an end, not merely standing on the outermost row. With
// three rows, two `next` calls reach index 2 with eof still false; the third leaves the index at 2
// and sets eof. `last` and `first` set their flag at once, and a `prior` that really moves clears
// both.
TEST_P(TableFlags, MovesSetTheBeginningAndEndFlags)
{
    struct Step {
        // An empty action makes no move, so the first step of each case checks the cursor as the
        // opening left it.
        const char* action;
        int index;
        bool bof;
        bool eof;
    };
    struct Case {
        int rows;
        // Steps build on each other within a case, so inserting one changes what the later ones
        // must expect. With a single row the index stays 0 throughout and only the flags swap:
        // `next` turns bof off and eof on, `prior` turns them back.
        std::vector<Step> steps;
    } cases[] = {
        {0, {{"", -1, true, true}, {"next", -1, true, true}, {"prior", -1, true, true},
             {"last", -1, true, true}, {"first", -1, true, true}}},
        {1, {{"", 0, true, false}, {"next", 0, false, true}, {"next", 0, false, true}, {"prior", 0, true, false},
             {"last", 0, false, true}, {"first", 0, true, false}, {"prior", 0, true, false}}},
        {3, {{"", 0, true, false}, {"prior", 0, true, false}, {"next", 1, false, false}, {"next", 2, false, false},
             {"next", 2, false, true}, {"prior", 1, false, false}, {"prior", 0, false, false},
             {"prior", 0, true, false}, {"last", 2, false, true}, {"first", 0, true, false},
             {"last", 2, false, true}, {"next", 2, false, true}}},
    };
    for (const Case& c : cases) {
        Store s(employees(c.rows));
        std::string done;
        for (const Step& step : c.steps) {
            run(s.tbkaryawan, step.action);
            // Collects the moves made so far, because a failure in the middle of a case can only
            // be understood from the whole path up to it.
            done += std::string(" ") + step.action;
            EXPECT_EQ(s.tbkaryawan.currentIndex(), step.index) << c.rows << " rows, after" << done;
            EXPECT_EQ(s.tbkaryawan.bof(), step.bof) << c.rows << " rows, after" << done;
            EXPECT_EQ(s.tbkaryawan.eof(), step.eof) << c.rows << " rows, after" << done;
        }
    }
}

// Each script runs on a fresh table standing on its first row with bof set. In "next insert
// set:sn=9 set:nama=Sembilan post" the cursor goes to sn 2, a blank row opens there, and the post
// writes it: state browse, current row 9, count 4, both flags off. The file lists 9 last because
// `inFile` sorts by sn, not by place in the table.
TEST_P(TableActions, CurrentRowStateFlagsAndFileAfterEachScript)
{
    // Expecting this text means that the script wrote nothing to the file, whatever it did to the
    // table's own state.
    const std::string untouched = "1:Nama1 2:Nama2 3:Nama3";
    struct Case {
        int rows;
        const char* script;
        const char* state;
        const char* current; // sn of the current row, "-" for none
        // Rows in the snapshot. A row still being inserted is not counted: "insert" on three rows
        // gives 3, and the count becomes 4 only with the post.
        int count;
        bool bof, eof;
        std::string file;
    } cases[] = {
        // A move posts a changed row first, cancels an unchanged edit.
        {3, "edit set:nama=Baru next", "browse", "2", 3, false, false, "1:Baru 2:Nama2 3:Nama3"},
        {3, "edit next", "browse", "2", 3, false, false, untouched},
        {3, "set:Nama=Ketik last", "browse", "3", 3, false, true, "1:Ketik 2:Nama2 3:Nama3"},
        {3, "next set:nama=X prior", "browse", "1", 3, false, false, "1:Nama1 2:X 3:Nama3"},
        // Post and Cancel clear both flags; Edit and Insert leave them.
        {3, "edit", "edit", "1", 3, true, false, untouched},
        {3, "last edit set:nama=Y post", "browse", "3", 3, false, false, "1:Nama1 2:Nama2 3:Y"},
        {3, "edit set:nama=Z cancel", "browse", "1", 3, false, false, untouched},
        {3, "insert", "insert", "", 3, true, false, untouched},
        // Insert: a blank row before the current one; after Post, the new row.
        {3, "next insert set:sn=9 set:nama=Sembilan post", "browse", "9", 4, false, false,
         untouched + " 9:Sembilan"},
        {3, "next insert set:sn=9 cancel", "browse", "2", 3, false, false, untouched},
        {3, "insert set:sn=9 next", "browse", "1", 4, false, false, untouched + " 9:null"},
        {3, "next insert next", "browse", "3", 3, false, false, untouched},
        {3, "edit set:nama=P insert", "insert", "", 3, false, false, "1:P 2:Nama2 3:Nama3"},
        {0, "insert set:sn=1 post", "browse", "1", 1, false, false, "1:null"},
        {0, "edit", "insert", "", 0, true, true, ""},
        {0, "edit set:sn=7 cancel", "browse", "-", 0, true, true, ""},
        // Delete: the following row, or the one before when the last went.
        {3, "next delete", "browse", "3", 2, false, false, "1:Nama1 3:Nama3"},
        {3, "last delete", "browse", "2", 2, false, false, "1:Nama1 2:Nama2"},
        {1, "delete", "browse", "-", 0, true, true, ""},
        // Delete does not post: an insert is discarded, an edit not written.
        {3, "next insert set:sn=9 delete", "browse", "2", 3, false, false, untouched},
        {3, "next edit set:nama=Hilang delete", "browse", "3", 2, false, false, "1:Nama1 3:Nama3"},
        // Refresh posts first and stays on the same row.
        {3, "next refresh", "browse", "2", 3, false, false, untouched},
        {3, "last edit set:nama=R refresh", "browse", "3", 3, false, false, "1:Nama1 2:Nama2 3:R"},
    };
    for (const Case& c : cases) {
        // A new database for every script, since most of them write and would otherwise change the
        // starting rows of the next case.
        Store s(employees(c.rows));
        SCOPED_TRACE(std::to_string(c.rows) + " rows: " + c.script);
        run(s.tbkaryawan, c.script);
        // Both sides are C strings, so the text has to be compared; EXPECT_EQ would compare the
        // pointers.
        EXPECT_STREQ(stateName(s.tbkaryawan.state()), c.state);
        EXPECT_EQ(s.current(), c.current);
        EXPECT_EQ(s.tbkaryawan.recordCount(), c.count);
        EXPECT_EQ(s.tbkaryawan.bof(), c.bof);
        EXPECT_EQ(s.tbkaryawan.eof(), c.eof);
        // Checked beside the count because table and file can part ways: a pending insert changes
        // the table's state but not the file, and a delete must reach both.
        EXPECT_EQ(s.inFile(), c.file);
    }
}

TEST_P(TableActions, InsertedRowIsBlankAndStandsBeforeTheCurrentOne)
{
    Store s(employees(3));
    run(s.tbkaryawan, "next insert");
    // `next` had moved to index 1. The blank row takes that index, and the row with sn 2 shifts
    // behind it.
    EXPECT_EQ(s.tbkaryawan.currentIndex(), 1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.tbkaryawan.field(i).asString(), "");
        EXPECT_TRUE(s.tbkaryawan.field(i).isNull());
    }
    // The post leaves the cursor on the new row, so the walk below has to go back to the first row
    // before it can collect all four.
    run(s.tbkaryawan, "set:sn=9 post");
    std::vector<std::string> order;
    run(s.tbkaryawan, "first");
    for (int i = 0; i < 4; ++i, s.tbkaryawan.next())
        order.push_back(s.tbkaryawan.field(0).asString());
    // The new row keeps the place where it was inserted, between 1 and 2, although neither the
    // order of sn nor the order of writing would put it there.
    EXPECT_EQ(order, (std::vector<std::string>{"1", "9", "2", "3"}));
    // Columns not assigned stay null in the file: only sn was written.
    EXPECT_EQ(query(s.file, "SELECT nama, foto FROM tbkaryawan WHERE sn='9'")[0],
              (std::vector<Value>{std::nullopt, std::nullopt}));
}

TEST_P(TableActions, RefreshBringsInOthersRowsAndKeepsTheRowByRowid)
{
    Store s(employees(3));
    run(s.tbkaryawan, "last");
    // Changes the file behind the table's back. One row goes and one comes, so the count is 3
    // before and after the refresh and cannot show by itself that the rows were read again; the
    // index and the current row do that.
    exec(s.file, "DELETE FROM tbkaryawan WHERE sn='1'; INSERT INTO tbkaryawan (sn, nama) VALUES ('4', 'Empat')");
    EXPECT_EQ(s.tbkaryawan.recordCount(), 3); // a snapshot: nothing changes by itself
    s.tbkaryawan.refresh();
    EXPECT_EQ(s.tbkaryawan.recordCount(), 3);
    EXPECT_EQ(s.current(), "3");
    // The rows are now 2, 3 and 4. The row with sn 3 was at index 2 and is found again at index 1,
    // so the cursor follows the row and not the position.
    EXPECT_EQ(s.tbkaryawan.currentIndex(), 1);
    // The `last` before had set eof. The refresh clears it, as the cursor now stands on a middle
    // row.
    EXPECT_FALSE(s.tbkaryawan.bof());
    EXPECT_FALSE(s.tbkaryawan.eof());
    run(s.tbkaryawan, "last");
    EXPECT_EQ(s.current(), "4");

    // The current row itself gone: the cursor stays at its place.
    exec(s.file, "DELETE FROM tbkaryawan WHERE sn='4'");
    // The cursor was at index 2, and only the rows 2 and 3 are left. With its row and that index
    // both gone it falls back to the last remaining row.
    s.tbkaryawan.refresh();
    EXPECT_EQ(s.current(), "3");
}

TEST_P(TableActions, RowsAddedElsewhereAppearAtTheNextOpenOnTheFirstRow)
{
    Store s(employees(2));
    run(s.tbkaryawan, "last");
    // The sn '0' would come first if the rows were sorted by sn. The first row after reopening is
    // still "1", so the new row does not move ahead of those already there.
    exec(s.file, "INSERT INTO tbkaryawan VALUES ('0', 'Nol', 'Perempuan', 'Solo', '')");
    EXPECT_EQ(s.tbkaryawan.recordCount(), 2);
    s.tbkaryawan.close();
    s.tbkaryawan.open();
    EXPECT_EQ(s.tbkaryawan.recordCount(), 3);
    EXPECT_EQ(s.tbkaryawan.currentIndex(), 0);
    EXPECT_TRUE(s.tbkaryawan.bof());
    EXPECT_EQ(s.current(), "1");
}

TEST_P(TableActions, ClosingDiscardsAPendingEditAndDisconnectingChangesNothing)
{
    Store s(employees(2));
    // Setting a field in browse state starts the edit by itself; no `edit` is needed before it.
    run(s.tbkaryawan, "set:nama=Lupa");
    // Only the connection closes. The table keeps its rows, its state and the unsaved text,
    // because all of that is held in the snapshot.
    s.data.close();
    EXPECT_EQ(s.tbkaryawan.state(), kar::DataSetState::Edit);
    EXPECT_EQ(s.tbkaryawan.field(1).asString(), "Lupa");
    // Writes need the connection; the failed post stays in edit.
    EXPECT_EQ(errorOf([&] { s.tbkaryawan.post(); }), "data: Connection is not open");
    EXPECT_EQ(s.tbkaryawan.state(), kar::DataSetState::Edit);
    // Closing the table is what drops "Lupa". The connection then has to be open again before the
    // table can be.
    s.tbkaryawan.close();
    s.data.open();
    s.tbkaryawan.open();
    EXPECT_EQ(s.tbkaryawan.field(1).asString(), "Nama1");
    EXPECT_EQ(s.inFile(), "1:Nama1 2:Nama2");
}

TEST_P(TableClosed, EveryOperationFailsWithTheComponentsName)
{
    Store s(employees(2));
    // Taken while the table is open and used after it is closed: a kept field pointer must report
    // the closed dataset with the same error and not return an old value.
    kar::Field* stale = &s.tbkaryawan.field(0);
    s.tbkaryawan.close();
    const std::string expected = "tbkaryawan: Cannot perform this operation on a closed dataset";
    const char* actions[] = {"first", "prior", "next", "last", "edit", "insert", "post", "cancel", "delete", "refresh",
                             "set:sn=1"};
    for (const char* a : actions)
        EXPECT_EQ(errorOf([&] { run(s.tbkaryawan, a); }), expected) << a;
    EXPECT_EQ(errorOf([&] { s.tbkaryawan.field(4); }), expected);
    EXPECT_EQ(errorOf([&] { s.tbkaryawan.fieldByName("sn"); }), expected);
    EXPECT_EQ(errorOf([&] { stale->asString(); }), expected);
    // These queries answer on a closed table instead of failing, so callers may ask them without
    // checking first: not modifiable, empty, and no field by that name.
    EXPECT_FALSE(s.tbkaryawan.canModify());
    EXPECT_TRUE(s.tbkaryawan.isEmpty());
    EXPECT_EQ(s.tbkaryawan.findField("sn"), nullptr);
    s.tbkaryawan.close(); // closing twice is harmless

    // A dataset that was never opened, and is closed all the same, gives the same error under its
    // own name.
    kar::QueryDataSet ADODataSet1("ADODataSet1");
    ADODataSet1.setConnection(&s.data);
    ADODataSet1.close();
    EXPECT_EQ(errorOf([&] { ADODataSet1.edit(); }),
              "ADODataSet1: Cannot perform this operation on a closed dataset");
}

TEST_P(TableOpen, FailuresOfTheOpenAreClear)
{
    Store s(employees(1));
    struct Case {
        const char* table;
        const char* fragment;
    } cases[] = {
        {"nosuchtable", "no such table"},
        {"", "No table name is set"},
    };
    for (const Case& c : cases) {
        kar::Table t("tbkaryawan");
        attachTable(t, s.data, c.table);
        const std::string msg = errorOf([&] { t.open(); });
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with the component's name.
        EXPECT_EQ(msg.rfind("tbkaryawan: ", 0), 0u) << msg;
        EXPECT_NE(msg.find(c.fragment), std::string::npos) << msg;
        EXPECT_FALSE(t.active());
    }
    // Here the name of the table is set but no connection is, and after that the connection is set
    // but closed. Each has its own message; "data" in the second one is the name of the
    // connection.
    kar::Table t("tbkaryawan");
    t.setTableName("tbkaryawan");
    EXPECT_EQ(errorOf([&] { t.open(); }), "tbkaryawan: No connection is set");
    t.setConnection(&s.data);
    s.data.close();
    EXPECT_EQ(errorOf([&] { t.open(); }), "tbkaryawan: The connection data is not open");
}

TEST_P(TableFields, ByNameWithoutCaseAndByPosition)
{
    // Quoted, so that the server keeps the capitals as the file does.
    Store s(employees(1), "CREATE TABLE tbkaryawan (\"SN\" TEXT PRIMARY KEY, \"NAMA\" TEXT, \"JENISKELAMIN\" TEXT, "
                          "\"TEMPATLAHIR\" TEXT, \"FOTO\" TEXT)");
    for (const char* name : {"sn", "Nama", "jeniskelamin", "Tempatlahir", "foto"})
        EXPECT_NE(s.tbkaryawan.findField(name), nullptr) << name;
    EXPECT_EQ(s.tbkaryawan.fieldByName("Nama").asString(), "Nama1");
    // The lookup ignores case, but the field reports its name as the column is spelled in the
    // database.
    EXPECT_EQ(s.tbkaryawan.fieldByName("nama").fieldName(), "NAMA");
    EXPECT_EQ(s.tbkaryawan.field(4).asString(), "/foto/1.jpg");
    // The two lookups differ only in failure: `fieldByName` raises an error that names the missing
    // field, `findField` returns null.
    EXPECT_EQ(errorOf([&] { s.tbkaryawan.fieldByName("gaji"); }), "tbkaryawan: Field 'gaji' not found");
    EXPECT_EQ(s.tbkaryawan.findField("gaji"), nullptr);
    // Capitals still bind for writing.
    run(s.tbkaryawan, "set:Nama=Besar post");
    EXPECT_EQ(query(s.file, "SELECT \"NAMA\" FROM tbkaryawan")[0][0], "Besar");
}

TEST_P(TableFields, AFourColumnTableHasNoFieldFour)
{
    Store s({{"1", "A", "Laki-laki", "Solo"}},
            "CREATE TABLE tbkaryawan (sn TEXT, nama TEXT, jeniskelamin TEXT, tempatlahir TEXT)");
    EXPECT_EQ(s.tbkaryawan.fieldCount(), 4);
    // Caught by hand because the kind of the error is checked as well as its text. Unlike the
    // errors on names, this message does not carry the component's name.
    try {
        s.tbkaryawan.field(4);
        FAIL() << "no error";
    } catch (const kar::Error& e) {
        EXPECT_EQ(e.message(), "List index out of bounds (4)");
        EXPECT_EQ(e.kind(), kar::kIndexError);
    }
    EXPECT_EQ(errorOf([&] { s.tbkaryawan.field(-1); }), "List index out of bounds (-1)");
}

TEST_P(TableFields, NullReadsAsEmptyText)
{
    // One row with all three cases: nama and foto are null, jeniskelamin is an empty text, and the
    // rest hold values. `asString` gives "" for null and empty alike, so only `isNull` tells them
    // apart.
    Store s({{"1", std::nullopt, "", "Solo", std::nullopt}});
    EXPECT_EQ(s.tbkaryawan.field(4).asString(), "");
    EXPECT_TRUE(s.tbkaryawan.field(4).isNull());
    EXPECT_TRUE(s.tbkaryawan.field(1).isNull());
    EXPECT_FALSE(s.tbkaryawan.field(2).isNull()); // empty text is not null
    // A null original still matches at the write.
    run(s.tbkaryawan, "set:foto=/p.jpg post");
    // In SQL a plain `foto = NULL` is never true, so a write that looks for the old values has to
    // treat null separately or it would match no row.
    EXPECT_EQ(query(s.file, "SELECT foto FROM tbkaryawan")[0][0], "/p.jpg");
    s.tbkaryawan.edit();
    s.tbkaryawan.field(4).clear();
    s.tbkaryawan.post();
    // `clear` stores a real null, not an empty text.
    EXPECT_EQ(query(s.file, "SELECT foto FROM tbkaryawan")[0][0], std::nullopt);
}

TEST_P(TableFields, FieldsAreMadeAfreshFromTheColumnsAtEveryOpening)
{
    Store s(employees(1));
    EXPECT_EQ(s.tbkaryawan.fieldCount(), 5);
    s.tbkaryawan.close();
    exec(s.file, "ALTER TABLE tbkaryawan ADD COLUMN gaji TEXT");
    s.tbkaryawan.open();
    // The added column is counted and takes the last position, 5, without anything being set on
    // the table between closing and opening.
    EXPECT_EQ(s.tbkaryawan.fieldCount(), 6);
    EXPECT_EQ(s.tbkaryawan.field(5).fieldName(), "gaji");
}

TEST(TableOpenFile, TablesWithoutAUsableRowidAreRefusedClearly)
{
    // SQLite reaches the rowid under the names rowid, _rowid_ and oid, each of which a column of
    // the same name hides. The first table has no rowid, the second name is a view, and in the
    // third all three names are taken by columns.
    struct Case {
        const char* schema;
        const char* fragment;
    } cases[] = {
        {"CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY, nama TEXT) WITHOUT ROWID", "has no rowid"},
        {"CREATE TABLE t0 (sn TEXT); CREATE VIEW tbkaryawan AS SELECT * FROM t0", "rowid"},
        {"CREATE TABLE tbkaryawan (rowid TEXT, _rowid_ TEXT, oid TEXT)", "cannot be edited"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        makeDatabase(dir.file("k.mdb"), c.schema);
        kar::Connection data("data");
        data.setConnectionString(connectionString(dir.file("k.mdb")));
        data.open();
        kar::Table t("tbkaryawan");
        attachTable(t, data);
        const std::string msg = errorOf([&] { t.open(); });
        EXPECT_NE(msg.find(c.fragment), std::string::npos) << c.schema << ": " << msg;
    }
}

TEST(TableOpenFile, AColumnNamedRowidDoesNotHideTheRealOne)
{
    Store s({{"x", "1"}, {"y", "2"}}, "CREATE TABLE tbkaryawan (sn TEXT, rowid TEXT)");
    run(s.tbkaryawan, "next set:rowid=7 post");
    // `_rowid_` is the name no column has taken here, so it sorts by the real rowid, while `rowid`
    // reads the ordinary text column. Only the row y changes, from "2" to "7".
    EXPECT_EQ(query(s.file, "SELECT sn, rowid FROM tbkaryawan ORDER BY _rowid_"),
              (Rows{{"x", "1"}, {"y", "7"}}));
}

TEST_P(QueryDataSet, ReadsRowsButCannotModify)
{
    Store s(employees(3));
    kar::QueryDataSet q("ADODataSet1");
    q.setConnection(&s.data);
    EXPECT_EQ(errorOf([&] { q.open(); }), "ADODataSet1: No command text is set");
    // sn is text and compares as text; of 1, 2 and 3 the last two remain.
    q.setCommandText("SELECT sn, nama FROM tbkaryawan WHERE sn > '1' ORDER BY sn");
    q.open();
    EXPECT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.field(1).asString(), "Nama2");
    EXPECT_FALSE(q.canModify());
    EXPECT_EQ(errorOf([&] { q.edit(); }), "ADODataSet1: Cannot modify a read-only dataset");
    q.close();
    q.setCommandText("DELETE FROM tbkaryawan");
    EXPECT_EQ(errorOf([&] { q.open(); }), "ADODataSet1: The command text is not a query");
    // The refusal comes before anything is carried out: all three rows are still there.
    EXPECT_EQ(s.inFile(), "1:Nama1 2:Nama2 3:Nama3");
}

// ------------------------------------------------------------ data source

namespace {

// Notes each notification as a short text in the order of arrival, so tests can check which came
// and which came first.
struct RecordingLink : kar::DataLink {
    std::vector<std::string> heard;
    std::function<void()> onUpdate;
    void activeChanged(bool a) override { heard.push_back(a ? "active" : "inactive"); }
    void dataSetChanged() override { heard.push_back("dataset"); }
    void recordChanged(const kar::Field* f) override { heard.push_back("record:" + (f ? f->fieldName() : "*")); }
    void stateChanged(kar::DataSetState s) override { heard.push_back(std::string("state:") + stateName(s)); }
    void updateData() override
    {
        heard.push_back("update");
        // Calling an empty std::function throws, and most tests set no hook.
        if (onUpdate)
            onUpdate();
    }
    // Ignores order and repeats, for steps where only the presence of a notification matters.
    bool saw(const std::string& what) const { return std::find(heard.begin(), heard.end(), what) != heard.end(); }
};

} // namespace

TEST_P(DataSource, LinksHearOpeningMovesStatesAndFieldChanges)
{
    Store s(employees(2));
    kar::DataSource dskar("dskar");
    RecordingLink link;
    dskar.setDataSet(&s.tbkaryawan);
    dskar.addLink(&link);
    // A link added to a source whose dataset is already open is told so at once, and hears nothing
    // else.
    EXPECT_EQ(link.heard, (std::vector<std::string>{"active"}));

    link.heard.clear();
    s.tbkaryawan.next();
    EXPECT_TRUE(link.saw("dataset"));

    link.heard.clear();
    s.tbkaryawan.fieldByName("nama").setAsString("X");
    // The state change comes before the field change, so a link that hears of the new value
    // already knows that the table is being edited.
    EXPECT_EQ(link.heard, (std::vector<std::string>{"state:edit", "record:nama"}));

    link.heard.clear();
    s.tbkaryawan.post();
    // Links are asked for their text before anything is written; later it would miss the row.
    EXPECT_EQ(link.heard.front(), "update");
    EXPECT_TRUE(link.saw("state:browse"));
    EXPECT_TRUE(link.saw("dataset"));

    link.heard.clear();
    s.tbkaryawan.close();
    EXPECT_TRUE(link.saw("inactive"));
    EXPECT_TRUE(link.saw("state:closed"));

    link.heard.clear();
    s.tbkaryawan.open();
    EXPECT_TRUE(link.saw("active"));
    dskar.removeLink(&link);
    link.heard.clear();
    s.tbkaryawan.next();
    EXPECT_TRUE(link.heard.empty());
}

TEST_P(DataSource, PendingTextIsPushedBeforeEveryPost)
{
    Store s(employees(2));
    kar::DataSource dskar("dskar");
    dskar.setDataSet(&s.tbkaryawan);
    RecordingLink link;
    dskar.addLink(&link);
    // A control with typed text that it has not handed over yet.
    link.onUpdate = [&] {
        // Setting a field in browse state would start a new edit, so the text is handed over only
        // while one is under way.
        if (s.tbkaryawan.state() != kar::DataSetState::Browse)
            s.tbkaryawan.fieldByName("tempatlahir").setAsString("Ketikan");
    };
    s.tbkaryawan.edit();
    s.tbkaryawan.next(); // edit with no change yet: the push makes it a change
    EXPECT_EQ(query(s.file, "SELECT tempatlahir FROM tbkaryawan WHERE sn='1'")[0][0], "Ketikan");
}

TEST_P(DataSource, AutoEditStartsEditingOnlyWhenOnAndModifiable)
{
    struct Case {
        bool autoEdit;
        int rows;
        bool readOnly;
        bool result;
        const char* state;
    } cases[] = {
        {true, 2, false, true, "edit"},
        {true, 0, false, true, "insert"},
        {false, 2, false, false, "browse"},
        {true, 2, true, false, "browse"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        makeDatabase(dir.file("k.mdb"), kSchema, employees(c.rows));
        kar::Connection data("data");
        pointAt(data, dir.file("k.mdb"));
        // Set before the opening, so the connection is read-only from the start. In that case
        // automatic editing is on, yet `edit` returns false and the table stays in browse.
        data.setForceReadOnly(c.readOnly);
        data.open();
        kar::Table tb("tbkaryawan");
        attachTable(tb, data);
        tb.open();
        kar::DataSource dskar("dskar");
        dskar.setDataSet(&tb);
        dskar.setAutoEdit(c.autoEdit);
        EXPECT_EQ(dskar.edit(), c.result);
        EXPECT_STREQ(stateName(tb.state()), c.state);
    }
    // With no dataset there is nothing to edit; the answer is false and not an error.
    kar::DataSource unbound("dskar");
    EXPECT_FALSE(unbound.edit());
}

TEST_P(DataSource, EitherSideMayBeDestroyedFirst)
{
    TempDir dir;
    makeDatabase(dir.file("k.mdb"), kSchema, employees(1));
    kar::Connection data("data");
    pointAt(data, dir.file("k.mdb"));
    data.open();
    RecordingLink link;
    {
        // Held by pointer so that the table can be destroyed while the source and its link live
        // on. The source must then let go of its pointer and tell the link that the data is gone.
        auto tb = std::make_unique<kar::Table>("tbkaryawan");
        attachTable(*tb, data);
        tb->open();
        kar::DataSource dskar("dskar");
        dskar.setDataSet(tb.get());
        dskar.addLink(&link);
        tb.reset();
        EXPECT_EQ(dskar.dataSet(), nullptr);
        EXPECT_EQ(link.heard.back(), "inactive");
    }
    {
        kar::Table tb("tbkaryawan");
        attachTable(tb, data);
        tb.open();
        {
            kar::DataSource dskar("dskar");
            dskar.setDataSet(&tb);
        }
        tb.next(); // no notification reaches the destroyed source
    }
}

TEST_P(TableOpen, OddTableAndColumnNamesAreQuoted)
{
    TempDir dir;
    const std::string file = dir.file("k.mdb");
    // A doubled quote inside a quoted SQL name stands for one quote, so the table is called
    // tb"kar; x. Pasted in without quoting, the semicolon would end the statement and the `--`
    // would turn the rest into a comment.
    makeDatabase(file, "CREATE TABLE \"tb\"\"kar; x\" (sn TEXT, \"na\"\"ma\" TEXT, \"a b;c--\" TEXT)",
                 {{"1", "q", "r"}, {"2", "s", "t"}}, "tb\"kar; x");
    kar::Connection data("data");
    pointAt(data, file);
    data.open();
    kar::Table t("tbkaryawan");
    t.setConnection(&data);
    t.setTableName("tb\"kar; x");
    t.open();
    EXPECT_EQ(t.fieldByName("NA\"MA").asString(), "q");
    t.fieldByName("a b;c--").setAsString("u");
    // The post writes "u" to the first row, then the second row is deleted. Insertion, update and
    // deletion each name the table anew, and the result shows the last two hit the right rows.
    run(t, "post next delete");
    EXPECT_EQ(query(file, "SELECT * FROM \"tb\"\"kar; x\""), (Rows{{"1", "q", "u"}}));
}

// A TEST_P suite runs only for the parameters it is instantiated with, so a new suite needs a line
// here besides its alias at the top. TableOpenFile is missing because its tests are plain ones
// without a parameter.
KAR_ON_BOTH_ENGINES(TableFlags);
KAR_ON_BOTH_ENGINES(TableActions);
KAR_ON_BOTH_ENGINES(TableClosed);
KAR_ON_BOTH_ENGINES(TableOpen);
KAR_ON_BOTH_ENGINES(TableFields);
KAR_ON_BOTH_ENGINES(QueryDataSet);
KAR_ON_BOTH_ENGINES(DataSource);
