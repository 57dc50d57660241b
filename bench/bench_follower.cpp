// The photo follower's cost on a 12-megapixel JPEG photo, beside its floors
// measured in the same run:
//   follower  60 ticks of the browser's Timer1Timer, each followed by the
//             draw of Image1 (89 x 121, stretched);
//   bare      60 libjpeg decodes of the same file at 1/8 scale (the floor:
//             the least any follower that decodes every tick can do);
//   naive     60 ticks of a follower that reads the file, decodes it at full
//             size and scales the result into the box;
//   minimised 60 ticks of the browser's follower while the browser is
//             minimised (nothing is drawn: reading the file and its header).
// Targets: follower <= 1.2 x bare, follower <= 0.7 x naive.
// CPU time of the process (CLOCK_PROCESS_CPUTIME_ID); the best of a few
// rounds of 60 is kept for each, to be robust to other load on the machine.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QWindow>

#include "Startup.h"
#include "Unit1.h"
#include "app/Application.h"
#include "controls/DBEdit.h"
#include "controls/ImageBox.h"
#include "data/Connection.h"
#include "graphics/Jpeg.h"

namespace {

constexpr int kTicks = 60;
constexpr int kRounds = 3;
constexpr int kPhotoWidth = 4000;
constexpr int kPhotoHeight = 3000;
constexpr QSize kBox(89, 121);

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Best CPU time of kRounds rounds of kTicks calls of `step`.
double measure(const std::function<void()>& step)
{
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const double start = cpuSeconds();
        for (int i = 0; i < kTicks; ++i)
            step();
        best = std::min(best, cpuSeconds() - start);
    }
    return best;
}

// A photo-like 12 MP picture: smooth shading with fine noise, so that the
// entropy-coded data is as dense as a camera's (a flat picture would decode
// unrealistically fast).
std::vector<unsigned char> makePhoto()
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = kPhotoWidth;
    cinfo.image_height = kPhotoHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::mt19937 random(12345);
    std::vector<unsigned char> row(size_t(kPhotoWidth) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < kPhotoWidth; ++x) {
            const int noise = int(random() % 48);
            row[size_t(x) * 3 + 0] = static_cast<unsigned char>((x * 200 / kPhotoWidth + noise) & 0xFF);
            row[size_t(x) * 3 + 1] = static_cast<unsigned char>((y * 200 / kPhotoHeight + noise) & 0xFF);
            row[size_t(x) * 3 + 2] = static_cast<unsigned char>(((x + y) % 256 + noise / 2) & 0xFF);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<unsigned char> bytes(out, out + outSize);
    std::free(out);
    return bytes;
}

std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Decodes `file` at scale/8 into an RGB image; what a follower does at least.
QImage decodeAtScale(const std::vector<unsigned char>& file, int scale)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = static_cast<unsigned>(scale);
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    QImage image(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB888);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {image.scanLine(int(cinfo.output_scanline))};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

// Runs the event loop for `ms` milliseconds or until `done` holds.
bool spinUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

struct FollowerFigures {
    bool ok = false;
    std::string problem;
    double shown = 0;     // CPU seconds of kTicks ticks with the draw
    double minimised = 0; // the same while the browser is minimised
    int drawsWhileMinimised = 0;
};

// The program's database with one employee whose photo is `photoPath`.
bool seedDatabase(const std::string& photoPath, std::string& problem)
{
    const std::string file = kar::mapWindowsPath("D:\\Karyawan\\Database\\Karyawan.mdb");
    QDir().mkpath(QFileInfo(QString::fromStdString(file)).path());
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        problem = "cannot create " + file;
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db,
                           "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, "
                           "jeniskelamin TEXT, tempatlahir TEXT, foto TEXT)",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO tbkaryawan VALUES ('1', 'Budi', 'Laki-laki', 'Bandung', ?)",
                                  -1, &insert, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_bind_text(insert, 1, photoPath.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
    ok = ok && sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_finalize(insert);
    if (!ok)
        problem = sqlite3_errmsg(db);
    sqlite3_close(db);
    return ok;
}

// The real program started in-process (the same start-up as main), its
// follower driven tick by tick.
FollowerFigures measureProgramFollower(const std::string& photoPath)
{
    FollowerFigures figures;
    if (!seedDatabase(photoPath, figures.problem))
        return figures;
    kar::Application app;
    std::vector<QString> boxes;
    app.setBoxHook([&](const kar::BoxRequest& r) {
        boxes.push_back(r.text);
        return kar::BoxButton::Ok;
    });
    try {
        CreateWindows(app);
    } catch (const std::exception& e) {
        figures.problem = e.what();
        return figures;
    }
    auto* image = FKaryawan->findChild<kar::ImageBox*>(QStringLiteral("Image1"));
    auto* sn = FKaryawan->findChild<kar::DBEdit*>(QStringLiteral("DBsn"));
    if (!image || !sn || sn->text() != QLatin1String("1")) {
        figures.problem = "the browser does not show the seeded employee";
        return figures;
    }
    FKaryawan->Timer1.setEnabled(false); // ticks by hand only
    FKaryawan->showAndRaise();
    if (!spinUntil([] { return FKaryawan->windowHandle() && FKaryawan->windowHandle()->isExposed(); }, 5000)) {
        figures.problem = "the browser is not exposed";
        return figures;
    }
    const auto tick = [&] { app.guard([&] { FKaryawan->Timer1Timer(&FKaryawan->Timer1); }); };
    const auto drawn = [&] {
        auto* jpeg = dynamic_cast<kar::JpegGraphic*>(image->picture().graphic());
        return jpeg && jpeg->decodedScale() > 0;
    };

    figures.shown = measure([&] {
        tick();
        image->repaint(); // the draw the tick asked for, now
    });
    if (!drawn() || !boxes.empty()) {
        figures.problem = boxes.empty() ? "the photo was not drawn" : boxes.front().toStdString();
        return figures;
    }

    FKaryawan->showMinimized();
    spinUntil([] { return false; }, 50);
    figures.minimised = measure([&] {
        tick();
        QCoreApplication::processEvents(); // a paint would happen here if any were due
        if (drawn())
            ++figures.drawsWhileMinimised;
    });
    if (!boxes.empty()) {
        figures.problem = boxes.front().toStdString();
        return figures;
    }
    figures.ok = true;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QApplication qapp(argc, argv);

    const std::string photoPath = (home.path() + "/photo_12mp.jpg").toStdString();
    {
        const std::vector<unsigned char> photo = makePhoto();
        std::ofstream(photoPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(photo.data()), std::streamsize(photo.size()));
    }
    const std::vector<unsigned char> photo = readFile(photoPath);

    // Floor: bare decodes at 1/8 scale from memory.
    volatile int sink = 0;
    const double bare = measure([&] { sink = sink + decodeAtScale(photo, 1).width(); });

    // Naive follower: read, decode at full size, scale into the box, draw.
    QImage boxImage(kBox, QImage::Format_RGB32);
    const double naive = measure([&] {
        const QImage full = decodeAtScale(readFile(photoPath), 8);
        const QImage fitted = full.scaled(kBox, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&boxImage);
        painter.drawImage(QRect(QPoint(0, 0), kBox), fitted);
    });

    const FollowerFigures follower = measureProgramFollower(photoPath);
    if (!follower.ok) {
        std::fprintf(stderr, "follower measurement failed: %s\n", follower.problem.c_str());
        return 1;
    }

    const auto ms = [](double seconds) { return seconds * 1000.0; };
    std::printf("Photo follower, %d ticks, %dx%d JPEG (%zu bytes), box %dx%d; best of %d rounds, CPU ms\n",
                kTicks, kPhotoWidth, kPhotoHeight, photo.size(), kBox.width(), kBox.height(), kRounds);
    std::printf("  %-44s %10s %10s\n", "", "total", "per tick");
    std::printf("  %-44s %10.1f %10.2f\n", "follower (tick + draw of Image1)", ms(follower.shown),
                ms(follower.shown) / kTicks);
    std::printf("  %-44s %10.1f %10.2f\n", "bare libjpeg decode at 1/8 (floor)", ms(bare), ms(bare) / kTicks);
    std::printf("  %-44s %10.1f %10.2f\n", "naive follower (full decode + scale)", ms(naive), ms(naive) / kTicks);
    std::printf("  %-44s %10.1f %10.2f\n", "follower, browser minimised (no draw)", ms(follower.minimised),
                ms(follower.minimised) / kTicks);
    const double vsBare = follower.shown / bare;
    const double vsNaive = follower.shown / naive;
    std::printf("  follower / bare  = %.2fx (target <= 1.2x) %s\n", vsBare, vsBare <= 1.2 ? "ok" : "MISSED");
    std::printf("  follower / naive = %.2fx (target <= 0.7x) %s\n", vsNaive, vsNaive <= 0.7 ? "ok" : "MISSED");
    std::printf("  draws while minimised: %d of %d ticks\n", follower.drawsWhileMinimised, kTicks * kRounds);
    return 0;
}
