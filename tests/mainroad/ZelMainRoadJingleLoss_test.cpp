// Calls between two library instances over XMPP (a Prosody of the test's own) while a fifth of
// every UDP packet is lost (nftables, in a network namespace of the test's own): alice calls bob
// ten times, each call with Opus and VP8 over SRTP, and each call is held a few seconds after both
// ends connected. A connection whose checks fail under the loss while another connected must not
// end the call: no call ends before its hang-up. The count of calls whose checks of one connection
// failed is printed with the result.
// Needs root, iproute2 and nftables (as CI has), prosody and openssl.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "Os/ZelTimerLoop.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "common/ZelLogCapture.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelRequirePeer.h"
#include "mainroad/ZelMainRoadCall.h"
#include "mainroad/ZelMainRoadXmpp.h"
#include "xmpp/ZelProsody.h"

namespace {

using mainroad_test::CallEnd;
using mainroad_test::Jid;
using mainroad_test::MakeService;

// Ten calls held four seconds each make at least 40 seconds of holding in a full run, which has to
// fit, with set-up, gathering and logout, inside the 240 seconds the test grants the body.
constexpr int kCalls = 10;
constexpr auto kHeld = std::chrono::seconds(4);

// True once the end has heard an event that starts with callEnded. With position 0, rfind can
// match only at the start, so text after the word is accepted but the word further inside an event
// is not. The answer stays true until the events are cleared.
bool Ended(CallEnd *e)
{
    for (const std::string &event : e->Events())
        if (event.rfind("callEnded", 0) == 0) return true;
    return false;
}

// Puts a space before each event, so the result can follow a name directly: two events x and y
// give " x y", and no events give an empty string.
std::string Joined(const std::vector<std::string> &events)
{
    std::string text;
    for (const auto &e : events) text += " " + e;
    return text;
}

// "" when every call lasted until its hang-up; otherwise what the early ends heard. It prints the
// count of calls in which one connection's checks failed (the body runs in a child process).
std::string RunLossyCallsBody()
{
    int partialCalls = 0;
    // Results that begin with "skip:" report an environment that cannot run the scenario. The test
    // tells them from real failures by that prefix, so it must stay at the very start of the text.
    if (!zeltest::Shell("ip link add mrl0 type veth peer name mrl1") || !zeltest::Shell("ip addr add 10.85.0.1/24 dev mrl0") ||
        !zeltest::Shell("ip addr add 10.85.0.2/24 dev mrl1") || !zeltest::Shell("ip link set mrl0 up") ||
        !zeltest::Shell("ip link set mrl1 up"))
        return "skip: veth pairs cannot be configured here";
    // Every UDP packet arriving on any interface of the namespace is dropped one time in five,
    // silently, as a lossy network drops it (the media and the checks; the signalling runs over
    // TCP).
    if (!zeltest::Shell("nft add table inet lossy") ||
        !zeltest::Shell("nft add chain inet lossy in '{ type filter hook input priority 0 ; }'") ||
        !zeltest::Shell("nft add rule inet lossy in meta l4proto udp numgen random mod 100 lt 20 drop"))
        return "skip: nftables cannot drop packets here";
    if (!ZelXmlInitialize() || !ZelXmppInitialize()) return "initialisation";
    if (!SrtpPlugInInitialize() || !ZelOpusPlugInInitialize() || !ZelVp8PlugInInitialize()) return "plug-in initialisation";
    // Declared outside the inner block so that the text survives it. The server, transports and
    // log capture are destroyed at the end of that block, before the library is uninitialised
    // below.
    std::string failure;
    {
        SrtpPlugIn srtp;
        SrtpPlugInConstruct(&srtp, ZelAllocatorGetDefault());
        zeltest::Prosody server; // alice and bob
        if (!server.ready()) return "skip: no server: " + server.log();
        ZelAllocator *heap = ZelAllocatorGetDefault();
        zeltest::LoopbackNet net(heap);
        zeltest::TlsBed bed;
        ZelTransportManager *manager = ZelTransportManagerGetDefault();
        if (!net.ok() || !bed.up()) return "transports";
        if (!ZelTransportManagerRegisterTransport(manager, net.Udp()) || !ZelTransportManagerRegisterTransport(manager, net.Tcp()) ||
            !ZelTransportManagerRegisterTransport(manager, bed.T()))
            return "transport registration";
        ZelTimerLoop loop{};
        if (ZelTimerLoopConstruct(&loop, "MainRoadLossTimers", 0, 1, heap) == nullptr) return "timer loop";
        ZelTimerManager *timers = ZelTimerLoopGetTimerManager(&loop);
        ZelLogCapture logs("all");
        ZelXmppService *sa = MakeService(bed, server, "alice@localhost", "wonderland", "desk", timers);
        ZelXmppService *sb = MakeService(bed, server, "bob@localhost", "builder", "phone", timers);
        // From here on errors are stored instead of returned, because services, timers and
        // transports now need an ordered teardown. Later steps run only while failure is empty, so
        // the first error is kept and the cleanup is still reached.
        if (sa == nullptr || sb == nullptr) failure = "services";
        {
            auto a = std::make_unique<CallEnd>();
            auto b = std::make_unique<CallEnd>();
            // Both ends point at the one srtp object, so it is destructed only after this scope
            // has destroyed them.
            for (CallEnd *e : {a.get(), b.get()}) {
                e->crypto = SrtpPlugInGetBase(&srtp);
                e->opusVp8 = true;
            }
            // Makes the login wait for one end. The returned lambda copies the pointer, so it
            // stays valid after loggedIn itself has returned.
            auto loggedIn = [](CallEnd *e) {
                return [e] { return zeltest::WaitUntil([e] { return ZelUserGetState(&e->user) == ZEL_USERSTATE_LoggedIn; }); };
            };
            if (failure.empty()) failure = a->Build(timers, heap, ZelXmppServiceGetInterface(sa), loggedIn(a.get()));
            if (failure.empty()) failure = b->Build(timers, heap, ZelXmppServiceGetInterface(sb), loggedIn(b.get()));
            // Calls that ended too soon are collected here and not in failure, so the remaining
            // calls still run and one result can report several of them.
            std::string early;
            for (int n = 0; failure.empty() && n < kCalls; ++n) {
                const std::string tag = "call " + std::to_string(n) + ": ";
                {
                    // Without this clearing, the callEnded left by call 0 would make Ended true as
                    // soon as call 1 starts. Both mutexes are held because the events are shared
                    // with the code that reports them.
                    std::lock_guard<std::mutex> la(a->mutex), lb(b->mutex);
                    a->events.clear();
                    b->events.clear();
                }
                // The capture spans all calls, so its count only has meaning as a difference from
                // the value before this call.
                const std::size_t failedBefore = logs.Count("Media connectivity failed for connection");
                ZelCall call{};
                ZelString peer;
                ZelStringConstructCStr(&peer, Jid(sb).c_str(), heap);
                const bool made = ZelCallConstruct(&call, &a->user, &peer, nullptr, true, &a->user.mediaParameters, 0, heap) != nullptr;
                ZelStringDestruct(&peer);
                if (!made) {
                    failure = tag + "call construction";
                    break;
                }
                ZelLocalSource micA{}, micB{}, camA{}, camB{};
                // A later failure still reaches the cleanup below, so each flag records whether
                // its source was really added. If alice's camera fails, only haveMicA is true and
                // only micA is destructed.
                bool haveMicA = false, haveMicB = false, haveCamA = false, haveCamB = false;
                if (!zeltest::WaitUntil([&] { return mainroad_test::Settled(&call); })) failure = tag + "the caller's gathering";
                if (failure.empty()) failure = mainroad_test::AddMicrophone(&call, &micA);
                haveMicA = failure.empty();
                if (failure.empty()) failure = mainroad_test::AddCamera(&call, &camA);
                haveCamA = failure.empty();
                if (failure.empty() && !ZelCallInitiate(&call)) failure = tag + "initiate";
                // The flag is read under bob's mutex, and b->incoming is not touched until it is
                // true.
                if (failure.empty() && !zeltest::WaitUntil([&] {
                        std::lock_guard<std::mutex> lock(b->mutex);
                        return b->haveIncoming;
                    }))
                    failure = tag + "no incoming call";
                if (failure.empty() && !zeltest::WaitUntil([&] { return mainroad_test::Settled(&b->incoming); }))
                    failure = tag + "the callee's gathering";
                if (failure.empty()) failure = mainroad_test::AddMicrophone(&b->incoming, &micB);
                haveMicB = failure.empty();
                if (failure.empty()) failure = mainroad_test::AddCamera(&b->incoming, &camB);
                haveCamB = failure.empty();
                if (failure.empty() && !ZelCallAccept(&b->incoming)) failure = tag + "accept";
                // An end also finishes this wait. A call that dies while connecting is therefore
                // reported at once as an early end, not as "not connected" after the full timeout.
                if (failure.empty() && !zeltest::WaitUntil([&] {
                        return (ZelCallGetLifeState(&call) == ZEL_CALLLIFE_Connected && ZelCallGetLifeState(&b->incoming) == ZEL_CALLLIFE_Connected) ||
                               Ended(a.get()) || Ended(b.get());
                    }))
                    failure = tag + "not connected";
                // Held while the checks end under the loss: neither side may end.
                const auto until = std::chrono::steady_clock::now() + kHeld;
                // Polls every 50 ms, and leaves early when either side ends.
                while (failure.empty() && std::chrono::steady_clock::now() < until && !Ended(a.get()) && !Ended(b.get()))
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (failure.empty() && (Ended(a.get()) || Ended(b.get())))
                    early += tag + "ended before its hang-up: alice" + Joined(a->Events()) + " | bob" + Joined(b->Events()) + "\n";
                // A call counts once however many lines it logged: going from 2 to 4 adds one to
                // partialCalls.
                if (logs.Count("Media connectivity failed for connection") > failedBefore) ++partialCalls;
                // Alice hangs up only if she has not ended already. In either case both sides must
                // report their end before the loop goes on.
                if (failure.empty() && !Ended(a.get())) (void)ZelCallHangUp(&call);
                if (failure.empty() && !zeltest::WaitUntil([&] { return Ended(a.get()) && Ended(b.get()); }))
                    failure = tag + "the hang-up did not end both calls:" + Joined(a->Events()) + " |" + Joined(b->Events());
                // The sources go first, while the calls they were added to still exist. The call
                // is a local of this iteration, so it has to be released before the iteration
                // closes.
                if (haveMicA) ZelLocalSourceDestruct(&micA);
                if (haveMicB) ZelLocalSourceDestruct(&micB);
                if (haveCamA) ZelLocalSourceDestruct(&camA);
                if (haveCamB) ZelLocalSourceDestruct(&camB);
                a->Forget();
                ZelCallRelease(&call);
                b->Forget();
                // The next call starts only when neither service holds a session of this one.
                if (failure.empty() && !zeltest::WaitUntil([&] {
                        return !zeltest::XmppServiceHoldsSessions(sa) && !zeltest::XmppServiceHoldsSessions(sb);
                    }))
                    failure = tag + "a service kept its session";
            }
            // The count of partial calls is information only: three such calls with no early end
            // still give an empty result.
            std::fprintf(stderr, "[lossy calls] %d calls under 20%% UDP loss, %d with a connection whose checks failed; ended early:\n%s\n",
                         kCalls, partialCalls, early.empty() ? "none" : early.c_str());
            // A stored failure takes precedence over the early ends, which were printed above in
            // any case.
            if (failure.empty()) failure = early;
            for (CallEnd *e : {a.get(), b.get()}) {
                // The wait follows only an accepted logout, and lets it finish before the ends are
                // destroyed.
                if (ZelUserGetState(&e->user) == ZEL_USERSTATE_LoggedIn && ZelUserLogout(&e->user) == 0)
                    (void)zeltest::WaitUntil([e] { return ZelUserGetState(&e->user) != ZEL_USERSTATE_LoggingOut; });
            }
        }
        // Either service may be null if its creation failed. The others are stopped, then given
        // time for their reference count to fall to 1, the reference held here, before that one is
        // dropped.
        for (ZelXmppService *s : {sa, sb}) {
            if (s == nullptr) continue;
            ZelSignalingService *i = ZelXmppServiceGetInterface(s);
            i->ops->Stop(i);
            (void)zeltest::WaitUntil([s] { return __atomic_load_n(&s->header.refCount, __ATOMIC_ACQUIRE) == 1; });
            ZelXmppServiceRemoveReference(s);
        }
        // The services and both ends were built on this loop's timer manager, so the loop goes
        // after them.
        ZelTimerLoopDestruct(&loop);
        // The transports belong to bed and net, locals of this block, while the manager is the
        // process-wide default. They are unregistered before their owners are destroyed.
        ZelTransportManagerUnregisterTransport(manager, bed.T());
        ZelTransportManagerUnregisterTransport(manager, net.Udp());
        ZelTransportManagerUnregisterTransport(manager, net.Tcp());
        SrtpPlugInDestruct(&srtp);
    }
    // Teardown runs in the reverse order of the initialisation.
    ZelVp8PlugInUninitialize();
    ZelOpusPlugInUninitialize();
    SrtpPlugInUninitialize();
    ZelXmppUninitialize();
    ZelXmlUninitialize();
    return failure;
}

TEST(MainRoadJingleLoss, UnderAFifthOfUdpLostNoCallEndsWhileAConnectionCarriesItsMedia)
{
    zeltest::InitializeClientOnce();
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("prosody") && zeltest::ProgramExists("openssl") && zeltest::ProgramExists("nft"),
                     "prosody, openssl and nftables (tools/install-deps.sh)");
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    // The body's verdict comes back as text: empty is success, "skip:" goes to the requirement
    // check below, and anything else fails the comparison, which then shows the reason.
    const std::string result = zeltest::RunInNetworkNamespace([] { return RunLossyCallsBody(); }, std::chrono::seconds(240));
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair and nftables (root): " << result);
    EXPECT_EQ(result, "");
}

} // namespace
