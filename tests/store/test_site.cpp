// The site file that sends the program to a server: where it is looked for,
// what it may hold, and what a broken one says.

#include "support_pg.h"
#include "support_store.h"

#include "base/Error.h"
#include "base/Platform.h"
#include "data/Connection.h"
#include "data/DataSet.h"
#include "data/SiteFile.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstdlib>
#include <fstream>

using namespace storetest;

namespace {

void write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Sets (or, with nullptr, unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        set(value);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const char* value)
    {
        if (value)
            qputenv(name_, QByteArray(value));
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

} // namespace

TEST(SiteFile, TheUsersFileOverridesTheSystemsAndARelativeConfigHomeIsIgnored)
{
    TempDir dir;
    kar::setSiteFileCandidates(std::nullopt);
    if (kar::drivePathsAreNative()) {
        // Windows: the roaming application data over the machine's.
        const std::string roaming = kar::utf8FromPath(dir.path() / "roaming");
        const std::string machine = kar::utf8FromPath(dir.path() / "machine");
        ScopedEnv appData("APPDATA", roaming.c_str());
        ScopedEnv programData("ProgramData", machine.c_str());
        EXPECT_EQ(kar::siteFileCandidates(), (std::vector<std::string>{roaming + "\\karyawan\\database.conf",
                                                                       machine + "\\karyawan\\database.conf"}));
    } else {
        ScopedEnv home("HOME", "/home/kasir");
        const std::string cfg = (dir.path() / "cfg").string();
        ScopedEnv xdg("XDG_CONFIG_HOME", cfg.c_str());
        EXPECT_EQ(kar::siteFileCandidates(), (std::vector<std::string>{cfg + "/karyawan/database.conf",
                                                                       "/etc/karyawan/database.conf"}));
        xdg.set("relative/cfg");
        EXPECT_EQ(kar::siteFileCandidates(), (std::vector<std::string>{"/home/kasir/.config/karyawan/database.conf",
                                                                       "/etc/karyawan/database.conf"}));
        xdg.set(nullptr);
        EXPECT_EQ(kar::siteFileCandidates().front(), "/home/kasir/.config/karyawan/database.conf");
    }

    // The first file that exists wins, whole.
    const std::string user = dir.file("user.conf"), system = dir.file("system.conf");
    write(system, "server = postgresql://system-host/karyawan\n");
    kar::setSiteFileCandidates(std::vector<std::string>{user, system});
    EXPECT_EQ(kar::readSiteFile()->server, "postgresql://system-host/karyawan");
    write(user, "# this clerk's machine\nserver = service=kantor\n");
    EXPECT_EQ(kar::readSiteFile()->server, "service=kantor");
    EXPECT_EQ(kar::readSiteFile()->file, user);
    kar::setSiteFileCandidates(std::vector<std::string>{dir.file("none.conf")});
    EXPECT_FALSE(kar::readSiteFile().has_value());
}

TEST(SiteFile, WhatItMayHoldAndWhatABrokenOneSays)
{
    struct Case {
        std::string text;
        std::string server;   // read when fine
        std::string fragment; // of the error otherwise
    } cases[] = {
        {"server = postgresql://office-host/karyawan\n", "postgresql://office-host/karyawan", ""},
        {"\n  # comment\n\tserver=postgresql://a,b/karyawan?target_session_attrs=read-write  # note\n\n",
         "postgresql://a,b/karyawan?target_session_attrs=read-write", ""},
        {"server = postgresql://office-host/karyawan?sslmode=verify-full\r\n",
         "postgresql://office-host/karyawan?sslmode=verify-full", ""},
        {"# nothing chosen\n", "", ""},
        {"\nport = 5432\n", "", ":2: unknown setting \"port\""},
        {"server postgresql://x/y\n", "", ":1: expected a line of the form"},
        {"server = \n", "", ":1: the setting \"server\" has no value"},
        {"server = service=a\nserver = service=b\n", "", ":2: the setting \"server\" is given twice"},
        {"server = postgresql://clerk:rahasia@office-host/karyawan\n", "", ":1: the server target carries a password"},
        // The hint names the password file where libpq reads it on this system.
        {"server = host=office password=rahasia\n", "",
         ":1: the server target carries a password; passwords belong in libpq's password file (" +
             kar::passwordFileName() + ")"},
        {"server = postgresql://office-host/karyawan?password=rahasia\n", "", ":1: the server target carries a password"},
        {"server = postgresql://[broken\n", "", ":1: the server target is malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        const std::string path = dir.file("database.conf");
        write(path, c.text);
        kar::setSiteFileCandidates(std::vector<std::string>{path});
        if (c.fragment.empty()) {
            EXPECT_EQ(kar::readSiteFile()->server, c.server);
            continue;
        }
        const kar::Error e = errorThrown([] { kar::readSiteFile(); });
        EXPECT_EQ(e.kind(), kar::kDatabaseError);
        EXPECT_TRUE(contains(e.message(), path + c.fragment)) << e.message();
        EXPECT_FALSE(contains(e.message(), "rahasia")) << e.message();
    }
}

TEST(SiteFile, ABrokenFileIsTheConnectionsOpenErrorAndAGoodOneSendsItToTheServer)
{
    TempDir dir;
    const std::string site = dir.file("database.conf");
    const std::string file = employeeFile(dir, 2);
    kar::setSiteFileCandidates(std::vector<std::string>{site});

    kar::Connection data("data");
    data.setConnectionString(connectionString(file));
    write(site, "sever = postgresql://typo/karyawan\n");
    const std::string msg = errorOf([&] { data.open(); });
    EXPECT_TRUE(contains(msg, site + ":1: unknown setting \"sever\"")) << msg;
    EXPECT_FALSE(data.connected());

    // No setting: the file at the mapped path, as without a site file.
    write(site, "# server = postgresql://office-host/karyawan\n");
    data.open();
    EXPECT_FALSE(data.onServer());
    EXPECT_EQ(data.filePath(), file);
    data.close();

    KAR_SKIP_WITHOUT_SERVER();
    useEngine(EngineKind::Server);
    makeDatabase(file, kSchema, employees(3));
    const std::string target = serverTarget(file);
    useEngine(EngineKind::File);
    write(site, "server = " + target + "\n");
    data.open();
    EXPECT_TRUE(data.onServer());
    EXPECT_EQ(data.targetDescription(), target);
    kar::Table tb("tbkaryawan");
    attachTable(tb, data);
    tb.open();
    EXPECT_EQ(tb.recordCount(), 3);
    data.close();

    // A server chosen in code wins over the site file, which is then not read.
    write(site, "broken\n");
    data.setServer(target);
    EXPECT_NO_THROW(data.open());
}
