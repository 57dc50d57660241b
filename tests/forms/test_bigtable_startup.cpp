// Start-up on a large register: the browser shows the first row while the
// rest is read between events, and the navigator and Save behave as on a
// table read whole.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support_fixture.h"

#include "Unit1.h"
#include "Unit2.h"
#include "data/DataSet.h"

using fixture::ProgramFixture;

namespace {

constexpr int kRows = 150000;

// Fills the program's database with kRows employees "k1", "k2", ...
void makeLargeRegister(ProgramFixture& f)
{
    f.createDatabase({});
    f.exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(kRows)
           + ") INSERT INTO tbkaryawan SELECT 'k' || i, 'Nama ' || i, 'Perempuan', 'Kota ' || i, '' FROM c");
}

} // namespace

class TestBigTableStartup : public QObject {
    Q_OBJECT
private slots:
    void firstRowBeforeTheRest();
    void navigatorDuringTheRead();
    void saveDuringTheRead();
    void closeDuringTheRead();
};

void TestBigTableStartup::firstRowBeforeTheRest()
{
    ProgramFixture f;
    makeLargeRegister(f);
    QVERIFY(f.start());
    QVERIFY(f.boxes().empty());
    QCOMPARE(f.shownRow(), QString("k1|Nama 1|Perempuan|Kota 1"));
    QVERIFY(f.table().readingRows());
    // First row: the flags of a table read whole.
    QCOMPARE(f.enabledButtons(), QString("0011111001"));
    f.browser()->show();
    QTRY_VERIFY_WITH_TIMEOUT(!f.table().readingRows(), 20000);
    QVERIFY(f.boxes().empty());
    QCOMPARE(f.table().recordCount(), kRows);
    QCOMPARE(f.shownRow(), QString("k1|Nama 1|Perempuan|Kota 1"));
    QCOMPARE(f.enabledButtons(), QString("0011111001"));
}

void TestBigTableStartup::navigatorDuringTheRead()
{
    ProgramFixture f;
    makeLargeRegister(f);
    QVERIFY(f.start());
    QVERIFY(f.table().readingRows());
    QVERIFY(f.clickNavigator("Next"));
    QCOMPARE(f.shownRow(), QString("k2|Nama 2|Perempuan|Kota 2"));
    QCOMPARE(f.enabledButtons(), QString("1111111001"));
    QVERIFY(f.clickNavigator("Last"));
    QVERIFY(!f.table().readingRows());
    QCOMPARE(f.shownRow(), QString("k%1|Nama %1|Perempuan|Kota %1").arg(kRows));
    QCOMPARE(f.enabledButtons(), QString("1100111001"));
    QCOMPARE(f.table().recordCount(), kRows);
}

void TestBigTableStartup::saveDuringTheRead()
{
    ProgramFixture f;
    makeLargeRegister(f);
    QVERIFY(f.start());
    QVERIFY(f.table().readingRows());
    QVERIFY(f.showEntry());
    f.entryControl<QLineEdit>("Edit1")->setText("baru");
    QTest::mouseClick(f.entryControl<QPushButton>("Btsave"), Qt::LeftButton);
    QVERIFY(f.boxes().empty());
    QVERIFY(!f.table().readingRows());
    QVERIFY(f.table().lastOpeningContinued());
    QCOMPARE(f.table().recordCount(), kRows + 1);
    QCOMPARE(f.shownRow(), QString("k1|Nama 1|Perempuan|Kota 1"));
    QVERIFY(f.clickNavigator("Last"));
    QCOMPARE(f.shownRow(), QString("baru|Edit2|ComboBox1|Edit3"));
    QCOMPARE(static_cast<int>(f.employees().size()), kRows + 1);
}

void TestBigTableStartup::closeDuringTheRead()
{
    ProgramFixture f;
    makeLargeRegister(f);
    QVERIFY(f.start());
    QVERIFY(f.table().readingRows());
    f.stop();
    // The read transaction is over: another program can write at once.
    f.exec("INSERT INTO tbkaryawan (sn) VALUES ('sesudah')");
    QCOMPARE(static_cast<int>(f.employees().size()), kRows + 1);
}

QTEST_MAIN(TestBigTableStartup)
#include "test_bigtable_startup.moc"
