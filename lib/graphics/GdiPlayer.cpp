// The player's objects and state: the object table, save and restore, the
// mapping from logical coordinates to the box, the work budget and clipping.
#include "graphics/GdiPlayer.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QPainter>

#include "graphics/GdiLimits.h"

namespace kar::gdi {

using namespace detail;

// Borrows the painter for the player's lifetime: its state is saved here and restored in the
// destructor. The object table's size is fixed now and capped at kMaxObjects, so a file's header
// cannot ask for more. hasGui_ is false when there is no application object or only a
// QCoreApplication.
Player::Player(QPainter& painter, Flavor flavor, const QRect& target, const QTransform& deviceToTarget,
               const QRectF& wmfWindow, size_t objectSlots, double devicePixelsPerMmX, double devicePixelsPerMmY)
    : painter_(painter), flavor_(flavor), target_(target), deviceToTarget_(deviceToTarget),
      pxPerMmX_(devicePixelsPerMmX), pxPerMmY_(devicePixelsPerMmY),
      objects_(std::min(objectSlots, kMaxObjects)),
      hasGui_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
{
    painter_.save();
    // The caller's transform is kept so that later transforms are composed with it instead of
    // replacing it. The clip region read next is expressed in these same coordinates, so both must
    // be taken before the player changes the painter's transform.
    base_ = painter_.worldTransform();
    outerClip_ = painter_.hasClipping() ? painter_.clipRegion() & QRegion(target_) : QRegion(target_);
    painter_.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    // The window is stretched over the box by an anisotropic mapping. With a window 1000 units
    // wide and a box 200 pixels wide, each unit becomes 0.2 pixels.
    if (flavor_ == Flavor::Wmf) {
        dc_.mapMode = kMmAnisotropic;
        dc_.windowOrg = wmfWindow.topLeft();
        dc_.windowExt = QPointF(wmfWindow.width(), wmfWindow.height());
        dc_.viewportOrg = QPointF(target.x(), target.y());
        dc_.viewportExt = QPointF(target.width(), target.height());
    }
    // Must follow the setup of outerClip_ and dc_, which it reads; it also gives visible_ its
    // first value, on which areaShown depends.
    applyClip();
}

Player::~Player() { painter_.restore(); }

bool Player::spendWork(double units)
{
    // The negated comparison turns away NaN as well as negative costs. A refused cost is not
    // added, but exhausted_ stays set, and since spend() tests the same flag, running out of
    // either budget stops both.
    if (exhausted_ || !(units >= 0) || units > kMaxWorkPlayed * budgetScale_ - workSpent_) {
        exhausted_ = true;
        return false;
    }
    workSpent_ += units;
    return true;
}

bool Player::spendRecord() { return spendWork(kRecordWork); }

double Player::areaShown(const QRectF& target) const
{
    // visible_ is the bounding box of the clip, so for a clip of several rectangles this may
    // overestimate the area. A target wholly outside gives 0.
    const QRectF r = target.normalized().intersected(visible_);
    return r.width() * r.height();
}

bool Player::spend(size_t points)
{
    // Points are counted apart from work units, but both limits grow with budgetScale_ and share
    // the exhausted_ flag.
    if (exhausted_ || static_cast<double>(points) > static_cast<double>(kMaxPointsPlayed) * budgetScale_ - static_cast<double>(pointsSpent_)) {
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

// For records that do not name a slot: a freed index is reused before a new one is taken. With
// highWater_ at 3 and slot 1 freed, the next object goes to 1 and the one after to 3, which keeps
// the numbering that later select records count on.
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

// The attributes are assigned into dc_, which remembers no index, so deleting or replacing the
// object later does not change what is selected. An empty or out-of-range slot leaves the
// selection as it was.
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
    // Slots at or above highWater_ were not handed out by storeObjectInFreeSlot; listing them as
    // freed would let the same index be given out twice. The check for an empty slot above keeps a
    // second delete from getting this far.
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

// Negative numbers count back from the newest save, positive ones count from the oldest, starting
// at 1; zero is ignored. With three saves, -1 restores index 2 and leaves two saves, while 1
// restores index 0 and leaves none.
void Player::restoreDc(int which)
{
    // Widened so that negating the smallest int cannot overflow.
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
    // Copied before the resize, which discards this entry and every later one.
    dc_ = saved_[static_cast<size_t>(keep)];
    saved_.resize(static_cast<size_t>(keep));
    // The painter still has the clip of the state just left.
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
    // logicalToTarget divides by the window extent, so zero must never be stored.
    if (e.x() == 0 || e.y() == 0)
        return;
    // Under the fixed modes the scale does not come from the extents, so a record setting them
    // counts only after an isotropic or anisotropic mode is chosen.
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
    // Goes through the setter so that a product of zero, or a fixed map mode, leaves the extent
    // alone. An extent of 1000 scaled by 1/2 becomes 500.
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
    // An unusable matrix is dropped and the previous one stays in force. Products from
    // modifyWorldTransform pass through here too, so repeated multiplication cannot grow without
    // bound.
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

// Composes the whole path in Qt's order, where the left factor applies first: world, minus the
// window origin, scale, plus the viewport origin, then device to target. With window origin 100,
// extents 1000 and 500 and viewport origin 10, logical 300 becomes 200, then 100, then device 110.
QTransform Player::logicalToTarget() const
{
    double sx = 1, sy = 1;
    auto fixed = [&](double mmPerUnit) {
        sx = mmPerUnit * pxPerMmX_;
        // In the fixed modes y grows upwards, on the device downwards, hence the sign.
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
        // The smaller scale serves both axes, each keeping its own direction: 2 and -0.5 become
        // 0.5 and -0.5.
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
    // Entries other than zero here would mean perspective; only affine maps are accepted.
    return t.m13() == 0 && t.m23() == 0;
}

bool Player::geometrySane(const QRectF& b) const
{
    return finite(b.left()) && finite(b.top()) && finite(b.right()) && finite(b.bottom()) &&
           std::abs(b.left()) < kCoordLimit && std::abs(b.right()) < kCoordLimit &&
           std::abs(b.top()) < kCoordLimit && std::abs(b.bottom()) < kCoordLimit;
}

// Takes a transform ending in target coordinates and appends the caller's own.
void Player::setPainterTransform(const QTransform& t) { painter_.setWorldTransform(t * base_); }

// ---- clipping ----

QPolygonF Player::clampedTargetPolygon(const QRectF& logical) const
{
    const QTransform t = logicalToTarget();
    if (!transformUsable(t))
        return {};
    // Mapped as a polygon, not a rectangle, so rotation and shear survive. Clamping to 1000 pixels
    // around the box keeps the later conversion to integers in range.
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
    // Having no clip counts as the whole box, so excluding from it leaves the rest of the box.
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
    // Copying an empty list lifts the clip; with other modes it changes nothing.
    if (deviceRects.empty()) {
        if (mode == 5)
            setClip(std::nullopt);
        return;
    }
    // Each rectangle is merged into the region built so far.
    const double n = static_cast<double>(deviceRects.size());
    // Charged before building, as merging grows with the square of the count: 100 rectangles cost
    // 100 * (20 + 200) = 22000 units, and 400 points besides.
    if (deviceRects.size() > static_cast<size_t>(kMaxClipRects) || !spend(deviceRects.size() * 4) ||
        !spendWork(n * (kClipRectWork + n * kClipMergeWork)))
        return;
    QRegion r;
    const QRectF limit = QRectF(target_).adjusted(-1000, -1000, 1000, 1000);
    for (const QRectF& d : deviceRects) {
        // These rectangles are already in device coordinates, so the window and world mappings are
        // left out.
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
    // Subtracting the mapped origin cancels translation, leaving only scale and rotation: at scale
    // 0.5 an offset of 10 moves the clip 5 pixels.
    const QPointF d = t.map(logicalDelta) - t.map(QPointF(0, 0));
    if (!finite(d.x()) || !finite(d.y()) || std::abs(d.x()) > kCoordLimit || std::abs(d.y()) > kCoordLimit)
        return;
    QRegion moved = *dc_.clip;
    moved.translate(qRound(d.x()), qRound(d.y()));
    setClip(moved);
}

void Player::setClip(std::optional<QRegion> region)
{
    // A region with too many rectangles is refused and the former clip stays; nullopt removes the
    // clip.
    if (region && region->rectCount() > kMaxClipRects)
        return;
    dc_.clip = std::move(region);
    applyClip();
}

void Player::applyClip()
{
    // Setting the painter's clip costs about as much as drawing a figure.
    const double rects = dc_.clip ? static_cast<double>(dc_.clip->rectCount()) : 1.0;
    if ((dc_.clip && !spend(static_cast<size_t>(dc_.clip->rectCount()))) ||
        !spendWork(kFigureWork + rects * kClipRectWork))
        return; // the draw ends at the next record
    // Intersecting with outerClip_ keeps drawing inside the box and the caller's clip, whatever
    // the records select.
    const QRegion visible = dc_.clip ? outerClip_ & *dc_.clip : outerClip_;
    visible_ = QRectF(visible.boundingRect());
    visibleRects_ = visible.rectCount();
    // The clip region is read in the painter's current coordinates, so the base transform must be
    // set first. It stays set afterwards, so drawing in other coordinates needs
    // setPainterTransform again.
    painter_.setWorldTransform(base_);
    painter_.setClipRegion(visible);
}

} // namespace kar::gdi
