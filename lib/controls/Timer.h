#pragma once

#include <functional>

#include <QObject>

class QTimer;

namespace kar {

// A periodic timer with the classic enable semantics:
//   - setEnabled(true) on an enabled timer changes nothing (the next tick
//     does not move); on a stopped one it starts a full interval;
//   - setEnabled(false) stops it;
//   - setInterval() on a running timer restarts a full interval.
// It runs only while it is enabled, has a handler and an event loop runs
// (modal boxes' nested loops included). Every tick runs the handler through
// Application::guard, so an exception is shown in the error box and the
// timer keeps running. Interval defaults to 1000 ms, enabled to true.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);
    ~Timer() override;

    int interval() const { return interval_; }
    // Milliseconds, at least 1; values below are taken as 1.
    void setInterval(int ms);

    bool enabled() const { return enabled_; }
    void setEnabled(bool on);

    // The tick handler (nullptr: none; the timer then does not run).
    void setOnTimer(std::function<void()> handler);

    // Fires one tick now, as the running timer would: runs the handler
    // through the guard when the timer is enabled and has a handler, and
    // returns whether it did. Leaves the schedule of the next tick alone.
    // Meant for tests, which never wait for real ticks.
    bool tick();

    // Milliseconds until the next scheduled tick, -1 when not scheduled
    // (disabled, no handler). Lets tests check the enable semantics.
    int remainingTime() const;
    bool isScheduled() const;

private:
    void fire();
    void reschedule(bool restart);

    QTimer* timer_;
    std::function<void()> handler_;
    int interval_ = 1000;
    bool enabled_ = true;
};

} // namespace kar
