#pragma once

// The calls that differ between the systems the program runs on, behind
// small functions; one source file per system (PlatformPosix.cpp,
// PlatformWindows.cpp), chosen by the build. Nothing outside lib/base
// includes a system header for these.
//
// Paths are UTF-8 everywhere in the program; these functions turn them into
// what the system's calls take (UTF-16 on Windows). Failures set errno to
// the nearest POSIX code, so callers report them with std::strerror.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

namespace kar {

// Waits until `socket` can be read (`read`) and/or written (`write`), at
// most `timeoutMs` milliseconds (0: only looks; negative: no limit). Returns
// 1 when ready, 0 when the time ran out, -1 on an error of the socket
// (closed, reset) or of the wait itself. A signal interrupting the wait
// counts as the time having run out, so the caller checks its deadline.
int waitForSocket(intptr_t socket, bool read, bool write, int timeoutMs);

// Reads up to `length` bytes at `offset` of the open file `fd` without
// moving its position. Returns the bytes read (0 at the end), -1 on an
// error (errno set). Retries interrupted reads.
std::ptrdiff_t readFileAt(int fd, void* into, size_t length, int64_t offset);

// ---- paths

// The UTF-8 path `utf8` as a std::filesystem::path, and back. Narrow
// strings would go through the ANSI code page on Windows.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

// `utf8` for a library that opens files with narrow calls (libmdb): as it
// is on POSIX; on Windows in the ANSI code page, by the file's short (8.3)
// name where the long one has letters that code page lacks.
std::string narrowSystemPath(const std::string& utf8);

// The program's command line as UTF-8, the program's name first (`argc`
// and `argv` as main got them; on Windows those are in the ANSI code page,
// so the system's wide command line is read instead).
std::vector<std::string> utf8Arguments(int argc, char** argv);

// ---- open files (descriptors of the C runtime)

// Opens `path` for reading: binary, not inherited by child processes, and
// without blocking on the open itself (a FIFO given as a file cannot stall
// it); reads on the descriptor block. -1 with errno on failure (EISDIR for
// a folder).
int openForReading(const std::string& path);

// Creates `path` for writing, binary and not inherited; fails with EEXIST
// when anything is there already (never overwrites, never follows a link
// left in its place). -1 with errno on failure.
int createNewFile(const std::string& path);

// read/write/close on a descriptor, retrying interrupted reads and
// writes. -1 with errno.
std::ptrdiff_t readFile(int fd, void* into, size_t length);
std::ptrdiff_t writeFile(int fd, const void* from, size_t length);
int closeFile(int fd);

// fopen of the UTF-8 path `path`; `mode` as fopen's (give "b" for bytes).
std::FILE* openStream(const std::string& path, const char* mode);

// A file a shown picture is read from by offset for as long as it is shown
// (BMP rows, metafile records), so that a user can still put another file in
// its place, as the photo's stamps then notice. On POSIX the descriptor stays
// open: reads stay on the file that was loaded even once another is renamed
// into its place. Windows refuses to rename a file over one that is open,
// whatever the share mode, so there idle() lets the handle go and the next
// read opens the path again, only while it still names the same file (volume
// serial and file index); once it names another or none, reads fail (EIO,
// ENOENT) as on a file that shrank. Used by one thread at a time.
class HeldFile {
public:
    // Takes the descriptor `fd`, open for reading on the file at `path`.
    HeldFile(int fd, const std::string& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // readFileAt on the file: the bytes read, 0 at the end, -1 with errno.
    std::ptrdiff_t readAt(void* into, size_t length, int64_t offset);
    // The reads of one load or draw are done: on Windows the handle is let
    // go until the next read; nothing elsewhere.
    void idle();
    // Whether a descriptor is open now (for tests).
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_;
    std::string path_; // as given (made absolute where it is opened again)
    std::uint64_t device_ = 0;
    std::uint64_t index_ = 0;
};

// What tells one file from another and one version of it from the next.
// `device` and `index` name the file itself (device and inode, or volume
// serial and file index), so a file put in the place of another is told
// apart even with equal size and times.
struct FileInfo {
    enum class Kind { Regular, Folder, Other };
    Kind kind = Kind::Other;
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    long long size = 0;
    long long modifiedNs = 0; // since the epoch
    long long changedNs = 0;  // the last change of contents or attributes
};

// The FileInfo of the open file `fd`, or of the file at `path` (links
// followed). False with errno when it cannot be had (ENOENT, ENOTDIR for a
// missing file or folder).
bool fileInfoOf(int fd, FileInfo& info);
bool fileInfoAt(const std::string& path, FileInfo& info);

// Sets the modification time of the file at `path` to `ns` since the
// epoch, to the file system's finest step (the C runtime's calls on Windows
// keep whole seconds only). False with errno.
bool setModifiedTime(const std::string& path, long long ns);

// Whether the file at `path` may be opened for reading / for writing by
// this process, as the system's permissions say. False with errno.
bool canReadFile(const std::string& path);
bool canWriteFile(const std::string& path);

// True when the open file lies on a file system whose stamps come from
// another machine's clock (network shares) or a user-space server; true too
// when it cannot be told.
bool onRemoteFileSystem(int fd);

// How many files this process holds open (descriptors; on Windows those of
// the C runtime, which every file of ours is); -1 when the system will not
// say. For tests that check nothing is left open.
long long openHandleCount();

// Sends the standard streams' bytes as they are: the C runtime on Windows
// would turn each "\n" into "\r\n".
void useBinaryStandardStreams();

// ---- clocks

// The wall clock, nanoseconds since the epoch.
long long wallClockNs();

// How far the stamps the system gives files may lag behind the wall clock
// (its coarse clock's tick); 0 when it cannot say.
long long fileClockTickNs();

// ---- places

// True where paths with a drive letter ("D:\\Karyawan\\...") are the
// system's own (Windows); elsewhere they are mapped into the data folder.
bool drivePathsAreNative();

// The file `name` in the program's folder of settings for this user, and
// for the whole machine; empty when the system gives no such folder.
std::string userSettingsFile(std::string_view name);
std::string machineSettingsFile(std::string_view name);

// The file `name` in the program's folder of what it keeps for this user
// between runs on this machine (not settings: the picture dialog's last
// folder): ${XDG_STATE_HOME:-~/.local/state}/karyawan/ on POSIX (a relative
// XDG_STATE_HOME ignored), %LOCALAPPDATA%\karyawan\ on Windows; empty when
// the system gives no such folder.
std::string userStateFile(std::string_view name);

// The program's folder `name` of what it may lose and fetch again (the
// office photos' cache): ${XDG_CACHE_HOME:-~/.cache}/karyawan/NAME on POSIX
// (a relative XDG_CACHE_HOME ignored), %LOCALAPPDATA%\karyawan\NAME on
// Windows; empty when the system gives no such folder.
std::string userCacheFolder(std::string_view name);

// Where libpq reads the user's password file, as a message names it for the
// user: "~/.pgpass" on POSIX, "%APPDATA%\postgresql\pgpass.conf" on
// Windows.
std::string passwordFileName();

// ---- text

// `bytes` in the Windows code page `codePage` (1250, 932, ...) as text.
// False when the system knows no such code page or the bytes are not valid
// in it.
bool decodeCodePage(unsigned codePage, std::span<const unsigned char> bytes, QString& text);

// ---- crash reports

// The load address of the module (executable or library) holding `address`;
// 0 when it cannot be told.
std::uintptr_t moduleBaseOf(const void* address);

// The most of a last-resort report that is kept (UTF-8 bytes).
inline constexpr std::size_t kMaxCrashReport = 16 * 1024;

// The file a last-resort report is also kept in, for a program with windows
// whose standard error reaches nobody: on Windows
// %LOCALAPPDATA%\karyawan\crash-report.txt, the report before it moved to
// crash-report-previous.txt beside it (two files of at most kMaxCrashReport
// bytes each); empty on other systems, where standard error is the place.
std::string crashReportFile();

// Writes the last-resort report `text` (UTF-8, cut at kMaxCrashReport bytes)
// to standard error, and into crashReportFile() where there is one. Never
// throws; once installFaultReport() has run it allocates nothing (the fault
// handler calls it). True when the report reached its file, or no file is
// kept.
bool keepCrashReport(std::string_view text) noexcept;

// Whether standard error reaches nobody: a program with windows started
// without one (on Windows, from its Start-menu entry).
bool standardErrorIsLost() noexcept;

// Shows `text` under `caption` in a box of the system's own, not Qt's (a
// report may come from any thread, or with Qt's state in doubt), and waits
// until it is closed; does nothing where the system has no such box.
void showSystemErrorBox(const std::string& caption, const std::string& text) noexcept;

// Installs the fault handler of last resort: a bad memory access, an illegal
// instruction or the like is reported through keepCrashReport, then the
// process ends as it ends for that fault. No box: after a fault nothing is
// safe to show. Call once at start.
void installFaultReport() noexcept;

// Ends the process at once after a last-resort report: as abort() does, but
// without the C runtime's own box on Windows.
[[noreturn]] void endAfterCrashReport() noexcept;

} // namespace kar
