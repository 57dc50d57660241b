#include "base/Paths.h"

#include <cstdlib>
#include <mutex>

#include "base/Platform.h"

namespace kar {

namespace {

std::mutex testHomeMutex;
std::optional<std::string> testHome;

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

// `path` with its drive letter turned into a folder under `home`, every
// backslash a slash; where drive paths are the system's own (the tests'
// folder on Windows), every separator the system's backslash instead.
std::string mapUnder(const std::string& home, const std::string& path)
{
    const bool native = drivePathsAreNative();
    const char from = native ? '/' : '\\';
    const char to = native ? '\\' : '/';
    std::string rest = path;
    std::string prefix;
    const bool drive = path.size() >= 2 && path[1] == ':'
        && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drive) {
        char letter = path[0];
        if (letter >= 'A' && letter <= 'Z')
            letter = static_cast<char>(letter - 'A' + 'a');
        prefix = home;
        if (native)
            for (char& c : prefix)
                if (c == from)
                    c = to;
        prefix += std::string(1, to) + "karyawan" + to + "drive_" + letter;
        rest = path.substr(2);
        if (rest.empty() || (rest[0] != '\\' && rest[0] != '/'))
            rest.insert(rest.begin(), to);
    }
    for (char& c : rest)
        if (c == from)
            c = to;
    return prefix + rest;
}

} // namespace

std::string mapWindowsPath(const std::string& path)
{
    {
        std::lock_guard lock(testHomeMutex);
        // Where drive paths are the system's own, the drive the tests'
        // folder lies on (their temporary files) stays itself.
        const bool sameDrive = testHome && drivePathsAreNative() && path.size() >= 2 && testHome->size() >= 2 &&
                               path[1] == ':' && (*testHome)[1] == ':' && (path[0] | 0x20) == ((*testHome)[0] | 0x20);
        if (testHome && !sameDrive)
            return mapUnder(*testHome, path);
        if (testHome)
            return path;
    }
    if (drivePathsAreNative())
        return path;
    return mapUnder(dataHome(), path);
}

void setDataHomeForTesting(std::optional<std::string> home)
{
    std::lock_guard lock(testHomeMutex);
    testHome = std::move(home);
}

} // namespace kar
