#include "graphics/Wmf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stop_token>

#include <QPainter>

#include "base/Error.h"
#include "graphics/GdiPlayer.h"
#include "graphics/MetafileRecords.h"

namespace kar {
namespace {

using gdi::FileRecords;
using gdi::MemoryRecords;
using gdi::Player;
using gdi::RecordView;
using gdi::Records;

[[noreturn]] void invalid() { throw Error(kPictureError, "Metafile is not valid"); }

// Record functions played (META_*).
enum : uint16_t {
    kEof = 0x0000, kSaveDc = 0x001E, kCreatePalette = 0x00F7, kSetBkMode = 0x0102,
    kSetMapMode = 0x0103, kSetPolyFillMode = 0x0106, kRestoreDc = 0x0127, kSelectObject = 0x012D,
    kSetTextAlign = 0x012E, kDibCreatePatternBrush = 0x0142, kDeleteObject = 0x01F0,
    kCreatePatternBrush = 0x01F9, kSetBkColor = 0x0201, kSetTextColor = 0x0209,
    kSetWindowOrg = 0x020B, kSetWindowExt = 0x020C, kSetViewportOrg = 0x020D,
    kSetViewportExt = 0x020E, kOffsetWindowOrg = 0x020F, kOffsetViewportOrg = 0x0211,
    kLineTo = 0x0213, kMoveTo = 0x0214, kOffsetClipRgn = 0x0220, kCreatePenIndirect = 0x02FA,
    kCreateFontIndirect = 0x02FB, kCreateBrushIndirect = 0x02FC, kPolygon = 0x0324,
    kPolyline = 0x0325, kScaleWindowExt = 0x0410, kScaleViewportExt = 0x0412,
    kExcludeClipRect = 0x0415, kIntersectClipRect = 0x0416, kEllipse = 0x0418,
    kRectangle = 0x041B, kSetPixel = 0x041F, kTextOut = 0x0521, kPolyPolygon = 0x0538,
    kRoundRect = 0x061C, kPatBlt = 0x061D, kCreateRegion = 0x06FF, kArc = 0x0817, kPie = 0x081A,
    kChord = 0x0830, kExtTextOut = 0x0A32, kDibBitBlt = 0x0940, kDibStretchBlt = 0x0B41,
    kSetDibToDev = 0x0D33, kStretchDib = 0x0F43, kCreateBrush = 0x00F8, kCreateBitmapIndirect = 0x02FD,
    kCreateBitmap = 0x06FE,
};

struct Layout {
    size_t first;    // offset of the first record after META_HEADER
    size_t end;      // just past META_EOF
    uint16_t objects;
    QRectF window;   // the picture's window in logical units (may be flipped)
    QSize size;      // natural size in pixels
};

// One record's bytes, with its size in bytes and function.
struct Record {
    size_t bytes;
    uint16_t function;
};

std::optional<Record> recordAt(Records& file, size_t off)
{
    if (off > file.size() || file.size() - off < 6)
        return std::nullopt;
    const unsigned char* head = file.view(off, 6);
    if (!head)
        return std::nullopt;
    const RecordView r(head, 6);
    const uint64_t bytes = static_cast<uint64_t>(r.u32(0)) * 2;
    if (bytes < 6 || bytes > file.size() - off)
        return std::nullopt;
    return Record{static_cast<size_t>(bytes), r.u16(4)};
}

// The coordinates records would draw at, for files that name no window.
struct Extent {
    bool any = false;
    double left = 0, top = 0, right = 0, bottom = 0;
    void add(double x, double y)
    {
        if (!any) {
            left = right = x;
            top = bottom = y;
            any = true;
            return;
        }
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
};

// What the extent scan keeps of the state to place text: the height of the
// last font made (selection is not followed) and the text alignment.
struct TextState {
    double height = 12; // logical units, a cell
    uint16_t align = 0;
};

// The box a text of `chars` characters (or `width` units, when known) at
// (x, y) covers, roughly: an average character is 0.6 of the cell high.
void addText(Extent& e, const TextState& ts, double x, double y, size_t chars, std::optional<double> width)
{
    const double w = width ? std::abs(*width) : static_cast<double>(chars) * ts.height * 0.6;
    double left = x;
    switch (ts.align & 6) {
    case 6: left = x - w / 2; break; // TA_CENTER
    case 2: left = x - w; break;     // TA_RIGHT
    default: break;
    }
    double top = y; // TA_TOP
    switch (ts.align & 24) {
    case 24: top = y - ts.height * 0.8; break; // TA_BASELINE
    case 8: top = y - ts.height; break;        // TA_BOTTOM
    default: break;
    }
    e.add(left, top);
    e.add(left + w, top + ts.height);
}

void scanText(const RecordView& r, uint16_t function, Extent& e, TextState& ts)
{
    switch (function) {
    case kCreateFontIndirect:
        if (r.has(6, 2) && r.i16(6) != 0) // negative: the em, about 0.8 of a cell
            ts.height = r.i16(6) < 0 ? -r.i16(6) / 0.8 : r.i16(6);
        break;
    case kSetTextAlign: if (r.has(6, 2)) ts.align = r.u16(6); break;
    case kTextOut: {
        const int len = r.i16(6);
        const size_t padded = (static_cast<size_t>(std::max(len, 0)) + 1) & ~size_t(1);
        if (len > 0 && r.has(8 + padded, 4))
            addText(e, ts, r.i16(10 + padded), r.i16(8 + padded), static_cast<size_t>(len), std::nullopt);
        break;
    }
    case kExtTextOut: {
        if (!r.has(6, 8))
            break;
        const int len = r.i16(10);
        size_t off = 14;
        if (r.u16(12) & 0x6) { // the opaque or clipping rectangle
            if (!r.has(off, 8))
                break;
            e.add(r.i16(off), r.i16(off + 2));
            e.add(r.i16(off + 4), r.i16(off + 6));
            off += 8;
        }
        if (len <= 0)
            break;
        const size_t n = static_cast<size_t>(len);
        std::optional<double> width;
        const size_t dxAt = off + ((n + 1) & ~size_t(1));
        if (r.has(dxAt, n * 2)) {
            double sum = 0;
            for (size_t i = 0; i < n; ++i)
                sum += r.i16(dxAt + i * 2);
            width = sum;
        }
        addText(e, ts, r.i16(8), r.i16(6), n, width);
        break;
    }
    default: break;
    }
}

void scanExtent(const RecordView& r, uint16_t function, Extent& e, TextState& ts)
{
    scanText(r, function, e, ts);
    // Parameters are stored last first: y before x.
    auto pairs = [&](size_t from, size_t count) {
        for (size_t i = 0; i < count && r.has(from + i * 4, 4); ++i)
            e.add(r.i16(from + i * 4 + 2), r.i16(from + i * 4));
    };
    switch (function) {
    case kMoveTo: case kLineTo: pairs(6, 1); break;
    case kRectangle: case kEllipse: pairs(6, 2); break;
    case kRoundRect: pairs(10, 2); break;
    case kArc: case kPie: case kChord: pairs(14, 2); break;
    case kPolygon: case kPolyline:
        if (r.i16(6) > 0)
            for (size_t i = 0; i < static_cast<size_t>(r.i16(6)) && r.has(8 + i * 4, 4); ++i)
                e.add(r.i16(8 + i * 4), r.i16(10 + i * 4));
        break;
    default: break;
    }
}

Layout parseLayout(Records& file)
{
    Layout l;
    size_t off = 0;
    std::optional<wmf::PlaceableHeader> placeable;
    if (file.size() >= sizeof(wmf::PlaceableHeader)) {
        wmf::PlaceableHeader p;
        const unsigned char* head = file.view(0, sizeof p);
        if (!head)
            invalid();
        std::memcpy(&p, head, sizeof p);
        if (p.key == wmf::kPlaceableKey) {
            // The checksum is not checked: writers get it wrong often enough
            // that checking would refuse pictures that play correctly.
            if (p.inch == 0 || p.right == p.left || p.bottom == p.top)
                invalid();
            placeable = p;
            off = sizeof p;
        }
    }
    if (file.size() - off < sizeof(wmf::Header))
        invalid();
    wmf::Header h;
    const unsigned char* header = file.view(off, sizeof h);
    if (!header)
        invalid();
    std::memcpy(&h, header, sizeof h);
    // The version (0x0100 or 0x0300) and the size and largest-record fields
    // are not compared: the record walk below checks what they promise.
    if ((h.type != 1 && h.type != 2) || h.headerSize != 9)
        invalid();
    l.objects = h.objects;
    l.first = off + sizeof h;

    std::optional<QPointF> windowOrg, windowExt;
    Extent extent;
    TextState textState;
    bool eof = false;
    for (off = l.first; off < file.size();) {
        const auto rec = recordAt(file, off);
        if (!rec)
            invalid();
        // Only what is looked at is read: the window records, or, without a
        // window, every record for where it draws.
        const bool extentNeeded = !placeable && !windowExt;
        const bool window = rec->function == kSetWindowOrg || rec->function == kSetWindowExt;
        const size_t looked = extentNeeded || window ? rec->bytes : 6;
        const unsigned char* bytes = file.view(off, looked);
        if (!bytes)
            invalid();
        const RecordView r(bytes, looked);
        if (rec->function == kEof) {
            if (rec->bytes != 6)
                invalid();
            eof = true;
            l.end = off + rec->bytes;
            break;
        }
        if (rec->function == kSetWindowOrg && !windowOrg && r.has(6, 4))
            windowOrg = QPointF(r.i16(8), r.i16(6));
        else if (rec->function == kSetWindowExt && !windowExt && r.has(6, 4))
            windowExt = QPointF(r.i16(8), r.i16(6));
        else if (!placeable && !windowExt)
            scanExtent(r, rec->function, extent, textState);
        off += rec->bytes;
    }
    // A stream that runs out without META_EOF was truncated: refused rather
    // than shown in part.
    if (!eof)
        invalid();

    if (placeable) {
        const auto& p = *placeable;
        l.window = QRectF(QPointF(p.left, p.top), QPointF(p.right, p.bottom));
        auto side = [&](int a, int b) {
            return static_cast<int>(std::clamp(std::lround(std::abs(b - a) * 96.0 / p.inch), 1L, 32768L));
        };
        l.size = QSize(side(p.left, p.right), side(p.top, p.bottom));
        return l;
    }
    if (windowExt && windowExt->x() != 0 && windowExt->y() != 0) {
        const QPointF org = windowOrg.value_or(QPointF(0, 0));
        l.window = QRectF(org, QSizeF(windowExt->x(), windowExt->y()));
    } else if (extent.any && extent.right > extent.left && extent.bottom > extent.top) {
        l.window = QRectF(QPointF(extent.left, extent.top), QPointF(extent.right, extent.bottom));
    } else {
        invalid(); // nothing to map onto a box
    }
    auto side = [](double v) { return static_cast<int>(std::clamp(std::lround(std::abs(v)), 1L, 32768L)); };
    l.size = QSize(side(l.window.width()), side(l.window.height()));
    return l;
}

// (x, y) stored as y then x, from `off`.
QPointF pointYX(const RecordView& r, size_t off) { return QPointF(r.i16(off + 2), r.i16(off)); }

// A rectangle stored as bottom, right, top, left from `off`.
QRectF rectBRTL(const RecordView& r, size_t off)
{
    return QRectF(QPointF(r.i16(off + 6), r.i16(off + 4)), QPointF(r.i16(off + 2), r.i16(off)));
}

bool readPoints(Player& pl, const RecordView& r, size_t off, uint64_t count, std::vector<QPointF>& out)
{
    if (off > r.size() || count > (r.size() - off) / 4 || !pl.spend(static_cast<size_t>(count)))
        return false;
    out.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = QPointF(r.i16(off + i * 4), r.i16(off + i * 4 + 2));
    return true;
}

void playPolyPolygon(Player& pl, const RecordView& r)
{
    if (!r.has(6, 2))
        return;
    const size_t figures = r.u16(6);
    if (figures > (r.size() - 8) / 2)
        return;
    std::vector<uint32_t> counts(figures);
    uint64_t sum = 0;
    for (size_t i = 0; i < figures; ++i)
        sum += counts[i] = r.u16(8 + i * 2);
    std::vector<QPointF> pts;
    if (readPoints(pl, r, 8 + figures * 2, sum, pts))
        pl.polyPolygon(pts, counts);
}

void createFont(Player& pl, const RecordView& r)
{
    gdi::Object o;
    o.kind = gdi::Object::Kind::Font;
    if (r.has(6, 18)) {
        o.font.height = r.i16(6);
        o.font.escapement = r.i16(10);
        o.font.weight = r.i16(14);
        o.font.italic = r.u8(16) != 0;
        o.font.underline = r.u8(17) != 0;
        o.font.strikeOut = r.u8(18) != 0;
        o.font.charset = r.u8(19);
        o.font.pitchAndFamily = r.u8(23);
        size_t n = 0;
        while (n < 32 && r.has(24 + n, 1) && r.u8(24 + n) != 0)
            ++n;
        o.font.face = gdi::decodeAnsiText(r.bytes(24, n), 0);
    }
    // A short record still takes its slot, as object numbering depends on it.
    pl.storeObjectInFreeSlot(std::move(o));
}

void playTextOut(Player& pl, const RecordView& r)
{
    if (!r.has(6, 2))
        return;
    const int len = r.i16(6);
    if (len <= 0)
        return;
    const size_t padded = (static_cast<size_t>(len) + 1) & ~size_t(1);
    if (!r.has(8, padded + 4) || !pl.spend(static_cast<size_t>(len)))
        return;
    const QString text = gdi::decodeAnsiText(r.bytes(8, static_cast<size_t>(len)), pl.dc().font.charset);
    pl.textOut(pointYX(r, 8 + padded), text, {}, 0, std::nullopt);
}

void playExtTextOut(Player& pl, const RecordView& r)
{
    if (!r.has(6, 8))
        return;
    const QPointF at = pointYX(r, 6);
    const int len = r.i16(10);
    const uint16_t options = r.u16(12);
    size_t off = 14;
    std::optional<QRectF> rect;
    if (options & 0x6) { // ETO_OPAQUE | ETO_CLIPPED
        if (!r.has(off, 8))
            return;
        rect = QRectF(QPointF(r.i16(off), r.i16(off + 2)), QPointF(r.i16(off + 4), r.i16(off + 6)));
        off += 8;
    }
    QString text;
    std::vector<double> dx;
    if (len > 0) {
        const size_t n = static_cast<size_t>(len);
        const size_t padded = (n + 1) & ~size_t(1);
        if (!r.has(off, n) || !pl.spend(n))
            return;
        text = gdi::decodeAnsiText(r.bytes(off, n), pl.dc().font.charset);
        off += padded;
        if (r.has(off, n * 2) && static_cast<size_t>(text.size()) == n) {
            dx.resize(n);
            for (size_t i = 0; i < n; ++i)
                dx[i] = r.i16(off + i * 2);
        }
    }
    pl.textOut(at, text, dx, options, rect);
}

// The source rectangle of a StretchDIBits-style record: bottom-up DIBs count
// their source origin from the lower-left corner.
QRectF dibSource(std::span<const unsigned char> dib, double x, double y, double w, double h)
{
    const auto info = gdi::dibInfo(dib);
    if (info && info->bottomUp)
        y = static_cast<double>(info->height) - y - h;
    return QRectF(x, y, w, h);
}

// What a record that draws a packed DIB says: where the DIB starts in the
// record, where it goes and the part of it drawn.
struct BitmapCall {
    size_t dibAt = 0;
    QRectF dest;
    QRectF source;              // as the record gives it
    bool bottomUpSource = false; // counted from a bottom-up DIB's lower-left corner
    uint32_t rop = 0;
};

// Size of a blit record that carries no bitmap, in bytes.
bool bitmapless(size_t size, uint16_t function) { return size == (static_cast<size_t>(function >> 8) + 3) * 2; }

// The bitmap call of a META_STRETCHDIB, META_DIBSTRETCHBLT, META_DIBBITBLT or
// META_SETDIBTODEV record of `size` bytes, from its fixed part in `r`;
// nullopt when that is cut short or a blit has no bitmap (a pattern blit).
std::optional<BitmapCall> bitmapCall(const RecordView& r, size_t size, uint16_t function)
{
    BitmapCall c;
    switch (function) {
    case kStretchDib:
        if (!r.has(6, 22))
            return std::nullopt;
        c = {28, QRectF(r.i16(26), r.i16(24), r.i16(22), r.i16(20)), QRectF(r.i16(18), r.i16(16), r.i16(14), r.i16(12)),
             true, r.u32(6)};
        return c;
    case kDibStretchBlt:
        if (bitmapless(size, function) || !r.has(6, 20))
            return std::nullopt;
        c = {26, QRectF(r.i16(24), r.i16(22), r.i16(20), r.i16(18)), QRectF(r.i16(16), r.i16(14), r.i16(12), r.i16(10)),
             false, r.u32(6)};
        return c;
    case kDibBitBlt: {
        if (bitmapless(size, function) || !r.has(6, 16))
            return std::nullopt;
        const double w = r.i16(16), h = r.i16(14);
        c = {22, QRectF(r.i16(20), r.i16(18), w, h), QRectF(r.i16(12), r.i16(10), w, h), false, r.u32(6)};
        return c;
    }
    case kSetDibToDev: {
        if (!r.has(6, 18))
            return std::nullopt;
        const double w = r.i16(18), h = r.i16(16);
        c = {24, QRectF(r.i16(22), r.i16(20), w, h), QRectF(r.i16(14), r.i16(12), w, h), true, 0x00CC0020};
        return c;
    }
    default:
        return std::nullopt;
    }
}

void playDib(Player& pl, const RecordView& r, const BitmapCall& c)
{
    const auto dib = r.bytes(c.dibAt, r.size() > c.dibAt ? r.size() - c.dibAt : 0);
    if (dib.empty())
        return;
    QRectF source = c.source;
    if (c.bottomUpSource)
        source = dibSource(dib, source.x(), source.y(), source.width(), source.height());
    pl.drawPackedBitmap(dib, c.dest, source, c.rop);
}

// A bitmap record of `size` bytes at `off` whose DIB lies in a file left
// open: drawn from its part of the file, reading only the rows it samples.
// False when its bytes are in memory or its fixed part is cut short: then it
// is read whole and played as any other.
bool playBitmapRegion(Player& pl, Records& records, std::uint64_t off, size_t size, uint16_t function)
{
    constexpr size_t kFixed = 28; // the longest fixed part, META_STRETCHDIB's
    if (size <= kFixed)
        return false;
    const unsigned char* bytes = records.view(off, kFixed);
    if (!bytes)
        return false;
    const auto call = bitmapCall(RecordView(bytes, kFixed), size, function);
    if (!call)
        return false;
    auto region = records.region(off + call->dibAt, size - call->dibAt);
    if (!region)
        return false;
    QRectF source = call->source;
    if (call->bottomUpSource) {
        unsigned char head[16];
        try {
            std::memcpy(head, region->read(0, sizeof head), sizeof head);
        } catch (const Error&) {
            return true; // unreadable now: nothing drawn, as for a bitmap that does not decode
        }
        source = dibSource(head, source.x(), source.y(), source.width(), source.height());
    }
    pl.drawBitmapFrom(off + call->dibAt, *region, -1, call->dest, source, call->rop);
    return true;
}

void playRecord(Player& pl, const RecordView& r, uint16_t function)
{
    gdi::DcState& dc = pl.dc();
    switch (function) {
    case kSetBkMode: if (r.has(6, 2)) dc.bkMode = r.u16(6); break;
    case kSetMapMode: if (r.has(6, 2)) pl.setMapMode(r.u16(6)); break;
    case kSetPolyFillMode: if (r.has(6, 2)) dc.polyFillMode = r.u16(6); break;
    case kSetTextAlign: if (r.has(6, 2)) dc.textAlign = r.u16(6); break;
    case kSetBkColor: if (r.has(6, 4)) dc.bkColor = gdi::colorRef(r.u32(6)); break;
    case kSetTextColor: if (r.has(6, 4)) dc.textColor = gdi::colorRef(r.u32(6)); break;
    case kSetWindowOrg: if (r.has(6, 4)) pl.setWindowOrg(pointYX(r, 6)); break;
    case kSetWindowExt: if (r.has(6, 4)) pl.setWindowExt(pointYX(r, 6)); break;
    case kSetViewportOrg: if (r.has(6, 4)) pl.setViewportOrg(pointYX(r, 6)); break;
    case kSetViewportExt: if (r.has(6, 4)) pl.setViewportExt(pointYX(r, 6)); break;
    case kOffsetWindowOrg: if (r.has(6, 4)) pl.offsetWindowOrg(pointYX(r, 6)); break;
    case kOffsetViewportOrg: if (r.has(6, 4)) pl.offsetViewportOrg(pointYX(r, 6)); break;
    case kScaleWindowExt:
        if (r.has(6, 8)) pl.scaleWindowExt(r.i16(12), r.i16(10), r.i16(8), r.i16(6));
        break;
    case kScaleViewportExt:
        if (r.has(6, 8)) pl.scaleViewportExt(r.i16(12), r.i16(10), r.i16(8), r.i16(6));
        break;
    case kMoveTo: if (r.has(6, 4)) pl.moveTo(pointYX(r, 6)); break;
    case kLineTo: if (r.has(6, 4)) pl.lineTo(pointYX(r, 6)); break;
    case kOffsetClipRgn: if (r.has(6, 4)) pl.offsetClip(pointYX(r, 6)); break;
    case kExcludeClipRect: if (r.has(6, 8)) pl.excludeClipRect(rectBRTL(r, 6)); break;
    case kIntersectClipRect: if (r.has(6, 8)) pl.intersectClipRect(rectBRTL(r, 6)); break;
    case kRectangle: if (r.has(6, 8)) pl.rectangle(rectBRTL(r, 6)); break;
    case kEllipse: if (r.has(6, 8)) pl.ellipse(rectBRTL(r, 6)); break;
    case kRoundRect: if (r.has(6, 12)) pl.roundRect(rectBRTL(r, 10), r.i16(8), r.i16(6)); break;
    case kArc: case kPie: case kChord:
        if (r.has(6, 16)) {
            const gdi::ArcKind kind = function == kArc ? gdi::ArcKind::Arc
                                      : function == kPie ? gdi::ArcKind::Pie
                                                         : gdi::ArcKind::Chord;
            pl.arc(kind, rectBRTL(r, 14), pointYX(r, 10), pointYX(r, 6));
        }
        break;
    case kPolygon: case kPolyline: {
        std::vector<QPointF> pts;
        if (r.has(6, 2) && r.i16(6) > 0 && readPoints(pl, r, 8, static_cast<uint64_t>(r.i16(6)), pts)) {
            if (function == kPolygon)
                pl.polygon(pts);
            else
                pl.polyline(pts);
        }
        break;
    }
    case kPolyPolygon: playPolyPolygon(pl, r); break;
    case kSetPixel: if (r.has(6, 8)) pl.setPixel(pointYX(r, 10), gdi::colorRef(r.u32(6))); break;
    case kSaveDc: pl.saveDc(); break;
    case kRestoreDc: if (r.has(6, 2)) pl.restoreDc(r.i16(6)); break;
    case kSelectObject: if (r.has(6, 2)) pl.selectObject(r.u16(6)); break;
    case kDeleteObject: if (r.has(6, 2)) pl.deleteObject(r.u16(6)); break;
    case kCreatePenIndirect: {
        gdi::Object o;
        o.kind = gdi::Object::Kind::Pen;
        if (r.has(6, 10))
            o.pen = gdi::Pen{r.u16(6), static_cast<double>(r.i16(8)), gdi::colorRef(r.u32(12))};
        pl.storeObjectInFreeSlot(std::move(o));
        break;
    }
    case kCreateBrushIndirect: {
        gdi::Object o;
        o.kind = gdi::Object::Kind::Brush;
        if (r.has(6, 8)) {
            o.brush.style = r.u16(6);
            o.brush.color = gdi::colorRef(r.u32(8));
            o.brush.hatch = r.u16(12);
        }
        pl.storeObjectInFreeSlot(std::move(o));
        break;
    }
    case kDibCreatePatternBrush: {
        gdi::Object o;
        o.kind = gdi::Object::Kind::Brush;
        o.brush.style = 5;
        o.brush.color = Qt::gray;
        // Style BS_PATTERN carries a device-dependent bitmap we do not read.
        if (r.has(6, 4) && r.u16(6) != 3 && r.size() > 10)
            o.brush.pattern = pl.decodePackedBitmap(r.bytes(10, r.size() - 10), gdi::kMaxPatternPixels);
        pl.storeObjectInFreeSlot(std::move(o));
        break;
    }
    case kCreatePatternBrush: {
        gdi::Object o;
        o.kind = gdi::Object::Kind::Brush;
        o.brush.style = 0;
        o.brush.color = Qt::gray;
        pl.storeObjectInFreeSlot(std::move(o));
        break;
    }
    case kCreatePalette:
    case kCreateRegion:
    case kCreateBrush:
    case kCreateBitmapIndirect:
    case kCreateBitmap: { // objects we do not draw still take their slot
        gdi::Object o;
        o.kind = gdi::Object::Kind::Other;
        pl.storeObjectInFreeSlot(std::move(o));
        break;
    }
    case kCreateFontIndirect: createFont(pl, r); break;
    case kTextOut: playTextOut(pl, r); break;
    case kExtTextOut: playExtTextOut(pl, r); break;
    case kPatBlt:
        if (r.has(6, 12))
            pl.patBlt(QRectF(r.i16(16), r.i16(14), r.i16(12), r.i16(10)), r.u32(6));
        break;
    case kStretchDib:
    case kSetDibToDev:
        if (const auto call = bitmapCall(r, r.size(), function))
            playDib(pl, r, *call);
        break;
    case kDibStretchBlt:
        if (bitmapless(r.size(), function)) {
            if (r.has(6, 22))
                pl.patBlt(QRectF(r.i16(26), r.i16(24), r.i16(22), r.i16(20)), r.u32(6));
        } else if (const auto call = bitmapCall(r, r.size(), function)) {
            playDib(pl, r, *call);
        }
        break;
    case kDibBitBlt:
        if (bitmapless(r.size(), function)) {
            if (r.has(6, 18))
                pl.patBlt(QRectF(r.i16(22), r.i16(20), r.i16(18), r.i16(16)), r.u32(6));
        } else if (const auto call = bitmapCall(r, r.size(), function)) {
            playDib(pl, r, *call);
        }
        break;
    default: break; // records we do not draw
    }
}

class WmfGraphic final : public Graphic {
public:
    WmfGraphic(std::unique_ptr<Records> records, Layout layout) : records_(std::move(records)), layout_(layout) {}

    QSize size() const override { return layout_.size; }

    void draw(QPainter& painter, const QRect& target) override { drawUntil(painter, target, {}); }

    const char* kindName() const override { return "Metafile"; }

private:
    // Plays the records into `target`; false when `stop` ended it early.
    // Should the file have shrunk or fail to read, the draw ends there.
    bool drawUntil(QPainter& painter, const QRect& target, const std::stop_token& stop) override
    {
        if (target.isEmpty())
            return true;
        const dib::Idle idle(*records_);
        Player pl(painter, gdi::Flavor::Wmf, target, QTransform(), layout_.window, layout_.objects, 96.0 / 25.4,
                  96.0 / 25.4);
        pl.setBitmapCache(&bitmaps_);
        pl.setStopToken(stop);
        pl.setBudgetScale(budgetScale());
        size_t played = 0;
        for (size_t off = layout_.first; off < layout_.end;) {
            const auto rec = recordAt(*records_, off);
            if (!rec || rec->function == kEof)
                break;
            if (stop.stop_requested())
                return false;
            if (++played > pl.maxRecords() || pl.exhausted() || !pl.spendRecord())
                break;
            if (rec->bytes <= FileRecords::kWindow
                || !playBitmapRegion(pl, *records_, off, rec->bytes, rec->function)) {
                const unsigned char* bytes = records_->view(off, rec->bytes);
                if (!bytes)
                    break;
                playRecord(pl, RecordView(bytes, rec->bytes), rec->function);
            }
            off += rec->bytes;
        }
        return true;
    }

    std::unique_ptr<Records> records_;
    Layout layout_;
    gdi::BitmapCache bitmaps_;
};

std::unique_ptr<Graphic> decodeRecords(std::unique_ptr<Records> records)
{
    // The records outlive the move below: the graphic owns them.
    const dib::Idle idle(*records);
    const Layout layout = parseLayout(*records);
    return std::make_unique<WmfGraphic>(std::move(records), layout);
}

} // namespace

std::unique_ptr<Graphic> decodeWmf(Bytes file)
{
    return decodeRecords(std::make_unique<MemoryRecords>(std::move(file)));
}

std::unique_ptr<Graphic> decodeWmfFile(std::shared_ptr<HeldFile> file, std::uint64_t size)
{
    return decodeRecords(std::make_unique<FileRecords>(std::move(file), size));
}

} // namespace kar
