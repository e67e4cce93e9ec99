// link: zel_h264encoder zel_testsupport
// The lowest rate the encoder reaches with every frame coded, and how well it meets a target
// above it: ffmpeg's testsrc2, mandelbrot and the blurred game of life (bench/ZelVideoRdBench.h),
// 300 frames (10 s at 30 fps) at 640x360 and 1280x720, one layer, CAVLC baseline, slices of at
// most 1200 bytes, four threads, graceful degradation kept from dropping.
// Floor: every picture held at one QP (the initial QP, the lowest and the highest of the range
// all that QP) for the ceilings the QP range can have: 37 (the default configuration and the
// operating modes' fixed range), 41 and 45 (the automatic range's caps), 48 (the automatic range
// below the nominal rate) and 51 (the syntax's last QP); kbit/s over the 10 s.
// Accuracy: the default configuration's range (15 to 37) at targets of 1.25, 2 and 4 times the
// rate at QP 37; achieved / target over the 10 s and over the largest 1 s window.
// Tables go to standard output. About three minutes a run.
//
// Measured (clang Release): kbit/s at QP 37 / 41 / 45 / 48 / 51
//   360p  testsrc2 580 / 417 / 314 / 279 / 291   mandelbrot 1478 / 918 / 604 / 481 / 470
//         life-blurred 513 / 315 / 191 / 126 / 107
//   720p  testsrc2 1641 / 1113 / 803 / 688 / 713   mandelbrot 4830 / 3120 / 2051 / 1655 / 1680
//         life-blurred 2084 / 1254 / 737 / 473 / 402
// achieved / target over 10 s (largest 1 s) at 1.25 / 2 / 4 times the QP 37 rate:
//   testsrc2 0.98-0.99 (1.24-1.35) / 0.96-0.97 / 0.95; mandelbrot 0.96 / 0.95-0.96 / 0.94;
//   life-blurred 1.14-1.15 (2.75-2.87) / 1.02-1.03 (1.72-1.79) / 0.97 (1.16-1.17).
// Again later (cores 9-12, load 18-34): every floor within 1 % of the above; achieved / target
// (largest 1 s) at 1.25 / 2 / 4 times, 360p then 720p: testsrc2 0.98 (1.25) / 0.96 / 0.95 and
// 0.99 (1.35) / 0.97 / 0.95; mandelbrot 0.96 / 0.95 / 0.94 and 0.96 / 0.96 / 0.94; life-blurred
// 1.15 (2.87) / 1.03 (1.79) / 0.98 and 1.14 (2.75) / 1.02 (1.72) / 0.97.
// The floor is the range's ceiling at work: the default configuration's and the operating
// modes' fixed ceiling 37 (42-44 at the low rate level), the automatic range's 41 or 45 (48
// below the nominal rate).
// Where life-blurred's overshoot at 1.25 times comes from: the stream's first picture is intra
// and leaves the model no statistics, so the first predicted picture of each temporal level
// models from QP 0 at no bits, starts at the bottom of the range (15) and climbs about 8 a
// picture. At 360p pictures 1-3 take QP 15 / 23 / 31 and 479 / 253 / 105 kbit against a budget
// of 21; the seconds carry 1835, 767, then about 605 kbit (target 641). Started instead from the
// first picture's QP within the range where that picture cost more than a level-0 budget, the
// 10 s come to 1.05 (360p) and 1.04 (720p) of the target, the largest second 1.83 and 1.75 (the
// clip's first second at QP 37 is dearer than its average); life-blurred at 2 times is unchanged
// (its first picture costs less than a budget), testsrc2 and mandelbrot at 1.25 times come to
// 0.95 and 0.96. Not kept yet: graceful degradation then judges the start's QPs and drops frames
// in short layered streams whose tests expect none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ZelH264EncBench.h"
#include "ZelVideoRdBench.h"

namespace {

constexpr int kFrames = 600, kFps = 30;

// The largest rate over `frames` consecutive frames, kbit/s.
double PeakWindowKbps(const std::vector<std::size_t> &frameBytes, std::size_t frames)
{
    double best = 0, window = 0;
    for (std::size_t k = 0; k < frameBytes.size(); ++k) {
        window += double(frameBytes[k]);
        if (k >= frames) window -= double(frameBytes[k - frames]);
        if (k + 1 >= frames) best = std::max(best, window);
    }
    return best * 8 * kFps / double(frames) / 1000;
}

struct Result {
    bool ok = false;
    std::vector<std::size_t> frameBytes;
    double Kbps() const { return zelbench::RdKbps(frameBytes, kFps); }
    double PeakTenSecondsKbps() const { return PeakWindowKbps(frameBytes, 10 * kFps); }
    double PeakSecondKbps() const { return zelbench::RdPeakSecondKbps(frameBytes, kFps); }
};

// Codes the clip at the target; qp 0 or more holds every picture at it.
Result Encode(const std::string &source, const zelbench::RdVideo &v, int target, int qp)
{
    Result r;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelH264EncoderConfig cfg{};
    ZelH264Encoder e{};
    bool ok = zelbench::ConfigureH264BenchEncoder(&cfg, a, 0, v.width, v.height, 4, true);
    if (ok && qp >= 0) {
        auto *rc = zeltest::EditH264Rc(&cfg, 0, 0);
        rc->automaticMinMaxQpControl = false;
        rc->qpInit = rc->qpMin = rc->qpMax = ZelUint8(qp);
    }
    ok = ok && ZelH264EncoderConstruct(&e, &cfg, a) == &e;
    if (ok) {
        ZelH264EncoderSetFrameRate(&e, kFps);
        ZelH264EncoderSetTargetBitRate(&e, ZelUint32(target));
        const std::string sets = zelbench::H264BenchParameterSets(&e, a);
        zelbench::H264EncOutput out(a, 1200);
        out.keep = true;
        for (int f = 0; ok && f < kFrames; ++f) {
            ZelVideoFrame frame{};
            ok = zelbench::MakeH264BenchFrame(&frame, source.data() + std::size_t(f) * v.FrameBytes(), v.width,
                                              v.height, a);
            if (!ok) break;
            ZelInt32 types[1] = {0};
            ok = ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zelbench::H264EncOutput::Get,
                                                    &zelbench::H264EncOutput::Deliver, &out, nullptr) == 0;
            ZelVideoFrameDestruct(&frame);
            r.frameBytes.push_back(out.TakePicture().size() + (f == 0 ? sets.size() : 0));
        }
    }
    if (e.config != nullptr) ZelH264EncoderDestruct(&e);
    ZelH264EncoderConfigDestruct(&cfg);
    r.ok = ok;
    return r;
}

void BM_H264RateFloor(benchmark::State &state)
{
    const zelbench::RdContent &content = zelbench::kRdContents[state.range(0)];
    const ZelUint32 w = ZelUint32(state.range(1)), h = w == 640 ? 360 : 720;
    const zelbench::RdVideo v{w, h, kFps, kFrames};
    ZelTempDir dir("zel_ratefloor");
    if (!zelbench::RdMakeSource(content, v, dir.Path("source.yuv"))) {
        state.SkipWithError("ffmpeg missing");
        return;
    }
    const std::string source = ZelTempDir::Contents(dir.Path("source.yuv"));
    ZelH264EncoderInitialize();
    for (auto _ : state) {
        // A target is reachable in every 10 s window from the largest window's rate at the
        // ceiling on: that is the floor the targets are scaled from.
        std::printf("%-12s %4ux%-4u floor kbit/s at QP (20 s / largest 10 s)", content.name, w, h);
        double at37 = NAN;
        for (int qp : {37, 41, 45, 48, 51}) {
            const Result r = Encode(source, v, 1000, qp);
            if (qp == 37) at37 = r.ok ? r.PeakTenSecondsKbps() : NAN;
            std::printf("  %d: %.0f / %.0f", qp, r.ok ? r.Kbps() : NAN, r.ok ? r.PeakTenSecondsKbps() : NAN);
        }
        std::printf("\n%-12s %4ux%-4u achieved / target (20 s, largest 10 s, largest 1 s):", content.name, w, h);
        for (double scale : {1.25, 2.0, 4.0}) {
            const int target = int(at37 * scale);
            const Result r = Encode(source, v, target, -1);
            std::printf("  %d: %.2f, %.2f, %.2f", target, r.Kbps() / target, r.PeakTenSecondsKbps() / target,
                        r.PeakSecondKbps() / target);
            std::string counter = "x";
            counter += std::to_string(int(scale * 100));
            state.counters[counter] = r.PeakTenSecondsKbps() / target;
        }
        std::printf("\n");
        state.counters["floor37"] = at37;
    }
    ZelH264EncoderUninitialize();
}
BENCHMARK(BM_H264RateFloor)
    ->ArgsProduct({{0, 1, 2}, {640, 1280}})
    ->ArgNames({"content", "width"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
