// Shared pieces of the socket engine and asynchronous sender tests: loopback sockets, a log
// listener that other threads may write to while a test waits for a record, and a thread that
// runs an engine.
#ifndef ZEL_TESTS_SOCKET_ENGINE_TEST_H
#define ZEL_TESTS_SOCKET_ENGINE_TEST_H

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Transport/ZelSocket.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTransportLog.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTimeUnits.h"

namespace zeltest {

constexpr ZelTime kSecond = 1000 * kMs;
// Every wait of a test ends by this bound, so that a fault fails the test instead of hanging it.
constexpr ZelTime kBound = 10 * kSecond;

// A log listener safe to write from any thread while the test waits for a record.
class SharedLog {
public:
    explicit SharedLog(const char *filter = "all")
    {
        ZelLogListenerConstruct(&listener_, &SharedLog::Callback, this, ZelLogCapture::Heap());
        EXPECT_TRUE(ZelLogListenerSetLevelsAndCategories(&listener_, filter, false)) << filter;
        EXPECT_TRUE(ZelLogAddListener(&listener_));
    }
    ~SharedLog()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }
    SharedLog(const SharedLog &) = delete;
    SharedLog &operator=(const SharedLog &) = delete;

    struct Record {
        ZelUint level;
        ZelInt category;
        std::string function;
        std::string message;
    };
    std::size_t Count(const std::string &text, ZelInt level = -1) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto &r : records_) {
            n += r.message.find(text) != std::string::npos && (level < 0 || r.level == static_cast<ZelUint>(level));
        }
        return n;
    }
    std::vector<Record> Matching(const std::string &text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Record> out;
        for (const auto &r : records_) {
            if (r.message.find(text) != std::string::npos) out.push_back(r);
        }
        return out;
    }
    // True once `count` records contain the text; false after the bound.
    bool WaitFor(const std::string &text, std::size_t count = 1) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::nanoseconds(kBound), [&] {
            std::size_t n = 0;
            for (const auto &r : records_) n += r.message.find(text) != std::string::npos;
            return n >= count;
        });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }

private:
    static void Callback(ZelLogListener *l, const ZelLogRecord *r)
    {
        auto *self = static_cast<SharedLog *>(l->data);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->records_.push_back({r->level, r->category, r->function, r->message});
        }
        self->cv_.notify_all();
    }
    ZelLogListener listener_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Record> records_;
};

inline ZelSocketAddress Addr(const char *text)
{
    ZelSocketAddress sa{};
    EXPECT_NE(ZelSocketAddressConstructFromString(&sa, text), nullptr) << text;
    return sa;
}

// A non-blocking UDP socket bound to a free loopback port.
struct Udp {
    ZelSocket s{-1, 0, -1};
    ZelSocketAddress local{};
    Udp()
    {
        const ZelSocketAddress any = Addr("127.0.0.1:0");
        EXPECT_NE(ZelSocketConstruct(&s, AF_INET, SOCK_DGRAM, IPPROTO_UDP), nullptr);
        EXPECT_EQ(ZelSocketBind(&s, &any), ZEL_SOCKETSTATUS_Ok);
        EXPECT_EQ(ZelSocketGetLocalAddress(&s, &local), ZEL_SOCKETSTATUS_Ok);
        EXPECT_EQ(ZelSocketSetNonBlocking(&s), ZEL_SOCKETSTATUS_Ok);
    }
    ~Udp() { ZelSocketClose(&s); }
    Udp(const Udp &) = delete;
    Udp &operator=(const Udp &) = delete;
    void SendTo(const Udp &to, const std::string &data = "x")
    {
        ZelUint sent = 0;
        EXPECT_EQ(ZelSocketSendTo(&s, data.data(), static_cast<ZelUint>(data.size()), 0, &sent, &to.local),
                  ZEL_SOCKETSTATUS_Ok);
    }
    // Reads every datagram waiting; their number.
    int Drain()
    {
        char buf[2048];
        int n = 0;
        ZelUint got = 0;
        while (ZelSocketRecv(&s, buf, sizeof buf, 0, &got) == ZEL_SOCKETSTATUS_Ok) ++n;
        return n;
    }
};

// A connected pair of non-blocking TCP sockets on loopback.
struct Tcp {
    ZelSocket client{-1, 0, -1};
    ZelSocket server{-1, 0, -1};
    Tcp()
    {
        const ZelSocketAddress any = Addr("127.0.0.1:0");
        ZelSocket listening;
        EXPECT_NE(ZelSocketTcpConstructListening(&listening, &any, false), nullptr);
        ZelSocketAddress at{};
        EXPECT_EQ(ZelSocketGetLocalAddress(&listening, &at), ZEL_SOCKETSTATUS_Ok);
        EXPECT_NE(ZelSocketTcpConstruct(&client, AF_INET), nullptr);
        EXPECT_EQ(ZelSocketConnect(&client, &at), ZEL_SOCKETSTATUS_Ok);
        ZelSocketAddress remote{};
        EXPECT_NE(ZelSocketAccept(&server, &listening, &remote, nullptr), nullptr);
        ZelSocketClose(&listening);
        EXPECT_EQ(ZelSocketSetNonBlocking(&client), ZEL_SOCKETSTATUS_Ok);
        EXPECT_EQ(ZelSocketSetNonBlocking(&server), ZEL_SOCKETSTATUS_Ok);
    }
    ~Tcp()
    {
        ZelSocketClose(&client);
        ZelSocketClose(&server);
    }
    Tcp(const Tcp &) = delete;
    Tcp &operator=(const Tcp &) = delete;
};

inline bool WaitReadable(const ZelSocket &s, int ms = 5000)
{
    pollfd p{s.handle, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Writes filler bytes until the socket takes no more; how many it took.
inline std::size_t FillSocket(ZelSocket *s)
{
    static const std::string chunk(65536, 'f');
    std::size_t total = 0;
    ZelUint sent = 0;
    while (ZelSocketSend(s, chunk.data(), static_cast<ZelUint>(chunk.size()), 0, &sent) == ZEL_SOCKETSTATUS_Ok) total += sent;
    return total;
}

// Reads what is waiting on a non-blocking socket (no wait) into out; the number of bytes.
inline std::size_t ReadAvailable(ZelSocket *s, std::string *out)
{
    char buf[65536];
    std::size_t total = 0;
    ZelUint got = 0;
    while (ZelSocketRecv(s, buf, sizeof buf, 0, &got) == ZEL_SOCKETSTATUS_Ok && got != 0) {
        if (out != nullptr) out->append(buf, got);
        total += got;
    }
    return total;
}

// Reads until `want` bytes arrived or the bound passed.
inline std::string ReadExactly(ZelSocket *s, std::size_t want)
{
    std::string out;
    const ZelTime end = Now() + kBound;
    while (out.size() < want && Now() < end) {
        if (!WaitReadable(*s, 100)) continue;
        if (ReadAvailable(s, &out) == 0) break; // readable with nothing to read: the peer closed
    }
    return out;
}

// Runs an engine on its own thread until stopped.
class EngineThread {
public:
    explicit EngineThread(ZelSocketEngine *se) : se_(se)
    {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const ZelSocketEngineExecuteStatus st = ZelSocketEngineExecute(se_, Now() + 50 * kMs);
                if (st == ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed) break;
                cycles_.fetch_add(1);
            }
        });
    }
    ~EngineThread() { Stop(); }
    void Stop()
    {
        if (!thread_.joinable()) return;
        stop_.store(true);
        ZelSocketEngineUserWakeup(se_);
        thread_.join();
    }
    long cycles() const { return cycles_.load(); }

private:
    ZelSocketEngine *se_;
    std::atomic<bool> stop_{false};
    std::atomic<long> cycles_{0};
    std::thread thread_;
};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelTimeInitialize());
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelTransportLogCategoriesInitialize());
    }
    void TearDown() override { ZelLogUninitialize(); }
};

} // namespace zeltest

#endif
