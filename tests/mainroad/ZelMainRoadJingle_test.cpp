// The main road of a call between two library instances over XMPP: each user logs in to a
// Prosody of the test's own (STARTTLS, SCRAM; its log at the debug level, where it shows the
// stanzas it routes) through the XMPP service with its Jingle sessions; alice calls bob's full
// JID with Opus and video lines (VP8, then scalable H.264) whose components ask for SRTP (SDES,
// AES_256_CM_HMAC_SHA1_80), the server routes the session-initiate from her full JID to his, his service turns it into an
// incoming call that he accepts; the two connect over ICE on the two ends of a veth pair (a
// network namespace of the test's own, where the server listens on the namespace's loopback);
// each shows the other's microphone and camera and decodes its Opus frames and pictures, which
// cross the wire as SRTP (a packet capture finds no plain VP8 payload); alice hangs up, and
// both calls end with their sessions gone from the services.
// Needs root and iproute2 (as CI has), prosody and openssl.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "Os/ZelTimerLoop.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInRules.h"
#include "Xmpp/Jingle/PlugIn/ZelJingleSession.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "common/ZelLogCapture.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelRequirePeer.h"
#include "mainroad/ZelMainRoadCall.h"
#include "mainroad/ZelMainRoadXmpp.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelXmppUserProbe.h"

namespace {

using mainroad_test::CallEnd;
using mainroad_test::Jid;
using mainroad_test::MakeService;

// The UDP payloads crossing the namespace's loopback (where the two users' media meet: both
// ends of the pair are local addresses), read from a packet socket until the capture goes.
class UdpCapture {
public:
    UdpCapture()
    {
        fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        if (fd_ < 0) return;
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_IP);
        at.sll_ifindex = int(if_nametoindex("lo"));
        if (bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) return;
        reader_ = std::thread([this] { Read(); });
    }
    ~UdpCapture()
    {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return reader_.joinable(); }
    std::vector<std::vector<ZelUint8>> Payloads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return payloads_;
    }

private:
    void Read()
    {
        std::vector<ZelUint8> buffer(65536);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue; // the wait only bounds how late the stop is seen
            const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
            if (n < 28 || (buffer[0] >> 4) != 4 || buffer[9] != 17) continue;
            const std::size_t ip = std::size_t(buffer[0] & 15) * 4;
            if (std::size_t(n) < ip + 8) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            payloads_.emplace_back(buffer.begin() + long(ip + 8), buffer.begin() + n);
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::vector<ZelUint8>> payloads_;
};

// Of the captured RTP packets of the SSRC: how many there were, and how many carry the plain
// descriptor this system writes at the head of every VP8 payload (X with L, T and K: 0x80 or 0x90,
// then 0x70). Plain RTP shows it in every packet; SRTP's encrypted payload almost never.
std::pair<int, int> Vp8Packets(const std::vector<std::vector<ZelUint8>> &payloads, ZelUint32 ssrc)
{
    int packets = 0, plain = 0;
    for (const auto &u : payloads) {
        if (u.size() < 12 || (u[0] >> 6) != 2) continue;
        const ZelUint8 type = u[1] & 0x7F;
        if (type >= 72 && type <= 79) continue; // RTCP
        const ZelUint32 s = ZelUint32(u[8]) << 24 | ZelUint32(u[9]) << 16 | ZelUint32(u[10]) << 8 | u[11];
        if (s != ssrc) continue;
        std::size_t at = 12 + std::size_t(u[0] & 15) * 4;
        if ((u[0] & 0x10) != 0 && u.size() >= at + 4) at += 4 + (std::size_t(u[at + 2]) << 8 | u[at + 3]) * 4;
        if (u.size() < at + 2) continue;
        ++packets;
        plain += (u[at] == 0x80 || u[at] == 0x90) && u[at + 1] == 0x70;
    }
    return {packets, plain};
}

// The id of the session-initiate our log shows going out from `from` to `to`, and whether it
// offered the SDES suite; "" when there was none.
std::string InitiateId(const ZelLogCapture &logs, const std::string &from, const std::string &to, bool *sdes)
{
    ZelUint level;
    std::string m;
    for (std::size_t i = 0; logs.Record(i, &level, &m); ++i) {
        if (m.rfind("<iq ", 0) != 0 || m.find("action=\"session-initiate\"") == std::string::npos ||
            m.find("from=\"" + from + "\"") == std::string::npos || m.find("to=\"" + to + "\"") == std::string::npos)
            continue;
        const std::size_t at = m.find(" id=\"");
        if (at == std::string::npos) continue;
        *sdes = m.find("<crypto crypto-suite=\"AES_256_CM_HMAC_SHA1_80\"") != std::string::npos;
        return m.substr(at + 5, m.find('"', at + 5) - (at + 5));
    }
    return "";
}

// Whether the server's log shows it receiving the IQ set of the id from `from`'s stream, addressed to `to`.
bool ServerRouted(const std::string &log, const std::string &id, const std::string &from, const std::string &to)
{
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        if (line.find("Received[c2s]: <iq ") != std::string::npos && line.find("type='set'") != std::string::npos &&
            line.find("id='" + id + "'") != std::string::npos && line.find("from='" + from + "'") != std::string::npos &&
            line.find("to='" + to + "'") != std::string::npos)
            return true;
    }
    return false;
}

std::string RunJingleCallBody(const std::string &videoCodec)
{
    if (!zeltest::Shell("ip link add mrj0 type veth peer name mrj1") || !zeltest::Shell("ip addr add 10.84.0.1/24 dev mrj0") ||
        !zeltest::Shell("ip addr add 10.84.0.2/24 dev mrj1") || !zeltest::Shell("ip link set mrj0 up") ||
        !zeltest::Shell("ip link set mrj1 up"))
        return "skip: veth pairs cannot be configured here";
    if (!ZelXmlInitialize() || !ZelXmppInitialize()) return "initialisation";
    if (!SrtpPlugInInitialize() || !ZelOpusPlugInInitialize() || !ZelVp8PlugInInitialize() || !ZelH264SvcPlugInInitialize())
        return "plug-in initialisation";
    std::string failure;
    {
        SrtpPlugIn srtp;
        SrtpPlugInConstruct(&srtp, ZelAllocatorGetDefault());
        // At the debug level the server's log shows the stanzas it routes.
        zeltest::Prosody server({{"alice", "wonderland"}, {"bob", "builder"}}, "", "", true, "debug");
        if (!server.ready()) return "skip: no server: " + server.log();
        ZelAllocator *heap = ZelAllocatorGetDefault();
        zeltest::LoopbackNet net(heap);
        zeltest::TlsBed bed;
        ZelTransportManager *manager = ZelTransportManagerGetDefault();
        if (!net.ok() || !bed.up()) return "transports";
        if (!ZelTransportManagerRegisterTransport(manager, net.Udp()) || !ZelTransportManagerRegisterTransport(manager, net.Tcp()) ||
            !ZelTransportManagerRegisterTransport(manager, bed.T()))
            return "transport registration";
        ZelTimerLoop loop{};
        if (ZelTimerLoopConstruct(&loop, "MainRoadJingleTimers", 0, 1, heap) == nullptr) return "timer loop";
        ZelTimerManager *timers = ZelTimerLoopGetTimerManager(&loop);
        ZelLogCapture logs("all");
        UdpCapture wire;
        if (!wire.ok()) return "no packet capture";
        ZelXmppService *sa = MakeService(bed, server, "alice@localhost", "wonderland", "desk", timers);
        ZelXmppService *sb = MakeService(bed, server, "bob@localhost", "builder", "phone", timers);
        if (sa == nullptr || sb == nullptr) failure = "services";
        {
            auto a = std::make_unique<CallEnd>();
            auto b = std::make_unique<CallEnd>();
            for (CallEnd *e : {a.get(), b.get()}) {
                e->crypto = SrtpPlugInGetBase(&srtp);
                e->opusVp8 = true;
                e->videoCodec = videoCodec;
            }
            auto loggedIn = [](CallEnd *e) {
                return [e] { return zeltest::WaitUntil([e] { return ZelUserGetState(&e->user) == ZEL_USERSTATE_LoggedIn; }); };
            };
            // 2: both log in through their XMPP services.
            if (failure.empty()) failure = a->Build(timers, heap, ZelXmppServiceGetInterface(sa), loggedIn(a.get()));
            if (failure.empty()) failure = b->Build(timers, heap, ZelXmppServiceGetInterface(sb), loggedIn(b.get()));
            ZelCall call{};
            bool made = false;
            ZelLocalSource micA{}, micB{}, camA{}, camB{};
            bool haveMicA = false, haveMicB = false, haveCamA = false, haveCamB = false;
            // 3: alice calls bob's full JID; bob's service offers the session as an incoming call; he accepts.
            if (failure.empty()) {
                ZelString peer;
                ZelStringConstructCStr(&peer, Jid(sb).c_str(), heap);
                made = ZelCallConstruct(&call, &a->user, &peer, nullptr, true, &a->user.mediaParameters, 0, heap) != nullptr;
                ZelStringDestruct(&peer);
                if (!made) failure = "call construction";
            }
            if (failure.empty() && !zeltest::WaitUntil([&] { return mainroad_test::Settled(&call); })) failure = "the caller's gathering";
            if (failure.empty()) failure = mainroad_test::AddMicrophone(&call, &micA);
            haveMicA = failure.empty();
            if (failure.empty()) failure = mainroad_test::AddCamera(&call, &camA);
            haveCamA = failure.empty();
            if (failure.empty() && !ZelCallInitiate(&call)) failure = "initiate";
            if (failure.empty() && !zeltest::WaitUntil([&] {
                    std::lock_guard<std::mutex> lock(b->mutex);
                    return b->haveIncoming;
                }))
                failure = "no incoming call: " + server.log();
            if (failure.empty() && !zeltest::WaitUntil([&] { return mainroad_test::Settled(&b->incoming); })) failure = "the callee's gathering";
            if (failure.empty()) failure = mainroad_test::AddMicrophone(&b->incoming, &micB);
            haveMicB = failure.empty();
            if (failure.empty()) failure = mainroad_test::AddCamera(&b->incoming, &camB);
            haveCamB = failure.empty();
            if (failure.empty() && !ZelCallAccept(&b->incoming)) failure = "accept";
            if (failure.empty() && !zeltest::WaitUntil([&] {
                    return ZelCallGetLifeState(&call) == ZEL_CALLLIFE_Connected && ZelCallGetLifeState(&b->incoming) == ZEL_CALLLIFE_Connected;
                }))
                failure = "not connected";
            const std::vector<std::string> answered = {"callAnswered", "peerCreated", "peerSourceAdded", "peerSourceAdded"};
            const std::vector<std::string> accepted = {"inviteToCall", "peerCreated", "peerSourceAdded", "peerSourceAdded"};
            if (failure.empty() && !zeltest::WaitUntil([&] { return a->Events() == answered; })) failure = "the caller heard otherwise";
            if (failure.empty() && b->Events() != accepted) failure = "the callee heard otherwise";
            // The callee's peer is the caller's full JID, the sender of the session-initiate.
            if (failure.empty()) {
                ZelString from;
                ZelStringConstructDefault(&from, heap);
                ZelSignalingSession *session = ZelCallGetImpl(&b->incoming)->signalingCall;
                if (!session->ops->GetRemoteAddress(session, &from) || Jid(sa) != ZelStringCStr(&from))
                    failure = std::string("the offer came from ") + ZelStringCStr(&from);
                ZelStringDestruct(&from);
            }
            // The server routed the session-initiate from alice's full JID to bob's, and it
            // offered SDES keys of AES_256_CM_HMAC_SHA1_80.
            if (failure.empty()) {
                bool sdes = false;
                const std::string id = InitiateId(logs, Jid(sa), Jid(sb), &sdes);
                if (id.empty()) failure = "no session-initiate went out";
                else if (!sdes) failure = "the offer carried no SDES suite";
                else if (!ServerRouted(server.log(), id, Jid(sa), Jid(sb))) failure = "the server did not route the offer " + id;
            }
            // 4: media connected over ICE.
            if (failure.empty() &&
                !zeltest::WaitUntil([&] { return mainroad_test::Settled(&call) && mainroad_test::Settled(&b->incoming); }))
                failure = "connectivity did not settle";
            // 5 and 6: each side shows the other's microphone and hears its G.711 frames.
            if (failure.empty() && !zeltest::WaitUntil([&] {
                    std::lock_guard<std::mutex> la(a->mutex), lb(b->mutex);
                    return a->peerSources.size() == 2 && b->peerSources.size() == 2;
                }))
                failure = "the peers' microphones were not announced";
            if (failure.empty()) failure = mainroad_test::Speak(b.get(), &micA, 48000);
            if (failure.empty()) failure = mainroad_test::Speak(a.get(), &micB, 48000);
            if (failure.empty()) failure = mainroad_test::Film(b.get(), &camA);
            if (failure.empty()) failure = mainroad_test::Film(a.get(), &camB);
            // The media crossed the wire as SRTP: alice's camera packets are there, none of them
            // with a readable VP8 descriptor.
            if (failure.empty() && videoCodec == "VP8") {
                ZelRemoteSource camera;
                if (!mainroad_test::PeerSource(b.get(), ZEL_SOURCETYPE_InteractiveVideo, &camera)) {
                    failure = "the camera went";
                } else {
                    const ZelUint32 ssrc = ZelSourceGetPrimarySsrc(ZelRemoteSourceGetSourceConst(&camera));
                    ZelRemoteSourceRelease(&camera);
                    const auto [packets, plain] = Vp8Packets(wire.Payloads(), ssrc);
                    // An encrypted payload starts with those two bytes once in 32768 packets: one such
                    // packet among a few dozen comes by chance about once in a thousand calls, two
                    // almost never; clear RTP shows them in every packet.
                    if (packets < mainroad_test::kFrames || plain > 1 + packets / 100)
                        failure = "camera packets on the wire: " + std::to_string(packets) + ", plain " + std::to_string(plain);
                }
            }
            // 7: alice hangs up: her session's terminate completes, bob's ends as the remote
            // terminated it; both calls end and the services let go of the session.
            if (failure.empty()) {
                {
                    std::lock_guard<std::mutex> la(a->mutex), lb(b->mutex);
                    a->events.clear();
                    b->events.clear();
                }
                if (!ZelCallHangUp(&call)) failure = "hang-up";
            }
            const std::vector<std::string> endedA = {"peerSourceRemoved", "peerSourceRemoved", "peerDestroyed", "callEnded(0)"};
            const std::vector<std::string> endedB = {"peerSourceRemoved", "peerSourceRemoved", "peerDestroyed", "callEnded(5)"};
            if (failure.empty() && !zeltest::WaitUntil([&] { return a->Events() == endedA && b->Events() == endedB; })) {
                failure = "the calls ended otherwise:";
                for (const auto &e : a->Events()) failure += " " + e;
                failure += " |";
                for (const auto &e : b->Events()) failure += " " + e;
            }
            // Bob's session reported the remote's terminate; alice's completed her own.
            if (failure.empty() && (!logs.WaitForCount("Terminating session. reason:Remote terminated. (reporting terminated)", 1) ||
                                    !logs.WaitForCount("Received a terminate-ack.", 1) ||
                                    logs.Count("Terminating session. reason:Remote terminated. (reporting terminated)") != 1 ||
                                    logs.Count("Received a terminate-ack.") != 1))
                failure = "the sessions ended otherwise: " +
                          std::to_string(logs.Count("Terminating session. reason:Remote terminated. (reporting terminated)")) + " " +
                          std::to_string(logs.Count("Received a terminate-ack.")) + " " + std::to_string(logs.Count("Terminating session."));
            if (haveMicA) ZelLocalSourceDestruct(&micA);
            if (haveMicB) ZelLocalSourceDestruct(&micB);
            if (haveCamA) ZelLocalSourceDestruct(&camA);
            if (haveCamB) ZelLocalSourceDestruct(&camB);
            // The peer's sources go before the call they belong to.
            a->Forget();
            if (made) ZelCallRelease(&call);
            b->Forget();
            if (failure.empty() && !zeltest::WaitUntil([&] { return !zeltest::XmppServiceHoldsSessions(sa) && !zeltest::XmppServiceHoldsSessions(sb); }))
                failure = "a service kept its session";
            for (CallEnd *e : {a.get(), b.get()}) {
                if (ZelUserGetState(&e->user) == ZEL_USERSTATE_LoggedIn && ZelUserLogout(&e->user) == 0)
                    (void)zeltest::WaitUntil([e] { return ZelUserGetState(&e->user) != ZEL_USERSTATE_LoggingOut; });
            }
        }
        for (ZelXmppService *s : {sa, sb}) {
            if (s == nullptr) continue;
            ZelSignalingService *i = ZelXmppServiceGetInterface(s);
            i->ops->Stop(i);
            (void)zeltest::WaitUntil([s] { return __atomic_load_n(&s->header.refCount, __ATOMIC_ACQUIRE) == 1; });
            ZelXmppServiceRemoveReference(s);
        }
        ZelTimerLoopDestruct(&loop);
        ZelTransportManagerUnregisterTransport(manager, bed.T());
        ZelTransportManagerUnregisterTransport(manager, net.Udp());
        ZelTransportManagerUnregisterTransport(manager, net.Tcp());
        SrtpPlugInDestruct(&srtp);
    }
    ZelH264SvcPlugInUninitialize();
    ZelVp8PlugInUninitialize();
    ZelOpusPlugInUninitialize();
    SrtpPlugInUninitialize();
    ZelXmppUninitialize();
    ZelXmlUninitialize();
    return failure;
}

// The call once with VP8 and once with scalable H.264 as its video.
TEST(MainRoadJingle, ACallThroughProsodyCarriesOpusAndVideoOverSrtpBothWaysAndIsHungUp)
{
    zeltest::InitializeClientOnce();
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("prosody") && zeltest::ProgramExists("openssl"), "prosody and openssl (tools/install-deps.sh)");
    for (const char *codec : {"VP8", "H264-SVC"}) {
        ASSERT_TRUE(zeltest::WaitForFreshMonitor());
        const std::string name = codec;
        const std::string result = zeltest::RunInNetworkNamespace([name] { return RunJingleCallBody(name); }, std::chrono::seconds(120));
        ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair (root, iproute2): " << result);
        EXPECT_EQ(result, "") << codec;
    }
}

} // namespace
