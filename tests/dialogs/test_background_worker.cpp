// The workers' threads: jobs run one after another on a thread Qt started,
// which stays, with what Qt keeps per thread for it (font caches, a painter's
// state), for the next worker once its worker is done with it. Ending such a
// thread while the program ran crashed it on Windows at random.

#include <atomic>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QThreadStorage>

#include "controls/BackgroundWorker.h"

using kar::BackgroundWorker;

namespace {

// Notes that it was destroyed.
std::atomic<bool> probeDestroyed{false};
struct Probe {
    ~Probe() { probeDestroyed = true; }
};

// Static, as Qt's own per-thread caches are: a worker thread's value stays
// in it while the program runs.
QThreadStorage<Probe*>& probes()
{
    static QThreadStorage<Probe*> storage;
    return storage;
}

bool waitFor(const std::atomic<bool>& flag, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!flag.load()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

} // namespace

class TestBackgroundWorker : public QObject {
    Q_OBJECT
private slots:
    // The next worker runs on the thread the last one let go of, which kept
    // its per-thread data; that thread is Qt's own, not the test's.
    void aThreadLetGoOfServesTheNextWorker()
    {
        std::thread::id firstOn;
        std::thread::id secondOn;
        QThread* firstThread = nullptr;
        Probe* kept = nullptr;
        bool stillThere = false;
        {
            BackgroundWorker first;
            std::atomic<bool> ran{false};
            first.post(
                [&](std::stop_token) {
                    firstOn = std::this_thread::get_id();
                    firstThread = QThread::currentThread();
                    kept = new Probe;
                    probes().setLocalData(kept);
                    ran = true;
                },
                {});
            QVERIFY(waitFor(ran));
        }
        QVERIFY(firstThread && firstThread->isRunning());
        QVERIFY(firstThread != QThread::currentThread());
        {
            BackgroundWorker second;
            std::atomic<bool> ran{false};
            second.post(
                [&](std::stop_token) {
                    secondOn = std::this_thread::get_id();
                    stillThere = probes().hasLocalData() && probes().localData() == kept;
                    ran = true;
                },
                {});
            QVERIFY(waitFor(ran));
        }
        QVERIFY(firstOn != std::this_thread::get_id());
        QVERIFY(secondOn == firstOn);
        QVERIFY(stillThere);
        QVERIFY(!probeDestroyed.load()); // kept while the program runs
    }

    // shutdown() leaves a job that does not stop within its grace; the next
    // worker meanwhile runs on another thread, and the job ends when it
    // returns.
    void jobLeftRunningEndsOnItsOwn()
    {
        std::atomic<bool> started{false};
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
        std::thread::id hungOn;
        {
            BackgroundWorker worker;
            worker.post(
                [&](std::stop_token) {
                    hungOn = std::this_thread::get_id();
                    started = true;
                    waitFor(release, 30000);
                    finished = true;
                },
                {});
            QVERIFY(waitFor(started));
            QElapsedTimer clock;
            clock.start();
            worker.shutdown(std::chrono::milliseconds(50));
            QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(!finished.load());
        } // a second shutdown() in the destructor returns at once
        std::thread::id nextOn;
        {
            BackgroundWorker next;
            std::atomic<bool> ran{false};
            next.post(
                [&](std::stop_token) {
                    nextOn = std::this_thread::get_id();
                    ran = true;
                },
                {});
            QVERIFY(waitFor(ran));
        }
        QVERIFY(nextOn != hungOn);
        release = true;
        QVERIFY(waitFor(finished));
    }

    // Jobs run one after another in the order posted; one whose token is
    // stopped before it starts is skipped.
    void jobsRunInOrderAndStoppedOnesAreSkipped()
    {
        std::vector<int> order;
        std::atomic<bool> last{false};
        std::stop_source stopped;
        stopped.request_stop();
        BackgroundWorker worker;
        worker.post([&](std::stop_token) { order.push_back(1); }, {});
        worker.post([&](std::stop_token) { order.push_back(2); }, stopped.get_token());
        worker.post([&](std::stop_token) { order.push_back(3); }, {});
        worker.post([&](std::stop_token) { last = true; }, {});
        QVERIFY(waitFor(last));
        worker.shutdown();
        QCOMPARE(order, (std::vector<int>{1, 3}));
    }
};

QTEST_GUILESS_MAIN(TestBackgroundWorker)
#include "test_background_worker.moc"
