// The main road as an application walks it: two endpoints of the public library in one process,
// each with a user logged in to a Prosody of the test's own, each detecting its devices (cameras
// over the scripted capture platform, the microphone and the speaker over the OpenSL ES
// stand-in) and selecting a camera, a microphone and a speaker through the endpoint, learning of
// them through its local device listeners. A calls B; neither call is handed a device: the
// endpoints' selections follow into them. Each endpoint hears of the peer's camera through its
// remote camera listener (with the user, the call and no room), shows it in a view of its own,
// and that view's tiles are handed the PEER's pictures (A films bright on the left, B bright on
// the right). The device has one microphone and one speaker, which the stand-in's recorder and
// player stand for, shared by both endpoints: the call starts with A's microphone alone
// selected, and the player plays its tone on B's speaker; then A's leaves and B's is selected
// during the call, and the tone plays again, on A's speaker. A hangs up: both ends hear the
// peer's camera and the call's speaker removed. Needs root and iproute2 (a veth pair in a network
// namespace of its own), prosody and openssl.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoEndpointViews.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoParticipant.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVideoCapturerTestPlatform.h"
#include "mainroad/ZelMainRoadCall.h"
#include "mainroad/ZelMainRoadMedia.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelXmppUserProbe.h"

namespace mainroad_selected_devices_test {
namespace {

constexpr ZelUint32 kWidth = 320, kHeight = 180;
constexpr double kTone = 440;

// What one side's application heard: its local and remote device events in order (a device
// named by its kind and its place in the side's list of handles), the devices themselves, and
// its calls' events.
struct Side {
    std::mutex m;
    std::vector<std::string> events;
    std::vector<ZelSharedPtr> cameras, microphones, speakers; // kept, in the order added
    ZelSharedPtr remoteCamera{};                               // the peer's, while announced
    bool haveRemoteCamera = false;
    std::string remoteCameraOwners; // "user call room participant": "+" present, "-" none
    ZelSharedPtr call{};
    bool haveCall = false;
    TesmoUser *user = nullptr; // for the owners' check

    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(std::move(e));
    }
    std::string Events()
    {
        std::lock_guard<std::mutex> lock(m);
        std::string all;
        for (const std::string &e : events) all += (all.empty() ? "" : "|") + e;
        return all;
    }
    int Count(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(m);
        return int(std::count(events.begin(), events.end(), e));
    }
    // The place of the device in its list, or -1.
    static int Find(const std::vector<ZelSharedPtr> &list, const ZelSharedPtr *device)
    {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (device != nullptr && ZelSharedPtrGet(&list[i]) == ZelSharedPtrGet(device)) return int(i);
        return -1;
    }
    void Local(const char *what, std::vector<ZelSharedPtr> &list, const ZelSharedPtr *device, bool added)
    {
        std::lock_guard<std::mutex> lock(m);
        if (added && device != nullptr) {
            list.emplace_back();
            if (ZelSharedPtrConstructCopy(&list.back(), device) == nullptr) list.pop_back();
        }
        const int at = Find(list, device);
        events.push_back(std::string(what) + (device == nullptr ? " none" : " " + std::to_string(at)));
    }
    void Release()
    {
        std::vector<ZelSharedPtr> all;
        ZelSharedPtr camera{}, c{};
        bool hadCamera, hadCall;
        {
            std::lock_guard<std::mutex> lock(m);
            for (auto *list : {&cameras, &microphones, &speakers}) {
                all.insert(all.end(), list->begin(), list->end());
                list->clear();
            }
            hadCamera = haveRemoteCamera;
            camera = remoteCamera;
            haveRemoteCamera = false;
            hadCall = haveCall;
            c = call;
            haveCall = false;
        }
        for (ZelSharedPtr &d : all) ZelSharedPtrDestruct(&d);
        if (hadCamera) ZelSharedPtrDestruct(&camera);
        if (hadCall) ZelSharedPtrDestruct(&c);
    }
};
Side gSides[2];

int SideOf(const TesmoEndpoint *endpoint);
TesmoEndpoint gEndpoints[2]{};
int SideOf(const TesmoEndpoint *endpoint)
{
    for (int i = 0; i < 2; ++i)
        if (ZelSharedPtrGet(&gEndpoints[i]) == ZelSharedPtrGet(endpoint)) return i;
    return 0;
}

#define LOCAL_EVENTS(Kind, list)                                                                                                         \
    void On##Kind##Added(TesmoEndpoint *e, const ZelSharedPtr *d) { gSides[SideOf(e)].Local(#Kind " added", gSides[SideOf(e)].list, d, true); } \
    void On##Kind##Removed(TesmoEndpoint *e, const ZelSharedPtr *d) { gSides[SideOf(e)].Local(#Kind " removed", gSides[SideOf(e)].list, d, false); } \
    void On##Kind##Selected(TesmoEndpoint *e, const ZelSharedPtr *d) { gSides[SideOf(e)].Local(#Kind " selected", gSides[SideOf(e)].list, d, false); }
LOCAL_EVENTS(Camera, cameras)
LOCAL_EVENTS(Microphone, microphones)
LOCAL_EVENTS(Speaker, speakers)
#undef LOCAL_EVENTS

std::string Owners(const ZelSharedPtr *user, const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant)
{
    std::string owners;
    for (const ZelSharedPtr *o : {user, call, room, participant})
        owners += o != nullptr && ZelSharedPtrGet(o) != nullptr ? "+" : "-";
    return owners;
}

void OnRemoteCameraAdded(TesmoEndpoint *e, const ZelSharedPtr *camera, const ZelSharedPtr *user, const ZelSharedPtr *call,
                         const ZelSharedPtr *room, const ZelSharedPtr *participant)
{
    Side &s = gSides[SideOf(e)];
    std::lock_guard<std::mutex> lock(s.m);
    s.events.push_back("remote camera added");
    const bool ownUser = user != nullptr && s.user != nullptr && ZelSharedPtrGet(user) == ZelSharedPtrGet(s.user);
    const bool ownCall = call != nullptr && s.haveCall && ZelSharedPtrGet(call) == ZelSharedPtrGet(&s.call);
    s.remoteCameraOwners = Owners(user, call, room, participant) + (ownUser ? " own user" : " other user") + (ownCall ? " own call" : " other call");
    if (!s.haveRemoteCamera) s.haveRemoteCamera = ZelSharedPtrConstructCopy(&s.remoteCamera, camera) != nullptr;
}
void OnRemoteCameraRemoved(TesmoEndpoint *e, const ZelSharedPtr *camera, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *,
                           const ZelSharedPtr *)
{
    Side &s = gSides[SideOf(e)];
    std::lock_guard<std::mutex> lock(s.m);
    const bool same = s.haveRemoteCamera && ZelSharedPtrGet(camera) == ZelSharedPtrGet(&s.remoteCamera);
    s.events.push_back(same ? "remote camera removed" : "another remote camera removed");
}
void OnRemoteSpeakerAdded(TesmoEndpoint *e, const ZelSharedPtr *, const ZelSharedPtr *user, const ZelSharedPtr *call, const ZelSharedPtr *room)
{
    gSides[SideOf(e)].Add("remote speaker added " + Owners(user, call, room, nullptr).substr(0, 3));
}
void OnRemoteSpeakerRemoved(TesmoEndpoint *e, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *)
{
    gSides[SideOf(e)].Add("remote speaker removed");
}

// The calls: A's from its creation, B's from its invitation.
void Keep(int side, const ZelSharedPtr *call)
{
    Side &s = gSides[side];
    std::lock_guard<std::mutex> lock(s.m);
    if (!s.haveCall) s.haveCall = ZelSharedPtrConstructCopy(&s.call, call) != nullptr;
}
void OnLogin(TesmoUser *user, TesmoUserLoginResult result, ZelBool)
{
    for (Side &s : gSides)
        if (s.user != nullptr && ZelSharedPtrGet(s.user) == ZelSharedPtrGet(user)) s.Add("login " + std::to_string(result));
}
void OnCreated(TesmoUser *, TesmoCall *call, ZelInt, const ZelString *) { Keep(0, call); }
void OnInvite(TesmoUser *, const ZelSharedPtr *call, const TesmoContact *)
{
    Keep(1, call);
    gSides[1].Add("invited");
}
int SideOfCall(const TesmoCall *call)
{
    for (int i = 0; i < 2; ++i) {
        std::lock_guard<std::mutex> lock(gSides[i].m);
        if (gSides[i].haveCall && ZelSharedPtrGet(&gSides[i].call) == ZelSharedPtrGet(call)) return i;
    }
    return -1;
}
void OnInitiated(TesmoCall *call, TesmoCallInitiatedResult result, const ZelSharedPtr *)
{
    const int side = SideOfCall(call);
    if (side >= 0) gSides[side].Add("initiated " + std::to_string(result));
}
void OnEnded(TesmoCall *call, const ZelSharedPtr *, TesmoCallEndReason reason)
{
    const int side = SideOfCall(call);
    if (side >= 0) gSides[side].Add("ended " + std::to_string(reason));
}

std::string RunBody()
{
    mainroad_test::CallNetwork network(false);
    if (!network.failure.empty()) return network.failure;
    mainroad_test::PlayedTone played(kTone, 0.25);
    if (!TesmoEndpointInitialize()) return "library";
    std::string failure;
    {
        mainroad_test::ViewPictures pictures;
        tesmo_test::SurfacelessRenderers renderers(pictures.tiles());
        zeltest::VideoCapturerManagerTestPlatform cameras;
        cameras.camera.entries = {{kWidth, kHeight, 100000000, 33333333, {"I420"}}};
        cameras.SetDevices({"cam-0", "cam-1"});
        zeltest::Prosody server;
        if (!server.ready()) failure = "skip: no XMPP server: " + server.log();
        mainroad_test::LibraryEnd libraryEnd;
        TesmoUser users[2]{};
        int views[2] = {0, 0}; // the platform views: any address the application names them by
        const char *names[2] = {"alice@localhost", "bob@localhost"}, *passwords[2] = {"wonderland", "builder"};
        // 1 and 2: each endpoint detects its devices through its listeners (each replays its
        // devices before it returns), selects its own, and its user logs in.
        for (int i = 0; i < 2 && failure.empty(); ++i) {
            TesmoEndpoint *e = &gEndpoints[i];
            if (TesmoEndpointConstruct(e, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr) == nullptr) {
                failure = "endpoint";
                break;
            }
            if (!TesmoEndpointRegisterLocalCameraEventListener(e, OnCameraAdded, OnCameraRemoved, OnCameraSelected, nullptr) ||
                !TesmoEndpointRegisterLocalMicrophoneEventListener(e, OnMicrophoneAdded, OnMicrophoneRemoved, OnMicrophoneSelected, nullptr) ||
                !TesmoEndpointRegisterLocalSpeakerEventListener(e, OnSpeakerAdded, OnSpeakerRemoved, OnSpeakerSelected, nullptr) ||
                !TesmoEndpointRegisterRemoteCameraEventListener(e, OnRemoteCameraAdded, OnRemoteCameraRemoved, nullptr) ||
                !TesmoEndpointRegisterRemoteSpeakerEventListener(e, OnRemoteSpeakerAdded, OnRemoteSpeakerRemoved)) {
                failure = "listeners";
                break;
            }
            Side &s = gSides[i];
            {
                std::lock_guard<std::mutex> lock(s.m);
                if (s.cameras.size() != 2 || s.microphones.size() != 1 || s.speakers.size() != 1) failure = "devices";
            }
            if (!failure.empty()) break;
            // A films with the first camera, B with the second.
            s.Add("--");
            if (!TesmoEndpointSelectLocalCamera(e, &s.cameras[i]) || !TesmoEndpointSelectLocalMicrophone(e, &s.microphones[0]) ||
                !TesmoEndpointSelectLocalSpeaker(e, &s.speakers[0])) {
                failure = "selection";
                break;
            }
            // The detection chose the last camera, the microphone and the speaker: only A's
            // choice of the first camera changes the selection, and only a change is told.
            const std::string all = s.Events(), selected = all.substr(all.find("|--") + 3);
            if (selected != (i == 0 ? "|Camera selected 0" : "")) {
                failure = "side " + std::to_string(i) + " selected: " + selected;
                break;
            }
            s.user = &users[i];
            if (TesmoUserConstruct(&users[i], e, nullptr) == nullptr || !TesmoUserSetCA(&users[i], nullptr, server.certPath().c_str(), nullptr) ||
                !TesmoUserLogin(&users[i], names[i], passwords[i], zeltest::Prosody::kHost, ZelInt(server.c2sPort()), "xmpp", OnLogin, nullptr,
                                nullptr, nullptr, nullptr)) {
                failure = "login";
                break;
            }
            if (!zeltest::WaitUntil([&] { return s.Count("login 0") == 1; })) failure = "not logged in: " + s.Events();
        }
        // What the registrations replayed before they returned: each group its devices, each
        // chosen one right after its own addition.
        for (int i = 0; i < 2 && failure.empty(); ++i) {
            const std::string events = gSides[i].Events(), before = events.substr(0, events.find("|--"));
            if (before != "Camera added 0|Camera added 1|Camera selected 1|Microphone added 0|Microphone selected 0|Speaker added 0|Speaker selected 0")
                failure = "side " + std::to_string(i) + " heard " + before;
        }
        // A steady tone is what voice processing takes for noise, and the one speaker plays the
        // tone the one microphone captures, which echo cancellation takes for its echo: the
        // microphone goes out unprocessed, as it captured, set once it no longer runs (its stop follows the deselection on the
        // endpoints' work threads; the device has one capturer and one player, which both
        // endpoints' microphones and speakers share). The call starts with A's microphone
        // alone selected: what the player plays is A's, on B's speaker.
        for (TesmoEndpoint &e : gEndpoints)
            if (failure.empty() && !TesmoEndpointSelectLocalMicrophone(&e, nullptr)) failure = "no microphone";
        for (int i = 0; i < 2 && failure.empty(); ++i)
            if (!zeltest::WaitUntil([&] {
                    return TesmoLocalMicrophoneSetSignalType(&gSides[i].microphones[0], TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed);
                }))
                failure = "unprocessed " + std::to_string(i);
        if (failure.empty() && !TesmoEndpointSelectLocalMicrophone(&gEndpoints[0], &gSides[0].microphones[0])) failure = "A's microphone";
        // 3: A calls B's full address with no device of its own: the endpoint's selection goes in.
        const std::string peer = failure.empty() ? zeltest::UserFullAddress(&users[1]) : "";
        if (failure.empty() && peer.empty()) failure = "no address of B";
        if (failure.empty() && !TesmoUserRegisterCallEventListener(&users[1], OnInvite)) failure = "call listener";
        if (failure.empty() && !TesmoUserCreateCall(&users[0], peer.c_str(), "", OnCreated)) failure = "create";
        if (failure.empty() && !gSides[0].haveCall) failure = "no call of A's";
        if (failure.empty() && !TesmoCallInitiate(&gSides[0].call, OnInitiated, OnEnded)) failure = "initiate";
        if (failure.empty() && !zeltest::WaitUntil([] { return gSides[1].Count("invited") == 1; })) failure = "no invitation";
        if (failure.empty() && !TesmoCallAccept(&gSides[1].call, OnInitiated, OnEnded)) failure = "accept";
        if (failure.empty() && !zeltest::WaitUntil([] { return gSides[0].Count("initiated 0") == 1 && gSides[1].Count("initiated 0") == 1; }))
            failure = "not initiated: A " + gSides[0].Events() + " B " + gSides[1].Events();
        // 4 to 6: each endpoint hears of the peer's camera, of the call's user and call, and
        // shows it in its view; each camera films until the peer's view shows its pattern, and
        // the player plays the captured tone.
        // The cameras film at their capture's pace while the test waits.
        ZelInt64 times[2] = {0, 0};
        auto filmed = std::chrono::steady_clock::now();
        const auto film = [&] {
            if (!failure.empty() || std::chrono::steady_clock::now() - filmed < std::chrono::milliseconds(33)) return;
            filmed = std::chrono::steady_clock::now();
            for (int i = 0; i < 2; ++i) mainroad_test::FilmPattern(&gSides[i].cameras[i], i == 0, kWidth, kHeight, &times[i]);
        };
        for (int i = 0; i < 2 && failure.empty(); ++i) {
            Side &s = gSides[i];
            if (!zeltest::WaitUntil([&] {
                    film();
                    std::lock_guard<std::mutex> lock(s.m);
                    return s.haveRemoteCamera;
                }))
                failure = "side " + std::to_string(i) + " heard of no remote camera: " + s.Events();
            else if (s.remoteCameraOwners != "++-+ own user own call")
                failure = "side " + std::to_string(i) + " remote camera owners: " + s.remoteCameraOwners;
            else if (!TesmoEndpointAssignViewToRemoteCamera(&gEndpoints[i], &views[i], &s.remoteCamera, false, false))
                failure = "view";
            else if (!pictures.Watch(i, &gEndpoints[i]))
                failure = "no view renderer";
        }
        double pitch = 0;
        const auto tone = [&] { return std::fabs((pitch = played.Pitch()) - kTone) < kTone * 0.15; };
        if (failure.empty() && !zeltest::WaitUntil([&] {
                film();
                return pictures.Saw(1, true, kWidth, kHeight) && pictures.Saw(0, false, kWidth, kHeight) && tone();
            }))
            failure = "B's view: " + pictures.Describe(1) + ", A's view: " + pictures.Describe(0) + ", B's speaker played " +
                      std::to_string(pitch) + " Hz";
        // A selection made during the call follows into it: A's microphone leaves (the player
        // falls silent), B's comes, and A's speaker plays it.
        if (failure.empty() && !TesmoEndpointSelectLocalMicrophone(&gEndpoints[0], nullptr)) failure = "A's microphone out";
        // The capture has stopped (a stopped capturer takes the setting) and what it sent has
        // played out.
        if (failure.empty() && !zeltest::WaitUntil([&] {
                return TesmoLocalMicrophoneSetSignalType(&gSides[1].microphones[0], TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed) &&
                       played.Pitch() == 0;
            }))
            failure = "A's microphone still heard";
        if (failure.empty() && !TesmoEndpointSelectLocalMicrophone(&gEndpoints[1], &gSides[1].microphones[0])) failure = "B's microphone";
        if (failure.empty() && !zeltest::WaitUntil(tone)) failure = "A's speaker played " + std::to_string(pitch) + " Hz";
        if (failure.empty() && (gSides[0].Count("Microphone selected none") != 2 || gSides[1].Count("Microphone selected 0") != 2))
            failure = "the microphones' selections: A " + gSides[0].Events() + " B " + gSides[1].Events();
        for (int i = 0; i < 2 && failure.empty(); ++i)
            if (gSides[i].Count("remote speaker added ++-") != 1) failure = "side " + std::to_string(i) + " remote speaker: " + gSides[i].Events();
        // 7: A hangs up; both ends hear the peer's camera and the call's speaker go.
        if (failure.empty() && !TesmoCallHangUp(&gSides[0].call)) failure = "hang-up";
        if (failure.empty() && !zeltest::WaitUntil([] {
                return gSides[0].Count("ended 0") == 1 && gSides[1].Count("ended 5") == 1 && gSides[0].Count("remote camera removed") == 1 &&
                       gSides[1].Count("remote camera removed") == 1 && gSides[0].Count("remote speaker removed") == 1 &&
                       gSides[1].Count("remote speaker removed") == 1;
            }))
            failure = "the ends: A " + gSides[0].Events() + " B " + gSides[1].Events();
        pictures.Drop();
        for (Side &s : gSides) {
            TesmoCall call{};
            bool had;
            {
                std::lock_guard<std::mutex> lock(s.m);
                had = s.haveCall;
                call = s.call;
                s.haveCall = false;
            }
            if (had) ZelSharedPtrDestruct(&call);
        }
        if (!zeltest::WaitUntil([&] {
                return (ZelSharedPtrIsEmpty(&users[0]) || !zeltest::UserHoldsSessions(&users[0])) &&
                       (ZelSharedPtrIsEmpty(&users[1]) || !zeltest::UserHoldsSessions(&users[1]));
            }) &&
            failure.empty())
            failure = "the server's sessions did not end";
        for (TesmoUser &u : users) {
            if (ZelSharedPtrIsEmpty(&u)) continue;
            TesmoUserTerminate(&u);
            ZelSharedPtrDestruct(&u);
        }
        for (int i = 0; i < 2; ++i) {
            gSides[i].user = nullptr;
            if (ZelSharedPtrIsEmpty(&gEndpoints[i])) continue;
            TesmoEndpointUnregisterRemoteSpeakerEventListener(&gEndpoints[i]);
            TesmoEndpointUnregisterRemoteCameraEventListener(&gEndpoints[i]);
            TesmoEndpointUnregisterLocalSpeakerEventListener(&gEndpoints[i]);
            TesmoEndpointUnregisterLocalMicrophoneEventListener(&gEndpoints[i]);
            TesmoEndpointUnregisterLocalCameraEventListener(&gEndpoints[i]);
        }
        for (Side &s : gSides) s.Release();
        for (TesmoEndpoint &e : gEndpoints)
            if (!ZelSharedPtrIsEmpty(&e)) ZelSharedPtrDestruct(&e);
    }
    return failure;
}

TEST(MainRoadSelectedDevices, TwoEndpointsCallWithTheDevicesTheySelectedAndShowAndPlayEachOthersMedia)
{
    zeltest::InitializeClientOnce();
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const std::string result = zeltest::RunInNetworkNamespace(RunBody, std::chrono::seconds(120));
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a veth pair of its own and an XMPP server (root, iproute2, prosody): " << result);
    EXPECT_EQ(result, "");
}

} // namespace
} // namespace mainroad_selected_devices_test
