// One thread of a double's own that runs posted jobs in posting order, as a plug-in reports
// from its thread; Drain waits until every job posted so far has run.
#ifndef ZEL_TESTS_SIGNALING_SCRIPT_THREAD_H
#define ZEL_TESTS_SIGNALING_SCRIPT_THREAD_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/ZelTestSync.h"

namespace zeltest {

class ScriptThread {
public:
    ScriptThread() : thread_([this] { Run(); }) {}
    ~ScriptThread() // runs what is left, then joins
    {
        Drain();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    ScriptThread(const ScriptThread &) = delete;
    ScriptThread &operator=(const ScriptThread &) = delete;

    void Post(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_all();
    }
    bool Drain()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kPatience, [this] { return jobs_.empty() && !busy_; });
    }
    bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            cv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_; // last: starts once the rest is built
};

} // namespace zeltest

#endif
