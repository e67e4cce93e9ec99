// SRTP through the crypto tables, filled by the libsrtp2 test table: two sessions exchange
// protected RTP and RTCP; an independent libsrtp2 context unprotects what a session sends and
// protects what it receives, with 80- and 32-bit tags; a tampered tag is dropped with its DEBUG
// line while the rate tracker still counts the packet. Under CI a missing libsrtp2 fails.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Os/ZelTimerLoop.h"
#include "Rtp/ZelRtpModule.h"
#include "Rtp/ZelRtpSession.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelRtpSessionTestBed.h"
#include "common/ZelSrtpTestTable.h"
#include "common/ZelTestSync.h"
#include "common/ZelUdpTestPeer.h"
#include "Samples/CryptoPluginSamples/SrtpPluginTestKit.h"

namespace rtpsessionsrtp_test {

#ifdef ZEL_HAVE_SRTP2

constexpr ZelTime kMs = 1000000;
const std::string kKey1(16, '\x11'), kSalt1(14, '\x22'), kKey2(16, '\x33'), kSalt2(14, '\x44');

struct SrtpOwner {
    std::mutex mutex;
    std::vector<std::string> payloads;
    zeltest::Counter rtp, sr;
    static SrtpOwner *Of(ZelRtpSession *s) { return static_cast<SrtpOwner *>(s->userData); }
    static void OnRtp(ZelRtpSession *s, const ZelRtpHeader *, const ZelDataBuffer *payload, ZelBool, const ZelTransportAddress *,
                      const ZelSocketPacketInfo *)
    {
        {
            std::lock_guard<std::mutex> lock(Of(s)->mutex);
            Of(s)->payloads.emplace_back(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(payload)),
                                         ZelDataBufferGetLength(payload));
        }
        Of(s)->rtp.Add();
    }
    static void OnRtcp(ZelRtpSession *s, ZelRtcpSubpacket *sp)
    {
        if (ZelRtcpSubpacketGetType(sp) == ZEL_RTCPSUBPACKET_TYPE_SR) Of(s)->sr.Add();
    }
};

// The RTP tag length, and whether the product's SRTP plug-in (our cipher and authenticator) or
// the tests' thin libsrtp2 table protects the sessions.
struct SrtpRun {
    ZelUint32 tagBits;
    bool product;
};

class ThreadsRtpSessionSrtp : public ::testing::TestWithParam<SrtpRun>, protected zeltest::RtpSessionTestBed {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BedUp("SrtpTimers"));
        ZelRateTrackerConstruct(&tracker, 1000 * kMs, heap);
        // The product's plug-in for this test alone: held for the process, it kept the layers it
        // stands on (and their log categories) up under the module tests of this program.
        if (GetParam().product) {
            srtpUp_ = SrtpPlugInInitialize();
            ASSERT_TRUE(srtpUp_);
        }
    }
    void TearDown() override
    {
        if (srtpUp_) SrtpPlugInUninitialize();
        ZelRateTrackerDestruct(&tracker);
        BedDown();
    }
    void Describe(ZelConnection *c, const std::string &key, const std::string &salt)
    {
        ASSERT_NO_FATAL_FAILURE(RtpSessionTestBed::Describe(c, false));
        ASSERT_TRUE(zeltest::AddSrtp(c, key, salt, GetParam().tagBits, heap));
    }
    // Started, protecting with the first key and unprotecting with the second, aimed at `to`.
    void Open(ZelRtpSession *s, SrtpOwner *o, const std::string &key, const std::string &salt, const std::string &remoteKey,
              const std::string &remoteSalt, ZelRateTracker *rt)
    {
        ZelConnection local;
        Describe(&local, key, salt);
        ZelVector_ZelTransportAddress rtp, rtcp;
        zeltest::LoopbackNet::Addresses(net->Udp(), "127.0.0.1:0", &rtp, heap);
        zeltest::LoopbackNet::Addresses(net->Udp(), "127.0.0.1:0", &rtcp, heap);
        ASSERT_NE(ZelRtpSessionConstructFull(s, ZEL_RTCPSESSIONPROFILE_AVPF, 1, nullptr, &SrtpOwner::OnRtp, &SrtpOwner::OnRtcp, nullptr,
                                             nullptr, nullptr, ZelTimerLoopGetTimerManager(&loop), 500 * kMs, false, CryptoPlugIn(), 64000,
                                             &rtp, &rtcp, nullptr, &local, nullptr, rt, o, heap),
                  nullptr);
        ZelVector_ZelTransportAddressDestruct(&rtp);
        ZelVector_ZelTransportAddressDestruct(&rtcp);
        ZelConnectionDestruct(&local);
        ASSERT_TRUE(ZelRtpSessionStart(s, nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(s->srtp, nullptr);
        (void)remoteKey;
        (void)remoteSalt;
    }
    bool Aim(ZelRtpSession *s, const ZelSocketAddress &rtpTo, const ZelSocketAddress *rtcpTo, const std::string &remoteKey,
             const std::string &remoteSalt)
    {
        ZelConnection remote;
        Describe(&remote, remoteKey, remoteSalt);
        ZelVector_ZelTransportAddress rtp, rtcp;
        char text[64];
        ZelSocketAddressAsStr(&rtpTo, text, sizeof text);
        zeltest::LoopbackNet::Addresses(net->Udp(), text, &rtp, heap);
        if (rtcpTo != nullptr) ZelSocketAddressAsStr(rtcpTo, text, sizeof text);
        zeltest::LoopbackNet::Addresses(net->Udp(), text, &rtcp, heap);
        const bool ok =
            ZelRtpSessionSetDestinations(s, &rtp, rtcpTo != nullptr ? &rtcp : nullptr, &remote, 0, nullptr, nullptr, nullptr);
        ZelVector_ZelTransportAddressDestruct(&rtp);
        ZelVector_ZelTransportAddressDestruct(&rtcp);
        ZelConnectionDestruct(&remote);
        return ok;
    }
    ZelSocketAddress Local(ZelRtpSession *s, bool rtcp)
    {
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        EXPECT_TRUE(rtcp ? ZelRtpSessionGetRtcpLocalAddresses(s, nullptr, &v, true) : ZelRtpSessionGetRtpLocalAddresses(s, nullptr, &v, true));
        const ZelSocketAddress a = *ZelTransportAddressGetAddress(v.begin);
        ZelVector_ZelTransportAddressDestruct(&v);
        return a;
    }
    std::string RtpPacket(ZelUint32 ssrc, ZelUint16 seq, const std::string &payload)
    {
        std::string p("\x80\x60", 2);
        p += char(seq >> 8);
        p += char(seq & 0xFF);
        p += std::string("\x00\x00\x10\x00", 4);
        for (int shift = 24; shift >= 0; shift -= 8) p += char((ssrc >> shift) & 0xFF);
        return p + payload;
    }
    // Timestamp 4096, as RtpPacket writes it.
    bool SendRtp(ZelRtpSession *s, ZelUint32 ssrc, ZelUint16 seq, const std::string &payload)
    {
        return SendRtpPacket(s, ssrc, seq, 4096, 96, false, payload, ZEL_TIME_INFINITE);
    }

    ZelRateTracker tracker;
    ZelCryptoPlugIn *CryptoPlugIn()
    {
        if (!GetParam().product) return plugIn.get();
        return SrtpPlugInGetBase(SrtpPlugInConstruct(&product, ZelAllocatorGetDefault()));
    }
    // A context apart from the sessions: on libsrtp's built-in types when ours are in the kernel.
    struct Judge {
        Judge(const std::string &key, bool outbound, const SrtpRun &run)
        {
            if (run.product) builtin = std::make_unique<zeltest::BuiltinSrtpContext>(128, run.tagBits, key, outbound);
            else thin = std::make_unique<zeltest::SrtpContext>(key, outbound, run.tagBits);
        }
        bool ok() const { return builtin ? builtin->ok() : thin->ok(); }
        bool Protect(std::string *p, bool rtcp) { return builtin ? builtin->Protect(p, rtcp) : thin->Protect(p, rtcp); }
        bool Unprotect(std::string *p, bool rtcp) { return builtin ? builtin->Unprotect(p, rtcp) : thin->Unprotect(p, rtcp); }
        std::unique_ptr<zeltest::BuiltinSrtpContext> builtin;
        std::unique_ptr<zeltest::SrtpContext> thin;
    };

    zeltest::SrtpTestPlugIn plugIn;
    SrtpPlugIn product{};
    bool srtpUp_ = false;
};

TEST_P(ThreadsRtpSessionSrtp, ProtectedBothWaysAgainstSessionsAndAnIndependentContext)
{
    SrtpOwner oa, ob;
    ZelRtpSession a, b;
    Open(&a, &oa, kKey1, kSalt1, kKey2, kSalt2, nullptr);
    Open(&b, &ob, kKey2, kSalt2, kKey1, kSalt1, &tracker);
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&a.rtcp, 0xA, ZEL_RTCPSDESITEM_TYPE_CNAME, "a@loopback"));
    ASSERT_TRUE(Aim(&a, Local(&b, false), nullptr, kKey2, kSalt2)); // RTCP on b's next port
    const ZelSocketAddress aRtcp = Local(&a, true);
    ASSERT_TRUE(Aim(&b, Local(&a, false), &aRtcp, kKey1, kSalt1)); // the remote's key unprotects
    const ZelSocketAddress bRtcp = Local(&b, true);
    EXPECT_EQ(bRtcp.port, Local(&b, false).port + 1);
    // Session to session: RTP, and a's reports, both protected.
    ASSERT_TRUE(SendRtp(&a, 0xA, 1, "secret one"));
    ASSERT_TRUE(ob.rtp.WaitFor(1));
    EXPECT_TRUE(ob.sr.WaitFor(1));

    // An independent context protects with a's key: b takes it.
    zeltest::UdpPeer peer;
    Judge theirs(kKey1 + kSalt1, true, GetParam());
    ASSERT_TRUE(theirs.ok());
    std::string packet = RtpPacket(0xC, 7, "from outside");
    ASSERT_TRUE(theirs.Protect(&packet, false));
    peer.SendTo(Local(&b, false), packet);
    ASSERT_TRUE(ob.rtp.WaitFor(2));
    {
        std::lock_guard<std::mutex> lock(ob.mutex);
        EXPECT_EQ(ob.payloads[0], "secret one");
        EXPECT_EQ(ob.payloads[1], "from outside");
    }
    // A tampered tag: dropped with its DEBUG line; the tracker still counts it.
    {
        zeltest::SharedLog log;
        std::string bad = RtpPacket(0xC, 8, "tampered");
        ASSERT_TRUE(theirs.Protect(&bad, false));
        bad.back() = char(bad.back() ^ 0x01);
        const ZelUint rateBefore = ZelRateTrackerGetRate(&tracker);
        peer.SendTo(Local(&b, false), bad);
        EXPECT_TRUE(log.WaitFor("Failure decrypting received RTP"));
        EXPECT_GT(ZelRateTrackerGetRate(&tracker), rateBefore);
        EXPECT_EQ(ob.rtp.Get(), 2);
    }
    // What b sends, an independent context with b's key unprotects.
    Judge reader(kKey2 + kSalt2, false, GetParam());
    ASSERT_TRUE(reader.ok());
    ZelRtpSession c;
    SrtpOwner oc;
    Open(&c, &oc, kKey2, kSalt2, kKey1, kSalt1, nullptr);
    ZelSocketAddress peerAddress;
    ASSERT_NE(ZelSocketAddressConstructFromString(&peerAddress, peer.text().c_str()), nullptr);
    ASSERT_TRUE(Aim(&c, peerAddress, &peerAddress, kKey1, kSalt1));
    ASSERT_TRUE(SendRtp(&c, 0xB, 3, "for the reader"));
    std::string got;
    for (int i = 0; i < 5 && (got.size() < 2 || (std::uint8_t(got[1]) & 0x7F) != 96); ++i) got = peer.Receive(); // skip RTCP
    ASSERT_TRUE(reader.Unprotect(&got, false));
    EXPECT_EQ(got.substr(12), "for the reader");
    ZelRtpSessionDestruct(&c);
    ZelRtpSessionDestruct(&a);
    ZelRtpSessionDestruct(&b);
    EXPECT_EQ(plugIn.created.load(), plugIn.destroyed.load());
}

INSTANTIATE_TEST_SUITE_P(ThreadsTagLengths, ThreadsRtpSessionSrtp,
                         ::testing::Values(SrtpRun{80, false}, SrtpRun{32, false}, SrtpRun{80, true}, SrtpRun{32, true}),
                         [](const ::testing::TestParamInfo<SrtpRun> &info) {
                             return std::string(info.param.product ? "SrtpPlugIn" : "") + "Tag" + std::to_string(info.param.tagBits);
                         });

#else

TEST(ThreadsRtpSessionSrtp, NeedsLibsrtp2)
{
    ZEL_REQUIRE_PEER(false, "libsrtp2 (Debian package libsrtp2-dev)");
}

#endif

} // namespace rtpsessionsrtp_test
