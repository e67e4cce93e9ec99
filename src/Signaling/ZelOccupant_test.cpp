// Occupants whose user id and contact follow the other's presence on assignment, member records
// and flag updates, participant-list records, and the occupant vector's erase.
#include <gtest/gtest.h>

#include <string>

#include "Signaling/ZelOccupant.h"
#include "common/ZelLedgerAllocator.h"

namespace occupant_test {
namespace {

ZelContact *MakeContact(ZelContact *c, const char *id, ZelAllocator *a)
{
    ZelString s;
    if (ZelStringConstructCStr(&s, id, a) == nullptr) return nullptr;
    ZelContact *made = ZelContactConstruct(c, &s, a);
    ZelStringDestruct(&s);
    return made;
}

TEST(Occupant, ANewOccupantIsShownByItsNameAndEmptyNamesAreRefused)
{
    ZelLedgerAllocator ledger;
    ZelOccupant o;
    EXPECT_EQ(ZelOccupantConstruct(&o, "", ledger), nullptr);
    EXPECT_EQ(ZelOccupantConstruct(&o, nullptr, ledger), nullptr);
    ASSERT_EQ(ZelOccupantConstruct(&o, "nick", ledger), &o);
    EXPECT_FALSE(o.isLocal || o.hasUserId || o.hasContact);
    EXPECT_STREQ(ZelStringCStr(ZelOccupantGetShownName(&o)), "nick");
    ZelStringAssignCStr(&o.displayName, "Nick Name");
    EXPECT_STREQ(ZelStringCStr(ZelOccupantGetShownName(&o)), "Nick Name");
    ZelOccupantDestruct(&o);
}

// The presence of the user id and the contact on both sides of an assignment, every pairing.
TEST(Occupant, AssignmentMakesUserIdAndContactFollowTheOther)
{
    ZelLedgerAllocator ledger;
    ZelContact contact;
    ASSERT_NE(MakeContact(&contact, "user@example.test", ledger), nullptr);
    struct Side {
        bool userId, contact;
    };
    auto make = [&](ZelOccupant *o, const char *name, Side s, ZelAllocator *a) -> bool {
        if (ZelOccupantConstruct(o, name, a) == nullptr) return false;
        if ((s.userId && !ZelOccupantSetUserId(o, "user-id-long-enough-for-a-block@example.test")) ||
            (s.contact && !ZelOccupantSetContact(o, &contact))) {
            ZelOccupantDestruct(o);
            return false;
        }
        o->isLocal = s.userId;
        return true;
    };
    const Side sides[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (Side target : sides) {
        for (Side source : sides) {
            ZelOccupant t, s;
            ASSERT_TRUE(make(&t, "target", target, ledger));
            ASSERT_TRUE(make(&s, "source", source, ledger));
            ASSERT_EQ(ZelOccupantAssign(&t, &s), &t);
            EXPECT_EQ(t.hasUserId, source.userId);
            EXPECT_EQ(t.hasContact, source.contact);
            EXPECT_EQ(t.isLocal, s.isLocal);
            EXPECT_STREQ(ZelStringCStr(&t.name), "source");
            if (t.hasContact) {
                EXPECT_STREQ(ZelStringCStr(&t.contact.id), "user@example.test");
            }
            ZelOccupant copy;
            ASSERT_EQ(ZelOccupantConstructCopy(&copy, &s), &copy);
            EXPECT_EQ(copy.hasUserId, source.userId);
            EXPECT_EQ(copy.hasContact, source.contact);
            ZelOccupantDestruct(&copy);
            ZelOccupantDestruct(&t);
            ZelOccupantDestruct(&s);
        }
    }
    ZelOccupant full;
    ASSERT_TRUE(make(&full, "full-occupant-name-long-enough", {true, true}, ledger));
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelOccupant copy;
        if (ZelOccupantConstructCopy(&copy, &full) != nullptr) ZelOccupantDestruct(&copy);
        for (Side target : sides) {
            ZelOccupant t;
            if (!make(&t, "target-occupant-with-a-long-name", target, l)) continue;
            if (ZelOccupantAssign(&t, &full) != nullptr) {
                EXPECT_TRUE(t.hasUserId && t.hasContact);
            }
            ZelOccupantDestruct(&t);
        }
    });
    ZelOccupantDestruct(&full);
    ZelContactDestruct(&contact);
}

TEST(Occupant, ErasingFromTheVectorMovesTheLaterOccupantsDown)
{
    ZelLedgerAllocator ledger;
    ZelOccupant o;
    ASSERT_NE(ZelOccupantConstruct(&o, "same", ledger), nullptr);
    ZelVector_ZelOccupant v;
    ASSERT_NE(ZelVector_ZelOccupantConstructN(&v, 3, &o, ledger), nullptr);
    ZelOccupantDestruct(&o);
    ZelStringAssignCStr(&v.begin[1].name, "b");
    ZelStringAssignCStr(&v.begin[2].name, "c");
    ZelVector_ZelOccupantErase(&v, v.begin);
    ASSERT_EQ(ZelVector_ZelOccupantSize(&v), 2u);
    EXPECT_STREQ(ZelStringCStr(&v.begin[0].name), "b");
    EXPECT_STREQ(ZelStringCStr(&v.begin[1].name), "c");
    ZelVector_ZelOccupantDestruct(&v);
}

TEST(MemberInfo, ANewMemberIsSelectableAndFlagsSetItsState)
{
    ZelLedgerAllocator ledger;
    ZelMemberInfo m;
    EXPECT_EQ(ZelMemberInfoConstruct(&m, "", ledger), nullptr);
    ASSERT_EQ(ZelMemberInfoConstruct(&m, "member-1", ledger), &m);
    EXPECT_TRUE(m.isSelectable);
    EXPECT_FALSE(m.isLocal || m.isRecording || m.isHidden);
    EXPECT_EQ(ZelVector_ZelSourceSize(&m.sources), 0u);

    struct Case {
        const char *text;
        bool recording, hidden, selectable;
    };
    for (const Case &c : {Case{"0", false, false, true}, Case{"2", true, false, true}, Case{"4", false, true, true},
                          Case{"8", false, false, false}, Case{"15", true, true, false}, Case{"6x", false, false, true},
                          Case{"", false, false, true}, Case{"-2", false, false, true}}) {
        ZelMemberInfoApplyFlags(&m, ZelMemberInfoParseFlags(c.text));
        EXPECT_EQ(m.isRecording, c.recording) << c.text;
        EXPECT_EQ(m.isHidden, c.hidden) << c.text;
        EXPECT_EQ(m.isSelectable, c.selectable) << c.text;
    }

    ZelString sid;
    ZelStringConstructCStr(&sid, "source-id-long-enough-for-a-block", ledger);
    ZelSource s;
    ASSERT_NE(ZelSourceConstruct(&s, ZEL_SOURCETYPE_InteractiveVideo, &sid, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelSourcePushBack(&m.sources, &s));
    ZelSourceDestruct(&s);
    ZelStringDestruct(&sid);
    ZelStringAssignCStr(&m.displayText, "A member with a long display text");
    m.isLocal = true;
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelMemberInfo copy;
        if (ZelMemberInfoConstructCopy(&copy, &m) != nullptr) {
            EXPECT_EQ(ZelVector_ZelSourceSize(&copy.sources), 1u);
            EXPECT_TRUE(copy.isLocal);
            ZelMemberInfoDestruct(&copy);
        }
        ZelMemberInfo target;
        if (ZelMemberInfoConstruct(&target, "a-target-member-with-a-long-id", l) == nullptr) return;
        if (ZelMemberInfoAssign(&target, &m) != nullptr) {
            EXPECT_STREQ(ZelStringCStr(&target.id), "member-1");
            EXPECT_EQ(ZelVector_ZelSourceSize(&target.sources), 1u);
        }
        ZelMemberInfoDestruct(&target);
        ZelVector_ZelMemberInfo v;
        ZelVector_ZelMemberInfoConstruct(&v, l);
        if (ZelVector_ZelMemberInfoPushBack(&v, &m)) {
            ZelVector_ZelMemberInfo w;
            if (ZelVector_ZelMemberInfoConstructCopy(&w, &v) != nullptr) ZelVector_ZelMemberInfoDestruct(&w);
        }
        ZelVector_ZelMemberInfoDestruct(&v);
    });
    ZelMemberInfoDestruct(&m);
}

TEST(MemberUpdate, MergeTakesOnlyPresentValues)
{
    ZelMemberUpdate a, b;
    ZelMemberUpdateConstruct(&a);
    EXPECT_TRUE(ZelMemberUpdateIsEmpty(&a));
    ZelMemberUpdateConstruct(&b);
    a.hidden = a.hasHidden = true;
    b.recording = b.hasRecording = true;
    b.hidden = false; // absent in b: a's hidden stays
    ZelMemberUpdateMerge(&a, &b);
    EXPECT_TRUE(a.hasRecording && a.recording);
    EXPECT_TRUE(a.hasHidden && a.hidden);
    EXPECT_FALSE(a.hasSelectable);
    EXPECT_FALSE(ZelMemberUpdateIsEmpty(&a));
    ZelMemberUpdate c;
    ZelMemberUpdateCopy(&c, &a);
    EXPECT_TRUE(c.hasRecording && c.hasHidden && !c.hasSelectable);
    ZelMemberUpdate d;
    ZelMemberUpdateConstruct(&d);
    d.hasHidden = true; // present false overrides
    ZelMemberUpdateMerge(&c, &d);
    EXPECT_FALSE(c.hidden);
    ZelMemberUpdateClear(&c);
    EXPECT_TRUE(ZelMemberUpdateIsEmpty(&c));
}

TEST(ParticipantEntry, RecordsCopyWholeAndGiveEverythingBackOnFailure)
{
    ZelLedgerAllocator ledger;
    ZelString id, text, context;
    ZelStringConstructCStr(&id, "participant-address-identifier", ledger);
    ZelStringConstructCStr(&text, "some address text long enough", ledger);
    ZelStringConstructCStr(&context, "context-of-the-address-record", ledger);
    ZelParticipantAddress a;
    ASSERT_NE(ZelParticipantAddressConstruct(&a, &id, nullptr, &context, ledger), nullptr);
    EXPECT_STREQ(ZelStringCStr(&a.text), "");
    ZelParticipantAddressDestruct(&a);
    ASSERT_NE(ZelParticipantAddressConstruct(&a, &id, &text, &context, ledger), nullptr);
    ZelParticipantEntry e;
    ASSERT_NE(ZelParticipantEntryConstruct(&e, &id, ledger), nullptr);
    EXPECT_FALSE(e.hasDisplayText || e.hasAddresses || e.hasIds);
    EXPECT_EQ(e.value, 0u);
    ASSERT_TRUE(ZelVector_ZelParticipantAddressPushBack(&e.addresses, &a));
    e.hasAddresses = 1;
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&e.ids, &text));
    e.hasIds = true;
    e.value = 7;
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelParticipantEntry copy;
        if (ZelParticipantEntryConstructCopy(&copy, &e) != nullptr) {
            EXPECT_EQ(copy.value, 7u);
            EXPECT_STREQ(ZelStringCStr(&copy.addresses.begin[0].context), "context-of-the-address-record");
            ZelParticipantEntryDestruct(&copy);
        }
        ZelParticipantAddress b;
        if (ZelParticipantAddressConstruct(&b, &context, &id, &text, l) != nullptr) {
            ZelParticipantAddressAssign(&b, &a);
            ZelParticipantAddressDestruct(&b);
        }
        ZelVector_ZelSourceShowRequest requests;
        ZelVector_ZelSourceShowRequestConstruct(&requests, l);
        ZelSourceShowRequest r{};
        r.sourceId = 3;
        r.show = true;
        ZelSourceShowParametersSetDefaults(&r.parameters);
        if (ZelVector_ZelSourceShowRequestPushBack(&requests, &r)) {
            EXPECT_EQ(requests.begin[0].sourceId, 3u);
        }
        ZelVector_ZelSourceShowRequestDestruct(&requests);
    });
    ZelParticipantEntryDestruct(&e);
    ZelParticipantAddressDestruct(&a);
    ZelStringDestruct(&id);
    ZelStringDestruct(&text);
    ZelStringDestruct(&context);
}

} // namespace
} // namespace occupant_test
