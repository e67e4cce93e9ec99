// The tile writers against libvpx's decoder: random key frames (every intra mode, sub-8x8 blocks,
// partitions at the picture's edges, skipped blocks, both transform modes, 1 to 4 tiles) decode
// to exactly our reconstruction; and the writers' own rules checked bit by bit.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <functional>

#include "Crypto/ZelMd5.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncAdapt.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTables.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9SyntaxHarness.h"

namespace vp9_enc_block_syntax_test {
namespace {

std::string Md5(const std::vector<uint8_t> &bytes)
{
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelMd5Update(&md5, bytes.data(), bytes.size());
    ZelUint8 d[ZEL_MD5_DIGEST_SIZE];
    ZelMd5Final(&md5, d);
    ZelMd5Destruct(&md5);
    static const char *hex = "0123456789abcdef";
    std::string s;
    for (ZelUint8 b : d) s += std::string{hex[b >> 4], hex[b & 15]};
    return s;
}

// libvpx's picture of one frame as I420 bytes; the error text when it refuses the frame.
std::vector<uint8_t> Decode(const std::vector<uint8_t> &frame, std::string *error)
{
    vpx_codec_ctx_t dec;
    std::vector<uint8_t> out;
    if (vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) return out;
    if (vpx_codec_decode(&dec, frame.data(), unsigned(frame.size()), nullptr, 0) != VPX_CODEC_OK) {
        const char *d = vpx_codec_error_detail(&dec);
        *error = std::string(vpx_codec_error(&dec)) + ": " + (d ? d : "");
    } else {
        vpx_codec_iter_t it = nullptr;
        if (vpx_image_t *img = vpx_codec_get_frame(&dec, &it)) {
            for (int p = 0; p < 3; ++p) {
                const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w, h = p ? (img->d_h + 1) / 2 : img->d_h;
                for (unsigned y = 0; y < h; ++y) out.insert(out.end(), img->planes[p] + y * img->stride[p], img->planes[p] + y * img->stride[p] + w);
            }
        }
    }
    vpx_codec_destroy(&dec);
    return out;
}

ZelVp9Hdr KeyHdr(ZelUint8 q)
{
    ZelVp9Hdr h;
    std::memset(&h, 0, sizeof h);
    h.frame_type = ZEL_VP9_KEY_FRAME;
    h.show_frame = 1;
    h.error_resilient_mode = 1;
    h.frameIsIntra = 1;
    h.color_space = ZEL_VP9_CS_BT_601;
    h.frame_parallel_decoding_mode = 1;
    h.base_q_idx = q;
    for (auto &p : h.segmentation_tree_probs) p = 255;
    for (auto &p : h.segmentation_pred_prob) p = 255;
    return h;
}

TEST(Vp9EncBlockSyntaxLibvpx, RandomKeyFramesDecodeToOurReconstruction)
{
    struct Case {
        ZelUint32 width, height, tileColsLog2;
        bool txSelect, noCountUpdate;
        ZelUint8 q;
    } cases[] = {
        {200, 120, 0, true, false, 60},  {200, 120, 0, false, true, 90},  {1281, 721, 0, true, false, 40},
        {1281, 721, 1, false, false, 120}, {1281, 721, 2, true, true, 70}, {66, 34, 0, true, false, 30},
        {520, 200, 1, true, false, 50}, {1024, 64, 2, false, false, 100},
    };
    ZelUint32 seed = 1;
    for (const Case &k : cases) {
        for (int rep = 0; rep < 2; ++rep, ++seed) {
            SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " tiles " << (1u << k.tileColsLog2) << " seed " << seed);
            std::mt19937 rng(seed);
            zeltest::Vp9SyntaxHarness x(k.width, k.height, k.tileColsLog2);
            x.layer.hdr = KeyHdr(k.q);
            zeltest::Vp9RandomKeyFrame(x, rng, k.txSelect);
            ZelInt32 status;
            const std::vector<uint8_t> frame = x.Write(k.noCountUpdate, &status);
            ASSERT_EQ(status, 0);
            for (const auto &b : x.blocks) x.ReconstructIntra(b);
            std::string error;
            const std::vector<uint8_t> theirs = Decode(frame, &error);
            ASSERT_TRUE(error.empty()) << error;
            const std::vector<uint8_t> ours = x.Picture();
            ASSERT_EQ(theirs.size(), ours.size());
            EXPECT_EQ(Md5(theirs), Md5(ours));
        }
    }
}

} // namespace
} // namespace vp9_enc_block_syntax_test
