#include "data/Connection.h"

#include "base/Error.h"
#include "base/Paths.h"
#include "data/SqliteSupport.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kar {

namespace {

// A write that meets another copy's write waits this long before failing.
constexpr int kBusyTimeoutMs = 3000;

std::string trimmed(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string openFailure(const std::string& path, const std::string& why)
{
    return "Cannot open database \"" + path + "\": " + why;
}

} // namespace

std::string connectionStringPart(const std::string& connectionString, const std::string& key)
{
    const std::string wanted = trimmed(key);
    size_t pos = 0;
    while (pos <= connectionString.size()) {
        size_t end = connectionString.find(';', pos);
        if (end == std::string::npos)
            end = connectionString.size();
        const std::string part = connectionString.substr(pos, end - pos);
        const size_t eq = part.find('=');
        if (eq != std::string::npos && detail::equalsIgnoringCase(trimmed(part.substr(0, eq)), wanted)) {
            std::string value = trimmed(part.substr(eq + 1));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
        pos = end + 1;
    }
    return {};
}

Connection::Connection(std::string name) : name_(std::move(name)) {}

Connection::~Connection()
{
    setConnected(false);
}

sqlite3* Connection::handle() const
{
    if (!db_)
        throw Error(kDatabaseError, name_ + ": Connection is not open");
    return db_;
}

void Connection::setConnected(bool connected)
{
    if (!connected) {
        if (db_) {
            // _v2: statements still alive elsewhere keep the handle until
            // they are finalized instead of making the close fail.
            sqlite3_close_v2(db_);
            db_ = nullptr;
        }
        return;
    }
    if (db_)
        return;

    const std::string source = connectionStringPart(connectionString_, "Data Source");
    if (source.empty())
        throw Error(kDatabaseError, name_ + ": The connection string names no Data Source");
    std::string path = mapWindowsPath(source);

    // Checked here rather than left to SQLite: it would create a missing file,
    // and a fifo or device would block or misbehave.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT) {
            const size_t slash = path.find_last_of('/');
            struct stat dirSt {};
            if (slash != std::string::npos && slash > 0
                && ::stat(path.substr(0, slash).c_str(), &dirSt) != 0)
                throw Error(kDatabaseError, openFailure(path, "its folder does not exist"));
            throw Error(kDatabaseError, openFailure(path, "the file does not exist"));
        }
        throw Error(kDatabaseError, openFailure(path, std::strerror(err)));
    }
    if (S_ISDIR(st.st_mode))
        throw Error(kDatabaseError, openFailure(path, "it is a folder, not a file"));
    if (!S_ISREG(st.st_mode))
        throw Error(kDatabaseError, openFailure(path, "it is not a regular file"));
    if (::access(path.c_str(), R_OK) != 0)
        throw Error(kDatabaseError, openFailure(path, std::strerror(errno)));

    // A relative path starting "file:" must never be taken for a URI.
    std::string enginePath = path;
    if (enginePath.rfind("file:", 0) == 0)
        enginePath = "./" + enginePath;

    const bool wantReadOnly = forceReadOnly_ || ::access(path.c_str(), W_OK) != 0;
    const int flags = (wantReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_EXRESCODE;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(enginePath.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string why = detail::describeEngineError(db, rc);
        sqlite3_close_v2(db);
        throw Error(kDatabaseError, openFailure(path, why));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);

    // sqlite3_open_v2 reads nothing; this read proves the file is a database
    // and is not held under another writer's exclusive lock.
    sqlite3_stmt* probe = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(probe);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) {
        std::string why = detail::describeEngineError(db, rc);
        sqlite3_finalize(probe);
        sqlite3_close_v2(db);
        throw Error(kDatabaseError, openFailure(path, why));
    }
    sqlite3_finalize(probe);

    db_ = db;
    filePath_ = std::move(path);
    readOnly_ = sqlite3_db_readonly(db, "main") == 1;
}

} // namespace kar
