// The player's text: 8-bit character sets, font choice and text output.
#include "graphics/GdiPlayer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QSet>

#include "base/Platform.h"
#include "graphics/GdiClip.h"
#include "graphics/GdiLimits.h"

namespace kar::gdi {

using namespace detail;

namespace {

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

// The Windows code page of a GDI character set; 0 for none of ours.
unsigned charsetCodePage(int charset)
{
    switch (charset) {
    case 128: return 932;  // Shift_JIS
    case 129: return 949;  // Korean
    case 134: return 936;  // GBK
    case 136: return 950;  // Big5
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437; // OEM
    default: return 0;
    }
}

// The Symbol font's encoding from 0x20 to 0xFF as Unicode; 0 where a code
// names no character. Greek letters sit on the Latin ones ("D" is Delta).
constexpr char16_t kSymbolChars[224] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F,
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F,
    0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF,
    0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193,
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248, 0x2026, 0x23D0, 0x23AF, 0x21B5,
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209,
    0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3,
    0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA,
    0, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0,
};

constexpr int kSymbolCharset = 2;

// Whether the font's text is in the Symbol font's encoding: the Symbol face,
// or the symbol character set under a face that is not a picture font
// (Wingdings and its kin name pictures, not letters: their codes are handed
// to the font as they are, which draws them where such a font is installed).
bool symbolEncoded(const Font& font)
{
    const QString lower = font.face.trimmed().toLower();
    if (lower == u"symbol")
        return true;
    if (font.charset != kSymbolCharset)
        return false;
    for (const char16_t* pictures : {u"wingdings", u"webdings", u"marlett", u"zapf dingbats", u"dingbats"})
        if (lower.startsWith(QStringView(pictures)))
            return false;
    return true;
}

// Symbol-encoded text as Unicode. Symbol fonts are addressed both by their
// codes and by the private-use codes 0xF020..0xF0FF; other characters stay.
QString fromSymbol(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        char16_t code = c.unicode();
        if (code >= 0xF020 && code <= 0xF0FF)
            code -= 0xF000;
        if (code >= 0x20 && code <= 0xFF) {
            const char16_t mapped = kSymbolChars[code - 0x20];
            c = QChar(mapped ? mapped : u' ');
        }
    }
    return out;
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
    if (charset == kSymbolCharset) { // the codes as they are; textOut maps them by the font
        QString s;
        s.reserve(static_cast<qsizetype>(bytes.size()));
        for (unsigned char b : bytes)
            s.append(QChar(char16_t(b)));
        return s;
    }
    if (const unsigned codePage = charsetCodePage(charset)) {
        QString s;
        if (decodeCodePage(codePage, bytes, s))
            return s;
    }
    return decodeCp1252(bytes);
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
        if (geometrySane(b) && spendWork(kFigureWork + areaShown(b) * kPixelWork)) {
            setPainterTransform(t);
            painter_.fillPath(r, dc_.bkColor);
        }
    }
    if (text.isEmpty())
        return;
    const QString shown = symbolEncoded(dc_.font) ? fromSymbol(text.left(kMaxTextRun)) : text.left(kMaxTextRun);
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
    // Invisible, or a glyph many times the box's size (of which the box would
    // show a fragment, at a cost that grows with the glyph's outline).
    const double stretchedEm = em * std::max(1.0, std::clamp(kx / k, 1.0 / 16, 16.0));
    if (!(em >= 0.5) || stretchedEm > kMaxGlyphBoxes * std::max(target_.width(), target_.height()))
        return;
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
    if (!geometrySane(QRectF(origin, QSizeF(1, 1))))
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
    const double stretch = std::clamp(kx / k, 1.0 / 16, 16.0);
    local.scale(stretch, 1.0);

    // Text wholly outside what the box shows costs nothing; the rest is
    // charged by the outline its glyphs are about to have.
    const double lineHeight = fm.ascent() + fm.descent();
    auto shows = [&](double x, double w) {
        const QRectF cell = local.mapRect(QRectF(x, baseline - fm.ascent(), w, lineHeight).normalized());
        return cell.adjusted(-em, -em, em, em).intersects(visible_);
    };
    if (!shows(x0, width) ||
        !spendWork(static_cast<double>(shown.size()) *
                   (kGlyphWork + stretchedEm * kGlyphOutlineWork +
                    std::min(em * stretchedEm, 4 * visible_.width() * visible_.height()) * kPixelWork)))
        return;

    painter_.save();
    if (rect && (options & kClipped)) {
        setPainterTransform(t);
        painter_.setClipRect(rect->normalized(), Qt::IntersectClip);
    }
    setPainterTransform(local);
    if (dc_.bkMode == 2 && spendWork(kFigureWork)) {
        // Cut to the box first: Qt's time to fill a turned rectangle grows
        // with its length even where it is clipped away.
        const QPolygonF cell = local.map(QPolygonF(QRectF(x0, baseline - fm.ascent(), width, lineHeight)));
        const QPolygonF cut = clipPolygon(cell, visible_.adjusted(-2, -2, 2, 2));
        if (!cut.isEmpty()) {
            setPainterTransform(QTransform());
            painter_.setPen(Qt::NoPen);
            painter_.setBrush(dc_.bkColor);
            painter_.drawPolygon(cut);
            setPainterTransform(local);
        }
    }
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
            double advance = 0;
            for (qsizetype j = 0; j < n && static_cast<size_t>(i + j) < dx.size(); ++j)
                advance += dx[static_cast<size_t>(i + j)] * k;
            if (shows(x, advance))
                painter_.drawText(QPointF(x, baseline), shown.mid(i, n));
            x += advance;
            i += n - 1;
        }
    }
    painter_.restore();
    if (updateCp)
        dc_.current = QPointF(ref.x() + width / k, ref.y());
}

} // namespace kar::gdi
