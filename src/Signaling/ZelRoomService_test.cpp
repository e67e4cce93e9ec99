// Room service records: shared handles freed once with their last reference, empty texts read
// as absent, and constructions that give everything back when memory runs out.
#include <gtest/gtest.h>

#include "Signaling/ZelRoomService.h"
#include "common/ZelLedgerAllocator.h"

namespace room_service_test {
namespace {

// The handles are dropped in an order that would expose a borrowed pointer: the denizen goes
// before the dweller is read, and the dweller before the vector's count is. The second half
// repeats both constructions while allocations are refused.
TEST(RoomService, DenizensAndDwellersShareTheirRecordsAndGoOnce)
{
    ZelLedgerAllocator ledger;
    {
        ZelDenizen d;
        ASSERT_NE(ZelDenizenConstruct(&d, "nick", "room@conf.example.test", "user@example.test", "user@example.test/desk", "nick",
                                      nullptr, ledger),
                  nullptr);
        EXPECT_FALSE(ZelSharedPtrIsEmpty(&ZelDenizenGetComponentProperties(&d)->sp)); // an empty value, not none
        EXPECT_STREQ(ZelStringCStr(ZelDenizenGetRoom(&d)), "room@conf.example.test");
        ZelDweller w;
        ASSERT_NE(ZelDwellerConstruct(&w, &d, ZEL_ROOMCLEARANCE_MODERATOR, 3, "back soon", ledger), nullptr);
        ZelSharedPtrDestruct(&d); // the dweller holds its own reference
        EXPECT_STREQ(ZelStringCStr(ZelDwellerGetNickname(&w)), "nick");
        EXPECT_STREQ(ZelStringCStr(ZelDwellerGetFullJid(&w)), "user@example.test/desk");
        EXPECT_EQ(ZelDwellerGetClearance(&w), ZEL_ROOMCLEARANCE_MODERATOR);
        const ZelString *status = nullptr;
        EXPECT_EQ(ZelDwellerGetPresence(&w, &status), 3u);
        EXPECT_STREQ(ZelStringCStr(status), "back soon");
        // Two handles to one dweller in a vector: the record goes once, with the last.
        ZelVector_ZelDweller v;
        ZelVector_ZelDwellerConstruct(&v, ledger);
        ASSERT_TRUE(ZelVector_ZelDwellerPushBack(&v, &w));
        ASSERT_TRUE(ZelVector_ZelDwellerPushBack(&v, &w));
        ZelSharedPtrDestruct(&w);
        // Constructing the dweller gave one reference and the two pushes made three; dropping the
        // local handle leaves the two that the vector holds.
        EXPECT_EQ(ZelSharedPtrGetUseCount(&v.begin[0]), 2);
        ZelVector_ZelDwellerDestruct(&v);
    }
    // The inner block has closed and every handle made in it was destructed by hand, so a balance
    // other than zero means a record or a string was left behind.
    EXPECT_EQ(ledger.outstanding(), 0u);

    // The properties live in the outer ledger, not in the one that refuses, and outlast all the
    // rounds, so each denizen built below only adds and drops a reference to them.
    ZelComponentProperties props;
    ASSERT_NE(ZelComponentPropertiesConstructDefault(&props, ledger), nullptr);
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelDenizen d;
        // A failed construction holds nothing, so the lambda can return without destructing d;
        // doing so would touch a handle that was never built.
        if (ZelDenizenConstruct(&d, "a-nickname-long-enough", "a-room-address-long-enough", "a-bare-address-long-enough",
                                "a-full-address-long-enough", "a-display-name-long-enough", &props, l) == nullptr)
            return;
        EXPECT_EQ(ZelDenizenGetComponentProperties(&d)->sp.object, props.sp.object); // shared
        ZelDweller w;
        // A dweller that fails does not end the round early, because the denizen above was built
        // and still has to be released on the next line.
        if (ZelDwellerConstruct(&w, &d, ZEL_ROOMCLEARANCE_OWNER, 4, "a status text long enough", l) != nullptr) ZelSharedPtrDestruct(&w);
        ZelSharedPtrDestruct(&d);
    });
    ZelComponentPropertiesDestruct(&props);
}

// Runs the message getters over one message with empty texts and one with both set, then checks
// that a new history is empty and that messages, entries and copied lists cope with refused
// memory.
TEST(RoomService, MessagesReadEmptyTextsAsAbsentAndHistoriesStartEmpty)
{
    ZelLedgerAllocator ledger;
    struct Case {
        const char *nickname, *originalFrom;
        ZelUint32 kind;
    };
    for (const Case &c : {Case{"", "", ZEL_ROOMSERVICEMESSAGE_Chat}, Case{"nick", "user@example.test", ZEL_ROOMSERVICEMESSAGE_MediaStart}}) {
        ZelRoomServiceMessage m;
        ASSERT_NE(ZelRoomServiceMessageConstruct(&m, 42, c.nickname, c.originalFrom, "hello", c.kind, 1000, true, ledger), nullptr);
        // Only the nickname decides which branch runs, so a new case must leave both texts empty
        // or fill both.
        if (*c.nickname == '\0') {
            EXPECT_EQ(ZelRoomServiceMessageGetNickname(&m), nullptr);
            EXPECT_EQ(ZelRoomServiceMessageGetOriginalFrom(&m), nullptr);
        } else {
            EXPECT_STREQ(ZelStringCStr(ZelRoomServiceMessageGetNickname(&m)), c.nickname);
            EXPECT_STREQ(ZelStringCStr(ZelRoomServiceMessageGetOriginalFrom(&m)), c.originalFrom);
        }
        EXPECT_EQ(ZelRoomServiceMessageGetId(&m), 42);
        EXPECT_EQ(ZelRoomServiceMessageGetKind(&m), c.kind);
        EXPECT_EQ(*ZelRoomServiceMessageGetTimestamp(&m), 1000);
        EXPECT_TRUE(ZelRoomServiceMessageGetActiveChatState(&m));
        EXPECT_STREQ(ZelStringCStr(ZelRoomServiceMessageGetBody(&m)), "hello");
        ZelSharedPtrDestruct(&m);
    }
    ZelRoomServiceHistory h;
    ZelRoomServiceHistoryConstruct(&h, ledger);
    EXPECT_EQ(h.count, 0u);
    EXPECT_EQ(h.reserved, 0u);
    EXPECT_EQ(ZelVector_ZelRoomServiceHistoryEntrySize(&h.entries), 0u);
    ZelRoomServiceHistoryEntry e;
    // Kind 5 lies outside the named message kinds, which end at 2, so this also relies on the
    // entry constructor taking the number as given.
    ASSERT_NE(ZelRoomServiceHistoryEntryConstruct(&e, 1, 2, "", "", 5, "body", ledger), nullptr);
    // The history needs at least one entry here, or the list copy in the loop below would have no
    // element to copy.
    ASSERT_TRUE(ZelVector_ZelRoomServiceHistoryEntryPushBack(&h.entries, &e));
    // The vector has its own copy by now, so the local entry is released here and the stored one
    // goes with the history at the end.
    ZelRoomServiceHistoryEntryDestruct(&e);
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelRoomServiceMessage m;
        // The three constructions in a round do not depend on each other: each is released if it
        // succeeded, and the next is tried either way.
        if (ZelRoomServiceMessageConstruct(&m, 1, "a-nickname-long-enough", "an-original-sender-long-enough",
                                           "a message body long enough", 2, 0, false, l) != nullptr)
            ZelSharedPtrDestruct(&m);
        ZelRoomServiceHistoryEntry x;
        if (ZelRoomServiceHistoryEntryConstruct(&x, 1, 2, "a-nickname-long-enough", "an-original-sender-long-enough", 0,
                                                "a message body long enough", l) != nullptr)
            ZelRoomServiceHistoryEntryDestruct(&x);
        ZelVector_ZelRoomServiceHistoryEntry copy;
        if (ZelVector_ZelRoomServiceHistoryEntryConstructCopy(&copy, &h.entries) != nullptr) ZelVector_ZelRoomServiceHistoryEntryDestruct(&copy);
    });
    ZelRoomServiceHistoryDestruct(&h);
}

// Affiliation and role do not map one to one. MEMBER and MODERATOR share the affiliation "member"
// and differ in the role, while OUTCAST and NONMEMBER differ in both.
TEST(RoomService, ClearancesAndShowsAsTheRoomAnnouncesThem)
{
    struct Case {
        ZelRoomClearance clearance;
        const char *affiliation, *role;
    };
    for (const Case &c : {Case{ZEL_ROOMCLEARANCE_OUTCAST, "outcast", "none"}, Case{ZEL_ROOMCLEARANCE_NONMEMBER, "none", "participant"},
                          Case{ZEL_ROOMCLEARANCE_MEMBER, "member", "participant"}, Case{ZEL_ROOMCLEARANCE_MODERATOR, "member", "moderator"},
                          Case{ZEL_ROOMCLEARANCE_ADMIN, "admin", "moderator"}, Case{ZEL_ROOMCLEARANCE_OWNER, "owner", "moderator"}}) {
        // The clearance is streamed into the message so that a failure tells which row of the
        // table it came from.
        EXPECT_STREQ(ZelRoomClearanceGetAffiliation(c.clearance), c.affiliation) << c.clearance;
        EXPECT_STREQ(ZelRoomClearanceGetRole(c.clearance), c.role) << c.clearance;
    }
    // The index is the show value, and a null entry means that no text is written for it: 1 gives
    // "dnd" and 5 gives "chat", while 0, 4 and 6 give none.
    const char *const shows[] = {nullptr, "dnd", "xa", "away", nullptr, "chat", nullptr};
    // The bound has to stay equal to the length of the table above; the last round, 6, checks a
    // value past the last one that has a text.
    for (ZelUint32 show = 0; show < 7; ++show) {
        const char *text = ZelDwellerShowGetText(show);
        if (shows[show] == nullptr) {
            EXPECT_EQ(text, nullptr) << show;
        } else {
            EXPECT_STREQ(text, shows[show]) << show;
        }
    }
}

} // namespace
} // namespace room_service_test
