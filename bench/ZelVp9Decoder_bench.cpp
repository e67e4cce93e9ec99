// link: zel_vp9plugin zel_testvp9decoder zel_base
// The VP9 decoder plug-in's receive path. BM_PlugInPerPacket: packets at 720p rates (26 of 1200
// octets per frame, three temporal layers) through Decode, the hand-off to the pool, validation
// and caching, assembly and dispatch, with a stub decoder, per packet. BM_PlugInPerPicture: the
// FFmpeg capture of the fixtures (176x144) decoded with libvpx through the whole plug-in, per
// picture, beside BM_LibvpxPerPicture: libvpx decoding the same frames directly, reassembled once.
#include <benchmark/benchmark.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MediaTransport/ZelMedia.h"
#include "Os/ZelMemory.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelString.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcDecoderPlugIn.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"
#include "common/ZelVp9DecoderPlugInTestKit.h"
#include "common/ZelVp9TestDecoder.h"

namespace {

constexpr int kPacketsPerFrame = 26;
constexpr std::size_t kPacketBytes = 1200;

std::string Fixtures()
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../src/Video/Vp9/PlugIn/Client/fixtures";
}

// The plug-in over a camera source, on its own pool.
class PlugIn {
public:
    PlugIn()
    {
        ZelVp9SvcPlugInInitialize();
        ZelString id;
        ZelStringConstructCStr(&id, "camera", ZelAllocatorGetDefault());
        ZelSourceConstruct(&source_, ZEL_SOURCETYPE_InteractiveVideo, &id, ZelAllocatorGetDefault());
        ZelStringDestruct(&id);
        source_.ssrcMaps.begin[0].primarySsrc = 1234;
        ZelMediaConstruct(&media_, ZEL_MEDIATYPE_Video, "preVP9", ZelAllocatorGetDefault());
        ZelMediaGetImpl(&media_)->clockRate = 90000;
        x = table->construct(&source_, &media_, nullptr, 0, ZelAllocatorGetDefault());
        ZelRtpHeaderConstruct(&header_, ZelAllocatorGetDefault());
    }
    ~PlugIn()
    {
        ZelRtpHeaderDestruct(&header_);
        if (x != nullptr) table->destruct(x);
        ZelMediaDestruct(&media_);
        ZelSourceDestruct(&source_);
        ZelVp9SvcPlugInUninitialize();
    }
    void Send(ZelUint16 seq, ZelUint32 ts, bool marker, const std::vector<ZelUint8> &payload)
    {
        ZelDataBuffer b;
        ZelDataBufferConstruct(&b, payload.size(), ZelAllocatorGetDefault());
        std::memcpy(b.data, payload.data(), payload.size());
        b.length = ZelUint(payload.size());
        header_.sequenceNumber = seq;
        header_.timestamp = ts;
        header_.marker = marker;
        table->decode(x, &header_, &b);
        ZelDataBufferDestruct(&b);
    }
    void WaitIdle()
    {
        for (;;) {
            ZelMutexLock(&x->decoderMutex);
            const bool idle = x->outstandingTasks == 0 && x->packetsDecoding == 0;
            ZelMutexUnlock(&x->decoderMutex);
            if (idle) return;
            std::this_thread::yield();
        }
    }

    const ZelVideoDecoderPlugIn *table = ZelVp9SvcDecoderPlugInGet();
    ZelVideoDecoder *x = nullptr;

private:
    ZelSource source_;
    ZelMedia media_;
    ZelRtpHeader header_;
};

// Packet i of frame f: non-flexible, layer indices, 15-bit picture ID; three temporal layers.
std::vector<ZelUint8> Packet(int f, int i)
{
    zeltest::Vp9Desc d;
    d.p = f != 0;
    d.pid = ZelUint16(f & 0x7FFF);
    d.tid = ZelUint8(f % 4 == 0 ? 0 : (f % 2 == 0 ? 1 : 2));
    d.tl0 = ZelUint8(f / 4);
    d.b = i == 0;
    d.e = i == kPacketsPerFrame - 1;
    std::vector<ZelUint8> p = d.bytes();
    if (i == 0) {
        p.push_back(0x82); // frame marker 2, profile 0
        p.push_back(f == 0 ? 0x49 : 0x4D);
    }
    p.resize(kPacketBytes, 0x5A);
    return p;
}

void BM_PlugInPerPacket(benchmark::State &state)
{
    zeltest::Vp9DecoderScript script;
    script.stub = true;
    PlugIn plugIn;
    ZelUint16 seq = 0;
    int f = 0;
    for (auto _ : state) {
        // Frame numbers keep growing so that picture IDs and TL0PICIDX stay consistent.
        for (int i = 0; i < kPacketsPerFrame; ++i) {
            std::vector<ZelUint8> p = Packet(f, i);
            plugIn.Send(seq++, ZelUint32(90000 + f * 3000), i == kPacketsPerFrame - 1, p);
        }
        plugIn.WaitIdle();
        ++f;
    }
    state.SetItemsProcessed(state.iterations() * kPacketsPerFrame);
    state.counters["decodes"] = double(script.CallCount());
}
BENCHMARK(BM_PlugInPerPacket)->UseRealTime();

void BM_PlugInPerPicture(benchmark::State &state)
{
    const std::vector<zeltest::RtpPacket> packets = zeltest::LoadRtpCapture(Fixtures() + "/ffmpeg-libvpx-vp9-176x144-10.rtp");
    if (packets.empty()) {
        state.SkipWithError("capture");
        return;
    }
    zeltest::Vp9DecoderScript script;
    PlugIn plugIn;
    ZelUint32 pass = 0;
    for (auto _ : state) {
        const ZelUint16 seqOffset = ZelUint16(pass * packets.size());
        const ZelUint32 tsOffset = pass * 30000;
        for (std::size_t i = 0; i < packets.size();) {
            const ZelUint32 ts = packets[i].ts;
            for (; i < packets.size() && packets[i].ts == ts; ++i)
                plugIn.Send(ZelUint16(packets[i].seq + seqOffset), packets[i].ts + tsOffset, packets[i].marker, packets[i].payload);
            plugIn.WaitIdle();
        }
        ++pass;
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_PlugInPerPicture)->UseRealTime();

void BM_LibvpxPerPicture(benchmark::State &state)
{
    // The frames reassembled from the capture: one-byte descriptors (B and E).
    const std::vector<zeltest::RtpPacket> packets = zeltest::LoadRtpCapture(Fixtures() + "/ffmpeg-libvpx-vp9-176x144-10.rtp");
    std::vector<std::vector<ZelUint8>> frames;
    for (const auto &p : packets) {
        if (p.payload.empty()) continue;
        if (p.payload[0] & 0x08) frames.emplace_back();
        if (frames.empty()) continue;
        frames.back().insert(frames.back().end(), p.payload.begin() + 1, p.payload.end());
    }
    if (frames.size() != 10) {
        state.SkipWithError("capture");
        return;
    }
    vpx_codec_ctx_t codec;
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    vpx_codec_dec_init(&codec, vpx_codec_vp9_dx(), &cfg, 0);
    for (auto _ : state) {
        for (const auto &f : frames) {
            vpx_codec_decode(&codec, f.data(), unsigned(f.size()), nullptr, 0);
            vpx_codec_iter_t iter = nullptr;
            while (const vpx_image_t *img = vpx_codec_get_frame(&codec, &iter)) benchmark::DoNotOptimize(img->planes[0][0]);
        }
    }
    vpx_codec_destroy(&codec);
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_LibvpxPerPicture);

} // namespace
