/*
 * Turns a peer's conference creation and its follow-up commands into calls on a listener, and the
 * listener's number into a reply result. A creation asks the manager for a listener and stores it,
 * with its owner word, in the conference; modify, destroy, mesh, unmesh and add-users then go to
 * that stored pair. The pair is read and written under the conference's lock, but listeners are
 * called with the lock released. A refused creation and a destroy request take the dialog out of
 * the manager. In the other direction, joined and left notices go to the peer without anyone
 * waiting for the outcome.
 */
#include "Cncp/PlugIn/ZelCncpServer.h"

namespace {

constexpr ZelUint kOk = 200;
// The result for a command kind that this dialog does not serve, such as a join sent on a
// conference dialog.
constexpr ZelUint kNotAllowed = 402;

// The dialog's owner is the address of the conference's ref, which is the first field, so the cast
// gives back the conference. Moving ref from the front of the struct would break this.
ZelCncpServerConference *Of(ZelCncpDialog *d) { return reinterpret_cast<ZelCncpServerConference *>(d->owner); }

// An answer outside 0 to 3 becomes 500. The rest of the file uses answer 4 for that purpose when
// there is no listener to ask.
ZelUint ReplyOf(ZelUint32 answer)
{
    switch (answer) {
    case 0: return kOk;
    case 1: return 403;
    case 2: return 502;
    case 3: return 460;
    default: return 500;
    }
}

// Overlays the attributes that were received on modes the caller has already set to their
// defaults. With presence bits 0 and 2 set, the first value true and the third false, type 0
// becomes AlwaysOn, type 2 becomes AlwaysOff and the other types keep what they had.
void SetModes(ZelProfileSourceRestrictions *modes, const ZelCncpSourceRestrictions *r)
{
    const ZelCncpSourceRestrictionsAttrsImpl *a =
        ZelCncpSourceRestrictionsAttrsGetImpl_(&ZelCncpSourceRestrictionsGetImpl_(r)->attributes);
    // The position in this array is both the source type and the presence bit, so the three orders
    // must stay the same. The assertion below checks only the count, not the order.
    const ZelBool values[] = {a->interactiveAudio, a->noninteractiveAudio, a->interactiveVideo,
                              a->noninteractiveVideo, a->interactiveOther, a->noninteractiveOther};
    static_assert(sizeof values / sizeof values[0] == ZEL_SOURCETYPE_MAX);
    for (int t = 0; t < ZEL_SOURCETYPE_MAX; ++t) {
        if ((a->presence[0] >> t & 1u) == 0) continue; // absent: the default mode stays
        ZelProfileSourceRestrictionsSetMode(modes, static_cast<ZelSourceType>(t),
                                            values[t] ? ZEL_PROFILECONTROLMODE_AlwaysOn : ZEL_PROFILECONTROLMODE_AlwaysOff);
    }
}

// Membership notices are sent with this empty callback, so a failed or refused notice changes
// nothing in the conference.
void SendDone(ZelCncpDialog *, const ZelCncpReply *, void *, ZelBool, void *) {}

// Builds the notice, wraps it in a command body and sends it, for both joined and left. The three
// function pointers must belong to the same Value type. If building or wrapping fails, nothing is
// sent and the caller is not told. Whatever was constructed is destructed here, body first and
// then value.
template <class Value>
void SendMembership(ZelCncpServerConference *c, const ZelString *conf, const ZelString *resource,
                    Value *(*make)(Value *, const ZelString *, const ZelString *, ZelAllocator *),
                    ZelCncpCommandBody *(*wrap)(ZelCncpCommandBody *, const Value *, ZelAllocator *), void (*destruct)(Value *))
{
    Value value;
    if (make(&value, conf, resource, c->allocator) == nullptr) return;
    ZelCncpCommandBody body;
    if (wrap(&body, &value, c->allocator) != nullptr) {
        (void)ZelCncpDialogSendCommand(&c->dialog, &body, SendDone, nullptr);
        ZelCncpCommandBodyDestruct(&body);
    }
    destruct(&value);
}

// Reads the listener and its owner word in one locked step, so that the two come from the same
// creation. The listener is NULL until a creation has stored one. Callers use the result after the
// lock is released, and may pass NULL when they do not need the owner.
const ZelCncpConferenceListener *ListenerOf(ZelCncpServerConference *c, void **owner)
{
    ZelMutexLock(&c->lock);
    const ZelCncpConferenceListener *l = c->listener;
    if (owner != nullptr) *owner = c->listenerOwner;
    ZelMutexUnlock(&c->lock);
    return l;
}

// Builds a description from the command, lets the listener decide on it and fills the reply. A
// description that cannot be built is answered 500 before any listener is asked.
void Create(ZelCncpServerConference *c, const ZelCncpConferenceCreate *create, ZelCncpReply *reply)
{
    ZelAllocator *a = c->allocator;
    // In this message presence bit 1 stands for the id and bit 2 for the profile; the name is read
    // without a test. A missing id becomes the empty string.
    const ZelCncpConferenceCreateS0Impl *s = ZelCncpConferenceCreateS0GetImpl_(&ZelCncpConferenceCreateGetImpl_(create)->content);
    ZelConferenceDescription description;
    if (ZelConferenceDescriptionConstruct(&description, (s->presence[0] & 1u) != 0 ? ZelStringCStr(&s->id) : "", a) == nullptr) {
        (void)ZelCncpReplySetResult(reply, 500);
        return;
    }
    bool ok = ZelStringAssign(&description.name, &s->name) != nullptr;
    description.hasName = true;
    if (ok && (s->presence[0] & 2u) != 0) {
        ok = ZelCncpProfileToConferenceProfile(&s->profile, &description);
        description.hasProfile = true;
    }
    if (!ok) {
        ZelConferenceDescriptionDestruct(&description);
        (void)ZelCncpReplySetResult(reply, 500);
        return;
    }
    const ZelCncpConferenceListener *used = nullptr;
    void *owner = nullptr;
    // Starts as a refusal, so an answer that is never filled in cannot be read as acceptance.
    ZelUint32 answer = 4;
    ZelCncpManagerAskConferenceListener(c->dialog.manager, c, &used, &owner, &description, &answer);
    ZelMutexLock(&c->lock);
    // Stored whatever the answer was. After a refusal this does no harm, because the command
    // handler then removes the dialog.
    c->listener = used;
    c->listenerOwner = owner;
    ZelMutexUnlock(&c->lock);
    // The listener went away between the command's arrival and now: nobody serves it.
    (void)ZelCncpReplySetResult(reply, used == nullptr ? 501 : ReplyOf(answer));
    // With no listener the reply is already 501; this keeps the acknowledgement below from being
    // built, whatever number came back.
    if (used == nullptr) answer = 4;
    if (answer == 0) {
        // Built only after the listener has run, since the id is taken from the description and
        // the listener may have put its own there.
        ZelCncpConferenceCreateAck ack;
        if (ZelCncpConferenceCreateAckConstruct(&ack, ZelStringCStr(&description.id) != nullptr ? ZelStringCStr(&description.id) : "", a) !=
            nullptr) {
            ZelCncpReplyBody body;
            if (ZelCncpReplyBodyConstructWithConferenceCreateAck(&body, &ack, a) != nullptr) {
                (void)ZelCncpReplySetReplyBody(reply, &body);
                ZelCncpReplyBodyDestruct(&body);
            }
            ZelCncpConferenceCreateAckDestruct(&ack);
        }
    }
    ZelConferenceDescriptionDestruct(&description);
}

// The description serves only as a holder for the converted profile, hence its empty id. The
// listener gets the id named in the command, not one remembered from the creation. A command
// without a profile still reaches the listener, with the profile as the description's construction
// left it.
void Modify(ZelCncpServerConference *c, const ZelCncpConferenceModify *modify, ZelCncpReply *reply)
{
    const ZelCncpConferenceModifyS0Impl *s = ZelCncpConferenceModifyS0GetImpl_(&ZelCncpConferenceModifyGetImpl_(modify)->content);
    ZelConferenceDescription description;
    if (ZelConferenceDescriptionConstruct(&description, "", c->allocator) == nullptr ||
        ((s->presence[0] & 1u) != 0 && !ZelCncpProfileToConferenceProfile(&s->profile, &description))) {
        (void)ZelCncpReplySetResult(reply, 500);
        return;
    }
    const ZelCncpConferenceListener *l = ListenerOf(c, nullptr);
    (void)ZelCncpReplySetResult(reply, ReplyOf(l != nullptr ? l->ConferenceModifyRequested(l, &s->id, &description.profile) : 4));
    ZelConferenceDescriptionDestruct(&description);
}

// Mesh and unmesh arrive as different types with the same source, dest and meshId fields, so one
// template reads both. The owner word goes only to the mesh request. A missing listener gives 500.
template <class S>
ZelUint MeshCall(const ZelCncpConferenceListener *l, void *owner, const S *s, bool mesh)
{
    if (l == nullptr) return ReplyOf(4);
    const ZelCncpMeshInfoS0Impl *src = ZelCncpMeshInfoS0GetImpl_(&ZelCncpMeshInfoGetImpl_(&s->source)->content);
    const ZelCncpMeshInfoS0Impl *dst = ZelCncpMeshInfoS0GetImpl_(&ZelCncpMeshInfoGetImpl_(&s->dest)->content);
    return ReplyOf(mesh ? l->MeshRequested(l, owner, &src->conf, &src->node, &dst->conf, &dst->node, &s->meshId)
                        : l->UnmeshRequested(l, &src->conf, &src->node, &dst->conf, &dst->node, &s->meshId));
}

// Creation and modification are handled first and return early; creation in particular must run
// before the stored listener is read, because it is what stores it. The other kinds share one read
// of listener and owner.
void ProcessCommand(ZelCncpDialog *dialog, const ZelCncpCommand *command, ZelCncpReply *reply)
{
    ZelCncpServerConference *c = Of(dialog);
    const ZelCncpCommandBodyImpl *body = ZelCncpCommandBodyGetImpl_(&ZelCncpCommandGetImpl_(command)->content);
    void *owner = nullptr;
    const ZelUint32 kind = ZelCncpCommandGetKind(command);
    if (kind == ZelCncpCommandBodyKindConferenceCreate) {
        Create(c, &body->value.conferenceCreate, reply);
        // A refused creation leaves nothing behind: no later command reaches a listener through it.
        if (ZelCncpReplyGetResult(reply) != kOk) ZelCncpManagerRemoveDialog(dialog->manager, dialog->dialogId);
        return;
    }
    if (kind == ZelCncpCommandBodyKindConferenceModify) {
        Modify(c, &body->value.conferenceModify, reply);
        return;
    }
    const ZelCncpConferenceListener *l = ListenerOf(c, &owner);
    switch (kind) {
    case ZelCncpCommandBodyKindConferenceDestroy: {
        const ZelCncpConferenceDestroyS0Impl *s =
            ZelCncpConferenceDestroyS0GetImpl_(&ZelCncpConferenceDestroyGetImpl_(&body->value.conferenceDestroy)->content);
        (void)ZelCncpReplySetResult(reply, ReplyOf(l != nullptr ? l->ConferenceDestroyRequested(l, &s->id) : 4));
        // Gone whatever the answer: the peer asked for its end.
        ZelCncpManagerRemoveDialog(dialog->manager, dialog->dialogId);
        break;
    }
    case ZelCncpCommandBodyKindMesh:
        (void)ZelCncpReplySetResult(reply, MeshCall(l, owner, ZelCncpMeshS0GetImpl_(&ZelCncpMeshGetImpl_(&body->value.mesh)->content), true));
        break;
    case ZelCncpCommandBodyKindUnmesh:
        (void)ZelCncpReplySetResult(
            reply, MeshCall(l, owner, ZelCncpUnmeshS0GetImpl_(&ZelCncpUnmeshGetImpl_(&body->value.unmesh)->content), false));
        break;
    case ZelCncpCommandBodyKindAddUsers: {
        const ZelCncpAddUsersS0Impl *s = ZelCncpAddUsersS0GetImpl_(&ZelCncpAddUsersGetImpl_(&body->value.addUsers)->content);
        // Users are asked about one at a time and the first refusal ends the loop. If the second
        // of three is answered with 1, the reply is 403, the third is never asked about, and the
        // request already made for the first is not taken back. An empty list leaves the reply's
        // result untouched.
        for (const ZelCncpUser *u = s->user.begin; u != s->user.end; ++u) {
            const ZelCncpUserAttrsImpl *a = ZelCncpUserAttrsGetImpl_(&ZelCncpUserGetImpl_(u)->attributes);
            const ZelUint32 answer = l != nullptr ? l->AddUserRequested(l, &a->conf, &a->resource, &a->id) : 4;
            if (answer != 0) {
                (void)ZelCncpReplySetResult(reply, ReplyOf(answer));
                break;
            }
        }
        break;
    }
    default: (void)ZelCncpReplySetResult(reply, kNotAllowed); break;
    }
}
constexpr ZelCncpDialogCommandHandler kHandler = {ProcessCommand};

// Runs when the last reference goes. The allocator is copied out first because it is needed after
// the conference's own fields have been torn down.
void Destroy(ZelRefCounted *r)
{
    auto *c = reinterpret_cast<ZelCncpServerConference *>(r);
    ZelAllocator *a = c->allocator;
    ZelStringDestruct(&c->from);
    ZelMutexDestruct(&c->lock);
    ZelCncpDialogDestruct(&c->dialog);
    ZelAllocatorDeallocate(a, c, sizeof *c);
}

} // namespace

extern "C" {

// Returns false when a participant cannot be stored; those before it are then already in the
// description, so a caller must drop the description rather than use it.
ZelBool ZelCncpProfileToConferenceProfile(const ZelCncpProfile *profile, ZelConferenceDescription *description)
{
    const ZelCncpProfileS0Impl *s = ZelCncpProfileS0GetImpl_(&ZelCncpProfileGetImpl_(profile)->content);
    ZelProfileSourceRestrictionsConstructDefault(&description->profile.sourceRestrictions);
    SetModes(&description->profile.sourceRestrictions, &s->ParticipantDefault);
    if ((s->presence[0] & 1u) == 0) return true;
    for (const ZelCncpParticipant *p = s->Participant.begin; p != s->Participant.end; ++p) {
        const ZelCncpParticipantS0Impl *ps = ZelCncpParticipantS0GetImpl_(&ZelCncpParticipantGetImpl_(p)->content);
        ZelProfileSourceRestrictions modes;
        // Each participant starts from the built-in default modes, not from the profile's
        // ParticipantDefault. An attribute missing on a participant therefore does not inherit
        // what the profile says for everyone.
        ZelProfileSourceRestrictionsConstructDefault(&modes);
        SetModes(&modes, &ps->sourceRestrictions);
        if (!ZelConferenceDescriptionSetProfileParticipant(&description->profile, &ps->id, &modes)) return false;
    }
    return true;
}

// Returns NULL when any step fails, after undoing the earlier steps in reverse order. A NULL from
// is stored as the empty string.
ZelCncpServerConference *ZelCncpServerConferenceCreate(ZelUint32 dialogId, const ZelCncpPeer *peer, const char *from,
                                                       ZelCncpManager *manager, ZelAllocator *allocator)
{
    auto *c = static_cast<ZelCncpServerConference *>(ZelAllocatorAllocate(allocator, sizeof(ZelCncpServerConference)));
    if (c == nullptr) return nullptr;
    c->allocator = allocator;
    c->listener = nullptr;
    c->listenerOwner = nullptr;
    if (ZelMutexConstruct(&c->lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, c, sizeof *c);
        return nullptr;
    }
    if (ZelStringConstructCStr(&c->from, from != nullptr ? from : "", allocator) == nullptr) {
        ZelMutexDestruct(&c->lock);
        ZelAllocatorDeallocate(allocator, c, sizeof *c);
        return nullptr;
    }
    if (ZelCncpDialogConstruct(&c->dialog, nullptr, dialogId, &c->ref, peer, manager, &kHandler) == nullptr) {
        ZelStringDestruct(&c->from);
        ZelMutexDestruct(&c->lock);
        ZelAllocatorDeallocate(allocator, c, sizeof *c);
        return nullptr;
    }
    // Set up after the last step that can fail, so the error paths above free the memory directly
    // and never go through Destroy.
    ZelRefCountedConstruct(&c->ref, Destroy);
    return c;
}

// Points into the conference, so it is valid only while the caller holds a reference.
const ZelString *ZelCncpServerConferenceGetFrom(ZelCncpServerConference *c) { return &c->from; }

void ZelCncpServerConferenceJoined(ZelCncpServerConference *c, const ZelString *conf, const ZelString *resource)
{
    SendMembership<ZelCncpJoined>(c, conf, resource, ZelCncpJoinedConstruct, ZelCncpCommandBodyConstructWithJoined, ZelCncpJoinedDestruct);
}

void ZelCncpServerConferenceLeft(ZelCncpServerConference *c, const ZelString *conf, const ZelString *resource)
{
    SendMembership<ZelCncpLeft>(c, conf, resource, ZelCncpLeftConstruct, ZelCncpCommandBodyConstructWithLeft, ZelCncpLeftDestruct);
}

} // extern "C"
