/*
 * Cuts polygons and polylines to a rectangle by arithmetic on their points, keeping no state
 * between calls. Filled outlines go through one pass per side, each taking the previous pass's
 * output. Lines are cut segment by segment to a parameter range, and consecutive pieces are joined
 * into runs that remember their distance along the figure. Both kinds of cut count the rectangle's
 * border as inside.
 */
#include "graphics/GdiClip.h"

#include <cmath>

namespace kar::gdi {
namespace {

enum class Edge { Left, Right, Top, Bottom };

bool inside(QPointF p, Edge e, const QRectF& r)
{
    switch (e) {
    case Edge::Left: return p.x() >= r.left();
    case Edge::Right: return p.x() <= r.right();
    case Edge::Top: return p.y() >= r.top();
    case Edge::Bottom: return p.y() <= r.bottom();
    }
    return false;
}

// Where segment a-b crosses the edge's line; only called when it does.
QPointF crossing(QPointF a, QPointF b, Edge e, const QRectF& r)
{
    const bool vertical = e == Edge::Left || e == Edge::Right;
    const double at = e == Edge::Left ? r.left() : e == Edge::Right ? r.right() : e == Edge::Top ? r.top() : r.bottom();
    if (vertical) {
        // The divisor cannot be zero: the two ends lie on different sides of the edge, so their x
        // differs.
        const double t = (at - a.x()) / (b.x() - a.x());
        return QPointF(at, a.y() + t * (b.y() - a.y()));
    }
    const double t = (at - a.y()) / (b.y() - a.y());
    return QPointF(a.x() + t * (b.x() - a.x()), at);
}

// Starts with the edge from the last point to the first, so the input needs no repeated end point.
// A change of side adds the crossing before the current point, which keeps the output in outline
// order.
QPolygonF clipAgainst(const QPolygonF& in, Edge e, const QRectF& r)
{
    QPolygonF out;
    if (in.isEmpty())
        return out;
    out.reserve(in.size() + 4);
    QPointF prev = in.last();
    bool prevIn = inside(prev, e, r);
    for (const QPointF& cur : in) {
        const bool curIn = inside(cur, e, r);
        if (curIn != prevIn)
            out.append(crossing(prev, cur, e, r));
        if (curIn)
            out.append(cur);
        prev = cur;
        prevIn = curIn;
    }
    return out;
}

// The part of a-b inside r as parameters [t0, t1] of the segment; false when none.
bool clipSegment(QPointF a, QPointF b, const QRectF& r, double& t0, double& t1)
{
    t0 = 0;
    t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this side: the segment is either wholly outside it or not limited by it. A
        // zero-length segment is thus tested as a point.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        // Negative p means the segment enters across this side, so t can raise t0; otherwise it
        // leaves and t can lower t1. From (-5,5) to (15,5) with x from 0 to 10, the left side
        // gives 5/20 = 0.25 and the right 15/20 = 0.75.
        if (p[i] < 0) {
            if (t > t1)
                return false;
            if (t > t0)
                t0 = t;
        } else {
            if (t < t0)
                return false;
            if (t < t1)
                t1 = t;
        }
    }
    return true;
}

} // namespace

bool segmentMeets(QPointF a, QPointF b, const QRectF& r)
{
    double t0, t1;
    return clipSegment(a, b, r, t0, t1);
}

QPolygonF clipPolygon(const QPolygonF& polygon, const QRectF& clip)
{
    if (clip.contains(polygon.boundingRect()))
        return polygon;
    QPolygonF p = polygon;
    for (Edge e : {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom}) {
        p = clipAgainst(p, e, clip);
        if (p.isEmpty())
            break;
    }
    return p.size() >= 3 ? p : QPolygonF();
}

std::vector<Run> clipPolyline(const QPolygonF& line, bool closed, const QRectF& clip, double merge, double* length)
{
    std::vector<Run> runs;
    double kept = 0;
    const qsizetype n = line.size();
    const qsizetype segments = closed ? n : n - 1;
    const bool whole = closed && clip.contains(line.boundingRect());
    double along = 0;
    bool open = false; // the last run may take the next segment
    for (qsizetype i = 0; i < segments; ++i) {
        const QPointF a = line[i];
        const QPointF b = line[(i + 1) % n];
        const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
        double t0, t1;
        if (!clipSegment(a, b, clip, t0, t1)) {
            open = false;
            along += len;
            continue;
        }
        const QPointF from = a + (b - a) * t0;
        const QPointF to = a + (b - a) * t1;
        if (!open || t0 > 0)
            runs.push_back(Run{QPolygonF{from}, along + len * t0, false});
        QPolygonF& run = runs.back().points;
        const QPointF last = run.last();
        // A point within the merge distance is still kept where the segment leaves the rectangle
        // or the figure ends.
        if (std::abs(to.x() - last.x()) >= merge || std::abs(to.y() - last.y()) >= merge || t1 < 1 ||
            i + 1 == segments)
            run.append(to);
        kept += len * (t1 - t0);
        open = t1 >= 1;
        along += len;
    }
    // A closed figure cut by the clip: the piece ending at its first point
    // continues into the one starting there, so that their join stays a join.
    if (closed && !whole && runs.size() >= 2 && open && runs.front().start == 0 &&
        runs.front().points.first() == line.first()) {
        // The last run already ends at the shared point, so mid(1) skips it; the joined run keeps
        // the last run's start distance.
        Run& last = runs.back();
        last.points += runs.front().points.mid(1);
        runs.erase(runs.begin());
    }
    if (whole && runs.size() == 1) {
        Run& r = runs.front();
        // The closing segment appended the first point again; the closed flag stands for that
        // segment instead.
        if (r.points.size() > 1 && r.points.last() == r.points.first())
            r.points.removeLast();
        r.closed = true;
    }
    if (length)
        *length = kept;
    return runs;
}

} // namespace kar::gdi
