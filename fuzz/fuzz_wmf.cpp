// libFuzzer target: decode the bytes as a WMF file, draw it into a small image
// and render it at the photo boxes' sizes, each render held to the draw budget.
// The same bytes read from an open file (as the program reads a metafile)
// must load and render exactly as from memory.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::startQuietGui("fuzz_wmf"); // text output needs fonts
    fuzzsupport::warmUpFonts();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::decodeAndDraw(kar::decodeWmf, data, size, QSize(37, 23));
    fuzzsupport::compareWithTheFile(kar::decodeWmf, kar::decodeWmfFile, data, size);
    return 0;
}
