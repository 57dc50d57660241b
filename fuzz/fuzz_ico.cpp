// Feeds arbitrary bytes to the ICO decoder and draws what loads into boxes
// of several sizes, so that each entry choice and its scaling run.
#include <cstddef>
#include <cstdint>

#include <QImage>
#include <QPainter>

#include "base/Error.h"
#include "graphics/Decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto graphic = kar::decodeIco(kar::Bytes(data, data + size));
        QImage canvas(89, 121, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        graphic->draw(painter, canvas.rect());
        graphic->draw(painter, QRect(0, 0, 16, 16));
        graphic->draw(painter, QRect(1, 1, 3, 40));
    } catch (const kar::Error&) {
    }
    return 0;
}
