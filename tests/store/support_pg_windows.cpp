// The tests' PostgreSQL server where it cannot be run: its set-up (initdb
// and postgres started through runuser, a Unix socket folder) is Linux's.
// Every use throws, and the cases on the server skip through available().

#include "support_pg.h"

#include <stdexcept>

namespace storetest {

namespace {

constexpr const char* kWhy = "the tests' PostgreSQL server is set up on Linux only (initdb and postgres "
                             "through runuser, Unix sockets)";

[[noreturn]] void unavailable()
{
    throw std::runtime_error(kWhy);
}

} // namespace

bool PgServer::available(std::string& why)
{
    why = kWhy;
    return false;
}

PgServer::PgServer(Options options) : options_(std::move(options))
{
    unavailable();
}

PgServer::~PgServer() = default;

PgServer& PgServer::shared()
{
    unavailable();
}

void PgServer::start()
{
    unavailable();
}

void PgServer::stop() {}

std::string PgServer::socketUri(const std::string&, const std::string&, const std::string&) const
{
    unavailable();
}

std::string PgServer::tcpUri(const std::string&, const std::string&, const std::string&) const
{
    unavailable();
}

void PgServer::exec(const std::string&, const std::string&) const
{
    unavailable();
}

int PgServer::freePort()
{
    unavailable();
}

void PgServer::initialise()
{
    unavailable();
}

void PgServer::run(const std::vector<std::string>&) const
{
    unavailable();
}

} // namespace storetest
