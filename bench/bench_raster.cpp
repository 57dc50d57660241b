// The raster decoders at their limits, each figure beside a floor measured in
// the same run:
//   - the first render of a progressive JPEG into the 89 x 121 box, against
//     libjpeg decoding at 1/8 from the scan-skipping source alone (and, for
//     scale, libjpeg's buffered-image mode stopping at the first AC scan, and
//     the whole file at 1/8 as before);
//   - loading and rendering a 12-megapixel 24-bit BMP (which reads only the
//     rows the box samples), against reading the file through one small
//     reused buffer;
//   - the peak memory of loading and rendering each photo of a table that
//     includes hostile files, against its file's size plus 64 MB. Each is
//     measured in a fresh child process (this program run again with
//     --child): VmHWM after the run minus VmRSS before it.
//
// Usage: bench_raster [--quick]   (--quick: fewer runs, no 48 MP photos)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <jpeglib.h>
#include <png.h>

#include "base/Error.h"
#include "support_child.h"
#include "graphics/Decoders.h"
#include "graphics/Dib.h"
#include "graphics/Jpeg.h"
#include "graphics/Picture.h"

namespace fs = std::filesystem;

namespace {

// The box that the timed and memory-measured renders aim at. A 4000 x 3000 photo at 1/8 is 500 x
// 375, still larger than this, so a 1/8 decode has enough pixels for it.
const QSize kBox(89, 121);

// --- Photos ---------------------------------------------------------------------

struct Random {
    // The state must not be zero: shifts and xors of zero give zero, and the sequence would stay
    // there.
    std::uint64_t s;
    std::uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Returns bits 11 to 42 of the state; the cast drops the higher ones.
        return static_cast<std::uint32_t>(s >> 11);
    }
};

// Smooth waves plus sensor-like noise: compresses about like a photo.
std::vector<unsigned char> photoPixels(int width, int height)
{
    // The seed depends on the width alone, so a given size yields the same pixels in each run. The
    // width alters just the low 32 bits, and the constant's high half keeps the state from being
    // zero.
    Random rnd{0x9E3779B97F4A7C15ULL ^ static_cast<unsigned>(width)};
    // The cast comes first so that the product is computed in size_t; 8000 x 6000 x 3 is
    // 144,000,000 bytes.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        unsigned char* p = &rgb[static_cast<std::size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x, p += 3) {
            // One draw serves three channels: each takes its own four bits, giving noise of 0 to
            // 15.
            const std::uint32_t n = rnd.next();
            // The mask wraps instead of clamping. At x = 3999 of 4000 the ramp is 254, and noise
            // of 15 makes 269, stored as 13, so the bright edge is speckled with dark pixels.
            p[0] = static_cast<unsigned char>(((x * 255) / width + (n & 15)) & 255);
            p[1] = static_cast<unsigned char>(((y * 255) / height + ((n >> 4) & 15)) & 255);
            // The shift by 4 makes the blue value change in 16 x 16 blocks rather than at each
            // pixel.
            p[2] = static_cast<unsigned char>((((x ^ y) >> 4) + ((n >> 8) & 15)) & 255);
        }
    }
    return rgb;
}

// Encodes packed RGB rows, top row first, into a JPEG held in memory. `rgb` must hold width *
// height * 3 bytes. libjpeg's standard error manager ends the process on a fatal error, so there
// is no failure result for callers to test.
std::vector<unsigned char> jpegFile(int width, int height, const std::vector<unsigned char>& rgb, bool progressive)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // Set before the create call, which already reports its errors through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Null and zero make jpeg_mem_dest allocate a buffer itself and grow it as the data arrives.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs the input colour space set above, and must come before the quality and progression
    // calls, whose settings it would otherwise overwrite.
    jpeg_set_defaults(&c); // 4:2:0 like a camera
    jpeg_set_quality(&c, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg's row type is not const, but compression just reads the row.
        JSAMPROW row = const_cast<unsigned char*>(&rgb[static_cast<std::size_t>(c.next_scanline) * width * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Flushes the last bytes and settles `buffer` and `size`, so neither may be used before this.
    jpeg_finish_compress(&c);
    std::vector<unsigned char> out(buffer, buffer + size);
    // The buffer belongs to the caller; jpeg_destroy_compress does not release it.
    std::free(buffer);
    jpeg_destroy_compress(&c);
    return out;
}

// Stores the low `n` bytes of `v`, lowest first, as BMP and ICO headers want them: 16384 in four
// bytes becomes 00 40 00 00. The bytes must already exist in `f`, as nothing here grows it.
void put(std::vector<unsigned char>& f, std::size_t at, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        f[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// A bottom-up 24-bit BMP of the photo.
std::vector<unsigned char> bmpFile(int width, int height, const std::vector<unsigned char>& rgb)
{
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16,
    // while 4000 needs 12000 and gets no padding.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    // The vector starts zeroed, so header fields not set below, such as the compression type, and
    // the row padding are zero.
    std::vector<unsigned char> f(54 + stride * height);
    f[0] = 'B';
    f[1] = 'M';
    put(f, 2, static_cast<std::uint32_t>(f.size()), 4);
    put(f, 10, 54, 4);
    put(f, 14, 40, 4);
    put(f, 18, static_cast<std::uint32_t>(width), 4);
    put(f, 22, static_cast<std::uint32_t>(height), 4);
    put(f, 26, 1, 2);
    put(f, 28, 24, 2);
    for (int y = 0; y < height; ++y) {
        // The positive height in the header means the bottom row is stored first, so the photo's
        // row 0 lands in the last stride of the file.
        unsigned char* row = &f[54 + stride * static_cast<std::size_t>(height - 1 - y)];
        const unsigned char* src = &rgb[static_cast<std::size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x) {
            // BMP stores blue, green, red, so the outer two channels are swapped.
            row[3 * x] = src[3 * x + 2];
            row[3 * x + 1] = src[3 * x + 1];
            row[3 * x + 2] = src[3 * x];
        }
    }
    return f;
}

// About a kilobyte of run-length data declaring 16384 x 16384.
std::vector<unsigned char> hugeRleBmp()
{
    // File header, info header and a palette of two four-byte entries: 62 bytes, which is also the
    // data offset written below.
    std::vector<unsigned char> f(14 + 40 + 8);
    f[0] = 'B';
    f[1] = 'M';
    put(f, 10, 14 + 40 + 8, 4);
    put(f, 14, 40, 4);
    put(f, 18, 16384, 4);
    put(f, 22, 16384, 4);
    put(f, 26, 1, 2);
    put(f, 28, 8, 2);
    // Compression type 1 is 8-bit run-length coding.
    put(f, 30, 1, 4);
    // Two colours are declared, so the palette ends where the run data begins. Changing the count
    // means changing the size and the data offset too.
    put(f, 46, 2, 4);
    // Palette entry 1 becomes red, as its bytes are 00 00 ff 00 in blue, green, red order; entry 0
    // stays black.
    put(f, 58, 0xff0000, 4);
    // In each round, 0, 2, 60, 68 moves 60 right and 68 along the rows, then 255, 1 draws 255
    // pixels of colour 1. After 240 rounds the row is 240 x 68 = 16320, just inside the declared
    // 16384, so the data spans nearly the whole height.
    for (int i = 0; i < 240; ++i) // deltas down the picture, a run on each
        f.insert(f.end(), {0, 2, 60, 68, 255, 1});
    // The end-of-bitmap code.
    f.insert(f.end(), {0, 1});
    return f;
}

// A tiny progressive file whose frame claims 15000 x 15000.
std::vector<unsigned char> hugeProgressiveJpeg()
{
    // Starting from a real file keeps its tables and scans well formed; just the declared size is
    // changed.
    std::vector<unsigned char> f = jpegFile(16, 16, photoPixels(16, 16), true);
    // Looks for the progressive frame marker FF C2, starting past the two-byte start marker. The
    // bound keeps the writes up to i + 8 inside the file.
    for (std::size_t i = 2; i + 9 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xC2) {
            // After the marker come a two-byte length and one precision byte, so the height is at
            // i + 5 and the width at i + 7. JPEG stores the high byte first: 15000 is 3A 98.
            f[i + 5] = 15000 >> 8;
            f[i + 6] = 15000 & 255;
            f[i + 7] = 15000 >> 8;
            f[i + 8] = 15000 & 255;
            break;
        }
    return f;
}

// An icon of `count` PNG entries of `side` pixels; `flat`: every pixel the
// same, so that the entry inflates at deflate's highest ratio.
std::vector<unsigned char> pngIcon(int side, int count, bool flat = false)
{
    // The images are encoded before the directory is built, because each directory entry needs its
    // image's byte count.
    std::vector<QByteArray> pngs;
    for (int i = 0; i < count; ++i) {
        QImage image(side, side, QImage::Format_ARGB32);
        for (int y = 0; y < side; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < side; ++x)
                line[x] = flat ? qRgba(0, 0, 0, 0) : qRgba(x & 255, y & 255, (x + y + i) & 255, 255);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        pngs.push_back(bytes);
    }
    // Six bytes of header and sixteen per entry. The width and height bytes of the entries stay 0,
    // which in an icon directory stands for 256; the real size is in the PNG itself.
    std::vector<unsigned char> f(6 + 16 * static_cast<std::size_t>(count));
    put(f, 2, 1, 2);
    put(f, 4, static_cast<std::uint32_t>(count), 2);
    for (int i = 0; i < count; ++i) {
        const std::size_t e = 6 + 16 * static_cast<std::size_t>(i);
        put(f, e + 4, 1, 2);
        put(f, e + 6, 32, 2);
        put(f, e + 8, static_cast<std::uint32_t>(pngs[static_cast<std::size_t>(i)].size()), 4);
        // The current end of the file is where this image is about to go, so this must run before
        // the insert below. With four entries the first offset is 6 + 64 = 70.
        put(f, e + 12, static_cast<std::uint32_t>(f.size()), 4);
        f.insert(f.end(), pngs[static_cast<std::size_t>(i)].begin(), pngs[static_cast<std::size_t>(i)].end());
    }
    return f;
}

// libpng alone on an icon's first PNG entry (the one a box of its size or
// smaller draws): every row read from memory into one reused buffer, no
// transforms, nothing kept. The floor of an icon's first render.
void pngRowsAlone(const std::vector<unsigned char>& icon)
{
    // A read cursor over the entry's bytes; the callback below moves it forward and uses `left` to
    // stop at the entry's end.
    struct Source {
        const unsigned char* at;
        std::size_t left;
    };
    // Bytes 14 to 17 and 18 to 21 are the first entry's size and offset, as pngIcon writes them.
    // The top byte is widened first because shifting a value of 128 or more by 24 would not fit in
    // an int.
    const std::size_t length = icon[14] | (icon[15] << 8) | (icon[16] << 16) | (std::size_t{icon[17]} << 24);
    const std::size_t offset = icon[18] | (icon[19] << 8) | (icon[20] << 16) | (std::size_t{icon[21]} << 24);
    Source source{icon.data() + offset, length};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Declared before setjmp so that a jump back from libpng does not skip its destructor.
    std::vector<unsigned char> row;
    // A libpng error jumps back here with a nonzero value, which skips the reading and goes on to
    // the cleanup.
    if (setjmp(png_jmpbuf(png)) == 0) {
        // The callback has to deliver exactly `n` bytes or not return; png_error leaves by the
        // jump.
        png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t n) {
            auto* s = static_cast<Source*>(png_get_io_ptr(p));
            if (n > s->left)
                png_error(p, "short");
            std::memcpy(out, s->at, n);
            s->at += n;
            s->left -= n;
        });
        png_read_info(png, info);
        // The row size is known once the header has been read, and holds for the loop because no
        // transforms are requested.
        row.resize(png_get_rowbytes(png, info));
        for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y)
            png_read_row(png, row.data(), nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

void writeFile(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file can be
    // read as soon as the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The whole file, read as the loader reads it.
std::vector<unsigned char> readFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(fs::file_size(path)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One read may return less than was asked for, so it continues at `done`. If the file ends
        // early, the rest of the vector stays zero.
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

// --- What is measured -----------------------------------------------------------

// What the image control does with a new photo: load it and render it into
// the box. A damaged or refused photo counts as done.
void loadAndRender(const std::string& path)
{
    try {
        // A new Picture for each call, destroyed inside the try block, so releasing it is part of
        // the measured time.
        kar::Picture picture;
        picture.loadFromFile(path);
        (void)picture.graphic()->render(kBox);
    } catch (const kar::Error& e) {
        // Consulted when a load or render has failed, so successful runs do not pay for the
        // lookup.
        if (std::getenv("KAR_BENCH_VERBOSE"))
            std::fprintf(stderr, "%s: %s\n", path.c_str(), e.message().c_str());
    }
}

// libjpeg at 1/8 from the scan-skipping source, on bytes already in memory.
void skippingSourceAlone(const std::vector<unsigned char>& file)
{
    // The cast to a reference throws std::bad_cast if the decoder returns another kind of graphic,
    // so a wrong type cannot pass as a fast run.
    auto graphic = kar::decodeJpeg(file);
    (void)dynamic_cast<kar::JpegGraphic&>(*graphic).decodeAtScale(1);
}

// libjpeg at 1/8 on the whole file, as every draw did before.
void wholeFileEighth(const std::vector<unsigned char>& file)
{
    auto graphic = kar::decodeJpeg(file);
    (void)dynamic_cast<kar::JpegGraphic&>(*graphic).decodeAtScale(1, true);
}

// libjpeg's buffered-image mode reading up to the first AC scan, then one
// output pass at 1/8: the first DC scan alone (not the exact picture).
void bufferedFirstDc(const std::vector<unsigned char>& file)
{
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    // This and the scale must be set between reading the header, which resets them to defaults,
    // and starting the decompression, which fixes them.
    d.buffered_image = TRUE;
    // With smoothing on, libjpeg would estimate the missing AC coefficients from neighbouring DC
    // values, adding work to this pass.
    d.do_block_smoothing = FALSE;
    d.scale_num = 1;
    d.scale_denom = 8;
    jpeg_start_decompress(&d);
    for (;;) {
        const int r = jpeg_consume_input(&d);
        // Ss is the first coefficient a scan carries, so a nonzero value marks an AC scan.
        // libjpeg's simple progression opens with one DC scan for all components, so the loop
        // stops at the second scan's header; a file without AC scans runs to its end.
        if (r == JPEG_REACHED_EOI || r == JPEG_SUSPENDED || (r == JPEG_REACHED_SOS && d.Ss != 0))
            break;
    }
    jpeg_start_output(&d, 1);
    // The output size is valid once decompression has started: 4000 pixels at 1/8 give 500, or
    // 1500 bytes for three components.
    std::vector<unsigned char> row(static_cast<std::size_t>(d.output_width) * d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_output(&d);
    // Abort drops the unread scans. jpeg_finish_decompress would read on to the end of the file
    // and spoil the figure.
    jpeg_abort_decompress(&d);
    jpeg_destroy_decompress(&d);
}

// Volatile, so the compiler must keep the access to the buffer in readSmallBuffer.
volatile unsigned gSink = 0;

// Reads the file through one reused 64 KB buffer.
void readSmallBuffer(const std::string& path)
{
    // Static, so that allocating and clearing it is paid once and not in each timed run.
    static std::vector<unsigned char> buffer(64 * 1024);
    const int fd = ::open(path.c_str(), O_RDONLY);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        gSink = gSink + buffer[0];
    }
    ::close(fd);
}

// Times `body` `runs` times and returns the middle value, so a few slow runs do not move the
// figure. `runs` must be at least 1. With 11 runs, index 5 is the sixth of the sorted times; an
// even count would give the upper of the two middle ones.
double medianMs(const std::function<void()>& body, int runs)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Peak resident growth (KiB) of loadAndRender on `path` in a fresh process.
long peakKiB(const char* self, const std::string& path)
{
    return benchchild::runChild(self, {path});
}

// Runs in the fresh process. The caller passes an argument count of 1, so Qt sees just the program
// name and not the --child arguments.
int childMain(int argc, char** argv, const std::string& path)
{
    QGuiApplication app(argc, argv);
    // Warm up Qt's image code and libjpeg on a small photo first, so that only
    // the photo's own memory is counted.
    {
        // The process id keeps the name distinct from those of other children, and the file is
        // gone before the measurement starts.
        const fs::path warm = fs::path(path).parent_path() / ("warm-" + std::to_string(getpid()) + ".jpg");
        writeFile(warm, jpegFile(64, 64, photoPixels(64, 64), true));
        loadAndRender(warm.string());
        fs::remove(warm);
    }
    return benchchild::printPeakGrowth([&] { loadAndRender(path); });
}

} // namespace

int main(int argc, char** argv)
{
    // Handled before the application object below, since childMain creates its own and Qt allows
    // one per process.
    if (argc == 3 && std::string(argv[1]) == "--child")
        return childMain(1, argv, argv[2]);
    QGuiApplication app(argc, argv);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    // Both counts are odd, so medianMs returns a true middle value.
    const int runs = quick ? 5 : 11;
    const fs::path dir = fs::temp_directory_path() / ("kar-bench-raster-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Gathers the verdict of the timing and memory checks; one miss makes it false for good.
    bool allMet = true;

    struct Size {
        const char* label;
        int width, height;
    };
    std::vector<Size> sizes = {{"12 MP", 4000, 3000}};
    if (!quick)
        sizes.push_back({"48 MP", 8000, 6000});

    struct Photo {
        std::string label;
        fs::path path;
    };
    // The photos for the memory section at the end. The sections before it add their files here,
    // so those must stay on disk until then.
    std::vector<Photo> table;

    std::printf("Progressive JPEG (quality 90, 4:2:0, libjpeg's simple progression), first render into %d x %d\n",
                kBox.width(), kBox.height());
    std::printf("%-6s %8s | %10s %10s %8s | %12s %12s\n", "photo", "file MB", "render ms", "floor ms", "/floor",
                "first DC ms", "whole 1/8 ms");
    for (const Size& s : sizes) {
        const auto rgb = photoPixels(s.width, s.height);
        const auto progressive = jpegFile(s.width, s.height, rgb, true);
        const fs::path path = dir / (std::string("progressive-") + std::to_string(s.width) + ".jpg");
        writeFile(path, progressive);
        const std::string file = path.string();
        double ours = 0, floor = 0;
        for (int round = 0; round < 2; ++round) { // interleaved, so that drift hits both alike
            // The floor includes reading the file, because loadAndRender also starts from a path.
            floor += medianMs([&] { skippingSourceAlone(readFile(file)); }, runs);
            ours += medianMs([&] { loadAndRender(file); }, runs);
        }
        ours /= 2;
        floor /= 2;
        // This and the next figure work on bytes already in memory, so unlike the two above they
        // contain no file reading.
        const double firstDc = medianMs([&] { bufferedFirstDc(progressive); }, runs);
        const double whole = medianMs([&] { wholeFileEighth(progressive); }, runs);
        std::printf("%-6s %8.1f | %10.1f %10.1f %7.2fx | %12.1f %12.1f\n", s.label, progressive.size() / 1048576.0,
                    ours, floor, ours / floor, firstDc, whole);
        // A floor of 50 ms allows up to 60 ms.
        allMet = allMet && ours <= 1.2 * floor;
        table.push_back({std::string(s.label) + " progressive JPEG", path});

        // Written for the memory table; it is not timed here.
        const fs::path baseline = dir / (std::string("baseline-") + std::to_string(s.width) + ".jpg");
        writeFile(baseline, jpegFile(s.width, s.height, rgb, false));
        table.push_back({std::string(s.label) + " baseline JPEG", baseline});
    }
    std::printf("floor: the same file read and decoded at 1/8 from the scan-skipping source alone\n"
                "first DC: buffered-image mode stopping at the first AC scan (not the exact picture)\n"
                "whole 1/8: every scan decoded at 1/8, as before\n\n");

    {
        const auto rgb = photoPixels(4000, 3000);
        const fs::path path = dir / "photo-12mp.bmp";
        writeFile(path, bmpFile(4000, 3000, rgb));
        const std::string file = path.string();
        double ours = 0, floor = 0, load = 0;
        for (int round = 0; round < 2; ++round) {
            floor += medianMs([&] { readSmallBuffer(file); }, runs);
            ours += medianMs([&] { loadAndRender(file); }, runs);
            load += medianMs([&] { (void)kar::loadGraphicFromFile(file); }, runs);
        }
        ours /= 2;
        floor /= 2;
        load /= 2;
        // A new box each time, so that no render is reused.
        const auto graphic = kar::loadGraphicFromFile(file);
        // Counts renders so that the box alternates between 90 and 89 pixels wide. The in-memory
        // renders below continue the same count.
        int widen = 0;
        // The counter is a running total, so the difference across the renders, divided by `runs`,
        // gives the bytes read per render. No other file-backed graphic may be rendered in
        // between.
        const long long readBefore = kar::dib::FileSource::bytesRead();
        const double render = medianMs([&] { (void)graphic->render(kBox + QSize(++widen % 2, 0)); }, runs);
        const double readPerRender =
            static_cast<double>(kar::dib::FileSource::bytesRead() - readBefore) / runs / 1048576.0;
        const auto inMemory = kar::decodeBmp(readFile(file));
        const double fromMemory = medianMs([&] { (void)inMemory->render(kBox + QSize(++widen % 2, 0)); }, runs);
        std::printf("12 MP 24-bit BMP (%.1f MB), load and first render into %d x %d\n", fs::file_size(path) / 1048576.0,
                    kBox.width(), kBox.height());
        std::printf("  %-52s %8.1f ms\n", "read through one reused 64 KB buffer (floor)", floor);
        std::printf("  %-52s %8.1f ms   %.2fx the floor (target <= 1.2x)\n", "load and render", ours, ours / floor);
        std::printf("  %-52s %8.1f ms\n", "of which loading (open, headers and palette)", load);
        std::printf("  %-52s %8.1f ms   %.2fx the floor, %.1f MB read\n", "of which rendering the sampled rows from the file",
                    render, render / floor, readPerRender);
        std::printf("  %-52s %8.1f ms\n\n", "for scale: rendering from the bytes in memory", fromMemory);
        allMet = allMet && ours <= 1.2 * floor;
        table.push_back({"12 MP BMP", path});
    }

    const fs::path rle = dir / "rle-16384.bmp";
    writeFile(rle, hugeRleBmp());
    table.push_back({"RLE BMP declaring 16384 x 16384", rle});
    const fs::path tiny = dir / "progressive-15000.jpg";
    writeFile(tiny, hugeProgressiveJpeg());
    table.push_back({"progressive JPEG declaring 15000 x 15000", tiny});
    const fs::path icon = dir / "large-png.ico";
    // One entry takes 2048 x 2048 x 4 bytes, or 16 MiB, when decoded, so holding all four at once
    // would use up the 64 MB allowance by itself.
    writeFile(icon, pngIcon(2048, 4));
    table.push_back({"ICO with four 2048 x 2048 PNG entries", icon});
    const fs::path icon4096 = dir / "png-4096.ico";
    // A single decoded entry of this size would already take 64 MiB at four bytes per pixel.
    writeFile(icon4096, pngIcon(4096, 2));
    table.push_back({"ICO with two 4096 x 4096 PNG entries (refused)", icon4096});
    const fs::path flat = dir / "png-2048-flat.ico";
    writeFile(flat, pngIcon(2048, 1, true));
    table.push_back({"ICO, one flat 2048 x 2048 PNG entry", flat});
    // Beside the test fixtures, found from this source file's place.
    std::string fixtures = __FILE__;
    // Cuts at the last "/bench/", so /src/app/bench/bench_raster.cpp leads to
    // /src/app/tests/data/ico/. The compiler must have been given a path containing that folder,
    // and the source tree must still be there at run time.
    fixtures = fixtures.substr(0, fixtures.rfind("/bench/")) + "/tests/data/ico/";
    const fs::path bomb = fixtures + "png_4096_compressed_bomb.ico";
    const fs::path wide = fixtures + "png_4096_16bit_two_entries.ico";
    table.push_back({"ICO, 64 KB inflating to 4096 x 4096 (refused)", bomb});
    table.push_back({"ICO, two 4096 x 4096 16-bit entries (refused)", wide});
    std::printf("ICO with large PNG entries, load and first render into %d x %d (target: 100 ms)\n", kBox.width(),
                kBox.height());
    std::printf("%-50s %10s %10s %8s\n", "icon", "render ms", "floor ms", "/floor");
    // std::pair deduces const char* for labels of any length, so the pairs share one type and can
    // form a single list.
    for (const auto& [label, path] : {std::pair{"four 2048 x 2048 PNG entries", icon},
                                      std::pair{"one flat 2048 x 2048 entry (inflates 1000:1)", flat},
                                      std::pair{"two 4096 x 4096 PNG entries (refused at load)", icon4096},
                                      std::pair{"64 KB inflating to 4096 x 4096 (refused at load)", bomb},
                                      std::pair{"two 4096 x 4096 16-bit entries (refused at load)", wide}}) {
        const std::string file = path.string();
        double ours = 0, floor = 0;
        for (int round = 0; round < 2; ++round) {
            floor += medianMs([&] { pngRowsAlone(readFile(file)); }, runs);
            ours += medianMs([&] { loadAndRender(file); }, runs);
        }
        // Both values are sums over two rounds, so their ratio needs no halving: 60 / 40 is the
        // same as 30 / 20.
        std::printf("%-50s %10.1f %10.1f %7.2fx %s\n", label, ours / 2, floor / 2, ours / floor,
                    ours / 2 <= 100 ? "met" : "MISSED");
        // Just the 100 ms limit counts here; the ratio to the floor is printed for information.
        allMet = allMet && ours / 2 <= 100;
    }
    std::printf("floor: the file read, then libpng reading the first entry's rows into one reused buffer\n"
                "(what drawing it whole would cost; a refused icon costs its load only)\n\n");

    const fs::path scans = fixtures + "../jpeg/progressive_1102_scans_4096.jpg";
    table.push_back({"progressive JPEG, 124 KB, 1102 scans (fails)", scans});
    {
        const std::string file = scans.string();
        double ours = 0, floor = 0;
        for (int round = 0; round < 2; ++round) {
            // The floor is the read alone, because the load is expected to fail and no decoded
            // picture exists to compare with.
            floor += medianMs([&] { (void)readFile(file); }, runs);
            ours += medianMs([&] { loadAndRender(file); }, runs);
        }
        std::printf("Progressive JPEG of 4096 x 4096 in 124 KB repeating its scans 1102 times, load and first render\n");
        std::printf("  %-52s %8.2f ms\n", "reading the file (floor)", floor / 2);
        std::printf("  %-52s %8.2f ms   %s (target: 100 ms)\n\n", "load and render (fails: too many scans)", ours / 2,
                    ours / 2 <= 100 ? "met" : "MISSED");
        allMet = allMet && ours / 2 <= 100;
    }

    std::printf("Peak memory of loading and rendering one photo, each in a fresh process (target: file + 64 MB)\n");
    std::printf("%-44s %10s %10s %10s\n", "photo", "file MB", "peak MB", "limit MB");
    for (const Photo& p : table) {
        const double fileMb = static_cast<double>(fs::file_size(p.path)) / 1048576.0;
        // The child reports KiB; dividing by 1024 matches the unit of the file size above.
        const double peakMb = peakKiB(argv[0], p.path.string()) / 1024.0;
        // A negative peak counts as a miss, so that it cannot pass as a very small one.
        const bool met = peakMb >= 0 && peakMb <= fileMb + 64;
        std::printf("%-44s %10.1f %10.1f %10.1f %s\n", p.label.c_str(), fileMb, peakMb, fileMb + 64,
                    met ? "" : "over");
        allMet = allMet && met;
    }
    // Comes after the children have finished with the files. The fixtures lie outside this folder
    // and are left alone.
    fs::remove_all(dir);
    // The verdict is in this line alone: the exit code is 0 even when a target is missed, so a
    // script has to read the output.
    std::printf("\ntargets %s\n", allMet ? "met" : "NOT met");
    return 0;
}
