// Concealment of a layer that graceful degradation drops: a quality layer over the base, dropped
// on the upper pictures (temporal level 2) of a two-level pattern (the degradation state held
// there), is sent as one skipped slice per picture that our decoder reads back (slice_skip_flag,
// num_mbs_in_slice_minus1, every macroblock taken from the base) and decodes to the base's
// picture as the encoder reconstructs it (the base's motion from the layer's own pictures plus
// the base's residual; every picture of both layers decodes to the encoder's reconstructions);
// the reported bits; a concealed reference picture filed and padded;
// an output side that gives no buffer (5, nothing counted), also where a failing allocator
// refuses it; and the rate control's account of the skipped picture, figure by figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncConceal.h"
#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncGdHold_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncLayers_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderParamSets.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "common/ZelH264SliceDecodeKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVideoPictureKit.h"

namespace h264_enc_conceal_test {
namespace {

constexpr ZelUint32 kWidth = 320, kHeight = 176, kMbs = 20 * 11;
constexpr std::size_t kPicture = std::size_t(kWidth) * kHeight * 3 / 2;

class H264EncConceal : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
    ZelLedgerAllocator ledger_;
};

std::string Picture(const ZelVideoCodecImage &img)
{
    std::string out;
    for (ZelUint32 y = 0; y < kHeight; ++y)
        out.append(reinterpret_cast<const char *>(img.lumaOrigin + y * img.lumaPitch), kWidth);
    for (const ZelUint8 *plane : {img.uOrigin, img.vOrigin})
        for (ZelUint32 y = 0; y < kHeight / 2; ++y)
            out.append(reinterpret_cast<const char *>(plane + y * img.chromaPitch), kWidth / 2);
    return out;
}

// Samples that differ between two pictures.
std::size_t Differ(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t k = 0; k < a.size(); ++k) n += a[k] != b[k];
    return n;
}

// How a bed codes: its slice threads, loop filter, entropy coder, transform and temporal levels.
struct Coding {
    int threads = 1;
    ZelUint deblocking = ZelVideoDeblockingOff;
    bool cabac = false;
    ZelUint transform = ZelVideoTransformSelection_4x4Only;
    ZelUint temporalMode = ZelVideoTemporalMode_2;
};

// One dependency layer with two quality layers at fixed qps (the base coarser), each layer's
// profile as the profile rule gives it.
struct Bed {
    Bed(ZelAllocator *allocator, const Coding &c)
    {
        EXPECT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, allocator), nullptr);
        EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 0), 0u);
        EXPECT_TRUE(zeltest::AddH264QualityLayer(&cfg, 0));
        EXPECT_EQ(ZelH264EncoderConfigSetResolution(&cfg, kWidth, kHeight), 0u);
        ZelH264EncoderConfigSetMaxThreads(&cfg, c.threads);
        auto *x = zeltest::EditH264Config(&cfg);
        x->annexB = true;
        x->reconstructAllTemporalLayers = true;
        x->temporalMode = ZelVideoTemporalMode(c.temporalMode);
        x->deblocking = ZelVideoDeblocking(c.deblocking);
        for (ZelUint q = 0; q < 2; ++q) {
            auto *ql = zeltest::EditH264Quality(&cfg, 0, q);
            ql->entropyCodingMode = c.cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
            ql->transformSelection = ZelVideoTransformSelection(c.transform);
            auto *rc = zeltest::EditH264Rc(&cfg, 0, q);
            rc->automaticMinMaxQpControl = false;
            rc->qpMin = rc->qpMax = q == 0 ? 36 : 26;
        }
        EXPECT_TRUE(ZelH264EncoderConfigSetCorrectProfileIdcValues(&cfg));
        built = ZelH264EncoderConstruct(&e, &cfg, allocator) == &e;
        EXPECT_TRUE(built);
        if (!built) return;
        EXPECT_EQ(e.numSQLyrs, 2u);
        ZelH264EncoderSetFrameRate(&e, 30);
        ZelH264EncoderSetTargetBitRate(&e, 1500);
        for (ZelUint i = 0; i < e.numSQLyrs; ++i) {
            ZelDataBuffer sps{}, ppss[ZEL_H264_ENC_MAX_PPS_PER_SQ_LAYER]{};
            EXPECT_NE(ZelDataBufferConstruct(&sps, ZEL_H264_ENC_PARAM_SET_BYTES, allocator), nullptr);
            for (ZelDataBuffer &b : ppss)
                EXPECT_NE(ZelDataBufferConstruct(&b, ZEL_H264_ENC_PARAM_SET_BYTES, allocator), nullptr);
            ZelUint count = 0;
            EXPECT_EQ(ZelH264EncoderGetSps(&e, i, &sps), 0u);
            sets.append(reinterpret_cast<const char *>(sps.data), sps.length);
            EXPECT_EQ(ZelH264EncoderGetPpss(&e, i, ppss, &count), 0u);
            for (ZelUint k = 0; k < count; ++k)
                sets.append(reinterpret_cast<const char *>(ppss[k].data), ppss[k].length);
            if (i == 0) baseSets = sets;
            ZelDataBufferDestruct(&sps);
            for (ZelDataBuffer &b : ppss) ZelDataBufferDestruct(&b);
        }
    }
    ~Bed()
    {
        if (built) ZelH264EncoderDestruct(&e);
        ZelH264EncoderConfigDestruct(&cfg);
    }
    Bed(const Bed &) = delete;
    Bed &operator=(const Bed &) = delete;

    // Codes frame f of the source (drawn moving): its units, base first, as one access unit.
    ZelUint Encode(ZelUint f, zeltest::SliceOutput *out)
    {
        ZelVideoFrame frame{};
        EXPECT_TRUE(zeltest::MakeI420(&frame, kWidth, kHeight, [&](int plane, ZelUint32 px, ZelUint32 py) {
            const ZelUint32 x = px + 3 * f, y = py + f;
            if (plane != 0) return ZelUint8(plane == 1 ? 100 + (x + y) % 40 : 150 - (x * 3) % 50);
            ZelUint32 v = (x * 7 + y * 3) % 256;
            if ((x / 24 + y / 16) % 3 == 0) v = 40 + (x * 131 + y * 71) % 160;
            return ZelUint8(v);
        }));
        zeltest::HoldH264GdDropAboveLevel1(e.gd);
        ZelInt32 types[2] = {0, 0};
        const ZelUint status = ZelH264EncoderEncodeFromVideoFrame(&e, types, &frame, &zeltest::SliceOutput::Get,
                                                                  &zeltest::SliceOutput::Deliver, out, nullptr);
        ZelVideoFrameDestruct(&frame);
        return status;
    }

    ZelH264EncoderConfig cfg{};
    ZelH264Encoder e{};
    bool built = false;
    std::string sets, baseSets;
};

struct Unit {
    std::string nal; // with its start code
    bool upper;
};

// The picture's units with the base's first (the output side keeps them by range).
std::vector<Unit> Units(const zeltest::SliceOutput &out)
{
    std::vector<Unit> base, upper;
    for (const std::string &nal : zeltest::SplitAnnexB(out.Picture())) {
        const bool up = !nal.empty() && (nal[0] & 31) == 20;
        (up ? upper : base).push_back({std::string("\0\0\0\1", 4) + nal, up});
    }
    base.insert(base.end(), upper.begin(), upper.end());
    return base;
}

// A dropped quality layer, picture by picture through the frame driver: one skipped slice that
// our decoder reads back as such and decodes to what the encoder keeps as the layer's
// reconstruction (the base's motion from the layer's own pictures plus the base's residual);
// its bits counted; the layer's own pictures around it coded; the base alone decodes to the
// base's reconstruction.
TEST_F(H264EncConceal, ADroppedQualityLayerIsOneSkippedSliceThatDecodesToTheReconstruction)
{
    constexpr ZelUint kOff = ZelVideoDeblockingOff, kOn = ZelVideoDeblockingNormalWithoutMismatch;
    constexpr ZelUint kTwoStage = ZelVideoDeblockingAlways3;
    constexpr ZelUint k4x4 = ZelVideoTransformSelection_4x4Only, k8x8 = ZelVideoTransformSelectionAdaptive;
    constexpr ZelUint kT2 = ZelVideoTemporalMode_2, kT4 = ZelVideoTemporalMode_4;
    struct Case {
        const char *name;
        Coding coding;
        ZelUint32 loopMode;   // of our decoder
        int concealed, coded; // pictures of the layer among the nine
    };
    const Case cases[] = {
        {"CAVLC, loop filters off, one thread", {1, kOff, false, k4x4, kT2}, 2, 4, 5},
        {"three threads, single-loop decoding", {3, kOff, false, k4x4, kT2}, 0, 4, 5},
        {"loop filters on", {1, kOn, false, k4x4, kT2}, 1, 4, 5},
        {"CABAC, loop filters on, three threads", {3, kOn, true, k4x4, kT2}, 2, 4, 5},
        // Single-loop decoding refines the base's 8x8 blocks from its levels.
        {"CABAC and the 8x8 transform, single-loop decoding", {1, kOn, true, k8x8, kT2}, 0, 4, 5},
        {"CAVLC and the 8x8 transform, three threads", {3, kOn, false, k8x8, kT2}, 2, 4, 5},
        // Levels 2 and 3 are dropped: concealed pictures of level 2 are the references of the
        // concealed pictures of level 3.
        {"four temporal levels, two-stage loop filters", {1, kTwoStage, false, k4x4, kT4}, 2, 6, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bed bed(ledger_, c.coding);
        ASSERT_TRUE(bed.built);
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        ZelH264DecCfgSetMaxSLyrs(&cfg, 2);
        ZelH264DecCfgSetMaxThreads(&cfg, 1);
        ZelH264Decoder dec{};
        ASSERT_EQ(ZelH264DecoderConstruct(&dec, &cfg, ledger_), &dec);
        ASSERT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&dec, 2, c.loopMode), ZEL_H264_STATUS_Success);
        const auto decode = [&](const std::string &unit) {
            ZelDataBuffer b{};
            const std::string nal = unit.substr(4);
            b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(nal.data()));
            b.length = ZelUint(nal.size());
            ZelUint32 layers = 0;
            EXPECT_EQ(ZelH264DecoderDecode(&dec, &b, 0, 0, &layers), ZEL_H264_STATUS_Success)
                << "NAL unit type " << (nal[0] & 31) << ", " << nal.size() << " bytes";
            return layers;
        };
        for (const std::string &nal : zeltest::SplitAnnexB(bed.sets)) decode(std::string("\0\0\0\1", 4) + nal);

        std::string baseStream = bed.baseSets, encBase;
        int concealed = 0, coded = 0, intraBl = 0;
        for (ZelUint f = 0; f < 9; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            zeltest::SliceOutput out(ledger_, 1200);
            ASSERT_EQ(bed.Encode(f, &out), 0u);
            const sLyrData *base = bed.e.sqLyrs[0], *layer = bed.e.sqLyrs[1];
            const bool dropped = layer->temporalLayer >= 2;
            std::string decodedLayer;
            int upperUnits = 0;
            for (const Unit &u : Units(out)) {
                const ZelUint32 layers = decode(u.nal);
                if (!u.upper) {
                    baseStream += u.nal;
                    continue;
                }
                ++upperUnits;
                const ZelH264SliceHeader &sh = dec.contexts[0]->slice.sh;
                EXPECT_EQ(sh.slice_skip_flag, dropped ? 1 : 0);
                if (dropped) {
                    EXPECT_EQ(sh.first_mb_in_slice, 0u);
                    EXPECT_EQ(sh.num_mbs_in_slice_minus1, kMbs - 1);
                    EXPECT_EQ(sh.slice_type, ZEL_H264_SLICE_EP);
                    // The header and its trailing bits: no macroblock data.
                    EXPECT_LT(u.nal.size(), 24u);
                    EXPECT_EQ(8 * u.nal.size(), layer->lastBits) << "the reported bits";
                }
                if (layers == 2) decodedLayer = Picture(dec.sLyrData[1]->curPic->image);
            }
            ASSERT_EQ(decodedLayer.size(), kPicture) << "the layer's picture is complete";
            // Every picture of the layer, coded or concealed, decodes to the encoder's
            // reconstruction.
            EXPECT_EQ(Differ(decodedLayer, Picture(layer->codedImage->image)), 0u) << "the layer";
            encBase += Picture(base->codedImage->image);
            if (!dropped) {
                ++coded;
                EXPECT_GE(upperUnits, 1);
                continue;
            }
            ++concealed;
            EXPECT_EQ(upperUnits, 1) << "one NAL unit";
            // Every macroblock takes everything from the base: no coefficients of its own.
            for (ZelUint32 a = 0; a < kMbs; ++a) {
                const ZelH264Mb &mb = layer->mbs[a];
                ASSERT_EQ(mb.base_mode_flag, 1) << "macroblock " << a;
                ASSERT_EQ(mb.residual_prediction_flag, 1) << "macroblock " << a;
                ASSERT_EQ(mb.coded_block_pattern, 0) << "macroblock " << a;
                for (const ZelUint8 n : mb.totalCoeff) ASSERT_EQ(n, 0) << "macroblock " << a;
                const ZelH264MbRecord &d = dec.sLyrData[1]->mbs[a];
                ASSERT_EQ(d.base_mode_flag, 1) << "decoded macroblock " << a;
                ASSERT_EQ(d.coded_block_pattern, 0) << "decoded macroblock " << a;
                intraBl += mb.mode == ZEL_H264_MB_INTRABL;
                if (mb.mode == ZEL_H264_MB_INTRABL) {
                    ASSERT_EQ(mb.mb_type, 5) << "macroblock " << a;
                } else {
                    for (const ZelUint8 flag : mb.motion_prediction_flag_l0) ASSERT_EQ(flag, 1) << "macroblock " << a;
                }
            }
        }
        EXPECT_EQ(concealed, c.concealed);
        EXPECT_EQ(coded, c.coded);
        // Both kinds were concealed: I_BL over the base's intra macroblocks, inherited motion over
        // the others.
        EXPECT_GT(intraBl, 0);
        EXPECT_LT(intraBl, c.concealed * int(kMbs));
        ZelH264DecoderDestruct(&dec);
        ZelH264DecCfgDestruct(&cfg);
        // The base alone, whatever happened above it.
        EXPECT_EQ(Differ(zeltest::OurDecode(baseStream, ledger_), encBase), 0u) << "the base alone";
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

// An output side that gives no buffer, or one too small for a slice header: 5, nothing
// delivered, the layer's counters and its rate control as they were.
TEST_F(H264EncConceal, WithoutAnOutputBufferTheLayerIsLeftAsItWas)
{
    struct Case {
        const char *name;
        int refuseAfter;
        ZelUint32 capacity;
        std::size_t errors;
    };
    static constexpr Case kCases[] = {
        {"no buffer", 0, 0, 0},
        {"a buffer of 100 bytes", -1, 100, 1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Bed bed(ledger_, Coding{2});
        ASSERT_TRUE(bed.built);
        for (ZelUint f = 0; f < 2; ++f) {
            zeltest::SliceOutput out(ledger_, 1200);
            ASSERT_EQ(bed.Encode(f, &out), 0u);
        }
        sLyrData *layer = bed.e.sqLyrs[1];
        ASSERT_EQ(layer->temporalLayer, 2u) << "frame 1 is a concealed picture";
        ZelRC *rc = layer->rc;
        ASSERT_NE(rc, nullptr);
        rc->method = ZelVideoRateControllerMethodFrameBased2;
        ZelH264RcWords before;
        ZelH264RcLoad(rc, &before);
        const ZelUint32 frames = layer->frameCounter, refs = layer->refPicCounter;
        ZelLogCapture log("error@ZelH264EncoderSts");
        zeltest::SliceOutput out(ledger_, 1200);
        out.refuseAfter = c.refuseAfter;
        out.capacity = c.capacity;
        ZelUint32 bits = 9, overhead = 9;
        EXPECT_EQ(ZelH264EncConcealDroppedLayer_(&bed.e, layer, bed.e.gd, &zeltest::SliceOutput::Get,
                                                 &zeltest::SliceOutput::Deliver, &out, 1, true, &bits, &overhead),
                  ZelUint(ZEL_H264_STATUS_OutputBufferCallbackMemoryError));
        EXPECT_EQ(bits, 0u);
        EXPECT_EQ(overhead, 0u);
        EXPECT_TRUE(out.slices.empty()) << "nothing delivered";
        EXPECT_EQ(layer->frameCounter, frames);
        EXPECT_EQ(layer->refPicCounter, refs);
        ZelH264RcWords after;
        ZelH264RcLoad(rc, &after);
        EXPECT_EQ(after.drainFrames, before.drainFrames);
        EXPECT_EQ(after.partnerDrainFrames, before.partnerDrainFrames);
        EXPECT_EQ(after.bitsProduced, before.bitsProduced);
        EXPECT_EQ(log.Count("cannot hold a skipped slice"), c.errors);
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

// The rate control's account of a skipped picture of SQ layer 1 (temporal level 2, two temporal
// levels), figure by figure. Every layer at 600 kbit/s, 30 fps, even shares: the layer's
// two-picture period is 39999 bits, its level-2 target (the two upper shares, a half) 20000, its
// band 600000 x 0.05 = 30000, so its floor is -30300; the target shared over the two layers
// takes 10000 off each buffer.
TEST_F(H264EncConceal, TheSkippedPictureIsAccountedByRateControl)
{
    struct Case {
        const char *name;
        ZelInt32 method;
        bool lowFrameRate;
        ZelInt32 levels[2];         // before
        ZelInt32 expectedLevels[2]; // after
        ZelInt32 drainFrames, partnerDrainFrames, bitsProduced; // of layer 1, after
    };
    static constexpr Case kCases[] = {
        {"FrameBased2 counts the picture and its bits", 3, false, {50000, -25000}, {50000, -25000}, 3, 2, 1072},
        {"FrameBased1 lowers every buffer, not below the floor", 2, false, {50000, -25000}, {40000, -30300}, 2, 1,
         1000},
        {"FrameBased0 likewise", 1, false, {-20000, 0}, {-30000, -10000}, 2, 1, 1000},
        {"low frame-rate mode lowers nothing", 2, true, {50000, -25000}, {50000, -25000}, 2, 1, 1000},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Bed bed(ledger_, Coding{});
        ASSERT_TRUE(bed.built);
        sLyrData *layer = bed.e.sqLyrs[1];
        layer->temporalLayer = 2;
        layer->rcTlStructure = 2;
        for (ZelUint i = 0; i < 2; ++i) {
            ZelRC *rc = bed.e.rcs[i];
            rc->method = c.method;
            rc->bitrate = 600000;
            rc->frameInterval = 33333333;
            rc->copyDisabled = 1;
            for (ZelInt32 &share : rc->shares) share = 262144;
            rc->bufferLevel = c.levels[i];
            rc->lowFrameRateMode = c.lowFrameRate;
            ZelH264RcWords w;
            ZelH264RcLoad(rc, &w);
            w.drainFrames = 2;
            w.partnerDrainFrames = 1;
            w.bitsProduced = 1000;
            ZelH264RcStore(rc, &w);
        }
        ZelH264EncAccountSkippedLayer_(&bed.e, layer, bed.e.gd, 1, 72);
        for (ZelUint i = 0; i < 2; ++i) EXPECT_EQ(bed.e.rcs[i]->bufferLevel, c.expectedLevels[i]) << "layer " << i;
        ZelH264RcWords w;
        ZelH264RcLoad(bed.e.rcs[1], &w);
        EXPECT_EQ(w.drainFrames, c.drainFrames);
        EXPECT_EQ(w.partnerDrainFrames, c.partnerDrainFrames);
        EXPECT_EQ(w.bitsProduced, c.bitsProduced);
        ZelH264RcLoad(bed.e.rcs[0], &w);
        EXPECT_EQ(w.drainFrames, 2) << "the base's own counts stay";
        if (c.method != 3) {
            EXPECT_EQ(bed.e.rcs[1]->periodBits, 39999u);
            EXPECT_EQ(bed.e.rcs[1]->targetBits[2], 20000u);
            EXPECT_EQ(bed.e.rcs[1]->bufferBand, 30000);
        }
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

// A concealed picture that is a reference: filed in the layer's frame list and padded (its
// margins repeat its edges, as motion compensation reads them), the frame and reference
// counters stepped; one slice delivered. A picture that is not stays out of the list. The replay
// mode's lowered beta offset is not applied to a skipped slice.
TEST_F(H264EncConceal, AConcealedReferencePictureIsFiledAndPadded)
{
    for (const bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "a reference picture" : "not a reference");
        Bed bed(ledger_, Coding{});
        ASSERT_TRUE(bed.built);
        for (ZelUint f = 0; f < 2; ++f) {
            zeltest::SliceOutput out(ledger_, 1200);
            ASSERT_EQ(bed.Encode(f, &out), 0u);
        }
        sLyrData *layer = bed.e.sqLyrs[1];
        ASSERT_EQ(layer->temporalLayer, 2u);
        layer->isReference = reference;
        bed.e.syntax[1].nal.nal_ref_idc = reference ? 2 : 0;
        const ZelFrameList *fl = layer->refList;
        const ZelUint32 frames = layer->frameCounter, refs = layer->refPicCounter;
        ZelVideoCodecImage &rec = layer->codedImage->image;
        rec.lumaOrigin[-1] = ZelUint8(rec.lumaOrigin[0] + 1); // a margin sample the padding rewrites
        zeltest::EditH264Config(bed.e.config)->tesmoReplayMode = true;
        zeltest::SliceOutput out(ledger_, 1200);
        ASSERT_EQ(ZelH264ConcealSLyr_(&bed.e, layer, &zeltest::SliceOutput::Get, &zeltest::SliceOutput::Deliver, &out,
                                      1, true),
                  0u);
        ASSERT_EQ(out.slices.size(), 1u);
        EXPECT_EQ(out.slices[0].size(), 1u) << "one NAL unit";
        const ZelH264SliceHeader &sh = layer->sliceList[0].sh;
        EXPECT_EQ(sh.slice_beta_offset_div2, sh.slice_alpha_c0_offset_div2) << "both from the qp table";
        EXPECT_EQ(layer->frameCounter, frames + 1);
        EXPECT_EQ(layer->refPicCounter, refs + (reference ? 1u : 0u));
        bool filed = false;
        for (ZelInt32 k = 0; k < fl->numShortTerm; ++k) filed = filed || fl->shortTermList[k] == layer->codedImage;
        EXPECT_EQ(filed, reference);
        EXPECT_EQ(rec.lumaOrigin[-1] == rec.lumaOrigin[0], reference) << "padded";
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

// An output side whose buffers come from an allocator that refuses one request after another,
// over a frame whose upper layer is concealed: wherever the refusal falls (a slice of the base,
// or the skipped slice), the frame ends with 5 and nothing is left behind.
TEST_F(H264EncConceal, EveryRefusedOutputBufferOfAConcealedFrameGivesFive)
{
    bool concealmentRefused = false;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Bed bed(ledger_, Coding{});
        ASSERT_TRUE(bed.built);
        {
            zeltest::SliceOutput out(ledger_, 1200);
            ASSERT_EQ(bed.Encode(0, &out), 0u);
        }
        const sLyrData *base = bed.e.sqLyrs[0], *layer = bed.e.sqLyrs[1];
        const ZelUint32 baseFrames = base->frameCounter, layerFrames = layer->frameCounter;
        zeltest::SliceOutput out(ledger, 1200);
        const ZelUint status = bed.Encode(1, &out);
        EXPECT_EQ(layer->temporalLayer, 2u);
        EXPECT_EQ(status, ledger.refusals() > 0 ? ZelUint(ZEL_H264_STATUS_OutputBufferCallbackMemoryError) : 0u);
        if (status != 0 && base->frameCounter == baseFrames + 1) {
            // The base was coded whole; the skipped slice's buffer was the one refused.
            concealmentRefused = true;
            EXPECT_EQ(layer->frameCounter, layerFrames);
            for (const Unit &u : Units(out)) EXPECT_FALSE(u.upper) << "nothing of the concealed layer delivered";
        }
    });
    EXPECT_GE(rounds, 2u) << "the base's slices and the skipped slice";
    EXPECT_TRUE(concealmentRefused);
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

// A dropped layer twice the base's size: base and 2:1 layer over an ffmpeg source, the upper
// layer dropped on its pictures above temporal level 0. Each dropped picture is one skipped
// slice whose every macroblock takes everything from the base; every picture of the upper
// layer, coded or concealed, decodes in our decoder to the encoder's reconstruction (I_BL from
// the upsampled base, the mapped motion from the layer's own pictures plus the upsampled base
// residual, deblocked as the slice says), and the base alone in ffmpeg to the base's. Of three
// layers, a dropped middle layer keeps for the top layer what a decoder keeps (its I_BL samples
// and the upsampled residual), so the top decodes to its reconstruction, dropped or coded.
TEST_F(H264EncConceal, ADroppedTwiceSizeLayerIsOneSkippedSliceThatDecodesToTheReconstruction)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    constexpr ZelUint32 kTopW = 640, kTopH = 352, kFrames = 7;
    std::string yuv = zeltest::LavfiSource("testsrc2=size=640x352:rate=30", kFrames);
    ASSERT_EQ(yuv.size(), std::size_t(kTopW) * kTopH * 3 / 2 * kFrames);
    // A flat square whose level swings from picture to picture, which the base codes as intra
    // macroblocks in its predicted pictures (I_BL above them).
    for (ZelUint32 f = 0; f < kFrames; ++f) {
        char *picture = yuv.data() + std::size_t(f) * kTopW * kTopH * 3 / 2;
        const char level = char(f % 2 != 0 ? 30 + 5 * f : 220 - 5 * f);
        for (ZelUint32 y = 64; y < 192; ++y) std::memset(picture + std::size_t(y) * kTopW + 64, level, 128);
    }
    struct Case {
        const char *name;
        bool cabac;
        ZelVideoDeblocking deblocking;
        int threads;
        ZelUint layers = 2; // dependency layers, each twice the one below; the top one dropped
        // Three layers: which of the upper two are dropped (the top, the middle or both).
        bool dropMiddle = false, dropTop = true;
    };
    static constexpr Case kCases[] = {
        {"CAVLC, loop filter off, one thread", false, ZelVideoDeblockingOff, 1},
        {"CAVLC, loop filter on, three threads", false, ZelVideoDeblockingNormalWithoutMismatch, 3},
        {"CABAC, loop filter off, three threads", true, ZelVideoDeblockingOff, 3},
        {"CABAC, loop filter on, one thread", true, ZelVideoDeblockingNormalWithoutMismatch, 1},
        // The dropped layer over a layer that predicts from the base itself.
        {"three layers, CAVLC, loop filter off, three threads", false, ZelVideoDeblockingOff, 3, 3},
        {"three layers, CABAC, loop filter off, one thread", true, ZelVideoDeblockingOff, 1, 3},
        // A residual-predicted macroblock without luma levels over a middle layer's 8x8 transform
        // filters as a 4x4 one.
        {"three layers, CAVLC, loop filter on, one thread", false, ZelVideoDeblockingNormalWithoutMismatch, 1, 3},
        {"three layers, CAVLC, loop filter on, three threads", false, ZelVideoDeblockingNormalWithoutMismatch, 3, 3},
        // A dropped middle layer under a top layer that predicts from it, dropped or coded.
        {"middle and top dropped, CAVLC, loop filter off, one thread", false, ZelVideoDeblockingOff, 1, 3, true, true},
        {"middle dropped, CABAC, loop filter on, three threads", true, ZelVideoDeblockingNormalWithoutMismatch, 3, 3, true,
         false},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        ZelH264EncoderConfig cfg{};
        ASSERT_NE(ZelH264EncoderConfigConstructDefault_(&cfg, ledger_), nullptr);
        // Two or three dependency layers, two temporal levels.
        ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, (c.layers - 1) * 3 + 1), 0u);
        ASSERT_EQ(ZelH264EncoderConfigSetResolution(&cfg, ZelInt(kTopW), ZelInt(kTopH)), 0u);
        ZelH264EncoderConfigSetMaxThreads(&cfg, c.threads);
        auto *x = zeltest::EditH264Config(&cfg);
        x->annexB = true;
        x->reconstructAllTemporalLayers = true;
        x->deblocking = c.deblocking;
        for (ZelUint d = 0; d < c.layers; ++d) {
            auto *ql = zeltest::EditH264Quality(&cfg, d, 0);
            ql->entropyCodingMode = c.cabac ? ZelVideoEntropyCodingModeCabac : ZelVideoEntropyCodingModeCavlc;
            ql->profileIdc = d == 0 ? (c.cabac ? 77 : 66) : (c.cabac ? 86 : 83);
            auto *rc = zeltest::EditH264Rc(&cfg, d, 0);
            rc->automaticMinMaxQpControl = false;
            rc->qpMin = rc->qpMax = ZelUint8(d == 0 ? 36 : d + 1 == c.layers ? 30 : 33);
        }
        // The dropped layers: the top of two; of three, the top, the middle or both.
        std::vector<ZelUint> dropped;
        if (c.layers == 3 && c.dropMiddle) dropped.push_back(1);
        if (c.layers == 2 || c.dropTop) dropped.push_back(c.layers - 1);
        int concealed = 0, intraBl = 0, inherited = 0;
        const auto check = [&](const ZelH264Encoder &enc, std::size_t f, const std::string &units) {
            for (ZelUint d : dropped) {
                const sLyrData *layer = enc.sqLyrs[d];
                const ZelUint32 mbs = layer->numMbs;
                std::vector<std::string> upper;
                for (const std::string &nal : zeltest::SplitAnnexB(units))
                    if (!nal.empty() && (nal[0] & 31) == 20 && zeltest::UnitDqId(nal) == layer->layerId)
                        upper.push_back(nal);
                if (layer->temporalLayer < 2) continue;
                SCOPED_TRACE("picture " + std::to_string(f) + ", layer " + std::to_string(d));
                ++concealed;
                EXPECT_EQ(upper.size(), 1u) << "one NAL unit";
                // The header and its trailing bits: no macroblock data.
                if (!upper.empty()) {
                    EXPECT_LT(upper[0].size(), 24u);
                    EXPECT_EQ(8 * (upper[0].size() + 4), layer->lastBits) << "the reported bits";
                }
                for (ZelUint32 a = 0; a < mbs; ++a) {
                    const ZelH264Mb &mb = layer->mbs[a];
                    ASSERT_EQ(mb.base_mode_flag, 1) << "macroblock " << a;
                    ASSERT_EQ(mb.coded_block_pattern, 0) << "macroblock " << a;
                    intraBl += mb.mode == ZEL_H264_MB_INTRABL;
                    inherited += mb.mode > ZEL_H264_MB_INTRA_MAX;
                }
            }
            // Degradation held for the next picture: the dropped layers dropped above level 0,
            // the others kept.
            for (ZelUint d = 1; d < c.layers; ++d)
                zeltest::HoldH264GdDropAboveLevel1(const_cast<ZelH264Encoder &>(enc).gd, d,
                                    std::find(dropped.begin(), dropped.end(), d) != dropped.end());
        };
        const zeltest::LayeredStream enc =
            zeltest::EncodeLayered(&cfg, yuv, kTopW, kTopH, ledger_, {}, 1200, check);
        ZelH264EncoderConfigDestruct(&cfg);
        ASSERT_EQ(enc.layers.size(), c.layers);
        EXPECT_EQ(concealed, 3 * int(dropped.size()));
        EXPECT_GT(intraBl, 0) << "I_BL macroblocks over the base's intra ones";
        EXPECT_GT(inherited, 0) << "the base's motion over its inter ones";
        const std::vector<std::string> ours = zeltest::DecodeLayered(enc, ledger_);
        ASSERT_EQ(ours.size(), c.layers);
        for (ZelUint k = 0; k < c.layers; ++k)
            EXPECT_EQ(zeltest::DifferingPictures(ours[k], enc.layers[k], enc.PictureBytes(k)), "") << "layer " << k;
        EXPECT_EQ(zeltest::DifferingPictures(zeltest::FfmpegExplode(enc.baseStream), enc.layers[0], enc.PictureBytes(0)),
                  "")
            << "ffmpeg's base layer";
    }
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

} // namespace
} // namespace h264_enc_conceal_test
