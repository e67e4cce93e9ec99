// The socket engine over Linux epoll (level-triggered): registration of listeners, the wait, the
// dispatch of positive and negative callbacks, and the hand-shakes that let other threads change
// or remove listeners while callbacks run.
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelSocketEngineInternal.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Transport/ZelTransportLog.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelListImpl.h"

#define ZEL_FILE_ "Transport/ZelSocketEngine"

// The lists hold bare listener pointers. They own their nodes but not the listeners, which belong
// to whoever constructed them.
ZEL_LIST_DEFINE(ZelSocketListenerPtr, ::zel::PlainTraits<ZelSocketListenerPtr>, ZEL_FILE_)

struct ZelSocketEngineEpollSet {
    int epollHandle;
    ZelVector_ZelVoidPtr deletedWhileWaiting; // listeners removed while the wait ran
    // The wait writes here without the mutex, so the array may be replaced only before the state
    // turns to waiting, and its entries may be edited only after the wait has returned.
    epoll_event *events;
    ZelSizeT capacity;
    ZelInt numEvents;    // returned by the last wait; -1 outside a dispatch
    ZelInt currentEvent; // being dispatched; -1 outside a dispatch
    // A removal during the wait could not be noted in deletedWhileWaiting: every returned event
    // is then checked against the main list before it is dispatched.
    ZelBool deletedWhileWaitingIncomplete;
    ZelUint64 lateWaits; // waits that returned later than planned
    // Listeners that stopped watching a condition while the wait ran: what the wait returned for
    // them is cut to what they still watch before it is dispatched. When one could not be noted,
    // every returned event is cut so.
    ZelVector_ZelVoidPtr disarmedWhileWaiting;
    ZelBool disarmedWhileWaitingIncomplete;
};

namespace {

constexpr const char *kFile = ZEL_FILE_;
constexpr ZelSizeT kInitialEvents = 1024;
constexpr ZelTime kPacketInfoWaitCap = 30000000; // 30 ms
constexpr ZelTime kSlowThreshold = 50000000;     // 50 ms
constexpr ZelTime kNsPerMs = 1000000;
constexpr const char *kWakeupName = "ZelSocketEngine wakeup socket";
constexpr const char *kReverseWakeupName = "ZelSocketEngine reverse wakeup socket";

// Indexed by condition number, so the order must follow the ZEL_SOCKETCONDITION constants.
constexpr const char *kConditionNames[ZEL_SOCKETCONDITION_COUNT] = {"readable", "writable", "accepting", "connected"};

using List = ZelList_ZelSocketListenerPtr;
using Node = ZelListNode_ZelSocketListenerPtr;
using Iterator = ZelListIterator_ZelSocketListenerPtr;

// One wait function serves all engines of the process. It is atomic because it can be exchanged
// while engines run in other threads; a wait already under way keeps the function it was started
// with.
std::atomic<ZelSocketEngineWaitFn> gWait{epoll_wait};

ZelInt Category() { return zelSocketEngineLogCategory; }

// A duration as the log writes it: whole milliseconds and the nanoseconds beyond them.
struct Ms {
    // For example 12345678 ns gives 12 and 345678, which the format "%lld.%06ld" prints as
    // 12.345678 ms. The padding to six digits is needed, or 5 ns would read as half a millisecond.
    long long ms;
    long frac;
    explicit Ms(ZelTime t) : ms(static_cast<long long>(t / kNsPerMs)), frac(static_cast<long>(t % kNsPerMs)) {}
};

const void *Fn(ZelSocketListenerCallback cb) { return reinterpret_cast<const void *>(cb); }
// A slot keeps either kind of callback as the plain type; it goes back to its own type before
// it is called. The detour through the generic function type is the sanctioned one.
template <class To, class From>
To FunctionCast(From f)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}

void Lock(ZelSocketEngine *se) { ZelMutexLock(&se->mutex); }
void Unlock(ZelSocketEngine *se) { ZelMutexUnlock(&se->mutex); }

// The listener's engine pointer is read without the engine's lock by setters deciding whether
// the listener is in an engine at all; it is written only under that engine's lock.
ZelSocketEngine *LoadEngine(const ZelSocketListener *sl) { return __atomic_load_n(&sl->engine, __ATOMIC_ACQUIRE); }
// The release pairs with the acquire of the load above: a thread that sees the engine here also
// sees what was written to the listener before it was published.
void StoreEngine(ZelSocketListener *sl, ZelSocketEngine *se) { __atomic_store_n(&sl->engine, se, __ATOMIC_RELEASE); }

// A listener in no engine has its slots written without any engine's lock. Another thread may
// add it to an engine meanwhile (an accepted connection is handed to its owner, who may send on
// it from its own thread, before its listener joins the engine), and the engine then reads the
// slots under its own lock only. This lock orders such a write with the addition: the write
// either finishes before the listener is added, or finds it added and takes the engine's lock.
std::mutex gSlotsOutsideEngines;

// Without a socket the handle is -1, which epoll_ctl refuses with an error that the callers log.
int Handle(const ZelSocketListener *sl) { return sl->socket != nullptr ? sl->socket->handle : -1; }

const char *ErrnoText(int error, char *buf, ZelSizeT size)
{
    // GNU strerror_r: the text may or may not be written into buf.
    return strerror_r(error, buf, size);
}

ZelUint32 GetEpollEventsForCondition(ZelInt condition)
{
    // Error and hang-up belong to every condition, since epoll reports them whether asked for or
    // not, and some callback has to take them. Writable and connected have the same events, which
    // is why the setter allows only one of the two at a time.
    switch (condition) {
    case ZEL_SOCKETCONDITION_Readable: return EPOLLIN | EPOLLPRI | EPOLLERR | EPOLLHUP;
    case ZEL_SOCKETCONDITION_Writable: return EPOLLOUT | EPOLLERR | EPOLLHUP;
    case ZEL_SOCKETCONDITION_Accepting: return EPOLLIN | EPOLLERR | EPOLLHUP;
    case ZEL_SOCKETCONDITION_Connected: return EPOLLOUT | EPOLLERR | EPOLLHUP;
    default: ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "GetEpollEventsForCondition", kFile); return 0;
    }
}

bool HasCallback(const ZelSocketListenerSlot &slot) { return slot.callback != nullptr; }
// Installed and not paused: in the epoll mask and dispatched.
bool Armed(const ZelSocketListenerSlot &slot) { return HasCallback(slot) && slot.pausedUntil == 0; }

// The union of the events of the conditions with callbacks, leaving out one condition (or none: -1).
ZelUint32 MaskOf(const ZelSocketListener *sl, ZelInt except = -1)
{
    // Zero means that the listener's socket must not be in the epoll set at all. The functions
    // below choose between adding, modifying and deleting by comparing with zero, so the mask has
    // to be computed at the right moment relative to the change of the slot.
    ZelUint32 mask = 0;
    for (ZelInt c = 0; c < ZEL_SOCKETCONDITION_COUNT; ++c) {
        if (c != except && Armed(sl->slots[c])) mask |= GetEpollEventsForCondition(c);
    }
    return mask;
}

ZelUint32 PacketInfoConditions(const ZelSocketListener *sl)
{
    ZelUint32 n = 0;
    // Each installed condition adds one, paused or not, so pausing and resuming leave the engine's
    // counter alone.
    for (const auto &slot : sl->slots) n += HasCallback(slot) && slot.withPacketInfo;
    return n;
}

void UncountPacketInfo(ZelSocketEngine *se)
{
    // The counter is unsigned; one decrement too many would wrap and cap every later wait, so the
    // count is checked first.
    ZEL_ASSERT_TEXT(se->listener_conditions_with_packetinfo != 0, "se->listener_conditions_with_packetinfo != 0",
                    "ZelSocketListenerSetCallback", kFile);
    --se->listener_conditions_with_packetinfo;
}

// The cast relies on the link being the first thing in a node.
ZelSocketListener *ListenerOf(const ZelListLink *link) { return reinterpret_cast<const Node *>(link)->element; }

// The listener after sl in the negative list, or NULL.
ZelSocketListener *NegativeSuccessor(ZelSocketEngine *se, const ZelSocketListener *sl)
{
    if (sl->negativeNode == nullptr) return nullptr;
    const ZelListLink *next = sl->negativeNode->link.next;
    return next == &se->negativeList.sentinel ? nullptr : ListenerOf(next);
}

// True only when exactly one byte went out. The wake-up pair is used in both directions: 'I' and
// 'W' go from end 0 to the waiting thread at end 1, and 'S' comes back from end 1 to the
// destructor.
bool WriteCharToSocket(ZelSocket *s, char c, const char *name)
{
    ZelUint sent = 0;
    const ZelSocketStatus status = ZelSocketSend(s, &c, 1, 0, &sent);
    if (status != ZEL_SOCKETSTATUS_Ok) {
        ZEL_LOG_ERROR(Category(), kFile, "Error writing to %s: %d", name, static_cast<int>(status));
        return false;
    }
    if (sent != 1) {
        ZEL_LOG_ERROR(Category(), kFile, "Unexpected write length (length %lu) for 1-byte write to %s",
                      static_cast<unsigned long>(sent), name);
        return false;
    }
    ZEL_LOG_DEBUG(Category(), kFile, "Wrote character '%c' to %s", c, name);
    return true;
}

// The character read, or -1 when none could be read.
int ReadCharFromSocket(ZelSocket *s, const char *name)
{
    char c = 0;
    ZelUint received = 0;
    const ZelSocketStatus status = ZelSocketRecv(s, &c, 1, 0, &received);
    if (status != ZEL_SOCKETSTATUS_Ok) {
        ZEL_LOG_ERROR(Category(), kFile, "Error reading from %s: %d", name, static_cast<int>(status));
        return -1;
    }
    if (received == 0) {
        ZEL_LOG_ERROR(Category(), kFile, "Error reading from %s: unexpectedly closed", name);
        return -1;
    }
    if (received != 1) {
        ZEL_LOG_ERROR(Category(), kFile, "Error reading from %s: unexpected length %lu", name,
                      static_cast<unsigned long>(received));
        return -1;
    }
    // The detour through unsigned char keeps a byte of 0x80 or above from turning negative and
    // being taken for the failure value -1.
    return static_cast<unsigned char>(c);
}

// Under the mutex: makes a running wait return so that it sees what changed.
void SendInternalWakeup(ZelSocketEngine *se)
{
    // Only a running wait needs the byte, since an engine in any other state sees the change
    // before it next waits. The flag holds until ProcessWakeupSocket has read the byte, so a burst
    // of changes puts one 'I' in the socket and not one for each change.
    if (se->state != ZEL_SOCKET_ENGINE_WAITING_ || se->internalWakeupPending) return;
    se->internalWakeupPending = true;
    WriteCharToSocket(&se->wakeup[0], 'I', kWakeupName);
}

void NotifyWaiters(ZelSocketEngine *se)
{
    if (se->condition.waiterCount > 0) ZelConditionNotifyAll(&se->condition);
}

// Under the mutex, on the executing thread, once the destructor has been seen: answer it. The
// engine must not be touched after this returns.
ZelSocketEngineExecuteStatus ReturnDestructed(ZelSocketEngine *se)
{
    // Threads waiting on the condition are released first, while the engine still exists. The byte
    // is written with the mutex held, so the destructor, which takes the mutex after reading it,
    // cannot go on to free the engine before the unlock below.
    NotifyWaiters(se);
    WriteCharToSocket(&se->wakeup[1], 'S', kReverseWakeupName);
    ZEL_LOG_DEBUG(Category(), kFile, "ZelSocketEngineExecute returning ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed");
    Unlock(se);
    return ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed;
}

enum class Running { Positive, Negative, Either };

// Under the mutex: waits while another thread runs this condition's positive or negative
// callback (or either) of the listener, so that the caller may free what it used once the
// change is made. The executing thread itself never waits.
void WaitForRunningCallback(ZelSocketEngine *se, const ZelSocketListener *sl, ZelInt condition, Running which)
{
    // A callback counts as running until MarkCallback moves to another one or FinishExecute clears
    // the current listener; both notify when a callback has run. The test is made afresh after
    // each wake-up, and the last line also ends the wait when the listener has left the engine.
    // The executing thread is excluded because it would be waiting for itself to return.
    auto running = [&] {
        if (se->state != ZEL_SOCKET_ENGINE_EXECUTING_ || se->currentListener != sl || se->currentCondition != condition)
            return false;
        if (which == Running::Positive && se->currentIsNegative) return false;
        if (which == Running::Negative && !se->currentIsNegative) return false;
        return !ZelThreadIdIsCurrent(&se->executingThread) && LoadEngine(sl) == se;
    };
    while (running()) ZelConditionWait(&se->condition);
}

// The engine of the listener with its mutex held, or NULL (nothing held) when it is in none.
ZelSocketEngine *LockListenerEngine(ZelSocketListener *sl)
{
    for (;;) {
        ZelSocketEngine *se = LoadEngine(sl);
        if (se == nullptr) return nullptr;
        Lock(se);
        // The listener may have been removed, or moved to another engine, between the first load
        // and the lock. Only a second look under the lock is binding, since the pointer changes
        // only under that engine's mutex; otherwise the search starts again.
        if (LoadEngine(sl) == se) return se;
        Unlock(se);
    }
}

// The caller holds the mutex of the listener's engine, or gSlotsOutsideEngines when there is none.
// A new callback starts a new run for the packet information. Removing the positive callback
// removes the negative one with it, because a negative callback is allowed only beside a positive
// one.
void WriteSlot(ZelSocketListenerSlot *slot, ZelSocketListenerCallback plain, bool withPacketInfo, void *userData)
{
    slot->callback = plain;
    slot->withPacketInfo = plain != nullptr && withPacketInfo;
    slot->userData = userData;
    slot->runStart = ZEL_TIME_INFINITE;
    if (plain == nullptr) {
        slot->negativeCallback = nullptr;
        slot->negativeUserData = nullptr;
    }
}

// Under the mutex: the condition gets its first callback.
bool AddSocketListenerCondition(ZelSocketEngine *se, ZelSocketListener *sl, ZelInt condition)
{
    bool ok = true;
    // A listener still in the added list has nothing in epoll yet; AddSocketListener registers its
    // whole mask at the start of the next Execute.
    if (sl->inMainListenerList) {
        // This runs before the slot is written, or while it is still marked paused, so the old
        // mask lacks the condition and it is added by hand. An old mask of zero means that the
        // socket is not in the epoll set, hence the choice between ADD and MOD.
        const ZelUint32 oldMask = MaskOf(sl);
        const ZelUint32 newMask = oldMask | GetEpollEventsForCondition(condition);
        epoll_event ev{};
        ev.events = newMask;
        ev.data.ptr = sl;
        const int op = oldMask == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        if (epoll_ctl(se->epoll->epollHandle, op, Handle(sl), &ev) != 0) {
            const int error = errno;
            char buf[128];
            const ZelSocketStatus status = ZelSocketErrorNumberToStatus_(error);
            ZEL_LOG_ERROR(Category(), kFile,
                          "Error adding condition %s (old eventmask %x, new eventmask %x) for socket %p/%d (listener %p) "
                          "to epoll for socket engine %p: %s/%s (error #%d, errno %d)",
                          kConditionNames[condition], oldMask, newMask, static_cast<void *>(sl->socket), Handle(sl),
                          static_cast<void *>(sl), static_cast<void *>(se), ZelSocketStatusGetString(status),
                          ErrnoText(error, buf, sizeof buf), static_cast<int>(status), error);
            ok = false;
        } else {
            ZEL_LOG_DEBUG(Category(), kFile,
                          "Added condition %s (old eventmask %x, new eventmask %x) for socket %p/%d (listener %p) to "
                          "epoll for socket engine %p.",
                          kConditionNames[condition], oldMask, newMask, static_cast<void *>(sl->socket), Handle(sl),
                          static_cast<void *>(sl), static_cast<void *>(se));
        }
    }
    // Counting the condition as fired in the present cycle keeps its negative callback from
    // running in the very cycle that installed it, in which the wait had no full chance to report
    // it.
    sl->slots[condition].lastFiredCycle = se->cycle;
    return ok;
}

// Under the mutex, when a registered listener stops watching a condition (its callback removed,
// or the condition paused), from any thread: events that the wait already returned for it and
// that no condition it still watches takes are dropped, so that the dispatch does not take them
// for events that found no callback. The socket is level-triggered: if the condition is watched
// again, the next wait returns what is still there. While the wait runs the event array is the
// kernel's to write, so the listener is noted and its events are cut once the wait returned;
// during the dispatch they are cut at once, the one being dispatched included.
void ForgetEventsOfDisarmedCondition(ZelSocketEngine *se, const ZelSocketListener *sl, ZelUint32 stillWatched)
{
    ZelSocketEngineEpollSet *set = se->epoll;
    if (se->state == ZEL_SOCKET_ENGINE_WAITING_) {
        void *p = const_cast<ZelSocketListener *>(sl);
        // The same listener may be noted more than once; the list is only searched, so duplicates
        // do no harm. If there is no memory for the note, the flag makes the later pass treat
        // every listener as noted.
        if (!set->disarmedWhileWaitingIncomplete && !ZelVector_ZelVoidPtrPushBack(&set->disarmedWhileWaiting, &p)) {
            set->disarmedWhileWaitingIncomplete = true;
        }
    } else if (se->state == ZEL_SOCKET_ENGINE_EXECUTING_) {
        // While the negative callbacks run both indices are -1: the start becomes 0, the end is -1
        // and the loop does nothing.
        for (ZelInt i = std::max(set->currentEvent, 0); i < set->numEvents; ++i) {
            if (set->events[i].data.ptr == sl) set->events[i].events &= stillWatched;
        }
    }
}

// Under the mutex: the condition loses its callback. Always succeeds.
void RemoveSocketListenerCondition(ZelSocketEngine *se, ZelSocketListener *sl, ZelInt condition)
{
    if (sl->inMainListenerList) {
        // The slot still holds its callback at this point, so the condition has to be left out
        // explicitly. When nothing remains the socket is deleted from epoll, since even with an
        // empty mask epoll would go on reporting errors and hang-ups, which no slot would take.
        const ZelUint32 newMask = MaskOf(sl, condition);
        epoll_event ev{};
        ev.events = newMask;
        ev.data.ptr = sl;
        const int op = newMask != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_DEL;
        if (epoll_ctl(se->epoll->epollHandle, op, Handle(sl), &ev) != 0) {
            const int error = errno;
            char buf[128];
            const ZelSocketStatus status = ZelSocketErrorNumberToStatus_(error);
            ZEL_LOG_ERROR(Category(), kFile,
                          "Error removing condition %s (new eventmask %x) for socket %p/%d (listener %p) from epoll for "
                          "socket engine %p: %s/%s (error #%d, errno %d)",
                          kConditionNames[condition], newMask, static_cast<void *>(sl->socket), Handle(sl),
                          static_cast<void *>(sl), static_cast<void *>(se), ZelSocketStatusGetString(status),
                          ErrnoText(error, buf, sizeof buf), static_cast<int>(status), error);
        } else {
            ZEL_LOG_DEBUG(Category(), kFile,
                          "Removed condition %s (new eventmask %x) for socket %p/%d (listener %p) from epoll for socket "
                          "engine %p.",
                          kConditionNames[condition], newMask, static_cast<void *>(sl->socket), Handle(sl),
                          static_cast<void *>(sl), static_cast<void *>(se));
        }
        ForgetEventsOfDisarmedCondition(se, sl, newMask);
    }
    // Cycles start at 1, so 0 matches no cycle: the condition neither counts as just fired nor
    // continues an earlier run.
    sl->slots[condition].lastFiredCycle = 0;
}

bool AppendToNegativeList(ZelSocketEngine *se, ZelSocketListener *sl)
{
    // The node is remembered in the listener, so that it can be erased and its successor found
    // without a search. The callers first check that there is none, so a listener stands in this
    // list at most once.
    const Iterator it = ZelList_ZelSocketListenerPtrInsert(&se->negativeList, ZelList_ZelSocketListenerPtrEnd(&se->negativeList), &sl);
    if (it.node == nullptr) {
        ZEL_LOG_ERROR(Category(), kFile, "Error inserting listener %p in negative listener list for socket engine %p",
                      static_cast<void *>(sl), static_cast<void *>(se));
        return false;
    }
    sl->negativeNode = reinterpret_cast<Node *>(it.node);
    return true;
}

bool SetCallback(ZelSocketListener *sl, ZelSocketListenerCallback plain, bool withPacketInfo, ZelInt condition,
                 void *userData)
{
    GetEpollEventsForCondition(condition); // a condition above 3 stops here
    // Writable and connected both wait for EPOLLOUT and the dispatch could not tell them apart, so
    // installing one is refused while the other has a callback. Removing a callback is never
    // refused for this reason.
    const ZelInt other = condition == ZEL_SOCKETCONDITION_Writable    ? ZEL_SOCKETCONDITION_Connected
                         : condition == ZEL_SOCKETCONDITION_Connected ? ZEL_SOCKETCONDITION_Writable
                                                                      : -1;
    auto exclusive = [&] {
        if (plain == nullptr || other < 0 || !HasCallback(sl->slots[other])) return true;
        ZEL_LOG_WARNING(Category(), kFile, "Condition %s not valid for current state of listener %p",
                        kConditionNames[condition], static_cast<void *>(sl));
        return false;
    };
    ZelSocketListenerSlot *slot = &sl->slots[condition];
    ZelSocketEngine *se = LockListenerEngine(sl);
    if (se == nullptr) {
        std::unique_lock<std::mutex> outside(gSlotsOutsideEngines);
        if (LoadEngine(sl) != nullptr) { // added meanwhile: written under that engine's lock
            // The lock is released before starting over. AddListener takes the engine's mutex
            // first and this lock second, so asking for the engine's mutex with this lock held
            // could deadlock; the repeated call may also need this lock itself.
            outside.unlock();
            return SetCallback(sl, plain, withPacketInfo, condition, userData);
        }
        if (!exclusive()) return false;
        WriteSlot(slot, plain, withPacketInfo, userData);
        return true;
    }
    // A paused condition stays paused on this path, because nothing is written. A removal does not
    // take the shortcut even if the slot is already empty, since its caller counts on the wait
    // below.
    if (plain != nullptr && slot->callback == plain && slot->userData == userData &&
        slot->withPacketInfo == withPacketInfo) {
        // The same callback again changes nothing and waits for nothing.
        Unlock(se);
        return true;
    }
    ZEL_LOG_DEBUG(Category(), kFile, "Setting listener %p (socket %p/%d) %s callback to %p (was %p) on socket engine %p",
                  static_cast<void *>(sl), static_cast<void *>(sl->socket), Handle(sl), kConditionNames[condition],
                  Fn(plain), Fn(slot->callback), static_cast<void *>(se));
    // A callback that is replaced or removed must have returned before the caller may free what
    // it uses; a removal is such a barrier even when the callback removed itself meanwhile, and
    // it covers the negative callback too. Installing over nothing waits for nothing, so that an
    // owner may install under a lock that its callbacks also take.
    if (HasCallback(*slot) || plain == nullptr) {
        WaitForRunningCallback(se, sl, condition, plain == nullptr ? Running::Either : Running::Positive);
    }
    // The wait gave up the mutex, so the listener may have left this engine or joined another one.
    // Nothing read before the wait can be relied on, and the call starts over.
    if (LoadEngine(sl) != se) { // removed while we waited
        Unlock(se);
        return SetCallback(sl, plain, withPacketInfo, condition, userData);
    }
    if (!exclusive()) {
        Unlock(se);
        return false;
    }
    // Both are taken before the slot changes. Replacing an armed callback leaves the epoll mask as
    // it is; installing over a paused one adds the condition again and so ends the pause; removing
    // a paused one touches no epoll state, as the pause already took it out.
    const bool had = HasCallback(*slot);
    const bool armed = Armed(*slot);
    if (plain != nullptr && !armed) {
        if (!AddSocketListenerCondition(se, sl, condition)) {
            Unlock(se);
            return false;
        }
    } else if (plain == nullptr && armed) {
        RemoveSocketListenerCondition(se, sl, condition);
    }
    slot->pausedUntil = 0;
    // The counter covers only listeners in the main list. For one still in the added list
    // AddSocketListener counts the conditions later, and counting here too would count them twice.
    if (sl->inMainListenerList) {
        const bool wasInfo = had && slot->withPacketInfo;
        const bool isInfo = plain != nullptr && withPacketInfo;
        if (!wasInfo && isInfo) ++se->listener_conditions_with_packetinfo;
        if (wasInfo && !isInfo) UncountPacketInfo(se);
    }
    WriteSlot(slot, plain, withPacketInfo, userData);
    // A wait under way has its deadline computed from the old state. Making it return lets the
    // next Execute plan anew, for instance with the packet-information cap.
    SendInternalWakeup(se);
    Unlock(se);
    return true;
}

// Under the mutex, before the wait: registers one added listener with epoll.
void AddSocketListener(ZelSocketEngine *se, ZelSocketListener *sl)
{
    // Conditions paused before this point are missing from the mask and are added when their pause
    // ends. With an empty mask the socket stays out of epoll until a condition is armed.
    const ZelUint32 mask = MaskOf(sl);
    if (mask != 0) {
        epoll_event ev{};
        ev.events = mask;
        ev.data.ptr = sl;
        if (epoll_ctl(se->epoll->epollHandle, EPOLL_CTL_ADD, Handle(sl), &ev) != 0) {
            const int error = errno;
            char buf[128];
            const ZelSocketStatus status = ZelSocketErrorNumberToStatus_(error);
            ZEL_LOG_ERROR(Category(), kFile,
                          "Error adding socket %p/%d (eventmask %x, listener %p) to epoll for socket engine %p: %s/%s "
                          "(error #%d, errno %d)",
                          static_cast<void *>(sl->socket), Handle(sl), mask, static_cast<void *>(sl),
                          static_cast<void *>(se), ZelSocketStatusGetString(status), ErrnoText(error, buf, sizeof buf),
                          static_cast<int>(status), error);
            // A refused registration is only logged; the listener still becomes a member of the
            // main list and can be removed in the usual way.
            ZEL_LOG_ERROR(Category(), kFile, "Error adding socket listener %p to socket engine %p",
                          static_cast<void *>(sl), static_cast<void *>(se));
        } else {
            ZEL_LOG_DEBUG(Category(), kFile, "Added socket %p/%d (eventmask %x, listener %p) to epoll for socket engine %p.",
                          static_cast<void *>(sl->socket), Handle(sl), mask, static_cast<void *>(sl),
                          static_cast<void *>(se));
            for (auto &slot : sl->slots) {
                if (HasCallback(slot)) slot.lastFiredCycle = se->cycle;
            }
        }
    }
    // From here on the setters keep the counter up to date, as the listener is about to be marked
    // as belonging to the main list.
    se->listener_conditions_with_packetinfo += PacketInfoConditions(sl);
    bool negative = false;
    for (const auto &slot : sl->slots) negative = negative || slot.negativeCallback != nullptr;
    // The setter for negative callbacks does not touch the negative list for a listener that is
    // not yet in the main list, so one set earlier is entered now.
    if (negative && sl->negativeNode == nullptr) AppendToNegativeList(se, sl);
    sl->inMainListenerList = true;
}

void PrepareForSocketWait(ZelSocketEngine *se)
{
    ZelSocketEngineEpollSet *set = se->epoll;
    // The count must stay below the capacity, not equal it, because the wake-up socket needs an
    // entry too. With 1024 listeners and 1024 entries the array grows to 2048.
    if (se->listener_count < set->capacity) return;
    const ZelSizeT size = std::max<ZelSizeT>(2 * set->capacity, se->listener_count);
    ZelAllocator *allocator = se->mainList.allocator;
    auto *events = static_cast<epoll_event *>(ZelAllocatorAllocate(allocator, size * sizeof(epoll_event)));
    if (events == nullptr) {
        // Running short of memory is not fatal: the old array stays in use. Epoll then returns at
        // most that many events in one wait, and the rest stay ready for later ones.
        ZEL_LOG_ERROR(Category(), kFile,
                      "Error allocating new epoll event set with size %lu for socket engine %p; listener_count == %lu, "
                      "current num events == %lu",
                      static_cast<unsigned long>(size), static_cast<void *>(se),
                      static_cast<unsigned long>(se->listener_count), static_cast<unsigned long>(set->capacity));
        return;
    }
    ZelAllocatorDeallocate(allocator, set->events, set->capacity * sizeof(epoll_event));
    set->events = events;
    set->capacity = size;
}

// What the wait gave, gathered before anything else can overwrite errno: the event count, negative
// on failure, the error number and the time of return.
struct WaitResult {
    int count;
    int error;
    ZelTime returned;
};

WaitResult WaitForSockets(ZelSocketEngine *se, ZelTime deadline, ZelUint32 listeners)
{
    ZelSocketEngineEpollSet *set = se->epoll;
    int timeout = -1;
    if (deadline != ZEL_TIME_INFINITE) {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        if (deadline <= now) {
            // A deadline already reached still polls once, so ready sockets are served even by a
            // caller that is late.
            timeout = 0;
        } else {
            const ZelTime remaining = deadline - now;
            // Rounded up to whole milliseconds: 1500000 ns remaining become 2 ms. Rounding down
            // would return before the deadline, and in the last millisecond would make the caller
            // spin with a timeout of 0.
            const ZelTime ms = remaining / kNsPerMs + (remaining % kNsPerMs != 0);
            // A span too long for epoll's int timeout, about 24.8 days, becomes a wait without
            // end; a socket event or a wake-up still ends it.
            timeout = ms > 2147483646 ? -1 : static_cast<int>(ms);
        }
    }
    ZEL_LOG_DEBUG(Category(), kFile, "Calculated epoll timeout: %d ms", timeout);
    const ZelTime start = ZelTimeGetCurrentMonotonicTime();
    const int maxEvents = static_cast<int>(std::min<ZelSizeT>(set->capacity, 0x7FFFFFFF));
    // Runs without the mutex, so only the set's handle, array and capacity are used, which do not
    // change while the state is waiting.
    WaitResult r{gWait.load(std::memory_order_acquire)(set->epollHandle, set->events, maxEvents, timeout), 0, 0};
    // errno must be read before the clock call, which might change it.
    r.error = r.count < 0 ? errno : 0;
    r.returned = ZelTimeGetCurrentMonotonicTime();
    // A wait that overran its plan by more than the slow threshold points at a starved process.
    if (timeout >= 0) {
        const long waited = static_cast<long>((r.returned - start) / kNsPerMs);
        // With a timeout of 10 ms, returning after 60 ms passes and 61 ms is counted and logged.
        // Waits without a timeout have no plan to overrun and are skipped.
        if (waited > timeout + kSlowThreshold / kNsPerMs) {
            ++set->lateWaits;
            ZEL_LOG_INFO(Category(), kFile, "WaitForSockets waited for %ld ms instead of %ld ms, while waiting on %lu sockets",
                         waited, static_cast<long>(timeout), static_cast<unsigned long>(listeners));
        }
    }
    return r;
}

void RemoveListenerFromPendingEvents(ZelSocketEngine *se, const ZelSocketListener *sl)
{
    ZelSocketEngineEpollSet *set = se->epoll;
    // The event being dispatched is included, so that the dispatch loop sees the null pointer
    // after the callback returns and does not touch the listener again. Outside a dispatch both
    // indices are -1 and the loop does nothing.
    for (ZelInt i = std::max(set->currentEvent, 0); i < set->numEvents; ++i) {
        if (set->events[i].data.ptr == sl) {
            set->events[i].data.ptr = nullptr;
            ZEL_LOG_DEBUG(Category(), kFile, "Removed item %d with data ptr %p from epoll events list for socket engine %p.",
                          i, static_cast<const void *>(sl), static_cast<void *>(se));
        }
    }
}

void ForgetListenersNotedDuringTheWait(ZelSocketEngineEpollSet *set)
{
    ZelVector_ZelVoidPtrClear(&set->disarmedWhileWaiting);
    set->disarmedWhileWaitingIncomplete = false;
}

bool InMainList(const ZelSocketEngine *se, const void *p)
{
    // Compares addresses only and never reads through p, which may belong to a listener that its
    // owner has already freed.
    for (const ZelListLink *l = se->mainList.sentinel.next; l != &se->mainList.sentinel; l = l->next) {
        if (ListenerOf(l) == p) return true;
    }
    return false;
}

// Under the mutex, right after the wait: events of listeners removed meanwhile are dropped.
void DropEventsOfRemovedListeners(ZelSocketEngine *se, int count)
{
    ZelSocketEngineEpollSet *set = se->epoll;
    ZelVector_ZelVoidPtr *removed = &set->deletedWhileWaiting;
    for (int i = 0; i < count; ++i) {
        void *data = set->events[i].data.ptr;
        // The engine's own address marks the wake-up socket, which is neither a listener nor ever
        // removed.
        if (data == nullptr || data == se) continue;
        // The removed check must come first, because a removed listener may be gone and only its
        // address may be used. One that was removed and added again during the wait loses its
        // events as well; as the socket is level-triggered, the next wait reports them again.
        bool drop = std::find(removed->begin, removed->end, data) != removed->end;
        if (!drop && set->deletedWhileWaitingIncomplete) drop = !InMainList(se, data);
        if (drop) {
            set->events[i].data.ptr = nullptr;
            ZEL_LOG_DEBUG(Category(), kFile, "Removed item %d with data ptr %p from epoll events list for socket engine %p.",
                          i, data, static_cast<void *>(se));
            continue;
        }
        // A listener still in the engine: what it stopped watching during the wait goes.
        ZelVector_ZelVoidPtr *disarmed = &set->disarmedWhileWaiting;
        if (set->disarmedWhileWaitingIncomplete || std::find(disarmed->begin, disarmed->end, data) != disarmed->end) {
            // May leave no events at all; the dispatch then runs nothing for the entry and gives
            // no warning.
            set->events[i].events &= MaskOf(static_cast<const ZelSocketListener *>(data));
        }
    }
    ZelVector_ZelVoidPtrClear(removed);
    set->deletedWhileWaitingIncomplete = false;
    ForgetListenersNotedDuringTheWait(set);
}

// What one Execute carries through its dispatch: when its wait returned, and whether a user
// wake-up was read during it.
struct Cycle {
    ZelTime waitReturn;
    bool userWakeup = false;
};

void ProcessWakeupSocket(ZelSocketEngine *se, Cycle *cycle)
{
    // One byte is taken per event. If both an 'I' and a 'W' are waiting, the second stays in the
    // socket and, being level-triggered, ends the next wait.
    const int c = ReadCharFromSocket(&se->wakeup[1], kWakeupName);
    if (c < 0) return;
    if (c == 'I') {
        ZEL_LOG_DEBUG(Category(), kFile, "Internal wakeup in ZelSocketEngine.");
        // Cleared only once the byte has been read and under the mutex, so a request made from now
        // on writes a byte of its own.
        se->internalWakeupPending = false;
    } else if (c == 'W') {
        ZEL_LOG_DEBUG(Category(), kFile, "User wakeup in ZelSocketEngine.");
        se->userWakeupPending = false;
        cycle->userWakeup = true;
    } else {
        ZEL_LOG_ERROR(Category(), kFile, "Unexpected character '%c' on ZelSocketEngine wakeup socket.", c);
    }
}

void MarkCallback(ZelSocketEngine *se, ZelInt condition, bool negative)
{
    // Moving on to another callback ends the previous one in the eyes of WaitForRunningCallback.
    // Its waiters are woken after the fields have changed; for the first callback of a dispatch
    // there is no earlier one to report.
    se->currentCondition = condition;
    se->currentIsNegative = negative;
    if (se->callbackRan) NotifyWaiters(se);
    se->callbackRan = true;
}

// Under the mutex; runs one positive callback without it. False when the engine is being
// destructed (the mutex is then still held).
bool ProcessSocketListenerCondition(ZelSocketEngine *se, ZelSocketListener *sl, ZelInt condition, const Cycle &cycle)
{
    ZelSocketListenerSlot *slot = &sl->slots[condition];
    const bool withInfo = slot->withPacketInfo;
    // Everything needed later is copied while the mutex is held. The callback may replace itself,
    // remove its listener or free it, so after the call neither the slot nor the listener is read;
    // the closing log prints only the address.
    const ZelSocketListenerCallback callback = slot->callback;
    void *userData = slot->userData;
    const void *fn = Fn(callback);
    const char *kind = withInfo ? "with packet info" : "plain";
    ZEL_LOG_DEBUG(Category(), kFile, "Socket listener %p is triggered for condition %s, cb=%p [%s], userData=%p in socket engine %p",
                  static_cast<void *>(sl), kConditionNames[condition], fn, kind, userData, static_cast<void *>(se));
    MarkCallback(se, condition, false);
    ZelSocketPacketInfo info{};
    if (withInfo) {
        // A run goes on as long as the condition fires in consecutive cycles. Firing in cycles 7
        // and 8 keeps one start, because in 8 the last firing was 8 - 1; if it then skips 9 and
        // fires in 10, the run starts anew from the previous wait's return.
        if (slot->runStart == ZEL_TIME_INFINITE || slot->lastFiredCycle != se->cycle - 1) {
            slot->runStart = se->previousWaitReturn;
        }
        // The next Execute then only polls instead of sleeping.
        se->pollNext = true;
        info.previousWaitReturn = se->previousWaitReturn;
        info.runStart = slot->runStart;
    }
    // Written before the callback, not after, since the slot may be gone by then. It also keeps
    // the negative callback of this condition quiet for the rest of the cycle.
    slot->lastFiredCycle = se->cycle;
    const ZelTime outsideWait = se->previousOutsideWait;
    const ZelTime slow = se->slowThreshold;
    Unlock(se);
    const ZelTime start = ZelTimeGetCurrentMonotonicTime();
    if (withInfo) {
        info.callbackTime = start;
        // For example, a start 2 ms after this wait returned and a recorded 5 ms between an
        // earlier wait's return and the next wait's start make 7 ms.
        info.timeSinceWakeup = start - cycle.waitReturn + outsideWait;
        // The slot holds the pointer under the plain type; calling it without the cast back would
        // be undefined behaviour.
        FunctionCast<ZelSocketListenerCallbackWithPacketInfo>(callback)(sl, &info, userData);
    } else {
        callback(sl, userData);
    }
    const ZelTime took = ZelTimeGetCurrentMonotonicTime() - start;
    const Ms t(took);
    // The duration is always logged; only above the engine's slow threshold does it rise from
    // debug to warning.
    ZEL_LOG(took > slow ? ZEL_LOGLEVEL_WARNING : ZEL_LOGLEVEL_DEBUG, Category(), kFile,
            "Socket engine %p: execution of socket listener %p %s, cb=%p [%s], userData=%p took %lld.%06ld ms",
            static_cast<void *>(se), static_cast<void *>(sl), kConditionNames[condition], fn, kind, userData, t.ms, t.frac);
    Lock(se);
    // The destructor may have come in while the mutex was free. The callers then leave at once
    // without touching the dispatch state.
    return se->state != ZEL_SOCKET_ENGINE_DESTRUCTING_;
}

// Under the mutex. False when the engine is being destructed.
bool InvokeSocketEngineCallbacks(ZelSocketEngine *se, Cycle *cycle)
{
    ZelSocketEngineEpollSet *set = se->epoll;
    for (ZelInt i = 0; i < set->numEvents; ++i) {
        // Tells removals and disarming from inside callbacks, or from other threads, where the
        // undispatched part of the array begins.
        set->currentEvent = i;
        void *data = set->events[i].data.ptr;
        if (data == nullptr) continue;
        if (data == se) {
            ProcessWakeupSocket(se, cycle);
            continue;
        }
        auto *sl = static_cast<ZelSocketListener *>(data);
        se->currentListener = sl;
        se->currentListenerRemoved = false;
        ZelUint32 remaining = set->events[i].events;
        bool stopped = false;
        for (ZelInt c = 0; c < ZEL_SOCKETCONDITION_COUNT && !stopped; ++c) {
            const ZelUint32 events = GetEpollEventsForCondition(c);
            // The slots are looked at again for each condition, because an earlier callback of the
            // same listener may have removed, paused or installed one.
            if (!Armed(sl->slots[c]) || (events & remaining) == 0) continue;
            if (!ProcessSocketListenerCondition(se, sl, c, *cycle)) return false;
            // A condition that stopped being watched meanwhile took its events out of the array.
            remaining &= ~events & set->events[i].events;
            // Must be decided from the array and the flag right after the callback: if the
            // listener was removed, the loop may not look at its slots again.
            stopped = remaining == 0 || set->events[i].data.ptr == nullptr || se->currentListenerRemoved;
        }
        // Events that no callback took although no condition stopped being watched since the wait
        // (those take theirs out of the array): the registration with epoll and the slots disagree.
        if (!stopped && remaining != 0) {
            ZEL_LOG_WARNING(Category(), kFile,
                            "Socket listener %p (socket %p/%d) still has epoll events %#x remaining after processing "
                            "callbacks on socket engine %p",
                            static_cast<void *>(sl), static_cast<void *>(sl->socket), Handle(sl), remaining,
                            static_cast<void *>(se));
        }
    }
    // With both indices at -1, removals made during the negative callbacks find no events to edit.
    set->currentEvent = -1;
    set->numEvents = -1;
    return true;
}

// Under the mutex. False when the engine is being destructed.
bool ProcessNegativeListenerCondition(ZelSocketEngine *se)
{
    // Runs after a timeout as well as after a dispatch. A negative callback therefore means that
    // its condition did not fire in this cycle, even if other sockets did.
    const ZelListLink *first = se->negativeList.sentinel.next;
    ZelSocketListener *sl = first == &se->negativeList.sentinel ? nullptr : ListenerOf(first);
    while (sl != nullptr) {
        se->currentListener = sl;
        se->currentListenerRemoved = false;
        // Taken before any callback runs, because a listener that removes itself no longer knows
        // its successor. If the successor is removed meanwhile, the removal moves this cursor on.
        se->nextListener = NegativeSuccessor(se, sl);
        for (ZelInt c = 0; c < ZEL_SOCKETCONDITION_COUNT; ++c) {
            ZelSocketListenerSlot *slot = &sl->slots[c];
            if (slot->negativeCallback == nullptr || slot->lastFiredCycle == se->cycle) continue;
            ZEL_ASSERT_TEXT(sl->inMainListenerList, "sl->inMainListenerList", "ProcessNegativeListenerCondition", kFile);
            // Copied before the unlock for the same reason as with positive callbacks: the slot
            // may be rewritten or freed during the call.
            const ZelSocketListenerCallback callback = slot->negativeCallback;
            void *userData = slot->negativeUserData;
            ZEL_LOG_DEBUG(Category(), kFile,
                          "Socket listener %p is triggered for negative condition %s, cb=%p, userData=%p in socket engine %p",
                          static_cast<void *>(sl), kConditionNames[c], Fn(callback), userData, static_cast<void *>(se));
            MarkCallback(se, c, true);
            const ZelTime slow = se->slowThreshold;
            Unlock(se);
            const ZelTime start = ZelTimeGetCurrentMonotonicTime();
            callback(sl, userData);
            const ZelTime took = ZelTimeGetCurrentMonotonicTime() - start;
            const Ms t(took);
            ZEL_LOG(took > slow ? ZEL_LOGLEVEL_WARNING : ZEL_LOGLEVEL_DEBUG, Category(), kFile,
                    "Execution of negative socket listener %p %s took %lld.%06ld ms", static_cast<void *>(sl),
                    kConditionNames[c], t.ms, t.frac);
            Lock(se);
            if (se->state == ZEL_SOCKET_ENGINE_DESTRUCTING_) return false;
            // The remaining slots belong to a listener that may no longer exist.
            if (se->currentListenerRemoved) break;
        }
        // A listener that stays may have gained a successor meanwhile; a removed one left its
        // successor in the cursor, which removals keep up to date.
        sl = se->currentListenerRemoved ? se->nextListener : NegativeSuccessor(se, sl);
    }
    return true;
}

// Under the mutex, before the wait: watches again the paused conditions whose time has come.
void ResumePausedConditions(ZelSocketEngine *se)
{
    if (se->earliestResume == ZEL_TIME_INFINITE) return;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // The stored time may be too early, since ending a pause by other means does not recompute it.
    // That costs one scan of the main list, which then finds the true earliest time.
    if (se->earliestResume > now) return;
    ZelTime earliest = ZEL_TIME_INFINITE;
    for (ZelListLink *l = se->mainList.sentinel.next; l != &se->mainList.sentinel; l = l->next) {
        ZelSocketListener *sl = ListenerOf(l);
        for (ZelInt c = 0; c < ZEL_SOCKETCONDITION_COUNT; ++c) {
            ZelSocketListenerSlot *slot = &sl->slots[c];
            if (slot->pausedUntil == 0) continue;
            if (slot->pausedUntil > now) {
                // Still paused: it only takes part in finding the next time to look. If none
                // remains, the value goes back to infinite and the scan is skipped from then on.
                earliest = std::min(earliest, slot->pausedUntil);
                continue;
            }
            // The mask is computed with the slot still paused, so that it is added to it.
            const bool ok = AddSocketListenerCondition(se, sl, c);
            slot->pausedUntil = 0;
            ZEL_LOG_DEBUG(Category(), kFile, "Socket listener %p watches condition %s again on socket engine %p%s",
                          static_cast<void *>(sl), kConditionNames[c], static_cast<void *>(se), ok ? "" : " (failed)");
        }
    }
    se->earliestResume = earliest;
}

// Under the mutex: back to idle after a dispatch.
void FinishExecute(ZelSocketEngine *se)
{
    // The state and the current listener are cleared before the waiters are notified, so their
    // test finds no running callback.
    se->state = ZEL_SOCKET_ENGINE_IDLE_;
    se->currentListener = nullptr;
    se->nextListener = nullptr;
    se->currentListenerRemoved = false;
    if (se->callbackRan) NotifyWaiters(se);
    se->callbackRan = false;
}

bool ConstructSystemParams(ZelSocketEngine *se, ZelAllocator *allocator)
{
    auto *set = static_cast<ZelSocketEngineEpollSet *>(ZelAllocatorAllocate(allocator, sizeof(ZelSocketEngineEpollSet)));
    if (set == nullptr) return false;
    set->epollHandle = -1;
    // Both vectors are put in order before anything can fail, so that the one failure path below
    // can destruct them whatever has been reached.
    ZelVector_ZelVoidPtrConstruct(&set->deletedWhileWaiting, allocator);
    ZelVector_ZelVoidPtrConstruct(&set->disarmedWhileWaiting, allocator);
    set->disarmedWhileWaitingIncomplete = false;
    set->events = static_cast<epoll_event *>(ZelAllocatorAllocate(allocator, kInitialEvents * sizeof(epoll_event)));
    set->capacity = kInitialEvents;
    set->numEvents = -1;
    set->currentEvent = -1;
    set->deletedWhileWaitingIncomplete = false;
    set->lateWaits = 0;
    // Undoes the allocations only. A failure after the epoll handle was opened has to close it
    // first, as the last case here does.
    auto fail = [&] {
        if (set->events != nullptr) ZelAllocatorDeallocate(allocator, set->events, kInitialEvents * sizeof(epoll_event));
        ZelVector_ZelVoidPtrDestruct(&set->deletedWhileWaiting);
        ZelVector_ZelVoidPtrDestruct(&set->disarmedWhileWaiting);
        ZelAllocatorDeallocate(allocator, set, sizeof(ZelSocketEngineEpollSet));
        return false;
    };
    if (set->events == nullptr) return fail();
    set->epollHandle = epoll_create1(EPOLL_CLOEXEC);
    if (set->epollHandle < 0) {
        const int error = errno;
        char buf[128];
        const ZelSocketStatus status = ZelSocketErrorNumberToStatus_(error);
        ZEL_LOG_ERROR(Category(), kFile, "Error creating epoll socket: %s/%s (error #%d, errno %d)",
                      ZelSocketStatusGetString(status), ErrnoText(error, buf, sizeof buf), static_cast<int>(status), error);
        return fail();
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    // Listeners store their own address in this field; the engine's address is what tells the
    // wake-up socket apart in the dispatch.
    ev.data.ptr = se;
    if (epoll_ctl(set->epollHandle, EPOLL_CTL_ADD, se->wakeup[1].handle, &ev) != 0) {
        const int error = errno;
        char buf[128];
        const ZelSocketStatus status = ZelSocketErrorNumberToStatus_(error);
        ZEL_LOG_ERROR(Category(), kFile,
                      "Error adding wakeup socket %d to epoll for socket engine %p: %s/%s (error #%d, errno %d)",
                      se->wakeup[1].handle, static_cast<void *>(se), ZelSocketStatusGetString(status),
                      ErrnoText(error, buf, sizeof buf), static_cast<int>(status), error);
        close(set->epollHandle);
        return fail();
    }
    // Handed to the engine only when complete, so a failed construction leaves the engine's
    // pointer null.
    se->epoll = set;
    return true;
}

void DestructSystemParams(ZelSocketEngine *se)
{
    ZelSocketEngineEpollSet *set = se->epoll;
    // The allocator is taken from the main list, so this has to run before that list is
    // destructed.
    ZelAllocator *allocator = se->mainList.allocator;
    close(set->epollHandle);
    ZelVector_ZelVoidPtrDestruct(&set->deletedWhileWaiting);
    ZelVector_ZelVoidPtrDestruct(&set->disarmedWhileWaiting);
    ZelAllocatorDeallocate(allocator, set->events, set->capacity * sizeof(epoll_event));
    ZelAllocatorDeallocate(allocator, set, sizeof(ZelSocketEngineEpollSet));
    se->epoll = nullptr;
}

// The listeners still in a list when the engine goes are left in no engine.
void ReleaseListeners(List *list)
{
    for (ZelListLink *l = list->sentinel.next; l != &list->sentinel; l = l->next) {
        ZelSocketListener *sl = ListenerOf(l);
        // The listeners are not freed, as they belong to their owners. Clearing the pointers lets
        // the setters treat them as being in no engine again.
        StoreEngine(sl, nullptr);
        sl->mainNode = nullptr;
        sl->negativeNode = nullptr;
        sl->inMainListenerList = false;
    }
    ZelList_ZelSocketListenerPtrDestruct(list);
}

} // namespace

extern "C" {

ZelSocketEngineWaitFn ZelSocketEngineSetWait_(ZelSocketEngineWaitFn wait)
{
    // Returns the function in use before, so that a caller can put it back. Null stands for
    // epoll_wait itself.
    return gWait.exchange(wait != nullptr ? wait : epoll_wait, std::memory_order_acq_rel);
}

const char *ZelSocketConditionGetName(ZelSocketCondition condition)
{
    // The unsigned cast turns a negative value into a large one, so one comparison covers both
    // ends of the range.
    const auto c = static_cast<unsigned>(condition);
    return c < ZEL_SOCKETCONDITION_COUNT ? kConditionNames[c] : "unknown";
}

ZelSocketEngine *ZelSocketEngineConstruct(ZelSocketEngine *se, ZelAllocator *allocator)
{
    // The state stays invalid until everything below has succeeded. Each failure undoes the parts
    // built before it, latest first, and returns NULL.
    se->state = ZEL_SOCKET_ENGINE_INVALID_;
    se->epoll = nullptr;
    ZelList_ZelSocketListenerPtrConstruct(&se->mainList, allocator);
    ZelList_ZelSocketListenerPtrConstruct(&se->addedList, allocator);
    ZelList_ZelSocketListenerPtrConstruct(&se->negativeList, allocator);
    if (ZelMutexConstruct(&se->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) return nullptr;
    if (ZelConditionConstruct(&se->condition, &se->mutex) == nullptr) {
        ZelMutexDestruct(&se->mutex);
        return nullptr;
    }
    if (ZelSocketPairConstruct(se->wakeup) != ZEL_SOCKETSTATUS_Ok) {
        ZelConditionDestruct(&se->condition);
        ZelMutexDestruct(&se->mutex);
        return nullptr;
    }
    if (!ConstructSystemParams(se, allocator)) {
        ZelSocketClose(&se->wakeup[0]);
        ZelSocketClose(&se->wakeup[1]);
        ZelConditionDestruct(&se->condition);
        ZelMutexDestruct(&se->mutex);
        return nullptr;
    }
    se->listener_count = 0;
    se->listener_conditions_with_packetinfo = 0;
    se->currentListener = nullptr;
    se->nextListener = nullptr;
    se->currentCondition = -1;
    se->currentIsNegative = false;
    se->packetInfoWaitCap = kPacketInfoWaitCap;
    se->slowThreshold = kSlowThreshold;
    se->previousWaitReturn = ZEL_TIME_INFINITE;
    se->earliestResume = ZEL_TIME_INFINITE;
    se->previousExecutionEnd = ZEL_TIME_INFINITE;
    se->previousOutsideWait = 0;
    // Starts above 0 because 0 in a slot means that the condition has never fired.
    se->cycle = 1;
    // Gives the field a defined value only. It is set anew whenever a dispatch begins, and is
    // therefore stale while the engine is idle or waiting.
    se->executingThread = ZelThreadIdGetCurrent();
    se->userWakeupPending = false;
    se->internalWakeupPending = false;
    se->currentListenerRemoved = false;
    se->callbackRan = false;
    se->pollNext = false;
    se->state = ZEL_SOCKET_ENGINE_IDLE_;
    return se;
}

void ZelSocketEngineDestruct(ZelSocketEngine *se)
{
    Lock(se);
    ZEL_ASSERT_TEXT(se->state != ZEL_SOCKET_ENGINE_INVALID_, "se->state != ZEL_SOCKET_ENGINE_INVALID_",
                    "ZelSocketEngineDestruct", kFile);
    // Another thread is inside Execute, or the destructor was called from a callback, which the
    // assertion catches. During a wait the thread identifier is still that of an earlier dispatch
    // and proves nothing, hence the exception for that state.
    if (se->state != ZEL_SOCKET_ENGINE_IDLE_) {
        // Waiting here for the executing thread to answer would never end if we are that thread.
        ZEL_ASSERT_TEXT(!ZelThreadIdIsCurrent(&se->executingThread) || se->state == ZEL_SOCKET_ENGINE_WAITING_,
                        "!ZelThreadIdIsCurrent(&se->executingThread)", "ZelSocketEngineDestruct", kFile);
        const bool waiting = se->state == ZEL_SOCKET_ENGINE_WAITING_;
        se->state = ZEL_SOCKET_ENGINE_DESTRUCTING_;
        // Repeats what SendInternalWakeup does, which can no longer be called because it acts only
        // in the waiting state. If an 'I' is already on its way, it ends the wait just as well.
        if (waiting && !se->internalWakeupPending) {
            se->internalWakeupPending = true;
            WriteCharToSocket(&se->wakeup[0], 'I', kWakeupName);
        }
        // The executing thread needs the mutex to see the new state and answer, so holding it
        // across the read would block both threads.
        Unlock(se);
        const int c = ReadCharFromSocket(&se->wakeup[0], kReverseWakeupName);
        if (c == 'S') {
            ZEL_LOG_DEBUG(Category(), kFile, "Read '%c' from ZelSocketEngine reverse wakeup socket.", c);
        } else {
            ZEL_LOG_ERROR(Category(), kFile, "Unexpected character '%c' on ZelSocketEngine reverse wakeup socket",
                          c < 0 ? '?' : c);
        }
        // The 'S' was written with the mutex held. Taking it once more makes sure that the
        // executing thread is through with the engine before it is taken apart.
        Lock(se);
    }
    se->state = ZEL_SOCKET_ENGINE_INVALID_;
    Unlock(se);
    // The order matters: this takes its allocator from the main list, so the lists go last.
    DestructSystemParams(se);
    ZelSocketClose(&se->wakeup[0]);
    ZelSocketClose(&se->wakeup[1]);
    ZelConditionDestruct(&se->condition);
    ZelMutexDestruct(&se->mutex);
    ReleaseListeners(&se->mainList);
    ReleaseListeners(&se->addedList);
    // Its listeners also stand in the main list and were released there; only the nodes are left
    // to free.
    ZelList_ZelSocketListenerPtrDestruct(&se->negativeList);
}

// One turn of the engine, made by one thread at a time. It takes in new listeners and ended
// pauses, waits without the mutex, then dispatches events and negative callbacks with the mutex
// released around each call. Changes from other threads during the wait are noted and applied to
// the returned events before the dispatch. Whenever the mutex is regained the destructing state is
// checked, and answering it is the last thing done with the engine.
ZelSocketEngineExecuteStatus ZelSocketEngineExecute(ZelSocketEngine *se, ZelTime deadline)
{
    Lock(se);
    if (se->state == ZEL_SOCKET_ENGINE_DESTRUCTING_) {
        ZEL_LOG_DEBUG(Category(), kFile, "ZelSocketEngineExecute returning ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed");
        Unlock(se);
        return ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed;
    }
    ZEL_ASSERT_TEXT(se->state == ZEL_SOCKET_ENGINE_IDLE_, "se->state == ZEL_SOCKET_ENGINE_IDLE_", "ZelSocketEngineExecute",
                    kFile);
    // Listeners join only here, between dispatches, so the main list does not grow while a
    // callback runs. Each is registered and marked first and moved in one splice afterwards; the
    // mutex is held throughout, so no other thread sees the mark and the list disagree.
    for (ZelListLink *l = se->addedList.sentinel.next; l != &se->addedList.sentinel; l = l->next) {
        AddSocketListener(se, ListenerOf(l));
    }
    ZelList_ZelSocketListenerPtrSplice(&se->mainList, ZelList_ZelSocketListenerPtrEnd(&se->mainList), &se->addedList,
                                       ZelList_ZelSocketListenerPtrBegin(&se->addedList),
                                       ZelList_ZelSocketListenerPtrEnd(&se->addedList));
    PrepareForSocketWait(se);
    // Comes after the splice, since it searches the main list and a condition may have been paused
    // while its listener was still in the added list.
    ResumePausedConditions(se);
    se->state = ZEL_SOCKET_ENGINE_WAITING_;
    // Counted before the mutex is released: a condition installed during the wait is then stamped
    // with the cycle about to be dispatched, and its negative callback is skipped in it.
    ++se->cycle;
    if (se->pollNext) deadline = 0;
    deadline = std::min(deadline, se->earliestResume);
    // With the cap of 30 ms and a previous return at time T, the wait ends by T + 30 ms. The time
    // the callbacks took is thus already part of the 30 ms. The first wait has no previous return
    // and is not capped.
    if (se->listener_conditions_with_packetinfo != 0 && se->previousWaitReturn != ZEL_TIME_INFINITE) {
        deadline = std::min(deadline, se->previousWaitReturn + se->packetInfoWaitCap);
    }
    // Copied for use without the mutex below.
    const ZelTime previousWaitReturn = se->previousWaitReturn;
    const ZelTime previousExecutionEnd = se->previousExecutionEnd;
    const ZelTime slow = se->slowThreshold;
    const ZelUint32 listeners = se->listener_count;
    Unlock(se);

    const ZelTime waitStart = ZelTimeGetCurrentMonotonicTime();
    if (previousWaitReturn != ZEL_TIME_INFINITE) {
        const ZelTime sinceReturn = waitStart - previousWaitReturn;
        const Ms a(sinceReturn);
        const Ms b(waitStart - previousExecutionEnd);
        ZEL_LOG(sinceReturn > slow ? ZEL_LOGLEVEL_WARNING : ZEL_LOGLEVEL_DEBUG, Category(), kFile,
                "About to wait for sockets; %lld.%06ld ms elapsed since previous return from socket wait (%lld.%06ld ms "
                "since previous socket engine execution completed).",
                a.ms, a.frac, b.ms, b.frac);
    }
    const WaitResult wait = WaitForSockets(se, deadline, listeners);

    Lock(se);
    // A destructor that came during the wait waits for our answer whatever the wait returned.
    if (se->state == ZEL_SOCKET_ENGINE_DESTRUCTING_) return ReturnDestructed(se);
    if (wait.count < 0) {
        char buf[128];
        if (wait.error == EINTR) {
            ZEL_LOG_DEBUG(Category(), kFile,
                          "WaitForSockets interrupted; ZelSocketEngineExecute returning ZEL_SOCKETENGINE_EXECUTESTATUS_Normal");
        } else {
            ZEL_LOG_ERROR(Category(), kFile, "WaitForSockets got unexpected error %d (%s)", wait.error,
                          ErrnoText(wait.error, buf, sizeof buf));
        }
        // No events came back, so the notes about removed and disarmed listeners have nothing to
        // apply to. Kept, they could make the next wait drop events of a listener that has since
        // been added again.
        ZelVector_ZelVoidPtrClear(&se->epoll->deletedWhileWaiting);
        se->epoll->deletedWhileWaitingIncomplete = false;
        ForgetListenersNotedDuringTheWait(se->epoll);
        se->previousWaitReturn = wait.returned;
        se->previousExecutionEnd = ZelTimeGetCurrentMonotonicTime();
        se->state = ZEL_SOCKET_ENGINE_IDLE_;
        Unlock(se);
        // An interrupted or failed wait counts as a normal turn without callbacks, negative ones
        // included; the caller is expected to call again.
        return ZEL_SOCKETENGINE_EXECUTESTATUS_Normal;
    }
    se->pollNext = false;
    se->state = ZEL_SOCKET_ENGINE_EXECUTING_;
    // Set before the mutex is first released for a callback, because setters and removals compare
    // against it to avoid waiting for themselves.
    se->executingThread = ZelThreadIdGetCurrent();
    se->callbackRan = false;
    Cycle cycle{wait.returned};
    if (wait.count == 0) {
        ZelVector_ZelVoidPtrClear(&se->epoll->deletedWhileWaiting);
        se->epoll->deletedWhileWaitingIncomplete = false;
        ForgetListenersNotedDuringTheWait(se->epoll);
        if (!ProcessNegativeListenerCondition(se)) return ReturnDestructed(se);
        FinishExecute(se);
        se->previousWaitReturn = wait.returned;
        se->previousExecutionEnd = ZelTimeGetCurrentMonotonicTime();
        ZEL_LOG_DEBUG(Category(), kFile, "ZelSocketEngineExecute returning ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout");
        Unlock(se);
        return ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout;
    }
    ZEL_LOG_DEBUG(Category(), kFile, "Socket engine woken up, executing sockets.");
    // Must come before the count is published: until then removals by the dispatch's own rules
    // find an empty range, and the first pointer read through must already belong to a living
    // listener.
    DropEventsOfRemovedListeners(se, wait.count);
    se->epoll->numEvents = wait.count;
    se->epoll->currentEvent = 0;
    if (!InvokeSocketEngineCallbacks(se, &cycle)) return ReturnDestructed(se);
    // Follows the positive callbacks, which stamp their slots with the cycle; only the conditions
    // left unstamped are served here.
    if (!ProcessNegativeListenerCondition(se)) return ReturnDestructed(se);
    FinishExecute(se);
    // The time spent outside the wait before this turn, used by the packet information of the next
    // one. Stored after the callbacks, so those of this turn still saw the earlier value.
    se->previousOutsideWait = previousWaitReturn != ZEL_TIME_INFINITE ? waitStart - previousWaitReturn : 0;
    se->previousWaitReturn = wait.returned;
    se->previousExecutionEnd = ZelTimeGetCurrentMonotonicTime();
    ZEL_LOG_DEBUG(Category(), kFile, "ZelSocketEngineExecute returning normally.");
    Unlock(se);
    // A user wake-up is reported by the turn that read its byte, even if sockets were served in
    // the same turn.
    return cycle.userWakeup ? ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup : ZEL_SOCKETENGINE_EXECUTESTATUS_Normal;
}

void ZelSocketEngineUserWakeup(ZelSocketEngine *se)
{
    ZEL_LOG_DEBUG(Category(), kFile, "User wakeup called");
    Lock(se);
    // Unlike the internal wake-up this is written in any state, so a call made while the engine is
    // idle or dispatching ends the next wait. Several calls before the byte is read count as one.
    if (!se->userWakeupPending) {
        se->userWakeupPending = true;
        WriteCharToSocket(&se->wakeup[0], 'W', kWakeupName);
    }
    Unlock(se);
}

ZelBool ZelSocketEngineAddListener(ZelSocketEngine *se, ZelSocketListener *sl)
{
    ZEL_ASSERT_TEXT(LoadEngine(sl) == nullptr, "sl->engine == NULL", "ZelSocketEngineAddListener", kFile);
    ZEL_ASSERT_TEXT(!sl->inMainListenerList, "!sl->inMainListenerList", "ZelSocketEngineAddListener", kFile);
    ZEL_LOG_DEBUG(Category(), kFile, "Adding listener %p for socket %p/%d to socket engine %p", static_cast<void *>(sl),
                  static_cast<void *>(sl->socket), Handle(sl), static_cast<void *>(se));
    Lock(se);
    // The listener only queues here, and epoll learns of it at the start of the next Execute. When
    // there is no memory for the node nothing has been changed, and the listener may be added
    // again later.
    const Iterator it = ZelList_ZelSocketListenerPtrInsert(&se->addedList, ZelList_ZelSocketListenerPtrEnd(&se->addedList), &sl);
    if (it.node == nullptr) {
        Unlock(se);
        return false;
    }
    ++se->listener_count;
    sl->mainNode = reinterpret_cast<Node *>(it.node);
    sl->negativeNode = nullptr;
    {
        std::lock_guard<std::mutex> outside(gSlotsOutsideEngines);
        StoreEngine(sl, se);
    }
    // A wait under way does not know the new listener; it has to return so that the next Execute
    // can take it in.
    SendInternalWakeup(se);
    Unlock(se);
    return true;
}

ZelBool ZelSocketEngineRemoveListener(ZelSocketEngine *se, ZelSocketListener *sl)
{
    Lock(se);
    // Already removed, for instance by its own callback. The caller learns from the false result
    // that this call did nothing.
    if (LoadEngine(sl) == nullptr) {
        Unlock(se);
        return false;
    }
    ZEL_ASSERT_TEXT(LoadEngine(sl) == se, "sl->engine == se", "ZelSocketEngineRemoveListener", kFile);
    ZEL_LOG_DEBUG(Category(), kFile,
                  "Removing listener %p for socket %p/%d from socket engine %p: se state #%d, se current listener %p, se "
                  "next listener %p, sl handle %p",
                  static_cast<void *>(sl), static_cast<void *>(sl->socket), Handle(sl), static_cast<void *>(se), se->state,
                  static_cast<void *>(se->currentListener), static_cast<void *>(se->nextListener),
                  static_cast<void *>(sl->socket));
    if (se->state == ZEL_SOCKET_ENGINE_EXECUTING_ && se->currentListener == sl) {
        // Tells the dispatch not to read the listener once the callback returns. When the callback
        // itself is removing it, that is all that is needed, and waiting would never end.
        se->currentListenerRemoved = true;
        if (!ZelThreadIdIsCurrent(&se->executingThread)) {
            // The callback running now may use the listener: the caller frees it once we return.
            while (se->state == ZEL_SOCKET_ENGINE_EXECUTING_ && se->currentListener == sl) {
                // Set again in every round, because the dispatch clears the flag when it picks the
                // listener up anew for its negative callbacks.
                se->currentListenerRemoved = true;
                ZelConditionWait(&se->condition);
                // The mutex was free during the wait, and another thread or the callback may have
                // done the removal.
                if (LoadEngine(sl) != se) {
                    Unlock(se);
                    return false;
                }
            }
        }
    }
    // Has to happen while the listener is still linked, since its successor is read from its own
    // node.
    if (se->state == ZEL_SOCKET_ENGINE_EXECUTING_ && se->nextListener == sl) se->nextListener = NegativeSuccessor(se, sl);
    if (sl->inMainListenerList) {
        for (const auto &slot : sl->slots) {
            if (HasCallback(slot) && slot.withPacketInfo) UncountPacketInfo(se);
        }
        const ZelUint32 mask = MaskOf(sl);
        epoll_event ev{};
        // Tried even with an empty mask, when the socket should not be in epoll. In that case
        // ENOENT is the expected answer and passes silently, while success means that the mask and
        // epoll disagreed and is logged.
        const int ret = epoll_ctl(se->epoll->epollHandle, EPOLL_CTL_DEL, Handle(sl), &ev);
        const int error = ret != 0 ? errno : 0;
        if (mask != 0 || (ret != 0 && error != ENOENT)) {
            if (ret != 0) {
                char buf[128];
                const ZelSocketStatus status = ZelSocketErrorNumberToStatus_(error);
                ZEL_LOG_ERROR(Category(), kFile,
                              "Error removing socket %p/%d (listener %p) with old event mask %#x from epoll for socket "
                              "engine %p: %s/%s (error #%d, errno %d)",
                              static_cast<void *>(sl->socket), Handle(sl), static_cast<void *>(sl), mask,
                              static_cast<void *>(se), ZelSocketStatusGetString(status), ErrnoText(error, buf, sizeof buf),
                              static_cast<int>(status), error);
            } else {
                ZEL_LOG_DEBUG(Category(), kFile,
                              "Removed socket %p/%d (listener %p) with old event mask %#x from epoll for socket engine %p.",
                              static_cast<void *>(sl->socket), Handle(sl), static_cast<void *>(sl), mask,
                              static_cast<void *>(se));
            }
        } else if (ret == 0) {
            ZEL_LOG_ERROR(Category(), kFile,
                          "Unexpected success (expected ENOENT error) removing socket %p/%d (listener %p) with old event "
                          "mask %#x from epoll for socket engine %p",
                          static_cast<void *>(sl->socket), Handle(sl), static_cast<void *>(sl), mask,
                          static_cast<void *>(se));
        }
        // During the wait the event array is the kernel's, so the address is only noted. During a
        // dispatch the pending entries can be cleared directly.
        if (se->state == ZEL_SOCKET_ENGINE_WAITING_) {
            void *p = sl;
            if (!ZelVector_ZelVoidPtrPushBack(&se->epoll->deletedWhileWaiting, &p)) {
                ZEL_LOG_ERROR(Category(), kFile,
                              "Error including socket %p/%d (listener %p) on socket engine %p's deletedWhileWaiting list.",
                              static_cast<void *>(sl->socket), Handle(sl), static_cast<void *>(sl), static_cast<void *>(se));
                se->epoll->deletedWhileWaitingIncomplete = true;
            }
        } else if (se->state == ZEL_SOCKET_ENGINE_EXECUTING_) {
            RemoveListenerFromPendingEvents(se, sl);
        }
    }
    for (auto &slot : sl->slots) slot.pausedUntil = 0; // a pause ends with the engine
    // Must be chosen before the mark is cleared below, as the mark says which of the two lists
    // holds the node.
    List *list = sl->inMainListenerList ? &se->mainList : &se->addedList;
    ZelList_ZelSocketListenerPtrErase(list, Iterator{&sl->mainNode->link});
    if (sl->negativeNode != nullptr) ZelList_ZelSocketListenerPtrErase(&se->negativeList, Iterator{&sl->negativeNode->link});
    ZEL_ASSERT_TEXT(se->listener_count > 0, "se->listener_count > 0", "ZelSocketEngineRemoveListener", kFile);
    --se->listener_count;
    sl->mainNode = nullptr;
    sl->negativeNode = nullptr;
    sl->inMainListenerList = false;
    // Comes last among the changes: once the pointer is null, a setter may write the slots without
    // this engine's mutex.
    StoreEngine(sl, nullptr);
    SendInternalWakeup(se);
    Unlock(se);
    return true;
}

ZelSocketListener *ZelSocketListenerConstruct(ZelSocketListener *sl, ZelSocket *socket)
{
    // Written without a lock, so no other thread may know the listener yet. The socket is only
    // referred to and has to outlive its use here.
    for (auto &slot : sl->slots) {
        slot.callback = nullptr;
        slot.withPacketInfo = false;
        slot.userData = nullptr;
        slot.lastFiredCycle = 0;
        slot.runStart = ZEL_TIME_INFINITE;
        slot.negativeCallback = nullptr;
        slot.negativeUserData = nullptr;
        slot.pausedUntil = 0;
    }
    sl->socket = socket;
    sl->engine = nullptr;
    sl->mainNode = nullptr;
    sl->negativeNode = nullptr;
    sl->inMainListenerList = false;
    return sl;
}

ZelBool ZelSocketListenerSetCallback(ZelSocketListener *sl, ZelSocketListenerCallback callback,
                                     ZelSocketCondition condition, void *userData)
{
    return SetCallback(sl, callback, false, condition, userData);
}

ZelBool ZelSocketListenerPauseCondition(ZelSocketListener *sl, ZelSocketCondition condition, ZelTime until)
{
    GetEpollEventsForCondition(condition); // a condition above 3 stops here
    ZelSocketEngine *se = LockListenerEngine(sl);
    if (se == nullptr) return false;
    ZelSocketListenerSlot *slot = &sl->slots[condition];
    // Only an installed condition of a listener in an engine can be paused; otherwise the result
    // is false and nothing is changed.
    if (!HasCallback(*slot)) {
        Unlock(se);
        return false;
    }
    // Also drops events already returned for the condition, so its callback does not start again
    // from the present batch. If it is paused already, only the time changes.
    if (Armed(*slot)) RemoveSocketListenerCondition(se, sl, condition);
    // Zero in the slot means not paused, so a time of 0 is raised to 1, which is due at the next
    // Execute.
    slot->pausedUntil = std::max<ZelTime>(until, 1);
    // Only ever lowered here. If a pause is prolonged, the old earlier time remains and costs one
    // needless look, after which the true time is stored.
    se->earliestResume = std::min(se->earliestResume, slot->pausedUntil);
    ZEL_LOG_DEBUG(Category(), kFile, "Socket listener %p pauses condition %s on socket engine %p",
                  static_cast<void *>(sl), kConditionNames[condition], static_cast<void *>(se));
    // A wait under way learns the earlier deadline.
    SendInternalWakeup(se);
    Unlock(se);
    return true;
}

ZelBool ZelSocketListenerSetCallbackWithPacketInfo(ZelSocketListener *sl, ZelSocketListenerCallbackWithPacketInfo callback,
                                                   ZelSocketCondition condition, void *userData)
{
    if (callback == nullptr) return false; // a condition is removed with the plain setter
    return SetCallback(sl, FunctionCast<ZelSocketListenerCallback>(callback), true, condition, userData);
}

ZelBool ZelSocketListenerSetNegativeCallback(ZelSocketListener *sl, ZelSocketListenerCallback callback,
                                             ZelSocketCondition condition, void *userData)
{
    GetEpollEventsForCondition(condition);
    ZelSocketListenerSlot *slot = &sl->slots[condition];
    // Checked twice on the path with an engine in mind: the positive callback may vanish while the
    // mutex is given up, so the answer counts only under the lock held for the write. Removing a
    // negative callback is always allowed.
    auto positiveSet = [&] {
        if (callback == nullptr || HasCallback(*slot)) return true;
        ZEL_LOG_WARNING(Category(), kFile, "Cannot set negative condition %s in listener %p: positive condition not set",
                        kConditionNames[condition], static_cast<void *>(sl));
        return false;
    };
    ZelSocketEngine *se = LockListenerEngine(sl);
    if (se == nullptr) {
        std::unique_lock<std::mutex> outside(gSlotsOutsideEngines);
        if (LoadEngine(sl) != nullptr) { // added meanwhile: written under that engine's lock
            // Released before the repeated call, because that call takes the engine's mutex and
            // may come back to this lock.
            outside.unlock();
            return ZelSocketListenerSetNegativeCallback(sl, callback, condition, userData);
        }
        if (!positiveSet()) return false;
        slot->negativeCallback = callback;
        slot->negativeUserData = userData;
        return true;
    }
    if (callback != nullptr && slot->negativeCallback == callback && slot->negativeUserData == userData) {
        Unlock(se);
        return true;
    }
    ZEL_LOG_DEBUG(Category(), kFile,
                  "Setting listener %p (socket %p/%d) negative %s callback to %p (was %p) on socket engine %p",
                  static_cast<void *>(sl), static_cast<void *>(sl->socket), Handle(sl), kConditionNames[condition],
                  Fn(callback), Fn(slot->negativeCallback), static_cast<void *>(se));
    // Replacing or removing waits until the old negative callback has returned in the other
    // thread, so its user data may be freed afterwards. A running positive callback is not waited
    // for.
    if (slot->negativeCallback != nullptr || callback == nullptr) WaitForRunningCallback(se, sl, condition, Running::Negative);
    if (LoadEngine(sl) != se) {
        Unlock(se);
        return ZelSocketListenerSetNegativeCallback(sl, callback, condition, userData);
    }
    if (!positiveSet()) {
        Unlock(se);
        return false;
    }
    // A listener still in the added list is entered by AddSocketListener instead. Clearing the
    // callback later leaves the listener in the negative list, where slots without a negative
    // callback are passed over; it leaves that list when it is removed from the engine.
    if (callback != nullptr && sl->inMainListenerList && sl->negativeNode == nullptr && !AppendToNegativeList(se, sl)) {
        Unlock(se);
        return false;
    }
    // Written only after the list entry exists, so a failed insertion leaves the former callback
    // in place.
    slot->negativeCallback = callback;
    slot->negativeUserData = userData;
    SendInternalWakeup(se);
    Unlock(se);
    return true;
}

} // extern "C"
