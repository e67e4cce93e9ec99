// The frame driver without the slice layer: a stand-in layer coder records what each layer was
// set up to code (and files reference pictures as the slice layer does). The split of the
// target rate with its limits and log lines, the normalisation of the per-layer requests with
// the IDR fallback for loop modes that cannot decode an intra layer over a predicted one, the
// picture types, idr_pic_id and NAL unit headers across frames, replay, the input refusals with
// their texts, padding to the coded size, a refused copy of the input leaving nothing behind,
// scene-change conversion and the background threshold's histogram.
#include "Video/H264/Codec/Encoder/ZelH264EncFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Utils/ZelMediaFormat.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice_test.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVideoPictureKit.h"

namespace h264_enc_frame_test {
namespace {

class H264EncFrame : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

// What one layer was set up to code.
struct Coded {
    ZelUint sqLyr;
    ZelUint8 nalUnitType, idrFlag, sliceType, temporalId, nalRefIdc, replayPass;
    ZelUint16 idrPicId;
};

ZelUint8 Pattern(int plane, ZelUint32 x, ZelUint32 y) { return ZelUint8(16 + plane * 50 + (x * 3 + y * 7) % 180); }

struct Bed {
    Bed(ZelUint dependencyMode, ZelInt width, ZelInt height,
        const std::function<void(ZelH264EncoderConfig *)> &edit = nullptr, ZelAllocator *allocator = nullptr)
    {
        ZelH264EncoderConfigConstructDefault_(&cfg, configLedger);
        EXPECT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, dependencyMode), 0u);
        ZelH264EncoderConfigSetWidth(&cfg, width);
        ZelH264EncoderConfigSetHeight(&cfg, height);
        ZelH264EncoderConfigSetActiveCodecVersion(&cfg, 2);
        ZelH264EncoderConfigSetMaxThreads(&cfg, 1);
        if (edit) edit(&cfg);
        temporalMode = ZelUint(zeltest::EditH264Config(&cfg)->temporalMode);
        built = ZelH264EncoderConstruct(&encoder, &cfg, allocator != nullptr ? allocator : ledger.get()) != nullptr;
        EXPECT_TRUE(built);
        if (built) encoder.codeLayer = &Bed::Code;
    }
    ~Bed()
    {
        if (havePicture) ZelVideoFrameDestruct(&input);
        if (built) ZelH264EncoderDestruct(&encoder);
        ZelH264EncoderConfigDestruct(&cfg);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }

    // The slice layer's stand-in: records the layer and files a reference picture.
    static ZelUint32 Code(ZelH264Encoder *e, sLyrData *l, ZelUint i, void *output, ZelUint32 *bits, ZelUint32 *overhead)
    {
        Bed *bed = static_cast<Bed *>(static_cast<ZelH264EncFrameOutput *>(output)->context);
        const ZelH264EncLayerSyntax &s = e->syntax[i];
        bed->coded.push_back({i, s.nal.nal_unit_type, s.nal.idr_flag, l->sliceType, s.nal.temporal_id,
                              s.nal.nal_ref_idc, l->replayFirstPass, s.idr_pic_id});
        if (bed->onCode) bed->onCode(e, l, i);
        if (l->codedImage->isReference) {
            ZelH264SliceHeader sh{};
            sh.long_term_reference_flag = s.long_term_reference_flag;
            sh.adaptive_ref_pic_marking_mode_flag = s.adaptive_ref_pic_marking_mode_flag;
            for (ZelUint k = 0; k < ZEL_H264_MAX_LIST_COMMANDS; ++k) {
                sh.memory_management_control_operation[k] = s.memory_management_control_operation[k];
                sh.difference_of_pic_nums_minus1[k] = s.difference_of_pic_nums_minus1[k];
                sh.mmco_long_term_pic_num[k] = s.mmco_long_term_pic_num[k];
                sh.long_term_frame_idx[k] = s.long_term_frame_idx[k];
                sh.max_long_term_frame_idx_plus1[k] = s.max_long_term_frame_idx_plus1[k];
            }
            sh.frame_num = s.frame_num;
            ZelAddFrameToDPBEnc(l->refList, bed->temporalMode, &sh, l->codedImage);
        }
        *bits = 8;
        *overhead = 0;
        return 0;
    }

    ZelUint Encode(std::vector<ZelInt32> &types, const ZelVideoFrame *frame)
    {
        coded.clear();
        return ZelH264EncoderEncodeFromVideoFrame(&encoder, types.data(), frame, nullptr, nullptr, this, nullptr);
    }
    ZelUint Encode(std::vector<ZelInt32> &&types)
    {
        std::vector<ZelInt32> t = types;
        return Encode(t, picture());
    }
    const ZelVideoFrame *picture()
    {
        if (!havePicture) {
            const auto *x = zeltest::EditH264Config(&cfg);
            havePicture = zeltest::MakeI420(&input, ZelUint32(x->width), ZelUint32(x->height), Pattern);
            EXPECT_TRUE(havePicture);
        }
        return &input;
    }

    ZelLedgerAllocator configLedger, ledger;
    ZelH264EncoderConfig cfg{};
    ZelH264Encoder encoder{};
    ZelUint temporalMode = 1;
    bool built = false;
    std::vector<Coded> coded;
    std::function<void(ZelH264Encoder *, sLyrData *, ZelUint)> onCode;
    ZelVideoFrame input{};
    bool havePicture = false;
};


// Every layer's rate controller is in the low-frame-rate mode exactly while the adaptive frame
// rate of a synthetic source holds the low rate: not for a camera, not with the mode off, not
// once it runs at the full rate.
TEST_F(H264EncFrame, RateControllersFollowTheAdaptiveFrameRatesMode)
{
    struct Case {
        const char *name;
        bool synthetic, afrOn, fullRate, low;
    } cases[] = {
        {"synthetic at the low rate", true, true, false, true},
        {"synthetic at the full rate", true, true, true, false},
        {"synthetic with the mode off", true, false, false, false},
        {"camera", false, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bed bed(5, 320, 180, [&](ZelH264EncoderConfig *cfg) { // two dependency layers
            auto *x = zeltest::EditH264Config(cfg);
            x->synthetic = c.synthetic;
            const_cast<ZelVideoAdaptiveFrameRateConfigS0Impl *>(ZelVideoAdaptiveFrameRateConfigS0GetImpl_(
                &ZelVideoAdaptiveFrameRateConfigGetImpl_(&x->adaptiveFrameRate)->content))
                ->enable = c.afrOn;
        });
        ASSERT_TRUE(bed.built);
        ASSERT_GE(bed.encoder.numSQLyrs, 2u);
        // The opposite of what the picture should leave, so that the encoder must write each.
        for (ZelUint i = 0; i < bed.encoder.numSQLyrs; ++i) ZelRCSetLowFrameRateMode(bed.encoder.rcs[i], !c.low);
        bed.encoder.afr->highRate = c.fullRate ? 1 : 0;
        ASSERT_EQ(bed.Encode({0, 0}), 0u);
        ASSERT_FALSE(bed.coded.empty());
        for (ZelUint i = 0; i < bed.encoder.numSQLyrs; ++i) EXPECT_EQ(bed.encoder.rcs[i]->lowFrameRateMode != 0, c.low) << "layer " << i;
    }
}

// Two layers, ratios 100 and 200, 1000 kbit/s at 5 fps: weights 100 and 200 share it 333 and
// 666; a limit of 300 on the base (above its nominal rate) holds the base to 300 and gives the
// top layer the remaining 700; a limit under the nominal rate is raised to it.
TEST_F(H264EncFrame, TheRateSplitFollowsTheRatiosAndTheLimits)
{
    struct Case {
        const char *name;
        ZelUint32 baseLimit;
        bool expectBelowNominal;
        ZelUint32 base, top; // 0: the base's nominal rate and the rest
        bool constrained;
    } cases[] = {
        {"no limit", 0, false, 333, 666, false},
        {"a limit under the base's share", 300, false, 300, 700, true},
        {"a limit over the base's share", 400, false, 333, 666, false},
        {"a limit under the nominal rate", 10, true, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bed bed(3, 640, 360, [&](ZelH264EncoderConfig *cfg) {
            zeltest::EditH264Rc(cfg, 0, 0)->bitRateRatio = 100;
            zeltest::EditH264Rc(cfg, 1, 0)->bitRateRatio = 200;
            zeltest::EditH264Rc(cfg, 0, 0)->maxTargetLayerRate = c.baseLimit;
            zeltest::EditH264Rc(cfg, 1, 0)->maxTargetLayerRate = 0;
        });
        ASSERT_TRUE(bed.built);
        ASSERT_EQ(bed.encoder.numSQLyrs, 2u);
        ZelH264Encoder &e = bed.encoder;
        ASSERT_EQ(ZelH264EncoderSetFrameRate(&e, 5), 0u);
        ASSERT_EQ(ZelH264EncoderSetTargetBitRate(&e, 1000), 0u);
        ZelLogCapture log("debug@ZelH264EncoderSts");
        ZelH264EncoderCalculateBitrate_(&e);
        const ZelUint32 nominal = e.sqLyrs[0]->nominalRate;
        ASSERT_LE(nominal, 300u) << "the base's nominal rate at 5 fps";
        ASSERT_GT(nominal, 10u);
        EXPECT_GT(e.sqLyrs[0]->maximumRate, nominal);
        const ZelUint32 base = c.base != 0 ? c.base : nominal, top = c.top != 0 ? c.top : 1000 - nominal;
        EXPECT_EQ(e.targetBitRate[0][0], base);
        EXPECT_EQ(e.targetBitRate[1][0], top);
        EXPECT_EQ(e.sqLyrs[0]->rateConstrained, c.constrained ? 1 : 0);
        EXPECT_EQ(log.Count("Base Layer Bitstrate constrained to " + std::to_string(base) + " from 333"),
                  c.constrained ? 1u : 0u);
        const std::string below = "Target layer (sLyr 0) rate being limited to (10kbps), lower than nominal rate (" +
                                  std::to_string(nominal) + "kbps), limit being increased to nominal rate";
        EXPECT_EQ(log.Count(below), c.expectBelowNominal ? 1u : 0u);
    }
}

// Three dependency layers of ratios 100, 200, 200 chain their weights 100, 200, 400; a run
// shares only over its own layers.
TEST_F(H264EncFrame, DistributionChainsTheWeightsOverTheRun)
{
    Bed bed(6, 640, 360, [](ZelH264EncoderConfig *cfg) {
        for (ZelUint d = 0; d < 3; ++d) zeltest::EditH264Rc(cfg, d, 0)->bitRateRatio = d == 0 ? 100 : 200;
    });
    ASSERT_TRUE(bed.built);
    ZelH264Encoder &e = bed.encoder;
    ASSERT_EQ(e.numSQLyrs, 3u);
    for (auto &row : e.targetBitRate) row[0] = row[1] = 7;
    ZelH264EncoderDistributeRate_(&e, 0, 0, 2, 0, 700);
    EXPECT_EQ(e.targetBitRate[0][0], 100u);
    EXPECT_EQ(e.targetBitRate[1][0], 200u);
    EXPECT_EQ(e.targetBitRate[2][0], 400u);
    ZelH264EncoderDistributeRate_(&e, 1, 0, 2, 0, 300); // weights 200, 400
    EXPECT_EQ(e.targetBitRate[0][0], 100u);
    EXPECT_EQ(e.targetBitRate[1][0], 100u);
    EXPECT_EQ(e.targetBitRate[2][0], 200u);
}

TEST_F(H264EncFrame, RequestsAreNormalisedAndAnUnservableIntraRequestBecomesIdrEverywhere)
{
    struct Case {
        const char *name;
        std::vector<ZelInt32> in;
        ZelUint loopMode;
        std::vector<ZelInt32> out;
        bool refresh, rewritten, logged;
    } cases[] = {
        {"nothing asked", {0, 2}, ZelVideoDecodingLoopModeAllDouble, {0, 2}, false, false, false},
        {"all intra", {3, 3}, ZelVideoDecodingLoopModeAllSingle, {3, 3}, false, false, false},
        {"base intra", {3, 0}, ZelVideoDecodingLoopModeAllSingle, {3, 3}, false, true, false},
        {"upper intra, AllDouble", {0, 3}, ZelVideoDecodingLoopModeAllDouble, {1, 3}, true, true, false},
        {"upper intra, NonRSingle", {2, 3, 0}, ZelVideoDecodingLoopModeNonRSingle, {1, 3, 3}, true, true, false},
        {"upper intra, AllSingle", {0, 3}, ZelVideoDecodingLoopModeAllSingle, {3, 3}, false, true, true},
        {"middle intra, AllSingle", {0, 0, 3}, ZelVideoDecodingLoopModeAllSingle, {3, 3, 3}, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLogCapture log("debug@ZelH264EncoderSts");
        std::vector<ZelInt32> types = c.in;
        ZelBool rewritten = false;
        EXPECT_EQ(ZelH264EncoderNormaliseFrameTypes_(types.data(), ZelUint(types.size()), c.loopMode, &rewritten) != 0,
                  c.refresh);
        EXPECT_EQ(types, c.out);
        EXPECT_EQ(rewritten != 0, c.rewritten);
        EXPECT_EQ(log.Count("with decoding loop mode AllSingle: coding an IDR picture in every layer"),
                  c.logged ? 1u : 0u);
    }
}

// Frames of two layers (AllDouble): the first an IDR picture in both, then predicted ones; {0,
// 3} codes the upper layer intra (EI, not IDR) over a predicted base; {3, 3} an IDR picture in
// both with idr_pic_id one further. Under AllSingle {0, 3} gives an IDR picture in both.
TEST_F(H264EncFrame, PictureTypesFollowTheRequests)
{
    for (ZelUint loopMode : {ZelVideoDecodingLoopModeAllDouble, ZelVideoDecodingLoopModeAllSingle}) {
        SCOPED_TRACE(loopMode);
        Bed bed(3, 320, 180, [&](ZelH264EncoderConfig *cfg) {
            zeltest::EditH264Config(cfg)->decodingLoopMode = ZelVideoDecodingLoopMode(loopMode);
        });
        ASSERT_TRUE(bed.built);
        ASSERT_EQ(bed.Encode({0, 0}), 0u);
        ASSERT_EQ(bed.coded.size(), 2u);
        const ZelUint16 firstId = bed.coded[0].idrPicId;
        EXPECT_EQ(bed.coded[1].idrPicId, firstId);
        for (const Coded &k : bed.coded) {
            EXPECT_EQ(k.idrFlag, 1);
            EXPECT_EQ(k.nalRefIdc, 3);
            EXPECT_EQ(k.temporalId, 0);
        }
        EXPECT_EQ(bed.coded[0].nalUnitType, 5);
        EXPECT_EQ(bed.coded[0].sliceType, ZEL_H264_SLICE_I);
        EXPECT_EQ(bed.coded[1].nalUnitType, 20);
        EXPECT_EQ(bed.coded[1].sliceType, ZEL_H264_SLICE_EI);

        ASSERT_EQ(bed.Encode({0, 0}), 0u);
        ASSERT_EQ(bed.coded.size(), 2u);
        EXPECT_EQ(bed.coded[0].nalUnitType, 1);
        EXPECT_EQ(bed.coded[0].sliceType, ZEL_H264_SLICE_P);
        EXPECT_EQ(bed.coded[1].nalUnitType, 20);
        EXPECT_EQ(bed.coded[1].sliceType, ZEL_H264_SLICE_EP);
        EXPECT_EQ(bed.coded[1].idrFlag, 0);

        std::vector<ZelInt32> types = {0, 3};
        ZelLogCapture log("debug@ZelH264EncoderSts");
        ASSERT_EQ(bed.Encode(types, bed.picture()), 0u);
        ASSERT_EQ(bed.coded.size(), 2u);
        if (loopMode == ZelVideoDecodingLoopModeAllDouble) {
            EXPECT_EQ(types, (std::vector<ZelInt32>{1, 3}));
            EXPECT_EQ(bed.coded[0].nalUnitType, 1);
            EXPECT_EQ(bed.coded[0].sliceType, ZEL_H264_SLICE_P);
            EXPECT_EQ(bed.coded[1].nalUnitType, 20);
            EXPECT_EQ(bed.coded[1].sliceType, ZEL_H264_SLICE_EI);
            EXPECT_EQ(bed.coded[1].idrFlag, 0);
            EXPECT_EQ(bed.coded[1].idrPicId, firstId) << "no IDR picture";
        } else {
            EXPECT_EQ(types, (std::vector<ZelInt32>{3, 3}));
            EXPECT_EQ(bed.coded[0].nalUnitType, 5);
            EXPECT_EQ(bed.coded[1].idrFlag, 1);
            EXPECT_EQ(bed.coded[1].idrPicId, ZelUint16((firstId + 1) % 8192));
            EXPECT_EQ(log.Count("coding an IDR picture in every layer"), 1u);
        }
        const ZelUint16 before = bed.coded[1].idrPicId;
        ASSERT_EQ(bed.Encode({3, 3}), 0u);
        ASSERT_EQ(bed.coded.size(), 2u);
        for (const Coded &k : bed.coded) {
            EXPECT_EQ(k.idrFlag, 1);
            EXPECT_EQ(k.idrPicId, ZelUint16((before + 1) % 8192));
        }
        EXPECT_EQ(ZelH264EncoderGetLayerIdrPicId(&bed.encoder, 0), ZelUint16((before + 1) % 8192));
    }
}

// The temporal patterns of one, two and four temporal layers: temporal_id and nal_ref_idc of
// each picture; the fifth picture of the four-layer pattern starts it again at level 0, and at a
// frame interval of 90909091 ns or more (10 fps; 11 fps gives 90909090 ns) that pattern skips its
// top level.
TEST_F(H264EncFrame, TemporalLevelsFollowThePattern)
{
    struct Case {
        ZelUint mode, fps;
        std::vector<ZelUint8> temporalIds, refIdc;
    } cases[] = {
        {0, 30, {0, 0, 0, 0, 0, 0}, {3, 2, 2, 2, 2, 2}},
        {1, 30, {0, 2, 0, 2, 0, 2}, {3, 0, 2, 0, 2, 0}},
        {2, 30, {0, 3, 2, 3, 0, 3}, {3, 0, 2, 0, 2, 0}},
        {2, 10, {0, 2, 0, 2, 0, 2}, {3, 2, 2, 2, 2, 2}}, // an interval of 90909091 ns or more: no level 3
        {2, 11, {0, 3, 2, 3, 0, 3}, {3, 0, 2, 0, 2, 0}}, // 90909090 ns
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " at " + std::to_string(c.fps) + " fps");
        Bed bed(c.mode, 320, 180);
        ASSERT_TRUE(bed.built);
        ASSERT_EQ(ZelH264EncoderSetFrameRate(&bed.encoder, c.fps), 0u);
        std::vector<ZelUint8> ids, idc;
        for (std::size_t f = 0; f < c.temporalIds.size(); ++f) {
            ASSERT_EQ(bed.Encode({0}), 0u);
            ASSERT_EQ(bed.coded.size(), 1u);
            ids.push_back(bed.coded[0].temporalId);
            idc.push_back(bed.coded[0].nalRefIdc);
        }
        EXPECT_EQ(ids, c.temporalIds);
        EXPECT_EQ(idc, c.refIdc);
    }
}

// Each layer's rate controller takes the temporal levels' shares of a period's bits in Q20
// (the first entry for levels 0 and 1, the third and fourth for levels 2 and 3 when listed,
// the defaults otherwise), whether the shares adapt and the largest level-0 share.
TEST_F(H264EncFrame, TheRateControllerTakesTheTemporalSharesOfItsLayer)
{
    struct Case {
        std::vector<ZelUint> percent;
        bool atba;
        ZelUint maxTl0;
        ZelInt32 shares[4], maxTl0Share, weightAdapt;
    } cases[] = {
        {{50, 99, 30, 20}, false, 70, {524288, 524288, 314572, 209715}, 734003, 0},
        {{40}, true, 60, {419430, 419430, 209715, 104857}, 629145, 1},
        {{40, 1, 25}, true, 100, {419430, 419430, 262144, 104857}, 1048576, 1},
        {{}, false, 0, {629145, 629145, 209715, 104857}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.percent));
        Bed bed(2, 320, 180, [&](ZelH264EncoderConfig *cfg) {
            auto *rc = zeltest::EditH264Rc(cfg, 0, 0);
            ZelVector_ZelUintClear(&rc->bitAllocationRatioPercent);
            for (ZelUint v : c.percent) ASSERT_TRUE(ZelVector_ZelUintPushBack(&rc->bitAllocationRatioPercent, &v));
            rc->atba = c.atba;
            rc->atbaMaxTl0Percentage = c.maxTl0;
        });
        ASSERT_TRUE(bed.built);
        ASSERT_EQ(bed.Encode({0}), 0u);
        const ZelRC *rc = bed.encoder.rcs[0];
        for (int k = 0; k < 4; ++k) EXPECT_EQ(rc->defaultShares[k], c.shares[k]) << k;
        EXPECT_EQ(rc->maxTl0Share, c.maxTl0Share);
        ZelH264RcWords w;
        ZelH264RcLoad(rc, &w);
        EXPECT_EQ(w.weightAdapt, c.weightAdapt);
    }
}

// Per frame, the rate controllers learn whether enhancement layers are coded the efficient way
// ("Method1", never for a synthetic source) and graceful degradation the temporal mode in force
// (2 for the four-level pattern at 11 frames per second or less).
TEST_F(H264EncFrame, TheEnhancementSwitchAndTheTemporalModeFollowTheFrame)
{
    struct Case {
        const char *name;
        ZelUint dependencyMode, fps;
        bool method1, synthetic;
        ZelInt32 elSwitch, gdTemporalMode;
    } cases[] = {
        {"one level", 0, 30, false, false, 0, 1},
        {"two levels", 1, 30, true, false, 1, 2},
        {"four levels", 2, 30, true, false, 1, 4},
        {"four levels at 10 fps", 2, 10, false, false, 0, 2},
        {"four levels at 11 fps", 2, 11, false, false, 0, 4},
        {"synthetic source", 2, 30, true, true, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bed bed(c.dependencyMode, 320, 180, [&](ZelH264EncoderConfig *cfg) {
            auto *x = zeltest::EditH264Config(cfg);
            x->efficientEnhancementLayerEncoding = c.method1 ? ZelVideoEfficientEnhancementLayerEncodingMethodMethod1
                                                             : ZelVideoEfficientEnhancementLayerEncodingMethodOff;
            x->synthetic = c.synthetic;
        });
        ASSERT_TRUE(bed.built);
        ASSERT_EQ(ZelH264EncoderSetFrameRate(&bed.encoder, c.fps), 0u);
        for (int f = 0; f < 2; ++f) ASSERT_EQ(bed.Encode({0}), 0u);
        EXPECT_EQ(bed.encoder.rcs[0]->enhancementLayerSwitch, c.elSwitch);
        EXPECT_EQ(bed.encoder.gd->temporalMode, c.gdTemporalMode);
    }
}

// A synthetic source turns graceful degradation off and the first four temporal levels' QP
// steps to 0 in the encoder's configuration from its first frame on; a camera source leaves
// them; the application's configuration keeps its values either way.
TEST_F(H264EncFrame, ASyntheticSourceIsCodedWithoutDegradationOrTemporalQpSteps)
{
    struct Read {
        bool gdEnable;
        std::vector<ZelInt> qpDeltas;
    };
    const auto read = [](const ZelH264EncoderConfig *cfg) {
        const auto *x = ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(cfg)->content);
        Read r{ZelVideoGracefulDegradationConfigS0GetImpl_(
                   &ZelVideoGracefulDegradationConfigGetImpl_(&x->gracefulDegradation)->content)
                   ->enable != 0,
               {}};
        for (const auto *d = x->dependencyLayerConfigs.begin; d != x->dependencyLayerConfigs.end; ++d) {
            const auto *dl = ZelVideoEncoderDependencyLayerConfigS0GetImpl_(&ZelVideoEncoderDependencyLayerConfigGetImpl_(d)->content);
            for (const auto *t = dl->temporalLayerConfigs.begin; t != dl->temporalLayerConfigs.end; ++t)
                r.qpDeltas.push_back(
                    ZelVideoEncoderTemporalLayerConfigS0GetImpl_(&ZelVideoEncoderTemporalLayerConfigGetImpl_(t)->content)->qpDelta);
        }
        return r;
    };
    for (const bool synthetic : {false, true}) {
        SCOPED_TRACE(synthetic ? "synthetic" : "camera");
        Bed bed(5, 320, 180, [&](ZelH264EncoderConfig *cfg) { // two dependency layers, four temporal levels
            auto *x = zeltest::EditH264Config(cfg);
            x->synthetic = synthetic;
            const_cast<ZelVideoGracefulDegradationConfigS0Impl *>(ZelVideoGracefulDegradationConfigS0GetImpl_(
                &ZelVideoGracefulDegradationConfigGetImpl_(&x->gracefulDegradation)->content))
                ->enable = true;
            for (ZelUint d = 0; d < 2; ++d)
                for (ZelUint t = 0; t < 4; ++t) zeltest::EditH264Temporal(cfg, d, t)->qpDelta = ZelInt(t + 1);
        });
        ASSERT_TRUE(bed.built);
        const Read before = read(&bed.cfg);
        ASSERT_TRUE(before.gdEnable);
        ASSERT_EQ(before.qpDeltas, (std::vector<ZelInt>{1, 2, 3, 4, 1, 2, 3, 4}));
        for (int f = 0; f < 2; ++f) ASSERT_EQ(bed.Encode({0, 0}), 0u);
        const Read after = read(bed.encoder.config);
        EXPECT_EQ(after.gdEnable, !synthetic);
        EXPECT_EQ(after.qpDeltas, synthetic ? std::vector<ZelInt>(8, 0) : before.qpDeltas);
        EXPECT_EQ(bed.encoder.gd->enable, synthetic ? 0 : 1);
        const Read application = read(&bed.cfg);
        EXPECT_EQ(application.gdEnable, before.gdEnable);
        EXPECT_EQ(application.qpDeltas, before.qpDeltas);
    }
}

// A frame that graceful degradation drops: under "FrameBased2" it counts towards the next
// buffer drains of the layer and of its partner and leaves the buffer as it is; under the other
// methods the buffer is drained for the dropped frame at once.
TEST_F(H264EncFrame, ADroppedFrameIsAccountedByTheRateControlMethod)
{
    for (const auto method : {ZelVideoRateControllerMethodFrameBased1, ZelVideoRateControllerMethodFrameBased2}) {
        SCOPED_TRACE(int(method));
        Bed bed(0, 320, 180, [&](ZelH264EncoderConfig *cfg) { zeltest::EditH264Rc(cfg, 0, 0)->method = method; });
        ASSERT_TRUE(bed.built);
        for (int f = 0; f < 2; ++f) ASSERT_EQ(bed.Encode({0}), 0u);
        ZelRC *rc = bed.encoder.rcs[0];
        ZelH264RcWords before;
        ZelH264RcLoad(rc, &before);
        rc->bufferLevel = 50000;
        // One level up: the coming frame follows a coded one and is dropped.
        bed.encoder.gd->temporalLevel = 1;
        bed.encoder.gd->previousTemporalLevel = 0;
        ASSERT_EQ(bed.Encode({0}), 0u);
        ASSERT_TRUE(bed.coded.empty());
        ASSERT_EQ(bed.encoder.gd->frameDropped, 1);
        ZelH264RcWords after;
        ZelH264RcLoad(rc, &after);
        if (method == ZelVideoRateControllerMethodFrameBased2) {
            EXPECT_EQ(rc->bufferLevel, 50000);
            EXPECT_EQ(after.drainFrames, before.drainFrames + 1);
            EXPECT_EQ(after.partnerDrainFrames, before.partnerDrainFrames + 1);
            EXPECT_EQ(after.bitsProduced, before.bitsProduced);
        } else {
            EXPECT_LT(rc->bufferLevel, 50000);
            EXPECT_EQ(after.drainFrames, before.drainFrames);
            EXPECT_EQ(after.partnerDrainFrames, before.partnerDrainFrames);
        }
    }
}

// Every layer has its motion-boundary marks, zeroed; a layer above the base also has room for
// the 16 vectors per macroblock it inherits from below. Both go with the encoder (the ledger).
TEST_F(H264EncFrame, LayersHaveTheirBoundaryMarksAndInheritedVectors)
{
    Bed bed(3, 320, 180); // two dependency layers
    ASSERT_TRUE(bed.built);
    ASSERT_EQ(bed.encoder.numSQLyrs, 2u);
    for (ZelUint i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const sLyrData *l = bed.encoder.sqLyrs[i];
        ASSERT_NE(l->boundaryFlags, nullptr);
        EXPECT_EQ(l->boundaryFlags[l->numMbs - 1], 0u);
        EXPECT_EQ(l->inheritedMvs != nullptr, i == 1);
    }
    const sLyrData *top = bed.encoder.sqLyrs[1];
    EXPECT_EQ(top->inheritedMvs[16 * top->numMbs - 1].x, 0);
    ASSERT_EQ(bed.Encode({0, 0}), 0u);
}

// With replay, a request for an intra picture after the first frame codes two pictures: a
// predicted one (not delivered) and an IDR picture of its reconstruction.
TEST_F(H264EncFrame, ReplayCodesAPredictedPictureThenAnIdrPicture)
{
    Bed bed(0, 320, 180, [](ZelH264EncoderConfig *cfg) { zeltest::EditH264Config(cfg)->tesmoReplayMode = true; });
    ASSERT_TRUE(bed.built);
    ASSERT_EQ(bed.Encode({3}), 0u);
    ASSERT_EQ(bed.coded.size(), 1u) << "no reference yet: no replay";
    EXPECT_EQ(bed.coded[0].idrFlag, 1);
    ASSERT_EQ(bed.Encode({0}), 0u);
    ASSERT_EQ(bed.coded.size(), 1u);
    EXPECT_EQ(bed.coded[0].idrFlag, 0);
    const ZelUint16 id = bed.coded[0].idrPicId;
    std::vector<ZelInt32> types = {3};
    ASSERT_EQ(bed.Encode(types, bed.picture()), 0u);
    ASSERT_EQ(bed.coded.size(), 2u);
    EXPECT_EQ(bed.coded[0].idrFlag, 0);
    EXPECT_EQ(bed.coded[0].sliceType, ZEL_H264_SLICE_P);
    EXPECT_EQ(bed.coded[0].replayPass, 1);
    EXPECT_EQ(bed.coded[1].idrFlag, 1);
    EXPECT_EQ(bed.coded[1].nalUnitType, 5);
    EXPECT_EQ(bed.coded[1].replayPass, 0);
    EXPECT_EQ(bed.coded[1].idrPicId, ZelUint16((id + 1) % 8192));
    EXPECT_EQ(types[0], 3);
}

TEST_F(H264EncFrame, InputsThatCannotBeCodedAreRefusedWithTheirTexts)
{
    Bed bed(0, 320, 180);
    ASSERT_TRUE(bed.built);
    ZelVideoFrame small{}, nv12{};
    ASSERT_TRUE(zeltest::MakeI420(&small, 320, 176, Pattern));
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, "NV12");
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&nv12, &format, 320, 180, nullptr, 0, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    struct Case {
        const char *name;
        const ZelVideoFrame *frame;
        bool unbuilt;
        ZelUint status;
        const char *text;
    } cases[] = {
        {"not I420", &nv12, false, 63, "Error! Input frame is not I420 format."},
        {"not built", bed.picture(), true, 6, "Error! Encoder not constructed/configured correctly."},
        {"too small", &small, false, 61,
         "Encoder not configured to encode the input resolution (320 x 176), configured to encode 320 x 180"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLogCapture log("debug@ZelH264EncoderSts");
        if (c.unbuilt) bed.encoder.threadsBuilt = 0;
        std::vector<ZelInt32> types = {3};
        EXPECT_EQ(bed.Encode(types, c.frame), c.status);
        bed.encoder.threadsBuilt = 1;
        EXPECT_EQ(log.Count(c.text), 1u);
        EXPECT_TRUE(bed.coded.empty());
        EXPECT_EQ(types[0], 3);
        EXPECT_EQ(bed.encoder.forceIdr, 1) << "nothing changed";
    }
    ZelVideoFrameDestruct(&small);
    ZelVideoFrameDestruct(&nv12);
}

// 640x360 is coded 640x368: the last 8 luma rows (4 chroma rows) repeat the picture's last row.
TEST_F(H264EncFrame, AFrameIsPaddedToTheCodedSize)
{
    Bed bed(0, 640, 360);
    ASSERT_TRUE(bed.built);
    bool checked = false;
    bed.onCode = [&](ZelH264Encoder *e, sLyrData *l, ZelUint) {
        const ZelVideoCodecImage *src = e->sourceImage;
        EXPECT_EQ(l->height, 368u);
        for (int p = 0; p < 3; ++p) {
            const ZelUint8 *origin = p == 0 ? src->lumaOrigin : p == 1 ? src->uOrigin : src->vOrigin;
            const ZelUint32 pitch = p == 0 ? src->lumaPitch : src->chromaPitch;
            const ZelUint32 w = p == 0 ? 640 : 320, last = p == 0 ? 359 : 179, end = p == 0 ? 368 : 184;
            for (ZelUint32 y = 0; y < end; ++y)
                for (ZelUint32 x = 0; x < w; ++x) {
                    const ZelUint8 want = Pattern(p, x, std::min(y, last));
                    if (origin[std::size_t(y) * pitch + x] != want) {
                        ADD_FAILURE() << "plane " << p << " at " << x << "," << y;
                        return;
                    }
                }
        }
        checked = true;
    };
    ASSERT_EQ(bed.Encode({3}), 0u);
    EXPECT_TRUE(checked);
}

// A frame whose memory holds the coded size is padded in place: right of its width every row
// repeats its last sample, below its height every row the one above.
TEST_F(H264EncFrame, PaddingExtendsRowsAndColumnsInPlace)
{
    ZelVideoFrame f{};
    ASSERT_TRUE(zeltest::MakeI420(&f, 112, 48, [](int p, ZelUint32 x, ZelUint32 y) {
        return ZelUint8(x >= (p == 0 ? 100u : 50u) || y >= (p == 0 ? 40u : 20u) ? 0 : Pattern(p, x, y));
    }));
    ASSERT_TRUE(ZelVideoFrameCrop(&f, 100, 40, 0, 0));
    ZelH264EncoderPadFrame_(&f, 100, 40, 112, 48);
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&f);
    for (int p = 0; p < 3; ++p) {
        const ZelVideoPlane &pl = impl->planes[p];
        const ZelUint32 s = p == 0 ? 0 : 1, w = 100 >> s, h = 40 >> s;
        for (ZelUint32 y = 0; y < (48u >> s); ++y)
            for (ZelUint32 x = 0; x < (112u >> s); ++x)
                ASSERT_EQ(pl.buffer[pl.offset + y * pl.pitch + x], Pattern(p, std::min(x, w - 1), std::min(y, h - 1)))
                    << "plane " << p << " at " << x << "," << y;
    }
    ZelVideoFrameDestruct(&f);
}

// Each refused allocation of the padded copy gives 4 and leaves nothing; the next frame codes.
TEST_F(H264EncFrame, ARefusedCopyOfTheInputLeavesNothingBehind)
{
    Bed bed(0, 640, 360);
    ASSERT_TRUE(bed.built);
    bool coded = false;
    for (std::size_t k = 1; k < 50 && !coded; ++k) {
        const std::size_t before = bed.ledger.outstanding();
        bed.ledger.refuseNth(bed.ledger.requests() + k);
        const ZelUint status = bed.Encode({3});
        bed.ledger.refuseNone();
        if (status == 0) {
            coded = true;
            EXPECT_FALSE(bed.coded.empty());
        } else {
            EXPECT_EQ(status, 4u) << k;
            EXPECT_TRUE(bed.coded.empty());
            EXPECT_EQ(bed.ledger.outstanding(), before) << k;
            EXPECT_EQ(bed.encoder.forceIdr, 1);
        }
    }
    EXPECT_TRUE(coded);
}

// Scene class 3 on a TL2 picture eight frames after the last TL0 picture: a TL0 picture of I
// slices (EI in a quality layer), logged with its old level; class 2 or 3 within five frames, or
// class 0 and 1, only stored. With a quality layer over the base, the layers of the access unit
// keep one temporal level: both are turned, and both store the class.
TEST_F(H264EncFrame, ASceneChangeTurnsAPictureIntoATl0Picture)
{
    struct Case {
        const char *name;
        ZelUint sceneClass;
        ZelUint32 sinceTl0;
        bool converted;
        ZelUint8 sliceType;
        bool qualityLayer;
    } cases[] = {
        {"strong change", 3, 8, true, ZEL_H264_SLICE_I, false},
        {"normal change", 2, 8, true, ZEL_H264_SLICE_P, false},
        {"too soon", 3, 5, false, ZEL_H264_SLICE_P, false},
        {"no change", 1, 8, false, ZEL_H264_SLICE_P, false},
        {"strong change, quality layer", 3, 8, true, ZEL_H264_SLICE_I, true},
        {"normal change, quality layer", 2, 8, true, ZEL_H264_SLICE_P, true},
        {"no change, quality layer", 1, 8, false, ZEL_H264_SLICE_P, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bed bed(2, 320, 180, [&](ZelH264EncoderConfig *cfg) {
            if (c.qualityLayer) {
                EXPECT_TRUE(zeltest::AddH264QualityLayer(cfg, 0));
            }
        });
        ASSERT_TRUE(bed.built);
        ASSERT_EQ(bed.temporalMode, 4u);
        ZelH264Encoder &e = bed.encoder;
        const ZelUint n = c.qualityLayer ? 2 : 1;
        ASSERT_EQ(e.numSQLyrs, n);
        std::vector<ZelInt32> types(n, 0);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(bed.Encode(types, bed.picture()), 0u);
        sLyrData *base = e.sqLyrs[0];
        ASSERT_EQ(base->patternPosition, 2) << "the third picture of the pattern";
        std::vector<ZelUint> tl0(n);
        for (ZelUint i = 0; i < n; ++i) {
            ASSERT_EQ(e.syntax[i].nal.temporal_id, 2);
            e.sqLyrs[i]->framesSinceTl0 = c.sinceTl0;
            tl0[i] = e.sqLyrs[i]->tl0PicIdx;
        }
        const ZelUint8 toggle = e.toggles[0];
        ZelLogCapture log("debug@ZelH264EncoderSts");
        EXPECT_EQ(ZelH264EncoderProcessSceneChange(&e, c.sceneClass), 0u);
        EXPECT_EQ(log.Count("Convert TL2 to TL0 frame"), c.converted ? 1u : 0u);
        EXPECT_EQ(e.toggles[0], c.converted ? toggle ^ 1 : toggle);
        for (ZelUint i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            const sLyrData *l = e.sqLyrs[i];
            const bool intra = c.sliceType == ZEL_H264_SLICE_I;
            EXPECT_EQ(l->sliceType, intra ? (i == 0 ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_EI)
                                           : (i == 0 ? ZEL_H264_SLICE_P : ZEL_H264_SLICE_EP));
            if (c.converted) {
                EXPECT_EQ(e.syntax[i].nal.temporal_id, 0);
                EXPECT_EQ(e.syntax[i].nal.nal_ref_idc, 2);
                EXPECT_EQ(l->temporalLayer, 0);
                EXPECT_EQ(l->patternPosition, 4);
                EXPECT_EQ(l->tl0PicIdx, ZelUint8(tl0[i] + 1));
                EXPECT_EQ(l->framesSinceTl0, 0u);
            } else {
                EXPECT_EQ(e.syntax[i].nal.temporal_id, 2);
                EXPECT_EQ(l->tl0PicIdx, tl0[i]);
                if (c.sceneClass < 2) {
                    EXPECT_EQ(l->sceneClass, c.sceneClass);
                }
            }
        }
    }
}

// Graceful degradation on, every QP counting as too high (thresholds 1, set by hand), frames
// dropped down to temporal level `lowest` at the most.
void DegradeOnEveryQp(ZelH264EncoderConfig *cfg, ZelUint lowest)
{
    auto *gd = const_cast<ZelVideoGracefulDegradationConfigS0Impl *>(ZelVideoGracefulDegradationConfigS0GetImpl_(
        &ZelVideoGracefulDegradationConfigGetImpl_(&zeltest::EditH264Config(cfg)->gracefulDegradation)->content));
    gd->enable = true;
    gd->lowestTemporalLevel = lowest;
    gd->automaticParameterControl = false;
    const ZelUint one = 1;
    for (ZelVector_ZelUint *table : {&gd->tblDropOneLevelQpThreshold, &gd->tblDropTwoLevelsQpThreshold}) {
        ZelVector_ZelUintClear(table);
        EXPECT_TRUE(ZelVector_ZelUintPushBack(table, &one));
    }
}

// Graceful degradation drops frames down to the configuration's lowest temporal level and no
// further: with level 0 it never drops one; with level 2 it drops at most two in a row (each
// delivering nothing). The slice layer codes the frames; the degradation thresholds are 1
// (every QP is too high).
TEST_F(H264EncFrame, DegradationDropsNoFurtherThanTheLowestTemporalLevel)
{
    for (ZelUint lowest : {0u, 2u}) {
        SCOPED_TRACE(lowest);
        Bed bed(0, 320, 180, [&](ZelH264EncoderConfig *cfg) {
            DegradeOnEveryQp(cfg, lowest);
            zeltest::EditH264Config(cfg)->annexB = true;
            auto *q = zeltest::EditH264Quality(cfg, 0, 0);
            q->entropyCodingMode = ZelVideoEntropyCodingModeCavlc;
            q->transformSelection = ZelVideoTransformSelection_4x4Only;
            q->profileIdc = 66;
        });
        ASSERT_TRUE(bed.built);
        bed.encoder.codeLayer = nullptr; // the slice layer
        ZelUint dropped = 0, run = 0, longest = 0;
        for (int f = 0; f < 12; ++f) {
            zeltest::SliceOutput out(bed.ledger, 0);
            ZelInt32 types[1] = {0};
            ASSERT_EQ(ZelH264EncoderEncodeFromVideoFrame(&bed.encoder, types, bed.picture(), &zeltest::SliceOutput::Get,
                                                         &zeltest::SliceOutput::Deliver, &out, nullptr),
                      0u);
            const bool drop = bed.encoder.gd->frameDropped != 0;
            EXPECT_EQ(out.slices.empty(), drop) << f;
            dropped += drop;
            run = drop ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LE(longest, lowest);
        EXPECT_EQ(dropped > 0, lowest > 0);
    }
}

// The degradation ladder is asked once per SQ layer with that layer's index, so a quality layer
// of the base (dependency id 0 like the base) moves the shared counter but never decides a step:
// with every QP of both layers above the fast threshold, the first frame takes the counter from
// 3 through the base (1) and the quality layer (-1) without a step; from then on the base
// decides (3) and the quality layer takes 2 off again, frame after frame. Asked as layer 0, the
// quality layer would decide at once and leave 3.
TEST_F(H264EncFrame, TheQualityLayerOfTheBaseNeverDecidesADegradationStep)
{
    Bed bed(0, 320, 176, [&](ZelH264EncoderConfig *cfg) {
        EXPECT_TRUE(zeltest::AddH264QualityLayer(cfg, 0));
        DegradeOnEveryQp(cfg, 0); // no frame dropped
        zeltest::EditH264Config(cfg)->annexB = true;
        for (ZelUint q = 0; q < 2; ++q) {
            auto *ql = zeltest::EditH264Quality(cfg, 0, q);
            ql->entropyCodingMode = ZelVideoEntropyCodingModeCavlc;
            ql->transformSelection = ZelVideoTransformSelection_4x4Only;
        }
        EXPECT_TRUE(ZelH264EncoderConfigSetCorrectProfileIdcValues(cfg));
    });
    ASSERT_TRUE(bed.built);
    ASSERT_EQ(bed.encoder.numSQLyrs, 2u);
    ASSERT_EQ(bed.encoder.sqLyrs[1]->dependencyId, 0);
    bed.encoder.codeLayer = nullptr; // the slice layer
    // Above the pattern's floor (its intra picture within a level-0 budget): near it the first
    // predicted pictures start from the intra QP and the counter's course would follow the rate,
    // which is not this test's point.
    ZelH264EncoderSetTargetBitRate(&bed.encoder, 5000);
    ZelGd *gd = bed.encoder.gd;
    ASSERT_TRUE(gd->enable);
    std::vector<ZelInt32> counters;
    for (int f = 0; f < 4; ++f) {
        zeltest::SliceOutput out(bed.ledger, 0);
        ZelInt32 types[2] = {0, 0};
        ASSERT_EQ(ZelH264EncoderEncodeFromVideoFrame(&bed.encoder, types, bed.picture(), &zeltest::SliceOutput::Get,
                                                     &zeltest::SliceOutput::Deliver, &out, nullptr),
                  0u);
        ASSERT_EQ(gd->frameDropped, 0) << f;
        counters.push_back(gd->qpCounter);
    }
    EXPECT_EQ(counters, (std::vector<ZelInt32>{-1, 1, 1, 1}));
}

// Activities into 120 bins (under 16 bin 0, else v / 4 - 3 up to 119); the highest of bins 1 to
// 118 moves up while the next bin holds a fifth of it; 36 + 4 x bin, at most 320; counts over
// twice the macroblocks are quartered.
TEST_F(H264EncFrame, TheBackgroundThresholdFollowsTheActivityHistogram)
{
    struct Case {
        const char *name;
        std::vector<ZelInt16> activity;
        ZelUint32 threshold;
    } cases[] = {
        {"one bin", std::vector<ZelInt16>(10, 100), 22 * 4 + 36},
        {"a fifth above", {100, 100, 100, 100, 100, 104, 108}, 24 * 4 + 36},
        {"less than a fifth above", {100, 100, 100, 100, 100, 100, 104}, 22 * 4 + 36},
        {"low activity is not counted", {-5, 0, 15, 15, 15, 60}, 12 * 4 + 36},
        {"first of equal bins", {60, 60, 100, 100}, 12 * 4 + 36},
        {"capped", {480, 480}, 320},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZelPreAnalysisBlock> stats(c.activity.size());
        for (std::size_t i = 0; i < stats.size(); ++i) stats[i].activity = c.activity[i];
        std::vector<ZelUint32> bins(ZEL_H264_ENC_HISTOGRAM_BINS, 0);
        EXPECT_EQ(ZelH264EncoderBackgroundThreshold_(bins.data(), stats.data(), ZelUint32(stats.size())), c.threshold);
    }
    // The counts add up frame after frame until the highest passes twice the macroblocks.
    std::vector<ZelPreAnalysisBlock> stats(4);
    for (auto &s : stats) s.activity = 100;
    std::vector<ZelUint32> bins(ZEL_H264_ENC_HISTOGRAM_BINS, 0);
    ZelH264EncoderBackgroundThreshold_(bins.data(), stats.data(), 4);
    ZelH264EncoderBackgroundThreshold_(bins.data(), stats.data(), 4);
    EXPECT_EQ(bins[22], 8u);
    ZelH264EncoderBackgroundThreshold_(bins.data(), stats.data(), 4);
    EXPECT_EQ(bins[22], 3u) << "12 quartered";
}

// Every fourth frame the encoder's background detection takes the histogram's threshold into
// its own configuration; the application's configuration keeps its value.
TEST_F(H264EncFrame, TheBackgroundDetectionTakesTheHistogramsThreshold)
{
    const auto threshold = [](const ZelH264EncoderConfig *cfg) {
        const auto *x = ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(cfg)->content);
        return ZelTemporalFilterS0GetImpl_(&ZelTemporalFilterGetImpl_(&x->temporalFilter)->content)
            ->backgroundDetectionLumaBlockThreshold;
    };
    Bed bed(0, 320, 180);
    ASSERT_TRUE(bed.built);
    const ZelUint16 configured = threshold(&bed.cfg);
    for (int f = 0; f < 5; ++f) ASSERT_EQ(bed.Encode({0}), 0u);
    ASSERT_NE(bed.encoder.backgroundThreshold, 0u);
    ASSERT_NE(bed.encoder.backgroundThreshold, configured) << "the case must show the write";
    EXPECT_EQ(threshold(bed.encoder.config), bed.encoder.backgroundThreshold);
    EXPECT_EQ(threshold(&bed.cfg), configured);
    // The layers follow the written configuration: the next frames code as before.
    for (int f = 0; f < 4; ++f) ASSERT_EQ(bed.Encode({0}), 0u);
    EXPECT_EQ(threshold(bed.encoder.config), bed.encoder.backgroundThreshold);
}

} // namespace
} // namespace h264_enc_frame_test
