#pragma once

// Paths for libraries that open files with the C library's narrow calls
// (fopen, open) and know nothing of UTF-8 or wide paths. One source file per
// system: NarrowPathPosix.cpp, NarrowPathWindows.cpp.

#include <string>

namespace kar {

// A form of the UTF-8 path `utf8` that the narrow calls open: the path
// itself where they take UTF-8 (Linux); on Windows, where they take the ANSI
// code page, the path in that code page when each of its letters is there,
// else its short (8.3) form when the volume keeps one. Empty when the file
// cannot be named to them at all.
std::string pathForNarrowCalls(const std::string& utf8);

} // namespace kar
