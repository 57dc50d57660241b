// libFuzzer target: decode the bytes as an EMF file, draw it into a small image
// and render it at the photo boxes' sizes, each render held to the draw budget.
// The same bytes read from an open file (as the program reads a metafile)
// must load and render exactly as from memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_support.h"

namespace {

// The render at the browser's box, or the error's message.
struct Outcome {
    QImage image;
    std::string error;
};

template <typename Load>
Outcome renderOf(Load load)
{
    Outcome o;
    try {
        o.image = load()->render(fuzzsupport::kBrowserBox);
    } catch (const kar::Error& e) {
        o.error = e.message();
    }
    return o;
}

void compareWithTheFile(const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create("fuzz_emf", MFD_CLOEXEC);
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
    const Outcome memory = renderOf([&] { return kar::decodeEmf(kar::Bytes(data, data + size)); });
    // decodeEmfFile owns the descriptor from here on.
    const Outcome file = renderOf([&] { return kar::decodeEmfFile(fd, size); });
    if (memory.error != file.error || !(memory.image == file.image)) {
        std::fprintf(stderr, "==EMF read from its file differs from its bytes (\"%s\" against \"%s\")\n",
                     file.error.c_str(), memory.error.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::startQuietGui("fuzz_emf"); // text output needs fonts
    fuzzsupport::warmUpFonts();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::decodeAndDraw(kar::decodeEmf, data, size, QSize(37, 23));
    compareWithTheFile(data, size);
    return 0;
}
