// The command-line tool that creates and seeds the database file.

#include "support_store.h"

#include "data/Connection.h"
#include "data/DataSet.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(KAR_BINARY_DIR) + "/tools/karyawan-db";

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the tool with `args` (already quoted for the shell) in `dir`'s environment.
ToolRun tool(const TempDir& dir, const std::string& args)
{
    const fs::path out = dir.path() / "out.txt", err = dir.path() / "err.txt";
    const std::string cmd = "'" + kTool + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

std::string quoted(const std::string& s)
{
    return "'" + s + "'";
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kTool))
            GTEST_SKIP() << "karyawan-db is not built";
    }
    TempDir dir;
};

} // namespace

TEST_F(Tool, PathAndCreateUseTheProgramsMappedPath)
{
    const std::string expected = dir.path().string() + "/xdg/karyawan/drive_d/Karyawan/Database/Karyawan.mdb";
    ToolRun r = tool(dir, "path");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected + "\n");

    r = tool(dir, "create");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(expected));

    kar::Connection data("data");
    data.setConnectionString("Provider=Test;Data Source=D:\\Karyawan\\Database\\Karyawan.mdb");
    data.open();
    kar::Table tb("tbkaryawan");
    attachTable(tb, data);
    tb.open();
    EXPECT_TRUE(tb.isEmpty());
    std::vector<std::string> names;
    for (int i = 0; i < tb.fieldCount(); ++i)
        names.push_back(tb.field(i).fieldName());
    EXPECT_EQ(names, (std::vector<std::string>{"sn", "nama", "jeniskelamin", "tempatlahir", "foto"}));
    tb.close();
    data.close();

    // Never overwrites, and says why.
    exec(expected, "INSERT INTO tbkaryawan (sn) VALUES ('keep')");
    r = tool(dir, "create");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_EQ(query(expected, "SELECT sn FROM tbkaryawan"), (Rows{{"keep"}}));
}

TEST_F(Tool, SeedAddsEmployeesWithPhotosItDrew)
{
    const std::string file = dir.file("a b/Karyawan.mdb");
    ASSERT_EQ(tool(dir, "create " + quoted(file)).status, 0);
    ToolRun r = tool(dir, "seed " + quoted(file));
    ASSERT_EQ(r.status, 0) << r.err;

    const Rows rows = query(file, "SELECT sn, nama, jeniskelamin, tempatlahir, foto FROM tbkaryawan");
    ASSERT_GE(rows.size(), 4u);
    std::set<std::string> kinds;
    for (const auto& row : rows) {
        for (const auto& v : row)
            ASSERT_TRUE(v && !v->empty());
        EXPECT_TRUE(*row[2] == "Laki-laki" || *row[2] == "Perempuan") << *row[2];
        const fs::path photo(*row[4]);
        EXPECT_TRUE(photo.is_absolute()) << *row[4];
        EXPECT_EQ(photo.parent_path(), fs::path(file).parent_path() / "Foto");
        ASSERT_TRUE(fs::exists(photo)) << *row[4];
        const std::string bytes = slurp(photo);
        const std::string ext = photo.extension().string();
        kinds.insert(ext);
        if (ext == ".jpg")
            EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
        else
            EXPECT_EQ(bytes.substr(0, 2), "BM");
        const QImage img = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
        if (ext == ".bmp") {
            EXPECT_FALSE(img.isNull());
            EXPECT_EQ(img.size(), QSize(178, 242));
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{".bmp", ".jpg"}));

    // Any number on request; numbers stay unique across seedings.
    r = tool(dir, "seed --count 500 " + quoted(file));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query(file, "SELECT count(*), count(DISTINCT sn) FROM tbkaryawan")[0],
              (std::vector<Value>{std::to_string(rows.size() + 500), std::to_string(rows.size() + 500)}));
}

TEST_F(Tool, ErrorsAreClearAndExitNonZero)
{
    struct Case {
        std::string args;
        const char* fragment;
    } cases[] = {
        {"", "no command"},
        {"frob", "unknown command 'frob'"},
        {"seed --count many", "--count needs a whole number"},
        {"seed --count -3", "--count needs a whole number"},
        {"seed --bogus", "unknown option '--bogus'"},
        {"seed " + quoted(dir.file("missing.mdb")), "the file does not exist"},
        {"create a b", "at most one PATH"},
    };
    for (const Case& c : cases) {
        const ToolRun r = tool(dir, c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.file("missing.mdb")));

    const ToolRun help = tool(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("create"), std::string::npos);
    EXPECT_NE(help.out.find("seed"), std::string::npos);
}
