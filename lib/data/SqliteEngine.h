#pragma once

// The SQLite file engine: one database file, opened never creating it.

#include "data/Engine.h"

struct sqlite3;

namespace kar::detail {

class SqliteTableRead;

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
    // Reads the schema and the rowid's name of `table` ahead.
    void warmTable(const std::string& table) noexcept override;
    void readTable(const std::string& prefix, const std::string& table, RowSink& sink, bool& writable) override;
    // The read holds one read transaction on the file from its first row to
    // its last; its mark is the file's change counter, taken inside it, on a
    // file in rollback-journal mode (none in WAL mode).
    std::unique_ptr<TableRead> beginTable(const std::string& prefix, const std::string& table, RowSink& sink,
                                          bool& writable) override;
    bool readAddedSince(const std::string& prefix, const std::string& table, const SnapshotMark& mark,
                        const std::vector<std::string>& columns, RowSink& added, SnapshotMark& now) noexcept override;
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
    friend class SqliteTableRead;

    // Reads the rest of every read in progress, so that a write or the end
    // of the connection never splits one. Throws the first read's failure
    // (each failed read keeps its own).
    void finishReads();
    // A read is over: ends the read transaction when it was the last.
    void readEnded(SqliteTableRead* read) noexcept;
    // The first 100 bytes of the file as this connection sees it now.
    bool readHeader(unsigned char* header);
    // Records in the write log what the statement just run did.
    void logWrite(bool plainInsert);

    // The name that reaches the rowid of `table` (a column literally called
    // "rowid" hides the real one); found at readTable.
    std::string rowidNameFor(const std::string& prefix, const std::string& table);
    void readRow(const std::string& table, const std::vector<std::string>& columns, int64_t id, RowSink& fresh);

    sqlite3* db_ = nullptr;
    std::string path_;
    bool readOnly_ = false;
    std::string rowidTable_;
    std::string rowidName_;
    std::string identity_; // device and inode of the file opened; "" when unsure
    std::vector<SqliteTableRead*> reads_;
    bool ownReadTransaction_ = false;
    // Rows changed by the statement running now (the update hook): how
    // many, and the first.
    size_t changeCount_ = 0;
    int firstChange_ = 0;
    std::string firstChangeTable_;
    int64_t firstChangeRowid_ = 0;
    static void noteChange(void* engine, int op, const char* database, const char* table, long long rowid);
};

// True when the file at `path` starts with the signature of an Access (Jet
// or ACE) database.
bool isAccessDatabase(const std::string& path);

} // namespace kar::detail
