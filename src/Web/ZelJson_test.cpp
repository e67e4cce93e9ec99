#include "Web/ZelJson.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/ZelCommaLocale.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTestText.h"

namespace {

using zeltest::Str;

class Json : public ::testing::Test {
protected:
    // Parse and write back; "FAIL" when the parse fails.
    std::string RoundTrip(const std::string &text)
    {
        ZelJson j;
        if (ZelJsonConstruct(&j, text.c_str(), ledger) == nullptr) return "FAIL";
        std::string out = Write(&j);
        ZelJsonDestruct(&j);
        return out;
    }
    std::string Write(const ZelJson *j)
    {
        ZelString s;
        ZelStringConstructDefault(&s, ledger);
        EXPECT_TRUE(ZelJsonSerialize(j, &s));
        std::string out = Str(&s);
        ZelStringDestruct(&s);
        return out;
    }
    ZelLedgerAllocator ledger;
};

TEST_F(Json, OnlyAnObjectOrArrayParsesTrailingCommasAndTextAreToleratedMalformedTextFails)
{
    struct Case {
        std::string text, written;
    } const cases[] = {
        {"", "FAIL"},
        {"  \t\n", "FAIL"},
        {"1", "FAIL"},
        {"\"s\"", "FAIL"},
        {"true", "FAIL"},
        {"  {}", "{}"},
        {"[ ]", "[]"},
        {"[]", "[]"},
        {"{\"a\":1,}", "{\"a\":1}"},
        {"[1,2,]", "[1,2]"},
        {"[1] trailing text", "[1]"},
        {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
        {"{\"a\":", "FAIL"},
        {"[1,", "FAIL"},
        {"[-0.50e1]", "[-0.50e1]"},
        {"[tx]", "FAIL"},
        {"[t,1]", "FAIL"},
        {"[truex]", "FAIL"},
        {"[\"\\u0041\\u00e9\"]", "[\"A\xC3\xA9\"]"},
        // A surrogate pair is its one character; a lone or reversed surrogate is refused.
        {"[\"\\ud83d\\ude00\"]", "[\"\xF0\x9F\x98\x80\"]"},
        {"[\"a\\uD800\\uDFFFb\"]", "[\"a\xF0\x90\x8F\xBF" "b\"]"},
        {"[\"\\ud83d\"]", "FAIL"},
        {"[\"\\ud83dx\"]", "FAIL"},
        {"[\"\\ude00\\ud83d\"]", "FAIL"},
        {"[\"\\ud83d\\u0041\"]", "FAIL"},
        {"[\"\\ud83d\\ud83d\"]", "FAIL"},
        {"[\"\\ud83d\\ude", "FAIL"},
        {"[\"a\\u0000b\"]", "[\"ab\"]"},
        {"[\"\\q\"]", "FAIL"},
        {"[\"\\u12\"]", "FAIL"},
        // Escape digits are read as strtol reads them: up to the first byte that is not one.
        {"[\"\\u41zz\"]", "[\"A\"]"},
        {"[\"\\u 0x4\"]", "[\"\\u0004\"]"},
        // A name written with and without escapes is one member.
        {"{\"ab\":1,\"\\u0061b\":2}", "{\"ab\":2}"},
        {"[\"/\\t\"]", "[\"\\/\\t\"]"},
        {"{,}", "FAIL"},
        {"[,1]", "FAIL"},
        {"[1 2]", "FAIL"},
        {"{\"a\" 1}", "FAIL"},
        {"{:1}", "FAIL"},
        {"{\"a\":1:2}", "FAIL"},
        {"[+1, 0x10, 007, -Infinity]", "[+1,0x10,007,-Infinity]"},
        {"[1.,.5,-0x1p3,1e5,1E+2,-0.0]", "[1.,.5,-0x1p3,1e5,1E+2,-0.0]"},
        {"[1e, 2]", "FAIL"},
        {"{\"a\":12,\"b\":-3.25e-2}", "{\"a\":12,\"b\":-3.25e-2}"},
        {"[INF,infinity,NAN,-nan]", "[INF,infinity,NAN,-nan]"},
        {"[nan]", "FAIL"},
        {"[null,true,false]", "[null,true,false]"},
        {"[\"\x01\x1f\"]", "[\"\\u0001\\u001f\"]"},
        {"{\"q\\\"\\n\":[]}", "{\"q\\\"\\n\":[]}"},
        {"\v[]", "FAIL"},
        {"[\"unterminated]", "FAIL"},
    };
    for (const Case &c : cases) EXPECT_EQ(RoundTrip(c.text), c.written) << c.text;
}

TEST_F(Json, NestingDeeperThan128Fails)
{
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(RoundTrip(nested(128)), nested(128));
    EXPECT_EQ(RoundTrip(nested(129)), "FAIL");
    EXPECT_EQ(RoundTrip(std::string(100000, '[')), "FAIL");
    std::string objects;
    for (int i = 0; i < 129; ++i) objects += "{\"a\":";
    objects += "1" + std::string(129, '}');
    EXPECT_EQ(RoundTrip(objects), "FAIL");
}

// The member order rule, as a model: buckets are ZelStringHash modulo a prime count; a new name
// goes after the members of its bucket or at the end; growth relinks in list order, each member
// in front of those already relinked into its bucket.
struct OrderModel {
    std::vector<std::string> list;
    unsigned buckets = 2;
    static unsigned Hash(const std::string &s)
    {
        unsigned h = 0;
        for (signed char c : s) h = h * 33u + static_cast<unsigned>(static_cast<int>(c));
        return h;
    }
    unsigned Bucket(const std::string &s) const { return Hash(s) % buckets; }
    void Grow(size_t need)
    {
        static const unsigned kPrimes[] = {2, 3, 7, 17, 31, 61, 127, 257, 509, 1021, 2053, 4093, 8191};
        if (buckets >= need) return;
        for (unsigned p : kPrimes)
            if (p >= need) {
                buckets = p;
                break;
            }
        std::vector<std::string> old = list;
        list.clear();
        for (const std::string &s : old) {
            auto first = std::find_if(list.begin(), list.end(), [&](const std::string &t) { return Bucket(t) == Bucket(s); });
            list.insert(first, s);
        }
    }
    void Set(const std::string &s)
    {
        Grow(list.size() + 1);
        if (std::find(list.begin(), list.end(), s) != list.end()) return;
        auto last = list.end();
        for (auto it = list.begin(); it != list.end(); ++it)
            if (Bucket(*it) == Bucket(s)) last = it + 1;
        list.insert(last, s);
    }
};

TEST_F(Json, MembersFollowTheBucketRule)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        OrderModel model;
        ZelJson j;
        ASSERT_NE(ZelJsonConstructObject(&j, ledger), nullptr);
        // Up to 300 members, so that the buckets grow through several primes; names repeat.
        int n = 1 + static_cast<int>(rng() % (round % 4 == 0 ? 300 : 40));
        std::string text = "{";
        for (int i = 0; i < n; ++i) {
            std::string name = "k" + std::to_string(rng() % static_cast<unsigned>(n * 3 / 4 + 1));
            model.Set(name);
            ASSERT_TRUE(ZelJsonObjectAddInt64(&j, name.c_str(), i));
            text += (i != 0 ? ",\"" : "\"") + name + "\":" + std::to_string(i);
        }
        text += "}";
        std::vector<std::string> order;
        ZelJsonObjectForEach(
            &j,
            [](const ZelString *name, const ZelJson *, void *data) {
                static_cast<std::vector<std::string> *>(data)->push_back(Str(name));
                return ZelBool(true);
            },
            &order);
        EXPECT_EQ(order, model.list) << round;
        // The parser stores the same members in the same order, with the later value of a name.
        ZelJson parsed;
        ASSERT_NE(ZelJsonConstruct(&parsed, text.c_str(), ledger), nullptr);
        EXPECT_EQ(Write(&parsed), Write(&j)) << text;
        ZelJsonDestruct(&parsed);
        // A copy keeps the order and writes the same text.
        ZelJson copy;
        ASSERT_NE(ZelJsonConstructCopy(&copy, &j), nullptr);
        EXPECT_EQ(Write(&copy), Write(&j));
        ZelJsonDestruct(&copy);
        ZelJsonDestruct(&j);
    }
}

// Objects of one document that repeat, or nearly repeat, an earlier object's names: each keeps
// the order its own names give. "ab" and "bA" have one hash; "k0".."k19" run past the shapes an
// object's order is remembered for.
TEST_F(Json, RepeatedObjectShapesKeepTheirOwnOrder)
{
    std::vector<std::vector<std::string>> shapes = {
        {"id", "participants", "video", "audio", "tags", "note"},
        {"id", "participants", "video", "audio", "tags", "muted"}, // the same first names
        {"id", "participants", "video"},
        {"ab", "bA", "c"},
        {"ab", "ab", "c"},
        {"bA", "ab", "c"},
        {"x", "y"},
        {"y", "x"},
        {"caf\xC3\xA9", "\xC3\xA9t\xC3\xA9", "na\xC3\xAFve"}, // bytes above 127 hash as signed values
    };
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) many.push_back("k" + std::to_string(i));
    shapes.push_back(many);
    std::mt19937 rng(11);
    std::vector<const std::vector<std::string> *> picked;
    std::string text = "[";
    for (int i = 0; i < 200; ++i) {
        const auto *names = &shapes[rng() % shapes.size()];
        picked.push_back(names);
        text += i != 0 ? ",{" : "{";
        for (size_t k = 0; k < names->size(); ++k)
            text += (k != 0 ? ",\"" : "\"") + (*names)[k] + "\":" + std::to_string(k);
        text += "}";
    }
    text += "]";
    ZelJson parsed;
    ASSERT_NE(ZelJsonConstruct(&parsed, text.c_str(), ledger), nullptr);
    ASSERT_EQ(ZelJsonArrayGetSize(&parsed), picked.size());
    for (size_t i = 0; i < picked.size(); ++i) {
        OrderModel model;
        for (const std::string &name : *picked[i]) model.Set(name);
        std::vector<std::string> order;
        ZelJsonObjectForEach(
            ZelJsonArrayAt(&parsed, i),
            [](const ZelString *name, const ZelJson *, void *data) {
                static_cast<std::vector<std::string> *>(data)->push_back(Str(name));
                return ZelBool(true);
            },
            &order);
        EXPECT_EQ(order, model.list) << i;
        for (const std::string &name : model.list)
            EXPECT_NE(ZelJsonObjectGetMember(ZelJsonArrayAt(&parsed, i), name.c_str()), nullptr) << name;
    }
    ZelJsonDestruct(&parsed);
}

TEST_F(Json, AddersGettersAndCopies)
{
    ZelJson j;
    ASSERT_NE(ZelJsonConstructEmptyObject(&j, ledger), nullptr);
    EXPECT_TRUE(ZelJsonObjectAddInt64(&j, "i", -5));
    EXPECT_TRUE(ZelJsonObjectAddUint64(&j, "u", UINT64_MAX));
    EXPECT_TRUE(ZelJsonObjectAddBool(&j, "t", 1));
    EXPECT_TRUE(ZelJsonObjectAddBool(&j, "f", 2));
    EXPECT_TRUE(ZelJsonObjectAddString(&j, "s", "a\"b"));
    ZelJson arr;
    ASSERT_NE(ZelJsonConstruct(&arr, "[1.5e1]", ledger), nullptr);
    EXPECT_TRUE(ZelJsonArrayAppend(&arr, &j));
    EXPECT_FALSE(ZelJsonArrayAppend(&j, &arr));
    EXPECT_FALSE(ZelJsonObjectAddInt64(&arr, "x", 1));
    EXPECT_TRUE(ZelJsonObjectAddMember(&j, "arr", &arr));
    EXPECT_EQ(ZelJsonGetType(ZelJsonObjectGetMember(&j, "i")), ZEL_JSONTYPE_Number);
    EXPECT_EQ(Str(static_cast<ZelString *>(ZelJsonObjectGetMember(&j, "i")->payload)), "-5");
    EXPECT_EQ(Str(static_cast<ZelString *>(ZelJsonObjectGetMember(&j, "u")->payload)), "18446744073709551615");
    EXPECT_EQ(ZelJsonGetType(ZelJsonObjectGetMember(&j, "t")), ZEL_JSONTYPE_True);
    EXPECT_EQ(ZelJsonGetType(ZelJsonObjectGetMember(&j, "f")), ZEL_JSONTYPE_False);
    EXPECT_EQ(Str(ZelJsonGetString(ZelJsonObjectGetMember(&j, "s"))), "a\"b");
    EXPECT_EQ(ZelJsonObjectGetMember(&j, "missing"), nullptr);
    EXPECT_EQ(ZelJsonObjectGetMember(&arr, "i"), nullptr);
    EXPECT_EQ(ZelJsonGetNumber(ZelJsonArrayAt(&arr, 0)), 15.0);
    EXPECT_EQ(ZelJsonArrayGetSize(&arr), 2u);
    EXPECT_EQ(ZelJsonArrayGetSize(&j), 0u);
    EXPECT_EQ(ZelJsonArrayAt(&j, 0), nullptr);
    EXPECT_EQ(ZelJsonGetString(&arr), nullptr);
    EXPECT_EQ(ZelJsonGetNumber(&j), 0.0);
    // Assigning to itself leaves the value as it was.
    std::string before = Write(&j);
    EXPECT_EQ(ZelJsonAssign(&j, &j), &j);
    EXPECT_EQ(Write(&j), before);
    // ForEach stops at the first false.
    int calls = 0;
    EXPECT_FALSE(ZelJsonObjectForEach(
        &j, [](const ZelString *, const ZelJson *, void *d) { return ZelBool(++*static_cast<int *>(d) < 2); }, &calls));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(ZelJsonObjectForEach(&arr, nullptr, nullptr));
    ZelJsonDestruct(&arr);
    ZelJsonDestruct(&j);
}

// Pending members and elements wait on one stack while nested containers are parsed; a nested
// container whose members outgrow the stack moves it, and what waits below is still whole.
TEST_F(Json, NestedContainersMayMoveWhatWaitsBelowThem)
{
    auto object = [](const std::string &prefix, int n, const std::string &last) {
        std::string out = "{";
        for (int i = 0; i < n; ++i) out += "\"" + prefix + std::to_string(i) + "\":" + std::to_string(i) + ",";
        return out + "\"last\":" + last + "}";
    };
    const std::string inner = object("b", 200, "[" + object("c", 100, "\"s\"") + "]");
    const std::string text = object("a", 40, inner);
    EXPECT_EQ(RoundTrip(text).size(), text.size());
    ZelJson j;
    ASSERT_NE(ZelJsonConstruct(&j, text.c_str(), ledger), nullptr);
    const ZelJson *last = ZelJsonObjectGetMember(ZelJsonObjectGetMember(&j, "last"), "last");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Str(ZelJsonGetString(ZelJsonObjectGetMember(ZelJsonArrayAt(last, 0), "last"))), "s");
    EXPECT_EQ(ZelJsonGetNumber(ZelJsonObjectGetMember(&j, "a39")), 39.0);
    ZelJsonDestruct(&j);
}

// A parsed object keeps its members' names and scalar values in the members' own blocks; replacing,
// adding, copying and destroying work on it as on a built one, and every block goes back with the
// size it was asked with (the ledger checks both).
TEST_F(Json, ParsedMembersChangeAndGoLikeBuiltOnes)
{
    const std::string text = "{\"s\":\"text\",\"n\":-1.5e3,\"\":\"no name\",\"e\":\"\",\"esc\\n\":\"a\\tb\","
                             "\"o\":{\"k\":1},\"a\":[\"x\",2],\"t\":true}";
    struct Case {
        const char *name;
        const char *json; // the new value, parsed from this text's first element
    } const cases[] = {
        {"s", "[\"replaced\"]"}, {"n", "[{\"deep\":[1]}]"}, {"", "[7]"}, {"e", "[\"now\"]"},
        {"esc\n", "[null]"},      {"o", "[\"flat\"]"},       {"new", "[\"added\"]"}, {"t", "[3.25]"},
    };
    for (const Case &c : cases) {
        ZelJson j, v, copy;
        ASSERT_NE(ZelJsonConstruct(&j, text.c_str(), ledger), nullptr);
        ASSERT_NE(ZelJsonConstruct(&v, c.json, ledger), nullptr);
        ASSERT_NE(ZelJsonConstructCopy(&copy, &j), nullptr);
        EXPECT_TRUE(ZelJsonObjectAddMember(&j, c.name, ZelJsonArrayAt(&v, 0)));
        EXPECT_TRUE(ZelJsonObjectAddMember(&copy, c.name, ZelJsonArrayAt(&v, 0)));
        EXPECT_EQ(Write(&j), Write(&copy)) << c.name;
        EXPECT_EQ(Write(ZelJsonObjectGetMember(&j, c.name)), Write(ZelJsonArrayAt(&v, 0)));
        // The old value of an assigned member goes; the member takes a copy.
        ASSERT_NE(ZelJsonAssign(ZelJsonObjectGetMember(&copy, "s"), ZelJsonObjectGetMember(&j, "n")), nullptr);
        EXPECT_EQ(Write(ZelJsonObjectGetMember(&copy, "s")), Write(ZelJsonObjectGetMember(&j, "n")));
        ZelJsonDestruct(&copy);
        ZelJsonDestruct(&v);
        ZelJsonDestruct(&j);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A parsed container keeps its buckets or elements in its own block: growing it past them
// (appending, adding members), replacing its elements, and copies that outlive their source all
// take and give back ordinary blocks, each with the size it was asked with.
TEST_F(Json, ParsedContainersGrowPastTheirParsedStorage)
{
    const std::string text = "{\"a\":[\"x\",1,{\"k\":\"v\"}],\"o\":{\"p\":2,\"q\":\"r\"},\"e\":[],\"n\":{}}";
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelJson j, item, copy;
        if (ZelJsonConstruct(&j, text.c_str(), l) == nullptr) return;
        if (ZelJsonConstruct(&item, "[\"grown\",{\"deep\":[true]}]", l) == nullptr) {
            ZelJsonDestruct(&j);
            return;
        }
        // The copy is made first and outlives the tree it was copied from.
        const bool copied = ZelJsonConstructCopy(&copy, &j) != nullptr;
        // A lookup makes a key, which may be refused too.
        ZelJson *a = ZelJsonObjectGetMember(&j, "a"), *e = ZelJsonObjectGetMember(&j, "e");
        ZelJson *o = ZelJsonObjectGetMember(&j, "o"), *n = ZelJsonObjectGetMember(&j, "n");
        bool ok = a != nullptr && e != nullptr && o != nullptr && n != nullptr;
        for (ZelJson *array : {a, e})
            for (int k = 0; k < 6 && ok; ++k) ok = ZelJsonArrayAppend(array, ZelJsonArrayAt(&item, k % 2));
        for (int k = 0; k < 20 && ok; ++k) ok = ZelJsonObjectAddInt64(k % 2 ? o : n, ("m" + std::to_string(k)).c_str(), k);
        ok = ok && ZelJsonAssign(ZelJsonArrayAt(a, 0), ZelJsonArrayAt(&item, 1)) != nullptr;
        l.refuseNone();
        if (ok) {
            EXPECT_EQ(ZelJsonArrayGetSize(ZelJsonObjectGetMember(&j, "a")), 9u);
            EXPECT_EQ(ZelJsonArrayGetSize(ZelJsonObjectGetMember(&j, "e")), 6u);
            EXPECT_EQ(Write(ZelJsonArrayAt(ZelJsonObjectGetMember(&j, "a"), 0)), "{\"deep\":[true]}");
            EXPECT_EQ(Write(ZelJsonArrayAt(ZelJsonObjectGetMember(&j, "e"), 4)), "\"grown\"");
            EXPECT_EQ(ZelJsonGetNumber(ZelJsonObjectGetMember(ZelJsonObjectGetMember(&j, "o"), "m19")), 19.0);
            EXPECT_EQ(Write(ZelJsonObjectGetMember(ZelJsonObjectGetMember(&j, "o"), "q")), "\"r\"");
        }
        ZelJsonDestruct(&j);
        ZelJsonDestruct(&item);
        if (copied) {
            // The copy grows on its own storage after its source has gone.
            EXPECT_TRUE(ZelJsonArrayAppend(ZelJsonObjectGetMember(&copy, "a"), ZelJsonObjectGetMember(&copy, "o")));
            EXPECT_TRUE(ZelJsonObjectAddBool(ZelJsonObjectGetMember(&copy, "n"), "b", 1));
            EXPECT_EQ(Write(&copy).size(), RoundTrip(text).size() + std::string(",{\"p\":2,\"q\":\"r\"}\"b\":true").size());
            ZelJsonDestruct(&copy);
        }
    });
}

// A parsed document goes whole while nothing can have changed in it, and by a walk once a member
// or element has been handed out for writing: both give back every block (decoded and empty
// texts, members without a name, names given twice, nested containers) with the size it was
// asked with, also when an allocation of the parse is refused.
TEST_F(Json, ParsedDocumentsGoWholeOrByAWalk)
{
    struct Case {
        const char *text;
        const char *member; // replaced through the handed-out value; NULL: the first element
    } const cases[] = {
        {"{\"a\":\"x\\ny\",\"b\":[\"\\u00e9\",\"\",\"\\t\",\"\\u0000\"],\"c\":\"\",\"z\":\"\\u0000\"}", "a"},
        {"{\"\":\"no name\",\"n\":{\"\":-2,\"\\\"\":[]},\"e\":\"\"}", "n"},
        {"{\"d\":{\"k\":\"\\u0041\"},\"d\":\"again\\/\",\"d\":[1]}", "d"},
        {"{\"s\":\"\\b\",\"s\":\"\",\"t\":{\"u\":{\"v\":[[\"\\f\"]]}}}", "t"},
        {"[\"\",\"\\r\",{\"x\":\"\\\\\"},[\"\"],1e5,null]", nullptr},
        {"[[[[[[[[{\"deep\":\"\\n\"},{}]]]]]]],[],{}]", nullptr}, // more containers than a small document lists
    };
    for (const Case &c : cases) {
        const std::string expect = RoundTrip(c.text);
        ASSERT_NE(expect, "FAIL") << c.text;
        ZelForEachRefusal([&](ZelLedgerAllocator &l) {
            ZelJson j;
            if (ZelJsonConstruct(&j, c.text, l) == nullptr) return;
            l.refuseNone();
            ZelString out;
            ZelStringConstructDefault(&out, l);
            EXPECT_TRUE(ZelJsonSerialize(&j, &out));
            EXPECT_EQ(Str(&out), expect);
            ZelStringDestruct(&out);
            ZelJsonDestruct(&j);
        });
        // Replaced through what was handed out: the old value goes at once, the new one with the
        // document.
        ZelJson j, v;
        ASSERT_NE(ZelJsonConstruct(&j, c.text, ledger), nullptr);
        ASSERT_NE(ZelJsonConstruct(&v, "[{\"new\":[\"a\\nb\",\"\"]}]", ledger), nullptr);
        ZelJson *slot = c.member != nullptr ? ZelJsonObjectGetMember(&j, c.member) : ZelJsonArrayAt(&j, 0);
        ASSERT_NE(slot, nullptr);
        ASSERT_NE(ZelJsonAssign(slot, ZelJsonArrayAt(&v, 0)), nullptr);
        EXPECT_NE(Write(&j).find("{\"new\":[\"a\\nb\",\"\"]}"), std::string::npos) << c.text;
        ZelJsonDestruct(&v);
        ZelJsonDestruct(&j);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A tree far larger than its text would suggest (thousands of empty containers, members that are
// all containers) is built across several pieces of storage, also when the allocator's largest
// block is small: it writes back as the same tree does without a limit, gives back everything
// when a request is refused anywhere, and members replaced or grown in any piece (the newest,
// which holds the outer container, included) go with it. A container larger than the allocator's
// largest block fails the parse, whatever else is refused.
TEST_F(Json, TreesBeyondTheirFirstStorageGoWhole)
{
    std::string arrays = "[", objects = "{", grouped = "[";
    for (int i = 0; i < 3000; ++i) {
        arrays += i != 0 ? ",[]" : "[]";
        objects += (i != 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":{\"" + std::to_string(i % 7) + "\":[{}]}";
    }
    for (int g = 0; g < 60; ++g) {
        grouped += g != 0 ? ",[" : "[";
        for (int i = 0; i < 50; ++i) grouped += (i != 0 ? ",[[" : "[[") + std::string(i % 5 == 0 ? "\"s\\n\"" : "1") + "],{}]";
        grouped += "]";
    }
    arrays += "]";
    objects += "}";
    grouped += "]";
    struct Case {
        const std::string *text;
        ZelSizeT maxSize;   // the allocator's largest block; 0: no limit
        const char *member; // replaced through the handed-out value; NULL: the first element
        bool parses;
    } const cases[] = {
        {&arrays, 0, nullptr, true},      {&objects, 0, "k2999", true},   {&grouped, 0, nullptr, true},
        {&grouped, 4096, nullptr, true},  {&arrays, 4096, nullptr, false}, {&objects, 4096, "k0", false},
    };
    const std::string added = "{\"new\":[\"a\\nb\",\"\"]}";
    for (const Case &c : cases) {
        const std::string expect = RoundTrip(*c.text);
        ASSERT_NE(expect, "FAIL");
        bool parsed = false;
        ZelForEachRefusal([&](ZelLedgerAllocator &l) {
            if (c.maxSize != 0) l.setMaxSize(c.maxSize);
            ZelJson j;
            if (ZelJsonConstruct(&j, c.text->c_str(), l) == nullptr) return;
            parsed = true;
            l.refuseNone();
            l.setMaxSize(ZEL_ALLOCATOR_NO_LIMIT);
            ZelString out;
            ZelStringConstructDefault(&out, l);
            EXPECT_TRUE(ZelJsonSerialize(&j, &out));
            EXPECT_EQ(Str(&out), expect);
            ZelStringDestruct(&out);
            ZelJsonDestruct(&j);
        });
        EXPECT_EQ(parsed, c.parses) << c.text->substr(0, 20) << " " << c.maxSize;
        if (!c.parses) continue;
        ZelJson j, v;
        if (c.maxSize != 0) ledger.setMaxSize(c.maxSize);
        ASSERT_NE(ZelJsonConstruct(&j, c.text->c_str(), ledger), nullptr);
        ledger.setMaxSize(ZEL_ALLOCATOR_NO_LIMIT);
        ASSERT_NE(ZelJsonConstruct(&v, ("[" + added + "]").c_str(), ledger), nullptr);
        ZelJson *slot = c.member != nullptr ? ZelJsonObjectGetMember(&j, c.member) : ZelJsonArrayAt(&j, 0);
        ASSERT_NE(slot, nullptr);
        ASSERT_NE(ZelJsonAssign(slot, ZelJsonArrayAt(&v, 0)), nullptr);
        // A second container, made early in the parse, is handed out and grown.
        ZelJson *deep = c.member != nullptr ? ZelJsonObjectGetMember(&j, "k1") : ZelJsonArrayAt(&j, 1);
        ASSERT_NE(deep, nullptr);
        if (ZelJsonGetType(deep) == ZEL_JSONTYPE_Array) {
            ASSERT_TRUE(ZelJsonArrayAppend(deep, ZelJsonArrayAt(&v, 0)));
            EXPECT_EQ(Write(deep).substr(Write(deep).size() - added.size() - 1), added + "]");
        } else {
            ASSERT_TRUE(ZelJsonObjectAddString(deep, "added", "text"));
            EXPECT_NE(Write(deep).find("\"added\":\"text\""), std::string::npos);
        }
        EXPECT_EQ(Write(slot), added);
        ZelJsonDestruct(&v);
        ZelJsonDestruct(&j);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Values handed out for writing, one or several per container, the same one more than once, read
// and then replaced in any order: whatever was put through any of them goes with the document,
// and what was only read stays the document's (the ledger shows every block given back once).
TEST_F(Json, EveryValueHandedOutGoesWithTheDocument)
{
    const char *text = "{\"a\":\"x\",\"b\":[\"y\",{\"k\":1},\"z\"],\"c\":{\"d\":\"w\"},\"e\":2}";
    struct Step {
        const char *member;  // handed out from the top level; NULL: element `index` of "b"
        int index;
        bool replace;        // assigned a value from outside the document
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    } const cases[] = {
        {"one member replaced", {{"a", 0, true}}},
        {"one member read twice, then replaced", {{"c", 0, false}, {"c", 0, false}, {"c", 0, true}}},
        {"one member read, another replaced", {{"e", 0, false}, {"a", 0, true}}},
        {"one member replaced, another read", {{"a", 0, true}, {"e", 0, false}}},
        {"two members replaced", {{"a", 0, true}, {"c", 0, true}}},
        {"one element replaced", {{nullptr, 1, true}}},
        {"one element read, another replaced", {{nullptr, 0, false}, {nullptr, 2, true}}},
        {"three elements replaced", {{nullptr, 2, true}, {nullptr, 0, true}, {nullptr, 1, true}}},
        {"a member and an element replaced", {{"b", 0, false}, {nullptr, 1, true}, {"e", 0, true}}},
    };
    ZelJson added;
    ASSERT_NE(ZelJsonConstruct(&added, "[{\"new\":[\"q\\n\",{\"r\":\"\"}]}]", ledger), nullptr);
    for (const Case &c : cases) {
        const std::size_t before = ledger.outstanding();
        ZelJson j;
        ASSERT_NE(ZelJsonConstruct(&j, text, ledger), nullptr);
        std::size_t replaced = 0;
        for (const Step &s : c.steps) {
            ZelJson *slot = s.member != nullptr ? ZelJsonObjectGetMember(&j, s.member)
                                                : ZelJsonArrayAt(ZelJsonObjectGetMember(&j, "b"), s.index);
            ASSERT_NE(slot, nullptr) << c.what;
            if (s.replace) {
                ASSERT_NE(ZelJsonAssign(slot, ZelJsonArrayAt(&added, 0)), nullptr) << c.what;
                ++replaced;
            }
        }
        const std::string written = Write(&j);
        std::size_t found = 0;
        for (std::size_t at = written.find("{\"new\":"); at != std::string::npos; at = written.find("{\"new\":", at + 1))
            ++found;
        EXPECT_EQ(found, replaced) << c.what << ": " << written;
        ZelJsonDestruct(&j);
        EXPECT_EQ(ledger.outstanding(), before) << c.what;
    }
    ZelJsonDestruct(&added);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// What is added deep inside a parsed tree goes with it, also when a container that took
// something goes first on its own: each change is made at depth, then the tree is destroyed (the
// ledger shows every block given back once).
TEST_F(Json, ChangesDeepInsideAParsedTreeGoWithIt)
{
    const char *text = "{\"a\":{\"b\":[{\"c\":[1,\"s\"]},{\"d\":{}}],\"e\":\"\\t\"},\"f\":[[],[\"x\"]]}";
    ZelJson added;
    ASSERT_NE(ZelJsonConstruct(&added, "[{\"new\":[\"y\\n\",{\"z\":2}]}]", ledger), nullptr);
    const ZelJson *value = ZelJsonArrayAt(&added, 0);
    auto b = [](ZelJson *j) { return ZelJsonObjectGetMember(ZelJsonObjectGetMember(j, "a"), "b"); };
    auto c = [&](ZelJson *j) { return ZelJsonObjectGetMember(ZelJsonArrayAt(b(j), 0), "c"); };
    struct Case {
        const char *what;
        std::function<bool(ZelJson *)> change;
        const char *written;
    } const cases[] = {
        {"an element replaced at depth 4", [&](ZelJson *j) { return ZelJsonAssign(ZelJsonArrayAt(c(j), 1), value) != nullptr; },
         "{\"a\":{\"b\":[{\"c\":[1,{\"new\":[\"y\\n\",{\"z\":2}]}]},{\"d\":{}}],\"e\":\"\\t\"},\"f\":[[],[\"x\"]]}"},
        {"an element appended at depth 4", [&](ZelJson *j) { return ZelJsonArrayAppend(c(j), value); }, nullptr},
        {"a member added to an empty object at depth 4",
         [&](ZelJson *j) { return ZelJsonObjectAddMember(ZelJsonObjectGetMember(ZelJsonArrayAt(b(j), 1), "d"), "m", value); }, nullptr},
        {"a container that took something replaced by its parent's member",
         [&](ZelJson *j) {
             return ZelJsonArrayAppend(c(j), value) &&
                    ZelJsonAssign(ZelJsonObjectGetMember(ZelJsonObjectGetMember(j, "a"), "b"), value) != nullptr;
         },
         "{\"a\":{\"b\":{\"new\":[\"y\\n\",{\"z\":2}]},\"e\":\"\\t\"},\"f\":[[],[\"x\"]]}"},
        {"a container that took something destroyed in place",
         [&](ZelJson *j) {
             ZelJson *f = ZelJsonObjectGetMember(j, "f");
             if (!ZelJsonArrayAppend(ZelJsonArrayAt(f, 0), value)) return false;
             ZelJsonDestruct(f);
             return true;
         },
         "{\"a\":{\"b\":[{\"c\":[1,\"s\"]},{\"d\":{}}],\"e\":\"\\t\"},\"f\":null}"},
    };
    for (const Case &k : cases) {
        ZelJson j;
        ASSERT_NE(ZelJsonConstruct(&j, text, ledger), nullptr);
        ASSERT_TRUE(k.change(&j)) << k.what;
        const std::string written = Write(&j);
        if (k.written != nullptr) {
            EXPECT_EQ(written, k.written) << k.what;
        } else {
            EXPECT_NE(written.find("{\"new\":[\"y\\n\",{\"z\":2}]}"), std::string::npos) << k.what;
        }
        ZelJsonDestruct(&j);
    }
    ZelJsonDestruct(&added);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(Json, RefusedAllocationsFailCleanly)
{
    const std::string text = "{\"a\":[1,2,{\"b\":\"\\u00e9x\",\"c\":[true,null]}],\"d\":\"e\",\"f\":{},\"g\":-1.5}";
    const std::string expect = RoundTrip(text);
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelJson j;
        if (ZelJsonConstruct(&j, text.c_str(), l) == nullptr) return;
        ZelJson c;
        if (ZelJsonConstructCopy(&c, &j) != nullptr) {
            EXPECT_TRUE(ZelJsonObjectAddString(&c, "d", "replaced") || l.refusals() != 0);
            ZelJsonDestruct(&c);
        }
        l.refuseNone();
        std::string s;
        {
            ZelString out;
            ZelStringConstructDefault(&out, l);
            ZelJsonSerialize(&j, &out);
            s = Str(&out);
            ZelStringDestruct(&out);
        }
        EXPECT_EQ(s, expect);
        ZelJsonDestruct(&j);
    });
}

// Numbers are found, kept and read as in the C locale: under a locale whose decimal point is a
// comma, "1.5" is still the number 1.5 (and "1,5" two numbers).
TEST_F(Json, NumbersDoNotFollowTheProcessLocale)
{
    ZelCommaLocale comma;
    ZEL_REQUIRE_PEER(!comma.name().empty(), "a locale with a decimal comma (localedef and Debian package locales)");
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << comma.name(); // the comma locale is in force
    struct Case {
        const char *text, *written;
        double first;
    } const cases[] = {
        {"[1.5,2]", "[1.5,2]", 1.5},
        {"{\"a\":-2.25e1}", "{\"a\":-2.25e1}", -22.5},
        {"[+1.5]", "[+1.5]", 1.5}, // beyond the JSON grammar: the C library's syntax, in the C locale
        {"[.5,1.]", "[.5,1.]", 0.5},
        {"[1,5]", "[1,5]", 1.0},
    };
    for (const Case &c : cases) {
        ZelJson j;
        ASSERT_NE(ZelJsonConstruct(&j, c.text, ledger), nullptr) << c.text;
        EXPECT_EQ(Write(&j), c.written);
        const ZelJson *first = ZelJsonGetType(&j) == ZEL_JSONTYPE_Array ? ZelJsonArrayAt(&j, 0) : ZelJsonObjectGetMember(&j, "a");
        EXPECT_EQ(ZelJsonGetNumber(first), c.first) << c.text;
        ZelJsonDestruct(&j);
    }
}

// Python's json module (Debian's interpreter) as the reference: for every document of the
// corpus, ours parses exactly when Python does, and Python reads what ours writes as the same
// value it read from the document.
TEST_F(Json, AgreesWithPythonJson)
{
    ZEL_REQUIRE_PEER(access("/usr/bin/python3", X_OK) == 0, "/usr/bin/python3 (Debian package python3)");
    std::vector<std::string> docs = {
        "{}", "[]", "{\"a\":1}", "[1,2.5,-3e10,0.1,1E+2,-0]", "{\"nested\":{\"x\":[{\"y\":null}]},\"t\":true,\"f\":false}",
        "[\"esc \\\" \\\\ \\/ \\b \\f \\n \\r \\t\"]", "[\"\\u0041\\u00e9\\u20ac\\uffff\"]", "[\"\xF0\x9F\x98\x80 utf8\"]",
        "{\"dup\":1,\"dup\":2}", "  [ 1 , [ 2 , [ 3 ] ] ]  ", "{\"k\\n\\\"\":\"v\"}", "[123456789012345678901234567890]",
        "[1e400]", "{\"a\":[],\"b\":{},\"c\":\"\"}",
        // refused by both
        "[", "{", "[1 2]", "{\"a\"}", "{\"a\":}", "[\"a]", "{1:2}", "[tru]", "[\"\\x\"]", "[01x]", "{\"a\"::1}", "[,]",
    };
    std::mt19937 rng(11);
    std::function<std::string(int)> gen = [&](int depth) -> std::string {
        int k = static_cast<int>(rng() % (depth > 4 ? 5 : 7));
        switch (k) {
        case 0: return std::to_string(static_cast<int>(rng() % 2000) - 1000);
        case 1: return std::to_string(static_cast<int>(rng() % 100)) + "." + std::to_string(rng() % 1000) + "e" + std::to_string(static_cast<int>(rng() % 10) - 5);
        case 2: {
            std::string s = "\"";
            int n = static_cast<int>(rng() % 8);
            for (int i = 0; i < n; ++i) {
                unsigned c = rng() % 6;
                s += c == 0 ? "\\n" : c == 1 ? "\\u00e9" : c == 2 ? "\\\"" : c == 3 ? "x" : c == 4 ? "\xC3\xA4" : "/";
            }
            return s + "\"";
        }
        case 3: return (rng() % 3 == 0) ? "true" : (rng() % 2 ? "false" : "null");
        case 4: return "\"s" + std::to_string(rng() % 50) + "\"";
        case 5: {
            std::string s = "[";
            int n = static_cast<int>(rng() % 5);
            for (int i = 0; i < n; ++i) s += (i ? "," : "") + gen(depth + 1);
            return s + "]";
        }
        default: {
            std::string s = "{";
            int n = static_cast<int>(rng() % 6);
            for (int i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(rng() % 20) + "\":" + gen(depth + 1);
            return s + "}";
        }
        }
    };
    for (int i = 0; i < 300; ++i) docs.push_back(i % 2 ? "[" + gen(0) + "]" : "{\"r\":" + gen(0) + "}");

    char dir[] = "/tmp/zeljsonXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (size_t i = 0; i < docs.size(); ++i) {
        std::ofstream(std::string(dir) + "/in" + std::to_string(i), std::ios::binary) << docs[i];
        std::ofstream(std::string(dir) + "/out" + std::to_string(i), std::ios::binary) << RoundTrip(docs[i]);
    }
    const std::string script =
        "import json, sys, os\n"
        "d = sys.argv[1]; n = int(sys.argv[2]); bad = 0\n"
        "for i in range(n):\n"
        "    src = open(os.path.join(d, 'in%d' % i), 'rb').read().decode('utf-8')\n"
        "    out = open(os.path.join(d, 'out%d' % i), 'rb').read().decode('utf-8')\n"
        "    try:\n"
        "        ref = json.loads(src)\n"
        "    except ValueError:\n"
        "        ref = None\n"
        "    if out == 'FAIL':\n"
        "        if ref is not None: print('refused but valid:', src); bad += 1\n"
        "        continue\n"
        "    if ref is None: print('accepted but invalid:', src); bad += 1; continue\n"
        "    if json.loads(out) != ref: print('differs:', src, '->', out); bad += 1\n"
        "sys.exit(1 if bad else 0)\n";
    std::string scriptPath = std::string(dir) + "/check.py";
    std::ofstream(scriptPath) << script;
    const zeltest::ProgramResult check =
        zeltest::RunProgram({"/usr/bin/python3", scriptPath, dir, std::to_string(docs.size())});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    for (size_t i = 0; i < docs.size(); ++i) {
        std::remove((std::string(dir) + "/in" + std::to_string(i)).c_str());
        std::remove((std::string(dir) + "/out" + std::to_string(i)).c_str());
    }
    std::remove(scriptPath.c_str());
    rmdir(dir);
}

} // namespace
