#include "Portal/ZelPortalSessionLogIn.h"

#include <cstring>
#include <string>

#include "ConferenceServer/Epmp/ZelCsEpmp.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSoapExchange.h"
#include "Portal/ZelPortalSoapRequest.h"
#include "Web/ZelJson.h"

namespace {

constexpr const char *kLogInFile = "Portal/ZelPortalSessionLogIn";
constexpr ZelTime kPollInterval = 10000000; // 10 ms

using zelportal::Cat;
using zelportal::X;

std::string Copy(ZelPortalSessionImpl *x, const ZelString *field) { return zelportal::CopyField(x, field); }

bool Assign(ZelPortalSessionImpl *x, ZelString *field, const std::string &value)
{
    ZelMutexLock(&x->stateMutex);
    const bool ok = ZelStringAssignCStrLen(field, value.data(), static_cast<ZelUint>(value.size())) != nullptr;
    ZelMutexUnlock(&x->stateMutex);
    return ok;
}

struct Exchange : zelportal::Exchange {
    Exchange(ZelPortalSessionImpl *x, const char *method) : zelportal::Exchange(x, method, kLogInFile) {}
};
using zelportal::BodyChoice;
using zelportal::BodyText;

// The body of a request whose only content is the Body alternative `set` stores.
template <class T>
bool SetBody(ZelHttpRequest *request, T *(*construct)(T *, ZelAllocator *), void (*destruct)(T *),
             T *(*set)(ZelPortalSoapBodyTypeC0 *, const T *))
{
    T value;
    if (construct(&value, ZelHttpRequestGetAllocator(request)) == nullptr) return false;
    const bool ok = zelportal::SetBodyValue(request, static_cast<const T *>(&value), set);
    destruct(&value);
    return ok;
}

// Moves the session's portal connection to TLS on the retry port.
void MoveToTls(ZelPortalSessionImpl *x)
{
    ZelPortalHttpClientSetUseTls(&x->httpClient, true);
    ZelMutexLock(&x->stateMutex);
    x->portalPort = x->tlsRetryPort;
    ZelMutexUnlock(&x->stateMutex);
}

// Whether credentials may go over the connection as it stands: TLS, or plain HTTP to a loopback
// portal under the test setting.
bool MayCarryCredentials(ZelPortalSession *session)
{
    ZelPortalSessionImpl *x = X(session);
    if (ZelPortalHttpClientGetUseTls(&x->httpClient)) return true;
    if (!x->plainCredentialsOnLoopback.load()) return false;
    return zelportal::IsLoopbackHost(Copy(x, &x->portalHost).c_str());
}

// A simple dedicated request: the skeleton with its own texts and the fault mapping.
ZelInt Simple(ZelPortalSession *session, const char *action, bool (*body)(ZelHttpRequest *), const char *generationError,
              ZelInt generationCode, const char *statusFormat, bool mapFaults, ZelInt otherStatus,
              void (*read)(ZelPortalSessionImpl *, const std::string &))
{
    ZelPortalSessionImpl *x = X(session);
    Exchange e(x, "POST");
    if (!e.ok()) return ZEL_PORTALHTTP_RESULT_NoMemory;
    if (!body(&e.request)) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "%s", generationError);
        return generationCode;
    }
    ZelPortalSessionAddHttpHeaders_(session, &e.request, action, "TesmoDesktop", true);
    const ZelInt sent = ZelPortalHttpClientSendRequestSync(session, &e.request, &e.response);
    if (sent != ZEL_PORTALHTTP_RESULT_Ok) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "ZelPortalHttpClientSendRequestSync() returned error!");
        return sent;
    }
    const ZelUint32 status = e.Status();
    const std::string text = BodyText(&e.response);
    if (status == 200) {
        if (read != nullptr) read(x, text);
        return 200;
    }
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, Cat(), kLogInFile, __LINE__, __func__, statusFormat, static_cast<unsigned>(status));
    if (status == 401) return ZEL_PORTAL_RESULT_Unauthorized;
    ZelInt code = otherStatus;
    if (mapFaults) ZelPortalSessionParseFaultResponse_(text.c_str(), x->allocator, &code);
    return code;
}

void ReadVersion(ZelPortalSessionImpl *x, const std::string &text)
{
    ZelPortalSoapEnvelopeType *envelope = ParseResponse_(text.c_str(), x->allocator);
    if (envelope == nullptr) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "ParseResponse() returned error!");
        return;
    }
    const ZelPortalSoapBodyTypeC0Impl *c = BodyChoice(envelope);
    if (c != nullptr && c->choice == ZEL_PORTALSOAP_BODYTYPEC0CHOICE_ZelPortalUserProtocolGetPortalVersionResponse) {
        const auto *r = ZelPortalUserProtocolGetPortalVersionResponseGetImpl_(&c->value.ZelPortalUserProtocolGetPortalVersionResponse);
        const auto *s0 = ZelPortalUserProtocolGetPortalVersionResponseS0GetImpl_(&r->content);
        ZelMutexLock(&x->stateMutex);
        ZelStringAssign(&x->portalVersion, &s0->portalVersion);
        ZelMutexUnlock(&x->stateMutex);
        ZEL_LOG_INFO(Cat(), kLogInFile, "Portal Version: %s", ZelStringCStr(&s0->portalVersion));
    } else {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "ZelPortalSoapBodyTypeGetZelPortalUserProtocolGetPortalVersionResponseConst() returned error!");
    }
    ZelPortalSoapEnvelopeDestroy(envelope);
}

void ReadFeatures(ZelPortalSessionImpl *x, const std::string &text)
{
    ZelPortalSoapEnvelopeType *envelope = ParseResponse_(text.c_str(), x->allocator);
    if (envelope == nullptr) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "ParseResponse() returned error!");
        return;
    }
    const ZelPortalSoapBodyTypeC0Impl *c = BodyChoice(envelope);
    if (c != nullptr && c->choice == ZEL_PORTALSOAP_BODYTYPEC0CHOICE_ZelPortalUserProtocolGetPortalFeaturesResponse) {
        const auto *r =
            ZelPortalUserProtocolGetPortalFeaturesResponseGetImpl_(&c->value.ZelPortalUserProtocolGetPortalFeaturesResponse);
        const auto *s0 = ZelPortalUserProtocolGetPortalFeaturesResponseS0GetImpl_(&r->content);
        ZelMutexLock(&x->stateMutex);
        ZelVector_ZelPortalUserProtocolPortalFeatureAssign(&x->portalFeatures, &s0->PortalFeature);
        ZelMutexUnlock(&x->stateMutex);
        const ZelSizeT n = ZelVector_ZelPortalUserProtocolPortalFeatureSize(&s0->PortalFeature);
        for (ZelSizeT i = 0; i < n; ++i) {
            const ZelPortalUserProtocolPortalFeature *f = ZelVector_ZelPortalUserProtocolPortalFeatureAt(&s0->PortalFeature, i);
            const auto *fi = ZelPortalUserProtocolPortalFeatureGetImpl_(f);
            const auto *fs = ZelPortalUserProtocolPortalFeatureS0GetImpl_(&fi->content);
            ZEL_LOG_INFO(Cat(), kLogInFile, "Portal feature %s: %s", ZelStringCStr(&fs->feature),
                         fs->enable ? "enabled" : "disabled");
        }
    } else {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "ZelPortalSoapBodyTypeGetZelPortalUserProtocolGetPortalFeaturesResponseConst() returned error!");
    }
    ZelPortalSoapEnvelopeDestroy(envelope);
}

// Reads the LogInResponse into the session; false when the answer holds none.
bool ReadLogIn(ZelPortalSession *session, const std::string &text)
{
    ZelPortalSessionImpl *x = X(session);
    ZelPortalSoapEnvelopeType *envelope = ParseResponse_(text.c_str(), x->allocator);
    const ZelPortalSoapBodyTypeC0Impl *c = BodyChoice(envelope);
    if (c == nullptr || c->choice != ZEL_PORTALSOAP_BODYTYPEC0CHOICE_LogInResponse) {
        if (envelope != nullptr) ZEL_LOG_ERROR(Cat(), kLogInFile, "ZelPortalSoapBodyTypeGetLogInResponseConst() returned error!");
        if (envelope != nullptr) ZelPortalSoapEnvelopeDestroy(envelope);
        return false;
    }
    const auto *r = ZelPortalUserProtocolLogInResponseGetImpl_(&c->value.LogInResponse);
    const auto *s0 = ZelPortalUserProtocolLogInResponseS0GetImpl_(&r->content);
    ZelMutexLock(&x->stateMutex);
    ZelStringAssign(&x->pak, &s0->pak);
    ZelMutexUnlock(&x->stateMutex);
    if ((s0->presence[0] & 1u) != 0) ZelPortalSessionTakeTmAddress_(session, ZelStringCStr(&s0->tmaddress));
    if ((s0->presence[0] & 4u) != 0) {
        ZelMutexLock(&x->stateMutex);
        ZelStringAssign(&x->locationTag, &s0->loctag);
        ZelMutexUnlock(&x->stateMutex);
    }
    ZelPortalSoapEnvelopeDestroy(envelope);
    return true;
}

bool LogInBody(ZelHttpRequest *r)
{
    return SetBody<ZelPortalUserProtocolLogInRequest>(r, &ZelPortalUserProtocolLogInRequestConstruct,
                                                      &ZelPortalUserProtocolLogInRequestDestruct,
                                                      &ZelPortalSoapBodyTypeC0SetLogInRequest);
}
bool VersionBody(ZelHttpRequest *r)
{
    return SetBody<ZelPortalUserProtocolGetPortalVersionRequest>(
        r, &ZelPortalUserProtocolGetPortalVersionRequestConstruct, &ZelPortalUserProtocolGetPortalVersionRequestDestruct,
        &ZelPortalSoapBodyTypeC0SetZelPortalUserProtocolGetPortalVersionRequest);
}
bool FeaturesBody(ZelHttpRequest *r)
{
    return SetBody<ZelPortalUserProtocolGetPortalFeaturesRequest>(
        r, &ZelPortalUserProtocolGetPortalFeaturesRequestConstruct, &ZelPortalUserProtocolGetPortalFeaturesRequestDestruct,
        &ZelPortalSoapBodyTypeC0SetZelPortalUserProtocolGetPortalFeaturesRequest);
}
bool LogOutBody(ZelHttpRequest *r)
{
    return SetBody<ZelPortalUserProtocolLogOutRequest>(r, &ZelPortalUserProtocolLogOutRequestConstruct,
                                                       &ZelPortalUserProtocolLogOutRequestDestruct,
                                                       &ZelPortalSoapBodyTypeC0SetLogOutRequest);
}

ZelInt Report(ZelPortalSessionImpl *x, ZelInt code)
{
    if (x->logInResultCallback != nullptr) x->logInResultCallback(&x->handle, code, x->callbackData);
    return code;
}

// Starts the endpoint client and waits until it runs; the code c when it does.
ZelInt StartEpClient(ZelPortalSession *session, ZelInt c)
{
    ZelPortalSessionImpl *x = X(session);
    ZelCsEpmpSetCompatibilityMode(214);
    auto *client = static_cast<ZelCsEpClient *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelCsEpClient)));
    if (client == nullptr) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "EP Client allocation failed");
        ZelPortalSessionDoLogOut_(session);
        return Report(x, ZEL_PORTALHTTP_RESULT_NoMemory);
    }
    const std::string user = Copy(x, &x->userName), tmId = Copy(x, &x->tmId), tmAddress = Copy(x, &x->tmAddress),
                      ca = Copy(x, &x->tlsParameter), url = Copy(x, &x->serviceUrl), tag = Copy(x, &x->locationTag);
    ZelString userS, tmIdS, tmAddressS, caS, tagS, empty;
    ZelStringConstructCStr(&userS, user.c_str(), x->allocator);
    ZelStringConstructCStr(&tmIdS, tmId.c_str(), x->allocator);
    ZelStringConstructCStr(&tmAddressS, tmAddress.c_str(), x->allocator);
    ZelStringConstructCStr(&caS, ca.c_str(), x->allocator);
    ZelStringConstructCStr(&tagS, tag.c_str(), x->allocator);
    ZelStringConstructDefault(&empty, x->allocator);
    const auto release = [&] {
        for (ZelString *s : {&userS, &tmIdS, &tmAddressS, &caS, &tagS, &empty}) ZelStringDestruct(s);
    };
    if (ZelCsEpClientConstruct(client, nullptr, &x->endpointId, &userS, &tagS, nullptr, nullptr, 0, nullptr, -1, true,
                               ZelPortalSessionGetEpClientCallbacks_(), x) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "Could not construct the EP client %s [userName=%s, epId=%s]", url.c_str(), user.c_str(),
                      ZelStringCStr(&x->endpointId));
        ZelAllocatorDeallocate(x->allocator, client, sizeof *client);
        release();
        ZelPortalSessionDoLogOut_(session);
        return Report(x, ZEL_PORTALHTTP_RESULT_NoMemory);
    }
    const ZelString *id = x->noTmId ? nullptr : &tmIdS;
    const bool pointed = x->tmTls ? ZelCsEpClientChangeTmAddressSecure(client, id, &tmAddressS, &caS, &empty, &empty, &empty, false) != 0
                                  : ZelCsEpClientChangeTmAddress(client, id, &tmAddressS) != 0;
    release();
    const auto fail = [&](bool stop) {
        if (stop) ZelCsEpClientStop(client);
        ZelCsEpClientDestruct(client);
        ZelAllocatorDeallocate(x->allocator, client, sizeof *client);
        ZelPortalSessionDoLogOut_(session);
        return Report(x, 1005);
    };
    if (!pointed) return fail(false);
    if (!ZelCsEpClientStart(client)) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "EP client did not start");
        return fail(false);
    }
    ZelMutexLock(&x->stateMutex);
    x->state = ZEL_PORTALSESSION_STATE_Connecting;
    x->awaitingFirstConnection = true;
    ZelMutexUnlock(&x->stateMutex);
    ZelCsEpClientState epState = ZELCSEPCLIENT_State_NotStarted;
    bool first = true;
    for (;;) {
        const ZelCsEpClientStatus status = ZelCsEpClientGetStatus(client, &epState);
        if (epState == ZELCSEPCLIENT_State_Running) break;
        const bool waiting = epState >= ZELCSEPCLIENT_State_WaitConnect && epState <= ZELCSEPCLIENT_State_WaitStartUpdating;
        if (!waiting || (!first && status != ZELCSEPCLIENT_Status_OK)) {
            ZEL_LOG_ERROR(Cat(), kLogInFile, "DoLogin_ failed in ZelCsEpClientStart: status=%s", ZelCsEpClientStateGetName(epState));
            ZelMutexLock(&x->stateMutex);
            x->state = ZEL_PORTALSESSION_STATE_Idle;
            x->awaitingFirstConnection = false;
            ZelMutexUnlock(&x->stateMutex);
            return fail(true);
        }
        first = false;
        ZelThreadSleep(kPollInterval);
    }
    ZelMutexLock(&x->stateMutex);
    if (x->state.load() != ZEL_PORTALSESSION_STATE_Active) x->state = ZEL_PORTALSESSION_STATE_Connected;
    x->epClient = client;
    x->awaitingFirstConnection = false;
    x->epClientEstablished = true;
    ZelMutexUnlock(&x->stateMutex);
    return c;
}

} // namespace

extern "C" {

ZelBool ZelPortalSessionSplitTmAddress_(const char *text, ZelPortalTmAddressParts *parts)
{
    std::string copy(text != nullptr ? text : "");
    if (copy.size() > 255) copy.resize(255);
    const std::size_t at = copy.find('@');
    const std::string rest = at != std::string::npos ? copy.substr(at + 1) : copy;
    const std::size_t semicolon = rest.find(';');
    const std::string address = rest.substr(0, semicolon);
    std::string parameters;
    if (semicolon != std::string::npos) {
        parameters = rest.substr(semicolon + 1);
        parameters = parameters.substr(0, parameters.find(';'));
    }
    const std::string item = parameters.substr(0, parameters.find('&'));
    const std::size_t equals = item.find('=');
    parts->tls = equals != std::string::npos && item.substr(equals + 1) == "TLS";
    parts->hasId = at != std::string::npos;
    bool ok = ZelStringAssignCStrLen(&parts->address, address.data(), static_cast<ZelUint>(address.size())) != nullptr;
    ok = ok && ZelStringAssignCStrLen(&parts->id, copy.data(), static_cast<ZelUint>(parts->hasId ? at : 0)) != nullptr;
    return ok;
}

void ZelPortalSessionTakeTmAddress_(ZelPortalSession *session, const char *text)
{
    ZelPortalSessionImpl *x = X(session);
    ZelPortalTmAddressParts parts;
    ZelStringConstructDefault(&parts.id, x->allocator);
    ZelStringConstructDefault(&parts.address, x->allocator);
    if (ZelPortalSessionSplitTmAddress_(text, &parts)) {
        ZelMutexLock(&x->stateMutex);
        if (parts.tls) x->tmTls = true; // never cleared here
        ZelStringAssign(&x->tmAddress, &parts.address);
        if (parts.hasId) ZelStringAssign(&x->tmId, &parts.id);
        x->noTmId = !parts.hasId;
        ZelMutexUnlock(&x->stateMutex);
    }
    ZelStringDestruct(&parts.address);
    ZelStringDestruct(&parts.id);
}

ZelInt ZelPortalSessionDoLogIn_(ZelPortalSession *session, ZelString *failureText)
{
    ZelPortalSessionImpl *x = X(session);
    const bool tls = ZelPortalHttpClientGetUseTls(&x->httpClient) != 0;
    const std::string host = Copy(x, &x->portalHost);
    const std::string url = std::string(tls ? "https://" : "http://") + host + (!host.empty() && host.back() == '/' ? "" : "/") +
                            "services/" + "v1_1/TesmoPortalUserService";
    if (!Assign(x, &x->serviceUrl, url)) return ZEL_PORTALHTTP_RESULT_NoMemory;
    Exchange e(x, "POST");
    if (!e.ok()) return ZEL_PORTALHTTP_RESULT_NoMemory;
    if (!LogInBody(&e.request)) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "GenerateLogInRequestHC() returned error!");
        return ZEL_PORTALHTTP_RESULT_NoMemory;
    }
    const bool hasScheme = !Copy(x, &x->urlScheme).empty();
    bool authSent = hasScheme;
    ZelPortalSessionAddHttpHeaders_(session, &e.request, "logIn", "TesmoDesktop", authSent);
    const auto send = [&](bool timeoutGoesOn) -> ZelInt {
        const ZelInt r = ZelPortalHttpClientSendRequestSync(session, &e.request, &e.response);
        if (r != ZEL_PORTALHTTP_RESULT_Ok && !(timeoutGoesOn && r == ZEL_PORTALHTTP_RESULT_TimedOut))
            ZEL_LOG_ERROR(Cat(), kLogInFile, "ZelPortalHttpClientSendRequestSync returned error!");
        return r;
    };
    const auto addCredentials = [&] {
        ZelPortalSessionAddHttpHeaders_(session, &e.request, nullptr, nullptr, true);
        authSent = true;
    };
    ZelInt r = send(!hasScheme);
    if (r != ZEL_PORTALHTTP_RESULT_Ok && (hasScheme || r != ZEL_PORTALHTTP_RESULT_TimedOut)) return r;
    ZelUint32 status = r == ZEL_PORTALHTTP_RESULT_Ok ? e.Status() : 0;
    if (!hasScheme && status == 401) {
        // The credentials the portal asks for never travel in the clear: to TLS first, unless
        // the connection may carry them already.
        if (!MayCarryCredentials(session)) MoveToTls(x);
        addCredentials();
        if (!e.Renew(x->allocator)) return ZEL_PORTALHTTP_RESULT_NoMemory;
        if ((r = send(false)) != ZEL_PORTALHTTP_RESULT_Ok) return r;
        status = e.Status();
    }
    if (status == 301 || status == 302) {
        const char *location = ZelHttpResponseGetHeader(&e.response, "Location");
        if (location != nullptr) {
            const std::string target = location;
            if (!Assign(x, &x->serviceUrl, target)) return ZEL_PORTALHTTP_RESULT_NoMemory;
            if (target.compare(0, 5, "https") == 0) MoveToTls(x);
            if (!authSent) addCredentials();
            if (!e.Renew(x->allocator)) return ZEL_PORTALHTTP_RESULT_NoMemory;
            if ((r = send(false)) != ZEL_PORTALHTTP_RESULT_Ok) return r;
            status = e.Status();
        }
    } else if (!hasScheme && (status == 503 || status == 0)) {
        MoveToTls(x);
        if (!authSent) addCredentials();
        if (!e.Renew(x->allocator)) return ZEL_PORTALHTTP_RESULT_NoMemory;
        if ((r = send(false)) != ZEL_PORTALHTTP_RESULT_Ok) return r;
        status = e.Status();
    }
    if (status != 200) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "Login failed, result code %u", static_cast<unsigned>(status));
        return status == 401 ? ZEL_PORTAL_RESULT_Unauthorized : ZEL_PORTAL_RESULT_BadResponse;
    }
    const std::string text = BodyText(&e.response);
    if (!ReadLogIn(session, text)) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "ParseLogInResponse() returned error!");
        if (failureText != nullptr && !text.empty())
            ZelStringAssignCStrLen(failureText, text.data(), static_cast<ZelUint>(text.size()));
        return ZEL_PORTAL_RESULT_BadResponse;
    }
    return 200;
}

ZelInt ZelPortalSessionDoGetPortalVersion_(ZelPortalSession *session)
{
    return Simple(session, "getPortalVersion", &VersionBody, "GenerateGetPortalVersionRequest() returned error!",
                  ZEL_PORTALHTTP_RESULT_NoMemory, "GetPortalVerison failed, result code %u", true, ZEL_PORTAL_RESULT_HttpStatus,
                  &ReadVersion);
}

ZelInt ZelPortalSessionDoGetPortalFeatures_(ZelPortalSession *session)
{
    return Simple(session, "getPortalFeatures", &FeaturesBody, "GenerateGetPortalFeaturesRequest() returned error!",
                  ZEL_PORTALHTTP_RESULT_NoMemory, "GetPortalFeatures failed, result code %u", false,
                  ZEL_PORTAL_RESULT_BadResponse, &ReadFeatures);
}

ZelInt ZelPortalSessionDoLinkEndpoint_(ZelPortalSession *session)
{
    ZelPortalSessionImpl *x = X(session);
    thread_local std::string endpointId, routerAddress;
    endpointId = ZelStringCStr(&x->endpointId);
    routerAddress = Copy(x, &x->routerAddress);
    return Simple(
        session, "linkEndpoint",
        [](ZelHttpRequest *r) {
            ZelAllocator *allocator = ZelHttpRequestGetAllocator(r);
            ZelPortalUserProtocolLinkEndpointRequest value;
            if (ZelPortalUserProtocolLinkEndpointRequestConstruct(&value, endpointId.c_str(), allocator) == nullptr) return false;
            bool ok = routerAddress.empty() || ZelPortalUserProtocolLinkEndpointRequestSetTrIP(&value, routerAddress.c_str()) != nullptr;
            ZelPortalSoapBodyTypeC0 choice;
            if (ok && ZelPortalSoapBodyTypeC0ConstructDefault(&choice, allocator) != nullptr) {
                ok = ZelPortalSoapBodyTypeC0SetLinkEndpointRequest(&choice, &value) != nullptr &&
                     GenerateAndSetHttpRequestBody(r, &choice);
                ZelPortalSoapBodyTypeC0Destruct(&choice);
            } else {
                ok = false;
            }
            ZelPortalUserProtocolLinkEndpointRequestDestruct(&value);
            return ok;
        },
        "GenerateLinkEndpointRequest() returned error!", ZEL_PORTALHTTP_RESULT_NoMemory, "Link endpoint failed, result code %u",
        true, ZEL_PORTAL_RESULT_HttpStatus, nullptr);
}

void ZelPortalSessionDoReset_(ZelPortalSession *session)
{
    ZelPortalSessionImpl *x = X(session);
    std::lock_guard<std::mutex> use(x->epClientUseMutex); // no plug-in thread sends through it meanwhile
    ZelMutexLock(&x->stateMutex);
    ZelCsEpClient *client = x->epClient;
    x->epClient = nullptr;
    x->state = ZEL_PORTALSESSION_STATE_Idle;
    ZelStringAssignCStr(&x->portalVersion, "");
    ZelVector_ZelPortalUserProtocolPortalFeatureClear(&x->portalFeatures);
    ZelMutexUnlock(&x->stateMutex);
    if (client == nullptr) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "The session has been logged out already.");
        return;
    }
    ZelCsEpClientExit(client);
    ZelCsEpClientStop(client);
    ZelCsEpClientDestruct(client);
    ZelAllocatorDeallocate(x->allocator, client, sizeof *client);
}

ZelInt ZelPortalSessionDoLogOut_(ZelPortalSession *session)
{
    ZelPortalSessionDoReset_(session);
    ZelPortalSessionImpl *x = X(session);
    Exchange e(x, "POST");
    if (!e.ok()) return ZEL_PORTALHTTP_RESULT_NoMemory;
    if (!LogOutBody(&e.request)) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "GenerateLogOutRequest() returned error!");
        return ZEL_PORTAL_RESULT_NoBody;
    }
    ZelPortalSessionAddHttpHeaders_(session, &e.request, "logOut", "TesmoDesktop", true);
    const ZelInt sent = ZelPortalHttpClientSendRequestSync(session, &e.request, &e.response);
    if (sent != ZEL_PORTALHTTP_RESULT_Ok) {
        ZEL_LOG_ERROR(Cat(), kLogInFile, "ZelPortalHttpClientSendRequestSync returned error");
        return sent;
    }
    const ZelUint32 status = e.Status();
    if (status == 200) return 200;
    ZEL_LOG_ERROR(Cat(), kLogInFile, "GetStatusCode() returned HTTP code %i !", static_cast<int>(status));
    if (status == 401) return ZEL_PORTAL_RESULT_Unauthorized;
    ZelInt code = ZEL_PORTAL_RESULT_HttpStatus;
    ZelPortalSessionParseFaultResponse_(BodyText(&e.response).c_str(), x->allocator, &code);
    return code;
}

ZelInt ZelPortalSessionLogInInternal_(ZelPortalSession *session, ZelString *failureText)
{
    ZelPortalSessionImpl *x = X(session);
    if (x->gatewayMode == 0) {
        x->logInPending = true;
        ZelInt c = ZelPortalSessionDoLogIn_(session, failureText);
        if (c != 200) {
            ZEL_LOG_ERROR(Cat(), kLogInFile, "DoLogin_ failed");
            return Report(x, c);
        }
        if (ZelPortalSessionDoGetPortalVersion_(session) != 200) ZEL_LOG_ERROR(Cat(), kLogInFile, "GetPortalVersion_ failed");
        if ((c = ZelPortalSessionDoGetPortalFeatures_(session)) != 200) {
            ZEL_LOG_ERROR(Cat(), kLogInFile, "GetPortalFeatures_ failed");
            ZelPortalSessionDoLogOut_(session);
            return Report(x, c);
        }
        if ((c = ZelPortalSessionDoLinkEndpoint_(session)) != 200) {
            ZEL_LOG_ERROR(Cat(), kLogInFile, "DoLinkEndpoint_ failed");
            ZelPortalSessionDoLogOut_(session);
            return Report(x, c);
        }
        return StartEpClient(session, 200);
    }
    if (x->gatewayMode == 1) {
        const bool tls = ZelPortalHttpClientGetUseTls(&x->httpClient) != 0;
        const std::string host = Copy(x, &x->portalHost);
        const std::string url = std::string(tls ? "https://" : "http://") + host +
                                (!host.empty() && host.back() == '/' ? "" : "/") + "/gatewayService/getTMConnectInfo.json";
        if (!Assign(x, &x->serviceUrl, url)) return Report(x, ZEL_PORTALHTTP_RESULT_NoMemory);
        Exchange e(x, "GET");
        if (!e.ok()) return Report(x, ZEL_PORTALHTTP_RESULT_NoMemory);
        ZelPortalSessionAddHttpHeaders_(session, &e.request, nullptr, "TesmoGateway", true);
        const ZelInt sent = ZelPortalHttpClientSendRequestSync(session, &e.request, &e.response);
        if (sent != ZEL_PORTALHTTP_RESULT_Ok) {
            ZEL_LOG_ERROR(Cat(), kLogInFile, "ZelPortalHttpClientSendRequestSync returned error!");
            return Report(x, sent);
        }
        const ZelUint32 status = e.Status();
        ZelInt c = 200;
        if (status != 200) {
            ZEL_LOG_ERROR(Cat(), kLogInFile, "HTTP request failed, result code %u", static_cast<unsigned>(status));
            c = status == 401 ? ZEL_PORTAL_RESULT_Unauthorized : ZEL_PORTAL_RESULT_BadResponse;
        } else {
            const std::string text = BodyText(&e.response);
            ZelJson json;
            if (ZelJsonConstruct(&json, text.c_str(), x->allocator) == nullptr) {
                ZEL_LOG_ERROR(Cat(), kLogInFile, "ZelJsonConstruct returned error!");
                return Report(x, ZEL_PORTALHTTP_RESULT_NoMemory);
            }
            Assign(x, &x->tmAddress, "");
            Assign(x, &x->tmId, "");
            ZelJsonObjectForEach(&json, &ZelPortalSessionReadTmConnect_, session);
            ZelJsonDestruct(&json);
            if (Copy(x, &x->tmAddress).empty() || Copy(x, &x->tmId).empty()) {
                ZEL_LOG_ERROR(Cat(), kLogInFile, "Cannot find TM address in HTTP response");
                c = ZEL_PORTALHTTP_RESULT_NoMemory;
            }
        }
        return StartEpClient(session, c);
    }
    return StartEpClient(session, 200);
}

ZelBool ZelPortalSessionReadTmConnect_(const ZelString *name, const ZelJson *value, void *data)
{
    if (name == nullptr || std::strcmp(ZelStringCStr(name), "tmConnect") != 0 || ZelJsonGetType(value) != ZEL_JSONTYPE_String)
        return true;
    auto *session = static_cast<ZelPortalSession *>(data);
    ZelPortalSessionImpl *x = X(session);
    ZelString written;
    ZelStringConstructDefault(&written, x->allocator);
    if (ZelJsonSerialize(value, &written)) {
        // The JSON text of the string: its quotation marks around "id@address[;...]".
        const std::string text(ZelStringCStr(&written), ZelStringLength(&written));
        const std::size_t at = text.find('@');
        if (at != std::string::npos && at >= 1) {
            const std::size_t semicolon = text.find(';', at + 1);
            const std::size_t end = semicolon != std::string::npos ? semicolon : (text.size() >= 1 ? text.size() - 1 : 0);
            Assign(x, &x->tmId, text.substr(1, at - 1));
            if (end > at) Assign(x, &x->tmAddress, text.substr(at + 1, end - at - 1));
        }
    }
    ZelStringDestruct(&written);
    return true;
}

ZelBool ZelPortalSessionSetUrlScheme_(ZelPortalSession *session, const char *scheme)
{
    return Assign(X(session), &X(session)->urlScheme, scheme != nullptr ? scheme : "");
}

void ZelPortalSessionSetTlsRetryPort_(ZelPortalSession *session, ZelInt port)
{
    ZelPortalSessionImpl *x = X(session);
    ZelMutexLock(&x->stateMutex);
    x->tlsRetryPort = port;
    ZelMutexUnlock(&x->stateMutex);
}

ZelBool ZelPortalSessionCopyLogInResult_(ZelPortalSession *session, ZelString *serviceUrl, ZelString *portalVersion,
                                         ZelSizeT *featureCount, ZelInt *portalPort)
{
    ZelPortalSessionImpl *x = X(session);
    ZelMutexLock(&x->stateMutex);
    const bool ok = ZelStringAssign(serviceUrl, &x->serviceUrl) != nullptr && ZelStringAssign(portalVersion, &x->portalVersion) != nullptr;
    *featureCount = ZelVector_ZelPortalUserProtocolPortalFeatureSize(&x->portalFeatures);
    *portalPort = x->portalPort;
    ZelMutexUnlock(&x->stateMutex);
    return ok;
}

} // extern "C"
