// libFuzzer target: decode the bytes as an EMF file, draw it into a small image
// and render it at the photo boxes' sizes, each render held to the draw budget.
#include <cstddef>
#include <cstdint>

#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>

#include "fuzz_support.h"

namespace {

// The first text a process draws loads the font configuration, which takes
// longer than a whole draw may: done once here, so that it is not a finding.
void warmUpFonts()
{
    (void)QFontDatabase::families();
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const char* family : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"}) {
        QFont font{QString::fromLatin1(family)};
        font.setPixelSize(12);
        painter.setFont(font);
        painter.drawText(0, 12, QStringLiteral("Ag\u0394"));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::startQuietGui("fuzz_emf"); // text output needs fonts
    warmUpFonts();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::decodeAndDraw(kar::decodeEmf, data, size, QSize(37, 23));
    return 0;
}
