#include "data/Connection.h"

#include "data/Engine.h"

#include "base/Error.h"
#include "base/Paths.h"
#include "base/Translate.h"
#include "data/PgEngine.h"
#include "data/SiteFile.h"
#include "data/SqliteEngine.h"
#include "data/SqliteSupport.h"

namespace kar {

namespace {

std::string trimmed(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

bool namesServer(const std::string& target)
{
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0
        || target.rfind("service=", 0) == 0;
}

std::string connectionStringPart(const std::string& connectionString, const std::string& key)
{
    const std::string wanted = trimmed(key);
    size_t pos = 0;
    while (pos <= connectionString.size()) {
        size_t end = connectionString.find(';', pos);
        if (end == std::string::npos)
            end = connectionString.size();
        const std::string part = connectionString.substr(pos, end - pos);
        const size_t eq = part.find('=');
        if (eq != std::string::npos && detail::equalsIgnoringCase(trimmed(part.substr(0, eq)), wanted)) {
            std::string value = trimmed(part.substr(eq + 1));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
        pos = end + 1;
    }
    return {};
}

Connection::Connection(std::string name)
    : name_(std::move(name)), writeLog_(std::make_shared<detail::WriteLog>())
{
}

Connection::~Connection()
{
    setConnected(false);
}

bool Connection::onServer() const
{
    return engine_ ? onServer_ : !server_.empty();
}

std::string Connection::targetDescription() const
{
    if (engine_)
        return engine_->description();
    if (!server_.empty())
        return detail::PgEngine::describeTarget(server_);
    const std::string source = connectionStringPart(connectionString_, "Data Source");
    return source.empty() ? std::string() : mapWindowsPath(source);
}

bool Connection::readOnly() const
{
    return engine_ && engine_->readOnly();
}

detail::Engine& Connection::engine() const
{
    if (!engine_)
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "Connection is not open"));
    return *engine_;
}

sqlite3* Connection::handle() const
{
    detail::Engine& e = engine();
    auto* file = dynamic_cast<detail::SqliteEngine*>(&e);
    if (!file)
        throw Error(kDatabaseError,
                    name_ + ": " + translate("Store", "The connection is to a database server, not to a file"));
    return file->handle();
}

void Connection::setConnected(bool connected)
{
    if (!connected) {
        engine_.reset();
        filePath_.clear();
        onServer_ = false;
        return;
    }
    if (engine_)
        return;

    std::string server = server_;
    int deadlineMs = 0;
    if (server.empty()) {
        if (const std::optional<SiteSettings> site = readSiteFile()) {
            server = site->server;
            deadlineMs = site->deadlineMs;
        }
    } else {
        checkServerTarget(server, "");
    }
    if (!server.empty()) {
        engine_ = std::make_unique<detail::PgEngine>(server, forceReadOnly_, deadlineMs);
        engine_->setWriteLog(writeLog_);
        onServer_ = true;
        return;
    }

    const std::string source = connectionStringPart(connectionString_, "Data Source");
    if (source.empty())
        throw Error(kDatabaseError, name_ + ": " + translate("Store", "The connection string names no Data Source"));
    std::string path = mapWindowsPath(source);
    auto file = std::make_unique<detail::SqliteEngine>(path, forceReadOnly_);
    engine_ = std::move(file);
    engine_->setWriteLog(writeLog_);
    filePath_ = std::move(path);
    onServer_ = false;
}

} // namespace kar
