/*
 * Opens, describes and closes the engine behind a connection, choosing between a server and an
 * SQLite file. Connecting first tries to take the outcome of a matching prefetch and otherwise
 * opens the engine itself; both ways go through openEngine, so the choice of target is made in one
 * place. A prefetch shares its state with its thread and with the connection through a shared
 * pointer: one mutex guards which prefetch is current, another guards that prefetch's result.
 */
#include "data/Connection.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <QThread>

#include "data/Engine.h"

#include "base/Error.h"
#include "base/Paths.h"
#include "base/Translate.h"
#include "data/PgEngine.h"
#include "data/PgWait.h"
#include "data/SiteFile.h"
#include "data/SqliteEngine.h"
#include "data/SqliteSupport.h"

namespace kar {

namespace {

std::string trimmed(const std::string& s)
{
    // The blank-only case must leave early, since substr throws on a start of npos. For "  a b " b
    // is 2 and e is 4, so three characters are kept: "a b".
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

bool namesServer(const std::string& target)
{
    // Searching backwards from position 0 can match only at the start, so this is a case-sensitive
    // prefix test that doesn't scan the rest of a long path.
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0
        || target.rfind("service=", 0) == 0;
}

std::string connectionStringPart(const std::string& connectionString, const std::string& key)
{
    const std::string wanted = trimmed(key);
    size_t pos = 0;
    // The first matching key wins. For "X=1; data source = 'a.db'" the second part gives the key
    // "data source" and, once trimmed and unquoted, the value "a.db". A last part without a
    // semicolon ends at the string's size, so pos then passes the size and the loop stops; an
    // empty string gets one pass that finds nothing.
    while (pos <= connectionString.size()) {
        size_t end = connectionString.find(';', pos);
        if (end == std::string::npos)
            end = connectionString.size();
        const std::string part = connectionString.substr(pos, end - pos);
        const size_t eq = part.find('=');
        if (eq != std::string::npos && detail::equalsIgnoringCase(trimmed(part.substr(0, eq)), wanted)) {
            std::string value = trimmed(part.substr(eq + 1));
            // Quotes go only as a matching pair, and the size check keeps a lone quote character
            // from counting as both ends.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
        pos = end + 1;
    }
    return {};
}

Connection::Connection(std::string name)
    : name_(std::move(name)), writeLog_(std::make_shared<detail::WriteLog>())
{
}

Connection::~Connection()
{
    setConnected(false);
}

bool Connection::onServer() const
{
    // While disconnected, a server that only the site file would choose isn't known yet, so this
    // gives false.
    return engine_ ? onServer_ : !server_.empty();
}

std::string Connection::targetDescription() const
{
    if (engine_)
        return engine_->description();
    if (!server_.empty())
        return detail::PgEngine::describeTarget(server_);
    const std::string source = connectionStringPart(connectionString_, "Data Source");
    return source.empty() ? std::string() : mapWindowsPath(source);
}

bool Connection::readOnly() const
{
    return engine_ && engine_->readOnly();
}

detail::Engine& Connection::engine() const
{
    if (!engine_)
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "Connection is not open"));
    return *engine_;
}

sqlite3* Connection::handle() const
{
    detail::Engine& e = engine();
    // The cast gives null for an engine that isn't SQLite, which turns a wrong use into a clear
    // error rather than a bad handle.
    auto* file = dynamic_cast<detail::SqliteEngine*>(&e);
    if (!file)
        throw Error(kDatabaseError,
                    name_ + ": " + translate("Store", "The connection is to a database server, not to a file"));
    return file->handle();
}

namespace {

struct Opened {
    std::unique_ptr<detail::Engine> engine;
    std::string filePath; // "" on a server
    bool onServer = false;
};

// What connecting does: the site file (unless a server is set), then the
// server or the mapped file.
Opened openEngine(const std::string& name, const std::string& ownServer, const std::string& connectionString,
                  bool forceReadOnly)
{
    // A server set on the connection comes first, then the site file, then the Data Source. The
    // deadline stays 0 unless the site file gives one.
    std::string server = ownServer;
    int deadlineMs = 0;
    if (server.empty()) {
        if (const std::optional<SiteSettings> site = readSiteFile()) {
            server = site->server;
            deadlineMs = site->deadlineMs;
        }
    } else {
        checkServerTarget(server, "");
    }
    Opened o;
    if (!server.empty()) {
        o.engine = std::make_unique<detail::PgEngine>(server, forceReadOnly, deadlineMs);
        o.onServer = true;
        return o;
    }
    const std::string source = connectionStringPart(connectionString, "Data Source");
    if (source.empty())
        throw Error(kDatabaseError, name + ": " + translate("Store", "The connection string names no Data Source"));
    o.filePath = mapWindowsPath(source);
    o.engine = std::make_unique<detail::SqliteEngine>(o.filePath, forceReadOnly);
    return o;
}

} // namespace

struct ConnectionPrefetch::State {
    std::string connectionString;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool taken = false;
    Opened opened;
    std::exception_ptr error;
    // A thread Qt starts (not one it would adopt on first use): Qt on
    // Windows tidies an adopted thread's data up from another thread.
    std::unique_ptr<QThread> thread;
};

namespace {

std::mutex prefetchMutex;
std::shared_ptr<ConnectionPrefetch::State> currentPrefetch;

// The prefetched outcome for a connection with `connectionString`, waited
// for; nothing when there is none for it (or it was taken).
std::optional<Opened> takePrefetched(const std::string& connectionString)
{
    std::shared_ptr<ConnectionPrefetch::State> state;
    {
        std::lock_guard<std::mutex> lock(prefetchMutex);
        state = currentPrefetch;
    }
    // The strings must be equal character for character; a prefetch for another string is left
    // untouched for its own connection.
    if (!state || state->connectionString != connectionString)
        return std::nullopt;
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->taken)
        return std::nullopt;
    {
        // Waited for as a server call is, so that the windows keep painting
        // should this ever run while they are up.
        detail::ServerWait wait;
        // The lock is released around each slice so that the thread can store its result
        // meanwhile. Testing `done` also covers a thread that finished before the wait began,
        // whose notification would otherwise be missed.
        while (!state->finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return state->done; })) {
            lock.unlock();
            wait.slice();
            lock.lock();
        }
    }
    // The outcome is handed out once, even when it is an error, so a later connect opens the
    // engine afresh instead of meeting the old failure again.
    state->taken = true;
    if (state->error)
        std::rethrow_exception(std::exchange(state->error, nullptr));
    return std::move(state->opened);
}

} // namespace

ConnectionPrefetch::ConnectionPrefetch(std::string connectionString, std::string table)
    : state_(std::make_shared<State>())
{
    state_->connectionString = std::move(connectionString);
    // A string that names no file is left to the connection itself, whose
    // message names it.
    if (connectionStringPart(state_->connectionString, "Data Source").empty())
        return;
    {
        std::lock_guard<std::mutex> lock(prefetchMutex);
        currentPrefetch = state_;
    }
    state_->thread.reset(QThread::create([state = state_, table = std::move(table)] {
        Opened opened;
        std::exception_ptr error;
        try {
            opened = openEngine(std::string(), std::string(), state->connectionString, false);
            opened.engine->warmTable(table);
        } catch (...) {
            error = std::current_exception();
        }
        // Opening and warming run without the lock, which is held only to publish; `done` is set
        // under it together with the result, so a waiter that sees it also sees the engine or the
        // error.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->opened = std::move(opened);
        state->error = error;
        state->done = true;
        state->finished.notify_all();
    }));
    state_->thread->start();
}

ConnectionPrefetch::~ConnectionPrefetch()
{
    {
        std::lock_guard<std::mutex> lock(prefetchMutex);
        // A newer prefetch may have taken the slot, and that one must stay.
        if (currentPrefetch == state_)
            currentPrefetch.reset();
    }
    if (state_->thread)
        state_->thread->wait();
}

void Connection::setConnected(bool connected)
{
    if (!connected) {
        engine_.reset();
        filePath_.clear();
        onServer_ = false;
        return;
    }
    if (engine_)
        return;

    std::optional<Opened> o;
    // The prefetch opens with no server of its own and not read-only, so its engine fits only a
    // connection with those same settings.
    if (server_.empty() && !forceReadOnly_)
        o = takePrefetched(connectionString_);
    if (!o)
        o = openEngine(name_, server_, connectionString_, forceReadOnly_);
    // Members change only once opening has succeeded: if it throws, the connection stays
    // disconnected and can be tried again.
    engine_ = std::move(o->engine);
    engine_->setWriteLog(writeLog_);
    filePath_ = std::move(o->filePath);
    onServer_ = o->onServer;
}

} // namespace kar
