#include "controls/Timer.h"

#include <QTimer>

#include "app/Application.h"

namespace kar {

Timer::Timer(QObject* parent)
    : QObject(parent)
    , timer_(new QTimer(this))
{
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(interval_);
    connect(timer_, &QTimer::timeout, this, &Timer::fire);
}

Timer::~Timer() = default;

void Timer::setInterval(int ms)
{
    ms = ms < 1 ? 1 : ms;
    if (ms == interval_)
        return;
    interval_ = ms;
    timer_->setInterval(ms);
    reschedule(true);
}

void Timer::setEnabled(bool on)
{
    if (on == enabled_)
        return; // enabling an enabled timer must not move its next tick
    enabled_ = on;
    reschedule(true);
}

void Timer::setOnTimer(std::function<void()> handler)
{
    const bool had = static_cast<bool>(handler_);
    handler_ = std::move(handler);
    // Replacing one handler by another keeps the schedule.
    if (had != static_cast<bool>(handler_))
        reschedule(true);
}

bool Timer::tick()
{
    if (!enabled_ || !handler_)
        return false;
    fire();
    return true;
}

int Timer::remainingTime() const
{
    return timer_->isActive() ? timer_->remainingTime() : -1;
}

bool Timer::isScheduled() const
{
    return timer_->isActive();
}

void Timer::fire()
{
    if (!enabled_ || !handler_)
        return;
    // The handler may replace or clear itself, or destroy nothing we need:
    // run a copy.
    const std::function<void()> handler = handler_;
    runGuarded(handler);
}

void Timer::reschedule(bool restart)
{
    const bool shouldRun = enabled_ && handler_;
    if (!shouldRun) {
        timer_->stop();
        return;
    }
    if (restart || !timer_->isActive())
        timer_->start(interval_);
}

} // namespace kar
