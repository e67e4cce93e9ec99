// The connector's road over the scripted signalling service and room membership: a refused login
// and its teardown, a second connect, the walk back after a failed step, the watchdog over a
// step that never answers, and connections racing their disconnects.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "Client/ZelClient.h"
#include "TesmoClient/Internal/TesmoConnectorInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "Signaling/ZelOccupant.h"
#include "Utils/ZelBase64.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "signaling/ZelTestRoomMembership.h"
#include "signaling/ZelTestSignaling.h"

namespace tesmo_connector_test {

struct Heard {
    std::mutex m;
    std::vector<std::string> events;
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(std::move(e));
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
};
Heard gHeard;

void OnSuccess(TesmoConnector *) { gHeard.Add("success"); }
void OnFailure(TesmoConnector *, TesmoConnectorFailReason reason) { gHeard.Add("failure " + std::to_string(reason)); }
void OnDisconnected(TesmoConnector *, TesmoConnectorDisconnectReason reason) { gHeard.Add("disconnected " + std::to_string(reason)); }

ZelSignalingService *Maker(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    auto *service = static_cast<zeltest::ScriptedSignalingService *>(data);
    return service->Made();
}

TesmoConnectorImpl *Impl(const TesmoConnector *c) { return static_cast<TesmoConnectorImpl *>(ZelSharedPtrGet(c)); }

class TesmoConnectorRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        gHeard.Take();
        TesmoUserSetXmppServiceMaker_(Maker, &service_);
        ASSERT_NE(TesmoConnectorConstruct(&connector_, nullptr, TESMO_CONNECTORVIEWSTYLE_Default, 4, nullptr, nullptr, nullptr), nullptr);
        // A known location: the guest login goes out at once, without a latency test first.
        TesmoEndpointSetLocation(&Impl(&connector_)->endpoint, 1.0, 2.0);
        service_.roomAnswer = membership_.membership();
    }
    void TearDown() override
    {
        ZelSharedPtrDestruct(&connector_);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return service_.Uses() == 0; })) << service_.Uses();
        if (membership_.Uses() > 0 && handed_) ZelRoomMembershipRelease(membership_.membership());
        EXPECT_TRUE(zeltest::WaitUntil([&] { return membership_.Uses() == 0; })) << membership_.Uses();
        TesmoUserSetXmppServiceMaker_(nullptr, nullptr);
    }
    bool Connect(const char *token = nullptr)
    {
        return TesmoConnectorConnect(&connector_, "127.0.0.1", token, "Guest", "demo", OnSuccess, OnFailure, OnDisconnected);
    }
    // Login completes, the room service becomes known, and the room "demo@conference.test" is
    // made and asked to enter.
    void UpToEntering()
    {
        ASSERT_TRUE(Connect());
        service_.FireLoginComplete(0);
        ASSERT_TRUE(service_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return TesmoConnectorGetState(&connector_) == TESMO_CONNECTORSTATE_FindingResource; }));
        ZelRoomMembershipRetain(membership_.membership());
        handed_ = true;
        service_.SetRoomServices({"conference.test"});
        service_.FireServicesChanged();
        ASSERT_TRUE(service_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("Enter") == 1; }));
        handed_ = false;
        EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_ConnectingToResource);
    }
    bool Called(const char *name)
    {
        for (const std::string &c : service_.Calls())
            if (c == name) return true;
        return false;
    }

    zeltest::ScriptedSignalingService service_;
    zeltest::ScriptedRoomMembership membership_;
    TesmoConnector connector_;
    bool handed_ = false;
};

TEST_F(TesmoConnectorRoad, ARefusedLoginFailsThenDisconnectsAndLeavesTheConnectorReady)
{
    // (client login result, public failure)
    const std::pair<int, TesmoConnectorFailReason> cases[] = {
        {7, TESMO_CONNECTORFAILREASON_InvalidToken},    {6, TESMO_CONNECTORFAILREASON_InvalidToken},
        {1, TESMO_CONNECTORFAILREASON_ConnectionFailed}, {5, TESMO_CONNECTORFAILREASON_Terminated},
        {9, TESMO_CONNECTORFAILREASON_MiscError},
    };
    for (const auto &[result, reason] : cases) {
        SCOPED_TRACE(result);
        ASSERT_TRUE(Connect());
        EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_EstablishingConnection);
        service_.FireLoginComplete(result);
        ASSERT_TRUE(service_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return gHeard.Size() == 2; }));
        EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"failure " + std::to_string(reason),
                                                           "disconnected " + std::to_string(TESMO_CONNECTORDISCONNECTREASON_MiscError)}));
        EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_Ready);
        EXPECT_TRUE(ZelSharedPtrIsEmpty(&Impl(&connector_)->user));
        EXPECT_TRUE(zeltest::WaitUntil([&] { return service_.Uses() == 0; }));
    }
}

TEST_F(TesmoConnectorRoad, ConnectRefusesWhatItCannotStart)
{
    ZelLogCapture log;
    EXPECT_FALSE(TesmoConnectorConnect(&connector_, "h", nullptr, "G", "demo", OnSuccess, nullptr, OnDisconnected));
    EXPECT_EQ(log.Count("Invalid callback pointers."), 1u);
    // A token whose identity has no at sign.
    std::string bytes("x\0noatsign\0" "1", 12);
    std::vector<char> token(ZEL_BASE64_ENCODED_SIZE(bytes.size()));
    ZelBase64Encode(bytes.data(), bytes.size(), token.data(), false);
    EXPECT_FALSE(Connect(token.data()));
    EXPECT_EQ(log.Count("has no at sign: name"), 0u);
    EXPECT_EQ(log.Count("TesmoConnectorSetTenantResourceId user identity in the token has no at sign: noatsign"), 1u);
    EXPECT_EQ(log.Count("Error setting tenant resourceId"), 1u);
    EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_Ready);

    ASSERT_TRUE(Connect());
    EXPECT_FALSE(Connect());
    EXPECT_EQ(log.Count("Connector state is not Ready when trying to establish new conneciton."), 1u);
    // A disconnect while logging in goes straight back to Ready.
    TesmoConnectorDisconnect(&connector_);
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"disconnected 0"});
    EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_Ready);
    TesmoConnectorDisconnect(&connector_);
    EXPECT_EQ(log.Count("TesmoConnectorDisconnect called when already in Ready state"), 1u);
    EXPECT_TRUE(gHeard.Take().empty());

    TesmoConnectorDisable(&connector_);
    EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_Idle);
    EXPECT_FALSE(Connect());
}

TEST_F(TesmoConnectorRoad, AFailedEntryWalksTheConnectionBackThroughTheLogout)
{
    UpToEntering();
    membership_.FireEnterResult(8); // the client's code for a banned user
    ASSERT_TRUE(membership_.Drain());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return Called("Logout"); }));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"failure " + std::to_string(TESMO_CONNECTORFAILREASON_Banned)});
    EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_EstablishingConnection);
    EXPECT_TRUE(membership_.IsShutDown());
    service_.FireLogoutComplete(0);
    ASSERT_TRUE(service_.Drain());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return gHeard.Size() == 1; }));
    // The first reason other than Disconnected wins.
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"disconnected " + std::to_string(TESMO_CONNECTORDISCONNECTREASON_MiscError)});
    EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_Ready);
}

TEST_F(TesmoConnectorRoad, ASilentStepTripsTheWatchdog)
{
    zeltest::VirtualClock clock;
    UpToEntering();
    // The application disconnects; the room goes at once, the logout's answer never comes.
    TesmoConnectorDisconnect(&connector_);
    EXPECT_TRUE(membership_.IsShutDown());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return Called("Logout"); }));
    EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_EstablishingConnection);
    EXPECT_TRUE(gHeard.Take().empty());
    auto *set = static_cast<TesmoTransportImpl *>(ZelSharedPtrGet(TesmoTransportGetDefault()));
    clock.Advance(9999999999LL, &set->timerLoop);
    EXPECT_TRUE(gHeard.Take().empty());
    clock.Advance(1, &set->timerLoop);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return gHeard.Size() == 1; }));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"disconnected 0"});
    EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_Ready);
}

TEST_F(TesmoConnectorRoad, ABootedRoomEndsTheConnectionAsTerminated)
{
    UpToEntering();
    membership_.FireEnterResult(0);
    ASSERT_TRUE(membership_.Drain());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("AcquireMediaRoute") == 1; }));
    EXPECT_TRUE(gHeard.Take().empty());
    membership_.FireThrownOut(2); // the membership's code of a user thrown out of the room
    ASSERT_TRUE(membership_.Drain());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return Called("Logout"); }));
    service_.FireLogoutComplete(0);
    ASSERT_TRUE(service_.Drain());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return gHeard.Size() == 1; }));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"disconnected " + std::to_string(TESMO_CONNECTORDISCONNECTREASON_Terminated)});
    EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_Ready);
}

TEST_F(TesmoConnectorRoad, TheOneCallRoadEndsInSuccessAndTheDisconnectWalksItBack)
{
    UpToEntering();
    membership_.FireEnterResult(0);
    ASSERT_TRUE(membership_.Drain());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("AcquireMediaRoute") == 1; }));
    ZelReflectorInfo reflector;
    ASSERT_NE(ZelReflectorInfoConstruct(&reflector, "reflector.test", "conf-1", ZelAllocatorGetDefault()), nullptr);
    membership_.FireMediaRouteAcquired(&reflector);
    ASSERT_TRUE(membership_.Drain());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("StartMedia") == 1; })) << ::testing::PrintToString(membership_.Calls());
    EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_EnablingMedia);
    EXPECT_FALSE(TesmoConnectorSendChatMessage(&connector_, "too early")) << "not connected yet";
    membership_.FireMediaConnected();
    ASSERT_TRUE(membership_.Drain());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return gHeard.Size() == 1; }));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"success"});
    EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_Connected);
    ZelReflectorInfoDestruct(&reflector);
    // Connected: a chat message goes to the room, and what the room answers is the answer.
    EXPECT_TRUE(TesmoConnectorSendChatMessage(&connector_, "hello"));
    EXPECT_EQ(membership_.Count("SendMessage"), 1);
    membership_.SetAnswer(11, false);
    EXPECT_FALSE(TesmoConnectorSendChatMessage(&connector_, "refused"));
    membership_.SetAnswer(11, true);

    // Back: media off, then the room left, then the logout.
    TesmoConnectorDisconnect(&connector_);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("DisableMedia") == 1; }));
    membership_.FireMediaDisabled(0);
    ASSERT_TRUE(membership_.Drain());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("Leave") == 1; })) << ::testing::PrintToString(membership_.Calls());
    membership_.FireLeft(0);
    ASSERT_TRUE(membership_.Drain());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return Called("Logout"); }));
    service_.FireLogoutComplete(0);
    ASSERT_TRUE(service_.Drain());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return gHeard.Size() == 1; }));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"disconnected 0"});
    EXPECT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_Ready);
    EXPECT_FALSE(TesmoConnectorSendChatMessage(&connector_, "after")) << "no connection";
    EXPECT_FALSE(TesmoConnectorSendChatMessage(nullptr, "none"));
}

void OnJoined(TesmoConnector *, TesmoParticipant *p) { gHeard.Add(std::string("joined ") + ZelStringCStr(TesmoParticipantGetName(p))); }
void OnLeft(TesmoConnector *, TesmoParticipant *p) { gHeard.Add(std::string("left ") + ZelStringCStr(TesmoParticipantGetName(p))); }
void OnRecorder(TesmoConnector *, ZelBool recording) { gHeard.Add("recording " + std::to_string(recording)); }

// Listeners registered before the connection reach the room once it is made: its participants
// join and leave with the connector in place of the room, and so does a recorder.
TEST_F(TesmoConnectorRoad, TheRoomsParticipantsReachTheConnectorsListeners)
{
    ASSERT_TRUE(TesmoConnectorRegisterParticipantEventListener(&connector_, OnJoined, OnLeft, nullptr, nullptr));
    ASSERT_TRUE(TesmoConnectorRegisterRecoderInCallEventListener(&connector_, OnRecorder));
    UpToEntering();
    membership_.FireEnterResult(0);
    ASSERT_TRUE(membership_.Drain());
    ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("AcquireMediaRoute") == 1; }));
    ZelVector_ZelOccupant people;
    ZelVector_ZelOccupantConstruct(&people, ZelAllocatorGetDefault());
    ZelOccupant bob;
    ASSERT_NE(ZelOccupantConstruct(&bob, "bob", ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelVector_ZelOccupantPushBack(&people, &bob));
    ZelOccupantDestruct(&bob);
    ZelLogCapture log;
    membership_.FireOccupantsChanged(&people, nullptr, nullptr);
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"joined bob"});
    EXPECT_EQ(log.Count("TesmoConnectorOnParticipantAdded bob"), 1u);

    // A recorder is told through the recorder listener alone.
    ZelUser *clientUser = TesmoUserGetClientUser(&Impl(&connector_)->user);
    ZelRoom *clientRoom = &TesmoRoomGetImpl_(&Impl(&connector_)->room)->clientRoom;
    ZelString id;
    ZelStringConstructCStr(&id, "recorder", ZelAllocatorGetDefault());
    ZelRemoteParticipant recorder;
    ASSERT_NE(ZelRemoteParticipantImplConstruct(&recorder, &id, &id, nullptr, nullptr, false, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    ZelStringDestruct(&id);
    ASSERT_TRUE(ZelRemoteParticipantSetFlags(&recorder, true, false, true));
    using Added = void (*)(ZelUser *, ZelRoom *, const ZelRemoteParticipant *, uintptr_t);
    reinterpret_cast<Added>(clientUser->callbacks.participantAdded)(clientUser, clientRoom, &recorder, clientUser->userData);
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"recording 1"});
    EXPECT_EQ(log.Count("recordingState 1"), 1u);
    reinterpret_cast<Added>(clientUser->callbacks.participantRemoved)(clientUser, clientRoom, &recorder, clientUser->userData);
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"recording 0"});
    ZelRemoteParticipantRelease(&recorder);

    // Unregistered while connected: the room's forwarders go too.
    ASSERT_TRUE(TesmoConnectorUnregisterParticipantEventListener(&connector_));
    membership_.FireOccupantsChanged(nullptr, nullptr, &people);
    ASSERT_TRUE(membership_.Drain());
    EXPECT_TRUE(gHeard.Take().empty());
    EXPECT_EQ(log.Count("TesmoConnectorOnParticipantRemoved"), 0u);
    ZelVector_ZelOccupantDestruct(&people);
    TesmoConnectorTerminate(Impl(&connector_));
    gHeard.Take();
}

// The library stays up around the rounds, as in the endpoint's own refusal test: each round then
// costs the connector's and its endpoint's construction, not the library's start and end (what a
// refused start leaves is the library's initialisation tests' concern). Every round gives back
// the initialisation its endpoint took.
TEST(TesmoConnectorObject, AConstructionThatFailsAnywhereLeavesNothing)
{
    ASSERT_TRUE(TesmoEndpointInitialize());
    // Earlier tests of the same program may still be ending their users and endpoints on the
    // teardown threads, each end giving back its count: the base is taken once they are done.
    ZelClientWaitForDeferredDestructions_();
    const ZelInt before = TesmoEndpointGetInitializationCount_();
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoConnector c;
        if (TesmoConnectorConstruct_(&c, nullptr, TESMO_CONNECTORVIEWSTYLE_Tiles, 2, nullptr, nullptr, nullptr, ledger) == nullptr) {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&c));
        } else {
            EXPECT_EQ(TesmoConnectorGetState(&c), TESMO_CONNECTORSTATE_Ready);
            ZelSharedPtrDestruct(&c);
        }
        EXPECT_EQ(TesmoEndpointGetInitializationCount_(), before);
    });
    EXPECT_GT(rounds, 3u);
    TesmoEndpointUninitialize();
}

// Connections and their disconnects from two threads, with the service's answers from its own:
// every connection that started ends in exactly one onDisconnected, and the connector is Ready.
class ThreadsTesmoConnector : public TesmoConnectorRoad {};

TEST_F(ThreadsTesmoConnector, ConnectRacesDisconnectAndTheLoginsAnswer)
{
    int started = 0;
    for (int round = 0; round < 20; ++round) {
        if (!Connect()) continue;
        ++started;
        service_.FireLoginComplete(round % 2 == 0 ? 0 : 7);
        std::thread other([&] { TesmoConnectorDisconnect(&connector_); });
        other.join();
        ASSERT_TRUE(service_.Drain());
        // A logout asked for after the login came through is answered.
        ASSERT_TRUE(zeltest::WaitUntil([&] { return TesmoConnectorGetState(&connector_) == TESMO_CONNECTORSTATE_Ready || Called("Logout"); }));
        if (TesmoConnectorGetState(&connector_) != TESMO_CONNECTORSTATE_Ready) service_.FireLogoutComplete(0);
        ASSERT_TRUE(service_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return TesmoConnectorGetState(&connector_) == TESMO_CONNECTORSTATE_Ready; }));
        // The released user's service goes before the next round reuses the double.
        ASSERT_TRUE(zeltest::WaitUntil([&] { return service_.Uses() == 0; }));
        service_.ClearCalls();
    }
    int disconnected = 0;
    for (const std::string &e : gHeard.Take())
        if (e.rfind("disconnected", 0) == 0) ++disconnected;
    EXPECT_EQ(disconnected, started);
}

// The room's entry answer on the membership's thread against a disconnect on another: each
// round ends Ready with one onDisconnected, and every room's membership is let go.
TEST_F(ThreadsTesmoConnector, RoomEventsRaceTheDisconnect)
{
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        zeltest::ScriptedRoomMembership membership;
        ZelRoomMembershipRetain(membership.membership());
        service_.roomAnswer = membership.membership();
        ASSERT_TRUE(Connect());
        service_.FireLoginComplete(0);
        ASSERT_TRUE(service_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return TesmoConnectorGetState(&connector_) == TESMO_CONNECTORSTATE_FindingResource; }));
        service_.SetRoomServices({"conference.test"});
        service_.FireServicesChanged();
        ASSERT_TRUE(service_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return membership.Count("Enter") == 1; }));
        membership.FireEnterResult(0);
        std::thread other([&] { TesmoConnectorDisconnect(&connector_); });
        other.join();
        ASSERT_TRUE(membership.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return TesmoConnectorGetState(&connector_) == TESMO_CONNECTORSTATE_Ready || Called("Logout"); }));
        if (TesmoConnectorGetState(&connector_) != TESMO_CONNECTORSTATE_Ready) service_.FireLogoutComplete(0);
        ASSERT_TRUE(service_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return TesmoConnectorGetState(&connector_) == TESMO_CONNECTORSTATE_Ready; }));
        ASSERT_TRUE(zeltest::WaitUntil([&] { return service_.Uses() == 0 && membership.Uses() == 0; })) << membership.Uses();
        service_.roomAnswer = membership_.membership();
        service_.ClearCalls();
    }
    int disconnected = 0;
    for (const std::string &e : gHeard.Take())
        if (e.rfind("disconnected", 0) == 0) ++disconnected;
    EXPECT_EQ(disconnected, kRounds);
}

} // namespace tesmo_connector_test
