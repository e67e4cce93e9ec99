#include "Utils/ZelMisc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A five-entry table whose functions record what ran; one entry can be told to fail.
std::string g_trace;
int g_failAt = 0; // 1-based entry whose initialize fails; 0 = none

template <int N>
ZelBool Init()
{
    g_trace += "i" + std::to_string(N);
    return N != g_failAt;
}

template <int N>
void Uninit()
{
    g_trace += "u" + std::to_string(N);
}

const ZelInitTableEntry kTable[] = {
    {Init<1>, Uninit<1>}, {Init<2>, Uninit<2>}, {Init<3>, Uninit<3>}, {Init<4>, Uninit<4>}, {Init<5>, Uninit<5>},
};

class ZelInitTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_trace.clear();
        g_failAt = 0;
    }
};

TEST_F(ZelInitTable, EmptyTableOnlyCounts)
{
    ZelInt count = 0;
    EXPECT_TRUE(ZelInitTableInitializeEx(nullptr, 0, &count));
    EXPECT_EQ(count, 1);
    ZelInitTableUninitializeEx(nullptr, 0, &count);
    EXPECT_EQ(count, 0);
}

TEST_F(ZelInitTable, NestedInitialisationRunsTheTableOnceAndTearsDownBackwardsAtZero)
{
    ZelInt count = 0;
    EXPECT_TRUE(ZelInitTableInitializeEx(kTable, 5, &count));
    EXPECT_TRUE(ZelInitTableInitializeEx(kTable, 5, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(g_trace, "i1i2i3i4i5");
    g_trace.clear();
    ZelInitTableUninitializeEx(kTable, 5, &count);
    EXPECT_EQ(g_trace, "");
    EXPECT_EQ(count, 1);
    ZelInitTableUninitializeEx(kTable, 5, &count);
    EXPECT_EQ(g_trace, "u5u4u3u2u1");
    EXPECT_EQ(count, 0);
}

TEST_F(ZelInitTable, FailureRollsBackEarlierEntriesAndRetryStartsAgain)
{
    ZelInt count = 0;
    g_failAt = 3;
    EXPECT_FALSE(ZelInitTableInitializeEx(kTable, 5, &count));
    EXPECT_EQ(g_trace, "i1i2i3u2u1");
    EXPECT_EQ(count, 0);
    g_trace.clear();
    g_failAt = 0;
    EXPECT_TRUE(ZelInitTableInitializeEx(kTable, 5, &count));
    EXPECT_EQ(g_trace, "i1i2i3i4i5");
    ZelInitTableUninitializeEx(kTable, 5, &count);
}

TEST_F(ZelInitTable, FirstEntryFailingUndoesNothing)
{
    ZelInt count = 0;
    g_failAt = 1;
    EXPECT_FALSE(ZelInitTableInitializeEx(kTable, 5, &count));
    EXPECT_EQ(g_trace, "i1");
    EXPECT_EQ(count, 0);
}

TEST_F(ZelInitTable, NullFunctionsSucceedAndAreSkipped)
{
    const ZelInitTableEntry table[] = {{Init<1>, nullptr}, {nullptr, Uninit<2>}, {Init<3>, Uninit<3>}};
    ZelInt count = 0;
    g_failAt = 3;
    EXPECT_FALSE(ZelInitTableInitializeEx(table, 3, &count));
    EXPECT_EQ(g_trace, "i1i3u2");
    g_trace.clear();
    g_failAt = 0;
    EXPECT_TRUE(ZelInitTableInitializeEx(table, 3, &count));
    ZelInitTableUninitializeEx(table, 3, &count);
    EXPECT_EQ(g_trace, "i1i3u3u2");
}

using ZelInitTableDeathTest = ZelInitTable;

TEST_F(ZelInitTableDeathTest, UninitialisingAModuleThatIsDownStops)
{
    ZelInt count = 0;
    EXPECT_DEATH(ZelInitTableUninitializeEx(kTable, 5, &count),
                 "^Assertion failed: \\(\\*initCount >= 0\\), function ZelInitTableUninitializeEx, file Utils/ZelMisc, line [0-9]+\\.");
}

TEST(ZelLcm, Values)
{
    struct Case {
        ZelUint a, b, lcm;
    } cases[] = {
        {4, 6, 12}, {6, 4, 12}, {7, 7, 7}, {1, 90000, 90000}, {90000, 1, 90000},
        {90000, 48000, 720000}, // the product overflows 32 bits; the multiple does not
        {44100, 48000, 7056000}, {0, 5, 0}, {5, 0, 0}, {0, 0, 0}, {65536, 65536, 65536}, {0xFFFFFFFFu, 1, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) EXPECT_EQ(ZelLcm(c.a, c.b), c.lcm) << c.a << ", " << c.b;
}

} // namespace
