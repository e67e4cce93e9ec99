// link: zel_vp9decoder zel_vp9encoder zel_testsupport zel_base -l:libvpx.a
// Decoding speed of real VP9 streams on one thread: our decoder against libvpx's decoder in the
// same process, on the same stream units.
//
// Input: ffmpeg's lavfi contents testsrc2 with temporal noise, mandelbrot and the blurred game of
// life, 300 frames at 30 fps at 640x360 and 1280x720. Each is coded twice: by libvpx's real-time
// encoder (CBR, one pass, speed 8, error resilient, no lag, one thread) and by ours (the
// operating mode's medium levels, one thread, one layer), at 800 kbit/s (360p) and 1800 kbit/s
// (720p). Sources and streams are made once into the cache folder build/vp9dec-bench-clips/ of
// the source tree (or $ZEL_VP9DEC_BENCH_CACHE) and read from there afterwards.
//
// Check: before timing, every stream is decoded by both decoders and every shown picture of ours
// must equal libvpx's, sample for sample (a difference ends the program with status 1). The
// FNV-1a hash of our shown pictures is printed per stream and over all streams: it stays the same
// while the decoder's output does.
//
// Timing: each decoder decodes each whole stream 5 times (decoder construction included, the
// stream already in memory), all runs in one shuffled order (fixed seed), each timed by the
// processor time of the thread that runs it (on a loaded machine, time spent waiting for the
// core is left out). Printed per stream:
// the median frames per second of both, the ratio of medians (ours / libvpx) and the smallest and
// largest ratio of the runs paired by repetition.
//
// Run: cmake --build build/bench --target ZelVp9DecDecode_bench, then
//   taskset -c 5 build/bench/bench/ZelVp9DecDecode_bench [repetitions [ours [part of a name]]]
// (ffmpeg must be installed; without it the program says so and exits 0). With "ours" after the
// repetitions only our decoder runs, nothing checked or compared: the form to profile ("libvpx"
// instead runs only libvpx's, to profile the peer the same way); a third argument keeps only the
// streams whose name holds it (such as "1280x720 libvpx").
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Os/ZelDataBuffer.h"
#include "Os/ZelMemory.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "ZelVideoRdBench.h"

namespace {

constexpr int kFrames = 300, kFps = 30;

using Units = std::vector<std::vector<uint8_t>>;

struct Clip {
    std::string name; // content, size and encoder
    unsigned width = 0, height = 0;
    Units units;
};

std::string CacheDir()
{
    const char *env = std::getenv("ZEL_VP9DEC_BENCH_CACHE");
    return env != nullptr && *env ? std::string(env) : std::string(ZEL_SOURCE_DIR) + "/build/vp9dec-bench-clips";
}

std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Units as a sequence of 32-bit little-endian lengths and bytes.
void WriteUnits(const std::string &path, const Units &units)
{
    std::string out;
    for (const auto &u : units) {
        const uint32_t n = uint32_t(u.size());
        for (int b = 0; b < 4; ++b) out.push_back(char((n >> (8 * b)) & 255));
        out.append(reinterpret_cast<const char *>(u.data()), u.size());
    }
    zelbench::RdWriteFile(path + ".part", out);
    std::rename((path + ".part").c_str(), path.c_str());
}

Units ReadUnits(const std::string &path)
{
    const std::string in = ReadFile(path);
    Units units;
    std::size_t at = 0;
    while (at + 4 <= in.size()) {
        uint32_t n = 0;
        for (int b = 0; b < 4; ++b) n |= uint32_t(uint8_t(in[at + b])) << (8 * b);
        at += 4;
        if (at + n > in.size()) return {};
        units.emplace_back(in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(at + n));
        at += n;
    }
    return units;
}

int Kbps(unsigned height) { return height <= 360 ? 800 : 1800; }

Units EncodeLibvpx(const std::string &raw, unsigned w, unsigned h)
{
    Units units;
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) return units;
    cfg.g_w = w;
    cfg.g_h = h;
    cfg.g_timebase = {1, kFps};
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = unsigned(Kbps(h));
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = 1;
    cfg.g_threads = 1;
    cfg.rc_dropframe_thresh = 0;
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.kf_max_dist = 9999;
    vpx_codec_ctx_t enc;
    if (vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) return units;
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, 8);
    vpx_codec_control(&enc, VP9E_SET_AQ_MODE, 3);
    const std::size_t frameBytes = std::size_t(w) * h * 3 / 2;
    vpx_image_t img;
    for (int f = 0; f < kFrames; ++f) {
        const uint8_t *src = reinterpret_cast<const uint8_t *>(raw.data()) + f * frameBytes;
        vpx_img_wrap(&img, VPX_IMG_FMT_I420, w, h, 1, const_cast<uint8_t *>(src));
        if (vpx_codec_encode(&enc, &img, f, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) break;
        vpx_codec_iter_t it = nullptr;
        while (const vpx_codec_cx_pkt_t *p = vpx_codec_get_cx_data(&enc, &it))
            if (p->kind == VPX_CODEC_CX_FRAME_PKT)
                units.emplace_back(static_cast<const uint8_t *>(p->data.frame.buf),
                                   static_cast<const uint8_t *>(p->data.frame.buf) + p->data.frame.sz);
    }
    vpx_codec_destroy(&enc);
    return units;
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

Units EncodeOurs(const std::string &raw, unsigned w, unsigned h)
{
    Units units;
    ZelVideoOperatingMode mode;
    if (ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelLow,
                                       ZelVideoOperatingModeLevelMed, ZelAllocatorGetDefault()) == nullptr)
        return units;
    ZelVp9EncoderConfig cfg;
    const bool built = ZelVp9EncoderConfigConstructFromOperatingMode_(&cfg, &mode, ZelAllocatorGetDefault()) != nullptr;
    ZelVideoOperatingModeDestruct(&mode);
    if (!built) return units;
    ZelVp9EncoderConfigSetResolution(&cfg, ZelInt(w), ZelInt(h));
    ZelVp9EncoderConfigSetMaxThreads(&cfg, 1);
    ZelVp9EncoderConfigSetTemporalMode(&cfg, ZelVideoTemporalMode(1));
    ZelVp9EncoderConfigSetNumDependencyLayers(&cfg, 1);
    ZEL_WRITE(ZelVideoGracefulDegradationConfig, &ZEL_WRITE(ZelVp9EncoderConfig, &cfg)->gracefulDegradation)->enable = false;
    ZelVp9Encoder e;
    const bool ok = ZelVp9EncoderConstruct(&e, &cfg, ZelAllocatorGetDefault()) != nullptr;
    ZelVp9EncoderConfigDestruct(&cfg);
    if (!ok) return units;
    ZelVp9EncoderSetBitRate(&e, ZelUint32(Kbps(h)));
    Sink sink;
    ZelDataBufferConstruct(&sink.buffer, 8u << 20, ZelAllocatorGetDefault());
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    const std::size_t frameBytes = std::size_t(w) * h * 3 / 2;
    const ZelInt32 types[3] = {0, 0, 0}, modes[3] = {0, 0, 0};
    for (int f = 0; f < kFrames; ++f) {
        const uint8_t *src = reinterpret_cast<const uint8_t *>(raw.data()) + f * frameBytes;
        ZelVideoFrame frame;
        if (ZelVideoFrameConstructWithFormat(&frame, &i420, w, h, src, frameBytes, nullptr, ZelAllocatorGetDefault()) == nullptr) break;
        sink.frame.clear();
        const ZelInt32 status = ZelVp9EncoderEncodeFromVideoFrame(&e, types, &frame, Acquire, Release, &sink, modes);
        ZelVideoFrameDestruct(&frame);
        if (status != 0) break;
        if (!sink.frame.empty()) units.push_back(sink.frame);
    }
    ZelVp9EncoderDestruct(&e);
    ZelDataBufferDestruct(&sink.buffer);
    return units;
}

// The clips, made into the cache where they are missing.
std::vector<Clip> MakeClips()
{
    const std::string dir = CacheDir();
    mkdir((std::string(ZEL_SOURCE_DIR) + "/build").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    struct Content {
        const char *name, *filter;
        bool quarterSize;
    };
    // testsrc2 with noise that changes every frame, mandelbrot, and the bench kit's blurred life.
    const Content contents[] = {
        {"testsrc2-noise", "testsrc2=s=%s:r=%d,noise=alls=12:allf=t", false},
        {"mandelbrot", zelbench::kRdContents[1].filter, false},
        {"life-blurred", zelbench::kRdContents[2].filter, true},
    };
    const unsigned sizes[][2] = {{640, 360}, {1280, 720}};
    std::vector<Clip> clips;
    for (const auto &c : contents)
        for (const auto &sz : sizes) {
            const zelbench::RdVideo v{sz[0], sz[1], kFps, kFrames};
            const std::string stem = dir + "/" + c.name + "-" + v.Size();
            const std::string rawPath = stem + ".yuv";
            const std::string enc[2] = {"libvpx", "ours"};
            bool have = true;
            for (const auto &e : enc) have = have && !ReadUnits(stem + "." + e + ".units").empty();
            if (!have) {
                struct stat st {};
                if (stat(rawPath.c_str(), &st) != 0 || std::size_t(st.st_size) != v.FrameBytes() * kFrames) {
                    const zelbench::RdContent rc{c.name, c.filter, c.quarterSize};
                    std::fprintf(stderr, "making %s\n", rawPath.c_str());
                    if (!zelbench::RdMakeSource(rc, v, rawPath)) return {};
                }
                const std::string raw = ReadFile(rawPath);
                if (raw.size() != v.FrameBytes() * kFrames) return {};
                std::fprintf(stderr, "coding %s\n", stem.c_str());
                WriteUnits(stem + ".libvpx.units", EncodeLibvpx(raw, v.width, v.height));
                WriteUnits(stem + ".ours.units", EncodeOurs(raw, v.width, v.height));
                std::remove(rawPath.c_str());
            }
            for (const auto &e : enc) {
                Clip clip{std::string(c.name) + " " + v.Size() + " " + e, v.width, v.height, ReadUnits(stem + "." + e + ".units")};
                if (clip.units.empty()) return {};
                clips.push_back(std::move(clip));
            }
        }
    return clips;
}

// Our decoder over a clip's units, each followed by the zero bytes it must have after it.
struct OurUnits {
    std::vector<ZelDataBuffer> bufs;
    explicit OurUnits(const Units &units) : bufs(units.size())
    {
        for (std::size_t i = 0; i < units.size(); ++i) {
            ZelDataBufferConstruct(&bufs[i], units[i].size() + 512, ZelAllocatorGetDefault());
            std::memset(bufs[i].data, 0, units[i].size() + 512);
            std::memcpy(bufs[i].data, units[i].data(), units[i].size());
            bufs[i].length = ZelUint(units[i].size());
        }
    }
    ~OurUnits()
    {
        for (auto &b : bufs) ZelDataBufferDestruct(&b);
    }
    OurUnits(const OurUnits &) = delete;
    OurUnits &operator=(const OurUnits &) = delete;
};

struct Ours {
    ZelVp9Decoder d;
    bool ok = false;
    Ours()
    {
        ZelVp9DecCfg cfg;
        ZelVp9DecCfgConstruct(&cfg);
        ZelVp9DecCfgSetMaxSLyrs(&cfg, 1);
        ok = ZelVp9DecoderConstruct(&d, &cfg, nullptr, ZelAllocatorGetDefault()) != nullptr;
        ZelVp9DecCfgDestruct(&cfg);
    }
    ~Ours()
    {
        if (ok) ZelVp9DecoderDestruct(&d);
    }
    Ours(const Ours &) = delete;
    Ours &operator=(const Ours &) = delete;
    bool Decode(const ZelDataBuffer &unit, ZelUint32 ts)
    {
        ZelUint32 layers = 0;
        const bool decoded = ZelVp9DecoderDecode(&d, &unit, ts, 0, 0, &layers) == 0;
        return decoded;
    }
};

struct Hash {
    uint64_t h = 1469598103934665603ull;
    void Add(const uint8_t *p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
};

// Decodes the clip with both, every shown picture of ours against libvpx's; adds ours to the
// hashes. False at the first difference or failure.
bool Check(const Clip &clip, Hash &clipHash, Hash &allHash)
{
    OurUnits bufs(clip.units);
    Ours ours;
    vpx_codec_ctx_t ref;
    vpx_codec_dec_cfg_t cfg = {1, 0, 0};
    if (!ours.ok || vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), &cfg, 0) != VPX_CODEC_OK) return false;
    bool same = true;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < clip.units.size() && same; ++i) {
        if (!ours.Decode(bufs.bufs[i], ZelUint32(i))) {
            std::printf("%s: unit %zu fails in our decoder\n", clip.name.c_str(), i);
            same = false;
            break;
        }
        if (vpx_codec_decode(&ref, clip.units[i].data(), unsigned(clip.units[i].size()), nullptr, 0) != VPX_CODEC_OK) {
            std::printf("%s: unit %zu fails in libvpx\n", clip.name.c_str(), i);
            same = false;
            break;
        }
        vpx_codec_iter_t it = nullptr;
        const vpx_image_t *theirs = vpx_codec_get_frame(&ref, &it);
        ZelVideoFrame frame;
        ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        ZelBool interpolated = false;
        const ZelInt32 got = ZelVp9DecoderGetVideoFrame(&ours.d, 0, &frame, &info, &interpolated);
        const bool display = got == 0 && info.display != 0;
        ZelVideoFrameDestruct(&frame);
        ZelDecodedImageInfoDestruct(&info);
        if (display != (theirs != nullptr)) {
            std::printf("%s: unit %zu shown by one decoder only\n", clip.name.c_str(), i);
            same = false;
        } else if (theirs != nullptr) {
            ++shown;
            const ZelVideoCodecImage *pic = ours.d.layers[0]->current;
            const uint8_t *op[3] = {pic->lumaOrigin, pic->uOrigin, pic->vOrigin};
            const unsigned os[3] = {pic->lumaPitch, pic->chromaPitch, pic->chromaPitch};
            for (int p = 0; p < 3 && same; ++p) {
                const unsigned w = p ? (theirs->d_w + 1) / 2 : theirs->d_w, h = p ? (theirs->d_h + 1) / 2 : theirs->d_h;
                for (unsigned y = 0; y < h && same; ++y) {
                    const uint8_t *a = op[p] + std::size_t(y) * os[p], *b = theirs->planes[p] + std::size_t(y) * unsigned(theirs->stride[p]);
                    if (std::memcmp(a, b, w) != 0) {
                        std::printf("%s: picture %zu differs from libvpx's in plane %d row %u\n", clip.name.c_str(), shown, p, y);
                        same = false;
                    }
                    clipHash.Add(a, w);
                    allHash.Add(a, w);
                }
            }
        }
        ZelVp9DecoderFrameReset(&ours.d);
    }
    vpx_codec_destroy(&ref);
    return same;
}

// The calling thread's processor time: on a shared machine the time the thread waits for its
// core while other programs run there is not counted (both decoders run on this thread alone).
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double TimeOurs(const OurUnits &bufs)
{
    const double t0 = ThreadSeconds();
    Ours ours;
    for (std::size_t i = 0; i < bufs.bufs.size(); ++i) {
        if (!ours.Decode(bufs.bufs[i], ZelUint32(i))) return -1;
        ZelVp9DecoderFrameReset(&ours.d);
    }
    return ThreadSeconds() - t0;
}

double TimeLibvpx(const Units &units)
{
    const double t0 = ThreadSeconds();
    vpx_codec_ctx_t dec;
    vpx_codec_dec_cfg_t cfg = {1, 0, 0};
    if (vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), &cfg, 0) != VPX_CODEC_OK) return -1;
    for (const auto &u : units) {
        if (vpx_codec_decode(&dec, u.data(), unsigned(u.size()), nullptr, 0) != VPX_CODEC_OK) return -1;
        vpx_codec_iter_t it = nullptr;
        while (vpx_codec_get_frame(&dec, &it) != nullptr) {
        }
    }
    vpx_codec_destroy(&dec);
    return ThreadSeconds() - t0;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!zeltest::ProgramExists("ffmpeg")) {
        std::printf("ffmpeg is not installed: no clips, nothing measured\n");
        return 0;
    }
    if (!ZelVp9DecoderInitialize() || !ZelVp9EncoderInitialize()) return 1;
    const std::vector<Clip> clips = MakeClips();
    if (clips.empty()) {
        std::printf("the clips could not be made in %s\n", CacheDir().c_str());
        return 1;
    }
    if (argc > 2 && (std::strcmp(argv[2], "ours") == 0 || std::strcmp(argv[2], "libvpx") == 0)) {
        const bool ours = argv[2][0] == 'o';
        for (const auto &c : clips) {
            if (argc > 3 && c.name.find(argv[3]) == std::string::npos) continue;
            const OurUnits bufs(c.units);
            double seconds = 0;
            for (int r = 0; r < reps; ++r) seconds += ours ? TimeOurs(bufs) : TimeLibvpx(c.units);
            std::printf("%-32s %s %.1f fps\n", c.name.c_str(), argv[2], double(c.units.size()) * reps / seconds);
        }
        return 0;
    }
    Hash all;
    std::vector<uint64_t> hashes;
    for (const auto &c : clips) {
        Hash h;
        if (!Check(c, h, all)) return 1;
        hashes.push_back(h.h);
    }
    std::printf("every shown picture of the %zu streams equals libvpx's\n", clips.size());

    struct Run {
        std::size_t clip;
        bool ours;
        int rep;
    };
    std::vector<Run> runs;
    for (std::size_t c = 0; c < clips.size(); ++c)
        for (int r = 0; r < reps; ++r) {
            runs.push_back({c, true, r});
            runs.push_back({c, false, r});
        }
    std::mt19937 rng(188);
    std::shuffle(runs.begin(), runs.end(), rng);
    std::vector<std::vector<double>> oursSec(clips.size(), std::vector<double>(std::size_t(reps)));
    std::vector<std::vector<double>> theirSec = oursSec;
    std::vector<std::unique_ptr<OurUnits>> bufs;
    for (const auto &c : clips) bufs.push_back(std::make_unique<OurUnits>(c.units));
    for (const Run &r : runs) {
        const double s = r.ours ? TimeOurs(*bufs[r.clip]) : TimeLibvpx(clips[r.clip].units);
        if (s <= 0) {
            std::printf("%s: a timed decode failed\n", clips[r.clip].name.c_str());
            return 1;
        }
        (r.ours ? oursSec : theirSec)[r.clip][std::size_t(r.rep)] = s;
    }
    std::printf("%-32s %6s %9s %9s %6s %13s %17s\n", "stream", "frames", "ours fps", "libvpx", "ratio", "[min-max]", "hash of ours");
    double lo = 1e9, hi = 0;
    for (std::size_t c = 0; c < clips.size(); ++c) {
        const double n = double(clips[c].units.size());
        std::vector<double> ratios;
        for (int r = 0; r < reps; ++r) ratios.push_back(theirSec[c][std::size_t(r)] / oursSec[c][std::size_t(r)]);
        const double mo = n / Median(oursSec[c]), mt = n / Median(theirSec[c]);
        const auto [mn, mx] = std::minmax_element(ratios.begin(), ratios.end());
        lo = std::min(lo, mo / mt);
        hi = std::max(hi, mo / mt);
        std::printf("%-32s %6zu %9.1f %9.1f %6.2f  [%.2f-%.2f] %016" PRIx64 "\n", clips[c].name.c_str(), clips[c].units.size(), mo, mt,
                    mo / mt, *mn, *mx, hashes[c]);
    }
    std::printf("ratio of medians over all streams: %.2f-%.2f; hash of every shown picture: %016" PRIx64 "\n", lo, hi, all.h);
    ZelVp9EncoderUninitialize();
    ZelVp9DecoderUninitialize();
    return 0;
}
