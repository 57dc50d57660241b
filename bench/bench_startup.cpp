// Start-up benchmark: the real program (RunProgram, as main() calls it) on
// a register of 10 000, 100 000 and 1 000 000 employees, timed from the
// construction of the Qt application to the first paint of DBsn showing the
// first employee; beside it, in the same run, a bare Qt window that opens the
// same file, runs one query for one row and paints it in a line edit.
// Target: at most 1.3x the bare window at every size.
//
// Peak memory at 1 000 000 rows: the program's peak resident growth once the
// whole snapshot is read, beside the bare window's and the size of the
// texts the table holds. Target: at most 1.3x the texts plus the bare window.
//
// Usage: bench_startup [--server] [ROWS...]   (default: 10000 100000 1000000)
//
// With --server the register lives on a PostgreSQL server the benchmark
// starts (loopback TCP, as the store's tests start theirs), named by a site
// file in the benchmark's own configuration folder; the bare window runs its
// one query through libpq.
//
// Each measurement is a forked child (fresh heap, fresh Qt); runs alternate
// between the two and the fastest of each is kept ("ratio"); "median" is the
// median of the run-by-run ratios. The platform is
// QT_QPA_PLATFORM when set, offscreen otherwise.

#include "Startup.h"
#include "Unit2.h"
#include "base/Paths.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support_child.h"
#include "support_pg.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    double seconds = -1;
    long peakKiB = -1;
};

int g_pipe = -1;
std::string g_server; // the server's URI; "" for the file
Clock::time_point g_start;
long g_baseKiB = 0;
bool g_waitForWhole = false;

[[noreturn]] void report(double seconds)
{
    Result r{seconds, benchchild::statusKiB("VmHWM:") - g_baseKiB};
    if (::write(g_pipe, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        ::_exit(2);
    ::_exit(0);
}

// Sees the first paint of a line edit named `name` (any name when empty)
// that shows text.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QString name) : name_(std::move(name)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (done_ || event->type() != QEvent::Paint)
            return false;
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (!edit || edit->text().isEmpty() || (!name_.isEmpty() && edit->objectName() != name_))
            return false;
        done_ = true;
        const double seconds = std::chrono::duration<double>(Clock::now() - g_start).count();
        if (!g_waitForWhole || !FInputKaryawan)
            report(seconds);
        // For memory: wait until the snapshot is whole, then report.
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, [seconds] {
            if (FInputKaryawan && !FInputKaryawan->tbkaryawan.readingRows())
                report(seconds);
        });
        poll->start(5);
        return false;
    }

private:
    QString name_;
    bool done_ = false;
};

FirstPaint* g_programFilter = nullptr;

// Installed by the Qt application's constructor, before the program makes
// any window.
void watchProgram()
{
    g_programFilter = new FirstPaint(QStringLiteral("DBsn"));
    qApp->installEventFilter(g_programFilter);
}

int runProgram()
{
    qAddPreRoutine(watchProgram);
    static char name[] = "karyawan";
    char* argv[] = {name, nullptr};
    return RunProgram(1, argv);
}

int runBare(const std::string& file)
{
    static char name[] = "bare";
    int argc = 1;
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    FirstPaint filter(QString{});
    app.installEventFilter(&filter);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    layout->addWidget(edit);
    if (!g_server.empty()) {
        PGconn* c = PQconnectdb(g_server.c_str());
        PGresult* r = PQexec(c, "SELECT * FROM tbkaryawan LIMIT 1");
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
            edit->setText(QString::fromUtf8(PQgetvalue(r, 0, 0)));
        PQclear(r);
        window.show();
        const int code = app.exec();
        PQfinish(c);
        return code;
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM tbkaryawan LIMIT 1", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW)
        edit->setText(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
    sqlite3_finalize(st);
    window.show();
    const int code = app.exec();
    sqlite3_close(db);
    return code;
}

// Runs one measurement in a forked child.
Result measure(bool program, const std::string& file, bool waitForWhole)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(1);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(120);
        g_pipe = fds[1];
        g_waitForWhole = waitForWhole;
        g_baseKiB = benchchild::statusKiB("VmRSS:");
        g_start = Clock::now();
        program ? runProgram() : runBare(file);
        ::_exit(3); // the loop ended without a paint
    }
    ::close(fds[1]);
    Result r;
    const bool got = ::read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_startup: a measurement failed (%s)\n", program ? "program" : "bare window");
        std::exit(1);
    }
    return r;
}

// The same register on the server: the rows the tool seeds on a file, made
// by the server itself.
void seedServer(const storetest::PgServer& server, long rows, const std::string& photos)
{
    server.exec("postgres", "DROP TABLE IF EXISTS tbkaryawan");
    server.exec("postgres",
                "CREATE TABLE tbkaryawan (sn text PRIMARY KEY NOT NULL, nama text, jeniskelamin text, "
                "tempatlahir text, foto text)");
    server.exec("postgres", "INSERT INTO tbkaryawan SELECT (1000 + i)::text, CASE i % 2 WHEN 0 THEN "
                            "'Siti Rahmawati' ELSE 'Budi Santoso' END, CASE i % 2 WHEN 0 THEN 'Perempuan' "
                            "ELSE 'Laki-laki' END, 'Yogyakarta', '" + photos + "/' || (1001 + i % 12) || '.jpg' "
                            "FROM generate_series(1, " + std::to_string(rows) + ") AS i");
    server.exec("postgres", "VACUUM ANALYZE tbkaryawan");
}

double serverTextBytes(const storetest::PgServer& server)
{
    PGconn* c = PQconnectdb(server.tcpUri("postgres").c_str());
    PGresult* r = PQexec(c, "SELECT sum(octet_length(coalesce(sn, '')) + octet_length(coalesce(nama, '')) + "
                            "octet_length(coalesce(jeniskelamin, '')) + octet_length(coalesce(tempatlahir, '')) + "
                            "octet_length(coalesce(foto, ''))) FROM tbkaryawan");
    const double bytes = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atof(PQgetvalue(r, 0, 0)) : 0;
    PQclear(r);
    PQfinish(c);
    return bytes;
}

// The bytes of every text in the table (nulls count nothing).
double textBytes(const std::string& file)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT total(length(CAST(sn AS BLOB)) + length(CAST(nama AS BLOB)) + "
                       "length(CAST(jeniskelamin AS BLOB)) + length(CAST(tempatlahir AS BLOB)) + "
                       "length(CAST(foto AS BLOB))) FROM tbkaryawan",
                       -1, &st, nullptr);
    double bytes = 0;
    if (sqlite3_step(st) == SQLITE_ROW)
        bytes = sqlite3_column_double(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<long> sizes;
    bool onServer = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--server")
            onServer = true;
        else
            sizes.push_back(std::atol(argv[i]));
    }
    if (sizes.empty())
        sizes = {10000, 100000, 1000000};
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path tool = self.parent_path().parent_path() / "tools" / "karyawan-db";
    if (ec || !fs::exists(tool)) {
        std::fprintf(stderr, "bench_startup: needs the karyawan-db tool beside the build (%s)\n", tool.c_str());
        return 1;
    }
    std::string pattern = (fs::temp_directory_path() / "karyawan-startup-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;
    // The program finds its database through the data folder; no site file
    // of this machine's may send it elsewhere.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const std::string file = kar::mapWindowsPath("D:\\Karyawan\\Database\\Karyawan.mdb");
    std::unique_ptr<storetest::PgServer> server;
    if (onServer) {
        server = std::make_unique<storetest::PgServer>();
        g_server = server->tcpUri("postgres");
        fs::create_directories(dir / "config" / "karyawan");
        std::ofstream(dir / "config" / "karyawan" / "database.conf") << "server = " << g_server << "\n";
    }

    std::printf("Start-up benchmark (%s, platform %s): best of several runs; first row painted\n",
                onServer ? "a server on the loopback" : "the file", std::getenv("QT_QPA_PLATFORM"));
    std::printf("target: start-up <= 1.3x the bare window; peak memory <= 1.3x texts + bare window\n\n");
    std::printf("%9s  %9s %9s %6s %6s %-4s  %9s %9s %9s %9s %-4s\n", "rows", "bare ms", "program ms", "ratio", "median", "",
                "texts MiB", "bare MiB", "prog MiB", "limit MiB", "");

    for (long rows : sizes) {
        fs::remove_all(dir / "data", ec);
        if (server) {
            seedServer(*server, rows, (dir / "data").string());
        } else {
            const std::string cmd = "'" + tool.string() + "' create >/dev/null && '" + tool.string()
                + "' seed --count " + std::to_string(rows) + " >/dev/null";
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(stderr, "bench_startup: seeding failed\n");
                return 1;
            }
        }
        const int repeats = rows >= 1000000 ? 7 : 11;
        measure(true, file, false); // warm the file cache and the libraries
        measure(false, file, false);
        std::vector<double> bare, program;
        for (int k = 0; k < repeats; ++k) {
            bare.push_back(measure(false, file, false).seconds);
            program.push_back(measure(true, file, false).seconds);
        }
        const double b = *std::min_element(bare.begin(), bare.end());
        const double p = *std::min_element(program.begin(), program.end());
        const double ratio = p / b;
        // Beside the ratio of the best runs, the median of the ratios run by
        // run (each program run against the bare run just before it), which
        // a busy machine moves less.
        std::vector<double> pairs;
        for (size_t k = 0; k < bare.size(); ++k)
            pairs.push_back(program[k] / bare[k]);
        std::sort(pairs.begin(), pairs.end());
        const double pairMedian = pairs[pairs.size() / 2];
        std::printf("%9ld  %9.1f %9.1f %6.2f %6.2f %-4s", rows, b * 1e3, p * 1e3, ratio, pairMedian,
                    ratio <= 1.3 ? "ok" : "OVER");
        if (rows >= 1000000) {
            const double mib = 1024.0 * 1024.0;
            long bareKiB = -1, programKiB = -1;
            for (int k = 0; k < 3; ++k) {
                const long bk = measure(false, file, true).peakKiB;
                const long pk = measure(true, file, true).peakKiB;
                bareKiB = bareKiB < 0 ? bk : std::min(bareKiB, bk);
                programKiB = programKiB < 0 ? pk : std::min(programKiB, pk);
            }
            const double texts = server ? serverTextBytes(*server) : textBytes(file);
            const double limit = 1.3 * texts + bareKiB * 1024.0;
            std::printf("  %9.1f %9.1f %9.1f %9.1f %-4s", texts / mib, bareKiB / 1024.0, programKiB / 1024.0,
                        limit / mib, programKiB * 1024.0 <= limit ? "ok" : "OVER");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    server.reset();
    fs::remove_all(dir, ec);
    return 0;
}
