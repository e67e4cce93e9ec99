/*
 * Checks the public contact record, its construction from the signalling layer's ZelContact, and
 * the roster map that stores contacts by id. The helpers build ZelString values and one filled
 * signalling contact, and the tests then read the converted fields straight from the struct.
 * Contacts and maps are raw storage: a successful construct call must be paired with a destruct
 * call, while a construct that returned null leaves nothing to destruct. The roster tests allocate
 * through a ledger, so a block that is not given back shows up as a failure.
 */
#include "TesmoClient/Internal/TesmoContact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelTime.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// The length is passed along with the pointer, so a zero byte inside the text would take part in
// the comparison instead of cutting it short.
std::string Text(const ZelString &s) { return std::string(ZelStringCStr(&s), ZelStringLength(&s)); }

// Holds a ZelString for the length of a scope, so that the calls that take a ZelString pointer can
// be given literals and the text is released even when an ASSERT leaves the test early.
struct Str {
    ZelString s;
    explicit Str(const char *text) { ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault()); }
    ~Str() { ZelStringDestruct(&s); }
};

// A signalling contact with names, one e-mail entry with two type words and one group.
void MakeContact(ZelContact *c, ZelAllocator *a)
{
    // ASSERT macros return from the function they stand in, which is why this helper returns void
    // and fills a contact given by the caller.
    Str id("alice@example.com");
    ASSERT_NE(ZelContactConstruct(c, &id.s, a), nullptr);
    ZelStringAssignCStr(&c->name, "Alice");
    ZelStringAssignCStr(&c->handle, "al");
    ZelStringAssignCStr(&c->nickname, "A");
    ZelStringAssignCStr(&c->photo, "photo-data");
    ZelVector_ZelString types;
    ZelVector_ZelStringConstruct(&types, a);
    Str work("WORK"), internet("INTERNET"), group("Friends");
    ASSERT_TRUE(ZelStringVectorPushBack(&types, &work.s));
    ASSERT_TRUE(ZelStringVectorPushBack(&types, &internet.s));
    ZelContactProperty email;
    ASSERT_NE(ZelContactPropertyConstruct(&email, "alice@work.example", &types, a), nullptr);
    ASSERT_TRUE(ZelVector_ZelContactPropertyPushBack(&c->emails, &email));
    // The contact's vector holds its own copy of the entry, and the entry its own copy of the type
    // words, so both locals are released here while the contact goes on using the values.
    ZelContactPropertyDestruct(&email);
    ZelVector_ZelStringDestruct(&types);
    ASSERT_TRUE(ZelStringVectorPushBack(&c->groups, &group.s));
}

TEST(TesmoContact, AContactNeedsAnIdAndStartsEmpty)
{
    TesmoContact c;
    // A refused id leaves the storage unconstructed, so the same variable is used again for the
    // next attempts and destructed once, after the one that succeeds.
    EXPECT_EQ(TesmoContactConstruct(&c, "", ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(TesmoContactConstruct(&c, nullptr, ZelAllocatorGetDefault()), nullptr);
    ASSERT_EQ(TesmoContactConstruct(&c, "bob@example.com", ZelAllocatorGetDefault()), &c);
    EXPECT_EQ(Text(c.id), "bob@example.com");
    // Five texts joined into one: the sum is empty only if each of them is.
    EXPECT_EQ(Text(c.name) + Text(c.handle) + Text(c.nickname) + Text(c.presenceStatus) + Text(c.photo), "");
    EXPECT_EQ(c.presenceState, TESMO_CONTACTPRESENCESTATE_Unavailable);
    EXPECT_EQ(c.publicationState, TESMO_CONTACTSUBSCRIPTIONSTATE_Unavailable);
    EXPECT_EQ(c.subscriptionState, TESMO_CONTACTSUBSCRIPTIONSTATE_Unavailable);
    // A contact made from an id alone starts at time 0, unlike one converted from a signalling
    // contact without resources, which gets the largest 64-bit value.
    EXPECT_EQ(c.timestamp, 0);
    EXPECT_EQ(ZelVector_TesmoContactPropertySize(&c.emails), 0u);
    TesmoContactDestruct(&c);
    TesmoContactInfo info;
    EXPECT_EQ(TesmoContactInfoConstruct(&info, "", ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoContactInfoConstruct(&info, "carol", ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(info.timestamp, 0);
    TesmoContactInfoDestruct(&info);
}

TEST(TesmoContact, TheSignallingContactGivesItsNamesEntriesPresenceStatesAndResourceTime)
{
    ZelContact z;
    MakeContact(&z, ZelAllocatorGetDefault());
    z.hasSubscriptionState = true;
    z.subscriptionState = ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed;
    TesmoContact c;
    ASSERT_NE(TesmoContactConstructFromZelContact(&c, &z, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Text(c.id), "alice@example.com");
    EXPECT_EQ(Text(c.name) + "|" + Text(c.handle) + "|" + Text(c.nickname) + "|" + Text(c.photo), "Alice|al|A|photo-data");
    ASSERT_EQ(ZelVector_TesmoContactPropertySize(&c.emails), 1u);
    const TesmoContactProperty *e = ZelVector_TesmoContactPropertyAt(&c.emails, 0);
    EXPECT_EQ(Text(e->value), "alice@work.example");
    ASSERT_EQ(ZelStringVectorSize(&e->types), 2u);
    EXPECT_EQ(Text(*ZelVector_ZelStringAt(&e->types, 1)), "INTERNET");
    ASSERT_EQ(ZelStringVectorSize(&c.groups), 1u);
    // No publication state given: unavailable; subscription 0: not subscribed. No resource:
    // the infinite time.
    EXPECT_EQ(c.publicationState, TESMO_CONTACTSUBSCRIPTIONSTATE_Unavailable);
    EXPECT_EQ(c.subscriptionState, TESMO_CONTACTSUBSCRIPTIONSTATE_NotSubscribed);
    EXPECT_EQ(c.timestamp, ZelInt64(0x7FFFFFFFFFFFFFFF));
    // Released here because the loop below constructs into the same storage again.
    TesmoContactDestruct(&c);
    // A resource's presence and time; every subscription value in its public form.
    Str resource("phone"), status("in a meeting");
    const ZelTime when = 1700000000123456789LL;
    // From here on the contact has one resource, so presence, status text and time are expected to
    // come from it.
    ASSERT_TRUE(ZelContactSetResourcePresence(&z, &resource.s, ZEL_CONTACTPRESENCESTATE_DoNotDisturb, &status.s, &when));
    z.hasPublicationState = true;
    // Pairs each signalling value with the public one it must become; the loop feeds them through
    // the publication state only.
    const struct {
        ZelContactSubscriptionState in;
        TesmoContactSubscriptionState out;
    } states[] = {{ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed, TESMO_CONTACTSUBSCRIPTIONSTATE_NotSubscribed},
                  {ZEL_CONTACTSUBSCRIPTIONSTATE_Preapproved, TESMO_CONTACTSUBSCRIPTIONSTATE_Preapproved},
                  {ZEL_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval, TESMO_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval},
                  {ZEL_CONTACTSUBSCRIPTIONSTATE_Subscribed, TESMO_CONTACTSUBSCRIPTIONSTATE_Subscribed}};
    for (const auto &s : states) {
        z.publicationState = s.in;
        ASSERT_NE(TesmoContactConstructFromZelContact(&c, &z, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(c.publicationState, s.out);
        EXPECT_EQ(c.presenceState, TESMO_CONTACTPRESENCESTATE_DoNotDisturb);
        EXPECT_EQ(Text(c.presenceStatus), "in a meeting");
        EXPECT_EQ(c.timestamp, when);
        // The copy is destructed before its source in each round, and both are gone before the
        // next round constructs c anew.
        TesmoContact copy;
        ASSERT_NE(TesmoContactConstructCopy(&copy, &c), nullptr);
        EXPECT_EQ(copy.timestamp, when);
        EXPECT_EQ(Text(copy.presenceStatus), "in a meeting");
        TesmoContactDestruct(&copy);
        TesmoContactDestruct(&c);
    }
    ZelContactDestruct(&z);
}

TEST(TesmoContact, TheRosterKeepsOneContactPerIdInIdOrder)
{
    ZelLedgerAllocator ledger;
    TesmoContactMap map;
    TesmoContactMapConstruct(&map, ledger);
    // Inserted out of order on purpose, so that the walk further down gives a, b, c only if the
    // map sorts by id.
    for (const char *id : {"c", "a", "b"}) {
        TesmoContact c;
        ASSERT_NE(TesmoContactConstruct(&c, id, ledger), nullptr);
        ZelStringAssignCStr(&c.name, (std::string("first ") + id).c_str());
        ZelBool inserted = false;
        ASSERT_NE(TesmoContactMapInsertCopy(&map, &c, &inserted), nullptr);
        EXPECT_TRUE(inserted);
        TesmoContactDestruct(&c);
    }
    TesmoContact again;
    ASSERT_NE(TesmoContactConstruct(&again, "a", ledger), nullptr);
    ZelStringAssignCStr(&again.name, "second a");
    // Starts as true, so the false expected below can only have been written by the insert.
    ZelBool inserted = true;
    // A duplicate id is no failure: the call returns the node already stored, and only the flag
    // tells that nothing was added.
    TesmoContactMapNode *kept = TesmoContactMapInsertCopy(&map, &again, &inserted);
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(Text(kept->contact.name), "first a"); // the stored contact stays
    TesmoContactDestruct(&again);
    EXPECT_EQ(map.count, 3u);
    std::vector<std::string> order;
    for (const TesmoContactMapNode *n = TesmoContactMapBegin(&map); n != nullptr; n = TesmoContactMapNext(n))
        order.push_back(Text(n->contact.id));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    Str missing("z"), b("b");
    // Erase returns how many contacts it removed: 0 for an id that is not there, 1 for a stored
    // one, taking the count from 3 to 2.
    EXPECT_EQ(TesmoContactMapErase(&map, &missing.s), 0u);
    EXPECT_EQ(TesmoContactMapErase(&map, &b.s), 1u);
    EXPECT_EQ(map.count, 2u);
    EXPECT_EQ(TesmoContactMapFind(&map, &b.s), nullptr);
    TesmoContactMapDestruct(&map);
    // Counted after the map and every contact are destructed, so the expected balance is exactly
    // 0.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(TesmoContact, EveryRefusedAllocationLeavesNothingBehind)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelContact z;
        // The source contact uses the default allocator, so refusals strike only the conversion
        // and the map insert, which are given the ledger.
        MakeContact(&z, ZelAllocatorGetDefault());
        TesmoContact c;
        // When the conversion fails, c is not destructed, so the constructor must itself have
        // released whatever it had already built.
        if (TesmoContactConstructFromZelContact(&c, &z, ledger) != nullptr) {
            TesmoContactMap map;
            TesmoContactMapConstruct(&map, ledger);
            ZelBool inserted = false;
            // A failed insert must leave the map empty and still fit to be destructed.
            if (TesmoContactMapInsertCopy(&map, &c, &inserted) == nullptr) EXPECT_EQ(map.count, 0u);
            TesmoContactMapDestruct(&map);
            TesmoContactDestruct(&c);
        }
        ZelContactDestruct(&z);
    });
}

} // namespace
