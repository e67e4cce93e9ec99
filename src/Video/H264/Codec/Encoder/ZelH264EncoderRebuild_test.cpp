// What a configuration change rebuilds: every field of the layer structure asks for a full
// rebuild, maxThreads alone for the threads, anything else for nothing; the quality layers'
// quantiser ranges are checked (with the graceful-degradation warning) only while the structure
// agrees and up to the first changed rate-control method. Missing rate shares get their
// defaults, copying a shared configuration first, also when memory fails. The first idr_pic_id: 1 with one-bit
// precision, else 13 bits of the random draw, which a test seam replaces.
#include "Video/H264/Codec/Encoder/ZelH264EncoderRebuild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264_encoder_rebuild_test {
namespace {

// These helpers give direct access to the configuration's fields, so a case can assign one field
// without going through a setter.
constexpr auto &Edit = zeltest::EditH264Config;
constexpr auto &EditLayer = zeltest::EditH264Layer;
constexpr auto &EditRc = zeltest::EditH264Rc;

// Leaves quality layer 0 of layer d a range of 30 - 20 = 10, below the limit of 15 and the figure
// quoted in both warning texts.
void NarrowQp(ZelH264EncoderConfig *cfg, ZelUint d)
{
    EditRc(cfg, d, 0)->qpMin = 20;
    EditRc(cfg, d, 0)->qpMax = 30;
}

const char *const kWarning0 = "sLyr = 0 QLyr = 0, maxQP - minQP = 10 < 15; Graceful Degradation might not work properly.";
const char *const kWarning1 = "sLyr = 1 QLyr = 0, maxQP - minQP = 10 < 15; Graceful Degradation might not work properly.";

// Each case deep-copies one common configuration, changes the copy and compares the two, so a case
// cannot influence the next. Both the returned extent and the exact set of log records are
// checked, since the warnings come from the same walk that finds the extent.
TEST(H264EncoderRebuild, EachChangeRebuildsItsExtentAndNarrowQpRangesWarn)
{
    ASSERT_TRUE(ZelH264EncoderInitialize());
    using Fn = std::function<void(ZelH264EncoderConfig *)>;
    // numSLyrs is the layer count the encoder is said to have been built with, independent of the
    // configurations. warnings0 and warnings1 are how often the text for dependency layer 0 and 1
    // must appear.
    struct Case {
        const char *name;
        Fn change;
        ZelUint numSLyrs;
        ZelH264EncoderRebuildExtent extent;
        int warnings0, warnings1;
    };
    const ZelH264EncoderRebuildExtent kNone = ZelH264EncoderRebuildNothing, kThreads = ZelH264EncoderRebuildThreads,
                                      kAll = ZelH264EncoderRebuildAll;
    // Apart from the first entry, the early cases change one input at a time, so a field dropped
    // from the comparison fails under its own name. The later ones combine changes to pin down the
    // order of the checks.
    const Case cases[] = {
        {"no change", [](ZelH264EncoderConfig *) {}, 2, kNone, 0, 0},
        {"maxThreads", [](ZelH264EncoderConfig *c) { Edit(c)->maxThreads += 3; }, 2, kThreads, 0, 0},
        {"width", [](ZelH264EncoderConfig *c) { Edit(c)->width += 16; }, 2, kAll, 0, 0},
        {"height", [](ZelH264EncoderConfig *c) { Edit(c)->height -= 16; }, 2, kAll, 0, 0},
        {"synthetic", [](ZelH264EncoderConfig *c) { Edit(c)->synthetic = !Edit(c)->synthetic; }, 2, kAll, 0, 0},
        {"decodingLoopMode",
         [](ZelH264EncoderConfig *c) {
             // Picks whichever of two modes is not in force, so the case is a real change whatever
             // the default happens to be.
             Edit(c)->decodingLoopMode = Edit(c)->decodingLoopMode == ZelVideoDecodingLoopModeAllSingle
                                             ? ZelVideoDecodingLoopModeNonRSingle
                                             : ZelVideoDecodingLoopModeAllSingle;
         },
         2, kAll, 0, 0},
        {"allRef", [](ZelH264EncoderConfig *c) { Edit(c)->allRef = !Edit(c)->allRef; }, 2, kAll, 0, 0},
        {"idrPicId1BitPrec", [](ZelH264EncoderConfig *c) { Edit(c)->idrPicId1BitPrec = !Edit(c)->idrPicId1BitPrec; }, 2, kAll, 0, 0},
        {"sarWidth", [](ZelH264EncoderConfig *c) { Edit(c)->sarWidth = ZelUint16(Edit(c)->sarWidth + 1); }, 2, kAll, 0, 0},
        {"sarHeight", [](ZelH264EncoderConfig *c) { Edit(c)->sarHeight = ZelUint16(Edit(c)->sarHeight + 1); }, 2, kAll, 0, 0},
        {"temporalMode",
         [](ZelH264EncoderConfig *c) {
             Edit(c)->temporalMode = Edit(c)->temporalMode == ZelVideoTemporalMode_4 ? ZelVideoTemporalMode_2 : ZelVideoTemporalMode_4;
         },
         2, kAll, 0, 0},
        {"activeCodecVersion", [](ZelH264EncoderConfig *c) { Edit(c)->activeCodecVersion += 1; }, 2, kAll, 0, 0},
        {"the encoder has another layer count", [](ZelH264EncoderConfig *) {}, 1, kAll, 0, 0},
        {"spatialMode",
         [](ZelH264EncoderConfig *c) {
             EditLayer(c, 1)->spatialMode = EditLayer(c, 1)->spatialMode == ZelVideoSpatialModeOneToOne
                                                ? ZelVideoSpatialModeOneToTwo
                                                : ZelVideoSpatialModeOneToOne;
         },
         2, kAll, 0, 0},
        {"numQualityLayers", [](ZelH264EncoderConfig *c) { EditLayer(c, 0)->numQualityLayers = 2; }, 2, kAll, 0, 0},
        {"qp range of both layers", [](ZelH264EncoderConfig *c) { NarrowQp(c, 0), NarrowQp(c, 1); }, 2, kNone, 1, 1},
        {"qp range and maxThreads",
         [](ZelH264EncoderConfig *c) {
             // The narrow range is on layer 1 only, so one warning for that layer is expected, and
             // the walk still goes on to find the thread change.
             NarrowQp(c, 1);
             Edit(c)->maxThreads += 1;
         },
         2, kThreads, 0, 1},
        {"qp range with a structural change is not looked at",
         [](ZelH264EncoderConfig *c) {
             // The width difference returns before the quality layers are walked, so the narrow
             // range of layer 0 stays unreported.
             NarrowQp(c, 0);
             Edit(c)->width += 16;
         },
         2, kAll, 0, 0},
        {"a changed method ends the walk, its own layer included",
         [](ZelH264EncoderConfig *c) {
             // Both ranges are narrow but only layer 0 warns: its range is checked, then its
             // changed method returns before layer 1 is reached.
             NarrowQp(c, 0), NarrowQp(c, 1);
             EditRc(c, 0, 0)->method = EditRc(c, 0, 0)->method == ZelVideoRateControllerMethodFixedQp
                                           ? ZelVideoRateControllerMethodFrameBased1
                                           : ZelVideoRateControllerMethodFixedQp;
         },
         2, kAll, 1, 0},
    };
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig current{};
    ZelH264EncoderConfigConstructDefault_(&current, ledger);
    // Mode 3 yields two dependency layers, which the value 2 in most cases has to match; otherwise
    // they would all report a full rebuild for the wrong reason.
    ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&current, 3), 0u);
    ASSERT_EQ(Edit(&current)->numDependencyLayers, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelH264EncoderConfig next{};
        // A deep copy is needed here: if the records were shared, an edit to next could show up in
        // current as well and the difference would vanish.
        ASSERT_NE(ZelH264EncoderConfigClone(&next, &current), nullptr);
        c.change(&next);
        // Opened after the change, so that only what the comparison logs is counted.
        ZelLogCapture log("debug@ZelH264EncoderSettings");
        EXPECT_EQ(ZelH264EncoderGetRebuildExtent_(&next, &current, c.numSLyrs), c.extent);
        EXPECT_EQ(log.Count(kWarning0), std::size_t(c.warnings0));
        EXPECT_EQ(log.Count(kWarning1), std::size_t(c.warnings1));
        // The total rules out any further message besides the two expected texts.
        EXPECT_EQ(log.records.size(), std::size_t(c.warnings0 + c.warnings1));
        for (const auto &r : log.records) EXPECT_EQ(r.level, ZelUint(ZEL_LOGLEVEL_WARNING));
        ZelH264EncoderConfigDestruct(&next);
    }
    {
        // An inverted range leaves no room at all.
        ZelH264EncoderConfig next{};
        ASSERT_NE(ZelH264EncoderConfigClone(&next, &current), nullptr);
        // 30 - 40 stored in an unsigned range would wrap to a huge value and pass the limit
        // silently; the expected text shows 0 instead. The extent stays at nothing, since a range
        // alone rebuilds nothing.
        EditRc(&next, 1, 0)->qpMin = 40;
        EditRc(&next, 1, 0)->qpMax = 30;
        ZelLogCapture log("debug@ZelH264EncoderSettings");
        EXPECT_EQ(ZelH264EncoderGetRebuildExtent_(&next, &current, 2), kNone);
        EXPECT_EQ(log.Count("sLyr = 1 QLyr = 0, maxQP - minQP = 0 < 15;"), 1u);
        ZelH264EncoderConfigDestruct(&next);
    }
    ZelH264EncoderConfigDestruct(&current);
    ZelH264EncoderUninitialize();
}

ZelUint Ratio(const ZelH264EncoderConfig *cfg, ZelUint d, ZelUint q)
{
    // The cast only satisfies the helper's parameter type; the value is read, not written.
    return EditRc(const_cast<ZelH264EncoderConfig *>(cfg), d, q)->bitRateRatio;
}

// Two dependency layers, the upper one with two quality layers, ratios as given (from a fresh
// deep copy, so nothing is shared yet).
void RatioConfig(ZelH264EncoderConfig *cfg, ZelAllocator *allocator, ZelUint r00, ZelUint r10, ZelUint r11)
{
    // Built in a temporary configuration and then cloned, so that cfg owns separate records for
    // all three ratios and setting one cannot change another.
    ZelH264EncoderConfig base{};
    ZelH264EncoderConfigConstructDefault_(&base, allocator);
    ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&base, 3), 0u);
    ZelVideoEncoderQualityLayerConfig second{};
    // The second quality layer starts as a copy of the first one in the upper layer, which gives
    // it a complete rate controller.
    ASSERT_NE(ZelVideoEncoderQualityLayerConfigClone(&second, &EditLayer(&base, 1)->qualityLayerConfigs.begin[0]), nullptr);
    ASSERT_TRUE(ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&EditLayer(&base, 1)->qualityLayerConfigs, &second));
    ZelVideoEncoderQualityLayerConfigDestruct(&second);
    // Kept in step with the pushed record. The ratio setter counts the records themselves, while
    // the rebuild comparison goes by this field.
    EditLayer(&base, 1)->numQualityLayers = 2;
    ASSERT_NE(ZelH264EncoderConfigClone(cfg, &base), nullptr);
    ZelH264EncoderConfigDestruct(&base);
    EditRc(cfg, 0, 0)->bitRateRatio = r00;
    EditRc(cfg, 1, 0)->bitRateRatio = r10;
    EditRc(cfg, 1, 1)->bitRateRatio = r11;
}

// Every case is repeated with a later allocation refused each time, so each point of failure
// inside the setter is visited once before the run that succeeds.
TEST(H264EncoderRebuild, MissingBitRateRatiosGetTheirDefaultsWithoutTouchingASharedCopy)
{
    // The three entries are layer 0 quality 0, layer 1 quality 0 and layer 1 quality 1, the
    // argument order of RatioConfig.
    struct Case {
        ZelUint before[3], after[3];
    };
    // The first row shows all defaults. Each of the others presets one ratio that must survive,
    // such as 70 where the default would be 200.
    const Case cases[] = {
        {{0, 0, 0}, {100, 200, 100}},
        {{40, 0, 0}, {40, 200, 100}},
        {{0, 70, 0}, {100, 70, 100}},
        {{0, 0, 30}, {100, 200, 30}},
    };
    for (const Case &c : cases) {
        // Refuses the k-th request of the setting, k = 1, 2, ... until it needs no more.
        for (std::size_t k = 1;; ++k) {
            // Ledger and configurations are new in every round, because a failed round may leave
            // some ratios already set and some records already copied.
            ZelLedgerAllocator ledger;
            ZelH264EncoderConfig cfg{}, shared{};
            RatioConfig(&cfg, ledger, c.before[0], c.before[1], c.before[2]);
            // The second handle shares the records of cfg, which forces the setter to copy before
            // it writes.
            ASSERT_NE(ZelH264EncoderConfigConstructCopy(&shared, &cfg), nullptr);
            // Armed after the setup, so that k counts only the requests made by the setter.
            ledger.refuseNth(k);
            const ZelBool ok = ZelH264EncoderSetDefaultBitRateRatios_(&cfg);
            const bool refused = ledger.refusals() != 0;
            ledger.refuseNone();
            // Success must be reported exactly when nothing was refused, so no failed allocation
            // goes unnoticed.
            EXPECT_EQ(ok, !refused) << "round " << k;
            // Checked in failing rounds too: a copy abandoned halfway must not have written to the
            // shared records.
            EXPECT_EQ(Ratio(&shared, 0, 0), c.before[0]);
            EXPECT_EQ(Ratio(&shared, 1, 0), c.before[1]);
            EXPECT_EQ(Ratio(&shared, 1, 1), c.before[2]);
            // After a refusal cfg may hold any part of the defaults, so its ratios are compared
            // only in the complete run.
            if (!refused) {
                EXPECT_EQ(Ratio(&cfg, 0, 0), c.after[0]);
                EXPECT_EQ(Ratio(&cfg, 1, 0), c.after[1]);
                EXPECT_EQ(Ratio(&cfg, 1, 1), c.after[2]);
            }
            ZelH264EncoderConfigDestruct(&shared);
            ZelH264EncoderConfigDestruct(&cfg);
            if (!refused) {
                // The loop ends at the first k beyond the last request, so k above 3 means that at
                // least three allocations were made.
                EXPECT_GT(k, 3u) << "copying the shared records allocates at every level";
                break;
            }
        }
    }
    // Nothing to set: a shared configuration is not copied.
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{}, shared{};
    // No ratio is 0 here, so the setter has no reason to detach anything.
    RatioConfig(&cfg, ledger, 100, 200, 100);
    ASSERT_NE(ZelH264EncoderConfigConstructCopy(&shared, &cfg), nullptr);
    const std::size_t requests = ledger.requests();
    EXPECT_TRUE(ZelH264EncoderSetDefaultBitRateRatios_(&cfg));
    // An unchanged request count shows that no record was copied, which comparing the ratios alone
    // could not tell.
    EXPECT_EQ(ledger.requests(), requests);
    ZelH264EncoderConfigDestruct(&shared);
    ZelH264EncoderConfigDestruct(&cfg);
}

// The two bytes differ so that their order shows: 0x34 then 0xFF must give 0x1F34, while the
// reverse order would give 0x14FF. The high bits of 0xFF also prove that the mask is applied.
ZelBool FixedDraw(void *buffer, ZelSizeT length)
{
    std::memset(buffer, 0xFF, length);
    static_cast<ZelUint8 *>(buffer)[0] = 0x34;
    return true;
}

TEST(H264EncoderRebuild, TheFirstIdrPicIdIsOneOrThirteenRandomBits)
{
    ASSERT_TRUE(ZelH264EncoderInitialize()); // brings up the random source
    EXPECT_EQ(ZelH264EncoderInitialIdrPicId_(true), 1);
    ZelH264EncoderSetRandomSource_(FixedDraw);
    EXPECT_EQ(ZelH264EncoderInitialIdrPicId_(false), 0x1F34) << "the low 13 bits of the two bytes";
    EXPECT_EQ(ZelH264EncoderInitialIdrPicId_(false), 0x1F34) << "alike for every encoder under the seam";
    // The one-bit answer is returned before any draw, so the installed function makes no
    // difference to it.
    EXPECT_EQ(ZelH264EncoderInitialIdrPicId_(true), 1);
    // The replacement is global to the process, so it has to be taken out again or later tests
    // would keep drawing the fixed bytes.
    ZelH264EncoderSetRandomSource_(nullptr);
    // The random source: always within 13 bits, and not one fixed value.
    ZelUint16 first = ZelH264EncoderInitialIdrPicId_(false), other = first;
    // One repeat is possible by chance among 8192 values, so up to 64 further draws are allowed;
    // the loop stops at the first that differs.
    for (int i = 0; i < 64 && other == first; ++i) {
        other = ZelH264EncoderInitialIdrPicId_(false);
        EXPECT_LT(other, 0x2000);
    }
    EXPECT_NE(other, first);
    // Comes last, since the draws above need the random source that the initialisation brought up.
    ZelH264EncoderUninitialize();
}

} // namespace
} // namespace h264_encoder_rebuild_test
