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
// With the configured range our rate control cannot come down to the lowest target of each size
// (the two lowest give one stream: every picture at the ceiling 185). With the automatic range
// 1280x720 meets every target; 640x360 at 250 and 320x180 at 100 still overshoot (391 and 186
// kbit/s on testsrc2) at the automatic ceiling 240, where libvpx goes on to 255.
//
// BM_Vp9EncoderSpeed (the speed part): both encoders on the real clips of bench/ZelVideoClips.h
// (testsrc2 with temporal noise, mandelbrot, the blurred game of life; 300 frames at 1280x720
// and 640x360, made by ffmpeg into build/<tree>/bench/clip-cache on first use), at one CBR target
// per size for ours (1200 and 500 kbit/s), one thread and four, our quantiser range the automatic
// one, libvpx set up as above. The sides are compared at equal PSNR Y: an untimed run of ours
// gives its rate and PSNR Y (and how many of its pictures sat at the range's ceiling, where our
// rate control can spend no less), then a few untimed secant steps find libvpx's CBR target whose
// stream comes within 0.05 dB of it; both rates and PSNRs are printed. Each side then runs 5 times
// in an order shuffled by a fixed seed and is timed on its encode calls; the output gives the
// median frames per second of each [slowest-fastest], their ratio (ours / libvpx), the same in
// the process's CPU time (on one thread it leaves out time spent waiting for a core, though not
// what other work on the machine takes of the shared caches; on four it adds up every thread and
// is no speed), and an FNV-1a hash of our stream, which stays the same
// while the encoder's output is unchanged.
// Every picture we deliver is decoded by libvpx and must equal our reconstruction; a difference,
// or a stream that changes between runs, fails the case. One-thread figures:
// taskset -c 5 build/bench/bench/ZelVp9Encoder_bench --benchmark_filter='Speed/.*threads:1'
// (four threads on four cores: taskset -c 5-8 ... --benchmark_filter='Speed/.*threads:4').
#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Os/ZelMemory.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncSLyr_.h"
#include "ZelBdRate.h"
#include "ZelVideoClips.h"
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
    double cpuFps = 0; // frames per second of the process's CPU time in the encode calls
    bool ok = false;
    int lost = 0; // pictures a tile ran out of room for (status 31: none delivered, the tile grown)
    std::uint64_t hash = zelbench::Fnv1a(nullptr, 0); // FNV-1a of the stream's bytes
    int unequal = 0; // decoded pictures that differ from our reconstruction (when checked)
};

// The CPU time of the whole process: on one thread, what the encode took of a core, without the
// time it waited for one.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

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
    std::vector<uint8_t> last; // the last decoded picture, I420 without padding
    void Add(const uint8_t *data, std::size_t size, const uint8_t *source, unsigned w, unsigned h)
    {
        last.clear();
        if (vpx_codec_decode(&dec, data, unsigned(size), nullptr, 0) != VPX_CODEC_OK) {
            std::fprintf(stderr, "libvpx refused a frame of %zu bytes: %s\n", size, vpx_codec_error(&dec));
            return;
        }
        vpx_codec_iter_t it = nullptr;
        while (vpx_image_t *img = vpx_codec_get_frame(&dec, &it)) {
            std::vector<uint8_t> y;
            for (unsigned r = 0; r < img->d_h; ++r) y.insert(y.end(), img->planes[0] + r * img->stride[0], img->planes[0] + r * img->stride[0] + img->d_w);
            sum += PsnrY(y, source, w, h);
            last = y;
            for (int p = 1; p < 3; ++p)
                for (unsigned r = 0; r < (img->d_h + 1) / 2; ++r)
                    last.insert(last.end(), img->planes[p] + r * img->stride[p], img->planes[p] + r * img->stride[p] + (img->d_w + 1) / 2);
            ++n;
        }
    }
};

Result RunLibvpx(const uint8_t *raw, unsigned w, unsigned h, int kbps, int threads, int frames = kFrames)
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
    double seconds = 0, cpuSeconds = 0;
    vpx_image_t img;
    for (int f = 0; f < frames; ++f) {
        const uint8_t *src = raw + f * frameBytes;
        vpx_img_wrap(&img, VPX_IMG_FMT_I420, w, h, 1, const_cast<uint8_t *>(src));
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = CpuSeconds();
        if (vpx_codec_encode(&enc, &img, f, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) break;
        std::vector<std::vector<uint8_t>> packets;
        vpx_codec_iter_t it = nullptr;
        while (const vpx_codec_cx_pkt_t *p = vpx_codec_get_cx_data(&enc, &it))
            if (p->kind == VPX_CODEC_CX_FRAME_PKT)
                packets.emplace_back(static_cast<const uint8_t *>(p->data.frame.buf), static_cast<const uint8_t *>(p->data.frame.buf) + p->data.frame.sz);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpuSeconds += CpuSeconds() - c0;
        for (const auto &p : packets) {
            bytes += p.size();
            check.Add(p.data(), p.size(), src, w, h);
        }
    }
    vpx_codec_destroy(&enc);
    r.ok = check.n == frames;
    r.fps = frames / seconds;
    r.cpuFps = frames / cpuSeconds;
    r.kbps = double(bytes) * 8 * kFps / frames / 1000;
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
    int qpHigh = 0; // the range's ceiling at the last picture
};

// automaticRange: the quantiser range follows the layer's rate (what the plug-in sets with a
// minimum bit rate), else the configured range (its ceiling 185) holds. fixedIndex 0 or more
// holds every picture at that index (a multiple of 5 up to 185) with the configured range.
// checkRecon: every decoded picture is compared with our reconstruction (outside the timing).
Result RunOurs(const uint8_t *raw, unsigned w, unsigned h, int kbps, int threads, bool automaticRange, int frames = kFrames,
               int fixedIndex = -1, Trace *trace = nullptr, bool checkRecon = false)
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
    double seconds = 0, cpuSeconds = 0;
    for (int f = 0; f < frames; ++f) {
        const uint8_t *src = raw + f * frameBytes;
        ZelVideoFrame frame;
        if (ZelVideoFrameConstructWithFormat(&frame, &i420, w, h, src, frameBytes, nullptr, ZelAllocatorGetDefault()) == nullptr) break;
        sink.frame.clear();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = CpuSeconds();
        const ZelInt32 status = ZelVp9EncoderEncodeFromVideoFrame(&e, types, &frame, Acquire, Release, &sink, modes);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpuSeconds += CpuSeconds() - c0;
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
            trace->qpHigh = e.rc[0]->qpHigh;
        }
        r.hash = zelbench::Fnv1a(sink.frame.data(), sink.frame.size(), r.hash);
        if (status == 0) check.Add(sink.frame.data(), sink.frame.size(), src, w, h);
        if (status == 0 && checkRecon) {
            const ZelVp9EncSLyrData *l = e.sLyrData[0];
            const ZelVideoCodecImage *img = l->recPic;
            std::vector<uint8_t> rec;
            for (ZelUint32 p = 0; p < 3; ++p) {
                const ZelUint32 pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
                const ZelUint8 *o = p == 0 ? img->lumaOrigin : p == 1 ? img->uOrigin : img->vOrigin;
                const ZelUint32 pitch = p ? img->chromaPitch : img->lumaPitch;
                for (ZelUint32 y = 0; y < ph; ++y) rec.insert(rec.end(), o + y * pitch, o + y * pitch + pw);
            }
            r.unequal += rec != check.last;
        }
    }
    ZelVp9EncoderDestruct(&e);
    ZelDataBufferDestruct(&sink.buffer);
    r.ok = check.n + r.lost == frames;
    r.fps = frames / seconds;
    r.cpuFps = frames / cpuSeconds;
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
            const auto *frames = reinterpret_cast<const uint8_t *>(raw.data());
            const Result a = RunOurs(frames, size.w, size.h, t, threads, automaticRange), b = RunLibvpx(frames, size.w, size.h, t, threads);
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

// libvpx's CBR target (kbit/s) whose stream's PSNR Y comes within 0.05 dB of ours, or the
// closest found: from our rate, a few secant steps on log rate against PSNR (libvpx's
// quality rises with its rate on these clips), untimed.
int MatchLibvpxTarget(const uint8_t *raw, unsigned w, unsigned h, int threads, int frames, const Result &ours)
{
    if (!ours.ok) return std::max(1, int(ours.kbps));
    int best = std::max(1, int(std::lround(ours.kbps)));
    Result r = RunLibvpx(raw, w, h, best, threads, frames);
    double bestGap = std::fabs(r.psnr - ours.psnr);
    double x0 = std::log(double(best)), y0 = r.psnr - ours.psnr;
    // A first step of a tenth of the rate towards our PSNR.
    double x1 = x0 + (y0 > 0 ? -0.1 : 0.1);
    for (int step = 0; step < 6 && bestGap > 0.05; ++step) {
        const int t = std::clamp(int(std::lround(std::exp(x1))), 20, 20000);
        r = RunLibvpx(raw, w, h, t, threads, frames);
        const double y1 = r.psnr - ours.psnr;
        if (std::fabs(y1) < bestGap) {
            bestGap = std::fabs(y1);
            best = t;
        }
        const double slope = (y1 - y0) / (x1 - x0);
        const double next = slope > 0.5 ? x1 - y1 / slope : x1 + (y1 > 0 ? -0.1 : 0.1);
        x0 = x1;
        y0 = y1;
        x1 = std::clamp(next, x1 - 0.7, x1 + 0.7);
        if (std::fabs(x1 - x0) < 1e-3) break;
    }
    return best;
}

void BM_Vp9EncoderSpeed(benchmark::State &state)
{
    const bool large = state.range(0) == 0;
    const unsigned w = large ? 1280 : 640, h = large ? 720 : 360;
    const int content = int(state.range(1)), threads = int(state.range(2)), target = large ? 1200 : 500;
    constexpr int kRepetitions = 5;
    const std::size_t frameBytes = std::size_t(w) * h * 3 / 2;
    const zelbench::Clip &clip = zelbench::MappedClip(content, "yuv420p", frameBytes, w, h);
    if (clip.data == nullptr) {
        state.SkipWithError("ffmpeg clip");
        return;
    }
    if (!ZelVp9EncoderInitialize()) {
        state.SkipWithError("encoder module");
        return;
    }
    for (auto _ : state) {
        // Calibration (untimed): our stream at the target, and where its pictures sit in our
        // quantiser range; then libvpx's target that gives our PSNR Y, so that both sides are
        // timed at equal quality.
        Trace trace;
        const Result calib = RunOurs(clip.data, w, h, target, threads, true, clip.frames, -1, &trace, true);
        int atCeiling = 0;
        for (bool b : trace.atHighest) atCeiling += b;
        const int peerTarget = MatchLibvpxTarget(clip.data, w, h, threads, clip.frames, calib);
        // 0 ours, 1 libvpx, each kRepetitions times in a shuffled order.
        std::vector<int> order;
        for (int i = 0; i < kRepetitions; ++i) order.insert(order.end(), {0, 1});
        std::mt19937 rng(unsigned(1 + state.range(0) * 16 + content * 4 + threads));
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<double> fps[2], cpu[2];
        Result last[2];
        last[0] = calib;
        bool same = true, ok = calib.ok && calib.unequal == 0 && calib.lost == 0;
        for (int side : order) {
            const Result r = side == 0 ? RunOurs(clip.data, w, h, target, threads, true, clip.frames, -1, nullptr, true)
                                       : RunLibvpx(clip.data, w, h, peerTarget, threads, clip.frames);
            ok = ok && r.ok && r.unequal == 0 && r.lost == 0;
            if (side == 0) same = same && r.hash == last[0].hash;
            fps[side].push_back(r.fps);
            cpu[side].push_back(r.cpuFps);
            last[side] = r;
        }
        for (auto &v : fps) std::sort(v.begin(), v.end());
        for (auto &v : cpu) std::sort(v.begin(), v.end());
        const double ours = fps[0][kRepetitions / 2], peer = fps[1][kRepetitions / 2];
        const double oursCpu = cpu[0][kRepetitions / 2], peerCpu = cpu[1][kRepetitions / 2];
        std::printf("%ux%u %-14s threads %d: ours %6.1f fps [%.1f-%.1f] %7.1f kbit/s %5.2f dB (target %d, %d of %d pictures at the "
                    "range's ceiling %d) | libvpx %6.1f fps [%.1f-%.1f] %7.1f kbit/s %5.2f dB (target %d) | ratio %.2f [%.2f-%.2f] | "
                    "stream %s%s%s\n"
                    "    CPU time: ours %6.1f fps [%.1f-%.1f] | libvpx %6.1f fps [%.1f-%.1f] | ratio %.2f [%.2f-%.2f]%s\n",
                    w, h, zelbench::kClipNames[content], threads, ours, fps[0].front(), fps[0].back(), last[0].kbps, last[0].psnr, target,
                    atCeiling, int(trace.atHighest.size()), trace.qpHigh, peer, fps[1].front(), fps[1].back(), last[1].kbps, last[1].psnr,
                    peerTarget, ours / peer, fps[0].front() / fps[1].back(), fps[0].back() / fps[1].front(),
                    zelbench::Hex(last[0].hash).c_str(), same ? "" : " (streams differ between runs)",
                    ok ? "" : " (a picture lost, undecodable or unequal to our reconstruction)", oursCpu, cpu[0].front(), cpu[0].back(),
                    peerCpu, cpu[1].front(), cpu[1].back(), oursCpu / peerCpu, cpu[0].front() / cpu[1].back(), cpu[0].back() / cpu[1].front(),
                    threads > 1 ? " (all threads' time: not a speed)" : "");
        if (!ok || !same) state.SkipWithError("output check failed");
        state.counters["fps_ratio"] = ours / peer;
        state.counters["ours_fps"] = ours;
        state.counters["libvpx_fps"] = peer;
        state.counters["cpu_fps_ratio"] = oursCpu / peerCpu;
        state.counters["ours_kbps"] = last[0].kbps;
        state.counters["libvpx_kbps"] = last[1].kbps;
        state.counters["psnr_diff_db"] = last[0].psnr - last[1].psnr;
        state.counters["recon_unequal"] = last[0].unequal;
    }
    ZelVp9EncoderUninitialize();
}

BENCHMARK(BM_Vp9EncoderSpeed)
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {1, 4}})
    ->ArgNames({"size", "content", "threads"})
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
        const auto *frames = reinterpret_cast<const uint8_t *>(raw.data());
        const Result f = RunOurs(frames, w, h, 1000, 4, false, kWindowClipFrames, 185, &floor);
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
                const Result r = RunOurs(frames, w, h, target, 4, automaticRange, kWindowClipFrames, -1, &t);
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
