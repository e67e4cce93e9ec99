// The pixel pre-processing settings: the temporal filter's built-in thresholds and their XML,
// the dynamic range, the spatial-filter names, copy on write between shared handles, clones, and
// constructors, setters and clones under refused allocations leaving nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "Os/ZelMemory.h"
#include "Xsd/ZelVideoCommonConfigAutoXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace video_common_config_test {
namespace {

const char *const kNs = ZELVIDEOCOMMONCONFIGAUTO_NAMESPACE;

// Encodes a value and returns its XML. An empty name leaves out the enclosing element, and the
// default scope is the elements' own namespace, so no xmlns is written. The output string comes
// from the default allocator unless another is passed, so the refusal rounds below do not spend
// their ledger's requests on it.
template <class T>
std::string Write(ZelBool (*encode)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *),
                  const T *value, const char *name, const char *scope = kNs, ZelAllocator *allocator = ZelAllocatorGetDefault())
{
    ZelString out;
    ZelStringConstructDefault(&out, allocator);
    const bool ok = encode(value, name, "", "", scope, 0, &out);
    // No expected text is "!", so a failed encode shows up as a mismatch and not as an empty
    // result.
    std::string text = ok ? zeltest::Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

// The child elements of a temporal filter with these texts, in member order.
std::string FilterXml(const char *const (&texts)[16])
{
    // The order here is the order the encoder must write, since whole texts are compared.
    static const char *const names[16] = {"on",
                                          "maxNonBackgroundPixelsAllowedForBackgroundY",
                                          "maxNonBackgroundPixelsAllowedForBackgroundCb",
                                          "maxNonBackgroundPixelsAllowedForBackgroundCr",
                                          "lumaBlockThreshold",
                                          "chromaBlockThreshold",
                                          "lumaThresholdBackground",
                                          "chromaThresholdBackground",
                                          "lumaThresholdNonBackground",
                                          "chromaThresholdNonBackground",
                                          "backgroundDetectionThresholdBackground",
                                          "backgroundDetectionThresholdNonBackground",
                                          "sadAllowedForBackgroundY",
                                          "strongBackgroundTemporalFilterThreshold",
                                          "sumIntraFrameDiffThreshold",
                                          "backgroundDetectionLumaBlockThreshold"};
    std::string s;
    // All sixteen texts must be given: a shorter list still compiles but leaves null pointers.
    // Index 4 with "256" gives <lumaBlockThreshold>256</lumaBlockThreshold>.
    for (int i = 0; i < 16; ++i) s += std::string("<") + names[i] + ">" + texts[i] + "</" + names[i] + ">";
    return s;
}

// The constructor with the trailing underscore fills in the preset thresholds, the plain one gives
// false and zeros. Comparing the complete text checks values, order and the absence of extra
// elements at once.
TEST(VideoCommonConfig, TheBuiltInTemporalFilterAndTheDefaultOneWriteTheirThresholdsInOrder)
{
    ZelTemporalFilter builtIn, zero;
    ASSERT_NE(ZelTemporalFilterConstructDefault_(&builtIn, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelTemporalFilterConstructDefault(&zero, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Write(ZelTemporalFilterEncodeToXml, &builtIn, "tf"),
              "<tf>" +
                  FilterXml({"true", "1", "1", "1", "256", "64", "10", "10", "2", "2", "10", "2", "1024", "20", "64", "128"}) +
                  "</tf>");
    EXPECT_EQ(Write(ZelTemporalFilterEncodeToXml, &zero, ""),
              FilterXml({"false", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}));
    ZelTemporalFilterDestruct(&zero);
    ZelTemporalFilterDestruct(&builtIn);
}

// After the copy, b shares a's object, while the clone is made separately. Writing through b must
// therefore give b an object of its own and leave the texts of both others as they were.
TEST(VideoCommonConfig, ASetterOnASharedFilterChangesOnlyItsOwnHandle)
{
    ZelTemporalFilter a, b, clone;
    ASSERT_NE(ZelTemporalFilterConstructDefault_(&a, ZelAllocatorGetDefault()), nullptr);
    ZelTemporalFilterConstructCopy(&b, &a);
    ASSERT_NE(ZelTemporalFilterClone(&clone, &a), nullptr);
    // Taken before the first setter runs, as the reference for both a and the clone.
    const std::string before = Write(ZelTemporalFilterEncodeToXml, &a, "");
    struct Case {
        const char *what;
        ZelUint16 *(*set)(ZelTemporalFilter *, ZelUint16);
        ZelUint16 value;
        const char *text;
    };
    // Each value differs from the preset (10, 10, 2, 2 and 128), so a setter that stored nothing
    // would be noticed. The texts end in "<" so that 11 cannot match the start of 110. 65535 is
    // the largest 16-bit value.
    const Case cases[] = {
        {"lumaThresholdBackground", ZelTemporalFilterSetLumaThresholdBackground, 11, "<lumaThresholdBackground>11<"},
        {"chromaThresholdBackground", ZelTemporalFilterSetChromaThresholdBackground, 12, "<chromaThresholdBackground>12<"},
        {"lumaThresholdNonBackground", ZelTemporalFilterSetLumaThresholdNonBackground, 3, "<lumaThresholdNonBackground>3<"},
        {"chromaThresholdNonBackground", ZelTemporalFilterSetChromaThresholdNonBackground, 4, "<chromaThresholdNonBackground>4<"},
        {"backgroundDetectionLumaBlockThreshold", ZelTemporalFilterSetBackgroundDetectionLumaBlockThreshold, 65535,
         "<backgroundDetectionLumaBlockThreshold>65535<"},
    };
    for (const Case &c : cases) {
        // The first round finds the object still shared with a, so that set has to detach b before
        // it writes.
        ZelUint16 *stored = c.set(&b, c.value);
        ASSERT_NE(stored, nullptr) << c.what;
        EXPECT_EQ(*stored, c.value);
        EXPECT_NE(Write(ZelTemporalFilterEncodeToXml, &b, "").find(c.text), std::string::npos) << c.what;
    }
    // Kept out of the table because its value is a ZelBool, which the table's function type does
    // not fit.
    ZelBool *on = ZelTemporalFilterSetOn(&b, false);
    ASSERT_NE(on, nullptr);
    EXPECT_NE(Write(ZelTemporalFilterEncodeToXml, &b, "").find("<on>false</on>"), std::string::npos);
    // The handles must hold different objects by now; the texts below show that the old one was
    // not altered before b left it.
    EXPECT_NE(a.sp.object, b.sp.object);
    EXPECT_EQ(Write(ZelTemporalFilterEncodeToXml, &a, ""), before);
    EXPECT_EQ(Write(ZelTemporalFilterEncodeToXml, &clone, ""), before);
    ZelTemporalFilterDestruct(&clone);
    ZelTemporalFilterDestruct(&b);
    ZelTemporalFilterDestruct(&a);
}

// The constructor takes offset, slope, minimum and maximum in the order the XML lists them.
// 4294967295 is the largest unsigned 32-bit value and must come out without a sign.
TEST(VideoCommonConfig, TheDynamicRangeWritesItsFourValuesAndClonesApart)
{
    ZelDynamicRange d, builtIn, clone;
    ASSERT_NE(ZelDynamicRangeConstruct(&d, 16, 150, 16, 4294967295u, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelDynamicRangeConstructDefault_(&builtIn, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Write(ZelDynamicRangeEncodeToXml, &builtIn, "d"),
              "<d><offsetY>0</offsetY><base128SlopeY>0</base128SlopeY><minY>0</minY><maxY>0</maxY></d>");
    // The setters run in another order than the elements are written, with four different values:
    // minimum 1, offset 2, slope 3, maximum 4 must read 2, 3, 1, 4. That tells the offset from the
    // minimum, which are both 16 in d.
    ASSERT_NE(ZelDynamicRangeClone(&clone, &d), nullptr);
    ASSERT_NE(ZelDynamicRangeSetMinY(&clone, 1), nullptr);
    ASSERT_NE(ZelDynamicRangeSetOffsetY(&clone, 2), nullptr);
    ASSERT_NE(ZelDynamicRangeSetBase128SlopeY(&clone, 3), nullptr);
    ASSERT_NE(ZelDynamicRangeSetMaxY(&clone, 4), nullptr);
    // The scope differs from the elements' namespace, so each one has to declare xmlns itself.
    // Encoding d after the clone was changed also shows that the two are apart.
    EXPECT_EQ(Write(ZelDynamicRangeEncodeToXml, &d, "", "urn:other"),
              std::string("<offsetY xmlns=\"") + kNs + "\">16</offsetY><base128SlopeY xmlns=\"" + kNs +
                  "\">150</base128SlopeY><minY xmlns=\"" + kNs + "\">16</minY><maxY xmlns=\"" + kNs +
                  "\">4294967295</maxY>");
    EXPECT_EQ(Write(ZelDynamicRangeEncodeToXml, &clone, ""),
              "<offsetY>2</offsetY><base128SlopeY>3</base128SlopeY><minY>1</minY><maxY>4</maxY>");
    ZelDynamicRangeDestruct(&clone);
    ZelDynamicRangeDestruct(&builtIn);
    ZelDynamicRangeDestruct(&d);
}

TEST(VideoCommonConfig, SpatialFilterNamesAndDistortionNumbers)
{
    // The fifth entry stands for 4, a value past the named ones: it encodes successfully with
    // empty text.
    const char *const names[] = {"None", "Adaptive", "Level1", "Level2", ""};
    for (ZelSpatialFilter v = 0; v < 5; ++v) {
        EXPECT_EQ(Write(ZelSpatialFilterEncodeToXml, &v, "s"), std::string("<s>") + names[v] + "</s>");
        EXPECT_EQ(Write(ZelSpatialFilterEncodeToXml, &v, ""), names[v]);
    }
    ZelSpatialFilter f, g = 2;
    EXPECT_EQ(*ZelSpatialFilterConstructDefault(&f), 0u);
    // f already holds 0 from the line above, so reading 2 shows that the clone overwrote it.
    EXPECT_EQ(*ZelSpatialFilterClone(&f, &g), 2u);
    // Pins the numbers themselves, so reordering the enumerators fails here.
    EXPECT_EQ(ZelDistortionTypeSAD, 0);
    EXPECT_EQ(ZelDistortionTypeHAD, 1);
    EXPECT_EQ(ZelDistortionTypeSSD, 2);
    EXPECT_EQ(ZelDistortionTypeFastSAD, 3);
}

// Each round destroys exactly what it managed to construct: a constructor that returned null
// leaves no handle to destroy.
TEST(VideoCommonConfig, ConstructorsSettersAndClonesUnderRefusalsLeaveNothingBehind)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelTemporalFilter tf;
        if (ZelTemporalFilterConstructDefault_(&tf, ledger) != nullptr) ZelTemporalFilterDestruct(&tf);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelDynamicRange d;
        if (ZelDynamicRangeConstruct(&d, 1, 2, 3, 4, ledger) != nullptr) ZelDynamicRangeDestruct(&d);
    });
    // Setter and clone on a shared filter: the first requests go to building it, so the rounds
    // refuse later and later steps of the set and the clone.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelTemporalFilter tf, other, clone;
        // No other handle exists yet, so the round can end here without destroying anything.
        if (ZelTemporalFilterConstructDefault_(&tf, ledger) == nullptr) return;
        // Sharing the object forces the setter below to make a copy, which is a request that can
        // be refused.
        ZelTemporalFilterConstructCopy(&other, &tf);
        const std::string before = Write(ZelTemporalFilterEncodeToXml, &other, "");
        // A refused set must leave tf reading as before, not half changed. After a successful one
        // the text differs, so the comparison belongs in this branch alone.
        if (ZelTemporalFilterSetLumaThresholdBackground(&tf, 1) == nullptr) {
            EXPECT_EQ(Write(ZelTemporalFilterEncodeToXml, &tf, ""), before);
        }
        if (ZelTemporalFilterClone(&clone, &tf) != nullptr) ZelTemporalFilterDestruct(&clone);
        // Holds whether the set and the clone succeeded or not, because other still refers to the
        // original values.
        EXPECT_EQ(Write(ZelTemporalFilterEncodeToXml, &other, ""), before);
        ZelTemporalFilterDestruct(&other);
        ZelTemporalFilterDestruct(&tf);
    });
}

} // namespace
} // namespace video_common_config_test
