#pragma once

// The device context shared by the EMF and WMF players: pens, brushes and
// fonts in an object table, the mapping from logical coordinates to the box
// being drawn, the save/restore stack, paths and clipping, and the drawing
// primitives both record sets reduce to. The record parsers (Emf.cpp,
// Wmf.cpp) decode parameters and call in here; nothing here reads the file.
// The player is written in three parts: objects and state (GdiPlayer.cpp),
// drawing (GdiDraw.cpp) and text (GdiText.cpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QTransform>

#include "graphics/ByteReader.h"
#include "graphics/Dib.h"

class QPainter;

namespace kar::gdi {

// The work one draw may do, as an estimate of Qt's time in nanoseconds on an
// ordinary machine (see GdiLimits.h for what each part is charged). Real
// pictures stay far below; a hostile one stops here, after some tens of
// milliseconds, and shows what it drew.
inline constexpr double kMaxWorkPlayed = 40'000'000.0;
// Playback bounds: a hostile file cannot make one draw run longer than this.
inline constexpr size_t kMaxRecordsPlayed = 1'000'000;
inline constexpr size_t kMaxPointsPlayed = 2'000'000; // points, characters, clip rectangles
inline constexpr qsizetype kMaxTextRun = 4096;        // characters drawn of one text record
inline constexpr size_t kMaxSaveDepth = 256;
inline constexpr size_t kMaxObjects = 65536;
// Embedded bitmaps are decoded at the size they cover in the box (never
// larger than their own), so their cost follows what is shown. Per draw: the
// pixels decoded into plus the stored pixels walked to make them. The
// largest image one bitmap is decoded into (a bitmap shown larger is decoded
// smaller and stretched), and the largest pattern brush, decoded whole.
inline constexpr long long kMaxDibPixelsPlayed = 128LL * 1024 * 1024;
inline constexpr long long kMaxDibDecodedPixels = 4LL * 1024 * 1024;
inline constexpr long long kMaxPatternPixels = 1024LL * 1024;
// Decoded bitmaps a graphic keeps between draws, in pixels (16 MB).
inline constexpr long long kMaxCachedPixels = 4LL * 1024 * 1024;

// Bitmaps decoded by earlier draws of one graphic, keyed by where their bytes
// start in its file (which the graphic owns) and the size they were decoded
// at, so a repaint of the same size does not decode again.
struct BitmapCache {
    // Where the bitmap's header lies: its address, or its offset in a file left open.
    std::map<std::tuple<std::uint64_t, int, int>, QImage> images;
    long long pixels = 0;
};

// A bounds-checked little-endian view of one record. Reads outside the
// record yield 0; parsers check `has()` before trusting a field.
class RecordView {
public:
    RecordView(const unsigned char* data, size_t size) : p_(data), n_(size) {}
    size_t size() const { return n_; }
    bool has(size_t offset, size_t length) const { return rangeFits(offset, length, n_); }
    uint8_t u8(size_t off) const { return has(off, 1) ? p_[off] : 0; }
    uint16_t u16(size_t off) const { return has(off, 2) ? loadLe16(p_ + off) : 0; }
    int16_t i16(size_t off) const { return static_cast<int16_t>(u16(off)); }
    uint32_t u32(size_t off) const { return has(off, 4) ? loadLe32(p_ + off) : 0; }
    int32_t i32(size_t off) const { return static_cast<int32_t>(u32(off)); }
    float f32(size_t off) const
    {
        const uint32_t bits = u32(off);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // The bytes [offset, offset + length), or an empty span when they are not all inside.
    std::span<const unsigned char> bytes(size_t offset, size_t length) const
    {
        return has(offset, length) ? std::span<const unsigned char>(p_ + offset, length)
                                   : std::span<const unsigned char>();
    }

private:
    const unsigned char* p_;
    size_t n_;
};

// A COLORREF: red, green, blue, flags byte (palette forms are shown as RGB).
inline QColor colorRef(uint32_t c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// 8-bit text in a font's character set. Windows-1252 where the set is ANSI,
// default, or one we have no table for; the symbol set's codes as they are
// (the player maps them by the font when it draws them).
QString decodeAnsiText(std::span<const unsigned char> bytes, int charset);

struct Pen {
    uint32_t style = 0; // PS_* with end cap and join bits
    double width = 0;   // logical units; 0 is one device pixel
    QColor color = Qt::black;
};

struct Brush {
    uint32_t style = 0; // BS_SOLID
    QColor color = Qt::white;
    uint32_t hatch = 0;
    QImage pattern; // BS_DIBPATTERN*, when it decoded
};

struct Font {
    int height = 0; // logical units; negative: em height, positive: cell height
    int escapement = 0; // tenths of a degree, counter-clockwise
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int charset = 1; // DEFAULT_CHARSET
    int pitchAndFamily = 0;
    QString face;
};

struct Object {
    enum class Kind { Empty, Pen, Brush, Font, Other };
    Kind kind = Kind::Empty;
    Pen pen;
    Brush brush;
    Font font;
};

enum class Flavor { Emf, Wmf };

struct DibInfo {
    long long width = 0;
    long long height = 0;
    bool bottomUp = true;
};
// Width, height and row order from a DIB header, or none when it has no sane size.
std::optional<DibInfo> dibInfo(std::span<const unsigned char> header);

// Mapping modes (MM_*).
enum MapMode { kMmText = 1, kMmLoMetric, kMmHiMetric, kMmLoEnglish, kMmHiEnglish, kMmTwips, kMmIsotropic, kMmAnisotropic };

struct DcState {
    Pen pen;
    Brush brush;
    Font font;
    int mapMode = kMmText;
    QPointF windowOrg{0, 0};
    QPointF windowExt{1, 1};
    QPointF viewportOrg{0, 0};
    QPointF viewportExt{1, 1};
    QTransform world;
    QColor textColor = Qt::black;
    QColor bkColor = Qt::white;
    int bkMode = 2; // OPAQUE
    uint32_t textAlign = 0;
    int polyFillMode = 1; // ALTERNATE
    bool clockwise = false;
    QPointF current{0, 0};
    std::optional<QRegion> clip; // in target coordinates; none: the whole box
};

// Arc-like figures sharing one parameter form.
enum class ArcKind { Arc, ArcTo, Pie, Chord };

class Player {
public:
    // `deviceToTarget` maps the metafile's device space onto the target box
    // (painter coordinates before the painter's own transform). For WMF the
    // device is the box itself: `wmfWindow` is the initial window, mapped onto
    // `target`. `objectSlots` is the object table's size (bounded here).
    Player(QPainter& painter, Flavor flavor, const QRect& target, const QTransform& deviceToTarget,
           const QRectF& wmfWindow, size_t objectSlots, double devicePixelsPerMmX, double devicePixelsPerMmY);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    DcState& dc() { return dc_; }
    // Optional; the cache must outlive the player.
    void setBitmapCache(BitmapCache* cache) { cache_ = cache; }
    // Optional: a bitmap being decoded when a stop is requested is left out.
    void setStopToken(std::stop_token stop) { stop_ = std::move(stop); }
    // Optional: this draw may do `scale` (at least 1) times the work,
    // points, bitmap pixels and records of the bounds above.
    void setBudgetScale(double scale) { budgetScale_ = std::max(1.0, scale); }
    // The records this draw may play.
    size_t maxRecords() const { return static_cast<size_t>(static_cast<double>(kMaxRecordsPlayed) * budgetScale_); }

    // False once the point budget is spent; the caller stops playing.
    bool spend(size_t points);
    // Charges one record's fixed cost to the work budget; false once it is spent.
    bool spendRecord();
    bool exhausted() const { return exhausted_; }

    // Object table. EMF names the slot; WMF takes the lowest free one.
    void storeObject(size_t index, Object object);
    void storeObjectInFreeSlot(Object object);
    void selectObject(size_t index);
    void selectStockObject(uint32_t stock);
    void deleteObject(size_t index);

    void saveDc();
    void restoreDc(int which);

    void setMapMode(int mode);
    void setWindowOrg(QPointF p);
    void setWindowExt(QPointF e);
    void setViewportOrg(QPointF p);
    void setViewportExt(QPointF e);
    void offsetWindowOrg(QPointF d);
    void offsetViewportOrg(QPointF d);
    void scaleWindowExt(double xNum, double xDen, double yNum, double yDen);
    void scaleViewportExt(double xNum, double xDen, double yNum, double yDen);
    void setWorldTransform(const QTransform& t);
    void modifyWorldTransform(const QTransform& t, uint32_t mode);

    void moveTo(QPointF p);
    void lineTo(QPointF p);
    void polyline(const std::vector<QPointF>& pts);
    void polylineTo(const std::vector<QPointF>& pts);
    void polygon(const std::vector<QPointF>& pts);
    // `counts` splits `pts` into figures; the parser checked the sum.
    void polyPolygon(const std::vector<QPointF>& pts, const std::vector<uint32_t>& counts);
    void polyPolyline(const std::vector<QPointF>& pts, const std::vector<uint32_t>& counts);
    void polyBezier(const std::vector<QPointF>& pts);
    void polyBezierTo(const std::vector<QPointF>& pts);
    void rectangle(const QRectF& box);
    void roundRect(const QRectF& box, double cornerWidth, double cornerHeight);
    void ellipse(const QRectF& box);
    void arc(ArcKind kind, const QRectF& box, QPointF start, QPointF end);
    void setPixel(QPointF p, const QColor& c);

    void beginPath();
    void endPath();
    void closeFigure();
    void abortPath();
    void fillPath();
    void strokePath();
    void strokeAndFillPath();
    void selectClipPath(uint32_t mode);

    void intersectClipRect(const QRectF& r);
    void excludeClipRect(const QRectF& r);
    // Region in device coordinates; an empty list with RGN_COPY resets the clip.
    void selectClipRegion(const std::vector<QRectF>& deviceRects, uint32_t mode);
    void offsetClip(QPointF logicalDelta);

    // Text at `ref` (or the current position when TA_UPDATECP is set).
    // `dx` are logical advances per character (may be empty); `rect` is the
    // ETO_OPAQUE/ETO_CLIPPED rectangle.
    void textOut(QPointF ref, const QString& text, const std::vector<double>& dx, uint32_t options,
                 const std::optional<QRectF>& rect);

    // A blit without a source: pattern, black, white.
    void patBlt(const QRectF& dest, uint32_t rop);

    // A DIB split into header (with masks and palette) and pixel bytes, drawn
    // from `source` (its pixels, top row first) into the logical rectangle
    // `dest` (width/height may be negative to mirror). It is decoded at the
    // size the destination covers in the box, at most its own: a part of it
    // named by `source` is taken from the whole decoded at that scale. One
    // that does not decode, is not seen, or that the draw's budget cannot pay
    // for draws nothing.
    void drawBitmap(std::span<const unsigned char> header, std::span<const unsigned char> bits, const QRectF& dest,
                    const QRectF& source, uint32_t rop);
    // The same for a DIB whose pixels follow its header and palette.
    void drawPackedBitmap(std::span<const unsigned char> dib, const QRectF& dest, const QRectF& source, uint32_t rop);
    // The same for a DIB read from `dib` (its header, masks and palette in its
    // first 64 KB, its pixels at `pixelOffset`), as in a file left open: only
    // the stored rows the draw samples are read. `key` (the DIB's offset in
    // the file) names it in the bitmap cache.
    void drawBitmapFrom(std::uint64_t key, dib::Source& dib, long long pixelOffset, const QRectF& dest,
                        const QRectF& source, uint32_t rop);

    // A pattern brush's DIB, split as for drawBitmap, decoded whole. Null when
    // it does not decode, is larger than `maxPixels`, or the draw's bitmap
    // budget is spent.
    QImage decodeBitmap(std::span<const unsigned char> header, std::span<const unsigned char> bits,
                        long long maxPixels = kMaxPatternPixels);
    // The same for a DIB whose pixels follow its header and palette.
    QImage decodePackedBitmap(std::span<const unsigned char> dib, long long maxPixels = kMaxPatternPixels);

    // Pixels of embedded bitmaps charged so far in this draw: those decoded
    // into plus the stored ones walked.
    long long dibPixelsSpent() const { return dibPixelsSpent_; }

private:
    QTransform logicalToTarget() const;
    bool transformUsable(const QTransform& t) const;
    bool geometrySane(const QRectF& targetBounds) const;
    // The selected pen with its width in target pixels (`deviceScale` target
    // pixels per logical unit) and its dash style.
    QPen makePen(double deviceScale) const;
    QBrush makeBrush() const;
    void draw(const QPainterPath& logical, bool fill, bool stroke);
    void drawTargetPath(const QPainterPath& target, bool fill, bool stroke);
    void paintTarget(const QPainterPath& target, const QRectF& bounds, double scale, bool fill, bool stroke);
    void fillFigures(const QList<QPolygonF>& figures, const QBrush& brush);
    void strokeFigures(const QList<QPolygonF>& figures, QPen pen, double margin);
    void applyClip();
    void setClip(std::optional<QRegion> region);
    void combineClip(const QRegion& r, uint32_t mode);
    QPolygonF clampedTargetPolygon(const QRectF& logical) const;
    void addToPath(const QPainterPath& logical);
    QPainterPath arcPath(ArcKind kind, const QRectF& box, QPointF start, QPointF end, bool* ok) const;
    void setPainterTransform(const QTransform& t);

    QPainter& painter_;
    Flavor flavor_;
    QRect target_;
    QTransform base_; // the painter's own transform when playback began
    QTransform deviceToTarget_;
    double pxPerMmX_;
    double pxPerMmY_;
    DcState dc_;
    std::vector<DcState> saved_;
    // False once the work budget (about the pixels' worth of outline Qt
    // rasterizes) is spent; the draw then ends and shows what it got.
    bool spendWork(double units);
    // Whether `units` fit in what is left of the work budget.
    bool affordable(double units) const { return !exhausted_ && units <= kMaxWorkPlayed * budgetScale_ - workSpent_; }
    // Pixels of `target` (target coordinates) inside the visible part.
    double areaShown(const QRectF& target) const;
    // An image already decoded into: the bitmap at `key` decoded at `size`.
    const QImage* cached(std::uint64_t key, QSize size) const;
    void remember(std::uint64_t key, const QImage& image);
    // Charges decoding the bitmap `layout` describes into `size`; false when
    // the draw cannot pay for it (it is then left out, and the draw goes on).
    bool spendDibPixels(const dib::Layout& layout, QSize size);
    // The bitmap `dib` that `layout` describes decoded into `size` and
    // charged, or taken from the cache, where it is kept under `key` (where
    // its header lies in the file); null when it does not decode or cannot
    // be paid for.
    QImage decodeDibAt(std::uint64_t key, dib::Source& dib, const dib::Layout& layout, QSize size);
    // drawBitmap on `dib` with its pixels at `pixelOffset` (after the palette
    // when negative); `head` is its start, holding the header and palette.
    void drawDib(std::uint64_t key, dib::Source& dib, std::span<const unsigned char> head, long long pixelOffset,
                 const QRectF& dest, QRectF source, uint32_t rop);
    // A bitmap into a logical rectangle, decoded already.
    void drawImage(const QImage& image, const QRectF& dest, const QRectF& source, uint32_t rop);

    QRegion outerClip_;
    std::vector<std::unique_ptr<Object>> objects_;
    std::set<size_t> freed_; // WMF: free slots below highWater_
    size_t highWater_ = 0;
    long long dibPixelsSpent_ = 0;
    double workSpent_ = 0;
    QRectF visible_; // the part of the target the clip leaves, in target coordinates
    int visibleRects_ = 1; // the rectangles of that region
    BitmapCache* cache_ = nullptr;
    std::stop_token stop_;
    size_t pointsSpent_ = 0;
    double budgetScale_ = 1.0;
    bool exhausted_ = false;
    bool inPath_ = false;
    bool figureOpen_ = false;
    QPainterPath path_; // in target coordinates
    bool hasGui_;
};

} // namespace kar::gdi
