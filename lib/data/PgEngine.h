#pragma once

// The PostgreSQL engine: one libpq connection to a server, with the file's
// semantics (snapshot with row identities, optimistic writes, the same
// refusal messages).

#include "data/Engine.h"

#include <map>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace kar::detail {

class PgEngine : public Engine {
public:
    // Connects to `target` (a libpq URI or "service=NAME", checked to carry
    // no password). Client encoding UTF8; connect timeout and TCP keep-alive
    // and user timeouts unless the target sets its own, so that a vanished
    // host is reported within seconds; a brief lock wait unless the site
    // set one (then a write meeting another copy's open transaction is
    // refused as locked, as on the file). Throws
    // Error(kDatabaseError) naming the server when it cannot be reached,
    // refuses the login, or its database is not UTF-8. `forceReadOnly` makes
    // every transaction read-only.
    explicit PgEngine(const std::string& target, bool forceReadOnly = false);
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
    void readTable(const std::string& prefix, const std::string& table, RowSink& sink, bool& writable) override;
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
    struct Relation {
        std::string sqlName; // as the server spells it in SQL, quoted where needed
        bool writable = false;
        std::vector<std::string> columns;
        std::string textColumns; // ", c1, c2::text, ..." as the snapshot selects them
    };

    void connect();
    // The connection, made again first when the server is found to have
    // dropped it (never inside an open transaction). Throws when the server
    // cannot be reached.
    PGconn* live(const std::string& prefix);
    // Runs `sql` with text parameters (nullptr for null); throws the
    // classified error on failure. The result is owned by the caller.
    PGresult* run(const std::string& prefix, const std::string& sql, const std::vector<const char*>& params);
    [[noreturn]] void fail(const std::string& prefix, PGresult* result);
    const Relation& relation(const std::string& prefix, const std::string& table);
    void sendFresh(PGresult* result, size_t columns, RowSink& fresh);

    std::string target_;
    std::string description_;
    PGconn* conn_ = nullptr;
    bool forceReadOnly_ = false;
    bool readOnly_ = false;
    // A transaction begun by a command was lost with its connection: every
    // command fails until it is ended by ROLLBACK or COMMIT, so that the rest
    // of it never runs on its own.
    bool lostTransaction_ = false;
    std::map<std::string, Relation> relations_;
};

} // namespace kar::detail
