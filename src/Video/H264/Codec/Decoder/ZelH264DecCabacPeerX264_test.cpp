// The CABAC path against real streams: x264 codes a fading, textured 640x360 sequence with CABAC
// in a matrix of profiles and tools, and a small slice loop (skip flags, the macroblock parser,
// end_of_slice_flag) must end every slice exactly at its stop bit; pictures reconstructed
// macroblock by macroblock (deblocking off, one reference picture) must equal ffmpeg's output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Decoder/ZelH264DecCabac.h"
#include "Video/H264/Codec/Decoder/ZelH264DecLayer.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerSlices.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerStreams.h"
#include "common/ZelLogCapture.h"

namespace h264_dec_cabac_peer_test {
namespace {

// What a reference layer kept for a larger layer above: macroblocks whose residual area is
// non-zero, by intra and inter.
struct Kept {
    int intraNonZero = 0, interNonZero = 0, interCoded = 0;
    int dcChecked = 0, dcWrong = 0, skippedWeighted = 0, skippedDcWrong = 0;
};

// Levels are cleared when a layer starts a picture: the parser writes coded blocks only.
void ClearLevels(const ZelVideoCodecImage &img, ZelUint32 width, ZelUint32 height)
{
    for (ZelUint32 y = 0; y < height; ++y) std::memset(img.lumaOriginS16 + y * img.lumaPitch, 0, 2 * width);
    for (ZelUint32 y = 0; y < height / 2; ++y) {
        std::memset(img.uOriginS16 + y * img.chromaPitch, 0, width);
        std::memset(img.vOriginS16 + y * img.chromaPitch, 0, width);
    }
}

// The DC levels a reference layer stores in its coefficient picture for the layer above (the
// Intra_16x16 luma DC and the chroma DC levels at the DC positions of their blocks), and the
// zero 32-bit chroma DC values of its skipped macroblocks under weight matrices.
void CheckStored(const ZelH264DecSLyrData &layer, const ZelH264DecContext &ctx, ZelUint32 a, Kept &kept)
{
    if (layer.upperLayer == nullptr || layer.tcoeffImg == nullptr) return;
    const ZelH264MbRecord &r = layer.mbs[a];
    const ZelVideoCodecImage &t = *layer.tcoeffImg;
    const bool weighted = layer.sps->seq_scaling_matrix_present_flag || layer.pps->pic_scaling_matrix_present_flag;
    if (r.mode == ZEL_H264_MB_PSKIP) {
        kept.skippedWeighted += weighted;
        for (int k = 0; k < 4 && weighted; ++k)
            kept.skippedDcWrong += layer.chromaDcCb[4 * a + ZelUint32(k)] != 0 || layer.chromaDcCr[4 * a + ZelUint32(k)] != 0;
        return;
    }
    if (r.mode == ZEL_H264_MB_IPCM) return;
    ++kept.dcChecked;
    for (int k = 0; k < 4; ++k) {
        const ZelInt32 at = r.chromaOffset + 4 * (k % 2) + 4 * (k / 2) * ZelInt32(t.chromaPitch);
        kept.dcWrong += t.uOriginS16[at] != ctx.chromaDcCoefs[0][k] || t.vOriginS16[at] != ctx.chromaDcCoefs[1][k];
    }
    if (r.mode == ZEL_H264_MB_INTRA16x16)
        for (int by = 0; by < 4; ++by)
            for (int bx = 0; bx < 4; ++bx)
                kept.dcWrong += t.lumaOriginS16[r.lumaOffset + 4 * bx + 4 * by * ZelInt32(t.lumaPitch)] !=
                                ctx.lumaDcCoefs[by * 4 + bx];
}

void CountKept(const ZelH264DecSLyrData &layer, const ZelH264MbRecord &r, Kept &kept)
{
    if (layer.upperLayer == nullptr || layer.upperLayer->resamplingMode != 1 || layer.resReconImg == nullptr) return;
    const ZelVideoCodecImage &k = *layer.resReconImg;
    bool any = false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) any = any || k.lumaOriginS16[r.lumaOffset + y * ZelInt32(k.lumaPitch) + x] != 0;
    const bool inter = r.mode > ZEL_H264_MB_INTRA_MAX;
    kept.intraNonZero += !inter && any;
    kept.interNonZero += inter && any;
    kept.interCoded += inter && (r.coded_block_pattern & 15) != 0;
}

struct Counts {
    int slices = 0, mbs = 0, skipped = 0, i4x4 = 0, i8x8 = 0, i16 = 0, p16x16 = 0, p16x8 = 0, p8x16 = 0, p8x8 = 0,
        sub4x4 = 0, t8x8 = 0, qpChanges = 0, refAbove0 = 0, longMvd = 0;
};

// What the slice loop records in a decoded macroblock for deblocking: its slice's filter
// settings and that it is decoded and not yet filtered.
void PrepareForDeblocking(ZelH264MbRecord &r, const ZelH264SliceHeader &sh)
{
    r.disable_deblocking_filter_idc = sh.disable_deblocking_filter_idc;
    r.filterOffsetA = ZelInt8(2 * sh.slice_alpha_c0_offset_div2);
    r.filterOffsetB = ZelInt8(2 * sh.slice_beta_offset_div2);
    r.decoded = 1;
    r.deblocked = 0;
}

void Count(const ZelH264MbRecord &r, Counts &n)
{
    ++n.mbs;
    n.t8x8 += r.transform_size_8x8_flag && r.mode == ZEL_H264_MB_INTER;
    n.i4x4 += r.mode == ZEL_H264_MB_INTRA4x4;
    n.i8x8 += r.mode == ZEL_H264_MB_INTRA8x8;
    n.i16 += r.mode == ZEL_H264_MB_INTRA16x16;
    if (r.mode == ZEL_H264_MB_INTER) {
        int *kinds[] = {&n.p16x16, &n.p16x8, &n.p8x16, &n.p8x8, &n.p8x8};
        ++*kinds[r.mb_type];
        for (ZelUint8 sub : r.sub_mb_type) n.sub4x4 += r.mb_type >= 3 && sub == 3;
        for (ZelUint8 ref : r.ref_idx_l0) n.refAbove0 += ref > 0;
        for (const ZelH264Mv &d : r.mvdL0) n.longMvd += std::abs(d.x) > 16 || std::abs(d.y) > 16;
    }
}

void Skip(ZelH264DecSLyrData &layer, ZelH264DecContext &ctx, ZelUint32 mb, ZelUint8 avail, Counts &n)
{
    ZelH264MbRecord &r = layer.mbs[mb];
    ZelH264Mv mvp{};
    ZelH264PredictPSkipMv_(ctx.slice.nbr.mvCache, ctx.slice.nbr.refIdxCache, avail, &mvp);
    r.mode = ZEL_H264_MB_PSKIP;
    r.mb_type = 9;
    ZelH264DecCabacClearSkippedMb(&r);
    std::memset(r.totalCoeff, 0, sizeof r.totalCoeff);
    std::memset(r.ref_idx_l0, 0, sizeof r.ref_idx_l0);
    for (ZelH264Mv &v : r.mvL0) v = mvp;
    ++n.skipped;
}

// The slice loop of a decoder, CABAC or CAVLC by the PPS: per macroblock the neighbour fill,
// the skip flag (CABAC) or skip runs (CAVLC) of P slices, the macroblock parser, optionally the
// reconstruction, and end_of_slice_flag (CABAC). A CABAC slice must end with end_of_slice_flag
// right at its stop bit, the end of the RBSP; a CAVLC one at its trailing bits.
void DecodeSlice(ZelH264DecSLyrData &layer, ZelH264DecContext &ctx, bool reconstruct, Counts &n, Kept &kept)
{
    const ZelUint32 w = layer.mbWidth, first = ctx.slice.sh.first_mb_in_slice;
    const bool p = ctx.slice.sh.slice_type == ZEL_H264_SLICE_P;
    const bool cabac = layer.pps->entropy_coding_mode_flag != 0;
    ZelBitstream &bs = ctx.slice.bitstream;
    if (cabac) ZelH264DecCabacStartSlice(&ctx);
    ++n.slices;
    bool ended = false;
    // Positions the context on a macroblock of the slice.
    auto at = [&](ZelUint32 mb) {
        const ZelUint8 avail = zeltest::H264SliceAvailability(mb, first, w);
        layer.mbAvailMap[mb] = avail;
        ZelH264SliceSetMb_(&ctx.slice, mb, avail, w);
        return avail;
    };
    for (ZelUint32 mb = first; mb < layer.numMbs;) {
        if (p && !cabac) {
            ZelUint32 run = 0;
            ASSERT_NE(ZelH264GetUe32(&bs, &run), 0u);
            ASSERT_LE(mb + run, layer.numMbs);
            for (; run > 0; --run, ++mb) {
                const ZelUint8 avail = at(mb);
                ZelH264FillMbNeighbours_(&layer.mbs[mb], avail, w, &ctx.slice.nbr);
                Skip(layer, ctx, mb, avail, n);
                PrepareForDeblocking(layer.mbs[mb], ctx.slice.sh);
                if (reconstruct) {
                    ASSERT_EQ(ZelDecodeMB(&ctx, &layer, mb, false), ZEL_H264_STATUS_Success) << mb;
                    CheckStored(layer, ctx, mb, kept);
                }
            }
            if (zeltest::H264AtTrailingBits(bs)) {
                ended = true;
                break;
            }
        }
        ZelH264MbRecord &cur = layer.mbs[mb];
        const ZelUint8 avail = at(mb);
        if (cabac) ZelH264FillMbNeighboursCabac_(&cur, avail, w, &ctx.slice);
        else ZelH264FillMbNeighbours_(&cur, avail, w, &ctx.slice.nbr);
        if (cabac && p && ZelH264DecCabacSkipFlag(&ctx)) {
            Skip(layer, ctx, mb, avail, n);
        } else {
            const ZelUint8 qp = ctx.sliceQpY;
            ZelLogCapture log("debug@ZelH264Decoder");
            ASSERT_NE(cabac ? ZelGetMbDataCabac(&layer, &ctx, mb) : ZelGetMbDataCavlc(&layer, &ctx, mb), 0u)
                << "macroblock " << mb << ": " << (log.records.empty() ? "" : log.records.back().message);
            n.qpChanges += qp != ctx.sliceQpY;
            Count(cur, n);
        }
        PrepareForDeblocking(cur, ctx.slice.sh);
        if (reconstruct) {
            ASSERT_EQ(ZelDecodeMB(&ctx, &layer, mb, false), ZEL_H264_STATUS_Success) << mb;
            CountKept(layer, cur, kept);
            CheckStored(layer, ctx, mb, kept);
        }
        ZelH264DecContextClearCoefficients(&ctx);
        ++mb;
        ended = cabac ? ZelH264DecCabacEndOfSlice(&ctx) != 0 : zeltest::H264AtTrailingBits(bs);
        ASSERT_LE(bs.bitPos, 8 * bs.size) << "macroblock " << mb - 1;
        if (ended) break;
    }
    ASSERT_TRUE(ended) << "the slice's end before the picture's end";
    if (!cabac) return;
    EXPECT_EQ((bs.bitPos + 7) / 8, bs.size) << "the slice ends with its stop bit";
    EXPECT_EQ(bs.bitPos % 8 == 0 ? 1u : (bs.buf[bs.bytePos] >> (8 - bs.lastByteBit)) & 1u, 1u)
        << "the last bit read is the stop bit";
}

class H264DecCabacPeer : public testing::Test {
protected:
    void SetUp() override
    {
        ZEL_REQUIRE_H264_PEERS();
        ASSERT_TRUE(ZelH264DecoderInitialize());
        zeltest::WriteFadingTexture(dir_.Path("in.yuv"), 6);
    }
    void TearDown() override { ZelH264DecoderUninitialize(); }

    // Codes the input with x264 and the given options (CABAC is x264's default for main and
    // high), decodes it through the CABAC slice loop, and compares every picture with ffmpeg's
    // decode when reconstructing.
    // upperMode: -1 a single layer; 0 or 1 the layer serves a layer above of its own size or of
    // twice its size, so it decodes through its inter-layer buffers.
    void Run(const std::vector<std::string> &options, int frames, bool reconstruct, Counts &n, int upperMode = -1)
    {
        const std::string out = dir_.Path("s.264");
        ASSERT_FALSE(zeltest::X264Encode(dir_.Path("in.yuv"), "640x360", frames, out, options).empty());
        std::string theirs;
        if (reconstruct) {
            theirs = zeltest::FfmpegDecode(out, dir_.Path("s.yuv"));
            ASSERT_EQ(theirs.size(), std::size_t(frames) * 640 * 360 * 3 / 2);
        }
        zeltest::H264PeerParameterSets sets;
        ZelH264DecSLyrData layer{}, upper{};
        upper.resamplingMode = ZelUint32(upperMode < 0 ? 0 : upperMode);
        if (upperMode >= 0) layer.upperLayer = &upper;
        auto ctx = std::make_unique<ZelH264DecContext>();
        int picture = -1;
        auto compare = [&] {
            EXPECT_EQ(zeltest::PictureDiffs(layer.curPic->image, theirs, picture, 640, 360), 0) << "picture " << picture;
        };
        for (std::vector<ZelUint8> &nal : zeltest::H264PeerNalUnits(ZelTempDir::Contents(out))) {
            ZelH264Status st = ZEL_H264_STATUS_Success;
            const zeltest::H264PeerParameterSets::Unit unit = sets.Read(nal, layer, *ctx, &st);
            ASSERT_NE(unit, zeltest::H264PeerParameterSets::Refused);
            if (unit == zeltest::H264PeerParameterSets::Slice) {
                if (st == ZEL_H264_STATUS_SpsChanged) {
                    ASSERT_EQ(ZelH264DecSLyrDataConstruct(&layer, zeltest::H264PeerHeap()), &layer);
                    ZelH264DecSLyrDataSetScalingMatrices(&layer, true);
                } else {
                    ASSERT_EQ(st, ZEL_H264_STATUS_Success);
                }
                if (ctx->slice.sh.first_mb_in_slice == 0) {
                    if (picture >= 0 && reconstruct) {
                        // Finished (deblocked as its slices say, margins extended) it is the
                        // next picture's only reference.
                        ASSERT_EQ(ZelFinishDecodedLayers_(nullptr, &layer, true, false, false, true),
                                  ZEL_H264_STATUS_Success);
                        compare();
                        layer.frameList->refPicList0[0] = layer.curPic;
                    }
                    ++picture;
                    layer.curPic = layer.frameList->images[picture % 2];
                    layer.curPic->imageId = ZelUint8(picture);
                    layer.curPic->isReference = 0; // the test keeps its one reference itself
                    layer.secondDeblockDone = 0;
                    if (layer.tcoeffImg != nullptr) ClearLevels(*layer.tcoeffImg, layer.width, layer.height);
                    if (layer.chromaDcCb != nullptr)
                        for (ZelUint32 k = 0; k < 4 * layer.numMbs; ++k) layer.chromaDcCb[k] = layer.chromaDcCr[k] = 0x5A5A;
                    ZelH264DecSLyrDataSetScalingMatrices(&layer, false);
                }
                ZelH264DecContextTakeReferences(ctx.get(), &layer, ctx->slice.sh.slice_type == ZEL_H264_SLICE_P ? 1 : 0);
                DecodeSlice(layer, *ctx, reconstruct, n, kept_);
                if (HasFatalFailure()) break;
            }
        }
        if (picture >= 0 && reconstruct && !HasFatalFailure()) {
            ASSERT_EQ(ZelFinishDecodedLayers_(nullptr, &layer, true, false, false, true), ZEL_H264_STATUS_Success);
            compare();
        }
        EXPECT_EQ(picture + 1, frames);
        ZelH264DecSLyrDataDestruct(&layer);
    }

    ZelTempDir dir_{"h264deccabacpeer"};
    Kept kept_;
};

// Every macroblock of every slice parses, and each slice ends exactly at its stop bit, over
// reference counts, partitions, the 8x8 transform, quantisation matrices, explicit weights and
// slices cut by count and by size.
TEST_F(H264DecCabacPeer, SlicesOfX264ParseToTheirStopBit)
{
    const std::vector<std::vector<std::string>> matrix = {
        {"--profile", "main", "--ref", "4", "--partitions", "all", "--slices", "4", "--qp", "20", "--keyint", "3"},
        {"--profile", "main", "--weightp", "1", "--slice-max-size", "1000", "--keyint", "3"},
        {"--profile", "high", "--8x8dct", "--cqm", "jvt", "--partitions", "all", "--qp", "32", "--ref", "16"},
        {"--profile", "high", "--8x8dct", "--qp", "8", "--keyint", "2", "--merange", "64", "--me", "umh"},
    };
    Counts n;
    for (std::size_t m = 0; m < matrix.size(); ++m) {
        SCOPED_TRACE(m);
        Run(matrix[m], 6, false, n);
        if (HasFatalFailure()) return;
    }
    RecordProperty("macroblocks", n.mbs);
    EXPECT_GT(n.slices, 30);
    EXPECT_GT(n.skipped, 0);
    for (int k : {n.i4x4, n.i8x8, n.i16, n.p16x16, n.p16x8, n.p8x16, n.p8x8, n.sub4x4, n.t8x8, n.qpChanges,
                  n.refAbove0, n.longMvd})
        EXPECT_GT(k, 0) << n.i4x4 << " " << n.i8x8 << " " << n.i16 << " " << n.p16x16 << " " << n.p16x8 << " "
                        << n.p8x16 << " " << n.p8x8 << " " << n.sub4x4 << " " << n.t8x8 << " " << n.qpChanges << " "
                        << n.refAbove0 << " " << n.longMvd;
}

// Intra and P pictures (skips, every partition, the 8x8 transform, quantisation matrices,
// explicit weights, constrained intra prediction, several slices) reconstructed equal to
// ffmpeg's decode.
TEST_F(H264DecCabacPeer, PicturesEqualFfmpegsOutput)
{
    const std::vector<std::vector<std::string>> matrix = {
        {"--profile", "main", "--qp", "26", "--slices", "2"},
        {"--profile", "main", "--weightp", "1", "--qp", "30"},
        {"--profile", "high", "--8x8dct", "--cqm", "jvt", "--partitions", "all", "--qp", "20"},
        {"--profile", "high", "--8x8dct", "--constrained-intra", "--qp", "12"},
    };
    Counts n;
    for (std::size_t m = 0; m < matrix.size(); ++m) {
        SCOPED_TRACE(m);
        std::vector<std::string> options = {"--keyint", "10", "--ref", "1", "--no-deblock"};
        options.insert(options.end(), matrix[m].begin(), matrix[m].end());
        Run(options, 4, true, n);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(n.skipped, 0);
    EXPECT_GT(n.i8x8, 0);
    EXPECT_GT(n.t8x8, 0);
}

// Deblocked pictures, CABAC and CAVLC, with the filter's offsets at both extremes and slices
// whose boundaries are left unfiltered, equal ffmpeg's decode once each picture is finished.
TEST_F(H264DecCabacPeer, DeblockedPicturesEqualFfmpegsOutput)
{
    const std::vector<std::vector<std::string>> matrix = {
        {"--profile", "main", "--qp", "30", "--slices", "3"},
        {"--profile", "high", "--8x8dct", "--partitions", "all", "--qp", "36", "--deblock", "6:6"},
        {"--profile", "high", "--8x8dct", "--qp", "24", "--deblock", "-6:-6", "--weightp", "1"},
        {"--profile", "baseline", "--qp", "34", "--slices", "4", "--deblock", "3:-2"},
        {"--profile", "main", "--no-cabac", "--qp", "40", "--partitions", "all"},
        {"--profile", "high", "--no-cabac", "--8x8dct", "--qp", "34", "--partitions", "all"},
    };
    Counts n;
    for (std::size_t m = 0; m < matrix.size(); ++m) {
        SCOPED_TRACE(m);
        std::vector<std::string> options = {"--keyint", "10", "--ref", "1"};
        options.insert(options.end(), matrix[m].begin(), matrix[m].end());
        Run(options, 4, true, n);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(n.skipped, 0);
    EXPECT_GT(n.t8x8, 0);
}

// A layer that serves a layer above decodes through its inter-layer buffers (levels from its
// coefficient picture, scaled coefficients or residuals kept there) to the same pictures; for a
// larger layer above it keeps the residual of its inter macroblocks and none of its intra ones.
TEST_F(H264DecCabacPeer, ReferenceLayersDecodeThroughTheirBuffers)
{
    const std::vector<std::string> cabac = {"--profile", "high", "--8x8dct", "--qp", "24", "--weightp", "1"};
    const std::vector<std::string> cavlc = {"--profile", "high", "--no-cabac", "--8x8dct", "--cqm", "jvt", "--qp", "38"};
    Counts n;
    for (int upperMode : {0, 1})
        for (const auto *m : {&cabac, &cavlc}) {
            SCOPED_TRACE(upperMode);
            std::vector<std::string> options = {"--keyint", "10", "--ref", "1"};
            options.insert(options.end(), m->begin(), m->end());
            Run(options, 3, true, n, upperMode);
            if (HasFatalFailure()) return;
        }
    EXPECT_EQ(kept_.intraNonZero, 0);
    EXPECT_GT(kept_.interCoded, 0);
    EXPECT_EQ(kept_.interNonZero, kept_.interCoded) << "every inter macroblock with coded luma keeps its residual";
    EXPECT_GT(kept_.dcChecked, 0);
    EXPECT_EQ(kept_.dcWrong, 0);
    EXPECT_GT(kept_.skippedWeighted, 0);
    EXPECT_EQ(kept_.skippedDcWrong, 0);
}

} // namespace
} // namespace h264_dec_cabac_peer_test
