#pragma once

#include <stop_token>

#include <QImage>
#include <QRect>
#include <QSize>

class QPainter;

namespace kar {

// The largest photo box, in device pixels: what a draw's budget (about 100 ms
// for the costliest metafile) is made for.
inline constexpr QSize kBudgetBox{95, 121};
// How many times that budget a draw into a larger area may take, at most.
inline constexpr double kMaxBudgetScale = 10.0;
// The budget scale of a draw into `box` device pixels: its area over
// kBudgetBox's, from 1 up to kMaxBudgetScale.
double budgetScaleFor(QSize box);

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
    // Draws stretched into `target`, ignoring proportions, smoothly, within a
    // photo box's budget. May throw kar::Error.
    virtual void draw(QPainter& painter, const QRect& target) = 0;
    // The same within a budget that grows with the area `target` covers on
    // the painter's device (budgetScaleFor), so that a detailed metafile is
    // drawn whole into a large view; such a draw may take up to about a
    // second, and belongs off the user-interface thread where it can be.
    void drawLarge(QPainter& painter, const QRect& target);
    // The whole picture stretched into a new image of exactly `box` pixels
    // (device pixels: the caller applies its pixel ratio), ARGB32
    // premultiplied, transparent where the picture leaves the box uncovered;
    // drawn 1:1 afterwards, so its cost is paid here and not in a paint event.
    // Throws what draw() throws. Returns a null image when `stop` is requested
    // before it is done (decoders check it between rows, scans or records).
    // Within a photo box's budget, as draw(). The default draws through
    // draw() into a transparent image.
    virtual QImage render(QSize box, std::stop_token stop = {});
    // render() within the budget of the box's area, as drawLarge: for a view
    // larger than a photo box, rendered off the user-interface thread.
    QImage renderLarge(QSize box, std::stop_token stop = {});
    // render() with `budgetScale` (at least 1) times a photo box's budget,
    // whatever the box: for comparing a draw with one under a generous budget.
    QImage renderWithBudget(QSize box, double budgetScale);
    // Short name of the kind ("JPEG", "Bitmap", "Icon", "Metafile", ...).
    virtual const char* kindName() const = 0;

protected:
    // What the default render() calls: draws into `target` of a fresh
    // transparent image, stopping early when `stop` is requested (then
    // returns false). The default draws through draw() and never stops.
    virtual bool drawUntil(QPainter& painter, const QRect& target, const std::stop_token& stop);
    // How many times a photo box's budget the draw under way may spend
    // (1 but inside drawLarge, renderLarge and renderWithBudget).
    double budgetScale() const { return budgetScale_; }

private:
    // render() into `box` with the budget scale `scale`.
    QImage renderScaled(QSize box, const std::stop_token& stop, double scale);

    double budgetScale_ = 1.0;
};

// A picture decoded straight into the box it is drawn in (the raster kinds).
// It keeps the last rendered image for draws and renders of the same size;
// after a decoding failure it renders transparent boxes and throws no more.
class BoxGraphic : public Graphic {
public:
    // Renders at the painter's device box and draws the result 1:1.
    void draw(QPainter& painter, const QRect& target) override;
    QImage render(QSize box, std::stop_token stop = {}) final;

    // The last render's result (null before the first, and after a failure).
    const QImage& renderedImage() const { return rendered_; }
    bool failed() const { return failed_; }

protected:
    // Decodes the picture into exactly `box` pixels; a null image when
    // `stop` ended it. Throws kar::Error on damaged data.
    virtual QImage decodeBox(QSize box, const std::stop_token& stop) = 0;
    // Called once when decoding has failed, before the error goes on.
    virtual void decodingFailed() {}

private:
    QImage rendered_;
    bool failed_ = false;
};

} // namespace kar
