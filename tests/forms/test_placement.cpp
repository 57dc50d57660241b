// Windows keep their places unless they would reach past the screen's
// available area; then they are moved (never resized) just far enough.

#include <QTest>

#include "app/Form.h"

// Pure arithmetic on rectangles, with no window shown. Only a top-left point is compared, as
// placedInside() returns a position and no size.
class TestPlacement : public QObject {
    Q_OBJECT
private slots:
    void placedInside_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 640, 400); // 1280 x 800 at a scale of 2
        QTest::newRow("fits: stays") << QRect(147, 115, 484, 264) << screen << QPoint(147, 115);
        // Moved back by just the overhang: 640 - 417 gives x 223 and 400 - 300 gives y 100.
        QTest::newRow("past the right and bottom") << QRect(401, 189, 417, 300) << screen << QPoint(223, 100);
        QTest::newRow("past the right only") << QRect(500, 10, 200, 100) << screen << QPoint(440, 10);
        QTest::newRow("past the left and top") << QRect(-30, -5, 200, 100) << screen << QPoint(0, 0);
        // 156 + 484 is 640 and 136 + 264 is 400, so a frame ending exactly on the edge counts as
        // inside.
        QTest::newRow("touching the edges") << QRect(156, 136, 484, 264) << screen << QPoint(156, 136);
        // It cannot fit, so the top-left corner wins and the right and bottom overhang.
        QTest::newRow("larger than the area: top-left in") << QRect(50, 50, 800, 500) << screen << QPoint(0, 0);
        // Only y changes, from 10 to the area's top at 32.
        QTest::newRow("an area with a panel on top") << QRect(147, 10, 484, 264) << QRect(0, 32, 1024, 736)
                                                     << QPoint(147, 32);
        QTest::newRow("a second screen") << QRect(1200, 115, 484, 264) << QRect(1024, 0, 1280, 800)
                                         << QPoint(1200, 115);
        // An empty area leaves the frame where it is.
        QTest::newRow("no area known") << QRect(401, 189, 417, 300) << QRect() << QPoint(401, 189);
    }

    void placedInside()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, area);
        QFETCH(QPoint, expected);
        QCOMPARE(kar::Form::placedInside(frame, area), expected);
    }
};

QTEST_MAIN(TestPlacement)
#include "test_placement.moc"
