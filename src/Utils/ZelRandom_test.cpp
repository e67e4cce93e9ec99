/*
 * Pins the number functions to exact results by feeding them chosen 32-bit values, and checks the
 * 48-bit generator against a second implementation. The scripted source goes through the same
 * table of operations as a real one and counts its draws, so a test can tell a redrawn value from
 * an accepted one. The generator tests then compare outputs, byte order and the state left behind.
 */
#include "Utils/ZelRandom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

namespace {

// A source that hands out a script of 32-bit values (native byte order) and counts draws.
struct ScriptedRandom {
    // Must stay the first member: GetBytes receives the address of base and casts it back to the
    // whole record.
    ZelRandom base;
    std::deque<ZelUint> script;
    int draws = 0;

    explicit ScriptedRandom(std::deque<ZelUint> values) : base{&kOps}, script(std::move(values)) {}
    static void GetBytes(ZelRandom *self, void *buffer, ZelUint length)
    {
        auto *me = reinterpret_cast<ScriptedRandom *>(self);
        ASSERT_EQ(length, 4u);
        // A failed assertion returns with the buffer unfilled. The drawn value then stays 0, which
        // is below every limit, so an exhausted script fails the test and does not loop forever.
        ASSERT_FALSE(me->script.empty());
        std::memcpy(buffer, &me->script.front(), 4);
        me->script.pop_front();
        ++me->draws;
    }
    static constexpr ZelRandomVTable kOps = {GetBytes};
    ZelRandom *random() { return &base; }
};

TEST(ZelRandom, IntBelowRejectsOnlyTheIncompleteTopBucket)
{
    {
        // The script is empty, so even one draw would fail the test.
        ScriptedRandom r({});
        EXPECT_EQ(ZelRandomIntBelow(r.random(), 0), 0u);
        EXPECT_EQ(ZelRandomIntBelow(r.random(), 1), 0u);
        EXPECT_EQ(r.draws, 0);
    }
    {
        ScriptedRandom r({0xFFFFFFFF, 0xFFFFFFFE, 0, 12345});
        // Here q is 1 and limit is 0xFFFFFFFF: the first value is redrawn and every other value
        // maps to itself.
        EXPECT_EQ(ZelRandomIntBelow(r.random(), 0xFFFFFFFF), 0xFFFFFFFEu);
        EXPECT_EQ(r.draws, 2);
        EXPECT_EQ(ZelRandomIntBelow(r.random(), 0xFFFFFFFF), 0u);
        EXPECT_EQ(ZelRandomIntBelow(r.random(), 0xFFFFFFFF), 12345u);
    }
    {
        // n = 3: q = 0x55555555, limit = 0xFFFFFFFF, so only the highest value is redrawn.
        ScriptedRandom r({0xFFFFFFFF, 0xFFFFFFFE, 0x55555554, 0x55555555});
        // 0xFFFFFFFF is refused, then 0xFFFFFFFE / 0x55555555 gives 2. The next two values lie on
        // either side of the first bucket's edge and give 0 and 1.
        EXPECT_EQ(ZelRandomIntBelow(r.random(), 3), 2u);
        EXPECT_EQ(r.draws, 2);
        EXPECT_EQ(ZelRandomIntBelow(r.random(), 3), 0u);
        EXPECT_EQ(ZelRandomIntBelow(r.random(), 3), 1u);
    }
    {
        // n = 300: q = 14316557, limit = 4294967100; the 196 highest values are redrawn.
        ScriptedRandom r({4294967100u, 4294967295u, 4294967099u, 14316556u, 14316557u});
        // 4294967100 equals the limit and is refused, as is the maximum; 4294967099 is the last
        // value accepted and falls in bucket 299.
        EXPECT_EQ(ZelRandomIntBelow(r.random(), 300), 299u);
        EXPECT_EQ(r.draws, 3);
        EXPECT_EQ(ZelRandomIntBelow(r.random(), 300), 0u);
        EXPECT_EQ(ZelRandomIntBelow(r.random(), 300), 1u);
    }
}

TEST(ZelRandom, DoubleIsStrictlyInsideTheUnitInterval)
{
    ScriptedRandom r({0, 0xFFFFFFFF, 0x80000000});
    // Exact comparison is sound here because these sums are representable in a double without
    // rounding.
    EXPECT_EQ(ZelRandomDouble(r.random()), 0x1p-33);
    EXPECT_EQ(ZelRandomDouble(r.random()), 1.0 - 0x1p-33);
    EXPECT_EQ(ZelRandomDouble(r.random()), 0.5 + 0x1p-33);
}

// The generator written out with 128-bit arithmetic, as a reference.
ZelUint ReferenceNext(unsigned __int128 *x)
{
    // The output is taken before the state moves on, as in the generator under test.
    const ZelUint out = static_cast<ZelUint>(*x >> 16);
    *x = (*x * 0x5DEECE66DULL + 0xB) & ((static_cast<unsigned __int128>(1) << 48) - 1);
    return out;
}

TEST(ZelPseudoRandom, FollowsTheLinearCongruentialStep)
{
    ZelPseudoRandomState s;
    ZelPseudoRandomSeed(&s, 0, 0);
    EXPECT_EQ(ZelPseudoRandomNext(&s), 0u);
    EXPECT_EQ(s.low, 0xBu);
    EXPECT_EQ(s.high, 0u);
    // The state is now 0xB, whose bits all lie below bit 16, so the second output is 0 as well.
    EXPECT_EQ(ZelPseudoRandomNext(&s), 0u);

    ZelPseudoRandomSeed(&s, 0xDEADBEEF, 0x12345);
    EXPECT_EQ(s.high, 0x2345u);
    EXPECT_EQ(ZelPseudoRandomNext(&s), 0x2345DEADu);

    ZelPseudoRandomSeed(&s, 0x89ABCDEF, 0xFEDC);
    unsigned __int128 x = (static_cast<unsigned __int128>(0xFEDC) << 32) | 0x89ABCDEF;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(ZelPseudoRandomNext(&s), ReferenceNext(&x)) << i;
        // The outputs alone would not show stray bits above the 16 that high may use.
        ASSERT_LE(s.high, 0xFFFFu);
    }
    ZelPseudoRandomStateDestruct(&s);
}

TEST(ZelPseudoRandom, GetBytesTakesWholeOutputsLowestByteFirst)
{
    ZelPseudoRandom g;
    ZelPseudoRandomConstruct(&g, 0x13579BDF, 0x2468A);
    // Only the low 16 bits of 0x2468A are kept.
    EXPECT_EQ(g.high, 0x468Au);
    ZelPseudoRandomState ref;
    ZelPseudoRandomSeed(&ref, 0x13579BDF, 0x2468A);

    unsigned char buf[8];
    // The filler shows whether a request for 6 bytes writes past its end.
    std::memset(buf, 0xEE, sizeof buf);
    ZelRandom *r = ZelPseudoRandomGetRandom(&g);
    EXPECT_EQ(static_cast<void *>(r), static_cast<void *>(&g));
    r->ops->getBytes(r, buf, 6);
    const ZelUint first = ZelPseudoRandomNext(&ref), second = ZelPseudoRandomNext(&ref);
    const unsigned char want[8] = {static_cast<unsigned char>(first), static_cast<unsigned char>(first >> 8),
                                   static_cast<unsigned char>(first >> 16), static_cast<unsigned char>(first >> 24),
                                   static_cast<unsigned char>(second), static_cast<unsigned char>(second >> 8),
                                   0xEE, 0xEE};
    EXPECT_EQ(0, std::memcmp(buf, want, 8));
    // Six bytes cost two full steps, so both states must agree after two outputs of the reference.
    EXPECT_EQ(g.low, ref.low);
    EXPECT_EQ(g.high, ref.high);
    ZelPseudoRandomGetBytes(&g, buf, 0);
    // An empty request takes no step.
    EXPECT_EQ(g.low, ref.low);
    // Through the interface the generator serves the integer functions too.
    const ZelUint v = ZelRandomIntBelow(r, 2);
    EXPECT_LT(v, 2u);
    ZelPseudoRandomDestruct(&g);
}

} // namespace
