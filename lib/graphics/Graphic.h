#pragma once

#include <stop_token>

#include <QImage>
#include <QRect>
#include <QSize>

class QPainter;

namespace kar {

// A loaded picture of one kind. Loading (in the decoder's load function)
// checks the file and throws on a damaged one; drawing may still throw where
// decoding is deferred (JPEG), and a graphic whose drawing failed once draws
// nothing afterwards and throws no more.
//
// Threads: a graphic is used by one thread at a time, and may be handed from
// one thread to another (loaded and rendered on a worker, then drawn on the
// user-interface thread).
class Graphic {
public:
    virtual ~Graphic() = default;
    // Natural size in pixels (a metafile's frame in device pixels).
    virtual QSize size() const = 0;
    // Draws stretched into `target`, ignoring proportions, smoothly.
    // May throw kar::Error.
    virtual void draw(QPainter& painter, const QRect& target) = 0;
    // The whole picture stretched into a new image of exactly `box` pixels
    // (device pixels: the caller applies its pixel ratio), ARGB32
    // premultiplied, transparent where the picture leaves the box uncovered;
    // drawn 1:1 afterwards, so its cost is paid here and not in a paint event.
    // Throws what draw() throws. Returns a null image when `stop` is requested
    // before it is done (decoders check it between rows, scans or records).
    // The default draws through draw() into a transparent image.
    virtual QImage render(QSize box, std::stop_token stop = {});
    // Short name of the kind ("JPEG", "Bitmap", "Icon", "Metafile", ...).
    virtual const char* kindName() const = 0;
};

} // namespace kar
