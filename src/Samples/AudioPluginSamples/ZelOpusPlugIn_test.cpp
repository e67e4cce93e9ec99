// The Opus plug-ins hosted by the client's own sender and receiver: packet intervals and timestamps, the
// bit-rate rules with their packet overhead, silence withheld on time, loss concealment and FEC
// recovery, refused payloads, failing allocations, and GStreamer's Opus elements decoding what
// we send and sending what we decode.
#include <gtest/gtest.h>

#include <opus.h>

#include "Audio/Common/ZelAudio.h"
#include "Client/ZelClientMediaSessionInternal.h"
#include "Rtp/ZelRtcpPacket.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"
#include "Samples/AudioPluginSamples/ZelAudioPlugInTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVirtualClock.h"

namespace {

using zeltest::ClientCodecHost;
namespace kit = zeltest::audioplugins;
namespace audio = zeltest::audio;

using ZelOpusPlugInTest = kit::PlugInTest<ZelOpusPlugInInitialize, ZelOpusPlugInUninitialize, ZelOpusEncoderPlugInGet,
                                          ZelOpusDecoderPlugInGet>;

// 20 ms packets made by libopus itself, with in-band FEC.
std::vector<std::vector<ZelUint8>> LibopusPackets(std::size_t count, double frequency = 440)
{
    // A separate library encoder makes the input, so the decoder tests do not depend on the
    // plug-in's own encoder.
    int error = 0;
    OpusEncoder *e = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
    // Libopus spends bits on in-band FEC only when it expects loss. Left at 0 percent, the FEC
    // setting above would have no effect and the packets would carry nothing to recover a lost one
    // from.
    opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(20));
    const std::vector<float> tone = audio::Sine(frequency, 48000, 960 * count, 0.4);
    std::vector<std::vector<ZelUint8>> out;
    // Each turn codes 960 samples, which is 20 ms at 48 kHz, starting where the previous one
    // ended. The encoder keeps state between calls, so the packets must be used as one continuous
    // stream: packet i belongs at timestamp i * 960.
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<ZelUint8> packet(4000);
        const int n = opus_encode_float(e, tone.data() + i * 960, 960, packet.data(), 4000);
        // opus_encode_float returns a negative code on failure. Clamping it to 0 gives an empty
        // packet instead of turning the code into a huge size.
        packet.resize(std::size_t(std::max(n, 0)));
        out.push_back(packet);
    }
    opus_encoder_destroy(e);
    return out;
}

// Follows one encoder through its whole life, because the later figures depend on the earlier
// steps: the overhead estimate changes once packets have been sent, and the interval change near
// the end must show up in the timestamps one packet late.
TEST_F(ZelOpusPlugInTest, FortyMillisecondPacketsAdvanceByTheLastPacketsDurationAndTheBitRateRulesFollowTheOverhead)
{
    kit::Media media("OPUS", 48000, 1, ledger_);
    // Constructed straight through the operations table, so nothing has attached a frame callback
    // yet. It is destroyed before the encoder under test is made.
    ZelClientPlugInHost *bare = enc_->construct(&source_, media.get(), host_.sender(), 42, ledger_);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->frameCallback, nullptr) << "made without one";
    enc_->destruct(bare);
    ZelClientPlugInHost *e = Encoder(media);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->operations, enc_);
    EXPECT_EQ(e->host, host_.sender());
    EXPECT_EQ(e->useCount, 1);
    ZelUint32 lo = 0, hi = 0;
    // Both limits are totals with the overhead included: 15000 + 6000 = 21000 and 15000 + 512000 =
    // 527000.
    enc_->getBitRateRange(e, &lo, &hi);
    EXPECT_EQ(lo, 21000u); // before the first packet the overhead is 15000
    EXPECT_EQ(hi, 527000u);
    // Opus has no 30 ms frame size. The refusal must leave the interval as it was, which the 40 ms
    // packets below confirm.
    EXPECT_FALSE(enc_->setPacketInterval(e, 30));
    // Six frames of 960 samples are 120 ms of sound, so at the 40 ms interval they fill exactly
    // three packets and leave nothing buffered for the next feed.
    ASSERT_TRUE(kit::Feed(enc_, e, audio::Sine(440, 48000, 960 * 6, 0.4), 48000, 1, 960, ledger_));
    ASSERT_EQ(host_.SentSnapshot().size(), 3u);
    // The increment is the distance from the previous packet, so the first one has none. The next
    // two advance by the 1920 samples (40 ms) of the packet before them.
    EXPECT_EQ(host_.SentSnapshot()[0].info.timestampIncrement, 0u);
    EXPECT_EQ(host_.SentSnapshot()[1].info.timestampIncrement, 1920u);
    EXPECT_EQ(host_.SentSnapshot()[2].info.timestampIncrement, 1920u);
    EXPECT_EQ(host_.SentSnapshot()[0].info.marker, 1);
    EXPECT_EQ(host_.SentSnapshot()[1].info.marker, 0);
    // Packet 1 is made of frames 2 and 3, and frame 2 starts at 2 * 20 ms = 40000000 ns.
    EXPECT_EQ(host_.SentSnapshot()[1].info.captureTime, 40000000); // the packet's first frame
    EXPECT_EQ(host_.SentSnapshot()[1].info.sendClass, 1);
    EXPECT_EQ(host_.SentSnapshot()[0].word, 42u);
    EXPECT_EQ(opus_packet_get_nb_samples(host_.SentSnapshot()[0].bytes.data(), opus_int32(host_.SentSnapshot()[0].bytes.size()), 48000), 1920);
    enc_->getBitRateRange(e, &lo, &hi);
    // 25 * 488 = 12200 bit/s of overhead replaces the initial 15000. The codec's own range of 6000
    // to 512000 is unchanged, so only the added term moves.
    EXPECT_EQ(lo, 12200u + 6000u); // 25 packets a second of 488 bits
    EXPECT_EQ(hi, 12200u + 512000u);
    EXPECT_EQ(enc_->getPreferredBitRate(e), 24000u + 12200u);
    {
        ZelLogCapture log;
        // A requested total and the log text it must produce. The overhead is taken off first:
        // 12699 - 12200 = 499 is one below the lowest accepted rate, 600000 - 12200 = 587800 is
        // above the highest, and 12000 does not even cover the overhead. The accepted row comes
        // last, so the stored rate read after the loop is the one it set.
        struct Case {
            ZelUint32 total;
            const char *text;
        } cases[] = {
            {12000, "Invalid target Opus bitrate: 12000, less than header overhead estimated at 12200 bps"},
            {12699, "Invalid target Opus bitrate: 499 (12699 including 12200 header overhead), accepted values are between 500 and 512000"},
            {600000, "Invalid target Opus bitrate: 587800 (600000 including 12200 header overhead)"},
            {12700, "Opus plug-in target bit rate set to 500 (12700 including 12200 header overhead) (bps)"},
        };
        for (const Case &c : cases) {
            enc_->setTargetBitRate(e, c.total);
            EXPECT_EQ(log.Count(c.text), 1u) << c.total;
        }
        EXPECT_EQ(reinterpret_cast<ZelOpusEncoderPlugIn *>(e)->targetBitRate, 500u);
    }
    // 20 ms from the next frame on.
    EXPECT_TRUE(enc_->setPacketInterval(e, 20));
    enc_->setTargetBitRate(e, 12200 + 24000); // 500 bit/s would make every packet a silence one
    // The last argument continues the sample position after the six frames already fed, keeping
    // capture times contiguous across the interval change.
    ASSERT_TRUE(kit::Feed(enc_, e, audio::Sine(440, 48000, 960 * 2, 0.4), 48000, 1, 960, ledger_, 960 * 6));
    ASSERT_EQ(host_.SentSnapshot().size(), 5u);
    // Packet 3 is the first 20 ms one, but it follows a 40 ms packet and so still advances by
    // 1920. Only packet 4 advances by 960. Using the new packet's own duration here would put the
    // timestamps out at each change of interval.
    EXPECT_EQ(host_.SentSnapshot()[3].info.timestampIncrement, 1920u);
    EXPECT_EQ(host_.SentSnapshot()[4].info.timestampIncrement, 960u);
    // At 20 ms there are 50 packets a second, so the overhead doubles to 50 * 488 = 24400. The
    // codec's part is read from the instance, which leaves the added overhead as the figure under
    // test.
    EXPECT_EQ(enc_->getNominalBitRate(e), 24400u + reinterpret_cast<ZelOpusEncoderPlugIn *>(e)->currentBitRate);
    enc_->destruct(e);
}

// Applies the rows in order to a single encoder, reading the signal type and DTX back from libopus
// after each. DTX goes with the signal type: on for voice, off for music.
TEST_F(ZelOpusPlugInTest, TheSignalTypePropertySelectsVoiceOrMusicAndRefusesOthers)
{
    kit::Media media("OPUS", 48000, 1, ledger_);
    ZelClientPlugInHost *e = Encoder(media);
    ASSERT_NE(e, nullptr);
    OpusEncoder *opus = reinterpret_cast<ZelOpusEncoderPlugIn *>(e)->opus;
    // The order of rows matters. A new encoder starts in voice mode, so the first row moves it to
    // music, and the two refused rows then prove that a bad value leaves that choice alone. Placed
    // first, they would find voice instead.
    struct Case {
        const char *value; // nullptr: an integer property
        const char *log;
        opus_int32 signal, dtx;
    } cases[] = {
        {"other", "signalType property set to other.", OPUS_SIGNAL_MUSIC, 0},
        {"bogus", "unrecognized signalType property bogus", OPUS_SIGNAL_MUSIC, 0},
        {nullptr, "signalType property has to be a string.", OPUS_SIGNAL_MUSIC, 0},
        {"voice", "signalType property set to voice.", OPUS_SIGNAL_VOICE, 1},
    };
    for (const Case &c : cases) {
        ZelLogCapture log;
        ZelProperties properties;
        ASSERT_NE(ZelPropertiesConstruct(&properties, ledger_), nullptr);
        ZelString name, value;
        ZelStringConstructCStr(&name, "audio-signalType", ledger_);
        // The value string is constructed for the integer row too, so that the destruct calls at
        // the end of the loop are balanced for every row.
        ZelStringConstructCStr(&value, c.value != nullptr ? c.value : "", ledger_);
        if (c.value != nullptr) ASSERT_TRUE(ZelPropertiesSetString(&properties, &name, &value, true));
        else ASSERT_TRUE(ZelPropertiesSetIntCStr(&properties, "audio-signalType", 3, true));
        // False is expected for the accepted values as well, so the log text and the libopus
        // settings are what tell success from refusal.
        EXPECT_FALSE(enc_->setProperties(e, &properties)); // the host ignores the result
        EXPECT_EQ(log.Count(c.log), 1u) << c.log;
        // DTX reads back as 0 or 1, so starting from -1 shows up a getter that wrote nothing.
        opus_int32 signal = 0, dtx = -1;
        opus_encoder_ctl(opus, OPUS_GET_SIGNAL(&signal));
        opus_encoder_ctl(opus, OPUS_GET_DTX(&dtx));
        EXPECT_EQ(signal, c.signal) << c.log;
        EXPECT_EQ(dtx, c.dtx) << c.log;
        ZelStringDestruct(&value);
        ZelStringDestruct(&name);
        ZelPropertiesDestruct(&properties);
    }
    enc_->destruct(e);
}

// Checks both sides of the limit: exactly 500 ms after the last frame the range is still reported,
// and at 600 ms both ends are 0.
TEST_F(ZelOpusPlugInTest, TheBitRateRangeIsZeroOnceFramesHaveStoppedForHalfASecond)
{
    zeltest::VirtualClock clock;
    kit::Media media("OPUS", 48000, 1, ledger_);
    ZelClientPlugInHost *e = Encoder(media);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(kit::Feed(enc_, e, audio::Sine(440, 48000, 960, 0.4), 48000, 1, 960, ledger_));
    // Starting from 1 makes the zeros expected at the end values that the call must really have
    // written.
    ZelUint32 lo = 1, hi = 1;
    clock.Advance(500000000);
    enc_->getBitRateRange(e, &lo, &hi);
    // One 20 ms frame does not fill a 40 ms packet, so nothing has been sent and the range still
    // uses the initial overhead: 15000 + 6000.
    EXPECT_EQ(lo, 21000u);
    clock.Advance(100000000);
    enc_->getBitRateRange(e, &lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
    enc_->destruct(e);
}

// Each row breaks one limit while the other value stays valid, so the expected message can come
// only from that check. Opus codes at 8, 12, 16, 24 and 48 kHz, in mono or stereo.
TEST_F(ZelOpusPlugInTest, ConstructionRefusesRatesAndChannelCountsOpusCannotCode)
{
    struct Case {
        ZelUint32 rate, channels;
        const char *encoderText, *decoderText;
    } cases[] = {
        {44100, 1, "Opus encoder can't work with sample rate: 44100.", "Opus decoder can't work with sample rate: 44100."},
        {48000, 3, "Opus encoder can't work with 3 channels.", "Opus decoder can't work with 3 channels."},
    };
    for (const Case &c : cases) {
        ZelLogCapture log;
        kit::Media media("OPUS", c.rate, c.channels, ledger_);
        // Refusal has to show as a null instance from both constructors, with one log message from
        // each.
        EXPECT_EQ(Encoder(media), nullptr);
        EXPECT_EQ(Decoder(media), nullptr);
        EXPECT_EQ(log.Count(c.encoderText), 1u);
        EXPECT_EQ(log.Count(c.decoderText), 1u);
    }
}

// The media is declared with two channels, yet the packets follow the channels of the frames
// actually fed: mono input gives a mono packet, and the first stereo input makes the encoder
// change over.
TEST_F(ZelOpusPlugInTest, ATwoChannelInputRebuildsTheEncoderForStereoPackets)
{
    kit::Media media("OPUS", 48000, 2, ledger_);
    ZelClientPlugInHost *e = Encoder(media);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(kit::Feed(enc_, e, audio::Sine(440, 48000, 1920, 0.4), 48000, 1, 960, ledger_));
    // Frame sizes and positions count interleaved samples. A 20 ms stereo frame is therefore 1920
    // long, and the 1920 mono samples already fed correspond to position 3840.
    ASSERT_TRUE(kit::Feed(enc_, e, audio::Sine(440, 48000, 1920, 0.4, 2), 48000, 2, 1920, ledger_, 3840));
    ASSERT_EQ(host_.SentSnapshot().size(), 2u);
    EXPECT_EQ(opus_packet_get_nb_channels(host_.SentSnapshot()[0].bytes.data()), 1);
    EXPECT_EQ(opus_packet_get_nb_channels(host_.SentSnapshot()[1].bytes.data()), 2);
    // 1920 samples per channel in 40 ms, times two channels.
    EXPECT_EQ(reinterpret_cast<ZelOpusEncoderPlugIn *>(e)->samplesPerPacket, 3840u);
    enc_->destruct(e);
}

// The library encoder's packet-loss setting, as libopus itself reads it back.
opus_int32 ExpectedLossOf(ZelClientPlugInHost *e)
{
    // Starts at -1, outside the 0 to 100 percent range, so that a failed read cannot pass for a
    // real setting.
    opus_int32 loss = -1;
    EXPECT_EQ(opus_encoder_ctl(reinterpret_cast<ZelOpusEncoderPlugIn *>(e)->opus, OPUS_GET_PACKET_LOSS_PERC(&loss)), OPUS_OK);
    return loss;
}

// Builds a block about the host's own sender. The fraction is in 256ths, not percent: 64 means
// 25%.
ZelRtcpReportBlock LossBlock(ZelUint8 fractionLost)
{
    ZelRtcpReportBlock block{};
    block.ssrc = ClientCodecHost::kLocalSsrc;
    block.fractionLost = fractionLost;
    return block;
}

// The expected loss the encoder codes its in-band FEC for follows the receiver reports' fraction
// lost (of 256), smoothed: half the new figure, half what came before, the first report taken
// whole. The library encoder takes it with the next packet, also after a rebuild for stereo.
TEST_F(ZelOpusPlugInTest, TheExpectedLossFollowsTheReceiverReportsFractionLost)
{
    kit::Media media("OPUS", 48000, 1, ledger_);
    ZelClientPlugInHost *e = Encoder(media);
    ASSERT_NE(e, nullptr);
    // At 20 ms each single frame fed below completes a packet. With 40 ms packets, every other
    // step would be checked before the encoder had been given its new loss.
    ASSERT_TRUE(enc_->setPacketInterval(e, 20));
    ASSERT_NE(enc_->processReceiverReport, nullptr);
    const std::vector<float> packet = audio::Sine(440, 48000, 960, 0.4);
    ASSERT_TRUE(kit::Feed(enc_, e, packet, 48000, 1, 960, ledger_));
    EXPECT_EQ(ExpectedLossOf(e), 0) << "no report yet";
    // The smoothed figure stays in whole 256ths, with halves rounded up before the next step uses
    // it. For the last two rows, (16 + 255) / 2 = 135.5 becomes 136, then (136 + 255) / 2 = 195.5
    // becomes 196, which is 76.6% and reads as 77. Carrying the fractions along would give 195.25,
    // or 76%.
    const struct {
        ZelUint8 fractionLost;
        opus_int32 expected; // percent
    } kSteps[] = {
        {64, 25},  // the first report as it is
        {64, 25},  // steady
        {0, 13},   // 32 of 256: halfway down
        {0, 6},    // 16 of 256
        {255, 53}, // 136 of 256
        {255, 77}, // 196 of 256
    };
    // Position of the next frame in mono samples; the frame fed before the loop took the first
    // 960. The stereo feed after the loop doubles it, because positions there count both channels.
    std::size_t at = 960;
    for (const auto &step : kSteps) {
        SCOPED_TRACE(int(step.fractionLost));
        const ZelRtcpReportBlock block = LossBlock(step.fractionLost);
        enc_->processReceiverReport(e, 0x77, &block);
        ASSERT_TRUE(kit::Feed(enc_, e, packet, 48000, 1, 960, ledger_, at));
        at += 960;
        EXPECT_EQ(ExpectedLossOf(e), step.expected);
    }
    // Rebuilt for two channels, the library encoder starts at 0 and is given the loss again.
    ASSERT_TRUE(kit::Feed(enc_, e, audio::Sine(440, 48000, 1920, 0.4, 2), 48000, 2, 1920, ledger_, 2 * at));
    EXPECT_EQ(ExpectedLossOf(e), 77);
    enc_->destruct(e);
}

// A receiver report that reaches the client's media session over its RTP session goes, block by
// block, to the sender of the reported SSRC and from there to the Opus encoder the sender codes
// with; a block about another SSRC changes nothing.
TEST_F(ZelOpusPlugInTest, AReceiverReportOfTheMediaSessionReachesTheSendersOpusEncoder)
{
    // A host of its own, with the plug-in registered as payload type 111, so that the sender
    // itself creates the encoder. The fixture's encoder is constructed directly and would bypass
    // the path under test.
    ClientCodecHost line({{111, "OPUS", 48000, enc_, dec_, 0, 1}});
    ASSERT_TRUE(line.ok());
    kit::Media media("OPUS", 48000, 1, ledger_);
    ASSERT_TRUE(ZelClientSenderSelectCodec(line.sender(), media.get(), 111));
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(line.sender());
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->operations, enc_);
    ClientCodecHost::CatchEncoder(e);
    ASSERT_TRUE(enc_->setPacketInterval(e, 20));
    ZelRtcpSubpacket rr{};
    rr.rr.type = ZEL_RTCPSUBPACKET_TYPE_RR;
    rr.rr.ssrc = 0x77;
    ZelVector_ZelRtcpReportBlockConstruct(&rr.rr.reportBlocks, ledger_);
    // The foreign block comes first and carries a very different loss. Were it not filtered out,
    // it would be taken whole as the first report, and smoothing with ours would give (200 + 51) /
    // 2, about 49%, instead of 20%.
    const ZelRtcpReportBlock other = {ClientCodecHost::kLocalSsrc + 1, 200, 0, 0, 0, 0, 0};
    const ZelRtcpReportBlock ours = LossBlock(51); // 20%
    ASSERT_TRUE(ZelVector_ZelRtcpReportBlockPushBack(&rr.rr.reportBlocks, &other));
    ASSERT_TRUE(ZelVector_ZelRtcpReportBlockPushBack(&rr.rr.reportBlocks, &ours));
    ZelClientMediaSessionOnRtcpReceived(&line.sender()->connection->impl->rtpSession, &rr);
    // The blocks are released before the next packet is coded, so the encoder must have kept the
    // loss figure itself and not a pointer into the report.
    ZelVector_ZelRtcpReportBlockDestruct(&rr.rr.reportBlocks);
    ASSERT_TRUE(kit::Feed(enc_, e, audio::Sine(440, 48000, 960, 0.4), 48000, 1, 960, ledger_));
    EXPECT_EQ(ExpectedLossOf(e), 20);
    ZelClientSenderStatistics stats{};
    ZelClientSenderGetStatistics(line.sender(), &stats);
    // The statistics keep the raw fraction of 256, while the encoder is given the percentage: 51 /
    // 256 = 19.9%, rounded to 20.
    EXPECT_EQ(stats.fractionLost, 51u);
    // The encoder came from the sender, so it goes back through the sender instead of being
    // destroyed directly.
    ZelClientSenderReleaseEncoder(line.sender(), e);
}

// Feeds one second of tone, two of silence and one of tone. The time covered by withheld packets
// must be added to the next increment; otherwise the second tone would play up to two seconds
// early at the receiver.
TEST_F(ZelOpusPlugInTest, SilenceWithheldByDtxKeepsTheTimestampsOnTime)
{
    kit::Media media("OPUS", 48000, 1, ledger_);
    ZelClientPlugInHost *e = Encoder(media);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(enc_->setPacketInterval(e, 20));
    std::vector<float> signal = audio::Sine(440, 48000, 48000, 0.4);
    signal.insert(signal.end(), 96000, 0.0f); // two seconds of silence
    const std::vector<float> after = audio::Sine(440, 48000, 48000, 0.4);
    signal.insert(signal.end(), after.begin(), after.end());
    ASSERT_TRUE(kit::Feed(enc_, e, signal, 48000, 1, 960, ledger_));
    // The number of packets there would be without DTX: 192000 samples / 960 = 200.
    const std::size_t produced = signal.size() / 960;
    ASSERT_LT(host_.SentSnapshot().size(), produced) << "no packet was withheld";
    // Every packet's RTP timestamp is its capture time at 48 kHz; after withheld packets the
    // marker is set.
    ZelUint64 ts = 0;
    std::size_t markers = 0;
    for (std::size_t i = 0; i < host_.SentSnapshot().size(); ++i) {
        // Increments are relative, so they are summed to get each packet's position. A capture
        // time of 20000000 ns gives 20000000 * 48 / 1000000 = 960.
        ts += host_.SentSnapshot()[i].info.timestampIncrement;
        EXPECT_EQ(ts, ZelUint64(host_.SentSnapshot()[i].info.captureTime) * 48 / 1000000) << i;
        markers += host_.SentSnapshot()[i].info.marker;
    }
    // At least the first packet of the stream and the first one after the silence carry the
    // marker.
    EXPECT_GE(markers, 2u);
    enc_->destruct(e);
}

// A steady tone may go quiet after its first second, and whether it does is libopus's own DTX:
// in the voice mode the encoder is built in, libopus takes a soft stationary tone for no speech
// and keeps a loud one. The plug-in withholds exactly what libopus itself, set up the same way and
// fed the same samples, marks as silence, second by second, at both levels.
TEST_F(ZelOpusPlugInTest, ASteadyToneIsWithheldWhereLibopusItselfWithholdsIt)
{
    // One loudness and the behaviour expected of libopus at it, so that the test covers both a
    // tone that is kept and one that is withheld.
    struct Level {
        double amplitude;
        bool quietAfterASecond; // what libopus does with it
    };
    for (const Level level : {Level{0.4, false}, Level{0.05, true}}) {
        SCOPED_TRACE(level.amplitude);
        // Both levels share the fixture's host. Without clearing it, packets of the first level
        // would be counted again in the second.
        host_.Clear();
        kit::Media media("OPUS", 48000, 1, ledger_);
        ZelClientPlugInHost *e = Encoder(media);
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(enc_->setPacketInterval(e, 20));
        const std::vector<float> tone = audio::Sine(440, 48000, 48000 * 5, level.amplitude);
        // The reference, with every setting the plug-in's encoder holds once constructed.
        OpusEncoder *ours = reinterpret_cast<ZelOpusEncoderPlugIn *>(e)->opus;
        // The settings are read from the live encoder instead of being repeated here, so the
        // reference follows when the plug-in's defaults change. They must be read before any frame
        // is fed.
        opus_int32 bitrate = 0, vbr = 0, fec = 0, complexity = 0, loss = 0, constraint = 0, dtx = 0, signal = 0;
        opus_encoder_ctl(ours, OPUS_GET_BITRATE(&bitrate));
        opus_encoder_ctl(ours, OPUS_GET_VBR(&vbr));
        opus_encoder_ctl(ours, OPUS_GET_INBAND_FEC(&fec));
        opus_encoder_ctl(ours, OPUS_GET_COMPLEXITY(&complexity));
        opus_encoder_ctl(ours, OPUS_GET_PACKET_LOSS_PERC(&loss));
        opus_encoder_ctl(ours, OPUS_GET_VBR_CONSTRAINT(&constraint));
        opus_encoder_ctl(ours, OPUS_GET_DTX(&dtx));
        opus_encoder_ctl(ours, OPUS_GET_SIGNAL(&signal));
        // The comparison means something only with DTX on and in voice mode. If the defaults
        // change, the test stops here instead of comparing two encoders that never withhold
        // anything.
        ASSERT_EQ(dtx, 1);
        ASSERT_EQ(signal, OPUS_SIGNAL_VOICE);
        int error = 0;
        OpusEncoder *reference = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
        ASSERT_NE(reference, nullptr);
        opus_encoder_ctl(reference, OPUS_SET_SIGNAL(signal));
        opus_encoder_ctl(reference, OPUS_SET_BITRATE(bitrate));
        opus_encoder_ctl(reference, OPUS_SET_VBR(vbr));
        opus_encoder_ctl(reference, OPUS_SET_INBAND_FEC(fec));
        opus_encoder_ctl(reference, OPUS_SET_COMPLEXITY(complexity));
        opus_encoder_ctl(reference, OPUS_SET_PACKET_LOSS_PERC(loss));
        opus_encoder_ctl(reference, OPUS_SET_VBR_CONSTRAINT(constraint));
        opus_encoder_ctl(reference, OPUS_SET_DTX(dtx));
        // Packets kept in each of the five seconds. At 20 ms there are 50 to a second, so packet i
        // falls in second i / 50.
        std::vector<int> theirs(5, 0);
        for (std::size_t i = 0; i < tone.size() / 960; ++i) {
            std::vector<ZelUint8> packet(4000);
            // The plug-in's threshold: a packet of fewer than 3 bytes is silence.
            if (opus_encode_float(reference, tone.data() + i * 960, 960, packet.data(), 4000) >= 3) ++theirs[i / 50];
        }
        opus_encoder_destroy(reference);
        ASSERT_TRUE(kit::Feed(enc_, e, tone, 48000, 1, 960, ledger_));
        std::vector<int> sent(5, 0);
        // The capture time in whole seconds picks the counter; the cap at 4 keeps a packet stamped
        // at five seconds or later inside the array.
        for (const auto &p : host_.SentSnapshot()) ++sent[std::min<std::size_t>(4, std::size_t(p.info.captureTime / 1000000000))];
        std::printf("tone at %.2f: plug-in sent %d %d %d %d %d, libopus %d %d %d %d %d packets a second\n", level.amplitude, sent[0],
                    sent[1], sent[2], sent[3], sent[4], theirs[0], theirs[1], theirs[2], theirs[3], theirs[4]);
        for (std::size_t second = 0; second < 5; ++second) {
            SCOPED_TRACE(second);
            // The plug-in codes from 16-bit samples, the reference from the floats: a packet or
            // two may fall otherwise, never the trend.
            EXPECT_NEAR(sent[second], theirs[second], 3);
            // At most 10 of 50 packets in a second counts as quiet. The first second is left out,
            // as DTX has not yet taken effect there even for the soft tone.
            if (second > 0) EXPECT_EQ(theirs[second] <= 10, level.quietAfterASecond) << theirs[second];
        }
        EXPECT_GE(theirs[0], 20) << "the first second is sent";
        enc_->destruct(e);
    }
}

// Runs one decoder through a real gap, a late packet, a restart by marker and a timestamp jump.
// Only the gap may be concealed, so the totals reached there must still hold at the end.
TEST_F(ZelOpusPlugInTest, LossesAreConcealedOldestFirstTheLastOneFromTheNextPacketsFec)
{
    kit::Media media("OPUS", 48000, 1, ledger_);
    ZelClientPlugInHost *d = Decoder(media);
    ASSERT_NE(d, nullptr);
    const auto packets = LibopusPackets(15);
    ZelLogCapture log;
    EXPECT_TRUE(kit::Receive(dec_, d, 10, 0, packets[0], false, ledger_));
    EXPECT_TRUE(kit::Receive(dec_, d, 11, 960, packets[1], false, ledger_));
    // Sequence numbers 12 and 13 are missing, at timestamps 1920 and 2880. Packet 14 therefore
    // yields three deliveries, the two concealed frames and then its own, which makes five in all.
    EXPECT_TRUE(kit::Receive(dec_, d, 14, 3840, packets[4], false, ledger_));
    EXPECT_EQ(host_.LostPackets(), 2u);
    EXPECT_EQ(host_.ConcealedPackets(), 2u);
    ASSERT_EQ(host_.DeliveredSnapshot().size(), 5u);
    const ZelUint32 expected[] = {0, 960, 1920, 2880, 3840};
    for (std::size_t i = 0; i < 5; ++i) {
        // Elapsed time is the timestamp in nanoseconds: 960 / 48000 s is 20000000 ns. The
        // concealed frames must take their places in order, without shifting the ones after them.
        EXPECT_EQ(host_.DeliveredSnapshot()[i].elapsedTime, ZelInt64(expected[i]) * 1000000000 / 48000) << i;
        EXPECT_EQ(host_.DeliveredSnapshot()[i].samples.size(), 960u);
        EXPECT_EQ(host_.DeliveredSnapshot()[i].codecMimeType, "OPUS");
    }
    EXPECT_EQ(log.Count("Concealing 960 samples with timestamp:1920"), 1u);
    EXPECT_EQ(log.Count("Concealing 960 samples with timestamp:2880"), 1u);
    EXPECT_EQ(log.Count("opus decoder plugin 2 packets missing, attempted to conceal 2, successfully concealed 2."), 1u);
    // Late, then a restart by the marker bit that conceals nothing.
    EXPECT_FALSE(kit::Receive(dec_, d, 9, 0, packets[0], false, ledger_));
    EXPECT_EQ(log.Count("Dropping an out of order packet: expected next RTP sequence number 15, received 9"), 1u);
    // Sequence 40 where 15 was expected would look like 25 lost packets, but the marker starts a
    // new stretch of sound, so the frame is only flagged as discontinuous.
    EXPECT_TRUE(kit::Receive(dec_, d, 40, 90000, packets[5], true, ledger_));
    EXPECT_TRUE(host_.DeliveredSnapshot().back().discontinuous);
    // A timestamp two packets ahead with the next sequence number: a discontinuity, no concealment.
    EXPECT_TRUE(kit::Receive(dec_, d, 41, 90000 + 3 * 960, packets[6], false, ledger_));
    EXPECT_TRUE(host_.DeliveredSnapshot().back().discontinuous);
    // Five deliveries from the gap plus one for each of the two restarts; the late packet
    // delivered nothing.
    EXPECT_EQ(host_.DeliveredSnapshot().size(), 7u);
    EXPECT_EQ(host_.ConcealedPackets(), 2u);
    dec_->destruct(d);
}

// The loss count and the concealment have separate limits: all 30 missing packets are counted, but
// only 25 * 20 ms = 500 ms of sound is made up for them.
TEST_F(ZelOpusPlugInTest, ThirtyLostPacketsAreCountedAndHalfASecondOfThemConcealed)
{
    kit::Media media("OPUS", 48000, 1, ledger_);
    ZelClientPlugInHost *d = Decoder(media);
    ASSERT_NE(d, nullptr);
    const auto packets = LibopusPackets(32);
    ZelLogCapture log;
    EXPECT_TRUE(kit::Receive(dec_, d, 0, 0, packets[0], false, ledger_));
    EXPECT_TRUE(kit::Receive(dec_, d, 31, 31 * 960, packets[31], false, ledger_));
    EXPECT_EQ(host_.LostPackets(), 30u);
    EXPECT_EQ(host_.ConcealedPackets(), 25u);
    // The first packet, 25 concealed frames and the last packet: 1 + 25 + 1.
    EXPECT_EQ(host_.DeliveredSnapshot().size(), 27u);
    EXPECT_EQ(log.Count("30 packets missing, attempted to conceal 25, successfully concealed 25."), 1u);
    dec_->destruct(d);
}

// A refused payload makes the call fail, yet still delivers one concealed frame in its place, so
// playback keeps its timing.
TEST_F(ZelOpusPlugInTest, APayloadTheCodecRefusesIsCountedLostAndConcealed)
{
    kit::Media media("OPUS", 48000, 1, ledger_);
    ZelClientPlugInHost *d = Decoder(media);
    ASSERT_NE(d, nullptr);
    const auto packets = LibopusPackets(3);
    EXPECT_TRUE(kit::Receive(dec_, d, 1, 0, packets[0], false, ledger_));
    // A code-3 packet without its frame-count byte, and an empty one: no duration.
    for (const std::vector<ZelUint8> &bad : {std::vector<ZelUint8>{0x03}, std::vector<ZelUint8>{}}) {
        // The delivery count also gives the next position. With one frame delivered, the bad
        // packet gets sequence 2 + 1 - 1 = 2 and timestamp 960; the second gets 3 and 1920.
        // Neither leaves a gap, so each loss counted comes from the refusal itself.
        const std::size_t before = host_.DeliveredSnapshot().size();
        EXPECT_FALSE(kit::Receive(dec_, d, ZelUint16(2 + before - 1), ZelUint32(960 * before), bad, false, ledger_));
        EXPECT_EQ(host_.DeliveredSnapshot().size(), before + 1);
    }
    EXPECT_EQ(host_.LostPackets(), 2u);
    EXPECT_EQ(host_.ConcealedPackets(), 2u);
    // The stream goes on without a loss counted for the refused packets.
    EXPECT_TRUE(kit::Receive(dec_, d, 4, 3 * 960, packets[2], false, ledger_));
    EXPECT_EQ(host_.LostPackets(), 2u);
    // Timestamp 2880 follows directly on the two concealed frames, so the decoder must have moved
    // its expected position past the refused packets.
    EXPECT_FALSE(host_.DeliveredSnapshot().back().discontinuous);
    dec_->destruct(d);
}

// The fixture has already initialised the module, so the pair of calls here is nested. Neither may
// change the ids, because log calls elsewhere go on using them.
TEST_F(ZelOpusPlugInTest, ModuleInitialisationRegistersItsCategoriesOnce)
{
    const ZelInt encoder = zelOpusEncoderPlugInLogCategory;
    ASSERT_NE(encoder, -1);
    ASSERT_NE(zelOpusPlugInLogCategory, -1);
    ASSERT_NE(zelOpusDecoderPlugInLogCategory, -1);
    ASSERT_TRUE(ZelOpusPlugInInitialize());
    EXPECT_EQ(zelOpusEncoderPlugInLogCategory, encoder);
    ZelOpusPlugInUninitialize();
    EXPECT_EQ(zelOpusEncoderPlugInLogCategory, encoder);
}

// Repeats construction and first use with allocations refused at different points. It uses no
// fixture, so the module is started and stopped by hand, and a ledger is handed to each round.
TEST(ZelOpusPlugInRefusal, ConstructionAndTheFirstPacketsGiveBackWhatTheyTook)
{
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelOpusPlugInInitialize());
    ZelUint32 ssrc = 9;
    const ZelAudioPlugInSource source{&ssrc, 1};
    // The sender and receiver are set up once, outside the rounds, so their own allocations are
    // not among those refused.
    ClientCodecHost host({{0, "PCMU", 8000, nullptr, nullptr, 0}});
    ASSERT_TRUE(host.ok());
    const auto packets = LibopusPackets(4);
    const std::vector<float> tone = audio::Sine(440, 48000, 1920 * 2, 0.4);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        kit::Media media("OPUS", 48000, 1, ledger);
        // The media description draws on the same ledger, so it may be the one refused; there is
        // then nothing to construct from.
        if (!media.built()) return;
        if (ZelClientPlugInHost *e = ZelOpusEncoderPlugInGet()->construct(&source, media.get(), host.sender(), 0, ledger)) {
            ClientCodecHost::CatchEncoder(e);
            // The results of Feed and Receive are ignored, since a refusal may make them fail.
            // Their own allocator is the heap, which leaves the refusals to the media and the
            // plug-in.
            kit::Feed(ZelOpusEncoderPlugInGet(), e, tone, 48000, 1, 960, ZelLogCapture::Heap());
            ZelOpusEncoderPlugInGet()->destruct(e);
        }
        if (ZelClientPlugInHost *d = ZelOpusDecoderPlugInGet()->construct(&source, media.get(), host.receiver(), 0, ledger)) {
            kit::Receive(ZelOpusDecoderPlugInGet(), d, 1, 0, packets[0], false, ZelLogCapture::Heap());
            // Sequence 2 is skipped on purpose, so that the concealment path also runs under
            // refusals.
            kit::Receive(ZelOpusDecoderPlugInGet(), d, 3, 1920, packets[2], false, ZelLogCapture::Heap());
            ZelOpusDecoderPlugInGet()->destruct(d);
        }
    });
    // Guards against passing without having tested anything, as would happen if the ledger hardly
    // came into use.
    EXPECT_GT(rounds, 5u);
    ZelOpusPlugInUninitialize();
    ZelAudioUninitialize();
}

#ifdef ZEL_HAVE_GSTREAMER_RTP
// The clock rate and payload number must agree with the 48000 and 96 passed to GstDecode below.
constexpr const char *kOpusCaps = "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=96";
#endif

// Checks both directions against an independent implementation, which would expose an error that
// our encoder and decoder share. Without the GStreamer library or its Opus elements, the
// requirement macro decides the outcome.
TEST_F(ZelOpusPlugInTest, GstreamerDecodesOurStreamAndWeDecodeItsStream)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library");
#else
    ZEL_REQUIRE_PEER(zeltest::GstHasElement("opusdec") && zeltest::GstHasElement("rtpopusdepay"), "GStreamer's Opus elements");
    const std::vector<float> tone = audio::Sine(440, 48000, 48000, 0.4);
    double ours = 0, theirs = 0;
    {
        kit::Media media("OPUS", 48000, 1, ledger_);
        ZelClientPlugInHost *e = Encoder(media);
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(kit::Feed(enc_, e, tone, 48000, 1, 960, ledger_));
        enc_->destruct(e);
        // The packets last 40 ms because the interval was left at its default, and the duration
        // given here has to match.
        const std::vector<double> decoded =
            kit::GstDecode(kit::AsRtp(host_.SentSnapshot()), kOpusCaps, "rtpopusdepay ! opusdec", 48000, 96, 40 * GST_MSECOND);
        // A full decode is about 48000 samples. The margin allows for some missing at the ends,
        // while still making sure that there is enough signal to measure.
        ASSERT_GT(decoded.size(), 40000u);
        ours = kit::ToneToNoiseDb(decoded, 440, 48000, 9600, 38400);
    }
    {
        kit::Media media("OPUS", 48000, 1, ledger_);
        ZelClientPlugInHost *d = Decoder(media);
        ASSERT_NE(d, nullptr);
        const auto packets = kit::GstEncode(tone, 48000, 960, "opusenc frame-size=20 ! rtpopuspay pt=96");
        // One second at 20 ms a frame is about 50 packets, so more than 40 shows that the pipeline
        // really ran.
        ASSERT_GT(packets.size(), 40u);
        for (const kit::GstPacket &p : packets)
            EXPECT_TRUE(kit::Receive(dec_, d, p.fields.seq, p.fields.timestamp, p.fields.payload, p.marker, ledger_));
        dec_->destruct(d);
        theirs = kit::ToneToNoiseDb(kit::DeliveredSamples(host_), 440, 48000, 9600, 38400);
    }
    RecordProperty("oursThroughGstreamerDb", std::to_string(ours));
    RecordProperty("theirsThroughOursDb", std::to_string(theirs));
    // 20 dB means that the tone has 100 times the power of everything else. The codec is lossy, so
    // the samples cannot be compared directly.
    EXPECT_GT(ours, 20.0);
    EXPECT_GT(theirs, 20.0);
#endif
}

} // namespace
