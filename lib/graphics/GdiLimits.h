#pragma once

// Limits and small helpers the parts of the metafile player share.

#include <cmath>
#include <cstddef>

namespace kar::gdi::detail {

// Device coordinates beyond this (in target pixels) are no picture, and
// QPainter's time grows with a figure's size even where it is clipped away,
// so such geometry is skipped.
inline constexpr double kCoordLimit = 1'000'000.0;
// The sum of the figures' widths and heights one draw may rasterize, in
// target pixels: a few seconds' work at most. Real pictures stay far below.
inline constexpr double kMaxExtentPlayed = 20'000'000.0;
// Dash patterns over huge figures would create millions of segments.
inline constexpr double kDashExtentLimit = 100'000.0;
// Clip regions built from many rectangles get slow to combine; combining
// and applying them is also charged to the point budget by their size.
inline constexpr int kMaxClipRects = 1024;
// A character costs about as much as this many points.
inline constexpr size_t kCharacterCost = 4;

inline bool finite(double v) { return std::isfinite(v); }

} // namespace kar::gdi::detail
