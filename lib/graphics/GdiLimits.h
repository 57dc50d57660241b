#pragma once

// Limits and small helpers the parts of the metafile player share.

#include <cmath>
#include <cstddef>

namespace kar::gdi::detail {

// Device coordinates beyond this (in target pixels) are no picture, and
// QPainter's time grows with a figure's size even where it is clipped away,
// so such geometry is skipped.
inline constexpr double kCoordLimit = 1'000'000.0;
// Estimated costs: a record, a point mapped and cut, a figure handed to Qt,
// a pixel a wide line covers, a segment of a thin line and of a wide one and
// a pixel of their length, a glyph.
inline constexpr double kRecordWork = 20.0;
inline constexpr double kPointWork = 20.0;
inline constexpr double kFigureWork = 300.0;
inline constexpr double kPixelWork = 2.0;
inline constexpr double kThinSegmentWork = 300.0;
inline constexpr double kThinLengthWork = 2.0;
inline constexpr double kWideSegmentWork = 4000.0;
inline constexpr double kWideLengthWork = 500.0;
// Antialiased, Qt strokes a wide line whose joins are not round in a time
// that grows with its width at every segment (about this much per pixel of
// width), where round joins cost almost nothing more.
inline constexpr double kSharpJoinWidthWork = 600.0;
inline constexpr double kGlyphWork = 1000.0;
// A glyph costs by its outline too, per pixel of its (stretched) em; one
// larger than this many times the box is not drawn.
inline constexpr double kGlyphOutlineWork = 60.0;
inline constexpr double kMaxGlyphBoxes = 8.0;
// A pixel of an embedded bitmap decoded into (its sums averaged); a stored
// pixel of a sampled row decoded and summed, or an output column it is
// summed into; a byte of a run-length stream walked; a stored pixel looked
// at for an alpha channel in use.
inline constexpr double kDibOutputPixelWork = 8.0;
inline constexpr double kDibPixelWork = 2.0;
inline constexpr double kDibStreamByteWork = 1.0;
inline constexpr double kDibAlphaScanWork = 0.5;
// A clip rectangle walked, and merged with each one before it.
inline constexpr double kClipRectWork = 20.0;
inline constexpr double kClipMergeWork = 2.0;
// A fill costs per row each edge crosses; the more edges the shape has,
// the more each row costs, up to the last figure.
inline constexpr double kFillRowWork = 60.0;
inline constexpr double kFillRowPerRootPoint = 40.0;
inline constexpr double kMaxFillRowWork = 1500.0;
// A region made from a polygon costs less per row: no antialiasing, but
// rectangles to merge.
inline constexpr double kRegionRowWork = 40.0;
// Dashes stroked in one figure at most; beyond this the line is drawn solid.
inline constexpr double kMaxDashes = 2000.0;
// Stroked points closer than this (target pixels) to the one before are
// dropped: no device shows the difference.
inline constexpr double kMergeDistance = 0.125;
// Points handed to Qt in one stroke: Qt's cost per point grows with it for
// wide pens, while shorter pieces turn more joins into caps.
inline constexpr long long kPointsPerStroke = 16;
// Clip regions built from many rectangles get slow to combine; combining
// and applying them is also charged to the point budget by their size.
inline constexpr int kMaxClipRects = 1024;
// A character costs about as much as this many points.
inline constexpr size_t kCharacterCost = 4;

inline bool finite(double v) { return std::isfinite(v); }

} // namespace kar::gdi::detail
