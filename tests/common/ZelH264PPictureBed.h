// Test helper: one H.264 base layer coding an IDR picture and P pictures of a small synthetic
// picture (6 x 4 macroblocks) macroblock by macroblock through the encoder's macroblock coder
// and CAVLC macroblock writer into a complete Annex B stream (SPS, PPS, one or more slices a
// picture, no deblocking), and our decoder's check of that stream against the encoder's
// reconstructions.
// Shared by the encoder's tests and its fuzz target.
#ifndef ZEL_TESTS_COMMON_H264_P_PICTURE_BED_H
#define ZEL_TESTS_COMMON_H264_P_PICTURE_BED_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerNalUnits.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMb.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderLayer.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"

namespace zeltest::ppic {

constexpr ZelUint32 kMbW = 6, kMbH = 4, kNumMbs = kMbW * kMbH;
constexpr int kWidth = 16 * kMbW, kHeight = 16 * kMbH;
constexpr int kFrames = 3;

enum class Content { Moved, Noisy, Still, Split, Pan };

// A smooth texture with detail, sampled at any position (moving it by fractions of a sample
// gives sub-sample motion).
inline int Texture(double x, double y)
{
    const double v = 128 + 50 * std::sin(0.21 * x + 0.05 * y) + 35 * std::cos(0.13 * y - 0.07 * x) +
                     20 * std::sin(0.9 * x) * std::cos(0.6 * y);
    return int(v < 0 ? 0 : v > 255 ? 255 : v);
}

// What the macroblocks of all coded P pictures turned out as.
struct Tally {
    int skipped = 0, inter = 0, intra = 0, inter8x8 = 0, inter4x4Coded = 0;
    int coded4x4Allowing8x8 = 0; // 4x4 transform though no partition is below 8x8
    int olderReference = 0;      // a partition predicted from reference index 1 or more
    int mbTypes[8] = {}, subTypes[4] = {};
};

// The motion search: method, and one final sub-sample refinement of the decided partitions
// instead of one per candidate.
struct MeSearch {
    ZelVideoMeMethod method = ZelVideoMeMethodFast;
    bool singleSubpel = false;
};

// One base layer coding an IDR picture and P pictures into an Annex B stream: the layer record
// with its macroblock and motion-estimation records and vector limits, the source picture, one
// reconstruction per picture (each the next one's reference), the parameter sets and the slice
// record with its motion-estimation context.
class PPictureBed {
public:
    explicit PPictureBed(ZelAllocator *allocator, MeSearch search = {})
    {
        const ZelUint16 lm = ZEL_H264_ENC_LUMA_MARGIN, cm = ZEL_H264_ENC_CHROMA_MARGIN;
        srcMade_ = ZelH264CodecImageConstruct(&src_, kWidth, kHeight, lm, cm, 0, false, 0, allocator) != nullptr;
        ok_ = srcMade_;
        for (int f = 0; f < kFrames; ++f)
            made_[f] = ok_ && ZelH264CodecImageConstruct(&rec_[f], kWidth, kHeight, lm, cm, 0, false, 1, allocator) != nullptr;
        for (bool m : made_) ok_ = ok_ && m;
        meOk_ = ZelVideoMeConfigConstruct(&me_, search.method, ZelVideoMeAccuracyModeQtrPel, 8, 8, true, true, false,
                                          false, ZelVideoMeNonSquareBlockModeAll, false, false, true, true, true, false, 1,
                                          search.singleSubpel, allocator) != nullptr;
        if (!ok_ || !meOk_) return;
        mbs_.assign(kNumMbs, ZelH264Mb{});
        info_.assign(kNumMbs, ZelH264MeMbInfo{});
        avail_.resize(kNumMbs);
        noSkip_.assign(kNumMbs, 0);
        ZelH264EncoderFillNeighbourMask_(avail_.data(), kMbW, kMbH);
        for (auto *v : {&qMinX_, &qMaxX_, &wMinX_, &wMaxX_}) v->resize(kMbW);
        for (auto *v : {&qMinY_, &qMaxY_, &wMinY_, &wMaxY_}) v->resize(kMbH);
        ZelH264EncoderFillVectorLimits_(kWidth, kMbW, qMinX_.data(), qMaxX_.data(), wMinX_.data(), wMaxX_.data());
        ZelH264EncoderFillVectorLimits_(kHeight, kMbH, qMinY_.data(), qMaxY_.data(), wMinY_.data(), wMaxY_.data());
        for (ZelUint32 a = 0; a < kNumMbs; ++a) {
            const ZelInt32 x = ZelInt32(a % kMbW), y = ZelInt32(a / kMbW);
            mbs_[a].srcLumaOffset = 16 * y * ZelInt32(src_.image.lumaPitch) + 16 * x;
            mbs_[a].srcChromaOffset = 8 * y * ZelInt32(src_.image.chromaPitch) + 8 * x;
            mbs_[a].lumaOffset = 16 * y * ZelInt32(rec_[0].image.lumaPitch) + 16 * x;
            mbs_[a].chromaOffset = 8 * y * ZelInt32(rec_[0].image.chromaPitch) + 8 * x;
        }
        layer_.mbs = mbs_.data();
        layer_.mbAvailability = avail_.data();
        layer_.widthInMbs = kMbW;
        layer_.heightInMbs = kMbH;
        layer_.numMbs = kNumMbs;
        layer_.refLayerId = 0xFF;
        layer_.curImage = &src_;
        layer_.refList = &list_;
        layer_.meMbInfo = info_.data();
        layer_.meConfig = &me_;
        layer_.noSkip = noSkip_.data();
        layer_.mvClampMinX = qMinX_.data();
        layer_.mvClampMaxX = qMaxX_.data();
        layer_.mvClampMinY = qMinY_.data();
        layer_.mvClampMaxY = qMaxY_.data();
        layer_.windowMinX = wMinX_.data();
        layer_.windowMaxX = wMaxX_.data();
        layer_.windowMinY = wMinY_.data();
        layer_.windowMaxY = wMaxY_.data();
        layer_.pps = &pps_;
        ZelH264HighLevelInitSps(&sps_, 100, 0, false, kWidth, kHeight, kMbW, kMbH, 2, 33333333, 0);
        ZelInitPps(&pps_, 0, 0, 0, 26, 0);
        pps_.transform_8x8_mode_flag = 1;
        pps_.chroma_qp_index_offset = 1;
        pps_.second_chroma_qp_index_offset = -2;
        syntax_.sps = &sps_;
        syntax_.pps = &pps_;
        slice_ = std::make_unique<ZelH264EncSlice>();
        slice_->meCtx = &ctx_;
        ZelH264MeContextInit(&ctx_);
        ZelBitstreamConstruct(&bs_, stream_.data(), ZelUint(stream_.size() - 8), 0);
    }
    ~PPictureBed()
    {
        if (meOk_) ZelVideoMeConfigDestruct(&me_);
        for (int f = 0; f < kFrames; ++f)
            if (made_[f]) ZelH264CodecImageDestruct(&rec_[f]);
        if (srcMade_) ZelH264CodecImageDestruct(&src_);
    }
    PPictureBed(const PPictureBed &) = delete;
    PPictureBed &operator=(const PPictureBed &) = delete;

    bool Ok() const { return ok_ && meOk_; }
    // Every NAL unit escaped without complaint.
    bool Written() const { return written_; }
    sLyrData &Layer() { return layer_; }
    ZelH264Mb &Mb(ZelUint32 a) { return mbs_[a]; }
    ZelH264MeMbInfo &Info(ZelUint32 a) { return info_[a]; }
    const ZelVideoCodecImage &Rec(int f) const { return rec_[f].image; }
    ZelH264CodecImage &RecImage(int f) { return rec_[f]; }
    ZelH264EncSlice &Slice() { return *slice_; }
    // Intra prediction only from intra neighbours.
    void ConstrainIntra() { pps_.constrained_intra_pred_flag = 1; }
    // No early P_Skip in the motion-estimation decision anywhere.
    void ForbidEarlySkip() { std::fill(noSkip_.begin(), noSkip_.end(), 1u); }
    std::string Stream() const { return std::string(stream_.begin(), stream_.begin() + bs_.bytePos); }

    // The source of picture f.
    void FillSource(Content content, int f, std::mt19937 &rng)
    {
        const ZelVideoCodecImage &img = src_.image;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                int v = 0;
                switch (content) {
                case Content::Moved:
                    // Moving texture, and stripes that appear in picture 1 (nothing to predict
                    // them from: intra's turn).
                    v = f >= 1 && x >= 32 && x < 64 && y >= 16 && y < 48 ? (x / 2 % 2 ? 230 : 20) + y
                                                                          : Texture(x - 2.75 * f, y + 1.5 * f);
                    break;
                case Content::Noisy: v = Texture(x, y) + int(rng() % 25) - 12; break;
                case Content::Still: v = Texture(x, y); break;
                case Content::Pan: v = Texture(x + 13.25 * f, y - 6.5 * f); break; // vectors to their limits
                case Content::Split: {
                    // Columns 8 samples wide (4 in the lower half) moving apart: 8x16 and 4x8
                    // partitions.
                    const int d = (x / (y < kHeight / 2 ? 8 : 4)) % 2 ? 1 : -1;
                    v = Texture(x - d * 2.25 * f, y + d * 1.0 * f);
                    break;
                }
                }
                img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x] = ZelUint8(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        for (int y = 0; y < kHeight / 2; ++y)
            for (int x = 0; x < kWidth / 2; ++x) {
                const int shift = content == Content::Moved ? f : content == Content::Pan ? -6 * f : 0;
                const int noise = content == Content::Noisy ? int(rng() % 9) - 4 : 0;
                img.uOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(110 + (x - shift) % 17 + y / 3 + noise);
                img.vOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(140 - 2 * ((x + y - shift) % 11) + noise);
            }
    }

    // Codes picture f (IDR when 0, else P over picture f - 1, and with references > 1 the
    // pictures before it, newest first, as the default list orders them) at qp, as slices that
    // start at firstMbs (ascending, the first 0; empty: one slice).
    void CodePicture(int f, ZelUint8 qp, Tally *tally = nullptr, int references = 1,
                     std::vector<ZelUint32> firstMbs = {})
    {
        const bool idr = f == 0;
        ZelH264EncSlice &s = *slice_;
        layer_.codedImage = &rec_[f];
        layer_.frameQp = qp;
        if (firstMbs.empty() || firstMbs[0] != 0) firstMbs.insert(firstMbs.begin(), 0u);
        ZelH264EncoderFillNeighbourMask_(avail_.data(), kMbW, kMbH);
        std::vector<ZelUint8> starts(kNumMbs, 0);
        ZelH264UpdateMbAvailabilityForSlices_(avail_.data(), starts.data(), firstMbs.data(), ZelUint32(firstMbs.size()),
                                              kMbW, kNumMbs);
        if (!idr) {
            references = std::min(references, f);
            for (int r = 0; r < references; ++r) {
                list_.refPicList0[r] = &rec_[f - 1 - r];
                rec_[f - 1 - r].imageId = ZelUint8(f - 1 - r);
            }
            list_.numRefIdx0 = references;
            ZelMEConfigure_(&layer_, &me_, &ctx_);
            for (ZelUint32 a = 0; a < kNumMbs; ++a)
                info_[a].zeroMvSad = ZelSad16x16(src_.image.lumaOrigin + mbs_[a].srcLumaOffset,
                                                 ZelInt32(src_.image.lumaPitch),
                                                 rec_[f - 1].image.lumaOrigin + mbs_[a].lumaOffset,
                                                 ZelInt32(rec_[f - 1].image.lumaPitch));
        }
        syntax_.nal.nal_ref_idc = 3;
        syntax_.nal.nal_unit_type = idr ? 5 : 1;
        syntax_.frame_num = ZelUint16(f);
        syntax_.idr_pic_id = 0;
        syntax_.numRefPictures = idr ? 0 : ZelUint32(references);
        for (std::size_t k = 0; k < firstMbs.size(); ++k) {
            const ZelUint32 first = firstMbs[k], end = k + 1 < firstMbs.size() ? firstMbs[k + 1] : kNumMbs;
            ZelInitSliceHeader(&syntax_, &s.sh);
            s.sh.first_mb_in_slice = ZelUint16(first);
            s.sh.slice_type = idr ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_P;
            s.sh.disable_deblocking_filter_idc = 1; // the reconstruction is compared before any deblocking
            s.qp = 26;
            Open();
            s.bitstream = bs_;
            ZelPutSliceHeaderAvc(&syntax_, &s, false);
            ZelUint16 run = 0;
            for (ZelUint32 a = first; a < end; ++a) {
                ZelEncodeMbBl_(&s, &layer_, a);
                if (tally != nullptr && !idr) Count(a, *tally);
                ZelUint residual = 0;
                ZelBitstream saved{};
                ZelPutMbDataCavlc(&layer_, &s, s.blkNeighborsY, s.blkNeighborsC, a, &residual, &saved, &run);
            }
            if (run != 0) ZelPutUe16(&s.bitstream, run);
            ZelPutSliceTrailingBits(&s.bitstream, false);
            bs_ = s.bitstream;
            Close();
        }
        ZelH264CodecImagePad(&rec_[f]); // the next picture's reference
    }

    void WriteParameterSets()
    {
        Open();
        ZelH264HighLevelPutNalHeader(&bs_, 3, 7);
        ZelH264HighLevelPutSpsRbsp(&bs_, &sps_);
        Close();
        Open();
        ZelPutPpsRbsp(&bs_, &pps_, false);
        Close();
    }

private:
    void Open()
    {
        ZelPutBits(&bs_, 1, 32);
        bs_.escapePos = bs_.bytePos;
        bs_.zeroRun = 0;
    }
    void Close() { written_ = written_ && ZelH264HighLevelInsertEmulationPrevention(&bs_) == ZEL_H264_STATUS_Success; }
    void Count(ZelUint32 a, Tally &t) const
    {
        const ZelH264Mb &m = mbs_[a];
        if (m.mode == ZEL_H264_MB_PSKIP) ++t.skipped;
        else if (m.mode == ZEL_H264_MB_INTER) ++t.inter;
        else ++t.intra;
        if (m.mode != ZEL_H264_MB_INTER) return;
        ++t.mbTypes[m.mb_type & 7];
        if (m.mb_type >= 3)
            for (ZelUint8 sub : m.sub_mb_type) ++t.subTypes[sub & 3];
        for (ZelUint8 r : m.ref_idx_l0) t.olderReference += r != 0;
        bool subPartitions = false;
        if (m.mb_type >= 3)
            for (ZelUint8 sub : m.sub_mb_type) subPartitions = subPartitions || sub != 0;
        if ((slice_->cbpY & 15) == 0) return;
        (m.transform_size_8x8_flag ? t.inter8x8 : t.inter4x4Coded)++;
        if (!m.transform_size_8x8_flag && !subPartitions) ++t.coded4x4Allowing8x8;
    }

    bool ok_ = false, meOk_ = false, srcMade_ = false, made_[kFrames] = {}, written_ = true;
    ZelH264CodecImage src_{}, rec_[kFrames]{};
    ZelFrameList list_{};
    ZelVideoMeConfig me_{};
    ZelH264MeContext ctx_{};
    std::vector<ZelH264Mb> mbs_;
    std::vector<ZelH264MeMbInfo> info_;
    std::vector<ZelUint8> avail_;
    std::vector<ZelUint32> noSkip_;
    std::vector<ZelInt16> qMinX_, qMaxX_, wMinX_, wMaxX_, qMinY_, qMaxY_, wMinY_, wMaxY_;
    sLyrData layer_{};
    ZelH264Sps sps_{};
    ZelH264Pps pps_{};
    ZelH264EncLayerSyntax syntax_{};
    std::unique_ptr<ZelH264EncSlice> slice_;
    std::vector<ZelUint8> stream_ = std::vector<ZelUint8>(1 << 18, 0);
    ZelBitstream bs_{};
};

// Samples of the picture area (luma and chroma) where two pictures differ.
inline int PlaneDiffs(const ZelVideoCodecImage &a, const ZelVideoCodecImage &b)
{
    int diffs = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            diffs += a.lumaOrigin[y * ZelInt32(a.lumaPitch) + x] != b.lumaOrigin[y * ZelInt32(b.lumaPitch) + x];
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) {
            diffs += a.uOrigin[y * ZelInt32(a.chromaPitch) + x] != b.uOrigin[y * ZelInt32(b.chromaPitch) + x];
            diffs += a.vOrigin[y * ZelInt32(a.chromaPitch) + x] != b.vOrigin[y * ZelInt32(b.chromaPitch) + x];
        }
    return diffs;
}

// Our decoder fed the stream one NAL unit at a time: empty when every picture it completes
// equals the encoder's reconstruction of that picture and it completes `pictures` of them, else
// what went wrong. ZelH264DecoderInitialize must have been called.
inline std::string DecodeAndCompare(const std::string &stream, PPictureBed &bed, ZelAllocator *allocator,
                                    int pictures)
{
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    ZelH264DecCfgSetAnnexB(&cfg, 0);
    ZelH264DecCfgSetMaxSLyrs(&cfg, 1);
    ZelH264Decoder dec{};
    if (ZelH264DecoderConstruct(&dec, &cfg, allocator) != &dec) {
        ZelH264DecCfgDestruct(&cfg);
        return "the decoder could not be built";
    }
    std::string error;
    int picture = 0;
    for (const std::string &u : SplitAnnexB(stream)) {
        ZelDataBuffer b{};
        b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(u.data()));
        b.length = ZelUint(u.size());
        ZelUint32 layers = 0;
        const ZelH264Status status = ZelH264DecoderDecode(&dec, &b, 0, 0, &layers);
        if (status != ZEL_H264_STATUS_Success) {
            error = "picture " + std::to_string(picture) + ": status " + std::to_string(int(status));
            break;
        }
        if (layers != 1) continue;
        if (picture >= pictures) {
            error = "more pictures than coded";
            break;
        }
        const int diffs = PlaneDiffs(dec.sLyrData[0]->curPic->image, bed.Rec(picture));
        if (diffs != 0) {
            error = "picture " + std::to_string(picture) + ": " + std::to_string(diffs) + " samples differ";
            break;
        }
        ++picture;
    }
    if (error.empty() && picture != pictures) error = std::to_string(picture) + " pictures decoded";
    ZelH264DecoderDestruct(&dec);
    ZelH264DecCfgDestruct(&cfg);
    return error;
}

} // namespace zeltest::ppic

#endif
