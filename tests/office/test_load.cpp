// The office load: 20 store clients, each with its own connection and table,
// doing 1 000 random edits, inserts and deletes each on a 1 000-row register
// on a real server, and the checker that compares the final table with
// every write a client saw accepted.

#include "support_load.h"
#include "support_pg.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace loadtest;

namespace {

// A log of one client with the given accepted edits.
ClientLog editsLog(std::vector<Edit> edits)
{
    ClientLog l;
    l.edits = std::move(edits);
    return l;
}

Options twoRows()
{
    Options o;
    o.rows = 2;
    return o;
}

} // namespace

// The checker itself, on made-up logs: each kind of lost or wrongly
// reported write is found, and a consistent outcome passes.
TEST(LoadChecker, FindsEveryKindOfLostOrMisreportedWrite)
{
    const Options o = twoRows();
    const std::string a = initialName(1), b = initialName(2);
    struct Case {
        const char* what;
        std::vector<ClientLog> logs;
        std::map<std::string, std::string> table;
        bool holds;
    } cases[] = {
        {"untouched", {}, {{"1", a}, {"2", b}}, true},
        {"a chain of edits by two clients", {editsLog({{"1", a, "x"}}), editsLog({{"1", "x", "y"}})},
         {{"1", "y"}, {"2", b}}, true},
        {"two edits from one value (lost update)", {editsLog({{"1", a, "x"}}), editsLog({{"1", a, "y"}})},
         {{"1", "y"}, {"2", b}}, false},
        {"accepted edit not in the table", {editsLog({{"1", a, "x"}})}, {{"1", a}, {"2", b}}, false},
        {"a row gone without a delete", {}, {{"1", a}}, false},
        {"a row that nobody wrote", {}, {{"1", a}, {"2", b}, {"3", "z"}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(o, c.logs, c.table).empty(), c.holds) << c.what;

    ClientLog del;
    del.deletes.emplace_back("2", b);
    EXPECT_TRUE(check(o, {del}, {{"1", a}}).empty());
    EXPECT_FALSE(check(o, {del}, {{"1", a}, {"2", b}}).empty()) << "deleted row still there";
    ClientLog staleDelete = editsLog({{"2", b, "x"}});
    staleDelete.deletes.emplace_back("2", b);
    EXPECT_FALSE(check(o, {staleDelete}, {{"1", a}}).empty()) << "a delete of a value already replaced";

    ClientLog refused;
    refused.refusedValues.push_back("x");
    EXPECT_FALSE(check(o, {refused}, {{"1", "x"}, {"2", b}}).empty()) << "a refused write in the table";
    ClientLog inserted;
    inserted.inserts.emplace_back("c0-1", "x");
    EXPECT_TRUE(check(o, {inserted}, {{"1", a}, {"2", b}, {"c0-1", "x"}}).empty());
    EXPECT_FALSE(check(o, {inserted}, {{"1", a}, {"2", b}}).empty()) << "an accepted insert missing";
    ClientLog error;
    error.otherErrors.push_back("server gone");
    EXPECT_FALSE(check(o, {error}, {{"1", a}, {"2", b}}).empty()) << "an unexpected error";
}

TEST(OfficeLoad, TwentyClientsLoseNoUpdateAndEveryRefusalIsReported)
{
    storetest::PgServer& server = storetest::PgServer::shared();
    const std::string database = "load_" + std::to_string(::getpid());
    server.exec("postgres", "CREATE DATABASE " + database + " ENCODING 'UTF8' TEMPLATE template0");
    Options o;
    o.server = server.socketUri(database);

    const Outcome out = run(o);

    size_t shown = 0;
    for (const std::string& f : out.faults)
        if (++shown <= 20)
            ADD_FAILURE() << f;
    EXPECT_TRUE(out.faults.empty()) << out.faults.size() << " fault(s)";
    // Every write ended either accepted or refused with an error.
    size_t refused = 0;
    for (const ClientLog& l : out.logs)
        refused += static_cast<size_t>(l.conflicts) + l.otherErrors.size();
    EXPECT_EQ(out.writes(), out.accepted() + refused);
    EXPECT_EQ(out.writes(), static_cast<size_t>(o.clients * o.operationsPerClient));
    // The load meets conflicts and every kind of write; it would prove
    // little otherwise.
    EXPECT_GT(out.conflicts(), 0u);
    size_t edits = 0, inserts = 0, deletes = 0;
    for (const ClientLog& l : out.logs) {
        edits += l.edits.size();
        inserts += l.inserts.size();
        deletes += l.deletes.size();
    }
    EXPECT_GT(edits, 0u);
    EXPECT_GT(inserts, 0u);
    EXPECT_GT(deletes, 0u);
    std::printf("%d clients x %d writes in %.2f s: %zu accepted, %zu refused as changed by another user, "
                "%zu rows at the end\n",
                o.clients, o.operationsPerClient, out.seconds, out.accepted(), out.conflicts(), out.finalRows);
}
