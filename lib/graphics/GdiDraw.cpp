// The player's drawing: pens and brushes, figures, paths and bitmaps.
#include "graphics/GdiPlayer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPaintEngine>
#include <QPainter>

#include "base/Error.h"
#include "graphics/Decoders.h"
#include "graphics/Dib.h"
#include "graphics/GdiClip.h"
#include "graphics/GdiLimits.h"

namespace kar::gdi {

using namespace detail;

namespace {

double normalizeSweep(double sweep, bool clockwise)
{
    sweep = std::fmod(sweep, 360.0);
    if (clockwise) {
        if (sweep >= 0)
            sweep -= 360.0;
    } else if (sweep <= 0) {
        sweep += 360.0;
    }
    return sweep;
}

Qt::BrushStyle hatchStyle(uint32_t hatch)
{
    switch (hatch) {
    case 0: return Qt::HorPattern;
    case 1: return Qt::VerPattern;
    case 2: return Qt::FDiagPattern;
    case 3: return Qt::BDiagPattern;
    case 4: return Qt::CrossPattern;
    default: return Qt::DiagCrossPattern;
    }
}

} // namespace

// ---- pens and brushes ----

QPen Player::makePen(double deviceScale) const
{
    const uint32_t style = dc_.pen.style & 0xF;
    if (style == 5) // PS_NULL
        return Qt::NoPen;
    QPen pen(dc_.pen.color);
    // Wider than this covers the whole box anyway.
    const double maxDevice = 4.0 * (target_.width() + target_.height()) + 64.0;
    const double deviceWidth = dc_.pen.width * deviceScale;
    if (!(deviceWidth >= 1.0))
        pen.setWidthF(0); // cosmetic: one device pixel, as the thinnest line a device draws
    else
        pen.setWidthF(std::min(deviceWidth, maxDevice));
    switch (style) {
    case 1: pen.setStyle(Qt::DashLine); break;
    case 2: case 8: pen.setStyle(Qt::DotLine); break;
    case 3: pen.setStyle(Qt::DashDotLine); break;
    case 4: pen.setStyle(Qt::DashDotDotLine); break;
    default: break;
    }
    switch (dc_.pen.style & 0xF00) {
    case 0x100: pen.setCapStyle(Qt::SquareCap); break;
    case 0x200: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(Qt::RoundCap); break;
    }
    switch (dc_.pen.style & 0xF000) {
    case 0x1000: pen.setJoinStyle(Qt::BevelJoin); break;
    case 0x2000: pen.setJoinStyle(Qt::MiterJoin); break;
    default: pen.setJoinStyle(Qt::RoundJoin); break;
    }
    return pen;
}

QBrush Player::makeBrush() const
{
    const Brush& b = dc_.brush;
    switch (b.style) {
    case 0: return QBrush(b.color);
    case 2: return QBrush(b.color, hatchStyle(b.hatch));
    case 3:
    case 5:
    case 6:
        if (!b.pattern.isNull())
            return QBrush(b.pattern);
        return QBrush(b.color);
    default: return Qt::NoBrush; // BS_NULL and styles we cannot show
    }
}

// ---- figures ----

void Player::addToPath(const QPainterPath& logical)
{
    const QTransform t = logicalToTarget();
    if (!transformUsable(t))
        return;
    path_.addPath(t.map(logical));
    figureOpen_ = false;
}

void Player::draw(const QPainterPath& logical, bool fill, bool stroke)
{
    if (inPath_) {
        addToPath(logical);
        return;
    }
    const QTransform t = logicalToTarget();
    if (!transformUsable(t))
        return;
    const QRectF bounds = t.mapRect(logical.controlPointRect());
    if (!geometrySane(bounds))
        return;
    paintTarget(t.map(logical), bounds, std::sqrt(std::abs(t.determinant())), fill, stroke);
}

void Player::drawTargetPath(const QPainterPath& target, bool fill, bool stroke)
{
    const QRectF bounds = target.controlPointRect();
    if (!geometrySane(bounds))
        return;
    const QTransform t = logicalToTarget();
    const double scale = transformUsable(t) ? std::sqrt(std::abs(t.determinant())) : 1.0;
    paintTarget(target, bounds, scale, fill, stroke);
}

namespace {

// Length of one repeat of Qt's dash patterns, in pen widths.
double dashPatternLength(Qt::PenStyle style)
{
    switch (style) {
    case Qt::DashLine: return 6;
    case Qt::DotLine: return 3;
    case Qt::DashDotLine: return 9;
    case Qt::DashDotDotLine: return 12;
    default: return 0;
    }
}

// Rows crossed by the polygon's edges, summed over its edges.
double rowsCrossed(const QPolygonF& polygon)
{
    double rows = 0;
    for (qsizetype i = 0; i < polygon.size(); ++i)
        rows += std::abs(polygon[i].y() - polygon[(i + 1) % polygon.size()].y()) + 1;
    return rows;
}

// What filling costs per row an edge crosses, for a shape of `points` points.
double fillRowWork(double points)
{
    return std::min(kMaxFillRowWork, kFillRowWork + kFillRowPerRootPoint * std::sqrt(points));
}

} // namespace

// Everything drawn is first cut to the part of the box the clip leaves
// visible (with a margin for the pen), so that its cost follows what shows;
// then painted with the painter in target coordinates.
void Player::paintTarget(const QPainterPath& target, const QRectF& bounds, double scale, bool fill, bool stroke)
{
    // A clip of many rectangles makes every fill walk them.
    if (exhausted_ || !spendWork(kFigureWork + static_cast<double>(visibleRects_) * kClipRectWork))
        return;
    QPen pen = stroke ? makePen(scale) : QPen(Qt::NoPen);
    if (pen.style() == Qt::NoPen)
        stroke = false;
    const QBrush brush = fill ? makeBrush() : QBrush(Qt::NoBrush);
    if (brush.style() == Qt::NoBrush && !(fill && dc_.brush.style == 2 && dc_.bkMode == 2))
        fill = false;
    if (!fill && !stroke)
        return;
    const double width = stroke ? std::max(1.0, pen.widthF()) : 0.0;
    // Miter joins reach out twice the pen's width at most (Qt's miter limit).
    const double margin = width * (pen.joinStyle() == Qt::MiterJoin ? 2.0 : 1.0) + 2.0;
    if (visible_.isEmpty() || !bounds.adjusted(-margin, -margin, margin, margin).intersects(visible_))
        return;
    const QList<QPolygonF> figures = target.toSubpathPolygons();
    size_t points = 0;
    for (const QPolygonF& f : figures)
        points += static_cast<size_t>(f.size());
    if (!spend(points) || !spendWork(static_cast<double>(points) * kPointWork))
        return;
    setPainterTransform(QTransform());
    if (fill)
        fillFigures(figures, brush);
    if (stroke)
        strokeFigures(figures, pen, margin);
}

void Player::fillFigures(const QList<QPolygonF>& figures, const QBrush& brush)
{
    const QRectF clip = visible_.adjusted(-2, -2, 2, 2);
    QPainterPath inside;
    inside.setFillRule(dc_.polyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    double rows = 0, points = 0;
    for (const QPolygonF& f : figures) {
        const QPolygonF cut = clipPolygon(f, clip);
        if (cut.isEmpty())
            continue;
        rows += rowsCrossed(cut);
        points += static_cast<double>(cut.size());
        inside.addPolygon(cut);
        inside.closeSubpath();
    }
    if (inside.isEmpty() || !spendWork(points * kPointWork + rows * fillRowWork(points)))
        return;
    painter_.setPen(Qt::NoPen);
    if (dc_.brush.style == 2 && dc_.bkMode == 2) { // hatches over the background colour
        painter_.setBrush(dc_.bkColor);
        painter_.drawPath(inside);
    }
    if (brush.style() == Qt::NoBrush)
        return;
    painter_.setBrush(brush);
    painter_.drawPath(inside);
}

void Player::strokeFigures(const QList<QPolygonF>& figures, QPen pen, double margin)
{
    const QRectF clip = visible_.adjusted(-margin, -margin, margin, margin);
    const double unit = std::max(1.0, pen.widthF());
    std::vector<Run> runs;
    double length = 0;
    for (const QPolygonF& f : figures) {
        if (f.size() < 2)
            continue;
        const bool closed = f.size() > 2 && f.first() == f.last();
        QPolygonF line = f;
        if (closed)
            line.removeLast();
        double kept = 0;
        for (Run& r : clipPolyline(line, closed, clip, kMergeDistance, &kept))
            if (r.points.size() >= 2)
                runs.push_back(std::move(r));
        length += kept;
    }
    // Dashes only where there are few enough of them; a solid line otherwise.
    const double repeat = dashPatternLength(pen.style()) * unit;
    const bool dashed = repeat > 0 && length / repeat <= kMaxDashes;
    if (!dashed)
        pen.setStyle(Qt::SolidLine);
    // A solid round pen wider than twice the visible part's diagonal covers
    // all of it wherever the line passes through: one fill instead of the strokes.
    const double diagonal = std::hypot(visible_.width(), visible_.height());
    if (!dashed && pen.widthF() >= 2 * diagonal && pen.capStyle() == Qt::RoundCap &&
        pen.joinStyle() == Qt::RoundJoin) {
        for (const Run& r : runs) {
            for (qsizetype i = 1; i < r.points.size(); ++i) {
                if (segmentMeets(r.points[i - 1], r.points[i], visible_)) {
                    painter_.fillRect(visible_, pen.color());
                    return;
                }
            }
        }
    }
    // Qt's time per segment of a wide line grows with the area it covers,
    // of which only what lies in the box counts.
    const double maxArea = 2 * visible_.width() * visible_.height();
    const double joinWork = pen.joinStyle() == Qt::RoundJoin ? 0.0 : unit * kSharpJoinWidthWork;
    painter_.setBrush(Qt::NoBrush);
    for (Run& r : runs) {
        if (r.closed && r.points.size() > kPointsPerStroke) { // drawn in pieces: the closing line is one more
            r.points.append(r.points.first());
            r.closed = false;
        }
        // Long runs go in pieces so that the budget can end the draw within one figure.
        double startAt = r.start;
        for (qsizetype from = 0; from + 1 < r.points.size(); from += kPointsPerStroke) {
            const qsizetype n = std::min<qsizetype>(kPointsPerStroke + 1, r.points.size() - from);
            const QPolygonF piece = r.points.mid(from, n);
            double pieceLength = 0, cost = kFigureWork;
            for (qsizetype i = 1; i < piece.size(); ++i) {
                const double len = QLineF(piece[i - 1], piece[i]).length();
                pieceLength += len;
                cost += unit <= 1 ? kThinSegmentWork + len * kThinLengthWork
                                  : kWideSegmentWork + len * kWideLengthWork + joinWork +
                                        std::min(maxArea, unit * (len + unit)) * kPixelWork;
            }
            if (!spendWork(cost))
                return;
            if (dashed)
                pen.setDashOffset(startAt / unit);
            startAt += pieceLength;
            painter_.setPen(pen);
            if (r.closed)
                painter_.drawPolygon(piece);
            else
                painter_.drawPolyline(piece);
        }
    }
}

void Player::moveTo(QPointF p)
{
    dc_.current = p;
    if (inPath_) {
        const QTransform t = logicalToTarget();
        if (transformUsable(t)) {
            path_.moveTo(t.map(p));
            figureOpen_ = true;
        }
    }
}

void Player::lineTo(QPointF p)
{
    if (inPath_) {
        const QTransform t = logicalToTarget();
        if (transformUsable(t)) {
            if (!figureOpen_)
                path_.moveTo(t.map(dc_.current));
            path_.lineTo(t.map(p));
            figureOpen_ = true;
        }
    } else {
        QPainterPath line(dc_.current);
        line.lineTo(p);
        draw(line, false, true);
    }
    dc_.current = p;
}

void Player::polyline(const std::vector<QPointF>& pts)
{
    if (pts.size() < 2)
        return;
    QPainterPath p(pts[0]);
    for (size_t i = 1; i < pts.size(); ++i)
        p.lineTo(pts[i]);
    if (inPath_) {
        addToPath(p);
        return;
    }
    draw(p, false, true);
}

void Player::polylineTo(const std::vector<QPointF>& pts)
{
    if (pts.empty())
        return;
    if (inPath_) {
        for (const QPointF& pt : pts)
            lineTo(pt);
        return;
    }
    QPainterPath p(dc_.current);
    for (const QPointF& pt : pts)
        p.lineTo(pt);
    draw(p, false, true);
    dc_.current = pts.back();
}

void Player::polygon(const std::vector<QPointF>& pts)
{
    if (pts.size() < 2)
        return;
    QPainterPath p(pts[0]);
    for (size_t i = 1; i < pts.size(); ++i)
        p.lineTo(pts[i]);
    p.closeSubpath();
    draw(p, true, true);
}

namespace {

// One subpath per count, taken in turn from `pts`; a count running past the
// points ends the figure there.
QPainterPath polyPath(const std::vector<QPointF>& pts, const std::vector<uint32_t>& counts, bool closed)
{
    QPainterPath p;
    size_t at = 0;
    for (uint32_t n : counts) {
        if (n > pts.size() - at)
            break;
        if (n >= 2) {
            p.moveTo(pts[at]);
            for (size_t i = 1; i < n; ++i)
                p.lineTo(pts[at + i]);
            if (closed)
                p.closeSubpath();
        }
        at += n;
    }
    return p;
}

} // namespace

void Player::polyPolygon(const std::vector<QPointF>& pts, const std::vector<uint32_t>& counts)
{
    const QPainterPath p = polyPath(pts, counts, true);
    if (!p.isEmpty())
        draw(p, true, true);
}

void Player::polyPolyline(const std::vector<QPointF>& pts, const std::vector<uint32_t>& counts)
{
    const QPainterPath p = polyPath(pts, counts, false);
    if (p.isEmpty())
        return;
    if (inPath_)
        addToPath(p);
    else
        draw(p, false, true);
}

void Player::polyBezier(const std::vector<QPointF>& pts)
{
    if (pts.size() < 4)
        return;
    QPainterPath p(pts[0]);
    for (size_t i = 1; i + 2 < pts.size(); i += 3)
        p.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
    if (inPath_)
        addToPath(p);
    else
        draw(p, false, true);
}

void Player::polyBezierTo(const std::vector<QPointF>& pts)
{
    if (pts.size() < 3)
        return;
    QPainterPath p(dc_.current);
    size_t i = 0;
    for (; i + 2 < pts.size(); i += 3)
        p.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
    const QPointF end = pts[i - 1];
    if (inPath_) {
        const QTransform t = logicalToTarget();
        if (transformUsable(t)) {
            if (!figureOpen_)
                path_.moveTo(t.map(dc_.current));
            const QPainterPath mapped = t.map(p);
            for (int e = 1; e + 2 < mapped.elementCount(); e += 3)
                path_.cubicTo(mapped.elementAt(e), mapped.elementAt(e + 1), mapped.elementAt(e + 2));
            figureOpen_ = true;
        }
    } else {
        draw(p, false, true);
    }
    dc_.current = end;
}

void Player::rectangle(const QRectF& box)
{
    QPainterPath p;
    p.addRect(box.normalized());
    draw(p, true, true);
}

void Player::roundRect(const QRectF& box, double cornerWidth, double cornerHeight)
{
    QPainterPath p;
    const QRectF r = box.normalized();
    const double rx = std::min(std::abs(cornerWidth) / 2, r.width() / 2);
    const double ry = std::min(std::abs(cornerHeight) / 2, r.height() / 2);
    p.addRoundedRect(r, rx, ry);
    draw(p, true, true);
}

void Player::ellipse(const QRectF& box)
{
    QPainterPath p;
    p.addEllipse(box.normalized());
    draw(p, true, true);
}

QPainterPath Player::arcPath(ArcKind kind, const QRectF& box, QPointF start, QPointF end, bool* ok) const
{
    const QRectF r = box.normalized();
    *ok = r.width() > 0 && r.height() > 0;
    QPainterPath p;
    if (!*ok)
        return p;
    const QPointF c = r.center();
    // Qt's angles are parametric on the ellipse; GDI names a ray from the centre.
    auto angleOf = [&](QPointF pt) {
        return std::atan2(-(pt.y() - c.y()) / r.height(), (pt.x() - c.x()) / r.width()) * 180.0 /
               std::numbers::pi;
    };
    const double a0 = angleOf(start);
    const double sweep = normalizeSweep(angleOf(end) - a0, dc_.clockwise);
    switch (kind) {
    case ArcKind::Pie:
        p.moveTo(c);
        p.arcTo(r, a0, sweep);
        p.closeSubpath();
        break;
    case ArcKind::Chord:
        p.arcMoveTo(r, a0);
        p.arcTo(r, a0, sweep);
        p.closeSubpath();
        break;
    case ArcKind::ArcTo:
        p.moveTo(dc_.current);
        p.arcTo(r, a0, sweep);
        break;
    case ArcKind::Arc:
        p.arcMoveTo(r, a0);
        p.arcTo(r, a0, sweep);
        break;
    }
    return p;
}

void Player::arc(ArcKind kind, const QRectF& box, QPointF start, QPointF end)
{
    bool ok;
    const QPainterPath p = arcPath(kind, box, start, end, &ok);
    if (!ok)
        return;
    const bool closed = kind == ArcKind::Pie || kind == ArcKind::Chord;
    if (kind == ArcKind::ArcTo)
        dc_.current = p.currentPosition();
    if (inPath_ && !closed) {
        addToPath(p);
        return;
    }
    draw(p, closed, true);
}

void Player::setPixel(QPointF p, const QColor& c)
{
    if (inPath_ || exhausted_)
        return;
    const QTransform t = logicalToTarget();
    if (!transformUsable(t))
        return;
    const QPointF d = t.map(p);
    if (!geometrySane(QRectF(d, QSizeF(1, 1))) || !visible_.contains(d) || !spendWork(kFigureWork))
        return;
    setPainterTransform(QTransform());
    painter_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), c);
}

// ---- paths ----

void Player::beginPath()
{
    inPath_ = true;
    figureOpen_ = false;
    path_ = QPainterPath();
}

void Player::endPath() { inPath_ = false; }

void Player::closeFigure()
{
    if (inPath_) {
        path_.closeSubpath();
        figureOpen_ = false;
    }
}

void Player::abortPath()
{
    inPath_ = false;
    path_ = QPainterPath();
}

void Player::fillPath()
{
    inPath_ = false;
    if (!path_.isEmpty())
        drawTargetPath(path_, true, false);
    path_ = QPainterPath();
}

void Player::strokePath()
{
    inPath_ = false;
    if (!path_.isEmpty())
        drawTargetPath(path_, false, true);
    path_ = QPainterPath();
}

void Player::strokeAndFillPath()
{
    inPath_ = false;
    if (!path_.isEmpty())
        drawTargetPath(path_, true, true);
    path_ = QPainterPath();
}

void Player::selectClipPath(uint32_t mode)
{
    inPath_ = false;
    const QRectF b = path_.controlPointRect();
    if (!path_.isEmpty() && geometrySane(b) && path_.elementCount() <= 4000) {
        // QRegion leaks on polygons with coordinates in the millions, so the
        // path is cut to the box first.
        const QRectF limit = QRectF(target_).adjusted(-2, -2, 2, 2);
        QPainterPath inside;
        inside.setFillRule(dc_.polyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
        double rows = 0, points = 0;
        for (const QPolygonF& f : path_.toSubpathPolygons()) {
            const QPolygonF cut = clipPolygon(f, limit);
            if (cut.isEmpty())
                continue;
            rows += rowsCrossed(cut);
            points += static_cast<double>(cut.size());
            inside.addPolygon(cut);
            inside.closeSubpath();
        }
        if (!inside.isEmpty() && spendWork(points * kPointWork + rows * kRegionRowWork)) {
            const QPolygonF poly = inside.toFillPolygon();
            if (poly.size() <= 100000 && limit.adjusted(-1, -1, 1, 1).contains(poly.boundingRect()))
                combineClip(QRegion(poly.toPolygon(), inside.fillRule()), mode);
        }
    }
    path_ = QPainterPath();
}

// ---- bitmaps ----

void Player::drawImage(const QImage& image, const QRectF& dest, const QRectF& source, uint32_t rop)
{
    if (image.isNull() || inPath_ || exhausted_)
        return;
    const QTransform t = logicalToTarget();
    if (!transformUsable(t))
        return;
    QImage img = image;
    QRectF src = source;
    QRectF d = dest;
    if (src.width() <= 0 || src.height() <= 0 || d.width() == 0 || d.height() == 0)
        return;
    // Mirroring copies the whole bitmap.
    if ((d.width() < 0 || d.height() < 0) &&
        !spendWork(static_cast<double>(img.width()) * img.height() * kDibPixelWork))
        return;
    if (d.width() < 0) {
        img = img.mirrored(true, false);
        src.moveLeft(img.width() - src.right());
        d = QRectF(d.right(), d.top(), -d.width(), d.height());
    }
    if (d.height() < 0) {
        img = img.mirrored(false, true);
        src.moveTop(img.height() - src.bottom());
        d = QRectF(d.left(), d.bottom(), d.width(), -d.height());
    }
    const QRectF shown = t.mapRect(d);
    if (!geometrySane(shown) || !shown.intersects(visible_) ||
        !spendWork(kFigureWork + areaShown(shown) * kPixelWork))
        return;
    painter_.save();
    if (painter_.paintEngine() && painter_.paintEngine()->hasFeature(QPaintEngine::RasterOpModes)) {
        switch (rop) {
        case 0x008800C6: painter_.setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;
        case 0x00EE0086: painter_.setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;
        case 0x00660046: painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
        case 0x00330008: painter_.setCompositionMode(QPainter::RasterOp_NotSource); break;
        default: break;
        }
    }
    setPainterTransform(t);
    painter_.drawImage(d, img, src);
    painter_.restore();
}

void Player::patBlt(const QRectF& dest, uint32_t rop)
{
    if (inPath_ || exhausted_)
        return;
    const QTransform t = logicalToTarget();
    if (!transformUsable(t))
        return;
    const QRectF d = dest.normalized();
    const QRectF shown = t.mapRect(d);
    if (d.isEmpty() || !geometrySane(shown) || !shown.intersects(visible_) ||
        !spendWork(kFigureWork + areaShown(shown) * kPixelWork))
        return;
    QBrush brush;
    switch (rop) {
    case 0x00F00021: brush = makeBrush(); break; // PATCOPY
    case 0x00000042: brush = QBrush(Qt::black); break; // BLACKNESS
    case 0x00FF0062: brush = QBrush(Qt::white); break; // WHITENESS
    default: return;
    }
    setPainterTransform(t);
    painter_.fillRect(d, brush);
}

// ---- embedded bitmaps ----

std::optional<DibInfo> dibInfo(std::span<const unsigned char> header)
{
    const RecordView v(header.data(), header.size());
    const uint32_t size = v.u32(0);
    DibInfo info;
    if (size == 12 && v.has(0, 12)) {
        info.width = v.u16(4);
        info.height = v.u16(6);
        info.bottomUp = true;
    } else if (size >= 16 && v.has(0, 12)) {
        const long long h = v.i32(8);
        info.width = v.i32(4);
        info.bottomUp = h > 0;
        info.height = h < 0 ? -h : h;
    } else {
        return std::nullopt;
    }
    if (info.width <= 0 || info.height <= 0)
        return std::nullopt;
    return info;
}

namespace {

// The size a bitmap of `own` pixels is decoded at when `source` (its pixels)
// is shown over `shown` (target pixels): its own size times shown/source
// each way, at most its own and at most kMaxDibDecodedPixels.
QSize decodedSize(QSize own, const QRectF& shown, const QRectF& source)
{
    auto side = [](int ownSide, double shownSide, double sourceSide) {
        // A hair below a whole pixel is that pixel: a 1:1 blit stays its own size.
        const double wanted = std::ceil(ownSide * (shownSide / sourceSide) - 1e-6);
        return static_cast<int>(std::clamp(wanted, 1.0, static_cast<double>(ownSide)));
    };
    int w = side(own.width(), shown.width(), source.width());
    int h = side(own.height(), shown.height(), source.height());
    const double pixels = static_cast<double>(w) * h;
    if (pixels > static_cast<double>(kMaxDibDecodedPixels)) {
        const double f = std::sqrt(static_cast<double>(kMaxDibDecodedPixels) / pixels);
        w = std::max(1, static_cast<int>(w * f));
        h = std::max(1, static_cast<int>(h * f));
    }
    return {w, h};
}

bool runLength(const dib::Layout& l) { return l.compression == dib::kRle4 || l.compression == dib::kRle8; }

// Whether `dib`'s alpha channel is meant; walks its pixels only when it has one.
bool meantAlpha(dib::Source& dib, const dib::Layout& l)
{
    return l.useAlpha && dib::anyAlpha(dib, l);
}

std::uint64_t keyOf(const unsigned char* header) { return reinterpret_cast<std::uintptr_t>(header); }

// What a bitmap's header, masks and palette can take at most (with room).
constexpr std::size_t kDibHead = 64 * 1024;

// The most bytes of a bitmap copied to join its header and bits, when the
// bits do not follow the header in the record (no writer does that).
constexpr std::size_t kMaxJoinedBytes = 16u * 1024 * 1024;

// The header and bits of a bitmap as one buffer for the decoder, and where
// its pixels start in it: the record's own bytes from the header to the end
// of the bits when the bits follow the header (nothing is copied), else both
// copied into `joined`. Empty when that copy would be too large.
std::span<const unsigned char> joinedDib(std::span<const unsigned char> header, std::span<const unsigned char> bits,
                                        std::vector<unsigned char>& joined, long long* pixelOffset)
{
    const auto h = reinterpret_cast<std::uintptr_t>(header.data());
    const auto b = reinterpret_cast<std::uintptr_t>(bits.data());
    if (b >= h + header.size()) {
        *pixelOffset = static_cast<long long>(b - h);
        return {header.data(), b - h + bits.size()};
    }
    if (header.size() + bits.size() > kMaxJoinedBytes)
        return {};
    joined.reserve(header.size() + bits.size());
    joined.insert(joined.end(), header.begin(), header.end());
    joined.insert(joined.end(), bits.begin(), bits.end());
    *pixelOffset = static_cast<long long>(header.size());
    return joined;
}

} // namespace

bool Player::spendDibPixels(const dib::Layout& l, QSize size)
{
    // The box decoder samples up to kRowSamples stored rows per output row and
    // decodes each whole; a run-length stream is walked to its end, and a
    // sampled row costs only where the stream puts pixels in it (each such
    // row takes one run of two bytes at least). An alpha channel is looked
    // through for any pixel that uses it.
    const double out = static_cast<double>(size.width()) * size.height();
    double rows = std::min(static_cast<double>(l.height),
                           static_cast<double>(size.height()) * dib::RowReducer::kRowSamples);
    const double stream = runLength(l) ? static_cast<double>(l.pixelEnd - l.pixelOffset) : 0.0;
    if (runLength(l))
        rows = std::min(rows, std::ceil(stream / 2));
    // Each sampled row is summed into every output column.
    const double walked = rows * (static_cast<double>(l.width) + size.width());
    const double alphaScan = l.useAlpha ? static_cast<double>(l.width) * l.height : 0.0;
    const auto pixels = static_cast<long long>(out + rows * l.width);
    const double work = out * kDibOutputPixelWork + walked * kDibPixelWork + stream * kDibStreamByteWork +
                        alphaScan * kDibAlphaScanWork;
    // A bitmap the rest of the budget cannot pay for is left out, and the
    // draw goes on: leaving it out costs nothing.
    if (static_cast<double>(pixels) > static_cast<double>(kMaxDibPixelsPlayed) * budgetScale_ - static_cast<double>(dibPixelsSpent_)
        || !affordable(work) || !spendWork(work))
        return false;
    dibPixelsSpent_ += pixels;
    return true;
}

const QImage* Player::cached(std::uint64_t key, QSize size) const
{
    if (!cache_)
        return nullptr;
    const auto it = cache_->images.find({key, size.width(), size.height()});
    return it == cache_->images.end() ? nullptr : &it->second;
}

void Player::remember(std::uint64_t key, const QImage& image)
{
    if (!cache_ || image.isNull())
        return;
    const long long pixels = static_cast<long long>(image.width()) * image.height();
    if (pixels > kMaxCachedPixels - cache_->pixels)
        return;
    if (cache_->images.emplace(std::make_tuple(key, image.width(), image.height()), image).second)
        cache_->pixels += pixels;
}

QImage Player::decodeDibAt(std::uint64_t key, dib::Source& dib, const dib::Layout& layout, QSize size)
{
    if (const QImage* hit = cached(key, size))
        return *hit;
    if (!spendDibPixels(layout, size))
        return {};
    try {
        QImage image = dib::renderPixels(dib, layout, meantAlpha(dib, layout), size, stop_); // null when stopped
        remember(key, image);
        return image;
    } catch (const Error&) {
        return {}; // a bitmap that does not decode draws nothing
    }
}

void Player::drawDib(std::uint64_t key, dib::Source& dib, std::span<const unsigned char> head, long long pixelOffset,
                     const QRectF& dest, QRectF source, uint32_t rop)
{
    if (head.empty() || inPath_ || exhausted_)
        return;
    const QTransform t = logicalToTarget();
    if (!transformUsable(t) || !(source.width() > 0) || !(source.height() > 0) || dest.width() == 0 ||
        dest.height() == 0)
        return;
    // What is not seen is not decoded.
    const QRectF shown = t.mapRect(dest.normalized());
    if (!geometrySane(shown) || !shown.intersects(visible_))
        return;
    dib::Layout layout;
    try {
        layout = dib::parseLayout(head, pixelOffset, 0, dib.size());
    } catch (const Error&) {
        return;
    }
    const QSize size = decodedSize(QSize(layout.width, layout.height), shown, source);
    const QImage image = decodeDibAt(key, dib, layout, size);
    if (image.isNull())
        return;
    // The source rectangle in the decoded image's pixels.
    const double fx = static_cast<double>(size.width()) / layout.width;
    const double fy = static_cast<double>(size.height()) / layout.height;
    source = QRectF(source.x() * fx, source.y() * fy, source.width() * fx, source.height() * fy);
    drawImage(image, dest, source, rop);
}

void Player::drawBitmap(std::span<const unsigned char> header, std::span<const unsigned char> bits,
                        const QRectF& dest, const QRectF& sourceRect, uint32_t rop)
{
    if (header.empty() || bits.empty())
        return;
    std::vector<unsigned char> joined;
    long long pixelOffset = 0;
    const auto dib = joinedDib(header, bits, joined, &pixelOffset);
    dib::MemorySource source(dib);
    drawDib(keyOf(header.data()), source, dib, pixelOffset, dest, sourceRect, rop);
}

void Player::drawPackedBitmap(std::span<const unsigned char> dib, const QRectF& dest, const QRectF& source,
                              uint32_t rop)
{
    dib::MemorySource bytes(dib);
    drawDib(keyOf(dib.data()), bytes, dib, -1, dest, source, rop);
}

void Player::drawBitmapFrom(std::uint64_t key, dib::Source& dib, long long pixelOffset, const QRectF& dest,
                            const QRectF& source, uint32_t rop)
{
    if (dib.size() == 0 || inPath_ || exhausted_)
        return;
    // The head is copied: the source's later reads reuse its buffer.
    std::vector<unsigned char> head;
    try {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kDibHead, dib.size()));
        const unsigned char* bytes = dib.read(0, length);
        head.assign(bytes, bytes + length);
    } catch (const Error&) {
        return; // the file cannot be read any more: nothing drawn
    }
    drawDib(key, dib, head, pixelOffset, dest, source, rop);
}

QImage Player::decodeBitmap(std::span<const unsigned char> header, std::span<const unsigned char> bits,
                            long long maxPixels)
{
    if (header.empty() || bits.empty())
        return {};
    std::vector<unsigned char> joined;
    long long pixelOffset = 0;
    const auto dib = joinedDib(header, bits, joined, &pixelOffset);
    if (dib.empty())
        return {};
    try {
        const dib::Layout layout = dib::parseLayout(dib, pixelOffset, 0);
        if (static_cast<long long>(layout.width) * layout.height > maxPixels)
            return {};
        dib::MemorySource source(dib);
        return decodeDibAt(keyOf(header.data()), source, layout, QSize(layout.width, layout.height));
    } catch (const Error&) {
        return {};
    }
}

QImage Player::decodePackedBitmap(std::span<const unsigned char> dib, long long maxPixels)
{
    if (dib.empty())
        return {};
    try {
        const dib::Layout layout = dib::parseLayout(dib, -1, 0);
        if (static_cast<long long>(layout.width) * layout.height > maxPixels)
            return {};
        dib::MemorySource source(dib);
        return decodeDibAt(keyOf(dib.data()), source, layout, QSize(layout.width, layout.height));
    } catch (const Error&) {
        return {};
    }
}

} // namespace kar::gdi
