// link: zel_vp9encoder zel_base -l:libvpx.a
// The VP9 tile writers on mode information and levels drawn from the input: a key frame and an
// error-resilient inter frame of a size and tile count from the input, with every block kind the
// syntax harness makes (partitions at the edges, intra modes, sub-8x8 blocks, inter modes with
// their vectors, filters, background and reference segments, skips and transform sizes) and a
// loop-filter level and sharpness from the input, written
// with the count pass, the compressed header's updates and the superblock writer, then decoded by
// libvpx in this process: libvpx must take both frames, and its pictures must equal our
// reconstruction of them.
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstdint>
#include <vector>

#include "common/ZelVp9SyntaxHarness.h"
#include "ZelFuzz.h"

namespace {

// The input's bytes as the harness's random source; zeros once they run out.
struct ByteRng {
    ZelFuzzReader *in;
    std::uint32_t operator()() { return in->Take(2); }
};

ZelVp9Hdr Header(bool key, ZelUint8 q, ZelUint8 filter, bool segments)
{
    ZelVp9Hdr h{};
    h.frame_type = key ? ZEL_VP9_KEY_FRAME : ZEL_VP9_NON_KEY_FRAME;
    h.show_frame = 1;
    h.error_resilient_mode = 1;
    h.frameIsIntra = key ? 1 : 0;
    h.color_space = ZEL_VP9_CS_BT_601;
    h.frame_parallel_decoding_mode = 1;
    h.base_q_idx = q;
    h.refresh_frame_flags = key ? 0 : 1;
    h.interpolation_filter = filter;
    for (auto &p : h.segmentation_tree_probs) p = 255;
    for (auto &p : h.segmentation_pred_prob) p = 255;
    if (!key && segments) zeltest::Vp9Segments(h);
    return h;
}

// libvpx's picture as I420 bytes (empty when it refused the frame).
std::vector<std::uint8_t> Decode(vpx_codec_ctx_t *dec, const std::vector<std::uint8_t> &frame)
{
    std::vector<std::uint8_t> out;
    if (vpx_codec_decode(dec, frame.data(), unsigned(frame.size()), nullptr, 0) != VPX_CODEC_OK) return out;
    vpx_codec_iter_t it = nullptr;
    if (vpx_image_t *img = vpx_codec_get_frame(dec, &it))
        for (int p = 0; p < 3; ++p) {
            const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w, h = p ? (img->d_h + 1) / 2 : img->d_h;
            for (unsigned y = 0; y < h; ++y) out.insert(out.end(), img->planes[p] + y * img->stride[p], img->planes[p] + y * img->stride[p] + w);
        }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelFuzzReader in{data, size};
    const ZelUint32 width = 8 + in.Take(2) % 300, height = 8 + in.Take(2) % 200;
    const ZelUint32 shape = in.Take(1);
    ZelUint8 minLog2, maxLog2;
    ZelVp9GetTileColBounds_(&minLog2, &maxLog2, (width + 63) / 64);
    const ZelUint32 tilesLog2 = minLog2 + (shape & 3) % (maxLog2 - minLog2 + 1u);
    const bool txSelect = shape & 4, segments = shape & 8, noCountUpdate = shape & 16;
    const ZelUint8 filters[] = {ZEL_VP9_INTER_FILT_SWITCHABLE, ZEL_VP9_INTER_FILT_EIGHTTAP, ZEL_VP9_INTER_FILT_EIGHTTAP_SMOOTH,
                                ZEL_VP9_INTER_FILT_EIGHTTAP_SHARP};
    const ZelUint8 filter = filters[(shape >> 5) & 3];
    ByteRng rng{&in};

    vpx_codec_ctx_t dec;
    CHECK(vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0) == VPX_CODEC_OK);
    ZelVideoCodecImage ref{};
    bool haveRef = false;
    for (int f = 0; f < 2; ++f) {
        zeltest::Vp9SyntaxHarness x(width, height, tilesLog2);
        x.layer.hdr = Header(f == 0, ZelUint8(in.Take(1)), filter, segments); // 0: lossless
        const ZelUint32 level = x.Lossless() ? 0 : in.Take(1) % 64;
        if (level != 0) CHECK(x.EnableLoopFilter(ZelUint8(level), ZelUint8(in.Take(1) % 8)));
        zeltest::Vp9RandomFrame(x, rng, txSelect, 1 + in.Take(1) % 128);
        ZelInt32 status;
        const std::vector<std::uint8_t> frame = x.Write(noCountUpdate, &status);
        CHECK(status == 0);
        x.Reconstruct(haveRef ? &ref : nullptr);
        x.LoopFilter();
        const std::vector<std::uint8_t> theirs = Decode(&dec, frame);
        CHECK(!theirs.empty());
        CHECK(theirs == x.Picture());
        if (haveRef) ZelVideoCodecImageDestruct(&ref);
        CHECK((haveRef = x.Reference(&ref)));
    }
    ZelVideoCodecImageDestruct(&ref);
    vpx_codec_destroy(&dec);
    return 0;
}
