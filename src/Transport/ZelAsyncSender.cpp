// The asynchronous sender: a queue filled by any thread and drained by the socket engine's
// thread from the writable callback of the socket's listener.
#include "Transport/ZelAsyncSender.h"

#include <algorithm>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Transport/ZelTransportLog.h"

namespace {

constexpr const char *kFile = "Transport/ZelAsyncSender";
constexpr ZelTime kNsPerMs = 1000000;

struct Ms {
    long long ms;
    long frac;
    explicit Ms(ZelTime t) : ms(static_cast<long long>(t / kNsPerMs)), frac(static_cast<long>(t % kNsPerMs)) {}
};

ZelTime Now() { return ZelTimeGetCurrentMonotonicTime(); }

unsigned HandleOf(const ZelSocketListener *sl)
{
    return sl != nullptr && sl->socket != nullptr ? static_cast<unsigned>(sl->socket->handle) : ~0u;
}

void AsyncSenderSendReady(ZelSocketListener *sl, void *data);
void AsyncSenderSendBlocked(ZelSocketListener *sl, void *data);

// The queue's storage holds the bytes already sent (up to the offset) in front of those waiting.
// A partial send only moves the offset; the waiting bytes move to the front of the storage only
// when that costs no more than the bytes sent since the last move, so that sending costs O(sent)
// however much waits behind.

// Bytes accepted and not yet sent.
ZelUint Pending(const ZelAsyncSender *as) { return ZelStringLength(&as->queue) - as->queueOffset; }
const char *PendingBytes(const ZelAsyncSender *as) { return ZelStringCStr(&as->queue) + as->queueOffset; }

// Moves the waiting bytes to the front of the storage, in place.
void Compact(ZelAsyncSender *as)
{
    if (as->queueOffset == 0) return;
    ZelStringEraseN(&as->queue, 0, as->queueOffset);
    as->queueOffset = 0;
}

// `sent` bytes left the queue. Compacted once the sent prefix is at least as long as what waits
// (then the move copies fewer bytes than were sent); a drained queue costs nothing to reset.
void Consume(ZelAsyncSender *as, ZelUint sent)
{
    as->queueOffset += sent;
    if (as->queueOffset >= Pending(as)) Compact(as);
}

// Gives the queue fresh storage for exactly `capacity` bytes (never less than what waits), keeping
// the waiting bytes and dropping the sent prefix; false, queue unchanged, when the storage cannot
// be had.
bool ReserveExactly(ZelAsyncSender *as, ZelUint capacity)
{
    const ZelUint pending = Pending(as);
    capacity = std::max(capacity, pending);
    ZelString fresh;
    ZelStringConstructDefault(&fresh, as->queue.allocator);
    if (capacity != 0 && !ZelStringReserve(&fresh, capacity)) return false;
    if (pending != 0) {
        ZelString *s = ZelStringAppendCStrLen(&fresh, PendingBytes(as), pending);
        ZEL_ASSERT_TEXT(s != NULL, "s != NULL", "ZelAsyncSenderSendMsg", kFile);
    }
    ZelStringSwap(&as->queue, &fresh);
    ZelStringDestruct(&fresh);
    as->queueOffset = 0;
    return true;
}

// Makes room behind the stored bytes for `total` more, whose sum with the waiting bytes is within
// the maximum. False, queue unchanged, when storage cannot be had (the capacity asked for is
// reported through *asked).
bool MakeRoom(ZelAsyncSender *as, ZelUint64 total, ZelUint64 *asked)
{
    const ZelUint64 capacity = ZelStringCapacity(&as->queue);
    const ZelUint64 required = static_cast<ZelUint64>(Pending(as)) + total;
    if (static_cast<ZelUint64>(ZelStringLength(&as->queue)) + total <= capacity) return true;
    if (required <= capacity && 2 * static_cast<ZelUint64>(as->queueOffset) >= Pending(as)) {
        // The sent prefix is in the way, and long enough to pay for the move.
        Compact(as);
        return true;
    }
    // Fresh storage, which drops the sent prefix. Growth at least doubles, so that a slow peer
    // with many small sends does not cost a copy of the whole queue per send. Up to the maximum,
    // unless a short sent prefix is all that is in the way: then up to half as much again, which
    // leaves room for a prefix long enough to pay for its own move the next time.
    ZelUint64 limit = as->maxBufferSize;
    if (required <= capacity) limit += as->maxBufferSize / 2;
    const ZelUint64 grown = std::min<ZelUint64>(2 * capacity, limit);
    *asked = std::min<ZelUint64>(std::max(required, grown), ZelUint(~0u));
    return ReserveExactly(as, static_cast<ZelUint>(*asked));
}

void EmptyQueue(ZelAsyncSender *as)
{
    ZelStringEraseN(&as->queue, 0, ZelStringLength(&as->queue));
    as->queueOffset = 0;
    as->waitingSince = ZEL_TIME_INFINITE;
}

// Outside the mutex: the writable callback (and with it the negative one) leaves the listener.
// From another thread this returns only after a running callback of the sender returned.
void RemoveCallbacks(ZelSocketListener *sl)
{
    if (sl != nullptr) ZelSocketListenerSetCallback(sl, nullptr, ZEL_SOCKETCONDITION_Writable, nullptr);
}

// Under the mutex: both callbacks on the listener. On failure nothing stays installed, except
// that a writable callback whose removal must wait is handed back in *pendingRemoval, to be
// removed once the mutex is released (the engine may be inside it, waiting for that mutex).
bool InstallCallbacks(ZelAsyncSender *as, ZelSocketListener *sl, const char *writableFailure, const char *negativeFailure,
                      ZelSocketListener **pendingRemoval)
{
    if (!ZelSocketListenerSetCallback(sl, AsyncSenderSendReady, ZEL_SOCKETCONDITION_Writable, as)) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "%s", writableFailure);
        return false;
    }
    if (!ZelSocketListenerSetNegativeCallback(sl, AsyncSenderSendBlocked, ZEL_SOCKETCONDITION_Writable, as)) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "%s", negativeFailure);
        *pendingRemoval = sl;
        return false;
    }
    return true;
}

// Outside the mutex, after a refused send or attachment: the writable callback installed before
// the refusal goes again. A send that came in meanwhile installed the callbacks for its own
// bytes, and the removal took them, so they are put back for those.
void RemoveAfterRefusal(ZelAsyncSender *as, ZelSocketListener *sl)
{
    if (sl == nullptr) return;
    RemoveCallbacks(sl);
    ZelMutexLock(&as->mutex);
    ZelSocketListener *pending = nullptr;
    if (as->state != ZEL_ASYNC_SENDER_CLOSED_ && as->sockListener == sl && Pending(as) != 0) {
        InstallCallbacks(as, sl, "Set listener callback failed.", "Set negative listener callback failed.", &pending);
    }
    ZelMutexUnlock(&as->mutex);
    // Failing once more leaves the writable callback to find the queue empty and remove itself.
    (void)pending;
}

// Outside the mutex, once the state became closed: the one call of the close callback, which
// may destruct the sender, so nothing of it is touched afterwards.
void DoClose(ZelAsyncSender *as, ZelSocketStatus status)
{
    ZelMutexLock(&as->mutex);
    ZelSocketListener *sl = as->sockListener;
    ZelMutexUnlock(&as->mutex);
    RemoveCallbacks(sl);
    if (status != ZEL_SOCKETSTATUS_Ok) {
        ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Abnormal async sender close: %s", ZelSocketStatusGetString(status));
    }
    ZelMutexLock(&as->mutex);
    as->congestedSince = ZEL_TIME_INFINITE;
    const ZelAsyncSenderCloseCallback callback = as->closeCallback;
    ZelMutexUnlock(&as->mutex);
    if (callback != nullptr) callback(as, status);
}

void AsyncSenderSendReady(ZelSocketListener *sl, void *data)
{
    auto *as = static_cast<ZelAsyncSender *>(data);
    ZelMutexLock(&as->mutex);
    ZEL_ASSERT_TEXT(as->sockListener == sl, "as->sockListener == sl", "AsyncSenderSendReady", kFile);
    const ZelUint size = Pending(as);
    if (as->state == ZEL_ASYNC_SENDER_CLOSED_ || size == 0) {
        // Stopped meanwhile, or a refused send left its callback behind: nothing goes out. On
        // the engine's thread inside this very callback the removal waits for nothing, so it is
        // made under the mutex, where no send can slip in between.
        RemoveCallbacks(sl);
        ZelMutexUnlock(&as->mutex);
        return;
    }
    const ZelTime now = Now();
    const ZelTime waited = std::max<ZelTime>(now - as->waitingSince, 0);
    if (as->congestedSince != ZEL_TIME_INFINITE) {
        const Ms t(now - as->congestedSince);
        ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Socket congestion cleared after %lld.%06ld ms on socket %u", t.ms,
                     t.frac, HandleOf(sl));
        as->congestedSince = ZEL_TIME_INFINITE;
    }
    ZelUint sent = 0;
    const ZelSocketStatus status = ZelSocketSend(sl->socket, PendingBytes(as), size, 0, &sent);
    const Ms w(waited);
    ZEL_LOG_SENT(zelAsyncSenderLogCategory, kFile, "Send ready called after %lld.%06ld ms. Bytes sent: %lu, remaining: %lu",
                 w.ms, w.frac, static_cast<unsigned long>(sent), static_cast<unsigned long>(size - sent));
    if (status == ZEL_SOCKETSTATUS_WouldBlock) {
        // A full socket buffer is no failure: the bytes stay and go at the next writable event.
        if (!ZelSocketListenerSetNegativeCallback(sl, AsyncSenderSendBlocked, ZEL_SOCKETCONDITION_Writable, as)) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Error setting negative write callback for async sender on socket %u",
                          HandleOf(sl));
        }
        ZelMutexUnlock(&as->mutex);
        return;
    }
    bool close = false;
    ZelSocketStatus closeStatus = ZEL_SOCKETSTATUS_Ok;
    if (status != ZEL_SOCKETSTATUS_Ok) {
        ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Send %lu bytes to socket %u failed: %s",
                      static_cast<unsigned long>(size), HandleOf(sl), ZelSocketStatusGetString(status));
        close = as->state != ZEL_ASYNC_SENDER_CLOSED_;
        as->state = ZEL_ASYNC_SENDER_CLOSED_;
        closeStatus = status;
    } else {
        ZEL_LOG_SENT(zelTransportLogCategory, kFile, "Sent %lu bytes (of %lu buffered) on async sender to socket %u",
                     static_cast<unsigned long>(sent), static_cast<unsigned long>(size), HandleOf(sl));
        Consume(as, sent);
        if (Pending(as) != 0) {
            if (!ZelSocketListenerSetNegativeCallback(sl, AsyncSenderSendBlocked, ZEL_SOCKETCONDITION_Writable, as)) {
                ZEL_LOG_ERROR(zelTransportLogCategory, kFile,
                              "Error setting negative write callback for async sender on socket %u", HandleOf(sl));
            }
            as->waitingSince = now;
            ZelMutexUnlock(&as->mutex);
            return;
        }
        if (as->state == ZEL_ASYNC_SENDER_CLOSING_) {
            as->state = ZEL_ASYNC_SENDER_CLOSED_;
            close = true;
        } else {
            // On the engine's thread inside this very callback: the engine does not wait for it.
            ZelSocketListenerSetCallback(sl, nullptr, ZEL_SOCKETCONDITION_Writable, nullptr);
        }
        as->waitingSince = ZEL_TIME_INFINITE;
    }
    ZelMutexUnlock(&as->mutex);
    if (close) DoClose(as, closeStatus);
}

void AsyncSenderSendBlocked(ZelSocketListener *sl, void *data)
{
    auto *as = static_cast<ZelAsyncSender *>(data);
    ZelMutexLock(&as->mutex);
    if (as->congestedSince == ZEL_TIME_INFINITE) as->congestedSince = Now();
    ZEL_LOG_WARNING(zelTransportLogCategory, kFile, "Socket %u congested, %lu bytes buffered", HandleOf(sl),
                    static_cast<unsigned long>(Pending(as)));
    // One congestion is reported once; the next partial send arms the report again.
    ZelSocketListenerSetNegativeCallback(sl, nullptr, ZEL_SOCKETCONDITION_Writable, nullptr);
    ZelMutexUnlock(&as->mutex);
}

// Closes at once unless closed already (the shared part of stop and destruct).
void CloseNow(ZelAsyncSender *as)
{
    ZelMutexLock(&as->mutex);
    const bool wasClosed = as->state == ZEL_ASYNC_SENDER_CLOSED_;
    as->state = ZEL_ASYNC_SENDER_CLOSED_;
    ZelSocketListener *sl = as->sockListener;
    ZelMutexUnlock(&as->mutex);
    if (wasClosed) return;
    RemoveCallbacks(sl);
    ZelMutexLock(&as->mutex);
    as->congestedSince = ZEL_TIME_INFINITE;
    const ZelAsyncSenderCloseCallback callback = as->closeCallback;
    ZelMutexUnlock(&as->mutex);
    if (callback != nullptr) callback(as, ZEL_SOCKETSTATUS_Ok);
}

} // namespace

extern "C" {

ZelAsyncSender *ZelAsyncSenderConstruct(ZelAsyncSender *as, ZelSocketListener *listener,
                                        ZelAsyncSenderCloseCallback closeCallback, void *callbackData,
                                        ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&as->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelStringConstructDefault(&as->queue, allocator) == nullptr) {
        ZelMutexDestruct(&as->mutex);
        return nullptr;
    }
    as->maxBufferSize = ZEL_ASYNC_SENDER_DEFAULT_MAX_BUFFER_SIZE;
    as->state = ZEL_ASYNC_SENDER_OPEN_;
    as->sockListener = listener;
    as->closeCallback = closeCallback;
    as->waitingSince = ZEL_TIME_INFINITE;
    as->congestedSince = ZEL_TIME_INFINITE;
    as->callbackData = callbackData;
    as->queueOffset = 0;
    return as;
}

ZelBool ZelAsyncSenderSendMsg(ZelAsyncSender *as, const ZelGatherBuffer *buffers, ZelUint count)
{
    ZelMutexLock(&as->mutex);
    if (as->state != ZEL_ASYNC_SENDER_OPEN_) {
        ZelMutexUnlock(&as->mutex);
        return false;
    }
    ZelUint64 total = 0;
    for (ZelUint i = 0; i < count; ++i) total += buffers[i].length;
    const ZelUint64 old = Pending(as);
    const ZelUint64 required = old + total;
    if (required > as->maxBufferSize) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile,
                      "Send failed. Send buffer for async sender %p full: requested send capacity %zu (%zu old + %zu "
                      "new) > max buffer size %zu.",
                      static_cast<void *>(as), static_cast<ZelSizeT>(required), static_cast<ZelSizeT>(old),
                      static_cast<ZelSizeT>(total), static_cast<ZelSizeT>(as->maxBufferSize));
        ZelMutexUnlock(&as->mutex);
        return false;
    }
    ZelUint64 capacity = 0;
    if (!MakeRoom(as, total, &capacity)) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile,
                      "Send failed. String reserve for async sender %p buffer capacity %zu failed.",
                      static_cast<void *>(as), static_cast<ZelSizeT>(capacity));
        ZelMutexUnlock(&as->mutex);
        return false;
    }
    for (ZelUint i = 0; i < count; ++i) {
        if (buffers[i].length == 0) continue;
        ZelString *s = ZelStringAppendCStrLen(&as->queue, static_cast<const char *>(buffers[i].data), buffers[i].length);
        ZEL_ASSERT_TEXT(s != NULL, "s != NULL", "ZelAsyncSenderSendMsg", kFile);
    }
    ZEL_LOG_DEBUG(zelAsyncSenderLogCategory, kFile, "Adding %lu bytes to send buffer", static_cast<unsigned long>(total));
    bool ok = true;
    ZelSocketListener *pendingRemoval = nullptr;
    if (old == 0 && total != 0) {
        as->waitingSince = Now();
        if (as->sockListener != nullptr &&
            !InstallCallbacks(as, as->sockListener, "Send failed. Set listener callback failed.",
                              "Send failed. Set negative listener callback failed.", &pendingRemoval)) {
            EmptyQueue(as);
            ok = false;
        }
    }
    ZelMutexUnlock(&as->mutex);
    RemoveAfterRefusal(as, pendingRemoval);
    return ok;
}

ZelBool ZelAsyncSenderSetSocketListener(ZelAsyncSender *as, ZelSocketListener *listener)
{
    ZelMutexLock(&as->mutex);
    ZelSocketListener *previous = as->sockListener;
    if (previous == listener) {
        ZelMutexUnlock(&as->mutex);
        return true;
    }
    as->congestedSince = ZEL_TIME_INFINITE;
    ZelMutexUnlock(&as->mutex);
    RemoveCallbacks(previous);
    ZelMutexLock(&as->mutex);
    as->sockListener = listener;
    bool ok = true;
    ZelSocketListener *pendingRemoval = nullptr;
    if (as->state != ZEL_ASYNC_SENDER_CLOSED_ && listener != nullptr && Pending(as) != 0) {
        ok = InstallCallbacks(as, listener, "Set listener callback failed.", "Set negative listener callback failed.",
                              &pendingRemoval);
    }
    ZelMutexUnlock(&as->mutex);
    RemoveAfterRefusal(as, pendingRemoval);
    return ok;
}

ZelBool ZelAsyncSenderSetMaxBufferSize(ZelAsyncSender *as, ZelUint32 size)
{
    ZelMutexLock(&as->mutex);
    as->maxBufferSize = size;
    bool ok = true;
    if (ZelStringCapacity(&as->queue) > size) ok = ReserveExactly(as, size);
    ZelMutexUnlock(&as->mutex);
    return ok;
}

void ZelAsyncSenderShutdown(ZelAsyncSender *as)
{
    ZelMutexLock(&as->mutex);
    if (as->state != ZEL_ASYNC_SENDER_OPEN_) {
        ZelMutexUnlock(&as->mutex);
        return;
    }
    if (Pending(as) != 0) {
        as->state = ZEL_ASYNC_SENDER_CLOSING_;
        ZelMutexUnlock(&as->mutex);
        return;
    }
    ZelMutexUnlock(&as->mutex);
    CloseNow(as);
}

void ZelAsyncSenderStop(ZelAsyncSender *as) { CloseNow(as); }

void ZelAsyncSenderDestruct(ZelAsyncSender *as)
{
    ZelMutexLock(&as->mutex);
    if (as->waitingSince != ZEL_TIME_INFINITE && Pending(as) != 0) {
        const Ms t(Now() - as->waitingSince);
        ZEL_LOG_WARNING(zelAsyncSenderLogCategory, kFile,
                        "Async sender being destructed. Waited for %lld.%06ld ms to send %lu bytes", t.ms, t.frac,
                        static_cast<unsigned long>(Pending(as)));
    }
    ZelSocketListener *sl = as->sockListener;
    ZelMutexUnlock(&as->mutex);
    CloseNow(as);
    // Whoever closed it before, no callback of the sender may run once its memory is gone.
    RemoveCallbacks(sl);
    ZelStringDestruct(&as->queue);
    ZelMutexDestruct(&as->mutex);
}

} // extern "C"
