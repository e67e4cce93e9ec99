/*
 * Exercises property sets and their values through the C interface, from path names and entries to
 * listeners and use by several threads. Most tests build a Set, whose ledger allocator counts
 * requests and can refuse them, then write with SetInt and read back with GetInt and Names. The
 * failure tests run through ForEachRefusalAfterSetUp, which refuses one later request each round
 * and demands that nothing is left allocated. Listener tests turn callbacks into text and compare
 * the whole sequence. Pointers from the getters lead into the set, so the tests fetch them anew
 * after changes, except where a stable address is itself the point.
 */
#include "Os/ZelProperties.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelHeapAllocator.h"

namespace {

// A set on a ledger allocator, destroyed (and checked for leaks) at scope end.
struct Set {
    // Declared before the set and still alive while the body of ~Set runs, because members are
    // destroyed only after that body. ZelPropertiesDestruct can therefore return its memory to
    // this ledger.
    ZelLedgerAllocator ledger;
    ZelProperties set;
    Set() { EXPECT_EQ(ZelPropertiesConstruct(&set, ledger), &set); }
    ~Set() { ZelPropertiesDestruct(&set); }
    // Taking the address of a Set yields the inner ZelProperties, so a Set can be handed to the C
    // functions as &s. The address of the wrapper itself needs std::addressof.
    ZelProperties *operator&() { return &set; }
    ZelProperties *get() { return &set; }
};

// Holds a ZelString for the calls that take one instead of a C string. The allocator must outlive
// it, so tests declare a Str after the Set or ledger it draws on; reverse destruction order then
// frees the string first.
struct Str {
    ZelString s;
    Str(const char *text, ZelAllocator *a) { ZelStringConstructCStr(&s, text, a); }
    ~Str() { ZelStringDestruct(&s); }
    const ZelString *get() const { return &s; }
};

// Reads the top-level names through a fresh vector, since ZelPropertiesGetNames appends, and
// copies them out by length. The vector and its strings come from the given allocator, so this
// makes requests of its own: a test that has refusals armed must switch them off before calling
// it, or the expectation inside fails.
std::vector<std::string> Names(ZelProperties *set, ZelAllocator *a)
{
    ZelVector_ZelString names;
    ZelStringVectorConstruct(&names, a);
    EXPECT_TRUE(ZelPropertiesGetNames(set, &names));
    std::vector<std::string> out;
    for (const ZelString *s = names.begin; s != names.end; ++s) out.emplace_back(ZelStringCStr(s), ZelStringLength(s));
    ZelStringVectorDestruct(&names);
    return out;
}

// Adds or replaces one int. The writable flag matters only when the entry is new, because a
// replacement keeps the flag already stored.
bool SetInt(ZelProperties *set, const char *name, int v, bool writable = true)
{
    return ZelPropertiesSetIntCStr(set, name, v, writable);
}

// Gives a pointer into the set, or null when the name is missing, malformed or holds another tag.
// Tests use the null both for "not there" and for "no longer an int".
const ZelInt *GetInt(ZelProperties *set, const char *name) { return ZelPropertiesGetIntCStr(set, name); }

// ---- Names and paths ----

TEST(ZelPropertiesPaths, NestedSetsAreCreatedOnTheWay)
{
    Set s;
    ASSERT_TRUE(SetInt(s.get(), "a.b", 7));
    ASSERT_NE(GetInt(s.get(), "a.b"), nullptr);
    EXPECT_EQ(*GetInt(s.get(), "a.b"), 7);
    ZelPropertyValue *a = ZelPropertiesGetPropertyCStr(s.get(), "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ZelPropertyValueGetType(a), static_cast<ZelUint>(ZEL_PROPERTY_TYPE_properties));
    // The set made on the way is writable, which is what lets later paths through a replace or
    // extend it.
    EXPECT_EQ(a->writable, 1);
    ZelProperties *nested = ZelPropertiesGetPropertiesCStr(s.get(), "a");
    ASSERT_NE(nested, nullptr);
    // Both routes, by name from the outer set and through the value, reach the same stored set;
    // neither hands out a copy.
    EXPECT_EQ(nested, ZelPropertyValueGetProperties(a));
    EXPECT_EQ(Names(nested, s.ledger), std::vector<std::string>{"b"});
    // A nested set draws on the allocator of the set that holds it, so the ledger sees its memory
    // too.
    EXPECT_EQ(ZelPropertiesGetAllocator(nested), s.ledger.get());
}

TEST(ZelPropertiesPaths, SettingThroughAScalarReplacesItByASet)
{
    Set s;
    ASSERT_TRUE(SetInt(s.get(), "a", 1));
    // The path needs a set under a, where an int stands. The int is writable, so it gives way; a
    // read-only one would make the call fail, as AddSetAndTheWritableFlag shows.
    ASSERT_TRUE(SetInt(s.get(), "a.b", 2));
    // The name a still exists, but its tag is now that of a nested set, so the int getter finds
    // nothing.
    EXPECT_EQ(GetInt(s.get(), "a"), nullptr);
    ASSERT_NE(GetInt(s.get(), "a.b"), nullptr);
    EXPECT_EQ(*GetInt(s.get(), "a.b"), 2);
    EXPECT_EQ(Names(ZelPropertiesGetPropertiesCStr(s.get(), "a"), s.ledger), std::vector<std::string>{"b"});
}

TEST(ZelPropertiesPaths, SettingThroughASetKeepsItsOtherEntries)
{
    Set s;
    ASSERT_TRUE(SetInt(s.get(), "a.c", 3));
    ASSERT_TRUE(SetInt(s.get(), "a.b", 2));
    ASSERT_NE(GetInt(s.get(), "a.c"), nullptr);
    EXPECT_EQ(*GetInt(s.get(), "a.c"), 3);
    EXPECT_EQ(*GetInt(s.get(), "a.b"), 2);
    // Replacing a value deeper down rebuilds the nested sets on the way.
    ASSERT_TRUE(SetInt(s.get(), "a.x.y", 9));
    // The first call on a.x.y inserted y, this one replaces it. The rebuild must carry c across,
    // and it means that pointers into a taken earlier can't be relied on after such a call.
    ASSERT_TRUE(SetInt(s.get(), "a.x.y", 10));
    EXPECT_EQ(*GetInt(s.get(), "a.x.y"), 10);
    EXPECT_EQ(*GetInt(s.get(), "a.c"), 3);
}

TEST(ZelPropertiesPaths, MalformedNamesFail)
{
    Set s;
    // With a.b present, names such as "a." or "a.b." have a valid beginning. They would succeed if
    // an empty last segment were ignored instead of refused.
    ASSERT_TRUE(SetInt(s.get(), "a.b", 1));
    // Each name has an empty segment at the start, in the middle or at the end. Set, lookup and
    // remove must all refuse it.
    for (const char *name : {"", ".a", "a.", "a..b", ".", "a.b."}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SetInt(s.get(), name, 2));
        EXPECT_EQ(ZelPropertiesGetPropertyCStr(s.get(), name), nullptr);
        EXPECT_FALSE(ZelPropertiesRemovePropertyCStr(s.get(), name));
    }
    EXPECT_FALSE(SetInt(s.get(), nullptr, 2));
    // Refused names leave no trace: no entry with an empty name appears, and a.b is neither
    // changed nor turned into a set by the attempt on "a.b.".
    EXPECT_EQ(Names(s.get(), s.ledger), std::vector<std::string>{"a"});
    EXPECT_EQ(*GetInt(s.get(), "a.b"), 1);
}

TEST(ZelPropertiesPaths, SixtyThreeSegmentsAtMost)
{
    Set s;
    // Builds a path of the given number of segments: path(3) is "s0.s1.s2", so path(63) ends in
    // s62 and path(64) in s63.
    auto path = [](int segments) {
        std::string p = "s0";
        for (int i = 1; i < segments; ++i) p += ".s" + std::to_string(i);
        return p;
    };
    const std::string longest = path(63), tooLong = path(64);
    ASSERT_TRUE(SetInt(s.get(), longest.c_str(), 63));
    ASSERT_NE(GetInt(s.get(), longest.c_str()), nullptr);
    EXPECT_EQ(*GetInt(s.get(), longest.c_str()), 63);
    // The longer path runs through s62, which holds a writable int and could otherwise be replaced
    // by a set. The refusal therefore comes from the number of segments alone.
    EXPECT_FALSE(SetInt(s.get(), tooLong.c_str(), 64));
    EXPECT_EQ(GetInt(s.get(), tooLong.c_str()), nullptr);
}

TEST(ZelPropertiesPaths, EscapedDotsStayInTheSegment)
{
    Set s;
    // The C++ literal stands for the four characters a, backslash, dot, b. The backslash keeps the
    // dot from splitting the name.
    ASSERT_TRUE(SetInt(s.get(), "a\\.b", 1));
    // The stored name keeps its backslash, so a lookup must use the same escaped spelling, and
    // callers that list names get it escaped.
    EXPECT_EQ(Names(s.get(), s.ledger), std::vector<std::string>{"a\\.b"});
    ASSERT_NE(GetInt(s.get(), "a\\.b"), nullptr);
    EXPECT_EQ(GetInt(s.get(), "a.b"), nullptr);
    // Three segments: x, then a\.b, then c. An escaped dot in the middle must not disturb the
    // split at the plain dots around it.
    ASSERT_TRUE(SetInt(s.get(), "x.a\\.b.c", 2));
    EXPECT_EQ(Names(ZelPropertiesGetPropertiesCStr(s.get(), "x"), s.ledger), std::vector<std::string>{"a\\.b"});
    EXPECT_EQ(*GetInt(s.get(), "x.a\\.b.c"), 2);
}

TEST(ZelPropertiesPaths, OpeningBracketEndsALookupButNotASetOrRemove)
{
    Set s;
    ASSERT_TRUE(SetInt(s.get(), "list[0]", 5));
    EXPECT_EQ(Names(s.get(), s.ledger), std::vector<std::string>{"list[0]"});
    // The entry exists, as Names has just shown, yet a lookup stops at the unescaped bracket and
    // so can't reach it under its own name.
    EXPECT_EQ(ZelPropertiesGetPropertyCStr(s.get(), "list[0]"), nullptr);
    // This is a second entry beside list[0], since the backslash is part of the stored name. Only
    // this one can be found by a lookup.
    ASSERT_TRUE(SetInt(s.get(), "list\\[0]", 6));
    EXPECT_NE(GetInt(s.get(), "list\\[0]"), nullptr) << "an escaped bracket is an ordinary character";
    // Removal reads the bracket as an ordinary character, so it takes exactly list[0] and leaves
    // the escaped name in place.
    EXPECT_TRUE(ZelPropertiesRemovePropertyCStr(s.get(), "list[0]"));
    EXPECT_EQ(Names(s.get(), s.ledger), std::vector<std::string>{"list\\[0]"});
}

// ---- Adding, replacing, removing ----

TEST(ZelPropertiesEntries, AddSetAndTheWritableFlag)
{
    Set s;
    ZelPropertyValue one, two;
    ZelPropertyValueConstructInt(&one, 1, true);
    // The flags differ on purpose: n starts from the writable value and fixed from the read-only
    // one, so each shows what the stored flag decides, whatever flag the incoming value has.
    ZelPropertyValueConstructInt(&two, 2, false);
    ASSERT_TRUE(ZelPropertiesAddPropertyCStr(s.get(), "n", &one));
    // Adding never replaces, even though the stored n is writable. The same value goes in below
    // through the set call.
    EXPECT_FALSE(ZelPropertiesAddPropertyCStr(s.get(), "n", &two));
    EXPECT_EQ(*GetInt(s.get(), "n"), 1);
    ASSERT_TRUE(ZelPropertiesSetPropertyCStr(s.get(), "n", &two));
    EXPECT_EQ(*GetInt(s.get(), "n"), 2);
    EXPECT_EQ(ZelPropertiesGetPropertyCStr(s.get(), "n")->writable, 1) << "a replacement keeps the old flag";

    ASSERT_TRUE(ZelPropertiesAddPropertyCStr(s.get(), "fixed", &two));
    EXPECT_FALSE(ZelPropertiesSetPropertyCStr(s.get(), "fixed", &one));
    EXPECT_FALSE(SetInt(s.get(), "fixed.below", 3)) << "nor can a path go through it";
    EXPECT_EQ(*GetInt(s.get(), "fixed"), 2);
    // The flag guards against replacement, not removal, so a read-only entry can be taken out. The
    // second removal then finds nothing and returns false.
    EXPECT_TRUE(ZelPropertiesRemovePropertyCStr(s.get(), "fixed"));
    EXPECT_EQ(ZelPropertiesGetPropertyCStr(s.get(), "fixed"), nullptr);
    EXPECT_FALSE(ZelPropertiesRemovePropertyCStr(s.get(), "fixed"));
}

TEST(ZelPropertiesEntries, ReplacingKeepsThePlace)
{
    Set s;
    ASSERT_TRUE(SetInt(s.get(), "n", 1));
    // Kept across the replacement on purpose. The new value goes into the existing entry, so for a
    // top-level int a pointer taken earlier stays good and reads the new number.
    const ZelInt *p = GetInt(s.get(), "n");
    ASSERT_TRUE(SetInt(s.get(), "n", 5));
    EXPECT_EQ(GetInt(s.get(), "n"), p);
    EXPECT_EQ(*p, 5);
}

TEST(ZelPropertiesEntries, VectorsAreAddedNeverReplaced)
{
    Set s;
    ZelVector_ZelPropertyValue v;
    ZelVector_ZelPropertyValueConstruct(&v, s.ledger);
    ZelPropertyValue e;
    ZelPropertyValueConstructCStr(&e, "element", true, s.ledger);
    ASSERT_TRUE(ZelVector_ZelPropertyValuePushBack(&v, &e));
    // The vector holds its own copy of the element, so the original can go at once.
    ZelPropertyValueDestruct(&e);
    ASSERT_TRUE(ZelPropertiesSetVectorCStr(s.get(), "v", &v, true));
    // Fails although the stored vector is writable, because this setter adds and never replaces.
    // To exchange a vector, the old one has to be removed first.
    EXPECT_FALSE(ZelPropertiesSetVectorCStr(s.get(), "v", &v, true));
    ZelPropertyValue *stored = ZelPropertiesGetPropertyCStr(s.get(), "v");
    ZelVector_ZelPropertyValue *copy = ZelPropertyValueGetVector(stored);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(ZelVector_ZelPropertyValueSize(copy), 1u);
    EXPECT_NE(copy->begin, v.begin) << "a deep copy";
    EXPECT_STREQ(ZelStringCStr(ZelPropertyValueGetString(copy->begin)), "element");
    // The copy reaches down to the strings: element records and their character buffers are both
    // separate, so destroying v leaves the stored vector whole.
    EXPECT_NE(ZelPropertyValueGetString(copy->begin)->buf, ZelPropertyValueGetString(v.begin)->buf);
    ZelVector_ZelPropertyValueDestruct(&v);
}

TEST(ZelPropertiesEntries, RemovingWithAndWithoutPruning)
{
    Set s;
    ASSERT_TRUE(SetInt(s.get(), "a.b", 1));
    EXPECT_TRUE(ZelPropertiesRemovePropertyCStr(s.get(), "a.b"));
    ASSERT_NE(ZelPropertiesGetPropertiesCStr(s.get(), "a"), nullptr) << "without pruning a stays, empty";
    EXPECT_TRUE(Names(ZelPropertiesGetPropertiesCStr(s.get(), "a"), s.ledger).empty());

    ASSERT_TRUE(SetInt(s.get(), "x.y", 1));
    ASSERT_TRUE(SetInt(s.get(), "x.z", 2));
    Str xy("x.y", s.ledger), xz("x.z", s.ledger), nope("x.nope", s.ledger), through("x.y.deeper", s.ledger);
    // The functions with a trailing underscore expect the caller to hold the mutex and to pass
    // depth 0. They are called directly here because the C string wrapper just used doesn't prune.
    ZelMutexLock(&s.set.mutex);
    EXPECT_TRUE(ZelPropertiesRemoveProperty_(xy.get(), s.get(), true, 0));
    EXPECT_NE(ZelPropertiesGetProperty_(xz.get(), s.get(), 0), nullptr) << "x still holds z";
    EXPECT_FALSE(ZelPropertiesRemoveProperty_(nope.get(), s.get(), true, 0));
    EXPECT_FALSE(ZelPropertiesRemoveProperty_(through.get(), s.get(), true, 0)) << "z is no set";
    // This takes the last entry out of x, so pruning drops x as well. The earlier removal of y had
    // to leave x alone because z was still in it.
    EXPECT_TRUE(ZelPropertiesRemoveProperty_(xz.get(), s.get(), true, 0));
    ZelMutexUnlock(&s.set.mutex);
    // The empty a from the first part survives: pruning follows the path being removed and doesn't
    // sweep up other empty sets.
    EXPECT_EQ(Names(s.get(), s.ledger), std::vector<std::string>{"a"}) << "the emptied x went with its last entry";
}

TEST(ZelPropertiesEntries, NamesInAscendingByteOrder)
{
    Set s;
    // The name with byte 0xff tells signed from unsigned comparison. As an unsigned byte it sorts
    // after "ab"; as a signed char it would be -1 and come before "aa". The others show upper case
    // before lower case and a prefix before its extensions.
    for (const char *n : {"b", "a", "ab", "B", "a\xff", "aa"}) ASSERT_TRUE(SetInt(s.get(), n, 1));
    EXPECT_EQ(Names(s.get(), s.ledger), (std::vector<std::string>{"B", "a", "aa", "ab", "a\xff", "b"}));
}

TEST(ZelPropertiesEntries, NamesAreAppendedAndAFailureClearsThem)
{
    Set s;
    for (const char *n : {"one", "two", "three"}) ASSERT_TRUE(SetInt(s.get(), n, 1));
    // The vector has a ledger apart from the set's, so refusing its requests can't touch the set
    // itself.
    ZelLedgerAllocator names;
    ZelVector_ZelString v;
    ZelStringVectorConstruct(&v, names);
    Str first("first", names);
    ASSERT_TRUE(ZelStringVectorPushBack(&v, first.get()));
    ASSERT_TRUE(ZelPropertiesGetNames(s.get(), &v));
    // One name was there already and three are appended behind it in ascending order: first, one,
    // three, two.
    ASSERT_EQ(ZelStringVectorSize(&v), 4u);
    EXPECT_STREQ(ZelStringCStr(&v.begin[1]), "one");
    names.refuseAll();
    EXPECT_FALSE(ZelPropertiesGetNames(s.get(), &v));
    // On failure the whole vector is emptied, including "first", which was there before the call.
    // A caller that appends to a filled vector must be ready to lose the earlier names too.
    EXPECT_EQ(ZelStringVectorSize(&v), 0u);
    names.refuseNone();
    ZelStringVectorDestruct(&v);
}

// The map against std::map: random inserts and removals keep the order and the balance.
int CheckSubtree(const ZelMapNode_ZelString__ZelPropertyValue *n, const ZelMapNode_ZelString__ZelPropertyValue *parent)
{
    // An empty subtree has height 0, so a leaf comes out as 1 + max(0, 0) = 1. The recursion hands
    // each node down as the expected parent of its children and hands heights back up.
    if (n == nullptr) return 0;
    EXPECT_EQ(n->parent, parent);
    // Each node knows the slot that points to it, a child pointer of its parent or the root of the
    // map. Rotations and removals have to update it along with parent and height, or a later
    // change would write through the wrong slot.
    EXPECT_EQ(*n->link, n);
    const int l = CheckSubtree(n->left, n), r = CheckSubtree(n->right, n);
    EXPECT_LE(std::abs(l - r), 1) << "AVL balance";
    EXPECT_EQ(n->height, 1 + std::max(l, r));
    return n->height;
}

TEST(ZelPropertiesEntries, MapStaysOrderedAndBalancedAgainstStdMap)
{
    Set s;
    std::map<std::string, int> reference;
    // The fixed seed makes every run perform the same steps, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int step = 0; step < 3000; ++step) {
        // Only 400 names for 3000 steps, so the run mixes fresh insertions with replacements, and
        // removals of present names with removals of absent ones.
        const std::string key = "k" + std::to_string(rng() % 400);
        if (rng() % 3 == 0) {
            // std::map::erase by key returns 0 or 1, which must agree with whether the set found
            // something to remove.
            EXPECT_EQ(ZelPropertiesRemovePropertyCStr(s.get(), key.c_str()), reference.erase(key) == 1);
        } else {
            const int v = static_cast<int>(rng() % 1000);
            ASSERT_TRUE(SetInt(s.get(), key.c_str(), v));
            reference[key] = v;
        }
        // Walking the whole tree is costly next to one change, so it happens at steps 0, 100 and
        // so on up to 2900. The final check after the loop covers the last steps.
        if (step % 100 == 0) {
            ASSERT_EQ(s.set.map.size, reference.size());
            CheckSubtree(s.set.map.root, nullptr);
            // CheckSubtree proves only that some slot pointing to the root is recorded. This pins
            // it to the root field of the map itself; for an empty map both sides are null.
            EXPECT_EQ(s.set.map.root == nullptr ? nullptr : s.set.map.root->link, s.set.map.root ? &s.set.map.root : nullptr);
        }
    }
    std::vector<std::string> keys;
    for (const auto &[k, v] : reference) {
        keys.push_back(k);
        ASSERT_NE(GetInt(s.get(), k.c_str()), nullptr);
        EXPECT_EQ(*GetInt(s.get(), k.c_str()), v);
    }
    // std::map iterates in the order of std::string, which compares bytes as unsigned values. That
    // is the order the set promises, so the lists must match element by element.
    EXPECT_EQ(Names(s.get(), s.ledger), keys);
    CheckSubtree(s.set.map.root, nullptr);
}

// ---- Values ----

TEST(ZelPropertyValues, GettersMatchOnlyTheirTag)
{
    ZelLedgerAllocator a;
    ZelPropertyValue v[7];
    ZelPropertyValueConstructBool(&v[0], true, true);
    ZelPropertyValueConstructInt(&v[1], -5, true);
    ZelPropertyValueConstructUint(&v[2], 5u, true);
    // All bits set, so that a size cut down to fewer bits on the way in or out would show. The
    // int64 value below likewise doesn't fit in 32 bits and is negative.
    ZelPropertyValueConstructSizeT(&v[3], ~ZelSizeT{0}, true);
    ZelPropertyValueConstructFloat64(&v[4], 2.5, true);
    ZelPropertyValueConstructInt64(&v[5], -(ZelInt64{1} << 40), true);
    ZelPropertyValueConstructCStr(&v[6], "text", true, a);
    // The expected tag of each v[i], in the same order as the constructions above. Below, a getter
    // must succeed for its own index alone, so there is no conversion between related types such
    // as int and uint.
    const ZelUint tags[] = {0, 1, 4, 6, 8, 9, 11};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ZelPropertyValueGetType(&v[i]), tags[i]);
        EXPECT_EQ(ZelPropertyValueGetBoolPtr(&v[i]) != nullptr, i == 0);
        EXPECT_EQ(ZelPropertyValueGetIntPtr(&v[i]) != nullptr, i == 1);
        EXPECT_EQ(ZelPropertyValueGetUintPtr(&v[i]) != nullptr, i == 2);
        EXPECT_EQ(ZelPropertyValueGetFloat64Ptr(&v[i]) != nullptr, i == 4);
        // No value here has the 32-bit float tag, and the 64-bit one at index 4 must not pass for
        // it.
        EXPECT_EQ(ZelPropertyValueGetFloat32Ptr(&v[i]), nullptr);
        EXPECT_EQ(ZelPropertyValueGetString(&v[i]) != nullptr, i == 6);
        EXPECT_EQ(ZelPropertyValueGetProperties(&v[i]), nullptr);
        EXPECT_EQ(ZelPropertyValueGetVector(&v[i]), nullptr);
        // These stay uninitialised because only the returned pointer is examined in the loop. The
        // copied values are checked separately afterwards.
        ZelBool b;
        ZelInt n;
        ZelUint u;
        ZelSizeT z;
        ZelInt64 t;
        EXPECT_EQ(ZelPropertyValueGetBool(&v[i], &b) != nullptr, i == 0);
        EXPECT_EQ(ZelPropertyValueGetInt(&v[i], &n) != nullptr, i == 1);
        EXPECT_EQ(ZelPropertyValueGetUint(&v[i], &u) != nullptr, i == 2);
        EXPECT_EQ(ZelPropertyValueGetSizeT(&v[i], &z) != nullptr, i == 3);
        EXPECT_EQ(ZelPropertyValueGetInt64(&v[i], &t) != nullptr, i == 5);
    }
    ZelBool b = false;
    ZelPropertyValueGetBool(&v[0], &b);
    EXPECT_TRUE(b);
    ZelSizeT z = 0;
    ZelPropertyValueGetSizeT(&v[3], &z);
    EXPECT_EQ(z, ~ZelSizeT{0}) << "full width";
    ZelInt64 t = 0;
    ZelPropertyValueGetInt64(&v[5], &t);
    EXPECT_EQ(t, -(ZelInt64{1} << 40));
    ZelString out;
    // The target is a constructed string before the copy goes into it, and it is still destroyed
    // as one after the second call, which fails on the int.
    ZelStringConstructDefault(&out, a);
    ASSERT_NE(ZelPropertyValueGetStringCopy(&v[6], &out), nullptr);
    EXPECT_STREQ(ZelStringCStr(&out), "text");
    EXPECT_EQ(ZelPropertyValueGetStringCopy(&v[1], &out), nullptr);
    ZelStringDestruct(&out);
    for (auto &x : v) ZelPropertyValueDestruct(&x);
}

TEST(ZelPropertyValues, AssignmentAcrossTagsAndTheWritableFlag)
{
    ZelLedgerAllocator a;
    ZelProperties nested;
    ZelPropertiesConstruct(&nested, a);
    ASSERT_TRUE(SetInt(&nested, "inner", 4));
    ZelPropertyValue kinds[4];
    ZelPropertyValueConstructInt(&kinds[0], 1, true);
    ZelPropertyValueConstructCStr(&kinds[1], "a string long enough to live on the heap", true, a);
    // The value copies the set, so nested and kinds[2] are destroyed independently at the end. The
    // same goes for vec and kinds[3].
    ZelPropertyValueConstructProperties(&kinds[2], &nested, true);
    ZelVector_ZelPropertyValue vec;
    ZelVector_ZelPropertyValueConstruct(&vec, a);
    ASSERT_TRUE(ZelVector_ZelPropertyValuePushBack(&vec, &kinds[1]));
    ZelPropertyValueConstructVector(&kinds[3], &vec, true);
    ZelVector_ZelPropertyValueDestruct(&vec);
    // Every kind over every kind: the result equals a fresh copy of the source.
    for (int to = 0; to < 4; ++to) {
        for (int from = 0; from < 4; ++from) {
            SCOPED_TRACE(std::to_string(from) + " over " + std::to_string(to));
            ZelPropertyValue target;
            // A fresh target for each of the 16 pairs, so no assignment starts from what an
            // earlier one left. The pairs include each kind over itself, where old and new payload
            // have the same form.
            ASSERT_NE(ZelPropertyValueConstructCopy(&target, &kinds[to]), nullptr);
            ASSERT_EQ(ZelPropertyValueAssign(&target, &kinds[from]), &target);
            EXPECT_EQ(target.type, kinds[from].type);
            EXPECT_EQ(target.writable, 1);
            if (from == 1) {
                EXPECT_STREQ(ZelStringCStr(ZelPropertyValueGetString(&target)), ZelStringCStr(ZelPropertyValueGetString(&kinds[1])));
            }
            if (from == 2) {
                EXPECT_EQ(*GetInt(ZelPropertyValueGetProperties(&target), "inner"), 4);
            }
            if (from == 3) {
                EXPECT_EQ(ZelVector_ZelPropertyValueSize(ZelPropertyValueGetVector(&target)), 1u);
            }
            ZelPropertyValueDestruct(&target);
        }
    }
    ZelPropertyValue locked;
    ZelPropertyValueConstructInt(&locked, 9, false);
    // Assigning to a read-only value returns null and must leave both tag and payload alone, even
    // when the source is of a kind that needs storage.
    EXPECT_EQ(ZelPropertyValueAssign(&locked, &kinds[1]), nullptr);
    EXPECT_EQ(locked.type, static_cast<ZelUint>(ZEL_PROPERTY_TYPE_int));
    EXPECT_EQ(locked.value.intValue, 9);
    for (auto &k : kinds) ZelPropertyValueDestruct(&k);
    ZelPropertiesDestruct(&nested);
}

// Runs `attempt` with the k-th request from now refused, k = 1, 2, ... until it runs through.
// `attempt` builds what it needs (with refusals off), calls arm() right before the operation
// under test, and returns whether that operation succeeded.
template <typename Attempt>
void ForEachRefusalAfterSetUp(ZelLedgerAllocator &ledger, Attempt &&attempt)
{
    // The bound only keeps an operation that never succeeds from looping forever; reaching it is
    // reported as a failure.
    for (std::size_t k = 1; k < 1000; ++k) {
        std::size_t armedAt = 0;
        // Captures by reference, so the copy of this lambda that the attempt receives still writes
        // armedAt of this round. Counting from here keeps the set-up requests out of the
        // numbering.
        auto arm = [&] {
            armedAt = ledger.requests();
            ledger.refuseNth(k);
        };
        const bool ok = attempt(arm);
        // Counts every request since arming, including those an attempt makes while checking its
        // result. If the operation needs 3 and the checks 2, rounds 4 and 5 already succeed but
        // the loop goes on until k = 6.
        const std::size_t made = ledger.requests() - armedAt;
        ledger.refuseNone();
        // Holds for failed rounds too, so a failing operation must free whatever it had built, and
        // the attempt must destroy all that it set up.
        EXPECT_EQ(ledger.outstanding(), 0u) << "round " << k;
        // Success alone isn't enough to stop: fewer than k requests means the refusal was never
        // reached, so no later k can hit anything new.
        if (ok && made < k) return;
    }
    ADD_FAILURE() << "never ran through";
}

TEST(ZelPropertyValues, RefusedCopiesLeaveTheTargetAsItWas)
{
    ZelLedgerAllocator ledger;
    // These are the kinds whose copy takes storage and can therefore fail. Each is assigned both
    // over an int and over a value of its own kind.
    for (ZelUint kind : {ZEL_PROPERTY_TYPE_string, ZEL_PROPERTY_TYPE_properties, ZEL_PROPERTY_TYPE_vector}) {
        for (bool sameKind : {false, true}) {
            SCOPED_TRACE(std::to_string(kind) + (sameKind ? " over the same kind" : " over an int"));
            ForEachRefusalAfterSetUp(ledger, [&](auto arm) {
                ZelProperties set;
                ZelPropertiesConstruct(&set, ledger);
                SetInt(&set, "x.y", 1);
                ZelPropertyValue element;
                ZelPropertyValueConstructCStr(&element, "a string long enough to live on the heap", true, ledger);
                ZelVector_ZelPropertyValue vec;
                ZelVector_ZelPropertyValueConstruct(&vec, ledger);
                ZelVector_ZelPropertyValuePushBack(&vec, &element);
                // Two elements, so that a refusal can also strike after the first has been copied.
                // The target vector gets just one, which lets its size tell the old contents from
                // the new.
                ZelVector_ZelPropertyValuePushBack(&vec, &element);
                auto build = [&](ZelPropertyValue *v) {
                    if (kind == ZEL_PROPERTY_TYPE_string)
                        return ZelPropertyValueConstructCStr(v, "another string long enough for the heap", true, ledger);
                    if (kind == ZEL_PROPERTY_TYPE_properties) return ZelPropertyValueConstructProperties(v, &set, true);
                    return ZelPropertyValueConstructVector(v, &vec, true);
                };
                ZelPropertyValue source, target;
                EXPECT_NE(build(&source), nullptr);
                if (sameKind) {
                    // For strings this copy is already the target wanted. For the other two kinds
                    // it is destroyed again and replaced by a value built from small contents that
                    // differ from the source.
                    EXPECT_NE(ZelPropertyValueConstructCopy(&target, &element), nullptr);
                    if (kind != ZEL_PROPERTY_TYPE_string) {
                        ZelPropertyValueDestruct(&target);
                        ZelProperties small;
                        ZelPropertiesConstruct(&small, ledger);
                        // The source set holds x.y and the target kept, so finding kept after a
                        // refusal proves that the old set is still there.
                        SetInt(&small, "kept", 1);
                        if (kind == ZEL_PROPERTY_TYPE_properties) {
                            ZelPropertyValueConstructProperties(&target, &small, true);
                        } else {
                            ZelVector_ZelPropertyValue one;
                            ZelVector_ZelPropertyValueConstruct(&one, ledger);
                            ZelVector_ZelPropertyValuePushBack(&one, &element);
                            ZelPropertyValueConstructVector(&target, &one, true);
                            ZelVector_ZelPropertyValueDestruct(&one);
                        }
                        ZelPropertiesDestruct(&small);
                    }
                } else {
                    ZelPropertyValueConstructInt(&target, 77, true);
                }
                // Everything above had to succeed; from here on, only the assignment and what
                // follows it count towards the refused request.
                arm();
                const bool ok = ZelPropertyValueAssign(&target, &source) != nullptr;
                if (ok) {
                    EXPECT_EQ(target.type, kind);
                } else if (!sameKind) {
                    EXPECT_EQ(target.type, static_cast<ZelUint>(ZEL_PROPERTY_TYPE_int));
                    // The int must survive in full. An assignment that changed the tag or payload
                    // before its copy was complete would show here.
                    EXPECT_EQ(target.value.intValue, 77);
                } else {
                    EXPECT_EQ(target.type, kind) << "the old contents stay whole";
                    if (kind == ZEL_PROPERTY_TYPE_properties) {
                        EXPECT_NE(GetInt(ZelPropertyValueGetProperties(&target), "kept"), nullptr);
                    } else if (kind == ZEL_PROPERTY_TYPE_vector) {
                        EXPECT_EQ(ZelVector_ZelPropertyValueSize(ZelPropertyValueGetVector(&target)), 1u);
                    } else {
                        EXPECT_STREQ(ZelStringCStr(ZelPropertyValueGetString(&target)),
                                     "a string long enough to live on the heap");
                    }
                }
                ledger.refuseNone();
                ZelPropertyValueDestruct(&target);
                ZelPropertyValueDestruct(&source);
                ZelVector_ZelPropertyValueDestruct(&vec);
                ZelPropertyValueDestruct(&element);
                ZelPropertiesDestruct(&set);
                return ok;
            });
        }
    }
}

// A shared object whose deleter counts its calls.
int gDeleted = 0;
void CountingDeleter(void *object, ZelAllocator *allocator)
{
    // The object goes back to the allocator with the size it was requested with, so this must stay
    // in step with the allocation in the test below.
    ++gDeleted;
    ZelAllocatorDeallocate(allocator, object, sizeof(int));
}

TEST(ZelPropertyValues, SharedAndWeakPointersCountTheirCopies)
{
    ZelLedgerAllocator a;
    // The counter is global, so it is reset in case the test runs more than once in a process.
    gDeleted = 0;
    auto *object = static_cast<int *>(ZelAllocatorAllocate(a, sizeof(int)));
    ZelSharedPtr shared;
    ASSERT_NE(ZelSharedPtrConstruct(&shared, object, a, CountingDeleter), nullptr);
    {
        Set s;
        ASSERT_TRUE(ZelPropertiesSetSharedPtrCStr(s.get(), "p", &shared, true));
        // One use belongs to shared and one to the stored value. Any use taken by the setter in
        // passing must be gone again, or the count would be 3.
        EXPECT_EQ(ZelSharedPtrGetUseCount(&shared), 2);
        ZelSharedPtr *stored = ZelPropertiesGetSharedPtrCStr(s.get(), "p");
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(ZelSharedPtrGet(stored), object);

        ZelPropertyValue copy;
        ASSERT_NE(ZelPropertyValueConstructCopy(&copy, ZelPropertiesGetPropertyCStr(s.get(), "p")), nullptr);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&shared), 3);
        ZelPropertyValueDestruct(&copy);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&shared), 2);

        ZelPropertyValue weak;
        ZelPropertyValueConstructWeakPtr(&weak, &shared, true);
        // The weak count stands at 1 while there are no weak values, as the check after their
        // destruction shows, so the first weak value raises it to 2.
        EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(shared.ref), 2);
        ZelPropertyValue weakCopy;
        ZelPropertyValueConstructCopy(&weakCopy, &weak);
        EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(shared.ref), 3);
        ZelPropertyValueAssign(&weakCopy, &weak); // same block: no count changes
        EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(shared.ref), 3);
        ZelPropertyValueDestruct(&weakCopy);
        ZelPropertyValueDestruct(&weak);
        EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(shared.ref), 1);

        // Replacing the pointer by another kind releases its use.
        ASSERT_TRUE(SetInt(s.get(), "p", 1));
        // The use held by the stored value has to be released when the int takes its place,
        // leaving only shared. Storing the pointer again then brings the count back to 2.
        EXPECT_EQ(ZelSharedPtrGetUseCount(&shared), 1);
        ASSERT_TRUE(ZelPropertiesSetSharedPtrCStr(s.get(), "p", &shared, true));
        EXPECT_EQ(ZelSharedPtrGetUseCount(&shared), 2);
    }
    EXPECT_EQ(ZelSharedPtrGetUseCount(&shared), 1) << "the set's destruction released its use";
    EXPECT_EQ(gDeleted, 0);
    // This is the last use, so the deleter runs now and exactly once. It had not run when the set
    // went, since shared still held the object.
    ZelSharedPtrDestruct(&shared);
    EXPECT_EQ(gDeleted, 1);
}

TEST(ZelPropertyValues, TypedSettersAndGetters)
{
    Set s;
    Str flag("flag", s.ledger), ratio("ratio", s.ledger), title("title", s.ledger), n("n", s.ledger);
    Str text("hello", s.ledger);
    int target = 0;
    ASSERT_TRUE(ZelPropertiesSetBool(s.get(), flag.get(), true, true));
    ASSERT_TRUE(ZelPropertiesSetFloat64(s.get(), ratio.get(), 0.25, true));
    ASSERT_TRUE(ZelPropertiesSetString(s.get(), title.get(), text.get(), true));
    ASSERT_TRUE(ZelPropertiesSetInt(s.get(), n.get(), -3, true));
    ASSERT_TRUE(ZelPropertiesSetUintCStr(s.get(), "u", 7u, true));
    ASSERT_TRUE(ZelPropertiesSetSizeTCStr(s.get(), "z", 1u << 20, true));
    // The address is stored as it is and the set doesn't own what it points to, so a local
    // variable will do.
    ASSERT_TRUE(ZelPropertiesSetVoidPtrCStr(s.get(), "pointer", &target, true));
    // 0.25 is exact in binary, which makes comparison for equality sound here.
    EXPECT_EQ(*ZelPropertiesGetFloat64CStr(s.get(), "ratio"), 0.25);
    EXPECT_STREQ(ZelStringCStr(ZelPropertiesGetString(s.get(), title.get())), "hello");
    EXPECT_EQ(*ZelPropertiesGetIntCStr(s.get(), "n"), -3);
    EXPECT_EQ(*ZelPropertiesGetUintCStr(s.get(), "u"), 7u);
    EXPECT_EQ(*ZelPropertiesGetSizeTCStr(s.get(), "z"), ZelSizeT{1} << 20);
    EXPECT_EQ(*ZelPropertiesGetVoidPtrCStr(s.get(), "pointer"), &target);
    // Wrong tags and missing names give nothing.
    EXPECT_EQ(ZelPropertiesGetIntCStr(s.get(), "u"), nullptr);
    EXPECT_EQ(ZelPropertiesGetUintCStr(s.get(), "n"), nullptr);
    EXPECT_EQ(ZelPropertiesGetString(s.get(), flag.get()), nullptr);
    EXPECT_EQ(ZelPropertiesGetSizeTCStr(s.get(), "missing"), nullptr);
    EXPECT_EQ(ZelPropertiesGetVoidPtrCStr(s.get(), "n"), nullptr);
    EXPECT_EQ(ZelPropertiesGetSharedPtrCStr(s.get(), "n"), nullptr);
    EXPECT_EQ(ZelPropertiesGetFloat64CStr(s.get(), "n"), nullptr);
    EXPECT_EQ(ZelPropertiesGetPropertiesCStr(s.get(), "n"), nullptr);
    const ZelPropertyValue *c = ZelPropertiesGetPropertyConstCStr(&s.set, "flag");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->type, static_cast<ZelUint>(ZEL_PROPERTY_TYPE_bool));
}

// A lookup needs no memory: a job that looks up what it works on finds it while the allocator
// refuses everything, in nested sets too, and asks the allocator for nothing.
TEST(ZelPropertiesEntries, LookupsFindTheirValuesWhileEveryAllocationIsRefused)
{
    Set s;
    int target = 0;
    ASSERT_TRUE(SetInt(s.get(), "n", -3));
    ASSERT_TRUE(ZelPropertiesSetUintCStr(s.get(), "user.jobs.count", 7u, true));
    ASSERT_TRUE(ZelPropertiesSetVoidPtrCStr(s.get(), "user.jobs.owner", &target, true));
    ASSERT_TRUE(ZelPropertiesSetSizeTCStr(s.get(), "a\\.b", 9u, true));
    // Built before the requests are counted and refused, since the string itself may need memory.
    // The typed lookups below take C strings, and this one covers the call that takes a ZelString.
    Str nested("user.jobs.count", s.ledger);
    const std::size_t before = s.ledger.requests();
    s.ledger.refuseAll();
    ASSERT_NE(GetInt(s.get(), "n"), nullptr);
    EXPECT_EQ(*GetInt(s.get(), "n"), -3);
    ASSERT_NE(ZelPropertiesGetUintCStr(s.get(), "user.jobs.count"), nullptr);
    EXPECT_EQ(*ZelPropertiesGetUintCStr(s.get(), "user.jobs.count"), 7u);
    ASSERT_NE(ZelPropertiesGetVoidPtrCStr(s.get(), "user.jobs.owner"), nullptr);
    EXPECT_EQ(*ZelPropertiesGetVoidPtrCStr(s.get(), "user.jobs.owner"), &target);
    // A lookup may also end on a set created on the way, not only on a value at the end of a path.
    EXPECT_NE(ZelPropertiesGetPropertiesCStr(s.get(), "user.jobs"), nullptr);
    EXPECT_NE(ZelPropertiesGetPropertyConstCStr(s.get(), "user"), nullptr);
    ASSERT_NE(ZelPropertiesGetSizeTCStr(s.get(), "a\\.b"), nullptr);
    ASSERT_NE(ZelPropertiesGetProperty(s.get(), nested.get()), nullptr);
    EXPECT_EQ(ZelPropertiesGetProperty(s.get(), nested.get())->value.uintValue, 7u);
    // What is not there, or is not a set on the way, is still nothing.
    EXPECT_EQ(ZelPropertiesGetUintCStr(s.get(), "user.jobs.missing"), nullptr);
    // n is an int, so the path can't go on through it. A lookup just reports null, where setting
    // the same path would replace the writable int by a set.
    EXPECT_EQ(ZelPropertiesGetUintCStr(s.get(), "n.count"), nullptr);
    EXPECT_EQ(ZelPropertiesGetUintCStr(s.get(), "user..count"), nullptr);
    s.ledger.refuseNone();
    // Finding the values is not enough: an equal count shows that the lookups worked without
    // asking at all.
    EXPECT_EQ(s.ledger.requests(), before) << "a lookup asked the allocator for memory";
}

// ---- Sets ----

TEST(ZelPropertiesSets, CopyAndAssignAreDeep)
{
    Set s;
    ASSERT_TRUE(SetInt(s.get(), "a.b", 1));
    ASSERT_TRUE(SetInt(s.get(), "c", 2));
    ZelProperties copy;
    ASSERT_EQ(ZelPropertiesConstructCopy(&copy, s.get()), &copy);
    // Changes the source two levels down after copying. The copy still reads 1, so it shares no
    // nested set with the source.
    ASSERT_TRUE(SetInt(s.get(), "a.b", 10));
    EXPECT_EQ(*GetInt(&copy, "a.b"), 1);
    EXPECT_EQ(Names(&copy, s.ledger), (std::vector<std::string>{"a", "c"}));

    Set other;
    ASSERT_TRUE(SetInt(other.get(), "z", 26));
    ASSERT_EQ(ZelPropertiesAssign(other.get(), &copy), other.get());
    // Assignment replaces the contents and doesn't merge, so z is gone. The two sets here also
    // draw on different allocators.
    EXPECT_EQ(Names(other.get(), other.ledger), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(*GetInt(other.get(), "a.b"), 1);
    EXPECT_EQ(ZelPropertiesAssign(other.get(), other.get()), other.get());
    ZelPropertiesDestruct(&copy);

    // Assigning a set nested inside the destination.
    ZelProperties *inner = ZelPropertiesGetPropertiesCStr(s.get(), "a");
    // The source is owned by the destination and goes away with its old contents, so the copy must
    // be complete before those are freed. With a.b = 10 the result is b = 10 at the top level, and
    // inner must not be used afterwards.
    ASSERT_EQ(ZelPropertiesAssign(s.get(), inner), s.get());
    EXPECT_EQ(Names(s.get(), s.ledger), std::vector<std::string>{"b"});
    EXPECT_EQ(*GetInt(s.get(), "b"), 10);
}

TEST(ZelPropertiesSets, RefusedChangesLeaveTheSetAsItWas)
{
    ZelLedgerAllocator ledger;
    // Into an empty set, and beside an entry of an existing nested set.
    ForEachRefusalAfterSetUp(ledger, [&](auto arm) {
        ZelProperties target;
        ZelPropertiesConstruct(&target, ledger);
        arm();
        // The path needs the sets x and y before z can go in. A refusal at any point must not
        // leave an empty x or x.y behind.
        const bool ok = SetInt(&target, "x.y.z", 5);
        // The checks that follow allocate as well, through Names, so a refusal still pending must
        // be cancelled first.
        ledger.refuseNone();
        if (ok) {
            EXPECT_EQ(*GetInt(&target, "x.y.z"), 5);
        }
        else EXPECT_TRUE(Names(&target, ledger).empty());
        ZelPropertiesDestruct(&target);
        return ok;
    });
    ForEachRefusalAfterSetUp(ledger, [&](auto arm) {
        ZelProperties target;
        ZelPropertiesConstruct(&target, ledger);
        SetInt(&target, "x.y.z", 5);
        arm();
        const bool ok = SetInt(&target, "x.y.w", 6);
        ledger.refuseNone();
        // Checked whether or not the call went through: the existing z lies in the very set that
        // is being extended and must be there either way.
        EXPECT_EQ(*GetInt(&target, "x.y.z"), 5);
        EXPECT_EQ(GetInt(&target, "x.y.w") != nullptr, ok);
        ZelPropertiesDestruct(&target);
        return ok;
    });
    // Copying and assigning whole sets.
    ForEachRefusalAfterSetUp(ledger, [&](auto arm) {
        ZelProperties source, copy;
        ZelPropertiesConstruct(&source, ledger);
        SetInt(&source, "a.b.c", 1);
        SetInt(&source, "d", 2);
        SetInt(&source, "e", 3);
        arm();
        // If this returns null, copy was never constructed and must not be destroyed. The count of
        // outstanding memory then shows whether the entries already copied were released.
        const bool ok = ZelPropertiesConstructCopy(&copy, &source) != nullptr;
        ledger.refuseNone();
        if (ok) {
            EXPECT_EQ(*GetInt(&copy, "a.b.c"), 1);
            ZelPropertiesDestruct(&copy);
        }
        ZelPropertiesDestruct(&source);
        return ok;
    });
    ForEachRefusalAfterSetUp(ledger, [&](auto arm) {
        ZelProperties source, target;
        ZelPropertiesConstruct(&source, ledger);
        ZelPropertiesConstruct(&target, ledger);
        SetInt(&source, "a.b.c", 1);
        SetInt(&source, "d", 2);
        SetInt(&target, "kept", 3);
        arm();
        const bool ok = ZelPropertiesAssign(&target, &source) != nullptr;
        ledger.refuseNone();
        // All or nothing: either both names of the source or the untouched old one, never a
        // mixture.
        EXPECT_EQ(Names(&target, ledger), ok ? (std::vector<std::string>{"a", "d"}) : std::vector<std::string>{"kept"});
        ZelPropertiesDestruct(&target);
        ZelPropertiesDestruct(&source);
        return ok;
    });
}

// Listeners record what they hear as text.
struct Heard {
    std::vector<std::string> events;
};

// Shortens a value for the event text: "-" for null, the number for an int, otherwise t and the
// tag. A nested set has tag 12 and becomes t12.
std::string Describe(const ZelPropertyValue *v)
{
    if (v == nullptr) return "-";
    if (v->type == ZEL_PROPERTY_TYPE_int) return std::to_string(v->value.intValue);
    return "t" + std::to_string(v->type);
}

void Record(ZelPropertyListener *l, ZelProperties *, const ZelString *name, const ZelPropertyValue *oldValue,
            const ZelPropertyValue *newValue)
{
    // An event reads phase, name, old value, new value, as in "0 n 1 2". The text is made at once,
    // so no pointer to a name or value is kept beyond the callback.
    static_cast<Heard *>(l->context)->events.push_back(std::to_string(l->phase) + " " + ZelStringCStr(name) + " " +
                                                       Describe(oldValue) + " " + Describe(newValue));
}

TEST(ZelPropertiesListeners, HearEveryChangeBeforeAndAfter)
{
    // Lives outside the inner block because destroying the set still calls the listeners, which
    // write here.
    Heard heard;
    {
        Set s;
        ZelPropertyListener before{1, {}, 0, Record, &heard}, after{1, {}, 1, Record, &heard};
        ASSERT_TRUE(ZelPropertiesAddListener(s.get(), &before));
        ASSERT_TRUE(ZelPropertiesAddListener(s.get(), &after));
        ASSERT_TRUE(SetInt(s.get(), "n", 1));
        // The replacement happens in place, so after the change the old value pointer already
        // shows the new number and the event is "1 n 2 2". A listener that needs the old value
        // must read it in the phase before.
        ASSERT_TRUE(SetInt(s.get(), "n", 2));
        ASSERT_TRUE(SetInt(s.get(), "a.b", 3));
        // The listener of the outer set hears the full name a.b, but both values are the nested
        // set a and not the ints 3 and 4.
        ASSERT_TRUE(SetInt(s.get(), "a.b", 4));
        ASSERT_TRUE(ZelPropertiesRemovePropertyCStr(s.get(), "n"));
        EXPECT_EQ(heard.events, (std::vector<std::string>{
                                    "0 n - 1", "1 n - 1",     // insertion: the segment
                                    "0 n 1 2", "1 n 2 2",     // replacement
                                    "0 a - t12", "1 a - t12", // a new nested set
                                    "0 a.b t12 t12", "1 a.b t12 t12", // replacement through it: the whole name
                                    "0 n 2 -", "1 n - -",     // removal
                                }));
        // Clears the record so that only the events of the destruction remain. By then a is the
        // sole entry, since n has been removed.
        heard.events.clear();
    }
    EXPECT_EQ(heard.events, (std::vector<std::string>{"0 a t12 -", "1 a - -"})) << "destruction removes with notice";
}

TEST(ZelPropertiesListeners, ANamedListenerHearsOnlyItsName)
{
    Heard heard;
    Set s;
    // With anyName clear the name field is used, so it has to be a constructed string before the
    // listener is added.
    ZelPropertyListener named{0, {}, 1, Record, &heard};
    ZelStringConstructCStr(&named.name, "watched", s.ledger);
    ASSERT_TRUE(ZelPropertiesAddListener(s.get(), &named));
    ZelStringDestruct(&named.name); // the set keeps its own copy
    ASSERT_TRUE(SetInt(s.get(), "other", 1));
    ASSERT_TRUE(SetInt(s.get(), "watched", 2));
    EXPECT_EQ(heard.events, std::vector<std::string>{"1 watched - 2"});
    // Callback and context together identify the listener, so the caller needs no handle to it.
    // The second call finds no match and returns false.
    EXPECT_TRUE(ZelPropertiesRemoveListener(s.get(), Record, &heard));
    EXPECT_FALSE(ZelPropertiesRemoveListener(s.get(), Record, &heard));
    ASSERT_TRUE(SetInt(s.get(), "watched", 3));
    EXPECT_EQ(heard.events.size(), 1u);
}

// A listener that changes the set it listens to, on the same thread.
void Reenter(ZelPropertyListener *l, ZelProperties *set, const ZelString *name, const ZelPropertyValue *,
             const ZelPropertyValue *)
{
    // The two changes below call this listener again, for victim and for echo. The test on the
    // name stops the recursion there. They also lock the mutex again on the same thread, which
    // works because it is recursive.
    if (std::string(ZelStringCStr(name)) == "trigger") {
        ZelPropertiesRemovePropertyCStr(set, "victim");
        SetInt(set, "echo", 1);
    }
    (void)l;
}

TEST(ZelPropertiesListeners, MayChangeTheSetFromTheCallback)
{
    Set s;
    ASSERT_TRUE(SetInt(s.get(), "victim", 1));
    // Both entries are made before the listener is added, so the callback fires first on the
    // replacement further down.
    ASSERT_TRUE(SetInt(s.get(), "trigger", 1));
    ZelPropertyListener l{1, {}, 0, Reenter, nullptr};
    ASSERT_TRUE(ZelPropertiesAddListener(s.get(), &l));
    // While this replacement is under way, the callback removes one entry and inserts another,
    // which can reshape the tree around trigger. The value 2 must still land in the right entry.
    ASSERT_TRUE(SetInt(s.get(), "trigger", 2));
    EXPECT_EQ(Names(s.get(), s.ledger), (std::vector<std::string>{"echo", "trigger"}));
    EXPECT_EQ(*GetInt(s.get(), "trigger"), 2);
}

} // namespace

namespace {

// Writers on their own names and a reader of the names, on one set at once.
// The ledger keeps no lock: threads allocate from the process heap.
using zeltest::HeapAllocate;
using zeltest::HeapDeallocate;

TEST(ThreadsZelProperties, ConcurrentChangesAndReads)
{
    ZelAllocator heap = {HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    ZelProperties set;
    ASSERT_EQ(ZelPropertiesConstruct(&set, &heap), &set);
    constexpr int kWriters = 4, kRounds = 200;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // Captures w by value because the loop goes on changing it while the thread runs. The set
        // and the allocator are shared by reference.
        threads.emplace_back([&, w] {
            const std::string base = "w" + std::to_string(w);
            for (int i = 0; i < kRounds; ++i) {
                EXPECT_TRUE(SetInt(&set, (base + ".n").c_str(), i));
                // The names rotate through m0, m1 and m2, so insertions and removals of m0 mix
                // with replacements. Each writer stays under its own w, yet all of them change the
                // one outer set.
                EXPECT_TRUE(SetInt(&set, (base + ".m" + std::to_string(i % 3)).c_str(), i));
                if (i % 10 == 0) ZelPropertiesRemovePropertyCStr(&set, (base + ".m0").c_str());
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            ZelVector_ZelString names;
            ZelStringVectorConstruct(&names, &heap);
            EXPECT_TRUE(ZelPropertiesGetNames(&set, &names));
            // Every entry lies under one of w0 to w3, so there are never more than four top-level
            // names. There may be fewer while writers are still starting, hence an upper bound and
            // not an exact count.
            EXPECT_LE(ZelStringVectorSize(&names), static_cast<ZelSizeT>(kWriters));
            ZelStringVectorDestruct(&names);
        }
    });
    // The pointers from GetInt are read without the mutex, so all writers must have finished
    // before the checks below and before the set is destroyed.
    for (auto &t : threads) t.join();
    for (int w = 0; w < kWriters; ++w) {
        const ZelInt *n = GetInt(&set, ("w" + std::to_string(w) + ".n").c_str());
        ASSERT_NE(n, nullptr);
        // Nothing removes an n entry, so each holds what its writer stored in the last round, 199.
        EXPECT_EQ(*n, kRounds - 1);
    }
    ZelPropertiesDestruct(&set);
}

} // namespace
