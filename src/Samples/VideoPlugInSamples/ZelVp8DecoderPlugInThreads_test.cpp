// The VP8 decoder plug-in on the receiver's decoding pool: frames dispatched to pool threads decode
// to libvpx's own pictures, and destruction right after intake waits for every queued task.
#include <gtest/gtest.h>

#include "Samples/VideoPlugInSamples/ZelVp8PlugInTestKit.h"

namespace vp8decthreads {

class ThreadsVp8Decoder : public zeltest::DecoderPlugInTest<zeltest::Vp8PlugInModule> {
protected:
    ThreadsVp8Decoder() : DecoderPlugInTest("warning +debug@ZelVp8DecoderPlugIn") {}
};

TEST_F(ThreadsVp8Decoder, FramesDecodeOnTheReceiversPool)
{
    const auto packets = zeltest::EncodedStream(host, 320, 240, 8);
    zeltest::DecodingPool pool(host, 2);
    ASSERT_TRUE(pool.ok());
    zeltest::ExpectDecodesLikeLibvpx(host, packets, 320, 240);
    EXPECT_GE(log.Count("to decoder thread ("), 8u);
}

TEST_F(ThreadsVp8Decoder, DestructionWaitsForQueuedTasks)
{
    const auto packets = zeltest::EncodedStream(host, 320, 240, 6);
    zeltest::DecodingPool pool(host, 3);
    ASSERT_TRUE(pool.ok());
    for (int round = 0; round < 3; ++round) {
        zeltest::Vp8DecoderUnderTest dec;
        ASSERT_TRUE(dec.ok());
        for (const auto &p : packets) EXPECT_TRUE(dec.Send(p));
        dec.Destroy(); // tasks may still be queued: the destructor waits for them
    }
}

} // namespace vp8decthreads
