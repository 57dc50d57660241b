// The browser's photo follower (Timer1Timer), on the real program with real
// database and picture files. Ticks are driven by hand through Timer1.tick(),
// which runs the handler through the guard as a real tick does; the photo is
// loaded off the user-interface thread, so each tick then waits for Image1.

#include <chrono>
#include <filesystem>
#include <fstream>


#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

#include <jpeglib.h>
#include <jerror.h>

#include "support_fixture.h"

#include "base/Platform.h"

#include "Unit1.h"
#include "Unit2.h"
#include "controls/DBEdit.h"
#include "controls/ImageBox.h"
#include "data/DataSet.h"
#include "graphics/Picture.h"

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

// One tick as the timer gives it, without waiting for the photo; false when
// the timer is stopped.
bool tickOnly(const ProgramFixture& f)
{
    return timer1(f).tick();
}

// One tick, then waits until Image1 has shown or reported what it loaded.
bool tick(const ProgramFixture& f)
{
    const bool ticked = tickOnly(f);
    if (!image1(f)->waitUntilIdle())
        qWarning("Image1 still busy");
    return ticked;
}

// A 2 x 2 bitmap of one colour; every such file has the same size.
void writeBitmap(const std::string& path, QColor colour)
{
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(QString::fromStdString(path), "BMP"));
}

// The colour Image1 shows in its middle once rendered.
QColor shownColour(const ProgramFixture& f)
{
    kar::ImageBox* box = image1(f);
    (void)box->grab();
    box->waitUntilIdle();
    const QImage drawn = box->grab().toImage();
    return drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
}

std::uint64_t inodeOf(const std::string& path)
{
    kar::FileInfo info;
    return kar::fileInfoAt(path, info) ? info.index : 0;
}

// Trusts every file's stamps, however recent, for the scope: tests of the
// reuse of an unchanged file run right after writing it.
struct TrustEveryStamp {
    TrustEveryStamp() { kar::setStampGranularityForTesting(std::chrono::hours(-1)); }
    ~TrustEveryStamp() { kar::setStampGranularityForTesting(std::nullopt); }
};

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
    void damagedJpegDataUnchangedReportsAtEveryTickWhileShown();
    void ticksWhileErrorBoxOpenDoNothing();
    void loadFailingWhileAnErrorBoxIsOpenWaitsForIt();
    void photoReplacedOnDiskShowsAtNextTick();
    void unchangedPhotoIsNotReadAgain();
    void stampsTooRecentToTrustAreReadAgain();
    void rewrittenInPlaceWithinTheSecondShowsAtNextTick();
    void replacedByAnotherFileShowsAtNextTick();
    void removedPhotoReportsAndKeepsThePicture();
    void photoTurningBadReportsAtEveryTick();
    void tickDoesNotWaitForTheDecode();
    void rowChangeCancelsThePhotoOfTheRowLeft();
    void windowsPhotoPathLoadsFromTheMappedFolder();
    void stretchedIntoTheBox();
    void sharpAtPixelRatioTwo();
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
             QStringList{"Cannot open file \"" + QDir::toNativeSeparators(cwd + "/no-such-photo-here.jpg") +
                         "\". No such file or directory."});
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
    QVERIFY(tickOnly(f));
    QVERIFY(f.boxes().empty());
    QVERIFY(image1(f)->waitUntilIdle());
    QCOMPARE(kindShown(f), "JPEG");
    QTRY_COMPARE(f.boxTexts(), QStringList{jpegError(JERR_NO_HUFF_TABLE) + "."});
    QVERIFY(timer1(f).enabled());
    for (int i = 0; i < 3; ++i)
        image1(f)->repaint();
    QTest::qWait(20);
    QCOMPARE(f.boxes().size(), size_t(1));
}

// Unchanged, the damaged JPEG is not read again, but it still reports at every
// tick while the browser shows it, as a fresh load of it would; minimised,
// nothing is drawn and nothing reported.
void TestFollower::damagedJpegDataUnchangedReportsAtEveryTickWhileShown()
{
    TrustEveryStamp trust;
    ProgramFixture f;
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", f.copyTestData("jpeg/damaged_huffman_ref.jpg")}}));
    QVERIFY(QTest::qWaitForWindowExposed(f.browser()));
    QVERIFY(tick(f));
    const QString text = jpegError(JERR_NO_HUFF_TABLE) + ".";
    QCOMPARE(f.boxTexts(), QStringList{text});
    const long long reads = kar::pictureFileReads();
    QVERIFY(tick(f));
    QCOMPARE(f.boxTexts(), (QStringList{text, text}));
    QCOMPARE(kar::pictureFileReads(), reads);

    f.browser()->showMinimized();
    QTRY_VERIFY(f.browser()->isMinimized());
    QVERIFY(tick(f));
    QCOMPARE(f.boxes().size(), size_t(2));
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

// A background load that fails while another error box is open is reported
// after that box is closed, never on top of it.
void TestFollower::loadFailingWhileAnErrorBoxIsOpenWaitsForIt()
{
    ProgramFixture f;
    const std::string bad = f.scratchPath("bad.bmp");
    writeFile(bad, "BM damaged");
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", bad}}));
    size_t boxesInside = 0;
    bool heldBack = false;
    f.setOnBox([&](const kar::BoxRequest&) {
        if (f.boxes().size() != 1)
            return;
        heldBack = QTest::qWaitFor([&] { return image1(f)->reportsWaiting() > 0; });
        boxesInside = f.boxes().size();
    });
    QVERIFY(tickOnly(f));
    f.app().showError(std::string("Table not found"));
    QVERIFY(heldBack);
    QCOMPARE(boxesInside, size_t(1));
    QVERIFY(image1(f)->waitUntilIdle());
    QCOMPARE(f.boxTexts(), (QStringList{"Table not found.", "Bitmap image is not valid."}));
}

// A photo replaced on disk shows at the next tick.
void TestFollower::photoReplacedOnDiskShowsAtNextTick()
{
    ProgramFixture f;
    const std::string photo = f.scratchPath("photo.bmp");
    QVERIFY(QImage(7, 2, QImage::Format_RGB32).save(QString::fromStdString(photo), "BMP"));
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", photo}}));
    QVERIFY(tick(f));
    QCOMPARE(image1(f)->picture().graphic()->size(), QSize(7, 2));
    QVERIFY(tick(f));
    QImage replacement(3, 9, QImage::Format_RGB32);
    replacement.fill(Qt::blue);
    QVERIFY(replacement.save(QString::fromStdString(photo), "BMP"));
    QVERIFY(tick(f));
    QCOMPARE(image1(f)->picture().graphic()->size(), QSize(3, 9));
    QVERIFY(f.boxes().empty());
}

// A tick on an unchanged photo costs a stat, made on the worker: no read, no
// new graphic.
void TestFollower::unchangedPhotoIsNotReadAgain()
{
    TrustEveryStamp trust;
    ProgramFixture f;
    QVERIFY(f.start(oneWithBitmap(f)));
    QVERIFY(tick(f));
    const kar::Graphic* shown = image1(f)->picture().graphic();
    QVERIFY(shown);
    const long long reads = kar::pictureFileReads();
    for (int i = 0; i < 3; ++i)
        QVERIFY(tick(f));
    QCOMPARE(kar::pictureFileReads(), reads);
    QCOMPARE(image1(f)->picture().graphic(), shown);
    QVERIFY(f.boxes().empty());
}

// Stamps within the granularity of the moment of reading (here an hour) are
// not trusted: the unchanged file is read again at every tick.
void TestFollower::stampsTooRecentToTrustAreReadAgain()
{
    kar::setStampGranularityForTesting(std::chrono::hours(1));
    ProgramFixture f;
    QVERIFY(f.start(oneWithBitmap(f)));
    QVERIFY(tick(f));
    const long long reads = kar::pictureFileReads();
    QVERIFY(tick(f));
    QVERIFY(tick(f));
    kar::setStampGranularityForTesting(std::nullopt);
    QCOMPARE(kar::pictureFileReads(), reads + 2);
    QCOMPARE(kindShown(f), "Bitmap");
    QVERIFY(f.boxes().empty());
}

// Rewritten in place (same inode, same size, its modification time put back)
// right after it was read: its stamps were too recent to trust, so the next
// tick reads it again.
void TestFollower::rewrittenInPlaceWithinTheSecondShowsAtNextTick()
{
    ProgramFixture f;
    const std::string photo = f.scratchPath("photo.bmp");
    writeBitmap(photo, Qt::red);
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", photo}}));
    QVERIFY(tick(f));
    QCOMPARE(shownColour(f), QColor(Qt::red));

    kar::FileInfo before;
    QVERIFY(kar::fileInfoAt(photo, before));
    const std::uint64_t inode = inodeOf(photo);
    writeBitmap(photo, Qt::blue);
    QVERIFY(kar::setModifiedTime(photo, before.modifiedNs));
    QCOMPARE(inodeOf(photo), inode);
    QCOMPARE(std::filesystem::file_size(photo), static_cast<std::uintmax_t>(before.size));

    QVERIFY(tick(f));
    QCOMPARE(shownColour(f), QColor(Qt::blue));
    QVERIFY(f.boxes().empty());
}

// Another file put in its place (a new inode) is read, even with stamps that
// would otherwise be trusted.
void TestFollower::replacedByAnotherFileShowsAtNextTick()
{
    TrustEveryStamp trust;
    ProgramFixture f;
    const std::string photo = f.scratchPath("photo.bmp");
    writeBitmap(photo, Qt::red);
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", photo}}));
    QVERIFY(tick(f));
    QCOMPARE(shownColour(f), QColor(Qt::red));
    const std::string next = f.scratchPath("next.bmp");
    writeBitmap(next, Qt::blue);
    const std::uint64_t inode = inodeOf(photo);
    std::error_code replaced;
    std::filesystem::rename(kar::pathFromUtf8(next), kar::pathFromUtf8(photo), replaced);
    QVERIFY2(!replaced, replaced.message().c_str());
    QVERIFY(inodeOf(photo) != inode);
    QVERIFY(tick(f));
    QCOMPARE(shownColour(f), QColor(Qt::blue));
    QVERIFY(f.boxes().empty());
}

void TestFollower::removedPhotoReportsAndKeepsThePicture()
{
    TrustEveryStamp trust;
    ProgramFixture f;
    const std::string photo = f.scratchPath("photo.bmp");
    writeBitmap(photo, Qt::red);
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", photo}}));
    QVERIFY(tick(f));
    const kar::Graphic* shown = image1(f)->picture().graphic();
    std::filesystem::remove(kar::pathFromUtf8(photo));
    const QString text = "Cannot open file \"" + QString::fromStdString(photo) + "\". No such file or directory.";
    // Not even the stat is made on this thread (a share that stops answering
    // would freeze the window there): the tick returns, the box follows.
    QVERIFY(tickOnly(f));
    QVERIFY(f.boxes().empty());
    QVERIFY(image1(f)->waitUntilIdle());
    QVERIFY(tick(f));
    QCOMPARE(f.boxTexts(), (QStringList{text, text}));
    QCOMPARE(image1(f)->picture().graphic(), shown);
    QCOMPARE(shownColour(f), QColor(Qt::red));
}

// A photo that turns bad reports at every tick; while it stays unchanged its
// error is the one remembered, not read again.
void TestFollower::photoTurningBadReportsAtEveryTick()
{
    TrustEveryStamp trust;
    ProgramFixture f;
    const std::string photo = f.scratchPath("photo.bmp");
    writeBitmap(photo, Qt::red);
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", photo}}));
    QVERIFY(tick(f));
    const kar::Graphic* shown = image1(f)->picture().graphic();
    writeFile(photo, "BM not a bitmap any more");
    QVERIFY(tick(f));
    const long long reads = kar::pictureFileReads();
    QVERIFY(tick(f));
    QVERIFY(tick(f));
    QCOMPARE(kar::pictureFileReads(), reads);
    const QString text = "Bitmap image is not valid.";
    QCOMPARE(f.boxTexts(), (QStringList{text, text, text}));
    QCOMPARE(image1(f)->picture().graphic(), shown);
    QVERIFY(timer1(f).enabled());
}

// The tick hands the photo to the worker and returns; the previous picture
// stays until the new one is ready.
void TestFollower::tickDoesNotWaitForTheDecode()
{
    ProgramFixture f;
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", f.copyTestData("bmp/rgb24.bmp")},
                     {"2", "Budi", "Laki-laki", "Medan", f.copyTestData("jpeg/baseline.jpg")}}));
    QVERIFY(tick(f));
    QVERIFY(f.clickNavigator("Next"));
    QVERIFY(tickOnly(f));
    QVERIFY(image1(f)->busy());
    QCOMPARE(kindShown(f), "Bitmap");
    QVERIFY(image1(f)->waitUntilIdle());
    QCOMPARE(kindShown(f), "JPEG");
}

// Moving on before the worker is done: only the row moved to is shown, and the
// row left never reports.
void TestFollower::rowChangeCancelsThePhotoOfTheRowLeft()
{
    ProgramFixture f;
    const std::string bad = f.scratchPath("bad.bmp");
    writeFile(bad, "BM damaged");
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", bad},
                     {"2", "Budi", "Laki-laki", "Medan", f.copyTestData("jpeg/baseline.jpg")}}));
    QVERIFY(tickOnly(f));
    QVERIFY(f.clickNavigator("Next"));
    QVERIFY(tick(f));
    QCOMPARE(kindShown(f), "JPEG");
    QVERIFY(f.boxes().empty());
}

// A photo path written on Windows loads from the mapped folder under the data
// home; the stored text stays as it was.
void TestFollower::windowsPhotoPathLoadsFromTheMappedFolder()
{
    ProgramFixture f;
    const std::filesystem::path folder = std::filesystem::path(f.dataHome()) / "karyawan" / "drive_d" / "Karyawan" / "Foto";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::string(KAR_TEST_DATA) + "/jpeg/baseline.jpg", folder / "1001.jpg");
    const std::string stored = "D:\\Karyawan\\Foto\\1001.jpg";
    QVERIFY(f.start({{"1001", "Ani", "Perempuan", "Bogor", stored},
                     {"1002", "Budi", "Laki-laki", "Medan", "D:\\Karyawan\\Foto\\1002.jpg"}}));
    QVERIFY(tick(f));
    QCOMPARE(kindShown(f), "JPEG");
    QVERIFY(f.boxes().empty());
    QCOMPARE(f.employees().front()[4], fixture::Cell(stored));

    QVERIFY(f.clickNavigator("Next"));
    QVERIFY(tick(f));
    QCOMPARE(f.boxTexts(), QStringList{"Cannot open file \"" + QString::fromStdString((folder / "1002.jpg").string()) +
                                       "\". No such file or directory."});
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

// Rendered at device pixels: at a ratio of 2 the box's image has twice the
// pixels, so a one-pixel-wide column of the picture stays sharp.
void TestFollower::sharpAtPixelRatioTwo()
{
    ProgramFixture f;
    const std::string photo = f.scratchPath("stripes.bmp");
    QImage stripes(89 * 2, 121 * 2, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x)
        for (int y = 0; y < stripes.height(); ++y)
            stripes.setPixel(x, y, x % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    QVERIFY(stripes.save(QString::fromStdString(photo), "BMP"));
    QVERIFY(f.start({{"1", "Ani", "Perempuan", "Bogor", photo}}));
    QVERIFY(tick(f));
    f.browser()->hide(); // only the pixmap below paints the box
    kar::ImageBox* box = image1(f);
    QPixmap canvas(box->size() * 2);
    canvas.setDevicePixelRatio(2);
    box->render(&canvas);
    QVERIFY(box->waitUntilIdle());
    box->render(&canvas);
    const QImage drawn = canvas.toImage();
    QCOMPARE(drawn.size(), QSize(178, 242));
    QCOMPARE(QColor(drawn.pixel(100, 100)), QColor(Qt::white));
    QCOMPARE(QColor(drawn.pixel(101, 100)), QColor(Qt::black));
}

QTEST_MAIN(TestFollower)
#include "test_follower.moc"
