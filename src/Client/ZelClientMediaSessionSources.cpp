// Source registration: the session's receivers, filed by source id and by each SSRC of the
// source. The id entry holds the receiver's first use, each SSRC entry one more; a source whose
// id or an SSRC is known already is refused, so one SSRC never names two sources.
#include <atomic>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientMediaSessionInternal.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSourceMap.h"
#include "Os/ZelLog.h"

using zel::mediasession::kFile;
using zel::mediasession::Locked;
namespace map = zel::sourcemap;

namespace {

// Under receiversMutex: the SSRC entry's use goes with it.
void DropSsrc(ZelClientMediaSession *m, ZelUint32 ssrc, bool warn)
{
    auto *n = map::Find(&m->receiversBySsrc, ssrc);
    if (n == nullptr) {
        if (warn) ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Cannot unregister remote ssrc %u. Not found.", ssrc);
        return;
    }
    ZelClientReceiver *r = n->value;
    map::Erase(&m->receiversBySsrc, n);
    ZelClientReceiverRelease(r);
}

} // namespace

ZelClientReceiver *ZelClientMediaSessionRegisterRemoteSource(ZelClientMediaSession *m, const ZelSource *source, void *userData,
                                                             ZelClientReceiverUserDataRelease release)
{
    ZelMediaConnection connection{};
    if (ZelClientMediaSessionFindConnectionForSourceType(m, source->type, &connection) == nullptr) {
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Cannot find a matching media connection for sourceType: %s",
                      ZelSourceTypeGetName(source->type));
        return nullptr;
    }
    const ZelUint32 primary = ZelSourceGetPrimarySsrc(source);
    const bool hasSecondary = ZelSourceHasSecondarySsrc(source);
    const ZelUint32 secondary = hasSecondary ? ZelSourceGetSecondarySsrc(source) : 0;
    const char *id = ZelStringCStr(&source->id);
    {
        Locked lock(&m->receiversMutex);
        const bool taken = map::Find(&m->receiversById, source->id) != nullptr || map::Find(&m->receiversBySsrc, primary) != nullptr ||
                           (hasSecondary && map::Find(&m->receiversBySsrc, secondary) != nullptr);
        if (taken) {
            if (hasSecondary)
                ZEL_LOG_ERROR(zelClientLogCategory, kFile,
                              "Register of remote source '%s' failed. Source with primary ssrc %u and/or secondary ssrc %u already exists.",
                              id, primary, secondary);
            else
                ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Register of remote source '%s' failed. Source with primary ssrc %u already exists.",
                              id, primary);
            ZelMediaConnectionDestruct(&connection);
            return nullptr;
        }
    }
    auto *memory = static_cast<ZelClientReceiver *>(ZelAllocatorAllocate(m->allocator, sizeof(ZelClientReceiver)));
    ZelClientReceiver *r = ZelClientReceiverConstruct(memory, source, m, &connection, userData, nullptr, m->allocator);
    ZelMediaConnectionDestruct(&connection);
    if (r == nullptr) {
        if (memory != nullptr) ZelAllocatorDeallocate(m->allocator, memory, sizeof(ZelClientReceiver));
        return nullptr;
    }
    Locked lock(&m->receiversMutex);
    // Checked again: another registration may have filed the same keys since.
    if (!map::Insert(&m->receiversById, source->id, r)) {
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Failed while inserting data to source id map with source id %s.", id);
        ZelClientReceiverRelease(r);
        return nullptr;
    }
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "Remote source id %s registered.", id);
    if (!map::Insert(&m->receiversBySsrc, primary, r)) {
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Failed while inserting data to the ssrc map %u.", primary);
        map::Erase(&m->receiversById, map::Find(&m->receiversById, source->id));
        ZelClientReceiverRelease(r);
        return nullptr;
    }
    ZelClientReceiverAcquire(r);
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "Remote primary ssrc %u registered.", primary);
    if (hasSecondary) {
        if (!map::Insert(&m->receiversBySsrc, secondary, r)) {
            ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Failed while inserting data to the ssrc map %u (secondary).", secondary);
            DropSsrc(m, primary, false);
            map::Erase(&m->receiversById, map::Find(&m->receiversById, source->id));
            ZelClientReceiverRelease(r);
            return nullptr;
        }
        ZelClientReceiverAcquire(r);
        ZEL_LOG_INFO(zelClientLogCategory, kFile, "Remote secondary ssrc %u registered.", secondary);
    }
    // Only a filed receiver owns the word: every failure above leaves it the caller's.
    r->userDataRelease = release;
    return r;
}

void ZelClientMediaSessionUnregisterRemoteSource(ZelClientMediaSession *m, const ZelString *sourceId)
{
    ZelClientReceiver *r = nullptr;
    {
        Locked lock(&m->receiversMutex);
        auto *n = map::Find(&m->receiversById, *sourceId);
        if (n == nullptr) {
            ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Cannot unregister remote source %s. Not found.", ZelStringCStr(sourceId));
            return;
        }
        r = n->value;
        map::Erase(&m->receiversById, n);
        ZEL_LOG_INFO(zelClientLogCategory, kFile, "Remote source %s unregistered.", ZelStringCStr(sourceId));
        const ZelUint32 primary = ZelSourceGetPrimarySsrc(&r->source);
        DropSsrc(m, primary, true);
        if (ZelSourceHasSecondarySsrc(&r->source)) {
            const ZelUint32 secondary = ZelSourceGetSecondarySsrc(&r->source);
            DropSsrc(m, secondary, false);
            ZEL_LOG_INFO(zelClientLogCategory, kFile, "Remote secondary source %u unregistered.", secondary);
        }
        ZEL_LOG_INFO(zelClientLogCategory, kFile, "Remote ssrc %u unregistered.", primary);
    }
    ZelClientReceiverRelease(r);
}

void ZelClientMediaSessionUnregisterAllRemoteSources(ZelClientMediaSession *m)
{
    ZelMap_ZelString__ZelClientReceiverPtr moved;
    {
        Locked lock(&m->receiversMutex);
        moved = m->receiversById;
        map::Construct(&m->receiversById, m->allocator);
        map::Clear(&m->receiversBySsrc, [](ZelClientReceiver *r) { ZelClientReceiverRelease(r); });
    }
    map::Clear(&moved, [](ZelClientReceiver *r) {
        ZEL_LOG_INFO(zelClientLogCategory, kFile, "Remote source %s unregistered.", ZelStringCStr(&r->source.id));
        ZelClientReceiverRelease(r);
    });
}

ZelClientReceiver *ZelClientMediaSessionFindReceiverBySsrc(ZelClientMediaSession *m, ZelUint32 ssrc)
{
    Locked lock(&m->receiversMutex);
    auto *n = map::Find(&m->receiversBySsrc, ssrc);
    if (n == nullptr) return nullptr;
    ZelClientReceiverAcquire(n->value);
    return n->value;
}

ZelClientReceiver *ZelClientMediaSessionFindReceiverById(ZelClientMediaSession *m, const ZelString *sourceId)
{
    Locked lock(&m->receiversMutex);
    auto *n = map::Find(&m->receiversById, *sourceId);
    if (n == nullptr) return nullptr;
    ZelClientReceiverAcquire(n->value);
    return n->value;
}
