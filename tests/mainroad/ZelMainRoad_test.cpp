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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Audio/G711/ZelG711.h"
#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelCodecRegistry.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "audio/ZelAudioTestFrames.h"
#include "Client/ZelUser.h"
#include "Client/ZelUser_test.h"
#include "Os/ZelTimerLoop.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"
#include "signaling/ZelTestSessionPair.h"
#include "signaling/ZelTestSignaling.h"
#include "Client/ZelCall.h"
#include "Ice/ZelIceMediaStream.h"
#include "MediaPayload/ZelMediaConnection.h"
#include "mainroad/ZelMainRoadCall.h"

namespace mainroad_test {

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

std::string RunBody()
{
    CallNetwork network;
    if (!network.failure.empty()) return network.failure;
    ZelAllocator *heap = network.heap;
    std::string failure;
    {
        auto caller = std::make_unique<Endpoint>();
        auto callee = std::make_unique<Endpoint>();
        failure = caller->LogInAndBuild(network.timers(), heap);
        if (failure.empty()) failure = callee->LogInAndBuild(network.timers(), heap);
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

// ---- The whole call: placed, answered, media both ways over ICE, hung up ----

// How the media of every connection of the call travels: "tcp" when each RTP component's selected
// ICE pair runs over a stream connection, "udp" when each runs over datagrams, else "mixed" (or
// "none" without a selected pair).
std::string MediaPath(ZelCall *call)
{
    ZelClientMediaSession *m = &ZelCallGetImpl(call)->session;
    bool tcp = false, udp = false, none = false;
    ZelMutexLock(&m->connectionsMutex);
    for (ZelSizeT i = 0; i < ZelVector_ZelClientMediaConnectionDescriptionSize(&m->connections); ++i) {
        ZelMediaConnectionImpl *impl = ZelVector_ZelClientMediaConnectionDescriptionAt(&m->connections, i)->connection.impl;
        if (impl == nullptr || !impl->rtpSession.useIce) continue;
        ZelTransportConnection *c = ZelIceMediaStreamGetConnection(&impl->rtpSession.u.ice, 1);
        ZelTransportSocket *socket = ZelIceMediaStreamGetSocket(&impl->rtpSession.u.ice, 1);
        if (socket == nullptr) none = true;
        // Only a stream connection reports a status; datagram connections leave the slot empty.
        else if (c != nullptr && c->plugIn->GetStatus != nullptr) tcp = true;
        else udp = true;
    }
    ZelMutexUnlock(&m->connectionsMutex);
    if (none) return "none";
    return tcp && udp ? "mixed" : tcp ? "tcp" : udp ? "udp" : "none";
}

// Drops every packet of the protocols ("udp", "{ udp, tcp }") in the namespace: with UDP alone
// only ICE's TCP candidates can pair; with both the two sides cannot reach each other. Dropped
// on the way out too, a send fails at once; dropped only on arrival, it vanishes silently (a TCP
// connection's SYN goes unanswered), as on a real network.
bool Block(const std::string &protocols, bool outgoingToo)
{
    return zeltest::Shell("nft add table inet mainroad") &&
           zeltest::Shell("nft 'add chain inet mainroad in { type filter hook input priority 0; policy accept; }'") &&
           zeltest::Shell("nft 'add chain inet mainroad out { type filter hook output priority 0; policy accept; }'") &&
           zeltest::Shell("nft 'add rule inet mainroad in meta l4proto " + protocols + " drop'") &&
           (!outgoingToo || zeltest::Shell("nft 'add rule inet mainroad out meta l4proto " + protocols + " drop'"));
}
bool BlockUdp() { return Block("udp", true); }

// udpBlocked: every UDP datagram is dropped (ICE's TCP pairs alone carry the media), and the
// media is checked to have gone over TCP.
std::string RunCallBody(bool udpBlocked)
{
    CallNetwork network;
    if (!network.failure.empty()) return network.failure;
    if (udpBlocked && !BlockUdp()) return "skip: nftables cannot filter this namespace";
    std::string failure;
    {
        zeltest::LoopbackSessionPair pair("alice", "Alice", "bob", "Bob");
        auto a = std::make_unique<CallEnd>();
        auto b = std::make_unique<CallEnd>();
        ZelCall call{};
        bool made = false;
        ZelLocalSource micA{}, micB{};
        bool haveMicA = false, haveMicB = false;
        // 3: A places the call; B's service turns the session into an incoming call; B accepts.
        failure = PlaceGatheredCall(network, pair, a.get(), b.get(), &call, &made);
        if (failure.empty()) failure = AddMicrophone(&call, &micA);
        haveMicA = failure.empty();
        if (failure.empty() && !ZelCallInitiate(&call)) failure = "initiate";
        if (failure.empty() && (!pair.Drain() || pair.incomingVerdict.load() != 0 || !b->haveIncoming)) failure = "no incoming call";
        if (failure.empty() && !zeltest::WaitUntil([&] { return Settled(&b->incoming); })) failure = "the callee's gathering";
        if (failure.empty()) failure = AddMicrophone(&b->incoming, &micB);
        haveMicB = failure.empty();
        if (failure.empty() && !ZelCallAccept(&b->incoming)) failure = "accept";
        if (failure.empty() && !pair.Drain()) failure = "signalling";
        if (failure.empty() && (ZelCallGetLifeState(&call) != ZEL_CALLLIFE_Connected ||
                                ZelCallGetLifeState(&b->incoming) != ZEL_CALLLIFE_Connected))
            failure = "not connected";
        const std::vector<std::string> answered = {"callAnswered", "peerCreated", "peerSourceAdded"};
        const std::vector<std::string> accepted = {"inviteToCall", "peerCreated", "peerSourceAdded"};
        if (failure.empty() && a->Events() != answered) failure = "the caller heard otherwise";
        if (failure.empty() && b->Events() != accepted) failure = "the callee heard otherwise (an accepted call raises no callAnswered)";
        // 4: media connected over ICE.
        if (failure.empty() && (!zeltest::WaitUntil([&] { return Settled(&call) && Settled(&b->incoming); })))
            failure = "connectivity did not settle";
        // 5 and 6: each side shows the other's microphone and hears its G.711 frames.
        if (failure.empty()) failure = Speak(b.get(), &micA);
        if (failure.empty()) failure = Speak(a.get(), &micB);
        if (failure.empty()) {
            const std::string want = udpBlocked ? "tcp" : "udp";
            const std::string pathA = MediaPath(&call), pathB = MediaPath(&b->incoming);
            if (pathA != want || pathB != want) failure = "media went over " + pathA + " / " + pathB + ", not " + want;
        }
        // 7: statistics of what B received from A, then B hangs up.
        if (failure.empty()) {
            ZelClientReceiver *r =
                ZelClientMediaSessionFindReceiverById(&ZelCallGetImpl(&b->incoming)->session, &ZelLocalSourceGetSource(&micA)->id);
            if (r == nullptr) {
                failure = "no receiver for the caller's microphone";
            } else {
                ZelClientReceiverStatistics stats;
                ZelClientReceiverGetStatistics(r, &stats);
                if (stats.packetsReceived < ZelUint32(kFrames) || stats.payloadBytesReceived < ZelUint32(kFrames) * 160)
                    failure = "statistics: " + std::to_string(stats.packetsReceived) + " packets";
                ZelClientReceiverRelease(r);
            }
        }
        if (failure.empty()) {
            {
                std::lock_guard<std::mutex> la(a->mutex), lb(b->mutex);
                a->events.clear();
                b->events.clear();
            }
            a->Forget();
            if (!ZelCallHangUp(&b->incoming) || !pair.Drain()) failure = "hang-up";
        }
        const std::vector<std::string> endedA = {"peerSourceRemoved", "peerDestroyed", "callEnded(5)"};
        const std::vector<std::string> endedB = {"peerSourceRemoved", "peerDestroyed", "callEnded(0)"};
        const auto heard = [](const std::vector<std::string> &events) {
            std::string all;
            for (const std::string &e : events) all += " " + e;
            return all;
        };
        // A frame being delivered when the call ends holds its source's life: the ends it holds
        // back follow once the delivery is done, on its thread.
        if (failure.empty() && !zeltest::WaitUntil([&] { return a->Events() == endedA; })) failure = "the caller's end:" + heard(a->Events());
        if (failure.empty() && !zeltest::WaitUntil([&] { return b->Events() == endedB; })) failure = "the callee's end:" + heard(b->Events());
        if (haveMicA) ZelLocalSourceDestruct(&micA);
        if (haveMicB) ZelLocalSourceDestruct(&micB);
        if (made) ZelCallRelease(&call);
        b->Forget();
        (void)pair.Drain();
        // A call whose last handle went inside one of its deliveries ends on a teardown thread,
        // which lets the session go once the call's media is down.
        if (failure.empty() && !zeltest::WaitUntil([&] { return pair.Uses(0) == 0 && pair.Uses(1) == 0; }))
            failure = "a call kept its session";
    }
    return failure;
}

TEST(MainRoad, ACallIsPlacedAnsweredCarriesG711BothWaysOverIceAndIsHungUp)
{
    zeltest::InitializeClientOnce();
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const std::string result = zeltest::RunInNetworkNamespace([] { return RunCallBody(false); });
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

// ---- Media that cannot connect: both sides end the call with a failed connection ----

std::string Joined(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &i : items) out += (out.empty() ? "" : ",") + i;
    return out;
}

std::string RunUnreachableBody(bool outgoingToo, double *seconds)
{
    CallNetwork network;
    if (!network.failure.empty()) return network.failure;
    if (!Block("{ udp, tcp }", outgoingToo)) return "skip: nftables cannot filter this namespace";
    std::string failure;
    {
        zeltest::LoopbackSessionPair pair("alice", "Alice", "bob", "Bob");
        auto a = std::make_unique<CallEnd>();
        auto b = std::make_unique<CallEnd>();
        ZelCall call{};
        bool made = false;
        failure = PlaceGatheredCall(network, pair, a.get(), b.get(), &call, &made);
        if (failure.empty() && !ZelCallInitiate(&call)) failure = "initiate";
        if (failure.empty() && (!pair.Drain() || pair.incomingVerdict.load() != 0 || !b->haveIncoming)) failure = "no incoming call";
        if (failure.empty() && !zeltest::WaitUntil([&] { return Settled(&b->incoming); })) failure = "the callee's gathering";
        const auto accepted = std::chrono::steady_clock::now();
        if (failure.empty() && !ZelCallAccept(&b->incoming)) failure = "accept";
        if (failure.empty() && !pair.Drain()) failure = "signalling";
        if (failure.empty() && (ZelCallGetLifeState(&call) != ZEL_CALLLIFE_Connected ||
                                ZelCallGetLifeState(&b->incoming) != ZEL_CALLLIFE_Connected))
            failure = "not connected";
        // Every check times out; each side ends once its own checks or its peer's word say so. The
        // wait only bounds the ICE timers' span (seven transmissions per check).
        auto ended = [](CallEnd *e) {
            const std::vector<std::string> events = e->Events();
            return std::find(events.begin(), events.end(), "callEnded(1)") != events.end();
        };
        if (failure.empty() && !zeltest::WaitFor([&] {
                (void)pair.Drain();
                return ended(a.get()) && ended(b.get());
            }, std::chrono::seconds(60)))
            failure = "the calls did not end with a failed connection: " + Joined(a->Events()) + " / " + Joined(b->Events());
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - accepted).count();
        const std::vector<std::string> endedA = {"callAnswered", "peerCreated", "peerDestroyed", "callEnded(1)"};
        const std::vector<std::string> endedB = {"inviteToCall", "peerCreated", "peerDestroyed", "callEnded(1)"};
        if (failure.empty() && a->Events() != endedA) failure = "the caller heard otherwise";
        if (failure.empty() && b->Events() != endedB) failure = "the callee heard otherwise";
        if (failure.empty() && (ZelCallGetLifeState(&call) != ZEL_CALLLIFE_Ended || ZelCallGetLifeState(&b->incoming) != ZEL_CALLLIFE_Ended))
            failure = "a call did not end";
        // At least one side told the other why.
        auto told = [&](int side) {
            const std::vector<std::string> calls = pair.Calls(side);
            return std::find(calls.begin(), calls.end(), "TerminateWithReason(0)") != calls.end();
        };
        if (failure.empty() && !told(0) && !told(1)) failure = "no side terminated with the connection failure";
        if (made) ZelCallRelease(&call);
        a->Forget();
        b->Forget();
        (void)pair.Drain();
        // The timer that ended a call for its failed connectivity holds it on the timers' thread
        // until it returns: the call's last use, there, lets the session go.
        if (failure.empty() && !zeltest::WaitUntil([&] { return pair.Uses(0) == 0 && pair.Uses(1) == 0; }))
            failure = "a call kept its session";
    }
    return failure;
}

// Packets that vanish (the STUN transactions and TCP connections time out) and sends the network
// refuses at once both end the call on both sides, within the checks' timers.
TEST(MainRoad, ACallWhoseSidesCannotReachEachOtherEndsOnBothSidesWithAFailedConnection)
{
    zeltest::InitializeClientOnce();
    for (const bool outgoingToo : {false, true}) {
        SCOPED_TRACE(outgoingToo ? "sends refused" : "packets vanish");
        ASSERT_TRUE(zeltest::WaitForFreshMonitor());
        // The child prints how long the ICE timers took (the evidence of a run).
        const std::string result = zeltest::RunInNetworkNamespace(
            [outgoingToo] {
                double seconds = 0;
                const std::string failure = RunUnreachableBody(outgoingToo, &seconds);
                if (!failure.empty()) return failure;
                std::printf("%s: both sides ended %.1f s after the answer\n", outgoingToo ? "sends refused" : "packets vanish", seconds);
                std::fflush(stdout);
                return std::string();
            },
            std::chrono::seconds(90));
        ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0,
                         "a network namespace with a veth pair and nftables (root, iproute2, nft): " << result);
        EXPECT_EQ(result, "");
    }
}

// With every UDP datagram dropped, the only pairs that can succeed are ICE-TCP ones: the call
// still connects, and its G.711 travels both ways in RFC 4571 frames over TCP.
TEST(MainRoad, ACallWhoseOnlyWorkingPairsAreTcpCarriesG711BothWays)
{
    zeltest::InitializeClientOnce();
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const std::string result = zeltest::RunInNetworkNamespace([] { return RunCallBody(true); }, std::chrono::seconds(90));
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace with a veth pair and nftables (root, iproute2, nft): " << result);
    EXPECT_EQ(result, "");
}

// ---- A call whose last handle goes inside one of its own frame deliveries ----

// The callee's frame report that is held: the first delivery after arming waits inside the
// report (on the socket thread that decoded it) until the test lets it go.
struct HeldDelivery {
    std::atomic<bool> armed{false}, entered{false};
    zeltest::Gate leave;
};
HeldDelivery *gHeldDelivery = nullptr;
zeltest::Counter *gTeardownsEnded = nullptr;

void HoldOneDelivery(ZelUser *, ZelCall *, const ZelRemoteSource *, const ZelMediaFrame *, uintptr_t)
{
    HeldDelivery *held = gHeldDelivery;
    if (held == nullptr || !held->armed.exchange(false)) return;
    held->entered.store(true);
    (void)held->leave.Wait();
}

void CountTeardownEnd() { gTeardownsEnded->Add(); }

// Bob's call is held by nothing but the report of a frame being delivered on his socket thread:
// when the report returns, the call's last handle goes there, inside the ICE endpoint's data
// callback whose endpoint the call's media session destroys. The call ends on a teardown thread
// instead, and nothing it took from its allocator is left.
std::string RunHeldDeliveryBody(bool udpBlocked)
{
    CallNetwork network;
    if (!network.failure.empty()) return network.failure;
    if (udpBlocked && !BlockUdp()) return "skip: nftables cannot filter this namespace";
    std::string failure;
    ZelLedgerAllocator calleeHeap;
    HeldDelivery held;
    zeltest::Counter teardowns;
    gHeldDelivery = &held;
    gTeardownsEnded = &teardowns;
    ZelClientSetTeardownThreadEndHook_(CountTeardownEnd);
    {
        zeltest::LoopbackSessionPair pair("alice", "Alice", "bob", "Bob");
        auto a = std::make_unique<CallEnd>();
        auto b = std::make_unique<CallEnd>();
        ZelCall call{};
        bool made = false;
        ZelLocalSource micA{};
        bool haveMicA = false;
        failure = PlaceGatheredCall(network, pair, a.get(), b.get(), &call, &made, calleeHeap);
        if (failure.empty()) failure = AddMicrophone(&call, &micA);
        haveMicA = failure.empty();
        if (failure.empty() && !ZelCallInitiate(&call)) failure = "initiate";
        if (failure.empty() && (!pair.Drain() || pair.incomingVerdict.load() != 0 || !b->haveIncoming)) failure = "no incoming call";
        if (failure.empty() && !zeltest::WaitUntil([&] { return Settled(&b->incoming); })) failure = "the callee's gathering";
        if (failure.empty() && !ZelCallAccept(&b->incoming)) failure = "accept";
        if (failure.empty() && !pair.Drain()) failure = "signalling";
        if (failure.empty() && !zeltest::WaitUntil([&] { return Settled(&call) && Settled(&b->incoming); }))
            failure = "connectivity did not settle";
        if (failure.empty()) failure = Speak(b.get(), &micA);
        const std::string want = udpBlocked ? "tcp" : "udp";
        if (failure.empty() && MediaPath(&b->incoming) != want) failure = "the media went over " + MediaPath(&b->incoming);
        ZelSharedPtr weak;
        const bool watched = failure.empty();
        if (watched) {
            ZelWeakPtrConstructFromShared(&weak, &b->incoming.core);
            // The next frame bob's session delivers waits inside its report.
            std::atomic_ref<ZelUserRaisedCallback>(b->user.callbacks.peerMediaReceived)
                .store(reinterpret_cast<ZelUserRaisedCallback>(HoldOneDelivery), std::memory_order_release);
            held.armed.store(true);
            std::vector<std::int16_t> tone(160, 1000);
            zeltest::AudioFrame frame = zeltest::AudioFrame::FromInt16(tone, 8000, 1, ZelAllocatorGetDefault());
            if (!zeltest::WaitUntil([&] {
                    ZelLocalSourceSendFrame(&micA, &frame.get()->base);
                    return held.entered.load();
                }))
                failure = "no frame reached bob's report";
        }
        if (failure.empty()) {
            // Every handle of bob's but the report's own goes: his incoming call, its sources.
            b->Forget();
            if (ZelWeakPtrExpired(&weak)) failure = "the report does not hold bob's call";
        }
        // The report returns: its hold was the call's last.
        held.leave.Open();
        if (failure.empty() && !teardowns.WaitFor(1)) failure = "bob's call did not end on a teardown thread";
        ZelClientWaitForDeferredDestructions_();
        if (failure.empty() && !ZelWeakPtrExpired(&weak)) failure = "bob's call outlived its last handle";
        if (watched) ZelWeakPtrRelease(&weak, "RunHeldDeliveryBody");
        if (haveMicA) ZelLocalSourceDestruct(&micA);
        if (made) ZelCallRelease(&call);
        a->Forget();
        (void)pair.Drain();
        ZelClientWaitForDeferredDestructions_();
        if (failure.empty() && !zeltest::WaitUntil([&] { return pair.Uses(0) == 0 && pair.Uses(1) == 0; })) failure = "a call kept its session";
    }
    ZelClientSetTeardownThreadEndHook_(nullptr);
    gHeldDelivery = nullptr;
    gTeardownsEnded = nullptr;
    if (failure.empty() && calleeHeap.outstanding() != 0)
        failure = "bob's user and call left " + std::to_string(calleeHeap.outstanding()) + " blocks";
    return failure;
}

TEST(MainRoad, ACallWhoseLastHandleGoesInsideAFrameDeliveryEndsOnATeardownThread)
{
    zeltest::InitializeClientOnce();
    for (const bool udpBlocked : {false, true}) {
        SCOPED_TRACE(udpBlocked ? "over ICE-TCP" : "over UDP");
        ASSERT_TRUE(zeltest::WaitForFreshMonitor());
        const std::string result = zeltest::RunInNetworkNamespace([udpBlocked] { return RunHeldDeliveryBody(udpBlocked); },
                                                                  std::chrono::seconds(90));
        ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0,
                         "a network namespace with a veth pair and nftables (root, iproute2, nft): " << result);
        EXPECT_EQ(result, "");
    }
}

} // namespace mainroad_test
