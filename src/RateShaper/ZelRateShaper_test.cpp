// The rate shaper on the virtual clock: feeds, admission and thinning, thresholds, and the release
// loop run by hand (the test calls the timer callback itself, or lets the bare timer manager run
// it as the clock steps to each expiry) with the expiries it plans.
#include "RateShaper/ZelRateShaper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "RateShaper/ZelRateShaperModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace rateshaper_test {

constexpr ZelTime kMs = 1000000;

void *Id(std::uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}
std::uintptr_t IdOf(void *p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

struct Released {
    std::uintptr_t id;
    ZelUint queue;
    ZelUint rtpTimestamp;
    ZelTime time;
};

// The shaper's owner: records what comes back through the callbacks.
struct Owner {
    std::vector<Released> sent;
    std::vector<std::uintptr_t> dropped;
    std::function<void()> duringSend; // runs inside the send callback
    bool sendResult = true;

    static ZelBool Send(void *data, void *packet, ZelUint queue, ZelUint rtpTimestamp)
    {
        auto *self = static_cast<Owner *>(data);
        self->sent.push_back({IdOf(packet), queue, rtpTimestamp, ZelTimeGetCurrentMonotonicTime()});
        if (self->duringSend) self->duringSend();
        return self->sendResult;
    }
    static void Drop(void *data, void *packet) { static_cast<Owner *>(data)->dropped.push_back(IdOf(packet)); }
};

ZelRateShaperParams Params(ZelUint capacity = 100)
{
    ZelRateShaperParams p{};
    p.capacity = capacity;
    for (ZelUint &t : p.thresholds) t = ZEL_RATESHAPER_NoThreshold;
    p.minFrames = 2;
    p.thinDelay = 2000;
    p.statistics = true;
    return p;
}

class RateShaperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelRateShaperInitialize());
        ASSERT_NE(ZelTimerManagerConstruct(&tm_, 4, 1, ZelLogCapture::Heap()), nullptr);
        // The test runs the manager itself (RunFor); nobody sleeps on it.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    }
    void TearDown() override
    {
        ZelRateShaperDestruct(&shaper_);
        ZelTimerManagerDestruct(&tm_);
        ZelRateShaperUninitialize();
    }
    void Build(const ZelRateShaperParams &params, ZelAllocator *allocator = ZelLogCapture::Heap())
    {
        ASSERT_EQ(ZelRateShaperConstruct(&shaper_, &params, &tm_, &owner_, Owner::Send, Owner::Drop, allocator), &shaper_);
    }
    bool Feed(std::uintptr_t id, ZelUint bytes, ZelUint ts, ZelUint16 seq, ZelUint queue = ZEL_RATESHAPER_QUEUE_Normal,
              ZelUint category = 0, ZelUint src = 1)
    {
        return ZelRateShaperFeed(&shaper_, Id(id), bytes, ts, seq, queue, category, src);
    }
    void RunOnce() { ZelRateShaperTimerCallback(&shaper_.timer, &shaper_); }
    void To(ZelTime t) { clock_.Advance(t - clock_.Now()); }

    zeltest::VirtualClock clock_;
    ZelTimerManager tm_;
    ZelRateShaper shaper_{};
    Owner owner_;
};

TEST_F(RateShaperTest, ADisabledShaperRefusesEveryFeedAndNeverStartsItsTimer)
{
    Build(Params(0));
    EXPECT_FALSE(shaper_.constructed);
    EXPECT_TRUE(shaper_.stopped);
    EXPECT_FALSE(Feed(1, 100, 1, 1));
    EXPECT_FALSE(ZelTimerPending(&shaper_.timer));
    EXPECT_EQ(ZelRateShaperGetQueuePacketCount(&shaper_, ZEL_RATESHAPER_QUEUE_Normal), 0u);
    EXPECT_EQ(ZelRateShaperGetQueueDelay(&shaper_, ZEL_RATESHAPER_QUEUE_Normal, 0, 0, clock_.Now()), 0u);
    EXPECT_EQ(ZelRateShaperEraseSource(&shaper_, 3, 1, 0, 0, 0), 0u);
}

TEST_F(RateShaperTest, ConstructionNeedsBothCallbacksAndGivesEverythingBackWhenRefused)
{
    const ZelRateShaperParams params = Params(10);
    ZelRateShaper s;
    EXPECT_EQ(ZelRateShaperConstruct(&s, &params, &tm_, &owner_, Owner::Send, nullptr, ZelLogCapture::Heap()), nullptr);
    EXPECT_FALSE(s.constructed);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelRateShaper x;
        if (ZelRateShaperConstruct(&x, &params, &tm_, &owner_, Owner::Send, Owner::Drop, ledger) == nullptr) {
            EXPECT_FALSE(x.constructed);
            return;
        }
        // The trackers take their buckets and the queue its ring on first use: feed and release
        // once under the ledger. A feed refused for want of memory leaves the packet with us.
        if (ZelRateShaperFeed(&x, Id(1), 100, 1, 1, ZEL_RATESHAPER_QUEUE_Normal, 0, 1))
            ZelRateShaperTimerCallback(&x.timer, &x);
        ZelRateShaperDestruct(&x);
    });
    EXPECT_GE(rounds, 3u);
}

// A shaper holds no queue ring until a packet comes for that queue: a session that never sends
// on a priority pays nothing for its 2000 records. The ring is made at the first feed and given
// back at the destruction; a ring refused drops that packet alone (the caller keeps it), and the
// next feed makes the ring.
TEST_F(RateShaperTest, AQueueMakesItsRingAtItsFirstPacketAndARefusedRingDropsOnlyThatPacket)
{
    ZelLedgerAllocator ledger;
    ZelRateShaperParams params = Params(2000);
    params.statistics = false;
    Build(params, ledger);
    const std::size_t ring = (2000 + 1) * sizeof(ZelRateShaperPacket);
    EXPECT_LT(ledger.outstandingBytes(), ring);
    const std::size_t unfed = ledger.outstandingBytes();
    for (const ZelRateShaperPacketBuffer &q : shaper_.queues) EXPECT_EQ(q.begin, nullptr);
    EXPECT_EQ(ZelRateShaperGetQueuePacketCount(&shaper_, ZEL_RATESHAPER_QUEUE_Normal), 0u);
    EXPECT_EQ(ZelRateShaperEraseSource(&shaper_, 3, 1, 0, 0, 0), 0u);

    ZelLogCapture drops("WARNING@ZelRateShaperDrop");
    ledger.refuseAll();
    EXPECT_FALSE(Feed(1, 100, 1, 1));
    EXPECT_EQ(drops.Count("Drop (no memory for queue 1)"), 1u);
    EXPECT_TRUE(owner_.dropped.empty());
    EXPECT_EQ(shaper_.queues[ZEL_RATESHAPER_QUEUE_Normal].begin, nullptr);
    EXPECT_EQ(ZelRateShaperGetQueuePacketCount(&shaper_, ZEL_RATESHAPER_QUEUE_Normal), 0u);

    ledger.refuseNone();
    EXPECT_TRUE(Feed(2, 100, 2, 2));
    // One ring made (the feed's rate tracker takes its buckets beside it), the other two not.
    EXPECT_GE(ledger.outstandingBytes(), unfed + ring);
    EXPECT_LT(ledger.outstandingBytes(), unfed + 2 * ring);
    EXPECT_NE(shaper_.queues[ZEL_RATESHAPER_QUEUE_Normal].begin, nullptr);
    EXPECT_EQ(shaper_.queues[ZEL_RATESHAPER_QUEUE_High].begin, nullptr);
    EXPECT_EQ(shaper_.queues[ZEL_RATESHAPER_QUEUE_Low].begin, nullptr);
    EXPECT_EQ(ZelRateShaperGetQueuePacketCount(&shaper_, ZEL_RATESHAPER_QUEUE_Normal), 1u);
    RunOnce();
    ASSERT_EQ(owner_.sent.size(), 1u);
    EXPECT_EQ(owner_.sent[0].id, 2u);
    ZelRateShaperDestruct(&shaper_);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// At 1 Mbit/s a 1250-byte packet takes 10 ms: an on-time run sends one and plans the next for
// 10 ms after its planned start, 50 us early; a run 30 ms late makes good the backlog at once.
TEST_F(RateShaperTest, PacingSendsOnePacketPerDrainAndCatchesUpWhenLate)
{
    Build(Params());
    ZelRateShaperSetAvailableBandwidth(&shaper_, 1000000);
    const ZelTime t0 = clock_.Now();
    for (ZelUint i = 0; i < 8; ++i) ASSERT_TRUE(Feed(i, 1250, 100 + i, ZelUint16(i + 1)));
    EXPECT_TRUE(shaper_.timerArmed);
    EXPECT_EQ(shaper_.estimatedWake, t0);
    RunOnce();
    ASSERT_EQ(owner_.sent.size(), 1u);
    EXPECT_EQ(owner_.sent[0].id, 0u);
    EXPECT_EQ(shaper_.estimatedWake, t0 + 10 * kMs - 50000);
    EXPECT_EQ(shaper_.scheduledExpiry, t0 + 10 * kMs - 50000);
    EXPECT_EQ(shaper_.bytesThisRun, 1250u);

    // The next run wakes 30 ms after its planned start: four packets back to back.
    const ZelTime planned = shaper_.estimatedWake;
    To(planned + 30 * kMs + 1);
    RunOnce();
    ASSERT_EQ(owner_.sent.size(), 5u);
    EXPECT_EQ(shaper_.estimatedWake, planned + 40 * kMs - 50000);
    EXPECT_EQ(shaper_.scheduledExpiry, planned + 40 * kMs - 50000);
    for (std::size_t i = 0; i < owner_.sent.size(); ++i) EXPECT_EQ(owner_.sent[i].id, i);

    // The timer manager takes it from there: the rest drains, then the timer disarms.
    clock_.RunFor(&tm_, 200 * kMs);
    EXPECT_EQ(owner_.sent.size(), 8u);
    EXPECT_FALSE(shaper_.timerArmed);
    EXPECT_EQ(shaper_.estimatedWake, 0);
    EXPECT_TRUE(owner_.dropped.empty());
}

// A 160-ms drain switches to 10-ms polls; a raised bandwidth shortens the wait.
TEST_F(RateShaperTest, ALongDrainWatchesForABandwidthChange)
{
    Build(Params());
    ZelLogCapture log("DEBUG@ZelRateShaperWatch");
    ZelRateShaperSetAvailableBandwidth(&shaper_, 1000000);
    const ZelTime t0 = clock_.Now();
    ASSERT_TRUE(Feed(1, 20000, 1, 1));
    ASSERT_TRUE(Feed(2, 20000, 2, 2));
    RunOnce();
    ASSERT_EQ(owner_.sent.size(), 1u);
    EXPECT_TRUE(shaper_.watchOn);
    EXPECT_EQ(log.Count("WATCH ON  : sleep 160.00, avBw 1000"), 1u);
    EXPECT_EQ(shaper_.scheduledExpiry, t0 + 10 * kMs - 50000);

    // Raised before the first poll: the first packet has drained 16 ms after its send, and that
    // poll plans the next one for then.
    ZelRateShaperSetAvailableBandwidth(&shaper_, 10000000);
    To(shaper_.scheduledExpiry);
    RunOnce();
    EXPECT_EQ(log.Count("WATCH CONT"), 1u);
    EXPECT_EQ(shaper_.scheduledExpiry, t0 + 16 * kMs);
    EXPECT_EQ(owner_.sent.size(), 1u);

    To(t0 + 16 * kMs);
    RunOnce();
    EXPECT_EQ(log.Count("WATCH OFF"), 1u);
    EXPECT_FALSE(shaper_.watchOn);
    ASSERT_EQ(owner_.sent.size(), 2u);
    // The second packet drains in 16 ms from the planned start.
    EXPECT_EQ(shaper_.estimatedWake, t0 + 32 * kMs - 50000);
}

// Polls stay 10 ms apart while the drain is further off.
TEST_F(RateShaperTest, AWatchPollsEveryTenMilliseconds)
{
    Build(Params());
    ZelLogCapture log("DEBUG@ZelRateShaperWatch");
    ZelRateShaperSetAvailableBandwidth(&shaper_, 1000000);
    const ZelTime t0 = clock_.Now();
    ASSERT_TRUE(Feed(1, 20000, 1, 1));
    ASSERT_TRUE(Feed(2, 20000, 2, 2));
    RunOnce();
    clock_.RunFor(&tm_, 150 * kMs);
    EXPECT_EQ(owner_.sent.size(), 1u);
    EXPECT_EQ(log.Count("WATCH CONT"), 15u);
    clock_.RunFor(&tm_, 10 * kMs);
    EXPECT_EQ(log.Count("WATCH OFF"), 1u);
    ASSERT_EQ(owner_.sent.size(), 2u);
    EXPECT_EQ(owner_.sent[1].time, t0 + 160 * kMs);
}

TEST_F(RateShaperTest, WithoutBandwidthPacketsWaitAndTheTimerPolls)
{
    Build(Params());
    ZelRateShaperSetAvailableBandwidth(&shaper_, 0);
    ASSERT_TRUE(Feed(1, 500, 1, 1));
    const ZelTime t0 = clock_.Now();
    RunOnce();
    EXPECT_TRUE(owner_.sent.empty());
    EXPECT_EQ(shaper_.scheduledExpiry, t0 + 10 * kMs - 50000);
    EXPECT_EQ(ZelRateShaperGetQueueDelay(&shaper_, ZEL_RATESHAPER_QUEUE_Normal, 0, 0, t0), 0xFFFFFFFFu);
    clock_.RunFor(&tm_, 50 * kMs);
    EXPECT_TRUE(owner_.sent.empty());
    EXPECT_TRUE(shaper_.timerArmed);
    ZelRateShaperSetAvailableBandwidth(&shaper_, 1000000);
    clock_.RunFor(&tm_, 10 * kMs);
    ASSERT_EQ(owner_.sent.size(), 1u);
}

// The normal queue's oldest packet is 70 ms old, category 7 allows 60: its packets are dropped at
// release while category 0 goes out; after more than 250 ms of that the drop level falls to 7
// and every queued category-7 packet is erased at once.
TEST_F(RateShaperTest, LateLayersAreDroppedAtReleaseAndTheDropLevelFalls)
{
    ZelRateShaperParams params = Params(1000);
    params.thresholds[7] = 60;
    Build(params);
    ZelLogCapture log("DEBUG@ZelRateShaperDrop");
    ZelRateShaperSetAvailableBandwidth(&shaper_, 1000000);
    std::vector<std::uintptr_t> layer7;
    for (ZelUint frame = 0; frame < 100; ++frame) {
        ASSERT_TRUE(Feed(2 * frame, 1250, frame, ZelUint16(2 * frame + 1), ZEL_RATESHAPER_QUEUE_Normal, 0));
        ASSERT_TRUE(Feed(2 * frame + 1, 1250, frame, ZelUint16(2 * frame + 2), ZEL_RATESHAPER_QUEUE_Normal, 7));
        layer7.push_back(2 * frame + 1);
    }
    clock_.Advance(70 * kMs);
    clock_.RunFor(&tm_, 300 * kMs);
    EXPECT_EQ(shaper_.dropLevel, 7u);
    EXPECT_EQ(log.Count("Drop level set to 7, "), 1u);
    for (const Released &r : owner_.sent) EXPECT_EQ(r.id % 2, 0u) << "a category-7 packet went out: " << r.id;
    EXPECT_FALSE(owner_.dropped.empty());
    // Every category-7 packet still queued was erased: none is left to send.
    clock_.RunFor(&tm_, 2000 * kMs);
    EXPECT_EQ(owner_.dropped, layer7);
    EXPECT_EQ(owner_.sent.size(), 100u);
    EXPECT_EQ(shaper_.droppedCount, 100u);

    // The drop level now makes category 7 a candidate in every queue; in the low queue a
    // candidate is always dropped.
    owner_.dropped.clear();
    ASSERT_TRUE(Feed(500, 100, 500, 1, ZEL_RATESHAPER_QUEUE_Low, 7));
    ASSERT_TRUE(Feed(501, 100, 501, 2, ZEL_RATESHAPER_QUEUE_Low, 6));
    clock_.RunFor(&tm_, 100 * kMs);
    EXPECT_EQ(owner_.dropped, std::vector<std::uintptr_t>{500});
    EXPECT_EQ(owner_.sent.back().id, 501u);
}

// Which packets the release loop drops: candidates are categories at or above the drop level and,
// from category 2 up, those whose threshold is below the normal queue's age; in the normal queue
// a candidate below the effective level (the highest active category from 3 up to below the drop
// level, else 2) still goes out.
TEST_F(RateShaperTest, TheReleaseDecisionFollowsTheDropAndEffectiveLevels)
{
    struct Case {
        const char *name;
        ZelUint queue, category, dropLevel;
        std::vector<ZelUint> active; // categories fed lately, besides the packet's own
        bool late;                   // the normal queue is 70 ms old, thresholds are 50
        bool dropped;
    } cases[] = {
        {"normal, late, the highest active layer", ZEL_RATESHAPER_QUEUE_Normal, 7, 8, {}, true, true},
        {"normal, late, below a higher active layer", ZEL_RATESHAPER_QUEUE_Normal, 5, 8, {7}, true, false},
        {"normal, late, above every other active layer", ZEL_RATESHAPER_QUEUE_Normal, 5, 8, {3}, true, true},
        {"normal, on time", ZEL_RATESHAPER_QUEUE_Normal, 5, 8, {}, false, false},
        {"normal, late, category 1 is never late", ZEL_RATESHAPER_QUEUE_Normal, 1, 8, {}, true, false},
        {"normal, at the drop level", ZEL_RATESHAPER_QUEUE_Normal, 6, 6, {7}, false, true},
        {"normal, drop level 3: effective level 2", ZEL_RATESHAPER_QUEUE_Normal, 3, 3, {}, false, true},
        {"normal, late category 2 at the effective level", ZEL_RATESHAPER_QUEUE_Normal, 2, 3, {}, true, true},
        {"normal, late category 2 below an active 3", ZEL_RATESHAPER_QUEUE_Normal, 2, 4, {3}, true, false},
        {"high, late, below a higher active layer", ZEL_RATESHAPER_QUEUE_High, 5, 8, {7}, true, true},
        {"high, on time", ZEL_RATESHAPER_QUEUE_High, 5, 8, {7}, false, false},
        {"low, at the drop level", ZEL_RATESHAPER_QUEUE_Low, 6, 6, {7}, false, true},
        {"low, below the drop level", ZEL_RATESHAPER_QUEUE_Low, 5, 6, {7}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelRateShaperParams params = Params();
        params.minFrames = 0;
        for (ZelUint i = 2; i < 8; ++i) params.thresholds[i] = 50;
        Build(params);
        owner_ = Owner{};
        shaper_.dropLevel = c.dropLevel;
        for (ZelUint a : c.active) shaper_.categoryActivity[a].active = true;
        // The packet, then a category-0 packet in the normal queue behind it that sets that
        // queue's age when the packet is released.
        ASSERT_TRUE(Feed(1, 100, 1, 1, c.queue, c.category));
        ASSERT_TRUE(Feed(2, 100, 2, 2, ZEL_RATESHAPER_QUEUE_Normal, 0));
        clock_.Advance((c.late ? 70 : 10) * kMs);
        RunOnce();
        EXPECT_EQ(owner_.dropped, c.dropped ? std::vector<std::uintptr_t>{1} : std::vector<std::uintptr_t>{});
        EXPECT_EQ(owner_.sent.size() + owner_.dropped.size(), 2u);
        ZelRateShaperDestruct(&shaper_);
    }
}

// The feed raises the drop level after more than 250 ms of normal-queue delays below the
// threshold of the category at the drop level; a longer delay restarts the wait.
TEST_F(RateShaperTest, ShortDelaysRaiseTheDropLevelAfterAQuarterSecond)
{
    ZelRateShaperParams params = Params(1000);
    for (ZelUint i = 2; i < 8; ++i) params.thresholds[i] = 1000;
    params.thresholds[7] = 100;
    Build(params);
    ZelLogCapture log("DEBUG@ZelRateShaperDrop");
    shaper_.dropLevel = 6;
    shaper_.lowerTimer = 1;
    const ZelTime t0 = clock_.Now();
    // Only layers above 1 fed to the normal queue count.
    ASSERT_TRUE(Feed(1, 100, 1, 1, ZEL_RATESHAPER_QUEUE_Normal, 1));
    ASSERT_TRUE(Feed(2, 100, 2, 2, ZEL_RATESHAPER_QUEUE_High, 4));
    EXPECT_EQ(shaper_.raiseTimer, 0);
    ASSERT_TRUE(Feed(3, 100, 3, 3, ZEL_RATESHAPER_QUEUE_Normal, 4));
    EXPECT_EQ(shaper_.raiseTimer, t0);
    EXPECT_EQ(shaper_.lowerTimer, 0);
    clock_.Advance(250 * kMs);
    ASSERT_TRUE(Feed(4, 100, 4, 4, ZEL_RATESHAPER_QUEUE_Normal, 4));
    EXPECT_EQ(shaper_.dropLevel, 6u);
    clock_.Advance(1);
    ASSERT_TRUE(Feed(5, 100, 5, 5, ZEL_RATESHAPER_QUEUE_Normal, 4));
    EXPECT_EQ(shaper_.dropLevel, 7u);
    EXPECT_EQ(shaper_.raiseTimer, 0);
    EXPECT_EQ(log.Count("Drop level set to 7"), 1u);
    // At level 7 the threshold is 100 ms, and the queue is 250 ms old: no wait starts.
    ASSERT_TRUE(Feed(6, 100, 6, 6, ZEL_RATESHAPER_QUEUE_Normal, 4));
    EXPECT_EQ(shaper_.raiseTimer, 0);
    clock_.Advance(1000 * kMs);
    ASSERT_TRUE(Feed(7, 100, 7, 7, ZEL_RATESHAPER_QUEUE_Normal, 4));
    EXPECT_EQ(shaper_.dropLevel, 7u);
    EXPECT_EQ(log.Count("Drop level set to"), 1u);
}

// A timer start refused for want of memory, by the feed that arms the timer or by a run that
// plans the next, leaves the timer disarmed: the next feed starts it again, and nothing stays
// queued for good.
TEST_F(RateShaperTest, ARefusedTimerStartIsMadeGoodByTheNextFeed)
{
    // The first eight starts: the first feed's, five plans of the first burst's runs, the next
    // feed's and its run's plan.
    for (std::size_t k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        ZelLedgerAllocator ledger;
        ZelTimerManager tm;
        ASSERT_NE(ZelTimerManagerConstruct(&tm, 4, 1, ledger), nullptr);
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ZelRateShaper s;
        Owner owner;
        const ZelRateShaperParams params = Params();
        ASSERT_EQ(ZelRateShaperConstruct(&s, &params, &tm, &owner, Owner::Send, Owner::Drop, ZelLogCapture::Heap()), &s);
        ZelRateShaperSetAvailableBandwidth(&s, 1000000);
        ZelLogCapture log("WARNING@ZelRateShaperTimer");
        ledger.refuseNth(k);
        for (ZelUint i = 0; i < 5; ++i) {
            ASSERT_TRUE(ZelRateShaperFeed(&s, Id(i), 1250, i, ZelUint16(i + 1), ZEL_RATESHAPER_QUEUE_Normal, 0, 1));
        }
        clock_.RunFor(&tm, 200 * kMs);
        for (ZelUint i = 5; i < 7; ++i) {
            ASSERT_TRUE(ZelRateShaperFeed(&s, Id(i), 1250, i, ZelUint16(i + 1), ZEL_RATESHAPER_QUEUE_Normal, 0, 1));
            clock_.RunFor(&tm, 200 * kMs);
        }
        EXPECT_EQ(ledger.refusals(), 1u);
        EXPECT_EQ(log.Count("Timer could not be started"), 1u);
        EXPECT_EQ(owner.sent.size(), 7u);
        EXPECT_TRUE(owner.dropped.empty());
        EXPECT_FALSE(s.timerArmed);
        ZelRateShaperDestruct(&s);
        ZelTimerManagerDestruct(&tm);
    }
}

TEST_F(RateShaperTest, FeedAdmissionFollowsTheQueueAndTheDropLevel)
{
    struct Case {
        const char *name;
        bool dropOnFeed;
        ZelUint queue, category, dropLevel;
        ZelUint threshold; // of every category from 2 up
        ZelTime normalAge; // ms of an old packet in the normal queue
        ZelUint bandwidth;
        bool queued;
    } cases[] = {
        {"low, threshold below the normal queue's age", true, ZEL_RATESHAPER_QUEUE_Low, 3, 8, 40, 50, 100000000, false},
        {"low, threshold above the age", true, ZEL_RATESHAPER_QUEUE_Low, 3, 8, 60, 50, 100000000, true},
        {"low, at the drop level", true, ZEL_RATESHAPER_QUEUE_Low, 5, 5, 60, 0, 100000000, false},
        {"low, admission off", false, ZEL_RATESHAPER_QUEUE_Low, 3, 8, 40, 50, 100000000, true},
        {"normal, at the drop level", true, ZEL_RATESHAPER_QUEUE_Normal, 5, 5, 1000, 0, 100000000, false},
        {"normal, at the drop level, admission off", false, ZEL_RATESHAPER_QUEUE_Normal, 5, 5, 1000, 0, 100000000, true},
        {"high, at the drop level", true, ZEL_RATESHAPER_QUEUE_High, 5, 5, 1000, 0, 100000000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelRateShaperParams params = Params(100);
        params.dropOnFeed = c.dropOnFeed;
        for (ZelUint i = 2; i < 8; ++i) params.thresholds[i] = c.threshold;
        params.thinDelay = 0xFFFFFFFF;
        Build(params);
        ZelRateShaperSetAvailableBandwidth(&shaper_, c.bandwidth);
        if (c.normalAge != 0) {
            ASSERT_TRUE(Feed(99, 10, 1, 1, ZEL_RATESHAPER_QUEUE_Normal, 0));
            clock_.Advance(c.normalAge * kMs);
        }
        shaper_.dropLevel = c.dropLevel;
        ZelLogCapture log("DEBUG@ZelRateShaperDrop");
        EXPECT_EQ(Feed(1, 100, 2, 2, c.queue, c.category), c.queued);
        EXPECT_EQ(log.Count("Drop (feed)"), c.queued ? 0u : 1u);
        ZelRateShaperDestruct(&shaper_);
    }
}

// A low-queue packet with more than 500 ms to wait is still admitted while the send rate stays
// within 95 % of the bandwidth, also above 45 Mbit/s where 100 x rate passes 32 bits.
TEST_F(RateShaperTest, ALongPredictedDelayStillAdmitsWhileTheSendRateHasRoom)
{
    for (ZelUint bandwidth : {1000000u, 50000000u}) {
        SCOPED_TRACE(bandwidth);
        ZelRateShaperParams params = Params(1000);
        params.dropOnFeed = true;
        Build(params);
        ZelRateShaperSetAvailableBandwidth(&shaper_, bandwidth);
        // 600 ms of data at this bandwidth waits in the low queue.
        const ZelUint bytes = bandwidth / 8 * 6 / 10 / 10;
        for (ZelUint i = 0; i < 10; ++i) ASSERT_TRUE(Feed(i, bytes, i, ZelUint16(i + 1), ZEL_RATESHAPER_QUEUE_Low, 2));
        ASSERT_GT(ZelRateShaperGetQueueDelay(&shaper_, ZEL_RATESHAPER_QUEUE_Low, 0, 0, clock_.Now()), 500u);
        EXPECT_TRUE(Feed(100, 100, 100, 11, ZEL_RATESHAPER_QUEUE_Low, 2)); // nothing sent yet: tx 0
        // Sending at 99 % of the bandwidth closes the door.
        ZelRateTrackerUpdate(&shaper_.txTracker, bandwidth / 100 * 99, clock_.Now());
        EXPECT_FALSE(Feed(101, 100, 101, 12, ZEL_RATESHAPER_QUEUE_Low, 2));
        ZelRateShaperDestruct(&shaper_);
    }
}

TEST_F(RateShaperTest, AnOverfullQueueIsThinnedAndAFullOneOverflows)
{
    for (ZelUint queue : {ZelUint(ZEL_RATESHAPER_QUEUE_Normal), ZelUint(ZEL_RATESHAPER_QUEUE_High)}) {
        SCOPED_TRACE(queue);
        Build(Params(10));
        ZelLogCapture log("DEBUG@ZelRateShaperClean");
        // 9 of 10 records: four of them are enhancement layers.
        for (ZelUint i = 0; i < 9; ++i) ASSERT_TRUE(Feed(i, 100, i, ZelUint16(i + 1), queue, i % 2 == 0 ? 0 : 3));
        EXPECT_TRUE(Feed(9, 100, 9, 10, queue, 0)); // 90 % full: thinned first
        EXPECT_EQ(log.Count("thinned, 4 packets removed"), 1u);
        EXPECT_EQ(shaper_.queues[queue].len, 600u);
        // Erased records keep their slots until they are popped: the ring is full now.
        ZelLogCapture drops("DEBUG@ZelRateShaperDrop");
        EXPECT_FALSE(Feed(10, 100, 10, 11, queue, 0));
        EXPECT_EQ(drops.Count("Drop (overflow)"), 1u);
        ZelRateShaperDestruct(&shaper_);
    }
    // The low queue is never thinned; a full one refuses.
    Build(Params(10));
    ZelLogCapture drops("DEBUG@ZelRateShaperDrop");
    for (ZelUint i = 0; i < 10; ++i) ASSERT_TRUE(Feed(i, 100, i, ZelUint16(i + 1), ZEL_RATESHAPER_QUEUE_Low, 3));
    EXPECT_EQ(shaper_.queues[ZEL_RATESHAPER_QUEUE_Low].len, 1000u);
    EXPECT_FALSE(Feed(10, 100, 10, 11, ZEL_RATESHAPER_QUEUE_Low, 3));
    EXPECT_EQ(drops.Count("Drop due (BufferIsFull)"), 1u);
}

TEST_F(RateShaperTest, TheTwoThousandAndFirstPacketOverflows)
{
    Build(Params(2000));
    ZelLogCapture drops("DEBUG@ZelRateShaperDrop");
    for (ZelUint i = 0; i < 2000; ++i) ASSERT_TRUE(Feed(i, 10, i, ZelUint16(i + 1), ZEL_RATESHAPER_QUEUE_Normal, i % 2));
    EXPECT_FALSE(Feed(2000, 10, 2000, 2001, ZEL_RATESHAPER_QUEUE_Normal, 1));
    EXPECT_EQ(drops.Count("Drop (overflow)"), 1u);
    EXPECT_EQ(ZelRateShaperGetQueuePacketCount(&shaper_, ZEL_RATESHAPER_QUEUE_Normal), 2000u);
}

TEST_F(RateShaperTest, AnInvalidDropCategoryRecordsNothing)
{
    Build(Params());
    ZelLogCapture log("ERROR@ZelRateShaperFeed");
    EXPECT_FALSE(Feed(1, 100, 1, 1, ZEL_RATESHAPER_QUEUE_Normal, 8));
    EXPECT_EQ(log.Count("Invalid drop category 8"), 1u);
    EXPECT_FALSE(shaper_.timerArmed);
    EXPECT_EQ(ZelRateTrackerGetRateWithTime(&shaper_.rxTracker, clock_.Now()), 0u);
}

TEST_F(RateShaperTest, MisorderedSequenceNumbersAreLoggedAcrossTheWrap)
{
    Build(Params());
    ZelLogCapture log("DEBUG@ZelRateShaperSeqNum");
    ASSERT_TRUE(Feed(1, 10, 1, 65534));
    const std::size_t first = log.Count("misordered"); // the first after construction follows 0
    ASSERT_TRUE(Feed(2, 10, 1, 65535));
    ASSERT_TRUE(Feed(3, 10, 1, 0));
    EXPECT_EQ(log.Count("misordered"), first);
    ASSERT_TRUE(Feed(4, 10, 1, 3));
    ASSERT_TRUE(Feed(5, 10, 1, 5));
    EXPECT_EQ(log.Count("Sequence number misordered for src 1: prev 3, this 5"), 1u);
}

// Erasing a source keeps the protected frame, everything from the protected sequence number on,
// and category 0.
TEST_F(RateShaperTest, ErasingASourceKeepsTheProtectedFrameAndWhatFollows)
{
    Build(Params());
    struct P {
        ZelUint id, ts;
        ZelUint16 seq;
        ZelUint category, src;
        bool kept;
    } packets[] = {
        {1, 10, 100, 2, 7, false}, {2, 10, 101, 0, 7, true},  {3, 20, 102, 3, 7, true},  {4, 20, 103, 1, 7, true},
        {5, 30, 104, 2, 7, true},  {6, 30, 105, 2, 8, true},  {7, 11, 99, 1, 7, false},
    };
    for (const P &p : packets) ASSERT_TRUE(Feed(p.id, 100, p.ts, p.seq, ZEL_RATESHAPER_QUEUE_Normal, p.category, p.src));
    // Frame 20 is protected; 104 is the protected sequence number.
    EXPECT_EQ(ZelRateShaperEraseSource(&shaper_, 3, 7, 20, 104, 0), 2u);
    ZelRateShaperSetAvailableBandwidth(&shaper_, 100000000);
    clock_.RunFor(&tm_, 10 * kMs);
    std::vector<std::uintptr_t> sent, kept;
    for (const Released &r : owner_.sent) sent.push_back(r.id);
    for (const P &p : packets) {
        if (p.kept) kept.push_back(p.id);
    }
    EXPECT_EQ(sent, kept);
    EXPECT_EQ(owner_.dropped, (std::vector<std::uintptr_t>{1, 7}));
}

struct Notice {
    ZelUint type, shaperType;
    bool crossed;
};
void OnThreshold(void *data, ZelUint type, ZelUint shaperType, ZelBool crossed)
{
    static_cast<std::vector<Notice> *>(data)->push_back({type, shaperType, crossed != 0});
}

TEST_F(RateShaperTest, AFillThresholdNotifiesOnCrossingAndWhenTheQueueEmpties)
{
    Build(Params(10));
    ZelRateShaperSetName(&shaper_, "Int-Video", 1);
    std::vector<Notice> notices;
    ZelRateShaperRegisterThreshold(&shaper_, ZEL_RATESHAPER_THRESHOLD_FillPercent, 50, OnThreshold, &notices);
    ZelRateShaperRegisterThreshold(&shaper_, ZEL_RATESHAPER_THRESHOLD_Bytes, 1000000, OnThreshold, &notices);
    ZelRateShaperSetAvailableBandwidth(&shaper_, 80000); // 100 bytes each 10 ms
    for (ZelUint i = 0; i < 4; ++i) ASSERT_TRUE(Feed(i, 100, i, ZelUint16(i + 1)));
    EXPECT_TRUE(notices.empty());
    ASSERT_TRUE(Feed(4, 100, 4, 5));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, ZelUint(ZEL_RATESHAPER_THRESHOLD_FillPercent));
    EXPECT_EQ(notices[0].shaperType, 1u);
    EXPECT_TRUE(notices[0].crossed);
    ASSERT_TRUE(Feed(5, 100, 5, 6));
    EXPECT_EQ(notices.size(), 1u);
    RunOnce(); // pops to 5: still at the threshold
    EXPECT_EQ(notices.size(), 1u);
    To(shaper_.scheduledExpiry);
    RunOnce(); // 4: below
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_FALSE(notices[1].crossed);
    clock_.RunFor(&tm_, 100 * kMs);
    // Emptied: every registered threshold hears "below" again, its stored state unchanged.
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[2].type, ZelUint(ZEL_RATESHAPER_THRESHOLD_Bytes));
    EXPECT_EQ(notices[3].type, ZelUint(ZEL_RATESHAPER_THRESHOLD_FillPercent));
    EXPECT_FALSE(notices[2].crossed || notices[3].crossed);

    ZelLogCapture log("DEBUG@ZelRateShaperThresh");
    ZelRateShaperResetThreshold(&shaper_, ZEL_RATESHAPER_THRESHOLD_All);
    EXPECT_EQ(log.Count("Threshold reset: type"), 3u);
    for (const ZelCapturedRecord &r : log.records) EXPECT_EQ(r.message.rfind("[L] Int-Video : ", 0), 0u) << r.message;
}

TEST_F(RateShaperTest, NamesMakeTheMessagePrefix)
{
    struct Case {
        const char *name;
        ZelUint type;
        const char *prefix;
    } cases[] = {
        {"Int-Video", 1, "[L] Int-Video : "},
        {"", 1, "[L]"},
        {"Non-int Video", 2, "[H] Non-int Video : "},
        {"", 0, "[Unsupported]"},
    };
    for (const Case &c : cases) {
        Build(Params());
        ZelRateShaperSetName(&shaper_, c.name, c.type);
        EXPECT_STREQ(shaper_.logPrefix, c.prefix);
        EXPECT_EQ(shaper_.hasName, c.name[0] != '\0');
        ZelRateShaperDestruct(&shaper_);
    }
    // Its own name again (or the tail of it), and a name longer than the field: cut to fit.
    Build(Params());
    ZelRateShaperSetName(&shaper_, "Int-Video", 1);
    ZelRateShaperSetName(&shaper_, shaper_.name, 1);
    EXPECT_STREQ(shaper_.logPrefix, "[L] Int-Video : ");
    ZelRateShaperSetName(&shaper_, shaper_.name + 4, 1);
    EXPECT_STREQ(shaper_.logPrefix, "[L] Video : ");
    const std::string longName(sizeof shaper_.name * 2, 'n');
    ZelRateShaperSetName(&shaper_, longName.c_str(), 2);
    EXPECT_EQ(std::string(shaper_.name), longName.substr(0, sizeof shaper_.name - 1));
    ZelRateShaperDestruct(&shaper_);
}

TEST_F(RateShaperTest, PausingFlushesAtTheNextRunAndResumingStartsAgain)
{
    Build(Params());
    ZelRateShaperSetAvailableBandwidth(&shaper_, 80000);
    for (ZelUint i = 0; i < 3; ++i) ASSERT_TRUE(Feed(i, 100, i, ZelUint16(i + 1), i));
    RunOnce();
    ASSERT_EQ(owner_.sent.size(), 1u);
    ZelRateShaperPause(&shaper_);
    EXPECT_FALSE(Feed(9, 100, 9, 9));
    clock_.RunFor(&tm_, 100 * kMs);
    EXPECT_EQ(owner_.sent.size(), 1u);
    EXPECT_EQ(owner_.dropped.size(), 2u);
    EXPECT_FALSE(shaper_.timerArmed);
    EXPECT_FALSE(ZelTimerPending(&shaper_.timer));

    shaper_.dropLevel = 4;
    ZelRateShaperResume(&shaper_);
    EXPECT_EQ(shaper_.dropLevel, 8u);
    EXPECT_EQ(shaper_.droppedCount, 0u);
    ASSERT_TRUE(Feed(10, 100, 10, 10));
    clock_.RunFor(&tm_, 100 * kMs);
    EXPECT_EQ(owner_.sent.back().id, 10u);

    // Stopping flushes at once.
    ASSERT_TRUE(Feed(11, 100, 11, 11));
    ZelRateShaperStop(&shaper_);
    EXPECT_EQ(owner_.dropped.back(), 11u);
    EXPECT_FALSE(ZelTimerPending(&shaper_.timer));
}

// The owner pauses, stops or destroys the shaper from inside a send: the run hands every packet
// still queued to the drop callback and leaves the timer stopped; after a destruction it touches
// nothing of the shaper (the sanitizer sees any read of the freed queues).
TEST_F(RateShaperTest, PausingStoppingOrDestroyingFromASendEndsTheRun)
{
    const std::pair<const char *, void (*)(ZelRateShaper *)> cases[] = {
        {"pause", ZelRateShaperPause},
        {"stop", ZelRateShaperStop},
        {"destruct", ZelRateShaperDestruct},
    };
    for (const auto &[name, action] : cases) {
        SCOPED_TRACE(name);
        Build(Params());
        owner_ = Owner{};
        owner_.duringSend = [&, action = action] {
            if (owner_.sent.size() == 2) action(&shaper_);
        };
        for (ZelUint i = 0; i < 6; ++i) ASSERT_TRUE(Feed(i, 100, i, ZelUint16(i + 1), i % 3));
        clock_.Advance(10 * kMs);
        RunOnce();
        ASSERT_EQ(owner_.sent.size(), 2u);
        EXPECT_EQ(owner_.dropped.size(), 4u);
        clock_.RunFor(&tm_, 100 * kMs);
        EXPECT_EQ(owner_.sent.size(), 2u);
        EXPECT_EQ(owner_.dropped.size(), 4u);
        if (shaper_.constructed) {
            EXPECT_FALSE(shaper_.timerArmed);
            EXPECT_FALSE(ZelTimerPending(&shaper_.timer));
            EXPECT_EQ(shaper_.destructed, nullptr);
            EXPECT_FALSE(Feed(9, 100, 9, 9));
        }
        ZelRateShaperDestruct(&shaper_);
    }
}

// A timer that fires more than 50 ms after its expiry is reported, as a warning beyond a second.
TEST_F(RateShaperTest, ALateTimerIsReportedByHowLateItIs)
{
    struct Case {
        ZelTime lateness;
        const char *delay; // the report's delay, or none
        ZelUint level;
    } cases[] = {
        {50 * kMs, nullptr, 0},
        {60 * kMs + 250000, "delay 60.250 ms", ZEL_LOGLEVEL_DEBUG},
        {1000 * kMs, "delay 1000.000 ms", ZEL_LOGLEVEL_DEBUG},
        {1500 * kMs, "delay 1500.000 ms", ZEL_LOGLEVEL_WARNING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lateness);
        Build(Params());
        ZelRateShaperSetAvailableBandwidth(&shaper_, 1000000);
        ASSERT_TRUE(Feed(1, 1250, 1, 1));
        ASSERT_TRUE(Feed(2, 1250, 2, 2));
        RunOnce();
        ZelLogCapture log("DEBUG@ZelRateShaperTimer");
        To(shaper_.scheduledExpiry + c.lateness);
        RunOnce();
        std::vector<ZelCapturedRecord> reports;
        for (const ZelCapturedRecord &r : log.records) {
            if (r.message.find("Timer delay: scheduled") != std::string::npos) reports.push_back(r);
        }
        if (c.delay == nullptr) {
            EXPECT_TRUE(reports.empty());
        } else {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].level, c.level);
            EXPECT_NE(reports[0].message.find(c.delay), std::string::npos) << reports[0].message;
        }
        ZelRateShaperDestruct(&shaper_);
    }
}

TEST_F(RateShaperTest, SlowSendsAreReportedAndALongRunBreaksOut)
{
    Build(Params());
    ZelLogCapture log("WARNING@ZelRateShaperTimer");
    owner_.duringSend = [&] { clock_.Advance(30 * kMs); };
    for (ZelUint i = 0; i < 20; ++i) ASSERT_TRUE(Feed(i, 100, i, ZelUint16(i + 1)));
    const ZelTime t0 = clock_.Now();
    RunOnce();
    EXPECT_EQ(log.Count("Sending a packet took 30 msec"), 9u);
    EXPECT_EQ(log.Count("Callback has been executing for 270 msec, breaking out"), 1u);
    EXPECT_EQ(owner_.sent.size(), 9u);
    EXPECT_EQ(shaper_.estimatedWake, t0 + 280 * kMs - 50000);
    EXPECT_EQ(shaper_.scheduledExpiry, t0 + 280 * kMs - 50000);
}

TEST_F(RateShaperTest, ASendThatFailsIsNeitherCountedNorDropped)
{
    Build(Params());
    owner_.sendResult = false;
    ASSERT_TRUE(Feed(1, 1000, 1, 1));
    RunOnce();
    EXPECT_EQ(owner_.sent.size(), 1u);
    EXPECT_TRUE(owner_.dropped.empty());
    EXPECT_EQ(shaper_.bytesThisRun, 0u);
    EXPECT_EQ(ZelRateTrackerGetRateWithTime(&shaper_.txTracker, clock_.Now()), 0u);
}

TEST_F(RateShaperTest, ALowPacketFarBehindItsSourceIsReported)
{
    Build(Params());
    ZelLogCapture log("DEBUG@ZelRateShaperSeqNum");
    ASSERT_TRUE(Feed(1, 100, 1, 2000, ZEL_RATESHAPER_QUEUE_Normal, 0, 5));
    clock_.RunFor(&tm_, 10 * kMs);
    ASSERT_TRUE(Feed(2, 100, 2, 100, ZEL_RATESHAPER_QUEUE_Low, 0, 5));
    ASSERT_TRUE(Feed(3, 100, 3, 64511, ZEL_RATESHAPER_QUEUE_Low, 0, 5));
    clock_.RunFor(&tm_, 10 * kMs);
    EXPECT_EQ(owner_.sent.size(), 3u);
    EXPECT_EQ(log.Count("The low-priority packet's sequence number is more than 1024 behind (ssrc 5, low-prio sn 100, "
                        "norm-prio sn 2000)"),
              1u);
    EXPECT_EQ(log.Count("more than 1024 behind"), 1u);
}

TEST_F(RateShaperTest, TheStatusLineReportsCongestionOnceAndItsEnd)
{
    Build(Params());
    ZelLogCapture log("WARNING@ZelRateShaper");
    ZelRateShaperSetAvailableBandwidth(&shaper_, 8000); // 1000 bytes a second
    for (ZelUint i = 0; i < 3; ++i) ASSERT_TRUE(Feed(i, 600, i, ZelUint16(i + 1)));
    clock_.RunFor(&tm_, 3000 * kMs);
    EXPECT_EQ(log.Count("Congestion: delay"), 1u);
    EXPECT_EQ(owner_.sent.size(), 3u);
    ASSERT_TRUE(Feed(9, 10, 9, 4));
    clock_.RunFor(&tm_, 1000 * kMs);
    EXPECT_EQ(log.Count("Congestion cleared"), 1u);
}

TEST_F(RateShaperTest, QueueStatisticsFollowTheQueue)
{
    Build(Params());
    ZelRateShaperSetAvailableBandwidth(&shaper_, 8000);
    ASSERT_TRUE(Feed(1, 1000, 1, 1));
    ASSERT_TRUE(Feed(2, 1000, 2, 2));
    clock_.Advance(40 * kMs);
    EXPECT_EQ(ZelRateShaperGetQueueDelay(&shaper_, ZEL_RATESHAPER_QUEUE_Normal, 0, 0, clock_.Now()), 2000u);
    EXPECT_EQ(ZelRateShaperGetQueueDelay(&shaper_, ZEL_RATESHAPER_QUEUE_Normal, 1, 0, clock_.Now()), 40u);
    EXPECT_EQ(ZelRateShaperGetQueueDelay(&shaper_, ZEL_RATESHAPER_QUEUE_Normal, 2, 0, clock_.Now()), 0u);
    ZelUint delay = 1, packets = 1, dropped = 1, level = 0;
    ZelRateShaperGetQueueStats(&shaper_, ZEL_RATESHAPER_QUEUE_Normal, 1, 0, &delay, &packets, &dropped, &level);
    EXPECT_EQ(delay, 40u);
    EXPECT_EQ(packets, 2u);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(level, 8u);
    // The largest values seen are those of the feeds and releases: a release now sees the
    // remaining packet 40 ms old.
    RunOnce();
    ZelRateShaperGetQueueStats(&shaper_, ZEL_RATESHAPER_QUEUE_Normal, 1, 3, &delay, &packets, &dropped, &level);
    EXPECT_EQ(delay, 40u);
    EXPECT_EQ(packets, 2u);
    ZelRateShaperGetQueueStats(&shaper_, ZEL_RATESHAPER_QUEUE_High, 1, 0, &delay, &packets, &dropped, &level);
    EXPECT_EQ(delay, 0u);
    EXPECT_EQ(packets, 0u);
}

TEST_F(RateShaperTest, ThresholdsScaleByTheirShareOfTheLastCategory)
{
    ZelRateShaperParams params = Params();
    const ZelUint intVideo[8] = {ZEL_RATESHAPER_NoThreshold, ZEL_RATESHAPER_NoThreshold, 200, 150, 120, 100, 80, 60};
    std::copy(std::begin(intVideo), std::end(intVideo), params.thresholds);
    Build(params);
    const ZelUint percent[6] = {333, 250, 200, 167, 133, 100};
    for (ZelUint i = 2; i < 8; ++i) EXPECT_EQ(shaper_.thresholdPercent[i], percent[i - 2]) << i;
    ZelRateShaperScaleThresholds(&shaper_, 100);
    const ZelUint scaled[6] = {333, 250, 200, 167, 133, 100};
    for (ZelUint i = 2; i < 8; ++i) EXPECT_EQ(shaper_.params.thresholds[i], scaled[i - 2]) << i;
    EXPECT_EQ(shaper_.params.thresholds[0], ZEL_RATESHAPER_NoThreshold);
    ZelRateShaperDestruct(&shaper_);

    // A last threshold of 0 gives shares of 0 rather than a division by zero.
    params.thresholds[7] = 0;
    Build(params);
    for (ZelUint i = 0; i < 8; ++i) EXPECT_EQ(shaper_.thresholdPercent[i], 0u);
}

TEST(RateShaperCategory, KindsMapToBandwidthManagerCategories)
{
    const ZelUint expected[] = {0, 3, 1, 2, 3, 3};
    for (ZelUint kind = 0; kind < 6; ++kind) EXPECT_EQ(ZelRateShaperGetCategory(kind), expected[kind]) << kind;
}

} // namespace rateshaper_test
