// The messages the portal session builds from their required values, and the shapes of the
// catalogue's edge cases, written exactly: optional members only when set, in schema order,
// lists in list order, empty messages as a start tag followed by its end tag.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelPortalUserText.h"

namespace portal_user_requests_test {
namespace {

ZelAllocator *Heap() { return ZelAllocatorGetDefault(); }
const std::string kNs = ZELPORTALUSERPROTOCOL_NAMESPACE;

// The message built by `make`, written as the SOAP body writes it, then released.
template <class T>
std::string Built(const char *element, zeltest::PortalEncodeFn<T> encode, void (*destruct)(T *), const std::function<void(T *)> &make)
{
    T value;
    make(&value);
    const std::string text = zeltest::PortalMessage(encode, &value, element);
    destruct(&value);
    return text;
}

#define ZEL_BUILT(T, element, body)                                                                                    \
    Built<ZelPortalUserProtocol##T>(element, ZelPortalUserProtocol##T##Encode, ZelPortalUserProtocol##T##Destruct,     \
                                    [](ZelPortalUserProtocol##T * x) body)

std::string Doc(const std::string &element, const std::string &content)
{
    return "<" + element + " xmlns=\"" + kNs + "\">" + content + "</" + element + ">";
}

TEST(PortalUserRequests, BuiltMessagesAreWrittenWithTheirMembersOnlyAndInOrder)
{
    struct Row {
        const char *what;
        std::string written, expected;
    } const rows[] = {
        {"log-in response with pak alone",
         ZEL_BUILT(LogInResponse, "LogInResponse", { ZelPortalUserProtocolLogInResponseConstruct(x, "k", Heap()); }),
         Doc("LogInResponse", "<pak>k</pak>")},
        {"log-in request with nothing set", ZEL_BUILT(LogInRequest, "LogInRequest", { ZelPortalUserProtocolLogInRequestConstruct(x, Heap()); }),
         Doc("LogInRequest", "")},
        {"endpoint link with EID and trIP",
         ZEL_BUILT(LinkEndpointRequest, "LinkEndpointRequest", {
             ZelPortalUserProtocolLinkEndpointRequestConstruct(x, "eid", Heap());
             ZelPortalUserProtocolLinkEndpointRequestSetTrIP(x, "10.0.0.1");
         }),
         Doc("LinkEndpointRequest", "<EID>eid</EID><trIP>10.0.0.1</trIP>")},
        {"token request, validity before endpoint",
         ZEL_BUILT(GenerateAuthTokenRequest, "GenerateAuthTokenRequest", {
             ZelPortalUserProtocolGenerateAuthTokenRequestConstruct(x, 3600, "ep", Heap());
         }),
         Doc("GenerateAuthTokenRequest", "<validityTime>3600</validityTime><endpointId>ep</endpointId>")},
        {"search by entity ID without a filter",
         ZEL_BUILT(SearchByEntityIDRequest, "SearchByEntityIDRequest", { ZelPortalUserProtocolSearchByEntityIDRequestConstruct(x, "e1", Heap()); }),
         Doc("SearchByEntityIDRequest", "<entityID>e1</entityID>")},
        {"contact search without a filter",
         ZEL_BUILT(SearchMyContactsRequest, "SearchMyContactsRequest", { ZelPortalUserProtocolSearchMyContactsRequestConstruct(x, Heap()); }),
         Doc("SearchMyContactsRequest", "")},
        {"invitation text without a room",
         ZEL_BUILT(GetInviteContentRequest, "GetInviteContentRequest", { ZelPortalUserProtocolGetInviteContentRequestConstruct(x, Heap()); }),
         Doc("GetInviteContentRequest", "")},
        {"scheduled room with setPIN only",
         ZEL_BUILT(CreateScheduledRoomRequest, "CreateScheduledRoomRequest", {
             ZelPortalUserProtocolCreateScheduledRoomRequestConstruct(x, Heap());
             ZelPortalUserProtocolCreateScheduledRoomRequestSetSetPIN(x, 1);
         }),
         Doc("CreateScheduledRoomRequest", "<setPIN>true</setPIN>")},
        {"room profiles never set",
         ZEL_BUILT(GetRoomProfilesResponse, "GetRoomProfilesResponse", { ZelPortalUserProtocolGetRoomProfilesResponseConstruct(x, 0, Heap()); }),
         Doc("GetRoomProfilesResponse", "<total>0</total>")},
        {"room lock with a moderator PIN set afterwards",
         ZEL_BUILT(LockRoomRequest, "LockRoomRequest", {
             ZelPortalUserProtocolLockRoomRequestConstruct(x, "r", Heap());
             ZelPortalUserProtocolLockRoomRequestSetModeratorPIN(x, "99");
         }),
         Doc("LockRoomRequest", "<roomID>r</roomID><moderatorPIN>99</moderatorPIN>")},
        {"webcast URL answer with its boolean only",
         ZEL_BUILT(GetWebcastURLResponse, "GetWebcastURLResponse", {
             ZelPortalUserProtocolGetWebcastURLResponseConstruct(x, Heap());
             ZelPortalUserProtocolGetWebcastURLResponseSetHasWebCastPIN(x, 0);
         }),
         Doc("GetWebcastURLResponse", "<hasWebCastPIN>false</hasWebCastPIN>")},
        {"join by conference ID with a PIN",
         ZEL_BUILT(JoinConferenceRequest, "JoinConferenceRequest", {
             ZelPortalUserProtocolJoinConferenceRequestConstruct(x, "c1", Heap());
             ZelPortalUserProtocolJoinConferenceRequestSetPIN(x, "1234");
         }),
         Doc("JoinConferenceRequest", "<conferenceID>c1</conferenceID><PIN>1234</PIN>")},
        {"participants: a count and no entries",
         ZEL_BUILT(GetParticipantsResponse, "GetParticipantsResponse", { ZelPortalUserProtocolGetParticipantsResponseConstruct(x, 0, Heap()); }),
         Doc("GetParticipantsResponse", "<total>0</total>")},
        {"conference ID answer without one",
         ZEL_BUILT(GetConferenceIDResponse, "GetConferenceIDResponse", { ZelPortalUserProtocolGetConferenceIDResponseConstruct(x, Heap()); }),
         Doc("GetConferenceIDResponse", "")},
        {"server-side mute of everybody's audio",
         ZEL_BUILT(MuteAudioServerAllRequest, "muteAudioServerAllRequest", {
             ZelPortalUserProtocolMuteAudioServerAllRequestConstruct(x, "c", 0, Heap());
         }),
         Doc("muteAudioServerAllRequest", "<conferenceID>c</conferenceID><muteState>false</muteState>")},
        {"server-side mute never given a state",
         ZEL_BUILT(MuteVideoServerAllRequest, "muteVideoServerAllRequest", {
             ZelPortalUserProtocolMuteVideoServerAllRequestConstructDefault(x, Heap());
         }),
         Doc("muteVideoServerAllRequest", "<conferenceID></conferenceID><muteState>false</muteState>")},
        {"client-side mute has no state",
         ZEL_BUILT(MuteAudioClientAllRequest, "muteAudioClientAllRequest", {
             ZelPortalUserProtocolMuteAudioClientAllRequestConstruct(x, "c", Heap());
         }),
         Doc("muteAudioClientAllRequest", "<conferenceID>c</conferenceID>")},
        {"raised hand", ZEL_BUILT(RaiseHandRequest, "RaiseHandRequest", { ZelPortalUserProtocolRaiseHandRequestConstruct(x, Heap()); }),
         Doc("RaiseHandRequest", "")},
        {"recording start: prefix and webcast before the PIN",
         ZEL_BUILT(StartRecordingRequest, "StartRecordingRequest", {
             ZelPortalUserProtocolStartRecordingRequestConstruct(x, "c", "rec", 1, Heap());
             ZelPortalUserProtocolStartRecordingRequestSetModeratorPIN(x, "5");
         }),
         Doc("StartRecordingRequest",
             "<conferenceID>c</conferenceID><recorderPrefix>rec</recorderPrefix><webcast>true</webcast><moderatorPIN>5</moderatorPIN>")},
        {"a room and its extension", ZEL_BUILT(CreateRoomRequest, "CreateRoomRequest", { ZelPortalUserProtocolCreateRoomRequestConstruct(x, "n", "42", Heap()); }),
         Doc("CreateRoomRequest", "<name>n</name><extension>42</extension>")},
        {"IPC join: local part and domain",
         ZEL_BUILT(JoinIPCConferenceRequest, "JoinIPCConferenceRequest", {
             ZelPortalUserProtocolJoinIPCConferenceRequestConstruct(x, "room", "example.invalid", Heap());
             ZelPortalUserProtocolJoinIPCConferenceRequestSetReferenceNumber(x, "7");
         }),
         Doc("JoinIPCConferenceRequest", "<local-part>room</local-part><domain>example.invalid</domain><referenceNumber>7</referenceNumber>")},
    };
    for (const Row &r : rows) EXPECT_EQ(r.written, r.expected) << r.what;
}

// Absent optional members are absent, not empty: their presence bits stay clear.
TEST(PortalUserRequests, OptionalMembersNeverSetAreAbsent)
{
    ZelPortalUserProtocolLogInResponse login;
    ASSERT_NE(ZelPortalUserProtocolLogInResponseConstruct(&login, "k", Heap()), nullptr);
    const auto *s0 = &ZelPortalUserProtocolLogInResponseGetImpl_(&login)->content;
    EXPECT_FALSE(ZelPortalUserProtocolLogInResponseS0HasTmaddress(s0));
    EXPECT_FALSE(ZelPortalUserProtocolLogInResponseS0HasProxyaddress(s0));
    EXPECT_FALSE(ZelPortalUserProtocolLogInResponseS0HasLoctag(s0));
    EXPECT_FALSE(ZelPortalUserProtocolLogInResponseS0HasPak2(s0));
    ZelPortalUserProtocolLogInResponseDestruct(&login);

    ZelPortalUserProtocolGetConferenceIDResponse id;
    ASSERT_NE(ZelPortalUserProtocolGetConferenceIDResponseConstruct(&id, Heap()), nullptr);
    EXPECT_FALSE(ZelPortalUserProtocolGetConferenceIDResponseS0HasConferenceID(&ZelPortalUserProtocolGetConferenceIDResponseGetImpl_(&id)->content));
    ZelPortalUserProtocolGetConferenceIDResponseDestruct(&id);
}

} // namespace
} // namespace portal_user_requests_test
