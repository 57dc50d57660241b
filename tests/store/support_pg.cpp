/*
 * Runs a throw-away PostgreSQL server for tests, and can make a network namespace joined to ours
 * by a pair of links. Constructing a PgServer makes a folder, runs initdb in it, appends the
 * settings and starts the server; the destructor stops it and removes the folder. The PostgreSQL
 * tools go through run(), which adds the namespace and account prefixes, and then through
 * runCommand(). Two fixed tables hold the postmasters and the clean-up commands still owed, so
 * that a fatal signal can settle them without allocating memory; an entry is taken out again by
 * giving the same value.
 */
#include "support_pg.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace storetest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";

// Postmasters to end from a fatal signal or exit: a plain array, so that the
// signal handler touches nothing but it.
constexpr int kMaxServers = 8;
volatile pid_t gPostmasters[kMaxServers] = {};

// Commands that remove the servers' folders, made in advance: a signal
// handler may only fork and exec.
char gRemovals[kMaxServers][512] = {};

void stopAllImmediately()
{
    // Empty slots must be skipped: kill() with 0 would signal the test's own process group.
    for (int i = 0; i < kMaxServers; ++i)
        if (gPostmasters[i] > 0) {
            ::kill(gPostmasters[i], SIGQUIT); // immediate shutdown
            // Clearing the slot keeps a later call from signalling a number that the system may
            // have given to another process.
            gPostmasters[i] = 0;
        }
}

void onFatalSignal(int sig)
{
    stopAllImmediately();
    // The children are not waited for. Each starts a session of its own, so that an interrupt or
    // hang-up sent to the test's process group does not end the removal as well.
    for (int i = 0; i < kMaxServers; ++i)
        if (gRemovals[i][0] && ::fork() == 0) {
            ::setsid();
            ::execl("/bin/sh", "sh", "-c", gRemovals[i], static_cast<char*>(nullptr));
            ::_exit(127);
        }
    // With the default action back, raising the signal again ends the process by that signal, and
    // its parent sees the true cause.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Adds or forgets a shell command that a fatal signal runs.
void rememberCommand(const std::string& cmd, bool add)
{
    // Folders and namespaces share these slots. A command is kept only if it fits with its closing
    // zero, so at most 511 characters, and it is forgotten only by exactly the same text.
    for (int i = 0; i < kMaxServers; ++i) {
        if (add && !gRemovals[i][0] && cmd.size() < sizeof gRemovals[i]) {
            std::memcpy(gRemovals[i], cmd.c_str(), cmd.size() + 1);
            return;
        }
        if (!add && cmd == gRemovals[i]) {
            gRemovals[i][0] = 0;
            return;
        }
    }
}

void rememberFolder(const std::string& folder, bool add)
{
    // Waits for the server's processes to go, then removes what they leave.
    rememberCommand("sleep 2; rm -rf '" + folder + "'", add);
}

void installStopPaths()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A static server registers its destructor once its constructor is done, which is after
        // this call. Exit handlers run in reverse order, so that server is stopped properly first
        // and this one finds only what is left.
        std::atexit(stopAllImmediately);
        for (int sig : {SIGINT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGHUP})
            std::signal(sig, onFatalSignal);
    });
}

void remember(pid_t pid, pid_t old)
{
    // Swaps one value for another in the first slot that matches: remember(pid, 0) fills a free
    // slot and remember(0, pid) frees it again. With no match nothing changes.
    for (int i = 0; i < kMaxServers; ++i)
        if (gPostmasters[i] == old) {
            gPostmasters[i] = pid;
            return;
        }
}

bool asRoot()
{
    return ::geteuid() == 0;
}

void giveToServerAccount(const std::string& path)
{
    // Without root the server runs under the test's own account and owns its files already.
    if (!asRoot())
        return;
    const passwd* pw = ::getpwnam("postgres");
    if (!pw)
        throw std::runtime_error("no postgres account to run the test server");
    if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("cannot give " + path + " to postgres");
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

int PgServer::freePort()
{
    // Binding to port 0 makes the kernel pick an unused port, and getsockname() tells which one.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s >= 0)
            ::close(s);
        throw std::runtime_error("no free port");
    }
    ::close(s);
    return ntohs(a.sin_port);
}

// Listens without calling accept(). The kernel completes the handshake for connections in the
// backlog, so a client gets connected and then waits for an answer that does not come.
SilentListener::SilentListener()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s >= 0)
            ::close(s);
        throw std::runtime_error("cannot listen on a loopback port");
    }
    socket_ = s;
    port_ = ntohs(a.sin_port);
}

SilentListener::~SilentListener()
{
    ::close(static_cast<int>(socket_));
}

namespace {

// Runs `argv` (a full path first) with its output, and with `quiet` its
// complaints, discarded; true when it exits with 0.
bool runCommand(std::vector<std::string> argv, bool quiet = false)
{
    // The pointers lead into the strings of `argv`, a copy of the caller's list, which must stay
    // unchanged until execv(). The list has to end with a null pointer.
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr); // the child must not write our buffered output again
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        if (quiet)
            std::freopen("/dev/null", "w", stderr);
        ::execv(args[0], args.data());
        // Reached only when execv() fails. _Exit skips the exit handlers; the child has inherited
        // stopAllImmediately() and the table, and would otherwise stop the parent's servers.
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

void PgServer::run(const std::vector<std::string>& argv) const
{
    std::vector<std::string> full;
    // The order of the prefixes matters: entering the namespace needs root, so it comes before the
    // change to the postgres account. That change is needed because initdb and pg_ctl refuse to
    // run as root.
    if (!options_.netns.empty())
        full = {"/usr/sbin/ip", "netns", "exec", options_.netns};
    if (asRoot())
        full.insert(full.end(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
    full.insert(full.end(), argv.begin(), argv.end());
    // The server's own output goes to its log; keep the test's quiet.
    if (!runCommand(full)) {
        std::string cmd;
        for (const std::string& a : full)
            cmd += a + " ";
        throw std::runtime_error("failed: " + cmd + "(see " + folder_ + "/server.log)");
    }
}

PgServer::PgServer(Options options) : options_(options)
{
    installStopPaths();
    // As root the folder must be reachable by the server's account, which a
    // private TMPDIR may not be.
    const fs::path base = asRoot() ? fs::path("/tmp") : fs::temp_directory_path();
    std::string pattern = (base / "karyawan-pg-XXXXXX").string();
    // mkdtemp() writes the unique name over the six X's in place, so `pattern` holds the real path
    // afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    // Entered before initdb runs, so that a signal during the slow set-up still removes the
    // folder.
    rememberFolder(folder_, true);
    ::chmod(folder_.c_str(), 0755);
    giveToServerAccount(folder_);
    socketDir_ = folder_;
    dataDir_ = folder_ + "/data";
    port_ = freePort();
    // The destructor does not run for an object whose constructor throws, so the folder is removed
    // here. The error_code form of remove_all keeps a failed removal from replacing the first
    // exception.
    try {
        initialise();
    } catch (...) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        rememberFolder(folder_, false);
        throw;
    }
}

void PgServer::initialise()
{

    run({std::string(kBin) + "initdb", "-D", dataDir_, "-U", "postgres", "-A", "trust", "-E", "UTF8",
         "--locale=C", "--no-sync", "--no-instructions"});
    // Appended to the file that initdb wrote; PostgreSQL takes the last value given for a setting,
    // so these win. Doing without fsync is acceptable because the data goes away with the folder.
    std::string conf = "listen_addresses = '" + options_.address + "'\n"
                       "port = " + std::to_string(port_) + "\n"
                       "unix_socket_directories = '" + socketDir_ + "'\n"
                       "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
                       "max_connections = 60\nshared_buffers = 32MB\n";
    if (options_.tls) {
        // A CA of the test's own and a server certificate it signs.
        const std::string f = folder_ + "/";
        auto openssl = [&](const std::string& args) {
            const std::string cmd = "openssl " + args + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0)
                throw std::runtime_error("openssl failed: " + cmd);
        };
        openssl("req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=karyawan-test-ca -keyout " + f + "ca.key -out "
                + f + "ca.crt");
        writeFile(f + "san.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        openssl("req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + f + "server.key -out " + f
                + "server.csr");
        openssl("x509 -req -in " + f + "server.csr -CA " + f + "ca.crt -CAkey " + f + "ca.key -CAcreateserial -days 2 "
                + "-extfile " + f + "san.ext -out " + f + "server.crt");
        // PostgreSQL refuses a private key that other accounts can read, hence 0600. The CA
        // certificate is opened to all readers again after the loop.
        for (const char* name : {"server.key", "server.crt", "ca.crt"}) {
            giveToServerAccount(f + name);
            ::chmod((f + name).c_str(), 0600);
        }
        ::chmod((f + "ca.crt").c_str(), 0644);
        conf += "ssl = on\nssl_cert_file = '" + f + "server.crt'\nssl_key_file = '" + f + "server.key'\n";
        // TCP connections must use TLS.
        writeFile(dataDir_ + "/pg_hba.conf", "local all all trust\nhostssl all all 127.0.0.1/32 trust\n");
    }
    // Must come after the TLS branch, which writes pg_hba.conf anew and would wipe out this line.
    if (!options_.client.empty()) {
        std::ofstream hba(dataDir_ + "/pg_hba.conf", std::ios::app);
        hba << "host all all " << options_.client << "/32 trust\n";
    }
    {
        std::ofstream out(dataDir_ + "/postgresql.conf", std::ios::app);
        out << conf;
    }
    start();
}

PgServer::~PgServer()
{
    // An exception leaving a destructor would end the program. The folder is removed even when the
    // stop failed.
    try {
        stop();
    } catch (...) {
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
    rememberFolder(folder_, false);
}

// `why` is left untouched: a server that cannot be set up shows as an exception from the
// constructor instead.
bool PgServer::available(std::string& /*why*/)
{
    return true;
}

std::string PgServer::newName(const std::string& prefix) const
{
    // The server is this process's own.
    static std::atomic<int> count{0};
    // The count is shared by all PgServer objects of the process, so the prefix "t" gives t_1,
    // then t_2, whichever server is asked.
    return prefix + "_" + std::to_string(++count);
}

bool PgServer::controllable(std::string& /*why*/)
{
    return true;
}

// A stopped process keeps its sockets open, so the client sees a live connection that gives no
// answer rather than a broken one.
void PgServer::pauseBackend(long long pid) const
{
    // As root the test may signal the server account's processes.
    if (::kill(static_cast<pid_t>(pid), SIGSTOP) != 0)
        throw std::runtime_error("cannot pause backend " + std::to_string(pid));
}

void PgServer::resumeBackend(long long pid) const
{
    ::kill(static_cast<pid_t>(pid), SIGCONT);
}

PgServer& PgServer::shared()
{
    // Started at the first call and kept until the program exits, so tests that use it share its
    // databases and need names of their own.
    static PgServer server;
    return server;
}

void PgServer::start()
{
    if (running_)
        return;
    // With -w pg_ctl returns only once the server accepts connections, or fails after 60 seconds;
    // the process number can then be read from the first line of postmaster.pid.
    run({std::string(kBin) + "pg_ctl", "-D", dataDir_, "-l", folder_ + "/server.log", "-w", "-t", "60", "start"});
    running_ = true;
    const pid_t pid = static_cast<pid_t>(std::atol(readFirstLine(dataDir_ + "/postmaster.pid").c_str()));
    remember(pid, 0);
}

void PgServer::stop()
{
    if (!running_)
        return;
    // Read before the stop, because the server removes postmaster.pid when it ends.
    const pid_t pid = static_cast<pid_t>(std::atol(readFirstLine(dataDir_ + "/postmaster.pid").c_str()));
    // The fast mode disconnects clients instead of waiting for them to leave. If the command
    // fails, the exception leaves the slot filled, and the exit handler still ends the server.
    run({std::string(kBin) + "pg_ctl", "-D", dataDir_, "-w", "-t", "60", "-m", "fast", "stop"});
    remember(0, pid);
    running_ = false;
}

std::string PgServer::socketUri(const std::string& database, const std::string& user, const std::string& extra) const
{
    // The socket folder goes in the host parameter, percent-encoded.
    std::string host;
    // A plain slash would end the host part of the URI: /tmp/x becomes %2Ftmp%2Fx. The port is
    // needed here too, since it is part of the socket file's name.
    for (char c : socketDir_)
        host += c == '/' ? std::string("%2F") : std::string(1, c);
    return "postgresql://" + user + "@" + host + ":" + std::to_string(port_) + "/" + actual(database)
        + (extra.empty() ? "" : "?" + extra);
}

std::string PgServer::tcpUri(const std::string& database, const std::string& user, const std::string& extra) const
{
    // Tests of TLS need this form, as PostgreSQL does not use TLS on Unix sockets.
    return "postgresql://" + user + "@" + options_.address + ":" + std::to_string(port_) + "/" + actual(database)
        + (extra.empty() ? "" : "?" + extra);
}

void PgServer::exec(const std::string& database, const std::string& sql) const
{
    // Goes through the socket because local connections are trusted in each set-up made here, with
    // or without TLS.
    execOnServer(socketUri(database), sql);
}

namespace {

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kTc = "/usr/sbin/tc";
constexpr const char* kSs = "/usr/bin/ss";

} // namespace

// Returns null with the reason in `why` when the namespace cannot be made; otherwise the caller
// owns it, and destroying it removes the links and the namespace.
std::unique_ptr<NetNamespace> NetNamespace::make(std::string& why)
{
    if (!asRoot()) {
        why = "network namespaces need root (CAP_NET_ADMIN)";
        return nullptr;
    }
    if (::access(kIp, X_OK) != 0 || ::access(kTc, X_OK) != 0 || ::access(kSs, X_OK) != 0) {
        why = "iproute2 (ip, tc, ss) is not installed";
        return nullptr;
    }
    // Names and a /30 of 10.213.0.0/16 of this process's own, so that test
    // programs running side by side never meet.
    const unsigned id = static_cast<unsigned>(::getpid()) % 16384;
    const std::string tag = std::to_string(::getpid());
    const std::string net = "10.213." + std::to_string(id / 64) + ".";
    // Each block has four addresses, of which the middle two are usable. Process 20000 gives id
    // 3616, so the third number is 56 and `low` is 128: our end gets 129 and the inner end 130.
    // The highest id, 16383, gives 255 and 252, still in range.
    const unsigned low = (id % 64) * 4;
    // Made before the namespace itself, so that from here on the destructor undoes a set-up that
    // stops halfway.
    std::unique_ptr<NetNamespace> ns(new NetNamespace("karyawan-" + tag, "kv" + tag + "o", "kv" + tag + "i",
                                                      net + std::to_string(low + 1), net + std::to_string(low + 2)));
    bool made = runCommand({kIp, "netns", "add", ns->name_}, true);
    if (!made) {
        // One left by an earlier process of the same number that was killed
        // outright goes first.
        runCommand({kIp, "link", "del", ns->outsideLink_}, true);
        made = runCommand({kIp, "netns", "del", ns->name_}, true)
            && runCommand({kIp, "netns", "add", ns->name_}, true);
    }
    if (!made) {
        ns->name_.clear(); // nothing to remove
        why = "cannot make a network namespace (ip netns add failed; no CAP_NET_ADMIN?)";
        return nullptr;
    }
    rememberCommand(kIp + std::string(" link del ") + ns->outsideLink_ + " 2>/dev/null; " + kIp + " netns del "
                        + ns->name_,
                    true);
    // The order is fixed: the pair must exist before its ends get addresses and are brought up.
    // One end stays in our namespace and the other is created directly in the new one.
    const std::vector<std::vector<std::string>> steps = {
        {kIp, "link", "add", ns->outsideLink_, "type", "veth", "peer", "name", ns->insideLink_, "netns", ns->name_},
        {kIp, "addr", "add", ns->outside_ + "/30", "dev", ns->outsideLink_},
        {kIp, "link", "set", ns->outsideLink_, "up"},
        {kIp, "-n", ns->name_, "addr", "add", ns->inside_ + "/30", "dev", ns->insideLink_},
        {kIp, "-n", ns->name_, "link", "set", ns->insideLink_, "up"},
        {kIp, "-n", ns->name_, "link", "set", "lo", "up"},
    };
    for (const auto& step : steps)
        if (!runCommand(step, true)) {
            why = "cannot join a network namespace to ours: " + step[1] + " " + step[2] + " failed";
            return nullptr; // the destructor removes what was made
        }
    return ns;
}

NetNamespace::NetNamespace(std::string name, std::string outsideLink, std::string insideLink, std::string outside,
                           std::string inside)
    : name_(std::move(name)), outsideLink_(std::move(outsideLink)), insideLink_(std::move(insideLink)),
      outside_(std::move(outside)), inside_(std::move(inside))
{
}

NetNamespace::~NetNamespace()
{
    if (name_.empty())
        return;
    // Deleting one end of the pair deletes the other.
    runCommand({kIp, "link", "del", outsideLink_}, true);
    runCommand({kIp, "netns", "del", name_}, true);
    // The text must equal the one entered in make() to the letter, or the command stays in its
    // slot and a later fatal signal runs it.
    rememberCommand(kIp + std::string(" link del ") + outsideLink_ + " 2>/dev/null; " + kIp + " netns del " + name_,
                    false);
}

void NetNamespace::vanish()
{
    // A blackhole queue drops what is sent without any error, and it is set on both ends, so
    // neither side gets a reset or a refusal: the other host just falls silent.
    if (!runCommand({kTc, "qdisc", "replace", "dev", outsideLink_, "root", "blackhole"})
        || !runCommand({kTc, "-n", name_, "qdisc", "replace", "dev", insideLink_, "root", "blackhole"}))
        throw std::runtime_error("cannot make the namespace's host vanish (tc qdisc blackhole failed)");
    vanished_ = true;
}

void NetNamespace::restore()
{
    // Without a queue set by vanish() there is nothing to delete, and tc would report an error.
    if (!vanished_)
        return;
    vanished_ = false;
    if (!runCommand({kTc, "qdisc", "del", "dev", outsideLink_, "root"})
        || !runCommand({kTc, "-n", name_, "qdisc", "del", "dev", insideLink_, "root"}))
        throw std::runtime_error("cannot bring the namespace's host back (tc qdisc del failed)");
}

} // namespace storetest
