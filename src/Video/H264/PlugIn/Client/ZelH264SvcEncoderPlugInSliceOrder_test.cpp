/*
 * Feeds scripted slice arrivals to the orderer from a single thread and compares what reaches the
 * sink, written as text. A rig owns the order and the per-thread caches, makes a small buffer for
 * each arrival and acts as the sink's context. A table of arrival patterns covers complete frames;
 * separate tests cover a thread released halfway, arbitrary slice order and a cache that cannot
 * grow. Each ledger is declared before its rig, because the rig gives its memory back on
 * destruction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInSliceOrder.h"

namespace {

// One slice as a thread hands it over: its thread, its index within the thread, last flag.
struct SliceArrival {
    ZelUint32 thread;
    ZelUint32 index;
    bool last;
};

// The per-thread data of the plug-in base, owned here, with every slice's bytes naming it.
class SliceOrderRig {
public:
    SliceOrderRig(ZelAllocator *allocator, ZelUint32 numThreads) : allocator_(allocator), numThreads_(numThreads)
    {
        ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataConstruct(&threads_, allocator);
        for (ZelUint32 t = 0; t < numThreads; ++t) {
            ZelVideoEncoderPlugInNonAsoThreadData d{};
            ZelVector_ZelVideoEncoderPlugInNonAsoSliceDataConstruct(&d.slices, allocator);
            // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
            // cannot be used in a constructor.
            EXPECT_TRUE(ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataPushBack(&threads_, &d));
        }
        ZelH264SvcSliceOrderReset(&order_);
    }
    ~SliceOrderRig()
    {
        for (auto *d = threads_.begin; d != threads_.end; ++d)
            ZelVector_ZelVideoEncoderPlugInNonAsoSliceDataDestruct(&d->slices);
        ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataDestruct(&threads_);
    }

    // The slice's bytes name its thread and index. Null when they cannot be had.
    ZelDataBuffer *make(ZelDataBuffer *b, const SliceArrival &a)
    {
        if (!ZelDataBufferConstruct(b, 2, allocator_)) return nullptr;
        const ZelUint8 bytes[2] = {ZelUint8(a.thread), ZelUint8(a.index)};
        ZelDataBufferWriteBytes(b, bytes, 2);
        return b;
    }
    // The buffer stays the caller's, so a test can hand in the same slice again after a refusal;
    // add makes and drops one of its own per call.
    bool addBuffer(const ZelDataBuffer *b, const SliceArrival &a, ZelUint32 sLyr = 0, bool aso = false)
    {
        return ZelH264SvcSliceOrderAdd(&order_, &threads_, a.thread, numThreads_, aso, b, sLyr, a.last,
                                       &SliceOrderRig::Sink, this);
    }
    // False when the slice's buffer or its cache entry could not be had.
    bool add(const SliceArrival &a, ZelUint32 sLyr = 0, bool aso = false)
    {
        ZelDataBuffer b;
        if (!make(&b, a)) return false;
        const bool ok = addBuffer(&b, a, sLyr, aso);
        ZelDataBufferDestruct(&b); // the orderer keeps its own reference on a cached slice
        return ok;
    }

    ZelVector_ZelVideoEncoderPlugInNonAsoThreadData *threads() { return &threads_; }

    // "t.i" per delivered slice, "*" after a last one; the completed count seen with it.
    std::vector<std::string> delivered;
    std::vector<ZelUint32> completedSeen;
    // Public so that tests can reset it between frames and read the cursor.
    ZelH264SvcSliceOrder order_{};

private:
    // Static to match the plain function pointer the orderer takes; the rig itself travels in
    // context.
    static void Sink(void *context, const ZelDataBuffer *slice, ZelUint32 sLyr, ZelBool last)
    {
        auto *self = static_cast<SliceOrderRig *>(context);
        const ZelUint8 *p = ZelDataBufferGetDataConst(slice);
        std::string s = std::to_string(p[0]) + "." + std::to_string(p[1]) + (last ? "*" : "");
        self->delivered.push_back(s);
        // Read inside the callback, so the values 1, 2, 3 for three threads come out only if the
        // count is raised before the sink is called.
        if (last) self->completedSeen.push_back(self->order_.threadsCompleted[sLyr]);
    }

    // Not owned; it has to outlive the rig.
    ZelAllocator *allocator_;
    ZelUint32 numThreads_;
    ZelVector_ZelVideoEncoderPlugInNonAsoThreadData threads_;
};

// In arrivals each thread's slices keep their own order and end with exactly one last slice.
// Otherwise the cursor could not get past that thread.
struct SliceOrderCase {
    const char *name;
    ZelUint32 numThreads;
    std::vector<SliceArrival> arrivals;
};

const std::vector<SliceOrderCase> &SliceOrderCases()
{
    // In Interleaved, 1.0 is cached, 0.0 passes, 2.0 and 1.1 are cached, and 0.1 then releases
    // 1.0, 1.1 and 2.0. In MiddleWaitsForFirst, thread 0 ends while thread 1 has nothing cached,
    // so the cursor stops at 1 and thread 3 waits for both middle threads.
    static const std::vector<SliceOrderCase> cases = {
        {"InOrder", 3, {{0, 0, false}, {0, 1, true}, {1, 0, true}, {2, 0, false}, {2, 1, true}}},
        {"LastThreadFirst", 3, {{2, 0, false}, {2, 1, true}, {1, 0, true}, {0, 0, false}, {0, 1, true}}},
        {"Interleaved", 3, {{1, 0, false}, {0, 0, false}, {2, 0, true}, {1, 1, true}, {0, 1, true}}},
        {"MiddleWaitsForFirst", 4,
         {{3, 0, true}, {0, 0, true}, {2, 0, false}, {1, 0, false}, {2, 1, true}, {1, 1, true}}},
        {"OneThread", 1, {{0, 0, false}, {0, 1, false}, {0, 2, true}}},
    };
    return cases;
}

// Builds the expected text without the orderer, by picking each thread's arrivals in turn.
// LastThreadFirst gives 0.0, 0.1*, 1.0*, 2.0, 2.1*.
std::vector<std::string> ThreadOrder(const SliceOrderCase &c)
{
    std::vector<std::string> out;
    for (ZelUint32 t = 0; t < c.numThreads; ++t)
        for (const SliceArrival &a : c.arrivals)
            if (a.thread == t) out.push_back(std::to_string(t) + "." + std::to_string(a.index) + (a.last ? "*" : ""));
    return out;
}

// Both frames run on the same rig, so a slice or flag left over from the first would disturb the
// second.
TEST(H264SvcEncoderPlugInSliceOrder, SlicesReachPacketisationInThreadOrderWhateverOrderThreadsFinish)
{
    for (const SliceOrderCase &c : SliceOrderCases()) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        {
            SliceOrderRig rig(ledger, c.numThreads);
            for (int frame = 0; frame < 2; ++frame) { // the active thread returns to 0 by itself
                ZelH264SvcSliceOrderReset(&rig.order_);  // as every frame starts
                rig.delivered.clear();
                rig.completedSeen.clear();
                for (const SliceArrival &a : c.arrivals) ASSERT_TRUE(rig.add(a));
                EXPECT_EQ(rig.delivered, ThreadOrder(c));
                std::vector<ZelUint32> counts;
                for (ZelUint32 t = 1; t <= c.numThreads; ++t) counts.push_back(t);
                EXPECT_EQ(rig.completedSeen, counts);
                EXPECT_EQ(rig.order_.activeNonAsoThread, 0u);
                // The reset touches only the order, so empty caches and cleared flags must come
                // from the drain itself.
                for (auto *d = rig.threads()->begin; d != rig.threads()->end; ++d) {
                    EXPECT_EQ(ZelVectorSize(ZelVideoEncoderPlugInNonAsoSliceData)(&d->slices), 0u);
                    EXPECT_EQ(d->flag, 0);
                }
            }
        }
        // Checked after the rig is gone, when its vectors and any cached references must have been
        // given back.
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// Thread 1 has no last slice yet when thread 0 ends, so the drain delivers what is cached and
// leaves the cursor on thread 1.
TEST(H264SvcEncoderPlugInSliceOrder, NoSliceWaitsOnceEarlierThreadsHaveFinished)
{
    ZelLedgerAllocator ledger;
    SliceOrderRig rig(ledger, 3);
    ASSERT_TRUE(rig.add({1, 0, false}));
    EXPECT_TRUE(rig.delivered.empty());
    ASSERT_TRUE(rig.add({0, 0, true})); // thread 1's cached slice follows at once
    EXPECT_EQ(rig.delivered, (std::vector<std::string>{"0.0*", "1.0"}));
    ASSERT_TRUE(rig.add({1, 1, false})); // thread 1 is active now: passes straight through
    EXPECT_EQ(rig.delivered.back(), "1.1");
    EXPECT_EQ(rig.order_.activeNonAsoThread, 1u);
}

// Thread 1 comes first and is not held back, and both completions count for layer 1 alone.
TEST(H264SvcEncoderPlugInSliceOrder, ArbitrarySliceOrderPassesSlicesAsTheyCome)
{
    ZelLedgerAllocator ledger;
    SliceOrderRig rig(ledger, 2);
    ASSERT_TRUE(rig.add({1, 0, true}, 1, true));
    ASSERT_TRUE(rig.add({0, 0, true}, 1, true));
    EXPECT_EQ(rig.delivered, (std::vector<std::string>{"1.0*", "0.0*"}));
    EXPECT_EQ(rig.order_.threadsCompleted[1], 2u);
    EXPECT_EQ(rig.order_.threadsCompleted[0], 0u);
}

TEST(H264SvcEncoderPlugInSliceOrder, ARefusedCacheEntryLeavesTheOrderAsItWas)
{
    ZelLedgerAllocator ledger;
    {
        SliceOrderRig rig(ledger, 2);
        // Thread 1 is ahead of the cursor, so this slice needs a cache entry; one from thread 0
        // would pass without any.
        const SliceArrival early{1, 0, true};
        ZelDataBuffer b;
        // Made before refusals begin, so that the cache entry is what fails and not the slice's
        // own buffer.
        ASSERT_NE(rig.make(&b, early), nullptr);
        ledger.refuseAll(); // thread 1's cache cannot grow
        EXPECT_FALSE(rig.addBuffer(&b, early));
        ledger.refuseNone();
        EXPECT_TRUE(rig.delivered.empty());
        EXPECT_EQ(rig.order_.activeNonAsoThread, 0u);
        // Thread 1 is not taken for completed: thread 0's last slice waits for its retry.
        ASSERT_TRUE(rig.add({0, 0, true}));
        EXPECT_EQ(rig.delivered, (std::vector<std::string>{"0.0*"}));
        // The cursor rests on thread 1 because the failed call left its flag clear; a set flag
        // would have carried the cursor past a slice never delivered.
        EXPECT_EQ(rig.order_.activeNonAsoThread, 1u);
        // Thread 1 is active by now, so the retry goes straight to the sink, and being the final
        // thread's last slice it returns the cursor to 0.
        ASSERT_TRUE(rig.addBuffer(&b, early));
        ZelDataBufferDestruct(&b);
        EXPECT_EQ(rig.delivered, (std::vector<std::string>{"0.0*", "1.0*"}));
        EXPECT_EQ(rig.order_.activeNonAsoThread, 0u);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
