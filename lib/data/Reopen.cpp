#include "data/Reopen.h"

#include <exception>
#include <string>

#include "base/Sentence.h"
#include "base/Translate.h"
#include "data/Connection.h"
#include "data/DataSet.h"

namespace kar {
namespace {

// The kind of whatever `error` holds, for the last-resort report's family.
std::string kindOf(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const Error*>(&error))
        return known->kind();
    return kDatabaseError;
}

// A fresh connection rather than the one held: the file may have been put
// back or replaced while the table was closed. Throws what opening throws.
void reconnectAndOpen(Connection& connection, DataSet& table)
{
    table.close();
    connection.setConnected(false);
    connection.setConnected(true);
    table.setActive(true);
}

// Opens `table` with a fresh connection; the message of the failure, or
// nothing when the table is open.
std::optional<std::string> tryReconnectAndOpen(Connection& connection, DataSet& table) noexcept
{
    try {
        reconnectAndOpen(connection, table);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return translate("Window", "Unknown error");
    }
}

} // namespace

void reopenBeforeSave(Connection& connection, DataSet& table)
{
    if (table.active())
        return;
    try {
        reconnectAndOpen(connection, table);
    } catch (const std::exception& e) {
        throw Error(kindOf(e), translate("Window",
                                         "The employee was not saved: the employee list could not be opened.\n"
                                         "%1\n"
                                         "Nothing typed has been lost; press Save again once the database can "
                                         "be reached",
                                         {e.what()}));
    }
}

void writeKeepingTableOpen(Connection& connection, DataSet& table, const std::function<void()>& write)
{
    try {
        write();
    } catch (const std::exception& failure) {
        const std::optional<std::string> reopenFailure =
            table.active() ? std::nullopt : tryReconnectAndOpen(connection, table);
        if (!reopenFailure)
            throw;
        const std::string text = asSentence(failure.what());
        throw Error(kindOf(failure),
                    text + "\n"
                        + translate("Window", "The employee list could not be opened again: %1", {*reopenFailure}));
    }
}

std::optional<Error> reopenAfterInsert(Connection& connection, DataSet& table) noexcept
{
    try {
        table.setActive(true);
        return std::nullopt;
    } catch (...) {
        // Tried once more below, on a fresh connection.
    }
    const std::optional<std::string> failure = tryReconnectAndOpen(connection, table);
    if (!failure)
        return std::nullopt;
    try {
        return Error(kDatabaseError, translate("Window",
                                               "The employee was saved, but the employee list could not be "
                                               "opened again: %1",
                                               {*failure}));
    } catch (...) {
        return Error(kDatabaseError, *failure);
    }
}

} // namespace kar
