// The Opus encoder's receiver reports arrive on the socket thread while its frames are encoded on
// another: the reported loss crosses under the instance's mutex and reaches the library encoder
// on the encoding thread only.
#include <gtest/gtest.h>

#include <opus.h>

#include <thread>

#include "Rtp/ZelRtcpPacket.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"
#include "Samples/AudioPluginSamples/ZelAudioPlugInTestKit.h"

namespace {

namespace kit = zeltest::audioplugins;
namespace audio = zeltest::audio;

using ThreadsOpusPlugIn = kit::PlugInTest<ZelOpusPlugInInitialize, ZelOpusPlugInUninitialize, ZelOpusEncoderPlugInGet,
                                          ZelOpusDecoderPlugInGet>;

TEST_F(ThreadsOpusPlugIn, ReportsFromAnotherThreadWhileFramesAreEncodedSettleOnTheirLoss)
{
    kit::Media media("OPUS", 48000, 1, ledger_);
    ZelClientPlugInHost *e = Encoder(media);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(enc_->setPacketInterval(e, 20));
    const std::vector<float> packet = audio::Sine(440, 48000, 960, 0.4);
    // Every report says 64 of 256 lost: whatever the interleaving, the smoothed loss stays 25%.
    std::thread reporter([&] {
        ZelRtcpReportBlock block{};
        block.ssrc = zeltest::ClientCodecHost::kLocalSsrc;
        block.fractionLost = 64;
        for (int i = 0; i < 200; ++i) enc_->processReceiverReport(e, 0x77, &block);
    });
    bool fed = true;
    for (std::size_t i = 0; i < 100; ++i) fed = kit::Feed(enc_, e, packet, 48000, 1, 960, ledger_, i * 960) && fed;
    reporter.join();
    EXPECT_TRUE(fed);
    ASSERT_TRUE(kit::Feed(enc_, e, packet, 48000, 1, 960, ledger_, 100 * 960));
    opus_int32 loss = -1;
    opus_encoder_ctl(reinterpret_cast<ZelOpusEncoderPlugIn *>(e)->opus, OPUS_GET_PACKET_LOSS_PERC(&loss));
    EXPECT_EQ(loss, 25);
    enc_->destruct(e);
}

} // namespace
