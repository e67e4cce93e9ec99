// link: zel_h264encoder zel_testsupport PkgConfig::ZEL_X264
// Encoder speed against OpenH264 in the same process on the same frames, at equal PSNR Y.
// Clips: ffmpeg's testsrc2 with temporal noise, mandelbrot and the blurred game of life
// (bench/ZelVideoRdBench.h), 300 frames at 640x360 and 1280x720, made once by ffmpeg into a
// cache folder (ZEL_ENCSPEED_CLIPS, by default "encspeed-clips" in the working directory, so
// under build/ when run from the build tree). Every clip is coded in 5 rounds, the rounds of all
// clips in a shuffled order (a fixed seed), each round pairing both encoders on that clip.
// Ours: one layer, CAVLC baseline, slices of at most 1200 bytes, every frame coded, at 1200
// kbit/s (360p) or 2500 kbit/s (720p), the first idr_pic_id fixed at 0 (it is otherwise drawn
// at random) so that the stream is the same bytes from run to run. OpenH264: real-time camera
// usage, CAVLC baseline, its rate control, frame skipping off, one slice per thread; it runs at
// five targets around ours (0.5x to 2x) and its time per frame at our PSNR Y is interpolated
// between the two targets whose PSNR brackets ours (PSNR by ffmpeg's decode against the
// source). Only the frame calls are timed (the pictures are made before, the set-up and the
// copies left out). Our stream is checked to decode in libavcodec (ffmpeg) to our encoder's
// reconstruction, picture by picture.
// Printed per round: our ms/frame, kbit/s and PSNR Y, OpenH264's points, the ratio OpenH264 time
// / ours at equal PSNR ("n/a" when no two targets bracket ours), in wall time and in the
// process's processor time of the frame calls (which a busy machine moves less). Then a table per
// clip: our ms/frame and both ratios, median [min-max] over the rounds, our PSNR Y, whether every round's
// stream decoded to the reconstruction ("decodes 1"), and the 64-bit FNV-1a hash of our stream
// (the same in every round, else "hash differs"); the hashes of all clips are folded into one
// line at the end. Skips when ffmpeg or the library is missing.
// Run (pin one core for the one-thread figures):
//   taskset -c 9 ./bench/ZelH264EncSpeed_bench --benchmark_filter='threads:1/'
// ZEL_ENCSPEED_OURS_ONLY=1 times ours alone (no peer, no libx264); ZEL_ENCSPEED_X264=1 also
// runs libx264 (preset veryfast, zerolatency, baseline, its rate control at our target, as many
// threads as ours) and prints its time / ours at the equal target. ZEL_ENCSPEED_ROUNDS changes
// the number of rounds. For profiles, ZEL_ENCSPEED_CLIP=TEXT codes only the clips whose "name
// size" holds TEXT (e.g. "life-blurred 640x360") and ZEL_ENCSPEED_FRAMES=N only their first N frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ZelH264EncBench.h"
#include "ZelH264X264Peer.h"
#include "ZelVideoRdBench.h"
#include "common/ZelOpenH264Peer.h"

namespace {

constexpr int kFrames = 300, kFps = 30;
// The frames coded of each clip (all but for profiling runs, see the header).
int gFrames = kFrames;

struct Point {
    double msPerFrame = NAN, kbps = NAN, psnrY = NAN;
    double cpuMsPerFrame = NAN;   // the process's processor time in the frame calls
    std::uint64_t hash = 0;       // ours: FNV-1a of the stream
    bool decodes = false;         // ours: libavcodec's pictures equal the reconstruction
};

std::uint64_t Fnv1a(const char *p, std::size_t n, std::uint64_t h = 1469598103934665603ull)
{
    for (std::size_t i = 0; i < n; ++i) h = (h ^ std::uint8_t(p[i])) * 1099511628211ull;
    return h;
}

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Kbps(std::size_t bytes)
{
    return double(bytes) * 8.0 * kFps / gFrames / 1000.0;
}

// The hash of each visible picture (I420, the video's size) of the encoder's reconstruction.
void HashReconstruction(const ZelH264Encoder &e, const zelbench::RdVideo &v, std::vector<std::uint64_t> *out)
{
    const ZelVideoCodecImage &img = e.sqLyrs[0]->codedImage->image;
    std::uint64_t h = Fnv1a(nullptr, 0);
    for (unsigned y = 0; y < v.height; ++y)
        h = Fnv1a(reinterpret_cast<const char *>(img.lumaOrigin + std::size_t(y) * img.lumaPitch), v.width, h);
    for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
        for (unsigned y = 0; y < v.height / 2; ++y)
            h = Fnv1a(reinterpret_cast<const char *>(plane + std::size_t(y) * img.chromaPitch), v.width / 2, h);
    out->push_back(h);
}

// Ours at the target: the time of the frame calls, the rate and PSNR Y, the stream's hash and
// whether libavcodec decodes it to the reconstruction.
Point EncodeOurs(const ZelTempDir &dir, const std::string &source, const std::string &sourcePath,
                 const zelbench::RdVideo &v, int threads, int target, bool check)
{
    Point p;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelH264EncoderConfig cfg{};
    ZelH264Encoder e{};
    bool ok = zelbench::ConfigureH264BenchEncoder(&cfg, a, 0, v.width, v.height, threads, true) &&
              ZelH264EncoderConstruct(&e, &cfg, a) == &e;
    std::vector<ZelVideoFrame> frames(gFrames);
    int made = 0;
    for (; ok && made < gFrames; ++made)
        ok = zelbench::MakeH264BenchFrame(&frames[std::size_t(made)], source.data() + std::size_t(made) * v.FrameBytes(),
                                          v.width, v.height, a);
    if (!ok && made > 0) --made;
    std::string stream;
    std::vector<std::uint64_t> reconstruction;
    double seconds = 0, cpuSeconds = 0;
    if (ok) {
        // The first IDR picture's idr_pic_id is otherwise a random draw: fixed, the stream is
        // the same bytes in every run.
        e.sqLyrs[0]->idrPicId = 0;
        ZelH264EncoderSetFrameRate(&e, kFps);
        ZelH264EncoderSetTargetBitRate(&e, ZelUint32(target));
        stream = zelbench::H264BenchParameterSets(&e, a);
        zelbench::H264EncOutput out(a, 1200);
        out.keep = true;
        for (int f = 0; ok && f < gFrames; ++f) {
            ZelInt32 types[1] = {0};
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = ProcessCpuSeconds();
            ok = ZelH264EncoderEncodeFromVideoFrame(&e, types, &frames[std::size_t(f)], &zelbench::H264EncOutput::Get,
                                                    &zelbench::H264EncOutput::Deliver, &out, nullptr) == 0;
            cpuSeconds += ProcessCpuSeconds() - c0;
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            stream += out.TakePicture();
            if (ok && check) HashReconstruction(e, v, &reconstruction);
        }
    }
    for (int k = 0; k < made; ++k) ZelVideoFrameDestruct(&frames[std::size_t(k)]);
    if (e.config != nullptr) ZelH264EncoderDestruct(&e);
    ZelH264EncoderConfigDestruct(&cfg);
    if (!ok) return p;
    zelbench::RdWriteFile(dir.Path("ours.h264"), stream);
    p.msPerFrame = seconds * 1000.0 / gFrames;
    p.cpuMsPerFrame = cpuSeconds * 1000.0 / gFrames;
    p.kbps = Kbps(stream.size());
    p.hash = Fnv1a(stream.data(), stream.size());
    const std::string decoded = zelbench::RdFfmpegDecode(dir, dir.Path("ours.h264"));
    if (check && decoded.size() == reconstruction.size() * v.FrameBytes()) {
        p.decodes = true;
        for (std::size_t f = 0; p.decodes && f < reconstruction.size(); ++f)
            p.decodes = Fnv1a(decoded.data() + f * v.FrameBytes(), v.FrameBytes()) == reconstruction[f];
    }
    p.psnrY = zelbench::RdPsnrY(dir, decoded, std::vector<bool>(gFrames, true), v, sourcePath);
    return p;
}

Point EncodeOpenH264(const ZelTempDir &dir, const zeltest::OpenH264Peer &peer, const std::string &source,
                     const std::string &sourcePath, const zelbench::RdVideo &v, int threads, int target)
{
    Point p;
    double seconds = 0;
    zeltest::OpenH264Options o;
    o.bitrate = target * 1000;
    o.fps = float(kFps);
    o.threads = threads;
    o.slices = threads;
    double cpuSeconds = 0;
    o.encodeSeconds = &seconds;
    o.encodeCpuSeconds = &cpuSeconds;
    const std::vector<std::string> aus = peer.Encode(source, int(v.width), int(v.height), gFrames, o);
    if (aus.size() != std::size_t(gFrames)) return p;
    std::string stream;
    for (const std::string &au : aus) stream += au;
    zelbench::RdWriteFile(dir.Path("openh264.h264"), stream);
    p.msPerFrame = seconds * 1000.0 / gFrames;
    p.cpuMsPerFrame = cpuSeconds * 1000.0 / gFrames;
    p.kbps = Kbps(stream.size());
    p.psnrY = zelbench::RdFfmpegPsnrY(dir, dir.Path("openh264.h264"), std::vector<bool>(gFrames, true), v, sourcePath);
    return p;
}

// libx264 at the target: only the encode calls are timed (the pictures are copied in before).
Point EncodeX264(const ZelTempDir &dir, const std::string &source, const std::string &sourcePath,
                 const zelbench::RdVideo &v, int threads, int target)
{
    Point p;
    zelbench::X264Options o;
    o.threads = threads;
    o.kbps = target;
    o.fps = kFps;
    const zelbench::X264Result x = zelbench::X264Encode(source, v.width, v.height, gFrames, o);
    if (!x.ok) return p;
    zelbench::RdWriteFile(dir.Path("x264.h264"), x.stream);
    p.msPerFrame = x.seconds * 1000.0 / gFrames;
    p.kbps = Kbps(x.stream.size());
    p.psnrY = zelbench::RdFfmpegPsnrY(dir, dir.Path("x264.h264"), std::vector<bool>(gFrames, true), v, sourcePath);
    return p;
}

// OpenH264's time per frame (wall or processor time) at PSNR y, between the two points whose PSNR brackets it; NAN when none do.
double TimeAtPsnr(const std::vector<Point> &points, double y, double Point::*time = &Point::msPerFrame)
{
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Point &lo = points[i], &hi = points[i + 1];
        if (std::isnan(lo.psnrY) || std::isnan(hi.psnrY)) continue;
        if ((lo.psnrY <= y && y <= hi.psnrY) || (hi.psnrY <= y && y <= lo.psnrY)) {
            const double span = hi.psnrY - lo.psnrY;
            const double t = span == 0 ? 0 : (y - lo.psnrY) / span;
            return lo.*time + t * (hi.*time - lo.*time);
        }
    }
    return NAN;
}

bool EnvIs(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// The clips: testsrc2 with temporal noise (its picture is otherwise the same from frame to frame
// but for the moving parts), mandelbrot and the blurred game of life.
struct ClipContent {
    const char *name;
    zelbench::RdContent content;
};
const ClipContent kClipContents[] = {
    {"testsrc2", {"testsrc2-noise", "testsrc2=s=%s:r=%d,noise=alls=8:allf=t", false}},
    {"mandelbrot", zelbench::kRdContents[1]},
    {"life-blurred", zelbench::kRdContents[2]},
};

struct Clip {
    const char *name;
    zelbench::RdVideo v;
    int target;
    std::string path, source;
};

// The clip's frames from the cache folder, made there by ffmpeg when missing; false on failure.
bool LoadClip(const std::string &cache, const ClipContent &c, Clip *clip)
{
    clip->path = cache + "/" + c.content.name + "-" + clip->v.Size() + "-" + std::to_string(kFrames) + ".yuv";
    std::string bytes = ZelTempDir::Contents(clip->path);
    if (bytes.size() != clip->v.FrameBytes() * kFrames) {
        const std::string made = clip->path + ".part";
        if (!zelbench::RdMakeSource(c.content, clip->v, made) || std::rename(made.c_str(), clip->path.c_str()) != 0)
            return false;
        bytes = ZelTempDir::Contents(clip->path);
    }
    clip->source = std::move(bytes);
    return clip->source.size() == clip->v.FrameBytes() * kFrames;
}

struct Round {
    Point ours;
    double ratio = NAN, cpuRatio = NAN, x264Ratio = NAN;
};

double Median(std::vector<double> x)
{
    x.erase(std::remove_if(x.begin(), x.end(), [](double d) { return std::isnan(d); }), x.end());
    if (x.empty()) return NAN;
    std::sort(x.begin(), x.end());
    return x.size() % 2 ? x[x.size() / 2] : (x[x.size() / 2 - 1] + x[x.size() / 2]) / 2;
}

std::string Span(const std::vector<double> &x)
{
    double lo = NAN, hi = NAN;
    for (double d : x)
        if (!std::isnan(d)) {
            lo = std::isnan(lo) ? d : std::min(lo, d);
            hi = std::isnan(hi) ? d : std::max(hi, d);
        }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", Median(x), lo, hi);
    return text;
}

void BM_H264EncSpeed(benchmark::State &state)
{
    const int threads = int(state.range(0));
    const bool oursOnly = EnvIs("ZEL_ENCSPEED_OURS_ONLY"), withX264 = EnvIs("ZEL_ENCSPEED_X264");
    const char *roundsText = std::getenv("ZEL_ENCSPEED_ROUNDS");
    const int rounds = roundsText != nullptr && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 5;
    const char *cacheText = std::getenv("ZEL_ENCSPEED_CLIPS");
    const std::string cache = cacheText != nullptr ? cacheText : "encspeed-clips";
    const char *framesText = std::getenv("ZEL_ENCSPEED_FRAMES");
    if (framesText != nullptr && std::atoi(framesText) > 0) gFrames = std::min(kFrames, std::atoi(framesText));
    const char *clipText = std::getenv("ZEL_ENCSPEED_CLIP");
    mkdir(cache.c_str(), 0755);
    const zeltest::OpenH264Peer peer;
    ZelTempDir dir("zel_encspeed");
    std::vector<Clip> clips;
    for (ZelUint32 w : {640u, 1280u})
        for (const ClipContent &c : kClipContents) {
            Clip clip{c.name, {w, w == 640 ? 360u : 720u, kFps, kFrames}, w == 640 ? 1200 : 2500, {}, {}};
            if (!peer.Available() || !LoadClip(cache, c, &clip)) {
                state.SkipWithError("ffmpeg or libopenh264 missing");
                return;
            }
            const std::string named = std::string(c.name) + " " + clip.v.Size();
            if (clipText == nullptr || named.find(clipText) != std::string::npos) clips.push_back(std::move(clip));
        }
    std::vector<std::size_t> order;
    for (int r = 0; r < rounds; ++r)
        for (std::size_t c = 0; c < clips.size(); ++c) order.push_back(c);
    std::shuffle(order.begin(), order.end(), std::mt19937(20261231u));
    std::vector<std::vector<Round>> done(clips.size());
    ZelH264EncoderInitialize();
    for (auto _ : state) {
        for (std::size_t c : order) {
            const Clip &clip = clips[c];
            Round r;
            r.ours = EncodeOurs(dir, clip.source, clip.path, clip.v, threads, clip.target, true);
            std::printf("%-12s %4ux%-4u T%d  ours %.2f ms/frame (cpu %.2f) %.0f kbit/s %.2f dB decodes %d", clip.name,
                        clip.v.width, clip.v.height, threads, r.ours.msPerFrame, r.ours.cpuMsPerFrame, r.ours.kbps,
                        r.ours.psnrY, r.ours.decodes ? 1 : 0);
            if (!oursOnly) {
                std::vector<Point> peers;
                for (double scale : {0.5, 0.7, 1.0, 1.4, 2.0})
                    peers.push_back(
                        EncodeOpenH264(dir, peer, clip.source, clip.path, clip.v, threads, int(clip.target * scale)));
                r.ratio = TimeAtPsnr(peers, r.ours.psnrY) / r.ours.msPerFrame;
                r.cpuRatio = TimeAtPsnr(peers, r.ours.psnrY, &Point::cpuMsPerFrame) / r.ours.cpuMsPerFrame;
                std::printf(" | OpenH264");
                for (const Point &p : peers)
                    std::printf("  %.2f ms (cpu %.2f) %.0f kbit/s %.2f dB", p.msPerFrame, p.cpuMsPerFrame, p.kbps, p.psnrY);
                std::printf(std::isnan(r.ratio) ? " | ratio at equal PSNR n/a" : " | ratio at equal PSNR %.2f", r.ratio);
                std::printf(std::isnan(r.cpuRatio) ? " (cpu n/a)" : " (cpu %.2f)", r.cpuRatio);
            }
            if (withX264) {
                const Point x = EncodeX264(dir, clip.source, clip.path, clip.v, threads, clip.target);
                r.x264Ratio = x.msPerFrame / r.ours.msPerFrame;
                std::printf(" | x264 %.2f ms %.0f kbit/s %.2f dB, ratio at equal target %.2f", x.msPerFrame, x.kbps,
                            x.psnrY, r.x264Ratio);
            }
            std::printf("\n");
            std::fflush(stdout);
            done[c].push_back(r);
        }
    }
    ZelH264EncoderUninitialize();
    std::printf("\nT%d, %d rounds: clip, size, ours ms/frame, ratio OpenH264 / ours at equal PSNR Y in wall time and "
                "in processor time (median [min-max]), PSNR Y, decodes, stream hash\n",
                threads, rounds);
    std::uint64_t all = Fnv1a(nullptr, 0);
    bool allDecode = true;
    for (std::size_t c = 0; c < clips.size(); ++c) {
        std::vector<double> ms, ratio, cpuRatio, psnr;
        bool decodes = true, sameHash = true;
        for (const Round &r : done[c]) {
            ms.push_back(r.ours.msPerFrame);
            ratio.push_back(r.ratio);
            cpuRatio.push_back(r.cpuRatio);
            psnr.push_back(r.ours.psnrY);
            decodes = decodes && r.ours.decodes;
            sameHash = sameHash && r.ours.hash == done[c].front().ours.hash;
        }
        const std::uint64_t hash = done[c].empty() ? 0 : done[c].front().ours.hash;
        all = Fnv1a(reinterpret_cast<const char *>(&hash), sizeof hash, all);
        allDecode = allDecode && decodes;
        std::printf("%-12s %-9s %-22s %-22s %-22s %.2f dB  decodes %d  %016llx%s\n", clips[c].name,
                    clips[c].v.Size().c_str(), Span(ms).c_str(), Span(ratio).c_str(), Span(cpuRatio).c_str(),
                    Median(psnr), decodes ? 1 : 0,
                    static_cast<unsigned long long>(hash), sameHash ? "" : " hash differs");
        state.counters[std::string(clips[c].name) + "_" + clips[c].v.Size() + "_ratio"] = Median(ratio);
        state.counters[std::string(clips[c].name) + "_" + clips[c].v.Size() + "_cpu_ratio"] = Median(cpuRatio);
    }
    std::printf("all streams' hash %016llx, all decode to the reconstruction %d\n", static_cast<unsigned long long>(all),
                allDecode ? 1 : 0);
}
BENCHMARK(BM_H264EncSpeed)->ArgsProduct({{1, 4}})->ArgNames({"threads"})->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
