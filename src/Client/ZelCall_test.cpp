// Calls between two users on scripted services joined by a loopback pair of call sessions, their
// media on loopback sockets (ICE off): A places the call, B's service turns the incoming session
// into a call that B accepts, each side hears its peer and the peer's sources announced and, at
// the end, removed in reverse order before callEnded with the mapped reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Audio/G711/ZelG711.h"
#include "Client/ZelCall.h"
#include "Client/ZelCodecRegistry.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelUser_test.h"
#include "Os/ZelMemoryInternal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelMemoryReturnProbe.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"
#include "signaling/ZelTestSessionPair.h"

namespace {

// The call callbacks of one user as lines: "callAnswered", "peerCreated(Bob)",
// "peerSourceAdded(Bob,1)", "callEnded(5)" ...
struct CallRecorder : zeltest::CallbackLines {
    std::mutex mutex;
    ZelCall incoming{}; // the call inviteToCall handed over, kept
    bool haveIncoming = false;
    int media = 0, mediaAfterRemoval = 0; // peerMediaReceived, and how many came after a source went
    bool sourceRemoved = false;
    // Accepting from inside the invitation, with a microphone of its own: the application that
    // answers at once, before the user's report of the incoming call has gone on.
    bool acceptInInvite = false, acceptedInInvite = false;
    bool endInShow = false; // the call ends from inside the first show request of its connection
    ZelLocalSource acceptMic{};
    bool haveAcceptMic = false;
    // Run inside peerCreated, on the connecting thread, after its line.
    std::function<void()> onPeerCreated;

    static CallRecorder *Of(uintptr_t d) { return reinterpret_cast<CallRecorder *>(d); }
    static std::string Name(const ZelRemoteParticipant *p) { return ZelRemoteParticipantGetNameCStr(p); }
    static std::string Id(const ZelRemoteSource *s) { return ZelStringCStr(&ZelRemoteSourceGetSourceConst(s)->id); }
    void Install(ZelUser *user)
    {
        user->userData = reinterpret_cast<uintptr_t>(this);
        ZelUserCallbacks &c = user->callbacks;
        c.inviteToCall = [](ZelUser *, const void *call, uintptr_t d) {
            CallRecorder *r = Of(d);
            ZelCall accept{};
            bool acceptNow;
            {
                std::lock_guard<std::mutex> lock(r->mutex);
                r->haveIncoming = ZelCallCopy(&r->incoming, static_cast<const ZelCall *>(call)) != nullptr;
                r->Add("inviteToCall");
                acceptNow = r->acceptInInvite && r->haveIncoming && ZelCallCopy(&accept, &r->incoming) != nullptr;
            }
            if (!acceptNow) return;
            r->haveAcceptMic = ZelCallCreateLocalSource(&accept, &r->acceptMic, ZEL_SOURCETYPE_InteractiveAudio, nullptr, "mic", 0) != nullptr &&
                               ZelLocalSourceRegister(&r->acceptMic) == ZEL_CLIENTMEDIASESSION_RegisterOk;
            r->acceptedInInvite = ZelCallAccept(&accept);
            ZelCallRelease(&accept);
        };
        c.callAnswered = reinterpret_cast<ZelUserRaisedCallback>(+[](ZelUser *, ZelCall *, uintptr_t d) { Of(d)->Add("callAnswered"); });
        c.callEnded = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, ZelInt reason, uintptr_t d) { Of(d)->Add("callEnded(" + std::to_string(reason) + ")"); });
        c.callWatchdogExpired = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, ZelInt v, uintptr_t d) { Of(d)->Add("callWatchdogExpired(" + std::to_string(v) + ")"); });
        c.peerCreated = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, const ZelRemoteParticipant *p, uintptr_t d) {
                Of(d)->Add("peerCreated(" + Name(p) + ")");
                if (Of(d)->onPeerCreated) Of(d)->onPeerCreated();
            });
        c.peerDestroyed = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, const ZelRemoteParticipant *p, uintptr_t d) { Of(d)->Add("peerDestroyed(" + Name(p) + ")"); });
        c.peerSourceAdded = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, const ZelRemoteParticipant *p, const ZelRemoteSource *s, uintptr_t d) {
                Of(d)->Add("peerSourceAdded(" + Name(p) + "," + Id(s) + ")");
            });
        c.peerSourceRemoved = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, const ZelRemoteParticipant *p, const ZelRemoteSource *s, uintptr_t d) {
                {
                    std::lock_guard<std::mutex> lock(Of(d)->mutex);
                    Of(d)->sourceRemoved = true;
                }
                Of(d)->Add("peerSourceRemoved(" + Name(p) + "," + Id(s) + ")");
            });
        c.peerMediaReceived = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, const ZelRemoteSource *, const ZelMediaFrame *, uintptr_t d) {
                CallRecorder *r = Of(d);
                std::lock_guard<std::mutex> lock(r->mutex);
                ++r->media;
                if (r->sourceRemoved) ++r->mediaAfterRemoval;
            });
        c.callLocalSourceShowRequested = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *call, const ZelLocalSource *s, const ZelSourceShowParameters *, uintptr_t d) {
                Of(d)->Add(std::string("showRequested(") + ZelStringCStr(&ZelLocalSourceGetSource(s)->id) + ")");
                // The call's end (a hang-up, the peer's goodbye) arriving while its connection is
                // still being set up, on the thread that sets it up.
                if (Of(d)->endInShow) ZelCallImplEnd_(ZelCallGetImpl(call), ZEL_CALLENDREASON_Ended);
            });
    }
    // The handle goes after the lock: its last release stops the session, which waits for a
    // listener call that may be in one of the callbacks above.
    void Forget()
    {
        ZelCall taken{};
        bool had;
        {
            std::lock_guard<std::mutex> lock(mutex);
            had = haveIncoming;
            if (had) taken = incoming;
            haveIncoming = false;
        }
        if (had) ZelCallRelease(&taken);
    }
};

// One user: its scripted service (its own, or one the test keeps), logged in, with an audio line
// on loopback for its calls.
struct Side {
    explicit Side(zeltest::ScriptedSignalingService *service = nullptr) : signaling(service != nullptr ? *service : own) {}
    zeltest::ScriptedSignalingService own;
    zeltest::ScriptedSignalingService &signaling;
    ZelUser user;
    CallRecorder calls;
    bool made = false;

    ~Side()
    {
        calls.Forget();
        if (calls.haveAcceptMic) ZelLocalSourceDestruct(&calls.acceptMic);
        (void)signaling.Drain();
        if (made) ZelUserDestruct(&user);
    }
    bool Build(zeltest::MediaConnectionBed &bed)
    {
        if (ZelUserConstruct(&user, bed.timerManager(), nullptr, nullptr, 0, ZelAllocatorGetDefault()) == nullptr) return false;
        made = true;
        calls.Install(&user);
        if (ZelUserLogin(&user, signaling.service()) != 0) return false;
        signaling.FireLoginComplete(0);
        if (!signaling.Drain() || ZelUserGetState(&user) != ZEL_USERSTATE_LoggedIn) return false;
        // The user's line as it stands, on loopback: its resolving takes interfaces other than loopback only.
        if (!ZelCodecRegistrySetDecoder(&user.codecRegistry, "PCMU", ZelG711DecoderPlugInGet(), nullptr)) return false;
        ZelVector_ZelConnection lines;
        const bool described = zeltest::DescribeLines(&lines, bed, {{1, ZEL_MEDIATYPE_Audio, "PCMU"}}, "127.0.0.1:0");
        const bool set = described && ZelVector_ZelConnectionAssign(&user.mediaConnections, &lines) != nullptr;
        ZelVector_ZelConnectionDestruct(&lines);
        return set;
    }
};

class Calls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zeltest::InitializeClientOnce(); }
    void SetUp() override
    {
        ASSERT_TRUE(bed.ok());
        ASSERT_TRUE(a.Build(bed));
        ASSERT_TRUE(b.Build(bed));
        a.signaling.sessionAnswer = pair.a();
        pair.serviceOfB = &b.signaling;
    }
    void TearDown() override
    {
        EXPECT_TRUE(pair.Drain());
        b.calls.Forget();
    }
    // A local audio source of the call, registered (it then has id 1, its RTX SSRC id 2).
    void AddMicrophone(ZelCall *call, ZelLocalSource *out)
    {
        ASSERT_NE(ZelCallCreateLocalSource(call, out, ZEL_SOURCETYPE_InteractiveAudio, nullptr, "mic", 0), nullptr);
        ASSERT_EQ(ZelLocalSourceRegister(out), ZEL_CLIENTMEDIASESSION_RegisterOk);
    }
    // A calls B, B accepts: both connected.
    void PlaceAndAccept(ZelCall *callA)
    {
        ASSERT_NE(ZelCallConstruct(callA, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelCallInitiate(callA));
        ASSERT_TRUE(pair.Drain());
        ASSERT_EQ(pair.incomingVerdict.load(), 0);
        ASSERT_TRUE(b.calls.haveIncoming);
        ASSERT_TRUE(ZelCallAccept(&b.calls.incoming));
        ASSERT_TRUE(pair.Drain());
        ASSERT_EQ(ZelCallGetLifeState(callA), ZEL_CALLLIFE_Connected);
        ASSERT_EQ(ZelCallGetLifeState(&b.calls.incoming), ZEL_CALLLIFE_Connected);
    }

    zeltest::MediaConnectionBed bed;
    Side a, b;
    zeltest::LoopbackSessionPair pair;
};

TEST_F(Calls, APlacedCallIsAnsweredAndHungUpWithPeersAndSourcesRemovedInOrder)
{
    ZelLogCapture log;
    ZelCall callA;
    ZelLocalSource micA, micB;
    ASSERT_NE(ZelCallConstruct(&callA, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    AddMicrophone(&callA, &micA);
    ASSERT_TRUE(ZelCallInitiate(&callA));
    ASSERT_TRUE(pair.Drain());
    ASSERT_EQ(pair.incomingVerdict.load(), 0);
    ASSERT_TRUE(b.calls.haveIncoming);
    AddMicrophone(&b.calls.incoming, &micB);
    ASSERT_TRUE(ZelCallAccept(&b.calls.incoming));
    ASSERT_TRUE(pair.Drain());
    EXPECT_EQ(log.Count("Starting Resource Controller for inbound call."), 1u);

    // Each side's peer carries the other's microphone; the callee raises no callAnswered.
    const std::vector<std::string> answeredA = {"callAnswered", "peerCreated(Bob)", "peerSourceAdded(Bob,1)"};
    const std::vector<std::string> acceptedB = {"inviteToCall", "peerCreated(Alice)", "peerSourceAdded(Alice,1)"};
    EXPECT_EQ(a.calls.Lines(), answeredA);
    EXPECT_EQ(b.calls.Lines(), acceptedB);
    // Both offered the source-selection flag, so neither shows a source unasked.
    EXPECT_EQ(ZelCallGetImpl(&callA)->showAllLocalSources, 0);
    ZelClientReceiver *r = ZelClientMediaSessionFindReceiverById(&ZelCallGetImpl(&b.calls.incoming)->session,
                                                                  &ZelLocalSourceGetSource(&micA)->id);
    ASSERT_NE(r, nullptr) << "B receives A's microphone";
    ZelClientReceiverRelease(r);

    a.calls.Clear();
    b.calls.Clear();
    ASSERT_TRUE(ZelCallHangUp(&b.calls.incoming));
    ASSERT_TRUE(pair.Drain());
    const std::vector<std::string> endedA = {"peerSourceRemoved(Bob,1)", "peerDestroyed(Bob)", "callEnded(5)"};
    const std::vector<std::string> endedB = {"peerSourceRemoved(Alice,1)", "peerDestroyed(Alice)", "callEnded(0)"};
    EXPECT_EQ(a.calls.Lines(), endedA);
    EXPECT_EQ(b.calls.Lines(), endedB);
    EXPECT_EQ(ZelCallGetLifeState(&callA), ZEL_CALLLIFE_Ended);
    // Ending again keeps the first reason and raises nothing.
    ZelCallImplEnd_(ZelCallGetImpl(&callA), ZEL_CALLENDREASON_MiscError);
    EXPECT_EQ(a.calls.Lines(), endedA);
    EXPECT_EQ(ZelCallGetImpl(&callA)->endReason, ZEL_CALLENDREASON_ParticipantEnded);

    ZelLocalSourceDestruct(&micA);
    ZelLocalSourceDestruct(&micB);
    ZelCallRelease(&callA);
    b.calls.Forget();
    EXPECT_TRUE(pair.Drain());
    EXPECT_EQ(pair.Uses(0), 0) << "the calls gave their sessions back";
    EXPECT_EQ(pair.Uses(1), 0);
}

// A report of the callee's session in progress when its user's teardown stops the service: the
// callee's peer's source goes (A hung up), its application's report waits, and the report's use
// of the call is the last. The service's stop ends its sessions, which waits for that report to
// leave, so the user (and what its calls' media stand on) goes only after it: nothing of the
// report, nor the call's end it runs into, reaches a freed user.
struct ReportHold {
    zeltest::Counter inside;
    zeltest::Gate leave;
};
ReportHold *gReportHold = nullptr;

TEST_F(Calls, AServiceStopWaitsForItsSessionsReportSoTheUserGoesAfterIt)
{
    zeltest::ScriptedSignalingService serviceC;
    auto *c = new Side(&serviceC);
    ASSERT_TRUE(c->Build(bed));
    pair.serviceOfB = &serviceC;
    ZelCall callA;
    ZelLocalSource micA;
    ASSERT_NE(ZelCallConstruct(&callA, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    AddMicrophone(&callA, &micA);
    ASSERT_TRUE(ZelCallInitiate(&callA));
    ASSERT_TRUE(pair.Drain());
    ASSERT_TRUE(c->calls.haveIncoming);
    ASSERT_TRUE(ZelCallAccept(&c->calls.incoming));
    ASSERT_TRUE(pair.Drain());
    ASSERT_EQ(ZelCallGetLifeState(&c->calls.incoming), ZEL_CALLLIFE_Connected);

    ReportHold hold;
    gReportHold = &hold;
    c->user.callbacks.peerSourceRemoved = reinterpret_cast<ZelUserRaisedCallback>(
        +[](ZelUser *, ZelCall *, const ZelRemoteParticipant *, const ZelRemoteSource *, uintptr_t) {
            gReportHold->inside.Add();
            (void)gReportHold->leave.Wait();
        });
    ASSERT_TRUE(ZelCallHangUp(&callA)); // C's end comes from the pair's thread
    ASSERT_TRUE(hold.inside.WaitFor(1));
    c->calls.Forget(); // the report's use of C's call is the last one

    // The report leaves once the user is gone, or once the stop is under way (it then waits for
    // the report before it returns).
    std::atomic<bool> userGone{false};
    std::thread releaser([&] {
        (void)zeltest::WaitUntil([&] { return userGone.load() || serviceC.Stopped(); });
        hold.leave.Open();
    });
    // The user's teardown: its service stops, then the user goes.
    serviceC.service()->ops->Stop(serviceC.service());
    delete c;
    userGone = true;
    releaser.join();
    EXPECT_TRUE(pair.Drain());
    EXPECT_EQ(hold.inside.Get(), 1);
    EXPECT_EQ(pair.Calls(1).back(), "Stop");
    gReportHold = nullptr;
    pair.serviceOfB = &b.signaling;
    ZelLocalSourceDestruct(&micA);
    ZelCallRelease(&callA);
}

// The callee's application adds its microphone and accepts inside the invitation, before the
// user's report of the incoming call has gone on: the call's media connections already exist, so
// the source registers on them, the answer names them and the caller's are applied to them; each
// side receives the other's microphone.
TEST_F(Calls, AnAcceptFromInsideTheInvitationAnswersWithTheCallsConnections)
{
    ZelLogCapture log;
    b.calls.acceptInInvite = true;
    ZelCall callA;
    ZelLocalSource micA;
    ASSERT_NE(ZelCallConstruct(&callA, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    AddMicrophone(&callA, &micA);
    ASSERT_TRUE(ZelCallInitiate(&callA));
    ASSERT_TRUE(pair.Drain());
    EXPECT_EQ(pair.incomingVerdict.load(), 0);
    ASSERT_TRUE(b.calls.haveIncoming);
    EXPECT_TRUE(b.calls.acceptedInInvite);
    EXPECT_EQ(log.Count("Remote connection descriptions refused"), 0u);
    EXPECT_EQ(ZelCallGetLifeState(&callA), ZEL_CALLLIFE_Connected);
    EXPECT_EQ(ZelCallGetLifeState(&b.calls.incoming), ZEL_CALLLIFE_Connected);
    const std::vector<std::string> answeredA = {"callAnswered", "peerCreated(Bob)", "peerSourceAdded(Bob,1)"};
    EXPECT_EQ(a.calls.Lines(), answeredA);
    ZelClientReceiver *atB = ZelClientMediaSessionFindReceiverById(&ZelCallGetImpl(&b.calls.incoming)->session,
                                                                   &ZelLocalSourceGetSource(&micA)->id);
    EXPECT_NE(atB, nullptr) << "B receives A's microphone";
    if (atB != nullptr) ZelClientReceiverRelease(atB);
    ASSERT_TRUE(b.calls.haveAcceptMic);
    ZelClientReceiver *atA = ZelClientMediaSessionFindReceiverById(&ZelCallGetImpl(&callA)->session,
                                                                   &ZelLocalSourceGetSource(&b.calls.acceptMic)->id);
    EXPECT_NE(atA, nullptr) << "A receives B's microphone";
    if (atA != nullptr) ZelClientReceiverRelease(atA);
    ASSERT_TRUE(ZelCallHangUp(&callA));
    ASSERT_TRUE(pair.Drain());
    ZelLocalSourceDestruct(&micA);
    ZelCallRelease(&callA);
}

// A hang-up the signalling cannot deliver (the service is gone) still ends the call here, with
// its peer's callbacks in order; a second hang-up of the ended call is refused.
TEST_F(Calls, AHangUpTheSignallingCannotDeliverEndsTheCallLocally)
{
    b.calls.acceptInInvite = true;
    ZelCall callA;
    ZelLocalSource micA;
    ASSERT_NE(ZelCallConstruct(&callA, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    AddMicrophone(&callA, &micA);
    ASSERT_TRUE(ZelCallInitiate(&callA));
    ASSERT_TRUE(pair.Drain());
    ASSERT_EQ(ZelCallGetLifeState(&callA), ZEL_CALLLIFE_Connected);
    pair.terminateAnswer = false;
    ZelLogCapture log;
    ASSERT_TRUE(ZelCallHangUp(&callA));
    EXPECT_EQ(log.Count("Hang-up not delivered to the peer: the call ends here"), 1u);
    EXPECT_EQ(ZelCallGetLifeState(&callA), ZEL_CALLLIFE_Ended);
    EXPECT_EQ(ZelCallGetImpl(&callA)->endReason, ZEL_CALLENDREASON_Ended);
    const std::vector<std::string> ended = {"callAnswered", "peerCreated(Bob)", "peerSourceAdded(Bob,1)", "peerSourceRemoved(Bob,1)",
                                            "peerDestroyed(Bob)", "callEnded(0)"};
    EXPECT_EQ(a.calls.Lines(), ended);
    EXPECT_FALSE(ZelCallHangUp(&callA)) << "an ended call is not hung up again";
    pair.terminateAnswer = true;
    ASSERT_TRUE(ZelCallHangUp(&b.calls.incoming));
    ASSERT_TRUE(pair.Drain());
    ZelLocalSourceDestruct(&micA);
    ZelCallRelease(&callA);
}

// A hang-up tells the session first and the call's devices leave after; on a busy machine the
// session's end (the peer's answer) may come between. Sources that leave the ended call then find
// its media and its resource manager stopped: their removals send nothing and are no fault, for
// a call with its resource manager and one without, a source stopped before the end or after.
TEST_F(Calls, SourcesLeavingACallAfterItsEndSendNothingAndWarnOfNothing)
{
    struct Case {
        const char *name;
        bool withManager, stopCameraBeforeTheEnd;
    };
    const Case cases[] = {
        {"with the resource manager, both sources after the end", true, false},
        {"with the resource manager, the camera before the end", true, true},
        {"without it, both sources after the end", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelCall callA;
        ASSERT_NE(ZelCallConstruct(&callA, &a.user, nullptr, nullptr, c.withManager, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
        ZelLocalSource cam, mic;
        ASSERT_NE(ZelCallCreateLocalSource(&callA, &cam, ZEL_SOURCETYPE_InteractiveVideo, nullptr, "cam", 0x77), nullptr);
        ASSERT_EQ(ZelLocalSourceRegister(&cam), ZEL_CLIENTMEDIASESSION_RegisterOk);
        AddMicrophone(&callA, &mic);
        ASSERT_TRUE(ZelCallInitiate(&callA));
        ASSERT_TRUE(pair.Drain());
        ASSERT_TRUE(b.calls.haveIncoming);
        ASSERT_TRUE(ZelCallAccept(&b.calls.incoming));
        ASSERT_TRUE(pair.Drain());
        ASSERT_EQ(ZelCallGetLifeState(&callA), ZEL_CALLLIFE_Connected);
        if (c.stopCameraBeforeTheEnd) ZelLocalSourceStop(&cam);
        ASSERT_TRUE(ZelCallHangUp(&callA));
        ASSERT_TRUE(pair.Drain());
        ASSERT_EQ(ZelCallGetLifeState(&callA), ZEL_CALLLIFE_Ended);
        const size_t sentAtTheEnd = pair.Calls(0).size();
        {
            ZelLogCapture log;
            if (!c.stopCameraBeforeTheEnd) ZelLocalSourceStop(&cam);
            ZelLocalSourceStop(&mic);
            EXPECT_EQ(log.MessagesAtOrAbove(ZEL_LOGLEVEL_WARNING), "");
        }
        const std::vector<std::string> after = pair.Calls(0);
        EXPECT_EQ(std::vector<std::string>(after.begin() + std::ptrdiff_t(sentAtTheEnd), after.end()), std::vector<std::string>{});
        ZelLocalSourceDestruct(&cam);
        ZelLocalSourceDestruct(&mic);
        ZelCallRelease(&callA);
        b.calls.Forget();
        ASSERT_TRUE(pair.Drain());
        a.calls.Clear();
        b.calls.Clear();
    }
}

// An idle call ends at once with the mapped reason and no peer callbacks; listener operation 3
// ends it as Ended.
TEST_F(Calls, SessionEndReasonsMapOntoCallEndReasons)
{
    const struct {
        int operation; // 2 terminated with the reason, 3 terminate completed
        ZelInt sessionReason;
        ZelInt expected;
    } cases[] = {
        {2, 0, ZEL_CALLENDREASON_ConnectionFailed}, {2, 1, ZEL_CALLENDREASON_ConnectionLost}, {2, 3, ZEL_CALLENDREASON_MiscError},
        {2, 4, ZEL_CALLENDREASON_ParticipantBusy},  {2, 6, ZEL_CALLENDREASON_ParticipantRejected},
        {2, 7, ZEL_CALLENDREASON_ParticipantEnded}, {2, 11, ZEL_CALLENDREASON_Ended},      {2, 12, ZEL_CALLENDREASON_MiscError},
        {2, -1, ZEL_CALLENDREASON_MiscError},       {3, 0, ZEL_CALLENDREASON_Ended},
    };
    for (const auto &c : cases) {
        ZelCall call;
        ASSERT_NE(ZelCallConstruct(&call, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
        a.calls.Clear();
        ZelCallImpl *impl = ZelCallGetImpl(&call);
        auto *listener = reinterpret_cast<ZelSignalingSessionListener *>(impl);
        if (c.operation == 2)
            (*listener)->SessionTerminated(listener, pair.a(), c.sessionReason);
        else
            (*listener)->SessionTerminateCompleted(listener, pair.a());
        (*listener)->SessionTerminated(listener, pair.a(), 4); // a second end changes nothing
        const std::vector<std::string> expected = {"callEnded(" + std::to_string(c.expected) + ")"};
        EXPECT_EQ(a.calls.Lines(), expected) << c.operation << " " << c.sessionReason;
        ZelCallRelease(&call);
    }
}

// Local source ids run from 1 and skip 0 when they wrap; the peer's sources cannot ask for an
// update or a control on a call; a message is taken and nothing sent.
TEST_F(Calls, SourceOperationsOfTheCall)
{
    ZelCall call;
    ASSERT_NE(ZelCallConstruct(&call, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    ZelCallImpl *impl = ZelCallGetImpl(&call);
    const ZelLocalSourceOps *ops = impl->localSourceOps;
    EXPECT_EQ(ops->nextSourceId(&impl->localSourceOps), 1u);
    EXPECT_EQ(ops->nextSourceId(&impl->localSourceOps), 2u);
    impl->nextLocalSourceId = 0xFFFFFFFFu;
    EXPECT_EQ(ops->nextSourceId(&impl->localSourceOps), 0xFFFFFFFFu);
    EXPECT_EQ(ops->nextSourceId(&impl->localSourceOps), 1u) << "0 is never an id";
    const ZelRemoteSourceOps *remote = impl->remoteSourceOps;
    EXPECT_FALSE(remote->requestUpdate(&impl->remoteSourceOps, nullptr));
    EXPECT_FALSE(remote->control(&impl->remoteSourceOps, nullptr, nullptr));
    EXPECT_TRUE(ZelCallSendMessage(&call, nullptr));
    EXPECT_EQ(pair.Calls(0), std::vector<std::string>{});
    ZelCallRelease(&call);
}

// A call made with its resource manager files each local video source (not audio) under the
// source's id and user data while it is registered, and takes the sinks' constraints; a call
// made without it files nothing and refuses the sinks.
TEST_F(Calls, VideoSourcesAndSinksReachTheResourceManagerOfACallMadeWithIt)
{
    for (const bool withManager : {true, false}) {
        SCOPED_TRACE(withManager ? "with the resource manager" : "without");
        ZelCall call;
        ASSERT_NE(ZelCallConstruct(&call, &a.user, nullptr, nullptr, withManager, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
        ZelResourceManager *rm = &ZelCallGetImpl(&call)->session.resourceManager;
        // One peer: the solver gives the call's encoders no scalable layers.
        EXPECT_TRUE(rm->constraints.pointToPoint);
        ZelLocalSource cam, mic;
        ASSERT_NE(ZelCallCreateLocalSource(&call, &cam, ZEL_SOURCETYPE_InteractiveVideo, nullptr, "cam", 0x77), nullptr);
        ASSERT_NE(ZelCallCreateLocalSource(&call, &mic, ZEL_SOURCETYPE_InteractiveAudio, nullptr, "mic", 0x78), nullptr);
        // What the camera asks of its stream: a preference of 9, later 3.
        ZelVideoSourceConstraints asked;
        ASSERT_NE(ZelVideoSourceConstraintsConstruct(&asked, "", ZelAllocatorGetDefault()), nullptr);
        asked.preference.fixed = 9;
        ASSERT_TRUE(ZelBitSetSet(&asked.presence, ZEL_VSC_Preference));
        ASSERT_TRUE(ZelLocalSourceSetVideoConstraints(&cam, &asked));
        ASSERT_EQ(ZelLocalSourceRegister(&cam), ZEL_CLIENTMEDIASESSION_RegisterOk);
        ASSERT_EQ(ZelLocalSourceRegister(&mic), ZEL_CLIENTMEDIASESSION_RegisterOk);
        const size_t filed = withManager ? 1 : 0;
        ASSERT_EQ(ZelVector_ZelVideoSourcePtrSize(&rm->videoSources), filed);
        ASSERT_EQ(ZelVector_ZelVideoSourceConstraintsSize(&rm->constraints.videoSourceConstraints), filed);
        if (withManager) {
            const ZelString *id = &ZelLocalSourceGetSource(&cam)->id;
            EXPECT_EQ(ZelStringCompare(&(*rm->videoSources.begin)->sourceId, id), 0);
            EXPECT_EQ((*rm->videoSources.begin)->sourceHandle, 0x77u);
            EXPECT_EQ(ZelStringCompare(&rm->constraints.videoSourceConstraints.begin->sourceId, id), 0);
            EXPECT_EQ(rm->constraints.videoSourceConstraints.begin->sourceHandle, 0x77u);
            EXPECT_EQ(ZelVideoSourceConstraintsGetPreference(rm->constraints.videoSourceConstraints.begin), 9u);
        }
        asked.preference.fixed = 3;
        ASSERT_TRUE(ZelLocalSourceSetVideoConstraints(&cam, &asked));
        ZelVideoSourceConstraintsDestruct(&asked);
        ZelLocalSourceUpdate(&cam); // refreshed in place
        EXPECT_EQ(ZelVector_ZelVideoSourcePtrSize(&rm->videoSources), filed);
        if (withManager) EXPECT_EQ(ZelVideoSourceConstraintsGetPreference(rm->constraints.videoSourceConstraints.begin), 3u);

        ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_SourceId, {}, -1};
        ASSERT_NE(ZelStringConstructCStr(&key.sourceId, "far-cam", ZelAllocatorGetDefault()), nullptr);
        ZelVideoSinkConstraints sink;
        ASSERT_NE(ZelVideoSinkConstraintsConstruct(&sink, &key, 1, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(ZelCallUpdateVideoSinkConstraints(&call, &sink), ZelBool(withManager));
        EXPECT_EQ(ZelVector_ZelVideoSinkConstraintsSize(&rm->constraints.videoSinkConstraints), filed);
        (void)ZelCallProcessVideoSinkConstraintsAfterRenderingUpdate(&call);
        EXPECT_EQ(ZelCallRemoveVideoSinkConstraints(&call, &key), ZelBool(withManager));
        EXPECT_EQ(ZelVector_ZelVideoSinkConstraintsSize(&rm->constraints.videoSinkConstraints), 0u);
        ZelVideoSinkConstraintsDestruct(&sink);
        ZelStringDestruct(&key.sourceId);

        ZelLocalSourceStop(&cam);
        ZelLocalSourceStop(&mic);
        EXPECT_EQ(ZelVector_ZelVideoSourcePtrSize(&rm->videoSources), 0u);
        EXPECT_EQ(ZelVector_ZelVideoSourceConstraintsSize(&rm->constraints.videoSourceConstraints), 0u);
        ZelLocalSourceDestruct(&cam);
        ZelLocalSourceDestruct(&mic);
        ZelCallRelease(&call);
    }
}

// RTP activity kicks the watchdog at most once in 2 s; an older report changes nothing; an
// expiry is reported with 1 and leaves the call as it was.
TEST_F(Calls, RtpActivityKicksTheWatchdogAtMostEveryTwoSeconds)
{
    ZelCall call;
    ASSERT_NE(ZelCallConstruct(&call, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    ZelCallImpl *impl = ZelCallGetImpl(&call);
    constexpr ZelTime s = 1000000000LL;
    const struct {
        ZelTime at;
        ZelTime kick, last;
    } steps[] = {{10 * s, 10 * s, 10 * s}, {11 * s, 10 * s, 11 * s}, {12 * s + 1, 12 * s + 1, 12 * s + 1}, {12 * s, 12 * s + 1, 12 * s + 1}};
    for (const auto &step : steps) {
        ZelSocketPacketInfo info{};
        info.callbackTime = step.at;
        impl->session.rtpActivityCallback(&impl->session, &info, impl->session.ownerData);
        EXPECT_EQ(impl->lastWatchdogKick, step.kick) << step.at;
        EXPECT_EQ(impl->lastRtpActivity, step.last) << step.at;
    }
    // Without a time the monotonic clock stands in.
    impl->session.rtpActivityCallback(&impl->session, nullptr, impl->session.ownerData);
    EXPECT_GT(impl->lastRtpActivity, 12 * s + 1);

    a.calls.Clear();
    ZelLogCapture log;
    ZelCallWatchdogExpired(&impl->watchdog, impl);
    EXPECT_EQ(a.calls.Lines(), std::vector<std::string>{"callWatchdogExpired(1)"});
    EXPECT_EQ(log.Count("Session expired"), 1u);
    EXPECT_EQ(ZelCallGetLifeState(&call), ZEL_CALLLIFE_Idle);
    ZelCallRelease(&call);
}

// A peer that offers no source selection gets every local source shown at connection, and every
// later one announced; with the selection offered, sources wait for the peer's requests.
TEST_F(Calls, APeerWithoutSourceSelectionGetsEveryLocalSourceShown)
{
    pair.withoutSourceSelection[1] = true; // B's capabilities reach A without the flag
    ZelCall callA;
    ZelLocalSource mic, second;
    ASSERT_NE(ZelCallConstruct(&callA, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    AddMicrophone(&callA, &mic);
    ASSERT_TRUE(ZelCallInitiate(&callA));
    ASSERT_TRUE(pair.Drain());
    ASSERT_TRUE(b.calls.haveIncoming);
    ASSERT_TRUE(ZelCallAccept(&b.calls.incoming));
    ASSERT_TRUE(pair.Drain());
    EXPECT_EQ(ZelCallGetImpl(&callA)->showAllLocalSources, 1);
    EXPECT_EQ(ZelCallGetImpl(&b.calls.incoming)->showAllLocalSources, 0);
    const std::vector<std::string> atConnection = {"callAnswered", "peerCreated(Bob)", "showRequested(1)"};
    EXPECT_EQ(a.calls.Lines(), atConnection);
    a.calls.Clear();
    AddMicrophone(&callA, &second);
    ASSERT_TRUE(pair.Drain());
    EXPECT_EQ(a.calls.Lines(), std::vector<std::string>{"showRequested(3)"});
    ZelLocalSourceDestruct(&second);
    ZelLocalSourceDestruct(&mic);
    ZelCallRelease(&callA);
}

// A call that ends while its connection is still being set up (here from inside the show
// requests the connection raises) keeps no watchdog running: its end stopped the watchdog before
// the connection would have started it, and an ended call's watchdog never starts, so no
// "Session expired" comes 30 s after the hang-up.
TEST_F(Calls, ACallEndedWhileItConnectsKeepsNoWatchdogRunning)
{
    pair.withoutSourceSelection[1] = true; // A shows its sources at connection, raising a report
    ZelCall callA;
    ZelLocalSource mic;
    ASSERT_NE(ZelCallConstruct(&callA, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    ZelCallImpl *impl = ZelCallGetImpl(&callA);
    // The beds run without ICE, which disables the watchdog for good: it times as with ICE.
    impl->watchdog.enabled = true;
    AddMicrophone(&callA, &mic);
    ASSERT_TRUE(ZelCallInitiate(&callA));
    ASSERT_TRUE(pair.Drain());
    ASSERT_TRUE(b.calls.haveIncoming);
    a.calls.endInShow = true;
    ASSERT_TRUE(ZelCallAccept(&b.calls.incoming));
    ASSERT_TRUE(pair.Drain());
    EXPECT_EQ(ZelCallGetLifeState(&callA), ZEL_CALLLIFE_Ended);
    const std::vector<std::string> lines = a.calls.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "showRequested(1)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "callEnded(0)"), lines.end());
    EXPECT_FALSE(impl->watchdog.running) << "the ended call's watchdog is timing";
    EXPECT_FALSE(ZelTimerPending(&impl->watchdog.timer)) << "the ended call's watchdog timer is set";
    // Nothing starts it again: a keep-alive after the end leaves it stopped.
    EXPECT_TRUE(ZelWatchdogTimerKick(&impl->watchdog));
    EXPECT_FALSE(ZelTimerPending(&impl->watchdog.timer));
    ZelLocalSourceDestruct(&mic);
    ZelCallRelease(&callA);
}

// The call's media session comes from its user's allocator: the user stands on the ledger too.
// A peer whose sources cannot all be registered is not made: the call connects without one,
// announces nobody, and later capability updates find no peer to reconcile.
TEST_F(Calls, ACallConnectsWithoutAPeerThatCannotBeMade)
{
    ZelCall call;
    ASSERT_NE(ZelCallConstruct(&call, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    // Two sources on one SSRC: the second cannot be registered.
    zeltest::SourceList unplaceable({{"8", ZEL_SOURCETYPE_InteractiveAudio, 900, "mic"}, {"9", ZEL_SOURCETYPE_InteractiveAudio, 900, "mic"}});
    ZelCapabilities far;
    ASSERT_NE(ZelCapabilitiesConstructWithValues(&far, unplaceable.get(), nullptr, 64000, 1, ZelAllocatorGetDefault()), nullptr);
    far.complete = true;
    pair.b()->ops->SetLocalCapabilities(pair.b(), &far);
    ZelCapabilitiesDestruct(&far);
    a.calls.Clear();
    ZelCallImpl *impl = ZelCallGetImpl(&call);
    EXPECT_TRUE(ZelCallImplConnect_(impl, false));
    EXPECT_EQ(ZelCallGetLifeState(&call), ZEL_CALLLIFE_Connected);
    auto *listener = reinterpret_cast<ZelSignalingSessionListener *>(impl);
    (*listener)->RemoteUpdated(listener, pair.a(), false);
    (*listener)->UpdateCompleted(listener, pair.a(), true);
    ZelCallImplEnd_(impl, ZEL_CALLENDREASON_Ended);
    const std::vector<std::string> expected = {"callAnswered", "callEnded(0)"};
    EXPECT_EQ(a.calls.Lines(), expected);
    ZelCallRelease(&call);
}

// The far end's capabilities change while the call connects: the report of the change comes as
// the peer, made from the capabilities read before, is being announced and not yet listed. The
// peer's sources follow the change once it is listed: the source the report brought is announced,
// once, and the one it took away is removed.
TEST_F(Calls, ACapabilityReportWhileTheCallConnectsReachesThePeerOnceListed)
{
    ZelCall call;
    ASSERT_NE(ZelCallConstruct(&call, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    ZelCallImpl *impl = ZelCallGetImpl(&call);
    auto *listener = reinterpret_cast<ZelSignalingSessionListener *>(impl);
    const auto farSources = [&](std::initializer_list<zeltest::SourceLine> sources) {
        zeltest::SourceList list(sources);
        ZelCapabilities far;
        ASSERT_NE(ZelCapabilitiesConstructWithValues(&far, list.get(), nullptr, 64000, 1, ZelAllocatorGetDefault()), nullptr);
        far.complete = true;
        pair.b()->ops->SetLocalCapabilities(pair.b(), &far);
        ZelCapabilitiesDestruct(&far);
    };
    farSources({{"8", ZEL_SOURCETYPE_InteractiveAudio, 900, "mic"}});
    // Inside the connection, as a socket thread's report would come there: the far end's
    // microphone replaced by another, and the change reported.
    a.calls.onPeerCreated = [&] {
        farSources({{"9", ZEL_SOURCETYPE_InteractiveAudio, 901, "mic"}});
        (*listener)->UpdateCompleted(listener, pair.a(), true);
    };
    a.calls.Clear();
    EXPECT_TRUE(ZelCallImplConnect_(impl, false));
    a.calls.onPeerCreated = nullptr;
    EXPECT_EQ(ZelCallGetLifeState(&call), ZEL_CALLLIFE_Connected);
    const std::vector<std::string> connected = {"callAnswered", "peerCreated(Bob)", "peerSourceAdded(Bob,8)", "peerSourceAdded(Bob,9)",
                                                "peerSourceRemoved(Bob,8)"};
    EXPECT_EQ(a.calls.Lines(), connected);
    // A later report of the same capabilities changes nothing.
    a.calls.Clear();
    (*listener)->UpdateCompleted(listener, pair.a(), true);
    EXPECT_TRUE(a.calls.Lines().empty());
    ZelCallImplEnd_(impl, ZEL_CALLENDREASON_Ended);
    ZelCallRelease(&call);
}

// Each call's end asks once for the heap's freed pages to go back to the system, when the last
// use of the call goes (its media with it), and the return runs on a thread of its own.
TEST_F(Calls, EachCallsEndReturnsFreedMemoryOnceOffTheReleasingThread)
{
    zeltest::MemoryReturnProbe probe;
    zeltest::Counter &returns = probe.returns;
    probe.Install();
    // A return of its own first: whatever earlier tests' calls asked for is served by then.
    ASSERT_TRUE(ZelMemoryReturnFreedPages());
    ASSERT_TRUE(returns.WaitFor(1));
    ZelCall callA;
    PlaceAndAccept(&callA);
    ASSERT_TRUE(ZelCallHangUp(&callA));
    ASSERT_TRUE(pair.Drain());
    EXPECT_EQ(returns.Get(), 1) << "the calls are ended but still held";
    ZelCallRelease(&callA);
    ASSERT_TRUE(returns.WaitFor(2));
    b.calls.Forget();
    ASSERT_TRUE(returns.WaitFor(3));
    EXPECT_TRUE(pair.Drain());
    EXPECT_EQ(returns.Get(), 3);
    EXPECT_EQ(probe.onTestThread.load(), 0);
    EXPECT_EQ(probe.Restore(), zeltest::MemoryReturnProbe::Count);
}

TEST(CallRefusals, ConstructionGivesEverythingBack)
{
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    zeltest::LoopbackSessionPair pair;
    std::size_t built = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelUser user;
        if (ZelUserConstruct(&user, bed.timerManager(), nullptr, nullptr, 0, ledger.get()) == nullptr) return;
        ZelCall call;
        if (ZelCallImplConstruct(&call, &user, pair.a(), true, nullptr, 0, ledger.get()) == nullptr) {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&call.core));
            EXPECT_EQ(pair.Uses(0), 0);
        } else {
            ++built;
            EXPECT_EQ(pair.Uses(0), 1);
            ZelCallRelease(&call);
            EXPECT_EQ(pair.Uses(0), 0);
        }
        ZelUserDestruct(&user);
    });
    EXPECT_GT(rounds, 20u);
    EXPECT_GE(built, 1u); // refusals the user's own setup survives still build a call
}

// B hangs up while A's microphone packets pour into B's session on another thread: each side
// ends once, and no frame reaches the application after its source was removed.
class ThreadsCallHangUp : public Calls {};

TEST_F(ThreadsCallHangUp, HangUpRacesIncomingMedia)
{
    ZelCall callA;
    ZelLocalSource micA;
    ASSERT_NE(ZelCallConstruct(&callA, &a.user, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    AddMicrophone(&callA, &micA);
    ASSERT_TRUE(ZelCallInitiate(&callA));
    ASSERT_TRUE(pair.Drain());
    ASSERT_TRUE(b.calls.haveIncoming);
    ASSERT_TRUE(ZelCallAccept(&b.calls.incoming));
    ASSERT_TRUE(pair.Drain());
    ZelClientMediaSession *sessionB = &ZelCallGetImpl(&b.calls.incoming)->session;
    const ZelUint32 ssrc = ZelSourceGetPrimarySsrc(ZelLocalSourceGetSource(&micA));
    ZelMediaConnection connection;
    ZelMediaConnectionConstructDefault(&connection);
    ASSERT_NE(ZelClientMediaSessionFindConnectionForSourceType(sessionB, ZEL_SOURCETYPE_InteractiveAudio, &connection), nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread media([&] {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
        h.ssrc = ssrc;
        h.payloadType = 96; // the line's PCMU
        ZelDataBuffer bytes;
        ZelDataBufferConstruct(&bytes, 160, ZelAllocatorGetDefault());
        std::memset(bytes.data, 0xFF, 160);
        bytes.length = 160;
        for (ZelUint16 seq = 1; !stop.load(); ++seq) {
            h.sequenceNumber = seq;
            h.timestamp = 160u * seq;
            ZelClientMediaSessionOnRtpReceived(&connection.impl->rtpSession, &h, &bytes, false, nullptr, nullptr);
            ++sent;
        }
        ZelDataBufferDestruct(&bytes);
        ZelRtpHeaderDestruct(&h);
    });
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(b.calls.mutex);
        return b.calls.media >= 3;
    }));
    ASSERT_TRUE(ZelCallHangUp(&b.calls.incoming));
    ASSERT_TRUE(pair.Drain());
    stop = true;
    media.join();
    ZelMediaConnectionDestruct(&connection);

    for (Side *side : {&a, &b}) {
        const std::vector<std::string> lines = side->calls.Lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("callEnded(", 0) == 0; }), 1);
        std::lock_guard<std::mutex> lock(side->calls.mutex);
        EXPECT_EQ(side->calls.mediaAfterRemoval, 0);
    }
    EXPECT_GT(sent.load(), 0);
    ZelLocalSourceDestruct(&micA);
    ZelCallRelease(&callA);
}

} // namespace
