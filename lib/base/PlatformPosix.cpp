/*
 * Implements the platform calls on Linux, mostly as thin wrappers that leave errno as the system
 * call set it. Interrupted reads and writes are repeated, and both file-information calls share
 * one conversion, so their results can be compared. Settings, state and cache places are worked
 * out from the environment on each call. The last-resort path stands apart: installFaultReport
 * sets up the handler and its stack, the handler builds its text in a local buffer, and
 * keepCrashReport writes that to standard error.
 */
#include "base/Platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <QDir>
#include <QStringDecoder>

#include "base/ReportText.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace kar {

namespace {

long long nanoseconds(const struct timespec& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void fill(const struct stat& st, FileInfo& info)
{
    // Devices, sockets and FIFOs come out as Other.
    info.kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::Regular
                : S_ISDIR(st.st_mode) ? FileInfo::Kind::Folder
                                      : FileInfo::Kind::Other;
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.index = static_cast<std::uint64_t>(st.st_ino);
    info.size = static_cast<long long>(st.st_size);
    info.modifiedNs = nanoseconds(st.st_mtim);
    // The change time cannot be set through utimensat, so it still shows a change after the
    // modification time was put back.
    info.changedNs = nanoseconds(st.st_ctim);
}

// The codec names Qt (through ICU) knows the Windows code pages by.
const char* codecName(unsigned codePage)
{
    switch (codePage) {
    case 437: return "IBM437";
    case 874: return "windows-874";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "windows-949";
    case 950: return "Big5";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1252: return "windows-1252";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    // Null makes decodeCodePage return false for a code page outside this list.
    default: return nullptr;
    }
}

} // namespace

int waitForSocket(intptr_t socket, bool read, bool write, int timeoutMs)
{
    // poll reports hang-ups and errors too, without being asked for them.
    pollfd p{static_cast<int>(socket), static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
    const int n = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    if (n == 0)
        return 0;
    // A hung-up or failed socket is "ready": the read that follows reports why.
    return 1;
}

std::ptrdiff_t readFileAt(int fd, void* into, size_t length, int64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, into, length, static_cast<off_t>(offset));
        // Short counts and the 0 at the end go back as they are; an interruption is the one case
        // repeated.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

std::filesystem::path pathFromUtf8(std::string_view utf8)
{
    return std::filesystem::path(utf8);
}

std::string utf8FromPath(const std::filesystem::path& path)
{
    return path.string();
}

std::string narrowSystemPath(const std::string& utf8)
{
    return utf8;
}

std::vector<std::string> utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

int openForReading(const std::string& path)
{
    // Non-blocking so that a FIFO given as a file cannot stall the open;
    // blocking again for the reads.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // A folder opens for reading here but not on every system: refused alike.
    struct stat st {};
    // Refuses what is known to be a folder; if fstat fails, the descriptor is still handed out.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = EISDIR;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int createNewFile(const std::string& path)
{
    // O_EXCL makes the check and the creation one step, so two processes cannot both create the
    // file. The process's umask can take bits away from 0644.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

std::ptrdiff_t readFile(int fd, void* into, size_t length)
{
    for (;;) {
        const ssize_t n = ::read(fd, into, length);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// One successful write may take fewer bytes than asked; the caller has to go on from the count
// returned.
std::ptrdiff_t writeFile(int fd, const void* from, size_t length)
{
    for (;;) {
        const ssize_t n = ::write(fd, from, length);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Not repeated after an interruption: Linux has released the descriptor by then, and a second
// close could hit a file another thread has just opened under the same number.
int closeFile(int fd)
{
    return ::close(fd);
}

std::FILE* openStream(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

// Owns `fd` from here on. The device and index stay 0, as nothing is opened again by name on this
// system.
HeldFile::HeldFile(int fd, const std::string& path) : fd_(fd), path_(path) {}

HeldFile::~HeldFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::ptrdiff_t HeldFile::readAt(void* into, size_t length, int64_t offset)
{
    return readFileAt(fd_, into, length, offset);
}

// The open descriptor keeps the file loaded, and keeps no other from being
// renamed into its place.
void HeldFile::idle() {}

bool fileInfoOf(int fd, FileInfo& info)
{
    struct stat st {};
    // On failure `info` keeps what it held before.
    if (::fstat(fd, &st) != 0)
        return false;
    fill(st, info);
    return true;
}

bool fileInfoAt(const std::string& path, FileInfo& info)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    fill(st, info);
    return true;
}

bool setModifiedTime(const std::string& path, long long ns)
{
    // The first entry is the access time, left alone by UTIME_OMIT, the second the modification
    // time. An `ns` of 1500000000 becomes 1 second and 500000000 nanoseconds.
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool canReadFile(const std::string& path)
{
    // This answers for the moment of the call; a later open can still fail.
    return ::access(path.c_str(), R_OK) == 0;
}

bool canWriteFile(const std::string& path)
{
    return ::access(path.c_str(), W_OK) == 0;
}

bool onRemoteFileSystem(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return true; // unknown: be careful
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:     // NFS
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x517BUL:     // SMB
    case 0x65735546UL: // FUSE
    case 0x01021997UL: // 9P
    case 0x564C0000UL: // AFS / Coda family
        return true;
    // A type not listed above counts as local.
    default:
        return false;
    }
}

long long openHandleCount()
{
    std::error_code ec;
    long long n = 0;
    // The iterator holds a descriptor of its own on the folder, which is counted too. Compare two
    // counts rather than reading one as exact.
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    // An error halfway gives -1 as well, not a partial count.
    return ec ? -1 : n;
}

void useBinaryStandardStreams() {}

long long wallClockNs()
{
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

long long fileClockTickNs()
{
    // The kernel stamps files from its coarse clock.
    struct timespec res {};
    // A step of zero is treated like a failed call.
    if (::clock_getres(CLOCK_REALTIME_COARSE, &res) == 0 && nanoseconds(res) > 0)
        return nanoseconds(res);
    return 0;
}

bool drivePathsAreNative()
{
    return false;
}

std::string userSettingsFile(std::string_view name)
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Relative values are to be ignored, as the base directory rules say.
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/karyawan/" + std::string(name);
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset. With HOME=/home/u and no XDG_CONFIG_HOME, the name "a.ini"
    // gives /home/u/.config/karyawan/a.ini.
    if (home && home[0])
        return std::string(home) + "/.config/karyawan/" + std::string(name);
    return {};
}

// Unlike the settings file and the cache folder, this has a fallback for a missing HOME, so the
// result is not empty on this system.
std::string userStateFile(std::string_view name)
{
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/karyawan/" + std::string(name);
    // As Qt names the home folder: HOME, else the root.
    return QDir::homePath().toStdString() + "/.local/state/karyawan/" + std::string(name);
}

std::string userCacheFolder(std::string_view name)
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return std::string(cache) + "/karyawan/" + std::string(name);
    const char* home = std::getenv("HOME");
    if (home && home[0])
        return std::string(home) + "/.cache/karyawan/" + std::string(name);
    return {};
}

std::string passwordFileName()
{
    return "~/.pgpass";
}

std::string machineSettingsFile(std::string_view name)
{
    return "/etc/karyawan/" + std::string(name);
}

bool decodeCodePage(unsigned codePage, std::span<const unsigned char> bytes, QString& text)
{
    const char* name = codecName(codePage);
    if (!name)
        return false;
    QStringDecoder decoder(name);
    if (!decoder.isValid())
        return false;
    QString s = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Invalid bytes show up here, after the decoding; `text` is assigned past this check, so a
    // failure leaves it alone.
    if (decoder.hasError())
        return false;
    text = std::move(s);
    return true;
}

// Subtracting this base from a code address gives an offset that stays the same wherever the
// module is loaded.
std::uintptr_t moduleBaseOf(const void* address)
{
    Dl_info info{};
    if (address && ::dladdr(address, &info) != 0 && info.dli_fbase)
        return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    return 0;
}

namespace {

// Uses nothing but write(), which a signal handler may call. It gives up silently on an error, as
// there is no other place to report to.
void writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of zero bytes ends the loop too, which would otherwise spin.
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

const char* faultName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    default: return "signal";
    }
}

// A signal added here needs its text in faultName as well, or it is reported as plain "signal".
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// A stack of its own, so that an overflow of the stack of the thread that
// installs the handler (the user-interface thread) can still be reported.
alignas(16) char faultStack[64 * 1024];

void onFault(int signal, siginfo_t* info, void*)
{
    // On the handler's own stack, because the heap may be damaged or locked at the time of the
    // fault.
    char buffer[512];
    report::Text text(buffer, sizeof buffer);
    text.put("Exception ").put(faultName(signal)).put(" in module ").put(program_invocation_short_name).put(".\n");
    // For SIGSEGV and SIGBUS this is the address accessed, for SIGILL and SIGFPE that of the
    // instruction.
    text.put("Fault at address ").hex(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16).put(".\n");
    keepCrashReport(text.view());
    // SA_RESETHAND put the default action back: the fault ends the process
    // as it would have (a core file where the system keeps them).
    ::raise(signal);
}

} // namespace

std::string crashReportFile()
{
    return {};
}

bool keepCrashReport(std::string_view text) noexcept
{
    const size_t n = report::cutUtf8(text, kMaxCrashReport);
    writeAll(STDERR_FILENO, text.data(), n);
    // Testing `n` first keeps the index valid for an empty text, which still ends up as one line
    // break.
    if (n == 0 || text[n - 1] != '\n')
        writeAll(STDERR_FILENO, "\n", 1);
    // True even if the write failed: no file is kept here, and the result speaks of the file
    // alone.
    return true;
}

bool standardErrorIsLost() noexcept
{
    return false;
}

void showSystemErrorBox(const std::string&, const std::string&) noexcept {}

void installFaultReport() noexcept
{
    // An alternate stack belongs to the thread that sets it, so this has to run on the thread
    // whose overflow is to be reported.
    stack_t stack{};
    stack.ss_sp = faultStack;
    stack.ss_size = sizeof faultStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onFault;
    // SA_ONSTACK selects faultStack and SA_SIGINFO passes the fault address. The signal stays
    // blocked while its handler runs, so the raise in onFault takes effect once the handler
    // returns.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    ::sigemptyset(&action.sa_mask);
    for (int signal : kFaults)
        ::sigaction(signal, &action, nullptr);
}

void endAfterCrashReport() noexcept
{
    // SIGABRT is not among kFaults, so no second report is written.
    std::abort();
}

} // namespace kar
