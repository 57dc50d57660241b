#pragma once

#include <cstddef>
#include <stop_token>

#include <QImage>
#include <QSize>

#include "graphics/Decoders.h"
#include "graphics/Graphic.h"

namespace kar {

// Working memory libjpeg may use for one decode. Progressive files keep every
// coefficient of the image (2 bytes a sample: 300 MB for a 100-megapixel
// 4:2:0 photo, the largest a camera makes), and a file of a few hundred bytes
// may claim 256 megapixels. Beyond this libjpeg would need a backing store,
// which it has not, so the decode fails (JERR_NO_BACKING_STORE) before it
// allocates the coefficients.
inline constexpr long kJpegMaxMemory = 320L * 1024 * 1024;

// Below that, one decode may use this much plus kJpegMemoryPerByte for each
// byte of the file: a real photo's coefficients fill at most a few hundred
// bytes per byte of file (a uniform 100-megapixel photo still takes about
// 300 KB), while a file of a few hundred bytes claiming 100 megapixels would
// make libjpeg allocate and clear 300 MB to show grey.
inline constexpr long kJpegBaseMemory = 64L * 1024 * 1024;
inline constexpr long kJpegMemoryPerByte = 1000;
long jpegMemoryLimit(std::size_t fileSize);

// The scans libjpeg may read for one image of `blocks` 8x8 blocks from a file
// of `fileSize` bytes. A real progressive file has a few dozen at most; a
// hostile one can repeat scans to make the decode endless. Each scan walks
// every block of the image, so large images get fewer: 1000 scans up to half
// a million blocks, down to 64 for the largest. And since a scan over every
// block costs a real file at least a bit a block in its first scan, but a
// hostile file only a few bytes for each repeat, the blocks walked are also
// held to kJpegBlockVisitsPerByte for each byte of the file, never below
// kJpegMinScans scans (more than any real encoder writes).
inline constexpr int kJpegMaxScans = 1000;
inline constexpr int kJpegMinScans = 32;
inline constexpr long long kJpegBlockVisitsPerByte = 256;
int jpegScanLimit(long long blocks, std::size_t fileSize);

// Arithmetic-coded data may end early by design: the decoder then goes on
// with zeros until the image is complete, so a file of a few hundred bytes
// claiming 200 megapixels costs a second of decoding whatever it shows (the
// rows after the data cannot be taken as repeating, as they can for Huffman
// data). Such files are held to this many 8x8 blocks plus
// kJpegArithBlocksPerByte for each byte of the file (an eighth of a bit a
// block; real photos take several bits a block), and refused at load beyond.
inline constexpr long long kJpegArithBaseBlocks = 65536;
inline constexpr long long kJpegArithBlocksPerByte = 64;
long long jpegArithBlockLimit(std::size_t fileSize);

// A JPEG file held whole, with only its header decoded. The pixels are decoded
// at each render into a new box size, at the smallest libjpeg scale (n/8,
// n = 1..8) whose output covers the box, each row reduced into the box as it
// is decoded; only that box-sized result is kept (draw() renders at the
// painter's device box and reuses it while the size stays). At 1/8 a
// progressive file is read without the scans that cannot change the output. A decoding error,
// including one met when libjpeg finishes the decompression, is thrown by the
// render or draw that meets it (kar::Error "JPEG error #<libjpeg message
// code>"); the graphic then draws nothing and throws no more. A file of
// several scans that holds more than jpegScanLimit allows fails before
// libjpeg allocates or decodes anything ("JPEG error #16", as libjpeg's own
// progression error once the limit is reached). libjpeg's warnings are
// ignored: what could be decoded is shown.
class JpegGraphic : public BoxGraphic {
public:
    // Takes the file; the header must already have been checked (decodeJpeg).
    JpegGraphic(Bytes file, QSize size);

    QSize size() const override { return size_; }
    const char* kindName() const override { return "JPEG"; }

    // Numerator n of the scale n/8 of the last render's decode; 0 while
    // nothing is decoded (before the first render, or after a failure).
    int decodedScale() const;
    // Whether the last decode left out the scans a 1/8 output does not need.
    bool lastDecodeSkippedScans() const { return skipped_; }
    // Whether the last decode took the rows after the end of the file's data
    // as repeating instead of decoding them.
    bool lastDecodeRepeatedRows() const { return repeated_; }
    // Whether the last decode kept only the DC coefficients of the
    // components whose AC scans it left out (one value a block instead of 64).
    bool lastDecodeKeptOnlyDc() const { return dcOnly_; }

    // The pixels at n/8 as libjpeg gives them (RGBX8888 or Grayscale8),
    // without reduction; null when stopped. Throws like render() but leaves
    // the graphic as it was. `allScans` false lets a 1/8 decode of a
    // progressive file skip scans. `everyRow` has libjpeg decode every row
    // even where the file's data has ended and the rows left are known to
    // repeat. For tests and benchmarks.
    QImage decodeAtScale(int scale, bool allScans = false, std::stop_token stop = {}, bool everyRow = false);

    // Smallest n in 1..8 for which a `natural`-sized image decoded at n/8
    // (libjpeg rounds each side up) covers `box` in both directions; 8 when
    // even full size does not.
    static int scaleFor(QSize natural, QSize box);

private:
    QImage decodeBox(QSize box, const std::stop_token& stop) override;
    // The file is never decoded again after a failure.
    void decodingFailed() override { Bytes().swap(file_); }
    // Decodes at n/8; with a `box`, each row goes straight into a reduction
    // to the box (dib::RowReducer) and only the box-sized image is made.
    QImage decodeInto(int scale, bool allScans, const std::stop_token& stop, QSize box, bool everyRow);

    Bytes file_;
    QSize size_;
    bool skipped_ = false;
    bool repeated_ = false;
    bool dcOnly_ = false;
};

} // namespace kar
