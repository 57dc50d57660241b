/*
 * Runs a statement through the engine of the connection it is given, checking first that a
 * connection is set and open so the error can name the command.
 */
#include "data/Command.h"

#include "base/Error.h"
#include "base/Translate.h"
#include "data/Connection.h"
#include "data/Engine.h"

namespace kar {

void Command::execute(const std::vector<std::optional<std::string>>& params)
{
    if (!connection_)
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "No connection is set"));
    if (!connection_->connected())
        throw Error(kDatabaseError,
                    name_ + ": " + translate("Store", "The connection %1 is not open", {connection_->name()}));
    connection_->engine().execute(name_ + ": ", commandText_, params);
}

} // namespace kar
