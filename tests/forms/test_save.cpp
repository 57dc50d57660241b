// Saving a new employee from the entry window: what is stored, where the
// browser ends, what a refusal leaves behind.
#include <filesystem>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sqlite3.h>

#include "support_fixture.h"

#include "base/Platform.h"

#include "controls/DBEdit.h"
#include "controls/ImageBox.h"
#include "data/DataSet.h"

using fixture::ProgramFixture;
using fixture::Row;

namespace {

// Types the four texts into the entry window (shown first).
void typeEmployee(const ProgramFixture& f, const QString& sn, const QString& nama, const QString& gender,
                  const QString& place)
{
    ProgramFixture::retype(f.entryControl("Edit1"), sn);
    ProgramFixture::retype(f.entryControl("Edit2"), nama);
    ProgramFixture::retype(f.entryControl("ComboBox1"), gender);
    ProgramFixture::retype(f.entryControl("Edit3"), place);
}

void clickSave(const ProgramFixture& f)
{
    QTest::mouseClick(f.entryControl<QPushButton>("Btsave"), Qt::LeftButton);
}

QStringList entryTexts(const ProgramFixture& f)
{
    return {f.entryControl<QLineEdit>("Edit1")->text(), f.entryControl<QLineEdit>("Edit2")->text(),
            f.entryControl<QComboBox>("ComboBox1")->currentText(), f.entryControl<QLineEdit>("Edit3")->text()};
}

// While it lives, every connection the process opens refuses the next
// `count` reads (SELECT statements) once it has prepared an insert, as a
// database refusing to hand back the table would. Through SQLite's own
// hooks (an authorizer on each new connection), so the store is real.
class ReadsRefusedAfterInsert {
public:
    explicit ReadsRefusedAfterInsert(int count)
    {
        count_ = count;
        armed_ = false;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    ~ReadsRefusedAfterInsert()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
        count_ = 0;
    }
    ReadsRefusedAfterInsert(const ReadsRefusedAfterInsert&) = delete;
    ReadsRefusedAfterInsert& operator=(const ReadsRefusedAfterInsert&) = delete;

private:
    static int install(sqlite3* db, char** /*error*/, const void* /*api*/)
    {
        sqlite3_set_authorizer(db, &authorize, nullptr);
        return SQLITE_OK;
    }
    static int authorize(void*, int action, const char*, const char*, const char*, const char*)
    {
        if (action == SQLITE_INSERT)
            armed_ = true;
        if (action == SQLITE_SELECT && armed_ && count_ > 0) {
            --count_;
            return SQLITE_DENY;
        }
        return SQLITE_OK;
    }
    static inline int count_ = 0;
    static inline bool armed_ = false;
};

std::vector<Row> threeEmployees(const std::string& firstPhoto = "")
{
    return fixture::sampleEmployees(3, firstPhoto);
}

Row row(const char* sn, const char* nama, const char* jk, const char* place, const std::string& foto)
{
    return {sn, nama, jk, place, foto};
}

} // namespace

class TestSave : public QObject {
    Q_OBJECT

private slots:
    void saveAddsOneRowAndReturnsToTheFirst()
    {
        ProgramFixture f;
        const std::string firstPhoto = f.writeBitmap("first.bmp", {30, 40});
        QVERIFY(f.start(threeEmployees(firstPhoto)));
        const std::string photo = f.writeBitmap("nina.bmp", {8, 8});
        QVERIFY(f.clickNavigator("Last"));
        QVERIFY(f.showEntry());
        typeEmployee(f, "9", "Nina", "Perempuan", "Denpasar");
        f.pickPhoto(photo);
        kar::Graphic* picture = f.entryPhoto();
        f.browser()->Timer1.setEnabled(false);

        clickSave(f);
        QVERIFY(f.boxes().empty());
        std::vector<Row> expected = threeEmployees(firstPhoto);
        expected.push_back(row("9", "Nina", "Perempuan", "Denpasar", photo));
        QCOMPARE(f.employees(), expected);

        // The browser stands on the first row of the reopened table.
        QCOMPARE(f.table().state(), kar::DataSetState::Browse);
        QCOMPARE(f.table().recordCount(), 4);
        QCOMPARE(f.table().currentIndex(), 0);
        QCOMPARE(f.shownRow(), QString("1|Ani|Perempuan|Bogor"));
        QVERIFY(f.browser()->Timer1.enabled());
        QVERIFY(f.entry()->data.connected());
        QVERIFY(!f.entry()->isVisible());
        QVERIFY(f.browser()->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return f.browser()->isActiveWindow(); }));

        // Three boxes cleared; the gender, the photo and the file name stay.
        QCOMPARE(entryTexts(f), QStringList({"", "", "Perempuan", ""}));
        QCOMPARE(f.entryPhoto(), picture);
        QCOMPARE(f.entry()->OpenPictureDialog1.fileName(), QString::fromStdString(photo));

        // The follower's next tick shows the first row's photo.
        QVERIFY(f.browser()->Timer1.tick());
        auto* browserImage = ProgramFixture::control<kar::ImageBox>(f.browser(), "Image1");
        QVERIFY(browserImage->waitUntilIdle());
        QVERIFY(browserImage->picture().graphic());
        QCOMPARE(browserImage->picture().graphic()->size(), QSize(30, 40));

        // A second save without a new pick stores the same photo path again;
        // moving to the last row shows the newest employee.
        QVERIFY(f.showEntry());
        typeEmployee(f, "10", "Oka", "Laki-laki", "Kupang");
        clickSave(f);
        QVERIFY(f.boxes().empty());
        expected.push_back(row("10", "Oka", "Laki-laki", "Kupang", photo));
        QCOMPARE(f.employees(), expected);
        QVERIFY(f.clickNavigator("Last"));
        QCOMPARE(f.shownRow(), QString("10|Oka|Laki-laki|Kupang"));
    }

    void saveOnAnEmptyTableShowsTheNewRow()
    {
        ProgramFixture f;
        QVERIFY(f.start({}));
        QCOMPARE(f.shownRow(), QString("|||"));
        QVERIFY(f.showEntry());
        typeEmployee(f, "1", "Wayan", "Laki-laki", "Denpasar");
        clickSave(f);
        QVERIFY(f.boxes().empty());
        QCOMPARE(f.employees(), std::vector<Row>({row("1", "Wayan", "Laki-laki", "Denpasar", "")}));
        QCOMPARE(f.shownRow(), QString("1|Wayan|Laki-laki|Denpasar"));
    }

    // First showing, Enter at once: Save with the starting texts and no
    // photo ever picked, which is stored as empty text, not null.
    void enterAtOnceStoresTheStartingTexts()
    {
        ProgramFixture f;
        QVERIFY(f.start(threeEmployees()));
        QVERIFY(f.showEntry());
        QCOMPARE(QApplication::focusWidget(), f.entryControl("Btsave"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(f.boxes().empty());
        QCOMPARE(f.employees().back(), row("Edit1", "Edit2", "ComboBox1", "Edit3", ""));
        QCOMPARE(f.query("SELECT foto IS NULL, typeof(foto) FROM tbkaryawan WHERE sn = 'Edit1'"),
                 std::vector<Row>({{"0", "text"}}));
        QVERIFY(!f.entry()->isVisible());
    }

    void textsStoredByteForByte_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("double quotes") << "Budi \"Bud\" Santoso";
        QTest::newRow("apostrophes") << "O'Neil d'Arc ''";
        QTest::newRow("semicolons") << "a;b;;c;";
        QTest::newRow("sql fragment") << "x'); DROP TABLE tbkaryawan; --";
        QTest::newRow("sql comment and wildcards") << "/* % _ */ OR 1=1 --";
        QTest::newRow("question marks") << "? ?1 :a @b $c";
        QTest::newRow("backslashes") << "C:\\Foto\\a.jpg \\n";
        QTest::newRow("blanks around") << "  two blanks each side  ";
        QTest::newRow("cyrillic") << QString::fromUtf8("Сергей Иванов");
        QTest::newRow("chinese") << QString::fromUtf8("李小龍");
        QTest::newRow("arabic") << QString::fromUtf8("محمد");
        QTest::newRow("accents and emoji") << QString::fromUtf8("José Ñúñez 😀");
        QTest::newRow("empty") << "";
    }

    void textsStoredByteForByte()
    {
        QFETCH(QString, text);
        ProgramFixture f;
        QVERIFY(f.start(threeEmployees()));
        // Windows allows no double quote in a file name.
        const std::string photo = f.writeBitmap(kar::drivePathsAreNative() ? "foto 'Ñ'; «李» -- x.bmp"
                                                                           : "foto 'Ñ'; \"李\" -- x.bmp",
                                                {4, 4});
        QVERIFY(f.showEntry());
        typeEmployee(f, "sn " + text, text, text, text);
        f.pickPhoto(photo);
        QVERIFY(f.boxes().empty());
        clickSave(f);
        QVERIFY2(f.boxes().empty(), qPrintable(f.boxTexts().join("\n")));
        const std::string t = text.toStdString();
        QCOMPARE(f.employees().size(), size_t(4));
        QCOMPARE(f.employees().back(), Row({"sn " + t, t, t, t, photo}));
    }

    // Pasted texts longer than Qt's default edit limit are stored whole.
    void longPastedTextsAreStoredWhole()
    {
        ProgramFixture f;
        QVERIFY(f.start(threeEmployees()));
        QVERIFY(f.showEntry());
        const QString text(40000, QLatin1Char('x'));
        for (const char* name : {"Edit1", "Edit2", "ComboBox1", "Edit3"}) {
            QLineEdit* edit = qobject_cast<QLineEdit*>(f.entryControl(name));
            if (auto* combo = qobject_cast<QComboBox*>(f.entryControl(name)))
                edit = combo->lineEdit();
            edit->selectAll();
            edit->insert(text); // what a paste does
        }
        clickSave(f);
        QVERIFY2(f.boxes().empty(), qPrintable(f.boxTexts().join("\n")));
        QCOMPARE(f.query("SELECT length(sn), length(nama), length(jeniskelamin), length(tempatlahir) "
                         "FROM tbkaryawan WHERE nama LIKE 'xx%'"),
                 std::vector<Row>({{"40000", "40000", "40000", "40000"}}));
    }

    // A refused insert: one box, no row lost or added, and the table is open
    // again so that the browser works and the next save can succeed.
    void duplicateNumberIsRefusedAndNothingIsLost()
    {
        ProgramFixture f;
        QVERIFY(f.start(threeEmployees()));
        QVERIFY(f.clickNavigator("Next"));
        QVERIFY(f.showEntry());
        typeEmployee(f, "2", "Dedi", "Laki-laki", "Bandung");
        clickSave(f);

        QCOMPARE(f.boxes().size(), size_t(1));
        QCOMPARE(f.boxes().front().request.icon, kar::BoxIcon::Error);
        QVERIFY2(f.boxTexts().front().contains("already present"), qPrintable(f.boxTexts().front()));
        QCOMPARE(f.employees(), threeEmployees());

        // The browser shows the table again, on its first row, and works.
        QVERIFY(f.table().active());
        QCOMPARE(f.table().currentIndex(), 0);
        QCOMPARE(f.shownRow(), QString("1|Ani|Perempuan|Bogor"));
        QCOMPARE(f.enabledButtons(), QString("0011111001"));
        QVERIFY(f.clickNavigator("Last"));
        QCOMPARE(f.shownRow(), QString("3|Citra|Perempuan|Solo"));

        // The entry window stays with its texts; a corrected save succeeds.
        QVERIFY(f.entry()->isVisible());
        QCOMPARE(entryTexts(f), QStringList({"2", "Dedi", "Laki-laki", "Bandung"}));
        f.clearBoxes();
        ProgramFixture::retype(f.entryControl("Edit1"), "4");
        clickSave(f);
        QVERIFY2(f.boxes().empty(), qPrintable(f.boxTexts().join("\n")));
        std::vector<Row> expected = threeEmployees();
        expected.push_back(row("4", "Dedi", "Laki-laki", "Bandung", ""));
        QCOMPARE(f.employees(), expected);
        QVERIFY(!f.entry()->isVisible());
    }

    void saveRestartsAFollowerStoppedOnZero()
    {
        ProgramFixture f;
        QVERIFY(f.start({{"0", "Nol", "Laki-laki", "Bogor", ""}, {"5", "Lima", "Perempuan", "Solo", ""}}));
        QVERIFY(f.browser()->Timer1.tick());
        QVERIFY(!f.browser()->Timer1.enabled());
        QVERIFY(f.clickNavigator("Next"));
        QVERIFY(!f.browser()->Timer1.enabled()); // moving does not restart it

        QVERIFY(f.showEntry());
        typeEmployee(f, "7", "Tujuh", "Laki-laki", "Medan");
        clickSave(f);
        QVERIFY(f.boxes().empty());
        QVERIFY(f.browser()->Timer1.enabled());
        QVERIFY(f.browser()->Timer1.isScheduled());
    }

    // What is typed into the browser and not yet posted is written first, as
    // leaving the row would, instead of being lost when the table closes.
    void unpostedBrowserChangeIsPostedFirst_data()
    {
        QTest::addColumn<bool>("newRow");
        QTest::newRow("edited row") << false;
        QTest::newRow("inserted row") << true;
    }

    void unpostedBrowserChangeIsPostedFirst()
    {
        QFETCH(bool, newRow);
        ProgramFixture f;
        QVERIFY(f.start(threeEmployees()));
        std::vector<Row> expected = threeEmployees();
        if (newRow) {
            QVERIFY(f.clickNavigator("Insert"));
            ProgramFixture::typeInto(f.dbEdit("DBsn"), "8");
            ProgramFixture::typeInto(f.dbEdit("DBnama"), "Delapan");
            expected.push_back({"8", "Delapan", std::nullopt, std::nullopt, std::nullopt});
        } else {
            ProgramFixture::typeInto(f.dbEdit("DBnama"), " Lestari");
            expected[0][1] = "Ani Lestari";
        }
        QVERIFY(f.table().state() != kar::DataSetState::Browse);

        QVERIFY(f.showEntry());
        typeEmployee(f, "9", "Nina", "Perempuan", "Denpasar");
        clickSave(f);
        QVERIFY2(f.boxes().empty(), qPrintable(f.boxTexts().join("\n")));
        expected.push_back(row("9", "Nina", "Perempuan", "Denpasar", ""));
        std::vector<Row> stored = f.employees();
        std::sort(stored.begin(), stored.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(stored, expected);
        QCOMPARE(f.table().state(), kar::DataSetState::Browse);
    }

    void failingBrowserPostStopsTheSave()
    {
        ProgramFixture f;
        QVERIFY(f.start(threeEmployees()));
        // The first row's number changed to one that exists: the post fails.
        f.dbEdit("DBsn")->selectAll();
        ProgramFixture::typeInto(f.dbEdit("DBsn"), "2");
        f.browser()->Timer1.setEnabled(false);
        QVERIFY(f.showEntry());
        typeEmployee(f, "9", "Nina", "Perempuan", "Denpasar");
        clickSave(f);

        QCOMPARE(f.boxes().size(), size_t(1));
        QVERIFY2(f.boxTexts().front().contains("already present"), qPrintable(f.boxTexts().front()));
        // Stopped before any step: timer, table, entry window as they were.
        QCOMPARE(f.employees(), threeEmployees());
        QVERIFY(!f.browser()->Timer1.enabled());
        QCOMPARE(f.table().state(), kar::DataSetState::Edit);
        QCOMPARE(f.dbEdit("DBsn")->text(), QString("2"));
        QVERIFY(f.entry()->data.connected());
        QVERIFY(f.entry()->isVisible());
        QCOMPARE(entryTexts(f), QStringList({"9", "Nina", "Perempuan", "Denpasar"}));
    }

    // A table closed since start-up: Save opens it first; while the table is
    // missing the box says the employee was not saved and why, nothing typed
    // is lost; once another program has made the table the save works.
    void closedTableIsOpenedAgainBeforeTheSave()
    {
        ProgramFixture f;
        QVERIFY(f.start({}, "CREATE TABLE other (x TEXT)"));
        QCOMPARE(f.boxes().size(), size_t(1));
        f.clearBoxes();
        f.browser()->Timer1.setEnabled(false);
        QVERIFY(f.showEntry());
        typeEmployee(f, "9", "Nina", "Perempuan", "Denpasar");
        clickSave(f);
        QCOMPARE(f.boxes().size(), size_t(1));
        const QString text = f.boxTexts().front();
        QVERIFY2(text.startsWith("The employee was not saved: the employee list could not be opened.\n"),
                 qPrintable(text));
        QVERIFY2(text.contains("no such table"), qPrintable(text));
        QVERIFY(f.browser()->Timer1.enabled());
        QVERIFY(!f.table().active());
        QVERIFY(f.entry()->isVisible());
        QCOMPARE(entryTexts(f), QStringList({"9", "Nina", "Perempuan", "Denpasar"}));

        f.exec(fixture::kEmployeeSchema);
        f.clearBoxes();
        clickSave(f);
        QVERIFY2(f.boxes().empty(), qPrintable(f.boxTexts().join("\n")));
        QCOMPARE(f.employees(), std::vector<Row>({row("9", "Nina", "Perempuan", "Denpasar", "")}));
        QCOMPARE(f.shownRow(), QString("9|Nina|Perempuan|Denpasar"));
        QVERIFY(!f.entry()->isVisible());
    }

    // The database file briefly away during Save: reconnecting fails; the
    // connection and the table stay closed, the entry window keeps its
    // texts. Once the file is back the next Save reconnects and works.
    void databaseBrieflyAwayNeedsNoRestart()
    {
        ProgramFixture f;
        QVERIFY(f.start(threeEmployees()));
        QVERIFY(f.showEntry());
        typeEmployee(f, "9", "Nina", "Perempuan", "Denpasar");
        const std::string away = f.databasePath() + ".away";
        std::error_code moved;
        std::filesystem::rename(kar::pathFromUtf8(f.databasePath()), kar::pathFromUtf8(away), moved);
        if (moved && kar::drivePathsAreNative())
            QSKIP("Windows keeps a database file that is open from being moved away");
        QVERIFY2(!moved, moved.message().c_str());
        clickSave(f);
        QCOMPARE(f.boxes().size(), size_t(1));
        QVERIFY(!f.entry()->data.connected());
        QVERIFY(!f.table().active());
        QCOMPARE(f.enabledButtons(), QString("0000000000"));
        QVERIFY(f.entry()->isVisible());
        QCOMPARE(entryTexts(f), QStringList({"9", "Nina", "Perempuan", "Denpasar"}));
        QVERIFY(!std::filesystem::exists(f.databasePath())); // never created

        // Still away: the box says so, nothing typed is lost.
        f.clearBoxes();
        clickSave(f);
        QCOMPARE(f.boxes().size(), size_t(1));
        QVERIFY2(f.boxTexts().front().startsWith("The employee was not saved: the employee list could not be opened."),
                 qPrintable(f.boxTexts().front()));
        QVERIFY2(f.boxTexts().front().contains("Karyawan.mdb"), qPrintable(f.boxTexts().front()));
        QCOMPARE(entryTexts(f), QStringList({"9", "Nina", "Perempuan", "Denpasar"}));

        std::filesystem::rename(away, f.databasePath());
        f.clearBoxes();
        clickSave(f);
        QVERIFY2(f.boxes().empty(), qPrintable(f.boxTexts().join("\n")));
        std::vector<Row> expected = threeEmployees();
        expected.push_back(row("9", "Nina", "Perempuan", "Denpasar", ""));
        QCOMPARE(f.employees(), expected);
        QCOMPARE(f.shownRow(), QString("1|Ani|Perempuan|Bogor"));
        QVERIFY(!f.entry()->isVisible());
    }

    // Another program holds an exclusive lock on the file during Save: the
    // insert and the reopen both fail; once the lock is gone the next Save
    // works without a restart, with the texts still typed in.
    void exclusiveLockDuringSaveNeedsNoRestart()
    {
        ProgramFixture f;
        QVERIFY(f.start(threeEmployees()));
        QVERIFY(f.showEntry());
        typeEmployee(f, "9", "Nina", "Perempuan", "Denpasar");
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open_v2(f.databasePath().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        clickSave(f);
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);

        QCOMPARE(f.boxes().size(), size_t(1));
        QVERIFY2(f.boxTexts().front().contains("locked"), qPrintable(f.boxTexts().front()));
        QVERIFY(!f.table().active());
        QCOMPARE(f.employees(), threeEmployees());
        QCOMPARE(entryTexts(f), QStringList({"9", "Nina", "Perempuan", "Denpasar"}));

        f.clearBoxes();
        clickSave(f);
        QVERIFY2(f.boxes().empty(), qPrintable(f.boxTexts().join("\n")));
        QCOMPARE(f.employees().size(), size_t(4));
        QCOMPARE(f.shownRow(), QString("1|Ani|Perempuan|Bogor"));
        QVERIFY(!f.entry()->isVisible());
    }

    // The insert went through but reading the table back fails: once, and
    // the retry on a fresh connection opens it (a completed save); or every
    // time, and the box says the employee was saved, the save completing.
    void reopenFailingAfterTheInsert_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::newRow("once") << 1;
        QTest::newRow("every time") << 1000;
    }

    void reopenFailingAfterTheInsert()
    {
        QFETCH(int, refusals);
        ProgramFixture f;
        QVERIFY(f.start(threeEmployees()));
        QVERIFY(f.showEntry());
        typeEmployee(f, "9", "Nina", "Perempuan", "Denpasar");
        {
            ReadsRefusedAfterInsert refuse(refusals);
            clickSave(f);
        }
        std::vector<Row> expected = threeEmployees();
        expected.push_back(row("9", "Nina", "Perempuan", "Denpasar", ""));
        QCOMPARE(f.employees(), expected);
        // Steps 11 to 13 either way: the employee is saved.
        QCOMPARE(entryTexts(f), QStringList({"", "", "Perempuan", ""}));
        QVERIFY(!f.entry()->isVisible());
        QVERIFY(f.browser()->isVisible());
        if (refusals == 1) {
            QVERIFY2(f.boxes().empty(), qPrintable(f.boxTexts().join("\n")));
            QVERIFY(f.table().active());
            QCOMPARE(f.shownRow(), QString("1|Ani|Perempuan|Bogor"));
            return;
        }
        QCOMPARE(f.boxes().size(), size_t(1));
        const QString text = f.boxTexts().front();
        QVERIFY2(text.startsWith("The employee was saved, but the employee list could not be opened again: "),
                 qPrintable(text));
        QVERIFY2(!text.contains("not saved"), qPrintable(text));
        QVERIFY(!f.table().active());
        // The next save opens the list first and adds the next employee.
        QVERIFY(f.showEntry());
        typeEmployee(f, "10", "Oka", "Laki-laki", "Kupang");
        f.clearBoxes();
        clickSave(f);
        QVERIFY2(f.boxes().empty(), qPrintable(f.boxTexts().join("\n")));
        QCOMPARE(f.employees().size(), size_t(5));
        QCOMPARE(f.shownRow(), QString("1|Ani|Perempuan|Bogor"));
    }

    // The insert is refused and the table cannot be opened again either: one
    // box names both reasons, the save's first; the table stays closed.
    void refusedInsertAndFailedReopenAreBothReported()
    {
        ProgramFixture f;
        QVERIFY(f.start(threeEmployees()));
        // Another program adds a column that cannot be computed for the rows
        // there (reopening fails), and the number typed is taken (the insert
        // fails).
        f.exec("ALTER TABLE tbkaryawan ADD COLUMN broken AS "
               "(CASE WHEN nama = 'Nina' THEN 0 ELSE abs(-9223372036854775808) END) VIRTUAL");
        QVERIFY(f.showEntry());
        typeEmployee(f, "1", "Nina", "Perempuan", "Denpasar");
        clickSave(f);

        QCOMPARE(f.boxes().size(), size_t(1));
        const QStringList parts = f.boxTexts().front().split('\n');
        QCOMPARE(parts.size(), 2);
        QVERIFY2(parts[0].contains("already present"), qPrintable(parts[0]));
        QVERIFY2(parts[1].startsWith("The employee list could not be opened again: "), qPrintable(parts[1]));
        QVERIFY2(parts[1].contains("overflow"), qPrintable(parts[1]));
        QVERIFY(f.entry()->data.connected());
        QVERIFY(!f.table().active());
        QCOMPARE(f.shownRow(), QString("|||"));
        QVERIFY(f.entry()->isVisible());
        QCOMPARE(entryTexts(f), QStringList({"1", "Nina", "Perempuan", "Denpasar"}));
        QCOMPARE(f.query("SELECT count(*) FROM tbkaryawan"), std::vector<Row>({{"3"}}));

        // Left closed, a later save opens the table first; while the cause
        // persists the box says so and nothing typed is lost.
        f.clearBoxes();
        clickSave(f);
        QCOMPARE(f.boxes().size(), size_t(1));
        QVERIFY2(f.boxTexts().front().startsWith("The employee was not saved: the employee list could not be opened."),
                 qPrintable(f.boxTexts().front()));
        QVERIFY2(f.boxTexts().front().contains("overflow"), qPrintable(f.boxTexts().front()));
        QCOMPARE(entryTexts(f), QStringList({"1", "Nina", "Perempuan", "Denpasar"}));
    }
};

QTEST_MAIN(TestSave)
#include "test_save.moc"
