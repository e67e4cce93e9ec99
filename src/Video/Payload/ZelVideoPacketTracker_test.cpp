/*
 * Drives the tracker through a small wrapper that plays the codec tracker: it places packets by
 * sequence number, fills their entries and records both callbacks in order. The tests then call
 * single operations on the raw tracker and compare entry states and recorded callbacks. Several of
 * them write tracker fields directly to reach a state that the wrapper does not produce. The first
 * packet goes in through Begin, because Arrive measures from the number stored at head.
 */
#include "Video/Payload/ZelVideoPacketTracker.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

using Report = std::pair<ZelUint16, ZelUint32>;

// The defaults describe a base-layer packet without frame edges or layer bounds, so a packet given
// no values counts as received but cannot advance the last completed position.
struct TrackedPacket {
    ZelUint8 tl0 = 0;
    ZelUint8 temporal = 0;
    bool start = false;
    bool end = false;
    ZelUint8 first = ZEL_VIDEOPACKETTRACKER_NO_LAYER;
    ZelUint8 last = ZEL_VIDEOPACKETTRACKER_NO_LAYER;
    ZelUint16 keyFrame = 0;
};

// A tracker with its callbacks recorded, driven the way a codec tracker drives it.
class Tracker {
public:
    explicit Tracker(ZelUint32 entries = 1024, ZelAllocator *allocator = ZelAllocatorGetDefault())
    {
        EXPECT_TRUE(ZelVideoPayloadInitialize());
        // The wrapper passes itself as context so that the static callbacks can find its vectors.
        // Reset follows only on success, as construction leaves the entries unset.
        ok_ = ZelVideoPacketTrackerConstruct(&t_, entries, Needed, NotNeeded, this, allocator) != nullptr;
        if (ok_) ZelVideoPacketTrackerReset(&t_, false, false);
    }
    ~Tracker()
    {
        // After a failed construction there is no array to give back, but the initialise call
        // still has to be matched.
        if (ok_) ZelVideoPacketTrackerDestruct(&t_);
        ZelVideoPayloadUninitialize();
    }
    // A copy would share the entry array, freeing it twice, and its context would still point at
    // the first wrapper.
    Tracker(const Tracker &) = delete;
    Tracker &operator=(const Tracker &) = delete;
    bool ok() const { return ok_; }
    ZelVideoPacketTracker *get() { return &t_; }


    // The first packet of the stream, at index 0.
    ZelUint32 Begin(ZelUint16 seq, const TrackedPacket &p = {})
    {
        // Reset puts head at 0, and all later index arithmetic starts from the number stored
        // there.
        t_.packetEntries[0].sequenceNumber = seq;
        Fill(0, seq, p);
        return 0;
    }
    // A later packet: a gap ahead of head becomes missing, an older one cancels its NACK.
    ZelUint32 Arrive(ZelUint16 seq, const TrackedPacket &p = {})
    {
        // Worked out before head moves, as the index is relative to the current head.
        const ZelUint32 g = ZelVideoPacketTrackerIndexOf(&t_, seq);
        const ZelUint16 headSeq = ZelVideoPacketTrackerSequenceNumberAt(&t_, t_.head);
        // The signed 16-bit difference sees through the wrap: 1 after 65535 gives 2 and counts as
        // ahead.
        if (ZelInt16(ZelUint16(seq - headSeq)) > 0)
            ZelVideoPacketTrackerUpdateLastEntry(&t_, g);
        else
            ZelVideoPacketTrackerSetNotNeeded(&t_, g, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received);
        // Filled last, since moving head clears the layer bounds of the new entry and leaves its
        // state to the caller.
        Fill(g, seq, p);
        return g;
    }
    // Meaningful for numbers inside the window; one outside it yields the state of whichever entry
    // it wraps onto.
    ZelUint32 StateOf(ZelUint16 seq) { return t_.packetEntries[ZelVideoPacketTrackerIndexOf(&t_, seq)].state; }

    std::vector<ZelUint16> needed;
    std::vector<Report> notNeeded;

private:
    void Fill(ZelUint32 g, ZelUint16 seq, const TrackedPacket &p)
    {
        ZelVideoPacketTrackerEntry &e = t_.packetEntries[g];
        e.state = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received;
        e.sequenceNumber = seq;
        e.neededPending = 0;
        e.tl0Index = p.tl0;
        e.temporalLayer = p.temporal;
        e.frameStart = p.start;
        e.frameEnd = p.end;
        // With the layer fixed at 0, a first of 0 makes a frame start bounded and a last of 0
        // makes a frame end bounded.
        e.layerReference = 0;
        e.firstLayer = p.first;
        e.lastLayer = p.last;
        e.keyFrameIndex = p.keyFrame;
    }
    static void Needed(ZelVideoPacketTracker *t, ZelUint16 seq) { static_cast<Tracker *>(t->context)->needed.push_back(seq); }
    static void NotNeeded(ZelVideoPacketTracker *t, ZelUint16 seq, ZelUint32 reason)
    {
        static_cast<Tracker *>(t->context)->notNeeded.emplace_back(seq, reason);
    }
    ZelVideoPacketTracker t_;
    bool ok_ = false;
};

constexpr ZelUint32 kMissing = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Missing;
constexpr ZelUint32 kNotNeeded = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_NotNeeded;
constexpr ZelUint32 kReceived = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received;
constexpr ZelUint32 kTentative = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativeMissing;

TEST(VideoPacketTracker, WindowOf32767ConstructsAnd32768IsRefused)
{
    ZelLedgerAllocator ledger;
    ZelVideoPacketTracker t;
    ASSERT_NE(ZelVideoPacketTrackerConstruct(&t, 32767, nullptr, nullptr, nullptr, ledger), nullptr);
    ZelVideoPacketTrackerReset(&t, true, false);
    ZelVideoPacketTrackerDestruct(&t);
    EXPECT_EQ(ZelVideoPacketTrackerConstruct(&t, 32768, nullptr, nullptr, nullptr, ledger), nullptr);
    // Zero outstanding shows that the destructed window was returned and that the refused size
    // left nothing allocated.
    EXPECT_EQ(ledger.outstanding(), 0u);
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelVideoPacketTracker x;
        // A null result leaves the tracker unset, so it is destructed only when construction
        // succeeded.
        if (ZelVideoPacketTrackerConstruct(&x, 1024, nullptr, nullptr, nullptr, l) != nullptr) ZelVideoPacketTrackerDestruct(&x);
    });
}

TEST(VideoPacketTracker, AGapBecomesMissingAndIsReportedOnce)
{
    Tracker t;
    ASSERT_TRUE(t.ok());
    t.Begin(100);
    t.Arrive(103);
    EXPECT_EQ(t.StateOf(101), kMissing);
    EXPECT_EQ(t.StateOf(102), kMissing);
    EXPECT_EQ(t.StateOf(103), kReceived);
    ZelVideoPacketTrackerMakeNeededCallbacks(t.get());
    // The second pass finds nothing pending, so each number appears once in the list.
    ZelVideoPacketTrackerMakeNeededCallbacks(t.get());
    EXPECT_EQ(t.needed, (std::vector<ZelUint16>{101, 102}));
    // 102 arrives: its request is cancelled as received.
    t.Arrive(102);
    EXPECT_EQ(t.notNeeded, (std::vector<Report>{{102, kReceived}}));
    // The first arrival cleared calledNeeded, leaving no request to withdraw.
    t.Arrive(102);
    EXPECT_EQ(t.notNeeded.size(), 1u) << "only a reported packet is cancelled, once";
}

TEST(VideoPacketTracker, SequenceNumbersAndTheRingWrap)
{
    Tracker t(8);
    ASSERT_TRUE(t.ok());
    t.Begin(65535);
    // In a ring of 8, 65535 sits at index 0, the missing 0 at index 1 and this packet at index 2.
    t.Arrive(1);
    EXPECT_EQ(t.StateOf(0), kMissing);
    ZelVideoPacketTrackerMakeNeededCallbacks(t.get());
    EXPECT_EQ(t.needed, (std::vector<ZelUint16>{0}));
    // The ring index wraps; when 8 takes the entry of the reported 0, 0 leaves the window as purged.
    for (ZelUint16 s = 2; s <= 7; ++s) t.Arrive(s);
    EXPECT_TRUE(t.notNeeded.empty());
    // 7 took index 0, so 8 lands on index 1, where the requested 0 was still missing.
    t.Arrive(8);
    EXPECT_EQ(t.notNeeded, (std::vector<Report>{{0, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Purged}}));
    EXPECT_EQ(ZelVideoPacketTrackerSequenceNumberAt(t.get(), t.get()->head), 8);
    EXPECT_EQ(ZelVideoPacketTrackerSequenceNumberAt(t.get(), ZelVideoPacketTrackerIndexOf(t.get(), 2)), 2);
    // 65515 is 29 behind 8, which sits at index 1; 1 - 29 wraps to index 4. That entry stands for
    // 3, which is 65515 plus 24, three turns of the ring.
    EXPECT_EQ(ZelVideoPacketTrackerSequenceNumberAt(t.get(), ZelVideoPacketTrackerIndexOf(t.get(), 65535 - 20)), ZelUint16(65535 - 20 + 24))
        << "a number far behind maps into the ring modulo its size";
}

TEST(VideoPacketTracker, TentativeEntriesLeavingTheWindowAreReportedAsTentativePurged)
{
    Tracker t(8);
    ASSERT_TRUE(t.ok());
    t.Begin(10);
    const ZelUint32 g = t.Arrive(13);
    // The marking walk stops short of this index, which holds 10, so it covers just 12 and 11.
    t.get()->lastCompleted = 0;
    ZelVideoPacketTrackerMarkTentativeMissingBefore(t.get(), g);
    EXPECT_EQ(t.needed, (std::vector<ZelUint16>{12, 11}));
    EXPECT_EQ(t.StateOf(11), kTentative);
    // 14 to 17 use free entries and 18 replaces 10; 19 then pushes out 11 and 20 pushes out 12, so
    // the reports come oldest first although the requests went newest first.
    for (ZelUint16 s = 14; s <= 20; ++s) t.Arrive(s);
    EXPECT_EQ(t.notNeeded, (std::vector<Report>{{11, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativePurged},
                                                {12, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativePurged}}));
}

TEST(VideoPacketTracker, ResetReportsEveryReportedEntryWithItsReason)
{
    struct Case {
        bool destructing;
        ZelUint32 missingReason, tentativeReason;
    };
    // An ordinary reset tells a missing packet (5, purged) from a tentative one (6, tentative
    // purged); destruction gives 7 for both.
    for (const Case c : {Case{false, 5, 6}, Case{true, 7, 7}}) {
        Tracker t;
        ASSERT_TRUE(t.ok());
        t.Begin(200);
        t.Arrive(203);
        ZelVideoPacketTrackerMakeNeededCallbacks(t.get()); // 201 and 202 reported
        const ZelUint32 g = t.Arrive(206);                 // 204 and 205 pending, not reported
        // Only the state is changed, so the request already recorded for 202 is still open when
        // Reset runs.
        t.get()->packetEntries[ZelVideoPacketTrackerIndexOf(t.get(), 202)].state = kTentative;
        (void)g;
        ZelVideoPacketTrackerReset(t.get(), true, c.destructing);
        EXPECT_EQ(t.notNeeded, (std::vector<Report>{{201, c.missingReason}, {202, c.tentativeReason}}));
        EXPECT_EQ(t.get()->head, 0u);
        EXPECT_FALSE(t.get()->completedValid);
        // Entry 3 held the received 203, which shows that entries without an open request are
        // cleared too.
        EXPECT_EQ(t.get()->packetEntries[3].state, ZelUint32(ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Unmentioned));
        EXPECT_EQ(t.get()->packetEntries[3].firstLayer, ZEL_VIDEOPACKETTRACKER_NO_LAYER);
    }
}

TEST(VideoPacketTracker, ARangeBetweenCompleteFramesOfConsecutiveTl0IndicesIsNotNeeded)
{
    struct Case {
        ZelUint8 nextTl0;
        ZelUint8 nextTemporal;
        bool nextStartBounded;
        bool notNeeded;
    };
    // The earlier packet has index 7. A base-layer successor must be a bounded start with index 8,
    // so 9 and the unbounded 8 fail; in temporal layer 2 it must stay at 7, so 7 passes without
    // bounds and 8 fails.
    const Case cases[] = {{8, 0, true, true}, {9, 0, true, false}, {8, 0, false, false}, {7, 2, false, true},
                          {8, 2, false, false}};
    for (const Case &c : cases) {
        Tracker t;
        ASSERT_TRUE(t.ok());
        TrackedPacket end;
        // A bounded frame end, without which a base-layer packet cannot open a range.
        end.tl0 = 7;
        end.end = true;
        end.first = 0;
        end.last = 0;
        t.Begin(500, end);
        TrackedPacket next;
        next.tl0 = c.nextTl0;
        next.temporal = c.nextTemporal;
        next.start = true;
        next.first = c.nextStartBounded ? 0 : ZEL_VIDEOPACKETTRACKER_NO_LAYER;
        t.Arrive(504, next);
        // The requests go out first so that settling the range has something to withdraw.
        ZelVideoPacketTrackerMakeNeededCallbacks(t.get());
        ASSERT_EQ(t.needed.size(), 3u);
        ZelVideoPacketTrackerSetRangeNotNeededBackward(t.get(), ZelVideoPacketTrackerIndexOf(t.get(), 504));
        for (ZelUint16 s = 501; s <= 503; ++s) EXPECT_EQ(t.StateOf(s), c.notNeeded ? kNotNeeded : kMissing) << int(c.nextTl0);
        EXPECT_EQ(t.notNeeded.size(), c.notNeeded ? 3u : 0u);
        if (c.notNeeded) {
            // The range is settled from its older end, so 501 is reported first.
            EXPECT_EQ(t.notNeeded[0], (Report{501, kNotNeeded}));
        }
    }
}

TEST(VideoPacketTracker, ForwardRangeAndKeyFramesThatDiffer)
{
    Tracker t;
    ASSERT_TRUE(t.ok());
    TrackedPacket end;
    // Frame edges and the indices 1 and 2 fit together, leaving the key frame as the one thing
    // that blocks the range.
    end.tl0 = 1;
    end.end = true;
    end.first = end.last = 0;
    t.Begin(10, end);
    TrackedPacket start;
    start.tl0 = 2;
    start.start = true;
    start.first = start.last = 0;
    start.keyFrame = 1; // another key frame: never one range
    t.Arrive(13, start);
    ZelVideoPacketTrackerSetRangeNotNeededForward(t.get(), 0);
    EXPECT_EQ(t.StateOf(11), kMissing);
    // Matching the key frame alone turns the refusal into a settled range.
    t.get()->packetEntries[ZelVideoPacketTrackerIndexOf(t.get(), 13)].keyFrameIndex = 0;
    ZelVideoPacketTrackerSetRangeNotNeededForward(t.get(), 0);
    EXPECT_EQ(t.StateOf(11), kNotNeeded);
    EXPECT_EQ(t.StateOf(12), kNotNeeded);
}

TEST(VideoPacketTracker, BoundsAreInheritedWithinATl0IndexAndIntoTheNextOne)
{
    struct Case {
        ZelUint8 tl0;
        bool start;
        ZelUint8 temporal;
        bool inherits;
    };
    // The same index inherits even without a frame start. The next index, 5, inherits only at a
    // base-layer frame start whose layer 0 equals the first layer of the earlier packet, and 6
    // skips an index.
    for (const Case c : {Case{4, false, 1, true}, Case{5, true, 0, true}, Case{5, false, 0, false}, Case{6, true, 0, false}}) {
        Tracker t;
        ASSERT_TRUE(t.ok());
        TrackedPacket prev;
        prev.tl0 = 4;
        prev.first = 0;
        prev.last = 2;
        t.Begin(1000, prev);
        TrackedPacket p;
        p.tl0 = c.tl0;
        p.start = c.start;
        p.temporal = c.temporal;
        const ZelUint32 g = t.Arrive(1001, p);
        // Packet 1000 is the nearest received one behind, so its bounds 0 and 2 are the ones
        // offered.
        ZelVideoPacketTrackerSetDqBoundsFromPrevious(t.get(), g);
        EXPECT_EQ(t.get()->packetEntries[g].lastLayer, c.inherits ? 2 : ZEL_VIDEOPACKETTRACKER_NO_LAYER) << int(c.tl0);
    }
}

TEST(VideoPacketTracker, LastCompletedFollowsBoundedPacketsUpToTheFirstGap)
{
    Tracker t;
    ASSERT_TRUE(t.ok());
    TrackedPacket bounded;
    bounded.first = bounded.last = 0;
    t.Begin(300, bounded);
    // Set by hand, since UpdateLastCompleted moves the position but does not switch completion on;
    // lastCompleted is still index 0, which holds 300.
    t.get()->completedValid = 1;
    t.Arrive(301, bounded);
    t.Arrive(302, bounded);
    t.Arrive(305, bounded);
    EXPECT_TRUE(ZelVideoPacketTrackerUpdateLastCompleted(t.get(), ZelVideoPacketTrackerIndexOf(t.get(), 305)));
    EXPECT_EQ(ZelVideoPacketTrackerSequenceNumberAt(t.get(), t.get()->lastCompleted), 302) << "303 is missing";
    // Needed callbacks start at the last completed packet.
    ZelVideoPacketTrackerMakeNeededCallbacks(t.get());
    EXPECT_EQ(t.needed, (std::vector<ZelUint16>{303, 304}));
    // Fills the gap with a packet that has no bounds, so the walk from 302 stops there and returns
    // false, with 304 still missing behind it.
    t.Arrive(303);
    ZelLogCapture log("debug@ZelVideoPacketTracker");
    EXPECT_FALSE(ZelVideoPacketTrackerUpdateLastCompleted(t.get(), ZelVideoPacketTrackerIndexOf(t.get(), 303)));
    EXPECT_EQ(log.Count("Received packet 303 with no earlier missing packets does not have bounding DQ info"), 1u);
}

TEST(VideoPacketTracker, WithoutCompletedPacketsAGapMustLieBeforeTheEarliest)
{
    Tracker t(16);
    ASSERT_TRUE(t.ok());
    t.Begin(50);
    t.Arrive(51);
    ZelLogCapture log("debug@ZelVideoPacketTracker");
    // 50 at index 0 stays the earliest, and the entries from 15 down to 2 are unmentioned, so no
    // gap is found before head at index 1.
    EXPECT_FALSE(ZelVideoPacketTrackerUpdateLastCompleted(t.get(), 1));
    EXPECT_EQ(log.Count("No space for missing or tentative-missing packet found before earliest received packet"), 1u);
    // A packet older than the earliest received one moves it back; a gap before it is what is asked for.
    t.Arrive(55);
    t.get()->lastCompleted = ZelVideoPacketTrackerIndexOf(t.get(), 55);
    // 53 is stored before the update runs. It lies 2 before the recorded 55, so it becomes the
    // earliest, and the first step back meets the missing 52.
    EXPECT_TRUE(ZelVideoPacketTrackerUpdateLastCompleted(t.get(), t.Arrive(53))) << "52 is missing before 53";
    EXPECT_EQ(ZelVideoPacketTrackerSequenceNumberAt(t.get(), t.get()->lastCompleted), 53);
}

TEST(VideoPacketTracker, AFrameStartThatCompletesTheStreamSettlesTheGaps)
{
    Tracker t(16);
    ASSERT_TRUE(t.ok());
    t.Begin(20);
    const ZelUint32 g = t.Arrive(24);
    // Requests 21 to 23 while 24 is head; the gap that opens with 27 stays pending.
    ZelVideoPacketTrackerMakeNeededCallbacks(t.get());
    t.Arrive(27);
    // Entries before 24 back to the last completed one (index 0) become not needed.
    ZelVideoPacketTrackerSetMissingNotNeededBefore(t.get(), g);
    // Switched on after the call, so the walk above was bounded by head and passed the received 20
    // and the unmentioned entries unchanged.
    t.get()->completedValid = 1;
    for (ZelUint16 s = 21; s <= 23; ++s) EXPECT_EQ(t.StateOf(s), kNotNeeded);
    // The walk goes back from 24, so the withdrawals come newest first.
    EXPECT_EQ(t.notNeeded, (std::vector<Report>{{23, kNotNeeded}, {22, kNotNeeded}, {21, kNotNeeded}}));
    // After a frame start, tentatively missing ones are confirmed missing.
    t.get()->packetEntries[ZelVideoPacketTrackerIndexOf(t.get(), 25)].state = kTentative;
    // Covers the entries strictly between 24 and head at 27: 25 changes from tentative to missing,
    // and 26 was missing already.
    ZelVideoPacketTrackerConfirmMissingAfter(t.get(), g);
    EXPECT_EQ(t.StateOf(25), kMissing);
    EXPECT_EQ(t.StateOf(26), kMissing);
}

} // namespace
