// link: zel_audiopluginsamples
// The Opus plug-ins per 20 ms frame of 48 kHz mono beside libopus called directly with the same
// settings (VoIP, 24 kbit/s, VBR, in-band FEC, complexity 5, DTX): encoding a frame into a
// packet, and decoding a packet into a frame. The ratio libopus time / plug-in time is the cost
// of the plug-in's framing (repacketizer, frame factory, host calls). Run pinned to one core,
// from a Release tree, e.g.
//   taskset -c 5 ./ZelAudioPlugIns_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <opus.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Os/ZelMemory.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"

namespace {

// Times encoding and decoding over one synthetic second of sound that repeats for as long as a
// benchmark runs. Speechlike makes the samples; Frames wraps them for the plug-in encoder, while
// the libopus encoder reads them directly. Packets encodes them once more through DirectEncoder,
// and both decoders are fed those same bytes. Inputs are prepared before the timed loops, so the
// loops hold little beyond the codec calls, and the codec state carries over from one iteration to
// the next.
constexpr int kFrame = 960; // 20 ms
constexpr int kFrames = 50;

std::vector<float> Speechlike()
{
    std::vector<float> v(std::size_t(kFrame) * kFrames);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = float(0.3 * std::sin(2 * M_PI * 310 * double(i) / 48000) + 0.1 * std::sin(2 * M_PI * 2300 * double(i) / 48000) +
                     0.02 * ((int(i * 2654435761u >> 20) % 800) - 400) / 400.0);
    return v;
}

// The static runs the initialisation once however many benchmarks ask, audio before the Opus
// plug-in, and later calls return the first result.
bool Up()
{
    static const bool up = ZelAudioInitialize() && ZelOpusPlugInInitialize();
    return up;
}

struct Media {
    ZelMedia media;
    Media()
    {
        ZelMediaConstruct(&media, ZEL_MEDIATYPE_Audio, "OPUS", ZelAllocatorGetDefault());
        ZelMediaGetImpl(&media)->clockRate = 48000;
    }
    ~Media() { ZelMediaDestruct(&media); }
};

// Each frame covers 960 samples, 3840 bytes, and is stamped in nanoseconds: frame 2 starts at
// sample 1920 and at 40000000. The caller must destruct every frame, as the vector does not do it.
std::vector<ZelAudioFrame> Frames(const std::vector<float> &in)
{
    std::vector<ZelAudioFrame> frames(kFrames);
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    for (int f = 0; f < kFrames; ++f) {
        ZelAudioFrameImplConstruct(&frames[f], &fl32, &in[std::size_t(f) * kFrame], kFrame * 4, kFrame, 48000, 1, nullptr,
                                   ZelAllocatorGetDefault());
        ZelMediaFrameSetTimes(&frames[f].base, f * 20000000LL, f * 20000000LL);
    }
    return frames;
}

// Shared by EncodeLibopus and Packets, so a setting changed here alters both the encode baseline
// and the packets the decoders get. The caller destroys the encoder.
OpusEncoder *DirectEncoder()
{
    int error = 0;
    OpusEncoder *e = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(e, OPUS_SET_BITRATE(24000));
    opus_encoder_ctl(e, OPUS_SET_VBR(1));
    opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(0));
    opus_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(1));
    opus_encoder_ctl(e, OPUS_SET_DTX(1));
    return e;
}

void EncodePlugIn(benchmark::State &state)
{
    if (!Up()) state.SkipWithError("initialisation");
    Media media;
    ZelUint32 ssrc = 1;
    const ZelAudioPlugInSource source{&ssrc, 1};
    const ZelAudioEncoderPlugIn *table = ZelOpusEncoderPlugInGet();
    ZelClientPlugInHost *e = table->construct(&source, &media.media, nullptr, 0, ZelAllocatorGetDefault());
    // 20 ms is the length of one input frame, so the packet interval and the frames stay in step.
    table->setPacketInterval(e, 20);
    std::vector<ZelAudioFrame> frames = Frames(Speechlike());
    int f = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table->processFrame(e, &frames[f].base));
        f = (f + 1) % kFrames;
    }
    for (ZelAudioFrame &frame : frames) ZelAudioFrameDestruct(&frame);
    // The plug-in is destructed by hand here, before media and ssrc, which it was constructed
    // with, go out of scope.
    table->destruct(e);
    state.SetItemsProcessed(state.iterations());
}

void EncodeLibopus(benchmark::State &state)
{
    const std::vector<float> in = Speechlike();
    OpusEncoder *e = DirectEncoder();
    std::vector<unsigned char> out(4000);
    int f = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(opus_encode_float(e, &in[std::size_t(f) * kFrame], kFrame, out.data(), 4000));
        f = (f + 1) % kFrames;
    }
    opus_encoder_destroy(e);
    state.SetItemsProcessed(state.iterations());
}

std::vector<std::vector<unsigned char>> Packets()
{
    const std::vector<float> in = Speechlike();
    OpusEncoder *e = DirectEncoder();
    std::vector<std::vector<unsigned char>> packets;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<unsigned char> p(4000);
        // The call returns the packet's length or a negative error, which becomes an empty packet.
        // The resize then cuts the 4000-byte buffer to that length; at 24 kbit/s a 20 ms packet
        // averages about 60 bytes.
        p.resize(std::size_t(std::max(0, opus_encode_float(e, &in[std::size_t(f) * kFrame], kFrame, p.data(), 4000))));
        packets.push_back(p);
    }
    opus_encoder_destroy(e);
    return packets;
}

void DecodePlugIn(benchmark::State &state)
{
    if (!Up()) state.SkipWithError("initialisation");
    Media media;
    ZelUint32 ssrc = 1;
    const ZelAudioPlugInSource source{&ssrc, 1};
    const ZelAudioDecoderPlugIn *table = ZelOpusDecoderPlugInGet();
    ZelClientPlugInHost *d = table->construct(&source, &media.media, nullptr, 0, ZelAllocatorGetDefault());
    const auto packets = Packets();
    std::vector<ZelMediaPayload> payloads(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        ZelMediaPayloadConstruct(&payloads[f], ZelAllocatorGetDefault());
        ZelMediaDescription entry;
        // The entry is made with room for the packet, but its length is set separately once the
        // bytes are copied in.
        ZelMediaDescriptionConstruct(&entry, ZEL_MEDIAPAYLOAD_TAG_Packet, packets[f].size(), ZelAllocatorGetDefault());
        std::memcpy(entry.data.data, packets[f].data(), packets[f].size());
        entry.data.length = ZelUint(packets[f].size());
        ZelMediaPayloadSetEntry(&payloads[f], ZEL_MEDIAPAYLOAD_TAG_Packet, &entry);
        ZelMediaDescriptionDestruct(&entry);
    }
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    ZelUint32 n = 0;
    for (auto _ : state) {
        // Only the payloads repeat; the header keeps advancing, so the decoder sees one continuous
        // stream. At n = 50 it gets payload 0 again, with sequence number 50 and timestamp 48000.
        // The sequence number wraps to 0 after 65535, as RTP expects.
        header.sequenceNumber = ZelUint16(n);
        header.timestamp = n * kFrame;
        benchmark::DoNotOptimize(table->receiveFrame(d, &header, &payloads[n % kFrames]));
        ++n;
    }
    ZelRtpHeaderDestruct(&header);
    for (ZelMediaPayload &p : payloads) ZelMediaPayloadDestruct(&p);
    table->destruct(d);
    state.SetItemsProcessed(state.iterations());
}

void DecodeLibopus(benchmark::State &state)
{
    const auto packets = Packets();
    int error = 0;
    OpusDecoder *d = opus_decoder_create(48000, 1, &error);
    std::vector<float> out(kFrame);
    int n = 0;
    for (auto _ : state) {
        const auto &p = packets[std::size_t(n % kFrames)];
        // Asks for the packet's length in samples as part of the timed work; a 20 ms packet gives
        // 960 at 48 kHz.
        benchmark::DoNotOptimize(opus_packet_get_nb_samples(p.data(), opus_int32(p.size()), 48000));
        // kFrame is the room in out, in samples per channel, and the final 0 asks for a normal
        // decode rather than recovery from in-band FEC.
        benchmark::DoNotOptimize(opus_decode_float(d, p.data(), opus_int32(p.size()), out.data(), kFrame, 0));
        ++n;
    }
    opus_decoder_destroy(d);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(EncodePlugIn);
BENCHMARK(EncodeLibopus);
BENCHMARK(DecodePlugIn);
BENCHMARK(DecodeLibopus);

} // namespace
