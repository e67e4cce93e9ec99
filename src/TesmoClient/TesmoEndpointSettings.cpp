// The endpoint's log control: filters of its file and console loggers, the application's log
// listener (a sink of its own), the debug log server and the debug overlay of the renderers.
#include "TesmoClient/TesmoEndpointSettings.h"

#include <cstring>
#include <new>

#include "Os/ZelCondition.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoEndpointSettingsInternal.h"
#include "TesmoClient/TesmoLocalRenderer.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoEndpoint";

using tesmo::Locked;

TesmoEndpointImpl *Impl(const TesmoEndpoint *endpoint)
{
    return endpoint == nullptr ? nullptr : static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint));
}

} // namespace

// A record kept for the log listener, with its texts: the log's message buffer bounds the
// message, and file, function and thread names are cut to what fits. `registration` is the
// listener's it was logged for.
struct TesmoEndpointLogEntry_ {
    TesmoLogRecord record;
    ZelUint64 registration;
    char file[160];
    char function[128];
    char threadName[ZEL_THREAD_NAME_SIZE];
    char message[ZEL_LOG_MESSAGE_SIZE];
};

// The sink's records go to the application's listener outside the log's delivery: the sink
// only copies each record into the ring (under the log lock, so in the log's one order), and
// the thread that logged it hands the ring to the listener once it left the log lock
// (ZelLogRunWhenReleased_). One thread delivers at a time, in order; another thread's record
// that comes meanwhile waits in the ring for it, so no thread that logs waits for the listener.
// A record that finds the ring full, one logged on the delivering thread while the listener
// runs there, and those still waiting when the listener is changed or removed are counted as
// dropped: none is handed to a listener it was not logged for.
//
// The relay is not the endpoint's: the sink and each pending delivery hold a use, so that a
// delivery that ends the endpoint (its last handle was the delivery's) or that starts after
// it went finds the relay still there; the endpoint itself is reached through a weak handle.
// Its mutex is held only over the relay's fields, never while logging or calling out.
struct TesmoEndpointLogRelay_ {
    std::atomic<ZelUint> uses;
    ZelAllocator *allocator;
    ZelSharedPtr endpoint; // weak
    ZelMutex mutex;
    ZelCondition delivered; // a delivery to the listener ended
    TesmoEndpointOnLog onLog;
    ZelUint64 registration;  // a new one with each listener (and with its removal)
    ZelUint64 dropped, droppedBefore; // in all, and before the listener now registered
    ZelBool draining;        // a thread hands the ring over
    ZelBool delivering;      // ... and is inside onLog
    ZelThreadId drainer;
    ZelUint64 deliveringRegistration;
    ZelUint first, count;
    TesmoEndpointLogEntry_ current; // the one being delivered
    TesmoEndpointLogEntry_ ring[TESMO_ENDPOINT_LOG_BACKLOG];
};

namespace {

constexpr ZelUint kBacklog = TESMO_ENDPOINT_LOG_BACKLOG;
using Relay = TesmoEndpointLogRelay_;

const char *CopyText(char *to, std::size_t size, const char *text)
{
    if (text == nullptr) return nullptr;
    std::size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(to, text, n);
    to[n] = '\0';
    return to;
}

void CopyEntry(TesmoEndpointLogEntry_ *to, const TesmoLogRecord *record, ZelUint64 registration)
{
    to->record = *record;
    to->registration = registration;
    to->record.file = CopyText(to->file, sizeof to->file, record->file);
    to->record.functionName = CopyText(to->function, sizeof to->function, record->functionName);
    to->record.threadName = CopyText(to->threadName, sizeof to->threadName, record->threadName);
    to->record.message = CopyText(to->message, sizeof to->message, record->message);
}

class RelayLocked {
public:
    explicit RelayLocked(Relay *r) : r_(r) { ZelMutexLock(&r_->mutex); }
    ~RelayLocked() { ZelMutexUnlock(&r_->mutex); }
    RelayLocked(const RelayLocked &) = delete;
    RelayLocked &operator=(const RelayLocked &) = delete;

private:
    Relay *r_;
};

Relay *MakeRelay(const TesmoEndpoint *endpoint)
{
    ZelAllocator *allocator = TesmoClientGetAllocator_();
    void *memory = ZelAllocatorAllocate(allocator, sizeof(Relay));
    if (memory == nullptr) return nullptr;
    auto *r = new (memory) Relay;
    if (ZelMutexConstruct(&r->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) {
        r->~Relay();
        ZelAllocatorDeallocate(allocator, memory, sizeof(Relay));
        return nullptr;
    }
    if (ZelConditionConstruct(&r->delivered, &r->mutex) == nullptr) {
        ZelMutexDestruct(&r->mutex);
        r->~Relay();
        ZelAllocatorDeallocate(allocator, memory, sizeof(Relay));
        return nullptr;
    }
    r->uses.store(1, std::memory_order_relaxed); // the endpoint's
    r->allocator = allocator;
    ZelWeakPtrConstructFromShared(&r->endpoint, endpoint);
    r->onLog = nullptr;
    r->registration = 0;
    r->dropped = r->droppedBefore = 0;
    r->draining = r->delivering = false;
    r->deliveringRegistration = 0;
    r->first = r->count = 0;
    return r;
}

void ReleaseRelay(Relay *r)
{
    if (r->uses.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ZelWeakPtrRelease(&r->endpoint, "TesmoEndpointLogRelay");
    ZelConditionDestruct(&r->delivered);
    ZelMutexDestruct(&r->mutex);
    ZelAllocator *allocator = r->allocator;
    r->~Relay();
    ZelAllocatorDeallocate(allocator, r, sizeof(Relay));
}

bool DeliveringHere(const Relay *r)
{
    const ZelThreadId self = ZelThreadIdGetCurrent();
    return r->draining && ZelThreadIdEqual(&r->drainer, &self);
}

// Hands the ring to the listener, on a thread that holds no log lock; one thread at a time.
void Drain(void *data)
{
    auto *r = static_cast<Relay *>(data);
    ZelMutexLock(&r->mutex);
    if (r->draining) {
        // Another thread (or this one, further out) hands the ring over and takes what came.
        ZelMutexUnlock(&r->mutex);
        ReleaseRelay(r);
        return;
    }
    r->draining = true;
    r->drainer = ZelThreadIdGetCurrent();
    while (r->count > 0) {
        TesmoEndpointLogEntry_ &k = r->ring[r->first];
        CopyEntry(&r->current, &k.record, k.registration);
        r->first = (r->first + 1) % kBacklog;
        --r->count;
        const TesmoEndpointOnLog onLog = r->onLog;
        if (onLog == nullptr || r->current.registration != r->registration) {
            ++r->dropped;
            continue;
        }
        r->delivering = true;
        r->deliveringRegistration = r->current.registration;
        ZelMutexUnlock(&r->mutex);
        ZelSharedPtr strong;
        const bool alive = ZelWeakPtrLock(&r->endpoint, &strong) != nullptr;
        if (alive) {
            onLog(&strong, &r->current.record);
            // The endpoint's last handle may go here: it is then destroyed on this thread, out of
            // the log's delivery, and its removal of the sink takes the log lock as any change does.
            ZelSharedPtrDestruct(&strong);
        }
        ZelMutexLock(&r->mutex);
        if (!alive) ++r->dropped;
        r->delivering = false;
        if (r->delivered.waiterCount > 0) ZelConditionNotifyAll_(&r->delivered);
    }
    r->draining = false;
    ZelMutexUnlock(&r->mutex);
    ReleaseRelay(r);
}

// Every record the sink passes, on the thread that logged it, inside the log's delivery (under
// its lock): copied into the ring, or counted. Nothing here waits or calls out.
void OnRecord(void *data, const TesmoLogRecord *record)
{
    auto *r = static_cast<Relay *>(data);
    bool drain = false;
    {
        RelayLocked lock(r);
        if (r->onLog == nullptr) return; // no listener yet: not a record it missed
        if (r->delivering && DeliveringHere(r)) {
            // Logged inside onLog on this thread: handing it over would call the application back
            // with what its own callback caused, without end for a listener that logs through
            // the library.
            ++r->dropped;
            return;
        }
        if (r->count == kBacklog) {
            ++r->dropped;
            return;
        }
        CopyEntry(&r->ring[(r->first + r->count) % kBacklog], record, r->registration);
        ++r->count;
        drain = !r->draining;
    }
    if (!drain) return;
    // The sink is in the log, so the relay is there; the use keeps it for the delivery.
    r->uses.fetch_add(1, std::memory_order_relaxed);
    if (ZelLogRunWhenReleased_(Drain, r) != 1) ReleaseRelay(r);
}

// Stores the listener (NULL removes it), under the log lock, and gives its registration. A new
// listener's records start afresh: those still waiting for the one before are dropped.
ZelUint64 StoreListener(Relay *r, TesmoEndpointOnLog onLog)
{
    RelayLocked lock(r);
    if (onLog == r->onLog) return r->registration;
    ++r->registration;
    r->dropped += r->count;
    r->first = r->count = 0;
    if (onLog != nullptr && r->onLog == nullptr) r->droppedBefore = r->dropped;
    r->onLog = onLog;
    return r->registration;
}

// After a change, out of the log lock: no other thread is still inside a listener of an earlier
// registration when this returns (the thread delivering here goes on after its own call).
void AwaitEarlierDeliveries(Relay *r, ZelUint64 registration)
{
    RelayLocked lock(r);
    while (r->delivering && r->deliveringRegistration < registration && !DeliveringHere(r)) ZelConditionWaitUnlogged_(&r->delivered);
}

void DropSink(TesmoEndpointImpl *e)
{
    if (!e->logEventSinkPresent) return;
    TesmoLogEventLoggerDestruct(&e->logEventSink);
    e->logEventSinkPresent = false;
}

// The debug overlay of every renderer the endpoint knows.
void Overlay(TesmoEndpointImpl *e, bool on)
{
    {
        Locked lock(&e->mutex);
        ZelList_TesmoObjectHandle *list = &e->advanced[TESMO_ENDPOINT_SELECT_Renderer];
        for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node; it.node = it.node->next)
            TesmoLocalRendererShowDebugInfo(&reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element, on);
    }
    Locked lock(&e->viewMutex);
    ZelList_TesmoObjectHandle *list = &e->viewRenderers;
    for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node; it.node = it.node->next)
        TesmoLocalRendererShowDebugInfo(&reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element, on);
    if (e->compositeRendererAssigned) TesmoLocalRendererShowDebugInfo(&e->compositeRenderer, on);
}

} // namespace

ZelBool TesmoEndpointSettingsConstruct_(TesmoEndpointImpl *e)
{
    e->logRelay = nullptr;
    ZelStringConstructDefault(&e->poolId, e->allocator);
    e->poolIdSet = false;
    return true;
}

void TesmoEndpointSettingsDestruct_(TesmoEndpointImpl *e)
{
    ZelLogLock_();
    DropSink(e);
    if (e->logRelay != nullptr) StoreListener(e->logRelay, nullptr);
    ZelLogUnlock_();
    // No delivery runs the listener now: each holds the endpoint while it does. One that is
    // still to come finds the endpoint gone.
    if (e->logRelay != nullptr) ReleaseRelay(e->logRelay);
    e->logRelay = nullptr;
    if (e->debugLoggerPresent) TesmoDebugLoggerDestruct(&e->debugLogger);
    e->debugLoggerPresent = false;
    e->debugEnabled = false;
    ZelStringDestruct(&e->poolId);
}

ZelUint64 TesmoEndpointGetDroppedLogRecords_(const TesmoEndpoint *endpoint)
{
    const TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return 0;
    ZelLogLock_();
    ZelUint64 dropped = 0;
    if (e->logRelay != nullptr) {
        RelayLocked lock(e->logRelay);
        dropped = e->logRelay->dropped;
    }
    ZelLogUnlock_();
    return dropped;
}

extern "C" {

ZelBool TesmoEndpointSetFileLoggerFilter(TesmoEndpoint *endpoint, const char *filter)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || !e->fileLoggerEnabled) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Invalid File Logger");
        return false;
    }
    if (filter == nullptr) return true;
    if (TesmoLoggerSetFilter(TesmoFileLoggerGetLogger(&e->fileLogger), filter)) return true;
    ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Invalid file log filter");
    return false;
}

ZelBool TesmoEndpointSetFileLoggerLevelAndCategory(TesmoEndpoint *endpoint, const char *level, const char *category, ZelBool on)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || !e->fileLoggerEnabled) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Invalid File Logger");
        return false;
    }
    if (TesmoLoggerSetLevelAndCategory(TesmoFileLoggerGetLogger(&e->fileLogger), level, category, on)) return true;
    ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Invalid Level and Category");
    return false;
}

// The sink's filter settings and its presence change under the log lock: two threads changing
// the listener at once (the application's and a listener's on a library thread) see one
// another's change whole.
ZelBool TesmoEndpointSetConsoleLoggerFilter(TesmoEndpoint *endpoint, const char *filter)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    if (filter == nullptr) return true;
    ZelLogLock_();
    bool ok = TesmoLoggerSetFilter(TesmoConsoleLoggerGetLogger(&e->consoleLogger), filter);
    if (e->logEventSinkPresent) ok = TesmoLoggerSetFilter(TesmoLogEventLoggerGetLogger(&e->logEventSink), filter) && ok;
    if (!ok) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Invalid console log filter");
    ZelLogUnlock_();
    return ok;
}

ZelBool TesmoEndpointSetConsoleLoggerLevelAndCategory(TesmoEndpoint *endpoint, const char *level, const char *category, ZelBool on)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    ZelLogLock_();
    bool ok = TesmoLoggerSetLevelAndCategory(TesmoConsoleLoggerGetLogger(&e->consoleLogger), level, category, on);
    if (e->logEventSinkPresent)
        ok = TesmoLoggerSetLevelAndCategory(TesmoLogEventLoggerGetLogger(&e->logEventSink), level, category, on) && ok;
    ZelLogUnlock_();
    return ok;
}

ZelBool TesmoEndpointCompressLogs(TesmoEndpoint *endpoint, const char *name, TesmoEndpointOnLogCompressionComplete onComplete)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || !e->fileLoggerEnabled) return false;
    const bool compressed = TesmoFileLoggerCompress(&e->fileLogger, name);
    if (onComplete != nullptr)
        onComplete(endpoint, name, compressed ? TESMO_ENDPOINTLOGCOMPRESSIONRESULT_Success : TESMO_ENDPOINTLOGCOMPRESSIONRESULT_MiscError);
    return true;
}

ZelBool TesmoEndpointRegisterLogEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLog onLog, const char *filter)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    // The whole change holds the log lock (recursive: the sink's entry into the log and the
    // filter take it again). What it logs reaches the listener only once it is released.
    ZelLogLock_();
    if (e->logRelay == nullptr && (e->logRelay = MakeRelay(endpoint)) == nullptr) {
        ZelLogUnlock_();
        return false;
    }
    Relay *r = e->logRelay;
    if (!e->logEventSinkPresent) {
        if (TesmoLogEventLoggerConstruct(&e->logEventSink, OnRecord, r, TesmoClientGetAllocator_()) == nullptr) {
            ZelLogUnlock_();
            return false;
        }
        e->logEventSinkPresent = true;
    }
    // The filter is the listener's alone: an application that asks its listener for "info"
    // records did not ask for them on the console too (a call would flood its standard error).
    if (filter != nullptr && !TesmoLoggerSetFilter(TesmoLogEventLoggerGetLogger(&e->logEventSink), filter)) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Invalid console log filter");
        DropSink(e);
        ZelLogUnlock_();
        return false;
    }
    const ZelUint64 registration = StoreListener(r, onLog);
    // The relay stays while the endpoint lives.
    ZelLogUnlock_();
    AwaitEarlierDeliveries(r, registration);
    return true;
}

ZelBool TesmoEndpointUnregisterLogEventListener(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    ZelLogLock_();
    DropSink(e);
    Relay *r = e->logRelay;
    bool wasRegistered = false;
    ZelUint64 registration = 0, notDelivered = 0;
    if (r != nullptr) {
        {
            RelayLocked lock(r);
            wasRegistered = r->onLog != nullptr;
        }
        registration = StoreListener(r, nullptr);
        RelayLocked lock(r);
        notDelivered = r->dropped - r->droppedBefore;
    }
    ZelLogUnlock_();
    if (r != nullptr) AwaitEarlierDeliveries(r, registration);
    if (wasRegistered)
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointUnregisterLogEventListener: %llu log records not delivered",
                     static_cast<unsigned long long>(notDelivered));
    return true;
}

ZelBool TesmoEndpointEnableDebug(TesmoEndpoint *endpoint, ZelUint16 port, const char *filter)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    if (!e->debugLoggerPresent) {
        // Loopback only: the records are for whoever debugs on this machine.
        if (TesmoDebugLoggerConstruct(&e->debugLogger, TesmoTransportGetDefault(), nullptr, port, TesmoClientGetAllocator_()) == nullptr)
            return false;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointEnableDebug port: %d filter: %s", int(port), filter != nullptr ? filter : "");
        TesmoLogger *logger = TesmoDebugLoggerGetLogger(&e->debugLogger);
        if (filter != nullptr && !TesmoLoggerSetFilter(logger, filter)) TesmoLoggerSetFilter(logger, "warning");
        e->debugLoggerPresent = true;
    }
    if (e->debugEnabled) return true;
    Overlay(e, true);
    e->debugEnabled = true;
    // The log keeps hashing sensitive texts while debugging: a debug session must not reveal
    // what the log would not.
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStatisticsRun %s", ZelStringCStr(TesmoEndpointGetStatsJson(endpoint)));
    return true;
}

void TesmoEndpointDisableDebug(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || !e->debugEnabled) return;
    e->debugEnabled = false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointDisableDebug");
    Overlay(e, false);
    if (e->debugLoggerPresent) TesmoDebugLoggerDestruct(&e->debugLogger);
    e->debugLoggerPresent = false;
}

ZelBool TesmoEndpointIsDebugEnabled(const TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    return e != nullptr && e->debugEnabled;
}

const char *TesmoEndpointGetDebugToken(const TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    return e != nullptr && e->debugLoggerPresent ? TesmoDebugLoggerGetToken(&e->debugLogger) : nullptr;
}

ZelBool TesmoEndpointSetDebugFilter(TesmoEndpoint *endpoint, const char *filter)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || !e->debugLoggerPresent) return false;
    if (filter == nullptr) return true;
    if (TesmoLoggerSetFilter(TesmoDebugLoggerGetLogger(&e->debugLogger), filter)) return true;
    ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Invalid debug log filter");
    return false;
}

ZelBool TesmoEndpointSetPoolId(TesmoEndpoint *endpoint, const ZelString *poolId)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || poolId == nullptr) return false;
    {
        // New users read it under the same lock.
        Locked lock(&e->mutex);
        if (ZelStringAssign(&e->poolId, poolId) == nullptr) return false;
        e->poolIdSet = true;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointSetPoolId %s", ZelStringCStr(poolId));
    return true;
}

} // extern "C"
