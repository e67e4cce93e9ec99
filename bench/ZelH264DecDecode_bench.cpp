// link: zel_h264decoder zel_testsupport PkgConfig::ZEL_AVCODEC PkgConfig::ZEL_SWSCALE
// The whole decoder through its decode call (one NAL unit a call: parameter sets, slice
// preparation, entropy decoding, reconstruction, deblocking, the decoded picture buffer) beside
// libavcodec's H.264 decoder in the same process, one thread each, on the same streams. The
// streams: ffmpeg's lavfi testsrc2 with temporal noise, mandelbrot and a blurred game of life,
// 300 frames at 640x360 and 1280x720, coded by the x264 program as High CABAC (preset medium:
// 8x8 transform, several references, explicit weights, CRF 26) and as Baseline CAVLC (preset
// veryfast, CRF 26), in slices of at most 90000 bytes (the decoder takes NAL units of up to
// 100000). They are made once, at the first run, into h264dec-clips/ beside this program (a
// later run reads them from there). Before timing, every picture (cropped, I420) of ours is
// compared with libavcodec's.
//
// Each stream is one benchmark of one iteration, five repetitions, the repetitions of all streams
// run in random order (random interleaving is on unless the command line turns it off); within an
// iteration the two decoders run in random order. Times are the thread's processor time (on a
// shared machine, time spent waiting for the core is not the decoder's). Counters: our and
// libavcodec's pictures a second; ratio = libavcodec's time / ours (mean, median, min and max
// over the repetitions); same = 1 when every picture equals libavcodec's; faults and peer_faults
// the page faults a picture in the steady state (from the 30th picture on, each decoder made
// afresh for each decode). The label is a hash of all our pictures (64-bit FNV-1a), which a
// speed change must leave as it was. Skips when x264 or ffmpeg is missing.
//
// Run one-thread figures pinned to one core:
//   taskset -c 8 build/bench/bench/ZelH264DecDecode_bench
// (--benchmark_filter=DecodeBesideLibavcodec/high-cabac/.*/720p for a part of it).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ZelVideoRdBench.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSLyrData.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"

namespace {

constexpr int kFrames = 300;
constexpr int kRepetitions = 5;
// Page faults are counted from this picture on: the steady state, once the decoder's buffers
// (made afresh with each decoder) are all in use.
constexpr int kSteadyFrom = 30;

ZelAllocator gHeap = {[](ZelAllocator *, ZelSizeT size) { return std::malloc(size); },
                      [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

// The clips: the rate-distortion benches' contents, testsrc2 with temporal noise on it.
const zelbench::RdContent kClips[] = {
    {"testsrc2-noise", "testsrc2=s=%s:r=%d,noise=alls=12:allf=t", false},
    zelbench::kRdContents[1],
    zelbench::kRdContents[2],
};

struct Profile {
    const char *name;
    const char *x264;
};
// The decoder takes NAL units of up to 100000 bytes: a picture that would code larger (the
// intra pictures of noisy 720p) is cut into slices below that.
constexpr Profile kProfiles[] = {
    {"high-cabac", "--profile high --preset medium --crf 26 --bframes 0 --threads 1 --slice-max-size 90000"},
    {"baseline-cavlc", "--profile baseline --preset veryfast --crf 26 --threads 1 --slice-max-size 90000"},
};

struct Stream {
    std::vector<std::string> units;   // NAL units without start codes, for our decode call
    std::vector<std::string> packets; // access units as libavcodec's parser cuts them
    bool ok = false;
    std::string why;
    // Checked once, before the first timing.
    bool checked = false;
    bool same = false;
    std::string hash;
};

std::vector<std::string> SplitUnits(const std::string &bytes)
{
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k + 3 <= bytes.size(); ++k)
        if (bytes[k] == 0 && bytes[k + 1] == 0 && bytes[k + 2] == 1) starts.push_back(k + 3);
    std::vector<std::string> units;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : bytes.size();
        while (end > starts[n] && bytes[end - 1] == 0) --end;
        units.push_back(bytes.substr(starts[n], end - starts[n]));
    }
    return units;
}

std::vector<std::string> SplitPackets(const std::string &bytes)
{
    std::vector<std::string> packets;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext *ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (parser != nullptr && ctx != nullptr) {
        const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
        int left = int(bytes.size());
        for (;;) {
            std::uint8_t *out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(parser, ctx, &out, &outSize, left > 0 ? data : nullptr, left,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (outSize > 0) packets.emplace_back(reinterpret_cast<const char *>(out), std::size_t(outSize));
            if (left == 0 && outSize == 0) break;
            data += used;
            left -= used;
        }
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return packets;
}

// One cropped I420 picture, plane by plane (origin, pitch, width and height of each).
struct Picture {
    const std::uint8_t *origin[3];
    std::ptrdiff_t pitch[3];
    int width[3], height[3];
};
using PictureSink = std::function<void(const Picture &)>;

// The calling thread's processor time in seconds: on a machine that other work shares, the time
// a decoder is kept off its core does not count against it.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The process's page faults so far (minor and major).
long PageFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

// libavcodec on one thread over the packets, every picture to sink when given. The decode time
// in seconds, negative on failure.
double DecodePeer(const Stream &st, const PictureSink &sink, int *count, long *faults = nullptr)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    double seconds = -1;
    if (ctx != nullptr && pkt != nullptr && frame != nullptr) {
        ctx->thread_count = 1;
        if (avcodec_open2(ctx, codec, nullptr) == 0) {
            *count = 0;
            bool failed = false;
            long f0 = 0;
            auto drain = [&] {
                while (avcodec_receive_frame(ctx, frame) == 0) {
                    if (++*count == kSteadyFrom) f0 = PageFaults();
                    if (sink) {
                        Picture p{};
                        for (int k = 0; k < 3; ++k) {
                            p.origin[k] = frame->data[k];
                            p.pitch[k] = frame->linesize[k];
                            p.width[k] = k == 0 ? frame->width : frame->width / 2;
                            p.height[k] = k == 0 ? frame->height : frame->height / 2;
                        }
                        sink(p);
                    }
                    av_frame_unref(frame);
                }
            };
            const double t0 = ThreadSeconds();
            for (const std::string &p : st.packets) {
                pkt->data = reinterpret_cast<std::uint8_t *>(const_cast<char *>(p.data()));
                pkt->size = int(p.size());
                if (avcodec_send_packet(ctx, pkt) != 0) {
                    std::fprintf(stderr, "libavcodec: packet %zu refused\n", std::size_t(&p - st.packets.data()));
                    failed = true;
                }
                drain();
            }
            avcodec_send_packet(ctx, nullptr);
            drain();
            const double t1 = ThreadSeconds();
            if (faults != nullptr) *faults = *count > kSteadyFrom ? PageFaults() - f0 : 0;
            if (!failed) seconds = t1 - t0;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return seconds;
}

// Ours on one thread over the units, with the same contract as DecodePeer.
double DecodeOurs(const Stream &st, const PictureSink &sink, int *count, long *faults = nullptr)
{
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    ZelH264DecCfgSetMaxSLyrs(&cfg, 1);
    ZelH264DecCfgSetMaxThreads(&cfg, 1);
    ZelH264Decoder d{};
    const bool made = ZelH264DecoderConstruct(&d, &cfg, &gHeap) != nullptr;
    ZelH264DecCfgDestruct(&cfg);
    if (!made) return -1;
    *count = 0;
    bool failed = false;
    long f0 = 0;
    const double t0 = ThreadSeconds();
    for (const std::string &u : st.units) {
        ZelDataBuffer b{};
        b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(u.data()));
        b.length = ZelUint(u.size());
        ZelUint32 layers = 0;
        const ZelH264Status status = ZelH264DecoderDecode(&d, &b, 0, 0, &layers);
        if (status != ZEL_H264_STATUS_Success) {
            std::fprintf(stderr, "our decoder: status %d on NAL unit %zu (type %d), picture %d\n", int(status),
                         std::size_t(&u - st.units.data()), u.empty() ? -1 : u[0] & 31, *count);
            failed = true;
            break;
        }
        if (layers != 1) continue;
        if (++*count == kSteadyFrom) f0 = PageFaults();
        if (!sink) continue;
        ZelUint16 l = 0, r = 0, t = 0, bo = 0;
        ZelH264DecoderGetSLyrCropOffsets(&d, 0, &l, &r, &t, &bo);
        const int w = int(ZelH264DecoderGetSLyrWidth(&d, 0)) - l - r, h = int(ZelH264DecoderGetSLyrHeight(&d, 0)) - t - bo;
        const ZelVideoCodecImage &img = d.sLyrData[0]->curPic->image;
        const Picture p{{img.lumaOrigin + t * std::ptrdiff_t(img.lumaPitch) + l,
                         img.uOrigin + t / 2 * std::ptrdiff_t(img.chromaPitch) + l / 2,
                         img.vOrigin + t / 2 * std::ptrdiff_t(img.chromaPitch) + l / 2},
                        {std::ptrdiff_t(img.lumaPitch), std::ptrdiff_t(img.chromaPitch), std::ptrdiff_t(img.chromaPitch)},
                        {w, w / 2, w / 2},
                        {h, h / 2, h / 2}};
        sink(p);
    }
    const double t1 = ThreadSeconds();
    if (faults != nullptr) *faults = *count > kSteadyFrom ? PageFaults() - f0 : 0;
    ZelH264DecoderDestruct(&d);
    return failed ? -1 : t1 - t0;
}

std::uint64_t Fnv1a(std::uint64_t h, const std::uint8_t *p, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 0x100000001b3ull;
    return h;
}

// The folder of the made streams: h264dec-clips beside this program.
std::string ClipFolder()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ((ec ? std::filesystem::current_path() : self.parent_path()) / "h264dec-clips").string();
}

// The stream's bytes from the clip folder, made there by ffmpeg and x264 when missing.
bool ClipBytes(const zelbench::RdContent &content, const zelbench::RdVideo &v, const Profile &profile,
               std::string *bytes, std::string *why)
{
    const std::string folder = ClipFolder();
    // The file name carries a hash of the x264 options, so that changed options make new streams.
    char options[20];
    std::snprintf(options, sizeof options, "%08llx",
                  static_cast<unsigned long long>(Fnv1a(0xcbf29ce484222325ull,
                                                        reinterpret_cast<const std::uint8_t *>(profile.x264),
                                                        std::strlen(profile.x264)) &
                                                  0xffffffffull));
    const std::string path = folder + "/" + content.name + "-" + v.Size() + "-" + std::to_string(v.frames) + "-" +
                             profile.name + "-" + options + ".264";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (!zelbench::RdX264Exists()) {
            *why = "x264 missing";
            return false;
        }
        std::filesystem::create_directories(folder, ec);
        const std::string made = path + ".making" + std::to_string(getpid());
        // The raw frames go through a pipe: 300 frames of 720p are 400 MB.
        const bool ok = zelbench::RdShell("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i \"" +
                                          zelbench::RdLavfi(content, v) + "\" -frames:v " + std::to_string(v.frames) +
                                          " -pix_fmt yuv420p -f rawvideo - | x264 --quiet --no-progress " +
                                          profile.x264 + " --demuxer raw --input-res " + v.Size() + " --fps " +
                                          std::to_string(v.fps) + " -o " + made + " - 2>&1");
        if (!ok || std::filesystem::file_size(made, ec) == 0) {
            std::filesystem::remove(made, ec);
            *why = "ffmpeg or x264 failed";
            return false;
        }
        std::filesystem::rename(made, path, ec);
    }
    *bytes = ZelTempDir::Contents(path);
    if (bytes->empty()) *why = "no stream in " + path;
    return !bytes->empty();
}

// Every picture of ours against libavcodec's, and the hash of ours.
void Check(Stream *st)
{
    st->checked = true;
    std::string theirs;
    int peerCount = 0, ourCount = 0;
    if (DecodePeer(*st, [&](const Picture &p) {
            for (int k = 0; k < 3; ++k)
                for (int y = 0; y < p.height[k]; ++y)
                    theirs.append(reinterpret_cast<const char *>(p.origin[k] + y * p.pitch[k]), std::size_t(p.width[k]));
        }, &peerCount) < 0)
        return;
    std::size_t at = 0;
    bool same = true;
    std::uint64_t hash = 0xcbf29ce484222325ull;
    if (DecodeOurs(*st, [&](const Picture &p) {
            for (int k = 0; k < 3; ++k)
                for (int y = 0; y < p.height[k]; ++y) {
                    const auto *row = p.origin[k] + y * p.pitch[k];
                    const std::size_t n = std::size_t(p.width[k]);
                    hash = Fnv1a(hash, row, n);
                    same = same && at + n <= theirs.size() && std::memcmp(theirs.data() + at, row, n) == 0;
                    at += n;
                }
        }, &ourCount) < 0)
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    st->hash = text;
    st->same = same && at == theirs.size() && ourCount == peerCount;
}

// The streams, each made, read and checked once (the repetitions of a stream share it).
Stream &StreamOf(const zelbench::RdContent &content, int height, const Profile &profile)
{
    static std::map<std::string, Stream> streams;
    const zelbench::RdVideo v{unsigned(height * 16 / 9), unsigned(height), 30, kFrames};
    Stream &st = streams[std::string(content.name) + v.Size() + profile.name];
    if (st.ok || !st.why.empty()) return st;
    std::string bytes;
    if (!ClipBytes(content, v, profile, &bytes, &st.why)) return st;
    st.units = SplitUnits(bytes);
    st.packets = SplitPackets(bytes);
    st.ok = !st.units.empty() && !st.packets.empty();
    if (!st.ok) st.why = "no units";
    return st;
}

void DecodeBeside(benchmark::State &state, const zelbench::RdContent *content, int height, const Profile *profile)
{
    Stream &st = StreamOf(*content, height, *profile);
    if (!st.ok) {
        state.SkipWithError(st.why.c_str());
        return;
    }
    ZelH264DecoderInitialize();
    if (!st.checked) Check(&st);
    static std::mt19937 order(std::random_device{}());
    double ourSeconds = 0, peerSeconds = 0;
    int ourCount = 0, peerCount = 0, rounds = 0;
    long ourFaults = 0, peerFaults = 0;
    for (auto _ : state) {
        if (st.hash.empty()) {
            state.SkipWithError("a decoder failed");
            break;
        }
        double o = -1, p = -1;
        if (order() & 1) {
            o = DecodeOurs(st, nullptr, &ourCount, &ourFaults);
            p = DecodePeer(st, nullptr, &peerCount, &peerFaults);
        } else {
            p = DecodePeer(st, nullptr, &peerCount, &peerFaults);
            o = DecodeOurs(st, nullptr, &ourCount, &ourFaults);
        }
        if (o < 0 || p < 0) {
            state.SkipWithError("a decoder failed");
            break;
        }
        ourSeconds += o;
        peerSeconds += p;
        ++rounds;
        state.SetIterationTime(o);
    }
    if (rounds > 0) {
        state.counters["fps"] = ourCount * rounds / ourSeconds;
        state.counters["peer_fps"] = peerCount * rounds / peerSeconds;
        state.counters["ratio"] = peerSeconds / ourSeconds;
        state.counters["same"] = st.same ? 1 : 0;
        state.counters["faults"] = double(ourFaults) / (ourCount - kSteadyFrom);
        state.counters["peer_faults"] = double(peerFaults) / (peerCount - kSteadyFrom);
        state.SetLabel("hash " + st.hash);
    }
    ZelH264DecoderUninitialize();
}

double Min(const std::vector<double> &v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

const int kRegistered = [] {
    for (const Profile &profile : kProfiles)
        for (int height : {360, 720})
            for (const zelbench::RdContent &c : kClips) {
                const std::string name =
                    std::string("DecodeBesideLibavcodec/") + profile.name + "/" + c.name + "/" + std::to_string(height) + "p";
                benchmark::RegisterBenchmark(name.c_str(), DecodeBeside, &c, height, &profile)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Repetitions(kRepetitions)
                    ->ComputeStatistics("min", Min)
                    ->ComputeStatistics("max", Max)
                    ->ReportAggregatesOnly(true);
            }
    return 0;
}();

} // namespace

// The repetitions of all streams in random order unless the command line says otherwise.
int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
