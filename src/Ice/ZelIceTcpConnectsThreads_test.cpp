// A hostile offer over ICE-TCP on real loopback sockets and the virtual clock: the caller names
// 99 passive TCP candidates per component (two components), where the callee's active candidate
// has to connect for each check. Where every SYN is dropped (a listener whose backlog is full, as
// a third party's address that never answers looks) and where every connect is refused (a bound
// port that does not listen), the callee opens at most one connection per Ta, never has more than
// ZEL_ICE_MAX_PENDING_CONNECTS of them under way or holds more descriptors than that, and still
// tries every pair once before checking ends with failure; nothing is left sending SYNs after.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "common/ZelIceTestBed.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace ice_tcp_connects_test {

constexpr ZelTime kMs = 1000000;
constexpr ZelTime kSecond = 1000 * kMs;
constexpr int kCandidates = 99;
constexpr ZelUint kComponents = 2;

// A loopback TCP port the test holds: bound only (a connect is refused), or listening with a full
// backlog (a connect's SYNs are dropped, so it stays under way).
class HeldPort {
public:
    explicit HeldPort(bool silent)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
        if (!silent) return;
        // Backlog 0 takes one connection; it is made now and never accepted, so the queue stays full.
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        if (listen(listener_, 0) != 0 || filler_ < 0 || connect(filler_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) port_ = 0;
    }
    ~HeldPort()
    {
        if (filler_ >= 0) close(filler_);
        if (listener_ >= 0) close(listener_);
    }
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;
    int port() const { return port_; }

private:
    int listener_ = -1, filler_ = -1, port_ = 0;
};

// What the kernel says of this process's connects (the agent's are the only ones it makes while
// checks run; the held ports' own connections are made before): the sockets still sending SYNs,
// and every one that ever did, by its inode.
struct Syns {
    std::set<std::string> everSent;
    std::size_t Pending()
    {
        std::size_t n = 0;
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::atoi(e.path().filename().c_str());
            tcp_info info{};
            socklen_t len = sizeof info;
            if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_state != TCP_SYN_SENT) continue;
            std::error_code error;
            const std::string inode = std::filesystem::read_symlink(e.path(), error).string(); // "socket:[n]"
            if (error) continue;
            everSent.insert(inode);
            ++n;
        }
        return n;
    }
};

std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

struct Completion {
    std::atomic<bool> done{false};
    std::atomic<bool> success{false};
    static void Complete(ZelIceMediaStream *, ZelBool success, const ZelIceMediaStreamInstance *, void *data)
    {
        auto *c = static_cast<Completion *>(data);
        c->success = success != 0;
        c->done = true;
    }
};

class ThreadsIceTcpConnects : public zeltest::IceTestBed {
protected:
    ThreadsIceTcpConnects() : IceTestBed(true, Driven, true) {}
    zeltest::VirtualClock clock;
};

TEST_F(ThreadsIceTcpConnects, AHostileOfferOfPassiveCandidatesGetsPacedBoundedConnectsThatAllEnd)
{
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "SYNs dropped" : "connects refused");
        ZelLogCapture log("=debug@ZelIce");
        std::vector<std::unique_ptr<HeldPort>> held;
        Syns syns;
        for (int i = 0; i < kCandidates; ++i) {
            held.push_back(std::make_unique<HeldPort>(silent));
            ASSERT_NE(held.back()->port(), 0);
        }

        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ZelTransportAddress a;
        ASSERT_EQ(ZelTransportAddressConstructFromString(&a, Tcp(), "127.0.0.1:0", 11), &a);
        ZelTransportAddressSetDefault(&a, true);
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
        ZelTransportAddressDestruct(&a);
        const std::size_t before = OpenDescriptors();
        ZelIceMediaStream st;
        ASSERT_EQ(ZelIceMediaStreamConstruct(&st, kComponents, &session, &v, nullptr, nullptr, nullptr, nullptr, heap), &st);
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
        clock.RunFor(Timers(), 100 * kMs);

        // The callee's side: the caller offered, so the callee is controlled.
        ZelString ufrag, password;
        ZelStringConstructDefault(&ufrag, heap);
        ZelStringConstructDefault(&password, heap);
        ZelStringAssignCStr(&ufrag, "evil");
        ZelStringAssignCStr(&password, "evilPasswordOf22chars!");
        ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&st, &ufrag, &password, false, false, nullptr));
        ZelStringDestruct(&password);
        ZelStringDestruct(&ufrag);
        for (ZelUint comp = 1; comp <= kComponents; ++comp) {
            ZelVector_ZelTransportAddressClear(&v);
            int n = 0;
            for (const auto &port : held) {
                const std::string text = "127.0.0.1:" + std::to_string(port->port());
                ASSERT_EQ(ZelTransportAddressConstructFromString(&a, Tcp(), text.c_str(), text.size()), &a);
                ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, std::to_string(++n).c_str(), heap));
                ZelTransportAddressSetPriority(&a, 2120613887u - ZelUint32(n) - 256 * (comp - 1));
                ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_Host);
                ZelTransportAddressSetConnectionMode(&a, ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive);
                ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
                ZelTransportAddressDestruct(&a);
            }
            ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&st, comp, nullptr, &v));
        }
        ZelVector_ZelTransportAddressDestruct(&v);

        const std::size_t baseline = OpenDescriptors();
        Completion completion;
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, Completion::Complete, &completion));
        const auto over = [baseline] {
            const std::size_t n = OpenDescriptors();
            return n > baseline ? n - baseline : 0;
        };
        std::size_t peakPending = 0, peakDescriptors = 0, mostInOneTick = 0;
        bool heldWithinBound = true;
        std::size_t started = log.Count("Connection in progress to ICE Peer for connectivity check"); // the first, at once
        const ZelTime begin = clock.Now();
        // A refusal the engine thread has not reported yet fails at the connect timeout all the same.
        while (!completion.done && clock.Now() - begin < 600 * kSecond) {
            clock.RunFor(Timers(), 20 * kMs); // one tick of Ta
            peakPending = std::max(peakPending, syns.Pending());
            peakDescriptors = std::max(peakDescriptors, over());
            // A destroyed connection's descriptor closes on the transport's engine thread a moment
            // later: what the callee holds is what remains once that thread got to it.
            if (heldWithinBound) {
                heldWithinBound = zeltest::WaitUntil([&] { return over() <= std::size_t(ZEL_ICE_MAX_PENDING_CONNECTS); });
            }
            const std::size_t now = log.Count("Connection in progress to ICE Peer for connectivity check");
            mostInOneTick = std::max(mostInOneTick, now - started);
            started = now;
        }
        ASSERT_TRUE(completion.done);
        const ZelTime took = clock.Now() - begin;
        std::printf("[ figures ] %s: %zu connects started (%zu seen sending SYNs), at most %zu in one Ta, peak %zu under way, "
                    "peak %zu descriptors over the baseline (%s), checking over after %.1f s\n",
                    silent ? "SYNs dropped" : "connects refused", started, syns.everSent.size(), mostInOneTick, peakPending,
                    peakDescriptors, heldWithinBound ? "each time back within the bound at once" : "not back within the bound",
                    double(took) / double(kSecond));
        EXPECT_FALSE(completion.success);
        // Every pair was tried once: none was left out, none twice.
        EXPECT_EQ(started, std::size_t(kCandidates) * kComponents);
        if (silent) EXPECT_EQ(syns.everSent.size(), std::size_t(kCandidates) * kComponents);
        EXPECT_LE(mostInOneTick, 1u);
        EXPECT_LE(peakPending, std::size_t(ZEL_ICE_MAX_PENDING_CONNECTS));
        EXPECT_TRUE(heldWithinBound);

        // A linger interval on only the selected pairs (none) remain; nothing is left sending SYNs.
        clock.RunFor(Timers(), 2 * kSecond);
        EXPECT_EQ(syns.Pending(), 0u);
        ZelIceMediaStreamDestruct(&st);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return OpenDescriptors() == before; })) << OpenDescriptors() << " vs " << before;
    }
}

} // namespace ice_tcp_connects_test
