#include "Utils/ZelBitSet.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

std::vector<ZelUint64> Words(const ZelBitSet *s) { return std::vector<ZelUint64>(s->begin, s->end); }
std::size_t Capacity(const ZelBitSet *s) { return static_cast<std::size_t>(s->capEnd - s->begin); }

class ZelBitSets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZelVector_ZelUint64Construct(&a, ledger);
        ZelVector_ZelUint64Construct(&b, ledger);
    }
    void TearDown() override
    {
        ZelVector_ZelUint64Destruct(&a);
        ZelVector_ZelUint64Destruct(&b);
    }
    ZelLedgerAllocator ledger;
    ZelBitSet a, b;
};

TEST_F(ZelBitSets, SetGrowsByTheGrowthRule)
{
    EXPECT_TRUE(ZelBitSetSet(&a, 0));
    EXPECT_EQ(Words(&a), (std::vector<ZelUint64>{1}));
    EXPECT_EQ(Capacity(&a), 1u);
    EXPECT_TRUE(ZelBitSetSet(&b, 64));
    EXPECT_EQ(Words(&b), (std::vector<ZelUint64>{0, 1}));
    EXPECT_EQ(Capacity(&b), 2u);
    EXPECT_TRUE(ZelBitSetSet(&a, 130));
    EXPECT_EQ(Words(&a), (std::vector<ZelUint64>{1, 0, 4}));
    EXPECT_EQ(Capacity(&a), 4u);
    EXPECT_TRUE(ZelBitSetTest(&a, 130));
    EXPECT_TRUE(ZelBitSetTest(&a, 0));
    EXPECT_FALSE(ZelBitSetTest(&a, 129));
    EXPECT_FALSE(ZelBitSetTest(&a, 4000000000u));
    EXPECT_TRUE(ZelBitSetSet(&a, 100000));
    EXPECT_TRUE(ZelBitSetTest(&a, 100000));
    EXPECT_EQ(Words(&a).size(), 100000u / 64 + 1);
}

TEST_F(ZelBitSets, ResetAndTestBeyondTheEnd)
{
    ZelBitSetSet(&a, 5);
    EXPECT_TRUE(ZelBitSetReset(&a, 1000));
    EXPECT_EQ(Words(&a), (std::vector<ZelUint64>{32}));
    EXPECT_FALSE(ZelBitSetTest(&a, 200));
    EXPECT_TRUE(ZelBitSetReset(&a, 5));
    EXPECT_EQ(Words(&a), (std::vector<ZelUint64>{0}));
}

TEST_F(ZelBitSets, SetRangeFillsWholeWordsAtOnce)
{
    EXPECT_TRUE(ZelBitSetSetRange(&a, 60, 200));
    EXPECT_EQ(Words(&a), (std::vector<ZelUint64>{0xF000000000000000ull, ~0ull, ~0ull, 0xFF}));
    const std::size_t requests = ledger.requests();
    EXPECT_TRUE(ZelBitSetSetRange(&b, 5, 5));
    EXPECT_EQ(Capacity(&b), 1u);
    EXPECT_TRUE(Words(&b).empty());
    EXPECT_EQ(ledger.requests(), requests + 1);
    ZelBitSet c;
    ZelVector_ZelUint64Construct(&c, ledger);
    EXPECT_TRUE(ZelBitSetReserve(&c, 0));
    EXPECT_EQ(ledger.requests(), requests + 1);
    EXPECT_TRUE(ZelBitSetReserve(&c, 65));
    EXPECT_EQ(Capacity(&c), 2u);
    EXPECT_TRUE(Words(&c).empty());
    EXPECT_TRUE(ZelBitSetSetRange(&c, 0, 64));
    EXPECT_EQ(Words(&c), (std::vector<ZelUint64>{~0ull}));
    ZelVector_ZelUint64Destruct(&c);
}

TEST_F(ZelBitSets, OrAndAndNot)
{
    // y of three words with only the first non-zero lengthens an empty x to one word.
    ZelBitSetSet(&b, 3);
    ZelBitSetSet(&b, 130);
    ZelBitSetReset(&b, 130);
    EXPECT_TRUE(ZelBitSetOr(&a, &b));
    EXPECT_EQ(Words(&a), (std::vector<ZelUint64>{8}));
    // And of a three-word x with a one-word y keeps three words.
    ZelBitSetSet(&a, 70);
    ZelBitSetSet(&a, 150);
    ZelBitSet y;
    ZelVector_ZelUint64Construct(&y, ledger);
    ZelBitSetSet(&y, 3);
    ZelBitSetSet(&y, 4);
    EXPECT_TRUE(ZelBitSetAnd(&a, &y));
    EXPECT_EQ(Words(&a), (std::vector<ZelUint64>{8, 0, 0}));
    // AndNot ignores y's words beyond x's end.
    ZelBitSetSet(&y, 500);
    ZelBitSetSet(&a, 1);
    EXPECT_TRUE(ZelBitSetAndNot(&a, &y));
    EXPECT_EQ(Words(&a), (std::vector<ZelUint64>{2, 0, 0}));
    EXPECT_TRUE(ZelBitSetAndNot(&a, &a));
    EXPECT_TRUE(ZelBitSetNone(&a));
    EXPECT_EQ(Words(&a).size(), 3u);
    // Or with itself.
    EXPECT_TRUE(ZelBitSetOr(&y, &y));
    EXPECT_TRUE(ZelBitSetTest(&y, 500));
    ZelVector_ZelUint64Destruct(&y);
}

TEST_F(ZelBitSets, NoneClearAndReuse)
{
    EXPECT_TRUE(ZelBitSetNone(&a));
    ZelBitSetSet(&a, 100);
    EXPECT_FALSE(ZelBitSetNone(&a));
    ZelBitSetReset(&a, 100);
    EXPECT_TRUE(ZelBitSetNone(&a));
    ZelBitSetClear(&a);
    EXPECT_TRUE(Words(&a).empty());
    const std::size_t requests = ledger.requests();
    EXPECT_TRUE(ZelBitSetSet(&a, 127));
    EXPECT_EQ(ledger.requests(), requests);
}

TEST_F(ZelBitSets, IsUniform)
{
    ZelBitSet set;
    ZelVector_ZelUint64Construct(&set, ledger);
    EXPECT_TRUE(ZelBitSetIsUniform(&set, &b, 0));
    EXPECT_TRUE(ZelBitSetIsUniform(&set, &b, 512));
    ZelBitSetSetRange(&set, 0, 512);
    EXPECT_TRUE(ZelBitSetIsUniform(&set, &b, 512));
    ZelBitSetClear(&set);
    ZelBitSetSet(&set, 3);
    EXPECT_FALSE(ZelBitSetIsUniform(&set, &b, 512));
    ZelBitSetSetRange(&b, 0, 10);
    ZelBitSetClear(&set);
    ZelBitSetSet(&set, 4);
    ZelBitSetSet(&set, 7);
    EXPECT_TRUE(ZelBitSetIsUniform(&set, &b, 512));
    ZelBitSetSet(&set, 300);
    EXPECT_FALSE(ZelBitSetIsUniform(&set, &b, 512));
    // Partial words at the edge: positions 0..69 with the mask covering 0..9.
    ZelBitSetClear(&set);
    ZelBitSetSetRange(&set, 10, 70);
    EXPECT_TRUE(ZelBitSetIsUniform(&set, &b, 70));
    EXPECT_FALSE(ZelBitSetIsUniform(&set, &b, 71));
    ZelVector_ZelUint64Destruct(&set);
}

TEST_F(ZelBitSets, IsUniformMatchesABitByBitModel)
{
    std::uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        ZelBitSetClear(&a);
        ZelBitSetClear(&b);
        const ZelUint n = next() % 300;
        const int mode = round % 3;
        for (ZelUint p = 0; p < 300; ++p) {
            if (next() % 4 == 0) ZelBitSetSet(&b, p);
            const bool bit = mode == 0 ? next() % 2 : mode == 1 ? true : next() % 50 == 0;
            if (bit) ZelBitSetSet(&a, p);
        }
        int common = -1;
        bool want = true;
        for (ZelUint p = 0; p < n && want; ++p) {
            if (ZelBitSetTest(&b, p)) continue;
            const int v = ZelBitSetTest(&a, p);
            if (common < 0) common = v;
            else if (v != common) want = false;
        }
        ASSERT_EQ(ZelBitSetIsUniform(&a, &b, n), want) << round;
    }
}

TEST(ZelBitSetMemory, RefusedGrowthLeavesTheSet)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelBitSet s;
        ZelVector_ZelUint64Construct(&s, ledger);
        ZelBitSetSet(&s, 1);
        const auto before = Words(&s);
        if (!ZelBitSetSet(&s, 1000)) {
            EXPECT_EQ(Words(&s), before);
        }
        ZelBitSet y;
        ZelVector_ZelUint64Construct(&y, ledger);
        if (ZelBitSetSetRange(&y, 0, 2000)) {
            if (!ZelBitSetOr(&s, &y)) {
                EXPECT_TRUE(ZelBitSetTest(&s, 1));
            }
        }
        if (!ZelBitSetReserve(&y, 100000)) {
            EXPECT_LE(Words(&y).size(), 32u);
        }
        ZelVector_ZelUint64Destruct(&y);
        ZelVector_ZelUint64Destruct(&s);
    });
}

} // namespace
