#pragma once

// The PostgreSQL engine: one libpq connection to a server, with the file's
// semantics (snapshot with row identities, optimistic writes, the same
// refusal messages).
//
// Every server call runs on libpq's asynchronous API under a deadline: the
// call is sent, then the engine waits for the socket in slices, running the
// wait hook (PgWait.h) between them. A server that sends nothing for the
// deadline is given up: the connection is dropped (made again at the next
// call) and the call fails saying that the server does not answer. A write
// of the store's own runs in a transaction whose number is known before the
// write is sent; when such a write is given up, its fate is asked of the
// server before the same write is tried again, so nothing is written twice.

#include "data/Engine.h"

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace kar::detail {

struct PgHost;
class PgTableRead;

class PgEngine : public Engine {
public:
    // Connects to `target` (a libpq URI or "service=NAME", checked to carry
    // no password). Client encoding UTF8; connect timeout and TCP keep-alive
    // and user timeouts unless the target sets its own, so that a vanished
    // host is reported within seconds; a brief lock wait unless the site
    // set one (then a write meeting another copy's open transaction is
    // refused as locked, as on the file). Throws
    // Error(kDatabaseError) naming the server when it cannot be reached,
    // refuses the login, does not answer within the deadline, or its database
    // is not UTF-8. `forceReadOnly` makes every transaction read-only;
    // `deadlineMs` bounds every wait for the server (0: the default).
    explicit PgEngine(const std::string& target, bool forceReadOnly = false, int deadlineMs = 0);
    ~PgEngine() override;

    // `target` as shown in messages: as given, or, should it carry a
    // password, rebuilt from its parts without it.
    static std::string describeTarget(const std::string& target);

    // `sql` with every `?` outside quoted texts, quoted names and comments
    // turned into $1, $2, ...; `count` receives their number. Sets
    // `several` when a ';' outside them is followed by more than blanks.
    static std::string numberedPlaceholders(const std::string& sql, int& count, bool& several);

    std::string description() const override { return description_; }
    bool readOnly() const override { return readOnly_; }
    void warmTable(const std::string& table) noexcept override;
    void readTable(const std::string& prefix, const std::string& table, RowSink& sink, bool& writable) override;
    // The read is one binary COPY of the table (one snapshot from the first
    // row to the last) taken off the connection a slice at a time.
    std::unique_ptr<TableRead> beginTable(const std::string& prefix, const std::string& table, RowSink& sink,
                                          bool& writable) override;
    void readQuery(const std::string& prefix, const std::string& sql, RowSink& sink) override;
    void updateRow(const std::string& prefix, const std::string& table, const std::vector<std::string>& columns,
                   int64_t identity, const CellRef* originals, const std::vector<PendingValue>& values,
                   RowSink& fresh) override;
    void insertRow(const std::string& prefix, const std::string& table, const std::vector<std::string>& columns,
                   const std::vector<PendingValue>& values, RowSink& fresh) override;
    void deleteRow(const std::string& prefix, const std::string& table, const std::vector<std::string>& columns,
                   int64_t identity, const CellRef* originals) override;
    void execute(const std::string& prefix, const std::string& sql,
                 const std::vector<std::optional<std::string>>& params) override;

private:
    friend class PgTableRead;
    // Reads the rest of every table read in progress and ends its
    // transaction, before any other call (see SqliteEngine::finishReads).
    void finishReads();
    void finishRead(PgTableRead& read);
    void endRead(PgTableRead& read) noexcept;
    // Takes the rest of a COPY in progress off the connection.
    void drainCopy(const std::string& prefix) noexcept;

    struct Relation {
        std::string sqlName; // as the server spells it in SQL, quoted where needed
        bool writable = false;
        std::vector<std::string> columns;
        std::string textColumns; // ", c1, c2::text, ..." as the snapshot selects them
        std::string orderBy;     // " ORDER BY ..." when the table keeps the order of adding
    };
    // How a write given up earlier ended, as the server tells it.
    enum class Fate {
        Unknown,    // none was given up
        Written,    // this very write, written after all
        NotWritten, // the one given up was never written
    };
    class Busy;

    // Connects afresh: one attempt per host of the target, each under its
    // bound; throws the last one's failure.
    void connect();
    // One attempt (at `host` of several, or at the target as it stands);
    // false with `why` set when it fails.
    bool connectOnce(const PgHost* host, std::string& why);
    // The checks and settings of a new connection.
    void finishConnecting();
    // The connection, made again first when the server is found to have
    // dropped it (never inside an open transaction). Throws when the server
    // cannot be reached.
    PGconn* live(const std::string& prefix);

    // The asynchronous core. await() sends what libpq holds and waits until
    // the answer is complete, under the deadline; past it, abandon().
    // collect() takes the results of the statement sent as PQexec does (the
    // last one, the first error kept; stops at COPY). A false `sent` (libpq
    // refused to send) is reported as the connection's failure.
    void await(const std::string& prefix);
    PGresult* collect(const std::string& prefix, bool sent);
    [[noreturn]] void abandon(const std::string& prefix);
    // Waits for the next chunk of a COPY from the server, under the
    // deadline; the result of PQgetCopyData (async).
    int copyData(const std::string& prefix, char** chunk);
    // Runs `copy`, a binary COPY of `SELECT ctid, c1::text, ...` (a whole
    // table, or one slice of it by the order column), and reads its rows
    // into `sink` (`columns` cells a row): the one reader of table rows, for
    // every reader of them. Does not call sink.columns().
    void readCopy(const std::string& prefix, const std::string& copy, size_t columns, RowSink& sink);

    // Runs `sql` (one statement, text parameters, nullptr for null) as a
    // statement prepared once per connection; throws the classified error.
    // The result is owned by the caller. `prepare` false sends it unnamed.
    PGresult* run(const std::string& prefix, const std::string& sql, const std::vector<const char*>& params,
                  bool prepare = true);
    // Runs `sql` (several statements allowed, no parameters) and checks it.
    PGresult* simple(const std::string& prefix, const std::string& sql);
    // Runs the write `sql` in a transaction of its own (unless one is open)
    // as described above; `fingerprint` tells this write from others.
    PGresult* write(const std::string& prefix, const std::string& sql, const std::vector<const char*>& params,
                    const std::string& fingerprint);
    // Before a write: the fate of the write given up earlier on this server,
    // when it is `fingerprint`; Unknown when there is none (or another one
    // that did not happen). Throws while the server has not decided it yet,
    // and when another write given up earlier was written after all.
    Fate settle(const std::string& prefix, const std::string& fingerprint, uint32_t& xid);
    // The statement's name on this connection, preparing it first; nullptr
    // when the cache is full (then it runs unnamed).
    const std::string* prepared(const std::string& prefix, const std::string& sql, int params);

    [[noreturn]] void fail(const std::string& prefix, PGresult* result);
    const Relation& relation(const std::string& prefix, const std::string& table);
    void sendFresh(PGresult* result, size_t columns, RowSink& fresh);
    // The row that the transaction `xid` wrote into `table`, to `fresh`;
    // false when there is none.
    bool freshByWriter(const std::string& prefix, const Relation& rel, const std::vector<std::string>& columns,
                       uint32_t xid, RowSink& fresh);

    std::string target_;
    std::string description_;
    PGconn* conn_ = nullptr;
    bool forceReadOnly_ = false;
    bool readOnly_ = false;
    int deadlineMs_ = 0;
    bool busy_ = false;           // a call is in flight (a call from the wait hook is refused)
    bool ownTransaction_ = false; // the engine's own read-only transaction of a query is open
    uint64_t preparedCount_ = 0;  // statements prepared on this engine, for their names
    // Statement text -> its prepared name on this connection.
    std::unordered_map<std::string, std::string> statements_;
    // A transaction begun by a command was lost with its connection: every
    // command fails until it is ended by ROLLBACK or COMMIT, so that the rest
    // of it never runs on its own.
    bool lostTransaction_ = false;
    std::map<std::string, Relation> relations_;
    // Tables looked up by warmTable whose next opening uses that lookup.
    std::set<std::string> warmed_;
    std::vector<PgTableRead*> reads_;
    bool copyLeft_ = false; // a read given up inside another call left its COPY on the connection
};

} // namespace kar::detail
