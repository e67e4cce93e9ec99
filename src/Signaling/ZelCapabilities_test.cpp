// Capabilities added, merged, removed and updated; session reasons; service records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Signaling/ZelCapabilities.h"
#include "Signaling/ZelService.h"
#include "common/ZelLedgerAllocator.h"

namespace capabilities_test {
namespace {

// A capabilities value written as a list of source ids (with a name suffix to tell versions
// apart: "b'" is source "b" named "'") and connection ids; absent lists are null.
struct Spec {
    const std::vector<const char *> *sources; // "id" or "id'" (the second names a newer version)
    const std::vector<unsigned> *connections;
};

// Builds a value from its short notation. The flags are set even for an empty list, which
// ZelCapabilitiesConstructWithValues would leave absent, so the tests can tell the two apart. On
// failure everything is given back and null returned; the caller destructs only a value it
// received.
ZelCapabilities *Build(ZelCapabilities *c, const Spec &spec, ZelAllocator *a)
{
    if (ZelCapabilitiesConstruct(c, a) == nullptr) return nullptr;
    bool ok = true;
    if (spec.sources != nullptr) {
        c->hasSources = true;
        for (const char *text : *spec.sources) {
            const std::string t(text);
            // The text must not be empty, as back() needs a last character. "b'" becomes id "b"
            // with name "'", while "b" keeps the name the constructor gave it.
            const bool newer = t.back() == '\'';
            ZelString id;
            ok = ok && ZelStringConstructCStr(&id, (newer ? t.substr(0, t.size() - 1) : t).c_str(), a) != nullptr;
            if (!ok) break;
            ZelSource s;
            ok = ZelSourceConstruct(&s, ZEL_SOURCETYPE_InteractiveVideo, &id, a) != nullptr;
            // Given back before the result is looked at, so a refused source does not leave the id
            // behind.
            ZelStringDestruct(&id);
            if (!ok) break;
            if (newer) ok = ZelStringAssignCStr(&s.name, "'") != nullptr;
            ok = ok && ZelVector_ZelSourcePushBack(&c->sources, &s);
            ZelSourceDestruct(&s);
        }
    }
    if (spec.connections != nullptr) {
        c->hasConnections = true;
        for (unsigned id : *spec.connections) {
            ZelConnection conn;
            // ok is tested first, so a failure among the sources or in the previous push stops
            // here without constructing another connection.
            if (!ok || ZelConnectionConstruct(&conn, id, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVP, a) == nullptr) {
                ok = false;
                break;
            }
            // The local connection is destructed whether or not the push worked; a failure on the
            // last id is caught by the check after the loop.
            ok = ZelVector_ZelConnectionPushBack(&c->connections, &conn);
            ZelConnectionDestruct(&conn);
        }
    }
    if (!ok) {
        ZelCapabilitiesDestruct(c);
        return nullptr;
    }
    return c;
}

// Joins id and name without a separator, so the text reads like the Spec notation: id "b" named
// "'" followed by "c" gives "b',c".
std::string SourcesOf(const ZelVector_ZelSource *v)
{
    std::string out;
    for (const ZelSource *s = v->begin; s != v->end; ++s) {
        if (!out.empty()) out += ",";
        out += std::string(ZelStringCStr(&s->id)) + ZelStringCStr(&s->name);
    }
    return out;
}

// Keeps the list's order, which lets a test tell "2,3,1" from "1,2,3".
std::string ConnectionsOf(const ZelVector_ZelConnection *v)
{
    std::string out;
    for (const ZelConnection *c = v->begin; c != v->end; ++c) {
        if (!out.empty()) out += ",";
        out += std::to_string(c->id);
    }
    return out;
}

// The pairs overlap in one id, so {a, b} against {b, c} has one entry on each side alone and one
// in common. kNoSources is a stated but empty list; a null pointer in a Spec means an absent one.
const std::vector<const char *> kAB{"a", "b"};
const std::vector<const char *> kBC{"b", "c"};
const std::vector<const char *> kB2C{"b'", "c"};
const std::vector<const char *> kB{"b"};
const std::vector<const char *> kNoSources{};
const std::vector<unsigned> k12{1, 2};
const std::vector<unsigned> k23{2, 3};

enum class Op { Add, Remove, Merge };

// One operation on two values: result is its return value, and the fields after it describe mine
// afterwards, with lists as text and their flags apart.
struct Case {
    const char *name;
    Op op;
    Spec mine, theirs;
    bool result;
    const char *sources;
    bool hasSources;
    const char *connections;
    bool hasConnections;
};

// Runs each row on freshly built values and checks only mine. Adding {b, c} and {2, 3} to {a, b}
// and {1, 2} gives "a,b,c" and "1,2,3". Two rows fix the less obvious answers: absent sources are
// filled yet answer false, and absent connections are appended and answer true while their flag
// stays false.
TEST(Capabilities, AddRemoveAndMergeByIds)
{
    const Case cases[] = {
        {"add appends what is missing", Op::Add, {&kAB, &k12}, {&kBC, &k23}, true, "a,b,c", true, "1,2,3", true},
        {"add of a known id only", Op::Add, {&kAB, nullptr}, {&kB, nullptr}, false, "a,b", true, "", false},
        {"add to absent sources copies them and answers false", Op::Add, {nullptr, nullptr}, {&kBC, nullptr}, false, "b,c",
         true, "", false},
        {"add connections without setting their flag", Op::Add, {nullptr, nullptr}, {nullptr, &k23}, true, "", false, "2,3",
         false},
        {"remove by id", Op::Remove, {&kAB, &k12}, {&kBC, &k23}, true, "a", true, "1", true},
        {"remove of unknown ids", Op::Remove, {&kAB, &k12}, {&kNoSources, nullptr}, false, "a,b", true, "1,2", true},
        {"merge puts the other's first, replacing namesakes", Op::Merge, {&kAB, &k12}, {&kB2C, &k23}, true, "b',c,a", true,
         "2,3,1", true},
        {"merge into absent lists copies", Op::Merge, {nullptr, nullptr}, {&kB2C, &k23}, true, "b',c", true, "2,3", true},
        {"merge of absent lists changes nothing", Op::Merge, {&kAB, &k12}, {nullptr, nullptr}, true, "a,b", true, "1,2", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the values, so it outlives them, and new for each row.
        ZelLedgerAllocator ledger;
        ZelCapabilities mine, theirs;
        ASSERT_NE(Build(&mine, c.mine, ledger), nullptr);
        ASSERT_NE(Build(&theirs, c.theirs, ledger), nullptr);
        bool result = false;
        switch (c.op) {
        case Op::Add: result = ZelCapabilitiesAdd(&mine, &theirs); break;
        case Op::Remove: result = ZelCapabilitiesRemove(&mine, &theirs); break;
        case Op::Merge: result = ZelCapabilitiesMerge(&mine, &theirs, ledger); break;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(SourcesOf(&mine.sources), c.sources);
        EXPECT_EQ(mine.hasSources, c.hasSources);
        EXPECT_EQ(ConnectionsOf(&mine.connections), c.connections);
        EXPECT_EQ(mine.hasConnections, c.hasConnections);
        ZelCapabilitiesDestruct(&theirs);
        ZelCapabilitiesDestruct(&mine);
    }
}

// value is the text of mine's sources after the update, and the three texts beside it are the
// source outputs; the last line holds the same four for connections.
struct UpdateCase {
    const char *name;
    Spec mine, theirs;
    bool result;
    const char *value, *added, *removed, *kept;
    bool hasSources;
    const char *connections, *addedConnections, *removedConnections, *keptConnections;
};

// Checks the new lists together with all six outputs. In the first row {a, b} becomes {b, c}: c is
// added, a removed and b kept, and the connections move in the same way from {1, 2} to {2, 3}.
TEST(Capabilities, UpdateReportsAddedRemovedAndKept)
{
    // An absent list on the other side removes everything and clears the flag, while two empty
    // lists answer false. In the last row b is kept although its name changed, and kept shows the
    // newer "b'".
    const UpdateCase cases[] = {
        {"both lists", {&kAB, &k12}, {&kBC, &k23}, true, "b,c", "c", "a", "b", true, "2,3", "3", "1", "2"},
        {"other has no sources", {&kAB, nullptr}, {nullptr, nullptr}, true, "", "", "a,b", "", false, "", "", "", ""},
        {"this has none", {nullptr, nullptr}, {&kBC, nullptr}, true, "b,c", "b,c", "", "", true, "", "", "", ""},
        {"both empty lists", {&kNoSources, nullptr}, {&kNoSources, nullptr}, false, "", "", "", "", true, "", "", "", ""},
        {"contents beyond the id are not compared", {&kB, nullptr}, {&kB2C, nullptr}, true, "b',c", "c", "", "b'", true, "",
         "", "", ""},
    };
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        ZelCapabilities mine, theirs;
        ASSERT_NE(Build(&mine, c.mine, ledger), nullptr);
        ASSERT_NE(Build(&theirs, c.theirs, ledger), nullptr);
        ZelVector_ZelSource added, removed, kept;
        ZelVector_ZelConnection addedC, removedC, keptC;
        // The update fills the outputs but does not construct them, so the test constructs all six
        // and destructs them afterwards.
        for (ZelVector_ZelSource *v : {&added, &removed, &kept}) ZelVector_ZelSourceConstruct(v, ledger);
        for (ZelVector_ZelConnection *v : {&addedC, &removedC, &keptC}) ZelVector_ZelConnectionConstruct(v, ledger);
        EXPECT_EQ(ZelCapabilitiesUpdate(&mine, &theirs, &added, &removed, &kept, &addedC, &removedC, &keptC), c.result);
        EXPECT_EQ(SourcesOf(&mine.sources), c.value);
        EXPECT_EQ(SourcesOf(&added), c.added);
        EXPECT_EQ(SourcesOf(&removed), c.removed);
        EXPECT_EQ(SourcesOf(&kept), c.kept);
        EXPECT_EQ(mine.hasSources, c.hasSources);
        EXPECT_EQ(ConnectionsOf(&mine.connections), c.connections);
        EXPECT_EQ(ConnectionsOf(&addedC), c.addedConnections);
        EXPECT_EQ(ConnectionsOf(&removedC), c.removedConnections);
        EXPECT_EQ(ConnectionsOf(&keptC), c.keptConnections);
        for (ZelVector_ZelSource *v : {&added, &removed, &kept}) ZelVector_ZelSourceDestruct(v);
        for (ZelVector_ZelConnection *v : {&addedC, &removedC, &keptC}) ZelVector_ZelConnectionDestruct(v);
        ZelCapabilitiesDestruct(&theirs);
        ZelCapabilitiesDestruct(&mine);
    }
}

// Passes an empty source vector beside a filled connection vector, so one call shows both
// outcomes: sources stay absent and connections are copied.
TEST(Capabilities, ConstructWithValuesSetsFlagsOnlyForNonEmptyVectors)
{
    ZelLedgerAllocator ledger;
    ZelCapabilities full;
    ASSERT_NE(Build(&full, {&kAB, &k12}, ledger), nullptr);
    ZelVector_ZelSource none;
    ZelVector_ZelSourceConstruct(&none, ledger);
    ZelCapabilities c;
    ASSERT_NE(ZelCapabilitiesConstructWithValues(&c, &none, &full.connections, 5000, 3, ledger), nullptr);
    EXPECT_FALSE(c.hasSources);
    EXPECT_TRUE(c.hasConnections);
    EXPECT_EQ(ConnectionsOf(&c.connections), "1,2");
    EXPECT_EQ(c.bandwidth, 5000u);
    EXPECT_EQ(c.option, 3);
    // These three are not arguments; the constructor sets them itself.
    EXPECT_EQ(c.limit, 0u);
    EXPECT_FALSE(c.complete);
    EXPECT_TRUE(c.iceRestartSupported);
    ZelCapabilitiesDestruct(&c);
    ZelVector_ZelSourceDestruct(&none);
    ZelCapabilitiesDestruct(&full);
}

// Repeats the whole life of several values on an allocator that may refuse. Results are not
// compared, since a refusal can shorten any list; each step must leave values that can still be
// destructed, and an early return first gives back what was built.
TEST(CapabilitiesRefusals, ConstructorsCopiesAndUpdatesGiveEverythingBack)
{
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // The inputs live on the refusing allocator too: copies are made on their allocators.
        ZelCapabilities a, b;
        if (Build(&a, {&kAB, &k12}, ledger) == nullptr) return;
        if (Build(&b, {&kB2C, &k23}, ledger) == nullptr) {
            ZelCapabilitiesDestruct(&a);
            return;
        }
        ZelCapabilities c;
        if (ZelCapabilitiesConstructWithValues(&c, &a.sources, &a.connections, 0, 0, ledger) == nullptr) {
            ZelCapabilitiesDestruct(&b);
            ZelCapabilitiesDestruct(&a);
            return;
        }
        // A refused copy does not end the round, so the update below is exercised as well.
        ZelCapabilities copy;
        if (ZelCapabilitiesConstructCopy(&copy, &c) != nullptr) {
            // Runs before the add, so the add meets a list that already went through a merge,
            // possibly with entries skipped.
            ZelCapabilitiesMerge(&copy, &b, ledger);
            ZelCapabilitiesAdd(&copy, &b);
            ZelCapabilitiesDestruct(&copy);
        }
        ZelVector_ZelSource added, removed, kept;
        ZelVector_ZelConnection addedC, removedC, keptC;
        for (ZelVector_ZelSource *v : {&added, &removed, &kept}) ZelVector_ZelSourceConstruct(v, ledger);
        for (ZelVector_ZelConnection *v : {&addedC, &removedC, &keptC}) ZelVector_ZelConnectionConstruct(v, ledger);
        ZelCapabilitiesUpdate(&c, &b, &added, &removed, &kept, &addedC, &removedC, &keptC);
        for (ZelVector_ZelSource *v : {&added, &removed, &kept}) ZelVector_ZelSourceDestruct(v);
        for (ZelVector_ZelConnection *v : {&addedC, &removedC, &keptC}) ZelVector_ZelConnectionDestruct(v);
        ZelCapabilitiesDestruct(&c);
        ZelCapabilitiesDestruct(&b);
        ZelCapabilitiesDestruct(&a);
    });
    EXPECT_GT(rounds, 30u);
}

// The first, a middle and the last text would expose a shifted table. 12 is one past the last
// reason, and -1 checks that negative values are caught too.
TEST(SessionReason, TextsAndQuestionMarkBeyondTheLast)
{
    EXPECT_STREQ(ZelSessionReasonGetString(ZEL_SESSIONREASON_ConnectionFailure), "Connection failure");
    EXPECT_STREQ(ZelSessionReasonGetString(ZEL_SESSIONREASON_Glare), "Rejected due to glare");
    EXPECT_STREQ(ZelSessionReasonGetString(ZEL_SESSIONREASON_TerminateCompleted), "Terminate completed");
    EXPECT_STREQ(ZelSessionReasonGetString(static_cast<ZelSessionReason>(12)), "?");
    EXPECT_STREQ(ZelSessionReasonGetString(static_cast<ZelSessionReason>(-1)), "?");
}

// An allocator that remembers what every freed block held when it was given back.
struct Inspecting {
    // Must stay the first member: the deallocator receives a pointer to it and casts that to the
    // whole Inspecting.
    ZelAllocator base;
    std::vector<std::string> freed;
};

// Uses the global operator new to match the operator delete below, and it throws instead of
// returning null.
void *InspectingAllocate(ZelAllocator *, ZelSizeT size) { return ::operator new(size); }
void InspectingDeallocate(ZelAllocator *a, void *p, ZelSizeT size)
{
    // Copied before the block is released. The explicit size takes in the whole block, including
    // anything behind a zero byte.
    reinterpret_cast<Inspecting *>(a)->freed.emplace_back(static_cast<const char *>(p), size);
    ::operator delete(p);
}

// Follows the tokens from absent through set and replaced to destructed, then searches every block
// given back for their text. A second part repeats the setting with refusals.
TEST(ServiceTokens, AbsentUntilSetAndWipedBeforeTheirStorageGoesBack)
{
    Inspecting inspecting{};
    ZelAllocatorConstruct(&inspecting.base, InspectingAllocate, InspectingDeallocate, ~ZelSizeT{0}, nullptr);
    ZelServiceTokens t;
    ASSERT_NE(ZelServiceTokensConstruct(&t, &inspecting.base), nullptr);
    EXPECT_EQ(ZelServiceTokensGetAccessToken(&t), nullptr);
    EXPECT_EQ(ZelServiceTokensGetRefreshToken(&t), nullptr);
    ASSERT_TRUE(ZelServiceTokensSet(&t, "access-secret-1", "refresh-secret-1"));
    ASSERT_NE(ZelServiceTokensGetAccessToken(&t), nullptr);
    EXPECT_STREQ(ZelStringCStr(ZelServiceTokensGetAccessToken(&t)), "access-secret-1");
    // Replacing the tokens brings the storage of the first pair into the check as well.
    ASSERT_TRUE(ZelServiceTokensSet(&t, "access-secret-2", "refresh-secret-2"));
    EXPECT_STREQ(ZelStringCStr(ZelServiceTokensGetRefreshToken(&t)), "refresh-secret-2");
    ZelServiceTokensDestruct(&t);
    // Two tokens set twice make four blocks; without this the loop below could pass on an empty
    // list.
    ASSERT_GE(inspecting.freed.size(), 4u);
    // All four token texts contain "secret", so one search covers them.
    for (const std::string &block : inspecting.freed) EXPECT_EQ(block.find("secret"), std::string::npos);
    ZelAllocatorDestruct(&inspecting.base);

    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelServiceTokens r;
        if (ZelServiceTokensConstruct(&r, ledger) == nullptr) return;
        // A refused set must leave the access token absent. The destructor runs either way.
        if (!ZelServiceTokensSet(&r, "a", "b")) {
            EXPECT_EQ(ZelServiceTokensGetAccessToken(&r), nullptr);
        }
        ZelServiceTokensDestruct(&r);
    });
}

// Each step is nested in the success of the one before, so a refusal skips the checks but still
// reaches the destructors that are due.
TEST(ServiceInfo, VectorsCopyNameAndBitSets)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVector_ZelServiceInfo v;
        ZelVector_ZelServiceInfoConstruct(&v, ledger);
        ZelServiceInfo info;
        if (ZelServiceInfoConstruct(&info, "conference.example", ledger) != nullptr) {
            // Bit 70 lies beyond the first 64-bit word (70 = 64 + 6), so the set needs a second
            // word and the size comparison below covers more than one.
            if (ZelBitSetSet(&info.features, 70)) {
                info.pendingQueries = 2;
                if (ZelVector_ZelServiceInfoPushBack(&v, &info)) {
                    EXPECT_STREQ(ZelStringCStr(&v.begin[0].name), "conference.example");
                    EXPECT_EQ(v.begin[0].pendingQueries, 2u);
                    EXPECT_EQ(ZelVector_ZelUint64Size(&v.begin[0].features), ZelVector_ZelUint64Size(&info.features));
                }
            }
            ZelServiceInfoDestruct(&info);
        }
        ZelVector_ZelServiceInfoDestruct(&v);
    });
}

} // namespace
} // namespace capabilities_test
