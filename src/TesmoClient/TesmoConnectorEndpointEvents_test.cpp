// The connector's groups that its endpoint backs: local devices, network interfaces, the log and
// the remote devices of the connection's room. Each event reaches the application once, with
// the connector in place of the endpoint and the forwarder's log line; the endpoint's replay
// arrives during the registration; unregistered, nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelRoom.h"
#include "Signaling/ZelOccupant.h"
#include "TesmoClient/Internal/TesmoScreensWithoutPeer_test.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoConnectorInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDetection.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoEndpointNetworkInterfaces.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoConnectorDevices.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoRemoteMicrophone.h"
#include "Transport/ZelSocketAddress.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"
#include "signaling/ZelTestRoomMembership.h"
#include "signaling/ZelTestSignaling.h"

namespace tesmo_connector_endpoint_events_test {

// The callbacks turn what they receive into text and leave it here, and the tests then compare
// whole lists, so a missing, doubled or misplaced event fails alike. The mutex lets a callback on
// another thread add while the test takes.
class Heard {
public:
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m_);
        events_.push_back(std::move(e));
    }
    // Emptying the list and returning it happen under one lock, so an event is handed out once. A
    // second call returns only what came since, which is how the tests check that nothing more was
    // said.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_);
        return std::exchange(events_, {});
    }

private:
    std::mutex m_;
    std::vector<std::string> events_;
};
// The listener callbacks are plain functions with no place for a test's own data, so they meet the
// test through globals. SetUp empties this one between tests.
Heard gEvents;
const void *gConnector = nullptr; // the connector every callback must receive

// A wrong connector is not reported here. It adds a suffix to the text, so the comparison in the
// test fails and shows which event came with it.
void Seen(TesmoConnector *connector, std::string e)
{
    if (ZelSharedPtrGet(connector) != gConnector) e += " (wrong connector)";
    gEvents.Add(std::move(e));
}

TesmoConnectorImpl *Impl(const TesmoConnector *c) { return static_cast<TesmoConnectorImpl *>(ZelSharedPtrGet(c)); }
// The tests use this to raise the endpoint's listener groups directly and to reach its network
// interface manager.
TesmoEndpointImpl *EndpointImpl(const TesmoEndpoint *e) { return static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(e)); }

// A null pointer and an empty handle give different words, so a test can tell that a selection of
// nothing arrived as null and not as an empty handle.
std::string Device(const ZelSharedPtr *d) { return d == nullptr ? "NULL" : ZelSharedPtrIsEmpty(d) ? "empty" : "device"; }
void LocalAdded(TesmoConnector *c, const ZelSharedPtr *d) { Seen(c, "added " + Device(d)); }
void LocalRemoved(TesmoConnector *c, const ZelSharedPtr *d) { Seen(c, "removed " + Device(d)); }
void LocalSelected(TesmoConnector *c, const ZelSharedPtr *d) { Seen(c, "selected " + Device(d)); }
// The state is written as its number, so the expected text is built from the enum value with
// std::to_string too.
void LocalUpdated(TesmoConnector *c, const ZelSharedPtr *d, TesmoDeviceState s) { Seen(c, "updated " + Device(d) + " " + std::to_string(s)); }

// Selecting the default interface gives the name "any" here, while "NULL" would mean that no
// interface was passed.
std::string Interface(const TesmoNetworkInterface *i) { return i != nullptr ? ZelStringCStr(TesmoNetworkInterfaceGetName(i)) : "NULL"; }
void InterfaceAdded(TesmoConnector *c, const TesmoNetworkInterface *i) { Seen(c, "added " + Interface(i)); }
void InterfaceRemoved(TesmoConnector *c, const TesmoNetworkInterface *i) { Seen(c, "removed " + Interface(i)); }
void InterfaceSelected(TesmoConnector *c, const TesmoNetworkInterface *i, TesmoNetworkInterfaceTransportType t)
{
    Seen(c, "selected " + Interface(i) + " " + std::to_string(t));
}
void InterfaceUpdated(TesmoConnector *c, const TesmoNetworkInterface *i, TesmoNetworkInterfaceState s)
{
    Seen(c, "updated " + Interface(i) + " " + std::to_string(s));
}

// Only records with the probe text are kept. Other records may reach the same listener while it is
// registered, and they would spoil the check that nothing is heard after it is unregistered.
void OnLog(TesmoConnector *c, const TesmoLogRecord *record)
{
    const std::string message = record->message != nullptr ? record->message : "";
    if (message.find("listen7 probe") != std::string::npos) Seen(c, "log " + message);
}

// A missing participant becomes "(none)", so a device event that lost its participant shows in the
// compared text, as in "Cam@(none)" where "Cam@ann" was expected.
std::string Participant(const TesmoParticipant *p) { return p != nullptr ? ZelStringCStr(TesmoParticipantGetName(p)) : "(none)"; }
void CameraAdded(TesmoConnector *c, const ZelSharedPtr *d, const TesmoParticipant *p)
{
    Seen(c, std::string("camera added ") + ZelStringCStr(TesmoRemoteCameraGetName(d)) + "@" + Participant(p));
}
void CameraRemoved(TesmoConnector *c, const ZelSharedPtr *d, const TesmoParticipant *p)
{
    Seen(c, std::string("camera removed ") + ZelStringCStr(TesmoRemoteCameraGetName(d)) + "@" + Participant(p));
}
void MicrophoneAdded(TesmoConnector *c, const ZelSharedPtr *d, const TesmoParticipant *p)
{
    Seen(c, std::string("microphone added ") + ZelStringCStr(TesmoRemoteMicrophoneGetName(d)) + "@" + Participant(p));
}

// The data word is the fixture's scripted service, given together with this function in SetUp.
// Login and room services are then driven by the test and need no server.
ZelSignalingService *ScriptedMaker(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    auto *service = static_cast<zeltest::ScriptedSignalingService *>(data);
    return service->Made();
}

// Detection that starts without finding anything: the local groups register on any machine.
const TesmoEndpointDetectionCalls_ kQuietDetection = {
    [](ZelVideoCapturerManager *, ZelVideoCapturerManagerCallback, void *) -> ZelBool { return true; },
    [](ZelVideoCapturerManager *) {},
    [](ZelAudioCapturerManager *, ZelAudioCapturerManagerCallback, void *) -> ZelBool { return true; },
    [](ZelAudioCapturerManager *) {},
    [](ZelAudioPlaybackManager *, ZelAudioPlaybackManagerCallback, void *) -> ZelBool { return true; },
    [](ZelAudioPlaybackManager *) {},
    nullptr,
    nullptr,
    tesmo_screens_without_peer::StartScreensWithoutPeer,
    nullptr,
};

// The fixture owns a connector whose signaling, room membership and device detection are scripted,
// and borrows the endpoint inside it. Tests either raise events at the endpoint or first call
// UpToConnected and bring in participants with Occupant.
class TesmoConnectorEndpointEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The event list is global, so events left by an earlier test are dropped before this one
        // starts.
        gEvents.Take();
        // The maker is set before the connector exists, so a service its user makes later is the
        // scripted one.
        TesmoUserSetXmppServiceMaker_(ScriptedMaker, &service_);
        ASSERT_NE(TesmoConnectorConstruct(&connector_, nullptr, TESMO_CONNECTORVIEWSTYLE_Default, 4, nullptr, nullptr, nullptr), nullptr);
        // Kept for comparison only: it holds no reference and is never dereferenced.
        gConnector = ZelSharedPtrGet(&connector_);
        endpoint_ = &Impl(&connector_)->endpoint;
        // The quiet calls are put in before a test registers a local group, so the machine's own
        // cameras, microphones and speakers add no events.
        TesmoEndpointSetDetectionCalls_(endpoint_, &kQuietDetection);
        TesmoEndpointSetLocation(endpoint_, 1.0, 2.0);
        // The scripted service answers a request for a room with this membership, on which the
        // test later counts and fires the room's steps.
        service_.roomAnswer = membership_.membership();
    }
    void TearDown() override
    {
        // The monitor handles are released while the endpoint they were constructed with still
        // exists, and before the screens they were made from are destroyed further down.
        for (ZelSharedPtr &d : monitors_) ZelSharedPtrDestruct(&d);
        TesmoConnectorTerminate(Impl(&connector_));
        // Detection stops with the endpoint, through the calls it started with.
        ZelSharedPtrDestruct(&connector_);
        for (ZelScreen &s : screens_) ZelScreenDestruct(&s);
        // The last uses may be given back on another thread, so the test waits for the count to
        // reach 0. The scripted service and membership are members of this fixture and must
        // outlive their users. On a timeout the message shows how many uses remain.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return service_.Uses() == 0; })) << service_.Uses();
        EXPECT_TRUE(zeltest::WaitUntil([&] { return membership_.Uses() == 0; })) << membership_.Uses();
        // The maker was given a pointer to a member of this fixture, so it must be taken back
        // before the fixture goes.
        TesmoUserSetXmppServiceMaker_(nullptr, nullptr);
        // The media bed goes last, after the connector whose session was given connections
        // described from it.
        bed_.reset();
    }
    // Makes a monitor known to the fixture only. The endpoint hears of it when the test passes the
    // returned handle to TesmoEndpointDeviceManagerLocalMonitorEvent, so a test can choose whether
    // that comes before or after the registration.
    ZelSharedPtr *Monitor(const char *name)
    {
        ZelScreen &screen = screens_.emplace_back();
        EXPECT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
        ZelStringAssignCStr(&screen.name, name);
        screen.position = ZelScreenRect{0, 0, 1280, 720};
        ZelSharedPtr &d = monitors_.emplace_back();
        EXPECT_NE(TesmoLocalMonitorConstruct(&d, endpoint_, &screen, ZelAllocatorGetDefault()), nullptr);
        return &d;
    }
    // Login, the room made and entered, its media route and its media: Connected.
    void UpToConnected()
    {
        // These lambdas capture nothing, because the connector takes plain function pointers. They
        // report through the global list like the other callbacks.
        const auto onSuccess = [](TesmoConnector *c) { Seen(c, "success"); };
        const auto onFailure = [](TesmoConnector *c, TesmoConnectorFailReason r) { Seen(c, "failure " + std::to_string(r)); };
        const auto onDisconnected = [](TesmoConnector *c, TesmoConnectorDisconnectReason r) { Seen(c, "disconnected " + std::to_string(r)); };
        ASSERT_TRUE(TesmoConnectorConnect(&connector_, "127.0.0.1", nullptr, "Guest", "demo", onSuccess, onFailure, onDisconnected));
        // The stages below share one pattern: fire the scripted answer, drain it, then wait until
        // the connector has reached the next state or made the next call. Without the wait, an
        // answer could be fired before the connector had asked for it.
        service_.FireLoginComplete(0);
        ASSERT_TRUE(service_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return TesmoConnectorGetState(&connector_) == TESMO_CONNECTORSTATE_FindingResource; }));
        // The extra reference is taken before the services are announced, ahead of the Enter that
        // follows on this membership. TearDown checks that the use count comes back to 0.
        ZelRoomMembershipRetain(membership_.membership());
        service_.SetRoomServices({"conference.test"});
        service_.FireServicesChanged();
        ASSERT_TRUE(service_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("Enter") == 1; }));
        membership_.FireEnterResult(0);
        ASSERT_TRUE(membership_.Drain());
        ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("AcquireMediaRoute") == 1; }));
        ZelReflectorInfo reflector;
        ASSERT_NE(ZelReflectorInfoConstruct(&reflector, "reflector.test", "conf-1", ZelAllocatorGetDefault()), nullptr);
        membership_.FireMediaRouteAcquired(&reflector);
        ASSERT_TRUE(membership_.Drain());
        // The reflector is destroyed only after the drain, because the fired event was given its
        // address.
        ZelReflectorInfoDestruct(&reflector);
        ASSERT_TRUE(zeltest::WaitUntil([&] { return membership_.Count("StartMedia") == 1; }));
        membership_.FireMediaConnected();
        ASSERT_TRUE(membership_.Drain());
        // The wait also takes the "success" event away, so a test starts with an empty list. A
        // "failure" event would end the wait too, which is why the state is checked next.
        ASSERT_TRUE(zeltest::WaitUntil([&] { return !gEvents.Take().empty(); }));
        ASSERT_EQ(TesmoConnectorGetState(&connector_), TESMO_CONNECTORSTATE_Connected);
        // From here on client_ and clientUser_ are borrowed pointers into the connector's room and
        // user. They hold no reference and are used only by Occupant, before TearDown.
        TesmoRoomImpl *r = TesmoRoomGetImpl_(&Impl(&connector_)->room);
        client_ = &r->clientRoom;
        clientUser_ = TesmoUserGetClientUser(&Impl(&connector_)->user);
        // The room's media session receives on loopback, so that sources become devices.
        bed_ = std::make_unique<zeltest::MediaConnectionBed>();
        ASSERT_TRUE(bed_->ok());
        ZelVector_ZelConnection lines;
        // The results are kept in variables because a failing ASSERT_TRUE returns at once: the
        // vector has to be destroyed before the check. The connections are tried only if the lines
        // could be described.
        const bool described = zeltest::DescribeLines(&lines, *bed_, zeltest::ThreeLines(), "127.0.0.1:0");
        const bool created = described && ZelClientMediaSessionCreateConnections(&ZelRoomGetImpl(client_)->session, &lines);
        ZelVector_ZelConnectionDestruct(&lines);
        ASSERT_TRUE(created);
    }
    // The participant joins (or leaves) the connection's room; a joiner brings a camera and a
    // microphone.
    void Occupant(const char *id, bool joins, ZelUint32 ssrc = 0)
    {
        ZelVector_ZelOccupant people;
        ZelVector_ZelOccupantConstruct(&people, ZelAllocatorGetDefault());
        ZelOccupant o;
        ASSERT_NE(ZelOccupantConstruct(&o, id, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelVector_ZelOccupantPushBack(&people, &o));
        ZelOccupantDestruct(&o);
        // One list serves both cases: joiners go in the first argument and leavers in the third,
        // with null for the others.
        membership_.FireOccupantsChanged(joins ? &people : nullptr, nullptr, joins ? nullptr : &people);
        ASSERT_TRUE(membership_.Drain());
        ZelVector_ZelOccupantDestruct(&people);
        if (!joins) return;
        const std::string camera = std::string(id) + "-cam", microphone = std::string(id) + "-mic";
        // The camera takes the given ssrc and the microphone the next one, so ann, joining with
        // 100, uses 100 and 101. Callers leave gaps (100, 200, 300) so that participants do not
        // share a number.
        zeltest::SourceList sources{{camera.c_str(), ZEL_SOURCETYPE_InteractiveVideo, ssrc, "Cam"},
                                    {microphone.c_str(), ZEL_SOURCETYPE_InteractiveAudio, ssrc + 1, "Mic"}};
        ASSERT_TRUE(sources.ok());
        ZelVector_ZelRemoteParticipant all;
        ZelVector_ZelRemoteParticipantConstruct(&all, ZelAllocatorGetDefault());
        // The participant is looked up in the room's own list, so the join above must have been
        // handled first. The search stops at the first matching id, and a failed copy counts as
        // not found.
        ZelRemoteParticipant remote{};
        bool found = false;
        if (ZelRoomGetParticipants(client_, &all))
            for (const ZelRemoteParticipant *p = all.begin; p != all.end && !found; ++p)
                if (std::string(ZelRemoteParticipantGetIdCStr(p)) == id) found = ZelRemoteParticipantCopy(&remote, p) != nullptr;
        ZelVector_ZelRemoteParticipantDestruct(&all);
        ASSERT_TRUE(found) << id;
        ZelVector_ZelRemoteSource added, removed, updated;
        for (ZelVector_ZelRemoteSource *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceConstruct(v, ZelAllocatorGetDefault());
        // The participant sorts its sources into the three lists. For a new joiner only the added
        // list is used below.
        ZelRemoteParticipantUpdateSources(&remote, sources.get(), &added, &removed, &updated);
        using Raised = void (*)(ZelUser *, ZelRoom *, const ZelRemoteParticipant *, const ZelRemoteSource *, uintptr_t);
        // The new sources are announced by calling the client user's own remoteSourceAdded
        // callback with its own user data. From there on the event takes the real path through
        // user, room and endpoint to the connector.
        for (const ZelRemoteSource *s = added.begin; s != added.end; ++s)
            reinterpret_cast<Raised>(clientUser_->callbacks.remoteSourceAdded)(clientUser_, client_, &remote, s, clientUser_->userData);
        for (ZelVector_ZelRemoteSource *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceDestruct(v);
        ZelRemoteParticipantRelease(&remote);
    }
    // A report of one wired interface, up with the address or down without one.
    static void Report(TesmoEndpoint *endpoint, const char *address)
    {
        ZelVector_ZelNetworkInterface list;
        ZelVector_ZelNetworkInterfaceConstruct(&list, ZelAllocatorGetDefault());
        if (address != nullptr) {
            ZelString name;
            ZelStringConstructCStr(&name, "eth0", ZelAllocatorGetDefault());
            ZelSocketAddress a;
            ZelSocketAddressConstructFromString(&a, address[0] != '\0' ? address : "0.0.0.0:0");
            ZelNetworkInterface record;
            ZelNetworkInterfaceConstruct(&record, &name, address[0] != '\0', ZEL_NETWORKINTERFACETYPE_WiredEthernet, &a, nullptr, 0);
            ZelVector_ZelNetworkInterfacePushBack(&list, &record);
            ZelNetworkInterfaceDestruct(&record);
            ZelStringDestruct(&name);
        }
        // The report goes straight to the endpoint's handler, so the test decides when the list
        // changes.
        TesmoEndpointNetworkInterfacesChanged_(static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint)), &list);
        ZelVector_ZelNetworkInterfaceDestruct(&list);
    }

    zeltest::ScriptedSignalingService service_;
    zeltest::ScriptedRoomMembership membership_;
    std::unique_ptr<zeltest::MediaConnectionBed> bed_;
    TesmoConnector connector_{};
    TesmoEndpoint *endpoint_ = nullptr;
    ZelRoom *client_ = nullptr;
    ZelUser *clientUser_ = nullptr;
    // A deque keeps its elements in place when more are added at the end. The pointers that
    // Monitor returned, and the screens already passed on, therefore stay valid when a second
    // monitor is made.
    std::deque<ZelScreen> screens_;
    std::deque<ZelSharedPtr> monitors_;
};

// Every local kind: the connector's registration puts its forwarders in the endpoint's group,
// which then reaches the application with the connector (a selection of nothing as NULL, with
// the forwarder's line); unregistered, the group is empty.
TEST_F(TesmoConnectorEndpointEvents, EachLocalGroupForwardsItsEndpointGroup)
{
    using Register = ZelBool (*)(TesmoConnector *, TesmoConnectorOnLocalDeviceEvent, TesmoConnectorOnLocalDeviceEvent,
                                 TesmoConnectorOnLocalDeviceEvent, TesmoConnectorOnLocalDeviceStateUpdated);
    // A row ties the endpoint's kind to the connector's two calls and to the line its forwarder
    // writes. A registration that went to another kind's group would leave the raised group
    // silent, and a wrong forwarder would log another text.
    const struct {
        TesmoEndpointLocalKind_ kind;
        Register registration;
        ZelBool (*unregistration)(TesmoConnector *);
        const char *text;
    } kinds[] = {
        {TESMO_ENDPOINT_LOCAL_Camera, TesmoConnectorRegisterLocalCameraEventListener, TesmoConnectorUnregisterLocalCameraEventListener,
         "TesmoConnectorOnLocalCameraSelected NULL"},
        {TESMO_ENDPOINT_LOCAL_Microphone, TesmoConnectorRegisterLocalMicrophoneEventListener,
         TesmoConnectorUnregisterLocalMicrophoneEventListener, "TesmoConnectorOnLocalMicrophoneSelected NULL"},
        {TESMO_ENDPOINT_LOCAL_Speaker, TesmoConnectorRegisterLocalSpeakerEventListener, TesmoConnectorUnregisterLocalSpeakerEventListener,
         "TesmoConnectorOnLocalSpeakerSelected NULL"},
        {TESMO_ENDPOINT_LOCAL_Monitor, TesmoConnectorRegisterLocalMonitorEventListener, TesmoConnectorUnregisterLocalMonitorEventListener,
         "TesmoConnectorOnLocalMonitorSelected NULL"},
        {TESMO_ENDPOINT_LOCAL_WindowShare, TesmoConnectorRegisterLocalWindowShareEventListener,
         TesmoConnectorUnregisterLocalWindowShareEventListener, "TesmoConnectorOnLocalWindowShareSelected NULL"},
    };
    TesmoEndpointImpl *e = EndpointImpl(endpoint_);
    // The selection of nothing is raised on the endpoint's group itself, so no device of any kind
    // is needed. The slot is checked because a listener may have left it null.
    const auto selectNothing = [&](TesmoEndpointLocalKind_ kind) {
        e->localDeviceListeners[kind].Raise(&e->self, [](const TesmoEndpointLocalDeviceSlots &s, ZelSharedPtr *self) {
            if (s.onSelected != nullptr) s.onSelected(self, nullptr);
        });
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.text);
        ZelLogCapture log;
        ASSERT_TRUE(k.registration(&connector_, LocalAdded, LocalRemoved, LocalSelected, LocalUpdated));
        selectNothing(k.kind);
        EXPECT_EQ(gEvents.Take(), std::vector<std::string>{"selected NULL"});
        EXPECT_EQ(log.Count(k.text), 1u);
        EXPECT_TRUE(k.unregistration(&connector_));
        // The same raise as before now has to find no forwarder left in the group.
        selectNothing(k.kind);
        EXPECT_TRUE(gEvents.Take().empty());
    }
}

// The monitors the endpoint lists are told during the registration, with the forwarder's line
// naming each; what follows reaches the application; unregistered, nothing.
TEST_F(TesmoConnectorEndpointEvents, TheEndpointsReplayArrivesDuringTheRegistration)
{
    ZelSharedPtr *a = Monitor("Screen A");
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalMonitorEvent(endpoint_, a, TESMO_DEVICESTATE_Added));
    // The monitor is selected before the registration, so the replay has both an added and a
    // selected event to tell.
    ASSERT_TRUE(TesmoConnectorSelectLocalMonitor(&connector_, a));
    ZelLogCapture log;
    ASSERT_TRUE(TesmoConnectorRegisterLocalMonitorEventListener(&connector_, LocalAdded, LocalRemoved, LocalSelected, LocalUpdated));
    // No wait is needed: the replay has already happened when the registration returns, the added
    // event ahead of the selected one.
    EXPECT_EQ(gEvents.Take(), (std::vector<std::string>{"added device", "selected device"}));
    EXPECT_EQ(log.Count("TesmoConnectorOnLocalMonitorAdded Screen A"), 1u);
    EXPECT_EQ(log.Count("TesmoConnectorOnLocalMonitorSelected Screen A"), 1u);
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalMonitorEvent(endpoint_, a, TESMO_DEVICESTATE_Suspended));
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalMonitorEvent(endpoint_, a, TESMO_DEVICESTATE_Removed));
    // The selected monitor went: nothing is selected any more.
    EXPECT_EQ(gEvents.Take(),
              (std::vector<std::string>{"updated device " + std::to_string(TESMO_DEVICESTATE_Suspended), "removed device", "selected NULL"}));
    EXPECT_EQ(log.Count("TesmoConnectorOnLocalMonitorStateUpdated Screen A"), 1u);
    EXPECT_EQ(log.Count("TesmoConnectorOnLocalMonitorRemoved Screen A"), 1u);
    EXPECT_EQ(log.Count("TesmoConnectorOnLocalMonitorSelected NULL"), 1u);
    ASSERT_TRUE(TesmoConnectorUnregisterLocalMonitorEventListener(&connector_));
    // A second monitor is new to the endpoint, so its added event would be heard if the forwarders
    // were still in place.
    ZelSharedPtr *b = Monitor("Screen B");
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalMonitorEvent(endpoint_, b, TESMO_DEVICESTATE_Added));
    EXPECT_TRUE(gEvents.Take().empty());
}

// The interface list's changes and the connector's own interface choices reach the network
// group; unregistered, nothing.
TEST_F(TesmoConnectorEndpointEvents, TheNetworkGroupHearsTheInterfacesAndTheChoices)
{
    // The manager is stopped so that the machine's real interfaces cannot mix in with the reports
    // made by hand.
    ZelNetworkInterfaceManagerStop(&EndpointImpl(endpoint_)->networkInterfaceManager);
    // The empty report clears whatever the manager had listed. eth0, reported next, is then the
    // only interface that the registration can replay.
    Report(endpoint_, nullptr);
    Report(endpoint_, "10.0.0.2:0");
    ZelLogCapture log;
    ASSERT_TRUE(TesmoConnectorRegisterNetworkInterfaceEventListener(&connector_, InterfaceAdded, InterfaceRemoved, InterfaceSelected,
                                                                    InterfaceUpdated));
    // eth0 is still in the list but has lost its address, so it is updated to Down and not
    // removed.
    Report(endpoint_, "");
    ASSERT_TRUE(TesmoConnectorSelectDefaultNetworkInterfaceForSignaling(&connector_));
    Report(endpoint_, nullptr);
    // In order: eth0 from the replay, its change to Down, the default choice for signaling, named
    // "any", and its removal once the list is empty.
    EXPECT_EQ(gEvents.Take(),
              (std::vector<std::string>{"added eth0", "updated eth0 " + std::to_string(TESMO_NETWORKINTERFACESTATE_Down),
                                        "selected any " + std::to_string(TESMO_NETWORKINTERFACETRANSPORTTYPE_Signaling), "removed eth0"}));
    for (const char *line : {"TesmoConnectorOnNetworkInterfaceAdded eth0", "TesmoConnectorOnNetworkInterfaceStateUpdated eth0",
                             "TesmoConnectorOnNetworkInterfaceSelected any", "TesmoConnectorOnNetworkInterfaceRemoved eth0"})
        EXPECT_EQ(log.Count(line), 1u) << line;
    ASSERT_TRUE(TesmoConnectorUnregisterNetworkInterfaceEventListener(&connector_));
    Report(endpoint_, "10.0.0.2:0");
    EXPECT_TRUE(gEvents.Take().empty());
}

// The endpoint's log records reach the connector's log listener; a refused filter refuses the
// registration; unregistered, nothing.
TEST_F(TesmoConnectorEndpointEvents, TheLogGroupHearsTheEndpointsRecords)
{
    // The refused filter is tried first, so the registration that follows also shows that a
    // refusal does not block a later one.
    EXPECT_FALSE(TesmoConnectorRegisterLogEventListener(&connector_, OnLog, "no such filter!"));
    ASSERT_TRUE(TesmoConnectorRegisterLogEventListener(&connector_, OnLog, nullptr));
    ZEL_LOG_WARNING(tesmoClientLogCategory, "test", "listen7 probe %d", 1);
    // The record may arrive on another thread, so the test waits for it. The successful Take also
    // empties the list for the last check.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return !gEvents.Take().empty(); }));
    ASSERT_TRUE(TesmoConnectorUnregisterLogEventListener(&connector_));
    ZEL_LOG_WARNING(tesmoClientLogCategory, "test", "listen7 probe %d", 2);
    EXPECT_TRUE(gEvents.Take().empty());
}

// The remote devices of the connection's room reach the remote groups with their participant:
// the endpoint's replay during the registration, a later participant's devices as they come,
// a leaving participant's camera removed; unregistered, nothing.
TEST_F(TesmoConnectorEndpointEvents, TheRoomsRemoteDevicesReachTheRemoteGroups)
{
    UpToConnected();
    // ann joins before the registrations, so her devices can reach the application only through
    // the replay.
    Occupant("ann", true, 100);
    ASSERT_TRUE(TesmoConnectorRegisterRemoteCameraEventListener(&connector_, CameraAdded, CameraRemoved, nullptr));
    ASSERT_TRUE(TesmoConnectorRegisterRemoteMicrophoneEventListener(&connector_, MicrophoneAdded, nullptr, nullptr));
    // A group may be registered with no callbacks at all, and the registration still succeeds.
    ASSERT_TRUE(TesmoConnectorRegisterRemoteWindowShareEventListener(&connector_, nullptr, nullptr, nullptr));
    // Both replay with their room, through which they find the connector.
    EXPECT_EQ(gEvents.Take(), (std::vector<std::string>{"camera added Cam@ann", "microphone added Mic@ann"}));
    ZelLogCapture log;
    Occupant("bob", true, 200);
    std::vector<std::string> heard = gEvents.Take();
    // The two devices belong to different groups, and their order is not part of what is tested,
    // so the list is sorted first.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"camera added Cam@bob", "microphone added Mic@bob"}));
    EXPECT_EQ(log.Count("TesmoConnectorOnRemoteCameraAdded Cam@bob"), 1u);
    EXPECT_EQ(log.Count("TesmoConnectorOnRemoteMicrophoneAdded Mic@bob"), 1u);
    Occupant("bob", false);
    // bob's microphone goes too, but that group was registered without a removed callback, so only
    // the camera is heard.
    EXPECT_EQ(gEvents.Take(), std::vector<std::string>{"camera removed Cam@bob"});
    ASSERT_TRUE(TesmoConnectorUnregisterRemoteCameraEventListener(&connector_));
    ASSERT_TRUE(TesmoConnectorUnregisterRemoteMicrophoneEventListener(&connector_));
    ASSERT_TRUE(TesmoConnectorUnregisterRemoteWindowShareEventListener(&connector_));
    Occupant("cy", true, 300);
    EXPECT_TRUE(gEvents.Take().empty());
}

} // namespace tesmo_connector_endpoint_events_test
