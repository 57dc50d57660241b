#include "data/PgWait.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace kar {
namespace {

// Between two runs of the hook: often enough for a repaint to look live,
// rarely enough that a fast answer is not slowed by it.
constexpr long long kSliceMs = 30;

struct Installed {
    std::mutex lock;
    std::function<void()> hook;
    std::thread::id thread;
};

Installed& installed()
{
    static Installed one;
    return one;
}

thread_local int waitingCalls = 0;

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void setServerWaitHook(std::function<void()> hook)
{
    Installed& i = installed();
    std::lock_guard<std::mutex> guard(i.lock);
    i.hook = std::move(hook);
    i.thread = std::this_thread::get_id();
}

bool serverCallWaiting()
{
    return waitingCalls > 0;
}

namespace detail {

ServerWait::ServerWait() : lastRun_(nowMs())
{
    ++waitingCalls;
}

ServerWait::~ServerWait()
{
    --waitingCalls;
}

void ServerWait::slice()
{
    const long long now = nowMs();
    if (now - lastRun_ < kSliceMs)
        return;
    lastRun_ = now;
    std::function<void()> hook;
    {
        Installed& i = installed();
        std::lock_guard<std::mutex> guard(i.lock);
        if (!i.hook || i.thread != std::this_thread::get_id())
            return;
        hook = i.hook;
    }
    try {
        hook();
    } catch (...) {
        // The hook's own failures are its business; the call goes on waiting.
    }
    lastRun_ = nowMs();
}

} // namespace detail
} // namespace kar
