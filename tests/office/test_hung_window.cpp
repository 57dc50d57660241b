// The window while a server call waits on a stopped backend: it repaints,
// its timers tick, the press of its close box is taken once the call is
// over (never under it), and the clerk gets one box.

#include "support_pg.h"

#include "app/Application.h"
#include "app/Form.h"
#include "data/Connection.h"
#include "data/DataSet.h"
#include "data/SiteFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <libpq-fe.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <signal.h>

namespace {

// A window that counts its paints and the closes it accepted.
class CountingForm : public kar::Form {
public:
    int paints = 0;
    int closes = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        kar::Form::paintEvent(event);
    }
    bool canClose() override
    {
        ++closes;
        return true;
    }
};

// Gives the first column of the first row, or an empty text when the query fails or finds nothing;
// atoi turns that into 0, which the check on the backend's number catches.
std::string value(PGconn* c, const std::string& sql)
{
    PGresult* r = PQexec(c, sql.c_str());
    std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return v;
}

} // namespace

class HungWindow : public QObject {
    Q_OBJECT
private slots:
    void theWindowAnswersWhileAPostWaitsAndClosesOnlyAfterIt();
};

void HungWindow::theWindowAnswersWhileAPostWaitsAndClosesOnlyAfterIt()
{
    storetest::PgServer server;
    server.exec("postgres", "CREATE TABLE tbkaryawan (sn TEXT PRIMARY KEY NOT NULL, nama TEXT, jeniskelamin TEXT, "
                            "tempatlahir TEXT, foto TEXT); INSERT INTO tbkaryawan (sn, nama) VALUES ('1', 'Satu')");
    const std::string site = server.folder() + "/database.conf";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it. The deadline of 1.5 seconds is what the bounds on `waited` rest on.
    std::ofstream(site) << "server = " << server.socketUri("postgres") << "\ndeadline = 1.5\n";
    kar::setSiteFileCandidates(std::vector<std::string>{site});

    kar::Application app;
    std::vector<QString> boxes;
    app.setBoxHook([&](const kar::BoxRequest& r) {
        boxes.push_back(r.text);
        return kar::BoxButton::Ok;
    });
    CountingForm window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    kar::Connection data("data");
    data.open();
    kar::Table tbkaryawan("tbkaryawan");
    tbkaryawan.setConnection(&data);
    tbkaryawan.setTableName("tbkaryawan");
    tbkaryawan.open();
    tbkaryawan.edit();
    tbkaryawan.fieldByName("nama").setAsString("Ketikan");

    // A second connection with a backend of its own, which keeps answering while the other one is
    // stopped: it finds the process number now and reads the stored row at the end.
    PGconn* watch = PQconnectdb(server.socketUri("postgres").c_str());
    const pid_t backend = static_cast<pid_t>(std::atoi(
        value(watch, "SELECT pid FROM pg_stat_activity WHERE application_name = 'karyawan'").c_str()));
    // kill() with 0 would stop the test's own process group, so the number must be positive.
    QVERIFY(backend > 0);
    ::kill(backend, SIGSTOP);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    // Stays -1 if the 600 ms callback does not run during the call, and the comparison with
    // paintsBefore then fails.
    int paintsWhileWaiting = -1;
    bool visibleAfterClose = false;
    // The repaint is asked for at 200 ms and counted at 600 ms, both inside the wait of 1.5 s, so
    // it shows events being handled during the call.
    QTimer::singleShot(200, &window, [&] { window.update(); });
    QTimer::singleShot(600, &window, [&] {
        paintsWhileWaiting = window.paints;
        window.close(); // the close box, pressed while the call waits
        visibleAfterClose = window.isVisible();
    });
    const int paintsBefore = window.paints;
    QElapsedTimer clock;
    clock.start();
    kar::runGuarded([&] { tbkaryawan.post(); });
    const qint64 waited = clock.elapsed();
    ticker.stop();
    ::kill(backend, SIGCONT);

    QVERIFY2(waited >= 1400 && waited < 5000, qPrintable(QString::number(waited)));
    // One tick each 20 ms makes about 75 in 1.5 s; the bound of 20 leaves room for a slow machine,
    // while a blocked event loop would give none.
    QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    QVERIFY(paintsWhileWaiting > paintsBefore);
    QVERIFY(visibleAfterClose);
    // canClose() has not been asked yet: the close was put off, not refused.
    QCOMPARE(window.closes, 0);
    QCOMPARE(boxes.size(), size_t(1));
    QVERIFY2(boxes[0].contains("does not answer"), qPrintable(boxes[0]));
    QCOMPARE(tbkaryawan.state(), kar::DataSetState::Edit);

    // Once the call is over the close goes through, once.
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(window.closes, 1);

    // The row is still in edit, so the same post is repeated on the resumed backend; an unchanged
    // count of boxes shows that it raised no error.
    kar::runGuarded([&] { tbkaryawan.post(); });
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(value(watch, "SELECT nama FROM tbkaryawan WHERE sn = '1'"), std::string("Ketikan"));
    PQfinish(watch);
    kar::setSiteFileCandidates(std::nullopt);
}

QTEST_MAIN(HungWindow)
#include "test_hung_window.moc"
