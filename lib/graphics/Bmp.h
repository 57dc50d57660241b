#pragma once

#include <memory>

#include <QImage>
#include <QSize>

#include "graphics/Decoders.h"
#include "graphics/Dib.h"
#include "graphics/Graphic.h"

class QPainter;
class QRect;

namespace kar {

// A BMP picture whose layout was checked at load, its pixels left where they
// are: in the file bytes it was given, or in the open file it was handed
// (then only the rows a render samples are read, or the run-length stream
// through a small window). Each render into a new box size decodes the
// pixels straight into an image of that box (see dib::renderPixels): memory
// is the box, plus the bytes when it holds them, whatever the picture's size
// or compression. draw() renders at the painter's device box and keeps the
// result for later draws of the same size. Should a render fail (memory for
// the box, a file that shrank or cannot be read any more), the graphic draws
// nothing afterwards and throws no more.
class BitmapGraphic final : public BoxGraphic {
public:
    // `file` holds a DIB from byte `dibOffset` on; `layout` was parsed from
    // the bytes there (dib::parseLayout).
    BitmapGraphic(Bytes file, std::size_t dibOffset, const dib::Layout& layout);
    // `dib` holds the DIB from its header on; `layout` was parsed from it.
    BitmapGraphic(std::unique_ptr<dib::Source> dib, const dib::Layout& layout);

    QSize size() const override { return {layout_.width, layout_.height}; }
    const char* kindName() const override { return "Bitmap"; }

    // The picture decoded at its own size, top row first, in an ARGB32 or
    // RGB32 format (as kar::decodeDib gives it). For tests: reads all pixels.
    QImage image() const;

private:
    QImage decodeBox(QSize box, const std::stop_token& stop) override;

    Bytes file_; // empty when the pixels are read from a file
    std::unique_ptr<dib::Source> dib_;
    dib::Layout layout_;
    bool alpha_;
};

} // namespace kar
