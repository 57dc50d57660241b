// Photos in the office register: stored on the server with the row that
// names them (once per content), read back on a connection of their own,
// kept in a local cache checked by hash; the file register has none.

#include "support_pg.h"
#include "support_store.h"

#include "base/Error.h"
#include "data/Command.h"
#include "data/Connection.h"
#include "base/Platform.h"
#include "data/PhotoServer.h"
#include "data/PhotoStore.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <fstream>
#include <thread>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

// Checks photo storage from save to cache. The server tests build an Office, a new database
// holding just the employee table, save rows through save() as the entry window does, and compare
// the tables over a separate libpq connection. The PhotoServer tests then read the same photos
// back with a cache folder inside the Office's temporary folder. The remaining tests need no
// server: they use a file register, a silent listener or the cache functions alone. Where a server
// is needed, the skip check has to come before the Office, whose constructor already runs
// statements on it.
const char* const kInsert =
    "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)";

// Binary mode keeps each byte as given; text mode on Windows would widen line feeds and so change
// size and hash. Truncating lets a test put new content under a path already used, as the cache
// and changed-photo tests do.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected bytes.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that look like nothing in particular, different per `seed`.
std::string someBytes(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each call; tests rely on this
    // when they build a content twice instead of keeping it. Adding 1 keeps seed 0 from starting
    // at zero.
    unsigned x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a multiply-and-add sequence repeat
        // quickly; the lowest merely alternates.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

PgServer& server()
{
    return PgServer::shared();
}

// A database of its own on the shared server, with the employee table.
struct Office {
    TempDir dir;
    std::string database;
    std::string uri;

    // The order matters: the database is created through "postgres", since it cannot be connected
    // to before it exists, and only then gets its table. No photo tables are made here, so a test
    // sees whether the code under test makes them.
    Office()
    {
        database = server().newName("photos");
        // PostgreSQL refuses an encoding that differs from template1's when copying it; template0
        // allows UTF8 whatever the server's default is.
        server().exec("postgres", "CREATE DATABASE " + database + " ENCODING 'UTF8' TEMPLATE template0");
        server().exec(database, kSchema);
        uri = server().socketUri(database);
    }

    // Every row of `sql`, as text ("null" for a null).
    std::vector<std::vector<std::string>> rows(const std::string& sql) const
    {
        // A new connection per call sees only what was committed, so a row found here proves that
        // the save finished its transaction.
        PGconn* c = PQconnectdb(uri.c_str());
        PGresult* r = PQexec(c, sql.c_str());
        std::vector<std::vector<std::string>> out;
        // A failed statement marks the test as failed but does not stop it: the result then has no
        // tuples, the loop is passed over and an empty list goes back.
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
        for (int i = 0; i < PQntuples(r); ++i) {
            out.emplace_back();
            for (int f = 0; f < PQnfields(r); ++f)
                out.back().push_back(PQgetisnull(r, i, f) ? "null" : PQgetvalue(r, i, f));
        }
        PQclear(r);
        PQfinish(c);
        return out;
    }
    // Gives "-" when there is no first field, so a query without rows fails its comparison instead
    // of reading past the end.
    std::string one(const std::string& sql) const
    {
        const auto r = rows(sql);
        return r.empty() || r[0].empty() ? "-" : r[0][0];
    }
};

// The save's insert with its photo, as the entry window does it.
std::optional<std::string> save(kar::Connection& data, const std::string& sn, const std::string& foto)
{
    kar::Command insert("ADOCommand1");
    insert.setConnection(&data);
    // The row's insert is handed over as a callback so that insertWithPhoto can run it together
    // with storing the photo. An empty result means there is nothing to tell the user; a text is a
    // note about a photo left out although the row was saved. A refused insert comes out as an
    // exception.
    return kar::insertWithPhoto(data, foto, [&] {
        insert.setCommandText(kInsert);
        insert.execute({sn, "Nama " + sn, "Perempuan", "Medan", foto});
    });
}

// Waits up to `ms` for `condition`.
template <typename F>
bool eventually(F condition, int ms = 5000)
{
    // The steady clock is not moved by changes to the system time, so the wait keeps its length.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        // The time is looked at only after the condition has failed, so the condition is tried at
        // least once even with `ms` at 0.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

// Pins both sides of the limit: exactly kMaxStoredPhoto bytes are read, one byte more is TooLarge.
// An empty file counts as read, with the hash of no bytes, while a missing file, a folder and an
// empty path are all Unreadable.
TEST(PhotoFiles, AreReadWholeUpToTheLimitAndNeverBeyond)
{
    TempDir dir;
    struct Case {
        const char* name;
        long long size; // -1: no file
        kar::PhotoFile::Status status;
    } cases[] = {
        {"empty.jpg", 0, kar::PhotoFile::Status::Read},
        {"small.jpg", 1000, kar::PhotoFile::Status::Read},
        {"limit.jpg", kar::kMaxStoredPhoto, kar::PhotoFile::Status::Read},
        {"over.jpg", kar::kMaxStoredPhoto + 1, kar::PhotoFile::Status::TooLarge},
        {"missing.jpg", -1, kar::PhotoFile::Status::Unreadable},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        if (c.size >= 0)
            writeFile(path, someBytes(static_cast<size_t>(c.size), 7));
        const kar::PhotoFile photo = kar::readPhotoFile(path);
        EXPECT_EQ(photo.status, c.status) << c.name;
        if (c.status == kar::PhotoFile::Status::Read) {
            EXPECT_EQ(photo.bytes.size(), static_cast<size_t>(c.size)) << c.name;
            EXPECT_EQ(photo.hash, kar::photoHash(photo.bytes)) << c.name;
        }
        // The true size is reported even though the content is not handed over; the note shown
        // after a save quotes a size.
        if (c.status == kar::PhotoFile::Status::TooLarge) {
            EXPECT_EQ(photo.size, c.size) << c.name;
        }
    }
    EXPECT_EQ(kar::readPhotoFile(dir.path().string()).status, kar::PhotoFile::Status::Unreadable) << "a folder";
    EXPECT_EQ(kar::readPhotoFile("").status, kar::PhotoFile::Status::Unreadable);
    // The hash is SHA-256 in lower-case hex.
    EXPECT_EQ(kar::photoHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// On a file register preparePhotoTables answers false and insertWithPhoto still runs the insert,
// so the row holds the path alone. The catalogue query catches either photo table, since both
// names begin with karyawan_photo.
TEST(PhotoSave, OnTheFileOnlyInsertsAndMakesNoPhotoTables)
{
    TempDir dir;
    const std::string file = employeeFile(dir, 0);
    const std::string photo = dir.file("siti.bmp");
    writeFile(photo, someBytes(500, 1));
    kar::Connection data("data");
    data.setConnectionString(connectionString(file));
    data.open();
    EXPECT_FALSE(kar::preparePhotoTables(data));
    EXPECT_EQ(save(data, "1", photo), std::nullopt);
    EXPECT_EQ(query(file, "SELECT sn, foto FROM tbkaryawan"), (Rows{{"1", photo}}));
    EXPECT_TRUE(query(file, "SELECT name FROM sqlite_master WHERE name LIKE 'karyawan_photo%'").empty());
}

TEST(PhotoSave, StoresEachContentOnceWithTheRowsThatNameIt)
{
    KAR_SKIP_WITHOUT_SERVER();
    Office office;
    // Two paths share one content and a third has its own, so five saves must leave five rows,
    // three paths and two contents.
    const std::string a = office.dir.file("siti.jpg"), b = office.dir.file("copy of siti.jpg"),
                      c = office.dir.file("budi.jpg");
    const std::string siti = someBytes(3000, 1), budi = someBytes(2000, 2);
    writeFile(a, siti);
    writeFile(b, siti);
    writeFile(c, budi);
    kar::Connection data("data");
    data.setServer(office.uri);
    data.open();
    // Made on first need: the role owns the database.
    EXPECT_EQ(save(data, "1", a), std::nullopt);
    EXPECT_EQ(save(data, "2", a), std::nullopt);
    EXPECT_EQ(save(data, "3", b), std::nullopt);
    EXPECT_EQ(save(data, "4", c), std::nullopt);
    // An employee without a photo: the row is saved, and neither photo table gains an entry.
    EXPECT_EQ(save(data, "5", ""), std::nullopt);

    EXPECT_EQ(office.rows("SELECT sn, foto FROM tbkaryawan ORDER BY sn"),
              (std::vector<std::vector<std::string>>{{"1", a}, {"2", a}, {"3", b}, {"4", c}, {"5", ""}}));
    // Sorted by size, the second column, so the order does not hang on how the hashes compare:
    // 2000 bytes before 3000.
    EXPECT_EQ(office.rows("SELECT sha256, octet_length(bytes) FROM karyawan_photo ORDER BY 2"),
              (std::vector<std::vector<std::string>>{{kar::photoHash(budi), "2000"}, {kar::photoHash(siti), "3000"}}));
    // The "C" collation compares bytes, which makes the order the same under any server locale:
    // within one folder "budi" comes before "copy of siti", and that before "siti".
    EXPECT_EQ(office.rows("SELECT path, sha256 FROM karyawan_photo_path ORDER BY path COLLATE \"C\""),
              (std::vector<std::vector<std::string>>{
                  {c, kar::photoHash(budi)}, {b, kar::photoHash(siti)}, {a, kar::photoHash(siti)}}));
    // tbkaryawan keeps its shape.
    EXPECT_EQ(office.one("SELECT count(*) FROM information_schema.columns WHERE table_name = 'tbkaryawan'"), "5");
}

// Photo and row must stand or fall together. The second save brings a new content under a number
// already in use, so a photo stored outside the row's transaction would be left behind and
// counted.
TEST(PhotoSave, ARefusedRowStoresNoPhotoEither)
{
    KAR_SKIP_WITHOUT_SERVER();
    Office office;
    const std::string a = office.dir.file("siti.jpg"), b = office.dir.file("budi.jpg");
    writeFile(a, someBytes(100, 1));
    writeFile(b, someBytes(100, 2));
    kar::Connection data("data");
    data.setServer(office.uri);
    data.open();
    ASSERT_EQ(save(data, "1", a), std::nullopt);
    const std::string refusal = errorOf([&] { save(data, "1", b); }); // the number is taken
    // The server's refusal reaches the caller under the command's name, so wrapping the insert
    // with a photo does not change how errors read.
    EXPECT_NE(refusal.find("ADOCommand1: "), std::string::npos) << refusal;
    EXPECT_EQ(office.one("SELECT count(*) FROM karyawan_photo_path WHERE path = '" + b + "'"), "0");
    EXPECT_EQ(office.one("SELECT count(*) FROM karyawan_photo"), "1");
    // The connection is usable afterwards: no transaction was left open.
    EXPECT_EQ(save(data, "2", b), std::nullopt);
    EXPECT_EQ(office.one("SELECT count(*) FROM karyawan_photo"), "2");
}

TEST(PhotoSave, APhotoOverTheLimitIsNotStoredAndTheRowIs)
{
    KAR_SKIP_WITHOUT_SERVER();
    Office office;
    const std::string big = office.dir.file("poster.bmp");
    writeFile(big, someBytes(static_cast<size_t>(kar::kMaxStoredPhoto) + 1, 3));
    kar::Connection data("data");
    data.setServer(office.uri);
    data.open();
    // An oversized photo does not throw: the row goes in and the reason comes back as the note.
    const std::optional<std::string> note = save(data, "1", big);
    ASSERT_TRUE(note);
    EXPECT_NE(note->find("The employee was saved, but the photo \"" + big + "\" was not stored on the server"),
              std::string::npos)
        << *note;
    // The limit is 20971520 bytes, 20 times 1024 times 1024, and the file is one byte longer.
    EXPECT_NE(note->find("20971521 bytes"), std::string::npos) << *note;
    EXPECT_EQ(office.one("SELECT foto FROM tbkaryawan WHERE sn = '1'"), big);
    // A "0" rather than "-" also shows that the photo tables exist here, made although nothing was
    // stored in them.
    EXPECT_EQ(office.one("SELECT count(*) FROM karyawan_photo"), "0");
}

TEST(PhotoSave, WithoutThePhotoTablesAndNoRightToMakeThemWorksAsBefore)
{
    KAR_SKIP_WITHOUT_SERVER();
    Office office;
    // Roles belong to the whole server, not to one database, so the new database's name is built
    // in to keep the role unique.
    const std::string role = "clerk_" + office.database;
    // Before PostgreSQL 15 every role may create tables in the public schema; without the REVOKE
    // the clerk could make the photo tables and the case would not arise.
    server().exec(office.database, "CREATE ROLE " + role + " LOGIN; GRANT ALL ON tbkaryawan TO " + role
                                       + "; REVOKE CREATE ON SCHEMA public FROM PUBLIC");
    const std::string photo = office.dir.file("siti.jpg");
    writeFile(photo, someBytes(100, 1));
    kar::Connection data("data");
    data.setServer(server().socketUri(office.database, role));
    data.open();
    EXPECT_FALSE(kar::preparePhotoTables(data));
    EXPECT_EQ(save(data, "1", photo), std::nullopt);
    EXPECT_EQ(office.one("SELECT foto FROM tbkaryawan"), photo);
    EXPECT_EQ(office.one("SELECT count(*) FROM pg_class WHERE relname LIKE 'karyawan_photo%'"), "0");

    // Tables an administrator made for reading only: still no photo written.
    server().exec(office.database, kar::photoTableStatements()[0] + "; " + kar::photoTableStatements()[1]
                                       + "; GRANT SELECT ON karyawan_photo, karyawan_photo_path TO " + role);
    // Finding the tables is not enough: with SELECT alone the answer stays false, and the next
    // save inserts its row without trying to write a photo that would be refused.
    EXPECT_FALSE(kar::preparePhotoTables(data));
    EXPECT_EQ(save(data, "2", photo), std::nullopt);
    EXPECT_EQ(office.one("SELECT count(*) FROM karyawan_photo"), "0");
    // A role that still holds grants cannot be dropped, so these go first, in the database where
    // they were given.
    server().exec(office.database, "DROP OWNED BY " + role + "; DROP ROLE " + role);
}

TEST(PhotoServerReads, AnswerOnceThenFromWhatIsKnownUntilTheServerSaysPhotosChanged)
{
    KAR_SKIP_WITHOUT_SERVER();
    Office office;
    const std::string path = office.dir.file("siti.jpg");
    const std::string first = someBytes(4000, 1), second = someBytes(5000, 2);
    writeFile(path, first);
    kar::Connection data("data");
    data.setServer(office.uri);
    data.open();
    ASSERT_EQ(save(data, "1", path), std::nullopt);
    fs::remove(path); // this machine no longer has the file; the server does

    kar::PhotoServer photos(office.uri, office.dir.file("cache"));
    std::string hash;
    // The file is gone from disk and the cache starts empty, so these bytes can only come from the
    // server. Passing true lets the call wait for its answer.
    EXPECT_EQ(photos.bytesFor(path, true, &hash), first);
    EXPECT_EQ(hash, kar::photoHash(first));
    EXPECT_EQ(photos.hashFor(office.dir.file("nobody.jpg"), true), std::nullopt);
    // Counted after one known and one unknown path were asked for, so the loop below shows that
    // "no photo" is remembered just as a hash is.
    const long long sent = photos.statementsSent();
    for (int tick = 0; tick < 30; ++tick) {
        EXPECT_EQ(photos.hashFor(path, true), kar::photoHash(first));
        EXPECT_EQ(photos.hashFor(office.dir.file("nobody.jpg"), true), std::nullopt);
    }
    EXPECT_EQ(photos.bytesFor(path, true), first) << "from the cache";
    EXPECT_EQ(photos.statementsSent(), sent) << "nothing asked for what is known";

    // Another machine saves a new photo under the same path.
    writeFile(path, second);
    ASSERT_EQ(save(data, "2", path), std::nullopt);
    // Word of the change arrives some time after the save commits, and until then the old hash is
    // still given, hence the polling.
    EXPECT_TRUE(eventually([&] { return photos.hashFor(path, true) == kar::photoHash(second); }));
    // The cache files content by hash, so the old photo's entry cannot be mistaken for the new
    // one.
    EXPECT_EQ(photos.bytesFor(path, true), second);
}

TEST(PhotoServerReads, WithoutAnAnswerFromWhatIsKnownTheyDoNotWait)
{
    KAR_SKIP_WITHOUT_SERVER();
    Office office;
    kar::PhotoServer photos(office.uri, office.dir.file("cache"));
    // With false the call returns what is known at once, here nothing, and the count below shows
    // that not even a connection's first statement was sent for it.
    EXPECT_EQ(photos.hashFor("/nowhere/siti.jpg", false), std::nullopt);
    EXPECT_EQ(photos.statementsSent(), 0);
    // No photo tables on this server: "none", asked once.
    EXPECT_EQ(photos.hashFor("/nowhere/siti.jpg", true), std::nullopt);
    const long long sent = photos.statementsSent();
    EXPECT_EQ(photos.hashFor("/nowhere/siti.jpg", true), std::nullopt);
    EXPECT_EQ(photos.statementsSent(), sent);
    // A server that cannot be reached: none, within the deadline.
    kar::PhotoServer gone("postgresql://postgres@127.0.0.1:" + std::to_string(PgServer::freePort()) + "/x", "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gone.hashFor("/nowhere/siti.jpg", true), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
}

TEST(PhotoServerReads, AServerThatDoesNotAnswerIsGivenUpAtTheDeadline)
{
    // Something listens but never says a word: the kernel completes the
    // connection, the server never answers it.
    const SilentListener listener;
    const std::string uri = "postgresql://postgres@127.0.0.1:" + std::to_string(listener.port()) + "/x";

    kar::PhotoServer silent(uri, "");
    // Shortened so that the test does not sit through the default deadline.
    silent.setDeadlineMs(800);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(silent.hashFor("/nowhere/siti.jpg", true), std::nullopt);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the call did wait for an answer, with 100 ms allowed for coarse
    // timers; the upper one shows that it gave up.
    EXPECT_GE(waited, std::chrono::milliseconds(700));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    // Asked again at once: no second wait, the pause before a retry holds.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(silent.hashFor("/nowhere/siti.jpg", true), std::nullopt);
    // Well under the 800 ms deadline, so the second call cannot have waited for the server again.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(PhotoCache, UsesOnlyFilesThatStillHashToTheirName)
{
    KAR_SKIP_WITHOUT_SERVER();
    Office office;
    const std::string path = office.dir.file("siti.jpg");
    const std::string bytes = someBytes(4000, 1);
    writeFile(path, bytes);
    kar::Connection data("data");
    data.setServer(office.uri);
    data.open();
    ASSERT_EQ(save(data, "1", path), std::nullopt);
    const std::string cache = office.dir.file("cache");
    const std::string cached = cache + "/" + kar::photoHash(bytes);
    {
        // This reader only fills the cache. It ends with the block, so the one made further down
        // knows nothing in memory and has to look at the file.
        kar::PhotoServer photos(office.uri, cache);
        ASSERT_EQ(photos.bytesFor(path, true), bytes);
    }
    ASSERT_EQ(readFile(cached), bytes);

    // Damaged on disk, same size: not used, fetched again and cached afresh.
    std::string damaged = bytes;
    // One flipped bit leaves the size at 4000, so only hashing the content can tell the
    // difference.
    damaged[100] = static_cast<char>(damaged[100] ^ 1);
    writeFile(cached, damaged);
    EXPECT_EQ(kar::readCachedPhoto(cache, kar::photoHash(bytes)), std::nullopt);
    EXPECT_FALSE(fs::exists(cached)) << "a damaged file is removed";
    // Damaged a second time because the read above removed the file; now bytesFor itself has to
    // notice, fetch from the server and write a good copy.
    writeFile(cached, damaged);
    kar::PhotoServer photos(office.uri, cache);
    EXPECT_EQ(photos.bytesFor(path, true), bytes);
    EXPECT_EQ(readFile(cached), bytes);
    // Without the server, only a sound cache answers.
    EXPECT_EQ(kar::readCachedPhoto(cache, kar::photoHash(bytes)), bytes);
    // A name that is not a hash yields nothing, so a lookup cannot lead out of the cache folder.
    EXPECT_EQ(kar::readCachedPhoto(cache, "../../etc/passwd"), std::nullopt);
}

TEST(PhotoCache, StaysWithinItsBoundDroppingTheLeastRecentlyUsed)
{
    TempDir dir;
    const std::string cache = dir.file("cache");
    std::vector<std::string> contents;
    // Four contents of 1000 bytes against a bound of 3000: three fit exactly, and the fourth
    // forces one out.
    for (unsigned i = 0; i < 4; ++i)
        contents.push_back(someBytes(1000, i));
    auto hash = [&](int i) { return kar::photoHash(contents[static_cast<size_t>(i)]); };
    for (int i = 0; i < 3; ++i) {
        kar::writeCachedPhoto(cache, hash(i), contents[static_cast<size_t>(i)], 3000);
        // The pauses keep the uses apart in time, so that which one is least recent is not a tie.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The first is used again, so the second is now the least recent.
    ASSERT_TRUE(kar::readCachedPhoto(cache, hash(0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // By last use the order is now 1, 2, 0. Adding the fourth would make 4000 bytes, so content 1
    // goes and the total is back at 3000.
    kar::writeCachedPhoto(cache, hash(3), contents[3], 3000);
    EXPECT_TRUE(kar::readCachedPhoto(cache, hash(0)));
    EXPECT_FALSE(kar::readCachedPhoto(cache, hash(1)));
    EXPECT_TRUE(kar::readCachedPhoto(cache, hash(2)));
    EXPECT_TRUE(kar::readCachedPhoto(cache, hash(3)));
    // A content larger than the whole bound is not kept at all.
    kar::writeCachedPhoto(cache, kar::photoHash(someBytes(5000, 9)), someBytes(5000, 9), 3000);
    EXPECT_FALSE(fs::exists(cache + "/" + kar::photoHash(someBytes(5000, 9))));
}

// The folder is worked out from the environment on each call, so the test can change the variables
// and look again. They belong to the whole process and are put back for the tests that follow.
TEST(PhotoCache, LivesUnderTheUsersCacheFolder)
{
    if (kar::drivePathsAreNative()) {
        // Windows: this machine's local application data.
        const QByteArray local = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", "C:\\Users\\siti\\AppData\\Local");
        EXPECT_EQ(kar::photoCacheFolder(), "C:\\Users\\siti\\AppData\\Local\\karyawan\\photos");
        qputenv("LOCALAPPDATA", local);
        return;
    }
    // qgetenv gives an empty array both for an unset variable and for an empty one, so whether
    // each was set is noted separately; otherwise an unset one would come back as set but empty.
    const bool hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME"), hadHome = qEnvironmentVariableIsSet("HOME");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME"), home = qgetenv("HOME");
    qputenv("HOME", "/home/siti");
    qputenv("XDG_CACHE_HOME", "/tmp/somewhere");
    EXPECT_EQ(kar::photoCacheFolder(), "/tmp/somewhere/karyawan/photos");
    // The XDG rules have a relative path ignored, so the folder falls back to .cache under HOME.
    qputenv("XDG_CACHE_HOME", "relative");
    EXPECT_EQ(kar::photoCacheFolder(), "/home/siti/.cache/karyawan/photos");
    if (hadCache)
        qputenv("XDG_CACHE_HOME", cache);
    else
        qunsetenv("XDG_CACHE_HOME");
    if (hadHome)
        qputenv("HOME", home);
    else
        qunsetenv("HOME");
}
