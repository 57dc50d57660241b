// Feeds arbitrary bytes to the JPEG decoder and draws the result, so that
// both the header check at load and the deferred decode at drawing run.
#include <cstddef>
#include <cstdint>

#include <QImage>
#include <QPainter>

#include "base/Error.h"
#include "graphics/Decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto graphic = kar::decodeJpeg(kar::Bytes(data, data + size));
        QImage canvas(89, 121, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        try {
            graphic->draw(painter, canvas.rect());
        } catch (const kar::Error&) {
        }
        // A second draw, larger, must neither throw again after a failure
        // nor misuse the cached decode.
        graphic->draw(painter, QRect(0, 0, 400, 300));
    } catch (const kar::Error&) {
    }
    return 0;
}
