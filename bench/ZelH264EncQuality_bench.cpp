// link: zel_h264encoder zel_testsupport PkgConfig::ZEL_X264
// Quality and rate of the whole encoder against two H.264 peers on 300 frames (10 s at 30 fps) of
// 640x360 ffmpeg lavfi content: testsrc2, mandelbrot and a natural-looking one (the game of life
// with a fixed seed, scaled up and blurred). Ours: one layer, dependency modes 0, 1 and 2
// (temporal modes 1, 2 and 4), CAVLC baseline, slices of at most 1200 bytes, one thread, rate
// control at the target, graceful degradation as configured (it may drop frames; a dropped frame
// shows the picture before it, as a receiver would); "nd" rows keep graceful degradation from
// dropping (every frame coded). Peers at the same targets B, each in this process: libx264
// (bench/ZelH264X264Peer.h: preset veryfast, zerolatency, the baseline profile like ours, one
// thread, average rate at B), the same with a one-second VBV buffer at B, and OpenH264
// (libopenh264 loaded at run time, real-time camera usage, its rate control at the target,
// frame skipping off). Every stream is decoded by
// ffmpeg and compared with the source by ffmpeg -lavfi psnr. Per content: kbit/s achieved, PSNR
// Y and dropped frames per encoder and target; the BD-rate (bench/ZelBdRate.h) of each of our
// rows against each peer over the three targets (negative: we need fewer bits for the same PSNR
// Y; n/a without a common PSNR range); per target the achieved rate over the 300 frames and the
// largest one-second window (30 frames), both as a share of the target. Tables go to standard
// output; the BD-rates are also counters. Skips when ffmpeg is missing; the OpenH264 rows are
// left out when the library is. About two and a half minutes a run.
//
// The x264 rows below came from the x264 program at its default (high) profile, CABAC and the
// 8x8 transform included; the rows now are x264 at the baseline profile in this process
// (load 15-20; our rows the same numbers as below): PSNR Y at 300 / 600 / 1200 kbit/s, x264 /
// x264 vbv: testsrc2 33.2 / 39.2 / 46.1, 31.8 / 39.3 / 46.2; mandelbrot 28.7 / 30.9 / 33.8,
// 28.1 / 30.9 / 33.6; life 33.4 / 36.6 / 40.4 (x264 lands 6-10 % under the target there),
// 33.4 / 36.6 / 40.5. BD-rate of ours T1 nd against them: +46 / +46 % (testsrc2), +59 / +60 %
// (mandelbrot), +15 / +18 % (life); against OpenH264 +31 / +45 / +0.2 %.
// Measured (clang Release, run pinned to cores 2-7 of 8 shared with other builds, load average
// 6-9). PSNR Y in dB (dropped frames) at 300 / 600 / 1200 kbit/s:
//   testsrc2    ours T1 25.5 (194) / 29.2 (114) / 42.9 (0)   T1 nd 35.7 / 35.8 / 42.9
//               x264 33.0 / 39.5 / 46.9   x264 vbv 31.8 / 39.6 / 47.1   OpenH264 33.5 / 38.1 / 44.7
//   mandelbrot  ours T1 26.9 (218) / 27.4 (198) / 29.7 (119)   T1 nd 32.5 / 32.5 / 32.6
//               x264 28.9 / 31.2 / 34.4   x264 vbv 28.7 / 31.2 / 34.2   OpenH264 28.8 / 30.5 / 33.2
//   life        ours T1 29.6 (206) / 32.9 (53) / 36.1 (17)   T1 nd 36.2 / 37.3 / 39.6
//               x264 34.3 / 38.3 / 42.5   x264 vbv 34.3 / 38.3 / 42.6   OpenH264 33.7 / 36.5 / 39.8
// BD-rate of ours against x264 / x264 vbv / OpenH264:
//   testsrc2    T1 +94 / +95 / +72 %   T1 nd +50 / +50 / +30 %   T2 nd +80 / +75 / +71 %
//   mandelbrot  T1 +210 / +197 / +179 %   T1 nd +74 / +74 / +45 %   T2 nd +83 / +82 / +52 %
//   life        T1 +208 / +215 / +133 %   T1 nd +58 / +63 / +0.2 %   T2 nd +82 / +87 / +20 %
//   T2 and T4 rows mostly n/a before the fix below: their PSNR stayed near 24-30 dB (drops).
// Achieved / target, largest one-second window / target (ours T1; x264 vbv):
//   testsrc2    300: 1.07, 2.09; 1.04, 1.19   600: 0.99, 1.35; 1.02, 1.10   1200: 0.96, 1.05; 1.01, 1.06
//   mandelbrot  300: 1.50, 1.99; 1.04, 1.16   600: 0.99, 1.34; 1.04, 1.17   1200: 0.97, 1.06; 1.04, 1.24
//   life        300: 1.29, 4.42; 0.92, 1.04   600: 1.09, 2.34; 0.89, 1.06   1200: 1.01, 1.52; 0.89, 1.07
// Every frame coded, the rate control cannot come down to low targets: T1 nd gives 603 kbit/s
// for 300 on testsrc2 and 1500 kbit/s for 300 and 600 on mandelbrot. That is the QP ceiling of
// the automatic QP range (37 and up at these rates) doing its work: graceful degradation's
// thresholds sit at that ceiling, so below the rate the content needs at it, frames are dropped
// instead (degrade above the ceiling, recover only below ceiling - 7: at 600 on testsrc2, where
// the ceiling needs 610, T1 settles at half rate for a while and drops 114).
// T2 and T4 after their temporal levels got their own shares of the period (T2's upper pictures,
// level 2, had a budget of nothing; T4 degraded to one picture in three or four gave two
// pictures the four-picture budget), testsrc2, dropped frames and achieved / target:
//   T2  300: 216, 1.10 -> 212, 1.17   600: 209, 0.77 -> 137, 1.05   1200: 180, 0.65 -> 6, 0.97
//   T2 nd 1200: 0.70 -> 0.98 (37.1 -> 41.2 dB)   T4 300: 1.81 -> 1.33   600: 1.22 -> 1.09
// (mandelbrot after: T2 drops 216 / 207 / 141 against T1's 218 / 198 / 119.) Before graceful degradation
// was given the QP the budget asks for, every one of our rows dropped 221 of the 300 frames
// (PSNR 24-29 dB whatever the target; the nd rows as above).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZelBdRate.h"
#include "ZelH264EncBench.h"
#include "ZelH264X264Peer.h"
#include "ZelVideoRdBench.h"
#include "common/ZelOpenH264Peer.h"

namespace {

constexpr ZelUint32 kWidth = 640, kHeight = 360;
constexpr int kFrames = 300, kFps = 30;
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 3 / 2;
constexpr int kTargets[] = {300, 600, 1200}; // kbit/s
const zelbench::RdVideo kVideo{kWidth, kHeight, kFps, kFrames};

// One encoded stream: its bytes per source frame (0 for a dropped frame) and its quality.
struct Run {
    std::string encoder;
    int target = 0;
    std::vector<std::size_t> frameBytes;
    int dropped = 0;
    double psnrY = NAN;
    bool ok = false;

    double Kbps() const { return zelbench::RdKbps(frameBytes, kFps); }
    double PeakSecondKbps() const { return zelbench::RdPeakSecondKbps(frameBytes, kFps); }
};

// PSNR Y of the stream in `stream` against the source as ffmpeg decodes it.
double PsnrY(const ZelTempDir &dir, const std::string &stream, const std::vector<bool> &coded)
{
    return zelbench::RdFfmpegPsnrY(dir, stream, coded, kVideo, dir.Path("source.yuv"));
}

// Our rows: the dependency mode, and whether graceful degradation is kept from dropping frames
// (the rows that show the coding apart from the drops).
struct OursVariant {
    const char *name;
    ZelUint mode;
    bool keepEveryFrame;
};
const OursVariant kOurs[] = {
    {"ours T1", 0, false},   {"ours T2", 1, false},   {"ours T4", 2, false},
    {"ours T1 nd", 0, true}, {"ours T2 nd", 1, true},
};

Run EncodeOurs(const ZelTempDir &dir, const std::string &source, const OursVariant &variant, int target)
{
    Run run;
    run.encoder = variant.name;
    run.target = target;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelH264EncoderConfig cfg{};
    ZelH264Encoder e{};
    bool ok = zelbench::ConfigureH264BenchEncoder(&cfg, a, variant.mode, kWidth, kHeight, 1, variant.keepEveryFrame) &&
              ZelH264EncoderConstruct(&e, &cfg, a) == &e;
    std::string stream;
    std::vector<bool> coded;
    if (ok) {
        ZelH264EncoderSetFrameRate(&e, kFps);
        ZelH264EncoderSetTargetBitRate(&e, ZelUint32(target));
        stream = zelbench::H264BenchParameterSets(&e, a);
        ok = !stream.empty();
        zelbench::H264EncOutput out(a, 1200);
        out.keep = true;
        for (int f = 0; ok && f < kFrames; ++f) {
            ZelVideoFrame frame{};
            ok = zelbench::MakeH264BenchFrame(&frame, source.data() + std::size_t(f) * kFrameBytes, kWidth, kHeight, a);
            if (!ok) break;
            ZelInt32 types[1] = {0};
            ok = ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zelbench::H264EncOutput::Get,
                                                    &zelbench::H264EncOutput::Deliver, &out, nullptr) == 0;
            ZelVideoFrameDestruct(&frame);
            const std::string picture = out.TakePicture();
            const bool dropped = e.gd->frameDropped != 0;
            run.dropped += dropped ? 1 : 0;
            coded.push_back(!dropped);
            // The parameter sets go with the first picture's bytes.
            run.frameBytes.push_back(picture.size() + (f == 0 ? stream.size() : 0));
            stream += picture;
        }
    }
    if (e.config != nullptr) ZelH264EncoderDestruct(&e);
    ZelH264EncoderConfigDestruct(&cfg);
    if (!ok) return run;
    zelbench::RdWriteFile(dir.Path("ours.h264"), stream);
    run.psnrY = PsnrY(dir, dir.Path("ours.h264"), coded);
    run.ok = !std::isnan(run.psnrY);
    return run;
}

Run EncodeX264(const ZelTempDir &dir, const std::string &source, int target, bool vbv)
{
    Run run;
    run.encoder = vbv ? "x264 vbv" : "x264";
    run.target = target;
    zelbench::X264Options o;
    o.kbps = target;
    o.vbv = vbv;
    o.fps = kFps;
    const zelbench::X264Result x = zelbench::X264Encode(source, kWidth, kHeight, kFrames, o);
    if (!x.ok) return run;
    run.frameBytes = x.frameBytes;
    zelbench::RdWriteFile(dir.Path("x264.h264"), x.stream);
    run.psnrY = PsnrY(dir, dir.Path("x264.h264"), std::vector<bool>(kFrames, true));
    run.ok = !std::isnan(run.psnrY);
    return run;
}

Run EncodeOpenH264(const ZelTempDir &dir, const zeltest::OpenH264Peer &peer, const std::string &source, int target)
{
    Run run;
    run.encoder = "OpenH264";
    run.target = target;
    zeltest::OpenH264Options o;
    // The harness runs the encoder at 25 frames a second: the same bits per frame give the
    // target at 30.
    o.bitrate = target * 1000 * 25 / kFps;
    const std::vector<std::string> aus = peer.Encode(source, int(kWidth), int(kHeight), kFrames, o);
    if (aus.size() != std::size_t(kFrames)) return run;
    std::string stream;
    for (const std::string &au : aus) {
        run.frameBytes.push_back(au.size());
        stream += au;
    }
    zelbench::RdWriteFile(dir.Path("openh264.h264"), stream);
    run.psnrY = PsnrY(dir, dir.Path("openh264.h264"), std::vector<bool>(kFrames, true));
    run.ok = !std::isnan(run.psnrY);
    return run;
}

std::vector<ZelRdPoint> Curve(const std::vector<Run> &runs, const std::string &encoder)
{
    std::vector<ZelRdPoint> points;
    for (const Run &r : runs)
        if (r.encoder == encoder && r.ok) points.push_back({r.Kbps(), r.psnrY});
    return points;
}

void BM_H264EncQuality(benchmark::State &state)
{
    const zelbench::RdContent &content = zelbench::kRdContents[state.range(0)];
    ZelTempDir dir("zel_encquality");
    if (!zelbench::RdMakeSource(content, kVideo, dir.Path("source.yuv"))) {
        state.SkipWithError("ffmpeg (not installed?)");
        return;
    }
    const std::string source = ZelTempDir::Contents(dir.Path("source.yuv"));
    if (source.size() != kFrameBytes * kFrames) {
        state.SkipWithError("source");
        return;
    }
    ZelH264EncoderInitialize();
    const zeltest::OpenH264Peer peer;
    std::vector<Run> runs;
    for (auto _ : state) {
        runs.clear();
        for (int target : kTargets) {
            for (const OursVariant &v : kOurs) runs.push_back(EncodeOurs(dir, source, v, target));
            runs.push_back(EncodeX264(dir, source, target, false));
            runs.push_back(EncodeX264(dir, source, target, true));
            if (peer.Available()) runs.push_back(EncodeOpenH264(dir, peer, source, target));
        }
    }
    ZelH264EncoderUninitialize();

    std::printf("\n== %s, 640x360, %d frames at %d fps ==\n", content.name, kFrames, kFps);
    std::printf("%-10s %6s %8s %8s %7s %8s %10s\n", "encoder", "target", "kbit/s", "PSNR-Y", "dropped", "rate/tgt",
                "peak1s/tgt");
    for (const Run &r : runs) {
        if (!r.ok) {
            std::printf("%-10s %6d   failed\n", r.encoder.c_str(), r.target);
            continue;
        }
        std::printf("%-10s %6d %8.1f %8.2f %7d %8.3f %10.3f\n", r.encoder.c_str(), r.target, r.Kbps(), r.psnrY,
                    r.dropped, r.Kbps() / r.target, r.PeakSecondKbps() / r.target);
    }
    const char *const peers[] = {"x264", "x264 vbv", "OpenH264"};
    std::printf("BD-rate of ours against (PSNR Y; negative: fewer bits)\n%-10s", "");
    for (const char *p : peers) std::printf(" %10s", p);
    std::printf("\n");
    for (const OursVariant &v : kOurs) {
        const char *ours = v.name;
        std::printf("%-10s", ours);
        for (const char *p : peers) {
            // n/a: no PSNR range in common, or fewer than two qualities rising with the rate.
            const double bd = ZelBdRatePercent(Curve(runs, p), Curve(runs, ours));
            if (std::isnan(bd))
                std::printf(" %10s", "n/a");
            else
                std::printf(" %9.1f%%", bd);
            std::string key = std::string("bd_") + ours + "_vs_" + p;
            std::replace(key.begin(), key.end(), ' ', '_');
            state.counters[key] = bd;
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    state.SetLabel(content.name);
}
BENCHMARK(BM_H264EncQuality)->DenseRange(0, 2)->ArgName("content")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
