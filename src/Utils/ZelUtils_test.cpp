#include "Utils/ZelUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Utils/ZelMotionProfile.h"
#include "common/ZelLedgerAllocator.h"

namespace {

ZelVersion Parse(const char *text)
{
    std::string copy(text);
    ZelVersion v = 0xDEADBEEF;
    ZelVersionConstructFromString(&v, copy.data());
    return v;
}

std::string Dotted(ZelVersion v)
{
    char buf[64];
    EXPECT_EQ(ZelVersionToCStr(&v, buf, sizeof buf), buf);
    return buf;
}

TEST(ZelVersion, ParsesReleaseTags)
{
    struct Case { const char *tag; ZelVersion want; const char *dotted; };
    const Case cases[] = {
        {"$Name: RELEASE_4_1_14_10 $", 0x04010E0Au, "4.1.14.10"},
        {"$Name: RELEASE $", 0, "0.0.0.0"},
        {"", 0, "0.0.0.0"},
        {"$Name: RELEASE_4_1 $", 0x04010000u, "4.1.0.0"},
        {"$Name: RELEASE_4_1$", 0x04010000u, "4.1.0.0"},
        {"X_0_256_0_0", 0x01000000u, "1.0.0.0"},     // minor 256 sets the lowest major bit
        {"X_0_0_0_256", 0x00000100u, "0.0.1.0"},     // a build above 255 spills into the patch
        {"X_1_2_3_4_5", 0x01020304u, "1.2.3.4"},
        {"X_x_2", 0x00020000u, "0.2.0.0"},           // no digits read as 0
        {"X__2", 0x00020000u, "0.2.0.0"},            // an empty field too
        {"X_4294967296_0_0_0", 0xFF000000u, "255.0.0.0"}, // a field clamps at 32 bits before shifting
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Parse(c.tag), c.want) << c.tag;
        EXPECT_EQ(Dotted(Parse(c.tag)), c.dotted) << c.tag;
    }
}

TEST(ZelVersion, TextFormsReportWhatDoesNotFit)
{
    const ZelVersion v = 0x04010E0Au;
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ZelVersionToCStr(&v, buf, 10), buf); // "4.1.14.10" is 9 characters
    EXPECT_STREQ(buf, "4.1.14.10");
    EXPECT_EQ(ZelVersionToCStr(&v, buf, 9), nullptr);
    EXPECT_STREQ(buf, "4.1.14.1");

    ZelLedgerAllocator ledger;
    ZelString s;
    ASSERT_NE(ZelStringConstructDefault(&s, ledger), nullptr);
    EXPECT_EQ(ZelVersionToString(&v, &s), &s);
    EXPECT_STREQ(ZelStringCStr(&s), "4.1.14.10");
    ZelString t;
    ASSERT_NE(ZelStringConstructDefault(&t, ledger), nullptr);
    ledger.refuseAll();
    EXPECT_EQ(ZelVersionToString(&v, &t), nullptr);
    ledger.refuseNone();
    ZelStringDestruct(&s);
    ZelStringDestruct(&t);
}

TEST(ZelVersion, TagIsTheNamePartCutToTheBuffer)
{
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ZelVersionGetTag(buf, 0), buf);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(ZelVersionGetTag(buf, 1), buf);
    EXPECT_STREQ(buf, "");
    ZelVersionGetTag(buf, 5);
    EXPECT_STREQ(buf, "RELE");
    ZelVersionGetTag(buf, sizeof buf);
    EXPECT_STREQ(buf, "RELEASE_4_1_14_10");
    ZelVersionGetTag(buf, 18);
    EXPECT_STREQ(buf, "RELEASE_4_1_14_10");
}

// Runs first in this program: the process version is 0 and "" until the module comes up, and
// stays readable after it goes down (so only the first round of a repeated run sees it unset).
TEST(ZelUtilsModule, ComesUpWithVersionAndProfilesAndGoesDownInReverse)
{
    static bool firstRound = true;
    if (firstRound) {
        EXPECT_EQ(ZelVersionGet(), 0u);
        EXPECT_STREQ(ZelVersionGetString(), "");
    }
    firstRound = false;
    ASSERT_TRUE(ZelUtilsInitialize());
    ASSERT_TRUE(ZelUtilsInitialize());
    EXPECT_EQ(ZelVersionGet(), 0x04010E0Au);
    EXPECT_STREQ(ZelVersionGetString(), "4.1.14.10");
    ZelUtilsUninitialize();
    // Still up once: the profiles are available and the version readable.
    EXPECT_NE(ZelConstJerkMotionProfileGetDefault(), nullptr);
    EXPECT_EQ(ZelVersionGet(), 0x04010E0Au);
    ZelUtilsUninitialize();
    EXPECT_EQ(ZelVersionGet(), 0x04010E0Au);
    EXPECT_STREQ(ZelVersionGetString(), "4.1.14.10");
    EXPECT_DEATH(ZelConstJerkMotionProfileGetDefault(), "initCount > 0");
    // The profile module is counted on its own: a user of both keeps it up.
    ASSERT_TRUE(ZelMotionProfileInitialize());
    ASSERT_TRUE(ZelUtilsInitialize());
    ZelUtilsUninitialize();
    EXPECT_NE(ZelConstAccelMotionProfileGetDefault(), nullptr);
    ZelMotionProfileUninitialize();
}

TEST(ZelUtilsModuleDeathTest, UninitialisingMoreThanInitialisedStops)
{
    EXPECT_DEATH(ZelUtilsUninitialize(), "Assertion failed: \\(\\*initCount >= 0\\), function ZelInitTableUninitializeEx");
}

} // namespace
