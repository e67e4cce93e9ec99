// ICE over a real relay: one agent gathers on the TURN UDP transport towards coturn (its only
// candidates are relayed ones), the other on plain UDP; they check, nominate and select pairs
// through the relay, and media goes both ways through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelUdpTransport.h"
#include "Turn/ZelTurnClient.h"
#include "Turn/ZelTurnTransport.h"
#include "common/ZelCoturn.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace ice_turn_test {

// One agent: a session, one stream of two components on an interface of `transport`.
struct RelayAgent {
    // The stream is constructed on the session, so Start builds the session first and Stop
    // destroys it last.
    ZelIceMultimediaSession session{};
    ZelIceMediaStream stream{};
    zeltest::Gate done;
    std::atomic<bool> success{false};
    // Guards received, which Packet appends to while the test polls its size; code that touches
    // the vector takes this lock first.
    std::mutex mutex;
    std::vector<std::pair<ZelUint, std::string>> received;

    static void Complete(ZelIceMediaStream *, ZelBool ok, const ZelIceMediaStreamInstance *, void *data)
    {
        // The agent arrives through the callback's data argument, which is the pointer given to
        // ZelIceMediaStreamStartConnectivityChecking. Packet has no such argument and reads the
        // stream's userData instead.
        auto *a = static_cast<RelayAgent *>(data);
        // The result is stored before the gate opens, so a thread released by done.Wait() reads
        // the final value.
        a->success = ok != 0;
        a->done.Open();
    }
    static void Packet(ZelIceMediaStream *stream, ZelUint component, const ZelUint8 *bytes, ZelSizeT length,
                       const ZelTransportAddress *, ZelTime)
    {
        auto *a = static_cast<RelayAgent *>(stream->userData);
        std::lock_guard<std::mutex> lock(a->mutex);
        // Copies the payload with its component number, so the test can compare contents later
        // without relying on the buffer after the callback returns.
        a->received.emplace_back(component, std::string(reinterpret_cast<const char *>(bytes), length));
    }
    static void Gathered(ZelIceMediaStream *, ZelBool complete, ZelBool ok, const ZelIceMediaStreamInstance *, void *data)
    {
        auto *a = static_cast<RelayAgent *>(data);
        // Reports with complete unset are ignored: the gate stands for the end of gathering, not
        // for the first candidate. As in Complete, the result is written before the gate opens.
        if (complete) {
            a->gatherSuccess = ok != 0;
            a->gathered.Open();
        }
    }
    zeltest::Gate gathered;
    std::atomic<bool> gatherSuccess{false};

    // Builds the session, then a stream on one loopback interface, and starts gathering. The
    // transport given here is the only difference between the two agents: with the relay transport
    // the same address string leads to relayed candidates. False means a construction or the start
    // of gathering failed; gathering itself may still be running when true is returned.
    bool Start(ZelTimerManager *tm, ZelTransport *transport, ZelAllocator *heap)
    {
        if (ZelIceMultimediaSessionConstruct(&session, tm, heap) == nullptr) return false;
        ZelVector_ZelTransportAddress ifaces;
        ZelVector_ZelTransportAddressConstruct(&ifaces, heap);
        ZelTransportAddress a;
        // Port 0 leaves the choice of port to the system, so runs do not collide on a fixed one.
        // The length counts the text without its terminator: 9 characters of address plus ":0"
        // make 11.
        EXPECT_EQ(ZelTransportAddressConstructFromString(&a, transport, "127.0.0.1:0", 11), &a);
        EXPECT_TRUE(ZelVector_ZelTransportAddressPushBack(&ifaces, &a));
        ZelTransportAddressDestruct(&a);
        // The 2 is the number of components, addressed as 1 and 2 in the rest of the test. Passing
        // this is what lets Packet find its agent again through userData.
        const bool made = ZelIceMediaStreamConstruct(&stream, 2, &session, &ifaces, nullptr, Packet, nullptr, this, heap) != nullptr;
        ZelVector_ZelTransportAddressDestruct(&ifaces);
        ZelBool complete = false;
        if (!made || !ZelIceMediaStreamStartAddressGathering(&stream, nullptr, Gathered, this, &complete)) return false;
        // Gathering can be finished by the time the call returns, reported through complete.
        // Opening the gate here lets callers wait on gathered in both cases.
        if (complete) gathered.Open(), gatherSuccess = true;
        return true;
    }
    void Stop()
    {
        ZelIceMediaStreamDestruct(&stream);
        ZelIceMultimediaSessionDestruct(&session);
    }
    // Returns one entry per local candidate, in the order the stream lists them, so comparing the
    // whole vector checks the number of candidates as well as their types.
    std::vector<ZelTransportAddressType> CandidateTypes(ZelUint component, ZelAllocator *heap)
    {
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        EXPECT_TRUE(ZelIceMediaStreamGetLocalCandidates(&stream, component, nullptr, &v, true));
        std::vector<ZelTransportAddressType> types;
        for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&v); ++i)
            types.push_back(*ZelTransportAddressGetType(ZelVector_ZelTransportAddressAt(&v, i)));
        ZelVector_ZelTransportAddressDestruct(&v);
        return types;
    }
};

// Gives `to` the description of `from`.
void DescribeTo(RelayAgent *from, RelayAgent *to, bool offerer, ZelAllocator *heap)
{
    // Stands in for signalling: credentials first, then the addresses of each component.
    // Everything is read from one stream and written into the other, so one call describes one
    // direction and the test needs two.
    ZelString ufrag, password;
    ZelStringConstructDefault(&ufrag, heap);
    ZelStringConstructDefault(&password, heap);
    ZelBool flag = false;
    EXPECT_TRUE(ZelIceMediaStreamGetLocalCredentials(&from->stream, nullptr, &ufrag, &password, &flag));
    // The offerer flag goes to the receiving stream. The test passes true when a receives and
    // false when b receives, so the two agents hold opposite values.
    EXPECT_TRUE(ZelIceMediaStreamSetRemoteIceState(&to->stream, &ufrag, &password, false, offerer, nullptr));
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
    for (ZelUint component : {1u, 2u}) {
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        EXPECT_TRUE(ZelIceMediaStreamGetLocalCandidates(&from->stream, component, nullptr, &v, true));
        // An empty list is reported here, where the cause is visible, rather than later as
        // connectivity checks that have nothing to try.
        EXPECT_FALSE(ZelVector_ZelTransportAddressEmpty(&v));
        EXPECT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&to->stream, component, nullptr, &v));
        ZelVector_ZelTransportAddressDestruct(&v);
    }
}

class ThreadsIceOverTurn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each step builds on the earlier ones: the engine needs the initialised modules, and the
        // UDP transport needs the engine. A failed ASSERT leaves SetUp at once, yet googletest
        // still calls TearDown, so the have flags record how far construction came.
        ASSERT_TRUE(ZelIceInitialize());
        ASSERT_TRUE(ZelTurnInitialize());
        ASSERT_NE(ZelSocketEngineConstruct(&engine, heap), nullptr);
        engineThread = std::make_unique<zeltest::EngineThread>(&engine);
        ZelSocketEngine *engines[] = {&engine};
        ASSERT_NE(ZelUdpTransportConstruct(&udp, engines, 1, heap), nullptr);
        haveUdp = true;
        ASSERT_NE(ZelTimerLoopConstruct(&loop, "IceTurnTimers", 0, 1, heap), nullptr);
        haveLoop = true;
    }
    void TearDown() override
    {
        // The TURN transport goes first because it was built on both the UDP transport and the
        // loop's timer manager. The engine thread is stopped before the UDP transport and the
        // engine it runs are destroyed.
        if (haveTurn) ZelTurnUdpTransportDestruct(&turn);
        if (haveLoop) ZelTimerLoopDestruct(&loop);
        engineThread.reset();
        if (haveUdp) ZelUdpTransportDestruct(&udp);
        ZelSocketEngineDestruct(&engine);
        ZelTurnUninitialize();
        ZelIceUninitialize();
    }
    // Stacks a TURN transport on the fixture's UDP transport, with coturn's address as the server.
    // The fixture keeps ownership, and haveTurn tells TearDown whether there is something to
    // destroy.
    ZelTransport *Turn(const zeltest::Coturn &coturn)
    {
        ZelSocketAddress sa;
        EXPECT_NE(ZelSocketAddressConstructFromString(&sa, coturn.Address().c_str()), nullptr);
        ZelTransportAddress server;
        EXPECT_NE(ZelTransportAddressConstructFromSocketAddress(&server, ZelUdpTransportGetTransport(&udp), &sa), nullptr);
        haveTurn = ZelTurnUdpTransportConstruct(&turn, ZelUdpTransportGetTransport(&udp), nullptr, &server,
                                                zeltest::Coturn::kUser, zeltest::Coturn::kPassword,
                                                ZelTimerLoopGetTimerManager(&loop), heap) != nullptr;
        ZelTransportAddressDestruct(&server);
        EXPECT_TRUE(haveTurn);
        return ZelTurnUdpTransportGetTransport(&turn);
    }

    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelSocketEngine engine{};
    std::unique_ptr<zeltest::EngineThread> engineThread;
    ZelUdpTransport udp{};
    bool haveUdp = false;
    ZelTimerLoop loop{};
    bool haveLoop = false;
    ZelTurnUdpTransport turn{};
    bool haveTurn = false;
};

TEST_F(ThreadsIceOverTurn, RelayedCandidatesCarryChecksAndMediaThroughCoturn)
{
    zeltest::Coturn coturn;
    // Comes before Turn, which needs the address of a running server.
    ZEL_REQUIRE_PEER(coturn.ready(), "coturn (tools/install-deps.sh)");
    ZelTransport *relay = Turn(coturn);
    // Capture starts before the agents do, so the connectivity messages counted below cannot be
    // missed.
    zeltest::SharedLog log("info@ZelIce");
    RelayAgent a, b;
    ASSERT_TRUE(a.Start(ZelTimerLoopGetTimerManager(&loop), relay, heap));
    ASSERT_TRUE(b.Start(ZelTimerLoopGetTimerManager(&loop), ZelUdpTransportGetTransport(&udp), heap));
    // A's candidates become relayed ones once coturn has granted the allocations.
    ASSERT_TRUE(a.gathered.Wait());
    ASSERT_TRUE(a.gatherSuccess);
    for (ZelUint component : {1u, 2u}) {
        // Equality with a one-element vector demands exactly one candidate per component; an
        // additional host candidate would fail the test, since it would offer a path around the
        // relay.
        EXPECT_EQ(a.CandidateTypes(component, heap), std::vector<ZelTransportAddressType>{ZEL_TRANSPORTADDRESS_TYPE_Relayed})
            << component;
    }
    // Both directions are described before either side starts checking, so each agent already has
    // the other's credentials and addresses when checks begin.
    DescribeTo(&b, &a, true, heap);
    DescribeTo(&a, &b, false, heap);
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, nullptr, RelayAgent::Complete, &a));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, nullptr, RelayAgent::Complete, &b));
    ASSERT_TRUE(a.done.Wait());
    ASSERT_TRUE(b.done.Wait());
    EXPECT_TRUE(a.success);
    EXPECT_TRUE(b.success);
    // Two agents with two components each give 2 x 2 = 4 established pairs; the comparison is a
    // lower bound, so further messages do no harm.
    EXPECT_GE(log.Count("ICE Connectivity established using"), 4u);
    // B's selected remote address is A's relayed address: the pairs run through coturn.
    for (ZelUint component : {1u, 2u}) {
        ZelTransportAddress remote;
        ZelTransportAddressConstruct(&remote, nullptr);
        ASSERT_TRUE(ZelIceMediaStreamGetSelectedRemoteAddress(&b.stream, component, nullptr, &remote));
        EXPECT_EQ(*ZelTransportAddressGetType(&remote), ZEL_TRANSPORTADDRESS_TYPE_Relayed) << component;
        ZelTransportAddressDestruct(&remote);
    }
    for (ZelUint component : {1u, 2u}) {
        // The component number is part of the text, so a packet delivered on the wrong component
        // shows up as a mismatch.
        const std::string text = "relayed media " + std::to_string(component);
        ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, component, text.data(), ZelUint(text.size())));
        ASSERT_TRUE(ZelIceMediaStreamSend(&b.stream, component, text.data(), ZelUint(text.size())));
    }
    for (RelayAgent *x : {&a, &b}) {
        // The predicate takes the lock for each poll and drops it between polls, which leaves
        // Packet free to append.
        ASSERT_TRUE(zeltest::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(x->mutex);
            return x->received.size() >= 2;
        }));
        std::lock_guard<std::mutex> lock(x->mutex);
        // The two components may arrive in either order. Sorting orders the pairs by component,
        // and the equality then also rejects extra or duplicated packets.
        std::sort(x->received.begin(), x->received.end());
        EXPECT_EQ(x->received,
                  (std::vector<std::pair<ZelUint, std::string>>{{1, "relayed media 1"}, {2, "relayed media 2"}}));
    }
    // RelayAgent has no destructor that does this, and the streams must be gone before TearDown
    // destroys the timer loop and the transports under them.
    a.Stop();
    b.Stop();
}

} // namespace ice_turn_test
