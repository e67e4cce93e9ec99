// The main road of a call between two library instances in one process, as far as the client
// core goes today: two users log in through the signalling doubles, each takes an audio
// connection whose components are filled with the host addresses of its interfaces (the two ends
// of a veth pair in a network namespace of the test's own), builds a media session with it,
// creates and gathers the connection; the two exchange their connection descriptions and connect
// over ICE, each owner hearing one gathering-complete and one successful set-destination; each
// then runs its resource manager's thread, which its session's teardown ends. The caller then
// sends its microphone: tone frames through the real G.711 encoder plug-in, the sender's RTP
// stream and its connection; the callee's session routes the packets to the receiver of the
// microphone's SSRC, whose G.711 decoder plug-in (chosen by payload type 0) hands the decoded
// tone to the session's owner.
// Needs root and iproute2 (as CI has).
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Audio/G711/ZelG711.h"
#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelCodecRegistry.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "audio/ZelAudioTestFrames.h"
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
    ZelMedia opus, pcmu;
    if (!ok || ZelMediaConstruct(&opus, ZEL_MEDIATYPE_Audio, "OPUS", heap) == nullptr) return false;
    if (ZelMediaConstruct(&pcmu, ZEL_MEDIATYPE_Audio, "PCMU", heap) == nullptr) {
        ZelMediaDestruct(&opus);
        return false;
    }
    ZelMediaGetImpl(&opus)->clockRate = 48000;
    ZelMediaGetImpl(&pcmu)->clockRate = 8000;
    ZelVector_ZelPayload payloads;
    ZelVector_ZelPayloadConstruct(&payloads, heap);
    const ZelPayload entries[] = {{111, opus}, {0, pcmu}};
    for (const ZelPayload &entry : entries) ok = ok && ZelVector_ZelPayloadPushBack(&payloads, &entry);
    ok = ok && ZelConnectionSetPayloads(c, &payloads);
    ZelVector_ZelPayloadDestruct(&payloads);
    ZelMediaDestruct(&opus);
    ZelMediaDestruct(&pcmu);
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

// What the callee's session delivers for the microphone, as (SSRC, payload type, samples); filled
// on its socket thread through the receiver's decoder.
struct Heard {
    ZelUint32 ssrc;
    ZelInt32 payloadType;
    std::vector<float> samples;
};
std::mutex heardMutex;
std::vector<Heard> heard;

void OnCalleeMedia(ZelClientMediaSession *, const ZelSource *, ZelUint32 ssrc, void *, void *, ZelInt32 payloadType,
                   const ZelMediaFrame *frame)
{
    // Audio decoders deliver audio frames, whose media frame comes first.
    auto samples = zeltest::AudioFrame::SamplesOf(reinterpret_cast<const ZelAudioFrame *>(frame));
    const std::lock_guard<std::mutex> lock(heardMutex);
    heard.push_back({ssrc, payloadType, std::move(samples)});
}

size_t HeardCount()
{
    const std::lock_guard<std::mutex> lock(heardMutex);
    return heard.size();
}

constexpr ZelUint32 kMicSsrc = 4242;
constexpr int kFrames = 5;

// The caller's microphone: registered, shown, PCMU selected, five 20 ms tone frames encoded; the
// callee, which registered the microphone as a remote source, decodes them as five 160-sample
// frames of the microphone's SSRC on payload type 0 within μ-law's quantisation of the tone.
std::string SendMicrophone(Endpoint *caller, Endpoint *callee)
{
    if (!ZelCodecRegistrySetEncoder(&caller->user.codecRegistry, "PCMU", ZelG711EncoderPlugInGet(), nullptr)) return "registry";
    if (!ZelCodecRegistrySetDecoder(&callee->user.codecRegistry, "PCMU", ZelG711DecoderPlugInGet(), nullptr)) return "decoder registry";
    zeltest::SourceList mic{{"mic", ZEL_SOURCETYPE_InteractiveAudio, kMicSsrc, "", 0}};
    ZelMutexLock(&callee->session.connectionsMutex);
    callee->session.processMediaCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(OnCalleeMedia);
    ZelMutexUnlock(&callee->session.connectionsMutex);
    if (ZelClientMediaSessionRegisterRemoteSource(&callee->session, mic.get()->begin, nullptr, nullptr) == nullptr)
        return "remote registration";
    ZelInt result = -1;
    ZelClientSender *sender = ZelClientMediaSessionRegisterLocalSource(&caller->session, mic.get()->begin, nullptr, nullptr, &result);
    if (sender == nullptr) return "registration " + std::to_string(result);
    std::string failure;
    if (!ZelClientMediaSessionShowLocalSource(&caller->session, &mic.get()->begin->id, nullptr)) failure = "show";
    ZelMedia pcmu;
    ZelMediaConstruct(&pcmu, ZEL_MEDIATYPE_Audio, "PCMU", ZelAllocatorGetDefault());
    ZelMediaGetImpl(&pcmu)->clockRate = 8000;
    if (failure.empty() && !ZelClientSenderSelectCodec(sender, &pcmu, 0)) failure = "codec";
    ZelMediaDestruct(&pcmu);
    std::vector<std::int16_t> tone(160);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 16) * 1000 - 8000);
    zeltest::AudioFrame frame = zeltest::AudioFrame::FromInt16(tone, 8000, 1, ZelAllocatorGetDefault());
    for (int i = 0; failure.empty() && i < kFrames; ++i)
        if (ZelClientSenderEncode(sender, &frame.get()->base) != ZEL_CLIENTSENDER_EncodeOk) failure = "encode";
    if (failure.empty() && !zeltest::WaitUntil([] { return HeardCount() >= kFrames; })) failure = "the callee decoded too few frames";
    {
        const std::lock_guard<std::mutex> lock(heardMutex);
        for (size_t i = 0; failure.empty() && i < heard.size(); ++i) {
            const Heard &h = heard[i];
            if (h.ssrc != kMicSsrc || h.payloadType != 0) failure = "not a PCMU frame of the microphone";
            else if (h.samples.size() != tone.size()) failure = "not a 20 ms frame";
            for (size_t k = 0; failure.empty() && k < tone.size(); ++k)
                // μ-law's steps at these levels are at most 256 apart: half a step of error.
                if (std::abs(h.samples[k] * 32768.0f - tone[k]) > 128.0f) failure = "the decoded samples are not the tone";
        }
    }
    ZelClientMediaSessionUnregisterLocalSource(&caller->session, &mic.get()->begin->id);
    ZelClientMediaSessionUnregisterRemoteSource(&callee->session, &mic.get()->begin->id);
    return failure;
}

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
        if (failure.empty()) failure = SendMicrophone(caller.get(), callee.get());
    }
    // The sessions' teardown ends their threads.
    if (failure.empty() && ThreadsNamed("Resource Manag") != 0) failure = "a resource manager thread outlived its session";
    ZelTimerLoopDestruct(&loop);
    ZelTransportManagerUnregisterTransport(manager, net.Udp());
    ZelTransportManagerUnregisterTransport(manager, net.Tcp());
    return failure;
}

TEST(MainRoad, TwoUsersConnectOverIceAndTheCalleeDecodesTheCallersG711)
{
    zeltest::InitializeClientOnce();
    // The child builds its own interface monitor on its own interfaces.
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const std::string result = zeltest::RunInNetworkNamespace(RunBody);
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

} // namespace mainroad_test
