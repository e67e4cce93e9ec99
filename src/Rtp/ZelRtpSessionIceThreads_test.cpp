// The RTP session over ICE against libnice's agent on loopback (tests/peers/nice_peer, which
// echoes every packet on the component it came on and prints it in hex). Our session gathers,
// hands its description to libnice, takes libnice's as destinations and checks; then RTP leaves
// on component 1 and RTCP on component 2 (on component 1, classified by its second octet, when
// multiplexed), over UDP and over TCP candidates and under SRTP; both come back through our
// session to its owner, and destroying the session sends BYE "Session terminated" on the RTCP
// component. A session whose checks never ran sends no BYE; new receive addresses become the
// stream's interfaces; a start that cannot gather leaves the session stopped. Construction over
// ICE is undone in reverse under every refused allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelTimerLoop.h"
#include "Rtp/ZelRtpModule.h"
#include "Rtp/ZelRtpSession.h"
#include "common/ZelIceSdp.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelRtpSessionTestBed.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelSrtpTestTable.h"
#include "common/ZelTestSync.h"

namespace rtpsessionice_test {

#ifdef ZEL_NICE_PEER
constexpr const char *kNicePeer = ZEL_NICE_PEER;
#else
constexpr const char *kNicePeer = nullptr;
#endif

constexpr ZelTime kMs = 1000000;
constexpr ZelUint32 kIceSsrc = 0x11223344;

std::string Hex(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct IceOwner {
    zeltest::Gate checked;
    zeltest::Counter gathered; // completed gatherings
    std::atomic<bool> gatherOk{false}, checkOk{false};
    zeltest::Counter rtp, reports;
    std::mutex mutex;
    std::vector<std::string> payloads;

    static IceOwner *Of(ZelRtpSession *s) { return static_cast<IceOwner *>(s->userData); }
    static void OnRtp(ZelRtpSession *s, const ZelRtpHeader *h, const ZelDataBuffer *payload, ZelBool, const ZelTransportAddress *,
                      const ZelSocketPacketInfo *)
    {
        if (h->ssrc != kIceSsrc) return;
        IceOwner *o = Of(s);
        {
            std::lock_guard<std::mutex> lock(o->mutex);
            o->payloads.emplace_back(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(payload)), ZelDataBufferGetLength(payload));
        }
        o->rtp.Add();
    }
    static void OnRtcp(ZelRtpSession *s, ZelRtcpSubpacket *sp)
    {
        const ZelInt type = ZelRtcpSubpacketGetType(sp);
        if ((type == ZEL_RTCPSUBPACKET_TYPE_SR && sp->sr.ssrc == kIceSsrc) ||
            (type == ZEL_RTCPSUBPACKET_TYPE_RR && sp->rr.ssrc == kIceSsrc))
            Of(s)->reports.Add();
    }
    static void OnStart(ZelRtpSession *s, const ZelIceMediaStreamInstance *, ZelBool complete, ZelBool success)
    {
        if (!complete) return;
        Of(s)->gatherOk = success != 0;
        Of(s)->gathered.Add();
    }
    static void OnConnect(ZelRtpSession *s, ZelInt, ZelBool success)
    {
        Of(s)->checkOk = success != 0;
        Of(s)->checked.Open();
    }
};

class ThreadsRtpSessionIce : public ::testing::Test, protected zeltest::RtpSessionTestBed {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BedUp("RtpIceTimers"));
        ASSERT_EQ(ZelIceMultimediaSessionConstruct(&ice, ZelTimerLoopGetTimerManager(&loop), heap), &ice);
    }
    void TearDown() override
    {
        ZelIceMultimediaSessionDestruct(&ice);
        BedDown();
    }

    ZelRtpSession *Make(ZelRtpSession *s, IceOwner *o, const ZelConnection *local, ZelAllocator *allocator, bool tcp = false,
                        ZelCryptoPlugIn *crypto = nullptr)
    {
        ZelVector_ZelTransportAddress rtp;
        zeltest::LoopbackNet::Addresses(tcp ? net->Tcp() : net->Udp(), "127.0.0.1:0", &rtp, heap);
        ZelRtpSession *made = ZelRtpSessionConstructFull(
            s, ZEL_RTCPSESSIONPROFILE_AVPF, 1, nullptr, &IceOwner::OnRtp, &IceOwner::OnRtcp, nullptr, &IceOwner::OnStart,
            &IceOwner::OnConnect, ZelTimerLoopGetTimerManager(&loop), 500 * kMs, false, crypto, 256000, &rtp, nullptr, &ice, local,
            nullptr, nullptr, o, allocator);
        ZelVector_ZelTransportAddressDestruct(&rtp);
        return made;
    }

    ZelIceMultimediaSession ice{};
};

// A line of libnice's output telling of a packet it got: its component and octets, or component 0.
struct NiceReceived {
    unsigned component = 0;
    std::string hex;
    static NiceReceived Parse(const std::string &line)
    {
        NiceReceived r;
        if (line.rfind("RECV ", 0) != 0 || line.size() < 8) return r;
        r.component = unsigned(line[5] - '0');
        r.hex = line.substr(7);
        return r;
    }
    // The RTCP packet type of the first subpacket (second octet), or -1.
    int SecondOctet() const { return hex.size() >= 4 ? std::stoi(hex.substr(2, 2), nullptr, 16) : -1; }
};

TEST_F(ThreadsRtpSessionIce, RtpAndRtcpTravelTheirComponentsAndByeLeavesAtDestruction)
{
    ZEL_REQUIRE_PEER(kNicePeer != nullptr, "libnice's agent (Debian package libnice-dev) for tests/peers/nice_peer");
    struct Row {
        const char *name;
        bool mux;
        bool tcp;
        bool srtp; // the same key both ways, so what libnice echoes unprotects
    } rows[] = {
        {"RTCP on component 2", false, false, false},
        {"RTCP multiplexed on component 1", true, false, false},
        {"over TCP candidates, RTCP on component 2", false, true, false},
#ifdef ZEL_HAVE_SRTP2
        {"SRTP, RTCP on component 2", false, false, true},
#endif
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const bool mux = r.mux;
        ZelTransport *transport = r.tcp ? net->Tcp() : net->Udp();
        std::vector<std::string> niceLines;
        zeltest::PeerProgram program;
        program.argv = {kNicePeer, "0", "regular", r.tcp ? "tcp" : "udp", "30"};
        program.ready = [&niceLines](zeltest::PeerProcess &p) {
            return p.ReadUntil("SDP-END", std::chrono::milliseconds(200), &niceLines).has_value();
        };
        zeltest::PeerProcess nice(program);
        ASSERT_TRUE(nice.ready()) << "libnice's peer gave no description";
        const zeltest::IceSdp theirs = zeltest::IceSdp::Parse(niceLines);

        ZelConnection local, remote;
        Describe(&local, mux);
        Describe(&remote, mux);
#ifdef ZEL_HAVE_SRTP2
        zeltest::SrtpTestPlugIn plugIn;
        if (r.srtp) {
            ASSERT_TRUE(zeltest::AddSrtp(&local, std::string(16, 'k'), std::string(14, 's'), 80, heap));
            ASSERT_TRUE(zeltest::AddSrtp(&remote, std::string(16, 'k'), std::string(14, 's'), 80, heap));
        }
        ZelCryptoPlugIn *crypto = r.srtp ? plugIn.get() : nullptr;
#else
        ZelCryptoPlugIn *crypto = nullptr;
#endif
        ZelStringAssignCStr(&remote.username, theirs.ufrag.c_str());
        ZelStringAssignCStr(&remote.password, theirs.password.c_str());
        remote.hasUsername = remote.hasPassword = true;

        IceOwner o;
        ZelRtpSession s;
        ASSERT_EQ(Make(&s, &o, &local, heap, r.tcp, crypto), &s);
        ZelIceMediaStreamInstance instance;
        ZelSharedPtrConstructEmpty(&instance);
        ZelBool complete = false;
        ASSERT_TRUE(ZelRtpSessionStart(&s, nullptr, &remote, &instance, &complete));
        EXPECT_FALSE(ZelSharedPtrIsEmpty(&instance));
        if (!complete) {
            ASSERT_TRUE(o.gathered.WaitFor(1));
            EXPECT_TRUE(o.gatherOk);
        }
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&s.rtcp, kIceSsrc, ZEL_RTCPSDESITEM_TYPE_CNAME, "ice@127.0.0.1"));

        // Our description to libnice: credentials and the candidates of each component we have.
        ZelString ufrag, password;
        ZelStringConstructDefault(&ufrag, heap);
        ZelStringConstructDefault(&password, heap);
        ZelBool flag = false;
        ASSERT_TRUE(ZelIceMediaStreamGetLocalCredentials(&s.u.ice, &instance, &ufrag, &password, &flag));
        std::string sdp;
        for (const std::string &line : theirs.mediaLines) sdp += line + "\n";
        sdp += "a=ice-ufrag:" + std::string(ZelStringCStr(&ufrag)) + "\n";
        sdp += "a=ice-pwd:" + std::string(ZelStringCStr(&password)) + "\n";
        ZelStringDestruct(&password);
        ZelStringDestruct(&ufrag);
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ASSERT_TRUE(ZelRtpSessionGetRtpLocalAddresses(&s, &instance, &v, true));
        for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&v); ++i)
            sdp += zeltest::IceSdp::CandidateLine(ZelVector_ZelTransportAddressAt(&v, i), 1) + "\n";
        // Multiplexed, the stream gathers for component 1 alone.
        ASSERT_TRUE(ZelRtpSessionGetRtcpLocalAddresses(&s, &instance, &v, true));
        EXPECT_EQ(ZelVector_ZelTransportAddressSize(&v) == 0, mux);
        for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&v); ++i)
                sdp += zeltest::IceSdp::CandidateLine(ZelVector_ZelTransportAddressAt(&v, i), 2) + "\n";
        ASSERT_TRUE(nice.Write(sdp + "END\n"));
        ASSERT_TRUE(nice.ReadUntil("PARSED", std::chrono::seconds(5)).has_value());

        // libnice's candidates as destinations: we offered, so we control.
        ZelVector_ZelTransportAddress rtpTo, rtcpTo;
        ZelVector_ZelTransportAddressConstruct(&rtpTo, heap);
        ZelVector_ZelTransportAddressConstruct(&rtcpTo, heap);
        theirs.Addresses(1, transport, &rtpTo, heap);
        theirs.Addresses(2, transport, &rtcpTo, heap);
        ZelBool gatheringComplete = false, connected = true;
        ASSERT_TRUE(ZelRtpSessionSetDestinations(&s, &rtpTo, &rtcpTo, &remote, 1, &instance, &gatheringComplete, &connected));
        ZelVector_ZelTransportAddressDestruct(&rtcpTo);
        ZelVector_ZelTransportAddressDestruct(&rtpTo);
        ZelVector_ZelTransportAddressDestruct(&v);
        ASSERT_TRUE(o.checked.Wait());
        ASSERT_TRUE(o.checkOk);
        EXPECT_TRUE(s.iceConnected);

        // libnice echoes once its side of each component we use is ready.
        std::vector<std::string> early;
        bool ready1 = false, ready2 = mux;
        while (!(ready1 && ready2)) {
            const std::string line = nice.ReadLine(std::chrono::seconds(10));
            if (line.empty()) break;
            early.push_back(line);
            ready1 = ready1 || line == "STATE 1 ready";
            ready2 = ready2 || line == "STATE 2 ready";
        }
        ASSERT_TRUE(ready1 && ready2);

        // RTP out on component 1 and echoed back to the owner; RTCP started with the checks.
        for (ZelUint16 seq = 1; seq <= 5; ++seq) EXPECT_TRUE(SendRtp(&s, kIceSsrc, seq, "ice rtp " + std::to_string(seq)));
        ASSERT_TRUE(o.rtp.WaitFor(5)) << [&] {
            std::string all;
            for (std::string line = nice.ReadLine(std::chrono::seconds(1)); !line.empty(); line = nice.ReadLine(std::chrono::seconds(1)))
                all += line + "\n";
            return all;
        }();
        {
            std::lock_guard<std::mutex> lock(o.mutex);
            EXPECT_EQ(o.payloads[0], "ice rtp 1");
            EXPECT_EQ(o.payloads[4], "ice rtp 5");
        }
        ASSERT_TRUE(o.reports.WaitFor(1)) << "our own report, echoed, never came back as RTCP";

        // What libnice got: RTP on component 1, RTCP on component 2 (on 1 when multiplexed).
        bool rtpSeen = false, rtcpSeen = false, rtcpOnTwo = false;
        std::size_t next = 0;
        while (!(rtpSeen && rtcpSeen)) {
            const std::string line = next < early.size() ? early[next++] : nice.ReadLine(std::chrono::seconds(10));
            if (line.empty()) break;
            const NiceReceived got = NiceReceived::Parse(line);
            if (got.component == 0) continue;
            const int second = got.SecondOctet();
            if (second >= 200 && second <= 206) {
                rtcpSeen = true;
                rtcpOnTwo = rtcpOnTwo || got.component == 2;
                EXPECT_EQ(got.component, mux ? 1u : 2u);
            } else {
                rtpSeen = true;
                EXPECT_EQ(got.component, 1u);
                // Protected, the payload never crosses in the clear.
                EXPECT_EQ(got.hex.find(Hex("ice rtp")) == std::string::npos, r.srtp);
            }
        }
        EXPECT_TRUE(rtpSeen && rtcpSeen);
        EXPECT_EQ(rtcpOnTwo, !mux);

        // Destruction sends BYE with its reason on the RTCP component (readable only unprotected).
        ZelRtpSessionDestruct(&s);
        bool bye = r.srtp;
        while (!bye) {
            const std::string line = nice.ReadLine(std::chrono::seconds(10));
            if (line.empty()) break;
            const NiceReceived got = NiceReceived::Parse(line);
            if (got.hex.find(Hex("Session terminated")) == std::string::npos) continue;
            bye = true;
            EXPECT_EQ(got.component, mux ? 1u : 2u);
        }
        EXPECT_TRUE(bye) << "no BYE reached libnice";
        ZelSharedPtrDestruct(&instance);
        ZelConnectionDestruct(&remote);
        ZelConnectionDestruct(&local);
    }
}

// Without completed checks RTCP has no path: stopping or destroying sends nothing, so no send
// fails; destinations on a stopped session are refused.
TEST_F(ThreadsRtpSessionIce, WithoutCompletedChecksNoByeIsAttempted)
{
    zeltest::SharedLog log("error@ZelRtp");
    ZelConnection local;
    Describe(&local, false);
    IceOwner o;
    ZelRtpSession s;
    ASSERT_EQ(Make(&s, &o, &local, heap), &s);
    ZelVector_ZelTransportAddress to;
    zeltest::LoopbackNet::Addresses(net->Udp(), "127.0.0.1:9", &to, heap);
    EXPECT_FALSE(ZelRtpSessionSetDestinations(&s, &to, nullptr, &local, 1, nullptr, nullptr, nullptr));
    EXPECT_EQ(log.Count("SetDestinations called for stopped RTP session"), 1u);
    ZelBool complete = false;
    ASSERT_TRUE(ZelRtpSessionStart(&s, nullptr, nullptr, nullptr, &complete));
    if (!complete) {
        ASSERT_TRUE(o.gathered.WaitFor(1));
    }
    EXPECT_FALSE(s.iceConnected);
    ZelRtpSessionStop(&s, "stopped");
    ZelRtpSessionDestruct(&s);
    EXPECT_EQ(log.Count("error sending to RTCP socket"), 0u);
    EXPECT_EQ(log.Count("SendRtcp invoked"), 0u);
    ZelVector_ZelTransportAddressDestruct(&to);
    ZelConnectionDestruct(&local);
}

// New receive addresses on a stopped ICE session become the stream's interfaces: the handle is
// filled with the active instance, and gathering after start uses the new (TCP) interface. On a
// started session whose gathering ended, they restart gathering on a new instance.
TEST_F(ThreadsRtpSessionIce, NewReceiveAddressesBecomeTheStreamsInterfaces)
{
    ZelConnection local;
    Describe(&local, false);
    IceOwner o;
    ZelRtpSession s;
    ASSERT_EQ(Make(&s, &o, &local, heap), &s);
    ZelVector_ZelTransportAddress v;
    zeltest::LoopbackNet::Addresses(net->Tcp(), "127.0.0.1:0", &v, heap);
    ZelIceMediaStreamInstance instance;
    ZelSharedPtrConstructEmpty(&instance);
    ZelBool complete = false;
    ASSERT_TRUE(ZelRtpSessionSetReceiveAddresses(&s, &v, nullptr, &instance, &complete));
    EXPECT_TRUE(complete);
    EXPECT_FALSE(ZelSharedPtrIsEmpty(&instance));
    ZelSharedPtrDestruct(&instance);
    ZelSharedPtrConstructEmpty(&instance);
    ASSERT_TRUE(ZelRtpSessionStart(&s, nullptr, nullptr, &instance, &complete));
    if (!complete) {
        ASSERT_TRUE(o.gathered.WaitFor(1));
    }
    ZelVector_ZelTransportAddressClear(&v);
    ASSERT_TRUE(ZelRtpSessionGetRtpLocalAddresses(&s, &instance, &v, true));
    ASSERT_GT(ZelVector_ZelTransportAddressSize(&v), 0u);
    for (const ZelTransportAddress *a = v.begin; a != v.end; ++a) EXPECT_EQ(a->transport, net->Tcp());

    // Started with gathering done: an empty handle restarts gathering on a new instance over the
    // new (UDP) interface, reported like the first.
    const ZelUint first = ZelIceMediaStreamInstanceGetIndex(&instance);
    const int gatheredBefore = o.gathered.Get();
    ZelVector_ZelTransportAddressDestruct(&v);
    zeltest::LoopbackNet::Addresses(net->Udp(), "127.0.0.1:0", &v, heap);
    ZelSharedPtrReset(&instance);
    complete = false;
    ASSERT_TRUE(ZelRtpSessionSetReceiveAddresses(&s, &v, nullptr, &instance, &complete));
    EXPECT_GT(ZelIceMediaStreamInstanceGetIndex(&instance), first);
    if (!complete) {
        ASSERT_TRUE(o.gathered.WaitFor(gatheredBefore + 1));
    }
    ZelVector_ZelTransportAddressClear(&v);
    ASSERT_TRUE(ZelRtpSessionGetRtpLocalAddresses(&s, &instance, &v, true));
    ASSERT_GT(ZelVector_ZelTransportAddressSize(&v), 0u);
    for (const ZelTransportAddress *a = v.begin; a != v.end; ++a) EXPECT_EQ(a->transport, net->Udp());
    ZelVector_ZelTransportAddressDestruct(&v);
    ZelSharedPtrDestruct(&instance);
    ZelRtpSessionDestruct(&s);
    ZelConnectionDestruct(&local);
}

#ifdef ZEL_HAVE_SRTP2
// A stream that cannot gather (its only interface is an address this host does not have) fails
// the start: the SRTP context made for it is destroyed again and the session stays stopped.
TEST_F(ThreadsRtpSessionIce, AStartThatCannotGatherLeavesTheSessionStopped)
{
    ZelConnection local;
    Describe(&local, false);
    ASSERT_TRUE(zeltest::AddSrtp(&local, std::string(16, 'k'), std::string(14, 's'), 80, heap));
    zeltest::SrtpTestPlugIn plugIn;
    ZelVector_ZelTransportAddress nowhere;
    zeltest::LoopbackNet::Addresses(net->Udp(), "192.0.2.1:0", &nowhere, heap);
    IceOwner o;
    ZelRtpSession s;
    ASSERT_NE(ZelRtpSessionConstructFull(&s, ZEL_RTCPSESSIONPROFILE_AVPF, 1, nullptr, &IceOwner::OnRtp, &IceOwner::OnRtcp, nullptr,
                                         &IceOwner::OnStart, &IceOwner::OnConnect, ZelTimerLoopGetTimerManager(&loop), 500 * kMs,
                                         false, plugIn.get(), 256000, &nowhere, nullptr, &ice, &local, nullptr, nullptr, &o, heap),
              nullptr);
    ZelVector_ZelTransportAddressDestruct(&nowhere);
    ZelBool complete = true;
    EXPECT_FALSE(ZelRtpSessionStart(&s, nullptr, nullptr, nullptr, &complete));
    EXPECT_FALSE(s.started);
    EXPECT_EQ(s.srtp, nullptr);
    EXPECT_EQ(plugIn.created.load(), 1);
    EXPECT_EQ(plugIn.destroyed.load(), 1);
    ZelRtpSessionDestruct(&s);
    ZelConnectionDestruct(&local);
}
#endif

TEST_F(ThreadsRtpSessionIce, ConstructionOverIceUnderRefusalsIsUndoneInReverse)
{
    ZelConnection local;
    Describe(&local, true);
    IceOwner o;
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelRtpSession s;
        if (Make(&s, &o, &local, l) == nullptr) return;
        ZelRtpSessionDestruct(&s);
    });
    ZelConnectionDestruct(&local);
}

} // namespace rtpsessionice_test
