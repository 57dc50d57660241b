// What office photos cost, beside floors measured in the same run, on a
// PostgreSQL server of the bench's own (a 2 MB photo):
//
// 1. A tick on an unchanged photo that this machine cannot read but the
//    server holds: the stat the image box's worker asks for (through the
//    fallback: what is known of the path, and a look at the photo
//    connection for notifications, no statement), against the stat of a
//    local file (the floor: what the same tick costs for a photo on disk).
// 2. The first showing on a machine without the photo in its cache: a new
//    photo connection, the path's hash, the bytes, their check and the cache
//    write, against a raw libpq client that connects and fetches the same
//    bytes (the floor).
// 3. The first showing with the photo cached: a new photo connection and
//    the path's hash, then the cached file read and checked, against a raw
//    client that connects and asks the same hash, plus reading the file.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "OfficePhotos.h"
#include "data/Command.h"
#include "data/Connection.h"
#include "data/PhotoServer.h"
#include "data/PhotoStore.h"
#include "graphics/Picture.h"
#include "graphics/PictureFallback.h"
#include "support_pg.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The median of `runs` timings of `f`, in microseconds.
double medianUs(int runs, const std::function<void()>& f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string someBytes(size_t size)
{
    std::string s(size, '\0');
    unsigned x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

void row(const char* what, double floorUs, double oursUs)
{
    std::printf("| %s | %.1f | %.1f | %.2fx |\n", what, floorUs, oursUs, oursUs / floorUs);
}

} // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("kar-bench-photos-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    storetest::PgServer& server = storetest::PgServer::shared();
    server.exec("postgres", "CREATE DATABASE photos ENCODING 'UTF8' TEMPLATE template0");
    server.exec("photos", "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT, "
                          "tempatlahir TEXT, foto TEXT)");
    const std::string uri = server.socketUri("photos");

    // A 2 MB photo saved on the server, then gone from this machine.
    const std::string bytes = someBytes(2 * 1024 * 1024);
    const std::string local = (dir / "here.jpg").string(), gone = (dir / "gone.jpg").string();
    std::ofstream(local, std::ios::binary) << bytes;
    std::ofstream(gone, std::ios::binary) << bytes;
    kar::Connection data("data");
    data.setServer(uri);
    data.open();
    kar::Command insert("ADOCommand1");
    insert.setConnection(&data);
    kar::insertWithPhoto(data, gone, [&] {
        insert.setCommandText(
            "INSERT INTO tbkaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)");
        insert.execute({"1", "Siti", "Perempuan", "Medan", gone});
    });
    fs::remove(gone);
    const std::string hash = kar::photoHash(bytes);

    std::printf("| office photos (2 MB) | floor us | ours us | vs floor |\n|---|---:|---:|---:|\n");

    // 1. The tick.
    followOfficePhotos(data);
    (void)kar::readPictureFile(gone); // the first showing, fetched and cached
    const double statFloor = medianUs(20000, [&] { (void)kar::stampPictureFile(local); });
    const double statOurs = medianUs(20000, [&] { (void)kar::stampPictureFile(gone); });
    row("tick on an unchanged photo (no statement sent)", statFloor, statOurs);

    // 2. The first showing without the cache.
    const std::string noCache = (dir / "none").string();
    const double fetchFloor = medianUs(30, [&] {
        PGconn* c = PQconnectdb(uri.c_str());
        const char* values[] = {hash.c_str()};
        PGresult* r = PQexecParams(c, "SELECT bytes FROM karyawan_photo WHERE sha256 = $1", 1, nullptr, values,
                                   nullptr, nullptr, 1);
        if (PQntuples(r) != 1)
            std::abort();
        PQclear(r);
        PQfinish(c);
    });
    const double fetchOurs = medianUs(30, [&] {
        fs::remove_all(dir / "fetch");
        kar::PhotoServer photos(uri, (dir / "fetch").string());
        if (!photos.bytesFor(gone, true))
            std::abort();
    });
    row("first showing, not cached", fetchFloor, fetchOurs);

    // 3. The first showing with the photo cached.
    const std::string cache = (dir / "cached").string();
    kar::writeCachedPhoto(cache, hash, bytes, kar::kPhotoCacheLimit);
    const double cachedFloor = medianUs(30, [&] {
        PGconn* c = PQconnectdb(uri.c_str());
        const char* values[] = {gone.c_str()};
        PGresult* r = PQexecParams(c, "SELECT sha256 FROM karyawan_photo_path WHERE path = $1", 1, nullptr, values,
                                   nullptr, nullptr, 0);
        if (PQntuples(r) != 1)
            std::abort();
        PQclear(r);
        PQfinish(c);
        std::ifstream in(cache + "/" + hash, std::ios::binary);
        std::string read((std::istreambuf_iterator<char>(in)), {});
        if (read.size() != bytes.size())
            std::abort();
    });
    const double cachedOurs = medianUs(30, [&] {
        kar::PhotoServer photos(uri, cache);
        if (!photos.bytesFor(gone, true))
            std::abort();
    });
    row("first showing, cached (hash checked)", cachedFloor, cachedOurs);

    kar::setPictureFallback(nullptr);
    fs::remove_all(dir);
    return 0;
}
