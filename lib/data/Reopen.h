#pragma once

#include <functional>
#include <optional>

#include "base/Error.h"

namespace kar {

class Connection;
class DataSet;

// The repairs around the save's reopen cycle, so that a save that failed
// for a passing cause (a lock, a full disk, a file briefly away) never
// leaves the program needing a restart. Each works on the connection and
// the table the save uses, through their public operations only.

// Before a save: when `table` was left closed (by an earlier failed save or
// at start-up; the save's own edit-mode step would fail), connects `connection` afresh and opens `table` again, so
// that the save can go on once the cause has gone. Nothing when the table
// is open. Throws Error saying that the employee was not saved, with the
// cause, when the table still cannot be opened.
void reopenBeforeSave(Connection& connection, DataSet& table);

// Runs `write` (the save's insert). When it throws, opens `table` again
// (connecting `connection` first when needed), so that the browser keeps
// showing the list, and rethrows the write's error; when the table cannot
// be opened either, throws one Error naming both causes, the write's first.
void writeKeepingTableOpen(Connection& connection, DataSet& table, const std::function<void()>& write);

// After a successful insert: opens `table`; when that fails, connects
// `connection` afresh and tries once more. Returns nothing when the table
// is open; otherwise the error to report once the save has completed: it
// says that the employee was saved and the list could not be reopened.
// Never throws.
std::optional<Error> reopenAfterInsert(Connection& connection, DataSet& table) noexcept;

} // namespace kar
