#pragma once

#include <QImage>
#include <QSize>

#include "graphics/Decoders.h"
#include "graphics/Graphic.h"

namespace kar {

// Working memory libjpeg may use for one decode. Progressive files keep every
// coefficient of the image (2 bytes a sample: about 290 MB for a 48-megapixel
// 4:4:4 photo), and a file of a few hundred bytes may claim 256 megapixels.
// Beyond this libjpeg would need a backing store, which it has not, so the
// decode fails (JERR_NO_BACKING_STORE) instead of growing.
inline constexpr long kJpegMaxMemory = 512L * 1024 * 1024;

// The scans libjpeg may read for one image. A real progressive file has a few
// dozen at most; a hostile one can repeat scans to make the decode endless.
// Each scan walks every block of the image, so large images get fewer:
// 1000 scans up to half a million 8x8 blocks, down to 64 for the largest.
inline constexpr int kJpegMaxScans = 1000;
int jpegScanLimit(long long blocks);

// A JPEG file held whole, with only its header decoded. The pixels are decoded
// at the first draw, at the smallest libjpeg scale (n/8, n = 1..8) whose output
// covers the box drawn into, and kept for later draws that need no larger
// scale. A decoding error is thrown by the draw that meets it
// (kar::Error "JPEG error #<libjpeg message code>"); the graphic then draws
// nothing and throws no more. libjpeg's warnings are ignored: what could be
// decoded is shown.
class JpegGraphic : public Graphic {
public:
    // Takes the file; the header must already have been checked (decodeJpeg).
    JpegGraphic(Bytes file, QSize size);

    QSize size() const override { return size_; }
    void draw(QPainter& painter, const QRect& target) override;
    const char* kindName() const override { return "JPEG"; }

    // Numerator n of the scale n/8 of the decoded pixels kept for drawing;
    // 0 while nothing is decoded (before the first draw, or after a failure).
    int decodedScale() const { return scale_; }
    const QImage& decodedImage() const { return image_; }
    bool failed() const { return failed_; }

    // Smallest n in 1..8 for which a `natural`-sized image decoded at n/8
    // (libjpeg rounds each side up) covers `box` in both directions; 8 when
    // even full size does not.
    static int scaleFor(QSize natural, QSize box);

private:
    void decode(int scale);

    Bytes file_;
    QSize size_;
    QImage image_;   // decoded at scale_/8
    int scale_ = 0;
    QImage fitted_;  // image_ reduced smoothly to the last box, for large reductions
    bool failed_ = false;
};

} // namespace kar
