// Small synchronisation helpers for threading tests: every wait is bounded, so that a fault fails
// the test instead of hanging it.
#ifndef ZEL_TESTS_COMMON_TEST_SYNC_H
#define ZEL_TESTS_COMMON_TEST_SYNC_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// What callbacks on any thread were given, in order, each event a line of text ("login 0 secure",
// "alice update bob@localhost 3"); the test takes them or waits (bounded) for them. `m` guards
// `events`, for a test that reads them in place.
struct HeardEvents {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;

    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::exchange(events, {});
    }
    void Clear() { Take(); }
    // Until `n` events were heard.
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, [&] { return events.size() >= n; });
    }
    // Until `count` events that start with `prefix` were heard.
    bool WaitFor(const std::string &prefix, std::size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, [&] { return CountLocked(prefix, true) >= count; });
    }
    // How many events are exactly `event`.
    std::size_t Count(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(m);
        return CountLocked(event, false);
    }
    // What was heard so far, for a failure's message: "heard: [a] [b]".
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(m);
        std::string out = "heard:";
        for (const std::string &e : events) out += " [" + e + "]";
        return out + "\n";
    }
    // What was heard so far, a line each.
    std::string All()
    {
        std::lock_guard<std::mutex> lock(m);
        std::string out;
        for (const std::string &e : events) out += e + "\n";
        return out;
    }

private:
    std::size_t CountLocked(const std::string &text, bool prefix) const
    {
        std::size_t n = 0;
        for (const std::string &e : events) n += prefix ? e.rfind(text, 0) == 0 : e == text;
        return n;
    }
};

// Fails the program at once, with `what` on standard error, when a thread of the library is
// stuck in a deadlock: a test's teardown would hang on those same threads, so an assertion that
// lets the test go on to its teardown cannot report it.
[[noreturn]] inline void EndDeadlocked(const char *what)
{
    std::fprintf(stderr, "FAILED: %s within %lld s: the program is deadlocked\n", what, static_cast<long long>(kPatience.count()));
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

// Runs `call` on the calling thread (a JVM's attached thread, say) and gives it kPatience to
// return; one that does not ends the program (EndDeadlocked).
template <typename Call>
void ReturnsOrEnd(const char *what, Call &&call)
{
    Gate returned;
    std::thread watchdog([&] {
        if (!returned.Wait()) EndDeadlocked(what);
    });
    call();
    returned.Open();
    watchdog.join();
}

// `happened` is the result of a bounded wait for something the library's threads do: false ends
// the program (EndDeadlocked).
inline void HappensOrEnd(const char *what, bool happened)
{
    if (!happened) EndDeadlocked(what);
}

} // namespace zeltest

#endif
