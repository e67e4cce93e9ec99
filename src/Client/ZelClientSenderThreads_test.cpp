// The sender's packet path under its real threads: an encoder thread sends packets (intra ones
// among them) through the running rate shaper, whose timer thread sends them back out, while a
// socket thread serves loss reports for recent packets and the peer's show and hide requests
// arrive, and the owner shows and hides the source. At the end every queued intra packet has
// left the shaper, sent or dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Client/ZelClientSender_test.h"
#include "Client/ZelUser_test.h"
#include "common/ZelWaitUntil.h"

namespace {

using zeltest::kPrimary;
using zeltest::VideoEncoderDouble;
using zeltest::VideoSender;

void Show(ZelClientMediaSession *m, ZelRtpSession *rtp, bool enable)
{
    ZelRtcpSubpacket p{};
    p.psfb.afb.show.type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
    p.psfb.afb.show.fmt = 15;
    p.psfb.afb.show.afbType = ZEL_RTCPPSFBAFB_TYPE_SHOW;
    p.psfb.afb.show.mediaSsrc = kPrimary;
    ZelVector_ZelRtcpPsfbAfbShowParameterConstruct(&p.psfb.afb.show.parameters, m->allocator);
    const ZelRtcpPsfbAfbShowParameter e{1, enable ? 1u : 0u};
    (void)ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&p.psfb.afb.show.parameters, &e);
    ZelClientMediaSessionOnRtcpReceived(rtp, &p);
    ZelVector_ZelRtcpPsfbAfbShowParameterDestruct(&p.psfb.afb.show.parameters);
}

TEST(ThreadsSenderPacketPath, EncoderThreadsRunAgainstLossReportsAndShowHide)
{
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    VideoEncoderDouble::Get().cacheSize = 64;
    VideoEncoderDouble::Get().necessary = true;
    VideoSender path(bed, ZelAllocatorGetDefault(), false);
    ASSERT_TRUE(path.ok());
    ZelClientMediaSession *m = path.session();
    ZelClientSender *sender = path.sender();
    ZelString id;
    ZelStringConstructCStr(&id, "cam", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelClientMediaSessionShowLocalSource(m, &id, nullptr));
    ZelBandwidthManagerSetAvailableBandwidth(&m->rateShapers, ZEL_CLIENTMEDIASESSION_CategoryInteractiveVideo, 20000000);
    ZelRtpSession *rtp = &sender->connection->impl->rtpSession;

    constexpr int kPackets = 1500;
    std::atomic<int> lastSequence{-1};
    std::atomic<bool> encoding{true};
    std::thread encoder([&] {
        for (int i = 0; i < kPackets; ++i) {
            const bool intra = i % 50 == 0;
            lastSequence = path.Encode(static_cast<ZelUint8>(i), i % 7 != 0, intra);
        }
        encoding = false;
    });
    std::thread socket([&] {
        int k = 0;
        while (encoding) {
            const int last = lastSequence;
            if (last < 0) continue;
            ZelClientSenderProcessNack(sender, static_cast<ZelUint16>(last - k % 20));
            if (++k % 25 == 0) Show(m, rtp, k % 50 == 0);
        }
    });
    std::thread owner([&] {
        for (int i = 0; i < 200 && encoding; ++i) {
            if (i % 2 == 0)
                ZelClientMediaSessionDisableEncoder(m, &id);
            else
                (void)ZelClientMediaSessionShowLocalSource(m, &id, nullptr);
        }
    });
    encoder.join();
    socket.join();
    owner.join();

    // Hidden, the source's queued packets go back through the drop path; none is left counted.
    ZelClientMediaSessionDisableEncoder(m, &id);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelClientSenderGetQueuedIntraCount(sender) == 0; }))
        << ZelClientSenderGetQueuedIntraCount(sender);
    ZelStringDestruct(&id);
}

} // namespace
