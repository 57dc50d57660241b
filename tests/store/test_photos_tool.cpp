// karyawan-db carries photos between a file and a server: `copy` to a
// server stores the photo files it can read, `copy --photos FOLDER` from a
// server writes them out.

#include "support_pg.h"
#include "support_process.h"
#include "support_store.h"

#include "data/PhotoStore.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <fstream>
#include <sstream>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

// Runs karyawan-db as a process of its own and judges it by exit status, printed text and what it
// leaves in files and on the server. SetUp gives each test a new, empty database, and the tests
// then make the employee table themselves or have the tool do it. From there a test writes photo
// files and a register into its temporary folder, calls tool(), and reads the outcome back through
// onServer(), query() and slurp().
const std::string kTool = testprocess::executable(std::string(KAR_BINARY_DIR) + "/tools/karyawan-db");

using ToolRun = testprocess::ProcessRun;

// A missing file reads as an empty string, so a photo that was not written fails its comparison.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Single quotes keep spaces and shell characters as they are, which "Foto kantor" below needs. The
// argument must hold no single quote itself, since that would end the quoting.
std::string shq(const std::string& s)
{
    return "'" + s + "'";
}

class PhotoTool : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the body can count on `uri` naming a
    // database that exists. It has no tables yet, not even tbkaryawan.
    void SetUp() override
    {
        if (!fs::exists(kTool))
            GTEST_SKIP() << "karyawan-db is not built";
        KAR_SKIP_WITHOUT_SERVER();
        database = PgServer::shared().newName("phototool");
        PgServer::shared().exec("postgres", "CREATE DATABASE " + database + " ENCODING 'UTF8' TEMPLATE template0");
        uri = PgServer::shared().socketUri(database);
    }

    // Runs the tool with `args` (quoted as for sh) as its own process.
    ToolRun tool(const std::string& args) { return testprocess::runProgram(kTool, args); }

    // Gives the result as text, fields parted by "|" and each row ended by a line feed, so a count
    // of two is "2\n". A null reads as an empty field. A failed statement gives an empty string,
    // which differs even from a count of zero, "0\n".
    std::string onServer(const std::string& sql)
    {
        PGconn* c = PQconnectdb(uri.c_str());
        PGresult* r = PQexec(c, sql.c_str());
        std::string out;
        for (int i = 0; i < PQntuples(r); ++i) {
            for (int f = 0; f < PQnfields(r); ++f)
                out += (f ? "|" : "") + std::string(PQgetvalue(r, i, f));
            out += "\n";
        }
        PQclear(r);
        PQfinish(c);
        return out;
    }

    void writeFile(const std::string& path, const std::string& bytes)
    {
        // The unnamed stream is closed at the end of the statement, so the bytes are in the file
        // before the tool is started.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    TempDir dir;
    std::string database, uri;
};

} // namespace

TEST_F(PhotoTool, CopyCarriesThePhotosToTheServerAndWritesThemOutWithPhotos)
{
    const std::string siti = dir.file("siti.jpg"), budi = dir.file("budi.bmp"), gone = dir.file("gone.jpg");
    writeFile(siti, "siti's photo");
    writeFile(budi, "budi's photo");
    const std::string file = dir.file("k.mdb");
    // Five rows chosen for their photos: employees 1 and 3 share a file, 4 names one that does not
    // exist, and 5 has none. Five rows are therefore copied but only two files stored.
    makeDatabase(file, kSchema,
                 Rows{{"1", "Siti", "Perempuan", "Medan", siti},
                      {"2", "Budi", "Laki-laki", "Solo", budi},
                      {"3", "Sri", "Perempuan", "Solo", siti},
                      {"4", "Agus", "Laki-laki", "Bogor", gone},
                      {"5", "Dewi", "Perempuan", "Bali", std::nullopt}});
    ASSERT_EQ(tool("create --server " + shq(uri)).status, 0);
    EXPECT_EQ(onServer("SELECT count(*) FROM karyawan_photo"), "0\n") << "create makes the photo tables";

    ToolRun r = tool("copy " + shq(file) + " " + shq(uri));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Copied 5 employee(s)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Stored 2 photo file(s) on the server"), std::string::npos) << r.out;
    EXPECT_EQ(onServer("SELECT path, sha256 FROM karyawan_photo_path ORDER BY path COLLATE \"C\""),
              budi + "|" + kar::photoHash("budi's photo") + "\n" + siti + "|" + kar::photoHash("siti's photo") + "\n");
    EXPECT_EQ(onServer("SELECT count(*) FROM karyawan_photo"), "2\n");

    // Back to a file without --photos: the paths stay as they are.
    const std::string plain = dir.file("plain.mdb");
    ASSERT_EQ(tool("create " + shq(plain)).status, 0);
    r = tool("copy " + shq(uri) + " " + shq(plain));
    ASSERT_EQ(r.status, 0) << r.err;
    // The path of the missing file and the null both survive the trip to the server and back.
    EXPECT_EQ(query(plain, "SELECT sn, foto FROM tbkaryawan ORDER BY sn"),
              (Rows{{"1", siti}, {"2", budi}, {"3", siti}, {"4", gone}, {"5", std::nullopt}}));

    // With --photos: the server's photos are written out, one per employee,
    // and the rows point at them; a photo the server lacks keeps its path.
    fs::remove(siti);
    fs::remove(budi);
    const std::string back = dir.file("back.mdb"), folder = dir.file("Foto kantor");
    ASSERT_EQ(tool("create " + shq(back)).status, 0);
    r = tool("copy --photos " + shq(folder) + " " + shq(uri) + " " + shq(back));
    ASSERT_EQ(r.status, 0) << r.err;
    // Three files from two stored contents: each is named after the employee's number and keeps
    // the extension of the old path, so siti.jpg becomes both 1.jpg and 3.jpg.
    EXPECT_NE(r.out.find("Wrote 3 photo file(s) into"), std::string::npos) << r.out;
    // Joined by the system's separator, as the tool writes them.
    auto written = [&](const char* name) { return (fs::path(folder) / name).string(); };
    EXPECT_EQ(query(back, "SELECT sn, foto FROM tbkaryawan ORDER BY sn"),
              (Rows{{"1", written("1.jpg")},
                    {"2", written("2.bmp")},
                    {"3", written("3.jpg")},
                    {"4", gone},
                    {"5", std::nullopt}}));
    EXPECT_EQ(slurp(folder + "/1.jpg"), "siti's photo");
    EXPECT_EQ(slurp(folder + "/2.bmp"), "budi's photo");
    EXPECT_EQ(slurp(folder + "/3.jpg"), "siti's photo");

    // A second copy into the same folder overwrites nothing and copies nothing.
    const std::string again = dir.file("again.mdb");
    ASSERT_EQ(tool("create " + shq(again)).status, 0);
    r = tool("copy --photos " + shq(folder) + " " + shq(uri) + " " + shq(again));
    // The clash with an existing photo file fails the whole copy: no employee rows reach the new
    // register either, so none can point at a file left from an earlier run.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already exists; not overwriting it"), std::string::npos) << r.err;
    EXPECT_TRUE(query(again, "SELECT sn FROM tbkaryawan").empty());
    EXPECT_EQ(slurp(folder + "/1.jpg"), "siti's photo");
}

// The copy here runs from a file to a server, the wrong way round for --photos. Status 2 marks a
// wrongly given command, apart from the 1 that a copy gives when it fails on its way.
TEST_F(PhotoTool, PhotosIsOnlyForACopyFromAServerToAFile)
{
    const std::string file = dir.file("k.mdb");
    makeDatabase(file, kSchema, {});
    const ToolRun r = tool("copy --photos " + shq(dir.file("f")) + " " + shq(file) + " " + shq(uri));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--photos is for a copy from a server to a file"), std::string::npos) << r.err;
}

TEST_F(PhotoTool, CopyToAServerWithoutPhotoTablesCopiesTheRowsAlone)
{
    // A table made by hand, by a role that may not make others.
    const std::string role = "clerk_" + database;
    // The table is made outside the tool and only granted to the role. The REVOKE matters on
    // servers before PostgreSQL 15, where any role could otherwise create the photo tables in the
    // public schema.
    PgServer::shared().exec(database, std::string(kSchema) + "; CREATE ROLE " + role
                                          + " LOGIN; GRANT ALL ON tbkaryawan TO " + role
                                          + "; REVOKE CREATE ON SCHEMA public FROM PUBLIC");
    const std::string siti = dir.file("siti.jpg");
    writeFile(siti, "siti's photo");
    const std::string file = dir.file("k.mdb");
    makeDatabase(file, kSchema, Rows{{"1", "Siti", "Perempuan", "Medan", siti}});
    const ToolRun r = tool("copy " + shq(file) + " " + shq(PgServer::shared().socketUri(database, role)));
    ASSERT_EQ(r.status, 0) << r.err;
    // Without photo tables the copy still succeeds, and it says nothing of stored photos although
    // siti.jpg could be read.
    EXPECT_EQ(r.out.find("Stored"), std::string::npos) << r.out;
    EXPECT_EQ(onServer("SELECT sn, foto FROM tbkaryawan"), "1|" + siti + "\n");
    EXPECT_EQ(onServer("SELECT count(*) FROM pg_class WHERE relname LIKE 'karyawan_photo%'"), "0\n");
    // The grants have to go before the role can be dropped, and the role would otherwise outlive
    // this test on the shared server.
    PgServer::shared().exec(database, "DROP OWNED BY " + role + "; DROP ROLE " + role);
}

TEST_F(PhotoTool, ImportOntoAServerStoresThePhotosItWrote)
{
    const fs::path nwind =
        fs::path(KAR_TEST_DATA).parent_path().parent_path().parent_path() / "shared/legacy/nwind.mdb";
    if (!fs::exists(nwind))
        GTEST_SKIP() << nwind << " is absent";
    ASSERT_EQ(tool("create --server " + shq(uri)).status, 0);
    // The five source columns fill the five of tbkaryawan, with Photo last for foto. The pictures
    // lie inside the source database, so the tool first writes them out as files and then stores
    // those on the server.
    const ToolRun r = tool("import " + shq(nwind.string()) + " " + shq(uri)
                           + " --table Employees --columns EmployeeID,LastName,TitleOfCourtesy,City,Photo --photos "
                           + shq(dir.file("Foto")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Photos stored on the server: 9"), std::string::npos) << r.out;
    // Every row's photo path maps to the content of the file written for it.
    const std::string rows = onServer("SELECT e.foto, p.sha256 FROM tbkaryawan e JOIN karyawan_photo_path p "
                                      "ON p.path = e.foto ORDER BY e.sn");
    // Each line is a path and a hash. Hashing the file at that path again ties three things
    // together: the row, the file on disk and the content on the server.
    std::istringstream lines(rows);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const std::string path = line.substr(0, line.find('|'));
        EXPECT_EQ(line.substr(line.find('|') + 1), kar::photoHash(slurp(path))) << path;
    }
    // The join leaves out rows whose path has no stored photo, and the loop passes on an empty
    // result, so the count is what shows that none of the nine is missing.
    EXPECT_EQ(count, 9) << rows;
}
