// The VP9 decoder plug-in's threads: packets arriving while a decode runs outside the decoder
// mutex, and destruction waiting for the decode task it finds running, on the plug-in's own pool
// and on a receiver's decoding pool of two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/ZelVp9DecoderPlugInTestKit.h"
#include "common/ZelVp9TestDecoder.h"
#include "common/ZelWaitUntil.h"

namespace vp9decthreads {

using zeltest::MakePacket;
using zeltest::Vp9Desc;

constexpr ZelUint32 kTs = 90000;
constexpr ZelUint32 kFrame = 3000;

Vp9Desc Picture(ZelUint16 pid, bool key, ZelUint8 tl0)
{
    Vp9Desc d;
    d.p = !key;
    d.pid = pid;
    d.tl0 = tl0;
    return d;
}

class ThreadsVp9Decoder : public ::testing::TestWithParam<ZelUint> {
protected:
    zeltest::Vp9PlugInModule module;
    zeltest::ClientVideoHost host;
    zeltest::Vp9DecoderScript script;
    zeltest::Gate release;
    zeltest::Counter entered;
    std::unique_ptr<zeltest::DecodingPool> pool;

    void SetUp() override
    {
        script.stub = true;
        script.hold = &release;
        script.holdCall = 1;
        script.entered = &entered;
        if (GetParam() != 0) {
            pool = std::make_unique<zeltest::DecodingPool>(host, GetParam());
            ASSERT_TRUE(pool->ok());
        }
    }
};

TEST_P(ThreadsVp9Decoder, PacketsArriveWhileAPictureDecodes)
{
    zeltest::Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    ASSERT_TRUE(dec.Send(MakePacket(1, kTs, Picture(1, true, 0))));
    ASSERT_TRUE(entered.WaitFor(1));
    // The key picture is held inside the decoder; the next pictures are taken and cached meanwhile.
    for (ZelUint16 k = 1; k <= 4; ++k)
        EXPECT_TRUE(dec.Send(MakePacket(ZelUint16(1 + k), kTs + k * kFrame, Picture(ZelUint16(1 + k), false, ZelUint8(k)))));
    EXPECT_EQ(script.CallCount(), 1);
    release.Open();
    ASSERT_TRUE(dec.Settle());
    EXPECT_TRUE(host.WaitForPictures(5));
    const auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 5u);
    for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k].timestamp, kTs + k * kFrame) << "in order";
    // Shown or, once the real clock says they came too fast, refused by the display decision.
    EXPECT_EQ(host.Pictures(), 5u);
}

TEST_P(ThreadsVp9Decoder, DestructionWaitsForTheRunningDecode)
{
    auto dec = std::make_unique<zeltest::Vp9DecoderUnderTest>();
    ASSERT_TRUE(dec->ok());
    ZelVideoDecoder *x = dec->base();
    ASSERT_TRUE(dec->Send(MakePacket(1, kTs, Picture(1, true, 0))));
    ASSERT_TRUE(entered.WaitFor(1));
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        dec->Destroy();
        destroyed.store(true);
    });
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        ZelMutexLock(&x->decoderMutex);
        const bool d = x->destructing != 0;
        ZelMutexUnlock(&x->decoderMutex);
        return d;
    }));
    EXPECT_FALSE(destroyed.load());
    release.Open();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    dec.reset();
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadsVp9Decoder, ::testing::Values(0u, 2u),
                         [](const ::testing::TestParamInfo<ZelUint> &i) {
                             return i.param == 0 ? std::string("OwnPool") : std::string("ReceiverPool");
                         });

} // namespace vp9decthreads
