// The importer on real Jet files: what comes across, and what is refused
// without changing the target.

#include "support_import.h"

#include "base/ChildProcess.h"
#include "base/Platform.h"
#include "graphics/Picture.h"
#include "import/Importer.h"
#include "import/JetReader.h"

#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <random>

namespace fs = std::filesystem;
using namespace importtest;
using kar::import::ImportOptions;
using kar::import::ImportReport;
using kar::import::importRegister;

namespace {

// The options most tests start from before changing a field or two. The five columns are given in
// the register's order: sn, nama, jeniskelamin, tempatlahir, foto. EmployeeID thus becomes the
// number, which also names the photo file, and Photo holds embedded objects, so a photo folder is
// needed.
ImportOptions nwindEmployees(const fs::path& target, const fs::path& photos)
{
    ImportOptions o;
    o.source = (legacyFolder() / "nwind.mdb").string();
    o.target = target.string();
    o.table = "Employees";
    o.columns = {"EmployeeID", "LastName", "TitleOfCourtesy", "City", "Photo"};
    o.photoFolder = photos.string();
    return o;
}

class Import : public TempFolder {};

} // namespace

TEST_F(Import, NwindEmployeesComeAcrossWithTheirPhotosAsFiles)
{
    KAR_NEED_LEGACY_FILES();
    const fs::path target = dir_ / "Karyawan.mdb";
    const fs::path photos = dir_ / "Foto";
    const ImportReport r = importRegister(nwindEmployees(target, photos));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rowsRead, 9u);
    EXPECT_EQ(r.rowsWritten, 9u);
    EXPECT_EQ(r.photosWritten, 9u);
    EXPECT_TRUE(r.refused.empty());

    // The fifth value is left null because the photo's path depends on the temporary folder; the
    // loop below builds it and checks it apart.
    const std::vector<Row> expected = {
        {"1", "Davolio", "Ms.", "Seattle", {}}, {"2", "Fuller", "Dr.", "Tacoma", {}},
        {"3", "Leverling", "Ms.", "Kirkland", {}}, {"4", "Peacock", "Mrs.", "Redmond", {}},
        {"5", "Buchanan", "Mr.", "London", {}}, {"6", "Suyama", "Mr.", "London", {}},
        {"7", "King", "Mr.", "London", {}}, {"8", "Callahan", "Ms.", "Seattle", {}},
        {"9", "Dodsworth", "Ms.", "London", {}},
    };
    const std::vector<Row> rows = readRegister(target);
    ASSERT_EQ(rows.size(), expected.size());

    // QGuiApplication keeps a reference to argc and the argv pointer, so these locals are declared
    // before it and outlive it. The name is an array because argv needs writable characters.
    int argc = 1;
    char name[] = "test_import";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(rows[i][c], expected[i][c]);
        // The photo is named after the employee's number, which here is the row's position plus
        // one: row index 0 holds number 1 and the file 1.bmp. The register keeps the path absolute
        // and normalized, so the expected one is built the same way.
        const fs::path file = fs::absolute(photos / (std::to_string(i + 1) + ".bmp")).lexically_normal();
        ASSERT_TRUE(rows[i][4].has_value());
        EXPECT_EQ(*rows[i][4], file.string());
        // BM opens a bitmap file, so this shows that the picture was taken out of its OLE object
        // and not copied with the wrapping around it.
        EXPECT_EQ(fileBytes(file).substr(0, 2), "BM");
        const auto graphic = kar::loadGraphicFromFile(*rows[i][4]);
        ASSERT_TRUE(graphic);
        const QImage image = graphic->render(QSize(89, 121));
        EXPECT_FALSE(image.isNull());
    }
}

// Source, register and photo folder named with letters beyond ASCII (and
// beyond the ANSI code page on Windows): every one is found and written.
TEST_F(Import, PathsWithLettersBeyondAsciiAreReadAndWritten)
{
    KAR_NEED_LEGACY_FILES();
    // The names mix Cyrillic, Chinese and accented Latin letters, so that no single ANSI code page
    // holds them all.
    const fs::path folder = dir_ / kar::pathFromUtf8("\u0414\u0430\u043d\u043d\u044b\u0435 \u674e");
    fs::create_directories(folder);
    const fs::path source = folder / kar::pathFromUtf8("lama \u00e9\u0161.mdb");
    fs::copy_file(legacyFolder() / "nwind.mdb", source);
    ImportOptions o = nwindEmployees(folder / kar::pathFromUtf8("Karyawan \u0411.mdb"),
                                     folder / kar::pathFromUtf8("Foto \u674e"));
    // All three paths are handed over as UTF-8, replacing what path::string() gave, which on
    // Windows is text in the ANSI code page.
    o.source = kar::utf8FromPath(source);
    o.target = kar::utf8FromPath(folder / kar::pathFromUtf8("Karyawan \u0411.mdb"));
    o.photoFolder = kar::utf8FromPath(folder / kar::pathFromUtf8("Foto \u674e"));
    const ImportReport r = importRegister(o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rowsWritten, 9u);
    EXPECT_EQ(r.photosWritten, 9u);
    const std::vector<Row> rows = readRegister(kar::pathFromUtf8(o.target));
    ASSERT_EQ(rows.size(), 9u);
    ASSERT_TRUE(rows[0][4].has_value());
    // The path stored in the register is UTF-8 too, so it is converted back before it is compared
    // or opened.
    const fs::path photo = kar::pathFromUtf8(*rows[0][4]);
    EXPECT_EQ(photo.parent_path(), fs::absolute(kar::pathFromUtf8(o.photoFolder)).lexically_normal());
    EXPECT_EQ(fileBytes(photo).substr(0, 2), "BM");
}

TEST_F(Import, DateTestValuesComeAcrossAsText)
{
    KAR_NEED_LEGACY_FILES();
    const std::string source = (legacyFolder() / "DateTestDatabase.mdb").string();
    // Every column of the table, read as the importer reads it.
    const auto table = kar::import::readJetTable(
        source, "datetest", {"IDCol", "DateTimeCol", "DateCol", "TimeCol", "LongTextCol", "ShortTextCol"});
    EXPECT_EQ(table.jetVersion, 4);
    // The table was asked for as "datetest" and comes back under the name the file gives it: table
    // names are matched without regard to case.
    EXPECT_EQ(table.name, "DateTest");
    // Dates come as year-month-day with four digits for the year, even for the year 632, and
    // without a time of day. Row 5 holds backslashes and letters as typed, while row 6 holds a
    // real carriage return and line feed; both must come through unchanged.
    const std::vector<std::vector<std::string>> expected = {
        {"1", "2021-12-02", "2021-12-02", "2021-12-02", "Hello", "Hello"},
        {"2", "9999-01-01", "9999-01-01", "9999-01-01", "Year 9999", "Year 1999"},
        {"3", "1898-01-01", "1899-01-01", "1900-01-01", "Pre-1900 years", "Pre-1900 years"},
        {"4", "0632-01-01", "0633-01-01", "0634-01-01", "Pre-1000 years", "Pre-1000 years"},
        {"5", "2021-12-02", "2021-12-02", "2021-12-02", "Escaped new line \\r\\n in field",
         "Escaped new line \\r\\n in field"},
        {"6", "2021-12-02", "2021-12-02", "2021-12-02", "New line\r\nin field", "No new line"},
    };
    ASSERT_EQ(table.rows.size(), expected.size());
    for (size_t r = 0; r < expected.size(); ++r)
        for (size_t c = 0; c < expected[r].size(); ++c) {
            SCOPED_TRACE("row " + std::to_string(r + 1) + " column " + table.columns[c].name);
            // Stops here on a null, since the comparison below dereferences the value.
            ASSERT_TRUE(table.rows[r][c].bytes.has_value());
            EXPECT_FALSE(table.rows[r][c].object);
            EXPECT_EQ(*table.rows[r][c].bytes, expected[r][c]);
        }

    // And through the importer into a register: a memo, a text and dates.
    ImportOptions o;
    o.source = source;
    o.target = (dir_ / "r.db").string();
    o.table = "DateTest";
    // A date column stands in the photo's place. It holds no objects, so its text is stored as it
    // is and no photo folder has to be given.
    o.columns = {"IDCol", "LongTextCol", "ShortTextCol", "DateTimeCol", "DateCol"};
    const ImportReport r = importRegister(o);
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<Row> rows = readRegister(o.target);
    ASSERT_EQ(rows.size(), 6u);
    // The expected values are picked in the order of o.columns, not of the table: the number (0),
    // the long text (4), the short text (5) and then the first two dates (1 and 2).
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], (Row{expected[i][0], expected[i][4], expected[i][5], expected[i][1], expected[i][2]}));
}

// Jet 3 values of other types, as the README's table says.
TEST_F(Import, NwindValuesOfEveryKindComeAcrossAsText)
{
    KAR_NEED_LEGACY_FILES();
    // libmdb would otherwise convert texts into this character set.
    qputenv("MDBICONV", "ISO-8859-1");
    const std::string source = (legacyFolder() / "nwind.mdb").string();
    // Each case reads its table afresh and compares one row, null being nullopt. Numbers come
    // without padding zeros, so a Currency of 25 is "25" and not "25.0000", and Yes/No comes as 1
    // or 0.
    const struct {
        const char* table;
        std::vector<std::string> columns;
        size_t row; // 0-based, in file order
        std::vector<std::optional<std::string>> values;
    } cases[] = {
        // Long Integer, Text, Currency, Integer, Yes/No
        {"Products", {"ProductID", "ProductName", "UnitPrice", "UnitsInStock", "Discontinued"}, 4,
         {"5", "Chef Anton's Gumbo Mix", "21.35", "0", "1"}},
        {"Products", {"ProductID", "ProductName", "UnitPrice", "UnitsInStock", "Discontinued"}, 5,
         {"6", "Grandma's Boysenberry Spread", "25", "120", "0"}},
        // Single
        {"Order Details", {"OrderID", "ProductID", "UnitPrice", "Quantity", "Discount"}, 6,
         {"10250", "51", "42.4", "35", "0.15"}},
        // Dates, Currency, a null text and a text with an accent (code page 1252 in the file)
        {"Orders", {"OrderID", "OrderDate", "ShippedDate", "Freight", "ShipRegion"}, 1,
         {"10331", "1994-11-16", "1994-11-21", "10.19", std::nullopt}},
        {"Orders", {"OrderID", "OrderDate", "ShippedDate", "Freight", "ShipRegion"}, 2,
         {"10332", "1994-11-17", "1994-11-21", "52.84", "Qu\u00e9bec"}},
        {"Customers", {"CustomerID", "CompanyName", "ContactName", "City", "Country"}, 4,
         {"BERGS", "Berglunds snabbk\u00f6p", "Christina Berglund", "Lule\u00e5", "Sweden"}},
        // A memo, whole
        {"Employees", {"EmployeeID", "Notes"}, 0,
         {"1", "Education includes a BA in psychology from Colorado State University in 1970.  She also completed "
               "\"The Art of the Cold Call.\"  Nancy is a member of Toastmasters International."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " row " + std::to_string(c.row + 1));
        const auto t = kar::import::readJetTable(source, c.table, c.columns);
        EXPECT_EQ(t.jetVersion, 3);
        // The row is indexed below, so a table that came back too short must end the test here.
        ASSERT_GT(t.rows.size(), c.row);
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(t.rows[c.row][i].bytes, c.values[i]) << c.columns[i];
    }
    // The environment belongs to the whole process, so the setting is taken back before other
    // tests run.
    qunsetenv("MDBICONV");
}

// Joined parts: null and empty ones are left out, all null gives null.
TEST_F(Import, JoinedColumnsLeaveOutNullAndEmptyParts)
{
    KAR_NEED_LEGACY_FILES();
    ImportOptions o = nwindEmployees(dir_ / "r.db", dir_ / "Foto");
    // Region suits this because it is filled in for some employees and null for others. Naming it
    // twice in one join shows that a part may repeat and that a join of nothing but nulls stays
    // null.
    o.columns = {"EmployeeID", "Region+FirstName", "Region+Region", "Region+City+Region", "Photo"};
    const ImportReport r = importRegister(o);
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<Row> rows = readRegister(o.target);
    ASSERT_EQ(rows.size(), 9u);
    // Row 1 has the region WA, and its parts are joined with one blank. Row 5 has none:
    // Region+FirstName leaves "Steven" without a leading blank, Region+Region gives null, and
    // Region+City+Region gives "London". The photo path is compared with itself, so it plays no
    // part here.
    EXPECT_EQ(rows[0], (Row{"1", "WA Nancy", "WA WA", "WA Seattle WA", rows[0][4]}));
    EXPECT_EQ(rows[4], (Row{"5", "Steven", std::nullopt, "London", rows[4][4]}));
}

TEST_F(Import, AColumnGivenAsEmptyComesAcrossAsEmptyText)
{
    KAR_NEED_LEGACY_FILES();
    ImportOptions o = nwindEmployees(dir_ / "r.db", dir_ / "Foto");
    // An empty name fills its field with empty text, not with null. It may stand for the photo as
    // well, and then no picture is written although a folder was given. "city" in small letters
    // still finds the column City.
    o.columns = {"EmployeeID", "", "TitleOfCourtesy", "city", ""};
    const ImportReport r = importRegister(o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.photosWritten, 0u);
    const std::vector<Row> rows = readRegister(o.target);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0], (Row{"1", "", "Ms.", "Seattle", ""}));
    // This holds whether the folder was never made or was made and left empty, as folderEntries
    // gives no names in both cases.
    EXPECT_TRUE(folderEntries(dir_ / "Foto").empty());
}

TEST_F(Import, AppendAddsToARegisterThatHoldsRows)
{
    KAR_NEED_LEGACY_FILES();
    const fs::path target = dir_ / "r.db";
    ASSERT_TRUE(importRegister(nwindEmployees(target, dir_ / "Foto")).ok);
    ImportOptions o = nwindEmployees(target, dir_ / "Foto2");
    // The second import numbers the employees by last name, because the numbers 1 to 9 are already
    // in the register and would be refused.
    o.columns = {"LastName", "FirstName", "TitleOfCourtesy", "City", "Photo"};
    o.append = true;
    const ImportReport r = importRegister(o);
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<Row> rows = readRegister(target);
    ASSERT_EQ(rows.size(), 18u);
    // Rows are read in rowid order, so the nine old ones fill indexes 0 to 8 and index 9 is the
    // first one appended. Its photo takes its name from the new number: Davolio.bmp.
    EXPECT_EQ(rows[9], (Row{"Davolio", "Nancy", "Ms.", "Seattle",
                            fs::absolute(dir_ / "Foto2" / "Davolio.bmp").lexically_normal().string()}));
}

// A photo that cannot be named is not a failure of the import: the row is still written with a
// null photo, and the report's refused list gets one entry for each such row.
TEST_F(Import, ANumberThatCannotNameAFileGetsNoPhotoFile)
{
    KAR_NEED_LEGACY_FILES();
    // Home phone numbers such as "(206) 555-9857" hold blanks and brackets.
    ImportOptions o = nwindEmployees(dir_ / "r.db", dir_ / "Foto");
    o.columns = {"HomePhone", "LastName", "TitleOfCourtesy", "City", "Photo"};
    const ImportReport r = importRegister(o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rowsWritten, 9u);
    EXPECT_EQ(r.photosWritten, 0u);
    ASSERT_EQ(r.refused.size(), 9u);
    EXPECT_NE(r.refused[0].find("(206) 555-9857"), std::string::npos) << r.refused[0];
    EXPECT_NE(r.refused[0].find("cannot name a photo file"), std::string::npos) << r.refused[0];
    for (const Row& row : readRegister(o.target))
        EXPECT_FALSE(row[4].has_value());
    EXPECT_TRUE(folderEntries(dir_ / "Foto").empty());
}

// ------------------------------------------------------------- refusals

enum class Targets { Both, Existing, Missing };

// One way to make an import fail. setUp gets options that would otherwise import the employees
// with append set, and spoils them or puts files into dir; it runs once for each target, so it
// must bear being run twice in the same folder. Existing is for faults that need a register with
// rows, Missing for those that set up their own obstacle.
struct Refusal {
    const char* name;
    Targets targets;
    std::function<void(ImportOptions&, const fs::path& dir)> setUp;
    const char* message; // a part of the report's error
};

class ImportRefusal : public TempFolder, public ::testing::WithParamInterface<Refusal> {};

// Each case on a register holding nine employees (with --append, so that
// only the case's own fault refuses) and on a target that does not exist.
TEST_P(ImportRefusal, LeavesTheTargetAsItWas)
{
    KAR_NEED_LEGACY_FILES();
    const Refusal& c = GetParam();
    const fs::path existing = dir_ / "existing.db";
    {
        // Seeds the register with the numbers 1 to 9 and the last names. The empty column names
        // keep photos out of it, so Foto holds nothing but what a case puts there itself.
        ImportOptions seed = nwindEmployees(existing, dir_ / "seed-photos");
        seed.columns = {"EmployeeID", "LastName", "", "", ""};
        ASSERT_TRUE(importRegister(seed).ok);
    }
    std::vector<fs::path> targets;
    if (c.targets != Targets::Missing)
        targets.push_back(existing);
    if (c.targets != Targets::Existing)
        targets.push_back(dir_ / "missing.db");
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.filename().string());
        // On the existing register the numbers 1 to 9 of these options are taken already. A case
        // that keeps them and expects another message therefore also shows that its own fault is
        // reported before the clash of numbers.
        ImportOptions o = nwindEmployees(target, dir_ / "Foto");
        o.append = true;
        c.setUp(o, dir_);
        // The state is recorded after setUp and not before, because some cases write the target or
        // a photo file themselves, and those files must survive the refused import unchanged.
        const bool existed = fs::exists(target);
        const std::string before = fileBytes(target);
        const auto photosBefore = folderEntries(dir_ / "Foto");
        const ImportReport r = importRegister(o);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
        EXPECT_EQ(r.rowsWritten, 0u);
        EXPECT_EQ(r.photosWritten, 0u);
        EXPECT_EQ(fileBytes(target), before);
        // Beyond having the same bytes, the register must still open and give its nine rows. The
        // other target is either absent or an Access file, which SQLite could not read.
        if (target == existing) {
            EXPECT_EQ(readRegister(target).size(), 9u);
        }
        EXPECT_EQ(fs::exists(target), existed);
        EXPECT_EQ(folderEntries(dir_ / "Foto"), photosBefore);
        const auto lines = kar::import::describe(r);
        // rfind with position 0 can match only at the start, so this asks whether the last line of
        // the description begins with these words.
        EXPECT_EQ(lines.back().rfind("Import failed: ", 0), 0u) << lines.back();
    }
}

// Writes the first part of nwind.mdb under a name that carries the length, so that copies of
// different lengths do not overwrite each other. Jet 3 pages are 2048 bytes: a cut at 1000123 ends
// 699 bytes into page 488, while a cut at 2048 * 300 ends exactly between two pages and leaves no
// partial page to notice.
std::string truncatedNwind(const fs::path& dir, size_t bytes)
{
    const fs::path copy = dir / ("nwind-" + std::to_string(bytes) + ".mdb");
    writeBytes(copy, fileBytes(legacyFolder() / "nwind.mdb").substr(0, bytes));
    return copy.string();
}

// The message is a part of the error, long enough to tell one refusal from another.
// NumberTwiceInTheSource uses the city as the number: going down the rows, London on 5 and 6 is
// the first repeat met, before the second Seattle on row 8. NumberAlreadyInTheTarget changes
// nothing, since the starting options already clash with the seeded numbers.
const Refusal kRefusals[] = {
    {"NoSuchTable", Targets::Both, [](ImportOptions& o, const fs::path&) { o.table = "Karyawan"; },
     "has no table Karyawan (its tables: "},
    {"DefaultTableAbsent", Targets::Both,
     [](ImportOptions& o, const fs::path&) {
         // The default options name the register's own table and columns, which the sample
         // database does not have.
         const ImportOptions defaults;
         o.table = defaults.table;
         o.columns = defaults.columns;
     },
     "has no table tbkaryawan (its tables: Order Details, Orders, Products, Shippers, Categories, Customers, "
     "Employees, Suppliers, Ums\u00e4tze)"},
    {"DefaultColumnsAbsent", Targets::Both,
     [](ImportOptions& o, const fs::path&) { o.columns = ImportOptions().columns; },
     "Table Employees has no column sn (its columns: "},
    {"NoSuchColumn", Targets::Both, [](ImportOptions& o, const fs::path&) { o.columns[3] = "Kota"; },
     "Table Employees has no column Kota (its columns: EmployeeID, LastName"},
    {"NumberTwiceInTheSource", Targets::Both, [](ImportOptions& o, const fs::path&) { o.columns[0] = "City"; },
     "Number London is on rows 5 and 6; nothing was written"},
    {"NumberAlreadyInTheTarget", Targets::Existing, [](ImportOptions&, const fs::path&) {},
     "Row 1: number 1 is already in the register"},
    {"TargetHoldsRowsWithoutAppend", Targets::Existing,
     [](ImportOptions& o, const fs::path&) {
         // With last names as numbers nothing clashes with the seeded 1 to 9, so only the rows
         // already there can be the reason for refusing.
         o.append = false;
         o.columns[0] = "LastName";
     },
     "already holds 9 employee(s); give --append to add to them"},
    {"PhotosWithoutAFolder", Targets::Both, [](ImportOptions& o, const fs::path&) { o.photoFolder.clear(); },
     "Column Photo holds embedded pictures (OLE objects), not photo paths: give --photos FOLDER"},
    {"ObjectInATextColumn", Targets::Both, [](ImportOptions& o, const fs::path&) { o.columns[1] = "Photo"; },
     "Column Photo holds OLE objects, which cannot be imported as nama"},
    {"PhotoFileAlreadyThere", Targets::Missing,
     [](ImportOptions& o, const fs::path& dir) {
         // The photo of row 7 would be King.bmp, which is taken. Six employees come before it, yet
         // the folder must end up holding King.bmp alone, so none of their photos may stay behind.
         o.columns[0] = "LastName";
         fs::create_directories(dir / "Foto");
         writeBytes(dir / "Foto" / "King.bmp", "not ours");
     },
     "King.bmp\" already exists; not overwriting it"},
    {"JoiningAnObject", Targets::Both, [](ImportOptions& o, const fs::path&) { o.columns[1] = "LastName+Photo"; },
     "Column Photo holds OLE objects, which cannot be joined with others"},
    {"JoiningAnEmptyName", Targets::Both, [](ImportOptions& o, const fs::path&) { o.columns[1] = "FirstName+"; },
     "--columns: \"FirstName+\" joins an empty column name"},
    {"JoiningAMissingColumn", Targets::Both,
     [](ImportOptions& o, const fs::path&) { o.columns[3] = "City+Kota"; },
     "Table Employees has no column Kota (its columns: EmployeeID, LastName"},
    {"TruncatedInAPage", Targets::Both,
     [](ImportOptions& o, const fs::path& dir) { o.source = truncatedNwind(dir, 1000000 + 123); },
     "is damaged or truncated"},
    {"TruncatedAtAPage", Targets::Both,
     [](ImportOptions& o, const fs::path& dir) { o.source = truncatedNwind(dir, 2048 * 300); }, "is damaged"},
    {"TextFileNamedMdb", Targets::Both,
     [](ImportOptions& o, const fs::path& dir) {
         // The contents decide what the file is, not its extension: this is plain text under an
         // Access name.
         o.source = (dir / "notes.mdb").string();
         writeBytes(o.source, "Daftar karyawan\n1001;Budi;Laki-laki;Jakarta\n");
     },
     "is not an Access database"},
    {"EmptyFileNamedMdb", Targets::Both,
     [](ImportOptions& o, const fs::path& dir) {
         o.source = (dir / "empty.mdb").string();
         writeBytes(o.source, "");
     },
     "is not an Access database (the file is too short)"},
    {"ScrambledPages", Targets::Both,
     [](ImportOptions& o, const fs::path& dir) {
         // A changed page key: every page after the first reads as noise,
         // as an encoded file with a key that does not fit would.
         std::string bytes = fileBytes(legacyFolder() / "nwind.mdb");
         // An xor with a nonzero mask changes the byte whatever it was, and only this one byte in
         // the first page differs from the real file.
         bytes[0x3e] = static_cast<char>(bytes[0x3e] ^ 0x5a);
         o.source = (dir / "scrambled.mdb").string();
         writeBytes(o.source, bytes);
     },
     "is damaged, cut short or encrypted: its list of tables cannot be read"},
    {"AccessTwoThousandSevenFile", Targets::Both,
     [](ImportOptions& o, const fs::path& dir) {
         std::string bytes = fileBytes(legacyFolder() / "DateTestDatabase.mdb");
         // Fifteen characters replace fifteen, so nothing behind them moves and the byte set next
         // is still at its own offset.
         bytes.replace(4, 15, "Standard ACE DB");
         bytes[0x14] = 2;
         o.source = (dir / "new.accdb").string();
         writeBytes(o.source, bytes);
     },
     "is an Access 2007 or later file (.accdb); only Access 97 to 2003 files (Jet 3 and Jet 4) can be imported"},
    {"MissingSource", Targets::Both,
     [](ImportOptions& o, const fs::path& dir) { o.source = (dir / "none.mdb").string(); }, "Cannot read"},
    {"TheTargetIsAnAccessFile", Targets::Missing,
     [](ImportOptions& o, const fs::path&) {
         // This writes the target itself, so despite Targets::Missing a file is there when the
         // test records the state, and its bytes must be the same afterwards.
         writeBytes(o.target, fileBytes(legacyFolder() / "DateTestDatabase.mdb"));
     },
     "is itself an Access file: move it aside first"},
    {"TheSourceIsTheTarget", Targets::Existing,
     [](ImportOptions& o, const fs::path&) { o.source = o.target; }, "The Access file is the target itself"},
};

// The case's name becomes part of the test's name, so names must be unique and made of letters and
// digits, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Cases, ImportRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies of nwind.mdb with bytes changed at random in its pages: each import
// either succeeds or fails with a message, never bringing the caller down,
// and a failed one leaves no target and no photo behind.
TEST_F(Import, DamagedCopiesNeverBringTheImportDown)
{
    KAR_NEED_LEGACY_FILES();
    const std::string original = fileBytes(legacyFolder() / "nwind.mdb");
    // The seeds are fixed, so a failing one can be run again with the same damage.
    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::string bytes = original;
        // The first page, bytes 0 to 2047, is spared so that the file is still recognized as a Jet
        // database and the damage reaches the code that reads pages. The upper bound, 1638400, is
        // inclusive and must lie inside the file, because the indexing below is not checked.
        std::uniform_int_distribution<size_t> where(2048, 1600 * 1024);
        for (int i = 0; i < 200; ++i)
            bytes[where(random)] = static_cast<char>(random() & 0xff);
        const fs::path source = dir_ / "damaged.mdb";
        writeBytes(source, bytes);
        // The source is overwritten in each round, but the target and the photo folder are new for
        // each seed, so an earlier success cannot cause a refusal or hide a leftover.
        const fs::path target = dir_ / ("r" + std::to_string(seed) + ".db");
        const fs::path photos = dir_ / ("p" + std::to_string(seed));
        ImportOptions o = nwindEmployees(target, photos);
        o.source = source.string();
        const ImportReport r = importRegister(o);
        // A successful import must still bring all nine employees. The photos are counted against
        // the report and not against nine, so a photo may be missing as long as the report does
        // not claim it.
        if (r.ok) {
            EXPECT_EQ(readRegister(target).size(), 9u);
            EXPECT_EQ(folderEntries(photos).size(), r.photosWritten);
        } else {
            EXPECT_FALSE(r.error.empty());
            EXPECT_FALSE(fs::exists(target));
            EXPECT_TRUE(folderEntries(photos).empty());
        }
    }
}

// Folders made for a target that could not be written are removed again;
// on success they stay.
TEST_F(Import, FoldersMadeForAFailedImportAreRemoved)
{
    KAR_NEED_LEGACY_FILES();
    // The photo folder cannot be made (a file stands in its way), which is
    // found only once the target has been made.
    ImportOptions o = nwindEmployees(dir_ / "a" / "b" / "r.db", dir_ / "x" / "y");
    // With a plain file at x, the folder x/y cannot be created.
    writeBytes(dir_ / "x", "a file");
    const ImportReport r = importRegister(o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("Cannot create the folder"), std::string::npos) << r.error;
    // Checking the topmost folder is enough: if a is gone, so are b and the register that was made
    // in it.
    EXPECT_FALSE(fs::exists(dir_ / "a"));

    // The same options work once the obstacle is gone, which also shows that the failed attempt
    // left nothing behind that blocks a second one.
    fs::remove(dir_ / "x");
    ASSERT_TRUE(importRegister(o).ok);
    EXPECT_EQ(readRegister(dir_ / "a" / "b" / "r.db").size(), 9u);
    EXPECT_EQ(folderEntries(dir_ / "x" / "y").size(), 9u);
}

// A zeroed page in the objects' properties (LvProp of MSysObjects), whose
// records libmdb walks by lengths it trusts: a length of 0 there sent it
// round in circles, allocating as it went, until the reading child's memory
// limit stopped it (or, where libmdb grows its arrays one element at a time,
// its deadline). The import reads no properties: the employees come across as
// from the whole file, at once, and the reader stays near the file's size.
TEST_F(Import, ADamagedPropertyPageIsNotReadAndTheReaderStaysSmall)
{
    KAR_NEED_LEGACY_FILES();
    // The undamaged file is imported first, and its report, rows and a photo serve as the expected
    // result for the damaged copy.
    const ImportReport whole = importRegister(nwindEmployees(dir_ / "whole.db", dir_ / "Foto-whole"));
    ASSERT_TRUE(whole.ok) << whole.error;

    std::string bytes = fileBytes(legacyFolder() / "nwind.mdb");
    // Clears page 736, which starts at byte 1507328. As many bytes go in as come out, so the file
    // keeps its length and the other pages stay where they were.
    bytes.replace(736 * 2048, 2048, std::string(2048, '\0'));
    ImportOptions o = nwindEmployees(dir_ / "r.db", dir_ / "Foto");
    o.source = (dir_ / "zeroed-page-736.mdb").string();
    writeBytes(o.source, bytes);
    const auto started = std::chrono::steady_clock::now();
    const ImportReport r = importRegister(o);
    ASSERT_TRUE(r.ok) << r.error;
    // Far from the reader's deadline (two minutes), even under wine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(r.rowsWritten, whole.rowsWritten);
    EXPECT_EQ(r.photosWritten, whole.photosWritten);
    const std::vector<Row> rows = readRegister(o.target);
    const std::vector<Row> expected = readRegister(dir_ / "whole.db");
    ASSERT_EQ(rows.size(), expected.size());
    // Only the first four columns are compared: the photo paths differ because the two imports
    // write into different folders. The photo of employee 1 is compared by its bytes instead.
    for (size_t i = 0; i < rows.size(); ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(rows[i][c], expected[i][c]) << "row " << i + 1 << ", column " << c;
    EXPECT_EQ(fileBytes(dir_ / "Foto" / "1.bmp"), fileBytes(dir_ / "Foto-whole" / "1.bmp"));

    // The largest child this process has waited for (every one of them a
    // reader): within the limit and what the test itself had at its start.
    EXPECT_LT(kar::import::readerMemoryLimit(bytes.size()), 256ull << 20);
    // The peak is a maximum over the children so far and does not go down, so a large reader in an
    // earlier test of the same process would show up here too.
    const uint64_t peak = kar::largestChildPeakMemory();
    // The limit was just checked to be under 256 MiB, so with the added 128 MiB the bound stays
    // under 384 MiB.
    const uint64_t bound = kar::import::readerMemoryLimit(bytes.size()) + (128ull << 20);
    EXPECT_LT(peak, bound) << "the reader grew to " << (peak >> 20) << " MB";
}

// Jet 3 texts are read as Windows reads code page 1252: the five bytes it
// leaves undefined become the control characters of the same number rather
// than "?", beside the bytes it does define.
TEST_F(Import, Jet3BytesCodePage1252LeavesUndefinedComeAcrossAsWindowsReadsThem)
{
    KAR_NEED_LEGACY_FILES();
    std::string bytes = fileBytes(legacyFolder() / "nwind.mdb");
    // Both strings are seven bytes long, so the lengths and offsets stored in the file remain
    // right. Of the six bytes after the D, 0x80 is defined in code page 1252 as the euro sign and
    // the other five are not defined.
    const std::string name = "Davolio", stored = "D\x80\x81\x8d\x8f\x90\x9d";
    // Each search starts again from the front; the loop ends because the replacement does not
    // contain the name it replaces.
    for (size_t at; (at = bytes.find(name)) != std::string::npos;)
        bytes.replace(at, name.size(), stored);
    ImportOptions o = nwindEmployees(dir_ / "r.db", dir_ / "Foto");
    o.source = (dir_ / "undefined-bytes.mdb").string();
    writeBytes(o.source, bytes);
    const ImportReport r = importRegister(o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.refused.empty());
    const std::vector<Row> rows = readRegister(o.target);
    ASSERT_EQ(rows.size(), 9u);
    // 0x80 becomes U+20AC, and each undefined byte becomes the character of its own number, 0x81
    // giving U+0081; the register holds them as UTF-8.
    EXPECT_EQ(rows[0][1], std::optional<std::string>("D\u20ac\u0081\u008d\u008f\u0090\u009d"));
    EXPECT_EQ(rows[1][1], std::optional<std::string>("Fuller"));

    // Under a code page libmdb reads instead, a byte it cannot map stops the
    // import rather than become "?".
    if (kar::drivePathsAreNative())
        GTEST_SKIP() << "under CP1253 Windows itself maps 0x81 (to U+0081) where iconv refuses it: the row is "
                        "read as Windows reads it, not refused";
    // Set only around this one import and unset before the checks, so that a failing check cannot
    // leave it behind. The target and photo folder are new, because the register written above
    // already holds these numbers.
    qputenv("MDB_JET3_CHARSET", "CP1253");
    o.target = (dir_ / "greek.db").string();
    o.photoFolder = (dir_ / "Foto-greek").string();
    const ImportReport greek = importRegister(o);
    qunsetenv("MDB_JET3_CHARSET");
    EXPECT_FALSE(greek.ok);
    EXPECT_NE(greek.error.find("Row 1: a text holds bytes that the code page CP1253 does not map"), std::string::npos)
        << greek.error;
    // The text is refused in row 1, and no register may remain from the attempt.
    EXPECT_FALSE(fs::exists(o.target));
}
