// Feeds arbitrary bytes to the JPEG decoder and draws the result, so that
// both the header check at load and the deferred decode at drawing run, and
// checks that the shortcuts of the 1/8 decode change nothing.
//
// libjpeg is the system's library, built without coverage instrumentation, so
// libFuzzer alone would see only our few lines. A first pass therefore runs
// libjpeg with tracing on and turns every message it emits (markers met,
// warnings, the error) into a distinct branch here: inputs that reach new
// parts of libjpeg count as new coverage.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>

#include <jerror.h>
#include <jpeglib.h>

#include "base/Error.h"
#include "graphics/Decoders.h"
#include "graphics/Jpeg.h"

#include "fuzz_support.h"

namespace {

volatile unsigned sink;

// One case per message code and level band, each a separate edge.
template <int N>
void hit(int code)
{
    if constexpr (N > 0) {
        if (code == N) {
            sink = sink + N;
            return;
        }
        hit<N - 1>(code);
    }
}

void note(int code, int level)
{
    const int band = level < 0 ? 0 : level == 0 ? 1 : 2;
    hit<3 * 140>(1 + band * 140 + (code >= 0 && code < 140 ? code : 139));
}

struct Probe {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    jpeg_progress_mgr progress;
    int maxScans;
};

[[noreturn]] void probeError(j_common_ptr c)
{
    note(c->err->msg_code, 3);
    std::longjmp(reinterpret_cast<Probe*>(c->err)->jump, 1);
}

void probeMessage(j_common_ptr c, int level)
{
    note(c->err->msg_code, level);
}

void probeOutput(j_common_ptr) {}

void probeProgress(j_common_ptr c)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number > reinterpret_cast<Probe*>(c->err)->maxScans)
        ERREXIT(c, JERR_BAD_PROGRESSION);
}

// Decodes at 1/8 with tracing, only for the messages. The decoder under test
// runs afterwards on its own.
void probe(const uint8_t* data, size_t size, unsigned char* row, size_t rowSize)
{
    jpeg_decompress_struct d{};
    Probe p{};
    d.err = jpeg_std_error(&p.pub);
    p.pub.error_exit = probeError;
    p.pub.emit_message = probeMessage;
    p.pub.output_message = probeOutput;
    p.pub.trace_level = 3;
    if (setjmp(p.jump)) {
        jpeg_destroy_decompress(&d);
        return;
    }
    jpeg_create_decompress(&d);
    d.mem->max_memory_to_use = kar::jpegMemoryLimit(size);
    p.maxScans = kar::kJpegMaxScans;
    p.progress.progress_monitor = probeProgress;
    d.progress = &p.progress;
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d, TRUE);
    if (static_cast<long long>(d.image_width) * d.image_height > kar::kMaxPixels || d.image_width > kar::kMaxSide ||
        d.image_height > kar::kMaxSide)
        ERREXIT(&d, JERR_IMAGE_TOO_BIG);
    long long blocks = 0;
    for (int ci = 0; ci < d.num_components; ++ci)
        blocks += static_cast<long long>(d.comp_info[ci].width_in_blocks) * d.comp_info[ci].height_in_blocks;
    p.maxScans = kar::jpegScanLimit(blocks, size);
    d.scale_num = 1;
    d.scale_denom = 8;
    jpeg_start_decompress(&d);
    if (static_cast<size_t>(d.output_width) * static_cast<size_t>(d.output_components) <= rowSize) {
        while (d.output_scanline < d.output_height) {
            JSAMPROW r = row;
            if (jpeg_read_scanlines(&d, &r, 1) != 1)
                break;
        }
    }
    jpeg_destroy_decompress(&d);
}

// Whether two decodes gave exactly the same pixels and error.
bool sameDecode(const QImage& a, const std::string& aError, const QImage& b, const std::string& bError)
{
    bool same = aError == bError && a.size() == b.size() && a.format() == b.format();
    for (int y = 0; same && y < a.height(); ++y)
        same = std::memcmp(a.constScanLine(y), b.constScanLine(y),
                           static_cast<size_t>(a.width()) * static_cast<size_t>(a.depth() / 8)) == 0;
    return same;
}

// At 1/8 a progressive file is read without its luma's AC scans, and rows
// after the end of a file's data are taken as repeating; the result must be
// exactly that of decoding every scan and every row, errors included. Any
// difference aborts.
void compareShortcuts(const uint8_t* data, size_t size)
{
    std::unique_ptr<kar::Graphic> g;
    try {
        g = kar::decodeJpeg(kar::Bytes(data, data + size));
    } catch (const kar::Error&) {
        return;
    }
    auto& jpeg = dynamic_cast<kar::JpegGraphic&>(*g);
    QImage whole, planned;
    std::string wholeError, plannedError;
    try {
        whole = jpeg.decodeAtScale(1, true);
    } catch (const kar::Error& e) {
        wholeError = e.message();
    }
    try {
        planned = jpeg.decodeAtScale(1, false);
    } catch (const kar::Error& e) {
        plannedError = e.message();
    }
    if (!sameDecode(whole, wholeError, planned, plannedError)) {
        std::fprintf(stderr, "==1/8 decode without the luma's AC scans differs (\"%s\" against \"%s\")\n",
                     plannedError.c_str(), wholeError.c_str());
        std::abort();
    }
    QImage everyRow;
    std::string everyRowError;
    try {
        everyRow = jpeg.decodeAtScale(1, true, {}, true);
    } catch (const kar::Error& e) {
        everyRowError = e.message();
    }
    if (!sameDecode(whole, wholeError, everyRow, everyRowError)) {
        std::fprintf(stderr, "==1/8 decode taking the rows after the data as repeating differs\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::startQuietGui("fuzz_jpeg");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<unsigned char> row(kar::kMaxSide * 4 / 8 + 64);
    probe(data, size, row.data(), row.size());
    compareShortcuts(data, size);
    // Renders at the windows' box sizes within the draw budget, then draws
    // into a canvas and a box inside it: a second draw after a failure must
    // neither throw again nor misuse what was kept.
    fuzzsupport::decodeAndDraw(kar::decodeJpeg, data, size, QSize(89, 121), {QRect(0, 0, 400, 300)});
    return 0;
}
