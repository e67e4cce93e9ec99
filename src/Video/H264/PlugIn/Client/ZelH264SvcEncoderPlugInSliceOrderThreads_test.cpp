// The slice orderer driven as the encoder drives it: slice threads running in parallel hand
// their slices over under the plug-in mutex, finishing in an order the test sets.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInSliceOrder.h"

namespace {

// Turns each delivered slice into text from its two bytes, so bytes 2 and 0 give "2.0", with a
// star after a thread's last. Reading the bytes at delivery also shows that a cached slice kept
// its content after the worker let go of its buffer.
struct ThreadsOrderSink {
    std::vector<std::string> delivered; // guarded by the plug-in mutex
    static void Sink(void *context, const ZelDataBuffer *slice, ZelUint32, ZelBool last)
    {
        const ZelUint8 *p = ZelDataBufferGetDataConst(slice);
        static_cast<ThreadsOrderSink *>(context)->delivered.push_back(std::to_string(p[0]) + "." +
                                                                      std::to_string(p[1]) + (last ? "*" : ""));
    }
};

// Each worker hands over its first two slices freely and holds the third behind a gate. Opening
// the gates one by one fixes the order in which threads finish, while the earlier slices may
// interleave in any way.
TEST(ThreadsH264SvcEncoderPlugInSliceOrder, SlicesKeepThreadOrderWhicheverThreadFinishesFirst)
{
    constexpr ZelUint32 kThreads = 3, kSlicesPerThread = 3;
    // In {2, 0, 1} thread 0's last slice moves the cursor to thread 1, which is unfinished, so
    // thread 2 stays cached until thread 1 ends and releases it.
    const std::vector<std::vector<ZelUint32>> finishingOrders = {{2, 1, 0}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}};
    for (const auto &finishing : finishingOrders) {
        SCOPED_TRACE(std::to_string(finishing[0]) + std::to_string(finishing[1]) + std::to_string(finishing[2]));
        ZelLedgerAllocator ledger;
        {
            std::mutex plugInMutex;
            ZelVector_ZelVideoEncoderPlugInNonAsoThreadData threads;
            ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataConstruct(&threads, ledger);
            for (ZelUint32 t = 0; t < kThreads; ++t) {
                ZelVideoEncoderPlugInNonAsoThreadData d{};
                ZelVector_ZelVideoEncoderPlugInNonAsoSliceDataConstruct(&d.slices, ledger);
                // The local d is not destructed: its slice vector is released through the entry in
                // threads at the end of the round.
                ASSERT_TRUE(ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataPushBack(&threads, &d));
            }
            ZelH264SvcSliceOrder order;
            ZelH264SvcSliceOrderReset(&order);
            ThreadsOrderSink sink;
            zeltest::Gate lastSlice[kThreads];
            zeltest::Counter finished;
            std::vector<std::thread> workers;
            for (ZelUint32 t = 0; t < kThreads; ++t) {
                // t is captured by value because the loop goes on changing it; the rest is shared
                // by reference and has to outlive the join.
                workers.emplace_back([&, t] {
                    for (ZelUint32 i = 0; i < kSlicesPerThread; ++i) {
                        const bool last = i + 1 == kSlicesPerThread;
                        if (last) {
                            // Waits before taking the mutex, since a worker blocked here with the
                            // lock held would stop the others from handing over slices.
                            EXPECT_TRUE(lastSlice[t].Wait());
                        }
                        ZelDataBuffer b;
                        if (ZelDataBufferConstruct(&b, 2, ledger) == nullptr) {
                            ADD_FAILURE() << "slice buffer";
                            // Leaves only the loop, so finished is still raised and the main
                            // thread is not left waiting for this worker.
                            break;
                        }
                        const ZelUint8 bytes[2] = {ZelUint8(t), ZelUint8(i)};
                        ZelDataBufferWriteBytes(&b, bytes, 2);
                        {
                            std::lock_guard<std::mutex> lock(plugInMutex);
                            EXPECT_TRUE(ZelH264SvcSliceOrderAdd(&order, &threads, t, kThreads, false, &b, 0, last,
                                                                &ThreadsOrderSink::Sink, &sink));
                        }
                        // The worker drops its reference at once, even when the slice is still
                        // cached.
                        ZelDataBufferDestruct(&b);
                    }
                    finished.Add();
                });
            }
            for (std::size_t k = 0; k < finishing.size(); ++k) {
                lastSlice[finishing[k]].Open();
                // The next gate opens only after this worker is through; otherwise two last slices
                // could race and the finishing order would not be the one under test.
                EXPECT_TRUE(finished.WaitFor(int(k + 1)));
            }
            for (std::thread &w : workers) w.join();
            std::vector<std::string> expected;
            for (ZelUint32 t = 0; t < kThreads; ++t)
                for (ZelUint32 i = 0; i < kSlicesPerThread; ++i)
                    expected.push_back(std::to_string(t) + "." + std::to_string(i) +
                                       (i + 1 == kSlicesPerThread ? "*" : ""));
            EXPECT_EQ(sink.delivered, expected);
            EXPECT_EQ(order.activeNonAsoThread, 0u);
            EXPECT_EQ(order.threadsCompleted[0], kThreads);
            // The slice vectors are reached through the entries of threads, so they go first.
            for (auto *d = threads.begin; d != threads.end; ++d)
                ZelVector_ZelVideoEncoderPlugInNonAsoSliceDataDestruct(&d->slices);
            ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataDestruct(&threads);
        }
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

} // namespace
