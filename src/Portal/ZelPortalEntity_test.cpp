// The client's portal entity: directory entries of portal answers converted field by field (the
// optional elements absent, present and out of range), lecture-mode participants, type names,
// copies and assignments on the right allocator, the member getters' invariants, and every
// constructor, conversion, assignment and vector growth under refused allocations leaving
// nothing outstanding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Portal/ZelPortalEntity.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace portal_entity_test {
namespace {

// Built from pointer and size rather than from the pointer alone, so the text is exactly as long
// as the string's own size and a NUL inside it would not cut a comparison short.
std::string S(const ZelString &s) { return std::string(ZelStringCStr(&s), s.size); }

// Parsed answers belong to the fixture. Entry and Participant hand out pointers into them, so a
// test may read those until TearDown but must not destroy them, while every ZelPortalEntity that a
// test constructs is its own to destruct.
class PortalEntity : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but GoogleTest still runs TearDown.
    void SetUp() override { ASSERT_TRUE(ZelPortalSessionInitialize()); }
    void TearDown() override
    {
        // Each value goes back through the descriptor of its own schema and on the allocator that
        // Parse gave the parser. This comes before the session is uninitialized, so the schema and
        // allocator are still in use only while the session is up.
        for (auto &[parsed, schema] : parsed_) schema->elements[0]->destroy(parsed, ZelAllocatorGetDefault());
        ZelPortalSessionUninitialize();
    }
    // Gives null when the text does not parse. Only successful results are recorded, so TearDown
    // never passes a null to destroy.
    void *Parse(const std::string &xml, const ZelXsdSchema *schema)
    {
        void *p = ZelXsdParseBuffer(xml.data(), xml.size(), schema, ZelAllocatorGetDefault());
        if (p != nullptr) parsed_.push_back({p, schema});
        return p;
    }
    // The Entity of a getEntityByRoomKey answer whose entry holds `inner`.
    const ZelPortalUserProtocolEntity *Entry(const std::string &inner)
    {
        // The namespace macro is a string literal joined to its neighbours at compile time. The
        // inner text is inserted as it stands, so a case must supply well-formed XML with its
        // members already escaped.
        const std::string xml = "<GetEntityByRoomKeyResponse xmlns=\"" ZELPORTALUSERPROTOCOL_NAMESPACE "\"><Entity>" +
                                inner + "</Entity></GetEntityByRoomKeyResponse>";
        auto *r = static_cast<const ZelPortalUserProtocolGetEntityByRoomKeyResponse *>(
            Parse(xml, &ZelPortalUserProtocolGetEntityByRoomKeyResponseSchema));
        // The null is passed on for the caller's ASSERT_NE, which then reports the failure under
        // the case's own trace.
        if (r == nullptr) return nullptr;
        // Two steps lead to the entry: from the response to its record, then from that record's
        // content group to the Entity member. The address points into the parsed response, not to
        // a copy.
        return &ZelPortalUserProtocolGetEntityByRoomKeyResponseS0GetImpl_(
                    &ZelPortalUserProtocolGetEntityByRoomKeyResponseGetImpl_(r)->content)
                    ->Entity;
    }
    const ZelPortalUserProtocolLectureModeParticipant *Participant(const std::string &inner)
    {
        // The total is fixed at 1 to agree with the single participant in the list.
        const std::string xml = "<GetLectureModeParticipantsResponse xmlns=\"" ZELPORTALUSERPROTOCOL_NAMESPACE
                                "\"><total>1</total><LectureModeParticipant>" +
                                inner + "</LectureModeParticipant></GetLectureModeParticipantsResponse>";
        auto *r = static_cast<const ZelPortalUserProtocolGetLectureModeParticipantsResponse *>(
            Parse(xml, &ZelPortalUserProtocolGetLectureModeParticipantsResponseSchema));
        if (r == nullptr) return nullptr;
        const auto *v = &ZelPortalUserProtocolGetLectureModeParticipantsResponseS0GetImpl_(
                             &ZelPortalUserProtocolGetLectureModeParticipantsResponseGetImpl_(r)->content)
                             ->LectureModeParticipant;
        // Anything but exactly one participant gives null, so a list that was lost or doubled
        // while parsing fails the caller's check instead of yielding a first element that looks
        // right.
        return ZelVector_ZelPortalUserProtocolLectureModeParticipantSize(v) == 1 ? v->begin : nullptr;
    }

    // The schema is kept beside each value because the value is an untyped pointer; without it
    // TearDown could not tell which destroy callback fits.
    std::vector<std::pair<void *, const ZelXsdSchema *>> parsed_;
};

// These four elements are all that the bare member case supplies, so whatever else its expected
// text shows comes from the conversion's defaults.
constexpr const char *kMember = "<entityID>e1</entityID><EntityType>Member</EntityType><displayName>Ann</displayName>"
                                "<extension>100</extension>";

// Every field of an entity as one text, so that a table row states the whole record.
std::string Fields(const ZelPortalEntity &e)
{
    // Optional texts are printed as flag and value: "pid=0:" is an absent id, while "pid=1:" would
    // be one that is present but empty. The three digits after "av=" are audio, video and
    // appshare, so 101 means audio and appshare without video. The allocator is not part of the
    // text, which is why tests compare it separately.
    return "id=" + S(e.id) + " pid=" + std::to_string(e.hasParticipantId) + ":" + S(e.participantId) +
           " type=" + std::to_string(e.peType) + " owner=" + S(e.ownerId) + " name=" + S(e.displayName) +
           " ext=" + S(e.extension) + " mail=" + S(e.emailAddress) + " tenant=" + S(e.tenant) +
           " desc=" + S(e.description) + " lang=" + std::to_string(e.language) +
           " status=" + std::to_string(e.memberStatus) + " mode=" + std::to_string(e.memberMode) +
           " direct=" + std::to_string(e.canCallDirect) + " join=" + std::to_string(e.canJoinMeeting) +
           " room=" + std::to_string(e.roomStatus) + " url=" + std::to_string(e.hasRoomUrl) + ":" + S(e.roomUrl) +
           " locked=" + std::to_string(e.isLocked) + " pin=" + std::to_string(e.hasPin) + ":" + S(e.roomPin) +
           " control=" + std::to_string(e.canControl) + " av=" + std::to_string(e.audio) + std::to_string(e.video) +
           std::to_string(e.appshare) + " contact=" + std::to_string(e.isInMyContacts);
}

TEST_F(PortalEntity, DirectoryEntriesConvertFieldByField)
{
    // The enumeration numbers follow from the texts: Language de gives 1 and zh_TW 11,
    // MemberStatus AlertCancelled 9, MemberMode Away 1 and DoNotDisturb 2, RoomStatus Full 1 and
    // Occupied 2. An entry without RoomStatus reads as 0. The second case also sends
    // canRecordMeeting, which has no counterpart in the expected text.
    struct Case {
        const char *what;
        std::string inner;
        const char *fields;
    } cases[] = {
        {"a bare member: no RoomMode reads as locked without PIN, absent enumerations as 0",
         kMember,
         "id=e1 pid=0: type=0 owner= name=Ann ext=100 mail= tenant= desc= lang=0 status=0 mode=0 direct=0 join=0 "
         "room=0 url=0: locked=1 pin=0: control=0 av=000 contact=0"},
        {"every optional element",
         "<entityID>e2</entityID><participantID>p9</participantID><EntityType>Member</EntityType>"
         "<ownerID>o</ownerID><displayName>Bo</displayName><extension>200</extension>"
         "<emailAddress>b@x</emailAddress><tenant>t</tenant><description>d</description><Language>zh_TW</Language>"
         "<MemberStatus>AlertCancelled</MemberStatus><MemberMode>DoNotDisturb</MemberMode>"
         "<canCallDirect>true</canCallDirect><canJoinMeeting>true</canJoinMeeting><canRecordMeeting>true</canRecordMeeting>"
         "<isInMyContacts>true</isInMyContacts><RoomStatus>Occupied</RoomStatus>"
         "<canControl>true</canControl><audio>true</audio><video>false</video><appshare>true</appshare>",
         "id=e2 pid=1:p9 type=0 owner=o name=Bo ext=200 mail=b@x tenant=t desc=d lang=11 status=9 mode=2 direct=1 "
         "join=1 room=2 url=0: locked=1 pin=0: control=1 av=101 contact=1"},
        {"a room whose RoomMode has no roomURL keeps the RoomMode's lock and PIN",
         "<entityID>r1</entityID><EntityType>Room</EntityType><displayName>R</displayName><extension>300</extension>"
         "<RoomStatus>Full</RoomStatus><RoomMode><isLocked>false</isLocked><hasPIN>true</hasPIN>"
         "<roomPIN>1234</roomPIN></RoomMode>",
         "id=r1 pid=0: type=1 owner= name=R ext=300 mail= tenant= desc= lang=0 status=0 mode=0 direct=0 join=0 "
         "room=1 url=0: locked=0 pin=1:1234 control=0 av=000 contact=0"},
        {"a PIN text without hasPIN is not taken; a URL is",
         "<entityID>r2</entityID><EntityType>Room</EntityType><displayName>R</displayName><extension>301</extension>"
         "<RoomMode><roomURL>https://p/r2</roomURL><isLocked>true</isLocked><hasPIN>false</hasPIN>"
         "<roomPIN>99</roomPIN></RoomMode>",
         "id=r2 pid=0: type=1 owner= name=R ext=301 mail= tenant= desc= lang=0 status=0 mode=0 direct=0 join=0 "
         "room=0 url=1:https://p/r2 locked=1 pin=0: control=0 av=000 contact=0"},
        {"a legacy endpoint, mode Away",
         "<entityID>l1</entityID><EntityType>Legacy</EntityType><displayName>L</displayName><extension>400</extension>"
         "<Language>de</Language><MemberMode>Away</MemberMode>",
         "id=l1 pid=0: type=2 owner= name=L ext=400 mail= tenant= desc= lang=1 status=0 mode=1 direct=0 join=0 "
         "room=0 url=0: locked=1 pin=0: control=0 av=000 contact=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZelPortalUserProtocolEntity *entry = Entry(c.inner);
        ASSERT_NE(entry, nullptr);
        // The parsed entry lives on the default allocator and the entity on this ledger, so the
        // allocator check below can tell the one passed in from the one the source came from.
        ZelLedgerAllocator ledger;
        ZelPortalEntity e;
        ASSERT_NE(ZelPortalEntityConstructFromUserProtocolEntity(&e, entry, ledger), nullptr);
        EXPECT_EQ(Fields(e), c.fields);
        EXPECT_EQ(e.allocator, ledger.get());
        // The entity must go before the ledger, which leaves scope at the end of this round while
        // the entity would still refer to it.
        ZelPortalEntityDestruct(&e);
    }
}

TEST_F(PortalEntity, EnumerationsOutsideTheirLiteralsReadAsZero)
{
    // The content is filled through its setters because the test needs stored numbers that no
    // enumeration text stands for. Status 10 is one above AlertCancelled (9) and room status 3 is
    // one above Occupied (2).
    ZelPortalUserProtocolEntityS0 content;
    ASSERT_NE(ZelPortalUserProtocolEntityS0ConstructDefault(&content, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetLanguage(&content, 15), nullptr);
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetMemberStatus(&content, 10), nullptr);
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetMemberMode(&content, 7), nullptr);
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetRoomStatus(&content, 3), nullptr);
    ZelPortalUserProtocolEntity entry;
    ASSERT_NE(ZelPortalUserProtocolEntityConstructDefault(&entry, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelPortalUserProtocolEntitySetContent(&entry, &content), nullptr);
    ZelPortalEntity e;
    // An unknown number does not make the conversion fail: it still returns the entity, and only
    // the affected field falls back to 0.
    ASSERT_NE(ZelPortalEntityConstructFromUserProtocolEntity(&e, &entry, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(e.language, 0);
    EXPECT_EQ(e.memberStatus, 0);
    EXPECT_EQ(e.memberMode, 0);
    EXPECT_EQ(e.roomStatus, 0);
    // Released in the reverse order of construction: the entity, then the entry it was read from,
    // then the content that was set into the entry.
    ZelPortalEntityDestruct(&e);
    ZelPortalUserProtocolEntityDestruct(&entry);
    ZelPortalUserProtocolEntityS0Destruct(&content);
}

TEST_F(PortalEntity, LectureModeParticipantsKeepIdsNamesAndMediaOnly)
{
    // The input carries handRaised and presenter, which leave no trace in the expected text, and
    // it omits video, so the media digits read 101.
    const auto *p = Participant("<entityID>e5</entityID><participantID>p5</participantID><EntityType>Room</EntityType>"
                                "<displayName>Cy</displayName><extension>500</extension><audio>true</audio>"
                                "<appshare>true</appshare><handRaised>true</handRaised><presenter>true</presenter>");
    ASSERT_NE(p, nullptr);
    ZelPortalEntity e;
    ASSERT_NE(ZelPortalEntityConstructFromLectureModeParticipant(&e, p, ZelAllocatorGetDefault()), nullptr);
    // The room status is 1 here although the participant supplies none, whereas a directory entry
    // without RoomStatus gives 0. Code that compares entities from the two sources has to allow
    // for this.
    EXPECT_EQ(Fields(e), "id=e5 pid=1:p5 type=1 owner= name=Cy ext=500 mail= tenant= desc= lang=0 status=0 mode=0 "
                         "direct=0 join=0 room=1 url=0: locked=1 pin=0: control=0 av=101 contact=0");
    ZelPortalEntityDestruct(&e);
}

TEST_F(PortalEntity, TypeNamesIgnoreCaseAndDefaultToMember)
{
    // The last two rows mark the limits of the match: an empty name is not an error, and "rooms"
    // shows that the whole word must match, not just its beginning.
    const std::pair<const char *, ZelPortalEntityType> cases[] = {
        {"room", ZEL_PORTALENTITY_TYPE_Room},     {"ROOM", ZEL_PORTALENTITY_TYPE_Room},
        {"Legacy", ZEL_PORTALENTITY_TYPE_Legacy}, {"user", ZEL_PORTALENTITY_TYPE_Member},
        {"", ZEL_PORTALENTITY_TYPE_Member},       {"rooms", ZEL_PORTALENTITY_TYPE_Member},
    };
    for (const auto &[name, type] : cases) {
        SCOPED_TRACE(name);
        ZelPortalEntity e;
        // The extension is passed before the display name, the reverse of their order in the
        // Fields text. Both are plain C strings, so a swap would compile; the distinct values
        // "ext" and "dn" make it show.
        ASSERT_NE(ZelPortalEntityConstructFromTypeName(&e, "id", name, "ext", "dn", ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(e.peType, type);
        // Room status 1 and the locked flag are the same for all three types, so the type name
        // influences the type number alone.
        EXPECT_EQ(Fields(e), "id=id pid=0: type=" + std::to_string(type) +
                                 " owner= name=dn ext=ext mail= tenant= desc= lang=0 status=0 mode=0 direct=0 "
                                 "join=0 room=1 url=0: locked=1 pin=0: control=0 av=000 contact=0");
        ZelPortalEntityDestruct(&e);
    }
}

TEST_F(PortalEntity, CopiesTakeTheSourcesAllocatorAndAssignmentTakesEverything)
{
    // Two separate ledgers show which allocator holds what after the assignment; with a single
    // one, memory released on the wrong side would go unnoticed.
    ZelLedgerAllocator source, target;
    // Every text field is filled, including the URL and PIN that depend on their flags, so a copy
    // that dropped any of them would differ in the Fields comparison.
    const ZelPortalUserProtocolEntity *entry =
        Entry("<entityID>e2</entityID><participantID>p</participantID><EntityType>Room</EntityType><ownerID>o</ownerID>"
              "<displayName>D</displayName><extension>x</extension><emailAddress>m</emailAddress><tenant>t</tenant>"
              "<description>s</description><RoomMode><roomURL>u</roomURL><isLocked>false</isLocked><hasPIN>true</hasPIN>"
              "<roomPIN>1</roomPIN></RoomMode><video>true</video>");
    ASSERT_NE(entry, nullptr);
    ZelPortalEntity original, copy, assigned;
    ASSERT_NE(ZelPortalEntityConstructFromUserProtocolEntity(&original, entry, source), nullptr);
    // The copy constructor has no allocator parameter. A copy therefore depends on the source's
    // allocator and must be destructed before that allocator goes away.
    ASSERT_NE(ZelPortalEntityConstructCopy(&copy, &original), nullptr);
    EXPECT_EQ(copy.allocator, source.get());
    EXPECT_EQ(Fields(copy), Fields(original));
    // The target starts with an id of its own on the other ledger, so the assignment has old
    // contents to give up there.
    ASSERT_NE(ZelPortalEntityConstruct(&assigned, "a", ZEL_PORTALENTITY_TYPE_Member, "", "", target), nullptr);
    ASSERT_NE(ZelPortalEntityAssign(&assigned, &original), nullptr);
    EXPECT_EQ(Fields(assigned), Fields(original));
    // Assignment replaces the allocator as well as the values: the entity was constructed on
    // target, yet from here on it belongs to source.
    EXPECT_EQ(assigned.allocator, source.get());
    ZelPortalEntityDestruct(&assigned);
    ZelPortalEntityDestruct(&copy);
    ZelPortalEntityDestruct(&original);
    // Counted only after all three entities are destructed. A nonzero count on target would mean
    // that the assignment lost the old contents when it changed allocators.
    EXPECT_EQ(source.outstanding(), 0u);
    EXPECT_EQ(target.outstanding(), 0u);
}

using PortalEntityDeathTest = PortalEntity;

// GoogleTest runs suites whose names end in DeathTest ahead of the others, which is why the
// fixture has this alias.
TEST_F(PortalEntityDeathTest, MemberGettersGuardTheirInvariant)
{
    ZelPortalEntity e;
    ASSERT_NE(ZelPortalEntityConstruct(&e, "l", ZEL_PORTALENTITY_TYPE_Legacy, "", "", ZelAllocatorGetDefault()), nullptr);
    // A value other than 1 is stored on purpose: the getter's answer of 1 then proves that it
    // ignores the field for a legacy endpoint.
    e.memberStatus = 2;
    EXPECT_EQ(ZelPortalEntityGetMemberStatus(&e), 1) << "a legacy endpoint is always online";
    // The statement runs in a child process, so the abort leaves this process and its entity
    // intact for the steps that follow. A legacy endpoint may be asked for its status but not for
    // its mode.
    EXPECT_DEATH(ZelPortalEntityGetMemberMode(&e),
                 ZelAssertionRegex("entity->peType == ZEL_PORTALENTITY_TYPE_Member", "ZelPortalEntityGetMemberMode",
                                   "Portal/ZelPortalEntityInline"));
    // Only the type field is rewritten. The getters look at nothing but the type and the two
    // member fields, so one entity can serve for all three types.
    e.peType = ZEL_PORTALENTITY_TYPE_Member;
    e.memberMode = 2;
    EXPECT_EQ(ZelPortalEntityGetMemberStatus(&e), 2);
    EXPECT_EQ(ZelPortalEntityGetMemberMode(&e), 2);
    e.peType = ZEL_PORTALENTITY_TYPE_Room;
    EXPECT_DEATH(ZelPortalEntityGetMemberStatus(&e),
                 ZelAssertionRegex("entity->peType != ZEL_PORTALENTITY_TYPE_Room", "ZelPortalEntityGetMemberStatus",
                                   "Portal/ZelPortalEntityInline"));
    ZelPortalEntityDestruct(&e);
}

// Each operation builds from a full entity; a refusal at any step gives null and leaves nothing
// on the ledger once the caller has destroyed what it still owns.
TEST_F(PortalEntity, RefusedAllocationsLeaveNothingBehind)
{
    const ZelPortalUserProtocolEntity *entry =
        Entry("<entityID>e2</entityID><participantID>p</participantID><EntityType>Room</EntityType><ownerID>o</ownerID>"
              "<displayName>D</displayName><extension>x</extension><emailAddress>m</emailAddress><tenant>t</tenant>"
              "<description>s</description><RoomMode><roomURL>u</roomURL><isLocked>false</isLocked><hasPIN>true</hasPIN>"
              "<roomPIN>1</roomPIN></RoomMode>");
    const auto *participant = Participant("<entityID>e</entityID><participantID>p</participantID>"
                                          "<EntityType>Member</EntityType><displayName>n</displayName><extension>x</extension>");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(participant, nullptr);
    // This entity is built on the default allocator, outside the ledgers, so it is complete in
    // every round and its own memory is never counted against an operation.
    ZelPortalEntity full;
    ASSERT_NE(ZelPortalEntityConstructFromUserProtocolEntity(&full, entry, ZelAllocatorGetDefault()), nullptr);

    struct Op {
        const char *what;
        std::function<bool(ZelLedgerAllocator &, ZelPortalEntity *)> run; // true: *out was constructed
    } ops[] = {
        {"conversion of an entry",
         [&](ZelLedgerAllocator &l, ZelPortalEntity *out) {
             return ZelPortalEntityConstructFromUserProtocolEntity(out, entry, l) != nullptr;
         }},
        {"conversion of a participant",
         [&](ZelLedgerAllocator &l, ZelPortalEntity *out) {
             return ZelPortalEntityConstructFromLectureModeParticipant(out, participant, l) != nullptr;
         }},
        {"copy",
         [&](ZelLedgerAllocator &l, ZelPortalEntity *out) {
             // A copy allocates from its source's allocator, so the source has to live on the
             // ledger for the copy to meet refusals at all. In rounds where the source itself is
             // refused, out is still untouched and the answer is false.
             ZelPortalEntity source;
             if (ZelPortalEntityConstructFromUserProtocolEntity(&source, entry, l) == nullptr) return false;
             const bool ok = ZelPortalEntityConstructCopy(out, &source) != nullptr;
             // The source is destroyed whether or not the copy succeeded, so a leftover on the
             // ledger can only come from the copy.
             ZelPortalEntityDestruct(&source);
             return ok;
         }},
        {"assignment (the target stays destructible)",
         [&](ZelLedgerAllocator &l, ZelPortalEntity *out) {
             ZelPortalEntityConstructDefault(out, l);
             ZelPortalEntity source;
             ZelPortalEntityConstructDefault(&source, l);
             // The second assignment runs only if the first succeeded, so out is never assigned
             // from a source whose own assignment was refused.
             const bool ok = ZelPortalEntityAssign(&source, &full) != nullptr && ZelPortalEntityAssign(out, &source);
             ZelPortalEntityDestruct(&source);
             // Unlike a refused constructor, a refused assignment leaves out constructed. It has
             // to be destroyed here, because returning false tells the loop to leave it alone.
             if (!ok) ZelPortalEntityDestruct(out);
             return ok;
         }},
        {"construction from texts",
         [&](ZelLedgerAllocator &l, ZelPortalEntity *out) {
             ZelLogCapture log("all");
             const bool ok =
                 ZelPortalEntityConstruct(out, "a longer identifier than any inline text", ZEL_PORTALENTITY_TYPE_Room,
                                          "a longer extension text as well", "and a display name", l) != nullptr;
             // A refusal must leave exactly one record, and a successful construction none.
             EXPECT_EQ(log.Count("ConstructInternal failed"), ok ? 0u : 1u);
             // Its record names the file it was written in, whatever the files compiled with it.
             if (!ok) EXPECT_EQ(log.FileOf("ConstructInternal failed"), "Portal/ZelPortalEntity");
             return ok;
         }},
        {"vector growth",
         [&](ZelLedgerAllocator &l, ZelPortalEntity *) {
             ZelVector_ZelPortalEntity v;
             ZelVector_ZelPortalEntityConstruct(&v, l);
             bool ok = true;
             // The loop stops at the first refusal, and the reserve below is skipped then too, so
             // each round exercises a single failure.
             for (int i = 0; i < 3 && ok; ++i) ok = ZelVector_ZelPortalEntityPushBack(&v, &full);
             ok = ok && ZelVector_ZelPortalEntityReserve(&v, 8);
             // The third element is read after the reserve, so this also checks that elements
             // survive the move to larger storage.
             if (ok) EXPECT_EQ(Fields(*ZelVector_ZelPortalEntityAt(&v, 2)), Fields(full));
             ZelVector_ZelPortalEntityDestruct(&v);
             // False even on success: out was never constructed here, and the vector has already
             // been destroyed along with its elements.
             return false;
         }},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.what);
        // The operation is repeated with a new ledger each time, and out is destroyed only in
        // rounds that report it as constructed.
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelPortalEntity out;
            if (op.run(ledger, &out)) ZelPortalEntityDestruct(&out);
        });
        // Guards against an operation that never asks the ledger for memory, which would otherwise
        // pass without having met a refusal.
        EXPECT_GE(rounds, 2u);
    }
    // Destroyed last, because the operations in the table hold it by reference.
    ZelPortalEntityDestruct(&full);
}

} // namespace
} // namespace portal_entity_test
