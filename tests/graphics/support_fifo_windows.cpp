/*
 * Always reports failure with a fixed reason and ignores the path.
 */
#include "support_fifo.h"

bool makeFifo(const std::string& /*path*/, std::string& why)
{
    why = "Windows has no FIFOs in the file system";
    return false;
}
