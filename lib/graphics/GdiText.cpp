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
#include <QStringDecoder>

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
                   (kGlyphWork + std::min(em * em * std::max(1.0, stretch), 4 * visible_.width() * visible_.height()) *
                                     kPixelWork)))
        return;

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
