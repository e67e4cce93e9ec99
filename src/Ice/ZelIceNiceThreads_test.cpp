// Our agent against libnice's on loopback (tests/peers/nice_peer): the descriptions go both ways,
// both agents check, one nominates, both components become ready on both sides, our INFO record
// tells of each established component, and what we send on the selected pairs comes back echoed.
// The roles vary: we control and libnice, controlled, answers; libnice controls with regular or
// aggressive nomination; libnice is a lite agent and we control; both start controlling, or both
// controlled, and role conflicts settle it. One run goes over TCP.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelIceSdp.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelIceTestBed.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace ice_nice_test {

#ifdef ZEL_NICE_PEER
constexpr const char *kNicePeer = ZEL_NICE_PEER;
#else
// Both tests check for this null with ZEL_REQUIRE_PEER before the pointer is used as an argv
// string, which must not be built from null.
constexpr const char *kNicePeer = nullptr;
#endif

// Complete finds its object through the data pointer given when checks start, Packet through the
// user data given when the stream is constructed. The two can therefore be different objects, as
// in the restart test, where packets keep going to the first one.
struct Ours {
    zeltest::Gate done;
    std::atomic<bool> success{false};
    std::mutex mutex;
    std::vector<std::pair<ZelUint, std::string>> received;
    static void Complete(ZelIceMediaStream *, ZelBool ok, const ZelIceMediaStreamInstance *, void *data)
    {
        auto *o = static_cast<Ours *>(data);
        // Stored before the gate opens, so a test woken by the gate reads the final result; the
        // gate opens on failure too.
        o->success = ok != 0;
        o->done.Open();
    }
    static void Packet(ZelIceMediaStream *stream, ZelUint component, const ZelUint8 *bytes, ZelSizeT length,
                       const ZelTransportAddress *, ZelTime)
    {
        auto *o = static_cast<Ours *>(stream->userData);
        std::lock_guard<std::mutex> lock(o->mutex);
        o->received.emplace_back(component, std::string(reinterpret_cast<const char *>(bytes), length));
    }
};

class ThreadsIceNice : public zeltest::IceTestBed {
protected:
    ThreadsIceNice() : IceTestBed(true, OwnThread, true) {}

};

TEST_F(ThreadsIceNice, BothComponentsReadyOnBothSidesAndMediaEchoed)
{
    ZEL_REQUIRE_PEER(kNicePeer != nullptr, "libnice's agent (Debian package libnice-dev) for tests/peers/nice_peer");
    struct Row {
        // More than a label: the choice of offerer below compares it with the last two names, so
        // renaming either of those rows would change the role we start in.
        const char *name;
        bool niceControlling;
        const char *mode;
        bool tcp;
    } rows[] = {
        {"we control, libnice answers", false, "regular", false},
        {"libnice controls, regular nomination", true, "regular", false},
        {"libnice controls, aggressive nomination", true, "aggressive", false},
        {"libnice is lite, we control", false, "lite", false},
        {"over TCP, we control", false, "regular", true},
        {"both controlling", true, "regular", false},
        {"both controlled", false, "regular", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        zeltest::SharedLog log("info@ZelIce");
        std::vector<std::string> niceLines;
        zeltest::PeerProgram program;
        program.argv = {kNicePeer, r.niceControlling ? "1" : "0", r.mode, r.tcp ? "tcp" : "udp", "30"};
        // The predicate fills niceLines by reference, so the vector is declared before the program
        // and process that use it.
        program.ready = [&niceLines](zeltest::PeerProcess &p) {
            return p.ReadUntil("SDP-END", std::chrono::milliseconds(200), &niceLines).has_value();
        };
        zeltest::PeerProcess nice(program);
        ASSERT_TRUE(nice.ready()) << "libnice's peer gave no description";
        const zeltest::IceSdp theirs = zeltest::IceSdp::Parse(niceLines);
        ASSERT_FALSE(theirs.ufrag.empty());
        ASSERT_FALSE(theirs.candidates.empty());

        Ours ours;
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ZelTransportAddress a;
        ZelTransport *t = r.tcp ? Tcp() : Udp();
        ASSERT_EQ(ZelTransportAddressConstructFromString(&a, t, "127.0.0.1:0", 11), &a);
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
        ZelTransportAddressDestruct(&a);
        ZelIceMediaStream st;
        ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 2, &session, &v, nullptr, Ours::Packet, nullptr, &ours, heap), &st);
        // From here v is scratch space for remote addresses and then local candidates, and each
        // use clears it first, or component 2 would also carry the addresses of component 1.
        ZelVector_ZelTransportAddressClear(&v);
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));

        ZelString ufrag, password;
        ZelStringConstructDefault(&ufrag, heap);
        ZelStringConstructDefault(&password, heap);
        ZelStringAssignCStr(&ufrag, theirs.ufrag.c_str());
        ZelStringAssignCStr(&password, theirs.password.c_str());
        const bool lite = std::string(r.mode) == "lite";
        // We offer unless libnice controls; in the last two rows both sides start in one role.
        const std::string name = r.name;
        // The plain rule is the opposite of niceControlling: row 1 has false, so we offer; row 2
        // has true, so we do not. For "both controlling" it would give false and is forced to
        // true, for "both controlled" it would give true and is forced to false, which leaves the
        // two sides with the same role to settle.
        const bool offerer = name == "both controlling" ? true : name == "both controlled" ? false : !r.niceControlling;
        ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&st, &ufrag, &password, lite, offerer, nullptr));
        for (unsigned component : {1u, 2u}) {
            ZelVector_ZelTransportAddressClear(&v);
            theirs.Addresses(component, t, &v, heap);
            ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&st, component, nullptr, &v));
        }
        // Ours to them.
        ZelBool flag = false;
        ASSERT_TRUE(ZelIceMediaStreamGetLocalCredentials(&st, nullptr, &ufrag, &password, &flag));
        std::string sdp;
        // libnice gets its own media lines back, followed by our credentials and candidates in
        // place of its own.
        for (const std::string &line : theirs.mediaLines) sdp += line + "\n";
        sdp += "a=ice-ufrag:" + std::string(ZelStringCStr(&ufrag)) + "\n";
        sdp += "a=ice-pwd:" + std::string(ZelStringCStr(&password)) + "\n";
        for (unsigned component : {1u, 2u}) {
            ZelVector_ZelTransportAddressClear(&v);
            ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&st, component, nullptr, &v, true));
            for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&v); ++i) {
                sdp += zeltest::IceSdp::CandidateLine(ZelVector_ZelTransportAddressAt(&v, i), component) + "\n";
            }
        }
        ZelStringDestruct(&password);
        ZelStringDestruct(&ufrag);
        ZelVector_ZelTransportAddressDestruct(&v);
        ASSERT_TRUE(nice.Write(sdp + "END\n"));
        const auto parsed = nice.ReadUntil("PARSED", std::chrono::seconds(5));
        ASSERT_TRUE(parsed.has_value());
        // The whole line is compared, so PARSED 0 fails while a line such as PARSED 4 passes.
        EXPECT_NE(*parsed, "PARSED 0");

        // Starts after libnice has acknowledged our description, so it already has our credentials
        // when the first checks reach it.
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, Ours::Complete, &ours));
        ASSERT_TRUE(ours.done.Wait());
        EXPECT_TRUE(ours.success);
        EXPECT_GE(log.Count("ICE Connectivity established using"), 2u);
        for (ZelUint component : {1u, 2u}) {
            // Over TCP the selected pair's local candidate is an active or passive one.
            ZelTransportAddress chosen;
            ZelTransportAddressConstruct(&chosen, nullptr);
            ASSERT_TRUE(ZelIceMediaStreamGetSelectedBaseLocalAddress(&st, component, nullptr, &chosen));
            // A UDP address has no connection mode, so the pointer must be null in those rows and
            // set in the TCP row.
            EXPECT_EQ(ZelTransportAddressGetConnectionMode(&chosen) != nullptr, r.tcp);
            ZelTransportAddressDestruct(&chosen);
        }

        // libnice's side: both components ready (with the pairs it selected).
        std::vector<std::string> lines;
        bool ready1 = false, ready2 = false;
        // The components may become ready in either order, and other lines may lie between, so
        // each flag stays set once seen. An empty line ends the wait, and the check below then
        // fails with what was collected.
        while (!(ready1 && ready2)) {
            const std::string line = nice.ReadLine(std::chrono::seconds(10));
            if (line.empty()) break;
            lines.push_back(line);
            ready1 = ready1 || line == "STATE 1 ready";
            ready2 = ready2 || line == "STATE 2 ready";
        }
        EXPECT_TRUE(ready1 && ready2) << "libnice said:\n" << [&] {
            std::string all;
            for (const std::string &l : lines) all += l + "\n";
            return all;
        }();

        // Media goes out on our selected pairs and comes back echoed.
        for (ZelUint component : {1u, 2u}) {
            const std::string text = "hello " + std::to_string(component);
            ASSERT_TRUE(ZelIceMediaStreamSend(&st, component, text.data(), ZelUint(text.size())));
        }
        EXPECT_TRUE(zeltest::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(ours.mutex);
            return ours.received.size() >= 2;
        }));
        {
            std::lock_guard<std::mutex> lock(ours.mutex);
            // Echoes of the two components may arrive in either order; pairs sort by component
            // first, so {2, "hello 2"}, {1, "hello 1"} ends up as expected. Comparing the whole
            // vector also catches a duplicate or an echo on the wrong component.
            std::sort(ours.received.begin(), ours.received.end());
            EXPECT_EQ(ours.received, (std::vector<std::pair<ZelUint, std::string>>{{1, "hello 1"}, {2, "hello 2"}}));
        }
        // Destructed while ours is still in scope, since the stream's callbacks write to it.
        ZelIceMediaStreamDestruct(&st);
    }
}

// A remote restart: libnice (controlling) restarts with new credentials; the new description
// makes our instance 2 (with the INFO record of a remote restart), which gathers, checks and
// completes, while media stays on instance 1 until then.
TEST_F(ThreadsIceNice, ARemoteRestartMakesInstanceTwoAndMediaMovesWhenItCompletes)
{
    ZEL_REQUIRE_PEER(kNicePeer != nullptr, "libnice's agent (Debian package libnice-dev) for tests/peers/nice_peer");
    zeltest::SharedLog log("info@ZelIce");
    std::vector<std::string> niceLines;
    zeltest::PeerProgram program;
    program.argv = {kNicePeer, "1", "regular", "udp", "40"};
    program.ready = [&niceLines](zeltest::PeerProcess &p) {
        return p.ReadUntil("SDP-END", std::chrono::milliseconds(200), &niceLines).has_value();
    };
    zeltest::PeerProcess nice(program);
    ASSERT_TRUE(nice.ready()) << "libnice's peer gave no description";

    Ours ours;
    ZelVector_ZelTransportAddress v;
    ZelVector_ZelTransportAddressConstruct(&v, heap);
    ZelTransportAddress a;
    ASSERT_EQ(ZelTransportAddressConstructFromString(&a, Udp(), "127.0.0.1:0", 11), &a);
    ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
    ZelTransportAddressDestruct(&a);
    ZelIceMediaStream st;
    ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 2, &session, &v, nullptr, Ours::Packet, nullptr, &ours, heap), &st);
    ZelVector_ZelTransportAddressDestruct(&v);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));

    // Applies libnice's description to the instance (empty handle: the stream's, a restart when new)
    // and gives libnice ours from that instance.
    const auto exchange = [&](const std::vector<std::string> &lines, ZelIceMediaStreamInstance *instance) {
        const zeltest::IceSdp theirs = zeltest::IceSdp::Parse(lines);
        ZelString ufrag, password;
        ZelStringConstructDefault(&ufrag, heap);
        ZelStringConstructDefault(&password, heap);
        ZelStringAssignCStr(&ufrag, theirs.ufrag.c_str());
        ZelStringAssignCStr(&password, theirs.password.c_str());
        // Has to come before the other calls: an empty handle is filled in here with the new
        // instance, which the calls below then address. Both flags are false, as libnice is a full
        // agent and controls.
        EXPECT_TRUE(ZelIceMediaStreamSetRemoteIceState(&st, &ufrag, &password, false, false, instance));
        // On the first exchange gathering was started already and this is skipped; a new instance
        // is still in Startup and needs local candidates before they can be listed below.
        if (ZelIceMediaStreamGetAddressGatheringState(&st, instance) == ZEL_ICEMEDIASTREAM_PHASESTATE_Startup) {
            EXPECT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, instance, nullptr, nullptr, nullptr));
        }
        ZelVector_ZelTransportAddress c;
        ZelVector_ZelTransportAddressConstruct(&c, heap);
        for (unsigned component : {1u, 2u}) {
            ZelVector_ZelTransportAddressClear(&c);
            theirs.Addresses(component, Udp(), &c, heap);
            EXPECT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&st, component, instance, &c));
        }
        ZelBool flag = false;
        EXPECT_TRUE(ZelIceMediaStreamGetLocalCredentials(&st, instance, &ufrag, &password, &flag));
        std::string sdp;
        for (const std::string &line : theirs.mediaLines) sdp += line + "\n";
        sdp += "a=ice-ufrag:" + std::string(ZelStringCStr(&ufrag)) + "\n";
        sdp += "a=ice-pwd:" + std::string(ZelStringCStr(&password)) + "\n";
        for (unsigned component : {1u, 2u}) {
            ZelVector_ZelTransportAddressClear(&c);
            EXPECT_TRUE(ZelIceMediaStreamGetLocalCandidates(&st, component, instance, &c, true));
            for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&c); ++i) {
                sdp += zeltest::IceSdp::CandidateLine(ZelVector_ZelTransportAddressAt(&c, i), component) + "\n";
            }
        }
        ZelVector_ZelTransportAddressDestruct(&c);
        ZelStringDestruct(&password);
        ZelStringDestruct(&ufrag);
        EXPECT_TRUE(nice.Write(sdp + "END\n"));
        // Waiting for the reply keeps the caller from starting checks before libnice has read our
        // candidates.
        EXPECT_TRUE(nice.ReadUntil("PARSED", std::chrono::seconds(5)).has_value());
    };
    const auto echoed = [&](const std::string &text) {
        {
            // Clearing keeps an earlier echo from satisfying the wait. The lock ends with this
            // block because Packet and the predicate below take the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(ours.mutex);
            ours.received.clear();
        }
        EXPECT_TRUE(ZelIceMediaStreamSend(&st, 1, text.data(), ZelUint(text.size())));
        return zeltest::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(ours.mutex);
            return !ours.received.empty() && ours.received.back().second == text;
        });
    };

    exchange(niceLines, nullptr);
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, Ours::Complete, &ours));
    ASSERT_TRUE(ours.done.Wait());
    ASSERT_TRUE(ours.success);
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&st), 1u);
    // Kept for comparing identity: the same socket must be selected until instance 2 completes,
    // and a different one afterwards.
    ZelTransportSocket *first = ZelIceMediaStreamGetSocket(&st, 1);
    EXPECT_TRUE(echoed("before the restart"));

    // libnice restarts: a new description with new credentials.
    std::vector<std::string> restarted;
    ASSERT_TRUE(nice.Write("RESTART\n"));
    ASSERT_TRUE(nice.ReadUntil("SDP-END", std::chrono::seconds(5), &restarted).has_value());
    ZelIceMediaStreamInstance second;
    // A constructed but empty handle asks for a new instance; a null pointer, as in the first
    // exchange, means the stream's own.
    ZelSharedPtrConstructEmpty(&second);
    exchange(restarted, &second);
    EXPECT_EQ(ZelIceMediaStreamInstanceGetIndex(&second), 2u);
    // The log spans the whole test, so exactly 1 also shows that the first exchange was not taken
    // for a restart.
    EXPECT_EQ(log.Count("Remote initiated an ICE-restart on stream"), 1u);
    // Until instance 2 completes, media stays on instance 1.
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&st), 1u);
    EXPECT_EQ(ZelIceMediaStreamGetSocket(&st, 1), first);

    // A separate object for instance 2: the gate in ours was opened by instance 1, so waiting on
    // it would prove nothing. Its received list stays empty, as packets still go to ours.
    Ours restart;
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, &second, Ours::Complete, &restart));
    ASSERT_TRUE(restart.done.Wait());
    EXPECT_TRUE(restart.success);
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&st), 2u);
    EXPECT_NE(ZelIceMediaStreamGetSocket(&st, 1), first);
    EXPECT_TRUE(echoed("after the restart"));
    ZelSharedPtrDestruct(&second);
    ZelIceMediaStreamDestruct(&st);
}

} // namespace ice_nice_test
