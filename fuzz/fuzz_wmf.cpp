// libFuzzer target: decode the bytes as a WMF file and draw it into a small image.
#include <cstddef>
#include <cstdint>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "base/Error.h"
#include "graphics/Decoders.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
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
    return 0;
}
