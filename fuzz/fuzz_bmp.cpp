// Feeds arbitrary bytes to the BMP decoder, and to the DIB decoder as a
// packed bitmap, and draws what loads into small and odd-sized boxes.
#include <cstddef>
#include <cstdint>

#include <QImage>
#include <QPainter>

#include "base/Error.h"
#include "graphics/Decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto graphic = kar::decodeBmp(kar::Bytes(data, data + size));
        QImage canvas(89, 121, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        graphic->draw(painter, canvas.rect());
        graphic->draw(painter, QRect(3, 5, 7, 2));
    } catch (const kar::Error&) {
    }
    try {
        const QImage image = kar::decodeDib(std::span<const unsigned char>(data, size));
        (void)image.pixel(image.width() - 1, image.height() - 1);
    } catch (const kar::Error&) {
    }
    return 0;
}
