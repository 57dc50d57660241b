#include "data/DataSet.h"

#include "base/Error.h"
#include "base/Translate.h"
#include "data/Connection.h"
#include "data/DataSource.h"
#include "data/Engine.h"
#include "data/SqliteSupport.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kar {

using detail::CellRef;
using detail::quoteIdentifier;

// A row of the snapshot is one heap block: its identity (the engine's own:
// SQLite's rowid, the server's tuple id), then one 32-bit end offset per
// column (top bit: the value is null), then the column texts back to back.
// One allocation per row keeps a million-row snapshot close to the size of
// its texts. Every row of every engine is built here.
struct DataSet::Row {
    static constexpr uint32_t kNull = 0x80000000u;
    static constexpr size_t kMaxBytes = 0x7fffffffu;

    static size_t headerSize(size_t columns) { return sizeof(int64_t) + columns * sizeof(uint32_t); }

    static int64_t identity(const char* row)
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

    static std::vector<CellRef> cells(const char* row, size_t columns)
    {
        std::vector<CellRef> out(columns);
        for (size_t i = 0; i < columns; ++i)
            out[i].data = cell(row, columns, i, out[i].size, out[i].isNull);
        return out;
    }

    static std::unique_ptr<char[]> make(int64_t id, size_t columns, const CellRef* cells)
    {
        size_t total = 0;
        for (size_t i = 0; i < columns; ++i) {
            total += cells[i].size;
            if (total > kMaxBytes)
                throw Error(kDatabaseError, translate("Store", "A row is too large to be held in memory"));
        }
        std::unique_ptr<char[]> row(new char[headerSize(columns) + total]);
        char* p = row.get();
        std::memcpy(p, &id, sizeof id);
        char* data = p + headerSize(columns);
        uint32_t at = 0;
        for (size_t i = 0; i < columns; ++i) {
            if (cells[i].size)
                std::memcpy(data + at, cells[i].data, cells[i].size);
            at += static_cast<uint32_t>(cells[i].size);
            const uint32_t e = at | (cells[i].isNull ? kNull : 0u);
            std::memcpy(p + sizeof(int64_t) + i * sizeof(uint32_t), &e, sizeof e);
        }
        return row;
    }
};

struct DataSet::Impl {
    using Pending = detail::PendingValue;

    std::vector<std::string> columns;
    bool identified = false; // rows carry identities that writes accept
    bool writable = false;   // this connection may change the table
    std::vector<std::unique_ptr<char[]>> rows;
    int current = -1;
    int insertAt = -1;
    std::vector<Pending> pending;
};

namespace {

// Collects what an engine reads into snapshot rows.
template <typename Make>
class Collector : public detail::RowSink {
public:
    Collector(std::vector<std::string>& columns, std::vector<std::unique_ptr<char[]>>& rows, Make make)
        : columns_(columns), rows_(rows), make_(make)
    {
    }
    void columns(std::vector<std::string> names) override { columns_ = std::move(names); }
    void row(int64_t identity, const CellRef* cells) override
    {
        rows_.push_back(make_(identity, columns_.size(), cells));
    }

private:
    std::vector<std::string>& columns_;
    std::vector<std::unique_ptr<char[]>>& rows_;
    Make make_;
};

// Keeps the one row a write hands back.
template <typename Make>
class FreshRow : public detail::RowSink {
public:
    FreshRow(size_t columns, Make make) : columns_(columns), make_(make) {}
    void columns(std::vector<std::string>) override {}
    void row(int64_t identity, const CellRef* cells) override { row_ = make_(identity, columns_, cells); }
    std::unique_ptr<char[]> row_;

private:
    size_t columns_;
    Make make_;
};

} // namespace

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
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "Cannot modify a read-only dataset"));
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
    return state_ != DataSetState::Inactive && writable() && d_->writable && connection_ && !connection_->readOnly();
}

void DataSet::readSnapshot(Impl& into, bool forRefresh) const
{
    if (!connection_)
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "No connection is set"));
    if (!connection_->connected())
        throw Error(kDatabaseError,
                    name_ + ": " + translate("Store", "The connection %1 is not open", {connection_->name()}));
    detail::Engine& engine = connection_->engine();
    const std::string prefix = name_ + ": ";
    const std::string sql = selectSql();

    std::vector<std::string> columns;
    std::vector<std::unique_ptr<char[]>> rows;
    Collector collect(columns, rows, &Row::make);
    bool tableWritable = false;
    if (writable())
        engine.readTable(prefix, updateTable(), collect, tableWritable);
    else
        engine.readQuery(prefix, sql, collect);
    if (forRefresh && columns != d_->columns)
        throw Error(kDatabaseError,
                    name_ + ": " + translate("Store", "The table's columns have changed; close and open it again"));

    into.columns = std::move(columns);
    into.identified = writable();
    into.writable = tableWritable;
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
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "Dataset not in edit or insert mode"));
    notifyUpdateData();
    writePending();
}

void DataSet::writePending()
{
    Impl& d = *d_;
    if (!connection_)
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "No connection is set"));
    detail::Engine& engine = connection_->engine();
    requireModifiable();
    const std::string prefix = name_ + ": ";
    const size_t n = d.columns.size();
    if (d.pending.size() != n)
        d.pending.assign(n, {});

    if (state_ == DataSetState::Edit && !modified_) {
        leaveEdit(true);
        return;
    }

    FreshRow fresh(n, &Row::make);
    int64_t id = 0;
    if (state_ == DataSetState::Edit) {
        const char* row = d.rows[static_cast<size_t>(d.current)].get();
        id = Row::identity(row);
        const std::vector<CellRef> originals = Row::cells(row, n);
        engine.updateRow(prefix, updateTable(), d.columns, id, originals.data(), d.pending, fresh);
    } else {
        engine.insertRow(prefix, updateTable(), d.columns, d.pending, fresh);
    }

    // The row as the database now holds it (defaults, conversions); the
    // values just written stand in when it could not be read back.
    std::unique_ptr<char[]> stored = std::move(fresh.row_);
    if (!stored) {
        std::vector<CellRef> cells(n);
        for (size_t i = 0; i < n; ++i) {
            const Impl::Pending& p = d.pending[i];
            if (p.assigned)
                cells[i] = CellRef{p.value.data(), p.value.size(), p.isNull};
            else if (state_ == DataSetState::Edit)
                cells[i].data = Row::cell(d.rows[static_cast<size_t>(d.current)].get(), n, i, cells[i].size,
                                          cells[i].isNull);
        }
        stored = Row::make(id, n, cells.data());
    }

    if (state_ == DataSetState::Edit) {
        d.rows[static_cast<size_t>(d.current)] = std::move(stored);
    } else {
        const int at = std::clamp(d.insertAt, 0, static_cast<int>(d.rows.size()));
        d.rows.insert(d.rows.begin() + at, std::move(stored));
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
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "Cannot perform this operation on an empty dataset"));
    detail::Engine& engine = connection_->engine();
    const char* row = d.rows[static_cast<size_t>(d.current)].get();
    const std::vector<CellRef> originals = Row::cells(row, d.columns.size());
    engine.deleteRow(name_ + ": ", updateTable(), d.columns, Row::identity(row), originals.data());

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
    if (d.current >= 0 && d.identified) {
        const int64_t id = Row::identity(d.rows[static_cast<size_t>(d.current)].get());
        for (size_t i = 0; i < fresh.rows.size(); ++i)
            if (Row::identity(fresh.rows[i].get()) == id) {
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
        throw Error(kDatabaseError, name() + ": " + translate("Store", "No table name is set"));
    return "SELECT * FROM " + quoteIdentifier(tableName_);
}

std::string QueryDataSet::selectSql() const
{
    if (commandText_.empty())
        throw Error(kDatabaseError, name() + ": " + translate("Store", "No command text is set"));
    return commandText_;
}

} // namespace kar
