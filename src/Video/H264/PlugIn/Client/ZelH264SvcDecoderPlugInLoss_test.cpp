// The H.264 decoder plug-in on lossy networks, on the virtual clock, through its table and the
// client's own receiver. GStreamer's AVC RTP of an x264 stream with seeded drops, duplicates and
// reorders: every picture that no loss reached is shown as ffmpeg decodes the stream, and each
// duplicate is logged once and ignored. Our encoder plug-in's SVC streams of two and three layers
// with 5 % seeded loss, repaired by answering the host's NACKs with the lost packet: NACKs ask
// only for lost packets and for every lost TL0 packet, no intra picture is asked for since every
// repair comes within its frame, and every frame that no unrepaired loss reached is shown as the
// encoder reconstructed its top layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/ZelH264RtpPeerStreams.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace {

using zeltest::ClientVideoHost;
using zeltest::H264DecoderUnderTest;
using zeltest::H264Packet;

constexpr ZelTime kLossFrameNs = 33333333;
constexpr ZelTime kLossRepairNs = 8000000; // a retransmission's round trip
constexpr ZelUint32 kLossSsrc = 0x4D2;     // the kit's source

// What a lossy network made of a stream: the packets' arrival order (indices into the stream; a
// duplicate appears twice, a dropped packet never).
struct LossyArrival {
    std::vector<std::size_t> order;
    std::set<std::size_t> dropped, duplicated;
};

// Drops, duplicates (arriving one to three packets after the first copy) and neighbour swaps,
// each with its probability, drawn from a seeded generator.
LossyArrival MakeLossyArrival(std::size_t packets, std::uint32_t seed, double drop, double duplicate, double swap)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    LossyArrival a;
    for (std::size_t i = 0; i < packets; ++i) {
        if (u(rng) < drop) {
            a.dropped.insert(i);
            continue;
        }
        a.order.push_back(i);
    }
    for (std::size_t k = 0; k + 1 < a.order.size(); ++k)
        if (u(rng) < swap) {
            std::swap(a.order[k], a.order[k + 1]);
            ++k;
        }
    std::vector<std::size_t> withCopies;
    std::vector<std::pair<std::size_t, std::size_t>> pending; // (position, packet)
    for (std::size_t k = 0; k < a.order.size(); ++k) {
        withCopies.push_back(a.order[k]);
        for (auto it = pending.begin(); it != pending.end();)
            if (it->first == k) {
                withCopies.push_back(it->second);
                it = pending.erase(it);
            } else {
                ++it;
            }
        if (u(rng) < duplicate && a.duplicated.insert(a.order[k]).second)
            pending.emplace_back(k + 1 + std::size_t(rng() % 3), a.order[k]);
    }
    for (const auto &p : pending) withCopies.push_back(p.second);
    a.order = std::move(withCopies);
    return a;
}

// Whether a payload carries (part of) an IDR slice.
bool LossCarriesIdr(const std::string &payload)
{
    const int type = payload[0] & 0x1F;
    if (type == 5) return true;
    if (type == 28) return (payload[1] & 0x1F) == 5;
    if (type != 24) return false;
    for (std::size_t at = 1; at + 2 < payload.size();) {
        const std::size_t n = std::size_t(ZelUint8(payload[at]) << 8 | ZelUint8(payload[at + 1]));
        if ((payload[at + 2] & 0x1F) == 5) return true;
        at += 2 + n;
    }
    return false;
}

// Hands the packets over in arrival order, each task ended before the next packet, the clock one
// frame on at every newer timestamp.
void LossFeed(H264DecoderUnderTest &dec, zeltest::VirtualClock &clock, const std::vector<H264Packet> &packets,
              const std::vector<std::size_t> &order)
{
    bool any = false;
    ZelUint32 newest = 0;
    for (std::size_t i : order) {
        const H264Packet &p = packets[i];
        if (!any || ZelInt32(p.ts - newest) > 0) {
            if (any) clock.Advance(kLossFrameNs);
            newest = p.ts;
        }
        any = true;
        EXPECT_TRUE(dec.Send(p)) << p.seq;
        ASSERT_TRUE(dec.Settle()) << "tasks still outstanding after seq " << p.seq;
    }
}

TEST(H264DecoderPlugInLoss, AvcPicturesNoLossReachedDecodeAsFfmpegAndDuplicatesAreIgnored)
{
    ZEL_REQUIRE_H264_RTP_PEERS();
    ZelTempDir dir("h264decloss");
    // 45 pictures, an IDR picture every 15; slices of at most 1200 bytes.
    const zeltest::H264PeerStream s = zeltest::MakeGstH264PeerStream(dir, 640, 360, 45, 15, {"--slice-max-size", "1200"});
    ASSERT_TRUE(s.ok);
    std::vector<bool> idrPicture(s.pictureTimestamps.size(), false);
    for (const H264Packet &p : s.packets)
        if (LossCarriesIdr(p.payload)) idrPicture[std::size_t(s.PictureOf(p.ts))] = true;
    for (std::uint32_t seed : {7u, 2024u}) {
        SCOPED_TRACE(seed);
        const LossyArrival arrival = MakeLossyArrival(s.packets.size(), seed, 0.004, 0.03, 0.03);
        ASSERT_FALSE(arrival.dropped.empty());
        ASSERT_FALSE(arrival.duplicated.empty());
        // A drop reaches its picture and every later one up to the next IDR picture.
        std::vector<bool> reached(s.pictureTimestamps.size(), false);
        for (std::size_t i : arrival.dropped)
            for (std::size_t k = std::size_t(s.PictureOf(s.packets[i].ts)); k < reached.size(); ++k) {
                if (k > std::size_t(s.PictureOf(s.packets[i].ts)) && idrPicture[k]) break;
                reached[k] = true;
            }
        const std::size_t clean = std::size_t(std::count(reached.begin(), reached.end(), false));
        ASSERT_GE(clean, 15u) << "the seed leaves at least one whole period clean";

        zeltest::VirtualClock clock;
        ClientVideoHost host;
        H264DecoderUnderTest dec("H264");
        ASSERT_TRUE(dec.ok());
        ZelLogCapture log("all@ZelH264SvcDecoderPlugIn");
        LossFeed(dec, clock, s.packets, arrival.order);
        dec.Destroy();

        for (std::size_t i : arrival.duplicated)
            EXPECT_EQ(log.Count("Received retransmission of RTP seq " + std::to_string(s.packets[i].seq) + " from source " +
                                std::to_string(kLossSsrc) + "; ignoring."),
                      1u)
                << "duplicate of seq " << s.packets[i].seq;
        std::vector<bool> seen(s.pictureTimestamps.size(), false);
        for (const ClientVideoHost::Delivered &d : host.DeliveredSnapshot()) {
            const int k = s.PictureOf(zeltest::DeliveredRtpTimestamp(d));
            ASSERT_GE(k, 0) << "a picture of no timestamp of the stream";
            EXPECT_FALSE(seen[std::size_t(k)]) << "picture " << k << " shown twice";
            seen[std::size_t(k)] = true;
            if (!reached[std::size_t(k)]) {
                EXPECT_EQ(d.pictureMd5, s.pictureMd5[std::size_t(k)]) << "picture " << k;
            }
        }
        for (std::size_t k = 0; k < seen.size(); ++k)
            if (!reached[k]) {
                EXPECT_TRUE(seen[k]) << "picture " << k << " no loss reached was not shown";
            }
        std::lock_guard<std::mutex> lock(host.mutex);
        EXPECT_GE(host.Firs(), 1) << "a drop more than four packets behind asks for an intra picture";
        EXPECT_TRUE(host.Nacks().empty()) << "AVC packets are not tracked";
    }
}

struct SvcLossCase {
    int layers;
    std::uint32_t seed;
};

class H264DecoderPlugInSvcLoss : public testing::TestWithParam<SvcLossCase> {};

TEST_P(H264DecoderPlugInSvcLoss, NackedLossesRepairedWithinTheirFrameDecodeToTheReconstruction)
{
    const SvcLossCase c = GetParam();
    zeltest::VirtualClock clock;
    ClientVideoHost host;
    // 24 frames whose sequence numbers wrap through 65535 in the fourth frame or so.
    const zeltest::H264SvcPeerStream s = zeltest::MakeOurH264SvcStream(host, c.layers, 24, 320, 192, 65450);
    ASSERT_TRUE(s.ok);
    const std::vector<H264Packet> &packets = s.packets;
    // 5 % of the packets lost, but not the first one (a receiver that missed the very first
    // packet asks for everything before it) nor the last of a frame, so that a loss shows while
    // its frame is still arriving and its repair comes within the frame.
    std::mt19937 rng(c.seed);
    std::set<std::size_t> lost;
    for (std::size_t i = 1; i < packets.size(); ++i)
        if (!packets[i].marker && rng() % 100 < 5) lost.insert(i);
    ASSERT_FALSE(lost.empty());
    ASSERT_TRUE(std::any_of(lost.begin(), lost.end(), [&](std::size_t i) { return s.temporalId[i] == 0; }))
        << "the seed loses a TL0 packet";

    H264DecoderUnderTest dec("H264-SVC");
    ASSERT_TRUE(dec.ok());
    std::set<std::size_t> repaired;
    std::size_t nacksAnswered = 0;
    ZelUint32 newest = packets[0].ts;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (lost.count(i) != 0) continue;
        if (ZelInt32(packets[i].ts - newest) > 0) {
            clock.Advance(kLossFrameNs);
            newest = packets[i].ts;
        }
        EXPECT_TRUE(dec.Send(packets[i])) << packets[i].seq;
        ASSERT_TRUE(dec.Settle());
        // The sender answers each new NACK of a lost packet with the packet, one round trip later.
        for (;;) {
            const std::vector<ZelUint16> nacks = host.Nacks();
            const std::vector<ZelUint16> asked(nacks.begin() + std::ptrdiff_t(nacksAnswered), nacks.end());
            nacksAnswered = nacks.size();
            if (asked.empty()) break;
            for (ZelUint16 seq : asked) {
                const std::size_t k = std::size_t(ZelUint16(seq - packets[0].seq));
                if (k >= packets.size() || lost.count(k) == 0 || !repaired.insert(k).second) continue;
                clock.Advance(kLossRepairNs);
                EXPECT_TRUE(dec.Send(packets[k])) << "repair of " << seq;
                ASSERT_TRUE(dec.Settle());
            }
        }
    }
    dec.Destroy();

    std::set<std::size_t> nacked;
    int firs = 0;
    {
        firs = host.Firs();
        for (ZelUint16 seq : host.Nacks()) {
            const std::size_t k = std::size_t(ZelUint16(seq - packets[0].seq));
            EXPECT_TRUE(k < packets.size() && lost.count(k) != 0) << "NACK of seq " << seq << ", which was not lost";
            nacked.insert(k);
        }
    }
    for (std::size_t i : lost)
        if (s.temporalId[i] == 0) {
            EXPECT_EQ(nacked.count(i), 1u) << "lost TL0 packet seq " << packets[i].seq;
        }
    EXPECT_EQ(firs, 0);

    // A loss never repaired reaches its frame, and every later frame when it is of TL0.
    std::vector<bool> reached(s.frameTimestamps.size(), false);
    for (std::size_t i : lost) {
        if (repaired.count(i) != 0) continue;
        const std::size_t f = std::size_t(s.frameOfPacket[i]);
        for (std::size_t k = f; k < reached.size() && (k == f || s.temporalId[i] == 0); ++k) reached[k] = true;
    }
    std::size_t shownClean = 0, clean = 0;
    std::vector<bool> seen(s.frameTimestamps.size(), false);
    for (const ClientVideoHost::Delivered &d : host.DeliveredSnapshot()) {
        const ZelUint32 ts = zeltest::DeliveredRtpTimestamp(d);
        const auto at = std::find(s.frameTimestamps.begin(), s.frameTimestamps.end(), ts);
        ASSERT_NE(at, s.frameTimestamps.end()) << "a frame of no timestamp of the stream";
        const std::size_t k = std::size_t(at - s.frameTimestamps.begin());
        EXPECT_FALSE(seen[k]) << "frame " << k << " shown twice";
        seen[k] = true;
        if (reached[k]) continue;
        ++shownClean;
        EXPECT_EQ(d.width, s.width);
        EXPECT_EQ(d.height, s.height);
        EXPECT_EQ(d.pictureMd5, zeltest::I420Md5(s.topReconstruction[k])) << "frame " << k;
    }
    for (std::size_t k = 0; k < reached.size(); ++k) clean += !reached[k];
    EXPECT_EQ(shownClean, clean) << "every frame that no unrepaired loss reached is shown";
    RecordProperty("lost", int(lost.size()));
    RecordProperty("repaired", int(repaired.size()));
    RecordProperty("shown", int(host.DeliveredSnapshot().size()));
}

INSTANTIATE_TEST_SUITE_P(Layers, H264DecoderPlugInSvcLoss,
                         testing::Values(SvcLossCase{2, 5}, SvcLossCase{2, 77}, SvcLossCase{3, 5}, SvcLossCase{3, 31}),
                         [](const testing::TestParamInfo<SvcLossCase> &i) {
                             return std::to_string(i.param.layers) + "LayersSeed" + std::to_string(i.param.seed);
                         });

} // namespace
