/*
 * Sends conference requests as commands over an embedded dialog, and reports to a listener both
 * their outcome and the joined and left commands that come in. A request builds a command body,
 * copies what its completion will need into a context and goes through Send; the matching function
 * ending in Done later tells the listener and frees that context. A successful create also gives
 * the dialog its remote id. Once the dialog is built, the listener pointer is read, called and
 * replaced under listenerLock.
 */
#include "Cncp/PlugIn/ZelCncpConferenceDialog.h"

#include <initializer_list>

namespace {

constexpr ZelUint kOk = 200;
constexpr ZelUint kNotAllowed = 402;

// Owner is the address of the reference count that ZelCncpConferenceDialogCreate passes in, so the
// cast holds only while that count is the first field; Destroy depends on the same layout.
ZelCncpConferenceDialog *Of(ZelCncpDialog *d) { return reinterpret_cast<ZelCncpConferenceDialog *>(d->owner); }
const char *CStr(const ZelString *s) { return s != nullptr && ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : ""; }

// Outcome of a modify, mesh or unmesh: 0 for 200, 2 for another reply, 1 or 2 without one.
ZelUint ResultOf(const ZelCncpReply *reply, ZelBool failed)
{
    // A reply outweighs the failed flag: a reply with 200 is a success even if failed is set. The
    // flag only decides between the two outcomes that have no reply.
    if (reply != nullptr) return ZelCncpReplyGetResult(reply) == kOk ? ZEL_CNCP_DIALOG_RESULT_SUCCESS : ZEL_CNCP_DIALOG_RESULT_FAILED;
    return failed ? ZEL_CNCP_DIALOG_RESULT_NO_RESPONSE : ZEL_CNCP_DIALOG_RESULT_FAILED;
}

// Holds the lock for the whole callback, not just while reading the pointer, so the listener
// cannot be replaced by another thread in the middle of a call. A slow listener therefore also
// holds up the other events of this dialog.
template <class Call>
void Tell(ZelCncpConferenceDialog *d, Call call)
{
    ZelMutexLock(&d->listenerLock);
    if (d->listener != nullptr) call(d->listener);
    ZelMutexUnlock(&d->listenerLock);
}

// Copies of the texts a command was sent with, for its completion.
struct Texts {
    // Five is the mesh case: two conferences, two nodes and the mesh id. CopyTexts does not check
    // the length of its list, so a command with more texts needs a larger array.
    ZelString s[5];
    int n;
    ZelAllocator *allocator;
};
Texts *CopyTexts(ZelAllocator *a, std::initializer_list<const ZelString *> texts)
{
    auto *t = static_cast<Texts *>(ZelAllocatorAllocate(a, sizeof(Texts)));
    if (t == nullptr) return nullptr;
    t->n = 0;
    t->allocator = a;
    for (const ZelString *s : texts) {
        // A null text is copied as an empty one. When the third copy fails, n is 2, so s[1] and
        // s[0] are destructed, the block is freed and the caller gets null.
        if (ZelStringConstructCStr(&t->s[t->n], CStr(s), a) == nullptr) {
            while (t->n > 0) ZelStringDestruct(&t->s[--t->n]);
            ZelAllocatorDeallocate(a, t, sizeof(Texts));
            return nullptr;
        }
        ++t->n;
    }
    return t;
}
void FreeTexts(Texts *t)
{
    if (t == nullptr) return;
    while (t->n > 0) ZelStringDestruct(&t->s[--t->n]);
    ZelAllocatorDeallocate(t->allocator, t, sizeof(Texts));
}

void SetRestrictions(ZelCncpSourceRestrictions *r, const ZelProfileSourceRestrictions *modes, bool *ok)
{
    using Setter = ZelBool *(*)(ZelCncpSourceRestrictions *, ZelBool);
    // Indexed by ZelSourceType, so the order has to follow the enum; the assert below catches a
    // missing entry but not two that are swapped.
    static constexpr Setter kSetters[] = {ZelCncpSourceRestrictionsSetInteractiveAudio,    ZelCncpSourceRestrictionsSetNoninteractiveAudio,
                                          ZelCncpSourceRestrictionsSetInteractiveVideo,    ZelCncpSourceRestrictionsSetNoninteractiveVideo,
                                          ZelCncpSourceRestrictionsSetInteractiveOther,    ZelCncpSourceRestrictionsSetNoninteractiveOther};
    static_assert(sizeof kSetters / sizeof kSetters[0] == ZEL_SOURCETYPE_MAX);
    // AlwaysOn calls the setter with true and AlwaysOff with false. After one failure ok stays
    // false and the remaining setters are skipped, so the caller can test it once at the end.
    for (int t = 0; t < ZEL_SOURCETYPE_MAX; ++t) {
        const ZelProfileControlMode m = ZelProfileSourceRestrictionsGetMode(modes, static_cast<ZelSourceType>(t));
        // Default leaves the attribute out.
        if (m == ZEL_PROFILECONTROLMODE_AlwaysOn || m == ZEL_PROFILECONTROLMODE_AlwaysOff)
            *ok = *ok && kSetters[t](r, m == ZEL_PROFILECONTROLMODE_AlwaysOn) != nullptr;
    }
}

// Builds the default restrictions and then one participant entry per profile member. On true the
// caller has to destruct out; on false it is already destructed or was never built.
bool MakeProfile(ZelCncpProfile *out, const ZelConferenceProfile *profile, ZelAllocator *a)
{
    if (ZelCncpProfileConstructDefault(out, a) == nullptr) return false;
    bool ok = true;
    ZelCncpSourceRestrictions defaults;
    if (ZelCncpSourceRestrictionsConstruct(&defaults, a) == nullptr) {
        ZelCncpProfileDestruct(out);
        return false;
    }
    SetRestrictions(&defaults, &profile->sourceRestrictions, &ok);
    ok = ok && ZelCncpProfileSetParticipantDefault(out, &defaults) != nullptr;
    ZelCncpSourceRestrictionsDestruct(&defaults);
    ZelVector_ZelConferenceProfileParticipant members;
    ZelVector_ZelConferenceProfileParticipantConstruct(&members, a);
    ZelVector_ZelCncpParticipant list;
    ZelVector_ZelCncpParticipantConstruct(&list, a);
    if (ok && ZelConferenceDescriptionGetProfileParticipants(profile, &members) != nullptr) {
        for (const ZelConferenceProfileParticipant *p = members.begin; ok && p != members.end; ++p) {
            ZelCncpSourceRestrictions r;
            if (ZelCncpSourceRestrictionsConstruct(&r, a) == nullptr) {
                ok = false;
                break;
            }
            SetRestrictions(&r, &p->sourceRestrictions, &ok);
            ZelCncpParticipant participant;
            if (ok && ZelCncpParticipantConstruct(&participant, CStr(&p->name), &r, a) != nullptr) {
                ok = ZelVector_ZelCncpParticipantPushBack(&list, &participant);
                ZelCncpParticipantDestruct(&participant);
            } else {
                ok = false;
            }
            ZelCncpSourceRestrictionsDestruct(&r);
        }
        // With no participants the element is left out rather than set to an empty list.
        if (ok && list.begin != list.end) ok = ZelCncpProfileSetParticipant(out, &list) != nullptr;
    } else {
        ok = false;
    }
    ZelVector_ZelCncpParticipantDestruct(&list);
    ZelVector_ZelConferenceProfileParticipantDestruct(&members);
    if (!ok) ZelCncpProfileDestruct(out);
    return ok;
}

// Takes over the description copy passed as data and frees it after the listener was told, so the
// listener must not keep that pointer, nor the conference text, which lies in the reply.
void CreateDone(ZelCncpDialog *dialog, const ZelCncpReply *reply, void *, ZelBool failed, void *data)
{
    ZelCncpConferenceDialog *d = Of(dialog);
    auto *copy = static_cast<ZelConferenceDescription *>(data);
    ZelUint result = failed ? ZEL_CNCP_DIALOG_RESULT_NO_RESPONSE : ZEL_CNCP_DIALOG_RESULT_FAILED;
    const char *conference = nullptr;
    if (reply != nullptr) {
        ZelUint remote = 0;
        if (ZelCncpReplyGetResult(reply) != kOk) {
            result = ZEL_CNCP_DIALOG_RESULT_FAILED;
        } else if (!ZelCncpReplyGetRemoteId(reply, &remote) || remote == 0) {
            // Accepted without an id of the server's: the dialog cannot go on.
            result = ZEL_CNCP_DIALOG_RESULT_NO_RESPONSE;
        } else {
            result = ZEL_CNCP_DIALOG_RESULT_SUCCESS;
            ZelCncpDialogSetRemoteId(dialog, remote);
            const ZelCncpReplyBodyImpl *body =
                ZelCncpReplyBodyGetImpl_(&ZelCncpReplyS0GetImpl_(&ZelCncpReplyGetImpl_(reply)->content)->replyBody);
            // The choice is tested before the value is read as an acknowledgement. A 200 with
            // another body is still a success, with a null conference for the listener.
            if (body != nullptr && body->choice == ZelCncpReplyBodyKindConferenceCreateAck) {
                const ZelCncpConferenceCreateAckImpl *ack = ZelCncpConferenceCreateAckGetImpl_(&body->value.conferenceCreateAck);
                conference = ZelStringCStr(&ZelCncpConferenceCreateAckS0GetImpl_(&ack->content)->conference);
            }
        }
    }
    // Covers the 200 reply without a usable remote id too: such a dialog is taken out of the
    // manager like a refused one.
    if (result != ZEL_CNCP_DIALOG_RESULT_SUCCESS) ZelCncpManagerRemoveDialog(dialog->manager, dialog->dialogId);
    Tell(d, [&](ZelCncpConferenceDialogListener *l) { l->ConferenceCreated(l, d, result, copy, conference); });
    ZelAllocator *a = d->allocator;
    ZelConferenceDescriptionDestruct(copy);
    ZelAllocatorDeallocate(a, copy, sizeof *copy);
}

void ModifyDone(ZelCncpDialog *dialog, const ZelCncpReply *reply, void *, ZelBool failed, void *data)
{
    ZelCncpConferenceDialog *d = Of(dialog);
    auto *t = static_cast<Texts *>(data);
    const ZelUint result = ResultOf(reply, failed);
    // Gives back the conference id only; the new name is not kept for the completion.
    Tell(d, [&](ZelCncpConferenceDialogListener *l) { l->ConferenceModified(l, d, result, &t->s[0]); });
    FreeTexts(t);
}

// Neither the reply nor the failed flag is looked at: the listener hears that the conference is
// destroyed and the dialog leaves the manager whatever came back.
void DestroyDone(ZelCncpDialog *dialog, const ZelCncpReply *, void *, ZelBool, void *data)
{
    ZelCncpConferenceDialog *d = Of(dialog);
    auto *t = static_cast<Texts *>(data);
    Tell(d, [&](ZelCncpConferenceDialogListener *l) { l->ConferenceDestroyed(l, d, &t->s[0]); });
    FreeTexts(t);
    ZelCncpManagerRemoveDialog(dialog->manager, dialog->dialogId);
}

void MeshDone(ZelCncpDialog *dialog, const ZelCncpReply *reply, void *, ZelBool failed, void *data)
{
    ZelCncpConferenceDialog *d = Of(dialog);
    auto *t = static_cast<Texts *>(data);
    const ZelUint result = ResultOf(reply, failed);
    // The order is that of the copy made in SendMesh: source conference, source node, destination
    // conference, destination node, mesh id. The pointers end with FreeTexts below.
    Tell(d, [&](ZelCncpConferenceDialogListener *l) { l->Meshed(l, d, result, &t->s[0], &t->s[1], &t->s[2], &t->s[3], &t->s[4]); });
    FreeTexts(t);
}

void UnmeshDone(ZelCncpDialog *dialog, const ZelCncpReply *reply, void *, ZelBool failed, void *data)
{
    ZelCncpConferenceDialog *d = Of(dialog);
    auto *t = static_cast<Texts *>(data);
    const ZelUint result = ResultOf(reply, failed);
    Tell(d, [&](ZelCncpConferenceDialogListener *l) { l->Unmeshed(l, d, result, &t->s[0], &t->s[1], &t->s[2], &t->s[3], &t->s[4]); });
    FreeTexts(t);
}

void AddUserDone(ZelCncpDialog *dialog, const ZelCncpReply *reply, void *, ZelBool failed, void *data)
{
    ZelCncpConferenceDialog *d = Of(dialog);
    auto *t = static_cast<Texts *>(data);
    // Differs from ResultOf for a reply other than 200 with failed set: that is no response here,
    // but failed there.
    const ZelUint result = reply != nullptr && ZelCncpReplyGetResult(reply) == kOk ? ZEL_CNCP_DIALOG_RESULT_SUCCESS
                           : failed                                                ? ZEL_CNCP_DIALOG_RESULT_NO_RESPONSE
                                                                                   : ZEL_CNCP_DIALOG_RESULT_FAILED;
    Tell(d, [&](ZelCncpConferenceDialogListener *l) { l->UserAdded(l, d, result, CStr(&t->s[0]), CStr(&t->s[1])); });
    FreeTexts(t);
}

void ProcessCommand(ZelCncpDialog *dialog, const ZelCncpCommand *command, ZelCncpReply *reply)
{
    ZelCncpConferenceDialog *d = Of(dialog);
    const ZelCncpCommandBodyImpl *body = ZelCncpCommandBodyGetImpl_(&ZelCncpCommandGetImpl_(command)->content);
    const ZelUint32 kind = ZelCncpCommandGetKind(command);
    // The kind says which member of the body's value is in use, so each branch tests it before
    // reading the attributes. Both branches leave the reply as it was passed in; only an
    // unexpected command changes its result.
    if (kind == ZelCncpCommandBodyKindJoined) {
        const ZelCncpJoinedAttrsImpl *a = ZelCncpJoinedAttrsGetImpl_(&ZelCncpJoinedGetImpl_(&body->value.joined)->attributes);
        Tell(d, [&](ZelCncpConferenceDialogListener *l) { l->Joined(l, d, CStr(&a->conf), CStr(&a->resource)); });
    } else if (kind == ZelCncpCommandBodyKindLeft) {
        const ZelCncpLeftAttrsImpl *a = ZelCncpLeftAttrsGetImpl_(&ZelCncpLeftGetImpl_(&body->value.left)->attributes);
        Tell(d, [&](ZelCncpConferenceDialogListener *l) { l->Left(l, d, CStr(&a->conf), CStr(&a->resource)); });
    } else {
        (void)ZelCncpReplySetResult(reply, kNotAllowed);
    }
}
constexpr ZelCncpDialogCommandHandler kHandler = {ProcessCommand};

void Destroy(ZelRefCounted *r)
{
    auto *d = reinterpret_cast<ZelCncpConferenceDialog *>(r);
    ZelAllocator *a = d->allocator;
    ZelMutexDestruct(&d->listenerLock);
    ZelCncpDialogDestruct(&d->dialog);
    ZelAllocatorDeallocate(a, d, sizeof *d);
}

// Sends the body; the context is freed by `drop` when the command did not leave.
template <class Drop>
ZelBool Send(ZelCncpConferenceDialog *d, const ZelCncpCommandBody *body, bool built, ZelCncpDialogCallback done, void *context, Drop drop)
{
    // The tests run in order: without a built body there is nothing to pass, and without a context
    // the completion would read through null, so in both cases nothing is sent. Once this is true
    // the context belongs to the completion and the caller must not touch it.
    const ZelBool sent = built && context != nullptr && ZelCncpDialogSendCommand(&d->dialog, body, done, context);
    if (!sent) drop();
    return sent;
}

// Shared by mesh and unmesh, which differ only in the value type, its make, wrap and destruct
// functions and the completion. The five texts become two mesh infos, a value, then a command
// body; each stage is destructed only if it was built, the body first and the infos last.
template <class Value, class Make>
ZelBool SendMesh(ZelCncpConferenceDialog *d, const ZelString *sc, const ZelString *sn, const ZelString *dc, const ZelString *dn,
                 const ZelString *id, Make make, ZelCncpDialogCallback done,
                 ZelCncpCommandBody *(*wrap)(ZelCncpCommandBody *, const Value *, ZelAllocator *), void (*destruct)(Value *),
                 ZelCncpMeshInfo *source, ZelCncpMeshInfo *dest)
{
    ZelAllocator *a = d->allocator;
    ZelCncpMeshInfo *s = ZelCncpMeshInfoConstruct(source, CStr(sc), CStr(sn), a);
    ZelCncpMeshInfo *t = ZelCncpMeshInfoConstruct(dest, CStr(dc), CStr(dn), a);
    Value value;
    bool made = s != nullptr && t != nullptr && make(&value, s, t, CStr(id), a) != nullptr;
    ZelCncpCommandBody body;
    bool built = made && wrap(&body, &value, a) != nullptr;
    Texts *texts = built ? CopyTexts(a, {sc, sn, dc, dn, id}) : nullptr;
    const ZelBool sent = Send(d, &body, built, done, texts, [&] { FreeTexts(texts); });
    if (built) ZelCncpCommandBodyDestruct(&body);
    if (made) destruct(&value);
    if (t != nullptr) ZelCncpMeshInfoDestruct(t);
    if (s != nullptr) ZelCncpMeshInfoDestruct(s);
    return sent;
}

} // namespace

extern "C" {

ZelCncpConferenceDialog *ZelCncpConferenceDialogCreate(const char *from, ZelUint32 dialogId, ZelCncpConferenceDialogListener *listener,
                                                       const ZelCncpPeer *peer, ZelCncpManager *manager, ZelAllocator *allocator)
{
    auto *d = static_cast<ZelCncpConferenceDialog *>(ZelAllocatorAllocate(allocator, sizeof(ZelCncpConferenceDialog)));
    if (d == nullptr) return nullptr;
    d->allocator = allocator;
    d->listener = listener;
    // Recursive, so a listener may replace itself from inside a callback, when Tell already holds
    // the lock on that thread.
    if (ZelMutexConstruct(&d->listenerLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    if (ZelCncpDialogConstruct(&d->dialog, from, dialogId, &d->ref, peer, manager, &kHandler) == nullptr) {
        ZelMutexDestruct(&d->listenerLock);
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    // Set up last: the failing returns above undo their steps by hand, because a release would run
    // Destroy on parts not yet constructed.
    ZelRefCountedConstruct(&d->ref, Destroy);
    return d;
}

ZelCncpConferenceDialog *ZelCncpManagerCreateConferenceDialog(ZelCncpManager *manager, const char *from,
                                                              ZelCncpConferenceDialogListener *listener, const ZelCncpPeer *peer)
{
    const ZelUint32 id = ZelCncpManagerTakeDialogId(manager);
    ZelCncpConferenceDialog *d = ZelCncpConferenceDialogCreate(from, id, listener, peer, manager, manager->allocator);
    if (d == nullptr) return nullptr;
    if (!ZelCncpManagerInsertDialog(manager, &d->dialog)) {
        ZelRefCountedRelease(&d->ref);
        return nullptr;
    }
    return d;
}

void ZelCncpConferenceDialogRelease(ZelCncpConferenceDialog *d)
{
    if (d != nullptr) ZelRefCountedRelease(&d->ref);
}

void ZelCncpConferenceDialogSetListener(ZelCncpConferenceDialog *d, ZelCncpConferenceDialogListener *listener)
{
    // Waits for a callback running on another thread, so after the return the previous listener is
    // no longer in use there. Called from inside a callback it does not wait, and that callback is
    // still running. Null stops the events.
    ZelMutexLock(&d->listenerLock);
    d->listener = listener;
    ZelMutexUnlock(&d->listenerLock);
}

ZelBool ZelCncpConferenceDialogCreateConference(ZelCncpConferenceDialog *d, const ZelConferenceDescription *description)
{
    ZelAllocator *a = d->allocator;
    ZelCncpConferenceCreate create;
    // A missing name is sent as an empty text, whereas an empty id is left out altogether below.
    if (ZelCncpConferenceCreateConstruct(&create, description->hasName ? CStr(&description->name) : "", a) == nullptr) return false;
    bool ok = true;
    if (ZelStringLength(&description->id) != 0) ok = ZelCncpConferenceCreateSetId(&create, CStr(&description->id)) != nullptr;
    if (ok && description->hasProfile) {
        ZelCncpProfile profile;
        ok = MakeProfile(&profile, &description->profile, a);
        if (ok) {
            ok = ZelCncpConferenceCreateSetProfile(&create, &profile) != nullptr;
            ZelCncpProfileDestruct(&profile);
        }
    }
    ZelCncpCommandBody body;
    const bool built = ok && ZelCncpCommandBodyConstructWithConferenceCreate(&body, &create, a) != nullptr;
    ZelCncpConferenceCreateDestruct(&create);
    // The listener gets the whole description back with the outcome, so a copy has to outlive this
    // call. If it cannot be made, copy is null and Send refuses the command.
    auto *copy = built ? static_cast<ZelConferenceDescription *>(ZelAllocatorAllocate(a, sizeof(ZelConferenceDescription))) : nullptr;
    if (copy != nullptr && ZelConferenceDescriptionConstructCopy(copy, description) == nullptr) {
        ZelAllocatorDeallocate(a, copy, sizeof *copy);
        copy = nullptr;
    }
    const ZelBool sent = Send(d, &body, built, CreateDone, copy, [&] {
        if (copy == nullptr) return;
        ZelConferenceDescriptionDestruct(copy);
        ZelAllocatorDeallocate(a, copy, sizeof *copy);
    });
    if (built) ZelCncpCommandBodyDestruct(&body);
    return sent;
}

ZelBool ZelCncpConferenceDialogModifyConference(ZelCncpConferenceDialog *d, const ZelString *id, const ZelString *name)
{
    ZelAllocator *a = d->allocator;
    ZelCncpConferenceModify modify;
    if (ZelCncpConferenceModifyConstruct(&modify, CStr(id), CStr(name), a) == nullptr) return false;
    ZelCncpCommandBody body;
    const bool built = ZelCncpCommandBodyConstructWithConferenceModify(&body, &modify, a) != nullptr;
    ZelCncpConferenceModifyDestruct(&modify);
    Texts *texts = built ? CopyTexts(a, {id}) : nullptr;
    const ZelBool sent = Send(d, &body, built, ModifyDone, texts, [&] { FreeTexts(texts); });
    if (built) ZelCncpCommandBodyDestruct(&body);
    return sent;
}

ZelBool ZelCncpConferenceDialogDestroyConference(ZelCncpConferenceDialog *d, const ZelString *id)
{
    ZelAllocator *a = d->allocator;
    ZelCncpConferenceDestroy destroy;
    if (ZelCncpConferenceDestroyConstruct(&destroy, CStr(id), a) == nullptr) return false;
    ZelCncpCommandBody body;
    const bool built = ZelCncpCommandBodyConstructWithConferenceDestroy(&body, &destroy, a) != nullptr;
    ZelCncpConferenceDestroyDestruct(&destroy);
    Texts *texts = built ? CopyTexts(a, {id}) : nullptr;
    const ZelBool sent = Send(d, &body, built, DestroyDone, texts, [&] { FreeTexts(texts); });
    if (built) ZelCncpCommandBodyDestruct(&body);
    return sent;
}

ZelBool ZelCncpConferenceDialogMesh(ZelCncpConferenceDialog *d, const ZelString *sourceConf, const ZelString *sourceNode,
                                    const ZelString *destConf, const ZelString *destNode, const ZelString *meshId)
{
    // Storage for the two mesh infos lives in this frame; SendMesh constructs and destructs them,
    // so neither needs care here.
    ZelCncpMeshInfo s, t;
    return SendMesh<ZelCncpMesh>(d, sourceConf, sourceNode, destConf, destNode, meshId, ZelCncpMeshConstruct, MeshDone,
                                 ZelCncpCommandBodyConstructWithMesh, ZelCncpMeshDestruct, &s, &t);
}

ZelBool ZelCncpConferenceDialogUnmesh(ZelCncpConferenceDialog *d, const ZelString *sourceConf, const ZelString *sourceNode,
                                      const ZelString *destConf, const ZelString *destNode, const ZelString *meshId)
{
    ZelCncpMeshInfo s, t;
    return SendMesh<ZelCncpUnmesh>(d, sourceConf, sourceNode, destConf, destNode, meshId, ZelCncpUnmeshConstruct, UnmeshDone,
                                   ZelCncpCommandBodyConstructWithUnmesh, ZelCncpUnmeshDestruct, &s, &t);
}

ZelBool ZelCncpConferenceDialogAddUser(ZelCncpConferenceDialog *d, const ZelString *conf, const ZelString *resource, const ZelString *id)
{
    ZelAllocator *a = d->allocator;
    // Copied first here, unlike in the other requests, because the user is built from these
    // copies, in which a null argument has already become an empty text. Past the null test below,
    // every failure ends in Send, whose drop frees them.
    Texts *texts = CopyTexts(a, {conf, resource, id});
    if (texts == nullptr) return false;
    ZelCncpUser user;
    bool made = ZelCncpUserConstruct(&user, &texts->s[0], &texts->s[1], &texts->s[2], a) != nullptr;
    ZelVector_ZelCncpUser users;
    ZelVector_ZelCncpUserConstruct(&users, a);
    bool ok = made && ZelVector_ZelCncpUserPushBack(&users, &user);
    ZelCncpAddUsers add;
    // Kept apart from ok, because the next step can fail while add is constructed and still needs
    // its destruct.
    const bool addMade = ok && ZelCncpAddUsersConstruct(&add, a) != nullptr;
    ok = addMade && ZelCncpAddUsersSetUser(&add, &users) != nullptr;
    ZelCncpCommandBody body;
    const bool built = ok && ZelCncpCommandBodyConstructWithAddUsers(&body, &add, a) != nullptr;
    const ZelBool sent = Send(d, &body, built, AddUserDone, texts, [&] { FreeTexts(texts); });
    if (built) ZelCncpCommandBodyDestruct(&body);
    if (addMade) ZelCncpAddUsersDestruct(&add);
    ZelVector_ZelCncpUserDestruct(&users);
    if (made) ZelCncpUserDestruct(&user);
    return sent;
}

} // extern "C"
