// The image control: stretching, replacing the picture only on success,
// deferred and single reporting of a failed draw, accessibility.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QAccessible>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include "support_app.h"

#include "app/Application.h"
#include "base/Error.h"
#include "base/Platform.h"
#include "controls/ImageBox.h"

using kar::Application;
using kar::BoxButton;
using kar::BoxRequest;
using kar::ImageBox;

namespace {

std::string fixture(const char* relative)
{
    return std::string(KAR_TEST_DATA) + "/" + relative;
}

// A graphic whose every draw fails; counts the attempts.
class FailingGraphic : public kar::Graphic {
public:
    explicit FailingGraphic(int* draws) : draws_(draws) {}
    QSize size() const override { return {4, 4}; }
    void draw(QPainter&, const QRect&) override
    {
        ++*draws_;
        throw kar::Error(kar::kJpegError, "JPEG error #42");
    }
    const char* kindName() const override { return "Failing"; }

private:
    int* draws_;
};

// A graphic of one colour that notes where it was drawn, and whose drawing
// can be held until the test opens its gate.
class SolidGraphic : public kar::Graphic {
public:
    explicit SolidGraphic(QColor colour, bool gated = false) : colour_(colour), gated_(gated) {}
    QSize size() const override { return {4, 4}; }
    void draw(QPainter& painter, const QRect& target) override
    {
        {
            std::unique_lock lock(mutex_);
            entered_ = true;
            opened_.notify_all();
            opened_.wait(lock, [this] { return !gated_; });
        }
        drawnOffTheUiThread = QThread::currentThread() != QCoreApplication::instance()->thread();
        ++draws;
        painter.fillRect(target, colour_);
    }
    const char* kindName() const override { return "Solid"; }
    // Waits (bounded) until a draw has begun on the worker.
    bool waitUntilEntered()
    {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
    }
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            gated_ = false;
        }
        opened_.notify_all();
    }

    std::atomic<int> draws{0};
    std::atomic<bool> drawnOffTheUiThread{false};

private:
    QColor colour_;
    bool gated_;
    bool entered_ = false;
    std::mutex mutex_;
    std::condition_variable opened_;
};

// What the box shows once its worker has rendered the current picture.
QImage grabRendered(ImageBox& box)
{
    (void)box.grab();
    box.waitUntilIdle();
    return box.grab().toImage();
}

bool near(QRgb a, QColor b, int tolerance = 24)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace

class TestImageBox : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void stretchFillsTheBox();
    void failedLoadKeepsPicture_data();
    void failedLoadKeepsPicture();
    void failedDrawReportedOnceAndDeferred();
    void damagedJpegReportedOnceWhenDrawn();
    void newPictureMayReportAgain();
    void reportWaitsForOpenErrorBox();
    void hiddenBoxDrawsNothing();
    void minimisedWindowDrawsNothing();
    void accessibleAsGraphic();
    void paintDrawsARenderMadeOffTheThread();
    void previousPictureStaysUntilTheNewOneIsRendered();
    void destroyedWithWorkPending();
    void destroyedWhileARenderHangs();

private:
    std::unique_ptr<Application> app_;
    std::vector<QString> boxes_;
    bool boxDuringPaint_ = false;
    bool painting_ = false;
};

void TestImageBox::init()
{
    boxes_.clear();
    app_ = apptest::recordingApplication(boxes_);
}

void TestImageBox::cleanup()
{
    app_.reset();
}

void TestImageBox::stretchFillsTheBox()
{
    ImageBox box;
    box.resize(89, 121);
    QPalette p = box.palette();
    p.setColor(QPalette::Window, Qt::green);
    box.setPalette(p);
    box.setAutoFillBackground(true);
    box.loadFromFile(fixture("bmp/rgb24.bmp")); // 5 x 3, red top-left, (0,0,90) bottom-right

    QImage natural = grabRendered(box);
    QVERIFY(near(natural.pixel(0, 0), QColor(255, 0, 0)));
    QVERIFY(near(natural.pixel(4, 2), QColor(0, 0, 90)));
    QVERIFY(near(natural.pixel(85, 115), Qt::green)); // outside the 5 x 3 picture

    box.setStretch(true);
    QImage stretched = grabRendered(box);
    QVERIFY(near(stretched.pixel(1, 1), QColor(255, 0, 0)));
    QVERIFY2(near(stretched.pixel(85, 115), QColor(0, 0, 90)),
             qPrintable(QColor(stretched.pixel(85, 115)).name()));
    QVERIFY(boxes_.empty());
}

void TestImageBox::failedLoadKeepsPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message"); // regular expression
    QTest::newRow("empty path") << "" << "^Unknown picture file extension \\(\\.\\)$";
    QTest::newRow("unknown extension") << "photo.txt" << "^Unknown picture file extension \\(\\.txt\\)$";
    // Made absolute as the system does: on Windows on the current drive.
    QTest::newRow("missing file") << "/nonexistent/dir/p.jpg"
                                  << (kar::drivePathsAreNative()
                                          ? "^Cannot open file \"[A-Za-z]:\\\\nonexistent\\\\dir\\\\p\\.jpg\"\\. "
                                            "No such file or directory$"
                                          : "^Cannot open file \"/nonexistent/dir/p\\.jpg\"\\. No such file or directory$");
    QTest::newRow("damaged bitmap") << QString::fromStdString(fixture("bmp/wrong_magic.bmp"))
                                    << "^Bitmap image is not valid$";
    QTest::newRow("damaged JPEG header") << QString::fromStdString(fixture("jpeg/wrong_magic.jpg"))
                                         << "^JPEG error #\\d+$";
}

void TestImageBox::failedLoadKeepsPicture()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    ImageBox box;
    box.loadFromFile(fixture("bmp/rgb24.bmp"));
    const kar::Graphic* before = box.picture().graphic();
    QVERIFY(before);
    QString thrown;
    try {
        box.loadFromFile(path.toStdString());
    } catch (const kar::Error& e) {
        thrown = QString::fromStdString(e.message());
    }
    QVERIFY2(QRegularExpression(message).match(thrown).hasMatch(), qPrintable(thrown));
    QCOMPARE(box.picture().graphic(), before);
}

void TestImageBox::failedDrawReportedOnceAndDeferred()
{
    ImageBox box;
    box.resize(89, 121);
    box.setStretch(true);
    int draws = 0;
    box.picture().setGraphic(std::make_unique<FailingGraphic>(&draws));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.repaint();
    box.repaint();
    (void)box.grab();
    QVERIFY(boxes_.empty());         // nothing inside the paint event
    QVERIFY(box.waitUntilIdle());
    QCOMPARE(draws, 1);              // the failed graphic is not drawn again
    QCOMPARE(boxes_.size(), size_t(1));
    QCOMPARE(boxes_[0], QString("JPEG error #42."));
    QVERIFY(box.drawFailed());
    box.repaint();
    QCoreApplication::processEvents();
    QCOMPARE(boxes_.size(), size_t(1));
}

void TestImageBox::damagedJpegReportedOnceWhenDrawn()
{
    ImageBox box;
    box.resize(89, 121);
    box.setStretch(true);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.loadFromFile(fixture("jpeg/damaged_huffman_ref.jpg")); // sound header: loads
    QVERIFY(boxes_.empty());
    QTRY_COMPARE(boxes_.size(), size_t(1));
    QVERIFY2(QRegularExpression("^JPEG error #\\d+\\.$").match(boxes_[0]).hasMatch(), qPrintable(boxes_[0]));
    for (int i = 0; i < 3; ++i)
        box.repaint();
    QTest::qWait(20);
    QCOMPARE(boxes_.size(), size_t(1));
}

void TestImageBox::newPictureMayReportAgain()
{
    ImageBox box;
    box.resize(20, 20);
    int draws = 0;
    box.picture().setGraphic(std::make_unique<FailingGraphic>(&draws));
    (void)box.grab();
    QTRY_COMPARE(boxes_.size(), size_t(1));
    box.picture().setGraphic(std::make_unique<FailingGraphic>(&draws));
    QVERIFY(!box.drawFailed());
    (void)box.grab();
    QTRY_COMPARE(boxes_.size(), size_t(2));
    QCOMPARE(draws, 2);
}

// A failed draw met while another error box is open waits for it to close.
void TestImageBox::reportWaitsForOpenErrorBox()
{
    ImageBox box;
    box.resize(20, 20);
    int draws = 0;
    size_t boxesSeenInside = 0;
    app_->setBoxHook([&](const BoxRequest& r) {
        boxes_.push_back(r.text);
        if (boxes_.size() == 1) {
            box.picture().setGraphic(std::make_unique<FailingGraphic>(&draws));
            (void)box.grab();
            QTest::qWait(150); // the nested loop of the open box
            boxesSeenInside = boxes_.size(); // no second box meanwhile
        }
        return BoxButton::Ok;
    });
    app_->showError(std::string("Table not found"));
    QCOMPARE(draws, 1);
    QCOMPARE(boxesSeenInside, size_t(1));
    QVERIFY(box.busy());
    // It waits on the box's end, not on a clock: the first pass of the event
    // loop after the box is closed brings the report.
    QCoreApplication::processEvents();
    QCOMPARE(boxes_.size(), size_t(2));
    QCOMPARE(boxes_[1], QString("JPEG error #42."));
    QVERIFY(!box.busy());
}

void TestImageBox::hiddenBoxDrawsNothing()
{
    QWidget window;
    window.resize(200, 200);
    auto* box = new ImageBox(&window);
    box->resize(89, 121);
    int draws = 0;
    box->picture().setGraphic(std::make_unique<FailingGraphic>(&draws));
    QTest::qWait(20);
    QCOMPARE(draws, 0); // never shown
    box->hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    box->update();
    QTest::qWait(20);
    QCOMPARE(draws, 0);
    box->show();
    QTRY_COMPARE(draws, 1);
}

void TestImageBox::minimisedWindowDrawsNothing()
{
    QWidget window;
    window.resize(200, 200);
    auto* box = new ImageBox(&window);
    box->resize(89, 121);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    int draws = 0;
    box->picture().setGraphic(std::make_unique<FailingGraphic>(&draws));
    box->repaint();
    QTest::qWait(20);
    QCOMPARE(draws, 0);
    QVERIFY(boxes_.empty());
    // Restored, the picture is drawn without another change.
    window.showNormal();
    QTRY_COMPARE(draws, 1);
    QTRY_COMPARE(boxes_.size(), size_t(1));
}

void TestImageBox::accessibleAsGraphic()
{
    ImageBox box;
    box.setAccessibleName("Foto karyawan");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&box);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Graphic);
    QCOMPARE(iface->text(QAccessible::Name), QString("Foto karyawan"));
}

// The paint event only draws an image; the graphic is drawn on the worker.
void TestImageBox::paintDrawsARenderMadeOffTheThread()
{
    ImageBox box;
    box.resize(30, 30);
    box.setStretch(true);
    auto graphic = std::make_shared<SolidGraphic>(Qt::red);
    box.picture().setGraphic(graphic);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QVERIFY(box.waitUntilIdle());
    QCOMPARE(graphic->draws.load(), 1);
    QVERIFY(graphic->drawnOffTheUiThread);
    const QImage drawn = box.grab().toImage();
    QVERIFY(near(drawn.pixel(15, 15), Qt::red));
    QCOMPARE(graphic->draws.load(), 1); // painting again draws the same image
}

void TestImageBox::previousPictureStaysUntilTheNewOneIsRendered()
{
    ImageBox box;
    box.resize(30, 30);
    box.setStretch(true);
    box.picture().setGraphic(std::make_shared<SolidGraphic>(Qt::red));
    QVERIFY(near(grabRendered(box).pixel(15, 15), Qt::red));

    auto held = std::make_shared<SolidGraphic>(Qt::blue, true);
    box.picture().setGraphic(held);
    const QImage whileHeld = box.grab().toImage(); // asks for the render, which waits
    QVERIFY(near(whileHeld.pixel(15, 15), Qt::red));
    QVERIFY(box.busy());
    held->open();
    QVERIFY(box.waitUntilIdle());
    QVERIFY(near(box.grab().toImage().pixel(15, 15), Qt::blue));
    QVERIFY(boxes_.empty());
}

void TestImageBox::destroyedWithWorkPending()
{
    auto held = std::make_shared<SolidGraphic>(Qt::blue, true);
    {
        ImageBox box;
        box.resize(30, 30);
        box.picture().setGraphic(std::make_shared<SolidGraphic>(Qt::red));
        (void)box.grab();
        box.picture().setGraphic(held);
        (void)box.grab();
        QVERIFY(box.busy());
        held->open(); // a render under way is waited for, the rest dropped
    }
    QCoreApplication::processEvents();
    QVERIFY(boxes_.empty());
}

// A draw that does not return (a hostile file) does not keep the control,
// and so the program, from closing: the worker is left to it.
void TestImageBox::destroyedWhileARenderHangs()
{
    auto held = std::make_shared<SolidGraphic>(Qt::blue, true);
    {
        ImageBox box;
        box.resize(30, 30);
        box.picture().setGraphic(held);
        (void)box.grab();
        QVERIFY(box.busy());
        QVERIFY(held->waitUntilEntered());
    } // returns although the render is still held
    held->open(); // the job left behind ends, and delivers to nobody
    QCoreApplication::processEvents();
    QVERIFY(boxes_.empty());
}

QTEST_MAIN(TestImageBox)
#include "test_imagebox.moc"
