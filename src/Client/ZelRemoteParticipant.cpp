/*
 * Keeps remote participants and their sources as reference-counted records, and ties them to a
 * call through life tokens that run acquire on the owner when made and release when their last
 * reference goes. A source is registered with the media session as it is built and holds its
 * participant, which lists it in turn; removing or updating the sources breaks that cycle. Tokens
 * reach the owner through a weak reference in the root call token, so a dead owner is not called.
 * Each record's mutex guards its life slots, while tokens are made and dropped outside it.
 */
#include "Client/ZelRemoteParticipant.h"

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientReceiver.h"
#include "Os/ZelLog.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "Client/ZelRemoteParticipant";

using Locked = zel::MutexLock;

// Vector elements that are handles: a copy is one more strong reference.
template <class Handle>
struct HandleTraits {
    using Type = Handle;
    // Taking a reference is reported as a success without condition, so pushing a handle onto a
    // vector can fail only for want of room in the vector itself.
    static bool Copy(Type *slot, const Type *src)
    {
        ZelSharedPtrConstructCopy(&slot->core, &src->core);
        return true;
    }
    static bool Assign(Type *x, const Type *src)
    {
        ZelSharedPtrAssign(&x->core, &src->core);
        return true;
    }
    static void Destroy(Type *x) { ZelSharedPtrDestruct(&x->core); }
};

// Dropping the last reference runs the record's deleter on the spot, and that may call the owner's
// release operation. Callers therefore move a handle out from under a mutex before they reset it.
template <class Handle>
void Reset(Handle *h)
{
    ZelSharedPtrReset(&h->core);
}

template <class Handle>
Handle *CopyHandle(Handle *out, const Handle *from)
{
    ZelSharedPtrConstructCopy(&out->core, &from->core);
    return out;
}

template <class Handle>
bool Empty(const Handle &h)
{
    return ZelSharedPtrIsEmpty(&h.core);
}

// The cast is unchecked: the caller has to name the record type the handle was made with, and has
// to know that the handle is not empty before following the result.
template <class Record>
Record *Of(const ZelSharedPtr &core)
{
    return static_cast<Record *>(core.object);
}

ZelRemoteParticipantImpl *P(const ZelRemoteParticipant *p)
{
    return ZelRemoteParticipantGetImpl(p);
}
ZelRemoteSourceImpl *S(const ZelRemoteSource *s)
{
    return ZelRemoteSourceGetImpl(s);
}

// ---- Tokens ----

// The owner, promoted through the root token's weak reference; null when it is gone (strong
// then stays empty).
void *PromoteOwner(const ZelCallLife &root, ZelSharedPtr *strong)
{
    ZelSharedPtrConstructEmpty(strong);
    if (Empty(root)) return nullptr;
    // The lock fails once the owner's last strong reference is gone. When it succeeds, the caller
    // holds the owner alive and must reset the strong handle after its operation has run.
    if (ZelWeakPtrLock(&Of<ZelCallLifeImpl>(root.core)->owner, strong) == nullptr) return nullptr;
    return ZelSharedPtrGet(strong);
}

// Media and participant tokens hold the root directly, the other two kinds reach it through their
// participant token. That is why the functions that start those two refuse an empty participant
// token: there would be no record to follow.
const ZelCallLife &RootOf(const ZelMediaLifeImpl *r)
{
    return r->callLife;
}
const ZelCallLife &RootOf(const ZelRemoteParticipantLifeImpl *r)
{
    return r->callLife;
}
const ZelCallLife &RootOf(const ZelRemoteParticipantMediaLifeImpl *r)
{
    return Of<ZelRemoteParticipantLifeImpl>(r->participantLife.core)->callLife;
}
const ZelCallLife &RootOf(const ZelRemoteSourceLifeImpl *r)
{
    return Of<ZelRemoteParticipantLifeImpl>(r->participantLife.core)->callLife;
}

// Each record's operation with its first argument, and its handles in release order.
template <class Op>
void Run(Op op, void *owner)
{
    // Acquire and release are both optional; a null operation is passed over and the token works
    // as a plain reference.
    if (op != nullptr) op(owner);
}
template <class Op, class First>
void Run(Op op, const First *first, void *owner)
{
    if (op != nullptr) op(first, owner);
}
void Fire(ZelMediaLifeImpl *, ZelCallLifeOp op, void *owner)
{
    Run(op, owner);
}
void Fire(ZelRemoteParticipantLifeImpl *r, ZelRemoteParticipantLifeOp op, void *owner)
{
    Run(op, &r->participant, owner);
}
// The operation gets the record of the participant's token as its first argument, not the
// participant. The record stays valid throughout, because this token holds a reference to it.
void Fire(ZelRemoteParticipantMediaLifeImpl *r, ZelRemoteParticipantMediaLifeOp op, void *owner)
{
    Run(op, Of<ZelRemoteParticipantLifeImpl>(r->participantLife.core), owner);
}
void Fire(ZelRemoteSourceLifeImpl *r, ZelRemoteSourceLifeOp op, void *owner)
{
    Run(op, &r->source, owner);
}
void DropHeld(ZelMediaLifeImpl *r)
{
    Reset(&r->callLife);
}
// Letting go of the parent may be its last use, in which case the root's own release runs from
// here. The participant is dropped after that.
void DropHeld(ZelRemoteParticipantLifeImpl *r)
{
    Reset(&r->callLife);
    Reset(&r->participant);
}
void DropHeld(ZelRemoteParticipantMediaLifeImpl *r)
{
    Reset(&r->mediaLife);
    Reset(&r->participantLife);
}
// The media token may be empty, since a source can live without one. The source is dropped last:
// if this was its last use, its destroyed notice comes after both parent tokens have been let go.
void DropHeld(ZelRemoteSourceLifeImpl *r)
{
    Reset(&r->mediaLife);
    Reset(&r->participantLife);
    Reset(&r->source);
}

// The deleter of every token but the root: release on a living owner, then the parents.
template <class Record>
void TokenDelete(void *object, ZelAllocator *allocator)
{
    // With the owner gone the release is left out, but the handles and the memory are still given
    // back. The strong reference ends before the parents are dropped, so if it was the owner's
    // last one, the owner is destroyed while the root token still exists.
    auto *r = static_cast<Record *>(object);
    ZelSharedPtr strong;
    if (void *owner = PromoteOwner(RootOf(r), &strong)) {
        Fire(r, r->release, owner);
        ZelSharedPtrReset(&strong);
    }
    DropHeld(r);
    ZelAllocatorDeallocate(allocator, r, sizeof(Record));
}

void CallLifeDelete(void *object, ZelAllocator *allocator)
{
    // The root holds the weak reference itself, so it promotes the owner directly and gives the
    // weak reference back only after the release has run.
    auto *r = static_cast<ZelCallLifeImpl *>(object);
    ZelSharedPtr strong;
    if (ZelWeakPtrLock(&r->owner, &strong) != nullptr) {
        Run(r->release, ZelSharedPtrGet(&strong));
        ZelSharedPtrReset(&strong);
    }
    ZelWeakPtrRelease(&r->owner, "ZelCallLifeImplDestruct");
    ZelAllocatorDeallocate(allocator, r, sizeof(ZelCallLifeImpl));
}

// A filled record becomes a token: acquire runs on a living owner, then the handle is made.
// Null, acquire not run, when the owner is gone; null after acquire (and release) when the
// handle cannot be made.
template <class Handle, class Record, class Op>
Handle *MakeToken(Handle *out, Record *r, Op acquire, ZelAllocator *allocator)
{
    // Takes over the record in every case: on failure it is destroyed here and the caller must not
    // touch it again. All its handles must be constructed beforehand, empty ones included, because
    // TokenDelete resets them.
    ZelSharedPtrConstructEmpty(&out->core);
    ZelSharedPtr strong;
    void *owner = PromoteOwner(RootOf(r), &strong);
    if (owner == nullptr) {
        // An owner that is gone cannot come back, so the promotion inside TokenDelete fails as
        // well. Release is not run, which matches the acquire that never happened.
        TokenDelete<Record>(r, allocator);
        return nullptr;
    }
    Fire(r, acquire, owner);
    ZelSharedPtrReset(&strong);
    if (ZelSharedPtrConstruct(&out->core, r, allocator, TokenDelete<Record>) == nullptr) {
        // Acquire has already run, so the record goes through TokenDelete, which runs the matching
        // release if the owner still lives. Freeing the memory alone would leave the owner with
        // one use too many.
        TokenDelete<Record>(r, allocator);
        return nullptr;
    }
    return out;
}

template <class Record>
Record *NewRecord(ZelAllocator *allocator)
{
    // This is bare memory: no constructor runs and no field is set. Callers fill in the fields
    // themselves and give the memory back to the same allocator with the same size.
    return static_cast<Record *>(ZelAllocatorAllocate(allocator, sizeof(Record)));
}

// ---- Life slots ----

// Starts the slot once: None -> Starting under the mutex (with `onStart` run there), the token
// made outside it, then Alive (with or without a token).
template <class Handle, class Make, class OnStart>
void StartSlot(ZelMutex *mutex, ZelInt32 *state, Handle *slot, Make &&make, OnStart &&onStart)
{
    {
        // Moving to Starting under the lock reserves the slot. Of two threads that start it
        // together one goes on, and the other finds a state other than None and returns without
        // making a second token.
        Locked lock(mutex);
        if (*state != ZEL_LIFESTATE_None) return;
        *state = ZEL_LIFESTATE_Starting;
        onStart();
    }
    // The token is raw storage until make has filled it. Some refusals return before constructing
    // it, so it must not be read unless make returned non-null.
    Handle token;
    // Acquire runs inside this call and is the owner's code. With no mutex held it can call back
    // into the participant or source, where it finds the state Starting and gets no token from
    // GetSlot.
    const bool made = make(&token) != nullptr;
    Locked lock(mutex);
    if (made) *slot = token; // the slot was empty: it takes the token's reference
    *state = ZEL_LIFESTATE_Alive;
}

template <class Handle>
Handle *GetSlot(ZelMutex *mutex, const ZelInt32 *state, const Handle *slot, Handle *out)
{
    // The check and the copy share one lock. Otherwise EndSlot could take the token out between
    // them and drop its last reference. An Alive slot may still be empty, when no token could be
    // made; out is constructed in either case.
    Locked lock(mutex);
    if (*state != ZEL_LIFESTATE_Alive || Empty(*slot)) {
        ZelSharedPtrConstructEmpty(&out->core);
        return nullptr;
    }
    return CopyHandle(out, slot);
}

// The caller picks the state that follows. Ended is final, because StartSlot begins only from
// None; passing None allows another start later.
template <class Handle>
void EndSlot(ZelMutex *mutex, ZelInt32 *state, Handle *slot, ZelInt32 ended)
{
    Handle token;
    {
        Locked lock(mutex);
        // Acts on Alive alone, so a second call finds the state changed and does nothing, and the
        // release cannot be run twice through the slot.
        if (*state != ZEL_LIFESTATE_Alive) return;
        *state = ended;
        // The reference moves to the local handle without being counted again. The slot has to be
        // made empty without a reset, or one reference would be dropped twice.
        token = *slot;
        ZelSharedPtrConstructEmpty(&slot->core);
    }
    Reset(&token); // may run the release, with no mutex held
}

// ---- Participants and sources ----

// Outside the participant's mutex: every source taken out of the list is unregistered and handed
// to the caller's vector (a copy that finds no room there is only dropped).
void Hand(ZelVector_ZelRemoteSource *taken, ZelVector_ZelRemoteSource *out)
{
    // An empty list on the same allocator takes them all without allocating.
    if (ZelVector_ZelRemoteSourceEmpty(out) && out->allocator == taken->allocator) {
        (void)ZelVector_ZelRemoteSourceSwap(out, taken);
        // Unregistering makes the session give up its own handle of the source. The one in the
        // caller's vector keeps the record alive while its session and id are being read.
        for (const ZelRemoteSource *s = out->begin; s != out->end; ++s)
            ZelClientMediaSessionUnregisterRemoteSource(S(s)->session, &S(s)->source.id);
    }
    // Sources arrive in the caller's vector with their lives still running. The caller has to end
    // these, since a life token holds its source and would keep it in memory.
    for (const ZelRemoteSource *s = taken->begin; s != taken->end; ++s) {
        ZelClientMediaSessionUnregisterRemoteSource(S(s)->session, &S(s)->source.id);
        // A source that finds no room in the caller's list could never have its life ended
        // there, and its life holds it and its participant: it ends here.
        if (!ZelVector_ZelRemoteSourcePushBack(out, s)) ZelRemoteSourceEndLife(s);
    }
    ZelVector_ZelRemoteSourceDestruct(taken);
}

void SourceDelete(void *object, ZelAllocator *allocator)
{
    auto *r = static_cast<ZelRemoteSourceImpl *>(object);
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "Destroying remote source %u", ZelSourceGetPrimarySsrc(&r->source));
    // The notice goes out while the participant is still held and the user data still readable, so
    // the owner can find out what it is losing. The life slot needs no reset: a token in it would
    // hold this source, and the deleter could not run.
    if (r->remoteSourceOps != nullptr && (*r->remoteSourceOps)->destroyed != nullptr)
        (*r->remoteSourceOps)->destroyed(r->remoteSourceOps, &r->participant, r->userData);
    // This may be the participant's last use and destroy it. What follows touches only the
    // source's own fields.
    Reset(&r->participant);
    ZelSourceDestruct(&r->source);
    ZelMutexDestruct(&r->mutex);
    ZelAllocatorDeallocate(allocator, r, sizeof(ZelRemoteSourceImpl));
}

// Undoes a construction that got as far as stage: 1 the mutex, 2 the id, 3 the name, 4 the user
// id, 5 the contact. If copying the name fails, stage is 2, and the id and the mutex are
// destroyed, in reverse order. A new field needs its own stage here and in the constructor.
void ParticipantFields(ZelRemoteParticipantImpl *r, int stage)
{
    if (stage >= 5 && r->hasContact) ZelContactDestruct(&r->contact);
    if (stage >= 4) ZelStringDestruct(&r->userId);
    if (stage >= 3) ZelStringDestruct(&r->name);
    if (stage >= 2) ZelStringDestruct(&r->id);
    if (stage >= 1) ZelMutexDestruct(&r->mutex);
}

void ParticipantDelete(void *object, ZelAllocator *allocator)
{
    auto *r = static_cast<ZelRemoteParticipantImpl *>(object);
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "Destroying remote participant %s", ZelStringCStr(&r->name));
    // Each listed source holds the participant, so the list must have been emptied before this
    // deleter could run at all. Only the vector's storage is left to free.
    ZelVector_ZelRemoteSourceDestruct(&r->sources);
    // A finished participant has passed all stages, so the unwinding helper with 5 destroys the
    // full set of fields.
    ParticipantFields(r, 5);
    ZelAllocatorDeallocate(allocator, r, sizeof(ZelRemoteParticipantImpl));
}

// The session's strong handle of a registered source, given back when its receiver goes.
void HolderRelease(void *holder, ZelAllocator *allocator)
{
    auto *h = static_cast<ZelRemoteSource *>(holder);
    // The source may end here, if the session had its last handle. The handle is reset before its
    // memory goes, as the two are separate: the source is counted, the holder is owned by the
    // session.
    Reset(h);
    ZelAllocatorDeallocate(allocator, h, sizeof(ZelRemoteSource));
}

// A null text becomes an empty string, so the fields can be read without null checks. The copy
// lives on the given allocator.
bool CopyText(ZelString *to, const ZelString *from, ZelAllocator *allocator)
{
    return from != nullptr ? ZelStringConstructCStrLen(to, ZelStringCStr(from), from->size, allocator) != nullptr
                           : ZelStringConstructDefault(to, allocator) != nullptr;
}

} // namespace

extern "C" {

ZEL_VECTOR_DEFINE(ZelRemoteSource, HandleTraits<ZelRemoteSource>, kFile)
ZEL_VECTOR_DEFINE(ZelRemoteParticipant, HandleTraits<ZelRemoteParticipant>, kFile)

ZelRemoteParticipant *ZelRemoteParticipantImplConstruct(ZelRemoteParticipant *out, const ZelString *id, const ZelString *name,
                                                        const ZelString *userId, const ZelContact *contact, ZelBool isLocal,
                                                        const ZelVector_ZelSource *sources, ZelClientMediaSession *session,
                                                        const ZelRemoteSourceOps *const *remoteSourceOps, ZelAllocator *allocator)
{
    // Set first, so that each early return leaves the caller an empty handle and not an undefined
    // one.
    ZelSharedPtrConstructEmpty(&out->core);
    auto *r = NewRecord<ZelRemoteParticipantImpl>(allocator);
    if (r == nullptr) return nullptr;
    int stage = 0;
    // Valid only while no handle exists. Once the record is in out, it has to go through the
    // reference count, and freeing it here as well would free it twice.
    auto fail = [&]() -> ZelRemoteParticipant * {
        ParticipantFields(r, stage);
        ZelAllocatorDeallocate(allocator, r, sizeof(ZelRemoteParticipantImpl));
        return nullptr;
    };
    if (ZelMutexConstruct(&r->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return fail();
    stage = 1;
    if (!CopyText(&r->id, id, allocator)) return fail();
    stage = 2;
    if (!CopyText(&r->name, name, allocator)) return fail();
    stage = 3;
    if (!CopyText(&r->userId, userId, allocator)) return fail();
    stage = 4;
    r->hasContact = contact != nullptr;
    if (r->hasContact && ZelContactConstructCopy(&r->contact, contact) == nullptr) {
        r->hasContact = false;
        return fail();
    }
    stage = 5;
    // The name falls back in two steps: first to the contact's display name, then to the id. With
    // no name, no contact and the id "42", the participant is called "42". The log lines and the
    // receivers' names rely on this.
    if (r->name.size == 0 && r->hasContact) {
        const ZelString *display = ZelContactGetDisplayName(&r->contact);
        if (display != nullptr && display->size != 0 && ZelStringAssign(&r->name, display) == nullptr) return fail();
    }
    if (r->name.size == 0 && ZelStringAssign(&r->name, &r->id) == nullptr) return fail();
    // The list is constructed after the last plain use of fail, which knows nothing of it. The one
    // failure that follows destroys the list by hand first.
    ZelVector_ZelRemoteSourceConstruct(&r->sources, allocator);
    r->isLocal = isLocal;
    r->recording = false;
    r->hidden = false;
    r->selectable = true;
    r->session = session;
    r->remoteSourceOps = remoteSourceOps;
    r->lifeState = r->mediaLifeState = ZEL_LIFESTATE_None;
    ZelSharedPtrConstructEmpty(&r->life.core);
    ZelSharedPtrConstructEmpty(&r->mediaLife.core);
    r->userData = nullptr;
    r->allocator = allocator;
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "Created remote participant: %s", ZelStringCStr(&r->name));
    // The handle has to exist before the loop over the sources, because each source takes a strong
    // reference to its participant.
    if (ZelSharedPtrConstruct(&out->core, r, allocator, ParticipantDelete) == nullptr) {
        ZelVector_ZelRemoteSourceDestruct(&r->sources);
        return fail();
    }
    if (sources == nullptr) return out;
    for (const ZelSource *d = sources->begin; d != sources->end; ++d) {
        ZelRemoteSource s;
        bool ok = ZelRemoteSourceImplConstruct(&s, d, out, allocator) != nullptr;
        if (ok) {
            ok = ZelVector_ZelRemoteSourcePushBack(&r->sources, &s);
            // The session has its own handle by now. Without this call a source that did not fit
            // the list would stay registered, and would keep the participant alive with it.
            if (!ok) ZelClientMediaSessionUnregisterRemoteSource(session, &d->id);
            // Drops only the local reference. A listed source keeps two, one in the list and one
            // in the session; one that found no room ends here.
            Reset(&s);
        }
        if (!ok) {
            // The sources made so far hold the participant: take them out (and out of the
            // session) before the last handle goes, or the record would never be freed.
            ZelVector_ZelRemoteSource made;
            ZelVector_ZelRemoteSourceConstruct(&made, allocator);
            ZelRemoteParticipantRemoveSources(out, &made);
            // Destroying the vector lets go of the sources and with them their references to the
            // participant, so that the reset of out can be the last one.
            ZelVector_ZelRemoteSourceDestruct(&made);
            Reset(out);
            return nullptr;
        }
    }
    return out;
}

void ZelRemoteParticipantRelease(ZelRemoteParticipant *p)
{
    Reset(p);
}

ZelRemoteParticipant *ZelRemoteParticipantCopy(ZelRemoteParticipant *out, const ZelRemoteParticipant *p)
{
    return CopyHandle(out, p);
}

const char *ZelRemoteParticipantGetIdCStr(const ZelRemoteParticipant *p)
{
    // Nothing here changes the id or the name after construction, so both are read without the
    // mutex. The returned pointer is good only as long as the caller holds the participant.
    return ZelStringCStr(&P(p)->id);
}

const char *ZelRemoteParticipantGetNameCStr(const ZelRemoteParticipant *p)
{
    return ZelStringCStr(&P(p)->name);
}

const ZelString *ZelRemoteParticipantGetId(const ZelRemoteParticipant *p)
{
    return &P(p)->id;
}

const ZelString *ZelRemoteParticipantGetUserId(const ZelRemoteParticipant *p)
{
    // A missing user id was stored as an empty string, so missing and empty both come back as
    // null.
    return P(p)->userId.size != 0 ? &P(p)->userId : nullptr;
}

const ZelContact *ZelRemoteParticipantGetContact(const ZelRemoteParticipant *p)
{
    return P(p)->hasContact ? &P(p)->contact : nullptr;
}

ZelBool ZelRemoteParticipantIsLocal(const ZelRemoteParticipant *p)
{
    return P(p)->isLocal;
}

ZelBool ZelRemoteParticipantIsRecording(const ZelRemoteParticipant *p)
{
    // The flags can change at any time through ZelRemoteParticipantSetFlags or the start of a
    // media life, and both write them under this mutex.
    Locked lock(&P(p)->mutex);
    return P(p)->recording;
}

ZelBool ZelRemoteParticipantIsHidden(const ZelRemoteParticipant *p)
{
    Locked lock(&P(p)->mutex);
    return P(p)->hidden;
}

ZelBool ZelRemoteParticipantIsSelectable(const ZelRemoteParticipant *p)
{
    Locked lock(&P(p)->mutex);
    return P(p)->selectable;
}

ZelBool ZelRemoteParticipantSetFlags(const ZelRemoteParticipant *p, ZelBool recording, ZelBool hidden, ZelBool selectable)
{
    ZelRemoteParticipantImpl *r = P(p);
    Locked lock(&r->mutex);
    // Truth values are compared, not the numbers: going from 1 to another nonzero value is no
    // change. The result tells the caller whether there is anything to report.
    const bool changed = (r->recording != 0) != (recording != 0) || (r->hidden != 0) != (hidden != 0) ||
                         (r->selectable != 0) != (selectable != 0);
    r->recording = recording;
    r->hidden = hidden;
    r->selectable = selectable;
    return changed;
}

void ZelRemoteParticipantSetUserData(const ZelRemoteParticipant *p, void *userData)
{
    P(p)->userData = userData;
}

void *ZelRemoteParticipantGetUserData(const ZelRemoteParticipant *p)
{
    return P(p)->userData;
}

ZelBool ZelRemoteParticipantGetSources(const ZelRemoteParticipant *p, ZelVector_ZelRemoteSource *out)
{
    Locked lock(&P(p)->mutex);
    // Appends to whatever out already holds, one strong reference for each source. When the vector
    // cannot grow, the handles added up to then stay in it, so the caller has to release them even
    // after false.
    for (const ZelRemoteSource *s = P(p)->sources.begin; s != P(p)->sources.end; ++s)
        if (!ZelVector_ZelRemoteSourcePushBack(out, s)) return false;
    return true;
}

void ZelRemoteParticipantRemoveSources(const ZelRemoteParticipant *p, ZelVector_ZelRemoteSource *out)
{
    ZelRemoteParticipantImpl *r = P(p);
    ZelVector_ZelRemoteSource taken;
    ZelVector_ZelRemoteSourceConstruct(&taken, r->allocator);
    {
        // The lock covers just the exchange of the lists. Unregistering and ending a life can run
        // code outside this class, so that is left to Hand after the lock is gone.
        Locked lock(&r->mutex);
        (void)ZelVector_ZelRemoteSourceSwap(&taken, &r->sources); // one allocator: exchanges the records
    }
    Hand(&taken, out);
}

void ZelRemoteParticipantUpdateSources(const ZelRemoteParticipant *p, const ZelVector_ZelSource *sources, ZelVector_ZelRemoteSource *added,
                                       ZelVector_ZelRemoteSource *removed, ZelVector_ZelRemoteSource *updated)
{
    // Rebuilds the list in the order of the descriptions. The current sources move to old, those
    // named again move back, and what remains in old has gone. With sources 1 and 3 and a
    // description of 3 and 5, source 3 is updated, 5 added and 1 removed.
    ZelRemoteParticipantImpl *r = P(p);
    ZelVector_ZelRemoteSource old;
    ZelVector_ZelRemoteSourceConstruct(&old, r->allocator);
    {
        Locked lock(&r->mutex);
        (void)ZelVector_ZelRemoteSourceSwap(&old, &r->sources);
        for (const ZelSource *d = sources->begin; d != sources->end; ++d) {
            ZelRemoteSource *kept = nullptr;
            for (ZelRemoteSource *s = old.begin; s != old.end; ++s)
                if (ZelStringEqual(&S(s)->source.id, &d->id)) {
                    kept = s;
                    break;
                }
            // Such a source appears in none of the three result lists unless there is no room to
            // keep it; then it stays in old and is handed over as removed.
            if (kept != nullptr && S(kept)->source.type != d->type) {
                // A source's kind is what its device was made for (a microphone, a camera): a
                // peer that re-describes it as another kind under the same id is not followed,
                // and the source stays as it was.
                ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Source %s of %s re-described as another kind (%d, was %d): kept as it was",
                                ZelStringCStr(&d->id), ZelStringCStr(&r->name), static_cast<int>(d->type), static_cast<int>(S(kept)->source.type));
                // The push comes first and the erase only if it worked, so at least one list holds
                // the source at any moment. Erasing ends the use of kept, hence the continue.
                if (ZelVector_ZelRemoteSourcePushBack(&r->sources, kept)) ZelVector_ZelRemoteSourceErase(&old, kept);
                continue;
            }
            if (kept != nullptr) {
                {
                    // Readers such as WithReceiver copy the id under the source's own mutex, so
                    // the new description is assigned under it too. It is taken inside the
                    // participant's mutex, and other code that needs both should keep this order.
                    Locked sourceLock(&S(kept)->mutex);
                    (void)ZelSourceAssign(&S(kept)->source, d);
                }
                (void)ZelVector_ZelRemoteSourcePushBack(updated, kept);
                // Without room in the list the kept source goes with the missing ones.
                if (ZelVector_ZelRemoteSourcePushBack(&r->sources, kept)) ZelVector_ZelRemoteSourceErase(&old, kept);
                continue;
            }
            ZelRemoteSource made;
            // A source that cannot be built is passed over: it is neither listed nor reported as
            // added, and the remaining descriptions are still handled.
            if (ZelRemoteSourceImplConstruct(&made, d, p, r->allocator) == nullptr) continue;
            // The source was registered with the session while being built. If the list has no
            // room for it, it has to be unregistered again, or the session's handle would keep it
            // alive unlisted.
            if (ZelVector_ZelRemoteSourcePushBack(&r->sources, &made))
                (void)ZelVector_ZelRemoteSourcePushBack(added, &made);
            else
                ZelClientMediaSessionUnregisterRemoteSource(r->session, &d->id);
            Reset(&made);
        }
    }
    // Runs after the participant's mutex is released, because it calls the session and may end
    // lives, which run the owner's release.
    Hand(&old, removed);
}

void ZelRemoteParticipantStartLife(const ZelRemoteParticipant *p, const ZelCallLife *callLife, ZelRemoteParticipantLifeOp acquire,
                                   ZelRemoteParticipantLifeOp release, ZelAllocator *allocator)
{
    ZelRemoteParticipantImpl *r = P(p);
    StartSlot(
        &r->mutex, &r->lifeState, &r->life,
        [&](ZelRemoteParticipantLife *token) -> ZelRemoteParticipantLife * {
            auto *rec = NewRecord<ZelRemoteParticipantLifeImpl>(allocator);
            if (rec == nullptr) return nullptr;
            // The token holds the participant, and the participant's slot holds the token. Neither
            // goes away until ZelRemoteParticipantEndLife empties the slot, so a started life has
            // to be ended explicitly.
            CopyHandle(&rec->participant, p);
            CopyHandle(&rec->callLife, callLife);
            rec->release = release;
            // An empty or orphaned call token needs no check of its own: MakeToken finds no owner,
            // destroys the record and returns null. The slot then becomes Alive without a token.
            return MakeToken(token, rec, acquire, allocator);
        },
        [] {});
}

ZelRemoteParticipantLife *ZelRemoteParticipantGetLife(const ZelRemoteParticipant *p, ZelRemoteParticipantLife *out)
{
    return GetSlot(&P(p)->mutex, &P(p)->lifeState, &P(p)->life, out);
}

void ZelRemoteParticipantEndLife(const ZelRemoteParticipant *p)
{
    // Ended makes this final: a participant gets one life, and a later start does nothing.
    EndSlot(&P(p)->mutex, &P(p)->lifeState, &P(p)->life, ZEL_LIFESTATE_Ended);
}

void ZelRemoteParticipantStartMediaLife(const ZelRemoteParticipant *p, const ZelRemoteParticipantLife *participantLife,
                                        const ZelMediaLife *mediaLife, ZelRemoteParticipantMediaLifeOp acquire,
                                        ZelRemoteParticipantMediaLifeOp release, ZelBool recording, ZelBool hidden,
                                        ZelBool selectable, ZelAllocator *allocator)
{
    ZelRemoteParticipantImpl *r = P(p);
    StartSlot(
        &r->mutex, &r->mediaLifeState, &r->mediaLife,
        [&](ZelRemoteParticipantMediaLife *token) -> ZelRemoteParticipantMediaLife * {
            if (Empty(*participantLife)) return nullptr; // no root to find the owner through
            auto *rec = NewRecord<ZelRemoteParticipantMediaLifeImpl>(allocator);
            if (rec == nullptr) return nullptr;
            // Holding both parents means that neither the participant's token nor the media token
            // can run its release before this token has run its own.
            CopyHandle(&rec->participantLife, participantLife);
            CopyHandle(&rec->mediaLife, mediaLife);
            rec->release = release;
            return MakeToken(token, rec, acquire, allocator);
        },
        [&] {
            // The flags are set together with the move to Starting, before acquire runs, so the
            // owner already sees them in its operation. They are kept even if no token can be
            // made, and a start that is refused by the state leaves them alone.
            r->recording = recording;
            r->hidden = hidden;
            r->selectable = selectable;
        });
}

ZelRemoteParticipantMediaLife *ZelRemoteParticipantGetMediaLife(const ZelRemoteParticipant *p, ZelRemoteParticipantMediaLife *out)
{
    return GetSlot(&P(p)->mutex, &P(p)->mediaLifeState, &P(p)->mediaLife, out);
}

void ZelRemoteParticipantEndMediaLife(const ZelRemoteParticipant *p)
{
    // Back to None, not Ended, so the same participant can start media again later, with new
    // flags.
    EndSlot(&P(p)->mutex, &P(p)->mediaLifeState, &P(p)->mediaLife, ZEL_LIFESTATE_None);
}

ZelRemoteSource *ZelRemoteSourceImplConstruct(ZelRemoteSource *out, const ZelSource *source, const ZelRemoteParticipant *participant,
                                              ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(&out->core);
    auto *r = NewRecord<ZelRemoteSourceImpl>(allocator);
    if (r == nullptr) return nullptr;
    if (ZelMutexConstruct(&r->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, r, sizeof(ZelRemoteSourceImpl));
        return nullptr;
    }
    if (ZelSourceConstructCopy(&r->source, source) == nullptr) {
        ZelMutexDestruct(&r->mutex);
        ZelAllocatorDeallocate(allocator, r, sizeof(ZelRemoteSourceImpl));
        return nullptr;
    }
    CopyHandle(&r->participant, participant);
    // Session and owner table come from the participant, so all its sources report to the same
    // owner. Neither is counted: both must outlive the source.
    r->session = P(participant)->session;
    r->remoteSourceOps = P(participant)->remoteSourceOps;
    r->lifeState = ZEL_LIFESTATE_None;
    ZelSharedPtrConstructEmpty(&r->life.core);
    r->userData = nullptr;
    r->allocator = allocator;
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "Created remote source %u", ZelSourceGetPrimarySsrc(source));
    if (ZelSharedPtrConstruct(&out->core, r, allocator, SourceDelete) == nullptr) {
        // Not announced anywhere yet: no destroyed notice.
        Reset(&r->participant);
        ZelSourceDestruct(&r->source);
        ZelMutexDestruct(&r->mutex);
        ZelAllocatorDeallocate(allocator, r, sizeof(ZelRemoteSourceImpl));
        return nullptr;
    }
    // The holder comes from the session's allocator, not the participant's, because the session
    // will free it, perhaps after this source has left its list.
    auto *holder = static_cast<ZelRemoteSource *>(ZelAllocatorAllocate(r->session->allocator, sizeof(ZelRemoteSource)));
    ZelClientReceiver *receiver = nullptr;
    if (holder != nullptr) {
        CopyHandle(holder, out);
        // A non-null receiver means the session now owns the holder and gives it back through
        // HolderRelease. With null the holder is still ours and is released at once.
        receiver = ZelClientMediaSessionRegisterRemoteSource(r->session, source, holder, HolderRelease);
        if (receiver == nullptr) HolderRelease(holder, r->session->allocator);
    }
    if (receiver == nullptr) {
        // Serves both failures, no memory for the holder and a refused registration. The record
        // already has its handle, so it ends through SourceDelete, and here the owner does get the
        // destroyed notice.
        Reset(out);
        return nullptr;
    }
    (void)ZelClientReceiverSetName(receiver, ZelRemoteParticipantGetNameCStr(participant));
    return out;
}

void ZelRemoteSourceRelease(ZelRemoteSource *s)
{
    Reset(s);
}

ZelRemoteSource *ZelRemoteSourceCopy(ZelRemoteSource *out, const ZelRemoteSource *s)
{
    return CopyHandle(out, s);
}

ZelSource *ZelRemoteSourceGetSource(const ZelRemoteSource *s)
{
    return &S(s)->source;
}

const ZelSource *ZelRemoteSourceGetSourceConst(const ZelRemoteSource *s)
{
    return &S(s)->source;
}

const ZelRemoteParticipant *ZelRemoteSourceGetParticipant(const ZelRemoteSource *s)
{
    return &S(s)->participant;
}

ZelSourceType ZelRemoteSourceGetType(const ZelRemoteSource *s)
{
    return S(s)->source.type;
}

const ZelString *ZelRemoteSourceGetSignal(const ZelRemoteSource *s)
{
    return &S(s)->source.signal;
}

ZelBool ZelRemoteSourceIsControllable(const ZelRemoteSource *s)
{
    // An empty control id is the only sign that a source cannot be controlled; parameters may well
    // remain in the description.
    return S(s)->source.remoteControl.id.size != 0;
}

ZelBool ZelRemoteSourceIsActive(const ZelRemoteSource *s)
{
    return S(s)->source.dynamic != 0;
}

ZelBool ZelRemoteSourceShow(const ZelRemoteSource *s, const ZelSourceShowParameters *parameters)
{
    // The four requests below share this form: a missing table or a missing operation gives false,
    // and otherwise the owner's answer is passed on. The operation gets the address of the field
    // that holds the table, from which an owner can find its own record.
    const ZelRemoteSourceOps *const *ops = S(s)->remoteSourceOps;
    return ops != nullptr && (*ops)->show != nullptr && (*ops)->show(ops, s, parameters);
}

ZelBool ZelRemoteSourceRequestUpdate(const ZelRemoteSource *s)
{
    const ZelRemoteSourceOps *const *ops = S(s)->remoteSourceOps;
    return ops != nullptr && (*ops)->requestUpdate != nullptr && (*ops)->requestUpdate(ops, s);
}

ZelBool ZelRemoteSourceHide(const ZelRemoteSource *s)
{
    const ZelRemoteSourceOps *const *ops = S(s)->remoteSourceOps;
    return ops != nullptr && (*ops)->hide != nullptr && (*ops)->hide(ops, s);
}

ZelBool ZelRemoteSourceControl(const ZelRemoteSource *s, const void *command)
{
    const ZelRemoteSourceOps *const *ops = S(s)->remoteSourceOps;
    return ops != nullptr && (*ops)->control != nullptr && (*ops)->control(ops, s, command);
}

// Under the source's mutex, so that a reader in ZelRemoteSourceVisitUserData never sees a word
// its owner has taken back (and may free once this returns).
void ZelRemoteSourceSetUserData(const ZelRemoteSource *s, void *userData)
{
    Locked lock(&S(s)->mutex);
    S(s)->userData = userData;
}

void *ZelRemoteSourceGetUserData(const ZelRemoteSource *s)
{
    Locked lock(&S(s)->mutex);
    return S(s)->userData;
}

ZelBool ZelRemoteSourceVisitUserData(const ZelRemoteSource *s, ZelBool (*visit)(void *userData, void *context), void *context)
{
    // The mutex stays held while visit runs, so the user data cannot be replaced in the meantime.
    // Visit should be short; it may call back into this source from the same thread, because the
    // mutex is recursive. With null user data it is not called and the result is false.
    Locked lock(&S(s)->mutex);
    return S(s)->userData != nullptr && visit(S(s)->userData, context);
}

void ZelRemoteSourceStartLife(const ZelRemoteSource *s, const ZelRemoteParticipantLife *participantLife,
                              const ZelRemoteParticipantMediaLife *mediaLife, ZelRemoteSourceLifeOp acquire, ZelRemoteSourceLifeOp release,
                              ZelAllocator *allocator)
{
    ZelRemoteSourceImpl *r = S(s);
    StartSlot(
        &r->mutex, &r->lifeState, &r->life,
        [&](ZelRemoteSourceLife *token) -> ZelRemoteSourceLife * {
            // The owner is found through the participant's token, so without one no token can be
            // made. The slot still becomes Alive and can be ended as usual.
            if (Empty(*participantLife)) return nullptr;
            auto *rec = NewRecord<ZelRemoteSourceLifeImpl>(allocator);
            if (rec == nullptr) return nullptr;
            // This closes a cycle: the slot holds the token and the token holds the source.
            // ZelRemoteSourceEndLife opens it, and until then releasing all outside handles does
            // not destroy the source.
            CopyHandle(&rec->source, s);
            CopyHandle(&rec->participantLife, participantLife);
            // The media token is optional here. The field must be constructed either way, since
            // the record comes as bare memory and DropHeld resets it later.
            if (mediaLife != nullptr)
                CopyHandle(&rec->mediaLife, mediaLife);
            else
                ZelSharedPtrConstructEmpty(&rec->mediaLife.core);
            rec->release = release;
            return MakeToken(token, rec, acquire, allocator);
        },
        [] {});
}

ZelRemoteSourceLife *ZelRemoteSourceGetLife(const ZelRemoteSource *s, ZelRemoteSourceLife *out)
{
    return GetSlot(&S(s)->mutex, &S(s)->lifeState, &S(s)->life, out);
}

} // extern "C"

namespace {

// Runs read(receiver) on the session's receiver of the source while the source's life holds
// its call and session; false without a life or a receiver.
template <typename Read> ZelBool WithReceiver(const ZelRemoteSource *s, Read &&read)
{
    ZelRemoteSourceImpl *x = S(s);
    ZelRemoteSourceLife life;
    // Tested in this order so that an early return owes nothing: when no life is found the local
    // handle is empty and needs no release.
    if (x->session == nullptr || ZelRemoteSourceGetLife(s, &life) == nullptr) return false;
    ZelString id;
    bool ok;
    {
        // An update may assign a new description at any time, so the id is copied under the mutex.
        // The session is then searched with the copy and no source mutex held.
        zel::MutexLock lock(&x->mutex);
        ok = ZelStringConstructCopy(&id, &x->source.id) != nullptr;
    }
    if (ok) {
        ZelClientReceiver *r = ZelClientMediaSessionFindReceiverById(x->session, &id);
        ok = r != nullptr && read(r);
        if (r != nullptr) ZelClientReceiverRelease(r);
        ZelStringDestruct(&id);
    }
    // Comes last, because it may be the token's final reference if the life was ended meanwhile.
    // The release then runs here, on the reading thread, after the receiver has been given back.
    ZelRemoteSourceLifeRelease(&life);
    return ok;
}

} // namespace

extern "C" {

ZelBool ZelRemoteSourceGetReceiverStats(const ZelRemoteSource *s, ZelClientReceiverStatistics *out)
{
    // Without a life or a receiver the function is not called, so out keeps what the caller had in
    // it and only the result tells.
    return WithReceiver(s, [out](ZelClientReceiver *r) {
        ZelClientReceiverGetStatistics(r, out);
        return true;
    });
}

ZelBool ZelRemoteSourceGetDecoderStats(const ZelRemoteSource *s, ZelMedia *out)
{
    return WithReceiver(s, [out](ZelClientReceiver *r) { return ZelClientReceiverGetDecoderInfo(r, out) != 0; });
}

void ZelRemoteSourceEndLife(const ZelRemoteSource *s)
{
    // Empties the slot and so lets go of the token, which runs its release unless a reader still
    // holds a copy. Ended is final here too.
    EndSlot(&S(s)->mutex, &S(s)->lifeState, &S(s)->life, ZEL_LIFESTATE_Ended);
}

ZelCallLife *ZelCallLifeConstruct(ZelCallLife *out, const ZelSharedPtr *owner, ZelCallLifeOp acquire, ZelCallLifeOp release,
                                  ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(&out->core);
    auto *r = NewRecord<ZelCallLifeImpl>(allocator);
    if (r == nullptr) return nullptr;
    // A weak reference, so a call token never keeps its owner alive; each operation promotes it
    // for the time of the call.
    ZelWeakPtrConstructFromShared(&r->owner, owner);
    r->release = release;
    if (ZelSharedPtrConstruct(&out->core, r, allocator, CallLifeDelete) == nullptr) {
        // Acquire has not run yet at this point, so the record is taken apart by hand and not
        // through CallLifeDelete, which would run a release without its acquire.
        ZelWeakPtrRelease(&r->owner, "ZelCallLifeConstruct");
        ZelAllocatorDeallocate(allocator, r, sizeof(ZelCallLifeImpl));
        return nullptr;
    }
    // Only a token that exists acquires: its release is then certain to follow.
    Run(acquire, ZelSharedPtrGet(owner));
    return out;
}

ZelMediaLife *ZelMediaLifeConstruct(ZelMediaLife *out, const ZelCallLife *callLife, ZelCallLifeOp acquire, ZelCallLifeOp release,
                                    ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(&out->core);
    // An empty root is refused before anything is allocated. A root whose owner is gone gets as
    // far as MakeToken and is refused there, with the same empty result.
    if (Empty(*callLife)) return nullptr;
    auto *r = NewRecord<ZelMediaLifeImpl>(allocator);
    if (r == nullptr) return nullptr;
    CopyHandle(&r->callLife, callLife);
    r->release = release;
    return MakeToken(out, r, acquire, allocator);
}

void ZelCallLifeRelease(ZelCallLife *life)
{
    // In each of these functions the last reference runs the token's release on the calling
    // thread, provided the owner still lives, so none should be called with a mutex held that the
    // owner's operation may need.
    Reset(life);
}
void ZelMediaLifeRelease(ZelMediaLife *life)
{
    Reset(life);
}
void ZelRemoteParticipantLifeRelease(ZelRemoteParticipantLife *life)
{
    Reset(life);
}
void ZelRemoteParticipantMediaLifeRelease(ZelRemoteParticipantMediaLife *life)
{
    Reset(life);
}
void ZelRemoteSourceLifeRelease(ZelRemoteSourceLife *life)
{
    Reset(life);
}

} // extern "C"

// Participants filed under a string key. The values use the same handle traits as the vectors, so
// each entry holds one strong reference until it is erased.
ZEL_UNORDERED_DEFINE(ZelString, ZelRemoteParticipant, ::zel::ZelStringTraits, HandleTraits<ZelRemoteParticipant>,
                     "Client/ZelRemoteParticipant")
