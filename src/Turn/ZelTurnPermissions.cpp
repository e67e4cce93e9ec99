// Permissions: the peers an allocation lets in, the CreatePermission requests that install them,
// and their refreshes.
#include "Turn/ZelTurnClientInternal.h"

using namespace zel::turnclient;

namespace {

ZelUint *PermissionCounter(AllocationImpl *a, ZelTurnPermissionState state)
{
    switch (state) {
    case ZEL_TURNPERMISSIONSTATE_Pending:
        return &a->numPendingPermissions;
    case ZEL_TURNPERMISSIONSTATE_Requested:
        return &a->numRequestedPermissions;
    case ZEL_TURNPERMISSIONSTATE_Installed:
        return &a->numInstalledPermissions;
    default:
        return nullptr;
    }
}

/* Erases the Requested entries and hands back their addresses. An entry that channels still hold
   stays, back in a channel state, since its channels keep the permission on the server. */
void RemoveRequestedPermissions(AllocationImpl *a, ZelVector_ZelIpAddress *addresses)
{
    ZelVector_ZelIpAddressClear(addresses);
    PermissionEntry *e = a->permissions;
    while (e != nullptr) {
        PermissionEntry *next = e->next;
        if (e->state == ZEL_TURNPERMISSIONSTATE_Requested) {
            if (!ZelVector_ZelIpAddressPushBack(addresses, &e->peer))
                ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Could not report refused permission of allocation %p",
                              static_cast<void *>(a));
            if (e->channels > 0) {
                e->requests = 0;
                SetPermissionState(e, a, ChannelBoundFor(a, &e->peer) ? ZEL_TURNPERMISSIONSTATE_ChannelInstalled
                                                                      : ZEL_TURNPERMISSIONSTATE_ChannelPending);
            } else {
                --a->numRequestedPermissions;
                ErasePermission(a, e);
            }
        }
        e = next;
    }
    ZEL_ASSERT_TEXT(a->numRequestedPermissions == 0, "tai->numRequestedPermissions == 0", "RemoveRequestedPermissions", kTurnClientFile);
}

bool SendCreatePermissionRequest(AllocationImpl *a)
{
    if (a->state == ZEL_TURNALLOCATIONSTATE_Stopping || a->state == ZEL_TURNALLOCATIONSTATE_Closed) return false;
    if (a->numPendingPermissions + a->numRequestedPermissions + a->numInstalledPermissions == 0) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "SendCreatePermissions called when no permissions to send");
        return false;
    }
    if (ZelSharedPtrIsEmpty(&a->client) || ZelSharedPtrIsEmpty(&a->destination) || a->connection == nullptr) return false;
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_CreatePermission, ZEL_STUNMESSAGE_CLASS_Request, a->allocator) ==
        nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Could not construct TURN CreatePermission request");
        return false;
    }
    bool ok = true;
    for (PermissionEntry *e = a->permissions; ok && e != nullptr; e = e->next) {
        if (e->state == ZEL_TURNPERMISSIONSTATE_Pending) SetPermissionState(e, a, ZEL_TURNPERMISSIONSTATE_Requested);
        if (e->state != ZEL_TURNPERMISSIONSTATE_Requested && e->state != ZEL_TURNPERMISSIONSTATE_Installed) continue;
        ZelSocketAddress peer{};
        peer.ip = e->peer;
        ZelStunAttribute attr;
        ok = AppendAttribute(&msg, &attr,
                             ZelStunAttributeConstructXorAddress_(&attr, ZEL_STUNATTRIBUTETYPE_XorPeerAddress, &peer,
                                                                  &msg.transactionId, a->allocator) != nullptr,
                             "Could not construct TURN XOR-PEER-ADDRESS attribute",
                             "Could not add TURN XOR-PEER-ADDRESS attribute to CREATE-PERMISSION request");
    }
    Bytes key{};
    bool haveKey = false;
    ok = ok && AddCredentialsAndSoftware(&msg, a, &a->createPermissionInfo, &key, &haveKey);
    if (ok) {
        ClientImpl *c = ClientOf(&a->client);
        RequestInfo *info = &a->createPermissionInfo;
        ZEL_ASSERT_TEXT(info->method == ZEL_STUNMESSAGE_METHOD_INVALID,
                        "tai->createPermissionInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID", "SendCreatePermissionRequest", kTurnClientFile);
        ZelDataBufferDestruct(&info->transactionId);
        ZelDataBufferConstructCopy(&info->transactionId, &msg.transactionId);
        BufferSet(&info->nonceSent, a->haveNonce ? &a->nonce : nullptr);
        info->method = ZEL_STUNMESSAGE_METHOD_CreatePermission;
        ZelStunEndpointRequestStatus status = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
        if (ZelStunEndpointSendRequest(&c->endpoint, &msg, a->connection, haveKey ? reinterpret_cast<const char *>(key.data) : nullptr,
                                       haveKey ? key.length : 0, true, info, &status)) {
            ZEL_LOG_SENT(zelTurnLogCategory, kTurnClientFile, "Sent TURN CREATE-PERMISSION request for allocation %p", static_cast<void *>(a));
        } else {
            ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Could not send TURN CREATE-PERMISSION request: error #%d", int(status));
            RequestInfoClear(info);
            ok = false;
        }
    }
    BytesClear(&key, a->allocator);
    ZelStunMessageDestruct(&msg);
    return ok;
}

void NotifyPermissionCreated(const ZelSharedPtr *strong, const ZelVector_ZelIpAddress *addresses, bool success)
{
    if (ZelVector_ZelIpAddressSize(addresses) == 0) return;
    AllocationImpl *a = AllocationOf(strong);
    ZelTurnAllocation handle{*strong};
    if (a->listener->PermissionCreated != nullptr) a->listener->PermissionCreated(a->listener, &handle, addresses, success);
}

/* A refresh that did not go through is tried again soon while permissions are installed. */
void RearmPermissionTimer(AllocationImpl *a)
{
    if (a->numInstalledPermissions + a->numRequestedPermissions > 0 && a->state == ZEL_TURNALLOCATIONSTATE_Allocated &&
        !ZelTimerPending(&a->permissionTimer))
        ZelTimerStart(&a->permissionTimer, kPermissionRetry);
}

/* Sends the permissions that wait, when no CreatePermission is out, and reports those that cannot
   be sent. After an Allocate result or a stop the request goes only on an allocated allocation;
   after a CreatePermission ended it is tried as it is, and a refused one rearms the refresh. */
void SendPendingPermissions(const ZelSharedPtr *strong, bool afterCreatePermission)
{
    AllocationImpl *a = AllocationOf(strong);
    ZelVector_ZelIpAddress refused;
    ZelVector_ZelIpAddressConstruct(&refused, a->allocator);
    ZelMutexLock(&a->mutex);
    if (a->numPendingPermissions > 0 && a->createPermissionInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID &&
        !((afterCreatePermission || a->state == ZEL_TURNALLOCATIONSTATE_Allocated) && SendCreatePermissionRequest(a))) {
        RemoveRequestedPermissions(a, &refused);
        if (afterCreatePermission) RearmPermissionTimer(a);
    }
    ZelMutexUnlock(&a->mutex);
    NotifyPermissionCreated(strong, &refused, false);
    ZelVector_ZelIpAddressDestruct(&refused);
}

/* Step after a CreatePermission ended: the entries added meanwhile go in a new request. */
void SendPermissionsAddedMeanwhile(const ZelSharedPtr *strong) { SendPendingPermissions(strong, true); }

} // namespace

namespace zel::turnclient {

PermissionEntry *FindPermission(AllocationImpl *a, const ZelIpAddress *peer)
{
    for (PermissionEntry *e = a->permissions; e != nullptr; e = e->next)
        if (ZelIpAddressEqual(&e->peer, peer)) return e;
    return nullptr;
}

void SetPermissionState(PermissionEntry *e, AllocationImpl *a, ZelTurnPermissionState state)
{
    if (ZelUint *old = PermissionCounter(a, e->state)) --*old;
    e->state = state;
    if (ZelUint *counter = PermissionCounter(a, state)) ++*counter;
}

void ErasePermission(AllocationImpl *a, PermissionEntry *e)
{
    for (PermissionEntry **p = &a->permissions; *p != nullptr; p = &(*p)->next) {
        if (*p == e) {
            *p = e->next;
            break;
        }
    }
    ZelAllocatorDeallocate(a->allocator, e, sizeof *e);
}

bool AddPermission(const ZelIpAddress *peer, AllocationImpl *a, bool fromChannel)
{
    PermissionEntry *e = FindPermission(a, peer);
    const bool added = e == nullptr;
    if (added) {
        e = static_cast<PermissionEntry *>(ZelAllocatorAllocate(a->allocator, sizeof(PermissionEntry)));
        if (e == nullptr) return false;
        std::memset(e, 0, sizeof *e);
        ZelIpAddressCopy_(&e->peer, peer);
        e->state = fromChannel ? ZEL_TURNPERMISSIONSTATE_ChannelPending : ZEL_TURNPERMISSIONSTATE_Pending;
        PermissionEntry **tail = &a->permissions;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = e;
    }
    if (fromChannel) {
        ++e->channels;
        return true;
    }
    ++e->requests;
    if (added) {
        ++a->numPendingPermissions;
        return true;
    }
    if (e->state == ZEL_TURNPERMISSIONSTATE_ChannelPending || e->state == ZEL_TURNPERMISSIONSTATE_ChannelInstalled) {
        ZEL_ASSERT_TEXT(e->channels > 0 && e->requests > 0, "pi->channels > 0 && pi->requests > 0", "AddPermission", kTurnClientFile);
        SetPermissionState(e, a, ZEL_TURNPERMISSIONSTATE_Pending);
    }
    return true;
}

void RemovePermission(const ZelIpAddress *peer, AllocationImpl *a, bool fromChannel)
{
    PermissionEntry *e = FindPermission(a, peer);
    if (e == nullptr) {
        if (fromChannel) {
            char text[ZEL_IPADDRESS_MAX_TEXT];
            ZelIpAddressAsStr(peer, text, sizeof text);
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "No permission for %s left to release in allocation %p", text,
                         static_cast<void *>(a));
        }
        return;
    }
    if (fromChannel) {
        ZEL_ASSERT_TEXT(e->channels > 0, "pi->channels > 0", "RemovePermission", kTurnClientFile);
        --e->channels;
    } else if (e->requests > 0) {
        --e->requests;
    }
    if (e->requests == 0 && e->channels == 0) {
        if (ZelUint *counter = PermissionCounter(a, e->state)) --*counter;
        ErasePermission(a, e);
    }
}

void HandlePendingPermissions(const ZelSharedPtr *strong) { SendPendingPermissions(strong, false); }

ZelBool PermissionTimerExpired(ZelTimer *, void *data)
{
    AllocationImpl *a = static_cast<AllocationImpl *>(data);
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return false;
    ZelVector_ZelIpAddress refused;
    ZelVector_ZelIpAddressConstruct(&refused, a->allocator);
    ZelMutexLock(&a->mutex);
    if (a->createPermissionInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID &&
        a->numPendingPermissions + a->numRequestedPermissions + a->numInstalledPermissions > 0 &&
        !SendCreatePermissionRequest(a)) {
        RemoveRequestedPermissions(a, &refused);
        RearmPermissionTimer(a);
    }
    ZelMutexUnlock(&a->mutex);
    NotifyPermissionCreated(&self.p, &refused, false);
    ZelVector_ZelIpAddressDestruct(&refused);
    ZelCallbackGuardLeaveCallback(&a->guard);
    return false;
}

void CreatePermissionResponseReceived(AllocationImpl *a, ZelStunMessage *msg)
{
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    if (!ResponseMatches(&a->createPermissionInfo, msg)) {
        ZelMutexUnlock(&a->mutex);
        ZelCallbackGuardLeaveCallback(&a->guard);
        return;
    }
    RequestInfo *info = &a->createPermissionInfo;
    info->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    ZelVector_ZelIpAddress addresses;
    ZelVector_ZelIpAddressConstruct(&addresses, a->allocator);
    bool result = false;
    GenericResult generic;
    ZelSharedPtr destination;
    ZelSharedPtrConstructEmpty(&destination);
    if (ZelStunMessageGetMethod(msg) != ZEL_STUNMESSAGE_METHOD_CreatePermission) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Received response's method 0x%04x not a create permission response",
                        unsigned(ZelStunMessageGetMethod(msg)));
        RemoveRequestedPermissions(a, &addresses);
    } else if (!CheckClass(msg)) {
        RemoveRequestedPermissions(a, &addresses);
    } else if (ZelStunMessageGetClass(msg) == ZEL_STUNMESSAGE_CLASS_ErrorResponse) {
        const ZelStunErrorCode *error;
        const ZelStunAttribute *realm, *nonce;
        if (!ReadError(msg, "Received CREATE-PERMISSION response included unsupported non-optional attribute 0x%04x",
                       "Received STUN CREATE-PERMISSION error response with no error code attribute", &error, &realm, &nonce)) {
            RemoveRequestedPermissions(a, &addresses);
        } else {
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Received error response to CREATE-PERMISSION: %d %.*s", int(error->code),
                         int(error->reason.length), reinterpret_cast<const char *>(error->reason.data));
            HandleGenericResponseErrors(info, a, error->code, realm, nonce, &generic);
            if (generic.retry) {
                if (!SendCreatePermissionRequest(a)) RemoveRequestedPermissions(a, &addresses);
            } else if (generic.credentialsRequired) {
                ZelSharedPtrAssign(&destination, &a->destination);
            } else {
                RemoveRequestedPermissions(a, &addresses);
            }
        }
        if (!generic.retry && !generic.credentialsRequired) RearmPermissionTimer(a);
    } else {
        bool unsupported = false;
        ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
        for (ZelSizeT i = 0; attrs->begin + i < attrs->end; ++i) {
            const ZelStunAttributeType type = attrs->begin[i].type;
            if (type != ZEL_STUNATTRIBUTETYPE_MessageIntegrity && type < 0x8000) {
                ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile,
                                "Received CREATE-PERMISSION response included unsupported non-optional attribute 0x%04x",
                                unsigned(type));
                unsupported = true;
                break;
            }
        }
        if (unsupported) {
            RemoveRequestedPermissions(a, &addresses);
            RearmPermissionTimer(a);
        } else {
            const ZelSizeT before = a->numInstalledPermissions;
            for (PermissionEntry *e = a->permissions; e != nullptr; e = e->next) {
                if (e->state != ZEL_TURNPERMISSIONSTATE_Requested) continue;
                SetPermissionState(e, a, ZEL_TURNPERMISSIONSTATE_Installed);
                if (!ZelVector_ZelIpAddressPushBack(&addresses, &e->peer))
                    ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Could not report installed permission of allocation %p",
                                  static_cast<void *>(a));
            }
            ZEL_ASSERT_TEXT(a->numRequestedPermissions == 0, "tai->numRequestedPermissions == 0", "InstallRequestedPermissions",
                            kTurnClientFile);
            ZelTimerStart(&a->permissionTimer, kPermissionRefresh);
            ClientImpl *c = ClientOf(&a->client);
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile,
                         "Successful TURN CreatePermission for %zu new permissions, %zu existing permissions on %s allocation, "
                         "connected over %s",
                         static_cast<size_t>(a->numInstalledPermissions - before), static_cast<size_t>(before),
                         ProtocolName(a->protocol), c->transport->plugIn->GetName(c->transport));
            result = true;
        }
    }
    if (!generic.retry) EndRetries(info);
    ZelMutexUnlock(&a->mutex);
    NotifyPermissionCreated(&self.p, &addresses, result);
    ZelVector_ZelIpAddressDestruct(&addresses);
    if (generic.credentialsRequired) NotifyCredentialsRequired(&self.p, &destination, generic.realm);
    ZelSharedPtrDestruct(&destination);
    SendPermissionsAddedMeanwhile(&self.p);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void CreatePermissionResponseFailed(AllocationImpl *a)
{
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelVector_ZelIpAddress addresses;
    ZelVector_ZelIpAddressConstruct(&addresses, a->allocator);
    ZelMutexLock(&a->mutex);
    const bool outstanding = a->createPermissionInfo.method != ZEL_STUNMESSAGE_METHOD_INVALID;
    if (outstanding) {
        a->createPermissionInfo.method = ZEL_STUNMESSAGE_METHOD_INVALID;
        EndRetries(&a->createPermissionInfo);
        RemoveRequestedPermissions(a, &addresses);
        RearmPermissionTimer(a);
    }
    ZelMutexUnlock(&a->mutex);
    NotifyPermissionCreated(&self.p, &addresses, false);
    ZelVector_ZelIpAddressDestruct(&addresses);
    if (outstanding) SendPermissionsAddedMeanwhile(&self.p);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

} // namespace zel::turnclient

extern "C" {

ZelBool ZelTurnAllocationAddPermissions(ZelTurnAllocation *allocation, const ZelVector_ZelIpAddress *addresses)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    if (a->state == ZEL_TURNALLOCATIONSTATE_Stopping || a->state == ZEL_TURNALLOCATIONSTATE_Closed) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Not installing permissions for allocation %p: already stopping/stopped (state %d)",
                      static_cast<void *>(a), int(a->state));
        ZelMutexUnlock(&a->mutex);
        return false;
    }
    const ZelSizeT n = ZelVector_ZelIpAddressSize(addresses);
    ZelSizeT added = 0;
    while (added < n && AddPermission(ZelVector_ZelIpAddressAt(addresses, added), a, false)) ++added;
    bool ok = added == n;
    if (ok && a->state == ZEL_TURNALLOCATIONSTATE_Allocated && a->numPendingPermissions > 0 &&
        a->createPermissionInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID && !SendCreatePermissionRequest(a)) {
        /* Whatever the failed request moved to Requested goes back to waiting before it is removed. */
        for (PermissionEntry *e = a->permissions; e != nullptr; e = e->next)
            if (e->state == ZEL_TURNPERMISSIONSTATE_Requested) SetPermissionState(e, a, ZEL_TURNPERMISSIONSTATE_Pending);
        ok = false;
    }
    if (!ok)
        for (ZelSizeT i = 0; i < added; ++i) RemovePermission(ZelVector_ZelIpAddressAt(addresses, i), a, false);
    ZelMutexUnlock(&a->mutex);
    return ok;
}

ZelBool ZelTurnAllocationGetPermissionState(const ZelTurnAllocation *allocation, const ZelIpAddress *peer,
                                            ZelTurnPermissionState *state)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    PermissionEntry *e = FindPermission(a, peer);
    if (e != nullptr) *state = e->state;
    ZelMutexUnlock(&a->mutex);
    return e != nullptr;
}

} // extern "C"
