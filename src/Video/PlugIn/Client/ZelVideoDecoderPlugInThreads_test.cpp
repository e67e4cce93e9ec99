#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/ZelTestSync.h"
#include "common/ZelVideoDecoderTestKit.h"
#include "common/ZelWaitUntil.h"

namespace videodecoderthreads {

// A decode task as the codec plug-ins run it: counted under the decoder mutex before it is queued,
// and the last one to end while the decoder is destructing posts the semaphore.
struct HeldTask {
    ZelVideoDecoder *decoder;
    zeltest::Gate started;
    zeltest::Gate release;
};

void RunHeldTask(void *data)
{
    auto *task = static_cast<HeldTask *>(data);
    task->started.Open();
    EXPECT_TRUE(task->release.Wait());
    ZelVideoDecoder *x = task->decoder;
    ZelMutexLock(&x->decoderMutex);
    const bool last = --x->outstandingTasks == 0 && x->destructing;
    ZelMutexUnlock(&x->decoderMutex);
    if (last) ZelSemaphoreRelease_(&x->semaphore);
}

TEST(ThreadsVideoDecoderBase, DestructionWaitsForTheRunningDecodeTask)
{
    auto base = std::make_unique<zeltest::DecoderBase>();
    ASSERT_TRUE(base->ok());
    ZelVideoDecoder *x = &base->x;
    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&x->pool, 1));
    HeldTask task{x, {}, {}};
    ZelMutexLock(&x->decoderMutex);
    ++x->outstandingTasks;
    ZelMutexUnlock(&x->decoderMutex);
    ASSERT_TRUE(ZelThreadPoolExecute(&x->pool, RunHeldTask, &task));
    ASSERT_TRUE(task.started.Wait());

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        base.reset();
        destroyed.store(true);
    });
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        ZelMutexLock(&x->decoderMutex);
        const bool d = x->destructing != 0;
        ZelMutexUnlock(&x->decoderMutex);
        return d;
    }));
    EXPECT_FALSE(destroyed.load());
    task.release.Open();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
}

} // namespace videodecoderthreads
