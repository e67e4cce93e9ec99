/*
 * Moves one request or response through its states as sends, connects, acknowledgements, timer
 * expiries and shutdown are reported. The event functions pass their decision to Run, which
 * evaluates it under the transaction mutex, collects the side effects in an After record and lets
 * Finish carry them out once the mutex is free. This split lets resends, callbacks and table
 * removals call other code without the lock. A transaction has at most one current timer, and its
 * meaning depends on the state, so a state change and its timer change belong in the same locked
 * step. The statistics functions keep the smoothed round-trip average and deviation and derive the
 * retransmission timeout from them.
 */
#include "ProtocolStack/ZelTransaction.h"

#include <cstdlib>
#include <initializer_list>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "ProtocolStack/ZelTransactionManager.h"

namespace {

constexpr const char *kFile = "ProtocolStack/ZelTransaction";
using zel::protocolstack::kMs;
// Caps the average only when a retransmission doubles it: 40 s becomes 60 s, not 80 s. Measured
// samples are not clamped by it.
constexpr ZelTime kMaxRtt = 60000 * kMs;

using zel::protocolstack::Ms;

// What an event does once the transaction lock is released, in this order: the replaced or
// dropped timer goes, the transaction is sent again, the callback learns the outcome, the
// response is remembered as acknowledged, the transaction leaves its table.
struct After {
    // Taken out of the record under the lock and owned by this struct until Finish frees it.
    ZelTimer *oldTimer = nullptr;
    bool resend = false;
    bool callback = false;
    void *response = nullptr;
    bool clear = false;
    // Read only when clear is set; the events set it to the creation time plus the response
    // lifetime.
    ZelTime clearExpiry = 0;
    bool remove = false;
};

// Accepts null, so callers need not check whether an event dropped a timer.
void FreeTimer(ZelTransactionManager *m, ZelTimer *timer)
{
    if (timer == nullptr) return;
    ZelTimerDestruct(timer);
    ZelAllocatorDeallocate(m->timerAllocator, timer, sizeof(ZelTimer));
}

// Under the lock: the current timer leaves the record (freed by Finish).
void DropTimer(ZelTransaction *t, After *after)
{
    if (t->timer == nullptr) return;
    after->oldTimer = t->timer;
    t->timer = nullptr;
}

// Under the lock: a new timer at the absolute time replaces the current one. When no timer can
// be made the transaction keeps none (logged): nothing then ends it but its remote's shutdown.
void ReplaceTimer(ZelTransaction *t, ZelTime at, After *after)
{
    ZelTimer *previous = t->timer;
    if (previous != nullptr && after->oldTimer == nullptr) {
        after->oldTimer = previous;
    } else if (previous != nullptr) {
        // One event replaces at most one timer; a second would be a fault of the table.
        FreeTimer(t->manager, previous);
    }
    // Cleared before the allocation so that both failure returns below leave no pointer to the
    // timer already handed over for freeing.
    t->timer = nullptr;
    ZelTransactionManager *m = t->manager;
    auto *timer = static_cast<ZelTimer *>(ZelAllocatorAllocate(m->timerAllocator, sizeof(ZelTimer)));
    if (timer == nullptr) {
        ZEL_LOG_ERROR(ZelProtocolStackGetSignalingLogCategory(), kFile, "No timer for transaction %u", t->id);
        return;
    }
    ZelTimerConstruct(timer, ZelTransactionProcessTimer, t, m->timerManager);
    if (!ZelTimerStartAbsolute(timer, at)) {
        ZelTimerDestruct(timer);
        ZelAllocatorDeallocate(m->timerAllocator, timer, sizeof(ZelTimer));
        ZEL_LOG_ERROR(ZelProtocolStackGetSignalingLogCategory(), kFile, "No timer for transaction %u", t->id);
        return;
    }
    // Recorded only after a successful start, yet still under the lock: a callback firing at once
    // on another thread waits for the mutex and then finds its own timer here.
    t->timer = timer;
}

// After the lock: the actions the event chose. The caller holds a reference of its own to the
// transaction, so that the removal cannot free it under this function.
void Finish(ZelTransaction *t, const After &after)
{
    ZelTransactionManager *m = t->manager;
    FreeTimer(m, after.oldTimer);
    // The event has already set the resend state, so whatever the resend reports back meets a
    // state that accepts it.
    if (after.resend) m->resend(t, m->remote);
    // With no response the callback gets null, which is how a request learns of failure, timeout
    // or shutdown. It runs before the removal, while the transaction is still in its table.
    if (after.callback && t->callback != nullptr) t->callback(t, after.response, t->callbackData);
    if (after.clear) ZelTransactionManagerClearResponse(m, t, after.clearExpiry);
    if (after.remove) ZelTransactionManagerRemoveTransaction(m, t);
}

// Only logs; the state stays as it was, so an event out of place is otherwise ignored unless its
// caller acts further. Call it under the lock, since it reads the state.
void Unexpected(const ZelTransaction *t, const char *function)
{
    ZEL_LOG_WARNING(ZelProtocolStackGetSignalingLogCategory(), kFile, "Unexpected state %d in %s. ID=%u. Mgr=%p",
                    static_cast<int>(t->state), function, t->id, static_cast<void *>(t->manager));
}

bool In(ZelUint32 state, std::initializer_list<ZelUint32> states)
{
    for (ZelUint32 s : states) {
        if (s == state) return true;
    }
    return false;
}

// Runs `event` under the transaction lock with a reference held across it and its actions. The
// remote is held too: the removal may let go of the table's hold on it, and the last reference
// to the transaction still reads its manager, which lives in the remote.
template <class Event>
auto Run(ZelTransaction *t, Event &&event)
{
    // Copied to a local because the transaction may be gone by the time the hold on the remote is
    // released below.
    ZelTransactionManager *m = t->manager;
    if (m->hold != nullptr) m->hold(m->remote, true);
    ZelTransactionAddReference(t);
    After after;
    ZelMutexLock(&t->mutex);
    // The event must return a value to be stored here, which is why events without an outcome
    // return 0.
    auto result = event(after);
    ZelMutexUnlock(&t->mutex);
    Finish(t, after);
    // May free the transaction, so nothing after this line may use it; the remote's hold goes last
    // because the freeing still needs the manager.
    ZelTransactionRemoveReference(t);
    if (m->hold != nullptr) m->hold(m->remote, false);
    return result;
}

// Sent on a request, under the lock.
void RequestSent(ZelTransaction *t, After &after)
{
    ZelTransactionManager *m = t->manager;
    const ZelProtocolStackParams *p = m->params;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ++t->sendCount;
    if (t->sendCount == 1) t->firstSendTime = now;
    ZelTransactionManagerCountRequestSent(m, t->sendCount);
    // Measured from creation, not from the send, so time spent queued or connecting uses up the
    // same allowance and resends never extend it.
    const ZelTime deadline = t->creationTime + p->requestTimeout;
    ZelTime at = deadline;
    // With maxRetransmissions at 2, the first and second sends may schedule another one and the
    // third only waits for the deadline. With 0, the first send already does.
    if (t->sendCount <= p->maxRetransmissions) {
        const ZelTime next = now + ZelTransactionManagerGetRetransTimeout(m, p, t->sendCount == 1);
        // A resend that would fall outside the window is skipped in favour of the deadline. With
        // the first send at 0 s, a 4 s window and a 10 s deadline, a send at 3 s with a 2 s
        // timeout gives 5 s, so the timer is set to 10 s.
        at = (next > t->firstSendTime + p->retransmitWindow || next > deadline) ? deadline : next;
    }
    ZEL_LOG_DEBUG(ZelProtocolStackGetSignalingLogCategory(), kFile, "Send %u of request #%u. Next timeout at %d ms",
                  t->sendCount, t->id, Ms(at - t->creationTime));
    ReplaceTimer(t, at, &after);
    t->state = ZEL_TRANSACTION_STATE_Sent;
}

// Sent on a response, under the lock.
void ResponseSent(ZelTransaction *t, After &after)
{
    ZelTransactionManager *m = t->manager;
    const ZelProtocolStackParams *p = m->params;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const ZelTime elapsed = now - t->creationTime;
    ++t->sendCount;
    ZelTransactionManagerCountResponseSent(m, t->sendCount);
    // Read before the state changes below; it marks a response sent directly, without having been
    // queued or waited for a connection.
    const bool fromProcessing = t->state == ZEL_TRANSACTION_STATE_Processing;
    if (fromProcessing && elapsed > p->slowProcessingThreshold) {
        ZEL_LOG_WARNING(ZelProtocolStackGetSignalingLogCategory(), kFile, "Processing of request %u took %d ms.", t->id,
                        Ms(elapsed));
    }
    // With a lifetime of 30 s and a send after 2 s, the response is kept for another 28 s. A
    // lifetime of 0 never passes this test, so the send itself finishes the transaction.
    if (elapsed < p->responseLifetime) {
        // From Processing the running timer is still the application's deadline and must be
        // replaced. In the other states KeepResponse has already set the lifetime timer, and a
        // resend does not prolong it.
        if (fromProcessing) ReplaceTimer(t, t->creationTime + p->responseLifetime, &after);
        t->state = ZEL_TRANSACTION_STATE_ResponseSent;
    } else {
        DropTimer(t, &after);
        t->state = ZEL_TRANSACTION_STATE_Done;
        after.remove = true;
    }
}

// The kept response or the processing deadline: a timer at creation + responseLifetime, or none.
void KeepResponse(ZelTransaction *t, After &after)
{
    const ZelTime lifetime = t->manager->params->responseLifetime;
    if (lifetime > 0) {
        ReplaceTimer(t, t->creationTime + lifetime, &after);
    } else {
        // With no lifetime the application's deadline must still go, because the application has
        // answered; the send's outcome then ends the transaction.
        DropTimer(t, &after);
    }
}

} // namespace

extern "C" {

ZelTransactionStatistics *ZelTransactionStatisticsConstruct(ZelTransactionStatistics *s)
{
    *s = ZelTransactionStatistics{};
    return s;
}

// Folds a sample in with a weight of one eighth. With average 100 and deviation 20, a sample of
// 180 gives (700 + 180) / 8 = 110 and then (140 + 70) / 8 = 26, as the deviation is measured
// against the new average and the division truncates.
void ZelTransactionStatisticsResponseReceived(ZelTransactionStatistics *s, ZelBool validSample, ZelTime rtt)
{
    ++s->responsesReceived;
    // The response still counts, but the round trip of a request sent more than once is ambiguous:
    // after sends at 0 and 800 ms, a response at 900 ms may have taken 900 or 100 ms.
    if (!validSample) return;
    if (s->rttInitialized) {
        s->rttAverage = (7 * s->rttAverage + rtt) / 8;
        const ZelTime diff = s->rttAverage - rtt;
        s->rttDeviation = (7 * s->rttDeviation + (diff < 0 ? -diff : diff)) / 8;
    } else {
        // The first real sample replaces whatever the average holds, including the configured
        // starting value or its doublings, instead of being blended with it. A sample of 80 gives
        // average 80 and deviation 40.
        s->rttAverage = rtt;
        s->rttDeviation = rtt / 2;
        s->rttInitialized = true;
    }
    ZEL_LOG_INFO(ZelProtocolStackGetRttLogCategory(), kFile, "Round-trip time %d ms. avg=%d, dev=%d", Ms(rtt),
                 Ms(s->rttAverage), Ms(s->rttDeviation));
}

// Not a plain getter: it fills in a missing estimate and doubles the estimate for a later send, so
// call it once for each send that needs a timeout.
ZelTime ZelTransactionStatisticsGetRetransTimeout(ZelTransactionStatistics *s, const ZelProtocolStackParams *p,
                                                  ZelBool firstSend)
{
    const ZelInt rtt = ZelProtocolStackGetRttLogCategory();
    // Zero stands for no estimate yet. The initialized flag stays false here, so the first sample
    // still overrides this value.
    if (s->rttAverage == 0) {
        s->rttAverage = p->initialRtt;
        ZEL_LOG_INFO(rtt, kFile, "RTT estimate initialized to %d ms", Ms(s->rttAverage));
    }
    ZelTime base = s->rttAverage;
    if (!firstSend) {
        const ZelTime old = s->rttAverage;
        // The doubled value is stored, so it also lengthens the timeouts of later sends that use
        // the same statistics, until samples bring it down again.
        s->rttAverage = 2 * s->rttAverage > kMaxRtt ? kMaxRtt : 2 * s->rttAverage;
        ZEL_LOG_INFO(rtt, kFile, "Retrans timeout expired. Bumping RTT estimate to %d ms", Ms(s->rttAverage));
        // Picks the point between the old and the doubled estimate: 0 gives the old one and 255
        // the new one. For 500 ms doubled to 1000 ms, a value of 51 gives 500 + 500 * 51 / 255 =
        // 600 ms.
        ZelUint8 r = 0;
        (void)ZelRandomGetBytes(&r, 1);
        // Spread the retransmissions of many requests over the interval between the estimates.
        base = static_cast<ZelTime>(static_cast<ZelUint64>(old) +
                                    static_cast<ZelUint64>(s->rttAverage - old) * r / 255u);
    }
    // Four deviations are added as a margin for varying round trips: a base of 600 ms with a
    // deviation of 50 ms gives 800 ms, before the configured limits are applied.
    ZelTime timeout = base + 4 * s->rttDeviation;
    if (timeout > p->maxRetransTimeout) {
        timeout = p->maxRetransTimeout;
    } else if (timeout < p->minRetransTimeout) {
        timeout = p->minRetransTimeout;
    }
    ZEL_LOG_INFO(rtt, kFile, "Retrans timeout = %d ms", Ms(timeout));
    return timeout;
}

// Sets up a record the caller has allocated. On failure the record's memory is not released here
// and stays with the caller; on success it must have come from the manager's transaction
// allocator, which takes it back at the last release.
ZelTransaction *ZelTransactionConstruct(ZelTransaction *t, ZelTransactionId id, ZelBool isRequest,
                                        ZelTransactionManager *manager)
{
    if (ZelMutexConstruct(&t->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelStringConstructDefault(&t->text, manager->allocator) == nullptr || !ZelStringReserve(&t->text, 255)) {
        ZelStringDestruct(&t->text);
        ZelMutexDestruct(&t->mutex);
        return nullptr;
    }
    t->id = id;
    t->isRequest = isRequest;
    t->state = isRequest ? ZEL_TRANSACTION_STATE_New : ZEL_TRANSACTION_STATE_Received;
    t->refs = 1;
    t->timer = nullptr;
    t->manager = manager;
    // The base for the request timeout and the response lifetime, and it is not changed later.
    t->creationTime = ZelTimeGetCurrentMonotonicTime();
    t->sendCount = 0;
    t->callback = nullptr;
    t->callbackData = nullptr;
    t->firstSendTime = 0;
    return t;
}

// The caller must already be sure the transaction is alive, since the count is guarded by a mutex
// inside the record itself.
void ZelTransactionAddReference(ZelTransaction *t)
{
    ZelMutexLock(&t->mutex);
    const ZelInt32 refs = ++t->refs;
    ZelMutexUnlock(&t->mutex);
    ZEL_LOG_DEBUG(ZelProtocolStackGetObjectsLogCategory(), kFile, "Transaction %u: refs = %d", t->id, refs);
}

void ZelTransactionRemoveReference(ZelTransaction *t)
{
    ZelMutexLock(&t->mutex);
    // The new count is copied under the lock, so just one caller sees 0. The release below then
    // happens after the unlock, because it destroys that very mutex.
    const ZelInt32 refs = --t->refs;
    ZelMutexUnlock(&t->mutex);
    ZEL_LOG_DEBUG(ZelProtocolStackGetObjectsLogCategory(), kFile, "Transaction %u: refs = %d", t->id, refs);
    if (refs != 0) return;
    ZelTransactionManager *m = t->manager;
    // A timer may still be attached when the last reference goes; it is freed before the record
    // that its callback would use.
    FreeTimer(m, t->timer);
    ZelStringDestruct(&t->text);
    ZelMutexDestruct(&t->mutex);
    ZelAllocatorDeallocate(m->transactionAllocator, t, sizeof(ZelTransaction));
}

// Set it before an outcome can arrive: an outcome reached without a callback is not delivered
// later. Null means nobody is told.
void ZelTransactionSetCallback(ZelTransaction *t, ZelTransactionCallback callback, void *data)
{
    ZelMutexLock(&t->mutex);
    t->callback = callback;
    t->callbackData = data;
    ZelMutexUnlock(&t->mutex);
}

void ZelTransactionDefer(ZelTransaction *t)
{
    Run(t, [t](After &) {
        if (t->state == ZEL_TRANSACTION_STATE_New) {
            t->state = ZEL_TRANSACTION_STATE_Deferred;
        } else {
            Unexpected(t, "ZelTransactionDefer");
        }
        return 0;
    });
}

void ZelTransactionQueued(ZelTransaction *t)
{
    Run(t, [t](After &after) {
        // No timer is armed for a queued request; the report of the send arms it, or another event
        // ends the transaction.
        if (In(t->state, {ZEL_TRANSACTION_STATE_New, ZEL_TRANSACTION_STATE_Deferred, ZEL_TRANSACTION_STATE_Retransmit})) {
            t->state = ZEL_TRANSACTION_STATE_Queued;
        } else if (t->state == ZEL_TRANSACTION_STATE_Processing) {
            // The application has answered, so its deadline gives way to the response lifetime. On
            // the resend path below that timer is already in place.
            KeepResponse(t, after);
            t->state = ZEL_TRANSACTION_STATE_ResponseQueued;
        } else if (t->state == ZEL_TRANSACTION_STATE_ResponseResend) {
            t->state = ZEL_TRANSACTION_STATE_ResponseQueued;
        } else {
            Unexpected(t, "ZelTransactionQueued");
        }
        return 0;
    });
}

void ZelTransactionWaitConnected(ZelTransaction *t)
{
    Run(t, [t](After &after) {
        if (In(t->state, {ZEL_TRANSACTION_STATE_New, ZEL_TRANSACTION_STATE_Deferred, ZEL_TRANSACTION_STATE_Retransmit})) {
            // Limits the wait for a connection by the request's own deadline; if it fires first,
            // the request ends as a failed connect.
            ReplaceTimer(t, t->creationTime + t->manager->params->requestTimeout, &after);
            t->state = ZEL_TRANSACTION_STATE_WaitConnect;
        } else if (t->state == ZEL_TRANSACTION_STATE_Processing) {
            KeepResponse(t, after);
            t->state = ZEL_TRANSACTION_STATE_ResponseWaitConnect;
        } else if (t->state == ZEL_TRANSACTION_STATE_ResponseResend) {
            t->state = ZEL_TRANSACTION_STATE_ResponseWaitConnect;
        } else {
            Unexpected(t, "ZelTransactionWaitConnected");
        }
        return 0;
    });
}

void ZelTransactionSent(ZelTransaction *t)
{
    Run(t, [t](After &after) {
        if (In(t->state, {ZEL_TRANSACTION_STATE_New, ZEL_TRANSACTION_STATE_Deferred, ZEL_TRANSACTION_STATE_Queued,
                          ZEL_TRANSACTION_STATE_Retransmit})) {
            RequestSent(t, after);
        } else if (In(t->state, {ZEL_TRANSACTION_STATE_Processing, ZEL_TRANSACTION_STATE_ResponseQueued,
                                 ZEL_TRANSACTION_STATE_ResponseResend, ZEL_TRANSACTION_STATE_ResponseSent})) {
            // ResponseSent: the second of two copies (a duplicate crossed the first one).
            ResponseSent(t, after);
        } else if (t->state != ZEL_TRANSACTION_STATE_Done) {
            Unexpected(t, "ZelTransactionSent");
        }
        return 0;
    });
}

void ZelTransactionSendFailed(ZelTransaction *t)
{
    Run(t, [t](After &after) {
        ZelTransactionManager *m = t->manager;
        // These requests have already left the sending call, so their failure is told through the
        // callback, with a null response.
        if (In(t->state, {ZEL_TRANSACTION_STATE_Deferred, ZEL_TRANSACTION_STATE_Queued, ZEL_TRANSACTION_STATE_Retransmit})) {
            ZelTransactionManagerCountRequestSendFailure(m);
            DropTimer(t, &after);
            after.callback = true;
            after.remove = true;
            t->state = ZEL_TRANSACTION_STATE_Done;
        } else if (t->state == ZEL_TRANSACTION_STATE_New) {
            // The sender learns it from its send returning null.
            ZelTransactionManagerCountRequestSendFailure(m);
            after.remove = true;
            t->state = ZEL_TRANSACTION_STATE_Done;
        } else if (In(t->state, {ZEL_TRANSACTION_STATE_Processing, ZEL_TRANSACTION_STATE_ResponseQueued,
                                 ZEL_TRANSACTION_STATE_ResponseResend})) {
            ZelTransactionManagerCountResponseSendFailure(m);
            DropTimer(t, &after);
            after.remove = true;
            t->state = ZEL_TRANSACTION_STATE_Done;
        } else {
            Unexpected(t, "ZelTransactionSendFailed");
        }
        return 0;
    });
}

void ZelTransactionSendAcked(ZelTransaction *t, ZelBool delivered)
{
    Run(t, [t, delivered](After &after) {
        ZelTransactionManager *m = t->manager;
        if (In(t->state, {ZEL_TRANSACTION_STATE_Queued, ZEL_TRANSACTION_STATE_Sent, ZEL_TRANSACTION_STATE_Retransmit})) {
            // Delivery alone does not finish a request; it goes on waiting for its response with
            // its timer untouched. Only a failed delivery ends it.
            if (!delivered) {
                DropTimer(t, &after);
                ZelTransactionManagerCountRequestSendFailure(m);
                after.callback = true;
                after.remove = true;
                t->state = ZEL_TRANSACTION_STATE_Done;
            }
        } else if (In(t->state, {ZEL_TRANSACTION_STATE_ResponseQueued, ZEL_TRANSACTION_STATE_ResponseSent,
                                 ZEL_TRANSACTION_STATE_ResponseResend})) {
            ZelTransactionManagerCountResponseAcked(m);
            DropTimer(t, &after);
            // Asks for the response to be cleared instead of removing the transaction directly. A
            // request created at 100 s with a 30 s lifetime gives an expiry of 130 s.
            after.clear = true;
            after.clearExpiry = t->creationTime + m->params->responseLifetime;
            t->state = ZEL_TRANSACTION_STATE_Acked;
        } else if (!In(t->state, {ZEL_TRANSACTION_STATE_New, ZEL_TRANSACTION_STATE_Done})) {
            Unexpected(t, "ZelTransactionSendAcked");
        }
        return 0;
    });
}

void ZelTransactionOnConnectComplete(ZelTransaction *t, ZelBool success)
{
    Run(t, [t, success](After &after) {
        if (In(t->state, {ZEL_TRANSACTION_STATE_New, ZEL_TRANSACTION_STATE_Deferred, ZEL_TRANSACTION_STATE_WaitConnect})) {
            DropTimer(t, &after);
            if (success) {
                // Set before the resend runs, because Retransmit is a state from which being
                // queued, sent, failed or made to wait again is accepted.
                t->state = ZEL_TRANSACTION_STATE_Retransmit;
                after.resend = true;
            } else {
                t->state = ZEL_TRANSACTION_STATE_Done;
                after.callback = true;
                after.remove = true;
            }
        } else if (t->state == ZEL_TRANSACTION_STATE_ResponseWaitConnect) {
            if (success) {
                t->state = ZEL_TRANSACTION_STATE_ResponseResend;
                after.resend = true;
            } else if (t->manager->params->responseLifetime == 0) {
                DropTimer(t, &after);
                t->state = ZEL_TRANSACTION_STATE_Done;
                after.remove = true;
            }
        } else {
            Unexpected(t, "ZelTransactionOnConnectComplete");
        }
        return 0;
    });
}

// Runs for the first arrival and for duplicates alike; the state tells them apart. A duplicate
// arriving while the application is still working is logged and dropped.
ZelBool ZelTransactionOnRcvdRequest(ZelTransaction *t)
{
    return Run(t, [t](After &after) {
        ZelTransactionManager *m = t->manager;
        if (t->state == ZEL_TRANSACTION_STATE_Received) {
            // The application's time counts from this moment, not from the creation of the
            // transaction.
            ReplaceTimer(t, ZelTimeGetCurrentMonotonicTime() + m->params->applicationTimeout, &after);
            ZelTransactionManagerCountRequestReceived(m);
            t->state = ZEL_TRANSACTION_STATE_Processing;
            return true;
        }
        // A duplicate after the response went out, or one that crossed it while its send is still
        // to be reported (another thread's send can reach the peer, and its duplicate come back,
        // before the send is reported here): the kept response goes out again. While a resend
        // waits, that resend answers it.
        if (In(t->state, {ZEL_TRANSACTION_STATE_ResponseSent, ZEL_TRANSACTION_STATE_ResponseQueued})) {
            // Changing the state first makes further duplicates meet the check below, so several
            // in a row cause one resend.
            t->state = ZEL_TRANSACTION_STATE_ResponseResend;
            after.resend = true;
            return false;
        }
        if (t->state == ZEL_TRANSACTION_STATE_ResponseResend) return false;
        Unexpected(t, "ZelTransactionOnRcvdRequest");
        return false;
    });
}

// The response is only lent for the call: Finish passes it to the callback before this function
// returns, so the caller must keep it alive until then.
ZelBool ZelTransactionOnRcvdResponse(ZelTransaction *t, void *response)
{
    return Run(t, [t, response](After &after) {
        ZelTransactionManager *m = t->manager;
        const ZelProtocolStackParams *p = m->params;
        if (In(t->state, {ZEL_TRANSACTION_STATE_WaitConnect, ZEL_TRANSACTION_STATE_Queued, ZEL_TRANSACTION_STATE_Sent,
                          ZEL_TRANSACTION_STATE_Retransmit})) {
            const ZelTime rtt = ZelTimeGetCurrentMonotonicTime() - t->firstSendTime;
            // Only a request sent exactly once gives a usable sample, because the time is measured
            // from the first send.
            ZelTransactionManagerResponseReceived(m, t->sendCount == 1, rtt);
            if (rtt > p->slowResponseThreshold) {
                ZelTransactionStatistics s;
                ZelTransactionManagerGetStatistics(m, &s);
                ZEL_LOG_WARNING(ZelProtocolStackGetSignalingLogCategory(), kFile,
                                "Request %u: Response took %d ms. Requests sent/ok/failed = %u/%u/%u. Avg response time = "
                                "%d ms. Deviation = %d ms.",
                                t->id, Ms(rtt), s.requestsSent, s.responsesReceived, s.requestSendFailures,
                                Ms(s.rttAverage), Ms(s.rttDeviation));
            }
        } else if (In(t->state, {ZEL_TRANSACTION_STATE_New, ZEL_TRANSACTION_STATE_Deferred})) {
            // Answered before it was sent: counted as one send and a response without a sample.
            ZelTransactionManagerCountRequestSent(m, 1);
            ZelTransactionManagerResponseReceived(m, false, 0);
        } else {
            Unexpected(t, "ZelTransactionOnRcvdResponse");
            return false;
        }
        DropTimer(t, &after);
        t->state = ZEL_TRANSACTION_STATE_Done;
        after.callback = true;
        after.response = response;
        after.remove = true;
        // A peer is sent an acknowledgement only where retransmissions are configured. The
        // unexpected states above return false, so a second response to a finished request asks
        // for none.
        return p->maxRetransmissions != 0;
    });
}

void ZelTransactionOnRcvdResponseAck(ZelTransaction *t)
{
    Run(t, [t](After &after) {
        ZelTransactionManager *m = t->manager;
        // ResponseWaitConnect is included because a response that had already gone out may be
        // waiting for a connection to be resent when its acknowledgement arrives.
        if (In(t->state, {ZEL_TRANSACTION_STATE_ResponseWaitConnect, ZEL_TRANSACTION_STATE_ResponseQueued,
                          ZEL_TRANSACTION_STATE_ResponseSent, ZEL_TRANSACTION_STATE_ResponseResend})) {
            ZelTransactionManagerCountResponseAcked(m);
            DropTimer(t, &after);
            after.clear = true;
            after.clearExpiry = t->creationTime + m->params->responseLifetime;
            t->state = ZEL_TRANSACTION_STATE_Acked;
        } else {
            Unexpected(t, "ZelTransactionOnRcvdResponseAck");
        }
        return 0;
    });
}

// Ends a request the application chooses not to answer. Outside Processing it does nothing and
// logs nothing, so a call after a response was queued leaves that response alone.
void ZelTransactionIgnore(ZelTransaction *t)
{
    Run(t, [t](After &after) {
        if (t->state == ZEL_TRANSACTION_STATE_Processing) {
            ZelTransactionManagerCountRequestIgnored(t->manager);
            DropTimer(t, &after);
            after.remove = true;
            t->state = ZEL_TRANSACTION_STATE_Done;
        }
        return 0;
    });
}

void ZelTransactionOnManagerShutdown(ZelTransaction *t)
{
    Run(t, [t](After &after) {
        // Dropped whatever the state, so no timer is left to fire after the shutdown.
        DropTimer(t, &after);
        if (In(t->state, {ZEL_TRANSACTION_STATE_WaitConnect, ZEL_TRANSACTION_STATE_Queued, ZEL_TRANSACTION_STATE_Sent,
                          ZEL_TRANSACTION_STATE_Retransmit})) {
            after.callback = true;
        } else if (t->state != ZEL_TRANSACTION_STATE_Done) {
            // New and deferred requests and unfinished responses are logged, but they are still
            // ended and removed below, without a callback.
            Unexpected(t, "ZelTransactionOnManagerShutdown");
        }
        // Worked out before the state is overwritten; in the opposite order it would always be
        // false and nothing would leave the table.
        after.remove = t->state != ZEL_TRANSACTION_STATE_Done;
        t->state = ZEL_TRANSACTION_STATE_Done;
        return 0;
    });
}

// Acts on the expiry according to the state. Finish frees the fired timer before Run returns, so
// the timer must not be touched after that.
ZelBool ZelTransactionProcessTimer(ZelTimer *timer, void *data)
{
    auto *t = static_cast<ZelTransaction *>(data);
    Run(t, [t, timer](After &after) {
        // A timer can already be firing while another thread replaces it and changes the state.
        // Comparing the pointers keeps such a stale expiry from acting on the new state.
        if (t->timer != timer) return 0; // replaced: whoever replaced it frees it
        DropTimer(t, &after);            // the fired timer always goes
        ZelTransactionManager *m = t->manager;
        const ZelInt category = ZelProtocolStackGetSignalingLogCategory();
        switch (t->state) {
        case ZEL_TRANSACTION_STATE_WaitConnect:
            ZEL_LOG_INFO(category, kFile, "Connect failed for request #%u", t->id);
            t->state = ZEL_TRANSACTION_STATE_Done;
            after.callback = true;
            after.remove = true;
            break;
        case ZEL_TRANSACTION_STATE_Sent:
            // The same state covers both timers set by RequestSent. With a 10 s timeout, an expiry
            // at 2 s leads to a resend, while one at 10 s ends the request with a null response.
            if (ZelTimeGetCurrentMonotonicTime() < t->creationTime + m->params->requestTimeout) {
                t->state = ZEL_TRANSACTION_STATE_Retransmit;
                after.resend = true;
            } else {
                ZEL_LOG_INFO(category, kFile, "No response received for request #%u", t->id);
                ZelTransactionManagerCountRequestTimeout(m);
                t->state = ZEL_TRANSACTION_STATE_Done;
                after.callback = true;
                after.remove = true;
            }
            break;
        // The application's deadline has passed: the request is given up without sending anything
        // to the peer.
        case ZEL_TRANSACTION_STATE_Processing:
            ZelTransactionManagerCountNoAppResponse(m);
            ZEL_LOG_ERROR(category, kFile, "Application did not respond to request #%u", t->id);
            t->state = ZEL_TRANSACTION_STATE_Done;
            after.remove = true;
            break;
        case ZEL_TRANSACTION_STATE_ResponseWaitConnect:
        case ZEL_TRANSACTION_STATE_ResponseQueued:
        case ZEL_TRANSACTION_STATE_ResponseSent:
        case ZEL_TRANSACTION_STATE_ResponseResend:
            // A response that never went out cannot be missing its acknowledgement, so it ends
            // without being counted.
            if (t->sendCount > 0) ZelTransactionManagerCountResponseAckTimeout(m);
            t->state = ZEL_TRANSACTION_STATE_Done;
            after.remove = true;
            break;
        default: Unexpected(t, "ZelTransactionProcessTimer"); break;
        }
        return 0;
    });
    return true;
}

} // extern "C"
