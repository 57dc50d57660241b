// The photo follower's cost, beside floors measured in the same run.
//
// 1. A tick on an unchanged photo (a 12-megapixel JPEG): the browser's
//    Timer1Timer as the timer runs it, with the stat it hands to Image1's
//    worker and the answer back, against a stat of the file (the floor) and
//    the bare libjpeg decode at 1/8 scale (target: a tick costs at most 1 %
//    of that decode).
// 2. Responsiveness: while Image1's worker decodes a 48-megapixel progressive
//    JPEG, navigator clicks (Next / Prior) are posted to the event loop; the
//    time from posting to the end of the click is the latency (target: at
//    most 16 ms), printed beside the same clicks with nothing decoding.
// 3. A minute on one row: CPU time of the whole process (all threads) for 60
//    ticks on a row whose photo is unchanged, window shown and minimised, per
//    kind of photo (target: under 0.1 s each). The first load of the row is
//    printed beside it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <jpeglib.h>
#include <sqlite3.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>

#include "Startup.h"
#include "Unit1.h"
#include "Unit2.h"
#include "app/Application.h"
#include "base/Paths.h"
#include "controls/DBEdit.h"
#include "controls/DBNavigator.h"
#include "controls/ImageBox.h"
#include "data/DataSet.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A photo-like picture: smooth shading with fine noise, so that the
// entropy-coded data is as dense as a camera's.
std::vector<unsigned char> makeJpeg(int width, int height, bool progressive)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::mt19937 random(12345);
    std::vector<unsigned char> row(size_t(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            const int noise = int(random() % 48);
            row[size_t(x) * 3 + 0] = static_cast<unsigned char>((x * 200 / width + noise) & 0xFF);
            row[size_t(x) * 3 + 1] = static_cast<unsigned char>((y * 200 / height + noise) & 0xFF);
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

QImage noisy(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width * 3; ++x)
            line[x] = static_cast<uchar>((x / 3 + y + int(random() % 32)) & 0xFF);
    }
    return image;
}

void put16(std::vector<unsigned char>& out, unsigned v)
{
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// An icon of PNG entries of the given sides (a directory side of 0 stands
// for 256 and above, as writers store them).
std::vector<unsigned char> makeIcon(const std::vector<int>& sides)
{
    std::vector<QByteArray> pngs;
    for (int side : sides) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        noisy(side, side).convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
        pngs.push_back(png);
    }
    std::vector<unsigned char> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<unsigned>(sides.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sides.size());
    for (size_t i = 0; i < sides.size(); ++i) {
        const unsigned char side = sides[i] >= 256 ? 0 : static_cast<unsigned char>(sides[i]);
        out.push_back(side);
        out.push_back(side);
        out.push_back(0);
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(pngs[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(pngs[i].size());
    }
    for (const QByteArray& png : pngs)
        out.insert(out.end(), png.begin(), png.end());
    return out;
}

// An enhanced metafile of `lines` random lines in a 1000 x 1000 frame.
std::vector<unsigned char> makeMetafile(int lines)
{
    std::vector<unsigned char> body;
    const auto record = [&](std::uint32_t type, std::initializer_list<std::uint32_t> values) {
        put32(body, type);
        put32(body, 8 + 4 * static_cast<std::uint32_t>(values.size()));
        for (std::uint32_t v : values)
            put32(body, v);
    };
    record(38, {1, 0, 2, 0, 0x00803010}); // CreatePen 1: solid, 2 wide
    record(37, {1});                       // SelectObject
    std::mt19937 random(3);
    const auto coordinate = [&] { return static_cast<std::uint32_t>(random() % 1000); };
    int records = 2;
    for (int i = 0; i < lines; ++i) {
        record(27, {coordinate(), coordinate()}); // MoveToEx
        record(54, {coordinate(), coordinate()}); // LineTo
        records += 2;
    }
    record(14, {0, 16, 20}); // EOF
    ++records;
    std::vector<unsigned char> out;
    const std::uint32_t header[] = {1, 88, 0, 0, 999, 999, 0, 0, 10000, 10000, 0x464D4520, 0x10000,
                                    static_cast<std::uint32_t>(88 + body.size()),
                                    static_cast<std::uint32_t>(records + 1)};
    for (std::uint32_t v : header)
        put32(out, v);
    put16(out, 2); // handles
    put16(out, 0);
    for (std::uint32_t v : {0u, 0u, 0u, 1000u, 1000u, 100u, 100u})
        put32(out, v);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Decodes `file` at scale/8; what a follower that decodes every tick does at least.
int decodeAtScale(const std::vector<unsigned char>& file, int scale)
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
    std::vector<unsigned char> row(size_t(cinfo.output_width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    const int width = int(cinfo.output_width);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return width;
}

// Runs the event loop for `ms` milliseconds or until `done` holds.
bool spinUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

struct Photo {
    const char* label;
    std::string path;
};

// The program's database with one employee per photo, numbered from 1.
bool seedDatabase(const std::vector<Photo>& photos)
{
    const std::string file = kar::mapWindowsPath("D:\\Karyawan\\Database\\Karyawan.mdb");
    QDir().mkpath(QFileInfo(QString::fromStdString(file)).path());
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db,
                           "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, "
                           "jeniskelamin TEXT, tempatlahir TEXT, foto TEXT)",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < photos.size(); ++i) {
        sqlite3_stmt* insert = nullptr;
        ok = sqlite3_prepare_v2(db, "INSERT INTO tbkaryawan VALUES (?, 'Budi', 'Laki-laki', 'Bandung', ?)", -1,
                                &insert, nullptr) == SQLITE_OK;
        const std::string sn = std::to_string(i + 1);
        ok = ok && sqlite3_bind_text(insert, 1, sn.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
        ok = ok && sqlite3_bind_text(insert, 2, photos[i].path.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_finalize(insert);
    }
    if (!ok)
        std::fprintf(stderr, "seeding failed: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

class Program {
public:
    Program()
    {
        app_.setBoxHook([this](const kar::BoxRequest& r) {
            boxes.push_back(r.text.toStdString());
            return kar::BoxButton::Ok;
        });
        CreateWindows(app_);
        image = FKaryawan->findChild<kar::ImageBox*>(QStringLiteral("Image1"));
        navigator = FKaryawan->findChild<kar::DBNavigator*>();
        FKaryawan->Timer1.setEnabled(false); // ticks by hand only
        FKaryawan->showAndRaise();
        spinUntil([] { return FKaryawan->windowHandle() && FKaryawan->windowHandle()->isExposed(); }, 5000);
    }
    void tick()
    {
        app_.guard([] { FKaryawan->Timer1Timer(&FKaryawan->Timer1); });
    }
    // One tick and everything it sets off: the stat on Image1's worker and
    // the answer back on this thread, spinning the event loop (no sleeps).
    void tickAndSettle()
    {
        tick();
        while (image->busy())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Moves to row `index` (from 0) and lets its photo load and show.
    void showRow(int index)
    {
        kar::DataSet& table = FInputKaryawan->tbkaryawan;
        table.first();
        for (int i = 0; i < index; ++i)
            table.next();
        tick();
        image->waitUntilIdle(60000);
        spinUntil([] { return false; }, 20); // its paint
    }

    kar::ImageBox* image = nullptr;
    kar::DBNavigator* navigator = nullptr;
    std::vector<std::string> boxes;

private:
    kar::Application app_;
};

// 1. The cost of a tick on an unchanged photo: wall time of the whole cycle
// (the tick, the stat on the worker, its answer on the user-interface
// thread), and the CPU time of both threads.
void unchangedTick(Program& program, const Photo& photo)
{
    constexpr int kCount = 20000;
    program.showRow(0);
    const std::vector<unsigned char> bytes = readFile(photo.path);
    std::vector<double> decodes;
    volatile int sink = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        sink = sink + decodeAtScale(bytes, 1);
        decodes.push_back(msSince(start));
    }
    struct stat st {};
    auto start = Clock::now();
    for (int i = 0; i < kCount; ++i)
        sink = sink + ::stat(photo.path.c_str(), &st);
    const double statUs = msSince(start) * 1000.0 / kCount;
    const long long readsBefore = kar::pictureFileReads();
    const double cpuStart = cpuSeconds();
    start = Clock::now();
    for (int i = 0; i < kCount; ++i)
        program.tickAndSettle();
    const double tickUs = msSince(start) * 1000.0 / kCount;
    const double cpuUs = (cpuSeconds() - cpuStart) * 1e6 / kCount;
    const long long reads = kar::pictureFileReads() - readsBefore;
    const double decodeUs = median(decodes) * 1000.0;
    std::printf("1. Tick on an unchanged photo (%s, %zu bytes), mean of %d, microseconds\n", photo.label,
                bytes.size(), kCount);
    std::printf("   %-46s %10.2f\n", "stat of the file (floor)", statUs);
    std::printf("   %-46s %10.2f\n", "tick, stat on the worker, answer: wall", tickUs);
    std::printf("   %-46s %10.2f\n", "the same: CPU of both threads", cpuUs);
    std::printf("   %-46s %10.1f\n", "bare libjpeg decode at 1/8 (median of 5)", decodeUs);
    std::printf("   tick / stat = %.2fx; tick / decode = %.3f %% (target <= 1 %%) %s; files read: %lld\n",
                tickUs / statUs, 100.0 * tickUs / decodeUs, tickUs <= decodeUs / 100 ? "ok" : "MISSED", reads);
}

// 2. Latency of navigator clicks while the worker decodes row `heavy`'s photo.
void responsiveness(Program& program, int heavy, const Photo& photo)
{
    std::vector<double> busy;
    std::vector<double> idle;
    std::vector<double> loads;
    bool forward = true;
    const auto probe = [&](std::vector<double>& into) {
        const auto posted = Clock::now();
        bool done = false;
        const kar::DBNavigator::Button button = forward ? kar::DBNavigator::Next : kar::DBNavigator::Prior;
        forward = !forward;
        QMetaObject::invokeMethod(
            program.navigator,
            [&, button] {
                program.navigator->click(button);
                into.push_back(msSince(posted));
                done = true;
            },
            Qt::QueuedConnection);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    for (int round = 0; round < 5; ++round) {
        program.showRow(0);
        kar::DataSet& table = FInputKaryawan->tbkaryawan;
        table.first();
        for (int i = 0; i < heavy; ++i)
            table.next();
        const auto start = Clock::now();
        program.tick();
        while (program.image->busy())
            probe(busy);
        loads.push_back(msSince(start));
        // Back on the heavy row (the clicks moved it), for the next round.
    }
    for (int i = 0; i < 200; ++i)
        probe(idle);
    std::printf("2. Navigator clicks while Image1 decodes %s (load %.0f ms median), ms\n", photo.label,
                median(loads));
    std::printf("   %-46s %8s %8s %8s %8s\n", "", "clicks", "median", "p99", "max");
    std::printf("   %-46s %8zu %8.2f %8.2f %8.2f\n", "nothing decoding (floor)", idle.size(), median(idle),
                percentile(idle, 0.99), percentile(idle, 1.0));
    std::printf("   %-46s %8zu %8.2f %8.2f %8.2f\n", "during the decode", busy.size(), median(busy),
                percentile(busy, 0.99), percentile(busy, 1.0));
    const double worst = percentile(busy, 1.0);
    std::printf("   worst click %.2f ms (target <= 16 ms) %s\n", worst, worst <= 16.0 && !busy.empty() ? "ok" : "MISSED");
}

// 3. CPU of a minute (60 ticks) on each row, shown and minimised.
bool minute(Program& program, const std::vector<Photo>& photos)
{
    bool all = true;
    std::printf("3. A minute on one row: CPU seconds of 60 ticks, whole process (target < 0.1 s)\n");
    std::printf("   %-34s %-9s %12s %12s %12s %s\n", "photo", "loaded as", "first load", "shown", "minimised", "");
    for (size_t i = 0; i < photos.size(); ++i) {
        FKaryawan->showNormal();
        spinUntil([] { return false; }, 20);
        const double firstStart = cpuSeconds();
        program.showRow(int(i));
        const double first = cpuSeconds() - firstStart;
        const auto sixty = [&] {
            const double start = cpuSeconds();
            for (int t = 0; t < 60; ++t)
                program.tickAndSettle();
            program.image->waitUntilIdle(60000);
            QCoreApplication::processEvents();
            return cpuSeconds() - start;
        };
        const double shown = sixty();
        FKaryawan->showMinimized();
        spinUntil([] { return false; }, 20);
        const double minimised = sixty();
        const bool ok = shown < 0.1 && minimised < 0.1;
        all = all && ok;
        const kar::Graphic* graphic = program.image->picture().graphic();
        std::printf("   %-34s %-9s %12.3f %12.4f %12.4f %s\n", photos[i].label, graphic ? graphic->kindName() : "-",
                    first, shown, minimised, ok ? "ok" : "MISSED");
    }
    FKaryawan->showNormal();
    return all;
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

    const std::string dir = home.path().toStdString();
    std::vector<Photo> photos = {
        {"12 MP JPEG", dir + "/jpeg_12mp.jpg"},
        {"12 MP BMP", dir + "/bmp_12mp.bmp"},
        {"48 MP progressive JPEG", dir + "/jpeg_48mp_progressive.jpg"},
        {"ICO, PNG entries up to 2048 px", dir + "/large_png.ico"},
        {"EMF, 50 000 lines", dir + "/lines.emf"},
    };
    writeFile(photos[0].path, makeJpeg(4000, 3000, false));
    noisy(4000, 3000).save(QString::fromStdString(photos[1].path), "BMP");
    writeFile(photos[2].path, makeJpeg(8000, 6000, true));
    writeFile(photos[3].path, makeIcon({32, 256, 1024, 2048}));
    writeFile(photos[4].path, makeMetafile(50000));
    // Stamps younger than the file system's granularity are not trusted;
    // the photos of a register are older than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!seedDatabase(photos))
        return 1;

    Program program;
    if (!program.image || !program.navigator) {
        std::fprintf(stderr, "the browser has no Image1 or navigator\n");
        return 1;
    }
    unchangedTick(program, photos[0]);
    responsiveness(program, 2, photos[2]);
    minute(program, photos);
    if (!program.boxes.empty()) {
        std::fprintf(stderr, "error boxes shown:\n");
        for (const std::string& text : program.boxes)
            std::fprintf(stderr, "  %s\n", text.c_str());
    }
    return 0;
}
