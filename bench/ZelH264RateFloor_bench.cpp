// link: zel_h264encoder zel_testsupport
// The lowest rate the encoder reaches with every frame coded, and how well it meets a target
// above it: ffmpeg's testsrc2, mandelbrot and the blurred game of life (bench/ZelVideoRdBench.h),
// 600 frames (20 s at 30 fps) at 640x360 and 1280x720, one layer, CAVLC baseline, slices of at
// most 1200 bytes, four threads, graceful degradation kept from dropping.
// Floor: every picture held at one QP (the initial QP, the lowest and the highest of the range
// all that QP) for the ceilings the QP range can have: 37 (the default configuration and the
// operating modes' fixed range), 41 and 45 (the automatic range's caps), 48 (the automatic range
// below the nominal rate) and 51 (the syntax's last QP); kbit/s over the 20 s and over the
// largest 10 s window. A target is reachable in every 10 s window from the largest window's rate
// at the ceiling on; at QP 15 (the range's lowest) the most the range can spend.
// Accuracy: the default configuration's range (15 to 37) at targets of 1.25, 2 and 4 times the
// largest 10 s window's rate at QP 37; achieved / target over the 20 s, the largest and the
// smallest 10 s window and the largest 1 s window.
// Reachable: every 10 s window of the sent rate (the pictures and the packet overhead the encoder
// reckons for them, as the target counts) against its reachable target, each picture's share of
// the target, or what the picture spent where it came in under its share at the range's lowest
// QP or over it at the highest: no QP of the range spends more or less on it, and a buffer of a
// few pictures cannot move the difference to other pictures. The smallest and the largest
// window of that ratio in brackets; the smallest also as a counter.
// Tables go to standard output. About seven minutes a run.
//
// Measured (clang Release, pinned to one core, machine load 15-30): floor kbit/s, largest 10 s
// window at QP 37 / 41 / 45 / 48 / 51 (20 s at QP 37), and the smallest 10 s window at QP 15:
//   360p  testsrc2 583 / 419 / 319 / 281 / 297 (576), 2444; mandelbrot 1822 / 1154 / 689 / 513 /
//         492 (1652), 7995; life-blurred 514 / 314 / 191 / 126 / 107 (349), 2017
//   720p  testsrc2 1643 / 1116 / 810 / 692 / 723 (1634), 9151; mandelbrot 6122 / 3917 / 2340 /
//         1736 / 1740 (5475), 25576; life-blurred 2084 / 1254 / 738 / 473 / 402 (1552), 11596
// The floor is the range's ceiling at work: the default configuration's and the operating
// modes' fixed ceiling 37 (42-44 at the low rate level), the automatic range's 41 or 45 (48
// below the nominal rate).
// Largest 10 s window / target at 1.25 / 2 / 4 times, 360p and 720p, with each temporal level's
// first predicted picture modelled from QP 0 at no bits, then started from the last QP near the
// floor (largest 1 s at 1.25 times in brackets):
//   testsrc2     0.98 / 0.96 / 0.95 and 0.99 / 0.97 / 0.96 (1.24, 1.35)
//             -> 0.95 / 0.95 / 0.95 and 0.96 / 0.96 / 0.96 (0.96, 0.97)
//   mandelbrot   0.98 / 0.96 / 0.95 and 0.98 / 0.96 / 0.95 (1.12, 1.14), unchanged
//   life-blurred 1.16 / 1.03 / 0.98 and 1.14 / 1.03 / 0.98 (2.87, 2.75)
//             -> 1.05 / 1.03 / 0.98 and 1.04 / 1.03 / 0.98 (1.82, 1.75)
// The smallest 10 s window stays at 0.91-0.95 but for life-blurred at 360p at 4 times, 0.78 in
// both: its cheap second half reaches 2017 kbit/s at QP 15, 0.98 of that target.
// That window is no shortfall of the rate control: against its reachable target (sanitized
// build, load 20) every window comes to 0.99-1.00 at 360p: testsrc2 1.00 / 1.00 / 1.00 and
// life-blurred 0.99-1.00 / 0.99-1.00 / 1.00 at 1.25 / 2 / 4 times. The 0.78 window holds 120
// pictures that meet their share at QP 22 to 18 and 180 that QP 15 codes at 35-60 kbit against
// a share of 68: 2017 kbit/s at QP 15 is that window's rate with its first 120 pictures also at
// QP 15, twice their share, which no rate control can borrow from pictures it has not seen.
// Where the overshoot came from: the stream's first picture is intra and leaves the model no
// statistics, so the first predicted picture of each temporal level modelled from QP 0 at no
// bits, started at the bottom of the range (15) and climbed about 8 a picture. At 360p pictures
// 1-3 took QP 15 / 23 / 31 and 479 / 253 / 105 kbit against a budget of 21; the buffer, capped at
// twice its size, never took that debt back. Where the first picture costs more than a level-0
// budget the level now starts from the last QP within the range; life-blurred's first second
// stays dear because the clip's first second at QP 37 is dearer than its average.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ZelH264EncBench.h"
#include "ZelVideoRdBench.h"

namespace {

constexpr int kFrames = 600, kFps = 30;

// The largest rate over `frames` consecutive frames, kbit/s.
double PeakWindowKbps(const std::vector<std::size_t> &frameBytes, std::size_t frames, bool smallest = false)
{
    double best = smallest ? INFINITY : 0, window = 0;
    for (std::size_t k = 0; k < frameBytes.size(); ++k) {
        window += double(frameBytes[k]);
        if (k >= frames) window -= double(frameBytes[k - frames]);
        if (k + 1 >= frames) best = smallest ? std::min(best, window) : std::max(best, window);
    }
    return best * 8 * kFps / double(frames) / 1000;
}

struct Result {
    bool ok = false;
    std::vector<std::size_t> frameBytes;
    // What the rate control counts each picture as sent (its bytes and the packet overhead the
    // encoder reckons for it), and whether it was coded at the lowest or highest QP of the range.
    std::vector<double> sentBytes;
    std::vector<bool> atLowest, atHighest;
    double Kbps() const { return zelbench::RdKbps(frameBytes, kFps); }
    double PeakTenSecondsKbps() const { return PeakWindowKbps(frameBytes, 10 * kFps); }
    double LeastTenSecondsKbps() const { return PeakWindowKbps(frameBytes, 10 * kFps, true); }
    double PeakSecondKbps() const { return zelbench::RdPeakSecondKbps(frameBytes, kFps); }
    // The smallest and largest 10 s window of the sent rate against its reachable target: each
    // picture's share of the target, or what it spent where it came in under the share at the
    // range's lowest QP or over it at the highest (no QP of the range spends more or less on it).
    std::pair<double, double> ReachableWindows(int target) const
    {
        const double share = double(target) * 1000 / 8 / kFps;
        const std::size_t w = 10 * kFps;
        double least = INFINITY, most = 0;
        for (std::size_t s = 0; s + w <= sentBytes.size(); ++s) {
            double sent = 0, reachable = 0;
            for (std::size_t f = s; f < s + w; ++f) {
                sent += sentBytes[f];
                reachable += atLowest[f] ? std::min(share, sentBytes[f]) : atHighest[f] ? std::max(share, sentBytes[f]) : share;
            }
            least = std::min(least, sent / reachable);
            most = std::max(most, sent / reachable);
        }
        return {least, most};
    }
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
            r.sentBytes.push_back(double(r.frameBytes.back()) + double(e.sqLyrs[0]->lastOverheadBits) / 8);
            r.atLowest.push_back(e.rcs[0]->frameQp <= e.rcs[0]->qpMin);
            r.atHighest.push_back(e.rcs[0]->frameQp >= e.rcs[0]->qpMax);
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
        // The most the range can spend, every picture at its lowest QP: a target above the
        // smallest window's rate there is out of reach in that window.
        {
            const Result r = Encode(source, v, 1000, 15);
            std::printf("\n%-12s %4ux%-4u ceiling kbit/s at QP 15 (20 s / smallest 10 s)  %.0f / %.0f", content.name,
                        w, h, r.ok ? r.Kbps() : NAN, r.ok ? r.LeastTenSecondsKbps() : NAN);
        }
        std::printf("\n%-12s %4ux%-4u achieved / target (20 s, largest 10 s, smallest 10 s, largest 1 s):",
                    content.name, w, h);
        for (double scale : {1.25, 2.0, 4.0}) {
            const int target = int(at37 * scale);
            const Result r = Encode(source, v, target, -1);
            const auto [least, most] = r.ReachableWindows(target);
            std::printf("  %d: %.2f, %.2f, %.2f, %.2f (reachable: %.2f to %.2f)", target, r.Kbps() / target,
                        r.PeakTenSecondsKbps() / target, r.LeastTenSecondsKbps() / target, r.PeakSecondKbps() / target,
                        least, most);
            std::string counter = "x";
            counter += std::to_string(int(scale * 100));
            state.counters[counter] = r.PeakTenSecondsKbps() / target;
            state.counters[counter + "least"] = least;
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
