/*
 * Sends an application's video frames to local sources and keeps each stream within the size and
 * frame rate last configured for it. A frame passes the rate check, the size check and, if too
 * large, a resize before HandOn gives it to the source. Configurations arrive apart from the
 * frames, are stored per stream, and become new limits and codec plug-in calls in Apply. A stream
 * holds a reference to its renderer, while the renderer lists its streams without owning them. The
 * renderer's lock guards its enabled flag, source maker and send functions; the stream list and
 * each stored configuration have their own locks.
 */
#include "TesmoClient/TesmoRemoteRenderer.h"

#include <cstring>
#include <limits>
#include <mutex>

#include "Os/ZelLog.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoVideoCapabilityInternal.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelVectorImpl.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugIn.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoRemoteRenderer";
// The greatest value stands for absence in three places: a frame without a time, a stream without
// a rate limit, and a schedule that has not begun.
constexpr ZelInt64 kNoTime = std::numeric_limits<ZelInt64>::max();
// How far off its time a frame of a source at twice the limit may come and still be held back.
constexpr ZelInt64 kSlack = 2500000;

// The same traits serve the vector of renderers and the list of streams below; copying an element
// takes a reference and destroying it gives one back.
struct RendererTraits {
    using Type = TesmoRemoteRenderer;
    static bool Copy(Type *slot, const Type *src) { return ZelSharedPtrConstructCopy(slot, src) != nullptr; }
    static bool Assign(Type *x, const Type *src) { return ZelSharedPtrAssign(x, src) != nullptr; }
    static void Destroy(Type *x) { ZelSharedPtrDestruct(x); }
};

// Neither R nor S checks the handle, so callers must pass one that holds an object.
TesmoRemoteRendererImpl *R(const TesmoRemoteRenderer *r) { return static_cast<TesmoRemoteRendererImpl *>(r->object); }
TesmoRemoteRendererStreamImpl *S(const TesmoRemoteRendererStream *s)
{
    return static_cast<TesmoRemoteRendererStreamImpl *>(s->object);
}

const char *Name(const TesmoRemoteRendererStreamImpl *s) { return ZelStringCStr(&s->name); }

// Turns nanoseconds per frame into whole frames per second, rounding down: 40000000 gives 25. Zero
// and negative intervals give 0 and so avoid the division.
ZelUint32 Rate(ZelInt64 interval) { return interval > 0 ? static_cast<ZelUint32>(1000000000 / interval) : 0; }

// The resource manager's four levels as the codec's configuration record, handed to a plug-in's
// setter.
template <typename PlugIn>
ZelBool SetOperatingMode(void *p, const ZelResourceManagerOperatingMode *m, ZelBool (*set)(PlugIn *, const ZelVideoOperatingMode *))
{
    // The record lives only for this call and is destructed whether or not the setter succeeds; if
    // it cannot be built, the setter is not called and the answer is false.
    ZelVideoOperatingMode mode;
    if (ZelVideoOperatingModeConstruct(&mode, m->complexity, m->bitRate, m->scalability, m->frameRate,
                                       ZelAllocatorGetDefault()) == nullptr) {
        return false;
    }
    const ZelBool ok = set(static_cast<PlugIn *>(p), &mode);
    ZelVideoOperatingModeDestruct(&mode);
    return ok;
}
// These adapters take the plug-in as an untyped pointer, so that different codecs fit one table
// shape. The pointer must really be of the codec whose adapter is called, as the cast checks
// nothing.
ZelBool H264SetOperatingMode(void *p, const ZelResourceManagerOperatingMode *m)
{
    return SetOperatingMode(p, m, ZelH264SvcEncoderPlugInSetOperatingMode);
}
ZelBool H264SetMaxThreads(void *p, ZelUint32 threads)
{
    return ZelH264SvcEncoderPlugInSetMaxThreads(static_cast<ZelH264SvcEncoderPlugIn *>(p), threads);
}
ZelBool H264SetMinBitrate(void *p, ZelUint32 bps)
{
    return ZelH264SvcEncoderPlugInSetMinBitrate(static_cast<ZelH264SvcEncoderPlugIn *>(p), bps);
}
ZelBool Vp9SetOperatingMode(void *p, const ZelResourceManagerOperatingMode *m)
{
    return SetOperatingMode(p, m, ZelVp9SvcEncoderPlugInSetOperatingMode);
}
ZelBool Vp9SetMaxThreads(void *p, ZelUint32 threads)
{
    return ZelVp9SvcEncoderPlugInSetMaxThreads(static_cast<ZelVp9SvcEncoderPlugIn *>(p), threads);
}
ZelBool Vp9SetMinBitrate(void *p, ZelUint32 bps)
{
    return ZelVp9SvcEncoderPlugInSetMinBitrate(static_cast<ZelVp9SvcEncoderPlugIn *>(p), bps);
}
// This codec takes only a thread count here, so its other two table entries are null.
ZelBool Vp8SetThreads(void *p, ZelUint32 threads)
{
    return ZelVp8EncoderPlugInSetParams(static_cast<ZelVideoEncoderObject *>(p), threads);
}

// The plug-ins' own setters.
const TesmoRemoteRendererEncoderTable_ kPlugInTable = {
    {H264SetOperatingMode, H264SetMaxThreads, H264SetMinBitrate},
    {Vp9SetOperatingMode, Vp9SetMaxThreads, Vp9SetMinBitrate},
    {nullptr, Vp8SetThreads, nullptr},
};
// The pointer is swapped atomically, and the release there pairs with the acquire in Apply, so a
// reader sees a complete table. The table is not copied and must outlive its use.
std::atomic<const TesmoRemoteRendererEncoderTable_ *> g_table{&kPlugInTable};

// Every live stream of every renderer, for the user's encoder events, which name a stream only by
// the word its local source carries: a list through the records themselves. A record is in it
// from before its source is registered until its destruction begins; a lookup locks the record's
// weak self under the list's mutex.
std::mutex g_liveMutex;
TesmoRemoteRendererStreamImpl *g_live = nullptr;

// A record goes in at the head, so listing takes the same time however many streams there are.
void ListLive(TesmoRemoteRendererStreamImpl *s)
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    s->livePrev = nullptr;
    s->liveNext = g_live;
    if (g_live != nullptr) g_live->livePrev = s;
    g_live = s;
    s->live = 1;
}

void UnlistLive(TesmoRemoteRendererStreamImpl *s)
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    // The flag makes a second removal harmless, and also the removal of a record that was never
    // listed.
    if (!s->live) return;
    // The first record has no predecessor, so the head itself has to move on.
    if (s->livePrev != nullptr) s->livePrev->liveNext = s->liveNext;
    else g_live = s->liveNext;
    if (s->liveNext != nullptr) s->liveNext->livePrev = s->livePrev;
    s->liveNext = s->livePrev = nullptr;
    s->live = 0;
}

// The address of the weak self's core serves as identity: it differs between live records and is
// not zero, which leaves zero free to mean no stream.
uintptr_t WordOf(TesmoRemoteRendererStreamImpl *s) { return reinterpret_cast<uintptr_t>(&s->self.core); }

// The default send function of a stream; it needs no data pointer and ignores the one it is given.
ZelInt SendToSource(void *, const ZelLocalSource *source, const ZelVideoFrame *frame)
{
    return ZelLocalSourceSendFrame(source, &frame->base);
}

// Hands a frame on while the renderer is enabled; a disabled renderer's sources are the room's or
// call's to tear down, and none may see a frame after it.
void HandOn(TesmoRemoteRendererStreamImpl *s, const ZelVideoFrame *frame)
{
    TesmoRemoteRendererImpl *r = R(&s->renderer);
    tesmo::Locked lock(&r->lock);
    // The lock is held during the send itself. The two disable functions clear their flags under
    // the same lock, so once they have done so no frame from another thread is still on its way to
    // the source.
    if (r->enabled && s->enabled.load()) s->send(s->sendData, &s->localSource, frame);
}

// Relaxed order is enough, because the counter is only reported and orders no other data.
void Drop(TesmoRemoteRendererStreamImpl *s) { s->framesDropped.fetch_add(1, std::memory_order_relaxed); }

// The frame rate limit keeps a schedule: each frame that passes moves the due time of the next on
// by the limit from the time the last one was due, or from an interval before its own time when it
// came more than an interval late (after a pause). A capture thread woken late hands on a frame
// late and the next on time, closer together than the limit; measured from the late frame's own
// time the next would look early and be dropped, and a source at the limit would lose a frame to
// every late wake-up. Against the schedule the two pass, while no stretch holds more frames than
// intervals of the limit plus two. A frame may come up to half an interval less the slack before
// it is due, so that a source at twice the limit still gives every other frame. Times and limits
// are compared in 128 bits; the due time kept stays below kNoTime, which means none yet.
bool Paced(ZelInt64 t, ZelInt64 due, ZelInt64 limit, ZelInt64 *next)
{
    using Wide = __int128;
    // Without a limit the schedule is forgotten, so a limit that arrives later starts afresh with
    // the next frame instead of from an old due time.
    if (limit == kNoTime) {
        *next = kNoTime;
        return true;
    }
    // With a limit of 40 ms a frame may be 17.5 ms early: if the next is due at 80 ms, one at 62.5
    // ms passes and one at 62 ms does not. Limits of 5 ms or less allow no earliness.
    const Wide early = Wide(limit) / 2 > kSlack ? Wide(limit) / 2 - kSlack : 0;
    // A refused frame leaves the next time unwritten, and the caller then keeps the old schedule.
    if (due != kNoTime && Wide(t) < Wide(due) - early) return false;
    // The first frame starts the schedule at its own time.
    Wide from = due == kNoTime ? Wide(t) : Wide(t) - limit;
    // With a limit of 40 ms and a due time of 80, a frame at 90 counts from 80 and the next is due
    // at 120, not 130. A frame at 200 counts from 160, so the next is due at 200.
    if (due != kNoTime && Wide(due) > from) from = due;
    Wide after = from + limit;
    // A time at the top of the range is held one below kNoTime, since storing kNoTime would
    // restart the schedule. The line after it guards the lower end before the value is narrowed to
    // 64 bits.
    if (after >= Wide(kNoTime)) after = Wide(kNoTime) - 1;
    if (after < Wide(std::numeric_limits<ZelInt64>::min())) after = std::numeric_limits<ZelInt64>::min();
    *next = static_cast<ZelInt64>(after);
    return true;
}

void DestructRenderer(TesmoRemoteRendererImpl *r)
{
    // The flag is set only at the end of a successful construction; a failed one has already
    // undone its own steps, and destructing them again here would release them twice.
    if (!r->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteRendererDestruct %s", ZelStringCStr(&r->name));
    tesmo::WeakSelfRelease(&r->self, "TesmoRemoteRendererImplDestruct");
    // A renderer that was never given an owner has no weak reference to release.
    if (!ZelSharedPtrIsEmpty(&r->owner)) ZelWeakPtrRelease(&r->owner, "TesmoRemoteRendererImplDestruct");
    ZelStringDestruct(&r->id);
    ZelStringDestruct(&r->name);
    // The list is already empty here: each listed stream holds a reference to the renderer and
    // takes itself off the list before giving that up.
    ZelVector_ZelVoidPtrDestruct(&r->streams);
    ZelMutexDestruct(&r->streamsLock);
    ZelMutexDestruct(&r->lock);
}

// Takes the stream's record out of its renderer's list (nothing when it is not listed).
void Unlist(TesmoRemoteRendererStreamImpl *s)
{
    TesmoRemoteRendererImpl *r = R(&s->renderer);
    tesmo::Locked lock(&r->streamsLock);
    for (ZelVoidPtr *it = r->streams.begin; it != r->streams.end; ++it)
        if (*it == s) {
            // Erasing moves the elements under the iterator, so the loop must end here; a record
            // is listed only once, so nothing is missed.
            ZelVector_ZelVoidPtrErase(&r->streams, it);
            return;
        }
}

void DestructStream(TesmoRemoteRendererStreamImpl *s)
{
    if (!s->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteRendererStreamDestruct %s", Name(s));
    // The stream leaves both lists before anything of it is torn down. A lookup that still finds
    // the record earlier cannot lock its weak self, as the last strong reference is gone.
    UnlistLive(s);
    Unlist(s);
    ZelLocalSourceDestruct(&s->localSource);
    // This may be the last reference and destruct the renderer, so it has to come after Unlist,
    // which uses the renderer's list and lock.
    ZelSharedPtrDestruct(&s->renderer);
    ZelStringDestruct(&s->name);
    ZelMutexDestruct(&s->configurationLock);
    tesmo::WeakSelfRelease(&s->self, "TesmoRemoteRendererStreamImplDestruct");
}

void Apply(TesmoRemoteRendererStreamImpl *s, const ZelEncoderConfiguration &c, const TesmoRemoteRendererEncoder_ *encoder)
{
    // A configuration that marks no change is only logged, and the limits and the encoder stay as
    // they are.
    if (c.changes == 0) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                     "TesmoRemoteRendererStreamUpdateEncoderConfiguration Failed to get Encoder Operating Mode");
        return;
    }
    if (c.changes & ZEL_VSCCHANGE_Resolution) {
        // The limits are stored before the check for zero, so that a zero size takes effect:
        // SendFrame then drops frames until a configuration brings a usable size.
        s->maxWidth.store(c.width, std::memory_order_relaxed);
        s->maxHeight.store(c.height, std::memory_order_relaxed);
        s->frameIntervalLimit.store(c.frameInterval, std::memory_order_relaxed);
        if (c.width == 0 || c.height == 0 || c.frameInterval == 0) {
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                            "TesmoRemoteRendererStreamUpdateEncoderConfiguration %s over constrainted width: %zu, height: %zu, framerate: %u",
                            Name(s), static_cast<ZelSizeT>(c.width), static_cast<ZelSizeT>(c.height), Rate(c.frameInterval));
            // Encoder settings that came in the same configuration are not applied in this case.
            return;
        }
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                     "TesmoRemoteRendererStreamUpdateEncoderConfiguration %s width: %zu, height: %zu, framerate: %u", Name(s),
                     static_cast<ZelSizeT>(c.width), static_cast<ZelSizeT>(c.height), Rate(c.frameInterval));
    }
    constexpr ZelUint32 kEncoderBits = ZEL_VSCCHANGE_OperatingMode | ZEL_VSCCHANGE_EncodingThreads | ZEL_VSCCHANGE_BitRate |
                                       ZEL_VSCCHANGE_MinBitRate;
    // A configuration that only changes the resolution ends here, with its limits already in
    // force.
    if ((c.changes & kEncoderBits) == 0) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                     "TesmoRemoteRendererStreamUpdateEncoderConfiguration Failed to get Encoder Operating Mode");
        return;
    }
    // A configuration may come before there is an encoder. It stays stored in the stream, and
    // TesmoRemoteRendererStreamOnEncoderCreated applies it later.
    if (encoder == nullptr) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteRendererStreamUpdateEncoderConfiguration Failed to get Encoder");
        return;
    }
    const char *payload = encoder->payloadName != nullptr ? encoder->payloadName : "";
    if (c.changes & ZEL_VSCCHANGE_OperatingMode) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                     "TesmoRemoteRendererStreamUpdateEncoderConfiguration %s setting %s operating mode", Name(s), payload);
    }
    if (c.changes & ZEL_VSCCHANGE_EncodingThreads) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                     "TesmoRemoteRendererStreamUpdateEncoderConfiguration %s setting %s encoder threads to %d", Name(s),
                     payload, static_cast<int>(c.encodingThreads));
    }
    // The pointer is read once, so the calls below all come from one table even if another is set
    // meanwhile.
    const TesmoRemoteRendererEncoderTable_ *table = g_table.load(std::memory_order_acquire);
    const TesmoRemoteRendererEncoderCalls_ *calls = nullptr;
    bool threadsOnly = false;
    // Names are compared exactly, including case; a payload that matches none of them leaves the
    // encoder untouched.
    if (std::strcmp(payload, "H264-SVC") == 0 || std::strcmp(payload, "H264") == 0) {
        calls = &table->h264Svc;
    } else if (std::strcmp(payload, "VP9") == 0 || std::strcmp(payload, "preVP9") == 0) {
        // The endpoint offers its VP9 plug-in as "preVP9": that is the name its streams carry.
        calls = &table->vp9;
    } else if (std::strcmp(payload, "VP8") == 0) {
        calls = &table->vp8;
        // The flag holds back the operating mode and the minimum bit rate for VP8 even when a
        // replacement table fills those entries.
        threadsOnly = true;
    }
    if (calls == nullptr) return;
    if (!threadsOnly && (c.changes & ZEL_VSCCHANGE_OperatingMode) && calls->setOperatingMode != nullptr) {
        // A share is sent in one layer; the stored mode keeps what the conference chose.
        ZelResourceManagerOperatingMode mode = c.operatingMode;
        // The change is made on a local copy, for noninteractive video only, so a later replay
        // starts again from the configured scalability.
        if (s->sourceType == ZEL_SOURCETYPE_NoninteractiveVideo) mode.scalability = 0;
        calls->setOperatingMode(encoder->plugIn, &mode);
    }
    // A null entry in the table means that the setting is skipped for that codec.
    if ((c.changes & ZEL_VSCCHANGE_EncodingThreads) && calls->setMaxThreads != nullptr) {
        calls->setMaxThreads(encoder->plugIn, c.encodingThreads);
    }
    if (!threadsOnly && (c.changes & ZEL_VSCCHANGE_MinBitRate) && calls->setMinBitrate != nullptr) {
        calls->setMinBitrate(encoder->plugIn, c.minBitRate);
    }
}

} // namespace

ZEL_VECTOR_DEFINE(TesmoRemoteRenderer, RendererTraits, "TesmoClient/TesmoRemoteRenderer")

extern "C" {
ZEL_LIST_DEFINE(TesmoRemoteRendererStream, RendererTraits, "TesmoClient/TesmoRemoteRenderer")
}

extern "C" {

// The owner's id becomes both the id and the name of the renderer, so a null id makes the
// construction fail.
TesmoRemoteRenderer *TesmoRemoteRendererConstruct_(TesmoRemoteRenderer *renderer, const ZelString *ownerId,
                                                   ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoRemoteRendererImpl, DestructRenderer>(
        renderer, allocator, [&](TesmoRemoteRendererImpl *r, const ZelSharedPtr *h) {
            tesmo::MakeWeakSelf(&r->self, h);
            r->allocator = h->allocator;
            r->userData = nullptr;
            r->enabled = 1;
            r->makeSource = nullptr;
            r->makeSourceData = nullptr;
            // The number tells how many of the strings exist: undo(2) frees the name and the id,
            // undo(1) only the id, and undo(0) neither. The weak self is released in each case.
            const auto undo = [r](int built) {
                if (built >= 2) ZelStringDestruct(&r->name);
                if (built >= 1) ZelStringDestruct(&r->id);
                tesmo::WeakSelfRelease(&r->self, "TesmoRemoteRendererConstruct_");
                return false;
            };
            if (ownerId == nullptr) return undo(0);
            if (ZelStringConstructCopy(&r->id, ownerId) == nullptr) return undo(0);
            if (ZelStringConstructCopy(&r->name, ownerId) == nullptr) return undo(1);
            // This lock is recursive because the source maker and the send function run while it
            // is held and may come back on the same thread into a function that takes it.
            if (ZelMutexConstruct(&r->lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo(2);
            if (ZelMutexConstruct(&r->streamsLock, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) {
                // The undo steps know nothing of the locks, so the first one is destructed here by
                // hand.
                ZelMutexDestruct(&r->lock);
                return undo(2);
            }
            ZelVector_ZelVoidPtrConstruct(&r->streams, r->allocator);
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteRenderer Enabled");
            // From here on DestructRenderer does its work; the flag must stay behind the last step
            // that can fail.
            r->constructed = 1;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteRendererConstruct %s", ZelStringCStr(&r->name));
            return true;
        });
}

ZelBool TesmoRemoteRendererDisable(const TesmoRemoteRenderer *renderer)
{
    TesmoRemoteRendererImpl *r = R(renderer);
    tesmo::Locked lock(&r->lock);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "Disabling TesmoRemoteRenderer %s", ZelStringCStr(&r->name));
    // Only the renderer's flag is cleared. Its streams stay listed with their own flags unchanged,
    // but HandOn passes nothing on and new streams are refused. No function here sets the flag
    // again.
    r->enabled = 0;
    return false;
}

const ZelString *TesmoRemoteRendererGetId(const TesmoRemoteRenderer *renderer) { return &R(renderer)->id; }
const ZelString *TesmoRemoteRendererGetName(const TesmoRemoteRenderer *renderer) { return &R(renderer)->name; }
// The pointer is kept as given and is never followed or freed here; the application keeps what it
// points to alive.
void TesmoRemoteRendererSetUserData(TesmoRemoteRenderer *renderer, void *userData) { R(renderer)->userData = userData; }
void *TesmoRemoteRendererGetUserData(const TesmoRemoteRenderer *renderer) { return R(renderer)->userData; }

TesmoRemoteRendererStream *TesmoRemoteRendererStreamConstruct_(TesmoRemoteRendererStream *stream,
                                                               const TesmoRemoteRenderer *renderer, const char *name,
                                                               ZelUint32 sourceType, const ZelLocalSource *localSource,
                                                               ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoRemoteRendererStreamImpl, DestructStream>(
        stream, allocator, [&](TesmoRemoteRendererStreamImpl *s, const ZelSharedPtr *h) {
            tesmo::MakeWeakSelf(&s->self, h);
            s->allocator = h->allocator;
            int built = 0;
            // The undo reads the counter by reference and runs backwards from the last finished
            // step. If the configuration lock is refused, the counter is 3, and the source, the
            // renderer reference and the name are released.
            const auto undo = [s, &built]() {
                if (built >= 5) {
                    UnlistLive(s);
                    Unlist(s);
                }
                if (built >= 4) ZelMutexDestruct(&s->configurationLock);
                if (built >= 3) ZelLocalSourceDestruct(&s->localSource);
                if (built >= 2) ZelSharedPtrDestruct(&s->renderer);
                if (built >= 1) ZelStringDestruct(&s->name);
                tesmo::WeakSelfRelease(&s->self, "TesmoRemoteRendererStreamConstruct_");
                return false;
            };
            if (ZelStringConstructCStr(&s->name, name != nullptr ? name : "", s->allocator) == nullptr) return undo();
            built = 1;
            // The stream keeps its renderer alive, so the renderer can be used without a check in
            // every stream function.
            ZelSharedPtrConstructCopy(&s->renderer, renderer);
            built = 2;
            ZelLocalSourceConstructCopy(&s->localSource, localSource);
            // The source carries the stream's word: the manager's reports and the sender's
            // encoder events name the stream by it.
            ZelLocalSourceSetUserData(&s->localSource, WordOf(s));
            built = 3;
            if (ZelMutexConstruct(&s->configurationLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
            built = 4;
            s->sourceType = sourceType;
            // A maximum size of zero lets nothing through: until a configuration with a resolution
            // arrives, SendFrame drops the stream's frames. The frame rate, in contrast, starts
            // without a limit.
            s->maxWidth = 0;
            s->maxHeight = 0;
            s->frameIntervalLimit = kNoTime;
            s->lastWidth = 0;
            s->lastHeight = 0;
            s->nextDueTime = kNoTime;
            s->framesDropped = 0;
            std::memset(&s->configuration, 0, sizeof s->configuration);
            s->configurationReceived = 0;
            s->send = SendToSource;
            s->sendData = nullptr;
            TesmoRemoteRendererImpl *r = R(renderer);
            {
                tesmo::Locked lock(&r->lock);
                // A renderer that is disabled after this check is still caught by HandOn, which
                // tests the flag again for each frame.
                if (!r->enabled) return undo();
            }
            {
                // Listed before the registration, whose answer may name the stream at once.
                tesmo::Locked lock(&r->streamsLock);
                const ZelVoidPtr record = s;
                if (!ZelVector_ZelVoidPtrPushBack(&r->streams, &record)) {
                    // The list's lock is given up before the undo releases the source and the
                    // renderer reference. The counter is still 4 here, so the undo does not search
                    // the lists.
                    lock.Unlock();
                    return undo();
                }
                built = 5;
            }
            ListLive(s);
            // The resource manager names the source by this word when it reports the stream's
            // configuration; it is only compared, never followed (TesmoRemoteRendererStreamIsSourceHandle_).
            const ZelLocalSourceConstraints mine{ZEL_LOCALSOURCECONSTRAINTS_Video, reinterpret_cast<uintptr_t>(&s->self.core)};
            ZelLocalSourceSetConstraints(&s->localSource, &mine);
            // Zero means success. On failure the counter is 5, and the undo takes the stream out
            // of both lists again before it releases the rest.
            if (ZelLocalSourceRegister(&s->localSource) != 0) return undo();
            s->enabled = 1;
            // DestructStream acts only on a record with this flag, so a construction that failed
            // earlier is not torn down a second time.
            s->constructed = 1;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteRendererStreamConstruct %s", Name(s));
            return true;
        });
}

TesmoRemoteRendererStream *TesmoRemoteRendererStreamConstruct(TesmoRemoteRendererStream *stream,
                                                              const TesmoRemoteRenderer *renderer, const char *name,
                                                              ZelSourceType type, const ZelVideoSourceConstraints *constraints,
                                                              ZelAllocator *allocator)
{
    TesmoRemoteRendererImpl *r = R(renderer);
    // A null allocator means the renderer's own.
    if (allocator == nullptr) allocator = r->allocator;
    ZelLocalSource source{};
    bool made;
    {
        tesmo::Locked lock(&r->lock);
        // No source is made when the renderer is disabled, when no maker is set or when the maker
        // fails. The lock keeps the maker and its data together during the call.
        made = r->enabled && r->makeSource != nullptr &&
               r->makeSource(r->makeSourceData, &source, name != nullptr ? name : "", type, allocator) != nullptr;
    }
    // The sender's constraints go with the source's first filing at the registration.
    if (made && constraints != nullptr && !ZelLocalSourceSetVideoConstraints(&source, constraints)) {
        ZelLocalSourceDestruct(&source);
        made = false;
    }
    if (!made) {
        // The caller's handle is left empty on failure rather than uninitialised.
        ZelSharedPtrConstructEmpty(stream);
        return nullptr;
    }
    TesmoRemoteRendererStream *built =
        TesmoRemoteRendererStreamConstruct_(stream, renderer, name, ZelUint32(type), &source, allocator);
    // The stream took its own copy of the source, so the local handle is dropped whether or not
    // the stream was built.
    ZelLocalSourceDestruct(&source);
    return built;
}

void TesmoRemoteRendererSetSourceMaker_(const TesmoRemoteRenderer *renderer, TesmoRemoteRendererMakeSource_ make, void *data)
{
    TesmoRemoteRendererImpl *r = R(renderer);
    tesmo::Locked lock(&r->lock);
    r->makeSource = make;
    // Passing a null maker withdraws the old one, and its data pointer is dropped with it so that
    // no stale pointer remains.
    r->makeSourceData = make != nullptr ? data : nullptr;
}

ZelBool TesmoRemoteRendererStreamDisable(const TesmoRemoteRendererStream *stream)
{
    TesmoRemoteRendererStreamImpl *s = S(stream);
    // Disabling a stream that is already disabled succeeds without the lock, and its source is not
    // stopped again.
    if (!s->enabled.load()) return true;
    TesmoRemoteRendererImpl *r = R(&s->renderer);
    bool stop = false;
    {
        // Once the stream is marked under the lock no frame is handed on any more (HandOn); its
        // source is stopped after, without the lock: the stop reaches the client call, whose
        // events come with its signalling's locks held and take this lock (a call entering
        // gives its renderer the source maker).
        tesmo::Locked lock(&r->lock);
        // The flag is tested again under the lock, so of two callers at once only one stops the
        // source. With a disabled renderer nothing is stopped here.
        if (r->enabled && s->enabled.load()) {
            s->enabled = 0;
            stop = true;
        }
    }
    if (stop) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "Calling ZelLocalSourceUnshare %s", Name(s));
        ZelLocalSourceStop(&s->localSource);
    }
    // The answer is false when the renderer was already disabled and the stream's own flag was
    // therefore left set.
    return !s->enabled.load();
}

const ZelString *TesmoRemoteRendererStreamGetName(const TesmoRemoteRendererStream *stream) { return &S(stream)->name; }

ZelBool TesmoRemoteRendererStreamIsForRenderer(const TesmoRemoteRendererStream *stream, const TesmoRemoteRenderer *renderer)
{
    // Two handles match when they share the same object; ids and names play no part.
    return S(stream)->renderer.object == renderer->object;
}

ZelUint32 TesmoRemoteRendererStreamGetMaxWidth(const TesmoRemoteRendererStream *stream) { return S(stream)->maxWidth; }
ZelUint32 TesmoRemoteRendererStreamGetMaxHeight(const TesmoRemoteRendererStream *stream) { return S(stream)->maxHeight; }
ZelInt64 TesmoRemoteRendererStreamGetMinFrameInterval(const TesmoRemoteRendererStream *stream)
{
    return S(stream)->frameIntervalLimit;
}

const ZelLocalSource *TesmoRemoteRendererStreamGetLocalSource_(const TesmoRemoteRendererStream *stream)
{
    // The pointer leads into the stream's record, so it is valid only while the caller holds the
    // stream.
    return &S(stream)->localSource;
}

void TesmoRemoteRendererStreamSendFrame(const TesmoRemoteRendererStream *stream, const ZelVideoFrame *frame)
{
    TesmoRemoteRendererStreamImpl *s = S(stream);
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    // The size is noted before any check, so the statistics also show the size of frames that are
    // then dropped.
    s->lastWidth.store(impl->width, std::memory_order_relaxed);
    s->lastHeight.store(impl->height, std::memory_order_relaxed);
    const ZelInt64 t = ZelMediaFrameGetElapsedTime(&frame->base);
    const ZelInt64 limit = s->frameIntervalLimit.load(std::memory_order_relaxed);
    // A frame without a time passes and leaves the schedule as it was.
    if (t != kNoTime) {
        ZelInt64 next = kNoTime;
        if (!Paced(t, s->nextDueTime.load(std::memory_order_relaxed), limit, &next)) {
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile,
                          "TesmoRemoteRendererStreamSendFrame %s could not send, overconstrained frame interval", Name(s));
            Drop(s);
            return;
        }
        // The schedule moves on before the size is checked, so a frame that is dropped for its
        // size has still used its turn.
        s->nextDueTime.store(next, std::memory_order_relaxed);
    }
    const ZelUint32 maxWidth = s->maxWidth.load(std::memory_order_relaxed);
    const ZelUint32 maxHeight = s->maxHeight.load(std::memory_order_relaxed);
    // One zero side is enough to stop the frame, as no resize could fit it.
    if (maxWidth == 0 || maxHeight == 0) {
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoRemoteRendererStreamSendFrame %s could not send, overconstrained size",
                      Name(s));
        Drop(s);
        return;
    }
    // Both sides must fit. With a maximum of 640 by 360, a frame of 640 by 360 goes on unchanged,
    // while one of 640 by 480 is resized because of its height.
    if (impl->width <= maxWidth && impl->height <= maxHeight) {
        HandOn(s, frame);
        return;
    }
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    ZelVideoFrame resized;
    // The resize runs without the renderer's lock, so a slow one does not hold up disabling;
    // HandOn tests the flags afterwards.
    bool ok = ZelVideoFrameConstructDefault(&resized, s->allocator) != nullptr;
    if (ok) {
        ok = TesmoVideoFrameResizeFrame(frame, &resized, maxWidth, maxHeight, &i420, false, s->allocator);
        // The result speaks only of the resize: a frame that HandOn holds back because the stream
        // is disabled is not counted as dropped.
        if (ok) HandOn(s, &resized);
        ZelVideoFrameDestruct(&resized);
    }
    if (!ok) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                        "TesmoRemoteRendererStreamSendFrame %s could not resize width: %zu, height: %zu framerate: %d", Name(s),
                        static_cast<ZelSizeT>(maxWidth), static_cast<ZelSizeT>(maxHeight), static_cast<int>(Rate(limit)));
        Drop(s);
    }
}

void TesmoRemoteRendererStreamUpdateEncoderConfiguration(const TesmoRemoteRendererStream *stream,
                                                         const ZelEncoderConfiguration *configuration,
                                                         const TesmoRemoteRendererEncoder_ *encoder)
{
    TesmoRemoteRendererStreamImpl *s = S(stream);
    ZelEncoderConfiguration c;
    {
        tesmo::Locked lock(&s->configurationLock);
        // The caller may pass the stored configuration itself, which then needs no copy onto
        // itself.
        if (configuration != &s->configuration) s->configuration = *configuration;
        s->configurationReceived = 1;
        // Apply works on a copy, so the lock is not held while codec plug-ins are called.
        c = s->configuration;
    }
    Apply(s, c, encoder);
}

void TesmoRemoteRendererStreamOnEncoderCreated(const TesmoRemoteRendererStream *stream,
                                               const TesmoRemoteRendererEncoder_ *encoder)
{
    TesmoRemoteRendererStreamImpl *s = S(stream);
    ZelEncoderConfiguration c;
    {
        tesmo::Locked lock(&s->configurationLock);
        // Without an earlier configuration there is nothing to replay, and the new encoder keeps
        // its own settings.
        if (!s->configurationReceived) return;
        c = s->configuration;
    }
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile,
                  "TesmoRemoteRendererStreamOnEncoderCreated is called after TesmoRemoteRendererStreamUpdateEncoderConfiguration");
    Apply(s, c, encoder);
}

ZelBool TesmoRemoteRendererStreamSetConstraints(const TesmoRemoteRendererStream *stream,
                                                const ZelLocalSourceConstraints *constraints)
{
    TesmoRemoteRendererStreamImpl *s = S(stream);
    ZelLocalSourceConstraints mine = *constraints;
    // Whatever handle the caller filled in is replaced by the stream's own word; with another one,
    // TesmoRemoteRendererFindStreamBySourceHandle_ could no longer match reports to this stream.
    mine.sourceHandle = reinterpret_cast<uintptr_t>(&s->self.core);
    ZelLocalSourceSetConstraints(&s->localSource, &mine);
    ZelLocalSourceUpdate(&s->localSource);
    return true;
}

ZelBool TesmoRemoteRendererStreamSetVideoConstraints(const TesmoRemoteRendererStream *stream,
                                                     const ZelVideoSourceConstraints *constraints)
{
    TesmoRemoteRendererStreamImpl *s = S(stream);
    // If the source refuses the constraints, nothing is announced and the caller gets false.
    if (!ZelLocalSourceSetVideoConstraints(&s->localSource, constraints)) return false;
    // The handle can stay 0 here because TesmoRemoteRendererStreamSetConstraints fills in the real
    // one.
    const ZelLocalSourceConstraints mine{ZEL_LOCALSOURCECONSTRAINTS_Video, 0};
    return TesmoRemoteRendererStreamSetConstraints(stream, &mine);
}

ZelBool TesmoRemoteRendererFindStreamBySourceHandle_(const TesmoRemoteRenderer *renderer, uintptr_t sourceHandle,
                                                     TesmoRemoteRendererStream *out)
{
    // The output is constructed, not assigned, so it must not hold a live handle on entry. It is a
    // valid handle in every outcome, empty when nothing is found.
    ZelSharedPtrConstructEmpty(out);
    if (sourceHandle == 0) return false;
    TesmoRemoteRendererImpl *r = R(renderer);
    tesmo::Locked lock(&r->streamsLock);
    // Only listed records are looked at: a word that names a stream gone meanwhile finds nothing.
    for (ZelVoidPtr *it = r->streams.begin; it != r->streams.end; ++it) {
        auto *s = static_cast<TesmoRemoteRendererStreamImpl *>(*it);
        // A listed stream may be on its way out and waiting for this lock in Unlist. Its weak self
        // then no longer locks, and the answer is false.
        if (reinterpret_cast<uintptr_t>(&s->self.core) == sourceHandle) return tesmo::WeakSelfLock(&s->self, out);
    }
    return false;
}

ZelBool TesmoRemoteRendererStreamFindByWord_(uintptr_t word, TesmoRemoteRendererStream *out)
{
    ZelSharedPtrConstructEmpty(out);
    if (word == 0) return false;
    // This search covers the streams of all renderers; holding the mutex keeps a record from being
    // unlisted, and so from being freed, while it is looked at.
    std::lock_guard<std::mutex> lock(g_liveMutex);
    for (TesmoRemoteRendererStreamImpl *s = g_live; s != nullptr; s = s->liveNext)
        if (WordOf(s) == word) return tesmo::WeakSelfLock(&s->self, out);
    return false;
}

ZelBool TesmoRemoteRendererEncoderOf_(const void *encoder, TesmoRemoteRendererEncoder_ *out)
{
    *out = TesmoRemoteRendererEncoder_{nullptr, nullptr};
    // The pointer must be null or lead to a plug-in host, because its operations are read to learn
    // the codec. Only hosts with the H264 SVC or the VP9 SVC operations are accepted.
    const auto *host = static_cast<const ZelClientPlugInHost *>(encoder);
    if (host == nullptr || (host->operations != ZelH264SvcEncoderPlugInGet() && host->operations != ZelVp9SvcEncoderPlugInGet()))
        return false;
    const ZelMediaImpl *media = ZelMediaGetImpl(&host->media);
    // The name is borrowed from the encoder's media and lasts no longer than that does. It may be
    // null, which Apply treats as an empty name.
    out->payloadName = media != nullptr ? ZelStringCStr(&media->name) : nullptr;
    out->plugIn = const_cast<void *>(encoder);
    return true;
}

ZelBool TesmoRemoteRendererStreamIsSourceHandle_(const TesmoRemoteRendererStream *stream, uintptr_t sourceHandle)
{
    return sourceHandle != 0 && sourceHandle == reinterpret_cast<uintptr_t>(&S(stream)->self.core);
}

ZelBool TesmoRemoteRendererStreamSetCameraControlCapability(const TesmoRemoteRendererStream *stream, const ZelString *targetId)
{
    TesmoRemoteRendererStreamImpl *s = S(stream);
    ZelRemoteControl control;
    // The answer is true even when the control cannot be built, so a caller cannot tell from it
    // whether the capability was announced.
    if (ZelRemoteControlConstruct(&control, targetId, s->allocator) == nullptr) return true;
    bool ok = true;
    // After the first refused parameter the others are not tried, and the check below then
    // announces nothing rather than a partial set.
    for (const char *parameter : {"pan", "tilt", "zoom"}) ok = ok && ZelRemoteControlAddParameterCStr(&control, parameter, "nudge");
    if (ok) {
        ZelLocalSourceSetRemoteControl(&s->localSource, &control);
        ZelLocalSourceUpdate(&s->localSource);
    }
    ZelRemoteControlDestruct(&control);
    return true;
}

ZelBool TesmoRemoteRendererGetStreamStats(const TesmoRemoteRendererStream *stream, TesmoRemoteRendererStreamStats *stats)
{
    TesmoRemoteRendererStreamImpl *s = S(stream);
    ZelMedia media;
    if (ZelMediaConstruct(&media, ZEL_MEDIATYPE_Video, "", s->allocator) != nullptr) {
        // The codec name is written only when the source knows its encoder. Fields without an
        // answer keep the caller's values, so the statistics must be constructed beforehand.
        if (ZelLocalSourceGetEncoderInfo(&s->localSource, &media)) TesmoStatsAssignCodecName_(&stats->codecName, &ZelMediaGetImpl(&media)->name);
        ZelMediaDestruct(&media);
    }
    // What the sender counted: frames in and out over the last second, the intra frames it
    // started, the peer's intra requests and NACKs, its bit rate and the last report's round trip.
    ZelClientSenderStatistics sent{};
    if (ZelLocalSourceGetSendStats(&s->localSource, &sent)) {
        stats->fpsInput = sent.inputFrameRate;
        stats->fpsSent = sent.sentFrameRate;
        stats->codecIFrames = sent.intraStartPackets;
        stats->codecFir = sent.firsAccepted;
        stats->codecNacks = sent.nacksReceived;
        stats->sendNetworkBitRate = sent.sentBitRate;
        stats->sendNetworkRtt = ZelClientSenderStatisticsGetRoundTripTime(&sent);
    }
    ZelString hashed;
    if (ZelStringConstructDefault(&hashed, s->allocator) != nullptr) {
        // The statistics carry a hash of the stream's name, not its plain text.
        if (ZelLogHashString(&s->name, &hashed) != nullptr) ZelStringAssign(&stats->name, &hashed);
        ZelStringDestruct(&hashed);
    }
    // These are the largest sizes allowed at present, while the last width and height below are
    // those of the latest frame offered.
    stats->width = s->maxWidth;
    stats->height = s->maxHeight;
    // A stream without a limit reports 0 frames per second; one with an interval of 33333333
    // reports 30.
    stats->fps = Rate(s->frameIntervalLimit == kNoTime ? 0 : s->frameIntervalLimit.load());
    stats->lastWidth = s->lastWidth;
    stats->lastHeight = s->lastHeight;
    stats->framesDropped = s->framesDropped;
    return true;
}

void TesmoRemoteRendererStreamSetSendFrame_(const TesmoRemoteRendererStream *stream, TesmoRemoteRendererSendFrame_ send,
                                            void *data)
{
    TesmoRemoteRendererStreamImpl *s = S(stream);
    TesmoRemoteRendererImpl *r = R(&s->renderer);
    // HandOn reads the function and its data under this lock, so it never pairs a new function
    // with old data.
    tesmo::Locked lock(&r->lock);
    // A null function brings back the default, which sends to the local source.
    s->send = send != nullptr ? send : SendToSource;
    s->sendData = send != nullptr ? data : nullptr;
}

void TesmoRemoteRendererSetEncoderTable_(const TesmoRemoteRendererEncoderTable_ *table)
{
    // A null table brings back the plug-ins' own setters. Encoders that are already configured are
    // not visited again.
    g_table.store(table != nullptr ? table : &kPlugInTable, std::memory_order_release);
}

void TesmoRemoteRendererSetOwner_(TesmoRemoteRenderer *sink, const ZelSharedPtr *owner, ZelBool isRoom)
{
    auto *impl = static_cast<TesmoRemoteRendererImpl *>(ZelSharedPtrGet(sink));
    // The reference is weak, so the renderer does not keep its room or call alive. It is
    // constructed rather than assigned, which suits a renderer that has no owner yet.
    ZelWeakPtrConstructCopy(&impl->owner, owner);
    impl->ownerIsRoom = isRoom ? 1 : 0;
}

const ZelSharedPtr *TesmoRemoteRendererGetRoom(const TesmoRemoteRenderer *sink)
{
    const auto *impl = static_cast<const TesmoRemoteRendererImpl *>(ZelSharedPtrGet(sink));
    // The result points to the renderer's own weak reference, which must be locked before the room
    // is used and lasts only as long as the renderer.
    return impl->ownerIsRoom ? &impl->owner : nullptr;
}

const ZelSharedPtr *TesmoRemoteRendererGetCall(const TesmoRemoteRenderer *sink)
{
    const auto *impl = static_cast<const TesmoRemoteRendererImpl *>(ZelSharedPtrGet(sink));
    // A renderer without an owner has neither a room nor a call, so the empty reference is ruled
    // out as well.
    return impl->ownerIsRoom || ZelSharedPtrIsEmpty(&impl->owner) ? nullptr : &impl->owner;
}

} // extern "C"
