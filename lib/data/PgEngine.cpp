#include "data/PgEngine.h"

#include "base/Error.h"
#include "base/Platform.h"
#include "base/Translate.h"
#include "data/PgWait.h"
#include "data/SqliteSupport.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace kar::detail {

namespace {

// Owner of one result.
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// libpq's message on one line: its lines joined by "; ", without the tabs
// and blanks that indent its hint lines.
std::string oneLine(std::string s)
{
    auto isBlank = [](char c) { return c == '\n' || c == ' ' || c == '\r' || c == '\t'; };
    while (!s.empty() && isBlank(s.back()))
        s.pop_back();
    for (size_t at = s.find('\n'); at != std::string::npos; at = s.find('\n', at)) {
        size_t start = at, end = at + 1;
        while (start > 0 && isBlank(s[start - 1]))
            --start;
        while (end < s.size() && isBlank(s[end]))
            ++end;
        s.replace(start, end - start, "; ");
        at = start + 2;
    }
    return s;
}

bool startsWithIgnoringCase(const std::string& text, const char* word)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return false;
    size_t e = text.find_last_not_of(" \t\r\n;");
    return e != std::string::npos && e >= b && equalsIgnoringCase(text.substr(b, e - b + 1), word);
}

// True when the first word of `sql` is one of `words` (any case).
bool startsWithWord(const std::string& sql, std::initializer_list<const char*> words)
{
    const size_t b = sql.find_first_not_of(" \t\r\n(");
    if (b == std::string::npos)
        return false;
    size_t e = b;
    while (e < sql.size() && std::isalpha(static_cast<unsigned char>(sql[e])))
        ++e;
    const std::string first = sql.substr(b, e - b);
    for (const char* w : words)
        if (equalsIgnoringCase(first, w))
            return true;
    return false;
}

Refusal refusalFor(const std::string& state)
{
    if (state == "23505")
        return Refusal::DuplicateKey;
    if (state == "23502")
        return Refusal::RequiredEmpty;
    if (state == "23514")
        return Refusal::CheckRule;
    if (state == "23503")
        return Refusal::ForeignKey;
    if (state.rfind("23", 0) == 0)
        return Refusal::RuleOfTable;
    if (state == "22001")
        return Refusal::TooLong;
    if (state.rfind("22", 0) == 0)
        return Refusal::NotConvertible;
    if (state == "42501" || state == "25006")
        return Refusal::ReadOnly;
    if (state == "40001" || state == "40P01" || state == "55P03")
        return Refusal::Locked;
    if (state == "53100")
        return Refusal::DiskFull;
    if (state == "53200")
        return Refusal::OutOfMemory;
    if (state == "XX001" || state == "XX002")
        return Refusal::Damaged;
    if (state == "28000" || state == "28P01")
        return Refusal::AccessDenied;
    if (state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03")
        return Refusal::ConnectionLost;
    return Refusal::None;
}

uint32_t be32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

uint16_t be16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>((u[0] << 8) | u[1]);
}

// A tuple id (block, line) as one number, and back to the server's text.
int64_t identityOf(uint32_t block, uint16_t line)
{
    return (static_cast<int64_t>(block) << 16) | line;
}

std::string tidText(int64_t identity)
{
    return "(" + std::to_string(static_cast<uint64_t>(identity) >> 16) + "," + std::to_string(identity & 0xffff) + ")";
}

int64_t parseTid(const char* text)
{
    unsigned long block = 0, line = 0;
    if (std::sscanf(text, "(%lu,%lu)", &block, &line) != 2)
        return 0;
    return identityOf(static_cast<uint32_t>(block), static_cast<uint16_t>(line));
}

// Reads the binary COPY stream of `SELECT ctid, c1::text, ...` into a sink,
// whatever the boundaries of the chunks libpq hands over.
class CopyParser {
public:
    CopyParser(size_t columns, RowSink& sink, std::string prefix)
        : columns_(columns), sink_(sink), prefix_(std::move(prefix)), cells_(columns)
    {
    }

    void feed(const char* p, size_t length)
    {
        if (carry_.empty()) {
            const size_t used = parse(p, length);
            if (used < length)
                carry_.assign(p + used, length - used);
        } else {
            carry_.append(p, length);
            carry_.erase(0, parse(carry_.data(), carry_.size()));
        }
    }

    bool complete() const { return done_ && carry_.empty(); }

private:
    [[noreturn]] void damaged() const
    {
        throw Error(kStoreError, prefix_ + translate("Store", "The server sent rows that cannot be read"));
    }

    size_t parse(const char* p, size_t length)
    {
        size_t at = 0;
        if (!header_) {
            static const char kSignature[] = "PGCOPY\n\377\r\n";
            if (length < 19)
                return 0;
            if (std::memcmp(p, kSignature, 11) != 0)
                damaged();
            const uint32_t extension = be32(p + 15);
            if (extension > (1u << 20))
                damaged();
            if (length < 19 + extension)
                return 0;
            at = 19 + extension;
            header_ = true;
        }
        while (!done_) {
            const size_t used = tuple(p + at, length - at);
            if (!used)
                break;
            at += used;
        }
        return at;
    }

    size_t tuple(const char* p, size_t length)
    {
        if (length < 2)
            return 0;
        const auto count = static_cast<int16_t>(be16(p));
        if (count == -1) {
            done_ = true;
            return 2;
        }
        if (count < 1 || static_cast<size_t>(count) != columns_ + 1)
            damaged();
        size_t at = 2;
        int64_t identity = 0;
        for (size_t f = 0; f <= columns_; ++f) {
            if (length - at < 4)
                return 0;
            const auto size = static_cast<int32_t>(be32(p + at));
            at += 4;
            if (size < -1)
                damaged();
            if (size == -1) {
                if (f == 0)
                    damaged();
                cells_[f - 1] = CellRef{};
                continue;
            }
            if (length - at < static_cast<size_t>(size))
                return 0;
            if (f == 0) {
                if (size != 6)
                    damaged();
                identity = identityOf(be32(p + at), be16(p + at + 4));
            } else {
                cells_[f - 1] = CellRef{p + at, static_cast<size_t>(size), false};
            }
            at += static_cast<size_t>(size);
        }
        sink_.row(identity, cells_.data());
        return at;
    }

    size_t columns_;
    RowSink& sink_;
    std::string prefix_;
    std::vector<CellRef> cells_;
    std::string carry_;
    bool header_ = false;
    bool done_ = false;
};

// "c1"::text, "c2"::text, ... for the columns.
std::string textColumns(const std::vector<std::string>& columns)
{
    std::string out;
    for (const std::string& c : columns)
        out += ", " + quoteIdentifier(c) + "::text";
    return out;
}

} // namespace

namespace {

using Clock = std::chrono::steady_clock;

// Prepared statements kept per connection at most; further texts (a command
// built anew each time) run unnamed rather than piling up on the server.
constexpr size_t kMaxPrepared = 200;

// The column of the program's own that keeps the order in which rows were
// added (made by `karyawan-db create --server`); hidden from the dataset.
constexpr const char* kOrderColumn = "karyawan_urutan";

// A write given up at its deadline (or with its connection) after its
// transaction's number was known: kept per server (and thread, the store's
// user) beyond the engine, since the save makes a new connection before
// trying again.
struct Abandoned {
    uint64_t txid = 0;
    std::string fingerprint;
};

class AbandonedWrites {
public:
    std::optional<Abandoned> find(const std::string& target)
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = writes_.find(key(target));
        return found == writes_.end() ? std::nullopt : std::optional<Abandoned>(found->second);
    }
    void remember(const std::string& target, Abandoned write)
    {
        std::lock_guard<std::mutex> guard(lock_);
        writes_[key(target)] = std::move(write);
    }
    void forget(const std::string& target)
    {
        std::lock_guard<std::mutex> guard(lock_);
        writes_.erase(key(target));
    }

private:
    static std::pair<std::string, std::thread::id> key(const std::string& target)
    {
        return {target, std::this_thread::get_id()};
    }
    std::mutex lock_;
    std::map<std::pair<std::string, std::thread::id>, Abandoned> writes_;
};

AbandonedWrites& abandonedWrites()
{
    static AbandonedWrites writes;
    return writes;
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 30));
}

std::string seconds(int ms)
{
    char text[32];
    std::snprintf(text, sizeof text, ms % 1000 ? "%.1f" : "%.0f", ms / 1000.0);
    return text;
}

// `params` as one text that tells one write from another.
std::string fingerprintOf(const std::string& sql, const std::vector<const char*>& params)
{
    std::string out = sql;
    for (const char* p : params) {
        if (!p) {
            out += "\n-";
            continue;
        }
        const size_t n = std::strlen(p);
        out += "\n" + std::to_string(n) + ":";
        out.append(p, n);
    }
    return out;
}

} // namespace

// A call in flight on this engine; a second one meanwhile (from the wait
// hook) is refused rather than mixed into the first one's answer.
class PgEngine::Busy {
public:
    Busy(PgEngine& engine, const std::string& prefix) : engine_(engine)
    {
        if (engine.busy_)
            throw Error(kDatabaseError,
                        prefix + translate("Store", "The connection is still waiting for the database server's "
                                                    "answer to another call"));
        engine.busy_ = true;
    }
    ~Busy() { engine_.busy_ = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    PgEngine& engine_;
};

PgEngine::PgEngine(const std::string& target, bool forceReadOnly, int deadlineMs)
    : target_(target), description_(describeTarget(target)), forceReadOnly_(forceReadOnly),
      deadlineMs_(deadlineMs > 0 ? deadlineMs : kDefaultServerDeadlineMs)
{
    connect();
}

PgEngine::~PgEngine()
{
    // Reads in progress are completed, so that their snapshots stay whole.
    for (PgTableRead* read : std::vector<PgTableRead*>(reads_)) {
        try {
            finishRead(*read);
        } catch (...) {
        }
    }
    for (PgTableRead* read : std::vector<PgTableRead*>(reads_))
        endRead(*read);
    PQfinish(conn_);
}
std::string PgEngine::describeTarget(const std::string& target)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(target.c_str(), &error);
    PQfreemem(error);
    if (!options)
        return target;
    bool secret = false;
    std::string rebuilt;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val || !o->val[0])
            continue;
        if (std::strcmp(o->keyword, "password") == 0) {
            secret = true;
            continue;
        }
        for (const char* shown : {"service", "host", "hostaddr", "port", "dbname", "user", "sslmode"})
            if (std::strcmp(o->keyword, shown) == 0)
                rebuilt += (rebuilt.empty() ? "" : " ") + std::string(o->keyword) + "=" + o->val;
    }
    PQconninfoFree(options);
    return secret ? rebuilt : target;
}

// One host of a target naming several ("host=a,b" or "postgresql://a,b/db"):
// its entries of the host, hostaddr and port lists.
struct PgHost {
    std::string host, hostaddr, port;
};

namespace {

std::vector<std::string> splitAtCommas(const char* list)
{
    std::vector<std::string> out;
    if (!list || !*list)
        return out;
    std::string item;
    for (const char* p = list;; ++p) {
        if (*p == ',' || *p == '\0') {
            out.push_back(item);
            item.clear();
            if (!*p)
                break;
        } else {
            item += *p;
        }
    }
    return out;
}

// The hosts of `target` one by one; empty when it names at most one host.
// libpq bounds each host's attempt by connect_timeout only in its blocking
// calls, so the engine makes one attempt per host itself.
std::vector<PgHost> hostsOf(const std::string& target)
{
    PQconninfoOption* options = PQconninfoParse(target.c_str(), nullptr);
    if (!options)
        return {};
    std::vector<std::string> hosts, addresses, ports;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (std::strcmp(o->keyword, "host") == 0)
            hosts = splitAtCommas(o->val);
        else if (std::strcmp(o->keyword, "hostaddr") == 0)
            addresses = splitAtCommas(o->val);
        else if (std::strcmp(o->keyword, "port") == 0)
            ports = splitAtCommas(o->val);
    }
    PQconninfoFree(options);
    const size_t n = std::max(hosts.size(), addresses.size());
    if (n <= 1)
        return {};
    std::vector<PgHost> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i].host = i < hosts.size() ? hosts[i] : "";
        out[i].hostaddr = i < addresses.size() ? addresses[i] : "";
        if (ports.size() == 1)
            out[i].port = ports[0];
        else if (i < ports.size())
            out[i].port = ports[i];
    }
    return out;
}

} // namespace

void PgEngine::connect()
{
    PQfinish(conn_);
    conn_ = nullptr;
    statements_.clear();
    const std::vector<PgHost> hosts = hostsOf(target_);
    std::string why;
    for (size_t i = 0; i < std::max<size_t>(1, hosts.size()); ++i) {
        if (connectOnce(hosts.empty() ? nullptr : &hosts[i], why))
            break;
    }
    if (!conn_)
        throw Error(kDatabaseError, translate("Store", "Cannot connect to the database server %1: %2",
                                              {description_, why}));
    finishConnecting();
}

bool PgEngine::connectOnce(const PgHost* host, std::string& why)
{
    // Ours come first so that the target's own settings win; the client
    // encoding comes last so that nothing overrides it. A host that vanishes
    // without a word (power, cable) is given up within seconds: 4 s without
    // an acknowledgement of what we sent (user timeout), or without an answer
    // to the probes of an idle or waiting connection (keep-alives, bounded by
    // the same user timeout); a new connection within 4 s. A failed write
    // and the save's one attempt to open the list again after it together
    // stay well under ten seconds. One host of several overrides the lists.
    std::vector<const char*> keywords = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                         "keepalives_count", "tcp_user_timeout", "application_name", "dbname"};
    std::vector<const char*> values = {"4", "1", "2", "1", "3", "4000", "karyawan", target_.c_str()};
    if (host) {
        keywords.insert(keywords.end(), {"host", "hostaddr", "port"});
        values.insert(values.end(), {host->host.c_str(), host->hostaddr.c_str(), host->port.c_str()});
    }
    keywords.insert(keywords.end(), {"client_encoding", nullptr});
    values.insert(values.end(), {"UTF8", nullptr});
    conn_ = PQconnectStartParams(keywords.data(), values.data(), 1);
    if (!conn_) {
        why = refusalSentence(Refusal::OutOfMemory);
        return false;
    }
    // libpq's own bound for a new connection (connect_timeout) holds only in
    // its blocking calls: here it bounds the wait, within the deadline.
    int bound = deadlineMs_;
    if (PQconninfoOption* used = PQconninfo(conn_)) {
        for (PQconninfoOption* o = used; o->keyword; ++o)
            if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val && std::atoi(o->val) > 0)
                bound = std::min(bound, std::max(2, std::atoi(o->val)) * 1000);
        PQconninfoFree(used);
    }
    if (PQstatus(conn_) != CONNECTION_BAD) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(bound);
        ServerWait wait;
        PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
        while (polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
            if (Clock::now() >= deadline) {
                PQfinish(conn_);
                conn_ = nullptr;
                why = translate("Store", "the server does not answer (no reply within %1 s)", {seconds(bound)});
                return false;
            }
            const int ready = waitForSocket(PQsocket(conn_), polling == PGRES_POLLING_READING,
                                            polling == PGRES_POLLING_WRITING, remainingMs(deadline));
            if (ready == 0) {
                wait.slice();
                continue;
            }
            polling = PQconnectPoll(conn_);
        }
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        why = oneLine(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        return false;
    }
    return true;
}

void PgEngine::finishConnecting()
{
    const char* encoding = PQparameterStatus(conn_, "server_encoding");
    if (!encoding || std::strcmp(encoding, "UTF8") != 0) {
        const std::string found = encoding ? encoding : "?";
        PQfinish(conn_);
        conn_ = nullptr;
        throw Error(kDatabaseError,
                    translate("Store", "The database on the server %1 is in the encoding %2, not UTF-8; texts "
                                       "would not come back byte for byte. Make the database with ENCODING 'UTF8'",
                              {description_, found}));
    }
    // Sending never blocks: a server that stops reading is waited for under
    // the deadline like one that stops answering.
    PQsetnonblocking(conn_, 1);
    const std::string prefix = description_ + ": ";
    // A write that meets another copy's open transaction waits briefly,
    // as on the file, then is refused as locked instead of holding the
    // window; a wait the site set for itself (options, role, database,
    // server) stands.
    std::string setup = "SELECT pg_catalog.set_config('lock_timeout', '3s', false) "
                        "FROM pg_catalog.pg_settings WHERE name = 'lock_timeout' AND source = 'default'";
    if (forceReadOnly_)
        setup = "SET default_transaction_read_only = on; " + setup;
    try {
        Result(simple(prefix, setup));
    } catch (const Error& e) {
        PQfinish(conn_);
        conn_ = nullptr;
        throw Error(kDatabaseError, e.message());
    }
    auto on = [this](const char* name) {
        const char* v = PQparameterStatus(conn_, name);
        return v && std::strcmp(v, "on") == 0;
    };
    readOnly_ = forceReadOnly_ || on("default_transaction_read_only") || on("in_hot_standby");
}

PGconn* PgEngine::live(const std::string& prefix)
{
    if (lostTransaction_)
        throw Error(kDatabaseError,
                    prefix + translate("Store", "The transaction was lost with the connection to the server and "
                                                "nothing of it was written; end it with ROLLBACK"));
    if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE) {
        // An idle connection has nothing to read unless the server is saying
        // goodbye (a restart, an administrator ending the session): reading
        // it now finds the connection dead before a write is sent on it.
        for (int i = 0; i < 4 && waitForSocket(PQsocket(conn_), true, false, 0) > 0 && PQstatus(conn_) == CONNECTION_OK;
             ++i)
            if (!PQconsumeInput(conn_))
                break;
    }
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        try {
            connect();
        } catch (const Error& e) {
            throw Error(kDatabaseError, prefix + e.message());
        }
    }
    return conn_;
}

void PgEngine::await(const std::string& prefix)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs_);
    ServerWait wait;
    for (;;) {
        const int unsent = PQflush(conn_);
        if (unsent < 0)
            return; // the connection failed: collecting reports it
        if (unsent == 0 && !PQisBusy(conn_))
            return;
        if (Clock::now() >= deadline)
            abandon(prefix);
        const int ready = waitForSocket(PQsocket(conn_), true, unsent > 0, remainingMs(deadline));
        if (ready < 0 || (ready > 0 && !PQconsumeInput(conn_))) {
            PQconsumeInput(conn_);
            return;
        }
        wait.slice();
    }
}

void PgEngine::abandon(const std::string& prefix)
{
    // The server may still be working on what was sent (or be stopped with
    // it in hand): the connection is dropped and the next call makes a new
    // one. A transaction of a command goes with it (see run()).
    PQfinish(conn_);
    conn_ = nullptr;
    statements_.clear();
    throw Error(kDatabaseError, prefix + translate("Store", "The database server %1 does not answer (no reply "
                                                            "within %2 s); the call was given up. Try again once "
                                                            "the server answers",
                                                   {description_, seconds(deadlineMs_)}));
}

PGresult* PgEngine::collect(const std::string& prefix, bool sent)
{
    if (!sent)
        return nullptr; // PQerrorMessage says why; fail() reports it
    PGresult* last = nullptr;
    for (;;) {
        await(prefix);
        PGresult* r = PQgetResult(conn_);
        if (!r)
            break;
        const ExecStatusType s = PQresultStatus(r);
        if (last && PQresultStatus(last) == PGRES_FATAL_ERROR) {
            PQclear(r);
        } else {
            PQclear(last);
            last = r;
        }
        if (s == PGRES_COPY_IN || s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH || PQstatus(conn_) == CONNECTION_BAD)
            break;
    }
    return last;
}

int PgEngine::copyData(const std::string& prefix, char** chunk)
{
    // Most rows are in libpq's buffer already: no clock for them.
    const int first = PQgetCopyData(conn_, chunk, 1);
    if (first != 0)
        return first;
    const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs_);
    ServerWait wait;
    for (;;) {
        const int got = PQgetCopyData(conn_, chunk, 1);
        if (got != 0)
            return got;
        if (Clock::now() >= deadline)
            abandon(prefix);
        const int ready = waitForSocket(PQsocket(conn_), true, false, remainingMs(deadline));
        if (ready < 0 || (ready > 0 && !PQconsumeInput(conn_)))
            PQconsumeInput(conn_); // the next PQgetCopyData reports the failure
        wait.slice();
    }
}

const std::string* PgEngine::prepared(const std::string& prefix, const std::string& sql, int params)
{
    auto found = statements_.find(sql);
    if (found != statements_.end())
        return &found->second;
    if (statements_.size() >= kMaxPrepared)
        return nullptr;
    const std::string name = "karyawan_" + std::to_string(++preparedCount_);
    Result r(collect(prefix, PQsendPrepare(conn_, name.c_str(), sql.c_str(), params, nullptr) != 0));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        fail(prefix, r.release());
    return &(statements_[sql] = name);
}

PGresult* PgEngine::run(const std::string& prefix, const std::string& sql, const std::vector<const char*>& params,
                        bool prepare)
{
    PGconn* c = live(prefix);
    const bool inTransaction = PQtransactionStatus(c) != PQTRANS_IDLE;
    const int n = static_cast<int>(params.size());
    // A command's transaction lost with the connection leaves every command
    // refused until it is ended; the engine's own transactions are not one.
    const bool commandTransaction = inTransaction && !ownTransaction_;
    PGresult* r = nullptr;
    for (int attempt = 0;; ++attempt) {
        const std::string* name = nullptr;
        try {
            name = prepare ? prepared(prefix, sql, n) : nullptr;
            r = collect(prefix, name ? PQsendQueryPrepared(conn_, name->c_str(), n, params.data(), nullptr, nullptr, 0) != 0
                                     : PQsendQueryParams(conn_, sql.c_str(), n, nullptr, params.data(), nullptr,
                                                         nullptr, 0)
                                           != 0);
        } catch (...) {
            if (commandTransaction && (!conn_ || PQstatus(conn_) != CONNECTION_OK))
                lostTransaction_ = true;
            throw;
        }
        // A statement prepared before the table was made anew (or dropped
        // by a command) is prepared again, once, outside a transaction.
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        if (name && attempt == 0 && !inTransaction && state
            && (std::strcmp(state, "26000") == 0 || std::strcmp(state, "0A000") == 0)
            && PQstatus(conn_) == CONNECTION_OK) {
            PQclear(r);
            statements_.erase(sql);
            continue;
        }
        break;
    }
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_COPY_OUT)
        return r;
    if (s == PGRES_COPY_IN || s == PGRES_COPY_BOTH) {
        // A statement that wants data from us: end it at once, writing nothing.
        PQclear(r);
        PQputCopyEnd(conn_, "no data");
        while (PGresult* rest = collect(prefix, true))
            PQclear(rest);
        throw Error(kDatabaseError, prefix + translate("Store", "The command waits for data the program does not send"));
    }
    if (PQstatus(conn_) != CONNECTION_OK && commandTransaction)
        lostTransaction_ = true;
    fail(prefix, r);
}

PGresult* PgEngine::simple(const std::string& prefix, const std::string& sql)
{
    PGconn* c = live(prefix);
    PGresult* r = collect(prefix, PQsendQuery(c, sql.c_str()) != 0);
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK)
        return r;
    fail(prefix, r);
}

PgEngine::Fate PgEngine::settle(const std::string& prefix, const std::string& fingerprint, uint32_t& xid)
{
    const std::optional<Abandoned> found = abandonedWrites().find(target_);
    if (!found)
        return Fate::Unknown;
    const Abandoned earlier = *found;
    const std::string txid = std::to_string(earlier.txid);
    Result r(run(prefix, "SELECT pg_catalog.txid_status($1::pg_catalog.int8)", {txid.c_str()}));
    const std::string status = PQgetisnull(r.get(), 0, 0) ? "" : PQgetvalue(r.get(), 0, 0);
    if (status == "in progress")
        throw Error(kDatabaseError,
                    prefix + translate("Store", "The database server %1 has not yet finished a change that was "
                                                "given up when it did not answer; nothing was written now. Try "
                                                "again in a moment",
                                       {description_}));
    abandonedWrites().forget(target_);
    if (status != "committed")
        return Fate::NotWritten; // aborted, or so old that it no longer matters
    if (earlier.fingerprint != fingerprint)
        throw Error(kDatabaseError,
                    prefix + translate("Store", "A change that was given up when the database server did not "
                                                "answer was written after all; nothing was written now. Press "
                                                "Refresh to see the rows as they are"));
    xid = static_cast<uint32_t>(earlier.txid & 0xffffffffu);
    return Fate::Written;
}

PGresult* PgEngine::write(const std::string& prefix, const std::string& sql, const std::vector<const char*>& params,
                          const std::string& fingerprint)
{
    PGconn* c = live(prefix);
    // Inside a command's transaction the write is part of it; on a
    // read-only connection it is refused as it stands.
    if (PQtransactionStatus(c) != PQTRANS_IDLE || readOnly_)
        return run(prefix, sql, params);
    const int n = static_cast<int>(params.size());
    const std::string* number = prepared(prefix, "SELECT pg_catalog.txid_current()", 0);
    const std::string* name = prepared(prefix, sql, n);
    if (!number || !name)
        return run(prefix, sql, params, false); // the cache is full: no pipeline of prepared statements

    // The transaction's number and the write, with no Sync: the server runs
    // both in one implicit transaction that it commits only at the Sync sent
    // once the number is here. Given up before that, nothing is written.
    if (!PQenterPipelineMode(conn_))
        fail(prefix, nullptr);
    if (!PQsendQueryPrepared(conn_, number->c_str(), 0, nullptr, nullptr, nullptr, 0)
        || !PQsendQueryPrepared(conn_, name->c_str(), n, params.data(), nullptr, nullptr, 0)
        || !PQsendFlushRequest(conn_))
        fail(prefix, nullptr);
    Result txid(collect(prefix, true));
    Result written(collect(prefix, true));
    PGresult* failure = nullptr;
    bool failed = false;
    auto ok = [](const Result& r) {
        return r && (PQresultStatus(r.get()) == PGRES_TUPLES_OK || PQresultStatus(r.get()) == PGRES_COMMAND_OK);
    };
    if (!ok(txid)) {
        failed = true;
        failure = txid.release();
    } else if (!ok(written)) {
        failed = true;
        failure = written.release();
    }
    const uint64_t number64 = failed ? 0 : std::strtoull(PQgetvalue(txid.get(), 0, 0), nullptr, 10);

    // The commit. Given up now, the server may yet commit: the number lets
    // the next try ask it first.
    bool synced = false;
    try {
        if (PQstatus(conn_) == CONNECTION_OK && PQpipelineSync(conn_)) {
            for (int results = 0; results < 8 && !synced; ++results) {
                await(prefix);
                PGresult* r = PQgetResult(conn_);
                if (!r) {
                    if (PQstatus(conn_) != CONNECTION_OK)
                        break;
                    continue;
                }
                if (PQresultStatus(r) == PGRES_PIPELINE_SYNC)
                    synced = true;
                if (PQresultStatus(r) == PGRES_FATAL_ERROR && !failed) {
                    failed = true;
                    failure = r;
                } else {
                    PQclear(r);
                }
            }
        }
    } catch (...) {
        PQclear(failure);
        if (number64)
            abandonedWrites().remember(target_, Abandoned{number64, fingerprint});
        throw;
    }
    if (synced && PQexitPipelineMode(conn_) == 0) {
        // Not idle as it should be: a fresh connection for the next call.
        PQfinish(conn_);
        conn_ = nullptr;
    }
    if (!synced && !failed)
        abandonedWrites().remember(target_, Abandoned{number64, fingerprint}); // lost with the connection
    if (failed || !synced)
        fail(prefix, failure);
    return written.release();
}

void PgEngine::fail(const std::string& prefix, PGresult* result)
{
    Result owned(result);
    const char* stateField = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string detail = primary ? primary : (conn_ ? oneLine(PQerrorMessage(conn_)) : std::string());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
        throw Error(kDatabaseError, prefix + withDetail(refusalSentence(Refusal::ConnectionLost), oneLine(detail)));
    const Refusal r = refusalFor(stateField ? stateField : "");
    throw Error(kStoreError, prefix + withDetail(refusalSentence(r), detail));
}

namespace {

// One round trip for what an opening needs to know of a table: its name as
// SQL spells it, its kind, whether this role may write it, and its columns
// in order with whether each is text already and whether it is the order
// column of the program's own (an identity column of type bigint). Names
// are matched without regard to case, as on the file; the exact spelling
// wins when both exist.
const char* const kRelationSql =
    "WITH r AS (SELECT c.oid FROM pg_catalog.pg_class c WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
    "AND pg_catalog.pg_table_is_visible(c.oid) AND lower(c.relname) = lower($1) "
    "ORDER BY c.relname = $1 DESC LIMIT 1) "
    "SELECT r.oid::regclass::text, c.relkind, has_table_privilege(r.oid, 'INSERT') "
    "OR has_table_privilege(r.oid, 'UPDATE') OR has_table_privilege(r.oid, 'DELETE'), a.attname, "
    "a.atttypid = 'text'::regtype, a.attidentity <> '' AND a.atttypid = 'int8'::regtype "
    "FROM r JOIN pg_catalog.pg_class c ON c.oid = r.oid LEFT JOIN pg_catalog.pg_attribute a "
    "ON a.attrelid = r.oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";

} // namespace

const PgEngine::Relation& PgEngine::relation(const std::string& prefix, const std::string& table)
{
    auto found = relations_.find(table);
    if (found != relations_.end())
        return found->second;
    if (table.find('\0') != std::string::npos)
        quoteIdentifier(table); // throws the invalid-name error
    Result r(run(prefix, kRelationSql, {table.c_str()}));
    if (PQntuples(r.get()) == 0)
        throw Error(kStoreError, prefix + translate("Store", "Cannot open table \"%1\": %2",
                                                    {table, translate("Store", "no such table: %1", {table}) + " (" + description_ + ")"}));
    const char kind = PQgetvalue(r.get(), 0, 1)[0];
    if (kind != 'r' && kind != 'p')
        throw Error(kDatabaseError,
                    prefix + translate("Store", "\"%1\" is a view and has no rowid; only tables can be opened",
                                       {table}));
    Relation rel;
    rel.sqlName = PQgetvalue(r.get(), 0, 0);
    rel.writable = PQgetvalue(r.get(), 0, 2)[0] == 't';
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        if (PQgetisnull(r.get(), i, 3))
            continue;
        const std::string column(PQgetvalue(r.get(), i, 3), static_cast<size_t>(PQgetlength(r.get(), i, 3)));
        if (column == kOrderColumn && PQgetvalue(r.get(), i, 5)[0] == 't') {
            rel.orderBy = " ORDER BY " + quoteIdentifier(column);
            continue;
        }
        rel.columns.push_back(column);
        const std::string name = quoteIdentifier(rel.columns.back());
        // Text comes as it is stored; other types as their text form.
        rel.textColumns += ", " + name + (PQgetvalue(r.get(), i, 4)[0] == 't' ? "" : "::text");
    }
    return relations_[table] = std::move(rel);
}

void PgEngine::warmTable(const std::string& table) noexcept
{
    try {
        relations_.erase(table);
        relation(table + ": ", table);
        warmed_.insert(table);
    } catch (...) {
        warmed_.erase(table);
    }
}

void PgEngine::readTable(const std::string& prefix, const std::string& table, RowSink& sink, bool& writable)
{
    finishReads();
    Busy busy(*this, prefix);
    if (!warmed_.erase(table))
        relations_.erase(table); // rights, names and columns are read afresh at every opening
    const Relation& rel = relation(prefix, table);
    writable = rel.writable && !readOnly_;
    const std::string sql = "COPY (SELECT ctid" + rel.textColumns + " FROM " + rel.sqlName + rel.orderBy
                          + ") TO STDOUT (FORMAT binary)";
    sink.columns(rel.columns);
    readCopy(prefix + translate("Store", "Cannot read the rows: "), sql, rel.columns.size(), sink);
}

void PgEngine::readCopy(const std::string& prefix, const std::string& copy, size_t columns, RowSink& sink)
{
    Result start(run(prefix, copy, {}, false));
    CopyParser parser(columns, sink, prefix);
    char* chunk = nullptr;
    int got;
    try {
        while ((got = copyData(prefix, &chunk)) > 0) {
            std::unique_ptr<char, void (*)(void*)> owned(chunk, PQfreemem);
            parser.feed(chunk, static_cast<size_t>(got));
        }
    } catch (...) {
        // Drain the rest so that the connection stays usable (unless it
        // was given up).
        if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
            try {
                while (copyData(prefix, &chunk) > 0)
                    PQfreemem(chunk);
                while (PGresult* rest = collect(prefix, true))
                    PQclear(rest);
            } catch (const Error&) {
                // Reported below: the first failure is the one that counts.
            }
        }
        throw;
    }
    Result end(collect(prefix, true));
    if (got == -2 || !end || PQresultStatus(end.get()) != PGRES_COMMAND_OK)
        fail(prefix, end.release());
    if (!parser.complete())
        throw Error(kStoreError, prefix + translate("Store", "The server sent rows that cannot be read"));
}

void PgEngine::readQuery(const std::string& prefix, const std::string& sql, RowSink& sink)
{
    finishReads();
    if (sql.find('\0') != std::string::npos)
        throw Error(kDatabaseError, prefix + translate("Store", "The command text contains a NUL character"));
    Busy busy(*this, prefix);
    PGconn* c = live(prefix);
    // Run inside a read-only transaction: a statement that writes is refused.
    const bool own = PQtransactionStatus(c) == PQTRANS_IDLE;
    auto rollback = [&] {
        ownTransaction_ = false;
        if (own && conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE)
            Result(simple(prefix, "ROLLBACK"));
    };
    Result r;
    try {
        if (own) {
            Result(simple(prefix, "BEGIN READ ONLY"));
            ownTransaction_ = true;
        }
        r.reset(run(prefix, sql, {}));
    } catch (const Error& e) {
        try {
            rollback();
        } catch (const Error&) {
            // The statement's own failure is the one to report.
        }
        if (std::string(e.what()).find(refusalSentence(Refusal::ReadOnly)) != std::string::npos)
            throw Error(kDatabaseError, prefix + translate("Store", "The command text is not a query"));
        throw;
    }
    rollback();
    const int n = PQnfields(r.get());
    std::vector<std::string> columns;
    for (int i = 0; i < n; ++i)
        columns.emplace_back(PQfname(r.get(), i));
    sink.columns(std::move(columns));
    std::vector<CellRef> cells(static_cast<size_t>(n));
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        for (int i = 0; i < n; ++i)
            cells[static_cast<size_t>(i)] = PQgetisnull(r.get(), row, i)
                ? CellRef{}
                : CellRef{PQgetvalue(r.get(), row, i), static_cast<size_t>(PQgetlength(r.get(), row, i)), false};
        sink.row(0, cells.data());
    }
}
namespace {

// The text of a value for libpq, which takes C strings: a NUL byte inside
// would cut the text short, so it is refused instead.
const char* parameter(const std::string& prefix, const char* data, size_t size, bool isNull, std::string& keep)
{
    if (isNull)
        return nullptr;
    if (std::memchr(data, '\0', size))
        throw Error(kStoreError, prefix + withDetail(refusalSentence(Refusal::NotConvertible),
                                                     translate("Store", "a text holds a NUL character")));
    keep.assign(data, size);
    return keep.c_str();
}

} // namespace

void PgEngine::sendFresh(PGresult* result, size_t columns, RowSink& fresh)
{
    if (PQntuples(result) != 1 || PQnfields(result) != static_cast<int>(columns + 1))
        return;
    std::vector<CellRef> cells(columns);
    for (size_t i = 0; i < columns; ++i) {
        const int c = static_cast<int>(i) + 1;
        cells[i] = PQgetisnull(result, 0, c)
            ? CellRef{}
            : CellRef{PQgetvalue(result, 0, c), static_cast<size_t>(PQgetlength(result, 0, c)), false};
    }
    fresh.row(parseTid(PQgetvalue(result, 0, 0)), cells.data());
}

bool PgEngine::freshByWriter(const std::string& prefix, const Relation& rel, const std::vector<std::string>& columns,
                             uint32_t xid, RowSink& fresh)
{
    const std::string x = std::to_string(xid);
    Result r(run(prefix, "SELECT ctid" + textColumns(columns) + " FROM " + rel.sqlName + " WHERE xmin = $1::pg_catalog.xid",
                 {x.c_str()}));
    if (PQntuples(r.get()) != 1)
        return false;
    sendFresh(r.get(), columns.size(), fresh);
    return true;
}

void PgEngine::updateRow(const std::string& prefix, const std::string& table,
                         const std::vector<std::string>& columns, int64_t identity, const CellRef* originals,
                         const std::vector<PendingValue>& values, RowSink& fresh)
{
    finishReads();
    Busy busy(*this, prefix);
    const Relation& rel = relation(prefix, table);
    const size_t n = columns.size();
    std::vector<std::string> keep(2 * n + 1);
    std::vector<const char*> params;
    std::string sets;
    for (size_t i = 0; i < n; ++i) {
        if (!values[i].assigned)
            continue;
        params.push_back(parameter(prefix, values[i].value.data(), values[i].value.size(), values[i].isNull, keep[i]));
        sets += (sets.empty() ? "" : ", ") + quoteIdentifier(columns[i]) + " = $" + std::to_string(params.size());
    }
    keep[2 * n] = tidText(identity);
    params.push_back(keep[2 * n].c_str());
    std::string sql = "UPDATE " + rel.sqlName + " SET " + sets + " WHERE ctid = $" + std::to_string(params.size())
        + "::tid";
    // The row must still hold exactly the texts the snapshot read.
    for (size_t i = 0; i < n; ++i) {
        params.push_back(parameter(prefix, originals[i].data, originals[i].size, originals[i].isNull, keep[n + i]));
        sql += " AND " + quoteIdentifier(columns[i]) + "::text IS NOT DISTINCT FROM $" + std::to_string(params.size())
            + "::text";
    }
    sql += " RETURNING ctid" + textColumns(columns);
    const std::string fingerprint = fingerprintOf(sql, params);
    uint32_t xid = 0;
    if (settle(prefix, fingerprint, xid) == Fate::Written) {
        // Written when the server went on after the call was given up.
        if (!freshByWriter(prefix, rel, columns, xid, fresh))
            throw Error(kStoreError, prefix + changedByAnotherUser());
        return;
    }
    Result r(write(prefix, sql, params, fingerprint));
    if (PQntuples(r.get()) == 0)
        throw Error(kStoreError, prefix + changedByAnotherUser());
    sendFresh(r.get(), n, fresh);
}

void PgEngine::insertRow(const std::string& prefix, const std::string& table,
                         const std::vector<std::string>& columns, const std::vector<PendingValue>& values,
                         RowSink& fresh)
{
    finishReads();
    Busy busy(*this, prefix);
    const Relation& rel = relation(prefix, table);
    const size_t n = columns.size();
    std::vector<std::string> keep(n);
    std::vector<const char*> params;
    std::string names, marks;
    for (size_t i = 0; i < n; ++i) {
        if (!values[i].assigned)
            continue;
        params.push_back(parameter(prefix, values[i].value.data(), values[i].value.size(), values[i].isNull, keep[i]));
        names += (names.empty() ? "" : ", ") + quoteIdentifier(columns[i]);
        marks += (marks.empty() ? "$" : ", $") + std::to_string(params.size());
    }
    std::string sql = "INSERT INTO " + rel.sqlName
        + (names.empty() ? std::string(" DEFAULT VALUES") : " (" + names + ") VALUES (" + marks + ")")
        + " RETURNING ctid" + textColumns(columns);
    const std::string fingerprint = fingerprintOf(sql, params);
    uint32_t xid = 0;
    if (settle(prefix, fingerprint, xid) == Fate::Written) {
        if (!freshByWriter(prefix, rel, columns, xid, fresh))
            throw Error(kStoreError, prefix + changedByAnotherUser());
        return;
    }
    Result r(write(prefix, sql, params, fingerprint));
    sendFresh(r.get(), n, fresh);
}

void PgEngine::deleteRow(const std::string& prefix, const std::string& table,
                         const std::vector<std::string>& columns, int64_t identity, const CellRef* originals)
{
    finishReads();
    Busy busy(*this, prefix);
    const Relation& rel = relation(prefix, table);
    const size_t n = columns.size();
    std::vector<std::string> keep(n + 1);
    std::vector<const char*> params;
    keep[n] = tidText(identity);
    params.push_back(keep[n].c_str());
    std::string sql = "DELETE FROM " + rel.sqlName + " WHERE ctid = $1::tid";
    for (size_t i = 0; i < n; ++i) {
        params.push_back(parameter(prefix, originals[i].data, originals[i].size, originals[i].isNull, keep[i]));
        sql += " AND " + quoteIdentifier(columns[i]) + "::text IS NOT DISTINCT FROM $" + std::to_string(params.size())
            + "::text";
    }
    const std::string fingerprint = fingerprintOf(sql, params);
    uint32_t xid = 0;
    if (settle(prefix, fingerprint, xid) == Fate::Written) {
        // Gone: deleted then. Still there: it no longer held what was read.
        Result there(run(prefix, "SELECT 1 FROM " + rel.sqlName + " WHERE ctid = $1::tid", {keep[n].c_str()}));
        if (PQntuples(there.get()) != 0)
            throw Error(kStoreError, prefix + changedByAnotherUser());
        return;
    }
    Result r(write(prefix, sql, params, fingerprint));
    if (std::strcmp(PQcmdTuples(r.get()), "0") == 0)
        throw Error(kStoreError, prefix + changedByAnotherUser());
}
std::string PgEngine::numberedPlaceholders(const std::string& sql, int& count, bool& several)
{
    std::string out;
    out.reserve(sql.size() + 16);
    count = 0;
    several = false;
    bool ended = false; // a ';' was seen outside quotes
    const size_t size = sql.size();
    for (size_t i = 0; i < size;) {
        const char c = sql[i];
        auto copyUntil = [&](size_t end) {
            out.append(sql, i, end - i);
            i = end;
        };
        if (ended && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ';')
            several = true;
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < size) {
                if (sql[j] == c) {
                    if (j + 1 < size && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                // E'...' texts escape quotes with a backslash.
                if (c == '\'' && sql[j] == '\\' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e'))
                    ++j;
                ++j;
            }
            copyUntil(std::min(j + 1, size));
        } else if (c == '-' && i + 1 < size && sql[i + 1] == '-') {
            const size_t nl = sql.find('\n', i);
            copyUntil(nl == std::string::npos ? size : nl);
        } else if (c == '/' && i + 1 < size && sql[i + 1] == '*') {
            int depth = 0;
            size_t j = i;
            while (j < size) {
                if (sql.compare(j, 2, "/*") == 0) {
                    ++depth;
                    j += 2;
                } else if (sql.compare(j, 2, "*/") == 0) {
                    j += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++j;
                }
            }
            copyUntil(j);
        } else if (c == '$' && (i == 0 || !(std::isalnum(static_cast<unsigned char>(sql[i - 1])) || sql[i - 1] == '_'))) {
            // A dollar-quoted text: $tag$ ... $tag$.
            size_t j = i + 1;
            while (j < size && (std::isalpha(static_cast<unsigned char>(sql[j])) || sql[j] == '_'
                                || (j > i + 1 && std::isdigit(static_cast<unsigned char>(sql[j])))))
                ++j;
            if (j < size && sql[j] == '$') {
                const std::string tag = sql.substr(i, j - i + 1);
                const size_t close = sql.find(tag, j + 1);
                copyUntil(close == std::string::npos ? size : close + tag.size());
            } else {
                copyUntil(i + 1);
            }
        } else if (c == '?') {
            out += "$" + std::to_string(++count);
            ++i;
        } else {
            if (c == ';')
                ended = true;
            out += c;
            ++i;
        }
    }
    return out;
}

void PgEngine::execute(const std::string& prefix, const std::string& sql,
                       const std::vector<std::optional<std::string>>& params)
{
    finishReads();
    if (sql.find('\0') != std::string::npos)
        throw Error(kDatabaseError, prefix + translate("Store", "The command text contains a NUL character"));
    Busy busy(*this, prefix);
    if (lostTransaction_) {
        if (startsWithIgnoringCase(sql, "ROLLBACK")) {
            lostTransaction_ = false;
            return;
        }
        if (startsWithIgnoringCase(sql, "COMMIT") || startsWithIgnoringCase(sql, "END"))
            lostTransaction_ = false;
        throw Error(kDatabaseError,
                    prefix + translate("Store", "The transaction was lost with the connection to the server and "
                                                "nothing of it was written"));
    }
    int wanted = 0;
    bool several = false;
    const std::string numbered = numberedPlaceholders(sql, wanted, several);
    if (several)
        throw Error(kDatabaseError, prefix + translate("Store", "The command text holds more than one statement"));
    if (numbered.find_first_not_of(" \t\r\n;") == std::string::npos)
        throw Error(kDatabaseError, prefix + translate("Store", "The command text is empty"));
    if (wanted != static_cast<int>(params.size()))
        throw Error(kDatabaseError, prefix + translate("Store", "The command takes %1 parameter(s) but %2 were given",
                                                       {std::to_string(wanted), std::to_string(params.size())}));
    std::vector<std::string> keep(params.size());
    std::vector<const char*> values;
    for (size_t i = 0; i < params.size(); ++i)
        values.push_back(params[i] ? parameter(prefix, params[i]->data(), params[i]->size(), false, keep[i]) : nullptr);
    Result r;
    if (startsWithWord(numbered, {"INSERT", "UPDATE", "DELETE", "MERGE"})) {
        // A write of its own (the save's insert): never twice.
        const std::string fingerprint = fingerprintOf(numbered, values);
        uint32_t xid = 0;
        if (settle(prefix, fingerprint, xid) == Fate::Written)
            return;
        r.reset(write(prefix, numbered, values, fingerprint));
    } else {
        r.reset(run(prefix, numbered, values));
    }
    if (PQresultStatus(r.get()) == PGRES_COPY_OUT) {
        char* chunk = nullptr;
        while (copyData(prefix, &chunk) > 0)
            PQfreemem(chunk);
        while (PGresult* rest = collect(prefix, true))
            PQclear(rest);
    }
}

// A table read in progress on the server: the binary COPY of the whole
// table (one statement, so one snapshot from the first row to the last),
// taken from the connection a slice at a time. Until it ends nothing else
// can be sent; every other call of the engine reads the rest first.
class PgTableRead : public TableRead, private RowSink {
public:
    PgTableRead(PgEngine& engine, RowSink& sink, const std::string& prefix, size_t columns)
        : engine_(&engine), sink_(sink), prefix_(prefix + translate("Store", "Cannot read the rows: ")),
          parser_(columns, *this, prefix_)
    {
        engine.reads_.push_back(this);
    }
    ~PgTableRead() override { end(); }

    bool fetch(size_t maxRows) override
    {
        if (failure_)
            std::rethrow_exception(failure_);
        if (done_)
            return false;
        // Refused (not failed) while the engine is in another call.
        PgEngine::Busy busy(*engine_, prefix_);
        try {
            for (const size_t until = rows_ + std::min(maxRows, std::numeric_limits<size_t>::max() - rows_);
                 rows_ < until;) {
                char* chunk = nullptr;
                const int got = engine_->copyData(prefix_, &chunk);
                if (got > 0) {
                    std::unique_ptr<char, void (*)(void*)> owned(chunk, PQfreemem);
                    parser_.feed(chunk, static_cast<size_t>(got));
                    continue;
                }
                // The end of the COPY (-1), or its failure (-2).
                inFlight_ = false;
                Result end(engine_->collect(prefix_, true));
                if (got == -2 || !end || PQresultStatus(end.get()) != PGRES_COMMAND_OK)
                    engine_->fail(prefix_, end.release());
                if (!parser_.complete())
                    throw Error(kStoreError, prefix_ + translate("Store", "The server sent rows that cannot be read"));
                done_ = true;
                unregister();
                return false;
            }
        } catch (...) {
            failure_ = std::current_exception();
            drain();
            unregister();
            throw;
        }
        return true;
    }
    bool done() const override { return done_ && !failure_; }
    bool failed() const override { return failure_ != nullptr; }
    bool ready() const override { return !engine_ || !engine_->busy_; }
    std::optional<SnapshotMark> mark() const override { return std::nullopt; }

    // Gives the read up: the rest of the COPY is taken off the connection
    // now, or by the engine's next call when this one is inside another.
    void end() noexcept
    {
        done_ = true;
        if (!engine_)
            return;
        if (inFlight_) {
            if (engine_->busy_) {
                engine_->copyLeft_ = true;
                inFlight_ = false;
            } else {
                try {
                    PgEngine::Busy busy(*engine_, prefix_);
                    drain();
                } catch (...) {
                }
            }
        }
        unregister();
    }

    bool inFlight_ = true;

private:
    // RowSink: counts the rows passed on.
    void columns(std::vector<std::string>) override {}
    void row(int64_t identity, const CellRef* cells) override
    {
        sink_.row(identity, cells);
        ++rows_;
    }

    // Takes what is left of the COPY off the connection so that it stays
    // usable (unless it was given up).
    void drain() noexcept
    {
        if (!inFlight_)
            return;
        inFlight_ = false;
        engine_->drainCopy(prefix_);
    }

    void unregister() noexcept
    {
        if (!engine_)
            return;
        auto& reads = engine_->reads_;
        reads.erase(std::remove(reads.begin(), reads.end(), this), reads.end());
        engine_ = nullptr;
    }

    PgEngine* engine_;
    RowSink& sink_;
    std::string prefix_;
    CopyParser parser_;
    size_t rows_ = 0;
    bool done_ = false;
    std::exception_ptr failure_;
};

void PgEngine::drainCopy(const std::string& prefix) noexcept
{
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
        return;
    try {
        char* chunk = nullptr;
        while (copyData(prefix, &chunk) > 0)
            PQfreemem(chunk);
        while (PGresult* rest = collect(prefix, true))
            PQclear(rest);
    } catch (...) {
        // The read's own failure, if any, is the one reported.
    }
}

void PgEngine::finishRead(PgTableRead& read)
{
    if (!read.done())
        read.fetch(std::numeric_limits<size_t>::max());
}

void PgEngine::endRead(PgTableRead& read) noexcept
{
    read.end();
}

void PgEngine::finishReads()
{
    std::exception_ptr first;
    for (PgTableRead* read : std::vector<PgTableRead*>(reads_)) {
        try {
            finishRead(*read);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (copyLeft_ && !busy_) {
        copyLeft_ = false;
        Busy busy(*this, "");
        drainCopy("");
    }
    if (first)
        std::rethrow_exception(first);
}

std::unique_ptr<TableRead> PgEngine::beginTable(const std::string& prefix, const std::string& table, RowSink& sink,
                                                bool& writable)
{
    finishReads();
    std::unique_ptr<PgTableRead> read;
    {
        Busy busy(*this, prefix);
        // Rights, names and columns are read afresh at every opening (or
        // just before it, by warmTable).
        if (!warmed_.erase(table))
            relations_.erase(table);
        const Relation& rel = relation(prefix, table);
        writable = rel.writable && !readOnly_;
        const std::string sql = "COPY (SELECT ctid" + rel.textColumns + " FROM " + rel.sqlName + rel.orderBy
            + ") TO STDOUT (FORMAT binary)";
        sink.columns(rel.columns);
        Result start(run(prefix + translate("Store", "Cannot read the rows: "), sql, {}, false));
        read = std::make_unique<PgTableRead>(*this, sink, prefix, rel.columns.size());
    }
    read->fetch(1);
    return read;
}

} // namespace kar::detail
