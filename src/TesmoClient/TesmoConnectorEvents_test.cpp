// The connector's chat, resource-manager and web proxy groups over the scripted signalling
// service and room membership: each event of the room reaches the application once, with the
// connector in place of the room; the resource group takes effect only while Connected.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Signaling/ZelChatMessage.h"
#include "Signaling/ZelOccupant.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoConnectorInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"
#include "signaling/ZelTestRoomMembership.h"
#include "signaling/ZelTestSignaling.h"

namespace tesmo_connector_events_test {

// Collects what the callbacks heard, as text in order of arrival. The lock lets a callback add
// from another thread while the test reads.
class Heard {
public:
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m_);
        events_.push_back(std::move(e));
    }
    // Hands over the events and empties the list under one lock, so none is lost or seen twice.
    // Each check therefore covers just what came since the previous Take, and a repeated event
    // shows up as an extra entry.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_);
        return std::exchange(events_, {});
    }
    std::size_t Size()
    {
        std::lock_guard<std::mutex> lock(m_);
        return events_.size();
    }

private:
    std::mutex m_;
    std::vector<std::string> events_;
};
// Global because the callbacks are plain functions that get the connector but no context pointer
// through which to reach the fixture.
Heard gEvents;
const void *gConnector = nullptr; // the connector every callback must receive

// Compares the shared object behind the handle, not the handle's address, so a different handle to
// the same connector still passes. A mismatch is written into the text, which makes the exact
// string comparisons in the tests fail and show why.
void Seen(TesmoConnector *connector, std::string e)
{
    if (ZelSharedPtrGet(connector) != gConnector) e += " (wrong connector)";
    gEvents.Add(std::move(e));
}
void OnSuccess(TesmoConnector *c) { Seen(c, "success"); }
void OnFailure(TesmoConnector *c, TesmoConnectorFailReason reason) { Seen(c, "failure " + std::to_string(reason)); }
void OnDisconnected(TesmoConnector *c, TesmoConnectorDisconnectReason reason) { Seen(c, "disconnected " + std::to_string(reason)); }
// A null participant is written as "(none)", so a message without a sender can be told apart:
// "message bob hi" against "message (none) system".
void OnMessage(TesmoConnector *c, TesmoParticipant *p, TesmoChatMessage *m)
{
    Seen(c, std::string("message ") + (p != nullptr ? ZelStringCStr(TesmoParticipantGetName(p)) : "(none)") + " " + ZelStringCStr(&m->body));
}
void OnAvailable(TesmoConnector *c, ZelInt32 e, ZelInt32 d, ZelInt32 s, ZelInt32 r)
{
    Seen(c, "available " + std::to_string(e) + "/" + std::to_string(d) + "/" + std::to_string(s) + "/" + std::to_string(r));
}
void OnMaxRemote(TesmoConnector *c, ZelUint32 n) { Seen(c, "max " + std::to_string(n)); }
void OnWebProxy(TesmoConnector *c) { Seen(c, "web proxy"); }

// Returns the fixture's scripted service, which arrives through data, whatever address and
// credentials were asked for.
ZelSignalingService *ScriptedMaker(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    auto *service = static_cast<zeltest::ScriptedSignalingService *>(data);
    return service->Made();
}

// The cast is unchecked: the handle must hold a constructed connector.
TesmoConnectorImpl *Impl(const TesmoConnector *c) { return static_cast<TesmoConnectorImpl *>(ZelSharedPtrGet(c)); }

class TesmoConnectorEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log outlives each fixture, so anything left by an earlier test is dropped here.
        gEvents.Take();
        TesmoUserSetXmppServiceMaker_(ScriptedMaker, &service_);
        ASSERT_NE(TesmoConnectorConstruct(&connector_, nullptr, TESMO_CONNECTORVIEWSTYLE_Default, 4, nullptr, nullptr, nullptr), nullptr);
        gConnector = ZelSharedPtrGet(&connector_);
        // A known location: the guest login goes out at once, without a latency test first.
        TesmoEndpointSetLocation(&Impl(&connector_)->endpoint, 1.0, 2.0);
        // The membership that the scripted service answers with when the connector asks for a
        // room.
        service_.roomAnswer = membership_.membership();
    }
    void TearDown() override
    {
        // The connector goes first, since it uses the scripted service and membership, which are
        // destroyed with the fixture right after this.
        TesmoConnectorTerminate(Impl(&connector_));
        ZelSharedPtrDestruct(&connector_);
        // The last uses may be given up a little later on another thread, so the counts are
        // polled. A use that never ends fails the test and prints the remaining count.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return service_.Uses() == 0; })) << service_.Uses();
        EXPECT_TRUE(zeltest::WaitUntil([&] { return membership_.Uses() == 0; })) << membership_.Uses();
        // The maker holds a pointer to service_, so it must be cleared before the fixture is gone.
        TesmoUserSetXmppServiceMaker_(nullptr, nullptr);
    }
    // Login, the room made and entered, its media route and its media: Connected.
    void UpToConnected()
    {
        ASSERT_TRUE(TesmoConnectorConnect(&connector_, "127.0.0.1", nullptr, "Guest", "demo", OnSuccess, OnFailure, OnDisconnected));
        service_.FireLoginComplete(0);
        ASSERT_TRUE(service_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return TesmoConnectorGetState(&connector_) == TESMO_CONNECTORSTATE_FindingResource; }));
        // Nothing in the fixture gives this reference back, yet TearDown waits for zero uses: it
        // belongs to whoever receives the room answer.
        ZelRoomMembershipRetain(membership_.membership());
        // The list is set before the change is announced, so whoever reacts to the announcement
        // finds the conference service there.
        service_.SetRoomServices({"conference.test"});
        service_.FireServicesChanged();
        ASSERT_TRUE(service_.Drain());
        // The exact count also catches a second entry into the room. The same holds for the media
        // route and the media start below, and each result is fired only after its request was
        // seen.
        ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("Enter") == 1; }));
        ASSERT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_ConnectingToResource);
        // Before Connected the resource group takes no effect, now or later.
        EXPECT_FALSE(TesmoConnectorRegisterResourceManagerEventListener(&connector_, OnAvailable, OnMaxRemote));
        EXPECT_FALSE(TesmoConnectorUnregisterResourceManagerEventListener(&connector_));
        membership_.FireEnterResult(0);
        ASSERT_TRUE(membership_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("AcquireMediaRoute") == 1; }));
        ZelReflectorInfo reflector;
        ASSERT_NE(ZelReflectorInfoConstruct(&reflector, "reflector.test", "conf-1", ZelAllocatorGetDefault()), nullptr);
        membership_.FireMediaRouteAcquired(&reflector);
        ASSERT_TRUE(membership_.Drain());
        // Destroyed only after Drain, so that the delivery of the event is done with it.
        ZelReflectorInfoDestruct(&reflector);
        ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("StartMedia") == 1; }));
        membership_.FireMediaConnected();
        ASSERT_TRUE(membership_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return gEvents.Size() >= 1; }));
        // Empties the log as well, so the tests start from Connected with nothing heard. Only the
        // last event has to be the success.
        std::vector<std::string> heard = gEvents.Take();
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), "success");
        ASSERT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_Connected);
    }
    TesmoRoom *Room() { return &Impl(&connector_)->room; }
    void Receive(const char *participant, const char *body)
    {
        ZelChatMessage m;
        const ZelTime time = 1234;
        ASSERT_NE(ZelChatMessageConstruct(&m, participant, "bob@example.test", false, nullptr, nullptr, ZelChatMessageSenderType(0), body,
                                          ZelChatMessageType(0), &time, ZelAllocatorGetDefault()),
                  nullptr);
        ZelBool consumed = false;
        // The message and the consumed flag live on this stack frame, so Drain has to finish the
        // delivery before either goes away.
        membership_.FireMessageReceived(&m, true, &consumed);
        ASSERT_TRUE(membership_.Drain());
        ZelSharedPtrDestruct(&m);
    }

    zeltest::ScriptedSignalingService service_;
    zeltest::ScriptedRoomMembership membership_;
    TesmoConnector connector_{};
};

// Registered before the connection, the chat reaches the application once the room is made;
// the resource group registered while Connected tells the available resources each time the
// statistics are taken and every new maximum of remote sources; unregistered, nothing.
TEST_F(TesmoConnectorEvents, EachRoomEventReachesTheApplicationOnceWithTheConnector)
{
    ASSERT_TRUE(TesmoConnectorRegisterMessageEventListener(&connector_, OnMessage));
    UpToConnected();
    ZelVector_ZelOccupant people;
    ZelVector_ZelOccupantConstruct(&people, ZelAllocatorGetDefault());
    ZelOccupant bob;
    ASSERT_NE(ZelOccupantConstruct(&bob, "bob", ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelVector_ZelOccupantPushBack(&people, &bob));
    // The vector keeps its own bob, so the local one can go at once. The room has to know bob
    // before his message arrives, because OnMessage prints the participant's name.
    ZelOccupantDestruct(&bob);
    membership_.FireOccupantsChanged(&people, nullptr, nullptr);
    ASSERT_TRUE(membership_.Drain());
    ZelVector_ZelOccupantDestruct(&people);

    // Capturing starts after the connection is up, so the counts below cover only the events of
    // this test's own steps.
    ZelLogCapture log;
    Receive("bob", "hi");
    Receive("", "system");
    EXPECT_EQ(gEvents.Take(), (std::vector<std::string>{"message bob hi", "message (none) system"}));
    EXPECT_EQ(log.Count("TesmoConnectorOnMessageReceived bob"), 1u);
    EXPECT_EQ(log.Count("TesmoConnectorOnMessageReceived No Participant"), 1u);

    ASSERT_TRUE(TesmoConnectorRegisterResourceManagerEventListener(&connector_, OnAvailable, OnMaxRemote));
    TesmoRoomStats stats;
    TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault());
    // Taking the statistics is what triggers the event. There is no wait before Take, so the
    // callback has to run before this call returns.
    ASSERT_TRUE(TesmoRoomGetStats(Room(), &stats));
    TesmoRoomStatsDestruct(&stats);
    std::vector<std::string> heard = gEvents.Take();
    ASSERT_EQ(heard.size(), 1u);
    // Only the prefix is compared, as the test does not fix the four figures.
    EXPECT_EQ(heard[0].rfind("available ", 0), 0u) << heard[0];
    EXPECT_EQ(log.Count("TesmoConnectorOnAvailableResourcesChanged CPU: "), 1u);
    TesmoRoomNotifyMaxRemoteSources_(TesmoRoomGetImpl_(Room()), 3);
    EXPECT_EQ(gEvents.Take(), std::vector<std::string>{"max 3"});
    EXPECT_EQ(log.Count("TesmoConnectorOnMaxRemoteSourcesChanged 3"), 1u);

    ASSERT_TRUE(TesmoConnectorUnregisterResourceManagerEventListener(&connector_));
    ASSERT_TRUE(TesmoConnectorUnregisterMessageEventListener(&connector_));
    TesmoRoomNotifyMaxRemoteSources_(TesmoRoomGetImpl_(Room()), 2);
    // The same kind of message was heard earlier, so silence now comes from the unregistering.
    // Receive drains before returning, so the check is not made too early.
    Receive("bob", "again");
    EXPECT_TRUE(gEvents.Take().empty());
}

// A resource group registered before Connected is never attached later: the connection's
// resource events reach nobody.
TEST_F(TesmoConnectorEvents, AResourceGroupRegisteredBeforeConnectedIsNeverForwarded)
{
    EXPECT_FALSE(TesmoConnectorRegisterResourceManagerEventListener(&connector_, OnAvailable, OnMaxRemote));
    UpToConnected();
    // This and the statistics below are the two triggers that reach a group registered while
    // Connected, so an empty log covers both callbacks.
    TesmoRoomNotifyMaxRemoteSources_(TesmoRoomGetImpl_(Room()), 5);
    TesmoRoomStats stats;
    TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoRoomGetStats(Room(), &stats));
    TesmoRoomStatsDestruct(&stats);
    EXPECT_TRUE(gEvents.Take().empty());
}

// The user's request for web proxy credentials reaches the application's web proxy listener,
// and nobody once it is unregistered.
TEST_F(TesmoConnectorEvents, TheWebProxyRequestReachesItsListener)
{
    ASSERT_TRUE(TesmoConnectorRegisterWebProxyEventListener(&connector_, OnWebProxy));
    // The login is never completed here: the request is forwarded without a room or a Connected
    // state.
    ASSERT_TRUE(TesmoConnectorConnect(&connector_, "127.0.0.1", nullptr, "Guest", "demo", OnSuccess, OnFailure, OnDisconnected));
    TesmoUser *user = &Impl(&connector_)->user;
    TesmoUserImpl *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user));
    ASSERT_NE(u, nullptr);
    // The handler the connector installed on its user is called directly, standing in for a real
    // request from the user.
    TesmoUserOnWebProxyCredentialsRequest request = u->onWebProxyCredentialsRequest.load();
    ASSERT_NE(request, nullptr);
    request(user);
    EXPECT_EQ(gEvents.Take(), std::vector<std::string>{"web proxy"});
    ASSERT_TRUE(TesmoConnectorUnregisterWebProxyEventListener(&connector_));
    // The same saved handler is called again, so the silence has to come from the connector no
    // longer having a listener, not from the user having lost its handler.
    request(user);
    EXPECT_TRUE(gEvents.Take().empty());
}

} // namespace tesmo_connector_events_test
