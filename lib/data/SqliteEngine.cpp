/*
 * Reads tables and queries from an SQLite file into row sinks and writes single rows and commands
 * back. A table read may stay open between fetches: beginTable starts it, reads_ lists it, and
 * overlapping reads share one transaction that the last of them ends. The write methods first call
 * finishReads, so that open reads keep the data from before the write. Row edits fail when the row
 * no longer holds the cells read earlier. The update hook, the write log and the file's change
 * counter together let readAddedSince fetch only the inserted rows.
 */
#include "data/SqliteEngine.h"

#include "base/Error.h"
#include "base/Platform.h"
#include "base/Translate.h"
#include "data/SqliteSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <cstring>
#include <limits>

namespace kar::detail {

namespace {

// A write that meets another copy's write waits this long before failing.
constexpr int kBusyTimeoutMs = 3000;

// RAII owner of one prepared statement.
class Statement {
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(stmt_); }
    // Two owners would finalize one statement twice. Finalizing null does nothing, so an
    // unprepared Statement may be destroyed as it is.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt** out() { return &stmt_; }
    sqlite3_stmt* get() const { return stmt_; }
    // Finalizes the statement, unlike sqlite3_reset, which would keep it for another run.
    void reset()
    {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

std::string openFailure(const std::string& path, const std::string& why)
{
    return translate("Store", "Cannot open database \"%1\": %2", {path, why});
}

// Column names are null only when SQLite runs out of memory.
std::string columnName(sqlite3_stmt* st, int i)
{
    const char* n = sqlite3_column_name(st, i);
    if (!n)
        throw Error(kStoreError, refusalSentence(Refusal::OutOfMemory));
    return n;
}

// The index counts from 1, as SQLite numbers parameters. SQLITE_TRANSIENT has SQLite copy the
// bytes, so data need not outlive the call.
void bindText(sqlite3* db, sqlite3_stmt* st, int index, const char* data, size_t length, bool isNull,
              const std::string& prefix)
{
    int rc;
    if (isNull)
        rc = sqlite3_bind_null(st, index);
    else
        // Never a null pointer: "" must reach the file as an empty text.
        rc = sqlite3_bind_text64(st, index, data ? data : "", length, SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        throwEngineError(db, rc, prefix);
}

void prepare(sqlite3* db, const std::string& sql, Statement& st, const std::string& prefix)
{
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), st.out(), nullptr);
    if (rc != SQLITE_OK)
        throwEngineError(db, rc, prefix);
}

// " AND CAST(c AS TEXT) IS ? COLLATE BINARY" for every column: the row must
// still hold exactly the bytes the snapshot read, compared byte for byte
// whatever the column's affinity or collation.
std::string unchangedCondition(const std::vector<std::string>& columns)
{
    // IS instead of = lets a null original match a null cell. Each column adds one parameter, so
    // the caller binds the originals in the order of columns, after the rowid.
    std::string sql;
    for (const std::string& c : columns)
        sql += " AND CAST(" + quoteIdentifier(c) + " AS TEXT) IS ? COLLATE BINARY";
    return sql;
}

// Reads the cells of the current row of `st` from column `first` on into
// `cells`; false when SQLite ran out of memory converting one.
bool readCells(sqlite3_stmt* st, int first, size_t n, std::vector<CellRef>& cells)
{
    // The bytes belong to SQLite and last until the statement is stepped, reset or finalized, so
    // the receiver has to take what it needs before that. cells must already hold n entries.
    for (size_t i = 0; i < n; ++i) {
        const int c = first + static_cast<int>(i);
        // Text is asked for before the byte count, because the conversion settles the length: the
        // number 42 gives "42" and 2. A null pointer can mean a null cell or a failed conversion;
        // the column type tells them apart.
        const unsigned char* t = sqlite3_column_text(st, c);
        if (!t) {
            if (sqlite3_column_type(st, c) != SQLITE_NULL)
                return false;
            cells[i] = CellRef{};
        } else {
            cells[i] = CellRef{reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, c)),
                               false};
        }
    }
    return true;
}

// True when `text` holds the word REPLACE in any case: a conflict resolved by
// replacing deletes rows that the update hook does not report.
bool mentionsReplace(const std::string& text)
{
    static const char word[] = "replace";
    // word + 7 leaves out the terminating zero. No word boundary is needed, so "replaced" matches
    // too; such a false alarm only costs a full read.
    return std::search(text.begin(), text.end(), word, word + 7, [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
           }) != text.end();
}

std::string fileIdentity(const FileInfo& st)
{
    return std::to_string(st.device) + ":" + std::to_string(st.index);
}

// Runs a statement without parameters or rows; the engine's result code.
int run(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

} // namespace

// A table read in progress: the statement stands on its next row between
// fetches, inside the engine's read transaction.
class SqliteTableRead : public TableRead {
public:
    // Enters the read in the engine's list, which does not own it; end takes it out again. The
    // sink is held by reference and must outlive the last fetch, including one made through finish
    // when the engine writes or closes.
    SqliteTableRead(SqliteEngine& engine, RowSink& sink, std::string prefix, std::string table)
        : engine_(&engine), sink_(sink), prefix_(std::move(prefix)), table_(std::move(table))
    {
        engine.reads_.push_back(this);
    }
    ~SqliteTableRead() override { end(); }

    // Hands over up to maxRows rows and returns true while the statement stands on a further one.
    // After a failure, later calls throw the same error again; after the last row they return
    // false.
    bool fetch(size_t maxRows) override
    {
        if (failure_)
            std::rethrow_exception(failure_);
        if (done_)
            return false;
        try {
            sqlite3* db = engine_->db_;
            sqlite3_stmt* st = st_.get();
            // rc_ already holds the result of the step to the coming row, so the row is handed
            // over first and the statement moved afterwards; the step would invalidate the cells.
            for (size_t k = 0; k < maxRows && rc_ == SQLITE_ROW; ++k) {
                if (sqlite3_column_type(st, 0) == SQLITE_NULL)
                    throw Error(kDatabaseError, prefix_ + translate("Store", "Table \"%1\" has no rowid", {table_}));
                if (!readCells(st, 1, cells_.size(), cells_))
                    throw Error(kStoreError, readPrefix() + refusalSentence(Refusal::OutOfMemory));
                sink_.row(sqlite3_column_int64(st, 0), cells_.data());
                rc_ = sqlite3_step(st);
            }
            if (rc_ == SQLITE_ROW)
                return true;
            if (rc_ != SQLITE_DONE)
                throw Error(kStoreError,
                            readPrefix() + describeEngineError(db, rc_) + " (" + engine_->path_ + ")");
            end();
            return false;
        } catch (...) {
            // Kept for the next fetch, because this call may come from finish, where the read's
            // owner does not see the throw. The mark goes, as a partial read is no snapshot to
            // continue from.
            failure_ = std::current_exception();
            mark_.reset();
            end();
            throw;
        }
    }
    // False after a failure although done_ is set, so a caller looping until done calls fetch
    // again and gets the error instead of taking the rows so far for the whole table.
    bool done() const override { return done_ && !failure_; }
    bool failed() const override { return failure_ != nullptr; }
    std::optional<SnapshotMark> mark() const override { return mark_; }

    // Reads the rest for the engine; a failure stays for the next fetch.
    void finish()
    {
        if (!done_)
            fetch(std::numeric_limits<size_t>::max());
    }

    std::string readPrefix() const { return prefix_ + translate("Store", "Cannot read the rows: "); }

    // A second call has no effect, since the first clears engine_, and the destructor then no
    // longer reaches an engine that may be gone. The statement is finalized before readEnded runs,
    // because readEnded may commit and this statement would still hold the read open.
    void end() noexcept
    {
        st_.reset();
        done_ = true;
        if (engine_) {
            SqliteEngine* engine = engine_;
            engine_ = nullptr;
            engine->readEnded(this);
        }
    }

    SqliteEngine* engine_;
    RowSink& sink_;
    std::string prefix_;
    std::string table_;
    Statement st_;
    std::vector<CellRef> cells_;
    // Result of the latest step; beginTable sets it after the first one, and fetch goes on from
    // there.
    int rc_ = SQLITE_DONE;
    bool done_ = false;
    std::exception_ptr failure_;
    std::optional<SnapshotMark> mark_;
};

bool isAccessDatabase(const std::string& path)
{
    FILE* f = openStream(path, "rb");
    if (!f)
        return false;
    // Four leading bytes and a name of 15 characters make 19; a shorter file cannot match.
    unsigned char head[19] = {};
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got < sizeof head || head[0] != 0 || head[1] != 1 || head[2] != 0 || head[3] != 0)
        return false;
    return std::memcmp(head + 4, "Standard Jet DB", 15) == 0 || std::memcmp(head + 4, "Standard ACE DB", 15) == 0;
}

SqliteEngine::SqliteEngine(const std::string& path, bool forceReadOnly) : path_(path)
{
    // Checked here rather than left to SQLite: it would create a missing file,
    // and a fifo or device would block or misbehave.
    FileInfo st;
    if (!fileInfoAt(path, st)) {
        // Kept aside, as the look at the folder below may overwrite errno.
        const int err = errno;
        if (err == ENOENT) {
            const size_t slash = path.find_last_of(drivePathsAreNative() ? "/\\" : "/");
            FileInfo dirSt;
            if (slash != std::string::npos && slash > 0 && !fileInfoAt(path.substr(0, slash), dirSt))
                throw Error(kDatabaseError,
                            openFailure(path, translate("Store", "its folder does not exist; make it with: "
                                                                 "karyawan-db create")));
            throw Error(kDatabaseError,
                        openFailure(path, translate("Store", "the file does not exist; make it with: "
                                                             "karyawan-db create")));
        }
        throw Error(kDatabaseError, openFailure(path, std::strerror(err)));
    }
    if (st.kind == FileInfo::Kind::Folder)
        throw Error(kDatabaseError, openFailure(path, translate("Store", "it is a folder, not a file")));
    if (st.kind != FileInfo::Kind::Regular)
        throw Error(kDatabaseError, openFailure(path, translate("Store", "it is not a regular file")));
    if (!canReadFile(path))
        throw Error(kDatabaseError, openFailure(path, std::strerror(errno)));
    if (isAccessDatabase(path))
        throw Error(kDatabaseError,
                    openFailure(path, translate("Store", "it is an Access database; bring its employees across "
                                                         "with: karyawan-db import %1",
                                                {path})));

    // A relative path starting "file:" must never be taken for a URI.
    std::string enginePath = path;
    // "file:staff.db" becomes "./file:staff.db", which names the same file.
    if (enginePath.rfind("file:", 0) == 0)
        enginePath = "./" + enginePath;

    const bool wantReadOnly = forceReadOnly || !canWriteFile(path);
    // Without SQLITE_OPEN_CREATE, a file that vanished since the check above makes the open fail
    // instead of leaving a new empty database.
    const int flags = (wantReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_EXRESCODE;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(enginePath.c_str(), &db, flags, nullptr);
    // SQLite can hand out a handle even when opening fails. The message is taken from it first,
    // then it is closed here, because the destructor does not run for a constructor that throws.
    if (rc != SQLITE_OK) {
        const std::string why = describeEngineError(db, rc);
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
        std::string why = describeEngineError(db, rc);
        sqlite3_finalize(probe);
        sqlite3_close_v2(db);
        throw Error(kDatabaseError, openFailure(path, why));
    }
    sqlite3_finalize(probe);

    db_ = db;
    // SQLite is asked because it can fall back to reading only even when writing was requested.
    readOnly_ = sqlite3_db_readonly(db, "main") == 1;
    sqlite3_update_hook(db, &SqliteEngine::noteChange, this);
    // The file opened is the one looked at before, unless it was replaced
    // in between; then snapshots of it are never continued.
    FileInfo after;
    if (fileInfoAt(path, after) && after.device == st.device && after.index == st.index)
        identity_ = fileIdentity(st);
}

// The loops run over copies of reads_, since a read that ends is removed from it. Reads belong to
// their callers and may outlive the engine; ending them clears their pointer to it.
SqliteEngine::~SqliteEngine()
{
    // Reads in progress are completed, so that their snapshots stay whole
    // after the connection closes; a failure stays with its read.
    for (SqliteTableRead* read : std::vector<SqliteTableRead*>(reads_)) {
        try {
            read->finish();
        } catch (...) {
        }
    }
    for (SqliteTableRead* read : std::vector<SqliteTableRead*>(reads_))
        read->end();
    // _v2: statements still alive elsewhere keep the handle until they are
    // finalized instead of making the close fail.
    sqlite3_close_v2(db_);
}

// Only the first change since changeCount_ was zeroed is kept, which is enough because execute
// accepts a plain insert only at a count of exactly 1. The table name is copied, as SQLite owns
// the pointer.
void SqliteEngine::noteChange(void* engine, int op, const char* /*database*/, const char* table, long long rowid)
{
    auto* self = static_cast<SqliteEngine*>(engine);
    if (self->changeCount_++ == 0) {
        self->firstChange_ = op;
        self->firstChangeTable_ = table ? table : "";
        self->firstChangeRowid_ = rowid;
    }
}

// A plain insert is logged with the table and rowid the hook noted, so that readAddedSince can
// fetch the row later. Another kind of write leaves an entry without them, which makes
// readAddedSince give up.
void SqliteEngine::logWrite(bool plainInsert)
{
    if (!log_)
        return;
    WriteLog::Entry e;
    e.insert = plainInsert;
    if (plainInsert) {
        e.table = firstChangeTable_;
        e.identity = firstChangeRowid_;
    }
    log_->add(std::move(e));
}

// Brings open reads to their end before a write. Otherwise the write would join the transaction
// begun for them and not commit by itself. One failing read does not stop the others; the first
// error is thrown at the end, so the caller's write does not start.
void SqliteEngine::finishReads()
{
    std::exception_ptr first;
    for (SqliteTableRead* read : std::vector<SqliteTableRead*>(reads_)) {
        try {
            read->finish();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

// The transaction ends with the last open read, and only when beginTable began it; one the caller
// started is left to the caller. If the commit fails, the transaction is rolled back instead.
void SqliteEngine::readEnded(SqliteTableRead* read) noexcept
{
    reads_.erase(std::remove(reads_.begin(), reads_.end(), read), reads_.end());
    if (reads_.empty() && ownReadTransaction_) {
        ownReadTransaction_ = false;
        if (run(db_, "COMMIT") != SQLITE_OK)
            run(db_, "ROLLBACK");
    }
}

// Fills header, which must hold 100 bytes, through SQLite's own file object. Opening and closing
// the file separately could drop the POSIX locks this process holds on it. A shorter file gives
// false.
bool SqliteEngine::readHeader(unsigned char* header)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !file->pMethods)
        return false;
    return file->pMethods->xRead(file, header, 100, 0) == SQLITE_OK;
}

// A failure can be dropped here, because rowidNameFor stores nothing unless it succeeds, and the
// next real use looks again and reports the error.
void SqliteEngine::warmTable(const std::string& table) noexcept
{
    try {
        rowidNameFor(table + ": ", table);
    } catch (...) {
    }
}

// Finds a name by which SQL can reach the rowid and remembers it for the latest table. A real
// column of the same name hides the rowid: a table with a column "RowID" gets "_rowid_", as case
// is ignored.
std::string SqliteEngine::rowidNameFor(const std::string& prefix, const std::string& table)
{
    if (!rowidName_.empty() && rowidTable_ == table)
        return rowidName_;
    const std::string where = " (" + path_ + ")";
    const std::string sql = "SELECT * FROM " + quoteIdentifier(table);
    Statement probe;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), probe.out(), nullptr);
    // Stepping once makes SQLite notice a schema changed by another copy
    // since this connection last looked; the names are current then.
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(probe.get());
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK)
        throw Error(kStoreError, prefix + translate("Store", "Cannot open table \"%1\": %2",
                                                    {table, describeEngineError(db_, rc) + where}));
    const int n = sqlite3_column_count(probe.get());
    std::string found;
    for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
        bool taken = false;
        for (int i = 0; i < n && !taken; ++i)
            taken = equalsIgnoringCase(columnName(probe.get(), i), candidate);
        if (!taken) {
            found = candidate;
            break;
        }
    }
    if (found.empty())
        throw Error(kDatabaseError,
                    prefix + translate("Store", "Table \"%1\" has columns named rowid, _rowid_ and oid and cannot "
                                                "be edited",
                                       {table}));

    Statement kind;
    // Finds things other than tables under this name. Only a view is refused, as a trigger may
    // share a table's name.
    const char* kindSql = "SELECT type FROM sqlite_master WHERE name = ?1 COLLATE NOCASE AND type <> 'table'";
    if (sqlite3_prepare_v2(db_, kindSql, -1, kind.out(), nullptr) == SQLITE_OK) {
        sqlite3_bind_text64(kind.get(), 1, table.data(), table.size(), SQLITE_STATIC, SQLITE_UTF8);
        if (sqlite3_step(kind.get()) == SQLITE_ROW
            && std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(kind.get(), 0)), "view") == 0)
            throw Error(kDatabaseError,
                        prefix + translate("Store", "\"%1\" is a view and has no rowid; only tables can be opened",
                                           {table}));
    }
    // Stored last, so that a table refused above never sits in the cache.
    rowidTable_ = table;
    rowidName_ = found;
    return found;
}

void SqliteEngine::readTable(const std::string& prefix, const std::string& table, RowSink& sink, bool& writable)
{
    const std::unique_ptr<TableRead> read = beginTable(prefix, table, sink, writable);
    // beginTable has already made the first fetch; an error there or here goes straight to the
    // caller.
    while (!read->done())
        read->fetch(std::numeric_limits<size_t>::max());
}

std::unique_ptr<TableRead> SqliteEngine::beginTable(const std::string& prefix, const std::string& table,
                                                    RowSink& sink, bool& writable)
{
    writable = !readOnly_;
    // The remembered name is dropped so that the columns are looked at afresh; another program may
    // have changed the table since the last read.
    rowidTable_.clear();
    rowidName_.clear();
    const std::string rowidName = rowidNameFor(prefix, table);
    // The rowid comes first, so the table's own columns start at index 1 of the result.
    const std::string sql = "SELECT " + rowidName + ", * FROM " + quoteIdentifier(table);

    // One read transaction for the whole read, shared by reads that overlap;
    // inside a transaction the caller began, that one holds the read.
    if (reads_.empty() && sqlite3_get_autocommit(db_)) {
        const int rc = run(db_, "BEGIN");
        if (rc != SQLITE_OK)
            throwEngineError(db_, rc, prefix);
        ownReadTransaction_ = true;
    }
    // From here on the read is listed, and a throw destroys it, which ends the statement and, if
    // it was the only read, the transaction.
    auto read = std::make_unique<SqliteTableRead>(*this, sink, prefix, table);
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), read->st_.out(), nullptr);
    if (rc != SQLITE_OK)
        throw Error(kStoreError,
                    prefix + translate("Store", "Table \"%1\" has no rowid (tables WITHOUT ROWID and views are not "
                                                "supported): %2",
                                       {table, describeEngineError(db_, rc)}));
    // The first step comes before the column names: a statement re-prepared
    // for a changed schema reports its new columns only afterwards.
    rc = sqlite3_step(read->st_.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw Error(kStoreError, read->readPrefix() + describeEngineError(db_, rc) + " (" + path_ + ")");
    const int total = sqlite3_column_count(read->st_.get());
    std::vector<std::string> columns;
    columns.reserve(static_cast<size_t>(total - 1));
    for (int i = 1; i < total; ++i)
        columns.push_back(columnName(read->st_.get(), i));
    read->cells_.resize(columns.size());
    sink.columns(std::move(columns));

    // The change counter is exact in rollback-journal mode only; the lock
    // the read holds keeps it from moving until the read is over.
    unsigned char header[100];
    // Only inside the engine's own transaction: in one the caller began, the read may see changes
    // not yet written to the file, which the counter would not show. Bytes 18 and 19 are both 1 in
    // rollback-journal mode.
    if (ownReadTransaction_ && !identity_.empty() && readHeader(header) && header[18] == 1 && header[19] == 1) {
        SnapshotMark m;
        m.engine = "sqlite";
        m.where = identity_;
        m.table = table;
        // The counter is stored with its high byte first: bytes 0, 0, 1, 2 give 258.
        m.version = (uint32_t(header[24]) << 24) | (uint32_t(header[25]) << 16) | (uint32_t(header[26]) << 8)
            | uint32_t(header[27]);
        // Entries from this position on are writes made after the snapshot. The log is noted too,
        // because a position means nothing in another log.
        m.logPosition = log_ ? log_->next() : 0;
        m.log = log_.get();
        read->mark_ = std::move(m);
    }
    // Fetching starts here. A table with no row or a single one is finished by this fetch, and the
    // read comes back done; with two rows it returns standing on the second.
    read->rc_ = rc;
    read->fetch(1);
    return read;
}

// Brings a snapshot up to date by reading just the rows inserted since its mark, and sets now to
// the new mark. It succeeds only if the log holds nothing but plain inserts into this table and
// the file's counter agrees. On false the caller has to discard what added received, as rows may
// have been handed over before a later check failed.
bool SqliteEngine::readAddedSince(const std::string& prefix, const std::string& table, const SnapshotMark& mark,
                                  const std::vector<std::string>& columns, RowSink& added, SnapshotMark& now) noexcept
{
    // Anything unexpected below means the whole table is read instead.
    struct Doubt {};
    bool began = false;
    try {
        // An open read or a caller's transaction rules this out as well, because the BEGIN below
        // needs a connection that is in neither.
        if (!log_ || mark.engine != "sqlite" || mark.log != log_.get() || identity_.empty()
            || mark.where != identity_ || !equalsIgnoringCase(mark.table, table) || !reads_.empty()
            || !sqlite3_get_autocommit(db_))
            return false;
        std::vector<WriteLog::Entry> entries;
        if (!log_->since(mark.logPosition, entries))
            return false;
        for (const WriteLog::Entry& e : entries)
            if (!e.insert || !equalsIgnoringCase(e.table, table))
                return false;
        rowidTable_.clear();
        rowidName_.clear();
        const std::string rowidName = rowidNameFor(prefix, table);

        if (run(db_, "BEGIN") != SQLITE_OK)
            return false;
        began = true;
        // Triggers could have changed other rows, a REPLACE conflict clause
        // deleted some, both unseen by the log.
        bool tableFound = false;
        {
            // A trigger listed in sqlite_master raises doubt whatever table it belongs to. This
            // query is also the first read in the transaction and takes the lock that the header
            // check relies on.
            Statement schema;
            const char* sql = "SELECT type, sql FROM sqlite_master WHERE type = 'trigger' "
                              "OR (type = 'table' AND name = ?1 COLLATE NOCASE)";
            if (sqlite3_prepare_v2(db_, sql, -1, schema.out(), nullptr) != SQLITE_OK)
                throw Doubt{};
            sqlite3_bind_text64(schema.get(), 1, table.data(), table.size(), SQLITE_STATIC, SQLITE_UTF8);
            int rc;
            while ((rc = sqlite3_step(schema.get())) == SQLITE_ROW) {
                const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(schema.get(), 0));
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(schema.get(), 1));
                if (!type || std::strcmp(type, "table") != 0 || !text || mentionsReplace(text))
                    throw Doubt{};
                tableFound = true;
            }
            if (rc != SQLITE_DONE || !tableFound)
                throw Doubt{};
        }
        // Inside the transaction, after a read: the lock held keeps the
        // counter where it is while the rows are read below.
        unsigned char header[100];
        if (!readHeader(header) || header[18] != 1 || header[19] != 1)
            throw Doubt{};
        // With a mark at version 40 and three entries the counter must be 43; 44 means that
        // someone else wrote too. The sum below is cast to wrap at 32 bits: 4294967295 and two
        // entries give 1.
        const uint32_t counter = (uint32_t(header[24]) << 24) | (uint32_t(header[25]) << 16)
            | (uint32_t(header[26]) << 8) | uint32_t(header[27]);
        // Every transaction that changes the file moves the counter by one:
        // exactly one step per logged insert means no other writer.
        if (static_cast<uint32_t>(mark.version + entries.size()) != counter)
            throw Doubt{};

        if (!entries.empty()) {
            const std::string sql = "SELECT " + rowidName + ", * FROM " + quoteIdentifier(table) + " WHERE "
                + rowidName + " = ?";
            Statement st;
            if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), st.out(), nullptr) != SQLITE_OK
                || sqlite3_column_count(st.get()) != static_cast<int>(columns.size() + 1))
                throw Doubt{};
            // Cells are matched to the snapshot by position, so the names and order of the columns
            // have to be the same.
            for (size_t i = 0; i < columns.size(); ++i)
                if (columnName(st.get(), static_cast<int>(i) + 1) != columns[i])
                    throw Doubt{};
            std::vector<CellRef> cells(columns.size());
            for (const WriteLog::Entry& e : entries) {
                // The statement must be reset before another rowid can be bound.
                sqlite3_reset(st.get());
                sqlite3_bind_int64(st.get(), 1, e.identity);
                if (sqlite3_step(st.get()) != SQLITE_ROW || !readCells(st.get(), 1, columns.size(), cells))
                    throw Doubt{};
                added.row(e.identity, cells.data());
            }
        }
        // Cleared before the commit, whose failure is rolled back right here, so that the catch
        // block does not do it again.
        began = false;
        if (run(db_, "COMMIT") != SQLITE_OK) {
            run(db_, "ROLLBACK");
            return false;
        }
        now = mark;
        now.version = counter;
        now.logPosition = log_->next();
        return true;
    } catch (...) {
        if (began)
            run(db_, "ROLLBACK");
        return false;
    }
}

void SqliteEngine::readQuery(const std::string& prefix, const std::string& sql, RowSink& sink)
{
    // SQLite would stop reading the text at the NUL and leave the rest out.
    if (sql.find('\0') != std::string::npos)
        throw Error(kDatabaseError, prefix + translate("Store", "The command text contains a NUL character"));
    const std::string readPrefix = prefix + translate("Store", "Cannot read the rows: ");
    Statement st;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), st.out(), nullptr);
    if (rc != SQLITE_OK)
        throw Error(kStoreError, prefix + translate("Store", "Cannot open the query: %1",
                                                    {describeEngineError(db_, rc) + " (" + path_ + ")"}));
    if (!sqlite3_stmt_readonly(st.get()))
        throw Error(kDatabaseError, prefix + translate("Store", "The command text is not a query"));
    // Stepped before the names are read, as in beginTable, because a changed schema shows only
    // then.
    rc = sqlite3_step(st.get());
    const int total = sqlite3_column_count(st.get());
    std::vector<std::string> columns;
    for (int i = 0; i < total; ++i)
        columns.push_back(columnName(st.get(), i));
    sink.columns(std::move(columns));
    std::vector<CellRef> cells(static_cast<size_t>(total));
    for (; rc == SQLITE_ROW; rc = sqlite3_step(st.get())) {
        if (!readCells(st.get(), 0, cells.size(), cells))
            throw Error(kStoreError, readPrefix + refusalSentence(Refusal::OutOfMemory));
        // Rows of a query come without a rowid, so the identity is 0.
        sink.row(0, cells.data());
    }
    if (rc != SQLITE_DONE)
        throw Error(kStoreError, readPrefix + describeEngineError(db_, rc) + " (" + path_ + ")");
}

// Uses rowidName_ as it stands, so rowidNameFor must have run for this table first, as updateRow
// and insertRow see to.
void SqliteEngine::readRow(const std::string& table, const std::vector<std::string>& columns, int64_t id,
                           RowSink& fresh)
{
    // The row as the file now holds it (defaults, affinity conversions); when
    // it cannot be read back the sink stays silent and the values written
    // stand in.
    const std::string sql = "SELECT " + rowidName_ + ", * FROM " + quoteIdentifier(table) + " WHERE " + rowidName_
        + " = ?";
    Statement st;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), st.out(), nullptr) != SQLITE_OK
        || sqlite3_column_count(st.get()) != static_cast<int>(columns.size() + 1))
        return;
    sqlite3_bind_int64(st.get(), 1, id);
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        return;
    std::vector<CellRef> cells(columns.size());
    if (readCells(st.get(), 1, columns.size(), cells))
        fresh.row(id, cells.data());
}

// Writes the assigned values to one row, provided it still holds the original cells. originals and
// values have one entry per column, and at least one value must be assigned, as SET takes no empty
// list.
void SqliteEngine::updateRow(const std::string& prefix, const std::string& table,
                             const std::vector<std::string>& columns, int64_t identity, const CellRef* originals,
                             const std::vector<PendingValue>& values, RowSink& fresh)
{
    finishReads();
    // Logged before the statement runs, so that a failure further on cannot leave a change in the
    // file without an entry. An entry for a write that then fails only costs a full read later.
    logWrite(false);
    const std::string rowid = rowidNameFor(prefix, table);
    const size_t n = columns.size();
    std::string sql = "UPDATE " + quoteIdentifier(table) + " SET ";
    bool firstSet = true;
    for (size_t i = 0; i < n; ++i) {
        if (!values[i].assigned)
            continue;
        if (!firstSet)
            sql += ", ";
        sql += quoteIdentifier(columns[i]) + " = ?";
        firstSet = false;
    }
    sql += " WHERE " + rowid + " = ?" + unchangedCondition(columns);
    Statement st;
    prepare(db_, sql, st, prefix);
    // Parameters follow the order of the text: with three columns and one assigned, 1 is the new
    // value, 2 the rowid, and 3 to 5 the originals.
    int at = 1;
    for (size_t i = 0; i < n; ++i)
        if (values[i].assigned)
            bindText(db_, st.get(), at++, values[i].value.data(), values[i].value.size(), values[i].isNull, prefix);
    sqlite3_bind_int64(st.get(), at++, identity);
    for (size_t i = 0; i < n; ++i)
        bindText(db_, st.get(), at++, originals[i].data, originals[i].size, originals[i].isNull, prefix);
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE)
        throwEngineError(db_, rc, prefix);
    // No row matched: it is gone, or one of its cells differs from the original.
    if (sqlite3_changes(db_) == 0)
        throw Error(kStoreError, prefix + changedByAnotherUser());
    readRow(table, columns, identity, fresh);
}

// Unassigned columns are left out of the statement, so SQLite gives them their defaults. This
// insert is not logged as a plain one, so readAddedSince cannot continue a snapshot across it.
void SqliteEngine::insertRow(const std::string& prefix, const std::string& table,
                             const std::vector<std::string>& columns, const std::vector<PendingValue>& values,
                             RowSink& fresh)
{
    finishReads();
    logWrite(false);
    // The result is not needed here; the call fills rowidName_ for readRow.
    rowidNameFor(prefix, table);
    std::string sql = "INSERT INTO " + quoteIdentifier(table);
    std::string names, marks;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!values[i].assigned)
            continue;
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += quoteIdentifier(columns[i]);
        marks += "?";
    }
    // SQL allows no empty column list, so DEFAULT VALUES takes its place when nothing is assigned.
    sql += names.empty() ? std::string(" DEFAULT VALUES") : " (" + names + ") VALUES (" + marks + ")";
    Statement st;
    prepare(db_, sql, st, prefix);
    int at = 1;
    for (size_t i = 0; i < columns.size(); ++i)
        if (values[i].assigned)
            bindText(db_, st.get(), at++, values[i].value.data(), values[i].value.size(), values[i].isNull, prefix);
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE)
        throwEngineError(db_, rc, prefix);
    readRow(table, columns, sqlite3_last_insert_rowid(db_), fresh);
}

// The row goes only if it still holds the originals. Parameter 1 is the rowid, so column 0 is
// bound at 2.
void SqliteEngine::deleteRow(const std::string& prefix, const std::string& table,
                             const std::vector<std::string>& columns, int64_t identity, const CellRef* originals)
{
    finishReads();
    logWrite(false);
    const std::string rowid = rowidNameFor(prefix, table);
    const std::string sql = "DELETE FROM " + quoteIdentifier(table) + " WHERE " + rowid + " = ?"
        + unchangedCondition(columns);
    Statement st;
    prepare(db_, sql, st, prefix);
    sqlite3_bind_int64(st.get(), 1, identity);
    for (size_t i = 0; i < columns.size(); ++i)
        bindText(db_, st.get(), static_cast<int>(i) + 2, originals[i].data, originals[i].size, originals[i].isNull,
                 prefix);
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE)
        throwEngineError(db_, rc, prefix);
    if (sqlite3_changes(db_) == 0)
        throw Error(kStoreError, prefix + changedByAnotherUser());
}

// Runs one command, drops the rows it may give, and is the one place where a plain insert can be
// logged.
void SqliteEngine::execute(const std::string& prefix, const std::string& sql,
                           const std::vector<std::optional<std::string>>& params)
{
    if (sql.find('\0') != std::string::npos)
        throw Error(kDatabaseError, prefix + translate("Store", "The command text contains a NUL character"));
    finishReads();
    Statement st;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), st.out(), &tail);
    if (rc != SQLITE_OK)
        throwEngineError(db_, rc, prefix);
    // Text of only blanks or comments compiles without error but gives no statement.
    if (!st.get())
        throw Error(kDatabaseError, prefix + translate("Store", "The command text is empty"));
    // One statement per execution: the parameters belong to it alone.
    for (const char* p = tail; p && *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';')
            throw Error(kDatabaseError, prefix + translate("Store", "The command text holds more than one statement"));

    const int wanted = sqlite3_bind_parameter_count(st.get());
    if (wanted != static_cast<int>(params.size()))
        throw Error(kDatabaseError, prefix + translate("Store", "The command takes %1 parameter(s) but %2 were given",
                                                       {std::to_string(wanted), std::to_string(params.size())}));
    for (size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        // SQLITE_STATIC makes no copy; params belongs to the caller and outlasts st, which is
        // finalized on return.
        if (!params[i])
            rc = sqlite3_bind_null(st.get(), index);
        else
            // data() of an empty string is "", never null: an empty text, not a null.
            rc = sqlite3_bind_text64(st.get(), index, params[i]->data(), params[i]->size(), SQLITE_STATIC,
                                     SQLITE_UTF8);
        if (rc != SQLITE_OK)
            throwEngineError(db_, rc, prefix);
    }
    const bool mayWrite = !sqlite3_stmt_readonly(st.get());
    changeCount_ = 0;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
    // Logged before the error is thrown, so a failed write leaves an entry too. A plain insert has
    // to finish, commit by itself and change exactly one row, so that it moves the file's counter
    // by one. An insert of two rows, one inside the caller's transaction or one with OR REPLACE is
    // logged as an ordinary write.
    if (mayWrite || changeCount_ > 0)
        logWrite(rc == SQLITE_DONE && sqlite3_get_autocommit(db_) && changeCount_ == 1
                 && firstChange_ == SQLITE_INSERT && !mentionsReplace(sql));
    if (rc != SQLITE_DONE)
        throwEngineError(db_, rc, prefix);
}

} // namespace kar::detail
