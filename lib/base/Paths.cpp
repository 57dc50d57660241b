#include "base/Paths.h"

#include <cstdlib>

namespace kar {

namespace {

std::string dataHome()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Relative values are to be ignored, as the base directory rules say.
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0])
        return std::string(home) + "/.local/share";
    return ".local/share";
}

} // namespace

std::string mapWindowsPath(const std::string& path)
{
#ifdef _WIN32
    return path;
#else
    std::string rest = path;
    std::string prefix;
    const bool drive = path.size() >= 2 && path[1] == ':'
        && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drive) {
        char letter = path[0];
        if (letter >= 'A' && letter <= 'Z')
            letter = static_cast<char>(letter - 'A' + 'a');
        prefix = dataHome() + "/karyawan/drive_" + letter;
        rest = path.substr(2);
        if (rest.empty() || (rest[0] != '\\' && rest[0] != '/'))
            rest.insert(rest.begin(), '/');
    }
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    return prefix + rest;
#endif
}

} // namespace kar
