#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kar {

class Connection;

// One SQL statement with positional text parameters, run on a connection,
// on the file or on a server alike.
class Command {
public:
    explicit Command(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    void setConnection(Connection* c) { connection_ = c; }
    Connection* connection() const { return connection_; }
    void setCommandText(std::string t) { commandText_ = std::move(t); }
    const std::string& commandText() const { return commandText_; }

    // Runs the command text, one statement whose `?` placeholders (outside
    // quoted texts) take `params` in order as text (nullopt as null, "" as
    // an empty text, never null); any rows are discarded. "BEGIN", "COMMIT"
    // and "ROLLBACK" work on both engines, for all-or-nothing writes. Throws
    // Error on a disconnected connection, a parameter count that does not
    // match, more than one statement, or any engine refusal, with the same
    // clear message on both engines (duplicate key, required column, ...).
    void execute(const std::vector<std::optional<std::string>>& params = {});

private:
    std::string name_;
    Connection* connection_ = nullptr;
    std::string commandText_;
};

} // namespace kar
