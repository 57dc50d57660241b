/*
 * Turns a UTF-8 path into bytes that the ANSI calls can open. Plain ASCII passes as it is; other
 * paths are tried in the ANSI code page, then by their short name. An empty result tells the
 * caller that no form worked.
 */
#include "base/NarrowPath.h"

#include <algorithm>

#include <windows.h>

namespace kar {

namespace {

bool isAscii(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Malformed UTF-8 gives an empty string: the strict flag makes the sizing call return 0.
std::wstring wide(const std::string& s)
{
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// `w` in the ANSI code page, or empty when a letter is not there (no
// best-fit stand-ins: "Ł" must not become "L" and name another file).
std::string ansi(const std::wstring& w)
{
    BOOL lost = FALSE;
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                        nullptr, &lost);
    // The sizing call already reports a missing letter, so nothing is allocated for such a path.
    if (n <= 0 || lost)
        return {};
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                          &lost);
    return lost ? std::string() : s;
}

} // namespace

std::string pathForNarrowCalls(const std::string& utf8)
{
    if (isAscii(utf8))
        return utf8;
    const std::wstring w = wide(utf8);
    if (w.empty())
        return {};
    if (std::string s = ansi(w); !s.empty())
        return s;
    const DWORD n = ::GetShortPathNameW(w.c_str(), nullptr, 0);
    if (n == 0)
        return {};
    std::wstring shortPath(n, L'\0');
    const DWORD got = ::GetShortPathNameW(w.c_str(), shortPath.data(), n);
    // Success leaves out the terminating null, so `got` is below `n`; otherwise the name grew
    // between the calls.
    if (got == 0 || got >= n)
        return {};
    shortPath.resize(got);
    // Short names can hold letters outside the code page too, hence the same check again.
    return ansi(shortPath);
}

} // namespace kar
