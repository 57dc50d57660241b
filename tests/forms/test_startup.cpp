// Start-up of the program through CreateWindows, on real database files.

#include <QTest>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>

#include "support_fixture.h"

#include "Startup.h"
#include "Unit1.h"
#include "Unit2.h"
#include "base/Error.h"
#include "base/Platform.h"
#include "controls/DBEdit.h"
#include "controls/DBNavigator.h"
#include "data/DataSet.h"

using fixture::ProgramFixture;
using fixture::Row;

namespace {

const std::vector<Row> kThreeEmployees = {
    {"1001", "Bambang Purnomo", "Laki-laki", "Palembang", "/foto/1001.jpg"},
    {"1002", "Kartika Setiawan", "Perempuan", "Yogyakarta", "/foto/1002.jpg"},
    {"1003", "Hendra Siregar", "Laki-laki", "Banjarmasin", ""},
};

const char* const kEditNames[] = {"DBsn", "DBnama", "DBjeniskelamin", "DBtgllahir"};

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void firstRowShownAfterStartup();
    void linksPendingUntilEntryWindowExists();
    void emptyTable();
    void storeFailures_data();
    void storeFailures();
    void missingBoundColumnIsFatal_data();
    void missingBoundColumnIsFatal();
    void columnNamesBindInAnyCase();
    void windowsAndTitle();
    void teardownEntryWindowFirst();
};

void TestStartup::firstRowShownAfterStartup()
{
    ProgramFixture f;
    QVERIFY(f.start(kThreeEmployees));
    QVERIFY(f.boxes().empty());
    QCOMPARE(f.shownRow(), QString("1001|Bambang Purnomo|Laki-laki|Palembang"));
    for (const char* name : kEditNames)
        QVERIFY2(!f.dbEdit(name)->isReadOnly(), name);
    QCOMPARE(f.table().state(), kar::DataSetState::Browse);
    QCOMPARE(f.table().recordCount(), 3);
    // First row: beginning flag on.
    QCOMPARE(f.enabledButtons(), QString("0011111001"));
}

// The same steps as CreateWindows, one by one: the browser's controls stay
// empty until its pending links are completed.
void TestStartup::linksPendingUntilEntryWindowExists()
{
    ProgramFixture f;
    f.createDatabase(kThreeEmployees);
    kar::Application app;
    app.setBoxHook([](const kar::BoxRequest&) { return kar::BoxButton::Ok; });

    app.addForm(new TFKaryawan);
    for (const char* name : kEditNames) {
        auto* edit = FKaryawan->findChild<kar::DBEdit*>(name);
        QVERIFY(edit && !edit->isBound());
        QVERIFY(edit->text().isEmpty());
        QVERIFY(edit->isReadOnly());
        QCOMPARE(edit->dataSourceReference(), QString("FInputKaryawan.dskar"));
    }
    auto* navigator = FKaryawan->findChild<kar::DBNavigator*>("DBNavigator1");
    QCOMPARE(navigator->dataSourceReference(), QString("FInputKaryawan.dskar"));
    QVERIFY(!navigator->isBound());

    app.addForm(new TFInputKaryawan);
    QVERIFY(FInputKaryawan->tbkaryawan.active());
    QVERIFY(FKaryawan->findChild<kar::DBEdit*>("DBsn")->text().isEmpty());

    app.resolvePendingLinks();
    QCOMPARE(FKaryawan->findChild<kar::DBEdit*>("DBsn")->text(), QString("1001"));
    QVERIFY(navigator->isBound());
    app.destroyForms();
    QVERIFY(FKaryawan == nullptr);
    QVERIFY(FInputKaryawan == nullptr);
}

void TestStartup::emptyTable()
{
    ProgramFixture f;
    f.createDatabase({});
    QVERIFY(f.start());
    QVERIFY(f.boxes().empty());
    QCOMPARE(f.shownRow(), QString("|||"));
    // Moving buttons and Delete off; Insert, Edit and Refresh on.
    QCOMPARE(f.enabledButtons(), QString("0000101001"));
    // The boxes take input: typing starts a new row.
    QVERIFY(!f.dbEdit("DBsn")->isReadOnly());
}

// A store that fails while the entry window loads: one box per failing
// component, all before the browser is shown; then the table is closed, the
// boxes are empty and read-only and the navigator is fully disabled.
void TestStartup::storeFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("boxCount");
    QTest::addColumn<QString>("firstBoxMentions");
    QTest::newRow("database file missing") << "none" << 2 << "Karyawan.mdb";
    QTest::newRow("database folder missing") << "no folder" << 2 << "Karyawan.mdb";
    QTest::newRow("not a database") << "garbage" << 2 << "Karyawan.mdb";
    QTest::newRow("table missing") << "other table" << 1 << "tbkaryawan";
}

void TestStartup::storeFailures()
{
    QFETCH(QString, setup);
    QFETCH(int, boxCount);
    QFETCH(QString, firstBoxMentions);

    ProgramFixture f;
    namespace fs = std::filesystem;
    const fs::path db = f.databasePath();
    if (setup == "none") {
        fs::create_directories(db.parent_path());
    } else if (setup == "garbage") {
        fs::create_directories(db.parent_path());
        FILE* out = kar::openStream(kar::utf8FromPath(db), "wb");
        QVERIFY(out);
        std::fputs("This is no database, only some text that is long enough to be read as a header.", out);
        std::fclose(out);
    } else if (setup == "other table") {
        f.createDatabase({{"1"}}, "CREATE TABLE pegawai (sn TEXT)", "pegawai");
    }

    // While the boxes are up the browser's controls are still empty.
    QStringList shownDuringBoxes;
    f.setOnBox([&](const kar::BoxRequest&) {
        if (auto* sn = f.dbEdit("DBsn"))
            shownDuringBoxes << sn->text();
    });
    QVERIFY(f.start());

    QCOMPARE(int(f.boxes().size()), boxCount);
    for (const auto& box : f.boxes()) {
        QCOMPARE(box.request.caption, QString("Tasveri_mivok"));
        QCOMPARE(box.request.icon, kar::BoxIcon::Error);
        QCOMPARE(box.request.buttons, std::vector<kar::BoxButton>{kar::BoxButton::Ok});
        QVERIFY2(!box.browserVisible, "a start-up box came after the browser was shown");
        QVERIFY(!box.request.text.isEmpty());
    }
    QVERIFY2(f.boxes().front().request.text.contains(firstBoxMentions), qPrintable(f.boxes().front().request.text));
    if (boxCount == 2)
        QVERIFY2(f.boxes().back().request.text.startsWith("tbkaryawan"), qPrintable(f.boxes().back().request.text));
    for (const QString& shown : shownDuringBoxes)
        QVERIFY(shown.isEmpty());

    QVERIFY(!f.table().active());
    QCOMPARE(f.shownRow(), QString("|||"));
    for (const char* name : kEditNames)
        QVERIFY2(f.dbEdit(name)->isReadOnly(), name);
    QCOMPARE(f.enabledButtons(), QString("0000000000"));

    // Typing is refused, nothing opens a box.
    f.clearBoxes();
    ProgramFixture::typeInto(f.dbEdit("DBnama"), "abc");
    QVERIFY(f.dbEdit("DBnama")->text().isEmpty());
    QVERIFY(f.boxes().empty());

    // "Karyawan Baru" still opens the entry window.
    QTest::mouseClick(ProgramFixture::control<QPushButton>(f.browser(), "Button1"), Qt::LeftButton);
    QVERIFY(f.entry()->isVisible());
}

void TestStartup::missingBoundColumnIsFatal_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("message");
    QTest::newRow("sn") << "CREATE TABLE tbkaryawan (nomor TEXT, nama TEXT, jeniskelamin TEXT, tempatlahir TEXT, foto TEXT)"
                        << "DBsn: Field 'sn' not found";
    QTest::newRow("nama") << "CREATE TABLE tbkaryawan (sn TEXT, name TEXT, jeniskelamin TEXT, tempatlahir TEXT, foto TEXT)"
                          << "DBnama: Field 'Nama' not found";
    QTest::newRow("tempatlahir") << "CREATE TABLE tbkaryawan (sn TEXT, nama TEXT, jeniskelamin TEXT, foto TEXT)"
                                 << "DBtgllahir: Field 'Tempatlahir' not found";
}

// Stops start-up when the links are completed. (The real program's report
// and exit code are checked on the binary by tests/e2e.)
void TestStartup::missingBoundColumnIsFatal()
{
    QFETCH(QString, schema);
    QFETCH(QString, message);
    ProgramFixture f;
    f.createDatabase({}, schema.toStdString());
    QVERIFY(!f.start());
    QVERIFY(f.boxes().empty());
    QCOMPARE(QString::fromStdString(f.startErrorMessage()), message);
    try {
        std::rethrow_exception(f.startError());
    } catch (const kar::Error& e) {
        QCOMPARE(QString::fromStdString(e.kind()), QString(kar::kDatabaseError));
    } catch (...) {
        QFAIL("not a kar::Error");
    }

    // The last-resort report as RunProgram shows it.
    f.app().reportFatal(f.startError());
    QCOMPARE(int(f.boxes().size()), 1);
    QCOMPARE(f.boxes()[0].request.caption, QString("Application Error"));
    QVERIFY2(f.boxes()[0].request.text.endsWith(message + "."), qPrintable(f.boxes()[0].request.text));
}

void TestStartup::columnNamesBindInAnyCase()
{
    ProgramFixture f;
    f.createDatabase({{"7", "Ani", "Perempuan", "Bogor", "x.jpg"}},
                     "CREATE TABLE tbkaryawan (SN TEXT, NAMA TEXT, JENISKELAMIN TEXT, TEMPATLAHIR TEXT, FOTO TEXT)");
    QVERIFY(f.start());
    QCOMPARE(f.shownRow(), QString("7|Ani|Perempuan|Bogor"));
}

void TestStartup::windowsAndTitle()
{
    ProgramFixture f;
    QVERIFY(f.start(kThreeEmployees));
    QCOMPARE(f.app().title(), QString("Tasveri_mivok"));
    QCOMPARE(int(f.app().forms().size()), 2);
    QVERIFY(f.app().mainForm() == f.browser());
    QCOMPARE(f.browser()->objectName(), QString("FKaryawan"));
    QCOMPARE(f.entry()->objectName(), QString("FInputKaryawan"));
    QVERIFY(f.browser()->isVisible());
    QVERIFY(!f.entry()->isVisible());
    // The entry window is an ordinary top-level window of its own, kept off
    // the taskbar by the platform's hint rather than by its kind.
    QVERIFY(f.entry()->isWindow());
    QVERIFY(f.entry()->parentWidget() == nullptr);
    QCOMPARE(f.entry()->windowType(), Qt::Window);
    QVERIFY(f.entry()->skipTaskbar());
    QVERIFY(!f.browser()->skipTaskbar());
    for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
        QVERIFY(f.entry()->windowFlags().testFlag(hint));
    QVERIFY(!f.entry()->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(f.entry()->pos(), QPoint(401, 189));
    f.entry()->show();
    QVERIFY(f.entry()->windowHandle());
    QVERIFY(f.entry()->windowHandle()->transientParent() == nullptr);
}

// The entry window goes first at exit, its data source with it: the
// browser's controls let go of it and never touch it again.
void TestStartup::teardownEntryWindowFirst()
{
    ProgramFixture f;
    QVERIFY(f.start(kThreeEmployees));
    delete f.entry();
    QVERIFY(FInputKaryawan == nullptr);
    QCOMPARE(int(f.app().forms().size()), 1);
    for (const char* name : kEditNames) {
        QVERIFY(!f.dbEdit(name)->isBound());
        QVERIFY(f.dbEdit(name)->text().isEmpty());
        QVERIFY(f.dbEdit(name)->isReadOnly());
    }
    QVERIFY(!f.navigator()->isBound());
    QCOMPARE(f.enabledButtons(), QString("0000000000"));
    // Typing and closing do nothing harmful now.
    ProgramFixture::typeInto(f.dbEdit("DBsn"), "5");
    QVERIFY(f.browser()->close());
    f.stop();
    QVERIFY(FKaryawan == nullptr);
}

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
