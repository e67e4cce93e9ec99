// The user-service messages of the portal login and the records the portal session reads in
// place: the layout of their records (member order, storage, presence bits) as the session's
// reads depend on it, the requests it builds written exactly, the acknowledgements, directory
// entries with their room state, the welcome banner, the feature list it keeps, and every
// constructor and setter of these messages under refused allocations.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPortalUserText.h"

namespace portal_user_login_road_test {
namespace {

// The default allocator as a short call, passed wherever a test does not count or refuse
// allocations. The tests that do so pass a ledger allocator instead.
ZelAllocator *Heap() { return ZelAllocatorGetDefault(); }
// Kept before kDecl, which is built from it: objects of one source file are initialised in the
// order they are written, so swapping the two would build kDecl from a string not yet constructed.
const std::string kNs = ZELPORTALUSERPROTOCOL_NAMESPACE;
// The declaration as an element carries it, leading blank included, so that it can be put straight
// behind an element name: "<entityID" + kDecl + ">".
const std::string kDecl = " xmlns=\"" + kNs + "\"";

using zeltest::PortalDoc;

// ---------------------------------------------------------------------------------------------
// Layout: the session follows the handles into these records, so their fields, kinds and order
// are an interface.

constexpr bool Ascending(std::initializer_list<std::size_t> offsets)
{
    // The start value of last is not compared with anything, because first lets the opening offset
    // through. Without that flag a first member at offset 0 would be refused, since 0 <= 0.
    std::size_t last = 0;
    bool first = true;
    for (std::size_t o : offsets) {
        // Equal offsets count as a failure too, so a member named twice is caught. {0, 8, 16}
        // passes, {0, 8, 8} and {8, 0} do not.
        if (!first && o <= last) return false;
        // The comma expression keeps both updates in the one statement; first stays false from the
        // second offset on.
        last = o, first = false;
    }
    // An empty list and a list of one offset count as ascending. The result says something about
    // order only: a gap between two members, or a member left out of the list, goes unnoticed.
    return true;
}

// Checks at compile time that a member has exactly the named type; a type that merely converts to
// it does not pass. The type is the variadic tail, so one with a comma in it would still arrive
// whole, and the failure message is built from the record and member names.
#define ZEL_KIND(Impl, field, ...) static_assert(std::is_same_v<decltype(Impl::field), __VA_ARGS__>, #Impl "." #field)
// Used inside the lists for Ascending. offsetof is a constant expression, which lets the whole
// comparison run in a static_assert.
#define ZEL_AT(Impl, field) offsetof(Impl, field)

using EntityImpl = ZelPortalUserProtocolEntityS0Impl;
using RoomModeImpl = ZelPortalUserProtocolRoomModeS0Impl;
// The 23 members come first, then the allocator, then the presence word. A member added to the
// record in the middle does not break this check, but one that changes place does. Optional and
// required members are mixed here as they lie in the record; the presence bits count the optional
// ones alone.
static_assert(Ascending({ZEL_AT(EntityImpl, entityID), ZEL_AT(EntityImpl, participantID), ZEL_AT(EntityImpl, EntityType),
                         ZEL_AT(EntityImpl, ownerID), ZEL_AT(EntityImpl, displayName), ZEL_AT(EntityImpl, extension),
                         ZEL_AT(EntityImpl, emailAddress), ZEL_AT(EntityImpl, tenant), ZEL_AT(EntityImpl, description),
                         ZEL_AT(EntityImpl, Language), ZEL_AT(EntityImpl, MemberStatus), ZEL_AT(EntityImpl, MemberMode),
                         ZEL_AT(EntityImpl, canCallDirect), ZEL_AT(EntityImpl, canJoinMeeting),
                         ZEL_AT(EntityImpl, canRecordMeeting), ZEL_AT(EntityImpl, isInMyContacts),
                         ZEL_AT(EntityImpl, RoomStatus), ZEL_AT(EntityImpl, RoomMode), ZEL_AT(EntityImpl, canControl),
                         ZEL_AT(EntityImpl, audio), ZEL_AT(EntityImpl, video), ZEL_AT(EntityImpl, appshare),
                         ZEL_AT(EntityImpl, any), ZEL_AT(EntityImpl, allocator), ZEL_AT(EntityImpl, presence)}),
              "directory entry members in schema order");
// Ascending offsets say nothing of what is stored at them, so the kinds are pinned separately:
// text as a string handle, enumerations and booleans in place, the room mode as a handle of its
// own and open content as a list of strings.
ZEL_KIND(EntityImpl, entityID, ZelString);
ZEL_KIND(EntityImpl, EntityType, ZelPortalUserProtocolEntityType);
ZEL_KIND(EntityImpl, Language, ZelPortalUserProtocolLanguage);
ZEL_KIND(EntityImpl, MemberStatus, ZelPortalUserProtocolMemberStatus);
ZEL_KIND(EntityImpl, MemberMode, ZelPortalUserProtocolMemberMode);
ZEL_KIND(EntityImpl, RoomStatus, ZelPortalUserProtocolRoomStatus);
ZEL_KIND(EntityImpl, canCallDirect, ZelBool);
ZEL_KIND(EntityImpl, RoomMode, ZelPortalUserProtocolRoomMode);
ZEL_KIND(EntityImpl, any, ZelVector_ZelString);
// One 32-bit word is enough for the entry's 19 optional members, bits 0 to 18. The array type is
// pinned as well, since CheckPresence reads presence[0].
ZEL_KIND(EntityImpl, presence, ZelUint32[1]);
// With the kinds pinned by name, the widths still depend on what those names stand for. A boolean
// of four bytes would move the members behind it and leave the order checks content.
static_assert(sizeof(ZelPortalUserProtocolEntityType) == 4 && sizeof(ZelPortalUserProtocolLanguage) == 4 &&
                  sizeof(ZelPortalUserProtocolMemberStatus) == 4 && sizeof(ZelPortalUserProtocolMemberMode) == 4 &&
                  sizeof(ZelPortalUserProtocolRoomStatus) == 4 && sizeof(ZelBool) == 1,
              "enumerations are 32-bit values, booleans one byte");
// isLocked and hasPIN lie between roomURL and roomPIN in the record but are required, so they own
// no presence bit; the bit table further down passes over them.
static_assert(Ascending({ZEL_AT(RoomModeImpl, roomURL), ZEL_AT(RoomModeImpl, isLocked), ZEL_AT(RoomModeImpl, hasPIN),
                         ZEL_AT(RoomModeImpl, roomPIN), ZEL_AT(RoomModeImpl, hasModeratorPIN),
                         ZEL_AT(RoomModeImpl, moderatorPIN), ZEL_AT(RoomModeImpl, any), ZEL_AT(RoomModeImpl, allocator),
                         ZEL_AT(RoomModeImpl, presence)}),
              "room mode members in schema order");

using LogInResponseImpl = ZelPortalUserProtocolLogInResponseS0Impl;
// pak comes first and is the one required member; the four after it are optional and take bits 0
// to 3 in this order.
static_assert(Ascending({ZEL_AT(LogInResponseImpl, pak), ZEL_AT(LogInResponseImpl, tmaddress),
                         ZEL_AT(LogInResponseImpl, proxyaddress), ZEL_AT(LogInResponseImpl, loctag),
                         ZEL_AT(LogInResponseImpl, pak2), ZEL_AT(LogInResponseImpl, allocator),
                         ZEL_AT(LogInResponseImpl, presence)}));
using LinkImpl = ZelPortalUserProtocolLinkEndpointRequestS0Impl;
// EID is required and leads the record. The six optional texts follow in the order in which the
// request test expects them to be written.
static_assert(Ascending({ZEL_AT(LinkImpl, EID), ZEL_AT(LinkImpl, trIP), ZEL_AT(LinkImpl, clientType),
                         ZEL_AT(LinkImpl, applicationName), ZEL_AT(LinkImpl, applicationVersion),
                         ZEL_AT(LinkImpl, applicationOs), ZEL_AT(LinkImpl, deviceModel), ZEL_AT(LinkImpl, allocator),
                         ZEL_AT(LinkImpl, presence)}));
ZEL_KIND(LinkImpl, clientType, ZelString); // a plain text here, not the client-type enumeration
using DetailsImpl = ZelPortalUserProtocolSetEndpointDetailsRequestS0Impl;
// The same application members as in the link request, but behind a feature list and without trIP
// and clientType, so a reader cannot use one record's offsets for the other.
static_assert(Ascending({ZEL_AT(DetailsImpl, EID), ZEL_AT(DetailsImpl, EndpointFeature),
                         ZEL_AT(DetailsImpl, applicationName), ZEL_AT(DetailsImpl, applicationVersion),
                         ZEL_AT(DetailsImpl, applicationOs), ZEL_AT(DetailsImpl, deviceModel),
                         ZEL_AT(DetailsImpl, allocator), ZEL_AT(DetailsImpl, presence)}));
// A list held in place: the record contains the vector itself, whose begin and end lead to the
// items.
ZEL_KIND(DetailsImpl, EndpointFeature, ZelVector_ZelPortalUserProtocolEndpointFeature);
using BannerImpl = ZelPortalUserProtocolWelcomeBannerContentS0Impl;
// LoginAttempt is a list between two texts. It is optional as a whole and has a presence bit,
// unlike the feature lists of the endpoint details and the portal features.
static_assert(Ascending({ZEL_AT(BannerImpl, welcomeBannerText), ZEL_AT(BannerImpl, LoginAttempt),
                         ZEL_AT(BannerImpl, welcomeBannerPasswordExpiryDate), ZEL_AT(BannerImpl, any),
                         ZEL_AT(BannerImpl, allocator), ZEL_AT(BannerImpl, presence)}));
// The items are handles to shared records, which is why the tests below can count the uses of a
// single attempt held by two lists.
ZEL_KIND(BannerImpl, LoginAttempt, ZelVector_ZelPortalUserProtocolLoginAttempt);
using AttemptImpl = ZelPortalUserProtocolLoginAttemptS0Impl;
// The three texts are required; open content is the one optional member, so it owns bit 0 although
// it is the fourth in the record.
static_assert(Ascending({ZEL_AT(AttemptImpl, result), ZEL_AT(AttemptImpl, sourceIPAddress),
                         ZEL_AT(AttemptImpl, attemptTime), ZEL_AT(AttemptImpl, any), ZEL_AT(AttemptImpl, allocator),
                         ZEL_AT(AttemptImpl, presence)}));
using FeatureImpl = ZelPortalUserProtocolPortalFeatureS0Impl;
// Name and switch are required, open content is optional. The switch lies in the record itself, so
// it has a value even where none was set; the feature list test relies on it being false then.
static_assert(Ascending({ZEL_AT(FeatureImpl, feature), ZEL_AT(FeatureImpl, enable), ZEL_AT(FeatureImpl, any),
                         ZEL_AT(FeatureImpl, allocator), ZEL_AT(FeatureImpl, presence)}));
ZEL_KIND(FeatureImpl, enable, ZelBool);
using BannerResponseImpl = ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseS0Impl;
// Both members are optional, so a response with neither is a legal record and is written as an
// empty element.
static_assert(Ascending({ZEL_AT(BannerResponseImpl, loginBannerText), ZEL_AT(BannerResponseImpl, WelcomeBannerContent),
                         ZEL_AT(BannerResponseImpl, allocator), ZEL_AT(BannerResponseImpl, presence)}));
using TokenImpl = ZelPortalUserProtocolGenerateAuthTokenRequestS0Impl;
// The list ends at the allocator: both members are required, so there is no presence word to name.
// The HasPresence check below confirms this for the same record.
static_assert(Ascending({ZEL_AT(TokenImpl, validityTime), ZEL_AT(TokenImpl, endpointId), ZEL_AT(TokenImpl, allocator)}));
ZEL_KIND(TokenImpl, validityTime, ZelInt);
// The responses below hold their single member in one of three ways: as a handle to another
// record, as a list in place, or as an enumeration value.
ZEL_KIND(ZelPortalUserProtocolLinkEndpointResponseS0Impl, Entity, ZelPortalUserProtocolEntity);
ZEL_KIND(ZelPortalUserProtocolGetPortalFeaturesResponseS0Impl, PortalFeature, ZelVector_ZelPortalUserProtocolPortalFeature);
ZEL_KIND(ZelPortalUserProtocolLogInRequestS0Impl, ClientType, ZelPortalUserProtocolClientType);
ZEL_KIND(ZelPortalUserProtocolMyEndpointStatusResponseS0Impl, MemberStatus, ZelPortalUserProtocolMemberStatus);
ZEL_KIND(ZelPortalUserProtocolLogOutResponseS0Impl, OK, ZelPortalUserProtocolOK);

// Groups without an optional member hold no presence word.
template <class Impl, class = void>
struct HasPresence : std::false_type {};
// Chosen when Impl has a member called presence. Where it has none, decltype cannot be formed,
// this specialisation drops out without an error and the general template answers false.
template <class Impl>
struct HasPresence<Impl, std::void_t<decltype(Impl::presence)>> : std::true_type {};
// Asked of eight records at once. When one of them gains an optional member the whole condition
// fails, and the message does not tell which, so the terms have to be tried one by one.
static_assert(!HasPresence<TokenImpl>::value && !HasPresence<ZelPortalUserProtocolLinkEndpointResponseS0Impl>::value &&
              !HasPresence<ZelPortalUserProtocolGetPortalFeaturesResponseS0Impl>::value &&
              !HasPresence<ZelPortalUserProtocolUpdateLanguageRequestS0Impl>::value &&
              !HasPresence<ZelPortalUserProtocolLogOutResponseS0Impl>::value &&
              !HasPresence<ZelPortalUserProtocolMyEndpointStatusResponseS0Impl>::value &&
              !HasPresence<ZelPortalUserProtocolGenerateAuthTokenResponseS0Impl>::value &&
              !HasPresence<ZelPortalUserProtocolWhatIsMyIPAddressResponseS0Impl>::value);

// The constructors and type-level setters that the portal session calls, pinned.
#define ZEL_PIN(fn, ...) static_assert(std::is_same_v<decltype(&fn), __VA_ARGS__>, #fn)
// Pastes the message name into the constructor's name and into the expected function type. It fits
// messages whose constructor takes the storage and the allocator and nothing else, because they
// have no required member to be given.
#define ZEL_PIN_EMPTY_CONSTRUCT(T) ZEL_PIN(ZelPortalUserProtocol##T##Construct, ZelPortalUserProtocol##T *(*)(ZelPortalUserProtocol##T *, ZelAllocator *))
// For these four the constructor without members must keep returning the pointer it was given, or
// null: the tests below tell success from failure by that result.
ZEL_PIN_EMPTY_CONSTRUCT(LogInRequest);
ZEL_PIN_EMPTY_CONSTRUCT(MyAccountRequest);
ZEL_PIN_EMPTY_CONSTRUCT(GetPortalFeaturesRequest);
ZEL_PIN_EMPTY_CONSTRUCT(GetPortalVersionRequest);
// Both required members are parameters, in record order and ahead of the allocator. The validity
// goes in as a number, the endpoint as plain C text.
ZEL_PIN(ZelPortalUserProtocolGenerateAuthTokenRequestConstruct,
        ZelPortalUserProtocolGenerateAuthTokenRequest *(*)(ZelPortalUserProtocolGenerateAuthTokenRequest *, ZelInt, const char *,
                                                           ZelAllocator *));
// Only EID, the required member, is a parameter. The optional members, trIP among them, are set
// afterwards.
ZEL_PIN(ZelPortalUserProtocolLinkEndpointRequestConstruct,
        ZelPortalUserProtocolLinkEndpointRequest *(*)(ZelPortalUserProtocolLinkEndpointRequest *, const char *, ZelAllocator *));
// This setter takes the message handle, not the member group inside it. That difference matters
// when the message is shared: called on the message, it can give the handle a record of its own
// first.
ZEL_PIN(ZelPortalUserProtocolLinkEndpointRequestSetTrIP, ZelString *(*)(ZelPortalUserProtocolLinkEndpointRequest *, const char *));
// Setters on the member group take numbers, booleans and enumerations by value and answer with a
// pointer to the stored value, so that null can mean failure even where the value itself is 0.
ZEL_PIN(ZelPortalUserProtocolLogInRequestS0SetClientType,
        ZelPortalUserProtocolClientType *(*)(ZelPortalUserProtocolLogInRequestS0 *, ZelPortalUserProtocolClientType));
ZEL_PIN(ZelPortalUserProtocolGenerateAuthTokenRequestS0SetValidityTime,
        ZelInt *(*)(ZelPortalUserProtocolGenerateAuthTokenRequestS0 *, ZelInt));
ZEL_PIN(ZelPortalUserProtocolPortalFeatureS0SetEnable, ZelBool *(*)(ZelPortalUserProtocolPortalFeatureS0 *, ZelBool));
// A member that is a record or a list is passed by const pointer, and the caller keeps its own
// handle and destructs it as before. The tests below do exactly that after each such call.
ZEL_PIN(ZelPortalUserProtocolLinkEndpointResponseS0SetEntity,
        ZelPortalUserProtocolEntity *(*)(ZelPortalUserProtocolLinkEndpointResponseS0 *, const ZelPortalUserProtocolEntity *));
ZEL_PIN(ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseS0SetWelcomeBannerContent,
        ZelPortalUserProtocolWelcomeBannerContent *(*)(ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseS0 *,
                                                       const ZelPortalUserProtocolWelcomeBannerContent *));
ZEL_PIN(ZelPortalUserProtocolWelcomeBannerContentS0SetLoginAttempt,
        ZelVector_ZelPortalUserProtocolLoginAttempt *(*)(ZelPortalUserProtocolWelcomeBannerContentS0 *,
                                                         const ZelVector_ZelPortalUserProtocolLoginAttempt *));
ZEL_PIN(ZelPortalUserProtocolSetEndpointDetailsRequestS0SetEndpointFeature,
        ZelVector_ZelPortalUserProtocolEndpointFeature *(*)(ZelPortalUserProtocolSetEndpointDetailsRequestS0 *,
                                                            const ZelVector_ZelPortalUserProtocolEndpointFeature *));
ZEL_PIN(ZelPortalUserProtocolGetPortalFeaturesResponseS0SetPortalFeature,
        ZelVector_ZelPortalUserProtocolPortalFeature *(*)(ZelPortalUserProtocolGetPortalFeaturesResponseS0 *,
                                                          const ZelVector_ZelPortalUserProtocolPortalFeature *));
ZEL_PIN(ZelPortalUserProtocolPortalFeatureS0SetAny,
        ZelVector_ZelString *(*)(ZelPortalUserProtocolPortalFeatureS0 *, const ZelVector_ZelString *));
// Returns its first argument on success and null when storage was refused; the feature list test
// checks both answers.
ZEL_PIN(ZelVector_ZelPortalUserProtocolPortalFeatureAssign,
        ZelVector_ZelPortalUserProtocolPortalFeature *(*)(ZelVector_ZelPortalUserProtocolPortalFeature *,
                                                          const ZelVector_ZelPortalUserProtocolPortalFeature *));
// Reserve has no stored value to point at, so it answers with a boolean, unlike the setters and
// Assign.
ZEL_PIN(ZelVector_ZelPortalUserProtocolLoginAttemptReserve, ZelBool (*)(ZelVector_ZelPortalUserProtocolLoginAttempt *, ZelSizeT));

// ---------------------------------------------------------------------------------------------
// Presence bits, member by member: each setter raises its own bit and its Has helper reads that
// bit alone.

template <class G>
struct Optional {
    // Shown in failure messages only; nothing is looked up by this name.
    const char *member;
    // The bit the member must own, written out in the row so that the table can be read without
    // counting.
    unsigned bit;
    // True when the setter succeeded. A std::function, because the rows for records and lists
    // capture a value to lend to the setter, which a plain function pointer could not hold.
    std::function<bool(G *)> set;
    // The generated helper itself, with no wrapper around it. It returns a ZelBool, so the checks
    // compare it with 0 before they compare it with a bool.
    ZelBool (*has)(const G *);
};

// Runs one group through its whole table: a fresh group must have no bit set, then the members are
// set one after another and never cleared, and after each step both the raw word and the helpers
// are compared with the bits expected so far. It returns void because ASSERT macros leave the
// function without a value.
template <class G, class Impl>
void CheckPresence(const char *group, ZelAllocator *a, G *(*constructDefault)(G *, ZelAllocator *), void (*destruct)(G *),
                   const Impl *(*impl)(const G *), const std::vector<Optional<G>> &rows)
{
    // The same checks run for many groups, so the group's name is attached to any failure reported
    // from here on.
    SCOPED_TRACE(group);
    // Guards the table against itself: row number i must claim bit i. A row left out or out of
    // place shows up here, before a wrong expectation is compared with the record.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].bit, i) << rows[i].member << ": bits follow the optional members";
    G g;
    ASSERT_NE(constructDefault(&g, a), nullptr);
    // The record is looked up again through impl at each check and no pointer is kept, so the
    // comparison stays right even if a setter puts another record under the handle.
    EXPECT_EQ(impl(&g)->presence[0], 0u);
    ZelUint32 expected = 0;
    for (const Optional<G> &row : rows) {
        ASSERT_TRUE(row.set(&g)) << row.member;
        // Bits add up over the loop. For a group of three the word goes 1, 3, 7, and the whole
        // word is compared, so a setter that raised a second bit or dropped an earlier one fails
        // at its own row.
        expected |= 1u << row.bit;
        EXPECT_EQ(impl(&g)->presence[0], expected) << row.member;
        // Asks every helper after every set, including those of members not yet set. For the
        // directory entry that makes 19 times 19 questions, and a helper that reads its
        // neighbour's bit is wrong in at least one of them. The shift binds tighter than the mask,
        // so the term is (expected >> bit) & 1.
        for (const Optional<G> &other : rows)
            EXPECT_EQ(other.has(&g) != 0, (expected >> other.bit & 1u) != 0) << row.member << " set, " << other.member << " read";
    }
    // Releases whatever the setters stored; the values lent by the rows still belong to the test
    // and outlive this call.
    destruct(&g);
}

// Values to lend to the setters of records and lists: a default room mode and two empty lists.
// Being empty is enough, since the bit must follow from the setter having been called and not from
// the content.
struct Scratch {
    ZelPortalUserProtocolRoomMode mode;
    ZelVector_ZelString any;
    ZelVector_ZelPortalUserProtocolLoginAttempt attempts;
    // The members are C records without constructors that would do this, so they must be set up
    // here before a row hands one of them to a setter.
    Scratch()
    {
        ZelPortalUserProtocolRoomModeConstructDefault(&mode, Heap());
        ZelVector_ZelStringConstruct(&any, Heap());
        ZelVector_ZelPortalUserProtocolLoginAttemptConstruct(&attempts, Heap());
    }
    // Takes the members down in the reverse order of their construction. The groups they were lent
    // to are gone by then, because CheckPresence destructs its group before it returns.
    ~Scratch()
    {
        ZelVector_ZelPortalUserProtocolLoginAttemptDestruct(&attempts);
        ZelVector_ZelStringDestruct(&any);
        ZelPortalUserProtocolRoomModeDestruct(&mode);
    }
};

// One table for each group that has optional members, listing them in record order. The lambdas
// turn a setter's pointer into a yes or no; the Has helpers are passed as they are.
TEST(PortalUserLoginRoad, PresenceBitsAreTheTablesMemberByMember)
{
    // Declared ahead of the tables because their lambdas hold it by reference, so it must live
    // until the last of them has run.
    Scratch s;
    using E = ZelPortalUserProtocolEntityS0;
    // The required members entityID, EntityType, displayName and extension have no row and use up
    // no bit: ownerID is bit 1 right behind participantID, although EntityType lies between them.
    // canJoinMeeting and appshare are set to 0 on purpose, which must raise bits 9 and 17 just as
    // a 1 would. After the last row the word is 0x7FFFF.
    CheckPresence<E>("Entity", Heap(), ZelPortalUserProtocolEntityS0ConstructDefault, ZelPortalUserProtocolEntityS0Destruct,
                     ZelPortalUserProtocolEntityS0GetImpl_,
                     {
                         {"participantID", 0, [](E *g) { return ZelPortalUserProtocolEntityS0SetParticipantID(g, "p") != nullptr; }, ZelPortalUserProtocolEntityS0HasParticipantID},
                         {"ownerID", 1, [](E *g) { return ZelPortalUserProtocolEntityS0SetOwnerID(g, "o") != nullptr; }, ZelPortalUserProtocolEntityS0HasOwnerID},
                         {"emailAddress", 2, [](E *g) { return ZelPortalUserProtocolEntityS0SetEmailAddress(g, "m") != nullptr; }, ZelPortalUserProtocolEntityS0HasEmailAddress},
                         {"tenant", 3, [](E *g) { return ZelPortalUserProtocolEntityS0SetTenant(g, "t") != nullptr; }, ZelPortalUserProtocolEntityS0HasTenant},
                         {"description", 4, [](E *g) { return ZelPortalUserProtocolEntityS0SetDescription(g, "d") != nullptr; }, ZelPortalUserProtocolEntityS0HasDescription},
                         {"Language", 5, [](E *g) { return ZelPortalUserProtocolEntityS0SetLanguage(g, 3) != nullptr; }, ZelPortalUserProtocolEntityS0HasLanguage},
                         {"MemberStatus", 6, [](E *g) { return ZelPortalUserProtocolEntityS0SetMemberStatus(g, 1) != nullptr; }, ZelPortalUserProtocolEntityS0HasMemberStatus},
                         {"MemberMode", 7, [](E *g) { return ZelPortalUserProtocolEntityS0SetMemberMode(g, 2) != nullptr; }, ZelPortalUserProtocolEntityS0HasMemberMode},
                         {"canCallDirect", 8, [](E *g) { return ZelPortalUserProtocolEntityS0SetCanCallDirect(g, 1) != nullptr; }, ZelPortalUserProtocolEntityS0HasCanCallDirect},
                         {"canJoinMeeting", 9, [](E *g) { return ZelPortalUserProtocolEntityS0SetCanJoinMeeting(g, 0) != nullptr; }, ZelPortalUserProtocolEntityS0HasCanJoinMeeting},
                         {"canRecordMeeting", 10, [](E *g) { return ZelPortalUserProtocolEntityS0SetCanRecordMeeting(g, 1) != nullptr; }, ZelPortalUserProtocolEntityS0HasCanRecordMeeting},
                         {"isInMyContacts", 11, [](E *g) { return ZelPortalUserProtocolEntityS0SetIsInMyContacts(g, 1) != nullptr; }, ZelPortalUserProtocolEntityS0HasIsInMyContacts},
                         {"RoomStatus", 12, [](E *g) { return ZelPortalUserProtocolEntityS0SetRoomStatus(g, 2) != nullptr; }, ZelPortalUserProtocolEntityS0HasRoomStatus},
                         {"RoomMode", 13, [&](E *g) { return ZelPortalUserProtocolEntityS0SetRoomMode(g, &s.mode) != nullptr; }, ZelPortalUserProtocolEntityS0HasRoomMode},
                         {"canControl", 14, [](E *g) { return ZelPortalUserProtocolEntityS0SetCanControl(g, 1) != nullptr; }, ZelPortalUserProtocolEntityS0HasCanControl},
                         {"audio", 15, [](E *g) { return ZelPortalUserProtocolEntityS0SetAudio(g, 1) != nullptr; }, ZelPortalUserProtocolEntityS0HasAudio},
                         {"video", 16, [](E *g) { return ZelPortalUserProtocolEntityS0SetVideo(g, 1) != nullptr; }, ZelPortalUserProtocolEntityS0HasVideo},
                         {"appshare", 17, [](E *g) { return ZelPortalUserProtocolEntityS0SetAppshare(g, 0) != nullptr; }, ZelPortalUserProtocolEntityS0HasAppshare},
                         {"any", 18, [&](E *g) { return ZelPortalUserProtocolEntityS0SetAny(g, &s.any) != nullptr; }, ZelPortalUserProtocolEntityS0HasAny},
                     });
    using R = ZelPortalUserProtocolRoomModeS0;
    // A helper called HasHasModeratorPIN belongs to the member hasModeratorPIN, while
    // HasModeratorPIN belongs to moderatorPIN. Mixing up the two would swap bits 2 and 3, and the
    // step that sets the first without the second would show it.
    CheckPresence<R>("RoomMode", Heap(), ZelPortalUserProtocolRoomModeS0ConstructDefault, ZelPortalUserProtocolRoomModeS0Destruct,
                     ZelPortalUserProtocolRoomModeS0GetImpl_,
                     {
                         {"roomURL", 0, [](R *g) { return ZelPortalUserProtocolRoomModeS0SetRoomURL(g, "u") != nullptr; }, ZelPortalUserProtocolRoomModeS0HasRoomURL},
                         {"roomPIN", 1, [](R *g) { return ZelPortalUserProtocolRoomModeS0SetRoomPIN(g, "1") != nullptr; }, ZelPortalUserProtocolRoomModeS0HasRoomPIN},
                         {"hasModeratorPIN", 2, [](R *g) { return ZelPortalUserProtocolRoomModeS0SetHasModeratorPIN(g, 1) != nullptr; }, ZelPortalUserProtocolRoomModeS0HasHasModeratorPIN},
                         {"moderatorPIN", 3, [](R *g) { return ZelPortalUserProtocolRoomModeS0SetModeratorPIN(g, "2") != nullptr; }, ZelPortalUserProtocolRoomModeS0HasModeratorPIN},
                         {"any", 4, [&](R *g) { return ZelPortalUserProtocolRoomModeS0SetAny(g, &s.any) != nullptr; }, ZelPortalUserProtocolRoomModeS0HasAny},
                     });
    using L = ZelPortalUserProtocolLogInResponseS0;
    // pak is required and has no row, so the count begins with tmaddress. The word ends at 0xF.
    CheckPresence<L>("LogInResponse", Heap(), ZelPortalUserProtocolLogInResponseS0ConstructDefault,
                     ZelPortalUserProtocolLogInResponseS0Destruct, ZelPortalUserProtocolLogInResponseS0GetImpl_,
                     {
                         {"tmaddress", 0, [](L *g) { return ZelPortalUserProtocolLogInResponseS0SetTmaddress(g, "a") != nullptr; }, ZelPortalUserProtocolLogInResponseS0HasTmaddress},
                         {"proxyaddress", 1, [](L *g) { return ZelPortalUserProtocolLogInResponseS0SetProxyaddress(g, "b") != nullptr; }, ZelPortalUserProtocolLogInResponseS0HasProxyaddress},
                         {"loctag", 2, [](L *g) { return ZelPortalUserProtocolLogInResponseS0SetLoctag(g, "c") != nullptr; }, ZelPortalUserProtocolLogInResponseS0HasLoctag},
                         {"pak2", 3, [](L *g) { return ZelPortalUserProtocolLogInResponseS0SetPak2(g, "d") != nullptr; }, ZelPortalUserProtocolLogInResponseS0HasPak2},
                     });
    using K = ZelPortalUserProtocolLinkEndpointRequestS0;
    // Here applicationName owns bit 2, behind trIP and clientType. The same member owns bit 0 in
    // the endpoint details below: bits are counted within one group and mean nothing in another.
    CheckPresence<K>("LinkEndpointRequest", Heap(), ZelPortalUserProtocolLinkEndpointRequestS0ConstructDefault,
                     ZelPortalUserProtocolLinkEndpointRequestS0Destruct, ZelPortalUserProtocolLinkEndpointRequestS0GetImpl_,
                     {
                         {"trIP", 0, [](K *g) { return ZelPortalUserProtocolLinkEndpointRequestS0SetTrIP(g, "a") != nullptr; }, ZelPortalUserProtocolLinkEndpointRequestS0HasTrIP},
                         {"clientType", 1, [](K *g) { return ZelPortalUserProtocolLinkEndpointRequestS0SetClientType(g, "b") != nullptr; }, ZelPortalUserProtocolLinkEndpointRequestS0HasClientType},
                         {"applicationName", 2, [](K *g) { return ZelPortalUserProtocolLinkEndpointRequestS0SetApplicationName(g, "c") != nullptr; }, ZelPortalUserProtocolLinkEndpointRequestS0HasApplicationName},
                         {"applicationVersion", 3, [](K *g) { return ZelPortalUserProtocolLinkEndpointRequestS0SetApplicationVersion(g, "d") != nullptr; }, ZelPortalUserProtocolLinkEndpointRequestS0HasApplicationVersion},
                         {"applicationOs", 4, [](K *g) { return ZelPortalUserProtocolLinkEndpointRequestS0SetApplicationOs(g, "e") != nullptr; }, ZelPortalUserProtocolLinkEndpointRequestS0HasApplicationOs},
                         {"deviceModel", 5, [](K *g) { return ZelPortalUserProtocolLinkEndpointRequestS0SetDeviceModel(g, "f") != nullptr; }, ZelPortalUserProtocolLinkEndpointRequestS0HasDeviceModel},
                     });
    using D = ZelPortalUserProtocolSetEndpointDetailsRequestS0;
    // Neither EID nor the feature list has a row. The list needs at least one item by the schema
    // and so counts as required; an empty one is told by its length and not by a bit.
    CheckPresence<D>("SetEndpointDetailsRequest", Heap(), ZelPortalUserProtocolSetEndpointDetailsRequestS0ConstructDefault,
                     ZelPortalUserProtocolSetEndpointDetailsRequestS0Destruct, ZelPortalUserProtocolSetEndpointDetailsRequestS0GetImpl_,
                     {
                         {"applicationName", 0, [](D *g) { return ZelPortalUserProtocolSetEndpointDetailsRequestS0SetApplicationName(g, "c") != nullptr; }, ZelPortalUserProtocolSetEndpointDetailsRequestS0HasApplicationName},
                         {"applicationVersion", 1, [](D *g) { return ZelPortalUserProtocolSetEndpointDetailsRequestS0SetApplicationVersion(g, "d") != nullptr; }, ZelPortalUserProtocolSetEndpointDetailsRequestS0HasApplicationVersion},
                         {"applicationOs", 2, [](D *g) { return ZelPortalUserProtocolSetEndpointDetailsRequestS0SetApplicationOs(g, "e") != nullptr; }, ZelPortalUserProtocolSetEndpointDetailsRequestS0HasApplicationOs},
                         {"deviceModel", 3, [](D *g) { return ZelPortalUserProtocolSetEndpointDetailsRequestS0SetDeviceModel(g, "f") != nullptr; }, ZelPortalUserProtocolSetEndpointDetailsRequestS0HasDeviceModel},
                     });
    using W = ZelPortalUserProtocolWelcomeBannerContentS0;
    // The attempts lent here are an empty list, and bit 1 must still be raised. So a set bit does
    // not promise a reader any item, and the length has to be looked at as well.
    CheckPresence<W>("WelcomeBannerContent", Heap(), ZelPortalUserProtocolWelcomeBannerContentS0ConstructDefault,
                     ZelPortalUserProtocolWelcomeBannerContentS0Destruct, ZelPortalUserProtocolWelcomeBannerContentS0GetImpl_,
                     {
                         {"welcomeBannerText", 0, [](W *g) { return ZelPortalUserProtocolWelcomeBannerContentS0SetWelcomeBannerText(g, "w") != nullptr; }, ZelPortalUserProtocolWelcomeBannerContentS0HasWelcomeBannerText},
                         {"LoginAttempt", 1, [&](W *g) { return ZelPortalUserProtocolWelcomeBannerContentS0SetLoginAttempt(g, &s.attempts) != nullptr; }, ZelPortalUserProtocolWelcomeBannerContentS0HasLoginAttempt},
                         {"welcomeBannerPasswordExpiryDate", 2, [](W *g) { return ZelPortalUserProtocolWelcomeBannerContentS0SetWelcomeBannerPasswordExpiryDate(g, "x") != nullptr; }, ZelPortalUserProtocolWelcomeBannerContentS0HasWelcomeBannerPasswordExpiryDate},
                         {"any", 3, [&](W *g) { return ZelPortalUserProtocolWelcomeBannerContentS0SetAny(g, &s.any) != nullptr; }, ZelPortalUserProtocolWelcomeBannerContentS0HasAny},
                     });
    using B = ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseS0;
    // Built apart from Scratch because one table alone needs it. It is released right after that
    // table, when the lambda that refers to it can no longer run.
    ZelPortalUserProtocolWelcomeBannerContent banner;
    ASSERT_NE(ZelPortalUserProtocolWelcomeBannerContentConstructDefault(&banner, Heap()), nullptr);
    CheckPresence<B>("getLoginAndWelcomeBannerResponse", Heap(), ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseS0ConstructDefault,
                     ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseS0Destruct,
                     ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseS0GetImpl_,
                     {
                         {"loginBannerText", 0, [](B *g) { return ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseS0SetLoginBannerText(g, "l") != nullptr; }, ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseS0HasLoginBannerText},
                         {"WelcomeBannerContent", 1, [&](B *g) { return ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseS0SetWelcomeBannerContent(g, &banner) != nullptr; }, ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseS0HasWelcomeBannerContent},
                     });
    // The group under test has already let go of the banner inside CheckPresence, so this gives up
    // the test's own hold.
    ZelPortalUserProtocolWelcomeBannerContentDestruct(&banner);
    using A = ZelPortalUserProtocolLoginAttemptS0;
    // A group with a single optional member: the word can only be 0 or 1, and the required texts
    // need not be set for the bit to work.
    CheckPresence<A>("LoginAttempt", Heap(), ZelPortalUserProtocolLoginAttemptS0ConstructDefault, ZelPortalUserProtocolLoginAttemptS0Destruct,
                     ZelPortalUserProtocolLoginAttemptS0GetImpl_,
                     {{"any", 0, [&](A *g) { return ZelPortalUserProtocolLoginAttemptS0SetAny(g, &s.any) != nullptr; }, ZelPortalUserProtocolLoginAttemptS0HasAny}});
    using F = ZelPortalUserProtocolPortalFeatureS0;
    CheckPresence<F>("PortalFeature", Heap(), ZelPortalUserProtocolPortalFeatureS0ConstructDefault, ZelPortalUserProtocolPortalFeatureS0Destruct,
                     ZelPortalUserProtocolPortalFeatureS0GetImpl_,
                     {{"any", 0, [&](F *g) { return ZelPortalUserProtocolPortalFeatureS0SetAny(g, &s.any) != nullptr; }, ZelPortalUserProtocolPortalFeatureS0HasAny}});
    using I = ZelPortalUserProtocolLogInRequestS0;
    // 19 is the last of the twenty client type literals, so the value is one that the enumeration
    // table knows.
    CheckPresence<I>("LogInRequest", Heap(), ZelPortalUserProtocolLogInRequestS0ConstructDefault, ZelPortalUserProtocolLogInRequestS0Destruct,
                     ZelPortalUserProtocolLogInRequestS0GetImpl_,
                     {{"ClientType", 0, [](I *g) { return ZelPortalUserProtocolLogInRequestS0SetClientType(g, 19) != nullptr; }, ZelPortalUserProtocolLogInRequestS0HasClientType}});
// A table of one row for the requests whose optional member is called dummy. It is set to an empty
// text, which must raise bit 0: an empty value is present, an unset one is not. Being a macro, it
// can paste the message name into all five function names.
#define ZEL_DUMMY_ROW(T)                                                                                                  \
    CheckPresence<ZelPortalUserProtocol##T##S0>(                                                                           \
        #T, Heap(), ZelPortalUserProtocol##T##S0ConstructDefault, ZelPortalUserProtocol##T##S0Destruct,                     \
        ZelPortalUserProtocol##T##S0GetImpl_,                                                                              \
        {{"dummy", 0, [](ZelPortalUserProtocol##T##S0 *g) { return ZelPortalUserProtocol##T##S0SetDummy(g, "") != nullptr; }, \
          ZelPortalUserProtocol##T##S0HasDummy}})
    ZEL_DUMMY_ROW(GetPortalVersionRequest);
    ZEL_DUMMY_ROW(MyEndpointStatusRequest);
    ZEL_DUMMY_ROW(GetLoginAndWelcomeBannerRequest);
    ZEL_DUMMY_ROW(GetTesmoReplayLibraryRequest);
    ZEL_DUMMY_ROW(MyAccountRequest);
    ZEL_DUMMY_ROW(GetPortalFeaturesRequest);
    ZEL_DUMMY_ROW(GetUserAccountTypeRequest);
#undef ZEL_DUMMY_ROW
}

// Absent optional enumeration members read as 0 from a fresh record (the session reads them
// without their bits), and a present one keeps its value.
TEST(PortalUserLoginRoad, AbsentEnumerationMembersReadAsZero)
{
    // The group takes its memory from a ledger allocator of its own. The ledger is declared first,
    // so it is still there when the group is destructed at the end.
    ZelLedgerAllocator ledger;
    ZelPortalUserProtocolEntityS0 g;
    ASSERT_NE(ZelPortalUserProtocolEntityS0ConstructDefault(&g, ledger), nullptr);
    const EntityImpl *r = ZelPortalUserProtocolEntityS0GetImpl_(&g);
    // Zero is a value of these enumerations too: en, Offline, Available, Empty and Member by the
    // tables further down. A reader that skips the presence bit therefore gets the first literal
    // and cannot tell it from a member that was absent.
    EXPECT_EQ(r->Language, 0u);
    EXPECT_EQ(r->MemberStatus, 0u);
    EXPECT_EQ(r->MemberMode, 0u);
    EXPECT_EQ(r->RoomStatus, 0u);
    EXPECT_EQ(r->EntityType, 0u);
    // The literal is the tenth of its table, hence the 9 below. The record is fetched again after
    // the setter, as a pointer kept from before is valid only while the same record stays under
    // the handle.
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetMemberStatus(&g, ZEL_PORTALUSERPROTOCOL_MEMBERSTATUS_AlertCancelled), nullptr);
    EXPECT_EQ(ZelPortalUserProtocolEntityS0GetImpl_(&g)->MemberStatus, 9u);
    ZelPortalUserProtocolEntityS0Destruct(&g);
}

// ---------------------------------------------------------------------------------------------
// The requests of the login, written exactly.

TEST(PortalUserLoginRoad, TheLoginRequestsAreWrittenWithWhatWasSetInSchemaOrder)
{
    using LogIn = ZelPortalUserProtocolLogInRequest;
    // The same request is written empty first and then with its one optional member, so the two
    // texts differ in that member alone.
    LogIn login;
    ASSERT_NE(ZelPortalUserProtocolLogInRequestConstruct(&login, Heap()), nullptr);
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolLogInRequestEncode, &login, "LogInRequest"), PortalDoc("LogInRequest", ""));
    // Written out by hand once, while the other expectations go through PortalDoc. It shows what
    // that helper stands for: the element declares the namespace and an empty message has a start
    // tag and an end tag, not a self-closing one.
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolLogInRequestEncode, &login, "LogInRequest"),
              "<LogInRequest xmlns=\"" + kNs + "\"></LogInRequest>");
    // GetImpl_ gives a const record, and the setter for this member works on the group inside it,
    // so the const is cast away. Such a write goes past the message handle and would show in any
    // copy sharing the record; here the request has a single holder.
    auto *g = const_cast<ZelPortalUserProtocolLogInRequestS0 *>(&ZelPortalUserProtocolLogInRequestGetImpl_(&login)->content);
    // The value 19 stands at index 19 of the client type table, where W is 0 and D is the
    // twentieth.
    ASSERT_NE(ZelPortalUserProtocolLogInRequestS0SetClientType(g, 19), nullptr);
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolLogInRequestEncode, &login, "LogInRequest"),
              PortalDoc("LogInRequest", "<ClientType>D</ClientType>"));
    ZelPortalUserProtocolLogInRequestDestruct(&login);

    ZelPortalUserProtocolGetPortalVersionRequest version;
    ASSERT_NE(ZelPortalUserProtocolGetPortalVersionRequestConstruct(&version, Heap()), nullptr);
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolGetPortalVersionRequestEncode, &version, "GetPortalVersionRequest"),
              PortalDoc("GetPortalVersionRequest", ""));
    // An empty text given to the setter is not the same as no call. Before it the request has no
    // content, after it there is a dummy element with nothing inside.
    ASSERT_NE(ZelPortalUserProtocolGetPortalVersionRequestS0SetDummy(
                  const_cast<ZelPortalUserProtocolGetPortalVersionRequestS0 *>(
                      &ZelPortalUserProtocolGetPortalVersionRequestGetImpl_(&version)->content),
                  ""),
              nullptr);
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolGetPortalVersionRequestEncode, &version, "GetPortalVersionRequest"),
              PortalDoc("GetPortalVersionRequest", "<dummy></dummy>"));
    ZelPortalUserProtocolGetPortalVersionRequestDestruct(&version);

    // The first row shows that required members are written even when they hold zero and an empty
    // text. The second takes a negative number and the characters with a meaning in markup: the
    // opening bracket, the ampersand and the quote are escaped, while a closing bracket is left as
    // it is.
    struct TokenRow {
        ZelInt validity;
        const char *endpoint;
        std::string expected;
    } const tokens[] = {
        {0, "", "<validityTime>0</validityTime><endpointId></endpointId>"},
        {-86400, "ep<1>&\"2\"", "<validityTime>-86400</validityTime><endpointId>ep&lt;1>&amp;&quot;2&quot;</endpointId>"},
    };
    // A new request for each row, since the constructor takes both values and a failed check in
    // one row must not colour the next.
    for (const TokenRow &t : tokens) {
        ZelPortalUserProtocolGenerateAuthTokenRequest token;
        ASSERT_NE(ZelPortalUserProtocolGenerateAuthTokenRequestConstruct(&token, t.validity, t.endpoint, Heap()), nullptr);
        EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolGenerateAuthTokenRequestEncode, &token, "GenerateAuthTokenRequest"),
                  PortalDoc("GenerateAuthTokenRequest", t.expected));
        ZelPortalUserProtocolGenerateAuthTokenRequestDestruct(&token);
    }

    // The same empty requests as the SOAP body writes them under their element names, two of
    // them beginning with a small letter.
    const auto root = [](auto encodeRoot, auto construct, auto destruct, auto *value) {
        // Works for ConstructDefault and for Construct alike, as both have the same shape for a
        // message without required members. The value arrives as raw storage and is set up and
        // released within this one call.
        construct(value, Heap());
        ZelString out;
        ZelStringConstructDefault(&out, Heap());
        // No element name is passed in: the root writer supplies it, and that is what the four
        // checks below are about. EXPECT is used because this lambda returns a string, which an
        // ASSERT could not do.
        EXPECT_TRUE(encodeRoot(value, 0, &out));
        // The text is copied into a std::string before the buffer it came from is released.
        std::string text = zeltest::Str(&out);
        ZelStringDestruct(&out);
        destruct(value);
        return text;
    };
    ZelPortalUserProtocolGetUserAccountTypeRequest accountType;
    ZelPortalUserProtocolGetLoginAndWelcomeBannerRequest bannerRequest;
    ZelPortalUserProtocolMyAccountRequest account;
    ZelPortalUserProtocolGetPortalFeaturesRequest features;
    // The type names begin with a capital while these first two elements begin with a small g.
    // Deriving the element name from the type name would produce a document that fails here.
    EXPECT_EQ(root(ZelPortalUserProtocolGetUserAccountTypeRequestEncodeRoot, ZelPortalUserProtocolGetUserAccountTypeRequestConstructDefault,
                   ZelPortalUserProtocolGetUserAccountTypeRequestDestruct, &accountType),
              PortalDoc("getUserAccountTypeRequest", ""));
    EXPECT_EQ(root(ZelPortalUserProtocolGetLoginAndWelcomeBannerRequestEncodeRoot,
                   ZelPortalUserProtocolGetLoginAndWelcomeBannerRequestConstructDefault,
                   ZelPortalUserProtocolGetLoginAndWelcomeBannerRequestDestruct, &bannerRequest),
              PortalDoc("getLoginAndWelcomeBannerRequest", ""));
    // The other two keep the capital, so there is no single rule for the first letter; each root
    // writer has to know its own element.
    EXPECT_EQ(root(ZelPortalUserProtocolMyAccountRequestEncodeRoot, ZelPortalUserProtocolMyAccountRequestConstruct,
                   ZelPortalUserProtocolMyAccountRequestDestruct, &account),
              PortalDoc("MyAccountRequest", ""));
    EXPECT_EQ(root(ZelPortalUserProtocolGetPortalFeaturesRequestEncodeRoot, ZelPortalUserProtocolGetPortalFeaturesRequestConstruct,
                   ZelPortalUserProtocolGetPortalFeaturesRequestDestruct, &features),
              PortalDoc("GetPortalFeaturesRequest", ""));
}

// The request as a message element, for comparing whole texts. Since both handles of a shared
// request go through it, equal texts mean equal content whichever record lies below.
std::string LinkText(const ZelPortalUserProtocolLinkEndpointRequest *x)
{
    return zeltest::PortalMessage(ZelPortalUserProtocolLinkEndpointRequestEncode, x, "LinkEndpointRequest");
}

// Follows one request through sharing, separation and repeated setting. The use counts tell when
// the two handles part, and the texts tell that only the handle named in the call has changed.
TEST(PortalUserLoginRoad, LinkingTheEndpointSetsTrIPOnceInItsPlaceAndOnlyOnItsOwnHandle)
{
    using Link = ZelPortalUserProtocolLinkEndpointRequest;
    Link link;
    ASSERT_NE(ZelPortalUserProtocolLinkEndpointRequestConstruct(&link, "eid-1", Heap()), nullptr);
    EXPECT_EQ(LinkText(&link), PortalDoc("LinkEndpointRequest", "<EID>eid-1</EID>"));

    // The SOAP body's copy shares the record; the session's SetTrIP gives its handle its own.
    Link body;
    ZelPortalUserProtocolLinkEndpointRequestConstructCopy(&body, &link);
    // Two handles, one record. The check comes before the setter so that the drop to 1 below can
    // only come from the setter.
    EXPECT_EQ(zeltest::PortalUses(&link), 2);
    // The record is shared at this point, so the setter has to separate link from body before it
    // stores. Written straight into the common record, the address would turn up in body too. The
    // result points at the stored text, which is read back here.
    const ZelString *trIP = ZelPortalUserProtocolLinkEndpointRequestSetTrIP(&link, "10.0.0.1");
    ASSERT_NE(trIP, nullptr);
    EXPECT_EQ(zeltest::Str(trIP), "10.0.0.1");
    // Each handle is now the sole holder of its record; a count still at 2 on either side would
    // mean the records had not been separated.
    EXPECT_EQ(zeltest::PortalUses(&link), 1);
    EXPECT_EQ(zeltest::PortalUses(&body), 1);
    EXPECT_EQ(LinkText(&body), PortalDoc("LinkEndpointRequest", "<EID>eid-1</EID>"));
    // Setting the member again replaces the first address. The text below has a single trIP
    // element with the second value.
    ASSERT_NE(ZelPortalUserProtocolLinkEndpointRequestSetTrIP(&link, "192.0.2.7"), nullptr);
    EXPECT_EQ(LinkText(&link), PortalDoc("LinkEndpointRequest", "<EID>eid-1</EID><trIP>192.0.2.7</trIP>"));
    // Gone before the group setters are used on link. From here on link is beyond doubt the only
    // holder, which writing through the group pointer depends on.
    ZelPortalUserProtocolLinkEndpointRequestDestruct(&body);

    // Members come out in schema order whatever the order of setting.
    auto *g = const_cast<ZelPortalUserProtocolLinkEndpointRequestS0 *>(&ZelPortalUserProtocolLinkEndpointRequestGetImpl_(&link)->content);
    // The calls run against the record order on purpose, with deviceModel first and
    // applicationName last. The writer walks the record's members and tests their bits, so it has
    // no memory of when each was set.
    ASSERT_NE(ZelPortalUserProtocolLinkEndpointRequestS0SetDeviceModel(g, "dm"), nullptr);
    ASSERT_NE(ZelPortalUserProtocolLinkEndpointRequestS0SetApplicationOs(g, "os"), nullptr);
    ASSERT_NE(ZelPortalUserProtocolLinkEndpointRequestS0SetClientType(g, "ct"), nullptr);
    ASSERT_NE(ZelPortalUserProtocolLinkEndpointRequestS0SetApplicationVersion(g, "av"), nullptr);
    ASSERT_NE(ZelPortalUserProtocolLinkEndpointRequestS0SetApplicationName(g, "an"), nullptr);
    EXPECT_EQ(LinkText(&link), PortalDoc("LinkEndpointRequest", "<EID>eid-1</EID><trIP>192.0.2.7</trIP><clientType>ct</clientType>"
                                                          "<applicationName>an</applicationName><applicationVersion>av</applicationVersion>"
                                                          "<applicationOs>os</applicationOs><deviceModel>dm</deviceModel>"));
    ZelPortalUserProtocolLinkEndpointRequestDestruct(&link);

    // A handle without a record: null, nothing touched.
    Link none{};
    // Zero-initialised and never constructed, so there is no allocator to take a record from. The
    // setter must notice this before it follows the handle.
    EXPECT_EQ(ZelPortalUserProtocolLinkEndpointRequestSetTrIP(&none, "x"), nullptr);
    EXPECT_EQ(none.sp.object, nullptr);
    // Destructing the empty handle belongs to the test: it has to be accepted as a call that finds
    // nothing to release.
    ZelPortalUserProtocolLinkEndpointRequestDestruct(&none);
}

// Under every refused allocation: SetTrIP on a request shared with the body's copy either
// succeeds on its own handle or returns null with both texts as they were; the constructors of
// the login leave nothing behind.
TEST(PortalUserLoginRoad, RefusedAllocationsInTheLoginConstructorsAndSettersLeaveNothingBehind)
{
    // The body is run over and over with allocations refused, so it builds everything anew from
    // the ledger it is given and has to release it on every way out, the early returns included.
    // Any call that allocates may fail here, which is why the results are tested with if and not
    // asserted.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        using Link = ZelPortalUserProtocolLinkEndpointRequest;
        Link link;
        // A constructor that fails must leave a null reference and nothing to destruct, so this
        // branch may return at once. The identifier is long so that the text needs memory too.
        if (ZelPortalUserProtocolLinkEndpointRequestConstruct(&link, "a fairly long endpoint identifier", ledger) == nullptr) {
            EXPECT_EQ(link.sp.ref, nullptr);
            return;
        }
        Link body;
        ZelPortalUserProtocolLinkEndpointRequestConstructCopy(&body, &link);
        // Taken while both handles share the record, so it serves as the expected text for either
        // of them.
        const std::string before = LinkText(&link);
        const ZelString *trIP = ZelPortalUserProtocolLinkEndpointRequestSetTrIP(&link, "198.51.100.23");
        // Checked before looking at the result, because the copy must stay as it was whether the
        // setter succeeds or fails.
        EXPECT_EQ(LinkText(&body), before);
        // A failed setter must leave its own request untouched as well: no half-made record and no
        // presence bit without a value. The setter can only promise this by finishing all
        // allocations before it changes the handle.
        if (trIP == nullptr) {
            EXPECT_EQ(LinkText(&link), before);
        } else {
            EXPECT_EQ(LinkText(&link), PortalDoc("LinkEndpointRequest", "<EID>a fairly long endpoint identifier</EID><trIP>198.51.100.23</trIP>"));
            // Compares the inner group records and not the outer message records. Separating the
            // message alone would leave both pointing at one group, and the new address would be
            // shared through it.
            EXPECT_NE(ZelPortalUserProtocolLinkEndpointRequestGetImpl_(&link)->content.sp.object,
                      ZelPortalUserProtocolLinkEndpointRequestGetImpl_(&body)->content.sp.object);
        }
        // Both are destructed on either outcome: after a failed setter they still share one
        // record, after success each has its own, and the calls are the same.
        ZelPortalUserProtocolLinkEndpointRequestDestruct(&body);
        ZelPortalUserProtocolLinkEndpointRequestDestruct(&link);

        // Destructs a value only if its constructor succeeded. After a failure the null reference
        // is checked instead, and the storage is simply dropped.
        const auto tryEmpty = [&](auto construct, auto destruct, auto *value) {
            if (construct(value, ledger) != nullptr)
                destruct(value);
            else
                EXPECT_EQ(value->sp.ref, nullptr);
        };
        ZelPortalUserProtocolLogInRequest login;
        ZelPortalUserProtocolMyAccountRequest account;
        ZelPortalUserProtocolGetPortalFeaturesRequest features;
        ZelPortalUserProtocolGetPortalVersionRequest version;
        // Run one after another in the same round, so a refusal that hits one of them lets the
        // others show that they still work on their own.
        tryEmpty(ZelPortalUserProtocolLogInRequestConstruct, ZelPortalUserProtocolLogInRequestDestruct, &login);
        tryEmpty(ZelPortalUserProtocolMyAccountRequestConstruct, ZelPortalUserProtocolMyAccountRequestDestruct, &account);
        tryEmpty(ZelPortalUserProtocolGetPortalFeaturesRequestConstruct, ZelPortalUserProtocolGetPortalFeaturesRequestDestruct, &features);
        tryEmpty(ZelPortalUserProtocolGetPortalVersionRequestConstruct, ZelPortalUserProtocolGetPortalVersionRequestDestruct, &version);
        ZelPortalUserProtocolGenerateAuthTokenRequest token;
        // Two required values are passed at once. If the text cannot be stored, the record already
        // taken for the request must be given back before null is returned.
        if (ZelPortalUserProtocolGenerateAuthTokenRequestConstruct(&token, 0, "an endpoint identifier long enough to allocate", ledger) !=
            nullptr)
            ZelPortalUserProtocolGenerateAuthTokenRequestDestruct(&token);
        else
            EXPECT_EQ(token.sp.ref, nullptr);

        // A response as the parser's callbacks build it: the entry, the banner with an attempt,
        // the feature list.
        ZelPortalUserProtocolLinkEndpointResponseS0 linked;
        // The response holds a directory entry as its required member, so the default constructor
        // has more to build than an empty group and more that it must undo when it fails.
        if (ZelPortalUserProtocolLinkEndpointResponseS0ConstructDefault(&linked, ledger) != nullptr)
            ZelPortalUserProtocolLinkEndpointResponseS0Destruct(&linked);
        else
            EXPECT_EQ(linked.sp.ref, nullptr);
        ZelPortalUserProtocolWelcomeBannerContentS0 banner;
        // Returning here is possible because the values built above have each been released in
        // their own branch. Anything added before this line that stays alive needs a release on
        // this way out.
        if (ZelPortalUserProtocolWelcomeBannerContentS0ConstructDefault(&banner, ledger) == nullptr) {
            EXPECT_EQ(banner.sp.ref, nullptr);
            return;
        }
        ZelPortalUserProtocolLoginAttempt attempt;
        ZelVector_ZelPortalUserProtocolLoginAttempt attempts;
        // The list lives outside the branches below and is destructed at the end of the body in
        // each case, whether or not an attempt ever got into it.
        ZelVector_ZelPortalUserProtocolLoginAttemptConstruct(&attempts, ledger);
        if (ZelPortalUserProtocolLoginAttemptConstruct(&attempt, "ok", "192.0.2.1", "yesterday", ledger) != nullptr) {
            // Each step goes on only if the one before it succeeded, so the innermost check is
            // reached when the attempt exists and the list holds it.
            if (ZelVector_ZelPortalUserProtocolLoginAttemptPushBack(&attempts, &attempt)) {
                // On failure the presence bit must still be down; a raised bit would send a reader
                // to a member that was not stored. On success three hold the attempt: this handle,
                // the local list and the banner's own list.
                if (ZelPortalUserProtocolWelcomeBannerContentS0SetLoginAttempt(&banner, &attempts) == nullptr)
                    EXPECT_FALSE(ZelPortalUserProtocolWelcomeBannerContentS0HasLoginAttempt(&banner));
                else
                    EXPECT_EQ(zeltest::PortalUses(&attempt), 3);
            }
            // Released here whether or not it was pushed. The list took a reference of its own, so
            // an attempt inside it lives on.
            ZelPortalUserProtocolLoginAttemptDestruct(&attempt);
        }
        // Independent of how the attempts fared above, so it also runs on a banner whose previous
        // setter was refused.
        if (ZelPortalUserProtocolWelcomeBannerContentS0SetWelcomeBannerText(&banner, "welcome, a text of some length") == nullptr)
            EXPECT_FALSE(ZelPortalUserProtocolWelcomeBannerContentS0HasWelcomeBannerText(&banner));
        // The local list goes before the banner. If the banner took the attempts, it holds them
        // itself, and the order makes no difference to them.
        ZelVector_ZelPortalUserProtocolLoginAttemptDestruct(&attempts);
        ZelPortalUserProtocolWelcomeBannerContentS0Destruct(&banner);
    });
    // Guards against a run that refuses nothing: with only a handful of rounds the checks above
    // would pass without having met a failure.
    EXPECT_GT(rounds, 10u);
}

// ---------------------------------------------------------------------------------------------
// Writing the shared types.

TEST(PortalUserLoginRoad, TheSearchRequestOfTheFamilyByteForByte)
{
    // The filter's members are all optional and are set through the message handle, so no group
    // pointer is needed here.
    ZelPortalUserProtocolFilter filter;
    ASSERT_NE(ZelPortalUserProtocolFilterConstruct(&filter, Heap()), nullptr);
    // A start of 0 has to appear in the text as <start>0</start>. A writer that left out zero
    // values would lose it, as presence is what decides.
    ASSERT_NE(ZelPortalUserProtocolFilterSetStart(&filter, 0), nullptr);
    ASSERT_NE(ZelPortalUserProtocolFilterSetLimit(&filter, 20), nullptr);
    ASSERT_NE(ZelPortalUserProtocolFilterSetEntityType(&filter, ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Room), nullptr);
    ASSERT_NE(ZelPortalUserProtocolFilterSetQuery(&filter, "a<b"), nullptr);
    ZelPortalUserProtocolSearchRequest search;
    // The filter is required and so is a constructor parameter. The request takes its own
    // reference, and both handles are destructed at the end.
    ASSERT_NE(ZelPortalUserProtocolSearchRequestConstruct(&search, &filter, Heap()), nullptr);
    // As the SOAP body writes it: the message element declares the namespace, nothing below it.
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolSearchRequestEncode, &search, "SearchRequest"),
              "<SearchRequest xmlns=\"" + kNs +
                  "\"><Filter><start>0</start><limit>20</limit><EntityType>Room</EntityType><query>a&lt;b</query></Filter></SearchRequest>");
    // Request and filter may go in either order, each giving up its own reference to the filter
    // record.
    ZelPortalUserProtocolSearchRequestDestruct(&search);
    ZelPortalUserProtocolFilterDestruct(&filter);
}

// Every literal of the shared enumerations, its value both ways.
TEST(PortalUserLoginRoad, SharedEnumerationsReadAndWriteTheirTable)
{
    using Conv = ZelBool (*)(void *, const ZelString *);
    using Enc = ZelBool (*)(const ZelUint32 *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *);
    // One row for each enumeration. The literals stand in the order of their values, so the index
    // in the list is the number expected in both directions: Member is 0, Room 1, Legacy 2.
    struct Table {
        const char *name;
        Conv conv;
        Enc encode;
        std::vector<const char *> literals;
    } const tables[] = {
        {"OK", ZelPortalUserProtocolOKConvXml2C, ZelPortalUserProtocolOKEncode, {"OK"}},
        {"ClientType", ZelPortalUserProtocolClientTypeConvXml2C, ZelPortalUserProtocolClientTypeEncode,
         {"W", "M", "V", "R", "L", "S", "U", "T", "X", "I", "A", "P", "N", "O", "Q", "Y", "Z", "B", "C", "D"}},
        {"MemberMode", ZelPortalUserProtocolMemberModeConvXml2C, ZelPortalUserProtocolMemberModeEncode, {"Available", "Away", "DoNotDisturb"}},
        {"EntityType", ZelPortalUserProtocolEntityTypeConvXml2C, ZelPortalUserProtocolEntityTypeEncode, {"Member", "Room", "Legacy"}},
        {"Language", ZelPortalUserProtocolLanguageConvXml2C, ZelPortalUserProtocolLanguageEncode,
         {"en", "de", "es", "fr", "it", "ja", "ko", "pt", "zh_CN", "fi", "pl", "zh_TW", "th", "ru", "tr"}},
        {"MemberStatus", ZelPortalUserProtocolMemberStatusConvXml2C, ZelPortalUserProtocolMemberStatusEncode,
         {"Offline", "Online", "Busy", "BusyInOwnRoom", "Ringing", "RingAccepted", "RingRejected", "RingNoAnswer", "Alerting",
          "AlertCancelled"}},
        {"RoomStatus", ZelPortalUserProtocolRoomStatusConvXml2C, ZelPortalUserProtocolRoomStatusEncode, {"Empty", "Full", "Occupied"}},
        {"SortDir", ZelPortalUserProtocolSortDirConvXml2C, ZelPortalUserProtocolSortDirEncode, {"ASC", "DESC"}},
    };
    // Hands a new string to the caller, who has to destruct it once after use; both loops below do
    // so.
    const auto text = [](const char *s) {
        ZelString t;
        ZelStringConstructCStr(&t, s, Heap());
        return t;
    };
    // Goes through the tables with the same checks, so a new enumeration needs a new row and
    // nothing else, unless it too writes text for unknown values.
    for (const Table &t : tables) {
        SCOPED_TRACE(t.name);
        for (ZelUint32 value = 0; value < t.literals.size(); ++value) {
            ZelString literal = text(t.literals[value]);
            // 77 lies outside the largest table, which has twenty literals. A converter that
            // reported success without storing would leave it in place and fail the comparison.
            ZelUint32 read = 77;
            EXPECT_TRUE(t.conv(&read, &literal));
            EXPECT_EQ(read, value) << t.literals[value];
            ZelStringDestruct(&literal);
            // The element name is the row's name and the scope is the user namespace, so no
            // declaration is expected in the text.
            EXPECT_EQ(zeltest::PortalWrite(t.encode, &value, t.name, "", kNs.c_str()),
                      std::string("<") + t.name + ">" + t.literals[value] + "</" + t.name + ">");
        }
        // Past the table: nothing between the tags, and the writer still succeeds — but the
        // acknowledgement is "OK" whatever it holds.
        const ZelUint32 past = static_cast<ZelUint32>(t.literals.size()) + 3;
        // For EntityType, with three literals, past is 6 and the expected text is
        // <EntityType></EntityType>. The list with a single literal is the acknowledgement; there
        // past is 4 and the text is still <OK>OK</OK>.
        EXPECT_EQ(zeltest::PortalWrite(t.encode, &past, t.name, "", kNs.c_str()),
                  std::string("<") + t.name + ">" + (t.literals.size() == 1 ? "OK" : "") + "</" + t.name + ">");
    }
    // Near misses leave the value as it was.
    for (const char *miss : {"room", " Room", "zh-CN", ""}) {
        // The misses differ from a literal by the case of a letter, a blank in front, a hyphen for
        // the underscore, or by being empty. Matching is exact, so none of them may be trimmed or
        // folded into a hit.
        ZelString s = text(miss);
        // 2 is a valid value in both enumerations, Legacy and es. A converter that stored a
        // default such as 0 on failure would be noticed by the comparison below.
        ZelUint32 value = 2;
        EXPECT_FALSE(ZelPortalUserProtocolEntityTypeConvXml2C(&value, &s)) << miss;
        EXPECT_FALSE(ZelPortalUserProtocolLanguageConvXml2C(&value, &s)) << miss;
        EXPECT_EQ(value, 2u) << miss;
        ZelStringDestruct(&s);
    }
}

// The acknowledgements of these messages write "OK" from a fresh record, whatever it holds.
template <class T, class G>
void CheckAcknowledgement(const char *element, T *(*constructDefault)(T *, ZelAllocator *), void (*destruct)(T *),
                          zeltest::PortalEncodeFn<T> encode, const G *(*content)(const T *),
                          ZelPortalUserProtocolOK *(*setOK)(G *, ZelPortalUserProtocolOK))
{
    // The record is written twice, before and after a value is stored, and both texts must be the
    // same. T is the message and G its member group, which the setter needs.
    T x;
    ASSERT_NE(constructDefault(&x, Heap()), nullptr) << element;
    EXPECT_EQ(zeltest::PortalMessage(encode, &x, element), PortalDoc(element, "<OK>OK</OK>")) << element;
    // 5 is no value of the acknowledgement, which has a single literal at 0. The setter is
    // expected to store it without complaint, and the text must still say OK.
    ASSERT_NE(setOK(const_cast<G *>(content(&x)), 5), nullptr) << element;
    EXPECT_EQ(zeltest::PortalMessage(encode, &x, element), PortalDoc(element, "<OK>OK</OK>")) << element;
    destruct(&x);
}

// Names both template arguments instead of leaving them to be deduced, because the lambda has to
// convert to a function pointer and deduction does not look through that conversion. The lambda
// stands in for a generated function that returns the group, since none is named here.
#define ZEL_ACK(T)                                                                                                          \
    CheckAcknowledgement<ZelPortalUserProtocol##T, ZelPortalUserProtocol##T##S0>(                                          \
        #T, ZelPortalUserProtocol##T##ConstructDefault, ZelPortalUserProtocol##T##Destruct, ZelPortalUserProtocol##T##Encode, \
        [](const ZelPortalUserProtocol##T *x) { return &ZelPortalUserProtocol##T##GetImpl_(x)->content; },                  \
        ZelPortalUserProtocol##T##S0SetOK)

// Covers the five responses that carry nothing but the acknowledgement. The element name passed on
// is the message name itself, made into text by the macro.
TEST(PortalUserLoginRoad, EveryAcknowledgementWritesOKEvenBeforeAValueWasStored)
{
    ZEL_ACK(LogOutResponse);
    ZEL_ACK(UpdatePasswordResponse);
    ZEL_ACK(UpdateLanguageResponse);
    ZEL_ACK(SetEndpointDetailsResponse);
    ZEL_ACK(LogoutAllOtherSessionsResponse);
}

// Writes an entry as the element Entity with the given namespace taken as the one in force. With
// the default scope no declaration is written; with another one the members have to declare
// theirs.
std::string EntityText(const ZelPortalUserProtocolEntity *e, const char *scope = ZELPORTALUSERPROTOCOL_NAMESPACE)
{
    return zeltest::PortalWrite(ZelPortalUserProtocolEntityEncode, e, "Entity", "", scope);
}

// Builds one entry step by step: required members alone, then optional ones set out of order, then
// the same entry in a foreign scope, and last a copy that gets another room mode. head and tail
// are kept so that the entry can be compared again after the copy was changed.
TEST(PortalUserLoginRoad, DirectoryEntriesKeepTheirOrderAndTheirRoomStateBesideOpenContent)
{
    using Entity = ZelPortalUserProtocolEntity;
    Entity e;
    ASSERT_NE(ZelPortalUserProtocolEntityConstructDefault(&e, Heap()), nullptr);
    // Valid for writing as long as e is the only holder of its record. The last write through g
    // comes before the copy is made below; a later one would change the record that both entries
    // share.
    auto *g = const_cast<ZelPortalUserProtocolEntityS0 *>(&ZelPortalUserProtocolEntityGetImpl_(&e)->content);
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetEntityID(g, "id"), nullptr);
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetEntityType(g, ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Legacy), nullptr);
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetDisplayName(g, "Room & <co>"), nullptr);
    // extension is set to an empty text and is a required member, so it appears as an empty
    // element in the text below.
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetExtension(g, ""), nullptr);
    EXPECT_EQ(EntityText(&e), "<Entity><entityID>id</entityID><EntityType>Legacy</EntityType>"
                              "<displayName>Room &amp; &lt;co></displayName><extension></extension></Entity>");

    // Set out of order: open content, appshare, room mode, room status, canControl.
    ZelVector_ZelString any;
    ZelVector_ZelStringConstruct(&any, Heap());
    ZelString raw;
    // Open content is kept as markup that is already escaped and declares its own namespace. It
    // must come out exactly like this, with &amp; not escaped a second time.
    ZelStringConstructCStr(&raw, "<note xmlns=\"urn:x\">a &amp; b<br/></note>", Heap());
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&any, &raw));
    // The list holds its own reference to the text after the push, so this handle can go at once.
    ZelStringDestruct(&raw);
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetAny(g, &any), nullptr);
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetAppshare(g, 1), nullptr);
    ZelPortalUserProtocolRoomMode mode;
    // The two numbers are the required members isLocked and hasPIN, in that order, as the text
    // below shows: true, then false.
    ASSERT_NE(ZelPortalUserProtocolRoomModeConstruct(&mode, 1, 0, Heap()), nullptr);
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetRoomMode(g, &mode), nullptr);
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetRoomStatus(g, ZEL_PORTALUSERPROTOCOL_ROOMSTATUS_Full), nullptr);
    ASSERT_NE(ZelPortalUserProtocolEntityS0SetCanControl(g, 0), nullptr);
    // Open content was set first and comes last; canControl was set last and stands before
    // appshare. audio and video are not set and leave no trace between those two.
    const std::string tail = "<RoomStatus>Full</RoomStatus><RoomMode><isLocked>true</isLocked><hasPIN>false</hasPIN></RoomMode>"
                             "<canControl>false</canControl><appshare>true</appshare><note xmlns=\"urn:x\">a &amp; b<br/></note>";
    const std::string head = "<entityID>id</entityID><EntityType>Legacy</EntityType><displayName>Room &amp; &lt;co></displayName>"
                             "<extension></extension>";
    EXPECT_EQ(EntityText(&e), "<Entity>" + head + tail + "</Entity>");

    // Outside the user namespace every member element declares it itself.
    const std::string other = EntityText(&e, "urn:elsewhere");
    // The outer element carries no declaration, even though the scope is a foreign one: its name
    // belongs to whoever asks for it to be written. The members are of the user namespace and
    // declare it.
    EXPECT_EQ(other.find("<Entity>"), 0u);
    EXPECT_NE(other.find("<entityID" + kDecl + ">id</entityID>"), std::string::npos);
    // The declaration on RoomMode holds for everything inside it, so isLocked does not repeat it.
    // Members side by side cannot profit from each other and each need one.
    EXPECT_NE(other.find("<RoomMode" + kDecl + "><isLocked>true</isLocked>"), std::string::npos);
    EXPECT_NE(other.find("<appshare" + kDecl + ">true</appshare>"), std::string::npos);

    // A copy keeps its room state when the original gets another, and the other way round.
    Entity copy;
    // Copy and original share a record from here until the copy's room mode is set.
    ZelPortalUserProtocolEntityConstructCopy(&copy, &e);
    ZelPortalUserProtocolRoomMode locked;
    // The opposite of the first room mode, unlocked and with a PIN, so that the text shows at once
    // which of the two an entry holds.
    ASSERT_NE(ZelPortalUserProtocolRoomModeConstruct(&locked, 0, 1, Heap()), nullptr);
    ASSERT_NE(ZelPortalUserProtocolRoomModeSetRoomPIN(&locked, "4711"), nullptr);
    // Called on the message handle and not through a group pointer: this way the copy gets a
    // record of its own before the new room mode goes in, and the original keeps its text.
    ASSERT_NE(ZelPortalUserProtocolEntitySetRoomMode(&copy, &locked), nullptr);
    EXPECT_EQ(EntityText(&e), "<Entity>" + head + tail + "</Entity>");
    EXPECT_NE(EntityText(&copy).find("<RoomMode><isLocked>false</isLocked><hasPIN>true</hasPIN><roomPIN>4711</roomPIN></RoomMode>"),
              std::string::npos);
    // The entries share nothing but the unchanged room state's record is still the first's.
    EXPECT_EQ(zeltest::PortalUses(&mode), 2);
    // The copy goes first while the original is still there, which also releases the copy's hold
    // on the PIN-protected room mode. The local handles and the list follow, each giving up one
    // reference.
    ZelPortalUserProtocolEntityDestruct(&copy);
    ZelPortalUserProtocolRoomModeDestruct(&locked);
    ZelPortalUserProtocolRoomModeDestruct(&mode);
    ZelVector_ZelStringDestruct(&any);
    ZelPortalUserProtocolEntityDestruct(&e);
}

// Fills a banner out of order and compares the whole response. The same markup is used as ordinary
// text and as open content, so one expected document shows both treatments side by side.
TEST(PortalUserLoginRoad, TheWelcomeBannerWritesItsMembersInOrderWithOpenContentUnescaped)
{
    ZelPortalUserProtocolGetLoginAndWelcomeBannerResponse response;
    ASSERT_NE(ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseConstructDefault(&response, Heap()), nullptr);
    // Writes the response afresh at each call through its root writer, which supplies the element
    // name. EXPECT is used since the lambda returns a string.
    const auto written = [&]() {
        ZelString out;
        ZelStringConstructDefault(&out, Heap());
        EXPECT_TRUE(ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseEncodeRoot(&response, 0, &out));
        std::string text = zeltest::Str(&out);
        ZelStringDestruct(&out);
        return text;
    };
    // Neither member is set, so the response has no content at all; an absent banner must not
    // appear as an empty element.
    EXPECT_EQ(written(), PortalDoc("getLoginAndWelcomeBannerResponse", ""));

    ZelPortalUserProtocolWelcomeBannerContent banner;
    ASSERT_NE(ZelPortalUserProtocolWelcomeBannerContentConstructDefault(&banner, Heap()), nullptr);
    // The banner is filled through its group while this handle is the only one. It is handed to
    // the response after the last of these writes.
    auto *b = const_cast<ZelPortalUserProtocolWelcomeBannerContentS0 *>(&ZelPortalUserProtocolWelcomeBannerContentGetImpl_(&banner)->content);
    // Contains brackets and a bare ampersand. As a text member each opening bracket and the
    // ampersand are escaped; as open content the same bytes go out unchanged.
    const char *markup = "<b>Welcome</b> & <i>enjoy</i>";
    ZelVector_ZelString any;
    ZelVector_ZelStringConstruct(&any, Heap());
    ZelString raw;
    ZelStringConstructCStr(&raw, markup, Heap());
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&any, &raw));
    ZelStringDestruct(&raw);
    ASSERT_NE(ZelPortalUserProtocolWelcomeBannerContentS0SetAny(b, &any), nullptr);
    ASSERT_NE(ZelPortalUserProtocolWelcomeBannerContentS0SetWelcomeBannerPasswordExpiryDate(b, "2027-01-31"), nullptr);
    ZelVector_ZelPortalUserProtocolLoginAttempt attempts;
    ZelVector_ZelPortalUserProtocolLoginAttemptConstruct(&attempts, Heap());
    // Two attempts that differ in their time alone, so that the expected text shows both that none
    // is lost and that they keep the order of the pushes.
    for (const char *when : {"t1", "t2"}) {
        ZelPortalUserProtocolLoginAttempt a;
        ASSERT_NE(ZelPortalUserProtocolLoginAttemptConstruct(&a, "success", "192.0.2.9", when, Heap()), nullptr);
        ASSERT_TRUE(ZelVector_ZelPortalUserProtocolLoginAttemptPushBack(&attempts, &a));
        // The list keeps the attempt alive; with this handle gone, the count further down is 2 and
        // not 3.
        ZelPortalUserProtocolLoginAttemptDestruct(&a);
    }
    // The banner copies the list but not the attempts in it: its own list points at the same
    // records, as the use count below confirms.
    ASSERT_NE(ZelPortalUserProtocolWelcomeBannerContentS0SetLoginAttempt(b, &attempts), nullptr);
    ASSERT_NE(ZelPortalUserProtocolWelcomeBannerContentS0SetWelcomeBannerText(b, markup), nullptr);
    // Stores a reference to the banner's record, not a second banner. For this reason the banner
    // is complete before the call.
    ASSERT_NE(ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseSetWelcomeBannerContent(&response, &banner), nullptr);
    ASSERT_NE(ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseSetLoginBannerText(&response, "Authorised use only"), nullptr);
    // The banner's members appear as the record orders them: text, attempts, expiry date and open
    // content last, though open content was set first and the text last. Each attempt is an
    // element of its own with no element around the list.
    EXPECT_EQ(written(), PortalDoc("getLoginAndWelcomeBannerResponse",
                             "<loginBannerText>Authorised use only</loginBannerText><WelcomeBannerContent>"
                             "<welcomeBannerText>&lt;b>Welcome&lt;/b> &amp; &lt;i>enjoy&lt;/i></welcomeBannerText>"
                             "<LoginAttempt><result>success</result><sourceIPAddress>192.0.2.9</sourceIPAddress><attemptTime>t1</attemptTime></LoginAttempt>"
                             "<LoginAttempt><result>success</result><sourceIPAddress>192.0.2.9</sourceIPAddress><attemptTime>t2</attemptTime></LoginAttempt>"
                             "<welcomeBannerPasswordExpiryDate>2027-01-31</welcomeBannerPasswordExpiryDate>"
                             "<b>Welcome</b> & <i>enjoy</i></WelcomeBannerContent>"));
    // The response shares the banner; the banner shares the attempts.
    EXPECT_EQ(zeltest::PortalUses(&banner), 2);
    // The two holders are the local list and the banner's list. Reading begin[0] needs the local
    // list alive, so the check stands before the releases.
    EXPECT_EQ(zeltest::PortalUses(&attempts.begin[0]), 2);
    // The local handles go before the response, which is still complete at that point and releases
    // the last references.
    ZelVector_ZelPortalUserProtocolLoginAttemptDestruct(&attempts);
    ZelVector_ZelStringDestruct(&any);
    ZelPortalUserProtocolWelcomeBannerContentDestruct(&banner);
    ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseDestruct(&response);
}

// The feature list the session keeps: items shared with the reply, its storage reused when it
// fits and allocated exactly otherwise, a refused assignment leaving it as it was.
TEST(PortalUserLoginRoad, TheSessionsFeatureListSharesTheRepliesItemsAndReusesItsStorage)
{
    using Features = ZelVector_ZelPortalUserProtocolPortalFeature;
    // Every list and item of this test takes its memory here, so the counters see each allocation
    // and the final balance covers them all. Declared first, it outlives them.
    ZelLedgerAllocator ledger;
    // Makes a list of n features named prefix plus index, such as feature-0 to feature-2. It
    // returns void so that ASSERT can be used inside.
    const auto fill = [&](Features *list, int n, const char *prefix) {
        // Constructs the list without releasing what it may hold. Calling fill on a list still in
        // use would lose its items, so a list must be new or destructed before it is filled.
        ZelVector_ZelPortalUserProtocolPortalFeatureConstruct(list, ledger);
        for (int i = 0; i < n; ++i) {
            ZelPortalUserProtocolPortalFeature f;
            ASSERT_NE(ZelPortalUserProtocolPortalFeatureConstructDefault(&f, ledger), nullptr);
            auto *g = const_cast<ZelPortalUserProtocolPortalFeatureS0 *>(&ZelPortalUserProtocolPortalFeatureGetImpl_(&f)->content);
            ASSERT_NE(ZelPortalUserProtocolPortalFeatureS0SetFeature(g, (std::string(prefix) + std::to_string(i)).c_str()), nullptr);
            ASSERT_TRUE(ZelVector_ZelPortalUserProtocolPortalFeaturePushBack(list, &f));
            // Leaves the list as the only holder of the feature, which the use counts below start
            // from.
            ZelPortalUserProtocolPortalFeatureDestruct(&f);
        }
    };
    // A feature given only its name writes enable as false.
    Features reply, mine;
    fill(&reply, 3, "feature-");
    // enable was never set, yet it is required and so is written, with the value the fresh record
    // has.
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolPortalFeatureEncode, &reply.begin[0], "PortalFeature"),
              PortalDoc("PortalFeature", "<feature>feature-0</feature><enable>false</enable>"));

    // Into an empty list: storage for exactly three, the items shared.
    ZelVector_ZelPortalUserProtocolPortalFeatureConstruct(&mine, ledger);
    // Forgets the allocations made while the lists were filled, so the numbers below belong to
    // Assign alone.
    ledger.resetCounters();
    ASSERT_EQ(ZelVector_ZelPortalUserProtocolPortalFeatureAssign(&mine, &reply), &mine);
    // A single allocation for three items means that only the array of handles was made. Had the
    // items been copied too, each would have needed at least one more.
    EXPECT_EQ(ledger.allocations(), 1u);
    EXPECT_EQ(ledger.lastRequestSize(), 3 * sizeof(ZelPortalUserProtocolPortalFeature));
    // Capacity equals the number of items, with no room to spare. The refused assignment further
    // down depends on this: four items cannot fit.
    EXPECT_EQ(mine.capEnd - mine.begin, 3);
    // Same record under each pair of handles, in the same order, which is what sharing means here.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mine.begin[i].sp.object, reply.begin[i].sp.object);
    const void *first = reply.begin[0].sp.object;
    ZelVector_ZelPortalUserProtocolPortalFeatureDestruct(&reply); // the reply released: the items live on
    EXPECT_EQ(mine.begin[0].sp.object, first);
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolPortalFeatureEncode, &mine.begin[0], "PortalFeature"),
              PortalDoc("PortalFeature", "<feature>feature-0</feature><enable>false</enable>"));
    // With the reply gone the session's list is the only holder. A higher count would mean that
    // the reply had left a reference behind.
    EXPECT_EQ(zeltest::PortalUses(&mine.begin[0]), 1);

    // Three over five: the storage is reused, nothing allocated.
    Features five;
    // A list that already has five items and room for them, so an assignment of three must make do
    // with the storage at hand.
    fill(&five, 5, "old-");
    const auto *storage = five.begin;
    // reply was destructed above, so it may be filled anew; its three items get their own records.
    fill(&reply, 3, "new-");
    ledger.resetCounters();
    ASSERT_EQ(ZelVector_ZelPortalUserProtocolPortalFeatureAssign(&five, &reply), &five);
    EXPECT_EQ(ledger.allocations(), 0u);
    // The same array as before, now with three of its places in use. The items it held before must
    // be released by the assignment, and the balance at the end of the test would show any that
    // were not.
    EXPECT_EQ(five.begin, storage);
    EXPECT_EQ(five.end - five.begin, 3);

    // A refused assignment that needs new storage leaves the session's list as it was.
    Features more;
    fill(&more, 4, "more-");
    // Refuses from here on whatever is asked for. mine has room for three and more brings four, so
    // Assign has to ask for new storage and cannot succeed.
    ledger.refuseAll();
    EXPECT_EQ(ZelVector_ZelPortalUserProtocolPortalFeatureAssign(&mine, &more), nullptr);
    // Lifted before anything else happens, so that no later step fails because of it.
    ledger.refuseNone();
    // An ASSERT, because the next check reads the first item and makes sense only if the list
    // still has its three.
    ASSERT_EQ(mine.end - mine.begin, 3);
    EXPECT_EQ(mine.begin[0].sp.object, first);

    // Clearing releases the last references.
    ZelVector_ZelPortalUserProtocolPortalFeatureClear(&mine);
    // mine was the last holder of the first feature, so its record must be back with the
    // allocator. The pointer is used as an address to ask about and is not followed.
    EXPECT_FALSE(ledger.owns(first));
    // Clear gives up the items but keeps the array, so the next reply of up to three features
    // needs no storage.
    EXPECT_EQ(mine.capEnd - mine.begin, 3);
    // All four are live here, mine being empty but still owning its array. reply is the second
    // list of that name, filled after the first was destructed.
    for (Features *l : {&mine, &five, &reply, &more}) ZelVector_ZelPortalUserProtocolPortalFeatureDestruct(l);
    // Nothing may be left over from the assignments, the refusal or the clearing; a feature not
    // released anywhere above turns up here.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The features response and the endpoint details as the session and the body use them: lists
// written item by item, an empty list as nothing.
TEST(PortalUserLoginRoad, ListsOfTheEndpointAndPortalFeaturesAreWrittenItemByItem)
{
    // The default constructor is used and the required EID set afterwards, which leaves the
    // feature list empty for the first comparison.
    ZelPortalUserProtocolSetEndpointDetailsRequest details;
    ASSERT_NE(ZelPortalUserProtocolSetEndpointDetailsRequestConstructDefault(&details, Heap()), nullptr);
    auto *g = const_cast<ZelPortalUserProtocolSetEndpointDetailsRequestS0 *>(
        &ZelPortalUserProtocolSetEndpointDetailsRequestGetImpl_(&details)->content);
    ASSERT_NE(ZelPortalUserProtocolSetEndpointDetailsRequestS0SetEID(g, "e"), nullptr);
    ASSERT_NE(ZelPortalUserProtocolSetEndpointDetailsRequestS0SetApplicationName(g, "app"), nullptr);
    const auto text = [&]() {
        return zeltest::PortalMessage(ZelPortalUserProtocolSetEndpointDetailsRequestEncode, &details, "SetEndpointDetailsRequest");
    };
    // The empty list adds nothing between EID and applicationName, not even an empty element.
    EXPECT_EQ(text(), PortalDoc("SetEndpointDetailsRequest", "<EID>e</EID><applicationName>app</applicationName>"));
    ZelVector_ZelPortalUserProtocolEndpointFeature features;
    ZelVector_ZelPortalUserProtocolEndpointFeatureConstruct(&features, Heap());
    // Two features with the same switch and different names, pushed in the order in which they
    // must be written.
    for (const char *name : {"chat", "share"}) {
        ZelPortalUserProtocolEndpointFeature f;
        ASSERT_NE(ZelPortalUserProtocolEndpointFeatureConstructDefault(&f, Heap()), nullptr);
        auto *fg = const_cast<ZelPortalUserProtocolEndpointFeatureS0 *>(&ZelPortalUserProtocolEndpointFeatureGetImpl_(&f)->content);
        ASSERT_NE(ZelPortalUserProtocolEndpointFeatureS0SetFeature(fg, name), nullptr);
        ASSERT_NE(ZelPortalUserProtocolEndpointFeatureS0SetEnable(fg, 1), nullptr);
        ASSERT_TRUE(ZelVector_ZelPortalUserProtocolEndpointFeaturePushBack(&features, &f));
        ZelPortalUserProtocolEndpointFeatureDestruct(&f);
    }
    // Set after applicationName and still written before it, since the list lies ahead of that
    // member in the record. The two items follow each other without an element around them.
    ASSERT_NE(ZelPortalUserProtocolSetEndpointDetailsRequestS0SetEndpointFeature(g, &features), nullptr);
    EXPECT_EQ(text(), PortalDoc("SetEndpointDetailsRequest",
                          "<EID>e</EID><EndpointFeature><feature>chat</feature><enable>true</enable></EndpointFeature>"
                          "<EndpointFeature><feature>share</feature><enable>true</enable></EndpointFeature>"
                          "<applicationName>app</applicationName>"));
    // The request has its own list by now, so the local one can go before the request does.
    ZelVector_ZelPortalUserProtocolEndpointFeatureDestruct(&features);
    ZelPortalUserProtocolSetEndpointDetailsRequestDestruct(&details);

    ZelPortalUserProtocolGetPortalFeaturesResponse response;
    ASSERT_NE(ZelPortalUserProtocolGetPortalFeaturesResponseConstructDefault(&response, Heap()), nullptr);
    // A features response with no item is written as an empty element without complaint from the
    // writer.
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolGetPortalFeaturesResponseEncode, &response, "GetPortalFeaturesResponse"),
              PortalDoc("GetPortalFeaturesResponse", ""));
    ZelVector_ZelPortalUserProtocolPortalFeature list;
    ZelVector_ZelPortalUserProtocolPortalFeatureConstruct(&list, Heap());
    ZelPortalUserProtocolPortalFeature f;
    // The constructor takes the two required members, here the name and a switch of 1, which is
    // written as true.
    ASSERT_NE(ZelPortalUserProtocolPortalFeatureConstruct(&f, "recording", 1, Heap()), nullptr);
    ASSERT_TRUE(ZelVector_ZelPortalUserProtocolPortalFeaturePushBack(&list, &f));
    // The setter on the message handle serves as well as the one on the group, which the endpoint
    // details used; the written result follows the same rules.
    ASSERT_NE(ZelPortalUserProtocolGetPortalFeaturesResponseSetPortalFeature(&response, &list), nullptr);
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolGetPortalFeaturesResponseEncode, &response, "GetPortalFeaturesResponse"),
              PortalDoc("GetPortalFeaturesResponse", "<PortalFeature><feature>recording</feature><enable>true</enable></PortalFeature>"));
    // Where the namespace in force is another, each item declares it and its members do not.
    EXPECT_EQ(zeltest::PortalWrite(ZelPortalUserProtocolGetPortalFeaturesResponseEncode, &response, "GetPortalFeaturesResponse", "",
                                   "urn:envelope"),
              "<GetPortalFeaturesResponse><PortalFeature" + kDecl +
                  "><feature>recording</feature><enable>true</enable></PortalFeature></GetPortalFeaturesResponse>");
    // Releases one of the three holds on the feature, leaving the local handle and the response's
    // list.
    ZelVector_ZelPortalUserProtocolPortalFeatureDestruct(&list);
    EXPECT_EQ(zeltest::PortalUses(&f), 2); // the response's list holds the other reference
    ZelPortalUserProtocolPortalFeatureDestruct(&f);
    ZelPortalUserProtocolGetPortalFeaturesResponseDestruct(&response);
}

} // namespace
} // namespace portal_user_login_road_test
