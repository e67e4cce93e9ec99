// Enhancement-layer macroblock coding: quality layers and layers twice their base's size coded
// over coded base layers (I_BL, regular intra, inter macroblocks with inherited or own motion,
// residual prediction in the sample and the transform domain, three layers deep), written by the
// CAVLC and CABAC writers and decoded by our decoder, layer by layer, to the encoder's
// reconstruction of each layer; what a layer keeps for the layer above; and the macroblocks the
// coders refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Decoder/ZelH264DecCabac.h"
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Codec/Encoder/ZelH264EncCabac.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMb.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbEl.h"
#include "Video/H264/Codec/Common/ZelH264InterLayer.h"
#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"
#include "Video/H264/Codec/Common/ZelH264Resample.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayer.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "Video/H264/Codec/Encoder/ZelH264ResidualCoding.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Common/ZelH264Pps.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelH264PPictureBed.h"
#include "common/ZelLedgerAllocator.h"

namespace h264_enc_mb_el_test {
namespace {

constexpr ZelUint32 kW = 4, kH = 3, kMbs = kW * kH;

ZelUint8 Availability(ZelUint32 addr, ZelUint32 w)
{
    const ZelUint32 x = addr % w, y = addr / w;
    ZelUint8 a = 0;
    if (x > 0) a |= ZEL_H264_AVAIL_A;
    if (y > 0) a |= ZEL_H264_AVAIL_B;
    if (y > 0 && x + 1 < w) a |= ZEL_H264_AVAIL_C;
    if (y > 0 && x > 0) a |= ZEL_H264_AVAIL_D;
    return a;
}

// One layer of the encoder: source, reconstruction, macroblock records.
struct EncLayer {
    ZelH264CodecImage src{}, rec{};
    std::vector<ZelH264Mb> mbs;
    std::vector<ZelUint8> avail;
    sLyrData layer{};
    void Build(ZelAllocator *allocator, const ZelH264Pps *pps, ZelUint32 w = kW, ZelUint32 h = kH)
    {
        ASSERT_NE(ZelH264CodecImageConstruct(&src, 16 * w, 16 * h, 32, 16, 0, false, 0, allocator), nullptr);
        ASSERT_NE(ZelH264CodecImageConstruct(&rec, 16 * w, 16 * h, 32, 16, 0, false, 1, allocator), nullptr);
        mbs.assign(w * h, ZelH264Mb{});
        avail.resize(w * h);
        for (ZelUint32 a = 0; a < w * h; ++a) {
            const ZelInt32 x = ZelInt32(a % w), y = ZelInt32(a / w);
            mbs[a].srcLumaOffset = 16 * y * ZelInt32(src.image.lumaPitch) + 16 * x;
            mbs[a].srcChromaOffset = 8 * y * ZelInt32(src.image.chromaPitch) + 8 * x;
            mbs[a].lumaOffset = 16 * y * ZelInt32(rec.image.lumaPitch) + 16 * x;
            mbs[a].chromaOffset = 8 * y * ZelInt32(rec.image.chromaPitch) + 8 * x;
            avail[a] = Availability(a, w);
        }
        layer.mbs = mbs.data();
        layer.mbAvailability = avail.data();
        layer.widthInMbs = ZelUint16(w);
        layer.heightInMbs = ZelUint16(h);
        layer.numMbs = w * h;
        layer.refLayerId = 0xFF;
        layer.curImage = &src;
        layer.codedImage = &rec;
        layer.pps = pps;
        layer.codingType = 3;
    }
    void Release()
    {
        ZelH264CodecImageDestruct(&src);
        ZelH264CodecImageDestruct(&rec);
    }
};

// The decoder's layer record, released with the test. The quality layer is built with a picture
// of its own (a decoder's quality layer shares its reference layer's frame list; here each layer's
// picture is compared on its own), so it is released as the owner of that picture.
struct DecLayer {
    ZelH264DecSLyrData s{};
    bool built = false;
    ~DecLayer()
    {
        if (!built) return;
        s.refLayer = nullptr;
        s.nalHeader.quality_id = 0;
        ZelH264DecSLyrDataDestruct(&s);
    }
};

class EncMbElCoding : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264DecoderInitialize());
        pps_.chroma_qp_index_offset = 1;
        base_.Build(ledger_, &pps_);
        el_.Build(ledger_, &pps_);
        ASSERT_NE(ZelH264CodecImageConstruct(&ilIntra_, 16 * kW, 16 * kH, 32, 16, 0, false, 1, ledger_), nullptr);
        // The base layer keeps its intra macroblocks for the quality layer above it.
        base_.layer.upperLayer = &el_.layer;
        base_.layer.ilIntraImage = &ilIntra_.image;
        el_.layer.dependencyId = 0;
        el_.layer.qualityId = 1;
        el_.layer.refLayerId = 0;
        el_.layer.lowerLayer = &base_.layer;
        sps_.pic_width_in_mbs_minus1 = kW - 1;
        sps_.pic_height_in_map_units_minus1 = kH - 1;
        sps_.max_num_ref_frames = 1;
    }
    void TearDown() override
    {
        ZelH264CodecImageDestruct(&ilIntra_);
        base_.Release();
        el_.Release();
        ZelH264DecoderUninitialize();
    }

    // Fills a source: seed 1 a textured picture, any other seed a smooth gradient (which the
    // base's texture predicts badly and intra prediction well); with noise of the given amplitude.
    static void Fill(EncLayer &l, int seed, int noise)
    {
        std::mt19937 rng{ZelUint32(seed)};
        const ZelVideoCodecImage &img = l.src.image;
        const int w = l.layer.widthInMbs, h = l.layer.heightInMbs;
        for (int y = 0; y < 16 * h; ++y)
            for (int x = 0; x < 16 * w; ++x) {
                int v = seed == 1 ? (x * x + 3 * y * y) / 7 % 200 + 20 + (x > 40 ? 30 : 0) : 40 + 2 * x + y;
                if (noise > 0) v += int(rng() % ZelUint32(2 * noise + 1)) - noise;
                img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x] = ZelUint8(std::clamp(v, 0, 255));
            }
        for (int y = 0; y < 8 * h; ++y)
            for (int x = 0; x < 8 * w; ++x) {
                const int n = noise > 0 ? int(rng() % ZelUint32(2 * noise + 1)) - noise : 0;
                img.uOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(std::clamp(100 + x - y + n, 0, 255));
                img.vOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(std::clamp(150 - 2 * x + n, 0, 255));
            }
    }

    // Codes every macroblock of one slice of layer l (base: its coder; else the enhancement
    // coder, or with full the coder of a layer a larger one predicts from) and writes it; returns
    // the slice bits.
    std::vector<ZelUint8> CodeSlice(EncLayer &l, bool enhancement, ZelUint8 sliceType, bool full = false)
    {
        return CodeSlice(l.layer, enhancement, sliceType, full);
    }
    std::vector<ZelUint8> CodeSlice(sLyrData &l, bool enhancement, ZelUint8 sliceType, bool full = false)
    {
        std::vector<ZelUint8> out(1 << 16);
        slice_ = std::make_unique<ZelH264EncSlice>();
        slice_->sh.scan_idx_end = 15;
        slice_->sh.slice_type = sliceType;
        slice_->sh.adaptive_base_mode_flag = enhancement ? 1 : 0;
        slice_->sh.adaptive_motion_prediction_flag = enhancement ? 1 : 0;
        slice_->sh.adaptive_residual_prediction_flag = enhancement ? 1 : 0;
        slice_->qp = kSliceQp;
        slice_->meCtx = meCtx_;
        ZelBitstreamConstruct(&slice_->bitstream, out.data(), ZelUint(out.size() - 4), 0);
        ZelUint16 run = 0;
        // CABAC slice data: the contexts of the slice type at the slice qp, end_of_slice_flag
        // before every macroblock but the first, the terminating bin and the flush at the end.
        const bool cabac = l.pps->entropy_coding_mode_flag != 0;
        ZelCabacEncoder coder{};
        if (cabac) {
            ZelH264CabacInitContexts(&slice_->cabacContexts, sliceType, kSliceQp, 0);
            ZelCabacEncoderInit(&coder);
        }
        for (ZelUint32 a = 0; a < l.numMbs; ++a) {
            if (enhancement) {
                const ZelUint st = full ? ZelEncodeMbElFull_(slice_.get(), &l, a) : ZelEncodeMbEl_(slice_.get(), &l, a);
                EXPECT_EQ(st, 0u) << "macroblock " << a;
            } else {
                ZelEncodeMbBl_(slice_.get(), &l, a);
            }
            ZelUint residual = 0;
            if (cabac) {
                if (a > 0) ZelPutAeTerminate_(&coder, &slice_->bitstream, 0);
                ZelH264FillMbNeighboursCabac_(&l.mbs[a], l.mbAvailability[a], l.widthInMbs, slice_.get());
                ZelPutMbDataCabac(&l, slice_.get(), &coder, l.mbAvailability[a], a, &residual);
                continue;
            }
            ZelBitstream saved{};
            ZelPutMbDataCavlc(&l, slice_.get(), slice_->blkNeighborsY, slice_->blkNeighborsC, a, &residual, &saved, &run);
        }
        if (cabac) {
            ZelPutAeTerminate_(&coder, &slice_->bitstream, 1);
            ZelCabacEncoderFlush(&coder, &slice_->bitstream);
        }
        if (run != 0) ZelPutUe16(&slice_->bitstream, run);
        out.resize((slice_->bitstream.bitPos + 7) / 8 + 8);
        return out;
    }

    // Decodes a slice into dec, macroblock by macroblock; intraBlCandidates: the records that
    // inter-layer prediction prefills as I_BL before parsing.
    void DecodeSlice(DecLayer &dec, std::vector<ZelUint8> &bits, bool intraBlCandidates)
    {
        auto ctx = std::make_unique<ZelH264DecContext>();
        ctx->slice.sh = slice_->sh;
        ctx->sliceQpY = kSliceQp;
        ctx->ref_layer_chroma_phase_x_plus1_flag = chromaPhases_[0];
        ctx->ref_layer_chroma_phase_y_plus1 = chromaPhases_[1];
        ZelBitstreamConstruct(&ctx->slice.bitstream, bits.data(), ZelUint(bits.size() - 8), 0);
        ZelUint32 refs = 0;
        while (refs < 2 && dec.s.frameList->refPicList0[refs] != nullptr) ++refs;
        ZelH264DecContextTakeReferences(ctx.get(), &dec.s, refs);
        const ZelUint32 w = dec.s.mbWidth;
        ZelUint32 skipRun = 0;
        bool runRead = false;
        int qp = kSliceQp;
        skipped = 0;
        const bool cabac = dec.s.pps->entropy_coding_mode_flag != 0;
        if (cabac) ZelH264DecCabacStartSlice(ctx.get());
        const bool pSlice = slice_->sh.slice_type == ZEL_H264_SLICE_EP || slice_->sh.slice_type == ZEL_H264_SLICE_P;
        for (ZelUint32 a = 0; a < w * dec.s.mbHeight; ++a) {
            const ZelUint8 av = Availability(a, w);
            dec.s.mbAvailMap[a] = av;
            if (intraBlCandidates) dec.s.mbs[a].mode = ZEL_H264_MB_INTRABL;
            ZelH264SliceSetMb_(&ctx->slice, a, av, w);
            ZelH264DecContextClearCoefficients(ctx.get());
            if (cabac) {
                ZelH264Mb &r = dec.s.mbs[a];
                ZelH264FillMbNeighboursCabac_(&r, av, w, &ctx->slice);
                r.transform_size_8x8_flag = 0;
                if (pSlice && ZelH264DecCabacSkipFlag(ctx.get())) {
                    ZelH264Mv mvp{};
                    ZelH264PredictPSkipMv_(ctx->slice.nbr.mvCache, ctx->slice.nbr.refIdxCache, av, &mvp);
                    r.mode = ZEL_H264_MB_PSKIP;
                    r.mb_type = 9;
                    ZelH264DecCabacClearSkippedMb(&r);
                    std::memset(r.totalCoeff, 0, sizeof r.totalCoeff);
                    std::memset(r.ref_idx_l0, 0, sizeof r.ref_idx_l0);
                    std::fill(std::begin(r.mvL0), std::end(r.mvL0), mvp);
                    r.base_mode_flag = 0;
                    r.residual_prediction_flag = 0;
                    ++skipped;
                } else {
                    ASSERT_NE(ZelGetMbDataCabac(&dec.s, ctx.get(), a), 0u) << "macroblock " << a;
                }
                ASSERT_EQ(ZelDecodeMB(ctx.get(), &dec.s, a, false), ZEL_H264_STATUS_Success) << "macroblock " << a;
                ASSERT_EQ(ZelH264DecCabacEndOfSlice(ctx.get()) != 0, a + 1 == w * dec.s.mbHeight) << "macroblock " << a;
                continue;
            }
            ZelH264FillMbNeighbours_(&dec.s.mbs[a], av, w, &ctx->slice.nbr);
            if (pSlice && skipRun == 0 && !runRead) {
                // The slice's loop reads the skip run before every coded macroblock.
                ASSERT_NE(ZelH264GetUe32(&ctx->slice.bitstream, &skipRun), 0u);
                runRead = true;
            }
            if (skipRun > 0) {
                // A skipped macroblock: P_Skip on the predicted vector.
                --skipRun;
                ZelH264Mb &r = dec.s.mbs[a];
                ZelH264Mv mvp{};
                ZelH264PredictPSkipMv_(ctx->slice.nbr.mvCache, ctx->slice.nbr.refIdxCache, av, &mvp);
                r.mode = ZEL_H264_MB_PSKIP;
                r.mb_type = 9;
                std::memset(r.totalCoeff, 0, sizeof r.totalCoeff);
                std::memset(r.ref_idx_l0, 0, sizeof r.ref_idx_l0);
                std::fill(std::begin(r.mvL0), std::end(r.mvL0), mvp);
                r.base_mode_flag = 0;
                r.residual_prediction_flag = 0;
                r.transform_size_8x8_flag = 0;
                r.coded_block_pattern = 0;
                r.qp = ZelUint8(qp);
                ++skipped;
            } else {
                runRead = false;
                ASSERT_NE(ZelGetMbDataCavlc(&dec.s, ctx.get(), a), 0u) << "macroblock " << a;
                qp = dec.s.mbs[a].qp;
            }
            ASSERT_EQ(ZelDecodeMB(ctx.get(), &dec.s, a, false), ZEL_H264_STATUS_Success) << "macroblock " << a;
        }
        if (!cabac) {
            EXPECT_EQ(ctx->slice.bitstream.bitPos, slice_->bitstream.bitPos);
        }
    }

    static void ExpectSamePicture(const ZelVideoCodecImage &d, const ZelVideoCodecImage &e, int w = kW, int h = kH)
    {
        for (int y = 0; y < 16 * h; ++y)
            for (int x = 0; x < 16 * w; ++x)
                ASSERT_EQ(d.lumaOrigin[y * ZelInt32(d.lumaPitch) + x], e.lumaOrigin[y * ZelInt32(e.lumaPitch) + x])
                    << "luma " << x << "," << y;
        for (int y = 0; y < 8 * h; ++y)
            for (int x = 0; x < 8 * w; ++x) {
                ASSERT_EQ(d.uOrigin[y * ZelInt32(d.chromaPitch) + x], e.uOrigin[y * ZelInt32(e.chromaPitch) + x])
                    << "Cb " << x << "," << y;
                ASSERT_EQ(d.vOrigin[y * ZelInt32(d.chromaPitch) + x], e.vOrigin[y * ZelInt32(e.chromaPitch) + x])
                    << "Cr " << x << "," << y;
            }
    }

    // Whether P_Skip would describe the motion of coded macroblock a of l.
    static bool SkipDescribes(EncLayer &l, ZelUint32 a)
    {
        auto nbr = std::make_unique<ZelH264MbNeighbours>();
        const ZelUint8 av = l.avail[a];
        ZelH264FillMbNeighbours_(&l.mbs[a], av, l.layer.widthInMbs, nbr.get());
        ZelH264Mv skip{};
        ZelH264PredictPSkipMv_(nbr->mvCache, nbr->refIdxCache, av, &skip);
        return skip.x == l.mbs[a].mvL0[0].x && skip.y == l.mbs[a].mvL0[0].y;
    }

    // Codes picture f of the test bed's base layer as one slice of sliceType (I, or P over
    // picture f - 1) through CodeSlice, so that DecodeSlice can take it; returns the bits.
    std::vector<ZelUint8> CodeBasePicture(zeltest::ppic::PPictureBed &bed, int f, ZelUint8 qp, ZelUint8 sliceType)
    {
        sLyrData &l = bed.Layer();
        l.codedImage = &bed.RecImage(f);
        l.frameQp = qp;
        l.codingType = sliceType == ZEL_H264_SLICE_I ? 3 : 1;
        if (sliceType == ZEL_H264_SLICE_P) {
            l.refList->refPicList0[0] = &bed.RecImage(f - 1);
            bed.RecImage(f - 1).imageId = ZelUint8(f - 1);
            l.refList->numRefIdx0 = 1;
            ZelMEConfigure_(&l, l.meConfig, bed.Slice().meCtx);
            const ZelVideoCodecImage &src = l.curImage->image, &ref = bed.Rec(f - 1);
            for (ZelUint32 a = 0; a < l.numMbs; ++a)
                bed.Info(a).zeroMvSad = ZelSad16x16(src.lumaOrigin + l.mbs[a].srcLumaOffset, ZelInt32(src.lumaPitch),
                                                    ref.lumaOrigin + l.mbs[a].lumaOffset, ZelInt32(ref.lumaPitch));
        }
        meCtx_ = bed.Slice().meCtx;
        std::vector<ZelUint8> bits = CodeSlice(l, false, sliceType);
        meCtx_ = nullptr;
        ZelH264CodecImagePad(&bed.RecImage(f));
        return bits;
    }

    // Builds the decoder's record of a layer of the given size; upper: the layer above, so that
    // this one keeps what that layer predicts from; ref and resampling: its reference layer.
    void BuildDec(DecLayer &d, ZelH264Sps &sps, const ZelH264Pps *pps, ZelUint32 w, ZelUint32 h, DecLayer *upper,
                  DecLayer *ref, ZelUint32 resampling)
    {
        sps.pic_width_in_mbs_minus1 = ZelUint16(w - 1);
        sps.pic_height_in_map_units_minus1 = ZelUint16(h - 1);
        sps.max_num_ref_frames = 1;
        sps.chroma_phase_x_plus1_flag = 1; // the encoder's layers: chroma phases 0
        sps.chroma_phase_y_plus1 = 1;
        sps.seq_ref_layer_chroma_phase_x_plus1_flag = 1;
        sps.seq_ref_layer_chroma_phase_y_plus1 = 1;
        d.s.sps = &sps;
        d.s.pps = pps;
        d.s.upperLayer = upper != nullptr ? &upper->s : nullptr;
        ASSERT_EQ(ZelH264DecSLyrDataConstruct(&d.s, ledger_), &d.s);
        d.built = true;
        d.s.curPic = d.s.frameList->images[0];
        if (d.s.tcoeffImg != nullptr) {
            // As at the start of every picture: blocks the parser leaves hold no level.
            const ZelVideoCodecImage &t = *d.s.tcoeffImg;
            for (ZelUint32 y = 0; y < 16 * h; ++y) std::memset(t.lumaOriginS16 + y * t.lumaPitch, 0, 32 * std::size_t(w));
            for (ZelUint32 y = 0; y < 8 * h; ++y) {
                std::memset(t.uOriginS16 + y * t.chromaPitch, 0, 16 * std::size_t(w));
                std::memset(t.vOriginS16 + y * t.chromaPitch, 0, 16 * std::size_t(w));
            }
        }
        d.s.refLayer = ref != nullptr ? &ref->s : nullptr;
        d.s.resamplingMode = resampling;
        if (ref != nullptr && resampling == 0) d.s.nalHeader.quality_id = 1;
        if (resampling != 0) d.s.nalHeader.dependency_id = 1;
    }

    // Decodes bits coded with the slice record sliceRecord into d, and compares its picture with
    // the encoder's.
    void DecodeAndExpect(const char *what, DecLayer &d, std::vector<ZelUint8> &bits, const ZelH264EncSlice &sliceRecord,
                         bool intraBlCandidates, const ZelVideoCodecImage &expected, ZelUint32 w, ZelUint32 h)
    {
        SCOPED_TRACE(what);
        std::unique_ptr<ZelH264EncSlice> kept = std::move(slice_);
        slice_ = std::make_unique<ZelH264EncSlice>(sliceRecord);
        DecodeSlice(d, bits, intraBlCandidates);
        slice_ = std::move(kept);
        ExpectSamePicture(d.s.curPic->image, expected, int(w), int(h));
    }

    static constexpr ZelUint8 kSliceQp = 30;
    int skipped = 0; // the macroblocks the last decoded slice skipped
    ZelLedgerAllocator ledger_;
    ZelH264Pps pps_{};
    ZelH264Sps sps_{};
    EncLayer base_, el_;
    ZelH264CodecImage ilIntra_{};
    std::unique_ptr<ZelH264EncSlice> slice_;
    ZelH264MeContext *meCtx_ = nullptr; // the slices' motion-estimation context
    std::array<ZelUint8, 2> chromaPhases_{1, 1}; // the decoded slice's reference-layer phases, plus 1
};

// A quality layer over an intra base layer: without the synthetic flag every macroblock is coded
// as I_BL, its residual refining the base's samples; with it, in EP slices, a macroblock whose
// source the base predicts badly is coded as regular intra. Our decoder rebuilds both layers as
// the encoder reconstructed them, and a finer layer lies nearer the source.
TEST_F(EncMbElCoding, QualityLayerIntraBlDecodesToTheReconstruction)
{
    struct Case {
        const char *name;
        ZelUint8 baseQp, elQp;
        int noise;
        ZelUint8 transformSelection;
        ZelUint8 transform8x8Mode;
        ZelUint8 sliceType;
        ZelUint8 synthetic;
        ZelUint8 intraCodingMode;
        int elSeed; // not 1: the layer's source differs from the base's
        bool someRegularIntra;
    };
    static constexpr Case kCases[] = {
        {"coarse base, fine layer", 40, 24, 0, 0, 0, ZEL_H264_SLICE_EI, 0, 0, 1, false},
        {"noisy source, 8x8 transform", 36, 20, 6, 1, 1, ZEL_H264_SLICE_EI, 0, 0, 1, false},
        {"equal qps: residuals mostly empty", 30, 30, 0, 0, 0, ZEL_H264_SLICE_EI, 0, 0, 1, false},
        {"low qp", 26, 4, 3, 0, 0, ZEL_H264_SLICE_EI, 0, 0, 1, false},
        {"EP slice, synthetic flag off: I_BL whatever the source", 30, 24, 0, 0, 0, ZEL_H264_SLICE_EP, 0, 0, 2, false},
        {"EP slice, synthetic: a source unlike the base's goes regular intra", 30, 24, 0, 0, 0, ZEL_H264_SLICE_EP, 1,
         0, 2, true},
        {"EP slice, synthetic, open-loop Intra_4x4", 30, 24, 0, 0, 0, ZEL_H264_SLICE_EP, 1, 1, 2, true},
    };
    std::vector<ZelH264MeMbInfo> mbInfo(kMbs);
    el_.layer.meMbInfo = mbInfo.data();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        pps_.transform_8x8_mode_flag = c.transform8x8Mode;
        base_.layer.frameQp = c.baseQp;
        el_.layer.frameQp = c.elQp;
        el_.layer.transformSelection = c.transformSelection;
        el_.layer.synthetic = c.synthetic;
        el_.layer.intraCodingMode = c.intraCodingMode;
        Fill(base_, 1, 0);
        Fill(el_, c.elSeed, c.noise);
        std::vector<ZelUint8> baseBits = CodeSlice(base_, false, ZEL_H264_SLICE_I);
        const ZelH264EncSlice baseSlice = *slice_;
        for (ZelH264Mb &m : el_.mbs) m.mode = ZEL_H264_MB_INTRABL;
        std::vector<ZelUint8> elBits = CodeSlice(el_, true, c.sliceType);
        int regular = 0;
        for (const ZelH264Mb &m : el_.mbs) {
            if (m.mode == ZEL_H264_MB_INTRABL) {
                EXPECT_EQ(m.base_mode_flag, 1);
            } else {
                ++regular;
                EXPECT_EQ(m.base_mode_flag, 0);
                EXPECT_TRUE(m.mode == ZEL_H264_MB_INTRA4x4 || m.mode == ZEL_H264_MB_INTRA16x16);
                EXPECT_GE(m.mb_type, 5) << "intra types follow the inter ones in EP slices";
            }
        }
        EXPECT_EQ(regular > 0, c.someRegularIntra) << regular;

        DecLayer decBase, decEl;
        decBase.s.sps = &sps_;
        decBase.s.pps = &pps_;
        ASSERT_EQ(ZelH264DecSLyrDataConstruct(&decBase.s, ledger_), &decBase.s);
        decBase.built = true;
        decBase.s.curPic = decBase.s.frameList->images[0];
        decEl.s.sps = &sps_;
        decEl.s.pps = &pps_;
        ASSERT_EQ(ZelH264DecSLyrDataConstruct(&decEl.s, ledger_), &decEl.s);
        decEl.built = true;
        decEl.s.curPic = decEl.s.frameList->images[0];
        decEl.s.refLayer = &decBase.s;
        decEl.s.nalHeader.quality_id = 1;

        std::unique_ptr<ZelH264EncSlice> elSlice = std::move(slice_);
        slice_ = std::make_unique<ZelH264EncSlice>(baseSlice);
        DecodeSlice(decBase, baseBits, false);
        ExpectSamePicture(decBase.s.curPic->image, base_.rec.image);
        slice_ = std::move(elSlice);
        DecodeSlice(decEl, elBits, true);
        ExpectSamePicture(decEl.s.curPic->image, el_.rec.image);
        if (c.elQp + 8 < c.baseQp) {
            ZelUint64 baseErr = 0, elErr = 0;
            const ZelVideoCodecImage &s = el_.src.image, &b = base_.rec.image, &e = el_.rec.image;
            for (int y = 0; y < int(16 * kH); ++y)
                for (int x = 0; x < int(16 * kW); ++x) {
                    const int v = s.lumaOrigin[y * ZelInt32(s.lumaPitch) + x];
                    baseErr += ZelUint64(std::abs(v - b.lumaOrigin[y * ZelInt32(b.lumaPitch) + x]));
                    elErr += ZelUint64(std::abs(v - e.lumaOrigin[y * ZelInt32(e.lumaPitch) + x]));
                }
            EXPECT_LT(elErr, baseErr);
        }
    }
}

// A quality layer over a P base picture: its inter macroblocks take the base's motion
// (base_mode_flag) and code their own residual against it, its macroblocks over intra base ones
// are I_BL, and those whose motion P_Skip describes with nothing left to code are skipped. The
// base stream decodes with our decoder to the base's reconstructions; the layer's slice, decoded
// by our decoder over that base, to the layer's reconstruction, which lies nearer the source.
TEST_F(EncMbElCoding, QualityLayerOverPBaseDecodesToTheReconstruction)
{
    namespace pp = zeltest::ppic;
    struct Case {
        const char *name;
        pp::Content content;
        ZelUint8 baseQp, elQp;
        ZelUint8 transformSelection; // with the 8x8 transform allowed when not 0
        bool background;             // every macroblock static, in a picture above temporal level 0
        bool someSkipped, someCoded;
    };
    static constexpr Case kCases[] = {
        {"moved content, fine layer", pp::Content::Moved, 40, 24, 0, false, false, true},
        {"noisy content, low qp, 8x8 transform", pp::Content::Noisy, 36, 12, 1, false, false, true},
        {"still content, equal qps: the layer skips", pp::Content::Still, 30, 30, 0, false, true, false},
        {"split motion, 8x8 transform", pp::Content::Split, 38, 26, 1, false, false, true},
        {"background: skipped where P_Skip describes the motion, whatever the residual", pp::Content::Moved, 40, 24,
         0, true, true, true},
    };
    int olderReference = 0;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        pp::PPictureBed bed(ledger_);
        ASSERT_TRUE(bed.Ok());
        bed.WriteParameterSets();
        std::mt19937 rng(3);
        // The last picture over two references, so that partitions refer to different pictures.
        for (int f = 0; f < 3; ++f) {
            bed.FillSource(c.content, f, rng);
            bed.CodePicture(f, c.baseQp, nullptr, 2);
        }
        // The base: the whole stream through our decoder.
        EXPECT_EQ(pp::DecodeAndCompare(bed.Stream(), bed, ledger_, 3), "");

        sLyrData &base = bed.Layer();
        EncLayer el;
        ZelH264Pps elPps = *base.pps;
        elPps.transform_8x8_mode_flag = c.transformSelection != 0;
        el.Build(ledger_, &elPps, pp::kMbW, pp::kMbH);
        sLyrData &l = el.layer;
        l.transformSelection = c.transformSelection;
        std::vector<ZelH264MeMbInfo> info(pp::kNumMbs);
        if (c.background) {
            for (ZelH264MeMbInfo &i : info) i.mbFlags = ZEL_H264_ME_STATIC_FLAGS;
            l.temporalLayer = 1;
        }
        l.meMbInfo = info.data();
        l.curImage = base.curImage; // a quality layer codes the base's source
        l.codingType = 1;
        l.qualityId = 1;
        l.refLayerId = 0;
        l.lowerLayer = &base;
        l.refList = base.refList;
        l.mvClampMinX = base.mvClampMinX;
        l.mvClampMaxX = base.mvClampMaxX;
        l.mvClampMinY = base.mvClampMinY;
        l.mvClampMaxY = base.mvClampMaxY;
        l.frameQp = c.elQp;
        ASSERT_EQ(ZelMbPredictFromBl1To2_(0, 0, base.mbs, l.mbs, pp::kMbW, 0, pp::kNumMbs, 0, pp::kMbH), 0);
        int inter = 0, older = 0;
        for (ZelUint32 a = 0; a < pp::kNumMbs; ++a) {
            inter += bed.Mb(a).mode > ZEL_H264_MB_INTRA_MAX;
            for (ZelUint8 r : bed.Mb(a).ref_idx_l0) older += bed.Mb(a).mode == ZEL_H264_MB_INTER && r == 1;
        }
        ASSERT_GT(inter, 0);
        olderReference += older;
        std::vector<ZelUint8> bits = CodeSlice(el, true, ZEL_H264_SLICE_EP);
        int skippedMbs = 0, coded = 0, transform8x8 = 0;
        for (ZelUint32 a = 0; a < pp::kNumMbs; ++a) {
            const ZelH264Mb &m = el.mbs[a], &b = bed.Mb(a);
            if (b.mode <= ZEL_H264_MB_INTRA_MAX) {
                EXPECT_EQ(m.mode, ZEL_H264_MB_INTRABL) << "macroblock " << a;
                continue;
            }
            if (m.mode == ZEL_H264_MB_PSKIP) {
                ++skippedMbs;
                EXPECT_EQ(m.coded_block_pattern, 0);
            } else {
                ASSERT_EQ(m.mode, ZEL_H264_MB_INTER) << "macroblock " << a;
                EXPECT_EQ(m.base_mode_flag, 1);
                EXPECT_EQ(m.residual_prediction_flag, 0);
                coded += m.coded_block_pattern != 0;
                transform8x8 += m.transform_size_8x8_flag != 0;
                EXPECT_FALSE(c.background && m.mb_type == 0 && m.ref_idx_l0[0] == 0 && m.coded_block_pattern != 0 &&
                             SkipDescribes(el, a))
                    << "background macroblock " << a << " should be skipped";
            }
            for (int k = 0; k < 16; ++k) {
                EXPECT_EQ(m.mvL0[k].x, b.mvL0[k].x) << "macroblock " << a;
                EXPECT_EQ(m.mvL0[k].y, b.mvL0[k].y) << "macroblock " << a;
            }
        }
        EXPECT_EQ(skippedMbs > 0, c.someSkipped) << skippedMbs;
        EXPECT_EQ(coded > 0, c.someCoded) << coded;
        EXPECT_EQ(transform8x8 > 0, c.transformSelection != 0) << transform8x8;

        // The layer's slice over the base's records and picture, with the base's reference.
        ZelH264Sps sps = sps_;
        sps.pic_width_in_mbs_minus1 = pp::kMbW - 1;
        sps.pic_height_in_map_units_minus1 = pp::kMbH - 1;
        DecLayer decBase, decEl;
        for (DecLayer *d : {&decBase, &decEl}) {
            d->s.sps = &sps;
            d->s.pps = &elPps;
            ASSERT_EQ(ZelH264DecSLyrDataConstruct(&d->s, ledger_), &d->s);
            d->built = true;
            d->s.curPic = d->s.frameList->images[0];
        }
        for (ZelUint32 a = 0; a < pp::kNumMbs; ++a) {
            ZelH264Mb &r = decBase.s.mbs[a];
            const ZelInt32 lo = r.lumaOffset, co = r.chromaOffset;
            r = bed.Mb(a);
            r.lumaOffset = lo;
            r.chromaOffset = co;
        }
        const ZelVideoCodecImage &baseRec = bed.Rec(2), &into = decBase.s.curPic->image;
        for (int y = 0; y < pp::kHeight; ++y)
            std::memcpy(into.lumaOrigin + y * ZelInt32(into.lumaPitch), baseRec.lumaOrigin + y * ZelInt32(baseRec.lumaPitch),
                        pp::kWidth);
        for (int y = 0; y < pp::kHeight / 2; ++y) {
            std::memcpy(into.uOrigin + y * ZelInt32(into.chromaPitch), baseRec.uOrigin + y * ZelInt32(baseRec.chromaPitch),
                        pp::kWidth / 2);
            std::memcpy(into.vOrigin + y * ZelInt32(into.chromaPitch), baseRec.vOrigin + y * ZelInt32(baseRec.chromaPitch),
                        pp::kWidth / 2);
        }
        decEl.s.refLayer = &decBase.s;
        decEl.s.nalHeader.quality_id = 1;
        decEl.s.frameList->refPicList0[0] = &bed.RecImage(1);
        decEl.s.frameList->refPicList0[1] = &bed.RecImage(0);
        const ZelInt32 offsets[4] = {0, 0, 0, 0};
        ASSERT_EQ(ZelMbPredictFromBl2To3_(0, offsets, 0, 0, decEl.s.mbs, decBase.s.mbs, pp::kMbW, pp::kMbH, pp::kMbW,
                                          pp::kMbH, 0, pp::kNumMbs, 0),
                  0);
        DecodeSlice(decEl, bits, false);
        decEl.s.frameList->refPicList0[0] = decEl.s.frameList->refPicList0[1] = nullptr;
        EXPECT_EQ(skipped, skippedMbs);
        for (ZelUint32 a = 0; a < pp::kNumMbs; ++a) {
            if (el.mbs[a].mode <= ZEL_H264_MB_INTRA_MAX || el.mbs[a].mode == ZEL_H264_MB_INTRABL) continue;
            for (int q = 0; q < 4; ++q) {
                EXPECT_EQ(el.mbs[a].refPicId[q], decEl.s.mbs[a].refPicId[q]) << "macroblock " << a;
            }
        }
        ExpectSamePicture(decEl.s.curPic->image, el.rec.image, pp::kMbW, pp::kMbH);
        if (c.elQp + 8 < c.baseQp) {
            ZelUint64 baseErr = 0, elErr = 0;
            const ZelVideoCodecImage &src = base.curImage->image, &e = el.rec.image;
            for (int y = 0; y < pp::kHeight; ++y)
                for (int x = 0; x < pp::kWidth; ++x) {
                    const int v = src.lumaOrigin[y * ZelInt32(src.lumaPitch) + x];
                    baseErr += ZelUint64(std::abs(v - baseRec.lumaOrigin[y * ZelInt32(baseRec.lumaPitch) + x]));
                    elErr += ZelUint64(std::abs(v - e.lumaOrigin[y * ZelInt32(e.lumaPitch) + x]));
                }
            EXPECT_LT(elErr, baseErr);
        }
        el.Release();
    }
    EXPECT_GT(olderReference, 0) << "no partition referred to the older picture";
}

// A layer twice the size of the test bed's base layer that searches its own motion: the layer
// record, a second reconstruction (its first picture is the second's reference), its reference
// list, motion-estimation records, search configuration and context, and vector limits.
struct SpatialLayer {
    static constexpr ZelUint32 kW = 2 * zeltest::ppic::kMbW, kH = 2 * zeltest::ppic::kMbH, kMbs = kW * kH;
    EncLayer l;
    ZelH264CodecImage rec1{};
    ZelFrameList list{};
    std::vector<ZelH264MeMbInfo> info = std::vector<ZelH264MeMbInfo>(kMbs);
    std::vector<ZelUint8> edges = std::vector<ZelUint8>(kMbs);
    std::vector<ZelInt16> qMinX = std::vector<ZelInt16>(kW), qMaxX = qMinX, wMinX = qMinX, wMaxX = qMinX;
    std::vector<ZelInt16> qMinY = std::vector<ZelInt16>(kH), qMaxY = qMinY, wMinY = qMinY, wMaxY = qMinY;
    ZelVideoMeConfig me{};
    ZelH264MeContext ctx{};
    bool built = false;
    void Build(ZelAllocator *a, const ZelH264Pps *pps)
    {
        l.Build(a, pps, kW, kH);
        ASSERT_NE(ZelH264CodecImageConstruct(&rec1, 16 * kW, 16 * kH, ZEL_H264_ENC_LUMA_MARGIN, ZEL_H264_ENC_CHROMA_MARGIN,
                                             0, false, 1, a),
                  nullptr);
        ASSERT_NE(ZelVideoMeConfigConstruct(&me, ZelVideoMeMethodFast, ZelVideoMeAccuracyModeQtrPel, 8, 8, true, true,
                                            false, false, ZelVideoMeNonSquareBlockModeAll, false, false, true, true, true,
                                            false, 1, false, a),
                  nullptr);
        built = true;
        ZelH264EncoderFillNeighbourMask_(edges.data(), kW, kH);
        ZelH264EncoderFillVectorLimits_(16 * kW, kW, qMinX.data(), qMaxX.data(), wMinX.data(), wMaxX.data());
        ZelH264EncoderFillVectorLimits_(16 * kH, kH, qMinY.data(), qMaxY.data(), wMinY.data(), wMaxY.data());
        sLyrData &y = l.layer;
        y.edgeAvailability = edges.data();
        y.meMbInfo = info.data();
        y.meConfig = &me;
        y.mvClampMinX = qMinX.data();
        y.mvClampMaxX = qMaxX.data();
        y.mvClampMinY = qMinY.data();
        y.mvClampMaxY = qMaxY.data();
        y.windowMinX = wMinX.data();
        y.windowMaxX = wMaxX.data();
        y.windowMinY = wMinY.data();
        y.windowMaxY = wMaxY.data();
        y.refList = &list;
        y.dependencyId = 1;
        y.refLayerId = 0;
        y.sMode = 1;
        ZelH264MeContextInit(&ctx);
    }
    // Makes the first reconstruction the reference of the second picture, coded into rec1.
    void StartSecondPicture()
    {
        ZelH264CodecImagePad(&l.rec);
        l.rec.imageId = 0;
        list.refPicList0[0] = &l.rec;
        list.numRefIdx0 = 1;
        l.layer.codedImage = &rec1;
        l.layer.codingType = 1;
        ZelMEConfigure_(&l.layer, &me, &ctx);
        const ZelVideoCodecImage &src = l.src.image, &ref = l.rec.image;
        for (ZelUint32 a = 0; a < kMbs; ++a)
            info[a].zeroMvSad = ZelSad16x16(src.lumaOrigin + l.mbs[a].srcLumaOffset, ZelInt32(src.lumaPitch),
                                            ref.lumaOrigin + l.mbs[a].lumaOffset, ZelInt32(ref.lumaPitch));
    }
    // The source of picture f: the base's content at twice the size, with detail of its own.
    void Fill(zeltest::ppic::Content content, int f, std::mt19937 &rng)
    {
        namespace pp = zeltest::ppic;
        const ZelVideoCodecImage &img = l.src.image;
        for (int y = 0; y < int(16 * kH); ++y)
            for (int x = 0; x < int(16 * kW); ++x) {
                int v = 0;
                switch (content) {
                case pp::Content::Noisy: v = pp::Texture(x / 2.0, y / 2.0) + int(rng() % 17) - 8; break;
                case pp::Content::Still: v = pp::Texture(x / 2.0, y / 2.0) + (x % 4 == 0 ? 6 : 0); break;
                case pp::Content::Pan: v = pp::Texture(x / 2.0 + 13.25 * f, y / 2.0 - 6.5 * f); break;
                default: v = pp::Texture(x / 2.0 - 2.75 * f, y / 2.0 + 1.5 * f) + ((x + 2 * y) % 5 == 0 ? 5 : 0); break;
                }
                img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x] = ZelUint8(std::clamp(v, 0, 255));
            }
        const int shift = content == pp::Content::Moved ? f : content == pp::Content::Pan ? -6 * f : 0;
        for (int y = 0; y < int(8 * kH); ++y)
            for (int x = 0; x < int(8 * kW); ++x) {
                img.uOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(110 + (x / 2 - shift) % 17 + y / 6);
                img.vOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(140 - 2 * ((x / 2 + y / 2 - shift) % 11));
            }
    }
    ~SpatialLayer()
    {
        if (built) ZelVideoMeConfigDestruct(&me);
        ZelH264CodecImageDestruct(&rec1);
        l.Release();
    }
};

// A P layer twice the base's size: its inter macroblocks search their own motion around the
// motion inherited from the base (keeping base_mode_flag where the inherited motion stays,
// predicting vectors from the base's otherwise), are compensated from the layer's own
// reference picture, and predict their residual from the base residual upsampled where that
// lowers the SAD; over intra base macroblocks they are I_BL. Our decoder, given the base layer
// decoded as it would be under such a layer, rebuilds both pictures of the layer as the encoder
// reconstructed them, with the same non-zero flags and reference pictures for deblocking.
TEST_F(EncMbElCoding, SpatialLayerOverBasePicturesDecodesToTheReconstruction)
{
    namespace pp = zeltest::ppic;
    struct Case {
        const char *name;
        pp::Content content;
        ZelUint8 baseQp, elQp;
        ZelUint8 transformSelection;
        bool intraBase; // the base's second picture is intra: every macroblock is an I_BL candidate
        bool someResidualPrediction, someSkipped;
        bool full = false;  // a layer twice this one's size predicts from it
        bool cabac = false; // the layer's slices in CABAC
        bool synthetic = false;
        pp::Content elContent = pp::Content::Moved; // with synthetic: the layer's second source
        bool someRegularIntra = false;
        bool refresh = false; // the layer's second picture is intra over the P base (EI)
    };
    static constexpr Case kCases[] = {
        {"moving texture over a P base", pp::Content::Moved, 30, 26, 0, false, true, true},
        {"noise of the layer's own, 8x8 transform: the base residual never helps", pp::Content::Noisy, 28, 24, 1,
         false, false, false},
        {"still texture: the layer skips", pp::Content::Still, 32, 34, 0, false, false, true},
        {"fine base, coarse layer", pp::Content::Moved, 24, 40, 0, false, true, true},
        {"EP layer over an I base picture", pp::Content::Moved, 30, 26, 0, true, false, false},
        {"a layer that a larger one predicts from", pp::Content::Moved, 30, 26, 0, false, true, true, true},
        {"a layer that a larger one predicts from, 8x8 transform", pp::Content::Noisy, 28, 24, 1, false, false, false,
         true},
        {"panning: vectors to the picture's limits", pp::Content::Pan, 30, 26, 0, false, true, false},
        {"CABAC: moving texture over a P base", pp::Content::Moved, 30, 26, 0, false, true, true, false, true},
        {"CABAC: fine base, coarse layer, 8x8 transform", pp::Content::Moved, 24, 40, 1, false, true, true, false, true},
        {"synthetic, over an I base, a source unlike the base's: regular intra where it is cheaper",
         pp::Content::Moved, 30, 26, 0, true, false, false, false, false, true, pp::Content::Pan, true},
        {"synthetic, a layer that a larger one predicts from: regular intra far from the base's samples",
         pp::Content::Moved, 30, 26, 0, true, false, false, true, false, true, pp::Content::Pan, true},
        {"layer intra refresh over a P base: I_BL over intra, regular intra over inter base macroblocks",
         pp::Content::Moved, 30, 26, 0, false, false, false, false, false, false, pp::Content::Moved, true, true},
    };
    const ZelUint32 W = SpatialLayer::kW, H = SpatialLayer::kH;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        pp::PPictureBed bed(ledger_);
        ASSERT_TRUE(bed.Ok());
        sLyrData &base = bed.Layer();
        ZelH264Pps elPps = *base.pps;
        elPps.transform_8x8_mode_flag = c.transformSelection != 0;
        elPps.entropy_coding_mode_flag = c.cabac;
        SpatialLayer big;
        big.Build(ledger_, &elPps);
        sLyrData &el = big.l.layer;
        el.lowerLayer = &base;
        el.transformSelection = c.transformSelection;
        el.frameQp = c.elQp;
        el.synthetic = c.synthetic;
        // The base keeps its residual for the layer above.
        ZelVideoCodecImage baseResidual{};
        ASSERT_NE(ZelVideoCodecImageConstructS16(&baseResidual, pp::kWidth, pp::kHeight, ZEL_H264_ENC_LUMA_MARGIN,
                                                 ZEL_H264_ENC_CHROMA_MARGIN, ledger_),
                  nullptr);
        ASSERT_EQ(baseResidual.lumaPitch, bed.Rec(0).lumaPitch);
        base.upperLayer = &el;
        base.ilResidualImage = &baseResidual;
        // With full, a layer twice this one's size above keeps this layer's residual and intra
        // samples.
        sLyrData above{};
        above.sMode = 1;
        ZelVideoCodecImage elResidual{};
        ZelH264CodecImage elIntra{};
        if (c.full) {
            ASSERT_NE(ZelVideoCodecImageConstructS16(&elResidual, 16 * W, 16 * H, ZEL_H264_ENC_LUMA_MARGIN,
                                                     ZEL_H264_ENC_CHROMA_MARGIN, ledger_),
                      nullptr);
            ASSERT_NE(ZelH264CodecImageConstruct(&elIntra, 16 * W, 16 * H, ZEL_H264_ENC_LUMA_MARGIN,
                                                 ZEL_H264_ENC_CHROMA_MARGIN, 0, false, 0, ledger_),
                      nullptr);
            el.upperLayer = &above;
            el.ilResidualImage = &elResidual;
            el.ilIntraImage = &elIntra.image;
        }
        std::mt19937 rng(5);

        // Picture 0: the base's IDR picture, the layer's I_BL picture over it.
        bed.FillSource(c.content, 0, rng);
        big.Fill(c.content, 0, rng);
        std::vector<ZelUint8> base0 = CodeBasePicture(bed, 0, c.baseQp, ZEL_H264_SLICE_I);
        const ZelH264EncSlice base0Slice = *slice_;
        ASSERT_EQ(ZelMbPredictFromBl1To2_(1, 0, base.mbs, el.mbs, pp::kMbW, 0, pp::kNumMbs, 0, pp::kNumMbs), 0);
        std::vector<ZelUint8> el0 = CodeSlice(big.l, true, ZEL_H264_SLICE_EI, c.full);
        const ZelH264EncSlice el0Slice = *slice_;
        {
            ZelH264Sps baseSps = sps_, elSps = sps_;
            DecLayer decBase, decEl;
            BuildDec(decBase, baseSps, base.pps, pp::kMbW, pp::kMbH, nullptr, nullptr, 0);
            BuildDec(decEl, elSps, &elPps, W, H, nullptr, &decBase, 1);
            DecodeAndExpect("base picture 0", decBase, base0, base0Slice, false, bed.Rec(0), pp::kMbW, pp::kMbH);
            DecodeAndExpect("layer picture 0", decEl, el0, el0Slice, true, big.l.rec.image, W, H);
        }

        // Picture 1: the base's second picture, the layer's EP picture over it.
        bed.FillSource(c.content, 1, rng);
        big.Fill(c.synthetic ? c.elContent : c.content, 1, rng);
        std::vector<ZelUint8> base1 =
            CodeBasePicture(bed, 1, c.baseQp, c.intraBase ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_P);
        const ZelH264EncSlice base1Slice = *slice_;
        ASSERT_EQ(ZelMbPredictFromBl1To2_(1, 0, base.mbs, el.mbs, pp::kMbW, 0, pp::kNumMbs, 0, pp::kNumMbs), 0);
        big.StartSecondPicture();
        if (c.refresh) el.codingType = 3;
        meCtx_ = &big.ctx;
        std::vector<ZelUint8> el1 = CodeSlice(big.l, true, c.refresh ? ZEL_H264_SLICE_EI : ZEL_H264_SLICE_EP, c.full);
        meCtx_ = nullptr;
        const ZelH264EncSlice el1Slice = *slice_;
        int predicted = 0, skippedMbs = 0, inter = 0, own = 0, intraBl = 0, regular = 0;
        for (const ZelH264Mb &m : big.l.mbs) {
            regular += m.mode == ZEL_H264_MB_INTRA4x4 || m.mode == ZEL_H264_MB_INTRA16x16;
            predicted += m.residual_prediction_flag;
            skippedMbs += m.mode == ZEL_H264_MB_PSKIP;
            inter += m.mode == ZEL_H264_MB_INTER;
            own += m.mode == ZEL_H264_MB_INTER && m.base_mode_flag == 0;
            intraBl += m.mode == ZEL_H264_MB_INTRABL;
            if (m.mode == ZEL_H264_MB_PSKIP) {
                EXPECT_EQ(m.residual_prediction_flag, 0);
            }
        }
        EXPECT_EQ(predicted > 0, c.someResidualPrediction) << predicted;
        EXPECT_EQ(skippedMbs > 0, c.someSkipped) << skippedMbs;
        EXPECT_EQ(regular > 0, c.someRegularIntra) << regular;
        if (c.refresh) {
            EXPECT_EQ(intraBl + regular, int(SpatialLayer::kMbs));
            EXPECT_GT(intraBl, 0);
        } else if (c.intraBase) {
            EXPECT_EQ(intraBl + regular, int(SpatialLayer::kMbs));
        } else {
            EXPECT_GT(own, 0) << "no macroblock took motion of its own";
            // The full search decides macroblocks on reference 0 anew.
            if (!c.full) {
                EXPECT_GT(inter - own, 0) << "no macroblock kept the inherited motion";
            }
        }

        ZelH264Sps baseSps = sps_, elSps = sps_;
        DecLayer decBase, decEl, decAbove;
        decAbove.s.resamplingMode = 1;
        BuildDec(decBase, baseSps, base.pps, pp::kMbW, pp::kMbH, &decEl, nullptr, 0);
        BuildDec(decEl, elSps, &elPps, W, H, c.full ? &decAbove : nullptr, &decBase, 1);
        decBase.s.frameList->refPicList0[0] = &bed.RecImage(0);
        DecodeAndExpect("base picture 1", decBase, base1, base1Slice, false, bed.Rec(1), pp::kMbW, pp::kMbH);
        decBase.s.frameList->refPicList0[0] = nullptr;
        decEl.s.frameList->refPicList0[0] = &big.l.rec;
        const ZelInt32 offsets[4] = {0, 0, 0, 0};
        ASSERT_EQ(ZelMbPredictFromBl2To3_(0, offsets, 1, 0, decEl.s.mbs, decBase.s.mbs, W, H, pp::kMbW, pp::kMbH, 0,
                                          SpatialLayer::kMbs, 0),
                  0);
        DecodeAndExpect("layer picture 1", decEl, el1, el1Slice, false, big.rec1.image, W, H);
        decEl.s.frameList->refPicList0[0] = nullptr;
        EXPECT_EQ(skipped, skippedMbs);
        for (ZelUint32 a = 0; a < SpatialLayer::kMbs; ++a) {
            const ZelH264Mb &m = big.l.mbs[a];
            if (m.mode != ZEL_H264_MB_INTER) continue;
            for (int b = 0; b < 16; ++b) EXPECT_EQ(m.nonZeroCoefs[b], decEl.s.mbs[a].nonZeroCoefs[b]) << a << "/" << b;
            for (int q = 0; q < 4; ++q) EXPECT_EQ(m.refPicId[q], decEl.s.mbs[a].refPicId[q]) << "macroblock " << a;
            EXPECT_EQ(m.transform_size_8x8_flag != 0, decEl.s.mbs[a].transform_size_8x8_flag != 0) << a;
        }
        if (c.full) {
            // What the layer above predicts from: the residual of inter macroblocks, as the
            // decoder keeps it.
            const ZelVideoCodecImage &e = elResidual, &d = *decEl.s.resReconImg;
            for (int y = 0; y < int(16 * H); ++y)
                for (int x = 0; x < int(16 * W); ++x)
                    ASSERT_EQ(e.lumaOriginS16[y * ZelInt32(e.lumaPitch) + x], d.lumaOriginS16[y * ZelInt32(d.lumaPitch) + x])
                        << "residual " << x << "," << y;
            for (int y = 0; y < int(8 * H); ++y)
                for (int x = 0; x < int(8 * W); ++x) {
                    ASSERT_EQ(e.uOriginS16[y * ZelInt32(e.chromaPitch) + x], d.uOriginS16[y * ZelInt32(d.chromaPitch) + x])
                        << "Cb residual " << x << "," << y;
                    ASSERT_EQ(e.vOriginS16[y * ZelInt32(e.chromaPitch) + x], d.vOriginS16[y * ZelInt32(d.chromaPitch) + x])
                        << "Cr residual " << x << "," << y;
                }
            ZelVideoCodecImageDestruct(&elResidual);
            ZelH264CodecImageDestruct(&elIntra);
        }
        base.upperLayer = nullptr;
        base.ilResidualImage = nullptr;
        ZelVideoCodecImageDestruct(&baseResidual);
    }
}

// A quality layer over a P base picture whose coefficients it predicts: where the base
// macroblock is coded with coefficients, the layer takes them away in the transform domain, in
// the base's transform size, and sets residual_prediction_flag; over a skipped base macroblock
// (nothing to refine) it codes its residual alone. A residual-predicted
// macroblock is never skipped. Our decoder, given the base as it decodes it under the quality
// layer (keeping its scaled coefficients), rebuilds the layer as the encoder reconstructed it.
TEST_F(EncMbElCoding, QualityLayerPredictsItsBaseCoefficients)
{
    namespace pp = zeltest::ppic;
    struct Case {
        const char *name;
        pp::Content content;
        ZelUint8 baseQp, elQp;
        ZelUint8 baseTransformSelection;
        bool somePredicted, someSkippedBase;
        bool cabac = false;
    };
    static constexpr Case kCases[] = {
        {"moving texture, coarse base", pp::Content::Moved, 36, 26, 0, true, true},
        {"noisy texture, fine layer", pp::Content::Noisy, 32, 20, 0, true, false},
        {"still texture: skipped base macroblocks, nothing to refine", pp::Content::Still, 30, 24, 0, false, true},
        {"base in the 8x8 transform where its partitions allow it", pp::Content::Moved, 36, 26, 1, true, true},
        {"CABAC: moving texture, coarse base", pp::Content::Moved, 36, 26, 0, true, true, true},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        pp::PPictureBed bed(ledger_);
        ASSERT_TRUE(bed.Ok());
        sLyrData &base = bed.Layer();
        base.transformSelection = c.baseTransformSelection;
        ZelH264Pps elPps = *base.pps;
        elPps.entropy_coding_mode_flag = c.cabac;
        EncLayer el;
        el.Build(ledger_, &elPps, pp::kMbW, pp::kMbH);
        sLyrData &l = el.layer;
        std::vector<ZelH264MeMbInfo> info(pp::kNumMbs);
        l.meMbInfo = info.data();
        l.curImage = base.curImage; // a quality layer codes the base's source
        l.codingType = 1;
        l.qualityId = 1;
        l.refLayerId = 0;
        l.lowerLayer = &base;
        l.refList = base.refList;
        l.mvClampMinX = base.mvClampMinX;
        l.mvClampMaxX = base.mvClampMaxX;
        l.mvClampMinY = base.mvClampMinY;
        l.mvClampMaxY = base.mvClampMaxY;
        l.frameQp = c.elQp;
        // The base keeps its dequantised coefficients for the layer above.
        ZelVideoCodecImage baseCoefs{};
        ASSERT_NE(ZelVideoCodecImageConstructS16(&baseCoefs, pp::kWidth, pp::kHeight, ZEL_H264_ENC_LUMA_MARGIN,
                                                 ZEL_H264_ENC_CHROMA_MARGIN, ledger_),
                  nullptr);
        base.upperLayer = &l;
        base.ilResidualImage = &baseCoefs;
        std::mt19937 rng(7);
        bed.FillSource(c.content, 0, rng);
        std::vector<ZelUint8> base0 = CodeBasePicture(bed, 0, c.baseQp, ZEL_H264_SLICE_I);
        const ZelH264EncSlice base0Slice = *slice_;
        bed.FillSource(c.content, 1, rng);
        std::vector<ZelUint8> base1 = CodeBasePicture(bed, 1, c.baseQp, ZEL_H264_SLICE_P);
        const ZelH264EncSlice base1Slice = *slice_;
        ASSERT_EQ(ZelMbPredictFromBl1To2_(0, 0, base.mbs, l.mbs, pp::kMbW, 0, pp::kNumMbs, 0, pp::kMbH), 0);
        std::vector<ZelUint8> bits = CodeSlice(el, true, ZEL_H264_SLICE_EP);
        const ZelH264EncSlice elSlice = *slice_;
        int predicted = 0, skippedBase = 0, base8x8 = 0;
        for (ZelUint32 a = 0; a < pp::kNumMbs; ++a) {
            const ZelH264Mb &m = el.mbs[a], &b = bed.Mb(a);
            if (b.mode <= ZEL_H264_MB_INTRA_MAX) continue;
            base8x8 += b.coded_block_pattern != 0 && b.transform_size_8x8_flag;
            const bool predictable = b.mode != ZEL_H264_MB_PSKIP && b.coded_block_pattern != 0;
            EXPECT_EQ(m.residual_prediction_flag != 0, predictable) << "macroblock " << a;
            // The prediction is made in the base's transform size.
            if (m.residual_prediction_flag && (m.coded_block_pattern & 15) != 0) {
                EXPECT_EQ(m.transform_size_8x8_flag, b.transform_size_8x8_flag) << "macroblock " << a;
            }
            if (m.residual_prediction_flag) {
                EXPECT_NE(m.mode, ZEL_H264_MB_PSKIP) << "macroblock " << a;
            }
            predicted += m.residual_prediction_flag;
            skippedBase += b.mode == ZEL_H264_MB_PSKIP;
        }
        EXPECT_EQ(predicted > 0, c.somePredicted) << predicted;
        EXPECT_EQ(skippedBase > 0, c.someSkippedBase) << skippedBase;
        EXPECT_EQ(base8x8 > 0, c.baseTransformSelection != 0) << base8x8;

        ZelH264Sps baseSps = sps_, elSps = sps_;
        {
            DecLayer decBase0;
            BuildDec(decBase0, baseSps, base.pps, pp::kMbW, pp::kMbH, nullptr, nullptr, 0);
            DecodeAndExpect("base picture 0", decBase0, base0, base0Slice, false, bed.Rec(0), pp::kMbW, pp::kMbH);
        }
        DecLayer decBase, decEl;
        BuildDec(decBase, baseSps, base.pps, pp::kMbW, pp::kMbH, &decEl, nullptr, 0);
        BuildDec(decEl, elSps, &elPps, pp::kMbW, pp::kMbH, nullptr, &decBase, 0);
        decBase.s.frameList->refPicList0[0] = &bed.RecImage(0);
        DecodeAndExpect("base picture 1", decBase, base1, base1Slice, false, bed.Rec(1), pp::kMbW, pp::kMbH);
        decBase.s.frameList->refPicList0[0] = nullptr;
        decEl.s.frameList->refPicList0[0] = &bed.RecImage(0);
        const ZelInt32 offsets[4] = {0, 0, 0, 0};
        ASSERT_EQ(ZelMbPredictFromBl2To3_(0, offsets, 0, 0, decEl.s.mbs, decBase.s.mbs, pp::kMbW, pp::kMbH, pp::kMbW,
                                          pp::kMbH, 0, pp::kNumMbs, 0),
                  0);
        DecodeAndExpect("quality layer", decEl, bits, elSlice, false, el.rec.image, pp::kMbW, pp::kMbH);
        decEl.s.frameList->refPicList0[0] = nullptr;
        for (ZelUint32 a = 0; a < pp::kNumMbs; ++a) {
            const ZelH264Mb &m = el.mbs[a];
            if (m.mode != ZEL_H264_MB_INTER) continue;
            for (int b = 0; b < 16; ++b) EXPECT_EQ(m.nonZeroCoefs[b], decEl.s.mbs[a].nonZeroCoefs[b]) << a << "/" << b;
        }
        base.upperLayer = nullptr;
        base.ilResidualImage = nullptr;
        ZelVideoCodecImageDestruct(&baseCoefs);
        el.Release();
    }
}

// Three layers: the base, a spatial layer twice its size, and a quality layer over the spatial
// one. The quality layer's I_BL macroblocks over I_BL ones of the spatial layer refine their
// coefficients under the same prediction; its inter macroblocks take the spatial layer's motion,
// its coefficients and, where the spatial layer predicted its residual from the base, that
// prediction too. Our decoder rebuilds every layer of both pictures as the encoder reconstructed
// it.
TEST_F(EncMbElCoding, QualityLayerOverSpatialLayerDecodesToTheReconstruction)
{
    namespace pp = zeltest::ppic;
    struct Case {
        const char *name;
        pp::Content content;
        ZelUint8 baseQp, spatialQp, qualityQp;
        bool cabac = false; // both enhancement layers
    };
    static constexpr Case kCases[] = {
        {"moving texture", pp::Content::Moved, 32, 30, 22},
        {"noisy texture", pp::Content::Noisy, 30, 28, 18},
        {"still texture", pp::Content::Still, 30, 32, 26},
        {"CABAC: moving texture", pp::Content::Moved, 32, 30, 22, true},
    };
    const ZelUint32 W = SpatialLayer::kW, H = SpatialLayer::kH, N = SpatialLayer::kMbs;
    int refinedIntraBl = 0, predictedInter = 0, chained = 0;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        pp::PPictureBed bed(ledger_);
        ASSERT_TRUE(bed.Ok());
        sLyrData &base = bed.Layer();
        ZelH264Pps elPps = *base.pps;
        elPps.transform_8x8_mode_flag = 0;
        elPps.entropy_coding_mode_flag = c.cabac;
        SpatialLayer big;
        big.Build(ledger_, &elPps);
        sLyrData &sl = big.l.layer;
        sl.lowerLayer = &base;
        sl.frameQp = c.spatialQp;
        EncLayer q;
        q.Build(ledger_, &elPps, W, H);
        sLyrData &ql = q.layer;
        std::vector<ZelH264MeMbInfo> qInfo(N);
        ql.meMbInfo = qInfo.data();
        ql.curImage = sl.curImage; // the quality layer codes the spatial layer's source
        ql.dependencyId = 1;
        ql.qualityId = 1;
        ql.refLayerId = 16;
        ql.lowerLayer = &sl;
        ql.refList = sl.refList;
        ql.mvClampMinX = sl.mvClampMinX;
        ql.mvClampMaxX = sl.mvClampMaxX;
        ql.mvClampMinY = sl.mvClampMinY;
        ql.mvClampMaxY = sl.mvClampMaxY;
        ql.frameQp = c.qualityQp;
        // What each layer keeps for the one above: the base its residual, the spatial layer its
        // coefficients and intra samples.
        ZelVideoCodecImage baseResidual{}, spatialCoefs{};
        ZelH264CodecImage spatialIntra{};
        ASSERT_NE(ZelVideoCodecImageConstructS16(&baseResidual, pp::kWidth, pp::kHeight, ZEL_H264_ENC_LUMA_MARGIN,
                                                 ZEL_H264_ENC_CHROMA_MARGIN, ledger_),
                  nullptr);
        ASSERT_NE(ZelVideoCodecImageConstructS16(&spatialCoefs, 16 * W, 16 * H, ZEL_H264_ENC_LUMA_MARGIN,
                                                 ZEL_H264_ENC_CHROMA_MARGIN, ledger_),
                  nullptr);
        ASSERT_NE(ZelH264CodecImageConstruct(&spatialIntra, 16 * W, 16 * H, ZEL_H264_ENC_LUMA_MARGIN,
                                             ZEL_H264_ENC_CHROMA_MARGIN, 0, false, 0, ledger_),
                  nullptr);
        base.upperLayer = &sl;
        base.ilResidualImage = &baseResidual;
        sl.upperLayer = &ql;
        sl.ilResidualImage = &spatialCoefs;
        sl.ilIntraImage = &spatialIntra.image;
        std::mt19937 rng(9);
        const ZelInt32 offsets[4] = {0, 0, 0, 0};

        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(f == 0 ? "intra pictures" : "predicted pictures");
            bed.FillSource(c.content, f, rng);
            big.Fill(c.content, f, rng);
            std::vector<ZelUint8> baseBits =
                CodeBasePicture(bed, f, c.baseQp, f == 0 ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_P);
            const ZelH264EncSlice baseSlice = *slice_;
            ASSERT_EQ(ZelMbPredictFromBl1To2_(1, 0, base.mbs, sl.mbs, pp::kMbW, 0, pp::kNumMbs, 0, pp::kNumMbs), 0);
            if (f == 1) big.StartSecondPicture();
            meCtx_ = f == 1 ? &big.ctx : nullptr;
            const ZelUint8 type = f == 0 ? ZEL_H264_SLICE_EI : ZEL_H264_SLICE_EP;
            std::vector<ZelUint8> spatialBits = CodeSlice(big.l, true, type);
            meCtx_ = nullptr;
            const ZelH264EncSlice spatialSlice = *slice_;
            ql.codingType = sl.codingType;
            ASSERT_EQ(ZelMbPredictFromBl1To2_(0, 0, sl.mbs, ql.mbs, W, 0, N, 0, H), 0);
            std::vector<ZelUint8> qualityBits = CodeSlice(q, true, type);
            const ZelH264EncSlice qualitySlice = *slice_;
            for (ZelUint32 a = 0; a < N; ++a) {
                const ZelH264Mb &m = q.mbs[a], &s = big.l.mbs[a];
                refinedIntraBl += m.mode == ZEL_H264_MB_INTRABL && s.mode == ZEL_H264_MB_INTRABL;
                predictedInter += m.mode == ZEL_H264_MB_INTER && m.residual_prediction_flag;
                chained += m.mode == ZEL_H264_MB_INTER && m.residual_prediction_flag && s.residual_prediction_flag;
                if (m.mode == ZEL_H264_MB_PSKIP) {
                    EXPECT_EQ(m.residual_prediction_flag, 0);
                }
            }

            ZelH264Sps baseSps = sps_, spatialSps = sps_, qualitySps = sps_;
            DecLayer decBase, decSpatial, decQuality;
            BuildDec(decBase, baseSps, base.pps, pp::kMbW, pp::kMbH, &decSpatial, nullptr, 0);
            decSpatial.s.resamplingMode = 1;
            BuildDec(decSpatial, spatialSps, &elPps, W, H, &decQuality, &decBase, 1);
            BuildDec(decQuality, qualitySps, &elPps, W, H, nullptr, &decSpatial, 0);
            if (f == 1) {
                decBase.s.frameList->refPicList0[0] = &bed.RecImage(0);
                decSpatial.s.frameList->refPicList0[0] = &big.l.rec;
                decQuality.s.frameList->refPicList0[0] = &big.l.rec;
            }
            DecodeAndExpect("base", decBase, baseBits, baseSlice, false, bed.Rec(f), pp::kMbW, pp::kMbH);
            if (f == 1) {
                ASSERT_EQ(ZelMbPredictFromBl2To3_(0, offsets, 1, 0, decSpatial.s.mbs, decBase.s.mbs, W, H, pp::kMbW,
                                                  pp::kMbH, 0, N, 0),
                          0);
            }
            DecodeAndExpect("spatial layer", decSpatial, spatialBits, spatialSlice, f == 0,
                            (f == 0 ? big.l.rec : big.rec1).image, W, H);
            if (f == 1) {
                ASSERT_EQ(ZelMbPredictFromBl2To3_(0, offsets, 0, 0, decQuality.s.mbs, decSpatial.s.mbs, W, H, W, H, 0,
                                                  N, 0),
                          0);
            }
            DecodeAndExpect("quality layer", decQuality, qualityBits, qualitySlice, f == 0, q.rec.image, W, H);
            for (ZelUint32 a = 0; a < N; ++a) {
                if (q.mbs[a].mode != ZEL_H264_MB_INTER) continue;
                for (int b = 0; b < 16; ++b)
                    EXPECT_EQ(q.mbs[a].nonZeroCoefs[b], decQuality.s.mbs[a].nonZeroCoefs[b]) << a << "/" << b;
            }
            for (DecLayer *d : {&decBase, &decSpatial, &decQuality}) d->s.frameList->refPicList0[0] = nullptr;
        }
        base.upperLayer = nullptr;
        base.ilResidualImage = nullptr;
        ZelVideoCodecImageDestruct(&baseResidual);
        ZelVideoCodecImageDestruct(&spatialCoefs);
        ZelH264CodecImageDestruct(&spatialIntra);
        q.Release();
    }
    EXPECT_GT(refinedIntraBl, 0);
    EXPECT_GT(predictedInter, 0);
    EXPECT_GT(chained, 0) << "no macroblock took the spatial layer's residual prediction with its coefficients";
}

// An intra macroblock of a picture of temporal level 0 restarts the static age of its
// motion-estimation record, unless the record's first flag keeps it; and a layer that a layer
// above predicts from keeps its intra macroblocks' samples for it.
TEST_F(EncMbElCoding, IntraMacroblocksRestartTheStaticAgeAndKeepTheirSamples)
{
    struct Case {
        const char *name;
        ZelUint8 temporalLayer;
        ZelUint8 flags;
        bool restarted;
    };
    static constexpr Case kCases[] = {
        {"temporal level 0", 0, 0, true},
        {"temporal level 0, the record's first flag set", 0, 1, false},
        {"temporal level 1", 1, 0, false},
    };
    std::vector<ZelH264MeMbInfo> info(kMbs);
    el_.layer.meMbInfo = info.data();
    Fill(base_, 1, 0);
    Fill(el_, 1, 3);
    CodeSlice(base_, false, ZEL_H264_SLICE_I);
    // A layer above keeps this one's intra samples.
    sLyrData above{};
    ZelH264CodecImage kept{};
    ASSERT_NE(ZelH264CodecImageConstruct(&kept, 16 * kW, 16 * kH, 32, 16, 0, false, 0, ledger_), nullptr);
    el_.layer.upperLayer = &above;
    el_.layer.ilIntraImage = &kept.image;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        for (ZelH264MeMbInfo &i : info) {
            i.staticCount = 9;
            i.mbFlags = c.flags;
        }
        el_.layer.temporalLayer = c.temporalLayer;
        for (ZelH264Mb &m : el_.mbs) m.mode = ZEL_H264_MB_INTRABL;
        std::memset(kept.image.lumaOrigin, 0, 16);
        CodeSlice(el_, true, ZEL_H264_SLICE_EI);
        for (ZelUint32 a = 0; a < kMbs; ++a) EXPECT_EQ(info[a].staticCount, c.restarted ? 0 : 9) << "macroblock " << a;
        const ZelVideoCodecImage &r = el_.rec.image, &k = kept.image;
        for (int y = 0; y < int(16 * kH); ++y)
            for (int x = 0; x < int(16 * kW); ++x)
                ASSERT_EQ(k.lumaOrigin[y * ZelInt32(k.lumaPitch) + x], r.lumaOrigin[y * ZelInt32(r.lumaPitch) + x])
                    << x << "," << y;
        for (int y = 0; y < int(8 * kH); ++y)
            for (int x = 0; x < int(8 * kW); ++x) {
                ASSERT_EQ(k.uOrigin[y * ZelInt32(k.chromaPitch) + x], r.uOrigin[y * ZelInt32(r.chromaPitch) + x]);
                ASSERT_EQ(k.vOrigin[y * ZelInt32(k.chromaPitch) + x], r.vOrigin[y * ZelInt32(r.chromaPitch) + x]);
            }
    }
    el_.layer.upperLayer = nullptr;
    el_.layer.ilIntraImage = nullptr;
    ZelH264CodecImageDestruct(&kept);
}

// A quality layer takes its base's dequantised coefficients away from its own forward-transformed
// residual: the weights bring them to the forward transform's scale, so that a residual made of
// one base coefficient leaves (nearly) nothing to code, in either transform size.
TEST(H264EncMbElCoefficients, BaseCoefficientsTakenAwayInTheForwardTransformsScale)
{
    ZelLedgerAllocator ledger;
    ZelVideoCodecImage base{};
    ASSERT_NE(ZelVideoCodecImageConstructS16(&base, 16, 16, 32, 16, ledger), nullptr);
    ZelH264Mb mb{};
    for (ZelUint8 t8 : {ZelUint8(0), ZelUint8(1)}) {
        SCOPED_TRACE(t8 ? "8x8" : "4x4");
        const int n = t8 ? 8 : 4;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // One base coefficient in the second block (quadrant 1, or 4x4 block 1 of it).
                for (int y = 0; y < 16; ++y) std::fill_n(base.lumaOriginS16 + y * ZelInt32(base.lumaPitch), 16, ZelInt16(0));
                for (int y = 0; y < 8; ++y) {
                    std::fill_n(base.uOriginS16 + y * ZelInt32(base.chromaPitch), 8, ZelInt16(0));
                    std::fill_n(base.vOriginS16 + y * ZelInt32(base.chromaPitch), 8, ZelInt16(0));
                }
                const int bx = t8 ? 8 : 4;
                ZelInt16 *block = base.lumaOriginS16 + bx;
                block[i * ZelInt32(base.lumaPitch) + j] = 2048;
                // Its residual, as a decoder makes it, is the layer's residual.
                ZelInt16 residual[64] = {};
                if (t8) ZelH264InvTransform8x8_Sse_(block, ZelInt32(base.lumaPitch), residual, 8);
                else ZelH264InvTransform4x4_Sse_(block, ZelInt32(base.lumaPitch), residual, 8);
                auto slice = std::make_unique<ZelH264EncSlice>();
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) slice->coefY[64 * 1 * t8 + (t8 ? 0 : 4) + y * 8 + x] = residual[y * 8 + x];
                ZelH264TransformMb_(slice.get(), t8);
                const ZelInt16 before = slice->coefY[64 * t8 + (t8 ? 0 : 4) + i * 8 + j];
                if (t8) ZelSubtractBlCoefs8x8_(&base, &mb, slice.get());
                else ZelSubtractBlCoefs_(&base, &mb, slice.get());
                int largest = 0;
                for (int k = 0; k < 256; ++k) largest = std::max(largest, std::abs(int(slice->coefY[k])));
                EXPECT_GE(std::abs(int(before)), 500) << i << "," << j;
                EXPECT_LE(largest, std::abs(int(before)) / 50 + 2) << i << "," << j;
            }
    }
    ZelVideoCodecImageDestruct(&base);
}

// What is not built is refused before anything is touched: the coder never writes a macroblock
// it cannot code as a decoder would rebuild it.
TEST_F(EncMbElCoding, RefusesWhatIsNotBuilt)
{
    struct Case {
        const char *name;
        ZelUint32 sMode;
        ZelUint8 tcoeff;
        ZelUint8 mode;
        ZelUint8 baseMode;
        bool scalableBase;
    };
    static constexpr Case kCases[] = {
        {"an inter macroblock of a layer twice the size without a motion-estimation context", 1, 0,
         ZEL_H264_MB_INTER + ZEL_H264_MB_BASEMOTION, ZEL_H264_MB_INTER, false},
        {"a 3:2 spatial layer", 2, 0, ZEL_H264_MB_INTRABL, ZEL_H264_MB_INTRA4x4, false},
        {"tcoeff level prediction", 0, 1, ZEL_H264_MB_INTRABL, ZEL_H264_MB_INTRA4x4, false},
        {"an inter macroblock of a quality layer over an intra base macroblock", 0, 0, ZEL_H264_MB_INTER,
         ZEL_H264_MB_INTRA16x16, false},
        {"I_BL over an I_BL macroblock of a scalable base that keeps no coefficients", 0, 0, ZEL_H264_MB_INTRABL,
         ZEL_H264_MB_INTRABL, true},
    };
    Fill(el_, 2, 0);
    Fill(base_, 1, 0);
    EncLayer below;
    below.Build(ledger_, &pps_);
    ZelFrameList list{};
    list.refPicList0[0] = &base_.rec;
    list.numRefIdx0 = 1;
    el_.layer.refList = &list;
    ZelUint8 *sample = el_.rec.image.lumaOrigin + el_.mbs[5].lumaOffset;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        el_.layer.sMode = c.sMode;
        el_.layer.tcoeffLevelPrediction = c.tcoeff;
        base_.layer.lowerLayer = c.scalableBase ? &below.layer : nullptr;
        el_.mbs[5].mode = c.mode;
        for (ZelH264Mb &m : base_.mbs) m.mode = c.baseMode;
        *sample = 77;
        auto slice = std::make_unique<ZelH264EncSlice>();
        slice->sh.slice_type = ZEL_H264_SLICE_EP;
        EXPECT_EQ(ZelEncodeMbEl_(slice.get(), &el_.layer, 5), ZelUint(ZEL_H264_STATUS_UnsupportedSpatialScalability));
        EXPECT_EQ(el_.mbs[5].mode, c.mode);
        EXPECT_EQ(*sample, 77);
    }
    base_.layer.lowerLayer = nullptr;
    below.Release();
}

// The coder of a layer that a larger layer predicts from codes only a layer over a reference
// layer of another size: anything else is a broken caller.
TEST(H264EncMbElDeathTest, FullCoderNeedsASmallerReferenceLayer)
{
    const std::string file = "Video/H264/Codec/Encoder/ZelH264EncMbEl";
    sLyrData base{}, layer{};
    auto slice = std::make_unique<ZelH264EncSlice>();
    EXPECT_DEATH(ZelEncodeMbElFull_(slice.get(), &layer, 0), ZelAssertionRegex("sLyrDataSBl", "ZelEncodeMbElFull_", file));
    layer.lowerLayer = &base;
    EXPECT_DEATH(ZelEncodeMbElFull_(slice.get(), &layer, 0),
                 ZelAssertionRegex("sLyrData->sMode != ZEL_VIDEOSPATIALMODE_OneToOne", "ZelEncodeMbElFull_", file));
}

// Where the I_BL prediction comes from: the base's inter-layer intra picture, except without one
// or, during a layer intra refresh (base predicted, layer above intra), over an inter base
// macroblock, whose samples only the base's whole reconstruction holds.
TEST_F(EncMbElCoding, IntraBlSourcePicture)
{
    struct Case {
        const char *name;
        bool ilPicture;
        ZelUint8 baseCodingType, elCodingType;
        ZelUint8 baseMode;
        bool fromReconstruction;
    };
    static constexpr Case kCases[] = {
        {"intra base: its inter-layer intra picture", true, 3, 3, ZEL_H264_MB_INTRA4x4, false},
        {"no inter-layer intra picture: the reconstruction", false, 3, 3, ZEL_H264_MB_INTRA4x4, true},
        {"refresh over an inter base macroblock: the reconstruction", true, 1, 3, ZEL_H264_MB_INTER, true},
        {"refresh over an intra base macroblock: the intra picture", true, 1, 3, ZEL_H264_MB_INTRA16x16, false},
        {"no refresh (layer predicted too): the intra picture", true, 1, 1, ZEL_H264_MB_INTER, false},
    };
    const ZelVideoCodecImage &rec = base_.rec.image, &il = ilIntra_.image;
    for (int y = 0; y < int(16 * kH); ++y)
        for (int x = 0; x < int(16 * kW); ++x) {
            rec.lumaOrigin[y * ZelInt32(rec.lumaPitch) + x] = ZelUint8(x + y);
            il.lumaOrigin[y * ZelInt32(il.lumaPitch) + x] = ZelUint8(200 - x);
        }
    for (int y = 0; y < int(8 * kH); ++y)
        for (int x = 0; x < int(8 * kW); ++x) {
            rec.uOrigin[y * ZelInt32(rec.chromaPitch) + x] = rec.vOrigin[y * ZelInt32(rec.chromaPitch) + x] = 10;
            il.uOrigin[y * ZelInt32(il.chromaPitch) + x] = il.vOrigin[y * ZelInt32(il.chromaPitch) + x] = 90;
        }
    const ZelUint32 addr = 6; // column 2, row 1
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        base_.layer.ilIntraImage = c.ilPicture ? &ilIntra_.image : nullptr;
        base_.layer.codingType = c.baseCodingType;
        el_.layer.codingType = c.elCodingType;
        base_.mbs[addr].mode = c.baseMode;
        EXPECT_EQ(ZelEncodeMbElIntraRefresh_(&el_.layer, &base_.layer), c.baseCodingType != 3 && c.elCodingType == 3);
        auto slice = std::make_unique<ZelH264EncSlice>();
        ASSERT_EQ(ZelResampleIntraBLPixels(&el_.layer, &base_.layer, slice.get(), addr), 0u);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(slice->intraPredY[16 * y + x], c.fromReconstruction ? 32 + x + 16 + y : 200 - 32 - x)
                    << x << "," << y;
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(slice->intraPredCb[k], c.fromReconstruction ? 10 : 90);
            ASSERT_EQ(slice->intraPredCr[k], c.fromReconstruction ? 10 : 90);
        }
    }
}

// A spatial layer twice the base's size over an intra base: every macroblock predicts from its
// base quadrant upsampled, with the chroma phases of the layers (as their sequence parameter
// sets give them) and with or without constrained intra resampling; our decoder rebuilds the
// layer as the encoder reconstructed it.
TEST_F(EncMbElCoding, SpatialLayerIntraBlDecodesToTheReconstruction)
{
    struct Case {
        const char *name;
        ZelInt8 phaseX, phaseY; // both layers'
        ZelUint8 constrained;
        ZelUint8 elQp;
    };
    static constexpr Case kCases[] = {
        {"co-sited chroma", 0, 0, 0, 26},
        {"chroma between the rows", -1, 1, 0, 30},
        {"constrained intra resampling", 0, 0, 1, 20},
    };
    EncLayer big;
    big.Build(ledger_, &pps_, 2 * kW, 2 * kH);
    big.layer.dependencyId = 1;
    big.layer.refLayerId = 0;
    big.layer.lowerLayer = &base_.layer;
    big.layer.sMode = 1;
    base_.layer.upperLayer = &big.layer;
    ZelH264Sps bigSps{};
    bigSps.pic_width_in_mbs_minus1 = 2 * kW - 1;
    bigSps.pic_height_in_map_units_minus1 = 2 * kH - 1;
    bigSps.max_num_ref_frames = 1;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        big.layer.chromaPhaseX = big.layer.refChromaPhaseX = c.phaseX;
        big.layer.chromaPhaseY = big.layer.refChromaPhaseY = c.phaseY;
        big.layer.constrainedIntraResampling = c.constrained;
        base_.layer.frameQp = 34;
        big.layer.frameQp = c.elQp;
        Fill(base_, 1, 0);
        Fill(big, 1, 2);
        std::vector<ZelUint8> baseBits = CodeSlice(base_, false, ZEL_H264_SLICE_I);
        const ZelH264EncSlice baseSlice = *slice_;
        for (ZelH264Mb &m : big.mbs) m.mode = ZEL_H264_MB_INTRABL;
        std::vector<ZelUint8> elBits = CodeSlice(big, true, ZEL_H264_SLICE_EI);
        for (const ZelH264Mb &m : big.mbs) EXPECT_EQ(m.mode, ZEL_H264_MB_INTRABL);

        DecLayer decBase, decEl;
        decBase.s.sps = &sps_;
        decBase.s.pps = &pps_;
        ASSERT_EQ(ZelH264DecSLyrDataConstruct(&decBase.s, ledger_), &decBase.s);
        decBase.built = true;
        decBase.s.curPic = decBase.s.frameList->images[0];
        bigSps.chroma_phase_x_plus1_flag = ZelUint8(c.phaseX + 1);
        bigSps.chroma_phase_y_plus1 = ZelUint8(c.phaseY + 1);
        decEl.s.sps = &bigSps;
        decEl.s.pps = &pps_;
        ASSERT_EQ(ZelH264DecSLyrDataConstruct(&decEl.s, ledger_), &decEl.s);
        decEl.built = true;
        decEl.s.curPic = decEl.s.frameList->images[0];
        decEl.s.refLayer = &decBase.s;
        decEl.s.resamplingMode = 1;
        decEl.s.constrained_intra_resampling_flag = c.constrained;
        decEl.s.nalHeader.dependency_id = 1;

        std::unique_ptr<ZelH264EncSlice> elSlice = std::move(slice_);
        slice_ = std::make_unique<ZelH264EncSlice>(baseSlice);
        DecodeSlice(decBase, baseBits, false);
        ExpectSamePicture(decBase.s.curPic->image, base_.rec.image);
        slice_ = std::move(elSlice);
        chromaPhases_ = {ZelUint8(c.phaseX + 1), ZelUint8(c.phaseY + 1)};
        DecodeSlice(decEl, elBits, true);
        chromaPhases_ = {1, 1};
        ExpectSamePicture(decEl.s.curPic->image, big.rec.image, 2 * kW, 2 * kH);
    }
    base_.layer.upperLayer = &el_.layer;
    big.Release();
}

} // namespace
} // namespace h264_enc_mb_el_test
