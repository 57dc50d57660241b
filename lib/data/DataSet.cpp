#include "data/DataSet.h"

#include "base/Error.h"
#include "data/Connection.h"
#include "data/DataSource.h"
#include "data/SqliteSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace kar {

using detail::quoteIdentifier;

namespace {

// RAII owner of one prepared statement.
class Statement {
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt** out() { return &stmt_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Column names are null only when SQLite runs out of memory.
std::string columnName(sqlite3_stmt* st, int i)
{
    const char* n = sqlite3_column_name(st, i);
    if (!n)
        throw Error(kStoreError, "Out of memory");
    return n;
}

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
        detail::throwEngineError(db, rc, prefix);
}

} // namespace

// A row of the snapshot is one heap block: its rowid, then one 32-bit end
// offset per column (top bit: the value is null), then the column texts back
// to back. One allocation per row keeps a million-row snapshot close to the
// size of its texts.
struct DataSet::Row {
    static constexpr uint32_t kNull = 0x80000000u;
    static constexpr size_t kMaxBytes = 0x7fffffffu;

    static size_t headerSize(size_t columns) { return sizeof(int64_t) + columns * sizeof(uint32_t); }

    static int64_t rowid(const char* row)
    {
        int64_t id;
        std::memcpy(&id, row, sizeof id);
        return id;
    }

    static uint32_t end(const char* row, size_t column)
    {
        uint32_t e;
        std::memcpy(&e, row + sizeof(int64_t) + column * sizeof(uint32_t), sizeof e);
        return e;
    }

    // Pointer to the text of `column`, its length and whether it is null.
    static const char* cell(const char* row, size_t columns, size_t column, size_t& length, bool& isNull)
    {
        const uint32_t e = end(row, column);
        const uint32_t b = column == 0 ? 0 : (end(row, column - 1) & ~kNull);
        isNull = (e & kNull) != 0;
        length = (e & ~kNull) - b;
        return row + headerSize(columns) + b;
    }

    // Builds a row from `columns` (pointer, length, null) triples.
    static std::unique_ptr<char[]> make(int64_t id, size_t columns, const char* const* texts,
                                        const size_t* lengths, const bool* nulls)
    {
        size_t total = 0;
        for (size_t i = 0; i < columns; ++i) {
            total += lengths[i];
            if (total > kMaxBytes)
                throw Error(kDatabaseError, "A row is too large to be held in memory");
        }
        std::unique_ptr<char[]> row(new char[headerSize(columns) + total]);
        char* p = row.get();
        std::memcpy(p, &id, sizeof id);
        char* data = p + headerSize(columns);
        uint32_t at = 0;
        for (size_t i = 0; i < columns; ++i) {
            if (lengths[i])
                std::memcpy(data + at, texts[i], lengths[i]);
            at += static_cast<uint32_t>(lengths[i]);
            const uint32_t e = at | (nulls[i] ? kNull : 0u);
            std::memcpy(p + sizeof(int64_t) + i * sizeof(uint32_t), &e, sizeof e);
        }
        return row;
    }
};

struct DataSet::Impl {
    struct Pending {
        bool assigned = false;
        bool isNull = true;
        std::string value;
    };

    std::vector<std::string> columns;
    std::string rowidName; // the alias that reaches the rowid; empty for queries
    std::vector<std::unique_ptr<char[]>> rows;
    int current = -1;
    int insertAt = -1;
    std::vector<Pending> pending;
};

// ---------------------------------------------------------------- Field

std::string Field::asString() const
{
    size_t length = 0;
    bool isNull = false;
    const char* p = owner_.currentCell(index_, length, isNull);
    return isNull ? std::string() : std::string(p, length);
}

bool Field::isNull() const
{
    size_t length = 0;
    bool isNull = false;
    owner_.currentCell(index_, length, isNull);
    return isNull;
}

void Field::setAsString(const std::string& value)
{
    owner_.assign(index_, &value);
}

void Field::clear()
{
    owner_.assign(index_, nullptr);
}

// ---------------------------------------------------------------- DataSet

DataSet::DataSet(std::string name) : d_(std::make_unique<Impl>()), name_(std::move(name)) {}

DataSet::~DataSet()
{
    const auto sources = sources_;
    for (DataSource* s : sources)
        s->setDataSet(nullptr);
    for (Field* f : fields_)
        delete f;
    for (Field* f : retiredFields_)
        delete f;
}

void DataSet::throwClosed() const
{
    throw Error(kDatabaseError, name_ + ": Cannot perform this operation on a closed dataset");
}

void DataSet::requireActive() const
{
    if (state_ == DataSetState::Inactive)
        throwClosed();
}

void DataSet::requireModifiable() const
{
    if (!canModify())
        throw Error(kDatabaseError, name_ + ": Cannot modify a read-only dataset");
}

bool DataSet::isEmpty() const
{
    return state_ == DataSetState::Inactive || (d_->rows.empty() && state_ != DataSetState::Insert);
}

int DataSet::recordCount() const
{
    return state_ == DataSetState::Inactive ? 0 : static_cast<int>(d_->rows.size());
}

int DataSet::currentIndex() const
{
    if (state_ == DataSetState::Inactive)
        return -1;
    if (state_ == DataSetState::Insert)
        return d_->insertAt;
    return d_->current;
}

bool DataSet::canModify() const
{
    return state_ != DataSetState::Inactive && writable() && connection_ && !connection_->readOnly();
}

void DataSet::readSnapshot(Impl& into, bool forRefresh) const
{
    if (!connection_)
        throw Error(kDatabaseError, name_ + ": No connection is set");
    if (!connection_->connected())
        throw Error(kDatabaseError, name_ + ": The connection " + connection_->name() + " is not open");
    sqlite3* db = connection_->handle();
    const std::string where = " (" + connection_->filePath() + ")";
    const std::string prefix = name_ + ": Cannot read the rows: ";
    const bool withRowid = writable();

    std::string sql = selectSql();
    if (sql.find('\0') != std::string::npos)
        throw Error(kDatabaseError, name_ + ": The command text contains a NUL character");

    std::string rowidName;
    if (withRowid) {
        // The column names decide which of SQLite's names for the rowid is
        // free: a column literally called "rowid" hides the real one.
        Statement probe;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), probe.out(), nullptr);
        if (rc != SQLITE_OK)
            throw Error(kStoreError, name_ + ": Cannot open table \"" + updateTable() + "\": "
                                         + detail::describeEngineError(db, rc) + where);
        // Stepping once makes SQLite notice a schema changed by another
        // copy since this connection last looked; the names are current then.
        rc = sqlite3_step(probe.get());
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw Error(kStoreError, name_ + ": Cannot open table \"" + updateTable() + "\": "
                                         + detail::describeEngineError(db, rc) + where);
        const int n = sqlite3_column_count(probe.get());
        for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
            bool taken = false;
            for (int i = 0; i < n && !taken; ++i)
                taken = detail::equalsIgnoringCase(columnName(probe.get(), i), candidate);
            if (!taken) {
                rowidName = candidate;
                break;
            }
        }
        if (rowidName.empty())
            throw Error(kDatabaseError, name_ + ": Table \"" + updateTable()
                                            + "\" has columns named rowid, _rowid_ and oid and cannot be edited");
        sql = "SELECT " + rowidName + ", * FROM " + quoteIdentifier(updateTable());

        Statement kind;
        const char* kindSql = "SELECT type FROM sqlite_master WHERE name = ?1 COLLATE NOCASE AND type <> 'table'";
        if (sqlite3_prepare_v2(db, kindSql, -1, kind.out(), nullptr) == SQLITE_OK) {
            const std::string& t = updateTable();
            sqlite3_bind_text64(kind.get(), 1, t.data(), t.size(), SQLITE_STATIC, SQLITE_UTF8);
            if (sqlite3_step(kind.get()) == SQLITE_ROW
                && std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(kind.get(), 0)), "view") == 0)
                throw Error(kDatabaseError, name_ + ": \"" + updateTable()
                                                + "\" is a view and has no rowid; only tables can be opened");
        }
    }

    Statement st;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), st.out(), nullptr);
    if (rc != SQLITE_OK) {
        if (withRowid)
            throw Error(kStoreError, name_ + ": Table \"" + updateTable()
                                         + "\" has no rowid (tables WITHOUT ROWID and views are not supported): "
                                         + detail::describeEngineError(db, rc));
        throw Error(kStoreError, name_ + ": Cannot open the query: " + detail::describeEngineError(db, rc) + where);
    }
    if (!withRowid && !sqlite3_stmt_readonly(st.get()))
        throw Error(kDatabaseError, name_ + ": The command text is not a query");

    // The first step comes before the column names: a statement re-prepared
    // for a changed schema reports its new columns only afterwards.
    rc = sqlite3_step(st.get());
    const int first = withRowid ? 1 : 0;
    const int total = sqlite3_column_count(st.get());
    const size_t n = static_cast<size_t>(total - first);
    std::vector<std::string> columns;
    columns.reserve(n);
    for (int i = first; i < total; ++i)
        columns.push_back(columnName(st.get(), i));
    if (forRefresh && columns != d_->columns)
        throw Error(kDatabaseError, name_ + ": The table's columns have changed; close and open it again");

    std::vector<const char*> texts(n);
    std::vector<size_t> lengths(n);
    std::unique_ptr<bool[]> nulls(new bool[n ? n : 1]);
    std::vector<std::unique_ptr<char[]>> rows;
    for (; rc == SQLITE_ROW; rc = sqlite3_step(st.get())) {
        int64_t id = 0;
        if (withRowid) {
            if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL)
                throw Error(kDatabaseError, name_ + ": Table \"" + updateTable() + "\" has no rowid");
            id = sqlite3_column_int64(st.get(), 0);
        }
        for (size_t i = 0; i < n; ++i) {
            const int c = first + static_cast<int>(i);
            const unsigned char* t = sqlite3_column_text(st.get(), c);
            if (!t) {
                if (sqlite3_column_type(st.get(), c) != SQLITE_NULL)
                    throw Error(kStoreError, prefix + "Out of memory");
                texts[i] = "";
                lengths[i] = 0;
                nulls[i] = true;
            } else {
                texts[i] = reinterpret_cast<const char*>(t);
                lengths[i] = static_cast<size_t>(sqlite3_column_bytes(st.get(), c));
                nulls[i] = false;
            }
        }
        rows.push_back(Row::make(id, n, texts.data(), lengths.data(), nulls.get()));
    }
    if (rc != SQLITE_DONE)
        throw Error(kStoreError, prefix + detail::describeEngineError(db, rc) + where);

    into.columns = std::move(columns);
    into.rowidName = std::move(rowidName);
    into.rows = std::move(rows);
}

void DataSet::setActive(bool active)
{
    if (active == this->active())
        return;
    if (!active) {
        d_ = std::make_unique<Impl>();
        modified_ = false;
        bof_ = eof_ = true;
        for (Field* f : retiredFields_)
            delete f;
        // Kept until the next opening so that a stale pointer reads the
        // closed-dataset error instead of freed memory.
        retiredFields_ = std::move(fields_);
        fields_.clear();
        state_ = DataSetState::Inactive;
        notifyActive(false);
        return;
    }

    auto fresh = std::make_unique<Impl>();
    readSnapshot(*fresh, false);

    // Fields are made afresh from the columns; identical ones are reused so
    // that a control's pointer survives a close/open of the same table.
    bool same = retiredFields_.size() == fresh->columns.size();
    for (size_t i = 0; same && i < retiredFields_.size(); ++i)
        same = retiredFields_[i]->fieldName() == fresh->columns[i];
    if (same) {
        fields_ = std::move(retiredFields_);
    } else {
        for (Field* f : retiredFields_)
            delete f;
        fields_.clear();
        for (size_t i = 0; i < fresh->columns.size(); ++i)
            fields_.push_back(new Field(*this, fresh->columns[i], static_cast<int>(i)));
    }
    retiredFields_.clear();

    d_ = std::move(fresh);
    d_->current = d_->rows.empty() ? -1 : 0;
    modified_ = false;
    bof_ = true;
    eof_ = d_->rows.empty();
    state_ = DataSetState::Browse;
    notifyActive(true);
}

void DataSet::setState(DataSetState s)
{
    if (state_ == s)
        return;
    state_ = s;
    for (DataSource* src : std::vector<DataSource*>(sources_))
        src->notifyStateChanged(s);
}

void DataSet::notifyActive(bool active)
{
    for (DataSource* src : std::vector<DataSource*>(sources_)) {
        src->notifyActiveChanged(active);
        src->notifyStateChanged(state_);
    }
}

void DataSet::notifyDataSetChanged()
{
    for (DataSource* src : std::vector<DataSource*>(sources_))
        src->notifyDataSetChanged();
}

void DataSet::notifyRecordChanged(const Field* f)
{
    for (DataSource* src : std::vector<DataSource*>(sources_))
        src->notifyRecordChanged(f);
}

void DataSet::notifyUpdateData()
{
    for (DataSource* src : std::vector<DataSource*>(sources_))
        src->notifyUpdateData();
}

const char* DataSet::currentCell(int index, size_t& length, bool& isNull) const
{
    requireActive();
    if (index < 0 || static_cast<size_t>(index) >= d_->columns.size())
        throw Error(kIndexError, "List index out of bounds (" + std::to_string(index) + ")");
    length = 0;
    isNull = true;
    if (state_ != DataSetState::Browse && !d_->pending.empty()) {
        const Impl::Pending& p = d_->pending[static_cast<size_t>(index)];
        if (p.assigned) {
            isNull = p.isNull;
            length = p.value.size();
            return p.value.data();
        }
    }
    if (state_ == DataSetState::Insert || d_->current < 0)
        return "";
    return Row::cell(d_->rows[static_cast<size_t>(d_->current)].get(), d_->columns.size(),
                     static_cast<size_t>(index), length, isNull);
}

void DataSet::assign(int index, const std::string* value)
{
    requireActive();
    if (state_ == DataSetState::Browse)
        edit();
    if (d_->pending.size() != d_->columns.size())
        d_->pending.assign(d_->columns.size(), {});
    Impl::Pending& p = d_->pending.at(static_cast<size_t>(index));
    p.assigned = true;
    p.isNull = value == nullptr;
    p.value = value ? *value : std::string();
    modified_ = true;
    notifyRecordChanged(fields_.at(static_cast<size_t>(index)));
}

void DataSet::leaveEdit(bool notify)
{
    d_->pending.clear();
    d_->insertAt = -1;
    modified_ = false;
    bof_ = eof_ = d_->rows.empty();
    setState(DataSetState::Browse);
    if (notify)
        notifyDataSetChanged();
}

void DataSet::settle()
{
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert)
        return;
    notifyUpdateData();
    if (modified_)
        writePending();
    else
        leaveEdit(true);
}

void DataSet::checkBrowseMode()
{
    settle();
}

void DataSet::first()
{
    requireActive();
    settle();
    if (!d_->rows.empty())
        d_->current = 0;
    bof_ = true;
    eof_ = d_->rows.empty();
    notifyDataSetChanged();
}

void DataSet::last()
{
    requireActive();
    settle();
    if (!d_->rows.empty())
        d_->current = static_cast<int>(d_->rows.size()) - 1;
    eof_ = true;
    bof_ = d_->rows.empty();
    notifyDataSetChanged();
}

void DataSet::next()
{
    requireActive();
    settle();
    if (d_->rows.empty()) {
        bof_ = eof_ = true;
    } else {
        bof_ = eof_ = false;
        if (d_->current + 1 < static_cast<int>(d_->rows.size()))
            ++d_->current;
        else
            eof_ = true;
    }
    notifyDataSetChanged();
}

void DataSet::prior()
{
    requireActive();
    settle();
    if (d_->rows.empty()) {
        bof_ = eof_ = true;
    } else {
        bof_ = eof_ = false;
        if (d_->current > 0)
            --d_->current;
        else
            bof_ = true;
    }
    notifyDataSetChanged();
}

void DataSet::edit()
{
    requireActive();
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert)
        return;
    requireModifiable();
    if (d_->rows.empty()) {
        insert();
        return;
    }
    d_->pending.assign(d_->columns.size(), {});
    modified_ = false;
    setState(DataSetState::Edit);
}

void DataSet::insert()
{
    requireActive();
    requireModifiable();
    settle();
    d_->insertAt = d_->current < 0 ? 0 : d_->current;
    d_->pending.assign(d_->columns.size(), {});
    modified_ = false;
    setState(DataSetState::Insert);
    notifyDataSetChanged();
}

void DataSet::cancel()
{
    requireActive();
    if (state_ == DataSetState::Browse)
        return;
    leaveEdit(true);
}

void DataSet::post()
{
    requireActive();
    if (state_ != DataSetState::Edit && state_ != DataSetState::Insert)
        throw Error(kDatabaseError, name_ + ": Dataset not in edit or insert mode");
    notifyUpdateData();
    writePending();
}

namespace {

// " AND CAST(c AS TEXT) IS ? COLLATE BINARY" for every column: the row must
// still hold exactly the bytes the snapshot read, compared byte for byte
// whatever the column's affinity or collation.
std::string unchangedCondition(const std::vector<std::string>& columns)
{
    std::string sql;
    for (const std::string& c : columns)
        sql += " AND CAST(" + quoteIdentifier(c) + " AS TEXT) IS ? COLLATE BINARY";
    return sql;
}

} // namespace

void DataSet::writePending()
{
    Impl& d = *d_;
    sqlite3* db = connection_ ? connection_->handle()
                              : throw Error(kDatabaseError, name_ + ": No connection is set");
    requireModifiable();
    const std::string prefix = name_ + ": ";
    const std::string table = quoteIdentifier(updateTable());
    const size_t n = d.columns.size();
    if (d.pending.size() != n)
        d.pending.assign(n, {});

    if (state_ == DataSetState::Edit && !modified_) {
        leaveEdit(true);
        return;
    }

    int64_t id = 0;
    if (state_ == DataSetState::Edit) {
        const char* row = d.rows[static_cast<size_t>(d.current)].get();
        std::string sql = "UPDATE " + table + " SET ";
        bool firstSet = true;
        for (size_t i = 0; i < n; ++i) {
            if (!d.pending[i].assigned)
                continue;
            if (!firstSet)
                sql += ", ";
            sql += quoteIdentifier(d.columns[i]) + " = ?";
            firstSet = false;
        }
        sql += " WHERE " + d.rowidName + " = ?" + unchangedCondition(d.columns);
        Statement st;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), st.out(), nullptr);
        if (rc != SQLITE_OK)
            detail::throwEngineError(db, rc, prefix);
        int at = 1;
        for (size_t i = 0; i < n; ++i)
            if (d.pending[i].assigned)
                bindText(db, st.get(), at++, d.pending[i].value.data(), d.pending[i].value.size(),
                         d.pending[i].isNull, prefix);
        id = Row::rowid(row);
        sqlite3_bind_int64(st.get(), at++, id);
        for (size_t i = 0; i < n; ++i) {
            size_t length;
            bool isNull;
            const char* p = Row::cell(row, n, i, length, isNull);
            bindText(db, st.get(), at++, p, length, isNull, prefix);
        }
        rc = sqlite3_step(st.get());
        if (rc != SQLITE_DONE)
            detail::throwEngineError(db, rc, prefix);
        if (sqlite3_changes(db) == 0)
            throw Error(kStoreError, prefix + "The row was changed or deleted by another user since it was read");
    } else {
        std::string sql = "INSERT INTO " + table;
        std::string names, marks;
        for (size_t i = 0; i < n; ++i) {
            if (!d.pending[i].assigned)
                continue;
            if (!names.empty()) {
                names += ", ";
                marks += ", ";
            }
            names += quoteIdentifier(d.columns[i]);
            marks += "?";
        }
        sql += names.empty() ? std::string(" DEFAULT VALUES") : " (" + names + ") VALUES (" + marks + ")";
        Statement st;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), st.out(), nullptr);
        if (rc != SQLITE_OK)
            detail::throwEngineError(db, rc, prefix);
        int at = 1;
        for (size_t i = 0; i < n; ++i)
            if (d.pending[i].assigned)
                bindText(db, st.get(), at++, d.pending[i].value.data(), d.pending[i].value.size(),
                         d.pending[i].isNull, prefix);
        rc = sqlite3_step(st.get());
        if (rc != SQLITE_DONE)
            detail::throwEngineError(db, rc, prefix);
        id = sqlite3_last_insert_rowid(db);
    }

    // The row as the file now holds it (defaults, affinity conversions); the
    // values just written stand in when it cannot be read back.
    std::unique_ptr<char[]> fresh;
    {
        const std::string sql = "SELECT " + d.rowidName + ", * FROM " + table + " WHERE " + d.rowidName + " = ?";
        Statement st;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), st.out(), nullptr) == SQLITE_OK
            && sqlite3_column_count(st.get()) == static_cast<int>(n + 1)) {
            sqlite3_bind_int64(st.get(), 1, id);
            if (sqlite3_step(st.get()) == SQLITE_ROW) {
                std::vector<const char*> texts(n);
                std::vector<size_t> lengths(n);
                std::unique_ptr<bool[]> nulls(new bool[n ? n : 1]);
                bool ok = true;
                for (size_t i = 0; i < n && ok; ++i) {
                    const int c = static_cast<int>(i) + 1;
                    const unsigned char* t = sqlite3_column_text(st.get(), c);
                    ok = t || sqlite3_column_type(st.get(), c) == SQLITE_NULL;
                    texts[i] = t ? reinterpret_cast<const char*>(t) : "";
                    lengths[i] = t ? static_cast<size_t>(sqlite3_column_bytes(st.get(), c)) : 0;
                    nulls[i] = !t;
                }
                if (ok)
                    fresh = Row::make(id, n, texts.data(), lengths.data(), nulls.get());
            }
        }
    }
    if (!fresh) {
        std::vector<const char*> texts(n);
        std::vector<size_t> lengths(n);
        std::unique_ptr<bool[]> nulls(new bool[n ? n : 1]);
        for (size_t i = 0; i < n; ++i) {
            const Impl::Pending& p = d.pending[i];
            if (p.assigned) {
                texts[i] = p.value.data();
                lengths[i] = p.value.size();
                nulls[i] = p.isNull;
            } else if (state_ == DataSetState::Edit) {
                texts[i] = Row::cell(d.rows[static_cast<size_t>(d.current)].get(), n, i, lengths[i], nulls[i]);
            } else {
                texts[i] = "";
                lengths[i] = 0;
                nulls[i] = true;
            }
        }
        fresh = Row::make(id, n, texts.data(), lengths.data(), nulls.get());
    }

    if (state_ == DataSetState::Edit) {
        d.rows[static_cast<size_t>(d.current)] = std::move(fresh);
    } else {
        const int at = std::clamp(d.insertAt, 0, static_cast<int>(d.rows.size()));
        d.rows.insert(d.rows.begin() + at, std::move(fresh));
        d.current = at;
    }
    bof_ = eof_ = false;
    d.pending.clear();
    d.insertAt = -1;
    modified_ = false;
    setState(DataSetState::Browse);
    notifyDataSetChanged();
}

void DataSet::remove()
{
    requireActive();
    if (state_ == DataSetState::Insert) {
        leaveEdit(true);
        return;
    }
    requireModifiable();
    Impl& d = *d_;
    if (d.rows.empty())
        throw Error(kDatabaseError, name_ + ": Cannot perform this operation on an empty dataset");
    sqlite3* db = connection_->handle();
    const std::string prefix = name_ + ": ";
    const char* row = d.rows[static_cast<size_t>(d.current)].get();
    const size_t n = d.columns.size();
    const std::string sql = "DELETE FROM " + quoteIdentifier(updateTable()) + " WHERE " + d.rowidName + " = ?"
        + unchangedCondition(d.columns);
    Statement st;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), st.out(), nullptr);
    if (rc != SQLITE_OK)
        detail::throwEngineError(db, rc, prefix);
    sqlite3_bind_int64(st.get(), 1, Row::rowid(row));
    for (size_t i = 0; i < n; ++i) {
        size_t length;
        bool isNull;
        const char* p = Row::cell(row, n, i, length, isNull);
        bindText(db, st.get(), static_cast<int>(i) + 2, p, length, isNull, prefix);
    }
    rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE)
        detail::throwEngineError(db, rc, prefix);
    if (sqlite3_changes(db) == 0)
        throw Error(kStoreError, prefix + "The row was changed or deleted by another user since it was read");

    d.rows.erase(d.rows.begin() + d.current);
    if (d.current >= static_cast<int>(d.rows.size()))
        d.current = static_cast<int>(d.rows.size()) - 1;
    leaveEdit(true);
}

void DataSet::refresh()
{
    requireActive();
    settle();
    Impl fresh;
    readSnapshot(fresh, true);
    Impl& d = *d_;
    int at = -1;
    if (d.current >= 0 && !d.rowidName.empty()) {
        const int64_t id = Row::rowid(d.rows[static_cast<size_t>(d.current)].get());
        for (size_t i = 0; i < fresh.rows.size(); ++i)
            if (Row::rowid(fresh.rows[i].get()) == id) {
                at = static_cast<int>(i);
                break;
            }
    }
    if (at < 0)
        at = std::min(d.current, static_cast<int>(fresh.rows.size()) - 1);
    if (at < 0 && !fresh.rows.empty())
        at = 0;
    d.rows = std::move(fresh.rows);
    d.current = at;
    bof_ = eof_ = d.rows.empty();
    notifyDataSetChanged();
}

Field& DataSet::field(int index)
{
    requireActive();
    if (index < 0 || index >= fieldCount())
        throw Error(kIndexError, "List index out of bounds (" + std::to_string(index) + ")");
    return *fields_[static_cast<size_t>(index)];
}

Field* DataSet::findField(const std::string& name)
{
    for (Field* f : fields_)
        if (detail::equalsIgnoringCase(f->fieldName(), name))
            return f;
    return nullptr;
}

Field& DataSet::fieldByName(const std::string& name)
{
    requireActive();
    if (Field* f = findField(name))
        return *f;
    throw Error(kDatabaseError, name_ + ": Field '" + name + "' not found");
}

void DataSet::attach(DataSource* ds)
{
    if (ds && std::find(sources_.begin(), sources_.end(), ds) == sources_.end())
        sources_.push_back(ds);
}

void DataSet::detach(DataSource* ds)
{
    sources_.erase(std::remove(sources_.begin(), sources_.end(), ds), sources_.end());
}

// ---------------------------------------------------------------- Table, query

std::string Table::selectSql() const
{
    if (tableName_.empty())
        throw Error(kDatabaseError, name() + ": No table name is set");
    return "SELECT * FROM " + quoteIdentifier(tableName_);
}

std::string QueryDataSet::selectSql() const
{
    if (commandText_.empty())
        throw Error(kDatabaseError, name() + ": No command text is set");
    return commandText_;
}

} // namespace kar
