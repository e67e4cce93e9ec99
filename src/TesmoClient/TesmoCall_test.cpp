// Calls between two signed-in users of one endpoint, over their scripted services joined by a
// loopback pair of call sessions: A places the call, B's invitation becomes an incoming call that
// B accepts; both enter with their sinks announced and end on a hang-up with the sinks removed.
// The same signed-in users hear their roster events.
#include <gtest/gtest.h>

#include "TesmoClient/TesmoEndpointDevices.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Client/ZelClientSender.h"
#include "Signaling/ZelContact.h"
#include "TesmoClient/Internal/TesmoCallDevices_test.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoContact.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoLocalAudio_test.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoLocalMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoLocalSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoLocalWindowShareInternal.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRemoteCameraInternal.h"
#include "TesmoClient/Internal/TesmoRemoteMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "audio/ZelAudioTestCapturerPlatform.h"
#include "audio/ZelAudioTestPlaybackPlatform.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelSteadyProcessor.h"
#include "common/ZelTestSync.h"
#include "common/ZelVideoCapturerTestPlatform.h"
#include "common/ZelWaitUntil.h"
#include "signaling/ZelTestSessionPair.h"
#include "signaling/ZelTestSignaling.h"
#include "ui/ZelShareTestPlatforms.h"

namespace tesmo_call_test {

using tesmo_call_devices::AudioDevices;
using tesmo_call_devices::AudioPlatforms;
using tesmo_call_devices::VideoDevices;

// What the callbacks heard, in order, and the calls they were handed (strong copies).
struct Heard {
    std::mutex m;
    std::vector<std::string> events;
    std::vector<ZelSharedPtr> calls;

    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(std::move(e));
    }
    // Slot 0 the placed call, 1 the invited one; a slot never moves while the calls are kept.
    void Keep(const ZelSharedPtr *call, std::size_t slot)
    {
        ZelSharedPtr copy;
        ZelSharedPtrConstructCopy(&copy, call);
        std::lock_guard<std::mutex> lock(m);
        if (calls.size() < 2) {
            ZelSharedPtr empty;
            ZelSharedPtrConstructEmpty(&empty);
            calls.assign(2, empty);
        }
        ZelSharedPtrDestruct(&calls[slot]);
        calls[slot] = copy;
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::exchange(events, {});
    }
    std::size_t Size()
    {
        std::lock_guard<std::mutex> lock(m);
        return events.size();
    }
    void Drop()
    {
        std::vector<ZelSharedPtr> taken;
        {
            std::lock_guard<std::mutex> lock(m);
            taken.swap(calls);
        }
        for (ZelSharedPtr &c : taken) ZelSharedPtrDestruct(&c);
    }
};
Heard gHeard;

std::string Who(TesmoCall *call) { return static_cast<const char *>(TesmoCallGetUserData(call)); }

void OnLogin(TesmoUser *, TesmoUserLoginResult result, ZelBool) { gHeard.Add("login " + std::to_string(result)); }
void OnCreated(TesmoUser *, TesmoCall *call, ZelInt result, const ZelString *text)
{
    // The invitation may already have reached B: A's call has its own slot.
    gHeard.Keep(call, 0);
    TesmoCallSetUserData(call, const_cast<char *>("A"));
    gHeard.Add("created " + std::to_string(result) + " " + ZelStringCStr(text) + " " + std::to_string(TesmoCallGetState(call)));
}
void OnInvite(TesmoUser *, const ZelSharedPtr *call, const TesmoContact *)
{
    gHeard.Keep(call, 1);
    TesmoCallSetUserData(const_cast<ZelSharedPtr *>(call), const_cast<char *>("B"));
    gHeard.Add("invited " + std::to_string(TesmoCallGetState(const_cast<ZelSharedPtr *>(call))));
}
void OnInitiated(TesmoCall *call, TesmoCallInitiatedResult result, const ZelSharedPtr *)
{
    gHeard.Add(Who(call) + " initiated " + std::to_string(result));
}
void OnEnded(TesmoCall *call, const ZelSharedPtr *, TesmoCallEndReason reason) { gHeard.Add(Who(call) + " ended " + std::to_string(reason)); }

ZelSignalingService *Maker(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    auto *service = static_cast<zeltest::ScriptedSignalingService *>(data);
    return service->Made();
}

class TesmoCallOfUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        gHeard.Take();
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        LogIn(&a_, &serviceA_, "alice@example.com");
        LogIn(&b_, &serviceB_, "bob@example.com");
        serviceA_.sessionAnswer = pair_.a();
        pair_.serviceOfB = &serviceB_;
        ASSERT_TRUE(TesmoUserRegisterCallEventListener(&b_, OnInvite));
    }
    void TearDown() override
    {
        // Calls still open are hung up first: their sessions hold the services.
        std::vector<ZelSharedPtr> open;
        {
            std::lock_guard<std::mutex> lock(gHeard.m);
            open = gHeard.calls;
        }
        for (ZelSharedPtr &c : open)
            if (!ZelSharedPtrIsEmpty(&c) && TesmoCallGetState(&c) != TESMO_CALL_Ended) TesmoCallHangUp(&c);
        EXPECT_TRUE(Drain());
        gHeard.Drop();
        EXPECT_TRUE(pair_.Drain());
        for (TesmoUser *u : {&a_, &b_}) {
            TesmoUserTerminate(u);
            ZelSharedPtrDestruct(u);
        }
        EXPECT_TRUE(zeltest::WaitUntil([&] { return serviceA_.Uses() == 0 && serviceB_.Uses() == 0; }));
        EXPECT_TRUE(pair_.Drain());
        EXPECT_EQ(pair_.Uses(0), 0) << "the calls gave their sessions back";
        EXPECT_EQ(pair_.Uses(1), 0);
        TesmoUserSetXmppServiceMaker_(nullptr, nullptr);
        ZelSharedPtrDestruct(&endpoint_);
    }
    void LogIn(TesmoUser *user, zeltest::ScriptedSignalingService *service, const char *name)
    {
        TesmoUserSetXmppServiceMaker_(Maker, service);
        ASSERT_NE(TesmoUserConstruct(user, &endpoint_, nullptr), nullptr);
        ASSERT_TRUE(TesmoUserLogin(user, name, "pw", "example.com", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
        service->FireLoginComplete(0);
        ASSERT_TRUE(zeltest::WaitUntil([&] { return gHeard.Size() == 1; }));
        ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0"});
    }
    std::size_t Sinks(TesmoEndpointRemoteKind_ kind) { return TesmoEndpointGetRemoteDeviceCount_(&endpoint_, kind); }
    bool Drain() { return pair_.Drain() && serviceA_.Drain() && serviceB_.Drain() && pair_.Drain(); }
    // A places the call; B's invitation gives B's call. Both kept in gHeard.calls (A's first).
    void Place()
    {
        ASSERT_TRUE(TesmoUserCreateCall(&a_, "bob@example.com", "hello", OnCreated));
        ASSERT_TRUE(TesmoCallInitiate(A(), OnInitiated, OnEnded));
        ASSERT_TRUE(Drain());
        auto heard = gHeard.Take();
        std::sort(heard.begin(), heard.end());
        ASSERT_EQ(heard, (std::vector<std::string>{"created 0 hello 0", "invited 0"}));
    }
    TesmoCall *A() { return Kept(0); }
    TesmoCall *B() { return Kept(1); }
    // A places the call with the devices' microphone and B accepts it: B's peer (Alice) and,
    // once it is there, her one remote microphone. The caller releases both handles.
    void AcceptAlicesMicrophone(AudioDevices &a, ZelSharedPtr *alice, std::vector<ZelSharedPtr> *mics);
    // The same, keeping only a copy of her microphone's remote source (the caller releases it
    // and alice).
    void AcceptAlicesMicrophoneSource(AudioDevices &a, ZelSharedPtr *alice, ZelRemoteSource *source);
    static TesmoCall *Kept(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(gHeard.m);
        return &gHeard.calls.at(i);
    }

    // First in, last out: the calls' resource managers size the video on an idle machine,
    // whatever else the machine runs.
    zeltest::SteadyProcessor steady_;
    zeltest::ScriptedSignalingService serviceA_, serviceB_;
    zeltest::LoopbackSessionPair pair_;
    TesmoEndpoint endpoint_;
    TesmoUser a_, b_;
};

TEST_F(TesmoCallOfUsers, APlacedCallIsAcceptedEnteredWithItsSinksAndEndsOnceOnHangUp)
{
    ZelLogCapture log;
    Place();
    EXPECT_EQ(TesmoCallGetState(A()), TESMO_CALL_Calling);
    EXPECT_EQ(TesmoCallGetState(B()), TESMO_CALL_Calling);
    EXPECT_STREQ(ZelStringCStr(TesmoCallGetId(B())), "loopback-call-1");
    EXPECT_FALSE(TesmoCallEnableMedia(A())) << "Initiate enabled the media already";
    ZelVector_TesmoRemoteRenderer renderers;
    ZelVector_TesmoRemoteRendererConstruct(&renderers, ZelAllocatorGetDefault());
    ZelVector_TesmoRemoteSpeaker speakers;
    ZelVector_TesmoRemoteSpeakerConstruct(&speakers, ZelAllocatorGetDefault());
    EXPECT_FALSE(TesmoCallGetRemoteRenderers(A(), &renderers)) << "no sinks while Calling";
    EXPECT_FALSE(TesmoCallGetRemoteSpeakers(A(), &speakers));
    EXPECT_EQ(ZelVector_TesmoRemoteRendererSize(&renderers), 0u);
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Renderer), 0u);

    ASSERT_TRUE(TesmoCallAccept(B(), OnInitiated, OnEnded));
    EXPECT_EQ(TesmoCallGetState(B()), TESMO_CALL_Entered);
    EXPECT_FALSE(TesmoCallAccept(B(), OnInitiated, OnEnded)) << "accepted once only";
    EXPECT_FALSE(TesmoCallEnableMedia(B()));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(TesmoCallGetState(A()), TESMO_CALL_Entered);
    auto heard = gHeard.Take();
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"A initiated 0", "B initiated 0"}));
    // Each call announced its renderer and speaker to the endpoint both users share.
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Renderer), 2u);
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Speaker), 2u);
    ASSERT_TRUE(TesmoCallGetRemoteRenderers(A(), &renderers));
    ASSERT_TRUE(TesmoCallGetRemoteSpeakers(A(), &speakers));
    ASSERT_EQ(ZelVector_TesmoRemoteRendererSize(&renderers), 1u);
    ASSERT_EQ(ZelVector_TesmoRemoteSpeakerSize(&speakers), 1u);
    EXPECT_FALSE(ZelSharedPtrIsEmpty(ZelVector_TesmoRemoteRendererAt(&renderers, 0)));
    ZelVector_TesmoRemoteRendererDestruct(&renderers);
    ZelVector_TesmoRemoteSpeakerDestruct(&speakers);

    ASSERT_TRUE(TesmoCallHangUp(A()));
    EXPECT_EQ(TesmoCallGetState(A()), TESMO_CALL_Ended);
    // A's sinks go at once; B's go when the hang-up reaches it on the pair's thread, which may
    // already have happened.
    EXPECT_LE(Sinks(TESMO_ENDPOINT_REMOTE_Renderer), 1u) << "A's sinks removed at once";
    ZelVector_TesmoRemoteRendererConstruct(&renderers, ZelAllocatorGetDefault());
    EXPECT_FALSE(TesmoCallGetRemoteRenderers(A(), &renderers));
    ZelVector_TesmoRemoteRendererDestruct(&renderers);
    ASSERT_TRUE(Drain());
    heard = gHeard.Take();
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"A ended 0", "B ended 5"}));
    EXPECT_EQ(TesmoCallGetState(B()), TESMO_CALL_Ended);
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Renderer), 0u);
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Speaker), 0u);
    // A later end report tells nobody again and changes nothing.
    TesmoCallReportEnded_(A(), TESMO_CALLENDREASON_MiscError);
    TesmoCallSetState_(A(), TESMO_CALL_Entered);
    EXPECT_EQ(TesmoCallGetState(A()), TESMO_CALL_Ended);
    EXPECT_TRUE(gHeard.Take().empty());
    ZelVector_TesmoRemoteRendererConstruct(&renderers, ZelAllocatorGetDefault());
    EXPECT_FALSE(TesmoCallGetRemoteRenderers(A(), &renderers)) << "no sinks once Ended";
    ZelVector_TesmoRemoteRendererDestruct(&renderers);
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Renderer), 0u);
    EXPECT_EQ(log.Count("TesmoCallSetState_ TESMO_CALL_Ended"), 4u);
}

// The sinks of an answered call cannot be built: the call is hung up and ended with MiscError
// instead of waiting in Calling.
// The public user's STUN server reaches the ICE of the calls it makes afterwards; a malformed text
// is refused and leaves the server as it was.
TEST_F(TesmoCallOfUsers, TheUsersStunServerReachesTheMediaOfItsCalls)
{
    ASSERT_TRUE(TesmoUserSetStunServer(&a_, "127.0.0.1:3479"));
    EXPECT_FALSE(TesmoUserSetStunServer(&a_, "127.0.0.1:3479\r\nx"));
    EXPECT_FALSE(TesmoUserSetStunServer(&a_, "127.0.0.1:70000"));
    EXPECT_FALSE(TesmoUserSetStunServer(nullptr, "127.0.0.1"));
    Place();
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "A's call, with the server" : "B's call, without one");
        const ZelIceMultimediaSessionImpl *ice =
            ZelIceMultimediaSessionGetImpl(&ZelCallGetImpl(TesmoCallGetClientCall_(Kept(i)))->session.iceSession);
        if (i == 0) {
            ASSERT_NE(ice->stunServerV4, nullptr);
            EXPECT_EQ(ice->stunServerV4->port, 3479);
        } else {
            EXPECT_EQ(ice->stunServerV4, nullptr);
        }
    }
    ASSERT_TRUE(TesmoCallHangUp(A()));
    ASSERT_TRUE(Drain());
}

// When nothing comes from the peer for the watchdog's period (its server and media gone), the
// call ends as lost, and the peer, should its signalling still reach it, ends for the same reason.
TEST_F(TesmoCallOfUsers, ACallWhosePeerWentSilentForTheWatchdogsPeriodEndsAsLostOnBothSides)
{
    Place();
    ASSERT_TRUE(TesmoCallAccept(B(), OnInitiated, OnEnded));
    ASSERT_TRUE(Drain());
    (void)gHeard.Take();
    ZelLogCapture log;
    // What the watchdog's expiry runs on the user's timer thread.
    ZelCallWatchdogExpired(nullptr, ZelCallGetImpl(TesmoCallGetClientCall_(A())));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(log.Count("the peer is gone"), 1u);
    EXPECT_EQ(TesmoCallGetState(A()), TESMO_CALL_Ended);
    EXPECT_EQ(TesmoCallGetState(B()), TESMO_CALL_Ended);
    auto heard = gHeard.Take();
    std::sort(heard.begin(), heard.end());
    const std::string lost = std::to_string(TESMO_CALLENDREASON_ConnectionLost);
    EXPECT_EQ(heard, (std::vector<std::string>{"A ended " + lost, "B ended " + lost}));
    EXPECT_EQ(pair_.Calls(0).back(), "TerminateWithReason(1)");
}

TEST_F(TesmoCallOfUsers, AnAcceptWhoseSinksCannotBeBuiltEndsTheCall)
{
    for (bool refuseRenderer : {true, false}) {
        SCOPED_TRACE(refuseRenderer);
        Place();
        ZelLogCapture log;
        static bool sRefuseRenderer;
        sRefuseRenderer = refuseRenderer;
        TesmoCallSetSinkGate_([](ZelBool isRenderer, void *) -> ZelBool { return (isRenderer != 0) != sRefuseRenderer; }, nullptr);
        EXPECT_FALSE(TesmoCallAccept(B(), OnInitiated, OnEnded));
        TesmoCallSetSinkGate_(nullptr, nullptr);
        EXPECT_EQ(TesmoCallGetState(B()), TESMO_CALL_Ended);
        EXPECT_EQ(log.Count("Failed to create the call's remote renderer and speaker"), 1u);
        ASSERT_TRUE(Drain());
        auto heard = gHeard.Take();
        std::sort(heard.begin(), heard.end());
        EXPECT_EQ(heard, (std::vector<std::string>{"A ended 5", "B ended 6"}));
        EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Renderer), 0u);
        EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Speaker), 0u);
        gHeard.Drop();
        ASSERT_TRUE(Drain());
    }
}

// Rejecting ends both sides; the call carries neither subject nor messages.
TEST_F(TesmoCallOfUsers, ARejectedCallEndsAndCarriesNoSubjectOrMessages)
{
    Place();
    EXPECT_FALSE(TesmoCallSetSubject(B(), "topic"));
    EXPECT_STREQ(ZelStringCStr(TesmoCallGetSubject(B())), "");
    EXPECT_TRUE(TesmoCallRegisterMessageEventListener(B(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(TesmoCallSendMessage(B(), "hi")) << "nothing is sent";
    ASSERT_TRUE(TesmoCallReject(B()));
    EXPECT_EQ(TesmoCallGetState(B()), TESMO_CALL_Ended);
    EXPECT_FALSE(TesmoCallAccept(B(), OnInitiated, OnEnded)) << "an ended call is not accepted";
    ASSERT_TRUE(Drain());
    EXPECT_EQ(TesmoCallGetState(A()), TESMO_CALL_Ended);
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Renderer), 0u);
    const auto heard = gHeard.Take();
    ASSERT_EQ(heard.size(), 1u) << "B had no onEnded: it never accepted";
    EXPECT_EQ(heard[0].rfind("A ended ", 0), 0u) << heard[0];
}

TEST_F(TesmoCallOfUsers, StaticSourceCountNeverGoesBelowZero)
{
    Place();
    ZelLogCapture log;
    TesmoCallUpdateStaticSourceCount_(A(), false);
    EXPECT_EQ(TesmoCallGetStaticSourceCount_(A()), 0u);
    EXPECT_EQ(log.Count("Currently static source count is invalid"), 1u);
    TesmoCallUpdateStaticSourceCount_(A(), true);
    TesmoCallUpdateStaticSourceCount_(A(), true);
    TesmoCallUpdateStaticSourceCount_(A(), false);
    EXPECT_EQ(TesmoCallGetStaticSourceCount_(A()), 1u);
}

// Every allocation of the call's construction refused in turn: nothing left behind, the client
// call pointing at no record and the user's registry empty.
TEST_F(TesmoCallOfUsers, ConstructionRefusedAtEachAllocationLeavesNothing)
{
    ZelString peer;
    ZelStringConstructCStr(&peer, "bob@example.com", ZelAllocatorGetDefault());
    ZelCall clientCall;
    ASSERT_NE(ZelCallConstruct(&clientCall, TesmoUserGetClientUser(&a_), &peer, nullptr, true, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    std::size_t made = 0;
    ZelLogCapture log;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoCall call;
        if (TesmoCallConstructIncoming(&call, &a_, &clientCall, ledger.get()) != nullptr) {
            ++made;
            EXPECT_EQ(ZelCallGetUserData(&clientCall), reinterpret_cast<uintptr_t>(TesmoCallGetSelf_(&call)));
            ZelSharedPtrDestruct(&call);
        }
        EXPECT_EQ(ZelCallGetUserData(&clientCall), 0u) << "the client call points at no record";
        ZelVector_TesmoObjectHandle calls;
        ZelVector_TesmoObjectHandleConstruct(&calls, ZelAllocatorGetDefault());
        TesmoUserGetCalls(&a_, &calls);
        EXPECT_EQ(ZelVector_TesmoObjectHandleSize(&calls), 0u);
        ZelVector_TesmoObjectHandleDestruct(&calls);
    });
    EXPECT_GT(rounds, 3u);
    // Besides the round past the last allocation, only a refused entry of the user's registry
    // leaves a call: a working one, unlisted, with the warning.
    EXPECT_EQ(made, 2u);
    EXPECT_EQ(log.Count("Failed to add call loopback-call-1"), 1u);
    ZelCallRelease(&clientCall);
    ZelStringDestruct(&peer);
}

// Hang-ups on both sides race the client call's peer and end events on other threads: each
// side hears its end once, both end Ended and every sink is gone.
using ThreadsTesmoCall = TesmoCallOfUsers;

TEST_F(ThreadsTesmoCall, HangUpRacesPeerEventsAndTheEndReport)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Place();
        ASSERT_TRUE(TesmoCallAccept(B(), OnInitiated, OnEnded));
        ASSERT_TRUE(Drain());
        gHeard.Take();
        ZelCall *clientA = const_cast<ZelCall *>(TesmoCallGetClientCall_(A()));
        zeltest::Gate start;
        std::thread peerEvents([&] {
            start.Wait();
            for (int i = 0; i < 20; ++i) {
                TesmoCallPeerCreatedCallback(nullptr, clientA, nullptr, 0);
                TesmoCallPeerDestroyedCallback(nullptr, clientA, nullptr, 0);
            }
            TesmoCallOnEndedCallback(nullptr, clientA, TESMO_CALLENDREASON_ConnectionLost, 0);
        });
        std::thread otherSide([&] {
            start.Wait();
            TesmoCallHangUp(B());
        });
        start.Open();
        TesmoCallHangUp(A());
        peerEvents.join();
        otherSide.join();
        ASSERT_TRUE(Drain());
        EXPECT_EQ(TesmoCallGetState(A()), TESMO_CALL_Ended);
        EXPECT_EQ(TesmoCallGetState(B()), TESMO_CALL_Ended);
        int endedA = 0, endedB = 0;
        for (const std::string &e : gHeard.Take()) {
            endedA += e.rfind("A ended ", 0) == 0;
            endedB += e.rfind("B ended ", 0) == 0;
        }
        EXPECT_EQ(endedA, 1);
        EXPECT_EQ(endedB, 1);
        EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Renderer), 0u);
        EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Speaker), 0u);
        gHeard.Drop();
        ASSERT_TRUE(Drain());
    }
}

// The call's peer, or an empty handle.
ZelSharedPtr PeerOf(TesmoCall *call)
{
    ZelSharedPtr peer;
    ZelSharedPtrConstructEmpty(&peer);
    ZelVector_TesmoParticipant peers;
    ZelVector_TesmoParticipantConstruct(&peers, ZelAllocatorGetDefault());
    if (TesmoCallGetParticipants(call, &peers) && ZelVector_TesmoParticipantSize(&peers) == 1)
        ZelSharedPtrConstructCopy(&peer, ZelVector_TesmoParticipantAt(&peers, 0));
    ZelVector_TesmoParticipantDestruct(&peers);
    return peer;
}

bool HasPeer(TesmoCall *call)
{
    ZelSharedPtr peer = PeerOf(call);
    const bool has = !ZelSharedPtrIsEmpty(&peer);
    ZelSharedPtrDestruct(&peer);
    return has;
}

std::vector<ZelSharedPtr> MicrophonesOf(const ZelSharedPtr &peer)
{
    std::vector<ZelSharedPtr> out;
    ZelVector_TesmoRemoteMicrophone mics;
    ZelVector_TesmoRemoteMicrophoneConstruct(&mics, ZelAllocatorGetDefault());
    TesmoParticipantGetRemoteMicrophones(&peer, &mics);
    for (ZelSizeT i = 0; i < ZelVector_TesmoRemoteMicrophoneSize(&mics); ++i) {
        ZelSharedPtr copy;
        ZelSharedPtrConstructCopy(&copy, ZelVector_TesmoRemoteMicrophoneAt(&mics, i));
        out.push_back(copy);
    }
    ZelVector_TesmoRemoteMicrophoneDestruct(&mics);
    return out;
}

void ReleaseAll(std::vector<ZelSharedPtr> &handles)
{
    for (ZelSharedPtr &h : handles) ZelSharedPtrDestruct(&h);
    handles.clear();
}

void TesmoCallOfUsers::AcceptAlicesMicrophone(AudioDevices &a, ZelSharedPtr *alice, std::vector<ZelSharedPtr> *mics)
{
    Place();
    TesmoCallAddLocalMicrophone_(A(), &a.mic);
    ASSERT_TRUE(TesmoCallAccept(B(), OnInitiated, OnEnded));
    *alice = PeerOf(B());
    ASSERT_FALSE(ZelSharedPtrIsEmpty(alice));
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        (void)Drain();
        ReleaseAll(*mics);
        *mics = MicrophonesOf(*alice);
        return mics->size() == 1;
    }));
}

void TesmoCallOfUsers::AcceptAlicesMicrophoneSource(AudioDevices &a, ZelSharedPtr *alice, ZelRemoteSource *source)
{
    std::vector<ZelSharedPtr> mics;
    ASSERT_NO_FATAL_FAILURE(AcceptAlicesMicrophone(a, alice, &mics));
    ZelRemoteSourceCopy(source, &static_cast<TesmoRemoteMicrophoneImpl *>(ZelSharedPtrGet(&mics[0]))->remoteSource);
    ReleaseAll(mics);
}

// A 20-ms frame of 320 "in16" samples at 16 kHz with an energy.
bool MakeFrame(ZelAudioFrame *frame, ZelInt energy)
{
    const std::vector<ZelInt16> samples(320, 1000);
    const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
    if (ZelAudioFrameImplConstruct(frame, &in16, samples.data(), 640, 320, 16000, 1, nullptr, ZelAllocatorGetDefault()) == nullptr)
        return false;
    return ZelAudioFrameSetEnergy(frame, energy);
}

using TesmoCallDevices = TesmoCallOfUsers;

// A's microphone, selected twice while the call is Calling, is listed twice and sent once the
// call enters (one stream: the same microphone and sink); B's speaker, selected before B accepts,
// plays the microphone that reaches B's peer participant (Alice). A removal drops one node; the
// hang-up detaches the rest and takes both peers down.
TEST_F(TesmoCallDevices, SelectedMicrophonesAndSpeakersFollowTheCallAndThePeerBringsItsMicrophone)
{
    AudioPlatforms platforms;
    AudioDevices a(&endpoint_), b(&endpoint_);
    ZelLogCapture log;
    Place();
    TesmoCallAddLocalMicrophone_(A(), &a.mic);
    TesmoCallAddLocalMicrophone_(A(), &a.mic);
    TesmoCallAddLocalSpeaker_(B(), &b.speaker);
    EXPECT_EQ(TesmoCallGetLocalMicrophoneCount_(A()), 2u);
    EXPECT_EQ(log.Count("TesmoLocalMicrophoneAddToRemoteSpeaker"), 0u) << "a call that is Calling has no sink to send through";
    EXPECT_TRUE(!HasPeer(A())) << "no peer yet";
    {
        TesmoRoomStats calling;
        TesmoRoomStatsConstruct(&calling, ZelAllocatorGetDefault());
        EXPECT_FALSE(TesmoCallGetStats(A(), &calling)) << "a call that is Calling has no figures";
        TesmoRoomStatsDestruct(&calling);
    }
    ASSERT_TRUE(TesmoCallAccept(B(), OnInitiated, OnEnded));
    ASSERT_TRUE(Drain());
    ASSERT_EQ(TesmoCallGetState(A()), TESMO_CALL_Entered);
    EXPECT_EQ(log.Count("TesmoLocalMicrophoneAddToRemoteSpeaker Mic > "), 1u) << "attached at Entered, one stream for both nodes";
    EXPECT_TRUE(zeltest::WaitUntil([&] { return TesmoLocalMicrophoneIsStarted_(&a.mic); })) << "the remote speaker started it";

    ZelSharedPtr alice = PeerOf(B()), bob = PeerOf(A());
    ASSERT_FALSE(ZelSharedPtrIsEmpty(&alice));
    ASSERT_FALSE(ZelSharedPtrIsEmpty(&bob));
    EXPECT_STREQ(ZelStringCStr(TesmoParticipantGetName(&alice)), "Alice");
    EXPECT_STREQ(ZelStringCStr(TesmoParticipantGetName(&bob)), "Bob");
    // A's new source reaches B in an offer after the call was set up.
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        (void)Drain();
        std::vector<ZelSharedPtr> mics = MicrophonesOf(alice);
        const bool one = mics.size() == 1;
        ReleaseAll(mics);
        return one;
    }));
    EXPECT_TRUE(MicrophonesOf(bob).empty()) << "B sends nothing";
    EXPECT_EQ(log.Count("TesmoRemoteMicrophoneAddToLocalSpeaker Alice"), 1u) << "B's speaker plays it";
    EXPECT_EQ(log.Count("TesmoRemoteMicrophoneStreamChange_ Alice"), 1u);
    EXPECT_EQ(log.Count("TesmoRemoteMicrophoneStreamChange_ Alice (Mic) Show"), 1u);
    // The sender's encoder event found the speaker's stream by its source's word: the stream took
    // the codec's rate and channels.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("for TesmoRemoteSpeakerStream:Mic codec:OPUS sampleRate:48000 channels:2") == 1; }));
    TesmoParticipantStats stats;
    ASSERT_NE(TesmoParticipantStatsConstruct(&stats, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(TesmoParticipantGetStats(&alice, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.id), ZelStringCStr(TesmoParticipantGetId(&alice)));
    EXPECT_EQ(ZelVector_TesmoRemoteMicrophoneStatsSize(&stats.remoteMicrophoneStats), 1u);
    TesmoParticipantStatsDestruct(&stats);
    // B's call figures: named by the call, with its peer and the peer's microphone as received
    // (what the received packets give, codec and rate, the demo's call through a real server shows).
    TesmoRoomStats entered;
    TesmoRoomStatsConstruct(&entered, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoCallGetStats(B(), &entered));
    EXPECT_STREQ(ZelStringCStr(&entered.id), ZelStringCStr(TesmoCallGetId(B())));
    ASSERT_EQ(ZelVector_TesmoParticipantStatsSize(&entered.participantStats), 1u);
    EXPECT_EQ(ZelVector_TesmoRemoteMicrophoneStatsSize(&ZelVector_TesmoParticipantStatsAt(&entered.participantStats, 0)->remoteMicrophoneStats),
              1u);
    TesmoRoomStatsDestruct(&entered);

    // One removal drops the first node only; a device that is not listed changes nothing.
    TesmoCallRemoveLocalMicrophone(A(), &a.mic);
    EXPECT_EQ(TesmoCallGetLocalMicrophoneCount_(A()), 1u);
    TesmoCallRemoveLocalMicrophone(A(), &b.mic);
    TesmoCallRemoveLocalSpeaker(B(), &a.speaker);
    EXPECT_EQ(TesmoCallGetLocalMicrophoneCount_(A()), 1u);
    EXPECT_EQ(TesmoCallGetLocalSpeakerCount_(B()), 1u);

    ASSERT_TRUE(TesmoCallHangUp(A()));
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(!HasPeer(A())) << "an ended call has no peer";
    {
        TesmoRoomStats ended;
        TesmoRoomStatsConstruct(&ended, ZelAllocatorGetDefault());
        EXPECT_FALSE(TesmoCallGetStats(A(), &ended)) << "an ended call has no figures";
        TesmoRoomStatsDestruct(&ended);
    }
    EXPECT_TRUE(!HasPeer(B()));
    // The peers were told to end their audio-level threads: the last handles destroy them here.
    ZelSharedPtrDestruct(&alice);
    ZelSharedPtrDestruct(&bob);
    EXPECT_EQ(log.Count("TesmoParticipantDestruct Alice"), 1u);
    EXPECT_EQ(log.Count("TesmoParticipantDestruct Bob"), 1u);
    EXPECT_EQ(log.Count("TesmoRemoteMicrophoneRemoveFromLocalSpeaker Alice"), 1u);
}

std::vector<ZelSharedPtr> CamerasOf(const ZelSharedPtr &peer)
{
    std::vector<ZelSharedPtr> out;
    ZelVector_TesmoRemoteCamera cameras;
    ZelVector_TesmoRemoteCameraConstruct(&cameras, ZelAllocatorGetDefault());
    TesmoParticipantGetRemoteCameras(&peer, &cameras);
    for (ZelSizeT i = 0; i < ZelVector_TesmoRemoteCameraSize(&cameras); ++i) {
        ZelSharedPtr copy;
        ZelSharedPtrConstructCopy(&copy, ZelVector_TesmoRemoteCameraAt(&cameras, i));
        out.push_back(copy);
    }
    ZelVector_TesmoRemoteCameraDestruct(&cameras);
    return out;
}

// A's camera, selected twice while the call is Calling, is listed twice and sent once the call
// enters (one stream, the capture started); B's renderer, selected before B accepts, shows the
// camera that reaches B's peer (statically: a call picks no sources), and the endpoint hears of
// it. A renderer selected later shows the peer's current camera too; its removal takes the
// camera's stream out of it. The hang-up stops the sending and disables the peer's camera.
TEST_F(TesmoCallDevices, SelectedCamerasAndRenderersFollowTheCallAndThePeerBringsItsCamera)
{
    VideoDevices a(&endpoint_), b(&endpoint_);
    TesmoLocalRenderer later;
    ASSERT_NE(TesmoLocalRendererConstruct(&later, nullptr, 320, 180, nullptr), nullptr);
    ZelLogCapture log;
    Place();
    TesmoCallAddLocalCamera_(A(), &a.camera);
    TesmoCallAddLocalCamera_(A(), &a.camera);
    TesmoCallAddLocalRenderer_(B(), &b.renderer);
    EXPECT_EQ(TesmoCallGetLocalCameraCount_(A()), 2u);
    EXPECT_EQ(log.Count("TesmoLocalCameraAddToRemoteRenderer"), 0u) << "a call that is Calling has no sink to send through";
    ASSERT_TRUE(TesmoCallAccept(B(), OnInitiated, OnEnded));
    ASSERT_TRUE(Drain());
    ASSERT_EQ(TesmoCallGetState(A()), TESMO_CALL_Entered);
    EXPECT_EQ(log.Count("TesmoLocalCameraAddToRemoteRenderer Test camera > "), 1u) << "attached at Entered, one stream for both nodes";
    EXPECT_TRUE(zeltest::WaitUntil([&] { return TesmoLocalCameraIsStarted_(&a.camera); })) << "the remote renderer started it";
    EXPECT_EQ(a.script.startCalls.load(), 1);

    ZelSharedPtr alice = PeerOf(B());
    ASSERT_FALSE(ZelSharedPtrIsEmpty(&alice));
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        (void)Drain();
        std::vector<ZelSharedPtr> cameras = CamerasOf(alice);
        const bool one = cameras.size() == 1;
        ReleaseAll(cameras);
        return one;
    }));
    std::vector<ZelSharedPtr> cameras = CamerasOf(alice);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_STREQ(ZelStringCStr(TesmoRemoteCameraGetDisplayName(&cameras[0])), "Alice (Test camera)");
    EXPECT_EQ(TesmoRemoteCameraGetShowState(&cameras[0]), 1) << "shown statically";
    EXPECT_NE(TesmoRemoteCameraGetLocalRenderingStreamId(&cameras[0], 0), 0u) << "B's renderer shows it";
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Camera), 1u);

    // A's call resource manager configures the camera's stream from what the camera offers
    // (640x360) and B's tile: its choice, not the call's own 1280x720 for a stream it never
    // configured. A configuration for a word that names no stream of the call changes nothing.
    TesmoCallImpl *callA = static_cast<TesmoCallImpl *>(ZelSharedPtrGet(A()));
    TesmoRemoteRendererStream sent;
    ASSERT_TRUE(TesmoLocalCameraGetRemoteRendererStream_(&a.camera, &callA->remoteRenderer, &sent));
    EXPECT_EQ(TesmoRemoteRendererStreamGetMaxWidth(&sent), 640u);
    EXPECT_EQ(TesmoRemoteRendererStreamGetMaxHeight(&sent), 360u);
    const uintptr_t word =
        static_cast<ZelLocalSourceImpl *>(ZelSharedPtrGet(&TesmoRemoteRendererStreamGetLocalSource_(&sent)->sp))->constraints.sourceHandle;
    // The stream's source carries the stream's word: the sender's encoder event reached the user,
    // which gave the encoder to the stream.
    ZelLocalSourceImpl *sentSource = static_cast<ZelLocalSourceImpl *>(ZelSharedPtrGet(&TesmoRemoteRendererStreamGetLocalSource_(&sent)->sp));
    EXPECT_EQ(ZelLocalSourceGetUserData(TesmoRemoteRendererStreamGetLocalSource_(&sent)), word);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("for TesmoRemoteRendererStream:Test camera codec:H264-SVC") == 1; }));
    EXPECT_GE(log.Count("TesmoRemoteRendererStreamUpdateEncoderConfiguration Test camera setting H264-SVC operating mode"), 1u);
    // The manager's report hands its encoder on: the H.264 plug-in takes the mode (between two of
    // its frames, which keep coming from the camera's thread).
    ZelClientPlugInHost *encoder = nullptr;
    {
        ZelMutexLock(&sentSource->mutex);
        if (sentSource->sender != nullptr) encoder = ZelClientSenderGetEncoder(sentSource->sender);
        ZelMutexUnlock(&sentSource->mutex);
    }
    ASSERT_NE(encoder, nullptr);
    ZelVideoSourceConfigChange lowest{};
    lowest.changes = ZEL_VSCCHANGE_OperatingMode;
    lowest.operatingMode = ZelResourceManagerOperatingMode{ZelVideoOperatingModeLevelLow, ZelVideoOperatingModeLevelLow,
                                                           ZelVideoOperatingModeLevelLow, ZelVideoOperatingModeLevelLow};
    TesmoCallOnEncoderConfigurationCallback(&callA->clientCall, nullptr, reinterpret_cast<void *>(word), &lowest, encoder);
    ZelClientSenderReleaseEncoder(nullptr, encoder);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("layer(s) to (0, 0, 0)") == 1; })) << "the plug-in took the mode";
    ZelVideoSourceConfigChange smaller{};
    smaller.width = 320;
    smaller.height = 180;
    smaller.frameInterval = 66666666;
    smaller.changes = ZEL_VSCCHANGE_Resolution;
    TesmoCallOnEncoderConfigurationCallback(&callA->clientCall, nullptr, reinterpret_cast<void *>(word + 8), &smaller, nullptr);
    TesmoCallOnEncoderConfigurationCallback(&static_cast<TesmoCallImpl *>(ZelSharedPtrGet(B()))->clientCall, nullptr,
                                            reinterpret_cast<void *>(word), &smaller, nullptr);
    EXPECT_EQ(TesmoRemoteRendererStreamGetMaxWidth(&sent), 640u) << "no stream of A's call, or not A's call";
    TesmoCallOnEncoderConfigurationCallback(&callA->clientCall, nullptr, reinterpret_cast<void *>(word), &smaller, nullptr);
    EXPECT_EQ(TesmoRemoteRendererStreamGetMaxWidth(&sent), 320u);
    EXPECT_EQ(TesmoRemoteRendererStreamGetMinFrameInterval(&sent), 66666666);
    ZelSharedPtrDestruct(&sent);

    // A lets B steer its camera: B's participant learns it from the source and B's endpoint puts
    // the camera controls on B's tile.
    auto *shown = static_cast<TesmoRemoteCameraImpl *>(ZelSharedPtrGet(&cameras[0]));
    EXPECT_EQ(shown->showCameraControl.load(), 0);
    ASSERT_TRUE(TesmoLocalCameraAllowRemoteCameraControl(&a.camera, true));
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        (void)Drain();
        return shown->showCameraControl.load() != 0;
    })) << "Controllable reached the endpoint";
    EXPECT_TRUE(TesmoRemoteCameraIsControllable(&cameras[0]));

    // A far-end control message the signalling brings to a user from the peer of one of its
    // calls goes to the endpoint's cameras: the one it addresses takes it, one for an unknown
    // camera is reported. Another resource of the peer's account is nobody in the call.
    // Listed for the far end's control only: the endpoint's own selection stays out of the call.
    ASSERT_TRUE(TesmoEndpointSelectLocalCamera(&endpoint_, nullptr));
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(&endpoint_, &a.camera, TESMO_DEVICESTATE_Added));
    ZelSharedPtr bob = PeerOf(A());
    const std::string bobId = ZelStringCStr(TesmoParticipantGetId(&bob));
    ZelSharedPtrDestruct(&bob);
    const auto fecc = [&](const char *target, const std::string &from) {
        ZelFeccNudge nudge;
        ZelFeccNudgeConstruct(&nudge, "zoom", 2, ZelAllocatorGetDefault());
        ZelFeccCommand command;
        ZelFeccCommandConstructNudge(&command, &nudge);
        ZelVector_ZelFeccCommand commands;
        ZelVector_ZelFeccCommandConstruct(&commands, ZelAllocatorGetDefault());
        ZelVector_ZelFeccCommandPushBack(&commands, &command);
        ZelString id;
        ZelStringConstructCStr(&id, target, ZelAllocatorGetDefault());
        ZelFeccMessage message;
        if (ZelFeccMessageConstruct(&message, from.c_str(), "", false, nullptr, &id, &commands, ZelAllocatorGetDefault()) != nullptr) {
            serviceA_.FireFecc(&message);
            EXPECT_TRUE(serviceA_.Drain()); // the message lives until the service has given it
            ZelSharedPtrDestruct(&message);
        }
        ZelStringDestruct(&id);
        ZelVector_ZelFeccCommandDestruct(&commands);
        ZelFeccCommandDestruct(&command);
        ZelFeccNudgeDestruct(&nudge);
    };
    fecc(TesmoLocalCameraGetControlId_(&a.camera), bobId);
    EXPECT_EQ(log.Count("TesmoLocalCameraControlProcessRemoteFecc_ Test camera being controlled by " + bobId), 1u);
    fecc(TesmoLocalCameraGetControlId_(&a.camera), "bob@example.com/desk");
    EXPECT_EQ(log.Count("TesmoLocalCameraControlProcessRemoteFecc_ Test camera being controlled by"), 1u);
    EXPECT_EQ(log.Count("TesmoRoomOnRemoteFeccCallback ignored remote control command from "), 1u);
    fecc("AAAAAAAAAAAA", bobId);
    EXPECT_EQ(log.Count("TesmoEndpointProcessRemoteFecc_ received remote control command for unknown camera AAAAAAAAAAAA."), 1u);
    TesmoParticipantStats stats;
    ASSERT_NE(TesmoParticipantStatsConstruct(&stats, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(TesmoParticipantGetStats(&alice, &stats));
    EXPECT_EQ(ZelVector_TesmoRemoteVideoSourceStatsSize(&stats.remoteCameraStats), 1u);
    TesmoParticipantStatsDestruct(&stats);

    TesmoCallAddLocalRenderer_(B(), &later);
    EXPECT_NE(TesmoRemoteCameraGetLocalRenderingStreamId(&cameras[0], 1), 0u) << "a later renderer shows the current camera";
    TesmoCallRemoveLocalRenderer(B(), &later);
    EXPECT_EQ(TesmoRemoteCameraGetLocalRenderingStreamId(&cameras[0], 1), 0u);
    EXPECT_EQ(TesmoCallGetLocalRendererCount_(B()), 1u);

    // One removal drops the first node only, and takes the camera off the sink (a removal
    // detaches whatever else is listed).
    TesmoCallRemoveLocalCamera(A(), &a.camera);
    EXPECT_EQ(TesmoCallGetLocalCameraCount_(A()), 1u);
    EXPECT_EQ(log.Count("TesmoLocalCameraRemoveFromRemoteRenderer Test camera"), 1u);
    // A late report for the stream that went finds nothing (the word is never followed).
    TesmoRemoteRendererStream gone;
    EXPECT_FALSE(TesmoRemoteRendererFindStreamBySourceHandle_(&callA->remoteRenderer, word, &gone));
    TesmoCallOnEncoderConfigurationCallback(&callA->clientCall, nullptr, reinterpret_cast<void *>(word), &smaller, nullptr);
    TesmoCallRemoveLocalCamera(A(), &b.camera);
    EXPECT_EQ(TesmoCallGetLocalCameraCount_(A()), 1u) << "a camera not listed changes nothing";

    ASSERT_TRUE(TesmoCallHangUp(A()));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(log.Count("TesmoLocalCameraRemoveFromRemoteRenderer Test camera"), 1u) << "nothing left to detach at the end";
    EXPECT_TRUE(zeltest::WaitUntil([&] { return !TesmoLocalCameraIsStarted_(&a.camera); })) << "no sender: the capture stops";
    EXPECT_EQ(log.Count("TesmoRemoteCameraDisable Alice (Test camera)"), 1u);
    // The camera leaves the endpoint's list (a removed camera is disabled).
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(&endpoint_, &a.camera, TESMO_DEVICESTATE_Removed));
    ReleaseAll(cameras);
    ZelSharedPtrDestruct(&alice);
    EXPECT_EQ(log.Count("TesmoRemoteCameraDestruct Alice (Test camera)"), 1u);
    TesmoLocalRendererDisable(&later);
    ZelSharedPtrDestruct(&later);
}

// A's shared window, listed while the call is Calling, is sent once it enters: B's peer brings it
// as a window share that B's renderer shows and the endpoint hears of; the hang-up takes it away.
// The endpoint's selection of a window share or a monitor reaches every call of its users (an
// Entered one sends it at once), and a call made afterwards starts with it.
TEST_F(TesmoCallDevices, SharedWindowsFollowTheCallAndThePeersShareReachesItsRenderers)
{
    zeltest::ScriptedWindowPlatform windows;
    ZelWindowId id = 0x77;
    ZelWindowCapturer capturer{};
    ASSERT_NE(ZelWindowCapturerConstruct(&capturer, &id, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalWindowShare share;
    ASSERT_NE(TesmoLocalWindowShareConstruct(&share, &endpoint_, &capturer, ZelAllocatorGetDefault()), nullptr);
    VideoDevices b(&endpoint_);
    ZelLogCapture log;
    Place();
    TesmoCallAddLocalWindowShare_(A(), &share);
    TesmoCallAddLocalRenderer_(B(), &b.renderer);
    EXPECT_EQ(TesmoCallGetLocalWindowShareCount_(A()), 1u);
    EXPECT_EQ(log.Count("TesmoLocalWindowShareAddToRemoteRenderer"), 0u) << "a call that is Calling has no sink to send through";
    ASSERT_TRUE(TesmoCallAccept(B(), OnInitiated, OnEnded));
    ASSERT_TRUE(Drain());
    ASSERT_EQ(TesmoCallGetState(A()), TESMO_CALL_Entered);
    EXPECT_EQ(log.Count("TesmoLocalWindowShareAddToRemoteRenderer 119 > "), 1u) << "attached at Entered";
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        (void)Drain();
        return Sinks(TESMO_ENDPOINT_REMOTE_WindowShare) == 1;
    })) << "B's peer brought the share and the endpoint heard of it";
    EXPECT_EQ(log.Count("TesmoRemoteWindowShareConstruct Alice (119)"), 1u);
    EXPECT_EQ(log.Count("TesmoRemoteWindowShareAddToLocalRenderer 119 > "), 1u) << "B's renderer shows the share";

    // One removal takes the share off A's sink; a share not listed changes nothing.
    TesmoCallRemoveLocalWindowShare(A(), &share);
    EXPECT_EQ(TesmoCallGetLocalWindowShareCount_(A()), 0u);
    EXPECT_EQ(log.Count("TesmoLocalWindowShareRemoveFromRemoteRenderer 119 < "), 1u);
    TesmoCallRemoveLocalWindowShare(A(), &share);
    EXPECT_EQ(log.Count("TesmoLocalWindowShareRemoveFromRemoteRenderer 119 < "), 1u);

    // The endpoint's selection goes to both calls (both users are the endpoint's), and away.
    TesmoEndpointLocalWindowShareSelectAdvanced(&endpoint_, &share);
    EXPECT_EQ(TesmoCallGetLocalWindowShareCount_(A()), 1u);
    EXPECT_EQ(TesmoCallGetLocalWindowShareCount_(B()), 1u);
    TesmoEndpointLocalWindowShareUnselectAdvanced(&endpoint_, &share);
    EXPECT_EQ(TesmoCallGetLocalWindowShareCount_(A()), 0u);
    EXPECT_EQ(TesmoCallGetLocalWindowShareCount_(B()), 0u);

    // A monitor selected while the calls are Entered is sent at once, and taken off with its
    // unselection.
    zeltest::FakeDesktopCapturer desktop;
    ZelScreen screen;
    ASSERT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&screen.id, "1");
    ZelStringAssignCStr(&screen.name, "Screen 1");
    screen.position = ZelScreenRect{0, 0, 1280, 720};
    TesmoLocalMonitor monitor;
    ASSERT_NE(TesmoLocalMonitorConstruct(&monitor, &endpoint_, &screen, ZelAllocatorGetDefault()), nullptr);
    TesmoEndpointLocalMonitorSelectAdvanced(&endpoint_, &monitor);
    EXPECT_EQ(TesmoCallGetLocalMonitorCount_(A()), 1u);
    EXPECT_EQ(TesmoCallGetLocalMonitorCount_(B()), 1u);
    EXPECT_EQ(log.Count("TesmoLocalMonitorAddToRemoteRenderer Screen 1 > loopback-call-1"), 2u) << "sent through both calls' remote renderers";
    TesmoEndpointLocalMonitorUnselectAdvanced(&endpoint_, &monitor);
    EXPECT_EQ(TesmoCallGetLocalMonitorCount_(A()), 0u);
    EXPECT_EQ(log.Count("TesmoLocalMonitorRemoveFromRemoteRenderer Screen 1 < loopback-call-1"), 2u);
    TesmoLocalMonitorDisableIfScreen(&monitor, &screen);
    ZelSharedPtrDestruct(&monitor);
    ZelScreenDestruct(&screen);

    ASSERT_TRUE(TesmoCallHangUp(A()));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_WindowShare), 0u) << "the peer's share went with the call";
    EXPECT_GE(log.Count("TesmoRemoteWindowShareDisable"), 1u) << "the peer let its share go";
    // A call made while the share is selected starts with it.
    TesmoEndpointLocalWindowShareSelectAdvanced(&endpoint_, &share);
    gHeard.Drop();
    gHeard.Take();
    ASSERT_TRUE(Drain());
    Place();
    EXPECT_EQ(TesmoCallGetLocalWindowShareCount_(A()), 1u);
    EXPECT_EQ(TesmoCallGetLocalWindowShareCount_(B()), 1u);
    TesmoEndpointLocalWindowShareUnselectAdvanced(&endpoint_, &share);
    TesmoLocalWindowShareDisable(&share);
    ZelSharedPtrDestruct(&share);
    ZelWindowCapturerDestruct(&capturer);
}

// Which of the texts the captured records hold, record by record in the order they were logged.
std::vector<std::string> InOrder(const ZelLogCapture &log, const std::vector<std::string> &texts)
{
    std::vector<std::string> out;
    ZelUint level = 0;
    std::string message;
    for (std::size_t i = 0; log.Record(i, &level, &message); ++i)
        for (const std::string &t : texts)
            if (message.find(t) != std::string::npos) out.push_back(t);
    return out;
}

// A's call sends its camera, a shared window and a monitor that the endpoint lists. When the call's
// resource manager gives their streams a new frame interval and reports its sources changed, the
// endpoint reconfigures its local video sources in turn: the camera (suspended meanwhile, it
// stops), then the window share, then the monitor, both of which capture again at the new
// interval. A report that changes nothing restarts neither share, and brings the camera back at
// what it asked for; its stream keeps the manager's interval.
TEST_F(TesmoCallDevices, AManagersNewFrameIntervalRecapturesTheCameraThenTheWindowShareThenTheMonitor)
{
    VideoDevices a(&endpoint_);
    zeltest::ScriptedWindowPlatform windows;
    ZelWindowId id = 0x77;
    ZelWindowCapturer capturer{};
    ASSERT_NE(ZelWindowCapturerConstruct(&capturer, &id, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalWindowShare share;
    ASSERT_NE(TesmoLocalWindowShareConstruct(&share, &endpoint_, &capturer, ZelAllocatorGetDefault()), nullptr);
    zeltest::FakeDesktopCapturer desktop;
    ZelScreen screen;
    ASSERT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&screen.id, "1");
    ZelStringAssignCStr(&screen.name, "Screen 1");
    screen.position = ZelScreenRect{0, 0, 1280, 720};
    TesmoLocalMonitor monitor;
    ASSERT_NE(TesmoLocalMonitorConstruct(&monitor, &endpoint_, &screen, ZelAllocatorGetDefault()), nullptr);
    // Listed as the device managers list what they find; the endpoint's own selection stays out
    // of the call.
    ASSERT_TRUE(TesmoEndpointSelectLocalCamera(&endpoint_, nullptr));
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(&endpoint_, &a.camera, TESMO_DEVICESTATE_Added));
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalWindowShareEvent(&endpoint_, &share, TESMO_DEVICESTATE_Added));
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalMonitorEvent(&endpoint_, &monitor, TESMO_DEVICESTATE_Added));

    Place();
    TesmoCallAddLocalCamera_(A(), &a.camera);
    TesmoCallAddLocalWindowShare_(A(), &share);
    TesmoCallAddLocalMonitor_(A(), &monitor);
    ASSERT_TRUE(TesmoCallAccept(B(), OnInitiated, OnEnded));
    ASSERT_TRUE(Drain());
    ASSERT_EQ(TesmoCallGetState(A()), TESMO_CALL_Entered);
    TesmoShareCore *windowCore = TesmoLocalWindowShareGetShareCore_(&share), *monitorCore = TesmoLocalMonitorGetShareCore_(&monitor);
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        (void)Drain();
        tesmo_local_audio_test::DrainWorkThread(&endpoint_);
        return TesmoLocalCameraIsStarted_(&a.camera) && TesmoShareIsStarted_(windowCore) && TesmoShareIsStarted_(monitorCore);
    })) << "the call's remote renderer started all three";

    TesmoCallImpl *callA = static_cast<TesmoCallImpl *>(ZelSharedPtrGet(A()));
    TesmoRemoteRendererStream streams[3];
    ASSERT_TRUE(TesmoLocalCameraGetRemoteRendererStream_(&a.camera, &callA->remoteRenderer, &streams[0]));
    ASSERT_TRUE(TesmoShareGetRemoteRendererStream_(windowCore, &callA->remoteRenderer, &streams[1]));
    ASSERT_TRUE(TesmoShareGetRemoteRendererStream_(monitorCore, &callA->remoteRenderer, &streams[2]));
    // The new interval is one the shares cannot have had: the manager's own choices and the
    // shares' default both lie elsewhere.
    constexpr ZelInt64 kNew = 125000000; // 8 frames a second
    EXPECT_NE(windows.lastInterval.load(), kNew);
    EXPECT_NE(desktop.lastInterval.load(), kNew);

    // As the call's resource manager reports a choice: through its own notification slots, which
    // the media session relays to the call.
    ZelResourceManager *rm = &ZelCallGetImpl(&callA->clientCall)->session.resourceManager;
    ZelMutexLock(&rm->mutex);
    const ZelResourceManagerSourceConfiguredCallback configured = rm->onSourceConfigured;
    void *configuredData = rm->onSourceConfiguredData;
    const ZelResourceManagerSourcesChangedCallback changed = rm->onSourcesChanged;
    void *changedData = rm->onSourcesChangedData;
    ZelMutexUnlock(&rm->mutex);
    ASSERT_NE(configured, nullptr);
    ASSERT_NE(changed, nullptr);
    ZelVideoSourceConfigChange change{};
    change.width = 1280;
    change.height = 720;
    change.frameInterval = kNew;
    change.changes = ZEL_VSCCHANGE_Resolution;
    for (const TesmoRemoteRendererStream &s : streams)
        configured(rm, configuredData, ZelLocalSourceGetUserData(TesmoRemoteRendererStreamGetLocalSource_(&s)), &change, nullptr);
    for (const TesmoRemoteRendererStream &s : streams) EXPECT_EQ(TesmoRemoteRendererStreamGetMinFrameInterval(&s), kNew);

    const std::vector<std::string> lines = {"TesmoLocalCameraReconfigure Test camera Stopped",
                                            "TesmoLocalCameraReconfigure Test camera Started with",
                                            "TesmoLocalWindowShare 119 Reconfigured To framerate: 8",
                                            "TesmoLocalMonitor 1 Reconfigured To framerate: 8"};
    {
        ZelLogCapture log("info@TesmoClient");
        TesmoLocalCameraSetSuspended(&a.camera, true);
        changed(rm, changedData);
        tesmo_local_audio_test::DrainWorkThread(&endpoint_);
        EXPECT_EQ(InOrder(log, lines), (std::vector<std::string>{lines[0], lines[2], lines[3]}));
        EXPECT_FALSE(TesmoLocalCameraIsStarted_(&a.camera));
        EXPECT_EQ(windows.lastInterval.load(), kNew) << "the window share captures at the manager's interval";
        EXPECT_EQ(desktop.lastInterval.load(), kNew) << "and so does the monitor";
    }
    {
        const int windowStarts = windows.starts.load(), desktopStarts = desktop.starts.load();
        ZelLogCapture log("info@TesmoClient");
        TesmoLocalCameraSetSuspended(&a.camera, false);
        changed(rm, changedData);
        tesmo_local_audio_test::DrainWorkThread(&endpoint_);
        EXPECT_EQ(InOrder(log, lines), (std::vector<std::string>{lines[1]}));
        EXPECT_TRUE(TesmoLocalCameraIsStarted_(&a.camera));
        EXPECT_EQ(a.script.startedWith.frameInterval, 33333333) << "the camera captures at what it asked for";
        EXPECT_EQ(TesmoRemoteRendererStreamGetMinFrameInterval(&streams[0]), kNew) << "its stream sends at the manager's";
        EXPECT_EQ(windows.starts.load(), windowStarts) << "same interval: no restart";
        EXPECT_EQ(desktop.starts.load(), desktopStarts);
    }
    for (TesmoRemoteRendererStream &s : streams) ZelSharedPtrDestruct(&s);

    ASSERT_TRUE(TesmoCallHangUp(A()));
    ASSERT_TRUE(Drain());
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalMonitorEvent(&endpoint_, &monitor, TESMO_DEVICESTATE_Removed));
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalWindowShareEvent(&endpoint_, &share, TESMO_DEVICESTATE_Removed));
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(&endpoint_, &a.camera, TESMO_DEVICESTATE_Removed));
    tesmo_local_audio_test::DrainWorkThread(&endpoint_);
    TesmoLocalMonitorDisableIfScreen(&monitor, &screen);
    ZelSharedPtrDestruct(&monitor);
    ZelScreenDestruct(&screen);
    TesmoLocalWindowShareDisable(&share);
    ZelSharedPtrDestruct(&share);
    ZelWindowCapturerDestruct(&capturer);
}

// The call's resource manager reports configurations for A's camera stream on a thread of its
// own while the application takes the camera off the call and back and changes the shape of its
// picture (each change files new constraints, which the manager answers): a report for a stream
// that went finds nothing, and none races the stream's own configuration (ThreadSanitizer).
TEST_F(ThreadsTesmoCall, ManagerReportsRaceTheCameraComingAndGoing)
{
    VideoDevices a(&endpoint_), b(&endpoint_);
    Place();
    TesmoCallAddLocalCamera_(A(), &a.camera);
    TesmoCallAddLocalRenderer_(B(), &b.renderer);
    ASSERT_TRUE(TesmoCallAccept(B(), OnInitiated, OnEnded));
    ASSERT_TRUE(Drain());
    ASSERT_EQ(TesmoCallGetState(A()), TESMO_CALL_Entered);
    TesmoCallImpl *callA = static_cast<TesmoCallImpl *>(ZelSharedPtrGet(A()));
    const auto wordOf = [&] {
        TesmoRemoteRendererStream s;
        if (!TesmoLocalCameraGetRemoteRendererStream_(&a.camera, &callA->remoteRenderer, &s)) return uintptr_t(0);
        const uintptr_t w =
            static_cast<ZelLocalSourceImpl *>(ZelSharedPtrGet(&TesmoRemoteRendererStreamGetLocalSource_(&s)->sp))->constraints.sourceHandle;
        ZelSharedPtrDestruct(&s);
        return w;
    };
    std::atomic<uintptr_t> current{wordOf()};
    ASSERT_NE(current.load(), 0u);
    zeltest::Gate started;
    std::atomic<bool> done{false};
    std::thread manager([&] {
        ZelVideoSourceConfigChange change{};
        change.width = 640;
        change.height = 360;
        change.frameInterval = 33333333;
        change.changes = ZEL_VSCCHANGE_Resolution;
        for (int i = 0; i < 200; ++i) {
            TesmoCallOnEncoderConfigurationCallback(&callA->clientCall, nullptr, reinterpret_cast<void *>(current.load()), &change, nullptr);
            if (i == 0) started.Open();
        }
        done = true;
    });
    started.Wait();
    for (int i = 0; i < 5 || !done.load(); ++i) {
        TesmoCallRemoveLocalCamera(A(), &a.camera);
        TesmoCallAddLocalCamera_(A(), &a.camera);
        if (const uintptr_t w = wordOf()) current = w;
        EXPECT_TRUE(TesmoLocalCameraSetAspectRatioConstraint(&a.camera, i % 2 != 0 ? 4 : 16, i % 2 != 0 ? 3 : 9));
    }
    manager.join();
    EXPECT_EQ(TesmoCallGetLocalCameraCount_(A()), 1u);
    ASSERT_TRUE(TesmoCallHangUp(A()));
    ASSERT_TRUE(Drain());
}

// The peer's frames of a microphone source: their energies handed to the
// audio-level thread through a queue of 250 that drops (with a WARNING) while the thread is
// held; the lip-sync runs once per 3 s of the clock.
TEST_F(TesmoCallDevices, FramesFeedTheLevelThreadThroughAQueueOf250AndLipSyncRunsEveryThreeSeconds)
{
    AudioPlatforms platforms;
    AudioDevices a(&endpoint_);
    ZelSharedPtr alice;
    ZelSharedPtrConstructEmpty(&alice);
    std::vector<ZelSharedPtr> mics;
    ASSERT_NO_FATAL_FAILURE(AcceptAlicesMicrophone(a, &alice, &mics));
    const ZelRemoteSource *source = &static_cast<TesmoRemoteMicrophoneImpl *>(ZelSharedPtrGet(&mics[0]))->remoteSource;

    // The level thread is held inside the sink at its first frame.
    struct Held {
        zeltest::Gate entered, release;
        std::mutex m;
        std::vector<ZelInt> energies;
    } held;
    TesmoParticipantSetEnergySink_(
        &alice,
        [](void *d, const TesmoParticipant *, ZelInt energy) {
            auto *h = static_cast<Held *>(d);
            {
                std::lock_guard<std::mutex> lock(h->m);
                h->energies.push_back(energy);
            }
            h->entered.Open();
            EXPECT_TRUE(h->release.Wait());
        },
        &held);
    ZelAudioFrame frame;
    ASSERT_TRUE(MakeFrame(&frame, -30));
    ZelLogCapture log;
    TesmoParticipantMediaReceived(&alice, source, &frame.base);
    ASSERT_TRUE(held.entered.Wait());
    for (int i = 0; i < 250; ++i) TesmoParticipantMediaReceived(&alice, source, &frame.base);
    EXPECT_EQ(log.Count("audio frame fifo is full"), 0u) << "250 wait";
    TesmoParticipantMediaReceived(&alice, source, &frame.base);
    EXPECT_EQ(log.Count("TesmoParticipantMediaReceived Alice: audio frame fifo is full"), 1u);
    held.release.Open();
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(held.m);
        return held.energies.size() == 251;
    }));
    {
        std::lock_guard<std::mutex> lock(held.m);
        EXPECT_EQ(held.energies.front(), -30);
    }
    TesmoParticipantSetEnergySink_(&alice, nullptr, nullptr);

    {
        zeltest::VirtualClock clock;
        // Past the synchronisation of the frames above; then, under a clock that stands
        // still, one synchronisation per 3 s of it.
        clock.Advance(3000000000);
        ZelLogCapture sync;
        for (int i = 0; i < 3; ++i) TesmoParticipantMediaReceived(&alice, source, &frame.base);
        EXPECT_EQ(sync.Count("TesmoParticipantSyncSources Alice playout"), 1u);
        clock.Advance(2999999999);
        TesmoParticipantMediaReceived(&alice, source, &frame.base);
        EXPECT_EQ(sync.Count("TesmoParticipantSyncSources Alice playout"), 1u);
        clock.Advance(1);
        TesmoParticipantMediaReceived(&alice, source, &frame.base);
        TesmoParticipantMediaReceived(&alice, source, &frame.base);
        // No speaker plays the microphone: no delay, the default bounds.
        EXPECT_EQ(sync.Count("TesmoParticipantSyncSources Alice playout 0 - 75 ms"), 2u);
    }
    ZelAudioFrameDestruct(&frame);
    ReleaseAll(mics);
    ZelSharedPtrDestruct(&alice);
}

// The level queue grows as it fills: a push it cannot grow for is refused memory, which is said as
// such (the queue is not full), and the frames after it are queued again once memory is there.
TEST_F(TesmoCallDevices, AFrameTheLevelQueueCannotGrowForIsLoggedAsNoMemoryNotAsAFullQueue)
{
    AudioPlatforms platforms;
    AudioDevices a(&endpoint_);
    ZelSharedPtr alice;
    ZelSharedPtrConstructEmpty(&alice);
    std::vector<ZelSharedPtr> mics;
    ASSERT_NO_FATAL_FAILURE(AcceptAlicesMicrophone(a, &alice, &mics));
    const ZelRemoteSource *source = &static_cast<TesmoRemoteMicrophoneImpl *>(ZelSharedPtrGet(&mics[0]))->remoteSource;

    // A second participant of the same peer, its queue's memory from a ledger; its level thread
    // is held inside the sink at the first frame (so its own frame is made by then).
    ZelLedgerAllocator ledger;
    TesmoParticipant p;
    ASSERT_NE(TesmoParticipantConstructForCall(&p, B(), TesmoParticipantGetRemoteParticipant_(&alice), ledger.get()), nullptr);
    struct Held {
        zeltest::Gate entered, release;
        std::atomic<std::size_t> energies{0};
    } held;
    TesmoParticipantSetEnergySink_(
        &p,
        [](void *d, const TesmoParticipant *, ZelInt) {
            auto *h = static_cast<Held *>(d);
            h->energies.fetch_add(1);
            h->entered.Open();
            EXPECT_TRUE(h->release.Wait());
        },
        &held);
    ZelAudioFrame frame;
    ASSERT_TRUE(MakeFrame(&frame, -30));
    ZelLogCapture log;
    TesmoParticipantMediaReceived(&p, source, &frame.base);
    ASSERT_TRUE(held.entered.Wait());

    const char *noMemory = "TesmoParticipantMediaReceived Alice: no memory to queue an audio frame";
    ledger.refuseAll();
    std::size_t pushes = 0;
    while (log.Count(noMemory) == 0 && pushes < 250) {
        TesmoParticipantMediaReceived(&p, source, &frame.base);
        ++pushes;
    }
    ledger.refuseNone();
    EXPECT_EQ(log.Count(noMemory), 1u);
    EXPECT_LT(pushes, 250u); // refused long before the queue's capacity
    EXPECT_EQ(log.Count("audio frame fifo is full"), 0u);
    // Memory again: the next frame is queued.
    TesmoParticipantMediaReceived(&p, source, &frame.base);
    EXPECT_EQ(log.Count(noMemory), 1u);
    held.release.Open();
    // The held frame, those queued before the refusal and the one after it.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return held.energies.load() == 1 + (pushes - 1) + 1; }));
    TesmoParticipantSetEnergySink_(&p, nullptr, nullptr);
    TesmoParticipantStopAudio(&p);
    ZelSharedPtrDestruct(&p);
    ZelAudioFrameDestruct(&frame);
    ReleaseAll(mics);
    ZelSharedPtrDestruct(&alice);
}

// The cameras' playout bounds from the speakers' delays (ms here, ns in the code): zeros are not
// counted, the minimum lies 150 below the average and never below 0 nor above 500, the maximum
// 150 above the minimum.
TEST(TesmoParticipantLipSync, PlayoutBoundsFollowTheAverageSpeakerDelay)
{
    const struct {
        std::vector<ZelInt64> delaysMs;
        ZelInt64 minimumMs, maximumMs;
    } cases[] = {
        {{}, 0, 75},           {{0, 0}, 0, 75},   {{0, 200, 300}, 100, 250}, {{100}, 0, 150},
        {{149, 151}, 0, 150}, {{400}, 250, 400}, {{900}, 500, 650},          {{2000, 0, 1000}, 500, 650},
    };
    for (const auto &c : cases) {
        std::vector<ZelInt64> ns;
        for (ZelInt64 d : c.delaysMs) ns.push_back(d * 1000000);
        ZelInt64 minimum = -1, maximum = -1;
        TesmoParticipantPlayoutBounds_(ns.data(), ns.size(), &minimum, &maximum);
        EXPECT_EQ(minimum, c.minimumMs * 1000000) << testing::PrintToString(c.delaysMs);
        EXPECT_EQ(maximum, c.maximumMs * 1000000) << testing::PrintToString(c.delaysMs);
    }
}

// A tenant login reads the account from a user id: the part before its last at sign, its last
// underscore made an at sign; ids without that form give nothing.
TEST(TesmoParticipantUserId, ATenantUserIdGivesTheAccountBeforeItsLastAtSign)
{
    const struct {
        const char *given, *derived;
    } cases[] = {
        {"jane_example.com@tenant.host", "jane@example.com"},
        {"a_b_c@x@y", "a_b@c@x"},
        {"jane@tenant.host", nullptr},
        {"jane_example.com", nullptr},
        {"", nullptr},
        {"_@x", "@"},
    };
    for (const auto &c : cases) {
        ZelString given, derived;
        ZelStringConstructCStr(&given, c.given, ZelAllocatorGetDefault());
        ZelStringConstructDefault(&derived, ZelAllocatorGetDefault());
        EXPECT_EQ(TesmoParticipantDeriveUserId_(&given, &derived), c.derived != nullptr) << c.given;
        if (c.derived != nullptr) {
            EXPECT_STREQ(ZelStringCStr(&derived), c.derived) << c.given;
        }
        ZelStringDestruct(&derived);
        ZelStringDestruct(&given);
    }
}

// Every allocation of the peer's construction refused in turn: nothing is left, no thread runs.
TEST_F(TesmoCallDevices, ParticipantConstructionRefusedAtEachAllocationLeavesNothing)
{
    Place();
    ASSERT_TRUE(TesmoCallAccept(B(), OnInitiated, OnEnded));
    ZelSharedPtr alice = PeerOf(B());
    ASSERT_FALSE(ZelSharedPtrIsEmpty(&alice));
    const ZelRemoteParticipant *remote = TesmoParticipantGetRemoteParticipant_(&alice);
    std::size_t made = 0;
    ZelLogCapture log;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoParticipant p;
        if (TesmoParticipantConstructForCall(&p, B(), remote, ledger.get()) != nullptr) {
            ++made;
            EXPECT_STREQ(ZelStringCStr(TesmoParticipantGetName(&p)), "Alice");
            TesmoParticipantStopAudio(&p);
            ZelSharedPtrDestruct(&p);
        }
    });
    EXPECT_GT(rounds, 4u);
    // Besides the round past the last allocation, the level thread's own frame (its two
    // allocations) may be refused: that thread ends at once with a WARNING, the participant works.
    EXPECT_EQ(made, 3u);
    EXPECT_EQ(log.Count("TesmoParticipantAudioLevelsThread_ Alice no frame, no audio levels"), 2u);
    ZelSharedPtrDestruct(&alice);
}

// The call's hang-up and its session's end may stop the peer's audio on two threads at once:
// the level thread is joined once (a second join of a thread being joined fails).
TEST_F(ThreadsTesmoCall, TwoThreadsStoppingAPeersAudioAtOnceJoinItsThreadOnce)
{
    Place();
    ASSERT_TRUE(TesmoCallAccept(B(), OnInitiated, OnEnded));
    ZelSharedPtr alice = PeerOf(B());
    ASSERT_FALSE(ZelSharedPtrIsEmpty(&alice));
    const ZelRemoteParticipant *remote = TesmoParticipantGetRemoteParticipant_(&alice);
    for (int round = 0; round < 100; ++round) {
        TesmoParticipant p;
        ASSERT_NE(TesmoParticipantConstructForCall(&p, B(), remote, ZelAllocatorGetDefault()), nullptr);
        std::atomic<int> ready{0};
        const auto stop = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            TesmoParticipantStopAudio(&p);
        };
        std::thread first(stop), second(stop);
        first.join();
        second.join();
        ZelSharedPtrDestruct(&p);
    }
    ZelSharedPtrDestruct(&alice);
}

// Hang-ups on both sides race the peer's frames on a receive thread: each side ends once, the
// peer's level thread ends and the participant goes with the last handle.
TEST_F(ThreadsTesmoCall, HangUpRacesMediaDelivery)
{
    AudioPlatforms platforms;
    AudioDevices a(&endpoint_);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ZelSharedPtr alice;
        ZelSharedPtrConstructEmpty(&alice);
        ZelRemoteSource source;
        ASSERT_NO_FATAL_FAILURE(AcceptAlicesMicrophoneSource(a, &alice, &source));
        ZelCall *clientB = const_cast<ZelCall *>(TesmoCallGetClientCall_(B()));
        ZelAudioFrame frame;
        ASSERT_TRUE(MakeFrame(&frame, -20));
        gHeard.Take();
        zeltest::Gate start;
        std::thread receiver([&] {
            start.Wait();
            for (int i = 0; i < 300; ++i) TesmoCallMediaReceivedCallback(nullptr, clientB, &source, &frame.base, 0);
        });
        std::thread otherSide([&] {
            start.Wait();
            TesmoCallHangUp(B());
        });
        start.Open();
        TesmoCallHangUp(A());
        receiver.join();
        otherSide.join();
        ASSERT_TRUE(Drain());
        int ended = 0;
        for (const std::string &e : gHeard.Take()) ended += e.find(" ended ") != std::string::npos;
        EXPECT_EQ(ended, 2);
        EXPECT_TRUE(!HasPeer(B()));
        ZelLogCapture log;
        ZelRemoteSourceRelease(&source);
        ZelAudioFrameDestruct(&frame);
        ZelSharedPtrDestruct(&alice);
        EXPECT_EQ(log.Count("TesmoParticipantDestruct Alice"), 1u);
        TesmoCallRemoveLocalMicrophone(A(), &a.mic);
        gHeard.Drop();
        ASSERT_TRUE(Drain());
    }
}

// A call's end takes the peer's sources off its list first and ends their lives after, on the
// thread that heard the end; the application's hang-up takes the peer's devices down meanwhile.
// A source already off the list still points at the handle the hang-up freed: its late removal,
// with the peer taken before the hang-up dropped it, must neither read that handle nor free it
// again (AddressSanitizer reports either).
TEST_F(TesmoCallDevices, AHangUpBetweenTheEndsUnlistingAndItsLateRemovalLeavesTheSourceNoFreedHandle)
{
    AudioPlatforms platforms;
    AudioDevices a(&endpoint_);
    ZelSharedPtr alice;
    ZelSharedPtrConstructEmpty(&alice);
    ZelRemoteSource source;
    ASSERT_NO_FATAL_FAILURE(AcceptAlicesMicrophoneSource(a, &alice, &source));
    ASSERT_NE(ZelRemoteSourceGetUserData(&source), nullptr);

    // The end's first step: every source off the peer's list, their lives not yet ended.
    ZelVector_ZelSource none;
    ZelVector_ZelSourceConstruct(&none, ZelAllocatorGetDefault());
    ZelVector_ZelRemoteSource added, removed, updated;
    for (ZelVector_ZelRemoteSource *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceConstruct(v, ZelAllocatorGetDefault());
    ZelRemoteParticipantUpdateSources(TesmoParticipantGetRemoteParticipant_(&alice), &none, &added, &removed, &updated);
    ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&removed), 1u);

    ZelLogCapture log;
    ASSERT_TRUE(TesmoCallHangUp(B()));
    // The removal the end's thread delivers late, then the lives' end.
    EXPECT_TRUE(TesmoParticipantRemoveRemoteSource(&alice, &source));
    EXPECT_EQ(log.Count("TesmoParticipantRemoveRemoteSource Alice"), 1u);
    for (const ZelRemoteSource *s = removed.begin; s != removed.end; ++s) ZelRemoteSourceEndLife(s);
    for (ZelVector_ZelRemoteSource *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceDestruct(v);
    ZelVector_ZelSourceDestruct(&none);
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(!HasPeer(B()));
    ZelRemoteSourceRelease(&source);
    ZelSharedPtrDestruct(&alice);
    EXPECT_EQ(log.Count("TesmoParticipantDestruct Alice"), 1u);
    TesmoCallRemoveLocalMicrophone(A(), &a.mic);
    gHeard.Drop();
    ASSERT_TRUE(Drain());
}

// The speaker a late microphone is routed to: taken out of B's call between the call listing its
// speakers for the microphone and the microphone's attach (as an endpoint's teardown does).
namespace late_route {
std::atomic<TesmoCall *> call{nullptr};
std::atomic<const TesmoLocalSpeaker *> speaker{nullptr};
void OnSinksTaken(const ZelSharedPtr *)
{
    TesmoCall *c = call.exchange(nullptr);
    if (c != nullptr) TesmoCallRemoveLocalSpeaker(c, speaker.load());
}
} // namespace late_route

// The peer's microphone arrives while the call's speaker leaves: the detach finds no stream yet,
// and the attach that comes after it must not stay (the stream would hold the microphone that
// holds it, past the call and its peer).
TEST_F(TesmoCallDevices, AMicrophoneRoutedToASpeakerTheCallDroppedMeanwhileIsTakenOffItAndFreedWithThePeer)
{
    AudioPlatforms platforms;
    AudioDevices a(&endpoint_), b(&endpoint_);
    ZelLogCapture log;
    Place();
    TesmoCallAddLocalMicrophone_(A(), &a.mic);
    TesmoCallAddLocalSpeaker_(B(), &b.speaker);
    late_route::speaker.store(&b.speaker);
    late_route::call.store(B());
    TesmoCallSetSinksTakenHook_(late_route::OnSinksTaken);
    ASSERT_TRUE(TesmoCallAccept(B(), OnInitiated, OnEnded));
    ZelSharedPtr alice = PeerOf(B());
    std::vector<ZelSharedPtr> mics;
    const bool came = zeltest::WaitUntil([&] {
        (void)Drain();
        ReleaseAll(mics);
        mics = MicrophonesOf(alice);
        return mics.size() == 1;
    });
    TesmoCallSetSinksTakenHook_(nullptr);
    ASSERT_TRUE(came);
    EXPECT_EQ(late_route::call.load(), nullptr) << "the speaker left while the microphone came";
    EXPECT_EQ(TesmoCallGetLocalSpeakerCount_(B()), 0u);
    EXPECT_EQ(log.Count("TesmoRemoteMicrophoneAddToLocalSpeaker Alice (Mic) > "), 1u) << "routed late";
    EXPECT_EQ(log.Count("TesmoRemoteMicrophoneRemoveFromLocalSpeaker Alice (Mic) < "), 1u) << "and taken off again";
    EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&b.speaker), 0u) << "no stream on a speaker the call no longer has";

    ReleaseAll(mics);
    ASSERT_TRUE(TesmoCallHangUp(B()));
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(!HasPeer(B()));
    ZelSharedPtrDestruct(&alice);
    EXPECT_EQ(log.Count("TesmoParticipantDestruct Alice"), 1u);
    EXPECT_EQ(log.Count("TesmoRemoteMicrophoneDestruct Alice (Mic)"), 1u) << "the microphone went with its peer";
    TesmoCallRemoveLocalMicrophone(A(), &a.mic);
    gHeard.Drop();
    ASSERT_TRUE(Drain());
}

void OnSelf(TesmoUser *, const TesmoContact *c) { gHeard.Add(std::string("self ") + ZelStringCStr(&c->id) + " " + ZelStringCStr(&c->name)); }
void OnRoster(TesmoUser *, const TesmoContact *c)
{
    gHeard.Add(std::string("roster ") + ZelStringCStr(&c->id) + " " + ZelStringCStr(&c->name));
}
void OnRemoved(TesmoUser *, const ZelString *id) { gHeard.Add(std::string("removed ") + ZelStringCStr(id)); }

using TesmoUserRosterEvents = TesmoCallOfUsers;

// The user's own record goes to onUpdateSelf, others to onUpdateRosterContact; the contact map
// keeps the first record of an id; a removal is told even for an unknown id.
TEST_F(TesmoUserRosterEvents, UpdatesAndRemovalsReachTheApplicationAndTheContactMap)
{
    ASSERT_TRUE(TesmoUserRegisterContactEventListener(&a_, OnSelf, OnRoster, OnRemoved));
    const struct {
        const char *id, *name;
        const char *heard;
    } updates[] = {
        {"alice@example.com", "Alice", "self alice@example.com Alice"},
        {"carol@example.com", "Carol", "roster carol@example.com Carol"},
        {"carol@example.com", "Caroline", "roster carol@example.com Caroline"},
    };
    for (const auto &u : updates) {
        ZelString id;
        ZelStringConstructCStr(&id, u.id, ZelAllocatorGetDefault());
        ZelContact contact;
        ASSERT_NE(ZelContactConstruct(&contact, &id, ZelAllocatorGetDefault()), nullptr);
        ZelStringAssignCStr(&contact.name, u.name);
        serviceA_.FireContactUpdated(&contact);
        ASSERT_TRUE(serviceA_.Drain());
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{u.heard});
        ZelContactDestruct(&contact);
        ZelStringDestruct(&id);
    }
    auto *user = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(&a_));
    const auto storedName = [&](const char *text) -> std::string {
        ZelString id;
        ZelStringConstructCStr(&id, text, ZelAllocatorGetDefault());
        TesmoContactMapNode *node = TesmoContactMapFind(&user->contacts, &id);
        ZelStringDestruct(&id);
        return node == nullptr ? "(none)" : ZelStringCStr(&node->contact.name);
    };
    EXPECT_EQ(storedName("alice@example.com"), "Alice") << "the user's own record is kept too";
    EXPECT_EQ(storedName("carol@example.com"), "Carol") << "the first record of an id stays";

    serviceA_.FireContactRemoved("carol@example.com");
    serviceA_.FireContactRemoved("nobody@example.com");
    ASSERT_TRUE(serviceA_.Drain());
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"removed carol@example.com", "removed nobody@example.com"}));
    EXPECT_EQ(storedName("carol@example.com"), "(none)");
    ASSERT_TRUE(TesmoUserUnregisterContactEventListener(&a_));
}

} // namespace tesmo_call_test
