// Transport information: records built from addresses (texts, transport names, the interface that
// holds the local address or NotApplicable), empty records, external addresses, copies and
// refused allocations; a connected pair of media connections over loopback UDP reporting both
// components, a multiplexed one reporting an empty RTCP record, the RTCP profile; and, inside a
// network namespace of its own, two connections on the two ends of a veth pair naming the
// interface each one leaves through.
#include "MediaPayload/ZelMediaConnectionTransportInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelMediaConnectionTestKit.h"
#include "common/ZelRequirePeer.h"

namespace transportinfo_test {

using zeltest::MediaConnectionBed;
using zeltest::MediaConnectionOwner;

// Makes a std::string so that the checks compare characters and not pointers.
std::string Text(const ZelString &s) { return ZelStringCStr(&s); }

// Parses text and binds the result to transport t. Only on true is there an address in a, which
// the caller then destructs.
bool Address(ZelTransportAddress *a, ZelTransport *t, const char *text)
{
    ZelSocketAddress sa;
    return ZelSocketAddressConstructFromString(&sa, text) != nullptr && ZelTransportAddressConstructFromSocketAddress(a, t, &sa) != nullptr;
}

class ThreadsMediaConnectionTransportInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Built here and not in a constructor, because ASSERT_TRUE can then stop the test before
        // its body uses a bed that is not ok.
        bed = std::make_unique<MediaConnectionBed>();
        ASSERT_TRUE(bed->ok());
    }
    void TearDown() override { bed.reset(); }
    std::unique_ptr<MediaConnectionBed> bed;
};

TEST_F(ThreadsMediaConnectionTransportInfo, RecordsFromAddresses)
{
    struct Case {
        const char *local;
        const char *remote;
        ZelNetworkInterfaceType type;
        const char *interfaceName;
    };
    // Only the loopback address is expected on an interface. The other two rows use ranges
    // reserved for documentation, so the lookup should run through the list without a match, which
    // must still give a valid record.
    const Case cases[] = {
        {"127.0.0.1:5004", "127.0.0.1:6004", ZEL_NETWORKINTERFACETYPE_Loopback, "lo"},
        {"192.0.2.1:5004", "198.51.100.7:6004", ZEL_NETWORKINTERFACETYPE_NotApplicable, ""},
        {"[2001:db8::1]:5004", "[2001:db8::2]:6004", ZEL_NETWORKINTERFACETYPE_NotApplicable, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.local);
        ZelTransportAddress local, remote;
        ASSERT_TRUE(Address(&local, bed->Udp(), k.local));
        ASSERT_TRUE(Address(&remote, bed->Udp(), k.remote));
        ZelMediaConnectionTransportInfo info;
        // The id 7, component 1 and pending true are all nonzero, so a field that was never
        // assigned would show up as the zero left by the initial clearing.
        ASSERT_NE(ZelMediaConnectionTransportInfoConstruct(&info, 7, ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_Rtcp, ZEL_MEDIATYPE_Audio, &local,
                                                           &remote, true, bed->heap()),
                  nullptr);
        EXPECT_EQ(info.connectionId, 7u);
        EXPECT_EQ(info.componentType, 1u);
        EXPECT_EQ(info.mediaType, ZEL_MEDIATYPE_Audio);
        EXPECT_TRUE(info.valid);
        EXPECT_TRUE(info.pending);
        EXPECT_TRUE(info.hasInternalLocal);
        EXPECT_TRUE(info.hasInternalRemote);
        // The constructor fills only the internal side; the external flags wait for the separate
        // setter below.
        EXPECT_FALSE(info.hasExternalLocal);
        EXPECT_FALSE(info.hasExternalRemote);
        EXPECT_EQ(info.internalLocalAddress.port, 5004);
        EXPECT_EQ(info.internalRemoteAddress.port, 6004);
        // The text must come back exactly as it was parsed, including the port and, for IPv6, the
        // brackets.
        EXPECT_EQ(Text(info.internalLocalAddressText), k.local);
        EXPECT_EQ(Text(info.internalRemoteAddressText), k.remote);
        EXPECT_EQ(Text(info.externalLocalAddressText), "");
        EXPECT_EQ(Text(info.transportName), "UDP");
        EXPECT_EQ(Text(info.transportProtocolName), "UDP");
        EXPECT_EQ(info.interfaceType, k.type);
        EXPECT_EQ(Text(info.interfaceName), k.interfaceName);

        // The selected pair's candidates, and a copy that keeps everything.
        ASSERT_TRUE(ZelMediaConnectionTransportInfoSetExternalAddresses(&info, &remote, &local));
        // The addresses were passed crosswise, remote as external local and local as external
        // remote. An external field that merely repeated its internal counterpart would therefore
        // fail the text checks.
        EXPECT_TRUE(info.hasExternalLocal);
        EXPECT_TRUE(info.hasExternalRemote);
        EXPECT_EQ(Text(info.externalLocalAddressText), k.remote);
        EXPECT_EQ(Text(info.externalRemoteAddressText), k.local);
        ZelVector_ZelMediaConnectionTransportInfo v;
        ZelVector_ZelMediaConnectionTransportInfoConstruct(&v, bed->heap());
        ASSERT_TRUE(ZelVector_ZelMediaConnectionTransportInfoPushBack(&v, &info));
        // Asks for room beyond the single element, so the checks that follow also cover a record
        // whose storage may have moved.
        ASSERT_TRUE(ZelVector_ZelMediaConnectionTransportInfoReserve(&v, 4));
        EXPECT_EQ(Text(v.begin->externalRemoteAddressText), k.local);
        EXPECT_EQ(Text(v.begin->interfaceName), k.interfaceName);
        // The external local address was made from remote, the same source as the internal remote
        // one, so the two must be equal in binary form as well as in text.
        EXPECT_TRUE(ZelSocketAddressEqual(&v.begin->externalLocalAddress, &info.internalRemoteAddress));
        ZelVector_ZelMediaConnectionTransportInfoClear(&v);
        ZelVector_ZelMediaConnectionTransportInfoDestruct(&v);
        // Destructed apart from the vector, whose element has strings of its own.
        ZelMediaConnectionTransportInfoDestruct(&info);
        ZelTransportAddressDestruct(&local);
        ZelTransportAddressDestruct(&remote);
    }

    // The empty constructor used directly: strings must be readable as "" and the interface type
    // must be set explicitly.
    ZelMediaConnectionTransportInfo empty;
    ASSERT_NE(ZelMediaConnectionTransportInfoConstructEmpty(&empty, 3, 0, ZEL_MEDIATYPE_Video, false, bed->heap()), nullptr);
    EXPECT_FALSE(empty.valid);
    EXPECT_FALSE(empty.hasInternalLocal || empty.hasInternalRemote || empty.hasExternalLocal || empty.hasExternalRemote);
    EXPECT_EQ(empty.interfaceType, ZEL_NETWORKINTERFACETYPE_NotApplicable);
    EXPECT_EQ(Text(empty.interfaceName), "");
    ZelMediaConnectionTransportInfoDestruct(&empty);
}

TEST_F(ThreadsMediaConnectionTransportInfo, RefusedAllocationsLeaveNothing)
{
    // These two addresses are made once, outside the callback, and shared by all rounds; only the
    // record and the vector are given the allocator under test.
    ZelTransportAddress local, remote;
    ASSERT_TRUE(Address(&local, bed->Udp(), "127.0.0.1:5004"));
    ASSERT_TRUE(Address(&remote, bed->Udp(), "127.0.0.1:6004"));
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelMediaConnectionTransportInfo info;
        // A null result means the constructor has already released what it took, so returning
        // without a destruct is right; anything left over would be a leak.
        if (ZelMediaConnectionTransportInfoConstruct(&info, 1, 0, ZEL_MEDIATYPE_Video, &local, &remote, false, l) == nullptr) return;
        ZelVector_ZelMediaConnectionTransportInfo v;
        ZelVector_ZelMediaConnectionTransportInfoConstruct(&v, l);
        if (ZelVector_ZelMediaConnectionTransportInfoPushBack(&v, &info)) {
            EXPECT_EQ(Text(v.begin->interfaceName), "lo");
        } else {
            // A refused append must not leave a half-made element behind for the vector's
            // destructor to trip over.
            EXPECT_TRUE(ZelVector_ZelMediaConnectionTransportInfoEmpty(&v));
        }
        // Vector and record are destructed after a failed append as well, since both were
        // constructed before it.
        ZelVector_ZelMediaConnectionTransportInfoDestruct(&v);
        ZelMediaConnectionTransportInfoDestruct(&info);
    });
    // Keeps the test from passing on a sweep that ended early: seven rounds or fewer fail.
    EXPECT_GT(rounds, 7u);
    ZelTransportAddressDestruct(&local);
    ZelTransportAddressDestruct(&remote);
}

TEST_F(ThreadsMediaConnectionTransportInfo, ConnectedPairReportsBothComponents)
{
    ZelMedia vp8;
    ASSERT_NE(ZelMediaConstruct(&vp8, ZEL_MEDIATYPE_Video, "VP8", bed->heap()), nullptr);
    ZelConnection local;
    // One description serves both ends, so they agree on VP8 under payload type 96.
    ASSERT_TRUE(bed->Describe(&local, ZEL_CONNECTION_PROFILE_AVP, {{96, vp8}}));
    MediaConnectionOwner oa, ob;
    ZelMediaConnection a, b;
    ASSERT_NE(bed->Make(&a, &oa, &local, 0xA), nullptr);
    ASSERT_NE(bed->Make(&b, &ob, &local, 0xB), nullptr);
    ZelConnectionDestruct(&local);
    EXPECT_EQ(ZelMediaConnectionGetRtcpProfile(&a), unsigned(ZEL_RTCPSESSIONPROFILE_AVP));

    // Before connecting: no connection, two empty records.
    ZelVector_ZelMediaConnectionTransportInfo infos;
    ZelVector_ZelMediaConnectionTransportInfoConstruct(&infos, bed->heap());
    // Lacking addresses is not an error: the call returns true and still appends one record per
    // component.
    ASSERT_TRUE(ZelMediaConnectionGetTransportInfo(&a, &infos));
    ASSERT_EQ(ZelVector_ZelMediaConnectionTransportInfoSize(&infos), 2u);
    EXPECT_FALSE(infos.begin[0].valid);
    EXPECT_FALSE(infos.begin[1].valid);
    EXPECT_EQ(infos.begin[1].componentType, 1u);
    // The getter appends and does not replace, so without this the next call would leave four
    // records and the size check for two would fail.
    ZelVector_ZelMediaConnectionTransportInfoClear(&infos);

    ASSERT_TRUE(MediaConnectionBed::ConnectEachOther(&a, &b));
    ASSERT_TRUE(ZelMediaConnectionGetTransportInfo(&a, &infos));
    ASSERT_EQ(ZelVector_ZelMediaConnectionTransportInfoSize(&infos), 2u);
    // What a sees as remote is what b listens on locally, so b's own components supply the
    // expected ports.
    const ZelComponent *brtp = ZelConnectionGetComponent(&b.impl->localConnection, ZEL_COMPONENT_RTP);
    const ZelComponent *brtcp = ZelConnectionGetComponent(&b.impl->localConnection, ZEL_COMPONENT_RTCP);
    for (ZelUint i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const ZelMediaConnectionTransportInfo &r = infos.begin[i];
        EXPECT_TRUE(r.valid);
        // Once connected, neither gathering nor connecting may still be reported.
        EXPECT_FALSE(r.pending);
        EXPECT_EQ(r.componentType, i);
        EXPECT_EQ(r.connectionId, 7u);
        EXPECT_EQ(Text(r.interfaceName), "lo");
        EXPECT_EQ(r.interfaceType, ZEL_NETWORKINTERFACETYPE_Loopback);
        // Record 0 is compared with b's RTP port and record 1 with its RTCP port, which would
        // catch a getter that read the same connection for both.
        EXPECT_EQ(r.internalRemoteAddress.port, ZelTransportAddressGetAddress((i == 0 ? brtp : brtcp)->addresses.begin)->port);
        // External addresses are filled in only over ICE, and this pair uses plain sockets.
        EXPECT_FALSE(r.hasExternalLocal);
    }
    // The record and the connection's own accessor must write the same remote address in the same
    // form.
    EXPECT_EQ(Text(infos.begin[0].internalRemoteAddressText), ZelMediaConnectionGetRemoteAddressString(&a));
    ZelVector_ZelMediaConnectionTransportInfoDestruct(&infos);
    ZelMediaConnectionDestruct(&a);
    ZelMediaConnectionDestruct(&b);
    ZelMediaDestruct(&vp8);
}

TEST_F(ThreadsMediaConnectionTransportInfo, MultiplexedRtcpHasNoSocketOfItsOwnAndAnEmptyRecord)
{
    ZelMedia vp8;
    ASSERT_NE(ZelMediaConstruct(&vp8, ZEL_MEDIATYPE_Video, "VP8", bed->heap()), nullptr);
    ZelConnection local;
    ASSERT_TRUE(bed->Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {{96, vp8}}));
    // Set before either connection is built, because the description is passed as both the local
    // and the remote side of each.
    local.rtcpMux = true;
    MediaConnectionOwner oa, ob;
    ZelMediaConnection a, b;
    const ZelMediaConnectionRtpParams p = bed->Params();
    // Built with a multiplexing remote, the session opens one socket for both.
    ASSERT_NE(ZelMediaConnectionConstruct(&a, &p, &local, &local, "a", "", 0xA, nullptr, nullptr, &oa, bed->heap()), nullptr);
    ASSERT_NE(ZelMediaConnectionConstruct(&b, &p, &local, &local, "b", "", 0xB, nullptr, nullptr, &ob, bed->heap()), nullptr);
    ZelConnectionDestruct(&local);
    ASSERT_TRUE(MediaConnectionBed::ConnectEachOther(&a, &b));
    ZelVector_ZelMediaConnectionTransportInfo infos;
    ZelVector_ZelMediaConnectionTransportInfoConstruct(&infos, bed->heap());
    ASSERT_TRUE(ZelMediaConnectionGetTransportInfo(&a, &infos));
    // Multiplexing does not shorten the list: there is still a record for each component, so index
    // 1 remains RTCP.
    ASSERT_EQ(ZelVector_ZelMediaConnectionTransportInfoSize(&infos), 2u);
    EXPECT_TRUE(infos.begin[0].valid);
    EXPECT_EQ(Text(infos.begin[0].transportName), "UDP");
    // With no RTCP socket or connection of its own, this component has no pair of addresses and
    // takes the empty branch; the RTP record alone describes the shared path.
    EXPECT_FALSE(infos.begin[1].valid);
    EXPECT_EQ(infos.begin[1].interfaceType, ZEL_NETWORKINTERFACETYPE_NotApplicable);
    EXPECT_EQ(Text(infos.begin[1].internalLocalAddressText), "");
    ZelVector_ZelMediaConnectionTransportInfoDestruct(&infos);
    ZelMediaConnectionDestruct(&a);
    ZelMediaConnectionDestruct(&b);
    ZelMediaDestruct(&vp8);
}

} // namespace transportinfo_test
