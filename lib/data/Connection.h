#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Paths.h"

struct sqlite3;

namespace kar {

class DataSet;

namespace detail {
class Engine;
class WriteLog;
}

// Value of `key` (case-insensitive) in a "k=v;k=v" connection string, or ""
// when absent.
std::string connectionStringPart(const std::string& connectionString, const std::string& key);

// True when a target given to a tool names a server (a postgresql:// or
// postgres:// URI, or service=NAME) rather than a database file.
bool namesServer(const std::string& target);

// A connection to the employee database: by default one SQLite file, named by
// the "Data Source" part of its connection string; or a PostgreSQL server,
// chosen by setServer() or by the site file (see SiteFile.h). Both give the
// same semantics and the same error messages.
//
// On the file: opening never creates it. Deny-none sharing: other processes
// may hold the same file; writes that meet another writer wait briefly (busy
// timeout) before failing.
// On a server: the connection reconnects by itself when it finds the server
// gone and back; a vanished server is reported within about ten seconds.
class Connection {
public:
    explicit Connection(std::string name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& name() const { return name_; }

    // Handed over unchanged; only "Data Source" is interpreted.
    void setConnectionString(std::string s) { connectionString_ = std::move(s); }
    const std::string& connectionString() const { return connectionString_; }

    // A libpq connection URI ("postgresql://host/db", multi-host included)
    // or "service=NAME". When set, connecting goes to that server instead of
    // the file named by the connection string, and no site file is read; ""
    // goes back to the default. A target carrying a password is refused when
    // connecting. Takes effect at the next connect.
    void setServer(std::string target) { server_ = std::move(target); }
    const std::string& server() const { return server_; }
    // True when connected to a server, or, while disconnected, when the next
    // connect goes to one chosen by setServer().
    bool onServer() const;
    // The file path or the server target (never with a secret), for messages.
    std::string targetDescription() const;

    // Opens (true) or closes (false) the database. Without setServer() the
    // site file is read first: a broken one throws Error (kDatabaseError)
    // naming the file and line; one naming a server sends the connection
    // there; with none the SQLite file at the mapped path is opened.
    // Opening throws Error (kDatabaseError) naming the mapped path when the
    // file is missing (saying how to make it), its folder does not exist, it
    // is no SQLite database (an Access database is named as such with the
    // import command), or it is locked or unreadable; or naming the server
    // when it cannot be reached, refuses the login or its database is not
    // UTF-8. A file that can be read but not written opens read-only.
    // Closing never throws and leaves open datasets as they are: their
    // snapshots stay readable, their writes fail until reconnection.
    void setConnected(bool connected);
    bool connected() const { return engine_ != nullptr; }
    void open() { setConnected(true); }
    void close() { setConnected(false); }

    // The file path actually opened (after mapping); valid once connected to
    // a file, "" on a server.
    const std::string& filePath() const { return filePath_; }
    // True when nothing can be written through the connection (a
    // write-protected file, opened read-only on request, a read-only server).
    bool readOnly() const;

    // Opens the next connection read-only even when the file could be
    // written. For tools and tests: the program never sets it. Takes effect
    // at the next connect.
    void setForceReadOnly(bool on) { forceReadOnly_ = on; }

    // Live SQLite handle; throws Error "<name>: Connection is not open" when
    // disconnected, and an Error when connected to a server. Owned by the
    // connection.
    sqlite3* handle() const;

    // The open engine, for the store's own units; throws like handle().
    detail::Engine& engine() const;

private:
    std::string name_;
    std::string connectionString_;
    std::string server_;
    std::string filePath_;
    std::unique_ptr<detail::Engine> engine_;
    // What was written through this connection, across reconnections: a
    // snapshot read before a disconnect is continued from it afterwards.
    std::shared_ptr<detail::WriteLog> writeLog_;
    bool onServer_ = false;
    bool forceReadOnly_ = false;
};

// Makes, on a thread of its own, the engine that the first Connection with
// `connectionString` will open (one with no server of its own set and not
// forced read-only), and warms `table` on it, so that a server's answers
// arrive while the windows are being made instead of after. That
// connection's setConnected(true) takes the outcome, the engine or the
// error met making it, waiting for it if need be: what it opens, and what
// it reports, is what it would have opened and reported itself. Start-up
// only, one at a time; the destructor waits for the thread and closes an
// engine nobody took.
class ConnectionPrefetch {
public:
    ConnectionPrefetch(std::string connectionString, std::string table);
    ~ConnectionPrefetch();
    ConnectionPrefetch(const ConnectionPrefetch&) = delete;
    ConnectionPrefetch& operator=(const ConnectionPrefetch&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace kar
