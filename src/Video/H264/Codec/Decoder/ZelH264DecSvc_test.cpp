// Scalable streams through the decode call: an x264 base layer under a layer of our own writers
// (subset SPS, PPS and scalable slice headers; the macroblock bits written here) whose
// macroblocks all take the base layer's mode. No independent decoder of such streams exists, so
// the layer above is compared with what the common inter-layer tools make of the decoded base
// layer: its 2:1 upsampling, or its copy for a layer of the same size, plus the residual the
// layer codes (or, over P pictures, the motion compensation and residual upsampling the tools
// make). Also layers partly outside their reference layer, a late layer above decoded into the
// other frame set, and the refusals of scalable slices and of IDR slices that are not intra.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Deblock.h"
#include "Video/H264/Codec/Common/ZelH264InterLayer.h"
#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Common/ZelH264Resample.h"
#include "Video/H264/Codec/Decoder/ZelH264DecLayer.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264_dec_svc_test {
namespace {

constexpr int kBaseW = 64, kBaseH = 48;
constexpr ZelUint8 kQp = 24;

// One NAL unit written bit by bit, then escaped as on the wire.
class Unit {
public:
    Unit() : bytes_(8192, 0) { ZelBitstreamConstruct(&bs, bytes_.data(), ZelUint(bytes_.size() - 8), 0); }
    void Ue(ZelUint32 v)
    {
        ZelUint32 n = 0;
        while ((v + 1) >> (n + 1) != 0) ++n;
        ZelPutBits(&bs, 0, n);
        ZelPutBits(&bs, v + 1, n + 1);
    }
    void Bits(const char *text)
    {
        for (const char *p = text; *p != '\0'; ++p) ZelPutOneBit(&bs, ZelUint(*p - '0'));
    }
    std::string Escaped() const
    {
        std::string out;
        int zeros = 0;
        const ZelUint n = (bs.bitPos + 7) / 8;
        for (ZelUint k = 0; k < n; ++k) {
            const ZelUint8 b = bytes_[k];
            if (k > 0 && zeros >= 2 && b <= 3) {
                out += '\3';
                zeros = 0;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            out += char(b);
        }
        return out;
    }
    ZelBitstream bs{};

private:
    std::vector<ZelUint8> bytes_;
};

ZelDataBuffer View(const std::string &bytes)
{
    ZelDataBuffer b{};
    b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(bytes.data()));
    b.length = ZelUint(bytes.size());
    return b;
}

int TypeOf(const std::string &unit) { return unit.empty() ? -1 : unit[0] & 0x1F; }

// The layer above: its size, its ids, and what its macroblocks carry.
struct Layer {
    const char *what;
    int width, height;
    ZelUint8 dependency, quality;
    ZelUint8 interLayerDeblocking; // disable_inter_layer_deblocking_filter_idc
    bool residual;                 // macroblock 0 codes a DC level of 1 in its first 4x4 block
    int outsideRows = 0;           // macroblock rows above and below the upsampled reference layer
};

class H264DecSvc : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264DecoderInitialize());
        ZEL_REQUIRE_H264_PEERS();
        // Intra pictures without deblocking: the base layer's decoded picture is then the very
        // picture its layer above predicts from (ffmpeg's output).
        zeltest::WriteFadingTexture(dir_.Path("base.yuv"), 2, kBaseW, kBaseH);
        const std::string stream =
            zeltest::X264Encode(dir_.Path("base.yuv"), "64x48", 2, dir_.Path("base.264"),
                                {"--profile", "baseline", "--qp", "26", "--keyint", "1", "--no-deblock"});
        ASSERT_FALSE(stream.empty());
        theirs_ = zeltest::FfmpegDecode(dir_.Path("base.264"), dir_.Path("base-ffmpeg.yuv"));
        ASSERT_FALSE(theirs_.empty());
        for (const std::string &u : zeltest::SplitAnnexB(stream)) {
            if (TypeOf(u) == 7) baseSps_ = u;
            if (TypeOf(u) == 8) basePps_ = u;
            if (TypeOf(u) == 5) baseIdr_.push_back(u);
        }
        ASSERT_EQ(baseIdr_.size(), 2u);
        log_ = std::make_unique<ZelLogCapture>("debug@ZelH264Decoder");
    }
    void TearDown() override
    {
        log_.reset();
        if (made_) ZelH264DecoderDestruct(&dec_);
        ZelH264DecoderUninitialize();
    }
    void Make(ZelAllocator *a, ZelUint32 layers = 2, ZelUint32 loopMode = 1)
    {
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        ZelH264DecCfgSetAnnexB(&cfg, 0);
        ZelH264DecCfgSetMaxSLyrs(&cfg, layers);
        ZelH264DecCfgSetDecLoopMode(&cfg, loopMode);
        ASSERT_EQ(ZelH264DecoderConstruct(&dec_, &cfg, a), &dec_);
        made_ = true;
    }
    ZelH264Status Feed(const std::string &unit, ZelUint32 *layers = nullptr, bool tl0 = true)
    {
        const ZelDataBuffer b = View(unit);
        return ZelH264DecoderDecode(&dec_, &b, tl0 ? 1 : 0, 0, layers);
    }
    // x264's pictures of smooth content moving by (3, 1) samples a picture, each predicted from
    // the one before (baseline, one reference, no deblocking); ffmpeg's decode into theirs.
    // With newDetail, a patch of fresh detail in every later picture gives intra macroblocks in
    // the P pictures, and x264 codes them under constrained intra prediction; with deblock, x264
    // filters its pictures.
    std::vector<std::string> MovingStream(int frames, std::string *theirs, bool newDetail = false, bool deblock = false)
    {
        std::string yuv;
        ZelUint32 seed = 12345;
        for (int f = 0; f < frames; ++f) {
            for (int y = 0; y < kBaseH; ++y)
                for (int x = 0; x < kBaseW; ++x) {
                    int v = 128 + int(60 * std::sin((x + 3 * f) / 6.0) + 40 * std::cos((y + f) / 5.0));
                    if (newDetail && f > 0 && x >= 16 && x < 48 && y >= 16 && y < 32) {
                        seed = seed * 1103515245u + 12345u;
                        v = int((seed >> 16) & 255);
                    }
                    yuv += char(v);
                }
            for (int c = 0; c < 2; ++c)
                for (int y = 0; y < kBaseH / 2; ++y)
                    for (int x = 0; x < kBaseW / 2; ++x) yuv += char(128 + (c == 0 ? x - y : y - x));
        }
        FILE *out = std::fopen(dir_.Path("moving.yuv").c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (out == nullptr) return {};
        std::fwrite(yuv.data(), 1, yuv.size(), out);
        std::fclose(out);
        std::vector<std::string> options{"--profile", "baseline", "--qp", "26", "--ref", "1", "--no-scenecut"};
        if (!deblock) options.push_back("--no-deblock");
        if (newDetail) options.push_back("--constrained-intra");
        const std::string stream =
            zeltest::X264Encode(dir_.Path("moving.yuv"), "64x48", frames, dir_.Path("moving.264"), options);
        *theirs = zeltest::FfmpegDecode(dir_.Path("moving.264"), dir_.Path("moving-ffmpeg.yuv"));
        std::vector<std::string> pictures;
        for (const std::string &u : zeltest::SplitAnnexB(stream)) {
            if (TypeOf(u) == 7) baseSps_ = u;
            if (TypeOf(u) == 8) basePps_ = u;
            if (TypeOf(u) == 5 || TypeOf(u) == 1) pictures.push_back(u);
        }
        EXPECT_EQ(pictures.size(), std::size_t(frames));
        EXPECT_FALSE(theirs->empty());
        return pictures;
    }

    // The layer above's subset SPS (id 1) and PPS (id 1). A quality layer shares the base
    // layer's frame list, which holds no reference picture in these intra-only streams.
    void WriteParameterSets(const Layer &l)
    {
        ZelH264HighLevelInitSps(&sub_, 83, 1, false, ZelUint(l.width), ZelUint(l.height), ZelUint16(l.width / 16),
                                ZelUint16(l.height / 16), l.quality != 0 ? 0 : 1, 33333333, 0);
        sub_.slice_header_restriction_flag = 1;
        sub_.extended_spatial_scalability_idc = 0;
        if (l.outsideRows != 0) {
            // The offsets count pairs of luma samples: 8 per macroblock row.
            sub_.extended_spatial_scalability_idc = 1;
            sub_.seq_ref_layer_chroma_phase_x_plus1_flag = sub_.chroma_phase_x_plus1_flag;
            sub_.seq_ref_layer_chroma_phase_y_plus1 = sub_.chroma_phase_y_plus1;
            sub_.seq_scaled_ref_layer_top_offset = ZelInt16(8 * l.outsideRows);
            sub_.seq_scaled_ref_layer_bottom_offset = ZelInt16(8 * l.outsideRows);
        }
        Unit s;
        ASSERT_NE(ZelH264HighLevelPutSps(&s.bs, &sub_, false), 0u);
        subsetSps_ = s.Escaped();
        ZelInitPps(&pps_, 1, 1, 0, kQp, 0);
        Unit p;
        ZelPutPpsRbsp(&p.bs, &pps_, false);
        pps1_ = p.Escaped();
    }
    // An EI slice of the whole layer, every macroblock in base mode without residual (cbp 0:
    // ue(v) 0), but for the residual case's first macroblock.
    // An EP slice (frame_num 1) sends each macroblock's residual_prediction_flag: set over an
    // inter macroblock of the reference layer.
    // With baseModeOverIntraOnly (EI), base_mode_flag is sent: set over intra macroblocks of the
    // reference layer, the others Intra_16x16 DC without residual as outside the reference layer.
    std::string UpperSlice(const Layer &l, ZelUint8 sliceType = ZEL_H264_SLICE_EI, int frameNum = -1, int idr = -1,
                           bool baseModeOverIntraOnly = false)
    {
        const bool p = sliceType == ZEL_H264_SLICE_EP;
        ZelH264EncLayerSyntax enc{};
        enc.nal.nal_ref_idc = 3;
        enc.nal.nal_unit_type = 20;
        enc.nal.idr_flag = ZelUint8(idr >= 0 ? idr : sliceType == ZEL_H264_SLICE_EI ? 1 : 0);
        enc.nal.dependency_id = l.dependency;
        enc.nal.quality_id = l.quality;
        enc.nal.output_flag = 1;
        enc.sps = &sub_;
        enc.pps = &pps_;
        enc.ref_layer_dq_id = ZelUint8(l.quality != 0 ? 0xFF : 0);
        enc.disable_inter_layer_deblocking_filter_idc = l.interLayerDeblocking;
        enc.deblocking = 1;
        Unit u;
        auto slice = std::make_unique<ZelH264EncSlice>();
        ZelInitSliceHeader(&enc, &slice->sh);
        slice->sh.slice_type = sliceType;
        slice->sh.disable_deblocking_filter_idc = 1;
        slice->sh.adaptive_base_mode_flag = baseModeOverIntraOnly ? 1 : 0;
        slice->sh.default_base_mode_flag = baseModeOverIntraOnly ? 0 : 1;
        slice->sh.adaptive_residual_prediction_flag = p ? 1 : 0;
        slice->sh.default_residual_prediction_flag = 0;
        slice->sh.frame_num = ZelUint16(frameNum >= 0 ? frameNum : p ? 1 : 0);
        slice->qp = kQp;
        slice->bitstream = u.bs;
        ZelPutSliceHeaderSvc(&enc, slice.get(), false);
        u.bs = slice->bitstream;
        const int mbs = (l.width / 16) * (l.height / 16);
        for (int m = 0; m < mbs; ++m) {
            const int row = m / (l.width / 16);
            const bool outside = row < l.outsideRows || row >= l.height / 16 - l.outsideRows;
            // The reference layer's macroblock as decoded (read only where the syntax needs it).
            const auto baseIntra = [&] { return dec_.sLyrData[0]->mbs[BaseMbOf(l, m)].mode <= ZEL_H264_MB_INTRA_MAX; };
            if (baseModeOverIntraOnly && !outside) {
                const bool intra = baseIntra();
                u.Bits(intra ? "1" : "0");
                if (intra) {
                    u.Ue(0);
                    continue;
                }
            }
            if (outside || baseModeOverIntraOnly) {
                // Outside the reference layer (EI slices only): Intra_16x16 DC without residual
                // (mb_type 3), DC chroma, mb_qp_delta 0, an empty DC block (nC 0).
                u.Ue(3);
                u.Ue(0);
                u.Bits("1" "1");
                continue;
            }
            if (p) {
                u.Ue(0); // mb_skip_run
                u.Bits(baseIntra() ? "0" : "1");
            }
            if (m == 0 && l.residual) {
                // cbp 1 (first 8x8 luma block; ue(v) 2 in the inter table), mb_qp_delta 0, then
                // the four 4x4 blocks: one trailing +1 at DC with no zeros before it, three empty.
                u.Ue(2);
                u.Ue(0);
                u.Bits("01" "0" "1");
                u.Bits("1" "1" "1");
            } else {
                u.Ue(0);
            }
        }
        ZelPutSliceTrailingBits(&u.bs, false);
        return u.Escaped();
    }
    // Picture k of a layer above that codes itself without inter-layer prediction: an IDR
    // picture of Intra_16x16 DC macroblocks without residual (flat 128), then P pictures of
    // skipped macroblocks, each predicted from the one before.
    std::string IndependentUpperSlice(const Layer &l, int k)
    {
        ZelH264EncLayerSyntax enc{};
        enc.nal.nal_ref_idc = 3;
        enc.nal.nal_unit_type = 20;
        enc.nal.idr_flag = ZelUint8(k == 0 ? 1 : 0);
        enc.nal.no_inter_layer_pred_flag = 1;
        enc.nal.dependency_id = l.dependency;
        enc.nal.output_flag = 1;
        enc.sps = &sub_;
        enc.pps = &pps_;
        enc.deblocking = 1;
        Unit u;
        auto slice = std::make_unique<ZelH264EncSlice>();
        ZelInitSliceHeader(&enc, &slice->sh);
        slice->sh.slice_type = k == 0 ? ZEL_H264_SLICE_EI : ZEL_H264_SLICE_EP;
        slice->sh.disable_deblocking_filter_idc = 1;
        slice->sh.frame_num = ZelUint16(k % 256);
        slice->qp = kQp;
        slice->bitstream = u.bs;
        ZelPutSliceHeaderSvc(&enc, slice.get(), false);
        u.bs = slice->bitstream;
        const int mbs = (l.width / 16) * (l.height / 16);
        if (k == 0) {
            for (int m = 0; m < mbs; ++m) {
                u.Ue(3); // Intra_16x16 DC, no residual
                u.Ue(0); // DC chroma
                u.Bits("1" "1"); // mb_qp_delta 0, an empty DC block
            }
        } else {
            u.Ue(ZelUint32(mbs)); // mb_skip_run over the picture
        }
        ZelPutSliceTrailingBits(&u.bs, false);
        return u.Escaped();
    }
    // The reference layer's macroblock under macroblock m of the layer above (inside its region).
    int BaseMbOf(const Layer &l, int m) const
    {
        const int w = l.width / 16, bw = kBaseW / 16;
        const int mx = m % w, my = std::max(0, m / w - l.outsideRows);
        const int ratio = l.width == 2 * kBaseW ? 2 : 1;
        return std::min(my / ratio, kBaseH / 16 - 1) * bw + mx / ratio;
    }
    // The whole access unit of picture k: the base layer's IDR slice, then the layer above.
    ZelH264Status FeedPicture(int k, const std::string &upper, ZelUint32 *layers)
    {
        const ZelH264Status st = Feed(baseIdr_[std::size_t(k)], layers);
        if (st != ZEL_H264_STATUS_Success) return st;
        EXPECT_EQ(*layers, 1u);
        return Feed(upper, layers);
    }
    void FeedParameterSets()
    {
        for (const std::string *u : {&baseSps_, &basePps_, &subsetSps_, &pps1_})
            ASSERT_EQ(Feed(*u), ZEL_H264_STATUS_Success) << TypeOf(*u);
    }

    // What the layer above must hold: the base layer's picture, filtered with the layer's
    // inter-layer settings, upsampled at 2:1 or copied, plus the residual case's +3 (a DC level
    // of 1 at qp 24 dequantises to 160, and the transform gives (160 + 32) >> 6 everywhere).
    std::vector<ZelUint8> Expected(const Layer &l)
    {
        ZelH264DecSLyrData &b = *dec_.sLyrData[0];
        const ZelVideoCodecImage &base = b.curPic->image;
        ZelVideoCodecImage copy{};
        EXPECT_EQ(ZelVideoCodecImageConstruct(&copy, base.width, base.height, 32, 16, 0, false, 0, ledger_), &copy);
        for (ZelUint32 y = 0; y < base.height; ++y)
            std::memcpy(copy.lumaOrigin + y * copy.lumaPitch, base.lumaOrigin + y * base.lumaPitch, base.width);
        for (ZelUint32 y = 0; y < base.height / 2; ++y) {
            std::memcpy(copy.uOrigin + y * copy.chromaPitch, base.uOrigin + y * base.chromaPitch, base.width / 2);
            std::memcpy(copy.vOrigin + y * copy.chromaPitch, base.vOrigin + y * base.chromaPitch, base.width / 2);
        }
        const bool dyadic = l.width == 2 * kBaseW;
        if (dyadic && l.interLayerDeblocking != 1) {
            std::vector<ZelH264MbRecord> mbs(b.mbs, b.mbs + b.numMbs);
            for (ZelH264MbRecord &m : mbs) m.deblocked = 0;
            ZelH264DeblockMbRange_(&copy, mbs.data(), b.mbAvailMap, b.mbWidth, 0, b.numMbs - 1, 0,
                                   l.interLayerDeblocking, 0, 0);
        }
        const int w = l.width, h = l.height;
        std::vector<ZelUint8> out(std::size_t(w * h * 3 / 2));
        ZelUint8 *y0 = out.data(), *u0 = y0 + w * h, *v0 = u0 + w * h / 4;
        ZelSvcResampleParams params{};
        params.chromaPhaseX = params.refChromaPhaseX = 0;
        params.chromaPhaseY = params.refChromaPhaseY = 0;
        ZelSvcSetResamplePhases_(&params, 1);
        auto work = std::make_unique<ZelSvcIntraBlWork>();
        for (int my = 0; my < h / 16; ++my)
            for (int mx = 0; mx < w / 16; ++mx) {
                ZelUint8 *py = y0 + 16 * my * w + 16 * mx, *pu = u0 + 8 * my * (w / 2) + 8 * mx,
                         *pv = v0 + 8 * my * (w / 2) + 8 * mx;
                if (dyadic) {
                    EXPECT_EQ(ZelResampleIntraBl1To2_(&params, &copy, b.mbs, b.mbWidth, b.mbHeight, ZelUint32(mx),
                                                      ZelUint32(my), work.get(), 0, py, pu, pv, w, w / 2),
                              0);
                } else {
                    ZelResampleIntraBlCopy_(&copy, &b.mbs[ZelUint32(mx + my * int(b.mbWidth))], py, pu, pv, w, w / 2);
                }
            }
        AddResidual(l, y0, w);
        ZelVideoCodecImageDestruct(&copy);
        return out;
    }
    // What a 2:1 EP layer in base mode with residual prediction over inter macroblocks must hold,
    // from the tools: the reference layer's records mapped, each inter macroblock's 4x4 blocks
    // predicted from the layer's reference picture with the mapped vectors, plus its quadrant of
    // the reference layer's residual; intra macroblocks upsampled.
    std::vector<ZelUint8> ExpectedDyadicEp(const ZelVideoCodecImage &ref)
    {
        const ZelH264DecSLyrData &b = *dec_.sLyrData[0];
        const int w = 2 * kBaseW, h = 2 * kBaseH, mw = w / 16, mh = h / 16;
        std::vector<ZelH264MbRecord> el(std::size_t(mw * mh));
        const ZelInt32 none[4] = {0, 0, 0, 0};
        EXPECT_EQ(ZelMbPredictFromBl2To3_(0, none, 1, 0, el.data(), b.mbs, ZelUint32(mw), ZelUint32(mh), b.mbWidth,
                                          b.mbHeight, 0, ZelUint32(mw * mh), 1),
                  0);
        std::vector<ZelUint8> out(std::size_t(w * h * 3 / 2));
        ZelUint8 *y0 = out.data(), *u0 = y0 + w * h, *v0 = u0 + w * h / 4;
        ZelSvcResampleParams params{};
        ZelSvcSetResamplePhases_(&params, 1);
        auto work = std::make_unique<ZelSvcIntraBlWork>();
        const ZelInt32 lp = ZelInt32(ref.lumaPitch), cp = ZelInt32(ref.chromaPitch);
        for (int my = 0; my < mh; ++my)
            for (int mx = 0; mx < mw; ++mx) {
                const ZelH264MbRecord &e = el[std::size_t(my * mw + mx)];
                const ZelH264MbRecord &bl = b.mbs[ZelUint32(my / 2) * b.mbWidth + ZelUint32(mx / 2)];
                ZelUint8 *py = y0 + 16 * my * w + 16 * mx, *pu = u0 + 8 * my * (w / 2) + 8 * mx,
                         *pv = v0 + 8 * my * (w / 2) + 8 * mx;
                if (e.mode <= ZEL_H264_MB_INTRA_MAX) {
                    EXPECT_EQ(ZelResampleIntraBl1To2_(&params, &b.curPic->image, b.mbs, b.mbWidth, b.mbHeight,
                                                      ZelUint32(mx), ZelUint32(my), work.get(), 0, py, pu, pv, w,
                                                      w / 2),
                              0);
                    continue;
                }
                for (int z = 0; z < 16; ++z) {
                    const int q = z / 4, i = z % 4, x4 = 2 * (q % 2) + i % 2, y4 = 2 * (q / 2) + i / 2;
                    const ZelH264Mv mv = e.mvL0[z];
                    const ZelUint8 *src = ref.lumaOrigin + (16 * my + 4 * y4 + (mv.y >> 2)) * lp + 16 * mx + 4 * x4 +
                                          (mv.x >> 2);
                    ZelUint8 *dst = py + 4 * y4 * w + 4 * x4;
                    if (((mv.x | mv.y) & 3) != 0) {
                        ZelH264LumaMc_C_(src, lp, dst, w, mv.x & 3, mv.y & 3, 4, 4);
                    } else {
                        for (int r = 0; r < 4; ++r) std::memcpy(dst + r * w, src + r * lp, 4);
                    }
                    const ZelInt32 c = (8 * my + 2 * y4 + (mv.y >> 3)) * cp + 8 * mx + 2 * x4 + (mv.x >> 3);
                    ZelH264ChromaMc_C_(ref.uOrigin + c, cp, pu + 2 * y4 * (w / 2) + 2 * x4, w / 2, mv.x & 7, mv.y & 7,
                                       2, 2);
                    ZelH264ChromaMc_C_(ref.vOrigin + c, cp, pv + 2 * y4 * (w / 2) + 2 * x4, w / 2, mv.x & 7, mv.y & 7,
                                       2, 2);
                }
                if (bl.mode == ZEL_H264_MB_PSKIP || (bl.coded_block_pattern == 0 && !bl.residual_prediction_flag))
                    continue;
                ZelInt16 ry[256], rcb[64], rcr[64];
                ZelUpsampleResidual1To2_(b.resReconImg, &params, bl.transform_size_8x8_flag, bl.lumaOffset,
                                         bl.chromaOffset, ZelUint32(mx & 1), ZelUint32(my & 1), ry, rcb, rcr);
                const auto add = [](ZelUint8 &sample, int r) { sample = ZelUint8(std::clamp(sample + r, 0, 255)); };
                for (int y = 0; y < 16; ++y)
                    for (int i = 0; i < 16; ++i) add(py[y * w + i], ry[16 * y + i]);
                for (int y = 0; y < 8; ++y)
                    for (int i = 0; i < 8; ++i) {
                        add(pu[y * (w / 2) + i], rcb[8 * y + i]);
                        add(pv[y * (w / 2) + i], rcr[8 * y + i]);
                    }
            }
        return out;
    }
    static void AddResidual(const Layer &l, ZelUint8 *luma, int pitch)
    {
        if (!l.residual) return;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) luma[y * pitch + x] = ZelUint8(std::min(255, luma[y * pitch + x] + 3));
    }
    // Samples of the layer's picture that differ from expected.
    static int Diffs(const ZelVideoCodecImage &img, const std::vector<ZelUint8> &expected, int w, int h)
    {
        const std::string bytes(expected.begin(), expected.end());
        return zeltest::PictureDiffs(img, bytes, 0, w, h, 0, 0);
    }

    ZelLedgerAllocator ledger_;
    ZelH264Decoder dec_{};
    bool made_ = false;
    ZelTempDir dir_{"h264decsvc"};
    std::string theirs_, baseSps_, basePps_, subsetSps_, pps1_;
    std::vector<std::string> baseIdr_;
    ZelH264Sps sub_{};
    ZelH264Pps pps_{};
    std::unique_ptr<ZelLogCapture> log_;
};

// Two pictures of each kind of layer above: 2:1 with and without the inter-layer filter, with
// residual; a spatial layer and a quality layer of the base layer's size.
TEST_F(H264DecSvc, BaseModeLayersEqualTheInterLayerToolsOnTheDecodedBase)
{
    const Layer layers[] = {
        {"2:1, no inter-layer filter", 128, 96, 1, 0, 1, false},
        {"2:1, inter-layer filter", 128, 96, 1, 0, 0, false},
        {"2:1 with residual", 128, 96, 1, 0, 1, true},
        {"same size, spatial layer", 64, 48, 1, 0, 1, false},
        {"quality layer", 64, 48, 0, 1, 1, false},
        {"quality layer with residual", 64, 48, 0, 1, 1, true},
    };
    for (const Layer &l : layers) {
        SCOPED_TRACE(l.what);
        if (made_) ZelH264DecoderDestruct(&dec_);
        made_ = false;
        Make(ledger_);
        WriteParameterSets(l);
        FeedParameterSets();
        const std::string upper = UpperSlice(l);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            ZelUint32 layers = 0;
            ASSERT_EQ(FeedPicture(k, upper, &layers), ZEL_H264_STATUS_Success);
            EXPECT_EQ(layers, 2u);
            const ZelH264DecSLyrData &b = *dec_.sLyrData[0], &x = *dec_.sLyrData[1];
            EXPECT_EQ(x.resamplingMode, l.width == 2 * kBaseW ? 1u : 0u);
            EXPECT_EQ(x.decodedMbs, x.numMbs);
            if (l.quality != 0) {
                EXPECT_EQ(x.curPic, b.curPic) << "a quality layer refines its reference layer's picture";
                EXPECT_EQ(x.frameList, b.frameList);
            } else {
                EXPECT_NE(x.curPic, b.curPic);
                EXPECT_EQ(zeltest::PictureDiffs(b.curPic->image, theirs_, k, kBaseW, kBaseH, 0, 0), 0)
                    << "the base layer as ffmpeg decodes it";
            }
            if (l.quality == 0) {
                EXPECT_EQ(Diffs(x.curPic->image, Expected(l), l.width, l.height), 0);
            } else {
                // The base layer's picture is the quality layer's now: ffmpeg's decode of the base
                // layer is what it refined.
                const std::size_t size = std::size_t(kBaseW * kBaseH * 3 / 2);
                std::vector<ZelUint8> expected(theirs_.begin() + std::ptrdiff_t(std::size_t(k) * size),
                                               theirs_.begin() + std::ptrdiff_t(std::size_t(k + 1) * size));
                AddResidual(l, expected.data(), l.width);
                EXPECT_EQ(Diffs(x.curPic->image, expected, l.width, l.height), 0);
            }
        }
    }
}

// Scalable slices the call refuses, each with its status and line; the call ends with it.
TEST_F(H264DecSvc, RefusalsOfScalableSlices)
{
    const Layer dyadic{"2:1", 128, 96, 1, 0, 1, false};
    const Layer wide{"1.5 times as wide", 96, 48, 1, 0, 1, false};
    const Layer quality{"quality layer", 64, 48, 0, 1, 1, false};
    struct Case {
        const char *what;
        Layer layer;
        ZelUint32 decodedLayers;
        int before;        // access units decoded before: -1 none, 0 the base layer, 1 a whole one and a base layer
        int cut;           // the unit's bytes kept (0: all)
        ZelUint8 sliceType;
        ZelH264Status status;
        const char *line;
        ZelUint32 layersOut; // the layer index of a refused slice, 0 when it has none
    };
    const Case cases[] = {
        {"neither the same size nor twice the size", wide, 2, 0, 0, ZEL_H264_SLICE_EI,
         ZEL_H264_STATUS_UnsupportedSpatialScalability, "Unsupported spatial scalability type", 1},
        {"a layer above before its base layer", dyadic, 2, -1, 0, ZEL_H264_SLICE_EI, ZEL_H264_STATUS_MissingBaseLayer,
         "Missing base layer", 0},
        {"a layer beyond the layers decoded", dyadic, 1, 0, 0, ZEL_H264_SLICE_EI,
         ZEL_H264_STATUS_InvalidDependencyQualityLayer, "Invalid dependency/quality layer", 0},
        {"a scalable extension cut short", dyadic, 2, 0, 3, ZEL_H264_SLICE_EI, ZEL_H264_STATUS_InvalidBitstream,
         "Invalid bitstream", 0},
        {"a quality layer's P slice over an IDR picture", quality, 2, 1, 0, ZEL_H264_SLICE_EP,
         ZEL_H264_STATUS_MissingReferenceFrame, "Missing a reference frame", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (made_) ZelH264DecoderDestruct(&dec_);
        made_ = false;
        Make(ledger_, c.decodedLayers);
        WriteParameterSets(c.layer);
        FeedParameterSets();
        ZelUint32 layers = 9;
        if (c.before == 1) {
            ASSERT_EQ(FeedPicture(0, UpperSlice(c.layer), &layers), ZEL_H264_STATUS_Success);
            ASSERT_EQ(layers, 2u);
        }
        if (c.before >= 0) {
            ASSERT_EQ(Feed(baseIdr_[std::size_t(c.before)], &layers), ZEL_H264_STATUS_Success);
        }
        std::string upper = UpperSlice(c.layer, c.sliceType);
        if (c.cut != 0) upper.resize(std::size_t(c.cut));
        log_->records.clear();
        EXPECT_EQ(Feed(upper, &layers), c.status);
        EXPECT_GE(log_->Count(c.line), 1u);
        EXPECT_EQ(layers, c.layersOut);
    }
}

// The record of the layer above held a 2:1 spatial layer, checked when it came. A quality layer
// of that size under the same parameter sets (so no size change calls for a check) must not
// refine the base layer's picture, half its size, in place: it is refused like any quality layer
// of another size than its reference layer, and the decoder is whole afterwards.
TEST_F(H264DecSvc, AQualityLayerOfAnotherSizeThanItsReferenceLayerIsRefused)
{
    const Layer spatial{"2:1", 128, 96, 1, 0, 1, false};
    const Layer quality{"quality layer of the 2:1 layer's size", 128, 96, 0, 1, 1, false};
    Make(ledger_);
    WriteParameterSets(spatial);
    FeedParameterSets();
    ZelUint32 layers = 0;
    ASSERT_EQ(FeedPicture(0, UpperSlice(spatial), &layers), ZEL_H264_STATUS_Success);
    ASSERT_EQ(Feed(baseIdr_[1], &layers), ZEL_H264_STATUS_Success);
    log_->records.clear();
    EXPECT_EQ(Feed(UpperSlice(quality), &layers), ZEL_H264_STATUS_UnsupportedSpatialScalability);
    EXPECT_GE(log_->Count("Unsupported spatial scalability type"), 1u);
    EXPECT_NE(dec_.sLyrData[1]->curPic, dec_.sLyrData[0]->curPic);
    // The same slice as the first picture of a decoder checks the sizes as they come.
    if (made_) ZelH264DecoderDestruct(&dec_);
    made_ = false;
    Make(ledger_);
    WriteParameterSets(quality);
    FeedParameterSets();
    ASSERT_EQ(Feed(baseIdr_[0], &layers), ZEL_H264_STATUS_Success);
    EXPECT_EQ(Feed(UpperSlice(quality), &layers), ZEL_H264_STATUS_UnsupportedSpatialScalability);
    // The spatial layer's pictures decode again.
    WriteParameterSets(spatial);
    FeedParameterSets();
    ASSERT_EQ(FeedPicture(1, UpperSlice(spatial), &layers), ZEL_H264_STATUS_Success);
    EXPECT_EQ(layers, 2u);
}

// A layer whose picture was concealed before any of its slices came takes the reference layer's
// modes and picture again at its first slice: its macroblock records, left in any state by the
// concealment, are mapped anew.
TEST_F(H264DecSvc, ConcealedPictureIsPreparedAgain)
{
    const Layer l{"2:1", 128, 96, 1, 0, 1, false};
    Make(ledger_);
    WriteParameterSets(l);
    FeedParameterSets();
    const std::string upper = UpperSlice(l);
    ZelUint32 layers = 0;
    ASSERT_EQ(FeedPicture(0, upper, &layers), ZEL_H264_STATUS_Success);
    ZelH264DecSLyrData &x = *dec_.sLyrData[1];
    ZelH264CodecImage *image = x.curPic;
    ASSERT_EQ(Feed(baseIdr_[1], &layers), ZEL_H264_STATUS_Success);
    // What concealment leaves: the picture begun (same frame_num) in an image of the layer,
    // nothing of it decoded by a slice, and records that no longer describe the reference layer.
    x.curPic = image;
    x.decodedMbs = 0;
    x.concealed = 1;
    for (ZelUint32 a = 0; a < x.numMbs; ++a) {
        x.mbs[a].mode = ZEL_H264_MB_INTER;
        x.mbs[a].decoded = 0;
    }
    ASSERT_EQ(Feed(upper, &layers), ZEL_H264_STATUS_Success);
    EXPECT_EQ(layers, 2u);
    EXPECT_EQ(x.concealed, 0);
    EXPECT_EQ(x.mbs[0].mode, ZEL_H264_MB_INTRABL);
    EXPECT_EQ(Diffs(x.curPic->image, Expected(l), l.width, l.height), 0);
}

// Every refused allocation while a decoder is built and decodes a two-layer access unit leaves
// nothing behind once the decoder is destroyed.
TEST_F(H264DecSvc, FailedAllocationsLeaveNothing)
{
    const Layer l{"2:1 with residual", 128, 96, 1, 0, 0, true};
    WriteParameterSets(l);
    const std::string upper = UpperSlice(l);
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        ZelH264DecCfgSetAnnexB(&cfg, 0);
        ZelH264DecCfgSetMaxSLyrs(&cfg, 2);
        ZelH264Decoder d{};
        if (ZelH264DecoderConstruct(&d, &cfg, ledger) == nullptr) return;
        const std::string *units[] = {&baseSps_, &basePps_, &subsetSps_, &pps1_, &baseIdr_[0], &upper, &baseIdr_[1], &upper};
        for (const std::string *u : units) {
            const ZelDataBuffer b = View(*u);
            ZelUint32 layers = 0;
            (void)ZelH264DecoderDecode(&d, &b, 1, 0, &layers);
        }
        ZelH264DecoderDestruct(&d);
    });
}

// A spatial layer of the base layer's size whose macroblocks all take the base layer's mode and
// motion and predict their residual from it reproduces the base layer, over an IDR picture
// (intra-BL copies) and a P picture (the base layer's vectors into the layer's own reference
// picture, plus the base layer's residual): ffmpeg's decode of the base layer, exactly.
TEST_F(H264DecSvc, SameSizeLayerOverAPPictureReproducesTheBase)
{
    std::string theirs;
    const std::vector<std::string> pictures = MovingStream(2, &theirs);
    ASSERT_EQ(pictures.size(), 2u);
    ASSERT_EQ(TypeOf(pictures[1]), 1);
    const Layer l{"same size", kBaseW, kBaseH, 1, 0, 1, false};
    Make(ledger_);
    WriteParameterSets(l);
    FeedParameterSets();
    int inter = 0;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        ZelUint32 layers = 0;
        ASSERT_EQ(Feed(pictures[std::size_t(k)], &layers), ZEL_H264_STATUS_Success);
        // The slice above follows the base layer's macroblocks as decoded.
        const std::string upper = UpperSlice(l, k == 0 ? ZEL_H264_SLICE_EI : ZEL_H264_SLICE_EP);
        ASSERT_EQ(Feed(upper, &layers), ZEL_H264_STATUS_Success);
        EXPECT_EQ(layers, 2u);
        const ZelH264DecSLyrData &b = *dec_.sLyrData[0], &x = *dec_.sLyrData[1];
        EXPECT_EQ(zeltest::PictureDiffs(b.curPic->image, theirs, k, kBaseW, kBaseH, 0, 0), 0);
        EXPECT_EQ(zeltest::PictureDiffs(x.curPic->image, theirs, k, kBaseW, kBaseH, 0, 0), 0);
        EXPECT_NE(x.curPic, b.curPic);
        for (ZelUint32 a = 0; a < b.numMbs; ++a) inter += b.mbs[a].mode > ZEL_H264_MB_INTRA_MAX ? 1 : 0;
        // The base layer's kept chroma residual grew by its edge samples on every side.
        const ZelVideoCodecImage &res = *b.resReconImg;
        const int cw = kBaseW / 2, ch = kBaseH / 2, cp = int(res.chromaPitch);
        int edges = 0;
        for (const ZelInt16 *o : {res.uOriginS16, res.vOriginS16}) {
            for (int y = -1; y <= ch; ++y) {
                const ZelInt16 *row = o + std::clamp(y, 0, ch - 1) * cp;
                EXPECT_EQ(o[y * cp - 1], row[0]) << y;
                EXPECT_EQ(o[y * cp + cw], row[cw - 1]) << y;
                edges += row[0] != 0 || row[cw - 1] != 0;
            }
            for (int xx = 0; xx < cw; ++xx) {
                EXPECT_EQ(o[-cp + xx], o[xx]);
                EXPECT_EQ(o[ch * cp + xx], o[(ch - 1) * cp + xx]);
                edges += o[xx] != 0;
            }
        }
        if (k == 1) {
            EXPECT_GT(edges, 0) << "the residual has samples on its edges";
        }
    }
    EXPECT_GT(inter, 0) << "the P picture has inter macroblocks";
}

// A 2:1 layer with a macroblock row above and below its upsampled reference layer: the rows
// inside take the reference layer's modes and samples exactly as a layer without offsets does
// (the inter-layer tools on the decoded base), the rows outside are coded on their own
// (Intra_16x16 DC: flat 128 in the top row, the mean of the samples above in the bottom one).
// Two pictures, so the second maps onto records that the first left decoded.
TEST_F(H264DecSvc, LayerPartlyOutsideItsReferenceLayer)
{
    const Layer inside{"2:1", 128, 96, 1, 0, 1, false};
    Layer l{"2:1 with a row outside above and below", 128, 128, 1, 0, 1, false};
    l.outsideRows = 1;
    Make(ledger_);
    WriteParameterSets(l);
    FeedParameterSets();
    const std::string upper = UpperSlice(l);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        ZelUint32 layers = 0;
        ASSERT_EQ(FeedPicture(k, upper, &layers), ZEL_H264_STATUS_Success);
        ASSERT_EQ(layers, 2u);
        const ZelH264DecSLyrData &x = *dec_.sLyrData[1];
        EXPECT_EQ(x.resamplingMode, 1u);
        EXPECT_EQ(x.scaledRefLayerOffsets[1], 1);
        EXPECT_EQ(x.scaledRefLayerOffsets[3], 1);
        for (ZelUint32 a = 0; a < x.numMbs; ++a) {
            const bool outside = a < x.mbWidth || a >= x.numMbs - x.mbWidth;
            EXPECT_EQ(x.mbs[a].mode, outside ? ZEL_H264_MB_INTRA16x16 : ZEL_H264_MB_INTRABL) << a;
        }
        const ZelVideoCodecImage &img = x.curPic->image;
        const std::vector<ZelUint8> expected = Expected(inside);
        EXPECT_EQ(zeltest::PictureDiffs(img, std::string(expected.begin(), expected.end()), 0, 128, 96, 0, 16), 0);
        const std::string flat(std::size_t(128 * 16 * 3 / 2), char(128));
        EXPECT_EQ(zeltest::PictureDiffs(img, flat, 0, 128, 16, 0, 0), 0) << "the top row";
        int bottomDiffs = 0;
        const ZelInt32 pitch = ZelInt32(img.lumaPitch);
        for (int mx = 0; mx < 8; ++mx) {
            // Above, and left from the second macroblock on (its samples are its own DC).
            const ZelUint8 *above = img.lumaOrigin + 111 * pitch + 16 * mx;
            int sum = 0, n = 16;
            for (int i = 0; i < 16; ++i) sum += above[i];
            if (mx > 0) {
                for (int i = 0; i < 16; ++i) sum += img.lumaOrigin[(112 + i) * pitch + 16 * mx - 1];
                n = 32;
            }
            const int dc = (sum + n / 2) / n;
            for (int y = 112; y < 128; ++y)
                for (int i = 0; i < 16; ++i) bottomDiffs += img.lumaOrigin[y * pitch + 16 * mx + i] != dc;
        }
        EXPECT_EQ(bottomDiffs, 0) << "the bottom row";
    }
}

// A 2:1 EP layer in base mode over a P picture of the reference layer: its inter macroblocks take
// the reference layer's partitions and doubled vectors into the layer's own reference picture,
// plus the reference layer's residual upsampled (residual_prediction_flag), its intra
// macroblocks the upsampled texture. The picture equals the inter-layer tools applied directly:
// the mapping of the reference layer's records, motion compensation 4x4 block by block, the
// residual upsampling of each quadrant, intra-BL upsampling.
TEST_F(H264DecSvc, DyadicEpLayerOverInterMacroblocks)
{
    std::string theirs;
    const std::vector<std::string> pictures = MovingStream(2, &theirs, true);
    ASSERT_EQ(pictures.size(), 2u);
    const Layer l{"2:1", 2 * kBaseW, 2 * kBaseH, 1, 0, 1, false};
    Make(ledger_);
    WriteParameterSets(l);
    FeedParameterSets();
    ZelUint32 layers = 0;
    ASSERT_EQ(Feed(pictures[0], &layers), ZEL_H264_STATUS_Success);
    ASSERT_EQ(Feed(UpperSlice(l), &layers), ZEL_H264_STATUS_Success);
    ASSERT_EQ(layers, 2u);
    const ZelH264CodecImage *reference = dec_.sLyrData[1]->curPic;
    ASSERT_EQ(Feed(pictures[1], &layers), ZEL_H264_STATUS_Success);
    ASSERT_EQ(Feed(UpperSlice(l, ZEL_H264_SLICE_EP), &layers), ZEL_H264_STATUS_Success);
    ASSERT_EQ(layers, 2u);
    const ZelH264DecSLyrData &b = *dec_.sLyrData[0], &x = *dec_.sLyrData[1];
    ASSERT_EQ(zeltest::PictureDiffs(b.curPic->image, theirs, 1, kBaseW, kBaseH, 0, 0), 0);
    int inter = 0, residual = 0, moved = 0;
    for (ZelUint32 a = 0; a < b.numMbs; ++a) {
        const ZelH264MbRecord &m = b.mbs[a];
        inter += m.mode > ZEL_H264_MB_INTRA_MAX;
        residual += m.mode > ZEL_H264_MB_INTRA_MAX && m.coded_block_pattern != 0;
        moved += m.mode > ZEL_H264_MB_INTRA_MAX && (m.mvL0[0].x & 3) != 0;
    }
    EXPECT_GT(inter, 0);
    EXPECT_GT(residual, 0) << "inter macroblocks with residual to predict from";
    EXPECT_GT(moved, 0) << "vectors at fractions of a sample";
    EXPECT_NE(x.curPic, reference);
    EXPECT_EQ(Diffs(x.curPic->image, ExpectedDyadicEp(reference->image), l.width, l.height), 0);
}

// A 2:1 EI layer over a P picture coded under constrained intra prediction: intra-BL over the
// reference layer's intra macroblocks, Intra_16x16 of its own over the inter ones. The intra-BL
// macroblocks equal the upsampling of ffmpeg's decode of the reference layer (which reads intra
// samples only), in multiple-loop decoding (a new reference picture) and in single-loop decoding,
// where the reference layer's inter macroblocks are never reconstructed.
TEST_F(H264DecSvc, DyadicEiLayerOverConstrainedIntraMacroblocks)
{
    std::string theirs;
    const std::vector<std::string> pictures = MovingStream(2, &theirs, true);
    ASSERT_EQ(pictures.size(), 2u);
    const Layer l{"2:1", 2 * kBaseW, 2 * kBaseH, 1, 0, 1, false};
    for (const bool newReferencePicture : {true, false}) {
        SCOPED_TRACE(newReferencePicture ? "multiple loop" : "single loop");
        if (made_) ZelH264DecoderDestruct(&dec_);
        made_ = false;
        Make(ledger_);
        WriteParameterSets(l);
        FeedParameterSets();
        ZelUint32 layers = 0;
        ASSERT_EQ(Feed(pictures[0], &layers), ZEL_H264_STATUS_Success);
        ASSERT_EQ(Feed(UpperSlice(l), &layers), ZEL_H264_STATUS_Success);
        // Every picture the reference layer may decode its second picture into starts flat, so
        // that what single-loop decoding leaves unreconstructed reads as that value (ffmpeg's
        // decode of those macroblocks holds other values) rather than as memory never written.
        const ZelFrameList &pictureList = *dec_.sLyrData[0]->frameList;
        const auto held = [&](const ZelH264CodecImage *p) {
            for (ZelInt32 i = 0; i < pictureList.numShortTerm; ++i)
                if (pictureList.shortTermList[i] == p) return true;
            for (ZelInt32 i = 0; i < pictureList.numLongTerm; ++i)
                if (pictureList.longTermList[i] == p) return true;
            return false;
        };
        for (ZelUint32 i = 0; i <= pictureList.numImages; ++i) {
            ZelH264CodecImage *p = i < pictureList.numImages ? pictureList.images[i] : pictureList.disposablePicBuf;
            if (p == nullptr || held(p)) continue;
            const ZelVideoCodecImage &img = p->image;
            for (ZelUint32 y = 0; y < img.height; ++y) std::memset(img.lumaOrigin + y * img.lumaPitch, 0, img.width);
            for (ZelUint32 y = 0; y < img.height / 2; ++y) {
                std::memset(img.uOrigin + y * img.chromaPitch, 0, img.width / 2);
                std::memset(img.vOrigin + y * img.chromaPitch, 0, img.width / 2);
            }
        }
        ASSERT_EQ(Feed(pictures[1], &layers, newReferencePicture), ZEL_H264_STATUS_Success);
        const std::string upper = UpperSlice(l, ZEL_H264_SLICE_EI, 1, 0, true);
        ASSERT_EQ(Feed(upper, &layers, newReferencePicture), ZEL_H264_STATUS_Success);
        ASSERT_EQ(layers, 2u);
        const ZelH264DecSLyrData &b = *dec_.sLyrData[0], &x = *dec_.sLyrData[1];
        ASSERT_NE(b.pps, nullptr);
        EXPECT_EQ(b.pps->constrained_intra_pred_flag, 1);
        const int multiLoopDiffs = zeltest::PictureDiffs(b.curPic->image, theirs, 1, kBaseW, kBaseH, 0, 0);
        if (newReferencePicture) {
            EXPECT_EQ(multiLoopDiffs, 0);
        } else {
            EXPECT_GT(multiLoopDiffs, 0) << "inter macroblocks of the reference layer left unreconstructed";
        }
        ZelVideoCodecImage decoded{};
        ASSERT_EQ(ZelVideoCodecImageConstruct(&decoded, kBaseW, kBaseH, 32, 16, 0, false, 0, ledger_), &decoded);
        const std::size_t frame = std::size_t(kBaseW * kBaseH * 3 / 2);
        const char *f = theirs.data() + frame;
        for (int y = 0; y < kBaseH; ++y)
            std::memcpy(decoded.lumaOrigin + y * ZelInt32(decoded.lumaPitch), f + y * kBaseW, kBaseW);
        for (int y = 0; y < kBaseH / 2; ++y) {
            const int cw = kBaseW / 2;
            std::memcpy(decoded.uOrigin + y * ZelInt32(decoded.chromaPitch), f + kBaseW * kBaseH + y * cw, std::size_t(cw));
            std::memcpy(decoded.vOrigin + y * ZelInt32(decoded.chromaPitch),
                        f + kBaseW * kBaseH * 5 / 4 + y * cw, std::size_t(cw));
        }
        ZelSvcResampleParams params{};
        ZelSvcSetResamplePhases_(&params, 1);
        auto work = std::make_unique<ZelSvcIntraBlWork>();
        const ZelVideoCodecImage &img = x.curPic->image;
        const ZelInt32 lp = ZelInt32(img.lumaPitch), cp = ZelInt32(img.chromaPitch);
        int intraBl = 0, own = 0, diffs = 0;
        for (int my = 0; my < l.height / 16; ++my)
            for (int mx = 0; mx < l.width / 16; ++mx) {
                const ZelUint32 a = ZelUint32(my * (l.width / 16) + mx);
                const ZelUint8 *py = img.lumaOrigin + 16 * my * lp + 16 * mx;
                if (b.mbs[BaseMbOf(l, int(a))].mode <= ZEL_H264_MB_INTRA_MAX) {
                    ++intraBl;
                    EXPECT_EQ(x.mbs[a].mode, ZEL_H264_MB_INTRABL) << a;
                    ZelUint8 ey[256], eu[64], ev[64];
                    EXPECT_EQ(ZelResampleIntraBl1To2_(&params, &decoded, b.mbs, b.mbWidth, b.mbHeight, ZelUint32(mx),
                                                      ZelUint32(my), work.get(), 0, ey, eu, ev, 16, 8),
                              0);
                    for (int y = 0; y < 16; ++y)
                        for (int i = 0; i < 16; ++i) diffs += py[y * lp + i] != ey[16 * y + i];
                    const ZelInt32 c = 8 * my * cp + 8 * mx;
                    for (int y = 0; y < 8; ++y)
                        for (int i = 0; i < 8; ++i) {
                            diffs += img.uOrigin[c + y * cp + i] != eu[8 * y + i];
                            diffs += img.vOrigin[c + y * cp + i] != ev[8 * y + i];
                        }
                    continue;
                }
                ++own;
                EXPECT_EQ(x.mbs[a].mode, ZEL_H264_MB_INTRA16x16) << a;
                // DC of the samples above and left that exist.
                int sum = 0, n = 0;
                for (int i = 0; i < 16 && my > 0; ++i, ++n) sum += py[-lp + i];
                for (int i = 0; i < 16 && mx > 0; ++i, ++n) sum += py[i * lp - 1];
                const int dc = n == 0 ? 128 : (sum + n / 2) / n;
                for (int y = 0; y < 16; ++y)
                    for (int i = 0; i < 16; ++i) diffs += py[y * lp + i] != dc;
            }
        EXPECT_GT(intraBl, 0);
        EXPECT_GT(own, 0);
        EXPECT_EQ(diffs, 0);
        ZelVideoCodecImageDestruct(&decoded);
    }
}

// A base layer under a layer above that codes itself without inter-layer prediction, in the loop
// modes that reconstruct only the top layer of a single-loop stream (mode 0 throughout, mode 1
// above temporal level 0): nothing above predicts from the base layer, so its pictures are its
// own to decode, in full, and finished as a decoder of that layer alone finishes them
// (deblocked, margins extended, stored). Over 60 pictures of x264's deblocked, constrained intra
// stream every base picture equals ffmpeg's decode, which would drift from the first inter
// macroblock left unreconstructed or edge left unfiltered; the layer above stays flat 128.
TEST_F(H264DecSvc, BaseLayerUnderALayerAboveThatDoesNotPredictFromItIsDecodedInFull)
{
    constexpr int kFrames = 60;
    std::string theirs;
    const std::vector<std::string> pictures = MovingStream(kFrames, &theirs, true, true);
    ASSERT_EQ(pictures.size(), std::size_t(kFrames));
    const Layer l{"2:1 without inter-layer prediction", 2 * kBaseW, 2 * kBaseH, 1, 0, 1, false};
    for (const ZelUint32 mode : {0u, 1u}) {
        SCOPED_TRACE("loop mode " + std::to_string(mode));
        if (made_) ZelH264DecoderDestruct(&dec_);
        made_ = false;
        Make(ledger_, 2, mode);
        WriteParameterSets(l);
        FeedParameterSets();
        std::string differing;
        int upperDiffs = 0;
        for (int k = 0; k < kFrames; ++k) {
            // Mode 1 decodes every picture after the IDR picture as one above temporal level 0.
            const bool tl0 = k == 0;
            ZelUint32 layers = 0;
            ASSERT_EQ(Feed(pictures[std::size_t(k)], &layers, tl0), ZEL_H264_STATUS_Success) << k;
            ASSERT_EQ(layers, 1u) << k;
            ASSERT_EQ(Feed(IndependentUpperSlice(l, k), &layers, tl0), ZEL_H264_STATUS_Success) << k;
            ASSERT_EQ(layers, 2u) << k;
            const ZelH264DecSLyrData &b = *dec_.sLyrData[0], &x = *dec_.sLyrData[1];
            ASSERT_NE(b.pps, nullptr);
            ASSERT_EQ(b.pps->constrained_intra_pred_flag, 1) << "a stream that single-loop decoding may serve";
            if (zeltest::PictureDiffs(b.curPic->image, theirs, k, kBaseW, kBaseH, 0, 0) != 0)
                differing += std::to_string(k) + " ";
            upperDiffs += Diffs(x.curPic->image, std::vector<ZelUint8>(std::size_t(l.width * l.height * 3 / 2), 128),
                                l.width, l.height);
        }
        EXPECT_EQ(differing, "") << "base pictures that differ from ffmpeg's";
        EXPECT_EQ(upperDiffs, 0);
    }
}

// What showing a picture before its layer above arrived leaves (the output path does this): the
// base layer finished for output and stored, a picture of the layer above kept with the
// reference it predicts from, and the frame sets swapped.
ZelH264CodecImage *ShowWithoutLayerAbove(ZelH264Decoder *d)
{
    ZelH264DecSLyrData **set = d->currentSet == 0 ? d->sLyrData : d->sLyrDataSibling;
    EXPECT_EQ(ZelFinishDecodedLayers_(d, set[0], 1, 0, 1, 1), ZEL_H264_STATUS_Success);
    ZelFrameList *fl = set[1]->frameList;
    EXPECT_EQ(fl->numShortTerm, 1);
    ZelH264CodecImage *kept = ZelFrameListGetNewImageDec(fl, 1, 1, 0, 1, nullptr);
    EXPECT_NE(kept, nullptr);
    if (kept != nullptr) kept->inUse = 1;
    fl->heldTarget = kept;
    fl->heldReference = fl->shortTermList[0];
    d->currentSet = 1 - d->currentSet;
    return kept;
}

// A reference picture shown with its base layer only: the layer above's slice arrives after the
// next picture's base layer (not a new reference picture) began. It is decoded into the other
// frame set, in the picture kept for it, predicting from the reference kept with it: the same
// size layer in base mode reproduces that base layer's picture exactly, while the next picture's
// base layer stands decoded in the current set. The late picture is not stored, and its frame
// list keeps nothing afterwards. Without a kept picture, or with one or its reference no longer
// held, the slice is refused and the late layer abandoned in the other set only.
TEST_F(H264DecSvc, LateLayerAboveDecodesIntoTheOtherFrameSet)
{
    std::string theirs;
    const std::vector<std::string> pictures = MovingStream(3, &theirs);
    ASSERT_EQ(pictures.size(), 3u);
    const Layer l{"same size", kBaseW, kBaseH, 1, 0, 1, false};
    enum Fault { kNone, kNoKeptPicture, kKeptPictureReleased, kReferenceReleased };
    const struct {
        const char *what;
        Fault fault;
        ZelH264Status status;
        const char *line;
    } cases[] = {
        {"kept picture and reference", kNone, ZEL_H264_STATUS_Success, nullptr},
        {"no picture kept", kNoKeptPicture, ZEL_H264_STATUS_NoFrameListBuffer,
         "No more buffer available in the frame list for the reconstructed image"},
        {"kept picture released", kKeptPictureReleased, ZEL_H264_STATUS_NoFrameListBuffer,
         "No more buffer available in the frame list for the reconstructed image"},
        {"kept reference released", kReferenceReleased, ZEL_H264_STATUS_GeneralError,
         "In delayed SR decoding, frame list is corrupt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (made_) ZelH264DecoderDestruct(&dec_);
        made_ = false;
        Make(ledger_);
        WriteParameterSets(l);
        FeedParameterSets();
        ZelUint32 layers = 0;
        ASSERT_EQ(Feed(pictures[0], &layers), ZEL_H264_STATUS_Success);
        ASSERT_EQ(Feed(UpperSlice(l, ZEL_H264_SLICE_EI), &layers), ZEL_H264_STATUS_Success);
        ASSERT_EQ(layers, 2u);
        ASSERT_EQ(Feed(pictures[1], &layers), ZEL_H264_STATUS_Success);
        ASSERT_EQ(layers, 1u);
        const std::string late = UpperSlice(l, ZEL_H264_SLICE_EP); // follows picture 1's base layer
        const ZelUint32 shown = dec_.currentSet;
        ZelH264CodecImage *kept = ShowWithoutLayerAbove(&dec_);
        ZelFrameList *fl = dec_.sLyrData[1]->frameList;
        ZelH264CodecImage *reference = fl->heldReference;
        ASSERT_EQ(Feed(pictures[2], &layers, false), ZEL_H264_STATUS_Success);
        ASSERT_EQ(layers, 1u);
        ZelH264DecSLyrData **other = shown == 0 ? dec_.sLyrData : dec_.sLyrDataSibling;
        ZelH264DecSLyrData **current = shown == 0 ? dec_.sLyrDataSibling : dec_.sLyrData;
        EXPECT_EQ(zeltest::PictureDiffs(current[0]->curPic->image, theirs, 2, kBaseW, kBaseH, 0, 0), 0)
            << "the next base layer predicts from the shown one";
        switch (c.fault) {
        case kNone: break;
        case kNoKeptPicture: fl->heldTarget = nullptr; break;
        case kKeptPictureReleased: kept->inUse = 0; break;
        case kReferenceReleased:
            for (ZelUint32 k = 0; k < fl->numImages; ++k)
                if (!fl->images[k]->inUse) fl->heldReference = fl->images[k];
            ASSERT_NE(fl->heldReference, reference);
            break;
        }
        log_->records.clear();
        const ZelUint32 currentDone = current[1]->decodedMbs;
        EXPECT_EQ(Feed(late, &layers), c.status);
        EXPECT_EQ(dec_.currentSet, 1 - shown) << "the frame sets stay as they are";
        EXPECT_EQ(current[1]->curPic, nullptr) << "nothing of the late layer in the current set";
        EXPECT_EQ(current[1]->decodedMbs, currentDone);
        EXPECT_EQ(dec_.nextSLyr[1 - shown], 1u);
        if (c.line != nullptr) {
            EXPECT_GE(log_->Count(c.line), 1u);
            EXPECT_EQ(layers, 1u);
            EXPECT_EQ(other[1]->decodedMbs, other[1]->numMbs) << "abandoned";
            continue;
        }
        EXPECT_EQ(layers, 2u);
        const ZelH264DecSLyrData &x = *other[1];
        EXPECT_EQ(x.curPic, kept);
        EXPECT_EQ(x.decodedMbs, x.numMbs);
        EXPECT_EQ(dec_.nextSLyr[shown], 2u);
        EXPECT_EQ(zeltest::PictureDiffs(kept->image, theirs, 1, kBaseW, kBaseH, 0, 0), 0);
        EXPECT_EQ(fl->heldTarget, nullptr);
        EXPECT_EQ(fl->heldReference, nullptr);
        EXPECT_EQ(kept->inUse, 0) << "decoded late, never stored";
        EXPECT_EQ(reference->inUse, 1) << "still a reference picture of the layer";
        EXPECT_EQ(fl->numShortTerm, 1);
        EXPECT_EQ(fl->shortTermList[0], reference);
    }
}

} // namespace
} // namespace h264_dec_svc_test
