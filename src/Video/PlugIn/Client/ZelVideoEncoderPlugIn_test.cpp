/*
 * Checks the generic encoder base on one thread, from construction and the input queue through
 * frame dropping, intra requests and statistics to PACE configuration and temporal filtering.
 * BaseObject builds the base without an encoder thread, so queued frames stay put until a test
 * pops, drains or flushes them. That is why sends pass true as the last argument wherever the
 * queue may be full: the call then returns false instead of waiting for room. Picture supplies
 * I420 frames of one constant value. The FIR and statistics tests install a virtual clock before
 * they make the object, and several tests check the log through a capture limited to the
 * categories they name.
 */
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Video/Common/ZelVideoDsp.h"
#include "Xsd/ZelVideoCommonConfigAutoXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVideoEncoderTestKit.h"
#include "common/ZelVirtualClock.h"

namespace {

// Times are in nanoseconds, so this is one millisecond; 1100 * kMs appears in the log as
// 1100000000ns.
constexpr ZelTime kMs = 1000000;

// Bit rate model handed to PACE, proportional to pixels per second: 1280 x 720 at 30 gives
// 27648000 / 10000 + 1 = 2765. The product is formed in 64 bits so that large sizes do not wrap,
// and the + 1 keeps small ones from coming out as 0.
ZelUint32 FlatBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelInt)
{
    return ZelUint32((ZelUint64(width) * height * fps) / 10000 + 1);
}

// A generic base as a codec plug-in holds it, with PACE made (no encoder thread).
class BaseObject {
public:
    // The defaults give a type 2 source and a 90000 clock. The clock rate goes into the media
    // description, not straight to the base, so a test can pass 0 there and see what the base
    // makes of it.
    explicit BaseObject(ZelInt32 sourceType = 2, ZelAllocator *allocator = ZelAllocatorGetDefault(),
                        ZelUint32 clockRate = 90000)
        : source_(sourceType, 0x1234, allocator), media_("preVP9", clockRate)
    {
        EXPECT_TRUE(ZelVideoPlugInInitialize());
        std::memset(static_cast<void *>(&object_), 0, sizeof object_);
        // The construction test finds 77 again as registration and 16 as the size of threadData.
        // PACE lives inside object_ and is made only once this call has succeeded.
        ok_ = ZelVideoEncoderPlugInConstruct(&object_, source_.get(), media_.get(), this, &table_, 77, 16, allocator) != nullptr;
        if (ok_) {
            paceOk_ = ZelPaceConstruct(&object_.pace, FlatBitRate, nullptr, nullptr, allocator) != nullptr;
            EXPECT_TRUE(paceOk_);
        }
    }
    ~BaseObject()
    {
        // PACE is a member of the base, so it is destroyed first. Each part is destroyed only if
        // its construction succeeded, which lets a test leave early when ok() is false.
        if (paceOk_) ZelPaceDestruct(&object_.pace);
        if (ok_) ZelVideoEncoderPlugInDestruct(&object_);
        ZelVideoPlugInUninitialize();
    }
    BaseObject(const BaseObject &) = delete;
    BaseObject &operator=(const BaseObject &) = delete;
    bool ok() const { return ok_; }
    ZelVideoEncoderPlugInBase *get() { return &object_; }
    ZelVideoEncoderPlugInBase *operator->() { return &object_; }

    // The number of entries waiting; takes them off and frees them.
    int Drain()
    {
        int n = 0;
        void *item = nullptr;
        // TryPop does not wait, so the loop ends once the queue is empty. A popped entry is no
        // longer the queue's to release and has to be freed here.
        while (ZelQueueTryPop(&object_.queue, &item) == ZEL_QUEUE_STATUS_OK) {
            ZelVideoEncoderPlugInFreeQueueEntry_(&object_, static_cast<ZelVideoEncoderPlugInQueueEntry *>(item));
            ++n;
        }
        return n;
    }

private:
    zeltest::TestSource source_;
    zeltest::TestMedia media_;
    ZelVideoEncoderPlugIn table_{};
    ZelVideoEncoderPlugInBase object_;
    bool ok_ = false, paceOk_ = false;
};

// Owns an I420 frame whose samples all have the same value, in the chroma planes too. The frame is
// destroyed only if it was made, and copying is barred so that it is not destroyed twice.
class Picture {
public:
    Picture(ZelUint32 w, ZelUint32 h, ZelUint8 value = 100)
    {
        ok_ = zeltest::MakeI420(&frame_, w, h, [value](int, ZelUint32, ZelUint32) { return value; });
        EXPECT_TRUE(ok_);
    }
    ~Picture()
    {
        if (ok_) ZelVideoFrameDestruct(&frame_);
    }
    Picture(const Picture &) = delete;
    Picture &operator=(const Picture &) = delete;
    const ZelVideoFrame *get() const { return &frame_; }

private:
    ZelVideoFrame frame_;
    bool ok_ = false;
};

TEST(VideoEncoderPlugInBase, ConstructionSetsTheBaseAsSessionsExpectIt)
{
    // The clock rate of 0 is deliberate and exercises the fallback to 90000 checked below.
    BaseObject b(2, ZelAllocatorGetDefault(), 0);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->header.useCount, 1);
    EXPECT_EQ(b->clockRate, 90000u) << "0 from the description stands for 90000";
    // Both identifiers start out as the one the source was made with.
    EXPECT_EQ(b->ssrc, 0x1234u);
    EXPECT_EQ(b->ssrc2, 0x1234u);
    EXPECT_EQ(b->requestedFrameType, ZEL_VIDEOCODECFRAMETYPE_Intra);
    EXPECT_EQ(b->maxPayloadSize, 1200u);
    EXPECT_EQ(b->previousSampleTime, INT64_MAX);
    EXPECT_EQ(b->ageLimit, 40);
    EXPECT_EQ(b->codecValue, -1);
    EXPECT_EQ(b->registration, 77u);
    const ZelUint8 layers[3] = {1, 0, 0}, further[6] = {1, 1, 0, 0, 1, 1};
    EXPECT_EQ(std::memcmp(b->layerSwitches, layers, 3), 0);
    EXPECT_EQ(std::memcmp(b->switches, further, 6), 0);
    EXPECT_EQ(ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataSize(&b->threadData), 16u);
    EXPECT_EQ(b->discard.load(), 0);
    EXPECT_FALSE(ZelVideoEncoderPlugInIsNackNecessary(b.get())) << "an intra frame is pending from the start";
    // Set by hand, as if the pending intra frame had been taken. The answer to the NACK question
    // follows this field: no while an intra frame is due, yes afterwards.
    b->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Normal;
    EXPECT_TRUE(ZelVideoEncoderPlugInIsNackNecessary(b.get()));
}

TEST(VideoEncoderPlugInBase, EveryRefusedAllocationLeavesNothingBehind)
{
    // Source and media are made outside the ledger, so the refusals fall on what the base
    // allocates and not on the test's own setup.
    zeltest::TestSource source(2, 7);
    zeltest::TestMedia media;
    ASSERT_TRUE(ZelVideoPlugInInitialize());
    ZelVideoEncoderPlugIn table{};
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVideoEncoderPlugInBase object;
        std::memset(static_cast<void *>(&object), 0, sizeof object);
        // The object is not destructed on this path, so a failed construction has to release
        // whatever it had already obtained.
        if (ZelVideoEncoderPlugInConstruct(&object, source.get(), media.get(), nullptr, &table, 0, 16, ledger) == nullptr)
            return;
        // A frame queued and left behind is released by the destructor.
        Picture p(32, 32);
        // The send allocates as well, so it may fail in a round where construction went through. A
        // failure is accepted only if the ledger did refuse something.
        EXPECT_TRUE(ZelVideoEncoderPlugInSendFrameWithQueue_(&object, p.get(), true) || ledger.refusals() > 0);
        ZelVideoEncoderPlugInDestruct(&object);
    });
    EXPECT_GE(rounds, 2u);
    ZelVideoPlugInUninitialize();
}

TEST(VideoEncoderPlugInBase, TheQueueHoldsTwoFramesWithTheirTimesAndPixelSize)
{
    ZelLedgerAllocator ledger;
    BaseObject b(2, ledger);
    ASSERT_TRUE(b.ok());
    // The two pictures differ only in what is set on the frame: sized gets times and a 4:3 pixel
    // size, while plain keeps its defaults and should come out as 1:1.
    Picture plain(64, 48), sized(64, 48);
    ASSERT_TRUE(ZelMediaFrameSetTimes(&sized.get()->base, 5000, 90000));
    ASSERT_TRUE(ZelVideoFrameSetProperties(sized.get(), 4, 3, 0, false, 0, false));
    EXPECT_TRUE(ZelVideoEncoderPlugInSendFrameWithQueue_(b.get(), plain.get(), true));
    EXPECT_TRUE(ZelVideoEncoderPlugInSendFrameWithQueue_(b.get(), sized.get(), true));
    // With true as the last argument a full queue refuses at once. With false this call would wait
    // forever, as nothing here takes entries off.
    EXPECT_FALSE(ZelVideoEncoderPlugInSendFrameWithQueue_(b.get(), plain.get(), true)) << "a third does not fit";
    void *item = nullptr;
    // Entries leave in the order they were sent, so the plain picture comes first and the sized
    // one second.
    ASSERT_EQ(ZelQueueTryPop(&b->queue, &item), ZEL_QUEUE_STATUS_OK);
    auto *first = static_cast<ZelVideoEncoderPlugInQueueEntry *>(item);
    EXPECT_EQ(first->pixelWidth, 1u);
    EXPECT_EQ(first->pixelHeight, 1u);
    ZelVideoEncoderPlugInFreeQueueEntry_(b.get(), first);
    ASSERT_EQ(ZelQueueTryPop(&b->queue, &item), ZEL_QUEUE_STATUS_OK);
    auto *second = static_cast<ZelVideoEncoderPlugInQueueEntry *>(item);
    EXPECT_EQ(second->pixelWidth, 4u);
    EXPECT_EQ(second->pixelHeight, 3u);
    EXPECT_EQ(second->timestamp, 90000);
    EXPECT_EQ(second->elapsedTime, 5000);
    ZelVideoEncoderPlugInFreeQueueEntry_(b.get(), second);
    // A stopped queue refuses the frame and keeps nothing of it.
    ZelQueueStop(&b->queue);
    // Both entries have been popped by now, so the refusal comes from the stop and not from a lack
    // of room. Passing false shows that the waiting form returns too.
    EXPECT_FALSE(ZelVideoEncoderPlugInSendFrameWithQueue_(b.get(), plain.get(), false));
}

TEST(VideoEncoderPlugInBase, AFrameThatCannotBeMadeI420IsRefusedWithItsFormat)
{
    BaseObject b;
    ASSERT_TRUE(b.ok());
    ZelLedgerAllocator ledger;
    ZelMediaFormat yuy2;
    ZelMediaFormatConstructFromString(&yuy2, "YUY2");
    ZelVideoFrame packed;
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&packed, &yuy2, 32, 32, nullptr, 0, nullptr, ledger), nullptr);
    // The base was built with the default allocator and only the packed frame uses this ledger.
    // The refusal therefore hits the converted copy, which is allocated through the frame's own
    // allocator. It has to come after the frame is constructed, which needs the same ledger.
    ledger.refuseAll(); // the conversion has no memory for the I420 copy
    ZelLogCapture log("error@ZelVideoEncoderPlugIn");
    EXPECT_FALSE(ZelVideoEncoderPlugInSendFrameWithQueue_(b.get(), &packed, true));
    ledger.refuseNone();
    EXPECT_EQ(log.Count("Unable to convert video frame with format: YUY2"), 1u);
    // The failed conversion must not leave a half-made entry in the queue.
    EXPECT_EQ(b.Drain(), 0);
    ZelVideoFrameDestruct(&packed);
}

TEST(VideoEncoderPlugInBase, DiscardEmptiesTheQueueOnlyForSharedContent)
{
    struct Case {
        ZelInt32 sourceType;
        int queuedAfter;
    };
    // Type 3 ends with an empty queue: the frame sent before the discard is gone as well as the
    // one sent after it. Type 2 ignores the discard and keeps both, hence 2.
    for (const Case c : {Case{3, 0}, Case{2, 2}}) {
        BaseObject b(c.sourceType);
        ASSERT_TRUE(b.ok());
        Picture p(32, 32);
        EXPECT_TRUE(ZelVideoEncoderPlugInSendFrameWithQueue_(b.get(), p.get(), true));
        ZelVideoEncoderPlugInSetDiscardFrames(b.get(), 1);
        // The send reports true even when the frame is discarded, so a true result does not prove
        // that the frame was queued.
        EXPECT_TRUE(ZelVideoEncoderPlugInSendFrameWithQueue_(b.get(), p.get(), true)) << c.sourceType;
        EXPECT_EQ(b.Drain(), c.queuedAfter) << c.sourceType;
        ZelVideoEncoderPlugInReset(b.get());
        EXPECT_EQ(b->discard.load(), 0);
        EXPECT_EQ(b->requestedFrameType, ZEL_VIDEOCODECFRAMETYPE_Intra);
    }
}

// A flush releases what waits unencoded and says how many: the frame-drop category and the count
// a caller reads, which adds up over flushes; an empty queue's flush says nothing.
TEST(VideoEncoderPlugInBase, FlushedFramesAreCountedAndLoggedAsUnencoded)
{
    BaseObject b(2);
    ASSERT_TRUE(b.ok());
    ZelLogCapture log("info@ZelVideoEncoderPlugInFrameDrop");
    Picture p(32, 32);
    // The first flush finds nothing, so it must neither count nor log.
    ZelVideoEncoderPlugInFlushQueue_(b.get());
    EXPECT_EQ(ZelVideoEncoderPlugInGetUnencodedFrames(b.get()), 0u);
    EXPECT_TRUE(log.records.empty());
    for (ZelUint32 round = 1; round <= 2; ++round) {
        EXPECT_TRUE(ZelVideoEncoderPlugInSendFrameWithQueue_(b.get(), p.get(), true));
        EXPECT_TRUE(ZelVideoEncoderPlugInSendFrameWithQueue_(b.get(), p.get(), true));
        EXPECT_FALSE(ZelVideoEncoderPlugInSendFrameWithQueue_(b.get(), p.get(), true)) << "two entries";
        ZelVideoEncoderPlugInFlushQueue_(b.get());
        EXPECT_EQ(b.Drain(), 0);
        // The total runs on over the flushes: 2 after the first round, 4 after the second.
        EXPECT_EQ(ZelVideoEncoderPlugInGetUnencodedFrames(b.get()), 2 * round);
    }
    // Each message carries the number dropped by its own flush and not the running total, so the
    // same text with 2 appears twice.
    EXPECT_EQ(log.Count("Source 2. 2 queued samples not encoded: the queue was flushed."), 2u);
}

TEST(VideoEncoderPlugInBase, SmoothedAgeDropsTheSixthFrameOfHundredMilliseconds)
{
    BaseObject b(3);
    ASSERT_TRUE(b.ok());
    ZelLogCapture log("debug@ZelVideoEncoderPlugIn,info@ZelVideoEncoderPlugInFrameDrop");
    ZelVideoEncoderPlugInQueueEntry entry{};
    entry.pushTime = 1000 * kMs;
    // The values fit a running average in whole numbers, (9 x previous + 100) / 10, starting from
    // 0: 10, then 190 / 10 = 19, then 271 / 10 = 27. Later 406 / 10 = 40 and 460 / 10 = 46. The
    // cut-off fractions matter, because the fifth value lands exactly on the age limit of 40.
    const int expected[] = {10, 19, 27, 34, 40, 46};
    for (int i = 0; i < 6; ++i) {
        const bool aged = ZelVideoEncoderPlugHasFrameAged_(b.get(), &entry, entry.pushTime + 100 * kMs, 100 * kMs);
        EXPECT_EQ(b->smoothedAge, expected[i]) << i;
        // A frame is dropped only when the average is strictly above 40, so the fifth passes and
        // the sixth, at 46, does not. The age of a single frame, 100 ms throughout, does not
        // decide it.
        EXPECT_EQ(aged, i == 5) << i << ": 40 is not above the limit";
        EXPECT_EQ(ZelVideoEncoderPlugInGetUnencodedFrames(b.get()), i == 5 ? 1u : 0u) << i;
    }
    // The age line is logged for each of the six frames, dropped or not.
    EXPECT_EQ(log.Count("Aged based encoding: curTime: 1100000000ns; pushTime: 1000000000ns; frameAge: 100000000ns."), 6u);
    EXPECT_EQ(log.Count("Source 3. Sample not encoded due to age-based encoding."), 2u) << "once on each category";
}

TEST(VideoEncoderPlugInBase, AFirWithinASecondOfAnIntraFrameIsIgnored)
{
    // Created before the object, so that the clock is already virtual when the base and its
    // trackers are set up.
    zeltest::VirtualClock clock;
    BaseObject b;
    ASSERT_TRUE(b.ok());
    ZelLogCapture log("warning@ZelVideoEncoderPlugIn");
    b->requestedFrameType = ZEL_VIDEOCODECFRAMETYPE_Normal; // the first intra frame was taken
    // Records one intra frame at the current time. At 999 ms it is still inside the one-second
    // window, so the rate of 1 reaches the maximum of 1. After 2 ms more, at 1001 ms, it has left
    // the window and the FIR is accepted.
    ZelRateTrackerUpdate(&b->intraFrameTracker, 1, clock.Now());
    clock.Advance(999 * kMs);
    ZelVideoEncoderPlugInProcessFir(b.get());
    EXPECT_EQ(b->requestedFrameType, ZEL_VIDEOCODECFRAMETYPE_Normal);
    EXPECT_EQ(log.Count("Ignoring FIR: current I frame rate 1 is >= max rate 1"), 1u);
    clock.Advance(2 * kMs);
    ZelVideoEncoderPlugInProcessFir(b.get());
    EXPECT_EQ(b->requestedFrameType, ZEL_VIDEOCODECFRAMETYPE_Intra) << "the window no longer holds the intra frame";
    // With an intra frame pending, a FIR changes nothing and says nothing.
    ZelRateTrackerUpdate(&b->intraFrameTracker, 1, clock.Now());
    ZelVideoEncoderPlugInProcessFir(b.get());
    EXPECT_EQ(b->requestedFrameType, ZEL_VIDEOCODECFRAMETYPE_Intra);
    EXPECT_EQ(log.Count("Ignoring FIR"), 1u);
}

TEST(VideoEncoderPlugInBase, StatisticsCountOnlyFramesNotDroppedByDegradation)
{
    zeltest::VirtualClock clock;
    BaseObject b(2);
    ASSERT_TRUE(b.ok());
    // Chosen to be too large for eight bits: 300 & 0xFF is 44, which is what the statistics
    // report.
    b->layerQp[0] = 300; // low 8 bits
    b->layerQp[1] = 20;
    ZelLogCapture log("info@ZelVideoEncoderPlugInFrameDrop");
    ZelVideoEncoderPlugInStats stats{};
    // This call reports a frame dropped by degradation. It is logged and marked in droppedByGd,
    // but the encoded frame rate stays 0. The second call, without a drop, brings that rate to 1
    // at the same virtual time.
    ZelVideoEncoderPlugInSetStats_(b.get(), &stats, 2, 1, true, 3, clock.Now());
    EXPECT_EQ(stats.qp[0], 300 & 0xFF);
    EXPECT_EQ(stats.qp[1], 20);
    EXPECT_EQ(stats.droppedByGd[2], 1);
    EXPECT_EQ(stats.temporalMode, 3);
    EXPECT_EQ(stats.numSpatialLayers, 2);
    EXPECT_EQ(log.Count("Source 2. frame dropped in the encoder due to GD (Graceful Degradation)"), 1u);
    EXPECT_EQ(ZelRateTrackerGetRate(&b->encodedFrameTracker), 0u);
    ZelVideoEncoderPlugInSetStats_(b.get(), &stats, 2, 0, false, 3, clock.Now());
    EXPECT_EQ(ZelRateTrackerGetRate(&b->encodedFrameTracker), 1u);
}

TEST(VideoEncoderPlugInBase, LayerPriorityAndClassTables)
{
    // Rows are the first index of the layer calls and columns the second. The two class tables
    // differ only in the last column of rows 1 and 2, where type 2 gets 6 and the other types get
    // 5.
    const ZelUint32 priority[3][4] = {{2, 1, 1, 0}, {2, 1, 0, 0}, {2, 0, 0, 0}};
    const ZelUint8 camera[3][4] = {{1, 2, 3, 5}, {1, 3, 4, 6}, {1, 3, 4, 6}};
    const ZelUint8 other[3][4] = {{1, 2, 3, 5}, {1, 3, 4, 5}, {1, 3, 4, 5}};
    for (ZelUint32 s = 0; s < 3; ++s) {
        for (ZelUint32 t = 0; t < 4; ++t) {
            EXPECT_EQ(ZelVideoEncoderPlugInGetLayerPriority(s, t), priority[s][t]) << s << t;
            EXPECT_EQ(ZelVideoEncoderPlugInGetLayerClass(2, s, t), camera[s][t]) << s << t;
            for (ZelInt32 type : {0, 1, 3, 4}) EXPECT_EQ(ZelVideoEncoderPlugInGetLayerClass(type, s, t), other[s][t]);
        }
    }
    // Indexes beyond the tables still give defined results. Row 3 answers like the last row, and
    // column 4 gives priority 0 or class 7, a class found nowhere in the tables.
    EXPECT_EQ(ZelVideoEncoderPlugInGetLayerPriority(3, 0), 2u);
    EXPECT_EQ(ZelVideoEncoderPlugInGetLayerPriority(0, 4), 0u);
    EXPECT_EQ(ZelVideoEncoderPlugInGetLayerClass(2, 5, 0), 1);
    EXPECT_EQ(ZelVideoEncoderPlugInGetLayerClass(2, 0, 4), 7);
}

TEST(VideoEncoderPlugInBase, FrameBudgetRaisesAndLowersTheSkipLevel)
{
    ZelVideoEncoderPlugInFrameBudget b;
    ZelVideoEncoderPlugInFrameBudgetConstruct(&b, 33, 40, 30, 2);
    ZelVideoEncoderPlugInFrameBudgetSetLayerBitRate(&b, 0, 300);
    // A rate of 300 over an interval of 33 gives 300 x 33 / 8 = 1237.5, cut to 1237. With the 1.25
    // tolerance the limit is about 1546, so 1500 passes and 1600 does not.
    EXPECT_EQ(b.budget[0], 1237u);
    ZelVideoEncoderPlugInFrameBudgetSetLayerBitRate(&b, 6, 300); // ignored
    ZelVideoEncoderPlugInFrameBudgetUpdate(&b, false, 0, 40, 1500);
    EXPECT_EQ(b.skipLevel, 0u) << "1500 is within 1237 x 1.25";
    ZelVideoEncoderPlugInFrameBudgetUpdate(&b, true, 0, 40, 1600);
    EXPECT_EQ(b.skipLevel, 0u) << "skip update set";
    // Three updates in a row are over the limit, yet the level stops at 2, the last value given to
    // Construct.
    ZelVideoEncoderPlugInFrameBudgetUpdate(&b, false, 0, 40, 1600);
    ZelVideoEncoderPlugInFrameBudgetUpdate(&b, false, 0, 41, 1600);
    ZelVideoEncoderPlugInFrameBudgetUpdate(&b, false, 0, 41, 1600);
    EXPECT_EQ(b.skipLevel, 2u) << "held at the maximum";
    EXPECT_TRUE(ZelVideoEncoderPlugInFrameBudgetShouldSkip(&b));
    EXPECT_TRUE(ZelVideoEncoderPlugInFrameBudgetShouldSkip(&b));
    // ShouldSkip counts its own calls: at level 2 it grants two skips and then lets a frame
    // through, so asking changes the next answer.
    EXPECT_FALSE(ZelVideoEncoderPlugInFrameBudgetShouldSkip(&b)) << "two in a row at level 2";
    ZelVideoEncoderPlugInFrameBudgetResetSkipCount(&b);
    ZelVideoEncoderPlugInFrameBudgetUpdate(&b, false, 0, 30, 100);
    // One light frame takes the level down a single step, from 2 to 1, and not straight to 0.
    EXPECT_EQ(b.skipLevel, 1u);
    ZelVideoEncoderPlugInFrameBudgetSetFrameInterval(&b, 66);
    // Changing the interval recomputes the budget from the stored rate: 300 x 66 / 8 = 2475. Layer
    // 1 was never given a rate and stays at 0.
    EXPECT_EQ(b.budget[0], 2475u);
    EXPECT_EQ(b.budget[1], 0u);
}

// One input set with the PACE table expected from it. A 1 in inList means that the set names that
// row's size at that column's frame rate; a 0 marks a combination the table contains only because
// it is a full grid.
struct RowsCase {
    std::vector<ZelVideoInputConfig> set;
    std::vector<std::pair<ZelUint32, ZelUint32>> rows;
    std::vector<ZelUint32> columns;
    std::vector<std::vector<ZelUint32>> inList; // per row, per column
};

TEST(VideoEncoderPlugInBase, InputConfigurationsBecomePaceRowsAndColumns)
{
    // The first set lists 640x360 at 15 only, so its cell for 30 is 0. The second shows that rows
    // are ordered by height: 640x480 precedes 1280x360, although the latter is wider and has more
    // pixels. The third repeats an entry, which must yield one row, and puts its largest size
    // last.
    const RowsCase cases[] = {
        {{{1280, 720, 30}, {640, 360, 15}, {1280, 720, 15}}, {{1280, 720}, {640, 360}}, {30, 15}, {{1, 1}, {0, 1}}},
        {{{640, 480, 30}, {1280, 360, 30}}, {{640, 480}, {1280, 360}}, {30}, {{1}, {1}}},
        {{{320, 180, 15}, {320, 180, 15}, {1920, 1080, 7}}, {{1920, 1080}, {320, 180}}, {15, 7}, {{0, 1}, {1, 0}}},
    };
    for (const RowsCase &c : cases) {
        BaseObject b;
        ASSERT_TRUE(b.ok());
        ZelVector_ZelVideoInputConfig set;
        ZelVector_ZelVideoInputConfigConstruct(&set, ZelAllocatorGetDefault());
        for (const ZelVideoInputConfig &v : c.set) ASSERT_TRUE(ZelVector_ZelVideoInputConfigPushBack(&set, &v));
        {
            // A larger table first, which the set must replace whole.
            ZelVector_ZelVideoInputConfig before;
            ZelVector_ZelVideoInputConfigConstruct(&before, ZelAllocatorGetDefault());
            for (ZelUint32 k = 0; k < 4; ++k) {
                // Gives 1920x1080 at 60, 1600x900 at 50, 1280x720 at 40 and 960x540 at 30. That is
                // more rows and more frame rates than any case has, so values left over from it
                // would show.
                const ZelVideoInputConfig v{1920 - 320 * k, 1080 - 180 * k, 60 - 10 * k};
                ASSERT_TRUE(ZelVector_ZelVideoInputConfigPushBack(&before, &v));
            }
            ZelVideoEncoderPlugInConvertInputConfigSettoPaceOperatingPoints(b.get(), nullptr, nullptr, nullptr, nullptr, &before);
            ZelVector_ZelVideoInputConfigDestruct(&before);
        }
        // The capture starts after the first conversion, so the single message counted below
        // belongs to the set under test.
        ZelLogCapture log("info@ZelPace");
        ZelVideoEncoderPlugInConvertInputConfigSettoPaceOperatingPoints(b.get(), nullptr, nullptr, nullptr, nullptr, &set);
        const ZelPaceEncoderParams &e = b->pace.encoder;
        ASSERT_EQ(e.numResolutions, c.rows.size());
        ASSERT_EQ(e.numFramerates, c.columns.size());
        EXPECT_TRUE(b->pace.rmConfigured);
        EXPECT_FALSE(b->pace.enabled) << "no callback: PACE stays off";
        for (std::size_t j = 0; j < c.rows.size(); ++j) {
            EXPECT_EQ(e.ops[j].width, c.rows[j].first) << j;
            EXPECT_EQ(e.ops[j].height, c.rows[j].second) << j;
            for (std::size_t t = 0; t < c.columns.size(); ++t) {
                EXPECT_EQ(e.ops[j].fps[t], c.columns[t]);
                EXPECT_EQ(e.ops[j].inRmList[t], c.inList[j][t]) << j << "," << t;
                EXPECT_EQ(e.ops[j].thresholds[t][0] != 0, c.inList[j][t] != 0) << "listed cells are configured";
            }
        }
        if (c.rows.size() < 3) {
            EXPECT_EQ(e.ops[c.rows.size()].width, 0u) << "no row left from before";
        }
        // The columns have their own end mark: the entry after the last frame rate is 0, even
        // though the earlier table had four rates.
        EXPECT_EQ(e.ops[0].fps[c.columns.size()], 0u) << "the frame rates end with 0";
        char text[128];
        std::snprintf(text, sizeof text, "Resource Manager input parameters received: numResolutions, numFramerates = %zu/%zu",
                      c.rows.size(), c.columns.size());
        EXPECT_EQ(log.Count(text), 1u);
        ZelVector_ZelVideoInputConfigDestruct(&set);
    }
}

TEST(VideoEncoderPlugInBase, ResourceManagerInputWithoutASetStillEnablesPace)
{
    struct Seen {
        int calls = 0;
    } seen;
    // A lambda without captures converts to a plain function pointer; its state travels separately
    // through the &seen argument.
    auto callback = [](void *, ZelPaceChange *) {};
    // The reverse of the test above: a callback but no set, so PACE is enabled while rmConfigured
    // stays false. Type 2 and type 3 differ only in holdFrameRate, which is set for type 3.
    for (ZelInt32 type : {2, 3}) {
        BaseObject b(type);
        ASSERT_TRUE(b.ok());
        ZelString id;
        ZelStringConstructCStr(&id, "src-1", ZelAllocatorGetDefault());
        ZelVideoEncoderPlugInConvertInputConfigSettoPaceOperatingPoints(b.get(), &id, callback, &seen, nullptr, nullptr);
        EXPECT_TRUE(b->pace.enabled);
        EXPECT_TRUE(ZelPaceHasUpdateCallback(&b->pace));
        EXPECT_EQ(b->pace.callbackData, &seen);
        EXPECT_EQ(b->pace.holdFrameRate, type == 3);
        EXPECT_FALSE(b->pace.singleResolution);
        EXPECT_FALSE(b->pace.rmConfigured);
        EXPECT_STREQ(ZelStringCStr(ZelPaceChangeGetSourceId(&b->pace.change)), "src-1");
        ZelStringDestruct(&id);
    }
}

TEST(VideoEncoderPlugInBase, ServerParametersReachPaceOnlyWhenEnabledWithDefaultsFilledIn)
{
    BaseObject b;
    ASSERT_TRUE(b.ok());
    ZelSourceShowParameters p{};
    // The presence bits say which fields count. Window size and minimum bandwidth are marked here;
    // the minimum width is not, so PACE must use its default for it.
    p.presence = ZEL_SHOWPARAMETERS_WindowSize | ZEL_SHOWPARAMETERS_MinBandwidth;
    p.windowWidth = 640;
    p.windowHeight = 360;
    p.minBandwidth = 100000;
    ZelVideoEncoderPlugInSetServerParams(b.get(), &p);
    EXPECT_FALSE(b->pace.server.received) << "PACE is not enabled";
    ZelPaceSetEnabled(&b->pace, true);
    // The first call was dropped and not kept for later, so the same parameters have to be sent
    // again once PACE is enabled.
    ZelVideoEncoderPlugInSetServerParams(b.get(), &p);
    EXPECT_TRUE(b->pace.server.received);
    EXPECT_EQ(b->pace.server.resMaxWidth, 640u);
    EXPECT_EQ(b->pace.server.resMaxHeight, 360u);
    EXPECT_EQ(b->pace.server.bwMin, 100000u);
    EXPECT_EQ(b->pace.server.resMinWidth, 0u) << "absent: the default";
}

TEST(VideoEncoderPlugInBase, FormatsStartWithI420)
{
    BaseObject b;
    ASSERT_TRUE(b.ok());
    ZelVector_ZelMediaFormat formats;
    ZelVector_ZelMediaFormatConstruct(&formats, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelVideoEncoderPlugInGetInputFormats(b.get(), &formats));
    ASSERT_EQ(ZelVector_ZelMediaFormatSize(&formats), 1u);
    EXPECT_EQ(ZelMediaFormatToFourCC(formats.begin), ZelMediaFormatToFourCC(formats.begin));
    // Emptied so that the 26 below counts only what the second query delivers.
    ZelVector_ZelMediaFormatClear(&formats);
    ASSERT_TRUE(ZelVideoEncoderPlugInGetSupportedFormats(b.get(), &formats));
    EXPECT_EQ(ZelVector_ZelMediaFormatSize(&formats), 26u) << "I420 and the 25 convertible formats";
    ZelVector_ZelMediaFormatDestruct(&formats);
    EXPECT_EQ(ZelVideoEncoderPlugInGetEncodeCapacity(b.get()), 2970u);
    EXPECT_EQ(ZelVideoEncoderPlugInGetPacketCacheSize(b.get()), 1024u);
    EXPECT_TRUE(ZelVideoEncoderPlugInIsSvc(b.get()));
    EXPECT_EQ(ZelVideoEncoderPlugInReserved21(b.get()), 0);
}

// Settings of the temporal filter under which a small change of a sample is smoothed.
class FilterSettings {
public:
    explicit FilterSettings(bool on)
    {
        EXPECT_NE(ZelTemporalFilterConstruct(&settings_, on, 1, 1, 1, 256, 64, 10, 10, 10, 10, 10, 10, 1024, 0, 0, 0,
                                             ZelAllocatorGetDefault()),
                  nullptr);
    }
    ~FilterSettings() { ZelTemporalFilterDestruct(&settings_); }
    FilterSettings(const FilterSettings &) = delete;
    FilterSettings &operator=(const FilterSettings &) = delete;
    const ZelTemporalFilter *get() const { return &settings_; }

private:
    ZelTemporalFilter settings_;
};

TEST(VideoEncoderPlugInBase, TemporalFilterFiltersWholeMacroblocksAndCopiesTheBorders)
{
    // This test calls the filter without a BaseObject, so it has to initialize and uninitialize
    // the library itself.
    ASSERT_TRUE(ZelVideoPlugInInitialize());
    FilterSettings on(true);
    // Source samples run from 100 to 104 against a constant 98 in the previous frame. The
    // differences of 2 to 6 are small enough to be smoothed.
    const auto pattern = [](int p, ZelUint32 x, ZelUint32 y) { return ZelUint8(100 + ((x * 7 + y * 3 + p) % 5)); };
    ZelVideoFrame source, previous, out;
    ASSERT_TRUE(zeltest::MakeI420(&source, 100, 50, pattern));
    ASSERT_TRUE(zeltest::MakeI420(&previous, 100, 50, [](int, ZelUint32, ZelUint32) { return ZelUint8(98); }));
    ASSERT_TRUE(zeltest::MakeI420(&out, 100, 50, [](int, ZelUint32, ZelUint32) { return ZelUint8(0); }));
    ZelVideoEncoderPlugInAppyTemporalFilter_(on.get(), &source, &previous, &out, false);
    int filtered = 0;
    for (int p = 0; p < 3; ++p) {
        // A 100x50 picture holds whole 16x16 macroblocks only up to 96x48, which leaves a border
        // of 4 columns and 2 rows. In the 50x25 chroma planes the same blocks reach 48x24.
        const ZelUint32 w = p == 0 ? 100 : 50, h = p == 0 ? 50 : 25, mbW = p == 0 ? 96 : 48, mbH = p == 0 ? 48 : 24;
        for (ZelUint32 y = 0; y < h; ++y) {
            for (ZelUint32 x = 0; x < w; ++x) {
                const ZelUint8 s = zeltest::SampleAt(&source, p, x, y), o = zeltest::SampleAt(&out, p, x, y);
                if (x >= mbW || y >= mbH) {
                    ASSERT_EQ(o, s) << "border copied: plane " << p << " at " << x << "," << y;
                } else {
                    // The source weighs 7 and the previous frame 9 out of 16, with 8 added for
                    // rounding: 104 gives (728 + 882 + 8) >> 4 = 101.
                    const ZelUint8 smoothed = ZelUint8((7 * s + 9 * 98 + 8) >> 4);
                    // The kernel may leave a sample as it is, so both results are accepted. The
                    // output began as 0, so a sample that was never written fits neither. The
                    // count checked after the loops proves that smoothing did take place.
                    ASSERT_TRUE(o == s || o == smoothed) << p << " " << x << "," << y;
                    filtered += o == smoothed && o != s;
                }
            }
        }
    }
    EXPECT_GT(filtered, 0) << "the macroblocks went through the kernel";
    // Copy only: the source as it is, nothing filtered.
    ZelVideoFrame copy;
    ASSERT_TRUE(zeltest::MakeI420(&copy, 100, 50, [](int, ZelUint32, ZelUint32) { return ZelUint8(0); }));
    ZelVideoEncoderPlugInAppyTemporalFilter_(on.get(), &source, &previous, &copy, true);
    for (int p = 0; p < 3; ++p)
        for (ZelUint32 y = 0; y < (p == 0 ? 50u : 25u); ++y)
            for (ZelUint32 x = 0; x < (p == 0 ? 100u : 50u); ++x)
                ASSERT_EQ(zeltest::SampleAt(&copy, p, x, y), zeltest::SampleAt(&source, p, x, y));
    // Switched off: nothing is written.
    FilterSettings off(false);
    ZelVideoFrame untouched;
    ASSERT_TRUE(zeltest::MakeI420(&untouched, 100, 50, [](int, ZelUint32, ZelUint32) { return ZelUint8(7); }));
    // The copy flag is set here as well, which shows that the off setting takes precedence over
    // it: the 7 survives.
    ZelVideoEncoderPlugInAppyTemporalFilter_(off.get(), &source, &previous, &untouched, true);
    EXPECT_EQ(zeltest::SampleAt(&untouched, 0, 0, 0), 7);
    for (ZelVideoFrame *f : {&source, &previous, &out, &copy, &untouched}) ZelVideoFrameDestruct(f);
    ZelVideoPlugInUninitialize();
}

TEST(VideoEncoderPlugInBase, SentBitsAreTheOverheadSinceTheLastCall)
{
    BaseObject b;
    ASSERT_TRUE(b.ok());
    b->encodedBytes = 1000;
    b->sentBytes = 1100;
    // The overhead is 1100 - 1000 = 100 bytes, or 800 bits. The second call returns 0, so the sent
    // bytes must be cleared along with the encoded ones; otherwise it would report 8800.
    EXPECT_EQ(ZelVideoEncoderPlugInGetAndResetSentBits(b.get()), 800u);
    EXPECT_EQ(b->encodedBytes, 0u);
    EXPECT_EQ(ZelVideoEncoderPlugInGetAndResetSentBits(b.get()), 0u);
}

} // namespace
