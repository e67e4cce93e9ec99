// link: zel_h264encoder zel_h264decoder zel_testsupport
// Two-layer dyadic SVC against simulcast: our encoder coding 640x360 as two dependency layers
// (a 320x180 base and the 640x360 layer over it, 2:1) against two x264 streams, one per size,
// whose rates sum to the same total, split as our encoder's rate distribution splits it between
// its layers. 300 frames (10 s at 30 fps) of ffmpeg lavfi content: testsrc2, mandelbrot and a
// natural-looking one (the game of life, scaled up and blurred); totals 450, 900 and 1800 kbit/s.
// Ours: CAVLC, the base in the baseline profile, slices of at most 1200 bytes, rate control at
// the total, graceful degradation kept from dropping frames (every frame coded: the rows compare
// the coding). The base layer is decoded by ffmpeg (which skips the scalable units), the top
// layer by our decoder (no other decoder here reads them; the pictures of both decoders are also
// checked against the encoder's reconstructions, column "dec"); both are compared by ffmpeg
// -lavfi psnr with the source at that layer's size (the 320x180 source is the 640x360 one scaled by ffmpeg: x264's
// small stream codes it, our base codes our own downscale of the large one). Peers, each on both
// sizes: x264 --profile baseline --preset ultrafast --tune zerolatency, and x264 --preset
// veryfast --tune zerolatency --bframes 0, average-rate control at the share (--bitrate).
// Frames per second: ours the encode calls alone; x264 its own figure (the encode alone), the
// simulcast pair's rate being that of coding both sizes one after the other. Each on 1 and 4
// threads.
// BD-rates (bench/ZelBdRate.h, PSNR Y, negative: SVC needs fewer bits), per peer and thread count:
//   base     SVC base-layer rate vs the small stream's rate, at base PSNR;
//   top rx   SVC total vs the large stream's rate, at top PSNR (what a receiver of the top layer
//            gets: SVC sends it both layers, simulcast only the large stream);
//   sender   SVC total vs the sum of both streams, at top PSNR (the comparison that counts for
//            the sender's uplink).
// Argument "layers" 1 runs the same harness over one 640x360 layer against one x264 stream at the
// total (the single-layer reference). Tables go to standard output; BD-rates and frames-per-second
// ratios are also counters. Skips when ffmpeg or x264 is missing.
// Run: taskset -c N build/bench/bench/ZelH264SvcSimulcast_bench
// (figures measured so far: bench/results/h264.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Video/H264/Codec/Encoder/ZelH264EncLayers_test.h"
#include "ZelBdRate.h"
#include "ZelH264EncBench.h"
#include "ZelVideoRdBench.h"
#include "common/ZelH264SliceDecodeKit.h"

namespace {

constexpr ZelUint32 kTopWidth = 640, kTopHeight = 360;
constexpr int kFrames = 300, kFps = 30;
constexpr int kTotals[] = {450, 900, 1800}; // kbit/s
constexpr int kThreads[] = {1, 4};
const zelbench::RdVideo kTopVideo{kTopWidth, kTopHeight, kFps, kFrames};

struct Peer {
    const char *name;
    const char *options; // threads and rate follow
};
const Peer kPeers[] = {
    {"x264 ultrafast", "--profile baseline --preset ultrafast --tune zerolatency"},
    {"x264 veryfast", "--preset veryfast --tune zerolatency --bframes 0"},
};

// One coding of the content at a total rate: per layer (base first) its bytes per frame, its
// share of the total and its PSNR Y; the frames per second of the whole coding.
struct Layered {
    std::string encoder;
    int threads = 0;
    int total = 0;
    std::vector<std::vector<std::size_t>> frameBytes; // per layer
    std::vector<int> shares;                          // kbit/s per layer
    std::vector<double> psnrY;                        // per layer
    double fps = NAN;
    std::string status; // empty when every layer was coded, decoded and measured
    std::string decoderCheck; // ours: "=" when the decoders gave the reconstructions, else what differs

    bool Ok() const { return status.empty(); }
    double Kbps(std::size_t layer) const { return zelbench::RdKbps(frameBytes[layer], kFps); }
    double SumKbps() const
    {
        double sum = 0;
        for (std::size_t k = 0; k < frameBytes.size(); ++k) sum += Kbps(k);
        return sum;
    }
};

// The sizes of the layers, base first.
std::vector<zelbench::RdVideo> LayerVideos(int layers)
{
    std::vector<zelbench::RdVideo> out;
    for (int k = layers - 1; k >= 0; --k)
        out.push_back({kTopWidth >> k, kTopHeight >> k, kFps, kFrames});
    return out;
}

std::string SourcePath(const ZelTempDir &dir, const zelbench::RdVideo &v)
{
    return dir.Path("source_" + v.Size() + ".yuv");
}

Layered EncodeOurs(const ZelTempDir &dir, const std::string &source, int layers, int total, int threads)
{
    Layered run;
    run.encoder = "SVC ours";
    run.threads = threads;
    run.total = total;
    const std::vector<zelbench::RdVideo> videos = LayerVideos(layers);
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelH264EncoderConfig cfg{};
    ZelH264Encoder e{};
    if (!zelbench::ConfigureH264BenchEncoder(&cfg, a, layers == 2 ? 3 : 0, kTopWidth, kTopHeight, threads, true) ||
        ZelH264EncoderConstruct(&e, &cfg, a) != &e) {
        ZelH264EncoderConfigDestruct(&cfg);
        run.status = "encoder set-up";
        return run;
    }
    const ZelUint n = e.numSQLyrs;
    zeltest::LayeredStream stream;
    for (ZelUint k = 0; k < n; ++k) {
        stream.dqIds.push_back(e.sqLyrs[k]->layerId);
        stream.widths.push_back(e.sqLyrs[k]->picWidth);
        stream.heights.push_back(e.sqLyrs[k]->picHeight);
    }
    stream.layers.resize(n);
    run.frameBytes.resize(n);
    run.shares.resize(n);
    run.psnrY.assign(n, NAN);
    for (ZelUint k = 0; k < n; ++k)
        if (k >= videos.size() || stream.widths[k] != videos[k].width || stream.heights[k] != videos[k].height)
            run.status = "layer sizes";
    ZelH264EncoderSetFrameRate(&e, kFps);
    ZelH264EncoderSetTargetBitRate(&e, ZelUint32(total));
    // Each layer's parameter sets go with its first picture's bytes.
    std::vector<std::string> sets(n);
    for (ZelUint k = 0; k < n && run.Ok(); ++k) {
        sets[k] = zelbench::H264BenchParameterSets(&e, a, k);
        if (sets[k].empty()) run.status = "parameter sets";
        stream.stream += sets[k];
    }
    std::vector<bool> coded;
    double seconds = 0;
    {
        zelbench::H264EncOutput out(a, 1200);
        out.keep = true;
        const std::size_t frameBytes = kTopVideo.FrameBytes();
        for (int f = 0; run.Ok() && f < kFrames; ++f) {
            ZelVideoFrame frame{};
            const char *yuv = source.data() + std::size_t(f) * frameBytes;
            if (!zelbench::MakeH264BenchFrame(&frame, yuv, kTopWidth, kTopHeight, a)) {
                run.status = "frame";
                break;
            }
            std::vector<ZelInt32> types(n, 0);
            const auto t0 = std::chrono::steady_clock::now();
            const ZelUint status =
                ZelH264EncoderEncodeFromVideoFrame(&e, types.data(), &frame, &zelbench::H264EncOutput::Get,
                                                   &zelbench::H264EncOutput::Deliver, &out, nullptr);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ZelVideoFrameDestruct(&frame);
            if (status != 0) {
                run.status = "frame " + std::to_string(f) + " refused: " + ZelH264GetErrorString(ZelH264Status(status));
                break;
            }
            // The shares the rate distribution gave the layers.
            for (ZelUint k = 0; k < n; ++k)
                run.shares[k] = int(e.targetBitRate[e.sqLyrs[k]->dependencyId % 3][e.sqLyrs[k]->qualityId % 2]);
            const bool dropped = e.gd->frameDropped != 0;
            coded.push_back(!dropped);
            // Units laid out layer by layer, as a receiver needs them.
            std::vector<std::string> byLayer(n);
            for (const std::string &nal : zeltest::SplitAnnexB(out.TakePicture())) {
                const int dq = zeltest::UnitDqId(nal);
                ZelUint k = 0;
                while (k + 1 < n && stream.dqIds[k] != dq) ++k;
                byLayer[k] += std::string("\0\0\0\1", 4) + nal;
            }
            for (ZelUint k = 0; k < n; ++k) {
                run.frameBytes[k].push_back(byLayer[k].size() + (f == 0 ? sets[k].size() : 0));
                stream.stream += byLayer[k];
                if (k == 0) stream.baseStream += byLayer[k];
                if (!dropped)
                    zeltest::AppendI420(&stream.layers[k], e.sqLyrs[k]->codedImage->image, stream.widths[k],
                                        stream.heights[k]);
            }
        }
    }
    ZelH264EncoderDestruct(&e);
    ZelH264EncoderConfigDestruct(&cfg);
    run.fps = seconds > 0 ? double(coded.size()) / seconds : NAN;
    if (!run.Ok()) return run;

    // The base as ffmpeg decodes the whole stream; every layer as our decoder does.
    const std::string path = dir.Path("svc.264");
    zelbench::RdWriteFile(path, stream.stream);
    const std::string base = zelbench::RdFfmpegDecode(dir, path);
    run.psnrY[0] = zelbench::RdPsnrY(dir, base, coded, videos[0], SourcePath(dir, videos[0]));
    const std::vector<std::string> decoded = zeltest::DecodeLayered(stream, a);
    auto check = [&](const std::string &who, const std::string &pictures, ZelUint k) {
        const std::string differs = zeltest::DifferingPictures(pictures, stream.layers[k], stream.PictureBytes(k));
        if (!differs.empty())
            run.decoderCheck += who + " layer " + std::to_string(k) + ": " + differs.substr(0, 60) + "; ";
    };
    check("ffmpeg", base, 0);
    for (ZelUint k = 0; k < n; ++k) check("ours", decoded[k], k);
    if (run.decoderCheck.empty()) run.decoderCheck = "=";
    for (ZelUint k = 1; k < n; ++k)
        run.psnrY[k] = zelbench::RdPsnrY(dir, decoded[k], coded, videos[k], SourcePath(dir, videos[k]));
    for (ZelUint k = 0; k < n; ++k)
        if (std::isnan(run.psnrY[k])) run.status = "PSNR of layer " + std::to_string(k);
    return run;
}

// The peer coding each layer's size as a stream of its own at that layer's share.
Layered EncodeSimulcast(const ZelTempDir &dir, const Peer &peer, const std::vector<int> &shares, int total,
                        int threads)
{
    Layered run;
    run.encoder = peer.name;
    run.threads = threads;
    run.total = total;
    run.shares = shares;
    const std::vector<zelbench::RdVideo> videos = LayerVideos(int(shares.size()));
    double secondsPerFrame = 0;
    for (std::size_t k = 0; k < videos.size(); ++k) {
        const std::string out = dir.Path("x264_" + videos[k].Size() + ".264");
        const zelbench::RdX264Result x =
            zelbench::RdRunX264(std::string(peer.options) + " --threads " + std::to_string(threads) + " --bitrate " +
                                    std::to_string(shares[k]),
                                videos[k], SourcePath(dir, videos[k]), out);
        if (!x.ok || !(x.fps > 0)) {
            run.status = "x264 at " + videos[k].Size();
            return run;
        }
        run.frameBytes.push_back(x.frameBytes);
        secondsPerFrame += 1 / x.fps;
        run.psnrY.push_back(
            zelbench::RdFfmpegPsnrY(dir, out, std::vector<bool>(kFrames, true), videos[k], SourcePath(dir, videos[k])));
        if (std::isnan(run.psnrY.back())) run.status = "PSNR at " + videos[k].Size();
    }
    run.fps = 1 / secondsPerFrame;
    return run;
}

enum class Axis { kBase, kTopReceiver, kSender };

std::vector<ZelRdPoint> Curve(const std::vector<Layered> &runs, const std::string &encoder, int threads, Axis axis)
{
    std::vector<ZelRdPoint> points;
    for (const Layered &r : runs) {
        if (r.encoder != encoder || r.threads != threads || !r.Ok()) continue;
        const std::size_t top = r.frameBytes.size() - 1;
        const bool svc = r.encoder.rfind("SVC", 0) == 0;
        switch (axis) {
        case Axis::kBase: points.push_back({r.Kbps(0), r.psnrY[0]}); break;
        // An SVC receiver of the top layer gets every layer; a simulcast one the top stream only.
        case Axis::kTopReceiver: points.push_back({svc ? r.SumKbps() : r.Kbps(top), r.psnrY[top]}); break;
        case Axis::kSender: points.push_back({r.SumKbps(), r.psnrY[top]}); break;
        }
    }
    return points;
}

void BM_H264SvcSimulcast(benchmark::State &state)
{
    const zelbench::RdContent &content = zelbench::kRdContents[state.range(0)];
    const int layers = int(state.range(1));
    const std::vector<zelbench::RdVideo> videos = LayerVideos(layers);
    ZelTempDir dir("zel_svcsimulcast");
    const std::string topSource = SourcePath(dir, kTopVideo);
    bool ok = zelbench::RdMakeSource(content, kTopVideo, topSource);
    for (std::size_t k = 0; ok && k + 1 < videos.size(); ++k)
        ok = zelbench::RdScaleSource(topSource, kTopVideo, SourcePath(dir, videos[k]), videos[k]);
    const std::string source = ok ? ZelTempDir::Contents(topSource) : std::string();
    if (source.size() != kTopVideo.FrameBytes() * kFrames) {
        state.SkipWithError("ffmpeg (not installed?)");
        return;
    }
    if (!zelbench::RdX264Exists()) {
        state.SkipWithError("x264 (not installed?)");
        return;
    }
    ZelH264EncoderInitialize();
    std::vector<Layered> runs;
    for (auto _ : state) {
        runs.clear();
        for (int total : kTotals)
            for (int threads : kThreads) {
                runs.push_back(EncodeOurs(dir, source, layers, total, threads));
                // The peers at the shares our rate distribution gave (an even split if it gave none).
                std::vector<int> shares = runs.back().shares;
                if (shares.size() != std::size_t(layers) || std::find(shares.begin(), shares.end(), 0) != shares.end())
                    shares.assign(std::size_t(layers), total / layers);
                for (const Peer &p : kPeers) runs.push_back(EncodeSimulcast(dir, p, shares, total, threads));
            }
    }
    ZelH264EncoderUninitialize();

    std::printf("\n== %s, %d layer(s) up to %s, %d frames at %d fps ==\n", content.name, layers,
                kTopVideo.Size().c_str(), kFrames, kFps);
    std::printf("%-15s %3s %5s %11s %9s %7s %9s %7s %9s %8s  %s\n", "encoder", "thr", "total", "shares", "base-kb/s",
                "base-dB", "top-kb/s", "top-dB", "sum-kb/s", "fps", "dec");
    for (const Layered &r : runs) {
        std::string shares;
        for (int s : r.shares) shares += (shares.empty() ? "" : "/") + std::to_string(s);
        if (!r.Ok()) {
            std::printf("%-15s %3d %5d %11s   failed: %s\n", r.encoder.c_str(), r.threads, r.total, shares.c_str(),
                        r.status.c_str());
            continue;
        }
        const std::size_t top = r.frameBytes.size() - 1;
        std::printf("%-15s %3d %5d %11s %9.1f %7.2f %9.1f %7.2f %9.1f %8.1f  %s\n", r.encoder.c_str(), r.threads,
                    r.total, shares.c_str(), r.Kbps(0), r.psnrY[0], r.Kbps(top), r.psnrY[top], r.SumKbps(), r.fps,
                    r.decoderCheck.c_str());
    }
    struct AxisName {
        Axis axis;
        const char *name;
    };
    const AxisName axes[] = {{Axis::kBase, "base"}, {Axis::kTopReceiver, "top_rx"}, {Axis::kSender, "sender"}};
    std::printf("BD-rate of SVC against simulcast (PSNR Y; negative: SVC needs fewer bits), "
                "and SVC fps / simulcast fps\n");
    std::printf("%-15s %3s %9s %9s %9s %9s\n", "against", "thr", "base", "top rx", "sender", "fps");
    for (const Peer &p : kPeers)
        for (int threads : kThreads) {
            std::printf("%-15s %3d", p.name, threads);
            for (const AxisName &a : axes) {
                // n/a: no PSNR range in common, or fewer than two qualities rising with the rate.
                const double bd = ZelBdRatePercent(Curve(runs, p.name, threads, a.axis),
                                                   Curve(runs, "SVC ours", threads, a.axis));
                if (std::isnan(bd))
                    std::printf(" %9s", "n/a");
                else
                    std::printf(" %8.1f%%", bd);
                std::string key = std::string("bd_") + a.name + "_" + p.name + "_t" + std::to_string(threads);
                std::replace(key.begin(), key.end(), ' ', '_');
                state.counters[key] = bd;
            }
            // The frames-per-second ratio averaged over the totals where both were measured.
            double ratio = 0;
            int count = 0;
            for (const Layered &ours : runs)
                for (const Layered &peer : runs)
                    if (ours.encoder == "SVC ours" && peer.encoder == p.name && ours.threads == threads &&
                        peer.threads == threads && ours.total == peer.total && ours.Ok() && peer.Ok()) {
                        ratio += ours.fps / peer.fps;
                        ++count;
                    }
            ratio = count > 0 ? ratio / count : NAN;
            std::printf(" %9.3f\n", ratio);
            std::string key = std::string("fps_ratio_") + p.name + "_t" + std::to_string(threads);
            std::replace(key.begin(), key.end(), ' ', '_');
            state.counters[key] = ratio;
        }
    std::fflush(stdout);
    state.SetLabel(std::string(content.name) + (layers == 2 ? " two layers" : " one layer"));
}
BENCHMARK(BM_H264SvcSimulcast)
    ->ArgsProduct({{0, 1, 2}, {2, 1}})
    ->ArgNames({"content", "layers"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
