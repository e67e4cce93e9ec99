#include "Client/ZelClientSender.h"

#include <atomic>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelCodecRegistry.h"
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

// The encoder plug-ins are not installed yet: a shown source has no encoder to hand frames to.
ZelInt ZelClientSenderEncode(ZelClientSender *sender, const ZelMediaFrame *frame)
{
    (void)frame;
    ZelMutexLock(&sender->mutex);
    const ZelBool enabled = sender->enabled;
    ZelMutexUnlock(&sender->mutex);
    if (!enabled) return ZEL_CLIENTSENDER_EncodeNotShown;
    return ZEL_CLIENTSENDER_EncodeNoEncoder;
}

ZelBool ZelClientSenderSelectCodec(ZelClientSender *sender, const ZelMedia *codec, ZelUint8 payloadType)
{
    const char *name = ZelStringCStr(&ZelMediaGetImpl(codec)->name);
    auto *registry = static_cast<ZelCodecRegistry *>(sender->session != nullptr ? sender->session->codecRegistry : nullptr);
    ZelCodecRegistryPlugIn plugIn;
    if (registry == nullptr || !ZelCodecRegistryGetEncoder(registry, name, &plugIn)) {
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "No encoder plug-in registered for codec %s", name);
        return false;
    }
    ZelMutexLock(&sender->mutex);
    sender->payloadType = payloadType;
    ZelMutexUnlock(&sender->mutex);
    return true;
}

void ZelClientSenderClearEncoder(ZelClientSender *sender)
{
    // Without an installed encoder there is nothing to take out.
    (void)sender;
}
