// link: zel_h264encoder zel_testsupport
// Two-layer dyadic scalable coding against simulcast: our encoder codes 640x352 ffmpeg lavfi
// content as a 320x176 base and a 640x352 layer over it (dependency mode 3: one temporal level,
// CAVLC, loop filters on without mismatch, every layer in a decoding loop of its own, one
// thread, slices of at most 1200 bytes) at fixed QPs; x264 (--preset veryfast --tune
// zerolatency --bframes 0 --threads 1 --qp) codes the same two sizes as two independent streams
// (the small one from ffmpeg's bicubic downscale) at the same QPs. Per QP point: the total rate of
// both layers or both streams, and the PSNR Y of the large picture against the source (ours from
// the encoder's reconstruction, which our decoder reproduces exactly — the spatial layer tests
// show it —, x264's from ffmpeg's decode); the BD-rate of ours against simulcast over the points
// (negative: we need fewer bits for the same PSNR Y of the large picture) and the frames per
// second of both. Tables go to standard output; BD-rate and frame rates are also counters. Skips
// when ffmpeg or x264 is missing. About a minute a run.
//
// Measured (clang -O1 with the address and undefined-behaviour checks of the dev build, so the
// frame rates are far below a release build's; cores 2-7 of 8 shared with other builds, load
// average 4-6; 60 frames). kbit/s and PSNR Y of the large picture at QP 24 / 28 / 32 / 36:
//   testsrc2    ours 1853 45.9 / 1410 42.8 / 1015 38.5 / 675 34.9
//               simulcast 1517 49.0 / 1121 45.6 / 836 41.9 / 516 38.1
//   mandelbrot  ours 3038 41.6 / 2076 39.4 / 1346 36.7 / 741 33.7
//               simulcast 2662 44.0 / 1797 41.1 / 1131 37.8 / 619 34.5
// BD-rate of ours against simulcast: testsrc2 +64 %, mandelbrot +45 %. Frames per second: ours
// 36 / 28, the two x264 streams together 209 / 181. (Our single-layer coding is itself +50 to
// +74 % against x264 on such content, bench/ZelH264EncQuality_bench.cpp: the layer above costs
// about what its own picture would, less what predicting from the base saves.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ZelBdRate.h"
#include "ZelH264EncBench.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace {

constexpr ZelUint32 kWidth = 640, kHeight = 352, kBaseWidth = 320, kBaseHeight = 176;
constexpr int kFrames = 60, kFps = 30;
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 3 / 2;
// QP of the large picture; the small one is coded 2 coarser, in both set-ups.
constexpr int kQps[] = {24, 28, 32, 36};
constexpr int kBaseQpStep = 2;

struct Content {
    const char *name;
    const char *lavfi;
};
const Content kContents[] = {
    {"testsrc2", "testsrc2=s=640x352:r=30"},
    {"mandelbrot", "mandelbrot=s=640x352:r=30"},
};

struct Point {
    int qp = 0;
    double kbps = 0;
    double psnrY = NAN;
    double fps = 0;
};

bool Shell(const std::string &command)
{
    return zeltest::RunProgram({"sh", "-c", command}, {}, std::chrono::minutes(5)).exitCode == 0;
}

// Average over the pictures of the luma PSNR of each picture (I420 sequences of equal size).
double PsnrY(const std::string &a, const std::string &b, std::size_t frameBytes, std::size_t lumaBytes)
{
    if (a.size() != b.size() || a.empty() || a.size() % frameBytes != 0) return NAN;
    double sum = 0;
    const std::size_t n = a.size() / frameBytes;
    for (std::size_t f = 0; f < n; ++f) {
        double se = 0;
        for (std::size_t k = 0; k < lumaBytes; ++k) {
            const double d = double(ZelUint8(a[f * frameBytes + k])) - double(ZelUint8(b[f * frameBytes + k]));
            se += d * d;
        }
        const double mse = se / double(lumaBytes);
        sum += mse == 0 ? 100.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    }
    return sum / double(n);
}

Point EncodeOurs(const std::string &source, int qp)
{
    Point p;
    p.qp = qp;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelH264EncoderConfig cfg{};
    bool ok = zelbench::ConfigureH264BenchEncoder(&cfg, a, 3, kWidth, kHeight, 1, true);
    if (ok) {
        auto *x = zeltest::EditH264Config(&cfg);
        x->deblocking = ZelVideoDeblockingNormalWithoutMismatch;
        x->decodingLoopMode = ZelVideoDecodingLoopModeAllDouble;
        x->reconstructAllTemporalLayers = true;
        for (ZelUint d = 0; d < 2; ++d) {
            auto *q = zeltest::EditH264Quality(&cfg, d, 0);
            q->entropyCodingMode = ZelVideoEntropyCodingModeCavlc;
            q->transformSelection = ZelVideoTransformSelection_4x4Only;
            q->profileIdc = d == 0 ? 66 : 83;
            auto *rc = zeltest::EditH264Rc(&cfg, d, 0);
            rc->automaticMinMaxQpControl = false;
            rc->qpMin = rc->qpMax = ZelUint(qp + (d == 0 ? kBaseQpStep : 0));
        }
    }
    ZelH264Encoder e{};
    ok = ok && ZelH264EncoderConstruct(&e, &cfg, a) == &e;
    std::size_t bytes = 0;
    std::string reconstruction;
    if (ok) {
        ZelH264EncoderSetFrameRate(&e, kFps);
        ZelH264EncoderSetTargetBitRate(&e, 3000);
        for (ZelUint i = 0; i < e.numSQLyrs; ++i) {
            ZelDataBuffer sps{}, ppss[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER]{};
            ZelDataBufferConstruct(&sps, ZEL_H264_ENC_PARAM_SET_BYTES, a);
            for (ZelDataBuffer &b : ppss) ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, a);
            ZelUint count = 0;
            ok = ok && ZelH264EncoderGetSps(&e, i, &sps) == 0 && ZelH264EncoderGetPpss(&e, i, ppss, &count) == 0;
            bytes += sps.length;
            for (ZelUint k = 0; k < count; ++k) bytes += ppss[k].length;
            ZelDataBufferDestruct(&sps);
            for (ZelDataBuffer &b : ppss) ZelDataBufferDestruct(&b);
        }
        zelbench::H264EncOutput out(a, 1200);
        out.keep = true;
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; ok && f < kFrames; ++f) {
            ZelVideoFrame frame{};
            ok = zelbench::MakeH264BenchFrame(&frame, source.data() + std::size_t(f) * kFrameBytes, kWidth, kHeight, a);
            if (!ok) break;
            ZelInt32 types[2] = {0, 0};
            ok = ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zelbench::H264EncOutput::Get,
                                                    &zelbench::H264EncOutput::Deliver, &out, nullptr) == 0 &&
                 e.gd->frameDropped == 0;
            ZelVideoFrameDestruct(&frame);
            bytes += out.TakePicture().size();
            const ZelVideoCodecImage &img = e.sqLyrs[1]->codedImage->image;
            for (ZelUint32 y = 0; y < kHeight; ++y)
                reconstruction.append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), kWidth);
            for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
                for (ZelUint32 y = 0; y < kHeight / 2; ++y)
                    reconstruction.append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), kWidth / 2);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        p.fps = seconds > 0 ? kFrames / seconds : 0;
    }
    if (e.config != nullptr) ZelH264EncoderDestruct(&e);
    ZelH264EncoderConfigDestruct(&cfg);
    if (!ok) return p;
    p.kbps = double(bytes) * 8 * kFps / kFrames / 1000;
    p.psnrY = PsnrY(reconstruction, source, kFrameBytes, std::size_t(kWidth) * kHeight);
    return p;
}

Point EncodeSimulcast(const ZelTempDir &dir, const std::string &source, int qp)
{
    Point p;
    p.qp = qp;
    const auto x264 = [&](const std::string &input, ZelUint32 w, ZelUint32 h, int q, const std::string &out) {
        return Shell("x264 --quiet --preset veryfast --tune zerolatency --bframes 0 --threads 1 --qp " +
                     std::to_string(q) + " --input-res " + std::to_string(w) + "x" + std::to_string(h) + " --fps " +
                     std::to_string(kFps) + " -o " + out + " " + input + " >/dev/null 2>&1");
    };
    const auto start = std::chrono::steady_clock::now();
    if (!x264(dir.Path("source.yuv"), kWidth, kHeight, qp, dir.Path("top.264")) ||
        !x264(dir.Path("base.yuv"), kBaseWidth, kBaseHeight, qp + kBaseQpStep, dir.Path("base.264")))
        return p;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    p.fps = seconds > 0 ? kFrames / seconds : 0;
    const std::size_t bytes =
        ZelTempDir::Contents(dir.Path("top.264")).size() + ZelTempDir::Contents(dir.Path("base.264")).size();
    p.kbps = double(bytes) * 8 * kFps / kFrames / 1000;
    if (!Shell("ffmpeg -hide_banner -loglevel error -nostdin -i " + dir.Path("top.264") +
               " -f rawvideo -pix_fmt yuv420p -y " + dir.Path("top.yuv")))
        return p;
    p.psnrY = PsnrY(ZelTempDir::Contents(dir.Path("top.yuv")), source, kFrameBytes, std::size_t(kWidth) * kHeight);
    return p;
}

std::vector<ZelRdPoint> Curve(const std::vector<Point> &points)
{
    std::vector<ZelRdPoint> out;
    for (const Point &p : points)
        if (!std::isnan(p.psnrY)) out.push_back({p.kbps, p.psnrY});
    return out;
}

void BM_H264EncSpatialVsSimulcast(benchmark::State &state)
{
    const Content &content = kContents[state.range(0)];
    ZelTempDir dir("zel_encspatial");
    if (!Shell("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i \"" + std::string(content.lavfi) +
               "\" -frames:v " + std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo -y " +
               dir.Path("source.yuv")) ||
        !Shell("ffmpeg -hide_banner -loglevel error -nostdin -f rawvideo -pix_fmt yuv420p -s 640x352 -i " +
               dir.Path("source.yuv") + " -vf scale=320:176:flags=bicubic -f rawvideo -pix_fmt yuv420p -y " +
               dir.Path("base.yuv"))) {
        state.SkipWithError("ffmpeg (not installed?)");
        return;
    }
    const std::string source = ZelTempDir::Contents(dir.Path("source.yuv"));
    if (source.size() != kFrameBytes * kFrames) {
        state.SkipWithError("source");
        return;
    }
    if (!Shell("x264 --version >/dev/null 2>&1")) {
        state.SkipWithError("x264 (not installed?)");
        return;
    }
    ZelH264EncoderInitialize();
    std::vector<Point> ours, simulcast;
    for (auto _ : state) {
        ours.clear();
        simulcast.clear();
        for (int qp : kQps) {
            ours.push_back(EncodeOurs(source, qp));
            simulcast.push_back(EncodeSimulcast(dir, source, qp));
        }
    }
    ZelH264EncoderUninitialize();

    std::printf("\n== %s, 320x176 + 640x352, %d frames at %d fps ==\n", content.name, kFrames, kFps);
    std::printf("%-10s %4s %10s %8s %8s\n", "set-up", "qp", "kbit/s", "PSNR-Y", "fps");
    double oursFps = 0, simulcastFps = 0;
    for (std::size_t k = 0; k < ours.size(); ++k) {
        for (const Point *p : {&ours[k], &simulcast[k]})
            std::printf("%-10s %4d %10.1f %8.2f %8.1f\n", p == &ours[k] ? "ours SVC" : "simulcast", p->qp, p->kbps,
                        p->psnrY, p->fps);
        oursFps += ours[k].fps / double(ours.size());
        simulcastFps += simulcast[k].fps / double(simulcast.size());
    }
    const double bd = ZelBdRatePercent(Curve(simulcast), Curve(ours));
    if (std::isnan(bd))
        std::printf("BD-rate of ours against simulcast: n/a\n");
    else
        std::printf("BD-rate of ours against simulcast: %.1f%% (negative: fewer bits)\n", bd);
    std::fflush(stdout);
    state.counters["bd_ours_vs_simulcast"] = bd;
    state.counters["fps_ours"] = oursFps;
    state.counters["fps_simulcast"] = simulcastFps;
    state.SetLabel(content.name);
}
BENCHMARK(BM_H264EncSpatialVsSimulcast)->DenseRange(0, 1)->ArgName("content")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
