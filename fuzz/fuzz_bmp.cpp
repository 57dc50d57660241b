// Feeds arbitrary bytes to the BMP decoder, and to the DIB decoder as a
// packed bitmap, and draws what loads into small and odd-sized boxes.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::decodeAndDraw(kar::decodeBmp, data, size, QSize(89, 121), {QRect(3, 5, 7, 2)});
    try {
        const QImage image = kar::decodeDib(std::span<const unsigned char>(data, size));
        (void)image.pixel(image.width() - 1, image.height() - 1);
    } catch (const kar::Error&) {
    }
    return 0;
}
