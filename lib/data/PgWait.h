#pragma once

// What the program does while a server call waits for its answer. The
// store never depends on widgets: the application installs a hook that
// keeps the windows painted and their timers and close boxes working, and
// the engine calls it in short slices while it waits (see PgEngine.h).

#include <functional>

namespace kar {

// Installs `hook` (empty: none), called on the installing thread only, at
// most every few tens of milliseconds while a server call made on that
// thread waits. The hook must not call the store's server operations; one
// made meanwhile on the same connection is refused as busy.
void setServerWaitHook(std::function<void()> hook);

// True while a server call made on this thread waits for its answer (also
// while the hook runs).
bool serverCallWaiting();

// The deadline of every server call, in milliseconds, when the site sets
// none: a server that sends nothing for this long is given up.
inline constexpr int kDefaultServerDeadlineMs = 10000;

namespace detail {

// Marks a server call waiting on this thread for its lifetime.
class ServerWait {
public:
    ServerWait();
    ~ServerWait();
    ServerWait(const ServerWait&) = delete;
    ServerWait& operator=(const ServerWait&) = delete;

    // Runs the hook when this is the installing thread and the last run is
    // a slice ago; never throws.
    void slice();

private:
    long long lastRun_ = 0;
};

} // namespace detail
} // namespace kar
