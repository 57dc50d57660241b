#include "data/DataSet.h"

#include "base/Error.h"
#include "data/Connection.h"
#include "data/SqliteSupport.h"

#include <sqlite3.h>

namespace kar {

void Command::execute(const std::vector<std::optional<std::string>>& params)
{
    if (!connection_)
        throw Error(kDatabaseError, name_ + ": No connection is set");
    if (!connection_->connected())
        throw Error(kDatabaseError, name_ + ": The connection " + connection_->name() + " is not open");
    sqlite3* db = connection_->handle();
    const std::string prefix = name_ + ": ";
    if (commandText_.find('\0') != std::string::npos)
        throw Error(kDatabaseError, prefix + "The command text contains a NUL character");

    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, commandText_.c_str(), static_cast<int>(commandText_.size()), &st, &tail);
    struct Finalize {
        sqlite3_stmt*& s;
        ~Finalize() { sqlite3_finalize(s); }
    } finalize{st};
    if (rc != SQLITE_OK)
        detail::throwEngineError(db, rc, prefix);
    if (!st)
        throw Error(kDatabaseError, prefix + "The command text is empty");
    // One statement per execution: the parameters belong to it alone.
    for (const char* p = tail; p && *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';')
            throw Error(kDatabaseError, prefix + "The command text holds more than one statement");

    const int wanted = sqlite3_bind_parameter_count(st);
    if (wanted != static_cast<int>(params.size()))
        throw Error(kDatabaseError, prefix + "The command takes " + std::to_string(wanted) + " parameter(s) but "
                                        + std::to_string(params.size()) + " were given");
    for (size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        if (!params[i])
            rc = sqlite3_bind_null(st, index);
        else
            // data() of an empty string is "", never null: an empty text, not a null.
            rc = sqlite3_bind_text64(st, index, params[i]->data(), params[i]->size(), SQLITE_STATIC, SQLITE_UTF8);
        if (rc != SQLITE_OK)
            detail::throwEngineError(db, rc, prefix);
    }
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        detail::throwEngineError(db, rc, prefix);
}

} // namespace kar
