/*
 * Implements the platform calls on Windows over Win32 handles and the C runtime's descriptors.
 * Paths are widened to UTF-16 on the way in, and names come back as UTF-8. Opening or creating a
 * file makes a handle first, then a descriptor that owns it. Win32 file errors go through one
 * table to errno, which reads the thread's last error and so has to run before another call
 * replaces it. For crash reports, installFaultReport fixes the paths at start, so that onFault and
 * keepCrashReport can later write without building strings.
 */
#include "base/Platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <io.h>

#include "base/ReportText.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

namespace kar {

namespace {

// FILETIME counts 100 ns steps from 1601; ours count nanoseconds from 1970.
constexpr long long kEpochIn100ns = 116444736000000000LL;

long long nanosecondsOf(long long ticks100ns)
{
    // The epoch is subtracted before the multiplication, since today's tick count times 100 would
    // overflow 64 bits. For example, 116444736010000000 ticks leave 10000000 steps, which is
    // 1000000000 ns, one second after the epoch.
    return (ticks100ns - kEpochIn100ns) * 100;
}

long long nanosecondsOf(const FILETIME& t)
{
    // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
    return nanosecondsOf(static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                                t.dwLowDateTime));
}

// Malformed UTF-8 does not fail here: without the strict flag, the system puts U+FFFD in its
// place.
std::wstring wide(std::string_view utf8)
{
    // The conversion call treats a length of 0 as an error, so empty text is answered first.
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16)
{
    if (utf16.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                              nullptr);
    return out;
}

// errno for the thread's last Windows error, so callers report as on POSIX.
void setErrnoFromLastError()
{
    // Call this straight after the call that failed, as other system calls may overwrite the code
    // it reads.
    switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        errno = ENOENT;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    // A busy file becomes EACCES like a forbidden one. A caller that needs the difference has to
    // look at the Windows code first, as opensWith does.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        errno = EACCES;
        break;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        errno = ENOMEM;
        break;
    case ERROR_INVALID_HANDLE:
        errno = EBADF;
        break;
    default:
        errno = EIO;
        break;
    }
}

// False for a path that does not exist, too.
bool isFolder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Every share mode: an open file of ours never keeps others from
// replacing, renaming or deleting it, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openHandle(const std::wstring& path, DWORD access, DWORD creation, DWORD flags)
{
    // The null security attributes keep child processes from inheriting the handle. Failure is
    // INVALID_HANDLE_VALUE, not null.
    return ::CreateFileW(path.c_str(), access, kShareAll, nullptr, creation, flags, nullptr);
}

// A C runtime descriptor owning `h`; -1 with errno when none can be made.
int descriptorOf(HANDLE h, int flags)
{
    // On success the descriptor owns the handle: _close ends both, and CloseHandle must not be
    // called on it any more. On failure the handle is closed here, so the caller has nothing to
    // clean up either way.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

bool fill(HANDLE h, FileInfo& info)
{
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(h, &data)) {
        setErrnoFromLastError();
        return false;
    }
    // Folders are picked out first because GetFileType calls them disk files as well.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        info.kind = FileInfo::Kind::Folder;
    else
        info.kind = ::GetFileType(h) == FILE_TYPE_DISK ? FileInfo::Kind::Regular : FileInfo::Kind::Other;
    info.device = data.dwVolumeSerialNumber;
    // Two 32-bit halves make one number: high 1 and low 2 give 4294967298.
    info.index = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    info.size = static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
                                       data.nFileSizeLow);
    info.modifiedNs = nanosecondsOf(data.ftLastWriteTime);
    // The change time moves with attribute changes and renames too; only
    // the extended query has it.
    FILE_BASIC_INFO basic{};
    // Without a change time, the later of last write and creation stands in. A copied file can
    // carry an old write time, but its creation time is that of the copy.
    if (::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart > 0)
        info.changedNs = nanosecondsOf(basic.ChangeTime.QuadPart);
    else
        info.changedNs = std::max(info.modifiedNs, nanosecondsOf(data.ftCreationTime));
    return true;
}

// Whether `path` opens with `access` (the system's permission check).
bool opensWith(const std::string& path, DWORD access)
{
    // Opening an existing file neither creates nor empties it, even with write access. Backup
    // semantics let folders open as well.
    const HANDLE h = openHandle(wide(path), access, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) {
        // Held by another program that keeps others out: allowed, but busy;
        // the database engine says so when it gets there.
        if (::GetLastError() == ERROR_SHARING_VIOLATION)
            return true;
        setErrnoFromLastError();
        return false;
    }
    ::CloseHandle(h);
    return true;
}

// The folder the environment variable `variable` names, else the known
// folder `id`; empty when neither gives one. The variable comes first so
// that it can be pointed elsewhere, as %APPDATA% is documented to be.
std::wstring folderOf(const wchar_t* variable, REFKNOWNFOLDERID id)
{
    // A variable that is set but empty counts as missing.
    if (const wchar_t* value = ::_wgetenv(variable); value && value[0])
        return value;
    PWSTR known = nullptr;
    std::wstring out;
    // The text is copied out before the system's block is freed; freeing null is allowed, so
    // failure needs no branch of its own.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &known)) && known)
        out = known;
    ::CoTaskMemFree(known);
    return out;
}

std::string settingsFile(const wchar_t* variable, REFKNOWNFOLDERID id, std::string_view name)
{
    std::wstring folder = folderOf(variable, id);
    if (folder.empty())
        return {};
    // "C:\Data" and "C:\Data\" therefore both lead to "C:\Data\karyawan\" plus the name. The
    // folder is not created here.
    if (folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    return narrow(folder) + "karyawan\\" + std::string(name);
}

} // namespace

int waitForSocket(intptr_t socket, bool read, bool write, int timeoutMs)
{
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(socket);
    p.events = static_cast<SHORT>((read ? POLLRDNORM : 0) | (write ? POLLWRNORM : 0));
    // Winsock has to be started in the process before this call can work.
    const int n = ::WSAPoll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (n == SOCKET_ERROR)
        return ::WSAGetLastError() == WSAEINTR ? 0 : -1;
    if (n == 0)
        return 0;
    // A hung-up or failed socket is "ready": the read that follows reports why.
    return 1;
}

std::ptrdiff_t readFileAt(int fd, void* into, size_t length, int64_t offset)
{
    // The handle is borrowed: the descriptor still owns it, so it is not closed here.
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // Checked before the casts below, which would turn a negative offset into a huge one.
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    // A read with an offset moves a synchronous handle's position too: put
    // it back, so that the descriptor's own reads go on where they were.
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    const bool kept = ::SetFilePointerEx(h, zero, &position, FILE_CURRENT);
    OVERLAPPED at{};
    // The offset travels in two halves: 5000000000 is sent as low 705032704 and high 1.
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so one call reads at most 1 GiB, and a caller wanting more
    // has to ask again.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
    const BOOL ok = ::ReadFile(h, into, want, &got, &at);
    // Saved now because putting the position back may replace the last error.
    const DWORD error = ok ? 0 : ::GetLastError();
    if (kept)
        ::SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
    if (!ok) {
        // With an explicit offset, a read at or past the end fails with this code; callers expect
        // 0 there, as from pread.
        if (error == ERROR_HANDLE_EOF)
            return 0;
        ::SetLastError(error);
        setErrnoFromLastError();
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::filesystem::path pathFromUtf8(std::string_view utf8)
{
    return std::filesystem::path(wide(utf8));
}

std::string utf8FromPath(const std::filesystem::path& path)
{
    // The native form is UTF-16 here, so the ANSI code page is not involved.
    return narrow(path.native());
}

std::string narrowSystemPath(const std::string& utf8)
{
    std::wstring path = wide(utf8);
    // Only a name the ANSI code page holds whole survives the narrow calls.
    const auto ansi = [](const std::wstring& w, bool& lossy) {
        BOOL defaulted = FALSE;
        // Without this flag a letter could be swapped for a similar one and not be reported as
        // lost.
        const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()),
                                            nullptr, 0, nullptr, &defaulted);
        std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
        if (n > 0)
            ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), out.data(), n,
                                  nullptr, &defaulted);
        lossy = defaulted != FALSE;
        return out;
    };
    bool lossy = false;
    std::string out = ansi(path, lossy);
    if (!lossy)
        return out;
    const DWORD n = ::GetShortPathNameW(path.c_str(), nullptr, 0);
    if (n == 0)
        return out;
    std::wstring shortPath(n, L'\0');
    const DWORD got = ::GetShortPathNameW(path.c_str(), shortPath.data(), n);
    // The first call counted the terminating null, this one leaves it out on success: 20 letters
    // give `n` 21 and `got` 20. A `got` of `n` or more means the name grew in between.
    if (got == 0 || got >= n)
        return out;
    shortPath.resize(got);
    return ansi(shortPath, lossy);
}

std::vector<std::string> utf8Arguments(int argc, char** argv)
{
    int count = 0;
    // The array and its strings are one block, released by a single LocalFree once the copies are
    // made. If the split fails, main's own arguments are used.
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return out;
}

int openForReading(const std::string& path)
{
    const std::wstring w = wide(path);
    const HANDLE h = openHandle(w, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Opening a folder without backup semantics is denied like a forbidden file, so the
        // attributes decide between EISDIR and EACCES.
        if (error == ERROR_ACCESS_DENIED && isFolder(w)) {
            errno = EISDIR;
            return -1;
        }
        setErrnoFromLastError();
        return -1;
    }
    // Binary mode stops the runtime from turning CR LF into LF and from taking Ctrl-Z as the end
    // of the file.
    return descriptorOf(h, _O_RDONLY | _O_BINARY);
}

int createNewFile(const std::string& path)
{
    // CREATE_NEW checks and creates in one step; an existing file makes it fail, which becomes
    // EEXIST.
    const HANDLE h = openHandle(wide(path), GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        setErrnoFromLastError();
        return -1;
    }
    return descriptorOf(h, _O_WRONLY | _O_BINARY);
}

std::ptrdiff_t readFile(int fd, void* into, size_t length)
{
    // The runtime returns the count as an int, so larger requests are cut to INT_MAX and the
    // caller reads on.
    return ::_read(fd, into, static_cast<unsigned>(std::min<size_t>(length, INT_MAX)));
}

std::ptrdiff_t writeFile(int fd, const void* from, size_t length)
{
    return ::_write(fd, from, static_cast<unsigned>(std::min<size_t>(length, INT_MAX)));
}

int closeFile(int fd)
{
    return ::_close(fd);
}

std::FILE* openStream(const std::string& path, const char* mode)
{
    return ::_wfopen(wide(path).c_str(), wide(mode).c_str());
}

HeldFile::HeldFile(int fd, const std::string& path) : fd_(fd)
{
    // Opened again by name later: a relative path must not follow a change
    // of the current folder.
    const std::wstring w = wide(path);
    // Asked for its size first, terminating null included; 0 means failure, and the path is then
    // kept as given.
    const DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD got = n ? ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr) : 0;
    if (got > 0 && got < n) {
        full.resize(got);
        path_ = narrow(full);
    } else {
        path_ = path;
    }
    FileInfo info;
    // Recorded while the descriptor surely is the loaded file; readAt compares these values after
    // opening the path again.
    if (fd_ >= 0 && fileInfoOf(fd_, info)) {
        device_ = info.device;
        index_ = info.index;
    }
}

HeldFile::~HeldFile()
{
    if (fd_ >= 0)
        ::_close(fd_);
}

std::ptrdiff_t HeldFile::readAt(void* into, size_t length, int64_t offset)
{
    if (fd_ < 0) {
        const int fd = openForReading(path_);
        if (fd < 0)
            return -1;
        FileInfo info;
        // The new descriptor is closed and `fd_` stays at -1, so each later read tries the path
        // anew and works again if the loaded file is moved back.
        if (!fileInfoOf(fd, info) || info.device != device_ || info.index != index_) {
            ::_close(fd);
            errno = EIO; // another file at the path: not the one loaded
            return -1;
        }
        fd_ = fd;
    }
    return readFileAt(fd_, into, length, offset);
}

void HeldFile::idle()
{
    if (fd_ >= 0)
        ::_close(fd_);
    // Without this the next read or the destructor would use a closed number, which the runtime
    // may have given to another file.
    fd_ = -1;
}

bool fileInfoOf(int fd, FileInfo& info)
{
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return fill(h, info);
}

bool fileInfoAt(const std::string& path, FileInfo& info)
{
    // Backup semantics open folders too; no access asked but the attributes.
    const HANDLE h = openHandle(wide(path), FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) {
        setErrnoFromLastError();
        return false;
    }
    // A file deleted while another handle (ours, of a bitmap shown) keeps it
    // open lingers under its name until that closes: it is gone all the same.
    FILE_STANDARD_INFO standard{};
    // If this query fails, the file is taken as present.
    if (::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) && standard.DeletePending) {
        ::CloseHandle(h);
        errno = ENOENT;
        return false;
    }
    // A failure is already in errno when the handle is closed, so the close cannot hide its cause.
    const bool ok = fill(h, info);
    ::CloseHandle(h);
    return ok;
}

bool setModifiedTime(const std::string& path, long long ns)
{
    // Access to the attributes is enough for SetFileTime; the contents are not opened for writing.
    const HANDLE h = openHandle(wide(path), FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) {
        setErrnoFromLastError();
        return false;
    }
    // The reverse of nanosecondsOf: 1000000000 ns becomes 116444736010000000 ticks. Anything below
    // 100 ns is dropped.
    const auto ticks = static_cast<unsigned long long>(ns / 100 + kEpochIn100ns);
    FILETIME when{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    // The two nulls leave the creation and access times as they are.
    const bool ok = ::SetFileTime(h, nullptr, nullptr, &when);
    if (!ok)
        setErrnoFromLastError();
    ::CloseHandle(h);
    return ok;
}

bool canReadFile(const std::string& path)
{
    return opensWith(path, GENERIC_READ);
}

bool canWriteFile(const std::string& path)
{
    return opensWith(path, GENERIC_WRITE);
}

bool onRemoteFileSystem(int fd)
{
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE)
        return true;
    wchar_t buffer[MAX_PATH + 16];
    const DWORD n = ::GetFinalPathNameByHandleW(h, buffer, MAX_PATH + 16, VOLUME_NAME_DOS);
    // On success the length leaves out the null and fits the buffer; a larger value is the size
    // that would have been needed.
    if (n == 0 || n >= MAX_PATH + 16)
        return true; // unknown (or too long to tell): be careful
    std::wstring_view final(buffer, n);
    // The system answers "\\?\D:\a.bmp" for a drive and "\\?\UNC\server\share\a.bmp" for a share.
    // Without the prefix, the start tells the two apart.
    if (final.starts_with(L"\\\\?\\"))
        final.remove_prefix(4);
    if (final.starts_with(L"UNC\\") || final.starts_with(L"\\\\"))
        return true;
    if (final.size() < 2 || final[1] != L':')
        return true;
    // GetDriveTypeW wants the root with its trailing backslash, such as "D:\".
    const wchar_t root[] = {final[0], L':', L'\\', L'\0'};
    const UINT type = ::GetDriveTypeW(root);
    // A drive whose kind cannot be told counts as remote, like the failures above.
    return type == DRIVE_REMOTE || type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR;
}

long long openHandleCount()
{
    // Every file of ours is a descriptor of the C runtime; the system's own
    // handle count also moves with threads, events and the like.
    long long n = 0;
    // Open standard streams are counted too, so compare a count taken before with one taken after.
    for (int fd = 0; fd < 8192; ++fd)
        if (::_get_osfhandle(fd) != -1)
            ++n;
    return n;
}

void useBinaryStandardStreams()
{
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

long long wallClockNs()
{
    FILETIME t{};
    ::GetSystemTimePreciseAsFileTime(&t);
    return nanosecondsOf(t);
}

long long fileClockTickNs()
{
    // Files are stamped from the system time, which moves in these steps.
    DWORD adjustment = 0;
    DWORD increment = 0;
    BOOL disabled = FALSE;
    // The increment is in 100 ns units: 156250 gives 15625000 ns, about 15.6 ms.
    if (::GetSystemTimeAdjustment(&adjustment, &increment, &disabled) && increment > 0)
        return static_cast<long long>(increment) * 100;
    return 0;
}

bool drivePathsAreNative()
{
    return true;
}

std::string userSettingsFile(std::string_view name)
{
    return settingsFile(L"APPDATA", FOLDERID_RoamingAppData, name);
}

std::string userStateFile(std::string_view name)
{
    // Local, not roaming: a folder of this machine means nothing on another.
    return settingsFile(L"LOCALAPPDATA", FOLDERID_LocalAppData, name);
}

std::string userCacheFolder(std::string_view name)
{
    // Local, not roaming: a cache is this machine's.
    return settingsFile(L"LOCALAPPDATA", FOLDERID_LocalAppData, name);
}

std::string passwordFileName()
{
    // Text for a message: the variable is not expanded, so this cannot be opened as a path.
    return "%APPDATA%\\postgresql\\pgpass.conf";
}

std::string machineSettingsFile(std::string_view name)
{
    return settingsFile(L"ProgramData", FOLDERID_ProgramData, name);
}

bool decodeCodePage(unsigned codePage, std::span<const unsigned char> bytes, QString& text)
{
    if (!::IsValidCodePage(codePage))
        return false;
    // Empty input is valid, but the conversion call would report it as an error.
    if (bytes.empty()) {
        text.clear();
        return true;
    }
    const auto* from = reinterpret_cast<const char*>(bytes.data());
    const int size = static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX));
    const int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, from, size, nullptr, 0);
    if (n <= 0)
        return false;
    std::wstring out(static_cast<size_t>(n), L'\0');
    // `text` is assigned after both calls have succeeded, so a failure leaves it unchanged.
    if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, from, size, out.data(), n) != n)
        return false;
    text = QString::fromWCharArray(out.data(), n);
    return true;
}

std::uintptr_t moduleBaseOf(const void* address)
{
    // A module handle is the module's load address. The lookup leaves the reference count alone,
    // so there is nothing to release.
    HMODULE module = nullptr;
    if (address &&
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(address), &module))
        return reinterpret_cast<std::uintptr_t>(module);
    return 0;
}

namespace {

// Where the reports go, fixed when the fault handler is installed so that it
// needs no allocation then.
struct ReportPaths {
    // At most 1023 letters fit here. With the 26 of "\crash-report-previous.txt" and the null that
    // makes 1050, so the file names below fit whenever the folder does.
    wchar_t folder[1024];
    wchar_t file[1100];
    wchar_t previous[1100];
};
ReportPaths fixedPaths{};
// While this is false, keepCrashReport looks the paths up itself, which allocates.
bool pathsFixed = false;
// May be null. onFault passes uncaught C++ exceptions on to it.
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

bool copyInto(wchar_t* into, size_t capacity, const std::wstring& from)
{
    // A path that does not fit is refused rather than cut, as a cut one would name another file.
    if (from.size() + 1 > capacity)
        return false;
    std::wmemcpy(into, from.c_str(), from.size() + 1);
    return true;
}

// Builds strings, so it must not run inside the fault handler. On false, `out` may be partly
// filled and must not be used.
bool findReportPaths(ReportPaths& out)
{
    std::wstring folder = folderOf(L"LOCALAPPDATA", FOLDERID_LocalAppData);
    if (folder.empty())
        return false;
    if (folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    folder += L"karyawan";
    return copyInto(out.folder, std::size(out.folder), folder) &&
           copyInto(out.file, std::size(out.file), folder + L"\\crash-report.txt") &&
           copyInto(out.previous, std::size(out.previous), folder + L"\\crash-report-previous.txt");
}

bool writeAll(HANDLE h, const char* p, size_t n)
{
    while (n > 0) {
        DWORD wrote = 0;
        // Pieces of at most 1 MiB keep the count within 32 bits. A write of zero bytes counts as a
        // failure, so the loop cannot spin.
        if (!::WriteFile(h, p, static_cast<DWORD>(std::min<size_t>(n, 1u << 20)), &wrote, nullptr) || wrote == 0)
            return false;
        p += wrote;
        n -= wrote;
    }
    return true;
}

// `text` with the system's line breaks (CR LF), so that any editor shows it.
bool writeLines(HANDLE h, std::string_view text)
{
    bool ok = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // A last line without a break gets one as well: "ab\ncd" is written as two complete lines.
        const size_t line = end == std::string_view::npos ? text.size() : end;
        // `ok` comes last so that later lines are still tried after one has failed, while the
        // failure stays remembered.
        ok = writeAll(h, text.data(), line) && writeAll(h, "\r\n", 2) && ok;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return ok;
}

bool isGuiProgram()
{
    // Null asks for the program itself, not a library. Its headers are mapped at the load address,
    // and the DOS header gives the offset of the NT headers that hold the subsystem.
    const auto* base = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
    if (!base)
        return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

const char* faultName(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    // The report also prints the code in hex, so an unnamed fault can still be identified.
    default: return "fault";
    }
}

LONG WINAPI onFault(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
    // The mask below drops the four bits that tell the kinds apart: 0x21474343 matches just as
    // 0x20474343 does. A missing record gives code 0 and is still reported.
    const DWORD code = record ? record->ExceptionCode : 0;
    // GCC's C++ exceptions ('GCC' with a kind) that nothing caught pass here
    // on their way to std::terminate: the C runtime's filter sends them on.
    if ((code & 0xF0FFFFFFu) == 0x20474343u)
        return previousFilter ? previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
    // Lets one fault through. The exchange is atomic, so of two threads failing together one
    // writes the report; a fault inside this handler ends the process instead of starting over.
    static volatile LONG entered = 0;
    if (::InterlockedExchange(&entered, 1) != 0)
        return EXCEPTION_EXECUTE_HANDLER;

    const void* address = record ? record->ExceptionAddress : nullptr;
    char moduleName[512] = "?";
    HMODULE module = nullptr;
    if (address &&
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(address), &module)) {
        wchar_t path[MAX_PATH];
        const DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
        // A length of MAX_PATH means the path was cut, so its last part cannot be relied on and
        // the name stays "?".
        if (n > 0 && n < MAX_PATH) {
            const wchar_t* name = path;
            // Ends with `name` just past the last separator: "C:\x\a.exe" gives "a.exe".
            for (const wchar_t* p = path; *p; ++p)
                if (*p == L'\\' || *p == L'/')
                    name = p + 1;
            const int got = ::WideCharToMultiByte(CP_UTF8, 0, name, -1, moduleName, sizeof moduleName - 1, nullptr,
                                                  nullptr);
            // A failed conversion may have left part of the name in the buffer.
            if (got <= 0)
                std::strcpy(moduleName, "?");
        }
    }
    // The offset within the module stays the same between runs, while load addresses move. With no
    // module found the base is null, and this is the plain address.
    const std::uintptr_t relative =
        reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);

    char buffer[1024];
    report::Text text(buffer, sizeof buffer);
    text.put("Exception ").hex(code, 8).put(" (").put(faultName(code)).put(") in module ").put(moduleName);
    text.put(" at ").hex(relative & 0xFFFFFFFFu, 8).put(".\n");
    // For this fault the system gives two values: how memory was accessed (0 reading, 1 writing, 8
    // executing) and the address. `record` is not null here, since the code was read from it.
    if (code == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        const ULONG_PTR how = record->ExceptionInformation[0];
        text.put(how == 0 ? "Reading" : how == 8 ? "Executing" : "Writing").put(" address ");
        text.hex(record->ExceptionInformation[1], 16).put(".\n");
    }
    keepCrashReport(text.view());
    // Ends the process now, with the fault's code as its exit code.
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

std::string crashReportFile()
{
    // Looks the folder up on each call and does not check that a report exists.
    ReportPaths paths;
    return findReportPaths(paths) ? narrow(paths.file) : std::string();
}

bool keepCrashReport(std::string_view text) noexcept
{
    text = text.substr(0, report::cutUtf8(text, kMaxCrashReport));
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error && error != INVALID_HANDLE_VALUE) {
        // The result is ignored on purpose of the flow: the file below is tried whether or not
        // standard error took the text.
        writeAll(error, text.data(), text.size());
        if (text.empty() || text.back() != '\n')
            writeAll(error, "\n", 1);
    }
    ReportPaths found;
    const ReportPaths* paths = &fixedPaths;
    // The case before installFaultReport has run, or when it found no usable folder.
    if (!pathsFixed) {
        // The lookup can throw when memory runs out, and leaving a noexcept function that way
        // would end the process.
        try {
            if (!findReportPaths(found))
                return false;
        } catch (...) {
            return false;
        }
        paths = &found;
    }
    ::CreateDirectoryW(paths->folder, nullptr);
    // The one before is kept; older ones go.
    ::MoveFileExW(paths->file, paths->previous, MOVEFILE_REPLACE_EXISTING);
    // Readers may open the report while it is written. If the move above failed, the older report
    // is overwritten here.
    const HANDLE h = ::CreateFileW(paths->file, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = writeLines(h, text);
    // The close comes first in the condition so that it happens even when a write failed.
    return ::CloseHandle(h) && ok;
}

bool standardErrorIsLost() noexcept
{
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    // A program with windows whose error stream was redirected has a valid handle and gets false;
    // so does a console program.
    return isGuiProgram() && (!error || error == INVALID_HANDLE_VALUE);
}

void showSystemErrorBox(const std::string& caption, const std::string& text) noexcept
{
    // Widening the texts allocates and may throw; the box is then left out.
    try {
        ::MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(),
                      MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
    } catch (...) {
    }
}

void installFaultReport() noexcept
{
    try {
        // If no folder is found the flag stays false, and the handler is installed all the same.
        pathsFixed = findReportPaths(fixedPaths);
    } catch (...) {
    }
    // Set after the paths, so that a fault right afterwards finds them ready. A second call would
    // store onFault as its own predecessor, and an uncaught C++ exception would then recurse
    // without end.
    previousFilter = ::SetUnhandledExceptionFilter(onFault);
}

void endAfterCrashReport() noexcept
{
    ::TerminateProcess(::GetCurrentProcess(), 3);
    // The function is declared not to return, so the thread waits here should the call above come
    // back before the process is gone.
    for (;;)
        ::Sleep(INFINITE);
}

} // namespace kar
