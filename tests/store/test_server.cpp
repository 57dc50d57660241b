// The store on a PostgreSQL server, beyond the cases both engines share:
// faults of the connection, rights, encodings, several hosts and TLS.

#include "support_pg.h"
#include "support_process.h"
#include "support_script.h"
#include "support_store.h"

#include "base/Error.h"
#include "data/Connection.h"
#include "data/DataSet.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace storetest;

namespace {

const char* const kInsert =
    "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Skips the test where the tests cannot stop, start or set up a server of
// their own, saying why.
#define KAR_SKIP_WITHOUT_SERVER_CONTROL()                                                                     \
    do {                                                                                                      \
        std::string whyNoControl;                                                                             \
        if (!::storetest::PgServer::controllable(whyNoControl))                                               \
            GTEST_SKIP() << whyNoControl;                                                                     \
    } while (0)

// A table of employees on the shared server, in a schema of its own, with
// the program's components on it.
struct OnServer {
    TempDir dir;
    std::string file = dir.file("k.mdb");
    kar::Connection data{"data"};
    kar::Table tbkaryawan{"tbkaryawan"};
    kar::Command ADOCommand1{"ADOCommand1"};

    explicit OnServer(int rows = 3, const std::string& target = "")
    {
        useEngine(EngineKind::Server);
        makeDatabase(file, kSchema, employees(rows));
        pointAt(data, file);
        if (!target.empty())
            data.setServer(target);
        data.open();
        attachTable(tbkaryawan, data);
        tbkaryawan.open();
        ADOCommand1.setConnection(&data);
    }
    ~OnServer() { useEngine(EngineKind::File); }

    std::string schema() const
    {
        const std::string t = serverTarget(file);
        return t.substr(t.rfind("%3D") + 3);
    }
    std::string nameOf(const std::string& sn)
    {
        const Rows r = query(file, "SELECT nama FROM tbkaryawan WHERE sn = '" + sn + "'");
        return r.empty() ? "-" : r[0][0].value_or("null");
    }
};

} // namespace

TEST(ServerConnection, TellsWhereItGoesAndNeverShowsAPassword)
{
    kar::Connection data("data");
    data.setConnectionString("Data Source=D:\\Karyawan\\Database\\Karyawan.mdb");
    EXPECT_FALSE(data.onServer());
    data.setServer("postgresql://office-host/karyawan");
    EXPECT_TRUE(data.onServer());
    EXPECT_EQ(data.targetDescription(), "postgresql://office-host/karyawan");

    data.setServer("postgresql://clerk:rahasia@office-host/karyawan");
    EXPECT_FALSE(contains(data.targetDescription(), "rahasia")) << data.targetDescription();
    const std::string msg = errorOf([&] { data.open(); });
    EXPECT_TRUE(contains(msg, "password")) << msg;
    EXPECT_FALSE(contains(msg, "rahasia")) << msg;
    EXPECT_FALSE(data.connected());
}

TEST(ServerConnection, AnUnreachableServerGivesTheTwoOpeningErrors)
{
    TempDir dir;
    kar::Connection data("data");
    data.setServer("postgresql://postgres@127.0.0.1:" + std::to_string(PgServer::freePort()) + "/postgres");
    const kar::Error e = errorThrown([&] { data.open(); });
    EXPECT_EQ(e.kind(), kar::kDatabaseError);
    EXPECT_TRUE(contains(e.message(), "Cannot connect to the database server postgresql://postgres@127.0.0.1:"))
        << e.message();
    // libpq's hint line is joined on, not left indented by its tab.
    EXPECT_FALSE(contains(e.message(), "\t")) << e.message();
    EXPECT_FALSE(contains(e.message(), "  ")) << e.message();
    EXPECT_FALSE(contains(e.message(), "\n")) << e.message();
    kar::Table tbkaryawan("tbkaryawan");
    attachTable(tbkaryawan, data);
    EXPECT_EQ(errorOf([&] { tbkaryawan.open(); }), "tbkaryawan: The connection data is not open");
    EXPECT_FALSE(tbkaryawan.active());
    EXPECT_EQ(tbkaryawan.recordCount(), 0);
}

TEST(ServerFaults, ASessionKilledDuringAPostFailsClearlyAndTheNextPostReconnects)
{
    KAR_SKIP_WITHOUT_SERVER();
    OnServer s;
    // The server ends this very session in the middle of the update.
    PgServer::shared().exec("postgres", "SET search_path TO " + s.schema() + ";"
        "CREATE FUNCTION die() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); RETURN NEW; END $$;"
        "CREATE TRIGGER die BEFORE UPDATE ON tbkaryawan FOR EACH ROW EXECUTE FUNCTION die()");
    run(s.tbkaryawan, "next set:nama=Ketikan");
    const kar::Error e = errorThrown([&] { s.tbkaryawan.post(); });
    EXPECT_TRUE(contains(e.message(), "tbkaryawan: The connection to the database server was lost")) << e.message();
    EXPECT_EQ(s.tbkaryawan.state(), kar::DataSetState::Edit);
    EXPECT_EQ(s.tbkaryawan.fieldByName("nama").asString(), "Ketikan");
    EXPECT_EQ(s.nameOf("2"), "Nama2");

    PgServer::shared().exec("postgres", "DROP TRIGGER die ON " + s.schema() + ".tbkaryawan");
    EXPECT_NO_THROW(s.tbkaryawan.post());
    EXPECT_EQ(s.nameOf("2"), "Ketikan");
    EXPECT_TRUE(s.data.connected());
}

TEST(ServerFaults, TheServerStoppedAndStartedUnderALiveConnection)
{
    KAR_SKIP_WITHOUT_SERVER();
    KAR_SKIP_WITHOUT_SERVER_CONTROL();
    OnServer s;
    PgServer& server = PgServer::shared();
    server.stop();
    run(s.tbkaryawan, "set:nama=Selama");
    const kar::Error e = errorThrown([&] { s.tbkaryawan.post(); });
    EXPECT_TRUE(contains(e.message(), "tbkaryawan: ")) << e.message();
    EXPECT_TRUE(contains(e.message(), "server")) << e.message();
    EXPECT_EQ(s.tbkaryawan.state(), kar::DataSetState::Edit);
    EXPECT_EQ(s.tbkaryawan.fieldByName("nama").asString(), "Selama");
    EXPECT_EQ(s.tbkaryawan.recordCount(), 3); // the snapshot stays readable

    server.start();
    EXPECT_NO_THROW(s.tbkaryawan.post());
    EXPECT_EQ(s.nameOf("1"), "Selama");

    // Again, with the next Refresh as the first call after the restart; the
    // identities of the snapshot stay valid.
    server.stop();
    server.start();
    EXPECT_NO_THROW(s.tbkaryawan.refresh());
    run(s.tbkaryawan, "last set:nama=Sesudah post");
    EXPECT_EQ(s.nameOf(s.tbkaryawan.fieldByName("sn").asString()), "Sesudah");
}

TEST(ServerFaults, ATransactionLostWithItsConnectionIsNeverFinishedPiecemeal)
{
    KAR_SKIP_WITHOUT_SERVER();
    OnServer s;
    s.ADOCommand1.setCommandText("BEGIN");
    s.ADOCommand1.execute();
    s.ADOCommand1.setCommandText(kInsert);
    s.ADOCommand1.execute({"10", "Sepuluh", "", "", ""});
    PgServer::shared().exec("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                        "datname = current_database() AND application_name = 'karyawan' "
                                        "AND pid <> pg_backend_pid()");
    EXPECT_THROW(s.ADOCommand1.execute({"11", "Sebelas", "", "", ""}), kar::Error);
    // The rest of the transaction is refused rather than written on its own.
    EXPECT_THROW(s.ADOCommand1.execute({"12", "Duabelas", "", "", ""}), kar::Error);
    s.ADOCommand1.setCommandText("COMMIT");
    EXPECT_THROW(s.ADOCommand1.execute(), kar::Error);
    EXPECT_EQ(query(s.file, "SELECT count(*) FROM tbkaryawan")[0][0], "3");
    // Afterwards the connection works again.
    s.ADOCommand1.setCommandText(kInsert);
    EXPECT_NO_THROW(s.ADOCommand1.execute({"13", "Tigabelas", "", "", ""}));
    EXPECT_EQ(s.nameOf("13"), "Tigabelas");
}

TEST(ServerRights, ARoleWithReadRightsOnlyCannotModify)
{
    KAR_SKIP_WITHOUT_SERVER();
    OnServer owner;
    // Roles are the whole server's: one of the test's own.
    const std::string pembaca = PgServer::shared().newName("pembaca");
    PgServer::shared().exec("postgres", "CREATE ROLE " + pembaca + " LOGIN; GRANT USAGE ON SCHEMA " + owner.schema()
                                            + " TO " + pembaca + "; GRANT SELECT ON " + owner.schema()
                                            + ".tbkaryawan TO " + pembaca);
    kar::Connection data("data");
    data.setServer(PgServer::shared().socketUri("postgres", pembaca, "options=-csearch_path%3D" + owner.schema()));
    data.open();
    kar::Table tb("tbkaryawan");
    attachTable(tb, data);
    tb.open();
    EXPECT_EQ(tb.recordCount(), 3);
    EXPECT_FALSE(tb.canModify());
    EXPECT_EQ(errorOf([&] { tb.edit(); }), "tbkaryawan: Cannot modify a read-only dataset");
    kar::Command cmd("ADOCommand1");
    cmd.setConnection(&data);
    cmd.setCommandText(kInsert);
    const std::string msg = errorOf([&] { cmd.execute({"9", "x", "", "", ""}); });
    EXPECT_EQ(msg.rfind("ADOCommand1: The database is read-only", 0), 0u) << msg;
    EXPECT_EQ(query(owner.file, "SELECT count(*) FROM tbkaryawan")[0][0], "3");
    tb.close();
    data.close();
    PgServer::shared().exec("postgres", "DROP OWNED BY " + pembaca + "; DROP ROLE " + pembaca);
}

TEST(ServerTargets, AMultiHostTargetWhoseFirstHostIsDownReachesTheSecond)
{
    KAR_SKIP_WITHOUT_SERVER();
    PgServer& server = PgServer::shared();
    TempDir dir;
    useEngine(EngineKind::Server);
    makeDatabase(dir.file("k.mdb"), kSchema, employees(2));
    const std::string target = serverTarget(dir.file("k.mdb"));
    const std::string options = target.substr(target.find('?') + 1);
    useEngine(EngineKind::File);
    kar::Connection data("data");
    data.setServer("postgresql://postgres@127.0.0.1:" + std::to_string(PgServer::freePort()) + ",127.0.0.1:"
                   + std::to_string(server.port()) + "/" + server.database() + "?target_session_attrs=read-write&"
                   + options);
    data.open();
    kar::Table tb("tbkaryawan");
    attachTable(tb, data);
    tb.open();
    EXPECT_EQ(tb.recordCount(), 2);
    EXPECT_TRUE(tb.canModify());
}

TEST(ServerTargets, AHostThatTakesTheConnectionButNeverAnswersIsLeftForTheNextAfterItsBound)
{
    KAR_SKIP_WITHOUT_SERVER();
    // A socket that listens but never accepts: the kernel completes the
    // handshake, and nothing ever answers libpq's start-up message.
    const SilentListener silent;

    PgServer& server = PgServer::shared();
    kar::Connection data("data");
    data.setServer("postgresql://postgres@127.0.0.1:" + std::to_string(silent.port()) + ",127.0.0.1:"
                   + std::to_string(server.port()) + "/postgres?connect_timeout=2");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(data.open());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 8.0);
    EXPECT_TRUE(data.connected());

    // Alone, the silent host fails at its bound, saying it does not answer.
    kar::Connection alone("alone");
    alone.setServer("postgresql://postgres@127.0.0.1:" + std::to_string(silent.port())
                    + "/postgres?connect_timeout=2");
    const std::string msg = errorOf([&] { alone.open(); });
    EXPECT_TRUE(contains(msg, "does not answer")) << msg;
}

TEST(ServerTargets, ADatabaseInAnotherEncodingIsRefused)
{
    KAR_SKIP_WITHOUT_SERVER();
    PgServer& server = PgServer::shared();
    const std::string latin = server.newName("latin");
    server.exec("postgres", "CREATE DATABASE " + latin + " ENCODING 'LATIN1' TEMPLATE template0");
    kar::Connection data("data");
    data.setServer(server.socketUri(latin));
    const std::string msg = errorOf([&] { data.open(); });
    EXPECT_TRUE(contains(msg, "LATIN1")) << msg;
    EXPECT_TRUE(contains(msg, "not UTF-8")) << msg;
    EXPECT_FALSE(data.connected());
}

TEST(ServerTargets, ATlsConnectionVerifiesTheServersCertificate)
{
    KAR_SKIP_WITHOUT_SERVER();
    KAR_SKIP_WITHOUT_SERVER_CONTROL();
    PgServer::Options tls;
    tls.tls = true;
    PgServer server(tls);
    server.exec("postgres", std::string(kSchema) + "; INSERT INTO tbkaryawan (sn, nama) VALUES ('1', 'Aman')");
    // Over TCP the server accepts TLS only (hostssl), so an open proves it.
    kar::Connection data("data");
    data.setServer(server.tcpUri("postgres", "postgres", "sslmode=verify-full&sslrootcert=" + server.caFile()));
    data.open();
    kar::Table tb("tbkaryawan");
    attachTable(tb, data);
    tb.open();
    EXPECT_EQ(tb.fieldByName("nama").asString(), "Aman");
    run(tb, "set:nama=Terenkripsi post");
    data.close();

    // A certificate for another name fails verify-full.
    kar::Connection wrong("data");
    wrong.setServer("postgresql://postgres@127.0.0.2:" + std::to_string(server.port())
                    + "/postgres?sslmode=verify-full&connect_timeout=3&sslrootcert=" + server.caFile());
    EXPECT_THROW(wrong.open(), kar::Error);
}

TEST(ServerRefusals, TheServersConstraintsReadAsTheFilesDo)
{
    KAR_SKIP_WITHOUT_SERVER();
    OnServer s(1);
    s.ADOCommand1.setCommandText("CREATE TABLE ketat (sn INTEGER PRIMARY KEY, nama VARCHAR(5) NOT NULL, "
                                 "jeniskelamin TEXT CHECK (jeniskelamin IN ('Laki-laki', 'Perempuan')), "
                                 "tempatlahir TEXT, foto TEXT)");
    s.ADOCommand1.execute();
    struct Case {
        std::vector<Value> params;
        std::string sentence;
    } cases[] = {
        {{"1", "Ana", "Perempuan", "", ""}, ""},
        {{"1", "Ani", "Perempuan", "", ""}, "The key is already present in the table"},
        {{"2", std::nullopt, "Perempuan", "", ""}, "A required column was left empty"},
        {{"3", "Panjang sekali", "Perempuan", "", ""}, "A text is too long"},
        {{"empat", "Ina", "Perempuan", "", ""}, "A value cannot be converted to its column's type"},
        {{"5", "Ina", "Pria", "", ""}, "A value was refused by the table's check rule"},
    };
    for (const Case& c : cases) {
        s.ADOCommand1.setCommandText(
            "INSERT INTO ketat (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)");
        const kar::Error e = errorThrown([&] { s.ADOCommand1.execute(c.params); });
        if (c.sentence.empty()) {
            EXPECT_EQ(e.message(), "");
            continue;
        }
        EXPECT_EQ(e.kind(), kar::kStoreError);
        EXPECT_EQ(e.message().rfind("ADOCommand1: " + c.sentence + " (", 0), 0u) << e.message();
    }
    EXPECT_EQ(query(s.file, "SELECT count(*) FROM ketat")[0][0], "1");

    // The same refusals through the table's own post, which stays in edit.
    kar::Table ketat("ketat");
    attachTable(ketat, s.data, "KETAT");
    ketat.open();
    run(ketat, "set:nama=Terlalu_panjang");
    EXPECT_EQ(errorOf([&] { ketat.post(); }).rfind("ketat: A text is too long (", 0), 0u);
    EXPECT_EQ(ketat.state(), kar::DataSetState::Edit);
    ketat.cancel();
    run(ketat, "set:sn=x");
    EXPECT_EQ(errorOf([&] { ketat.post(); }).rfind("ketat: A value cannot be converted to its column's type (", 0), 0u);
    ketat.cancel();

    // A command that would wait for data is ended at once; the connection stays usable.
    s.ADOCommand1.setCommandText("COPY ketat FROM STDIN");
    EXPECT_EQ(errorOf([&] { s.ADOCommand1.execute(); }),
              "ADOCommand1: The command waits for data the program does not send");
    EXPECT_NO_THROW(ketat.refresh());
    EXPECT_EQ(ketat.recordCount(), 1);
}

TEST(ServerTargets, ASilentServerIsGivenUpAfterTheTargetsOwnConnectTimeout)
{
    // A listener that accepts and never answers, as a host that vanished
    // behind a firewall would; the target's own connect_timeout wins over ours.
    std::string msg;
    {
        const SilentListener silent;
        kar::Connection data("data");
        data.setServer("postgresql://postgres@127.0.0.1:" + std::to_string(silent.port())
                       + "/postgres?connect_timeout=1&sslmode=disable");
        msg = errorOf([&] { data.open(); });
        EXPECT_FALSE(data.connected());
    }
    EXPECT_TRUE(contains(msg, "Cannot connect to the database server")) << msg;
    EXPECT_TRUE(contains(msg, "timeout")) << msg;
}

TEST(ServerConflict, AWriteThatWaitedForAnotherCopysTransactionFindsItsRowChanged)
{
    KAR_SKIP_WITHOUT_SERVER();
    OnServer s;
    run(s.tbkaryawan, "next set:nama=Saya");

    // Another copy holds row 2 changed in an open transaction.
    PGconn* other = PQconnectdb(serverTarget(s.file).c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    PQclear(PQexec(other, "BEGIN"));
    PQclear(PQexec(other, "UPDATE tbkaryawan SET nama = 'Lain' WHERE sn = '2'"));

    kar::Error e("", "");
    std::thread mine([&] { e = errorThrown([&] { s.tbkaryawan.post(); }); });
    // Commit only once our write waits for the other copy's row lock.
    bool waiting = false;
    for (int tries = 0; !waiting && tries < 100000; ++tries) {
        PGresult* r = PQexec(other, "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                    "AND application_name = 'karyawan' AND wait_event_type = 'Lock'");
        waiting = std::string(PQgetvalue(r, 0, 0)) != "0";
        PQclear(r);
    }
    EXPECT_TRUE(waiting);
    PQclear(PQexec(other, "COMMIT"));
    mine.join();
    PQfinish(other);

    EXPECT_EQ(e.message(), "tbkaryawan: The row was changed or deleted by another user since it was read");
    EXPECT_EQ(s.tbkaryawan.state(), kar::DataSetState::Edit);
    EXPECT_EQ(s.nameOf("2"), "Lain");
}

namespace {

// The tool, run on a server database of the test's own.
int runTool(const std::string& args)
{
    return testprocess::runProgram(testprocess::executable(std::string(KAR_BINARY_DIR) + "/tools/karyawan-db"), args)
        .status;
}

// A fresh database on the shared server, made by `karyawan-db create
// --server`; its URI.
std::string createdRegister()
{
    const std::string database = PgServer::shared().newName("order");
    PgServer::shared().exec("postgres", "CREATE DATABASE " + database + " ENCODING 'UTF8' TEMPLATE template0");
    const std::string uri = PgServer::shared().socketUri(database);
    EXPECT_EQ(runTool("create --server '" + uri + "'"), 0);
    return uri;
}

// The employees' numbers in the order a fresh connection reads them.
std::string numbersIn(const std::string& target)
{
    kar::Connection data("data");
    if (kar::namesServer(target))
        data.setServer(target);
    else
        data.setConnectionString(connectionString(target));
    data.open();
    kar::Table tb("tbkaryawan");
    attachTable(tb, data);
    tb.open();
    std::string out;
    for (tb.first(); !tb.eof(); tb.next())
        out += (out.empty() ? "" : " ") + tb.fieldByName("sn").asString();
    return out;
}

} // namespace

TEST(ServerOrder, RowsComeBackInTheOrderOfAddingAfterEditsRefreshAndRestartWithFiveColumns)
{
    KAR_SKIP_WITHOUT_SERVER();
    TempDir dir;
    const std::string uri = createdRegister();
    {
        kar::Connection data("data");
        data.setServer(uri);
        data.open();
        kar::Table tbkaryawan("tbkaryawan");
        attachTable(tbkaryawan, data);
        tbkaryawan.open();
        EXPECT_EQ(tbkaryawan.fieldCount(), 5) << "the order column stays hidden";
        EXPECT_EQ(tbkaryawan.field(4).fieldName(), "foto");
        for (const char* sn : {"101", "102", "103"})
            run(tbkaryawan, std::string("insert set:sn=") + sn + " set:nama=N" + sn + " post");
        // The middle one edited twice (each edit moves it on the server's pages).
        run(tbkaryawan, "first next edit set:nama=Diubah post edit set:nama=Lagi post refresh");
        std::string shown;
        for (tbkaryawan.first(); !tbkaryawan.eof(); tbkaryawan.next())
            shown += (shown.empty() ? "" : " ") + tbkaryawan.fieldByName("sn").asString();
        EXPECT_EQ(shown, "101 102 103");
    }
    EXPECT_EQ(numbersIn(uri), "101 102 103");

    // Copied to a file and back to another server register: the same order.
    const std::string file = dir.file("k.mdb");
    ASSERT_EQ(runTool("create '" + file + "'"), 0);
    ASSERT_EQ(runTool("copy '" + uri + "' '" + file + "'"), 0);
    EXPECT_EQ(numbersIn(file), "101 102 103");
    const std::string again = createdRegister();
    ASSERT_EQ(runTool("copy '" + file + "' '" + again + "'"), 0);
    EXPECT_EQ(numbersIn(again), "101 102 103");
    // A file whose order is not the numbers' order keeps its own.
    exec(file, "DELETE FROM tbkaryawan WHERE sn = '101'; INSERT INTO tbkaryawan (sn) VALUES ('101')");
    const std::string third = createdRegister();
    ASSERT_EQ(runTool("copy '" + file + "' '" + third + "'"), 0);
    EXPECT_EQ(numbersIn(third), "102 103 101");
}

TEST(ServerOrder, ATableWithoutTheOrderColumnIsReadInTheServersOwnOrderWithAllItsColumns)
{
    KAR_SKIP_WITHOUT_SERVER();
    OnServer s;
    EXPECT_EQ(s.tbkaryawan.fieldCount(), 5);
    // A column of that name that is not an identity column is the table's own.
    s.tbkaryawan.close();
    exec(s.file, "ALTER TABLE tbkaryawan ADD COLUMN karyawan_urutan BIGINT");
    s.tbkaryawan.open();
    EXPECT_EQ(s.tbkaryawan.fieldCount(), 6);
    EXPECT_EQ(s.tbkaryawan.recordCount(), 3);
}
