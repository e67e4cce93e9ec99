// RTCP feedback for a registered camera (SSRCs 100, secondary 101): a NACK's packet id and mask
// become the sequence numbers the owner is asked for (wrapping at 65536), FIR entries reach the
// owner's FIR slot for the camera, and requests for its secondary or an unknown SSRC are logged
// and go nowhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client/ZelClientSender.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Rtp/ZelRtcpPacket.h"
#include "common/ZelLogCapture.h"

namespace {

using Feedback = zeltest::ParticipantTest;

struct Asked {
    std::vector<std::string> requests; // "nack 100 65535", "fir 100"
};

TEST_F(Feedback, NackAndFirRequestsReachTheOwnerForTheSendersPrimarySsrcOnly)
{
    zeltest::SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "Front", 101}};
    ASSERT_TRUE(sources.ok());
    ZelClientMediaSession *m = session->get();
    ZelInt result = -1;
    ZelClientSender *cam = ZelClientMediaSessionRegisterLocalSource(m, sources.get()->begin, nullptr, nullptr, &result);
    ASSERT_NE(cam, nullptr);
    Asked asked;
    void *previousOwner = m->ownerData;
    m->ownerData = &asked;
    m->rtcpNackCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(
        +[](ZelClientMediaSession *, const ZelSource *source, ZelUint32 ssrc, ZelUint16 seq, void *o) -> ZelBool {
            static_cast<Asked *>(o)->requests.push_back(std::string("nack ") + ZelStringCStr(&source->id) + " " + std::to_string(ssrc) +
                                                        " " + std::to_string(seq));
            return true;
        });
    m->rtcpFirCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(
        +[](ZelClientMediaSession *, const ZelSource *source, ZelUint32 ssrc, void *o) -> ZelBool {
            static_cast<Asked *>(o)->requests.push_back(std::string("fir ") + ZelStringCStr(&source->id) + " " + std::to_string(ssrc));
            return true;
        });
    ZelRtpSession *rtp = &cam->connection->impl->rtpSession;
    ZelLogCapture log("all@ZelClientSender");

    struct NackCase {
        ZelUint32 ssrc;
        ZelUint16 pid, blp;
    };
    for (const NackCase &n : {NackCase{100, 65535, 0x0001}, NackCase{100, 7, 0x8002}, NackCase{101, 1, 0}, NackCase{555, 1, 0}}) {
        ZelRtcpSubpacket p{};
        p.rtpfb.nack.type = ZEL_RTCPSUBPACKET_TYPE_RTPFB;
        p.rtpfb.nack.fmt = 1;
        p.rtpfb.nack.mediaSsrc = n.ssrc;
        p.rtpfb.nack.pid = n.pid;
        p.rtpfb.nack.blp = n.blp;
        ZelClientMediaSessionOnRtcpReceived(rtp, &p);
    }
    ZelRtcpSubpacket fir{};
    fir.psfb.fir.type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
    fir.psfb.fir.fmt = 4;
    ZelVector_ZelRtcpPsfbFirEntryConstruct(&fir.psfb.fir.entries, ZelAllocatorGetDefault());
    for (ZelUint32 ssrc : {100u, 101u, 777u}) {
        const ZelRtcpPsfbFirEntry e{ssrc, 3};
        ASSERT_TRUE(ZelVector_ZelRtcpPsfbFirEntryPushBack(&fir.psfb.fir.entries, &e));
    }
    ZelClientMediaSessionOnRtcpReceived(rtp, &fir);
    ZelVector_ZelRtcpPsfbFirEntryDestruct(&fir.psfb.fir.entries);

    const std::vector<std::string> expected = {"nack cam 100 65535", "nack cam 100 0", "nack cam 100 7",
                                               "nack cam 100 9",     "nack cam 100 23", "fir cam 100"};
    EXPECT_EQ(asked.requests, expected);
    EXPECT_EQ(log.Count("Received RTP FB NACK for secondary source 101"), 1u);
    EXPECT_EQ(log.Count("Received RTP FB NACK for unknown source 555"), 1u);
    EXPECT_EQ(log.Count("Received PSFB FIR for secondary ssrc 101"), 1u);
    EXPECT_EQ(log.Count("Received PSFB FIR for unknown ssrc 777"), 1u);

    m->rtcpNackCallback = nullptr;
    m->rtcpFirCallback = nullptr;
    m->ownerData = previousOwner;
    ZelClientMediaSessionUnregisterLocalSource(m, &sources.get()->begin->id);
}

} // namespace
