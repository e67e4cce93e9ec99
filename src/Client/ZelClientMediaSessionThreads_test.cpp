// Two media sessions of one process over ICE, in a network namespace of their own with a veth
// pair (host candidates on its two ends) and coturn answering STUN on 127.0.0.1:3478, the port a
// session's STUN server name gets: each gathers against the server (the startup INFO line per
// completed connection); new local addresses given to the first while it gathers are buffered and
// restart its gathering once it completes; then the two exchange their connection descriptions
// and connect, and each owner hears exactly one gathering-complete per gathering and exactly one
// set-destination, with success. Needs root, iproute2 and coturn (as CI has). And a session's
// destruct, which joins its resource manager's thread before the callback gate that thread uses
// goes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelUser_test.h"
#include "common/ZelCoturn.h"
#include "common/ZelMediaConnectionTestKit.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace clientmediasessionthreads_test {

using zeltest::MediaSessionOwner;

const std::vector<zeltest::MediaLine> kAudio = {{1, ZEL_MEDIATYPE_Audio, "OPUS"}};
const std::string kStartupLine = "Media startup progress for connection 1: complete=TRUE, success=TRUE. 1 of 1 connections complete.";

struct Side {
    ZelClientMediaSession session;
    MediaSessionOwner owner;
    bool made = false;
    ~Side()
    {
        if (made) ZelClientMediaSessionDestruct(&session);
    }
    std::string Make(zeltest::MediaConnectionBed &bed, const std::string &address)
    {
        if (ZelClientMediaSessionConstruct(&session, "localParticipantId", "localDisplayName", true, "127.0.0.1", nullptr, nullptr,
                                           bed.timerManager(), true, nullptr, 0, bed.heap(), nullptr) == nullptr)
            return "session";
        made = true;
        owner.Install(&session);
        ZelVector_ZelConnection lines;
        const bool ok = zeltest::DescribeLines(&lines, bed, kAudio, address) &&
                        ZelClientMediaSessionCreateConnections(&session, &lines);
        ZelVector_ZelConnectionDestruct(&lines);
        return ok ? "" : "connections";
    }
};

bool DestinationSet(Side &s)
{
    ZelMutexLock(&s.session.connectionsMutex);
    const bool set = s.session.connections.begin->destinationSet;
    ZelMutexUnlock(&s.session.connectionsMutex);
    return set;
}

std::string RunBody()
{
    if (!zeltest::Shell("ip link add msv0 type veth peer name msv1") || !zeltest::Shell("ip addr add 10.82.0.1/24 dev msv0") ||
        !zeltest::Shell("ip addr add 10.82.0.2/24 dev msv1") || !zeltest::Shell("ip link set msv0 up") ||
        !zeltest::Shell("ip link set msv1 up"))
        return "skip: veth pairs cannot be configured here";
    zeltest::Coturn coturn({"--no-auth"}, false, 3478);
    if (!coturn.ready()) return "coturn did not answer on 3478";
    zeltest::SafeLogCapture log("debug@ZelClient");
    zeltest::MediaConnectionBed bed;
    if (!bed.ok()) return "test bed";
    std::string failure;
    {
        Side a, b;
        failure = a.Make(bed, "10.82.0.1:0");
        if (failure.empty()) failure = b.Make(bed, "10.82.0.2:0");
        if (!failure.empty()) return failure;
        ZelIceMultimediaSessionSetOfferer(&b.session.iceSession, false); // the answering side, as a call's is

        // Held, the session's lock keeps the server's answers from ending the gathering until the
        // new addresses are in.
        ZelVector_ZelTransportAddress restart;
        if (!zeltest::LoopbackNet::Addresses(bed.Udp(), "10.82.0.1:0", &restart, bed.heap())) return "restart addresses";
        ZelMutexLock(&a.session.connectionsMutex);
        ZelClientMediaSessionGatherAddresses(&a.session);
        const bool busy = ZelClientMediaSessionHasPendingIceActivity(&a.session);
        ZelClientMediaSessionSetLocalTransportAddresses(&a.session, &restart);
        const bool buffered = !ZelVector_ZelTransportAddressEmpty(&a.session.icePendingState.pendingLocalAddresses);
        ZelMutexUnlock(&a.session.connectionsMutex);
        ZelVector_ZelTransportAddressDestruct(&restart);
        if (!busy) return "gathering against the server ended at once";
        if (!buffered) return "the addresses were not buffered";
        ZelClientMediaSessionGatherAddresses(&b.session);
        if (!a.owner.gathered.WaitFor(2) || !b.owner.gathered.WaitFor(1)) return "gathering did not complete";
        if (!ZelVector_ZelTransportAddressEmpty(&a.session.icePendingState.pendingLocalAddresses)) return "buffered addresses left";

        if (!zeltest::ConnectToDescriptionsOf(&a.session, &b.session, 1) || !zeltest::ConnectToDescriptionsOf(&b.session, &a.session, 1))
            return "connect refused";
        if (!a.owner.destinations.WaitFor(1) || !b.owner.destinations.WaitFor(1)) return "connectivity did not complete";
        if (a.owner.failures != 0 || b.owner.failures != 0) return "connectivity failed";
        if (a.owner.gathered.Get() != 2 || b.owner.gathered.Get() != 1)
            failure = "gathering callbacks " + std::to_string(a.owner.gathered.Get()) + " and " + std::to_string(b.owner.gathered.Get());
        else if (a.owner.destinations.Get() != 1 || b.owner.destinations.Get() != 1)
            failure = "set-destination callbacks " + std::to_string(a.owner.destinations.Get()) + " and " +
                      std::to_string(b.owner.destinations.Get());
        else if (!zeltest::WaitFor([&] { return DestinationSet(a) && DestinationSet(b); }))
            failure = "destination not set"; // after the owner heard, as the buffers are grown then
        else if (log.Count("Buffering set local addresses on media session") != 1)
            failure = "buffering logged " + std::to_string(log.Count("Buffering set local addresses on media session"));
        else if (log.CountExact("Setting the client as offerer since setting new local addresses will initiate ICE restart") != 1)
            failure = "the buffered addresses did not restart ICE";
        else if (log.CountExact(kStartupLine) < 2)
            failure = "startup lines " + std::to_string(log.CountExact(kStartupLine));
    }
    return failure;
}

TEST(ThreadsClientMediaSessionIce, TwoSessionsGatherAgainstCoturnRestartOnceAndConnect)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("turnserver"), "turnserver (Debian package coturn)");
    zeltest::InitializeClientOnce();
    zeltest::InitializeNetworkInterfaceModules();
    const std::string result = zeltest::RunInNetworkNamespace(RunBody);
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

} // namespace clientmediasessionthreads_test

namespace clientmediasessionthreads_test {

// The resource manager's first update holds its thread until the session's destruct stops it,
// then reaches the session's callbacks through their gate, as the owner's relays and the
// session's queries do from that thread: the gate must still stand (closed) then.
struct UpdateAtStop {
    static UpdateAtStop *self;
    ZelClientMediaSession *session = nullptr;
    zeltest::Gate inside;
    std::atomic<int> calls{0};
    std::atomic<int> entered{-1}; // what the gate answered, once the stop began
    std::atomic<bool> sawStop{false};
    static void Update(ZelResourceManager *rm, const ZelResourceManagerUpdate *)
    {
        if (self->calls.fetch_add(1) != 0) return;
        self->inside.Open();
        self->sawStop = zeltest::WaitUntil([&] { return ZelResourceManagerGetState(rm) == ZEL_RESOURCEMANAGERINTERNALSTATE_Stopping; });
        const bool in = ZelCallbackGateEnter(&self->session->callbackGate);
        if (in) ZelCallbackGateLeave(&self->session->callbackGate);
        self->entered = in ? 1 : 0;
    }
};
UpdateAtStop *UpdateAtStop::self = nullptr;

TEST(ThreadsClientMediaSessionTeardown, TheResourceManagersThreadIsJoinedBeforeTheCallbackGateGoes)
{
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    ZelClientMediaSession session;
    ASSERT_NE(ZelClientMediaSessionConstruct(&session, "localParticipantId", "localDisplayName", false, nullptr, nullptr, nullptr,
                                             bed.timerManager(), true, nullptr, 0, bed.heap(), nullptr),
              nullptr);
    UpdateAtStop hook;
    hook.session = &session;
    UpdateAtStop::self = &hook;
    session.resourceManager.processUpdate = UpdateAtStop::Update;
    ASSERT_TRUE(ZelClientMediaSessionStartResourceManager(&session));
    ASSERT_TRUE(hook.inside.Wait());
    ZelClientMediaSessionDestruct(&session);
    EXPECT_TRUE(hook.sawStop.load());
    EXPECT_EQ(hook.entered.load(), 0) << "the resource manager's thread found the gate open, or it was not asked";
    UpdateAtStop::self = nullptr;
}

} // namespace clientmediasessionthreads_test
