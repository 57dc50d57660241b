// karyawan-db: creates the employee register (a database file, or the table on
// a PostgreSQL server), fills it with sample employees and portrait photos, and
// copies a register between a file and a server.

#include "base/Error.h"
#include "base/Platform.h"
#include "base/Translate.h"
#include "data/Command.h"
#include "data/Connection.h"
#include "data/DataSet.h"
#include "data/PhotoServer.h"
#include "data/PhotoStore.h"
#include "data/SiteFile.h"
#include "data/SqliteSupport.h"
#include "import/ImportCommand.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

#ifndef KAR_VERSION
// Printed by --version when the build defines no version of its own.
#define KAR_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramDatabase = "D:\\Karyawan\\Database\\Karyawan.mdb";
// The name is also spelled out in both schemas, in kInsert and in the count query of backupFile,
// so all of them must change together.
constexpr const char* kTableName = "tbkaryawan";
// NOT NULL is needed beside PRIMARY KEY because SQLite otherwise accepts nulls in a text key.
constexpr const char* kSchema =
    "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT, "
    "tempatlahir TEXT, foto TEXT)";
// On a server a trailing column of the program's own keeps the order in
// which employees were added (rows come back from a server in no order of
// their own, and an edit moves a row); the program orders by it and never
// shows it. After foto, so that foto stays the fifth column.
constexpr const char* kServerSchema =
    "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT, "
    "tempatlahir TEXT, foto TEXT, karyawan_urutan BIGINT GENERATED ALWAYS AS IDENTITY UNIQUE)";
// The placeholders follow the order of kColumns and of a Row. The server's karyawan_urutan is left
// out on purpose: the server numbers it itself and refuses a given value for a GENERATED ALWAYS
// column. The same text is run through kar::Command and, in seedFile, directly through SQLite.
constexpr const char* kInsert =
    "INSERT INTO tbkaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)";
// The register's columns, in the order the program reads them.
const char* const kColumns[] = {"sn", "nama", "jeniskelamin", "tempatlahir", "foto"};
// Photos drawn per seeding at most; further employees share them so that a
// million rows seed in seconds.
constexpr long kMaxPhotos = 12;
// Fits a 32-bit long, which parseCount relies on where long is that narrow.
constexpr long kMaxCount = 100000000;

std::string usage()
{
    return kar::translate(
        "Tool",
        "Usage: karyawan-db COMMAND [OPTIONS] [ARGUMENTS]\n"
        "\n"
        "Creates, fills and copies the employee register of the Karyawan program,\n"
        "kept in a database file or on a PostgreSQL server.\n"
        "\n"
        "Commands:\n"
        "  create [PATH]                make a new, empty database file with table\n"
        "                               tbkaryawan; refuses to overwrite an existing file\n"
        "  create --server SERVER       make the table tbkaryawan on a server; refuses\n"
        "                               when the table exists\n"
        "  seed [--count N] [PATH]      add N sample employees (default 8) with portrait\n"
        "                               photos written into the folder Foto beside the file\n"
        "  seed [--count N] --server SERVER\n"
        "                               the same on a server; the photos go into the\n"
        "                               folder Foto beside the program's database path\n"
        "  copy [--append] SOURCE TARGET\n"
        "                               copy every employee from SOURCE to TARGET in one\n"
        "                               transaction; refuses a TARGET that holds employees\n"
        "                               unless --append is given; to a server, the photo\n"
        "                               files that can be read go with them\n"
        "      --photos FOLDER          from a server to a file: write the server's photos\n"
        "                               into FOLDER as <sn>.<ext> (without it paths stay)\n"
        "  import LEGACY.mdb [TARGET]   bring the employees of an Access (Jet 3 or 4) file\n"
        "                               across into TARGET (a PATH or a SERVER), all or none\n"
        "      --table NAME             the table to read (default tbkaryawan)\n"
        "      --columns S,N,J,T,F      its columns for sn, nama, jeniskelamin, tempatlahir\n"
        "                               and foto; an empty name imports empty text, and\n"
        "                               names joined by + (First+Last) join their texts\n"
        "      --append                 add to a database that already holds employees\n"
        "      --photos FOLDER          write embedded photos into FOLDER as <sn>.<ext>\n"
        "  backup [SOURCE] TARGET       copy the database file SOURCE (default: the\n"
        "                               program's) into the new file TARGET while\n"
        "                               programs have it open; never overwrites TARGET\n"
        "  path                         print where the program looks for its database\n"
        "  --help                       show this text\n"
        "  --version                    show the version\n"
        "\n"
        "PATH defaults to the program's database file (see `karyawan-db path`).\n"
        "SERVER is a libpq connection URI (postgresql://host/database) or service=NAME\n"
        "for libpq's service file; passwords belong in libpq's password file\n"
        "(%1), never in the URI.\n"
        "SOURCE and TARGET are each a file PATH or a SERVER.\n",
        {kar::passwordFileName()});
}

// An operation that could not be done. main prints the message and ends with status 1. It does not
// derive from std::exception, so it needs a handler of its own.
struct Failure {
    std::string message;
};

// A command line that makes no sense. main adds the hint about --help and ends with status 2,
// which lets scripts tell a wrong call from a failed one.
struct UsageError {
    std::string message;
};

std::string programPath()
{
    return kar::mapWindowsPath(kProgramDatabase);
}

// The absolute, normalised form of `path`, for what the tool reports.
std::string absolutePath(const std::string& path)
{
    // The normalising works on the text alone, so the file need not exist and symbolic links are
    // not followed: "/a/b/../c.mdb" becomes "/a/c.mdb". When the current folder cannot be found
    // the path is returned as given, since a report should not fail for that.
    std::error_code ec;
    const fs::path p = fs::absolute(kar::pathFromUtf8(path), ec);
    return ec ? path : kar::utf8FromPath(p.lexically_normal());
}

// ------------------------------------------------------------- photos

void writeJpeg(const QImage& source, const std::string& path)
{
    // Three bytes per pixel in the order red, green, blue, which is what input_components and
    // JCS_RGB promise to libjpeg below.
    const QImage img = source.convertToFormat(QImage::Format_RGB888);
    FILE* out = kar::openStream(path, "wb");
    if (!out)
        throw Failure{kar::translate("Tool", "cannot write \"%1\": %2", {path, std::strerror(errno)})};

    // `pub` must stay the first member: libjpeg hands back only a pointer to it, and the error
    // handler casts that pointer to the whole struct to reach `jump`.
    struct ErrorManager {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    } err;
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.pub);
    // libjpeg's default handler ends the process, and the library expects this one not to return.
    // It therefore jumps back to the setjmp below, where an exception can be thrown without
    // passing through the library's C frames.
    err.pub.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<ErrorManager*>(c->err)->jump, 1);
    };
    // Set before jpeg_create_compress, since creating can already fail. Nothing with a destructor
    // may be created between here and the last libjpeg call, because the jump would skip it; `img`
    // and `out` are older and unchanged, so they are still valid after the jump.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::fclose(out);
        throw Failure{kar::translate("Tool", "cannot encode \"%1\"", {path})};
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
    // The library advances next_scanline itself as it accepts rows, so the loop needs no counter.
    // The cast only drops const for libjpeg's signature.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.constScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Buffered bytes may reach the disk only here, so a full disk can show up as late as this
    // call.
    if (std::fclose(out) != 0)
        throw Failure{kar::translate("Tool", "cannot write \"%1\": %2", {path, std::strerror(errno)})};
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

    // A fixed size with no alpha channel; all coordinates below are in pixels of this 178 by 242
    // canvas.
    QImage img(178, 242, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 0, img.height());
    const QColor base = backgrounds[index % 6];
    bg.setColorAt(0, base.lighter(120));
    bg.setColorAt(1, base.darker(115));
    p.fillRect(img.rect(), bg);

    // Halving first lets two neighbouring numbers share a skin tone while their backgrounds
    // differ, so the lists do not run in step: 1002 and 1003 both give 501 % 4 = 1.
    const QColor skin = skins[(index / 2) % 4];
    const bool scarf = female && index % 3 == 0;
    p.setPen(Qt::NoPen);

    // Shoulders and neck.
    p.setBrush(clothes[index % 5]);
    // Reaches down to 178 + 110 = 288, beyond the canvas height of 242, so the lower rounded
    // corners are cut off and only the shoulders show.
    p.drawRoundedRect(QRectF(14, 178, 150, 110), 60, 50);
    p.setBrush(skin.darker(108));
    p.drawRect(QRectF(75, 140, 28, 45));

    // Scarf or long hair is painted before the head, so that the face covers its middle and only
    // the rim stays visible. Moving this below the head would hide the face.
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
        // Two curves between the same end points, a high one out and a flatter one back, enclose a
        // cap of hair over the forehead. It has to come after the head to lie on top of it.
        hair.moveTo(52, 98);
        hair.cubicTo(46, 40, 132, 40, 126, 98);
        hair.cubicTo(120, 70, 60, 70, 52, 98);
        p.setBrush(hairs[index % 3]);
        p.drawPath(hair);
    } else if (!scarf) {
        p.setBrush(hairs[index % 3]);
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock; 0 to 180 *
        // 16 is the upper half.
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
    // From 200 degrees over 140 more, up to 340: the lower part of the ellipse, which reads as a
    // smile.
    p.drawArc(QRectF(78, 116, 22, 16), 200 * 16, 140 * 16);
    // Painting must be finished before the image is handed out, as the painter still refers to it.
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

// A small linear congruential generator. The same starting state gives the same sequence on every
// system, which the standard library's distributions do not promise.
struct Random {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the top 31 bits. In a generator that wraps at a power of two the low bits repeat
        // quickly; the lowest one merely alternates, so `% 2` on the raw state would give men and
        // women strictly in turn.
        return static_cast<uint32_t>(state >> 33);
    }
    template <typename T, size_t N>
    const char* pick(T (&list)[N])
    {
        // N is deduced from the array, so a list can grow without a change here.
        return list[next() % N];
    }
};

// ------------------------------------------------------------- registers

using Row = std::vector<std::optional<std::string>>;

// Sample employees numbered from `first` on; the first kMaxPhotos get a
// portrait of their own drawn into `folder`, the others share those.
class SampleMaker {
public:
    // Seeded from the first number, so seeding that starts at the same number draws the same
    // people. The folder is made here, before a caller begins its transaction, so a folder that
    // cannot be made stops the run with nothing to roll back.
    SampleMaker(long long first, fs::path folder)
        : number_(first), folder_(std::move(folder)), rnd_{static_cast<uint64_t>(first) * 2654435761u + 17}
    {
        std::error_code ec;
        fs::create_directories(folder_, ec);
        if (ec)
            throw Failure{kar::translate("Tool", "cannot create the folder \"%1\": %2",
                                         {kar::utf8FromPath(folder_), ec.message()})};
    }

    // Gives the five values in the order of kInsert, none of them null, which seedFile relies on
    // when it dereferences each. Every draw moves the generator on, so adding or reordering draws
    // changes the sample people that follow.
    Row next()
    {
        const long long n = number_++;
        const std::string sn = std::to_string(n);
        const bool female = rnd_.next() % 2 == 1;
        std::string nama = female ? rnd_.pick(kFemaleNames) : rnd_.pick(kMaleNames);
        nama += ' ';
        nama += rnd_.pick(kSurnames);
        const char* place = rnd_.pick(kPlaces);
        return {sn, nama, std::string(female ? "Perempuan" : "Laki-laki"), std::string(place), photo(n, female)};
    }

private:
    std::string photo(long long n, bool female)
    {
        // Counts photos made so far, not employees. Each third one is a BMP, so a full set of 12
        // has 8 JPEGs and 4 BMPs and both formats occur in the samples.
        if (static_cast<long>(photos_.size()) < kMaxPhotos) {
            const bool jpeg = photos_.size() % 3 != 2;
            const fs::path file = folder_ / (std::to_string(n) + (jpeg ? ".jpg" : ".bmp"));
            const QImage img = drawPortrait(static_cast<int>(n), female);
            const std::string name = kar::utf8FromPath(file);
            if (jpeg)
                writeJpeg(img, name);
            else if (!img.save(QString::fromStdString(name), "BMP"))
                throw Failure{kar::translate("Tool", "cannot write \"%1\"", {name})};
            // Recorded only after the file has been written. The two vectors grow together: entry
            // k of photoFemale_ describes entry k of photos_.
            photos_.push_back(name);
            photoFemale_.push_back(female);
            return name;
        }
        // Shared photos: one of the same gender where there is one.
        size_t k = rnd_.next() % photos_.size();
        // Walks on from the random start, wrapping at the end, until the gender fits. The bound on
        // `t` ends the walk after one round when no photo fits; k is then back at its start and
        // that photo is used.
        for (size_t t = 0; t < photos_.size() && photoFemale_[k] != female; ++t)
            k = (k + 1) % photos_.size();
        return photos_[k];
    }

    // The next number to hand out, not the last one used.
    long long number_;
    fs::path folder_;
    Random rnd_;
    std::vector<std::string> photos_;
    std::vector<bool> photoFemale_;
};

// The number after the highest all-digit employee number of `rows`, at
// least 1001.
long long nextNumber(const std::vector<Row>& rows)
{
    // Numbers "1001", "1007" and "A12" give 1008; an empty register, or one holding only "0005",
    // gives 1001.
    long long next = 1001;
    for (const Row& r : rows) {
        const std::optional<std::string>& sn = r[0];
        // At most 15 digits, so std::stoll cannot overflow and throw. Nulls, empty texts and
        // numbers with other characters are passed over, not treated as errors.
        if (!sn || sn->empty() || sn->size() > 15
            || !std::all_of(sn->begin(), sn->end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        next = std::max(next, std::stoll(*sn) + 1);
    }
    return next;
}

// Connects `data` to `target`: a server (URI or service=NAME) or a database
// file. Throws kar::Error with the store's message when it cannot.
void connectTo(kar::Connection& data, const std::string& target)
{
    // The only place that tells the two kinds of target apart for connecting, so callers can work
    // with the connection without knowing which one they have.
    if (kar::namesServer(target))
        data.setServer(target);
    else
        data.setConnectionString("Data Source=" + target);
    data.open();
}

// Every employee of the register behind `data`, the five columns in order,
// nulls kept as nulls.
std::vector<Row> readRegister(kar::Connection& data)
{
    kar::Table tb(kTableName);
    tb.setConnection(&data);
    tb.setTableName(kTableName);
    tb.open();
    std::vector<kar::Field*> fields;
    // The fields are looked up once after opening and read again for each row, so the loop does no
    // lookup by name. A missing column is met here, before any row is read.
    for (const char* c : kColumns)
        fields.push_back(&tb.fieldByName(c));
    std::vector<Row> rows;
    for (tb.first(); !tb.eof(); tb.next()) {
        Row row;
        // A null and an empty text stay different: the first becomes nullopt, the second an empty
        // string, and a copy writes each back as what it was.
        for (kar::Field* f : fields)
            row.push_back(f->isNull() ? std::nullopt : std::optional<std::string>(f->asString()));
        rows.push_back(std::move(row));
    }
    tb.close();
    return rows;
}

// Runs `write` between BEGIN and COMMIT on `data`; rolls back when it throws.
void inTransaction(kar::Connection& data, const std::function<void(kar::Command&)>& write)
{
    // One command object serves BEGIN, the work and the end. `write` may set its own text on it,
    // so the text is set again before COMMIT.
    kar::Command cmd("command");
    cmd.setConnection(&data);
    cmd.setCommandText("BEGIN");
    cmd.execute();
    try {
        write(cmd);
        // Inside the try block, so a COMMIT that fails is rolled back and reported like a failed
        // write.
        cmd.setCommandText("COMMIT");
        cmd.execute();
    } catch (...) {
        try {
            cmd.setCommandText("ROLLBACK");
            cmd.execute();
        } catch (const kar::Error&) {
            // The first failure is the one to report; a lost connection
            // rolls back by itself.
        }
        // Passes on the original exception with its type, so copyRegister can still catch
        // kar::Error and a Failure still reaches main.
        throw;
    }
}

// Inserts `rows` through `cmd` (already inside a transaction).
void insertRows(kar::Command& cmd, const std::vector<Row>& rows)
{
    // The text is set once and each row only supplies new values. Any row that fails, for instance
    // on a number already taken, throws and so ends the caller's transaction.
    cmd.setCommandText(kInsert);
    for (const Row& r : rows)
        cmd.execute(r);
}

// ------------------------------------------------------------- commands

void createDatabase(const std::string& path)
{
    const fs::path file = kar::pathFromUtf8(path);
    std::error_code ec;
    // A bare file name has no parent, and creating an empty path would fail.
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec)
            throw Failure{kar::translate("Tool", "cannot create the folder \"%1\": %2",
                                         {kar::utf8FromPath(file.parent_path()), ec.message()})};
    }
    // O_EXCL: an existing file, even one made a moment ago by another copy,
    // is never overwritten.
    const int fd = kar::createNewFile(path);
    if (fd < 0) {
        if (errno == EEXIST)
            throw Failure{kar::translate("Tool", "\"%1\" already exists; not overwriting it", {path})};
        throw Failure{kar::translate("Tool", "cannot create \"%1\": %2", {path, std::strerror(errno)})};
    }
    kar::closeFile(fd);

    sqlite3* db = nullptr;
    // The file exists already with no bytes in it, which SQLite takes as an empty database.
    // SQLITE_OPEN_CREATE is left out so that only createNewFile ever makes the file.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char* msg = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        // The text has to be fetched before the handle is closed, as sqlite3_errmsg points into
        // it. Without a handle only the result code is left to describe.
        std::string why = msg ? msg : (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_free(msg);
        sqlite3_close(db);
        // Removed after closing, since some systems refuse to delete an open file. It is certain
        // to be the file made above, and leaving it would make the next `create` refuse.
        fs::remove(file, ec);
        throw Failure{kar::translate("Tool", "cannot create the database \"%1\": %2", {path, why})};
    }
    sqlite3_close(db);
}

// Makes the table on the server; refuses when one of that name is there.
void createOnServer(kar::Connection& data)
{
    // Assumes the table is there until opening it fails. Any kar::Error counts as absent; if the
    // cause was something else, such as a lost connection, the CREATE TABLE below fails in turn
    // and reports it.
    bool exists = true;
    try {
        kar::Table tb(kTableName);
        tb.setConnection(&data);
        tb.setTableName(kTableName);
        tb.open();
    } catch (const kar::Error&) {
        exists = false;
    }
    if (exists)
        throw Failure{kar::translate("Tool", "%1 already holds a table tbkaryawan; not changing it",
                                     {data.targetDescription()})};
    kar::Command cmd("command");
    cmd.setConnection(&data);
    cmd.setCommandText(kServerSchema);
    cmd.execute();
    // The program's own photo tables beside it (kept when they exist).
    for (const std::string& statement : kar::photoTableStatements()) {
        cmd.setCommandText(statement);
        cmd.execute();
    }
}

// For statements without rows. The message text is SQLite's own allocation, so it is copied and
// then freed before the throw.
void exec(sqlite3* db, const char* sql, const std::string& path)
{
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string why = msg ? msg : sqlite3_errmsg(db);
        sqlite3_free(msg);
        throw Failure{"\"" + path + "\": " + why};
    }
}

void seedFile(const std::string& path, long count)
{
    kar::Connection data("data");
    data.setConnectionString("Data Source=" + path);
    data.open();
    if (data.readOnly())
        throw Failure{kar::translate("Tool", "\"%1\" is read-only", {path})};
    const std::string file = absolutePath(data.filePath());
    // Numbering needs the whole register read first. The absolute path matters because the photo
    // paths built from it are stored in the rows and must still hold when a program starts from
    // another folder.
    SampleMaker samples(nextNumber(readRegister(data)), kar::pathFromUtf8(file).parent_path() / "Foto");

    // Straight through SQLite with one prepared statement: a million rows
    // seed in seconds.
    sqlite3* db = data.handle();
    // Takes the write lock at once, so a file that another program is writing to is noticed before
    // any photo is drawn or row is added.
    exec(db, "BEGIN IMMEDIATE", path);
    sqlite3_stmt* ins = nullptr;
    if (sqlite3_prepare_v2(db, kInsert, -1, &ins, nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw Failure{"\"" + path + "\": " + why};
    }
    try {
        for (long i = 0; i < count; ++i) {
            const Row values = samples.next();
            // SQLite counts parameters from 1 and columns of the row from 0. SQLITE_TRANSIENT
            // makes it copy the text, since `values` is gone at the end of each round while the
            // bindings outlive it.
            for (int c = 0; c < 5; ++c)
                sqlite3_bind_text(ins, c + 1, values[c]->data(), static_cast<int>(values[c]->size()),
                                  SQLITE_TRANSIENT);
            if (sqlite3_step(ins) != SQLITE_DONE)
                throw Failure{kar::translate("Tool", "\"%1\": cannot add employee %2: %3",
                                             {path, *values[0], sqlite3_errmsg(db)})};
            // Needed before the statement can be bound again; binding to one that has been stepped
            // but not reset is an error.
            sqlite3_reset(ins);
        }
    } catch (...) {
        // The statement is finished before the rollback, and the exception goes on afterwards with
        // its message already built from the failed step.
        sqlite3_finalize(ins);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    sqlite3_finalize(ins);
    exec(db, "COMMIT", path);
}

void seedServer(kar::Connection& data, long count)
{
    // A server has no folder of its own for this, so the photos go beside the local database path
    // and the rows hold paths on this machine.
    SampleMaker samples(nextNumber(readRegister(data)), kar::pathFromUtf8(programPath()).parent_path() / "Foto");
    inTransaction(data, [&](kar::Command& cmd) {
        cmd.setCommandText(kInsert);
        for (long i = 0; i < count; ++i)
            cmd.execute(samples.next());
    });
}

// Filled while the copy runs, but returned only after the commit, so its counts never describe a
// copy that was rolled back.
struct CopyResult {
    size_t count = 0;
    std::string from, to;             // the two ends, for the report
    size_t photos = 0;                // photo files stored on the server, or written out
    std::vector<std::string> notes;   // photos left behind, and why
};

// A number that can name a file of its own: no folders, no hidden files.
bool isPlainFileName(const std::string& s)
{
    // Accepts "1001" or "A-12.b"; turns away "", ".x", "12/7" and "a b". Without this a number
    // such as "../x" would write outside the chosen folder.
    if (s.empty() || s.size() > 100 || s[0] == '.')
        return false;
    // Taken as unsigned because std::isalnum is undefined for negative values, which a plain char
    // above 0x7f may be.
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

// The extension of a photo path's file name, as written ("" for none).
std::string extensionOf(const std::string& path)
{
    // Both separators count on every system, as stored paths may come from Windows:
    // "D:\Foto\1.jpg" gives "jpg". A dot in a folder name does not count, so "a.b/photo" gives "".
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot + 1);
}

// The files a copy wrote, removed again when it fails.
struct WrittenFiles {
    std::vector<std::string> files;
    // Set only after the commit. Every earlier way out, including an exception, leaves it false
    // and the destructor deletes what was written.
    bool keep = false;
    ~WrittenFiles()
    {
        if (keep)
            return;
        // Failures to delete are ignored: a destructor that threw while another exception is on
        // its way would end the program.
        std::error_code ec;
        for (const std::string& f : files)
            fs::remove(kar::pathFromUtf8(f), ec);
    }
};

// Writes `bytes` into the new file `path`; an existing file is never
// overwritten.
void writeNewFile(const std::string& path, const std::string& bytes, WrittenFiles& written)
{
    const int fd = kar::createNewFile(path);
    if (fd < 0) {
        if (errno == EEXIST)
            throw Failure{
                kar::translate("Tool", "\"%1\" already exists; not overwriting it; nothing was copied", {path})};
        throw Failure{kar::translate("Tool", "cannot create \"%1\": %2", {path, std::strerror(errno)})};
    }
    // Listed as soon as it exists and before the first byte, so a half-written file is removed
    // too. A file that was there before never gets on the list, so it is never deleted.
    written.files.push_back(path);
    size_t done = 0;
    // A single write may take only part of the data, so the loop goes on from where the last one
    // stopped. Empty bytes skip it and leave an empty file.
    while (done < bytes.size()) {
        const std::ptrdiff_t n = kar::writeFile(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            // The error number is saved before closing, which may change it. A write that takes
            // nothing without reporting an error would loop for ever, so it is treated as a full
            // disk.
            const int error = n < 0 ? errno : ENOSPC;
            kar::closeFile(fd);
            throw Failure{kar::translate("Tool", "cannot create \"%1\": %2", {path, std::strerror(error)})};
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on closing.
    if (kar::closeFile(fd) != 0)
        throw Failure{kar::translate("Tool", "cannot create \"%1\": %2", {path, std::strerror(errno)})};
}

// From a server to a file: writes the photo the server holds for each row's
// path into `folder` as <sn>.<ext> and points the row at it; rows whose
// photo the server does not hold keep their path.
void writePhotosOut(const std::string& server, const std::string& folder, std::vector<Row>& rows,
                    CopyResult& result, WrittenFiles& written)
{
    std::error_code ec;
    const fs::path dir = fs::absolute(fs::path(folder), ec).lexically_normal();
    fs::create_directories(dir, ec);
    if (ec)
        throw Failure{kar::translate("Tool", "cannot create the folder \"%1\": %2", {dir.string(), ec.message()})};
    kar::PhotoServer photos(server, "");
    for (Row& row : rows) {
        // Rows without a photo path or without a number have nothing to fetch or no name to give,
        // and are left as they are.
        if (!row[4] || row[4]->empty() || !row[0])
            continue;
        std::optional<std::string> bytes = photos.bytesFor(*row[4], true);
        if (!bytes)
            continue;
        if (!isPlainFileName(*row[0])) {
            result.notes.push_back(kar::translate(
                "Tool", "the number %1 cannot name a photo file; its photo path stays %2", {*row[0], *row[4]}));
            continue;
        }
        const std::string extension = extensionOf(*row[4]);
        // Named after the employee, not the old file, so employees who share one photo each get
        // their own copy: number 1001 with "D:\Foto\7.jpg" gives 1001.jpg. The extension starts
        // after the last dot and separator, so it can hold no slash or backslash.
        const std::string file = (dir / (*row[0] + (extension.empty() ? "" : "." + extension))).string();
        writeNewFile(file, *bytes, written);
        // Changes the row in memory before the insert, so the target stores the new path. This is
        // why the photos are written before the transaction starts.
        row[4] = file;
        ++result.photos;
    }
}

// To a server: stores the photo files of `rows` that can be read (inside
// the copy's transaction).
void carryPhotos(kar::Command& cmd, const std::vector<Row>& rows, CopyResult& result)
{
    // Paths already dealt with. Sample employees share at most 12 photos per seeding, so each file
    // is read and stored once however many rows name it, and a photo that is too large is noted
    // once.
    std::vector<std::string> done;
    for (const Row& row : rows) {
        if (!row[4] || row[4]->empty() || std::find(done.begin(), done.end(), *row[4]) != done.end())
            continue;
        done.push_back(*row[4]);
        const kar::PhotoFile photo = kar::readPhotoFile(*row[4]);
        if (photo.status == kar::PhotoFile::Status::TooLarge)
            result.notes.push_back(kar::translate("Tool", "the photo %1 holds %2 bytes, more than %3; not stored",
                                                  {*row[4], std::to_string(photo.size),
                                                   std::to_string(kar::kMaxStoredPhoto)}));
        // A file that cannot be read is passed over without a note; its row is copied all the same
        // and keeps the path.
        if (photo.status != kar::PhotoFile::Status::Read)
            continue;
        kar::storePhoto(cmd, *row[4], photo);
        ++result.photos;
    }
}

// Copies every employee of `source` into `target` in one transaction, with
// the photos as described for `copy`.
CopyResult copyRegister(const std::string& source, const std::string& target, bool append,
                        const std::optional<std::string>& photoFolder)
{
    const bool toServer = kar::namesServer(target);
    // Checked before anything is opened, so a wrong call has no effect on either end.
    if (photoFolder && (toServer || !kar::namesServer(source)))
        throw UsageError{kar::translate("Tool", "--photos is for a copy from a server to a file")};
    CopyResult result;
    kar::Connection from("source");
    connectTo(from, source);
    // The source is read completely into memory and closed before the target is opened, so the two
    // are never held at the same time and no source lock lasts through the writing.
    std::vector<Row> rows = readRegister(from);
    from.close();

    kar::Connection to("target");
    connectTo(to, target);
    if (!append) {
        const size_t present = readRegister(to).size();
        if (present > 0)
            throw Failure{kar::translate("Tool",
                                         "%1 already holds %2 employee(s); nothing was copied (add --append "
                                         "to add the employees to them)",
                                         {to.targetDescription(), std::to_string(present)})};
    }
    // Declared before the first photo is written and alive until the end of the function, so a
    // failure in the photos or in the transaction removes every file already written.
    WrittenFiles written;
    if (photoFolder)
        writePhotosOut(source, *photoFolder, rows, result, written);
    // Done before the transaction begins. When it returns false the employees are still copied,
    // just without photo files.
    const bool photoTables = toServer && kar::preparePhotoTables(to);
    try {
        inTransaction(to, [&](kar::Command& cmd) {
            insertRows(cmd, rows);
            if (photoTables)
                carryPhotos(cmd, rows, result);
        });
    } catch (const kar::Error& e) {
        throw Failure{kar::translate("Tool", "%1; nothing was copied", {e.message()})};
    }
    // From here on the database refers to these files, so they have to stay.
    written.keep = true;
    result.count = rows.size();
    result.from = from.targetDescription();
    result.to = to.targetDescription();
    return result;
}

// ------------------------------------------------------------- arguments

// The arguments of one command: options with their values, and the rest.
struct Arguments {
    // Everything that is not an option, in the order given; each command checks the number itself.
    std::vector<std::string> positional;
    std::optional<std::string> server;
    std::optional<long> count;
    std::optional<std::string> photos;
    bool append = false;
};

long parseCount(const std::string& value)
{
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old value would look like an error
    // here.
    errno = 0;
    const long n = std::strtol(value.c_str(), &end, 10);
    // `*end` turns away trailing text such as "8x", and the empty text needs its own test because
    // strtol reads it as 0 with nothing left over. Zero is allowed and adds nobody.
    if (value.empty() || *end || errno || n < 0 || n > kMaxCount)
        throw UsageError{kar::translate("Tool", "--count needs a whole number from 0 to %1, not '%2'",
                                        {std::to_string(kMaxCount), value})};
    return n;
}

// Reads `args`; `allowed` lists the options the command takes.
Arguments parseArguments(const std::vector<std::string>& args, const std::vector<std::string>& allowed)
{
    Arguments out;
    auto takes = [&](const std::string& o) { return std::find(allowed.begin(), allowed.end(), o) != allowed.end(); };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string name = a, value;
        bool inlineValue = false;
        // Split at the first "=" only, so "--server=service=hr" gives the name "--server" and the
        // value "service=hr". A plain "service=hr" does not start with "--" and stays positional.
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            name = a.substr(0, a.find('='));
            value = a.substr(a.find('=') + 1);
            inlineValue = true;
        }
        if (a.empty() || a[0] != '-' || a == "-") {
            out.positional.push_back(a);
            continue;
        }
        if (!takes(name))
            throw UsageError{kar::translate("Tool", "unknown option '%1'", {a})};
        if (name == "--append") {
            out.append = true;
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size())
                throw UsageError{name == "--count" ? kar::translate("Tool", "--count needs a number")
                                                   : kar::translate("Tool", "%1 needs a value", {name})};
            // Takes the next argument whatever it looks like, and the increment keeps the loop
            // from reading it again. "--count -5" therefore reaches parseCount, which names the
            // allowed range.
            value = args[++i];
        }
        if (name == "--count")
            out.count = parseCount(value);
        else if (name == "--photos")
            out.photos = value;
        else if (name == "--server") {
            // Checked here so that a file path given by mistake is reported as a wrong call and
            // never used as a connection text.
            if (!kar::namesServer(value))
                throw UsageError{kar::translate(
                    "Tool", "--server needs a postgresql:// URI or service=NAME, not '%1'", {value})};
            out.server = value;
        }
    }
    return out;
}

// ------------------------------------------------------------- backup

struct BackupResult {
    std::string from, to;
    long long employees = 0;
};

// A consistent copy of the database file `source` as the new file `target`,
// taken with SQLite's online backup while other programs may have the file
// open and be writing to it: the copy is the register as of one committed
// transaction. Never overwrites `target`; a copy that fails is removed.
BackupResult backupFile(const std::string& source, const std::string& target)
{
    kar::FileInfo st;
    if (!kar::fileInfoAt(source, st))
        throw Failure{kar::translate("Tool", "cannot read \"%1\": %2", {source, std::strerror(errno)})};
    if (st.kind != kar::FileInfo::Kind::Regular)
        throw Failure{kar::translate("Tool", "\"%1\" is not a regular file", {source})};

    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    sqlite3_backup* copy = nullptr;
    bool made = false;
    // Cleans up and returns the exception for the caller to throw. The backup is finished first
    // because SQLite will not close a connection that one still uses. The message is an argument,
    // so it is built while the handles it reads from are still open.
    auto failed = [&](const std::string& why) {
        if (copy)
            sqlite3_backup_finish(copy);
        sqlite3_close(to);
        sqlite3_close(from);
        std::error_code ec;
        // Only a target made by this run is deleted; before that the name may belong to someone
        // else's file.
        if (made) {
            fs::remove(kar::pathFromUtf8(target), ec);
            fs::remove(kar::pathFromUtf8(target + "-journal"), ec);
        }
        return Failure{why};
    };

    // Read-write where it may, only so that a save cut short by a crash (a
    // hot journal) is rolled back first, as the program's next open would;
    // the copy writes nothing to the source.
    const int sourceFlags = kar::canWriteFile(source) ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    int rc = sqlite3_open_v2(source.c_str(), &from, sourceFlags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(from, 10000);
        // Opening alone does not read the file. This query does, so a file that is no database is
        // found out before a target is created.
        rc = sqlite3_exec(from, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK)
        throw failed(kar::translate("Tool", "cannot read \"%1\": %2",
                                    {source, kar::detail::describeEngineError(from, rc)}));

    // O_EXCL: an existing file, even one made a moment ago, is never overwritten.
    const int fd = kar::createNewFile(target);
    if (fd < 0) {
        if (errno == EEXIST)
            throw failed(kar::translate("Tool", "\"%1\" already exists; not overwriting it", {target}));
        throw failed(kar::translate("Tool", "cannot create \"%1\": %2", {target, std::strerror(errno)}));
    }
    kar::closeFile(fd);
    made = true;

    rc = sqlite3_open_v2(target.c_str(), &to, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        copy = sqlite3_backup_init(to, "main", from, "main");
        // A failed start leaves its error on the destination's connection, not on the source's.
        rc = copy ? SQLITE_OK : sqlite3_errcode(to);
    }
    // All pages in one step, under one read lock of the source: a writer's
    // commit in progress makes it busy for a moment, and it is tried again,
    // for half a minute at most.
    sqlite3_busy_timeout(from, 250);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        rc = sqlite3_backup_step(copy, -1);
        // Tested after the step, so at least one attempt is made. Any result but busy or locked
        // ends the loop, SQLITE_DONE as well as a real error.
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline)
            break;
        sqlite3_sleep(50);
    }
    if (copy) {
        const int finished = sqlite3_backup_finish(copy);
        // Cleared so that `failed` does not finish it a second time. An error from finishing
        // counts only when the step had succeeded; otherwise the step's own error is the one to
        // report.
        copy = nullptr;
        if (rc == SQLITE_DONE && finished != SQLITE_OK)
            rc = finished;
    }
    if (rc != SQLITE_DONE)
        throw failed(kar::translate("Tool", "cannot copy \"%1\" to \"%2\": %3",
                                    {source, target, kar::detail::describeEngineError(to, rc)}));

    // Read the copy back before saying it is good.
    BackupResult result{absolutePath(source), absolutePath(target), 0};
    sqlite3_stmt* st2 = nullptr;
    std::string check;
    // The first row of the check is "ok" for a sound file and a description of the damage
    // otherwise. If the check cannot run at all, `check` stays empty and the copy is refused.
    if (sqlite3_prepare_v2(to, "PRAGMA quick_check", -1, &st2, nullptr) == SQLITE_OK && sqlite3_step(st2) == SQLITE_ROW)
        check = reinterpret_cast<const char*>(sqlite3_column_text(st2, 0));
    sqlite3_finalize(st2);
    if (check != "ok")
        throw failed(kar::translate("Tool", "the copy \"%1\" does not read back whole: %2", {target, check}));
    // On an error SQLite sets st2 to null, so the finalize below never meets the statement
    // finished above. The count comes from the copy, so it matches what was saved even while the
    // source goes on changing.
    if (sqlite3_prepare_v2(to, "SELECT count(*) FROM tbkaryawan", -1, &st2, nullptr) == SQLITE_OK
        && sqlite3_step(st2) == SQLITE_ROW)
        result.employees = sqlite3_column_int64(st2, 0);
    sqlite3_finalize(st2);
    sqlite3_close(to);
    sqlite3_close(from);
    return result;
}

// ------------------------------------------------------------- dispatch

int runPath(const std::vector<std::string>& args)
{
    if (!args.empty())
        throw UsageError{kar::translate("Tool", "'path' takes no arguments")};
    std::cout << programPath() << "\n";
    return 0;
}

// Makes the register in one of two places. --server and a PATH exclude each other, so a path is
// refused instead of silently ignored.
int runCreate(const std::vector<std::string>& args)
{
    const Arguments a = parseArguments(args, {"--server"});
    if (a.server) {
        if (!a.positional.empty())
            throw UsageError{kar::translate("Tool", "'create --server' takes no PATH")};
        kar::Connection data("data");
        connectTo(data, *a.server);
        createOnServer(data);
        std::cout << kar::translate("Tool", "Created the table tbkaryawan on %1", {data.targetDescription()})
                  << "\n";
        return 0;
    }
    if (a.positional.size() > 1)
        throw UsageError{kar::translate("Tool", "'create' takes at most one PATH")};
    const std::string path = a.positional.empty() ? programPath() : a.positional[0];
    createDatabase(path);
    std::cout << kar::translate("Tool", "Created the database file %1", {absolutePath(path)}) << "\n";
    return 0;
}

// Reports the requested count, which is also the number added, since a seeding is all or nothing.
int runSeed(const std::vector<std::string>& args)
{
    const Arguments a = parseArguments(args, {"--count", "--server"});
    const long count = a.count.value_or(8);
    if (a.server) {
        if (!a.positional.empty())
            throw UsageError{kar::translate("Tool", "'seed --server' takes no PATH")};
        kar::Connection data("data");
        connectTo(data, *a.server);
        seedServer(data, count);
        std::cout << kar::translate("Tool", "Added %1 employee(s) to %2",
                                    {std::to_string(count), data.targetDescription()})
                  << "\n";
        return 0;
    }
    if (a.positional.size() > 1)
        throw UsageError{kar::translate("Tool", "'seed' takes at most one PATH")};
    const std::string path = a.positional.empty() ? programPath() : a.positional[0];
    seedFile(path, count);
    std::cout << kar::translate("Tool", "Added %1 employee(s) to %2", {std::to_string(count), absolutePath(path)})
              << "\n";
    return 0;
}

int runCopy(const std::vector<std::string>& args)
{
    const Arguments a = parseArguments(args, {"--append", "--photos"});
    if (a.positional.size() != 2)
        throw UsageError{kar::translate("Tool", "'copy' takes a SOURCE and a TARGET")};
    const CopyResult r = copyRegister(a.positional[0], a.positional[1], a.append, a.photos);
    std::cout << kar::translate("Tool", "Copied %1 employee(s) from %2 to %3",
                                {std::to_string(r.count), r.from, r.to})
              << "\n";
    const std::string photos = std::to_string(r.photos);
    // copyRegister accepts --photos only from a server to a file, so its presence tells which way
    // the photos went.
    if (r.photos > 0 && a.photos)
        std::cout << kar::translate("Tool", "Wrote %1 photo file(s) into %2", {photos, *a.photos}) << "\n";
    else if (r.photos > 0)
        std::cout << kar::translate("Tool", "Stored %1 photo file(s) on the server", {photos}) << "\n";
    for (const std::string& note : r.notes)
        std::cout << kar::translate("Tool", "Photo left behind: %1", {note}) << "\n";
    return 0;
}

int runImport(const std::vector<std::string>& args)
{
    // Has its own argument reading and gives back its own exit status; the streams are passed in
    // so that it prints where this tool does.
    return kar::import::runImportCommand(args, programPath(), std::cout, std::cerr);
}

int runBackup(const std::vector<std::string>& args)
{
    const Arguments a = parseArguments(args, {});
    if (a.positional.empty() || a.positional.size() > 2)
        throw UsageError{kar::translate("Tool", "'backup' takes at most one SOURCE and a TARGET file")};
    // With one argument that argument is the target and the program's own file the source; with
    // two, the first is the source. back() is right in both cases.
    const std::string source = a.positional.size() == 2 ? a.positional[0] : programPath();
    const std::string target = a.positional.back();
    // A sensible wish that this command cannot serve, so it is a Failure with advice and status 1;
    // a server as target is a wrong call with status 2.
    if (kar::namesServer(source))
        throw Failure{kar::translate("Tool",
                                     "a register on a server is backed up with the server's own tool: "
                                     "pg_dump --format=custom --file=karyawan.dump '%1' (see the manual page)",
                                     {source})};
    if (kar::namesServer(target))
        throw UsageError{kar::translate("Tool", "'backup' writes a file, not a server: give a TARGET path")};
    const BackupResult r = backupFile(source, target);
    std::cout << kar::translate("Tool", "Backed up %1 employee(s) from %2 to %3",
                                {std::to_string(r.employees), r.from, r.to})
              << "\n";
    return 0;
}

// Ties a command's name to its function; the returned number becomes the exit status of the
// process.
struct ToolCommand {
    const char* name;
    int (*run)(const std::vector<std::string>& args);
};

// main compares names exactly and in this order. A new command needs an entry here and its lines
// in usage().
const ToolCommand kCommands[] = {
    {"path", runPath},
    {"create", runCreate},
    {"seed", runSeed},
    {"copy", runCopy},
    {"import", runImport},
    {"backup", runBackup},
};

int usageError(const std::string& message)
{
    std::cerr << "karyawan-db: " << message << "\n" << kar::translate("Tool", "Try 'karyawan-db --help'.") << "\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the first kar::translate, so that error messages about the arguments are
    // translated too.
    kar::installTranslation();
    kar::useBinaryStandardStreams(); // the same bytes on every system
    std::vector<std::string> args = kar::utf8Arguments(argc, argv);
    // Drops the program's own name; the test allows for an argument list that is empty altogether.
    if (!args.empty())
        args.erase(args.begin());
    if (args.empty())
        return usageError(kar::translate("Tool", "no command given"));
    // Looked for among all arguments, so "seed --help" shows the text and adds nobody. --version
    // counts only in first place.
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") {
            std::cout << usage();
            return 0;
        }
    if (args[0] == "--version") {
        std::cout << "karyawan-db " << KAR_VERSION << "\n";
        return 0;
    }

    // The tool works on what it is told: a file it names, or --server. A
    // site file meant for the program never redirects it.
    kar::setSiteFileCandidates(std::vector<std::string>{});

    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Wrong calls return 2 from their handler. The other handlers print and fall through to the
    // shared status 1 at the end, and no command's exception of these kinds leaves main.
    try {
        for (const ToolCommand& c : kCommands)
            if (args[0] == c.name)
                return c.run(rest);
        return usageError(kar::translate("Tool", "unknown command '%1'", {args[0]}));
    } catch (const UsageError& u) {
        return usageError(u.message);
    } catch (const Failure& f) {
        std::cerr << "karyawan-db: " << f.message << "\n";
    } catch (const kar::Error& e) {
        std::cerr << "karyawan-db: " << e.message() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "karyawan-db: " << e.what() << "\n";
    }
    return 1;
}
