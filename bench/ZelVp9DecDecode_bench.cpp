// link: zel_vp9decoder zel_base -l:libvpx.a
// Decoding speed of real-time VP9 streams, single-threaded: BM_Ours/<height> decodes the whole
// stream with our decoder, BM_Libvpx/<height> the same stream with libvpx's decoder in process
// (one thread), BM_Vpxdec/<height> with `vpxdec --noblit -t 1` on the stream stored as IVF (the
// program's start included: a few milliseconds of each run). The stream is libvpx's own
// real-time CBR encode of a moving pattern (30 frames, 360p at 800 kbit/s, 720p at 1800, 1080p at
// 3500), made once per size. BM_OursSvc / BM_LibvpxSvc / BM_VpxdecSvc decode libvpx's 3-spatial-
// layer stream of 720p (layers of 180p, 360p and 720p, 3 temporal layers, 30 superframes): ours
// every frame of every superframe into its layer, libvpx and vpxdec the superframes whole.
// Frames (superframes) per second are reported as items per second; the ratio to report is ours /
// the peer's. Measured (clang -O3 release tree, one core, load ~3): ours / libvpx in process 360p
// 411 / 590 = 0.70, 720p 107 / 155 = 0.69, 1080p 48 / 69 = 0.69, 3-layer scalable 720p 38 / 59 =
// 0.65; ours / vpxdec 360p 411 / 484 = 0.85, 720p 107 / 131 = 0.82, 1080p 48 / 61 = 0.78, scalable
// 38 / 57 = 0.68.
#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/ZelPeerProcess.h"
#include "common/ZelVp9LibvpxSvcPeer.h"

#include "Os/ZelDataBuffer.h"
#include "Os/ZelMemory.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"

namespace {

constexpr unsigned kFrames = 30;

struct Stream {
    unsigned width = 0, height = 0;
    std::vector<std::vector<uint8_t>> units;
};

const Stream &StreamOf(unsigned height)
{
    static std::map<unsigned, Stream> streams;
    Stream &s = streams[height];
    if (!s.units.empty()) return s;
    s.height = height;
    s.width = height * 16 / 9;
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0);
    cfg.g_w = s.width;
    cfg.g_h = s.height;
    cfg.g_threads = 4;
    cfg.g_lag_in_frames = 0;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = height <= 360 ? 800 : height <= 720 ? 1800 : 3500;
    vpx_codec_ctx_t enc;
    vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &cfg, 0);
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, 8);
    vpx_image_t img;
    vpx_img_alloc(&img, VPX_IMG_FMT_I420, s.width, s.height, 1);
    for (unsigned f = 0; f < kFrames; ++f) {
        for (unsigned p = 0; p < 3; ++p) {
            const unsigned w = p ? (s.width + 1) / 2 : s.width, h = p ? (s.height + 1) / 2 : s.height;
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x) {
                    const unsigned xs = x + f * (p ? 2 : 4), ys = y + f;
                    img.planes[p][y * img.stride[p] + x] = uint8_t(((xs * xs / 13 + ys * 3) ^ (xs * 5 + ys * ys / 29)) & 255);
                }
        }
        vpx_codec_encode(&enc, &img, f, 1, 0, VPX_DL_REALTIME);
        vpx_codec_iter_t it = nullptr;
        while (const vpx_codec_cx_pkt_t *pkt = vpx_codec_get_cx_data(&enc, &it)) {
            if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
            const uint8_t *d = static_cast<const uint8_t *>(pkt->data.frame.buf);
            s.units.emplace_back(d, d + pkt->data.frame.sz);
        }
    }
    vpx_img_free(&img);
    vpx_codec_destroy(&enc);
    return s;
}

// The pattern of the single-layer streams, for the scalable one.
void FillPattern(vpx_image_t &img, unsigned width, unsigned height, unsigned f)
{
    for (unsigned p = 0; p < 3; ++p) {
        const unsigned w = p ? (width + 1) / 2 : width, h = p ? (height + 1) / 2 : height;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                const unsigned xs = x + f * (p ? 2 : 4), ys = y + f;
                img.planes[p][y * img.stride[p] + x] = uint8_t(((xs * xs / 13 + ys * 3) ^ (xs * 5 + ys * ys / 29)) & 255);
            }
    }
}

const std::vector<zeltest::Vp9SvcUnit> &SvcStream()
{
    static const std::vector<zeltest::Vp9SvcUnit> units = [] {
        zeltest::Vp9SvcStreamCfg cfg;
        cfg.width = 1280;
        cfg.height = 720;
        cfg.spatial = 3;
        cfg.temporal = 3;
        cfg.frames = kFrames;
        cfg.kbps = 2500;
        cfg.cpuUsed = 8;
        return zeltest::EncodeVp9Svc(cfg, FillPattern);
    }();
    static const bool told = [] {
        std::size_t bytes = 0;
        for (const auto &u : units) bytes += u.bytes.size();
        std::fprintf(stderr, "scalable stream: %zu superframes, %zu bytes\n", units.size(), bytes);
        return true;
    }();
    (void)told;
    return units;
}

// vpxdec decoding an IVF file of the units, one thread, nothing written.
void RunVpxdec(benchmark::State &state, unsigned w, unsigned h, const std::vector<std::vector<uint8_t>> &units)
{
    if (!zeltest::ProgramExists("vpxdec")) {
        state.SkipWithError("vpxdec is not installed");
        return;
    }
    char dir[] = "/tmp/vp9decbench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string ivf = std::string(dir) + "/stream.ivf";
    zeltest::WriteIvf(ivf, w, h, units);
    for (auto _ : state)
        if (zeltest::RunProgram({"vpxdec", "--codec=vp9", "--noblit", "-t", "1", ivf}, {}, std::chrono::seconds(120)).exitCode != 0)
            state.SkipWithError("vpxdec failed");
    unlink(ivf.c_str());
    rmdir(dir);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(units.size()));
}

void BM_Vpxdec(benchmark::State &state)
{
    const Stream &s = StreamOf(unsigned(state.range(0)));
    RunVpxdec(state, s.width, s.height, s.units);
}

void BM_VpxdecSvc(benchmark::State &state)
{
    std::vector<std::vector<uint8_t>> units;
    for (const auto &u : SvcStream()) units.push_back(u.bytes);
    RunVpxdec(state, 1280, 720, units);
}

void BM_OursSvc(benchmark::State &state)
{
    const auto &units = SvcStream();
    ZelVp9DecoderInitialize();
    struct Frame {
        ZelDataBuffer buf;
        ZelUint8 layer, temporal;
        ZelUint32 ts;
    };
    std::vector<Frame> frames;
    for (const auto &u : units)
        for (size_t k = 0; k < u.Frames(); ++k) {
            const auto bytes = u.Frame(k);
            Frame f{{}, ZelUint8(k), ZelUint8(u.temporalLayer), u.frame};
            ZelDataBufferConstruct(&f.buf, bytes.size() + 512, ZelAllocatorGetDefault());
            std::memset(f.buf.data, 0, bytes.size() + 512);
            std::memcpy(f.buf.data, bytes.data(), bytes.size());
            f.buf.length = ZelUint(bytes.size());
            frames.push_back(f);
        }
    for (auto _ : state) {
        ZelVp9DecCfg cfg;
        ZelVp9DecCfgConstruct(&cfg);
        ZelVp9DecCfgSetMaxSLyrs(&cfg, 3);
        cfg.lightLoopFilter = 0; // libvpx filters every layer fully
        ZelVp9Decoder d;
        ZelVp9DecoderConstruct(&d, &cfg, nullptr, ZelAllocatorGetDefault());
        for (size_t i = 0; i < frames.size(); ++i) {
            ZelUint32 layers = 0;
            if (ZelVp9DecoderDecode(&d, &frames[i].buf, frames[i].ts, frames[i].temporal, frames[i].layer, &layers) != 0)
                state.SkipWithError("decode failed");
            if (i + 1 == frames.size() || frames[i + 1].layer == 0) ZelVp9DecoderFrameReset(&d);
        }
        ZelVp9DecoderDestruct(&d);
    }
    for (auto &f : frames) ZelDataBufferDestruct(&f.buf);
    ZelVp9DecoderUninitialize();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(units.size()));
}

void BM_LibvpxSvc(benchmark::State &state)
{
    const auto &units = SvcStream();
    for (auto _ : state) {
        vpx_codec_ctx_t dec;
        vpx_codec_dec_cfg_t cfg = {1, 0, 0};
        vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), &cfg, 0);
        for (const auto &u : units) {
            if (vpx_codec_decode(&dec, u.bytes.data(), unsigned(u.bytes.size()), nullptr, 0) != VPX_CODEC_OK)
                state.SkipWithError("decode failed");
            vpx_codec_iter_t it = nullptr;
            benchmark::DoNotOptimize(vpx_codec_get_frame(&dec, &it));
        }
        vpx_codec_destroy(&dec);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(units.size()));
}

void BM_Ours(benchmark::State &state)
{
    const Stream &s = StreamOf(unsigned(state.range(0)));
    ZelVp9DecoderInitialize();
    std::vector<ZelDataBuffer> bufs(s.units.size());
    for (size_t i = 0; i < s.units.size(); ++i) {
        ZelDataBufferConstruct(&bufs[i], s.units[i].size() + 512, ZelAllocatorGetDefault());
        std::memset(bufs[i].data, 0, s.units[i].size() + 512);
        std::memcpy(bufs[i].data, s.units[i].data(), s.units[i].size());
        bufs[i].length = ZelUint(s.units[i].size());
    }
    for (auto _ : state) {
        ZelVp9DecCfg cfg;
        ZelVp9DecCfgConstruct(&cfg);
        ZelVp9DecCfgSetMaxSLyrs(&cfg, 1);
        ZelVp9Decoder d;
        ZelVp9DecoderConstruct(&d, &cfg, nullptr, ZelAllocatorGetDefault());
        for (size_t i = 0; i < bufs.size(); ++i) {
            ZelUint32 layers = 0;
            if (ZelVp9DecoderDecode(&d, &bufs[i], ZelUint32(i), 0, 0, &layers) != 0) state.SkipWithError("decode failed");
            ZelVp9DecoderFrameReset(&d);
        }
        ZelVp9DecoderDestruct(&d);
    }
    for (auto &b : bufs) ZelDataBufferDestruct(&b);
    ZelVp9DecoderUninitialize();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.units.size()));
}

void BM_Libvpx(benchmark::State &state)
{
    const Stream &s = StreamOf(unsigned(state.range(0)));
    for (auto _ : state) {
        vpx_codec_ctx_t dec;
        vpx_codec_dec_cfg_t cfg = {1, 0, 0};
        vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), &cfg, 0);
        for (const auto &u : s.units) {
            if (vpx_codec_decode(&dec, u.data(), unsigned(u.size()), nullptr, 0) != VPX_CODEC_OK) state.SkipWithError("decode failed");
            vpx_codec_iter_t it = nullptr;
            benchmark::DoNotOptimize(vpx_codec_get_frame(&dec, &it));
        }
        vpx_codec_destroy(&dec);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.units.size()));
}

BENCHMARK(BM_Ours)->Arg(360)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libvpx)->Arg(360)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vpxdec)->Arg(360)->Arg(720)->Arg(1080)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursSvc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibvpxSvc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VpxdecSvc)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
