// The session description module: counted initialisation with its category registered once, a
// failing entry leaving nothing up, and the two enumerations of the frame (exact texts, the
// default for texts that name nothing, the writer).
#include "Msdl/ZelMsdl.h"

#include <gtest/gtest.h>

#include <string>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelLogCapture.h"
#include "common/ZelProcessFootprint.h"
#include "common/ZelTestText.h"

namespace {

TEST(ZelMsdlModule, TwoInitialisationsAndOneUninitialisationLeaveItUpWithOneCategory)
{
    // The footprint is taken before the first initialisation, because the last check compares the
    // state after the final uninitialisation with it.
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    ASSERT_TRUE(ZelMsdlInitialize());
    const ZelInt category = ZelLogCategoryFind("ZelMsdl");
    ASSERT_NE(category, -1);
    EXPECT_EQ(ZelMsdlGetLogCategory(), category);
    EXPECT_STREQ(ZelLogCategoryGetDescription(category), "Session Configuration Exchange Language (MSDL)");
    EXPECT_NE(ZelLogCategoryFind("ZelXsdParser"), -1);
    // The count is read after the first initialisation, so that the second one can be shown to
    // register no further category.
    const ZelInt registered = ZelLogCategoryGetCount();

    ASSERT_TRUE(ZelMsdlInitialize());
    EXPECT_EQ(ZelLogCategoryGetCount(), registered);
    ZelMsdlUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelMsdl"), category);
    // One of two initialisations is still outstanding here, so the schema parser that the module
    // brought up must stay up. The next uninitialisation takes its count to 0.
    EXPECT_GT(ZelXsdParserInitCount_(), 0);
    ZelMsdlUninitialize();
    EXPECT_EQ(ZelXsdParserInitCount_(), 0);
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

TEST(ZelMsdlModule, AFailingEntryLeavesNothingUp)
{
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    // The lambda runs after a refused entry and expects the same state as before the attempt: an
    // equal footprint and no initialisation of the schema parser left behind.
    const int refused = zeltest::ForEachRefusedEntry(ZelMsdlInitialize, ZelMsdlUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
        EXPECT_EQ(ZelXsdParserInitCount_(), 0) << "entry " << n << " refused";
    });
    // At least four refusals are required, so the test cannot pass merely because the checks in
    // the lambda hardly ran.
    EXPECT_GT(refused, 3);
}

// Texts are compared exactly. A direct conversion of a text that names no value leaves the
// value and fails; the parser's conversion reads it as the first value and reports it, and its
// validation lets every text through to it.
TEST(ZelMsdlEnumerations, TextsAreExactAndUnknownOnesReadAsTheDefault)
{
    ASSERT_TRUE(ZelMsdlInitialize());
    // connectionMode selects the enumeration. value is what the parser's conversion must give, and
    // known is what the direct conversion must return.
    struct Case {
        bool connectionMode;
        const char *text;
        ZelUint32 value;
        bool known;
    };
    // The rows with known false differ from a valid text only in case, a missing space or a
    // leading space, which shows that nothing is folded or trimmed. Their value is the default of
    // the enumeration.
    const Case cases[] = {
        {false, "AVP", ZEL_MSDLPROFILE_AVP, true},
        {false, "AVPF", ZEL_MSDLPROFILE_AVPF, true},
        {false, "avpf", ZEL_MSDLPROFILE_AVP, false},
        {true, "Active", ZEL_MSDLCONNECTIONMODE_Active, true},
        {true, "Passive", ZEL_MSDLCONNECTIONMODE_Passive, true},
        {true, "Simultaneous Open", ZEL_MSDLCONNECTIONMODE_SimultaneousOpen, true},
        {true, "SimultaneousOpen", ZEL_MSDLCONNECTIONMODE_Active, false},
        {true, "active", ZEL_MSDLCONNECTIONMODE_Active, false},
        {true, " Passive", ZEL_MSDLCONNECTIONMODE_Active, false},
    };
    EXPECT_EQ(ZEL_MSDLCONNECTIONMODE_SimultaneousOpen, 2);
    EXPECT_TRUE(std::string(ZELMSDL_NAMESPACE).ends_with("/ns/ZelMsdl.xsd"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const ZelXsdBaseType *parse =
            (c.connectionMode ? ZelMsdlConnectionModeTypeRef : ZelMsdlProfileTypeRef).simple->baseType;
        ZelString text;
        ZelStringConstructCStr(&text, c.text, ZelAllocatorGetDefault());
        // Each row has its own capture, so the counts of "Unknown value" below start from zero.
        ZelLogCapture log("warning");
        // 99 names no value in either enumeration, so it reveals whether a conversion wrote its
        // output. For "avpf" the direct conversion leaves 99, while the parser's conversion below
        // gives ZEL_MSDLPROFILE_AVP.
        ZelUint32 direct = 99;
        EXPECT_EQ(c.connectionMode ? ZelMsdlConnectionModeConvXml2C(&direct, &text) : ZelMsdlProfileConvXml2C(&direct, &text),
                  c.known);
        EXPECT_EQ(direct, c.known ? c.value : 99u);
        // This is checked before the parser's conversion runs, since that one logs into the same
        // capture. The direct conversion must fail silently.
        EXPECT_EQ(log.Count("Unknown value"), 0u);
        ZelUint32 parsed = 99;
        EXPECT_TRUE(parse->validate(nullptr, &text));
        EXPECT_TRUE(parse->convXml2C(&parsed, &text));
        EXPECT_EQ(parsed, c.value);
        EXPECT_EQ(log.Count("Unknown value"), c.known ? 0u : 1u);
        ZelStringDestruct(&text);
    }

    // An empty name writes the bare text and a given name wraps it in an element. The value 7 has
    // no text: the writer still succeeds but appends nothing.
    const struct {
        ZelMsdlConnectionMode value;
        const char *name;
        const char *written;
    } writes[] = {
        {ZEL_MSDLCONNECTIONMODE_SimultaneousOpen, "", "Simultaneous Open"},
        {ZEL_MSDLCONNECTIONMODE_Passive, "connectionMode", "<connectionMode>Passive</connectionMode>"},
        {7, "", ""},
    };
    for (const auto &w : writes) {
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelMsdlConnectionModeEncode(&w.value, w.name, "", "", "", 0, &out));
        EXPECT_EQ(zeltest::Str(&out), w.written);
        ZelStringDestruct(&out);
    }
    ZelMsdlUninitialize();
}

} // namespace
