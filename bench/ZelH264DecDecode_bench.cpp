// link: zel_h264decoder zel_testsupport
// The whole decoder through its decode call (one NAL unit a call: parameter sets, slice
// preparation, CABAC parsing, reconstruction, deblocking, the decoded picture buffer) on a
// 1280x720 x264 High CABAC stream of 30 frames (preset medium, CRF 30: every unit within the
// call's 100000 bytes), in frames per second; the counter ffmpeg_fps gives ffmpeg's rate for the
// same stream (`ffmpeg -threads 1 -benchmark -i s.264 -f null -`, from its user time, which
// includes its start-up).
// Needs x264 and ffmpeg (tools/install-deps.sh); without them the benchmark reports an error.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"

namespace {

constexpr int kFrames = 30;

ZelAllocator gHeap = {[](ZelAllocator *, ZelSizeT size) { return std::malloc(size); },
                      [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

struct Stream {
    std::vector<std::string> units; // NAL units as on the wire, without start codes
    double ffmpegFps = 0;
    bool ok = false;
};

const Stream &TheStream()
{
    static const Stream stream = [] {
        Stream st;
        if (!zeltest::ProgramExists("x264") || !zeltest::ProgramExists("ffmpeg")) return st;
        ZelTempDir dir("h264decdecodebench");
        zeltest::WriteFadingTexture(dir.Path("in.yuv"), kFrames, 1280, 720);
        const std::string file = dir.Path("s.264");
        const std::string bytes =
            zeltest::X264Encode(dir.Path("in.yuv"), "1280x720", kFrames, file, {"--profile", "high", "--preset", "medium", "--crf", "30"});
        if (bytes.empty()) return st;
        std::vector<std::size_t> starts;
        for (std::size_t k = 0; k + 3 <= bytes.size(); ++k)
            if (bytes[k] == 0 && bytes[k + 1] == 0 && bytes[k + 2] == 1) starts.push_back(k + 3);
        for (std::size_t n = 0; n < starts.size(); ++n) {
            std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : bytes.size();
            while (end > starts[n] && bytes[end - 1] == 0) --end;
            st.units.push_back(bytes.substr(starts[n], end - starts[n]));
        }
        const zeltest::ProgramResult r = zeltest::RunProgram(
            {"sh", "-c", "ffmpeg -hide_banner -nostdin -threads 1 -benchmark -i '" + file + "' -f null - 2>&1"});
        std::smatch m;
        static const std::regex utime(R"(utime=([0-9.]+)s)");
        if (r.exitCode == 0 && std::regex_search(r.out, m, utime) && std::stod(m[1]) > 0)
            st.ffmpegFps = kFrames / std::stod(m[1]);
        st.ok = true;
        return st;
    }();
    return stream;
}

void DecodeCallHighCabac720p(benchmark::State &state)
{
    const Stream &st = TheStream();
    if (!st.ok) {
        state.SkipWithError("x264 or ffmpeg missing");
        return;
    }
    ZelH264DecoderInitialize();
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    ZelH264DecCfgSetMaxSLyrs(&cfg, 1);
    int pictures = 0;
    std::string failure;
    for (auto _ : state) {
        ZelH264Decoder d{};
        if (ZelH264DecoderConstruct(&d, &cfg, &gHeap) == nullptr) {
            state.SkipWithError("construction failed");
            break;
        }
        for (const std::string &u : st.units) {
            ZelDataBuffer b{};
            b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(u.data()));
            b.length = ZelUint(u.size());
            ZelUint32 layers = 0;
            const ZelH264Status status = ZelH264DecoderDecode(&d, &b, 0, 0, &layers);
            if (status != ZEL_H264_STATUS_Success) {
                failure = "decode failed with status " + std::to_string(int(status)) + " at picture " +
                          std::to_string(pictures % kFrames) + ", unit type " + std::to_string(u[0] & 0x1F);
                break;
            }
            pictures += layers == 1;
        }
        ZelH264DecoderDestruct(&d);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.counters["fps"] = benchmark::Counter(pictures, benchmark::Counter::kIsRate);
    state.counters["ffmpeg_fps"] = st.ffmpegFps;
    ZelH264DecoderUninitialize();
}
BENCHMARK(DecodeCallHighCabac720p)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
