#include "Portal/ZelPortalSoapRequest.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Os/ZelLog.h"
#include "Portal/ZelPortalHttpClient.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSoapExchange.h"
#include "Utils/ZelBase64.h"

namespace {

constexpr const char *kSoapFile = "Portal/ZelPortalSoapRequest";

using zelportal::Cat;

using zelportal::Str;

// The body choice of one generic operation, built from its command payload.
using BodyBuilder = bool (*)(ZelPortalSoapBodyTypeC0 *choice, void *payload, ZelAllocator *allocator);

// Constructs the request from up to two texts, copies it into the choice and releases it.
#define ZEL_SOAP_ONE(Name, first)                                                                                      \
    [](ZelPortalSoapBodyTypeC0 *choice, void *payload, ZelAllocator *allocator) -> bool {                              \
        ZelPortalUserProtocol##Name##Request r;                                                                        \
        if (ZelPortalUserProtocol##Name##RequestConstruct(&r, first, allocator) == nullptr) return false;              \
        const bool set = ZelPortalSoapBodyTypeC0Set##Name##Request(choice, &r) != nullptr;                             \
        ZelPortalUserProtocol##Name##RequestDestruct(&r);                                                              \
        (void)payload;                                                                                                 \
        return set;                                                                                                    \
    }
#define ZEL_SOAP_TWO(Name, first, second)                                                                              \
    [](ZelPortalSoapBodyTypeC0 *choice, void *payload, ZelAllocator *allocator) -> bool {                              \
        ZelPortalUserProtocol##Name##Request r;                                                                        \
        if (ZelPortalUserProtocol##Name##RequestConstruct(&r, first, second, allocator) == nullptr) return false;      \
        const bool set = ZelPortalSoapBodyTypeC0Set##Name##Request(choice, &r) != nullptr;                             \
        ZelPortalUserProtocol##Name##RequestDestruct(&r);                                                              \
        (void)payload;                                                                                                 \
        return set;                                                                                                    \
    }

#define P(Type) (static_cast<Type *>(payload))

struct Operation {
    const char *name;
    BodyBuilder build;
};

const Operation kOperations[] = {
    {"createRoom", ZEL_SOAP_TWO(CreateRoom, Str(&P(ZelPortalSessionCreateRoomPayload)->name),
                                Str(&P(ZelPortalSessionCreateRoomPayload)->extension))},
    {"deleteRoom", ZEL_SOAP_ONE(DeleteRoom, Str(&P(ZelPortalSessionEntityPayload)->entity.id))},
    {"updatePassword", ZEL_SOAP_ONE(UpdatePassword, Str(&P(ZelPortalSessionPasswordPayload)->password))},
    {"addToMyContacts", ZEL_SOAP_ONE(AddToMyContacts, Str(&P(ZelPortalSessionMyContactsPayload)->entity.id))},
    {"removeFromMyContacts", ZEL_SOAP_ONE(RemoveFromMyContacts, Str(&P(ZelPortalSessionMyContactsPayload)->entity.id))},
    {"muteAudio", ZEL_SOAP_TWO(MuteAudio, Str(&P(ZelPortalSessionParticipantMediaPayload)->conferenceId),
                               Str(&P(ZelPortalSessionParticipantMediaPayload)->participantId))},
    {"unmuteAudio", ZEL_SOAP_TWO(UnmuteAudio, Str(&P(ZelPortalSessionParticipantMediaPayload)->conferenceId),
                                 Str(&P(ZelPortalSessionParticipantMediaPayload)->participantId))},
    {"muteAudioServerAll", ZEL_SOAP_TWO(MuteAudioServerAll, Str(&P(ZelPortalSessionServerMutePayload)->conferenceId),
                                        P(ZelPortalSessionServerMutePayload)->muteState != 0)},
    {"muteVideoServerAll", ZEL_SOAP_TWO(MuteVideoServerAll, Str(&P(ZelPortalSessionServerMutePayload)->conferenceId),
                                        P(ZelPortalSessionServerMutePayload)->muteState != 0)},
    {"startVideo", ZEL_SOAP_TWO(StartVideo, Str(&P(ZelPortalSessionParticipantMediaPayload)->conferenceId),
                                Str(&P(ZelPortalSessionParticipantMediaPayload)->participantId))},
    {"stopVideo", ZEL_SOAP_TWO(StopVideo, Str(&P(ZelPortalSessionParticipantMediaPayload)->conferenceId),
                               Str(&P(ZelPortalSessionParticipantMediaPayload)->participantId))},
    {"getConferenceID",
     [](ZelPortalSoapBodyTypeC0 *choice, void *, ZelAllocator *allocator) -> bool {
         ZelPortalUserProtocolGetConferenceIDRequest r;
         if (ZelPortalUserProtocolGetConferenceIDRequestConstruct(&r, allocator) == nullptr) return false;
         const bool set = ZelPortalSoapBodyTypeC0SetGetConferenceIDRequest(choice, &r) != nullptr;
         ZelPortalUserProtocolGetConferenceIDRequestDestruct(&r);
         return set;
     }},
    {"disconnectConferenceAll",
     ZEL_SOAP_ONE(DisconnectConferenceAll, Str(&P(ZelPortalSessionConferencePayload)->conferenceId))},
    {"createRoomPIN", ZEL_SOAP_TWO(CreateRoomPIN, Str(&P(ZelPortalSessionRoomPinPayload)->roomId),
                                   Str(&P(ZelPortalSessionRoomPinPayload)->pin))},
    {"createWebcastPIN", ZEL_SOAP_TWO(CreateWebcastPIN, Str(&P(ZelPortalSessionRoomPinPayload)->roomId),
                                      Str(&P(ZelPortalSessionRoomPinPayload)->pin))},
    {"createModeratorPIN", ZEL_SOAP_TWO(CreateModeratorPIN, Str(&P(ZelPortalSessionRoomPinPayload)->roomId),
                                        Str(&P(ZelPortalSessionRoomPinPayload)->pin))},
    {"createRoomURL", ZEL_SOAP_ONE(CreateRoomURL, Str(&P(ZelPortalSessionRoomPayload)->roomId))},
    {"createWebcastURL", ZEL_SOAP_ONE(CreateWebcastURL, Str(&P(ZelPortalSessionRoomPayload)->roomId))},
    {"createModeratorURL", ZEL_SOAP_ONE(CreateModeratorURL, Str(&P(ZelPortalSessionRoomPayload)->roomId))},
    {"removeRoomPIN", ZEL_SOAP_ONE(RemoveRoomPIN, Str(&P(ZelPortalSessionRoomPayload)->roomId))},
    {"removeWebcastPIN", ZEL_SOAP_ONE(RemoveWebcastPIN, Str(&P(ZelPortalSessionRoomPayload)->roomId))},
    {"removeModeratorPIN", ZEL_SOAP_ONE(RemoveModeratorPIN, Str(&P(ZelPortalSessionRoomPayload)->roomId))},
    {"removeRoomURL", ZEL_SOAP_ONE(RemoveRoomURL, Str(&P(ZelPortalSessionRoomPayload)->roomId))},
    {"removeWebcastURL", ZEL_SOAP_ONE(RemoveWebcastURL, Str(&P(ZelPortalSessionRoomPayload)->roomId))},
    {"removeModeratorURL", ZEL_SOAP_ONE(RemoveModeratorURL, Str(&P(ZelPortalSessionRoomPayload)->roomId))},
    {"lockRoom", ZEL_SOAP_ONE(LockRoom, Str(&P(ZelPortalSessionLockPayload)->room.id))},
    {"unlockRoom", ZEL_SOAP_ONE(UnlockRoom, Str(&P(ZelPortalSessionLockPayload)->room.id))},
    {"generateAuthToken", ZEL_SOAP_TWO(GenerateAuthToken, P(ZelPortalSessionAuthTokenPayload)->validityTime,
                                       Str(&P(ZelPortalSessionAuthTokenPayload)->endpointId))},
    {"getEntityByRoomKey", ZEL_SOAP_ONE(GetEntityByRoomKey, Str(&P(ZelPortalSessionRoomKeyPayload)->roomKey))},
};

const Operation *FindOperation(const char *name)
{
    if (name == nullptr) return nullptr;
    for (const Operation &o : kOperations)
        if (std::strcmp(o.name, name) == 0) return &o;
    return nullptr;
}

using zelportal::BodyChoice;
using zelportal::BodyText;

ZelPortalSoapEnvelopeType *ParseText(const char *text, ZelAllocator *allocator, const char *failure)
{
    ZelString copy;
    if (ZelStringConstructCStr(&copy, text, allocator) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kSoapFile, "Failed to construct responseStr");
        return nullptr;
    }
    ZelPortalSoapEnvelopeType *envelope = ZelPortalSoapEnvelopeCreateFromXml(&copy, 1, allocator);
    if (envelope == nullptr) ZEL_LOG_ERROR(Cat(), kSoapFile, "%s", failure);
    ZelStringDestruct(&copy);
    return envelope;
}

} // namespace

bool zelportal::IsLoopbackHost(const char *host)
{
    if (host == nullptr) return false;
    if (std::strcmp(host, "localhost") == 0) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host, &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

extern "C" {

ZelBool GenerateAndSetHttpRequestBody(ZelHttpRequest *request, const ZelPortalSoapBodyTypeC0 *choice)
{
    ZelAllocator *allocator = ZelHttpRequestGetAllocator(request);
    ZelPortalSoapBodyType body;
    if (ZelPortalSoapBodyTypeConstructDefault(&body, allocator) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kSoapFile, "Error constructing the default soap Body");
        return false;
    }
    if (ZelPortalSoapBodyTypeSetC0(&body, choice) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kSoapFile, "Error setting SOAP body choice element");
        ZelPortalSoapBodyTypeDestruct(&body);
        return false;
    }
    ZelPortalSoapEnvelopeType envelope;
    if (ZelPortalSoapEnvelopeTypeConstruct(&envelope, &body, allocator) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kSoapFile, "ZelPortalSoapEnvelopeConstruct failed:Error constructing the SOAP envelope from Body");
        ZelPortalSoapBodyTypeDestruct(&body);
        return false;
    }
    ZelString text;
    bool ok = ZelStringConstructCStr(&text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", allocator) != nullptr;
    ok = ok && ZelPortalSoapEnvelopeElementEncode(&envelope, 0, &text);
    char length[32];
    if (ok) std::snprintf(length, sizeof length, "%ld", static_cast<long>(ZelStringLength(&text)));
    ok = ok && ZelHttpRequestSetBody(request, &text) != nullptr && ZelHttpRequestAddHeader(request, "Content-Length", length) != nullptr;
    ZelStringDestruct(&text);
    ZelPortalSoapEnvelopeTypeDestruct(&envelope);
    ZelPortalSoapBodyTypeDestruct(&body);
    return ok;
}

ZelBool ZelPortalSessionGenerateSoapRequestBody(ZelHttpRequest *request, void *payload, const char *operation)
{
    const Operation *o = FindOperation(operation);
    if (o == nullptr) {
        ZEL_LOG_ERROR(Cat(), kSoapFile, "unsupported SOAP request %s", operation != nullptr ? operation : "");
        return false;
    }
    ZelAllocator *allocator = ZelHttpRequestGetAllocator(request);
    ZelPortalSoapBodyTypeC0 choice;
    if (ZelPortalSoapBodyTypeC0ConstructDefault(&choice, allocator) == nullptr) return false;
    const bool ok = o->build(&choice, payload, allocator) && GenerateAndSetHttpRequestBody(request, &choice);
    ZelPortalSoapBodyTypeC0Destruct(&choice);
    return ok;
}

void ZelPortalSessionAddHttpHeaders_(ZelPortalSession *session, ZelHttpRequest *request, const char *soapAction,
                                     const char *userAgent, ZelBool withAuthorization)
{
    ZelAllocator *allocator = ZelHttpRequestGetAllocator(request);
    ZelPortalSessionSoapContext context;
    ZelPortalSessionSoapContextConstruct_(&context, allocator);
    const bool copied = ZelPortalSessionCopySoapContext_(session, &context) != 0;
    if (withAuthorization && copied) {
        const bool encrypted = ZelPortalHttpClientGetUseTls(ZelPortalSessionGetHttpClient_(session)) != 0;
        if (encrypted || (context.plainCredentialsOnLoopback && zelportal::IsLoopbackHost(ZelStringCStr(&context.portalHost)))) {
            ZelString pair;
            ZelStringConstructDefault(&pair, allocator);
            if (ZelStringAssignFormatted(&pair, "%s:%s", ZelStringCStr(&context.userName), ZelStringCStr(&context.password)) !=
                nullptr) {
                const ZelSizeT n = ZelStringLength(&pair);
                const ZelSizeT size = 4 * ((n + 2) / 3) + 1;
                auto *encoded = static_cast<char *>(ZelAllocatorAllocate(allocator, size));
                if (encoded != nullptr) {
                    ZelBase64Encode(ZelStringCStr(&pair), n, encoded, false);
                    ZelString value;
                    ZelStringConstructDefault(&value, allocator);
                    if (ZelStringAssignFormatted(&value, "Basic %s", encoded) != nullptr)
                        ZelHttpRequestAddHeader(request, "Authorization", ZelStringCStr(&value));
                    // The encoded credentials leave no copy behind.
                    std::memset(encoded, 0, size);
                    ZelAllocatorDeallocate(allocator, encoded, size);
                    ZelStringDestruct(&value);
                }
            }
            ZelStringDestruct(&pair);
        } else {
            ZEL_LOG_WARNING(Cat(), kSoapFile, "Credentials withheld: the portal connection is not encrypted");
        }
    }
    if (userAgent != nullptr) ZelHttpRequestAddHeader(request, "User-Agent", userAgent);
    if (soapAction != nullptr) ZelHttpRequestAddHeader(request, "SOAPAction", soapAction);
    if (copied && context.gatewayMode != 0) ZelHttpRequestAddHeader(request, "Content-Type", "application/json");
    ZelPortalSessionSoapContextDestruct_(&context);
}

ZelPortalSoapEnvelopeType *ParseResponse_(const char *text, ZelAllocator *allocator)
{
    if (text == nullptr || text[0] == 0) {
        ZEL_LOG_ERROR(Cat(), kSoapFile, "no data to parse!");
        return nullptr;
    }
    return ParseText(text, allocator, "ZelPortalSoapEnvelopeConstructFromXml() returned error!");
}

ZelBool ZelPortalSessionParseResponse(void *payload, const char *operation, const char *text, ZelAllocator *allocator)
{
    ZelPortalSoapEnvelopeType *envelope = nullptr;
    if (text == nullptr || text[0] == 0)
        ZEL_LOG_ERROR(Cat(), kSoapFile, "no data to parse!");
    else
        envelope = ParseText(text, allocator, "ZelPortalSoapEnvelopeCreateFromXml() returned error!");
    const ZelPortalSoapBodyTypeC0Impl *c = BodyChoice(envelope);
    const std::string name = operation != nullptr ? operation : "";
    // Reads an entity answer into *target; the entity is replaced only by a complete conversion.
    const auto entity = [&](const ZelPortalUserProtocolEntity *from, ZelPortalEntity *target) {
        ZelPortalEntity converted;
        if (ZelPortalEntityConstructFromUserProtocolEntity(&converted, from, allocator) == nullptr) return;
        ZelPortalEntityAssign(target, &converted);
        ZelPortalEntityDestruct(&converted);
    };
    if (name == "createRoom") {
        if (c != nullptr && c->choice == ZEL_PORTALSOAP_BODYTYPEC0CHOICE_CreateRoomResponse) {
            const auto *r = ZelPortalUserProtocolCreateRoomResponseGetImpl_(&c->value.CreateRoomResponse);
            const auto *s0 = ZelPortalUserProtocolCreateRoomResponseS0GetImpl_(&r->content);
            entity(&s0->Entity, &static_cast<ZelPortalSessionCreateRoomPayload *>(payload)->room);
        } else {
            ZEL_LOG_ERROR(Cat(), kSoapFile, "ZelPortalSoapBodyTypeGetCreateRoomResponseConst() returned error!");
        }
    } else if (name == "getEntityByRoomKey") {
        if (c != nullptr && c->choice == ZEL_PORTALSOAP_BODYTYPEC0CHOICE_GetEntityByRoomKeyResponse) {
            const auto *r = ZelPortalUserProtocolGetEntityByRoomKeyResponseGetImpl_(&c->value.GetEntityByRoomKeyResponse);
            const auto *s0 = ZelPortalUserProtocolGetEntityByRoomKeyResponseS0GetImpl_(&r->content);
            entity(&s0->Entity, &static_cast<ZelPortalSessionRoomKeyPayload *>(payload)->entity);
        } else {
            ZEL_LOG_ERROR(Cat(), kSoapFile, "ZelPortalSoapBodyTypeGetGetEntityByRoomKeyResponse() returned error!");
        }
    } else if (name == "generateAuthToken") {
        if (c != nullptr && c->choice == ZEL_PORTALSOAP_BODYTYPEC0CHOICE_GenerateAuthTokenResponse) {
            const auto *r = ZelPortalUserProtocolGenerateAuthTokenResponseGetImpl_(&c->value.GenerateAuthTokenResponse);
            const auto *s0 = ZelPortalUserProtocolGenerateAuthTokenResponseS0GetImpl_(&r->content);
            ZelStringAssign(&static_cast<ZelPortalSessionAuthTokenPayload *>(payload)->token, &s0->authToken);
        } else {
            ZEL_LOG_ERROR(Cat(), kSoapFile, "ZelPortalSoapBodyTypeGetGenerateAuthTokenResponse() returned error!");
        }
    } else {
        ZEL_LOG_ERROR(Cat(), kSoapFile, "parsing of response unsupported for the SOAP request: %s", name.c_str());
    }
    if (envelope != nullptr) ZelPortalSoapEnvelopeDestroy(envelope);
    return true;
}

ZelInt ZelPortalSessionGetErrorcodeFromFromFaultString_(const char *faultString, ZelInt code)
{
    static const struct {
        const char *texts[3];
        ZelInt code;
    } kRows[] = {
        {{"WrongPinFault", "Wrong PIN"}, 1007},
        {{"ConferenceLockedFault"}, 1017},
        {{"GeneralFault"}, 1030},
        {{"Operation not found"}, 1032},
        {{"InvalidArgumentFault"}, 1031},
        {{"Extension is invalid"}, 1033},
        {{"Status of invited member is not Online"}, 1034},
        {{"You are not an owner of room"}, 1045},
        {{"Unexpected subelement"}, 1035},
        {{"RoomDisabledFault"}, 1036},
        {{"The endpoint reference (EPR) for the operation not found"}, 1037},
        {{"Failed to place Direct Call"}, 1038},
        {{"UserNotFoundFaultException", "User not found"}, 1039},
        {{"Federation not allowed for this tenant"}, 1040},
        {{"All Lines in use", "All Ports in use, please try later"}, 1041},
        {{"EndpointNotBoundFault", "Endpoint not bound to the user requesting the operation"}, 1042},
        {{"Room is full", "Room capacity has been reached"}, 1043},
        {{"invalid.room", "invalid room", "Invalid room"}, 1044},
        {{"Room exist for name = "}, 1008},
    };
    const char *text = faultString != nullptr ? faultString : "";
    for (const auto &row : kRows)
        for (const char *t : row.texts)
            if (t != nullptr && std::strstr(text, t) != nullptr) return row.code;
    ZEL_LOG_ERROR(Cat(), kSoapFile, "FaultString from portal: '%s' ", text);
    return code;
}

void ZelPortalSessionParseFaultResponse_(const char *text, ZelAllocator *allocator, ZelInt *code)
{
    if (text == nullptr || text[0] == 0) {
        ZEL_LOG_ERROR(Cat(), kSoapFile, "no data to parse!");
        return;
    }
    ZelPortalSoapEnvelopeType *envelope = ParseText(text, allocator, "ZelPortalSoapEnvelopeCreateFromXml() returned error!");
    const ZelPortalSoapBodyTypeC0Impl *c = BodyChoice(envelope);
    if (c != nullptr && c->choice == ZEL_PORTALSOAP_BODYTYPEC0CHOICE_Fault) {
        const ZelPortalSoapFaultTypeImpl *f = ZelPortalSoapFaultTypeGetImpl_(&c->value.Fault);
        const ZelPortalSoapFaultTypeS0Impl *s0 = f != nullptr ? ZelPortalSoapFaultTypeS0GetImpl_(&f->content) : nullptr;
        if (s0 != nullptr && ZelPortalSoapFaultTypeS0HasDetail(&f->content)) {
            const auto *d = ZelPortalUserProtocolErrorMessageDetailGetImpl_(&s0->detail);
            const ZelUint32 alternative = d != nullptr ? ZelPortalUserProtocolErrorMessageDetailC0GetChoice(&d->content) : 0;
            bool byText = false;
            switch (alternative) {
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_GeneralFault: *code = 1030; byText = true; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_InvalidArgumentFault: *code = 1031; byText = true; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_WrongPINFault: *code = 1016; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_ConferenceLockedFault: *code = 1017; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_ResourceNotAvailableFault: *code = 1019; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_AccessRestrictedFault: *code = 1020; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_InvalidModeratorPINFormatFault: *code = 1021; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_ControlMeetingFault: *code = 1022; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_ScheduledRoomCreationFault: *code = 1023; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_EndpointNotBoundFault: *code = 1024; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_InPointToPointCallFault: *code = 1025; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_PrefixNotConfiguredException: *code = 1026; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_FeatureNotAvailableFault: *code = 1027; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_TesmoReplayNotAvailableFault: *code = 1028; break;
            case ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_PrefixNotConfiguredFault: *code = 1029; break;
            default: *code = ZEL_PORTAL_RESULT_UnknownFault; byText = true; break;
            }
            if (byText) *code = ZelPortalSessionGetErrorcodeFromFromFaultString_(ZelStringCStr(&s0->faultstring), *code);
        }
    }
    if (envelope != nullptr) ZelPortalSoapEnvelopeDestroy(envelope);
}

ZelInt ZelPortalSessionDoSoapRequest_(ZelPortalSession *session, void *payload, const char *operation)
{
    ZelAllocator *allocator = ZelPortalSessionGetAllocator_(session);
    ZelString url;
    ZelStringConstructDefault(&url, allocator);
    ZelPortalSessionCopyServiceUrl_(session, &url);
    ZelHttpRequest request;
    if (ZelHttpRequestConstruct(&request, ZelStringCStr(&url), "POST", allocator) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kSoapFile, "HttpRequestConstruct returned error!");
        ZelStringDestruct(&url);
        return ZEL_PORTALHTTP_RESULT_NoMemory;
    }
    ZelStringDestruct(&url);
    ZelHttpResponse response;
    if (ZelHttpResponseConstruct(&response, allocator) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kSoapFile, "HttpResponseConstruct returned error!");
        ZelHttpRequestDestruct(&request);
        return ZEL_PORTALHTTP_RESULT_NoMemory;
    }
    ZelInt result = ZEL_PORTALHTTP_RESULT_Ok;
    if (!ZelPortalSessionGenerateSoapRequestBody(&request, payload, operation)) {
        ZEL_LOG_ERROR(Cat(), kSoapFile, "GenerateAndSetHttpRequest returned error!");
        result = ZEL_PORTAL_RESULT_NoBody;
    } else {
        ZelPortalSessionAddHttpHeaders_(session, &request, operation, "TesmoDesktop", true);
        const ZelInt sent = ZelPortalHttpClientSendRequestSync(session, &request, &response);
        if (sent != ZEL_PORTALHTTP_RESULT_Ok) {
            ZEL_LOG_ERROR(Cat(), kSoapFile, "ZelPortalHttpClientSendRequestSync returned error!");
            result = sent;
        } else {
            const ZelUint32 status = ZelHttpResponseGetStatusCode(&response);
            const std::string body = BodyText(&response);
            if (status == 200) {
                (void)ZelPortalSessionParseResponse(payload, operation, body.c_str(), allocator);
            } else {
                ZEL_LOG_ERROR(Cat(), kSoapFile, "%s failed, result code %u", operation, static_cast<unsigned>(status));
                if (status == 401) {
                    result = ZEL_PORTAL_RESULT_Unauthorized;
                } else {
                    result = ZEL_PORTAL_RESULT_HttpStatus;
                    ZelPortalSessionParseFaultResponse_(body.c_str(), allocator, &result);
                }
            }
        }
    }
    ZelHttpResponseDestruct(&response);
    ZelHttpRequestDestruct(&request);
    return result;
}

} // extern "C"
