#include "Mrsp/Engine/ZelMrspSignalingConnection.h"

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Transport/ZelIpAddress.h"
#include "Utils/ZelBase64.h"

namespace {

constexpr const char *kFile = "Mrsp/ZelMrspSignalingConnection";
constexpr ZelInt64 kRegistrationRefreshPeriod = 60000000000LL;
constexpr ZelSizeT kRandomIdBytes = 15; // 20 characters of base64

ZelInt Signaling() { return ZelProtocolStackGetSignalingLogCategory(); }

ZelMrspSignalingConnection *Of(ZelSignalingConnection *c) { return reinterpret_cast<ZelMrspSignalingConnection *>(c); }

ZelMrspRegistrationDialog *RegistrationOf(ZelMrspDialog *d)
{
    return reinterpret_cast<ZelMrspRegistrationDialog *>(reinterpret_cast<char *>(d) - offsetof(ZelMrspRegistrationDialog, dialog));
}

constexpr ZelSignalingConnectionOps kOps = {
    ZelMrspSignalingConnectionSetListener, ZelMrspSignalingConnectionLogin, ZelMrspSignalingConnectionLogout,
    ZelMrspSignalingConnectionGetUserId, ZelMrspSignalingConnectionIsSecure,
};

void NotifyLogin(ZelMrspSignalingConnection *c, ZelInt code)
{
    ZelMutexLock(&c->listenerMutex);
    if (c->listener != nullptr && (*c->listener)->LoginComplete != nullptr) (*c->listener)->LoginComplete(c->listener, &c->handle, code);
    ZelMutexUnlock(&c->listenerMutex);
}

void NotifyLogout(ZelMrspSignalingConnection *c, ZelInt code)
{
    ZelMutexLock(&c->listenerMutex);
    if (c->listener != nullptr && (*c->listener)->LogoutComplete != nullptr) (*c->listener)->LogoutComplete(c->listener, &c->handle, code);
    ZelMutexUnlock(&c->listenerMutex);
}

void DestroyRegistration(ZelRefCounted *r)
{
    auto *reg = reinterpret_cast<ZelMrspRegistrationDialog *>(r);
    ZelMrspDialogDestruct(&reg->dialog);
    ZelAllocatorDeallocate(reg->allocator, reg, sizeof(ZelMrspRegistrationDialog));
}

// Secrets leave only over a connection that says it is encrypted, or to a loopback server when
// the test setting allows it.
bool MayCarrySecrets(ZelMrspSignalingConnection *c, ZelRemoteEntity *server)
{
    if (ZelRemoteEntityIsSecure(server)) return true;
    return c->allowPlainOnLoopback && server->hasAddress && ZelIpAddressIsLoopback(&server->address.address.ip);
}

void PeerAliveCallback(ZelMrspDialog *) { ZEL_LOG_INFO(Signaling(), kFile, "MRSP registration \"Peer Alive\" triggered."); }

bool BuildCommand(ZelMrspCommand *command, const ZelMrspCommandBody *body, ZelAllocator *a)
{
    ZelProtocolDialogId id;
    if (ZelProtocolDialogIdConstruct(&id, 0, a) == nullptr) return false;
    bool ok = false;
    ZelProtocolHeaderInfo h;
    if (ZelProtocolHeaderInfoConstruct(&h, &id, a) != nullptr) {
        ok = ZelMrspCommandConstruct(command, &h, body, a) != nullptr;
        ZelProtocolHeaderInfoDestruct(&h);
    }
    ZelProtocolDialogIdDestruct(&id);
    return ok;
}

// A register: with credentials for the login, without for the refresh.
bool BuildRegister(ZelMrspCommand *command, const ZelSignalingCredentials *credentials, ZelAllocator *a)
{
    ZelMrspRegister reg;
    if (ZelMrspRegisterConstruct(&reg, a) == nullptr) return false;
    bool ok = true;
    if (credentials != nullptr) {
        ZelMrspCredentials cred;
        ok = ZelMrspCredentialsConstructDefault(&cred, a) != nullptr;
        if (ok) {
            const ZelMrspCredentialsType type = credentials->type == ZEL_SIGNALINGCREDENTIALSTYPE_RefreshToken ? ZelMrspCredentialsTypeRefreshToken
                                                : credentials->type == ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken
                                                    ? ZelMrspCredentialsTypeAccessToken
                                                    : ZelMrspCredentialsTypePassword;
            ok = ZelMrspCredentialsSetType(&cred, type) != nullptr &&
                 ZelMrspCredentialsSetKey(&cred, ZelStringCStr(&credentials->secret)) != nullptr &&
                 ZelMrspRegisterSetCredentials(&reg, &cred) != nullptr;
            ZelMrspCredentialsDestruct(&cred);
        }
    }
    ZelMrspCommandBody body;
    ok = ok && ZelMrspCommandBodyConstructWithRegister(&body, &reg, a) != nullptr;
    ZelMrspRegisterDestruct(&reg);
    if (!ok) return false;
    ok = BuildCommand(command, &body, a);
    ZelMrspCommandBodyDestruct(&body);
    return ok;
}

bool BuildUnregister(ZelMrspCommand *command, ZelAllocator *a)
{
    ZelMrspUnregister unreg;
    if (ZelMrspUnregisterConstruct(&unreg, a) == nullptr) return false;
    ZelMrspCommandBody body;
    bool ok = ZelMrspCommandBodyConstructWithUnregister(&body, &unreg, a) != nullptr;
    ZelMrspUnregisterDestruct(&unreg);
    if (!ok) return false;
    ok = BuildCommand(command, &body, a);
    ZelMrspCommandBodyDestruct(&body);
    return ok;
}

void ProcessRegisterAck(ZelMrspDialog *dialog, const ZelMrspReply *reply, const ZelMrspReplies *, ZelTransaction *, ZelBool,
                        void *data)
{
    auto *c = static_cast<ZelMrspSignalingConnection *>(data);
    ZelInt code = ZEL_MRSPLOGIN_Failed;
    ZelUint remote = 0;
    const ZelMrspRegisterAckS0Impl *ack = nullptr;
    if (reply != nullptr) {
        const ZelUint result = ZelMrspReplyGetResult(reply);
        const ZelMrspReplyS0Impl *content = ZelMrspReplyS0GetImpl_(&ZelMrspReplyGetImpl_(reply)->content);
        const ZelMrspReplyBodyImpl *body = (content->presence[0] & 4u) != 0 ? ZelMrspReplyBodyGetImpl_(&content->body) : nullptr;
        if (result == 403) {
            code = ZEL_MRSPLOGIN_Forbidden;
        } else if (result == 200 && ZelMrspReplyGetRemoteId(reply, &remote) && body != nullptr &&
                   body->choice == ZelMrspReplyBodyKindRegisterAck) {
            ack = ZelMrspRegisterAckS0GetImpl_(&ZelMrspRegisterAckGetImpl_(&body->value.registerAck)->content);
            code = ZEL_MRSPLOGIN_Success;
            (void)ZelMrspDialogSetFromUri(dialog, ZelStringCStr(&ack->userId));
        }
    }
    ZelMutexLock(&c->mutex);
    // Only the answer of the registration being made: one the server already ended (its
    // terminate came first) or an older one logs nobody in.
    if (c->state != ZEL_MRSPCONNECTION_LoggingIn || c->registrationDialog == nullptr || &c->registrationDialog->dialog != dialog) {
        ZelMutexUnlock(&c->mutex);
        return;
    }
    ZelMrspRegistrationDialog *failed = nullptr;
    if (code != ZEL_MRSPLOGIN_Success) {
        c->state = ZEL_MRSPCONNECTION_LoggedOut;
        // The refused registration's dialog goes; a later login makes a new one.
        failed = c->registrationDialog;
        c->registrationDialog = nullptr;
    } else {
        c->state = ZEL_MRSPCONNECTION_LoggedIn;
        ZelMrspDialogSetRemoteId(dialog, remote);
        (void)ZelStringAssign(&c->userId, &ack->userId);
        if ((ack->presence[0] & 1u) != 0) (void)ZelStringAssign(&c->accessToken, &ack->accessToken);
        if ((ack->presence[0] & 2u) != 0) (void)ZelStringAssign(&c->refreshToken, &ack->refreshToken);
        ZEL_LOG_INFO(Signaling(), kFile, "User %s successfully logged in.", ZelStringCStr(&c->userId));
        ZelMrspDialogRefresherConfigure(dialog, PeerAliveCallback, kRegistrationRefreshPeriod);
    }
    ZelMutexUnlock(&c->mutex);
    if (code == ZEL_MRSPLOGIN_Success) ZelMrspDialogRefresherStart(dialog);
    NotifyLogin(c, code);
    if (failed != nullptr) {
        ZelMrspSignalingStackRemoveDialog(c->stack, failed->dialog.localId);
        ZelRefCountedRelease(&failed->ref);
    }
}

void ProcessUnregisterAck(ZelMrspDialog *dialog, const ZelMrspReply *reply, const ZelMrspReplies *, ZelTransaction *, ZelBool,
                          void *data)
{
    auto *c = static_cast<ZelMrspSignalingConnection *>(data);
    const ZelInt code = reply != nullptr && ZelMrspReplyGetResult(reply) == 200 ? ZEL_MRSPLOGIN_Success : ZEL_MRSPLOGIN_UnregisterFailed;
    ZelMrspRegistrationDialog *taken = nullptr;
    ZelMutexLock(&c->mutex);
    if (c->state != ZEL_MRSPCONNECTION_LoggingOut) {
        ZelMutexUnlock(&c->mutex);
        return;
    }
    // Logged out either way: the server's registration ends with its lifetime if not now.
    ZelMrspDialogRefresherStop(dialog);
    if (code == ZEL_MRSPLOGIN_Success)
        ZEL_LOG_INFO(Signaling(), kFile, "User %s successfully logged out.", ZelStringCStr(&c->credentials.userName));
    c->state = ZEL_MRSPCONNECTION_LoggedOut;
    taken = c->registrationDialog;
    c->registrationDialog = nullptr;
    ZelMutexUnlock(&c->mutex);
    NotifyLogout(c, code);
    if (taken != nullptr) {
        ZelMrspSignalingStackRemoveDialog(c->stack, taken->dialog.localId);
        ZelRefCountedRelease(&taken->ref);
    }
}

void ProcessCommand(ZelMrspDialog *dialog, const char *, const ZelMrspCommand *command, ZelMrspReply *reply)
{
    if (ZelMrspCommandGetKind(command) != ZelMrspCommandBodyKindTerminate) {
        (void)ZelMrspReplySetResult(reply, 400);
        return;
    }
    ZelMrspRegistrationDialog *reg = RegistrationOf(dialog);
    ZelMrspSignalingConnection *c = reg->connection;
    bool notify = false;
    bool refused = false;
    ZelMutexLock(&c->mutex);
    if (c->state == ZEL_MRSPCONNECTION_LoggedIn) {
        c->state = ZEL_MRSPCONNECTION_LoggedOut;
        notify = true;
    } else if (c->state == ZEL_MRSPCONNECTION_LoggingIn && c->registrationDialog == reg) {
        // Ended before it was acknowledged: the login fails here, and the acknowledgement that
        // may still come finds no registration to complete.
        c->state = ZEL_MRSPCONNECTION_LoggedOut;
        refused = true;
    }
    ZelMrspRegistrationDialog *taken = c->registrationDialog;
    c->registrationDialog = nullptr;
    ZelMutexUnlock(&c->mutex);
    if (taken != nullptr) ZelMrspDialogRefresherStop(&taken->dialog);
    if (notify) NotifyLogout(c, ZEL_MRSPLOGIN_ServerTerminated);
    if (refused) NotifyLogin(c, ZEL_MRSPLOGIN_ServerTerminated);
    if (taken != nullptr) {
        ZelMrspSignalingStackRemoveDialog(c->stack, taken->dialog.localId);
        ZelRefCountedRelease(&taken->ref);
    }
}

constexpr ZelMrspDialogCommandHandler kRegistrationHandler = {ProcessCommand};

} // namespace

extern "C" {

ZelMrspRegistrationDialog *ZelMrspSignalingStackCreateRegistrationDialog(ZelMrspSignalingStack *stack, ZelRemoteEntity *remote,
                                                                         const char *localUri, ZelMrspSignalingConnection *connection)
{
    ZelAllocator *a = stack->allocator;
    auto *reg = static_cast<ZelMrspRegistrationDialog *>(ZelAllocatorAllocate(a, sizeof(ZelMrspRegistrationDialog)));
    if (reg == nullptr) return nullptr;
    ZelRefCountedConstruct(&reg->ref, DestroyRegistration);
    reg->connection = connection;
    reg->allocator = a;
    if (ZelMrspDialogConstruct(&reg->dialog, ZelMrspSignalingStackTakeDialogId(stack), &reg->ref, remote, localUri, nullptr, stack,
                               &kRegistrationHandler, a) == nullptr) {
        ZelAllocatorDeallocate(a, reg, sizeof(ZelMrspRegistrationDialog));
        return nullptr;
    }
    // The refresh is a register without credentials.
    ZelMrspCommand refresh;
    bool ok = BuildRegister(&refresh, nullptr, a);
    if (ok) {
        ok = ZelMrspDialogSetRefreshCommand(&reg->dialog, &refresh);
        ZelMrspCommandDestruct(&refresh);
    }
    if (!ok || !ZelMrspSignalingStackInsertDialog(stack, &reg->dialog)) {
        ZelRefCountedRelease(&reg->ref);
        return nullptr;
    }
    return reg;
}

ZelMrspSignalingConnection *ZelMrspSignalingConnectionConstruct(ZelMrspSignalingConnection *c, void *owner, const char *name,
                                                                ZelMrspSignalingStack *stack, ZelAllocator *allocator)
{
    c->handle.owner = owner;
    c->handle.ops = &kOps;
    int built = 0;
    bool ok = ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
    if (ok) ++built;
    ok = ok && ZelMutexConstruct(&c->listenerMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
    if (ok) ++built;
    ok = ok && ZelSignalingCredentialsConstructDefault(&c->credentials, allocator) != nullptr;
    if (ok) ++built;
    if (ok) {
        if (name != nullptr && name[0] != '\0') {
            ok = ZelStringConstructCStr(&c->userId, name, allocator) != nullptr;
        } else {
            ZelUint8 bytes[kRandomIdBytes];
            char text[ZEL_BASE64_ENCODED_SIZE(kRandomIdBytes)];
            ok = ZelRandomGetBytes(bytes, sizeof bytes);
            if (ok) {
                ZelBase64Encode(bytes, sizeof bytes, text, true);
                ok = ZelStringConstructCStr(&c->userId, text, allocator) != nullptr;
            }
        }
    }
    if (ok) ++built;
    ok = ok && ZelStringConstructDefault(&c->accessToken, allocator) != nullptr;
    if (ok) ++built;
    ok = ok && ZelStringConstructDefault(&c->refreshToken, allocator) != nullptr;
    if (!ok) {
        if (built >= 5) ZelStringDestruct(&c->accessToken);
        if (built >= 4) ZelStringDestruct(&c->userId);
        if (built >= 3) ZelSignalingCredentialsDestruct(&c->credentials);
        if (built >= 2) ZelMutexDestruct(&c->listenerMutex);
        if (built >= 1) ZelMutexDestruct(&c->mutex);
        return nullptr;
    }
    c->listener = nullptr;
    c->state = ZEL_MRSPCONNECTION_LoggedOut;
    c->serverEntity = nullptr;
    c->registrationDialog = nullptr;
    c->allowPlainOnLoopback = false;
    c->stack = stack;
    c->allocator = allocator;
    return c;
}

void ZelMrspSignalingConnectionDestruct(ZelMrspSignalingConnection *c)
{
    if (c->registrationDialog != nullptr) {
        ZelMrspDialogRefresherStop(&c->registrationDialog->dialog);
        ZelMrspSignalingStackRemoveDialog(c->stack, c->registrationDialog->dialog.localId);
        ZelRefCountedRelease(&c->registrationDialog->ref);
    }
    if (c->serverEntity != nullptr) ZelRemoteEntityRemoveReference(c->serverEntity);
    ZelStringDestruct(&c->refreshToken);
    ZelStringDestruct(&c->accessToken);
    ZelStringDestruct(&c->userId);
    ZelSignalingCredentialsDestruct(&c->credentials);
    ZelMutexDestruct(&c->listenerMutex);
    ZelMutexDestruct(&c->mutex);
}

ZelBool ZelMrspSignalingConnectionSetServer(ZelMrspSignalingConnection *c, ZelRemoteEntity *server,
                                            const ZelSignalingCredentials *credentials)
{
    ZelMutexLock(&c->mutex);
    bool ok = c->state == ZEL_MRSPCONNECTION_LoggedOut && ZelSignalingCredentialsAssign(&c->credentials, credentials) != nullptr;
    if (ok) {
        if (server != nullptr) ZelRemoteEntityAddReference(server);
        if (c->serverEntity != nullptr) ZelRemoteEntityRemoveReference(c->serverEntity);
        c->serverEntity = server;
    }
    ZelMutexUnlock(&c->mutex);
    return ok;
}

void ZelMrspSignalingConnectionSetAllowPlainOnLoopback(ZelMrspSignalingConnection *c, ZelBool allow)
{
    ZelMutexLock(&c->mutex);
    c->allowPlainOnLoopback = allow;
    ZelMutexUnlock(&c->mutex);
}

ZelRemoteEntity *ZelMrspSignalingConnectionGetServerEntity(ZelMrspSignalingConnection *c)
{
    ZelMutexLock(&c->mutex);
    ZelRemoteEntity *r = c->serverEntity;
    if (r != nullptr) ZelRemoteEntityAddReference(r);
    ZelMutexUnlock(&c->mutex);
    return r;
}

void ZelMrspSignalingConnectionSetListener(ZelSignalingConnection *connection, ZelSignalingConnectionListener *listener)
{
    ZelMrspSignalingConnection *c = Of(connection);
    ZelMutexLock(&c->listenerMutex);
    c->listener = listener;
    ZelMutexUnlock(&c->listenerMutex);
}

ZelInt ZelMrspSignalingConnectionLogin(ZelSignalingConnection *connection)
{
    ZelMrspSignalingConnection *c = Of(connection);
    ZelMutexLock(&c->mutex);
    if (c->state != ZEL_MRSPCONNECTION_LoggedOut) {
        ZelMutexUnlock(&c->mutex);
        return ZEL_MRSPLOGIN_NotLoggedOut;
    }
    ZelRemoteEntity *server = c->serverEntity;
    if (server == nullptr) {
        c->state = ZEL_MRSPCONNECTION_LoggedIn;
        ZelMutexUnlock(&c->mutex);
        NotifyLogin(c, ZEL_MRSPLOGIN_Success);
        return ZEL_MRSPLOGIN_Success;
    }
    const bool secretOk = ZelStringLength(&c->credentials.secret) == 0 || MayCarrySecrets(c, server);
    if (!secretOk) {
        ZelMutexUnlock(&c->mutex);
        ZEL_LOG_ERROR(Signaling(), kFile, "Credentials not sent to %s: the connection is not encrypted", ZelStringCStr(&server->name));
        return ZEL_MRSPLOGIN_ServerTerminated;
    }
    c->state = ZEL_MRSPCONNECTION_LoggingIn;
    ZelRemoteEntityAddReference(server);
    ZelString user;
    const bool copied = ZelStringConstructCopy(&user, &c->credentials.userName) != nullptr;
    ZelMrspCommand command;
    const bool built = copied && BuildRegister(&command, &c->credentials, c->allocator);
    ZelMutexUnlock(&c->mutex);

    ZelMrspRegistrationDialog *reg =
        built ? ZelMrspSignalingStackCreateRegistrationDialog(c->stack, server, ZelStringCStr(&user), c) : nullptr;
    ZelRemoteEntityRemoveReference(server);
    bool sent = false;
    if (reg != nullptr) {
        // The creation's reference becomes the connection's; one more is held while sending.
        ZelRefCountedRetain(&reg->ref);
        ZelMutexLock(&c->mutex);
        ZelMrspRegistrationDialog *old = c->registrationDialog;
        c->registrationDialog = reg;
        ZelMutexUnlock(&c->mutex);
        if (old != nullptr) ZelRefCountedRelease(&old->ref);
        sent = ZelMrspDialogSendCommand(&reg->dialog, &command, ProcessRegisterAck, c);
        if (!sent) {
            ZelMrspRegistrationDialog *taken = nullptr;
            ZelMutexLock(&c->mutex);
            if (c->registrationDialog == reg) {
                taken = reg;
                c->registrationDialog = nullptr;
            }
            ZelMutexUnlock(&c->mutex);
            ZelMrspSignalingStackRemoveDialog(c->stack, reg->dialog.localId);
            if (taken != nullptr) ZelRefCountedRelease(&taken->ref);
        }
        ZelRefCountedRelease(&reg->ref);
    }
    if (built) ZelMrspCommandDestruct(&command);
    if (copied) ZelStringDestruct(&user);
    if (!sent) {
        ZelMutexLock(&c->mutex);
        c->state = ZEL_MRSPCONNECTION_LoggedOut;
        ZelMutexUnlock(&c->mutex);
        return ZEL_MRSPLOGIN_ServerTerminated;
    }
    return ZEL_MRSPLOGIN_Success;
}

ZelInt ZelMrspSignalingConnectionLogout(ZelSignalingConnection *connection)
{
    ZelMrspSignalingConnection *c = Of(connection);
    ZelMutexLock(&c->mutex);
    if (c->state != ZEL_MRSPCONNECTION_LoggedIn) {
        ZelMutexUnlock(&c->mutex);
        return ZEL_MRSPLOGIN_NotLoggedIn;
    }
    ZelMrspRegistrationDialog *reg = c->serverEntity != nullptr ? c->registrationDialog : nullptr;
    c->state = reg != nullptr ? ZEL_MRSPCONNECTION_LoggingOut : ZEL_MRSPCONNECTION_LoggedOut;
    if (reg != nullptr) ZelRefCountedRetain(&reg->ref);
    ZelMutexUnlock(&c->mutex);
    if (reg == nullptr) {
        NotifyLogout(c, ZEL_MRSPLOGIN_Success);
        return ZEL_MRSPLOGIN_Success;
    }
    ZelMrspCommand command;
    bool sent = BuildUnregister(&command, c->allocator);
    if (sent) {
        sent = ZelMrspDialogSendCommand(&reg->dialog, &command, ProcessUnregisterAck, c);
        ZelMrspCommandDestruct(&command);
    }
    if (!sent) {
        bool notify = false;
        ZelMrspRegistrationDialog *taken = nullptr;
        ZelMutexLock(&c->mutex);
        if (c->state == ZEL_MRSPCONNECTION_LoggingOut) {
            ZelMrspDialogRefresherStop(&reg->dialog);
            ZEL_LOG_INFO(Signaling(), kFile, "User %s successfully logged out.", ZelStringCStr(&c->credentials.userName));
            c->state = ZEL_MRSPCONNECTION_LoggedOut;
            taken = c->registrationDialog;
            c->registrationDialog = nullptr;
            notify = true;
        }
        ZelMutexUnlock(&c->mutex);
        if (notify) NotifyLogout(c, ZEL_MRSPLOGIN_Success);
        if (taken != nullptr) {
            ZelMrspSignalingStackRemoveDialog(c->stack, taken->dialog.localId);
            ZelRefCountedRelease(&taken->ref);
        }
    }
    ZelRefCountedRelease(&reg->ref);
    return ZEL_MRSPLOGIN_Success;
}

// A copy under the lock: a new log-in writes the id anew, so no pointer to it is handed out.
ZelBool ZelMrspSignalingConnectionGetUserId(ZelSignalingConnection *connection, ZelString *userId)
{
    ZelMrspSignalingConnection *c = Of(connection);
    ZelMutexLock(&c->mutex);
    const bool copied = c->state == ZEL_MRSPCONNECTION_LoggedIn && ZelStringAssign(userId, &c->userId) != nullptr;
    ZelMutexUnlock(&c->mutex);
    return copied;
}

ZelBool ZelMrspSignalingConnectionIsSecure(ZelSignalingConnection *connection)
{
    ZelMrspSignalingConnection *c = Of(connection);
    ZelMutexLock(&c->mutex);
    const bool secure = c->serverEntity != nullptr && ZelRemoteEntityIsSecure(c->serverEntity);
    ZelMutexUnlock(&c->mutex);
    return secure;
}

ZelBool ZelMrspSignalingConnectionGetTokens(ZelMrspSignalingConnection *c, ZelString *accessToken, ZelString *refreshToken)
{
    ZelMutexLock(&c->mutex);
    const bool ok = ZelStringAssign(accessToken, &c->accessToken) != nullptr && ZelStringAssign(refreshToken, &c->refreshToken) != nullptr;
    ZelMutexUnlock(&c->mutex);
    return ok;
}

} // extern "C"
