/*
 * Turns an enhanced metafile into a Graphic that replays its records each time it is drawn. Both
 * entry points wrap their input in a Records source and pass it to decodeRecords, which has
 * parseLayout check the header and the chain of records before EmfGraphic takes ownership of the
 * source. A draw walks the same chain again, and playRecord unpacks each record's fields from
 * fixed offsets into calls on a Player, which carries the drawing state from one record to the
 * next, so record order matters. Large bitmap records are first offered to playBitmapRegion, which
 * draws them from their part of the file without loading the whole record.
 */
#include "graphics/Emf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <stop_token>

#include <QPainter>

#include "base/Error.h"
#include "graphics/Dib.h"
#include "graphics/GdiPlayer.h"
#include "graphics/MetafileRecords.h"

namespace kar {
namespace {

using gdi::FileRecords;
using gdi::MemoryRecords;
using gdi::Player;
using gdi::Records;
using gdi::RecordView;

[[noreturn]] void invalid() { throw Error(kPictureError, "Metafile is not valid"); }

// Record types played (EMR_*).
enum : uint32_t {
    kPolyBezier = 2, kPolygon = 3, kPolyline = 4, kPolyBezierTo = 5, kPolylineTo = 6,
    kPolyPolyline = 7, kPolyPolygon = 8, kSetWindowExtEx = 9, kSetWindowOrgEx = 10,
    kSetViewportExtEx = 11, kSetViewportOrgEx = 12, kSetPixelV = 15, kSetMapMode = 17,
    kSetBkMode = 18, kSetPolyFillMode = 19, kSetTextAlign = 22, kSetTextColor = 24,
    kSetBkColor = 25, kOffsetClipRgn = 26, kMoveToEx = 27, kExcludeClipRect = 29,
    kIntersectClipRect = 30, kScaleViewportExtEx = 31, kScaleWindowExtEx = 32, kSaveDc = 33,
    kRestoreDc = 34, kSetWorldTransform = 35, kModifyWorldTransform = 36, kSelectObject = 37,
    kCreatePen = 38, kCreateBrushIndirect = 39, kDeleteObject = 40, kEllipse = 42,
    kRectangle = 43, kRoundRect = 44, kArc = 45, kChord = 46, kPie = 47, kCreatePalette = 49,
    kLineTo = 54, kArcTo = 55, kSetArcDirection = 57, kBeginPath = 59, kEndPath = 60,
    kCloseFigure = 61, kFillPath = 62, kStrokeAndFillPath = 63, kStrokePath = 64,
    kSelectClipPath = 67, kAbortPath = 68, kExtSelectClipRgn = 75, kBitBlt = 76,
    kStretchBlt = 77, kSetDiBitsToDevice = 80, kStretchDiBits = 81,
    kExtCreateFontIndirectW = 82, kExtTextOutA = 83, kExtTextOutW = 84, kPolyBezier16 = 85,
    kPolygon16 = 86, kPolyline16 = 87, kPolyBezierTo16 = 88, kPolylineTo16 = 89,
    kPolyPolyline16 = 90, kPolyPolygon16 = 91, kCreateMonoBrush = 93,
    kCreateDibPatternBrushPt = 94, kExtCreatePen = 95,
};

// What parseLayout learned and every draw reuses. It is distinct from dib::Layout, which describes
// the pixels of a single bitmap.
struct Layout {
    emf::Header header;
    // Never less than header.size nor more than the source's size at load.
    size_t end;           // bytes of the record stream (nBytes)
    // Normalized and at least 1 by 1, so drawUntil can divide by its width and height.
    QRectF frame;         // in reference-device pixels
    double pxPerMmX;
    double pxPerMmY;
};

// Checks the header and walks every record to EMR_EOF.
Layout parseLayout(Records& file)
{
    const unsigned char* head = file.view(0, sizeof(emf::Header));
    if (!head)
        invalid();
    Layout l;
    // Copied out, so the layout does not depend on how long the viewed bytes stay valid.
    std::memcpy(&l.header, head, sizeof l.header);
    const emf::Header& h = l.header;
    if (h.type != emf::kRecordHeader || h.signature != emf::kSignature)
        invalid();
    // The header may be longer than the struct read here. Its own size field, not sizeof, tells
    // where the first record after it starts.
    if (h.size < sizeof(emf::Header) || h.size % 4 != 0 || h.size > file.size())
        invalid();
    // nBytes past the end of the file means it was cut short; bytes after
    // nBytes (padding some writers add) are ignored. nRecords is not compared:
    // the walk below is the check, and some writers miscount.
    if (h.bytes < h.size || h.bytes > file.size())
        invalid();
    l.end = h.bytes;

    bool eof = false;
    // Each accepted size is at least 8 and at most the bytes left, so the walk moves forward every
    // turn, off never passes l.end and the subtraction below cannot wrap.
    for (size_t off = h.size; off < l.end;) {
        if (l.end - off < 8)
            invalid();
        // Only the type and size are looked at here. The payload is checked when the record is
        // played, so a record with a sound size but a short payload does not refuse the whole
        // file.
        const unsigned char* bytes = file.view(off, 8);
        if (!bytes)
            invalid();
        const RecordView r(bytes, 8);
        const uint32_t type = r.u32(0);
        const uint32_t size = r.u32(4);
        if (size < 8 || size % 4 != 0 || size > l.end - off)
            invalid();
        if (type == emf::kRecordHeader) // a second header: concatenated or damaged data
            invalid();
        // The walk ends at the first EMR_EOF, and bytes between it and l.end are not examined.
        // drawUntil stops at the same record type.
        if (type == emf::kRecordEof) {
            eof = true;
            break;
        }
        off += size;
    }
    // A stream that runs out without EMR_EOF was truncated: refused rather
    // than shown in part.
    if (!eof)
        invalid();

    constexpr double kDefaultPxPerMm = 96.0 / 25.4;
    // Pixels per millimetre of the reference device: 1920 pixels over 508 mm give about 3.78. Zero
    // or negative sizes, and ratios outside 0.01 to 1000, fall back to 96 dpi, which is also about
    // 3.78.
    auto ratio = [&](int32_t px, int32_t mm) {
        const double r = mm > 0 && px > 0 ? static_cast<double>(px) / mm : kDefaultPxPerMm;
        return r >= 0.01 && r <= 1000.0 ? r : kDefaultPxPerMm;
    };
    l.pxPerMmX = ratio(h.device.cx, h.millimeters.cx);
    l.pxPerMmY = ratio(h.device.cy, h.millimeters.cy);

    // The frame is stored in hundredths of a millimetre, hence the division by 100: an edge at
    // 10000 is 100 mm, about 378 pixels at 96 dpi.
    const auto& f = h.frame;
    QRectF frame(QPointF(f.left * l.pxPerMmX / 100.0, f.top * l.pxPerMmY / 100.0),
                 QPointF(f.right * l.pxPerMmX / 100.0, f.bottom * l.pxPerMmY / 100.0));
    frame = frame.normalized();
    // A frame under one pixel either way is replaced by the bounds, which are already in pixels
    // and include their last row and column: 0 to 99 is 100 wide. The 1 is added in double, so the
    // largest int32 does not overflow.
    if (!(frame.width() >= 1.0 && frame.height() >= 1.0)) {
        const auto& b = h.bounds;
        frame = QRectF(QPointF(b.left, b.top), QPointF(static_cast<double>(b.right) + 1.0,
                                                       static_cast<double>(b.bottom) + 1.0))
                    .normalized();
    }
    if (!(frame.width() >= 1.0 && frame.height() >= 1.0))
        invalid(); // nothing to map onto a box
    l.frame = frame;
    return l;
}

// Reads two corners, unlike the origin and size that bitmap records store. The result is not
// normalized, so reversed corners give a negative width or height.
QRectF rectL(const RecordView& r, size_t off)
{
    return QRectF(QPointF(r.i32(off), r.i32(off + 4)), QPointF(r.i32(off + 8), r.i32(off + 12)));
}

// Like rectL, it leaves the bounds check to the caller, which calls has() or an equal test first.
QPointF pointL(const RecordView& r, size_t off) { return QPointF(r.i32(off), r.i32(off + 4)); }

// `count` points at `off`, 32- or 16-bit; false when they are not all inside
// the record or the draw's budget is spent.
bool readPoints(Player& pl, const RecordView& r, size_t off, uint64_t count, bool wide, std::vector<QPointF>& out)
{
    const size_t each = wide ? 8 : 4;
    // off is tested first so that the subtraction cannot wrap, and dividing the space left avoids
    // multiplying an untrusted count. spend() comes last: a malformed record costs no budget, and
    // nothing is allocated before the budget agrees.
    if (off > r.size() || count > (r.size() - off) / each || !pl.spend(static_cast<size_t>(count)))
        return false;
    out.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t at = off + i * each;
        out[i] = wide ? QPointF(r.i32(at), r.i32(at + 4)) : QPointF(r.i16(at), r.i16(at + 2));
    }
    return true;
}

void playPoly(Player& pl, const RecordView& r, uint32_t type)
{
    // The 16-bit types start at kPolyBezier16 (85), so of the types playRecord sends here the
    // lower ones hold 32-bit points. The count is at 24 and the points follow from 28 in both
    // forms.
    const bool wide = type < kPolyBezier16;
    std::vector<QPointF> pts;
    if (!r.has(24, 4) || !readPoints(pl, r, 28, r.u32(24), wide, pts))
        return;
    // Maps a 16-bit type onto its 32-bit twin, so one switch serves both: kPolygon16 is 86 - 85 +
    // 2 = 3, kPolygon. This relies on both runs of five constants keeping the same order.
    switch (wide ? type : type - kPolyBezier16 + kPolyBezier) {
    case kPolyBezier: pl.polyBezier(pts); break;
    case kPolygon: pl.polygon(pts); break;
    case kPolyline: pl.polyline(pts); break;
    case kPolyBezierTo: pl.polyBezierTo(pts); break;
    case kPolylineTo: pl.polylineTo(pts); break;
    default: break;
    }
}

void playPolyPoly(Player& pl, const RecordView& r, uint32_t type)
{
    const bool wide = type == kPolyPolyline || type == kPolyPolygon;
    if (!r.has(24, 8))
        return;
    const uint64_t figures = r.u32(24);
    const uint64_t total = r.u32(28);
    // has(24, 8) has shown that the record holds at least 32 bytes, so the subtraction cannot
    // wrap. The test also keeps the counts vector below from growing larger than the record.
    if (figures > (r.size() - 32) / 4)
        return;
    std::vector<uint32_t> counts(static_cast<size_t>(figures));
    // Summed in 64 bits: two counts of 0x80000000 would wrap to 0 in 32 bits and match a total of
    // 0.
    uint64_t sum = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        counts[i] = r.u32(32 + i * 4);
        sum += counts[i];
    }
    // The points are read by total but split by counts, so the two must agree. Otherwise the
    // record is skipped.
    if (sum != total)
        return;
    std::vector<QPointF> pts;
    // The points begin right after the counts array: with 3 figures, at 32 + 12 = 44.
    if (!readPoints(pl, r, 32 + counts.size() * 4, total, wide, pts))
        return;
    if (type == kPolyPolygon || type == kPolyPolygon16)
        pl.polyPolygon(pts, counts);
    else
        pl.polyPolyline(pts, counts);
}

// The six floats are stored in the order QTransform's constructor takes them: the four matrix
// terms row by row, then the translation.
QTransform xform(const RecordView& r, size_t off)
{
    return QTransform(r.f32(off), r.f32(off + 4), r.f32(off + 8), r.f32(off + 12), r.f32(off + 16),
                      r.f32(off + 20));
}

void createFont(Player& pl, const RecordView& r)
{
    // The handle is at 8 and the font description runs from 12 to 104, the last 64 bytes being a
    // face name of 32 UTF-16 units.
    if (!r.has(12, 92))
        return;
    gdi::Object o;
    o.kind = gdi::Object::Kind::Font;
    o.font.height = r.i32(12);
    o.font.escapement = r.i32(20);
    o.font.weight = r.i32(28);
    o.font.italic = r.u8(32) != 0;
    o.font.underline = r.u8(33) != 0;
    o.font.strikeOut = r.u8(34) != 0;
    o.font.charset = r.u8(35);
    o.font.pitchAndFamily = r.u8(39);
    // A name that fills all 32 units has no terminating zero, so the loop bound ends it.
    for (size_t i = 0; i < 32; ++i) {
        const char16_t c = r.u16(40 + i * 2);
        if (c == 0)
            break;
        o.font.face.append(QChar(c));
    }
    pl.storeObject(r.u32(8), std::move(o));
}

// A brush's pattern from a DIB held in the record.
QImage patternAt(Player& pl, const RecordView& r, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits)
{
    const auto bmi = r.bytes(offBmi, cbBmi);
    const auto bits = r.bytes(offBits, cbBits);
    // A null image only leaves the brush without a pattern. The caller still stores the brush, so
    // its handle stays defined for later select and delete records.
    if (bmi.empty() || bits.empty())
        return {};
    return pl.decodeBitmap(bmi, bits, gdi::kMaxPatternPixels);
}

void playText(Player& pl, const RecordView& r, bool wide)
{
    // Covers everything read at fixed places, from the reference point at 36 to the end of offDx
    // at 76. The string and the advances lie at offsets of their own and are checked separately.
    if (!r.has(36, 40))
        return;
    const QPointF ref = pointL(r, 36);
    const uint64_t chars = r.u32(44);
    const uint32_t offString = r.u32(48);
    const uint32_t options = r.u32(52);
    const QRectF rcl = rectL(r, 56);
    const uint32_t offDx = r.u32(72);
    constexpr uint32_t kGlyphIndex = 0x10, kNoRect = 0x100, kPdy = 0x2000;

    const uint64_t unit = wide ? 2 : 1;
    // chars is bounded by the record's size before it is multiplied and narrowed to size_t, so the
    // cast loses nothing.
    if (chars > r.size() / unit || !r.has(offString, static_cast<size_t>(chars * unit)))
        return;
    if (!pl.spend(static_cast<size_t>(chars)))
        return;
    // Stays empty for glyph indices, but textOut is still called with the options and rectangle.
    // The advances are then dropped too, since their number no longer equals the text's length.
    QString text;
    if (!(options & kGlyphIndex)) { // glyph indices name no characters we could draw
        if (wide) {
            text.resize(static_cast<qsizetype>(chars));
            for (size_t i = 0; i < chars; ++i)
                text[static_cast<qsizetype>(i)] = QChar(r.u16(offString + i * 2));
        } else {
            // 8-bit text is decoded by the charset of the font selected at this point, so the font
            // must have been selected by an earlier record.
            text = gdi::decodeAnsiText(r.bytes(offString, static_cast<size_t>(chars)), pl.dc().font.charset);
        }
    }
    // Advances per character; multi-byte 8-bit text has them per byte, so
    // they are used only where bytes and characters match.
    std::vector<double> dx;
    const uint64_t perChar = (options & kPdy) ? 2 : 1;
    // With kPdy each character has an x and a y advance: 10 characters then need 20 integers, 80
    // bytes.
    if (offDx != 0 && chars > 0 && chars * perChar <= r.size() / 4 &&
        r.has(offDx, static_cast<size_t>(chars * perChar * 4)) && static_cast<uint64_t>(text.size()) == chars) {
        dx.resize(static_cast<size_t>(chars));
        // The step of perChar * 4 bytes picks the x advance of each pair; the y advance is not
        // used.
        for (size_t i = 0; i < dx.size(); ++i)
            dx[i] = r.i32(offDx + i * perChar * 4);
    }
    std::optional<QRectF> rect;
    if (!(options & kNoRect))
        rect = rcl;
    pl.textOut(ref, text, dx, options, rect);
}

// The source rectangle of a DIB record, turned top-down for bottom-up DIBs,
// whose source origin is their lower-left corner.
QRectF dibSource(std::span<const unsigned char> bmi, double x, double y, double w, double h)
{
    // In a bottom-up DIB 100 rows high, a source at y 10 and 30 high starts at row 100 - 10 - 30 =
    // 60 from the top. When the header cannot be read, y is left as it is.
    const auto info = gdi::dibInfo(bmi);
    if (info && info->bottomUp)
        y = static_cast<double>(info->height) - y - h;
    return QRectF(x, y, w, h);
}

// What a record that draws a bitmap says, from its fixed part: where its
// header (and palette) and its bits lie in the record, where it goes, and
// the part of it drawn.
struct BitmapCall {
    // Offsets count from the start of the record, not of the file.
    uint32_t offBmi = 0, cbBmi = 0, offBits = 0, cbBits = 0;
    QRectF dest;
    QRectF source;            // as the record gives it
    bool fromLowerLeft = false; // DIB records count the source from a bottom-up DIB's lower-left corner
    uint32_t rop = 0;
};

// The bitmap call of an EMR_BITBLT, EMR_STRETCHBLT, EMR_SETDIBITSTODEVICE or
// EMR_STRETCHDIBITS record; nullopt when its fixed part is cut short, or a
// blit has no source bitmap (a pattern blit).
std::optional<BitmapCall> bitmapCall(const RecordView& r, uint32_t type)
{
    // Reads nothing beyond the fixed part, so playBitmapRegion can pass a view of just those bytes
    // instead of the whole record.
    BitmapCall c;
    switch (type) {
    case kBitBlt:
    case kStretchBlt: {
        const bool stretch = type == kStretchBlt;
        // A header size of 0 at 88 marks the pattern blit. EMR_STRETCHBLT is 8 bytes longer
        // because it adds a source size at 100; EMR_BITBLT takes the destination's size for its
        // source.
        if (!r.has(0, stretch ? 108 : 100) || r.u32(88) == 0)
            return std::nullopt;
        c.dest = QRectF(r.i32(24), r.i32(28), r.i32(32), r.i32(36));
        c.rop = r.u32(40);
        c.offBmi = r.u32(84), c.cbBmi = r.u32(88), c.offBits = r.u32(92), c.cbBits = r.u32(96);
        const double sw = stretch ? r.i32(100) : c.dest.width();
        const double sh = stretch ? r.i32(104) : c.dest.height();
        c.source = QRectF(r.i32(44), r.i32(48), sw, sh);
        return c;
    }
    case kStretchDiBits:
        if (!r.has(0, 80))
            return std::nullopt;
        c.offBmi = r.u32(48), c.cbBmi = r.u32(52), c.offBits = r.u32(56), c.cbBits = r.u32(60);
        // The destination's size is stored at the end of the fixed part, away from its origin. The
        // size at 40 belongs to the source.
        c.dest = QRectF(r.i32(24), r.i32(28), r.i32(72), r.i32(76));
        c.source = QRectF(r.i32(32), r.i32(36), r.i32(40), r.i32(44));
        c.fromLowerLeft = true;
        c.rop = r.u32(68);
        return c;
    case kSetDiBitsToDevice: {
        if (!r.has(0, 76))
            return std::nullopt;
        c.offBmi = r.u32(48), c.cbBmi = r.u32(52), c.offBits = r.u32(56), c.cbBits = r.u32(60);
        const double w = r.i32(40), h = r.i32(44);
        c.dest = QRectF(r.i32(24), r.i32(28), w, h);
        c.source = QRectF(r.i32(32), r.i32(36), w, h);
        c.fromLowerLeft = true;
        // This record has no raster operation field, so the plain source copy code is filled in.
        c.rop = 0x00CC0020;
        return c;
    }
    default:
        return std::nullopt;
    }
}

// The fixed part of a bitmap record (what bitmapCall reads), 0 for others.
std::size_t bitmapFixedPart(uint32_t type)
{
    // These sizes must match the has() checks in bitmapCall. A smaller one would make it reject
    // every view of that length, and such records would always be read whole.
    switch (type) {
    case kBitBlt: return 100;
    case kStretchBlt: return 108;
    case kSetDiBitsToDevice: return 76;
    case kStretchDiBits: return 80;
    default: return 0;
    }
}

void playBitmap(Player& pl, const RecordView& r, const BitmapCall& c)
{
    // The route for a record held whole in memory; playBitmapRegion does the same from the file.
    // The header is needed before drawing because it decides whether the source is flipped.
    const auto bmi = r.bytes(c.offBmi, c.cbBmi);
    const QRectF& s = c.source;
    const QRectF source = c.fromLowerLeft ? dibSource(bmi, s.x(), s.y(), s.width(), s.height()) : s;
    pl.drawBitmap(bmi, r.bytes(c.offBits, c.cbBits), c.dest, source, c.rop);
}

// EMR_BITBLT and EMR_STRETCHBLT: a source bitmap, or a pattern blit without one.
void playBlt(Player& pl, const RecordView& r, uint32_t type)
{
    // bitmapCall returns nullopt both for a short record and for a missing bitmap. Ruling out the
    // short one here leaves only the pattern blit for the else branch.
    if (!r.has(0, type == kStretchBlt ? 108 : 100))
        return;
    if (const auto call = bitmapCall(r, type))
        playBitmap(pl, r, *call);
    else
        pl.patBlt(QRectF(r.i32(24), r.i32(28), r.i32(32), r.i32(36)), r.u32(40));
}

void playDib(Player& pl, const RecordView& r, uint32_t type)
{
    // These records have no form without a bitmap, so nullopt just skips them.
    if (const auto call = bitmapCall(r, type))
        playBitmap(pl, r, *call);
}

// A bitmap record of `size` bytes at `off` whose bitmap lies in a file left
// open: drawn from its region of the file, reading only the rows it samples.
// False when it cannot be (its bytes are in memory, or its header and bits
// are not laid out as every writer does: header first, bits after it): then
// the record is read whole and played as any other.
bool playBitmapRegion(Player& pl, Records& records, std::uint64_t off, uint32_t size, uint32_t type)
{
    const std::size_t fixed = bitmapFixedPart(type);
    if (fixed == 0 || size < fixed)
        return false;
    const unsigned char* bytes = records.view(off, fixed);
    if (!bytes)
        return false;
    // The call holds copies of the numbers, not pointers into the view, so later reads do not
    // affect it.
    const auto call = bitmapCall(RecordView(bytes, fixed), type);
    // The order fixed part, header, bits, end of record is enforced, with sums widened to 64 bits
    // so that large offsets cannot wrap. The region below therefore stays within this record. A
    // pattern blit also leaves here and is played whole.
    if (!call || call->offBmi < fixed || call->cbBmi == 0 || call->cbBits == 0
        || std::uint64_t{call->offBmi} + call->cbBmi > call->offBits
        || std::uint64_t{call->offBits} + call->cbBits > size)
        return false;
    // One stretch from the header to the end of the bits, any gap between them included. With
    // offBmi 80, offBits 120 and cbBits 3000 it is 120 - 80 + 3000 = 3040 bytes.
    auto region = records.region(off + call->offBmi, std::uint64_t{call->offBits} - call->offBmi + call->cbBits);
    if (!region)
        return false;
    QRectF source = call->source;
    if (call->fromLowerLeft) {
        std::vector<unsigned char> bmi;
        try {
            // Only the height and row order are wanted, so at most 64 bytes are read, not a long
            // palette. They are copied because a source's bytes are valid only until its next
            // read.
            const unsigned char* b = region->read(0, call->cbBmi > 64 ? 64 : call->cbBmi);
            bmi.assign(b, b + (call->cbBmi > 64 ? 64 : call->cbBmi));
        } catch (const Error&) {
            return true; // unreadable now: nothing drawn, as for a bitmap that does not decode
        }
        source = dibSource(bmi, source.x(), source.y(), source.width(), source.height());
    }
    // The position of the bits is given relative to the region, which starts at the header: 120 -
    // 80 = 40 in the example above.
    pl.drawBitmapFrom(off + call->offBmi, *region, static_cast<long long>(call->offBits - call->offBmi), call->dest,
                      source, call->rop);
    return true;
}

void playClipRegion(Player& pl, const RecordView& r)
{
    if (!r.has(8, 8))
        return;
    const uint32_t cb = r.u32(8);
    const uint32_t mode = r.u32(12);
    std::vector<QRectF> rects;
    // The region data starts at 16 with a 32-byte header, whose rectangle count is at 24, and the
    // rectangles follow from 48. A cb of 64 leaves room for (64 - 32) / 16 = 2 of them. A count
    // that does not fit, or is over 1024, skips the record and leaves the clip unchanged.
    if (cb >= 32 && r.has(16, cb)) {
        const uint64_t n = r.u32(24);
        if (n > (cb - 32) / 16 || n > 1024)
            return;
        for (size_t i = 0; i < n; ++i)
            rects.push_back(rectL(r, 48 + i * 16));
    } else if (cb != 0) {
        return;
    }
    // With cb 0 the list is empty and the mode alone decides what happens to the clip.
    pl.selectClipRegion(rects, mode);
}

// Each case tests the length its fields need, so a record that is too short is skipped and the
// draw goes on with the next one. Fields start at 8, after the type and size.
void playRecord(Player& pl, const RecordView& r, uint32_t type)
{
    gdi::DcState& dc = pl.dc();
    switch (type) {
    case kPolyBezier: case kPolygon: case kPolyline: case kPolyBezierTo: case kPolylineTo:
    case kPolyBezier16: case kPolygon16: case kPolyline16: case kPolyBezierTo16: case kPolylineTo16:
        playPoly(pl, r, type);
        break;
    case kPolyPolyline: case kPolyPolygon: case kPolyPolyline16: case kPolyPolygon16:
        playPolyPoly(pl, r, type);
        break;
    case kSetWindowExtEx: if (r.has(8, 8)) pl.setWindowExt(pointL(r, 8)); break;
    case kSetWindowOrgEx: if (r.has(8, 8)) pl.setWindowOrg(pointL(r, 8)); break;
    case kSetViewportExtEx: if (r.has(8, 8)) pl.setViewportExt(pointL(r, 8)); break;
    case kSetViewportOrgEx: if (r.has(8, 8)) pl.setViewportOrg(pointL(r, 8)); break;
    case kScaleViewportExtEx:
        if (r.has(8, 16)) pl.scaleViewportExt(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
        break;
    case kScaleWindowExtEx:
        if (r.has(8, 16)) pl.scaleWindowExt(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
        break;
    case kSetMapMode: if (r.has(8, 4)) pl.setMapMode(r.i32(8)); break;
    case kSetBkMode: if (r.has(8, 4)) dc.bkMode = r.i32(8); break;
    case kSetPolyFillMode: if (r.has(8, 4)) dc.polyFillMode = r.i32(8); break;
    case kSetTextAlign: if (r.has(8, 4)) dc.textAlign = r.u32(8); break;
    case kSetTextColor: if (r.has(8, 4)) dc.textColor = gdi::colorRef(r.u32(8)); break;
    case kSetBkColor: if (r.has(8, 4)) dc.bkColor = gdi::colorRef(r.u32(8)); break;
    // 2 is clockwise; any other value counts as counter-clockwise.
    case kSetArcDirection: if (r.has(8, 4)) dc.clockwise = r.u32(8) == 2; break;
    case kSetPixelV: if (r.has(8, 12)) pl.setPixel(pointL(r, 8), gdi::colorRef(r.u32(16))); break;
    case kOffsetClipRgn: if (r.has(8, 8)) pl.offsetClip(pointL(r, 8)); break;
    case kMoveToEx: if (r.has(8, 8)) pl.moveTo(pointL(r, 8)); break;
    case kLineTo: if (r.has(8, 8)) pl.lineTo(pointL(r, 8)); break;
    case kExcludeClipRect: if (r.has(8, 16)) pl.excludeClipRect(rectL(r, 8)); break;
    case kIntersectClipRect: if (r.has(8, 16)) pl.intersectClipRect(rectL(r, 8)); break;
    case kSaveDc: pl.saveDc(); break;
    case kRestoreDc: if (r.has(8, 4)) pl.restoreDc(r.i32(8)); break;
    case kSetWorldTransform: if (r.has(8, 24)) pl.setWorldTransform(xform(r, 8)); break;
    case kModifyWorldTransform: if (r.has(8, 28)) pl.modifyWorldTransform(xform(r, 8), r.u32(32)); break;
    case kSelectObject:
        if (r.has(8, 4)) {
            const uint32_t ih = r.u32(8);
            // The top bit marks a stock object rather than a handle made by this file: 0x80000005
            // selects stock object 5.
            if (ih & 0x80000000u)
                pl.selectStockObject(ih & 0x7FFFFFFFu);
            else
                pl.selectObject(ih);
        }
        break;
    case kDeleteObject: if (r.has(8, 4)) pl.deleteObject(r.u32(8)); break;
    case kCreatePen:
        if (r.has(8, 20)) {
            gdi::Object o;
            o.kind = gdi::Object::Kind::Pen;
            // The width is stored as a point, of which only x, at 16, is used; that is why the
            // colour is at 24.
            o.pen = gdi::Pen{r.u32(12), static_cast<double>(r.i32(16)), gdi::colorRef(r.u32(24))};
            pl.storeObject(r.u32(8), std::move(o));
        }
        break;
    case kExtCreatePen:
        if (r.has(8, 44)) {
            gdi::Object o;
            o.kind = gdi::Object::Kind::Pen;
            uint32_t style = r.u32(28);
            // The low four bits of a pen's style are its line style, and 5 is the null pen. A
            // style of 0x00010200 becomes 0x00010205, the other bits being kept.
            if (r.u32(36) == 1) // BS_NULL brush: nothing drawn
                style = (style & ~0xFu) | 5u;
            o.pen = gdi::Pen{style, static_cast<double>(r.u32(32) & 0x7FFFFFFF), gdi::colorRef(r.u32(40))};
            pl.storeObject(r.u32(8), std::move(o));
        }
        break;
    case kCreateBrushIndirect:
        if (r.has(8, 16)) {
            gdi::Object o;
            o.kind = gdi::Object::Kind::Brush;
            o.brush.style = r.u32(12);
            o.brush.color = gdi::colorRef(r.u32(16));
            o.brush.hatch = r.u32(20);
            pl.storeObject(r.u32(8), std::move(o));
        }
        break;
    case kCreateMonoBrush:
    case kCreateDibPatternBrushPt:
        // Both records share one layout: the handle at 8, then from 16 the offset and size of the
        // header and of the bits. The pattern is decoded now, since the record's bytes are not
        // kept with the object.
        if (r.has(8, 24)) {
            gdi::Object o;
            o.kind = gdi::Object::Kind::Brush;
            o.brush.style = 5;
            o.brush.color = Qt::gray;
            o.brush.pattern = patternAt(pl, r, r.u32(16), r.u32(20), r.u32(24), r.u32(28));
            pl.storeObject(r.u32(8), std::move(o));
        }
        break;
    case kCreatePalette:
        // The colours are not read. The object is stored only so that the handle is taken and
        // later records naming it find something there.
        if (r.has(8, 4)) {
            gdi::Object o;
            o.kind = gdi::Object::Kind::Other;
            pl.storeObject(r.u32(8), std::move(o));
        }
        break;
    case kExtCreateFontIndirectW: createFont(pl, r); break;
    case kEllipse: if (r.has(8, 16)) pl.ellipse(rectL(r, 8)); break;
    case kRectangle: if (r.has(8, 16)) pl.rectangle(rectL(r, 8)); break;
    case kRoundRect: if (r.has(8, 24)) pl.roundRect(rectL(r, 8), r.i32(24), r.i32(28)); break;
    case kArc: case kChord: case kPie: case kArcTo:
        // The bounding box at 8 is followed by two points, at 24 and 32, that set where the arc
        // starts and ends.
        if (r.has(8, 32)) {
            const gdi::ArcKind kind = type == kArc ? gdi::ArcKind::Arc
                                      : type == kChord ? gdi::ArcKind::Chord
                                      : type == kPie ? gdi::ArcKind::Pie
                                                     : gdi::ArcKind::ArcTo;
            pl.arc(kind, rectL(r, 8), pointL(r, 24), pointL(r, 32));
        }
        break;
    case kBeginPath: pl.beginPath(); break;
    case kEndPath: pl.endPath(); break;
    case kCloseFigure: pl.closeFigure(); break;
    case kFillPath: pl.fillPath(); break;
    case kStrokeAndFillPath: pl.strokeAndFillPath(); break;
    case kStrokePath: pl.strokePath(); break;
    case kAbortPath: pl.abortPath(); break;
    case kSelectClipPath: if (r.has(8, 4)) pl.selectClipPath(r.u32(8)); break;
    case kExtSelectClipRgn: playClipRegion(pl, r); break;
    case kExtTextOutW: playText(pl, r, true); break;
    case kExtTextOutA: playText(pl, r, false); break;
    case kBitBlt: case kStretchBlt: playBlt(pl, r, type); break;
    case kStretchDiBits: case kSetDiBitsToDevice: playDib(pl, r, type); break;
    default: break; // records we do not draw
    }
}

// Keeps the records rather than a picture, so each draw plays them again at the target's size.
// With a file source this means reading the file again.
class EmfGraphic final : public Graphic {
public:
    EmfGraphic(std::unique_ptr<Records> records, Layout layout) : records_(std::move(records)), layout_(layout) {}

    QSize size() const override
    {
        // Rounds to whole pixels and keeps each side within 1 to 32768: a frame 377.95 wide
        // reports 378.
        auto side = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 1L, 32768L)); };
        return QSize(side(layout_.frame.width()), side(layout_.frame.height()));
    }

    // An empty stop token never asks to stop, so the result needs no check.
    void draw(QPainter& painter, const QRect& target) override { drawUntil(painter, target, {}); }

    const char* kindName() const override { return "Metafile"; }

private:
    // Plays the records into `target`; false when `stop` ended it early.
    // Should the file have shrunk or fail to read, the draw ends there.
    bool drawUntil(QPainter& painter, const QRect& target, const std::stop_token& stop) override
    {
        if (target.isEmpty())
            return true;
        // Its destructor tells the records that reading is over, whichever return ends the draw.
        const dib::Idle idle(*records_);
        const QRectF& f = layout_.frame;
        // Applied left to right: the frame's corner goes to the origin, is scaled, then moved to
        // the target. With the frame at 10 and 200 wide, and the target at 50 and 100 wide, x 110
        // becomes 100, then 50, then 100.
        const QTransform deviceToTarget = QTransform::fromTranslate(-f.left(), -f.top()) *
                                          QTransform::fromScale(target.width() / f.width(), target.height() / f.height()) *
                                          QTransform::fromTranslate(target.x(), target.y());
        Player pl(painter, gdi::Flavor::Emf, target, deviceToTarget, QRectF(), layout_.header.handles,
                  layout_.pxPerMmX, layout_.pxPerMmY);
        pl.setBitmapCache(&bitmaps_);
        pl.setStopToken(stop);
        pl.setBudgetScale(budgetScale());
        size_t played = 0;
        for (size_t off = layout_.header.size; off + 8 <= layout_.end;) {
            const unsigned char* head = records_->view(off, 8);
            if (!head)
                break;
            const RecordView r(head, 8);
            const uint32_t type = r.u32(0);
            const uint32_t size = r.u32(4);
            // The size is tested again although parseLayout checked it, because a file may have
            // changed since. A size of 0 would otherwise keep the loop in place.
            if (type == emf::kRecordEof || size < 8 || size > layout_.end - off)
                break;
            if (stop.stop_requested())
                return false;
            // Running out of a limit ends the draw but still returns true: what has been drawn
            // stands. Only a stop request returns false.
            if (++played > pl.maxRecords() || pl.exhausted() || !pl.spendRecord())
                break;
            // Records no larger than the window are viewed whole. Larger ones are tried as a file
            // region first and viewed whole only when that is refused. The type and size were
            // copied out above, so head is no longer needed once other bytes are viewed.
            if (size <= FileRecords::kWindow || !playBitmapRegion(pl, *records_, off, size, type)) {
                const unsigned char* bytes = records_->view(off, size);
                if (!bytes)
                    break;
                playRecord(pl, RecordView(bytes, size), type);
            }
            off += size;
        }
        return true;
    }

    std::unique_ptr<Records> records_;
    Layout layout_;
    // Lent to the Player of each draw and kept here, so it lasts from one draw to the next.
    gdi::BitmapCache bitmaps_;
};

std::unique_ptr<Graphic> decodeRecords(std::unique_ptr<Records> records)
{
    // The records outlive the move below: the graphic owns them.
    const dib::Idle idle(*records);
    // Parsed in a statement of its own, before the move below empties the pointer. If it throws,
    // no graphic is made and the records are freed.
    const Layout layout = parseLayout(*records);
    return std::make_unique<EmfGraphic>(std::move(records), layout);
}

} // namespace

std::unique_ptr<Graphic> decodeEmf(Bytes file)
{
    return decodeRecords(std::make_unique<MemoryRecords>(std::move(file)));
}

// The graphic shares ownership of the file for as long as it lives, since every draw reads from
// it.
std::unique_ptr<Graphic> decodeEmfFile(std::shared_ptr<HeldFile> file, std::uint64_t size)
{
    return decodeRecords(std::make_unique<FileRecords>(std::move(file), size));
}

} // namespace kar
