// The requests an allocation sends: credentials and SOFTWARE, the 401/438 answers that change the
// key or the nonce, and reading the answers.
#include "Turn/ZelTurnClientInternal.h"

using namespace zel::turnclient;

namespace {

bool AppendBytes(ZelStunMessage *msg, ZelStunAttributeType type, const void *bytes, ZelSizeT length, const char *constructError,
                 const char *addError)
{
    ZelStunAttribute attr;
    if (ZelStunAttributeConstructGeneric_(&attr, type, bytes, length, msg->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "%s", constructError);
        return false;
    }
    const bool ok = ZelStunMessageAppendAttribute(msg, &attr);
    ZelStunAttributeDestruct(&attr);
    if (!ok) ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "%s", addError);
    return ok;
}

/* Sends an allocation's own request on its connection. */
bool SendTurnRequest(AllocationImpl *a, ZelStunMessage *msg, RequestInfo *info, ZelUint16 method, const Bytes &key,
                     bool haveKey)
{
    return SendOwnedRequest(a, msg, info, method, a->connection, key, haveKey, "reqInfo->method == ZEL_STUNMESSAGE_METHOD_INVALID",
                            "SendTurnRequest", "Could not send TURN ALLOCATE request: error #%d");
}

/* EVEN-PORT for the even member of a pair, the even member's RESERVATION-TOKEN for the odd one. */
bool AddPairAttribute(ZelStunMessage *msg, AllocationImpl *a)
{
    if (!a->inPortPair) return true;
    ZelStunAttribute attr;
    if (a->evenPortInPair)
        return AppendAttribute(msg, &attr, ZelStunAttributeConstructEvenPort(&attr, true, a->allocator) != nullptr,
                               "Could not construct TURN EVEN-PORT attribute", "Could not add TURN EVEN-PORT attribute to ALLOCATE request");
    Strong other(&a->otherAllocation);
    if (other.empty()) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Could not get handle to other allocation for reservation token for ALLOCATE request");
        return false;
    }
    AllocationImpl *o = AllocationOf(&other.p);
    ZelMutexLock(&o->mutex);
    const ZelUint64 token = o->reservationToken;
    ZelMutexUnlock(&o->mutex);
    return AppendAttribute(msg, &attr, ZelStunAttributeConstructReservationToken(&attr, token, a->allocator) != nullptr,
                           "Could not construct TURN RESERVATION-TOKEN attribute",
                           "Could not add TURN RESERVATION-TOKEN attribute to ALLOCATE request");
}

} // namespace

namespace zel::turnclient {

bool AppendAttribute(ZelStunMessage *msg, ZelStunAttribute *attr, bool constructed, const char *constructError,
                     const char *addError)
{
    if (!constructed) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "%s", constructError);
        return false;
    }
    const bool ok = ZelStunMessageAppendAttribute(msg, attr);
    ZelStunAttributeDestruct(attr);
    if (!ok) ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "%s", addError);
    return ok;
}

bool AddCredentialsAndSoftware(ZelStunMessage *msg, AllocationImpl *a, RequestInfo *info, Bytes *key, bool *haveKey)
{
    *haveKey = false;
    DestinationImpl *d = DestinationOf(&a->destination);
    ZelMutexLock(&d->mutex);
    const bool add = d->haveCredentials && d->type != ZEL_TURNCREDENTIALTYPE_None &&
                     (d->type == ZEL_TURNCREDENTIALTYPE_ShortTerm || a->haveNonce);
    info->credentialGeneration = 0;
    if (add) {
        if (!BytesAssign(key, d->key.data, d->key.length, a->allocator)) {
            ZelMutexUnlock(&d->mutex);
            return false;
        }
        *haveKey = true;
        if (!AppendBytes(msg, ZEL_STUNATTRIBUTETYPE_Username, d->username.data, d->username.length,
                         "Could not construct STUN USERNAME attribute", "Could not add STUN USERNAME attribute to message")) {
            ZelMutexUnlock(&d->mutex);
            return false;
        }
        if (d->type == ZEL_TURNCREDENTIALTYPE_LongTerm) {
            if (!d->haveRealm) {
                ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "No REALM set for destination long-term credentials");
            } else if (!AppendBytes(msg, ZEL_STUNATTRIBUTETYPE_Realm, d->realm.data, d->realm.length,
                                    "Could not construct STUN REALM attribute", "Could not add STUN REALM attribute to message")) {
                ZelMutexUnlock(&d->mutex);
                return false;
            }
            if (!a->haveNonce) {
                ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "No NONCE set for destination long-term credentials");
            } else if (!AppendBytes(msg, ZEL_STUNATTRIBUTETYPE_Nonce, a->nonce.data, a->nonce.length,
                                    "Could not construct STUN NONCE attribute", "Could not add STUN NONCE attribute to message")) {
                ZelMutexUnlock(&d->mutex);
                return false;
            }
        }
        info->credentialGeneration = d->credentialGeneration;
    }
    ZelMutexUnlock(&d->mutex);
    if (!AppendBytes(msg, ZEL_STUNATTRIBUTETYPE_Software, gSoftware.data, gSoftware.length,
                     "Could not construct STUN SOFTWARE attribute", "Could not add STUN SOFTWARE attribute to message"))
        return false;
    if (*haveKey && !ZelStunMessageAddMessageIntegrity(msg, key->data, key->length, a->allocator)) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Could not add STUN MESSAGE-INTEGRITY attribute to message");
        return false;
    }
    return true;
}

bool SendOwnedRequest(AllocationImpl *a, ZelStunMessage *msg, RequestInfo *info, ZelUint16 method, ZelStunConnection *on, const Bytes &key,
                      bool haveKey, const char *invariant, const char *function, const char *sendError)
{
    ZEL_ASSERT_TEXT(info->method == ZEL_STUNMESSAGE_METHOD_INVALID, invariant, function, kTurnClientFile);
    ZelDataBufferDestruct(&info->transactionId);
    ZelDataBufferConstructCopy(&info->transactionId, &msg->transactionId);
    BufferSet(&info->nonceSent, a->haveNonce ? &a->nonce : nullptr);
    info->method = method;
    ZelStunEndpointRequestStatus status = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
    if (!ZelStunEndpointSendRequest(&ClientOf(&a->client)->endpoint, msg, on, haveKey ? reinterpret_cast<const char *>(key.data) : nullptr,
                                    haveKey ? key.length : 0, true, info, &status)) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, sendError, int(status));
        RequestInfoClear(info);
        return false;
    }
    return true;
}

bool SendAllocateRequest(AllocationImpl *a)
{
    if (ZelSharedPtrIsEmpty(&a->client) || ZelSharedPtrIsEmpty(&a->destination) || a->connection == nullptr) return false;
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Allocate, ZEL_STUNMESSAGE_CLASS_Request, a->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Could not construct TURN allocate request");
        return false;
    }
    Bytes key{};
    bool haveKey = false;
    ZelStunAttribute attr;
    bool ok = AppendAttribute(&msg, &attr, ZelStunAttributeConstructRequestedTransport(&attr, a->protocol, a->allocator) != nullptr,
                              "Could not construct TURN REQUESTED-TRANSPORT attribute",
                              "Could not add TURN REQUESTED-TRANSPORT attribute to ALLOCATE request") &&
              AddPairAttribute(&msg, a) && AddCredentialsAndSoftware(&msg, a, &a->allocInfo, &key, &haveKey);
    if (ok) {
        ok = SendTurnRequest(a, &msg, &a->allocInfo, ZEL_STUNMESSAGE_METHOD_Allocate, key, haveKey);
        if (ok) ZEL_LOG_SENT(zelTurnLogCategory, kTurnClientFile, "Sent TURN ALLOCATE request for allocation %p", static_cast<void *>(a));
    }
    BytesClear(&key, a->allocator);
    ZelStunMessageDestruct(&msg);
    return ok;
}

bool SendRefreshRequest(AllocationImpl *a, bool terminate)
{
    if (ZelSharedPtrIsEmpty(&a->client) || ZelSharedPtrIsEmpty(&a->destination) || a->connection == nullptr) return false;
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Refresh, ZEL_STUNMESSAGE_CLASS_Request, a->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Could not construct TURN refresh ALLOCATE request");
        return false;
    }
    RequestInfo *info = terminate ? &a->refreshTerminateInfo : &a->refreshInfo;
    Bytes key{};
    bool haveKey = false;
    bool ok = true;
    if (terminate) {
        ZelStunAttribute attr;
        ok = AppendAttribute(&msg, &attr, ZelStunAttributeConstructLifetime(&attr, 0, a->allocator) != nullptr,
                             "Could not construct TURN LIFETIME attribute",
                             "Could not add TURN LIFETIME attribute to refresh ALLOCATE request");
    }
    ok = ok && AddCredentialsAndSoftware(&msg, a, info, &key, &haveKey);
    if (ok) {
        info->isTerminate = terminate;
        ok = SendTurnRequest(a, &msg, info, ZEL_STUNMESSAGE_METHOD_Refresh, key, haveKey);
        if (ok)
            ZEL_LOG_SENT(zelTurnLogCategory, kTurnClientFile, "Sent TURN refresh ALLOCATE request for allocation %p", static_cast<void *>(a));
    }
    BytesClear(&key, a->allocator);
    ZelStunMessageDestruct(&msg);
    return ok;
}

bool UpdateDestinationKey(DestinationImpl *d)
{
    if (!d->haveCredentials || d->type == ZEL_TURNCREDENTIALTYPE_None) return true;
    if (d->type == ZEL_TURNCREDENTIALTYPE_ShortTerm) return BytesAssign(&d->key, d->password.data, d->password.length, d->allocator);
    ZEL_ASSERT_TEXT(d->haveRealm, "tdi->haveRealm", "UpdateDestinationKey", kTurnClientFile);
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelUint8 digest[ZEL_MD5_DIGEST_SIZE];
    const bool ok = ZelMd5Update(&md5, d->username.data, d->username.length) && ZelMd5Update(&md5, ":", 1) &&
                    ZelMd5Update(&md5, d->realm.data, d->realm.length) && ZelMd5Update(&md5, ":", 1) &&
                    ZelMd5Update(&md5, d->password.data, d->password.length) && ZelMd5Final(&md5, digest);
    return ok && BytesAssign(&d->key, digest, sizeof digest, d->allocator);
}

void HandleGenericResponseErrors(RequestInfo *info, AllocationImpl *a, ZelUint code, const ZelStunAttribute *realm,
                                 const ZelStunAttribute *nonce, GenericResult *r)
{
    DestinationImpl *d = DestinationOf(&a->destination);
    if (code == 438) {
        ZelMutexLock(&d->mutex);
        if (nonce == nullptr) {
            ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Stale Nonce error response did not contain new nonce to use");
            r->failed = true;
        } else if (BufferEqual(nonce->value, info->nonceSent) || info->staleRetries >= kMaxStaleNonceRetries) {
            r->failed = true;
        } else {
            BufferSet(&a->nonce, &nonce->value);
            a->haveNonce = true;
            if (d->haveCredentials && d->haveRealm) {
                r->retry = true;
                ++info->staleRetries;
            } else {
                r->failed = true;
            }
        }
        ZelMutexUnlock(&d->mutex);
        return;
    }
    if (code != 401) return;
    ZelMutexLock(&d->mutex);
    bool changed = false;
    if (realm != nullptr) {
        if (!d->haveRealm || !BufferEqual(d->realm, realm->value)) {
            BufferSet(&d->realm, &realm->value);
            d->haveRealm = true;
            changed = true;
        }
    } else if (d->haveRealm) {
        BufferSet(&d->realm, nullptr);
        d->haveRealm = false;
        changed = true;
    }
    const ZelTurnCredentialType type = realm != nullptr ? ZEL_TURNCREDENTIALTYPE_LongTerm : ZEL_TURNCREDENTIALTYPE_ShortTerm;
    if (type != d->type) changed = true;
    d->type = type;
    if (changed && d->haveCredentials) {
        ++d->credentialGeneration;
        if (!UpdateDestinationKey(d)) {
            ZelMutexUnlock(&d->mutex);
            r->failed = true;
            return;
        }
    }
    if (nonce != nullptr) {
        BufferSet(&a->nonce, &nonce->value);
        a->haveNonce = true;
    } else {
        BufferSet(&a->nonce, nullptr);
        a->haveNonce = false;
    }
    if (d->haveCredentials && info->credentialGeneration < d->credentialGeneration &&
        info->unauthorizedRetries < kMaxUnauthorizedRetries) {
        r->retry = true;
        ++info->unauthorizedRetries;
    } else {
        r->credentialsRequired = true;
        if (d->haveRealm) {
            const ZelSizeT n = d->realm.length < sizeof r->realm - 1 ? d->realm.length : sizeof r->realm - 1;
            std::memcpy(r->realm, d->realm.data, n);
            r->realm[n] = '\0';
        }
    }
    ZelMutexUnlock(&d->mutex);
}

void EndRetries(RequestInfo *info)
{
    info->staleRetries = 0;
    info->unauthorizedRetries = 0;
}

bool ReadError(ZelStunMessage *msg, const char *unsupportedText, const char *noCodeText, const ZelStunErrorCode **error,
               const ZelStunAttribute **realm, const ZelStunAttribute **nonce)
{
    *error = nullptr;
    *realm = *nonce = nullptr;
    ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
    for (ZelSizeT i = 0; attrs->begin + i < attrs->end; ++i) {
        const ZelStunAttribute *attr = &attrs->begin[i];
        switch (attr->type) {
        case ZEL_STUNATTRIBUTETYPE_MessageIntegrity:
        case ZEL_STUNATTRIBUTETYPE_AlternateServer:
            break;
        case ZEL_STUNATTRIBUTETYPE_ErrorCode:
            *error = ZelStunAttributeGetErrorCode(attr);
            break;
        case ZEL_STUNATTRIBUTETYPE_Realm:
            *realm = attr;
            break;
        case ZEL_STUNATTRIBUTETYPE_Nonce:
            *nonce = attr;
            break;
        default:
            if (attr->type < 0x8000) {
                ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, unsupportedText, unsigned(attr->type));
                return false;
            }
        }
    }
    if (*error == nullptr) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "%s", noCodeText);
        return false;
    }
    return true;
}

bool ReadSuccess(ZelStunMessage *msg, AllocationImpl *a, bool allocate, bool *haveLifetime)
{
    *haveLifetime = false;
    ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
    for (ZelSizeT i = 0; attrs->begin + i < attrs->end; ++i) {
        const ZelStunAttribute *attr = &attrs->begin[i];
        switch (attr->type) {
        case ZEL_STUNATTRIBUTETYPE_MessageIntegrity:
            break;
        case ZEL_STUNATTRIBUTETYPE_Lifetime:
            if (const ZelUint32 *seconds = ZelStunAttributeGetUint32(attr)) {
                a->lifetime = ZelTime(*seconds) * kSecond;
                *haveLifetime = true;
            }
            break;
        case ZEL_STUNATTRIBUTETYPE_XorRelayedAddress:
        case ZEL_STUNATTRIBUTETYPE_XorMappedAddress:
        case ZEL_STUNATTRIBUTETYPE_ReservationToken:
            if (allocate) {
                if (attr->type == ZEL_STUNATTRIBUTETYPE_ReservationToken) {
                    if (const ZelUint64 *token = ZelStunAttributeGetUint64(attr)) a->reservationToken = *token;
                } else if (const ZelSocketAddress *sa = ZelStunAttributeGetAddress(attr)) {
                    if (attr->type == ZEL_STUNATTRIBUTETYPE_XorRelayedAddress) {
                        a->relayedAddress = *sa;
                        a->haveRelayedAddress = true;
                    } else {
                        a->mappedAddress = *sa;
                        a->haveMappedAddress = true;
                    }
                }
                break;
            }
            [[fallthrough]];
        default:
            if (attr->type < 0x8000) {
                ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile,
                                allocate ? "Received allocation response included unsupported non-optional attribute 0x%04x"
                                         : "Received refresh response included unsupported non-optional attribute 0x%04x",
                                unsigned(attr->type));
                return false;
            }
        }
    }
    if (!*haveLifetime) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile,
                        allocate ? "Received ALLOCATE Success response did not include LIFETIME attribute; assuming 10 minutes."
                                 : "Received REFRESH Success response did not include LIFETIME attribute; assuming 10 minutes.");
        a->lifetime = kDefaultLifetime;
    }
    return true;
}

bool ResponseMatches(const RequestInfo *info, const ZelStunMessage *msg)
{
    return info->method != ZEL_STUNMESSAGE_METHOD_INVALID && BufferEqual(info->transactionId, msg->transactionId);
}

bool CheckClass(ZelStunMessage *msg)
{
    const ZelUint16 cls = ZelStunMessageGetClass(msg);
    if (cls != ZEL_STUNMESSAGE_CLASS_SuccessResponse && cls != ZEL_STUNMESSAGE_CLASS_ErrorResponse) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
                        unsigned(cls));
        return false;
    }
    return true;
}

bool OnlyOptionalAttributes(ZelStunMessage *msg, const char *unsupported)
{
    ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
    for (ZelSizeT i = 0; attrs->begin + i < attrs->end; ++i) {
        const ZelStunAttributeType type = attrs->begin[i].type;
        if (type != ZEL_STUNATTRIBUTETYPE_MessageIntegrity && type < 0x8000) {
            ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, unsupported, unsigned(type));
            return false;
        }
    }
    return true;
}

} // namespace zel::turnclient
