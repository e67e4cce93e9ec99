// The encoder tuning records: built, shared, changed on write (the other handle unchanged) at
// both levels, record members shared and record lists copied with shared items, deep clones
// that share nothing, their exact XML with the namespace rules, and every constructor, setter,
// clone and writer under refused allocations leaving nothing behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelVideoCodecCommonConfigAutoXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace codec_config_test {
namespace {

const char *const kNs = ZELVIDEOCODECCOMMONCONFIGAUTO_NAMESPACE;

template <class T>
using EncodeFn = ZelBool (*)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *);

// The value written under `name` with `scope` as the namespace in scope; "!" after a failure.
template <class T>
std::string Write(EncodeFn<T> encode, const T *value, const char *name, const char *scope = kNs,
                  ZelAllocator *allocator = ZelAllocatorGetDefault())
{
    ZelString out;
    ZelStringConstructDefault(&out, allocator);
    const bool ok = encode(value, name, "", "", scope, 0, &out);
    std::string text = ok ? zeltest::Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

template <class T>
const void *ImplOf(const T *x)
{
    return x->sp.object;
}

template <class Impl>
const void *ContentOf(const void *impl)
{
    return static_cast<const Impl *>(impl)->content.sp.object;
}

// The values as far as the allocator gives room for them.
ZelVector_ZelUint Uints(std::initializer_list<ZelUint> values, ZelAllocator *a = ZelAllocatorGetDefault())
{
    ZelVector_ZelUint v;
    ZelVector_ZelUintConstruct(&v, a);
    for (ZelUint u : values)
        if (!ZelVector_ZelUintPushBack(&v, &u)) break;
    return v;
}

// A dependency layer with one quality layer (rate controller with a bit-allocation list) and two
// temporal layers; NULL when a construction fails, nothing then held.
ZelVideoEncoderDependencyLayerConfig *BuildLayer(ZelVideoEncoderDependencyLayerConfig *out, ZelAllocator *a)
{
    bool ok = true;
    ZelVector_ZelUint ratios = Uints({60, 40}, a);
    ZelVideoRateController rc;
    ZelVideoNewBlockQualityEnhancer nb;
    ZelVideoUncoveredRegionHandler ur;
    ZelVideoEncoderQualityLayerConfig ql;
    ZelVideoMeConfig me;
    ZelVideoHierarchicalMeConfig hme;
    ZelVideoEncoderTemporalLayerConfig tl0, tl1;
    ZelVector_ZelVideoEncoderQualityLayerConfig qls;
    ZelVector_ZelVideoEncoderTemporalLayerConfig tls;
    ZelVector_ZelVideoEncoderQualityLayerConfigConstruct(&qls, a);
    ZelVector_ZelVideoEncoderTemporalLayerConfigConstruct(&tls, a);
    const bool rcOk = ZelVector_ZelUintSize(&ratios) == 2 &&
                      ZelVideoRateControllerConstruct(&rc, ZelVideoRateControllerMethodFrameBased1, 30, 10, 51, true,
                                                      false, &ratios, 70, 100, 51, 900, a) != nullptr;
    const bool nbOk = ZelVideoNewBlockQualityEnhancerConstruct(&nb, -3, 12, true, false, a) != nullptr;
    const bool urOk = ZelVideoUncoveredRegionHandlerConstruct(&ur, 4, 2, true, true, a) != nullptr;
    const bool qlOk = rcOk && nbOk && urOk &&
                      ZelVideoEncoderQualityLayerConfigConstruct(&ql, ZelVideoEntropyCodingModeCabac,
                                                                 ZelVideoTransformSelectionAdaptive, &rc, &nb, &ur,
                                                                 true, 100, false, a) != nullptr;
    const bool meOk = ZelVideoMeConfigConstruct(&me, ZelVideoMeMethodHierarchical, ZelVideoMeAccuracyModeQtrPel, 32, 16,
                                                true, false, true, false, ZelVideoMeNonSquareBlockModeAll, false, true,
                                                true, true, false, true, 2, false, a) != nullptr;
    const bool hmeOk = ZelVideoHierarchicalMeConfigConstruct(&hme, 4, 4, 64, 32, 16, a) != nullptr;
    const bool tl0Ok = meOk && hmeOk &&
                       ZelVideoEncoderTemporalLayerConfigConstruct(&tl0, 0, ZelVideoIntraSkipModeFast,
                                                                   ZelVideoIntraCodingModeFull,
                                                                   ZelVideoEarlySkipThresholdModeSlow, &me, &hme, a) != nullptr;
    const bool tl1Ok = meOk && hmeOk &&
                       ZelVideoEncoderTemporalLayerConfigConstruct(&tl1, 2, ZelVideoIntraSkipModeFastest,
                                                                   ZelVideoIntraCodingModeFast,
                                                                   ZelVideoEarlySkipThresholdModeFast, &me, &hme, a) != nullptr;
    ok = qlOk && tl0Ok && tl1Ok && ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&qls, &ql) &&
         ZelVector_ZelVideoEncoderTemporalLayerConfigPushBack(&tls, &tl0) &&
         ZelVector_ZelVideoEncoderTemporalLayerConfigPushBack(&tls, &tl1);
    ZelVideoEncoderDependencyLayerConfig *result =
        ok ? ZelVideoEncoderDependencyLayerConfigConstruct(out, ZelVideoSpatialModeOneToTwo, 1, &qls, &tls, 640, 360, a)
           : nullptr;
    if (tl1Ok) ZelVideoEncoderTemporalLayerConfigDestruct(&tl1);
    if (tl0Ok) ZelVideoEncoderTemporalLayerConfigDestruct(&tl0);
    if (hmeOk) ZelVideoHierarchicalMeConfigDestruct(&hme);
    if (meOk) ZelVideoMeConfigDestruct(&me);
    if (qlOk) ZelVideoEncoderQualityLayerConfigDestruct(&ql);
    if (urOk) ZelVideoUncoveredRegionHandlerDestruct(&ur);
    if (nbOk) ZelVideoNewBlockQualityEnhancerDestruct(&nb);
    if (rcOk) ZelVideoRateControllerDestruct(&rc);
    ZelVector_ZelVideoEncoderTemporalLayerConfigDestruct(&tls);
    ZelVector_ZelVideoEncoderQualityLayerConfigDestruct(&qls);
    ZelVector_ZelUintDestruct(&ratios);
    return result;
}

const ZelVideoEncoderDependencyLayerConfigS0Impl *LayerContent(const ZelVideoEncoderDependencyLayerConfig *x)
{
    return ZelVideoEncoderDependencyLayerConfigS0GetImpl_(&ZelVideoEncoderDependencyLayerConfigGetImpl_(x)->content);
}
const ZelVideoEncoderQualityLayerConfigS0Impl *QualityContent(const ZelVideoEncoderQualityLayerConfig *x)
{
    return ZelVideoEncoderQualityLayerConfigS0GetImpl_(&ZelVideoEncoderQualityLayerConfigGetImpl_(x)->content);
}
const ZelVideoEncoderTemporalLayerConfigS0Impl *TemporalContent(const ZelVideoEncoderTemporalLayerConfig *x)
{
    return ZelVideoEncoderTemporalLayerConfigS0GetImpl_(&ZelVideoEncoderTemporalLayerConfigGetImpl_(x)->content);
}
const ZelVideoMeConfigS0Impl *MeContent(const ZelVideoMeConfig *x)
{
    return ZelVideoMeConfigS0GetImpl_(&ZelVideoMeConfigGetImpl_(x)->content);
}

TEST(VideoCodecConfigRecords, ASetterOnASharedHandleUnsharesBothLevelsAndLeavesTheOtherHandleAsItWas)
{
    ZelVideoHierarchicalMeConfig a, b;
    ASSERT_NE(ZelVideoHierarchicalMeConfigConstruct(&a, 1, 2, 3, 4, 5, ZelAllocatorGetDefault()), nullptr);
    ASSERT_EQ(ZelVideoHierarchicalMeConfigConstructCopy(&b, &a), &b);
    EXPECT_EQ(ImplOf(&a), ImplOf(&b));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&a.sp), 2);

    ZelUint *stored = ZelVideoHierarchicalMeConfigSetSrY(&b, 99);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, 99u);
    EXPECT_NE(ImplOf(&a), ImplOf(&b));
    EXPECT_NE(ContentOf<ZelVideoHierarchicalMeConfigImpl>(ImplOf(&a)), ContentOf<ZelVideoHierarchicalMeConfigImpl>(ImplOf(&b)));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&a.sp), 1);
    EXPECT_EQ(Write(ZelVideoHierarchicalMeConfigEncodeToXml, &a, ""),
              "<sparseX>1</sparseX><sparseY>2</sparseY><srX>3</srX><srY>4</srY><blkSize>5</blkSize>");
    EXPECT_EQ(Write(ZelVideoHierarchicalMeConfigEncodeToXml, &b, ""),
              "<sparseX>1</sparseX><sparseY>2</sparseY><srX>3</srX><srY>99</srY><blkSize>5</blkSize>");

    // The two steps by their own names: Detach_ gives the handle its own record that still shares
    // the content group; ImplDetach_ then gives it its own content.
    ZelVideoHierarchicalMeConfig c;
    ZelVideoHierarchicalMeConfigConstructCopy(&c, &a);
    ASSERT_TRUE(ZelVideoHierarchicalMeConfigDetach_(&c));
    EXPECT_NE(ImplOf(&a), ImplOf(&c));
    auto *cImpl = static_cast<ZelVideoHierarchicalMeConfigImpl *>(c.sp.object);
    EXPECT_EQ(ContentOf<ZelVideoHierarchicalMeConfigImpl>(ImplOf(&a)), cImpl->content.sp.object);
    ASSERT_TRUE(ZelVideoHierarchicalMeConfigImplDetach_(cImpl));
    EXPECT_NE(ContentOf<ZelVideoHierarchicalMeConfigImpl>(ImplOf(&a)), cImpl->content.sp.object);
    // Nothing to do when already private.
    const void *before = cImpl->content.sp.object;
    EXPECT_TRUE(ZelVideoHierarchicalMeConfigDetach_(&c));
    EXPECT_TRUE(ZelVideoHierarchicalMeConfigImplDetach_(cImpl));
    EXPECT_EQ(cImpl->content.sp.object, before);

    ZelVideoHierarchicalMeConfigDestruct(&c);
    ZelVideoHierarchicalMeConfigDestruct(&b);
    ZelVideoHierarchicalMeConfigDestruct(&a);

    // An empty handle (a failed construction) has nothing to unshare or set.
    ZelVideoHierarchicalMeConfig empty;
    ZelSharedPtrConstructEmpty(&empty.sp);
    EXPECT_FALSE(ZelVideoHierarchicalMeConfigDetach_(&empty));
    EXPECT_FALSE(ZelVideoHierarchicalMeConfigImplDetach_(nullptr));
    EXPECT_EQ(ZelVideoHierarchicalMeConfigSetSrX(&empty, 1), nullptr);
    ZelVideoHierarchicalMeConfig clone;
    EXPECT_EQ(ZelVideoHierarchicalMeConfigClone(&clone, &empty), nullptr);
}

TEST(VideoCodecConfigRecords, AssignOfItselfOrOfAHandleSharingTheObjectChangesNoCount)
{
    ZelVideoOperatingMode a, b;
    ASSERT_NE(ZelVideoOperatingModeConstructDefault(&a, ZelAllocatorGetDefault()), nullptr);
    ZelVideoOperatingModeConstructCopy(&b, &a);
    ASSERT_EQ(ZelSharedPtrGetUseCount(&a.sp), 2);
    EXPECT_EQ(ZelVideoOperatingModeAssign(&a, &a), &a);
    EXPECT_EQ(ZelVideoOperatingModeAssign(&b, &a), &b);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&a.sp), 2);
    EXPECT_EQ(ImplOf(&a), ImplOf(&b));
    ZelVideoOperatingModeDestruct(&b);
    ZelVideoOperatingModeDestruct(&a);
}

TEST(VideoCodecConfigRecords, OperatingModesAreEqualOnlyWhenTheyShareOneRecord)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelVideoOperatingMode x, y, copy;
    ASSERT_NE(ZelVideoOperatingModeConstruct(&x, ZelVideoOperatingModeLevelHigh, ZelVideoOperatingModeLevelMed,
                                             ZelVideoOperatingModeLevelLow, ZelVideoOperatingModeLevelHigh, a),
              nullptr);
    ASSERT_NE(ZelVideoOperatingModeConstruct(&y, ZelVideoOperatingModeLevelHigh, ZelVideoOperatingModeLevelMed,
                                             ZelVideoOperatingModeLevelLow, ZelVideoOperatingModeLevelHigh, a),
              nullptr);
    ZelVideoOperatingModeConstructCopy(&copy, &x);
    EXPECT_FALSE(ZelVideoOperatingModeEqual(&x, &y));
    EXPECT_TRUE(ZelVideoOperatingModeEqual(&x, &copy));
    // "High" is 2 among the levels and 1 among the frame-rate preferences.
    EXPECT_EQ(Write(ZelVideoOperatingModeEncodeToXml, &x, "mode"),
              "<mode><complexity>High</complexity><bitrate>Med</bitrate><scalability>Low</scalability>"
              "<framerate>High</framerate></mode>");
    EXPECT_EQ(ZelVideoOperatingModeLevelHigh, 2);
    EXPECT_EQ(ZelVideoFrameRatePreferenceHigh, 1);
    ZelVideoOperatingModeDestruct(&copy);
    ZelVideoOperatingModeDestruct(&y);
    ZelVideoOperatingModeDestruct(&x);
}

TEST(VideoCodecConfigRecords, ARecordMemberSharesTheCallersObjectUntilEitherSideWrites)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelVideoEncoderTemporalLayerConfig tl;
    ASSERT_NE(ZelVideoEncoderTemporalLayerConfigConstructDefault(&tl, a), nullptr);
    ZelVideoMeConfig me;
    ASSERT_NE(ZelVideoMeConfigConstructDefault(&me, a), nullptr);
    ASSERT_NE(ZelVideoMeConfigSetSearchRangeX(&me, 16), nullptr);

    ZelVideoMeConfig *member = ZelVideoEncoderTemporalLayerConfigSetMeConfig(&tl, &me);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member, &TemporalContent(&tl)->MeConfig);
    EXPECT_EQ(ImplOf(member), ImplOf(&me));

    // The caller's handle unshares first: the member keeps 16.
    ASSERT_NE(ZelVideoMeConfigSetSearchRangeX(&me, 64), nullptr);
    EXPECT_EQ(MeContent(member)->searchRangeX, 16u);
    EXPECT_EQ(MeContent(&me)->searchRangeX, 64u);

    // A setter on the member's own handle changes it in place while nothing else shares it.
    const void *memberImpl = ImplOf(member);
    ASSERT_NE(ZelVideoMeConfigSetSearchRangeY(member, 8), nullptr);
    EXPECT_EQ(ImplOf(member), memberImpl);
    EXPECT_EQ(MeContent(&TemporalContent(&tl)->MeConfig)->searchRangeY, 8u);

    ZelVideoMeConfigDestruct(&me);
    ZelVideoEncoderTemporalLayerConfigDestruct(&tl);
}

TEST(VideoCodecConfigRecords, UnsharingCopiesListsWithTheirItemsSharedAndWorkingInPlaceLeavesTheOtherHandle)
{
    ZelVideoEncoderDependencyLayerConfig layer, copy;
    ASSERT_NE(BuildLayer(&layer, ZelAllocatorGetDefault()), nullptr);
    ZelVideoEncoderDependencyLayerConfigConstructCopy(&copy, &layer);

    // A caller working on the members in place: the handle's record, then its content, its own.
    ASSERT_TRUE(ZelVideoEncoderDependencyLayerConfigDetach_(&copy));
    auto *impl = static_cast<ZelVideoEncoderDependencyLayerConfigImpl *>(copy.sp.object);
    ASSERT_TRUE(ZelVideoEncoderDependencyLayerConfigImplDetach_(impl));
    auto *content = static_cast<ZelVideoEncoderDependencyLayerConfigS0Impl *>(impl->content.sp.object);
    ASSERT_NE(content, LayerContent(&layer));
    // The lists are new, their items shared.
    ASSERT_NE(content->qualityLayerConfigs.begin, LayerContent(&layer)->qualityLayerConfigs.begin);
    EXPECT_EQ(ImplOf(content->qualityLayerConfigs.begin), ImplOf(LayerContent(&layer)->qualityLayerConfigs.begin));
    content->width = 1280;
    ZelVideoEncoderTemporalLayerConfig *last = ZelVector_ZelVideoEncoderTemporalLayerConfigBack(&content->temporalLayerConfigs);
    ASSERT_NE(ZelVideoEncoderTemporalLayerConfigSetQpDelta(last, 7), nullptr);
    ZelVector_ZelVideoEncoderTemporalLayerConfigPopBack(&content->temporalLayerConfigs);

    EXPECT_EQ(LayerContent(&layer)->width, 640u);
    EXPECT_EQ(ZelVector_ZelVideoEncoderTemporalLayerConfigSize(&LayerContent(&layer)->temporalLayerConfigs), 2u);
    EXPECT_EQ(TemporalContent(ZelVector_ZelVideoEncoderTemporalLayerConfigBack(&LayerContent(&layer)->temporalLayerConfigs))->qpDelta, 2);
    ZelVideoEncoderDependencyLayerConfigDestruct(&copy);
    ZelVideoEncoderDependencyLayerConfigDestruct(&layer);
}

TEST(VideoCodecConfigRecords, ACloneSharesNothingDownToTheNestedRecords)
{
    ZelVideoEncoderDependencyLayerConfig layer, clone;
    ASSERT_NE(BuildLayer(&layer, ZelAllocatorGetDefault()), nullptr);
    ASSERT_EQ(ZelVideoEncoderDependencyLayerConfigClone(&clone, &layer), &clone);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&clone.sp), 1);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&layer.sp), 1);

    const auto *src = LayerContent(&layer);
    const auto *dst = LayerContent(&clone);
    EXPECT_NE(src, dst);
    ASSERT_EQ(ZelVector_ZelVideoEncoderQualityLayerConfigSize(&dst->qualityLayerConfigs), 1u);
    ASSERT_EQ(ZelVector_ZelVideoEncoderTemporalLayerConfigSize(&dst->temporalLayerConfigs), 2u);
    const auto *sq = QualityContent(src->qualityLayerConfigs.begin);
    const auto *dq = QualityContent(dst->qualityLayerConfigs.begin);
    EXPECT_NE(ImplOf(src->qualityLayerConfigs.begin), ImplOf(dst->qualityLayerConfigs.begin));
    EXPECT_NE(sq, dq);
    EXPECT_NE(ImplOf(&sq->rateController), ImplOf(&dq->rateController));
    EXPECT_NE(ImplOf(&sq->newBlockQualityEnhancer), ImplOf(&dq->newBlockQualityEnhancer));
    EXPECT_NE(ImplOf(&sq->uncoveredRegionHandler), ImplOf(&dq->uncoveredRegionHandler));
    for (std::size_t i = 0; i < 2; ++i) {
        const auto *st = TemporalContent(src->temporalLayerConfigs.begin + i);
        const auto *dt = TemporalContent(dst->temporalLayerConfigs.begin + i);
        EXPECT_NE(st, dt);
        EXPECT_NE(ImplOf(&st->MeConfig), ImplOf(&dt->MeConfig));
        EXPECT_NE(ImplOf(&st->hierarchicalMeConfig), ImplOf(&dt->hierarchicalMeConfig));
    }
    // Both write the same XML, and a change in place on the clone's nested record stays there.
    const std::string before = Write(ZelVideoEncoderDependencyLayerConfigEncodeToXml, &layer, "layer");
    EXPECT_EQ(Write(ZelVideoEncoderDependencyLayerConfigEncodeToXml, &clone, "layer"), before);
    auto *rc = const_cast<ZelVideoRateController *>(&dq->rateController);
    auto *rcContent = static_cast<ZelVideoRateControllerS0Impl *>(
        static_cast<ZelVideoRateControllerImpl *>(rc->sp.object)->content.sp.object);
    rcContent->qpMax = 40;
    ZelUint extra = 5;
    ASSERT_TRUE(ZelVector_ZelUintPushBack(&rcContent->bitAllocationRatioPercent, &extra));
    EXPECT_EQ(Write(ZelVideoEncoderDependencyLayerConfigEncodeToXml, &layer, "layer"), before);
    EXPECT_NE(Write(ZelVideoEncoderDependencyLayerConfigEncodeToXml, &clone, "layer"), before);
    ZelVideoEncoderDependencyLayerConfigDestruct(&clone);
    ZelVideoEncoderDependencyLayerConfigDestruct(&layer);
}

TEST(VideoCodecConfigWriters, ADefaultGracefulDegradationWritesItsFourSingleMembers)
{
    ZelVideoGracefulDegradationConfig gd;
    ASSERT_NE(ZelVideoGracefulDegradationConfigConstructDefault(&gd, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Write(ZelVideoGracefulDegradationConfigEncodeToXml, &gd, "gd"),
              "<gd><enable>false</enable><automaticParameterControl>false</automaticParameterControl>"
              "<lowestTemporalLevel>0</lowestTemporalLevel><frameRatePreference>Default</frameRatePreference></gd>");
    ZelVector_ZelUint qps = Uints({30, 34});
    ASSERT_NE(ZelVideoGracefulDegradationConfigSetTblQpLowerThreshold(&gd, &qps), nullptr);
    ASSERT_NE(ZelVideoGracefulDegradationConfigSetFrameRatePreference(&gd, ZelVideoFrameRatePreferenceHigh), nullptr);
    EXPECT_EQ(Write(ZelVideoGracefulDegradationConfigEncodeToXml, &gd, ""),
              "<enable>false</enable><automaticParameterControl>false</automaticParameterControl>"
              "<lowestTemporalLevel>0</lowestTemporalLevel><tblQpLowerThreshold>30</tblQpLowerThreshold>"
              "<tblQpLowerThreshold>34</tblQpLowerThreshold><frameRatePreference>High</frameRatePreference>");
    ZelVector_ZelUintDestruct(&qps);
    ZelVideoGracefulDegradationConfigDestruct(&gd);
}

TEST(VideoCodecConfigWriters, TheNamespaceIsDeclaredOnceOnEveryDirectChildOutsideTheSchemasScope)
{
    ZelVideoEncoderTemporalLayerConfig tl;
    ASSERT_NE(ZelVideoEncoderTemporalLayerConfigConstructDefault(&tl, ZelAllocatorGetDefault()), nullptr);
    const std::string decl = std::string(" xmlns=\"") + kNs + "\"";
    const std::string inside = Write(ZelVideoEncoderTemporalLayerConfigEncodeToXml, &tl, "t", kNs);
    EXPECT_EQ(inside.find("xmlns"), std::string::npos) << inside;
    const std::string outside = Write(ZelVideoEncoderTemporalLayerConfigEncodeToXml, &tl, "t", "urn:other");
    EXPECT_EQ(outside,
              "<t><qpDelta" + decl + ">0</qpDelta><intraSkipMode" + decl + ">Slowest</intraSkipMode><intraCodingMode" +
                  decl + ">Full</intraCodingMode><earlySkipThresholdMode" + decl +
                  ">Slowest</earlySkipThresholdMode><MeConfig" + decl +
                  "><method>Full</method><accuracyMode>IntPel</accuracyMode><searchRangeX>0</searchRangeX>"
                  "<searchRangeY>0</searchRangeY><earlyExit>false</earlyExit><earlySkip>false</earlySkip>"
                  "<backgroundMe>false</backgroundMe><coefficientZeroing>false</coefficientZeroing>"
                  "<nonSquareBlockMode>None</nonSquareBlockMode><try64x64Me>false</try64x64Me>"
                  "<try32x32Me>false</try32x32Me><try16x16Me>false</try16x16Me><try8x8Me>false</try8x8Me>"
                  "<try4x4Me>false</try4x4Me><refineHme>false</refineHme>"
                  "<maxNumberOfReferenceFrames>0</maxNumberOfReferenceFrames>"
                  "<singleSubpelSearch>false</singleSubpelSearch></MeConfig><hierarchicalMeConfig" +
                  decl +
                  "><sparseX>0</sparseX><sparseY>0</sparseY><srX>0</srX><srY>0</srY><blkSize>0</blkSize>"
                  "</hierarchicalMeConfig></t>");
    ZelVideoEncoderTemporalLayerConfigDestruct(&tl);
}

TEST(VideoCodecConfigWriters, TheWildcardListIsWrittenRawAfterTheLastMember)
{
    ZelVideoBackgroundRefresh br;
    ASSERT_NE(ZelVideoBackgroundRefreshConstruct(&br, -2, 20, true, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Write(ZelVideoBackgroundRefreshEncodeToXml, &br, "br"),
              "<br><qpStep>-2</qpStep><minQp>20</minQp><flatBackgroundCleanup>true</flatBackgroundCleanup></br>");
    ZelVector_ZelString any;
    ZelVector_ZelStringConstruct(&any, ZelAllocatorGetDefault());
    ZelString s;
    ZelStringConstructCStr(&s, "<x:extra xmlns:x=\"urn:x\">1</x:extra>", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&any, &s));
    ZelStringDestruct(&s);
    ASSERT_TRUE(ZelVideoBackgroundRefreshDetach_(&br));
    auto *impl = static_cast<ZelVideoBackgroundRefreshImpl *>(br.sp.object);
    ASSERT_NE(ZelVideoBackgroundRefreshS0SetAny(&impl->content, &any), nullptr);
    EXPECT_EQ(Write(ZelVideoBackgroundRefreshEncodeToXml, &br, "br"),
              "<br><qpStep>-2</qpStep><minQp>20</minQp><flatBackgroundCleanup>true</flatBackgroundCleanup>"
              "<x:extra xmlns:x=\"urn:x\">1</x:extra></br>");
    // A clone keeps the list.
    ZelVideoBackgroundRefresh clone;
    ASSERT_NE(ZelVideoBackgroundRefreshClone(&clone, &br), nullptr);
    EXPECT_EQ(Write(ZelVideoBackgroundRefreshEncodeToXml, &clone, "br"), Write(ZelVideoBackgroundRefreshEncodeToXml, &br, "br"));
    ZelVideoBackgroundRefreshDestruct(&clone);
    ZelVector_ZelStringDestruct(&any);
    ZelVideoBackgroundRefreshDestruct(&br);
}

// Every enumeration's XML names, in their numbers' order, and an empty element (still success)
// for a number outside the list.
TEST(VideoCodecConfigWriters, EnumerationsWriteTheirNamesAndNothingForANumberOutsideTheList)
{
    struct Case {
        EncodeFn<ZelUint32> encode;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {ZelVideoOperatingModeLevelEncodeToXml, {"Low", "Med", "High"}},
        {ZelVideoFrameRatePreferenceEncodeToXml, {"Default", "High"}},
        {ZelVideoMeMethodEncodeToXml, {"Full", "Fast", "Hierarchical"}},
        {ZelVideoMeAccuracyModeEncodeToXml, {"IntPel", "HalPel", "QtrPel"}},
        {ZelVideoMeNonSquareBlockModeEncodeToXml, {"None", "BiggerThan8x8", "All"}},
        {ZelVideoEfficientEnhancementLayerEncodingMethodEncodeToXml, {"Off", "Method1"}},
        {ZelVideoTransformSelectionEncodeToXml, {"4x4Only", "8x8Only", "Adaptive", "RdoBased"}},
        {ZelVideoSpatialModeEncodeToXml, {"OneToOne", "OneToTwo", "TwoToThree", "NoDependency", "Empty"}},
        {ZelVideoDecodingLoopModeEncodeToXml, {"AllSingle", "NonRSingle", "AllDouble"}},
        {ZelVideoIntraCodingModeEncodeToXml, {"Full", "Fast", "16x16Only", "BaseOnly"}},
        {ZelVideoIntraSkipModeEncodeToXml, {"Slowest", "Slow", "Average", "Fast", "Fastest"}},
        {ZelVideoEarlySkipThresholdModeEncodeToXml, {"Slowest", "Slow", "Average", "Fast", "Fastest"}},
        {ZelVideoTemporalModeEncodeToXml, {"Dummy", "IPPP", "2", "3", "4"}},
        {ZelVideoEntropyCodingModeEncodeToXml, {"Cavlc", "Cabac"}},
        {ZelVideoRateControllerMethodEncodeToXml, {"FixedQp", "FrameBased0", "FrameBased1", "FrameBased2"}},
        {ZelVideoDeblockingEncodeToXml, {"Off", "NormalWithMismatchOnNonTl0", "NormalWithoutMismatch", "Always3"}},
        {ZelVideoAgeBasedEncodingModeEncodeToXml, {"DropFrames", "ComplexityAdjustment", "Off"}},
    };
    for (const Case &c : cases) {
        for (ZelUint32 v = 0; v <= c.names.size(); ++v) {
            const std::string text = v < c.names.size() ? c.names[v] : "";
            EXPECT_EQ(Write(c.encode, &v, "e"), "<e>" + text + "</e>") << c.names[0] << " " << v;
            EXPECT_EQ(Write(c.encode, &v, ""), text);
        }
    }
    ZelVideoSpatialMode m = 0, copy = 0;
    EXPECT_EQ(*ZelVideoSpatialModeConstructDefault(&m), 0u);
    m = ZelVideoSpatialModeEmpty;
    EXPECT_EQ(*ZelVideoSpatialModeClone(&copy, &m), ZelVideoSpatialModeEmpty);
}

TEST(VideoCodecConfigWriters, ARecordListWritesEveryItemUnderTheNameAndAlwaysSucceeds)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelVector_ZelVideoEncoderDependencyLayerConfig layers;
    ZelVector_ZelVideoEncoderDependencyLayerConfigConstruct(&layers, a);
    ASSERT_TRUE(ZelVector_ZelVideoEncoderDependencyLayerConfigReserve(&layers, 3));
    EXPECT_EQ(ZelVector_ZelVideoEncoderDependencyLayerConfigCapacity(&layers), 3u);
    EXPECT_TRUE(ZelVector_ZelVideoEncoderDependencyLayerConfigReserve(&layers, 1));
    EXPECT_EQ(Write(ZelVector_ZelVideoEncoderDependencyLayerConfigEncodeToXml, &layers, "d"), "");
    for (ZelUint w : {320u, 640u}) {
        ZelVideoEncoderDependencyLayerConfig d;
        ASSERT_NE(ZelVideoEncoderDependencyLayerConfigConstructDefault(&d, a), nullptr);
        ASSERT_NE(ZelVideoEncoderDependencyLayerConfigSetWidth(&d, w), nullptr);
        ASSERT_TRUE(ZelVector_ZelVideoEncoderDependencyLayerConfigPushBack(&layers, &d));
        ZelVideoEncoderDependencyLayerConfigDestruct(&d);
    }
    const std::string one = "<spatialMode>OneToOne</spatialMode><numQualityLayers>0</numQualityLayers><width>";
    EXPECT_EQ(Write(ZelVector_ZelVideoEncoderDependencyLayerConfigEncodeToXml, &layers, "d"),
              "<d>" + one + "320</width><height>0</height></d><d>" + one + "640</width><height>0</height></d>");
    EXPECT_EQ(Write(ZelVector_ZelVideoEncoderDependencyLayerConfigEncodeToXml, &layers, ""),
              one + "320</width><height>0</height>" + one + "640</width><height>0</height>");
    // An output that cannot grow: the items lose what they could not write, the list still
    // reports success.
    ZelLedgerAllocator ledger;
    ledger.refuseAll();
    EXPECT_EQ(Write(ZelVector_ZelVideoEncoderDependencyLayerConfigEncodeToXml, &layers, "d", kNs, ledger), "");
    EXPECT_EQ(Write(ZelVideoEncoderDependencyLayerConfigEncodeToXml, layers.begin, "d", kNs, ledger.get()), "!");

    ZelVector_ZelVideoEncoderDependencyLayerConfig clone;
    ASSERT_NE(ZelVector_ZelVideoEncoderDependencyLayerConfigClone(&clone, &layers), nullptr);
    EXPECT_EQ(ZelVector_ZelVideoEncoderDependencyLayerConfigCapacity(&clone), 2u);
    EXPECT_NE(ImplOf(clone.begin), ImplOf(layers.begin));
    EXPECT_EQ(Write(ZelVector_ZelVideoEncoderDependencyLayerConfigEncodeToXml, &clone, "d"),
              Write(ZelVector_ZelVideoEncoderDependencyLayerConfigEncodeToXml, &layers, "d"));
    ZelVector_ZelVideoEncoderDependencyLayerConfigDestruct(&clone);
    ZelVector_ZelVideoEncoderDependencyLayerConfigDestruct(&layers);
}

// Runs attempt on a fresh ledger for k = 1, 2, ...: attempt builds what it needs, calls arm()
// before the step under test (which refuses the step's k-th allocation) and checks the result;
// the rounds end when the step ran without meeting the refusal. Returns the refusing rounds.
std::size_t ForEachRefusalOfStep(const std::function<void(ZelLedgerAllocator &, const std::function<void()> &)> &attempt)
{
    for (std::size_t k = 1; k <= 10000; ++k) {
        ZelLedgerAllocator ledger;
        attempt(ledger, [&ledger, k] { ledger.refuseNth(k); });
        if (ledger.refusals() == 0) return k - 1;
    }
    ADD_FAILURE() << "still refused after 10000 rounds";
    return 0;
}

TEST(VideoCodecConfigRefusals, ConstructionsAndClonesLeaveNothingBehind)
{
    // Building the whole layer: every failure gives back what was taken.
    EXPECT_GT(ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
                  ZelVideoEncoderDependencyLayerConfig layer;
                  if (BuildLayer(&layer, ledger) != nullptr) ZelVideoEncoderDependencyLayerConfigDestruct(&layer);
              }),
              20u);
    // A deep clone: whole and equal, or nothing.
    EXPECT_GT(ForEachRefusalOfStep([](ZelLedgerAllocator &ledger, const std::function<void()> &arm) {
                  ZelVideoEncoderDependencyLayerConfig layer, clone;
                  ASSERT_NE(BuildLayer(&layer, ledger), nullptr);
                  const std::string expected = Write(ZelVideoEncoderDependencyLayerConfigEncodeToXml, &layer, "l");
                  arm();
                  const bool ok = ZelVideoEncoderDependencyLayerConfigClone(&clone, &layer) != nullptr;
                  ledger.refuseNone();
                  if (ok) {
                      EXPECT_EQ(Write(ZelVideoEncoderDependencyLayerConfigEncodeToXml, &clone, "l"), expected);
                      ZelVideoEncoderDependencyLayerConfigDestruct(&clone);
                  } else {
                      EXPECT_TRUE(ZelSharedPtrIsEmpty(&clone.sp));
                  }
                  ZelVideoEncoderDependencyLayerConfigDestruct(&layer);
              }),
              20u);
    // A list clone.
    EXPECT_GT(ForEachRefusalOfStep([](ZelLedgerAllocator &ledger, const std::function<void()> &arm) {
                  ZelVideoEncoderDependencyLayerConfig layer;
                  ASSERT_NE(BuildLayer(&layer, ledger), nullptr);
                  ZelVector_ZelVideoEncoderDependencyLayerConfig list, clone;
                  ZelVector_ZelVideoEncoderDependencyLayerConfigConstruct(&list, ledger);
                  ASSERT_TRUE(ZelVector_ZelVideoEncoderDependencyLayerConfigPushBack(&list, &layer));
                  ASSERT_TRUE(ZelVector_ZelVideoEncoderDependencyLayerConfigPushBack(&list, &layer));
                  arm();
                  const bool cloned = ZelVector_ZelVideoEncoderDependencyLayerConfigClone(&clone, &list) != nullptr;
                  EXPECT_EQ(ZelVector_ZelVideoEncoderDependencyLayerConfigSize(&clone), cloned ? 2u : 0u);
                  ZelVector_ZelVideoEncoderDependencyLayerConfigDestruct(&clone);
                  ZelVector_ZelVideoEncoderDependencyLayerConfigDestruct(&list);
                  ZelVideoEncoderDependencyLayerConfigDestruct(&layer);
              }),
              20u);
}

// Setters on a handle shared with another: a refused unsharing returns NULL and changes nothing.
TEST(VideoCodecConfigRefusals, ASetterThatCannotUnshareChangesNothing)
{
    struct Case {
        const char *what;
        std::function<bool(ZelVideoRateController *, const ZelVector_ZelUint *)> set;
    };
    const Case cases[] = {
        {"number", [](ZelVideoRateController *rc, const ZelVector_ZelUint *) { return ZelVideoRateControllerSetQpMax(rc, 9) != nullptr; }},
        {"enumeration",
         [](ZelVideoRateController *rc, const ZelVector_ZelUint *) {
             return ZelVideoRateControllerSetMethod(rc, ZelVideoRateControllerMethodFixedQp) != nullptr;
         }},
        {"list",
         [](ZelVideoRateController *rc, const ZelVector_ZelUint *ratios) {
             return ZelVideoRateControllerSetBitAllocationRatioPercent(rc, ratios) != nullptr;
         }},
    };
    for (const Case &c : cases) {
        const std::size_t rounds = ForEachRefusalOfStep([&c](ZelLedgerAllocator &ledger, const std::function<void()> &arm) {
            ZelVideoRateController rc, other;
            ZelVector_ZelUint none = Uints({}, ledger), ratios = Uints({1, 2, 3}, ledger);
            ASSERT_NE(ZelVideoRateControllerConstruct(&rc, ZelVideoRateControllerMethodFrameBased2, 1, 2, 3, false,
                                                      true, &none, 4, 5, 6, 7, ledger),
                      nullptr);
            ZelVideoRateControllerConstructCopy(&other, &rc);
            const std::string before = Write(ZelVideoRateControllerEncodeToXml, &rc, "rc");
            arm();
            const bool ok = c.set(&rc, &ratios);
            ledger.refuseNone();
            EXPECT_EQ(Write(ZelVideoRateControllerEncodeToXml, &other, "rc"), before) << c.what;
            EXPECT_EQ(Write(ZelVideoRateControllerEncodeToXml, &rc, "rc") != before, ok) << c.what;
            ZelVideoRateControllerDestruct(&other);
            ZelVideoRateControllerDestruct(&rc);
            ZelVector_ZelUintDestruct(&ratios);
            ZelVector_ZelUintDestruct(&none);
        });
        EXPECT_GE(rounds, 2u) << c.what;
    }
}

} // namespace
} // namespace codec_config_test
