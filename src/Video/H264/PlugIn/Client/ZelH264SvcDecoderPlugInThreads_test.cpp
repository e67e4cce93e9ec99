// The H.264 SVC decoder plug-in's threads: destruction while decodes run (held inside the decoder
// by its own mutex) and more are queued, on the plug-in's own pool and on a receiver's pool; the
// own pool given up for a receiver's pool while a task of it still runs; wakeups when the
// receiver's pool has no thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/ZelH264DecoderPlugInTestKit.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace h264decthreads {

// Holds the decoder's own mutex on a thread of its own until released: a decode call that starts
// meanwhile waits inside the decoder, with the plug-in mutex free.
class DecoderHold {
public:
    explicit DecoderHold(ZelH264Decoder *d)
        : thread_([this, d] {
              ZelMutexLock(&d->mutex);
              held_.Open();
              release_.Wait();
              ZelMutexUnlock(&d->mutex);
          })
    {
        held_.Wait();
    }
    ~DecoderHold()
    {
        Release();
        thread_.join();
    }
    void Release() { release_.Open(); }

private:
    zeltest::Gate held_, release_;
    std::thread thread_;
};

// Decodes that reached the decoder call: the recording writer is called just before it.
std::atomic<int> gCodedUnits{0};
void CountWrites(ZelVideoDecoder *, const void *, ZelUint32) { gCodedUnits.fetch_add(1); }

class ThreadsH264Decoder : public ::testing::TestWithParam<ZelUint> {
protected:
    zeltest::H264PlugInModule module;
    zeltest::ClientVideoHost host;
    // Time stands still: the packet and display age checks must not depend on the machine's load.
    zeltest::VirtualClock clock;
    ZelThreadPool pool{};
    bool poolMade = false;

    void SetUp() override
    {
        gCodedUnits.store(0);
        if (GetParam() != 0) UseReceiverPool(GetParam());
    }
    void TearDown() override
    {
        host.SetDecodingPool(nullptr);
        if (poolMade) ZelThreadPoolDestruct(&pool);
    }
    void UseReceiverPool(ZelUint threads)
    {
        ASSERT_NE(ZelThreadPoolConstruct(&pool, "Receiver decoding", 0, 0, threads, 256, ZelAllocatorGetDefault()), nullptr);
        poolMade = true;
        host.SetDecodingPool(&pool);
    }
};

// The cases that start on the plug-in's own pool and bring a receiver's pool in themselves.
class ThreadsH264DecoderOwnPoolFirst : public ThreadsH264Decoder {};

TEST_P(ThreadsH264Decoder, DestructionWaitsForRunningAndQueuedDecodes)
{
    const auto packets = zeltest::EncodeH264Packets(host, "H264", 3, 64, 48);
    auto dec = std::make_unique<zeltest::H264DecoderUnderTest>("H264");
    ASSERT_TRUE(dec->ok());
    ZelVideoDecoder *x = dec->base();
    x->recordingWriter = CountWrites;
    std::atomic<bool> destroyed{false};
    {
        DecoderHold hold(&dec->get()->decoder);
        EXPECT_TRUE(dec->SendAll(packets));
        ASSERT_TRUE(zeltest::WaitUntil([] { return gCodedUnits.load() > 0; }));
        std::thread destroyer([&] {
            dec->Destroy();
            destroyed.store(true);
        });
        EXPECT_TRUE(zeltest::WaitUntil([&] { return dec->Locked([](ZelVideoDecoder *b) { return b->destructing != 0; }); }));
        EXPECT_FALSE(destroyed.load());
        hold.Release();
        destroyer.join();
    }
    EXPECT_TRUE(destroyed.load());
}

// A receiver's pool appears while a task of the own pool runs (held in the decoder): the packet
// goes to the receiver's pool at once, the own pool keeps its thread, nothing is stranded.
TEST_P(ThreadsH264DecoderOwnPoolFirst, OwnPoolStopsOnlyWhenIdle)
{
    const auto packets = zeltest::EncodeH264Packets(host, "H264", 3, 64, 48);
    ZelLogCapture log("warning +debug@ZelH264SvcDecoderPlugIn");
    zeltest::H264DecoderUnderTest dec("H264");
    ASSERT_TRUE(dec.ok());
    dec.base()->recordingWriter = CountWrites;
    {
        DecoderHold hold(&dec.get()->decoder);
        EXPECT_TRUE(dec.Send(packets[0]));
        ASSERT_TRUE(zeltest::WaitUntil([] { return gCodedUnits.load() > 0; }));
        EXPECT_TRUE(dec.Send(packets[1])); // queued behind the held one
        UseReceiverPool(2);
        std::atomic<bool> returned{false};
        std::thread receiver([&] {
            for (std::size_t i = 2; i < packets.size(); ++i) dec.Send(packets[i]);
            returned.store(true);
        });
        EXPECT_TRUE(zeltest::WaitUntil([&] { return returned.load(); })) << "the receive thread was blocked";
        EXPECT_EQ(ZelThreadPoolGetNumThreads(&dec.base()->pool), 1u);
        hold.Release();
        receiver.join();
    }
    ASSERT_TRUE(dec.Settle());
    // Every packet reached validation, on whichever pool: none was stranded. (Packets that
    // overtook the held ones may fail to decode: that is the stream's business, not the pools'.)
    EXPECT_EQ(log.Count("no layer information, assuming L0."), packets.size());
    EXPECT_EQ(ZelThreadPoolGetNumThreads(&dec.base()->pool), 1u);
    // Idle now: the next packet to the receiver's pool stops the own pool.
    EXPECT_TRUE(dec.Send(packets.back()));
    ASSERT_TRUE(dec.Settle());
    EXPECT_EQ(ZelThreadPoolGetNumThreads(&dec.base()->pool), 0u);
}

// A receiver's pool without a thread never runs what it is given: wakeups go to the own pool.
TEST_P(ThreadsH264DecoderOwnPoolFirst, WakeupsGoToTheOwnPoolWhenTheReceiverPoolHasNoThread)
{
    UseReceiverPool(0);
    ZelLogCapture log("warning +debug@ZelH264SvcDecoderPlugIn");
    const auto packets = zeltest::EncodeH264Packets(host, "H264", 3, 64, 48);
    {
        zeltest::H264DecoderUnderTest dec("H264");
        ASSERT_TRUE(dec.ok());
        EXPECT_TRUE(dec.SendAll(packets));
        ASSERT_TRUE(dec.Settle());
        EXPECT_TRUE(host.WaitForPictures(2));
    }
    // Refused by a pool without a thread, a wakeup would be lost (logged at DEBUG).
    EXPECT_EQ(log.Count("Error executing wakeup action"), 0u);
}

// Holds the pool that a wakeup goes to with a task that waits for a gate: queued when the first
// frame's picture is taken (the recording writer runs under the plug-in mutex), so the wakeup
// queued right after it waits behind it.
struct WakeupBlocker {
    static WakeupBlocker *&Current()
    {
        static WakeupBlocker *current = nullptr;
        return current;
    }
    static void Block(void *data)
    {
        auto *b = static_cast<WakeupBlocker *>(data);
        b->running.Open();
        b->release.Wait();
    }
    static void Write(ZelVideoDecoder *x, const void *bytes, ZelUint32 length)
    {
        WakeupBlocker *b = Current();
        if (b == nullptr || b->queued || length != 1 ||
            *static_cast<const ZelUint8 *>(bytes) != ZEL_VIDEODECODEREVENT_PictureTaken)
            return;
        auto *receiver = static_cast<ZelThreadPool *>(ZelClientPlugInHostGetThreadPool(&x->header));
        ZelThreadPool *target = receiver != nullptr && ZelThreadPoolGetNumThreads(receiver) != 0 ? receiver : &x->pool;
        b->queued = ZelThreadPoolTryExecute(target, Block, b);
    }
    zeltest::Gate running, release;
    bool queued = false;
};

TEST_P(ThreadsH264Decoder, DestructionWaitsForQueuedWakeups)
{
    if (GetParam() != 0) {
        // One thread: the blocker holds every task queued after it.
        host.SetDecodingPool(nullptr);
        ZelThreadPoolDestruct(&pool);
        poolMade = false;
        UseReceiverPool(1);
    }
    const auto packets = zeltest::EncodeH264Packets(host, "H264", 3, 64, 48);
    auto dec = std::make_unique<zeltest::H264DecoderUnderTest>("H264");
    ASSERT_TRUE(dec->ok());
    WakeupBlocker blocker;
    WakeupBlocker::Current() = &blocker;
    dec->base()->recordingWriter = WakeupBlocker::Write;
    EXPECT_TRUE(dec->SendAll(packets));
    ASSERT_TRUE(blocker.running.Wait());
    ASSERT_TRUE(blocker.queued);
    // The wakeup of the first frame is queued behind the blocker, and counted.
    EXPECT_GE(dec->Locked([](ZelVideoDecoder *b) { return b->outstandingTasks; }), 1u);
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        dec->Destroy();
        destroyed.store(true);
    });
    EXPECT_TRUE(zeltest::WaitUntil([&] { return dec->Locked([](ZelVideoDecoder *b) { return b->destructing != 0; }); }));
    EXPECT_FALSE(destroyed.load());
    blocker.release.Open();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    WakeupBlocker::Current() = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadsH264DecoderOwnPoolFirst, ::testing::Values(0u),
                         [](const ::testing::TestParamInfo<ZelUint> &) { return std::string("OwnPool"); });
INSTANTIATE_TEST_SUITE_P(Threads, ThreadsH264Decoder, ::testing::Values(0u, 2u),
                         [](const ::testing::TestParamInfo<ZelUint> &i) {
                             return i.param == 0 ? std::string("OwnPool") : std::string("ReceiverPool");
                         });

} // namespace h264decthreads
