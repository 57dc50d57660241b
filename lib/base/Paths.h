#pragma once

#include <optional>
#include <string>

namespace kar {

// Maps a path written on Windows onto this system. On Windows the path is
// returned as it stands. Elsewhere "X:\\a\\b" becomes
// ${XDG_DATA_HOME:-$HOME/.local/share}/karyawan/drive_x/a/b (drive letter
// lower-cased, backslashes turned into slashes, the rest unchanged); a path
// without a drive letter only has its backslashes turned.
std::string mapWindowsPath(const std::string& path);

// For tests only: maps every path as elsewhere above, on every system, with
// `dataHome` in the place of the data folder (so that tests on Windows keep
// off the real D: drive; there paths on the drive of `dataHome` itself, the
// tests' own files, stay as they are and the mapped ones are separated by
// backslashes); nullopt returns to the normal mapping.
void setDataHomeForTesting(std::optional<std::string> dataHome);

} // namespace kar
