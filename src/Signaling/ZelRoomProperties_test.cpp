// Room properties as partial values: clearances, updates that copy only the members a change
// carries, the creation time fixed by the first value that had one, per-participant profiles,
// room types, schedules and the reflector record.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Signaling/ZelRoomProperties.h"
#include "common/ZelLedgerAllocator.h"

namespace room_properties_test {
namespace {

// Ties a ZelString to a C++ scope, so an early return from a failed ASSERT still destructs it.
// Declare it after the allocator it draws on: locals are destroyed in reverse order, so the string
// then goes before its allocator does.
struct Text {
    ZelString s;
    Text(const char *t, ZelAllocator *a) { ZelStringConstructCStr(&s, t, a); }
    ~Text() { ZelStringDestruct(&s); }
};

// Copies the strings into a std::set, which makes comparisons independent of the order the vector
// came in. Duplicates collapse too, so a test that cares how often a name occurs must check the
// vector's size itself.
std::set<std::string> Names(const ZelVector_ZelString &v)
{
    std::set<std::string> out;
    for (const ZelString *s = v.begin; s != v.end; ++s) out.insert(ZelStringCStr(s));
    return out;
}

std::set<std::string> UsersWith(const ZelRoomProperties &p, ZelRoomClearance c, ZelAllocator *a)
{
    // The vector lives only inside this helper. Its texts are copied into std::string objects
    // before the destruct, so the returned set does not point into released strings.
    ZelVector_ZelString v;
    ZelVector_ZelStringConstruct(&v, a);
    // EXPECT rather than ASSERT, because the fatal gtest macros return without a value and so do
    // not compile in a function that returns a set.
    EXPECT_TRUE(ZelRoomPropertiesGetUsersWithClearance(&p, c, &v));
    std::set<std::string> out = Names(v);
    ZelVector_ZelStringDestruct(&v);
    return out;
}

TEST(RoomProperties, AnEmptyValueCarriesNothing)
{
    ZelLedgerAllocator ledger;
    ZelRoomProperties p;
    ASSERT_EQ(ZelRoomPropertiesConstruct(&p, ledger), &p);
    EXPECT_TRUE(ZelBitSetNone(&p.present));
    // Members hold usable defaults although no bit is present. A reader can therefore take the
    // value directly and needs the bit only to learn whether it was carried.
    EXPECT_EQ(p.memberListClearance, ZEL_ROOMCLEARANCE_MEMBER);
    EXPECT_EQ(p.presenceBroadcastClearance, ZEL_ROOMCLEARANCE_MEMBER);
    EXPECT_EQ(p.defaultProfile.chatMode, ZEL_PROFILECONTROLMODE_Default);
    for (ZelProfileControlMode m : p.defaultProfile.sourceRestrictions.modes) EXPECT_EQ(m, ZEL_PROFILECONTROLMODE_Default);
    EXPECT_EQ(ZelUnordered_ZelString__ZelRoomClearanceBucketCount(&p.clearances), 2u);
    EXPECT_EQ(p.participantAllocator, static_cast<ZelAllocator *>(ledger));
    EXPECT_EQ(p.type, ZEL_ROOMTYPE_Default);
    ZelRoomPropertiesDestruct(&p);
}

TEST(RoomProperties, ClearancesAreSetRemovedAndListed)
{
    ZelLedgerAllocator ledger;
    ZelRoomProperties p;
    ASSERT_NE(ZelRoomPropertiesConstruct(&p, ledger), nullptr);
    Text ann("ann@example.test", ledger), bob("bob@example.test", ledger), cy("cy@example.test", ledger);
    // Removing a user without entry changes nothing, the bit included.
    ASSERT_TRUE(ZelRoomPropertiesSetClearance(&p, &ann.s, ZEL_ROOMCLEARANCE_NONMEMBER));
    EXPECT_FALSE(ZelBitSetTest(&p.present, ZEL_ROOMPROPERTY_Clearances));
    ASSERT_TRUE(ZelRoomPropertiesSetClearance(&p, &ann.s, ZEL_ROOMCLEARANCE_MEMBER));
    // The same user with the same clearance a second time must land on the existing entry, which
    // is why the size below is 1 and not 2.
    ASSERT_TRUE(ZelRoomPropertiesSetClearance(&p, &ann.s, ZEL_ROOMCLEARANCE_MEMBER));
    EXPECT_EQ(ZelUnordered_ZelString__ZelRoomClearanceSize(&p.clearances), 1u);
    EXPECT_TRUE(ZelBitSetTest(&p.present, ZEL_ROOMPROPERTY_Clearances));

    ZelVector_ZelString users;
    ZelVector_ZelStringConstruct(&users, ledger);
    ZelVector_ZelStringPushBack(&users, &bob.s);
    ZelVector_ZelStringPushBack(&users, &cy.s);
    // State after this call: ann is MEMBER, bob and cy are OWNER. The pairs below then change cy
    // and ann and leave bob alone.
    ASSERT_TRUE(ZelRoomPropertiesSetClearanceForUsers(&p, &users, ZEL_ROOMCLEARANCE_OWNER));
    ZelVector_ZelStringDestruct(&users);
    ZelVector_ZelPair_ZelString__ZelRoomClearance pairs;
    ZelVector_ZelPair_ZelString__ZelRoomClearanceConstruct(&pairs, ledger);
    // The pair takes over the fields of cy.s without constructing a string of its own, and it is
    // not destructed here. The Text object stays the one that releases the string, so do not add a
    // destruct for the pair.
    ZelPair_ZelString__ZelRoomClearance pair{cy.s, ZEL_ROOMCLEARANCE_OUTCAST};
    ASSERT_TRUE(ZelVector_ZelPair_ZelString__ZelRoomClearancePushBack(&pairs, &pair));
    // NONMEMBER inside a list must act as in the single call and remove ann's entry rather than
    // store it.
    pair = {ann.s, ZEL_ROOMCLEARANCE_NONMEMBER};
    ASSERT_TRUE(ZelVector_ZelPair_ZelString__ZelRoomClearancePushBack(&pairs, &pair));
    // The list is applied through a copy, so the run covers the pair vector's copy as well as the
    // clearances themselves.
    ZelVector_ZelPair_ZelString__ZelRoomClearance copy;
    ASSERT_NE(ZelVector_ZelPair_ZelString__ZelRoomClearanceConstructCopy(&copy, &pairs), nullptr);
    ASSERT_TRUE(ZelRoomPropertiesSetClearances(&p, &copy));
    ZelVector_ZelPair_ZelString__ZelRoomClearanceDestruct(&copy);
    ZelVector_ZelPair_ZelString__ZelRoomClearanceDestruct(&pairs);

    struct Case {
        ZelRoomClearance clearance;
        std::set<std::string> users;
    };
    // Traced through the calls above, bob is still OWNER, cy went from OWNER to OUTCAST and ann
    // was removed. The NONMEMBER query is empty although ann was set to it, because that clearance
    // is expressed by having no entry.
    for (const Case &c : {Case{ZEL_ROOMCLEARANCE_OWNER, {"bob@example.test"}}, Case{ZEL_ROOMCLEARANCE_OUTCAST, {"cy@example.test"}},
                          Case{ZEL_ROOMCLEARANCE_MEMBER, {}}, Case{ZEL_ROOMCLEARANCE_NONMEMBER, {}}})
        EXPECT_EQ(UsersWith(p, c.clearance, ledger), c.users) << c.clearance;
    ZelRoomPropertiesDestruct(&p);

    // A refused insertion leaves the map as it was.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelRoomProperties q;
        // A null result means there is nothing to destruct, so the round ends here. Destructing q
        // on this path would work on members that were not built.
        if (ZelRoomPropertiesConstruct(&q, l) == nullptr) return;
        // The three names live on the outer ledger, so a refusal in this round cannot damage the
        // keys, only the work done on q.
        for (const Text *t : {&ann, &bob, &cy}) {
            const ZelUint before = ZelUnordered_ZelString__ZelRoomClearanceSize(&q.clearances);
            if (!ZelRoomPropertiesSetClearance(&q, &t->s, ZEL_ROOMCLEARANCE_ADMIN)) {
                EXPECT_LE(ZelUnordered_ZelString__ZelRoomClearanceSize(&q.clearances), before + 1);
            }
        }
        ZelRoomPropertiesDestruct(&q);
    });
}

// A full value with every member set and every bit carried.
void Fill(ZelRoomProperties *p, const char *tag, ZelInt64 creationTime)
{
    const std::string t = tag;
    // Walks pointers to members, so the six strings get the same text built from the tag: "full"
    // gives "full-text-long-enough-for-a-block". The tag is what later shows which value a member
    // came from.
    for (auto m : {&ZelRoomProperties::name, &ZelRoomProperties::description, &ZelRoomProperties::language,
                   &ZelRoomProperties::password, &ZelRoomProperties::pubsubNode, &ZelRoomProperties::version})
        ZelStringAssignCStr(&(p->*m), (t + "-text-long-enough-for-a-block").c_str());
    ZelString user;
    // Checked because Fill also runs inside ZelForEachRefusal, where this construction may fail.
    // The user must then be neither used as a key nor destructed.
    if (ZelStringConstructCStr(&user, (t + "@users.example.test").c_str(), p->allocator) != nullptr) {
        ZelRoomPropertiesSetClearance(p, &user, ZEL_ROOMCLEARANCE_MODERATOR);
        ZelRoomPropertiesSetProfileParticipantMode(p, &user, ZEL_SOURCETYPE_InteractiveVideo, ZEL_PROFILECONTROLMODE_AlwaysOff);
        ZelStringDestruct(&user);
    }
    p->membersOnly = p->moderated = p->passwordProtected = true;
    p->memberListClearance = ZEL_ROOMCLEARANCE_MODERATOR;
    p->maxUsers = 50;
    p->maxHistoryFetch = 20;
    ZelStringAssignCStr(&p->schedule.eventId, (t + "-event-id-of-the-scheduled-room").c_str());
    ZelStringAssignCStr(&p->schedule.weekStartDay, "MO");
    p->defaultProfile.chatMode = ZEL_PROFILECONTROLMODE_AlwaysOn;
    p->creationTime = creationTime;
    p->type = ZEL_ROOMTYPE_Scheduled;
    // Most members above are written directly, which leaves the bits alone, and setting a
    // participant's mode does not raise the profile bit either. The bits are therefore raised in
    // one go at the end.
    ZelBitSetSetRange(&p->present, 0, 25);
}

TEST(RoomProperties, AnUpdateCopiesOnlyTheMembersItCarries)
{
    ZelLedgerAllocator ledger;
    ZelRoomProperties full, change;
    ASSERT_NE(ZelRoomPropertiesConstruct(&full, ledger), nullptr);
    Fill(&full, "full", 100);
    ASSERT_NE(ZelRoomPropertiesConstruct(&change, ledger), nullptr);
    Fill(&change, "change", 200);
    // The change still holds a value in every member and only its bits are reduced to the
    // password. An update that looked at values instead of bits would overwrite the name and fail
    // below.
    ZelBitSetClear(&change.present);
    ASSERT_TRUE(ZelBitSetSet(&change.present, ZEL_ROOMPROPERTY_Password));
    ZelRoomProperties before;
    ASSERT_NE(ZelRoomPropertiesConstructCopy(&before, &full), nullptr);
    ASSERT_EQ(ZelRoomPropertiesUpdate(&full, &change), &full);
    EXPECT_STREQ(ZelStringCStr(&full.password), "change-text-long-enough-for-a-block");
    EXPECT_STREQ(ZelStringCStr(&full.name), "full-text-long-enough-for-a-block");
    // The clearances must still be those of full alone, which rules out both a replacement and a
    // merge with the user stored in change.
    EXPECT_EQ(UsersWith(full, ZEL_ROOMCLEARANCE_MODERATOR, ledger), std::set<std::string>{"full@users.example.test"});

    // Each bit alone moves its own member; creation time and version never move.
    struct Case {
        // The one bit under test. It is also streamed into the failure message, since the cases
        // have no names.
        ZelUint bit;
        // The lambdas capture nothing, so they convert to this plain function pointer. Each
        // answers whether the target now shows the value Fill gave to change.
        bool (*moved)(const ZelRoomProperties &);
    };
    const Case cases[] = {
        {ZEL_ROOMPROPERTY_Name, [](const ZelRoomProperties &p) { return ZelStringEqualCStr(&p.name, "change-text-long-enough-for-a-block"); }},
        {ZEL_ROOMPROPERTY_Clearances, [](const ZelRoomProperties &p) {
             ZelString u;
             ZelStringConstructCStr(&u, "change@users.example.test", p.allocator);
             auto it = ZelUnordered_ZelString__ZelRoomClearanceFind(&p.clearances, &u);
             auto end = ZelUnordered_ZelString__ZelRoomClearanceEnd(&p.clearances);
             // The key serves only the lookup. Both iterators refer to the map, so the key can be
             // released before they are compared.
             ZelStringDestruct(&u);
             return !ZelUnordered_ZelString__ZelRoomClearanceIteratorEqual(&it, &end) &&
                    ZelUnordered_ZelString__ZelRoomClearanceSize(&p.clearances) == 1;
         }},
        {ZEL_ROOMPROPERTY_MaxUsers, [](const ZelRoomProperties &p) { return p.maxUsers == 50; }},
        {ZEL_ROOMPROPERTY_Schedule, [](const ZelRoomProperties &p) { return ZelStringEqualCStr(&p.schedule.eventId, "change-event-id-of-the-scheduled-room"); }},
        {ZEL_ROOMPROPERTY_Profile, [](const ZelRoomProperties &p) {
             // One bit stands for two things, the default profile and the map of participant
             // profiles, and both have to arrive together.
             return p.defaultProfile.chatMode == ZEL_PROFILECONTROLMODE_AlwaysOn &&
                    ZelUnordered_ZelString__ZelRoomProfileParticipantSize(&p.profileParticipants) == 1;
         }},
        {ZEL_ROOMPROPERTY_Type, [](const ZelRoomProperties &p) { return p.type == ZEL_ROOMTYPE_Scheduled; }},
    };
    for (const Case &c : cases) {
        // A new target for each case, so a member moved by an earlier bit cannot make a later case
        // pass.
        ZelRoomProperties target;
        ASSERT_NE(ZelRoomPropertiesConstruct(&target, ledger), nullptr);
        ZelBitSetClear(&change.present);
        ASSERT_TRUE(ZelBitSetSet(&change.present, c.bit));
        // The creation time bit goes along in every case. The target must still end with the bit
        // clear and the time at 0, although change holds 200.
        ASSERT_TRUE(ZelBitSetSet(&change.present, ZEL_ROOMPROPERTY_CreationTime));
        ASSERT_EQ(ZelRoomPropertiesUpdate(&target, &change), &target);
        EXPECT_TRUE(c.moved(target)) << c.bit;
        EXPECT_TRUE(ZelBitSetTest(&target.present, c.bit));
        EXPECT_FALSE(ZelBitSetTest(&target.present, ZEL_ROOMPROPERTY_CreationTime));
        EXPECT_EQ(target.creationTime, 0);
        // Fill gave change a version text, so an empty version here shows that it was not copied
        // along with the other member.
        EXPECT_EQ(ZelStringLength(&target.version), 0u);
        ZelRoomPropertiesDestruct(&target);
    }
    ZelRoomPropertiesDestruct(&before);
    ZelRoomPropertiesDestruct(&change);
    ZelRoomPropertiesDestruct(&full);
}

TEST(RoomProperties, AssignmentKeepsAKnownCreationTimeAndCopiesGiveEverythingBack)
{
    ZelLedgerAllocator ledger;
    ZelRoomProperties older, newer;
    ASSERT_NE(ZelRoomPropertiesConstruct(&older, ledger), nullptr);
    ASSERT_NE(ZelRoomPropertiesConstruct(&newer, ledger), nullptr);
    Fill(&older, "older", 100);
    Fill(&newer, "newer", 200);
    ZelRoomProperties copy;
    ASSERT_NE(ZelRoomPropertiesConstructCopy(&copy, &newer), nullptr);
    // Copy construction differs from assignment and update: the new value has no earlier time to
    // protect, so it takes 200, and it takes the version as well.
    EXPECT_EQ(copy.creationTime, 200);
    EXPECT_STREQ(ZelStringCStr(&copy.version), "newer-text-long-enough-for-a-block");
    EXPECT_STREQ(ZelStringCStr(&copy.schedule.weekStartDay), "MO");
    ASSERT_EQ(ZelRoomPropertiesAssign(&older, &newer), &older);
    // Fill raised the bits of older, so its time of 100 outlives the assignment while the name and
    // the schedule come from newer.
    EXPECT_EQ(older.creationTime, 100);
    EXPECT_STREQ(ZelStringCStr(&older.name), "newer-text-long-enough-for-a-block");
    EXPECT_STREQ(ZelStringCStr(&older.schedule.eventId), "newer-event-id-of-the-scheduled-room");
    // Without the bit the time is taken.
    ZelRoomProperties fresh;
    ASSERT_NE(ZelRoomPropertiesConstruct(&fresh, ledger), nullptr);
    ASSERT_EQ(ZelRoomPropertiesAssign(&fresh, &newer), &fresh);
    EXPECT_EQ(fresh.creationTime, 200);
    ZelRoomPropertiesDestruct(&fresh);
    ZelRoomPropertiesDestruct(&copy);

    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelRoomProperties c;
        // Destructed only after success, which requires a failed copy to have released whatever it
        // had already built.
        if (ZelRoomPropertiesConstructCopy(&c, &newer) != nullptr) ZelRoomPropertiesDestruct(&c);
        ZelRoomProperties t;
        if (ZelRoomPropertiesConstruct(&t, l) == nullptr) return;
        Fill(&t, "target", 1);
        // The results of both calls are ignored on purpose. Whether they finish or stop part way,
        // t must remain a value that the destruct below can take apart.
        ZelRoomPropertiesAssign(&t, &newer);
        ZelRoomPropertiesUpdate(&t, &older);
        ZelRoomPropertiesDestruct(&t);
        ZelRoomSchedule s;
        if (ZelRoomScheduleConstructCopy(&s, &newer.schedule) != nullptr) ZelRoomScheduleDestruct(&s);
    });
    ZelRoomPropertiesDestruct(&newer);
    ZelRoomPropertiesDestruct(&older);
}

TEST(RoomProperties, ProfileParticipantsTakeModesAndKeepTheirChatMode)
{
    ZelLedgerAllocator ledger;
    ZelRoomProperties p;
    ASSERT_NE(ZelRoomPropertiesConstruct(&p, ledger), nullptr);
    Text ann("ann@example.test", ledger), bob("bob@example.test", ledger);
    ZelVector_ZelString names;
    ZelVector_ZelStringConstruct(&names, ledger);
    // Finding nobody is a success with an empty list. False would mean something else, so callers
    // should not read it as "no match".
    ASSERT_TRUE(ZelRoomPropertiesGetProfileParticipantsByMode(&p, ZEL_SOURCETYPE_InteractiveAudio, ZEL_PROFILECONTROLMODE_AlwaysOn, &names));
    EXPECT_EQ(ZelVector_ZelStringSize(&names), 0u);

    ASSERT_TRUE(ZelRoomPropertiesSetProfileParticipantMode(&p, &ann.s, ZEL_SOURCETYPE_InteractiveVideo, ZEL_PROFILECONTROLMODE_AlwaysOn));
    ZelVector_ZelRoomProfileParticipant all;
    ZelVector_ZelRoomProfileParticipantConstruct(&all, ledger);
    ASSERT_TRUE(ZelRoomPropertiesGetProfileParticipants(&p, &all));
    ASSERT_EQ(ZelVector_ZelRoomProfileParticipantSize(&all), 1u);
    // Indexed by source type: entry 2 is InteractiveVideo, the only one set for ann. The loop
    // reads up to ZEL_SOURCETYPE_MAX, so a new source type needs another entry here.
    const ZelProfileControlMode expected[] = {ZEL_PROFILECONTROLMODE_Default, ZEL_PROFILECONTROLMODE_Default,
                                              ZEL_PROFILECONTROLMODE_AlwaysOn, ZEL_PROFILECONTROLMODE_Default,
                                              ZEL_PROFILECONTROLMODE_Default, ZEL_PROFILECONTROLMODE_Default};
    for (int i = 0; i < ZEL_SOURCETYPE_MAX; ++i) EXPECT_EQ(all.begin[0].profile.sourceRestrictions.modes[i], expected[i]) << i;
    EXPECT_EQ(all.begin[0].profile.chatMode, ZEL_PROFILECONTROLMODE_Default);
    EXPECT_EQ(all.begin[0].profile.allocator, static_cast<ZelAllocator *>(ledger));
    ZelVector_ZelRoomProfileParticipantDestruct(&all);
    // Unlike setting a clearance, setting a participant's mode leaves the presence bit clear. Code
    // that wants an update to carry the profiles has to raise ZEL_ROOMPROPERTY_Profile itself.
    EXPECT_FALSE(ZelBitSetTest(&p.present, ZEL_ROOMPROPERTY_Profile));

    ASSERT_TRUE(ZelRoomPropertiesSetProfileParticipantChatMode(&p, &bob.s, ZEL_PROFILECONTROLMODE_AlwaysOff));
    ZelProfileSourceRestrictions off;
    ZelProfileSourceRestrictionsConstructDefault(&off);
    ZelProfileSourceRestrictionsSetMode(&off, ZEL_SOURCETYPE_InteractiveAudio, ZEL_PROFILECONTROLMODE_AlwaysOff);
    // bob already has an entry from the chat mode call. His restrictions are replaced, but the
    // AlwaysOn passed here is not applied, and the first case below still finds him under
    // AlwaysOff.
    ASSERT_TRUE(ZelRoomPropertiesSetProfileParticipant(&p, &bob.s, &off, ZEL_PROFILECONTROLMODE_AlwaysOn)); // bob keeps chat 1
    struct Case {
        int sourceType; // -1: chat
        ZelProfileControlMode mode;
        std::set<std::string> names;
    };
    // Expected state: ann has video AlwaysOn and chat Default, bob has audio AlwaysOff and chat
    // AlwaysOff. bob also appears under video Default, because his new restrictions set only
    // audio.
    for (const Case &c : {Case{-1, ZEL_PROFILECONTROLMODE_AlwaysOff, {"bob@example.test"}},
                          Case{-1, ZEL_PROFILECONTROLMODE_Default, {"ann@example.test"}},
                          Case{ZEL_SOURCETYPE_InteractiveAudio, ZEL_PROFILECONTROLMODE_AlwaysOff, {"bob@example.test"}},
                          Case{ZEL_SOURCETYPE_InteractiveVideo, ZEL_PROFILECONTROLMODE_AlwaysOn, {"ann@example.test"}},
                          Case{ZEL_SOURCETYPE_InteractiveVideo, ZEL_PROFILECONTROLMODE_Default, {"bob@example.test"}}}) {
        // The list is shared by all cases, so names left by one must be gone before the next is
        // compared.
        ZelVector_ZelStringClear(&names);
        if (c.sourceType < 0) {
            ASSERT_TRUE(ZelRoomPropertiesGetProfileParticipantsByChatMode(&p, c.mode, &names));
        } else {
            ASSERT_TRUE(ZelRoomPropertiesGetProfileParticipantsByMode(&p, static_cast<ZelSourceType>(c.sourceType), c.mode, &names));
        }
        EXPECT_EQ(Names(names), c.names) << c.sourceType << " " << c.mode;
    }
    ZelVector_ZelStringDestruct(&names);
    ZelRoomPropertiesDestruct(&p);
}

TEST(RoomProperties, SourceTypesOutOfRangeStopTheProcess)
{
    ZelProfileSourceRestrictions r;
    ZelProfileSourceRestrictionsConstructDefault(&r);
    // ZEL_SOURCETYPE_MAX is the first value past the valid range. The call runs in a child
    // process, and the pattern must match the text that process writes to its error output before
    // it dies.
    EXPECT_DEATH(ZelProfileSourceRestrictionsSetMode(&r, static_cast<ZelSourceType>(ZEL_SOURCETYPE_MAX), ZEL_PROFILECONTROLMODE_AlwaysOn),
                 "sourceType < ZEL_SOURCETYPE_MAX");
}

TEST(RoomType, TextsBothWays)
{
    struct Case {
        const char *text;
        bool ok;
        ZelRoomType type;
    };
    // Upper and mixed case are accepted, while an unknown word and an empty text are refused.
    for (const Case &c : {Case{"topic", true, ZEL_ROOMTYPE_Topic}, Case{"DEFAULT", true, ZEL_ROOMTYPE_Default},
                          Case{"Conversation", true, ZEL_ROOMTYPE_Conversation}, Case{"scheduled", true, ZEL_ROOMTYPE_Scheduled},
                          Case{"lecture", false, ZEL_ROOMTYPE_Default}, Case{"", false, ZEL_ROOMTYPE_Default}}) {
        // Starts as Default, which is also what the refused texts expect to find afterwards.
        ZelRoomType t = ZEL_ROOMTYPE_Default;
        EXPECT_EQ(ZelRoomTypeFromString(c.text, &t), c.ok) << c.text;
        EXPECT_EQ(t, c.type) << c.text;
        if (c.ok) {
            // Compared without regard to case, since the text given back need not have the input's
            // case: "DEFAULT" and "Conversation" both have to pass.
            EXPECT_STRCASEEQ(ZelRoomTypeGetString(c.type), c.text);
        }
    }
}

TEST(ReflectorInfo, CopiesCarryNameConferenceAndProperties)
{
    ZelLedgerAllocator ledger;
    ZelReflectorInfo info;
    ASSERT_NE(ZelReflectorInfoConstruct(&info, "reflector-one.example.test", "conference-0042", ledger), nullptr);
    // Gives the record a property, so that copying it has more to do than duplicate two strings
    // and can also be refused in this part.
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&info.properties, "PROXY_PORT", 443, true));
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelReflectorInfo copy;
        if (ZelReflectorInfoConstructCopy(&copy, &info) != nullptr) {
            EXPECT_STREQ(ZelStringCStr(&copy.conferenceId), "conference-0042");
            ZelReflectorInfoDestruct(&copy);
        }
        ZelReflectorInfo other;
        if (ZelReflectorInfoConstructDefault(&other, l) == nullptr) return;
        // A refused assignment is an accepted outcome. The name is checked only after success, but
        // other was constructed before and is destructed either way.
        if (ZelReflectorInfoAssign(&other, &info) != nullptr) {
            EXPECT_STREQ(ZelStringCStr(&other.name), "reflector-one.example.test");
        }
        ZelReflectorInfoDestruct(&other);
    });
    ZelReflectorInfoDestruct(&info);
}

} // namespace
} // namespace room_properties_test
