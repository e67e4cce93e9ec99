// Media connections with their real RTP sessions over loopback UDP: gathering fills the local
// description, connecting agrees the send-side extension IDs (feedback profile only) and raises
// the socket buffers, a remote without an RTCP component is refused before the session is asked;
// receive payload types with and without a remote description; the receive-side parsers by ID
// and the construction refused for a known URI on ID 15; the handle family and handles made from
// the implementation pointer; enable/disable records; BYE rules, and the last release sending BYE
// "Session closed" to the peer; construction under every refused allocation. Socket and timer
// threads run, so the suite is Threads*.
#include "MediaPayload/ZelMediaConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "MediaPayload/ZelEnergyRanker.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelMediaConnectionTestKit.h"
#include "common/ZelNetworkInterfaceTest.h"

namespace mediaconnection_test {

using zeltest::MediaConnectionBed;
using zeltest::MediaConnectionOwner;

class ThreadsMediaConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        bed = std::make_unique<MediaConnectionBed>();
        ASSERT_TRUE(bed->ok());
    }
    void TearDown() override
    {
        for (ZelMedia &m : media) ZelMediaDestruct(&m);
        bed.reset();
    }

    ZelMedia Media(const char *name, ZelUint32 clockRate, ZelMediaType type = ZEL_MEDIATYPE_Video)
    {
        ZelMedia m;
        EXPECT_NE(ZelMediaConstruct(&m, type, name, bed->heap()), nullptr);
        ZelMediaGetImpl(&m)->clockRate = clockRate;
        media.push_back(m);
        return m;
    }

    // Receive payload type per media name, from the local description's map.
    static std::vector<std::pair<std::string, int>> Types(ZelMediaConnection *mc)
    {
        std::vector<std::pair<std::string, int>> out;
        const ZelConnection *c = &mc->impl->localConnection;
        for (const ZelPayload *p = c->payloads.begin; p != c->payloads.end; ++p)
            out.emplace_back(ZelStringCStr(&ZelMediaGetImpl(&p->media)->name), int(p->payloadType));
        return out;
    }

    // Gathers both and points each at the other; both transports ready.
    void Pair(ZelMediaConnection *a, ZelMediaConnection *b, const std::vector<std::pair<std::string, ZelUint>> &remoteExtensionsOfB = {},
              ZelUint32 remoteProfile = ZEL_CONNECTION_PROFILE_AVPF)
    {
        ZelBool complete = false;
        ASSERT_TRUE(ZelMediaConnectionGatherAddresses(a, &complete));
        EXPECT_TRUE(complete);
        ASSERT_TRUE(ZelMediaConnectionGatherAddresses(b, &complete));
        ZelConnection ra, rb;
        ASSERT_TRUE(MediaConnectionBed::RemoteOf(b, &rb));
        ASSERT_TRUE(MediaConnectionBed::RemoteOf(a, &ra));
        rb.profile = remoteProfile;
        for (const auto &e : remoteExtensionsOfB) {
            ZelExtensionHeader h;
            ASSERT_NE(ZelExtensionHeaderConstruct(&h, e.first.c_str(), e.second, ZEL_MEDIADIRECTION_SendRecv, bed->heap()), nullptr);
            ASSERT_TRUE(ZelVector_ZelExtensionHeaderPushBack(&rb.extensionHeaders, &h));
            ZelExtensionHeaderDestruct(&h);
            rb.hasExtensionHeaders = true;
        }
        ZelBool ready = false;
        EXPECT_TRUE(ZelMediaConnectionConnect(a, &rb, false, 0, &ready));
        EXPECT_TRUE(ready);
        EXPECT_TRUE(ZelMediaConnectionConnect(b, &ra, false, 0, &ready));
        EXPECT_TRUE(ready);
        ZelConnectionDestruct(&ra);
        ZelConnectionDestruct(&rb);
    }

    std::unique_ptr<MediaConnectionBed> bed;
    std::vector<ZelMedia> media;
};

TEST_F(ThreadsMediaConnection, HandlesShareOneImplementationAndCallbacksGetNoneOnceItIsGoing)
{
    ZelConnection local;
    ASSERT_TRUE(bed->Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {{96, Media("VP8", 90000)}}));
    MediaConnectionOwner owner;
    ZelMediaConnection a, b, c, empty;
    ASSERT_NE(bed->Make(&a, &owner, &local, 0xA), nullptr);
    ZelConnectionDestruct(&local);
    ZelMediaConnectionConstructDefault(&empty);
    EXPECT_FALSE(ZelMediaConnectionEqual(&empty, &empty));
    {
        // Numbered in construction order.
        ZelMediaConnection next;
        ZelConnection again;
        ASSERT_TRUE(bed->Describe(&again, ZEL_CONNECTION_PROFILE_AVPF, {}));
        ASSERT_NE(bed->Make(&next, &owner, &again, 0xB), nullptr);
        EXPECT_EQ(next.impl->instanceNumber, a.impl->instanceNumber + 1);
        ZelConnectionDestruct(&again);
        ZelMediaConnectionDestruct(&next);
    }
    ZelMediaConnectionConstructCopy(&b, &a);
    EXPECT_TRUE(ZelMediaConnectionEqual(&a, &b));
    EXPECT_EQ(a.impl->refCount, 2);
    ZelMediaConnectionAssign(&b, &b); // itself: nothing
    EXPECT_EQ(a.impl->refCount, 2);
    ASSERT_NE(ZelMediaConnectionConstructWithImpl(&c, a.impl), nullptr);
    EXPECT_EQ(a.impl->refCount, 3);
    {
        ZelMediaConnection d;
        ASSERT_NE(ZelMediaConnectionConstructWithImpl(&d, a.impl), nullptr);
        EXPECT_EQ(a.impl->refCount, 4);
        ZelMediaConnectionDestruct(&d);
    }
    // A vector copies handles as handles.
    ZelVector_ZelMediaConnection v;
    ZelVector_ZelMediaConnectionConstruct(&v, bed->heap());
    ASSERT_TRUE(ZelVector_ZelMediaConnectionPushBack(&v, &a));
    ASSERT_TRUE(ZelVector_ZelMediaConnectionReserve(&v, 8));
    EXPECT_EQ(a.impl->refCount, 4);
    ZelVector_ZelMediaConnectionDestruct(&v);
    ZelMediaConnectionAssign(&c, &empty);
    ZelMediaConnectionDestruct(&b);
    EXPECT_EQ(a.impl->refCount, 1);
    ZelMediaConnectionDestruct(&a);
    EXPECT_EQ(a.impl, nullptr);

    // An implementation whose count reached 0 gives no handle.
    ZelMediaConnectionImpl going{};
    going.refCount = 0;
    EXPECT_EQ(ZelMediaConnectionConstructWithImpl(&c, &going), nullptr);
    EXPECT_EQ(c.impl, nullptr);
    EXPECT_EQ(going.refCount, 0);
}

TEST_F(ThreadsMediaConnection, ReceiveSideParsersFollowTheLocalExtensionList)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, ZelUint>> extensions;
        bool constructs;
        std::vector<std::pair<ZelUint, ZelRtpExtensionHeaderParseCallback>> parsers; // ID -> callback
    };
    std::string tfrcUpper = ZelTfrcExtensionHeaderGetUri();
    std::transform(tfrcUpper.begin(), tfrcUpper.end(), tfrcUpper.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
    const Case cases[] = {
        {"all five, any case",
         {{tfrcUpper, 6},
          {ZelSessionSequenceExtensionHeaderGetUri(), 7},
          {ZelEnergyExtensionHeaderGetUri(), 8},
          {ZelSelSourceIdentifierExtensionHeaderGetUri(), 9},
          {ZelSelSourceGenerationExtensionHeaderGetUri(), 10}},
         true,
         {{6, &ZelTfrcExtensionHeaderParse},
          {7, &ZelSessionSequenceExtensionHeaderParse},
          {8, &ZelEnergyExtensionHeaderParse},
          {9, &ZelSelSourceIdentifierExtensionHeaderParse},
          {10, &ZelSelSourceGenerationExtensionHeaderParse}}},
        {"a later element on the same ID replaces the earlier",
         {{ZelTfrcExtensionHeaderGetUri(), 3}, {ZelEnergyExtensionHeaderGetUri(), 3}},
         true,
         {{3, &ZelEnergyExtensionHeaderParse}}},
        {"an unknown URI on 15 is skipped", {{"urn:example:other", 15}, {ZelTfrcExtensionHeaderGetUri(), 1}}, true, {{1, &ZelTfrcExtensionHeaderParse}}},
        {"the TFRC URI on 15 refuses the construction", {{tfrcUpper, 15}}, false, {}},
        {"a known URI on 0 refuses the construction", {{ZelEnergyExtensionHeaderGetUri(), 0}}, false, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ZelConnection local;
        ASSERT_TRUE(bed->Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {}, k.extensions));
        MediaConnectionOwner owner;
        ZelMediaConnection mc;
        const bool made = bed->Make(&mc, &owner, &local, 1) != nullptr;
        ZelConnectionDestruct(&local);
        ASSERT_EQ(made, k.constructs);
        if (!made) continue;
        for (ZelUint id = 1; id <= 14; ++id) {
            ZelRtpExtensionHeaderParseCallback expected = nullptr;
            for (const auto &p : k.parsers)
                if (p.first == id) expected = p.second;
            EXPECT_EQ(mc.impl->extensionParsers.entries[id - 1].callback, expected) << "id " << id;
            EXPECT_EQ(mc.impl->extensionParsers.entries[id - 1].context, nullptr);
        }
        // Nothing is agreed for sending before a connect.
        EXPECT_EQ(mc.impl->tfrcExtensionId, ZEL_MEDIA_CONNECTION_NoExtensionId);
        EXPECT_EQ(mc.impl->sendExtensionMask, 0);
        ZelMediaConnectionDestruct(&mc);
    }
}

TEST_F(ThreadsMediaConnection, ReceivePayloadTypesWithoutARemoteDescription)
{
    // PCMU keeps its static type whatever it was given; a media with its own free dynamic type
    // keeps it even when listed after media that need one; the rest take the lowest free ones in
    // order; with every dynamic type taken the last media is not offered.
    std::vector<std::pair<ZelUint, ZelMedia>> payloads = {{111, Media("PCMU", 8000, ZEL_MEDIATYPE_Audio)}};
    for (int i = 0; i < 31; ++i) payloads.emplace_back(i, Media(("X" + std::to_string(i)).c_str(), 90000));
    payloads.emplace_back(100, Media("KEEPS100", 90000));
    payloads.emplace_back(1, Media("LAST", 90000));
    ZelConnection local;
    ASSERT_TRUE(bed->Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, payloads));
    MediaConnectionOwner owner;
    ZelMediaConnection mc;
    zeltest::SafeLogCapture log("warning@ZelMediaConnection");
    ASSERT_NE(bed->Make(&mc, &owner, &local, 1), nullptr);
    ZelConnectionDestruct(&local);
    const auto types = Types(&mc);
    ASSERT_EQ(types.size(), 33u);
    std::vector<std::pair<std::string, int>> expected = {{"PCMU", 0}};
    for (int i = 0, pt = 96; i < 31; ++i, ++pt) {
        if (pt == 100) ++pt;
        expected.emplace_back("X" + std::to_string(i), pt);
    }
    expected.emplace_back("KEEPS100", 100);
    EXPECT_EQ(types, expected);
    EXPECT_EQ(log.Count("no free payload type for LAST, which is not offered"), 1u);
    ZelVector_ZelMedia list;
    ZelVector_ZelMediaConstruct(&list, bed->heap());
    ASSERT_NE(ZelMediaConnectionGetMediaList(&mc, &list), nullptr);
    ASSERT_EQ(ZelVector_ZelMediaSize(&list), 33u);
    EXPECT_TRUE(ZelMediaEqual(list.begin, &payloads.front().second));
    EXPECT_TRUE(ZelMediaEqual(list.end - 1, &payloads[32].second)); // KEEPS100; LAST is gone
    ZelVector_ZelMediaDestruct(&list);
    // The RTP session was told: its copy holds the same map.
    EXPECT_EQ(ZelVector_ZelPayloadSize(&mc.impl->rtpSession.connection.payloads), 33u);
    ZelMediaConnectionDestruct(&mc);
}

TEST_F(ThreadsMediaConnection, GatherConnectAgreeIdsAndPayloadTypesWithTheRemote)
{
    const ZelMedia svc = Media("H264-SVC", 90000), opus = Media("OPUS", 48000, ZEL_MEDIATYPE_Audio), vp8 = Media("VP8", 90000);
    ZelConnection la, lb;
    ASSERT_TRUE(bed->Describe(&la, ZEL_CONNECTION_PROFILE_AVPF, {{96, svc}, {97, opus}}, MediaConnectionBed::TfrcAndSequence(6, 7)));
    ASSERT_TRUE(bed->Describe(&lb, ZEL_CONNECTION_PROFILE_AVPF, {{100, svc}, {96, vp8}}));
    MediaConnectionOwner oa, ob;
    ZelMediaConnection a, b;
    ASSERT_NE(bed->Make(&a, &oa, &la, 0xA), nullptr);
    ASSERT_NE(bed->Make(&b, &ob, &lb, 0xB), nullptr);
    ZelConnectionDestruct(&la);
    ZelConnectionDestruct(&lb);
    // Gathering replaces the port-0 addresses with the sockets' own.
    ZelBool complete = false;
    ASSERT_TRUE(ZelMediaConnectionGatherAddresses(&a, &complete));
    EXPECT_TRUE(complete);
    EXPECT_FALSE(a.impl->gatherPending);
    const ZelComponent *rtp = ZelConnectionGetComponent(&a.impl->localConnection, ZEL_COMPONENT_RTP);
    ASSERT_NE(rtp, nullptr);
    ASSERT_EQ(ZelVector_ZelTransportAddressSize(&rtp->addresses), 1u);
    EXPECT_NE(ZelTransportAddressGetAddress(rtp->addresses.begin)->port, 0);

    // Connecting to a remote without an RTCP component fails before the session is asked.
    ZelConnection noRtcp;
    ASSERT_TRUE(ZelConnectionConstruct(&noRtcp, 1, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, bed->heap()));
    ZelComponent only;
    ASSERT_NE(ZelComponentConstruct(&only, ZEL_COMPONENT_RTP, nullptr, bed->heap()), nullptr);
    ASSERT_TRUE(ZelVector_ZelComponentPushBack(&noRtcp.components, &only));
    ZelComponentDestruct(&only);
    EXPECT_FALSE(ZelMediaConnectionConnect(&a, &noRtcp, true, 0, nullptr));
    EXPECT_EQ(a.impl->remoteConnection, nullptr);
    EXPECT_FALSE(a.impl->rtpSession.u.noIce.connected);
    ZelConnectionDestruct(&noRtcp);

    // b's description as a's remote, offering a's TFRC and session-sequence URIs on 3 and 4 and
    // H264-SVC on 100: a agrees the IDs, receives H264-SVC on 100 and OPUS (which b lacks) on the
    // lowest type no other entry uses.
    ASSERT_TRUE(ZelMediaConnectionGatherAddresses(&b, &complete));
    ZelConnection rb;
    ASSERT_TRUE(MediaConnectionBed::RemoteOf(&b, &rb));
    for (const auto &e : MediaConnectionBed::TfrcAndSequence(3, 4)) {
        ZelExtensionHeader h;
        ASSERT_NE(ZelExtensionHeaderConstruct(&h, e.first.c_str(), e.second, ZEL_MEDIADIRECTION_SendRecv, bed->heap()), nullptr);
        ASSERT_TRUE(ZelVector_ZelExtensionHeaderPushBack(&rb.extensionHeaders, &h));
        ZelExtensionHeaderDestruct(&h);
    }
    rb.hasExtensionHeaders = true;
    ZelBool ready = false;
    zeltest::SafeLogCapture log("debug@ZelMediaConnection");
    ASSERT_TRUE(ZelMediaConnectionConnect(&a, &rb, true, 0, &ready));
    EXPECT_TRUE(ready);
    EXPECT_TRUE(a.impl->socketsReady);
    EXPECT_EQ(a.impl->tfrcExtensionId, 3);
    EXPECT_EQ(a.impl->sessionSequenceExtensionId, 4);
    EXPECT_EQ(a.impl->energyExtensionId, ZEL_MEDIA_CONNECTION_NoExtensionId);
    EXPECT_EQ(a.impl->sendExtensionMask, (1u << 2) | (1u << 3));
    ASSERT_NE(a.impl->remoteConnection, nullptr);
    EXPECT_EQ(Types(&a), (std::vector<std::pair<std::string, int>>{{"H264-SVC", 100}, {"OPUS", 96}}));
    // Buffers are only raised: whatever the system gave, they end at least 65536.
    ZelInt32 size = 0;
    ASSERT_TRUE(ZelRtpSessionGetReceiveBufferSize(&a.impl->rtpSession, &size));
    EXPECT_GE(size, 65536);
    ASSERT_TRUE(ZelRtpSessionGetSendBufferSize(&a.impl->rtpSession, &size));
    EXPECT_GE(size, 65536);

    // A later connect with the feedback-less profile adds nothing and removes nothing.
    rb.profile = ZEL_CONNECTION_PROFILE_AVP;
    ZelExtensionHeaderDestruct(rb.extensionHeaders.begin);
    ASSERT_NE(ZelExtensionHeaderConstruct(rb.extensionHeaders.begin, ZelEnergyExtensionHeaderGetUri(), 5, ZEL_MEDIADIRECTION_SendRecv,
                                          bed->heap()),
              nullptr);
    ASSERT_TRUE(ZelMediaConnectionConnect(&a, &rb, false, 0, nullptr));
    EXPECT_EQ(a.impl->energyExtensionId, ZEL_MEDIA_CONNECTION_NoExtensionId);
    EXPECT_EQ(a.impl->tfrcExtensionId, 3);
    EXPECT_EQ(a.impl->remoteConnection->profile, ZEL_CONNECTION_PROFILE_AVP);
    // And the remote address is known from then on.
    EXPECT_EQ(std::string(ZelMediaConnectionGetRemoteAddressString(&a)).rfind("127.0.0.1:", 0), 0u);
    ZelConnectionDestruct(&rb);
    ZelMediaConnectionDestruct(&a);
    ZelMediaConnectionDestruct(&b);
}

TEST_F(ThreadsMediaConnection, EnableAndDisableAreLoggedOnceWithTheRemoteAddress)
{
    ZelConnection local;
    ASSERT_TRUE(bed->Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {{96, Media("VP8", 90000)}}));
    MediaConnectionOwner oa, ob;
    ZelMediaConnection a, b;
    ASSERT_NE(bed->Make(&a, &oa, &local, 0xA), nullptr);
    ASSERT_NE(bed->Make(&b, &ob, &local, 0xB), nullptr);
    ZelConnectionDestruct(&local);
    zeltest::SafeLogCapture log("debug@ZelMediaConnection");
    // Unknown remote: "unknown", tried again next time.
    ZelMediaConnectionDisable(&a);
    ZelMediaConnectionEnable(&a);
    ZelMediaConnectionEnable(&a);
    EXPECT_EQ(log.CountExact("video connection to unknown has been enabled"), 1u);
    EXPECT_EQ(log.Count("has been disabled"), 0u);
    EXPECT_EQ(a.impl->remoteAddressText.size, 0u);
    Pair(&a, &b);
    ZelMediaConnectionDisable(&a);
    const std::string remote = ZelMediaConnectionGetRemoteAddressString(&a);
    EXPECT_EQ(log.CountExact("video connection to " + remote + " has been disabled"), 1u);
    ZelMediaConnectionStop(&a);
    EXPECT_EQ(log.CountExact("video connection to " + remote + " has been stopped"), 1u);
    EXPECT_FALSE(a.impl->enabled);
    EXPECT_EQ(a.impl->remoteAddressText.size, 0u);
    EXPECT_STREQ(ZelMediaConnectionGetRemoteAddressString(&a), "unknown");
    ZelMediaConnectionEnable(&b);
    EXPECT_EQ(log.CountExact("video connection to " + std::string(ZelMediaConnectionGetRemoteAddressString(&b)) + " has been enabled"),
              1u);
    ZelMediaConnectionDestruct(&a);
    ZelMediaConnectionDestruct(&b);
    ZelMediaConnection none;
    ZelMediaConnectionConstructDefault(&none);
    ZelMediaConnectionEnable(&none); // an empty handle does nothing
    ZelMediaConnectionDisable(&none);
    ZelMediaConnectionStop(&none);
    EXPECT_FALSE(ZelMediaConnectionSendBye(&none, 1, "x"));
}

TEST_F(ThreadsMediaConnection, ByeRulesAndTheLastReleaseSaysSessionClosed)
{
    ZelConnection local;
    ASSERT_TRUE(bed->Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {{96, Media("VP8", 90000)}}));
    MediaConnectionOwner oa, ob;
    ZelMediaConnection a, b;
    ASSERT_NE(bed->Make(&a, &oa, &local, 0xA), nullptr);
    ASSERT_NE(bed->Make(&b, &ob, &local, 0xB), nullptr);
    ZelConnectionDestruct(&local);
    // FIR and NACK requests reach the RTCP session (before RTCP runs, so they stay outstanding).
    zeltest::SafeLogCapture firLog("debug@ZelMediaConnection");
    EXPECT_FALSE(ZelMediaConnectionIsFirPending(&a, 0xB));
    EXPECT_TRUE(ZelMediaConnectionSendFir(&a, 0xB));
    EXPECT_TRUE(ZelMediaConnectionIsFirPending(&a, 0xB));
    EXPECT_TRUE(ZelMediaConnectionSendFir(&a, 0xB)); // already outstanding
    EXPECT_EQ(firLog.Count("Sending FIR for source 11"), 1u);
    EXPECT_EQ(firLog.Count("Already sending FIR for source 11"), 1u);
    EXPECT_TRUE(ZelMediaConnectionClearFir(&a, 0xB));
    EXPECT_FALSE(ZelMediaConnectionIsFirPending(&a, 0xB));
    EXPECT_FALSE(ZelMediaConnectionSendNack(&a, 0xB, 65535)); // no tracking yet
    ASSERT_TRUE(ZelMediaConnectionSetNackTracking(&a, 0xB, 64));
    EXPECT_TRUE(ZelMediaConnectionSendNack(&a, 0xB, 65535));
    EXPECT_TRUE(ZelMediaConnectionIsNackRequested(&a, 0xB, 65535));
    EXPECT_TRUE(ZelMediaConnectionClearNack(&a, 0xB, 65535));
    EXPECT_FALSE(ZelMediaConnectionIsNackRequested(&a, 0xB, 65535));
    Pair(&a, &b);
    // The only local member: nothing is sent, the member stays.
    EXPECT_TRUE(ZelMediaConnectionSendBye(&a, 0xA, "leaving"));
    EXPECT_EQ(ZelRtcpSessionGetLocalMemberCount(&a.impl->rtpSession.rtcp), 1u);
    // Not a local member: the RTCP session's answer.
    EXPECT_FALSE(ZelMediaConnectionSendBye(&a, 0x1234, "x"));
    EXPECT_EQ(ZelMediaConnectionGetRtcpProfile(&a), unsigned(ZEL_RTCPSESSIONPROFILE_AVPF));
    // The last handle: BYE "Session closed" reaches b before a's session stops.
    ZelMediaConnection copy;
    ZelMediaConnectionConstructCopy(&copy, &a);
    ZelMediaConnectionDestruct(&a);
    EXPECT_EQ(ob.bye.Get(), 0);
    ZelMediaConnectionDestruct(&copy);
    ASSERT_TRUE(ob.bye.WaitFor(1));
    EXPECT_EQ(ob.ByeReasons(), std::vector<std::string>{"Session closed"});
    ZelMediaConnectionDestruct(&b);
}

TEST(ThreadsMediaConnectionRefusals, ConstructionGivesEverythingBack)
{
    MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    ZelMedia vp8, pcmu;
    ASSERT_NE(ZelMediaConstruct(&vp8, ZEL_MEDIATYPE_Video, "VP8", bed.heap()), nullptr);
    ASSERT_NE(ZelMediaConstruct(&pcmu, ZEL_MEDIATYPE_Audio, "PCMU", bed.heap()), nullptr);
    ZelMediaGetImpl(&pcmu)->clockRate = 8000;
    ZelConnection local;
    ASSERT_TRUE(bed.Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {{96, vp8}, {5, pcmu}}, MediaConnectionBed::TfrcAndSequence(6, 7)));
    MediaConnectionOwner owner;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelMediaConnection mc;
        if (bed.Make(&mc, &owner, &local, 1, l) == nullptr) {
            EXPECT_EQ(mc.impl, nullptr);
            return;
        }
        ZelMediaConnectionDestruct(&mc);
    });
    EXPECT_GT(rounds, 5u);
    ZelConnectionDestruct(&local);
    ZelMediaDestruct(&vp8);
    ZelMediaDestruct(&pcmu);
}

// Gathering (with SRTP key material to draw) and connecting under every refused allocation of the
// connection's allocator: each step fails cleanly or succeeds, a refused connect keeps no remote
// copy, and the release gives everything back.
TEST(ThreadsMediaConnectionRefusals, GatherAndConnectGiveEverythingBack)
{
    MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    ZelMedia vp8;
    ASSERT_NE(ZelMediaConstruct(&vp8, ZEL_MEDIATYPE_Video, "VP8", bed.heap()), nullptr);
    ZelConnection local;
    ASSERT_TRUE(bed.Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {{96, vp8}}, MediaConnectionBed::TfrcAndSequence(6, 7)));
    for (ZelComponent *comp = local.components.begin; comp != local.components.end; ++comp)
        ASSERT_TRUE(ZelComponentSetAuthentication(comp, "SHA-1", "HMAC", 160, 80));
    MediaConnectionOwner owner, peerOwner;
    ZelMediaConnection peer;
    ASSERT_NE(bed.Make(&peer, &peerOwner, &local, 2), nullptr);
    ASSERT_TRUE(ZelMediaConnectionGatherAddresses(&peer, nullptr));
    ZelConnection remote;
    ASSERT_TRUE(MediaConnectionBed::RemoteOf(&peer, &remote));
    std::size_t connected = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelMediaConnection mc;
        if (bed.Make(&mc, &owner, &local, 1, l) == nullptr) return;
        if (ZelMediaConnectionGatherAddresses(&mc, nullptr)) {
            if (ZelMediaConnectionConnect(&mc, &remote, true, 0, nullptr)) {
                ++connected;
                EXPECT_NE(mc.impl->remoteConnection, nullptr);
                EXPECT_EQ(mc.impl->tfrcExtensionId, 6);
            }
        }
        ZelMediaConnectionStop(&mc);
        ZelMediaConnectionDestruct(&mc);
    });
    EXPECT_GT(rounds, 10u);
    EXPECT_GE(connected, 1u);
    ZelConnectionDestruct(&remote);
    ZelMediaConnectionStop(&peer);
    ZelMediaConnectionDestruct(&peer);
    ZelConnectionDestruct(&local);
    ZelMediaDestruct(&vp8);
}

} // namespace mediaconnection_test
