#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kar {

// One thread that runs jobs one after another, in the order posted. A job
// gets the stop token it was posted with and should return soon once stop is
// requested; it must catch what it throws (an escaping exception is dropped).
// The thread starts with the first job. Destroying the worker requests stop
// on the thread (not on the jobs' own tokens, which their owners hold),
// drops jobs not yet started and waits for the running one.
class BackgroundWorker {
public:
    using Job = std::function<void(std::stop_token)>;

    BackgroundWorker() = default;
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Queues `job`, to run with `token`; a job whose token is stopped before
    // it starts is skipped.
    void post(Job job, std::stop_token token);
    // Stops the thread (see the destructor); later posts are dropped.
    void shutdown();

private:
    struct Entry {
        Job job;
        std::stop_token token;
    };
    void run(std::stop_token threadStop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Entry> jobs_;
    bool closed_ = false;
    std::jthread thread_;
};

} // namespace kar
