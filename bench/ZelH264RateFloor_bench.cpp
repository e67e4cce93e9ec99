// link: zel_h264encoder zel_testsupport
// The lowest rate the encoder reaches with every frame coded, and how well it meets a target
// above it over every 10 s window: ffmpeg's testsrc2 with temporal noise, mandelbrot and the
// blurred game of life (bench/ZelVideoRdBench.h), 600 frames (20 s at 30 fps) at 640x360 and
// 1280x720, one layer, CAVLC baseline, slices of at most 1200 bytes, four threads, graceful
// degradation kept from dropping. No peer: the encoder's own rates against its targets.
// Floor: every picture held at one QP (the initial QP, the lowest and the highest of the range
// all that QP) for the ceilings the QP range can have: 37 (the default configuration and the
// operating modes' fixed range), 41 and 45 (the automatic range's caps), 48 (the automatic range
// below the nominal rate) and 51 (the syntax's last QP); kbit/s over the 20 s and over the
// largest 10 s window. A target is reachable in every 10 s window from the largest window's rate
// at the ceiling on; at QP 15 (the range's lowest) the most the range can spend.
// Accuracy: the default configuration's range (15 to 37) at targets of 1, 1.25, 2 and 4 times
// the largest 10 s window's rate at QP 37; achieved / target over the 20 s, the largest and the
// smallest 10 s window and the largest 1 s window (the pictures' bytes alone).
// Reachable: every 10 s window of the sent rate (the pictures and the packet overhead the encoder
// reckons for them, as the target counts) against its reachable target, each picture's share of
// the target, or what the picture spent where it came in under its share at the range's lowest
// QP or over it at the highest: no QP of the range spends more or less on it, and a buffer of a
// few pictures cannot move the difference to other pictures. The smallest and the largest
// window of that ratio, and how many windows lie beyond 10 % of it; the smallest and largest
// also as counters. The window table: each window that starts on a whole second, sent / target
// and, in brackets, sent / reachable target.
// Tables go to standard output. Run: taskset -c 8-11 build/bench/bench/ZelH264RateFloor_bench
// (a Release build of the benchmarks); a few minutes a run.
//
// Why the first second of a clip can stay above the target: the stream's first picture is
// intra and leaves the model no statistics; where it costs more than a level-0 budget, each
// temporal level starts from the last QP within the range, not from the bottom of the range,
// and a clip whose first second at the ceiling QP is dearer than its average spends more there
// than its share (those pictures are at the ceiling: the reachable target counts what they spent).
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

// The clips: ffmpeg's testsrc2 with temporal noise over it (every picture's noise new, so no
// picture is cheap to predict), mandelbrot and the blurred game of life.
constexpr zelbench::RdContent kClips[] = {
    {"testsrc2-noise", "testsrc2=s=%s:r=%d,noise=alls=12:allf=t", false},
    zelbench::kRdContents[1],
    zelbench::kRdContents[2],
};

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
    // Every 10 s window (one a picture) of the sent rate against the target and against its
    // reachable target: each picture's share of the target, or what it spent where it came in
    // under the share at the range's lowest QP or over it at the highest (no QP of the range
    // spends more or less on it).
    struct Window {
        double ofTarget, ofReachable;
    };
    std::vector<Window> TenSecondWindows(int target) const
    {
        const double share = double(target) * 1000 / 8 / kFps;
        const std::size_t w = 10 * kFps;
        std::vector<Window> out;
        for (std::size_t s = 0; s + w <= sentBytes.size(); ++s) {
            double sent = 0, reachable = 0;
            for (std::size_t f = s; f < s + w; ++f) {
                sent += sentBytes[f];
                reachable += atLowest[f] ? std::min(share, sentBytes[f]) : atHighest[f] ? std::max(share, sentBytes[f]) : share;
            }
            out.push_back({sent / (share * double(w)), sent / reachable});
        }
        return out;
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
    const zelbench::RdContent &content = kClips[state.range(0)];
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
        std::printf("%-14s %4ux%-4u floor kbit/s at QP (20 s / largest 10 s)", content.name, w, h);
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
            std::printf("\n%-14s %4ux%-4u ceiling kbit/s at QP 15 (20 s / smallest 10 s)  %.0f / %.0f", content.name,
                        w, h, r.ok ? r.Kbps() : NAN, r.ok ? r.LeastTenSecondsKbps() : NAN);
        }
        std::printf("\n%-14s %4ux%-4u achieved / target (20 s, largest 10 s, smallest 10 s, largest 1 s):",
                    content.name, w, h);
        std::string table;
        for (double scale : {1.0, 1.25, 2.0, 4.0}) {
            const int target = int(at37 * scale);
            const Result r = Encode(source, v, target, -1);
            const std::vector<Result::Window> windows = r.TenSecondWindows(target);
            double least = INFINITY, most = 0;
            int missed = 0;
            for (const Result::Window &x : windows) {
                least = std::min(least, x.ofReachable);
                most = std::max(most, x.ofReachable);
                missed += x.ofReachable < 0.9 || x.ofReachable > 1.1;
            }
            std::printf("  %d: %.2f, %.2f, %.2f, %.2f (reachable: %.2f to %.2f, %d of %zu windows beyond 10 %%)",
                        target, r.Kbps() / target, r.PeakTenSecondsKbps() / target, r.LeastTenSecondsKbps() / target,
                        r.PeakSecondKbps() / target, least, most, missed, windows.size());
            // The window table: the windows that start on each whole second, sent / target
            // (sent / reachable target).
            char line[160];
            std::snprintf(line, sizeof line, "\n%-14s %4ux%-4u %.2fx %5d kbit/s, 10 s windows from second 0, 1, ...:",
                          content.name, w, h, scale, target);
            table += line;
            for (std::size_t s = 0; s < windows.size(); s += kFps) {
                std::snprintf(line, sizeof line, " %.2f (%.2f)", windows[s].ofTarget, windows[s].ofReachable);
                table += line;
            }
            std::string counter = "x";
            counter += std::to_string(int(scale * 100));
            state.counters[counter] = r.PeakTenSecondsKbps() / target;
            state.counters[counter + "least"] = least;
            state.counters[counter + "most"] = most;
        }
        std::printf("%s", table.c_str());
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
