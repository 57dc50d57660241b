#pragma once

// The narrow boundary between the store (Connection, DataSet, Command) and a
// database engine. Not part of the store's public interface: the forms and
// controls never see it. Two implementations live side by side: the SQLite
// file (SqliteEngine.cpp) and a PostgreSQL server (PgEngine.cpp).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kar::detail {

// One value as the engine hands it over: bytes valid until the sink returns.
struct CellRef {
    const char* data = "";
    size_t size = 0;
    bool isNull = true;
};

// A value to write: `assigned` false leaves the column alone.
struct PendingValue {
    bool assigned = false;
    bool isNull = true;
    std::string value;
};

// Receives what a read produces; DataSet builds its rows from it.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Called once, before any row, with the column names in order.
    virtual void columns(std::vector<std::string> names) = 0;
    // One row: its identity (0 for read-only queries) and one cell per column.
    virtual void row(int64_t identity, const CellRef* cells) = 0;
};

// Where a complete snapshot of a table stood, so that a later connection to
// the same database can tell whether anything but the inserts logged since
// (WriteLog) changed it. Made and read by the engine that took it.
struct SnapshotMark {
    std::string engine;        // the kind of engine that made it
    std::string where;         // the database's identity (a file's device and inode)
    std::string table;         // the table read
    uint64_t version = 0;      // the database's change counter at the read
    uint64_t logPosition = 0;  // WriteLog::next() at the read
    const void* log = nullptr; // the WriteLog it counts in
};

// The writes made through one Connection, kept across its disconnects and
// reconnects: each statement that may have written is one entry, a plain
// one-row insert (committed on its own) named with its table and identity.
class WriteLog {
public:
    struct Entry {
        bool insert = false; // false: anything else, or not known to be a plain insert
        std::string table;
        int64_t identity = 0;
    };

    // The position the next entry will have.
    uint64_t next() const { return next_; }
    void add(Entry e);
    // The entries from position `from` on into `out`; false when some of
    // them are no longer kept.
    bool since(uint64_t from, std::vector<Entry>& out) const;

private:
    static constexpr size_t kKept = 64;
    std::deque<Entry> entries_;
    uint64_t next_ = 0;
};

// A read of one table in progress, consistent from its first row to its
// last (one read transaction). Writes through the engine and the engine's
// destruction read the rest first, so the rows never mix two states.
class TableRead {
public:
    virtual ~TableRead() = default;
    // Reads up to `maxRows` more rows into the read's sink. Returns false
    // once every row has been read (the read's transaction is over then).
    // Throws what a read throws, and again at every later call.
    virtual bool fetch(size_t maxRows) = 0;
    // True once every row has been read (false after a failure).
    virtual bool done() const = 0;
    // True when a fetch has failed (and every later one throws the same).
    virtual bool failed() const = 0;
    // False while the engine is in the middle of another call, when a fetch
    // would be refused (it throws then, the read going on afterwards).
    virtual bool ready() const { return true; }
    // Where the snapshot stands; nothing when the engine cannot tell.
    virtual std::optional<SnapshotMark> mark() const = 0;
};

// Open database of one connection. Every call throws Error with the given
// `prefix` (the component's name and ": ") before the sentence; refusals of
// the same kind read the same on every engine (see SqliteSupport.h).
class Engine {
public:
    virtual ~Engine() = default;

    // The file path or the server without secrets, for messages.
    virtual std::string description() const = 0;
    // Looks up now what opening `table` needs (a server's catalogue), so
    // that the next opening of it does not wait for it: for start-up, off
    // the user-interface thread. A failure is left for the opening to meet.
    virtual void warmTable(const std::string& /*table*/) noexcept {}
    // True when nothing can be written through this connection.
    virtual bool readOnly() const = 0;

    // Reads the whole table `table` in the engine's order, each row with an
    // identity that updateRow/deleteRow accept. `writable` is set false when
    // this connection may not change the table.
    virtual void readTable(const std::string& prefix, const std::string& table, RowSink& sink, bool& writable) = 0;
    // Starts reading `table` as readTable does: the column names and the
    // first row reach `sink` before it returns, the rest at the read's
    // fetch calls (or when a write or the engine's end needs them). The
    // sink must outlive the read. This default reads every row at once.
    virtual std::unique_ptr<TableRead> beginTable(const std::string& prefix, const std::string& table, RowSink& sink,
                                                  bool& writable);
    // When nothing but the plain inserts logged since `mark` changed
    // `table`, hands those rows (with their identities, columns as in
    // `columns`) to `added`, sets `now` to where the table stands and
    // returns true. False at the least doubt, and on any failure: the
    // caller then reads the whole table. Never throws.
    virtual bool readAddedSince(const std::string& prefix, const std::string& table, const SnapshotMark& mark,
                                const std::vector<std::string>& columns, RowSink& added, SnapshotMark& now) noexcept;

    // The log of the connection's writes; set by the connection.
    void setWriteLog(std::shared_ptr<WriteLog> log) { log_ = std::move(log); }

    // Reads every row of a read-only query (identities 0). Refuses other statements.
    virtual void readQuery(const std::string& prefix, const std::string& sql, RowSink& sink) = 0;

    // Writes the assigned `values` into the row `identity` of `table` only when
    // it still holds exactly `originals` (compared as text); otherwise writes
    // nothing and throws the "changed or deleted by another user" error.
    // The row as stored afterwards goes to `fresh` (it may stay silent, then
    // the values written stand in).
    virtual void updateRow(const std::string& prefix, const std::string& table,
                           const std::vector<std::string>& columns, int64_t identity, const CellRef* originals,
                           const std::vector<PendingValue>& values, RowSink& fresh) = 0;
    // Inserts one row with the assigned `values`; the stored row goes to `fresh`.
    virtual void insertRow(const std::string& prefix, const std::string& table,
                           const std::vector<std::string>& columns, const std::vector<PendingValue>& values,
                           RowSink& fresh) = 0;
    // Deletes the row `identity` when it still holds `originals`, as updateRow.
    virtual void deleteRow(const std::string& prefix, const std::string& table,
                           const std::vector<std::string>& columns, int64_t identity, const CellRef* originals) = 0;

    // Runs one statement with `?` placeholders bound as text, discarding rows.
    virtual void execute(const std::string& prefix, const std::string& sql,
                         const std::vector<std::optional<std::string>>& params) = 0;

protected:
    std::shared_ptr<WriteLog> log_;
};

// The message of an optimistic write that found its row changed or gone.
std::string changedByAnotherUser();

} // namespace kar::detail
