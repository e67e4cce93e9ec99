// Two media connections over ICE media streams, each of its own ICE session, on loopback: gathering
// puts the stream's credentials (logged as a new ufrag with the stream's instance) and candidates into the
// local description; each connects with the other's description as the remote one, the checks
// run (connect pending until they end), RTP from the send path arrives, and the transport
// information carries the selected pair's candidate addresses besides the socket addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ice/ZelIceMultimediaSession.h"
#include "MediaPayload/ZelMediaConnectionSend.h"
#include "MediaPayload/ZelMediaConnectionTransportInfo.h"
#include "common/ZelMediaConnectionTestKit.h"
#include "common/ZelNetworkInterfaceTest.h"

namespace mediaconnectionice_test {

using zeltest::MediaConnectionBed;
using zeltest::MediaConnectionOwner;

class ThreadsMediaConnectionIce : public ::testing::Test {
protected:
    void SetUp() override
    {
        bed = std::make_unique<MediaConnectionBed>();
        ASSERT_TRUE(bed->ok());
        for (ZelIceMultimediaSession *s : {&iceA, &iceB}) ASSERT_EQ(ZelIceMultimediaSessionConstruct(s, bed->timerManager(), bed->heap()), s);
        ASSERT_NE(ZelMediaConstruct(&vp8, ZEL_MEDIATYPE_Video, "VP8", bed->heap()), nullptr);
        ZelMediaGetImpl(&vp8)->clockRate = 90000;
    }
    void TearDown() override
    {
        for (ZelMediaConnection *mc : {&a, &b}) {
            if (mc->impl == nullptr) continue;
            ZelMediaConnectionStop(mc); // waits for running callbacks
            ZelMediaConnectionDestruct(mc);
        }
        ZelMediaDestruct(&vp8);
        ZelIceMultimediaSessionDestruct(&iceB);
        ZelIceMultimediaSessionDestruct(&iceA);
        bed.reset();
    }

    // Gathering as the owner sees it end: at once, or through its start callback, after which the
    // owner refreshes the description and clears the pending flag.
    void Gather(ZelMediaConnection *mc, MediaConnectionOwner *o)
    {
        ZelBool complete = false;
        ASSERT_TRUE(ZelMediaConnectionGatherAddresses(mc, &complete));
        if (complete) return;
        ASSERT_TRUE(o->gathered.WaitFor(1));
        ASSERT_TRUE(o->gatherOk);
        ZelMutexLock(&mc->impl->mutex);
        ZelMediaConnectionUpdateConnection_(mc);
        mc->impl->gatherPending = false;
        ZelMutexUnlock(&mc->impl->mutex);
    }

    std::unique_ptr<MediaConnectionBed> bed;
    ZelIceMultimediaSession iceA{}, iceB{};
    ZelMedia vp8;
    MediaConnectionOwner oa, ob;
    ZelMediaConnection a{}, b{};
};

TEST_F(ThreadsMediaConnectionIce, GatherConnectSendAndReportTheSelectedPair)
{
    ZelConnection local;
    ASSERT_TRUE(bed->Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {{96, vp8}}, MediaConnectionBed::TfrcAndSequence(6, 7)));
    ASSERT_NE(bed->Make(&a, &oa, &local, 0xA, nullptr, &iceA), nullptr);
    ASSERT_NE(bed->Make(&b, &ob, &local, 0xB, nullptr, &iceB), nullptr);
    ZelConnectionDestruct(&local);
    ASSERT_TRUE(a.impl->rtpSession.useIce);
    {
        zeltest::SafeLogCapture log("info@ZelMediaConnection");
        Gather(&a, &oa);
        const ZelConnection *c = &a.impl->localConnection;
        ASSERT_TRUE(c->hasUsername);
        ASSERT_TRUE(c->hasPassword);
        EXPECT_NE(c->username.size, 0u);
        EXPECT_EQ(log.Count("updating ICE ufrag from  to " + std::string(ZelStringCStr(&c->username)) + " for ICE instance " +
                            std::to_string(ZelIceMediaStreamGetInstanceNumber(&a.impl->rtpSession.u.ice))),
                  1u)
            << ::testing::PrintToString(log.Messages());
    }
    Gather(&b, &ob);
    for (ZelMediaConnection *mc : {&a, &b}) {
        const ZelComponent *rtp = ZelConnectionGetComponent(&mc->impl->localConnection, ZEL_COMPONENT_RTP);
        ASSERT_NE(rtp, nullptr);
        ASSERT_GE(ZelVector_ZelTransportAddressSize(&rtp->addresses), 1u);
        EXPECT_NE(ZelTransportAddressGetAddress(rtp->addresses.begin)->port, 0);
        EXPECT_FALSE(ZelSharedPtrIsEmpty(&mc->impl->iceMediaStream));
    }

    ZelConnection ra, rb;
    ASSERT_TRUE(MediaConnectionBed::RemoteOf(&a, &ra));
    ASSERT_TRUE(MediaConnectionBed::RemoteOf(&b, &rb));
    ZelBool readyA = true, readyB = true;
    ASSERT_TRUE(ZelMediaConnectionConnect(&a, &rb, false, 1, &readyA));
    ASSERT_TRUE(ZelMediaConnectionConnect(&b, &ra, false, 0, &readyB));
    ZelConnectionDestruct(&ra);
    ZelConnectionDestruct(&rb);
    EXPECT_EQ(ZelMediaConnectionIsConnectPending_(a.impl), !readyA);
    EXPECT_FALSE(ZelSharedPtrIsEmpty(&a.impl->iceMediaStream)); // the instance gathering made stays
    ASSERT_TRUE(oa.checked.WaitFor(1));
    ASSERT_TRUE(ob.checked.WaitFor(1));
    ASSERT_TRUE(oa.checkOk);
    ASSERT_TRUE(ob.checkOk);
    a.impl->connectPending = b.impl->connectPending = false; // as the owner does on completion
    EXPECT_EQ(a.impl->tfrcExtensionId, 6);

    // The send path over the selected pair.
    zeltest::SendAba aba(bed->heap());
    ASSERT_TRUE(aba.ok);
    EXPECT_EQ(aba.SendText(&a, 0xA, 7, "hello", bed->heap()), 5u + 12 + 4 + 12 + 28);
    ASSERT_TRUE(ob.rtp.WaitFor(1));
    EXPECT_EQ(ob.Payloads().front(), "hello");

    // Transport information: the sockets' addresses and the pair's candidates (host candidates
    // on loopback: the same addresses), on the loopback interface.
    ZelVector_ZelMediaConnectionTransportInfo infos;
    ZelVector_ZelMediaConnectionTransportInfoConstruct(&infos, bed->heap());
    ASSERT_TRUE(ZelMediaConnectionGetTransportInfo(&a, &infos));
    ASSERT_EQ(ZelVector_ZelMediaConnectionTransportInfoSize(&infos), 2u);
    for (const ZelMediaConnectionTransportInfo *r = infos.begin; r != infos.end; ++r) {
        SCOPED_TRACE(r->componentType);
        EXPECT_TRUE(r->valid);
        EXPECT_FALSE(r->pending);
        EXPECT_TRUE(r->hasExternalLocal);
        EXPECT_TRUE(r->hasExternalRemote);
        EXPECT_TRUE(ZelSocketAddressEqual(&r->externalLocalAddress, &r->internalLocalAddress));
        EXPECT_TRUE(ZelSocketAddressEqual(&r->externalRemoteAddress, &r->internalRemoteAddress));
        EXPECT_EQ(std::string(ZelStringCStr(&r->interfaceName)), "lo");
    }
    EXPECT_EQ(std::string(ZelStringCStr(&infos.begin[0].internalRemoteAddressText)), ZelMediaConnectionGetRemoteAddressString(&a));
    ZelVector_ZelMediaConnectionTransportInfoDestruct(&infos);
}

} // namespace mediaconnectionice_test
