// Helpers of the interface tests: the modules they stand on, a thread-safe log capture, bounded
// waits, and a private network namespace in a forked child.
#ifndef ZEL_TESTS_NETWORK_INTERFACE_TEST_H
#define ZEL_TESTS_NETWORK_INTERFACE_TEST_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Transport/ZelNetworkInterface.h"
#include "Transport/ZelNetworkInterfaceManager.h"
#include "Transport/ZelTransportLog.h"
#include "Transport/ZelTransportModule.h"

namespace zeltest {

// Brings up the network layer, which holds the interface modules and what they stand on, once
// per process; never torn down. It goes through the layer's counted initialisation: brought up
// one by one, the modules went down whenever another test of the program took the layer up and
// down, and the tests after it found them gone. A test that needs the layer down takes this count
// away for its scope (LayerDownForTheTest, common/ZelInitTableRefusal.h).
inline void InitializeNetworkInterfaceModules()
{
    static const bool done = ZelTransportInitialize();
    ASSERT_TRUE(done);
}

// Keeps the messages of the admitted records; any thread may log while the test reads.
class SafeLogCapture {
public:
    explicit SafeLogCapture(const char *filter)
    {
        ZelLogListenerConstruct(&listener_, &SafeLogCapture::Callback, this, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelLogListenerSetLevelsAndCategories(&listener_, filter, false)) << filter;
        EXPECT_TRUE(ZelLogAddListener(&listener_));
    }
    ~SafeLogCapture()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }
    SafeLogCapture(const SafeLogCapture &) = delete;
    SafeLogCapture &operator=(const SafeLogCapture &) = delete;

    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::size_t Count(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto &m : messages_) n += m.find(text) != std::string::npos;
        return n;
    }
    std::size_t CountExact(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto &m : messages_) n += m == text;
        return n;
    }

private:
    static void Callback(ZelLogListener *l, const ZelLogRecord *r)
    {
        auto *self = static_cast<SafeLogCapture *>(l->data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->messages_.emplace_back(r->message);
    }
    ZelLogListener listener_;
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// Polls `done` until it holds or `limit` passes; its last answer.
inline bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Ends a monitor that only the kept slot holds (a stop of any handle that is not started does).
inline void ReleaseKeptMonitor()
{
    ZelNetworkInterfaceManager idle{};
    ZelNetworkInterfaceManagerStop(&idle);
}

// Waits until no monitor outlives its handles: the next construction then makes a new one.
inline bool WaitForFreshMonitor()
{
    return WaitFor([] {
        ReleaseKeptMonitor();
        ZelNetworkInterfaceManager probe;
        if (ZelNetworkInterfaceManagerConstruct(&probe, ZelAllocatorGetDefault()) == nullptr) return false;
        const bool fresh = ZelSharedPtrGetUseCount(&probe.internal) == 1;
        ZelNetworkInterfaceManagerDestruct(&probe);
        return fresh;
    });
}

// Makes the monitor run one full cycle: a handle started with a long interval wakes the thread
// and is called last in that cycle. False when the cycle did not come.
inline bool Tick()
{
    struct Ticker {
        ZelNetworkInterfaceManager m{};
        std::atomic<int> calls{0};
    } t;
    if (ZelNetworkInterfaceManagerConstruct(&t.m, ZelAllocatorGetDefault()) == nullptr) return false;
    t.m.interval = 3600LL * 1000000000LL;
    bool ok = ZelNetworkInterfaceManagerImplementationStart(
        &t.m,
        [](ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *, void *d) {
            static_cast<Ticker *>(d)->calls.fetch_add(1);
        },
        &t);
    ok = ok && WaitFor([&] { return t.calls.load() == 1; });
    ZelNetworkInterfaceManagerDestruct(&t.m);
    return ok;
}

// Replaces the file's content at once, so that a concurrent reader sees the old or the new.
inline void ReplaceFile(const std::string &path, const std::string &content)
{
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << content;
    }
    ASSERT_EQ(rename(temporary.c_str(), path.c_str()), 0);
}

// Runs a shell command; true when it exits with 0.
inline bool Shell(const std::string &command)
{
    const int status = system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `body` in a forked child inside a network namespace of its own. The body returns "" on
// success or the text of its first failure. The child is killed when it overruns `limit`.
// Returns "skip: ..." when the namespace cannot be made. A child that ends otherwise than by
// returning from the body (a sanitizer's report ends it with its own exit code) fails.
inline std::string RunInNetworkNamespace(const std::function<std::string()> &body,
                                         std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    int fds[2];
    // Close-on-exec: a peer the body starts (coturn, say) must not hold the result open, or a
    // child that died would look like one that hangs until the peer goes.
    if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return "fork failed";
    }
    if (child == 0) {
        close(fds[0]);
        std::string result;
        if (unshare(CLONE_NEWNET) != 0) {
            result = "skip: unshare(CLONE_NEWNET) not permitted";
        } else if (!Shell("ip link set lo up")) {
            result = "skip: the ip command cannot configure the namespace";
        } else {
            result = body();
        }
        ssize_t written = write(fds[1], result.data(), result.size());
        (void)written;
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (timedOut) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (timedOut) return "the namespace child overran its time and was killed";
    if (!WIFEXITED(status)) return "the namespace child died of signal " + std::to_string(WTERMSIG(status)) + ": " + result;
    if (WEXITSTATUS(status) != 0) return "the namespace child exited with " + std::to_string(WEXITSTATUS(status)) + ": " + result;
    return result;
}

} // namespace zeltest

#endif
