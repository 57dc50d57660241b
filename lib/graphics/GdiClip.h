#pragma once

// Geometry cut to the box before Qt strokes or fills it: the cost of a
// figure is then what the box shows, however large or lopsided the figure.

#include <vector>

#include <QPolygonF>
#include <QRectF>

namespace kar::gdi {

// The part of a closed polygon inside `clip` (Sutherland-Hodgman). Inside the
// rectangle every point keeps its winding number, so fills of several figures
// under either fill rule look as before. Empty when nothing is inside.
QPolygonF clipPolygon(const QPolygonF& polygon, const QRectF& clip);

// Whether any point of segment a-b lies in `r`.
bool segmentMeets(QPointF a, QPointF b, const QRectF& r);

// A piece of a stroked line that lies inside the clip rectangle, with how far
// along its figure (in the same units as the points) the piece starts, so a
// dash pattern can continue where it would have been.
struct Run {
    QPolygonF points;
    double start = 0;
    bool closed = false; // the whole closed figure, uncut
};

// The pieces of a polyline (closed: its last point joins its first) inside
// `clip` (Liang-Barsky on each segment). Points closer than `merge` to the one
// kept before them are dropped. `length` receives the length kept inside.
std::vector<Run> clipPolyline(const QPolygonF& line, bool closed, const QRectF& clip, double merge,
                              double* length);

} // namespace kar::gdi
