// G.711 mu-law: the codec against Debian's references (Python's audioop on every value, sox and
// ffmpeg decoding what we encode), and the plug-ins hosted by the client's own sender and
// receiver, their packets and frames caught through the frame callback an embedding plug-in
// uses: encoded frames and their packet records, decoded frames with the receiver's times, losses
// counted by the receiver, late packets and a sender that restarts its sequence numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Auqii/Z321/GadQ510.h"
#include "Os/ZelMemory.h"
#include "audio/ZelAudioSignals.h"
#include "audio/ZelAudioTestFrames.h"
#include "audio/ZelAudioTools.h"
#include "client/ZelClientCodecHost.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVirtualClock.h"

namespace {

using zeltest::AudioFrame;
using zeltest::ClientCodecHost;
namespace tools = zeltest::audio;

// Output and input sizes are equal by construction, which the encoder's assertion demands, and the
// returned count is checked on each use.
std::vector<ZelUint8> Encode(const std::vector<std::int16_t> &samples)
{
    std::vector<ZelUint8> out(samples.size());
    EXPECT_EQ(ZelG711MuLawEncode(samples.data(), ZelInt(samples.size()), out.data(), ZelInt(out.size())),
              ZelInt(samples.size()));
    return out;
}

// Ascending order puts sample s at index s + 32768, which the comparison with audioop relies on.
// The counter is an int because a 16-bit one could never exceed 32767 and the loop would not end.
std::vector<std::int16_t> AllSamples()
{
    std::vector<std::int16_t> v;
    for (int s = -32768; s <= 32767; ++s) v.push_back(std::int16_t(s));
    return v;
}

// The length is passed explicitly, so zero bytes inside the data do not cut the string short.
std::string AsBytes(const void *p, std::size_t n) { return std::string(static_cast<const char *>(p), n); }

std::vector<std::int16_t> Int16s(const std::string &bytes)
{
    // Copies the bytes in the host's own byte order; a trailing odd byte is left out by the
    // division.
    std::vector<std::int16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

TEST(ZelG711Codec, TheEdgeValuesEncodeAndDecodeAsTheRuleSays)
{
    struct Case {
        std::int16_t sample;
        ZelUint8 code;
    };
    // 32767 and 32635 share 0x80 because both end at the clip, and 1 shares 0xFF with 0 because
    // 133 and 132 fall in the same step. -1 lands in the same step but keeps its sign, which gives
    // 0x7F.
    for (const Case c : {Case{0, 0xFF}, Case{32767, 0x80}, Case{-32768, 0x00}, Case{-1, 0x7F}, Case{32635, 0x80},
                         Case{1, 0xFF}})
        EXPECT_EQ(Encode({c.sample})[0], c.code) << c.sample;
    ZelG711DecodeTables tables;
    ZelG711DecodeTablesConstruct(&tables, ZelAllocatorGetDefault());
    struct Decoded {
        ZelUint8 code;
        std::int16_t value;
    };
    // Both 0xFF and 0x7F expand to 0, so zero has two codes. The output starts at 1 to show that a
    // zero was really written.
    for (const Decoded d : {Decoded{0xFF, 0}, Decoded{0x80, 32124}, Decoded{0x00, -32124}, Decoded{0x7F, 0}}) {
        std::int16_t out = 1;
        EXPECT_EQ(ZelG711MuLawDecode(&tables, &d.code, 1, &out, 2), 2u);
        EXPECT_EQ(out, d.value) << int(d.code);
    }
    // Too little room: nothing is written.
    const ZelUint8 codes[2] = {0x80, 0x80};
    // The value 7 marks the output as untouched. Three bytes hold one sample but not two, and the
    // decoder refuses the whole call instead of writing the part that fits.
    std::int16_t out[2] = {7, 7};
    EXPECT_EQ(ZelG711MuLawDecode(&tables, codes, 2, out, 3), 0u);
    EXPECT_EQ(out[0], 7);
    // A null output is allowed here because the count is 0 and the encoder returns before its
    // loop.
    EXPECT_EQ(ZelG711MuLawEncode(out, 0, nullptr, 0), 0);
    ZelG711DecodeTablesDestruct(&tables);
}

TEST(ZelG711CodecDeathTest, ACountThatDiffersFromTheOutputLengthStopsTheProcess)
{
    const std::int16_t samples[2] = {0, 0};
    // Room for one code more than there are samples: the counts must be equal, so even a larger
    // output stops the process.
    ZelUint8 out[3];
    EXPECT_DEATH(ZelG711MuLawEncode(samples, 2, out, 3),
                 ZelAssertionRegex("numberOfSamples == outBufferLen", "ZelG711MuLawEncode", "Auqii/Z321/GadQ510"));
}

TEST(ZelG711Codec, EveryValueMatchesAudioopExceptWhereItTruncatesNegativeSamples)
{
    // The import is tried, not just the interpreter, since a Python may come without audioop. The
    // warning switch keeps deprecation messages out of the run.
    ZEL_REQUIRE_PEER(tools::Installed(tools::Python()) &&
                         tools::Run(tools::Python(), {"-W", "ignore", "-c", "import audioop"}).exitCode == 0,
                     "Debian's python3 with audioop");
    const std::vector<std::int16_t> all = AllSamples();
    // Both directions go through one process. The first 131072 input bytes are the 65536 samples
    // at two bytes each and the rest are the 256 codes. The reply is 65536 codes followed by 512
    // bytes of decoded samples, which is the size checked below and the reason for the split at
    // 65536.
    const std::string script = "import sys, audioop\n"
                               "d = sys.stdin.buffer.read()\n"
                               "pcm, codes = d[:131072], d[131072:]\n"
                               "sys.stdout.buffer.write(audioop.lin2ulaw(pcm, 2) + audioop.ulaw2lin(codes, 2))\n";
    std::vector<ZelUint8> codes(256);
    for (int i = 0; i < 256; ++i) codes[i] = ZelUint8(i);
    const tools::RunResult r = tools::Run(tools::Python(), {"-W", "ignore", "-c", script},
                                          AsBytes(all.data(), all.size() * 2) + AsBytes(codes.data(), 256));
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.out.size(), 65536u + 512u);
    // Decoding: all 256 codes.
    ZelG711DecodeTables tables;
    ZelG711DecodeTablesConstruct(&tables, ZelAllocatorGetDefault());
    std::vector<std::int16_t> ours(256);
    ASSERT_EQ(ZelG711MuLawDecode(&tables, codes.data(), 256, ours.data(), 512), 512u);
    EXPECT_EQ(ours, Int16s(r.out.substr(65536)));
    // Encoding: audioop first cuts a sample to 14 bits by an arithmetic shift, which rounds a
    // negative sample away from zero. Wherever that cannot change the code (samples >= 0 and
    // multiples of 4) the codes are equal; elsewhere ours is the sign-magnitude rule, which is
    // audioop's code for the magnitude with the sign bit set.
    const std::vector<ZelUint8> mine = Encode(all);
    // Uses the same s + 32768 index as AllSamples, so both encoders are asked about the same
    // sample.
    const auto theirs = [&](int s) { return ZelUint8(r.out[std::size_t(s + 32768)]); };
    int equalWhereExact = 0, differing = 0;
    for (int s = -32768; s <= 32767; ++s) {
        const ZelUint8 code = mine[std::size_t(s + 32768)];
        // The remainder of a negative multiple of 4 is 0 in C++, so the test works on both sides
        // of zero.
        if (s >= 0 || s % 4 == 0) {
            equalWhereExact += code == theirs(s);
            if (code != theirs(s)) ADD_FAILURE() << "sample " << s;
        } else {
            // Negating s stays in range because -32768 is a multiple of 4 and went to the other
            // branch. Codes are sent inverted, so clearing the top bit is what makes the positive
            // code negative: 1 has 0xFF, and -1 is expected to be 0x7F.
            ASSERT_EQ(code, ZelUint8(theirs(-s) & 0x7F)) << "sample " << s;
            differing += code != theirs(s);
        }
    }
    // 32768 samples from 0 to 32767, plus the 8192 multiples of 4 from -32768 to -4. An exact
    // count also shows that the loop reached each of them.
    EXPECT_EQ(equalWhereExact, 32768 + 8192);
    EXPECT_GT(differing, 0); // the exception is real: -1 is 0x7F here, 0x7E there
    ZelG711DecodeTablesDestruct(&tables);
}

TEST(ZelG711Codec, SoxAndFfmpegDecodeWhatWeEncode)
{
    ZEL_REQUIRE_PEER(tools::Installed(tools::Sox()) && tools::Installed("/usr/bin/ffmpeg"), "sox and ffmpeg");
    // Every code once, then a 1 kHz tone at half scale.
    std::vector<ZelUint8> stream(256);
    for (int i = 0; i < 256; ++i) stream[i] = ZelUint8(i);
    // One second of tone: 8000 samples at 8000 Hz. It follows the 256 single codes in the same
    // stream, so one run of each tool covers both parts.
    const std::vector<std::int16_t> tone = zeltest::audio::ToInt16(zeltest::audio::Sine(1000, 8000, 8000, 0.5));
    const std::vector<ZelUint8> encoded = Encode(tone);
    stream.insert(stream.end(), encoded.begin(), encoded.end());
    const std::string in = AsBytes(stream.data(), stream.size());
    // Headerless data carries no description of itself, so encoding, width, rate and channels are
    // all given on the command line. The output is asked for as little-endian 16-bit, and Int16s
    // reads it as the host's own order, so the comparison expects a little-endian host.
    const tools::RunResult sox = tools::Run(tools::Sox(), {"-t", "raw", "-e", "u-law", "-b", "8", "-r", "8000", "-c", "1", "-",
                                                           "-t", "raw", "-e", "signed", "-b", "16", "-L", "-"},
                                            in);
    const tools::RunResult ffmpeg = tools::Run("/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "mulaw", "-ar",
                                                                   "8000", "-ac", "1", "-i", "pipe:0", "-f", "s16le", "pipe:1"},
                                               in);
    ASSERT_EQ(sox.exitCode, 0);
    ASSERT_EQ(ffmpeg.exitCode, 0);
    ZelG711DecodeTables tables;
    ZelG711DecodeTablesConstruct(&tables, ZelAllocatorGetDefault());
    std::vector<std::int16_t> ours(stream.size());
    ZelG711MuLawDecode(&tables, stream.data(), stream.size(), ours.data(), ours.size() * 2);
    // Exact equality, not a tolerance: expanding a code is a fixed mapping, so independent
    // decoders must agree on each sample.
    EXPECT_EQ(Int16s(sox.out), ours);
    EXPECT_EQ(Int16s(ffmpeg.out), ours);
    // The tone comes back within mu-law's error: more than 30 dB below the signal.
    const std::vector<std::int16_t> back = Int16s(sox.out.substr(512));
    ASSERT_EQ(back.size(), tone.size());
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < tone.size(); ++i) {
        // Sums are kept in double because the squares of thousands of 16-bit samples soon exceed
        // 32 bits. A ratio above 30 dB means the error carries less than a thousandth of the
        // tone's energy.
        signal += double(tone[i]) * tone[i];
        noise += double(back[i] - tone[i]) * (back[i] - tone[i]);
    }
    EXPECT_GT(10 * std::log10(signal / noise), 30.0);
    ZelG711DecodeTablesDestruct(&tables);
}

// ---- plug-ins ----

class ZelG711PlugInTest : public ::testing::Test {
protected:
    // The assertions stop at the first failure, so the later steps may not have run when TearDown
    // is reached. mediaBuilt_ is therefore set last.
    void SetUp() override
    {
        ASSERT_TRUE(host_.ok());
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_NE(ZelMediaConstruct(&media_, ZEL_MEDIATYPE_Audio, "PCMU", ledger_), nullptr);
        ZelMediaGetImpl(&media_)->clockRate = 8000;
        mediaBuilt_ = true;
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, and the media must not be
        // destructed if it was never constructed.
        if (mediaBuilt_) ZelMediaDestruct(&media_);
        ZelAudioUninitialize();
    }
    // A decoder hosted by the receiver, its frames caught.
    ZelClientPlugInHost *Decoder()
    {
        // Made directly from the table, bypassing the receiver's registry, so the caller has to
        // destruct it. The callback is attached only to a decoder that exists; a null result is
        // passed on for the test to assert.
        ZelClientPlugInHost *d = ZelG711DecoderPlugInGet()->construct(&source_, &media_, host_.receiver(), 77, ledger_);
        if (d != nullptr) ClientCodecHost::CatchDecoder(d);
        return d;
    }
    // An encoder hosted by the sender, its packets caught.
    ZelClientPlugInHost *Encoder(ZelUintPtr word)
    {
        // The word is the caller's choice, so that a test can recognise it on the packets that
        // come out. The caller destructs the encoder.
        ZelClientPlugInHost *e = ZelG711EncoderPlugInGet()->construct(&source_, &media_, host_.sender(), word, ledger_);
        if (e != nullptr) ClientCodecHost::CatchEncoder(e);
        return e;
    }
    // One packet: sequence, timestamp, payload bytes under "#PKT" (none when withEntry is false).
    bool Receive(ZelClientPlugInHost *decoder, ZelUint16 sequence, ZelUint32 timestamp, const std::vector<ZelUint8> &bytes,
                 bool withEntry = true)
    {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, ledger_);
        header.sequenceNumber = sequence;
        header.timestamp = timestamp;
        ZelMediaPayload payload;
        EXPECT_NE(ZelMediaPayloadConstruct(&payload, ledger_), nullptr);
        // Without the entry the payload is still valid but has nothing under the packet tag, which
        // takes the decoder down a different path from an entry of zero bytes.
        if (withEntry) {
            ZelMediaDescription entry;
            EXPECT_NE(ZelMediaDescriptionConstruct(&entry, ZEL_MEDIAPAYLOAD_TAG_Packet, bytes.size(), ledger_), nullptr);
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (!bytes.empty()) std::memcpy(entry.data.data, bytes.data(), bytes.size());
            EXPECT_TRUE(ZelMediaPayloadSetEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_Packet, &entry));
            // The local entry is released before the payload is used; the decoder reads what the
            // payload holds.
            ZelMediaDescriptionDestruct(&entry);
        }
        const bool r = ZelG711DecoderPlugInGet()->receiveFrame(decoder, &header, &payload);
        ZelMediaPayloadDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
        return r;
    }

    // Declared first so that it is destroyed last, after the members below that may still give
    // memory back to it.
    ZelLedgerAllocator ledger_;
    ZelMedia media_;
    bool mediaBuilt_ = false;
    // Two SSRCs, so that taking the first one is a visible choice; the encoder test expects
    // 0x1234.
    ZelUint32 ssrcs_[2] = {0x1234, 0x5678};
    ZelAudioPlugInSource source_{ssrcs_, 2};
    // PCMU on 0 with the G.711 decoder registered under word 77.
    ClientCodecHost host_{{{0, "PCMU", 8000, nullptr, ZelG711DecoderPlugInGet(), 77}}};
};

TEST_F(ZelG711PlugInTest, AFrameOf160SamplesIsSentAs160BytesWithItsDuration)
{
    const ZelAudioEncoderPlugIn *table = ZelG711EncoderPlugInGet();
    // 42 has no meaning to the encoder. It comes back with the packet below, which shows that the
    // word is carried through unchanged.
    ZelClientPlugInHost *encoder = Encoder(42);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->operations, table);
    EXPECT_EQ(encoder->host, host_.sender());
    EXPECT_EQ(encoder->useCount, 1);
    EXPECT_EQ(reinterpret_cast<ZelG711EncoderPlugIn *>(encoder)->ssrc, 0x1234u);
    const std::vector<std::int16_t> samples = zeltest::audio::ToInt16(zeltest::audio::Sine(440, 8000, 160, 0.3));
    AudioFrame frame = AudioFrame::FromInt16(samples, 8000, 1, ledger_);
    // The second value is the capture time that the packet record must repeat; an unusual number
    // cannot be mistaken for a default.
    frame.Times(0, 123456789);
    ASSERT_TRUE(table->processFrame(encoder, &frame.get()->base));
    std::vector<ClientCodecHost::Sent> sent = host_.SentSnapshot();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].plugIn, encoder);
    // Compared with the codec's own output, so this checks that the plug-in passes on exactly the
    // coded samples. Whether the coding itself is right is left to the codec tests.
    EXPECT_EQ(sent[0].bytes, Encode(samples));
    EXPECT_EQ(sent[0].info.timestampIncrement, 160u);
    EXPECT_EQ(sent[0].info.marker, 0);
    EXPECT_EQ(sent[0].info.captureTime, 123456789);
    // The encoder never sets this field; it is 0 because the record is zero-initialised before it
    // is filled.
    EXPECT_EQ(sent[0].info.cache, 0);
    EXPECT_EQ(sent[0].word, 42u);
    // Nothing to encode is no failure; a frame of floats is refused.
    AudioFrame empty = AudioFrame::FromInt16({}, 8000, 1, ledger_);
    EXPECT_TRUE(table->processFrame(encoder, &empty.get()->base));
    AudioFrame floats = AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 160, 8000, 1, 0.1f, ledger_);
    EXPECT_FALSE(table->processFrame(encoder, &floats.get()->base));
    // Still the one packet from before: the empty frame succeeded without sending and the float
    // frame was turned away.
    EXPECT_EQ(host_.SentSnapshot().size(), 1u);
    table->destruct(encoder);
}

// The capture chain's frames come at its own rate (48 kHz, or 16 kHz stereo): each is coded at
// the codec's 8 kHz, 160 bytes and a duration of 160 per 20 ms, and its pitch survives (coded
// as it came, a 48 kHz frame played at 8 kHz sounds six times lower).
TEST_F(ZelG711PlugInTest, AFrameOfAnotherRateIsCodedAt8kHzWithItsPitch)
{
    const ZelAudioEncoderPlugIn *table = ZelG711EncoderPlugInGet();
    ZelG711DecodeTables tables;
    ASSERT_NE(ZelG711DecodeTablesConstruct(&tables, ledger_), nullptr);
    struct Shape {
        ZelUint32 rate, channels;
    };
    // 48 kHz divides evenly by the codec's rate, 16 kHz stereo adds the mixing down of channels,
    // and 44.1 kHz has no whole-number ratio to 8 kHz.
    for (const Shape shape : {Shape{48000, 1}, Shape{16000, 2}, Shape{44100, 1}}) {
        SCOPED_TRACE(shape.rate);
        // A new encoder for each shape, so that no converter state carries over from the previous
        // rate.
        ZelClientPlugInHost *encoder = Encoder(7);
        ASSERT_NE(encoder, nullptr);
        // The host keeps the packets of the earlier shapes, so this round is counted from here.
        const std::size_t before = host_.SentSnapshot().size();
        const std::vector<float> mono = zeltest::audio::Sine(660, shape.rate, shape.rate / 2, 0.3);
        // Each mono sample is repeated once per channel, so mixing the channels down should give
        // back the same tone.
        std::vector<float> interleaved;
        for (float v : mono)
            for (ZelUint32 c = 0; c < shape.channels; ++c) interleaved.push_back(v);
        const std::vector<std::int16_t> all = zeltest::audio::ToInt16(interleaved);
        // Samples in 20 ms over all channels: 960 for 48 kHz mono, 640 for 16 kHz stereo and 882
        // for 44.1 kHz. Each comes to 160 samples at 8 kHz.
        const std::size_t per = std::size_t(shape.rate / 50) * shape.channels;
        for (std::size_t at = 0; at + per <= all.size(); at += per) {
            AudioFrame frame = AudioFrame::FromInt16(std::vector<std::int16_t>(all.begin() + long(at), all.begin() + long(at + per)),
                                                     shape.rate, shape.channels, ledger_);
            ASSERT_TRUE(table->processFrame(encoder, &frame.get()->base));
        }
        const std::vector<ClientCodecHost::Sent> sent = host_.SentSnapshot();
        // Half a second in steps of 20 ms is 25 frames, and each must give exactly one packet.
        ASSERT_EQ(sent.size() - before, 25u);
        std::vector<std::int16_t> decoded;
        for (std::size_t i = before; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].bytes.size(), 160u);
            EXPECT_EQ(sent[i].info.timestampIncrement, 160u);
            std::vector<std::int16_t> pcm(sent[i].bytes.size());
            ASSERT_EQ(ZelG711MuLawDecode(&tables, sent[i].bytes.data(), sent[i].bytes.size(), pcm.data(), pcm.size() * 2),
                      pcm.size() * 2);
            decoded.insert(decoded.end(), pcm.begin(), pcm.end());
        }
        // The pitch at 8 kHz, from the rising zero crossings past the resampler's start.
        std::vector<std::size_t> rises;
        // Starts 400 samples in, which is 50 ms at 8 kHz. The offset also keeps decoded[i - 1]
        // inside the vector.
        for (std::size_t i = 400; i < decoded.size(); ++i)
            if (decoded[i - 1] < 0 && decoded[i] >= 0) rises.push_back(i);
        ASSERT_GE(rises.size(), 2u);
        // n rising crossings enclose n - 1 full periods, so the rate is divided by the mean period
        // between the first and the last. A 48 kHz frame coded without conversion would measure
        // about 110 Hz, far outside the 2 percent allowed around 660.
        const double hz = 8000.0 * double(rises.size() - 1) / double(rises.back() - rises.front());
        EXPECT_NEAR(hz, 660, 660 * 0.02);
        table->destruct(encoder);
    }
    ZelG711DecodeTablesDestruct(&tables);
}

TEST_F(ZelG711PlugInTest, TheEncoderTablesAnswersAreFixed)
{
    const ZelAudioEncoderPlugIn *e = ZelG711EncoderPlugInGet();
    ZelClientPlugInHost *encoder = Encoder(0);
    ASSERT_NE(encoder, nullptr);
    ZelVector_ZelMediaFormat formats;
    ZelVector_ZelMediaFormatConstruct(&formats, ledger_);
    EXPECT_TRUE(e->getInputFormats(encoder, &formats));
    EXPECT_TRUE(e->getSupportedFormats(encoder, &formats));
    // Both calls append one format to the same vector and neither clears it, hence two.
    ASSERT_EQ(formats.end - formats.begin, 2);
    EXPECT_EQ(formats.begin[0].code, ZEL_AUDIO_FORMAT_IN16);
    ZelVector_ZelMediaFormatDestruct(&formats);
    // The request has no effect: the nominal and preferred rates below still read 89600.
    e->setTargetBitRate(encoder, 1000);
    EXPECT_EQ(e->getCurrentBitRate(encoder), 0u);
    EXPECT_EQ(e->getNominalBitRate(encoder), 89600u);
    EXPECT_EQ(e->getPreferredBitRate(encoder), 89600u);
    EXPECT_EQ(e->getPacketCacheSize(encoder), 0);
    EXPECT_EQ(e->isRunning(encoder), 0);
    EXPECT_EQ(e->reserved13(encoder), 0);
    EXPECT_EQ(e->reserved21(encoder), 1);
    // These slots are null, unlike the ones answered by a function that does nothing, so a caller
    // has to test them before calling.
    EXPECT_EQ(e->join, nullptr);
    EXPECT_EQ(e->setPacketInterval, nullptr);
    EXPECT_EQ(e->setDiscontinuousTransmission, nullptr);
    EXPECT_EQ(e->setProperties, nullptr);
    const ZelAudioDecoderPlugIn *d = ZelG711DecoderPlugInGet();
    EXPECT_EQ(d->reserved3, nullptr);
    EXPECT_EQ(d->reserved6, nullptr);
    e->destruct(encoder);
}

TEST_F(ZelG711PlugInTest, TheBitRateRangeIsReportedOnceFramesHaveStopped)
{
    // Created before the encoder sees a frame, so that the frame's time and the later queries come
    // from the same controlled clock.
    zeltest::VirtualClock clock;
    const ZelAudioEncoderPlugIn *e = ZelG711EncoderPlugInGet();
    ZelClientPlugInHost *encoder = Encoder(0);
    ASSERT_NE(encoder, nullptr);
    const auto range = [&] {
        // Both start at 1, so a reported 0 must have been written by the call.
        ZelUint32 lo = 1, hi = 1;
        e->getBitRateRange(encoder, &lo, &hi);
        EXPECT_EQ(lo, hi);
        return lo;
    };
    EXPECT_EQ(range(), 0u); // no frame yet
    AudioFrame frame = AudioFrame::FromInt16(std::vector<std::int16_t>(160), 8000, 1, ledger_);
    ASSERT_TRUE(e->processFrame(encoder, &frame.get()->base));
    // 100 ms after the frame is still within the 500 ms limit. The next step makes it 600 ms,
    // after which the range is given.
    clock.Advance(100000000);
    EXPECT_EQ(range(), 0u);
    clock.Advance(500000000);
    EXPECT_EQ(range(), 89600u);
    e->destruct(encoder);
}

// The receiver's own decoder for PCMU (made through the session's registry, with the word
// registered beside the table): its frames carry the receiver's running media time and the wall
// clock of the far end's sender report.
TEST_F(ZelG711PlugInTest, ADecodedFrameCarriesItsSamplesTimesAndCodecType)
{
    // Ties RTP timestamp 1000 to 5 s of wall clock time in nanoseconds. At 8 kHz one tick is
    // 125000 ns, so the packet stamped 1160 belongs 160 ticks, or 20 ms, after that point.
    host_.SetReference(1000, 5000000000);
    ZelClientPlugInHost *decoder = host_.Decoder(0);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->host, host_.receiver());
    EXPECT_EQ(reinterpret_cast<ZelG711DecoderPlugIn *>(decoder)->ssrc, ClientCodecHost::kRemoteSsrc);
    // This decoder was made by the receiver, so the catching callback has to be attached here
    // instead of in the fixture's helper.
    ClientCodecHost::CatchDecoder(decoder);
    const std::vector<std::int16_t> samples = zeltest::audio::ToInt16(zeltest::audio::Sine(300, 8000, 160, 0.8));
    const std::vector<ZelUint8> codes = Encode(samples);
    ASSERT_TRUE(Receive(decoder, 7, 1160, codes));
    std::vector<ClientCodecHost::Delivered> delivered = host_.DeliveredSnapshot();
    ASSERT_EQ(delivered.size(), 1u);
    const ClientCodecHost::Delivered &f = delivered[0];
    ZelG711DecodeTables tables;
    ZelG711DecodeTablesConstruct(&tables, ledger_);
    std::vector<std::int16_t> want(160);
    // The expected samples come from decoding the same codes directly, since mu-law does not give
    // back the exact input.
    ZelG711MuLawDecode(&tables, codes.data(), 160, want.data(), 320);
    EXPECT_EQ(f.samples, want);
    EXPECT_EQ(f.sampleRate, 8000u);
    EXPECT_EQ(f.channels, 1u);
    EXPECT_EQ(f.elapsedTime, 0) << "the receiver's media time starts at its first frame";
    // 160 ticks past the reference at 125000 ns each, so 5.02 s.
    EXPECT_EQ(f.timestamp, 5000000000LL + 160 * 125000);
    EXPECT_EQ(f.codecMimeType, "PCMU");
    // 77 is the word registered beside the decoder table in the fixture's host_, which shows that
    // the registry handed it to construct.
    EXPECT_EQ(f.word, 77u);
    // A packet without payload bytes, or with none at all, delivers nothing.
    EXPECT_FALSE(Receive(decoder, 8, 1320, {}));
    EXPECT_FALSE(Receive(decoder, 9, 1480, {}, false));
    // Numbers 8 and 9 delivered no frame but still moved the expected number on, so packet 10
    // below is the next in order.
    EXPECT_EQ(host_.DeliveredSnapshot().size(), 1u);
    // The next frame, 320 ticks on: 40 ms of media time later.
    ASSERT_TRUE(Receive(decoder, 10, 1480, codes));
    delivered = host_.DeliveredSnapshot();
    ASSERT_EQ(delivered.size(), 2u);
    // Media time follows the RTP timestamps, not the count of delivered frames: 1480 - 1160 = 320
    // ticks, which is 40 ms although this is just the second frame.
    EXPECT_EQ(delivered[1].elapsedTime, 40000000);
    EXPECT_EQ(delivered[1].timestamp, 5000000000LL + 480 * 125000);
    ZelG711DecodeTablesDestruct(&tables);
    // Given back through the host because the receiver made it; the fixture's own decoders are
    // destructed through the table.
    host_.ReleaseDecoder(decoder);
}

TEST_F(ZelG711PlugInTest, SequenceNumbersCountLossesDropLatePacketsAndFollowARestart)
{
    struct Case {
        const char *name;
        std::vector<int> sequence;
        std::vector<bool> delivered;
        std::vector<ZelInt32> losses;
    };
    // After 100 the decoder expects 101, so 120 is a gap of 19 and is counted, while 121 is a gap
    // of 20 and is not. In the restart case 5 and 6 are dropped, 7 completes the run of three, and
    // the missing 9 is the one loss. The scattered packets 5, 9 and 13 never follow each other, so
    // the run stays at 1. In the last case 80 is 24 behind the expected 104, within the distance
    // of 32, so no run begins.
    const Case cases[] = {
        {"small gap counted", {100, 101, 105}, {true, true, true}, {3}},
        {"gap of 19 counted", {100, 120}, {true, true}, {19}},
        {"jump of 20 not counted", {100, 121}, {true, true}, {}},
        {"late dropped", {100, 101, 99, 102}, {true, true, false, true}, {}},
        {"repeated dropped", {100, 101, 101, 102}, {true, true, false, true}, {}},
        {"wrap is no gap", {65534, 65535, 0, 1}, {true, true, true, true}, {}},
        {"restart followed", {1000, 1001, 5, 6, 7, 8, 10}, {true, true, false, false, true, true, true}, {1}},
        {"scattered late packets are no restart", {1000, 1001, 5, 9, 13, 1002}, {true, true, false, false, false, true}, {}},
        {"a duplicated burst is no restart", {100, 101, 102, 103, 101, 102, 103, 104},
         {true, true, true, true, false, false, false, true}, {}},
        {"a restart just behind waits", {100, 101, 102, 103, 80, 81, 82, 104}, {true, true, true, true, false, false, false, true},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The receiver's counter keeps running through the cases, so each case is measured by its
        // difference.
        const ZelUint32 lostBefore = host_.LostPackets();
        // A fresh decoder accepts the first number of its case whatever it is; one carried over
        // would judge it against the previous case's numbering.
        ZelClientPlugInHost *decoder = Decoder();
        ASSERT_NE(decoder, nullptr);
        for (std::size_t i = 0; i < c.sequence.size(); ++i)
            EXPECT_EQ(Receive(decoder, ZelUint16(c.sequence[i]), ZelUint32(i * 160), std::vector<ZelUint8>(160, 0xFF)),
                      c.delivered[i])
                << i;
        // The receiver offers a total, so the listed losses are summed and the separate reports
        // are not told apart.
        ZelUint32 lost = 0;
        for (ZelInt32 l : c.losses) lost += ZelUint32(l);
        EXPECT_EQ(host_.LostPackets() - lostBefore, lost) << "counted by the receiver";
        ZelG711DecoderPlugInGet()->destruct(decoder);
    }
}

TEST(ZelG711PlugInRefusal, ConstructorsAndTheirFirstFrameGiveBackWhatTheyTook)
{
    ASSERT_TRUE(ZelAudioInitialize());
    ZelUint32 ssrc = 9;
    const ZelAudioPlugInSource source{&ssrc, 1};
    // Its address merely serves as a non-null owner. With no call table and no frame callback
    // installed, an encoded or decoded frame goes nowhere and the lookups of time give their fixed
    // answers.
    int owner = 0; // no client module is up: the plug-in layer's own host calls answer
    // The body is repeated with a ledger whose allocations may be refused, so each object drawn
    // from it is used only if its construction succeeded. Whatever was built in a round must also
    // be released in that round.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelMedia media;
        if (ZelMediaConstruct(&media, ZEL_MEDIATYPE_Audio, "PCMU", ledger) == nullptr) return;
        if (ZelClientPlugInHost *e = ZelG711EncoderPlugInGet()->construct(&source, &media, &owner, 0, ledger)) {
            // Input frames come from a separate heap, so that refusals strike the plug-in's own
            // allocations and not the test's input.
            AudioFrame frame = AudioFrame::FromInt16(std::vector<std::int16_t>(160), 8000, 1, ZelLogCapture::Heap());
            if (frame.built()) ZelG711EncoderPlugInGet()->processFrame(e, &frame.get()->base);
            // A frame at the capture rate is converted in the encoder's own frame.
            AudioFrame captured = AudioFrame::FromInt16(std::vector<std::int16_t>(960), 48000, 1, ZelLogCapture::Heap());
            if (captured.built()) ZelG711EncoderPlugInGet()->processFrame(e, &captured.get()->base);
            ZelG711EncoderPlugInGet()->destruct(e);
        }
        if (ZelClientPlugInHost *d = ZelG711DecoderPlugInGet()->construct(&source, &media, &owner, 0, ledger)) {
            ZelRtpHeader header;
            ZelRtpHeaderConstruct(&header, ZelLogCapture::Heap());
            ZelMediaPayload payload;
            ZelMediaPayloadConstruct(&payload, ZelLogCapture::Heap());
            ZelMediaDescription entry;
            ZelMediaDescriptionConstruct(&entry, ZEL_MEDIAPAYLOAD_TAG_Packet, 160, ZelLogCapture::Heap());
            // 0xFF is the code for 0, so the packet is 160 samples of silence.
            std::memset(entry.data.data, 0xFF, 160);
            ZelMediaPayloadSetEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_Packet, &entry);
            ZelMediaDescriptionDestruct(&entry);
            // The result is ignored because a refused allocation may rightly make it false; what
            // matters in this round is that the destruct afterwards can still release everything.
            ZelG711DecoderPlugInGet()->receiveFrame(d, &header, &payload);
            ZelMediaPayloadDestruct(&payload);
            ZelRtpHeaderDestruct(&header);
            ZelG711DecoderPlugInGet()->destruct(d);
        }
        ZelMediaDestruct(&media);
    });
    // A lower bound on the rounds, so that a run that ended after the first few does not pass
    // unnoticed.
    EXPECT_GT(rounds, 5u);
    ZelAudioUninitialize();
}

} // namespace
