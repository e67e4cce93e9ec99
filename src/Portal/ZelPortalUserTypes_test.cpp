// The portal user-service values as copy-on-write handles: their operations' signatures,
// construction from the required values, sharing with exact use counts, the order in which a
// last release gives storage back, setters that copy a shared record first, and every
// constructor, Unshare_ and setter under refused allocations leaving the value as it was and
// nothing outstanding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPortalUserText.h"

namespace portal_user_types_test {
namespace {

// Each operation the portal session, the SOAP envelope and the parser call, pinned to its
// parameters and result.
#define PIN_SIGNATURE(fn, ...) static_assert(std::is_same_v<decltype(&fn), __VA_ARGS__>, #fn)

using Unmute = ZelPortalUserProtocolUnmuteAudioRequest;
using UnmuteS0 = ZelPortalUserProtocolUnmuteAudioRequestS0;
using Join = ZelPortalUserProtocolJoinConferenceRequest;
using JoinS0 = ZelPortalUserProtocolJoinConferenceRequestS0;
using JoinC0 = ZelPortalUserProtocolJoinConferenceRequestS0C0;
using Detail = ZelPortalUserProtocolErrorMessageDetail;
using DetailC0 = ZelPortalUserProtocolErrorMessageDetailC0;
using Fault = ZelPortalUserProtocolErrorMessageParam;
using Lecture = ZelPortalUserProtocolGetLectureModeParticipantsRequest;
using Filter = ZelPortalUserProtocolFilter;
using Participants = ZelPortalUserProtocolGetParticipantsResponse;
using ParticipantsS0 = ZelPortalUserProtocolGetParticipantsResponseS0;
using Entities = ZelVector_ZelPortalUserProtocolEntity;
using Access = ZelPortalUserProtocolRoomAccessOption;
using AccessS0 = ZelPortalUserProtocolRoomAccessOptionS0;
using Accesses = ZelVector_ZelPortalUserProtocolRoomAccessOption;
using AccessName = ZelPortalUserProtocolAccessOptionName;
using Cancel = ZelPortalUserProtocolCancelOutboundCallRequest;
using CancelS0 = ZelPortalUserProtocolCancelOutboundCallRequestS0;
using CancelS0Impl = ZelPortalUserProtocolCancelOutboundCallRequestS0Impl;
using Encoder = ZelBool (*)(const Unmute *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *);

// The compiler checks these pins, so a changed parameter, constness or result stops the build at
// the pin instead of failing a test at run time. The comparison is exact: a function that merely
// converts to the expected type does not pass.
PIN_SIGNATURE(ZelPortalUserProtocolUnmuteAudioRequestConstructDefault, Unmute *(*)(Unmute *, ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolUnmuteAudioRequestConstruct,
              Unmute *(*)(Unmute *, const char *, const char *, ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolUnmuteAudioRequestS0Construct,
              UnmuteS0 *(*)(UnmuteS0 *, const char *, const char *, ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolStopVideoRequestS0Construct,
              ZelPortalUserProtocolStopVideoRequestS0 *(*)(ZelPortalUserProtocolStopVideoRequestS0 *, const char *,
                                                           const char *, ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolJoinConferenceRequestConstruct, Join *(*)(Join *, const char *, ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolJoinConferenceRequestS0Construct, JoinS0 *(*)(JoinS0 *, const char *, ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolUpdatePasswordRequestConstruct,
              ZelPortalUserProtocolUpdatePasswordRequest *(*)(ZelPortalUserProtocolUpdatePasswordRequest *, const char *,
                                                              ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolCreateWebcastPINRequestConstruct,
              ZelPortalUserProtocolCreateWebcastPINRequest *(*)(ZelPortalUserProtocolCreateWebcastPINRequest *,
                                                                const char *, const char *, ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolGetConferenceIDRequestConstruct,
              ZelPortalUserProtocolGetConferenceIDRequest *(*)(ZelPortalUserProtocolGetConferenceIDRequest *,
                                                               ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolSearchMyContactsRequestConstruct,
              ZelPortalUserProtocolSearchMyContactsRequest *(*)(ZelPortalUserProtocolSearchMyContactsRequest *,
                                                                ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolGetEntityByEntityIDRequestConstruct,
              ZelPortalUserProtocolGetEntityByEntityIDRequest *(*)(ZelPortalUserProtocolGetEntityByEntityIDRequest *,
                                                                   const ZelVector_ZelString *, ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolGetLectureModeParticipantsRequestConstruct,
              Lecture *(*)(Lecture *, const char *, ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolErrorMessageDetailConstruct, Detail *(*)(Detail *, ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolUnmuteAudioRequestDestruct, void (*)(Unmute *));
PIN_SIGNATURE(ZelPortalUserProtocolUnmuteAudioRequestConstructCopy, Unmute *(*)(Unmute *, const Unmute *));
PIN_SIGNATURE(ZelPortalUserProtocolUnmuteAudioRequestAssign, Unmute *(*)(Unmute *, const Unmute *));
// This step takes the record as void *, while the ImplDestruct_ steps pinned below take their own
// record type. A change to a typed parameter here would break callers that hold the step through
// an untyped pointer type.
PIN_SIGNATURE(ZelPortalUserProtocolUnmuteAudioRequestImplDelete_, void (*)(void *, ZelAllocator *));
PIN_SIGNATURE(ZelPortalUserProtocolUnmuteAudioRequestUnshare_, ZelBool (*)(Unmute *));
PIN_SIGNATURE(ZelPortalUserProtocolJoinConferenceRequestS0ImplDestruct_, void (*)(ZelPortalUserProtocolJoinConferenceRequestS0Impl *));
PIN_SIGNATURE(ZelPortalUserProtocolErrorMessageDetailC0ImplDestruct_, void (*)(ZelPortalUserProtocolErrorMessageDetailC0Impl *));
PIN_SIGNATURE(ZelPortalUserProtocolErrorMessageDetailC0ImplConstructCopy_,
              ZelPortalUserProtocolErrorMessageDetailC0Impl *(*)(ZelPortalUserProtocolErrorMessageDetailC0Impl *,
                                                                 const ZelPortalUserProtocolErrorMessageDetailC0Impl *));
PIN_SIGNATURE(ZelPortalUserProtocolGetParticipantsResponseS0ImplConstructCopy_,
              ZelPortalUserProtocolGetParticipantsResponseS0Impl *(*)(ZelPortalUserProtocolGetParticipantsResponseS0Impl *,
                                                                      const ZelPortalUserProtocolGetParticipantsResponseS0Impl *));
PIN_SIGNATURE(ZelPortalUserProtocolUnmuteAudioRequestSetS0, UnmuteS0 *(*)(Unmute *, const UnmuteS0 *));
PIN_SIGNATURE(ZelPortalUserProtocolErrorMessageDetailSetC0, DetailC0 *(*)(Detail *, const DetailC0 *));
PIN_SIGNATURE(ZelPortalUserProtocolUnmuteAudioRequestEncode, Encoder);
PIN_SIGNATURE(ZelPortalUserProtocolJoinConferenceRequestSetPIN, ZelString *(*)(Join *, const char *));
PIN_SIGNATURE(ZelPortalUserProtocolSearchMyContactsRequestSetFilter,
              Filter *(*)(ZelPortalUserProtocolSearchMyContactsRequest *, const Filter *));
PIN_SIGNATURE(ZelPortalUserProtocolGetLectureModeParticipantsRequestSetFilter, Filter *(*)(Lecture *, const Filter *));
PIN_SIGNATURE(ZelPortalUserProtocolLinkEndpointRequestS0SetEID,
              ZelString *(*)(ZelPortalUserProtocolLinkEndpointRequestS0 *, const char *));
PIN_SIGNATURE(ZelPortalUserProtocolLinkEndpointRequestS0SetTrIP,
              ZelString *(*)(ZelPortalUserProtocolLinkEndpointRequestS0 *, const char *));
// Scalars go in by value, yet the result is still a pointer to the stored member. That gives the
// setter a way to report a refused copy of a shared record: null, which no stored value can be
// mistaken for.
PIN_SIGNATURE(ZelPortalUserProtocolGetParticipantsResponseS0SetTotal, ZelInt *(*)(ParticipantsS0 *, ZelInt));
PIN_SIGNATURE(ZelPortalUserProtocolGetParticipantsResponseS0SetPaused, ZelBool *(*)(ParticipantsS0 *, ZelBool));
PIN_SIGNATURE(ZelPortalUserProtocolGetParticipantsResponseS0SetEntity, Entities *(*)(ParticipantsS0 *, const Entities *));
PIN_SIGNATURE(ZelPortalUserProtocolRoomAccessOptionS0SetAccessOption, AccessName *(*)(AccessS0 *, AccessName));
PIN_SIGNATURE(ZelPortalUserProtocolRoomAccessOptionS0SetAny,
              ZelVector_ZelString *(*)(AccessS0 *, const ZelVector_ZelString *));
PIN_SIGNATURE(ZelPortalUserProtocolRoomAccessOptionsResponseS0SetRoomAccessOption,
              Accesses *(*)(ZelPortalUserProtocolRoomAccessOptionsResponseS0 *, const Accesses *));
PIN_SIGNATURE(ZelPortalUserProtocolJoinConferenceRequestS0SetC0, JoinC0 *(*)(JoinS0 *, const JoinC0 *));
PIN_SIGNATURE(ZelPortalUserProtocolJoinConferenceRequestS0C0SetConferenceID, ZelString *(*)(JoinC0 *, const char *));
PIN_SIGNATURE(ZelPortalUserProtocolDirectCallRequestS0C0SetInvite,
              ZelString *(*)(ZelPortalUserProtocolDirectCallRequestS0C0 *, const char *));
PIN_SIGNATURE(ZelPortalUserProtocolErrorMessageDetailC0SetGeneralFault, Fault *(*)(DetailC0 *, const Fault *));
PIN_SIGNATURE(ZelPortalUserProtocolErrorMessageDetailC0GetChoice,
              ZelPortalUserProtocolErrorMessageDetailC0Choice (*)(const DetailC0 *));
// Unlike the record types above, this value is constructed without an allocator, and the setter
// pinned earlier takes it by value. It has no count block to share.
PIN_SIGNATURE(ZelPortalUserProtocolAccessOptionNameConstructDefault, AccessName *(*)(AccessName *));
PIN_SIGNATURE(ZelPortalUserProtocolAccessOptionNameDestruct, void (*)(AccessName *));
PIN_SIGNATURE(ZelPortalUserProtocolAccessOptionNameAssign, AccessName *(*)(AccessName *, const AccessName *));
// The conversion and the check take the value untyped, as void * and const void *, so the compiler
// cannot catch a pointer to the wrong type at a call. The pin holds the constness: converting
// writes the value, validating does not.
PIN_SIGNATURE(ZelPortalUserProtocolAccessOptionNameConvXml2C, ZelBool (*)(void *, const ZelString *));
PIN_SIGNATURE(ZelPortalUserProtocolAccessOptionNameValidateXml, ZelBool (*)(const void *, const ZelString *));
PIN_SIGNATURE(ZelPortalUserProtocolOKConstructCopy,
              ZelPortalUserProtocolOK *(*)(ZelPortalUserProtocolOK *, const ZelPortalUserProtocolOK *));
// Reserve reports a result because it may need storage; Clear and Destruct return nothing, so a
// caller has no failure to handle when giving items back.
PIN_SIGNATURE(ZelVector_ZelPortalUserProtocolRoomAccessOptionReserve, ZelBool (*)(Accesses *, ZelSizeT));
PIN_SIGNATURE(ZelVector_ZelPortalUserProtocolRoomAccessOptionConstructCopy, Accesses *(*)(Accesses *, const Accesses *));
PIN_SIGNATURE(ZelVector_ZelPortalUserProtocolRoomAccessOptionAssign, Accesses *(*)(Accesses *, const Accesses *));
PIN_SIGNATURE(ZelVector_ZelPortalUserProtocolRoomAccessOptionClear, void (*)(Accesses *));
PIN_SIGNATURE(ZelVector_ZelPortalUserProtocolRoomAccessOptionDestruct, void (*)(Accesses *));

std::string Text(const ZelString *s) { return zeltest::Str(s); }

// Returns the record behind the handle without taking a reference. The pointer is good only while
// some handle holds that record, and a setter that copies moves the handle to another one, so the
// tests call this again after a change instead of keeping the result.
const CancelS0Impl *CancelRecord(const CancelS0 *g)
{
    return ZelPortalUserProtocolCancelOutboundCallRequestS0GetImpl_(g);
}

// Builds values of several shapes from one ledger: plain strings, a choice, nothing required, a
// nested complex value and a default list response. Each is released before the next shape is
// built, except the entity, which must outlive the response that shares it.
TEST(PortalUserConstruction, RequiredValuesInSchemaOrderAndOptionalOnesAbsent)
{
    ZelLedgerAllocator ledger;
    Unmute u;
    // The constructor returns the address it was given, so null is left free to mean failure. The
    // six blocks counted next are 2 levels x 2 blocks (record and count block) + 2 string buffers.
    ASSERT_EQ(ZelPortalUserProtocolUnmuteAudioRequestConstruct(&u, "1234", "a<b", ledger), &u);
    // Two levels, each a record and its count block, and the two strings' buffers.
    EXPECT_EQ(ledger.allocations(), 6u);
    // The path to a member has two hops: the request handle leads to its record, whose content is
    // itself a handle, and that leads to the group record where the members and the presence word
    // live.
    const auto *g = ZelPortalUserProtocolUnmuteAudioRequestS0GetImpl_(&ZelPortalUserProtocolUnmuteAudioRequestGetImpl_(&u)->content);
    EXPECT_EQ(Text(&g->conferenceID), "1234");
    EXPECT_EQ(Text(&g->participantID), "a<b");
    // The moderator PIN was not given, and it is the member with a presence bit here, so the word
    // stays 0. The two IDs are required and leave no trace in it.
    EXPECT_EQ(g->presence[0], 0u);
    EXPECT_EQ(zeltest::PortalUses(&u), 1);
    ZelPortalUserProtocolUnmuteAudioRequestDestruct(&u);

    // The join request's choice holds its first alternative; the conference-ID request, which
    // has nothing required, takes the allocator alone and leaves "dummy" absent.
    Join j;
    ASSERT_NE(ZelPortalUserProtocolJoinConferenceRequestConstruct(&j, "c7", ledger), nullptr);
    // A choice adds a third level: type record, then group record, then the choice's record, which
    // stores which alternative is held next to its value. The PIN beside the choice is optional
    // and belongs to the group's presence word, not to the choice.
    const auto *js = ZelPortalUserProtocolJoinConferenceRequestS0GetImpl_(&ZelPortalUserProtocolJoinConferenceRequestGetImpl_(&j)->content);
    const auto *jc = ZelPortalUserProtocolJoinConferenceRequestS0C0GetImpl_(&js->C0);
    EXPECT_EQ(jc->choice, static_cast<ZelUint32>(ZEL_PORTALUSERPROTOCOL_JOINCONFERENCEREQUESTS0C0CHOICE_conferenceID));
    EXPECT_EQ(Text(&jc->value.conferenceID), "c7");
    EXPECT_EQ(js->presence[0], 0u);
    ZelPortalUserProtocolJoinConferenceRequestDestruct(&j);

    ZelPortalUserProtocolGetConferenceIDRequest c;
    ASSERT_NE(ZelPortalUserProtocolGetConferenceIDRequestConstruct(&c, ledger), nullptr);
    EXPECT_FALSE(ZelPortalUserProtocolGetConferenceIDRequestS0HasDummy(
        &ZelPortalUserProtocolGetConferenceIDRequestGetImpl_(&c)->content));
    ZelPortalUserProtocolGetConferenceIDRequestDestruct(&c);

    // A complex required value is shared, not copied: two levels, nothing more.
    ZelPortalUserProtocolEntity e;
    ASSERT_NE(ZelPortalUserProtocolEntityConstruct(&e, "e", ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Room, "n", "1", ledger), nullptr);
    ZelPortalUserProtocolMyAccountResponse account;
    // Taken after the entity is built, so its own records and strings stay out of the difference.
    // What remains is 2 levels x 2 blocks = 4; copying the entity would add its records and string
    // buffers on top.
    const std::size_t before = ledger.allocations();
    ASSERT_NE(ZelPortalUserProtocolMyAccountResponseConstruct(&account, &e, ledger), nullptr);
    EXPECT_EQ(ledger.allocations() - before, 4u);
    // The two holders are the caller's handle and the member inside the response's group record.
    // Releasing the response drops the count to 1, and the entity stays usable until the caller
    // releases it too.
    EXPECT_EQ(zeltest::PortalUses(&e), 2);
    ZelPortalUserProtocolMyAccountResponseDestruct(&account);
    EXPECT_EQ(zeltest::PortalUses(&e), 1);
    ZelPortalUserProtocolEntityDestruct(&e);

    // A fresh participant list holds "total" 0 and none of the members with a presence bit.
    Participants p;
    ASSERT_NE(ZelPortalUserProtocolGetParticipantsResponseConstructDefault(&p, ledger), nullptr);
    const auto *ps = ZelPortalUserProtocolGetParticipantsResponseS0GetImpl_(&ZelPortalUserProtocolGetParticipantsResponseGetImpl_(&p)->content);
    // A required scalar has no presence bit, so its default must be a defined value: nothing in
    // the word would tell a reader to skip it.
    EXPECT_EQ(ps->total, 0);
    EXPECT_EQ(ps->presence[0], 0u);
    ZelPortalUserProtocolGetParticipantsResponseDestruct(&p);
    // One check at the end covers the values built above, so a block left over from an earlier
    // shape also shows up here.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Bit k of the presence word belongs to the k-th member that may be absent, in schema order.
TEST(PortalUserConstruction, PresenceBitsFollowTheOptionalMembersInOrder)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ParticipantsS0 g;
    ASSERT_NE(ZelPortalUserProtocolGetParticipantsResponseS0ConstructDefault(&g, a), nullptr);
    // An empty list that is nevertheless set. Presence records that a setter ran, not that the
    // value is non-empty or non-zero, which is also why the table passes 0 for "paused" and -5 for
    // "recorderID".
    Entities none;
    ZelVector_ZelPortalUserProtocolEntityConstruct(&none, a);
    // The members are set out of schema order on purpose of the check: bits handed out in the
    // order of the calls would give other words. Working back from the words, recorderID is bit 0,
    // recorderName bit 1, paused bit 2, webcast bit 3 and Entity bit 4. For example, webcast gives
    // 0x08, recorderID makes it 0x09 and Entity adds 0x10 for 0x19.
    const struct {
        const char *member;
        std::function<bool()> set;
        // The whole word expected after this step, including the bits left by the steps before it.
        // Rows therefore cannot be reordered or removed without working out the later words again.
        ZelUint32 word;
    } steps[] = {
        {"total (required)", [&] { return ZelPortalUserProtocolGetParticipantsResponseS0SetTotal(&g, 3) != nullptr; }, 0x00u},
        {"webcast", [&] { return ZelPortalUserProtocolGetParticipantsResponseS0SetWebcast(&g, 1) != nullptr; }, 0x08u},
        {"recorderID", [&] { return ZelPortalUserProtocolGetParticipantsResponseS0SetRecorderID(&g, -5) != nullptr; }, 0x09u},
        {"Entity", [&] { return ZelPortalUserProtocolGetParticipantsResponseS0SetEntity(&g, &none) != nullptr; }, 0x19u},
        {"recorderName", [&] { return ZelPortalUserProtocolGetParticipantsResponseS0SetRecorderName(&g, "r") != nullptr; }, 0x1Bu},
        {"paused", [&] { return ZelPortalUserProtocolGetParticipantsResponseS0SetPaused(&g, 0) != nullptr; }, 0x1Fu},
        {"recorderName again", [&] { return ZelPortalUserProtocolGetParticipantsResponseS0SetRecorderName(&g, "s") != nullptr; }, 0x1Fu},
    };
    // A setter that fails ends the test at once, because the words of the following rows build on
    // its bit. The last row sets a member a second time and expects the word unchanged: a bit is
    // set, not toggled or added.
    for (const auto &step : steps) {
        ASSERT_TRUE(step.set()) << step.member;
        EXPECT_EQ(ZelPortalUserProtocolGetParticipantsResponseS0GetImpl_(&g)->presence[0], step.word) << step.member;
    }
    // The list is empty, yet the member counts as present, so the accessor must follow the bit and
    // not the list's length.
    EXPECT_TRUE(ZelPortalUserProtocolGetParticipantsResponseS0HasEntity(&g));
    ZelVector_ZelPortalUserProtocolEntityDestruct(&none);
    ZelPortalUserProtocolGetParticipantsResponseS0Destruct(&g);
}

// The presence word of a value of type T whose open content was set to `none`.
#define PORTAL_ANY_BIT(T)                                                                                            \
    [&] {                                                                                                            \
        ZelPortalUserProtocol##T x;                                                                                  \
        if (ZelPortalUserProtocol##T##ConstructDefault(&x, ZelAllocatorGetDefault()) == nullptr) return 0xFFFFFFFFu; \
        const ZelUint32 word =                                                                                       \
            ZelPortalUserProtocol##T##SetAny(&x, &none) != nullptr                                                   \
                ? ZelPortalUserProtocol##T##S0GetImpl_(&ZelPortalUserProtocol##T##GetImpl_(&x)->content)->presence[0] \
                : 0xFFFFFFFFu;                                                                                       \
        ZelPortalUserProtocol##T##Destruct(&x);                                                                      \
        return word;                                                                                                 \
    }

// The open content is the last member with a presence bit; its bit in each type that has one.
TEST(PortalUserConstruction, OpenContentBitsOfTheSharedTypes)
{
    // The lambdas made by PORTAL_ANY_BIT capture this list by reference under this very name.
    // Renaming it breaks the macro, and it has to stay alive until the loop below has called them.
    ZelVector_ZelString none;
    ZelVector_ZelStringConstruct(&none, ZelAllocatorGetDefault());
    // The bit also tells how many members with a presence bit come before the open content: 18 for
    // Entity, occupying bits 0 to 17, and none for the types listed with 0.
    const struct {
        const char *type;
        std::function<ZelUint32()> presence;
        unsigned bit;
    } cases[] = {
        {"Entity", PORTAL_ANY_BIT(Entity), 18},
        {"LectureModeParticipant", PORTAL_ANY_BIT(LectureModeParticipant), 5},
        {"RoomMode", PORTAL_ANY_BIT(RoomMode), 4},
        {"WelcomeBannerContent", PORTAL_ANY_BIT(WelcomeBannerContent), 3},
        {"LoginAttempt", PORTAL_ANY_BIT(LoginAttempt), 0},
        {"PortalFeature", PORTAL_ANY_BIT(PortalFeature), 0},
        {"Recorder", PORTAL_ANY_BIT(Recorder), 0},
        {"RoomAccessOption", PORTAL_ANY_BIT(RoomAccessOption), 0},
        {"EndpointFeature", PORTAL_ANY_BIT(EndpointFeature), 0},
        {"RoomProfile", PORTAL_ANY_BIT(RoomProfile), 0},
    };
    // The word must equal the one bit exactly, for instance 1u << 5 = 0x20 for
    // LectureModeParticipant, so a stray bit from default construction fails as well. The macro's
    // failure value 0xFFFFFFFF has more than one bit set and so cannot match a row.
    for (const auto &c : cases) EXPECT_EQ(c.presence(), 1u << c.bit) << c.type;
    ZelVector_ZelStringDestruct(&none);
}

// A private copy of a group record released by its own step: the nested values it shared go back
// to their other holder alone.
TEST(PortalUserConstruction, ARecordCopyReleasedByItsDestructStep)
{
    // Works one layer below the handles, on the record steps that copying on write relies on: a
    // copy that shares nested handles, and a destruct step that undoes exactly that copy.
    ZelLedgerAllocator ledger;
    JoinS0 g;
    ASSERT_NE(ZelPortalUserProtocolJoinConferenceRequestS0Construct(&g, "c1", ledger), nullptr);
    ASSERT_NE(ZelPortalUserProtocolJoinConferenceRequestS0SetPIN(&g, "1234"), nullptr);
    const auto *record = ZelPortalUserProtocolJoinConferenceRequestS0GetImpl_(&g);
    // This record lives on the stack and has no count block. It must be released with the record's
    // destruct step; a handle's release would try to give the storage itself back to an allocator.
    ZelPortalUserProtocolJoinConferenceRequestS0Impl copy{};
    ASSERT_EQ(ZelPortalUserProtocolJoinConferenceRequestS0ImplConstructCopy_(&copy, record), &copy);
    // Copying the record takes a reference to the nested choice, so its count goes from 1 to 2
    // instead of the choice being built anew. The optional PIN must come across with its text, as
    // the next check shows.
    EXPECT_EQ(zeltest::PortalUses(&record->C0), 2);
    EXPECT_EQ(zeltest::Str(&copy.PIN), "1234");
    // Releases what the copy's members hold and leaves the record's own storage alone. The
    // choice's count falls back to 1, so the original record still holds a live choice.
    ZelPortalUserProtocolJoinConferenceRequestS0ImplDestruct_(&copy);
    EXPECT_EQ(zeltest::PortalUses(&record->C0), 1);
    ZelPortalUserProtocolJoinConferenceRequestS0Destruct(&g);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(PortalUserConstruction, SetterNamesRaiseEachPartOfTheElementName)
{
    // The accessor names come from the element name "trIP" with its first letter raised and the
    // rest kept, giving SetTrIP and HasTrIP. A name that changed the "IP" part would not compile
    // here.
    ZelPortalUserProtocolLinkEndpointRequestS0 g;
    ASSERT_NE(ZelPortalUserProtocolLinkEndpointRequestS0ConstructDefault(&g, ZelAllocatorGetDefault()), nullptr);
    ZelString *trip = ZelPortalUserProtocolLinkEndpointRequestS0SetTrIP(&g, "10.0.0.1");
    ASSERT_NE(trip, nullptr);
    // The setter hands back the address of the member inside the record, not of a temporary copy,
    // so a caller may go on working on the stored string.
    EXPECT_EQ(trip, &ZelPortalUserProtocolLinkEndpointRequestS0GetImpl_(&g)->trIP);
    EXPECT_TRUE(ZelPortalUserProtocolLinkEndpointRequestS0HasTrIP(&g));
    EXPECT_EQ(Text(trip), "10.0.0.1");
    ZelPortalUserProtocolLinkEndpointRequestS0Destruct(&g);
}

// The copy-on-write examples: who holds which record, with the use counts after each step.
TEST(PortalUserSharing, ASetterThroughOneOfTwoHandlesGivesItARecordOfItsOwn)
{
    ZelLedgerAllocator ledger;
    CancelS0 a, b;
    // While this handle is the single holder, the setter on the next line writes into the existing
    // record. The copy comes later, once a second handle shares it.
    ASSERT_NE(ZelPortalUserProtocolCancelOutboundCallRequestS0ConstructDefault(&a, ledger), nullptr);
    ASSERT_NE(ZelPortalUserProtocolCancelOutboundCallRequestS0SetConferenceID(&a, "c1"), nullptr);
    // Assign looks at what its target already holds, so the target must be a valid handle first.
    // Left uninitialised, it would offer garbage pointers as a record to release.
    b = CancelS0{};
    ZelPortalUserProtocolCancelOutboundCallRequestS0Assign(&b, &a); // an empty handle takes a reference
    ASSERT_EQ(a.sp.object, b.sp.object);
    EXPECT_EQ(zeltest::PortalUses(&a), 2);

    // With two holders the setter cannot write in place. It gives this handle a copy of the record
    // and drops its reference to the shared one, so a count of 2 becomes two records with a count
    // of 1, and then the PIN goes into the copy.
    ZelString *pin = ZelPortalUserProtocolCancelOutboundCallRequestS0SetModeratorPIN(&a, "9876");
    ASSERT_NE(pin, nullptr);
    EXPECT_NE(a.sp.object, b.sp.object);
    EXPECT_EQ(zeltest::PortalUses(&a), 1);
    EXPECT_EQ(zeltest::PortalUses(&b), 1);
    // The copy carries over the members that were already set. Only the PIN and its bit differ
    // between the two records afterwards: the word is 1 here and 0 for the other handle.
    EXPECT_EQ(Text(&CancelRecord(&a)->conferenceID), "c1");
    // The returned pointer must lie in the new record. An address computed before the copy would
    // point into the record the other handle still uses.
    EXPECT_EQ(pin, &CancelRecord(&a)->moderatorPIN);
    EXPECT_EQ(Text(pin), "9876");
    EXPECT_EQ(CancelRecord(&a)->presence[0], 1u);
    EXPECT_EQ(Text(&CancelRecord(&b)->conferenceID), "c1");
    EXPECT_EQ(CancelRecord(&b)->presence[0], 0u);

    // An optional member set twice: built once, then replaced in place with its bit kept.
    const std::size_t blocks = ledger.outstanding();
    // With a single holder no copy is made, so the member stays at the same address and earlier
    // pointers to it remain good. The outstanding count stays level because the old text's storage
    // is given back as the new text's is taken.
    EXPECT_EQ(ZelPortalUserProtocolCancelOutboundCallRequestS0SetModeratorPIN(&a, "1111"), pin);
    EXPECT_EQ(Text(pin), "1111");
    EXPECT_EQ(ledger.outstanding(), blocks);
    EXPECT_EQ(CancelRecord(&a)->presence[0], 1u);

    // Assigning a handle to itself, or to one that shares its record, counts nothing.
    ZelPortalUserProtocolCancelOutboundCallRequestS0Assign(&a, &a);
    EXPECT_EQ(zeltest::PortalUses(&a), 1);
    // The first call releases the last reference to the other handle's old record and takes one on
    // this one, for a count of 2. The second finds both handles on the same record and must leave
    // it at 2, not 3.
    ZelPortalUserProtocolCancelOutboundCallRequestS0Assign(&b, &a);
    ZelPortalUserProtocolCancelOutboundCallRequestS0Assign(&b, &a);
    EXPECT_EQ(zeltest::PortalUses(&a), 2);
    ZelPortalUserProtocolCancelOutboundCallRequestS0Destruct(&b);
    ZelPortalUserProtocolCancelOutboundCallRequestS0Destruct(&a);
    CancelS0 empty{};
    ZelPortalUserProtocolCancelOutboundCallRequestS0Destruct(&empty); // holds no reference
    // This also covers the record that the second handle gave up when it was reassigned, which no
    // handle could still reach to release.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(PortalUserSharing, ATypeLevelSetterMakesBothLevelsPrivate)
{
    ZelLedgerAllocator ledger;
    Lecture r, s;
    ASSERT_NE(ZelPortalUserProtocolGetLectureModeParticipantsRequestConstruct(&r, "c1", ledger), nullptr);
    // The copy shares the type record alone. The group record is reached through that one type
    // record, so its own count is still 1 although both handles can see it.
    ZelPortalUserProtocolGetLectureModeParticipantsRequestConstructCopy(&s, &r);
    EXPECT_EQ(zeltest::PortalUses(&r), 2);
    // Follows the handle anew at each call. The setter replaces the first handle's type record, so
    // a group pointer kept from before would belong to the second handle's side.
    const auto group = [](const Lecture *x) { return &ZelPortalUserProtocolGetLectureModeParticipantsRequestGetImpl_(x)->content; };

    Filter f;
    ASSERT_NE(ZelPortalUserProtocolFilterConstructDefault(&f, ledger), nullptr);
    ASSERT_NE(ZelPortalUserProtocolFilterSetLimit(&f, 20), nullptr);
    // Two copies are needed. Copying just the type record would leave two type records sharing one
    // group, and writing the filter into that group would show it to both requests. After the
    // group is copied as well, the four records involved have a count of 1.
    Filter *stored = ZelPortalUserProtocolGetLectureModeParticipantsRequestSetFilter(&r, &f);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(r.sp.object, s.sp.object);
    EXPECT_NE(group(&r)->sp.object, group(&s)->sp.object);
    EXPECT_EQ(zeltest::PortalUses(&r), 1);
    EXPECT_EQ(zeltest::PortalUses(&s), 1);
    EXPECT_EQ(zeltest::PortalUses(group(&r)), 1);
    EXPECT_EQ(zeltest::PortalUses(group(&s)), 1);
    EXPECT_TRUE(ZelPortalUserProtocolGetLectureModeParticipantsRequestS0HasFilter(group(&r)));
    EXPECT_FALSE(ZelPortalUserProtocolGetLectureModeParticipantsRequestS0HasFilter(group(&s)));
    // The request shares the caller's filter.
    EXPECT_EQ(stored->sp.object, f.sp.object);
    // The holders are the caller's handle and the member in the changed request. The caller can
    // release its own handle right away, since the request keeps a reference of its own.
    EXPECT_EQ(zeltest::PortalUses(&f), 2);
    ZelPortalUserProtocolFilterDestruct(&f);
    ZelPortalUserProtocolGetLectureModeParticipantsRequestDestruct(&s);
    ZelPortalUserProtocolGetLectureModeParticipantsRequestDestruct(&r);
    EXPECT_EQ(ledger.outstanding(), 0u);

    // A handle that holds no record takes no member.
    Join none{};
    EXPECT_EQ(ZelPortalUserProtocolJoinConferenceRequestSetPIN(&none, "1"), nullptr);
    EXPECT_EQ(none.sp.ref, nullptr);
}

TEST(PortalUserSharing, AStoredListSharesItsItemsAndALaterChangeToOneCopiesIt)
{
    ZelLedgerAllocator ledger;
    ZelPortalUserProtocolEntity e;
    ASSERT_NE(ZelPortalUserProtocolEntityConstruct(&e, "e1", ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Member, "Ann", "100", ledger),
              nullptr);
    Entities list;
    ZelVector_ZelPortalUserProtocolEntityConstruct(&list, ledger);
    // Pushing the entity stores another handle to the same record, so the count goes to 2. Storing
    // the list in the response below copies the array of handles and brings it to 3.
    ASSERT_TRUE(ZelVector_ZelPortalUserProtocolEntityPushBack(&list, &e));
    ParticipantsS0 g;
    ASSERT_NE(ZelPortalUserProtocolGetParticipantsResponseS0ConstructDefault(&g, ledger), nullptr);
    Entities *member = ZelPortalUserProtocolGetParticipantsResponseS0SetEntity(&g, &list);
    ASSERT_NE(member, nullptr);
    // The member has an array of its own whose item points at the caller's entity record. That
    // separate array is what lets the caller's list change later without touching the response.
    EXPECT_EQ(member->begin[0].sp.object, e.sp.object);
    EXPECT_EQ(zeltest::PortalUses(&e), 3); // the caller, its list and the member's list

    // This entity record has three holders, so changing it through the list's item gives that item
    // a private copy. The other two, the caller and the response, keep the old record and the old
    // name, and its count drops from 3 to 2.
    ASSERT_NE(ZelPortalUserProtocolEntitySetDisplayName(&list.begin[0], "Bea"), nullptr);
    EXPECT_NE(list.begin[0].sp.object, member->begin[0].sp.object);
    const auto name = [](const ZelPortalUserProtocolEntity *x) {
        return Text(&ZelPortalUserProtocolEntityS0GetImpl_(&ZelPortalUserProtocolEntityGetImpl_(x)->content)->displayName);
    };
    EXPECT_EQ(name(&member->begin[0]), "Ann");
    EXPECT_EQ(name(&list.begin[0]), "Bea");
    EXPECT_EQ(zeltest::PortalUses(&e), 2);
    // Releasing the response takes the count from 2 to 1. Releasing the list then frees the
    // renamed copy, of which it is the sole holder, and leaves the original's count alone.
    ZelPortalUserProtocolGetParticipantsResponseS0Destruct(&g);
    ZelVector_ZelPortalUserProtocolEntityDestruct(&list);
    EXPECT_EQ(zeltest::PortalUses(&e), 1);
    ZelPortalUserProtocolEntityDestruct(&e);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A text taken from the member it is given to is copied before the old text is released.
TEST(PortalUserSharing, ATextTakenFromTheHeldStringIsStoredIntact)
{
    ZelLedgerAllocator ledger;
    CancelS0 g;
    ASSERT_NE(ZelPortalUserProtocolCancelOutboundCallRequestS0Construct(&g, "conference", "entity", ledger), nullptr);
    ZelString *pin = ZelPortalUserProtocolCancelOutboundCallRequestS0SetModeratorPIN(&g, "123456");
    ASSERT_NE(pin, nullptr);
    // The source points into the very buffer being replaced, two characters in: "123456" + 2 reads
    // "3456". Releasing the old text first would leave the setter reading freed memory.
    EXPECT_EQ(ZelPortalUserProtocolCancelOutboundCallRequestS0SetModeratorPIN(&g, ZelStringCStr(pin) + 2), pin);
    EXPECT_EQ(Text(pin), "3456");
    const ZelString *conf = &CancelRecord(&g)->conferenceID;
    // The same case for a required member and the whole text. The pointer to the member stays good
    // across the call because this handle is the single holder and the record is written in place.
    ASSERT_NE(ZelPortalUserProtocolCancelOutboundCallRequestS0SetConferenceID(&g, ZelStringCStr(conf)), nullptr);
    EXPECT_EQ(Text(conf), "conference");

    // A choice's text alternative given the text it holds, and the other alternative given it.
    JoinC0 c;
    ASSERT_NE(ZelPortalUserProtocolJoinConferenceRequestS0C0ConstructDefault(&c, ledger), nullptr);
    // From here the held text belongs to a choice, where setting an alternative may also have to
    // destroy the one currently held.
    ZelString *held = ZelPortalUserProtocolJoinConferenceRequestS0C0SetExtension(&c, "4711");
    ASSERT_NE(held, nullptr);
    held = ZelPortalUserProtocolJoinConferenceRequestS0C0SetExtension(&c, ZelStringCStr(held));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(Text(held), "4711");
    // Here the source lives in the alternative that the call gives up. The text has to be copied
    // before that alternative is destroyed and the selector switched, and the result is stored
    // again because the earlier pointer named the abandoned member.
    held = ZelPortalUserProtocolJoinConferenceRequestS0C0SetConferenceID(&c, ZelStringCStr(held));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(Text(held), "4711");
    EXPECT_EQ(ZelPortalUserProtocolJoinConferenceRequestS0C0GetChoice(&c),
              static_cast<ZelUint32>(ZEL_PORTALUSERPROTOCOL_JOINCONFERENCEREQUESTS0C0CHOICE_conferenceID));

    // Open content given the list it holds keeps its strings.
    AccessS0 o;
    ASSERT_NE(ZelPortalUserProtocolRoomAccessOptionS0ConstructDefault(&o, ledger), nullptr);
    ZelVector_ZelString any;
    ZelVector_ZelStringConstruct(&any, ledger);
    ZelString item;
    ASSERT_NE(ZelStringConstructCStr(&item, "<x>1</x>", ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&any, &item));
    // The first call copies the caller's list into the member and returns the member. That pointer
    // is then passed back in, making source and target the same list.
    ZelVector_ZelString *mine = ZelPortalUserProtocolRoomAccessOptionS0SetAny(&o, &any);
    ASSERT_NE(mine, nullptr);
    // Clearing the target before copying would empty the source too and leave a list of 0 items.
    // The checks that follow want the 1 item still there with its text intact.
    EXPECT_EQ(ZelPortalUserProtocolRoomAccessOptionS0SetAny(&o, mine), mine);
    ASSERT_EQ(mine->end - mine->begin, 1);
    EXPECT_EQ(Text(mine->begin), "<x>1</x>");
    ZelStringDestruct(&item);
    ZelVector_ZelStringDestruct(&any);
    ZelPortalUserProtocolRoomAccessOptionS0Destruct(&o);
    ZelPortalUserProtocolJoinConferenceRequestS0C0Destruct(&c);
    ZelPortalUserProtocolCancelOutboundCallRequestS0Destruct(&g);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(PortalUserSharing, UnshareOfAValueHeldOnceAllocatesNothing)
{
    ZelLedgerAllocator ledger;
    Unmute u;
    ASSERT_NE(ZelPortalUserProtocolUnmuteAudioRequestConstruct(&u, "1", "2", ledger), nullptr);
    // Counts requests, not blocks still held, so a block taken and given back again within the
    // calls would show up too.
    const std::size_t before = ledger.requests();
    const void *record = u.sp.object;
    // True means that the record is private now, not that a copy was made. A record with one
    // holder already qualifies, so the handle keeps pointing to the same one.
    EXPECT_TRUE(ZelPortalUserProtocolUnmuteAudioRequestUnshare_(&u));
    // The group is reached through a const record, so PortalMut is needed to hand it to a function
    // that may change it. That is sound here because the type record was made private on the line
    // before.
    EXPECT_TRUE(ZelPortalUserProtocolUnmuteAudioRequestS0Unshare_(zeltest::PortalMut(&ZelPortalUserProtocolUnmuteAudioRequestGetImpl_(&u)->content)));
    EXPECT_EQ(ledger.requests(), before);
    EXPECT_EQ(u.sp.object, record);
    Unmute none{};
    // There is no record to make private, so the answer is false. Callers that write after
    // Unshare_ must check the result, as an empty handle has nothing to write to.
    EXPECT_FALSE(ZelPortalUserProtocolUnmuteAudioRequestUnshare_(&none));
    ZelPortalUserProtocolUnmuteAudioRequestDestruct(&u);
}

// An allocator that forwards to a ledger and notes every block given back, in order.
struct ReleaseTrace {
    // The address of this member is what gets passed as the allocator, and its data field points
    // back to the enclosing object. A copied or moved trace would still report to the old object,
    // so it must stay where it was built.
    ZelAllocator base;
    ZelAllocator *next;
    // Addresses kept for comparison. By the time they are read the blocks have been given back, so
    // they must not be dereferenced.
    std::vector<const void *> released;

    // The callbacks are static functions because the allocator struct holds plain function
    // pointers. With no object of their own, they depend on the this stored in the data field.
    explicit ReleaseTrace(ZelAllocator *to) : base{&Allocate, &Deallocate, ~static_cast<ZelSizeT>(0), this}, next(to) {}
    static void *Allocate(ZelAllocator *a, ZelSizeT size)
    {
        // Allocations are passed straight on and not noted; the ledger below still sees them, so
        // its outstanding count stays meaningful.
        return ZelAllocatorAllocate(static_cast<ReleaseTrace *>(a->data)->next, size);
    }
    static void Deallocate(ZelAllocator *a, void *p, ZelSizeT size)
    {
        auto *self = static_cast<ReleaseTrace *>(a->data);
        // Noted before the block is passed on, and the size is forwarded unchanged so the ledger
        // gets the same pair it would have got directly.
        self->released.push_back(p);
        ZelAllocatorDeallocate(self->next, p, size);
    }
};

TEST(PortalUserSharing, TheLastReleaseGivesBackMembersGroupAndTypeInOrder)
{
    ZelLedgerAllocator ledger;
    ReleaseTrace trace(ledger);
    Unmute u;
    ASSERT_NE(ZelPortalUserProtocolUnmuteAudioRequestConstruct(&u, "c", "p", &trace.base), nullptr);
    // Fills the optional member as well, so the group owns three buffers and the release order can
    // be checked across required and optional members.
    ASSERT_NE(ZelPortalUserProtocolUnmuteAudioRequestSetModeratorPIN(&u, "m"), nullptr);
    // The addresses have to be collected while the value is alive, since the records they are read
    // from are themselves among the blocks given back.
    const auto *type = ZelPortalUserProtocolUnmuteAudioRequestGetImpl_(&u);
    const auto *group = ZelPortalUserProtocolUnmuteAudioRequestS0GetImpl_(&type->content);
    // Seven blocks: 3 buffers + 2 for the group + 2 for the type. The order follows from
    // ownership: a buffer's address is stored in the group record, and the group's handle in the
    // type record, so an owner must outlast what it points to.
    const std::vector<const void *> expected = {
        group->conferenceID.buf, group->participantID.buf, group->moderatorPIN.buf, // members in schema order
        group,                   type->content.sp.ref,                              // the group and its counts
        type,                    u.sp.ref,                                          // the type and its counts
    };
    // Building the value and setting the PIN may already have given blocks back. Dropping those
    // leaves the trace with the blocks of the final release alone.
    trace.released.clear();
    ZelPortalUserProtocolUnmuteAudioRequestDestruct(&u);
    // Comparing whole sequences catches a missing block, an extra or repeated one and a wrong
    // order in a single check.
    EXPECT_EQ(trace.released, expected);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(PortalUserSharingDeathTest, AReleaseTooManyStops)
{
    // This style runs the child by starting the test program again instead of continuing in a bare
    // fork, which is the dependable choice when the process may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both handles name one record whose use count is 1. The first release takes it to 0 and gives
    // the record back; the second computes 0 - 1 = -1 and trips the check newVal >= 0. The extra
    // weak count keeps the count block alive in between; without it the second release would read
    // freed memory before reaching the check. The statements run in the child process, so the
    // parent's state is untouched.
    EXPECT_DEATH(
        {
            Unmute u;
            Unmute again;
            ZelPortalUserProtocolUnmuteAudioRequestConstruct(&u, "1", "2", ZelAllocatorGetDefault());
            again = u; // a second owner that took no reference
            ZelSharedPtrRefCountIncWeakCount(u.sp.ref); // keep the count block for the second release
            ZelPortalUserProtocolUnmuteAudioRequestDestruct(&u);
            ZelPortalUserProtocolUnmuteAudioRequestDestruct(&again);
        },
        ZelAssertionRegex("newVal >= 0", "ZelSharedPtrRefCountDecUseCount", "Os/ZelSharedPtrInline"));
}

// Every constructor, Unshare_ of a shared value, setter and SetS0 with each allocation refused
// in turn: a null (or false) result, the value written as before, and nothing outstanding.
TEST(PortalUserRefusal, ConstructorsUnshareAndSettersLeaveNothingBehind)
{
    // The body runs again for each refusal, so any allocation in it may fail. Construction is
    // therefore tested with if instead of ASSERT, and each way out of the body must first release
    // what was built so far.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        const auto unmuteText = [](const Unmute *x) {
            return zeltest::PortalMessage(ZelPortalUserProtocolUnmuteAudioRequestEncode, x, "UnmuteAudioRequest");
        };
        Unmute u;
        if (ZelPortalUserProtocolUnmuteAudioRequestConstruct(&u, "1234", "participant", ledger) == nullptr) {
            // A refused constructor must leave an empty handle, whatever it had built by then.
            // There is nothing to release here, so returning at once is correct.
            EXPECT_EQ(u.sp.ref, nullptr);
            return;
        }
        Unmute copy;
        // Shares the record of the first request, so that each change in the table has to copy
        // before it can write and thus has allocations to be refused.
        ZelPortalUserProtocolUnmuteAudioRequestConstructCopy(&copy, &u);
        const std::string before = unmuteText(&u);
        UnmuteS0 group;
        // A refused group does not end the round. The SetS0 row reports failure without touching
        // its argument, and the other rows still run.
        const bool haveGroup = ZelPortalUserProtocolUnmuteAudioRequestS0Construct(&group, "9", "8", ledger) != nullptr;
        if (!haveGroup) {
            EXPECT_EQ(group.sp.ref, nullptr);
        }
        const struct {
            const char *what;
            std::function<bool(Unmute *)> change;
        } changes[] = {
            {"Unshare_", [](Unmute *x) { return ZelPortalUserProtocolUnmuteAudioRequestUnshare_(x) != 0; }},
            {"type-level setter", [](Unmute *x) { return ZelPortalUserProtocolUnmuteAudioRequestSetModeratorPIN(x, "pin") != nullptr; }},
            {"group setter",
             [](Unmute *x) {
                 // Writing to the group goes through the type record, so that record has to be
                 // private first. Skipping this step would place the changed group handle in a
                 // record the other request still reads.
                 if (!ZelPortalUserProtocolUnmuteAudioRequestUnshare_(x)) return false;
                 auto *g = zeltest::PortalMut(&ZelPortalUserProtocolUnmuteAudioRequestGetImpl_(x)->content);
                 return ZelPortalUserProtocolUnmuteAudioRequestS0SetParticipantID(g, "a much longer participant") != nullptr;
             }},
            {"SetS0",
             [&](Unmute *x) { return haveGroup && ZelPortalUserProtocolUnmuteAudioRequestSetS0(x, &group) != nullptr; }},
        };
        for (const auto &c : changes) {
            // Values are compared by their encoded text, not by record address. A refusal halfway
            // may leave the copy with a type record of its own while its content is the same, and
            // that is an acceptable result.
            const std::string mine = unmuteText(&copy);
            if (!c.change(&copy)) {
                EXPECT_EQ(unmuteText(&copy), mine) << c.what;
            }
            // Checked whether or not the change went through: a successful one must have written
            // to a private record, and a refused one must have written nothing.
            EXPECT_EQ(unmuteText(&u), before) << c.what;
            // Releases whatever private records the change produced and takes a reference to the
            // first request's record again. Without this, later rows would start from an unshared
            // value and skip the copying under test.
            ZelPortalUserProtocolUnmuteAudioRequestAssign(&copy, &u); // shared again for the next change
        }
        if (haveGroup) ZelPortalUserProtocolUnmuteAudioRequestS0Destruct(&group);
        ZelPortalUserProtocolUnmuteAudioRequestDestruct(&copy);
        ZelPortalUserProtocolUnmuteAudioRequestDestruct(&u);

        // The other constructors, each with what it builds beyond strings.
        Join j;
        if (ZelPortalUserProtocolJoinConferenceRequestConstruct(&j, "c1", ledger) != nullptr) {
            Join shared;
            ZelPortalUserProtocolJoinConferenceRequestConstructCopy(&shared, &j);
            const std::string joinText =
                zeltest::PortalMessage(ZelPortalUserProtocolJoinConferenceRequestEncode, &j, "JoinConferenceRequest");
            // The setter has to get past the type record and the group record before it stores the
            // PIN, and a refusal at any of those points must leave the encoded request as it was.
            if (ZelPortalUserProtocolJoinConferenceRequestSetPIN(&shared, "77") == nullptr) {
                EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolJoinConferenceRequestEncode, &shared, "JoinConferenceRequest"),
                          joinText);
            }
            // The original must read the same after success too, since the PIN belongs in the
            // other handle's private records.
            EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolJoinConferenceRequestEncode, &j, "JoinConferenceRequest"),
                      joinText);
            ZelPortalUserProtocolJoinConferenceRequestDestruct(&shared);
            ZelPortalUserProtocolJoinConferenceRequestDestruct(&j);
        } else {
            EXPECT_EQ(j.sp.ref, nullptr);
        }
        ZelPortalUserProtocolEntity e;
        if (ZelPortalUserProtocolEntityConstruct(&e, "e", ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Room, "n", "x", ledger) != nullptr)
            ZelPortalUserProtocolEntityDestruct(&e);
        else
            EXPECT_EQ(e.sp.ref, nullptr);
        ZelPortalUserProtocolMyAccountResponse m;
        // A default response is built first just to supply an entity, which saves building one
        // separately. The pointer taken from it lies inside its record, so the response must live
        // until the last check on that entity.
        if (ZelPortalUserProtocolMyAccountResponseConstructDefault(&m, ledger) != nullptr) {
            ZelPortalUserProtocolMyAccountResponse built;
            const ZelPortalUserProtocolEntity *entity =
                &ZelPortalUserProtocolMyAccountResponseS0GetImpl_(&ZelPortalUserProtocolMyAccountResponseGetImpl_(&m)->content)->Entity;
            if (ZelPortalUserProtocolMyAccountResponseConstruct(&built, entity, ledger) != nullptr) {
                EXPECT_EQ(zeltest::PortalUses(entity), 2);
                ZelPortalUserProtocolMyAccountResponseDestruct(&built);
            } else {
                EXPECT_EQ(built.sp.ref, nullptr);
            }
            // The count must be back at 1 on both paths. After success the destruct call dropped
            // the second reference; after a refusal the constructor itself must have returned any
            // reference it had taken.
            EXPECT_EQ(zeltest::PortalUses(entity), 1);
            ZelPortalUserProtocolMyAccountResponseDestruct(&m);
        } else {
            EXPECT_EQ(m.sp.ref, nullptr);
        }

        // The fault detail: a shared group given an alternative.
        Detail d;
        Fault f;
        // Returning here is correct because the values from the earlier blocks have been released
        // and this one was not built. The fault has not been constructed yet either.
        if (ZelPortalUserProtocolErrorMessageDetailConstruct(&d, ledger) == nullptr) return;
        if (ZelPortalUserProtocolErrorMessageParamConstructDefault(&f, ledger) != nullptr) {
            DetailC0 c0;
            // Takes a second reference to the choice held by the detail, so setting an alternative
            // through it has to copy the choice record first.
            ZelPortalUserProtocolErrorMessageDetailC0ConstructCopy(&c0, &ZelPortalUserProtocolErrorMessageDetailGetImpl_(&d)->content);
            if (ZelPortalUserProtocolErrorMessageDetailC0SetWrongPINFault(&c0, &f) == nullptr) {
                // 0 is the choice a freshly constructed detail reports, so still reading 0 shows
                // that the refused setter did not switch the selector ahead of storing the fault.
                EXPECT_EQ(ZelPortalUserProtocolErrorMessageDetailC0GetChoice(&c0), 0u);
            }
            // Holds after success as well: the fault goes into the private copy, and the detail
            // keeps its original choice.
            EXPECT_EQ(ZelPortalUserProtocolErrorMessageDetailC0GetChoice(&ZelPortalUserProtocolErrorMessageDetailGetImpl_(&d)->content),
                      0u);
            ZelPortalUserProtocolErrorMessageDetailC0Destruct(&c0);
            ZelPortalUserProtocolErrorMessageParamDestruct(&f);
        }
        ZelPortalUserProtocolErrorMessageDetailDestruct(&d);
    });
    // Guards against the loop ending after a few rounds, which would let the test pass with hardly
    // anything refused. It is a floor, not an exact count, so the body can gain allocations
    // without a change here.
    EXPECT_GT(rounds, 20u);
}

} // namespace
} // namespace portal_user_types_test
