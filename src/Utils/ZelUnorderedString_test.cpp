// The string-keyed maps: string to string (Utils/ZelUnorderedStringStringMap) and string to
// pointer (Utils/ZelUnorderedStringVoidPtrMap), hashed with ZelStringHash.
#include "Utils/ZelUnorderedStringStringMap.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelUnorderedMapChecks.h"

namespace {

using SSMap = ZelUnordered_ZelString__ZelString;
using SSIt = ZelUnorderedIterator_ZelString__ZelString;
using SSPair = ZelPair_ZelString__ZelString;
using SPMap = ZelUnordered_ZelString__ZelVoidPtr;
using SPIt = ZelUnorderedIterator_ZelString__ZelVoidPtr;
using SPPair = ZelPair_ZelString__ZelVoidPtr;

// The length is passed along with the characters, so a zero byte inside the string does not cut
// the text short.
std::string Text(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

// A string of the test; destructed at the end of its scope.
struct Str {
    ZelString s;
    // A failed construction is reported but does not stop the test, since a constructor cannot use
    // the fatal ASSERT macros.
    Str(const std::string &text, ZelAllocator *a) { EXPECT_NE(ZelStringConstructCStrLen(&s, text.data(), ZelUint(text.size()), a), nullptr); }
    ~Str() { ZelStringDestruct(&s); }
    // A member-by-member copy would leave two objects whose destructors both destruct the same
    // string.
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
};

// A pair of test strings, passed to the maps by address.
struct SSIn {
    SSPair p;
    // Both strings go on the one allocator, so a live SSIn adds two blocks to that ledger. Tests
    // that count outstanding blocks allow for them or let the pair go out of scope first.
    SSIn(const std::string &k, const std::string &v, ZelAllocator *a)
    {
        ZelStringConstructCStrLen(&p.first, k.data(), ZelUint(k.size()), a);
        ZelStringConstructCStrLen(&p.second, v.data(), ZelUint(v.size()), a);
    }
    ~SSIn()
    {
        ZelStringDestruct(&p.first);
        ZelStringDestruct(&p.second);
    }
};

// A fatal failure inside the check only leaves this helper. A caller that must stop as well wraps
// the call in ASSERT_NO_FATAL_FAILURE, as the random test does.
void CheckSS(const SSMap *m) { ASSERT_NO_FATAL_FAILURE(zeltest::CheckMap<ZelListNode_ZelPair_ZelString__ZelString>(m, ZelStringEqual)); }
void CheckSP(const SPMap *m) { ASSERT_NO_FATAL_FAILURE(zeltest::CheckMap<ZelListNode_ZelPair_ZelString__ZelVoidPtr>(m, ZelStringEqual)); }

// Lists the keys in node order, one entry per node, so a key inserted three times shows up three
// times. The end iterator is taken once, which holds because the walk does not change the map.
std::vector<std::string> Keys(const SSMap *m)
{
    std::vector<std::string> out;
    SSIt end = ZelUnordered_ZelString__ZelStringEnd(m);
    for (SSIt it = ZelUnordered_ZelString__ZelStringBegin(m); !ZelUnorderedMapIteratorEqual(ZelString, ZelString)(&it, &end);
         it = ZelUnorderedMapIteratorNext(ZelString, ZelString)(&it)) {
        out.push_back(Text(&ZelUnorderedMapIteratorContentOf(ZelString, ZelString)(&it)->first));
    }
    return out;
}

std::vector<std::string> Keys(const SPMap *m)
{
    std::vector<std::string> out;
    SPIt end = ZelUnordered_ZelString__ZelVoidPtrEnd(m);
    for (SPIt it = ZelUnordered_ZelString__ZelVoidPtrBegin(m); !ZelUnorderedMapIteratorEqual(ZelString, ZelVoidPtr)(&it, &end);
         it = ZelUnorderedMapIteratorNext(ZelString, ZelVoidPtr)(&it)) {
        out.push_back(Text(&ZelUnorderedMapIteratorContentOf(ZelString, ZelVoidPtr)(&it)->first));
    }
    return out;
}

// Only the addresses of these elements are used, as distinguishable pointer values; the integers
// are never read.
int g_values[8];

// The pair's string can be destructed right after the insert because the node has its own copy.
// The pointer half needs no cleanup. The returned iterator refers to the map's node, not to the
// local pair.
SPIt SPInsertMulti(SPMap *m, const std::string &key, ZelAllocator *a, ZelVoidPtr value = nullptr)
{
    SPPair p;
    ZelStringConstructCStrLen(&p.first, key.data(), ZelUint(key.size()), a);
    p.second = value;
    SPIt it = ZelUnordered_ZelString__ZelVoidPtrInsertMulti(m, &p);
    ZelStringDestruct(&p.first);
    return it;
}

// Works like SPInsertMulti but through the unique insert: when the key is present, inserted is
// false and the result's iterator names the node already there.
ZelUnorderedInsertResult_ZelString__ZelVoidPtr SPInsert(SPMap *m, const std::string &key, ZelAllocator *a, ZelVoidPtr value = nullptr)
{
    SPPair p;
    ZelStringConstructCStrLen(&p.first, key.data(), ZelUint(key.size()), a);
    p.second = value;
    auto r = ZelUnordered_ZelString__ZelVoidPtrInsert(m, &p);
    ZelStringDestruct(&p.first);
    return r;
}

// a, d, b (hashes 97, 100, 98) with hint 0: 3 buckets, order d, a, b.
TEST(ZelUnorderedString, OneLetterKeysInGrowthOrder)
{
    ZelLedgerAllocator ledger;
    SSMap m;
    ASSERT_EQ(ZelUnordered_ZelString__ZelStringConstruct(&m, ZelStringHash, 0, ledger, ledger), &m);
    for (const char *k : {"a", "d", "b"}) {
        SSIn in(k, std::string(k) + "-value", ledger);
        auto r = ZelUnordered_ZelString__ZelStringInsert(&m, &in.p);
        ASSERT_TRUE(r.inserted);
    }
    // Divided by 3, the hashes 97 and 100 both leave 1 and 98 leaves 2. So a and d belong
    // together, with the later d in front, and b stands apart.
    EXPECT_EQ(ZelUnordered_ZelString__ZelStringBucketCount(&m), 3u);
    EXPECT_EQ(Keys(&m), (std::vector<std::string>{"d", "a", "b"}));
    CheckSS(&m);
    // The probe is a separate string with equal bytes, so the lookup can only succeed by comparing
    // contents.
    Str d("d", ledger);
    SSIt it = ZelUnordered_ZelString__ZelStringFind(&m, &d.s);
    EXPECT_EQ(Text(&ZelUnorderedMapIteratorContentOf(ZelString, ZelString)(&it)->second), "d-value");
    ZelUnordered_ZelString__ZelStringDestruct(&m);
}

TEST(ZelUnorderedString, InsertMultiOfXYXX)
{
    ZelLedgerAllocator ledger;
    SPMap m;
    ZelUnordered_ZelString__ZelVoidPtrConstruct(&m, ZelStringHash, 0, ledger, ledger);
    SPInsertMulti(&m, "x", ledger, &g_values[1]);
    SPInsertMulti(&m, "y", ledger, &g_values[2]);
    SPInsertMulti(&m, "x", ledger, &g_values[3]);
    SPIt latest = SPInsertMulti(&m, "x", ledger, &g_values[4]);
    // Each new x goes in front of the equal keys already there, and y stays behind the whole group
    // although it was inserted second.
    EXPECT_EQ(Keys(&m), (std::vector<std::string>{"x", "x", "x", "y"}));
    // Three entries leave 3 buckets in the test above; the fourth entry here brings the count to
    // 7.
    EXPECT_EQ(ZelUnordered_ZelString__ZelVoidPtrBucketCount(&m), 7u);
    Str x("x", ledger);
    // Among equal keys Find gives the first node of the group, which is the one inserted last.
    // Comparing nodes rather than keys is what tells the three apart.
    EXPECT_EQ(ZelUnordered_ZelString__ZelVoidPtrFind(&m, &x.s).node, latest.node);
    // The range is half-open: last is the node after the group, here y, so the loop counts the
    // three x nodes and stops.
    auto range = ZelUnordered_ZelString__ZelVoidPtrEqualRange(&m, &x.s);
    int n = 0;
    for (SPIt it = range.first; it.node != range.last.node; it = ZelUnorderedMapIteratorNext(ZelString, ZelVoidPtr)(&it)) ++n;
    EXPECT_EQ(n, 3);
    CheckSP(&m);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&m);
}

// The node holds copies: the key and value strings on their own allocators, not the map's.
// Erasing a node destroys both; the pointed-to object of a pointer value is never touched.
TEST(ZelUnorderedString, NodesOwnCopiesOfKeyAndValue)
{
    // Two ledgers keep the map's own blocks apart from the string buffers, so each count below
    // shows which allocator was used.
    ZelLedgerAllocator maps, strings;
    SSMap m;
    ZelUnordered_ZelString__ZelStringConstruct(&m, ZelStringHash, 0, maps, maps);
    {
        SSIn in("key", "value", strings);
        auto r = ZelUnordered_ZelString__ZelStringInsert(&m, &in.p);
        ASSERT_TRUE(r.inserted);
        SSPair *stored = ZelUnorderedMapIteratorContentOf(ZelString, ZelString)(&r.iterator);
        // Different buffers show that the characters were copied and not shared with the caller's
        // pair.
        EXPECT_NE(stored->first.buf, in.p.first.buf);
        EXPECT_EQ(stored->first.allocator, strings.get());
        EXPECT_EQ(stored->second.allocator, strings.get());
        EXPECT_EQ(Text(&stored->second), "value");
        EXPECT_EQ(maps.outstanding(), 2u); // the bucket array and one node
        // The list's node with the key's 32-bit hash after the pair.
        struct HashedNode {
            ZelListNode_ZelPair_ZelString__ZelString node;
            ZelUint hash;
        };
        // The node is the map's latest request, made after the bucket array. Taking sizeof of a
        // matching struct includes whatever padding the platform adds after the hash.
        EXPECT_EQ(maps.lastRequestSize(), sizeof(HashedNode));
        // A present key: nothing is copied, the value stays.
        SSIn again("key", "other", strings);
        // Read after the second pair is built, so its own two strings are not mistaken for copies
        // made by the insert.
        std::size_t requests = strings.requests();
        auto r2 = ZelUnordered_ZelString__ZelStringInsert(&m, &again.p);
        EXPECT_FALSE(r2.inserted);
        EXPECT_EQ(r2.iterator.node, r.iterator.node);
        EXPECT_EQ(strings.requests(), requests);
        EXPECT_EQ(Text(&stored->second), "value");
    }
    // Both test pairs are gone by now, so what is left belongs to the node alone.
    EXPECT_EQ(strings.outstanding(), 2u); // the node's key and value
    ZelUnordered_ZelString__ZelStringDestruct(&m);
    EXPECT_EQ(strings.outstanding(), 0u);
    EXPECT_EQ(maps.outstanding(), 0u);
}

// A refused node, key copy or value copy: the insert reports failure like a failed node, the
// map is unchanged and nothing leaks.
TEST(ZelUnorderedString, RefusedCopiesUndoTheNode)
{
    for (bool multi : {false, true}) {
        // Each pass refuses a later request, on a fresh ledger and map. The loop has no upper
        // bound because it ends at the first k that the insert no longer reaches.
        for (std::size_t k = 1;; ++k) {
            ZelLedgerAllocator ledger;
            SSMap m;
            // With a hint of 7 the second entry needs no larger bucket array, so the insert under
            // test makes just the three requests numbered below.
            ZelUnordered_ZelString__ZelStringConstruct(&m, ZelStringHash, 7, ledger, ledger);
            {
                SSIn first("first", "1", ledger);
                ZelUnordered_ZelString__ZelStringInsert(&m, &first.p);
            }
            std::vector<std::string> keys = Keys(&m);
            // The baseline is taken after the first pair is gone and before the next one is built,
            // which is why two blocks are added when it is compared.
            std::size_t outstanding = ledger.outstanding();
            SSIn in("new key", "new value", ledger);
            // Set only after the pair is built; otherwise the refusal would hit the test's own
            // strings instead of the insert.
            ledger.refuseNth(k); // 1: the node, 2: the key's copy, 3: the value's copy
            // The multi insert reports failure by a null node, the unique one by inserted being
            // false. That flag is also false for a present key, but this key is new, so here it
            // can only mean a refusal.
            bool ok = multi ? ZelUnordered_ZelString__ZelStringInsertMulti(&m, &in.p).node != nullptr
                            : ZelUnordered_ZelString__ZelStringInsert(&m, &in.p).inserted;
            bool refused = ledger.refusals() != 0;
            ledger.refuseNone();
            EXPECT_EQ(ok, !refused);
            if (refused) {
                EXPECT_EQ(Keys(&m), keys);
                EXPECT_EQ(ZelUnordered_ZelString__ZelStringSize(&m), 1u);
                EXPECT_EQ(ledger.outstanding(), outstanding + 2); // only the test's own pair
                CheckSS(&m);
            }
            ZelUnordered_ZelString__ZelStringDestruct(&m);
            if (!refused) {
                // Three requests are refused in turn at k = 1, 2 and 3, so the first undisturbed
                // insert comes at 4.
                EXPECT_EQ(k, 4u);
                break;
            }
        }
    }
}

TEST(ZelUnorderedString, ConstructCopyKeepsOrderAndGivesBackOnFailure)
{
    ZelLedgerAllocator ledger;
    SSMap src;
    ZelUnordered_ZelString__ZelStringConstruct(&src, ZelStringHash, 0, ledger, ledger);
    for (int i = 0; i < 12; ++i) {
        SSIn in("key" + std::to_string(i), "value" + std::to_string(i), ledger);
        ZelUnordered_ZelString__ZelStringInsert(&src, &in.p);
    }
    std::vector<std::string> keys = Keys(&src);
    // Moves the refusal through every request of the copy, one per pass, until a copy completes.
    for (std::size_t k = 1;; ++k) {
        SSMap copy;
        std::size_t outstanding = ledger.outstanding();
        ledger.refuseNth(k);
        // With null for both allocators the copy's requests still land in the source's ledger,
        // which the final count of k depends on.
        SSMap *got = ZelUnordered_ZelString__ZelStringConstructCopy(&copy, &src, nullptr, nullptr);
        bool refused = ledger.refusals() != 0;
        // The ledger is shared by all passes, so the refusals must be cleared here; a leftover
        // count would make a later successful copy look refused.
        ledger.resetCounters();
        EXPECT_EQ(got == nullptr, refused);
        EXPECT_EQ(Keys(&src), keys);
        if (refused) {
            // A failed copy gives back everything it got: at k = 10 nine blocks had been granted
            // before the refusal. Nothing is left to destruct, so the pass just moves on.
            EXPECT_EQ(ledger.outstanding(), outstanding);
            continue;
        }
        EXPECT_EQ(Keys(&copy), keys);
        EXPECT_EQ(ZelUnordered_ZelString__ZelStringBucketCount(&copy), ZelUnordered_ZelString__ZelStringBucketCount(&src));
        CheckSS(&copy);
        // Equal key order only shows that the list was copied; a lookup also needs the copy's
        // buckets to lead to the right node.
        Str probe("key7", ledger);
        SSIt it = ZelUnordered_ZelString__ZelStringFind(&copy, &probe.s);
        EXPECT_EQ(Text(&ZelUnorderedMapIteratorContentOf(ZelString, ZelString)(&it)->second), "value7");
        ZelUnordered_ZelString__ZelStringDestruct(&copy);
        // One request for the bucket array and three for each of 12 nodes make 37, so k = 38 is
        // the first that refuses nothing.
        EXPECT_EQ(k, 1 + 12 * 3 + 1);
        break;
    }
    ZelUnordered_ZelString__ZelStringDestruct(&src);
}

// Random operations on the string-to-pointer map against a model keeping each key's values
// in node order; keys are short, so many share buckets.
TEST(ZelUnorderedString, RandomOperationsMatchAModel)
{
    // The fixed seed, with plain remainders instead of library distributions, gives the same
    // operations on every run.
    std::mt19937 rng(5);
    ZelLedgerAllocator ledger;
    SPMap m;
    ZelUnordered_ZelString__ZelVoidPtrConstruct(&m, ZelStringHash, 0, ledger, ledger);
    // The front of each deque stands for the key's first node. Looking up a key creates an empty
    // deque, and erasing can leave one; both count as absent.
    std::map<std::string, std::deque<ZelVoidPtr>> model;
    ZelUint size = 0;
    for (int step = 0; step < 2000; ++step) {
        // One or two letters out of six give 6 + 36 = 42 possible keys, so 2000 steps meet present
        // keys again and again.
        std::string key(1 + rng() % 2, 'a');
        for (char &c : key) c = char('a' + rng() % 6);
        ZelVoidPtr value = &g_values[rng() % 8];
        Str k(key, ledger);
        // Two cases in five insert if absent, one always inserts and two erase, so the map both
        // grows and shrinks during the run.
        switch (rng() % 5) {
        case 0:
        case 1: {
            auto r = SPInsert(&m, key, ledger, value);
            bool absent = model[key].empty();
            ASSERT_EQ(r.inserted, absent);
            if (absent) {
                model[key].push_back(value);
                ++size;
            }
            break;
        }
        case 2:
            SPInsertMulti(&m, key, ledger, value);
            // Pushed to the front because the map places a new equal key before the older ones.
            model[key].push_front(value);
            ++size;
            break;
        default: {
            SPIt it = ZelUnordered_ZelString__ZelVoidPtrFind(&m, &k.s);
            if (!model[key].empty()) {
                ASSERT_EQ(ZelUnorderedMapIteratorContentOf(ZelString, ZelVoidPtr)(&it)->second, model[key].front());
                // Removes only the node found, the first of its group, so the other values of the
                // key must keep their order.
                ZelUnordered_ZelString__ZelVoidPtrErase(&m, it);
                model[key].pop_front();
                --size;
            } else {
                // A miss yields the end iterator, whose node is the sentinel stored inside the
                // map's list.
                ASSERT_EQ(it.node, &m.list.sentinel);
            }
            break;
        }
        }
        ASSERT_EQ(ZelUnordered_ZelString__ZelVoidPtrSize(&m), size);
        // The size is compared at every step, but the full walk only at every twentieth, 100 times
        // in all.
        if (step % 20 == 0) {
            ASSERT_NO_FATAL_FAILURE(CheckSP(&m));
            // Keys whose deque is empty are checked too: for them the map must return an empty
            // range.
            for (auto &[key2, values] : model) {
                Str k2(key2, ledger);
                auto range = ZelUnordered_ZelString__ZelVoidPtrEqualRange(&m, &k2.s);
                std::deque<ZelVoidPtr> got;
                for (SPIt it = range.first; it.node != range.last.node; it = ZelUnorderedMapIteratorNext(ZelString, ZelVoidPtr)(&it)) {
                    got.push_back(ZelUnorderedMapIteratorContentOf(ZelString, ZelVoidPtr)(&it)->second);
                }
                ASSERT_EQ(got, values) << key2;
            }
        }
    }
    // Erasing while walking: every erase returns the next node.
    SPIt it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m);
    while (it.node != &m.list.sentinel) it = ZelUnordered_ZelString__ZelVoidPtrErase(&m, it);
    // The loop ends when an erase returns the sentinel, so every node has been removed by then.
    EXPECT_TRUE(ZelUnordered_ZelString__ZelVoidPtrEmpty(&m));
    CheckSP(&m);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&m);
}

TEST(ZelUnorderedStringDeathTest, AssertionsNameTheInstance)
{
    ZelLedgerAllocator ledger, other;
    SPMap m;
    ZelUnordered_ZelString__ZelVoidPtrConstruct(&m, ZelStringHash, 0, ledger, ledger);
    SPInsert(&m, "k", ledger);
    // The same text that the map's source file hands to ZEL_UNORDERED_DEFINE; the assertion
    // messages are expected to carry it.
    const char *file = "Utils/ZelUnorderedStringVoidPtrMap";
    // A death test runs its statement in a child process, so the damage done to m there does not
    // reach the map used further down.
    EXPECT_DEATH(
        {
            SPIt it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m);
            m.size = 0;
            ZelUnordered_ZelString__ZelVoidPtrErase(&m, it);
        },
        ZelAssertionRegex("x->size != 0", "ZelUnordered_ZelString__ZelVoidPtrErase", file));
    // The size is left at 1 so that the size check passes and the bucket's own check is reached.
    // Clearing every bucket avoids working out which one holds the key.
    EXPECT_DEATH(
        {
            SPIt it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m);
            for (auto *b = m.buckets.begin; b != m.buckets.end; ++b) b->count = 0;
            ZelUnordered_ZelString__ZelVoidPtrErase(&m, it);
        },
        ZelAssertionRegex("b->count != 0", "ZelUnordered_ZelString__ZelVoidPtrErase", file));
    ZelList_ZelPair_ZelString__ZelVoidPtr foreign;
    ZelList_ZelPair_ZelString__ZelVoidPtrConstruct(&foreign, other);
    // The lists are on different allocators, so nodes may not move between them. The list
    // functions come from the same macro as the map and therefore report the map's file name.
    EXPECT_DEATH(ZelList_ZelPair_ZelString__ZelVoidPtrSplice(&foreign, ZelList_ZelPair_ZelString__ZelVoidPtrEnd(&foreign), &m.list,
                                                              ZelList_ZelPair_ZelString__ZelVoidPtrBegin(&m.list),
                                                              ZelList_ZelPair_ZelString__ZelVoidPtrEnd(&m.list)),
                 ZelAssertionRegex("l_->allocator == src_->allocator", "ZelList_ZelPair_ZelString__ZelVoidPtrSplice", file));
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&m);

    SSMap s;
    ZelUnordered_ZelString__ZelStringConstruct(&s, ZelStringHash, 0, ledger, ledger);
    ZelList_ZelPair_ZelString__ZelString foreign2;
    ZelList_ZelPair_ZelString__ZelStringConstruct(&foreign2, other);
    // The source range is empty here, yet the assertion is still expected: the allocators are
    // compared even when there is no node to move.
    EXPECT_DEATH(ZelList_ZelPair_ZelString__ZelStringSplice(&s.list, ZelList_ZelPair_ZelString__ZelStringEnd(&s.list), &foreign2,
                                                             ZelList_ZelPair_ZelString__ZelStringBegin(&foreign2),
                                                             ZelList_ZelPair_ZelString__ZelStringEnd(&foreign2)),
                 ZelAssertionRegex("l_->allocator == src_->allocator", "ZelList_ZelPair_ZelString__ZelStringSplice",
                                   "Utils/ZelUnorderedStringStringMap"));
    // The map is empty, so its size is 0 as well. Expecting the sentinel message pins the order of
    // the checks: the end iterator is rejected before the size is looked at.
    EXPECT_DEATH(ZelUnordered_ZelString__ZelStringErase(&s, ZelUnordered_ZelString__ZelStringEnd(&s)),
                 ZelAssertionRegex("it.node != &x->list.sentinel", "ZelUnordered_ZelString__ZelStringErase",
                                   "Utils/ZelUnorderedStringStringMap"));
    ZelUnordered_ZelString__ZelStringDestruct(&s);
}

} // namespace
