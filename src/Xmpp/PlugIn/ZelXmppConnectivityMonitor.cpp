/*
 * Watches one remote entity by pinging it on a timer and by taking in traffic reports, and tells a
 * callback when its availability changes. The first start arms the timer; an expiry sends a ping,
 * and the answer's handler picks the next interval, arms the timer again and reports a change.
 * Traffic reports work on the same flags and interval. A separately counted link stands between
 * the monitor and its pending answers. Where both mutexes are needed, the link's is taken before
 * the monitor's.
 */
#include "Xmpp/PlugIn/ZelXmppConnectivityMonitor.h"

#include <atomic>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "ProtocolStack/ZelProtocolStackParams.h"

namespace {

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppConnectivityMonitor";
using zel::protocolstack::Signaling;

} // namespace

// What an outstanding ping answer holds: the monitor while it lives, cut by its destruction.
struct ZelXmppConnectivityMonitorLink {
    // One reference belongs to the monitor and one to each ping awaiting its answer; whoever drops
    // the last frees the block.
    std::atomic<int> references;
    ZelMutex mutex; // guards monitor; held while an answer is handled
    ZelXmppConnectivityMonitor *monitor;
    ZelAllocator *allocator;
};

namespace {

using Monitor = ZelXmppConnectivityMonitor;
using Link = ZelXmppConnectivityMonitorLink;

void Release(Link *link)
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
    // acquire-release order makes the other holders' writes visible before the teardown.
    if (link->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ZelMutexDestruct(&link->mutex);
    // Read out first, because the pointer lives in the block that is about to be destroyed.
    ZelAllocator *allocator = link->allocator;
    link->~Link();
    ZelAllocatorDeallocate(allocator, link, sizeof *link);
}

const char *NameText(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : ""; }

ZelBool OnPingTimer(ZelTimer *timer, void *data);

// Callers release the monitor's mutex before coming here.
void Rearm(Monitor *m, ZelTime after) { (void)ZelTimerStartWithCallback(&m->pingTimer, after, OnPingTimer); }

// Handles the end of one ping. The reference taken in OnPingTimer keeps the link valid here even
// when the monitor has been destroyed.
void OnPingResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *link = static_cast<Link *>(data);
    ZelMutexLock(&link->mutex);
    Monitor *m = link->monitor;
    if (m != nullptr) {
        // No response at all counts as a failure, just like an answer of type error.
        const bool failed =
            response == nullptr || ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs)->type == ZEL_XMPPIQATTRSTYPE_Error;
        ZelMutexLock(&m->mutex);
        // -1 means no change to report, 1 became unavailable, 0 became available again. A repeated
        // failure or a repeated success stays at -1.
        int report = -1;
        if (failed && !m->unavailable) {
            m->currentInterval = m->shortInterval;
            m->unavailable = true;
            m->errorCount = 0;
            report = 1;
        } else if (!failed && m->unavailable) {
            m->unavailable = false;
            report = 0;
        }
        // Comparing with half the cap keeps the doubling from passing it or overflowing. With a
        // short interval of 5 s and a long one of 60 s, the failure that marks the entity
        // unavailable gives 10 s here, and later answers give 20, 40 and then 60.
        m->currentInterval = m->currentInterval > m->longInterval / 2 ? m->longInterval : 2 * m->currentInterval;
        const ZelTime next = m->currentInterval;
        ZelMutexUnlock(&m->mutex);
        // Re-armed before the outstanding flag falls (whoever sees no ping outstanding finds the
        // timer armed) and before the report (the callback may release the monitor's last owner).
        // Not under the mutex: a start waits for a running expiry, which waits for the mutex.
        Rearm(m, next);
        ZelMutexLock(&m->mutex);
        m->pingOutstanding = false;
        const bool skipped = m->pingSkipped;
        m->pingSkipped = false;
        ZelMutexUnlock(&m->mutex);
        // An expiry that came between the re-arming and now found the ping outstanding and did
        // nothing: armed once more.
        if (skipped) Rearm(m, next);
        if (report >= 0) {
            ZEL_LOG_INFO(Signaling(), kFile, "Ping %s from component %s to component %s (marking %s)", report == 1 ? "failed" : "success",
                         NameText(ZelXmppSignalingConnectionGetLocalJid(m->connection)), ZelStringCStr(&m->name),
                         report == 1 ? "unavailable" : "available");
            // Runs with the link's mutex held but not the monitor's. The monitor may be gone
            // afterwards, so only the link is touched from here on.
            if (m->callback != nullptr) m->callback(m, m->callbackData, report == 1);
        }
    }
    ZelMutexUnlock(&link->mutex);
    // Comes after the unlock, since dropping the last reference destroys that mutex.
    Release(link);
}

ZelBool OnPingTimer(ZelTimer *, void *data)
{
    auto *m = static_cast<Monitor *>(data);
    ZelMutexLock(&m->mutex);
    const bool outstanding = m->pingOutstanding;
    // Tested and set under one lock, so at most one ping is outstanding at a time.
    m->pingOutstanding = true;
    // Tells OnPingResponse that this expiry was used up without a ping.
    if (outstanding) m->pingSkipped = true;
    ZelMutexUnlock(&m->mutex);
    if (outstanding) {
        // The pending answer re-arms the timer.
        ZEL_LOG_DEBUG(Signaling(), kFile, "OnPingTimer: outstanding ping to %s", ZelStringCStr(&m->name));
        return true;
    }
    bool sent = false;
    ZelXmppIqContent ping;
    if (ZelXmppIqContentConstructPing(&ping, 0, m->allocator) != nullptr) {
        ZelXmppIq iq;
        if (ZelXmppIqConstructWithValues(&iq, "1", ZEL_XMPPIQATTRSTYPE_Get, m->allocator) != nullptr) {
            if (ZelXmppIqSetContent(&iq, &ping) != nullptr && ZelXmppIqSetTo(&iq, &m->name) != nullptr) {
                // Taken before sending, because the answer may be handled on another thread before
                // the send returns. Relaxed order is enough, as the monitor's own reference
                // already keeps the link alive.
                m->link->references.fetch_add(1, std::memory_order_relaxed);
                sent = ZelXmppSignalingConnectionSendIq(m->connection, &iq, OnPingResponse, m->link) != nullptr;
                // Without a transaction no answer will come to give the reference back.
                if (!sent) Release(m->link);
            }
            ZelXmppIqDestruct(&iq);
        }
        ZelXmppIqContentDestruct(&ping);
    }
    if (!sent) {
        // Left unarmed until the next traffic report.
        ZEL_LOG_ERROR(Signaling(), kFile, "Sending ping message from client/component: %s to server: %s failed.",
                      NameText(ZelXmppSignalingConnectionGetLocalJid(m->connection)), ZelStringCStr(&m->connection->domain));
        ZelMutexLock(&m->mutex);
        // Left set, the flag would make every later expiry wait for an answer that never comes.
        m->pingOutstanding = false;
        ZelMutexUnlock(&m->mutex);
    }
    return true;
}

} // namespace

// Acquires the name, the link and the two mutexes in turn, each failure undoing what came before.
// The timer is made but not armed; that is left to the start.
ZelXmppConnectivityMonitor *ZelXmppConnectivityMonitorConstruct(ZelXmppConnectivityMonitor *m, const ZelString *name,
                                                                ZelXmppSignalingConnection *connection, ZelTimerManager *timerManager,
                                                                ZelXmppConnectivityMonitorCallback callback, void *callbackData,
                                                                ZelAllocator *allocator)
{
    if (ZelStringConstructCopy(&m->name, name) == nullptr) return nullptr;
    void *block = ZelAllocatorAllocate(allocator, sizeof(Link));
    if (block == nullptr) {
        ZelStringDestruct(&m->name);
        return nullptr;
    }
    Link *link = new (block) Link{};
    link->references.store(1, std::memory_order_relaxed);
    link->monitor = m;
    link->allocator = allocator;
    // Recursive because OnPingResponse calls the callback with this mutex held, and a callback
    // that destroys the monitor locks it again on the same thread.
    if (ZelMutexConstruct(&link->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        // Taken apart by hand, since Release would also destroy the mutex that was never made.
        link->~Link();
        ZelAllocatorDeallocate(allocator, block, sizeof(Link));
        ZelStringDestruct(&m->name);
        return nullptr;
    }
    if (ZelMutexConstruct(&m->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        // The link is complete with a count of 1, so this frees it along with its mutex.
        Release(link);
        ZelStringDestruct(&m->name);
        return nullptr;
    }
    m->link = link;
    m->longInterval = m->shortInterval = m->currentInterval = 0;
    m->pingOutstanding = false;
    m->errorCount = 0;
    m->connection = connection;
    m->unavailable = false;
    m->callback = callback;
    m->callbackData = callbackData;
    m->started = false;
    m->pingSkipped = false;
    m->allocator = allocator;
    ZelTimerConstruct(&m->pingTimer, OnPingTimer, m, timerManager);
    return m;
}

void ZelXmppConnectivityMonitorDestruct(ZelXmppConnectivityMonitor *m)
{
    // An answer being handled finishes first (it may still arm the timer); later ones find no
    // monitor. Then the timer goes, waiting for an expiry that runs.
    ZelMutexLock(&m->link->mutex);
    m->link->monitor = nullptr;
    ZelMutexUnlock(&m->link->mutex);
    // Must precede the lines below: a running expiry still uses the link, the monitor's mutex and
    // the name.
    ZelTimerDestruct(&m->pingTimer);
    // Gives up only the monitor's share; unanswered pings keep the link until their handlers have
    // run.
    Release(m->link);
    ZelMutexDestruct(&m->mutex);
    ZelStringDestruct(&m->name);
}

ZelBool ZelXmppConnectivityMonitorStart(ZelXmppConnectivityMonitor *m, ZelTime shortInterval, ZelTime longInterval)
{
    if (longInterval < 31) return false;
    ZelMutexLock(&m->mutex);
    // Read and set under the mutex, so of two simultaneous starts only one sets the intervals and
    // arms the timer.
    const bool wasStarted = m->started;
    if (!wasStarted) {
        m->started = true;
        m->shortInterval = shortInterval;
        m->longInterval = longInterval;
        m->currentInterval = longInterval;
    }
    ZelMutexUnlock(&m->mutex);
    ZEL_LOG_INFO(Signaling(), kFile, "Start monitoring %s (%lld ns %lld ns), already started=%d", ZelStringCStr(&m->name),
                 static_cast<long long>(shortInterval), static_cast<long long>(longInterval), wasStarted ? 1 : 0);
    if (!wasStarted) Rearm(m, longInterval);
    return true;
}

ZelBool ZelXmppConnectivityMonitorStop(ZelXmppConnectivityMonitor *m)
{
    (void)ZelTimerStop(&m->pingTimer);
    return true;
}

ZelBool ZelXmppConnectivityMonitorUpdate(ZelXmppConnectivityMonitor *m, ZelInt status)
{
    if (status != 0 && status != 1) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Unknown connectivity status update: %d", static_cast<int>(status));
        return true;
    }
    ZelMutexLock(&m->mutex);
    if (status == 1) {
        // Holds the count before this error. A single error is tolerated: the first sees 0 and
        // returns, the second in a row sees 1 and marks the entity unavailable.
        const ZelUint32 before = m->errorCount++;
        if (before == 0 || m->unavailable) {
            ZelMutexUnlock(&m->mutex);
            return true;
        }
        m->unavailable = true;
        m->currentInterval = m->shortInterval;
        const ZelTime next = m->currentInterval;
        ZelMutexUnlock(&m->mutex);
        ZEL_LOG_INFO(Signaling(), kFile, "Too many errors from component %s (marking unavailable)", ZelStringCStr(&m->name));
        if (m->callback != nullptr) m->callback(m, m->callbackData, true);
        Rearm(m, next);
        return true;
    }
    // A success breaks the run, so the next error counts as the first again.
    m->errorCount = 0;
    m->currentInterval = m->longInterval;
    const bool recovered = m->unavailable;
    m->unavailable = false;
    // Copied while locked, because the timer is armed after the mutex is released.
    const ZelTime next = m->currentInterval;
    ZelMutexUnlock(&m->mutex);
    // Success while already available only resets the count and the interval, without a callback.
    if (recovered) {
        ZEL_LOG_INFO(Signaling(), kFile, "Traffic success from component %s (marking available)", ZelStringCStr(&m->name));
        if (m->callback != nullptr) m->callback(m, m->callbackData, false);
    }
    // Ordinary traffic postpones the next ping.
    Rearm(m, next);
    return true;
}
