// What the sample audio plug-ins' tests share: media descriptions, plug-ins hosted by the client's
// own sender and receiver, frames fed to an encoder at their capture times, packets handed to a
// decoder, the tone-to-noise ratio that judges decoded audio whatever the codec's delay and
// phase, and the GStreamer peers' pipelines.
#ifndef ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_AUDIO_PLUG_IN_TEST_KIT_H
#define ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_AUDIO_PLUG_IN_TEST_KIT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "audio/ZelAudioSignals.h"
#include "audio/ZelAudioTestFrames.h"
#include "client/ZelClientCodecHost.h"
#include "common/ZelLedgerAllocator.h"

#ifdef ZEL_HAVE_GSTREAMER_RTP
#include "common/ZelGstAppPipeline.h"
#endif

namespace zeltest::audioplugins {

// A media description held for a test.
class Media {
public:
    Media(const char *name, ZelUint32 rate, ZelUint32 channels, ZelAllocator *allocator)
    {
        built_ = ZelMediaConstruct(&media_, ZEL_MEDIATYPE_Audio, name, allocator) != nullptr;
        if (built_) {
            ZelMediaGetImpl(&media_)->clockRate = rate;
            ZelMediaGetImpl(&media_)->channels = channels;
        }
    }
    ~Media()
    {
        if (built_) ZelMediaDestruct(&media_);
    }
    Media(const Media &) = delete;
    Media &operator=(const Media &) = delete;
    bool built() const { return built_; }
    ZelMedia *get() { return &media_; }
    // Adds a bound media (for "red"); false when it cannot be added.
    bool Bind(Media &bound) { return ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&media_)->associatedMedia, bound.get()); }

private:
    ZelMedia media_{};
    bool built_ = false;
};

// A fixture for one codec's plug-ins: the audio framework and the module up, instances made for a
// test media with the words the tests check, hosted by the client's own sender and receiver
// (host_, or another host given). An encoder's packets are caught; a decoder hands its frames
// to its receiver, which counts its losses and gives their times.
template <ZelBool (*Initialize)(void), void (*Uninitialize)(void), const ZelAudioEncoderPlugIn *(*EncoderTable)(void),
          const ZelAudioDecoderPlugIn *(*DecoderTable)(void)>
class PlugInTest : public ::testing::Test {
protected:
    using Host = ClientCodecHost;
    void SetUp() override
    {
        ASSERT_TRUE(host_.ok());
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(Initialize());
    }
    void TearDown() override
    {
        Uninitialize();
        ZelAudioUninitialize();
    }
    ZelClientPlugInHost *Encoder(Media &media, Host *on = nullptr)
    {
        ZelClientPlugInHost *e = enc_->construct(&source_, media.get(), (on != nullptr ? on : &host_)->sender(), 42, ledger_);
        if (e != nullptr) Host::CatchEncoder(e);
        return e;
    }
    ZelClientPlugInHost *Decoder(Media &media, Host *on = nullptr)
    {
        return dec_->construct(&source_, media.get(), (on != nullptr ? on : &host_)->receiver(), 43, ledger_);
    }
    // A line the plug-ins need nothing of (their payload types are the tests' own).
    static std::vector<Host::Codec> AnyLine() { return {{0, "PCMU", 8000, nullptr, nullptr, 0}}; }

    const ZelAudioEncoderPlugIn *enc_ = EncoderTable();
    const ZelAudioDecoderPlugIn *dec_ = DecoderTable();
    ZelLedgerAllocator ledger_;
    ZelUint32 ssrc_ = 7;
    ZelAudioPlugInSource source_{&ssrc_, 1};
    Host host_{AnyLine()};
};

// Feeds samples to an encoder in frames of frameSamples (all channels), each stamped with its
// capture time (ns from 0). False when a frame was refused.
inline bool Feed(const ZelAudioEncoderPlugIn *table, ZelClientPlugInHost *encoder, const std::vector<float> &samples,
                 ZelUint32 rate, ZelUint32 channels, std::size_t frameSamples, ZelAllocator *allocator,
                 std::size_t firstSample = 0)
{
    bool ok = true;
    for (std::size_t at = 0; at + frameSamples <= samples.size(); at += frameSamples) {
        AudioFrame frame = AudioFrame::FromFloat(std::vector<float>(samples.begin() + long(at), samples.begin() + long(at + frameSamples)),
                                                 rate, channels, allocator);
        const ZelInt64 t = ZelInt64((firstSample + at) / channels) * 1000000000 / rate;
        frame.Times(t, t);
        ok = table->processFrame(encoder, &frame.get()->base) && ok;
    }
    return ok;
}

// One packet to a decoder: its RTP fields and the payload bytes under "#PKT".
inline bool Receive(const ZelAudioDecoderPlugIn *table, ZelClientPlugInHost *decoder, ZelUint16 sequence, ZelUint32 timestamp,
                    const std::vector<ZelUint8> &bytes, bool marker, ZelAllocator *allocator, ZelUint8 payloadType = 96)
{
    ZelRtpHeader header;
    if (ZelRtpHeaderConstruct(&header, allocator) == nullptr) return false;
    header.sequenceNumber = sequence;
    header.timestamp = timestamp;
    header.marker = marker;
    header.payloadType = payloadType;
    ZelMediaPayload payload;
    if (ZelMediaPayloadConstruct(&payload, allocator) == nullptr) {
        ZelRtpHeaderDestruct(&header);
        return false;
    }
    ZelMediaDescription entry;
    if (ZelMediaDescriptionConstruct(&entry, ZEL_MEDIAPAYLOAD_TAG_Packet, bytes.size(), allocator) != nullptr) {
        if (!bytes.empty()) std::memcpy(entry.data.data, bytes.data(), bytes.size());
        entry.data.length = ZelUint(bytes.size());
        ZelMediaPayloadSetEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_Packet, &entry);
        ZelMediaDescriptionDestruct(&entry);
    }
    const bool r = table->receiveFrame(decoder, &header, &payload);
    ZelMediaPayloadDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
    return r;
}

// The power of the tone against everything else in [from, to), in dB: a decoded tone is judged
// without aligning it to the original (codecs delay and shift it).
inline double ToneToNoiseDb(const std::vector<double> &v, double frequency, double rate, std::size_t from, std::size_t to)
{
    const double amplitude = audio::GoertzelAmplitude(v, frequency, rate, from, to);
    const double total = audio::Rms(v, from, to);
    const double tone = amplitude / std::sqrt(2.0);
    const double noise = std::sqrt(std::max(total * total - tone * tone, 1e-12));
    return audio::Db(tone / noise);
}

// The decoded samples of every frame a host was handed, in order.
template <class Delivered>
std::vector<double> DeliveredSamples(const std::vector<Delivered> &delivered)
{
    std::vector<double> out;
    for (const Delivered &d : delivered)
        for (std::int16_t s : d.samples) out.push_back(s / 32768.0);
    return out;
}
inline std::vector<double> DeliveredSamples(ClientCodecHost &host) { return DeliveredSamples(host.DeliveredSnapshot()); }

// The packets a host recorded as RTP packets: sequence numbers from 1000, timestamps advancing
// by each packet's increment, marker as sent.
struct RtpOut {
    ZelUint16 sequence;
    ZelUint32 timestamp;
    bool marker;
    std::vector<ZelUint8> payload;
};
template <class Sent>
std::vector<RtpOut> AsRtp(const std::vector<Sent> &sent, ZelUint32 firstTimestamp = 5000)
{
    std::vector<RtpOut> out;
    ZelUint32 ts = firstTimestamp;
    ZelUint16 seq = 1000;
    for (const Sent &s : sent) {
        ts += s.info.timestampIncrement;
        out.push_back({seq++, ts, s.info.marker != 0, s.bytes});
    }
    return out;
}

#ifdef ZEL_HAVE_GSTREAMER_RTP
// Our packets through GStreamer's depayloader and decoder: 16-bit samples at the rate, mono.
inline std::vector<double> GstDecode(const std::vector<RtpOut> &packets, const std::string &caps, const std::string &elements,
                                     ZelUint32 rate, ZelUint8 payloadType, GstClockTime step)
{
    std::vector<GstPacketBytes> wire;
    for (const RtpOut &p : packets) {
        GstRtpFields f;
        f.seq = p.sequence;
        f.timestamp = p.timestamp;
        f.payloadType = payloadType;
        f.payload = p.payload;
        GstPacketBytes bytes = GstRtpWrite(f, 0x11223344);
        if (p.marker) bytes[1] |= 0x80;
        wire.push_back(std::move(bytes));
    }
    GstAppPipelineHooks hooks;
    hooks.step = step;
    const std::string chain = elements + " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=" +
                              std::to_string(rate);
    std::vector<double> out;
    for (const GstPacketBytes &b : GstPushThrough(chain, caps, wire, hooks))
        for (std::size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(std::int16_t(b[i] | (b[i + 1] << 8)) / 32768.0);
    return out;
}

// Mono 16-bit samples through GStreamer's encoder and payloader (chunks of chunkSamples): the
// RTP packets that came out, as GStreamer reads them, with their marker bits.
struct GstPacket {
    GstRtpFields fields;
    bool marker;
};
inline std::vector<GstPacket> GstEncode(const std::vector<float> &samples, ZelUint32 rate, std::size_t chunkSamples,
                                        const std::string &elements)
{
    std::vector<GstPacketBytes> in;
    const std::vector<std::int16_t> pcm = audio::ToInt16(samples);
    for (std::size_t at = 0; at + chunkSamples <= pcm.size(); at += chunkSamples) {
        GstPacketBytes chunk(chunkSamples * 2);
        std::memcpy(chunk.data(), pcm.data() + at, chunkSamples * 2);
        in.push_back(std::move(chunk));
    }
    GstAppPipelineHooks hooks;
    hooks.step = GstClockTime(chunkSamples) * GST_SECOND / rate;
    const std::string caps = "audio/x-raw,format=S16LE,layout=interleaved,channels=1,rate=" + std::to_string(rate);
    std::vector<GstPacket> out;
    for (const GstPacketBytes &b : GstPushThrough(elements, caps, in, hooks)) {
        GstPacket p;
        if (GstRtpRead(b, &p.fields)) {
            p.marker = (b[1] & 0x80) != 0;
            out.push_back(std::move(p));
        }
    }
    return out;
}
#endif

} // namespace zeltest::audioplugins

#endif
