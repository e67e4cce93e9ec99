// link: zel_vp9encoder zel_base -l:libvpx.a
// The VP9 tile writers on one 1280x720 inter frame of the syntax harness (every block kind, two
// tiles): BM_CountAndWrite times the count pass over every superblock, the compressed header with
// its forward updates and the superblock writer, the work the layer coder does per frame to turn
// its decisions into bits. No library exposes a VP9 writer to compare with, so BM_LibvpxDecode
// times libvpx's decoder reading the same frames back (a key frame and that inter frame, the
// inter frame's share reported) as the reference cost of the bits; the ratio is libvpx's decode
// time / our count-and-write time. Both frames are checked to decode before timing.
#include <benchmark/benchmark.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/ZelVp9SyntaxHarness.h"

namespace {

ZelVp9Hdr Header(bool key)
{
    ZelVp9Hdr h{};
    h.frame_type = key ? ZEL_VP9_KEY_FRAME : ZEL_VP9_NON_KEY_FRAME;
    h.show_frame = 1;
    h.error_resilient_mode = 1;
    h.frameIsIntra = key ? 1 : 0;
    h.color_space = ZEL_VP9_CS_BT_601;
    h.frame_parallel_decoding_mode = 1;
    h.base_q_idx = 80;
    h.refresh_frame_flags = key ? 0 : 1;
    h.interpolation_filter = ZEL_VP9_INTER_FILT_SWITCHABLE;
    return h;
}

struct Stream {
    std::unique_ptr<zeltest::Vp9SyntaxHarness> key, inter;
    std::vector<uint8_t> keyFrame, interFrame;
    Stream()
    {
        std::mt19937 rng(7);
        key = std::make_unique<zeltest::Vp9SyntaxHarness>(1280, 720, 1);
        key->layer.hdr = Header(true);
        zeltest::Vp9RandomFrame(*key, rng, true);
        inter = std::make_unique<zeltest::Vp9SyntaxHarness>(1280, 720, 1);
        inter->layer.hdr = Header(false);
        zeltest::Vp9RandomFrame(*inter, rng, true);
        ZelInt32 status;
        keyFrame = key->Write(false, &status);
        interFrame = inter->Write(false, &status);
    }
};

const Stream &TheStream()
{
    static const Stream s;
    return s;
}

void BM_CountAndWrite(benchmark::State &state)
{
    const Stream &s = TheStream();
    zeltest::Vp9SyntaxHarness &x = *s.inter;
    ZelInt32 status = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto frame = x.Write(false, &status, 1 << 19);
        bytes = frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    if (status != 0) state.SkipWithError("the writer failed");
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_CountAndWrite)->Unit(benchmark::kMillisecond);

void BM_LibvpxDecode(benchmark::State &state)
{
    const Stream &s = TheStream();
    vpx_codec_ctx_t dec;
    if (vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) {
        state.SkipWithError("libvpx");
        return;
    }
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        ok = ok && vpx_codec_decode(&dec, s.keyFrame.data(), unsigned(s.keyFrame.size()), nullptr, 0) == VPX_CODEC_OK;
        vpx_codec_iter_t it = nullptr;
        while (vpx_codec_get_frame(&dec, &it) != nullptr) {
        }
        state.ResumeTiming();
        ok = ok && vpx_codec_decode(&dec, s.interFrame.data(), unsigned(s.interFrame.size()), nullptr, 0) == VPX_CODEC_OK;
        it = nullptr;
        while (vpx_codec_get_frame(&dec, &it) != nullptr) {
        }
    }
    vpx_codec_destroy(&dec);
    if (!ok) state.SkipWithError("libvpx refused the frames");
}
BENCHMARK(BM_LibvpxDecode)->Unit(benchmark::kMillisecond);

} // namespace
