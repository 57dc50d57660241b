// The preview draws off the user-interface thread: a metafile that takes
// long to draw leaves the dialog and its larger window answering, a newer
// draw or closing the window stops the one under way, and what is drawn in
// the end is what a draw under the same budget gives.

#include <QApplication>
#include <QDeadlineTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "dialogs/PicturePreview.h"
#include "graphics/Picture.h"

using kar::LargePreviewWindow;
using kar::Picture;
using kar::PictureView;

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(KAR_TEST_DATA "/") + QLatin1String(name);
}

// A metafile that takes long to draw large (about half a second into the
// larger window here): a long scribble with a wide pen.
constexpr const char* kSlow = "emf/slow_wide_pen_polyline.emf";

// Counts the turns of the event loop, through a timer that fires whenever
// the loop gets to it.
class LoopProbe : public QObject {
public:
    LoopProbe()
    {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] { ++turns_; });
        timer_.start();
    }
    int turns() const { return turns_; }

private:
    QTimer timer_;
    int turns_ = 0;
};

} // namespace

class TestPreviewWorker : public QObject {
    Q_OBJECT
private slots:
    // The larger window of a metafile that takes long to draw: the window
    // comes up at once, the event loop keeps turning while the draw runs,
    // and the picture is shown when it is done.
    void slowMetafileLeavesTheLoopAnswering()
    {
        Picture picture;
        picture.loadFromFile(fixture(kSlow).toStdString());
        LargePreviewWindow window(&picture, QStringLiteral("slow.emf"));
        LoopProbe probe;
        window.show();
        PictureView* view = window.view();
        QVERIFY(view->busy()); // asked for, not drawn inside show()
        const QDeadlineTimer deadline(10000);
        int turnsWhileDrawing = 0;
        int repaintsWhileDrawing = 0;
        while (view->busy()) {
            const int before = probe.turns();
            view->repaint(); // a paint event while the draw is under way
            ++repaintsWhileDrawing;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            turnsWhileDrawing += probe.turns() - before;
            QVERIFY(!deadline.hasExpired());
        }
        // Painted and turning again and again during the draw, not once after it.
        QVERIFY2(turnsWhileDrawing >= 1, qPrintable(QString::number(turnsWhileDrawing)));
        QVERIFY2(repaintsWhileDrawing >= 2, qPrintable(QString::number(repaintsWhileDrawing)));
        QVERIFY(!view->rendered().isNull());
        QCOMPARE(view->rendered().size(), view->contentsRect().size() * view->devicePixelRatioF());
    }

    // What the view shows is the picture drawn into its fitted place under
    // the budget of that area, as a draw on the spot gives it.
    void shownAsDrawnUnderTheAreasBudget()
    {
        Picture picture;
        picture.loadFromFile(fixture("emf/detailed_clipart.emf").toStdString());
        LargePreviewWindow window(&picture, QStringLiteral("clipart.emf"));
        window.show();
        PictureView* view = window.view();
        QVERIFY(view->waitUntilIdle());
        const QImage& shown = view->rendered();
        QVERIFY(!shown.isNull());
        const QRect fitted = PictureView::fittedRect(picture.graphic()->size(), shown.size());
        const QImage expected = picture.graphic()->renderWithBudget(fitted.size(), 1000.0);
        QImage part = shown.copy(fitted);
        part.setDevicePixelRatio(1.0);
        QVERIFY(part == expected);
        // Outside the fitted place nothing is drawn.
        if (fitted.left() > 0)
            QCOMPARE(qAlpha(shown.pixel(0, shown.height() / 2)), 0);
        if (fitted.top() > 0)
            QCOMPARE(qAlpha(shown.pixel(shown.width() / 2, 0)), 0);
    }

    // While the window is resized the last drawing stands in, scaled, until
    // the new one is ready; a drawing of another picture never does.
    void lastDrawingStandsInWhileRedrawn()
    {
        Picture picture;
        picture.loadFromFile(fixture("emf/ellipse_blue.emf").toStdString());
        PictureView view(&picture);
        view.resize(200, 200);
        view.show();
        QVERIFY(view.waitUntilIdle());
        auto centre = [&view] {
            const QImage shot = view.grab().toImage();
            return QColor(shot.pixel(shot.width() / 2, shot.height() / 2));
        };
        const QColor blue = centre();
        QCOMPARE(blue, QColor(Qt::blue));

        view.resize(320, 240);
        QVERIFY(view.busy());
        QVERIFY(view.rendered().isNull());
        QCOMPARE(centre(), blue); // grabbing runs no events: the draw is not delivered yet
        QVERIFY(view.waitUntilIdle());
        QCOMPARE(centre(), blue);
        QCOMPARE(view.rendered().size(), QSize(320, 240) - QSize(2, 2) * view.frameWidth());

        picture.loadFromFile(fixture("emf/left_half_red.emf").toStdString());
        view.refresh();
        QVERIFY(view.busy());
        QVERIFY(centre() != blue);
        QVERIFY(view.waitUntilIdle());
        QVERIFY(centre() != blue);
    }

    // A newer draw replaces the one under way: only the last one is told.
    void newerDrawStopsTheOneUnderWay()
    {
        Picture picture;
        picture.loadFromFile(fixture(kSlow).toStdString());
        PictureView view(&picture);
        view.resize(400, 300);
        view.show();
        QVERIFY(view.waitUntilIdle());
        QSignalSpy spy(&view, &PictureView::drawn);
        view.refresh();
        view.refresh();
        view.refresh();
        QVERIFY(view.waitUntilIdle());
        QCoreApplication::processEvents(); // a stale delivery would come now
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QVERIFY(!view.rendered().isNull());
    }

    // Closing the window stops its draw; shown again, it draws again.
    void closingStopsTheDraw()
    {
        Picture picture;
        picture.loadFromFile(fixture(kSlow).toStdString());
        LargePreviewWindow window(&picture, QStringLiteral("slow.emf"));
        QSignalSpy spy(window.view(), &PictureView::drawn);
        window.show();
        QVERIFY(window.view()->busy());
        window.hide();
        QVERIFY(!window.view()->busy());
        QTest::qWait(50);
        QCOMPARE(spy.count(), 0);
        QVERIFY(window.view()->rendered().isNull());
        window.show();
        QVERIFY(window.view()->busy());
        QVERIFY(window.view()->waitUntilIdle());
        QCOMPARE(spy.count(), 1);
        QVERIFY(!window.view()->rendered().isNull());
    }

    // Views of a metafile with text come and go, one after another, each on a
    // worker of its own, while this thread draws text too: what the workers'
    // threads keep for their fonts is never torn down under the drawing.
    void viewsComeAndGoWhileTextIsDrawnHere()
    {
        Picture picture;
        picture.loadFromFile(fixture("emf/sampler.emf").toStdString());
        QImage here(200, 40, QImage::Format_ARGB32_Premultiplied);
        for (int round = 0; round < 25; ++round) {
            {
                PictureView view(&picture);
                view.resize(120 + round, 120);
                view.show();
                QVERIFY(view.waitUntilIdle());
                QVERIFY(!view.rendered().isNull());
            }
            here.fill(Qt::white);
            QPainter painter(&here);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(10 + round % 9);
            painter.setFont(font);
            painter.drawText(QPointF(4, 28), QStringLiteral("Karyawan %1").arg(round));
        }
    }

    // The larger window on the pane's worker shows the pane's picture; a
    // picture that fails only when drawn shows nothing in either, with no box.
    void largerWindowSharesThePanesWorker_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shown");
        QTest::newRow("metafile") << QStringLiteral("emf/sampler.emf") << true;
        QTest::newRow("jpeg damaged data") << QStringLiteral("jpeg/damaged_huffman_ref.jpg") << false;
    }

    void largerWindowSharesThePanesWorker()
    {
        QFETCH(QString, name);
        QFETCH(bool, shown);
        Picture picture;
        picture.loadFromFile((QStringLiteral(KAR_TEST_DATA "/") + name).toStdString());
        PictureView pane(&picture);
        QSignalSpy paneSpy(&pane, &PictureView::drawn);
        pane.resize(160, 160);
        pane.show();
        LargePreviewWindow window(&picture, name, nullptr, pane.worker());
        QCOMPARE(window.view()->worker(), pane.worker());
        window.show();
        QVERIFY(pane.waitUntilIdle());
        QVERIFY(window.view()->waitUntilIdle());
        QCOMPARE(paneSpy.count(), 1);
        QCOMPARE(paneSpy.at(0).at(0).toBool(), shown);
        QCOMPARE(!pane.rendered().isNull(), shown);
        // A graphic that failed once draws nothing afterwards.
        const QImage& large = window.view()->rendered();
        bool anything = false;
        for (int y = 0; y < large.height() && !anything; ++y)
            for (int x = 0; x < large.width() && !anything; ++x)
                anything = qAlpha(large.pixel(x, y)) != 0;
        QCOMPARE(anything, shown);
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(TestPreviewWorker)
#include "test_preview_worker.moc"
