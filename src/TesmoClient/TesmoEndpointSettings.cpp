// The endpoint's log control: filters of its file and console loggers, the application's log
// listener (a sink of its own), the debug log server and the debug overlay of the renderers.
#include "TesmoClient/TesmoEndpointSettings.h"

#include <cstring>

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
// message, and file, function and thread names are cut to what fits.
struct TesmoEndpointLogBacklogEntry_ {
    TesmoLogRecord record;
    char file[160];
    char function[128];
    char threadName[ZEL_THREAD_NAME_SIZE];
    char message[ZEL_LOG_MESSAGE_SIZE];
};

namespace {

constexpr ZelUint kBacklog = TESMO_ENDPOINT_LOG_BACKLOG;

const char *CopyText(char *to, std::size_t size, const char *text)
{
    if (text == nullptr) return nullptr;
    std::size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(to, text, n);
    to[n] = '\0';
    return to;
}

void Keep(TesmoEndpointImpl *e, const TesmoLogRecord *record)
{
    if (e->logBacklog == nullptr || e->logBacklogCount == kBacklog) {
        e->logRecordsDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    TesmoEndpointLogBacklogEntry_ &k = e->logBacklog[(e->logBacklogFirst + e->logBacklogCount) % kBacklog];
    k.record = *record;
    k.record.file = CopyText(k.file, sizeof k.file, record->file);
    k.record.functionName = CopyText(k.function, sizeof k.function, record->functionName);
    k.record.threadName = CopyText(k.threadName, sizeof k.threadName, record->threadName);
    k.record.message = CopyText(k.message, sizeof k.message, record->message);
    ++e->logBacklogCount;
}

// One record to the listener; false, with nothing called, while the group is being changed.
bool Deliver(TesmoEndpointImpl *e, ZelSharedPtr *endpoint, const TesmoLogRecord *record)
{
    return e->logListeners.RaiseHeld(endpoint, [&](const TesmoEndpointLogSlots &slots, ZelSharedPtr *handle) {
        if (slots.onLog != nullptr) slots.onLog(handle, record);
    });
}

// Every record the sink passes, on the thread that logged it, inside the log's delivery (under
// its lock, so one thread at a time). Nothing here waits: the group's guard is held by others
// only for its counts, and a record the listener cannot take now is kept or counted.
void OnRecord(void *data, const TesmoLogRecord *record)
{
    auto *self = static_cast<const tesmo::WeakSelf *>(data);
    ZelSharedPtr strong;
    if (!tesmo::WeakSelfLock(self, &strong)) return;
    TesmoEndpointImpl *e = Impl(&strong);
    if (e->logDelivering) {
        // Logged inside onLog on this thread (the log's lock lets no other thread in): handing
        // it over would call the application back inside its own callback, without end for a
        // listener that logs through the library.
        e->logRecordsDropped.fetch_add(1, std::memory_order_relaxed);
    } else {
        e->logDelivering = true;
        // What waited goes first, in order, while the group takes records.
        bool open = true;
        while (open && e->logBacklogCount > 0) {
            open = Deliver(e, &strong, &e->logBacklog[e->logBacklogFirst].record);
            if (open) {
                e->logBacklogFirst = (e->logBacklogFirst + 1) % kBacklog;
                --e->logBacklogCount;
            }
        }
        if (!open || !Deliver(e, &strong, record)) Keep(e, record);
        e->logDelivering = false;
    }
    // The endpoint's last handle may go here; it is then destroyed on this thread.
    ZelSharedPtrDestruct(&strong);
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
    if (!e->logListeners.Construct(e->allocator)) return false;
    e->logBacklog = nullptr;
    e->logBacklogFirst = e->logBacklogCount = 0;
    e->logDelivering = false;
    e->logRecordsDropped.store(0, std::memory_order_relaxed);
    ZelStringConstructDefault(&e->poolId, e->allocator);
    e->poolIdSet = false;
    return true;
}

void TesmoEndpointSettingsDestruct_(TesmoEndpointImpl *e)
{
    DropSink(e);
    // Out of the log: no delivery uses the ring any more.
    if (e->logBacklog != nullptr) ZelAllocatorDeallocate(e->allocator, e->logBacklog, kBacklog * sizeof(TesmoEndpointLogBacklogEntry_));
    e->logBacklog = nullptr;
    if (e->debugLoggerPresent) TesmoDebugLoggerDestruct(&e->debugLogger);
    e->debugLoggerPresent = false;
    e->debugEnabled = false;
    ZelStringDestruct(&e->poolId);
    e->logListeners.Destruct();
}

ZelUint64 TesmoEndpointGetDroppedLogRecords_(const TesmoEndpoint *endpoint)
{
    const TesmoEndpointImpl *e = Impl(endpoint);
    return e == nullptr ? 0 : e->logRecordsDropped.load(std::memory_order_relaxed);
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

ZelBool TesmoEndpointSetConsoleLoggerFilter(TesmoEndpoint *endpoint, const char *filter)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    if (filter == nullptr) return true;
    bool ok = TesmoLoggerSetFilter(TesmoConsoleLoggerGetLogger(&e->consoleLogger), filter);
    if (e->logEventSinkPresent) ok = TesmoLoggerSetFilter(TesmoLogEventLoggerGetLogger(&e->logEventSink), filter) && ok;
    if (!ok) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Invalid console log filter");
    return ok;
}

ZelBool TesmoEndpointSetConsoleLoggerLevelAndCategory(TesmoEndpoint *endpoint, const char *level, const char *category, ZelBool on)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    bool ok = TesmoLoggerSetLevelAndCategory(TesmoConsoleLoggerGetLogger(&e->consoleLogger), level, category, on);
    if (e->logEventSinkPresent)
        ok = TesmoLoggerSetLevelAndCategory(TesmoLogEventLoggerGetLogger(&e->logEventSink), level, category, on) && ok;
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
    if (e->logBacklog == nullptr) {
        // Made before the sink enters the log, whose lock then publishes it to the deliveries.
        auto *ring = static_cast<TesmoEndpointLogBacklogEntry_ *>(ZelAllocatorAllocate(e->allocator, kBacklog * sizeof(TesmoEndpointLogBacklogEntry_)));
        if (ring == nullptr) return false;
        e->logBacklog = ring;
    }
    if (!e->logEventSinkPresent) {
        if (TesmoLogEventLoggerConstruct(&e->logEventSink, OnRecord, &e->self, TesmoClientGetAllocator_()) == nullptr) return false;
        e->logEventSinkPresent = true;
    }
    if (filter != nullptr && !TesmoEndpointSetConsoleLoggerFilter(endpoint, filter)) {
        DropSink(e);
        return false;
    }
    e->logListeners.Set(TesmoEndpointLogSlots{onLog});
    return true;
}

ZelBool TesmoEndpointUnregisterLogEventListener(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    DropSink(e);
    e->logListeners.Set(TesmoEndpointLogSlots{});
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
