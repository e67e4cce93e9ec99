// The main road of a call between two library instances in one process, as far as the client
// core goes today: two users log in through the signalling doubles, each takes an audio
// connection whose components are filled with the host addresses of its interfaces (the two ends
// of a veth pair in a network namespace of the test's own), builds a media session with it,
// creates and gathers the connection; the two exchange their connection descriptions and connect
// over ICE, each owner hearing one gathering-complete and one successful set-destination; each
// then runs its resource manager's thread, which its session's teardown ends.
// Needs root and iproute2 (as CI has).
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <string>

#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelUser.h"
#include "Client/ZelUser_test.h"
#include "Os/ZelTimerLoop.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelWaitUntil.h"
#include "signaling/ZelTestSignaling.h"

namespace mainroad_test {

// An audio line with feedback and two components without addresses: the user fills them.
bool AudioLine(ZelConnection *c, ZelAllocator *heap)
{
    if (ZelConnectionConstruct(c, 1, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, heap) == nullptr) return false;
    c->rtcpMux = false;
    bool ok = true;
    for (ZelUint32 id : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
        ZelVector_ZelTransportAddress none;
        ZelVector_ZelTransportAddressConstruct(&none, heap);
        ZelComponent comp;
        ok = ok && ZelComponentConstruct(&comp, id, &none, heap) != nullptr;
        if (ok) {
            ok = ZelVector_ZelComponentPushBack(&c->components, &comp);
            ZelComponentDestruct(&comp);
        }
        ZelVector_ZelTransportAddressDestruct(&none);
    }
    ZelMedia opus;
    if (!ok || ZelMediaConstruct(&opus, ZEL_MEDIATYPE_Audio, "OPUS", heap) == nullptr) return false;
    ZelMediaGetImpl(&opus)->clockRate = 48000;
    ZelVector_ZelPayload payloads;
    ZelVector_ZelPayloadConstruct(&payloads, heap);
    const ZelPayload entry = {111, opus};
    ok = ZelVector_ZelPayloadPushBack(&payloads, &entry) && ZelConnectionSetPayloads(c, &payloads);
    ZelVector_ZelPayloadDestruct(&payloads);
    ZelMediaDestruct(&opus);
    return ok;
}

// One library instance: its signalling, its user and the media session of its call.
struct Endpoint {
    zeltest::ScriptedSignalingService signaling;
    ZelUser user;
    ZelClientMediaSession session;
    zeltest::MediaSessionOwner owner;
    bool userMade = false, sessionMade = false;

    ~Endpoint()
    {
        if (sessionMade) ZelClientMediaSessionDestruct(&session);
        (void)signaling.Drain();
        if (userMade) ZelUserDestruct(&user);
    }
    std::string LogInAndBuild(ZelTimerManager *timers, ZelAllocator *heap)
    {
        if (ZelUserConstruct(&user, timers, nullptr, nullptr, 0, heap) == nullptr) return "user";
        userMade = true;
        if (ZelUserLogin(&user, signaling.service()) != 0) return "login refused";
        signaling.FireLoginComplete(0);
        if (!signaling.Drain() || ZelUserGetState(&user) != ZEL_USERSTATE_LoggedIn) return "not logged in";
        ZelUserSetIceEnabled(&user, true);
        ZelConnection line;
        const bool described = AudioLine(&line, heap);
        const bool taken = described && ZelUserSetMediaConnections(&user, &line);
        if (described) ZelConnectionDestruct(&line);
        if (!taken) return "the audio line was not taken";
        if (ZelUserConstructMediaSession(&user, &session, true, &user.mediaParameters, 0, nullptr) == nullptr) return "session";
        sessionMade = true;
        owner.Install(&session);
        return "";
    }
};

// Threads of this process whose name begins with the text (the kernel keeps 15 characters).
int ThreadsNamed(const std::string &prefix)
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            n += name.rfind(prefix, 0) == 0;
        }
        closedir(d);
    }
    return n;
}

std::string RunBody()
{
    if (!zeltest::Shell("ip link add mrv0 type veth peer name mrv1") || !zeltest::Shell("ip addr add 10.83.0.1/24 dev mrv0") ||
        !zeltest::Shell("ip addr add 10.83.0.2/24 dev mrv1") || !zeltest::Shell("ip link set mrv0 up") ||
        !zeltest::Shell("ip link set mrv1 up"))
        return "skip: veth pairs cannot be configured here";
    ZelAllocator *heap = ZelAllocatorGetDefault();
    zeltest::LoopbackNet net(heap);
    if (!net.ok()) return "transports";
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    if (!ZelTransportManagerRegisterTransport(manager, net.Udp()) || !ZelTransportManagerRegisterTransport(manager, net.Tcp()))
        return "transport registration";
    ZelTimerLoop loop{};
    if (ZelTimerLoopConstruct(&loop, "MainRoadTimers", 0, 1, heap) == nullptr) return "timer loop";
    std::string failure;
    {
        auto caller = std::make_unique<Endpoint>();
        auto callee = std::make_unique<Endpoint>();
        failure = caller->LogInAndBuild(ZelTimerLoopGetTimerManager(&loop), heap);
        if (failure.empty()) failure = callee->LogInAndBuild(ZelTimerLoopGetTimerManager(&loop), heap);
        if (failure.empty()) {
            ZelIceMultimediaSessionSetOfferer(&callee->session.iceSession, false); // the callee answers
            if (!ZelUserCreateMediaConnections(&caller->user, &caller->session) ||
                !ZelUserCreateMediaConnections(&callee->user, &callee->session))
                failure = "connections";
        }
        if (failure.empty() && (!caller->owner.gathered.WaitFor(1) || !callee->owner.gathered.WaitFor(1))) failure = "gathering";
        if (failure.empty() && (!zeltest::ConnectToDescriptionsOf(&caller->session, &callee->session, 1) ||
                               !zeltest::ConnectToDescriptionsOf(&callee->session, &caller->session, 1))) failure = "connect";
        if (failure.empty() && (!caller->owner.destinations.WaitFor(1) || !callee->owner.destinations.WaitFor(1)))
            failure = "connectivity did not complete";
        if (failure.empty() && (caller->owner.failures != 0 || callee->owner.failures != 0)) failure = "connectivity failed";
        if (failure.empty() && (caller->owner.gathered.Get() != 1 || caller->owner.destinations.Get() != 1 ||
                                callee->owner.gathered.Get() != 1 || callee->owner.destinations.Get() != 1))
            failure = "an owner heard twice";
        if (failure.empty()) {
            // Every connection carries the identity the user gives its sessions.
            ZelMediaConnectionImpl *impl = caller->session.connections.begin->connection.impl;
            if (std::string(ZelStringCStr(&impl->cname)) != "localParticipantId") failure = "CNAME";
        }
        // With the media up each session runs its resource manager's thread, which cycles at once.
        if (failure.empty() && (!ZelClientMediaSessionStartResourceManager(&caller->session) ||
                                !ZelClientMediaSessionStartResourceManager(&callee->session)))
            failure = "resource manager start";
        if (failure.empty() && !zeltest::WaitUntil([&] {
                return ZelResourceManagerGetCycleCount(&caller->session.resourceManager) >= 1 &&
                       ZelResourceManagerGetCycleCount(&callee->session.resourceManager) >= 1;
            }))
            failure = "no resource manager cycle";
        if (failure.empty() && ThreadsNamed("Resource Manag") != 2) failure = "not one resource manager thread per session";
    }
    // The sessions' teardown ends their threads.
    if (failure.empty() && ThreadsNamed("Resource Manag") != 0) failure = "a resource manager thread outlived its session";
    ZelTimerLoopDestruct(&loop);
    ZelTransportManagerUnregisterTransport(manager, net.Udp());
    ZelTransportManagerUnregisterTransport(manager, net.Tcp());
    return failure;
}

TEST(MainRoad, TwoUsersLogInBuildTheirSessionsAndConnectOverIce)
{
    zeltest::InitializeClientOnce();
    // The child builds its own interface monitor on its own interfaces.
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const std::string result = zeltest::RunInNetworkNamespace(RunBody);
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

} // namespace mainroad_test
