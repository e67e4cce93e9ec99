// The asynchronous sender: a queue filled by any thread and drained by the socket engine's
// thread from the writable callback of the socket's listener.
#include "Transport/ZelAsyncSender.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

unsigned HandleOf(const ZelSocketListener *sl)
{
    return sl != nullptr && sl->socket != nullptr ? static_cast<unsigned>(sl->socket->handle) : ~0u;
}

void AsyncSenderSendReady(ZelSocketListener *sl, void *data);
void AsyncSenderSendBlocked(ZelSocketListener *sl, void *data);

// The queue is a chain of fixed blocks. A send copies its bytes behind the last block's and takes
// further blocks as it needs them; the writable callback hands the chain to the socket as one
// gather list and moves the first block's start by what the socket took. Nothing that waits is
// ever moved, so sending costs one copy in whatever waits behind, and growing costs no copy at
// all. Emptied blocks stay as spares, so that a steady stream reuses warm memory instead of asking
// the allocator (and the kernel, for fresh pages) again: the sender holds at most the blocks of its
// deepest queue, never more than the maximum allows, until the maximum is lowered or it is
// destructed.

constexpr ZelUint kBlockBytes = ZEL_ASYNC_SENDER_BLOCK_BYTES_;
// Blocks handed to the socket in one call: 16 MiB, more than a socket buffer takes at once.
constexpr ZelUint kMaxGather = 256;

// Bytes accepted and not yet sent.
ZelUint Pending(const ZelAsyncSender *as) { return as->queued; }

ZelAllocator *Allocator(ZelAsyncSender *as) { return as->queue.allocator; }

void FreeBlock(ZelAsyncSender *as, ZelAsyncSenderBlock_ *b)
{
    ZelAllocatorDeallocate(Allocator(as), b, sizeof(*b));
}

// An emptied block goes to the spares.
void Recycle(ZelAsyncSender *as, ZelAsyncSenderBlock_ *b)
{
    b->next = as->spares;
    as->spares = b;
    ++as->spareCount;
}

// Frees spares beyond `keep`.
void TrimSpares(ZelAsyncSender *as, ZelUint keep)
{
    while (as->spareCount > keep) {
        ZelAsyncSenderBlock_ *b = as->spares;
        as->spares = b->next;
        --as->spareCount;
        FreeBlock(as, b);
    }
}

// Blocks in the chain.
ZelUint64 ChainBlocks(const ZelAsyncSender *as)
{
    ZelUint64 n = 0;
    for (const ZelAsyncSenderBlock_ *b = as->head; b != nullptr; b = b->next) ++n;
    return n;
}

// Makes sure `total` more bytes fit behind the stored ones: the last block's free end and the
// spares, else new spares from the allocator, all of them or none. False, queue unchanged, when the
// allocator refuses (the capacity asked for, chain and spares, is reported through *asked).
bool MakeRoom(ZelAsyncSender *as, ZelUint64 total, ZelUint64 *asked)
{
    const ZelUint64 tailRoom = as->tail != nullptr ? kBlockBytes - as->tail->end : 0;
    const ZelUint64 room = tailRoom + static_cast<ZelUint64>(as->spareCount) * kBlockBytes;
    if (total <= room) return true;
    const ZelUint64 missing = (total - room + kBlockBytes - 1) / kBlockBytes;
    ZelAsyncSenderBlock_ *taken = nullptr;
    for (ZelUint64 i = 0; i < missing; ++i) {
        auto *b = static_cast<ZelAsyncSenderBlock_ *>(ZelAllocatorAllocate(Allocator(as), sizeof(ZelAsyncSenderBlock_)));
        if (b == nullptr) {
            while (taken != nullptr) {
                ZelAsyncSenderBlock_ *next = taken->next;
                FreeBlock(as, taken);
                taken = next;
            }
            *asked = (ChainBlocks(as) + as->spareCount + missing) * kBlockBytes;
            return false;
        }
        b->next = taken;
        taken = b;
    }
    while (taken != nullptr) {
        ZelAsyncSenderBlock_ *next = taken->next;
        taken->next = as->spares;
        as->spares = taken;
        ++as->spareCount;
        taken = next;
    }
    return true;
}

// Copies bytes behind the stored ones; MakeRoom made room for them.
void Append(ZelAsyncSender *as, const char *data, ZelUint length)
{
    while (length != 0) {
        if (as->tail == nullptr || as->tail->end == kBlockBytes) {
            // Cannot fail after MakeRoom: the assertion is the one of an append after a reservation.
            ZelAsyncSenderBlock_ *s = as->spares;
            ZEL_ASSERT_TEXT(s != NULL, "s != NULL", "ZelAsyncSenderSendMsg", kFile);
            as->spares = s->next;
            --as->spareCount;
            s->next = nullptr;
            s->begin = 0;
            s->end = 0;
            if (as->tail != nullptr) {
                as->tail->next = s;
            } else {
                as->head = s;
            }
            as->tail = s;
        }
        const ZelUint n = std::min<ZelUint>(length, kBlockBytes - as->tail->end);
        std::memcpy(as->tail->bytes + as->tail->end, data, n);
        as->tail->end += n;
        as->queued += n;
        data += n;
        length -= n;
    }
}

// `sent` bytes left from the front of the queue; emptied blocks become spares.
void Consume(ZelAsyncSender *as, ZelUint sent)
{
    as->queued -= sent;
    while (sent != 0) {
        ZelAsyncSenderBlock_ *b = as->head;
        const ZelUint n = std::min<ZelUint>(sent, b->end - b->begin);
        b->begin += n;
        sent -= n;
        if (b->begin != b->end) break;
        as->head = b->next;
        if (as->head == nullptr) as->tail = nullptr;
        Recycle(as, b);
    }
}

// The waiting blocks as a gather list (at most kMaxGather of them); their count.
ZelUint Gather(const ZelAsyncSender *as, iovec *list)
{
    ZelUint n = 0;
    for (const ZelAsyncSenderBlock_ *b = as->head; b != nullptr && n < kMaxGather; b = b->next, ++n) {
        list[n].iov_base = const_cast<char *>(b->bytes + b->begin);
        list[n].iov_len = b->end - b->begin;
    }
    return n;
}

// One stream send of the gather list, as ZelSocketSend sends one buffer.
ZelSocketStatus SendGather(ZelSocket *s, iovec *list, ZelUint count, ZelUint *sent)
{
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = list;
    msg.msg_iovlen = count;
    ssize_t n;
    do {
        // A peer that went away must not stop the process with SIGPIPE.
        n = sendmsg(s->handle, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *sent = 0;
        return ZelSocketErrorCodeToStatus();
    }
    *sent = static_cast<ZelUint>(n);
    return ZEL_SOCKETSTATUS_Ok;
}

// Every waiting byte is dropped; the blocks become spares.
void EmptyQueue(ZelAsyncSender *as)
{
    while (as->head != nullptr) {
        ZelAsyncSenderBlock_ *b = as->head;
        as->head = b->next;
        Recycle(as, b);
    }
    as->tail = nullptr;
    as->queued = 0;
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
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const ZelTime waited = std::max<ZelTime>(now - as->waitingSince, 0);
    if (as->congestedSince != ZEL_TIME_INFINITE) {
        const Ms t(now - as->congestedSince);
        ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Socket congestion cleared after %lld.%06ld ms on socket %u", t.ms,
                     t.frac, HandleOf(sl));
        as->congestedSince = ZEL_TIME_INFINITE;
    }
    ZelUint sent = 0;
    iovec list[kMaxGather];
    const ZelUint gathered = Gather(as, list);
    // The socket copies the gathered bytes without the mutex, so that a sender on another thread
    // queues its next bytes meanwhile instead of waiting for the kernel. Nothing can change the
    // gathered bytes or free their blocks until this callback returns: a send only writes behind
    // them, and the bytes leave the queue only here, on this thread. A stop or a shut-down that
    // comes meanwhile is read from the state once the mutex is back.
    ZelMutexUnlock(&as->mutex);
    const ZelSocketStatus status = SendGather(sl->socket, list, gathered, &sent);
    ZelMutexLock(&as->mutex);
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
    if (as->congestedSince == ZEL_TIME_INFINITE) as->congestedSince = ZelTimeGetCurrentMonotonicTime();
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
    as->head = nullptr;
    as->tail = nullptr;
    as->spares = nullptr;
    as->queued = 0;
    as->spareCount = 0;
    return as;
}

ZelUint32 ZelAsyncSenderRoom(ZelAsyncSender *as)
{
    ZelMutexLock(&as->mutex);
    const ZelUint32 room = as->state == ZEL_ASYNC_SENDER_OPEN_ && Pending(as) < as->maxBufferSize
                               ? static_cast<ZelUint32>(as->maxBufferSize - Pending(as))
                               : 0;
    ZelMutexUnlock(&as->mutex);
    return room;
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
    for (ZelUint i = 0; i < count; ++i) Append(as, static_cast<const char *>(buffers[i].data), buffers[i].length);
    ZEL_LOG_DEBUG(zelAsyncSenderLogCategory, kFile, "Adding %lu bytes to send buffer", static_cast<unsigned long>(total));
    bool ok = true;
    ZelSocketListener *pendingRemoval = nullptr;
    if (old == 0 && total != 0) {
        as->waitingSince = ZelTimeGetCurrentMonotonicTime();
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
    // The storage shrinks toward the new maximum: spares beyond it go back to the allocator. The
    // blocks that hold queued bytes stay, so no queued byte is dropped.
    const ZelUint64 held = (ChainBlocks(as) + as->spareCount) * kBlockBytes;
    if (held > size) {
        const ZelUint64 excess = (held - size) / kBlockBytes;
        TrimSpares(as, excess >= as->spareCount ? 0 : as->spareCount - static_cast<ZelUint>(excess));
    }
    ZelMutexUnlock(&as->mutex);
    return true;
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
        const Ms t(ZelTimeGetCurrentMonotonicTime() - as->waitingSince);
        ZEL_LOG_WARNING(zelAsyncSenderLogCategory, kFile,
                        "Async sender being destructed. Waited for %lld.%06ld ms to send %lu bytes", t.ms, t.frac,
                        static_cast<unsigned long>(Pending(as)));
    }
    ZelSocketListener *sl = as->sockListener;
    ZelMutexUnlock(&as->mutex);
    CloseNow(as);
    // Whoever closed it before, no callback of the sender may run once its memory is gone.
    RemoveCallbacks(sl);
    EmptyQueue(as);
    TrimSpares(as, 0);
    ZelStringDestruct(&as->queue);
    ZelMutexDestruct(&as->mutex);
}

} // extern "C"
