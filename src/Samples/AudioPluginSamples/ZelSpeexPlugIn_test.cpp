// The Speex plug-ins hosted by the client's own sender and receiver: codec frames per packet and their
// timestamps, refused rates and intervals, silence withheld and carried by the next packet,
// losses concealed frame by frame in packets of one and of two codec frames, refused payloads,
// failing allocations, and GStreamer's Speex elements decoding what we send and sending what we
// decode.
#include <gtest/gtest.h>

#include <speex/speex.h>

#include "Audio/Common/ZelAudio.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexPlugIn.h"
#include "Samples/AudioPluginSamples/ZelAudioPlugInTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"

namespace {

using zeltest::ClientCodecHost;
namespace kit = zeltest::audioplugins;
namespace audio = zeltest::audio;

class ZelSpeexPlugInTest : public kit::PlugInTest<ZelSpeexPlugInInitialize, ZelSpeexPlugInUninitialize,
                                                  ZelSpeexEncoderPlugInGet, ZelSpeexDecoderPlugInGet> {
protected:
    // Packets of our encoder for the samples at 16 kHz, at the interval.
    std::vector<ClientCodecHost::Sent> Encode(const std::vector<float> &samples, ZelUint32 interval, bool dtx = false)
    {
        host_.Clear();
        kit::Media media("SPEEX", 16000, 1, ledger_);
        ZelClientPlugInHost *e = Encoder(media);
        EXPECT_NE(e, nullptr);
        if (e == nullptr) return {};
        EXPECT_TRUE(enc_->setPacketInterval(e, interval));
        if (dtx) {
            // The library withholds frames only with its voice detection on, which the plug-in
            // leaves off: the test turns it on to make silence withheld.
            spx_int32_t on = 1;
            speex_encoder_ctl(reinterpret_cast<ZelSpeexEncoderPlugIn *>(e)->speex, SPEEX_SET_VAD, &on);
            EXPECT_TRUE(enc_->setDiscontinuousTransmission(e, true));
        }
        EXPECT_TRUE(kit::Feed(enc_, e, samples, 16000, 1, 320, ledger_));
        enc_->destruct(e);
        const std::vector<ClientCodecHost::Sent> sent = host_.SentSnapshot();
        host_.Clear();
        return sent;
    }
};

int FramesIn(const std::vector<ZelUint8> &packet)
{
    SpeexBits bits;
    speex_bits_init(&bits);
    speex_bits_read_from(&bits, reinterpret_cast<const char *>(packet.data()), int(packet.size()));
    void *d = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    std::vector<spx_int16_t> out(320);
    int frames = 0;
    while (speex_bits_remaining(&bits) >= 5 && speex_decode_int(d, &bits, out.data()) == 0) ++frames;
    speex_decoder_destroy(d);
    speex_bits_destroy(&bits);
    return frames;
}

TEST_F(ZelSpeexPlugInTest, FortyMillisecondPacketsHoldTwoCodecFramesAndAdvanceBy640)
{
    kit::Media media("SPEEX", 16000, 1, ledger_);
    ZelClientPlugInHost *e = Encoder(media);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->operations, enc_);
    EXPECT_EQ(e->useCount, 1);
    EXPECT_EQ(enc_->getNominalBitRate(e), 0u); // nothing encoded yet
    {
        ZelLogCapture log;
        EXPECT_FALSE(enc_->setPacketInterval(e, 10));
        EXPECT_EQ(log.Count("Accepted packetization rates are 20, 40, 60, 80ms."), 1u);
    }
    ASSERT_TRUE(kit::Feed(enc_, e, audio::Sine(440, 16000, 320 * 6, 0.4), 16000, 1, 320, ledger_));
    ASSERT_EQ(host_.SentSnapshot().size(), 3u);
    EXPECT_EQ(host_.SentSnapshot()[0].info.timestampIncrement, 0u);
    EXPECT_EQ(host_.SentSnapshot()[1].info.timestampIncrement, 640u);
    EXPECT_EQ(host_.SentSnapshot()[2].info.timestampIncrement, 640u);
    for (const ClientCodecHost::Sent &s : host_.SentSnapshot()) {
        EXPECT_EQ(s.info.marker, 0);
        EXPECT_EQ(FramesIn(s.bytes), 2);
    }
    const ZelUint32 nominal = enc_->getNominalBitRate(e);
    EXPECT_GT(nominal, 12200u);
    ZelUint32 lo = 0, hi = 0;
    enc_->getBitRateRange(e, &lo, &hi);
    EXPECT_EQ(lo, nominal);
    EXPECT_EQ(hi, nominal);
    EXPECT_TRUE(enc_->setPacketInterval(e, 80));
    ASSERT_TRUE(kit::Feed(enc_, e, audio::Sine(440, 16000, 1280, 0.4), 16000, 1, 320, ledger_, 1920));
    ASSERT_EQ(host_.SentSnapshot().size(), 4u);
    EXPECT_EQ(FramesIn(host_.SentSnapshot()[3].bytes), 4);
    EXPECT_EQ(reinterpret_cast<ZelSpeexEncoderPlugIn *>(e)->samplesPerPacket, 1280u);
    enc_->destruct(e);
}

// The first frame, of four 20 ms packets, each request the encoder makes for it refused in turn
// (a steady stream makes none): that frame may fail, but a packet it could not fill or send leaves
// the rest of the frame ready in the encoder, taken before the next frame, so every frame after
// it is taken and its packets sent.
TEST_F(ZelSpeexPlugInTest, ARefusalWithinAFrameOfSeveralPacketsStopsNoLaterFrame)
{
    const std::vector<float> tone = audio::Sine(440, 16000, 1280 * 5, 0.4);
    const auto frame = [&](std::size_t f) {
        return std::vector<float>(tone.begin() + long(f * 1280), tone.begin() + long((f + 1) * 1280));
    };
    ZelLogCapture quiet("all");
    std::size_t failed = 0;
    for (std::size_t k = 1; k <= 64; ++k) {
        SCOPED_TRACE(k);
        host_.Clear();
        kit::Media media("SPEEX", 16000, 1, ledger_);
        ZelClientPlugInHost *e = Encoder(media);
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(enc_->setPacketInterval(e, 20));
        const std::size_t refusals = ledger_.refusals();
        ledger_.refuseNth(k);
        // The frames come from elsewhere: only the encoder's requests are refused.
        const bool fed = kit::Feed(enc_, e, frame(0), 16000, 1, 1280, ZelAllocatorGetDefault());
        ledger_.refuseNone();
        const bool refused = ledger_.refusals() > refusals;
        if (!fed) ++failed;
        const std::size_t before = host_.SentSnapshot().size();
        for (std::size_t f = 1; f < 5; ++f)
            EXPECT_TRUE(kit::Feed(enc_, e, frame(f), 16000, 1, 1280, ZelAllocatorGetDefault(), f * 1280)) << f;
        EXPECT_GE(host_.SentSnapshot().size(), before + 16);
        enc_->destruct(e);
        if (!refused) break; // past the frame's last request
    }
    EXPECT_GT(failed, 0u); // some refusal made the frame fail
}

TEST_F(ZelSpeexPlugInTest, ConstructionRefusesOtherRatesAndChannelCounts)
{
    struct Case {
        ZelUint32 rate, channels;
        const char *encoderText, *decoderText;
    } cases[] = {
        {48000, 1, "Speex encoder can't work with sample rate: 48000.", "Speex decoder can't work with sample rate: 48000."},
        {16000, 2, "Speex encoder can't work with 2 channels.", "speex decoder can't work with 2 channels."},
    };
    for (const Case &c : cases) {
        ZelLogCapture log;
        kit::Media media("SPEEX", c.rate, c.channels, ledger_);
        EXPECT_EQ(Encoder(media), nullptr);
        EXPECT_EQ(Decoder(media), nullptr);
        EXPECT_EQ(log.Count(c.encoderText), 1u);
        EXPECT_EQ(log.Count(c.decoderText), 1u);
    }
    for (ZelUint32 rate : {8000u, 16000u, 32000u}) {
        kit::Media media("SPEEX", rate, 1, ledger_);
        ZelClientPlugInHost *e = Encoder(media);
        ZelClientPlugInHost *d = Decoder(media);
        EXPECT_NE(e, nullptr) << rate;
        EXPECT_NE(d, nullptr) << rate;
        if (e != nullptr) enc_->destruct(e);
        if (d != nullptr) dec_->destruct(d);
    }
}

TEST_F(ZelSpeexPlugInTest, SilenceIsWithheldAndCarriedByTheNextPacketOnTime)
{
    // The library itself sends a refresh frame about every 20 frames of silence, so a backlog
    // stays short of its bound.
    struct Case {
        std::size_t silence;  // samples
        bool carried;         // the withheld frames all go out with the next packet
    } cases[] = {{9600, true}, {48000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.silence);
        std::vector<float> signal = audio::Sine(440, 16000, 16000, 0.4);
        signal.insert(signal.end(), c.silence, 0.0f);
        const std::vector<float> after = audio::Sine(440, 16000, 16000, 0.4);
        signal.insert(signal.end(), after.begin(), after.end());
        const std::vector<ClientCodecHost::Sent> sent = Encode(signal, 40, true);
        ASSERT_LT(sent.size(), signal.size() / 640) << "nothing was withheld";
        // Each packet is stamped at the first frame encoded after the packet before, so the
        // timestamps follow the capture times; it carries every frame since then unless the
        // backlog grew past its bound.
        ZelUint64 ts = 0;
        std::size_t short_ = 0;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            ts += sent[i].info.timestampIncrement;
            EXPECT_EQ(sent[i].info.marker, 0);
            const int frames = FramesIn(sent[i].bytes);
            EXPECT_LE(frames, int(ZEL_SPEEX_MAX_WITHHELD_FRAMES) + 2);
            if (i + 1 < sent.size()) short_ += ZelUint32(frames * 320) != sent[i + 1].info.timestampIncrement;
            // Just after the audio of the packet before.
            if (i > 0) EXPECT_EQ(ts, ZelUint64(sent[i - 1].info.captureTime) * 16 / 1000000 + 640) << i;
        }
        EXPECT_EQ(short_, c.carried ? 0u : 1u);
        // Our decoder takes the stream without a loss; a dropped backlog is a discontinuity.
        ClientCodecHost host(AnyLine()); // a receiver of its own for each case
        ASSERT_TRUE(host.ok());
        kit::Media media("SPEEX", 16000, 1, ledger_);
        ZelClientPlugInHost *d = Decoder(media, &host);
        ASSERT_NE(d, nullptr);
        for (const kit::RtpOut &p : kit::AsRtp(sent, 0))
            EXPECT_TRUE(kit::Receive(dec_, d, p.sequence, p.timestamp, p.payload, p.marker, ledger_));
        EXPECT_EQ(host.LostPackets(), 0u);
        const std::vector<ClientCodecHost::Delivered> delivered = host.DeliveredSnapshot();
        std::size_t discontinuous = 0;
        for (const ClientCodecHost::Delivered &f : delivered) discontinuous += f.discontinuous;
        if (c.carried) {
            EXPECT_EQ(delivered.size(), signal.size() / 320);
            EXPECT_EQ(discontinuous, 0u);
        } else {
            EXPECT_GT(discontinuous, 0u);
        }
        dec_->destruct(d);
    }
}

TEST_F(ZelSpeexPlugInTest, LossesAreConcealedFrameByFrameOldestFirstUpToFourFrames)
{
    struct Case {
        ZelUint32 interval;
        std::vector<int> received; // packet indices
        std::int64_t lost, concealed;
        const char *summary;
    } cases[] = {
        {20, {0, 1, 5}, 3, 3, "Missing 3 packets, expected/received timestamp: 640/1600/960, attempted to recover 3, recovered 3"},
        {20, {0, 1, 7}, 5, 0, "Missing 5 packets, expected/received timestamp: 640/2240/1600, attempted to recover 4, recovered 0"},
        {40, {0, 1, 3}, 1, 1, "Missing 1 packets, expected/received timestamp: 1280/1920/640, attempted to recover 1, recovered 2"},
    };
    const std::vector<float> tone = audio::Sine(440, 16000, 16000, 0.4);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interval);
        const std::vector<kit::RtpOut> packets = kit::AsRtp(Encode(tone, c.interval), 0);
        ZelLogCapture log;
        ClientCodecHost host(AnyLine()); // a receiver of its own for each case
        ASSERT_TRUE(host.ok());
        kit::Media media("SPEEX", 16000, 1, ledger_);
        ZelClientPlugInHost *d = Decoder(media, &host);
        ASSERT_NE(d, nullptr);
        for (int i : c.received)
            EXPECT_TRUE(kit::Receive(dec_, d, packets[i].sequence, packets[i].timestamp, packets[i].payload, false, ledger_));
        EXPECT_EQ(host.LostPackets(), ZelUint32(c.lost)) << "counted by the receiver";
        EXPECT_EQ(host.ConcealedPackets(), ZelUint32(c.concealed));
        EXPECT_EQ(log.Count(c.summary), 1u);
        // Every frame of the lost packets concealed: frames in timestamp order, none marked
        // discontinuous.
        const std::vector<ClientCodecHost::Delivered> delivered = host.DeliveredSnapshot();
        if (c.concealed > 0) EXPECT_EQ(delivered.size(), c.received.size() * c.interval / 20 + c.lost * c.interval / 20);
        for (std::size_t i = 1; i < delivered.size(); ++i) EXPECT_GT(delivered[i].elapsedTime, delivered[i - 1].elapsedTime);
        for (const ClientCodecHost::Delivered &f : delivered) EXPECT_FALSE(f.discontinuous);
        dec_->destruct(d);
    }
}

TEST_F(ZelSpeexPlugInTest, AnEmptyOrLatePacketIsRefusedAndTheStreamGoesOn)
{
    const std::vector<kit::RtpOut> packets = kit::AsRtp(Encode(audio::Sine(440, 16000, 3200, 0.4), 20), 0);
    ZelLogCapture log;
    kit::Media media("SPEEX", 16000, 1, ledger_);
    ZelClientPlugInHost *d = Decoder(media);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(kit::Receive(dec_, d, packets[0].sequence, packets[0].timestamp, packets[0].payload, false, ledger_));
    EXPECT_FALSE(kit::Receive(dec_, d, packets[1].sequence, packets[1].timestamp, {}, false, ledger_));
    EXPECT_EQ(host_.LostPackets(), 1u);
    EXPECT_EQ(host_.ConcealedPackets(), 1u);
    EXPECT_TRUE(kit::Receive(dec_, d, packets[2].sequence, packets[2].timestamp, packets[2].payload, false, ledger_));
    EXPECT_FALSE(kit::Receive(dec_, d, packets[1].sequence, packets[1].timestamp, packets[1].payload, false, ledger_));
    EXPECT_EQ(log.Count("Dropping an out of order packet, current/last: 1001/1003"), 1u);
    EXPECT_EQ(host_.DeliveredSnapshot().size(), 3u);
    EXPECT_EQ(host_.LostPackets(), 1u);
    dec_->destruct(d);
}

TEST(ZelSpeexPlugInRefusal, ConstructionAndTheFirstPacketsGiveBackWhatTheyTook)
{
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelSpeexPlugInInitialize());
    ZelUint32 ssrc = 9;
    const ZelAudioPlugInSource source{&ssrc, 1};
    ClientCodecHost host({{0, "PCMU", 8000, nullptr, nullptr, 0}});
    ASSERT_TRUE(host.ok());
    const std::vector<float> tone = audio::Sine(440, 16000, 640 * 2, 0.4);
    std::vector<ZelUint8> bytes;
    {
        kit::Media media("SPEEX", 16000, 1, ZelLogCapture::Heap());
        ZelClientPlugInHost *e = ZelSpeexEncoderPlugInGet()->construct(&source, media.get(), host.sender(), 0, ZelLogCapture::Heap());
        ASSERT_NE(e, nullptr);
        ClientCodecHost::CatchEncoder(e);
        kit::Feed(ZelSpeexEncoderPlugInGet(), e, tone, 16000, 1, 320, ZelLogCapture::Heap());
        ZelSpeexEncoderPlugInGet()->destruct(e);
        ASSERT_FALSE(host.SentSnapshot().empty());
        bytes = host.SentSnapshot()[0].bytes;
    }
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        kit::Media media("SPEEX", 16000, 1, ledger);
        if (!media.built()) return;
        if (ZelClientPlugInHost *e = ZelSpeexEncoderPlugInGet()->construct(&source, media.get(), host.sender(), 0, ledger)) {
            ClientCodecHost::CatchEncoder(e);
            kit::Feed(ZelSpeexEncoderPlugInGet(), e, tone, 16000, 1, 320, ZelLogCapture::Heap());
            ZelSpeexEncoderPlugInGet()->destruct(e);
        }
        if (ZelClientPlugInHost *d = ZelSpeexDecoderPlugInGet()->construct(&source, media.get(), host.receiver(), 0, ledger)) {
            kit::Receive(ZelSpeexDecoderPlugInGet(), d, 1, 0, bytes, false, ZelLogCapture::Heap());
            kit::Receive(ZelSpeexDecoderPlugInGet(), d, 3, 1280, bytes, false, ZelLogCapture::Heap());
            ZelSpeexDecoderPlugInGet()->destruct(d);
        }
    });
    EXPECT_GT(rounds, 5u);
    ZelSpeexPlugInUninitialize();
    ZelAudioUninitialize();
}

TEST_F(ZelSpeexPlugInTest, GstreamerDecodesOurStreamAndWeDecodeItsStream)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library");
#else
    ZEL_REQUIRE_PEER(zeltest::GstHasElement("speexdec") && zeltest::GstHasElement("rtpspeexdepay"), "GStreamer's Speex elements");
    const std::vector<float> tone = audio::Sine(440, 16000, 16000, 0.4);
    const std::string caps = "application/x-rtp,media=audio,clock-rate=16000,encoding-name=SPEEX,payload=97";
    const std::vector<double> decoded =
        kit::GstDecode(kit::AsRtp(Encode(tone, 20)), caps, "rtpspeexdepay ! speexdec", 16000, 97, 20 * GST_MSECOND);
    ASSERT_GT(decoded.size(), 14000u);
    const double ours = kit::ToneToNoiseDb(decoded, 440, 16000, 3200, 12800);
    kit::Media media("SPEEX", 16000, 1, ledger_);
    ZelClientPlugInHost *d = Decoder(media);
    ASSERT_NE(d, nullptr);
    const auto packets = kit::GstEncode(tone, 16000, 320, "speexenc ! rtpspeexpay pt=97");
    ASSERT_GT(packets.size(), 40u);
    for (const kit::GstPacket &p : packets)
        EXPECT_TRUE(kit::Receive(dec_, d, p.fields.seq, p.fields.timestamp, p.fields.payload, p.marker, ledger_));
    dec_->destruct(d);
    EXPECT_EQ(host_.LostPackets(), 0u);
    const double theirs = kit::ToneToNoiseDb(kit::DeliveredSamples(host_), 440, 16000, 3200, 12800);
    RecordProperty("oursThroughGstreamerDb", std::to_string(ours));
    RecordProperty("theirsThroughOursDb", std::to_string(theirs));
    EXPECT_GT(ours, 15.0);
    EXPECT_GT(theirs, 15.0);
#endif
}

} // namespace
