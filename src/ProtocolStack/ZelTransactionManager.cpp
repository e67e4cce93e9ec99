#include "ProtocolStack/ZelTransactionManager.h"

#include <vector>

#include "Os/ZelLog.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "ProtocolStack/ZelTransactionManager";

using Map = ZelUnordered_ZelTransactionId__ZelTransactionPtr;
using Pair = ZelPair_ZelTransactionId__ZelTransactionPtr;
using Iterator = ZelUnorderedIterator_ZelTransactionId__ZelTransactionPtr;

ZelUint TransactionIdHash(const ZelTransactionId *id) { return *id; }

const char *Kind(bool isRequest) { return isRequest ? "request" : "response"; }

ZelTransactionTable *TableOf(ZelTransactionManager *m, bool isRequest) { return isRequest ? &m->requests : &m->responses; }

bool TableConstruct(ZelTransactionTable *t, ZelAllocator *allocator, ZelAllocator *nodeAllocator)
{
    if (ZelMutexConstruct(&t->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    if (ZelSemaphoreConstruct(&t->semaphore, 1) == nullptr) {
        ZelMutexDestruct(&t->mutex);
        return false;
    }
    if (ZelUnordered_ZelTransactionId__ZelTransactionPtrConstruct(&t->map, TransactionIdHash, 50, allocator, nodeAllocator) ==
        nullptr) {
        ZelSemaphoreDestruct(&t->semaphore);
        ZelMutexDestruct(&t->mutex);
        return false;
    }
    t->count = 0;
    t->shutDown = false;
    return true;
}

void TableDestruct(ZelTransactionTable *t)
{
    // A table is empty after the shutdown; live transactions left by a caller that skipped it
    // still lose the table's reference.
    const Iterator end = ZelUnordered_ZelTransactionId__ZelTransactionPtrEnd(&t->map);
    for (Iterator it = ZelUnordered_ZelTransactionId__ZelTransactionPtrBegin(&t->map);
         !ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorEqual(&it, &end);
         it = ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorNext(&it)) {
        ZelTransaction *tr = ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorContentOf(&it)->second;
        if (tr != nullptr) ZelTransactionRemoveReference(tr);
    }
    ZelUnordered_ZelTransactionId__ZelTransactionPtrDestruct(&t->map);
    ZelSemaphoreDestruct(&t->semaphore);
    ZelMutexDestruct(&t->mutex);
}

// The table's count went from 0 to 1: under its lock, it holds its semaphore and the remote.
void Hold(ZelTransactionManager *m, ZelTransactionTable *t)
{
    ZelSemaphoreAcquire_(&t->semaphore);
    if (m->hold != nullptr) m->hold(m->remote, true);
}

// The count came back to 0: after the lock, the semaphore and the remote go.
void LetGo(ZelTransactionManager *m, ZelTransactionTable *t)
{
    ZelSemaphoreRelease_(&t->semaphore);
    if (m->hold != nullptr) m->hold(m->remote, false);
}

// The heap of acknowledged responses, earliest expiry at the root.
void HeapPush(ZelVector_ZelAckedResponse *heap, const ZelAckedResponse &entry)
{
    if (!ZelVector_ZelAckedResponsePushBack(heap, &entry)) return; // forgotten early: a late duplicate is then answered anew
    ZelAckedResponse *a = heap->begin;
    std::size_t i = ZelVector_ZelAckedResponseSize(heap) - 1;
    while (i > 0) {
        const std::size_t parent = (i - 1) / 2;
        if (!(a[i].expiry < a[parent].expiry)) break;
        std::swap(a[i], a[parent]);
        i = parent;
    }
}

void HeapPop(ZelVector_ZelAckedResponse *heap)
{
    ZelAckedResponse *a = heap->begin;
    const std::size_t n = ZelVector_ZelAckedResponseSize(heap) - 1;
    a[0] = a[n];
    ZelVector_ZelAckedResponsePopBack(heap);
    std::size_t i = 0;
    for (;;) {
        const std::size_t l = 2 * i + 1, r = l + 1;
        std::size_t smallest = i;
        if (l < n && a[l].expiry < a[smallest].expiry) smallest = l;
        if (r < n && a[r].expiry < a[smallest].expiry) smallest = r;
        if (smallest == i) break;
        std::swap(a[i], a[smallest]);
        i = smallest;
    }
}

template <class F>
void WithStatistics(ZelTransactionManager *m, F &&f)
{
    ZelMutexLock(&m->statisticsLock);
    f(m->statistics);
    ZelMutexUnlock(&m->statisticsLock);
}

// A send number of 1 counts a first send; 2 a resent message and a resend; more a resend.
void CountSend(ZelUint32 number, ZelUint32 &first, ZelUint32 &resent, ZelUint32 &resends)
{
    if (number == 1) {
        ++first;
    } else {
        if (number == 2) ++resent;
        ++resends;
    }
}

} // namespace

ZEL_UNORDERED_DEFINE(ZelTransactionId, ZelTransactionPtr, ::zel::PlainTraits<ZelTransactionId>,
                     ::zel::PlainTraits<ZelTransactionPtr>, "ProtocolStack/ZelTransactionManager")
ZEL_VECTOR_DEFINE_PLAIN(ZelAckedResponse, "ProtocolStack/ZelTransactionManager")

extern "C" {

ZelTransactionManager *ZelTransactionManagerConstruct(ZelTransactionManager *m, const ZelProtocolStackParams *params,
                                                      ZelTimerManager *timerManager, ZelAllocator *allocator,
                                                      ZelAllocator *transactionAllocator, ZelAllocator *nodeAllocator,
                                                      ZelAllocator *timerAllocator, ZelTransactionResendCallback resend,
                                                      ZelTransactionHoldCallback hold, void *remote)
{
    if (!TableConstruct(&m->requests, allocator, nodeAllocator)) return nullptr;
    if (!TableConstruct(&m->responses, allocator, nodeAllocator)) {
        TableDestruct(&m->requests);
        return nullptr;
    }
    if (ZelMutexConstruct(&m->statisticsLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        TableDestruct(&m->responses);
        TableDestruct(&m->requests);
        return nullptr;
    }
    ZelVector_ZelAckedResponseConstruct(&m->acked, allocator);
    ZelTransactionStatisticsConstruct(&m->statistics);
    m->params = params;
    m->timerManager = timerManager;
    m->allocator = allocator;
    m->transactionAllocator = transactionAllocator;
    m->timerAllocator = timerAllocator;
    m->resend = resend;
    m->hold = hold;
    m->remote = remote;
    return m;
}

ZelSizeT ZelTransactionManagerGetNodeSize(void)
{
    return sizeof(::zel::map::HashedNode<ZelPair_ZelTransactionId__ZelTransactionPtr>);
}

void ZelTransactionManagerDestruct(ZelTransactionManager *m)
{
    ZelMutexDestruct(&m->statisticsLock);
    ZelVector_ZelAckedResponseDestruct(&m->acked);
    TableDestruct(&m->requests);
    TableDestruct(&m->responses);
}

void ZelTransactionManagerRemoveExpiredResponses(ZelTransactionManager *m)
{
    ZelTransactionTable *t = &m->responses;
    ZelMutexLock(&t->mutex);
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    while (!ZelVector_ZelAckedResponseEmpty(&m->acked) && m->acked.begin[0].expiry <= now) {
        const ZelTransactionId id = m->acked.begin[0].id;
        ZelUnordered_ZelTransactionId__ZelTransactionPtrEraseKey(&t->map, &id);
        --t->count;
        HeapPop(&m->acked);
        ZEL_LOG_DEBUG(ZelProtocolStackGetObjectsLogCategory(), kFile, "Trans mgr removed dead response %u. (count = %u, acked = %u)",
                      id, ZelUnordered_ZelTransactionId__ZelTransactionPtrSize(&t->map),
                      static_cast<unsigned>(ZelVector_ZelAckedResponseSize(&m->acked)));
        if (t->count == 0) {
            ZelMutexUnlock(&t->mutex);
            LetGo(m, t);
            ZelMutexLock(&t->mutex);
        }
    }
    ZelMutexUnlock(&t->mutex);
}

ZelTransaction *ZelTransactionManagerGetTransaction(ZelTransactionManager *m, ZelTransactionId id, ZelBool isRequest,
                                                    ZelBool create)
{
    if (!isRequest) ZelTransactionManagerRemoveExpiredResponses(m);
    ZelTransactionTable *t = TableOf(m, isRequest);
    ZelMutexLock(&t->mutex);
    if (t->shutDown) {
        ZelMutexUnlock(&t->mutex);
        return nullptr;
    }
    Iterator it = ZelUnordered_ZelTransactionId__ZelTransactionPtrFind(&t->map, &id);
    const Iterator end = ZelUnordered_ZelTransactionId__ZelTransactionPtrEnd(&t->map);
    ZelTransaction *found = nullptr;
    if (!ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorEqual(&it, &end)) {
        found = ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorContentOf(&it)->second;
        if (found != nullptr) ZelTransactionAddReference(found);
    } else if (create) {
        auto *tr = static_cast<ZelTransaction *>(ZelAllocatorAllocate(m->transactionAllocator, sizeof(ZelTransaction)));
        if (tr != nullptr && ZelTransactionConstruct(tr, id, isRequest, m) == nullptr) {
            ZelAllocatorDeallocate(m->transactionAllocator, tr, sizeof(ZelTransaction));
            tr = nullptr;
        }
        if (tr != nullptr) {
            const Pair pair{id, tr};
            if (ZelUnordered_ZelTransactionId__ZelTransactionPtrInsert(&t->map, &pair).inserted) {
                if (++t->count == 1) Hold(m, t);
                ZEL_LOG_DEBUG(ZelProtocolStackGetObjectsLogCategory(), kFile, "Trans mgr added %s %u. (count = %u)",
                              Kind(isRequest), id, ZelUnordered_ZelTransactionId__ZelTransactionPtrSize(&t->map));
                ZelTransactionAddReference(tr);
                found = tr;
            } else {
                ZelTransactionRemoveReference(tr); // frees it
            }
        }
    }
    ZelMutexUnlock(&t->mutex);
    return found;
}

void ZelTransactionManagerRemoveTransaction(ZelTransactionManager *m, ZelTransaction *tr)
{
    ZelTransactionTable *t = TableOf(m, tr->isRequest);
    ZelMutexLock(&t->mutex);
    const ZelTransactionId id = tr->id;
    Iterator it = ZelUnordered_ZelTransactionId__ZelTransactionPtrFind(&t->map, &id);
    const Iterator end = ZelUnordered_ZelTransactionId__ZelTransactionPtrEnd(&t->map);
    bool empty = false;
    if (!ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorEqual(&it, &end) &&
        ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorContentOf(&it)->second == tr) {
        ZelUnordered_ZelTransactionId__ZelTransactionPtrErase(&t->map, it);
        ZEL_LOG_DEBUG(ZelProtocolStackGetObjectsLogCategory(), kFile, "Trans mgr removed %s %u. (count = %u)",
                      Kind(tr->isRequest), id, ZelUnordered_ZelTransactionId__ZelTransactionPtrSize(&t->map));
        ZelTransactionRemoveReference(tr);
        empty = --t->count == 0;
    }
    ZelMutexUnlock(&t->mutex);
    if (empty) LetGo(m, t);
}

void ZelTransactionManagerClearResponse(ZelTransactionManager *m, ZelTransaction *tr, ZelTime expiry)
{
    ZelTransactionTable *t = &m->responses;
    ZelMutexLock(&t->mutex);
    const ZelTransactionId id = tr->id;
    Iterator it = ZelUnordered_ZelTransactionId__ZelTransactionPtrFind(&t->map, &id);
    const Iterator end = ZelUnordered_ZelTransactionId__ZelTransactionPtrEnd(&t->map);
    if (!ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorEqual(&it, &end) &&
        ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorContentOf(&it)->second == tr) {
        ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorContentOf(&it)->second = nullptr;
        HeapPush(&m->acked, ZelAckedResponse{id, expiry});
        ZelTransactionRemoveReference(tr);
        ZEL_LOG_DEBUG(ZelProtocolStackGetObjectsLogCategory(), kFile, "Trans mgr cleared response %u. (count = %u, acked = %u)",
                      id, ZelUnordered_ZelTransactionId__ZelTransactionPtrSize(&t->map),
                      static_cast<unsigned>(ZelVector_ZelAckedResponseSize(&m->acked)));
    }
    ZelMutexUnlock(&t->mutex);
}

} // extern "C"

namespace {

// Ends every live transaction of one table as a shutdown does: a request in flight gets its
// callback with no response. With shutDown set the table takes no new transaction afterwards.
void EndAll(ZelTransactionManager *m, ZelTransactionTable *t, bool shutDown)
{
    std::vector<ZelTransaction *> live; // scratch: the transactions to end outside the lock
    ZelMutexLock(&t->mutex);
    if (shutDown) t->shutDown = true;
    const bool wasHeld = t->count > 0;
    const Iterator end = ZelUnordered_ZelTransactionId__ZelTransactionPtrEnd(&t->map);
    for (Iterator it = ZelUnordered_ZelTransactionId__ZelTransactionPtrBegin(&t->map);
         !ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorEqual(&it, &end);) {
        ZelTransaction *tr = ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorContentOf(&it)->second;
        if (tr != nullptr) {
            ZelTransactionAddReference(tr);
            live.push_back(tr);
            it = ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorNext(&it);
        } else {
            // A remembered acknowledged id: it goes now.
            it = ZelUnordered_ZelTransactionId__ZelTransactionPtrErase(&t->map, it);
            --t->count;
        }
    }
    if (shutDown && t == &m->responses) ZelVector_ZelAckedResponseClear(&m->acked);
    const bool emptied = wasHeld && t->count == 0;
    ZelMutexUnlock(&t->mutex);
    if (emptied) LetGo(m, t);
    for (ZelTransaction *tr : live) {
        ZelTransactionOnManagerShutdown(tr);
        ZelTransactionRemoveReference(tr);
    }
}

} // namespace

extern "C" {

void ZelTransactionManagerShutdown(ZelTransactionManager *m)
{
    for (ZelTransactionTable *t : {&m->requests, &m->responses}) EndAll(m, t, true);
    // Returns only once both tables are empty.
    ZelSemaphoreAcquire_(&m->requests.semaphore);
    ZelSemaphoreAcquire_(&m->responses.semaphore);
    ZelSemaphoreRelease_(&m->responses.semaphore);
    ZelSemaphoreRelease_(&m->requests.semaphore);
}

void ZelTransactionManagerEndRequests(ZelTransactionManager *m) { EndAll(m, &m->requests, false); }

void ZelTransactionManagerCountConnection(ZelTransactionManager *m)
{
    WithStatistics(m, [](ZelTransactionStatistics &s) { ++s.connections; });
}
void ZelTransactionManagerCountConnectionFailure(ZelTransactionManager *m)
{
    WithStatistics(m, [](ZelTransactionStatistics &s) { ++s.connectionFailures; });
}
void ZelTransactionManagerCountRequestSent(ZelTransactionManager *m, ZelUint32 n)
{
    WithStatistics(m, [n](ZelTransactionStatistics &s) { CountSend(n, s.requestsSent, s.requestsResent, s.requestResends); });
}
void ZelTransactionManagerCountRequestSendFailure(ZelTransactionManager *m)
{
    WithStatistics(m, [](ZelTransactionStatistics &s) { ++s.requestSendFailures; });
}
void ZelTransactionManagerCountRequestTimeout(ZelTransactionManager *m)
{
    WithStatistics(m, [](ZelTransactionStatistics &s) { ++s.requestsTimedOut; });
}
void ZelTransactionManagerResponseReceived(ZelTransactionManager *m, ZelBool validSample, ZelTime rtt)
{
    WithStatistics(m, [validSample, rtt](ZelTransactionStatistics &s) { ZelTransactionStatisticsResponseReceived(&s, validSample, rtt); });
}
void ZelTransactionManagerCountRequestReceived(ZelTransactionManager *m)
{
    WithStatistics(m, [](ZelTransactionStatistics &s) { ++s.requestsReceived; });
}
void ZelTransactionManagerCountResponseSent(ZelTransactionManager *m, ZelUint32 n)
{
    WithStatistics(m, [n](ZelTransactionStatistics &s) { CountSend(n, s.responsesSent, s.responsesResent, s.responseResends); });
}
void ZelTransactionManagerCountResponseSendFailure(ZelTransactionManager *m)
{
    WithStatistics(m, [](ZelTransactionStatistics &s) { ++s.responseSendFailures; });
}
void ZelTransactionManagerCountResponseAcked(ZelTransactionManager *m)
{
    WithStatistics(m, [](ZelTransactionStatistics &s) { ++s.responsesAcked; });
}
void ZelTransactionManagerCountResponseAckTimeout(ZelTransactionManager *m)
{
    WithStatistics(m, [](ZelTransactionStatistics &s) { ++s.responseAcksTimedOut; });
}
void ZelTransactionManagerCountRequestIgnored(ZelTransactionManager *m)
{
    WithStatistics(m, [](ZelTransactionStatistics &s) { ++s.requestsIgnored; });
}
void ZelTransactionManagerCountNoAppResponse(ZelTransactionManager *m)
{
    WithStatistics(m, [](ZelTransactionStatistics &s) { ++s.requestsWithoutAppResponse; });
}
ZelTime ZelTransactionManagerGetRetransTimeout(ZelTransactionManager *m, const ZelProtocolStackParams *params, ZelBool firstSend)
{
    ZelTime timeout = 0;
    WithStatistics(m, [&](ZelTransactionStatistics &s) { timeout = ZelTransactionStatisticsGetRetransTimeout(&s, params, firstSend); });
    return timeout;
}
void ZelTransactionManagerGetStatistics(ZelTransactionManager *m, ZelTransactionStatistics *out)
{
    WithStatistics(m, [out](ZelTransactionStatistics &s) { *out = s; });
}

} // extern "C"
