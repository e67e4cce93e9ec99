// The streams of a local renderer: one per video source and renderer, a tile of the renderer's
// layout grouped under one scene participant per participant (or local source), and the
// layout's decisions about them and about the dynamic slots.
#include <cinttypes>
#include <climits>
#include <mutex>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoSinkConstraints.h"
#include "Utils/ZelListImpl.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoLocalRendererStream";
// Stands for "no frame limit". Dividing a second's nanoseconds by it gives 0, which is the rate
// the log then shows.
constexpr ZelInt64 kNoLimit = INT64_MAX;
// Nanoseconds between frames: 1000000000 / 33333333 is 30 in whole numbers.
constexpr ZelInt64 kThirtyPerSecond = 33333333;

// Lets the generated list hold strong references: an element in the list keeps its stream alive
// until it is erased or overwritten.
struct StreamTraits {
    using Type = TesmoLocalRendererStream;
    static bool Copy(Type *slot, const Type *src) { return ZelSharedPtrConstructCopy(slot, src) != nullptr; }
    static bool Assign(Type *x, const Type *src) { return ZelSharedPtrAssign(x, src) != nullptr; }
    static void Destroy(Type *x) { ZelSharedPtrDestruct(x); }
};

// Neither this nor the next helper checks its argument: the handle must be non-null and must hold
// an object.
TesmoLocalRendererImpl *R(const TesmoLocalRenderer *r) { return static_cast<TesmoLocalRendererImpl *>(r->object); }
TesmoLocalRendererStreamImpl *S(const TesmoLocalRendererStream *s) { return static_cast<TesmoLocalRendererStreamImpl *>(s->object); }

// Turns a missing string into "", so the result can go straight to a %s or to the layout.
const char *Text(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : ""; }

// Releases what a successful construction took, including the strong reference to the renderer.
// The tile is not handled here: the layout's copy of the handle keeps the stream alive until the
// stream is removed.
void DestructStream(TesmoLocalRendererStreamImpl *s)
{
    // The flag is set as the last step of construction. A construction that failed has already
    // released its parts through undo, and going on here would release them twice.
    if (!s->constructed) return;
    ZelSharedPtrDestruct(&s->renderer);
    ZelStringDestruct(&s->key);
    // Logged before the name is destructed, as the line prints it.
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererStreamDestruct %s", ZelStringCStr(&s->name));
    ZelStringDestruct(&s->name);
    tesmo::WeakSelfRelease(&s->self, "TesmoLocalRendererStreamImplDestruct");
    ZelSharedPtrDestruct(&s->device);
    if (s->hasParticipant) ZelSharedPtrDestruct(&s->participant);
    s->constructed = 0;
}

// The caller must hold the renderer's lock. The entry may be freed by a removal on another thread
// once the lock is gone, unless the caller has counted itself in streamCount.
TesmoLocalRendererParticipantImpl *Find(TesmoLocalRendererImpl *p, const ZelString *key)
{
    auto it = ZelUnordered_ZelString__ZelVoidPtrFind(&p->participants, key);
    if (it.node == ZelUnordered_ZelString__ZelVoidPtrEnd(&p->participants).node) return nullptr;
    return static_cast<TesmoLocalRendererParticipantImpl *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
}

// Joins the stream to its participant's entry, making the entry (and the layout's scene
// participant) for the first stream; the scene participant or NULL.
void *JoinParticipant(TesmoLocalRendererImpl *p, const TesmoLocalRendererStreamImpl *s, const char *label, bool remote, bool recording)
{
    {
        // The usual case for a second stream: a participant with a camera and a shared window has
        // one entry with streamCount 2, and both tiles sit under the same scene participant.
        tesmo::Locked lock(&p->lock);
        if (TesmoLocalRendererParticipantImpl *entry = Find(p, &s->key)) {
            ++entry->streamCount;
            return entry->sceneParticipant;
        }
    }
    // Made with the lock released, because calls into the layout must not happen under it. Another
    // thread can therefore add the same participant in the meantime, which is why the map is
    // searched again below.
    void *made = p->tiles->addParticipant(p->layout, label, remote, p->userData);
    if (made == nullptr) return nullptr;
    p->tiles->participantSetRecording(made, recording);
    void *result = nullptr;
    {
        tesmo::Locked lock(&p->lock);
        // Another first stream of the same participant may have inserted meanwhile: it wins, and
        // this one joins its entry.
        if (TesmoLocalRendererParticipantImpl *entry = Find(p, &s->key)) {
            // The entry counts this stream too. The scene participant just made is now surplus and
            // is destructed after the lock is released.
            ++entry->streamCount;
            result = entry->sceneParticipant;
        } else {
            auto *made_entry = static_cast<TesmoLocalRendererParticipantImpl *>(
                ZelAllocatorAllocate(p->allocator, sizeof(TesmoLocalRendererParticipantImpl)));
            if (made_entry != nullptr) {
                made_entry->sceneParticipant = made;
                made_entry->streamCount = 1;
                // The pair borrows the stream's key and is not destructed here, so the string
                // stays the stream's to release.
                ZelPair_ZelString__ZelVoidPtr pair = {s->key, made_entry};
                const auto r = ZelUnordered_ZelString__ZelVoidPtrInsert(&p->participants, &pair);
                // A null node means the insertion failed. Both conditions must hold before the new
                // entry may be handed out.
                if (r.iterator.node != nullptr && r.inserted) {
                    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererParticipantConstruct %p", static_cast<void *>(made_entry));
                    return made;
                }
                // The entry did not get into the map, so it is freed here. The result stays NULL
                // and the scene participant is taken down below.
                ZelAllocatorDeallocate(p->allocator, made_entry, sizeof *made_entry);
            }
        }
    }
    // Outside the lock, as every call into the layout.
    p->tiles->participantDestruct(made);
    // Either the scene participant of the entry that won, with this stream already counted, or
    // NULL when no entry could be made.
    return result;
}

// Brings one decision of the layout into the values the getters return, then tells the source. It
// takes no lock: the values are atomics.
void Decide(TesmoLocalRendererStreamImpl *s, const TesmoLocalRendererStream *handle, const TesmoTilesStreamDecision_ &d)
{
    // A decision without a size becomes 0 x 0 with no frame limit; one with a size asks for thirty
    // frames a second.
    const ZelUint32 w = d.hasSize ? d.width : 0, h = d.hasSize ? d.height : 0;
    const ZelInt64 interval = d.hasSize ? kThirtyPerSecond : kNoLimit;
    // A change of mode alone is not applied: the source hears of sizes.
    if (w == s->width.load() && h == s->height.load()) return;
    static const char *const kModes[] = {"OFF", "ON", "AUTO"};
    // Guards the index into kModes. A mode outside 0 to 2 is not logged but is still stored below.
    if (d.mode >= 0 && d.mode <= 2) {
        // The rate printed is 30 for a stream with a size (1000000000 / 33333333) and 0 for one
        // without.
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererStreamProcessStreamChange %s %s width:%zu height: %zu fps: %lld",
                     ZelStringCStr(&s->name), kModes[d.mode], static_cast<size_t>(w), static_cast<size_t>(h),
                     static_cast<long long>(static_cast<ZelUint64>(1000000000) / static_cast<ZelUint64>(interval)));
    }
    // The four values are stored before the callback, which reads them through the getters. They
    // are separate atomics, so a thread other than this one may briefly see a new width beside an
    // old height.
    s->width.store(w);
    s->height.store(h);
    s->frameInterval.store(interval);
    s->mode.store(d.mode);
    // Called in the middle of the layout's update with the layout's own copy of the handle. A
    // source that wants to keep the handle must take its own reference.
    if (s->changeCallback != nullptr) s->changeCallback(handle, s->changeData);
}

} // namespace

extern "C" {
ZEL_LIST_DEFINE(TesmoLocalRendererStream, StreamTraits, "TesmoClient/TesmoLocalRendererStream")
}

extern "C" {

// Makes the object, its name and its key, but no tile; that is AddStream's work. The stream holds
// strong references to its renderer, its device and, if there is one, its participant, so they
// outlive it.
TesmoLocalRendererStream *TesmoLocalRendererStreamConstruct(TesmoLocalRendererStream *stream, const TesmoLocalRenderer *renderer,
                                                            const TesmoParticipant *participant, const TesmoDevice *device,
                                                            ZelInt32 mode, TesmoLocalRendererStreamChangeCallback callback,
                                                            void *callbackData, ZelAllocator *allocator)
{
    // The table is fetched once, so one construction works with the same set of calls from start
    // to end.
    const TesmoLocalRendererNeighbourCalls_ *n = TesmoLocalRendererNeighbourCallsNow_();
    return tesmo::ConstructObject<TesmoLocalRendererStreamImpl, DestructStream>(
        stream, allocator, [&](TesmoLocalRendererStreamImpl *s, const ZelSharedPtr *h) {
            s->allocator = h->allocator;
            s->changeCallback = callback;
            s->changeData = callbackData;
            s->mode = mode;
            s->width = 0;
            s->height = 0;
            s->frameInterval = kNoLimit;
            s->sceneParticipant = nullptr;
            s->sceneStream = nullptr;
            s->cameraControl = nullptr;
            s->cameraControlData = nullptr;
            // Tested before the first reference is taken, so failing here leaves nothing to undo.
            if (renderer == nullptr || device == nullptr) return false;
            // An empty participant handle counts as no participant: the stream is then named and
            // keyed as a local source.
            s->hasParticipant = participant != nullptr && participant->object != nullptr;
            if (s->hasParticipant) ZelSharedPtrConstructCopy(&s->participant, participant);
            ZelSharedPtrConstructCopy(&s->device, device);
            tesmo::MakeWeakSelf(&s->self, h);
            // The argument is the number of strings built so far: 0 releases the references alone,
            // 1 the name as well. The renderer is missing here because its reference is taken
            // after the last step that can fail.
            const auto undo = [s](int built) {
                if (built >= 1) ZelStringDestruct(&s->name);
                tesmo::WeakSelfRelease(&s->self, "TesmoLocalRendererStreamConstruct");
                ZelSharedPtrDestruct(&s->device);
                if (s->hasParticipant) ZelSharedPtrDestruct(&s->participant);
                return false;
            };
            const char *deviceName = Text(TesmoDeviceGetName(device));
            if (s->hasParticipant) {
                const char *who = n->participantGetName != nullptr ? Text(n->participantGetName(participant)) : "";
                // Participant "Guest" with device "Camera" gives the name "Guest - Camera".
                if (ZelStringConstructFormatted(&s->name, s->allocator, "%s - %s", who, deviceName) == nullptr) return undo(0);
                // The participant's id becomes the key, so its streams from several devices meet
                // in one entry of the renderer's map.
                const ZelString *id = n->participantGetId != nullptr ? n->participantGetId(participant) : nullptr;
                if ((id != nullptr ? ZelStringConstructCopy(&s->key, id) : ZelStringConstructDefault(&s->key, s->allocator)) == nullptr) {
                    return undo(1);
                }
            } else {
                if (ZelStringConstructFormatted(&s->name, s->allocator, "LOCAL - %s", deviceName) == nullptr) return undo(0);
                // A local source has no participant id, so its name is the key: "LOCAL - Camera"
                // and "LOCAL - Screen" get a scene participant each.
                if (ZelStringConstructCopy(&s->key, &s->name) == nullptr) return undo(1);
            }
            // From here on nothing can fail, so undo need not know of this reference.
            ZelSharedPtrConstructCopy(&s->renderer, renderer);
            s->constructed = 1;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererStreamConstruct %s", ZelStringCStr(&s->name));
            return true;
        });
}

// Gives the stream its tile in three steps: join or make the scene participant, add a scene stream
// under it, then publish and set up that scene stream. A failure takes back the steps already
// done.
ZelBool TesmoLocalRendererAddStream(const TesmoLocalRenderer *renderer, const TesmoLocalRendererStream *stream,
                                    const TesmoParticipant *participant, const TesmoDevice *device)
{
    TesmoLocalRendererImpl *p = R(renderer);
    TesmoLocalRendererStreamImpl *s = S(stream);
    const TesmoLocalRendererNeighbourCalls_ *n = TesmoLocalRendererNeighbourCallsNow_();
    const auto fail = [&]() {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalRenderer %s, Failed to add stream %s ", ZelStringCStr(&p->name),
                        ZelStringCStr(&s->name));
        return false;
    };
    // Without a layout there is nothing to put a tile in, and nothing has been taken yet.
    if (p->layout == nullptr) return fail();
    const char *label = "";
    bool remote = false, recording = false, mirror = false;
    const TesmoDeviceType type = TesmoDeviceGetType(device);
    // A participant's tile is labelled with its name and marked when it is recording. The label of
    // a local camera comes from its preview; other local sources get an empty one.
    if (participant != nullptr && participant->object != nullptr) {
        label = n->participantGetName != nullptr ? Text(n->participantGetName(participant)) : "";
        remote = true;
        recording = n->participantIsRecording != nullptr && n->participantIsRecording(participant);
    } else if (type == TESMO_DEVICETYPE_LocalCamera) {
        // A front camera's own preview is mirrored. Remote cameras do not come this way, so their
        // picture is left as sent.
        mirror = n->cameraIsFront != nullptr && n->cameraIsFront(device);
        label = n->cameraPreviewLabel != nullptr ? Text(n->cameraPreviewLabel(device)) : "";
    }
    // The layout is told 2 for a camera, local or remote, and 3 for other device types.
    const ZelInt32 kind = type == TESMO_DEVICETYPE_LocalCamera || type == TESMO_DEVICETYPE_RemoteCamera ? 2 : 3;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererAddParticipant %s(%s)", label, ZelStringCStr(&s->key));
    void *sceneParticipant = JoinParticipant(p, s, label, remote, recording);
    // Stored ahead of the tile. The energy and label setters also ask for sceneStream, so they
    // leave the participant alone until the tile exists.
    s->sceneParticipant.store(sceneParticipant);
    if (sceneParticipant == nullptr) return fail();
    // The layout keeps a strong copy of the stream's handle and hands it back with its decisions.
    auto *copy = static_cast<TesmoLocalRendererStream *>(ZelAllocatorAllocate(p->allocator, sizeof(TesmoLocalRendererStream)));
    void *sceneStream = nullptr;
    if (copy != nullptr) {
        ZelSharedPtrConstructCopy(copy, stream);
        // The address of the copy is the tile's handle: streamGetHandle returns it for decisions,
        // camera control and removal. It must therefore stay allocated as long as the tile.
        sceneStream = p->tiles->participantAddStream(sceneParticipant, label, kind, copy);
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererStreamCreateConferenceSceneStream %s Handle - %p, css - %p", label,
                     static_cast<void *>(copy), sceneStream);
    }
    // Reached when either the copy or the tile could not be made. The layout has not kept the
    // copy, so it is released and freed here.
    if (sceneStream == nullptr) {
        if (copy != nullptr) {
            ZelSharedPtrDestruct(copy);
            ZelAllocatorDeallocate(p->allocator, copy, sizeof *copy);
        }
        // Gives back the count taken by JoinParticipant. If this was the participant's first
        // stream, its scene participant goes too.
        TesmoLocalRendererRemoveParticipant(&s->renderer, &s->key);
        s->sceneParticipant.store(nullptr);
        return fail();
    }
    // Publishes the tile: from this store on, RenderFrame and the setters reach it.
    s->sceneStream.store(sceneStream);
    p->tiles->streamSetFlag(sceneStream, 0);
    // Mode 1 is static. The tile is pinned so for participants' streams; a local source in mode 1
    // is not.
    if (s->hasParticipant && s->mode.load() == 1) p->tiles->streamSetStatic(sceneStream, true);
    p->tiles->streamSetMirror(sceneStream, mirror);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRenderer %s, Adding stream %s ", ZelStringCStr(&p->name),
                 ZelStringCStr(&s->name));
    return true;
}

// Undoes AddStream: first the tile, then the stream's share of its participant. A repeated call
// finds both pointers empty and just logs. The caller must hold its own reference to the stream,
// since the layout's is released on the way and the stream is used after that.
void TesmoLocalRendererRemoveStream(const TesmoLocalRenderer *renderer, const TesmoLocalRendererStream *stream)
{
    TesmoLocalRendererImpl *p = R(renderer);
    TesmoLocalRendererStreamImpl *s = S(stream);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererRemoveStream %s (%s) ", ZelStringCStr(&p->name), ZelStringCStr(&s->name));
    void *sceneStream, *sceneParticipant;
    {
        // Sources that hold the tile finish with it first; later ones find none.
        std::lock_guard<std::mutex> use(s->sceneUse);
        // Both pointers are taken in one hold of the mutex, so of two removals running together
        // just one gets them and the count drops once.
        sceneStream = s->sceneStream.exchange(nullptr);
        sceneParticipant = s->sceneParticipant.exchange(nullptr);
    }
    if (p->layout != nullptr && sceneStream != nullptr) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererStreamDestroyConferenceSceneStream Handle - %p, css - %p",
                     static_cast<const void *>(&s->self), sceneStream);
        // The handle has to be read while the tile exists. It is released after the tile is
        // destructed, so the tile does not point at freed memory.
        TesmoLocalRendererStream *copy = p->tiles->streamGetHandle(sceneStream);
        p->tiles->streamDestruct(sceneStream);
        if (copy != nullptr) {
            ZelSharedPtrDestruct(copy);
            ZelAllocatorDeallocate(p->allocator, copy, sizeof *copy);
        }
    }
    // Depends on the participant pointer and not on the tile, so the count is given back even when
    // there is no layout.
    if (sceneParticipant != nullptr) TesmoLocalRendererRemoveParticipant(&s->renderer, &s->key);
}

// Drops one stream from the participant's entry; the last one takes the entry and the scene
// participant with it.
void TesmoLocalRendererRemoveParticipant(const TesmoLocalRenderer *renderer, const ZelString *key)
{
    TesmoLocalRendererImpl *p = R(renderer);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererRemoveParticipant %s", ZelStringCStr(key));
    void *gone = nullptr;
    TesmoLocalRendererParticipantImpl *entry;
    {
        tesmo::Locked lock(&p->lock);
        entry = Find(p, key);
        // With two streams the first removal goes from 2 to 1 and returns here; the second reaches
        // 0 and goes on. An unknown key changes nothing.
        if (entry == nullptr || --entry->streamCount > 0) return;
        gone = entry->sceneParticipant;
        // Erased in the same hold of the lock as the count, so a stream joining now cannot find an
        // entry that is about to be freed. It makes a new one instead.
        ZelUnordered_ZelString__ZelVoidPtrEraseKey(&p->participants, key);
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererParticipantDestruct %p", static_cast<void *>(entry));
    // The map no longer leads to the entry, so it can be freed without the lock.
    ZelAllocatorDeallocate(p->allocator, entry, sizeof *entry);
    // Outside the lock: the layout's own update lock is taken there.
    if (gone != nullptr) p->tiles->participantDestruct(gone);
}

// Removal for a source that does not have the renderer at hand: the stream knows its own.
void TesmoLocalRendererStreamStop(const TesmoLocalRendererStream *stream)
{
    TesmoLocalRendererStreamImpl *s = S(stream);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererStreamStop %s", ZelStringCStr(&s->name));
    TesmoLocalRendererRemoveStream(&s->renderer, stream);
}

const ZelString *TesmoLocalRendererStreamGetName(const TesmoLocalRendererStream *stream) { return &S(stream)->name; }
ZelUintPtr TesmoLocalRendererStreamGetId(const TesmoLocalRendererStream *stream)
{
    // The tile's address serves as the id, so a stream that is removed and added again may get a
    // different one.
    return reinterpret_cast<ZelUintPtr>(S(stream)->sceneStream.load());
}
ZelBool TesmoLocalRendererStreamIsInRenderer(const TesmoLocalRendererStream *stream, const TesmoLocalRenderer *renderer)
{
    // Compares the objects and not the handles, as copies of a handle refer to the same renderer.
    // The answer is about the renderer the stream was made for, whether or not it has a tile now.
    return renderer != nullptr && S(stream)->renderer.object == renderer->object;
}
// This is the mode given at construction until the layout first changes the size; a later change
// of mode shows up together with a new size.
ZelInt32 TesmoLocalRendererStreamGetMode(const TesmoLocalRendererStream *stream) { return S(stream)->mode.load(); }
ZelUint32 TesmoLocalRendererStreamGetWidth(const TesmoLocalRendererStream *stream) { return S(stream)->width.load(); }
ZelUint32 TesmoLocalRendererStreamGetHeight(const TesmoLocalRendererStream *stream) { return S(stream)->height.load(); }
// Takes one of two values: 33333333 while the layout gives the stream a size, otherwise the
// largest signed value.
ZelInt64 TesmoLocalRendererStreamGetFrameInterval(const TesmoLocalRendererStream *stream) { return S(stream)->frameInterval.load(); }

// The mutex is held while the tile takes the frame, so a removal waits for it and the tile cannot
// be destructed halfway. A frame that comes before the stream is added or after it is removed is
// dropped quietly.
void TesmoLocalRendererStreamRenderFrame(const TesmoLocalRendererStream *stream, const ZelVideoFrame *frame)
{
    TesmoLocalRendererStreamImpl *s = S(stream);
    std::lock_guard<std::mutex> use(s->sceneUse);
    if (void *sceneStream = s->sceneStream.load()) R(&s->renderer)->tiles->streamPutFrame(sceneStream, frame);
}

ZelBool TesmoLocalRendererStreamSetDelay(const TesmoLocalRendererStream *stream, ZelInt64 minimum, ZelInt64 maximum)
{
    TesmoLocalRendererStreamImpl *s = S(stream);
    // For the log line alone: 40000000 ns prints as 40 and a negative delay as 0. The layout gets
    // the nanoseconds unchanged.
    const auto ms = [](ZelInt64 v) { return static_cast<int>(v < 0 ? 0 : v / 1000000); };
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoLocalRendererStreamSetDelay %s min:%dms max:%dms", ZelStringCStr(&s->name),
                  ms(minimum), ms(maximum));
    std::lock_guard<std::mutex> use(s->sceneUse);
    if (void *sceneStream = s->sceneStream.load()) R(&s->renderer)->tiles->streamSetDelay(sceneStream, minimum, maximum);
    // True as well when there was no tile to take the delay; such a delay is not remembered for a
    // later tile.
    return true;
}

// The energy goes to the scene participant, which the participant's streams share, and not to this
// stream's tile.
ZelBool TesmoLocalRendererStreamSetAudioEnergy(const TesmoLocalRendererStream *stream, ZelUint32 energy)
{
    TesmoLocalRendererStreamImpl *s = S(stream);
    std::lock_guard<std::mutex> use(s->sceneUse);
    void *sceneParticipant = s->sceneParticipant.load();
    // Asks for both pointers because AddStream stores the participant before it knows whether the
    // tile can be made.
    if (s->sceneStream.load() != nullptr && sceneParticipant != nullptr) {
        R(&s->renderer)->tiles->participantSetAudioEnergy(sceneParticipant, 0, energy);
    }
    return true;
}

// Sets the label on the shared scene participant, so it concerns the participant's other streams
// too. NULL sets an empty label.
ZelBool TesmoLocalRendererStreamSetLabel(const TesmoLocalRendererStream *stream, const ZelString *label)
{
    TesmoLocalRendererStreamImpl *s = S(stream);
    std::lock_guard<std::mutex> use(s->sceneUse);
    void *sceneParticipant = s->sceneParticipant.load();
    if (s->sceneStream.load() != nullptr && sceneParticipant != nullptr) {
        R(&s->renderer)->tiles->participantSetLabel(sceneParticipant, Text(label));
    }
    return true;
}

// Shows or hides the tile's camera control and records who receives its commands.
void TesmoLocalRendererStreamShowCameraControl(const TesmoLocalRendererStream *stream, ZelBool show,
                                               TesmoLocalRendererStreamCameraControl_ callback, void *data)
{
    TesmoLocalRendererStreamImpl *s = S(stream);
    std::lock_guard<std::mutex> use(s->sceneUse);
    void *sceneStream = s->sceneStream.load();
    // Without a tile the callback is not stored either, so a source has to call this after the
    // stream is added.
    if (sceneStream == nullptr) return;
    R(&s->renderer)->tiles->streamShowCameraControl(sceneStream, show);
    // Written under the mutex that TesmoLocalRendererImplControlCamera_ reads them under, so it
    // gets a callback together with its own data.
    s->cameraControl = callback;
    s->cameraControlData = data;
}

// Turns a gesture on a tile's camera control into commands for the source: phase 0 starts a
// movement, 1 changes it, 2 stops it and 3 is a single nudge. The renderer argument is the
// implementation itself and not a handle.
void TesmoLocalRendererImplControlCamera_(void *sceneStream, ZelInt32 phase, double pan, double tilt, double zoom, void *renderer)
{
    auto *p = static_cast<TesmoLocalRendererImpl *>(renderer);
    // The handle AddStream gave to the tile leads back to the stream and so to its callback.
    const TesmoLocalRendererStream *copy = sceneStream != nullptr ? p->tiles->streamGetHandle(sceneStream) : nullptr;
    if (copy == nullptr || copy->object == nullptr) return;
    ZelVector_ZelFeccCommand commands;
    ZelVector_ZelFeccCommandConstruct(&commands, p->allocator);
    const char *const axes[] = {"pan", "tilt", "zoom"};
    const double values[] = {pan, tilt, zoom};
    // A command the vector cannot take is left out.
    const auto keep = [&](ZelFeccCommand *command) {
        (void)ZelVector_ZelFeccCommandPushBack(&commands, command);
        // Destructed whether or not the vector took it, so the loops below have no command to
        // free.
        ZelFeccCommandDestruct(command);
    };
    switch (phase) {
    case 0:
    case 1:
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, phase == 0 ? "START (%f, %f, %f)" : "CHANGE (%f, %f, %f)", pan, tilt, zoom);
        // Start and change both send one go command per axis with its value, zeros included. An
        // axis whose command cannot be built is skipped and the others still go out.
        for (int i = 0; i < 3; ++i) {
            ZelFeccGo go;
            if (ZelFeccGoConstruct(&go, axes[i], values[i], p->allocator) == nullptr) continue;
            ZelFeccCommand command;
            if (ZelFeccCommandConstructGo(&command, &go) != nullptr) keep(&command);
            ZelFeccGoDestruct(&go);
        }
        break;
    case 2:
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "STOP");
        // A stop has no values: it names the three axes, whichever of them were moving.
        for (const char *axis : axes) {
            ZelFeccStop stop;
            if (ZelFeccStopConstruct(&stop, axis, p->allocator) == nullptr) continue;
            ZelFeccCommand command;
            if (ZelFeccCommandConstructStop(&command, &stop) != nullptr) keep(&command);
            ZelFeccStopDestruct(&stop);
        }
        break;
    case 3:
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "NUDGE (%f, %f, %f)", pan, tilt, zoom);
        for (int i = 0; i < 3; ++i) {
            // A value that is not a number counts as not 0.
            if (values[i] == 0.0) continue;
            ZelFeccNudge nudge;
            // A nudge carries a direction and no amount. Pan 0.4, tilt 0 and zoom -2 become pan 1
            // and zoom -1, with no command for tilt.
            if (ZelFeccNudgeConstruct(&nudge, axes[i], values[i] > 0 ? 1 : -1, p->allocator) == nullptr) continue;
            ZelFeccCommand command;
            if (ZelFeccCommandConstructNudge(&command, &nudge) != nullptr) keep(&command);
            ZelFeccNudgeDestruct(&nudge);
        }
        break;
    default:
        // Another phase adds no command, but the callback is still called, with an empty vector.
        break;
    }
    TesmoLocalRendererStreamImpl *s = S(copy);
    TesmoLocalRendererStreamCameraControl_ callback;
    void *data;
    {
        // The pair is copied out and the mutex released before the call. It is not recursive, so a
        // callback that set a label or rendered a frame would otherwise block on it.
        std::lock_guard<std::mutex> use(s->sceneUse);
        callback = s->cameraControl;
        data = s->cameraControlData;
    }
    // The vector is destructed right after the call, so the callback must copy whatever it wants
    // to keep.
    if (callback != nullptr) callback(copy, data, &commands);
    ZelVector_ZelFeccCommandDestruct(&commands);
}

// The position is ignored, which is why its parameters have no names. The mode decides just which
// warning is logged, and the answer is false either way.
ZelBool TesmoLocalRendererSetStreamPosition(const TesmoLocalRendererStream *stream, ZelInt32, ZelInt32, ZelUint32, ZelUint32, ZelInt64)
{
    TesmoLocalRendererStreamImpl *s = S(stream);
    if (s->mode.load() != 1) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalRendererStreamSetPosition %s unable to set position on a non-static stream",
                        ZelStringCStr(&s->name));
    } else {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalRendererStreamSetPosition %s unable to set position on a non-virtual stream",
                        ZelStringCStr(&s->name));
    }
    return false;
}

// Fills the statistics from the stream's current values. The strings in stats are assigned to, so
// they must have been constructed before.
ZelBool TesmoLocalRendererGetStreamStats(const TesmoLocalRendererStream *stream, TesmoLocalRendererStreamStats *stats)
{
    TesmoLocalRendererStreamImpl *s = S(stream);
    ZelString hashed;
    if (ZelStringConstructDefault(&hashed, s->allocator) != nullptr) {
        // The name goes into the statistics hashed. If the hash or its string cannot be made,
        // stats->name keeps what it held and the call still succeeds.
        if (ZelLogHashString(&s->name, &hashed) != nullptr) ZelStringAssign(&stats->name, &hashed);
        ZelStringDestruct(&hashed);
    }
    ZelStringAssign(&stats->id, &s->key);
    stats->width = s->width.load();
    stats->height = s->height.load();
    stats->bufferDropped = 0;
    return true;
}

// Takes in one update of the layout in three passes: the streams' new sizes, the dynamic slots,
// then the follow-up calls to room and participants. The follow-ups come last so that they see the
// whole update and not a part of it.
void TesmoLocalRendererImplProcessStreamChange(void *renderer, const TesmoTilesStreamDecision_ *streams, ZelSizeT streamCount,
                                               const TesmoTilesSlotDecision_ *slots, ZelSizeT slotCount)
{
    auto *p = static_cast<TesmoLocalRendererImpl *>(renderer);
    const TesmoLocalRendererNeighbourCalls_ *n = TesmoLocalRendererNeighbourCallsNow_();
    for (ZelSizeT i = 0; i < streamCount; ++i) {
        const TesmoLocalRendererStream *handle =
            streams[i].sceneStream != nullptr ? p->tiles->streamGetHandle(streams[i].sceneStream) : nullptr;
        // A decision whose tile has no handle, or an empty one, is passed over.
        if (handle == nullptr || handle->object == nullptr) continue;
        Decide(S(handle), handle, streams[i]);
    }
    for (ZelSizeT i = 0; i < slotCount; ++i) {
        const TesmoTilesSlotDecision_ &d = slots[i];
        // The size counts just for a slot that is shown. A hidden slot is passed on as 0 x 0
        // without a limit even if its decision carries a size.
        const bool sized = d.hasSize && d.show;
        TesmoLocalRendererImplProcessDynamicChange(p, d.slot, sized ? d.width : 0, sized ? d.height : 0, sized ? kThirtyPerSecond : kNoLimit,
                                                   d.show != 0);
    }
    // The room is told once per update, after the last slot, and not at all when no slot was
    // decided.
    if (slotCount != 0) {
        ZelSharedPtr room;
        // A successful lock yields a reference that this block must release.
        if (TesmoLocalRendererLockRoom_(p, &room)) {
            if (n->roomAfterRenderingUpdate != nullptr) n->roomAfterRenderingUpdate(&room);
            ZelSharedPtrDestruct(&room);
        }
    }
    // The handles are fetched again because this pass waits until the sizes of the whole update
    // are in place.
    for (ZelSizeT i = 0; i < streamCount; ++i) {
        const TesmoLocalRendererStream *handle =
            streams[i].sceneStream != nullptr ? p->tiles->streamGetHandle(streams[i].sceneStream) : nullptr;
        if (handle == nullptr || handle->object == nullptr) continue;
        TesmoLocalRendererStreamImpl *s = S(handle);
        // Called per stream, so a participant with two streams in the update is told twice. Local
        // sources have nobody to tell.
        if (s->hasParticipant && n->participantAfterRenderingUpdate != nullptr) n->participantAfterRenderingUpdate(&s->participant);
    }
}

// Passes one slot decision on to the room in one of three ways: shown with a size, shown without
// one, or hidden.
void TesmoLocalRendererImplProcessDynamicChange(TesmoLocalRendererImpl *p, ZelUint32 slot, ZelUint32 width, ZelUint32 height,
                                                ZelInt64 frameInterval, ZelBool show)
{
    // Used for the log alone. An interval of 33333333 gives 30, and the test keeps an interval of
    // 0 from being divided by.
    const ZelInt64 rate = frameInterval > 0 ? static_cast<ZelInt64>(1000000000) / frameInterval : 0;
    const TesmoLocalRendererNeighbourCalls_ *n = TesmoLocalRendererNeighbourCallsNow_();
    ZelSharedPtr room;
    // The room may be gone by now; the change is then dropped and not kept for a later room.
    if (!TesmoLocalRendererLockRoom_(p, &room)) {
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "SinkConfigChanged %s Cannot process slot changes dynamic room does not exist",
                      ZelStringCStr(&p->name));
        return;
    }
    if (show && width != 0 && height != 0) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "SinkConfigChanged show dynamic generation %u: %ux%u@%u before resource manager", slot,
                     width, height, static_cast<unsigned>(rate));
        ZelVideoSinkConstraints constraints;
        // If the constraints cannot be built the room keeps its earlier ones, yet the statistics
        // call below is still made.
        if (TesmoVideoSinkConstraintsConstructForSlot(&constraints, width, height, frameInterval, 0, slot, p->allocator)) {
            if (n->roomUpdateSinkConstraints != nullptr) n->roomUpdateSinkConstraints(&room, &constraints);
            ZelVideoSinkConstraintsDestruct(&constraints);
        }
    } else if (show) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "SinkConfigChanged show dynamic generation %u without parameters", slot);
        // Without a width and height there are no constraints to build, so the slot is just
        // switched on.
        if (n->roomUpdateDynamicSlot != nullptr) n->roomUpdateDynamicSlot(&room, slot, true);
    } else {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "SinkConfigChanged hide dynamic generation %u", slot);
        ZelString key;
        // Slot 3 is looked up under the key "SLOT:3". Should memory fail here, the slot is still
        // switched off below.
        if (ZelStringConstructFormatted(&key, p->allocator, "SLOT:%u", slot) != nullptr) {
            if (n->roomRemoveSinkConstraints != nullptr) n->roomRemoveSinkConstraints(&room, 2, &key, slot);
            ZelStringDestruct(&key);
        }
        // Hiding takes two steps: the slot's constraints go first, then the slot itself is
        // switched off.
        if (n->roomUpdateDynamicSlot != nullptr) n->roomUpdateDynamicSlot(&room, slot, false);
    }
    // Reached in all three cases, so the statistics follow a slot that is hidden as well as one
    // that is shown.
    if (n->roomUpdateGenerationStats != nullptr) n->roomUpdateGenerationStats(&room, slot, show);
    ZelSharedPtrDestruct(&room);
}

// Translates the selected participants into the layout's scene participants, keeping their order,
// and hands the layout the new list.
void TesmoLocalRendererSelectedParticipantsChanged(const TesmoLocalRenderer *renderer, const TesmoParticipant *participants, ZelSizeT count)
{
    TesmoLocalRendererImpl *p = R(renderer);
    if (p->layout == nullptr) return;
    const TesmoLocalRendererNeighbourCalls_ *n = TesmoLocalRendererNeighbourCallsNow_();
    // Sized for the case that each participant is found. With a count of 0 there is no array, and
    // the layout still receives an empty list.
    void **list = count != 0 ? static_cast<void **>(ZelAllocatorAllocate(p->allocator, count * sizeof(void *))) : nullptr;
    // Out of memory the layout keeps its earlier selection.
    if (count != 0 && list == nullptr) return;
    ZelSizeT chosen = 0;
    {
        // Held over the whole loop, since the entries Find returns are read inside it.
        tesmo::Locked lock(&p->lock);
        for (ZelSizeT i = 0; i < count; ++i) {
            const char *who = n->participantGetName != nullptr ? Text(n->participantGetName(&participants[i])) : "";
            const ZelString *id = n->participantGetId != nullptr ? n->participantGetId(&participants[i]) : nullptr;
            // Entries are keyed by participant id, so someone without a stream in this renderer is
            // not found and is left out.
            TesmoLocalRendererParticipantImpl *entry = id != nullptr ? Find(p, id) : nullptr;
            if (entry == nullptr) {
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererSelectedParticipantsChanged Participant %s not registered", who);
            } else if (entry->sceneParticipant == nullptr) {
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererSelectedParticipantsChanged Participant %s not in conference scene",
                             who);
            } else {
                // Skipped participants leave no gap: of three given with the second unknown, the
                // list holds the first and third and chosen is 2.
                list[chosen++] = entry->sceneParticipant;
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererSelectedParticipantsChanged generation 0: %s ", who);
            }
        }
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalRendererSelectedParticipantsChanged Participant %s", "LIST");
    // Called after the lock is released, like the other calls into the layout.
    p->tiles->setSelectedParticipants(p->layout, list, chosen);
    // Freed with the size it was allocated with, which is count and not chosen.
    if (list != nullptr) ZelAllocatorDeallocate(p->allocator, list, count * sizeof(void *));
}

} // extern "C"
