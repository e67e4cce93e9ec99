// The VP8 decoder plug-in over libvpx: our encoder's stream and streams captured from GStreamer and
// FFmpeg decoding to the pictures libvpx gives for the same frames, the intake rules (reordering,
// the cache window, timestamp jumps, duplicates, intra packets above TL0), the levels a failed
// decode leaves, and construction under refused allocations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Samples/VideoPlugInSamples/ZelVp8PlugInTestKit.h"
#include "common/ZelLedgerAllocator.h"

namespace vp8dec {

using zeltest::RtpPacket;
using zeltest::Vp8DecoderUnderTest;

// The fields of one payload descriptor; bytes() writes it as a peer would.
struct Desc {
    bool s = true, n = false, i = false, l = true, t = true, k = true, y = true;
    ZelUint8 pid = 0, tl0 = 0, tid = 0, keyIdx = 0;
    ZelUint16 pictureId = 0;
    std::vector<ZelUint8> bytes() const
    {
        const bool x = i || l || t || k;
        std::vector<ZelUint8> o{ZelUint8(x << 7 | n << 5 | s << 4 | pid)};
        if (!x) return o;
        o.push_back(ZelUint8(i << 7 | l << 6 | t << 5 | k << 4));
        if (i) {
            o.push_back(ZelUint8(0x80 | (pictureId >> 8 & 0x7F)));
            o.push_back(ZelUint8(pictureId));
        }
        if (l) o.push_back(tl0);
        if (t || k) o.push_back(ZelUint8(tid << 6 | y << 5 | (keyIdx & 31)));
        return o;
    }
};

RtpPacket Packet(ZelUint16 seq, ZelUint32 ts, const Desc &d, const std::vector<ZelUint8> &vp8, bool marker = true)
{
    RtpPacket p{seq, ts, marker, d.bytes()};
    p.payload.insert(p.payload.end(), vp8.begin(), vp8.end());
    return p;
}

// An inter frame whose first partition claims more bytes than it has: libvpx refuses it.
std::vector<ZelUint8> CorruptInterFrame() { return {0xF1, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}; }

class Vp8Decoder : public zeltest::DecoderPlugInTest<zeltest::Vp8PlugInModule> {
protected:
    Vp8Decoder() : DecoderPlugInTest("warning +debug@ZelVp8DecoderPlugIn +debug@ZelVp8DecoderPlugInNack +debug@ZelVideoDecoderPlugIn") {}
};

TEST_F(Vp8Decoder, TableSlots)
{
    Vp8DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    const ZelVideoDecoderPlugIn *t = dec.table();
    EXPECT_EQ(t->none3, nullptr);
    EXPECT_EQ(t->reserved4(dec.base()), 0);
    EXPECT_EQ(t->getDecodeCapacity(dec.base()), 8910u);
    EXPECT_EQ(t->getNackWindowSize(dec.base()), 1024u);
    EXPECT_EQ(dec.base()->numTLevels, 4u);
}

TEST_F(Vp8Decoder, OurEncoderStreamDecodes)
{
    const auto packets = zeltest::EncodedStream(host, 176, 144, 12);
    zeltest::ExpectDecodesLikeLibvpx(host, packets, 176, 144);
}

// Multi-packet frames whose packets carry one-byte descriptors are assembled from each packet's
// own descriptor length.
TEST_F(Vp8Decoder, PeerStreamsInBothDescriptorModes)
{
    for (const char *file : {"rtpvp8pay-176x144-10.rtp", "ffmpeg-libvpx-176x144-10.rtp"}) {
        const auto captured = zeltest::LoadRtpCapture(std::string(ZEL_VP8_FIXTURES) + "/" + file);
        ASSERT_FALSE(captured.empty()) << file;
        for (bool pictureIds : {true, false}) {
            SCOPED_TRACE(std::string(file) + (pictureIds ? " with picture IDs" : " without picture IDs"));
            const auto packets = pictureIds ? captured : zeltest::WithoutPictureIds(captured);
            if (!pictureIds) ASSERT_EQ(zeltest::Descriptor(packets[1].payload).descriptorLength, 1u);
            zeltest::ExpectDecodesLikeLibvpx(host, packets, 176, 144);
            host.ClearPictures();
        }
    }
}

// The last packet first, then the first and the others but the second: nothing is decoded until
// the second comes.
TEST_F(Vp8Decoder, PacketsInOrderThreeOneTwoDecodeAfterTheSecond)
{
    const auto all = zeltest::EncodedStream(host, 640, 480, 1);
    ASSERT_GE(all.size(), 3u) << "a key frame of three packets or more";
    Vp8DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE(dec.Send(all.back()));
    EXPECT_TRUE(dec.Send(all[0]));
    for (std::size_t k = 2; k + 1 < all.size(); ++k) EXPECT_TRUE(dec.Send(all[k]));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(host.Pictures(), 0u);
    EXPECT_TRUE(dec.Send(all[1]));
    ASSERT_TRUE(host.WaitForPictures(1));
    EXPECT_EQ(log.Count("Decoding assembled LI frame unit"), 1u);
}

// Pattern TID 0, 2, 1, 2: with the TID 1 frame lost, the TID 2 frame after it (no layer sync) is
// skipped by the chain rule and the next TL0 frame decodes.
TEST_F(Vp8Decoder, LostTid1FrameSkipsTheTid2FrameAfterIt)
{
    const auto packets = zeltest::EncodedStream(host, 176, 144, 8);
    ASSERT_EQ(packets.size(), 8u) << "one packet a frame";
    const ZelVp8RtpPayloadDescriptor third = zeltest::Descriptor(packets[3].payload);
    ASSERT_EQ(zeltest::Descriptor(packets[2].payload).tid, 1);
    ASSERT_EQ(third.tid, 2);
    ASSERT_EQ(third.y, 0);
    zeltest::VirtualClock clock;
    Vp8DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    for (std::size_t k = 0; k < packets.size(); ++k) {
        clock.Advance(zeltest::kFrameNs);
        if (k != 2) EXPECT_TRUE(dec.Send(packets[k]));
        ASSERT_TRUE(dec.Settle());
    }
    EXPECT_EQ(log.Count("Decoding assembled L2 frame unit (len " + std::to_string(zeltest::FramesOf({packets[3]})[0].size()) +
                        ") in RTP packets 1003 - 1003"),
              0u);
    EXPECT_EQ(log.Count("in RTP packets 1004 - 1004"), 1u);
    EXPECT_EQ(log.Count("Decode L0 source 1234 length"), 1u);
    EXPECT_EQ(log.Count("failed: (Err #"), 0u);
    EXPECT_EQ(log.Count("in RTP packets 1007 - 1007"), 1u);
}

TEST_F(Vp8Decoder, DuplicatesAreIgnored)
{
    const auto packets = zeltest::EncodedStream(host, 176, 144, 4);
    Vp8DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    for (const RtpPacket &p : packets) {
        EXPECT_TRUE(dec.Send(p));
        EXPECT_TRUE(dec.Send(p));
    }
    ASSERT_TRUE(host.WaitForPictures(4));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(host.Pictures(), 4u);
    EXPECT_EQ(log.Count("is a retransmission for source"), packets.size());
    EXPECT_EQ(Firs(), 0);
}

TEST_F(Vp8Decoder, IntraPacketAboveTl0IsDiscardedWithAnIntraRequest)
{
    const auto key = zeltest::EncodedStream(host, 176, 144, 1);
    ASSERT_EQ(key.size(), 1u);
    Vp8DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    RtpPacket p = key[0];
    p.payload[3] = ZelUint8(1 << 6 | 1 << 5 | (p.payload[3] & 31)); // TID 1
    EXPECT_TRUE(dec.Send(p));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("intra packet temporal level 1 != 0"), 1u);
    EXPECT_EQ(log.Count("Discarded L0 packet"), 1u);
    EXPECT_GE(Firs(), 1);
    EXPECT_EQ(host.Pictures(), 0u);
}

// The tracker's window and the cache's: 1023 behind the newest is kept, 1024 behind is refused
// (by the tracker as outside its window; by the cache for a packet the tracker does not follow).
TEST_F(Vp8Decoder, WindowRefusesPacketsAsOldAsTheCache)
{
    const auto key = zeltest::EncodedStream(host, 176, 144, 1);
    Vp8DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    RtpPacket k = key[0];
    k.seq = 5000;
    EXPECT_TRUE(dec.Send(k));
    ASSERT_TRUE(host.WaitForPictures(1));
    Desc cont;
    cont.s = false;
    EXPECT_TRUE(dec.Send(Packet(ZelUint16(5000 - 1023), k.ts, cont, {1, 2, 3}, false)));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Received L0 RTP packet seq=3977 "), 1u);
    EXPECT_TRUE(dec.Send(Packet(ZelUint16(5000 - 1024), k.ts, cont, {1, 2, 3}, false)));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("RTP packet seq=3976 (timestamp"), 1u);
    EXPECT_EQ(log.Count("Received L0 RTP packet seq=3976 "), 0u);
    // Untracked (no KEYIDX), 1024 behind: the cache refuses it and leaves the slot it shares with
    // the newest packet alone.
    Desc untracked = cont;
    untracked.k = false;
    EXPECT_TRUE(dec.Send(Packet(ZelUint16(5000 - 1024), k.ts, untracked, {1, 2, 3}, false)));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("required running indecies are not set"), 1u);
    EXPECT_EQ(log.Count("Discarding RTP packet seq=3976 ts="), 1u);
    EXPECT_EQ(log.Count("sequence number is too old for receive cache (latest seq=5000, cache size=1024)"), 1u);
    EXPECT_TRUE(dec.Locked([](ZelVideoDecoder *x) {
        const ZelVideoDecoderCacheEntry *e = ZelVideoDecoderGetCacheEntry(x, 5000);
        return e->isValid && e->sequenceNumber == 5000;
    }));
}

TEST_F(Vp8Decoder, HugeTimestampJumpResetsAndAsksForIntra)
{
    struct Case {
        ZelUint32 ts;
        bool reset;
    };
    for (const Case c : {Case{6400000, false}, Case{6400001, true}}) {
        SCOPED_TRACE(c.ts);
        const auto key = zeltest::EncodedStream(host, 176, 144, 1);
        Vp8DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        RtpPacket k = key[0];
        k.ts = 1000000;
        EXPECT_TRUE(dec.Send(k));
        ASSERT_TRUE(dec.Settle());
        const int firs = Firs();
        const std::size_t before = log.Count("Huge timestamp jump");
        Desc inter;
        inter.tid = 2;
        EXPECT_TRUE(dec.Send(Packet(ZelUint16(k.seq + 1), c.ts, inter, CorruptInterFrame(), false)));
        ASSERT_TRUE(dec.Settle());
        EXPECT_EQ(log.Count("Huge timestamp jump") - before, c.reset ? 1u : 0u);
        EXPECT_EQ(log.Count("Resetting decoder and requesting Intra."), c.reset ? 1u : 0u);
        EXPECT_EQ(Firs() > firs, c.reset);
    }
}

// After a decoded key frame: a frame libvpx refuses at TID 2 asks for a TID 1 frame and nothing
// more; at TID 0 it marks the source as needing an intra frame and asks for one.
TEST_F(Vp8Decoder, FailedDecodeSetsTheNeededLevel)
{
    struct Case {
        ZelUint8 tid;
        ZelUint32 needed;
        bool fir;
    };
    for (const Case c : {Case{2, 1, false}, Case{0, ZEL_VIDEODECODER_NEED_INTRA, true}}) {
        SCOPED_TRACE(int(c.tid));
        const auto key = zeltest::EncodedStream(host, 176, 144, 1);
        Vp8DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        EXPECT_TRUE(dec.Send(key[0]));
        ASSERT_TRUE(host.WaitForPictures(1));
        ASSERT_TRUE(dec.Settle());
        const ZelVp8RtpPayloadDescriptor kd = zeltest::Descriptor(key[0].payload);
        const int firs = Firs();
        Desc inter;
        inter.tid = c.tid;
        inter.tl0 = ZelUint8(kd.tl0PicIdx + (c.tid == 0 ? 1 : 0));
        inter.keyIdx = kd.keyIdx;
        EXPECT_TRUE(dec.Send(Packet(ZelUint16(key[0].seq + 1), key[0].ts + 3000, inter, CorruptInterFrame())));
        ASSERT_TRUE(dec.Settle());
        EXPECT_EQ(log.Count("failed: (Err #"), 1u);
        EXPECT_EQ(dec.Locked([](ZelVideoDecoder *x) { return x->neededTLevel; }), c.needed);
        EXPECT_EQ(Firs() > firs, c.fir);
        host.ClearPictures();
        log.records.clear();
    }
}

TEST_F(Vp8Decoder, RefusedAllocationsLeaveNothingBehind)
{
    const auto key = zeltest::EncodedStream(host, 176, 144, 1);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Vp8DecoderUnderTest dec(ledger);
        if (dec.ok()) {
            dec.Send(key[0]);
            dec.Settle();
        }
    });
    EXPECT_GE(rounds, 4u);
}

} // namespace vp8dec
