// The store's connection made ahead, while start-up builds the windows: the
// connection that takes it gets what it would have opened, or reported,
// itself; every other connection opens by itself.

#include "support_pg.h"
#include "support_store.h"

#include "base/Error.h"
#include "data/Connection.h"
#include "data/Command.h"
#include "data/DataSet.h"
#include "data/SiteFile.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace storetest;

TEST(Prefetch, TheConnectionWithItsStringTakesItOnceOthersOpenByThemselves)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 3);
    const std::string otherFile = dir.file("other.mdb");
    makeDatabase(otherFile, kSchema, employees(1));
    {
        kar::ConnectionPrefetch ahead(connectionString(file), "tbkaryawan");

        kar::Connection other("other");
        other.setConnectionString(connectionString(otherFile));
        other.open();
        EXPECT_EQ(other.filePath(), otherFile);

        kar::Connection readOnly("readOnly"); // forced read-only: never the prefetched engine
        readOnly.setConnectionString(connectionString(file));
        readOnly.setForceReadOnly(true);
        readOnly.open();
        EXPECT_TRUE(readOnly.readOnly());

        kar::Connection data("data");
        data.setConnectionString(connectionString(file));
        data.open();
        EXPECT_EQ(data.filePath(), file);
        EXPECT_FALSE(data.readOnly());
        kar::Table tb("tbkaryawan");
        attachTable(tb, data);
        tb.open();
        EXPECT_EQ(tb.recordCount(), 3);
        tb.insert();
        tb.fieldByName("sn").setAsString("9001");
        tb.post();

        kar::Connection again("again");
        again.setConnectionString(connectionString(file));
        again.open();
        EXPECT_EQ(again.filePath(), file);
    }
    EXPECT_EQ(query(file, "SELECT count(*) FROM tbkaryawan"), (Rows{{"4"}}));

    // Nobody takes it: its end closes what it made.
    { kar::ConnectionPrefetch unused(connectionString(file), "tbkaryawan"); }
    exec(file, "DELETE FROM tbkaryawan WHERE sn = '9001'");
}

TEST(Prefetch, AnErrorMetAheadIsTheOneOpeningWouldHaveReported)
{
    TempDir dir;
    const std::string file = dir.file("missing.mdb");
    kar::Connection alone("data");
    alone.setConnectionString(connectionString(file));
    const std::string expected = errorOf([&] { alone.open(); });
    ASSERT_FALSE(expected.empty());

    kar::ConnectionPrefetch ahead(connectionString(file), "tbkaryawan");
    kar::Connection data("data");
    data.setConnectionString(connectionString(file));
    EXPECT_EQ(errorOf([&] { data.open(); }), expected);
    EXPECT_FALSE(data.connected());
    // Once reported, the next attempt is the connection's own.
    makeDatabase(file, kSchema, employees(1));
    data.open();
    EXPECT_TRUE(data.connected());
}

// On a server the connection, its setup and the table's catalogue lookup
// are done ahead; that lookup serves the first opening only.
TEST(Prefetch, OnTheServerTheTableIsLookedUpAheadForTheFirstOpening)
{
    KAR_SKIP_WITHOUT_SERVER();
    TempDir dir;
    const std::string file = employeeFile(dir, 0);
    useEngine(EngineKind::Server);
    makeDatabase(file, kSchema, employees(3));
    const std::string target = serverTarget(file);
    useEngine(EngineKind::File);
    const std::string site = dir.file("database.conf");
    std::ofstream(site) << "server = " << target << "\n";
    kar::setSiteFileCandidates(std::vector<std::string>{site});

    kar::ConnectionPrefetch ahead(connectionString(file), "tbkaryawan");
    kar::Connection data("data");
    data.setConnectionString(connectionString(file));
    data.open();
    EXPECT_TRUE(data.onServer());
    EXPECT_EQ(data.targetDescription(), target);
    kar::Table tb("tbkaryawan");
    attachTable(tb, data);
    tb.open();
    EXPECT_EQ(tb.recordCount(), 3);
    EXPECT_EQ(tb.fieldCount(), 5);
    tb.close();

    // A column added since is seen at the next opening.
    kar::Command add("add");
    add.setConnection(&data);
    add.setCommandText("ALTER TABLE tbkaryawan ADD COLUMN catatan text");
    add.execute();
    tb.open();
    EXPECT_EQ(tb.fieldCount(), 6);
}
