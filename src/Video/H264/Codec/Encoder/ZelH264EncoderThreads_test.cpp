// The encoder's thread layout: every SQ layer cut into slice states of whole macroblock rows,
// every thread's image-pass ranges, row bands, band flags and buffers, the "Codec thread" pool
// with one worker fewer than threads (none for one thread), its priority and CPU set, whether the
// threads poll for each other; the per-thread getters; and construction and a thread-only
// rebuild with any one allocation refused leaving nothing behind.
#include "Video/H264/Codec/Encoder/ZelH264EncoderThreads.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Os/ZelThread.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"

namespace h264_encoder_threads_test {
namespace {

const char *const kThreadDataText = "Encoder failed to allocate/construct thread data.";

class H264EncoderThreads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

struct Layout {
    ZelInt width, height;
    ZelUint dependencyMode; // 0 one layer, 3 two layers
    ZelInt maxThreads;
    ZelInt affinity; // -1: none
    bool synthetic;
};

void Configure(ZelH264EncoderConfig *cfg, const Layout &s, ZelAllocator *a)
{
    ZelH264EncoderConfigConstructDefault_(cfg, a);
    ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(cfg, s.dependencyMode), 0u);
    ZelH264EncoderConfigSetWidth(cfg, s.width);
    ZelH264EncoderConfigSetHeight(cfg, s.height);
    ZelH264EncoderConfigSetMaxThreads(cfg, s.maxThreads);
    ZelH264EncoderConfigSetActiveCodecVersion(cfg, 2);
    if (s.affinity >= 0) {
        ASSERT_NE(ZelH264EncoderConfigSetThreadAffinity(cfg, s.affinity), nullptr);
    }
    zeltest::EditH264Config(cfg)->synthetic = s.synthetic;
}

ZelUint Cpus(const ZelBitSet *set)
{
    ZelUint cpus = 0;
    for (ZelUint i = 0; i < 32; ++i) cpus |= ZelBitSetTest(set, i) ? 1u << i : 0u;
    return cpus;
}

TEST_F(H264EncoderThreads, EveryLayerIsCutIntoRangesAndBandsOfItsThreads)
{
    struct Range {
        ZelUint32 first, last;
    };
    struct Case {
        Layout setup;
        ZelUint threads;
        // Per SQ layer, base first: slice ranges, image-pass ranges, band height (chroma rows).
        std::vector<std::vector<Range>> slices, ranges;
        std::vector<ZelUint32> bands;
        ZelUint32 halfBand, workBytes;
        ZelUint cpus;
    };
    const Case cases[] = {
        // 1280x720 over two layers: the base grid is 40x23 (920 macroblocks, 180 chroma rows in
        // bands of 46), the top grid 80x46; slices take five rows each but the last.
        {{1280, 720, 3, 4, 5, false},
         4,
         {{{0, 199}, {200, 399}, {400, 599}, {600, 919}}, {{0, 879}, {880, 1759}, {1760, 2639}, {2640, 3679}}},
         {{{0, 229}, {230, 459}, {460, 689}, {690, 919}}, {{0, 919}, {920, 1839}, {1840, 2759}, {2760, 3679}}},
         {46, 92},
         23,
         80 * 4 + 384,
         0x5},
        // Two macroblock rows allow two threads.
        {{64, 32, 0, 16, -1, true}, 2, {{{0, 3}, {4, 7}}}, {{{0, 3}, {4, 7}}}, {8}, 4, 4 * 4 + 384, 0},
        // One thread takes everything and has no pool.
        {{176, 144, 0, 1, 0xF, false}, 1, {{{0, 98}}}, {{{0, 98}}}, {72}, 36, 11 * 4 + 384, 0xF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.setup.width << "x" << c.setup.height << " threads " << c.setup.maxThreads);
        ZelLedgerAllocator configLedger, ledger;
        ZelH264EncoderConfig cfg{};
        Configure(&cfg, c.setup, configLedger);
        ZelH264Encoder encoder;
        ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
        ASSERT_EQ(encoder.numThreads, c.threads);
        ASSERT_EQ(encoder.numSQLyrs, c.slices.size());
        for (ZelUint i = 0; i < encoder.numSQLyrs; ++i) {
            SCOPED_TRACE(testing::Message() << "SQ layer " << i);
            const sLyrData *l = encoder.sqLyrs[i];
            ASSERT_NE(l->sliceList, nullptr);
            for (ZelUint t = 0; t < c.threads; ++t) {
                SCOPED_TRACE(testing::Message() << "thread " << t);
                EXPECT_EQ(l->sliceList[t].firstMb, c.slices[i][t].first);
                EXPECT_EQ(l->sliceList[t].lastMb, c.slices[i][t].last);
                EXPECT_NE(l->sliceList[t].bitstream.buf, nullptr) << "each slice state has its buffer";
                const ZelH264SliceTask &task = encoder.tasks[t];
                EXPECT_EQ(task.firstMb[i], c.ranges[i][t].first);
                EXPECT_EQ(task.lastMb[i], c.ranges[i][t].last);
                EXPECT_EQ(task.bandRows[i], c.bands[i]);
                EXPECT_EQ(task.bandFirstRow[i], c.bands[i] * t);
            }
        }
        for (ZelUint t = 0; t < c.threads; ++t) {
            SCOPED_TRACE(testing::Message() << "thread " << t);
            const ZelH264SliceTask &task = encoder.tasks[t];
            EXPECT_EQ(task.threadIndex, t);
            EXPECT_EQ(task.encoder, &encoder);
            EXPECT_EQ(task.notFirst, t > 0);
            EXPECT_EQ(task.notLast, t + 1 < c.threads);
            EXPECT_EQ(task.halfBandRows, c.halfBand);
            EXPECT_EQ(task.halfBandFirstRow, c.halfBand * t);
            EXPECT_EQ(task.sliceFirstMb, c.slices[0][t].first);
            EXPECT_EQ(task.sliceLastMb, c.slices[0][t].last);
            ASSERT_NE(task.workBuffer, nullptr);
            EXPECT_EQ(task.workBufferBytes, c.workBytes);
            EXPECT_NE(task.scratch, nullptr);
        }
        EXPECT_EQ(encoder.tasks[c.threads].encoder, nullptr) << "no record past the threads";
        EXPECT_EQ(encoder.poolBuilt, c.threads > 1);
        if (c.threads > 1) {
            EXPECT_STREQ(encoder.pool.name, "Codec thread");
            EXPECT_EQ(ZelThreadPoolGetNumThreads(&encoder.pool), c.threads - 1) << "the caller is the last thread";
            EXPECT_EQ(encoder.pool.priority,
                      c.setup.synthetic ? ZelThreadGetPriorityMin() : ZelThreadGetPriorityNormal());
            EXPECT_EQ(Cpus(&encoder.pool.cpuSet), c.cpus);
        }
        EXPECT_EQ(Cpus(&encoder.cpuSet), c.cpus);
        // The threads poll for each other only when each has a processor of its own: of the set
        // when the configuration names one (the 1280x720 case binds four threads to two).
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        ZelUint processors = 0;
        for (ZelUint cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed) && (c.cpus == 0 || (cpu < 32 && ((c.cpus >> cpu) & 1u) != 0))) ++processors;
        EXPECT_EQ(encoder.spinWaits != 0, c.threads > 1 && processors >= c.threads);
        ZelH264EncoderDestruct(&encoder);
        EXPECT_EQ(ledger.outstanding(), 0u);
        ZelH264EncoderConfigDestruct(&cfg);
    }
}

// The hand-offs between the frame driver and the workers, which sleep in every wait (the
// workers in their slots for the frame's next job, the driver on a slot whose worker has not
// moved on yet): forced on whatever the processors, every pass runs each thread's share exactly
// once, whether the workers were woken early, still wait in their slots, or gave them up after
// their hold (the rounds with a pause); a job placed in a slot whose worker still runs the last
// one runs after it; and destruction ends workers asleep in their slots.
struct PassRecord {
    std::atomic<int> runs[ZEL_H264_ENC_MAX_THREADS] = {};
};

void CountShare(void *data, ZelUint thread)
{
    static_cast<PassRecord *>(data)->runs[thread].fetch_add(1, std::memory_order_relaxed);
}

struct SlotJob {
    zeltest::Gate release;
    zeltest::Counter started;
    std::atomic<bool> finished{false};
    std::atomic<bool> followerSawFinished{false};
    zeltest::Counter followerRan;
};

void HeldSlotJob(void *data)
{
    auto *job = static_cast<SlotJob *>(data);
    job->started.Add();
    job->release.Wait();
    job->finished = true;
}

void FollowingSlotJob(void *data)
{
    auto *job = static_cast<SlotJob *>(data);
    job->followerSawFinished = job->finished.load();
    job->followerRan.Add();
}

class ThreadsH264EncoderHandOff : public H264EncoderThreads {};

TEST_F(ThreadsH264EncoderHandOff, EveryShareRunsOnceWhereverTheWorkersWait)
{
    ZelLedgerAllocator configLedger, ledger;
    ZelH264EncoderConfig cfg{};
    Configure(&cfg, {320, 192, 0, 4, -1, false}, configLedger);
    ZelH264Encoder encoder;
    ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    ASSERT_EQ(encoder.numThreads, 4u);
    encoder.spinWaits = 1;
    PassRecord record;
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 3 == 0) ZelH264EncoderWakeWorkers_(&encoder);
        ZelH264EncoderRunOnThreads_(&encoder, CountShare, &record);
        ZelH264EncoderRunOnThreads_(&encoder, CountShare, &record);
        // Longer than the hold: the workers give their slots up, or are claimed as they do.
        if (round % 4 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (ZelUint t = 0; t < 4; ++t) EXPECT_EQ(record.runs[t].load(), 2 * kRounds) << "thread " << t;

    SlotJob job;
    ASSERT_TRUE(ZelH264EncoderRunOnWorker_(&encoder, 0, HeldSlotJob, &job, true));
    ASSERT_TRUE(job.started.WaitFor(1));
    std::thread opener([&] {
        // The driver is placing the next job meanwhile (it spins a moment, then sleeps on the slot).
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        job.release.Open();
    });
    ASSERT_TRUE(ZelH264EncoderRunOnWorker_(&encoder, 0, FollowingSlotJob, &job, true));
    ASSERT_TRUE(job.followerRan.WaitFor(1));
    opener.join();
    EXPECT_TRUE(job.followerSawFinished.load()) << "the slot's next job ran after its last one";
    // Worker 0 now waits in its slot for a job that never comes: destruction ends it.
    ZelH264EncoderDestruct(&encoder);
    EXPECT_EQ(ledger.outstanding(), 0u);
    ZelH264EncoderConfigDestruct(&cfg);
}

// Equal shares: the first count % shares runs one longer, none empty but where there are more
// shares than items, and every item in exactly one share for any count and share count.
TEST(H264EncoderEqualShare, CutsCountItemsIntoEqualRunsThatCoverEachOnce)
{
    struct Case {
        ZelUint32 count;
        ZelUint shares, share;
        bool some;
        ZelUint32 first, last;
    };
    const Case cases[] = {
        {10, 4, 0, true, 0, 2},      {10, 4, 1, true, 3, 5},     {10, 4, 2, true, 6, 7},
        {10, 4, 3, true, 8, 9},      {3600, 4, 3, true, 2700, 3599}, {920, 3, 0, true, 0, 306},
        {920, 3, 2, true, 614, 919}, {3, 4, 2, true, 2, 2},      {3, 4, 3, false, 0, 0},
        {0, 4, 0, false, 0, 0},      {10, 4, 4, false, 0, 0},    {10, 0, 0, false, 0, 0},
        {7, 1, 0, true, 0, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " / " << c.shares << " #" << c.share);
        ZelUint32 first = 77, last = 77;
        EXPECT_EQ(ZelH264EncoderEqualShare_(c.count, c.shares, c.share, &first, &last) != 0, c.some);
        if (c.some) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
        }
    }
    for (ZelUint32 count = 0; count < 70; ++count)
        for (ZelUint shares = 1; shares <= ZEL_H264_ENC_MAX_THREADS; ++shares) {
            std::vector<int> seen(count, 0);
            ZelUint32 shortest = ~0u, longest = 0;
            for (ZelUint share = 0; share < shares; ++share) {
                ZelUint32 first = 0, last = 0;
                if (!ZelH264EncoderEqualShare_(count, shares, share, &first, &last)) {
                    EXPECT_LT(count, shares);
                    continue;
                }
                ASSERT_LE(first, last);
                ASSERT_LT(last, count);
                for (ZelUint32 i = first; i <= last; ++i) ++seen[i];
                shortest = std::min(shortest, last - first + 1);
                longest = std::max(longest, last - first + 1);
            }
            for (ZelUint32 i = 0; i < count; ++i) ASSERT_EQ(seen[i], 1) << count << " " << shares << " " << i;
            if (count >= shares) {
                EXPECT_LE(longest - shortest, 1u);
            }
        }
}

TEST_F(H264EncoderThreads, TheGettersReadTheThreadsRecords)
{
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    Configure(&cfg, {320, 240, 3, 3, -1, false}, ledger);
    ZelH264Encoder encoder;
    ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    ASSERT_EQ(encoder.numThreads, 3u);
    encoder.tasks[1].sLyr = 1;
    encoder.tasks[1].rangeDone = 1;
    encoder.tasks[3].sLyr = 1; // past the threads: not read
    encoder.tasks[3].rangeDone = 1;
    struct Case {
        const ZelH264Encoder *encoder;
        ZelUint thread, sLyr;
        bool done;
    };
    const Case cases[] = {{&encoder, 0, 0, false}, {&encoder, 1, 1, true}, {&encoder, 3, 0, false},
                          {&encoder, 16, 0, false}, {nullptr, 1, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.thread);
        EXPECT_EQ(ZelH264EncoderGetThreadSLyr(c.encoder, c.thread), c.sLyr);
        EXPECT_EQ(ZelH264EncoderIsLastSliceOfThread(c.encoder, c.thread), c.done);
    }
    ZelH264EncoderDestruct(&encoder);
    ZelH264EncoderConfigDestruct(&cfg);
}

TEST_F(H264EncoderThreads, ARefusedAllocationOfTheLayoutLeavesNothing)
{
    ZelLedgerAllocator configLedger;
    ZelH264EncoderConfig cfg{};
    Configure(&cfg, {640, 360, 3, 4, 3, false}, configLedger);
    std::size_t threadFailures = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelLogCapture log("debug@ZelH264EncoderSettings");
        ZelH264Encoder encoder;
        if (ZelH264EncoderConstruct(&encoder, &cfg, ledger) == nullptr) {
            EXPECT_EQ(ledger.outstanding(), 0u);
            threadFailures += log.Count(kThreadDataText);
            return;
        }
        EXPECT_EQ(encoder.numThreads, 4u);
        ZelH264EncoderDestruct(&encoder);
    });
    EXPECT_GT(threadFailures, 4u) << "slice states, buffers, maps and the pool each fail alone";

    threadFailures = 0;
    // A thread-only change (4 threads to 2) with its k-th allocation refused goes back to the
    // four threads and their pool; refused from there on, nothing is left built.
    for (const bool all : {false, true}) {
        for (std::size_t k = 1;; ++k) {
            SCOPED_TRACE(testing::Message() << "refusal " << k << (all ? " and after" : ""));
            ZelLedgerAllocator ledger;
            ZelH264Encoder encoder;
            ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
            ZelH264EncoderConfig next{};
            ASSERT_NE(ZelH264EncoderConfigClone(&next, &cfg), nullptr);
            zeltest::EditH264Config(&next)->maxThreads = 2;
            ZelLogCapture log("debug@ZelH264EncoderSettings");
            const std::size_t before = ledger.requests();
            ledger.refuseNth(k, all);
            ZelMutexLock(&encoder.configMutex);
            const ZelUint result = ZelH264EncoderSetEncoderConfigAndUnlock(&encoder, &next);
            ledger.refuseNone();
            const bool met = ledger.requests() - before >= k;
            if (!met) {
                EXPECT_EQ(result, 0u);
                EXPECT_EQ(encoder.numThreads, 2u);
                EXPECT_EQ(ZelThreadPoolGetNumThreads(&encoder.pool), 1u);
            } else if (!all) {
                EXPECT_EQ(result, 1u);
                threadFailures += log.Count(kThreadDataText);
                EXPECT_EQ(encoder.numThreads, 4u) << "the previous layout is back";
                EXPECT_EQ(ZelThreadPoolGetNumThreads(&encoder.pool), 3u);
                EXPECT_NE(encoder.sqLyrs[0]->sliceList, nullptr);
            } else {
                EXPECT_NE(result, 0u);
                EXPECT_EQ(encoder.threadsBuilt, 0);
                EXPECT_EQ(encoder.poolBuilt, 0);
            }
            ZelH264EncoderDestruct(&encoder);
            ZelH264EncoderConfigDestruct(&next);
            EXPECT_EQ(ledger.outstanding(), 0u);
            if (!met) break;
        }
    }
    EXPECT_GT(threadFailures, 4u);
    ZelH264EncoderConfigDestruct(&cfg);
}

} // namespace
} // namespace h264_encoder_threads_test
