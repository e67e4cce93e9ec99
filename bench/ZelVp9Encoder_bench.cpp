// link: zel_vp9encoder zel_testsupport -l:libvpx.a
// The whole VP9 encoder against libvpx's real-time VP9 encoder on the same clip: 60 frames at
// 30 fps of ffmpeg lavfi testsrc2 and mandelbrot, at 1280x720, 640x360 and 320x180, one spatial
// and one temporal layer, the same threads (1 and 4; tile columns 0 / 2), rate control at the
// same CBR targets (three per size). libvpx: VPX_CBR, error resilient, no lag, speed 8 (what
// vpxenc --rt --cpu-used=8 --end-usage=cbr --lag-in-frames=0 --error-resilient=1 sets up). Both
// are timed on their encode calls only and decoded in process by libvpx; PSNR Y of the decoded
// pictures against the source. Per size and content: frames per second of both and their ratio
// (ours / libvpx), kbit/s and PSNR Y per target, and the BD-rate (bench/ZelBdRate.h) of ours
// against libvpx (positive: we need more bits for the same PSNR Y). Our graceful degradation is
// off (every frame coded, as libvpx codes every frame with dropping off). Skips without ffmpeg.
//
// Each size and content runs twice: with the configured quantiser range (ceiling 185, the
// configuration's default) and with the automatic range that follows the layer's rate (what the
// plug-in sets with a minimum bit rate: up to 240 below the nominal rate).
// BM_Vp9EncoderRateWindows (below) measures our rate control alone over every 10 s window of
// longer clips.
//
// Measured (clang Release, pinned to one core, load average about 9), fps ratio ours / libvpx
// and BD-rate of ours against libvpx, threads 1 | 4, configured range:
//   testsrc2    1280x720 0.28, +37.4 % | 0.35, +34.3 %   640x360 0.30, +61.5 % | 0.33, +59.1 %
//               320x180  0.32, +58.4 % | 0.29, +59.0 %
//   mandelbrot  1280x720 0.21, -2.9 %  | 0.23, -3.2 %    640x360 0.22, +2.9 %  | 0.25, +7.8 %
//               320x180  0.24, +21.9 % | 0.23, +22.8 %
// automatic range:
//   testsrc2    1280x720 0.31, +34.3 % | 0.34, +29.9 %   640x360 0.31, +70.4 % | 0.33, +66.0 %
//               320x180  0.33, +60.2 % | 0.29, +58.9 %
//   mandelbrot  1280x720 0.21, +1.5 %  | 0.24, +1.5 %    640x360 0.23, +8.8 %  | 0.24, +9.2 %
//               320x180  0.25, +22.7 % | 0.23, +24.9 %
// With the configured range our rate control cannot come down to the lowest target of each size
// (the two lowest give one stream: every picture at the ceiling 185). With the automatic range
// 1280x720 meets every target; 640x360 at 250 and 320x180 at 100 still overshoot (391 and 186
// kbit/s on testsrc2) at the automatic ceiling 240, where libvpx goes on to 255.
#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Os/ZelMemory.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "ZelBdRate.h"
#include "ZelVideoRdBench.h"
#include "common/ZelTempDir.h"

namespace {

constexpr int kFrames = 60, kFps = 30;
struct Size {
    unsigned w, h;
    int targets[3];
};
constexpr Size kSizes[] = {{1280, 720, {600, 1200, 2400}}, {640, 360, {250, 500, 1000}}, {320, 180, {100, 200, 400}}};

struct Result {
    double fps = 0, kbps = 0, psnr = NAN;
    bool ok = false;
    int lost = 0; // pictures a tile ran out of room for (status 31: none delivered, the tile grown)
};

double PsnrY(const std::vector<uint8_t> &a, const uint8_t *b, unsigned w, unsigned h)
{
    double se = 0;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(w) * h / se);
}

// The decoded pictures' mean PSNR Y against the source frames.
struct Checker {
    vpx_codec_ctx_t dec;
    double sum = 0;
    int n = 0;
    Checker() { vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0); }
    ~Checker() { vpx_codec_destroy(&dec); }
    Checker(const Checker &) = delete;
    Checker &operator=(const Checker &) = delete;
    void Add(const uint8_t *data, std::size_t size, const uint8_t *source, unsigned w, unsigned h)
    {
        if (vpx_codec_decode(&dec, data, unsigned(size), nullptr, 0) != VPX_CODEC_OK) {
            std::fprintf(stderr, "libvpx refused a frame of %zu bytes: %s\n", size, vpx_codec_error(&dec));
            return;
        }
        vpx_codec_iter_t it = nullptr;
        while (vpx_image_t *img = vpx_codec_get_frame(&dec, &it)) {
            std::vector<uint8_t> y;
            for (unsigned r = 0; r < img->d_h; ++r) y.insert(y.end(), img->planes[0] + r * img->stride[0], img->planes[0] + r * img->stride[0] + img->d_w);
            sum += PsnrY(y, source, w, h);
            ++n;
        }
    }
};

Result RunLibvpx(const std::string &raw, unsigned w, unsigned h, int kbps, int threads)
{
    Result r;
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) return r;
    cfg.g_w = w;
    cfg.g_h = h;
    cfg.g_timebase = {1, kFps};
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = unsigned(kbps);
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = 1;
    cfg.g_threads = unsigned(threads);
    cfg.rc_dropframe_thresh = 0;
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.kf_max_dist = 9999;
    vpx_codec_ctx_t enc;
    if (vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) return r;
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, 8);
    vpx_codec_control(&enc, VP9E_SET_TILE_COLUMNS, threads >= 4 ? 2 : 0);
    vpx_codec_control(&enc, VP9E_SET_ROW_MT, 0);
    vpx_codec_control(&enc, VP9E_SET_AQ_MODE, 3);
    const std::size_t frameBytes = std::size_t(w) * h * 3 / 2;
    Checker check;
    std::size_t bytes = 0;
    double seconds = 0;
    vpx_image_t img;
    for (int f = 0; f < kFrames; ++f) {
        const uint8_t *src = reinterpret_cast<const uint8_t *>(raw.data()) + f * frameBytes;
        vpx_img_wrap(&img, VPX_IMG_FMT_I420, w, h, 1, const_cast<uint8_t *>(src));
        const auto t0 = std::chrono::steady_clock::now();
        if (vpx_codec_encode(&enc, &img, f, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) break;
        std::vector<std::vector<uint8_t>> packets;
        vpx_codec_iter_t it = nullptr;
        while (const vpx_codec_cx_pkt_t *p = vpx_codec_get_cx_data(&enc, &it))
            if (p->kind == VPX_CODEC_CX_FRAME_PKT)
                packets.emplace_back(static_cast<const uint8_t *>(p->data.frame.buf), static_cast<const uint8_t *>(p->data.frame.buf) + p->data.frame.sz);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (const auto &p : packets) {
            bytes += p.size();
            check.Add(p.data(), p.size(), src, w, h);
        }
    }
    vpx_codec_destroy(&enc);
    r.ok = check.n == kFrames;
    r.fps = kFrames / seconds;
    r.kbps = double(bytes) * 8 * kFps / kFrames / 1000;
    r.psnr = check.n ? check.sum / check.n : NAN;
    return r;
}

struct Sink {
    ZelDataBuffer buffer{};
    std::vector<uint8_t> frame;
};
ZelDataBuffer *Acquire(ZelInt32, ZelUint32 *, void *d)
{
    auto *s = static_cast<Sink *>(d);
    s->buffer.length = 0;
    return &s->buffer;
}
void Release(ZelInt32, ZelDataBuffer *b, void *d) { static_cast<Sink *>(d)->frame.assign(b->data, b->data + b->length); }

// Per picture: its bytes, and whether the rate control coded it at the lowest or the highest
// index of the quantiser range.
struct Trace {
    std::vector<std::size_t> bytes;
    std::vector<bool> atLowest, atHighest;
};

// automaticRange: the quantiser range follows the layer's rate (what the plug-in sets with a
// minimum bit rate), else the configured range (its ceiling 185) holds. fixedIndex 0 or more
// holds every picture at that index (a multiple of 5 up to 185) with the configured range.
Result RunOurs(const std::string &raw, unsigned w, unsigned h, int kbps, int threads, bool automaticRange, int frames = kFrames,
               int fixedIndex = -1, Trace *trace = nullptr)
{
    Result r;
    ZelVideoOperatingMode mode;
    if (ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelLow,
                                       ZelVideoOperatingModeLevelMed, ZelAllocatorGetDefault()) == nullptr)
        return r;
    ZelVp9EncoderConfig cfg;
    const bool built = ZelVp9EncoderConfigConstructFromOperatingMode_(&cfg, &mode, ZelAllocatorGetDefault()) != nullptr;
    ZelVideoOperatingModeDestruct(&mode);
    if (!built) return r;
    ZelVp9EncoderConfigSetResolution(&cfg, ZelInt(w), ZelInt(h));
    ZelVp9EncoderConfigSetMaxThreads(&cfg, threads);
    ZelVp9EncoderConfigSetTemporalMode(&cfg, ZelVideoTemporalMode(1));
    ZelVp9EncoderConfigSetNumDependencyLayers(&cfg, 1);
    ZEL_WRITE(ZelVideoGracefulDegradationConfig, &ZEL_WRITE(ZelVp9EncoderConfig, &cfg)->gracefulDegradation)->enable = false;
    if (automaticRange) {
        auto *x = ZEL_WRITE(ZelVp9EncoderConfig, &cfg);
        auto *dl = ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[0]);
        auto *basic = ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
        auto *ql = ZEL_WRITE(ZelVideoEncoderQualityLayerConfig, &basic->qualityLayerConfigs.begin[0]);
        ZEL_WRITE(ZelVideoRateController, &ql->rateController)->automaticMinMaxQpControl = true;
    } else if (fixedIndex >= 0) {
        auto *x = ZEL_WRITE(ZelVp9EncoderConfig, &cfg);
        auto *dl = ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[0]);
        auto *basic = ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
        auto *ql = ZEL_WRITE(ZelVideoEncoderQualityLayerConfig, &basic->qualityLayerConfigs.begin[0]);
        auto *rc = ZEL_WRITE(ZelVideoRateController, &ql->rateController);
        rc->qpInit = rc->qpMin = rc->qpMax = ZelUint8(fixedIndex / 5);
    }
    ZelVp9Encoder e;
    const bool ok = ZelVp9EncoderConstruct(&e, &cfg, ZelAllocatorGetDefault()) != nullptr;
    ZelVp9EncoderConfigDestruct(&cfg);
    if (!ok) return r;
    ZelVp9EncoderSetFrameRate(&e, kFps);
    ZelVp9EncoderSetBitRate(&e, ZelUint32(kbps));
    Sink sink;
    ZelDataBufferConstruct(&sink.buffer, 8u << 20, ZelAllocatorGetDefault());
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    const std::size_t frameBytes = std::size_t(w) * h * 3 / 2;
    const ZelInt32 types[3] = {0, 0, 0}, modes[3] = {0, 0, 0};
    Checker check;
    std::size_t bytes = 0;
    double seconds = 0;
    for (int f = 0; f < frames; ++f) {
        const uint8_t *src = reinterpret_cast<const uint8_t *>(raw.data()) + f * frameBytes;
        ZelVideoFrame frame;
        if (ZelVideoFrameConstructWithFormat(&frame, &i420, w, h, src, frameBytes, nullptr, ZelAllocatorGetDefault()) == nullptr) break;
        sink.frame.clear();
        const auto t0 = std::chrono::steady_clock::now();
        const ZelInt32 status = ZelVp9EncoderEncodeFromVideoFrame(&e, types, &frame, Acquire, Release, &sink, modes);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ZelVideoFrameDestruct(&frame);
        // A tile that ran out of room loses its picture and is grown for the next one.
        if (status == ZEL_VP9_STATUS_NoReconImage) {
            ++r.lost;
            sink.frame.clear();
        } else if (status != 0) {
            std::fprintf(stderr, "encode status %d at frame %d\n", int(status), f);
            break;
        }
        bytes += sink.frame.size();
        if (trace != nullptr) {
            trace->bytes.push_back(sink.frame.size());
            // A lost picture counts its share: the rate control could have spent it.
            trace->atLowest.push_back(status == 0 && e.rc[0]->frameQp <= e.rc[0]->qpLow);
            trace->atHighest.push_back(status == 0 && e.rc[0]->frameQp >= e.rc[0]->qpHigh);
        }
        if (status == 0) check.Add(sink.frame.data(), sink.frame.size(), src, w, h);
    }
    ZelVp9EncoderDestruct(&e);
    ZelDataBufferDestruct(&sink.buffer);
    r.ok = check.n + r.lost == frames;
    r.fps = frames / seconds;
    r.kbps = double(bytes) * 8 * kFps / frames / 1000;
    r.psnr = check.n ? check.sum / check.n : NAN;
    return r;
}

void BM_Vp9EncoderAgainstLibvpx(benchmark::State &state)
{
    const Size &size = kSizes[state.range(0)];
    const zelbench::RdContent &content = zelbench::kRdContents[state.range(1)];
    const int threads = int(state.range(2));
    const bool automaticRange = state.range(3) != 0;
    if (!ZelVp9EncoderInitialize()) {
        state.SkipWithError("encoder module");
        return;
    }
    ZelTempDir dir("zel_vp9encbench");
    const zelbench::RdVideo video{size.w, size.h, kFps, kFrames};
    std::string raw;
    if (zelbench::RdMakeSource(content, video, dir.Path("source.yuv"))) {
        std::ifstream in(dir.Path("source.yuv"), std::ios::binary);
        raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (raw.size() < video.FrameBytes() * kFrames) {
        state.SkipWithError("ffmpeg source");
        ZelVp9EncoderUninitialize();
        return;
    }
    for (auto _ : state) {
        std::vector<ZelRdPoint> ours, peer;
        double oursFps = 0, peerFps = 0;
        std::printf("%ux%u %s threads %d, %s quantiser range\n", size.w, size.h, content.name, threads, automaticRange ? "automatic" : "configured");
        for (int t : size.targets) {
            const Result a = RunOurs(raw, size.w, size.h, t, threads, automaticRange), b = RunLibvpx(raw, size.w, size.h, t, threads);
            std::printf("  target %5d: ours %7.1f kbit/s %5.2f dB %6.1f fps | libvpx %7.1f kbit/s %5.2f dB %6.1f fps%s\n", t, a.kbps, a.psnr,
                        a.fps, b.kbps, b.psnr, b.fps, a.ok && b.ok ? "" : " (incomplete)");
            ours.push_back({a.kbps, a.psnr});
            peer.push_back({b.kbps, b.psnr});
            oursFps += a.fps / 3;
            peerFps += b.fps / 3;
        }
        const double bd = ZelBdRatePercent(peer, ours);
        std::printf("  fps ours / libvpx %.2f, BD-rate of ours against libvpx %+.1f %%\n", oursFps / peerFps, bd);
        state.counters["fps_ratio"] = oursFps / peerFps;
        state.counters["bd_rate_pct"] = bd;
    }
    ZelVp9EncoderUninitialize();
}

BENCHMARK(BM_Vp9EncoderAgainstLibvpx)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {1, 4}, {0, 1}})
    ->ArgNames({"size", "content", "threads", "automaticRange"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The rate over every 10 s window of 20 s clips (600 frames at 30 fps): testsrc2 with temporal
// noise, mandelbrot and the blurred game of life, at 640x360 and 1280x720, four threads. The
// floor: every picture at the configured ceiling (index 185), kbit/s over the largest 10 s
// window; targets of 1, 1.25, 2 and 4 times it with the configured range, and of 0.5, 1 and 2
// times it with the automatic range. Each window against the target, and against its reachable target: each picture's share
// of the target, or what it spent where it came in under the share at the range's lowest index
// or over it at the highest (no index of the range spends more or less on it). A picture a tile
// runs out of room for is lost (none delivered, the tile grown for the next one) and counts its
// share; every delivered picture is decoded by libvpx. Run one clip on its own cores, e.g.
// taskset -c 4-7 build/bench/bench/ZelVp9Encoder_bench --benchmark_filter=RateWindows/content:0/
constexpr int kWindowClipFrames = 600, kWindowFrames = 10 * kFps;
constexpr zelbench::RdContent kWindowClips[] = {
    {"testsrc2-noise", "testsrc2=s=%s:r=%d,noise=alls=12:allf=t", false},
    zelbench::kRdContents[1],
    zelbench::kRdContents[2],
};

void BM_Vp9EncoderRateWindows(benchmark::State &state)
{
    const zelbench::RdContent &content = kWindowClips[state.range(0)];
    const unsigned w = unsigned(state.range(1)), h = w == 640 ? 360 : 720;
    if (!ZelVp9EncoderInitialize()) {
        state.SkipWithError("encoder module");
        return;
    }
    ZelTempDir dir("zel_vp9ratewindows");
    const zelbench::RdVideo video{w, h, kFps, kWindowClipFrames};
    std::string raw;
    if (zelbench::RdMakeSource(content, video, dir.Path("source.yuv"))) raw = ZelTempDir::Contents(dir.Path("source.yuv"));
    if (raw.size() < video.FrameBytes() * kWindowClipFrames) {
        state.SkipWithError("ffmpeg source");
        ZelVp9EncoderUninitialize();
        return;
    }
    const auto windowKbps = [](const std::vector<std::size_t> &bytes, std::size_t s) {
        double sum = 0;
        for (std::size_t f = s; f < s + kWindowFrames; ++f) sum += double(bytes[f]);
        return sum * 8 * kFps / kWindowFrames / 1000;
    };
    for (auto _ : state) {
        Trace floor;
        const Result f = RunOurs(raw, w, h, 1000, 4, false, kWindowClipFrames, 185, &floor);
        double floorKbps = 0;
        for (std::size_t s = 0; f.ok && s + kWindowFrames <= floor.bytes.size(); ++s) floorKbps = std::max(floorKbps, windowKbps(floor.bytes, s));
        std::printf("%-14s %4ux%-4u floor at index 185: %.0f kbit/s over 20 s, %.0f over the largest 10 s window%s\n", content.name, w, h,
                    f.kbps, floorKbps, f.ok ? "" : " (incomplete)");
        std::string table;
        // The automatic range also below the floor, where its ceiling (up to 240) reaches.
        const std::pair<bool, std::vector<double>> runs[] = {{false, {1.0, 1.25, 2.0, 4.0}}, {true, {0.5, 1.0, 2.0}}};
        for (const auto &[automaticRange, scales] : runs) {
            for (double scale : scales) {
                const int target = int(floorKbps * scale);
                Trace t;
                const Result r = RunOurs(raw, w, h, target, 4, automaticRange, kWindowClipFrames, -1, &t);
                const double share = double(target) * 1000 / 8 / kFps;
                double least = INFINITY, most = 0, leastOfTarget = INFINITY, mostOfTarget = 0;
                int missed = 0, windows = 0;
                char line[160];
                std::snprintf(line, sizeof line, "%-14s %4ux%-4u %-10s %.2fx %5d kbit/s, 10 s windows from second 0, 1, ...:", content.name, w,
                              h, automaticRange ? "automatic" : "configured", scale, target);
                table += line;
                for (std::size_t s = 0; r.ok && s + kWindowFrames <= t.bytes.size(); ++s) {
                    double sent = 0, reachable = 0;
                    for (std::size_t k = s; k < s + kWindowFrames; ++k) {
                        const double b = double(t.bytes[k]);
                        sent += b;
                        reachable += t.atLowest[k] ? std::min(share, b) : t.atHighest[k] ? std::max(share, b) : share;
                    }
                    const double ofTarget = sent / (share * kWindowFrames), ofReachable = sent / reachable;
                    least = std::min(least, ofReachable);
                    most = std::max(most, ofReachable);
                    leastOfTarget = std::min(leastOfTarget, ofTarget);
                    mostOfTarget = std::max(mostOfTarget, ofTarget);
                    missed += ofReachable < 0.9 || ofReachable > 1.1;
                    ++windows;
                    if (s % kFps == 0) {
                        std::snprintf(line, sizeof line, " %.2f (%.2f)", ofTarget, ofReachable);
                        table += line;
                    }
                }
                table += "\n";
                std::printf("%-14s %4ux%-4u %-10s %.2fx %5d kbit/s: 20 s %.2f, 10 s windows %.2f to %.2f of the target, %.2f to %.2f of the "
                            "reachable target, %d of %d beyond 10 %%, %d pictures lost%s\n",
                            content.name, w, h, automaticRange ? "automatic" : "configured", scale, target, r.kbps / target, leastOfTarget,
                            mostOfTarget, least, most, missed, windows, r.lost, r.ok ? "" : " (incomplete)");
                std::string counter = automaticRange ? "auto" : "conf";
                counter += std::to_string(int(scale * 100));
                state.counters[counter + "least"] = least;
                state.counters[counter + "most"] = most;
            }
        }
        std::printf("%s", table.c_str());
        state.counters["floor185"] = floorKbps;
    }
    ZelVp9EncoderUninitialize();
}

BENCHMARK(BM_Vp9EncoderRateWindows)
    ->ArgsProduct({{0, 1, 2}, {640, 1280}})
    ->ArgNames({"content", "width"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
