/*
 * Keeps a gateway's connect arguments, callbacks and user data behind a shared handle, without
 * opening a connection. A connect claims the object by moving its state from 0 to 1 under the
 * mutex, then stores what it was given, and puts the state back to 0 if that fails. After a
 * success the state stays 1, so a further connect is refused.
 */
#include "TesmoClient/TesmoGateway.h"

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoGatewayInternal.h"
#include "TesmoClient/Internal/TesmoObject.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoGateway";

void Destruct(TesmoGatewayImpl *g)
{
    // The flag is set as the last step of the construction, so an object whose mutex could not be
    // made has nothing to destroy here.
    if (!g->constructed) return;
    ZelStringDestruct(&g->resourceId);
    ZelStringDestruct(&g->host);
    ZelMutexDestruct(&g->mutex);
}

TesmoGatewayImpl *Impl(const TesmoGateway *g) { return static_cast<TesmoGatewayImpl *>(ZelSharedPtrGet(g)); }

void SetState(TesmoGatewayImpl *g, ZelUint32 state)
{
    zel::MutexLock lock(&g->mutex);
    g->state = state;
}

} // namespace

TesmoGateway *TesmoGatewayConstruct_(TesmoGateway *gateway, ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoGatewayImpl, Destruct>(gateway, allocator, [](TesmoGatewayImpl *g, const ZelSharedPtr *h) {
        // The mutex is the one step whose failure is checked, so it comes first and a failure has
        // nothing to undo.
        if (ZelMutexConstruct(&g->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
        ZelStringConstructDefault(&g->host, h->allocator);
        ZelStringConstructDefault(&g->resourceId, h->allocator);
        g->constructed = 1;
        return true;
    });
}

extern "C" {

ZelBool TesmoGatewayConnect(TesmoGateway *gateway, const char *host, const char *, const char *, const char *resourceId,
                            TesmoGatewayOnSuccess onSuccess, TesmoGatewayOnFailure onFailure,
                            TesmoGatewayOnDisconnected onDisconnected)
{
    TesmoGatewayImpl *g = Impl(gateway);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoGatewayConnect");
    {
        // Test and change share one lock, so of two connects at the same time one finds 0 and the
        // other is refused.
        zel::MutexLock lock(&g->mutex);
        if (g->state != 0) {
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Gateway state is not idle when trying to establish new conneciton.");
            return false;
        }
        g->state = 1;
    }
    // A null host or resource is stored as an empty string and is no failure.
    const bool copied = ZelStringAssignCStr(&g->host, host != nullptr ? host : "") != nullptr &&
                        ZelStringAssignCStr(&g->resourceId, resourceId != nullptr ? resourceId : "") != nullptr;
    const bool callbacks = onSuccess != nullptr && onFailure != nullptr && onDisconnected != nullptr;
    if (!callbacks) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Invalid callback pointers.");
    // The state is given back, so the caller can try again with better arguments.
    if (!copied || !callbacks) {
        SetState(g, 0);
        return false;
    }
    g->onSuccess = onSuccess;
    g->onFailure = onFailure;
    g->onDisconnected = onDisconnected;
    return true;
}

void TesmoGatewayDisconnect(TesmoGateway *) {}

void TesmoGatewaySetUserData(TesmoGateway *gateway, void *userData) { Impl(gateway)->userData = userData; }

void *TesmoGatewayGetUserData(const TesmoGateway *gateway) { return Impl(gateway)->userData; }

} // extern "C"
