#include "graphics/Picture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/Error.h"
#include "base/Paths.h"
#include "base/Platform.h"
#include "base/Translate.h"
#include "graphics/Decoders.h"
#include "graphics/PictureFallback.h"

namespace kar {
namespace {

// A file larger than this is no photo; refusing it keeps a hostile path from
// making us allocate without bound.
constexpr long long kMaxPictureFile = 512LL * 1024 * 1024;

struct Format {
    std::string_view extension; // lower case, without the dot
    std::unique_ptr<Graphic> (*decode)(Bytes);
    // Decodes from the open file (taking it over) instead of its bytes; null
    // for formats that are read whole.
    std::unique_ptr<Graphic> (*decodeOpen)(std::shared_ptr<HeldFile> file, std::uint64_t size) = nullptr;
};

// Adding a format is one line here.
constexpr Format kFormats[] = {
    {"jpg", decodeJpeg},
    {"jpeg", decodeJpeg},
    {"bmp", decodeBmp, decodeBmpFile},
    {"ico", decodeIco},
    {"emf", decodeEmf, decodeEmfFile},
    {"wmf", decodeWmf, decodeWmfFile},
};

bool isSeparator(char c)
{
    return c == '/' || (drivePathsAreNative() && (c == '\\' || c == ':'));
}

bool equalsIgnoringCase(std::string_view a, std::string_view lower)
{
    if (a.size() != lower.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

[[noreturn]] void throwCannotOpen(const std::string& path, int error);
[[noreturn]] void throwCannotOpen(const std::string& path, const std::string& reason);

std::atomic<long long> fileReads{0};

std::mutex granularityMutex;
std::optional<std::chrono::nanoseconds> testGranularity;

// Absolute against the current directory, without "." or ".." parts.
std::string absolutePath(const std::string& path)
{
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(pathFromUtf8(path), ec);
    return ec ? path : utf8FromPath(absolute.lexically_normal());
}

FileStamp stampOf(const FileInfo& info)
{
    FileStamp s;
    s.device = info.device;
    s.inode = info.index;
    s.size = info.size;
    s.modifiedNs = info.modifiedNs;
    s.changedNs = info.changedNs;
    return s;
}

// How far a file's stamps may lag behind the moment of the change they
// record, as seen from our clock. Stamps without any fraction of a second
// come from a file system that keeps whole (on FAT, even) seconds; a remote
// one stamps with its server's clock, which may be a few seconds off ours;
// otherwise the kernel stamps from its coarse clock, one tick behind at most.
// Doubled for safety.
long long granularityNs(const FileStamp& s, bool remote)
{
    {
        std::lock_guard lock(granularityMutex);
        if (testGranularity)
            return testGranularity->count();
    }
    if (remote)
        return 2 * 5000000000LL;
    if (s.modifiedNs % 1000000000LL == 0 && s.changedNs % 1000000000LL == 0)
        return 2 * 2000000000LL;
    long long tick = fileClockTickNs();
    if (tick <= 0)
        tick = 10000000LL; // 10 ms when the clock will not say
    return 2 * std::max(tick, 1000000LL);
}

// Stamps taken at `readStartNs` can be told from any later change only when
// that change must get later stamps.
bool stampsTrusted(const FileStamp& s, bool remote, long long readStartNs)
{
    return std::max(s.modifiedNs, s.changedNs) < readStartNs - granularityNs(s, remote);
}

// Throws "Cannot open file ..." for what is no picture file by its kind or size.
void checkRegularFile(const std::string& path, const FileInfo& st)
{
    if (st.kind == FileInfo::Kind::Folder)
        throwCannotOpen(path, EISDIR);
    if (st.kind != FileInfo::Kind::Regular) // devices and pipes are no picture files
        throwCannotOpen(path, translate("Picture", "It is not a regular file"));
    if (st.size > kMaxPictureFile)
        throwCannotOpen(path, EFBIG);
}

[[noreturn]] void throwCannotOpen(const std::string& path, int error)
{
    std::string reason = std::strerror(error);
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t' || reason.back() == '\n' ||
                               reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    throwCannotOpen(path, reason);
}

[[noreturn]] void throwCannotOpen(const std::string& path, const std::string& reason)
{
    throw Error(kFileError, "Cannot open file \"" + absolutePath(path) + "\". " + reason);
}

// An open descriptor, closed on leaving unless released.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile()
    {
        if (fd_ >= 0)
            closeFile(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The picture file opened for reading (blocking), or kar::Error "Cannot open
// file ..." when it cannot be (a folder, a missing file, no permission, not a
// regular file, larger than kMaxPictureFile). `st` receives its FileInfo,
// `remote` (when given) whether it lies on a remote file system.
OpenFile openPictureFile(const std::string& path, FileInfo& st, bool* remote)
{
    // A FIFO given as a photo cannot stall the open.
    OpenFile file(openForReading(path));
    if (file.get() < 0)
        throwCannotOpen(path, errno);
    if (!fileInfoOf(file.get(), st))
        throwCannotOpen(path, errno);
    checkRegularFile(path, st);
    if (remote)
        *remote = onRemoteFileSystem(file.get());
    ++fileReads;
    return file;
}

// The rest of the open file (`st` its FileInfo at opening), or kar::Error
// "Cannot open file ..." when it fails to read or grows past the limit.
Bytes readWholeFile(const std::string& path, const OpenFile& file, const FileInfo& st)
{
    // The size may change while we read: read what fstat promised, then on
    // to the real end, but never past the limit.
    Bytes bytes(static_cast<size_t>(st.size));
    size_t filled = 0;
    unsigned char probe[4096];
    for (;;) {
        const bool full = filled == bytes.size();
        unsigned char* into = full ? probe : bytes.data() + filled;
        const size_t room = full ? sizeof probe : bytes.size() - filled;
        const std::ptrdiff_t n = readFile(file.get(), into, room);
        if (n < 0)
            throwCannotOpen(path, errno);
        if (n == 0)
            break;
        if (full) {
            if (bytes.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxPictureFile))
                throwCannotOpen(path, EFBIG);
            bytes.insert(bytes.end(), probe, probe + n);
        }
        filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

// Opens the file at `path` and decodes it as `format`: from the open file
// when the format reads it so, otherwise from all its bytes. `read` is
// called once the file has been read (or opened, for the former), before
// decoding.
template <typename OnRead>
std::unique_ptr<Graphic> decodeFile(const Format& format, const std::string& path, bool* remote, OnRead read)
{
    FileInfo st;
    OpenFile file = openPictureFile(path, st, remote);
    if (format.decodeOpen) {
        read(st);
        return format.decodeOpen(std::make_shared<HeldFile>(file.release(), path), static_cast<std::uint64_t>(st.size));
    }
    Bytes bytes = readWholeFile(path, file, st);
    read(st);
    return format.decode(std::move(bytes));
}

// The copy the fallback holds for `path` (as written), decoded as `format`;
// nullptr when there is none. `stamp` receives the copy's stamp.
std::unique_ptr<Graphic> decodeStoredCopy(const Format& format, const std::string& path, bool mayWait,
                                          std::optional<FileStamp>& stamp)
{
    const std::shared_ptr<PictureFallback> fallback = pictureFallback();
    std::optional<PictureFallback::Copy> copy = fallback ? fallback->copy(path, mayWait) : std::nullopt;
    if (!copy)
        return nullptr;
    stamp = copy->stamp;
    return format.decode(std::move(copy->bytes));
}

} // namespace

std::string pictureExtension(const std::string& path)
{
    size_t nameStart = path.size();
    while (nameStart > 0 && !isSeparator(path[nameStart - 1]))
        --nameStart;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return {};
    return path.substr(dot + 1);
}

namespace {

// The format the path's extension names; throws "Unknown picture file
// extension" for none.
const Format& formatOf(const std::string& path)
{
    const std::string extension = pictureExtension(path);
    if (!path.empty()) {
        for (const Format& f : kFormats)
            if (equalsIgnoringCase(extension, f.extension))
                return f;
    }
    throw Error(kPictureError, "Unknown picture file extension (." + extension + ")");
}

bool hasDriveLetter(const std::string& path)
{
    const char c = path.size() >= 3 ? path[0] : '\0';
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':' &&
           (path[2] == '\\' || path[2] == '/');
}

} // namespace

std::string resolvePicturePath(const std::string& path)
{
    return hasDriveLetter(path) ? mapWindowsPath(path) : path;
}

void checkPictureExtension(const std::string& path)
{
    (void)formatOf(path);
}

FileStamp stampPictureFile(const std::string& path)
{
    (void)formatOf(path);
    const std::string resolved = resolvePicturePath(path);
    FileInfo st;
    const bool found = fileInfoAt(resolved, st);
    const int error = errno;
    if (!found || st.kind != FileInfo::Kind::Regular) {
        if (const std::shared_ptr<PictureFallback> fallback = pictureFallback())
            if (std::optional<FileStamp> stored = fallback->stamp(path, true))
                return *stored;
        if (!found)
            throwCannotOpen(resolved, error);
    }
    checkRegularFile(resolved, st);
    return stampOf(st);
}

PictureRead readPictureFile(const std::string& path) noexcept
{
    PictureRead result;
    try {
        const Format& format = formatOf(path);
        const std::string resolved = resolvePicturePath(path);
        const long long readStart = wallClockNs();
        bool remote = true;
        bool opened = false;
        try {
            result.graphic = decodeFile(format, resolved, &remote, [&](const FileInfo& st) {
                opened = true;
                result.stamp = stampOf(st);
                result.trusted = stampsTrusted(*result.stamp, remote, readStart);
            });
        } catch (...) {
            // A file that cannot be read may have a stored copy; the
            // file's own error stands when there is none.
            if (opened || !(result.graphic = decodeStoredCopy(format, path, true, result.stamp)))
                throw;
            result.trusted = true;
        }
    } catch (...) {
        result.graphic.reset();
        result.error = std::current_exception();
    }
    return result;
}

long long pictureFileReads()
{
    return fileReads.load();
}

void setStampGranularityForTesting(std::optional<std::chrono::nanoseconds> granularity)
{
    std::lock_guard lock(granularityMutex);
    testGranularity = granularity;
}

std::unique_ptr<Graphic> loadGraphicFromFile(const std::string& path)
{
    const Format& format = formatOf(path);
    bool opened = false;
    try {
        return decodeFile(format, resolvePicturePath(path), nullptr, [&](const FileInfo&) { opened = true; });
    } catch (...) {
        std::optional<FileStamp> stamp;
        std::unique_ptr<Graphic> stored = opened ? nullptr : decodeStoredCopy(format, path, false, stamp);
        if (!stored)
            throw;
        return stored;
    }
}

void Picture::loadFromFile(const std::string& path)
{
    setGraphic(loadGraphicFromFile(path));
}

void Picture::setGraphic(std::shared_ptr<Graphic> g)
{
    graphic_ = std::move(g);
    if (onChange_)
        onChange_();
}

} // namespace kar
