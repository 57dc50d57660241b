#pragma once

// A PostgreSQL server of the tests' own: initdb into a temporary folder,
// listening on a Unix socket in that folder and on a free loopback port,
// always stopped at the end (destructor, exit, and a fatal signal). As root
// (CI) the server runs as the `postgres` account through runuser, in a folder
// that account owns.

#include <string>
#include <vector>

namespace storetest {

class PgServer {
public:
    struct Options {
        bool tls = false; // make a CA and a server certificate for 127.0.0.1 / localhost
    };

    explicit PgServer(Options options);
    PgServer() : PgServer(Options{}) {}
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // The server shared by the tests of one program, started on first use.
    static PgServer& shared();

    const std::string& folder() const { return folder_; }
    const std::string& socketDir() const { return socketDir_; }
    int port() const { return port_; }
    // The CA that signed the server certificate (with tls).
    std::string caFile() const { return folder_ + "/ca.crt"; }

    // URI over the Unix socket / over TCP on 127.0.0.1 for `database` and `user`,
    // with `extra` query parameters appended ("a=b&c=d").
    std::string socketUri(const std::string& database, const std::string& user = "postgres",
                          const std::string& extra = "") const;
    std::string tcpUri(const std::string& database, const std::string& user = "postgres",
                       const std::string& extra = "") const;

    // Runs `sql` (several statements allowed) as the superuser on `database`.
    void exec(const std::string& database, const std::string& sql) const;

    void stop();
    void start();
    bool running() const { return running_; }

    // A port on 127.0.0.1 where nothing listens right now.
    static int freePort();

private:
    void initialise();
    void run(const std::vector<std::string>& argv) const;

    Options options_;
    std::string folder_;
    std::string socketDir_;
    std::string dataDir_;
    int port_ = 0;
    bool running_ = false;
};

} // namespace storetest
