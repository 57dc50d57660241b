#include "graphics/Jpeg.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE and size_t without including them
#include <string>
#include <vector>

#include <QPainter>

#include <jerror.h>
#include <jpeglib.h>

#include "base/Error.h"

// libjpeg reports errors through a callback that must not return; it longjmps
// back into the function that set the jump. Those functions hold no C++
// objects with destructors between setjmp and any libjpeg call, so the jump
// skips no destructor; everything owned lives in a Decompressor outside them.

namespace kar {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub; // first member: libjpeg sees only this part
    std::jmp_buf jump;
};

struct ProgressManager {
    jpeg_progress_mgr pub; // first member, as above
    int maxScans;
};

[[noreturn]] void onError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (corrupt data, data ending early) and traces are not reported.
void onMessage(j_common_ptr, int) {}
void onOutput(j_common_ptr) {}

// Called by libjpeg while it reads the data; stops files that repeat scans
// without end.
void onProgress(j_common_ptr cinfo)
{
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* progress = reinterpret_cast<ProgressManager*>(cinfo->progress);
    if (dinfo->input_scan_number > progress->maxScans)
        ERREXIT(cinfo, JERR_BAD_PROGRESSION);
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    ProgressManager progress{};
    bool created = false;

    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo); // also abandons an unfinished decode
    }
};

Error jpegError(int code)
{
    return Error(kJpegError, "JPEG error #" + std::to_string(code));
}

// Creates the decompressor on `file` and reads the header up to the first
// scan. False with libjpeg's message code in `code` on failure.
bool readHeader(Decompressor& d, const Bytes& file, int& code)
{
    d.cinfo.err = jpeg_std_error(&d.err.pub);
    d.err.pub.error_exit = onError;
    d.err.pub.emit_message = onMessage;
    d.err.pub.output_message = onOutput;
    if (setjmp(d.err.jump)) {
        code = d.err.pub.msg_code;
        return false;
    }
    d.created = true; // destroying a half-created decompressor is safe
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.mem->max_memory_to_use = kJpegMaxMemory;
    d.progress.pub.progress_monitor = onProgress;
    d.progress.maxScans = kJpegMaxScans;
    d.cinfo.progress = &d.progress.pub;
    jpeg_mem_src(&d.cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d.cinfo, TRUE);
    const long long w = d.cinfo.image_width, h = d.cinfo.image_height;
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
        ERREXIT1(&d.cinfo, JERR_IMAGE_TOO_BIG, static_cast<unsigned>(kMaxSide));
    long long blocks = 0;
    for (int ci = 0; ci < d.cinfo.num_components; ++ci)
        blocks += static_cast<long long>(d.cinfo.comp_info[ci].width_in_blocks) * d.cinfo.comp_info[ci].height_in_blocks;
    d.progress.maxScans = jpegScanLimit(blocks);
    return true;
}

enum class Output { Rgb, Gray, Cmyk };

// Sets the scale and colour space and computes the output size.
bool prepareOutput(Decompressor& d, int scale, Output out, int& code)
{
    if (setjmp(d.err.jump)) {
        code = d.err.pub.msg_code;
        return false;
    }
    d.cinfo.scale_num = static_cast<unsigned>(scale);
    d.cinfo.scale_denom = 8;
    d.cinfo.out_color_space = out == Output::Gray ? JCS_GRAYSCALE : out == Output::Cmyk ? JCS_CMYK : JCS_EXT_RGBX;
    jpeg_calc_output_dimensions(&d.cinfo);
    return true;
}

// Adobe applications store CMYK inverted (0 = full ink) and say so with their
// APP14 marker; other writers store it plainly.
void cmykToRgbx(const unsigned char* in, unsigned char* out, unsigned width, bool inverted)
{
    for (unsigned x = 0; x < width; ++x, in += 4, out += 4) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = static_cast<unsigned char>((c * k + 127) / 255);
        out[1] = static_cast<unsigned char>((m * k + 127) / 255);
        out[2] = static_cast<unsigned char>((y * k + 127) / 255);
        out[3] = 255;
    }
}

// Decodes every scanline into `bits` (rows of `stride` bytes, output size as
// prepared). CMYK goes through `cmykRow` (one output row of 4 bytes a pixel).
bool readPixels(Decompressor& d, unsigned char* bits, qsizetype stride, unsigned char* cmykRow, int& code)
{
    if (setjmp(d.err.jump)) {
        code = d.err.pub.msg_code;
        return false;
    }
    jpeg_start_decompress(&d.cinfo);
    const bool inverted = d.cinfo.saw_Adobe_marker;
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        unsigned char* row = bits + stride * static_cast<qsizetype>(d.cinfo.output_scanline);
        JSAMPROW target = cmykRow ? cmykRow : row;
        if (jpeg_read_scanlines(&d.cinfo, &target, 1) != 1)
            break; // cannot happen with a memory source; guards the loop
        if (cmykRow)
            cmykToRgbx(cmykRow, row, d.cinfo.output_width, inverted);
    }
    // jpeg_finish_decompress is not called: it would only read on to EOI, and
    // a damaged tail after complete pixels must not fail the picture.
    return true;
}

} // namespace

int jpegScanLimit(long long blocks)
{
    constexpr long long kBlockVisits = 1LL << 29; // about a second of scanning
    if (blocks <= 0)
        return kJpegMaxScans;
    return static_cast<int>(std::clamp<long long>(kBlockVisits / blocks, 64, kJpegMaxScans));
}

std::unique_ptr<Graphic> decodeJpeg(Bytes file)
{
    QSize size;
    {
        Decompressor d;
        int code = 0;
        if (!readHeader(d, file, code))
            throw jpegError(code);
        size = QSize(static_cast<int>(d.cinfo.image_width), static_cast<int>(d.cinfo.image_height));
    }
    return std::make_unique<JpegGraphic>(std::move(file), size);
}

JpegGraphic::JpegGraphic(Bytes file, QSize size)
    : file_(std::move(file))
    , size_(size)
{
}

int JpegGraphic::scaleFor(QSize natural, QSize box)
{
    for (int n = 1; n < 8; ++n) {
        // libjpeg's output size: each side times n/8, rounded up.
        const long long w = (static_cast<long long>(natural.width()) * n + 7) / 8;
        const long long h = (static_cast<long long>(natural.height()) * n + 7) / 8;
        if (w >= box.width() && h >= box.height())
            return n;
    }
    // Beyond full size libjpeg could enlarge (up to 16/8), but that only costs
    // memory; the painter enlarges just as well.
    return 8;
}

void JpegGraphic::decode(int scale)
{
    image_ = QImage();
    fitted_ = QImage();
    scale_ = 0;
    int code = 0;
    Decompressor d;
    bool ok = readHeader(d, file_, code);
    Output out = Output::Rgb;
    if (ok) {
        if (d.cinfo.jpeg_color_space == JCS_GRAYSCALE)
            out = Output::Gray;
        else if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK)
            out = Output::Cmyk;
        ok = prepareOutput(d, scale, out, code);
    }
    QImage image;
    std::vector<unsigned char> cmykRow;
    if (ok) {
        image = QImage(static_cast<int>(d.cinfo.output_width), static_cast<int>(d.cinfo.output_height),
                       out == Output::Gray ? QImage::Format_Grayscale8 : QImage::Format_RGBX8888);
        if (image.isNull()) {
            ok = false;
            code = JERR_OUT_OF_MEMORY;
        }
    }
    if (ok && out == Output::Cmyk)
        cmykRow.resize(static_cast<size_t>(d.cinfo.output_width) * 4);
    if (ok)
        ok = readPixels(d, image.bits(), image.bytesPerLine(), cmykRow.empty() ? nullptr : cmykRow.data(), code);
    if (!ok) {
        failed_ = true;
        Bytes().swap(file_); // never decoded again
        throw jpegError(code);
    }
    image_ = std::move(image);
    scale_ = scale;
}

void JpegGraphic::draw(QPainter& painter, const QRect& target)
{
    if (failed_ || target.isEmpty())
        return;
    const QRectF device = painter.deviceTransform().mapRect(QRectF(target));
    const QSize box(std::max(1, static_cast<int>(std::ceil(device.width() - 1e-6))),
                    std::max(1, static_cast<int>(std::ceil(device.height() - 1e-6))));
    const int scale = scaleFor(size_, box);
    if (image_.isNull() || scale > scale_)
        decode(scale);

    const QImage* source = &image_;
    // Bilinear drawing samples only a few source pixels per target pixel; for
    // a reduction by more than half, average properly first (and keep it).
    if (image_.width() > 2 * box.width() || image_.height() > 2 * box.height()) {
        if (fitted_.size() != box)
            fitted_ = image_.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        source = &fitted_;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, *source);
    painter.restore();
}

} // namespace kar
