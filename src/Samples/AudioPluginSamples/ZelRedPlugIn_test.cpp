// The RED plug-ins over Speex, hosted by the client's own sender and receiver (whose session
// registers Speex and offers it on payload type 97): start-up, the RFC 2198 blocks and their
// offsets, redundant blocks repeating the previous primary, recovery of a lost packet from the
// next packet's redundant block, refused media, failing allocations, and GStreamer's RED elements
// reading what we send and writing what we read.
#include <gtest/gtest.h>

#include <speex/speex.h>

#include "Audio/Common/ZelAudio.h"
#include "Samples/AudioPluginSamples/RedPlugin/ZelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexPlugIn.h"
#include "Samples/AudioPluginSamples/ZelAudioPlugInTestKit.h"
#include "client/ZelClientCodecHost.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVirtualClock.h"

namespace {

using zeltest::ClientCodecHost;
namespace kit = zeltest::audioplugins;
namespace audio = zeltest::audio;

constexpr ZelUint8 kSpeexType = 97;

// The session registers Speex at 16000 Hz and offers it under payload type 97, RED under 100.
std::vector<ClientCodecHost::Codec> SpeexAndRed()
{
    return {{kSpeexType, "SPEEX", 16000, ZelSpeexEncoderPlugInGet(), ZelSpeexDecoderPlugInGet(), 0, 1}, {100, "red", 16000, nullptr, nullptr, 0, 1}};
}

struct Block {
    ZelUint8 payloadType;
    ZelUint32 offset; // redundant blocks only
    std::vector<ZelUint8> data;
};

// The blocks as RFC 2198 lays them out, read byte by byte.
std::vector<Block> ReadRed(const std::vector<ZelUint8> &p)
{
    std::vector<Block> blocks;
    std::vector<std::size_t> lengths;
    std::size_t at = 0;
    while (at < p.size() && (p[at] & 0x80) != 0) {
        if (at + 4 > p.size()) return {};
        blocks.push_back({ZelUint8(p[at] & 0x7F), ZelUint32((p[at + 1] << 6) | (p[at + 2] >> 2)), {}});
        lengths.push_back(std::size_t(((p[at + 2] & 3) << 8) | p[at + 3]));
        at += 4;
    }
    if (at >= p.size()) return {};
    blocks.push_back({ZelUint8(p[at] & 0x7F), 0, {}});
    ++at;
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
        if (at + lengths[i] > p.size()) return {};
        blocks[i].data.assign(p.begin() + long(at), p.begin() + long(at + lengths[i]));
        at += lengths[i];
    }
    blocks.back().data.assign(p.begin() + long(at), p.end());
    return blocks;
}

class ZelRedPlugInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host_.ok());
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelSpeexPlugInInitialize());
        ASSERT_TRUE(ZelRedPlugInInitialize());
        ASSERT_TRUE(red_.built() && speex_.built());
        ASSERT_TRUE(red_.Bind(speex_));
        ASSERT_TRUE(red_.Bind(speex_));
    }
    void TearDown() override
    {
        ZelRedPlugInUninitialize();
        ZelSpeexPlugInUninitialize();
        ZelAudioUninitialize();
    }
    // A RED encoder or decoder hosted by the sender or the receiver, its output caught.
    ZelClientPlugInHost *Encoder(ZelMedia *media, ZelUintPtr word)
    {
        ZelClientPlugInHost *e = enc_->construct(&source_, media, host_.sender(), word, ledger_);
        if (e != nullptr) ClientCodecHost::CatchEncoder(e);
        return e;
    }
    ZelClientPlugInHost *Decoder(ZelMedia *media, ZelUintPtr word)
    {
        ZelClientPlugInHost *d = dec_->construct(&source_, media, host_.receiver(), word, ledger_);
        if (d != nullptr) ClientCodecHost::CatchDecoder(d);
        return d;
    }
    // The RED packets of our encoder for the samples, in 20 ms frames.
    std::vector<ClientCodecHost::Sent> Encode(const std::vector<float> &samples)
    {
        host_.Clear();
        ZelClientPlugInHost *e = Encoder(red_.get(), 42);
        EXPECT_NE(e, nullptr);
        if (e == nullptr) return {};
        EXPECT_TRUE(kit::Feed(enc_, e, samples, 16000, 1, 320, ledger_));
        enc_->destruct(e);
        std::vector<ClientCodecHost::Sent> sent = host_.SentSnapshot();
        host_.Clear();
        return sent;
    }

    const ZelAudioEncoderPlugIn *enc_ = ZelRedEncoderPlugInGet();
    const ZelAudioDecoderPlugIn *dec_ = ZelRedDecoderPlugInGet();
    ZelLedgerAllocator ledger_;
    kit::Media red_{"red", 16000, 1, ledger_};
    kit::Media speex_{"SPEEX", 16000, 1, ledger_};
    ZelUint32 ssrc_ = 7;
    ZelAudioPlugInSource source_{&ssrc_, 1};
    ClientCodecHost host_{SpeexAndRed()};
};

TEST_F(ZelRedPlugInTest, NothingForEightyMillisecondsThenOnePacketPerFortyWithThePreviousPrimaryRepeated)
{
    zeltest::VirtualClock clock;
    ZelClientPlugInHost *e = Encoder(red_.get(), 42);
    ASSERT_NE(e, nullptr);
    auto *red = reinterpret_cast<ZelRedEncoderPlugIn *>(e);
    ASSERT_EQ(red->encoderCount, 2u);
    // The inner encoders were found in the session's registry and made on the same sender, whose
    // line gives their codec its payload type.
    EXPECT_EQ(red->encoders[0]->host, host_.sender());
    EXPECT_EQ(ZelClientPlugInHostGetPayloadType(red->encoders[0]), kSpeexType);
    EXPECT_EQ(red->encoders[0]->frameCallback, red->encoders[1]->frameCallback);
    EXPECT_NE(red->encoders[0]->frameCallback, nullptr);
    const std::vector<float> tone = audio::Sine(440, 16000, 320 * 10, 0.4);
    const auto feed = [&](std::size_t frame) {
        clock.Advance(20000000);
        return kit::Feed(enc_, e, std::vector<float>(tone.begin() + long(frame * 320), tone.begin() + long(frame * 320 + 320)), 16000,
                         1, 320, ledger_, frame * 320);
    };
    for (std::size_t f = 0; f < 3; ++f) ASSERT_TRUE(feed(f));
    EXPECT_TRUE(host_.SentSnapshot().empty());
    ASSERT_TRUE(feed(3));
    ASSERT_EQ(host_.SentSnapshot().size(), 1u);
    const ZelInt64 firstInnerTime = reinterpret_cast<ZelSpeexEncoderPlugIn *>(red->encoders[0])->lastProcessTime;
    for (std::size_t f = 4; f < 10; ++f) {
        ASSERT_TRUE(feed(f));
        EXPECT_EQ(host_.SentSnapshot().size(), (f + 1) / 2 - 1) << f;
    }
    const std::vector<ClientCodecHost::Sent> sent = host_.SentSnapshot();
    // Only the second inner encoder was called after the first packet.
    EXPECT_EQ(reinterpret_cast<ZelSpeexEncoderPlugIn *>(red->encoders[0])->lastProcessTime, firstInnerTime);
    std::vector<Block> before;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const ClientCodecHost::Sent &s = sent[i];
        EXPECT_EQ(s.plugIn, e) << "from the RED encoder, never from an inner one";
        EXPECT_EQ(s.info.timestampIncrement, 640u);
        EXPECT_EQ(s.info.marker, 0);
        EXPECT_EQ(s.info.captureTime, ZelInt64(2 * i + 3) * 20000000);
        // One 4-byte header (F = 1, 97, offset, length), the primary's 1-byte header (F = 0, 97).
        ASSERT_GE(s.bytes.size(), 5u);
        EXPECT_EQ(s.bytes[0], 0x80 | kSpeexType);
        EXPECT_EQ(s.bytes[4], kSpeexType);
        const std::vector<Block> blocks = ReadRed(s.bytes);
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].offset, i == 0 ? 0u : 640u); // the inner encoder's first packet has no increment
        EXPECT_EQ(s.bytes.size(), 5 + blocks[0].data.size() + blocks[1].data.size());
        if (i > 0) EXPECT_EQ(blocks[0].data, before[1].data);
        before = blocks;
    }
    ZelUint32 lo = 0, hi = 0;
    enc_->getBitRateRange(e, &lo, &hi);
    const ZelUint32 inner = ZelSpeexEncoderPlugInGet()->getNominalBitRate(red->encoders[0]) +
                            ZelSpeexEncoderPlugInGet()->getNominalBitRate(red->encoders[1]);
    EXPECT_EQ(enc_->getNominalBitRate(e), inner);
    EXPECT_EQ(lo, inner);
    EXPECT_EQ(enc_->setPacketInterval, nullptr);
    enc_->destruct(e);
}

// Frames longer than the 40 ms interval complete two intervals at once, and a packet frame refused
// its memory leaves its interval in the encoder: the interval still ready is taken before the next
// frame (which would otherwise be refused, and every frame after it), so no interval is lost and
// the packets go on: one per interval once the history of two is full.
TEST_F(ZelRedPlugInTest, FramesOfTwoIntervalsAndARefusedPacketFrameStopNoPacket)
{
    const struct {
        std::size_t frameSamples, frames, refusedFrame; // refusedFrame == frames: none
    } cases[] = {{1280, 10, 10}, {320, 10, 5}, {1280, 10, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frameSamples << " samples, refused at " << c.refusedFrame);
        zeltest::VirtualClock clock;
        host_.Clear();
        ZelClientPlugInHost *e = Encoder(red_.get(), 42);
        ASSERT_NE(e, nullptr);
        const std::vector<float> tone = audio::Sine(440, 16000, c.frameSamples * c.frames, 0.4);
        ZelLogCapture quiet("all");
        for (std::size_t f = 0; f < c.frames; ++f) {
            clock.Advance(ZelInt64(c.frameSamples) * 1000000 / 16);
            const std::size_t refusals = ledger_.refusals();
            if (f == c.refusedFrame) ledger_.refuseNth(1);
            // The frames themselves come from elsewhere: only the encoder's requests are refused.
            const bool fed = kit::Feed(enc_, e, std::vector<float>(tone.begin() + long(f * c.frameSamples), tone.begin() + long((f + 1) * c.frameSamples)),
                                       16000, 1, c.frameSamples, ZelAllocatorGetDefault(), f * c.frameSamples);
            ledger_.refuseNone();
            if (f == c.refusedFrame) {
                EXPECT_GT(ledger_.refusals(), refusals);
                EXPECT_FALSE(fed);
            } else {
                EXPECT_TRUE(fed) << f;
            }
        }
        const std::size_t intervals = c.frameSamples * c.frames / 640;
        EXPECT_EQ(host_.SentSnapshot().size(), intervals - 1);
        enc_->destruct(e);
    }
}

TEST_F(ZelRedPlugInTest, AnIntervalWhosePrimaryIsWithheldSendsNothingAndTheNextPacketIsOnTime)
{
    ZelClientPlugInHost *e = Encoder(red_.get(), 42);
    ASSERT_NE(e, nullptr);
    auto *red = reinterpret_cast<ZelRedEncoderPlugIn *>(e);
    for (ZelUint32 i = 0; i < 2; ++i) {
        // The library withholds silence only with its voice detection on.
        spx_int32_t on = 1;
        speex_encoder_ctl(reinterpret_cast<ZelSpeexEncoderPlugIn *>(red->encoders[i])->speex, SPEEX_SET_VAD, &on);
        ASSERT_TRUE(ZelSpeexEncoderPlugInGet()->setDiscontinuousTransmission(red->encoders[i], true));
    }
    std::vector<float> signal = audio::Sine(440, 16000, 16000, 0.4);
    signal.insert(signal.end(), 16000, 0.0f);
    const std::vector<float> after = audio::Sine(440, 16000, 16000, 0.4);
    signal.insert(signal.end(), after.begin(), after.end());
    ASSERT_TRUE(kit::Feed(enc_, e, signal, 16000, 1, 320, ledger_));
    const std::vector<ClientCodecHost::Sent> sent = host_.SentSnapshot();
    ASSERT_LT(sent.size(), signal.size() / 640 - 1) << "no interval was withheld";
    ZelUint64 ts = 0;
    std::vector<ZelUint8> primaryBefore;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<Block> blocks = ReadRed(sent[i].bytes);
        ASSERT_FALSE(blocks.empty());
        // Never an old block as the primary: each primary is new.
        EXPECT_NE(blocks.back().data, primaryBefore);
        primaryBefore = blocks.back().data;
        // The packet's RTP timestamp (from 0 before the first) is where its primary's audio
        // begins: 20 ms before the input frame that completed it.
        ts += sent[i].info.timestampIncrement;
        EXPECT_EQ(ts, ZelUint64(sent[i].info.captureTime) * 16 / 1000000 - 320);
    }
    enc_->destruct(e);
}

TEST_F(ZelRedPlugInTest, ALostPacketIsRecoveredFromTheNextPacketsRedundantBlock)
{
    const std::vector<kit::RtpOut> packets = kit::AsRtp(Encode(audio::Sine(440, 16000, 16000, 0.4)), 0);
    ASSERT_GT(packets.size(), 11u);
    ZelLogCapture log;
    ZelClientPlugInHost *d = Decoder(red_.get(), 43);
    ASSERT_NE(d, nullptr);
    // Its inner decoders, made on the same receiver, take their payload type from its line: that
    // is how a block finds its decoder.
    const auto *red = reinterpret_cast<const ZelRedDecoderPlugIn *>(d);
    ASSERT_EQ(red->decoderCount, 2u);
    EXPECT_EQ(red->decoders[0]->host, host_.receiver());
    EXPECT_EQ(ZelClientPlugInHostGetPayloadType(red->decoders[0]), kSpeexType);
    const auto delivered = [&] { return host_.DeliveredSnapshot(); };
    const auto receive = [&](std::size_t i, bool marker = false) {
        return kit::Receive(dec_, d, ZelUint16(i), packets[i].timestamp, packets[i].payload, marker, ledger_, 100);
    };
    EXPECT_TRUE(receive(7));
    EXPECT_TRUE(receive(8));
    EXPECT_EQ(delivered().size(), 4u); // the primary's two codec frames each
    EXPECT_TRUE(receive(10));
    EXPECT_EQ(host_.LostPackets(), 1u) << "counted by the receiver";
    EXPECT_EQ(log.Count("Redundant frame found with timestamp:" + std::to_string(packets[10].timestamp - 640)), 1u);
    ASSERT_EQ(delivered().size(), 8u);
    // The inner decoders' frames reach the receiver's owner with the receiver's media time, from
    // 0 at the first frame, in 20 ms steps with the rebuilt ones.
    for (std::size_t f = 0; f < 8; ++f) {
        EXPECT_EQ(delivered()[f].elapsedTime, ZelInt64(f * 320) * 1000000000 / 16000) << f;
        EXPECT_FALSE(delivered()[f].discontinuous) << f;
        EXPECT_EQ(delivered()[f].codecMimeType, "SPEEX") << f;
    }
    // A repeat hands nothing on; an older packet is dropped.
    EXPECT_TRUE(receive(10));
    EXPECT_EQ(delivered().size(), 8u);
    EXPECT_FALSE(receive(6));
    EXPECT_EQ(log.Count("Dropping an out of order packet current/last rtp sequence: 6/10"), 1u);
    // With the marker bit only the primary goes on, even after a gap.
    EXPECT_TRUE(receive(12, true));
    EXPECT_EQ(delivered().size(), 10u);
    EXPECT_EQ(host_.LostPackets(), 1u);
    // A payload that is no RED payload is refused.
    EXPECT_FALSE(kit::Receive(dec_, d, 13, packets[11].timestamp + 1280, {0x80 | kSpeexType, 0, 0}, false, ledger_, 100));
    dec_->destruct(d);
}

TEST_F(ZelRedPlugInTest, ConstructionChecksTheNameAndTheBindingsRates)
{
    {
        kit::Media upper("RED", 16000, 1, ledger_);
        ASSERT_TRUE(upper.Bind(speex_));
        ZelClientPlugInHost *e = Encoder(upper.get(), 0);
        ZelClientPlugInHost *d = Decoder(upper.get(), 0);
        EXPECT_NE(e, nullptr);
        EXPECT_NE(d, nullptr);
        if (e != nullptr) enc_->destruct(e);
        if (d != nullptr) dec_->destruct(d);
    }
    {
        ZelLogCapture log;
        kit::Media opus("opus", 16000, 1, ledger_);
        EXPECT_EQ(Encoder(opus.get(), 0), nullptr);
        EXPECT_TRUE(log.records.empty());
        EXPECT_EQ(Decoder(opus.get(), 0), nullptr);
        EXPECT_EQ(log.Count("No bindings for red decoder plugin"), 1u);
    }
    {
        ZelLogCapture log;
        kit::Media wide("red", 32000, 1, ledger_);
        ASSERT_TRUE(wide.Bind(speex_));
        EXPECT_EQ(Encoder(wide.get(), 0), nullptr);
        EXPECT_EQ(Decoder(wide.get(), 0), nullptr);
        EXPECT_EQ(log.Count("RED Sample Rate of 32000 does not match 16000 SPEEX encoder"), 2u);
    }
    {
        ZelLogCapture log;
        kit::Media unknown("L16", 16000, 1, ledger_);
        kit::Media red("red", 16000, 1, ledger_);
        ASSERT_TRUE(red.Bind(unknown));
        EXPECT_EQ(Encoder(red.get(), 0), nullptr);
        EXPECT_EQ(log.Count("No encoder plug-in registered for binding L16"), 1u);
    }
}

TEST(ZelRedPlugInRefusal, ConstructionAndTheFirstPacketsGiveBackWhatTheyTook)
{
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelSpeexPlugInInitialize());
    ASSERT_TRUE(ZelRedPlugInInitialize());
    ZelUint32 ssrc = 9;
    const ZelAudioPlugInSource source{&ssrc, 1};
    ClientCodecHost host(SpeexAndRed()); // its session's registry gives the inner codecs
    ASSERT_TRUE(host.ok());
    const std::vector<float> tone = audio::Sine(440, 16000, 640 * 3, 0.4);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        kit::Media speex("SPEEX", 16000, 1, ledger);
        kit::Media red("red", 16000, 1, ledger);
        if (!speex.built() || !red.built() || !red.Bind(speex) || !red.Bind(speex)) return;
        if (ZelClientPlugInHost *e = ZelRedEncoderPlugInGet()->construct(&source, red.get(), host.sender(), 0, ledger)) {
            ClientCodecHost::CatchEncoder(e);
            kit::Feed(ZelRedEncoderPlugInGet(), e, tone, 16000, 1, 320, ZelLogCapture::Heap());
            ZelRedEncoderPlugInGet()->destruct(e);
        }
        if (ZelClientPlugInHost *d = ZelRedDecoderPlugInGet()->construct(&source, red.get(), host.receiver(), 0, ledger)) {
            ClientCodecHost::CatchDecoder(d);
            const std::vector<ClientCodecHost::Sent> sent = host.SentSnapshot();
            if (!sent.empty()) {
                kit::Receive(ZelRedDecoderPlugInGet(), d, 1, 0, sent.back().bytes, false, ZelLogCapture::Heap(), 100);
                kit::Receive(ZelRedDecoderPlugInGet(), d, 3, 1280, sent.back().bytes, false, ZelLogCapture::Heap(), 100);
            }
            ZelRedDecoderPlugInGet()->destruct(d);
        }
    });
    EXPECT_GT(rounds, 5u);
    ZelRedPlugInUninitialize();
    ZelSpeexPlugInUninitialize();
    ZelAudioUninitialize();
}

TEST_F(ZelRedPlugInTest, GstreamerReadsOurRedStreamAndWeReadItsOneWithALossRecovered)
{
#ifndef ZEL_HAVE_GSTREAMER_RTP
    ZEL_REQUIRE_PEER(false, "GStreamer's RTP library");
#else
    ZEL_REQUIRE_PEER(zeltest::GstHasElement("rtpreddec") && zeltest::GstHasElement("rtpredenc") &&
                         zeltest::GstHasElement("speexdec"),
                     "GStreamer's RED and Speex elements");
    const std::vector<float> tone = audio::Sine(440, 16000, 16000, 0.4);
    // Ours through GStreamer's RED decoder, packet 10 lost: what comes out is the Speex stream
    // with the lost packet rebuilt from its copy. (GStreamer's Speex decoder takes one codec
    // frame per packet, so our Speex decoder reads the packets of two.)
    std::vector<kit::RtpOut> ours = kit::AsRtp(Encode(tone), 0);
    ASSERT_GT(ours.size(), 20u);
    ours.erase(ours.begin() + 10);
    std::vector<zeltest::GstPacketBytes> wire;
    for (const kit::RtpOut &p : ours) {
        zeltest::GstRtpFields f;
        f.seq = p.sequence;
        f.timestamp = p.timestamp;
        f.payloadType = 100;
        f.payload = p.payload;
        wire.push_back(zeltest::GstRtpWrite(f, 0x11223344));
    }
    zeltest::GstAppPipelineHooks hooks;
    hooks.step = 40 * GST_MSECOND;
    const std::string caps = "application/x-rtp,media=audio,clock-rate=16000,encoding-name=SPEEX,payload=97";
    double oursDb = 0;
    {
    kit::Media speexMedia("SPEEX", 16000, 1, ledger_);
    ZelClientPlugInHost *speexDecoder = ZelSpeexDecoderPlugInGet()->construct(&source_, speexMedia.get(), host_.receiver(), 0, ledger_);
    ASSERT_NE(speexDecoder, nullptr);
    ClientCodecHost::CatchDecoder(speexDecoder);
    std::size_t rebuilt = 0;
    for (const zeltest::GstPacketBytes &b : zeltest::GstPushThrough("rtpreddec pt=100", caps, wire, hooks)) {
        zeltest::GstRtpFields f;
        if (!zeltest::GstRtpRead(b, &f)) continue;
        EXPECT_EQ(f.payloadType, kSpeexType);
        rebuilt += f.seq == ZelUint16(1010);
        EXPECT_TRUE(kit::Receive(ZelSpeexDecoderPlugInGet(), speexDecoder, f.seq, f.timestamp, f.payload, false, ledger_));
    }
    ZelSpeexDecoderPlugInGet()->destruct(speexDecoder);
    EXPECT_EQ(rebuilt, 1u);
    EXPECT_EQ(host_.LostPackets(), 0u);
    EXPECT_EQ(host_.DeliveredSnapshot().size(), (ours.size() + 1) * 2);
    oursDb = kit::ToneToNoiseDb(kit::DeliveredSamples(host_.DeliveredSnapshot()), 440, 16000, 3200, 12800);
    host_.Clear();
    }
    // Theirs through our RED decoder, one packet lost.
    std::vector<kit::GstPacket> theirs =
        kit::GstEncode(tone, 16000, 320, "speexenc ! rtpspeexpay pt=97 ! rtpredenc pt=100 distance=1");
    ASSERT_GT(theirs.size(), 40u);
    theirs.erase(theirs.begin() + 20);
    ZelClientPlugInHost *d = Decoder(red_.get(), 43);
    ASSERT_NE(d, nullptr);
    for (const kit::GstPacket &p : theirs)
        EXPECT_TRUE(kit::Receive(dec_, d, p.fields.seq, p.fields.timestamp, p.fields.payload, p.marker, ledger_, 100));
    dec_->destruct(d);
    EXPECT_EQ(host_.LostPackets(), 1u);
    EXPECT_EQ(host_.DeliveredSnapshot().size(), theirs.size() + 1);
    const double theirsDb = kit::ToneToNoiseDb(kit::DeliveredSamples(host_.DeliveredSnapshot()), 440, 16000, 3200, 12800);
    RecordProperty("oursThroughGstreamerDb", std::to_string(oursDb));
    RecordProperty("theirsThroughOursDb", std::to_string(theirsDb));
    EXPECT_GT(oursDb, 15.0);
    EXPECT_GT(theirsDb, 15.0);
#endif
}

} // namespace
