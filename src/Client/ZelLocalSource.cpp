#include "Client/ZelLocalSource.h"

#include <strings.h>

#include <cstdio>

#include "Client/ZelClient.h"
#include "Os/ZelLog.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "Client/ZelLocalSource";

ZelLocalSourceImpl *Impl(const ZelLocalSource *handle)
{
    return static_cast<ZelLocalSourceImpl *>(ZelSharedPtrGet(&handle->sp));
}

// The record's mutex for the life of the object.
struct SourceLocked : zel::MutexLock {
    explicit SourceLocked(ZelLocalSourceImpl *x) : zel::MutexLock(&x->mutex) {}
};

// The id as it stands now: a registration may replace it while the session is asked by it.
class IdCopy {
public:
    explicit IdCopy(ZelLocalSourceImpl *x)
    {
        SourceLocked lock(x);
        ok_ = ZelStringConstructCopy(&id_, &x->source.id) != nullptr;
    }
    ~IdCopy()
    {
        if (ok_) ZelStringDestruct(&id_);
    }
    IdCopy(const IdCopy &) = delete;
    IdCopy &operator=(const IdCopy &) = delete;
    bool ok() const { return ok_; }
    const ZelString *get() const { return &id_; }

private:
    ZelString id_;
    bool ok_ = false;
};

const char *Name(const ZelLocalSourceImpl *x)
{
    return ZelStringCStr(&x->source.name);
}

bool NameIs(const ZelMedia *media, const char *name)
{
    return strcasecmp(ZelStringCStr(&ZelMediaGetImpl(media)->name), name) == 0;
}

// The constraints that fit a source type when the creator gives none.
ZelLocalSourceConstraints DefaultConstraints(ZelSourceType type)
{
    const bool audio = type == ZEL_SOURCETYPE_InteractiveAudio || type == ZEL_SOURCETYPE_NoninteractiveAudio;
    return ZelLocalSourceConstraints{audio ? ZEL_LOCALSOURCECONSTRAINTS_Audio : ZEL_LOCALSOURCECONSTRAINTS_Video, 0};
}

void DestroyVideo(ZelVideoSourceConstraints *video, ZelAllocator *allocator)
{
    if (video == nullptr) return;
    ZelVideoSourceConstraintsDestruct(video);
    ZelAllocatorDeallocate(allocator, video, sizeof *video);
}

// A video record of the source's own, a copy of the given one; NULL when it cannot be made.
ZelVideoSourceConstraints *CopyVideo(const ZelVideoSourceConstraints *given, ZelAllocator *allocator)
{
    auto *video = static_cast<ZelVideoSourceConstraints *>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoSourceConstraints)));
    if (video == nullptr) return nullptr;
    if (ZelVideoSourceConstraintsConstructCopy(video, given) == nullptr) {
        ZelAllocatorDeallocate(allocator, video, sizeof *video);
        return nullptr;
    }
    return video;
}

// The sender's user data: a use of the source of its own, given back when the sender goes. The
// copy lives in the source's memory, whatever allocator the sender was made with.
void ReleaseHandleCopy(void *word, ZelAllocator *)
{
    auto *copy = static_cast<ZelLocalSource *>(word);
    ZelAllocator *allocator = Impl(copy)->allocator;
    ZelLocalSourceDestruct(copy);
    ZelAllocatorDeallocate(allocator, copy, sizeof(ZelLocalSource));
}

// "%u/%s" per entry, audio entries with channels and clock rate and, for "red", the payload
// types of what it carries (255 where the offer has none).
void LogMediaList_(const ZelLocalSourceImpl *x, const ZelVector_ZelPayload *list)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelCodecNegotiationLogCategory)) return;
    ZelString text;
    if (ZelStringConstructFormatted(&text, x->allocator, "List of %s codecs received: ", ZelSourceTypeGetName(x->source.type)) ==
        nullptr)
        return;
    for (const ZelPayload *p = list->begin; p != list->end; ++p) {
        const ZelMediaImpl *m = ZelMediaGetImpl(&p->media);
        ZelStringAppendFormatted(&text, "%d/%s", static_cast<int>(p->payloadType), ZelStringCStr(&m->name));
        if (x->source.type == ZEL_SOURCETYPE_InteractiveAudio) {
            ZelStringAppendFormatted(&text, "/%u/%uHz", m->channels, m->clockRate);
            if (NameIs(&p->media, "red")) {
                for (const ZelMedia *r = m->associatedMedia.begin; r != m->associatedMedia.end; ++r) {
                    ZelUint32 type = 255;
                    for (const ZelPayload *q = list->begin; q != list->end; ++q)
                        if (ZelMediaEqual(&q->media, r)) {
                            type = q->payloadType;
                            break;
                        }
                    ZelStringAppendFormatted(&text, "%s%u", r == m->associatedMedia.begin ? " b:" : "/", type);
                }
            }
        }
        ZelStringAppendCStr(&text, ", ");
    }
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, zelCodecNegotiationLogCategory, kFile, __LINE__, "LogMediaList_", "%s", ZelStringCStr(&text));
    ZelStringDestruct(&text);
}

// Handles as vector elements: a copy is one more strong reference.
struct LocalSourceTraits {
    using Type = ZelLocalSource;
    static bool Copy(Type *slot, const Type *src) { return ZelLocalSourceConstructCopy(slot, src) != nullptr; }
    static bool Assign(Type *x, const Type *src)
    {
        ZelSharedPtrAssign(&x->sp, &src->sp);
        return true;
    }
    static void Destroy(Type *x) { ZelLocalSourceDestruct(x); }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelLocalSource, LocalSourceTraits, kFile)

ZelLocalSource *ZelLocalSourceImplConstruct(ZelLocalSource *handle, ZelSourceType type, const ZelLocalSourceConstraints *constraints,
                                            const char *name, uintptr_t userData, ZelClientMediaSession *session,
                                            const ZelLocalSourceOps **ownerOperations, ZelAllocator *allocator)
{
    auto *x = static_cast<ZelLocalSourceImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelLocalSourceImpl)));
    if (x == nullptr) return nullptr;
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, x, sizeof(ZelLocalSourceImpl));
        return nullptr;
    }
    ZelString id;
    bool ok = ZelStringConstructCStr(&id, "0", allocator) != nullptr;
    if (ok) {
        ok = ZelSourceConstruct(&x->source, type, &id, allocator) != nullptr;
        ZelStringDestruct(&id);
    }
    if (ok && ZelStringAssignCStr(&x->source.name, name != nullptr ? name : "") == nullptr) {
        ZelSourceDestruct(&x->source);
        ok = false;
    }
    if (!ok) {
        ZelMutexDestruct(&x->mutex);
        ZelAllocatorDeallocate(allocator, x, sizeof(ZelLocalSourceImpl));
        return nullptr;
    }
    x->constraints = constraints != nullptr ? *constraints : DefaultConstraints(type);
    x->constraints.sourceHandle = userData;
    x->videoConstraints = nullptr;
    x->state = ZEL_LOCALSOURCE_STATE_Unregistered;
    x->session = session;
    x->sender = nullptr;
    x->ownerOperations = ownerOperations;
    x->userData = userData;
    x->allocator = allocator;
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "Created local source \"%s\"", Name(x));
    if (ZelSharedPtrConstruct(&handle->sp, x, allocator, ZelLocalSourceImplDestruct) == nullptr) {
        ZelLocalSourceImplDestruct(x, allocator);
        return nullptr;
    }
    return handle;
}

void ZelLocalSourceImplDestruct(void *record, ZelAllocator *allocator)
{
    auto *x = static_cast<ZelLocalSourceImpl *>(record);
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "Destroying local source \"%s\"", Name(x));
    DestroyVideo(x->videoConstraints, allocator);
    ZelSourceDestruct(&x->source);
    ZelMutexDestruct(&x->mutex);
    ZelAllocatorDeallocate(allocator, x, sizeof(ZelLocalSourceImpl));
}

ZelLocalSource *ZelLocalSourceConstructCopy(ZelLocalSource *handle, const ZelLocalSource *other)
{
    return ZelSharedPtrConstructCopy(&handle->sp, &other->sp) != nullptr ? handle : nullptr;
}

void ZelLocalSourceDestruct(ZelLocalSource *handle)
{
    ZelSharedPtrDestruct(&handle->sp);
}

ZelInt ZelLocalSourceRegister(const ZelLocalSource *handle)
{
    ZelLocalSourceImpl *x = Impl(handle);
    ZelInt result = ZEL_CLIENTMEDIASESSION_RegisterNoMemory;
    {
        SourceLocked lock(x);
        if (x->state != ZEL_LOCALSOURCE_STATE_Unregistered) return result;
        x->state = ZEL_LOCALSOURCE_STATE_Registering;
    }
    auto setState = [x](ZelInt32 state) {
        SourceLocked lock(x);
        x->state = state;
    };
    auto *copy = static_cast<ZelLocalSource *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelLocalSource)));
    if (copy == nullptr) {
        setState(ZEL_LOCALSOURCE_STATE_Unregistered);
        return result;
    }
    ZelLocalSourceConstructCopy(copy, handle);
    const ZelLocalSourceOps *ops = *x->ownerOperations;
    const ZelUint32 first = ops->nextSourceId(x->ownerOperations);
    const ZelUint32 second = ops->nextSourceId(x->ownerOperations);
    bool described;
    {
        SourceLocked lock(x);
        char text[16];
        std::snprintf(text, sizeof text, "%u", first);
        described = ZelStringAssignCStr(&x->source.id, text) != nullptr;
        if (ZelVector_ZelSsrcMapEmpty(&x->source.ssrcMaps)) {
            const ZelSsrcMap map{first, 0, 0, false, false};
            // Registration never goes on with an empty SSRC list.
            described = described && ZelVector_ZelSsrcMapPushBack(&x->source.ssrcMaps, &map);
        } else {
            x->source.ssrcMaps.begin->primarySsrc = first;
        }
        if (described) ZelSourceSetSecondarySsrc(&x->source, second);
    }
    ZelClientSender *sender =
        described ? ZelClientMediaSessionRegisterLocalSource(x->session, &x->source, copy, ReleaseHandleCopy, &result) : nullptr;
    if (sender == nullptr) {
        ReleaseHandleCopy(copy, nullptr);
        setState(ZEL_LOCALSOURCE_STATE_Unregistered);
        return result;
    }
    ops->sourceAdded(x->ownerOperations, handle);
    {
        SourceLocked lock(x);
        x->sender = sender;
        x->state = ZEL_LOCALSOURCE_STATE_Registered;
    }
    return result;
}

void ZelLocalSourceStop(const ZelLocalSource *handle)
{
    ZelLocalSourceImpl *x = Impl(handle);
    {
        SourceLocked lock(x);
        if (x->state != ZEL_LOCALSOURCE_STATE_Registered) return;
        x->state = ZEL_LOCALSOURCE_STATE_Stopping;
        x->sender = nullptr;
    }
    // Only a registration from state 3 writes the id, so while stopping it holds still.
    ZelClientMediaSessionUnregisterLocalSource(x->session, &x->source.id);
    (*x->ownerOperations)->sourceRemoved(x->ownerOperations, handle);
    SourceLocked lock(x);
    x->state = ZEL_LOCALSOURCE_STATE_Unregistered;
}

ZelBool ZelLocalSourceFileVideoConstraints_(const ZelLocalSource *handle, ZelInt32 step)
{
    ZelLocalSourceImpl *x = Impl(handle);
    ZelLocalSourceConstraints constraints;
    {
        SourceLocked lock(x);
        constraints = x->constraints;
    }
    if (constraints.kind != ZEL_LOCALSOURCECONSTRAINTS_Video) return false;
    IdCopy id(x);
    if (!id.ok()) return false;
    if (step == ZEL_LOCALSOURCE_FILE_Remove) return ZelClientMediaSessionRemoveVideoSourceConstraints(x->session, id.get());
    // What the source asks of its stream, filed under its id.
    ZelVideoSourceConstraints record;
    {
        SourceLocked lock(x);
        if (x->videoConstraints != nullptr ? ZelVideoSourceConstraintsConstructCopy(&record, x->videoConstraints) == nullptr
                                           : ZelVideoSourceConstraintsConstruct(&record, "", x->allocator) == nullptr)
            return false;
        if (x->videoConstraints == nullptr) record.operatingMode = ZelResourceManagerOperatingMode{2, 2, 1, 1};
    }
    if (ZelStringAssign(&record.sourceId, id.get()) == nullptr) {
        ZelVideoSourceConstraintsDestruct(&record);
        return false;
    }
    record.sourceHandle = constraints.sourceHandle;
    ZelBool filed;
    if (step == ZEL_LOCALSOURCE_FILE_Update) {
        filed = ZelClientMediaSessionUpdateVideoSourceConstraints(x->session, &record, id.get());
    } else {
        ZelVideoSource source{};
        source.sourceId = *id.get(); // read only: the manager keeps its own copy
        source.sourceHandle = ZelLocalSourceGetUserData(handle);
        filed = ZelClientMediaSessionAddVideoSourceConstraints(x->session, &record, &source);
    }
    ZelVideoSourceConstraintsDestruct(&record);
    return filed;
}

void ZelLocalSourceUpdate(const ZelLocalSource *handle)
{
    ZelLocalSourceImpl *x = Impl(handle);
    (*x->ownerOperations)->sourceUpdated(x->ownerOperations, handle);
}

ZelInt ZelLocalSourceSendFrame(const ZelLocalSource *handle, const ZelMediaFrame *frame)
{
    ZelLocalSourceImpl *x = Impl(handle);
    IdCopy id(x);
    return id.ok() ? ZelClientMediaSessionSendFrame(x->session, id.get(), frame) : 1;
}

ZelBool ZelLocalSourceSetProperty(const ZelLocalSource *handle, const ZelProperty *property)
{
    ZelLocalSourceImpl *x = Impl(handle);
    SourceLocked lock(x);
    return ZelSourceSetProperty(&x->source, property);
}

void ZelLocalSourceSetSignal(const ZelLocalSource *handle, const char *signal)
{
    ZelLocalSourceImpl *x = Impl(handle);
    SourceLocked lock(x);
    if (ZelStringAssignCStr(&x->source.signal, signal != nullptr ? signal : "") == nullptr)
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Cannot set the signal of local source \"%s\".", Name(x));
}

void ZelLocalSourceSetRemoteControl(const ZelLocalSource *handle, const ZelRemoteControl *control)
{
    ZelLocalSourceImpl *x = Impl(handle);
    SourceLocked lock(x);
    const bool ok = control != nullptr ? ZelRemoteControlAssign(&x->source.remoteControl, control) != nullptr
                                       : ZelStringAssignCStr(&x->source.remoteControl.id, "") != nullptr;
    if (!ok) ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Cannot set the remote control of local source \"%s\".", Name(x));
}

void ZelLocalSourceSetState(const ZelLocalSource *handle, ZelUint32 value)
{
    ZelLocalSourceImpl *x = Impl(handle);
    SourceLocked lock(x);
    x->source.dynamic = value != 0;
}

ZelBool ZelLocalSourceGetEncoderInfo(const ZelLocalSource *handle, ZelMedia *out)
{
    ZelLocalSourceImpl *x = Impl(handle);
    SourceLocked lock(x);
    return x->sender != nullptr && ZelClientSenderGetEncoderInfo(x->sender, out);
}

ZelBool ZelLocalSourceGetEncoderDtx(const ZelLocalSource *handle)
{
    ZelLocalSourceImpl *x = Impl(handle);
    SourceLocked lock(x);
    return x->sender != nullptr && ZelClientSenderGetEncoderDtx(x->sender);
}

ZelBool ZelLocalSourceGetSendStats(const ZelLocalSource *handle, ZelClientSenderStatistics *out)
{
    ZelLocalSourceImpl *x = Impl(handle);
    SourceLocked lock(x);
    if (x->sender == nullptr) return false;
    ZelClientSenderGetStatistics(x->sender, out);
    return true;
}

ZelInt32 ZelLocalSourceGetRegistrationState(const ZelLocalSource *handle)
{
    ZelLocalSourceImpl *x = Impl(handle);
    SourceLocked lock(x);
    return x->state;
}

uintptr_t ZelLocalSourceGetUserData(const ZelLocalSource *handle)
{
    ZelLocalSourceImpl *x = Impl(handle);
    SourceLocked lock(x);
    return x->userData;
}

void ZelLocalSourceSetUserData(const ZelLocalSource *handle, uintptr_t userData)
{
    ZelLocalSourceImpl *x = Impl(handle);
    SourceLocked lock(x);
    x->userData = userData;
    x->constraints.sourceHandle = userData;
}

const ZelSource *ZelLocalSourceGetSource(const ZelLocalSource *handle)
{
    return &Impl(handle)->source;
}

ZelSourceType ZelLocalSourceGetType(const ZelLocalSource *handle)
{
    return Impl(handle)->source.type;
}

const ZelLocalSourceConstraints *ZelLocalSourceGetConstraints(const ZelLocalSource *handle)
{
    return &Impl(handle)->constraints;
}

void ZelLocalSourceSetConstraints(const ZelLocalSource *handle, const ZelLocalSourceConstraints *constraints)
{
    Impl(handle)->constraints = *constraints;
}

ZelBool ZelLocalSourceSetVideoConstraints(const ZelLocalSource *handle, const ZelVideoSourceConstraints *constraints)
{
    ZelLocalSourceImpl *x = Impl(handle);
    ZelVideoSourceConstraints *video = nullptr;
    if (constraints != nullptr && (video = CopyVideo(constraints, x->allocator)) == nullptr) return false;
    ZelVideoSourceConstraints *old;
    {
        SourceLocked lock(x);
        old = x->videoConstraints;
        x->videoConstraints = video;
    }
    DestroyVideo(old, x->allocator);
    return true;
}

void ZelLocalSourceAppendSource(const ZelLocalSource *handle, ZelVector_ZelSource *sources)
{
    ZelLocalSourceImpl *x = Impl(handle);
    SourceLocked lock(x);
    const ZelSizeT size = ZelVector_ZelSourceSize(sources);
    if (size == ZelVector_ZelSourceCapacity(sources) && !ZelVector_ZelSourceReserve(sources, size == 0 ? 2 : 2 * size)) return;
    ZelVector_ZelSourcePushBack(sources, &x->source);
}

ZelBool ZelLocalSourceShow_(const ZelLocalSource *handle, const ZelSourceShowParameters *parameters)
{
    ZelLocalSourceImpl *x = Impl(handle);
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "Showing local source \"%s\".", Name(x));
    IdCopy id(x);
    return id.ok() && ZelClientMediaSessionShowLocalSource(x->session, id.get(), parameters);
}

void ZelLocalSourceHide_(const ZelLocalSource *handle)
{
    ZelLocalSourceImpl *x = Impl(handle);
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "Hiding local source \"%s\".", Name(x));
    IdCopy id(x);
    if (id.ok()) ZelClientMediaSessionDisableEncoder(x->session, id.get());
}

void ZelLocalSourceSetRemoteConnections(const ZelLocalSource *handle, const ZelVector_ZelConnection *connections)
{
    ZelLocalSourceImpl *x = Impl(handle);
    IdCopy id(x);
    if (!id.ok()) return;
    ZelVector_ZelPayload list;
    ZelVector_ZelPayloadConstruct(&list, x->allocator);
    auto clear = [&] {
        ZelClientMediaSessionClearEncoder(x->session, id.get());
        ZelVector_ZelPayloadDestruct(&list);
    };
    ZelClientSender *sender;
    {
        SourceLocked lock(x);
        sender = x->sender;
        if (sender != nullptr) ZelClientSenderAcquire(sender);
    }
    if (sender == nullptr) return clear();
    ZelUint32 connectionId = 0;
    bool hasConnection = sender->connection != nullptr && sender->connection->impl != nullptr;
    if (hasConnection) {
        ZelMutexLock(&sender->connection->impl->mutex);
        connectionId = sender->connection->impl->connectionId;
        ZelMutexUnlock(&sender->connection->impl->mutex);
    }
    ZelClientSenderRelease(sender);
    const ZelConnection *offer = nullptr;
    for (const ZelConnection *c = connections->begin; hasConnection && c != connections->end && offer == nullptr; ++c)
        if (c->id == connectionId) offer = c;
    if (offer == nullptr || ZelVector_ZelPayloadAssign(&list, &offer->payloads) == nullptr) return clear();
    LogMediaList_(x, &list);
    for (const ZelPayload *p = list.begin; p != list.end; ++p)
        if (NameIs(&p->media, "ulpfec")) {
            ZelClientMediaSessionHandleUlpfec(x->session, connectionId, &p->media);
            break;
        }
    ZelMediaType mediaType;
    const bool hasMediaType = ZelSourceTypeToMediaType(x->source.type, &mediaType);
    for (ZelSizeT i = ZelVector_ZelPayloadSize(&list); i-- > 0;) {
        const ZelMedia *media = &list.begin[i].media;
        if (!hasMediaType || NameIs(media, "ulpfec") || NameIs(media, "rtx") || ZelMediaGetImpl(media)->mediaType != mediaType)
            ZelVector_ZelPayloadErase(&list, list.begin + i);
    }
    const ZelSizeT count = ZelVector_ZelPayloadSize(&list);
    if (count == 0) return clear();
    ZelSizeT index = (*x->ownerOperations)->codecChoice(x->ownerOperations, handle, &list);
    if (index >= count) index = 0;
    const ZelPayload *chosen = list.begin + index;
    if (!ZelClientMediaSessionSelectCodec(x->session, id.get(), &chosen->media, static_cast<ZelUint8>(chosen->payloadType)))
        return clear();
    ZelVector_ZelPayloadDestruct(&list);
}
