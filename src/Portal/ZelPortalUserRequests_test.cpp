// The messages the portal session builds from their required values, and the shapes of the
// catalogue's edge cases, written exactly: optional members only when set, in schema order,
// lists in list order, empty messages as a start tag followed by its end tag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelPortalUserText.h"

namespace portal_user_requests_test {
namespace {

// Passed as the last argument of each construct call below, so the values of both tests are built
// on the default allocator. Nothing in this file counts allocations, so a value left undestructed
// would not fail a test here.
ZelAllocator *Heap() { return ZelAllocatorGetDefault(); }

using zeltest::PortalDoc;

// Each row builds one message, writes it and compares the whole text, so a missing, extra or
// misplaced member fails alike. Required members are written even when their value is zero or
// empty: a total of 0 gives "<total>0</total>", and the default-constructed mute gives an empty
// conferenceID and "false". An optional member depends on having been set, not on its value:
// SetHasWebCastPIN with 0 still writes "false", while a log-in request with nothing set has no
// content at all. A list without entries adds nothing, not even an empty element.
TEST(PortalUserRequests, BuiltMessagesAreWrittenWithTheirMembersOnlyAndInOrder)
{
    // The rows are built in full before the first comparison, so a crash while building one row
    // hides the results of all the others. In a row, x is the value under construction, and the
    // block must construct it before calling a setter on it. Commas in a block have to stay inside
    // call parentheses, because braces alone do not keep the preprocessor from splitting a macro
    // argument there.
    struct Row {
        // Names the row in a failure message; it plays no part in the comparison.
        const char *what;
        // Both texts carry the element name, which can differ from the type name in its first
        // letter: MuteAudioServerAllRequest is written as "muteAudioServerAllRequest". A new row
        // has to give the element's own spelling to the builder and to PortalDoc. The expected
        // members stand in schema order whatever the order of the calls; in the recording row
        // conferenceID, recorderPrefix and webcast come from the constructor, and moderatorPIN,
        // set afterwards, follows them.
        std::string written, expected;
    } const rows[] = {
        {"log-in response with pak alone",
         ZEL_PORTAL_BUILT(LogInResponse, "LogInResponse", { ZelPortalUserProtocolLogInResponseConstruct(x, "k", Heap()); }),
         PortalDoc("LogInResponse", "<pak>k</pak>")},
        {"log-in request with nothing set", ZEL_PORTAL_BUILT(LogInRequest, "LogInRequest", { ZelPortalUserProtocolLogInRequestConstruct(x, Heap()); }),
         PortalDoc("LogInRequest", "")},
        {"endpoint link with EID and trIP",
         ZEL_PORTAL_BUILT(LinkEndpointRequest, "LinkEndpointRequest", {
             ZelPortalUserProtocolLinkEndpointRequestConstruct(x, "eid", Heap());
             ZelPortalUserProtocolLinkEndpointRequestSetTrIP(x, "10.0.0.1");
         }),
         PortalDoc("LinkEndpointRequest", "<EID>eid</EID><trIP>10.0.0.1</trIP>")},
        {"token request, validity before endpoint",
         ZEL_PORTAL_BUILT(GenerateAuthTokenRequest, "GenerateAuthTokenRequest", {
             ZelPortalUserProtocolGenerateAuthTokenRequestConstruct(x, 3600, "ep", Heap());
         }),
         PortalDoc("GenerateAuthTokenRequest", "<validityTime>3600</validityTime><endpointId>ep</endpointId>")},
        {"search by entity ID without a filter",
         ZEL_PORTAL_BUILT(SearchByEntityIDRequest, "SearchByEntityIDRequest", { ZelPortalUserProtocolSearchByEntityIDRequestConstruct(x, "e1", Heap()); }),
         PortalDoc("SearchByEntityIDRequest", "<entityID>e1</entityID>")},
        {"contact search without a filter",
         ZEL_PORTAL_BUILT(SearchMyContactsRequest, "SearchMyContactsRequest", { ZelPortalUserProtocolSearchMyContactsRequestConstruct(x, Heap()); }),
         PortalDoc("SearchMyContactsRequest", "")},
        {"invitation text without a room",
         ZEL_PORTAL_BUILT(GetInviteContentRequest, "GetInviteContentRequest", { ZelPortalUserProtocolGetInviteContentRequestConstruct(x, Heap()); }),
         PortalDoc("GetInviteContentRequest", "")},
        {"scheduled room with setPIN only",
         ZEL_PORTAL_BUILT(CreateScheduledRoomRequest, "CreateScheduledRoomRequest", {
             ZelPortalUserProtocolCreateScheduledRoomRequestConstruct(x, Heap());
             ZelPortalUserProtocolCreateScheduledRoomRequestSetSetPIN(x, 1);
         }),
         PortalDoc("CreateScheduledRoomRequest", "<setPIN>true</setPIN>")},
        {"room profiles never set",
         ZEL_PORTAL_BUILT(GetRoomProfilesResponse, "GetRoomProfilesResponse", { ZelPortalUserProtocolGetRoomProfilesResponseConstruct(x, 0, Heap()); }),
         PortalDoc("GetRoomProfilesResponse", "<total>0</total>")},
        {"room lock with a moderator PIN set afterwards",
         ZEL_PORTAL_BUILT(LockRoomRequest, "LockRoomRequest", {
             ZelPortalUserProtocolLockRoomRequestConstruct(x, "r", Heap());
             ZelPortalUserProtocolLockRoomRequestSetModeratorPIN(x, "99");
         }),
         PortalDoc("LockRoomRequest", "<roomID>r</roomID><moderatorPIN>99</moderatorPIN>")},
        {"webcast URL answer with its boolean only",
         ZEL_PORTAL_BUILT(GetWebcastURLResponse, "GetWebcastURLResponse", {
             ZelPortalUserProtocolGetWebcastURLResponseConstruct(x, Heap());
             ZelPortalUserProtocolGetWebcastURLResponseSetHasWebCastPIN(x, 0);
         }),
         PortalDoc("GetWebcastURLResponse", "<hasWebCastPIN>false</hasWebCastPIN>")},
        {"join by conference ID with a PIN",
         ZEL_PORTAL_BUILT(JoinConferenceRequest, "JoinConferenceRequest", {
             ZelPortalUserProtocolJoinConferenceRequestConstruct(x, "c1", Heap());
             ZelPortalUserProtocolJoinConferenceRequestSetPIN(x, "1234");
         }),
         PortalDoc("JoinConferenceRequest", "<conferenceID>c1</conferenceID><PIN>1234</PIN>")},
        {"participants: a count and no entries",
         ZEL_PORTAL_BUILT(GetParticipantsResponse, "GetParticipantsResponse", { ZelPortalUserProtocolGetParticipantsResponseConstruct(x, 0, Heap()); }),
         PortalDoc("GetParticipantsResponse", "<total>0</total>")},
        {"conference ID answer without one",
         ZEL_PORTAL_BUILT(GetConferenceIDResponse, "GetConferenceIDResponse", { ZelPortalUserProtocolGetConferenceIDResponseConstruct(x, Heap()); }),
         PortalDoc("GetConferenceIDResponse", "")},
        {"server-side mute of everybody's audio",
         ZEL_PORTAL_BUILT(MuteAudioServerAllRequest, "muteAudioServerAllRequest", {
             ZelPortalUserProtocolMuteAudioServerAllRequestConstruct(x, "c", 0, Heap());
         }),
         PortalDoc("muteAudioServerAllRequest", "<conferenceID>c</conferenceID><muteState>false</muteState>")},
        {"server-side mute never given a state",
         ZEL_PORTAL_BUILT(MuteVideoServerAllRequest, "muteVideoServerAllRequest", {
             ZelPortalUserProtocolMuteVideoServerAllRequestConstructDefault(x, Heap());
         }),
         PortalDoc("muteVideoServerAllRequest", "<conferenceID></conferenceID><muteState>false</muteState>")},
        {"client-side mute has no state",
         ZEL_PORTAL_BUILT(MuteAudioClientAllRequest, "muteAudioClientAllRequest", {
             ZelPortalUserProtocolMuteAudioClientAllRequestConstruct(x, "c", Heap());
         }),
         PortalDoc("muteAudioClientAllRequest", "<conferenceID>c</conferenceID>")},
        {"raised hand", ZEL_PORTAL_BUILT(RaiseHandRequest, "RaiseHandRequest", { ZelPortalUserProtocolRaiseHandRequestConstruct(x, Heap()); }),
         PortalDoc("RaiseHandRequest", "")},
        {"recording start: prefix and webcast before the PIN",
         ZEL_PORTAL_BUILT(StartRecordingRequest, "StartRecordingRequest", {
             ZelPortalUserProtocolStartRecordingRequestConstruct(x, "c", "rec", 1, Heap());
             ZelPortalUserProtocolStartRecordingRequestSetModeratorPIN(x, "5");
         }),
         PortalDoc("StartRecordingRequest",
             "<conferenceID>c</conferenceID><recorderPrefix>rec</recorderPrefix><webcast>true</webcast><moderatorPIN>5</moderatorPIN>")},
        {"a room and its extension", ZEL_PORTAL_BUILT(CreateRoomRequest, "CreateRoomRequest", { ZelPortalUserProtocolCreateRoomRequestConstruct(x, "n", "42", Heap()); }),
         PortalDoc("CreateRoomRequest", "<name>n</name><extension>42</extension>")},
        {"IPC join: local part and domain",
         ZEL_PORTAL_BUILT(JoinIPCConferenceRequest, "JoinIPCConferenceRequest", {
             ZelPortalUserProtocolJoinIPCConferenceRequestConstruct(x, "room", "example.invalid", Heap());
             ZelPortalUserProtocolJoinIPCConferenceRequestSetReferenceNumber(x, "7");
         }),
         PortalDoc("JoinIPCConferenceRequest", "<local-part>room</local-part><domain>example.invalid</domain><referenceNumber>7</referenceNumber>")},
    };
    // A mismatch does not end the loop, so one run reports every row that differs.
    for (const Row &r : rows) EXPECT_EQ(r.written, r.expected) << r.what;
}

// Absent optional members are absent, not empty: their presence bits stay clear.
TEST(PortalUserRequests, OptionalMembersNeverSetAreAbsent)
{
    // Only pak is given a value, "k"; the four members asked about below are left untouched.
    ZelPortalUserProtocolLogInResponse login;
    // A failed construction ends the test here, before the record is read and before a destruct of
    // a value that was never built.
    ASSERT_NE(ZelPortalUserProtocolLogInResponseConstruct(&login, "k", Heap()), nullptr);
    // Points into the record that login holds, so it may be used only until login is destructed.
    const auto *s0 = &ZelPortalUserProtocolLogInResponseGetImpl_(&login)->content;
    // These checks are non-fatal on purpose of order: a failing one still lets the test reach the
    // destruct below, where a fatal one would return early and leave the value unreleased.
    EXPECT_FALSE(ZelPortalUserProtocolLogInResponseS0HasTmaddress(s0));
    EXPECT_FALSE(ZelPortalUserProtocolLogInResponseS0HasProxyaddress(s0));
    EXPECT_FALSE(ZelPortalUserProtocolLogInResponseS0HasLoctag(s0));
    EXPECT_FALSE(ZelPortalUserProtocolLogInResponseS0HasPak2(s0));
    ZelPortalUserProtocolLogInResponseDestruct(&login);

    // This message has no required member, so its constructor takes the allocator alone and its
    // content starts with nothing present.
    ZelPortalUserProtocolGetConferenceIDResponse id;
    ASSERT_NE(ZelPortalUserProtocolGetConferenceIDResponseConstruct(&id, Heap()), nullptr);
    // The written text of such a message is empty as well, but the bit is what lets a reader tell
    // an absent conferenceID from one that was set to an empty string.
    EXPECT_FALSE(ZelPortalUserProtocolGetConferenceIDResponseS0HasConferenceID(&ZelPortalUserProtocolGetConferenceIDResponseGetImpl_(&id)->content));
    ZelPortalUserProtocolGetConferenceIDResponseDestruct(&id);
}

} // namespace
} // namespace portal_user_requests_test
