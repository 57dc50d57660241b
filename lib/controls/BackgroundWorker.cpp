#include "controls/BackgroundWorker.h"

namespace kar {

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
    if (!thread_.joinable())
        thread_ = std::thread(&BackgroundWorker::run, state_, threadStop_.get_token());
    state_->wake.notify_one();
}

void BackgroundWorker::shutdown(std::chrono::milliseconds grace)
{
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    state_->jobs.clear();
    if (!thread_.joinable())
        return;
    threadStop_.request_stop();
    state_->wake.notify_all();
    const bool finished = state_->exited.wait_for(lock, grace, [this] { return state_->done; });
    lock.unlock();
    if (finished)
        thread_.join();
    else
        thread_.detach();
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
    std::lock_guard lock(keep->mutex);
    keep->done = true;
    keep->exited.notify_all();
}

} // namespace kar
