/*
 * Exercises the string list, the piecewise formatter and the set teardown against a ledger
 * allocator, whose counters show what was requested and what is still held. List tests compare a
 * snapshot of the contents with the expected strings, so order and duplicates count as well as
 * size. Each test destructs its strings and containers itself, while the ledger it declared first
 * is still alive. The set has no insertion here, so its test links a tree by hand.
 */
#include "Utils/ZelStringVectorOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

std::vector<std::string> Contents(const ZelVector_ZelString *v)
{
    std::vector<std::string> out;
    // Built from pointer and length, so a zero byte inside a string would not cut it short.
    for (const ZelString *s = v->begin; s != v->end; ++s) out.emplace_back(ZelStringCStr(s), ZelStringLength(s));
    return out;
}

using V = std::vector<std::string>;

TEST(ZelStringVectorOps, AddKeepsDuplicatesOutOnlyWhenAsked)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelString v;
    ASSERT_EQ(ZelStringVectorConstruct(&v, ledger), &v);
    EXPECT_EQ(v.begin, nullptr);
    EXPECT_TRUE(ZelStringVectorAddCStr(&v, "abc", true));
    // The first add makes room for two, so the third element below is the one that grows the block
    // to four.
    EXPECT_EQ(ZelVector_ZelStringCapacity(&v), 2u);
    EXPECT_TRUE(ZelStringVectorAddCStr(&v, "ABC", true)); // byte-exact: both kept
    const std::size_t before = ledger.allocations();
    ZelString abc;
    ZelStringConstructCStr(&abc, "abc", ledger);
    // Counted after abc is built, so the next check sees only what the add itself allocates.
    const std::size_t afterTemp = ledger.allocations();
    EXPECT_TRUE(ZelStringVectorAdd(&v, &abc, true));
    EXPECT_EQ(ledger.allocations(), afterTemp); // nothing allocated for a duplicate
    EXPECT_TRUE(ZelStringVectorAddCStr(&v, "abc", true));
    EXPECT_GT(ledger.allocations(), afterTemp); // the temporary was still built
    EXPECT_EQ(ZelStringVectorSize(&v), 2u);
    EXPECT_TRUE(ZelStringVectorAdd(&v, &abc, false));
    EXPECT_EQ(Contents(&v), (V{"abc", "ABC", "abc"}));
    EXPECT_EQ(ZelVector_ZelStringCapacity(&v), 4u);
    (void)before;
    ZelStringDestruct(&abc);
    ZelStringVectorDestruct(&v);
}

TEST(ZelStringVectorOps, RemoveTakesOnlyTheFirstEqualString)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelString v;
    ZelStringVectorConstruct(&v, ledger);
    ZelString x;
    ZelStringConstructCStr(&x, "x", ledger);
    // On an empty vector the search ends at once and reports no match.
    EXPECT_FALSE(ZelStringVectorRemove(&v, &x));
    for (const char *s : {"a", "x", "b", "x"}) ASSERT_TRUE(ZelStringVectorAddCStr(&v, s, false));
    EXPECT_TRUE(ZelStringVectorRemove(&v, &x));
    // The match at index 1 is gone and the later "x" has moved from index 3 to 2.
    EXPECT_EQ(Contents(&v), (V{"a", "b", "x"}));
    EXPECT_TRUE(ZelStringVectorRemove(&v, &x));
    EXPECT_FALSE(ZelStringVectorRemove(&v, &x));
    EXPECT_EQ(Contents(&v), (V{"a", "b"}));
    ZelStringDestruct(&x);
    ZelStringVectorDestruct(&v);
}

TEST(ZelStringVectorOps, StackOperations)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelString v;
    ZelStringVectorConstruct(&v, ledger);
    EXPECT_TRUE(ZelStringVectorReserve(&v, 3));
    ZelString s;
    ZelStringConstructCStr(&s, "root", ledger);
    EXPECT_TRUE(ZelStringVectorPushBack(&v, &s));
    // Overwrites the string already pushed; "root" read back below proves that the vector kept its
    // own copy.
    ZelStringAssignCStr(&s, "child");
    EXPECT_TRUE(ZelStringVectorPushBack(&v, &s));
    EXPECT_STREQ(ZelStringCStr(ZelStringVectorBack(&v)), "child");
    ZelStringVectorPopBack(&v);
    EXPECT_STREQ(ZelStringCStr(ZelStringVectorBack(&v)), "root");
    ZelStringVectorClear(&v);
    EXPECT_EQ(ZelStringVectorSize(&v), 0u);
    // Clearing destroys the strings but keeps the block of three that was reserved.
    EXPECT_EQ(ZelVector_ZelStringCapacity(&v), 3u);
    ZelStringDestruct(&s);
    ZelStringVectorDestruct(&v);
}

TEST(ZelStringVectorOps, FailuresLeaveTheStrings)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVector_ZelString v;
        ZelStringVectorConstruct(&v, ledger);
        for (const char *s : {"one", "two", "three"}) {
            const V before = Contents(&v);
            // An add may fail here, but it must leave the list as it was; the loop then goes on
            // with the next string.
            if (!ZelStringVectorAddCStr(&v, s, true)) {
                EXPECT_EQ(Contents(&v), before);
            }
        }
        ZelStringVectorDestruct(&v);
    });
}

TEST(ZelStringBuffer, AppendsPiecesAndCountsWhatDidNotFit)
{
    char array[16];
    // Filled with a non-zero byte, so the terminator found later must have been written by the
    // formatter.
    std::memset(array, '#', sizeof array);
    ZelStringBuffer b = {array, sizeof array, 0};
    // Of 30 characters, 15 fit in the 16 bytes beside the terminator, yet the full 30 are returned
    // and counted.
    EXPECT_EQ(ZelStringBufferPrintf(&b, "%s", "abcdefghijklmnopqrstuvwxyz0123"), 30);
    EXPECT_EQ(b.used, 30u);
    EXPECT_EQ(std::string(array), "abcdefghijklmno");
    // With used at 30 there is no room left: the text stays as it is and only the count moves, to
    // 35.
    EXPECT_EQ(ZelStringBufferPrintf(&b, "%d", 12345), 5);
    EXPECT_EQ(b.used, 35u);
    EXPECT_EQ(std::string(array), "abcdefghijklmno");

    char line[256];
    ZelStringBuffer l = {line, sizeof line, 0};
    ZelStringBufferPrintf(&l, "members:");
    for (int i = 0; i < 3; ++i) ZelStringBufferPrintf(&l, " %d", i);
    EXPECT_STREQ(line, "members: 0 1 2");
    // Eight characters for "members:" and two for each of three numbers: 8 + 3 * 2 = 14.
    EXPECT_EQ(l.used, 14u);
}

TEST(ZelStringSet, ConstructAndDestructGiveBackEveryNode)
{
    ZelLedgerAllocator ledger;
    ZelStringSet set;
    ASSERT_EQ(ZelStringSetConstruct(&set, ledger), &set);
    EXPECT_EQ(set.count, 0u);
    EXPECT_EQ(set.header.child[0], nullptr);
    ZelStringSetDestruct(&set);
    // An empty set never turns to the allocator, neither when constructed nor when destructed.
    EXPECT_EQ(ledger.requests(), 0u);

    // A small tree built by hand: every node and key is given back once.
    ZelStringSetConstruct(&set, ledger);
    auto node = [&](const char *key) {
        auto *n = static_cast<ZelStringSetNode *>(ZelAllocatorAllocate(ledger, sizeof(ZelStringSetNode)));
        ZelStringConstructCStr(&n->key, key, ledger);
        // Parent, link and height stay unset because the teardown reads only the children and the
        // key.
        n->child[0] = n->child[1] = nullptr;
        return n;
    };
    // "p" hangs below "t", so the recursion goes two levels down and frees in the order c, p, t,
    // m.
    ZelStringSetNode *root = node("m"), *l = node("c"), *r = node("t"), *rl = node("p");
    root->child[0] = l;
    root->child[1] = r;
    r->child[0] = rl;
    set.header.child[0] = root;
    set.count = 4;
    ZelStringSetDestruct(&set);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace
