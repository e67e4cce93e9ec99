// Written user-service messages read by a validating reader that is not ours: xmllint checks
// every document against the schema they are generated from (the fault detail inside a SOAP
// fault element of a small wrapping schema), and refuses a document that breaks it. The
// runtime's parser reads every one back through the generated records.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelPortalUserText.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace portal_user_peer_test {
namespace {

// Faults writes this namespace on the s:Fault element and the first test uses it as the target
// namespace of the wrapping schema. The two must agree, since xmllint looks up the root element by
// namespace and name and would otherwise find no declaration for Fault.
const char *const kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";

// Values built here and values returned by the parser use this one allocator, so the Heap() given
// to destroy in the read-back test matches the one given to ZelXsdParseBuffer.
ZelAllocator *Heap() { return ZelAllocatorGetDefault(); }

// One written document and what is needed to check it. Documents from Message carry a schema and a
// rewrite function, while those from Faults have a null schema and an empty rewrite. Fault
// documents therefore fit the xmllint check but not the read-back test, which dereferences schema
// and calls rewrite; calling an empty std::function throws.
struct Doc {
    // Labels the document in failure messages; for those made by Message it is also the name of
    // the root element.
    std::string what;
    std::string text;
    const ZelXsdSchema *schema = nullptr;                // documents of this element alone
    // The type is erased so that documents of different message types fit in one vector. The
    // pointer passed in must address the same record type the document was made from, because the
    // lambda casts it back without a check.
    std::function<std::string(const void *)> rewrite; // writes a parsed value again
};

// Builds a value with `make`, writes it as the SOAP body does and releases it.
template <class T>
Doc Message(const char *element, ZelBool (*encode)(const T *, const char *, const char *, const char *, const char *,
                                                   ZelUint32, ZelString *),
            void (*destruct)(T *), const ZelXsdSchema *schema, const std::function<void(T *)> &make)
{
    // The value starts out uninitialised, so make has to run the type's constructor function
    // before it calls a setter on it.
    T value;
    make(&value);
    // The text is produced while the value is still alive. The rewrite lambda captures the encode
    // function and the element pointer, not the value, so it stays usable after the destruct
    // below. The element name is kept as a bare pointer and must outlive the Doc, which the string
    // literals passed in do.
    Doc d{element, zeltest::PortalMessage(encode, &value, element), schema,
          [encode, element](const void *v) { return zeltest::PortalMessage(encode, static_cast<const T *>(v), element); }};
    destruct(&value);
    return d;
}

// Builds a string vector that the caller owns: v is returned without being destructed, and callers
// destruct it once they have handed it on. An empty list gives a constructed, empty vector.
ZelVector_ZelString Strings(std::initializer_list<const char *> texts)
{
    ZelVector_ZelString v;
    ZelVector_ZelStringConstruct(&v, Heap());
    for (const char *t : texts) {
        // Each temporary is destructed straight after the push, so the loop relies on the vector
        // keeping its own hold on the text.
        ZelString s;
        ZelStringConstructCStr(&s, t, Heap());
        ZelVector_ZelStringPushBack(&v, &s);
        ZelStringDestruct(&s);
    }
    return v;
}

// Pastes T into the names of the record type, its encode and destruct functions and its schema,
// and turns body into a lambda whose parameter is x. The lambda captures nothing, so a body can
// use x, its own locals and namespace-level names such as Heap(). Braces do not protect commas
// from the preprocessor: a comma in body outside parentheses, as in "int a, b;", would split it
// into an extra macro argument. T is spelled out because it cannot be deduced from a lambda passed
// as a std::function.
#define PORTAL_MESSAGE(T, element, body)                                                                             \
    Message<ZelPortalUserProtocol##T>(element, ZelPortalUserProtocol##T##Encode, ZelPortalUserProtocol##T##Destruct, \
                                      &ZelPortalUserProtocol##T##Schema, [](ZelPortalUserProtocol##T * x) body)

// Builds the documents afresh on each call, and both tests call it. A new entry needs the expected
// count in the xmllint test raised, and its text must not contain "!", which that test takes as
// the mark of a failed write. Bodies destruct their nested values before they return, but Message
// writes the outer value afterwards, so setters, constructors and PushBack must keep their own
// hold on what they are given.
std::vector<Doc> Documents()
{
    std::vector<Doc> docs;
    // The "<" in the second text has to be escaped on writing. Left raw it would start a tag and
    // the document would not even be well formed.
    docs.push_back(PORTAL_MESSAGE(UnmuteAudioRequest, "UnmuteAudioRequest",
                                  { ZelPortalUserProtocolUnmuteAudioRequestConstruct(x, "1234", "a<b", Heap()); }));
    // The PIN consists of the characters XML treats specially: double quote, ampersand, apostrophe
    // and greater-than. The read-back test then requires the parser to undo the escaping exactly,
    // or the rewritten text would differ.
    docs.push_back(PORTAL_MESSAGE(StopVideoRequest, "StopVideoRequest", {
        ZelPortalUserProtocolStopVideoRequestConstruct(x, "c", "p", Heap());
        ZelPortalUserProtocolStopVideoRequestSetModeratorPIN(x, "\"&'>");
    }));
    // Combines a negative number, a list of filled entities and one nearly empty entity, so that
    // both the presence and the absence of optional members are written in one document.
    docs.push_back(PORTAL_MESSAGE(GetParticipantsResponse, "GetParticipantsResponse", {
        ZelPortalUserProtocolGetParticipantsResponseConstruct(x, 3, Heap());
        ZelPortalUserProtocolGetParticipantsResponseSetRecorderID(x, -7);
        ZelPortalUserProtocolGetParticipantsResponseSetRecorderName(x, "rec");
        ZelPortalUserProtocolGetParticipantsResponseSetPaused(x, 2);
        ZelPortalUserProtocolGetParticipantsResponseSetWebcast(x, 0);
        ZelVector_ZelPortalUserProtocolEntity list;
        ZelVector_ZelPortalUserProtocolEntityConstruct(&list, Heap());
        for (int i = 0; i < 3; ++i) {
            // If the helper cannot fill the entity, the iteration skips both the push and the
            // destruct, so e is destructed only after it was built. The index i is passed along to
            // the helper for each entity.
            ZelPortalUserProtocolEntity e;
            if (!zeltest::PortalFullEntity(&e, i, Heap())) continue;
            ZelVector_ZelPortalUserProtocolEntityPushBack(&list, &e);
            ZelPortalUserProtocolEntityDestruct(&e);
        }
        ZelPortalUserProtocolEntity bare;
        ZelPortalUserProtocolEntityConstruct(&bare, "e", ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Legacy, "", "", Heap());
        ZelVector_ZelPortalUserProtocolEntityPushBack(&list, &bare);
        ZelPortalUserProtocolEntityDestruct(&bare);
        ZelPortalUserProtocolGetParticipantsResponseSetEntity(x, &list);
        ZelVector_ZelPortalUserProtocolEntityDestruct(&list);
    }));
    // The filter is a nested record: it is completed first, then attached to the request, then
    // destructed. Changes have to be made before SetFilter to be sure of reaching the request.
    docs.push_back(PORTAL_MESSAGE(GetParticipantsRequest, "GetParticipantsRequest", {
        ZelPortalUserProtocolGetParticipantsRequestConstruct(x, "c1", Heap());
        ZelPortalUserProtocolFilter f;
        ZelPortalUserProtocolFilterConstruct(&f, Heap());
        ZelPortalUserProtocolFilterSetStart(&f, 0);
        ZelPortalUserProtocolFilterSetLimit(&f, 50);
        ZelPortalUserProtocolFilterSetSortBy(&f, "displayName");
        ZelPortalUserProtocolFilterSetDir(&f, ZEL_PORTALUSERPROTOCOL_SORTDIR_ASC);
        ZelPortalUserProtocolFilterSetEntityType(&f, ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Room);
        ZelPortalUserProtocolFilterSetQuery(&f, "q");
        ZelPortalUserProtocolGetParticipantsRequestSetFilter(x, &f);
        ZelPortalUserProtocolFilterDestruct(&f);
        ZelPortalUserProtocolGetParticipantsRequestSetModeratorPIN(x, "1");
    }));
    // Here the participant is destructed after the list that was filled from it, the reverse of
    // most other bodies. Both orders work because each value is destructed on its own.
    docs.push_back(PORTAL_MESSAGE(GetLectureModeParticipantsResponse, "GetLectureModeParticipantsResponse", {
        ZelPortalUserProtocolGetLectureModeParticipantsResponseConstruct(x, 1, Heap());
        ZelPortalUserProtocolGetLectureModeParticipantsResponseSetLectureMode(x, 1);
        ZelPortalUserProtocolLectureModeParticipant p;
        ZelPortalUserProtocolLectureModeParticipantConstruct(&p, "e", "p", ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Member, "n", "1",
                                                             Heap());
        ZelPortalUserProtocolLectureModeParticipantSetHandRaised(&p, 1);
        ZelPortalUserProtocolLectureModeParticipantSetPresenter(&p, 0);
        ZelVector_ZelPortalUserProtocolLectureModeParticipant list;
        ZelVector_ZelPortalUserProtocolLectureModeParticipantConstruct(&list, Heap());
        ZelVector_ZelPortalUserProtocolLectureModeParticipantPushBack(&list, &p);
        ZelPortalUserProtocolGetLectureModeParticipantsResponseSetLectureModeParticipant(x, &list);
        ZelVector_ZelPortalUserProtocolLectureModeParticipantDestruct(&list);
        ZelPortalUserProtocolLectureModeParticipantDestruct(&p);
    }));
    docs.push_back(PORTAL_MESSAGE(JoinConferenceRequest, "JoinConferenceRequest", {
        ZelPortalUserProtocolJoinConferenceRequestConstruct(x, "c1", Heap());
        ZelPortalUserProtocolJoinConferenceRequestSetPIN(x, "0000");
        ZelPortalUserProtocolJoinConferenceRequestSetReferenceNumber(x, "r");
    }));
    docs.push_back(PORTAL_MESSAGE(JoinConferenceResponse, "JoinConferenceResponse",
                                  { ZelPortalUserProtocolJoinConferenceResponseConstruct(x, ZEL_PORTALUSERPROTOCOL_OK_OK, Heap()); }));
    // The group value c is built on its own, with Invite as the one member set, and attached
    // through SetC0. It may be constructed before x, but SetC0 has to come after both
    // constructors. The address uses the reserved "invalid" domain, so it can belong to nobody.
    docs.push_back(PORTAL_MESSAGE(DirectCallRequest, "DirectCallRequest", {
        ZelPortalUserProtocolDirectCallRequestS0C0 c;
        ZelPortalUserProtocolDirectCallRequestS0C0ConstructDefault(&c, Heap());
        ZelPortalUserProtocolDirectCallRequestS0C0SetInvite(&c, "guest@example.invalid");
        ZelPortalUserProtocolDirectCallRequestConstruct(x, "e", Heap());
        ZelPortalUserProtocolDirectCallRequestSetC0(x, &c);
        ZelPortalUserProtocolDirectCallRequestS0C0Destruct(&c);
    }));
    docs.push_back(PORTAL_MESSAGE(InviteToConferenceRequest, "InviteToConferenceRequest",
                                  { ZelPortalUserProtocolInviteToConferenceRequestConstruct(x, "c", "e", Heap()); }));
    docs.push_back(PORTAL_MESSAGE(CancelOutboundCallRequest, "CancelOutboundCallRequest",
                                  { ZelPortalUserProtocolCancelOutboundCallRequestConstruct(x, "c", "e", Heap()); }));
    // No member is given a value here. Such a request must still validate, and the parser must
    // return a record for it rather than null.
    docs.push_back(PORTAL_MESSAGE(GetConferenceIDRequest, "GetConferenceIDRequest",
                                  { ZelPortalUserProtocolGetConferenceIDRequestConstruct(x, Heap()); }));
    docs.push_back(PORTAL_MESSAGE(StopLectureModeResponse, "StopLectureModeResponse",
                                  { ZelPortalUserProtocolStopLectureModeResponseConstructDefault(x, Heap()); }));
    docs.push_back(PORTAL_MESSAGE(GetLectureModeParticipantsRequest, "GetLectureModeParticipantsRequest",
                                  { ZelPortalUserProtocolGetLectureModeParticipantsRequestConstruct(x, "c", Heap()); }));
    docs.push_back(PORTAL_MESSAGE(DeleteRoomRequest, "DeleteRoomRequest",
                                  { ZelPortalUserProtocolDeleteRoomRequestConstructDefault(x, Heap()); }));
    docs.push_back(PORTAL_MESSAGE(CreateWebcastPINRequest, "CreateWebcastPINRequest",
                                  { ZelPortalUserProtocolCreateWebcastPINRequestConstruct(x, "room", "1234", Heap()); }));
    // Without escaping, "<w>" inside the password would be read as the start of a child element
    // that is never closed.
    docs.push_back(PORTAL_MESSAGE(UpdatePasswordRequest, "UpdatePasswordRequest",
                                  { ZelPortalUserProtocolUpdatePasswordRequestConstruct(x, "p<w>", Heap()); }));
    // Writes four options with codes 0 to 3, the last of which also carries open content. The
    // response constructor takes the list, so the list has to be filled before x is constructed.
    docs.push_back(PORTAL_MESSAGE(RoomAccessOptionsResponse, "RoomAccessOptionsResponse", {
        ZelVector_ZelPortalUserProtocolRoomAccessOption list;
        ZelVector_ZelPortalUserProtocolRoomAccessOptionConstruct(&list, Heap());
        for (ZelUint32 code = 0; code < 4; ++code) {
            ZelPortalUserProtocolRoomAccessOption o;
            ZelPortalUserProtocolRoomAccessOptionConstruct(&o, code, "v", Heap());
            // Each string is a whole XML element for the open content, not plain text. Both name
            // the same element, hint in the same namespace, once through a default declaration and
            // once through a prefix. Each declares its own namespace and so does not depend on the
            // surrounding document. The read-back test compares text, so both spellings must
            // survive parsing and writing.
            ZelVector_ZelString any = Strings({"<hint xmlns=\"urn:tesmo:test:open\">1</hint>", "<o:hint xmlns:o=\"urn:tesmo:test:open\">2</o:hint>"});
            // For codes 0 to 2 the vector is built and then released unused, which keeps construct
            // and destruct paired on every pass.
            if (code == 3) ZelPortalUserProtocolRoomAccessOptionSetAny(&o, &any);
            ZelVector_ZelStringDestruct(&any);
            ZelVector_ZelPortalUserProtocolRoomAccessOptionPushBack(&list, &o);
            ZelPortalUserProtocolRoomAccessOptionDestruct(&o);
        }
        ZelPortalUserProtocolRoomAccessOptionsResponseConstruct(x, &list, Heap());
        ZelVector_ZelPortalUserProtocolRoomAccessOptionDestruct(&list);
    }));
    // The same profile is pushed twice, so the document holds two equal siblings and reading back
    // must not merge them.
    docs.push_back(PORTAL_MESSAGE(GetRoomProfilesResponse, "GetRoomProfilesResponse", {
        ZelPortalUserProtocolGetRoomProfilesResponseConstruct(x, 2, Heap());
        ZelVector_ZelPortalUserProtocolRoomProfile list;
        ZelVector_ZelPortalUserProtocolRoomProfileConstruct(&list, Heap());
        ZelPortalUserProtocolRoomProfile p;
        ZelPortalUserProtocolRoomProfileConstruct(&p, "wide", "16:9", Heap());
        ZelVector_ZelPortalUserProtocolRoomProfilePushBack(&list, &p);
        ZelVector_ZelPortalUserProtocolRoomProfilePushBack(&list, &p);
        ZelPortalUserProtocolRoomProfileDestruct(&p);
        ZelPortalUserProtocolGetRoomProfilesResponseSetRoomProfile(x, &list);
        ZelVector_ZelPortalUserProtocolRoomProfileDestruct(&list);
    }));
    // The response holds a single profile passed to its constructor, not a list, so p must be
    // complete before x is constructed.
    docs.push_back(PORTAL_MESSAGE(GetRoomProfileResponse, "GetRoomProfileResponse", {
        ZelPortalUserProtocolRoomProfile p;
        ZelPortalUserProtocolRoomProfileConstruct(&p, "tall", "9:16", Heap());
        ZelPortalUserProtocolGetRoomProfileResponseConstruct(x, &p, Heap());
        ZelPortalUserProtocolRoomProfileDestruct(&p);
    }));
    docs.push_back(PORTAL_MESSAGE(GetRecordingProfilesResponse, "GetRecordingProfilesResponse", {
        ZelPortalUserProtocolGetRecordingProfilesResponseConstruct(x, 2, Heap());
        ZelVector_ZelPortalUserProtocolRecorder list;
        ZelVector_ZelPortalUserProtocolRecorderConstruct(&list, Heap());
        ZelPortalUserProtocolRecorder r;
        ZelPortalUserProtocolRecorderConstruct(&r, "rec", "recorder", Heap());
        ZelVector_ZelPortalUserProtocolRecorderPushBack(&list, &r);
        ZelPortalUserProtocolRecorderDestruct(&r);
        ZelPortalUserProtocolGetRecordingProfilesResponseSetRecorder(x, &list);
        ZelVector_ZelPortalUserProtocolRecorderDestruct(&list);
    }));
    // The endpoint identifier and the feature list go in through the constructor, and the device
    // model is added by a setter, which needs x to be constructed already.
    docs.push_back(PORTAL_MESSAGE(SetEndpointDetailsRequest, "SetEndpointDetailsRequest", {
        ZelVector_ZelPortalUserProtocolEndpointFeature list;
        ZelVector_ZelPortalUserProtocolEndpointFeatureConstruct(&list, Heap());
        ZelPortalUserProtocolEndpointFeature f;
        ZelPortalUserProtocolEndpointFeatureConstruct(&f, "recording", 1, Heap());
        ZelVector_ZelPortalUserProtocolEndpointFeaturePushBack(&list, &f);
        ZelPortalUserProtocolEndpointFeatureDestruct(&f);
        ZelPortalUserProtocolSetEndpointDetailsRequestConstruct(x, "eid", &list, Heap());
        ZelPortalUserProtocolSetEndpointDetailsRequestSetDeviceModel(x, "pc");
        ZelVector_ZelPortalUserProtocolEndpointFeatureDestruct(&list);
    }));
    docs.push_back(PORTAL_MESSAGE(LinkEndpointRequest, "LinkEndpointRequest", {
        ZelPortalUserProtocolLinkEndpointRequestConstruct(x, "eid", Heap());
        ZelPortalUserProtocolLinkEndpointRequestSetTrIP(x, "192.0.2.1");
        ZelPortalUserProtocolLinkEndpointRequestSetApplicationOs(x, "linux");
    }));
    // Passes two identifiers as a string vector; the second holds an ampersand, so escaping is
    // also checked for texts inside a list.
    docs.push_back(PORTAL_MESSAGE(GetEntityByEntityIDRequest, "GetEntityByEntityIDRequest", {
        ZelVector_ZelString ids = Strings({"1", "2&3"});
        ZelPortalUserProtocolGetEntityByEntityIDRequestConstruct(x, &ids, Heap());
        ZelVector_ZelStringDestruct(&ids);
    }));
    docs.push_back(PORTAL_MESSAGE(LogInRequest, "LogInRequest", {
        ZelPortalUserProtocolLogInRequestConstruct(x, Heap());
        ZelPortalUserProtocolLogInRequestSetClientType(x, ZEL_PORTALUSERPROTOCOL_CLIENTTYPE_D);
    }));
    // The status is passed as an enumeration value. The writer must turn it into a word the schema
    // allows, and the parser must map that word back to the same value.
    docs.push_back(PORTAL_MESSAGE(MyEndpointStatusResponse, "MyEndpointStatusResponse", {
        ZelPortalUserProtocolMyEndpointStatusResponseConstruct(x, ZEL_PORTALUSERPROTOCOL_MEMBERSTATUS_RingNoAnswer, Heap());
    }));
    // Uses the same filled entity as the participants list, here with index 9 and as a direct
    // member of the response.
    docs.push_back(PORTAL_MESSAGE(MyAccountResponse, "MyAccountResponse", {
        ZelPortalUserProtocolEntity e;
        zeltest::PortalFullEntity(&e, 9, Heap());
        ZelPortalUserProtocolMyAccountResponseConstruct(x, &e, Heap());
        ZelPortalUserProtocolEntityDestruct(&e);
    }));
    // The feature is given the flag 0, where the endpoint feature above has 1, so the two
    // documents cover both values of a feature flag.
    docs.push_back(PORTAL_MESSAGE(GetPortalFeaturesResponse, "GetPortalFeaturesResponse", {
        ZelVector_ZelPortalUserProtocolPortalFeature list;
        ZelVector_ZelPortalUserProtocolPortalFeatureConstruct(&list, Heap());
        ZelPortalUserProtocolPortalFeature f;
        ZelPortalUserProtocolPortalFeatureConstruct(&f, "lecture", 0, Heap());
        ZelVector_ZelPortalUserProtocolPortalFeaturePushBack(&list, &f);
        ZelPortalUserProtocolPortalFeatureDestruct(&f);
        ZelPortalUserProtocolGetPortalFeaturesResponseConstruct(x, &list, Heap());
        ZelVector_ZelPortalUserProtocolPortalFeatureDestruct(&list);
    }));
    // The element name starts with a lower-case letter while the record type starts with a
    // capital, which is why PORTAL_MESSAGE takes the two separately. XML names are case-sensitive,
    // so the element must keep this spelling. The nested values are built from the inside out:
    // attempt into attempts, attempts into banner, banner into x.
    docs.push_back(PORTAL_MESSAGE(GetLoginAndWelcomeBannerResponse, "getLoginAndWelcomeBannerResponse", {
        ZelPortalUserProtocolLoginAttempt attempt;
        ZelPortalUserProtocolLoginAttemptConstruct(&attempt, "ok", "192.0.2.9", "2026-12-17T10:00:00Z", Heap());
        ZelVector_ZelPortalUserProtocolLoginAttempt attempts;
        ZelVector_ZelPortalUserProtocolLoginAttemptConstruct(&attempts, Heap());
        ZelVector_ZelPortalUserProtocolLoginAttemptPushBack(&attempts, &attempt);
        ZelPortalUserProtocolLoginAttemptDestruct(&attempt);
        ZelPortalUserProtocolWelcomeBannerContent banner;
        ZelPortalUserProtocolWelcomeBannerContentConstruct(&banner, Heap());
        ZelPortalUserProtocolWelcomeBannerContentSetWelcomeBannerText(&banner, "hello");
        ZelPortalUserProtocolWelcomeBannerContentSetLoginAttempt(&banner, &attempts);
        ZelPortalUserProtocolWelcomeBannerContentSetWelcomeBannerPasswordExpiryDate(&banner, "never");
        ZelVector_ZelPortalUserProtocolLoginAttemptDestruct(&attempts);
        ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseConstruct(x, Heap());
        ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseSetLoginBannerText(x, "login");
        ZelPortalUserProtocolGetLoginAndWelcomeBannerResponseSetWelcomeBannerContent(x, &banner);
        ZelPortalUserProtocolWelcomeBannerContentDestruct(&banner);
    }));
    return docs;
}

// The fault detail of every kind (and the empty one) inside a SOAP fault element.
std::vector<Doc> Faults()
{
    // One detail value is changed step by step, and each step is written out before the next
    // change. The order of the statements therefore decides which state a document shows.
    std::vector<Doc> docs;
    ZelPortalUserProtocolErrorMessageDetail d;
    ZelPortalUserProtocolErrorMessageDetailConstruct(&d, Heap());
    // Captures d by reference and writes its state at the moment of the call. The outer Fault tags
    // are joined on as text, while the detail element between them comes from the generated
    // encoder. The null schema and empty rewrite mark the result as unsuited to the read-back
    // test.
    const auto wrap = [&](const std::string &what) {
        return Doc{what, std::string("<s:Fault xmlns:s=\"") + kSoapNs + "\">" +
                             zeltest::PortalWrite(ZelPortalUserProtocolErrorMessageDetailEncode, &d, "detail", "", kSoapNs) +
                             "</s:Fault>",
                   nullptr, {}};
    };
    docs.push_back(wrap("empty detail"));
    ZelPortalUserProtocolErrorMessageParam fault;
    ZelPortalUserProtocolErrorMessageParamConstructDefault(&fault, Heap());
    // The fault setters work on the content group inside the detail, which is reached here through
    // the detail's implementation record; the cast drops the const on that path. The pointer
    // refers into d and must not be used once d is destructed.
    auto *group = const_cast<ZelPortalUserProtocolErrorMessageDetailC0 *>(&ZelPortalUserProtocolErrorMessageDetailGetImpl_(&d)->content);
    // The parameter was built with defaults and no message set, so this document shows that a
    // fault without a message satisfies the schema.
    ZelPortalUserProtocolErrorMessageDetailC0SetPrefixNotConfiguredException(group, &fault);
    docs.push_back(wrap("fault without a message"));
    ZelPortalUserProtocolErrorMessageParamSetErrorMessage(&fault, "x");
    ZelPortalUserProtocolErrorMessageDetailC0SetGeneralFault(group, &fault);
    docs.push_back(wrap("fault with a message"));
    ZelPortalUserProtocolErrorMessageParamDestruct(&fault);
    ZelPortalUserProtocolErrorMessageDetailDestruct(&d);
    return docs;
}

// Returns true when xmllint exits normally with status 0. False does not tell an invalid document
// from an unreadable file, a schema that fails to load or a command that could not run, and the
// reason is discarded with stderr. Both paths go into a shell command unquoted, so they must not
// contain spaces or shell characters. The --nonet option keeps xmllint from fetching anything over
// the network.
bool Valid(const std::string &schema, const std::string &file)
{
    const int status = std::system(("/usr/bin/xmllint --noout --nonet --schema " + schema + " " + file + " 2>/dev/null").c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PortalUserPeers, XmllintValidatesEveryWrittenMessageAndFaultDetail)
{
    // Tests the same absolute path that Valid runs, so the two have to be changed together.
    ZEL_REQUIRE_PEER(access("/usr/bin/xmllint", X_OK) == 0, "xmllint (Debian package libxml2-utils)");
    ZelTempDir dir("zelportal");
    const std::vector<Doc> docs = Documents();
    // Guards against a document being dropped from Documents unnoticed, as the loop below would
    // simply check fewer.
    ASSERT_EQ(docs.size(), 28u);
    for (std::size_t i = 0; i < docs.size(); ++i) {
        ASSERT_EQ(docs[i].text.find("!"), std::string::npos) << docs[i].what; // every write succeeded
        const std::string file = dir.Path("message" + std::to_string(i) + ".xml");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before xmllint opens the file. A named stream still open here could leave xmllint a
        // partial document.
        std::ofstream(file) << docs[i].text;
        EXPECT_TRUE(Valid(ZEL_PORTAL_USER_SCHEMA, file)) << docs[i].what << ": " << docs[i].text;
    }

    // A SOAP fault whose "detail" has the fault detail's type.
    const std::string wrapper = dir.Path("fault.xsd");
    // The Fault element is qualified by the target namespace, while detail is declared unqualified
    // and so must appear without a namespace, as SOAP 1.1 has it. The type of detail comes from
    // the imported user schema. An import location is resolved against the file that contains it,
    // so a relative schema path would be looked up in the temporary directory.
    std::ofstream(wrapper) << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:u=\""
                           << ZELPORTALUSERPROTOCOL_NAMESPACE << "\" targetNamespace=\"" << kSoapNs
                           << "\" elementFormDefault=\"qualified\"><xs:import namespace=\""
                           << ZELPORTALUSERPROTOCOL_NAMESPACE << "\" schemaLocation=\"" << ZEL_PORTAL_USER_SCHEMA
                           << "\"/><xs:element name=\"Fault\"><xs:complexType><xs:sequence><xs:element name=\"detail\" "
                              "form=\"unqualified\" type=\"u:ErrorMessageDetail\"/></xs:sequence></xs:complexType>"
                              "</xs:element></xs:schema>";
    for (const Doc &d : Faults()) {
        // The same file name serves each fault in turn. Opening the stream truncates the file, so
        // nothing of the previous document remains.
        const std::string file = dir.Path("fault.xml");
        std::ofstream(file) << d.text;
        EXPECT_TRUE(Valid(wrapper, file)) << d.what << ": " << d.text;
    }

    // The check has teeth: members out of order, or without the namespace, are refused.
    const std::string ns = ZELPORTALUSERPROTOCOL_NAMESPACE;
    // Each document breaks one rule: the first has the namespace but puts participantID before
    // conferenceID, the second has the right order but no namespace. Both list entries must be
    // std::string, since the element type of a braced list in a range-for is deduced and a bare
    // literal beside a string would not compile.
    for (const std::string &bad :
         {"<UnmuteAudioRequest xmlns=\"" + ns + "\"><participantID>p</participantID><conferenceID>c</conferenceID></UnmuteAudioRequest>",
          std::string("<UnmuteAudioRequest><conferenceID>c</conferenceID><participantID>p</participantID></UnmuteAudioRequest>")}) {
        const std::string file = dir.Path("bad.xml");
        std::ofstream(file) << bad;
        EXPECT_FALSE(Valid(ZEL_PORTAL_USER_SCHEMA, file)) << bad;
    }
}

// The runtime's schema-driven parser reads each written message through the generated records
// (texts handed to the setters as C strings, numbers, booleans and enumerations by value) back to
// a value that is written the same.
TEST(PortalUserPeers, EveryWrittenMessageReadsBackToTheSameText)
{
    // The XML runtime is set up before the first parse and shut down after the last value has been
    // destroyed.
    ASSERT_TRUE(ZelXmlInitialize());
    for (const Doc &d : Documents()) {
        // The parser returns an untyped pointer to a new record, which this test owns and has to
        // destroy. The schema taken from the same Doc ensures that the record is of the type
        // rewrite expects.
        void *value = ZelXsdParseBuffer(d.text.data(), d.text.size(), d.schema, Heap());
        ASSERT_NE(value, nullptr) << d.what << ": " << d.text;
        // Comparing texts avoids a comparison function for each record type: a member that the
        // parser loses or alters shows up as a difference from the first writing. It has to happen
        // before the value is destroyed.
        EXPECT_EQ(d.rewrite(value), d.text) << d.what;
        // Each message schema describes a single element, so entry 0 is the one that was parsed
        // and its destroy function fits the value.
        d.schema->elements[0]->destroy(value, Heap());
    }
    ZelXmlUninitialize();
}

} // namespace
} // namespace portal_user_peer_test
