#include "OfficePhotos.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "base/Error.h"
#include "data/Connection.h"
#include "data/PhotoServer.h"
#include "data/SiteFile.h"
#include "graphics/PictureFallback.h"

namespace {

// The stamp of a stored content: its hash spread over the fields, on a
// device no file has, so that it equals only the stamp of the same content.
kar::FileStamp stampOfContent(const std::string& hash)
{
    auto part = [&hash](size_t at) { return std::strtoull(hash.substr(at, 16).c_str(), nullptr, 16); };
    kar::FileStamp s;
    s.device = 0x6b61727961776e00ULL; // no device of a mounted file system
    s.inode = part(0);
    s.modifiedNs = static_cast<long long>(part(16) >> 1);
    s.changedNs = static_cast<long long>(part(32) >> 1);
    return s;
}

class ServerPhotos : public kar::PictureFallback {
public:
    explicit ServerPhotos(const std::string& target) : server_(target, kar::photoCacheFolder()) {}

    const std::string& target() const { return server_.target(); }
    void setDeadlineMs(int ms) { server_.setDeadlineMs(ms); }

    std::optional<kar::FileStamp> stamp(const std::string& path, bool mayWait) override
    {
        const std::optional<std::string> known = server_.hashFor(path, mayWait);
        if (!known)
            return std::nullopt;
        return stampOfContent(*known);
    }

    std::optional<Copy> copy(const std::string& path, bool mayWait) override
    {
        std::string hash;
        std::optional<std::string> bytes = server_.bytesFor(path, mayWait, &hash);
        if (!bytes)
            return std::nullopt;
        Copy c;
        c.bytes.assign(bytes->begin(), bytes->end());
        c.stamp = stampOfContent(hash);
        return c;
    }

private:
    kar::PhotoServer server_;
};

// The server `connection` works on ("" for none), and the deadline the
// site file sets for its calls (0 for the default).
std::pair<std::string, int> serverOf(const kar::Connection& connection)
{
    if (!connection.connected() || !connection.onServer())
        return {};
    if (!connection.server().empty())
        return {connection.server(), 0};
    try {
        const std::optional<kar::SiteSettings> site = kar::readSiteFile();
        return site ? std::pair(site->server, site->deadlineMs) : std::pair(std::string(), 0);
    } catch (const kar::Error&) {
        return {};
    }
}

} // namespace

void followOfficePhotos(const kar::Connection& connection)
{
    const auto [target, deadlineMs] = serverOf(connection);
    const auto current = std::dynamic_pointer_cast<ServerPhotos>(kar::pictureFallback());
    if (target.empty()) {
        if (current)
            kar::setPictureFallback(nullptr);
        return;
    }
    if (current && current->target() == target)
        return;
    auto photos = std::make_shared<ServerPhotos>(target);
    if (deadlineMs > 0)
        photos->setDeadlineMs(deadlineMs);
    kar::setPictureFallback(std::move(photos));
}
