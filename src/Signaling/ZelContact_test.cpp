// Login credentials (their secret wiped before its memory goes back) and contacts: resource
// presence order, display names, public states, copies and merges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Signaling/ZelContact.h"
#include "common/ZelLedgerAllocator.h"

namespace contact_test {
namespace {

// Records whether any block handed back still held the watched text.
struct ScanningAllocator {
    ZelAllocator base;
    std::string watched;
    int leaks = 0;
    int frees = 0;
    ScanningAllocator(const char *w) : watched(w)
    {
        // Passing this as the data pointer lets the static callbacks find their counters again, so
        // the struct must stay at the address where it was built.
        ZelAllocatorConstruct(&base, &Allocate, &Deallocate, ZEL_ALLOCATOR_NO_LIMIT, this);
    }
    static void *Allocate(ZelAllocator *a, ZelSizeT size) { return std::malloc(size); (void)a; }
    static void Deallocate(ZelAllocator *a, void *p, ZelSizeT size)
    {
        auto *self = static_cast<ScanningAllocator *>(a->data);
        ++self->frees;
        // The block is searched over its full size, so text behind a zero byte is found too. The
        // search has to come before the free, because the bytes may not be read afterwards.
        if (std::string(static_cast<const char *>(p), size).find(self->watched) != std::string::npos) ++self->leaks;
        std::free(p);
    }
};

// Runs in three stages. Each way of building credentials is checked and copied, then a scanning
// allocator watches replaced and destroyed secrets, and last, refused allocations are put in the
// way of building and assigning.
TEST(Credentials, EachLoginKindBuildsItsTypeAndSecretsAreWipedBeforeTheyGoBack)
{
    ZelLedgerAllocator ledger;
    struct Case {
        const char *what;
        // Lambdas without captures convert to this plain function pointer, so makers with
        // different parameters can share one table.
        ZelSignalingCredentials *(*make)(ZelSignalingCredentials *, ZelAllocator *);
        ZelSignalingCredentialsType type;
        const char *user, *secret;
    };
    // A tenant token shares the Password type and differs only by its empty user name: ann with pw
    // and the bare token tt both expect type 1.
    static const Case cases[] = {
        {"password", [](ZelSignalingCredentials *c, ZelAllocator *a) { return ZelSignalingCredentialsConstructForPassword(c, "ann", "pw", "App", a); },
         ZEL_SIGNALINGCREDENTIALSTYPE_Password, "ann", "pw"},
        {"tenant", [](ZelSignalingCredentials *c, ZelAllocator *a) { return ZelSignalingCredentialsConstructForTenantToken(c, "tt", "App", a); },
         ZEL_SIGNALINGCREDENTIALSTYPE_Password, "", "tt"},
        {"access", [](ZelSignalingCredentials *c, ZelAllocator *a) { return ZelSignalingCredentialsConstructForAccessToken(c, "at", "App", a); },
         ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken, "", "at"},
        {"refresh", [](ZelSignalingCredentials *c, ZelAllocator *a) { return ZelSignalingCredentialsConstructForRefreshToken(c, "rt", "App", a); },
         ZEL_SIGNALINGCREDENTIALSTYPE_RefreshToken, "", "rt"},
        {"guest", [](ZelSignalingCredentials *c, ZelAllocator *a) { return ZelSignalingCredentialsConstructDefault(c, a); },
         ZEL_SIGNALINGCREDENTIALSTYPE_Guest, "", ""},
    };
    for (const Case &k : cases) {
        ZelSignalingCredentials c;
        ASSERT_EQ(k.make(&c, ledger), &c) << k.what;
        EXPECT_EQ(c.type, k.type) << k.what;
        EXPECT_STREQ(ZelStringCStr(&c.userName), k.user) << k.what;
        EXPECT_STREQ(ZelStringCStr(&c.secret), k.secret) << k.what;
        EXPECT_STREQ(ZelStringCStr(&c.applicationName), k.type == ZEL_SIGNALINGCREDENTIALSTYPE_Guest ? "" : "App");
        ZelSignalingCredentials copy;
        ASSERT_EQ(ZelSignalingCredentialsConstructCopy(&copy, &c), &copy);
        EXPECT_EQ(copy.type, k.type);
        EXPECT_STREQ(ZelStringCStr(&copy.secret), k.secret);
        ZelSignalingCredentialsDestruct(&copy);
        ZelSignalingCredentialsDestruct(&c);
    }

    // A secret long enough to own a block: neither a replaced nor a destroyed one reaches free.
    const char *secret = "correct-horse-battery-staple-0123456789";
    ScanningAllocator scan(secret);
    ZelSignalingCredentials c, other;
    ASSERT_NE(ZelSignalingCredentialsConstructForPassword(&c, "bob", secret, "App", &scan.base), nullptr);
    // This secret differs from the watched text, so a match in a freed block can only come from c
    // or its copy.
    ASSERT_NE(ZelSignalingCredentialsConstructForAccessToken(&other, "another-token-that-is-long-enough", "App", &scan.base), nullptr);
    ZelSignalingCredentials copy;
    ASSERT_NE(ZelSignalingCredentialsConstructCopy(&copy, &c), nullptr);
    // The assignment covers a replaced secret. The copy still holds the watched text afterwards,
    // so its destruct covers a destroyed one.
    ASSERT_EQ(ZelSignalingCredentialsAssign(&c, &other), &c);
    EXPECT_STREQ(ZelStringCStr(&c.secret), "another-token-that-is-long-enough");
    EXPECT_EQ(c.type, ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken);
    ZelSignalingCredentialsDestruct(&copy);
    ZelSignalingCredentialsDestruct(&c);
    ZelSignalingCredentialsDestruct(&other);
    // Without at least one free, the zero leaks expected next would prove nothing.
    EXPECT_GT(scan.frees, 0);
    EXPECT_EQ(scan.leaks, 0);

    ZelSignalingCredentials source;
    // Built on the outer ledger and kept across the rounds, so each round reads the same complete
    // credentials.
    ASSERT_NE(ZelSignalingCredentialsConstructForPassword(&source, "carol", secret, "App", ledger), nullptr);
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelSignalingCredentials a;
        // A failed construct holds nothing, so the round may end without a destruct. Once it
        // succeeds, a has to be destructed whichever way the assignment goes.
        if (ZelSignalingCredentialsConstructForPassword(&a, "dave", "a-secret-of-some-length-here", "Other", l) == nullptr) return;
        ZelSignalingCredentials b;
        if (ZelSignalingCredentialsConstructCopy(&b, &source) != nullptr) ZelSignalingCredentialsDestruct(&b);
        // Either outcome must leave a whole secret: the old one when the call gives NULL, the one
        // from source otherwise. The other strings are not checked after a failure.
        if (ZelSignalingCredentialsAssign(&a, &source) == nullptr) {
            EXPECT_STREQ(ZelStringCStr(&a.secret), "a-secret-of-some-length-here"); // the old secret stays whole
        } else {
            EXPECT_STREQ(ZelStringCStr(&a.secret), secret);
        }
        ZelSignalingCredentialsDestruct(&a);
    });
    ZelSignalingCredentialsDestruct(&source);
}

// Owns a contact for one scope and destructs it at the end. Declare it after the ledger it draws
// from, so that it is destroyed first.
struct Contact {
    ZelContact c;
    Contact(const char *id, ZelAllocator *a)
    {
        ZelString s;
        ZelStringConstructCStr(&s, id, a);
        // The check is an EXPECT because gtest's ASSERT macros return from the function and cannot
        // be used in a constructor. The id string is destructed right after, so the contact must
        // hold its own.
        EXPECT_EQ(ZelContactConstruct(&c, &s, a), &c);
        ZelStringDestruct(&s);
    }
    ~Contact() { ZelContactDestruct(&c); }
    // Reports one presence using temporary strings on the contact's own allocator. The strings are
    // released before the result is returned, whether or not the report was taken. The time is
    // always passed, so the wall clock is not used on this path.
    bool Set(const char *resource, ZelContactPresenceState state, ZelTime t, const char *status = "")
    {
        ZelString r, s;
        ZelStringConstructCStr(&r, resource, c.allocator);
        ZelStringConstructCStr(&s, status, c.allocator);
        bool ok = ZelContactSetResourcePresence(&c, &r, state, &s, &t);
        ZelStringDestruct(&r);
        ZelStringDestruct(&s);
        return ok;
    }
};

// Joins the resource names from first to last without a separator, so b, c, a reads as "bca" and a
// whole order can be compared as one string.
std::string Order(const ZelContact &c)
{
    std::string out;
    for (auto it = ZelList_ZelContactResourceBegin(&c.resources); !ZelList_ZelContactResourceIteratorEqual(it, ZelList_ZelContactResourceEnd(&c.resources));
         it = ZelList_ZelContactResourceIteratorNext(it))
        out += ZelStringCStr(&ZelList_ZelContactResourceIteratorContentOf(it)->name);
    return out;
}

TEST(Contact, ResourcesRunFromMostAvailableToLeastNewestFirst)
{
    ZelLedgerAllocator ledger;
    {
        // The surrounding block ends this contact's life before the ledger is asked what is still
        // outstanding.
        Contact k("ann@example.test", ledger);
        // Without a resource the contact's own presence answers.
        k.c.presenceState = ZEL_CONTACTPRESENCESTATE_DoNotDisturb;
        ZelStringAssignCStr(&k.c.presenceStatus, "busy");
        const ZelString *status = nullptr;
        EXPECT_EQ(ZelContactGetPresence(&k.c, &status), ZEL_CONTACTPRESENCESTATE_DoNotDisturb);
        EXPECT_STREQ(ZelStringCStr(status), "busy");
        EXPECT_EQ(ZelContactGetResourceName(&k.c), nullptr);
        // The literal pins the value of ZEL_TIME_INFINITE, the answer the header gives for a
        // contact without a resource.
        EXPECT_EQ(ZelContactGetPresenceTime(&k.c), (ZelTime)0x7FFFFFFFFFFFFFFF);

        struct Step {
            const char *resource;
            ZelContactPresenceState state;
            ZelTime time;
            const char *order;
        };
        // The rows build on each other, so their order matters. State is compared before time: b,
        // reported Unavailable at 50, drops to the end although it is the newest, and e at time 1
        // leads through its state alone. Within one state the newer goes first, so c at 30 stands
        // before a at 10. A repeated name moves its record: a goes from last to first in row four.
        const Step steps[] = {
            {"a", ZEL_CONTACTPRESENCESTATE_Away, 10, "a"},
            {"b", ZEL_CONTACTPRESENCESTATE_Available, 20, "ba"},
            {"c", ZEL_CONTACTPRESENCESTATE_Away, 30, "bca"},
            {"a", ZEL_CONTACTPRESENCESTATE_Available, 40, "abc"},
            {"d", ZEL_CONTACTPRESENCESTATE_Available, 40, "adbc"},  // equal state and time: behind
            {"b", ZEL_CONTACTPRESENCESTATE_Unavailable, 50, "adcb"},
            {"e", ZEL_CONTACTPRESENCESTATE_InterestedInChat, 1, "eadcb"},
        };
        for (const Step &s : steps) {
            // The resource's name doubles as its status text, so the later status check also shows
            // which record answered.
            ASSERT_TRUE(k.Set(s.resource, s.state, s.time, s.resource));
            EXPECT_EQ(Order(k.c), s.order) << s.resource;
        }
        EXPECT_EQ(ZelContactGetPresence(&k.c, &status), ZEL_CONTACTPRESENCESTATE_InterestedInChat);
        EXPECT_STREQ(ZelStringCStr(status), "e");
        EXPECT_STREQ(ZelStringCStr(ZelContactGetResourceName(&k.c)), "e");
        EXPECT_EQ(ZelContactGetPresenceTime(&k.c), 1);

        // Without a time the wall clock stamps the report.
        ZelString r, st;
        ZelStringConstructCStr(&r, "f", ledger);
        ZelStringConstructDefault(&st, ledger);
        // Taken before the report, so the stamp cannot be smaller. The new resource f ties with e
        // on state and leads only because its stamp is later than 1.
        const ZelTime before = ZelTimeGetCurrentWallTime();
        ASSERT_TRUE(ZelContactSetResourcePresence(&k.c, &r, ZEL_CONTACTPRESENCESTATE_InterestedInChat, &st, nullptr));
        EXPECT_GE(ZelContactGetPresenceTime(&k.c), before);
        EXPECT_STREQ(ZelStringCStr(ZelContactGetResourceName(&k.c)), "f");
        ZelStringDestruct(&r);
        ZelStringDestruct(&st);
    }
    // Counts the records replaced by repeated reports as well as the contact's own strings.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(Contact, AFailedReportKeepsTheOldPresenceOfThatResource)
{
    // The input strings live on a ledger of their own, so a refusal from l can only hit work done
    // for the contact.
    ZelLedgerAllocator outside;
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelString id;
        ZelStringConstructCStr(&id, "x", outside);
        ZelContact c;
        // The result is kept aside so that the id string can be released before either path is
        // taken.
        const bool built = ZelContactConstruct(&c, &id, l) != nullptr;
        ZelStringDestruct(&id);
        if (!built) return;
        ZelString r, s;
        ZelStringConstructCStr(&r, "phone", outside);
        ZelStringConstructCStr(&s, "", outside);
        ZelTime t1 = 1, t2 = 2;
        if (ZelContactSetResourcePresence(&c, &r, ZEL_CONTACTPRESENCESTATE_Away, &s, &t1)) {
            const bool ok = ZelContactSetResourcePresence(&c, &r, ZEL_CONTACTPRESENCESTATE_Available, &s, &t2);
            // The count is one in both outcomes: a report that is taken replaces the old record,
            // and a failed one leaves it without adding a second.
            ASSERT_EQ(ZelList_ZelContactResourceSize(&c.resources), 1u);
            // A null status pointer is accepted when only the state is wanted.
            EXPECT_EQ(ZelContactGetPresence(&c, nullptr), ok ? ZEL_CONTACTPRESENCESTATE_Available : ZEL_CONTACTPRESENCESTATE_Away);
        }
        ZelStringDestruct(&r);
        ZelStringDestruct(&s);
        ZelContactDestruct(&c);
    });
}

TEST(Contact, DisplayNamesAndPublicStates)
{
    ZelLedgerAllocator ledger;
    struct Case {
        const char *name, *handle, *nickname, *shown;
    };
    // Each later row adds a name of higher rank: the id answers when the others are empty, a
    // nickname beats a name, and a handle beats a nickname.
    for (const Case &k : {Case{"", "", "", "id@x"}, Case{"Name", "", "", "Name"}, Case{"Name", "", "Nick", "Nick"},
                          Case{"", "Handle", "Nick", "Handle"}}) {
        Contact c("id@x", ledger);
        ZelStringAssignCStr(&c.c.name, k.name);
        ZelStringAssignCStr(&c.c.handle, k.handle);
        ZelStringAssignCStr(&c.c.nickname, k.nickname);
        EXPECT_STREQ(ZelStringCStr(ZelContactGetDisplayName(&c.c)), k.shown);
    }
    Contact c("id@x", ledger);
    EXPECT_EQ(ZelContactGetPublicSubscriptionState(&c.c), 0);
    c.c.subscriptionState = ZEL_CONTACTSUBSCRIPTIONSTATE_Subscribed;
    // The flag decides, not the stored state: Subscribed without its flag still reads 0, and with
    // the flag it reads 3 + 1 = 4.
    EXPECT_EQ(ZelContactGetPublicSubscriptionState(&c.c), 0); // absent still
    c.c.hasSubscriptionState = true;
    EXPECT_EQ(ZelContactGetPublicSubscriptionState(&c.c), 4);
    c.c.hasPublicationState = true;
    // The state was never set and is 0 (NotSubscribed), so it reads 0 + 1 = 1, which stays
    // distinct from the 0 of an absent state.
    EXPECT_EQ(ZelContactGetPublicPublicationState(&c.c), 1);

    ZelString empty;
    ZelStringConstructDefault(&empty, ledger);
    // Never destructed, since both attempts to build it are refused and leave nothing held.
    ZelContact refused;
    EXPECT_EQ(ZelContactConstruct(&refused, &empty, ledger), nullptr);
    EXPECT_EQ(ZelContactConstruct(&refused, nullptr, ledger), nullptr);
}

// A contact with every member set, for copies.
void Fill(ZelContact *c)
{
    // Everything is drawn from the contact's own allocator, so under refusals any allocating step
    // here may fail. Assignments and pushes go unchecked and may leave a member unfilled, but a
    // local string or property is used and destructed only if it was built.
    ZelAllocator *a = c->allocator;
    ZelStringAssignCStr(&c->name, "A long enough name to own a block");
    ZelStringAssignCStr(&c->handle, "handle-of-the-contact-long-enough");
    ZelStringAssignCStr(&c->nickname, "nick");
    ZelStringAssignCStr(&c->photo, "photo-data-as-text-long-enough-to-allocate");
    ZelStringAssignCStr(&c->presenceStatus, "status");
    ZelVector_ZelString values;
    ZelVector_ZelStringConstruct(&values, a);
    ZelString v;
    if (ZelStringConstructCStr(&v, "someone@mail.example.test.long", a) != nullptr) {
        ZelVector_ZelStringPushBack(&values, &v);
        ZelVector_ZelStringPushBack(&c->groups, &v);
        // The string was pushed into two vectors and is released here, so each vector must hold
        // its own copy.
        ZelStringDestruct(&v);
    }
    ZelContactProperty p;
    if (ZelContactPropertyConstruct(&p, "work-address-label-long-enough", &values, a) != nullptr) {
        ZelVector_ZelContactPropertyPushBack(&c->emails, &p);
        ZelVector_ZelContactPropertyPushBack(&c->telephones, &p);
        ZelContactPropertyDestruct(&p);
    }
    ZelVector_ZelStringDestruct(&values);
    c->presenceState = ZEL_CONTACTPRESENCESTATE_Away;
    // The two subscription states differ (2 and 1), so a copy that swapped them would be noticed.
    c->publicationState = ZEL_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval;
    c->subscriptionState = ZEL_CONTACTSUBSCRIPTIONSTATE_Preapproved;
    // A new contact has these flags clear, so one that a copy forgets shows up as a difference.
    c->hasPublicationState = c->hasSubscriptionState = c->publicationStateInferred = true;
    ZelString r, s;
    if (ZelStringConstructCStr(&r, "resource-one-with-a-long-name", a) == nullptr) return;
    if (ZelStringConstructCStr(&s, "status-of-resource-one-long-text", a) == nullptr) {
        ZelStringDestruct(&r);
        return;
    }
    // Both resources get the same time, so their order rests on state alone: Available before
    // Away.
    ZelTime t = 5;
    ZelContactSetResourcePresence(c, &r, ZEL_CONTACTPRESENCESTATE_Available, &s, &t);
    if (ZelStringAssignCStr(&r, "resource-two-with-a-long-name") != nullptr)
        ZelContactSetResourcePresence(c, &r, ZEL_CONTACTPRESENCESTATE_Away, &s, &t);
    ZelStringDestruct(&r);
    ZelStringDestruct(&s);
}

// Compares strings, groups, states and flags by value, but the property lists only by size and the
// resources only by name and order. The allocator is left out because assignment does not carry it
// over. A new member of the contact needs a line here to be covered.
void ExpectSame(const ZelContact &a, const ZelContact &b)
{
    for (auto m : {&ZelContact::id, &ZelContact::name, &ZelContact::handle, &ZelContact::nickname, &ZelContact::presenceStatus, &ZelContact::photo})
        EXPECT_TRUE(ZelStringEqual(&(a.*m), &(b.*m))) << ZelStringCStr(&(a.*m));
    EXPECT_EQ(ZelVector_ZelContactPropertySize(&a.emails), ZelVector_ZelContactPropertySize(&b.emails));
    EXPECT_EQ(ZelVector_ZelContactPropertySize(&a.telephones), ZelVector_ZelContactPropertySize(&b.telephones));
    EXPECT_TRUE(ZelVector_ZelStringEqual(&a.groups, &b.groups));
    EXPECT_EQ(Order(a), Order(b));
    EXPECT_EQ(a.presenceState, b.presenceState);
    EXPECT_EQ(a.publicationState, b.publicationState);
    EXPECT_EQ(a.subscriptionState, b.subscriptionState);
    EXPECT_EQ(a.hasPublicationState, b.hasPublicationState);
    EXPECT_EQ(a.hasSubscriptionState, b.hasSubscriptionState);
    EXPECT_EQ(a.publicationStateInferred, b.publicationStateInferred);
}

TEST(Contact, CopiesAndAssignmentsCarryEveryMemberAndGiveEverythingBackOnFailure)
{
    ZelLedgerAllocator ledger;
    Contact full("full-contact@example.test", ledger);
    Fill(&full.c);
    // Fill reports no failure itself, so these counts confirm that the source is filled before it
    // is copied.
    ASSERT_EQ(ZelList_ZelContactResourceSize(&full.c.resources), 2u);
    ASSERT_EQ(ZelVector_ZelContactPropertySize(&full.c.emails), 1u);
    {
        ZelContact copy;
        ASSERT_EQ(ZelContactConstructCopy(&copy, &full.c), &copy);
        ExpectSame(copy, full.c);
        Contact other("other@example.test", ledger);
        ASSERT_EQ(ZelContactAssign(&other.c, &full.c), &other.c);
        ExpectSame(other.c, full.c);
        ZelContactDestruct(&copy);
    }
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelContact copy;
        if (ZelContactConstructCopy(&copy, &full.c) != nullptr) ZelContactDestruct(&copy);
        ZelString id;
        ZelStringConstructCStr(&id, "a-target-contact-with-a-long-identifier", ledger);
        ZelContact target;
        if (ZelContactConstruct(&target, &id, l) != nullptr) {
            // The target may be only partly filled at this point, so the assignment also meets
            // members that are still empty.
            Fill(&target);
            // After a failure the contents are not compared. The contact only has to be
            // destructible, which the next line exercises.
            if (ZelContactAssign(&target, &full.c) != nullptr) ExpectSame(target, full.c);
            ZelContactDestruct(&target);
        }
        ZelStringDestruct(&id);
        ZelContact fresh;
        if (ZelContactConstruct(&fresh, &full.c.id, l) != nullptr) {
            Fill(&fresh); // every failure inside leaves a destructible contact
            ZelContactDestruct(&fresh);
        }
    });
}

TEST(Contact, MergingResourcesLeavesBothContactsWithTheMergedOrder)
{
    ZelLedgerAllocator ledger;
    Contact a("m@x", ledger), b("m@x", ledger);
    a.Set("desk", ZEL_CONTACTPRESENCESTATE_Away, 10);
    a.Set("phone", ZEL_CONTACTPRESENCESTATE_Available, 20);
    b.Set("phone", ZEL_CONTACTPRESENCESTATE_DoNotDisturb, 30); // a newer report of the same resource
    b.Set("tablet", ZEL_CONTACTPRESENCESTATE_Available, 25);
    // The phone record from b replaces the one in a, so phone falls from Available to
    // DoNotDisturb. That leaves tablet (4), desk (3), phone (1).
    ASSERT_TRUE(ZelContactMergeResources(&a.c, &b.c));
    EXPECT_EQ(Order(a.c), "tabletdeskphone");
    // The desk resource was never reported to b, so finding it here shows that the merged list was
    // copied back.
    EXPECT_EQ(Order(b.c), "tabletdeskphone");
    // With the same contact on both sides, the list being read is also the one being inserted
    // into, and it must come out unchanged.
    EXPECT_TRUE(ZelContactMergeResources(&a.c, &a.c));
    EXPECT_EQ(Order(a.c), "tabletdeskphone");
}

} // namespace
} // namespace contact_test
