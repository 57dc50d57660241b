// Loading and drawing a phone-sized JPEG photo into the photo box (89 x 121)
// through kar::Picture, beside two references measured in the same run:
//   floor: a bare libjpeg decode of the same file at 1/8 scale (every
//          coefficient must still be entropy-decoded, so nothing is faster);
//   naive: a full-size decode into a QImage and a smooth reduction to the box.
// Time is the median of several runs in this process. Memory is the peak
// resident growth of one run in a fresh child process (this program run again
// with --child): VmHWM after the run minus VmRSS before it, so pages that an
// earlier run freed cannot hide what a later one needs.
//
// Usage: bench_picture [--quick]   (--quick: 12 MP only, fewer runs)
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
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>

#include <jpeglib.h>

#include "support_child.h"
#include "graphics/Picture.h"

namespace fs = std::filesystem;

namespace {

const QSize kBox(89, 121);

// --- Test photos ---------------------------------------------------------------

struct Random {
    uint64_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
};

// A fractal "plasma" field (octaves of interpolated random grids) coloured
// through a smooth palette, plus per-pixel sensor-like noise: compresses
// about like a photo, unlike flat test patterns.
std::vector<unsigned char> plasmaPhoto(int width, int height, uint64_t seed)
{
    Random rnd{seed};
    std::vector<float> field(static_cast<size_t>(width) * height, 0.0f);
    float amplitude = 1.0f;
    for (int cell = 1024; cell >= 4; cell /= 2, amplitude *= 0.55f) {
        const int gw = width / cell + 2, gh = height / cell + 2;
        std::vector<float> grid(static_cast<size_t>(gw) * gh);
        for (float& g : grid)
            g = (rnd.next() % 2001) / 1000.0f - 1.0f;
        for (int y = 0; y < height; ++y) {
            const int gy = y / cell;
            const float fy = static_cast<float>(y % cell) / cell;
            float* row = &field[static_cast<size_t>(y) * width];
            const float* g0 = &grid[static_cast<size_t>(gy) * gw];
            const float* g1 = g0 + gw;
            for (int x = 0; x < width; ++x) {
                const int gx = x / cell;
                const float fx = static_cast<float>(x % cell) / cell;
                const float top = g0[gx] + (g0[gx + 1] - g0[gx]) * fx;
                const float bottom = g1[gx] + (g1[gx + 1] - g1[gx]) * fx;
                row[x] += amplitude * (top + (bottom - top) * fy);
            }
        }
    }
    unsigned char palette[1024][3];
    for (int i = 0; i < 1024; ++i) {
        const double t = i / 1023.0 * 2 * M_PI;
        palette[i][0] = static_cast<unsigned char>(128 + 110 * std::sin(t * 1.0));
        palette[i][1] = static_cast<unsigned char>(128 + 110 * std::sin(t * 1.5 + 2.0));
        palette[i][2] = static_cast<unsigned char>(128 + 110 * std::sin(t * 2.0 + 4.0));
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < field.size(); ++i) {
        const int index = std::clamp(static_cast<int>((field[i] * 0.35f + 0.5f) * 1023), 0, 1023);
        const uint32_t noise = rnd.next();
        for (int c = 0; c < 3; ++c) {
            const int n = static_cast<int>((noise >> (c * 8)) & 15) - 8; // -8..7
            pixels[i * 3 + c] = static_cast<unsigned char>(std::clamp(palette[index][c] + n, 0, 255));
        }
    }
    return pixels;
}

void writeJpeg(const fs::path& path, int width, int height, const std::vector<unsigned char>& rgb)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror("bench_picture: cannot write photo");
        std::exit(1);
    }
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c); // 4:2:0 like a phone
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(&rgb[static_cast<size_t>(c.next_scanline) * width * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(out);
}

// --- The three ways ---------------------------------------------------------------

// Our loader: reads the file, decodes the header; the draw decodes at the
// covering scale.
void viaPicture(const std::string& path)
{
    kar::Picture picture;
    picture.loadFromFile(path);
    QImage canvas(kBox, QImage::Format_RGB32);
    QPainter painter(&canvas);
    picture.graphic()->draw(painter, canvas.rect());
}

// libjpeg on the file at `path` with its header read; both are let go with
// the reader. The photos are our own, so libjpeg's default error handling
// (print and exit) is enough.
struct JpegReader {
    explicit JpegReader(const std::string& path) : in(std::fopen(path.c_str(), "rb"))
    {
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_stdio_src(&d, in);
        jpeg_read_header(&d, TRUE);
    }
    ~JpegReader()
    {
        jpeg_destroy_decompress(&d);
        std::fclose(in);
    }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    FILE* in;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
};

// The floor: libjpeg alone, 1/8 scale, scanlines into one reused row.
void bareEighth(const std::string& path)
{
    JpegReader reader(path);
    jpeg_decompress_struct& d = reader.d;
    d.scale_num = 1;
    d.scale_denom = 8;
    jpeg_start_decompress(&d);
    std::vector<unsigned char> row(static_cast<size_t>(d.output_width) * d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
}

// What a naive loader does: the whole image at full size, then reduce it.
void naiveFull(const std::string& path)
{
    QImage full;
    {
        JpegReader reader(path);
        jpeg_decompress_struct& d = reader.d;
        d.out_color_space = JCS_EXT_BGRX; // QImage::Format_RGB32 on little-endian machines
        jpeg_start_decompress(&d);
        full = QImage(static_cast<int>(d.output_width), static_cast<int>(d.output_height), QImage::Format_RGB32);
        while (d.output_scanline < d.output_height) {
            JSAMPROW r = full.scanLine(static_cast<int>(d.output_scanline));
            jpeg_read_scanlines(&d, &r, 1);
        }
        jpeg_finish_decompress(&d);
    }
    const QImage small = full.scaled(kBox, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage canvas(kBox, QImage::Format_RGB32);
    QPainter painter(&canvas);
    painter.drawImage(canvas.rect(), small);
}

using Way = void (*)(const std::string&);

Way wayByName(const std::string& name)
{
    if (name == "picture")
        return viaPicture;
    if (name == "bare")
        return bareEighth;
    if (name == "naive")
        return naiveFull;
    return nullptr;
}

// --- Measuring ---------------------------------------------------------------------

double medianMs(Way way, const std::string& path, int runs)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        way(path);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Peak resident growth (KiB) of one run of `name`, in a fresh process.
long peakKiB(const char* self, const std::string& name, const std::string& path)
{
    return benchchild::runChild(self, {name, path});
}

int childMain(const std::string& name, const std::string& path)
{
    const Way way = wayByName(name);
    if (!way)
        return 2;
    // Warm up what every way uses once (Qt's raster painter, libjpeg's code
    // pages) on a small image, so that only the photo's memory is counted.
    {
        QImage warm(kBox, QImage::Format_RGB32);
        QPainter painter(&warm);
        painter.drawImage(warm.rect(), QImage(200, 150, QImage::Format_RGB32).scaled(kBox, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    return benchchild::printPeakGrowth([&] { way(path); });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--child")
        return childMain(argv[2], argv[3]);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";

    const fs::path dir = fs::temp_directory_path() / ("kar-bench-picture-" + std::to_string(getpid()));
    fs::create_directories(dir);

    struct Photo {
        const char* label;
        int width, height, runs;
    };
    std::vector<Photo> photos = {{"12 MP", 4000, 3000, quick ? 5 : 15}};
    if (!quick)
        photos.push_back({"48 MP", 8000, 6000, 7});

    std::printf("JPEG photo (plasma + noise, quality 90, 4:2:0) loaded and drawn into %d x %d\n\n", kBox.width(),
                kBox.height());
    std::printf("%-6s %8s | %10s %10s %10s | %9s %9s | %10s %10s %10s | %9s\n", "photo", "file MB", "Picture ms",
                "1/8 ms", "naive ms", "/1/8", "/naive", "Picture MB", "1/8 MB", "naive MB", "/naive");
    bool allMet = true;
    for (const Photo& p : photos) {
        const fs::path path = dir / (std::string("photo-") + std::to_string(p.width) + ".jpg");
        writeJpeg(path, p.width, p.height, plasmaPhoto(p.width, p.height, 0x9E3779B97F4A7C15ULL ^ p.width));
        const std::string file = path.string();
        const double fileMb = static_cast<double>(fs::file_size(path)) / (1024 * 1024);

        // Interleave the ways so that drift hits all of them alike.
        double ours = 0, floor = 0, naive = 0;
        for (int round = 0; round < 2; ++round) {
            floor += medianMs(bareEighth, file, p.runs);
            ours += medianMs(viaPicture, file, p.runs);
            naive += medianMs(naiveFull, file, std::max(3, p.runs / 2));
        }
        ours /= 2;
        floor /= 2;
        naive /= 2;
        const double oursMb = peakKiB(argv[0], "picture", file) / 1024.0;
        const double floorMb = peakKiB(argv[0], "bare", file) / 1024.0;
        const double naiveMb = peakKiB(argv[0], "naive", file) / 1024.0;

        std::printf("%-6s %8.1f | %10.1f %10.1f %10.1f | %8.2fx %8.2fx | %10.1f %10.1f %10.1f | %8.3fx\n", p.label, fileMb,
                    ours, floor, naive, ours / floor, ours / naive, oursMb, floorMb, naiveMb, oursMb / naiveMb);
        allMet = allMet && ours <= 1.2 * floor && ours <= 0.7 * naive && oursMb <= 0.1 * naiveMb;
        fs::remove(path);
    }
    fs::remove_all(dir);
    std::printf("\ntargets: time <= 1.2x the 1/8 decode and <= 0.7x the naive one; peak memory <= 0.1x the naive one"
                "\nPicture's memory includes the file, which it holds whole as it must; the others stream it.\n"
                "targets %s\n",
                allMet ? "met" : "NOT met");
    return 0;
}
