#include "controls/BackgroundWorker.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <QThread>

namespace kar {

namespace {

// Why worker threads are Qt's own and are never ended while the program runs:
// ending a thread that has used Qt is not safe on Windows with this build's
// runtime (Qt 6.4, mingw-w64).
// - Qt takes a thread it did not start (a std::thread) as its own the first
//   time that thread uses it, and on Windows tidies that thread's data up only
//   after the thread has ended, from a watcher thread of Qt's: the font caches
//   a metafile's text had left there were destroyed on the watcher while the
//   user-interface thread went on drawing, and the program crashed at random
//   (an access violation in Qt's font or heap code). A thread Qt started lets
//   go of its data itself, at its own end.
// - At a thread's end the runtime frees the storage of its thread_local
//   variables before it runs their destructors: Qt's own (that of the stack
//   of its regular expressions, which Qt's code had used on the thread) then
//   read freed memory and crashed the thread's exit.
// So a thread, once started, waits for the next worker when its worker is
// done with it.
class Host final : public QThread {
public:
    // Runs `body` on this thread, after the one it runs now (if any) has
    // returned.
    void assign(std::function<void()> body)
    {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
        wake_.notify_one();
    }

protected:
    void run() override
    {
        for (;;) {
            std::function<void()> body;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return static_cast<bool>(body_); });
                body = std::exchange(body_, nullptr);
            }
            body(); // hands the thread back (release()) before it returns
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> body_;
};

// The threads no worker is using. Never destroyed: its threads still wait on
// it while the program's static objects are destroyed.
struct Idle {
    std::mutex mutex;
    std::vector<Host*> hosts;
};

Idle& idle()
{
    static Idle* const instance = new Idle;
    return *instance;
}

// Runs `body` on an idle thread, else on a new one.
void runOnThread(std::function<void()> body)
{
    Host* host = nullptr;
    {
        Idle& pool = idle();
        std::lock_guard lock(pool.mutex);
        if (!pool.hosts.empty()) {
            host = pool.hosts.back();
            pool.hosts.pop_back();
        }
    }
    if (!host) {
        host = new Host; // kept for the program's life, as explained above
        host->start();
    }
    host->assign(std::move(body));
}

// Called on a worker's thread when it is done with it: the next worker may
// take it at once.
void release()
{
    Idle& pool = idle();
    std::lock_guard lock(pool.mutex);
    pool.hosts.push_back(static_cast<Host*>(QThread::currentThread()));
}

} // namespace

BackgroundWorker::BackgroundWorker()
    : state_(std::make_shared<State>())
{
}

BackgroundWorker::~BackgroundWorker()
{
    shutdown();
}

void BackgroundWorker::post(Job job, std::stop_token token)
{
    std::lock_guard lock(state_->mutex);
    if (state_->closed)
        return;
    state_->jobs.push_back({std::move(job), std::move(token)});
    if (!started_) {
        started_ = true;
        runOnThread([state = state_, stop = threadStop_.get_token()] { run(state, stop); });
    }
    state_->wake.notify_one();
}

void BackgroundWorker::shutdown(std::chrono::milliseconds grace)
{
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    state_->jobs.clear();
    if (!started_)
        return;
    started_ = false; // waited for once: a second shutdown() returns at once
    threadStop_.request_stop();
    state_->wake.notify_all();
    // Done, or left to return on its own; the thread goes back to the idle
    // ones either way.
    state_->exited.wait_for(lock, grace, [this] { return state_->done; });
}

void BackgroundWorker::run(const std::shared_ptr<State>& state, std::stop_token threadStop)
{
    // Our own reference: the worker may be gone while a job still runs.
    const std::shared_ptr<State> keep = state;
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(keep->mutex);
            if (!keep->wake.wait(lock, threadStop, [&] { return !keep->jobs.empty(); }))
                break;
            entry = std::move(keep->jobs.front());
            keep->jobs.pop_front();
        }
        if (entry.token.stop_requested())
            continue;
        try {
            entry.job(entry.token);
        } catch (...) {
            // Jobs report their own failures; nothing may end this thread.
        }
        if (threadStop.stop_requested())
            break;
    }
    // The last job (and what it held) is gone: the thread is free for the
    // next worker before this one's shutdown() returns.
    release();
    std::lock_guard lock(keep->mutex);
    keep->done = true;
    keep->exited.notify_all();
}

} // namespace kar
