// Search ids, queries and answers, and the contact map with its merge rule: a table of the
// rule's cases and a property check over many generated pairs of contacts.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Signaling/ZelSearchManagement.h"
#include "common/ZelLedgerAllocator.h"

// Places the process-wide counter: the next call of ZelSearchQueryGetNextId returns exactly the
// value given here. The header does not declare it, so the tests that need known ids declare it
// themselves.
extern "C" void ZelSearchQuerySetNextId_(ZelUint32 id);

namespace search_management_test {
namespace {

// The id checks are exact, so they hold only while no other thread takes ids. The test sets the
// counter itself because earlier queries in the same process may already have moved it.
TEST(SearchQuery, IdsStartAtOneSkipZeroAndAllOnesAndAreSharedByBothKinds)
{
    ZelSearchQuerySetNextId_(1);
    EXPECT_EQ(ZelSearchQueryGetNextId(), 1u);
    // Starts at the last id before the wrap. The next two draws give 0xFFFFFFFE and then 1, so
    // neither 0xFFFFFFFF nor 0 is ever handed out between them.
    ZelSearchQuerySetNextId_(0xFFFFFFFEu);
    EXPECT_EQ(ZelSearchQueryGetNextId(), 0xFFFFFFFEu);
    EXPECT_EQ(ZelSearchQueryGetNextId(), 1u);
    EXPECT_EQ(ZelSearchQueryGetNextId(), 2u);

    ZelLedgerAllocator ledger;
    ZelString service;
    ZelStringConstructCStr(&service, "search.example.test", ledger);
    ZelVector_ZelPair_ZelString__ZelString fields;
    ZelVector_ZelPair_ZelString__ZelStringConstruct(&fields, ledger);
    ZelPair_ZelString__ZelString pair;
    ZelStringConstructCStr(&pair.first, "first", ledger);
    ZelStringConstructCStr(&pair.second, "Ann", ledger);
    ASSERT_TRUE(ZelVector_ZelPair_ZelString__ZelStringPushBack(&fields, &pair));
    // The vector must hold the pair's strings in its own right, since the local ones are released
    // here while fields is still to be copied into the query.
    ZelStringDestruct(&pair.first);
    ZelStringDestruct(&pair.second);
    ZelSearchQuery simple;
    // The wrap checks drew 1 and 2 last, so this query takes id 3.
    ASSERT_NE(ZelSearchQueryConstruct(&simple, &service, &fields, ZEL_SEARCHTYPE_User, nullptr, nullptr), nullptr);
    EXPECT_TRUE(simple.hasService);

    ZelAdvancedSearchField f;
    ASSERT_NE(ZelAdvancedSearchFieldConstruct(&f, "name", "weekly", ledger), nullptr);
    ZelAdvancedSearchFind find;
    ASSERT_NE(ZelAdvancedSearchFindConstructFromField(&find, &f, ledger), nullptr);
    // The find clause outlives the field it was built from, so it may not depend on the local f
    // after construction.
    ZelAdvancedSearchFieldDestruct(&f);
    ZelAdvancedSearchQuery advanced, fixed, copy;
    ASSERT_NE(ZelAdvancedSearchQueryConstruct(&advanced, nullptr, &find, nullptr, nullptr, ZEL_SEARCHTYPE_Room, nullptr, nullptr, ledger), nullptr);
    // The simple query took 3 and this one takes 4, which shows that both kinds draw on one
    // counter.
    EXPECT_EQ(advanced.id, simple.id + 1);
    EXPECT_FALSE(advanced.hasService);
    EXPECT_EQ(ZelStringLength(&advanced.service), 0u);
    // An explicit id is used as given. Only -1 asks the counter for a new one.
    ASSERT_NE(ZelAdvancedSearchQueryConstructWithId(&fixed, &service, 7, &find, nullptr, nullptr, ZEL_SEARCHTYPE_Message, nullptr,
                                                    nullptr, ledger),
              nullptr);
    EXPECT_EQ(fixed.id, 7u);
    EXPECT_TRUE(fixed.hasService);
    // The draw gives 5, the value after the advanced query's 4.
    EXPECT_EQ(ZelSearchQueryGetNextId(), advanced.id + 1); // 7 did not advance the counter
    ASSERT_NE(ZelAdvancedSearchQueryConstructCopy(&copy, &fixed), nullptr);
    // A copy keeps the id of its source, so two live queries can carry the same id; here both have
    // 7.
    EXPECT_EQ(copy.id, 7u);
    EXPECT_EQ(copy.find.sp.object, find.sp.object); // shared, not duplicated

    // Each construct in the body may return NULL. Only one that succeeded is destructed, so a
    // failed construct has to give back by itself whatever it had already taken.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelVector_ZelAdvancedSearchReturnField rfs;
        ZelVector_ZelAdvancedSearchReturnFieldConstruct(&rfs, l);
        ZelAdvancedSearchQuery q;
        // The fixed id 3 keeps these repeated constructions from drawing on the counter. The call
        // also mixes an empty vector with a NULL one, and both are accepted.
        if (ZelAdvancedSearchQueryConstructWithId(&q, &service, 3, &find, &rfs, nullptr, ZEL_SEARCHTYPE_Room, nullptr, nullptr, l) != nullptr) {
            ZelAdvancedSearchQuery c;
            if (ZelAdvancedSearchQueryConstructCopy(&c, &q) != nullptr) ZelAdvancedSearchQueryDestruct(&c);
            ZelAdvancedSearchQueryDestruct(&q);
        }
        ZelVector_ZelAdvancedSearchReturnFieldDestruct(&rfs);
        ZelSearchQuery s;
        if (ZelSearchQueryConstructCopy(&s, &simple) != nullptr) ZelSearchQueryDestruct(&s);
    });
    for (ZelAdvancedSearchQuery *q : {&advanced, &fixed, &copy}) ZelAdvancedSearchQueryDestruct(q);
    ZelAdvancedSearchFindDestruct(&find);
    ZelSearchQueryDestruct(&simple);
    ZelVector_ZelPair_ZelString__ZelStringDestruct(&fields);
    ZelStringDestruct(&service);
}

TEST(ThreadsSearchQuery, IdsIssuedOnSeveralThreadsAreDistinct)
{
    // The counter is set back to 1 so that the smallest and largest ids can be checked exactly
    // below.
    ZelSearchQuerySetNextId_(1);
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::vector<ZelUint32>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kEach; ++i) got[t].push_back(ZelSearchQueryGetNextId());
        });
    // All threads must have finished before their lists are read.
    for (std::thread &t : threads) t.join();
    std::set<ZelUint32> all;
    for (const auto &v : got) all.insert(v.begin(), v.end());
    // A set drops duplicates, so a size of 4 * 2000 = 8000 means that no id was issued twice.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 1u);
    // 8000 distinct ids with smallest 1 and largest 8000 can only be 1 to 8000 without a gap, so
    // no step of the counter was lost or skipped.
    EXPECT_EQ(*all.rbegin(), static_cast<ZelUint32>(kThreads * kEach));
}

TEST(SearchAnswers, ServiceInfoFieldsAndResultsCopyWhole)
{
    ZelLedgerAllocator ledger;
    ZelSearchServiceInfo info;
    ASSERT_NE(ZelSearchServiceInfoConstruct(&info, "Portal", ledger), nullptr);
    ZelSearchField hint;
    ASSERT_NE(ZelSearchFieldConstruct(&hint, "nameHint", "Name Hint", ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelSearchFieldPushBack(&info.fields, &hint));
    ZelSearchFieldDescription d;
    ASSERT_NE(ZelSearchFieldDescriptionConstructCStr(&d, "name", "Room name", ZELSEARCHSEARCHFIELDDESCRIPTIONATTRSTYPE_SIMPLE, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelSearchFieldDescriptionPushBack(&info.returnFields, &d));
    // The enum value is a bit position, not a mask: Simple is bit 0 and Advanced is bit 1.
    ASSERT_TRUE(ZelBitSetSet(&info.supported, ZEL_SEARCHSERVICE_Simple));
    ZelForEachRefusal([&](ZelLedgerAllocator &) {
        ZelSearchServiceInfo c;
        if (ZelSearchServiceInfoConstructCopy(&c, &info) != nullptr) {
            EXPECT_STREQ(ZelStringCStr(&c.fields.begin[0].label), "Name Hint");
            EXPECT_TRUE(ZelBitSetTest(&c.supported, ZEL_SEARCHSERVICE_Simple));
            ZelSearchServiceInfoDestruct(&c);
        }
        ZelSearchFields answer;
        // The NULL passed for the order-by fields must come out as an empty vector that can be
        // measured and destructed like the others.
        if (ZelSearchFieldsConstructWithValues(&answer, &info.fields, &info.returnFields, nullptr, 0, info.allocator) != nullptr) {
            EXPECT_EQ(ZelVector_ZelSearchFieldDescriptionSize(&answer.orderByFields), 0u);
            ZelSearchFieldsDestruct(&answer);
        }
    });
    ZelSearchResult r;
    ZelSearchResultConstruct(&r, ledger);
    EXPECT_EQ(r.count, 0u);
    // 0 is also the code for records found, so a new answer cannot be told from a successful one
    // by result alone; count and records have to be looked at too.
    EXPECT_EQ(r.result, 0u);
    ZelSearchResultDestruct(&r);
    ZelSearchFieldDescriptionDestruct(&d);
    ZelSearchFieldDestruct(&hint);
    ZelSearchServiceInfoDestruct(&info);
}

// Ties a contact to a scope, so it is released even when an ASSERT leaves the test early. Hand it
// on by reference, as fill does: a member-wise copy would destruct the same contact twice. The
// allocator has to outlive it.
struct C {
    ZelContact c;
    C(const char *id, ZelAllocator *a)
    {
        ZelString s;
        ZelStringConstructCStr(&s, id, a);
        ZelContactConstruct(&c, &s, a);
        // The contact keeps its own hold on the address, so the local string can go at once.
        ZelStringDestruct(&s);
    }
    ~C() { ZelContactDestruct(&c); }
    // Writes the three members directly, with no check that they fit together. A state or an
    // inferred flag can therefore be set while has is false, which the merge tests use.
    void Pub(bool has, ZelContactSubscriptionState s, bool inferred)
    {
        c.hasPublicationState = has;
        c.publicationState = s;
        c.publicationStateInferred = inferred;
    }
    void Group(const char *g)
    {
        ZelString s;
        // Takes the contact's own allocator, so the group comes from the same place as the rest of
        // the contact.
        ZelStringConstructCStr(&s, g, c.allocator);
        ZelVector_ZelStringPushBack(&c.groups, &s);
        ZelStringDestruct(&s);
    }
};

TEST(ContactMap, InsertFindEraseInAddressOrder)
{
    ZelLedgerAllocator ledger;
    ZelContactMap map;
    ZelContactMapConstruct(&map, ledger);
    // The addresses come unsorted, so the ordered walk below depends on the tree and not on the
    // order of insertion. Each k is gone at the end of its round, so the map must hold copies.
    for (const char *id : {"m@x", "c@x", "t@x", "a@x", "e@x", "z@x", "b@x"}) {
        C k(id, ledger);
        EXPECT_TRUE(ZelContactMapInsert(&map, &k.c).inserted);
        // The second insertion meets an equal address and reports inserted as false.
        EXPECT_FALSE(ZelContactMapInsert(&map, &k.c).inserted);
    }
    std::string order;
    for (const ZelContact *c = ZelContactMapFirst(&map); c != nullptr; c = ZelContactMapNext(c)) order += ZelStringCStr(&c->id)[0];
    EXPECT_EQ(order, "abcemtz");
    ZelString key;
    ZelStringConstructCStr(&key, "e@x", ledger);
    ASSERT_NE(ZelContactMapFind(&map, &key), nullptr);
    // Erase returns how many contacts it removed: 1 the first time, 0 once the address is gone. Of
    // the seven contacts six remain.
    EXPECT_EQ(ZelContactMapErase(&map, &key), 1u);
    EXPECT_EQ(ZelContactMapErase(&map, &key), 0u);
    EXPECT_EQ(ZelContactMapFind(&map, &key), nullptr);
    EXPECT_EQ(map.count, 6u);
    ZelStringDestruct(&key);
    ZelContactMapDestruct(&map);

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelLedgerAllocator outside;
        ZelContactMap m;
        ZelContactMapConstruct(&m, l);
        // The contact lives on a separate ledger, so refusals made by l fall on the map's
        // allocations and not on building the test's input.
        C k("a-contact-with-a-long-address@example.test", outside);
        const ZelContactMapInsertResult r = ZelContactMapInsert(&m, &k.c);
        EXPECT_EQ(m.count, r.inserted ? 1u : 0u);
        // If the insertion failed, the merge is a second attempt to insert and may fail too, but
        // then the map must still be empty. If the contact is already there, folding it into
        // itself must succeed.
        EXPECT_TRUE(ZelContactMapMerge(&m, &k.c) || m.count == 0);
        ZelContactMapDestruct(&m);
    });
}

TEST(ContactMap, MergeTakesTheNewerWordAndTeachesTheCallerTheRest)
{
    ZelLedgerAllocator ledger;
    using S = ZelContactSubscriptionState;
    const S awaiting = ZEL_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval, subscribed = ZEL_CONTACTSUBSCRIPTIONSTATE_Subscribed,
            pre = ZEL_CONTACTSUBSCRIPTIONSTATE_Preapproved;
    // The order matches the arguments of C::Pub: whether a state is present, the state, and
    // whether it was inferred.
    struct Pub {
        bool has;
        S state;
        bool inferred;
    };
    struct Case {
        const char *what;
        Pub entry, newer, entryAfter, newerAfter;
    };
    // A received state replaces the entry's, and a missing one is filled from the entry. An
    // inferred state is adopted, still marked inferred, when the entry has none or a received
    // Subscribed, but yields to a received AwaitingApproval, which the caller then learns. When
    // both are inferred neither side changes: the entry stays Preapproved and the caller stays
    // Subscribed.
    const Case cases[] = {
        {"newer without", {true, subscribed, false}, {false, pre, false}, {true, subscribed, false}, {true, subscribed, false}},
        {"newer received", {true, awaiting, false}, {true, pre, false}, {true, pre, false}, {true, pre, false}},
        {"inferred into none", {false, pre, false}, {true, subscribed, true}, {true, subscribed, true}, {true, subscribed, true}},
        {"inferred into inferred", {true, pre, true}, {true, subscribed, true}, {true, pre, true}, {true, subscribed, true}},
        {"inferred into awaiting", {true, awaiting, false}, {true, subscribed, true}, {true, awaiting, false}, {true, awaiting, false}},
        {"inferred into subscribed", {true, subscribed, false}, {true, pre, true}, {true, pre, true}, {true, pre, true}},
    };
    for (const Case &k : cases) {
        ZelContactMap map;
        ZelContactMapConstruct(&map, ledger);
        C e("u@x", ledger), n("u@x", ledger);
        ZelStringAssignCStr(&e.c.name, "Entry Name");
        ZelStringAssignCStr(&e.c.handle, "entry-handle");
        ZelStringAssignCStr(&e.c.nickname, "en");
        // The photo is set only on the newer contact, and name, handle and nickname only on the
        // entry, so one merge exercises both directions.
        ZelStringAssignCStr(&n.c.photo, "newer-photo");
        e.Group("friends");
        e.Pub(k.entry.has, k.entry.state, k.entry.inferred);
        ASSERT_TRUE(ZelContactMapInsert(&map, &e.c).inserted);
        n.Pub(k.newer.has, k.newer.state, k.newer.inferred);
        ASSERT_TRUE(ZelContactMapMerge(&map, &n.c)) << k.what;
        const ZelContact *entry = ZelContactMapFind(&map, &n.c.id);
        ASSERT_NE(entry, nullptr);
        // Both pairs need the same type to form one list, hence the cast of the caller's contact
        // to a pointer to const like entry.
        for (auto [c, p] : {std::pair{entry, k.entryAfter}, std::pair{static_cast<const ZelContact *>(&n.c), k.newerAfter}}) {
            EXPECT_EQ(c->hasPublicationState, p.has) << k.what;
            if (p.has) {
                EXPECT_EQ(c->publicationState, p.state) << k.what;
            }
            EXPECT_EQ(c->publicationStateInferred, p.inferred) << k.what;
        }
        // Empty strings and groups learn the entry's; the entry keeps them; the photo goes the other way.
        EXPECT_STREQ(ZelStringCStr(&n.c.name), "Entry Name");
        EXPECT_STREQ(ZelStringCStr(&n.c.nickname), "en");
        EXPECT_TRUE(ZelVector_ZelStringEqual(&n.c.groups, &entry->groups));
        EXPECT_STREQ(ZelStringCStr(&entry->name), "Entry Name");
        EXPECT_STREQ(ZelStringCStr(&entry->photo), "newer-photo");
        ZelContactMapDestruct(&map);
    }
    // Non-empty groups replace the entry's.
    ZelContactMap map;
    ZelContactMapConstruct(&map, ledger);
    C e("g@x", ledger), n("g@x", ledger);
    e.Group("old");
    n.Group("new");
    ZelContactMapInsert(&map, &e.c);
    ASSERT_TRUE(ZelContactMapMerge(&map, &n.c));
    // Reading the first element tells replacing from appending: had the new group been added
    // behind the old one, this would still read "old".
    EXPECT_STREQ(ZelStringCStr(&ZelContactMapFind(&map, &n.c.id)->groups.begin[0]), "new");
    ZelContactMapDestruct(&map);
}

// After any merge the entry and the caller's contact agree on every member the rule handles,
// unless both publication states were inferred.
TEST(ContactMap, AfterAMergeEntryAndCallerAgree)
{
    ZelLedgerAllocator ledger;
    // The fixed seed repeats the same cases on each run of one build. The draws inside one
    // argument list, as in the call of Pub, have no set order in C++, so another build may pair
    // them differently.
    std::mt19937 rng(20261217);
    auto coin = [&] { return (rng() & 1u) != 0; };
    const char *const texts[] = {"", "alpha", "beta"};
    auto fill = [&](C &k) {
        // Each string is empty in about a third of the draws, so all mixtures of empty and filled
        // sides turn up. Groups and resource names below use 1 + rng() % 2 and so are never empty.
        for (ZelString *s : {&k.c.name, &k.c.handle, &k.c.nickname, &k.c.photo}) ZelStringAssignCStr(s, texts[rng() % 3]);
        if (coin()) k.Group(texts[1 + rng() % 2]);
        k.Pub(coin(), static_cast<ZelContactSubscriptionState>(rng() % 4), coin());
        k.c.hasSubscriptionState = coin();
        k.c.subscriptionState = static_cast<ZelContactSubscriptionState>(rng() % 4);
        // Only five times and two resource names are possible, so both contacts often carry the
        // same resource, with equal, older or newer times.
        const ZelTime t = static_cast<ZelTime>(rng() % 5);
        ZelString r, st;
        ZelStringConstructCStr(&r, texts[1 + rng() % 2], ledger);
        ZelStringConstructDefault(&st, ledger);
        if (coin()) ZelContactSetResourcePresence(&k.c, &r, static_cast<ZelContactPresenceState>(rng() % 6), &st, &t);
        ZelStringDestruct(&r);
        ZelStringDestruct(&st);
    };
    // Joins the resource names in list order, for example "alpha,beta,". Comparing two such texts
    // checks names and order, but not the presence or time of a resource.
    auto resources = [](const ZelContact *c) {
        std::string s;
        for (auto it = ZelList_ZelContactResourceBegin(&c->resources); !ZelList_ZelContactResourceIteratorEqual(it, ZelList_ZelContactResourceEnd(&c->resources));
             it = ZelList_ZelContactResourceIteratorNext(it))
            s += std::string(ZelStringCStr(&ZelList_ZelContactResourceIteratorContentOf(it)->name)) + ",";
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        ZelContactMap map;
        ZelContactMapConstruct(&map, ledger);
        C e("p@x", ledger), n("p@x", ledger);
        fill(e);
        fill(n);
        // Must be worked out before the merge, which may change n and so lose what it held at
        // first.
        const bool bothInferred = e.c.hasPublicationState && e.c.publicationStateInferred && n.c.hasPublicationState &&
                                  n.c.publicationStateInferred;
        // The map holds a copy of e, so the merged entry has to be looked up again; e itself keeps
        // its old values.
        ZelContactMapInsert(&map, &e.c);
        ASSERT_TRUE(ZelContactMapMerge(&map, &n.c));
        const ZelContact *x = ZelContactMapFind(&map, &n.c.id);
        for (auto m : {&ZelContact::name, &ZelContact::handle, &ZelContact::nickname, &ZelContact::photo})
            EXPECT_TRUE(ZelStringEqual(&(x->*m), &(n.c.*m))) << round;
        EXPECT_TRUE(ZelVector_ZelStringEqual(&x->groups, &n.c.groups)) << round;
        EXPECT_EQ(resources(x), resources(&n.c)) << round;
        EXPECT_EQ(x->hasSubscriptionState, n.c.hasSubscriptionState) << round;
        // The state means something only when the flag is set. With both flags false the two sides
        // may hold different leftover values, which is no disagreement.
        if (x->hasSubscriptionState) {
            EXPECT_EQ(x->subscriptionState, n.c.subscriptionState) << round;
        }
        // Two inferred states are left as they are on both sides, so they may differ, as
        // Preapproved and Subscribed do in the table above.
        if (!bothInferred) {
            EXPECT_EQ(x->hasPublicationState, n.c.hasPublicationState) << round;
            if (x->hasPublicationState) {
                EXPECT_EQ(x->publicationState, n.c.publicationState) << round;
                EXPECT_EQ(x->publicationStateInferred, n.c.publicationStateInferred) << round;
            }
        }
        ZelContactMapDestruct(&map);
    }
}

} // namespace
} // namespace search_management_test
