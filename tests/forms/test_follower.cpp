// The browser's photo follower (Timer1Timer), on the real program with real
// database and picture files. Ticks are driven by hand through Timer1.tick(),
// which runs the handler through the guard as a real tick does.

#include <filesystem>
#include <fstream>

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

#include <jpeglib.h>
#include <jerror.h>

#include "support_fixture.h"

#include "Unit1.h"
#include "Unit2.h"
#include "controls/DBEdit.h"
#include "controls/ImageBox.h"
#include "data/DataSet.h"

using fixture::ProgramFixture;
using fixture::Row;

namespace {

QString jpegError(int code)
{
    return QString("JPEG error #%1").arg(code);
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

kar::ImageBox* image1(const ProgramFixture& f)
{
    return ProgramFixture::control<kar::ImageBox>(f.browser(), "Image1");
}

kar::Timer& timer1(const ProgramFixture& f)
{
    return f.browser()->Timer1;
}

// One tick as the timer gives it; false when the timer is stopped.
bool tick(const ProgramFixture& f)
{
    return timer1(f).tick();
}

// Ani alone, her photo a copy of the 5 x 3 bitmap of the test data.
std::vector<Row> oneWithBitmap(const ProgramFixture& f)
{
    return {{"1", "Ani", "Perempuan", "Bogor", f.copyTestData("bmp/rgb24.bmp")}};
}

const char* kindShown(const ProgramFixture& f)
{
    const kar::Graphic* g = image1(f)->picture().graphic();
    return g ? g->kindName() : "";
}

} // namespace

class TestFollower : public QObject {
    Q_OBJECT
private slots:
    void timerSetUp();
    void textDecides_data();
    void textDecides();
    void followsMovesWhileRunning();
    void stoppedFollowerDoesNotFollow();
    void typingZeroStopsBeforePost();
    void insertThenTickStops();
    void insertTypeNumberThenTickTriesEmptyPhoto();
    void failures_data();
    void failures();
    void relativePathMadeAbsolute();
    void fourColumnTable();
    void damagedJpegDataReportedOnceWhenDrawn();
    void ticksWhileErrorBoxOpenDoNothing();
    void photoReplacedOnDiskShowsAtNextTick();
    void stretchedIntoTheBox();
};

void TestFollower::timerSetUp()
{
    ProgramFixture f;
    QVERIFY(f.start({}));
    QCOMPARE(timer1(f).interval(), 1000);
    QVERIFY(timer1(f).enabled());
    QVERIFY(timer1(f).isScheduled());
    QVERIFY(image1(f)->isVisible());
    QVERIFY(image1(f)->picture().empty());
}

// Number texts and what a tick does with each.
void TestFollower::textDecides_data()
{
    QTest::addColumn<QByteArray>("sn");
    QTest::addColumn<bool>("loads");
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("123") << QByteArray("123") << true;
    QTest::newRow("00") << QByteArray("00") << true;
    QTest::newRow("A7") << QByteArray("A7") << true;
    QTest::newRow("a") << QByteArray("a") << true;
    QTest::newRow("non-Latin letter") << QByteArray("\xD0\x96") << true; // Cyrillic Zhe, bytes above "0"
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("blank 5") << QByteArray(" 5") << false;
    QTest::newRow("-1") << QByteArray("-1") << false;
    QTest::newRow("+1") << QByteArray("+1") << false;
    QTest::newRow(".5") << QByteArray(".5") << false;
    QTest::newRow("/x") << QByteArray("/x") << false;
}

void TestFollower::textDecides()
{
    QFETCH(QByteArray, sn);
    QFETCH(bool, loads);
    ProgramFixture f;
    const std::string photo = f.copyTestData("bmp/rgb24.bmp", "photo.bmp");
    QVERIFY(f.start({{sn.toStdString(), "Ani", "Perempuan", "Bogor", photo}}));
    QCOMPARE(f.dbEdit("DBsn")->text().toUtf8(), sn);
    image1(f)->hide(); // only a loading tick makes it visible

    QVERIFY(tick(f));
    QVERIFY2(f.boxes().empty(), qPrintable(f.boxTexts().join('\n')));
    if (loads) {
        QVERIFY(timer1(f).enabled());
        QVERIFY(timer1(f).isScheduled());
        QVERIFY(image1(f)->isVisible());
        QCOMPARE(kindShown(f), "Bitmap");
    } else {
        QVERIFY(!timer1(f).enabled());
        QVERIFY(!timer1(f).isScheduled());
        QVERIFY(!image1(f)->isVisible());
        QVERIFY(image1(f)->picture().empty());
    }
}

void TestFollower::followsMovesWhileRunning()
{
    ProgramFixture f;
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", f.copyTestData("bmp/rgb24.bmp")},
                     {"2", "Budi", "Laki-laki", "Medan", f.copyTestData("jpeg/baseline.jpg")}}));
    QVERIFY(tick(f));
    QCOMPARE(kindShown(f), "Bitmap");
    QVERIFY(f.clickNavigator("Next"));
    QVERIFY(tick(f));
    QCOMPARE(kindShown(f), "JPEG");
    QVERIFY(f.clickNavigator("First"));
    QVERIFY(tick(f));
    QCOMPARE(kindShown(f), "Bitmap");
    QVERIFY(f.boxes().empty());
}

// "0" stops the timer; the next row's "5" changes nothing until a save.
void TestFollower::stoppedFollowerDoesNotFollow()
{
    ProgramFixture f;
    QVERIFY(f.start({{"0", "Ani", "Perempuan", "Bogor", f.copyTestData("bmp/rgb24.bmp")},
                     {"5", "Budi", "Laki-laki", "Medan", f.copyTestData("jpeg/baseline.jpg")}}));
    QVERIFY(tick(f));
    QVERIFY(!timer1(f).enabled());
    QVERIFY(image1(f)->picture().empty());

    QVERIFY(f.clickNavigator("Next"));
    QCOMPARE(f.dbEdit("DBsn")->text(), QString("5"));
    QVERIFY(!tick(f)); // a stopped timer gives no ticks
    QVERIFY(!timer1(f).enabled());
    QVERIFY(!timer1(f).isScheduled());
    QVERIFY(image1(f)->picture().empty());
    QVERIFY(f.boxes().empty());

    // Switching it on again (what a save does) starts a full interval, and
    // the next tick follows the row.
    timer1(f).setEnabled(true);
    QVERIFY(timer1(f).remainingTime() > 900);
    QVERIFY(tick(f));
    QCOMPARE(kindShown(f), "JPEG");
}

void TestFollower::typingZeroStopsBeforePost()
{
    ProgramFixture f;
    QVERIFY(f.start(oneWithBitmap(f)));
    QVERIFY(tick(f));
    QCOMPARE(kindShown(f), "Bitmap");
    const kar::Graphic* shown = image1(f)->picture().graphic();

    kar::DBEdit* sn = f.dbEdit("DBsn");
    sn->setFocus();
    sn->selectAll();
    QTest::keyClicks(sn, "0");
    QCOMPARE(sn->text(), QString("0"));
    QCOMPARE(f.table().state(), kar::DataSetState::Edit);

    QVERIFY(tick(f));
    QVERIFY(!timer1(f).enabled());
    QCOMPARE(image1(f)->picture().graphic(), shown); // the picture stays
    QCOMPARE(f.table().state(), kar::DataSetState::Edit); // nothing posted
    QCOMPARE(f.employees().front()[0], fixture::Cell("1"));
    QVERIFY(f.boxes().empty());
}

void TestFollower::insertThenTickStops()
{
    ProgramFixture f;
    QVERIFY(f.start(oneWithBitmap(f)));
    QVERIFY(tick(f));
    QVERIFY(f.clickNavigator("Insert"));
    QCOMPARE(f.table().state(), kar::DataSetState::Insert);
    QCOMPARE(f.dbEdit("DBsn")->text(), QString());
    QVERIFY(tick(f));
    QVERIFY(!timer1(f).enabled());
    QCOMPARE(kindShown(f), "Bitmap");
    QVERIFY(f.boxes().empty());
}

void TestFollower::insertTypeNumberThenTickTriesEmptyPhoto()
{
    ProgramFixture f;
    QVERIFY(f.start(oneWithBitmap(f)));
    QVERIFY(tick(f));
    QVERIFY(f.clickNavigator("Insert"));
    ProgramFixture::typeInto(f.dbEdit("DBsn"), "7");
    QVERIFY(tick(f));
    QCOMPARE(f.boxTexts(), QStringList{"Unknown picture file extension (.)"});
    QCOMPARE(f.boxes()[0].request.caption, QString("Tasveri_mivok"));
    QCOMPARE(f.boxes()[0].request.icon, kar::BoxIcon::Error);
    QVERIFY(timer1(f).enabled());
    QCOMPARE(kindShown(f), "Bitmap");
    QCOMPARE(f.table().state(), kar::DataSetState::Insert);
}

// Each kind of failure with its exact box text; the timer stays on, the
// previous picture stays, and the next tick tries again.
void TestFollower::failures_data()
{
    QTest::addColumn<QString>("foto");   // "@name" = a file made in the scratch folder
    QTest::addColumn<QString>("content"); // for "@" files: "copy:<test data>" or literal bytes
    QTest::addColumn<QString>("text");    // box text; "@" stands for the file's absolute path
    QTest::newRow("empty path") << "" << "" << "Unknown picture file extension (.)";
    QTest::newRow("NULL path") << "<null>" << "" << "Unknown picture file extension (.)";
    QTest::newRow("no extension") << "@photo" << "x" << "Unknown picture file extension (.)";
    QTest::newRow("other extension, as written") << "@photo.Png" << "x" << "Unknown picture file extension (.Png)";
    QTest::newRow("dot in folder only") << "@dir.jpg/photo" << "x" << "Unknown picture file extension (.)";
    QTest::newRow("missing file") << "@missing.jpg" << "<none>"
                                  << "Cannot open file \"@\". No such file or directory.";
    QTest::newRow("folder") << "@folder.bmp" << "<folder>" << "Cannot open file \"@\". Is a directory.";
    QTest::newRow("damaged bitmap") << "@bad.bmp" << "copy:bmp/wrong_magic.bmp" << "Bitmap image is not valid.";
    QTest::newRow("damaged icon") << "@bad.ico" << "not an icon at all" << "Icon image is not valid.";
    QTest::newRow("damaged enhanced metafile") << "@bad.emf" << "not a metafile" << "Metafile is not valid.";
    QTest::newRow("damaged metafile") << "@bad.WMF" << "not a metafile" << "Metafile is not valid.";
    QTest::newRow("JPEG header unreadable") << "@bad.jpg" << "copy:jpeg/wrong_magic.jpg"
                                            << jpegError(JERR_NO_SOI) + ".";
    QTest::newRow("JPEG empty") << "@empty.jpeg" << "" << jpegError(JERR_INPUT_EMPTY) + ".";
}

void TestFollower::failures()
{
    QFETCH(QString, foto);
    QFETCH(QString, content);
    QFETCH(QString, text);
    ProgramFixture f;
    fixture::Cell path = foto.toStdString();
    if (foto == "<null>") {
        path = std::nullopt;
    } else if (foto.startsWith('@')) {
        const std::string file = f.scratchPath(foto.mid(1).toStdString());
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        if (content == "<folder>")
            std::filesystem::create_directories(file);
        else if (content.startsWith("copy:"))
            std::filesystem::copy_file(std::string(KAR_TEST_DATA) + "/" + content.mid(5).toStdString(), file);
        else if (content != "<none>")
            writeFile(file, content.toStdString());
        path = file;
        text.replace('@', QString::fromStdString(file));
    }
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", f.copyTestData("bmp/rgb24.bmp")},
                     {"2", "Budi", "Laki-laki", "Medan", path}}));
    QVERIFY(tick(f));
    QCOMPARE(kindShown(f), "Bitmap");
    QVERIFY(f.clickNavigator("Next"));
    const kar::Graphic* before = image1(f)->picture().graphic();

    QVERIFY(tick(f));
    QCOMPARE(f.boxTexts(), QStringList{text});
    QVERIFY(timer1(f).enabled());
    QVERIFY(timer1(f).isScheduled());
    QCOMPARE(image1(f)->picture().graphic(), before);

    QVERIFY(tick(f)); // tries again
    QCOMPARE(f.boxTexts(), (QStringList{text, text}));
}

void TestFollower::relativePathMadeAbsolute()
{
    ProgramFixture f;
    const QString cwd = QDir::currentPath();
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", "no-such-photo-here.jpg"}}));
    QVERIFY(tick(f));
    QCOMPARE(f.boxTexts(),
             QStringList{"Cannot open file \"" + cwd + "/no-such-photo-here.jpg\". No such file or directory."});
}

void TestFollower::fourColumnTable()
{
    ProgramFixture f;
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor"}},
                    "CREATE TABLE tbkaryawan (sn TEXT, nama TEXT, jeniskelamin TEXT, tempatlahir TEXT)"));
    QVERIFY(tick(f));
    QCOMPARE(f.boxTexts(), QStringList{"List index out of bounds (4)"});
    QVERIFY(timer1(f).enabled());
    QVERIFY(image1(f)->picture().empty());
}

// A sound header loads; the damaged data fails when the browser draws the
// picture, reported once, from the event loop rather than the paint.
void TestFollower::damagedJpegDataReportedOnceWhenDrawn()
{
    ProgramFixture f;
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", f.copyTestData("jpeg/damaged_huffman_ref.jpg")}}));
    QVERIFY(QTest::qWaitForWindowExposed(f.browser()));
    QVERIFY(tick(f));
    QVERIFY(f.boxes().empty());
    QCOMPARE(kindShown(f), "JPEG");
    QTRY_COMPARE(f.boxTexts(), QStringList{jpegError(JERR_NO_HUFF_TABLE) + "."});
    QVERIFY(timer1(f).enabled());
    for (int i = 0; i < 3; ++i)
        image1(f)->repaint();
    QTest::qWait(20);
    QCOMPARE(f.boxes().size(), size_t(1));
}

// The no-pile-up rule: while an error box is open, ticks do nothing at all:
// no load (so no second box) and no stop; the first tick after it is closed
// tries again.
void TestFollower::ticksWhileErrorBoxOpenDoNothing()
{
    ProgramFixture f;
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", ""},
                     {"0", "Budi", "Laki-laki", "Medan", ""}}));
    int ticksDuringBox = 0;
    bool enabledDuringBox = true;
    bool inBox = false;
    f.setOnBox([&](const kar::BoxRequest&) {
        if (inBox)
            return; // a second box (the fault this test is about) must not recurse
        inBox = true;
        for (int i = 0; i < 3; ++i)
            ticksDuringBox += tick(f) ? 1 : 0;
        // Even a row at "0" does not stop the timer while the box is open.
        f.table().next();
        ticksDuringBox += tick(f) ? 1 : 0;
        enabledDuringBox = timer1(f).enabled();
        f.table().first();
        inBox = false;
    });
    QVERIFY(tick(f));
    QCOMPARE(ticksDuringBox, 4);
    QVERIFY(enabledDuringBox);
    QCOMPARE(f.boxTexts(), QStringList{"Unknown picture file extension (.)"});
    QVERIFY(!f.app().errorBoxOpen());

    f.setOnBox({});
    QVERIFY(tick(f));
    QCOMPARE(f.boxes().size(), size_t(2));
}

// Nothing is cached: a photo replaced on disk shows at the next tick.
void TestFollower::photoReplacedOnDiskShowsAtNextTick()
{
    ProgramFixture f;
    const std::string photo = f.scratchPath("photo.bmp");
    QVERIFY(QImage(7, 2, QImage::Format_RGB32).save(QString::fromStdString(photo), "BMP"));
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", photo}}));
    QVERIFY(tick(f));
    QCOMPARE(image1(f)->picture().graphic()->size(), QSize(7, 2));
    QVERIFY(tick(f)); // a new load each tick, even with nothing changed
    QImage replacement(3, 9, QImage::Format_RGB32);
    replacement.fill(Qt::blue);
    QVERIFY(replacement.save(QString::fromStdString(photo), "BMP"));
    QVERIFY(tick(f));
    QCOMPARE(image1(f)->picture().graphic()->size(), QSize(3, 9));
    QVERIFY(f.boxes().empty());
}

void TestFollower::stretchedIntoTheBox()
{
    ProgramFixture f;
    QVERIFY(f.start(oneWithBitmap(f)));
    QVERIFY(tick(f));
    kar::ImageBox* box = image1(f);
    QCOMPARE(box->size(), QSize(89, 121));
    QVERIFY(box->stretch());
    const QImage drawn = box->grab().toImage();
    // The 5 x 3 picture covers the whole box: red top-left, (0,0,90) bottom-right.
    const QColor topLeft = drawn.pixelColor(2, 2);
    const QColor bottomRight = drawn.pixelColor(86, 118);
    QVERIFY2(topLeft.red() > 200 && topLeft.green() < 60 && topLeft.blue() < 60, qPrintable(topLeft.name()));
    QVERIFY2(bottomRight.red() < 40 && bottomRight.green() < 40 && std::abs(bottomRight.blue() - 90) < 30,
             qPrintable(bottomRight.name()));
}

QTEST_MAIN(TestFollower)
#include "test_follower.moc"
