// A server whose process is alive but does not answer (a paused machine, a
// hung disk, a stopped process): the program's backend is stopped with
// SIGSTOP. Every call must give up at its deadline with one clear error,
// keep the wait hook running meanwhile, leave what was typed in place, and
// never write anything twice once the server answers again.

#include "support_pg.h"
#include "support_script.h"
#include "support_store.h"

#include "base/Error.h"
#include "data/Command.h"
#include "data/Connection.h"
#include "data/DataSet.h"
#include "data/PgWait.h"
#include "data/PhotoStore.h"
#include "data/Reopen.h"
#include "data/SiteFile.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

using namespace storetest;

namespace {

// The deadline the site file sets for these tests, and what a loaded
// machine may add to it before the call's error is thrown.
constexpr double kDeadline = 1.5;
constexpr double kSlack = 3.0;

const char* const kInsert =
    "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)";

// Every row written to tbkaryawan is noted in `writes`, so that a second
// insert or update shows even when it wrote the same values.
const char* const kWriteLog =
    "CREATE TABLE writes (op TEXT, sn TEXT); "
    "CREATE FUNCTION note_write() RETURNS trigger LANGUAGE plpgsql AS "
    "$$BEGIN INSERT INTO writes VALUES (TG_OP, COALESCE(NEW.sn, OLD.sn)); RETURN NULL; END$$; "
    "CREATE TRIGGER noted AFTER INSERT OR UPDATE OR DELETE ON tbkaryawan FOR EACH ROW EXECUTE FUNCTION note_write()";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The superuser's own connection to the shared server, for watching.
class Watch {
public:
    Watch() : c_(PQconnectdb(PgServer::shared().socketUri("postgres").c_str())) {}
    ~Watch() { PQfinish(c_); }
    std::string value(const std::string& sql)
    {
        PGresult* r = PQexec(c_, sql.c_str());
        std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)
                          ? PQgetvalue(r, 0, 0)
                          : "";
        PQclear(r);
        return v;
    }

private:
    PGconn* c_;
};

// The backend of the program's newest connection (pg_stat_activity).
long long programBackend()
{
    Watch w;
    return std::stoll(w.value("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                              "application_name = 'karyawan' ORDER BY backend_start DESC LIMIT 1"));
}

// Stops a backend for its lifetime (or until resume()).
class Stopped {
public:
    explicit Stopped(long long pid) : pid_(pid) { PgServer::shared().pauseBackend(pid_); }
    ~Stopped() { resume(); }
    void resume()
    {
        if (pid_ > 0)
            PgServer::shared().resumeBackend(pid_);
        pid_ = 0;
    }

private:
    long long pid_;
};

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

// A register on the shared server with the write log, reached through a
// site file that names it and sets the short deadline; the wait hook counts
// its runs.
class HungServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        KAR_SKIP_WITHOUT_SERVER();
        useEngine(EngineKind::Server);
        file_ = dir_.file("k.mdb");
        makeDatabase(file_, kSchema, employees(3));
        exec(file_, kWriteLog);
        const std::string site = dir_.file("database.conf");
        std::ofstream(site) << "server = " << serverTarget(file_) << "\ndeadline = " << kDeadline << "\n";
        kar::setSiteFileCandidates(std::vector<std::string>{site});
        kar::setServerWaitHook([this] { ++slices_; });
        data_.setConnectionString(connectionString(file_));
        data_.open();
        attachTable(tbkaryawan_, data_);
        tbkaryawan_.open();
    }
    void TearDown() override
    {
        kar::setServerWaitHook({});
        kar::setSiteFileCandidates(std::nullopt);
        useEngine(EngineKind::File);
    }

    // How often each kind of write reached the table for employee `sn`.
    std::string writesOf(const std::string& sn)
    {
        const Rows rows = query(file_, "SELECT op FROM writes WHERE sn = '" + sn + "' ORDER BY op");
        std::string out;
        for (const auto& r : rows)
            out += (out.empty() ? "" : " ") + r[0].value_or("-");
        return out;
    }
    std::string nameOnServer(const std::string& sn)
    {
        const Rows rows = query(file_, "SELECT nama FROM tbkaryawan WHERE sn = '" + sn + "'");
        return rows.empty() ? "-" : rows[0][0].value_or("NULL");
    }
    // The call failed within the deadline, saying that the server does not
    // answer, and the hook ran while it waited.
    void expectGivenUp(const Timed& t, const std::string& prefix)
    {
        std::printf("given up after %.2f s: %s\n", t.seconds, t.error.message().c_str());
        EXPECT_EQ(t.error.kind(), kar::kDatabaseError) << t.error.message();
        EXPECT_EQ(t.error.message().rfind(prefix, 0), 0u) << t.error.message();
        EXPECT_TRUE(contains(t.error.message(), "does not answer")) << t.error.message();
        EXPECT_GE(t.seconds, kDeadline - 0.1);
        EXPECT_LT(t.seconds, kDeadline + kSlack);
        EXPECT_GT(slices_, 5) << "the wait hook must run while the call waits";
    }

    TempDir dir_;
    std::string file_;
    kar::Connection data_{"data"};
    kar::Table tbkaryawan_{"tbkaryawan"};
    int slices_ = 0;
};

} // namespace

TEST_F(HungServer, APostGivesUpAtTheDeadlineKeepsTheEditAndTheNextPostWritesOnce)
{
    run(tbkaryawan_, "last edit set:nama=Ketikan");
    {
        Stopped stopped(programBackend());
        expectGivenUp(timed([&] { tbkaryawan_.post(); }), "tbkaryawan: ");
        EXPECT_EQ(tbkaryawan_.state(), kar::DataSetState::Edit);
        EXPECT_EQ(tbkaryawan_.fieldByName("nama").asString(), "Ketikan");
    }
    EXPECT_NO_THROW(tbkaryawan_.post());
    EXPECT_EQ(tbkaryawan_.state(), kar::DataSetState::Browse);
    EXPECT_EQ(nameOnServer("3"), "Ketikan");
    EXPECT_EQ(writesOf("3"), "UPDATE");
    // The row's identity is the stored one: it can be edited again.
    run(tbkaryawan_, "edit set:nama=Lagi post");
    EXPECT_EQ(nameOnServer("3"), "Lagi");
}

TEST_F(HungServer, ARefreshGivesUpAtTheDeadlineKeepsTheRowsAndTheNextPostWritesOnce)
{
    {
        Stopped stopped(programBackend());
        expectGivenUp(timed([&] { tbkaryawan_.refresh(); }), "tbkaryawan: ");
        EXPECT_EQ(tbkaryawan_.recordCount(), 3);
    }
    run(tbkaryawan_, "first edit set:nama=Sesudah");
    EXPECT_NO_THROW(tbkaryawan_.post());
    EXPECT_EQ(nameOnServer("1"), "Sesudah");
    EXPECT_EQ(writesOf("1"), "UPDATE");
}

TEST_F(HungServer, ASaveGivesUpAtTheDeadlineReopensTheListAndTheNextSaveInsertsOnce)
{
    kar::Command ADOCommand1("ADOCommand1");
    ADOCommand1.setConnection(&data_);
    ADOCommand1.setCommandText(kInsert);
    auto insert = [&] { ADOCommand1.execute({"7", "Baru", "Pria", "Bogor", ""}); };
    // The save's steps on the store: its own reconnection, then the insert.
    auto save = [&](bool stopAfterReconnecting) {
        kar::reopenBeforeSave(data_, tbkaryawan_);
        tbkaryawan_.edit();
        data_.setConnected(false);
        tbkaryawan_.setActive(false);
        data_.setConnected(true);
        std::unique_ptr<Stopped> stopped;
        if (stopAfterReconnecting)
            stopped = std::make_unique<Stopped>(programBackend());
        kar::writeKeepingTableOpen(data_, tbkaryawan_, insert);
        if (const std::optional<kar::Error> e = kar::reopenAfterInsert(data_, tbkaryawan_))
            throw *e;
    };
    expectGivenUp(timed([&] { save(true); }), "ADOCommand1: ");
    EXPECT_TRUE(tbkaryawan_.active()) << "the list is open again on a new connection";
    EXPECT_EQ(tbkaryawan_.recordCount(), 3);
    EXPECT_EQ(writesOf("7"), "");

    EXPECT_NO_THROW(save(false));
    EXPECT_EQ(nameOnServer("7"), "Baru");
    EXPECT_EQ(writesOf("7"), "INSERT");
    EXPECT_EQ(tbkaryawan_.recordCount(), 4);
}

namespace {

// Holds the commit of every change to tbkaryawan until `release()`: a
// deferred trigger waits at commit for an advisory lock that another
// connection holds. The write itself is done and answered; only its commit
// hangs, the one moment at which a given-up write may still be written.
class HeldCommits {
public:
    explicit HeldCommits(const std::string& file) : file_(file)
    {
        exec(file, "CREATE FUNCTION wait_at_commit() RETURNS trigger LANGUAGE plpgsql AS "
                   "$$BEGIN PERFORM pg_advisory_xact_lock(4242); RETURN NULL; END$$; "
                   "CREATE CONSTRAINT TRIGGER held AFTER INSERT OR UPDATE OR DELETE ON tbkaryawan "
                   "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION wait_at_commit()");
        holder_ = PQconnectdb(serverTarget(file).c_str());
        PQclear(PQexec(holder_, "SELECT pg_advisory_lock(4242)"));
    }
    ~HeldCommits()
    {
        release();
        exec(file_, "DROP TRIGGER held ON tbkaryawan");
    }
    void release()
    {
        if (holder_)
            PQfinish(holder_);
        holder_ = nullptr;
    }

private:
    std::string file_;
    PGconn* holder_ = nullptr;
};

} // namespace

TEST_F(HungServer, AWriteGivenUpWhileItWaitsForALockIsNeverWrittenAndTheNextPostWritesOnce)
{
    // Another copy holds row 2 locked past the deadline: the write waits,
    // uncommitted, and the server rolls it back with the given-up connection.
    PGconn* other = PQconnectdb(serverTarget(file_).c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    PQclear(PQexec(other, "BEGIN"));
    PQclear(PQexec(other, "SELECT * FROM tbkaryawan WHERE sn = '2' FOR UPDATE"));
    run(tbkaryawan_, "first next edit set:nama=Sekali");
    expectGivenUp(timed([&] { tbkaryawan_.post(); }), "tbkaryawan: ");
    EXPECT_EQ(tbkaryawan_.state(), kar::DataSetState::Edit);
    PQclear(PQexec(other, "COMMIT"));
    PQfinish(other);
    Watch w;
    for (int i = 0; i < 100 && w.value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                       "AND application_name = 'karyawan' AND wait_event_type = 'Lock'")
                                   != "0";
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(nameOnServer("2"), "Nama2") << "the given-up write was rolled back";

    EXPECT_NO_THROW(tbkaryawan_.post());
    EXPECT_EQ(nameOnServer("2"), "Sekali");
    EXPECT_EQ(writesOf("2"), "UPDATE");
}

TEST_F(HungServer, AWriteGivenUpAtItsCommitIsNotRepeatedWhenTheServerWroteItAfterAll)
{
    auto held = std::make_unique<HeldCommits>(file_);
    run(tbkaryawan_, "first next edit set:nama=Sekali");
    expectGivenUp(timed([&] { tbkaryawan_.post(); }), "tbkaryawan: ");
    EXPECT_EQ(tbkaryawan_.state(), kar::DataSetState::Edit);

    // Still undecided: nothing is written now.
    const std::string undecided = errorOf([&] { tbkaryawan_.post(); });
    EXPECT_TRUE(contains(undecided, "has not yet finished")) << undecided;
    EXPECT_EQ(tbkaryawan_.state(), kar::DataSetState::Edit);

    // The commit goes through on the connection that was given up.
    held->release();
    std::string msg = "?";
    for (int i = 0; i < 100 && !msg.empty(); ++i) {
        msg = errorOf([&] { tbkaryawan_.post(); });
        if (!msg.empty()) {
            EXPECT_TRUE(contains(msg, "has not yet finished")) << msg;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_EQ(msg, "");
    EXPECT_EQ(tbkaryawan_.state(), kar::DataSetState::Browse);
    EXPECT_EQ(nameOnServer("2"), "Sekali");
    EXPECT_EQ(writesOf("2"), "UPDATE") << "written once, by the call that was given up";
    held.reset();
    // The stored row came back with its identity: the next edit goes through.
    run(tbkaryawan_, "edit set:nama=Dua post");
    EXPECT_EQ(nameOnServer("2"), "Dua");
    EXPECT_EQ(writesOf("2"), "UPDATE UPDATE");
}

TEST_F(HungServer, ASaveGivenUpAtItsCommitDoesNotInsertTwice)
{
    kar::Command ADOCommand1("ADOCommand1");
    ADOCommand1.setConnection(&data_);
    ADOCommand1.setCommandText(kInsert);
    auto insert = [&] { ADOCommand1.execute({"8", "Delapan", "Wanita", "Solo", ""}); };
    auto held = std::make_unique<HeldCommits>(file_);
    expectGivenUp(timed(insert), "ADOCommand1: ");
    held->release();
    // The save's reconnection, then the insert again once the server is done.
    data_.setConnected(false);
    data_.setConnected(true);
    std::string msg = "?";
    for (int i = 0; i < 100 && !msg.empty(); ++i)
        if (!(msg = errorOf(insert)).empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(msg, "");
    held.reset();
    EXPECT_EQ(writesOf("8"), "INSERT");
    EXPECT_EQ(nameOnServer("8"), "Delapan");
}

TEST_F(HungServer, AWriteGivenUpThatTheServerWroteIsNotTakenForADifferentOne)
{
    auto held = std::make_unique<HeldCommits>(file_);
    run(tbkaryawan_, "first edit set:nama=Pertama");
    expectGivenUp(timed([&] { tbkaryawan_.post(); }), "tbkaryawan: ");
    held.reset();
    Watch w;
    for (int i = 0; i < 100 && w.value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                       "AND application_name = 'karyawan' AND wait_event_type = 'Lock'")
                                   != "0";
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // What is typed now differs from what was given up: the clerk is told
    // that the earlier one was written, and nothing is written now.
    tbkaryawan_.fieldByName("nama").setAsString("Kedua");
    const std::string msg = errorOf([&] { tbkaryawan_.post(); });
    EXPECT_TRUE(contains(msg, "was written after all")) << msg;
    EXPECT_EQ(nameOnServer("1"), "Pertama");
    EXPECT_EQ(writesOf("1"), "UPDATE");
}

TEST_F(HungServer, ACallFromTheWaitHookOnTheSameConnectionIsRefusedAndTheWaitGoesOn)
{
    kar::QueryDataSet ADODataSet1("ADODataSet1");
    ADODataSet1.setConnection(&data_);
    ADODataSet1.setCommandText("SELECT 1");
    std::string refused;
    kar::setServerWaitHook([&] {
        ++slices_;
        if (refused.empty())
            refused = errorOf([&] { ADODataSet1.open(); });
    });
    Stopped stopped(programBackend());
    expectGivenUp(timed([&] { tbkaryawan_.refresh(); }), "tbkaryawan: ");
    EXPECT_TRUE(contains(refused, "still waiting for the database server")) << refused;
    stopped.resume();
    kar::setServerWaitHook({});
    EXPECT_NO_THROW(ADODataSet1.open());
}

namespace {

// The entry window's save with a photo, on the register of `HungServer`.
class PhotoSave {
public:
    PhotoSave(kar::Connection& data, const std::string& photo) : data_(data), photo_(photo)
    {
        std::ofstream(photo_, std::ios::binary) << std::string(3000, '\x5a') << "foto";
        insert_.setConnection(&data_);
        insert_.setCommandText(kInsert);
    }
    // The save of employee `sn`; its error, "" when it went through.
    std::string operator()(const std::string& sn)
    {
        return errorOf([&] {
            kar::insertWithPhoto(data_, photo_, [&] { insert_.execute({sn, "Nama" + sn, "Wanita", "Solo", photo_}); });
        });
    }

private:
    kar::Connection& data_;
    std::string photo_;
    kar::Command insert_{"ADOCommand1"};
};

// The program's backend on the register's database is waiting for a lock
// (the held commit).
bool waitsAtItsCommit(Watch& w, const std::string& file)
{
    const std::string db = query(file, "SELECT current_database()")[0][0].value_or("");
    return w.value("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db
                   + "' AND application_name = 'karyawan' AND wait_event_type = 'Lock'")
        != "0";
}

std::string photoRows(const std::string& file)
{
    return query(file, "SELECT (SELECT count(*) FROM karyawan_photo) || ' ' || "
                       "(SELECT count(*) FROM karyawan_photo_path)")[0][0].value_or("-");
}

} // namespace

TEST_F(HungServer, ASaveWithAPhotoGivenUpUndecidedAtItsCommitIsNeverMadeTwice)
{
    // No key refuses a second row: only the save itself keeps it single.
    exec(file_, "ALTER TABLE tbkaryawan DROP CONSTRAINT tbkaryawan_pkey");
    PhotoSave save(data_, dir_.file("foto.jpg"));
    auto held = std::make_unique<HeldCommits>(file_);
    const Timed first = timed([&] { throw kar::Error(kar::kDatabaseError, save("8")); });
    EXPECT_TRUE(contains(first.error.message(), "PhotoStore: ")) << first.error.message();
    EXPECT_TRUE(contains(first.error.message(), "the employee may have been saved")) << first.error.message();
    EXPECT_LT(first.seconds, kDeadline + kSlack);
    EXPECT_EQ(writesOf("8"), "");

    // Pressed again while the server has still not decided: nothing is sent.
    const std::string again = save("8");
    EXPECT_TRUE(contains(again, "the employee may have been saved")) << again;

    // The held commit goes through on the connection that was given up.
    held->release();
    for (int i = 0; i < 100 && writesOf("8").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(writesOf("8"), "INSERT");
    held.reset();

    // The same save once more: the clerk is told it was made after all.
    const std::string after = save("8");
    EXPECT_TRUE(contains(after, "was written after all")) << after;
    EXPECT_EQ(writesOf("8"), "INSERT");
    EXPECT_EQ(query(file_, "SELECT count(*) FROM tbkaryawan WHERE sn = '8'")[0][0].value_or("-"), "1");
    EXPECT_EQ(photoRows(file_), "1 1");

    // Told once: the next save is an ordinary one.
    EXPECT_EQ(save("9"), "");
    EXPECT_EQ(writesOf("9"), "INSERT");
    EXPECT_EQ(photoRows(file_), "1 1") << "one content, one path";
}

TEST_F(HungServer, ASaveWithAPhotoGivenUpAtItsCommitThatTheServerMadeSucceeds)
{
    PhotoSave save(data_, dir_.file("foto.jpg"));
    auto held = std::make_unique<HeldCommits>(file_);
    Watch w;
    bool done = false;
    // While the commit is held: let it through, wait until it is made, and
    // let the deadline pass before the answer is read.
    kar::setServerWaitHook([&] {
        ++slices_;
        if (done || !waitsAtItsCommit(w, file_))
            return;
        done = true;
        held->release();
        for (int i = 0; i < 100 && writesOf("8").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kDeadline * 1000) + 300));
    });
    EXPECT_EQ(save("8"), "");
    kar::setServerWaitHook({});
    EXPECT_TRUE(done);
    held.reset();
    EXPECT_EQ(writesOf("8"), "INSERT");
    EXPECT_EQ(photoRows(file_), "1 1");

    EXPECT_EQ(save("9"), "") << "nothing is left undecided";
    EXPECT_EQ(writesOf("9"), "INSERT");
}

TEST_F(HungServer, ASaveWithAPhotoLostAtItsCommitBeforeTheServerMadeItFailsAndTheNextSaveWritesOnce)
{
    PhotoSave save(data_, dir_.file("foto.jpg"));
    auto held = std::make_unique<HeldCommits>(file_);
    Watch w;
    bool ended = false;
    // While the commit is held, an administrator ends the session.
    kar::setServerWaitHook([&] {
        ++slices_;
        if (ended || !waitsAtItsCommit(w, file_))
            return;
        ended = true;
        const std::string db = query(file_, "SELECT current_database()")[0][0].value_or("");
        w.value("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db
                + "' AND application_name = 'karyawan' AND wait_event_type = 'Lock'");
    });
    const kar::Error lost = errorThrown([&] { throw kar::Error(kar::kDatabaseError, save("8")); });
    kar::setServerWaitHook({});
    EXPECT_TRUE(ended);
    EXPECT_FALSE(lost.message().empty());
    EXPECT_FALSE(contains(lost.message(), "may have been saved")) << lost.message();
    EXPECT_EQ(writesOf("8"), "");
    held.reset();

    EXPECT_EQ(save("8"), "");
    EXPECT_EQ(writesOf("8"), "INSERT");
    EXPECT_EQ(photoRows(file_), "1 1");
}

TEST(ServerDeadline, TheSiteFileSetsItInSecondsWithinItsRange)
{
    TempDir dir;
    const std::string site = dir.file("database.conf");
    kar::setSiteFileCandidates(std::vector<std::string>{site});
    const struct {
        std::string value;
        int ms; // -1: refused
    } cases[] = {{"10", 10000}, {"2.5", 2500}, {"0.5", 500}, {"3600", 3600000}, {"0.4", -1}, {"3601", -1}, {"2,5", -1}, {"", -1}, {"ten", -1}, {"1.2.3", -1}, {"-1", -1}};
    for (const auto& c : cases) {
        std::ofstream(site) << "server = service=kantor\ndeadline = " << c.value << "\n";
        if (c.ms < 0) {
            const std::string msg = errorOf([] { kar::readSiteFile(); });
            EXPECT_TRUE(contains(msg, site + ":2: the setting \"deadline\" takes seconds")) << c.value << ": " << msg;
        } else {
            EXPECT_EQ(kar::readSiteFile()->deadlineMs, c.ms) << c.value;
        }
    }
    std::ofstream(site) << "server = service=kantor\n";
    EXPECT_EQ(kar::readSiteFile()->deadlineMs, 0);
    kar::setSiteFileCandidates(std::nullopt);
}
