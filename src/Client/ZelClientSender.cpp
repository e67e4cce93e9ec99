#include "Client/ZelClientSender.h"

#include <atomic>

#include "Client/ZelClient.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Client/ZelClientSender";

std::atomic_ref<ZelInt32> Uses(ZelClientSender *s)
{
    return std::atomic_ref<ZelInt32>(s->useCount);
}

} // namespace

ZelInt32 ZelClientSenderShaperCategory(ZelSourceType type)
{
    static const ZelInt32 kCategories[] = {0, 3, 1, 2};
    const auto t = static_cast<ZelUint32>(type);
    return t < 4 ? kCategories[t] : 3;
}

ZelClientSender *ZelClientSenderConstruct(ZelClientSender *s, const ZelSource *source, ZelClientMediaSession *session,
                                          const ZelMediaConnection *connection, void *userData, ZelAllocator *allocator)
{
    if (s == nullptr) return nullptr;
    if (ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelSourceConstructCopy(&s->source, source) == nullptr) {
        ZelMutexDestruct(&s->mutex);
        return nullptr;
    }
    s->connection = static_cast<ZelMediaConnection *>(ZelAllocatorAllocate(allocator, sizeof(ZelMediaConnection)));
    if (s->connection == nullptr || ZelMediaConnectionConstructCopy(s->connection, connection) == nullptr) {
        if (s->connection != nullptr) ZelAllocatorDeallocate(allocator, s->connection, sizeof(ZelMediaConnection));
        ZelSourceDestruct(&s->source);
        ZelMutexDestruct(&s->mutex);
        return nullptr;
    }
    s->enabled = false;
    s->showParameters = ZelSourceShowParameters{};
    s->targetBitRate = 0;
    s->preferredBitRate = -1;
    s->hasSent = false;
    s->payloadType = 255;
    s->useCount = 1;
    s->session = session;
    s->userData = userData;
    s->userDataRelease = nullptr;
    s->allocator = allocator;
    s->shaperCategory = ZelClientSenderShaperCategory(source->type);
    s->unregistered = false;
    return s;
}

void ZelClientSenderAcquire(ZelClientSender *s)
{
    Uses(s).fetch_add(1, std::memory_order_relaxed);
}

void ZelClientSenderRelease(ZelClientSender *s)
{
    if (Uses(s).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Destroying sender for source %s", ZelStringCStr(&s->source.id));
    if (s->userDataRelease != nullptr) s->userDataRelease(s->userData, s->allocator);
    ZelMediaConnectionDestruct(s->connection);
    ZelAllocatorDeallocate(s->allocator, s->connection, sizeof(ZelMediaConnection));
    ZelSourceDestruct(&s->source);
    ZelMutexDestruct(&s->mutex);
    ZelAllocatorDeallocate(s->allocator, s, sizeof(ZelClientSender));
}
