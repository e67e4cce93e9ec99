/*
 * Carries CNCP commands and replies between a dialog manager and remote entities of a protocol
 * stack, either directly or tunnelled through a signalling session. Outgoing commands leave
 * through a reference-counted stream, which wraps them in a request and hands the matching
 * response to the dialog's completion. Incoming requests get a stream of their own, go through the
 * manager and are answered on the same transaction. For tunnelled remotes an adapter turns each
 * packet into a generic session command and reports delivery back. Streams and packets in flight
 * hold references on the remote, so it outlives both.
 */
#include "Cncp/PlugIn/ZelCncpSignalingStack.h"

#include <cstdio>
#include <new>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "ProtocolStack/ZelRemoteEntity.h"
#include "ProtocolStack/ZelTransaction.h"

namespace {

constexpr const char *kFile = "Cncp/ZelCncpSignalingStack";
// Passed to the session with each tunnelled packet, as the protocol the generic command belongs
// to.
constexpr const char *kProtocol = "CNCP";

ZelInt Signaling() { return ZelProtocolStackGetSignalingLogCategory(); }

// The "?" fallback matters because the result goes straight into %s, for instance when kind is the
// 0 that StreamSend records for an empty command list.
const char *KindName(ZelUint32 kind)
{
    const char *name = ZelCncpCommandBodyGetChoiceName(kind);
    return name != nullptr ? name : "?";
}

// One per dialog: the peer handle the dialog holds, the remote it sends through.
struct Stream {
    ZelRefCounted ref; // first: the handle's owner
    ZelCncpPeer handle;
    ZelString text;     // the session's peer address, for streams of received requests
    ZelString localUri; // copied at creation: the remote's own text may be replaced meanwhile
    ZelRemoteEntity *remote;
    ZelCncpSignalingStack *stack;
    ZelAllocator *allocator;
};

// The cast works only while ref is the first member of Stream. It goes through owner, not the
// address of the handle, so it also works on copies of the handle.
Stream *StreamOf(ZelCncpPeer *peer) { return reinterpret_cast<Stream *>(peer->owner); }

void StreamDelete(ZelRefCounted *ref)
{
    auto *s = reinterpret_cast<Stream *>(ref);
    // Read out first, because the allocator pointer lives inside the object that is about to be
    // destroyed.
    ZelAllocator *allocator = s->allocator;
    ZelRemoteEntityRemoveReference(s->remote);
    ZelStringDestruct(&s->text);
    ZelStringDestruct(&s->localUri);
    s->~Stream();
    ZelAllocatorDeallocate(allocator, s, sizeof(Stream));
}

const char *StreamLocalUri(ZelCncpPeer *peer) { return ZelStringCStr(&StreamOf(peer)->localUri); }
// Points into the remote's own text, unlike the local URI. The remote stays alive through the
// stream's reference, so the pointer must not be kept longer than the stream.
const char *StreamRemoteUri(ZelCncpPeer *peer) { return ZelStringCStr(&StreamOf(peer)->remote->name); }
// Returns null, not an empty string, when no session address was recorded, as for the streams made
// by ZelCncpSignalingStackCreatePeerForRemote.
const char *StreamTunnelText(ZelCncpPeer *peer)
{
    Stream *s = StreamOf(peer);
    return ZelStringLength(&s->text) == 0 ? nullptr : ZelStringCStr(&s->text);
}
ZelBool StreamSend(ZelCncpPeer *peer, const ZelCncpCommands *commands, ZelCncpPeerCompletion completion, void *data);

const ZelCncpPeerOps kStreamOps = {StreamLocalUri, StreamRemoteUri, StreamTunnelText, StreamSend};

// The remote keeps its reference from here on (the caller's own is not taken).
Stream *NewStream(ZelCncpSignalingStack *stack, ZelRemoteEntity *remote)
{
    void *p = ZelAllocatorAllocate(stack->allocator, sizeof(Stream));
    if (p == nullptr) return nullptr;
    auto *s = new (p) Stream{};
    s->remote = remote;
    s->stack = stack;
    s->allocator = stack->allocator;
    ZelStringConstructDefault(&s->text, stack->allocator);
    ZelStringConstructDefault(&s->localUri, stack->allocator);
    // The mutex covers just the copy, since sourceUri can be replaced by another thread through
    // the remote.
    ZelMutexLock(&remote->mutex);
    const bool copied = ZelStringAssign(&s->localUri, &remote->sourceUri) != nullptr;
    ZelMutexUnlock(&remote->mutex);
    // Nothing has been counted yet at this point, so the failure path undoes only the strings and
    // the memory. The reference on the remote is taken at the very end for that reason.
    if (!copied) {
        ZelStringDestruct(&s->text);
        ZelStringDestruct(&s->localUri);
        s->~Stream();
        ZelAllocatorDeallocate(stack->allocator, p, sizeof(Stream));
        return nullptr;
    }
    // From here on StreamDelete does the cleanup. The first reference belongs to the caller, who
    // gives it up with ZelRefCountedRelease.
    ZelRefCountedConstruct(&s->ref, StreamDelete);
    s->handle.owner = &s->ref;
    s->handle.ops = &kStreamOps;
    ZelRemoteEntityAddReference(remote);
    return s;
}

// The commands are a begin/end range; an empty range gives null, so callers must test before
// reading the kind.
const ZelCncpCommand *FirstCommand(const ZelCncpCommands *commands)
{
    const ZelCncpCommandsS0Impl *c = ZelCncpCommandsS0GetImpl_(&ZelCncpCommandsGetImpl_(commands)->content);
    return c->command.begin != c->command.end ? c->command.begin : nullptr;
}

void LogCommands(const ZelCncpCommands *commands, ZelUint32 id, const char *arrow)
{
    // Saves walking the list when nothing would be printed.
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, Signaling())) return;
    const ZelCncpCommandsS0Impl *c = ZelCncpCommandsS0GetImpl_(&ZelCncpCommandsGetImpl_(commands)->content);
    for (const ZelCncpCommand *command = c->command.begin; command != c->command.end; ++command)
        ZEL_LOG_INFO(Signaling(), "ZelCncpSignalingStackLogCommands_", "%s Request %u <%s>", arrow, id,
                     KindName(ZelCncpCommandGetKind(command)));
}

// Replies are labelled with the kind of the request they answer, which is why the caller has to
// pass it in. A choice other than a reply list or a version mismatch logs nothing.
void LogReplies(const ZelCncpReplies *replies, ZelUint32 id, ZelUint32 kind, bool outgoing)
{
    const ZelCncpRepliesS0Impl *r = ZelCncpRepliesS0GetImpl_(&ZelCncpRepliesGetImpl_(replies)->content);
    const ZelCncpRepliesContentImpl *c = ZelCncpRepliesContentGetImpl_(&r->repliesContent);
    const char *arrow = outgoing ? "--->" : "<---";
    if (c->choice == ZelCncpRepliesContentKindReply) {
        for (const ZelCncpReply *reply = c->value.reply.begin; reply != c->value.reply.end; ++reply) {
            const ZelUint result = ZelCncpReplyGetResult(reply);
            // Both ends of the success range count: 200 and 299 are logged as info, 199 and 300 as
            // errors.
            const ZelUint level = result >= 200 && result <= 299 ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_ERROR;
            ZEL_LOG(level, Signaling(), "ZelCncpSignalingStackLogReplies_", "%s Response %u <%s>: %s", arrow, id, KindName(kind),
                    ZelCncpResultGetString(result));
        }
    } else if (c->choice == ZelCncpRepliesContentKindVersionMismatch) {
        const ZelProtocolVersionMismatchAttrsImpl *v =
            ZelProtocolVersionMismatchAttrsGetImpl_(&ZelProtocolVersionMismatchGetImpl_(&c->value.versionMismatch)->attributes);
        ZEL_LOG_ERROR(Signaling(), "ZelCncpSignalingStackLogReplies_", "Version mismatch: Local = %u, %s = %u",
                      ZelCncpGetVersion(), ZelStringCStr(&r->from), v->currentVersion);
    }
}

struct RequestContext {
    // Not counted here: the dialog must keep the stream alive until the response arrives.
    Stream *stream;
    ZelCncpPeerCompletion completion;
    void *data;
    // Kind of the first command, saved at send time so that the response can be logged without the
    // command list, which may be gone by then.
    ZelUint32 kind;
};

// Ends a request begun by StreamSend: calls the completion once and frees the context. A null
// response means that none came, and the completion then gets null replies and true for its
// failure flag.
void StreamResponse(ZelTransaction *transaction, void *response, void *data)
{
    auto *context = static_cast<RequestContext *>(data);
    // The completion may release the dialog and with it the stream.
    ZelAllocator *allocator = context->stream->allocator;
    // This is the stream's own handle, not the copy the dialog holds; both have the same owner and
    // so lead to the same stream.
    ZelCncpPeer *peer = &context->stream->handle;
    if (response == nullptr) {
        ZEL_LOG_ERROR(Signaling(), kFile, "No response received for %s. (Request %u)", KindName(context->kind), transaction->id);
        context->completion(peer, nullptr, transaction, true, context->data);
    } else {
        const ZelCncpResponse *r = ZelCncpResponseMessageGet(response);
        // Points into the response, no copy is made.
        const ZelCncpReplies *replies = &ZelCncpResponseS0GetImpl_(&ZelCncpResponseGetImpl_(r)->content)->replies;
        LogReplies(replies, transaction->id, context->kind, false);
        context->completion(peer, replies, transaction, false, context->data);
    }
    ZelAllocatorDeallocate(allocator, context, sizeof(RequestContext));
}

// Returns true once the request is handed to the remote, and the result then arrives through
// completion. On false the completion is not called from here and the context has been freed.
ZelBool StreamSend(ZelCncpPeer *peer, const ZelCncpCommands *commands, ZelCncpPeerCompletion completion, void *data)
{
    Stream *s = StreamOf(peer);
    ZelCncpRequest request;
    if (ZelCncpRequestConstruct(&request, commands, 1, s->allocator) == nullptr) return false;
    ZelCncpRequestMessage message;
    ZelCncpRequestMessageConstruct(&message, &request);
    auto *context = static_cast<RequestContext *>(ZelAllocatorAllocate(s->allocator, sizeof(RequestContext)));
    if (context == nullptr) {
        ZelCncpRequestDestruct(&request);
        return false;
    }
    const ZelCncpCommand *first = FirstCommand(commands);
    *context = {s, completion, data, first != nullptr ? ZelCncpCommandGetKind(first) : 0u};
    // Once this succeeds the context belongs to StreamResponse, which frees it. It must not be
    // touched below, as the response may already have been handled.
    ZelTransaction *t = ZelRemoteEntitySendRequest(s->remote, &message.base, StreamResponse, context);
    if (t == nullptr) {
        ZelAllocatorDeallocate(s->allocator, context, sizeof(RequestContext));
        ZelCncpRequestDestruct(&request);
        return false;
    }
    LogCommands(commands, ZelCncpRequestMessageGetTransactionId(&message), "--->");
    ZelCncpRequestDestruct(&request);
    return true;
}

// ---- The tunnel through a signalling session ----
struct Adapter {
    // Must stay first: AdapterSend and AdapterDestroy cast the tunnel pointer back to Adapter.
    ZelRemoteEntityTunnel base;
    ZelSignalingSession session; // one use-count reference
    // A plain back pointer without a reference. The remote owns its tunnel, so a counted one would
    // form a cycle and neither would ever be freed.
    ZelRemoteEntity *remote;
    ZelAllocator *allocator;
};
// One for each packet in flight. AdapterSendDone frees it, or AdapterSend does when the session
// refuses the packet.
struct TunnelSend {
    Adapter *adapter;
    ZelVector_ZelTransactionPtr *transactions;
};

void AdapterSendDone(ZelSignalingSession *, void *data, ZelBool delivered)
{
    auto *send = static_cast<TunnelSend *>(data);
    Adapter *a = send->adapter;
    // Remote and allocator are copied out because dropping the reference at the end may destroy
    // the remote and, with it, the adapter. That release therefore has to stay the last step.
    ZelRemoteEntity *remote = a->remote;
    ZelAllocator *allocator = a->allocator;
    ZelRemoteEntityTunnelSendComplete(remote, delivered, send->transactions);
    ZelAllocatorDeallocate(allocator, send, sizeof(TunnelSend));
    ZelRemoteEntityRemoveReference(remote);
}

ZelBool AdapterSend(ZelRemoteEntityTunnel *tunnel, const char *packet, ZelUint length, ZelVector_ZelTransactionPtr *transactions)
{
    auto *a = reinterpret_cast<Adapter *>(tunnel);
    auto *send = static_cast<TunnelSend *>(ZelAllocatorAllocate(a->allocator, sizeof(TunnelSend)));
    if (send == nullptr) return false;
    *send = {a, transactions};
    // A packet in flight keeps its remote (and so this adapter) until the session reports.
    ZelRemoteEntityAddReference(a->remote);
    // A false return has to mean that AdapterSendDone will not run for this packet, since the
    // reference and the record are both given back right here.
    if (!a->session.ops->SendGenericCommandWithResponse(&a->session, kProtocol, packet, length, AdapterSendDone, send)) {
        ZelRemoteEntityRemoveReference(a->remote);
        ZelAllocatorDeallocate(a->allocator, send, sizeof(TunnelSend));
        return false;
    }
    return true;
}

void AdapterDestroy(ZelRemoteEntityTunnel *tunnel)
{
    auto *a = reinterpret_cast<Adapter *>(tunnel);
    ZelAllocator *allocator = a->allocator;
    // Balances the retain in AdapterCreate. No reference on the remote is dropped, because the
    // adapter itself holds none.
    ZelSignalingSessionRelease(&a->session);
    ZelAllocatorDeallocate(allocator, a, sizeof(Adapter));
}

const ZelRemoteEntityTunnelOps kAdapterOps = {AdapterSend, AdapterDestroy};

// Factory given to the protocol stack in ZelCncpSignalingStackAddListener. The untyped tunnelData
// must be a ZelSignalingSession; null gives no tunnel.
ZelRemoteEntityTunnel *AdapterCreate(ZelRemoteEntity *remote, void *tunnelData, ZelAllocator *allocator)
{
    auto *session = static_cast<ZelSignalingSession *>(tunnelData);
    if (session == nullptr) return nullptr;
    auto *a = static_cast<Adapter *>(ZelAllocatorAllocate(allocator, sizeof(Adapter)));
    if (a == nullptr) return nullptr;
    a->base.ops = &kAdapterOps;
    // Copies the session handle by value, then retains through the copy, so the caller's handle
    // object need not outlive the adapter.
    a->session = *session;
    a->remote = remote;
    a->allocator = allocator;
    ZelSignalingSessionRetain(&a->session);
    return &a->base;
}

// Request handler of the protocol stack; data is the signalling stack given at construction. Each
// request is completed exactly once, with the manager's replies or with a null message.
void ProcessRequest(ZelProtocolStack *, ZelRemoteEntity *remote, ZelTransaction *transaction, void *message, void *data)
{
    auto *stack = static_cast<ZelCncpSignalingStack *>(data);
    const ZelCncpRequest *request = ZelCncpRequestMessageGet(message);
    const ZelCncpCommands *commands = &ZelCncpRequestS0GetImpl_(&ZelCncpRequestGetImpl_(request)->content)->commands;
    bool answered = false;
    Stream *s = NewStream(stack, remote);
    if (s != nullptr) {
        // The address of the ops table serves as the type check: only a tunnel made by
        // AdapterCreate carries it, and only then is the cast to Adapter valid.
        if (remote->tunnel != nullptr && remote->tunnel->ops == &kAdapterOps) {
            auto *a = reinterpret_cast<Adapter *>(remote->tunnel);
            if (a->session.ops->GetRemoteAddress != nullptr) (void)a->session.ops->GetRemoteAddress(&a->session, &s->text);
        }
        LogCommands(commands, transaction->id, "<---");
        ZelCncpReplies replies;
        if (ZelCncpManagerProcessCommands(&stack->manager, &s->handle, commands, &replies) != nullptr) {
            ZelCncpResponse response;
            if (ZelCncpResponseConstruct(&response, &replies, 1, stack->allocator) != nullptr) {
                ZelCncpResponseMessage m;
                ZelCncpResponseMessageConstruct(&m, &response);
                // Set before sending and whatever the outcome, so a failed send is not followed by
                // a second, empty response on the same transaction.
                answered = true;
                (void)ZelRemoteEntitySendResponse(remote, &m.base, transaction);
                ZelCncpResponseDestruct(&response);
            }
            ZelCncpRepliesDestruct(&replies);
        }
        // Drops the reference from NewStream. The stream survives the request only if someone took
        // another reference while the commands were processed.
        ZelRefCountedRelease(&s->ref);
    }
    // The transaction is completed also when no answer could be built.
    if (!answered) (void)ZelRemoteEntitySendResponse(remote, nullptr, transaction);
}

} // namespace

extern "C" {

ZelCncpSignalingStack *ZelCncpSignalingStackConstruct(ZelCncpSignalingStack *s, ZelTimerManager *timerManager,
                                                      ZelAllocator *allocator)
{
    s->allocator = allocator;
    if (ZelCncpProtocolConstruct(&s->protocol, allocator) == nullptr) return nullptr;
    // The pointer s is stored as handler data and comes back in ProcessRequest, so the object must
    // stay at this address while the stack is in use.
    if (ZelProtocolStackConstruct(&s->stack, &s->protocol.base.base, timerManager, s, allocator) == nullptr) return nullptr;
    ZelProtocolStackParamsConstructDefault(&s->params);
    ZelProtocolStackTransactionParamsConstructDefault(&s->transactionParams);
    if (ZelCncpManagerConstruct(&s->manager, allocator) == nullptr) {
        ZelProtocolStackDestruct(&s->stack);
        return nullptr;
    }
    // These overrides have to follow the default construction above, which would otherwise
    // overwrite them.
    s->params.batchDelay = 0;
    s->transactionParams.batchDelay = 0;
    ZelProtocolStackSetRequestHandler(&s->stack, ProcessRequest);
    return s;
}

void ZelCncpSignalingStackDestruct(ZelCncpSignalingStack *s)
{
    // Stopping comes first because ProcessRequest uses the manager, which is destroyed next. The
    // protocol stack goes after it, the reverse of construction.
    ZelProtocolStackStop(&s->stack);
    ZelCncpManagerDestruct(&s->manager);
    ZelProtocolStackDestruct(&s->stack);
}

ZelBool ZelCncpSignalingStackAddListener(ZelCncpSignalingStack *s, const ZelUri *address)
{
    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    if (ZelUriToString(address, &text, false) != nullptr) (void)ZelProtocolStackAddTunnel(&s->stack, ZelStringCStr(&text), &s->params, AdapterCreate);
    ZelStringDestruct(&text);
    return true;
}

ZelBool ZelCncpSignalingStackStart(ZelCncpSignalingStack *s) { return ZelProtocolStackStart(&s->stack) ? true : false; }
void ZelCncpSignalingStackStop(ZelCncpSignalingStack *s) { ZelProtocolStackStop(&s->stack); }

// Appends ";tag=" and eight random bytes in hex; bytes 00 0A FF, for example, would add 000AFF.
// That makes 5 + 8 * 2 = 21 characters, and "%02X" keeps the length constant by padding small
// values. Without random bytes out is left unchanged and the result is false.
ZelBool ZelCncpSignalingStackAppendTag(ZelString *out)
{
    unsigned char bytes[8];
    if (!ZelRandomGetBytes(bytes, sizeof bytes)) return false;
    char tag[ZEL_CNCP_TAG_LENGTH + 1];
    int n = std::snprintf(tag, sizeof tag, ";tag=");
    for (unsigned char b : bytes) n += std::snprintf(tag + n, sizeof tag - static_cast<size_t>(n), "%02X", b);
    return ZelStringAppendCStr(out, tag) != nullptr;
}

// On success the caller owns one reference on the stream through peer->owner and must release it.
// On failure *peer is not written.
ZelBool ZelCncpSignalingStackCreatePeerForRemote(ZelCncpSignalingStack *s, ZelRemoteEntity *remote, ZelCncpPeer *peer)
{
    Stream *stream = NewStream(s, remote);
    if (stream == nullptr) return false;
    *peer = stream->handle;
    return true;
}

// The returned remote is borrowed: no reference is added, so it is good for as long as the peer's
// stream.
ZelRemoteEntity *ZelCncpSignalingStackGetPeerRemote(const ZelCncpPeer *peer)
{
    return reinterpret_cast<Stream *>(peer->owner)->remote;
}

// Builds a remote reached through session and a stream on it. The remote is named by the session's
// address plus a fresh tag, so two calls for the same address get different names. On success the
// caller owns a reference through peer->owner.
ZelBool ZelCncpSignalingStackCreateTunnelPeer(ZelCncpSignalingStack *s, ZelSignalingSession *session, ZelCncpPeer *peer)
{
    ZelString address;
    ZelStringConstructDefault(&address, s->allocator);
    bool ok = session->ops->GetRemoteAddress(session, &address) && ZelCncpSignalingStackAppendTag(&address);
    ZelRemoteEntity *remote = ok ? ZelProtocolStackCreateRemoteForTunnel(&s->stack, ZelStringCStr(&address), session) : nullptr;
    ok = false;
    if (remote != nullptr) {
        // This side's own tag goes on the remote before the stream copies its local URI.
        ZelMutexLock(&remote->mutex);
        // The address buffer is reused here: the remote has been created, so it now takes the
        // local URI, is tagged and written back.
        const bool copied = ZelStringAssign(&address, &remote->sourceUri) != nullptr;
        ZelMutexUnlock(&remote->mutex);
        if (copied && ZelCncpSignalingStackAppendTag(&address)) {
            ZelRemoteEntityUpdateSourceUri(remote, ZelStringCStr(&address));
            ok = ZelCncpSignalingStackCreatePeerForRemote(s, remote, peer);
        }
        // Gives up the reference from creation. After success the stream's own reference keeps the
        // remote alive; after failure nothing here holds it any more.
        ZelRemoteEntityRemoveReference(remote);
    }
    ZelStringDestruct(&address);
    return ok;
}

ZelCncpConferenceDialog *ZelCncpSignalingStackCreateConferenceDialog(ZelCncpSignalingStack *s, ZelRemoteEntity *remote,
                                                                     ZelCncpConferenceDialogListener *listener)
{
    ZelCncpPeer peer;
    if (!ZelCncpSignalingStackCreatePeerForRemote(s, remote, &peer)) return nullptr;
    ZelCncpConferenceDialog *d = ZelCncpManagerCreateConferenceDialog(&s->manager, nullptr, listener, &peer);
    // Released whether or not a dialog was created. A dialog that keeps the peer needs its own
    // reference; if creation failed, this frees the stream.
    ZelRefCountedRelease(peer.owner);
    return d;
}

ZelCncpClientMember *ZelCncpSignalingStackCreateClientMember(ZelCncpSignalingStack *s, ZelSignalingSession *session,
                                                             const char *conference, const char *meshId)
{
    ZelCncpPeer peer;
    if (!ZelCncpSignalingStackCreateTunnelPeer(s, session, &peer)) return nullptr;
    ZelCncpClientMember *m = ZelCncpManagerCreateClientMember(&s->manager, conference, meshId, session, &peer);
    // Same hand-over as for the conference dialog: only the reference from creating the peer is
    // dropped.
    ZelRefCountedRelease(peer.owner);
    return m;
}

// Entry point for text that arrived over a session. The session pointer is passed on as the tunnel
// data, the same type that AdapterCreate casts back.
void ZelCncpSignalingStackProcessPacketFromTunnel(ZelCncpSignalingStack *s, ZelSignalingSession *session, const char *text)
{
    ZelProtocolStackProcessPacketFromTunnel(&s->stack, text, session);
}

} // extern "C"
