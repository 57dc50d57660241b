// libFuzzer target: decode the bytes as a WMF file and draw it into a small image.
#include <cstddef>
#include <cstdint>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "base/Error.h"
#include "graphics/Decoders.h"

// Qt's warnings about odd geometry would flood the log and slow the run.
static void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_wmf";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv); // text output needs fonts
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto graphic = kar::decodeWmf(kar::Bytes(data, data + size));
        (void)graphic->size();
        QImage image(37, 23, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        graphic->draw(painter, image.rect());
    } catch (const kar::Error&) {
    }
    // Qt trims its font caches from timers; without an event loop they would grow.
    static unsigned runs = 0;
    if (++runs % 256 == 0)
        QCoreApplication::processEvents();
    return 0;
}
