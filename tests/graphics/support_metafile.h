// What the metafile tests share: EMF files built record by record in
// memory (for shapes too large or too many for a fixture file), and
// comparing two drawn pictures.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include "graphics/Decoders.h"

namespace mftest {

// An EMF whose frame is 100 x 100 device pixels (1000 x 1000 hundredths of a
// millimetre on a device of 10 pixels per millimetre), drawn into a box it
// is stretched to. Slots 1 to 7 of its object table can be used.
class EmfBuilder {
public:
    // One record: its type and its parameters after the type and size words.
    EmfBuilder& record(uint32_t type, const std::vector<int32_t>& words);
    // A pen (PS_* style, width in logical units) or solid brush made and selected in `slot`.
    EmfBuilder& pen(uint32_t style, int32_t width, uint32_t colorRef, uint32_t slot = 1);
    EmfBuilder& brush(uint32_t colorRef, uint32_t slot = 2);
    EmfBuilder& nullPen();
    EmfBuilder& rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // EMR_POLYLINE (4) or EMR_POLYGON (3) with 32-bit points.
    EmfBuilder& poly(uint32_t type, const std::vector<std::pair<int32_t, int32_t>>& points);
    // EMR_POLYPOLYLINE: `figures` copies of `points`, one figure each.
    EmfBuilder& repeatedPolyline(const std::vector<std::pair<int32_t, int32_t>>& points, int figures);
    // EMR_STRETCHDIBITS of `dib` (a packed DIB with a 40-byte header and
    // `colours` palette entries) from `source` (its pixels, counted from the
    // lower-left corner as the record does) into `dest` (logical) with the
    // raster operation `rop`.
    EmfBuilder& stretchDib(QRect dest, QRect source, const kar::Bytes& dib, int colours, uint32_t rop = 0x00CC0020);
    // The whole file, ended by EMR_EOF.
    kar::Bytes finish() const;

private:
    kar::Bytes body_;
    uint32_t records_ = 0;
};

// COLORREFs.
inline constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kBlack = 0;

// A packed run-length (RLE8) DIB of `width` x `height` whose quadrants are
// `colours` (COLORREFs: top left, top right, bottom left, bottom right),
// stored bottom row first; its four palette entries follow the 40-byte header.
kar::Bytes quadrantRle8(int width, int height, const std::array<uint32_t, 4>& colours);

// A WMF whose window is 0,0-100,100 holding one META_STRETCHDIB of `dib`
// from `source` (its pixels, counted from the lower-left corner) into `dest`.
kar::Bytes wmfStretchDib(QRect dest, QRect source, const kar::Bytes& dib);

// A packed 24-bit DIB (40-byte header, bottom-up) of `side` x `side` whose
// pixels all differ a little, so that every part shows where it lands.
kar::Bytes gradientDib24(int side);

// Whether two pictures have the same size and the same pixels.
::testing::AssertionResult samePixels(const QImage& a, const QImage& b);

} // namespace mftest
