/*
 * Keeps the table of remotes a signaling stack talks to and ties transport connections to them.
 * Transports and sockets are registered while the stack is stopped; once started, transport events
 * arrive through a receiver table. An inbound connection waits in a list of new ones until a
 * message names its remote, then ZelProtocolStackGetRemote binds it. Remotes live in a map by name
 * and are counted by reference; the last release takes one out of the map and hands it to a delete
 * thread. One mutex guards the map, the list and the connection states, and freeing a connection
 * happens after it is unlocked.
 */
#include "ProtocolStack/ZelProtocolStack.h"

#include <cstring>
#include <vector>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelPoolAllocator.h"
#include "Os/ZelThread.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "ProtocolStack/ZelRemoteEntity.h"
#include "Transport/ZelSocketAddress.h"

namespace {

constexpr const char *kFile = "ProtocolStack/ZelProtocolStack";
// In nanoseconds: 10 * 1000 * 1000 * 1000 is 10,000,000,000, or 10 s. The LL suffix matters, since
// the product does not fit in a 32-bit int.
constexpr ZelTime kSilentConnection = 10LL * 1000 * 1000 * 1000;

using zel::protocolstack::Signaling;

// The transport is given the address of the stack's receiver field, not of the stack. Taking the
// field's offset off that address gives the stack back, so this holds only for a receiver that is
// embedded in a ZelProtocolStack.
ZelProtocolStack *StackOf(ZelTransportReceiver *receiver)
{
    return reinterpret_cast<ZelProtocolStack *>(reinterpret_cast<char *>(receiver) - offsetof(ZelProtocolStack, receiver));
}

// For connections whose construction succeeded; one that failed to construct has its memory given
// back without the destruct. The callers in this code unlock the stack's mutex first, because the
// destruct calls into the transport and the stream.
void FreeConnection(ZelProtocolStack *s, ZelStackConnection *c)
{
    ZelStackConnectionDestruct(c);
    ZelAllocatorDeallocate(s->allocator, c, sizeof(ZelStackConnection));
}

// Under the stack lock.
void Unlink(ZelProtocolStack *s, ZelStackConnection *c)
{
    // With A, B and C in the list, taking out B makes A->newer C and C->older A. Taking out a sole
    // entry leaves both ends NULL. Clearing the links at the end is part of the contract:
    // ConnectionClosed reads them to tell whether a connection is still listed.
    if (c->older != nullptr) c->older->newer = c->newer;
    if (c->newer != nullptr) c->newer->older = c->older;
    if (s->oldestNew == c) s->oldestNew = c->newer;
    if (s->newestNew == c) s->newestNew = c->older;
    c->older = c->newer = nullptr;
}

// Takes no lock itself, so the caller holds the stack's mutex and keeps it until it has added a
// reference or is done with the result. NULL means that no remote has this name.
ZelRemoteEntity *FindRemoteByKey(ZelProtocolStack *s, const ZelString *key)
{
    ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrFind(&s->remotes, key);
    const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&s->remotes);
    if (ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end)) return nullptr;
    return static_cast<ZelRemoteEntity *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
}

// A lookup allocates nothing: the key is a view of the text (never destructed).
ZelRemoteEntity *FindRemote(ZelProtocolStack *s, const char *uri)
{
    const ZelString key{s->allocator, const_cast<char *>(uri), static_cast<ZelUint>(std::strlen(uri)), 0};
    return FindRemoteByKey(s, &key);
}

// Under the stack lock: a new remote, in the map under its name; NULL when it cannot be made.
ZelRemoteEntity *NewRemote(ZelProtocolStack *s, const char *uri, const char *localName, const ZelProtocolStackParams *params,
                           ZelTransport *plugIn, ZelTransportSocket *socket, const ZelTransportAddress *address)
{
    // Each failure undoes what was done before it, so NULL leaves neither memory nor a map entry
    // behind. Callers hand the new remote out without adding a reference, while they add one to a
    // remote found in the map; the creator's reference therefore has to come from the
    // construction.
    auto *r = static_cast<ZelRemoteEntity *>(ZelAllocatorAllocate(s->allocator, sizeof(ZelRemoteEntity)));
    if (r == nullptr) return nullptr;
    if (ZelRemoteEntityConstruct(r, uri, localName, params, plugIn, socket, address, s) == nullptr) {
        ZelAllocatorDeallocate(s->allocator, r, sizeof(ZelRemoteEntity));
        return nullptr;
    }
    const ZelPair_ZelString__ZelVoidPtr pair{r->name, r};
    // An insert that adds nothing, as for a name already in the map, must not leave a second
    // remote that no lookup could find, so the new one is destroyed again.
    if (!ZelUnordered_ZelString__ZelVoidPtrInsert(&s->remotes, &pair).inserted) {
        ZelRemoteEntityDestruct(r);
        ZelAllocatorDeallocate(s->allocator, r, sizeof(ZelRemoteEntity));
        return nullptr;
    }
    return r;
}

// A transport callback that took a remote of a bound connection, or that frees a connection
// the stack no longer lists (under the stack's mutex, so before the stop released every
// connection), is counted until it lets go: the stack's end waits for it.
void CallbackBegins(ZelProtocolStack *s) { __atomic_add_fetch(&s->transportCallbacks, 1, __ATOMIC_RELAXED); }
// The release order pairs with the acquire load in ZelProtocolStackDestruct: when the end reads
// zero, it also sees what the callback did before. This must be a callback's last use of the
// stack, because the mutex and the queue may be destroyed right after it.
void CallbackEnds(ZelProtocolStack *s) { __atomic_sub_fetch(&s->transportCallbacks, 1, __ATOMIC_RELEASE); }

// Expects a remote that is out of the map already, so that no lookup can reach it while it is torn
// down. Runs on the delete thread, or on the releasing thread when the queue takes no more
// entries.
void DeleteRemote(ZelProtocolStack *s, ZelRemoteEntity *r)
{
    ZelRemoteEntityStop_(r);
    ZelRemoteEntityDestruct(r);
    ZelAllocatorDeallocate(s->allocator, r, sizeof(ZelRemoteEntity));
}

// Body of the delete thread. It ends only when the queue is both stopped and empty, so stopping
// the queue and joining the thread is enough to have the queued remotes deleted.
ZelInt32 DeleteRemotes(ZelThread *, void *data)
{
    auto *s = static_cast<ZelProtocolStack *>(data);
    for (;;) {
        void *item = nullptr;
        // Remotes queued before the stop are still deleted.
        if (ZelQueuePop(&s->deleteQueue, &item) == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY) break;
        DeleteRemote(s, static_cast<ZelRemoteEntity *>(item));
        // Counted after the deletion, not after the pop: ZelProtocolStackDestruct compares this
        // with deletesQueued and may destroy the sockets only when the remotes have let go of
        // their connections.
        __atomic_add_fetch(&s->deletesDone, 1, __ATOMIC_RELEASE);
    }
    return 0;
}

// ---- receiver callbacks ----

void *NewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *socket, ZelTransportConnection *connection,
                    ZelTransport *plugIn)
{
    // The connection returned here comes back as the context of the later callbacks, which is how
    // they find the stack's own record. NULL refuses the connection, and ConnectionClosed and
    // ProcessData return at once on a NULL context.
    ZelProtocolStack *s = StackOf(receiver);
    auto *c = static_cast<ZelStackConnection *>(ZelAllocatorAllocate(s->allocator, sizeof(ZelStackConnection)));
    if (c == nullptr) return nullptr;
    if (ZelStackConnectionConstructInbound(c, s, plugIn, socket, connection) == nullptr) {
        ZelAllocatorDeallocate(s->allocator, c, sizeof(ZelStackConnection));
        return nullptr;
    }
    // Connections that stayed silent for 10 s are closed when a further one arrives.
    ZelMutexLock(&s->mutex);
    // If the clock reads 25 s, the limit is 15 s: a connection made at 12 s is closed, one made at
    // exactly 15 s stays. New connections are appended at the newest end, so the loop looks at the
    // oldest and stops at the first that is young enough.
    const ZelTime limit = ZelTimeGetCurrentMonotonicTime() - kSilentConnection;
    while (s->oldestNew != nullptr && s->oldestNew->creationTime < limit) {
        ZelStackConnection *old = s->oldestNew;
        // The peer's address is asked for only when the warning will be written. The buffer starts
        // as an empty string, so it can be printed even if nothing is filled in.
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_WARNING, Signaling())) {
            char from[80] = "";
            old->connection->plugIn->GetRemoteAddressStr(old->connection, from, sizeof from);
            ZEL_LOG_WARNING(Signaling(), kFile, "No data received on connection from %s. Closing.", from);
        }
        old->state = ZEL_STACKCONNECTION_Closed;
        Unlink(s, old);
        CallbackBegins(s);
        ZelMutexUnlock(&s->mutex);
        FreeConnection(s, old);
        CallbackEnds(s);
        // Other threads may have changed the list while the mutex was free, so the loop reads
        // oldestNew again instead of following a link kept from before.
        ZelMutexLock(&s->mutex);
    }
    // Appends at the newest end. In an empty list newestNew is NULL, so c gets no older neighbour
    // and becomes both the oldest and the newest.
    c->older = s->newestNew;
    if (s->newestNew != nullptr) s->newestNew->newer = c;
    s->newestNew = c;
    if (s->oldestNew == nullptr) s->oldestNew = c;
    ZelMutexUnlock(&s->mutex);
    return c;
}

void StartComplete(ZelTransportReceiver *, ZelTransportSocket *, ZelBool, ZelSocketStatus)
{
    ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "ZelProtocolStackStartComplete", kFile);
}

// Nothing to do: the socket's record stays in the stack's list until ZelProtocolStackDestruct
// destroys the socket.
void SocketClosed(ZelTransportReceiver *, ZelTransportSocket *, ZelSocketStatus) {}

void ConnectComplete(ZelTransportReceiver *receiver, ZelTransportConnection *, void *context, ZelBool success, ZelSocketStatus)
{
    ZelProtocolStack *s = StackOf(receiver);
    auto *c = static_cast<ZelStackConnection *>(context);
    ZelMutexLock(&s->mutex);
    // Reading Bound under the mutex shows that the remote has not been given up, since its release
    // and the stop change Bound to Released under the same mutex. That is why c->remote may be
    // used and referenced below; in other states the event is dropped.
    if (c == nullptr || c->state != ZEL_STACKCONNECTION_Bound) {
        ZelMutexUnlock(&s->mutex);
        return;
    }
    ZelRemoteEntity *r = c->remote;
    ZelRemoteEntityAddReference_(r);
    CallbackBegins(s);
    // A connect that failed (refused, unreachable) is a connection the transport lost: its
    // stream's end tells the remote's owner, as a close would.
    if (!success) {
        // Closed is set before the mutex is unlocked, so ProcessData ignores the connection from
        // here on. As c->remote stays set, a ConnectionClosed that follows matches none of its
        // freeing branches, and the connection is not freed twice.
        c->state = ZEL_STACKCONNECTION_Closed;
        c->connectFailed = true;
    }
    ZelMutexUnlock(&s->mutex);
    ZelRemoteEntityConnectComplete(r, success);
    if (success) {
        ZelTransactionManagerCountConnection(&r->transactions);
    } else {
        ZelTransactionManagerCountConnectionFailure(&r->transactions);
        // The remote's stop may have taken the connection meanwhile (the state was read before
        // it): whoever takes it from the remote destroys it, once.
        if (ZelRemoteEntityDetachConnection(r, c)) FreeConnection(s, c);
    }
    // May be the last reference, and then it locks the mutex and uses the delete queue. The
    // callback is therefore counted as ended only after it.
    ZelProtocolStackReleaseRemote_(s, r);
    CallbackEnds(s);
}

// What happens depends on the state. A connection still waiting for its first message, or refused
// at that message, is freed here directly. A bound one goes through its remote, which decides who
// frees it. Others belong to whoever changed their state, so they are left alone.
void ConnectionClosed(ZelTransportReceiver *receiver, ZelTransportConnection *, void *context, ZelSocketStatus)
{
    ZelProtocolStack *s = StackOf(receiver);
    auto *c = static_cast<ZelStackConnection *>(context);
    if (c == nullptr) return;
    ZelMutexLock(&s->mutex);
    if (c->state == ZEL_STACKCONNECTION_New) {
        // Once off the list the stop no longer frees it: the stack's end waits for this instead.
        Unlink(s, c);
        c->state = ZEL_STACKCONNECTION_Closed;
        CallbackBegins(s);
        ZelMutexUnlock(&s->mutex);
        FreeConnection(s, c);
        CallbackEnds(s);
        return;
    }
    // A sole list entry has NULL in both links as well, so the links alone do not prove that c is
    // off the list; the test against oldestNew settles that case. The test for a NULL remote keeps
    // out connections that were bound once, whose owner frees them.
    if (c->state == ZEL_STACKCONNECTION_Closed && c->remote == nullptr && c->older == nullptr && c->newer == nullptr &&
        s->oldestNew != c) {
        // Refused when its first message named a remote it may not speak for: the transport's
        // close ends it.
        CallbackBegins(s);
        ZelMutexUnlock(&s->mutex);
        FreeConnection(s, c);
        CallbackEnds(s);
        return;
    }
    if (c->state != ZEL_STACKCONNECTION_Bound) {
        ZelMutexUnlock(&s->mutex);
        return;
    }
    ZelRemoteEntity *r = c->remote;
    // Taken while the mutex still shows the connection as Bound, so the remote cannot be deleted
    // between the unlock and the detach below.
    ZelRemoteEntityAddReference_(r);
    CallbackBegins(s);
    c->state = ZEL_STACKCONNECTION_Closed;
    ZelMutexUnlock(&s->mutex);
    // The stream's destruction may still tell the remote's owner: the remote outlives it. The
    // remote's stop, or a newer inbound connection taking this one's place, may have taken it
    // from the remote first: that one destroys it.
    if (ZelRemoteEntityDetachConnection(r, c)) FreeConnection(s, c);
    ZelProtocolStackReleaseRemote_(s, r);
    CallbackEnds(s);
}

void ProcessData(ZelTransportReceiver *, ZelTransportConnection *, void *context, const ZelUint8 *bytes, ZelUint length,
                 ZelBool, const ZelSocketPacketInfo *)
{
    auto *c = static_cast<ZelStackConnection *>(context);
    if (c == nullptr) return;
    // The state changes under the stack's mutex on other threads (a remote's release binds it no
    // more): read it there too.
    ZelMutexLock(&c->stack->mutex);
    const ZelUint32 state = c->state;
    ZelMutexUnlock(&c->stack->mutex);
    // A New connection passes, because its first message is what gets it bound: the stream's
    // processing leads to ZelProtocolStackGetRemote. The lock covers only the read of the state
    // and is not held while the stream works on the bytes.
    if (state == ZEL_STACKCONNECTION_Released || state == ZEL_STACKCONNECTION_Closed) return;
    ZelStackConnectionProcessData(c, bytes, length);
}

void ProcessPacket(ZelTransportReceiver *receiver, ZelTransportSocket *, const ZelUint8 *bytes, ZelUint length, ZelTransport *t,
                   const ZelTransportAddress *remote, const ZelSocketPacketInfo *)
{
    // A packet belongs to no connection, so the protocol gets the transport and the sender's
    // address to identify its source, and NULL as tunnel data. The tunnel entry further down
    // passes the reverse: tunnel data, but no transport and no address.
    ZelProtocolStack *s = StackOf(receiver);
    s->protocol->ops->ProcessPacket(s->protocol, reinterpret_cast<const char *>(bytes), length, s, t, remote, nullptr);
}

// Filled by position, so the order must match the fields of ZelTransportReceiverPlugIn. The table
// holds no state and is shared by all stacks; StackOf tells them apart by the receiver's address.
const ZelTransportReceiverPlugIn kReceiver = {NewConnection,    StartComplete, SocketClosed, ConnectComplete,
                                              ConnectionClosed, ProcessData,   ProcessPacket};

// Frees the records a vector of pointers owns, then the vector. Every entry must be a T allocated
// from this allocator, as sizeof(T) is the size given back. The destroy function releases what a
// record owns; NULL stands for a record with nothing to release.
template <class T>
void FreeRecords(ZelVector_ZelVoidPtr *v, ZelAllocator *a, void (*destroy)(T *))
{
    for (void **p = v->begin; p != v->end; ++p) {
        if (destroy != nullptr) destroy(static_cast<T *>(*p));
        ZelAllocatorDeallocate(a, *p, sizeof(T));
    }
    ZelVector_ZelVoidPtrDestruct(v);
}

} // namespace

extern "C" {

// ---- stack connections ----

ZelStackConnection *ZelStackConnectionConstructInbound(ZelStackConnection *c, ZelProtocolStack *s, ZelTransport *plugIn,
                                                       ZelTransportSocket *socket, ZelTransportConnection *connection)
{
    *c = ZelStackConnection{};
    c->state = ZEL_STACKCONNECTION_New;
    c->creationTime = ZelTimeGetCurrentMonotonicTime();
    c->stack = s;
    c->plugIn = plugIn;
    c->socket = socket;
    c->socketCalls = socket->plugIn;
    c->connection = connection;
    // The remote is NULL because it is not known until a message names it. Without a stream the
    // result is NULL and the caller gives back the memory; the transport's connection is not
    // destroyed here, as the transport made it.
    c->stream = s->protocol->ops->StreamConstruct(s->protocol, c, nullptr);
    return c->stream != nullptr ? c : nullptr;
}

// Reports through status: 0 for a failure, 1 for a connection that is up already, 2 for one still
// pending, whose outcome comes later through ConnectComplete. On failure the caller still owns the
// memory of c, while a connection created here has been destroyed.
ZelStackConnection *ZelStackConnectionConstructOutbound(ZelStackConnection *c, ZelProtocolStack *s, ZelTransport *plugIn,
                                                        ZelTransportSocket *socket, ZelRemoteEntity *remote,
                                                        const ZelTransportAddress *address, ZelInt *status)
{
    *c = ZelStackConnection{};
    // State, remote and stack are set before CreateConnection, because that call gives c to the
    // transport as its context and ConnectComplete reads the state and the remote from it.
    c->state = ZEL_STACKCONNECTION_Bound;
    c->creationTime = ZelTimeGetCurrentMonotonicTime();
    c->remote = remote;
    c->stack = s;
    c->plugIn = plugIn;
    c->socket = socket;
    c->socketCalls = socket->plugIn;
    ZelInt completed = ZEL_TRANSPORT_COMPLETED_Failed;
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
    c->connection = socket->plugIn->CreateConnection(socket, address, c, &completed, &st);
    // The transport may return a connection object and still report a failure, so both are
    // checked, and the object is destroyed in that case.
    if (c->connection == nullptr || completed == ZEL_TRANSPORT_COMPLETED_Failed) {
        if (c->connection != nullptr) socket->plugIn->DestroyConnection(socket, c->connection);
        ZEL_LOG_ERROR(Signaling(), kFile, "Could not create connection to %s", ZelStringCStr(&remote->name));
        *status = 0;
        return nullptr;
    }
    c->stream = s->protocol->ops->StreamConstruct(s->protocol, c, remote);
    if (c->stream == nullptr) {
        socket->plugIn->DestroyConnection(socket, c->connection);
        *status = 0;
        return nullptr;
    }
    *status = completed == ZEL_TRANSPORT_COMPLETED_Pending ? 2 : 1;
    return c;
}

ZelBool ZelStackConnectionSend(ZelStackConnection *c, const char *bytes, ZelUint length)
{
    return c->stream->ops->Send(c->stream, c->connection, c->plugIn, bytes, length);
}

void ZelStackConnectionProcessData(ZelStackConnection *c, const ZelUint8 *bytes, ZelUint length)
{
    c->stream->ops->ProcessData(c->stream, bytes, length);
}

// The transport's connection goes first, so the stream is still there while the transport lets go
// of it. Both pointers are used unchecked, so this is for a fully constructed connection only.
void ZelStackConnectionDestruct(ZelStackConnection *c)
{
    c->socketCalls->DestroyConnection(c->socket, c->connection);
    c->stream->ops->Destruct(c->stream);
}

// ---- the stack ----

ZelProtocolStack *ZelProtocolStackConstruct(ZelProtocolStack *s, ZelProtocolStackProtocol *protocol, ZelTimerManager *timerManager,
                                            void *requestHandlerData, ZelAllocator *allocator)
{
    // Recursive because code called under the lock may come back into the stack on the same
    // thread. The tunnel factory in ZelProtocolStackCreateRemote, for one, runs with the mutex
    // held.
    if (ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    s->state = ZEL_PROTOCOLSTACK_Stopped;
    ZelVector_ZelVoidPtrConstruct(&s->transports, allocator);
    ZelVector_ZelVoidPtrConstruct(&s->sockets, allocator);
    ZelVector_ZelVoidPtrConstruct(&s->tunnels, allocator);
    s->oldestNew = s->newestNew = nullptr;
    s->receiver = &kReceiver;
    s->protocol = protocol;
    s->timerManager = timerManager;
    s->allocator = allocator;
    s->requestHandler = nullptr;
    s->requestHandlerData = requestHandlerData;
    s->transportCallbacks = 0;
    s->deletesQueued = 0;
    s->deletesDone = 0;
    // Counts the steps that succeeded, so a failure undoes exactly those, in reverse. If the node
    // pool cannot be made, built is 3: the transaction pool, the delete queue and the map are
    // destroyed, the timer pool and the thread are not. A new step needs its own count and a
    // matching line below.
    int built = 0;
    bool ok = ZelUnordered_ZelString__ZelVoidPtrConstruct(&s->remotes, ZelStringHash, 0, allocator, allocator) != nullptr;
    if (ok) ++built;
    ok = ok && ZelQueueConstruct(&s->deleteQueue, 16, allocator) != nullptr;
    if (ok) ++built;
    ok = ok && ZelPoolAllocatorConstruct(&s->transactionPool, allocator, allocator, sizeof(ZelTransaction), 56) != nullptr;
    if (ok) ++built;
    ok = ok && ZelPoolAllocatorConstruct(&s->nodePool, allocator, allocator,
                                         static_cast<ZelUint>(ZelTransactionManagerGetNodeSize()), 256) != nullptr;
    if (ok) ++built;
    ok = ok && ZelPoolAllocatorConstruct(&s->timerPool, allocator, allocator, sizeof(ZelTimer), 146) != nullptr;
    if (ok) ++built;
    ok = ok && ZelThreadConstruct(&s->deleteThread, "DeleteRemotes", ZelThreadGetPriorityNormal(), 0, DeleteRemotes, s) != nullptr;
    if (ok) ++built;
    // Started last, since the thread uses the queue and the counters from its first moment. If the
    // start fails, built is already 6 and the thread object is destroyed without a join.
    ok = ok && ZelThreadStart(&s->deleteThread);
    if (ok) return s;
    if (built >= 6) ZelThreadDestruct(&s->deleteThread);
    if (built >= 5) ZelPoolAllocatorDestruct(&s->timerPool);
    if (built >= 4) ZelPoolAllocatorDestruct(&s->nodePool);
    if (built >= 3) ZelPoolAllocatorDestruct(&s->transactionPool);
    if (built >= 2) ZelQueueDestruct(&s->deleteQueue);
    if (built >= 1) ZelUnordered_ZelString__ZelVoidPtrDestruct(&s->remotes);
    ZelMutexDestruct(&s->mutex);
    return nullptr;
}

void ZelProtocolStackDestruct(ZelProtocolStack *s)
{
    if (s->state != ZEL_PROTOCOLSTACK_Stopped) ZelProtocolStackStop(s);
    // A remote released before the end may still be waiting for the delete thread, whose stop of
    // it flushes what it collected and lets go of its connections: that must happen while their
    // sockets are there.
    const ZelUint32 queued = __atomic_load_n(&s->deletesQueued, __ATOMIC_ACQUIRE);
    while (__atomic_load_n(&s->deletesDone, __ATOMIC_ACQUIRE) < queued) ZelThreadSleep(1000000);
    // Sockets go first: a transport may still be closing a connection of the stack, and what
    // that releases goes through the delete thread, which must still run.
    for (void **p = s->sockets.begin; p != s->sockets.end; ++p) {
        // The record leads to its transport's registration, which is why the registrations are
        // freed only after the sockets.
        auto *record = static_cast<ZelProtocolStackSocket *>(*p);
        ZelTransport *t = record->transport->plugIn;
        t->plugIn->DestroySocket(t, record->socket);
        ZelStringDestruct(&record->localName);
        ZelAllocatorDeallocate(s->allocator, record, sizeof(ZelProtocolStackSocket));
    }
    ZelVector_ZelVoidPtrDestruct(&s->sockets);
    // A connection's close still running on a socket thread (it took its remote before the stop)
    // ends with the stack's mutex and delete queue still there.
    while (__atomic_load_n(&s->transportCallbacks, __ATOMIC_ACQUIRE) != 0) ZelThreadSleep(1000000);
    // From here on a push is refused, and a remote released now is deleted on the releasing
    // thread. The join returns after the entries already queued have been deleted.
    ZelQueueStop(&s->deleteQueue);
    ZelThreadJoin(&s->deleteThread);
    // What is still in the map has references that were not released. Such remotes are reported,
    // not deleted.
    const ZelUint left = ZelUnordered_ZelString__ZelVoidPtrSize(&s->remotes);
    if (left != 0) ZEL_LOG_WARNING(ZelProtocolStackGetObjectsLogCategory(), kFile, "Remotes not deleted: %u", left);
    FreeRecords<ZelProtocolStackTunnelConfig>(&s->tunnels, s->allocator,
                                              [](ZelProtocolStackTunnelConfig *t) { ZelStringDestruct(&t->name); });
    FreeRecords<ZelProtocolStackTransport>(&s->transports, s->allocator, nullptr);
    ZelThreadDestruct(&s->deleteThread);
    ZelPoolAllocatorDestruct(&s->timerPool);
    ZelPoolAllocatorDestruct(&s->nodePool);
    ZelPoolAllocatorDestruct(&s->transactionPool);
    ZelQueueDestruct(&s->deleteQueue);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&s->remotes);
    ZelMutexDestruct(&s->mutex);
}

void ZelProtocolStackSetRequestHandler(ZelProtocolStack *s, ZelProtocolStackRequestHandler handler)
{
    s->requestHandler = handler;
}

// Must come before ZelProtocolStackAddSocket for the same transport, which looks the registration
// up. The parameters are copied; the transport itself stays the caller's, as the stack keeps the
// pointer and never destroys the transport.
ZelBool ZelProtocolStackAddTransport(ZelProtocolStack *s, ZelTransport *plugIn, const ZelProtocolStackParams *params)
{
    if (s->state != ZEL_PROTOCOLSTACK_Stopped) return false;
    auto *t = static_cast<ZelProtocolStackTransport *>(ZelAllocatorAllocate(s->allocator, sizeof(ZelProtocolStackTransport)));
    if (t == nullptr) return false;
    t->plugIn = plugIn;
    t->params = *params;
    void *entry = t;
    if (!ZelVector_ZelVoidPtrPushBack(&s->transports, &entry)) {
        ZelAllocatorDeallocate(s->allocator, t, sizeof(ZelProtocolStackTransport));
        return false;
    }
    return true;
}

ZelTransportSocket *ZelProtocolStackAddSocket(ZelProtocolStack *s, const char *localName, ZelTransport *plugIn,
                                              const ZelTransportAddress *local)
{
    if (s->state != ZEL_PROTOCOLSTACK_Stopped) return nullptr;
    ZelProtocolStackTransport *registration = nullptr;
    // The search does not stop at the first match, so of two registrations of one transport the
    // later one, with its parameters, applies.
    for (void **p = s->transports.begin; p != s->transports.end; ++p) {
        if (static_cast<ZelProtocolStackTransport *>(*p)->plugIn == plugIn) registration = static_cast<ZelProtocolStackTransport *>(*p);
    }
    if (registration == nullptr) return nullptr;
    auto *record = static_cast<ZelProtocolStackSocket *>(ZelAllocatorAllocate(s->allocator, sizeof(ZelProtocolStackSocket)));
    if (record == nullptr) return nullptr;
    if (ZelStringConstructCStr(&record->localName, localName, s->allocator) == nullptr) {
        ZelAllocatorDeallocate(s->allocator, record, sizeof(ZelProtocolStackSocket));
        return nullptr;
    }
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    record->transport = registration;
    record->socket = plugIn->plugIn->CreateSocket(plugIn, local, &status);
    void *entry = record;
    // A socket that cannot be recorded is destroyed at once, since ZelProtocolStackDestruct finds
    // sockets only through their records. The socket returned below stays owned by the stack.
    if (record->socket == nullptr || !ZelVector_ZelVoidPtrPushBack(&s->sockets, &entry)) {
        if (record->socket != nullptr) plugIn->plugIn->DestroySocket(plugIn, record->socket);
        ZelStringDestruct(&record->localName);
        ZelAllocatorDeallocate(s->allocator, record, sizeof(ZelProtocolStackSocket));
        return nullptr;
    }
    return record->socket;
}

// Has no check of the state, unlike transports and sockets, so the list is changed under the
// mutex. ZelProtocolStackCreateRemote uses the first entry of the list, so the first tunnel added
// is the one that counts.
ZelBool ZelProtocolStackAddTunnel(ZelProtocolStack *s, const char *name, const ZelProtocolStackParams *params,
                                  ZelProtocolStackTunnelFactory factory)
{
    auto *t = static_cast<ZelProtocolStackTunnelConfig *>(ZelAllocatorAllocate(s->allocator, sizeof(ZelProtocolStackTunnelConfig)));
    if (t == nullptr) return false;
    if (ZelStringConstructCStr(&t->name, name, s->allocator) == nullptr) {
        ZelAllocatorDeallocate(s->allocator, t, sizeof(ZelProtocolStackTunnelConfig));
        return false;
    }
    t->params = *params;
    t->factory = factory;
    void *entry = t;
    ZelMutexLock(&s->mutex);
    const bool ok = ZelVector_ZelVoidPtrPushBack(&s->tunnels, &entry);
    ZelMutexUnlock(&s->mutex);
    if (!ok) {
        ZelStringDestruct(&t->name);
        ZelAllocatorDeallocate(s->allocator, t, sizeof(ZelProtocolStackTunnelConfig));
    }
    return ok;
}

ZelBool ZelProtocolStackStart(ZelProtocolStack *s)
{
    if (s->state != ZEL_PROTOCOLSTACK_Stopped) return false;
    for (void **p = s->sockets.begin; p != s->sockets.end; ++p) {
        // A pending asynchronous start is awaited here: StartComplete never reaches the stack.
        (void)ZelTransportSocketStart(static_cast<ZelProtocolStackSocket *>(*p)->socket, &s->receiver, nullptr);
    }
    s->state = ZEL_PROTOCOLSTACK_Started;
    return true;
}

void ZelProtocolStackStop(ZelProtocolStack *s)
{
    if (s->state == ZEL_PROTOCOLSTACK_Stopped) return;
    // Sockets are stopped before the lists are emptied, so that the transports do not keep adding
    // connections to what is being cleared.
    for (void **p = s->sockets.begin; p != s->sockets.end; ++p) {
        ZelTransportSocket *socket = static_cast<ZelProtocolStackSocket *>(*p)->socket;
        socket->plugIn->Stop(socket);
    }
    for (;;) {
        ZelMutexLock(&s->mutex);
        // One connection per turn: it is marked and unlinked under the mutex and freed outside it,
        // then the head of the list is read afresh.
        ZelStackConnection *c = s->oldestNew;
        if (c != nullptr) {
            c->state = ZEL_STACKCONNECTION_Closed;
            Unlink(s, c);
        }
        ZelMutexUnlock(&s->mutex);
        if (c == nullptr) break;
        FreeConnection(s, c);
    }
    std::vector<ZelRemoteEntity *> remotes; // scratch: stopped outside the lock
    ZelMutexLock(&s->mutex);
    const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&s->remotes);
    for (ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrBegin(&s->remotes);
         !ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end); it = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(&it)) {
        auto *r = static_cast<ZelRemoteEntity *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
        // Keeps each remote alive from the unlock until it has been stopped below. They are
        // gathered first because a release may erase from the map, which must not happen while it
        // is being iterated.
        ZelRemoteEntityAddReference_(r);
        // Either slot may be empty. Once Released, a connection is ignored by ConnectComplete and
        // ProcessData, and ConnectionClosed leaves it alone; the remote's own stop disposes of it.
        for (ZelStackConnection *c : {r->outbound, r->inbound}) {
            if (c != nullptr && c->state == ZEL_STACKCONNECTION_Bound) c->state = ZEL_STACKCONNECTION_Released;
        }
        remotes.push_back(r);
    }
    ZelMutexUnlock(&s->mutex);
    for (ZelRemoteEntity *r : remotes) {
        // The stop comes first, as the release may give up the last reference. The delete thread
        // then stops the same remote again, so ZelRemoteEntityStop_ has to cope with a second
        // call.
        ZelRemoteEntityStop_(r);
        ZelProtocolStackReleaseRemote_(s, r);
    }
    s->state = ZEL_PROTOCOLSTACK_Stopped;
}

// Finds the remote named uri or, if create is set, makes it. No transport means a tunnel; no
// address means that it is read from uri. A remote that is returned carries a reference the caller
// has to release. NULL means not found, or that it could not be made.
ZelRemoteEntity *ZelProtocolStackCreateRemote(ZelProtocolStack *s, const char *uri, ZelBool create, ZelTransport *plugIn,
                                              const ZelTransportAddress *address, void *tunnelData)
{
    ZelMutexLock(&s->mutex);
    if (ZelRemoteEntity *r = FindRemote(s, uri)) {
        ZelRemoteEntityAddReference_(r);
        ZelMutexUnlock(&s->mutex);
        // An existing remote takes the new address only when both transport and address are given.
        // The reference added above keeps it alive, so this can run without the mutex.
        if (plugIn != nullptr && address != nullptr) ZelRemoteEntitySetAddress(r, address);
        return r;
    }
    if (!create) {
        ZelMutexUnlock(&s->mutex);
        return nullptr;
    }
    ZelRemoteEntity *r = nullptr;
    if (plugIn == nullptr) {
        if (ZelVector_ZelVoidPtrEmpty(&s->tunnels)) {
            ZelMutexUnlock(&s->mutex);
            ZEL_LOG_ERROR(Signaling(), kFile, "Could not initiate connection. Tunnel mode not configured.");
            return nullptr;
        }
        auto *config = static_cast<ZelProtocolStackTunnelConfig *>(s->tunnels.begin[0]);
        // The remote is in the map before it has a tunnel, because the factory needs it as an
        // argument. The mutex is held until the tunnel is set or the remote is gone, so no other
        // thread can look up a half-made one.
        r = NewRemote(s, uri, ZelStringCStr(&config->name), &config->params, nullptr, nullptr, nullptr);
        if (r != nullptr) {
            ZelRemoteEntityTunnel *tunnel = config->factory(r, tunnelData, s->allocator);
            if (tunnel != nullptr) {
                ZelRemoteEntitySetTunnel(r, tunnel);
            } else {
                // Erased before the destruct, since the key is the remote's own name. It was never
                // handed out, so it is taken down right here and not through the delete thread.
                ZelUnordered_ZelString__ZelVoidPtrEraseKey(&s->remotes, &r->name);
                ZelRemoteEntityStop_(r);
                ZelRemoteEntityDestruct(r);
                ZelAllocatorDeallocate(s->allocator, r, sizeof(ZelRemoteEntity));
                r = nullptr;
            }
        }
        ZelMutexUnlock(&s->mutex);
        return r;
    }
    ZelTransportAddress built;
    const ZelTransportAddress *to = address;
    bool ownAddress = false;
    if (to == nullptr) {
        const ZelSizeT length = std::strlen(uri);
        // A transport with its own address syntax reads uri itself; for the others uri is read as
        // a socket address and wrapped for the transport. ownAddress records that built holds an
        // address which must be destructed before returning.
        if (plugIn->plugIn->ConstructAddressFromString != nullptr) {
            ownAddress = plugIn->plugIn->ConstructAddressFromString(plugIn, &built, uri, length) != nullptr;
        } else {
            ZelSocketAddress sa;
            ownAddress = ZelSocketAddressConstructFromStringLen(&sa, uri, length) != nullptr &&
                         ZelTransportAddressConstructFromSocketAddress(&built, plugIn, &sa) != nullptr;
        }
        if (!ownAddress) {
            ZelMutexUnlock(&s->mutex);
            ZEL_LOG_ERROR(Signaling(), kFile, "Could not create address: %s", uri);
            return nullptr;
        }
        to = &built;
    }
    ZelProtocolStackSocket *record = nullptr;
    // Takes the first socket that belongs to the address's transport and supports the address. A
    // transport without IsAddressSupported is taken to support every address.
    for (void **p = s->sockets.begin; p != s->sockets.end && record == nullptr; ++p) {
        auto *candidate = static_cast<ZelProtocolStackSocket *>(*p);
        ZelTransportSocket *socket = candidate->socket;
        if (candidate->transport->plugIn == ZelTransportAddressGetTransport(to) &&
            (socket->plugIn->IsAddressSupported == nullptr || socket->plugIn->IsAddressSupported(socket, to)))
            record = candidate;
    }
    if (record == nullptr) {
        ZelMutexUnlock(&s->mutex);
        ZEL_LOG_ERROR(Signaling(), kFile, "Could not initiate connection. Transport %s (%s) not registered with signaling stack.",
                      plugIn->plugIn->GetName(plugIn), plugIn->plugIn->GetType(plugIn));
    } else {
        r = NewRemote(s, uri, ZelStringCStr(&record->localName), &record->transport->params, plugIn, record->socket, to);
        ZelMutexUnlock(&s->mutex);
    }
    // Only an address built here is destructed, never the caller's. As built ends with this call,
    // the remote's construction must have taken what it needs from it by now.
    if (ownAddress) ZelTransportAddressDestruct(&built);
    return r;
}

ZelRemoteEntity *ZelProtocolStackCreateRemoteForAddress(ZelProtocolStack *s, const char *uri, ZelTransport *plugIn,
                                                        const ZelTransportAddress *address)
{
    return ZelProtocolStackCreateRemote(s, uri, true, plugIn, address, nullptr);
}

ZelRemoteEntity *ZelProtocolStackCreateRemoteForTunnel(ZelProtocolStack *s, const char *uri, void *tunnelData)
{
    return ZelProtocolStackCreateRemote(s, uri, true, nullptr, nullptr, tunnelData);
}

// Called with the name a message carries, to find the remote the connection speaks for. A bound
// connection gets its own remote whatever the name says; a released or closed one gets NULL. A
// remote that is returned carries a reference for the caller to release.
ZelRemoteEntity *ZelProtocolStackGetRemote(ZelProtocolStack *s, const char *uri, ZelStackConnection *c)
{
    ZelMutexLock(&s->mutex);
    if (c->state == ZEL_STACKCONNECTION_Bound) {
        ZelRemoteEntity *r = c->remote;
        ZelRemoteEntityAddReference_(r);
        ZelMutexUnlock(&s->mutex);
        return r;
    }
    if (c->state != ZEL_STACKCONNECTION_New) {
        ZelMutexUnlock(&s->mutex);
        return nullptr;
    }
    ZelRemoteEntity *r = FindRemote(s, uri);
    if (r != nullptr) {
        // A connection that names an existing remote takes its place only when it comes from the
        // same IP address as the remote's inbound connection; otherwise it is closed. The name
        // written in a message is not an identity.
        ZelStackConnection *current = r->inbound;
        bool same = current == nullptr;
        if (!same) {
            ZelTransportAddress a, b;
            const bool gotA = current->connection->plugIn->GetRemoteAddress(current->connection, &a);
            const bool gotB = c->connection->plugIn->GetRemoteAddress(c->connection, &b);
            // Only the IP addresses are compared: one host connecting from port 5000 and again
            // from port 6000 counts as the same. If either address cannot be read, same stays
            // false and the new connection is refused.
            if (gotA && gotB) {
                ZelIpAddress ipA = ZelTransportAddressGetAddress(&a)->ip;
                ZelIpAddress ipB = ZelTransportAddressGetAddress(&b)->ip;
                same = ZelIpAddressEqual(&ipA, &ipB);
            }
            if (gotA) ZelTransportAddressDestruct(&a);
            if (gotB) ZelTransportAddressDestruct(&b);
        }
        if (!same) {
            ZEL_LOG_WARNING(Signaling(), kFile, "Connection naming %s comes from another address. Closing.", uri);
            Unlink(s, c);
            c->state = ZEL_STACKCONNECTION_Closed;
            ZelMutexUnlock(&s->mutex);
            // The connection is not freed here, because its data is still being processed further
            // up the call. It is now Closed, unlinked and without a remote, which is the
            // combination ConnectionClosed recognizes and frees.
            if (c->connection->plugIn->ShutDown != nullptr) c->connection->plugIn->ShutDown(c->connection);
            return nullptr;
        }
        ZelRemoteEntityAddReference_(r);
    } else {
        ZelProtocolStackSocket *record = nullptr;
        // The socket the connection came in on decides the local name and the parameters of the
        // new remote, so that socket's record is looked up first.
        for (void **p = s->sockets.begin; p != s->sockets.end; ++p) {
            if (static_cast<ZelProtocolStackSocket *>(*p)->socket == c->socket) record = static_cast<ZelProtocolStackSocket *>(*p);
        }
        if (record != nullptr) {
            r = NewRemote(s, uri, ZelStringCStr(&record->localName), &record->transport->params, record->transport->plugIn,
                          record->socket, nullptr);
        }
        // Nothing about the connection has changed yet: it stays New and listed, so a later
        // message can try again and the limit on silent connections still applies to it.
        if (r == nullptr) {
            ZelMutexUnlock(&s->mutex);
            return nullptr;
        }
    }
    // Off the list before it is Bound: what stays listed is closed by age in NewConnection and
    // freed by the stop, neither of which may happen to a bound connection.
    Unlink(s, c);
    c->state = ZEL_STACKCONNECTION_Bound;
    c->remote = r;
    ZelStackConnection *replaced = ZelRemoteEntitySetInboundConnection(r, c);
    ZelTransactionManagerCountConnection(&r->transactions);
    // The remote gives back the inbound connection it held before, and this call now has to free
    // it. Marked Closed under the mutex and with its remote still set, it is left alone by a
    // ConnectionClosed arriving meanwhile.
    if (replaced != nullptr) replaced->state = ZEL_STACKCONNECTION_Closed;
    ZelMutexUnlock(&s->mutex);
    if (replaced != nullptr) FreeConnection(s, replaced);
    return r;
}

void ZelProtocolStackProcessPacketFromTunnel(ZelProtocolStack *s, const char *text, void *tunnelData)
{
    ZEL_LOG_DEBUG(Signaling(), kFile, "Message received over tunnel");
    s->protocol->ops->ProcessPacket(s->protocol, text, static_cast<ZelUint>(std::strlen(text)), s, nullptr, nullptr, tunnelData);
}

void ZelProtocolStackRetainRemote_(ZelProtocolStack *s, ZelRemoteEntity *r)
{
    ZelMutexLock(&s->mutex);
    ZelRemoteEntityAddReference_(r);
    ZelMutexUnlock(&s->mutex);
}

void ZelProtocolStackReleaseRemote_(ZelProtocolStack *s, ZelRemoteEntity *r)
{
    ZelMutexLock(&s->mutex);
    // A remote that is not in the map under its own name has had its last release already, and
    // nothing is left to do. The check reads r->name, so r itself must still exist.
    if (FindRemoteByKey(s, &r->name) != r) {
        ZelMutexUnlock(&s->mutex);
        return;
    }
    if (!ZelRemoteEntityRemoveReference_(r)) {
        ZelMutexUnlock(&s->mutex);
        return;
    }
    // Erased under the same lock in which the last reference went, so no lookup can find the
    // remote and add a reference in between. From here on the name is free for a new remote.
    ZelUnordered_ZelString__ZelVoidPtrEraseKey(&s->remotes, &r->name);
    for (ZelStackConnection *c : {r->outbound, r->inbound}) {
        if (c != nullptr && c->state == ZEL_STACKCONNECTION_Bound) c->state = ZEL_STACKCONNECTION_Released;
    }
    ZelMutexUnlock(&s->mutex);
    // Deletion happens on the "DeleteRemotes" thread, also when the last reference goes inside a
    // callback of the remote itself.
    // Once the stack's end has closed that queue, the remote (stopped with the stack, so none of
    // its callbacks runs any more) goes here: a transport's close still running on a socket
    // thread can be the last to let go of it.
    __atomic_add_fetch(&s->deletesQueued, 1, __ATOMIC_ACQ_REL);
    // Counted before the push, so deletesDone can never run ahead of deletesQueued. If the push is
    // refused, the count is taken back, because a deletion on this thread does not add to
    // deletesDone and the stack's end would wait for it forever.
    if (!ZelQueuePush(&s->deleteQueue, r)) {
        __atomic_sub_fetch(&s->deletesQueued, 1, __ATOMIC_ACQ_REL);
        DeleteRemote(s, r);
    }
}

// Remotes waiting for the delete thread are not included, as they leave the map before they are
// queued.
ZelSizeT ZelProtocolStackGetRemoteCount(ZelProtocolStack *s)
{
    ZelMutexLock(&s->mutex);
    const ZelSizeT n = ZelUnordered_ZelString__ZelVoidPtrSize(&s->remotes);
    ZelMutexUnlock(&s->mutex);
    return n;
}

} // extern "C"
