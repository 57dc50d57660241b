// Feeds arbitrary bytes to the BMP decoder, and to the DIB decoder as a
// packed bitmap, and draws what loads into small and odd-sized boxes. The
// same bytes are also loaded as a photo file is, from an open file read
// piecewise, and must load and render exactly as they do from memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_support.h"

namespace {

struct Outcome {
    bool loaded = false;
    std::string error;
    QImage image;
};

// Loads with `load` and renders into the browser's box; errors as text.
template <typename Load>
Outcome outcomeOf(Load&& load)
{
    Outcome o;
    try {
        auto graphic = load();
        o.loaded = true;
        o.image = graphic->render(fuzzsupport::kBrowserBox);
    } catch (const kar::Error& e) {
        o.error = e.message();
    }
    return o;
}

void fromFileAsFromMemory(const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create("fuzz_bmp", MFD_CLOEXEC);
    if (fd < 0)
        return;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        done += static_cast<size_t>(n);
    }
    const Outcome memory = outcomeOf([&] { return kar::decodeBmp(kar::Bytes(data, data + size)); });
    const Outcome file = outcomeOf([&] { return kar::decodeBmpFile(std::make_shared<kar::HeldFile>(fd, "fuzz_bmp"), size); });
    if (memory.loaded != file.loaded || memory.error != file.error || memory.image != file.image) {
        std::fprintf(stderr, "==BMP loaded from a file differs from the same bytes in memory\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::decodeAndDraw(kar::decodeBmp, data, size, QSize(89, 121), {QRect(3, 5, 7, 2)});
    fromFileAsFromMemory(data, size);
    try {
        const QImage image = kar::decodeDib(std::span<const unsigned char>(data, size));
        (void)image.pixel(image.width() - 1, image.height() - 1);
    } catch (const kar::Error&) {
    }
    return 0;
}
