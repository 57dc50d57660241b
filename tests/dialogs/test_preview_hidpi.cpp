// The preview pane on a screen of pixel ratio 2: the picture is rendered at
// the screen's resolution, so it is drawn one to one and stays sharp, and it
// keeps its proportions there too.

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "dialogs/PicturePreview.h"

class TestPreviewHiDpi : public QObject {
    Q_OBJECT
private slots:
    void renderedAtTheScreensResolution()
    {
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        QTemporaryDir tmp;
        // Two colours side by side, split in the middle: sharp means the
        // split stays one device pixel wide, not a blur of scaled-up pixels.
        QImage picture(400, 800, QImage::Format_RGB32);
        picture.fill(QColor(255, 0, 0));
        for (int y = 0; y < picture.height(); ++y)
            for (int x = picture.width() / 2; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(0, 0, 255));
        const QString path = tmp.path() + "/split.bmp";
        QVERIFY(picture.save(path, "BMP"));

        kar::PicturePreview preview;
        preview.show();
        preview.setPath(path);
        QVERIFY(preview.waitUntilIdle());
        QCOMPARE(preview.sizeText(), QString("400 x 800"));
        const QImage& shown = preview.view()->rendered();
        QCOMPARE(shown.devicePixelRatio(), 2.0);
        QCOMPARE(shown.size(), preview.view()->contentsRect().size() * 2);

        // Proportions kept: as high as the box, half as wide, centred.
        QRect drawn;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (qAlpha(shown.pixel(x, y)) == 255)
                    drawn |= QRect(x, y, 1, 1);
        QCOMPARE(drawn.height(), shown.height());
        QVERIFY2(qAbs(drawn.width() - shown.height() / 2) <= 1, qPrintable(QString::number(drawn.width())));

        // Across the middle row: red, then blue, with at most one pixel
        // between them that is neither.
        const int y = shown.height() / 2;
        int mixed = 0;
        for (int x = drawn.left(); x <= drawn.right(); ++x) {
            const QRgb p = shown.pixel(x, y);
            if (p != qRgb(255, 0, 0) && p != qRgb(0, 0, 255))
                ++mixed;
        }
        QVERIFY2(mixed <= 1, qPrintable(QString::number(mixed)));
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestPreviewHiDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_preview_hidpi.moc"
