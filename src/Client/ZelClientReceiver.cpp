#include "Client/ZelClientReceiver.h"

#include <atomic>

#include "Client/ZelClient.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Client/ZelClientReceiver";

std::atomic_ref<ZelInt32> Uses(ZelClientReceiver *r)
{
    return std::atomic_ref<ZelInt32>(r->useCount);
}

} // namespace

ZelClientReceiver *ZelClientReceiverConstruct(ZelClientReceiver *r, const ZelSource *source, ZelClientMediaSession *session,
                                              const ZelMediaConnection *connection, void *userData,
                                              ZelClientReceiverUserDataRelease userDataRelease, ZelAllocator *allocator)
{
    if (r == nullptr) return nullptr;
    if (ZelMutexConstruct(&r->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelSourceConstructCopy(&r->source, source) == nullptr) {
        ZelMutexDestruct(&r->mutex);
        return nullptr;
    }
    ZelStringConstructDefault(&r->name, allocator);
    r->connection = static_cast<ZelMediaConnection *>(ZelAllocatorAllocate(allocator, sizeof(ZelMediaConnection)));
    if (r->connection == nullptr || ZelMediaConnectionConstructCopy(r->connection, connection) == nullptr) {
        if (r->connection != nullptr) ZelAllocatorDeallocate(allocator, r->connection, sizeof(ZelMediaConnection));
        ZelStringDestruct(&r->name);
        ZelSourceDestruct(&r->source);
        ZelMutexDestruct(&r->mutex);
        return nullptr;
    }
    r->useCount = 1;
    r->session = session;
    r->userData = userData;
    r->userDataRelease = userDataRelease;
    r->allocator = allocator;
    return r;
}

void ZelClientReceiverAcquire(ZelClientReceiver *r)
{
    Uses(r).fetch_add(1, std::memory_order_relaxed);
}

void ZelClientReceiverRelease(ZelClientReceiver *r)
{
    if (Uses(r).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile, "Destroying receiver for source %s", ZelStringCStr(&r->source.id));
    if (r->userDataRelease != nullptr) r->userDataRelease(r->userData, r->allocator);
    ZelMediaConnectionDestruct(r->connection);
    ZelAllocatorDeallocate(r->allocator, r->connection, sizeof(ZelMediaConnection));
    ZelStringDestruct(&r->name);
    ZelSourceDestruct(&r->source);
    ZelMutexDestruct(&r->mutex);
    ZelAllocatorDeallocate(r->allocator, r, sizeof(ZelClientReceiver));
}

ZelBool ZelClientReceiverSetName(ZelClientReceiver *r, const char *name)
{
    zel::MutexLock lock(&r->mutex);
    return ZelStringAssignCStr(&r->name, name) != nullptr;
}
