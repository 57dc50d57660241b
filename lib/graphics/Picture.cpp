#include "graphics/Picture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Error.h"
#include "graphics/Decoders.h"

namespace kar {
namespace {

// A file larger than this is no photo; refusing it keeps a hostile path from
// making us allocate without bound.
constexpr long long kMaxPictureFile = 512LL * 1024 * 1024;

struct Format {
    std::string_view extension; // lower case, without the dot
    std::unique_ptr<Graphic> (*decode)(Bytes);
};

// Adding a format is one line here.
constexpr Format kFormats[] = {
    {"jpg", decodeJpeg},
    {"jpeg", decodeJpeg},
    {"bmp", decodeBmp},
    {"ico", decodeIco},
    {"emf", decodeEmf},
    {"wmf", decodeWmf},
};

bool isSeparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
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

std::string absolutePath(const std::string& path)
{
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    return ec ? path : absolute.string();
}

[[noreturn]] void throwCannotOpen(const std::string& path, int error)
{
    std::string reason = std::strerror(error);
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t' || reason.back() == '\n' ||
                               reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    throw Error(kFileError, "Cannot open file \"" + absolutePath(path) + "\". " + reason);
}

// The whole file, or kar::Error "Cannot open file ..." when it cannot be read
// (a folder, a missing file, no permission, larger than kMaxPictureFile).
Bytes readWholeFile(const std::string& path)
{
    // Non-blocking so that a FIFO given as a photo cannot stall the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throwCannotOpen(path, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throwCannotOpen(path, errno);
    if (S_ISDIR(st.st_mode))
        throwCannotOpen(path, EISDIR);
    if (!S_ISREG(st.st_mode))
        throwCannotOpen(path, ENODEV); // devices and pipes are no picture files
    if (st.st_size > kMaxPictureFile)
        throwCannotOpen(path, EFBIG);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    // The size may change while we read: read what fstat promised, then on
    // to the real end, but never past the limit.
    Bytes bytes(static_cast<size_t>(st.st_size));
    size_t filled = 0;
    unsigned char probe[4096];
    for (;;) {
        const bool full = filled == bytes.size();
        unsigned char* into = full ? probe : bytes.data() + filled;
        const size_t room = full ? sizeof probe : bytes.size() - filled;
        const ssize_t n = ::read(fd, into, room);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwCannotOpen(path, errno);
        }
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

std::unique_ptr<Graphic> loadGraphicFromFile(const std::string& path)
{
    const std::string extension = pictureExtension(path);
    const Format* format = nullptr;
    if (!path.empty()) {
        for (const Format& f : kFormats)
            if (equalsIgnoringCase(extension, f.extension))
                format = &f;
    }
    if (!format)
        throw Error(kPictureError, "Unknown picture file extension (." + extension + ")");
    return format->decode(readWholeFile(path));
}

void Picture::loadFromFile(const std::string& path)
{
    setGraphic(loadGraphicFromFile(path));
}

void Picture::setGraphic(std::unique_ptr<Graphic> g)
{
    graphic_ = std::move(g);
    if (onChange_)
        onChange_();
}

} // namespace kar
