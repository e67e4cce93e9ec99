// The transport plug-in tables, the synchronous start of a socket, and the transport manager.
#include "Transport/ZelTransport.h"

#include <cstddef>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Utils/ZelString.h"

extern "C" {
// Fills the plug-in tables through which transports, sockets, connections and receivers are
// called, turns an asynchronous socket start into a blocking one, and keeps a registry of
// transports by type text. A blocking start raises a flag in the socket, calls StartAsync and, if
// that is pending, sleeps on the socket's semaphore until the completion stores its result and
// releases it. With the flag down, the same completion goes to the receiver's StartComplete
// instead. Registry lookups and changes run under the manager's mutex, and the process-wide
// manager can be had only between ZelTransportManagerInitialize and
// ZelTransportManagerUninitialize.
ZelInt zelTransportManagerLogCategory = -1;
}

namespace {

constexpr const char *kFile = "Transport/ZelTransport";

// The objects reach their tables through their first member.
static_assert(offsetof(ZelTransport, plugIn) == 0);
static_assert(offsetof(ZelTransportSocket, plugIn) == 0);
static_assert(offsetof(ZelTransportConnection, plugIn) == 0);
// Pins the enum's size, so that a build option such as short enums stops the compilation instead
// of quietly changing what GetStatus returns.
static_assert(sizeof(ZelTransportConnectionStatus) == 4);

// The process-wide manager and whether it is built.
ZelTransportManager g_manager;
// Raised only after g_manager is fully constructed and lowered before it is destructed; the
// contents of g_manager count only while this is true.
bool g_managerBuilt = false;

using Map = ZelUnordered_ZelString__ZelVoidPtr;

// The registry key of a transport: its type text on the registry's allocator.
bool MakeKey(ZelTransportManager *m, const char *type, ZelString *key)
{
    // A null type becomes empty text, so the string constructor is never handed null. On false
    // there is no key to destruct, which is why the callers return at once.
    return ZelStringConstructCStr(key, type != nullptr ? type : "", m->registry.list.allocator) != nullptr;
}

// Asked anew at registration and at unregistration, so a transport has to give the same text both
// times or its entry will not be found again.
const char *TypeOf(ZelTransport *t) { return t->plugIn->GetType(t); }

} // namespace

extern "C" {

ZelBool ZelTransportAnswerTrue(ZelTransport *) { return true; }
ZelBool ZelTransportAnswerFalse(ZelTransport *) { return false; }

// The initialiser list is positional and must follow the member order of the struct. The last four
// parameters share one function type, as do getType and getName, so the compiler does not notice
// if a caller swaps them.
ZelTransportPlugIn *ZelTransportPlugInConstruct(
    ZelTransportPlugIn *p, ZelTransportCreateSocketFn createSocket, ZelTransportCreateSocketPairFn createSocketPair,
    ZelTransportDestroySocketFn destroySocket, ZelTransportConstructAddressFn constructAddress,
    ZelTransportConstructAddressFromSocketAddressFn constructAddressFromSocketAddress,
    ZelTransportConstructAddressFromStringFn constructAddressFromString,
    ZelTransportCopyAddressPlugInDataFn copyAddressPlugInData,
    ZelTransportDestructAddressPlugInDataFn destructAddressPlugInData, ZelTransportGetAddressStringFn getAddressString,
    ZelTransportGetTextFn getType, ZelTransportGetTextFn getName, ZelTransportGetBoolFn isReliable,
    ZelTransportGetBoolFn isDatagram, ZelTransportGetBoolFn preservesMessageBoundaries, ZelTransportGetBoolFn isRelayed)
{
    *p = ZelTransportPlugIn{createSocket,      createSocketPair,           destroySocket,
                            constructAddress,  constructAddressFromSocketAddress, constructAddressFromString,
                            copyAddressPlugInData, destructAddressPlugInData, getAddressString,
                            getType,           getName,                    isReliable,
                            isDatagram,        preservesMessageBoundaries, isRelayed};
    return p;
}

// Start may be null if StartAsync is given, since ZelTransportSocketStart falls back to Start only
// when StartAsync is null. The three getters share one type and so do the three setters, so their
// order needs care at the call.
ZelTransportSocketPlugIn *ZelTransportSocketPlugInConstruct(
    ZelTransportSocketPlugIn *p, ZelTransportSocketStartFn start, ZelTransportSocketStartAsyncFn startAsync,
    ZelTransportSocketStopFn stop, ZelTransportSocketCreateConnectionFn createConnection,
    ZelTransportSocketDestroyConnectionFn destroyConnection, ZelTransportSocketGetLocalAddressFn getLocalAddress,
    ZelTransportSocketGetIntFn getSendBufferSize, ZelTransportSocketSetIntFn setSendBufferSize,
    ZelTransportSocketGetIntFn getReceiveBufferSize, ZelTransportSocketSetIntFn setReceiveBufferSize,
    ZelTransportSocketGetIntFn getPrecedence, ZelTransportSocketSetIntFn setPrecedence,
    ZelTransportSocketIsAddressSupportedFn isAddressSupported)
{
    *p = ZelTransportSocketPlugIn{start,           startAsync,        stop,
                                  createConnection, destroyConnection, getLocalAddress,
                                  getSendBufferSize, setSendBufferSize, getReceiveBufferSize,
                                  setReceiveBufferSize, getPrecedence, setPrecedence,
                                  isAddressSupported};
    return p;
}

// Getters and setters alternate here, which lets the compiler catch a getter exchanged with its
// setter, but not, say, the send buffer pair exchanged with the receive buffer pair, or getFlag
// with isSecure.
ZelTransportConnectionPlugIn *ZelTransportConnectionPlugInConstruct(
    ZelTransportConnectionPlugIn *p, ZelTransportConnectionGetStatusFn getStatus, ZelTransportConnectionShutDownFn shutDown,
    ZelTransportConnectionSendFn send, ZelTransportConnectionSendMsgFn sendMsg,
    ZelTransportConnectionGetAddressFn getLocalAddress, ZelTransportConnectionGetAddressFn getRemoteAddress,
    ZelTransportConnectionGetRemoteAddressStrFn getRemoteAddressStr, ZelTransportConnectionGetIntFn getSendBufferSize,
    ZelTransportConnectionSetIntFn setSendBufferSize, ZelTransportConnectionGetIntFn getReceiveBufferSize,
    ZelTransportConnectionSetIntFn setReceiveBufferSize, ZelTransportConnectionGetIntFn getPrecedence,
    ZelTransportConnectionSetIntFn setPrecedence, ZelTransportConnectionGetBoolFn getFlag,
    ZelTransportConnectionSetBoolFn setFlag, ZelTransportConnectionGetBoolFn isSecure,
    ZelTransportConnectionSetBoolFn setSecure)
{
    *p = ZelTransportConnectionPlugIn{getStatus,         shutDown,         send,          sendMsg,
                                      getLocalAddress,   getRemoteAddress, getRemoteAddressStr,
                                      getSendBufferSize, setSendBufferSize, getReceiveBufferSize,
                                      setReceiveBufferSize, getPrecedence, setPrecedence, getFlag,
                                      setFlag,           isSecure,         setSecure};
    return p;
}

// All seven callbacks have different signatures, so arguments in the wrong order do not compile.
ZelTransportReceiverPlugIn *ZelTransportReceiverPlugInConstruct(
    ZelTransportReceiverPlugIn *p, ZelTransportReceiverNewConnectionFn newConnection,
    ZelTransportReceiverStartCompleteFn startComplete, ZelTransportReceiverSocketClosedFn socketClosed,
    ZelTransportReceiverConnectCompleteFn connectComplete, ZelTransportReceiverConnectionClosedFn connectionClosed,
    ZelTransportReceiverProcessDataFn processData, ZelTransportReceiverProcessPacketFn processPacket)
{
    *p = ZelTransportReceiverPlugIn{newConnection,    startComplete, socketClosed, connectComplete,
                                    connectionClosed, processData,   processPacket};
    return p;
}

ZelTransportSocket *ZelTransportSocketConstructBase(ZelTransportSocket *s, const ZelTransportSocketPlugIn *plugIn)
{
    // Made first because it is the one step that can fail; on failure the other members are left
    // unwritten and there is nothing to undo.
    if (ZelSemaphoreConstruct(&s->startSemaphore, 0) == nullptr) return nullptr;
    s->plugIn = plugIn;
    s->startStatus = ZEL_SOCKETSTATUS_Ok;
    // Zero sends a completion to the receiver, so a caller that uses StartAsync directly needs no
    // preparation.
    s->waitingForStart = 0;
    s->startResult = 0;
    return s;
}

// The semaphore is the only thing the common head has to release; the table is merely pointed at
// and is left alone.
void ZelTransportSocketDestructBase(ZelTransportSocket *s) { ZelSemaphoreDestruct(&s->startSemaphore); }

ZelBool ZelTransportSocketStart(ZelTransportSocket *s, ZelTransportReceiver *receiver, ZelSocketStatus *status)
{
    ZelSocketStatus local = ZEL_SOCKETSTATUS_Ok;
    // Gives the code below a valid place to write, so no later step has to test for null.
    if (status == nullptr) status = &local;
    if (s->plugIn->StartAsync == nullptr) return s->plugIn->Start(s, receiver, status);

    // The flag is read by the completion on the transport's thread. Once StartAsync may have armed
    // delivery, the receiver may destroy the socket at any moment, so whoever ends the wait clears
    // the flag: the transport before it arms delivery (completed at once), or the completion before
    // it wakes us (pending). Only a failed start, which armed nothing, leaves it to us.
    __atomic_store_n(&s->waitingForStart, 1, __ATOMIC_SEQ_CST);
    // Preset to a value other than Pending, so a StartAsync that succeeds without writing it is
    // taken as finished and is not waited for.
    ZelInt completed = ZEL_TRANSPORT_COMPLETED_Failed;
    // The completion may run on another thread before this call returns. The semaphore then
    // already stands at 1 and the acquire below passes without blocking, so the wake-up is not
    // lost.
    const ZelBool result = s->plugIn->StartAsync(s, receiver, &completed, status);
    if (!result) {
        __atomic_store_n(&s->waitingForStart, 0, __ATOMIC_SEQ_CST);
        return false;
    }
    // Tests the local variable and not the socket, which the receiver may have destroyed by now.
    // With Done (1) the function returns here, and the status is whatever StartAsync wrote.
    if (completed != ZEL_TRANSPORT_COMPLETED_Pending) return true;
    // The semaphore orders the completion's stores before these loads.
    ZelSemaphoreAcquire_(&s->startSemaphore);
    *status = s->startStatus;
    // Pending says nothing about the outcome: a start that was pending and then failed returns
    // false here, with its reason in status.
    return __atomic_load_n(&s->startResult, __ATOMIC_ACQUIRE) != 0;
}

void ZelTransportSocketStartDelivering(ZelTransportSocket *s)
{
    // If StartAsync was called directly, the flag is already 0 and this store changes nothing.
    __atomic_store_n(&s->waitingForStart, 0, __ATOMIC_SEQ_CST);
}

void ZelTransportSocketStartComplete(ZelTransportSocket *s, ZelTransportReceiver *receiver, ZelBool success,
                                     ZelSocketStatus status)
{
    // Zero means that no synchronous starter is waiting. The outcome then goes to the receiver, or
    // is dropped if there is no receiver, table or StartComplete slot.
    if (__atomic_load_n(&s->waitingForStart, __ATOMIC_SEQ_CST) == 0) {
        if (receiver != nullptr && *receiver != nullptr && (*receiver)->StartComplete != nullptr)
            (*receiver)->StartComplete(receiver, s, success, status);
        return;
    }
    // Status and result must both be stored before the release below, because the starter reads
    // them as soon as it wakes.
    s->startStatus = status;
    __atomic_store_n(&s->startResult, success ? 1 : 0, __ATOMIC_RELEASE);
    __atomic_store_n(&s->waitingForStart, 0, __ATOMIC_SEQ_CST);
    ZelSemaphoreRelease_(&s->startSemaphore);
}

ZelTransportManager *ZelTransportManagerConstruct(ZelTransportManager *m, ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&m->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&m->registry, ZelStringHash, 0, allocator, allocator) == nullptr) {
        // The mutex already exists at this point, so it is taken down again to leave the failed
        // manager with nothing to destruct.
        ZelMutexDestruct(&m->mutex);
        return nullptr;
    }
    return m;
}

void ZelTransportManagerDestruct(ZelTransportManager *m)
{
    // Takes the parts down in the reverse order of construction. The mutex is not locked here, so
    // no other thread may still be using the manager.
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&m->registry);
    ZelMutexDestruct(&m->mutex);
}

ZelTransportManager *ZelTransportManagerGetDefault(void) { return g_managerBuilt ? &g_manager : nullptr; }

ZelBool ZelTransportManagerRegisterTransport(ZelTransportManager *m, ZelTransport *t)
{
    const char *type = TypeOf(t);
    ZelPair_ZelString__ZelVoidPtr pair;
    if (!MakeKey(m, type, &pair.first)) return false;
    pair.second = t;
    ZelMutexLock(&m->mutex);
    // The result is held by value, so the checks and the logging below can run after the mutex is
    // released; the node is only compared with null there, not followed.
    ZelUnorderedInsertResult_ZelString__ZelVoidPtr r = ZelUnordered_ZelString__ZelVoidPtrInsert(&m->registry, &pair);
    ZelMutexUnlock(&m->mutex);
    ZelStringDestruct(&pair.first);
    if (r.iterator.node == nullptr) {
        ZEL_LOG_ERROR(zelTransportManagerLogCategory, kFile, "Could not register transport %s", type);
        return false;
    }
    // A node without an insertion means the key was present. If A is registered as "UDP",
    // registering B as "UDP" returns false and A stays; registering A a second time returns false
    // as well.
    if (!r.inserted) {
        ZEL_LOG_WARNING(zelTransportManagerLogCategory, kFile, "Transport %s already registered.", type);
        return false;
    }
    return true;
}

void ZelTransportManagerUnregisterTransport(ZelTransportManager *m, ZelTransport *t)
{
    const char *type = TypeOf(t);
    ZelString key;
    if (!MakeKey(m, type, &key)) return;
    // Held from the lookup through the erase, so that no other thread can change the registry
    // while the iterator is in use.
    ZelMutexLock(&m->mutex);
    ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrFind(&m->registry, &key);
    ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->registry);
    if (ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end)) {
        ZEL_LOG_WARNING(zelTransportManagerLogCategory, kFile, "Unregister failed: type %s not registered", type);
    } else if (ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second != t) {
        // The type text alone is not enough: if A is registered as "UDP", unregistering B, also of
        // type "UDP", must not remove A.
        ZEL_LOG_WARNING(zelTransportManagerLogCategory, kFile,
                        "Unregister failed: Not the transport registered for type %s", type);
    } else {
        ZelUnordered_ZelString__ZelVoidPtrErase(&m->registry, it);
    }
    ZelMutexUnlock(&m->mutex);
    ZelStringDestruct(&key);
}

ZelTransport *ZelTransportManagerGetTransport(ZelTransportManager *m, const char *type)
{
    ZelString key;
    if (!MakeKey(m, type, &key)) return nullptr;
    ZelTransport *found = nullptr;
    ZelMutexLock(&m->mutex);
    ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrFind(&m->registry, &key);
    ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->registry);
    if (!ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end))
        found = static_cast<ZelTransport *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
    // The mutex covers the lookup only. The pointer is used after it is released and the registry
    // does not own the transport, so the caller must make sure the transport lives as long as it
    // is used.
    ZelMutexUnlock(&m->mutex);
    ZelStringDestruct(&key);
    if (found == nullptr)
        ZEL_LOG_ERROR(zelTransportManagerLogCategory, kFile, "No transport registered for type %s", type != nullptr ? type : "");
    return found;
}

ZelBool ZelTransportManagerInitialize(void)
{
    // Comes before the manager is built, so the category is in place for anything the manager
    // logs.
    zelTransportManagerLogCategory = ZelLogRegisterCategory("ZelTransportManager", "The manager of transport plug-ins.");
    if (zelTransportManagerLogCategory == -1) return false;
    // A repeated call keeps the existing manager and its registrations; constructing over it would
    // lose them.
    if (g_managerBuilt) return true;
    if (ZelTransportManagerConstruct(&g_manager, ZelAllocatorGetDefault()) == nullptr) return false;
    g_managerBuilt = true;
    return true;
}

void ZelTransportManagerUninitialize(void)
{
    if (!g_managerBuilt) return;
    // Lowered first, so that ZelTransportManagerGetDefault no longer hands out the manager while
    // it is being destructed. A second call returns at the check above.
    g_managerBuilt = false;
    ZelTransportManagerDestruct(&g_manager);
}

} // extern "C"
