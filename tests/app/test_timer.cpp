// The stand-in timer: enable semantics, ticks through the handler guard.

#include <QTest>

#include <stdexcept>

#include "support_app.h"

#include "app/Application.h"
#include "base/Error.h"
#include "controls/Timer.h"

using kar::Application;
using kar::Timer;

// Drives a Timer through its handler, enabled flag and interval, and judges it by isScheduled(),
// remainingTime() and the number of handler calls. QTest runs init() before and cleanup() after
// each test, so each one starts with its own recording application and an empty boxes_. What a
// handler throws ends up as text in boxes_, which the failure tests read. Tests that depend on
// real time spin the event loop with qWait or the QTRY macros.
class TestTimer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void defaults();
    void runsOnlyWithHandlerAndEnabled();
    void enablingEnabledTimerKeepsNextTick();
    void enablingStoppedTimerStartsFullInterval();
    void intervalChangeRestarts();
    void manualTickFollowsEnabled();
    void failingTickIsReportedAndTimerKeepsRunning();
    void realTicksArriveAndHandlerCanStopTimer();

private:
    std::unique_ptr<Application> app_;
    std::vector<QString> boxes_;
};

void TestTimer::init()
{
    boxes_.clear();
    app_ = apptest::recordingApplication(boxes_);
}

void TestTimer::cleanup()
{
    app_.reset();
}

void TestTimer::defaults()
{
    Timer t;
    QCOMPARE(t.interval(), 1000);
    QVERIFY(t.enabled());
}

void TestTimer::runsOnlyWithHandlerAndEnabled()
{
    Timer t;
    QVERIFY(!t.isScheduled()); // no handler yet
    QCOMPARE(t.remainingTime(), -1);
    t.setOnTimer([] {});
    QVERIFY(t.isScheduled());
    // A full interval is 1000 ms, so this allows 100 ms to pass since the handler was set.
    QVERIFY(t.remainingTime() > 900);
    t.setEnabled(false);
    QVERIFY(!t.isScheduled());
    t.setOnTimer(nullptr);
    // Being enabled is not enough: without a handler nothing is scheduled.
    t.setEnabled(true);
    QVERIFY(!t.isScheduled());
}

void TestTimer::enablingEnabledTimerKeepsNextTick()
{
    Timer t;
    t.setOnTimer([] {});
    QTest::qWait(200);
    const int before = t.remainingTime();
    // About 800 of the 1000 ms should be left after the wait. The bound of 850 makes sure time has
    // really passed, so a restart at 1000 would show below.
    QVERIFY2(before >= 0 && before <= 850, qPrintable(QString::number(before)));
    t.setEnabled(true);
    const int after = t.remainingTime();
    QVERIFY2(after <= before, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
    // Replacing the handler keeps the schedule too.
    t.setOnTimer([] {});
    QVERIFY(t.remainingTime() <= before);
}

void TestTimer::enablingStoppedTimerStartsFullInterval()
{
    Timer t;
    t.setOnTimer([] {});
    QTest::qWait(200);
    t.setEnabled(false);
    QVERIFY(!t.enabled());
    QCOMPARE(t.remainingTime(), -1);
    t.setEnabled(true);
    QVERIFY(t.enabled());
    // The timer was stopped with about 800 ms left; a value above 950 shows it starts over instead
    // of resuming.
    QVERIFY2(t.remainingTime() > 950, qPrintable(QString::number(t.remainingTime())));
}

void TestTimer::intervalChangeRestarts()
{
    Timer t;
    t.setOnTimer([] {});
    t.setInterval(5000);
    QCOMPARE(t.interval(), 5000);
    QVERIFY(t.remainingTime() > 4900);
    t.setInterval(0);
    // An interval of 0 is raised to 1.
    QCOMPARE(t.interval(), 1);
}

void TestTimer::manualTickFollowsEnabled()
{
    Timer t;
    int ticks = 0;
    QVERIFY(!t.tick()); // no handler
    t.setOnTimer([&] { ++ticks; });
    QTest::qWait(100);
    const int before = t.remainingTime();
    QVERIFY(t.tick());
    QCOMPARE(ticks, 1);
    QVERIFY(t.remainingTime() <= before); // a manual tick leaves the schedule alone
    t.setEnabled(false);
    QVERIFY(!t.tick());
    QCOMPARE(ticks, 1);
}

void TestTimer::failingTickIsReportedAndTimerKeepsRunning()
{
    Timer t;
    t.setOnTimer([] { throw kar::Error(kar::kPictureError, "Unknown picture file extension (.)"); });
    QVERIFY(t.tick()); // nothing escapes
    QVERIFY(t.tick());
    // Two failing ticks give two boxes, even with the same text.
    QCOMPARE(boxes_, (std::vector<QString>{"Unknown picture file extension (.)",
                                           "Unknown picture file extension (.)"}));
    QVERIFY(t.enabled());
    QVERIFY(t.isScheduled());

    t.setOnTimer([] { throw std::runtime_error("plain"); });
    t.tick();
    QCOMPARE(boxes_.back(), QString("plain."));
}

void TestTimer::realTicksArriveAndHandlerCanStopTimer()
{
    Timer t;
    t.setInterval(5);
    int ticks = 0;
    t.setOnTimer([&] {
        if (++ticks == 3)
            t.setEnabled(false);
    });
    QTRY_COMPARE_WITH_TIMEOUT(ticks, 3, 5000);
    QVERIFY(!t.enabled());
    // Ten intervals of 5 ms: a tick still coming after the handler's stop would raise the count.
    QTest::qWait(50);
    QCOMPARE(ticks, 3);

    // A failing real tick is reported and the next one still comes.
    ticks = 0;
    t.setOnTimer([&] {
        ++ticks;
        throw kar::Error(kar::kFileError, "x");
    });
    // The third tick left the timer disabled, so setting the new handler did not start it.
    t.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2, 5000);
    t.setEnabled(false);
    QVERIFY(boxes_.size() >= 2);
    QCOMPARE(boxes_.front(), QString("x."));
}

QTEST_MAIN(TestTimer)
#include "test_timer.moc"
