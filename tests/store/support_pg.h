#pragma once

// A PostgreSQL server of the tests' own. On Linux (support_pg.cpp): initdb
// into a temporary folder, listening on a Unix socket in that folder and on a
// free loopback port, always stopped at the end (destructor, exit, and a fatal
// signal); as root (CI) the server runs as the `postgres` account through
// runuser, in a folder that account owns. On Windows (support_pg_windows.cpp),
// where none of that can run, one server for the whole run is started on the
// build machine and named in KARYAWAN_TEST_SERVER; each PgServer is then a
// fresh database of its own there, standing for `postgres` in every call.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace storetest {

class PgServer {
public:
    struct Options {
        bool tls = false; // make a CA and a server certificate for 127.0.0.1 / localhost
        // The network namespace the server runs in ("" for the test's own)
        // and the address it listens on there.
        std::string netns;
        std::string address = "127.0.0.1";
        // Another address whose clients the server trusts, beside its own.
        std::string client;
    };

    explicit PgServer(Options options);
    PgServer() : PgServer(Options{}) {}
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // The server shared by the tests of one program, started on first use.
    static PgServer& shared();

    // Whether this system can run the tests' server; `why` says why not.
    static bool available(std::string& why);
    // Whether the tests can also control servers of their own: stop and
    // start one, make one of other options (TLS, an address elsewhere);
    // `why` says why not.
    static bool controllable(std::string& why);

    const std::string& folder() const { return folder_; }
    const std::string& socketDir() const { return socketDir_; }
    int port() const { return port_; }
    // The database that `postgres` stands for in the calls below: the
    // server's own `postgres` on Linux, the fixture's fresh one on a shared server.
    const std::string& database() const { return database_; }
    // The CA that signed the server certificate (with tls).
    std::string caFile() const { return folder_ + "/ca.crt"; }

    // URI over the Unix socket / over TCP on the server's address for `database` and `user`,
    // with `extra` query parameters appended ("a=b&c=d").
    std::string socketUri(const std::string& database, const std::string& user = "postgres",
                          const std::string& extra = "") const;
    std::string tcpUri(const std::string& database, const std::string& user = "postgres",
                       const std::string& extra = "") const;

    // A name for a database (or role) of the test's own, new on the server:
    // `prefix`, a count, and on a shared server the fixture's database, whose
    // end drops the databases so named with it.
    std::string newName(const std::string& prefix) const;

    // Runs `sql` (several statements allowed) as the superuser on `database`.
    void exec(const std::string& database, const std::string& sql) const;

    // Stop and start the server (where controllable()).
    void stop();
    void start();
    bool running() const { return running_; }

    // Pauses the server's backend process `pid` (SIGSTOP), as a hung machine
    // would, and lets it go on (SIGCONT). Works on a shared server too, which
    // runs on the machine the tests run on.
    void pauseBackend(long long pid) const;
    void resumeBackend(long long pid) const;

    // A port on 127.0.0.1 where nothing listens right now.
    static int freePort();

private:
    void initialise();
    void run(const std::vector<std::string>& argv) const;
    // `database` with `postgres` standing for database().
    const std::string& actual(const std::string& database) const
    {
        return database == "postgres" ? database_ : database;
    }

    Options options_;
    std::string database_ = "postgres";
    std::string folder_;
    std::string socketDir_;
    std::string dataDir_;
    int port_ = 0;
    bool running_ = false;
};

// A loopback TCP port where something listens and never says a word: the
// system completes each connection, nothing ever answers it (a host that
// takes connections and hangs). Closed at destruction.
class SilentListener {
public:
    SilentListener(); // throws std::runtime_error when no socket can be made
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    std::intptr_t socket_ = -1;
    int port_ = 0;
};

// A network namespace of the test's own, joined to ours by a veth pair with
// the two addresses of a private /30, so that a server inside can be made to
// vanish as a host does when it loses power or its cable: its packets, and
// ours to it, are silently dropped while its connections stay open. Removed
// at destruction, exit and a fatal signal.
class NetNamespace {
public:
    // A new namespace, or nullptr with `why` set where none can be made (not
    // root, no CAP_NET_ADMIN, no veth, not Linux).
    static std::unique_ptr<NetNamespace> make(std::string& why);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& name() const { return name_; }
    // The address inside the namespace, reachable from ours, and ours as
    // seen from inside.
    const std::string& insideAddress() const { return inside_; }
    const std::string& outsideAddress() const { return outside_; }

    // Drops every packet both ways from now on (a blackhole queue on both
    // ends of the pair); restore() lets them pass again (nothing when they do).
    void vanish();
    void restore();

private:
    NetNamespace(std::string name, std::string outsideLink, std::string insideLink, std::string outside,
                 std::string inside);

    std::string name_;
    std::string outsideLink_;
    std::string insideLink_;
    std::string outside_;
    std::string inside_;
    bool vanished_ = false;
};

// Runs `sql` (any number of statements) on the server at libpq `uri`;
// throws std::runtime_error with the server's message when it fails.
void execOnServer(const std::string& uri, const std::string& sql);

} // namespace storetest
