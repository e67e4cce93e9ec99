// Command records: every type's payload, once filled with allocated strings, entities and lists,
// is given back in full on destruction; an unknown type frees only the record, with its ERROR.
#include <gtest/gtest.h>

#include <string>

#include "Portal/ZelPortalSessionCommand.h"
#include "Portal/ZelPortalSessionModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace portal_session_command_test {
namespace {

// Brings the session module up before each test and takes it down afterwards. A failed
// initialization is a fatal failure in SetUp, so the test body is then skipped.
class PortalSessionCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelPortalSessionInitialize()); }
    void TearDown() override { ZelPortalSessionUninitialize(); }
};

constexpr const char *kLong = "a text long enough to need a block of its own in every string";

// The Fill helpers return void because the ASSERT macros leave a function with a plain return. A
// failed assertion therefore ends only the helper, and its caller goes on with the next statement.
void Fill(ZelString *s) { ASSERT_NE(ZelStringAssignCStr(s, kLong), nullptr); }
void Fill(ZelPortalEntity *e) { ASSERT_NE(ZelStringAssignCStr(&e->id, kLong), nullptr); ASSERT_NE(ZelStringAssignCStr(&e->roomPin, kLong), nullptr); }
void Fill(ZelVector_ZelPortalEntity *v, ZelAllocator *a)
{
    // The list gets two elements, so destruction has to release more than one. The local entity is
    // destructed at the end, as its strings would otherwise still count as outstanding in the
    // ledger.
    ZelPortalEntity e;
    ASSERT_NE(ZelPortalEntityConstruct(&e, kLong, ZEL_PORTALENTITY_TYPE_Room, kLong, kLong, a), nullptr);
    ASSERT_TRUE(ZelVector_ZelPortalEntityPushBack(v, &e));
    ASSERT_TRUE(ZelVector_ZelPortalEntityPushBack(v, &e));
    ZelPortalEntityDestruct(&e);
}

// Fills every allocating member the type's payload has.
void FillPayload(ZelPortalSessionCommand *c, ZelAllocator *a)
{
    // The payload is a union, so only the member belonging to the type may be filled; writing
    // through another would overwrite what was constructed for this type.
    auto &p = c->payload;
    switch (c->type) {
    case 1: Fill(&p.logIn.portalHost); Fill(&p.logIn.userName); Fill(&p.logIn.password); Fill(&p.logIn.tlsParameter); break;
    case 5: Fill(&p.join.entity); Fill(&p.join.pin); break;
    case 6: case 7: case 13: case 15: Fill(&p.entity.entity); break;
    case 8: case 9: Fill(&p.search.query); Fill(&p.search.list, a); break;
    case 10: case 11: Fill(&p.participants.conference); Fill(&p.participants.query); Fill(&p.participants.list, a); break;
    case 12: Fill(&p.rooms.entity); Fill(&p.rooms.list, a); break;
    case 14: Fill(&p.createRoom.name); Fill(&p.createRoom.extension); Fill(&p.createRoom.room); break;
    case 16: Fill(&p.password.password); break;
    case 18: Fill(&p.myContacts.entity); break;
    case 19: case 20: case 22: case 23: Fill(&p.participantMedia.conferenceId); Fill(&p.participantMedia.participantId); break;
    case 21: case 24: Fill(&p.serverMute.conferenceId); break;
    case 26: Fill(&p.conference.conferenceId); break;
    case 27: case 29: case 31: Fill(&p.roomPin.roomId); Fill(&p.roomPin.pin); break;
    case 28: case 30: case 32: case 33: case 34: case 35: case 36: case 37: case 38: Fill(&p.room.roomId); break;
    case 39: case 40: Fill(&p.lock.room); break;
    case 41: Fill(&p.invite.roomKey); Fill(&p.invite.invitedEntityId); break;
    case 42: Fill(&p.authToken.endpointId); Fill(&p.authToken.token); break;
    case 43: Fill(&p.roomKey.roomKey); Fill(&p.roomKey.entity); break;
    // Types 2, 3, 4 and 25 end up here because their payload holds nothing but a callback.
    default: break;
    }
}

TEST_F(PortalSessionCommand, EveryPayloadIsGivenBackInFull)
{
    for (ZelInt type = 1; type <= 43; ++type) {
        if (type == 17) continue; // no such command
        SCOPED_TRACE("type " + std::to_string(type));
        // A new ledger for each type keeps a block left behind by one type from being counted
        // against the next.
        ZelLedgerAllocator ledger;
        ZelLogCapture log("all");
        ZelPortalSessionCommand *c = ZelPortalSessionCommandCreate_(type, ledger);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->type, type);
        EXPECT_EQ(c->allocator, ledger.get());
        FillPayload(c, ledger);
        // The record itself is one block, so a count above 1 shows that the payload holds blocks
        // too. Search (8) passes 1 through its query and list, while Reset (3) has only a callback
        // and must not.
        const bool allocates = !(type == 2 || type == 3 || type == 4 || type == 25);
        EXPECT_EQ(ledger.outstanding() > 1, allocates);
        ZelPortalSessionCommandDestroy_(c);
        EXPECT_EQ(ledger.outstanding(), 0u);
        EXPECT_EQ(log.Count("not supported in destroy"), 0u);
    }
}

TEST_F(PortalSessionCommand, UnknownTypesFreeOnlyTheRecordAndRefusalsGiveNull)
{
    // 0 and 44 lie just outside the range 1 to 43, 17 is the gap inside it and -3 covers negative
    // values. Creation succeeds for all four; it is destruction that reports the type.
    for (ZelInt type : {0, 17, 44, -3}) {
        SCOPED_TRACE(type);
        ZelLedgerAllocator ledger;
        ZelLogCapture log("all");
        ZelPortalSessionCommand *c = ZelPortalSessionCommandCreate_(type, ledger);
        ASSERT_NE(c, nullptr);
        ZelPortalSessionCommandDestroy_(c);
        EXPECT_EQ(ledger.outstanding(), 0u);
        EXPECT_EQ(log.Count("Commandtype " + std::to_string(type) + " not supported in destroy"), 1u);
        EXPECT_EQ(log.FileOf("not supported in destroy"), "Portal/ZelPortalSessionCommand");
    }
    // With every allocation refused not even the record can be obtained, so a valid type gives
    // null too.
    ZelLedgerAllocator refusing;
    refusing.refuseAll();
    EXPECT_EQ(ZelPortalSessionCommandCreate_(ZEL_PORTALSESSION_COMMANDTYPE_Search, refusing), nullptr);
}

} // namespace
} // namespace portal_session_command_test
