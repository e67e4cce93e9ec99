// What the configuration records write, read by a validating reader that is not ours: xmllint
// checks every document against the record's own schema (included by a wrapper that declares one
// root element per record type), and refuses a document that lacks a member.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelVideoCodecCommonConfigAutoXsd.h"
#include "Xsd/ZelVideoCommonConfigAutoXsd.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestText.h"

namespace video_config_xmllint_test {
namespace {

// One serialized record. The root name serves twice: each push passes the same name to Written,
// and Wrapper declares an element of that name, so the two must agree or xmllint finds no
// declaration to validate against.
struct Doc {
    std::string root; // the wrapper's element, named after the type
    std::string text;
};

// Runs one generated encoder and hands back its output as a std::string. The failure check is an
// EXPECT because gtest's ASSERT macros return without a value and so do not compile in a function
// that returns one; it also lets the destruct below run after a failed encode.
template <class T>
std::string Written(ZelBool (*encode)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *),
                    const T *value, const char *name, const char *ns)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(encode(value, name, "", ns, "", 0, &out));
    std::string text = zeltest::Str(&out);
    ZelStringDestruct(&out);
    return text;
}

// A wrapper schema in the records' namespace: the schema itself and a root element per type.
std::string Wrapper(const char *ns, const char *schema, const std::vector<std::string> &types)
{
    // xs:include demands that the included schema share the wrapper's target namespace or have
    // none, so ns is the targetNamespace here. It is also bound to the prefix c, through which the
    // declarations below name their types.
    std::string s = std::string("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:c=\"") + ns +
                    "\" targetNamespace=\"" + ns + "\" elementFormDefault=\"qualified\"><xs:include schemaLocation=\"" +
                    schema + "\"/>";
    // For t = DynamicRange this adds an element DynamicRange of type c:DynamicRange. A type name
    // the included schema lacks makes the whole wrapper unusable, not just that element.
    for (const std::string &t : types) s += "<xs:element name=\"" + t + "\" type=\"c:" + t + "\"/>";
    return s + "</xs:schema>";
}

// True when xmllint exits with 0. Any other exit gives false, so a schema that does not compile or
// a document that is not well-formed looks the same as an invalid record. The index i only names
// the file; a new one per call keeps earlier documents from being overwritten.
bool Valid(const ZelTempDir &dir, const std::string &schema, const std::string &text, std::size_t i)
{
    const std::string file = dir.Path("doc" + std::to_string(i) + ".xml");
    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before xmllint opens it.
    std::ofstream(file) << text;
    const zeltest::ProgramResult r =
        zeltest::RunProgram({"/usr/bin/xmllint", "--noout", "--nonet", "--schema", schema, file});
    return r.exitCode == 0;
}

TEST(VideoConfigPeers, XmllintValidatesEveryRecordAgainstItsSchema)
{
    ZEL_REQUIRE_PEER(access("/usr/bin/xmllint", X_OK) == 0, "xmllint (Debian package libxml2-utils)");
    ZelAllocator *a = ZelAllocatorGetDefault();
    const char *cns = ZELVIDEOCODECCOMMONCONFIGAUTO_NAMESPACE;
    std::vector<Doc> codec;

    ZelVector_ZelUint qps;
    ZelVector_ZelUintConstruct(&qps, a);
    for (ZelUint q : {28u, 32u}) ASSERT_TRUE(ZelVector_ZelUintPushBack(&qps, &q));
    ZelVideoGracefulDegradationConfig gd;
    ASSERT_NE(ZelVideoGracefulDegradationConfigConstruct(&gd, true, false, 1, &qps, &qps, &qps,
                                                         ZelVideoFrameRatePreferenceHigh, a),
              nullptr);
    codec.push_back({"VideoGracefulDegradationConfig",
                     Written(ZelVideoGracefulDegradationConfigEncodeToXml, &gd, "VideoGracefulDegradationConfig", cns)});
    ZelVideoAdaptiveFrameRateConfig afr;
    ASSERT_NE(ZelVideoAdaptiveFrameRateConfigConstruct(&afr, true, 7, a), nullptr);
    codec.push_back({"VideoAdaptiveFrameRateConfig",
                     Written(ZelVideoAdaptiveFrameRateConfigEncodeToXml, &afr, "VideoAdaptiveFrameRateConfig", cns)});
    ZelVideoOperatingMode om;
    ASSERT_NE(ZelVideoOperatingModeConstructDefault(&om, a), nullptr);
    // The last check of the test takes this document as codec[2], so it has to stay the third one
    // pushed.
    codec.push_back({"VideoOperatingMode", Written(ZelVideoOperatingModeEncodeToXml, &om, "VideoOperatingMode", cns)});
    ZelVideoBackgroundRefresh br;
    ASSERT_NE(ZelVideoBackgroundRefreshConstruct(&br, -1, 18, true, a), nullptr);
    codec.push_back({"VideoBackgroundRefresh", Written(ZelVideoBackgroundRefreshEncodeToXml, &br, "VideoBackgroundRefresh", cns)});

    // A dependency layer holding every other record: two quality layers, one temporal layer.
    ZelVideoRateController rc;
    ASSERT_NE(ZelVideoRateControllerConstruct(&rc, ZelVideoRateControllerMethodFrameBased0, 26, 10, 51, true, true,
                                              &qps, 60, 100, 51, 2000, a),
              nullptr);
    ZelVideoNewBlockQualityEnhancer nb;
    ASSERT_NE(ZelVideoNewBlockQualityEnhancerConstruct(&nb, -4, 3, true, true, a), nullptr);
    ZelVideoUncoveredRegionHandler ur;
    ASSERT_NE(ZelVideoUncoveredRegionHandlerConstruct(&ur, -1, 2, false, true, a), nullptr);
    ZelVideoEncoderQualityLayerConfig ql;
    ASSERT_NE(ZelVideoEncoderQualityLayerConfigConstruct(&ql, ZelVideoEntropyCodingModeCavlc,
                                                         ZelVideoTransformSelectionRdoBased, &rc, &nb, &ur, false, 66,
                                                         true, a),
              nullptr);
    ZelVideoEncoderTemporalLayerConfig tl;
    ASSERT_NE(ZelVideoEncoderTemporalLayerConfigConstructDefault(&tl, a), nullptr);
    ZelVideoEncoderDependencyLayerConfig dl;
    ASSERT_NE(ZelVideoEncoderDependencyLayerConfigConstructDefault(&dl, a), nullptr);
    ASSERT_NE(ZelVideoEncoderDependencyLayerConfigSetSpatialMode(&dl, ZelVideoSpatialModeTwoToThree), nullptr);
    // The lists are filled directly in the field record, so both levels are made private first.
    // The order matters: the outer detach may give the handle a new object, so impl is read only
    // after it, and content likewise only after the inner detach.
    ASSERT_TRUE(ZelVideoEncoderDependencyLayerConfigDetach_(&dl));
    auto *impl = static_cast<ZelVideoEncoderDependencyLayerConfigImpl *>(dl.sp.object);
    ASSERT_TRUE(ZelVideoEncoderDependencyLayerConfigImplDetach_(impl));
    auto *content = static_cast<ZelVideoEncoderDependencyLayerConfigS0Impl *>(impl->content.sp.object);
    ASSERT_TRUE(ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&content->qualityLayerConfigs, &ql));
    ASSERT_TRUE(ZelVector_ZelVideoEncoderQualityLayerConfigPushBack(&content->qualityLayerConfigs, &ql));
    ASSERT_TRUE(ZelVector_ZelVideoEncoderTemporalLayerConfigPushBack(&content->temporalLayerConfigs, &tl));
    // Pushing into the list does not touch this separate count, so it is set by hand to match the
    // two pushes of ql.
    content->numQualityLayers = 2;
    codec.push_back({"VideoEncoderDependencyLayerConfig",
                     Written(ZelVideoEncoderDependencyLayerConfigEncodeToXml, &dl, "VideoEncoderDependencyLayerConfig", cns)});

    // A schema document has one target namespace, so the records of this second namespace are
    // collected apart and get a wrapper of their own.
    const char *vns = ZELVIDEOCOMMONCONFIGAUTO_NAMESPACE;
    std::vector<Doc> common;
    ZelTemporalFilter tf;
    ASSERT_NE(ZelTemporalFilterConstructDefault_(&tf, a), nullptr);
    common.push_back({"TemporalFilter", Written(ZelTemporalFilterEncodeToXml, &tf, "TemporalFilter", vns)});
    ZelDynamicRange dr;
    ASSERT_NE(ZelDynamicRangeConstruct(&dr, 16, 150, 16, 235, a), nullptr);
    common.push_back({"DynamicRange", Written(ZelDynamicRangeEncodeToXml, &dr, "DynamicRange", vns)});
    // A plain value rather than a handle, which is why the destruct calls at the end have none for
    // it.
    ZelSpatialFilter sf = 3;
    common.push_back({"SpatialFilter", Written(ZelSpatialFilterEncodeToXml, &sf, "SpatialFilter", vns)});

    ZelTempDir dir("zelvideoconfig");
    std::vector<std::string> codecTypes, commonTypes;
    for (const Doc &d : codec) codecTypes.push_back(d.root);
    for (const Doc &d : common) commonTypes.push_back(d.root);
    const std::string codecSchema = dir.Path("codec.xsd"), commonSchema = dir.Path("common.xsd");
    std::ofstream(codecSchema) << Wrapper(cns, ZEL_VIDEO_CODEC_CONFIG_SCHEMA, codecTypes);
    std::ofstream(commonSchema) << Wrapper(vns, ZEL_VIDEO_COMMON_CONFIG_SCHEMA, commonTypes);
    std::size_t n = 0;
    // n runs on through both loops and the last check: the five codec documents become doc0 to
    // doc4, the three common ones doc5 to doc7, and the altered one doc8.
    for (const Doc &d : codec) EXPECT_TRUE(Valid(dir, codecSchema, d.text, n++)) << d.text;
    for (const Doc &d : common) EXPECT_TRUE(Valid(dir, commonSchema, d.text, n++)) << d.text;
    // The check has teeth: a record with a member left out is refused.
    std::string swapped = codec[2].text;
    // The whole element is cut, 28 characters, so the text stays well-formed and the refusal comes
    // from the schema. This relies on the default operating mode writing Low without a prefix: if
    // the tag were not found, replace would throw std::out_of_range.
    swapped.replace(swapped.find("<complexity>"), std::string("<complexity>Low</complexity>").size(), "");
    EXPECT_FALSE(Valid(dir, codecSchema, swapped, n++)) << swapped;

    ZelDynamicRangeDestruct(&dr);
    ZelTemporalFilterDestruct(&tf);
    ZelVideoEncoderDependencyLayerConfigDestruct(&dl);
    ZelVideoEncoderTemporalLayerConfigDestruct(&tl);
    ZelVideoEncoderQualityLayerConfigDestruct(&ql);
    ZelVideoUncoveredRegionHandlerDestruct(&ur);
    ZelVideoNewBlockQualityEnhancerDestruct(&nb);
    ZelVideoRateControllerDestruct(&rc);
    ZelVideoBackgroundRefreshDestruct(&br);
    ZelVideoOperatingModeDestruct(&om);
    ZelVideoAdaptiveFrameRateConfigDestruct(&afr);
    ZelVideoGracefulDegradationConfigDestruct(&gd);
    ZelVector_ZelUintDestruct(&qps);
}

} // namespace
} // namespace video_config_xmllint_test
