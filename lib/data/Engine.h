#pragma once

// The narrow boundary between the store (Connection, DataSet, Command) and a
// database engine. Not part of the store's public interface: the forms and
// controls never see it. Two implementations live side by side: the SQLite
// file (SqliteEngine.cpp) and a PostgreSQL server (PgEngine.cpp).

#include <cstddef>
#include <cstdint>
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

// Open database of one connection. Every call throws Error with the given
// `prefix` (the component's name and ": ") before the sentence; refusals of
// the same kind read the same on every engine (see SqliteSupport.h).
class Engine {
public:
    virtual ~Engine() = default;

    // The file path or the server without secrets, for messages.
    virtual std::string description() const = 0;
    // True when nothing can be written through this connection.
    virtual bool readOnly() const = 0;

    // Reads the whole table `table` in the engine's order, each row with an
    // identity that updateRow/deleteRow accept. `writable` is set false when
    // this connection may not change the table.
    virtual void readTable(const std::string& prefix, const std::string& table, RowSink& sink, bool& writable) = 0;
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
};

// The message of an optimistic write that found its row changed or gone.
std::string changedByAnotherUser();

} // namespace kar::detail
