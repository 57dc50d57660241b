#pragma once

#include <QRect>
#include <QSize>

class QPainter;

namespace kar {

// A loaded picture of one kind. Loading (in the decoder's load function)
// checks the file and throws on a damaged one; drawing may still throw where
// decoding is deferred (JPEG), and a graphic whose drawing failed once draws
// nothing afterwards and throws no more.
class Graphic {
public:
    virtual ~Graphic() = default;
    // Natural size in pixels (a metafile's frame in device pixels).
    virtual QSize size() const = 0;
    // Draws stretched into `target`, ignoring proportions, smoothly.
    // May throw kar::Error.
    virtual void draw(QPainter& painter, const QRect& target) = 0;
    // Short name of the kind ("JPEG", "Bitmap", "Icon", "Metafile", ...).
    virtual const char* kindName() const = 0;
};

} // namespace kar
