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
// Run: taskset -c N build/bench/bench/ZelH264EncQuality_bench
// (figures measured so far: bench/results/h264.md).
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
