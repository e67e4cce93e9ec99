// The user-service messages of searches and contacts, conference control, rooms, lecture mode
// and recording: each case written exactly as the SOAP body writes it, the nested choices of a
// direct call and an invitation, values shared until written, enumerations never set reading 0,
// and every constructor, choice setter and list setter under refused allocations.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPortalUserText.h"

namespace portal_user_messages_test {
namespace {

// Wrapped in a function so the default allocator is fetched at each use. Values built with it are
// outside any ledger, so the tests using it check text and sharing, while those about refused
// allocations and unset enumerations pass a ZelLedgerAllocator instead.
ZelAllocator *Heap() { return ZelAllocatorGetDefault(); }
using zeltest::PortalDoc;
// Starts with a space so that it can be spliced straight after an element name: "<roomID" + kDecl
// + ">" gives a well-formed start tag. The namespace macro must expand to a string literal,
// because the three pieces are joined by literal concatenation.
const std::string kDecl = " xmlns=\"" ZELPORTALUSERPROTOCOL_NAMESPACE "\"";

// The operations the portal session calls for these messages, pinned.
#define ZEL_PIN(fn, ...) static_assert(std::is_same_v<decltype(&fn), __VA_ARGS__>, #fn)
using Filter = ZelPortalUserProtocolFilter;
using DirectCall = ZelPortalUserProtocolDirectCallRequest;
using DirectCallS0 = ZelPortalUserProtocolDirectCallRequestS0;
// The signature goes through __VA_ARGS__ because its parameter list contains commas, which the
// preprocessor would otherwise take as further macro arguments. is_same_v compares the types
// exactly, so a changed const, a swapped parameter or a different return type stops the build
// instead of converting silently.
ZEL_PIN(ZelPortalUserProtocolFilterConstruct, Filter *(*)(Filter *, ZelAllocator *));
// The number setters return a pointer to ZelInt rather than a flag. The tests read a null return
// from a setter as a refusal, so the pointer type is part of what a caller depends on.
ZEL_PIN(ZelPortalUserProtocolFilterSetStart, ZelInt *(*)(Filter *, ZelInt));
ZEL_PIN(ZelPortalUserProtocolFilterSetLimit, ZelInt *(*)(Filter *, ZelInt));
ZEL_PIN(ZelPortalUserProtocolFilterSetEntityType,
        ZelPortalUserProtocolEntityType *(*)(Filter *, ZelPortalUserProtocolEntityType));
// Takes a plain C string but returns the stored ZelString. Storing the text may need memory, so
// this setter can fail; the refusal test below checks that a null return leaves the filter without
// a query.
ZEL_PIN(ZelPortalUserProtocolFilterSetQuery, ZelString *(*)(Filter *, const char *));
// The filter is taken by pointer to const and shared by the request, so the caller still owns its
// handle and has to destruct it after the request is built.
ZEL_PIN(ZelPortalUserProtocolSearchRequestConstruct,
        ZelPortalUserProtocolSearchRequest *(*)(ZelPortalUserProtocolSearchRequest *, const Filter *, ZelAllocator *));
// The identifiers arrive as a whole list, const as well: the caller keeps the list and destructs
// it whether or not the request could be built.
ZEL_PIN(ZelPortalUserProtocolGetEntityByEntityIDRequestConstruct,
        ZelPortalUserProtocolGetEntityByEntityIDRequest *(*)(ZelPortalUserProtocolGetEntityByEntityIDRequest *,
                                                             const ZelVector_ZelString *, ZelAllocator *));
ZEL_PIN(ZelPortalUserProtocolMuteVideoServerAllRequestConstruct,
        ZelPortalUserProtocolMuteVideoServerAllRequest *(*)(ZelPortalUserProtocolMuteVideoServerAllRequest *, const char *,
                                                            ZelBool, ZelAllocator *));
ZEL_PIN(ZelPortalUserProtocolMuteAudioServerAllRequestConstruct,
        ZelPortalUserProtocolMuteAudioServerAllRequest *(*)(ZelPortalUserProtocolMuteAudioServerAllRequest *, const char *,
                                                            ZelBool, ZelAllocator *));
// The plain constructor takes one string and makes it the entityID alternative. An invitation has
// no constructor in these tests; it is reached by building the request and then setting the other
// alternative on the nested choice.
ZEL_PIN(ZelPortalUserProtocolDirectCallRequestConstruct, DirectCall *(*)(DirectCall *, const char *, ZelAllocator *));
ZEL_PIN(ZelPortalUserProtocolDirectCallRequestS0Construct, DirectCallS0 *(*)(DirectCallS0 *, const char *, ZelAllocator *));
ZEL_PIN(ZelPortalUserProtocolSearchByEntityIDRequestConstruct,
        ZelPortalUserProtocolSearchByEntityIDRequest *(*)(ZelPortalUserProtocolSearchByEntityIDRequest *, const char *,
                                                          ZelAllocator *));
ZEL_PIN(ZelPortalUserProtocolAddToMyContactsRequestConstruct,
        ZelPortalUserProtocolAddToMyContactsRequest *(*)(ZelPortalUserProtocolAddToMyContactsRequest *, const char *,
                                                         ZelAllocator *));
ZEL_PIN(ZelPortalUserProtocolGetEntityByRoomKeyRequestConstruct,
        ZelPortalUserProtocolGetEntityByRoomKeyRequest *(*)(ZelPortalUserProtocolGetEntityByRoomKeyRequest *, const char *,
                                                            ZelAllocator *));
// Both texts have the same type, so the pin cannot notice them being swapped. The "room PIN" row
// below covers that: "r" and "1234" must come out as roomID and PIN respectively.
ZEL_PIN(ZelPortalUserProtocolCreateRoomPINRequestConstruct,
        ZelPortalUserProtocolCreateRoomPINRequest *(*)(ZelPortalUserProtocolCreateRoomPINRequest *, const char *, const char *,
                                                       ZelAllocator *));
ZEL_PIN(ZelPortalUserProtocolUnlockRoomRequestConstruct,
        ZelPortalUserProtocolUnlockRoomRequest *(*)(ZelPortalUserProtocolUnlockRoomRequest *, const char *, ZelAllocator *));
// These two setters take the nested choice and not the request, which is why the tests need
// CallChoice and InviteChoice to get at it.
ZEL_PIN(ZelPortalUserProtocolDirectCallRequestS0C0SetInvite,
        ZelString *(*)(ZelPortalUserProtocolDirectCallRequestS0C0 *, const char *));
ZEL_PIN(ZelPortalUserProtocolInviteToConferenceRequestS0C0SetEntityID,
        ZelString *(*)(ZelPortalUserProtocolInviteToConferenceRequestS0C0 *, const char *));
// The numbers are pinned as well as the names, because callers compare the result of GetChoice
// with them. A renumbering would still compile everywhere else, yet change what a stored value
// means.
static_assert(ZEL_PORTALUSERPROTOCOL_DIRECTCALLREQUESTS0C0CHOICE_None == 0 &&
                  ZEL_PORTALUSERPROTOCOL_DIRECTCALLREQUESTS0C0CHOICE_entityID == 1 &&
                  ZEL_PORTALUSERPROTOCOL_DIRECTCALLREQUESTS0C0CHOICE_invite == 2 &&
                  ZEL_PORTALUSERPROTOCOL_INVITETOCONFERENCEREQUESTS0C0CHOICE_None == 0 &&
                  ZEL_PORTALUSERPROTOCOL_INVITETOCONFERENCEREQUESTS0C0CHOICE_entityID == 1 &&
                  ZEL_PORTALUSERPROTOCOL_INVITETOCONFERENCEREQUESTS0C0CHOICE_invite == 2,
              "the nested choices number their alternatives from 1, 0 meaning none");

// Returns a pointer into the request's own storage, so it is good only while that storage stays in
// place. Nothing here gives the request a private copy first: a write through the result would
// also show in another handle sharing the same request. The callers therefore use it on requests
// they have just constructed.
ZelPortalUserProtocolDirectCallRequestS0C0 *CallChoice(DirectCall *x)
{
    // Two steps down: the request's implementation holds `content`, and the implementation of that
    // holds the choice. PortalMut turns the address into the non-const pointer that the choice
    // setters ask for.
    return zeltest::PortalMut(&ZelPortalUserProtocolDirectCallRequestS0GetImpl_(&ZelPortalUserProtocolDirectCallRequestGetImpl_(x)->content)->C0);
}

// The same walk for an invitation, with the same condition: use it on a request that no other
// handle shares, and do not keep the pointer beyond the request.
ZelPortalUserProtocolInviteToConferenceRequestS0C0 *InviteChoice(ZelPortalUserProtocolInviteToConferenceRequest *x)
{
    // Goes past the request's own setters, so conferenceID and moderatorPIN are left untouched.
    // That is why the row that uses this pointer still expects an empty conferenceID in front of
    // the invitation.
    return zeltest::PortalMut(&ZelPortalUserProtocolInviteToConferenceRequestS0GetImpl_(&ZelPortalUserProtocolInviteToConferenceRequestGetImpl_(x)->content)->C0);
}

// A list of strings "prefix0", "prefix1", ...
struct Strings {
    // Public because the cases pass its address directly to constructors and list setters, and
    // compare its items with theirs.
    ZelVector_ZelString v;
    // With n = 0 the list is constructed but empty, which the lecture and recording test uses as a
    // starting point for pushing its own fragment. The default prefix "e" has to agree with the
    // text that Repeat produces.
    explicit Strings(int n, const char *prefix = "e")
    {
        // Constructed before the loop, so the destructor has a valid list to release even when n
        // is 0.
        ZelVector_ZelStringConstruct(&v, Heap());
        for (int i = 0; i < n; ++i) {
            ZelString s;
            // The temporary std::string lives until the end of this full expression, so its
            // c_str() stays valid for the whole call. Splitting the line and keeping just the
            // pointer would leave it dangling.
            ZelStringConstructCStr(&s, (prefix + std::to_string(i)).c_str(), Heap());
            ZelVector_ZelStringPushBack(&v, &s);
            // The list holds its own item after the push, so the local handle must be released in
            // every turn of the loop; otherwise one reference per string would remain.
            ZelStringDestruct(&s);
        }
    }
    // Runs at the end of the test, after the rows have been built and compared, so an early return
    // from a failed ASSERT releases the list too.
    ~Strings() { ZelVector_ZelStringDestruct(&v); }
};

// Directory entries with their required members only: "e<i>", Member, "n<i>", "<i>".
struct Entities {
    // Handed by address to the SetEntity functions of several responses. Those share its entries,
    // so a test can also count how many holders an entry has.
    ZelVector_ZelPortalUserProtocolEntity v;
    explicit Entities(int n)
    {
        ZelVector_ZelPortalUserProtocolEntityConstruct(&v, Heap());
        for (int i = 0; i < n; ++i) {
            ZelPortalUserProtocolEntity e;
            // Kept in a named string because the constructor call below uses it three times, once
            // through k.c_str() directly.
            const std::string k = std::to_string(i);
            // For i = 1 this gives entityID "e1", kind Member, displayName "n1" and extension "1".
            // EntityText(1) must spell out exactly these values, so a change to either has to be
            // made in both.
            ZelPortalUserProtocolEntityConstruct(&e, ("e" + k).c_str(), ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Member, ("n" + k).c_str(),
                                                 k.c_str(), Heap());
            // The list takes its own hold on the entry, so destructing the local handle on the
            // next line leaves the pushed one intact. Afterwards the list is the sole holder,
            // which the sharing test relies on when it expects a count of 1.
            ZelVector_ZelPortalUserProtocolEntityPushBack(&v, &e);
            ZelPortalUserProtocolEntityDestruct(&e);
        }
    }
    // Releases the list's hold on its entries. A response that shares an entry keeps it alive on
    // its own, so the order in which the two are destructed does not matter.
    ~Entities() { ZelVector_ZelPortalUserProtocolEntityDestruct(&v); }
};

// The expected counterpart of entry i in Entities, with the members in the order the encoder
// writes them.
std::string EntityText(int i)
{
    const std::string k = std::to_string(i);
    // The fragment carries no namespace declaration, since it is meant to stand inside a document
    // that is already in the user namespace. Optional members are left out entirely, as Entities
    // never sets them.
    return "<Entity><entityID>e" + k + "</entityID><EntityType>Member</EntityType><displayName>n" + k +
           "</displayName><extension>" + k + "</extension></Entity>";
}

// Expected text for a list built by Strings with its default prefix. Repeat("entityID", 2) gives
// <entityID>e0</entityID><entityID>e1</entityID>, and n = 0 gives an empty string, matching an
// empty list that writes no element at all.
std::string Repeat(const std::string &element, int n)
{
    std::string s;
    // Counts from 0 upwards like the constructor of Strings, so the comparison also proves that
    // the items kept their order.
    for (int i = 0; i < n; ++i) s += "<" + element + ">e" + std::to_string(i) + "</" + element + ">";
    return s;
}

// One case: both texts are complete strings by the time the row exists, so a row holds no handle
// that would need destructing.
struct Row {
    // Kept as a bare pointer, so it has to be a string literal or something else that outlives the
    // call to Check. It is printed when the row fails.
    const char *what;
    // The written text comes from the encoder and the expected one from PortalDoc. They are
    // compared as whole strings, so a difference in order, escaping or an extra empty element
    // fails the row.
    std::string written, expected;
};

// All rows are built before this function is entered, so a value used by a row must exist when the
// list is written out, not merely when the comparison runs.
void Check(const std::vector<Row> &rows)
{
    // EXPECT and not ASSERT: a failing row is reported with its name and the rows after it are
    // still compared.
    for (const Row &r : rows) EXPECT_EQ(r.written, r.expected) << r.what;
}

// Searches and contacts.
TEST(PortalUserMessages, SearchesAndContactsAreWrittenAsTheyWereSet)
{
    // Three filters that differ only in how much is set, so the rows can show that a member
    // appears because it was set and not because of its value.
    Filter empty, partial, full;
    ASSERT_NE(ZelPortalUserProtocolFilterConstruct(&empty, Heap()), nullptr);
    ASSERT_NE(ZelPortalUserProtocolFilterConstruct(&partial, Heap()), nullptr);
    // The session's order of setting: query, start, limit; no entity kind.
    ZelPortalUserProtocolFilterSetQuery(&partial, "smith");
    // Zero is set on purpose. The expected text contains <start>0</start>, so presence has to be
    // recorded apart from the value; an encoder that skipped zeros would fail here.
    ZelPortalUserProtocolFilterSetStart(&partial, 0);
    ZelPortalUserProtocolFilterSetLimit(&partial, 25);
    ASSERT_NE(ZelPortalUserProtocolFilterConstruct(&full, Heap()), nullptr);
    ZelPortalUserProtocolFilterSetQuery(&full, "q");
    ZelPortalUserProtocolFilterSetEntityType(&full, ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Legacy);
    // The remaining members are set one level down, on the filter's `content`. The pointer is
    // taken after the query and the entity kind were set and is used before the filter is handed
    // to any request, while the filter still has one holder.
    auto *fg = zeltest::PortalMut(&ZelPortalUserProtocolFilterGetImpl_(&full)->content);
    // Dir, sortBy, limit and start are set in the reverse of the order in which they must appear.
    // The expected text reads start, limit, sortBy, dir, EntityType, query, so the order comes
    // from the encoder and not from the calls.
    ZelPortalUserProtocolFilterS0SetDir(fg, ZEL_PORTALUSERPROTOCOL_SORTDIR_DESC);
    ZelPortalUserProtocolFilterS0SetSortBy(fg, "displayName");
    // A negative limit is stored and written as -1; neither the setter nor the encoder checks the
    // range.
    ZelPortalUserProtocolFilterS0SetLimit(fg, -1);
    ZelPortalUserProtocolFilterS0SetStart(fg, 40);
    // Two lengths for the same request. The short one shows the order at a glance; the long one
    // shows that the constructor and encoder pass on every item without cutting the list or
    // refusing it.
    Strings three(3), many(201);
    // A constructed list without entries. Setting it marks the response's list as present, yet no
    // Entity element may be written for it.
    Entities none(0);
    // Each block receives `x`, the message it must construct. Two things to notice in the expected
    // texts: total is never derived from a list, so it stays 0 until set, and "e&1" comes out as
    // e&amp;1. A response built by default writes its OK member as the literal OK.
    Check({
        {"search with an empty filter", ZEL_PORTAL_BUILT(SearchRequest, "SearchRequest", { ZelPortalUserProtocolSearchRequestConstruct(x, &empty, Heap()); }),
         PortalDoc("SearchRequest", "<Filter></Filter>")},
        {"query, start and limit in schema order",
         ZEL_PORTAL_BUILT(SearchRequest, "SearchRequest", { ZelPortalUserProtocolSearchRequestConstruct(x, &partial, Heap()); }),
         PortalDoc("SearchRequest", "<Filter><start>0</start><limit>25</limit><query>smith</query></Filter>")},
        {"every filter member",
         ZEL_PORTAL_BUILT(SearchRequest, "SearchRequest", { ZelPortalUserProtocolSearchRequestConstruct(x, &full, Heap()); }),
         PortalDoc("SearchRequest", "<Filter><start>40</start><limit>-1</limit><sortBy>displayName</sortBy><dir>DESC</dir>"
                                    "<EntityType>Legacy</EntityType><query>q</query></Filter>")},
        {"one entry by identifier, no filter",
         ZEL_PORTAL_BUILT(SearchByEntityIDRequest, "SearchByEntityIDRequest", { ZelPortalUserProtocolSearchByEntityIDRequestConstruct(x, "e7", Heap()); }),
         PortalDoc("SearchByEntityIDRequest", "<entityID>e7</entityID>")},
        {"three identifiers in order",
         ZEL_PORTAL_BUILT(GetEntityByEntityIDRequest, "GetEntityByEntityIDRequest",
                          { ZelPortalUserProtocolGetEntityByEntityIDRequestConstruct(x, &three.v, Heap()); }),
         PortalDoc("GetEntityByEntityIDRequest", Repeat("entityID", 3))},
        {"201 identifiers, unchecked on the way out",
         ZEL_PORTAL_BUILT(GetEntityByEntityIDRequest, "GetEntityByEntityIDRequest",
                          { ZelPortalUserProtocolGetEntityByEntityIDRequestConstruct(x, &many.v, Heap()); }),
         PortalDoc("GetEntityByEntityIDRequest", Repeat("entityID", 201))},
        {"a response with its total alone",
         ZEL_PORTAL_BUILT(SearchResponse, "SearchResponse", {
             ZelPortalUserProtocolSearchResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolSearchResponseSetTotal(x, 5);
         }),
         PortalDoc("SearchResponse", "<total>5</total>")},
        {"contacts: a present but empty list",
         ZEL_PORTAL_BUILT(SearchMyContactsResponse, "SearchMyContactsResponse", {
             ZelPortalUserProtocolSearchMyContactsResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolSearchMyContactsResponseSetEntity(x, &none.v);
         }),
         PortalDoc("SearchMyContactsResponse", "<total>0</total>")},
        {"adding a contact",
         ZEL_PORTAL_BUILT(AddToMyContactsRequest, "AddToMyContactsRequest", { ZelPortalUserProtocolAddToMyContactsRequestConstruct(x, "e&1", Heap()); }),
         PortalDoc("AddToMyContactsRequest", "<entityID>e&amp;1</entityID>")},
        {"contact added", ZEL_PORTAL_BUILT(AddToMyContactsResponse, "AddToMyContactsResponse", { ZelPortalUserProtocolAddToMyContactsResponseConstructDefault(x, Heap()); }),
         PortalDoc("AddToMyContactsResponse", "<OK>OK</OK>")},
        {"contact removed", ZEL_PORTAL_BUILT(RemoveFromMyContactsResponse, "RemoveFromMyContactsResponse", { ZelPortalUserProtocolRemoveFromMyContactsResponseConstructDefault(x, Heap()); }),
         PortalDoc("RemoveFromMyContactsResponse", "<OK>OK</OK>")},
    });
    // The loop goes over pointers so that the original handles are released and not copies of
    // them. The search requests held their own share of the filters, so these three are still the
    // test's to destruct.
    for (Filter *f : {&empty, &partial, &full}) ZelPortalUserProtocolFilterDestruct(f);
}

// The first file group's conference control, search and recording messages.
TEST(PortalUserMessages, ConferenceControlSearchAndRecordingOfTheFirstGroup)
{
    // Two entries, so that the response row can check their order as well as their content.
    Entities two(2);
    Filter filter;
    ASSERT_NE(ZelPortalUserProtocolFilterConstruct(&filter, Heap()), nullptr);
    // Limit alone is set. The nested Filter element must then contain that single member, with
    // nothing written for the absent query or start.
    ZelPortalUserProtocolFilterSetLimit(&filter, 1);
    // These rows separate three states of a text member: a required one never set is written as an
    // empty element, an optional one never set is left out, and an optional one set to "" is
    // written empty, as moderatorPIN and dummy show. In "k<1>" the < is escaped and the > is not.
    // A hand-raised response given OK = 9, outside the named values, is still written as OK.
    Check({
        {"video muted for everybody, no conference identifier",
         ZEL_PORTAL_BUILT(MuteVideoServerAllRequest, "muteVideoServerAllRequest", { ZelPortalUserProtocolMuteVideoServerAllRequestConstruct(x, "", 1, Heap()); }),
         PortalDoc("muteVideoServerAllRequest", "<conferenceID></conferenceID><muteState>true</muteState>")},
        {"client-side audio mute with a PIN",
         ZEL_PORTAL_BUILT(MuteAudioClientAllRequest, "muteAudioClientAllRequest", {
             ZelPortalUserProtocolMuteAudioClientAllRequestConstruct(x, "c", Heap());
             ZelPortalUserProtocolMuteAudioClientAllRequestSetModeratorPIN(x, "");
         }),
         PortalDoc("muteAudioClientAllRequest", "<conferenceID>c</conferenceID><moderatorPIN></moderatorPIN>")},
        {"direct call by entity", ZEL_PORTAL_BUILT(DirectCallRequest, "DirectCallRequest", { ZelPortalUserProtocolDirectCallRequestConstruct(x, "e1", Heap()); }),
         PortalDoc("DirectCallRequest", "<entityID>e1</entityID>")},
        {"direct call turned into an invitation",
         ZEL_PORTAL_BUILT(DirectCallRequest, "DirectCallRequest", {
             ZelPortalUserProtocolDirectCallRequestConstruct(x, "e1", Heap());
             ZelPortalUserProtocolDirectCallRequestS0C0SetInvite(CallChoice(x), "x");
         }),
         PortalDoc("DirectCallRequest", "<invite>x</invite>")},
        {"direct call never given an alternative",
         ZEL_PORTAL_BUILT(DirectCallRequest, "DirectCallRequest", { ZelPortalUserProtocolDirectCallRequestConstructDefault(x, Heap()); }),
         PortalDoc("DirectCallRequest", "")},
        {"entries by room key", ZEL_PORTAL_BUILT(GetEntityByRoomKeyRequest, "GetEntityByRoomKeyRequest", { ZelPortalUserProtocolGetEntityByRoomKeyRequestConstruct(x, "k<1>", Heap()); }),
         PortalDoc("GetEntityByRoomKeyRequest", "<roomKey>k&lt;1></roomKey>")},
        {"recording profiles without dummy",
         ZEL_PORTAL_BUILT(GetRecordingProfilesRequest, "GetRecordingProfilesRequest", { ZelPortalUserProtocolGetRecordingProfilesRequestConstructDefault(x, Heap()); }),
         PortalDoc("GetRecordingProfilesRequest", "")},
        {"hand lowered with an empty dummy",
         ZEL_PORTAL_BUILT(UnraiseHandRequest, "UnraiseHandRequest", {
             ZelPortalUserProtocolUnraiseHandRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolUnraiseHandRequestSetDummy(x, "");
         }),
         PortalDoc("UnraiseHandRequest", "<dummy></dummy>")},
        {"recording start as constructed by default",
         ZEL_PORTAL_BUILT(StartRecordingRequest, "StartRecordingRequest", { ZelPortalUserProtocolStartRecordingRequestConstructDefault(x, Heap()); }),
         PortalDoc("StartRecordingRequest", "<conferenceID></conferenceID><recorderPrefix></recorderPrefix><webcast>false</webcast>")},
        {"recording resumed as constructed by default",
         ZEL_PORTAL_BUILT(ResumeRecordingRequest, "ResumeRecordingRequest", { ZelPortalUserProtocolResumeRecordingRequestConstructDefault(x, Heap()); }),
         PortalDoc("ResumeRecordingRequest", "<conferenceID></conferenceID><recorderID>0</recorderID>")},
        {"one entry: total only",
         ZEL_PORTAL_BUILT(SearchByEntityIDResponse, "SearchByEntityIDResponse", { ZelPortalUserProtocolSearchByEntityIDResponseConstructDefault(x, Heap()); }),
         PortalDoc("SearchByEntityIDResponse", "<total>0</total>")},
        {"entries by identifier: two in order",
         ZEL_PORTAL_BUILT(GetEntityByEntityIDResponse, "GetEntityByEntityIDResponse", {
             ZelPortalUserProtocolGetEntityByEntityIDResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolGetEntityByEntityIDResponseSetEntity(x, &two.v);
             ZelPortalUserProtocolGetEntityByEntityIDResponseSetTotal(x, 2);
         }),
         PortalDoc("GetEntityByEntityIDResponse", "<total>2</total>" + EntityText(0) + EntityText(1))},
        {"search by e-mail without a filter",
         ZEL_PORTAL_BUILT(SearchByEmailRequest, "SearchByEmailRequest", {
             ZelPortalUserProtocolSearchByEmailRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolSearchByEmailRequestSetEmailAddress(x, "a@example.invalid");
         }),
         PortalDoc("SearchByEmailRequest", "<emailAddress>a@example.invalid</emailAddress>")},
        {"search by e-mail with a filter",
         ZEL_PORTAL_BUILT(SearchByEmailRequest, "SearchByEmailRequest", {
             ZelPortalUserProtocolSearchByEmailRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolSearchByEmailRequestSetFilter(x, &filter);
             ZelPortalUserProtocolSearchByEmailRequestSetEmailAddress(x, "a@example.invalid");
         }),
         PortalDoc("SearchByEmailRequest", "<emailAddress>a@example.invalid</emailAddress><Filter><limit>1</limit></Filter>")},
        {"joined", ZEL_PORTAL_BUILT(JoinIPCConferenceResponse, "JoinIPCConferenceResponse", { ZelPortalUserProtocolJoinIPCConferenceResponseConstructDefault(x, Heap()); }),
         PortalDoc("JoinIPCConferenceResponse", "<OK>OK</OK>")},
        {"raised hands dismissed", ZEL_PORTAL_BUILT(DismissAllRaisedHandResponse, "DismissAllRaisedHandResponse", { ZelPortalUserProtocolDismissAllRaisedHandResponseConstructDefault(x, Heap()); }),
         PortalDoc("DismissAllRaisedHandResponse", "<OK>OK</OK>")},
        {"hand raised", ZEL_PORTAL_BUILT(RaiseHandResponse, "RaiseHandResponse", {
             ZelPortalUserProtocolRaiseHandResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolRaiseHandResponseSetOK(x, 9);
         }),
         PortalDoc("RaiseHandResponse", "<OK>OK</OK>")},
        {"member mode set", ZEL_PORTAL_BUILT(SetMemberModeResponse, "SetMemberModeResponse", { ZelPortalUserProtocolSetMemberModeResponseConstructDefault(x, Heap()); }),
         PortalDoc("SetMemberModeResponse", "<OK>OK</OK>")},
    });
    // The e-mail request was given this filter by pointer and took its own share, so the handle
    // here still has to be released.
    ZelPortalUserProtocolFilterDestruct(&filter);
}

// Rooms, PINs, URLs and webcasts; room management.
TEST(PortalUserMessages, RoomMessagesAreWrittenWithTheirMembersInOrder)
{
    // A plain list without a wrapper struct, so it must be destructed by hand at the end of the
    // test.
    ZelVector_ZelPortalUserProtocolRoomProfile profiles;
    ZelVector_ZelPortalUserProtocolRoomProfileConstruct(&profiles, Heap());
    ZelPortalUserProtocolRoomProfile p;
    ASSERT_NE(ZelPortalUserProtocolRoomProfileConstruct(&p, "large", "up to 100", Heap()), nullptr);
    // The list keeps its own hold on the profile, so p can be destructed straight away, before the
    // rows use the list.
    ASSERT_TRUE(ZelVector_ZelPortalUserProtocolRoomProfilePushBack(&profiles, &p));
    ZelPortalUserProtocolRoomProfileDestruct(&p);
    // An untouched scheduled room writes nothing, while the same members set to 0 are written:
    // recurring, a number, as 0 and setPIN, a boolean, as false. The doubled Set in SetSetPIN is
    // the setter of a member called setPIN. Optional members also keep their place: pin appears
    // between extension and inviteContent only when set, whereas the required inviteContent is
    // there even when empty. Setting moderatorPIN to "1" and then "22" leaves a single element
    // with 22.
    Check({
        {"scheduled room, nothing set",
         ZEL_PORTAL_BUILT(CreateScheduledRoomRequest, "CreateScheduledRoomRequest", { ZelPortalUserProtocolCreateScheduledRoomRequestConstructDefault(x, Heap()); }),
         PortalDoc("CreateScheduledRoomRequest", "")},
        {"scheduled room, zero and false set",
         ZEL_PORTAL_BUILT(CreateScheduledRoomRequest, "CreateScheduledRoomRequest", {
             ZelPortalUserProtocolCreateScheduledRoomRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolCreateScheduledRoomRequestSetSetPIN(x, 0);
             ZelPortalUserProtocolCreateScheduledRoomRequestSetRecurring(x, 0);
         }),
         PortalDoc("CreateScheduledRoomRequest", "<recurring>0</recurring><setPIN>false</setPIN>")},
        {"scheduled room answer without a PIN",
         ZEL_PORTAL_BUILT(CreateScheduledRoomResponse, "CreateScheduledRoomResponse", {
             ZelPortalUserProtocolCreateScheduledRoomResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolCreateScheduledRoomResponseSetRoomURL(x, "u");
             ZelPortalUserProtocolCreateScheduledRoomResponseSetExtension(x, "1");
         }),
         PortalDoc("CreateScheduledRoomResponse", "<extension>1</extension><inviteContent></inviteContent><roomURL>u</roomURL>")},
        {"scheduled room answer with a PIN",
         ZEL_PORTAL_BUILT(CreateScheduledRoomResponse, "CreateScheduledRoomResponse", {
             ZelPortalUserProtocolCreateScheduledRoomResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolCreateScheduledRoomResponseSetPin(x, "42");
             ZelPortalUserProtocolCreateScheduledRoomResponseSetExtension(x, "1");
         }),
         PortalDoc("CreateScheduledRoomResponse", "<extension>1</extension><pin>42</pin><inviteContent></inviteContent><roomURL></roomURL>")},
        {"room profiles, none", ZEL_PORTAL_BUILT(GetRoomProfilesResponse, "GetRoomProfilesResponse", { ZelPortalUserProtocolGetRoomProfilesResponseConstructDefault(x, Heap()); }),
         PortalDoc("GetRoomProfilesResponse", "<total>0</total>")},
        {"room profiles, one",
         ZEL_PORTAL_BUILT(GetRoomProfilesResponse, "GetRoomProfilesResponse", {
             ZelPortalUserProtocolGetRoomProfilesResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolGetRoomProfilesResponseSetRoomProfile(x, &profiles);
             ZelPortalUserProtocolGetRoomProfilesResponseSetTotal(x, 1);
         }),
         PortalDoc("GetRoomProfilesResponse", "<total>1</total><roomProfile><roomProfileName>large</roomProfileName>"
                                              "<description>up to 100</description></roomProfile>")},
        {"webcast answer: the PIN flag alone",
         ZEL_PORTAL_BUILT(GetWebcastURLResponse, "GetWebcastURLResponse", {
             ZelPortalUserProtocolGetWebcastURLResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolGetWebcastURLResponseSetHasWebCastPIN(x, 1);
         }),
         PortalDoc("GetWebcastURLResponse", "<hasWebCastPIN>true</hasWebCastPIN>")},
        {"room URL, empty room", ZEL_PORTAL_BUILT(CreateRoomURLRequest, "CreateRoomURLRequest", { ZelPortalUserProtocolCreateRoomURLRequestConstruct(x, "", Heap()); }),
         PortalDoc("CreateRoomURLRequest", "<roomID></roomID>")},
        {"webcast URL", ZEL_PORTAL_BUILT(CreateWebcastURLRequest, "CreateWebcastURLRequest", { ZelPortalUserProtocolCreateWebcastURLRequestConstruct(x, "r", Heap()); }),
         PortalDoc("CreateWebcastURLRequest", "<roomID>r</roomID>")},
        {"webcast URL removed", ZEL_PORTAL_BUILT(RemoveWebcastURLRequest, "RemoveWebcastURLRequest", { ZelPortalUserProtocolRemoveWebcastURLRequestConstruct(x, "r", Heap()); }),
         PortalDoc("RemoveWebcastURLRequest", "<roomID>r</roomID>")},
        {"room PIN", ZEL_PORTAL_BUILT(CreateRoomPINRequest, "CreateRoomPINRequest", { ZelPortalUserProtocolCreateRoomPINRequestConstruct(x, "r", "1234", Heap()); }),
         PortalDoc("CreateRoomPINRequest", "<roomID>r</roomID><PIN>1234</PIN>")},
        {"moderator PIN, none given", ZEL_PORTAL_BUILT(CreateModeratorPINRequest, "CreateModeratorPINRequest", { ZelPortalUserProtocolCreateModeratorPINRequestConstruct(x, "r", "", Heap()); }),
         PortalDoc("CreateModeratorPINRequest", "<roomID>r</roomID><PIN></PIN>")},
        {"room created from empty texts", ZEL_PORTAL_BUILT(CreateRoomRequest, "CreateRoomRequest", { ZelPortalUserProtocolCreateRoomRequestConstruct(x, "", "", Heap()); }),
         PortalDoc("CreateRoomRequest", "<name></name><extension></extension>")},
        {"room created, extension set before name",
         ZEL_PORTAL_BUILT(CreateRoomRequest, "CreateRoomRequest", {
             ZelPortalUserProtocolCreateRoomRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolCreateRoomRequestS0SetExtension(zeltest::PortalMut(&ZelPortalUserProtocolCreateRoomRequestGetImpl_(x)->content), "7");
             ZelPortalUserProtocolCreateRoomRequestS0SetName(zeltest::PortalMut(&ZelPortalUserProtocolCreateRoomRequestGetImpl_(x)->content), "n");
         }),
         PortalDoc("CreateRoomRequest", "<name>n</name><extension>7</extension>")},
        {"room unlocked", ZEL_PORTAL_BUILT(UnlockRoomRequest, "UnlockRoomRequest", { ZelPortalUserProtocolUnlockRoomRequestConstruct(x, "r", Heap()); }),
         PortalDoc("UnlockRoomRequest", "<roomID>r</roomID>")},
        {"room unlocked, PIN set twice",
         ZEL_PORTAL_BUILT(UnlockRoomRequest, "UnlockRoomRequest", {
             ZelPortalUserProtocolUnlockRoomRequestConstruct(x, "r", Heap());
             ZelPortalUserProtocolUnlockRoomRequestS0SetModeratorPIN(zeltest::PortalMut(&ZelPortalUserProtocolUnlockRoomRequestGetImpl_(x)->content), "1");
             ZelPortalUserProtocolUnlockRoomRequestS0SetModeratorPIN(zeltest::PortalMut(&ZelPortalUserProtocolUnlockRoomRequestGetImpl_(x)->content), "22");
         }),
         PortalDoc("UnlockRoomRequest", "<roomID>r</roomID><moderatorPIN>22</moderatorPIN>")},
        {"moderator URL", ZEL_PORTAL_BUILT(CreateModeratorURLRequest, "CreateModeratorURLRequest", { ZelPortalUserProtocolCreateModeratorURLRequestConstruct(x, "r", Heap()); }),
         PortalDoc("CreateModeratorURLRequest", "<roomID>r</roomID>")},
        {"room URL removed", ZEL_PORTAL_BUILT(RemoveRoomURLRequest, "RemoveRoomURLRequest", { ZelPortalUserProtocolRemoveRoomURLRequestConstruct(x, "r", Heap()); }),
         PortalDoc("RemoveRoomURLRequest", "<roomID>r</roomID>")},
        {"room PIN removed", ZEL_PORTAL_BUILT(RemoveRoomPINRequest, "RemoveRoomPINRequest", { ZelPortalUserProtocolRemoveRoomPINRequestConstruct(x, "r", Heap()); }),
         PortalDoc("RemoveRoomPINRequest", "<roomID>r</roomID>")},
        {"room profile set",
         ZEL_PORTAL_BUILT(SetRoomProfileRequest, "SetRoomProfileRequest", {
             ZelPortalUserProtocolSetRoomProfileRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolSetRoomProfileRequestSetRoomProfileName(x, "large");
             ZelPortalUserProtocolSetRoomProfileRequestSetRoomID(x, "r");
         }),
         PortalDoc("SetRoomProfileRequest", "<roomID>r</roomID><roomProfileName>large</roomProfileName>")},
        {"moderator URL with token",
         ZEL_PORTAL_BUILT(GetModeratorURLWithTokenResponse, "GetModeratorURLWithTokenResponse", {
             ZelPortalUserProtocolGetModeratorURLWithTokenResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolGetModeratorURLWithTokenResponseSetModeratorURL(x, "https://p.invalid/m?a=1&b=2");
         }),
         PortalDoc("GetModeratorURLWithTokenResponse", "<moderatorURL>https://p.invalid/m?a=1&amp;b=2</moderatorURL>")},
        {"invitation text",
         ZEL_PORTAL_BUILT(GetInviteContentResponse, "GetInviteContentResponse", {
             ZelPortalUserProtocolGetInviteContentResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolGetInviteContentResponseS0SetContent(zeltest::PortalMut(&ZelPortalUserProtocolGetInviteContentResponseGetImpl_(x)->content), "\"join\"");
         }),
         PortalDoc("GetInviteContentResponse", "<content>&quot;join&quot;</content>")},
    });
    // Comes after Check because the profile row reads the list while the rows are being built.
    ZelVector_ZelPortalUserProtocolRoomProfileDestruct(&profiles);
}

// Conference control of the second group: joins, invitations, mutes, member mode.
TEST(PortalUserMessages, ConferenceControlOfTheSecondGroup)
{
    // The element name is passed apart from the type name because they can differ in case, as in
    // MuteAudioServerAllRequest written as muteAudioServerAllRequest. Setting entityID and then
    // invite must leave just the invite element, as a choice holds one alternative at a time.
    // Without any alternative the choice writes nothing, but conferenceID around it is still
    // written. A member mode never set holds 0 and is written as Available.
    Check({
        {"audio muted for everybody, by default",
         ZEL_PORTAL_BUILT(MuteAudioServerAllRequest, "muteAudioServerAllRequest", { ZelPortalUserProtocolMuteAudioServerAllRequestConstructDefault(x, Heap()); }),
         PortalDoc("muteAudioServerAllRequest", "<conferenceID></conferenceID><muteState>false</muteState>")},
        {"audio muted for everybody, with a PIN",
         ZEL_PORTAL_BUILT(MuteAudioServerAllRequest, "muteAudioServerAllRequest", {
             ZelPortalUserProtocolMuteAudioServerAllRequestConstruct(x, "c", 1, Heap());
             ZelPortalUserProtocolMuteAudioServerAllRequestSetModeratorPIN(x, "9");
         }),
         PortalDoc("muteAudioServerAllRequest", "<conferenceID>c</conferenceID><muteState>true</muteState><moderatorPIN>9</moderatorPIN>")},
        {"client-side video mute", ZEL_PORTAL_BUILT(MuteVideoClientAllRequest, "muteVideoClientAllRequest", { ZelPortalUserProtocolMuteVideoClientAllRequestConstructDefault(x, Heap()); }),
         PortalDoc("muteVideoClientAllRequest", "<conferenceID></conferenceID>")},
        {"IPC join with a reference number and no PIN",
         ZEL_PORTAL_BUILT(JoinIPCConferenceRequest, "JoinIPCConferenceRequest", {
             ZelPortalUserProtocolJoinIPCConferenceRequestConstruct(x, "room", "example.invalid", Heap());
             ZelPortalUserProtocolJoinIPCConferenceRequestSetReferenceNumber(x, "7");
         }),
         PortalDoc("JoinIPCConferenceRequest", "<local-part>room</local-part><domain>example.invalid</domain><referenceNumber>7</referenceNumber>")},
        {"invitation without an alternative",
         ZEL_PORTAL_BUILT(InviteToConferenceRequest, "InviteToConferenceRequest", {
             ZelPortalUserProtocolInviteToConferenceRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolInviteToConferenceRequestSetModeratorPIN(x, "5");
             ZelPortalUserProtocolInviteToConferenceRequestSetConferenceID(x, "c");
         }),
         PortalDoc("InviteToConferenceRequest", "<conferenceID>c</conferenceID><moderatorPIN>5</moderatorPIN>")},
        {"invitation: the second alternative replaces the first",
         ZEL_PORTAL_BUILT(InviteToConferenceRequest, "InviteToConferenceRequest", {
             ZelPortalUserProtocolInviteToConferenceRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolInviteToConferenceRequestS0C0SetEntityID(InviteChoice(x), "e1");
             ZelPortalUserProtocolInviteToConferenceRequestS0C0SetInvite(InviteChoice(x), "guest@example.invalid");
         }),
         PortalDoc("InviteToConferenceRequest", "<conferenceID></conferenceID><invite>guest@example.invalid</invite>")},
        {"conference ID answer without one", ZEL_PORTAL_BUILT(GetConferenceIDResponse, "GetConferenceIDResponse", { ZelPortalUserProtocolGetConferenceIDResponseConstructDefault(x, Heap()); }),
         PortalDoc("GetConferenceIDResponse", "")},
        {"audio mute of nobody in particular", ZEL_PORTAL_BUILT(MuteAudioRequest, "MuteAudioRequest", { ZelPortalUserProtocolMuteAudioRequestConstruct(x, "", "", Heap()); }),
         PortalDoc("MuteAudioRequest", "<conferenceID></conferenceID><participantID></participantID>")},
        {"video started", ZEL_PORTAL_BUILT(StartVideoRequest, "StartVideoRequest", { ZelPortalUserProtocolStartVideoRequestConstruct(x, "c", "p", Heap()); }),
         PortalDoc("StartVideoRequest", "<conferenceID>c</conferenceID><participantID>p</participantID>")},
        {"conference left", ZEL_PORTAL_BUILT(LeaveConferenceRequest, "LeaveConferenceRequest", {
             ZelPortalUserProtocolLeaveConferenceRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolLeaveConferenceRequestSetParticipantID(x, "p");
         }),
         PortalDoc("LeaveConferenceRequest", "<conferenceID></conferenceID><participantID>p</participantID>")},
        {"member mode never set reads as the first literal",
         ZEL_PORTAL_BUILT(SetMemberModeRequest, "SetMemberModeRequest", { ZelPortalUserProtocolSetMemberModeRequestConstructDefault(x, Heap()); }),
         PortalDoc("SetMemberModeRequest", "<MemberMode>Available</MemberMode>")},
        {"member mode do-not-disturb",
         ZEL_PORTAL_BUILT(SetMemberModeRequest, "SetMemberModeRequest", {
             ZelPortalUserProtocolSetMemberModeRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolSetMemberModeRequestSetMemberMode(x, ZEL_PORTALUSERPROTOCOL_MEMBERMODE_DoNotDisturb);
         }),
         PortalDoc("SetMemberModeRequest", "<MemberMode>DoNotDisturb</MemberMode>")},
        {"direct call answered", ZEL_PORTAL_BUILT(DirectCallResponse, "DirectCallResponse", { ZelPortalUserProtocolDirectCallResponseConstructDefault(x, Heap()); }),
         PortalDoc("DirectCallResponse", "<OK>OK</OK>")},
        {"invitation answered", ZEL_PORTAL_BUILT(InviteToConferenceResponse, "InviteToConferenceResponse", { ZelPortalUserProtocolInviteToConferenceResponseConstructDefault(x, Heap()); }),
         PortalDoc("InviteToConferenceResponse", "<OK>OK</OK>")},
        {"outbound call cancelled", ZEL_PORTAL_BUILT(CancelOutboundCallResponse, "CancelOutboundCallResponse", { ZelPortalUserProtocolCancelOutboundCallResponseConstructDefault(x, Heap()); }),
         PortalDoc("CancelOutboundCallResponse", "<OK>OK</OK>")},
        {"unmuted", ZEL_PORTAL_BUILT(UnmuteAudioResponse, "UnmuteAudioResponse", { ZelPortalUserProtocolUnmuteAudioResponseConstructDefault(x, Heap()); }),
         PortalDoc("UnmuteAudioResponse", "<OK>OK</OK>")},
        {"audio muted for all, answered", ZEL_PORTAL_BUILT(MuteAudioServerAllResponse, "muteAudioServerAllResponse", { ZelPortalUserProtocolMuteAudioServerAllResponseConstructDefault(x, Heap()); }),
         PortalDoc("muteAudioServerAllResponse", "<OK>OK</OK>")},
        {"video muted for all, answered", ZEL_PORTAL_BUILT(MuteVideoServerAllResponse, "muteVideoServerAllResponse", { ZelPortalUserProtocolMuteVideoServerAllResponseConstructDefault(x, Heap()); }),
         PortalDoc("muteVideoServerAllResponse", "<OK>OK</OK>")},
        {"everybody disconnected", ZEL_PORTAL_BUILT(DisconnectConferenceAllResponse, "disconnectConferenceAllResponse", { ZelPortalUserProtocolDisconnectConferenceAllResponseConstructDefault(x, Heap()); }),
         PortalDoc("disconnectConferenceAllResponse", "<OK>OK</OK>")},
    });
}

// Lecture mode and recording.
TEST(PortalUserMessages, LectureModeAndRecordingMessages)
{
    // Both lists are constructed, but the second one stays empty. It is used to show that a list
    // set without items and a list never set produce the same text.
    ZelVector_ZelPortalUserProtocolLectureModeParticipant participants, noParticipants;
    ZelVector_ZelPortalUserProtocolLectureModeParticipantConstruct(&participants, Heap());
    ZelVector_ZelPortalUserProtocolLectureModeParticipantConstruct(&noParticipants, Heap());
    // One handle is used for both participants: it is pushed, changed and pushed again.
    ZelPortalUserProtocolLectureModeParticipant lp;
    ASSERT_NE(ZelPortalUserProtocolLectureModeParticipantConstructDefault(&lp, Heap()), nullptr);
    // Only entityID and displayName are given. The other required members still have to show up:
    // participantID and extension as empty elements, and the kind as Member, the literal for 0.
    ZelPortalUserProtocolLectureModeParticipantSetEntityID(&lp, "e");
    ZelPortalUserProtocolLectureModeParticipantSetDisplayName(&lp, "d");
    // Pushed before the hand is raised, so the first item has no handRaised member.
    ASSERT_TRUE(ZelVector_ZelPortalUserProtocolLectureModeParticipantPushBack(&participants, &lp));
    // At this point the list shares the participant with lp. The setter copies the shared value
    // before writing, so the item already in the list keeps its hand down; without that copy both
    // items would read true.
    ZelPortalUserProtocolLectureModeParticipantSetHandRaised(&lp, 1);
    ASSERT_TRUE(ZelVector_ZelPortalUserProtocolLectureModeParticipantPushBack(&participants, &lp));
    ZelPortalUserProtocolLectureModeParticipantDestruct(&lp);

    // As with the participants, one list gets items and the other stays empty, to compare a filled
    // list with an empty one.
    ZelVector_ZelPortalUserProtocolRecorder recorders, noRecorders;
    ZelVector_ZelPortalUserProtocolRecorderConstruct(&recorders, Heap());
    ZelVector_ZelPortalUserProtocolRecorderConstruct(&noRecorders, Heap());
    // Starts empty because its single item is an XML fragment and not one of the numbered strings
    // the constructor makes.
    Strings open(0);
    ZelString note;
    // Declares the prefix it uses, so the fragment is complete wherever it is placed. The expected
    // text contains it unchanged: items of this list are written as markup, without the escaping
    // that ordinary text members get.
    ZelStringConstructCStr(&note, "<o:n xmlns:o=\"urn:x\">kept</o:n>", Heap());
    ASSERT_TRUE(ZelVector_ZelStringPushBack(&open.v, &note));
    ZelStringDestruct(&note);
    // Both recorders receive the same open content but different prefixes, so the expected text
    // shows that the list can be given twice and that the recorders keep their order.
    for (const char *prefix : {"r1", "r2"}) {
        ZelPortalUserProtocolRecorder r;
        ASSERT_NE(ZelPortalUserProtocolRecorderConstructDefault(&r, Heap()), nullptr);
        ZelPortalUserProtocolRecorderSetRecorderPrefix(&r, prefix);
        ZelPortalUserProtocolRecorderSetDescription(&r, "d");
        // The recorder takes its own hold on the list's items, so `open` may be used again in the
        // next turn and is released by its destructor at the end of the test.
        ZelPortalUserProtocolRecorderSetAny(&r, &open.v);
        ASSERT_TRUE(ZelVector_ZelPortalUserProtocolRecorderPushBack(&recorders, &r));
        // The handle is declared inside the loop, so it must be released in each turn; the list
        // keeps the recorder alive.
        ZelPortalUserProtocolRecorderDestruct(&r);
    }
    // The part that both participants have in common. The row adds <handRaised>true</handRaised>
    // after it for the second one only, which also fixes handRaised as the last member.
    const std::string participant = "<entityID>e</entityID><participantID></participantID><EntityType>Member</EntityType>"
                                    "<displayName>d</displayName><extension></extension>";
    // The filled participant list is written with a total of 0, because SetLectureMode and the
    // list setter leave total alone; a caller has to set it. An empty list and one never set both
    // give just <total>0</total>. Required numbers are written even when untouched, so a
    // recorderID never set appears as 0, and -1 is passed on as it is.
    Check({
        {"participants: two, the second with a raised hand",
         ZEL_PORTAL_BUILT(GetLectureModeParticipantsResponse, "GetLectureModeParticipantsResponse", {
             ZelPortalUserProtocolGetLectureModeParticipantsResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolGetLectureModeParticipantsResponseSetLectureModeParticipant(x, &participants);
             ZelPortalUserProtocolGetLectureModeParticipantsResponseSetLectureMode(x, 1);
         }),
         PortalDoc("GetLectureModeParticipantsResponse",
                   "<total>0</total><lectureMode>true</lectureMode><LectureModeParticipant>" + participant +
                       "</LectureModeParticipant><LectureModeParticipant>" + participant +
                       "<handRaised>true</handRaised></LectureModeParticipant>")},
        {"participants: an empty list",
         ZEL_PORTAL_BUILT(GetLectureModeParticipantsResponse, "GetLectureModeParticipantsResponse", {
             ZelPortalUserProtocolGetLectureModeParticipantsResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolGetLectureModeParticipantsResponseSetLectureModeParticipant(x, &noParticipants);
         }),
         PortalDoc("GetLectureModeParticipantsResponse", "<total>0</total>")},
        {"participants: never set",
         ZEL_PORTAL_BUILT(GetLectureModeParticipantsResponse, "GetLectureModeParticipantsResponse", {
             ZelPortalUserProtocolGetLectureModeParticipantsResponseConstructDefault(x, Heap());
         }),
         PortalDoc("GetLectureModeParticipantsResponse", "<total>0</total>")},
        {"lecture mode stopped, PIN never set",
         ZEL_PORTAL_BUILT(StopLectureModeRequest, "StopLectureModeRequest", { ZelPortalUserProtocolStopLectureModeRequestConstructDefault(x, Heap()); }),
         PortalDoc("StopLectureModeRequest", "<conferenceID></conferenceID>")},
        {"raised hands dismissed, empty PIN",
         ZEL_PORTAL_BUILT(DismissAllRaisedHandRequest, "DismissAllRaisedHandRequest", {
             ZelPortalUserProtocolDismissAllRaisedHandRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolDismissAllRaisedHandRequestSetModeratorPIN(x, "");
         }),
         PortalDoc("DismissAllRaisedHandRequest", "<conferenceID></conferenceID><moderatorPIN></moderatorPIN>")},
        {"presenter set",
         ZEL_PORTAL_BUILT(SetPresenterRequest, "SetPresenterRequest", {
             ZelPortalUserProtocolSetPresenterRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolSetPresenterRequestSetParticipantID(x, "p");
             ZelPortalUserProtocolSetPresenterRequestSetConferenceID(x, "c");
         }),
         PortalDoc("SetPresenterRequest", "<conferenceID>c</conferenceID><participantID>p</participantID>")},
        {"lecture mode started", ZEL_PORTAL_BUILT(StartLectureModeResponse, "StartLectureModeResponse", { ZelPortalUserProtocolStartLectureModeResponseConstructDefault(x, Heap()); }),
         PortalDoc("StartLectureModeResponse", "<OK>OK</OK>")},
        {"presenter answered", ZEL_PORTAL_BUILT(SetPresenterResponse, "SetPresenterResponse", { ZelPortalUserProtocolSetPresenterResponseConstructDefault(x, Heap()); }),
         PortalDoc("SetPresenterResponse", "<OK>OK</OK>")},
        {"raised hand dismissed", ZEL_PORTAL_BUILT(DismissRaisedHandResponse, "DismissRaisedHandResponse", { ZelPortalUserProtocolDismissRaisedHandResponseConstructDefault(x, Heap()); }),
         PortalDoc("DismissRaisedHandResponse", "<OK>OK</OK>")},
        {"recording stopped, by default",
         ZEL_PORTAL_BUILT(StopRecordingRequest, "StopRecordingRequest", { ZelPortalUserProtocolStopRecordingRequestConstructDefault(x, Heap()); }),
         PortalDoc("StopRecordingRequest", "<conferenceID></conferenceID><recorderID>0</recorderID>")},
        {"recording paused, recorder -1",
         ZEL_PORTAL_BUILT(PauseRecordingRequest, "PauseRecordingRequest", {
             ZelPortalUserProtocolPauseRecordingRequestConstructDefault(x, Heap());
             ZelPortalUserProtocolPauseRecordingRequestSetRecorderID(x, -1);
         }),
         PortalDoc("PauseRecordingRequest", "<conferenceID></conferenceID><recorderID>-1</recorderID>")},
        {"recording profiles: two recorders with open content",
         ZEL_PORTAL_BUILT(GetRecordingProfilesResponse, "GetRecordingProfilesResponse", {
             ZelPortalUserProtocolGetRecordingProfilesResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolGetRecordingProfilesResponseSetRecorder(x, &recorders);
             ZelPortalUserProtocolGetRecordingProfilesResponseSetTotal(x, 2);
         }),
         PortalDoc("GetRecordingProfilesResponse",
                   "<total>2</total><recorder><recorderPrefix>r1</recorderPrefix><description>d</description><o:n xmlns:o=\"urn:x\">kept</o:n></recorder>"
                   "<recorder><recorderPrefix>r2</recorderPrefix><description>d</description><o:n xmlns:o=\"urn:x\">kept</o:n></recorder>")},
        {"recording profiles: an empty list",
         ZEL_PORTAL_BUILT(GetRecordingProfilesResponse, "GetRecordingProfilesResponse", {
             ZelPortalUserProtocolGetRecordingProfilesResponseConstructDefault(x, Heap());
             ZelPortalUserProtocolGetRecordingProfilesResponseSetRecorder(x, &noRecorders);
         }),
         PortalDoc("GetRecordingProfilesResponse", "<total>0</total>")},
        {"recording started", ZEL_PORTAL_BUILT(StartRecordingResponse, "StartRecordingResponse", { ZelPortalUserProtocolStartRecordingResponseConstructDefault(x, Heap()); }),
         PortalDoc("StartRecordingResponse", "<OK>OK</OK>")},
        {"recording stopped", ZEL_PORTAL_BUILT(StopRecordingResponse, "StopRecordingResponse", { ZelPortalUserProtocolStopRecordingResponseConstructDefault(x, Heap()); }),
         PortalDoc("StopRecordingResponse", "<OK>OK</OK>")},
        {"recording paused", ZEL_PORTAL_BUILT(PauseRecordingResponse, "PauseRecordingResponse", { ZelPortalUserProtocolPauseRecordingResponseConstructDefault(x, Heap()); }),
         PortalDoc("PauseRecordingResponse", "<OK>OK</OK>")},
    });
    // These four lists have no wrapper to release them. They are destructed after the rows have
    // been compared; each list lets go of its own items, so the order among the four is free.
    ZelVector_ZelPortalUserProtocolRecorderDestruct(&recorders);
    ZelVector_ZelPortalUserProtocolRecorderDestruct(&noRecorders);
    ZelVector_ZelPortalUserProtocolLectureModeParticipantDestruct(&participants);
    ZelVector_ZelPortalUserProtocolLectureModeParticipantDestruct(&noParticipants);
}

// Outside the user namespace every member element declares it; inside, none does.
TEST(PortalUserMessages, TheNamespaceIsDeclaredWhereTheUserContentBegins)
{
    ZelPortalUserProtocolUnlockRoomRequest r;
    ASSERT_NE(ZelPortalUserProtocolUnlockRoomRequestConstruct(&r, "r", Heap()), nullptr);
    // Sets the optional PIN so that the request has two member elements. With just one, the test
    // could not tell a declaration on every member from one on the first alone.
    ZelPortalUserProtocolUnlockRoomRequestSetModeratorPIN(&r, "1");
    // "urn:envelope" is given as the namespace in force around the message, so neither roomID nor
    // moderatorPIN can inherit the user namespace and each has to declare it. The outer element is
    // written without a declaration. The declaration is repeated on siblings since one made on
    // roomID ends with roomID.
    EXPECT_EQ(zeltest::PortalWrite(ZelPortalUserProtocolUnlockRoomRequestEncode, &r, "UnlockRoomRequest", "", "urn:envelope"),
              "<UnlockRoomRequest><roomID" + kDecl + ">r</roomID><moderatorPIN" + kDecl + ">1</moderatorPIN></UnlockRoomRequest>");
    ZelPortalUserProtocolUnlockRoomRequestDestruct(&r);
    // A message whose only member is an enumeration, to show that the declaration does not depend
    // on the member being text.
    ZelPortalUserProtocolLockRoomResponse ok;
    ASSERT_NE(ZelPortalUserProtocolLockRoomResponseConstructDefault(&ok, Heap()), nullptr);
    EXPECT_EQ(zeltest::PortalWrite(ZelPortalUserProtocolLockRoomResponseEncode, &ok, "LockRoomResponse", "", "urn:envelope"),
              "<LockRoomResponse><OK" + kDecl + ">OK</OK></LockRoomResponse>");
    // The same value is encoded a second time, now with the user namespace already in force, and
    // OK is written bare. Encoding reads the value without changing it, so the two results can be
    // compared directly.
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolLockRoomResponseEncode, &ok, "LockRoomResponse"),
              PortalDoc("LockRoomResponse", "<OK>OK</OK>"));
    ZelPortalUserProtocolLockRoomResponseDestruct(&ok);
}

// A choice group handed to SetC0 is shared; the caller's later change copies it first, so the
// request keeps what it was given.
TEST(PortalUserMessages, AChoiceGivenToARequestIsNotChangedByTheCallersLaterSetters)
{
    // Built by default, so it has no alternative until SetC0 below; an entityID in the final text
    // can only have come from the choice handed over.
    DirectCall call;
    ASSERT_NE(ZelPortalUserProtocolDirectCallRequestConstructDefault(&call, Heap()), nullptr);
    ZelPortalUserProtocolDirectCallRequestS0C0 choice;
    ASSERT_NE(ZelPortalUserProtocolDirectCallRequestS0C0ConstructDefault(&choice, Heap()), nullptr);
    // A choice built by default reports None, and GetChoice may be asked before anything is set.
    EXPECT_EQ(ZelPortalUserProtocolDirectCallRequestS0C0GetChoice(&choice), ZEL_PORTALUSERPROTOCOL_DIRECTCALLREQUESTS0C0CHOICE_None);
    ASSERT_NE(ZelPortalUserProtocolDirectCallRequestS0C0SetEntityID(&choice, "e1"), nullptr);
    // Hands over the whole choice at once. The request stores its own share of it and the caller's
    // handle stays valid, still owned by the caller.
    ASSERT_NE(ZelPortalUserProtocolDirectCallRequestS0SetC0(zeltest::PortalMut(&ZelPortalUserProtocolDirectCallRequestGetImpl_(&call)->content), &choice), nullptr);
    // Two holders: the local handle and the request. This shows that SetC0 shared the value; had
    // it made a full copy, the rest of the test would pass without testing anything.
    EXPECT_EQ(zeltest::PortalUses(&choice), 2);
    // The write happens while the value is shared, so it goes to a fresh copy that belongs to
    // `choice`. In that copy invite replaces entityID; the request's value still holds "e1".
    ASSERT_NE(ZelPortalUserProtocolDirectCallRequestS0C0SetInvite(&choice, "x"), nullptr);
    EXPECT_EQ(ZelPortalUserProtocolDirectCallRequestS0C0GetChoice(&choice), ZEL_PORTALUSERPROTOCOL_DIRECTCALLREQUESTS0C0CHOICE_invite);
    // Checks the other side: the request writes the entityID it was given, not the invitation set
    // afterwards.
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolDirectCallRequestEncode, &call, "DirectCallRequest"),
              PortalDoc("DirectCallRequest", "<entityID>e1</entityID>"));
    // After the write the two handles hold separate values, so they can be released in either
    // order.
    ZelPortalUserProtocolDirectCallRequestS0C0Destruct(&choice);
    ZelPortalUserProtocolDirectCallRequestDestruct(&call);

    // The same rule for the invitation, with the alternatives in the opposite order: invite is
    // handed over first and entityID is set later.
    ZelPortalUserProtocolInviteToConferenceRequest invite;
    ASSERT_NE(ZelPortalUserProtocolInviteToConferenceRequestConstructDefault(&invite, Heap()), nullptr);
    ZelPortalUserProtocolInviteToConferenceRequestS0C0 c0;
    ASSERT_NE(ZelPortalUserProtocolInviteToConferenceRequestS0C0ConstructDefault(&c0, Heap()), nullptr);
    ASSERT_NE(ZelPortalUserProtocolInviteToConferenceRequestS0C0SetInvite(&c0, "g"), nullptr);
    // Here the request's own SetC0 is used instead of the one on its nested content, so the
    // sharing is checked through both entry points.
    ASSERT_NE(ZelPortalUserProtocolInviteToConferenceRequestSetC0(&invite, &c0), nullptr);
    // Writes to a private copy of c0, as the request shares the value at this moment. The request
    // must go on writing <invite>g</invite>.
    ASSERT_NE(ZelPortalUserProtocolInviteToConferenceRequestS0C0SetEntityID(&c0, "e2"), nullptr);
    // conferenceID was never set, but it is required, so the expected text has it empty in front
    // of the choice.
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolInviteToConferenceRequestEncode, &invite, "InviteToConferenceRequest"),
              PortalDoc("InviteToConferenceRequest", "<conferenceID></conferenceID><invite>g</invite>"));
    ZelPortalUserProtocolInviteToConferenceRequestS0C0Destruct(&c0);
    ZelPortalUserProtocolInviteToConferenceRequestDestruct(&invite);
}

// Values shared by two handles until one of them is written: a search's filter, a response's
// room profiles, an entry list set twice, a scheduled room's one present member.
TEST(PortalUserMessages, SharedValuesAreCopiedOnlyWhenWritten)
{
    Filter filter;
    ASSERT_NE(ZelPortalUserProtocolFilterConstruct(&filter, Heap()), nullptr);
    ZelPortalUserProtocolFilterSetQuery(&filter, "a");
    ZelPortalUserProtocolSearchRequest search;
    // The constructor shares the filter instead of copying its members, which the count of 2 on
    // the next line confirms: the local handle and the request.
    ASSERT_NE(ZelPortalUserProtocolSearchRequestConstruct(&search, &filter, Heap()), nullptr);
    EXPECT_EQ(zeltest::PortalUses(&filter), 2);
    // The filter leaves the shared value and gets one of its own before "b" is stored. Writing in
    // place would change a request that has already been built.
    ASSERT_NE(ZelPortalUserProtocolFilterSetQuery(&filter, "b"), nullptr);
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolSearchRequestEncode, &search, "SearchRequest"),
              PortalDoc("SearchRequest", "<Filter><query>a</query></Filter>"));
    // Back to one holder: `filter` now refers to its new copy, and the old value with "a" belongs
    // to the request alone.
    EXPECT_EQ(zeltest::PortalUses(&filter), 1);
    ZelPortalUserProtocolSearchRequestDestruct(&search);
    ZelPortalUserProtocolFilterDestruct(&filter);

    ZelVector_ZelPortalUserProtocolRoomProfile profiles;
    ZelVector_ZelPortalUserProtocolRoomProfileConstruct(&profiles, Heap());
    ZelPortalUserProtocolRoomProfile p;
    ASSERT_NE(ZelPortalUserProtocolRoomProfileConstruct(&p, "small", "d", Heap()), nullptr);
    ASSERT_TRUE(ZelVector_ZelPortalUserProtocolRoomProfilePushBack(&profiles, &p));
    // Two responses are declared because the next part follows one list through two levels: the
    // response value and the items inside its list.
    ZelPortalUserProtocolGetRoomProfilesResponse first, second;
    ASSERT_NE(ZelPortalUserProtocolGetRoomProfilesResponseConstructDefault(&first, Heap()), nullptr);
    ASSERT_NE(ZelPortalUserProtocolGetRoomProfilesResponseSetRoomProfile(&first, &profiles), nullptr);
    // The copy refers to the same value as `first`; nothing is duplicated until one of the two is
    // written.
    ZelPortalUserProtocolGetRoomProfilesResponseConstructCopy(&second, &first);
    // The first write to the copy. It must detach every level on the way to total, the response
    // and its content, or the 1 would appear in `first` as well.
    ASSERT_NE(ZelPortalUserProtocolGetRoomProfilesResponseSetTotal(&second, 1), nullptr);
    // Raw pointers into the two contents, taken after the write has separated them. They stay
    // usable only while their responses keep these very contents, so they must not be read after
    // the destructs below.
    const auto *a = ZelPortalUserProtocolGetRoomProfilesResponseS0GetImpl_(&ZelPortalUserProtocolGetRoomProfilesResponseGetImpl_(&first)->content);
    const auto *b = ZelPortalUserProtocolGetRoomProfilesResponseS0GetImpl_(&ZelPortalUserProtocolGetRoomProfilesResponseGetImpl_(&second)->content);
    // `first` still has the total it was constructed with, although the copy was changed.
    EXPECT_EQ(a->total, 0);
    EXPECT_EQ(b->total, 1);
    EXPECT_NE(a, b);
    // Copying the content copies the list but not the profiles in it: item 0 of both lists points
    // to the same object. Only the level that was written has been duplicated.
    EXPECT_EQ(a->roomProfile.begin[0].sp.object, b->roomProfile.begin[0].sp.object);
    // Local p, the item in `profiles`, and one item in each response, so 1 + 1 + 1 + 1. Before the
    // copy was written the two responses had one list between them and the count would have been
    // 3.
    EXPECT_EQ(zeltest::PortalUses(&p), 4); // ours, the caller's list, each response's list
    // A second list assigned item by item into the storage, the bit still set.
    const auto *storage = b->roomProfile.begin;
    // `second` is the sole holder of its content by now, so the setter works in place and b
    // remains valid. The old list and the new one both have one item, so no larger storage is
    // needed.
    ASSERT_NE(ZelPortalUserProtocolGetRoomProfilesResponseSetRoomProfile(&second, &profiles), nullptr);
    // The items begin at the same address as before, so the buffer was reused and not replaced.
    EXPECT_EQ(b->roomProfile.begin, storage);
    EXPECT_TRUE(ZelPortalUserProtocolGetRoomProfilesResponseS0HasRoomProfile(&ZelPortalUserProtocolGetRoomProfilesResponseGetImpl_(&second)->content));
    ZelPortalUserProtocolGetRoomProfilesResponseDestruct(&second);
    ZelPortalUserProtocolGetRoomProfilesResponseDestruct(&first);
    ZelVector_ZelPortalUserProtocolRoomProfileDestruct(&profiles);
    // Both responses and the caller's list have let go, which leaves p as the only holder. A
    // higher count would mean that one of the lists had not released its item.
    EXPECT_EQ(zeltest::PortalUses(&p), 1);
    ZelPortalUserProtocolRoomProfileDestruct(&p);

    // Two entries are set first and one afterwards, to cover a list that becomes shorter.
    Entities two(2), one(1);
    // The nested group is built on its own here, without a response around it, so the setter can
    // be checked apart from any copying at the outer level.
    ZelPortalUserProtocolSearchByEntityIDResponseS0 g;
    ASSERT_NE(ZelPortalUserProtocolSearchByEntityIDResponseS0ConstructDefault(&g, Heap()), nullptr);
    ASSERT_NE(ZelPortalUserProtocolSearchByEntityIDResponseS0SetEntity(&g, &two.v), nullptr);
    // Replaces the whole list and does not append to it. The returned pointer refers to the list
    // stored in g, so it can be inspected directly but is good only until g is destructed.
    const auto *list = ZelPortalUserProtocolSearchByEntityIDResponseS0SetEntity(&g, &one.v);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(ZelPortalUserProtocolSearchByEntityIDResponseS0HasEntity(&g));
    // ASSERT because the next line reads item 0, which must exist. The difference of the pointers
    // is the number of items: 1, not the earlier 2 and not 3.
    ASSERT_EQ(list->end - list->begin, 1);
    // The stored item is the caller's entry, shared and not rebuilt.
    EXPECT_EQ(list->begin[0].sp.object, one.v.begin[0].sp.object);
    // The second of the two earlier entries was dropped when the list shrank. While g held it the
    // count was 2; now `two` is its only holder.
    EXPECT_EQ(zeltest::PortalUses(&two.v.begin[1]), 1);
    ZelPortalUserProtocolSearchByEntityIDResponseS0Destruct(&g);

    // A group whose members are all optional, so its presence bits are the only record of what has
    // been set.
    ZelPortalUserProtocolCreateScheduledRoomRequestS0 room, copy;
    ASSERT_NE(ZelPortalUserProtocolCreateScheduledRoomRequestS0ConstructDefault(&room, Heap()), nullptr);
    ASSERT_NE(ZelPortalUserProtocolCreateScheduledRoomRequestS0SetSetPIN(&room, 1), nullptr);
    ZelPortalUserProtocolCreateScheduledRoomRequestS0ConstructCopy(&copy, &room);
    // Asks for a private copy directly, without writing a member. It returns true on success, and
    // afterwards the two handles must refer to different storage.
    ASSERT_TRUE(ZelPortalUserProtocolCreateScheduledRoomRequestS0Unshare_(&copy));
    const auto *own = ZelPortalUserProtocolCreateScheduledRoomRequestS0GetImpl_(&copy);
    EXPECT_NE(own, ZelPortalUserProtocolCreateScheduledRoomRequestS0GetImpl_(&room));
    // 2 is binary 10: one bit is set, that of setPIN, the only member given. The bits have to be
    // copied along with the values; with the bits lost the copy would write nothing, and with
    // extra bits it would write members that were never set.
    EXPECT_EQ(own->presence[0], 2u);
    EXPECT_EQ(own->setPIN, 1);
    ZelPortalUserProtocolCreateScheduledRoomRequestS0Destruct(&copy);
    ZelPortalUserProtocolCreateScheduledRoomRequestS0Destruct(&room);
}

// Enumerations never set hold 0, not whatever the memory held.
TEST(PortalUserMessages, EnumerationsNeverSetHoldZero)
{
    // Declared before the values, so it outlives them. Their memory comes from it, which means
    // that they must be destructed before it goes out of scope.
    ZelLedgerAllocator ledger;
    ZelPortalUserProtocolLectureModeParticipantS0 lp;
    ZelPortalUserProtocolSetMemberModeRequestS0 mode;
    ZelPortalUserProtocolUpdateLanguageRequestS0 language;
    // The nested groups are built directly, so the fields can be read as stored numbers. The
    // written text alone could not show this, since a number outside the named values can be
    // written as a literal too.
    ASSERT_NE(ZelPortalUserProtocolLectureModeParticipantS0ConstructDefault(&lp, ledger), nullptr);
    ASSERT_NE(ZelPortalUserProtocolSetMemberModeRequestS0ConstructDefault(&mode, ledger), nullptr);
    ASSERT_NE(ZelPortalUserProtocolUpdateLanguageRequestS0ConstructDefault(&language, ledger), nullptr);
    // 0 is the number behind Member, which is why a participant whose kind was never set is
    // written with that literal in the lecture mode rows.
    EXPECT_EQ(ZelPortalUserProtocolLectureModeParticipantS0GetImpl_(&lp)->EntityType, 0u);
    // Likewise 0 stands behind Available, the text that the default member mode request writes.
    EXPECT_EQ(ZelPortalUserProtocolSetMemberModeRequestS0GetImpl_(&mode)->MemberMode, 0u);
    EXPECT_EQ(ZelPortalUserProtocolUpdateLanguageRequestS0GetImpl_(&language)->Language, 0u);
    ZelPortalUserProtocolUpdateLanguageRequestS0Destruct(&language);
    ZelPortalUserProtocolSetMemberModeRequestS0Destruct(&mode);
    ZelPortalUserProtocolLectureModeParticipantS0Destruct(&lp);
}

// Every constructor of these messages, the choice setters and the list setters under each
// refused allocation: null or false, nothing outstanding, the value as it was.
TEST(PortalUserMessages, RefusedAllocationsLeaveValuesAsTheyWereAndNothingBehind)
{
    // The body runs again and again with a different allocation refused, so any call in it may
    // fail in one round and succeed in another. It must therefore release exactly what was built
    // on every path, including the early returns.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        // The reference is taken by reference: the arguments are evaluated in any order, and it
        // is read only once the constructor has run.
        const auto constructed = [](void *result, const auto &ref) {
            // On failure the constructor must also have cleared the handle's reference. A handle
            // left with a stale reference would look usable to code that later copies or destructs
            // it.
            if (result == nullptr) {
                EXPECT_EQ(ref, nullptr);
            }
            // The result tells the caller whether there is something to destruct; a handle whose
            // construction failed is not destructed here.
            return result != nullptr;
        };
        Filter f;
        // Without a filter there is nothing for the next steps to work on. Nothing else has been
        // built yet, so returning leaves nothing behind.
        if (!constructed(ZelPortalUserProtocolFilterConstruct(&f, ledger), f.sp.ref)) return;
        // The text is long so that storing it takes an allocation that can be refused. After a
        // refusal the query must read as absent, not as present with no text behind it. The filter
        // remains usable, and the test goes on with it in either case.
        if (ZelPortalUserProtocolFilterSetQuery(&f, "a query long enough to be allocated") == nullptr)
            EXPECT_FALSE(ZelPortalUserProtocolFilterS0HasQuery(&ZelPortalUserProtocolFilterGetImpl_(&f)->content));
        ZelPortalUserProtocolSearchRequest s;
        // The request is built from the filter with or without its query, since both are valid
        // input. It is released only if it was built; the filter is released below regardless.
        if (constructed(ZelPortalUserProtocolSearchRequestConstruct(&s, &f, ledger), s.sp.ref)) ZelPortalUserProtocolSearchRequestDestruct(&s);
        ZelPortalUserProtocolFilterDestruct(&f);

        ZelVector_ZelString ids;
        ZelVector_ZelStringConstruct(&ids, ledger);
        ZelString id;
        // If the string is refused, the list stays empty and the request is still attempted with
        // it, so this path covers an empty list too. The string is destructed only where it was
        // constructed.
        if (ZelStringConstructCStr(&id, "an identifier of some length", ledger) != nullptr) {
            (void)ZelVector_ZelStringPushBack(&ids, &id);
            ZelStringDestruct(&id);
        }
        ZelPortalUserProtocolGetEntityByEntityIDRequest byId;
        // Copying the list into the request is a further step that can be refused. Whatever was
        // copied up to then has to be released by the constructor itself, as the caller gets null
        // and will not destruct the request.
        if (constructed(ZelPortalUserProtocolGetEntityByEntityIDRequestConstruct(&byId, &ids, ledger), byId.sp.ref))
            ZelPortalUserProtocolGetEntityByEntityIDRequestDestruct(&byId);
        // The list belongs to the caller and is released whether or not the request was built.
        ZelVector_ZelStringDestruct(&ids);

        ZelPortalUserProtocolMuteVideoServerAllRequest mv;
        // The same check for a constructor that stores a text and a boolean: a refusal must leave
        // neither the text nor the request behind.
        if (constructed(ZelPortalUserProtocolMuteVideoServerAllRequestConstruct(&mv, "conference one", 1, ledger), mv.sp.ref))
            ZelPortalUserProtocolMuteVideoServerAllRequestDestruct(&mv);
        ZelPortalUserProtocolMuteAudioServerAllRequest ma;
        if (constructed(ZelPortalUserProtocolMuteAudioServerAllRequestConstruct(&ma, "conference one", 0, ledger), ma.sp.ref))
            ZelPortalUserProtocolMuteAudioServerAllRequestDestruct(&ma);
        DirectCallS0 s0;
        // The nested group is also built by itself, so its own failure path is reached without the
        // enclosing request.
        if (constructed(ZelPortalUserProtocolDirectCallRequestS0Construct(&s0, "entity one", ledger), s0.sp.ref))
            ZelPortalUserProtocolDirectCallRequestS0Destruct(&s0);

        // A direct call: the choice keeps its alternative when the new one cannot be built.
        DirectCall call;
        // Returning here is fine for the ledger: the filter, the list and the requests above have
        // already been released.
        if (!constructed(ZelPortalUserProtocolDirectCallRequestConstruct(&call, "entity one", ledger), call.sp.ref)) return;
        // The new text has to be built before the old alternative is dropped. With the steps the
        // other way round, a refusal would leave the choice empty, and the check below expects
        // "entity one" to be still there.
        if (ZelPortalUserProtocolDirectCallRequestS0C0SetInvite(CallChoice(&call), "an invitation address@example.invalid") == nullptr) {
            EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolDirectCallRequestEncode, &call, "DirectCallRequest"),
                      PortalDoc("DirectCallRequest", "<entityID>entity one</entityID>"));
        }
        // Reached whether the invitation was stored or refused, as the request itself exists on
        // both paths.
        ZelPortalUserProtocolDirectCallRequestDestruct(&call);

        // Lists set whole: a refused copy leaves an absent list absent.
        ZelPortalUserProtocolGetRecordingProfilesResponseS0 rp;
        // An early return is possible again because the direct call has just been released and the
        // list of recorders is not constructed yet.
        if (!constructed(ZelPortalUserProtocolGetRecordingProfilesResponseS0ConstructDefault(&rp, ledger), rp.sp.ref)) return;
        ZelVector_ZelPortalUserProtocolRecorder recorders;
        ZelVector_ZelPortalUserProtocolRecorderConstruct(&recorders, ledger);
        ZelPortalUserProtocolRecorder r;
        if (ZelPortalUserProtocolRecorderConstructDefault(&r, ledger) != nullptr) {
            // The && matters: the setter is tried only when the recorder reached the list. If the
            // push was refused the list would be empty, and the copy of an empty list would not
            // exercise the refusal of an item's copy.
            if (ZelVector_ZelPortalUserProtocolRecorderPushBack(&recorders, &r) &&
                ZelPortalUserProtocolGetRecordingProfilesResponseS0SetRecorder(&rp, &recorders) == nullptr)
                EXPECT_FALSE(ZelPortalUserProtocolGetRecordingProfilesResponseS0HasRecorder(&rp));
            // Matches the successful construction above and runs on every path inside it, whatever
            // the push and the setter returned.
            ZelPortalUserProtocolRecorderDestruct(&r);
        }
        // The response holds its own copy of the list if the setter succeeded, so the two can be
        // released in either order.
        ZelVector_ZelPortalUserProtocolRecorderDestruct(&recorders);
        ZelPortalUserProtocolGetRecordingProfilesResponseS0Destruct(&rp);
    });
    // Guards the test itself. If no allocation were ever refused, the body would pass without
    // reaching a single failure path; more than 10 rounds show that the refusals went well into
    // the sequence.
    EXPECT_GT(rounds, 10u);
}

} // namespace
} // namespace portal_user_messages_test
