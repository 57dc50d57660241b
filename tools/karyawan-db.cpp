// karyawan-db: creates the employee database file and fills it with sample
// employees and portrait photos, for a first start and for benchmarks.

#include "base/Error.h"
#include "data/Connection.h"
#include "data/SqliteSupport.h"
#include "import/ImportCommand.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <sqlite3.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramDatabase = "D:\\Karyawan\\Database\\Karyawan.mdb";
constexpr const char* kSchema =
    "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT, "
    "tempatlahir TEXT, foto TEXT)";
// Photos drawn per seeding at most; further employees share them so that a
// million rows seed in seconds.
constexpr long kMaxPhotos = 12;
constexpr long kMaxCount = 100000000;

const char* const kUsage =
    "Usage: karyawan-db COMMAND [OPTIONS] [PATH]\n"
    "\n"
    "Creates and fills the employee database of the Karyawan program.\n"
    "\n"
    "Commands:\n"
    "  create [PATH]              make a new, empty database with table tbkaryawan;\n"
    "                             refuses to overwrite an existing file\n"
    "  seed [--count N] [PATH]    add N sample employees (default 8) with portrait\n"
    "                             photos written into the folder Foto beside the file\n"
    "  import LEGACY.mdb [TARGET] bring the employees of an Access (Jet 3 or 4) file\n"
    "                             across into TARGET, all or none (TARGET as PATH)\n"
    "      --table NAME           the table to read (default tbkaryawan)\n"
    "      --columns S,N,J,T,F    its columns for sn, nama, jeniskelamin, tempatlahir\n"
    "                             and foto; an empty name imports empty text\n"
    "      --append               add to a database that already holds employees\n"
    "      --photos FOLDER        write embedded photos into FOLDER as <sn>.<ext>\n"
    "  path                       print where the program looks for its database\n"
    "  --help                     show this text\n"
    "\n"
    "PATH defaults to the program's database file (see `karyawan-db path`).\n";

struct Failure {
    std::string message;
};

std::string programPath()
{
    return kar::mapWindowsPath(kProgramDatabase);
}

// ------------------------------------------------------------- photos

void writeJpeg(const QImage& source, const std::string& path)
{
    const QImage img = source.convertToFormat(QImage::Format_RGB888);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        throw Failure{"cannot write \"" + path + "\": " + std::strerror(errno)};

    struct ErrorManager {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    } err;
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<ErrorManager*>(c->err)->jump, 1);
    };
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::fclose(out);
        throw Failure{"cannot encode \"" + path + "\""};
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(img.width());
    cinfo.image_height = static_cast<JDIMENSION>(img.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.constScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (std::fclose(out) != 0)
        throw Failure{"cannot write \"" + path + "\": " + std::strerror(errno)};
}

// A simple head-and-shoulders portrait, different for every index.
QImage drawPortrait(int index, bool female)
{
    static const QColor backgrounds[] = {QColor(0x9c, 0xc3, 0xe6), QColor(0xc8, 0xe6, 0xc9), QColor(0xf3, 0xd1, 0xa2),
                                         QColor(0xd7, 0xc4, 0xe8), QColor(0xe0, 0xe0, 0xe0), QColor(0xf8, 0xbb, 0xd0)};
    static const QColor skins[] = {QColor(0xe8, 0xb9, 0x8f), QColor(0xc6, 0x8e, 0x62), QColor(0xa8, 0x72, 0x4c),
                                   QColor(0xd9, 0xa0, 0x76)};
    static const QColor clothes[] = {QColor(0x1f, 0x3a, 0x68), QColor(0x7a, 0x1f, 0x2b), QColor(0x2e, 0x6b, 0x3a),
                                     QColor(0x55, 0x55, 0x55), QColor(0xb0, 0x6a, 0x00)};
    static const QColor hairs[] = {QColor(0x1a, 0x12, 0x0c), QColor(0x33, 0x22, 0x16), QColor(0x0d, 0x0d, 0x0d)};
    static const QColor scarves[] = {QColor(0x00, 0x6d, 0x77), QColor(0x83, 0x38, 0xec), QColor(0xc0, 0x39, 0x2b),
                                     QColor(0x2c, 0x3e, 0x50)};

    QImage img(178, 242, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 0, img.height());
    const QColor base = backgrounds[index % 6];
    bg.setColorAt(0, base.lighter(120));
    bg.setColorAt(1, base.darker(115));
    p.fillRect(img.rect(), bg);

    const QColor skin = skins[(index / 2) % 4];
    const bool scarf = female && index % 3 == 0;
    p.setPen(Qt::NoPen);

    // Shoulders and neck.
    p.setBrush(clothes[index % 5]);
    p.drawRoundedRect(QRectF(14, 178, 150, 110), 60, 50);
    p.setBrush(skin.darker(108));
    p.drawRect(QRectF(75, 140, 28, 45));

    if (scarf) {
        p.setBrush(scarves[index % 4]);
        p.drawEllipse(QRectF(34, 40, 110, 150));
        p.drawRoundedRect(QRectF(40, 140, 98, 60), 30, 30);
    } else if (female) {
        p.setBrush(hairs[index % 3]);
        p.drawRoundedRect(QRectF(40, 42, 98, 150), 45, 45);
    }

    // Head.
    p.setBrush(skin);
    p.drawEllipse(QRectF(52, 58, 74, 94));
    if (!female) {
        QPainterPath hair;
        hair.moveTo(52, 98);
        hair.cubicTo(46, 40, 132, 40, 126, 98);
        hair.cubicTo(120, 70, 60, 70, 52, 98);
        p.setBrush(hairs[index % 3]);
        p.drawPath(hair);
    } else if (!scarf) {
        p.setBrush(hairs[index % 3]);
        p.drawChord(QRectF(50, 54, 78, 60), 0, 180 * 16);
    }

    // Eyes, brows, mouth.
    p.setBrush(QColor(0x22, 0x18, 0x10));
    p.drawEllipse(QRectF(70, 100, 8, 6));
    p.drawEllipse(QRectF(100, 100, 8, 6));
    p.setPen(QPen(QColor(0x2a, 0x1c, 0x12), 2));
    p.drawLine(QPointF(68, 93), QPointF(80, 91));
    p.drawLine(QPointF(98, 91), QPointF(110, 93));
    p.setPen(QPen(skin.darker(150), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(78, 116, 22, 16), 200 * 16, 140 * 16);
    p.end();
    return img;
}

// ------------------------------------------------------------- sample data

const char* const kMaleNames[] = {"Budi", "Agus", "Joko", "Bambang", "Slamet", "Rudi", "Hendra", "Dedi",
                                  "Eko", "Wahyu", "Arif", "Yusuf", "Fajar", "Rizky", "Teguh", "Made"};
const char* const kFemaleNames[] = {"Siti", "Sri", "Dewi", "Ratna", "Wulan", "Ayu", "Fitri", "Rina",
                                    "Indah", "Putri", "Nur", "Lestari", "Kartika", "Anisa", "Wayan", "Maya"};
const char* const kSurnames[] = {"Santoso", "Wijaya", "Hartono", "Saputra", "Rahmawati", "Nugroho", "Kusuma",
                                 "Setiawan", "Pratama", "Hidayat", "Siregar", "Nasution", "Lubis", "Simanjuntak",
                                 "Wibowo", "Suryani", "Halim", "Purnomo"};
const char* const kPlaces[] = {"Jakarta", "Surabaya", "Bandung", "Medan", "Semarang", "Yogyakarta", "Makassar",
                               "Palembang", "Denpasar", "Malang", "Padang", "Pontianak", "Manado", "Banjarmasin",
                               "Surakarta", "Bogor", "Cirebon", "Kupang"};

template <typename T, size_t N>
constexpr size_t countOf(T (&)[N])
{
    return N;
}

struct Random {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    template <typename T, size_t N>
    const char* pick(T (&list)[N])
    {
        return list[next() % N];
    }
};

// ------------------------------------------------------------- commands

void createDatabase(const std::string& path)
{
    const fs::path file(path);
    std::error_code ec;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec)
            throw Failure{"cannot create the folder \"" + file.parent_path().string() + "\": " + ec.message()};
    }
    // O_EXCL: an existing file, even one made a moment ago by another copy,
    // is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            throw Failure{"\"" + path + "\" already exists; not overwriting it"};
        throw Failure{"cannot create \"" + path + "\": " + std::strerror(errno)};
    }
    ::close(fd);

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char* msg = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        std::string why = msg ? msg : (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_free(msg);
        sqlite3_close(db);
        fs::remove(file, ec);
        throw Failure{"cannot create the database \"" + path + "\": " + why};
    }
    sqlite3_close(db);
}

void exec(sqlite3* db, const char* sql, const std::string& path)
{
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string why = msg ? msg : sqlite3_errmsg(db);
        sqlite3_free(msg);
        throw Failure{"\"" + path + "\": " + why};
    }
}

void seedDatabase(const std::string& path, long count)
{
    kar::Connection data("data");
    data.setConnectionString("Data Source=" + path);
    data.open();
    if (data.readOnly())
        throw Failure{"\"" + path + "\" is read-only"};
    sqlite3* db = data.handle();
    const std::string file = fs::absolute(fs::path(data.filePath())).lexically_normal().string();

    // Numbers continue after the highest numeric one present.
    long long nextNumber = 1001;
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT max(CAST(sn AS INTEGER)) FROM tbkaryawan", -1, &st, nullptr) != SQLITE_OK)
            throw Failure{"\"" + path + "\": " + sqlite3_errmsg(db)};
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
            nextNumber = std::max(nextNumber, sqlite3_column_int64(st, 0) + 1);
        sqlite3_finalize(st);
    }

    const fs::path folder = fs::path(file).parent_path() / "Foto";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw Failure{"cannot create the folder \"" + folder.string() + "\": " + ec.message()};

    Random rnd{static_cast<uint64_t>(nextNumber) * 2654435761u + 17};
    std::vector<std::string> photos;
    std::vector<bool> photoFemale;

    exec(db, "BEGIN IMMEDIATE", path);
    sqlite3_stmt* ins = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO tbkaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)",
                           -1, &ins, nullptr)
        != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw Failure{"\"" + path + "\": " + why};
    }
    try {
        for (long i = 0; i < count; ++i) {
            const std::string sn = std::to_string(nextNumber + i);
            const bool female = rnd.next() % 2 == 1;
            std::string nama = female ? rnd.pick(kFemaleNames) : rnd.pick(kMaleNames);
            nama += ' ';
            nama += rnd.pick(kSurnames);
            const char* place = rnd.pick(kPlaces);
            std::string foto;
            if (static_cast<long>(photos.size()) < kMaxPhotos) {
                const bool jpeg = photos.size() % 3 != 2;
                const fs::path photo = folder / (sn + (jpeg ? ".jpg" : ".bmp"));
                const QImage img = drawPortrait(static_cast<int>(nextNumber + i), female);
                if (jpeg)
                    writeJpeg(img, photo.string());
                else if (!img.save(QString::fromStdString(photo.string()), "BMP"))
                    throw Failure{"cannot write \"" + photo.string() + "\""};
                photos.push_back(photo.string());
                photoFemale.push_back(female);
                foto = photo.string();
            } else {
                // Shared photos: one of the same gender where there is one.
                size_t k = rnd.next() % photos.size();
                for (size_t t = 0; t < photos.size() && photoFemale[k] != female; ++t)
                    k = (k + 1) % photos.size();
                foto = photos[k];
            }
            const std::string values[] = {sn, nama, female ? "Perempuan" : "Laki-laki", place, foto};
            for (int c = 0; c < 5; ++c)
                sqlite3_bind_text(ins, c + 1, values[c].data(), static_cast<int>(values[c].size()), SQLITE_TRANSIENT);
            if (sqlite3_step(ins) != SQLITE_DONE)
                throw Failure{"\"" + path + "\": cannot add employee " + sn + ": " + sqlite3_errmsg(db)};
            sqlite3_reset(ins);
        }
    } catch (...) {
        sqlite3_finalize(ins);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    sqlite3_finalize(ins);
    exec(db, "COMMIT", path);
}

int usageError(const std::string& message)
{
    std::cerr << "karyawan-db: " << message << "\nTry 'karyawan-db --help'.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usageError("no command given");
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }

    const std::string command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        if (command == "path") {
            if (!rest.empty())
                return usageError("'path' takes no arguments");
            std::cout << programPath() << "\n";
            return 0;
        }
        if (command == "create") {
            if (rest.size() > 1)
                return usageError("'create' takes at most one PATH");
            const std::string path = rest.empty() ? programPath() : rest[0];
            createDatabase(path);
            std::cout << "Created " << path << "\n";
            return 0;
        }
        if (command == "seed") {
            long count = 8;
            std::string path;
            for (size_t i = 0; i < rest.size(); ++i) {
                const std::string& a = rest[i];
                if (a == "--count" || a.rfind("--count=", 0) == 0) {
                    std::string value;
                    if (a == "--count") {
                        if (i + 1 >= rest.size())
                            return usageError("--count needs a number");
                        value = rest[++i];
                    } else {
                        value = a.substr(8);
                    }
                    char* end = nullptr;
                    errno = 0;
                    const long n = std::strtol(value.c_str(), &end, 10);
                    if (value.empty() || *end || errno || n < 0 || n > kMaxCount)
                        return usageError("--count needs a whole number from 0 to " + std::to_string(kMaxCount)
                                          + ", not '" + value + "'");
                    count = n;
                } else if (!a.empty() && a[0] == '-') {
                    return usageError("unknown option '" + a + "'");
                } else if (path.empty()) {
                    path = a;
                } else {
                    return usageError("'seed' takes at most one PATH");
                }
            }
            if (path.empty())
                path = programPath();
            seedDatabase(path, count);
            std::cout << "Added " << count << " employee(s) to " << path << "\n";
            return 0;
        }
        if (command == "import")
            return kar::import::runImportCommand(rest, programPath(), std::cout, std::cerr);
        return usageError("unknown command '" + command + "'");
    } catch (const Failure& f) {
        std::cerr << "karyawan-db: " << f.message << "\n";
    } catch (const kar::Error& e) {
        std::cerr << "karyawan-db: " << e.message() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "karyawan-db: " << e.what() << "\n";
    }
    return 1;
}
