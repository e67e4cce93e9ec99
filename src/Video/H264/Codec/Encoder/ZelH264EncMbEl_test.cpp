// Enhancement-layer macroblock coding: a quality layer coded over a coded base layer (I_BL and
// regular intra in EI slices), written by the CAVLC writer and decoded by our decoder, layer by
// layer, to the encoder's reconstruction of each layer; and the macroblocks the coder refuses.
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
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMb.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbEl.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Common/ZelH264Pps.h"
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
    // coder) and writes it; returns the slice bits.
    std::vector<ZelUint8> CodeSlice(EncLayer &l, bool enhancement, ZelUint8 sliceType)
    {
        std::vector<ZelUint8> out(1 << 16);
        slice_ = std::make_unique<ZelH264EncSlice>();
        slice_->sh.scan_idx_end = 15;
        slice_->sh.slice_type = sliceType;
        slice_->sh.adaptive_base_mode_flag = enhancement ? 1 : 0;
        slice_->qp = kSliceQp;
        ZelBitstreamConstruct(&slice_->bitstream, out.data(), ZelUint(out.size() - 4), 0);
        ZelUint16 run = 0;
        for (ZelUint32 a = 0; a < l.layer.numMbs; ++a) {
            if (enhancement) {
                EXPECT_EQ(ZelEncodeMbEl_(slice_.get(), &l.layer, a), 0u) << "macroblock " << a;
            } else {
                ZelEncodeMbBl_(slice_.get(), &l.layer, a);
            }
            ZelUint residual = 0;
            ZelBitstream saved{};
            ZelPutMbDataCavlc(&l.layer, slice_.get(), slice_->blkNeighborsY, slice_->blkNeighborsC, a, &residual, &saved,
                              &run);
        }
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
        const ZelUint32 w = dec.s.mbWidth;
        for (ZelUint32 a = 0; a < w * dec.s.mbHeight; ++a) {
            const ZelUint8 av = Availability(a, w);
            dec.s.mbAvailMap[a] = av;
            if (intraBlCandidates) dec.s.mbs[a].mode = ZEL_H264_MB_INTRABL;
            ZelH264SliceSetMb_(&ctx->slice, a, av, w);
            ZelH264FillMbNeighbours_(&dec.s.mbs[a], av, w, &ctx->slice.nbr);
            ZelH264DecContextClearCoefficients(ctx.get());
            if (slice_->sh.slice_type == ZEL_H264_SLICE_EP) {
                // The slice's loop reads the skip run: nothing is skipped here.
                ZelUint32 run = 99;
                ASSERT_NE(ZelH264GetUe32(&ctx->slice.bitstream, &run), 0u);
                ASSERT_EQ(run, 0u);
            }
            ASSERT_NE(ZelGetMbDataCavlc(&dec.s, ctx.get(), a), 0u) << "macroblock " << a;
            ASSERT_EQ(ZelDecodeMB(ctx.get(), &dec.s, a, false), ZEL_H264_STATUS_Success) << "macroblock " << a;
        }
        EXPECT_EQ(ctx->slice.bitstream.bitPos, slice_->bitstream.bitPos);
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

    static constexpr ZelUint8 kSliceQp = 30;
    ZelLedgerAllocator ledger_;
    ZelH264Pps pps_{};
    ZelH264Sps sps_{};
    EncLayer base_, el_;
    ZelH264CodecImage ilIntra_{};
    std::unique_ptr<ZelH264EncSlice> slice_;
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

// What is not built is refused before anything is touched: the coder never writes a macroblock
// it cannot code as a decoder would rebuild it.
TEST_F(EncMbElCoding, RefusesWhatIsNotBuilt)
{
    struct Case {
        const char *name;
        ZelUint32 sMode;
        ZelUint8 tcoeff;
        bool upper;
        ZelUint8 mode;
        bool scalableBase = false;
    };
    static constexpr Case kCases[] = {
        {"an inter macroblock", 0, 0, false, ZEL_H264_MB_INTER},
        {"a 3:2 spatial layer", 2, 0, false, ZEL_H264_MB_INTRABL},
        {"tcoeff level prediction", 0, 1, false, ZEL_H264_MB_INTRABL},
        {"a layer above predicting from this one", 0, 0, true, ZEL_H264_MB_INTRABL},
        {"a quality layer over a scalable layer", 0, 0, false, ZEL_H264_MB_INTRABL, true},
    };
    Fill(el_, 2, 0);
    EncLayer above;
    above.Build(ledger_, &pps_);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        el_.layer.sMode = c.sMode;
        el_.layer.tcoeffLevelPrediction = c.tcoeff;
        el_.layer.upperLayer = c.upper ? &above.layer : nullptr;
        base_.layer.lowerLayer = c.scalableBase ? &above.layer : nullptr;
        el_.mbs[5].mode = c.mode;
        std::memset(el_.rec.image.lumaOrigin, 77, 16);
        auto slice = std::make_unique<ZelH264EncSlice>();
        slice->sh.slice_type = ZEL_H264_SLICE_EP;
        EXPECT_EQ(ZelEncodeMbEl_(slice.get(), &el_.layer, 5), ZelUint(ZEL_H264_STATUS_UnsupportedSpatialScalability));
        EXPECT_EQ(el_.mbs[5].mode, c.mode);
        EXPECT_EQ(el_.rec.image.lumaOrigin[0], 77);
    }
    above.Release();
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
