// Small synchronisation helpers for threading tests: every wait is bounded, so that a fault fails
// the test instead of hanging it.
#ifndef ZEL_TESTS_COMMON_TEST_SYNC_H
#define ZEL_TESTS_COMMON_TEST_SYNC_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zeltest {

constexpr auto kPatience = std::chrono::seconds(30); // bounds waits that end at once when all is well

// A latch the test opens; jobs wait on it.
class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kPatience, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Counts events and lets the test wait until a number of them happened.
class Counter {
public:
    void Add()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++n_;
        cv_.notify_all();
    }
    bool WaitFor(int n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kPatience, [&] { return n_ >= n; });
    }
    int Get()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return n_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int n_ = 0;
};

} // namespace zeltest

#endif
