// Feeds arbitrary bytes to the ICO decoder and draws what loads into boxes
// of several sizes, so that each entry choice and its scaling run.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::decodeAndDraw(kar::decodeIco, data, size, QSize(89, 121), {QRect(0, 0, 16, 16), QRect(1, 1, 3, 40)});
    return 0;
}
