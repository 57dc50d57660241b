// Drawing hostile metafiles into the 89 x 121 photo box: the worst shapes we
// can make (long polylines, wide pens, dashes, huge coordinates, many
// records, text, a lopsided frame), each beside floors measured in the same
// run: decoding the file (its records walked without drawing) and filling the
// box once. Target: every render at most 100 ms, the first one (which
// decodes the embedded bitmaps) too.
// A second table: the peak memory of loading and rendering each of them into
// the box, measured in a fresh child process (this program run again with
// --child FILE): VmHWM after the run minus VmRSS before it, against the
// file's size plus 64 MB.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "support_child.h"
#include "graphics/Decoders.h"
#include "base/Error.h"
#include "graphics/Graphic.h"
#include "graphics/Picture.h"

namespace fs = std::filesystem;

namespace {

// firstRenderMs compares its box with this size to choose between render and renderLarge, so any
// other size takes the large path.
constexpr QSize kBox{89, 121};
constexpr double kMemorySlackMB = 64.0;
constexpr double kTargetMs = 100.0;
// bestMs and firstRenderMs take the fastest of this many runs. medianMs derives both its 2 * kRuns
// + 1 runs and the index of the middle one from it, so a new value keeps the median right.
constexpr int kRuns = 5;

// An EMF written record by record: a frame of 100 x 100 device pixels.
class EmfWriter {
public:
    void record(uint32_t type, std::initializer_list<int32_t> words) { record(type, std::vector<int32_t>(words)); }
    // Appends one record to body_: type, byte size, then the parameters. Nothing is checked
    // against the type, so each caller must lay out the words exactly as the format wants them.
    void record(uint32_t type, const std::vector<int32_t>& words)
    {
        put(type);
        // The size counts the type and size words themselves, so two parameters give 8 + 4 * 2 =
        // 16 bytes. A reader steps from record to record by this number.
        put(static_cast<uint32_t>(8 + 4 * words.size()));
        for (int32_t w : words)
            put(static_cast<uint32_t>(w));
        // finish() writes this count into the header, so a record must go through here and not
        // straight through put().
        ++records_;
    }
    // Creates the pen in a slot of the handle table and selects it at once, so it applies to the
    // figures written after it. Pens use slot 1 and brushes slot 2 by default, so that one doesn't
    // replace the other. Colours hold red in the low byte: 0x0000FF is red.
    void pen(uint32_t style, int32_t width, uint32_t color, uint32_t slot = 1)
    {
        record(38, {static_cast<int32_t>(slot), static_cast<int32_t>(style), width, 0, static_cast<int32_t>(color)});
        record(37, {static_cast<int32_t>(slot)});
    }
    void brush(uint32_t color, uint32_t slot = 2)
    {
        record(39, {static_cast<int32_t>(slot), 0, static_cast<int32_t>(color), 0});
        record(37, {static_cast<int32_t>(slot)});
    }
    // EMR_POLYLINE (4) or EMR_POLYGON (3) with 32-bit points.
    void poly(uint32_t type, const std::vector<std::pair<int32_t, int32_t>>& pts)
    {
        // The four bounds are fixed at 0,0-100,100 even when the points lie far outside them. The
        // point count follows, then x and y of each point.
        std::vector<int32_t> w{0, 0, 100, 100, static_cast<int32_t>(pts.size())};
        for (auto [x, y] : pts) {
            w.push_back(x);
            w.push_back(y);
        }
        record(type, w);
    }
    void text(int32_t x, int32_t y, const std::u16string& s)
    {
        // 76 is where the characters start, counted from the start of the record: 8 bytes of type
        // and size plus these 17 words, 8 + 68 = 76. Adding or removing a word here means changing
        // that offset too.
        std::vector<int32_t> w{0, 0, 0, 0, 1, 0, 0, x, y, static_cast<int32_t>(s.size()), 76, 0, 0, 0, 0, 0, 0};
        // Two UTF-16 units go into each word, the first in the low half: "Wa" becomes 0x00610057.
        // An odd last character gets a zero upper half, which keeps the record a multiple of four
        // bytes.
        for (size_t i = 0; i < s.size(); i += 2)
            w.push_back(static_cast<int32_t>(s[i] | (i + 1 < s.size() ? uint32_t(s[i + 1]) << 16 : 0)));
        record(84, w);
    }
    // Closes the record list and puts the header in front, which can only be built now because it
    // holds the total size and record count. Call it once per writer: each call appends another
    // end record to body_.
    kar::Bytes finish(int32_t frameRight = 1000, int32_t frameBottom = 1000)
    {
        // The end record is 8 + 3 * 4 = 20 bytes long and repeats that size in its last word.
        record(14, {0, 16, 20});
        kar::Bytes file;
        auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                file.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        // These 22 words make the 88 bytes the header states as its own size. The device is 1000
        // pixels over 100 mm, so a pixel is 0.1 mm. The frame is in 0.01 mm: 1000 units are 10 mm,
        // or 100 pixels. The record count adds one for this header, which never passes through
        // record().
        const int32_t head[] = {1, 88, 0, 0, 99, 99, 0, 0, frameRight, frameBottom, 0x464D4520, 0x10000,
                                static_cast<int32_t>(88 + body_.size()), static_cast<int32_t>(records_ + 1), 8, 0, 0,
                                0, 1000, 1000, 100, 100};
        for (int32_t v : head)
            put32(static_cast<uint32_t>(v));
        file.insert(file.end(), body_.begin(), body_.end());
        return file;
    }

private:
    // Writes the low byte first by shifting, so the file comes out little-endian whatever the
    // machine's own byte order.
    void put(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            body_.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    kar::Bytes body_;
    size_t records_ = 0;
};

// Makes n random points with both coordinates from -spread to 100 + spread inclusive. Spread 0
// keeps them all inside the frame, larger values push many outside. The fixed seed gives the same
// points on each run, so timings can be compared.
std::vector<std::pair<int32_t, int32_t>> scribble(size_t n, int32_t spread, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-spread, 100 + spread);
    std::vector<std::pair<int32_t, int32_t>> pts(n);
    for (auto& p : pts)
        p = {d(rng), d(rng)};
    return pts;
}

// One row of the tables: the name is also what the command-line filter searches, and the file is
// held complete in memory.
struct Shape {
    const char* name;
    kar::Bytes file;
    // Chooses the decoder and the file extension. The EMF shapes leave it out and get false.
    bool wmf = false;
};

// A WMF with the window 0,0-100,100 and `records` (each: function, 16-bit parameters).
kar::Bytes wmfFile(const std::vector<std::pair<uint16_t, std::vector<int16_t>>>& records)
{
    kar::Bytes body;
    auto put16 = [&](uint16_t v) {
        body.push_back(static_cast<unsigned char>(v));
        body.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto rec = [&](uint16_t function, const std::vector<int16_t>& params) {
        // A WMF record's size is in 16-bit words and includes its own three words of size and
        // function. The window origin with two parameters is therefore 5 words, or 10 bytes.
        const uint32_t words = 3 + static_cast<uint32_t>(params.size());
        put16(static_cast<uint16_t>(words));
        put16(static_cast<uint16_t>(words >> 16));
        put16(function);
        for (int16_t p : params)
            put16(static_cast<uint16_t>(p));
    };
    rec(0x020B, {0, 0});     // SETWINDOWORG
    rec(0x020C, {100, 100}); // SETWINDOWEXT
    for (const auto& [function, params] : records)
        rec(function, params);
    // A record with function 0 and no parameters, 3 words long, ends the list.
    rec(0, {});
    kar::Bytes file;
    // The file size is also in 16-bit words and includes the 18-byte header. With no extra records
    // the body is 10 + 10 + 6 = 26 bytes, so this gives (18 + 26) / 2 = 22.
    const uint32_t size = static_cast<uint32_t>(18 + body.size()) / 2;
    for (uint16_t v : {uint16_t(1), uint16_t(9), uint16_t(0x300), uint16_t(size), uint16_t(size >> 16), uint16_t(8),
                       uint16_t(0xFFFF), uint16_t(0), uint16_t(0)})
        for (int i = 0; i < 2; ++i)
            file.push_back(static_cast<unsigned char>(v >> (8 * i)));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Builds all the inputs once, in the order in which the tables print them. The decode, render,
// large render and memory passes then share the same bytes.
std::vector<Shape> shapes()
{
    std::vector<Shape> all;
    // Runs `build` on a fresh writer and stores the finished file, so handles, record counts and
    // state never leak from one shape into the next.
    auto add = [&](const char* name, const std::function<void(EmfWriter&)>& build, int32_t fr = 1000,
                   int32_t fb = 1000) {
        EmfWriter w;
        build(w);
        all.push_back({name, w.finish(fr, fb)});
    };
    // No pen is created here, so the line is drawn with the one in force when a metafile starts.
    add("polyline, 60 000 points, thin pen", [](EmfWriter& w) { w.poly(4, scribble(60000, 0, 1)); });
    add("polyline, 60 000 points, pen 40 wide", [](EmfWriter& w) {
        w.pen(0, 40, 0x0000FF);
        w.poly(4, scribble(60000, 0, 2));
    });
    add("polyline, 60 000 points, pen 5000 wide", [](EmfWriter& w) {
        w.pen(0, 5000, 0x0000FF);
        w.poly(4, scribble(60000, 50, 3));
    });
    add("polygon, 60 000 points, pen 40 wide, filled", [](EmfWriter& w) {
        w.pen(0x2000, 40, 0x0000FF); // miter joins
        w.brush(0x00FF00);
        w.poly(3, scribble(60000, 20, 4));
    });
    add("polyline, 60 000 points, dash-dot pen", [](EmfWriter& w) {
        w.pen(3, 0, 0);
        w.poly(4, scribble(60000, 0, 5));
    });
    add("polyline, 60 000 points, dashed pen 3 wide", [](EmfWriter& w) {
        w.pen(1, 3, 0);
        w.poly(4, scribble(60000, 0, 6));
    });
    add("5 000 dotted lines across +-900 000", [](EmfWriter& w) {
        // Each line is about 2.5 million units long while the frame shows 100, so nearly all of
        // its dots fall outside the picture. A renderer that lays out the whole pattern before
        // clipping pays for all of them.
        w.pen(2, 1, 0);
        for (int i = 0; i < 5000; ++i) {
            // The different steps, 7 at the start and 11 at the end, give each line its own slope
            // and position, so no result can be reused from the line before.
            w.record(27, {-900000, -900000 + i * 7});
            w.record(54, {900000, 900000 - i * 11});
        }
    });
    add("2 000 dashed ellipses of +-900 000", [](EmfWriter& w) {
        w.pen(1, 2, 0xFF0000);
        w.brush(0x00FFFF);
        for (int i = 0; i < 2000; ++i)
            w.record(42, {-900000 + i, -900000, 900000, 900000 - i});
    });
    add("polygon spanning +-2 000 000 000, scaled down", [](EmfWriter& w) {
        w.record(17, {8});                                  // MM_ANISOTROPIC
        // The window of 2 000 000 000 units maps onto a viewport of 100, so a coordinate of 2e9
        // lands at 100 and -2e9 at -100. The values stay just below the 32-bit limit of 2 147 483
        // 647, but the difference between two of them can exceed it.
        w.record(9, {2000000000, 2000000000});               // window extent
        w.record(11, {100, 100});                            // viewport extent
        w.pen(4, 0, 0);
        w.brush(0x0000FF);
        std::vector<std::pair<int32_t, int32_t>> pts;
        for (int i = 0; i < 20000; ++i)
            pts.push_back({static_cast<int32_t>(std::cos(i) * 2e9), static_cast<int32_t>(std::sin(i * 1.7) * 2e9)});
        w.poly(3, pts);
    });
    add("200 000 rectangles", [](EmfWriter& w) {
        w.brush(0x808080);
        // Each rectangle is 10 x 10. As 90 and 97 share no factor, the positions repeat only after
        // 90 * 97 = 8 730 rectangles.
        for (int i = 0; i < 200000; ++i)
            w.record(43, {i % 90, i % 97, i % 90 + 10, i % 97 + 10});
    });
    add("1 000 000 state records", [](EmfWriter& w) {
        // These records draw nothing, so the time is that of walking and applying them. The
        // changing value keeps each one from being a plain repeat.
        for (int i = 0; i < 1000000; ++i)
            w.record(24, {i});
    });
    add("1 000 000 pixels set", [](EmfWriter& w) {
        // The position runs through the 100 x 100 frame row by row and starts again after 10 000
        // records, so each pixel is set 100 times, each time with another colour.
        for (int i = 0; i < 1000000; ++i)
            w.record(15, {i % 100, (i / 100) % 100, i}); // EMR_SETPIXELV
    });
    add("100 000 save/restore pairs", [](EmfWriter& w) {
        // Narrows the clip first, so that each save and restore below has a clip to carry besides
        // the default state.
        w.record(30, {0, 0, 50, 50});
        for (int i = 0; i < 100000; ++i) {
            w.record(33, {});
            // -1 goes back to the most recent save, so the depth returns to zero in each round and
            // the stack never grows.
            w.record(34, {-1});
        }
    });
    add("5 000 text records, 200 characters, 80 px font", [](EmfWriter& w) {
        // Slot 1, then the font: a negative height asks for a character height of 80, and 400 is
        // the normal weight. The last two words hold the single-byte fields.
        std::vector<int32_t> font{1, -80, 0, 0, 0, 400, 0, 0};
        // 16 zero words fill the 64 bytes of the face name, 32 UTF-16 units, so no face is asked
        // for.
        for (int i = 0; i < 16; ++i)
            font.push_back(0);
        w.record(82, font);
        w.record(37, {1});
        const std::u16string s(200, u'W');
        // x runs from -2000 to -50, so each string starts left of the frame and only part of it
        // can show. y runs from 0 to 108.
        for (int i = 0; i < 5000; ++i)
            w.text(-2000 + (i % 40) * 50, (i % 37) * 3, s);
    });
    add("huge font, 1 000 text records", [](EmfWriter& w) {
        // Glyphs 20 000 units tall against a frame of 100: a glyph is far larger than the picture
        // it is drawn into, which makes building or caching it whole expensive.
        std::vector<int32_t> font{1, -20000, 0, 0, 0, 400, 0, 0};
        for (int i = 0; i < 16; ++i)
            font.push_back(0);
        w.record(82, font);
        w.record(37, {1});
        for (int i = 0; i < 1000; ++i)
            w.text(-10000 + i * 13, -10000, u"WMWMWMWMWMWMWMWMWMWMWMWMWMWMWM");
    });
    {
        // The record starts with its point count, a signed 16-bit value here, so 32 000 stays
        // below the limit of 32 767.
        std::vector<int16_t> line{32000};
        for (auto [x, y] : scribble(32000, 0, 10)) {
            line.push_back(static_cast<int16_t>(x));
            line.push_back(static_cast<int16_t>(y));
        }
        // WMF objects take the lowest free slot instead of a chosen one. The pen is the first
        // object created, so selecting 0 selects it.
        all.push_back({"WMF polyline, 32 000 points, pen 40 wide",
                       wmfFile({{0x02FA, {0, 40, 0, 0xFF, 0}}, {0x012D, {0}}, {0x0325, line}}), true});
        std::vector<std::pair<uint16_t, std::vector<int16_t>>> many;
        // WMF stores these parameters in reverse: bottom, right, top, left. Clips only shrink, so
        // after the first 50 records the bottom stays at 51 and the rest change nothing, yet each
        // must still be processed.
        for (int i = 0; i < 500000; ++i)
            many.push_back({0x0416, {static_cast<int16_t>(100 - i % 50), 100, 0, 0}}); // INTERSECTCLIPRECT
        all.push_back({"WMF, 500 000 clip records", wmfFile(many), true});
    }
    // Beside the test fixtures, found from this source file's place.
    add("polybezier, 60 000 points over +-900 000", [](EmfWriter& w) {
        // 60 001 is one start point plus three points for each of 20 000 curves.
        std::vector<std::pair<int32_t, int32_t>> pts = scribble(60001, 900000, 8);
        std::vector<int32_t> words{0, 0, 100, 100, static_cast<int32_t>(pts.size())};
        for (auto [x, y] : pts) {
            words.push_back(x);
            words.push_back(y);
        }
        w.pen(0, 3, 0);
        w.record(2, words); // EMR_POLYBEZIER
    });
    add("4 000-point path selected as the clip 2 000 times", [](EmfWriter& w) {
        w.brush(0x0000FF);
        for (int i = 0; i < 2000; ++i) {
            w.record(59, {}); // BEGINPATH
            // Between the path's begin and end the polygon is added to the path and not painted.
            // The seed cycles through three values, so consecutive clips differ.
            w.poly(3, scribble(1000, 50, 9 + i % 3));
            w.record(60, {}); // ENDPATH
            w.record(67, {1}); // SELECTCLIPPATH, RGN_AND
            w.record(43, {0, 0, 100, 100});
            w.record(34, {-1});
        }
    });
    add("2 000 clip regions of 1 000 rectangles", [](EmfWriter& w) {
        std::vector<int32_t> region{16 + 1000 * 16, 5, 32, 1, 1000, 1000 * 16, 0, 0, 100, 100};
        for (int i = 0; i < 1000; ++i) {
            // Both coordinates repeat every 100 rectangles, so the region holds 100 different unit
            // squares, ten times each, mostly apart from one another.
            const int32_t x = (i * 7) % 100, y = (i * 13) % 100;
            region.insert(region.end(), {x, y, x + 1, y + 1});
        }
        // The size of the region data is its 32-byte header plus 16 bytes for each rectangle: 32 +
        // 16 000 = 16 032.
        region[0] = 32 + 1000 * 16;
        w.brush(0x00FF00);
        for (int i = 0; i < 2000; ++i) {
            w.record(75, region); // EXTSELECTCLIPRGN, RGN_COPY
            w.record(43, {0, 0, 100, 100});
        }
    });
    add("60 run-length bitmaps of 4 000 x 4 000", [](EmfWriter& w) {
        // BITMAPINFOHEADER, RLE8, two palette entries; bits: end of bitmap.
        std::vector<int32_t> info{40, 4000, 4000, 1 | (8 << 16), 1, 2, 0, 0, 2, 0, 0x0000FF, 0x00FF00};
        for (int i = 0; i < 60; ++i) {
            // The bitmap header sits at byte 80, after 8 bytes and these 18 words. It takes 48
            // bytes with its palette, so the bits start at 128. Each record is only 132 bytes long
            // but claims 16 million pixels, so a decoder that allocates by the stated size does
            // huge work for a file of about 8 KB.
            std::vector<int32_t> rec{0, 0, 100, 100, 0, 0, 0, 0, 4000, 4000, 80, 48, 128, 4, 0, 0x00CC0020,
                                     100, 100};
            rec.insert(rec.end(), info.begin(), info.end());
            rec.push_back(0x0100); // 00 01: end of bitmap
            w.record(81, rec); // EMR_STRETCHDIBITS
        }
    });
    // EMR_STRETCHDIBITS of a bitmap whose 40-byte header (and palette) is
    // `info` and whose bits follow it, over the whole frame.
    auto stretchDib = [](EmfWriter& w, std::vector<int32_t> info, const kar::Bytes& bits, int32_t width,
                         int32_t height) {
        // The palette is part of `info`, so this size moves the start of the bits as well: 12
        // words give 48, and the bits begin at 80 + 48 = 128.
        const auto header = static_cast<int32_t>(info.size() * 4);
        std::vector<int32_t> rec{0, 0, 100, 100, 0, 0, 0, 0, width, height, 80, header, 80 + header,
                                 static_cast<int32_t>(bits.size()), 0, 0x00CC0020, 100, 100};
        rec.insert(rec.end(), info.begin(), info.end());
        // Packs the bytes into words, low byte first, and fills a short last word with zeros. The
        // size field keeps the true count: 6 bytes are stored as two words but still stated as 6.
        for (size_t i = 0; i < bits.size(); i += 4) {
            uint32_t v = 0;
            for (size_t k = 0; k < 4 && i + k < bits.size(); ++k)
                v |= uint32_t(bits[i + k]) << (8 * k);
            rec.push_back(static_cast<int32_t>(v));
        }
        w.record(81, rec);
    };
    add("one 16 384 x 16 384 run-length bitmap, every row in runs", [&](EmfWriter& w) {
        kar::Bytes bits;
        for (int row = 0; row < 16384; ++row) {
            // A run holds at most 255 pixels, so a row takes 65 runs: 64 of 255 and a last one of
            // 16 384 - 16 320 = 64. With the end-of-line pair that is 132 bytes a row, about 2 MB
            // for 268 million pixels.
            for (int x = 0; x < 16384; x += 255)
                bits.insert(bits.end(), {static_cast<unsigned char>(std::min(255, 16384 - x)),
                                         static_cast<unsigned char>((row / 2048 + x / 2048) % 2)});
            // 0, 0 ends a row, and the 0, 1 after the loop ends the bitmap.
            bits.insert(bits.end(), {0, 0});
        }
        bits.insert(bits.end(), {0, 1});
        const auto n = static_cast<int32_t>(bits.size());
        stretchDib(w, {40, 16384, 16384, 1 | (8 << 16), 1, n, 0, 0, 2, 0, 0x0000FF, 0x00FF00}, bits, 16384, 16384);
    });
    add("one 8 000 x 8 000 24-bit bitmap, uncompressed", [&](EmfWriter& w) {
        // A row is 8000 * 3 = 24 000 bytes, already a multiple of four, so the rows need no
        // padding.
        kar::Bytes bits(size_t{8000} * 8000 * 3);
        for (size_t i = 0; i < bits.size(); ++i)
            bits[i] = static_cast<unsigned char>(i * 7 / 3);
        stretchDib(w, {40, 8000, 8000, 1 | (24 << 16), 0, 0, 0, 0, 0, 0}, bits, 8000, 8000);
    });
    add("2 000 text records of 200 characters inside the box", [](EmfWriter& w) {
        // Unlike the 80 px shape, this text starts at the left edge of the frame with a small
        // font, so its first glyphs really have to be drawn in each record.
        std::vector<int32_t> font{1, -12, 0, 0, 0, 400, 0, 0};
        for (int i = 0; i < 16; ++i)
            font.push_back(0);
        w.record(82, font);
        w.record(37, {1});
        std::u16string s;
        for (int i = 0; i < 200; ++i)
            s.push_back(static_cast<char16_t>(u'A' + i % 26));
        for (int i = 0; i < 2000; ++i)
            w.text(0, i % 100, s);
    });
    // The fixture is looked up relative to this source file's path at compile time. If it can't be
    // opened, the row is left out and the other shapes still run.
    std::string path = __FILE__;
    path = path.substr(0, path.rfind("/bench/")) + "/tests/data/emf/dashdot_roundrect_lopsided.emf";
    std::ifstream fixtureFile(path, std::ios::binary);
    if (fixtureFile)
        all.push_back({"lopsided frame, dash-dot round rectangle",
                       kar::Bytes(std::istreambuf_iterator<char>(fixtureFile), std::istreambuf_iterator<char>())});
    return all;
}

template <typename Fn>
double bestMs(Fn&& fn)
{
    // Starts above any possible time, so the first run always replaces it. The minimum is kept
    // because other load on the machine can only make a run slower.
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

// The first render into `box` of a graphic fresh from its file, which
// decodes its bitmaps; the best of kRuns, each on a new graphic.
double firstRenderMs(const Shape& s, QSize box = kBox)
{
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        // Decoding stays outside the clock. A new graphic in each round is needed because a second
        // render of the same one would find its bitmaps already decoded.
        auto graphic = s.wmf ? kar::decodeWmf(s.file) : kar::decodeEmf(s.file);
        const auto t0 = std::chrono::steady_clock::now();
        (void)(box == kBox ? graphic->render(box) : graphic->renderLarge(box));
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

// Loads `path` as the program does and renders it into the box.
void loadAndRender(const std::string& path)
{
    // An error is printed and swallowed, so a file that is refused still yields a time or a peak:
    // that of the work done up to the error.
    try {
        kar::Picture picture;
        picture.loadFromFile(path);
        (void)picture.graphic()->render(kBox);
    } catch (const kar::Error& e) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), e.message().c_str());
    }
}

void writeFile(const fs::path& path, const kar::Bytes& bytes)
{
    // The stream is closed when the function returns, so the bytes are written out before a caller
    // opens the path.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Peak resident growth (KiB) of loadAndRender on `path` in a fresh process.
long peakKiB(const char* self, const std::string& path)
{
    return benchchild::runChild(self, {path});
}

int childMain(int argc, char** argv, const std::string& path)
{
    QGuiApplication app(argc, argv);
    // Warm up Qt's drawing and fonts on a small metafile with text, a figure
    // and a bitmap first, so that only the file's own memory is counted.
    {
        // The drawing objects and fonts set up here would otherwise count towards the growth
        // measured below, and a small file would seem to need far more memory than it does.
        EmfWriter w;
        w.pen(0, 3, 0x0000FF);
        w.poly(4, scribble(100, 0, 1));
        w.text(0, 50, u"Warm");
        // A 2 x 2 bitmap with 8 bits a pixel. Each row is padded to four bytes, hence 8 bytes of
        // bits in the last two words.
        std::vector<int32_t> rec{0, 0, 100, 100, 0, 0, 0, 0, 2, 2, 80, 48, 128, 8, 0, 0x00CC0020, 50, 50,
                                 40, 2, 2, 1 | (8 << 16), 0, 8, 0, 0, 2, 0, 0x0000FF, 0x00FF00, 0x00000100, 0x00000001};
        w.record(81, rec);
        // Placed beside the measured file, with the process id in its name so that two children
        // can't overwrite each other's.
        const fs::path warm = fs::path(path).parent_path() / ("warm-" + std::to_string(getpid()) + ".emf");
        writeFile(warm, w.finish());
        loadAndRender(warm.string());
        fs::remove(warm);
    }
    return benchchild::printPeakGrowth([&] { loadAndRender(path); });
}

// Reads the file through one reused 64 KB buffer: the floor of anything that
// must look at all its bytes.
void readSmallBuffer(const std::string& path)
{
    // Static, so the buffer is allocated and touched once, and later runs time only the reading.
    static std::vector<unsigned char> buffer(64 * 1024);
    // Volatile, so the compiler must keep the accesses that use the data.
    static volatile unsigned sink = 0;
    const int fd = ::open(path.c_str(), O_RDONLY);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        sink = sink + buffer[0];
    }
    ::close(fd);
}

// Reads the whole file into fresh memory, as metafiles were read before.
void readIntoFreshMemory(const std::string& path)
{
    static volatile unsigned sink = 0;
    const int fd = ::open(path.c_str(), O_RDONLY);
    // The vector zeroes its bytes before the read fills them, so the cost of touching new memory
    // is part of this time. That is the difference from the reused buffer.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(fs::file_size(path)));
    std::size_t done = 0;
    // read may return fewer bytes than asked for, so it is repeated until the buffer is full. Zero
    // or a negative result ends the loop early.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Needs a file that is not empty, as an empty vector has no byte to read.
    sink = sink + bytes[done / 2];
}

double medianMs(const std::function<void()>& body)
{
    std::vector<double> ms;
    for (int i = 0; i < 2 * kRuns + 1; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // Of the 11 times, index 5 has five on either side. Only that element needs its sorted place,
    // and a single slow run, such as a first read from disk, doesn't move it.
    std::nth_element(ms.begin(), ms.begin() + kRuns, ms.end());
    return ms[kRuns];
}

// An EMF of one 12-megapixel 24-bit bitmap (36 MB) written to a file, loaded
// as the program loads it and drawn into the box, against reading its bytes.
// Target: at most 1.2 times the small-buffer read.
bool emfFileRow(const fs::path& dir)
{
    EmfWriter w;
    const int width = 4000, height = 3000;
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    // 18 words and the 8 bytes before them put the bitmap header at 80. It is 40 bytes without a
    // palette, so the bits start at 120. The stride of 12 000 needs no padding, and 3000 rows make
    // 36 000 000 bytes.
    std::vector<int32_t> rec{0, 0, 100, 100, 0, 0, 0, 0, width, height, 80, 40, 120,
                             static_cast<int32_t>(stride * height), 0, 0x00CC0020, 100, 100,
                             40, width, height, 1 | (24 << 16), 0, 0, 0, 0, 0, 0};
    // Reserves the 9 million words at once, so the vector doesn't grow and copy itself repeatedly.
    rec.reserve(rec.size() + stride * height / 4);
    // Multiplying by a large odd number and keeping the low 32 bits gives varied bytes that are
    // the same in each run.
    for (std::size_t i = 0; i < stride * height / 4; ++i)
        rec.push_back(static_cast<int32_t>(i * 2654435761u));
    w.record(81, rec); // EMR_STRETCHDIBITS
    const fs::path path = dir / "bitmap-12mp.emf";
    writeFile(path, w.finish());
    const std::string file = path.string();
    double floor = 0, fresh = 0, ours = 0;
    for (int round = 0; round < 2; ++round) { // interleaved, so that drift hits all alike
        // Each total adds half of two medians, so it ends as their mean.
        floor += medianMs([&] { readSmallBuffer(file); }) / 2;
        fresh += medianMs([&] { readIntoFreshMemory(file); }) / 2;
        ours += medianMs([&] { loadAndRender(file); }) / 2;
    }
    fs::remove(path);
    const bool met = ours <= 1.2 * floor;
    std::printf("EMF holding a 12 MP 24-bit bitmap (%.1f MB), loaded from its file and rendered into %d x %d\n",
                static_cast<double>(stride * height) / 1048576.0, kBox.width(), kBox.height());
    std::printf("  %-52s %8.1f ms\n", "read through one reused 64 KB buffer (floor)", floor);
    std::printf("  %-52s %8.1f ms   %.2fx the floor\n", "read into fresh memory (as metafiles were)", fresh,
                fresh / floor);
    std::printf("  %-52s %8.1f ms   %.2fx the floor (target <= 1.2x) %s\n\n", "load and render", ours, ours / floor,
                met ? "met" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    // Handled before the parent's own application is made, as the child makes its own. Passing 1
    // as the count hides --child and the path from Qt. The default platform below is not set on
    // this path, so the child uses what its environment says.
    if (argc == 3 && std::string(argv[1]) == "--child")
        return childMain(1, argv, argv[2]);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const double fillMs = bestMs([] {
        QImage image(kBox, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it is cleared first, as a renderer would have to
        // do.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.fillRect(image.rect(), Qt::red);
    });
    std::printf("| shape | file KB | first render ms | render ms | decode floor ms | fill floor ms | target |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---|\n");
    bool allMet = true;
    // An argument that names a file renders that file instead (EMF or WMF by its first bytes).
    if (argc > 1 && std::ifstream(argv[1])) {
        std::ifstream in(argv[1], std::ios::binary);
        const kar::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An EMF starts with record type 1 as four bytes, 01 00 00 00. A WMF may also start with
        // 01 00, but its header size of 9 follows, so the third byte tells them apart. The size
        // test must come first, as shorter files lack these bytes.
        const bool emf = file.size() >= 4 && file[0] == 1 && file[1] == 0 && file[2] == 0 && file[3] == 0;
        try {
            for (QSize box : {kBox, QSize(95, 121)}) {
                // The first render of a fresh graphic also decodes its bitmaps.
                const double first = bestMs([&] {
                    // Here decoding the file is inside the clock, unlike in firstRenderMs, so this
                    // figure is the full cost of showing a new file.
                    auto fresh = emf ? kar::decodeEmf(file) : kar::decodeWmf(file);
                    (void)fresh->render(box);
                });
                auto graphic = emf ? kar::decodeEmf(file) : kar::decodeWmf(file);
                (void)graphic->render(box);
                // The render just before has already decoded the bitmaps, so "again" times only
                // the drawing.
                std::printf("%s %dx%d: first render %.1f ms, again %.1f ms\n", argv[1], box.width(), box.height(),
                            first, bestMs([&] { (void)graphic->render(box); }));
            }
            // At its natural size, with the budget of that area and with the box's.
            auto graphic = emf ? kar::decodeEmf(file) : kar::decodeWmf(file);
            const QSize natural = graphic->size();
            QImage whole, boxBudget;
            const double ms = bestMs([&] { whole = graphic->renderLarge(natural); });
            const double boxMs = bestMs([&] { boxBudget = graphic->renderWithBudget(natural, 1.0); });
            // Pixels equal to those under a far larger budget show that the normal budget left
            // nothing out. The same comparison against one box's budget tells below whether that
            // one cuts the drawing short.
            const bool same = whole == graphic->renderWithBudget(natural, 1000.0);
            std::printf("%s at its natural %dx%d: %.1f ms (%.1f boxes' budget, %s a generous budget's);"
                        " within one box's budget %.1f ms (%s)\n",
                        argv[1], natural.width(), natural.height(), ms, kar::budgetScaleFor(natural),
                        same ? "the same pixels as" : "NOT the pixels of", boxMs,
                        boxBudget == whole ? "the same" : "cut short");
        } catch (const std::exception& e) {
            std::printf("%s: %s\n", argv[1], e.what());
        }
        return 0;
    }
    // Compared as a plain, case-sensitive part of the name. An argument that can be opened as a
    // file never gets here.
    const std::string only = argc > 1 ? argv[1] : ""; // a part of the shapes' names, to run those alone
    const std::vector<Shape> all = shapes();
    auto chosen = [&](const Shape& s) { return only.empty() || std::string(s.name).find(only) != std::string::npos; };
    for (const Shape& s : all) {
        if (!chosen(s))
            continue;
        // Both decoders must keep the same signature, or this choice between them no longer
        // compiles.
        const auto decode = s.wmf ? kar::decodeWmf : kar::decodeEmf;
        const double decodeMs = bestMs([&] { (void)decode(s.file); });
        const double firstMs = firstRenderMs(s);
        auto graphic = decode(s.file);
        // The runs share one graphic, so only the first can pay for decoding bitmaps and the
        // minimum drops it. firstMs covers that cost, and both must meet the target.
        const double renderMs = bestMs([&] { (void)graphic->render(kBox); });
        const bool met = renderMs <= kTargetMs && firstMs <= kTargetMs;
        allMet = allMet && met;
        std::printf("| %s | %.0f | %.1f | %.1f | %.2f | %.3f | %s |\n", s.name, s.file.size() / 1024.0, firstMs,
                    renderMs, decodeMs, fillMs, met ? "met (<= 100 ms)" : "MISSED (> 100 ms)");
        // Shows each row as soon as it is done, as some shapes take long, also when the output
        // goes to a file or pipe.
        std::fflush(stdout);
    }
    std::printf("%s\n\n", allMet ? "every render within 100 ms" : "some renders over 100 ms");

    // A large render into ten boxes' area gets ten times the budget (kar::budgetScaleFor).
    const QSize large(301, 383);
    std::printf("| shape | first render into %d x %d (%.1f boxes' budget), ms | into the box, ms | target |\n",
                large.width(), large.height(), kar::budgetScaleFor(large));
    std::printf("|---|---:|---:|---|\n");
    bool largeMet = true;
    for (const Shape& s : all) {
        if (!chosen(s))
            continue;
        const double largeMs = firstRenderMs(s, large);
        const double boxMs = firstRenderMs(s);
        const bool met = largeMs <= 1000.0;
        largeMet = largeMet && met;
        std::printf("| %s | %.1f | %.1f | %s |\n", s.name, largeMs, boxMs, met ? "met (<= 1 s)" : "MISSED (> 1 s)");
        std::fflush(stdout);
    }
    std::printf("%s\n\n", largeMet ? "every large render within 1 s" : "some large renders over 1 s");

    // The process id keeps two benchmarks running at once from sharing files.
    const fs::path dir = fs::temp_directory_path() / ("kar-bench-metafile-" + std::to_string(getpid()));
    fs::create_directories(dir);
    if (only.empty() || std::string("EMF file").find(only) != std::string::npos)
        allMet = emfFileRow(dir) && allMet;

    // Peak memory, each file written out and loaded by a fresh process.
    std::printf("| shape | file MB | peak MB | limit MB (file + %.0f) | target |\n", kMemorySlackMB);
    std::printf("|---|---:|---:|---:|---|\n");
    bool memoryMet = true;
    for (const Shape& s : all) {
        if (!chosen(s))
            continue;
        const fs::path path = dir / (s.wmf ? "shape.wmf" : "shape.emf");
        writeFile(path, s.file);
        // Measured in a new process because peak memory never goes down: in this one, an earlier
        // large shape would hide the later ones.
        const long peak = peakKiB(argv[0], path.string());
        fs::remove(path);
        const double fileMB = s.file.size() / (1024.0 * 1024.0);
        const double peakMB = peak / 1024.0;
        // For the 8 000 x 8 000 bitmap of 192 000 000 bytes this is about 183.1 + 64 = 247.1 MB.
        const double limitMB = fileMB + kMemorySlackMB;
        // A negative peak is no measurement and must not pass as a small one.
        const bool met = peak >= 0 && peakMB <= limitMB;
        memoryMet = memoryMet && met;
        std::printf("| %s | %.2f | %.1f | %.1f | %s |\n", s.name, fileMB, peakMB, limitMB, met ? "met" : "over");
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    std::printf("%s\n", memoryMet ? "every peak within the file's size plus 64 MB" : "some peaks over the limit");
    // Results are told only by the printed tables: the exit status is 0 whether or not the targets
    // were met.
    return 0;
}
