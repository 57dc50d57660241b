#pragma once

#include <QImage>
#include <QSize>

#include "graphics/Decoders.h"
#include "graphics/Dib.h"
#include "graphics/Graphic.h"

class QPainter;
class QRect;

namespace kar {

// A BMP file held whole, its layout checked at load. Each render into a new
// box size decodes the pixels straight into an image of that box (see
// dib::renderPixels): memory is the file plus the box, whatever the picture's
// size or compression. draw() renders at the painter's device box and keeps
// the result for later draws of the same size. Should a render fail (memory
// for the box), the graphic draws nothing afterwards and throws no more.
class BitmapGraphic final : public BoxGraphic {
public:
    // `file` holds a DIB from byte `dibOffset` on; `layout` was parsed from
    // the bytes there (dib::parseLayout).
    BitmapGraphic(Bytes file, std::size_t dibOffset, const dib::Layout& layout);

    QSize size() const override { return {layout_.width, layout_.height}; }
    const char* kindName() const override { return "Bitmap"; }

    // The picture decoded at its own size, top row first, in an ARGB32 or
    // RGB32 format (as kar::decodeDib gives it). For tests.
    QImage image() const;

private:
    QImage decodeBox(QSize box, const std::stop_token& stop) override;
    std::span<const unsigned char> dib() const;

    Bytes file_;
    std::size_t dibOffset_;
    dib::Layout layout_;
    bool alpha_;
};

} // namespace kar
