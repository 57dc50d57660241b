// Loading a 12-megapixel 24-bit BMP and drawing it into the 89 x 121 photo
// box, beside its floor measured in the same run: reading the file's bytes
// into fresh memory. Target: at most 3x the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "graphics/Decoders.h"
#include "graphics/Graphic.h"
#include "graphics/Picture.h"

namespace {

// Generates one bitmap, writes it to the temporary folder and times three ways of consuming that
// same file, so that their figures can be compared. Each way is a lambda handed to medianMs, which
// runs it kRuns times. The file has to stay in place until the last of them has finished, so it is
// removed only after the results are printed.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kRuns = 15;

// A photo-like picture: smooth gradients plus noise, bottom-up 24 bits.
std::vector<unsigned char> makeBmp()
{
    // BMP rows are padded to a multiple of 4 bytes. At 4000 pixels the row is already 12000 bytes;
    // a width of 4001 would need 12003 and get 12004.
    const std::uint32_t stride = (kWidth * 3 + 3) & ~3u;
    const std::uint32_t pixelBytes = stride * kHeight;
    // 14 bytes of file header plus 40 of info header precede the pixels. The vector starts zeroed,
    // so header fields not set below, such as the compression, stay 0.
    std::vector<unsigned char> f(54 + pixelBytes);
    auto put16 = [&](std::size_t at, std::uint32_t v) { f[at] = v & 0xff; f[at + 1] = (v >> 8) & 0xff; };
    auto put32 = [&](std::size_t at, std::uint32_t v) { put16(at, v & 0xffff); put16(at + 2, v >> 16); };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, static_cast<std::uint32_t>(f.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, kWidth);
    // A positive height marks the rows as bottom-up, so y = 0 below is the bottom row.
    put32(22, kHeight);
    put16(26, 1);
    put16(28, 24);
    put32(34, pixelBytes);
    std::mt19937 noise(42);
    for (int y = 0; y < kHeight; ++y) {
        unsigned char* row = f.data() + 54 + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < kWidth; ++x) {
            // The remainder is taken while the value is unsigned, giving -16 to 15. Without the
            // clamps, -16 at x = 0 would wrap to 240.
            const int n = static_cast<int>(noise() % 32) - 16;
            row[3 * x] = static_cast<unsigned char>(std::clamp(x * 255 / kWidth + n, 0, 255));
            row[3 * x + 1] = static_cast<unsigned char>(std::clamp(y * 255 / kHeight + n, 0, 255));
            row[3 * x + 2] = static_cast<unsigned char>(std::clamp((x + y) * 128 / (kWidth + kHeight) + 64 + n, 0, 255));
        }
    }
    return f;
}

// Sorts the run times and takes the middle one, index 7 of 15, so a few slow runs barely move the
// result.
double medianMs(const std::function<void()>& body)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const auto path = std::filesystem::temp_directory_path() / "karyawan-bench-12mp.bmp";
    {
        const auto bytes = makeBmp();
        // The temporary stream is closed at the end of this statement, so file_size below sees the
        // whole file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    const std::string file = path.string();
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));

    // Floor: the file's bytes read into memory that was not touched before.
    volatile unsigned char sink = 0;
    const double floor = medianMs([&] {
        const int fd = ::open(file.c_str(), O_RDONLY);
        // Allocated inside the timed body, so every run pays for fresh memory.
        std::vector<unsigned char> bytes(size);
        std::size_t done = 0;
        // A read may return fewer bytes than asked for; an error or early end leaves the loop.
        while (done < size) {
            const ssize_t n = ::read(fd, bytes.data() + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        // The volatile sink keeps the read bytes in use.
        sink = sink + bytes[size / 2];
    });

    QImage box(89, 121, QImage::Format_RGB32);
    const double loadDraw = medianMs([&] {
        auto graphic = kar::loadGraphicFromFile(file);
        QPainter painter(&box);
        graphic->draw(painter, box.rect());
    });

    // For scale: what a naive loader costs (Qt's own reader, then scaling).
    const double naive = medianMs([&] {
        QImage image(QString::fromStdString(file));
        QPainter painter(&box);
        painter.drawImage(box.rect(), image.scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    });

    std::printf("12-megapixel 24-bit BMP (%d x %d, %.1f MB) into an 89 x 121 box, median of %d runs\n", kWidth,
                kHeight, size / 1e6, kRuns);
    std::printf("  %-44s %8.2f ms\n", "read the file into fresh memory (floor)", floor);
    std::printf("  %-44s %8.2f ms   %.2fx the floor (target <= 3x)\n", "load and draw", loadDraw, loadDraw / floor);
    std::printf("  %-44s %8.2f ms   %.2fx the floor\n", "Qt's reader, then smooth scaling (naive)", naive,
                naive / floor);
    std::filesystem::remove(path);
    // The target is only printed; missing it does not change the exit status.
    return 0;
}
