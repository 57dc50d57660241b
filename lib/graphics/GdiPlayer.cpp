#include "graphics/GdiPlayer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QSet>
#include <QGuiApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QStringDecoder>

#include "base/Error.h"
#include "graphics/Decoders.h"

namespace kar::gdi {
namespace {

// Device coordinates beyond this (in target pixels) are no picture, and
// QPainter's time grows with a figure's size even where it is clipped away,
// so such geometry is skipped.
constexpr double kCoordLimit = 1'000'000.0;
// The sum of the figures' widths and heights one draw may rasterize, in
// target pixels: a few seconds' work at most. Real pictures stay far below.
constexpr double kMaxExtentPlayed = 20'000'000.0;
// Dash patterns over huge figures would create millions of segments.
constexpr double kDashExtentLimit = 100'000.0;
// Clip regions built from many rectangles get slow to combine; combining
// and applying them is also charged to the point budget by their size.
constexpr int kMaxClipRects = 1024;
// A character costs about as much as this many points.
constexpr size_t kCharacterCost = 4;

// Windows-1252 differs from Latin-1 only in 0x80..0x9F.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString decodeCp1252(std::span<const unsigned char> bytes)
{
    QString s;
    s.reserve(static_cast<qsizetype>(bytes.size()));
    for (unsigned char b : bytes)
        s.append(QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b)));
    return s;
}

const char* charsetEncoding(int charset)
{
    switch (charset) {
    case 128: return "Shift_JIS";
    case 129: return "windows-949";
    case 134: return "GBK";
    case 136: return "Big5";
    case 161: return "windows-1253";
    case 162: return "windows-1254";
    case 163: return "windows-1258";
    case 177: return "windows-1255";
    case 178: return "windows-1256";
    case 186: return "windows-1257";
    case 204: return "windows-1251";
    case 222: return "windows-874";
    case 238: return "windows-1250";
    case 255: return "IBM437";
    default: return nullptr;
    }
}

bool finite(double v) { return std::isfinite(v); }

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

// An installed family for the font's face name, or one of the DejaVu
// families by the face's look. Unknown names are never handed to Qt: each
// would start a font-configuration search and stay in its caches.
QString resolveFamily(const Font& font)
{
    static const QSet<QString> installed = [] {
        QSet<QString> set;
        for (const QString& family : QFontDatabase::families())
            set.insert(family.toLower());
        return set;
    }();
    const QString lower = font.face.toLower();
    if (!lower.isEmpty() && installed.contains(lower))
        return font.face;
    const int family = font.pitchAndFamily & 0xF0;
    if ((font.pitchAndFamily & 3) == 1 || family == 0x30 || lower.contains(u"courier") || lower.contains(u"mono") ||
        lower.contains(u"consol"))
        return QStringLiteral("DejaVu Sans Mono");
    if (!lower.contains(u"sans") &&
        (family == 0x10 || lower.contains(u"times") || lower.contains(u"serif") || lower.contains(u"roman") ||
         lower.contains(u"georgia") || lower.contains(u"garamond")))
        return QStringLiteral("DejaVu Serif");
    return QStringLiteral("DejaVu Sans");
}

} // namespace

QString decodeAnsiText(std::span<const unsigned char> bytes, int charset)
{
    if (const char* name = charsetEncoding(charset)) {
        QStringDecoder decoder(name);
        if (decoder.isValid()) {
            QString s = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
            if (!decoder.hasError())
                return s;
        }
    }
    return decodeCp1252(bytes);
}

Player::Player(QPainter& painter, Flavor flavor, const QRect& target, const QTransform& deviceToTarget,
               const QRectF& wmfWindow, size_t objectSlots, double devicePixelsPerMmX, double devicePixelsPerMmY)
    : painter_(painter), flavor_(flavor), target_(target), deviceToTarget_(deviceToTarget),
      pxPerMmX_(devicePixelsPerMmX), pxPerMmY_(devicePixelsPerMmY),
      objects_(std::min(objectSlots, kMaxObjects)),
      hasGui_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
{
    painter_.save();
    base_ = painter_.worldTransform();
    outerClip_ = painter_.hasClipping() ? painter_.clipRegion() & QRegion(target_) : QRegion(target_);
    painter_.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    if (flavor_ == Flavor::Wmf) {
        dc_.mapMode = kMmAnisotropic;
        dc_.windowOrg = wmfWindow.topLeft();
        dc_.windowExt = QPointF(wmfWindow.width(), wmfWindow.height());
        dc_.viewportOrg = QPointF(target.x(), target.y());
        dc_.viewportExt = QPointF(target.width(), target.height());
    }
    applyClip();
}

Player::~Player() { painter_.restore(); }

bool Player::spendExtent(double extent)
{
    if (exhausted_ || !(extent >= 0) || extent > kMaxExtentPlayed - extentSpent_) {
        exhausted_ = true;
        return false;
    }
    extentSpent_ += extent + 1.0;
    return true;
}

bool Player::spend(size_t points)
{
    if (exhausted_ || points > kMaxPointsPlayed - pointsSpent_) {
        exhausted_ = true;
        return false;
    }
    pointsSpent_ += points;
    return true;
}

// ---- objects ----

void Player::storeObject(size_t index, Object object)
{
    if (index >= objects_.size())
        return;
    objects_[index] = std::make_unique<Object>(std::move(object));
}

void Player::storeObjectInFreeSlot(Object object)
{
    size_t index;
    if (!freed_.empty()) {
        index = *freed_.begin();
        freed_.erase(freed_.begin());
    } else if (highWater_ < objects_.size()) {
        index = highWater_++;
    } else {
        return; // table full: creation fails, as it would on a device
    }
    objects_[index] = std::make_unique<Object>(std::move(object));
}

void Player::selectObject(size_t index)
{
    if (index >= objects_.size() || !objects_[index])
        return;
    const Object& o = *objects_[index];
    switch (o.kind) {
    case Object::Kind::Pen: dc_.pen = o.pen; break;
    case Object::Kind::Brush: dc_.brush = o.brush; break;
    case Object::Kind::Font: dc_.font = o.font; break;
    default: break;
    }
}

void Player::selectStockObject(uint32_t stock)
{
    auto solid = [](int gray) {
        Brush b;
        b.color = QColor(gray, gray, gray);
        return b;
    };
    switch (stock) {
    case 0: dc_.brush = solid(255); break;
    case 1: dc_.brush = solid(192); break;
    case 2: dc_.brush = solid(128); break;
    case 3: dc_.brush = solid(64); break;
    case 4: dc_.brush = solid(0); break;
    case 5: dc_.brush = Brush{1, Qt::white, 0, {}}; break;
    case 6: dc_.pen = Pen{0, 0, Qt::white}; break;
    case 7: dc_.pen = Pen{}; break;
    case 8: dc_.pen = Pen{5, 0, Qt::black}; break;
    case 18: dc_.brush = solid(255); break; // DC_BRUSH
    case 19: dc_.pen = Pen{}; break;        // DC_PEN
    default:
        if (stock >= 10 && stock <= 17)
            dc_.font = Font{};
        break;
    }
}

void Player::deleteObject(size_t index)
{
    if (index >= objects_.size() || !objects_[index])
        return;
    objects_[index].reset();
    if (flavor_ == Flavor::Wmf && index < highWater_)
        freed_.insert(index);
}

// ---- save / restore ----

void Player::saveDc()
{
    // Beyond the bound the save is refused, as a device refuses when out of memory.
    if (saved_.size() < kMaxSaveDepth)
        saved_.push_back(dc_);
}

void Player::restoreDc(int which)
{
    const long long n = which;
    const long long depth = static_cast<long long>(saved_.size());
    long long keep; // the index of the state restored
    if (n < 0) {
        if (-n > depth)
            return; // below the bottom of the stack: ignored
        keep = depth + n;
    } else if (n > 0) {
        if (n > depth)
            return;
        keep = n - 1;
    } else {
        return;
    }
    dc_ = saved_[static_cast<size_t>(keep)];
    saved_.resize(static_cast<size_t>(keep));
    applyClip();
}

// ---- mapping ----

void Player::setMapMode(int mode)
{
    if (mode < kMmText || mode > kMmAnisotropic)
        return;
    if (flavor_ == Flavor::Wmf) {
        // The box is the only device a metafile is played on: fixed modes
        // keep mapping the window onto it.
        dc_.mapMode = mode == kMmIsotropic ? kMmIsotropic : kMmAnisotropic;
        return;
    }
    dc_.mapMode = mode;
}

void Player::setWindowOrg(QPointF p) { dc_.windowOrg = p; }

void Player::setWindowExt(QPointF e)
{
    if (e.x() == 0 || e.y() == 0)
        return;
    if (flavor_ == Flavor::Emf && dc_.mapMode != kMmIsotropic && dc_.mapMode != kMmAnisotropic)
        return;
    dc_.windowExt = e;
}

void Player::setViewportOrg(QPointF p)
{
    // A WMF's viewport records describe the device it was recorded on; the
    // picture's viewport is the box it is drawn into.
    if (flavor_ == Flavor::Wmf)
        return;
    dc_.viewportOrg = p;
}

void Player::setViewportExt(QPointF e)
{
    if (flavor_ == Flavor::Wmf || e.x() == 0 || e.y() == 0)
        return;
    if (dc_.mapMode != kMmIsotropic && dc_.mapMode != kMmAnisotropic)
        return;
    dc_.viewportExt = e;
}

void Player::offsetWindowOrg(QPointF d) { dc_.windowOrg += d; }

void Player::offsetViewportOrg(QPointF d)
{
    if (flavor_ == Flavor::Wmf)
        return;
    dc_.viewportOrg += d;
}

void Player::scaleWindowExt(double xNum, double xDen, double yNum, double yDen)
{
    if (xDen == 0 || yDen == 0)
        return;
    setWindowExt(QPointF(dc_.windowExt.x() * xNum / xDen, dc_.windowExt.y() * yNum / yDen));
}

void Player::scaleViewportExt(double xNum, double xDen, double yNum, double yDen)
{
    if (xDen == 0 || yDen == 0)
        return;
    setViewportExt(QPointF(dc_.viewportExt.x() * xNum / xDen, dc_.viewportExt.y() * yNum / yDen));
}

void Player::setWorldTransform(const QTransform& t)
{
    if (transformUsable(t))
        dc_.world = t;
}

void Player::modifyWorldTransform(const QTransform& t, uint32_t mode)
{
    switch (mode) {
    case 1: dc_.world = QTransform(); break;   // MWT_IDENTITY
    case 2: setWorldTransform(t * dc_.world); break; // MWT_LEFTMULTIPLY: t applies first
    case 3: setWorldTransform(dc_.world * t); break; // MWT_RIGHTMULTIPLY
    case 4: setWorldTransform(t); break;       // MWT_SET
    default: break;
    }
}

QTransform Player::logicalToTarget() const
{
    double sx = 1, sy = 1;
    auto fixed = [&](double mmPerUnit) {
        sx = mmPerUnit * pxPerMmX_;
        sy = -mmPerUnit * pxPerMmY_;
    };
    switch (dc_.mapMode) {
    case kMmLoMetric: fixed(0.1); break;
    case kMmHiMetric: fixed(0.01); break;
    case kMmLoEnglish: fixed(0.254); break;
    case kMmHiEnglish: fixed(0.0254); break;
    case kMmTwips: fixed(25.4 / 1440.0); break;
    case kMmIsotropic:
    case kMmAnisotropic:
        sx = dc_.viewportExt.x() / dc_.windowExt.x();
        sy = dc_.viewportExt.y() / dc_.windowExt.y();
        if (dc_.mapMode == kMmIsotropic) {
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default: break;
    }
    const QTransform toDevice = QTransform::fromTranslate(-dc_.windowOrg.x(), -dc_.windowOrg.y()) *
                                QTransform::fromScale(sx, sy) *
                                QTransform::fromTranslate(dc_.viewportOrg.x(), dc_.viewportOrg.y());
    return dc_.world * toDevice * deviceToTarget_;
}

bool Player::transformUsable(const QTransform& t) const
{
    const double m[] = {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
    for (double v : m)
        if (!finite(v) || std::abs(v) > 1e12)
            return false;
    return t.m13() == 0 && t.m23() == 0;
}

bool Player::geometrySane(const QRectF& b) const
{
    return finite(b.left()) && finite(b.top()) && finite(b.right()) && finite(b.bottom()) &&
           std::abs(b.left()) < kCoordLimit && std::abs(b.right()) < kCoordLimit &&
           std::abs(b.top()) < kCoordLimit && std::abs(b.bottom()) < kCoordLimit;
}

void Player::setPainterTransform(const QTransform& t) { painter_.setWorldTransform(t * base_); }

// ---- pens and brushes ----

QPen Player::makePen(double deviceScale, bool widthInTarget, bool dashesAllowed) const
{
    const uint32_t style = dc_.pen.style & 0xF;
    if (style == 5) // PS_NULL
        return Qt::NoPen;
    QPen pen(dc_.pen.color);
    // Wider than this covers the whole box anyway.
    const double maxDevice = 4.0 * (target_.width() + target_.height()) + 64.0;
    double width = dc_.pen.width;
    double deviceWidth = width * deviceScale;
    if (!(deviceWidth >= 1.0)) {
        pen.setWidthF(0); // cosmetic: one device pixel, as the thinnest line a device draws
    } else {
        if (deviceWidth > maxDevice) {
            deviceWidth = maxDevice;
            width = maxDevice / deviceScale;
        }
        pen.setWidthF(widthInTarget ? deviceWidth : width);
    }
    if (dashesAllowed) {
        switch (style) {
        case 1: pen.setStyle(Qt::DashLine); break;
        case 2: case 8: pen.setStyle(Qt::DotLine); break;
        case 3: pen.setStyle(Qt::DashDotLine); break;
        case 4: pen.setStyle(Qt::DashDotDotLine); break;
        default: break;
        }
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
    if (!geometrySane(bounds) || !spendExtent(bounds.width() + bounds.height()))
        return;
    const double scale = std::sqrt(std::abs(t.determinant()));
    const bool dashes = bounds.width() + bounds.height() < kDashExtentLimit;
    QPainterPath p = logical;
    p.setFillRule(dc_.polyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    setPainterTransform(t);
    if (fill && dc_.brush.style == 2 && dc_.bkMode == 2) {
        painter_.setPen(Qt::NoPen);
        painter_.setBrush(dc_.bkColor);
        painter_.drawPath(p);
    }
    painter_.setPen(stroke ? makePen(scale, false, dashes) : QPen(Qt::NoPen));
    painter_.setBrush(fill ? makeBrush() : QBrush(Qt::NoBrush));
    painter_.drawPath(p);
}

void Player::drawTargetPath(const QPainterPath& target, bool fill, bool stroke)
{
    const QRectF bounds = target.controlPointRect();
    if (!geometrySane(bounds) || !spendExtent(bounds.width() + bounds.height()))
        return;
    const QTransform t = logicalToTarget();
    const double scale = transformUsable(t) ? std::sqrt(std::abs(t.determinant())) : 1.0;
    QPainterPath p = target;
    p.setFillRule(dc_.polyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    setPainterTransform(QTransform());
    painter_.setPen(stroke ? makePen(scale, true, bounds.width() + bounds.height() < kDashExtentLimit)
                           : QPen(Qt::NoPen));
    painter_.setBrush(fill ? makeBrush() : QBrush(Qt::NoBrush));
    painter_.drawPath(p);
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
    if (!geometrySane(QRectF(d, QSizeF(1, 1))))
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
        path_.setFillRule(dc_.polyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
        // QRegion leaks on polygons with coordinates in the millions, so the
        // path is cut to the box first.
        const QRectF limit = QRectF(target_).adjusted(-2, -2, 2, 2);
        QPainterPath inside = path_;
        if (!limit.contains(b)) {
            QPainterPath box;
            box.addRect(limit);
            inside = path_.intersected(box);
        }
        const QPolygonF poly = inside.toFillPolygon();
        if (poly.size() <= 100000 && limit.adjusted(-1, -1, 1, 1).contains(poly.boundingRect()))
            combineClip(QRegion(poly.toPolygon(), inside.fillRule()), mode);
    }
    path_ = QPainterPath();
}

// ---- clipping ----

QPolygonF Player::clampedTargetPolygon(const QRectF& logical) const
{
    const QTransform t = logicalToTarget();
    if (!transformUsable(t))
        return {};
    QPolygonF poly = t.map(QPolygonF(logical.normalized()));
    const QRectF limit = QRectF(target_).adjusted(-1000, -1000, 1000, 1000);
    for (QPointF& p : poly) {
        p.setX(std::clamp(finite(p.x()) ? p.x() : 0.0, limit.left(), limit.right()));
        p.setY(std::clamp(finite(p.y()) ? p.y() : 0.0, limit.top(), limit.bottom()));
    }
    return poly;
}

void Player::combineClip(const QRegion& r, uint32_t mode)
{
    const QRegion current = dc_.clip ? *dc_.clip : QRegion(target_);
    if (!spend(static_cast<size_t>(current.rectCount()) + static_cast<size_t>(r.rectCount())))
        return;
    switch (mode) {
    case 1: setClip(current & r); break; // RGN_AND
    case 2: setClip(current | r); break; // RGN_OR
    case 3: setClip(current ^ r); break; // RGN_XOR
    case 4: setClip(current - r); break; // RGN_DIFF
    case 5: setClip(r); break;           // RGN_COPY
    default: break;
    }
}

void Player::intersectClipRect(const QRectF& r)
{
    const QPolygonF poly = clampedTargetPolygon(r);
    if (!poly.isEmpty())
        combineClip(QRegion(poly.toPolygon()), 1);
}

void Player::excludeClipRect(const QRectF& r)
{
    const QPolygonF poly = clampedTargetPolygon(r);
    if (!poly.isEmpty())
        combineClip(QRegion(poly.toPolygon()), 4);
}

void Player::selectClipRegion(const std::vector<QRectF>& deviceRects, uint32_t mode)
{
    if (deviceRects.empty()) {
        if (mode == 5)
            setClip(std::nullopt);
        return;
    }
    if (deviceRects.size() > static_cast<size_t>(kMaxClipRects) || !spend(deviceRects.size() * 4))
        return;
    QRegion r;
    const QRectF limit = QRectF(target_).adjusted(-1000, -1000, 1000, 1000);
    for (const QRectF& d : deviceRects) {
        const QRectF m = deviceToTarget_.mapRect(d.normalized()).intersected(limit);
        if (!m.isEmpty())
            r |= QRegion(m.toAlignedRect());
        if (r.rectCount() > kMaxClipRects)
            return;
    }
    combineClip(r, mode);
}

void Player::offsetClip(QPointF logicalDelta)
{
    if (!dc_.clip)
        return;
    const QTransform t = logicalToTarget();
    if (!transformUsable(t))
        return;
    const QPointF d = t.map(logicalDelta) - t.map(QPointF(0, 0));
    if (!finite(d.x()) || !finite(d.y()) || std::abs(d.x()) > kCoordLimit || std::abs(d.y()) > kCoordLimit)
        return;
    QRegion moved = *dc_.clip;
    moved.translate(qRound(d.x()), qRound(d.y()));
    setClip(moved);
}

void Player::setClip(std::optional<QRegion> region)
{
    if (region && region->rectCount() > kMaxClipRects)
        return;
    dc_.clip = std::move(region);
    applyClip();
}

void Player::applyClip()
{
    if (dc_.clip && !spend(static_cast<size_t>(dc_.clip->rectCount())))
        return; // the draw ends at the next record
    painter_.setWorldTransform(base_);
    painter_.setClipRegion(dc_.clip ? outerClip_ & *dc_.clip : outerClip_);
}

// ---- text ----

void Player::textOut(QPointF ref, const QString& text, const std::vector<double>& dx, uint32_t options,
                     const std::optional<QRectF>& rect)
{
    // QFont needs the GUI application; without one (a command-line caller)
    // the text is left out rather than aborting.
    if (!hasGui_ || inPath_ || exhausted_)
        return;
    const QTransform t = logicalToTarget();
    if (!transformUsable(t))
        return;
    const bool updateCp = dc_.textAlign & 1;
    if (updateCp)
        ref = dc_.current;

    constexpr uint32_t kOpaque = 0x2, kClipped = 0x4;
    if (rect && (options & kOpaque)) {
        QPainterPath r;
        r.addRect(rect->normalized());
        const QRectF b = t.mapRect(r.controlPointRect());
        if (geometrySane(b)) {
            setPainterTransform(t);
            painter_.fillPath(r, dc_.bkColor);
        }
    }
    if (text.isEmpty())
        return;
    const QString shown = text.left(kMaxTextRun);
    if (!spend(static_cast<size_t>(shown.size()) * kCharacterCost))
        return;

    // Vertical and horizontal scale of one logical unit, in target pixels.
    const double k = std::hypot(t.m21(), t.m22());
    const double kx = std::hypot(t.m11(), t.m12());
    if (!(k > 0) || !(kx > 0))
        return;

    QFont font(resolveFamily(dc_.font));
    double em;
    if (dc_.font.height == 0) {
        em = 16.0; // the device's default font size, in device pixels
    } else if (dc_.font.height < 0) {
        em = -static_cast<double>(dc_.font.height) * k;
    } else {
        QFont probe = font;
        probe.setPixelSize(100);
        const double cell = QFontMetricsF(probe).height();
        em = dc_.font.height * k * (cell > 0 ? 100.0 / cell : 1.0);
    }
    if (!(em >= 0.5) || em > 20000.0)
        return; // invisible, or a glyph larger than any box
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(em))));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(dc_.font.weight == 0 ? 400 : dc_.font.weight, 100, 900)));
    font.setItalic(dc_.font.italic);
    font.setUnderline(dc_.font.underline);
    font.setStrikeOut(dc_.font.strikeOut);
    const QFontMetricsF fm(font);

    double width = 0;
    if (!dx.empty()) {
        for (double d : dx)
            width += d * k;
    } else {
        width = fm.horizontalAdvance(shown);
    }
    if (!finite(width) || std::abs(width) > kCoordLimit)
        return;

    const QPointF origin = t.map(ref);
    if (!geometrySane(QRectF(origin, QSizeF(1, 1))) ||
        !spendExtent(em * 2.0 * static_cast<double>(shown.size()) * std::max(1.0, kx / k)))
        return;
    double x0 = 0;
    switch (dc_.textAlign & 6) {
    case 6: x0 = -width / 2; break; // TA_CENTER
    case 2: x0 = -width; break;     // TA_RIGHT
    default: break;
    }
    double baseline = fm.ascent(); // TA_TOP
    switch (dc_.textAlign & 24) {
    case 24: baseline = 0; break;           // TA_BASELINE
    case 8: baseline = -fm.descent(); break; // TA_BOTTOM
    default: break;
    }
    const double angle = std::atan2(t.m12(), t.m11()) * 180.0 / std::numbers::pi - dc_.font.escapement / 10.0;
    QTransform local;
    local.translate(origin.x(), origin.y());
    local.rotate(angle);
    // Qt's glyph cache fails on glyphs stretched far out of shape (it crashed
    // under fuzzing), and no legible text needs more than this.
    local.scale(std::clamp(kx / k, 1.0 / 16, 16.0), 1.0);

    painter_.save();
    if (rect && (options & kClipped)) {
        setPainterTransform(t);
        painter_.setClipRect(rect->normalized(), Qt::IntersectClip);
    }
    setPainterTransform(local);
    if (dc_.bkMode == 2)
        painter_.fillRect(QRectF(x0, baseline - fm.ascent(), width, fm.ascent() + fm.descent()), dc_.bkColor);
    painter_.setFont(font);
    painter_.setPen(dc_.textColor);
    if (dx.empty()) {
        painter_.drawText(QPointF(x0, baseline), shown);
    } else {
        double x = x0;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            qsizetype n = 1;
            if (shown[i].isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate())
                n = 2;
            painter_.drawText(QPointF(x, baseline), shown.mid(i, n));
            for (qsizetype j = 0; j < n && static_cast<size_t>(i + j) < dx.size(); ++j)
                x += dx[static_cast<size_t>(i + j)] * k;
            i += n - 1;
        }
    }
    painter_.restore();
    if (updateCp)
        dc_.current = QPointF(ref.x() + width / k, ref.y());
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
    if (!geometrySane(t.mapRect(d)))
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
    if (d.isEmpty() || !geometrySane(t.mapRect(d)))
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

bool Player::spendDibPixels(std::span<const unsigned char> header, long long maxPixels)
{
    const auto info = dibInfo(header);
    if (!info || info->width > kMaxSide || info->height > kMaxSide)
        return false;
    const long long pixels = info->width * info->height;
    if (pixels > maxPixels || pixels > kMaxDibPixelsPlayed - dibPixelsSpent_)
        return false;
    dibPixelsSpent_ += pixels;
    return true;
}

const QImage* Player::cached(const unsigned char* key) const
{
    if (!cache_)
        return nullptr;
    const auto it = cache_->images.find(key);
    return it == cache_->images.end() ? nullptr : &it->second;
}

void Player::remember(const unsigned char* key, const QImage& image)
{
    if (!cache_ || image.isNull())
        return;
    const long long pixels = static_cast<long long>(image.width()) * image.height();
    if (pixels > kMaxCachedPixels - cache_->pixels)
        return;
    cache_->pixels += pixels;
    cache_->images.emplace(key, image);
}

QImage Player::decodeBitmap(std::span<const unsigned char> header, std::span<const unsigned char> bits,
                            long long maxPixels)
{
    if (const QImage* hit = cached(header.data()))
        return *hit;
    if (!spendDibPixels(header, maxPixels))
        return {};
    std::vector<unsigned char> joined;
    joined.reserve(header.size() + bits.size());
    joined.insert(joined.end(), header.begin(), header.end());
    joined.insert(joined.end(), bits.begin(), bits.end());
    try {
        QImage image = decodeDib(joined, static_cast<long long>(header.size()));
        remember(header.data(), image);
        return image;
    } catch (const Error&) {
        return {}; // a bitmap that does not decode draws nothing
    }
}

QImage Player::decodePackedBitmap(std::span<const unsigned char> dib, long long maxPixels)
{
    if (const QImage* hit = cached(dib.data()))
        return *hit;
    if (!spendDibPixels(dib, maxPixels))
        return {};
    try {
        QImage image = decodeDib(dib);
        remember(dib.data(), image);
        return image;
    } catch (const Error&) {
        return {};
    }
}

} // namespace kar::gdi
