// link: zel_vp9encoder zel_vp9decoder zel_base -l:libvpx.a
// The VP9 encoder's mode decisions on a 1280x720 panning picture predicted from the picture
// before it: BM_ModeDecision/threads times the fast superblock coder over every superblock (motion
// search, merges, intra trials, reconstruction), one tile column per thread, at 1, 2 and 4
// threads. BM_LibvpxRealtime/threads times libvpx's real-time encode of the same inter picture
// after the same key picture (speed 7, one tile column per thread, the same threads); its time
// also holds the rate control and the bitstream, which ours leaves to the layer coder and the
// writers. The ratio is libvpx's time / ours, per thread count. Our decisions are checked once to
// decode (libvpx) to our reconstruction before timing.
#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/ZelVp9ModeDecisionBed.h"

namespace {

constexpr ZelUint32 kW = 1280, kH = 720;

// Picture f of the pan: four samples right and one down per picture.
void Pan(zeltest::Picture &pic, ZelUint32 f)
{
    pic.Fill([f](ZelUint32 p, ZelUint32 x, ZelUint32 y) {
        return p ? zeltest::Vp9Detail(p, ZelInt32(x + 2 * f), ZelInt32(y + f / 2)) : zeltest::Vp9Detail(p, ZelInt32(x + 4 * f), ZelInt32(y + f));
    });
}

ZelUint32 TilesLog2(ZelUint32 threads) { return threads >= 4 ? 2 : threads >= 2 ? 1 : 0; }

// The key picture coded once; its reconstruction is the inter picture's reference.
struct Scene {
    zeltest::Picture first{kW, kH}, second{kW, kH}, ref{kW, kH};
    bool ok = false;
    explicit Scene(ZelUint32 tilesLog2)
    {
        Pan(first, 0);
        Pan(second, 1);
        zeltest::Coder key(kW, kH, tilesLog2, zeltest::KeyHdr(80, ZEL_VP9_TX_MODE_ALLOW_32x32), first);
        key.Encode(nullptr);
        ref.CopyVisible(key.rec);
        ok = key.ok && !key.failed;
    }
};

// Our inter picture decodes (libvpx) to our reconstruction, after our key picture.
bool Decodes(ZelUint32 tilesLog2)
{
    zeltest::Picture first(kW, kH), second(kW, kH), ref(kW, kH);
    Pan(first, 0);
    Pan(second, 1);
    zeltest::Coder key(kW, kH, tilesLog2, zeltest::KeyHdr(80, ZEL_VP9_TX_MODE_ALLOW_32x32), first);
    key.Encode(nullptr);
    const auto k = key.Write();
    ref.CopyVisible(key.rec);
    zeltest::Coder inter(kW, kH, tilesLog2, zeltest::InterHdr(80, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP), second);
    inter.Encode(&ref.img);
    const auto i = inter.Write();
    vpx_codec_ctx_t dec;
    if (k.empty() || i.empty() || vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) return false;
    bool same = vpx_codec_decode(&dec, k.data(), unsigned(k.size()), nullptr, 0) == VPX_CODEC_OK;
    vpx_codec_iter_t it = nullptr;
    while (vpx_codec_get_frame(&dec, &it) != nullptr) {
    }
    same = same && vpx_codec_decode(&dec, i.data(), unsigned(i.size()), nullptr, 0) == VPX_CODEC_OK;
    it = nullptr;
    const vpx_image_t *img = same ? vpx_codec_get_frame(&dec, &it) : nullptr;
    same = img != nullptr;
    for (ZelUint32 p = 0; same && p < 3; ++p)
        for (ZelUint32 y = 0; same && y < inter.rec.H(p); ++y)
            same = std::memcmp(img->planes[p] + y * img->stride[p], inter.rec.Plane(p) + y * inter.rec.Pitch(p), inter.rec.W(p)) == 0;
    vpx_codec_destroy(&dec);
    return same;
}

void BM_ModeDecision(benchmark::State &state)
{
    const ZelUint32 threads = ZelUint32(state.range(0)), tilesLog2 = TilesLog2(threads);
    if (!Decodes(tilesLog2)) {
        state.SkipWithError("our decisions do not decode to our reconstruction");
        return;
    }
    Scene scene(tilesLog2);
    zeltest::Coder inter(kW, kH, tilesLog2, zeltest::InterHdr(80, ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_INTER_FILT_EIGHTTAP), scene.second);
    if (!scene.ok || !inter.ok) {
        state.SkipWithError("setup");
        return;
    }
    for (auto _ : state) {
        inter.Encode(&scene.ref.img, nullptr, threads > 1);
        benchmark::DoNotOptimize(inter.rec.img.lumaOrigin[0]);
    }
    if (inter.failed) state.SkipWithError("tile buffers");
    state.counters["threads"] = double(threads);
}
BENCHMARK(BM_ModeDecision)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

vpx_image_t *Wrap(vpx_image_t *img, const zeltest::Picture &p)
{
    vpx_img_wrap(img, VPX_IMG_FMT_I420, kW, kH, 1, p.img.lumaOrigin);
    img->planes[0] = p.img.lumaOrigin;
    img->planes[1] = p.img.uOrigin;
    img->planes[2] = p.img.vOrigin;
    img->stride[0] = int(p.img.lumaPitch);
    img->stride[1] = img->stride[2] = int(p.img.chromaPitch);
    return img;
}

void BM_LibvpxRealtime(benchmark::State &state)
{
    const ZelUint32 threads = ZelUint32(state.range(0));
    zeltest::Picture first(kW, kH), second(kW, kH);
    Pan(first, 0);
    Pan(second, 1);
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0);
    cfg.g_w = kW;
    cfg.g_h = kH;
    cfg.g_threads = threads;
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = 1;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = 1500;
    cfg.g_timebase = {1, 30};
    vpx_codec_ctx_t enc;
    if (vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) {
        state.SkipWithError("libvpx");
        return;
    }
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, 7);
    vpx_codec_control(&enc, VP9E_SET_TILE_COLUMNS, int(TilesLog2(threads)));
    vpx_image_t a, b;
    Wrap(&a, first);
    Wrap(&b, second);
    vpx_codec_pts_t pts = 0;
    bool ok = true;
    const auto drain = [&]() {
        vpx_codec_iter_t it = nullptr;
        while (vpx_codec_get_cx_data(&enc, &it) != nullptr) {
        }
    };
    for (auto _ : state) {
        state.PauseTiming();
        ok = ok && vpx_codec_encode(&enc, &a, pts++, 1, VPX_EFLAG_FORCE_KF, VPX_DL_REALTIME) == VPX_CODEC_OK;
        drain();
        state.ResumeTiming();
        ok = ok && vpx_codec_encode(&enc, &b, pts++, 1, 0, VPX_DL_REALTIME) == VPX_CODEC_OK;
        drain();
    }
    vpx_codec_destroy(&enc);
    if (!ok) state.SkipWithError("libvpx refused a picture");
    state.counters["threads"] = double(threads);
}
BENCHMARK(BM_LibvpxRealtime)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
