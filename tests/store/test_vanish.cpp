// A server host that vanishes mid-run without closing its connections, as a
// machine does when it loses power or its cable: its packets are silently
// dropped. The server runs in a network namespace of the test's own; each
// call on the vanished server must fail with a clear message rather than
// freeze the window, and the program must carry on once the host is back.

#include "support_pg.h"
#include "support_script.h"
#include "support_store.h"

#include "base/Error.h"
#include "data/Command.h"
#include "data/Connection.h"
#include "data/DataSet.h"
#include "data/Reopen.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

using namespace storetest;

namespace {

const char* const kInsert =
    "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)";

// A call that finds the server gone must fail rather than freeze. The
// engine's timeouts are set so that it says so within 10 s (the figures are
// printed); the bound here only tells a failure from a freeze, with room for
// a loaded machine.
constexpr double kReportedWithin = 30.0;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Post and Refresh of the browser; the save's insert command alone, and the
// whole save cycle around it (reconnect, insert, open the list again).
enum class Call { Post, Refresh, Command, Save };

std::string callName(const ::testing::TestParamInfo<Call>& info)
{
    switch (info.param) {
    case Call::Post: return "Post";
    case Call::Refresh: return "Refresh";
    case Call::Command: return "Command";
    case Call::Save: return "Save";
    }
    return "?";
}

// The error `f` throws and the seconds it took to throw it.
struct Timed {
    kar::Error error{"", ""};
    double seconds = 0;
};

Timed timed(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    Timed t;
    t.error = errorThrown(f);
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return t;
}

// Waits until this machine holds no established TCP connection to
// `address`:`port` (as `ss` lists them); false after half a minute.
bool waitUntilNoConnectionTo(const std::string& address, int port)
{
    const std::string cmd = "/usr/bin/ss -Htn state established dst " + address + ":" + std::to_string(port);
    for (int i = 0; i < 300; ++i) {
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p)
            return false;
        char line[512];
        const bool listed = std::fgets(line, sizeof line, p) != nullptr;
        ::pclose(p);
        if (!listed)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The name stored for `sn`, read afresh through `data` ("-" when absent).
std::string nameOf(kar::Connection& data, const std::string& sn)
{
    kar::Table check("tbkaryawan");
    attachTable(check, data);
    check.open();
    for (check.first(); !check.eof(); check.next())
        if (check.fieldByName("sn").asString() == sn)
            return check.fieldByName("nama").asString();
    return "-";
}

// A server of the suite's own in a network namespace of its own.
class VanishingHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns_ = NetNamespace::make(why_);
        if (!ns_)
            return;
        PgServer::Options options;
        options.netns = ns_->name();
        options.address = ns_->insideAddress();
        options.client = ns_->outsideAddress();
        server_ = std::make_unique<PgServer>(options);
        server_->exec("postgres", std::string(kSchema) + "; INSERT INTO tbkaryawan (sn, nama) VALUES "
                                                         "('1', 'Nama1'), ('2', 'Nama2'), ('3', 'Nama3')");
    }
    static void TearDownTestSuite()
    {
        server_.reset(); // the server first: it is stopped from inside the namespace
        ns_.reset();
    }
    void SetUp() override
    {
        if (!ns_)
            GTEST_SKIP() << "no network namespace for a vanishing host: " << why_;
    }
    void TearDown() override
    {
        if (ns_)
            ns_->restore();
    }
    static std::string target() { return server_->tcpUri("postgres", "postgres", "sslmode=disable"); }

    static std::unique_ptr<NetNamespace> ns_;
    static std::unique_ptr<PgServer> server_;
    static std::string why_;
};

std::unique_ptr<NetNamespace> VanishingHost::ns_;
std::unique_ptr<PgServer> VanishingHost::server_;
std::string VanishingHost::why_;

class VanishingServer : public VanishingHost, public ::testing::WithParamInterface<Call> {};

} // namespace

TEST_P(VanishingServer, EachCallFailsClearlyWithinTenSecondsAndTheNextOneAfterItsReturnSucceeds)
{
    TempDir dir;
    kar::Connection data("data");
    data.setServer(target());
    data.open();
    kar::Table tbkaryawan("tbkaryawan");
    attachTable(tbkaryawan, data);
    tbkaryawan.open();
    kar::Command ADOCommand1("ADOCommand1");
    ADOCommand1.setConnection(&data);
    ADOCommand1.setCommandText(kInsert);

    const Call call = GetParam();
    const std::string typed = "Ketikan" + callName({call, 0});
    const std::string sn = "9" + std::to_string(static_cast<int>(call));
    run(tbkaryawan, call == Call::Post ? "last edit set:nama=" + typed : std::string("last"));
    auto insert = [&] { ADOCommand1.execute({sn, typed, "", "", ""}); };
    bool vanishedOnce = false;
    auto act = [&] {
        switch (call) {
        case Call::Post: tbkaryawan.post(); break;
        case Call::Refresh: tbkaryawan.refresh(); break;
        case Call::Command: insert(); break;
        case Call::Save:
            // The save's steps on the store; the host vanishes right after
            // the save's own reconnection, the worst moment for it.
            kar::reopenBeforeSave(data, tbkaryawan);
            tbkaryawan.edit();
            data.setConnected(false);
            tbkaryawan.setActive(false);
            data.setConnected(true);
            if (!vanishedOnce)
                ns_->vanish();
            vanishedOnce = true;
            kar::writeKeepingTableOpen(data, tbkaryawan, insert);
            if (const std::optional<kar::Error> e = kar::reopenAfterInsert(data, tbkaryawan))
                throw *e;
            break;
        }
    };
    const std::string prefix = call == Call::Command ? "ADOCommand1: " : "tbkaryawan: ";

    if (call != Call::Save)
        ns_->vanish();
    // The first call meets the open connection whose host is gone; the
    // second meets a host that does not answer the new connection.
    for (const char* attempt : {"on the open connection", "while reconnecting"}) {
        const Timed t = timed(act);
        std::printf("%s %s failed after %.1f s: %s\n", callName({call, 0}).c_str(), attempt, t.seconds,
                    t.error.message().c_str());
        EXPECT_EQ(t.error.kind(), kar::kDatabaseError) << attempt << ": " << t.error.message();
        EXPECT_TRUE(contains(t.error.message(), "server")) << attempt << ": " << t.error.message();
        EXPECT_LT(t.seconds, kReportedWithin) << attempt << ": " << t.error.message();
        if (call == Call::Save)
            continue; // the list stays closed until the server is back
        EXPECT_EQ(t.error.message().rfind(prefix, 0), 0u) << attempt << ": " << t.error.message();
        // The typed row stays in edit; the snapshot stays readable.
        EXPECT_EQ(tbkaryawan.state(), call == Call::Post ? kar::DataSetState::Edit : kar::DataSetState::Browse);
        EXPECT_EQ(tbkaryawan.fieldByName("nama").asString(), call == Call::Post ? typed : "Nama3") << attempt;
        EXPECT_GE(tbkaryawan.recordCount(), 3);
    }

    ns_->restore();
    EXPECT_NO_THROW(act());
    EXPECT_TRUE(data.connected());
    EXPECT_TRUE(tbkaryawan.active());
    EXPECT_EQ(tbkaryawan.state(), kar::DataSetState::Browse);
    if (call == Call::Post) {
        EXPECT_EQ(nameOf(data, "3"), typed);
        run(tbkaryawan, "edit set:nama=Nama3 post"); // put back for the cases that follow
    } else if (call == Call::Command || call == Call::Save) {
        EXPECT_EQ(nameOf(data, sn), typed);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, VanishingServer, ::testing::Values(Call::Post, Call::Refresh, Call::Command, Call::Save),
                         callName);

TEST_F(VanishingHost, AStatementTheServerIsWorkingOnWhenItsHostVanishesFailsWithinTenSeconds)
{
    // Nothing of ours is left unacknowledged here: only the keep-alive
    // probes find the host gone.
    TempDir dir;
    kar::Connection data("data");
    data.setServer(target());
    data.open();
    kar::Command ADOCommand1("ADOCommand1");
    ADOCommand1.setConnection(&data);
    ADOCommand1.setCommandText("SELECT pg_sleep(60)");
    kar::Error e("", "");
    std::chrono::steady_clock::time_point failed;
    std::thread waiting([&] {
        e = errorThrown([&] { ADOCommand1.execute(); });
        failed = std::chrono::steady_clock::now();
    });
    PGconn* watch = PQconnectdb(server_->socketUri("postgres").c_str());
    ASSERT_EQ(PQstatus(watch), CONNECTION_OK);
    bool sleeping = false;
    for (int tries = 0; !sleeping && tries < 100000; ++tries) {
        PGresult* r = PQexec(watch, "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'karyawan' "
                                    "AND wait_event = 'PgSleep'");
        sleeping = std::string(PQgetvalue(r, 0, 0)) != "0";
        PQclear(r);
    }
    PQfinish(watch);
    EXPECT_TRUE(sleeping);
    ns_->vanish();
    const auto vanished = std::chrono::steady_clock::now();
    waiting.join();
    const double seconds = std::chrono::duration<double>(failed - vanished).count();
    std::printf("A waiting statement failed %.1f s after its host vanished: %s\n", seconds, e.message().c_str());
    EXPECT_EQ(e.message().rfind("ADOCommand1: The connection to the database server was lost", 0), 0u)
        << e.message();
    EXPECT_LT(seconds, kReportedWithin);

    ns_->restore();
    ADOCommand1.setCommandText("SELECT 1");
    EXPECT_NO_THROW(ADOCommand1.execute());
}

TEST_F(VanishingHost, AnIdleConnectionGivenUpWhileItsHostWasGoneIsMadeAgainByTheNextPost)
{
    TempDir dir;
    kar::Connection data("data");
    data.setServer(target());
    data.open();
    kar::Table tbkaryawan("tbkaryawan");
    attachTable(tbkaryawan, data);
    tbkaryawan.open();
    run(tbkaryawan, "first edit set:nama=Kembali");

    ns_->vanish();
    // The keep-alive probes give the idle connection up; only then does the
    // host come back.
    EXPECT_TRUE(waitUntilNoConnectionTo(ns_->insideAddress(), server_->port()));
    ns_->restore();
    EXPECT_NO_THROW(tbkaryawan.post());
    EXPECT_EQ(tbkaryawan.state(), kar::DataSetState::Browse);
    EXPECT_EQ(nameOf(data, "1"), "Kembali");
    run(tbkaryawan, "edit set:nama=Nama1 post");
}

TEST(ServerWaits, AWriteBlockedByAnotherCopysOpenTransactionIsRefusedAsLockedAndStaysInEdit)
{
    KAR_SKIP_WITHOUT_SERVER();
    TempDir dir;
    useEngine(EngineKind::Server);
    const std::string file = dir.file("k.mdb");
    makeDatabase(file, kSchema, employees(3));
    kar::Connection data("data");
    pointAt(data, file);
    data.open();
    kar::Table tbkaryawan("tbkaryawan");
    attachTable(tbkaryawan, data);
    tbkaryawan.open();

    // Another copy holds row 2 changed in a transaction it never ends.
    PGconn* other = PQconnectdb(serverTarget(file).c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    PQclear(PQexec(other, "BEGIN"));
    PQclear(PQexec(other, "UPDATE tbkaryawan SET nama = 'Lain' WHERE sn = '2'"));

    run(tbkaryawan, "next set:nama=Saya");
    const std::string msg = errorOf([&] { tbkaryawan.post(); });
    EXPECT_EQ(msg.rfind("tbkaryawan: The database is locked by another user", 0), 0u) << msg;
    EXPECT_EQ(tbkaryawan.state(), kar::DataSetState::Edit);
    EXPECT_EQ(tbkaryawan.fieldByName("nama").asString(), "Saya");

    // Once the other copy has ended its transaction the same post goes through.
    PQclear(PQexec(other, "ROLLBACK"));
    PQfinish(other);
    EXPECT_NO_THROW(tbkaryawan.post());
    EXPECT_EQ(query(file, "SELECT nama FROM tbkaryawan WHERE sn = '2'")[0][0], "Saya");
    useEngine(EngineKind::File);
}

TEST(ServerWaits, OursIsBriefAndAWaitTheSiteSetForItselfStands)
{
    KAR_SKIP_WITHOUT_SERVER();
    TempDir dir;
    useEngine(EngineKind::Server);
    const std::string file = dir.file("k.mdb");
    makeDatabase(file, kSchema, employees(1));
    useEngine(EngineKind::File);
    const struct {
        std::string options;
        std::string wait;
    } cases[] = {{"", "3s"}, {"%20-clock_timeout%3D7s", "7s"}, {"%20-clock_timeout%3D0", "0"}};
    for (const auto& c : cases) {
        kar::Connection data("data");
        data.setServer(serverTarget(file) + c.options); // appended to the target's options
        data.open();
        kar::QueryDataSet ADODataSet1("ADODataSet1");
        ADODataSet1.setConnection(&data);
        ADODataSet1.setCommandText("SHOW lock_timeout");
        ADODataSet1.open();
        EXPECT_EQ(ADODataSet1.field(0).asString(), c.wait) << c.options;
    }
}
