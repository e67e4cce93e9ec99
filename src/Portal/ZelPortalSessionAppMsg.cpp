#include "Portal/ZelPortalSessionAppMsg.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Crypto/ZelHmacSha1.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelLog.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSoapRequest.h"
#include "Xsd/KALP20Xsd.h"

namespace {

constexpr const char *kFile = "Portal/ZelPortalSessionAppMsg";
constexpr ZelTime kBindCheckDelay = 1000000000; // 1 s
constexpr ZelSizeT kSha1Length = 20;
constexpr ZelSizeT kMaxChallenge = 255 * kSha1Length; // HKDF's bound on the output length

using zelportal::Cat;

// The reply of a request, written into a text: a Response with the request's id, OK, an empty
// reason and the selection `select` makes (none when it fails; its failures are logged there).
bool WriteReply(ZelUint requestId, ZelAllocator *allocator, ZelString *out,
                bool (*select)(KALP20ResponseSelection *selection, const char *text, ZelAllocator *allocator),
                const char *text)
{
    KALP20ResponseMessage response;
    if (KALP20ResponseMessageConstruct(&response, requestId, static_cast<KALP20ResponseCodeType>(0), allocator) == nullptr)
        return false;
    bool ok = KALP20ResponseMessageSetReasonCode(&response, "") != nullptr;
    KALP20MessageSelection kind;
    KALP20Message message;
    const bool kindUp = ok && KALP20MessageSelectionConstructResponse(&kind, &response, allocator) != nullptr;
    const bool messageUp = kindUp && KALP20MessageConstruct(&message, &kind, allocator) != nullptr;
    if (messageUp) {
        // The selection goes on the response the message holds (copy on write).
        const KALP20MessageSelection *held = &KALP20MessageGetImpl_(&message)->content;
        auto *inner = &const_cast<KALP20MessageSelectionImpl *>(KALP20MessageSelectionGetImpl_(held))->value.Response;
        KALP20ResponseSelection selection;
        if (select(&selection, text, allocator)) {
            if (KALP20ResponseMessageSetResponseSelection(inner, &selection) == nullptr)
                ZEL_LOG_ERROR(Cat(), kFile, "Failed to set %s selection", text != nullptr ? "BindUser" : "UnbindUser");
            KALP20ResponseSelectionDestruct(&selection);
        }
        ok = KALP20RootElementEncode(&message, 0, out);
        KALP20MessageDestruct(&message);
    } else {
        ok = false;
    }
    if (kindUp) KALP20MessageSelectionDestruct(&kind);
    KALP20ResponseMessageDestruct(&response);
    return ok;
}

bool SelectBindUser(KALP20ResponseSelection *selection, const char *challengeResponse, ZelAllocator *allocator)
{
    KALP20BindUserResponseS0 content;
    KALP20BindUserResponse bind;
    if (KALP20BindUserResponseS0ConstructDefault(&content, allocator) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kFile, "Failed to construct BindUser response");
        return false;
    }
    bool ok = KALP20BindUserResponseConstructDefault(&bind, allocator) != nullptr;
    if (!ok) {
        ZEL_LOG_ERROR(Cat(), kFile, "Failed to construct BindUser response");
    } else {
        if (KALP20BindUserResponseS0SetChallengeResponse(&content, challengeResponse) == nullptr ||
            KALP20BindUserResponseSetContent(&bind, &content) == nullptr) {
            ZEL_LOG_ERROR(Cat(), kFile, "Could not set challenge response");
            ok = false;
        }
        if (ok && KALP20ResponseSelectionConstructBindUser(selection, &bind, allocator) == nullptr) {
            ZEL_LOG_ERROR(Cat(), kFile, "Failed to construct BindUser selection");
            ok = false;
        }
        KALP20BindUserResponseDestruct(&bind);
    }
    KALP20BindUserResponseS0Destruct(&content);
    return ok;
}

bool SelectUnbindUser(KALP20ResponseSelection *selection, const char *, ZelAllocator *allocator)
{
    KALP20UnbindUserResponse unbind;
    if (KALP20UnbindUserResponseConstructDefault(&unbind, allocator) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kFile, "Failed to construct UnbindUser response");
        return false;
    }
    const bool ok = KALP20ResponseSelectionConstructUnbindUser(selection, &unbind, allocator) != nullptr;
    if (!ok) ZEL_LOG_ERROR(Cat(), kFile, "Failed to construct UnbindUser selection");
    KALP20UnbindUserResponseDestruct(&unbind);
    return ok;
}

// Replaces the reply buffer by one holding the text.
void TakeReply(ZelDataBuffer *reply, const ZelString *text, ZelAllocator *allocator)
{
    ZelDataBuffer filled;
    const ZelUint n = ZelStringLength(text);
    if (ZelDataBufferConstruct(&filled, n, allocator) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kFile, "Error constructing data buffer.");
        return;
    }
    std::memcpy(filled.data, ZelStringCStr(text), n);
    filled.length = n;
    ZelDataBufferDestruct(reply);
    *reply = filled;
}

void ProcessKalpBindUserRequest_(ZelCsEpClient *, ZelPortalSessionImpl *x, ZelUint requestId, const KALP20BindUserRequest *request,
                                 ZelDataBuffer *reply)
{
    const auto *outer = KALP20BindUserRequestGetImpl_(request);
    const auto *b = outer != nullptr ? KALP20BindUserRequestS0GetImpl_(&outer->content) : nullptr;
    ZelMutexLock(&x->stateMutex);
    const std::string pak(ZelStringCStr(&x->pak), ZelStringLength(&x->pak));
    ZelMutexUnlock(&x->stateMutex);
    // Without a key or a challenge (an empty one counts as none) there is nothing to prove.
    const bool hasChallenge = b != nullptr && (b->presence[0] & 2u) != 0 && ZelStringLength(&b->Challenge) != 0;
    if (pak.empty() || !hasChallenge) return;
    const char *challenge = ZelStringCStr(&b->Challenge);
    ZelString response, text;
    ZelStringConstructDefault(&response, x->allocator);
    ZelStringConstructDefault(&text, x->allocator);
    (void)ZelPortalSessionChallengeResponse_(pak.data(), pak.size(), challenge, ZelStringLength(&b->Challenge), &response);
    // The response proves the key: only its length is logged.
    ZEL_LOG_DEBUG(Cat(), kFile, "Challenge: <%s> Resp: <%u characters>", challenge,
                  static_cast<unsigned>(ZelStringLength(&response)));
    if (WriteReply(requestId, x->allocator, &text, &SelectBindUser, ZelStringCStr(&response))) TakeReply(reply, &text, x->allocator);
    if (ZelStringLength(&response) != 0) std::memset(const_cast<char *>(ZelStringCStr(&response)), 0, ZelStringLength(&response));
    ZelStringDestruct(&response);
    ZelStringDestruct(&text);
    if (!ZelPortalSessionStartBindCheck_(&x->handle)) ZEL_LOG_ERROR(Cat(), kFile, "Bind check timer not started");
}

void ProcessKalpUnbindUserRequest_(ZelPortalSessionImpl *x, ZelUint requestId, ZelDataBuffer *reply)
{
    ZEL_LOG_WARNING(Cat(), kFile, "Unbind request received from EP Client. Logging out...");
    ZelMutexLock(&x->stateMutex);
    const bool idle = x->state.load() == ZEL_PORTALSESSION_STATE_Idle;
    ZelMutexUnlock(&x->stateMutex);
    if (!idle) ZelPortalSessionNotifyLoggedOut_(x, 0);
    ZelString text;
    ZelStringConstructDefault(&text, x->allocator);
    if (WriteReply(requestId, x->allocator, &text, &SelectUnbindUser, nullptr)) TakeReply(reply, &text, x->allocator);
    ZelStringDestruct(&text);
}

void ProcessMediaControl(ZelPortalSessionImpl *x, const KALP20MediaControlRequest *request)
{
    const auto *outer = KALP20MediaControlRequestGetImpl_(request);
    const auto *m = outer != nullptr ? KALP20MediaControlRequestS0GetImpl_(&outer->content) : nullptr;
    if (m == nullptr) return;
    const ZelInt command = m->Command >= 1 && m->Command <= 5 ? static_cast<ZelInt>(m->Command) : 0;
    const ZelSizeT n = ZelVector_KALP20MediaChannelTypeSize(&m->MediaChannel);
    for (ZelSizeT i = 0; i < n; ++i) {
        const KALP20MediaChannelType *channel = ZelVector_KALP20MediaChannelTypeAt(&m->MediaChannel, i);
        const auto *co = KALP20MediaChannelTypeGetImpl_(channel);
        const auto *c = co != nullptr ? KALP20MediaChannelTypeS0GetImpl_(&co->content) : nullptr;
        const ZelInt type = c != nullptr && c->MediaType >= 1 && c->MediaType <= 4 ? static_cast<ZelInt>(c->MediaType) : 0;
        ZelPortalSessionDispatchMediaControl_(x, command, type);
    }
}

} // namespace

extern "C" {

ZelBool ZelPortalSessionChallengeResponse_(const char *key, ZelSizeT keyLength, const char *challenge,
                                           ZelSizeT challengeLength, ZelString *out)
{
    if (ZelStringAssignCStr(out, "") == nullptr) return false;
    if (challengeLength > kMaxChallenge) {
        ZEL_LOG_ERROR(Cat(), kFile, "Challenge of %u characters is too long to answer", static_cast<unsigned>(challengeLength));
        return false;
    }
    std::string hex;
    hex.reserve(challengeLength * 2);
    ZelUint8 block[kSha1Length] = {};
    ZelSizeT blockLength = 0;
    bool ok = true;
    for (ZelUint8 counter = 1; hex.size() < challengeLength * 2 && ok; ++counter) {
        // T(i) = HMAC(key, T(i-1) | info | i)
        ZelHmacSha1 hmac;
        if (ZelHmacSha1Construct(&hmac, key, keyLength) == nullptr) return false;
        ok = ZelHmacSha1Update(&hmac, block, blockLength) && ZelHmacSha1Update(&hmac, challenge, challengeLength) &&
             ZelHmacSha1Update(&hmac, &counter, 1) && ZelHmacSha1Final(&hmac, block, kSha1Length);
        ZelHmacSha1Destruct(&hmac);
        blockLength = kSha1Length;
        for (ZelSizeT i = 0; i < kSha1Length && hex.size() < challengeLength * 2 && ok; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", block[i]);
            hex += two;
        }
    }
    std::memset(block, 0, sizeof block);
    ok = ok && ZelStringAssignCStrLen(out, hex.data(), static_cast<ZelUint>(hex.size())) != nullptr;
    if (!hex.empty()) std::memset(hex.data(), 0, hex.size());
    return ok;
}

void ZelPortalSessionHandleAppMsg_(ZelCsEpClient *client, ZelPortalSessionImpl *x, const ZelCsEpmpClientCommandRef *,
                                   const ZelDataBuffer *message)
{
    ZelDataBuffer reply;
    if (ZelDataBufferConstruct(&reply, 0, x->allocator) == nullptr) {
        ZEL_LOG_ERROR(Cat(), kFile, "Error constructing data buffer.");
        return;
    }
    const char *bytes = message != nullptr ? reinterpret_cast<const char *>(ZelDataBufferGetDataConst(message)) : nullptr;
    const ZelSizeT length = message != nullptr ? ZelDataBufferGetLength(message) : 0;
    KALP20Message *root = bytes != nullptr ? KALP20RootCreateFromXml(bytes, length, x->allocator) : nullptr;
    if (root == nullptr) {
        ZEL_LOG_ERROR(Cat(), kFile, "Error parsing appMsg");
        ZelDataBufferDestruct(&reply);
        return;
    }
    const auto *m = KALP20MessageGetImpl_(root);
    const KALP20MessageSelection *selection = m != nullptr ? &m->content : nullptr;
    const ZelUint32 kind = selection != nullptr ? KALP20MessageSelectionGetChoice(selection) : 0;
    if (kind != 1) {
        ZEL_LOG_ERROR(Cat(), kFile, "Don't know how to handle message type %d", static_cast<int>(kind));
        KALP20RootElementDestroy_(root, x->allocator);
        ZelDataBufferDestruct(&reply);
        return;
    }
    const auto *requestOuter = KALP20RequestMessageGetImpl_(&KALP20MessageSelectionGetImpl_(selection)->value.Request);
    const auto *request = requestOuter != nullptr ? KALP20RequestMessageS0GetImpl_(&requestOuter->content) : nullptr;
    const auto *which = request != nullptr ? KALP20RequestSelectionGetImpl_(&request->RequestSelection) : nullptr;
    if (which == nullptr) {
        ZEL_LOG_ERROR(Cat(), kFile, "Error getting request from appMsg");
        KALP20RootElementDestroy_(root, x->allocator);
        ZelDataBufferDestruct(&reply);
        return;
    }
    switch (KALP20RequestSelectionGetChoice(&request->RequestSelection)) {
    case 1: ProcessKalpBindUserRequest_(client, x, request->RequestID, &which->value.BindUser, &reply); break;
    case 2: ProcessKalpUnbindUserRequest_(x, request->RequestID, &reply); break;
    case 3: ProcessMediaControl(x, &which->value.MediaControl); break;
    default:
        ZEL_LOG_ERROR(Cat(), kFile, "Not handling request type %d",
                      static_cast<int>(KALP20RequestSelectionGetChoice(&request->RequestSelection)));
        break;
    }
    KALP20RootElementDestroy_(root, x->allocator);
    (void)ZelCsEpClientSendAppEvent(client, nullptr, &reply);
    ZelDataBufferDestruct(&reply);
}

ZelBool ZelPortalSessionStartBindCheck_(ZelPortalSession *session)
{
    ZelPortalSessionImpl *x = *session;
    return x->bindCheckTimerConstructed && ZelTimerStart(&x->bindCheckTimer, kBindCheckDelay);
}

ZelBool SendGenerateAuthTokenRequest(ZelTimer *, void *data)
{
    // The request waits for the portal's answer: it runs on the session's command thread, so
    // that the timer thread, which serves every timer of the manager, never waits on a portal.
    auto *x = static_cast<ZelPortalSessionImpl *>(data);
    ZelPortalSessionCommand *c = ZelPortalSessionCommandCreate_(ZEL_PORTALSESSION_COMMANDTYPE_GenerateAuthToken, x->allocator);
    if (c == nullptr) {
        ZEL_LOG_ERROR(Cat(), kFile, "Bind check not run: no memory");
        return false;
    }
    if (!ZelPortalSessionWorkerTryPost(&x->cmdsWorker, c)) {
        ZEL_LOG_ERROR(Cat(), kFile, "Bind check not run: the session takes no command");
        ZelPortalSessionCommandDestroy_(c);
        return false;
    }
    return true;
}

void ZelPortalSessionRunBindCheck_(ZelPortalSessionImpl *x)
{
    // Only the timer posts a check: without one (no timer manager) there is nothing to run.
    if (!x->bindCheckTimerConstructed) {
        ZEL_LOG_ERROR(Cat(), kFile, "Bind check without its timer not run");
        return;
    }
    ZelTimer *timer = &x->bindCheckTimer;
    ZelPortalSessionImplIncrementRefCount_(x);
    ZelPortalSession *s = &x->handle;
    ZelPortalSessionCommand *c = ZelPortalSessionCommandCreate_(ZEL_PORTALSESSION_COMMANDTYPE_GenerateAuthToken, x->allocator);
    if (c == nullptr || ZelStringAssign(&c->payload.authToken.endpointId, &x->endpointId) == nullptr) {
        if (c != nullptr) ZelPortalSessionCommandDestroy_(c);
        ZelPortalSessionImplDecrementRefCount_(x);
        return;
    }
    c->payload.authToken.validityTime = 0;
    const ZelInt retries = x->bindCheckRetries.load();
    ZEL_LOG_ERROR(Cat(), kFile, "timer expired. %d", static_cast<int>(retries));
    const ZelInt result = ZelPortalSessionDoSoapRequest_(s, &c->payload.authToken, "generateAuthToken");
    ZelMutexLock(&x->stateMutex);
    const bool idle = x->state.load() == ZEL_PORTALSESSION_STATE_Idle;
    ZelMutexUnlock(&x->stateMutex);
    if (result == 200 && !ZelPortalSessionUpdateStateUnlessReset_(x, ZEL_PORTALSESSION_STATE_Active, 0)) {
        // Bound, but the session was reset while the portal answered: never a log-in.
        ZEL_LOG_WARNING(Cat(), kFile, "Endpoint is bound, but the session was reset meanwhile: the log-in fails.");
        (void)ZelTimerStop(timer);
        x->bindCheckRetries = 0;
        if (x->logInPending.exchange(false) && x->logInResultCallback != nullptr)
            x->logInResultCallback(s, ZEL_PORTAL_RESULT_EndpointNotBound, x->callbackData);
    } else if (result == 200) {
        ZEL_LOG_INFO(Cat(), kFile, "Endpoint is bound. Stopping Bind check timer.");
        ZelMutexLock(&x->stateMutex);
        ZelStringAssign(&x->authToken, &c->payload.authToken.token);
        ZelMutexUnlock(&x->stateMutex);
        if (x->logInResultCallback != nullptr) x->logInResultCallback(s, 200, x->callbackData);
        x->logInPending = false;
        (void)ZelTimerStop(timer);
        x->bindCheckRetries = 0;
    } else if (result == ZEL_PORTAL_RESULT_EndpointNotBound && !idle) {
        if (retries < ZEL_PORTALSESSION_BINDCHECK_MaxRetries) {
            x->bindCheckRetries = retries + 1;
            ZEL_LOG_DEBUG(Cat(), kFile, "Waiting for endpoint to be bound.");
            (void)ZelTimerStart(timer, kBindCheckDelay);
        } else {
            ZEL_LOG_ERROR(Cat(), kFile, "We have exceeded the maximum retries of the endpoint bound check.User Login will "
                                        "fail or user will be logged out.");
            (void)ZelTimerStop(timer);
            x->bindCheckRetries = 0;
            ZelPortalSessionUpdateState(x, ZEL_PORTALSESSION_STATE_Idle, 6);
            if (x->logInPending.load()) {
                if (x->logInResultCallback != nullptr) x->logInResultCallback(s, ZEL_PORTAL_RESULT_EndpointNotBound, x->callbackData);
            } else if (x->loggedOutCallback != nullptr) {
                x->loggedOutCallback(s, 12, x->callbackData);
            }
        }
    } else {
        (void)ZelTimerStop(timer);
        x->bindCheckRetries = 0;
    }
    ZelPortalSessionCommandDestroy_(c);
    ZelPortalSessionImplDecrementRefCount_(x);
}


ZelBool ZelPortalSessionCopyAuthToken_(ZelPortalSession *session, ZelString *out)
{
    ZelPortalSessionImpl *x = *session;
    ZelMutexLock(&x->stateMutex);
    const bool ok = ZelStringAssign(out, &x->authToken) != nullptr;
    ZelMutexUnlock(&x->stateMutex);
    return ok;
}

} // extern "C"
