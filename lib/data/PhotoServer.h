#pragma once

// Reading the photos stored on a server (see PhotoStore.h) on a connection
// of their own, for the threads that load pictures: libpq connections are
// not shared across threads, and a photo must never wait on the window's
// own connection. Fetched contents are kept in a local cache, by hash.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace kar {

// The cache's default folder: kar::userCacheFolder("photos"), that is
// ${XDG_CACHE_HOME:-~/.cache}/karyawan/photos (XDG_CACHE_HOME ignored when
// relative) or %LOCALAPPDATA%\karyawan\photos; "" when there is none.
std::string photoCacheFolder();

// The cache's default bound, in bytes.
inline constexpr std::int64_t kPhotoCacheLimit = 200LL * 1024 * 1024;

// The bytes cached in `folder` for the content `hash`, only when they still
// hash to it; a file that does not is removed. Marks the file as just used.
// Never throws.
std::optional<std::string> readCachedPhoto(const std::string& folder, const std::string& hash);

// Keeps `bytes` (whose hash is `hash`) in `folder`, written whole or not at
// all, then removes the least recently used files until the folder holds at
// most `limit` bytes (the new one stays). Never throws: a cache that cannot
// be written only costs a fetch next time.
void writeCachedPhoto(const std::string& folder, const std::string& hash, const std::string& bytes,
                      std::int64_t limit);

// The photos stored on the server `target` (a libpq URI or service=NAME).
// Thread-safe: one connection, used by one caller at a time. Every call to
// the server has a deadline; a server that does not answer in time is left
// and asked again only after a pause, meanwhile answers are "not known".
// The deadline is 10 s unless set otherwise (the program sets the site
// file's, as for the window's own calls).
//
// What is known of a path is kept until the server says that photos
// changed (LISTEN on the photo channel): asking again for a path already
// answered sends nothing to the server.
class PhotoServer {
public:
    // `cacheFolder` "" keeps no cache.
    PhotoServer(std::string target, std::string cacheFolder, std::int64_t cacheLimit = kPhotoCacheLimit);
    ~PhotoServer();
    PhotoServer(const PhotoServer&) = delete;
    PhotoServer& operator=(const PhotoServer&) = delete;

    const std::string& target() const { return target_; }

    // The hash of the content stored for exactly `path`, or nullopt when the
    // server holds none (or has no photo tables, or cannot be asked now).
    // `mayWait` false answers only from what is known already.
    std::optional<std::string> hashFor(const std::string& path, bool mayWait);

    // The bytes stored for exactly `path`, checked against their hash:
    // from the cache when it holds them, else from the server (then cached).
    // `hash` (when given) receives their hash.
    std::optional<std::string> bytesFor(const std::string& path, bool mayWait, std::string* hash = nullptr);

    // Statements sent to the server so far (tests).
    long long statementsSent() const;

    // The deadline of each call to the server (default 10 s).
    void setDeadlineMs(int ms);

private:
    bool connect();
    void drop();
    // Reads what the server sent without waiting; forgets what is known
    // when it says photos changed or the connection was lost.
    void poll();
    // Runs `sql` with text parameters under the deadline; nullptr on any
    // failure (the connection is dropped when it is at fault).
    PGresult* query(const char* sql, const std::string* params, int count, int resultFormat);

    std::string target_;
    std::string cacheFolder_;
    std::int64_t cacheLimit_;
    mutable std::mutex mutex_;
    PGconn* conn_ = nullptr;
    std::int64_t retryAfterMs_ = 0;
    int deadlineMs_ = 10000;
    long long statements_ = 0;
    // path -> hash ("" when the server holds none).
    std::map<std::string, std::string> known_;
};

} // namespace kar
