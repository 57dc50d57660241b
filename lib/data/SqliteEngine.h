#pragma once

// The SQLite file engine: one database file, opened never creating it.

#include "data/Engine.h"

struct sqlite3;

namespace kar::detail {

class SqliteEngine : public Engine {
public:
    // Opens `path` (already mapped). Throws Error(kDatabaseError) naming the
    // path when it is missing, no file, no SQLite database (an Access file is
    // named as such), locked or unreadable. A file that cannot be written, or
    // `forceReadOnly`, opens read-only.
    SqliteEngine(const std::string& path, bool forceReadOnly);
    ~SqliteEngine() override;

    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }

    std::string description() const override { return path_; }
    bool readOnly() const override { return readOnly_; }
    void readTable(const std::string& prefix, const std::string& table, RowSink& sink, bool& writable) override;
    void readQuery(const std::string& prefix, const std::string& sql, RowSink& sink) override;
    void updateRow(const std::string& prefix, const std::string& table, const std::vector<std::string>& columns,
                   int64_t identity, const CellRef* originals, const std::vector<PendingValue>& values,
                   RowSink& fresh) override;
    void insertRow(const std::string& prefix, const std::string& table, const std::vector<std::string>& columns,
                   const std::vector<PendingValue>& values, RowSink& fresh) override;
    void deleteRow(const std::string& prefix, const std::string& table, const std::vector<std::string>& columns,
                   int64_t identity, const CellRef* originals) override;
    void execute(const std::string& prefix, const std::string& sql,
                 const std::vector<std::optional<std::string>>& params) override;

private:
    // The name that reaches the rowid of `table` (a column literally called
    // "rowid" hides the real one); found at readTable.
    std::string rowidNameFor(const std::string& prefix, const std::string& table);
    void readRow(const std::string& table, const std::vector<std::string>& columns, int64_t id, RowSink& fresh);

    sqlite3* db_ = nullptr;
    std::string path_;
    bool readOnly_ = false;
    std::string rowidTable_;
    std::string rowidName_;
};

// True when the file at `path` starts with the signature of an Access (Jet
// or ACE) database.
bool isAccessDatabase(const std::string& path);

} // namespace kar::detail
