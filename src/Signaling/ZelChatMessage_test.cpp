// Chat messages and camera control requests: wall-clock stamps, senders, shared handles freed
// once, and command lists copied in order.
#include <gtest/gtest.h>

#include <string>

#include "Signaling/ZelChatMessage.h"
#include "common/ZelLedgerAllocator.h"

namespace chat_message_test {
namespace {

// Builds one message with a full sender and no time, and one without a sender and with a fixed
// time, checks both through the same table, then follows the reference counts until the allocator
// has nothing outstanding.
TEST(ChatMessage, StampsWithTheWallClockInMicrosecondsOrKeepsTheGivenTime)
{
    ZelLedgerAllocator ledger;
    ZelChatMessage now, given;
    // Clock readings on both sides of the construction bound the stamp without assuming how long
    // the call takes.
    const ZelTime before = ZelTimeGetCurrentWallTime();
    ASSERT_EQ(ZelChatMessageConstruct(&now, "nick", "user@example.test", true, "Nick", nullptr, ZEL_CHATMESSAGESENDERTYPE_User,
                                      "hello", ZEL_CHATMESSAGETYPE_Chat, nullptr, ledger),
              &now);
    const ZelTime after = ZelTimeGetCurrentWallTime();
    const ZelTime t = *ZelChatMessageGetTime(&now);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    // Times are in nanoseconds, so a stamp at microsecond resolution is a multiple of 1000.
    EXPECT_EQ(t % 1000, 0);
    // Ends in 789, so rounding a given time to microseconds would change it and fail the
    // comparison below.
    const ZelTime exact = 1234567890123456789;
    ASSERT_NE(ZelChatMessageConstructWithoutSender(&given, ZEL_CHATMESSAGESENDERTYPE_System, "room closed",
                                                   ZEL_CHATMESSAGETYPE_MediaStop, &exact, ledger),
              nullptr);
    EXPECT_EQ(*ZelChatMessageGetTime(&given), exact);

    // A null participant stands for a message without a sender, for which both id getters must
    // return NULL.
    struct Case {
        ZelChatMessage *m;
        const char *participant, *user, *body;
        bool local;
        ZelChatMessageSenderType sender;
        ZelChatMessageType type;
    };
    for (const Case &c : {Case{&now, "nick", "user@example.test", "hello", true, ZEL_CHATMESSAGESENDERTYPE_User, ZEL_CHATMESSAGETYPE_Chat},
                          Case{&given, nullptr, nullptr, "room closed", false, ZEL_CHATMESSAGESENDERTYPE_System, ZEL_CHATMESSAGETYPE_MediaStop}}) {
        const ZelString *p = ZelChatMessageGetParticipantId(c.m), *u = ZelChatMessageGetUserId(c.m);
        // Kept apart because the null case has no string whose characters could be compared.
        if (c.participant == nullptr) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(u, nullptr);
        } else {
            EXPECT_STREQ(ZelStringCStr(p), c.participant);
            EXPECT_STREQ(ZelStringCStr(u), c.user);
        }
        EXPECT_STREQ(ZelStringCStr(ZelChatMessageGetBody(c.m)), c.body);
        EXPECT_EQ(ZelChatMessageIsLocal(c.m), c.local);
        EXPECT_EQ(ZelChatMessageGetSenderType(c.m), c.sender);
        EXPECT_EQ(ZelChatMessageGetType(c.m), c.type);
        EXPECT_EQ(ZelChatMessageGetId(c.m), 0u);
    }
    // Set only after the loop, which expects the initial 0 in both messages.
    ZelChatMessageSetId(&given, 77);
    EXPECT_EQ(ZelChatMessageGetId(&given), 77u);

    // A vector of handles holds one reference each; the record goes once, with the last.
    ZelVector_ZelChatMessage v;
    ZelVector_ZelChatMessageConstruct(&v, ledger);
    // Three pushed copies plus the original handle make a use count of 4; clearing the vector
    // brings it back to 1.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ZelVector_ZelChatMessagePushBack(&v, &now));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&now), 4);
    ZelVector_ZelChatMessageClear(&v);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&now), 1);
    ASSERT_TRUE(ZelVector_ZelChatMessagePushBack(&v, &given));
    // The vector now holds the last reference to this message, so reading its body afterwards
    // shows that the record outlives the handle it was built through.
    ZelSharedPtrDestruct(&given);
    EXPECT_STREQ(ZelStringCStr(ZelChatMessageGetBody(&v.begin[0])), "room closed");
    ZelVector_ZelChatMessageDestruct(&v);
    // The vector was cleared of this message earlier, so this handle is the last one and frees the
    // record.
    ZelSharedPtrDestruct(&now);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Runs the whole constructor, contact included, against allocators that may refuse, so that its
// undo paths are taken.
TEST(ChatMessage, ConstructionGivesEverythingBackOnFailure)
{
    ZelLedgerAllocator ledger;
    ZelString id;
    ZelStringConstructCStr(&id, "contact-with-a-long-enough-address@example.test", ledger);
    ZelContact contact;
    ASSERT_NE(ZelContactConstruct(&contact, &id, ledger), nullptr);
    // The contact is used after its source id is gone, so it must hold a copy of its own.
    ZelStringDestruct(&id);
    // The callback accepts either outcome: NULL leaves nothing to destroy, while a finished
    // message is checked and released.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelChatMessage m;
        const ZelTime t = 5;
        if (ZelChatMessageConstruct(&m, "participant-id-long-enough", "user-id-long-enough-for-a-block", false,
                                    "a display name long enough", &contact, ZEL_CHATMESSAGESENDERTYPE_User,
                                    "a message body that is long enough", ZEL_CHATMESSAGETYPE_Chat, &t, l) != nullptr) {
            // A contact is present too, so this also shows that a given name takes precedence over
            // it.
            EXPECT_STREQ(ZelStringCStr(ZelChatMessageGetDisplayName(&m)), "a display name long enough");
            ZelSharedPtrDestruct(&m);
        }
    });
    ZelContactDestruct(&contact);
}

// Puts one command of each type in a vector, checks a copy of that vector, then uses the original
// in messages with and without a contact.
TEST(FeccMessage, CommandsAreCopiedInOrderAndTheSenderNamedByWhatItHas)
{
    ZelLedgerAllocator ledger;
    ZelFeccGo go;
    ZelFeccStop stop;
    ZelFeccNudge nudge;
    ZelFeccSet set;
    ASSERT_NE(ZelFeccGoConstruct(&go, "pan", 0.5, ledger), nullptr);
    ASSERT_NE(ZelFeccStopConstruct(&stop, "tilt", ledger), nullptr);
    // A negative count checks that the sign survives the trip through the union.
    ASSERT_NE(ZelFeccNudgeConstruct(&nudge, "zoom", -3, ledger), nullptr);
    // Serves as the axis of the set record and later as the target of the messages, so it is
    // destroyed near the end.
    ZelString axis;
    ZelStringConstructCStr(&axis, "focus-axis-with-a-long-name", ledger);
    ASSERT_NE(ZelFeccSetConstructWithAxis(&set, &axis, 7.25), nullptr);
    ZelVector_ZelFeccCommand commands;
    ZelVector_ZelFeccCommandConstruct(&commands, ledger);
    ZelFeccCommand c;
    ASSERT_NE(ZelFeccCommandConstructGo(&c, &go), nullptr);
    ASSERT_TRUE(ZelVector_ZelFeccCommandPushBack(&commands, &c));
    // The vector keeps its own copy, so c is destroyed after each push before its storage is used
    // for the next command.
    ZelFeccCommandDestruct(&c);
    ASSERT_NE(ZelFeccCommandConstructStop(&c, &stop), nullptr);
    ASSERT_TRUE(ZelVector_ZelFeccCommandPushBack(&commands, &c));
    ZelFeccCommandDestruct(&c);
    ASSERT_NE(ZelFeccCommandConstructNudge(&c, &nudge), nullptr);
    ASSERT_TRUE(ZelVector_ZelFeccCommandPushBack(&commands, &c));
    ZelFeccCommandDestruct(&c);
    ASSERT_NE(ZelFeccCommandConstructSet(&c, &set), nullptr);
    ASSERT_TRUE(ZelVector_ZelFeccCommandPushBack(&commands, &c));
    ZelFeccCommandDestruct(&c);
    // The source records go before anything is checked, so the axes compared below must belong to
    // the commands themselves.
    ZelFeccGoDestruct(&go);
    ZelFeccStopDestruct(&stop);
    ZelFeccNudgeDestruct(&nudge);
    ZelFeccSetDestruct(&set);

    ZelVector_ZelFeccCommand copy;
    ASSERT_NE(ZelVector_ZelFeccCommandConstructCopy(&copy, &commands), nullptr);
    struct Expected {
        ZelFeccCommandType type;
        const char *axis;
    };
    const Expected expected[] = {{ZEL_FECCCOMMANDTYPE_Go, "pan"}, {ZEL_FECCCOMMANDTYPE_Stop, "tilt"},
                                 {ZEL_FECCCOMMANDTYPE_Nudge, "zoom"}, {ZEL_FECCCOMMANDTYPE_Set, "focus-axis-with-a-long-name"}};
    ASSERT_EQ(ZelVector_ZelFeccCommandSize(&copy), 4u);
    // Types and axes are compared position by position, so a reordered copy would fail.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(copy.begin[i].type, expected[i].type);
        EXPECT_STREQ(ZelStringCStr(&copy.begin[i].axis), expected[i].axis);
    }
    // Each argument is read through the union member that belongs to its type; the stop command at
    // index 1 carries none.
    EXPECT_EQ(copy.begin[0].u.velocity, 0.5);
    EXPECT_EQ(copy.begin[2].u.nudges, -3);
    EXPECT_EQ(copy.begin[3].u.value, 7.25);
    // A plain struct copy that shares its axis with copy.begin[0]. It must never be destroyed
    // itself, or that axis would be released twice.
    ZelFeccCommand unknown = copy.begin[0];
    // One past Set (3), the smallest value the copy must refuse.
    unknown.type = static_cast<ZelFeccCommandType>(4);
    EXPECT_EQ(ZelFeccCommandConstructCopy(&c, &unknown), nullptr);
    ZelVector_ZelFeccCommandDestruct(&copy);

    // Display name: name (never set here), else the contact's, else the participant id.
    ZelString cid;
    ZelStringConstructCStr(&cid, "cam@example.test", ledger);
    ZelContact contact;
    ASSERT_NE(ZelContactConstruct(&contact, &cid, ledger), nullptr);
    // Differs from the contact's id, so the display name expected below can only come from the
    // nickname.
    ZelStringAssignCStr(&contact.nickname, "Cam");
    struct Case {
        const ZelContact *contact;
        const char *shown;
    };
    // Without a contact the participant id is shown, with one the nickname. The empty user id
    // passed in both cases must read back as NULL.
    for (const Case &k : {Case{nullptr, "far-participant"}, Case{&contact, "Cam"}}) {
        ZelFeccMessage m;
        ASSERT_NE(ZelFeccMessageConstruct(&m, "far-participant", "", false, k.contact, &axis, &commands, ledger), nullptr);
        EXPECT_STREQ(ZelStringCStr(ZelFeccMessageGetDisplayName(&m)), k.shown);
        EXPECT_EQ(ZelFeccMessageGetUserId(&m), nullptr);
        EXPECT_EQ(ZelVector_ZelFeccCommandSize(ZelFeccMessageGetCommands(&m)), 4u);
        EXPECT_TRUE(ZelStringEqual(ZelFeccMessageGetTarget(&m), &axis));
        // Each message copied the commands, so releasing it leaves the vector intact for the next
        // round and for the refusals below.
        ZelSharedPtrDestruct(&m);
    }
    // Repeats the construction under refusal with sender, contact, target and commands all filled,
    // so that each stage has something to undo.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelFeccMessage m;
        if (ZelFeccMessageConstruct(&m, "participant-id-long-enough", "user-id-long-enough-for-a-block", true, &contact, &axis,
                                    &commands, l) != nullptr)
            ZelSharedPtrDestruct(&m);
        ZelFeccGo g;
        if (ZelFeccGoConstructWithAxis(&g, &axis, 1.0) != nullptr) ZelFeccGoDestruct(&g);
    });
    ZelContactDestruct(&contact);
    ZelStringDestruct(&cid);
    ZelStringDestruct(&axis);
    // The original vector goes last, after every message that was built from it.
    ZelVector_ZelFeccCommandDestruct(&commands);
}

} // namespace
} // namespace chat_message_test
