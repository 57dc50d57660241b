#include "controls/BackgroundWorker.h"

namespace kar {

BackgroundWorker::~BackgroundWorker()
{
    shutdown();
}

void BackgroundWorker::post(Job job, std::stop_token token)
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    jobs_.push_back({std::move(job), std::move(token)});
    if (!thread_.joinable())
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    wake_.notify_one();
}

void BackgroundWorker::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        jobs_.clear();
    }
    if (thread_.joinable()) {
        thread_.request_stop();
        wake_.notify_all();
        thread_.join();
    }
}

void BackgroundWorker::run(std::stop_token threadStop)
{
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, threadStop, [this] { return !jobs_.empty(); }))
                return;
            entry = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (threadStop.stop_requested())
            return;
        if (entry.token.stop_requested())
            continue;
        try {
            entry.job(entry.token);
        } catch (...) {
            // Jobs report their own failures; nothing may end this thread.
        }
    }
}

} // namespace kar
