/*
 * Hands the path back unchanged, since the narrow calls here take its bytes directly.
 */
#include "base/NarrowPath.h"

namespace kar {

std::string pathForNarrowCalls(const std::string& utf8)
{
    return utf8;
}

} // namespace kar
