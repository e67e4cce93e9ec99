// Receive validation and the cache of the H.264 SVC decoder plug-in: the sequence-number window
// with its wrap, timestamp jumps, the payload checks with their intra requests, and FU-A chains
// found, completed late and refused.
#include <gtest/gtest.h>

#include "common/ZelH264DecoderPlugInTestKit.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelLogCapture.h"

namespace h264deccache {

using zeltest::ClientVideoHost;
using zeltest::H264DecoderUnderTest;
using zeltest::H264Packet;

// A non-IDR slice's NAL unit (no layer information): cached, never decodable before an intra frame.
const std::string kSlice("\x41\x9a\x02\x03\x04\x05", 6);

class H264DecoderCache : public zeltest::H264DecoderPlugInTest {
protected:
    H264DecoderCache() : H264DecoderPlugInTest("warning +debug@ZelH264SvcDecoderPlugIn") {}
    static bool Holds(H264DecoderUnderTest &dec, ZelUint16 slot, ZelUint16 seq)
    {
        return dec.Locked([&](ZelVideoDecoder *x) {
            const ZelVideoDecoderCacheEntry *e = ZelVideoDecoderGetCacheEntry(x, slot);
            return e->isValid && e->sequenceNumber == seq && ZelVideoDecoderCacheEntryHasData(e);
        });
    }
};

// A packet 1023 behind the newest is cached; 1024 behind is discarded as too old (an intra request
// at level 0) and leaves the newer packet in the slot they share.
TEST_F(H264DecoderCache, WindowOfTheCacheAndPacketsTooOld)
{
    H264DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE(dec.Send({2000, 90000, true, kSlice}));
    EXPECT_TRUE(dec.Send({977, 90000, true, kSlice}));
    EXPECT_TRUE(dec.Send({976, 90000, true, kSlice}));
    ASSERT_TRUE(dec.Settle());
    EXPECT_TRUE(Holds(dec, 977, 977));
    EXPECT_TRUE(Holds(dec, 2000, 2000)) << "the slot of 976 still holds 2000";
    EXPECT_EQ(log.Count("Discarding RTP packet seq=976 ts=90000 from source 1234: sequence number is too old for receive "
                        "cache (latest seq=2000, cache size=1024)."),
              1u);
    EXPECT_EQ(log.Count("Discarded L0 packet 976 from source 1234 due to validation failure: requesting Intra."), 1u);
    EXPECT_EQ(log.Count("Discarding RTP packet seq=977"), 0u);
    EXPECT_EQ(dec.base()->latestReceivedSeq, 2000);
}

// 65535 -> 0 is forward; the slots of the numbers skipped across the wrap are emptied.
TEST_F(H264DecoderCache, SequenceNumbersWrapForward)
{
    H264DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE(dec.Send({64512, 90000, true, kSlice})); // slot 0
    EXPECT_TRUE(dec.Send({65535, 90000, true, kSlice}));
    EXPECT_TRUE(dec.Send({1, 90000, true, kSlice}));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(dec.base()->latestReceivedSeq, 1);
    EXPECT_FALSE(Holds(dec, 0, 64512)) << "skipped number 0 purged its slot";
    EXPECT_TRUE(Holds(dec, 65535, 65535));
    EXPECT_TRUE(Holds(dec, 1, 1));
    EXPECT_TRUE(dec.Send({65534, 90000, true, kSlice})); // late but within the window
    ASSERT_TRUE(dec.Settle());
    EXPECT_TRUE(Holds(dec, 65534, 65534));
    EXPECT_EQ(dec.base()->latestReceivedSeq, 1);
    EXPECT_EQ(log.Count("too old"), 0u);
}

TEST_F(H264DecoderCache, TimestampJumpsOfMoreThanSixtySecondsResetTheDecoder)
{
    H264DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    const ZelUint32 ts = 1000;
    EXPECT_TRUE(dec.Send({10, ts, true, kSlice}));
    EXPECT_TRUE(dec.Send({11, ts + 5400000, true, kSlice}));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Huge timestamp jump"), 0u);
    EXPECT_TRUE(dec.Send({12, ts + 5400000 + 5400001, true, kSlice}));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Huge timestamp jump for source 1234: RTP seq 12 has timestamp 10801001, latest received timestamp "
                        "is 5401000.  Resetting decoder and requesting Intra."),
              1u);
    EXPECT_FALSE(Holds(dec, 11, 11)) << "the reset emptied the cache";
    EXPECT_TRUE(Holds(dec, 12, 12));
    // Backwards as well.
    EXPECT_TRUE(dec.Send({13, ts + 5400000 + 5400001 - 5400001 - 1, true, kSlice}));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Huge timestamp jump for source 1234: RTP seq 13 has timestamp 5400999, latest received timestamp "
                        "is 10801001."),
              1u);
}

// Each refusal of validation with its line; level-0 packets (those without layer information
// too) ask for an intra frame, and so does an intra packet above level 0.
TEST_F(H264DecoderCache, PayloadsThatFailValidation)
{
    const std::string pacsi = zeltest::H264PacsiUnit(0, 0, 0, false, true, true, true);
    const std::string idrSlice("\x65\x88\x84\x21", 4);
    const struct {
        const char *name;
        std::string payload;
        const char *text;
        bool intraRequest;
    } cases[] = {
        {"empty", "", "Discarding RTP packet seq=7 ts=90000 from source 1234: packet has zero-length payload.", true},
        {"FU-A with start and end", std::string("\x7c\xc1\x9a\x02", 4),
         "Discarding FU-A packet seq=7 ts=90000 from source 1234: had both start and end set.", true},
        {"FU-A of an aggregate", std::string("\x7c\x98\x9a\x02", 4),
         "Discarding FU-A RTP packet seq=7 ts=90000 from source 1234: packet is fragmentation of unsupported SVC packet type 24 (nalHeader=0x78).",
         true},
        {"PACSI in second place", zeltest::H264RawStapA({kSlice, pacsi}),
         "Discarding STAP-A RTP packet seq=7 ts=90000 from source 1234: NAL 1 is unsupported SVC packet type 30 (nal[0]=0x7e).", true},
        {"STAP-B", std::string("\x79\x00\x00", 3), "packet has unsupported SVC packet type", true},
        {"intra at temporal level 2", zeltest::H264StapA({zeltest::H264PacsiUnit(2, 0, 0, true, true, true, true), idrSlice}),
         "Discarding RTP packet seq=7 ts=90000 from source 1234: Intra packet temporal level 2 != 0", true},
        {"level 1 refused without intra request",
         zeltest::H264RawStapA({zeltest::H264PacsiUnit(1, 0, 0, false, true, true, true), kSlice, pacsi}),
         "NAL 2 is unsupported SVC packet type 30", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        H264DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        log.records.clear();
        EXPECT_TRUE(dec.Send({7, 90000, true, c.payload}));
        ASSERT_TRUE(dec.Settle());
        EXPECT_EQ(log.Count(c.text), 1u);
        EXPECT_EQ(log.Count("due to validation failure: requesting Intra."), c.intraRequest ? 1u : 0u);
        EXPECT_FALSE(Holds(dec, 7, 7));
    }
}

TEST_F(H264DecoderCache, SecondArrivalOfACachedPacketIsDropped)
{
    H264DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE(dec.Send({7, 90000, true, kSlice}));
    EXPECT_TRUE(dec.Send({7, 90000, true, kSlice}));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Received retransmission of RTP seq 7 from source 1234; ignoring."), 1u);
    EXPECT_EQ(log.Count("requesting Intra."), 0u);
    EXPECT_TRUE(Holds(dec, 7, 7));
}

// The slices of an AVC intra frame sent as FU-A chains of three fragments, each chain's middle
// fragment held back: the chain waits, and when the fragment comes the walk starts again at the
// chain's start and the unit is decoded whole. A chain whose middle fragment carries S again is
// not decoded; one whose fragments belong to two frames asks for an intra frame.
TEST_F(H264DecoderCache, FragmentedUnitsCompleteLateOrAreRefused)
{
    const auto packets = zeltest::EncodeH264Packets(host, "H264", 2, 176, 144);
    std::vector<H264Packet> frame, held;
    ZelUint16 seq = 500;
    int slices = 0;
    for (const H264Packet &p : packets) {
        if (p.ts != packets[0].ts) continue;
        if ((p.payload[0] & 0x1f) != 5) {
            frame.push_back({seq++, p.ts, false, p.payload});
            continue;
        }
        ++slices;
        const auto pieces = zeltest::H264FuA(p.payload, p.payload.size() / 3 + 1);
        ASSERT_EQ(pieces.size(), 3u);
        frame.push_back({seq++, p.ts, false, pieces[0]});
        held.push_back({seq++, p.ts, false, pieces[1]});
        frame.push_back({seq++, p.ts, p.marker, pieces[2]});
    }
    ASSERT_GE(slices, 1);
    H264DecoderUnderTest dec("H264");
    ASSERT_TRUE(dec.ok());
    // SVC keeps walking over gaps; an AVC stream stops at one: the held fragments are gaps here.
    dec.get()->isAvc = 0;
    EXPECT_TRUE(dec.SendAll(frame));
    ASSERT_TRUE(dec.Settle());
    EXPECT_GE(log.Count("Did not find first fragment of LI slice ts=90000 from source 1234 before seq"), 1u);
    EXPECT_GE(log.Count("Didn't find last fragment of LI slice ts=90000 from source 1234 after seq"), 1u);
    EXPECT_EQ(log.Count("Decoding fragmented"), 0u);
    EXPECT_TRUE(dec.SendAll(held));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Decoding fragmented LI NAL unit in RTP packets"), std::size_t(slices));
    EXPECT_EQ(log.Count("+ timestamp 90000 type 5 succeeded"), std::size_t(slices));

    // Fragments that contradict their flags, and fragments of two frames.
    const std::string nal = packets[3].payload;
    auto pieces = zeltest::H264FuA(nal, nal.size() / 3 + 1);
    pieces[1][1] = char(pieces[1][1] | 0x80); // S again in the middle
    log.records.clear();
    EXPECT_TRUE(dec.SendAll({{600, 180000, false, pieces[0]}, {601, 180000, false, pieces[1]}, {602, 180000, true, pieces[2]}}));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("has start or end flags out of place at seq=601: not decoding."), 1u);
    log.records.clear();
    EXPECT_TRUE(dec.SendAll({{700, 270000, false, pieces[0]}, {701, 273000, false, pieces[2]}}));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(log.Count("Error searching for first fragment of LI slice ts=273000 from source 1234 before seq 701; requesting Intra."), 1u);
}

} // namespace h264deccache
