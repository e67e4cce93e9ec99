// Who is in a room: the client room's participant reports become the room's participant table,
// its selection of dynamic participants and the application's participant and recorder
// listeners; source and media reports go on to the participant concerned.
#include <cstring>
#include <vector>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRemoteCameraInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"

namespace tesmo_room_participants {

// Handlers that a client user raises on its own account are turned here into changes of a room's
// state and then into listener calls. Each handler locks the public room through the weak
// reference in the client room's user data, looks the participant up by id, changes the shared
// state under participantMutex or selectionMutex, and calls listeners and renderer once those
// mutexes are released. A selection event rewrites selectedParticipants slot by slot, and the
// report derives from it the list of participants with a shown camera. The callbacks must be
// installed for events to arrive, and the room part must be constructed before the first event and
// destructed after the last.
constexpr char kFile[] = "TesmoClient/TesmoRoom";

using tesmo::Locked;

// A null room and an empty handle are meant to look alike to the callers, which test the result
// once and return.
TesmoRoomImpl *Impl(const TesmoRoom *room) { return room == nullptr ? nullptr : static_cast<TesmoRoomImpl *>(ZelSharedPtrGet(room)); }

const char *C(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : ""; }

// The room's id, filled from the client room once it has one.
const char *RoomId(TesmoRoomImpl *r)
{
    // The temporary handle is gone before the id is used, so the text stays valid only because the
    // handlers hold the room themselves through RoomOf while they log.
    TesmoRoom self;
    if (!tesmo::WeakSelfLock(&r->self, &self)) return "";
    const char *id = ZelStringCStr(TesmoRoomGetId(&self));
    ZelSharedPtrDestruct(&self);
    return id;
}

// Falls back to an empty text at both steps, since the result goes straight into a %s of the log
// lines, also for an event that names no participant.
const char *NameOf(const ZelRemoteParticipant *remote)
{
    const char *n = remote != nullptr ? ZelRemoteParticipantGetNameCStr(remote) : nullptr;
    return n != nullptr ? n : "";
}

// The public room of a client room's event, held for the event; empty once it is being destroyed.
class RoomOf : public tesmo::StrongOf<TesmoRoomImpl> {
public:
    // The cast is unchecked: the client room's user data has to be the address of the room's
    // WeakSelf. A handler must test impl() for null before it touches the room.
    explicit RoomOf(ZelRoom *clientRoom) : StrongOf(reinterpret_cast<const tesmo::WeakSelf *>(ZelRoomGetUserData(clientRoom))) {}
};

// A strong handle released at the end of the scope.
struct Held {
    // The handle is owned only while ok is true, so whoever fills it has to set ok from the result
    // of the construction.
    ZelSharedPtr handle{};
    bool ok = false;
    Held() = default;
    // A copy would release the same handle twice. A vector of these can therefore be created at
    // its final size but not grown.
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held()
    {
        if (ok) ZelSharedPtrDestruct(&handle);
    }
};

// Decides whose coming and going the participant listeners hear of. A recorder never counts; it is
// tracked through recorderCount and its own callback instead.
bool Counts(const TesmoParticipant *p) { return !TesmoParticipantIsLocal(p) && !TesmoParticipantIsHidden(p) && !TesmoParticipantIsRecording(p); }

// The participant of the event's remote participant, found in the table by its id (the table's
// handle outlives any pointer the remote participant could carry); logs the handler's
// DUPLICATE line when there is none.
bool Find(TesmoRoomImpl *r, const ZelRemoteParticipant *remote, Held *out, const char *handler)
{
    // The result goes into ok at once, so that the caller's Held releases the handle on whichever
    // path it leaves.
    out->ok = TesmoRoomFindParticipant_(r, remote, &out->handle);
    if (!out->ok) ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s DUPLICATE %s > %s", handler, RoomId(r), NameOf(remote));
    return out->ok;
}

// The first of the participant's cameras shown in the conference's selection; false when it has
// none such (hasCameras tells whether it has any camera at all).
bool DynamicCamera(const TesmoParticipant *participant, TesmoRemoteCamera *out, bool *hasCameras)
{
    // Works on a list of its own, which is destructed before the return, so the camera found is
    // handed out as a separate strong handle. On false the caller has nothing to release.
    ZelVector_TesmoRemoteCamera cameras;
    ZelVector_TesmoRemoteCameraConstruct(&cameras, ZelAllocatorGetDefault());
    TesmoParticipantGetRemoteCameras(participant, &cameras);
    // Set before the search, so a participant whose cameras are all in other show states gives
    // true here and false as the result.
    if (hasCameras != nullptr) *hasCameras = cameras.begin != cameras.end;
    bool found = false;
    for (const TesmoRemoteCamera *c = cameras.begin; c != cameras.end && !found; ++c)
        if (TesmoRemoteCameraGetShowState(c) == 2) found = ZelSharedPtrConstructCopy(out, c) != nullptr;
    ZelVector_TesmoRemoteCameraDestruct(&cameras);
    return found;
}

// The participant is built before the lock is taken, and the insertion alone decides whether it is
// new. Only the table and the recorder count change under participantMutex; logging and listener
// calls follow after its release, so a listener may call back into the room.
void OnParticipantAdded(ZelUser *, ZelRoom *clientRoom, const ZelRemoteParticipant *remote, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr || remote == nullptr) return;
    Held participant;
    participant.ok = TesmoParticipantConstructForRoom(&participant.handle, room.get(), remote, r->allocator) != nullptr;
    if (!participant.ok) return;
    // The id belongs to the new participant, and so does the handle put in the pair below: the
    // pair is never destructed, and the Held releases its own handle at the end of the scope.
    const ZelString *id = TesmoParticipantGetId(&participant.handle);
    bool inserted;
    bool firstRecorder = false;
    // Both are read before the lock, which keeps calls into the participant out of the locked
    // section.
    const bool counts = Counts(&participant.handle), recorder = TesmoParticipantIsRecording(&participant.handle);
    {
        Locked lock(&r->participantMutex);
        ZelPair_ZelString__TesmoObjectHandle pair{*id, participant.handle};
        inserted = ZelUnordered_ZelString__TesmoObjectHandleInsert(&r->participants, &pair).inserted;
        // Only the step from no recorder to one is told: with a count of 0 the old value is 0 and
        // firstRecorder becomes true, while a second recorder finds 1, raises it to 2 and stays
        // silent. A rejected duplicate must not count, or the last removal would never bring the
        // count back to 0.
        if (inserted && !counts && recorder) firstRecorder = r->recorderCount++ == 0;
    }
    if (!inserted) {
        // The first participant under the id stays.
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomAddParticipantCallback DUPLICATE %p %s > %s", static_cast<void *>(r),
                        RoomId(r), NameOf(remote));
        // The rejected participant is dropped on return, and its audio has to end before its
        // handle goes, as it does for those removed from the table.
        TesmoParticipantStopAudio(&participant.handle);
        return;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomAddParticipantCallback %p %s > %s", static_cast<void *>(r), RoomId(r),
                 C(TesmoParticipantGetName(&participant.handle)));
    if (counts) {
        // Inside the group's guard like its other events, so that an unregistration also waits
        // for a join in flight.
        r->participantListeners.Raise(&r->self, [&](const TesmoRoomParticipantSlots &s, ZelSharedPtr *self) {
            if (s.onJoined != nullptr) s.onJoined(self, &participant.handle);
        });
    } else if (firstRecorder) {
        // Loaded once into a local, so that the null test and the call see the same pointer even
        // when another thread registers or clears the callback in between.
        if (TesmoRoomOnRecorderInCall cb = r->onRecorderInCall.load()) cb(room.handle(), true);
    }
}

// Changes nothing in the room: the lookup only confirms that the participant is known, and the
// update is logged.
void OnParticipantUpdated(ZelUser *, ZelRoom *clientRoom, const ZelRemoteParticipant *remote, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    Held participant;
    if (!Find(r, remote, &participant, "TesmoRoomUpdateParticipantCallback")) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomUpdateParticipantCallback %p %s - %s", static_cast<void *>(r), RoomId(r),
                 C(TesmoParticipantGetName(&participant.handle)));
}

// The first entry holding the participant goes (the later ones stay); with cameras, the camera
// at the same place goes with it, so that the two reported lists stay side by side.
void EraseFirst(ZelVector_TesmoParticipant *v, const TesmoParticipant *participant, ZelVector_TesmoRemoteCamera *cameras = nullptr)
{
    // Compares the objects behind the handles, not ids or names.
    for (TesmoParticipant *p = v->begin; p != v->end; ++p) {
        if (ZelSharedPtrGet(p) == ZelSharedPtrGet(participant)) {
            // The place is taken before the erasure, which moves the later entries up. With
            // participants A, B, C and cameras a, b, c, removing B gives place 1 and leaves A, C
            // beside a, c.
            const ZelSizeT at = ZelSizeT(p - v->begin);
            ZelVector_TesmoParticipantErase(v, p);
            if (cameras != nullptr && at < ZelVector_TesmoRemoteCameraSize(cameras))
                ZelVector_TesmoRemoteCameraErase(cameras, ZelVector_TesmoRemoteCameraAt(cameras, at));
            // Returning here also matters for the loop, whose pointer and end no longer fit the
            // vector after an erasure.
            return;
        }
    }
}

// The renderer of the room's dynamic selection, as a strong handle for one call.
bool LockDynamicRenderer(TesmoRoomImpl *r, TesmoLocalRenderer *out)
{
    // The mutex covers only the locking of the weak pointer, so the renderer is called without it.
    // On true the caller owns the handle and must destruct it; false means that no renderer is set
    // or that it has already gone.
    Locked lock(&r->resourceMutex);
    return !ZelSharedPtrIsEmpty(&r->dynamicRenderer) && ZelWeakPtrLock(&r->dynamicRenderer, out) != nullptr;
}

// The strong handle from the lookup keeps the participant alive past its erasure from the table,
// so that the listener can still be given it and the log can still name it. Audio and devices end
// first, so the participant is already quiet when onLeft is called.
void OnParticipantRemoved(ZelUser *, ZelRoom *clientRoom, const ZelRemoteParticipant *remote, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    Held participant;
    if (!Find(r, remote, &participant, "TesmoRoomRemoveParticipantCallback")) return;
    TesmoParticipantStopAudio(&participant.handle);
    // Its devices go with it: the conference may end a participant without removing its sources.
    TesmoParticipantRemoveDevices_(&participant.handle);
    const bool counts = Counts(&participant.handle), recorder = TesmoParticipantIsRecording(&participant.handle);
    bool erased, lastRecorder = false;
    {
        Locked lock(&r->participantMutex);
        // The lookup and this erasure lock separately, so the entry can have gone in between. The
        // erased flag makes sure that only the call that really took it out lowers the count and
        // tells the listeners.
        erased = ZelUnordered_ZelString__TesmoObjectHandleEraseKey(&r->participants, TesmoParticipantGetId(&participant.handle)) != 0;
        // The counterpart of the join: going from 2 to 1 stays silent, going from 1 to 0 reports
        // that no recorder is left. The test for a positive count keeps it from being lowered
        // below zero.
        if (erased && !counts && recorder && r->recorderCount > 0) lastRecorder = --r->recorderCount == 0;
    }
    const char *name = C(TesmoParticipantGetName(&participant.handle));
    if (erased) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomRemoveParticipantCallback %p %s < %s", static_cast<void *>(r), RoomId(r), name);
        if (counts) {
            r->participantListeners.Raise(&r->self, [&](const TesmoRoomParticipantSlots &s, ZelSharedPtr *self) {
                if (s.onLeft != nullptr) s.onLeft(self, &participant.handle);
            });
        } else if (lastRecorder) {
            if (TesmoRoomOnRecorderInCall cb = r->onRecorderInCall.load()) cb(room.handle(), false);
        }
    } else {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomRemoveParticipantCallback NOT FOUND %p %s < %s", static_cast<void *>(r),
                        RoomId(r), name);
    }
    {
        // Taken only after participantMutex is released, so the two are not nested here. The lists
        // are cleared of the participant whether or not the table still had it. No dynamic report
        // is raised from here; the next one compares against the shortened reported list.
        Locked lock(&r->selectionMutex);
        EraseFirst(&r->selectedParticipants, &participant.handle);
        EraseFirst(&r->reportedParticipants, &participant.handle, &r->reportedCameras);
    }
}

// Runs in three steps: resolve the entries to table participants, apply them to the slots under
// selectionMutex, then report. Without entries the first step yields nothing, but the selection is
// still cut to the new number of slots and reported.
void OnSelectedParticipantsChanged(ZelUser *, ZelRoom *clientRoom, const ZelRoomSelectionEntry *entries, ZelSizeT count, ZelSizeT slots,
                                   uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSelectedParticipantChangeCallback %p %s ", static_cast<void *>(r), RoomId(r));
    // Each entry's participant, up to the first the room does not know (which ends the loop).
    std::vector<Held> held(entries != nullptr ? count : 0);
    // Holds pointers into held, which is never resized afterwards and outlives the call that
    // applies them.
    std::vector<TesmoRoomSelectionSlot_> resolved;
    resolved.reserve(held.size());
    for (ZelSizeT i = 0; i < held.size(); ++i) {
        const ZelRoomSelectionEntry &e = entries[i];
        // A negative generation names no slot; the entry is passed over without a lookup or a log
        // line.
        if (e.generation < 0) continue;
        if (!Find(r, &e.participant, &held[i], "TesmoRoomSelectedParticipantChangeCallback")) {
            // The null participant marks the end for TesmoRoomApplySelection_. With entries A for
            // slot 0, an unknown one for slot 1 and B for slot 2, A is applied and B is not even
            // looked up.
            resolved.push_back({nullptr, e.generation});
            break;
        }
        // The entry's generation serves as the index of the slot that the participant takes.
        resolved.push_back({&held[i].handle, e.generation});
    }
    {
        Locked lock(&r->selectionMutex);
        TesmoRoomApplySelection_(&r->selectedParticipants, resolved.data(), resolved.size(), slots);
    }
    // Forced, because the conference announced a selection: the listeners hear of it even when the
    // resulting list equals the last one. It must come after the block above, which releases
    // selectionMutex before any listener runs.
    TesmoRoomReportDynamicParticipants_(room.handle(), true);
}

void OnLoudestParticipantChanged(ZelUser *, ZelRoom *clientRoom, const ZelRemoteParticipant *remote, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    Held participant;
    if (!Find(r, remote, &participant, "TesmoRoomLoudestParticipantChangeCallback")) return;
    bool hasCameras = false;
    Held camera;
    camera.ok = DynamicCamera(&participant.handle, &camera.handle, &hasCameras);
    // Audio only means that the participant has no camera at all. One with cameras, none of them
    // in the shown state, is still reported as not audio only.
    const bool audioOnly = !hasCameras;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomLoudestParticipantChangeCallback %p %s [%s], isAudioOnly=%s", static_cast<void *>(r),
                 RoomId(r), C(TesmoParticipantGetName(&participant.handle)), audioOnly ? "true" : "false");
    r->participantListeners.Raise(&r->self, [&](const TesmoRoomParticipantSlots &s, ZelSharedPtr *self) {
        if (s.onLoudestChanged != nullptr) s.onLoudestChanged(self, &participant.handle, audioOnly);
    });
    // The renderer is told after the listeners and through a handle held just for this call, so it
    // cannot be destroyed halfway through.
    TesmoLocalRenderer renderer;
    if (LockDynamicRenderer(r, &renderer)) {
        TesmoLocalRendererLoudestParticipantChanged(&renderer, &participant.handle, audioOnly);
        ZelSharedPtrDestruct(&renderer);
    }
}

// The shared path of the three source events. The operation is a template argument, so each
// handler differs only in the participant function it names and in the handler name logged when
// the lookup fails.
template <ZelBool (*Op)(const TesmoParticipant *, const ZelRemoteSource *)>
void SourceEvent(ZelRoom *clientRoom, const ZelRemoteParticipant *remote, const ZelRemoteSource *source, const char *handler)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    Held participant;
    if (!Find(r, remote, &participant, handler)) return;
    Op(&participant.handle, source);
}

void OnRemoteSourceAdded(ZelUser *, ZelRoom *clientRoom, const ZelRemoteParticipant *remote, const ZelRemoteSource *source, uintptr_t)
{
    SourceEvent<TesmoParticipantAddRemoteSource>(clientRoom, remote, source, "TesmoRoomRemoteSourceAddedCallback");
}
void OnRemoteSourceUpdated(ZelUser *, ZelRoom *clientRoom, const ZelRemoteParticipant *remote, const ZelRemoteSource *source, uintptr_t)
{
    SourceEvent<TesmoParticipantUpdateRemoteSource>(clientRoom, remote, source, "TesmoRoomRemoteSourceUpdatedCallback");
}
void OnRemoteSourceRemoved(ZelUser *, ZelRoom *clientRoom, const ZelRemoteParticipant *remote, const ZelRemoteSource *source, uintptr_t)
{
    SourceEvent<TesmoParticipantRemoveRemoteSource>(clientRoom, remote, source, "TesmoRoomRemoteSourceRemovedCallback");
}

// This event carries no participant, so it is taken from the source, which is why a null source
// has to be turned away before the lookup.
void OnMediaReceived(ZelUser *, ZelRoom *clientRoom, const ZelRemoteSource *source, const ZelMediaFrame *frame, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr || source == nullptr) return;
    Held participant;
    if (!Find(r, ZelRemoteSourceGetParticipant(source), &participant, "TesmoRoomMediaReceivedCallback")) return;
    TesmoParticipantMediaReceived(&participant.handle, source, frame);
}

// Erases the handler's type so that it fits the common slot type. A function may only be called
// through its real type, so whoever raises the event must cast the pointer back to exactly the
// handler's signature; the compiler no longer checks this.
template <typename F> ZelUserRaisedCallback Raised(F f) { return reinterpret_cast<ZelUserRaisedCallback>(f); }

// Order counts as well as membership, because the place in the list is the place in the selection:
// A, B and B, A are different. Cameras are not compared, so a mere change of camera does not count
// as a change.
bool SameParticipants(const ZelVector_TesmoParticipant *a, const ZelVector_TesmoParticipant *b)
{
    if (ZelVector_TesmoParticipantSize(a) != ZelVector_TesmoParticipantSize(b)) return false;
    for (ZelSizeT i = 0; i < ZelVector_TesmoParticipantSize(a); ++i)
        if (ZelSharedPtrGet(ZelVector_TesmoParticipantAt(a, i)) != ZelSharedPtrGet(ZelVector_TesmoParticipantAt(b, i))) return false;
    return true;
}

} // namespace tesmo_room_participants

bool TesmoRoomParticipantsConstruct_(TesmoRoomImpl *r)
{
    ZelAllocator *a = r->allocator;
    if (!r->participantListeners.Construct(a)) return false;
    // Undoes the listener group and yields false, so that a failing step can return its result
    // directly. The mutexes and the table are not covered: each branch below must first destruct
    // those already built.
    const auto undoGuard = [r] {
        r->participantListeners.Destruct();
        return false;
    };
    if (ZelMutexConstruct(&r->participantMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undoGuard();
    if (ZelMutexConstruct(&r->selectionMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelMutexDestruct(&r->participantMutex);
        return undoGuard();
    }
    if (ZelUnordered_ZelString__TesmoObjectHandleConstruct(&r->participants, ZelStringHash, 0, a, a) == nullptr) {
        ZelMutexDestruct(&r->selectionMutex);
        ZelMutexDestruct(&r->participantMutex);
        return undoGuard();
    }
    r->onRecorderInCall.store(nullptr);
    r->recorderCount = 0;
    ZelVector_TesmoParticipantConstruct(&r->selectedParticipants, a);
    ZelVector_TesmoParticipantConstruct(&r->reportedParticipants, a);
    ZelVector_TesmoRemoteCameraConstruct(&r->reportedCameras, a);
    ZelVector_TesmoParticipantGenerationStatsConstruct(&r->generationStats, a);
    // Comes last, after the state it may rely on through the room.
    if (!TesmoRoomResourcesConstruct_(r)) {
        ZelUnordered_ZelString__TesmoObjectHandleDestruct(&r->participants);
        ZelMutexDestruct(&r->selectionMutex);
        ZelMutexDestruct(&r->participantMutex);
        return undoGuard();
    }
    return true;
}

// Needs the room to itself: the table is walked without participantMutex, and both mutexes are
// destroyed here, so no event handler or public call may still be using the room.
void TesmoRoomParticipantsDestruct_(TesmoRoomImpl *r)
{
    TesmoRoomResourcesDestruct_(r);
    ZelVector_TesmoParticipantGenerationStatsDestruct(&r->generationStats);
    ZelVector_TesmoRemoteCameraDestruct(&r->reportedCameras);
    ZelVector_TesmoParticipantDestruct(&r->reportedParticipants);
    ZelVector_TesmoParticipantDestruct(&r->selectedParticipants);
    // Every participant ends the use of its sources and its audio thread before it goes.
    for (auto it = ZelUnordered_ZelString__TesmoObjectHandleBegin(&r->participants), end = ZelUnordered_ZelString__TesmoObjectHandleEnd(&r->participants);
         !ZelUnordered_ZelString__TesmoObjectHandleIteratorEqual(&it, &end); it = ZelUnordered_ZelString__TesmoObjectHandleIteratorNext(&it)) {
        const TesmoParticipant *p = &ZelUnordered_ZelString__TesmoObjectHandleIteratorContentOf(&it)->second;
        TesmoParticipantDisableRemoteSources(p);
        TesmoParticipantStopAudio(p);
    }
    ZelUnordered_ZelString__TesmoObjectHandleDestruct(&r->participants);
    ZelMutexDestruct(&r->selectionMutex);
    ZelMutexDestruct(&r->participantMutex);
    r->participantListeners.Destruct();
}

// The caller holds selectionMutex when the list is the room's. Slots that no entry names keep
// their participant. From A, B, C with 2 slots the cut leaves A, B, and an entry C for slot 1 then
// gives A, C. False means that a push or an assignment failed; what was applied before stays.
ZelBool TesmoRoomApplySelection_(ZelVector_TesmoParticipant *selected, const TesmoRoomSelectionSlot_ *entries, ZelSizeT count, ZelSizeT slots)
{
    while (ZelVector_TesmoParticipantSize(selected) > slots) ZelVector_TesmoParticipantPopBack(selected);
    for (ZelSizeT i = 0; i < count; ++i) {
        const TesmoRoomSelectionSlot_ &e = entries[i];
        // Tested before the end mark, so a null participant with a negative slot is skipped and
        // does not end the list.
        if (e.slot < 0) continue;
        if (e.participant == nullptr) return true;
        // A slot outside the selection has no place in it.
        if (ZelSizeT(e.slot) >= slots) continue;
        // The new places stay empty until an entry names them: a slot the conference left
        // unfilled shows nobody.
        if (ZelVector_TesmoParticipantSize(selected) < slots) {
            // One empty handle fills all the missing places. From A alone with 3 slots, an entry D
            // for slot 2 first gives A, empty, empty and then A, empty, D.
            TesmoParticipant empty;
            ZelSharedPtrConstructEmpty(&empty);
            while (ZelVector_TesmoParticipantSize(selected) < slots)
                if (!ZelVector_TesmoParticipantPushBack(selected, &empty)) return false;
        }
        // In range by now: the list was cut to at most the number of slots, then filled up to it,
        // and the slot is below that number.
        if (ZelSharedPtrAssign(ZelVector_TesmoParticipantAt(selected, ZelSizeT(e.slot)), e.participant) == nullptr) return false;
    }
    return true;
}

ZelBool TesmoRoomFindParticipant_(TesmoRoomImpl *r, const ZelRemoteParticipant *remote, ZelSharedPtr *out)
{
    // Done before the first check, so that out is a valid empty handle on the early returns too.
    ZelSharedPtrConstructEmpty(out);
    if (remote == nullptr || ZelSharedPtrIsEmpty(&remote->core)) return false;
    const ZelString *id = ZelRemoteParticipantGetId(remote);
    if (id == nullptr) return false;
    // Held until the handle is copied, since another thread could otherwise erase the entry while
    // it is being read.
    tesmo::Locked lock(&r->participantMutex);
    auto it = ZelUnordered_ZelString__TesmoObjectHandleFind(&r->participants, id);
    auto end = ZelUnordered_ZelString__TesmoObjectHandleEnd(&r->participants);
    if (ZelUnordered_ZelString__TesmoObjectHandleIteratorEqual(&it, &end)) return false;
    const TesmoParticipant *held = &ZelUnordered_ZelString__TesmoObjectHandleIteratorContentOf(&it)->second;
    // The very remote participant the table's participant was made for: a later one under a
    // reused id is not it.
    if (TesmoParticipantGetRemoteParticipant_(held)->core.object != remote->core.object) return false;
    // The copy is the caller's to destruct, and it keeps the participant alive after the lock is
    // released and even after the entry is erased.
    return ZelSharedPtrConstructCopy(out, held) != nullptr;
}

// Works in two phases: under selectionMutex it builds the new lists and stores them as the
// reported ones, then, with the mutex released, it tells the listeners and the renderer from
// copies. Unless forced, it speaks only when the participants differ from the last report.
void TesmoRoomReportDynamicParticipants_(TesmoRoom *room, ZelBool forced)
{
    using namespace tesmo_room_participants;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return;
    ZelAllocator *a = r->allocator;
    ZelVector_TesmoParticipant participants;
    ZelVector_TesmoRemoteCamera cameras;
    ZelVector_TesmoParticipantConstruct(&participants, a);
    ZelVector_TesmoRemoteCameraConstruct(&cameras, a);
    bool changed;
    {
        Locked lock(&r->selectionMutex);
        // The places the dynamic selection has beside the statically shown sources.
        const ZelUint32 statics = TesmoRoomGetStaticSourceCount_(room);
        ZelInt32 maximum;
        {
            // roomMutex is taken inside selectionMutex here; code that needs both must keep this
            // order, or two threads can block each other.
            Locked roomLock(&r->roomMutex);
            maximum = r->maxRemoteSources;
        }
        // Compared before subtracting, because the unsigned difference would wrap to a huge
        // number. A maximum of 6 with 2 static sources leaves 4 places, while 2 with 5 static
        // sources, or a maximum of 0 or less, leaves none.
        const ZelSizeT places = maximum > 0 && ZelUint32(maximum) > statics ? ZelSizeT(ZelUint32(maximum) - statics) : 0;
        // The index counts slots, not participants found, so an empty slot or one without a shown
        // camera uses up its place. With 2 places and A, empty, B selected, only A can be
        // reported.
        for (ZelSizeT i = 0; i < ZelVector_TesmoParticipantSize(&r->selectedParticipants) && i < places; ++i) {
            const TesmoParticipant *p = ZelVector_TesmoParticipantAt(&r->selectedParticipants, i);
            if (ZelSharedPtrIsEmpty(p)) continue; // an empty slot shows nobody
            Held camera;
            camera.ok = DynamicCamera(p, &camera.handle, nullptr);
            if (!camera.ok) continue;
            if (!ZelVector_TesmoParticipantPushBack(&participants, p)) break;
            if (!ZelVector_TesmoRemoteCameraPushBack(&cameras, &camera.handle)) {
                // Takes back the participant whose camera found no room, so that both lists keep
                // the same length and index i means the same person in each.
                ZelVector_TesmoParticipantPopBack(&participants);
                break;
            }
        }
        // Rebuilt from nothing on each call, also when no listener will be told, so the entries
        // match the reported lists in number and order.
        ZelVector_TesmoParticipantGenerationStatsClear(&r->generationStats);
        for (ZelSizeT i = 0; i < ZelVector_TesmoParticipantSize(&participants); ++i) {
            const TesmoParticipant *p = ZelVector_TesmoParticipantAt(&participants, i);
            const TesmoRemoteCamera *c = ZelVector_TesmoRemoteCameraAt(&cameras, i);
            TesmoParticipantGenerationStats g;
            TesmoParticipantGenerationStatsConstruct(&g, a);
            ZelStringAssign(&g.name, TesmoParticipantGetName(p));
            ZelStringAssign(&g.id, TesmoParticipantGetId(p));
            ZelStringAssign(&g.cameraName, TesmoRemoteCameraGetName(c));
            ZelStringAssign(&g.cameraId, TesmoRemoteCameraGetId(c));
            ZelVector_TesmoParticipantGenerationStatsPushBack(&r->generationStats, &g);
            TesmoParticipantGenerationStatsDestruct(&g);
        }
        // Has to be worked out before the assignments below, after which the two lists would be
        // equal.
        changed = !SameParticipants(&participants, &r->reportedParticipants);
        ZelVector_TesmoParticipantAssign(&r->reportedParticipants, &participants);
        ZelVector_TesmoRemoteCameraAssign(&r->reportedCameras, &cameras);
    }
    if (forced || changed) {
        // The listeners get the local lists, which another thread's selection event cannot alter
        // during the call.
        r->participantListeners.Raise(&r->self, [&](const TesmoRoomParticipantSlots &s, ZelSharedPtr *self) {
            if (s.onDynamicChanged != nullptr) s.onDynamicChanged(self, &participants, &cameras);
        });
        TesmoLocalRenderer renderer;
        if (LockDynamicRenderer(r, &renderer)) {
            ZelVector_TesmoParticipant selected;
            ZelVector_TesmoParticipantConstruct(&selected, a);
            {
                // The mutex is taken anew just to copy, and the renderer is called after its
                // release. What it gets is wider than the listeners' list: neither the number of
                // places nor the lack of a shown camera leaves anyone out.
                Locked lock(&r->selectionMutex);
                // The renderer hears of the participants shown, not of the empty slots.
                for (const TesmoParticipant *p = r->selectedParticipants.begin; p != r->selectedParticipants.end; ++p)
                    if (!ZelSharedPtrIsEmpty(p) && !ZelVector_TesmoParticipantPushBack(&selected, p)) break;
            }
            TesmoLocalRendererSelectedParticipantsChanged(&renderer, selected.begin, ZelVector_TesmoParticipantSize(&selected));
            ZelVector_TesmoParticipantDestruct(&selected);
            ZelSharedPtrDestruct(&renderer);
        }
    }
    ZelVector_TesmoRemoteCameraDestruct(&cameras);
    ZelVector_TesmoParticipantDestruct(&participants);
}

void TesmoRoomInstallParticipantCallbacks_(ZelUserCallbacks *callbacks)
{
    using namespace tesmo_room_participants;
    // The slots are plain pointers that other threads may read while they are set. The atomic
    // store replaces each as a whole, but the slots are published one by one, not as a set.
    const auto store = [](ZelUserRaisedCallback *slot, ZelUserRaisedCallback value) {
        std::atomic_ref<ZelUserRaisedCallback>(*slot).store(value, std::memory_order_release);
    };
    // The cast in Raised hides the handler types, so a handler stored in the wrong slot would
    // still compile; each pairing here has to be checked by eye.
    store(&callbacks->participantAdded, Raised(OnParticipantAdded));
    store(&callbacks->participantUpdated, Raised(OnParticipantUpdated));
    store(&callbacks->participantRemoved, Raised(OnParticipantRemoved));
    store(&callbacks->selectedParticipantsChanged, Raised(OnSelectedParticipantsChanged));
    store(&callbacks->loudestParticipantChanged, Raised(OnLoudestParticipantChanged));
    store(&callbacks->remoteSourceAdded, Raised(OnRemoteSourceAdded));
    store(&callbacks->remoteSourceUpdated, Raised(OnRemoteSourceUpdated));
    store(&callbacks->remoteSourceRemoved, Raised(OnRemoteSourceRemoved));
    store(&callbacks->mediaReceived, Raised(OnMediaReceived));
}

extern "C" {

ZelBool TesmoRoomRegisterParticipantEventListener(TesmoRoom *room, TesmoRoomOnParticipantJoined onJoined, TesmoRoomOnParticipantLeft onLeft,
                                                  TesmoRoomOnDynamicParticipantChanged onDynamicChanged,
                                                  TesmoRoomOnLoudestParticipantChanged onLoudestChanged)
{
    using namespace tesmo_room_participants;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    // Replaces all four callbacks together, and does so before the copy of the present
    // participants is taken. A join enters the table before it is raised, so one that the copy
    // misses still finds the new listener; in the other order it could be lost.
    r->participantListeners.Set({onJoined, onLeft, onDynamicChanged, onLoudestChanged});
    if (onJoined == nullptr) return true;
    // A late listener hears of everyone already here whose arrival counts, each join
    // inside the group's guard like its other events.
    ZelVector_TesmoParticipant present;
    // The joins are told from a copy, so participantMutex is not held while the application's
    // callback runs.
    ZelVector_TesmoParticipantConstruct(&present, r->allocator);
    TesmoRoomGetParticipants(room, &present);
    for (TesmoParticipant *p = present.begin; p != present.end; ++p) {
        // Only those whose own arrival would have been told: neither local, hidden nor a recorder.
        if (!Counts(p)) continue;
        r->participantListeners.Raise(&r->self, [&](const TesmoRoomParticipantSlots &s, ZelSharedPtr *self) {
            // Checked again although onJoined was not null above: the slots are those current at
            // the time of the raise, and another thread may have replaced them since.
            if (s.onJoined != nullptr) s.onJoined(self, p);
        });
    }
    ZelVector_TesmoParticipantDestruct(&present);
    return true;
}

ZelBool TesmoRoomUnregisterParticipantEventListener(TesmoRoom *room)
{
    // Setting four null callbacks is the unregistration, and with no onJoined the call returns
    // before any replay.
    return TesmoRoomRegisterParticipantEventListener(room, nullptr, nullptr, nullptr, nullptr);
}

ZelBool TesmoRoomRegisterRecoderInCallEventListener(TesmoRoom *room, TesmoRoomOnRecorderInCall onRecorderInCall)
{
    TesmoRoomImpl *r = tesmo_room_participants::Impl(room);
    if (r == nullptr) return false;
    // There is one callback, and a new one replaces it. It is not told of a recorder already in
    // the room; it hears of the next step between no recorder and one.
    r->onRecorderInCall.store(onRecorderInCall);
    return true;
}

ZelBool TesmoRoomUnregisterRecoderInCallEventListener(TesmoRoom *room) { return TesmoRoomRegisterRecoderInCallEventListener(room, nullptr); }

// Appends to the caller's vector without clearing it, and includes local, hidden and recording
// participants, so a caller that wants only the counted ones must filter as the registration does.
// The order is the hash table's and promises nothing about who came first.
ZelBool TesmoRoomGetParticipants(TesmoRoom *room, ZelVector_TesmoParticipant *participants)
{
    TesmoRoomImpl *r = tesmo_room_participants::Impl(room);
    if (r == nullptr || participants == nullptr) return false;
    tesmo::Locked lock(&r->participantMutex);
    for (auto it = ZelUnordered_ZelString__TesmoObjectHandleBegin(&r->participants), end = ZelUnordered_ZelString__TesmoObjectHandleEnd(&r->participants);
         !ZelUnordered_ZelString__TesmoObjectHandleIteratorEqual(&it, &end); it = ZelUnordered_ZelString__TesmoObjectHandleIteratorNext(&it))
        if (!ZelVector_TesmoParticipantPushBack(participants, &ZelUnordered_ZelString__TesmoObjectHandleIteratorContentOf(&it)->second))
            break;
    return true;
}

} // extern "C"
