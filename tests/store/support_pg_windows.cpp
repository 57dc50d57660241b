// The tests' PostgreSQL server on Windows. Its set-up (initdb and postgres
// started through runuser, a Unix socket folder) is Linux's, so one server
// for the whole run is started on the build machine (scripts/test-windows.sh)
// and named in KARYAWAN_TEST_SERVER as "host:port", trusting `postgres` on
// that loopback address. Each PgServer is a fresh database of the process's
// own there, named uniquely because test programs run side by side on the
// one server, standing for `postgres` in every call and dropped at the end.
// Without the variable the cases on the server skip through available().

#include "support_pg.h"

#include <libpq-fe.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace storetest {

namespace {

constexpr const char* kVariable = "KARYAWAN_TEST_SERVER";

constexpr const char* kNoServer = "no PostgreSQL server for the tests: KARYAWAN_TEST_SERVER is unset "
                                  "(scripts/test-windows.sh starts one on the build machine)";

constexpr const char* kNotOurs = "the tests' PostgreSQL server runs on the build machine, outside Windows: "
                                 "it cannot be stopped, started or set up otherwise (TLS, other addresses) "
                                 "from here";

// The shared server's "host:port", "" when none is named.
std::string serverAddress()
{
    const char* value = std::getenv(kVariable);
    return value ? value : "";
}

void startSockets()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("WSAStartup failed");
    });
}

} // namespace

bool PgServer::available(std::string& why)
{
    if (serverAddress().empty()) {
        why = kNoServer;
        return false;
    }
    return true;
}

bool PgServer::controllable(std::string& why)
{
    why = kNotOurs;
    return false;
}

PgServer::PgServer(Options options) : options_(std::move(options))
{
    if (options_.tls || !options_.netns.empty() || !options_.client.empty() || options_.address != "127.0.0.1")
        throw std::runtime_error(kNotOurs);
    const std::string address = serverAddress();
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::runtime_error(std::string(kNoServer) + " (or not \"host:port\")");
    options_.address = address.substr(0, colon);
    port_ = std::atoi(address.c_str() + colon + 1);
    if (port_ <= 0 || port_ > 65535)
        throw std::runtime_error(std::string(kVariable) + " names no port: " + address);
    // The process number keeps programs running at the same time apart; the
    // count and the clock keep apart fixtures of one program and a number
    // used again later in the run.
    static std::atomic<int> count{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    database_ = "kt_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++count) + "_"
        + std::to_string(static_cast<unsigned long long>(ticks) % 1000000007ull);
    execOnServer(tcpUri("template1"), "CREATE DATABASE " + database_ + " ENCODING 'UTF8' TEMPLATE template0");
    running_ = true;
}

PgServer::~PgServer()
{
    if (!running_)
        return;
    try {
        // The tests' own databases first (newName); FORCE ends what a failed
        // test left connected. A drop waits for every backend of the server
        // to take note, a paused one too (a program that died with its
        // backend paused): bounded, so that the end of a program never hangs
        // on another's; what is left goes with the server.
        const std::string uri = tcpUri("template1", "postgres", "options=-cstatement_timeout%3D20000");
        PGconn* c = PQconnectdb(uri.c_str());
        const std::string suffix = "_" + database_;
        const std::string list = "SELECT datname FROM pg_database WHERE right(datname, "
            + std::to_string(suffix.size()) + ") = '" + suffix + "'";
        PGresult* r = PQexec(c, list.c_str());
        std::vector<std::string> names{database_};
        if (PQresultStatus(r) == PGRES_TUPLES_OK)
            for (int i = 0; i < PQntuples(r); ++i)
                names.insert(names.begin(), PQgetvalue(r, i, 0));
        PQclear(r);
        PQfinish(c);
        for (const std::string& name : names)
            execOnServer(uri, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    } catch (...) {
    }
}

std::string PgServer::newName(const std::string& prefix) const
{
    static std::atomic<int> count{0};
    return prefix + "_" + std::to_string(++count) + "_" + database_;
}

PgServer& PgServer::shared()
{
    static PgServer server;
    return server;
}

void PgServer::start()
{
    throw std::runtime_error(kNotOurs);
}

void PgServer::stop()
{
    throw std::runtime_error(kNotOurs);
}

namespace {

// The server runs on this very machine as the backend's own account: it is
// asked to signal its backend itself (a superuser's COPY TO PROGRAM). No row
// goes to the program: `kill` reads none, and a row written to it would fail
// the statement on a broken pipe after the signal was sent.
std::string signalStatement(const char* signal, long long pid)
{
    return "COPY (SELECT 1 WHERE false) TO PROGRAM 'kill -" + std::string(signal) + " " + std::to_string(pid) + "'";
}

} // namespace

void PgServer::pauseBackend(long long pid) const
{
    exec("postgres", signalStatement("STOP", pid));
}

void PgServer::resumeBackend(long long pid) const
{
    try {
        exec("postgres", signalStatement("CONT", pid));
    } catch (...) {
    }
}

// No Unix sockets here: the socket's URI is the TCP one.
std::string PgServer::socketUri(const std::string& database, const std::string& user, const std::string& extra) const
{
    return tcpUri(database, user, extra);
}

std::string PgServer::tcpUri(const std::string& database, const std::string& user, const std::string& extra) const
{
    return "postgresql://" + user + "@" + options_.address + ":" + std::to_string(port_) + "/" + actual(database)
        + (extra.empty() ? "" : "?" + extra);
}

void PgServer::exec(const std::string& database, const std::string& sql) const
{
    execOnServer(tcpUri(database), sql);
}

int PgServer::freePort()
{
    startSockets();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        throw std::runtime_error("no free port");
    }
    ::closesocket(s);
    return ntohs(a.sin_port);
}

void PgServer::initialise()
{
    throw std::runtime_error(kNotOurs);
}

void PgServer::run(const std::vector<std::string>&) const
{
    throw std::runtime_error(kNotOurs);
}

SilentListener::SilentListener()
{
    startSockets();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        throw std::runtime_error("cannot listen on a loopback port");
    }
    socket_ = static_cast<std::intptr_t>(s);
    port_ = ntohs(a.sin_port);
}

SilentListener::~SilentListener()
{
    ::closesocket(static_cast<SOCKET>(socket_));
}

std::unique_ptr<NetNamespace> NetNamespace::make(std::string& why)
{
    why = "network namespaces are Linux's";
    return nullptr;
}

NetNamespace::~NetNamespace() = default;

void NetNamespace::vanish()
{
    throw std::runtime_error("network namespaces are Linux's");
}

void NetNamespace::restore() {}

} // namespace storetest
