#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace kar {

// One thread that runs jobs one after another, in the order posted. A job
// gets the stop token it was posted with and should return soon once stop is
// requested; it must catch what it throws (an escaping exception is dropped).
// The first job takes the worker's thread: one that an earlier worker is done
// with, else a new one. Worker threads are started by Qt and kept for the
// program's life (BackgroundWorker.cpp says why), so jobs may use Qt's
// painting and fonts; there are no more of them than workers (and jobs left
// running by shutdown) at any one time.
//
// A job must not refer to its poster's members once the poster is gone: a
// job that never returns (a hostile file in a decoder) is left behind by
// shutdown(), so it owns, or shares, everything it uses.
class BackgroundWorker {
public:
    using Job = std::function<void(std::stop_token)>;

    BackgroundWorker();
    // shutdown() with its default grace.
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Queues `job`, to run with `token`; a job whose token is stopped before
    // it starts is skipped. Dropped after shutdown().
    void post(Job job, std::stop_token token);

    // Drops the jobs not yet started and lets go of the thread: waits up to
    // `grace` for the running job (whose owner should have requested its
    // stop first), then leaves it running on its own, so that no file can
    // make closing the program hang; its thread serves later workers once the
    // job returns.
    void shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

private:
    struct Entry {
        Job job;
        std::stop_token token;
    };
    // Shared with the thread, which may outlive the worker.
    struct State {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::condition_variable exited;
        std::deque<Entry> jobs;
        bool closed = false;
        bool done = false;
    };
    static void run(const std::shared_ptr<State>& state, std::stop_token threadStop);

    std::shared_ptr<State> state_;
    std::stop_source threadStop_;
    // A thread runs this worker's jobs (from the first post to shutdown).
    bool started_ = false;
};

} // namespace kar
