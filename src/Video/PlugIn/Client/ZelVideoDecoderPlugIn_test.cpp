/*
 * Exercises the decoder base that codec plug-ins build on, without a codec behind it. Tests build
 * a decoder, write its fields directly to reach the state a check needs, put hand-made packets
 * into its cache, and compare return values, cache contents and log lines. A cached packet can
 * stay in its entry until a check, a purge or a reset releases it, so later steps of a test depend
 * on earlier ones. Where the decoder reaches outward, for an intra request or a finished picture,
 * a client host acts as its receiver and keeps what arrives. Messages are matched by text, so
 * rewording one in the decoder fails a test here.
 */
#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "client/ZelClientVideoHost.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVideoDecoderTestKit.h"
#include "common/ZelVideoEncoderTestKit.h"
#include "common/ZelVirtualClock.h"

namespace videodecoderbase {

using zeltest::CachedPacket;
using zeltest::kDecoderTable;
using zeltest::kSsrc;
using DecoderBase = zeltest::DecoderBase;

// Shows both outcomes of construction: a decoder refused for its clock rate, in a scope of its
// own, and then an accepted one whose fields are read before any packet has reached it.
TEST(VideoDecoderBase, ConstructsAtNinetyKilohertzOnlyAndSetsItsStartingState)
{
    // Registers the decoder's log category before the capture below names it. Initialisations are
    // counted, so this one is matched by the uninitialise call at the end of the test.
    ASSERT_TRUE(ZelVideoPlugInInitialize());
    {
        ZelLogCapture log("error@ZelVideoDecoderPlugIn");
        DecoderBase d(ZEL_SOURCETYPE_InteractiveVideo, 48000);
        EXPECT_FALSE(d.ok());
        EXPECT_EQ(log.Count("Unsupported clock rate 48000 for video decoder; should be 90000"), 1u);
    }
    DecoderBase d;
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.x.maxLayers, 6);
    EXPECT_EQ(d.x.ssrc, kSsrc);
    // With nothing decoded yet, only an intra frame can start the picture, so the needed level
    // begins at the special intra value. The needed-level test further down relies on this start
    // without setting it.
    EXPECT_EQ(d.x.neededTLevel, ZelUint32(ZEL_VIDEODECODER_NEED_INTRA));
    EXPECT_EQ(d.x.header.useCount, 1);
    EXPECT_EQ(d.x.header.operations, &kDecoderTable);
    EXPECT_EQ(ZelVector_ZelVideoDecoderCacheEntrySize(&d.x.cache), ZelSizeT(ZEL_VIDEODECODER_CACHE_SIZE));
    EXPECT_EQ(ZelVideoDecoderGetDecodeCapacity(&d.x), 8910u);
    EXPECT_EQ(ZelVideoDecoderGetNackWindowSize(&d.x), 1024u);
    EXPECT_EQ(ZelVideoDecoderReserved4(&d.x), 0);
    ZelVideoPlugInUninitialize();
}

// Repeats construction with an allocator that refuses requests, to show that a failed construction
// cleans up after itself: the lambda releases nothing of its own when null comes back.
TEST(VideoDecoderBase, EveryRefusedAllocationLeavesNothingBehind)
{
    zeltest::TestSource source(ZEL_SOURCETYPE_InteractiveVideo, kSsrc);
    zeltest::TestMedia media("preVP9", 90000);
    ASSERT_TRUE(ZelVideoPlugInInitialize());
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVideoDecoder object;
        // The object is bare storage, cleared before construction just as BaseOnlyConstruct clears
        // the memory it gets from its allocator.
        std::memset(static_cast<void *>(&object), 0, sizeof object);
        // Null means that construction failed and has already undone its own steps, so the
        // destructor must not run on the object. Only a completed decoder reaches
        // ZelVideoDecoderDestruct.
        if (ZelVideoDecoderConstruct(&object, source.get(), media.get(), nullptr, &kDecoderTable, 0, ledger) == nullptr)
            return;
        ZelVideoDecoderDestruct(&object);
    });
    // Guards against an empty pass: with fewer than two rounds the helper would hardly have tried
    // construction at all.
    EXPECT_GE(rounds, 2u);
    ZelVideoPlugInUninitialize();
}

// Follows cache entries through the ways they lose their packet: overwritten by a later one,
// purged by an intra start, marked decoded as part of a range, and forgotten by a reset.
TEST(VideoDecoderBase, CacheCyclesAndIntraStartsPurgeOlderPackets)
{
    DecoderBase d;
    ASSERT_TRUE(d.ok());
    ZelLogCapture log("debug@ZelVideoDecoderPlugIn");
    ZelVideoDecoderCacheEntry *five = d.Put({.seq = 5, .ts = 100});
    // Sequence numbers 1024 apart share an entry: 1029 - 1024 = 5. The lookup returns the entry
    // for a number whether or not the packet stored there carries that number, so callers have to
    // compare sequenceNumber themselves.
    EXPECT_EQ(ZelVideoDecoderGetCacheEntry(&d.x, 1029), five);
    // Packet 5 was never released, so storing 1029 over it logs the warning about a cycled cache.
    // The entry is reused in place, which is why the old pointer now reads 1029.
    d.Put({.seq = 1029, .ts = 200});
    EXPECT_EQ(log.Count("Cache entry has not been purged after cache cycled: source 1234, old L1 packet with RTP seq 5, current RTP seq 1029"), 1u);
    EXPECT_EQ(five->sequenceNumber, 1029);

    // Intra start of the base layer at 10 with 20 the latest: [20 - 1024, 10) is emptied.
    d.x.latestReceivedSeq = 20;
    // The purge range starts at 20 - 1024 = -1004, which is 64532 in 16 bits, and runs across the
    // wrap up to but not including 10. So 65000 and 9 lie inside it.
    ZelVideoDecoderCacheEntry *old = d.Put({.seq = 65000, .ts = 1});
    ZelVideoDecoderCacheEntry *nine = d.Put({.seq = 9, .ts = 1});
    // 20 - 1025 wraps to 64531, one below the start of the range, so this packet has to survive.
    // Together with 9 and 11 it pins both ends of the range.
    ZelVideoDecoderCacheEntry *tooOld = d.Put({.seq = ZelUint16(20 - 1025), .ts = 1});
    ZelVideoDecoderCacheEntry *later = d.Put({.seq = 11, .ts = 2});
    // The packet that triggers the purge: intra, base layer and first of its frame. Its own number
    // is outside the purged range, yet its data is gone afterwards too, because marking it decoded
    // releases it.
    d.Put({.seq = 10, .ts = 2, .intra = 1, .tLevel = 0, .start = 1, .boundaries = 1});
    ZelVideoDecoderMarkPacketDecoded(&d.x, 10, false);
    EXPECT_EQ(log.Count("Marked LI (rtp seq 10) decoded for source 1234"), 1u);
    EXPECT_EQ(log.Count("source 1234: purging cache entries in range [64532, 10)."), 1u);
    EXPECT_FALSE(ZelVideoDecoderCacheEntryHasData(old));
    EXPECT_FALSE(ZelVideoDecoderCacheEntryHasData(nine));
    EXPECT_TRUE(ZelVideoDecoderCacheEntryHasData(tooOld));
    EXPECT_TRUE(ZelVideoDecoderCacheEntryHasData(later));
    EXPECT_FALSE(ZelVideoDecoderCacheEntryHasData(ZelVideoDecoderGetCacheEntry(&d.x, 10)));

    // A range across the wrap, and a reset that forgets everything.
    d.Put({.seq = 65535, .ts = 3});
    d.Put({.seq = 0, .ts = 3});
    // The first number may be larger than the last when the range crosses the wrap, and the last
    // one is included: packet 0 itself is emptied.
    ZelVideoDecoderMarkPacketsDecoded(&d.x, 65535, 0);
    EXPECT_FALSE(ZelVideoDecoderCacheEntryHasData(ZelVideoDecoderGetCacheEntry(&d.x, 0)));
    // Packet 11 outlived the purge and still has data here, so its entry shows that the reset
    // clears what the purge leaves. The entry is also no longer valid, not merely without data.
    ZelVideoDecoderReset(&d.x);
    EXPECT_FALSE(ZelVideoDecoderCacheEntryHasData(later));
    EXPECT_FALSE(later->isValid);
    EXPECT_EQ(log.Count("Reset video decoder for source 1234."), 1u);
}

// Arrival times are computed from one reading of the virtual clock, so the ages are exact and the
// test does not depend on how fast it runs.
TEST(VideoDecoderBase, PacketAgeOnTheVirtualClock)
{
    zeltest::VirtualClock clock;
    DecoderBase d;
    ASSERT_TRUE(d.ok());
    ZelLogCapture log("info@ZelVideoDecoderPlugIn");
    const ZelTime now = clock.Now();
    // Gives the current frame a timestamp other than the packets' 3000, so the packets tested here
    // belong to a different frame.
    d.x.currentFrame.timestamp = 1;
    // Exactly 150 ms old, in nanoseconds, and still accepted. The next packet, at 151 ms, is
    // refused, so the pair pins the limit of the default timing to the millisecond.
    ZelVideoDecoderCacheEntry *fresh = d.Put({.seq = 1, .ts = 3000, .arrival = now - 150000000});
    EXPECT_TRUE(ZelVideoDecoderCheckPacketAge(&d.x, fresh, &zelVideoDecoderDefaultTiming));
    ZelVideoDecoderCacheEntry *stale = d.Put({.seq = 2, .ts = 3000, .arrival = now - 151000000});
    EXPECT_FALSE(ZelVideoDecoderCheckPacketAge(&d.x, stale, &zelVideoDecoderDefaultTiming));
    EXPECT_EQ(log.Count("Not decoding L1 packet seq 2 ts 3000 length 8 from source 1234: too long since received (151 ms)."), 1u);
    // Refusal for age also releases the data, so a stale packet does not keep its cache entry
    // occupied.
    EXPECT_FALSE(ZelVideoDecoderCacheEntryHasData(stale));
    // Base-layer and intra packets are not aged.
    ZelVideoDecoderCacheEntry *base = d.Put({.seq = 3, .ts = 3000, .tLevel = 0, .arrival = now - 900000000});
    EXPECT_TRUE(ZelVideoDecoderCheckPacketAge(&d.x, base, &zelVideoDecoderDefaultTiming));
}

// A table of packets is checked against one stored base frame, to show which TL0 index may follow
// it. Then a contradictory base frame shows when the decoder asks its receiver for an intra frame.
TEST(VideoDecoderBase, Tl0IndexFollowsTheStoredBaseFrame)
{
    zeltest::ClientVideoHost host; // the decoder's receiver
    // The host's receiver is passed in so that intra requests arrive somewhere they can be
    // counted; the two checks of Firs at the end depend on it.
    DecoderBase d(ZEL_SOURCETYPE_InteractiveVideo, 90000, ZelAllocatorGetDefault(), host.receiver());
    ASSERT_TRUE(d.ok());
    d.SingleLayerLevels(2);
    // With one layer expected and one active, a layersCompleted of 1 means that the stored base
    // frame is complete and 0 that it is not. The rows of the table vary just that.
    d.x.layersExpected = 1;
    d.x.layersActive = 1;
    // The latest TL0 index is 255, the top of its 8-bit range, so the valid successor is 0. The
    // stored base frame on the next line has timestamp 9000.
    d.x.tl0Info[0] = {0, 255, 1};
    d.x.tl0Frame = {9000, 1};
    ZelLogCapture log("debug@ZelVideoDecoderPlugIn");
    // Each row is one packet. Index 0 follows 255 by wrapping, so it passes at level 0 once the
    // stored frame is complete, but not at level 1, since the base frame that level builds on has
    // not arrived. Index 1 would skip 0 and is refused. The last row lies 450001 ticks past the
    // stored frame, just over 5 s at 90 kHz: it passes, but is logged as a possible cycle.
    struct Case {
        const char *name;
        ZelUint8 tl0, tLevel;
        ZelUint32 ts, tl0LayersCompleted;
        bool pass;
        const char *line;
    } cases[] = {
        {"wrap: 0 follows 255", 0, 0, 12000, 1, true, nullptr},
        {"next TL0 before the previous completed", 0, 0, 12000, 0, false, "has completed only 0 layers (of target 1)"},
        {"higher level of the next TL0", 0, 1, 12000, 1, false, "packet has TL0 index 0 when latest L TL0 index is 255."},
        {"higher level of the current TL0", 255, 1, 10000, 1, true, nullptr},
        {"index skipped", 1, 0, 12000, 1, false, "packet has TL0 index 1 when latest L TL0 index is 255."},
        {"cycle: far older TL0 frame", 0, 0, 9000 + 450001, 1, true, "TL0 sequence cycle?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Records are cleared for each row, so a count of 1 below can only come from that row's
        // own check.
        log.records.clear();
        d.x.tl0Frame.layersCompleted = c.tl0LayersCompleted;
        const ZelVideoDecoderCacheEntry *e = d.Put({.seq = 40, .ts = c.ts, .tLevel = c.tLevel, .tl0 = c.tl0, .tl0Valid = 1});
        EXPECT_EQ(ZelVideoDecoderCheckTl0Index(&d.x, e, &zelVideoDecoderDefaultTiming, false) != 0, c.pass);
        if (c.line != nullptr) {
            EXPECT_EQ(log.Count(c.line), 1u);
        }
    }
    // The same index on the base layer with another timestamp asks for an intra frame.
    const ZelVideoDecoderCacheEntry *e = d.Put({.seq = 41, .ts = 9999, .tLevel = 0, .tl0 = 255, .tl0Valid = 1});
    EXPECT_FALSE(ZelVideoDecoderCheckTl0Index(&d.x, e, &zelVideoDecoderDefaultTiming, false));
    EXPECT_EQ(host.Firs(), 1);
    // ... unless an intra-frame task is running.
    d.x.outstandingIntraTasks = 1;
    EXPECT_FALSE(ZelVideoDecoderCheckTl0Index(&d.x, e, &zelVideoDecoderDefaultTiming, false));
    EXPECT_EQ(host.Firs(), 1);
}

// Takes the needed level from its starting value through 1 to nothing, and then checks the two
// conditions on the packet that may start decoding.
TEST(VideoDecoderBase, NeededLevelKeepsBaseLayerPacketsAndAsksForIntra)
{
    zeltest::ClientVideoHost host; // the decoder's receiver
    DecoderBase d(ZEL_SOURCETYPE_InteractiveVideo, 90000, ZelAllocatorGetDefault(), host.receiver());
    ASSERT_TRUE(d.ok());
    ZelLogCapture log("debug@ZelVideoDecoderPlugIn");
    ZelVideoDecoderCacheEntry *base = d.Put({.seq = 1, .ts = 10, .tLevel = 0});
    // A base-layer packet that cannot be decoded yet keeps its data, unlike the higher-level
    // packet below, and its refusal sends the intra request.
    EXPECT_FALSE(ZelVideoDecoderCheckTLayer(&d.x, base));
    EXPECT_EQ(log.Count("Not decoding L0 packet seq 1 ts 10 length 8 from source 1234: tLayer I is needed.  Preserving in buffer and requesting Intra."), 1u);
    EXPECT_TRUE(ZelVideoDecoderCacheEntryHasData(base));
    EXPECT_EQ(host.Firs(), 1);
    d.x.neededTLevel = 1;
    // Level 2 is above the needed level 1, so the packet is of no use until level 1 arrives. It is
    // discarded at once and no further intra request goes out.
    ZelVideoDecoderCacheEntry *high = d.Put({.seq = 2, .ts = 10, .tLevel = 2, .boundaries = 1});
    EXPECT_FALSE(ZelVideoDecoderCheckTLayer(&d.x, high));
    EXPECT_EQ(log.Count("tLayer 1 is needed.  Discarding."), 1u);
    EXPECT_FALSE(ZelVideoDecoderCacheEntryHasData(high));
    EXPECT_EQ(host.Firs(), 1);
    // A packet of exactly the needed level passes; with nothing needed, on the lines below, even
    // level 7 does.
    EXPECT_TRUE(ZelVideoDecoderCheckTLayer(&d.x, d.Put({.seq = 3, .ts = 10, .tLevel = 1})));
    d.x.neededTLevel = ZEL_VIDEODECODER_NEED_NOTHING;
    EXPECT_TRUE(ZelVideoDecoderCheckTLayer(&d.x, d.Put({.seq = 4, .ts = 10, .tLevel = 7})));

    // Nothing decoded: only an intra packet of the base layer may start.
    EXPECT_FALSE(ZelVideoDecoderCheckDqLayer(&d.x, d.Put({.seq = 5, .ts = 10, .tLevel = 0}), nullptr,
                                             &zelVideoDecoderDefaultTiming));
    EXPECT_EQ(log.Count("not LI when nothing decoded."), 1u);
    // The late flag is an optional output: the call above passes null for it, this one a real
    // variable.
    ZelBool late = true;
    EXPECT_TRUE(ZelVideoDecoderCheckDqLayer(&d.x, d.Put({.seq = 6, .ts = 10, .intra = 1, .tLevel = 0}), &late,
                                            &zelVideoDecoderDefaultTiming));
    // An intra packet that is not its frame's first waits for the first.
    EXPECT_FALSE(ZelVideoDecoderCheckIntra(&d.x, d.Put({.seq = 7, .ts = 20, .intra = 1, .boundaries = 1})));
    EXPECT_EQ(log.Count("packet is not first packet of Intra frame."), 1u);
    // Same frame and flags as packet 7 except that start is set, so the start flag alone decides
    // between the two results.
    EXPECT_TRUE(ZelVideoDecoderCheckIntra(&d.x, d.Put({.seq = 8, .ts = 20, .intra = 1, .start = 1, .boundaries = 1})));
}

// Covers three checks that share one decoder: whether fragments belong together, whether a packet
// fits the frame being decoded, and how layers are looked up in the level structure.
TEST(VideoDecoderBase, FragmentsCurrentDecodeAndLayerStructure)
{
    DecoderBase d;
    ASSERT_TRUE(d.ok());
    ZelLogCapture log("debug@ZelVideoDecoderPlugIn");
    // Fragments of one unit share timestamp, layers and (when asked) the intra flag.
    const ZelVideoDecoderCacheEntry *ref = d.Put({.seq = 1, .ts = 500, .tLevel = 0});
    EXPECT_TRUE(ZelVideoDecoderFragmentMatch(&d.x, ref, d.Put({.seq = 2, .ts = 500, .tLevel = 0}), true, "end"));
    EXPECT_FALSE(ZelVideoDecoderFragmentMatch(&d.x, ref, d.Put({.seq = 3, .ts = 501, .tLevel = 0}), true, "end"));
    EXPECT_EQ(log.Count("Found L0 packet seq=3 ts=501 not matching L0 packet seq=1 ts=500 from source 1234 when searching for fragmentation unit end."), 1u);
    EXPECT_FALSE(ZelVideoDecoderFragmentMatch(&d.x, ref, d.Put({.seq = 4, .ts = 500, .intra = 1, .tLevel = 0}), true, "start"));
    // The intra flag differs from the reference, just as for packet 4 above, but the third
    // argument is now false, so the flag is not compared and the fragments match.
    EXPECT_TRUE(ZelVideoDecoderFragmentMatch(&d.x, ref, d.Put({.seq = 5, .ts = 500, .intra = 1, .tLevel = 0, .layerInfo = 0}), false, "start"));
    ZelVideoDecoderCacheEntry *empty = d.Put({.seq = 6, .ts = 500, .tLevel = 0});
    // Release drops the data but leaves the header fields, which is why the message can still name
    // seq 6 and ts 500. A missing payload is a mismatch even when those fields agree.
    ZelVideoDecoderCacheEntryRelease(empty);
    EXPECT_FALSE(ZelVideoDecoderFragmentMatch(&d.x, ref, empty, true, "start"));
    EXPECT_EQ(log.Count("Found L0 packet seq=6 ts=500 from source 1234 with no cached data when searching for fragmentation unit start for seq=1."), 1u);

    // While layer 0 of the frame at 900 decodes, its next packet goes on; a base-layer packet of the
    // TL0 frame whose layer is not completed yet is late and remembered.
    d.SingleLayerLevels(2);
    // Level 0 gets a second layer with d = 1 and q = 0 beside the pair 0, 0. The layer lookups at
    // the end of the test read this same structure.
    d.x.levels[0].count = 2;
    d.x.levels[0].pairs[1][0] = 1;
    d.x.frameHasDecodedLayer = 1;
    d.x.lastDecodedValid = 1;
    // The frame being decoded is at 900 while the stored base frame is at 600 with one layer
    // completed, so its second layer, d = 1, can still arrive late.
    d.x.decodingTimestamp = d.x.currentFrame.timestamp = 900;
    d.x.tl0Frame = {600, 1};
    // Starts as true so that the first call has to clear it; a check that left the flag alone
    // would fail the test.
    ZelBool late = true;
    EXPECT_TRUE(ZelVideoDecoderCheckCurrentDecode(&d.x, d.Put({.seq = 20, .ts = 900}), &late, &zelVideoDecoderDefaultTiming));
    EXPECT_FALSE(late);
    EXPECT_FALSE(ZelVideoDecoderCheckCurrentDecode(&d.x, d.Put({.seq = 22, .ts = 600, .tLevel = 0, .dLevel = 1}), &late,
                                                   &zelVideoDecoderDefaultTiming));
    EXPECT_TRUE(late);
    // Packet 22 was remembered first. Packet 21 is earlier, so it replaces 22 as the earliest late
    // packet; a later one must not move that mark forward.
    EXPECT_FALSE(ZelVideoDecoderCheckCurrentDecode(&d.x, d.Put({.seq = 21, .ts = 600, .tLevel = 0, .dLevel = 1}), &late,
                                                   &zelVideoDecoderDefaultTiming));
    EXPECT_TRUE(d.x.earliestLateValid);
    EXPECT_EQ(d.x.earliestLateSeq, 21);
    EXPECT_EQ(log.Count("Not decoding late S0 packet seq 21 ts 600 length 8 from source 1234: 0 current decode tasks active (0 total) of frame with ts 900 d=0 q=0."), 1u);
    // A packet of the same frame went through above. Once the frame is an IDR start, such a packet
    // has to wait.
    d.x.decodingIdrStart = 1;
    EXPECT_FALSE(ZelVideoDecoderCheckCurrentDecode(&d.x, d.Put({.seq = 23, .ts = 900}), &late, &zelVideoDecoderDefaultTiming));
    EXPECT_EQ(log.Count("of frame with ts 900 d=0 q=0 (IDR start)."), 1u);

    // Layer indices and counts of the structure.
    EXPECT_EQ(ZelVideoDecoderGetLayerIndex(&d.x, 0, 1, 0), 1);
    // The structure holds no pair with d = 2 at level 0 and no level 2 at all. Both lookups give
    // -1, which callers must test before using the result as an index.
    EXPECT_EQ(ZelVideoDecoderGetLayerIndex(&d.x, 0, 2, 0), -1);
    EXPECT_EQ(ZelVideoDecoderGetLayerIndex(&d.x, 2, 0, 0), -1);
    EXPECT_EQ(ZelVideoDecoderGetNumLayers(&d.x, 0), 2);
    // The count is capped by maxLayers, so two layers in the structure are reported as 1. An
    // unknown level still gives -1 and not the cap.
    d.x.maxLayers = 1;
    EXPECT_EQ(ZelVideoDecoderGetNumLayers(&d.x, 0), 1);
    EXPECT_EQ(ZelVideoDecoderGetNumLayers(&d.x, 2), -1);
}

// Goes through the reasons for holding back a decoded picture, one per block. The blocks share
// info and rate, so a block that changes a flag in info sets it back before it ends.
TEST(VideoDecoderBase, DisplayDecisionByAgeConcealmentAndClockRate)
{
    // Lives for the whole test, while the decoders in the inner scopes come and go beneath the one
    // log capture.
    DecoderBase keepsTheLogUp;
    ZelLogCapture log("debug@ZelVideoDecoderPlugIn");
    ZelDecodedImageInfo info;
    ZelDecodedImageInfoConstructDefault(&info);
    ZelInt64 rate = 0;
    // The field older counts samples behind the latest received timestamp. Each limit is tested at
    // its edge: 90000 samples, 1 s, is shown and 90001 is not, while interactive video already
    // stops after 45000 samples, 0.5 s.
    struct AgeCase {
        ZelInt32 sourceType;
        ZelUint32 older;
        bool shown;
        const char *line;
    } ageCases[] = {
        {ZEL_SOURCETYPE_InteractiveOther, 90000, true, nullptr},
        {ZEL_SOURCETYPE_InteractiveOther, 90001, false,
         "frame is 90001 samples older than latest received (109999 vs. 200000), threshold for video is 1.000000000 s (90000 samples at 90000 samples per sec )."},
        {ZEL_SOURCETYPE_InteractiveVideo, 45000, true, nullptr},
        {ZEL_SOURCETYPE_InteractiveVideo, 45001, false, "threshold for video is 0.500000000 s (45000 samples"},
        {ZEL_SOURCETYPE_NoninteractiveVideo, 90001, false, "threshold for application is 1.000000000 s"},
    };
    for (const auto &c : ageCases) {
        SCOPED_TRACE(c.older);
        DecoderBase d(c.sourceType);
        ASSERT_TRUE(d.ok());
        log.records.clear();
        d.x.latestReceivedTimestamp = 200000;
        // For 90001 this gives 200000 - 90001 = 109999, the timestamp that the expected message
        // quotes.
        info.timestamp = 200000 - c.older;
        EXPECT_EQ(ZelVideoDecoderDisplayCurrentFrame(&d.x, &info, 1000000000, &rate, &zelVideoDecoderDefaultTiming) != 0,
                  c.shown);
        if (c.line != nullptr) {
            EXPECT_EQ(log.Count(c.line), 1u);
        }
        // Off when the limit is the largest time.
        ZelVideoDecoderTimingConfig off = zelVideoDecoderDefaultTiming;
        // Both limits are lifted, since which of them applies depends on the source type. The same
        // picture that may just have been refused is then shown.
        off.maxFrameAge = off.maxFrameAgeType2 = INT64_MAX;
        EXPECT_TRUE(ZelVideoDecoderDisplayCurrentFrame(&d.x, &info, 1100000000, &rate, &off));
    }
    {
        DecoderBase d;
        ASSERT_TRUE(d.ok());
        info.display = 0;
        EXPECT_FALSE(ZelVideoDecoderDisplayCurrentFrame(&d.x, &info, 1200000000, &rate, &zelVideoDecoderDefaultTiming));
        EXPECT_EQ(log.Count("decoded image info has display == false"), 1u);
        info.display = 1;
    }
    {
        // Pictures come three times as fast as the clock: the third in a row above 180000 Hz is refused.
        DecoderBase d;
        ASSERT_TRUE(d.ok());
        const ZelTime second = 1000000000;
        std::vector<bool> shown;
        for (int i = 0; i < 5; ++i) {
            // 270000 samples for each second of display time, against a nominal 90000. The first
            // picture has no predecessor to measure from, the next two raise the excess count to 1
            // and 2, and the fourth reaches the cutoff of 3, so the expected results are three
            // shown and two refused.
            info.timestamp = ZelUint32(270000 * i);
            // Keeps the age at zero, so that only the measured clock rate can cause a refusal in
            // this block.
            d.x.latestReceivedTimestamp = info.timestamp;
            shown.push_back(ZelVideoDecoderDisplayCurrentFrame(&d.x, &info, second * (10 + i), &rate,
                                                               &zelVideoDecoderDefaultTiming) != 0);
        }
        EXPECT_EQ(shown, (std::vector<bool>{true, true, true, false, false}));
        EXPECT_EQ(rate, 270000);
        EXPECT_EQ(log.Count("measured clock rate (currently 270000) has been more than 180000 for 3 frames (cutoff is 3)."), 1u);
        // At or below the limit the count returns to 0.
        info.timestamp = ZelUint32(270000 * 4 + 90000);
        d.x.latestReceivedTimestamp = info.timestamp;
        EXPECT_TRUE(ZelVideoDecoderDisplayCurrentFrame(&d.x, &info, second * 60, &rate, &zelVideoDecoderDefaultTiming));
        EXPECT_LE(rate, 180000);
        EXPECT_EQ(d.x.clockRateExcess, 0u);
        // Interpolated pictures are not measured.
        info.interpolated = 1;
        EXPECT_TRUE(ZelVideoDecoderDisplayCurrentFrame(&d.x, &info, second * 61, &rate, &zelVideoDecoderDefaultTiming));
        EXPECT_EQ(rate, -1);
        info.interpolated = 0;
    }
    {
        DecoderBase d(ZEL_SOURCETYPE_NoninteractiveVideo);
        ASSERT_TRUE(d.ok());
        d.x.layersExpected = 2;
        // One of two expected layers is complete, so the rest of the picture is concealed. For an
        // application source that is reason enough to hold it back.
        d.x.currentFrame.layersCompleted = 1;
        info.timestamp = 0;
        EXPECT_FALSE(ZelVideoDecoderDisplayCurrentFrame(&d.x, &info, 1, &rate, &zelVideoDecoderDefaultTiming));
        EXPECT_EQ(log.Count("application frame has concealment (frame has completed 1 layers of 2)"), 1u);
    }
}

// Global because the writer callback gets only the decoder, the bytes and their length, with no
// pointer to the caller's data. A test has to clear it before recording.
std::vector<ZelUint8> gRecorded;
void Record(ZelVideoDecoder *, const void *bytes, ZelUint32 length)
{
    const auto *p = static_cast<const ZelUint8 *>(bytes);
    gRecorded.insert(gRecorded.end(), p, p + length);
}

// Pins the byte layout of recorded events. The events are written one after another and compared
// as a single stream, so a wrong length in one shifts the bytes that follow.
TEST(VideoDecoderBase, DebugRecordingBytes)
{
    DecoderBase d;
    ASSERT_TRUE(d.ok());
    ZelVideoDecoderEvent ev{};
    ZelVideoDecoderWriteEvent(&d.x, &ev); // no writer: nothing
    gRecorded.clear();
    d.x.recordingWriter = Record;
    ZelDataBuffer unit;
    ASSERT_NE(ZelDataBufferConstruct(&unit, 8, ZelAllocatorGetDefault()), nullptr);
    const ZelUint8 b[3] = {0xAA, 0xBB, 0xCC};
    ZelDataBufferWriteBytes(&unit, b, 3);
    unit.length = 3;
    ev = {};
    ev.kind = ZEL_VIDEODECODEREVENT_CodedUnit;
    ev.unit = &unit;
    ev.intra = 1;
    ev.spatialLayer = 2;
    ev.temporalLevel = 3;
    ev.sequenceNumber = 0x1234;
    ev.timestamp = 0x01020304;
    ZelVideoDecoderWriteEvent(&d.x, &ev);
    ev = {};
    ev.kind = ZEL_VIDEODECODEREVENT_PictureTaken;
    ev.value8 = 1;
    ZelVideoDecoderWriteEvent(&d.x, &ev);
    // The event is not cleared here, so value8 still holds 1. A frame reset writes its kind byte
    // alone and ignores the leftover.
    ev.kind = ZEL_VIDEODECODEREVENT_FrameReset;
    ZelVideoDecoderWriteEvent(&d.x, &ev);
    ev.kind = ZEL_VIDEODECODEREVENT_Value16;
    ev.value16 = 0xBEEF;
    ZelVideoDecoderWriteEvent(&d.x, &ev);
    ev.kind = ZEL_VIDEODECODEREVENT_Value32;
    ev.value32 = 0xDEADBEEF;
    ZelVideoDecoderWriteEvent(&d.x, &ev);
    // A kind outside the named ones is still recorded, as its single kind byte.
    ev.kind = 9;
    ZelVideoDecoderWriteEvent(&d.x, &ev);
    ZelDataBufferDestruct(&unit);
    // A coded unit is kind 0, a 32-bit length of 3, the three bytes, then intra, spatial layer,
    // temporal level, sequence number and timestamp. Numbers are little-endian: 0x1234 becomes
    // 0x34, 0x12. After it come 1, 1 for the picture taken, 2 for the reset, 4 with two bytes, 6
    // with four bytes, and the bare 9.
    EXPECT_EQ(gRecorded, (std::vector<ZelUint8>{0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC, 1, 2, 3, 0x34, 0x12, 4, 3, 2, 1,
                                                1, 1, 2, 4, 0xEF, 0xBE, 6, 0xEF, 0xBE, 0xAD, 0xDE, 9}));
}

// A codec of the base alone, for a receiver that needs a decoder of the line's codec of its own.
ZelVideoDecoder *BaseOnlyConstruct(const ZelSource *source, const ZelMedia *media, void *host, ZelUintPtr registration,
                                   ZelAllocator *allocator);
void BaseOnlyDestruct(ZelVideoDecoder *x)
{
    // The allocator is read out first, because the decoder's fields must not be used once it has
    // been destructed. The size given back has to equal the size allocated in BaseOnlyConstruct.
    ZelAllocator *allocator = x->allocator;
    ZelVideoDecoderDestruct(x);
    ZelAllocatorDeallocate(allocator, x, sizeof *x);
}
// Table and constructor refer to each other, hence the declaration ahead of both. Only
// construction and destruction are filled in, so a decoder with this table must not be asked to do
// anything else.
const ZelVideoDecoderPlugIn kBaseOnly = {BaseOnlyConstruct, BaseOnlyDestruct, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
ZelVideoDecoder *BaseOnlyConstruct(const ZelSource *source, const ZelMedia *media, void *host, ZelUintPtr registration,
                                   ZelAllocator *allocator)
{
    auto *x = static_cast<ZelVideoDecoder *>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoDecoder)));
    if (x == nullptr) return nullptr;
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    // On success the caller owns the decoder and releases it through BaseOnlyDestruct. On failure
    // only the raw memory is left to free, since the base has undone its own part.
    if (ZelVideoDecoderConstruct(x, source, media, host, &kBaseOnly, registration, allocator) != nullptr) return x;
    ZelAllocatorDeallocate(allocator, x, sizeof *x);
    return nullptr;
}

// Follows a picture from the decoder to the owner of the session, first through the receiver and
// then through a catching host, and checks the size and time it arrives with.
TEST(VideoDecoderBase, DisplayedFrameCarriesTheDescriptionsNameAndTimes)
{
    zeltest::ClientVideoHost host; // the decoder's receiver
    DecoderBase d(ZEL_SOURCETYPE_InteractiveVideo, 90000, ZelAllocatorGetDefault(), host.receiver());
    ASSERT_TRUE(d.ok());
    // The receiver times frames by the clock of its own decoder of the line's codec, from the far
    // end's report: RTP timestamp 0 at 5 s.
    ZelClientPlugInHost *own = host.MakeReceiverDecoder("preVP9", &kBaseOnly, 0);
    ASSERT_NE(own, nullptr);
    host.SetReference(0, 5000000000);
    ZelVideoFrame picture;
    ASSERT_TRUE(zeltest::MakeI420(&picture, 64, 48, [](int, ZelUint32, ZelUint32) { return ZelUint8(100); }));
    d.x.numSpatialLayers = 1;
    d.x.layersActive = 1;
    d.x.currentFrame.layersCompleted = 1;
    d.x.spatial[0] = {64, 48, 33333333};
    ZelDecodedImageInfo info;
    ZelDecodedImageInfoConstructDefault(&info);
    // 90000 ticks after RTP timestamp 0 is 1 s at 90 kHz. Added to the reference of 5 s, this
    // gives the 6000000000 ns expected for both deliveries.
    info.timestamp = 90000;
    const ZelUint32 widths[1] = {64}, heights[1] = {48}, margins[1] = {0};
    ZelLogCapture log("warning@ZelVideoDecoderPlugIn");
    ZelVideoDecoderDisplayVideoFrame(&d.x, &info, &picture, widths, heights, margins, margins, 1, 1, 0, 0, 30);
    // Through the receiver to the session's owner, its time from the receiver's sender report.
    ASSERT_EQ(host.delivered.size(), 1u);
    EXPECT_EQ(host.delivered[0].width, 64u);
    EXPECT_EQ(host.delivered[0].codecMimeType, "preVP9");
    EXPECT_EQ(host.delivered[0].timestamp, 6000000000);
    EXPECT_EQ(log.records.size(), 0u);
    // A plug-in that embeds the decoder gets the frame with the decoder's registration word.
    zeltest::ClientVideoHost::CatchDecoder(&d.x.header);
    ZelVideoDecoderDisplayVideoFrame(&d.x, &info, &picture, widths, heights, margins, margins, 1, 1, 0, 0, 30);
    ASSERT_EQ(host.delivered.size(), 2u);
    EXPECT_EQ(host.delivered[1].word, ZelUintPtr(7));
    EXPECT_EQ(host.delivered[1].timestamp, 6000000000);
    // A decoded size that disagrees with the signalled one is taken, with a warning.
    const ZelUint32 other[1] = {32};
    ZelVideoDecoderDisplayVideoFrame(&d.x, &info, &picture, other, heights, margins, margins, 1, 1, 0, 0, 30);
    EXPECT_EQ(log.Count("Decoder reported source 1234 layer 0 has resolution 32 x 48, but SS info reports resolution 64 x 48"), 1u);
    // A cropped layer: the signalled size is the coded one, the decoded size the cropped one plus
    // the crop sums; agreeing, they are taken silently. Cropped by other sums, they disagree.
    const ZelUint32 croppedWidths[1] = {60}, croppedHeights[1] = {40}, widthCrop[1] = {4}, heightCrop[1] = {8};
    // Earlier records are dropped because the next check expects no size warning at all, and the
    // 32 x 48 case has just logged one.
    log.records.clear();
    // 60 + 4 = 64 and 40 + 8 = 48, so the cropped size plus the crop sums equals the signalled
    // size.
    ZelVideoDecoderDisplayVideoFrame(&d.x, &info, &picture, croppedWidths, croppedHeights, widthCrop, heightCrop, 1, 1, 0, 0, 30);
    EXPECT_EQ(log.Count("Decoder reported source"), 0u);
    // The height crop is now 0, so 40 + 0 does not reach 48. The warning quotes the cropped size,
    // 60 x 40, not the sum.
    ZelVideoDecoderDisplayVideoFrame(&d.x, &info, &picture, croppedWidths, croppedHeights, widthCrop, margins, 1, 1, 0, 0, 30);
    EXPECT_EQ(log.Count("Decoder reported source 1234 layer 0 has resolution 60 x 40, but SS info reports resolution 64 x 48"), 1u);
    ZelVideoFrameDestruct(&picture);
    host.DropReceiverDecoder(own);
}

} // namespace videodecoderbase
