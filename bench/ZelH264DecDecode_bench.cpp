// link: zel_h264decoder zel_testsupport PkgConfig::ZEL_AVCODEC PkgConfig::ZEL_SWSCALE
// The whole decoder through its decode call (one NAL unit a call: parameter sets, slice
// preparation, entropy decoding, reconstruction, deblocking, the decoded picture buffer) beside
// libavcodec's H.264 decoder in the same process, one thread each, on the same streams: ffmpeg's
// testsrc2, mandelbrot and blurred game of life (bench/ZelVideoRdBench.h), 60 frames at 640x360
// and 1280x720, coded by the x264 program as High CABAC (preset medium: 8x8 transform, several
// references, explicit weights, CRF 26) and as Baseline CAVLC (preset veryfast, CRF 26). The
// streams are made before timing; each iteration decodes the stream with both. Counters: our
// and libavcodec's pictures a second, ratio = libavcodec's time / ours, and same = 1 when every
// picture (cropped, I420) equals libavcodec's. Skips when x264 or ffmpeg is missing.
//
// Measured (clang Release, one pinned core of a machine shared with other builds; ratio =
// libavcodec time / ours; testsrc2 / mandelbrot / life-blurred; every picture the same):
//   before the vector weighted prediction, residual adds and interpolation: High 720p
//   0.44 / 0.50 / 0.48, Baseline 720p 0.43 / 0.46 / 0.44.
//   after: High 720p 0.53-0.57 / 0.59-0.62 / 0.54-0.60, High 360p 0.58 / 0.63 / 0.60,
//   Baseline 720p 0.47-0.52 / 0.50-0.57 / 0.47-0.52, Baseline 360p 0.47-0.50 / 0.51-0.53 / 0.48-0.52.
//   with the default weights left out of explicit weighted prediction (core 6, load 10-20, three
//   interleaved runs): High 720p 0.58-0.61 / 0.65-0.66 / 0.61-0.64 -> 0.65-0.67 / 0.69-0.72 /
//   0.61-0.67, High 360p 0.66 / 0.69 / 0.65; Baseline (no weights) 0.53 / 0.58-0.60 / 0.54.
//   with the CABAC residuals read ahead, branch-free renormalisation, the 4x4 inverse transform
//   two blocks at a time and the word-wise non-zero test (core 6, load 3-26, seven interleaved
//   rounds, medians, before -> after): High 720p 0.66 / 0.70 / 0.67 -> 0.68 / 0.74 / 0.68, High
//   360p 0.67 / 0.71 / 0.66 -> 0.69 / 0.74 / 0.69; Baseline 720p 0.53 / 0.59 / 0.54 -> 0.54 /
//   0.61 / 0.57, Baseline 360p 0.55 / 0.60 / 0.55 -> 0.57 / 0.63 / 0.57.
//   with the CABAC macroblock layer on one read-ahead engine, skipped macroblocks leaving the
//   coefficient scratch alone, full-sample chroma as row copies and side-by-side 4x4 blocks
//   scaled in pairs (cores 6 and 8, load 25-40, seven interleaved rounds, medians, before ->
//   after): High 720p 0.67 / 0.68 / 0.69 -> 0.78 / 0.73 / 0.70, High 360p 0.72 / 0.73 / 0.69 ->
//   0.76 / 0.75 / 0.72; Baseline 720p 0.55 / 0.57 / 0.58 -> 0.61 / 0.64 / 0.58, Baseline 360p
//   0.57 / 0.62 / 0.57 -> 0.65 / 0.67 / 0.61.
//   Measured apart from that change, with deblocking on byte lanes (sixteen lines a register,
//   Cb and Cr together, strengths by vector compares) and the CAVLC parser on a 64-bit window (before and after at once on cores
//   5 / 6, swapped each round, seven rounds, medians, load 28-59): Baseline 720p 0.55 / 0.61 /
//   0.57 -> 0.65 / 0.74 / 0.70, Baseline 360p 0.58 / 0.63 / 0.58 -> 0.66 / 0.73 / 0.69; High 720p
//   0.68 / 0.69 / 0.71 -> 0.74 / 0.80 / 0.77, High 360p 0.70 / 0.75 / 0.69 -> 0.75 / 0.81 / 0.77.
//   with CAVLC levels, exp-Golomb codes and intra mode flags from one peek (the peek one load),
//   16x16 vectors filled as rows and skipped single-layer macroblocks straight to motion
//   compensation (before and after at once on cores 5 / 6, swapped each round, four rounds,
//   medians): Baseline 360p 0.77 / 0.79 / 0.72 -> 0.82 / 0.83 / 0.75, Baseline 720p 0.76 / 0.78 /
//   0.72 -> 0.81 / 0.82 / 0.76; High 360p 0.84 / 0.83 / 0.78 -> 0.85 / 0.84 / 0.79, High 720p
//   0.79 / 0.81 / 0.79 -> 0.82 / 0.82 / 0.82.
//   with the CAVLC macroblock syntax through one 64-bit window and luma nC from a grid of counts
//   (before and after in turn on core 8, five interleaved rounds, medians, load 9-24): Baseline
//   360p 0.80 / 0.82 / 0.75 -> 0.84 / 0.85 / 0.77, Baseline 720p 0.81 / 0.83 / 0.75 -> 0.81 /
//   0.85 / 0.78; High (CABAC, unchanged) 360p 0.85 / 0.83 / 0.79, 720p 0.79 / 0.79-0.82 /
//   0.76-0.78.
//   with the CABAC contexts as one byte each (state x 2 + most probable symbol, one transition
//   table; before and after in turn on core 8, five interleaved rounds, medians, load 5-18): High
//   360p 0.84 / 0.82 / 0.78 -> 0.85 / 0.85 / 0.81, High 720p 0.81 / 0.83 / 0.79 -> 0.84 / 0.84 /
//   0.79; Baseline (CAVLC, unchanged) 360p 0.84 / 0.85 / 0.77-0.78, 720p 0.82 / 0.84 / 0.78.
//   with macroblock rows filtered behind the decoding, residual pairs without levels left alone
//   and DC-only ones filled, the coefficient scratch cleared only where written, the 4x4 residual
//   add in lanes, intra 4x4 modes from a grid, loop filter strengths and predictions stored and
//   loaded in matching pieces, and intra 8x8 predicted in the picture from averages along the
//   edge (before and after in turn on core 7, three interleaved rounds (six for life), medians,
//   load 2-11; single 720p rounds range over +-0.1): Baseline 360p 0.83 / 0.85 / 0.77 -> 0.82 /
//   0.85 / 0.81, 720p 0.80 / 0.81 / 0.73 -> 0.84 / 0.86 / 0.83; High 360p 0.87 / 0.84 / 0.80 ->
//   0.82-0.87 / 0.86 / 0.81, 720p 0.78 / 0.83 / 0.77 -> 0.76 / 0.80 / 0.80 (High within the
//   noise: the share of samples between the two decoders is unchanged on testsrc2 360p).
//   with the CABAC read-ahead engine at a fixed scale (codIOffset and codIRange from bit 38 of
//   64-bit words, the read-ahead bits ended by a marker bit, three-byte loads), the range table
//   laid out by range quarter and hidden, default weights tested before the weighting call and
//   full-sample partitions copied as unrolled rows, Cb and Cr in one pass: our decoder's
//   instructions (callgrind, two decodes of each 720p stream) High testsrc2 1802M -> 1699M,
//   mandelbrot 2627M -> 2505M, life 5363M -> 5170M (libavcodec 1549M / 2243M / 3950M), Baseline
//   life 4305M -> 4302M. The times did not follow (before and after in turn on core 7, six
//   interleaved rounds, medians, load 2-11): High 360p 0.87 / 0.85 / 0.82 -> 0.85 / 0.84 / 0.81,
//   720p 0.83 / 0.81 / 0.82 -> 0.83 / 0.83 / 0.79; Baseline 360p 0.85 / 0.86 / 0.82 -> 0.83 /
//   0.85 / 0.83, 720p 0.82 / 0.85 / 0.82 -> 0.82 / 0.87 / 0.80 (single rounds range over
//   +-0.06 at 720p; the Baseline path is unchanged but for the copies).
//   with the CABAC residual blocks decoded a group at a time (luma 8x8, luma 4x4, chroma) on one
//   engine copy, partition vectors stored as runs, the CABAC neighbour contexts filled only for
//   macroblocks that are not skipped, the renormalisation shift looked up and skip flags that
//   keep the range returning before the empty read (before and after in turn on core 7, five
//   interleaved rounds, medians, load 7-10): High 360p 0.84 / 0.84 / 0.81 -> 0.91 / 0.91 / 0.83,
//   720p 0.81 / 0.82 / 0.80 -> 0.89 / 0.86 / 0.83 (single 720p rounds range over +-0.04); our
//   decoder's instructions (callgrind, one decode of each 720p stream) testsrc2 838M -> 771M,
//   mandelbrot 1241M -> 1161M, life 2574M -> 2471M (libavcodec 775M / 1122M / 1975M).
//   with the luma interpolation's horizontal pass and centre second pass of sixteen-wide blocks
//   in 256-bit registers (AVX2), the loop filter's tc0 by byte shuffles (SSSE3), single-partition
//   macroblocks predicted with constant sizes and unrolled copies, and CAVLC coefficients placed
//   from positions worked out with their runs: our decoder's instructions (callgrind, one decode
//   of each 720p stream) Baseline testsrc2 609M -> 560M, mandelbrot 935M -> 875M, life 2140M ->
//   2094M; High testsrc2 838M -> 786M, mandelbrot 1241M -> 1167M, life 2574M -> 2505M. Times
//   (before and after in turn on core 8, four interleaved rounds, medians, load 2-20; single
//   rounds range over +-0.05): Baseline 360p 0.82 / 0.85 / 0.84 -> 0.86 / 0.88 / 0.84, 720p
//   0.81 / 0.85 / 0.75 -> 0.85 / 0.89 / 0.80; High 360p 0.86 / 0.83 / 0.79 -> 0.86 / 0.86 /
//   0.81, 720p 0.77 / 0.78 / 0.77 -> 0.81 / 0.81 / 0.80. An earlier round of four (the AVX2
//   vertical pass still in use) gave the same picture: life-blurred unchanged within the noise,
//   the others up by 0.02-0.05.
//   with the loop filter's macroblocks through one AVX2 call each (both directions' strengths,
//   limits and kernels inlined, the strong filter in 256-bit lanes) and the SSSE3 chroma
//   interpolation reading each row once (before and after in turn on core 12, three interleaved
//   rounds, medians; every picture the same): Baseline life-blurred 360p 951 -> 1074 pictures a
//   second (ratio 0.82 -> 0.88), Baseline testsrc2 720p 790 -> 848 (0.84 -> 0.86), High
//   life-blurred 720p 155 -> 175 (0.86 -> 0.87); single rounds of one build moved by up to 25 %.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZelVideoRdBench.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSLyrData.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"

namespace {

constexpr int kFrames = 60;

ZelAllocator gHeap = {[](ZelAllocator *, ZelSizeT size) { return std::malloc(size); },
                      [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

struct Profile {
    const char *name;
    const char *x264;
};
constexpr Profile kProfiles[] = {
    {"high-cabac", "--profile high --preset medium --crf 26 --bframes 0 --threads 1"},
    {"baseline-cavlc", "--profile baseline --preset veryfast --crf 26 --threads 1"},
};

struct Stream {
    std::vector<std::string> units;   // NAL units without start codes, for our decode call
    std::vector<std::string> packets; // access units as libavcodec's parser cuts them
    bool ok = false;
    std::string why;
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

void AppendPlane(std::string *out, const std::uint8_t *p, std::ptrdiff_t pitch, int w, int h)
{
    for (int y = 0; y < h; ++y) out->append(reinterpret_cast<const char *>(p + y * pitch), std::size_t(w));
}

// libavcodec on one thread over the packets; every picture appended to pictures when given.
// The decode time in seconds, negative on failure.
double DecodePeer(const Stream &st, std::string *pictures, int *count)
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
            auto drain = [&] {
                while (avcodec_receive_frame(ctx, frame) == 0) {
                    ++*count;
                    if (pictures != nullptr) {
                        AppendPlane(pictures, frame->data[0], frame->linesize[0], frame->width, frame->height);
                        AppendPlane(pictures, frame->data[1], frame->linesize[1], frame->width / 2, frame->height / 2);
                        AppendPlane(pictures, frame->data[2], frame->linesize[2], frame->width / 2, frame->height / 2);
                    }
                    av_frame_unref(frame);
                }
            };
            const auto t0 = std::chrono::steady_clock::now();
            for (const std::string &p : st.packets) {
                pkt->data = reinterpret_cast<std::uint8_t *>(const_cast<char *>(p.data()));
                pkt->size = int(p.size());
                if (avcodec_send_packet(ctx, pkt) != 0) failed = true;
                drain();
            }
            avcodec_send_packet(ctx, nullptr);
            drain();
            const auto t1 = std::chrono::steady_clock::now();
            if (!failed) seconds = std::chrono::duration<double>(t1 - t0).count();
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return seconds;
}

// Ours on one thread over the units, with the same contract as DecodePeer.
double DecodeOurs(const Stream &st, std::string *pictures, int *count)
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
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string &u : st.units) {
        ZelDataBuffer b{};
        b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(u.data()));
        b.length = ZelUint(u.size());
        ZelUint32 layers = 0;
        if (ZelH264DecoderDecode(&d, &b, 0, 0, &layers) != ZEL_H264_STATUS_Success) {
            failed = true;
            break;
        }
        if (layers != 1) continue;
        ++*count;
        if (pictures == nullptr) continue;
        ZelUint16 l = 0, r = 0, t = 0, bo = 0;
        ZelH264DecoderGetSLyrCropOffsets(&d, 0, &l, &r, &t, &bo);
        const int w = int(ZelH264DecoderGetSLyrWidth(&d, 0)) - l - r, h = int(ZelH264DecoderGetSLyrHeight(&d, 0)) - t - bo;
        const ZelVideoCodecImage &img = d.sLyrData[0]->curPic->image;
        AppendPlane(pictures, img.lumaOrigin + t * std::ptrdiff_t(img.lumaPitch) + l, img.lumaPitch, w, h);
        AppendPlane(pictures, img.uOrigin + t / 2 * std::ptrdiff_t(img.chromaPitch) + l / 2, img.chromaPitch, w / 2, h / 2);
        AppendPlane(pictures, img.vOrigin + t / 2 * std::ptrdiff_t(img.chromaPitch) + l / 2, img.chromaPitch, w / 2, h / 2);
    }
    const auto t1 = std::chrono::steady_clock::now();
    ZelH264DecoderDestruct(&d);
    return failed ? -1 : std::chrono::duration<double>(t1 - t0).count();
}

Stream MakeStream(const zelbench::RdContent &content, const zelbench::RdVideo &v, const Profile &profile)
{
    Stream st;
    if (!zelbench::RdX264Exists()) {
        st.why = "x264 missing";
        return st;
    }
    ZelTempDir dir("h264decdecodebench");
    const std::string source = dir.Path("source.yuv"), out = dir.Path("s.264");
    if (!zelbench::RdMakeSource(content, v, source)) {
        st.why = "ffmpeg could not make the source";
        return st;
    }
    if (!zelbench::RdRunX264(profile.x264, v, source, out).ok) {
        st.why = "x264 failed";
        return st;
    }
    const std::string bytes = ZelTempDir::Contents(out);
    st.units = SplitUnits(bytes);
    st.packets = SplitPackets(bytes);
    st.ok = !st.units.empty() && !st.packets.empty();
    if (!st.ok) st.why = "no units";
    return st;
}

void DecodeBeside(benchmark::State &state, const zelbench::RdContent *content, int height, const Profile *profile)
{
    const zelbench::RdVideo v{unsigned(height * 16 / 9), unsigned(height), 30, kFrames};
    const Stream st = MakeStream(*content, v, *profile);
    if (!st.ok) {
        state.SkipWithError(st.why.c_str());
        return;
    }
    ZelH264DecoderInitialize();
    std::string ours, theirs;
    int ourCount = 0, peerCount = 0;
    const bool decoded = DecodeOurs(st, &ours, &ourCount) >= 0 && DecodePeer(st, &theirs, &peerCount) >= 0;
    double ourSeconds = 0, peerSeconds = 0;
    int rounds = 0;
    for (auto _ : state) {
        if (!decoded) {
            state.SkipWithError("a decoder failed");
            break;
        }
        int n = 0;
        const double o = DecodeOurs(st, nullptr, &n), p = DecodePeer(st, nullptr, &n);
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
        state.counters["same"] = ourCount == peerCount && ours == theirs ? 1 : 0;
    }
    ZelH264DecoderUninitialize();
}

const int kRegistered = [] {
    for (const Profile &profile : kProfiles)
        for (int height : {360, 720})
            for (const zelbench::RdContent &c : zelbench::kRdContents) {
                const std::string name =
                    std::string("DecodeBesideLibavcodec/") + profile.name + "/" + c.name + "/" + std::to_string(height) + "p";
                benchmark::RegisterBenchmark(name.c_str(), DecodeBeside, &c, height, &profile)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->MinTime(1.0);
            }
    return 0;
}();

} // namespace
