#include "data/DataSet.h"

#include "base/Error.h"
#include "base/Translate.h"
#include "data/Connection.h"
#include "data/DataSource.h"
#include "data/Engine.h"
#include "data/SqliteSupport.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>

namespace kar {

using detail::CellRef;
using detail::quoteIdentifier;

namespace {

// What openFirstRowFirst reads before it returns: at most so many rows, for
// at most so long (a fraction of a frame).
constexpr size_t kFirstSliceRows = 256;
constexpr std::chrono::milliseconds kFirstSlice(1);

// The snapshot's rows, packed. A row is its identity (the engine's own:
// SQLite's rowid, the server's tuple id) as a zigzag varint, then for each
// column a varint of twice its length (plus one when null) and its bytes.
// Rows are written back to back into 1 MiB chunks that never move, and the
// index holds a pointer to each: a million-row snapshot costs its texts, a
// few bytes a row and one pointer. Every row of every engine is kept here.
// A row replaced by a write leaves its old bytes in the chunk until close.
class RowStore {
public:
    static constexpr size_t kMaxBytes = 0x7fffffffu;

    size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }
    const char* row(size_t i) const { return index_[i]; }

    static int64_t identity(const char* row)
    {
        const uint64_t z = varint(row);
        return static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1);
    }

    // Pointer to the text of `column`, its length and whether it is null.
    static const char* cell(const char* row, size_t column, size_t& length, bool& isNull)
    {
        varint(row);
        for (size_t i = 0;; ++i) {
            const uint64_t v = varint(row);
            length = static_cast<size_t>(v >> 1);
            if (i == column) {
                isNull = (v & 1) != 0;
                return row;
            }
            row += length;
        }
    }

    static std::vector<CellRef> cells(const char* row, size_t columns)
    {
        std::vector<CellRef> out(columns);
        varint(row);
        for (size_t i = 0; i < columns; ++i) {
            const uint64_t v = varint(row);
            out[i] = CellRef{row, static_cast<size_t>(v >> 1), (v & 1) != 0};
            row += out[i].size;
        }
        return out;
    }

    void append(int64_t id, size_t columns, const CellRef* cells) { index_.push_back(write(id, columns, cells)); }
    void insert(size_t at, int64_t id, size_t columns, const CellRef* cells)
    {
        const char* r = write(id, columns, cells);
        index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(at), r);
    }
    void replace(size_t at, int64_t id, size_t columns, const CellRef* cells) { index_[at] = write(id, columns, cells); }
    void erase(size_t at) { index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(at)); }

    // The position of the first row whose identity is not below `id`, for
    // rows in ascending order of identity.
    size_t lowerBound(int64_t id) const
    {
        size_t lo = 0, hi = index_.size();
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (identity(index_[mid]) < id)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

private:
    static constexpr size_t kChunk = 1u << 20;

    static uint64_t varint(const char*& p)
    {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const auto b = static_cast<unsigned char>(*p++);
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
    }
    static size_t varintSize(uint64_t v)
    {
        size_t n = 1;
        while (v >= 0x80) {
            v >>= 7;
            ++n;
        }
        return n;
    }
    static char* putVarint(char* p, uint64_t v)
    {
        while (v >= 0x80) {
            *p++ = static_cast<char>((v & 0x7f) | 0x80);
            v >>= 7;
        }
        *p++ = static_cast<char>(v);
        return p;
    }

    const char* write(int64_t id, size_t columns, const CellRef* cells)
    {
        const uint64_t z = (static_cast<uint64_t>(id) << 1) ^ static_cast<uint64_t>(id >> 63);
        size_t texts = 0;
        size_t bytes = varintSize(z);
        for (size_t i = 0; i < columns; ++i) {
            texts += cells[i].size;
            if (texts > kMaxBytes)
                throw Error(kDatabaseError, translate("Store", "A row is too large to be held in memory"));
            bytes += varintSize(uint64_t(cells[i].size) * 2 + 1) + cells[i].size;
        }
        char* start = reserve(bytes);
        char* p = putVarint(start, z);
        for (size_t i = 0; i < columns; ++i) {
            p = putVarint(p, uint64_t(cells[i].size) * 2 + (cells[i].isNull ? 1 : 0));
            if (cells[i].size)
                std::memcpy(p, cells[i].data, cells[i].size);
            p += cells[i].size;
        }
        return start;
    }

    char* reserve(size_t bytes)
    {
        if (bytes > kChunk / 4) {
            // A large row gets a block of its own; the open chunk stays open.
            chunks_.emplace_back(new char[bytes]);
            return chunks_.back().get();
        }
        if (bytes > left_) {
            chunks_.emplace_back(new char[kChunk]);
            free_ = chunks_.back().get();
            left_ = kChunk;
        }
        char* p = free_;
        free_ += bytes;
        left_ -= bytes;
        return p;
    }

    std::vector<std::unique_ptr<char[]>> chunks_;
    char* free_ = nullptr;
    size_t left_ = 0;
    std::deque<const char*> index_;
};

// One row as a write hands it back, kept until it goes into the store.
struct HeldRow {
    int64_t identity = 0;
    std::vector<std::string> texts;
    std::vector<bool> nulls;

    std::vector<CellRef> cells() const
    {
        std::vector<CellRef> out(texts.size());
        for (size_t i = 0; i < texts.size(); ++i)
            out[i] = CellRef{texts[i].data(), texts[i].size(), static_cast<bool>(nulls[i])};
        return out;
    }
};

// Keeps the rows a write or a continued read hands back.
class HeldRows : public detail::RowSink {
public:
    explicit HeldRows(size_t columns) : columns_(columns) {}
    void columns(std::vector<std::string>) override {}
    void row(int64_t identity, const CellRef* cells) override
    {
        HeldRow r;
        r.identity = identity;
        for (size_t i = 0; i < columns_; ++i) {
            r.texts.emplace_back(cells[i].data, cells[i].size);
            r.nulls.push_back(cells[i].isNull);
        }
        rows.push_back(std::move(r));
    }
    std::vector<HeldRow> rows;

private:
    size_t columns_;
};

} // namespace

struct DataSet::Impl {
    using Pending = detail::PendingValue;

    // Collects what an engine reads into the snapshot's rows, noting
    // whether the identities come in ascending order (a continued snapshot
    // puts new rows in their place by identity, so it needs that order).
    class Collector : public detail::RowSink {
    public:
        explicit Collector(Impl& into) : into_(into) {}
        void columns(std::vector<std::string> names) override { into_.columns = std::move(names); }
        void row(int64_t identity, const CellRef* cells) override
        {
            if (!into_.rows.empty() && identity <= last_)
                into_.ascending = false;
            last_ = identity;
            into_.rows.append(identity, into_.columns.size(), cells);
        }

    private:
        Impl& into_;
        int64_t last_ = 0;
    };

    std::vector<std::string> columns;
    bool identified = false; // rows carry identities that writes accept
    bool writable = false;   // this connection may change the table
    RowStore rows;
    int current = -1;
    int insertAt = -1;
    std::vector<Pending> pending;

    // The read still in progress, and the sink it fills (declared first:
    // the read must go before its sink).
    std::unique_ptr<Collector> collector;
    std::unique_ptr<detail::TableRead> reading;
    // Where the complete snapshot stands, when the engine can tell and the
    // rows are in ascending order of identity.
    std::optional<detail::SnapshotMark> mark;
    bool ascending = true;

    // Ends a read that is complete, taking its mark.
    void settleRead()
    {
        if (reading && reading->done()) {
            if (ascending)
                mark = reading->mark();
            reading.reset();
            collector.reset();
        }
    }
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
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "Cannot modify a read-only dataset"));
}

bool DataSet::isEmpty() const
{
    // A read in progress has its first row already: emptiness is known.
    return state_ == DataSetState::Inactive || (d_->rows.empty() && state_ != DataSetState::Insert);
}

int DataSet::recordCount() const
{
    if (state_ == DataSetState::Inactive)
        return 0;
    if (d_->reading)
        const_cast<DataSet*>(this)->finishReading();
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

std::unique_ptr<DataSet::Impl> DataSet::startRead(bool forRefresh, bool whole) const
{
    if (!connection_)
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "No connection is set"));
    if (!connection_->connected())
        throw Error(kDatabaseError,
                    name_ + ": " + translate("Store", "The connection %1 is not open", {connection_->name()}));
    detail::Engine& engine = connection_->engine();
    const std::string prefix = name_ + ": ";
    const std::string sql = selectSql();

    auto fresh = std::make_unique<Impl>();
    fresh->collector = std::make_unique<Impl::Collector>(*fresh);
    bool tableWritable = false;
    if (writable()) {
        fresh->reading = engine.beginTable(prefix, updateTable(), *fresh->collector, tableWritable);
        if (whole)
            while (!fresh->reading->done())
                fresh->reading->fetch(std::numeric_limits<size_t>::max());
        fresh->settleRead();
    } else {
        engine.readQuery(prefix, sql, *fresh->collector);
        fresh->collector.reset();
    }
    if (forRefresh && fresh->columns != d_->columns)
        throw Error(kDatabaseError,
                    name_ + ": " + translate("Store", "The table's columns have changed; close and open it again"));
    fresh->identified = writable();
    fresh->writable = tableWritable;
    return fresh;
}

std::unique_ptr<DataSet::Impl> DataSet::continueParked()
{
    std::unique_ptr<Impl> kept = std::move(parked_);
    if (!kept || !kept->mark || !writable() || !connection_ || !connection_->connected())
        return nullptr;
    detail::Engine& engine = connection_->engine();
    HeldRows added(kept->columns.size());
    detail::SnapshotMark now;
    if (!engine.readAddedSince(name_ + ": ", updateTable(), *kept->mark, kept->columns, added, now))
        return nullptr;
    std::sort(added.rows.begin(), added.rows.end(),
              [](const HeldRow& a, const HeldRow& b) { return a.identity < b.identity; });
    const size_t n = kept->columns.size();
    for (const HeldRow& r : added.rows) {
        const size_t at = kept->rows.lowerBound(r.identity);
        if (at < kept->rows.size() && RowStore::identity(kept->rows.row(at)) == r.identity)
            return nullptr; // not new after all: read everything
        const std::vector<CellRef> cells = r.cells();
        kept->rows.insert(at, r.identity, n, cells.data());
    }
    kept->mark = std::move(now);
    kept->writable = !engine.readOnly();
    kept->current = -1;
    kept->insertAt = -1;
    kept->pending.clear();
    return kept;
}

void DataSet::openWith(std::unique_ptr<Impl> fresh)
{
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

void DataSet::setActive(bool active)
{
    if (active == this->active())
        return;
    if (!active) {
        // A whole snapshot whose place the engine knows is kept for the
        // next opening; a read still in progress is abandoned.
        d_->settleRead();
        if (!d_->reading && d_->mark && d_->identified) {
            d_->pending.clear();
            parked_ = std::move(d_);
        } else {
            parked_.reset();
        }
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

    std::unique_ptr<Impl> fresh = continueParked();
    const bool continued = fresh != nullptr;
    if (!fresh)
        fresh = startRead(false, true);
    continued_ = continued;
    openWith(std::move(fresh));
}

void DataSet::openFirstRowFirst()
{
    if (active())
        return;
    parked_.reset();
    std::unique_ptr<Impl> fresh = startRead(false, false);
    // A small table is read whole at once (its read transaction over before
    // anyone could notice); a large one goes on from where this slice ends.
    const auto until = std::chrono::steady_clock::now() + kFirstSlice;
    while (fresh->reading && fresh->rows.size() < kFirstSliceRows && fresh->reading->fetch(64)
           && std::chrono::steady_clock::now() < until) {
    }
    fresh->settleRead();
    continued_ = false;
    openWith(std::move(fresh));
}

bool DataSet::readingRows() const
{
    return state_ != DataSetState::Inactive && d_->reading != nullptr;
}

bool DataSet::readMoreRows(std::chrono::nanoseconds budget)
{
    if (!readingRows())
        return false;
    // Called between events, also from a nested loop that waits for the
    // same connection: then the next turn reads.
    if (!d_->reading->ready())
        return true;
    return readRows(budget);
}

bool DataSet::readRows(std::chrono::nanoseconds budget)
{
    if (!readingRows())
        return false;
    const auto until = std::chrono::steady_clock::now() + budget;
    try {
        while (d_->reading->fetch(256) && std::chrono::steady_clock::now() < until) {
        }
    } catch (...) {
        // The snapshot cannot be completed: the table closes, as when its
        // opening fails. A fetch refused for now leaves it as it is.
        if (d_->reading && d_->reading->failed())
            setActive(false);
        throw;
    }
    d_->settleRead();
    return d_->reading != nullptr;
}

void DataSet::finishReading()
{
    while (readRows(std::chrono::hours(1))) {
    }
}

void DataSet::readRowsUpTo(size_t count)
{
    while (readingRows() && d_->rows.size() < count)
        readRows(std::chrono::milliseconds(0));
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
    return RowStore::cell(d_->rows.row(static_cast<size_t>(d_->current)), static_cast<size_t>(index), length,
                          isNull);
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
    finishReading();
    requireActive();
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
    if (d_->current >= 0)
        readRowsUpTo(static_cast<size_t>(d_->current) + 2);
    requireActive();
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
    if (!connection_)
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "No connection is set"));
    detail::Engine& engine = connection_->engine();
    requireModifiable();
    // The whole snapshot first: the write must not land inside its read.
    finishReading();
    Impl& d = *d_;
    const std::string prefix = name_ + ": ";
    const size_t n = d.columns.size();
    if (d.pending.size() != n)
        d.pending.assign(n, {});

    if (state_ == DataSetState::Edit && !modified_) {
        leaveEdit(true);
        return;
    }

    HeldRows fresh(n);
    int64_t id = 0;
    if (state_ == DataSetState::Edit) {
        const char* row = d.rows.row(static_cast<size_t>(d.current));
        id = RowStore::identity(row);
        const std::vector<CellRef> originals = RowStore::cells(row, n);
        engine.updateRow(prefix, updateTable(), d.columns, id, originals.data(), d.pending, fresh);
    } else {
        engine.insertRow(prefix, updateTable(), d.columns, d.pending, fresh);
    }

    // The row as the database now holds it (defaults, conversions); the
    // values just written stand in when it could not be read back.
    std::vector<CellRef> cells;
    if (!fresh.rows.empty()) {
        id = fresh.rows.back().identity;
        cells = fresh.rows.back().cells();
    } else {
        cells.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const Impl::Pending& p = d.pending[i];
            if (p.assigned)
                cells[i] = CellRef{p.value.data(), p.value.size(), p.isNull};
            else if (state_ == DataSetState::Edit)
                cells[i].data = RowStore::cell(d.rows.row(static_cast<size_t>(d.current)), i, cells[i].size,
                                               cells[i].isNull);
        }
    }

    if (state_ == DataSetState::Edit) {
        d.rows.replace(static_cast<size_t>(d.current), id, n, cells.data());
    } else {
        const int at = std::clamp(d.insertAt, 0, static_cast<int>(d.rows.size()));
        d.rows.insert(static_cast<size_t>(at), id, n, cells.data());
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
    // The row that follows the deleted one must be known, and the write
    // must not land inside the snapshot's read.
    finishReading();
    requireActive();
    Impl& d = *d_;
    if (d.rows.empty())
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "Cannot perform this operation on an empty dataset"));
    detail::Engine& engine = connection_->engine();
    const char* row = d.rows.row(static_cast<size_t>(d.current));
    const std::vector<CellRef> originals = RowStore::cells(row, d.columns.size());
    engine.deleteRow(name_ + ": ", updateTable(), d.columns, RowStore::identity(row), originals.data());

    d.rows.erase(static_cast<size_t>(d.current));
    if (d.current >= static_cast<int>(d.rows.size()))
        d.current = static_cast<int>(d.rows.size()) - 1;
    leaveEdit(true);
}

void DataSet::refresh()
{
    requireActive();
    settle();
    // The rows are read again anyway: a read in progress is given up.
    d_->reading.reset();
    d_->collector.reset();
    std::unique_ptr<Impl> fresh = startRead(true, true);
    Impl& d = *d_;
    int at = -1;
    if (d.current >= 0 && d.identified) {
        const int64_t id = RowStore::identity(d.rows.row(static_cast<size_t>(d.current)));
        for (size_t i = 0; i < fresh->rows.size(); ++i)
            if (RowStore::identity(fresh->rows.row(i)) == id) {
                at = static_cast<int>(i);
                break;
            }
    }
    if (at < 0)
        at = std::min(d.current, static_cast<int>(fresh->rows.size()) - 1);
    if (at < 0 && !fresh->rows.empty())
        at = 0;
    fresh->current = at;
    fresh->identified = d.identified;
    d_ = std::move(fresh);
    bof_ = eof_ = d_->rows.empty();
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
