#pragma once

#include <string>
#include <vector>

#include "base/Paths.h"

struct sqlite3;

namespace kar {

class DataSet;

// Value of `key` (case-insensitive) in a "k=v;k=v" connection string, or ""
// when absent.
std::string connectionStringPart(const std::string& connectionString, const std::string& key);

// A connection to one SQLite database file, named by the "Data Source" part of
// its connection string. Opening never creates the file. Deny-none sharing:
// other processes may hold the same file; writes that meet another writer
// wait briefly (busy timeout) before failing.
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

    // Opens (true) or closes (false) the file. Opening throws Error
    // (kDatabaseError) naming the mapped path when the file is missing, its
    // folder does not exist, it is no SQLite database, or it is locked or
    // unreadable. A file that can be read but not written opens read-only.
    // Closing never throws and leaves open datasets as they are: their
    // snapshots stay readable, their writes fail until reconnection.
    void setConnected(bool connected);
    bool connected() const { return db_ != nullptr; }
    void open() { setConnected(true); }
    void close() { setConnected(false); }

    // The file path actually opened (after mapping); valid once connected.
    const std::string& filePath() const { return filePath_; }
    // True when the open file cannot be written (write-protected, or opened
    // read-only on request).
    bool readOnly() const { return readOnly_; }

    // Opens the next connection read-only even when the file could be
    // written. For tools and tests: the program never sets it. Takes effect
    // at the next connect.
    void setForceReadOnly(bool on) { forceReadOnly_ = on; }

    // Live handle; throws Error "<name>: Connection is not open" when
    // disconnected. Owned by the connection.
    sqlite3* handle() const;

private:
    std::string name_;
    std::string connectionString_;
    std::string filePath_;
    sqlite3* db_ = nullptr;
    bool readOnly_ = false;
    bool forceReadOnly_ = false;
};

} // namespace kar
