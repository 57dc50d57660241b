#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/Command.h"

namespace kar {

class Connection;
class DataSet;
class DataSource;

enum class DataSetState { Inactive, Browse, Edit, Insert };

// One column of the current row. Values are text (UTF-8 bytes as stored);
// null reads as "". Owned by its dataset and made afresh at every opening.
class Field {
public:
    Field(DataSet& owner, std::string name, int index) : owner_(owner), name_(std::move(name)), index_(index) {}

    const std::string& fieldName() const { return name_; }
    int index() const { return index_; }

    std::string asString() const;
    bool isNull() const;
    // Sets the value of the row being edited or inserted. In browse state it
    // first asks the dataset to edit (throws when it cannot). Notifies links.
    void setAsString(const std::string& value);
    void clear(); // set to null

    DataSet& dataSet() const { return owner_; }

private:
    DataSet& owner_;
    std::string name_;
    int index_;
};

// A client-side static snapshot of one query's rows with cursor, states and
// optimistic writes, the same on every engine of the connection. Opening
// reads every row (with the engine's own row identity: SQLite's rowid, the
// server's tuple id) into memory; Post and Delete write straight to the
// database with bound parameters and identify the row by that identity and
// its original values compared as text, so a row changed or deleted by
// another copy since it was read is never overwritten.
//
// A table's snapshot is kept while it is closed; opening it again on the
// same database reads only the rows inserted through the connection since,
// when the engine can tell that nothing else changed (otherwise, and at the
// least doubt, every row is read again). Either way the rows are those a
// full read gives, in its order.
//
// Every operation that needs an open dataset throws
// Error("<name>: Cannot perform this operation on a closed dataset").
class DataSet {
public:
    explicit DataSet(std::string name);
    virtual ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    const std::string& name() const { return name_; }
    void setConnection(Connection* c) { connection_ = c; }
    Connection* connection() const { return connection_; }

    // Open / close. Opening needs a connected connection; the cursor then
    // stands on the first row with the beginning flag on. Closing discards a
    // pending edit or insert and never throws.
    void setActive(bool active);
    bool active() const { return state_ != DataSetState::Inactive; }
    // Opens as setActive(true) does, but reads only the first row and what
    // else fits in a small slice (a thousand rows, two milliseconds) now;
    // the rest of the same consistent read (one read transaction on the
    // file, one statement on a server) comes with readMoreRows, or at once
    // whenever something needs it: a move past the rows read, Last,
    // recordCount, every write through the connection (on a server every
    // call) and its disconnection. Until then other writers of the file wait.
    void openFirstRowFirst();
    // True while rows of the snapshot are still to be read.
    bool readingRows() const;
    // Reads more rows for about `budget`; false once the snapshot is whole.
    // A read that fails closes the dataset and throws its error. While the
    // engine is busy with another call it reads nothing (true).
    bool readMoreRows(std::chrono::nanoseconds budget);
    // Reads the rest of the snapshot now; throws as readMoreRows.
    void finishReading();
    // True when the last opening continued the snapshot kept from before
    // instead of reading every row (for measuring and tests).
    bool lastOpeningContinued() const { return continued_; }
    void open() { setActive(true); }
    void close() { setActive(false); }

    DataSetState state() const { return state_; }
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }
    bool isEmpty() const;
    // The number of rows; reads the rest of the snapshot first.
    int recordCount() const;
    // 0-based index of the current row in the snapshot, -1 when none.
    int currentIndex() const;
    bool canModify() const;
    // True when the row being edited or inserted has a changed field.
    bool modified() const { return modified_; }

    // Cursor moves; each posts pending changes first (or cancels an unchanged
    // edit). Flag rules: open/First set bof and clear eof; Last sets eof and
    // clears bof; Prior/Next clear both, then set their side's flag and stay
    // when there is no row in their direction. Empty: both stay on.
    void first();
    void prior();
    void next();
    void last();

    void edit();    // browse -> edit of the current row; on an empty set, insert
    void insert();  // posts pending changes, then a blank row before the current one
    void post();    // writes the pending edit/insert; stays in edit on failure
    void cancel();  // discards the pending edit/insert
    void remove();  // delete: see below; no post first
    void refresh(); // posts pending changes, re-reads rows, keeps the same row
    // Leaves edit or insert mode the way a move does: asks the links for
    // their typed texts, posts when anything changed (throws what post
    // throws, the row staying in edit), cancels an unchanged edit. Nothing
    // in browse state or on a closed dataset.
    void checkBrowseMode();

    // Fields of the open dataset, in column order.
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    // Throws Error(kIndexError, "List index out of bounds (N)").
    Field& field(int index);
    // Case-insensitive; nullptr when absent.
    Field* findField(const std::string& name);
    // Throws Error("<name>: Field '<fieldName>' not found").
    Field& fieldByName(const std::string& name);

    // Links of data sources (called by DataSource). What attached sources
    // hear: open/close -> activeChanged then stateChanged; a move, Insert,
    // Cancel, Post, Delete, Refresh -> dataSetChanged (after stateChanged
    // when the state changes); Edit -> stateChanged; a field set ->
    // recordChanged(field); before every post, including the one a move or
    // Insert or Refresh makes -> updateData. Field pointers stay valid until
    // the next opening with different columns.
    void attach(DataSource* ds);
    void detach(DataSource* ds);

protected:
    // The statement whose rows the snapshot holds, e.g. SELECT * FROM "t".
    virtual std::string selectSql() const = 0;
    // The table that writes go to.
    virtual std::string updateTable() const = 0;

    // True when the rows are read with their identities so that they can be
    // written back (a plain table); false for read-only queries.
    virtual bool writable() const { return !updateTable().empty(); }

private:
    friend class Field;
    struct Impl;

    [[noreturn]] void throwClosed() const;
    void requireActive() const;
    void requireModifiable() const;
    // Posts a changed edit or insert, cancels an unchanged one; no-op in browse.
    void settle();
    void writePending();
    void leaveEdit(bool notify);
    std::unique_ptr<Impl> startRead(bool forRefresh, bool whole) const;
    std::unique_ptr<Impl> continueParked();
    void openWith(std::unique_ptr<Impl> fresh);
    void readRowsUpTo(size_t count);
    bool readRows(std::chrono::nanoseconds budget);
    void setState(DataSetState s);
    void notifyActive(bool active);
    void notifyDataSetChanged();
    void notifyRecordChanged(const Field* f);
    void notifyUpdateData();
    const char* currentCell(int index, size_t& length, bool& isNull) const;
    void assign(int index, const std::string* value);

    std::unique_ptr<Impl> d_;
    // The snapshot of the last opening, kept while closed so that the next
    // opening can continue it.
    std::unique_ptr<Impl> parked_;
    std::vector<DataSource*> sources_;
    std::vector<Field*> retiredFields_;
    std::string name_;
    Connection* connection_ = nullptr;
    DataSetState state_ = DataSetState::Inactive;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool continued_ = false;
    std::vector<Field*> fields_;
};

// A whole table ("SELECT * FROM <tableName>"), rows in the order the engine
// returns them.
class Table : public DataSet {
public:
    explicit Table(std::string name) : DataSet(std::move(name)) {}
    void setTableName(std::string t) { tableName_ = std::move(t); }
    const std::string& tableName() const { return tableName_; }

protected:
    std::string selectSql() const override;
    std::string updateTable() const override { return tableName_; }

private:
    std::string tableName_;
};

// A dataset driven by command text. Opening without command text throws.
class QueryDataSet : public DataSet {
public:
    explicit QueryDataSet(std::string name) : DataSet(std::move(name)) {}
    void setCommandText(std::string t) { commandText_ = std::move(t); }

protected:
    std::string selectSql() const override;
    std::string updateTable() const override { return {}; }

private:
    std::string commandText_;
};

} // namespace kar
