/*
 * Answers which photo belongs to a path in two steps: the path is looked up to a content hash,
 * then the hash to bytes, first in a disk cache and then over one libpq connection. `mutex_`
 * guards the connection, the answers remembered in `known_` and the retry time; disk reads, writes
 * and hashing run outside it. Each server call ends in a result or in `drop()`, which closes the
 * connection, empties `known_` and starts the pause that `connect()` respects. `poll()` has to run
 * before `known_` is trusted, because it turns pending notifications into a cleared map.
 */
#include "data/PhotoServer.h"

#include "base/Platform.h"
#include "data/PhotoStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace kar {
namespace {

namespace fs = std::filesystem;

const char* const kHashOfPath = "SELECT sha256 FROM karyawan_photo_path WHERE path = $1";
// The bound equals kMaxStoredPhoto (20 * 1024 * 1024 = 20971520); a larger row simply gives no
// row, so it is never transferred.
const char* const kBytesOfHash =
    "SELECT bytes FROM karyawan_photo WHERE sha256 = $1 AND octet_length(bytes) <= 20971520";

// A pause before a server that failed is asked again.
constexpr std::int64_t kRetryPauseMs = 5000;
// Paths remembered at most; beyond, what is known is forgotten at once.
constexpr size_t kMaxKnown = 4096;

// The steady clock keeps deadlines and the retry pause unaffected when the system time is set.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Also guards file names: 64 hex digits hold no slash or dot, so folder + "/" + hash stays inside
// the folder.
bool isHash(const std::string& hash)
{
    return hash.size() == 64 && hash.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The whole file, at most `limit` bytes; nullopt when it cannot be read or
// is larger.
std::optional<std::string> readSmallFile(const std::string& path, std::int64_t limit)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > static_cast<std::uintmax_t>(limit))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<size_t>(size), '\0');
    // A file that shrank since its size was taken fails here instead of giving bytes padded with
    // zeros.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    return bytes;
}

} // namespace

std::string photoCacheFolder()
{
    return userCacheFolder("photos");
}

std::optional<std::string> readCachedPhoto(const std::string& folder, const std::string& hash)
{
    if (folder.empty() || !isHash(hash))
        return std::nullopt;
    const std::string file = folder + "/" + hash;
    std::optional<std::string> bytes = readSmallFile(file, kMaxStoredPhoto);
    if (!bytes)
        return std::nullopt;
    std::error_code ec;
    if (photoHash(*bytes) != hash) {
        fs::remove(file, ec); // damaged: fetched again
        return std::nullopt;
    }
    fs::last_write_time(file, fs::file_time_type::clock::now(), ec); // the least recently used go first
    return bytes;
}

void writeCachedPhoto(const std::string& folder, const std::string& hash, const std::string& bytes,
                      std::int64_t limit)
{
    // Content above the limit is refused up front: the eviction below spares the new file, so it
    // could never get under the limit.
    if (folder.empty() || !isHash(hash) || static_cast<std::int64_t>(bytes.size()) > limit)
        return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return;
    static std::atomic<unsigned> counter{0};
    const std::string file = folder + "/" + hash;
    const size_t thread = std::hash<std::thread::id>()(std::this_thread::get_id());
    // Each call writes a name of its own, so threads saving the same hash do not write into each
    // other's file.
    const std::string temporary = file + ".tmp" + std::to_string(thread) + "-" + std::to_string(++counter);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes, so a full disk shows in the stream's state before the rename.
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return;
        }
    }
    // Source and target share a folder, so the finished file takes its name in one step and
    // readers meet no half-written one.
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return;
    }

    struct Entry {
        fs::path path;
        std::int64_t size;
        fs::file_time_type used;
    };
    std::vector<Entry> entries;
    std::int64_t total = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Separate from `ec`, so that trouble with one entry does not end the walk.
        std::error_code e;
        if (!it->is_regular_file(e))
            continue;
        const auto size = static_cast<std::int64_t>(it->file_size(e));
        const auto used = it->last_write_time(e);
        if (e)
            continue;
        total += size;
        if (it->path().filename() != hash)
            entries.push_back({it->path(), size, used});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    // With limit 200, a new file of 80 and older ones of 90 and 60, the total is 230; removing the
    // 90 leaves 140 and the 60 stays. A file that cannot be removed still counts, and the next one
    // is tried.
    for (const Entry& e : entries) {
        if (total <= limit)
            break;
        std::error_code removed;
        if (fs::remove(e.path, removed))
            total -= e.size;
    }
}

PhotoServer::PhotoServer(std::string target, std::string cacheFolder, std::int64_t cacheLimit)
    : target_(std::move(target)), cacheFolder_(std::move(cacheFolder)), cacheLimit_(cacheLimit)
{
}

PhotoServer::~PhotoServer()
{
    PQfinish(conn_);
}

void PhotoServer::setDeadlineMs(int ms)
{
    std::lock_guard lock(mutex_);
    deadlineMs_ = ms;
}

long long PhotoServer::statementsSent() const
{
    std::lock_guard lock(mutex_);
    return statements_;
}

// Needs `mutex_` held. Harmless when there is no connection, since PQfinish accepts null;
// afterwards `conn_` is null and must be tested before use.
void PhotoServer::drop()
{
    PQfinish(conn_);
    conn_ = nullptr;
    known_.clear(); // what changed meanwhile was not heard
    retryAfterMs_ = nowMs() + kRetryPauseMs;
}

// Needs `mutex_` held. An existing connection is taken as it is; a dead one is noticed by `poll()`
// or `query()`.
bool PhotoServer::connect()
{
    if (conn_)
        return true;
    if (nowMs() < retryAfterMs_)
        return false;
    const char* keywords[] = {"keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                              "tcp_user_timeout", "application_name", "dbname", "client_encoding", nullptr};
    // The final 1 lets dbname hold a whole connection string. Later entries win, so the target may
    // override the settings before it, but not client_encoding after it.
    const char* values[] = {"1", "2", "1", "3", "4000", "karyawan-photos", target_.c_str(), "UTF8", nullptr};
    conn_ = PQconnectStartParams(keywords, values, 1);
    const std::int64_t deadline = nowMs() + deadlineMs_;
    // libpq asks that a new connection be treated as waiting to write before the first
    // PQconnectPoll.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (conn_ && PQstatus(conn_) != CONNECTION_BAD && state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        const std::int64_t left = deadline - nowMs();
        const bool read = state == PGRES_POLLING_READING, write = state == PGRES_POLLING_WRITING;
        // The socket is fetched anew each round because libpq may change it while connecting.
        // Leaving here keeps `state` short of OK, which leads to `drop()` below.
        if (left <= 0 || waitForSocket(PQsocket(conn_), read, write, static_cast<int>(left)) < 0)
            break;
        state = PQconnectPoll(conn_);
    }
    if (!conn_ || state != PGRES_POLLING_OK || PQstatus(conn_) != CONNECTION_OK) {
        drop();
        return false;
    }
    PQsetnonblocking(conn_, 1);
    known_.clear();
    // Listening comes before any lookup, so a change made after an answer is remembered will be
    // heard.
    PGresult* r = query("LISTEN karyawan_photo", nullptr, 0, 0);
    const bool listening = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!listening) {
        drop();
        return false;
    }
    return true;
}

// Needs `mutex_` held; the caller clears the result. An SQL error comes back as a result with an
// error status, not as nullptr, while the connection is sound. Parameters pass as C strings and
// would end at a NUL.
PGresult* PhotoServer::query(const char* sql, const std::string* params, int count, int resultFormat)
{
    if (!conn_)
        return nullptr;
    std::vector<const char*> values;
    for (int i = 0; i < count; ++i)
        values.push_back(params[i].c_str());
    ++statements_;
    if (!PQsendQueryParams(conn_, sql, count, nullptr, values.data(), nullptr, nullptr, resultFormat)) {
        drop();
        return nullptr;
    }
    // One deadline covers sending and receiving together.
    const std::int64_t deadline = nowMs() + deadlineMs_;
    // Waits for the socket as libpq needs it; false past the deadline or on
    // a broken connection.
    auto wait = [&](bool write) {
        const std::int64_t left = deadline - nowMs();
        return left > 0 && waitForSocket(PQsocket(conn_), true, write, static_cast<int>(left)) >= 0;
    };
    // Waits for reading as well as writing: a server blocked on its own output takes no more input
    // until that is consumed.
    for (int pending; (pending = PQflush(conn_)) != 0;)
        if (pending < 0 || !wait(true) || !PQconsumeInput(conn_)) {
            drop();
            return nullptr;
        }
    PGresult* first = nullptr;
    // libpq accepts the next statement only after PQgetResult has returned null, so later results
    // are drained and freed.
    for (;;) {
        while (PQisBusy(conn_))
            if (!wait(false) || !PQconsumeInput(conn_)) {
                PQclear(first);
                drop();
                return nullptr;
            }
        PGresult* r = PQgetResult(conn_);
        if (!r)
            break;
        if (first)
            PQclear(r);
        else
            first = r;
    }
    // Without this, the error result of a dying connection would reach `hashFor()` and be
    // remembered as "no photo".
    if (PQstatus(conn_) != CONNECTION_OK) {
        PQclear(first);
        drop();
        return nullptr;
    }
    return first;
}

void PhotoServer::poll()
{
    if (!conn_)
        return;
    // Only looks: a notification, or the server ending the session.
    while (waitForSocket(PQsocket(conn_), true, false, 0) > 0) {
        if (!PQconsumeInput(conn_) || PQstatus(conn_) != CONNECTION_OK) {
            drop();
            return;
        }
        if (!PQisBusy(conn_))
            break;
    }
    bool changed = false;
    // Includes notifications that `query()` read along with an answer. One or many, they clear the
    // map once.
    while (PGnotify* n = PQnotifies(conn_)) {
        changed = true;
        PQfreemem(n);
    }
    if (changed)
        known_.clear();
}

std::optional<std::string> PhotoServer::hashFor(const std::string& path, bool mayWait)
{
    std::lock_guard lock(mutex_);
    poll();
    auto found = known_.find(path);
    // An empty entry is a remembered "none" and spares the server a question just as a hash does.
    if (found != known_.end())
        return found->second.empty() ? std::nullopt : std::optional(found->second);
    if (!mayWait || path.find('\0') != std::string::npos || !connect())
        return std::nullopt;
    PGresult* r = query(kHashOfPath, &path, 1, 0);
    if (!r)
        return std::nullopt;
    std::string hash;
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0))
        hash = PQgetvalue(r, 0, 0);
    // A refusal (no photo tables, no right to read them) counts as "none"
    // until the server says photos changed, so it is not asked every second.
    const bool answered = status == PGRES_TUPLES_OK || status == PGRES_FATAL_ERROR;
    PQclear(r);
    // Other statuses are not remembered, so the next call asks again.
    if (!answered)
        return std::nullopt;
    if (!isHash(hash))
        hash.clear();
    if (known_.size() >= kMaxKnown)
        known_.clear();
    known_[path] = hash;
    // Anything heard while the answer came counts from now on.
    poll();
    // Uses the local copy, as `poll()` may just have emptied `known_`.
    return hash.empty() ? std::nullopt : std::optional(hash);
}

std::optional<std::string> PhotoServer::bytesFor(const std::string& path, bool mayWait, std::string* hashOut)
{
    // `hashFor()` takes `mutex_` itself and it is not recursive, so it must not be held here.
    const std::optional<std::string> hash = hashFor(path, mayWait);
    if (!hash)
        return std::nullopt;
    if (hashOut)
        *hashOut = *hash;
    if (std::optional<std::string> cached = readCachedPhoto(cacheFolder_, *hash))
        return cached;
    if (!mayWait)
        return std::nullopt;
    std::string bytes;
    {
        std::lock_guard lock(mutex_);
        // The lock was free since the hash was found, so another thread may have dropped the
        // connection.
        if (!connect())
            return std::nullopt;
        // Format 1 returns the bytea raw; its length comes from PQgetlength because photos contain
        // NUL bytes.
        PGresult* r = query(kBytesOfHash, &*hash, 1, 1);
        if (!r)
            return std::nullopt;
        const bool found = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0);
        if (found)
            bytes.assign(PQgetvalue(r, 0, 0), static_cast<size_t>(PQgetlength(r, 0, 0)));
        PQclear(r);
        if (!found)
            return std::nullopt;
    }
    // Checked before caching, so wrong bytes reach neither the caller nor the disk; a failed
    // digest gives "" and matches no hash.
    if (photoHash(bytes) != *hash)
        return std::nullopt;
    writeCachedPhoto(cacheFolder_, *hash, bytes, cacheLimit_);
    return bytes;
}

} // namespace kar
