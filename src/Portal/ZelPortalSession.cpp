/*
 * Runs a reference-counted portal session whose work is split over two worker threads. Commands
 * run on one of them through a table of request functions, while queued rings, alert stops, media
 * controls and rebuilds of the endpoint client run on the other. Callbacks of the endpoint client
 * and reports of the network monitor arrive outside those workers and either act at once or queue
 * an event. The stateMutex guards the log-in strings and the client pointer they share. The owner
 * constructs the session, posts commands and ends with a release, which joins the workers before
 * it gives up the owner's reference.
 */
#include "Portal/ZelPortalSession.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "ConferenceServer/EpClient/ZelCsEpClient.h"
#include "Os/ZelTime.h"
#include "Portal/ZelPortalHttpClient.h"
#include "Portal/ZelPortalSessionLogIn.h"
#include "Portal/ZelPortalSoapRequest.h"
#include "Portal/ZelPortalSessionEvents.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionInterfaces.h"
#include "Mrsp/ZelMrsp.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSessionAppMsg.h"
#include "Portal/ZelPortalSessionRequests.h"
#include "Portal/ZelPortalSessionWorker.h"
#include "Transport/ZelNetworkInterfaceManager.h"

namespace {
constexpr const char *kFile = "Portal/ZelPortalSession";
// The result a command's callback gets when the request table has no function for it; Missing()
// hands it out.
constexpr ZelInt kNoConnection = 1002;
} // namespace

namespace {

// Every string of the record, for construction and destruction.
ZelString ZelPortalSessionImpl::*const kSessionStrings[] = {
    &ZelPortalSessionImpl::portalHost, &ZelPortalSessionImpl::tmAddress, &ZelPortalSessionImpl::tmId,
    &ZelPortalSessionImpl::endpointId, &ZelPortalSessionImpl::displayName, &ZelPortalSessionImpl::sourceIp,
    &ZelPortalSessionImpl::endpointModel, &ZelPortalSessionImpl::userName, &ZelPortalSessionImpl::password,
    &ZelPortalSessionImpl::tlsParameter, &ZelPortalSessionImpl::portalVersion, &ZelPortalSessionImpl::locationTag,
    &ZelPortalSessionImpl::serviceUrl, &ZelPortalSessionImpl::urlScheme, &ZelPortalSessionImpl::pak,
    &ZelPortalSessionImpl::routerAddress, &ZelPortalSessionImpl::authToken, &ZelPortalSessionImpl::conferenceEntityId};

// The commands thread: a command runs with a reference held on the record.
void RunCommand(void *item, void *data)
{
    auto *x = static_cast<ZelPortalSessionImpl *>(data);
    DispatchOneCmd_(x, static_cast<ZelPortalSessionCommand *>(item));
}
// Frees a command without dispatching it, so the callback in its payload is not called from here.
void DropCommand(void *item, void *) { ZelPortalSessionCommandDestroy_(static_cast<ZelPortalSessionCommand *>(item)); }
// Declared ahead because the constructor hands it to the events worker, while its body needs the
// dispatch code near the end.
void RunEvent(void *item, void *data);
void DropEvent(void *item, void *) { ZelPortalSessionEventDestroy_(static_cast<ZelPortalSessionEvent *>(item)); }

// Takes the endpoint client out of the record, then stops and frees it (never on one of its
// own threads).
void DropEpClient(ZelPortalSessionImpl *x, bool logged)
{
    // The use mutex is taken before stateMutex and held until the client's memory is given back,
    // so code that holds it while sending cannot lose the client halfway. Keep this order of the
    // two locks elsewhere too.
    std::lock_guard<std::mutex> use(x->epClientUseMutex); // no plug-in thread sends through it meanwhile
    ZelMutexLock(&x->stateMutex);
    ZelCsEpClient *client = x->epClient;
    // Clearing the pointer under the lock makes this call the sole owner of the client: a second
    // call finds null and returns without stopping or freeing anything twice.
    x->epClient = nullptr;
    // The state lock is let go before the stop, because the client's own StatusChanged_ callback
    // takes it on the client's thread and must be able to finish.
    ZelMutexUnlock(&x->stateMutex);
    if (client == nullptr) return;
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    ZelCsEpClientStop(client);
    if (logged) ZEL_LOG_INFO(cat, kFile, "EPClient stopped");
    ZelCsEpClientDestruct(client);
    if (logged) ZEL_LOG_INFO(cat, kFile, "EPClient destructed");
    ZelAllocatorDeallocate(x->allocator, client, sizeof(ZelCsEpClient));
}

// Frees the record and all it owns, once the last reference is gone. The mutex and both workers
// are destructed without a check, so this suits only records the constructor built that far; its
// earlier failures are unwound there by hand. It must not run on either worker thread, which is
// why the last release goes through OnWorker first.
void Destroy(ZelPortalSessionImpl *x)
{
    // Read out first, since the record that holds the pointer is the last thing given back through
    // it.
    ZelAllocator *allocator = x->allocator;
    // Without a timer manager no timer was constructed, and the flag tells the two cases apart.
    // The flags for the monitor and the HTTP client below serve in the same way.
    if (x->bindCheckTimerConstructed) ZelTimerDestruct(&x->bindCheckTimer);
    if (x->myEntity != nullptr) {
        ZelPortalEntityDestruct(x->myEntity);
        ZelAllocatorDeallocate(allocator, x->myEntity, sizeof(ZelPortalEntity));
    }
    if (x->monitoring) ZelNetworkInterfaceManagerDestruct(&x->networkInterfaceManager);
    if (x->httpClientConstructed) ZelPortalHttpClientDestruct(&x->httpClient);
    ZelMutexDestruct(&x->stateMutex);
    ZelPortalSessionWorkerDestruct(&x->cmdsWorker);
    ZelPortalSessionWorkerDestruct(&x->eventsWorker);
    for (auto m : kSessionStrings) ZelStringDestruct(&(x->*m));
    ZelVector_ZelPortalUserProtocolPortalFeatureDestruct(&x->portalFeatures);
    if (x->httpTransportAddress != nullptr) {
        ZelTransportAddressDestruct(x->httpTransportAddress);
        ZelAllocatorDeallocate(allocator, x->httpTransportAddress, sizeof(ZelTransportAddress));
    }
    // The record was made by placement new in allocator memory, so its destructor is called by
    // hand before the memory is returned; a plain delete would go to the wrong heap.
    x->~ZelPortalSessionImpl();
    ZelAllocatorDeallocate(allocator, x, sizeof(ZelPortalSessionImpl));
}

// Whether the calling thread is the worker's own.
bool OnWorker(ZelPortalSessionWorker *w)
{
    // A thread that has not been started, or is no longer in the started state, cannot be the
    // caller, and its handle is not looked at.
    if (w->thread.state != ZEL_THREAD_STATE_STARTED) return false;
    // The new thread stores its own handle as its first action, as the platform does for the
    // starting one: read as the join reads it.
    const ZelThreadId handle = std::atomic_ref<ZelThreadId>(w->thread.handle).load(std::memory_order_relaxed);
    // True means that joining this worker here would make the thread wait for itself.
    return ZelThreadIdIsCurrent(&handle);
}

// A last reference given up on one of the session's own threads cannot join that thread: the
// destruction moves to a thread of its own, which waits for both to end first (the one it left
// ends once its current item returns, since the queues take nothing more).
void DestroyOffWorker(ZelPortalSessionImpl *x)
{
    // Both queues are closed before the new thread starts to wait, so that each join has an end:
    // the worker finishes its present item and takes no further one.
    ZelPortalSessionWorkerStop(&x->cmdsWorker);
    ZelPortalSessionWorkerStop(&x->eventsWorker);
    try {
        std::thread([x] {
            ZelThreadJoin(&x->cmdsWorker.thread);
            ZelThreadJoin(&x->eventsWorker.thread);
            Destroy(x);
        }).detach();
    } catch (...) {
        // No thread to be had: the record stays behind rather than the thread waiting for itself.
        ZEL_LOG_ERROR(ZelPortalSessionGetLogCategory(), kFile, "Portal session not freed: no thread for its destruction");
    }
}

// Sets the endpoint fields from "endpointId:..~displayName:..~sourceIp:..~endpointModel:..".
bool TakeEndpointDetails(ZelPortalSessionImpl *x, const char *details)
{
    // Maps each known prefix to the string it fills. No prefix is the start of another, so the
    // order of the rows does not matter.
    struct Field { const char *prefix; ZelString *value; } fields[] = {
        {"endpointId:", &x->endpointId}, {"displayName:", &x->displayName},
        {"sourceIp:", &x->sourceIp}, {"endpointModel:", &x->endpointModel}};
    // A null text is replaced before the scan, since strchr and strlen need a real one.
    const char *p = details != nullptr ? details : "";
    for (;;) {
        const char *end = std::strchr(p, '~');
        // The last piece has no '~' after it and runs to the end of the text. For
        // "endpointId:e1~sourceIp:s2" the first piece has length 13 and the second 11.
        const size_t len = end != nullptr ? size_t(end - p) : std::strlen(p);
        for (const Field &f : fields) {
            const size_t n = std::strlen(f.prefix);
            // The length test keeps the comparison inside the piece. Pieces with an unknown prefix
            // match no row and are skipped without an error, and when a prefix comes twice the
            // later value replaces the earlier one.
            if (len >= n && std::strncmp(p, f.prefix, n) == 0) {
                // The value is what follows the prefix: of "endpointId:e1", 13 characters long
                // with a prefix of 11, the last 2 are kept. A value may hold ':' but not '~'.
                // False is returned only when the string cannot take the value.
                if (ZelStringAssignCStrLen(f.value, p + n, ZelUint(len - n)) == nullptr) return false;
                break;
            }
        }
        if (end == nullptr) return true;
        p = end + 1;
    }
}

// Makes the endpoint id from this machine's network interfaces and the current wall time; used
// when the session is not in gateway mode. A machine without interfaces, or a list that cannot be
// read, gives false, and the session's construction fails with it.
bool GenerateEndpointId(ZelPortalSessionImpl *x)
{
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    ZelVector_ZelNetworkInterface list;
    ZelVector_ZelNetworkInterfaceConstruct(&list, x->allocator);
    bool ok = false;
    if (!ZelNetworkInterfaceBuildVector(&list, x->allocator)) {
        ZEL_LOG_ERROR(cat, kFile, "Error getting network interfaces. Can't create local id");
    } else if (ZelVector_ZelNetworkInterfaceSize(&list) == 0) {
        ZEL_LOG_ERROR(cat, kFile, "No network interfaces found. Can't create local id");
    } else {
        ok = ZelPortalSessionGenerateEndpointId_(&list, ZelTimeGetCurrentWallTime(), &x->endpointId);
    }
    // Reached on success and on both failures, so the list is freed on every path.
    ZelVector_ZelNetworkInterfaceDestruct(&list);
    return ok;
}

// Stands in for a request whose slot in the table is null, so the command's callback still gets an
// answer.
ZelInt Missing() { return kNoConnection; }

// Fits the internal log-in to the signature of the request table; the table's data pointer is not
// needed. The three functions after it do the same for log-out, reset and plain SOAP operations.
ZelInt LogInRequest(ZelPortalSession *session, ZelString *failureText, void *)
{
    return ZelPortalSessionLogInInternal_(session, failureText);
}
ZelInt LogOutRequest(ZelPortalSession *session, void *) { return ZelPortalSessionDoLogOut_(session); }
// The reset itself reports nothing, so success is what the table's caller is told.
ZelInt ResetRequest(ZelPortalSession *session, void *)
{
    ZelPortalSessionDoReset_(session);
    return 200;
}

ZelInt GenericSoapRequest(ZelPortalSession *session, void *payload, const char *operation, void *)
{
    return ZelPortalSessionDoSoapRequest_(session, payload, operation);
}

} // namespace

extern "C" {

// Takes the monitor's list of interfaces, works out what changed and moves the session's state to
// match. It runs on the monitor's thread, so the rebuild of the endpoint client is left to the
// events thread.
void OnNetworkInterfaceChangeReceived(ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *interfaces,
                                      void *data)
{
    auto *x = static_cast<ZelPortalSessionImpl *>(data);
    // Held for the whole report, so that an observer being set sees a report either entirely done
    // or not yet begun.
    std::lock_guard<std::mutex> lock(x->reportMutex);
    const ZelPortalSessionInterfaceAction action =
        ZelPortalSessionTakeInterfaceReport_(&x->interfaces, interfaces, x->allocator);
    // Set before the state moves, because the tests for posting a command read this flag together
    // with the state.
    x->hasValidInterface = ZelPortalSessionHasValidInterface_(&x->interfaces) != 0;
    switch (action) {
    case ZEL_PORTALSESSION_INTERFACES_Changed:
        // The endpoint client is restarted over the new addresses once it exists.
        ZelPortalSessionUpdateState(x, ZEL_PORTALSESSION_STATE_Connecting, ZEL_PORTALSESSION_CAUSE_InterfacesChanged);
        if (x->state.load() != ZEL_PORTALSESSION_STATE_Idle) {
            // The endpoint client is rebuilt over the new addresses on the events thread.
            ZelPortalSessionEvent *e = ZelPortalSessionEventCreate_(ZEL_PORTALSESSION_EVENTTYPE_NetworkInterfaceChanged, x->allocator);
            // A refused event still belongs to this function and has to be freed here; an accepted
            // one belongs to the queue.
            if (e != nullptr && !ZelPortalSessionWorkerPost(&x->eventsWorker, e)) ZelPortalSessionEventDestroy_(e);
        }
        break;
    case ZEL_PORTALSESSION_INTERFACES_Lost:
        ZelPortalSessionUpdateState(x, ZEL_PORTALSESSION_STATE_Connecting, ZEL_PORTALSESSION_CAUSE_NoInterface);
        break;
    default: break;
    }
    // Called last, when the flag and the state already show the report, and with reportMutex held.
    // The observer must therefore not set or clear an observer itself: a std::mutex cannot be
    // locked twice by one thread.
    if (x->interfaceReportObserver != nullptr) x->interfaceReportObserver(&x->handle, x->interfaceReportObserverData);
}

// Installs the observer and returns whether a first report had been seen before it was set. Since
// reports hold the same mutex, a caller told false knows that the first report will still reach
// its observer, and one told true need not wait for it.
ZelBool ZelPortalSessionSetInterfaceReportObserver_(ZelPortalSession *session,
                                                    void (*observer)(ZelPortalSession *session, void *data), void *data)
{
    ZelPortalSessionImpl *x = *session;
    std::lock_guard<std::mutex> lock(x->reportMutex);
    x->interfaceReportObserverData = data;
    x->interfaceReportObserver = observer;
    return __atomic_load_n(&x->interfaces.firstInterfaceReportSeen, __ATOMIC_ACQUIRE);
}

// Builds the record in steps and starts its threads only when it is complete. The result is null,
// with *out null too, when an address text has no '@', memory runs out, no endpoint id can be had
// or the monitor does not start. On success the caller owns one reference, given back by the
// release.
ZelPortalSession *ZelPortalSessionConstruct(ZelPortalSession *out, ZelTimerManager *timerManager,
                                            const ZelTransportAddress *httpTransportAddress, ZelInt gatewayMode,
                                            const char *tmAddressText, const char *endpointDetails,
                                            void *callbackData, ZelAllocator *allocator)
{
    *out = nullptr;
    // The text reads id, '@', address. It is checked before anything is allocated, so a malformed
    // one costs nothing to refuse. A null text is allowed and leaves id and address unset.
    const char *at = tmAddressText != nullptr ? std::strchr(tmAddressText, '@') : nullptr;
    if (tmAddressText != nullptr && at == nullptr) return nullptr;

    void *memory = ZelAllocatorAllocate(allocator, sizeof(ZelPortalSessionImpl));
    if (memory == nullptr) return nullptr;
    auto *x = new (memory) ZelPortalSessionImpl();
    x->allocator = allocator;
    // This first reference is the owner's; the release gives it up.
    x->referenceCount = 1;
    x->state = ZEL_PORTALSESSION_STATE_Idle;
    // The record keeps a handle to itself. Callbacks get the address of this field, which stays
    // good for as long as a reference is held, even after the owner's own handle was set to null
    // by the release.
    x->handle = x;
    // The four built-in request functions; any slot still null when a command comes up makes its
    // callback get the missing-connection result.
    x->requests.soapRequest = &GenericSoapRequest;
    x->requests.logIn = &LogInRequest;
    x->requests.logOut = &LogOutRequest;
    x->requests.reset = &ResetRequest;
    ZelPortalSessionFillRequests_(&x->requests);
    x->tlsRetryPort = 443;
    ZelVector_ZelPortalUserProtocolPortalFeatureConstruct(&x->portalFeatures, allocator);
    for (auto m : kSessionStrings) ZelStringConstructDefault(&(x->*m), allocator); // empty: takes no memory
    ZelPortalSessionInterfaceStateInit_(&x->interfaces);
    // Counts how far construction got, so the failure path below undoes exactly the parts that
    // exist.
    int built = 0; // 1 mutex, 2 events worker, 3 commands worker
    // In gateway mode the endpoint's details are handed in by the caller; otherwise an id is
    // generated from the machine. This writes to the record without a lock, as no other thread
    // knows of it yet.
    bool ok = gatewayMode != 0 ? TakeEndpointDetails(x, endpointDetails) : GenerateEndpointId(x);
    // Recursive, so a thread that already holds it may call a function of the session that takes
    // it again.
    if (ok) ok = ZelMutexConstruct(&x->stateMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
    if (ok) {
        built = 1;
        ok = ZelPortalSessionWorkerConstruct(&x->eventsWorker, "PortalSessionEvents", &RunEvent, &DropEvent, x,
                                             allocator) != nullptr;
    }
    if (ok) {
        built = 2;
        ok = ZelPortalSessionWorkerConstruct(&x->cmdsWorker, "PortalSessionCmds", &RunCommand, &DropCommand, x,
                                             allocator) != nullptr;
    }
    if (ok) {
        built = 3;
        if (tmAddressText != nullptr) {
            // For "id7@host;transport=TLS" the '@' is at index 3, so tmId becomes "id7" and
            // tmAddress "host;transport=TLS".
            ok = ZelStringAssignCStrLen(&x->tmId, tmAddressText, ZelUint(at - tmAddressText)) != nullptr &&
                 ZelStringAssignCStr(&x->tmAddress, at + 1) != nullptr;
            // A text that begins with '@' names no id. The flag makes the client's start pass null
            // for it instead of a blank string.
            x->noTmId = at == tmAddressText;
            // TLS is recognised by "=TLS" anywhere after the '@'. The match is case-sensitive, so
            // "=tls" leaves the connection plain.
            x->tmTls = std::strstr(at + 1, "=TLS") != nullptr;
        }
    }
    if (ok && httpTransportAddress != nullptr) {
        auto *copy = static_cast<ZelTransportAddress *>(ZelAllocatorAllocate(allocator, sizeof(ZelTransportAddress)));
        // When the copy cannot be built its memory goes back at once, and the null pointer then
        // stands for both kinds of failure.
        if (copy != nullptr && ZelTransportAddressConstructCopy(copy, httpTransportAddress) == nullptr) {
            ZelAllocatorDeallocate(allocator, copy, sizeof(ZelTransportAddress));
            copy = nullptr;
        }
        x->httpTransportAddress = copy;
        ok = copy != nullptr;
    }
    // Destroy cannot be used here, since it destructs the mutex and both workers whether or not
    // they were made. The parts are undone in reverse order; the strings and the feature list were
    // constructed before anything could fail and are always destructed. Timer, HTTP client and
    // monitor do not exist yet at this point.
    if (!ok) {
        if (built >= 3) ZelPortalSessionWorkerDestruct(&x->cmdsWorker);
        if (built >= 2) ZelPortalSessionWorkerDestruct(&x->eventsWorker);
        if (built >= 1) ZelMutexDestruct(&x->stateMutex);
        for (auto m : kSessionStrings) ZelStringDestruct(&(x->*m));
        ZelVector_ZelPortalUserProtocolPortalFeatureDestruct(&x->portalFeatures);
        x->~ZelPortalSessionImpl();
        ZelAllocatorDeallocate(allocator, x, sizeof(ZelPortalSessionImpl));
        return nullptr;
    }
    x->gatewayMode = gatewayMode;
    x->timerManager = timerManager;
    x->callbackData = callbackData;
    if (timerManager != nullptr) {
        // The timer gets the record as its data. It exists only with a timer manager, and the flag
        // set next tells the release and the destruction whether there is one to stop.
        ZelTimerConstruct(&x->bindCheckTimer, &SendGenerateAuthTokenRequest, x, timerManager);
        x->bindCheckTimerConstructed = true;
    }
    // Plain HTTP until a portal address or a redirect asks for TLS.
    ZelPortalHttpClientConstruct(&x->httpClient, timerManager, x->httpTransportAddress, false, allocator);
    x->httpClientConstructed = true;
    // The threads start after the last plain field is set, as both work on the record, and before
    // the monitor, whose first report may already post an event.
    ZelPortalSessionWorkerStart(&x->eventsWorker);
    ZelPortalSessionWorkerStart(&x->cmdsWorker);
    // The monitor starts last: its first report may arrive at once, on its own thread, and
    // finds the record complete.
    if (ZelNetworkInterfaceManagerConstruct(&x->networkInterfaceManager, allocator) != nullptr) {
        // Set between construction and start: if the start fails, the destruction that follows
        // still has to destruct the manager.
        x->monitoring = true;
        if (!ZelNetworkInterfaceManagerImplementationStart(&x->networkInterfaceManager,
                                                           &OnNetworkInterfaceChangeReceived, x)) {
            // From here on the record is complete, so giving up the only reference is enough to
            // take it all down. The caller's handle was never set and stays null.
            ZelPortalSessionImplDecrementRefCount_(x);
            return nullptr;
        }
    } else {
        // The flag for the monitor is still false here, so the destruction leaves the manager that
        // was not constructed alone.
        ZelPortalSessionImplDecrementRefCount_(x);
        return nullptr;
    }
    *out = x;
    return out;
}

// Closes the session for further work but frees nothing and waits for no thread: the workers are
// told to stop, and the release joins them.
void ZelPortalSessionStop(ZelPortalSession *session)
{
    ZelPortalSessionImpl *x = *session;
    ZelMutexLock(&x->stateMutex);
    // Set before the workers stop, so that a late report of the endpoint client, which checks for
    // this state under the same mutex, cannot bring the session back to life.
    x->state = ZEL_PORTALSESSION_STATE_Stopped;
    ZelMutexUnlock(&x->stateMutex);
    ZelPortalSessionWorkerStop(&x->cmdsWorker);
    ZelPortalSessionWorkerStop(&x->eventsWorker);
}

// Ends the owner's use of the session. The order matters: stop the workers, stop the monitor, join
// the threads, stop the timer, drop the endpoint client and only then give up the reference. The
// record lives on while callbacks elsewhere still hold references. A second release through the
// same handle finds null and does nothing.
void ZelPortalSessionRelease(ZelPortalSession *session)
{
    ZelPortalSessionImpl *x = *session;
    if (x == nullptr) return;
    *session = nullptr;
    // The owner's handle is already null, so the stop goes through the local copy.
    ZelPortalSessionStop(&x);
    // Once the monitor is stopped its callback is not running and never runs again, so it
    // cannot hold the last reference.
    if (x->monitoring) ZelNetworkInterfaceManagerStop(&x->networkInterfaceManager);
    // Both threads end here, on the owner's thread: a later last release (a callback of another
    // thread) never has to wait for a worker, nor runs on one. A release from inside one of
    // them (a callback of the session) leaves that one to end by itself.
    if (!OnWorker(&x->cmdsWorker)) ZelThreadJoin(&x->cmdsWorker.thread);
    // After this line no event can start a new endpoint client, provided the release did not come
    // from the events thread itself; this is why the client is dropped only further down.
    if (!OnWorker(&x->eventsWorker)) ZelThreadJoin(&x->eventsWorker.thread);
    // A bind check still due is dropped; one running ends first.
    if (x->bindCheckTimerConstructed) ZelTimerStop(&x->bindCheckTimer);
    // The client holds the record as its callback data, so it has to be gone before the owner's
    // reference is.
    DropEpClient(x, false);
    ZelPortalSessionImplDecrementRefCount_(x);
}

// The caller must already be covered by a reference, its own or one held for it. A count of zero
// means the destruction has begun and cannot be called back, which the assertion checks.
void ZelPortalSessionImplIncrementRefCount_(ZelPortalSessionImpl *impl)
{
    ZEL_ASSERT_TEXT(impl->referenceCount.load() >= 1, "ZelAtomicIntegerGetValue(&impl->referenceCount) >= 1",
                    __func__, kFile);
    impl->referenceCount.fetch_add(1);
}

void ZelPortalSessionImplDecrementRefCount_(ZelPortalSessionImpl *impl)
{
    ZEL_ASSERT_TEXT(impl->referenceCount.load() >= 1, "ZelAtomicIntegerGetValue(&impl->referenceCount) >= 1",
                    __func__, kFile);
    // fetch_sub returns the count before the subtraction, so exactly one caller sees 1 and goes on
    // to destroy. With two references the first caller sees 2 and returns, the second sees 1.
    if (impl->referenceCount.fetch_sub(1) != 1) return;
    // The destruction ends both workers, which a worker cannot do to itself; a last reference
    // dropped by a command or an event therefore takes the detour over a separate thread.
    if (OnWorker(&impl->cmdsWorker) || OnWorker(&impl->eventsWorker)) DestroyOffWorker(impl);
    else Destroy(impl);
}

ZelInt ZelPortalSessionGetRefCount_(const ZelPortalSessionImpl *impl) { return impl->referenceCount.load(); }

// Sets the state whatever it was before and tells the listener when the change is one that
// notifies. Code reacting to a late report of the endpoint client uses
// ZelPortalSessionUpdateStateUnlessReset_ instead, which respects a reset.
void ZelPortalSessionUpdateState(ZelPortalSessionImpl *impl, ZelInt state, ZelInt cause)
{
    // Covers the whole call: the listener may release the session from its callback, and the
    // record is still needed afterwards.
    ZelPortalSessionImplIncrementRefCount_(impl);
    const ZelInt old = impl->state.load();
    ZEL_LOG_INFO(ZelPortalSessionGetLogCategory(), kFile, "Portal Session state changing from %d to %d", int(old),
                 int(state));
    ZelMutexLock(&impl->stateMutex);
    impl->state = state;
    ZelMutexUnlock(&impl->stateMutex);
    // The slot is read once, so the pointer tested is the pointer called. The call happens after
    // the mutex was unlocked here, leaving other threads free to use the session while the
    // listener works.
    ZelPortalSessionConnectionStatusCallback cb = impl->connectionStatusCallback;
    if (ZelPortalSessionStateChangeNotifies(old, state) && cb != nullptr) {
        ZelPortalSessionImplIncrementRefCount_(impl);
        cb(&impl->handle, cause, impl->callbackData);
        ZelPortalSessionImplDecrementRefCount_(impl);
    }
    ZelPortalSessionImplDecrementRefCount_(impl);
}

// Moves the state only while the session is in use; Idle and Stopped are left as they are. Returns
// true when the state was set and false when the reset won, in which case the listener hears
// nothing.
ZelBool ZelPortalSessionUpdateStateUnlessReset_(ZelPortalSessionImpl *impl, ZelInt state, ZelInt cause)
{
    ZelPortalSessionImplIncrementRefCount_(impl);
    ZelMutexLock(&impl->stateMutex);
    // The test and the store share one lock. Were the lock released between them, a reset on the
    // command thread could slip in and be overwritten with a state such as Connected.
    const ZelInt old = impl->state.load();
    const bool reset = old == ZEL_PORTALSESSION_STATE_Idle || old == ZEL_PORTALSESSION_STATE_Stopped;
    if (!reset) impl->state = state;
    ZelMutexUnlock(&impl->stateMutex);
    if (reset) {
        ZEL_LOG_INFO(ZelPortalSessionGetLogCategory(), kFile, "Portal Session state stays %d: the session was reset (not moved to %d)",
                     int(old), int(state));
    } else {
        ZEL_LOG_INFO(ZelPortalSessionGetLogCategory(), kFile, "Portal Session state changing from %d to %d", int(old), int(state));
        ZelPortalSessionConnectionStatusCallback cb = impl->connectionStatusCallback;
        // The old state decides, together with the new one, whether the listener is told, so it
        // has to be the value read under the lock and not a fresh one.
        if (ZelPortalSessionStateChangeNotifies(old, state) && cb != nullptr) cb(&impl->handle, cause, impl->callbackData);
    }
    ZelPortalSessionImplDecrementRefCount_(impl);
    return !reset;
}

// Sets the state silently: no log line and no call to the listener. The Reset command falls back
// to it when the table has no reset function.
void ZelPortalSessionSetStateDirect_(ZelPortalSessionImpl *impl, ZelInt state)
{
    ZelMutexLock(&impl->stateMutex);
    impl->state = state;
    ZelMutexUnlock(&impl->stateMutex);
}

// The state is atomic, so it is read without the mutex. The answer may be out of date by the time
// the caller uses it.
ZelInt ZelPortalSessionGetState(const ZelPortalSession *session) { return (*session)->state.load(); }

ZelBool IsConnectionStatusActive(ZelPortalSessionImpl *impl)
{
    // The log-in type is never refused, so asking about type 0 gives the plain activity test.
    return ZelPortalSessionMayPost_(impl->state.load(), impl->hasValidInterface.load(), 0);
}

// Queues a command if the state and the interfaces allow its type. On false the command was not
// taken and still belongs to the caller, who has to free it.
ZelBool PostPortalCmd_(ZelPortalSessionImpl *impl, ZelPortalSessionCommand *command)
{
    if (!ZelPortalSessionMayPost_(impl->state.load(), impl->hasValidInterface.load(), command->type)) return false;
    return ZelPortalSessionWorkerPost(&impl->cmdsWorker, command);
}

// Runs one command to its end on the calling thread: the request function does the exchange, then
// the payload's callback gets the result. Requests write their answers into the same payload the
// arguments came in, so the pointers given to a callback point into the command and should not be
// kept after it returns. A command without a callback is mostly still carried out, its result
// being dropped.
void DispatchOneCmd_(ZelPortalSessionImpl *impl, ZelPortalSessionCommand *c)
{
    // Keeps the record alive even if the callback releases the session; dropping this reference
    // must stay the last step.
    ZelPortalSessionImplIncrementRefCount_(impl);
    ZelPortalSession *s = &impl->handle;
    const ZelPortalSessionRequests &r = impl->requests;
    void *rd = r.data;
    void *data = impl->callbackData;
    // Shared by the operations that differ only in payload and SOAP name. The payload goes as an
    // untyped pointer, so the name must fit the payload type passed with it.
    auto generic = [&](void *payload, const char *operation) {
        return r.soapRequest != nullptr ? r.soapRequest(s, payload, operation, rd) : Missing();
    };
    auto &p = c->payload;
    switch (c->type) {
    case ZEL_PORTALSESSION_COMMANDTYPE_LogIn: {
        // Other threads copy the log-in data under this lock, so host, user, password, TLS
        // parameter and port change as one set.
        ZelMutexLock(&impl->stateMutex);
        const bool copied = ZelStringAssign(&impl->portalHost, &p.logIn.portalHost) != nullptr &&
                            ZelStringAssign(&impl->userName, &p.logIn.userName) != nullptr &&
                            ZelStringAssign(&impl->password, &p.logIn.password) != nullptr &&
                            ZelStringAssign(&impl->tlsParameter, &p.logIn.tlsParameter) != nullptr;
        impl->portalPort = p.logIn.portalPort;
        ZelMutexUnlock(&impl->stateMutex);
        ZelString failure;
        ZelStringConstructDefault(&failure, impl->allocator);
        // The log-in tells its result through its own slot (a request of the table does it itself).
        if (!copied) {
            // Out of memory while copying: the log-in is not attempted, as the record might hold a
            // mix of old and new values.
            if (impl->logInResultCallback != nullptr) impl->logInResultCallback(s, 1001, data);
        } else if (r.logIn != nullptr) {
            (void)r.logIn(s, &failure, rd);
        } else if (impl->logInResultCallback != nullptr) {
            // Only an empty slot is reported here. A log-in function that did run reports its own
            // result, and a second call would tell the listener twice.
            impl->logInResultCallback(s, Missing(), data);
        }
        ZelStringDestruct(&failure);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_LogOut: {
        const ZelInt result = r.logOut != nullptr ? r.logOut(s, rd) : Missing();
        if (p.result.callback != nullptr) p.result.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_Reset:
        // A reset always takes effect: without a function in the table the state is at least set
        // to Idle.
        if (r.reset != nullptr) r.reset(s, rd);
        else ZelPortalSessionSetStateDirect_(impl, ZEL_PORTALSESSION_STATE_Idle);
        // Reported as a success in either case, whatever the reset function returned.
        if (p.result.callback != nullptr) p.result.callback(s, 200, data);
        break;
    case ZEL_PORTALSESSION_COMMANDTYPE_LogInInternal: {
        // Logs in with the data already in the record: nothing is copied from the payload, and no
        // text for a failure is asked for. Unlike the LogIn command, it answers through the
        // payload's callback.
        const ZelInt result = r.logIn != nullptr ? r.logIn(s, nullptr, rd) : Missing();
        if (p.result.callback != nullptr) p.result.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_JoinConference: {
        const ZelInt result = r.joinConference != nullptr
                                  ? r.joinConference(s, &p.join.entity.id, &p.join.pin, rd) : Missing();
        // The pin goes back to the listener along with the entity, so it can tell which join the
        // result belongs to or repeat it.
        if (p.join.callback != nullptr) p.join.callback(s, &p.join.entity, &p.join.pin, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_MakeCall: {
        const ZelInt result = r.makeCall != nullptr ? r.makeCall(s, &p.entity.entity.id, rd) : Missing();
        if (p.entity.callback != nullptr) p.entity.callback(s, &p.entity.entity, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_Leave:
        (void)ZelPortalSessionDoLeave_(s);
        // Leaving counts as done whatever the call returned, so the listener always gets 200.
        if (p.entity.callback != nullptr) p.entity.callback(s, &p.entity.entity, 200, data);
        break;
    case ZEL_PORTALSESSION_COMMANDTYPE_Search:
    case ZEL_PORTALSESSION_COMMANDTYPE_SearchMyContacts: {
        // One payload serves both searches. It carries the query, start and limit in, and the list
        // and total out.
        auto &q = p.search;
        const ZelInt result =
            r.search != nullptr ? r.search(s, c->type == ZEL_PORTALSESSION_COMMANDTYPE_SearchMyContacts, &q, rd)
                                : Missing();
        if (q.callback != nullptr) q.callback(s, &q.query, q.entityType, q.start, q.limit, &q.list, q.total, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_GetRoomParticipants: {
        auto &q = p.participants;
        const ZelInt result = r.getRoomParticipants != nullptr ? r.getRoomParticipants(s, &q, rd) : Missing();
        if (q.callback != nullptr) q.callback(s, &q.conference, &q.list, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants: {
        auto &q = p.participants;
        // Stays 0 when the request has no function or does not set it, so the listener never gets
        // an unset number.
        ZelInt total = 0;
        const ZelInt result =
            r.getLectureModeParticipants != nullptr ? r.getLectureModeParticipants(s, &q, &total, rd) : Missing();
        // This command shares its payload type with GetRoomParticipants but answers through a
        // callback slot of its own, since it also reports the total and the start.
        if (q.lectureCallback != nullptr) q.lectureCallback(s, &q.conference, &q.query, total, q.start, &q.list, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_GetRooms: {
        auto &q = p.rooms;
        const ZelInt result = r.getRooms != nullptr ? r.getRooms(s, &q, "searchByEntityID", rd) : Missing();
        if (q.callback != nullptr) {
            // The list is handed over only with a full success. Every other result becomes 1004
            // with a null list: a missing function, which gives 1002, also reaches the listener as
            // 1004.
            if (result == 200) q.callback(s, &q.entity, &q.list, 200, data);
            else q.callback(s, &q.entity, nullptr, 1004, data);
        }
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_GetEntity: {
        const ZelInt result = r.getEntity != nullptr ? r.getEntity(s, &p.entity.entity, rd) : Missing();
        if (p.entity.callback != nullptr) p.entity.callback(s, &p.entity.entity, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateRoom: {
        auto &q = p.createRoom;
        const ZelInt result = generic(&q, "createRoom");
        if (q.callback != nullptr) q.callback(s, &q.name, &q.extension, &q.room, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_DeleteRoom: {
        const ZelInt result = generic(&p.entity, "deleteRoom");
        if (p.entity.callback != nullptr) p.entity.callback(s, &p.entity.entity, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_UpdatePassword: {
        const ZelInt result = generic(&p.password, "updatePassword");
        if (p.password.callback != nullptr) p.password.callback(s, &p.password.password, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_MyContacts: {
        auto &q = p.myContacts;
        if (q.callback == nullptr) break; // nobody asked for the answer: nothing is sent
        // The flag in the payload picks between adding and removing; both use the same payload and
        // callback.
        const ZelInt result = generic(&q, q.add ? "addToMyContacts" : "removeFromMyContacts");
        q.callback(s, &q.entity, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_MuteAudio:
    case ZEL_PORTALSESSION_COMMANDTYPE_UnmuteAudio:
    case ZEL_PORTALSESSION_COMMANDTYPE_StopVideo:
    case ZEL_PORTALSESSION_COMMANDTYPE_StartVideo: {
        // Indexed by the distance of the command type from MuteAudio, so the order must follow
        // that of the enumeration. UnmuteAudio is at 1 and StopVideo at 3; the null at 2 belongs
        // to a value that no case label here lets through, and it keeps the later names in place.
        static const char *const names[] = {"muteAudio", "unmuteAudio", nullptr, "stopVideo", "startVideo"};
        const ZelInt result = generic(&p.participantMedia, names[c->type - ZEL_PORTALSESSION_COMMANDTYPE_MuteAudio]);
        if (p.participantMedia.callback != nullptr) p.participantMedia.callback(s, &p.participantMedia, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_MuteAudioServerAll:
    case ZEL_PORTALSESSION_COMMANDTYPE_MuteVideoServerAll: {
        // Two types reach this case, so testing for one of them settles the name.
        const ZelInt result = generic(&p.serverMute, c->type == ZEL_PORTALSESSION_COMMANDTYPE_MuteAudioServerAll
                                                         ? "muteAudioServerAll" : "muteVideoServerAll");
        if (p.serverMute.callback != nullptr) p.serverMute.callback(s, &p.serverMute, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_GetConferenceId: {
        const ZelInt result = generic(&p.result, "getConferenceID");
        if (p.result.callback != nullptr) p.result.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_DisconnectConferenceAll: {
        const ZelInt result = generic(&p.conference, "disconnectConferenceAll");
        if (p.conference.callback != nullptr) p.conference.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateModeratorPin: {
        const char *op = c->type == ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomPin      ? "createRoomPIN"
                         : c->type == ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastPin ? "createWebcastPIN"
                                                                                     : "createModeratorPIN";
        // The name chosen above is the only difference between the three commands; they share the
        // payload and the way they report.
        const ZelInt result = generic(&p.roomPin, op);
        if (p.roomPin.callback != nullptr) p.roomPin.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_CreateModeratorUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastUrl:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorPin:
    case ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorUrl: {
        const char *op = nullptr;
        switch (c->type) {
        case ZEL_PORTALSESSION_COMMANDTYPE_CreateRoomUrl: op = "createRoomURL"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_CreateWebcastUrl: op = "createWebcastURL"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_CreateModeratorUrl: op = "createModeratorURL"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomPin: op = "removeRoomPIN"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_RemoveRoomUrl: op = "removeRoomURL"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastPin: op = "removeWebcastPIN"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_RemoveWebcastUrl: op = "removeWebcastURL"; break;
        case ZEL_PORTALSESSION_COMMANDTYPE_RemoveModeratorPin: op = "removeModeratorPIN"; break;
        // The default can only be RemoveModeratorUrl, because the outer case labels admit nothing
        // else. A type added to those labels needs its own line here, or it would be sent under
        // this name.
        default: op = "removeModeratorURL"; break;
        }
        const ZelInt result = generic(&p.room, op);
        if (p.room.callback != nullptr) p.room.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_LockRoom:
    case ZEL_PORTALSESSION_COMMANDTYPE_UnlockRoom: {
        const ZelInt result = generic(&p.lock, c->type == ZEL_PORTALSESSION_COMMANDTYPE_LockRoom ? "lockRoom" : "unlockRoom");
        if (p.lock.callback != nullptr) p.lock.callback(s, result, data);
        break;
    }
    case ZEL_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey: {
        const ZelInt result = generic(&p.roomKey, "getEntityByRoomKey");
        if (p.roomKey.callback != nullptr) p.roomKey.callback(s, &p.roomKey.entity, result, data);
        break;
    }
    // Has no payload callback: what the check finds is dealt with inside it.
    case ZEL_PORTALSESSION_COMMANDTYPE_GenerateAuthToken: ZelPortalSessionRunBindCheck_(impl); break;
    // Reported in the log only. No callback is called, as the layout of the payload is not known
    // for such a type.
    default: // Invite and unknown values
        ZEL_LOG_ERROR(ZelPortalSessionGetLogCategory(), kFile, "Dispatch Cmds: Can't dispatch %d", int(c->type));
        break;
    }
    ZelPortalSessionImplDecrementRefCount_(impl);
}

// Replaces the whole table, the built-in functions included, so a slot left null in the new one is
// not filled from the old. No lock is taken here or in the dispatch; set the table before commands
// are posted.
void ZelPortalSessionSetRequests_(ZelPortalSession *session, const ZelPortalSessionRequests *requests)
{
    (*session)->requests = *requests;
}
void ZelPortalSessionSetConnectionStatusCallback(ZelPortalSession *session, ZelPortalSessionConnectionStatusCallback cb)
{
    (*session)->connectionStatusCallback = cb;
}
void ZelPortalSessionSetLogInResultCallback(ZelPortalSession *session, ZelPortalSessionLogInResultCallback cb)
{
    (*session)->logInResultCallback = cb;
}
void ZelPortalSessionSetLoggedOutCallback(ZelPortalSession *session, ZelPortalSessionLoggedOutCallback cb)
{
    (*session)->loggedOutCallback = cb;
}
// Overrides what the monitor found, but only until its next report, which sets the flag again.
void ZelPortalSessionSetHasValidInterface_(ZelPortalSession *session, ZelBool valid)
{
    (*session)->hasValidInterface = valid != 0;
}

// This getter and the ones for the other strings return the address of a field in the record, not
// a copy. The pointer is good only while the session is held, and the field is read without the
// lock.
const ZelString *ZelPortalSessionGetEndpointId(const ZelPortalSession *session) { return &(*session)->endpointId; }
const ZelString *ZelPortalSessionGetTmAddress(const ZelPortalSession *session) { return &(*session)->tmAddress; }
const ZelString *ZelPortalSessionGetTmId(const ZelPortalSession *session) { return &(*session)->tmId; }
ZelBool ZelPortalSessionGetTmTls(const ZelPortalSession *session) { return (*session)->tmTls; }
const ZelString *ZelPortalSessionGetDisplayName(const ZelPortalSession *session) { return &(*session)->displayName; }
const ZelString *ZelPortalSessionGetSourceIp(const ZelPortalSession *session) { return &(*session)->sourceIp; }
const ZelString *ZelPortalSessionGetEndpointModel(const ZelPortalSession *session) { return &(*session)->endpointModel; }

// Copies host, user name and port under the lock, so that they belong to the same log-in. On false
// a string could not be copied and the outputs are not to be used, as one of them may already be
// overwritten.
ZelBool ZelPortalSessionCopyLogIn(const ZelPortalSession *session, ZelString *host, ZelInt *port, ZelString *userName)
{
    ZelPortalSessionImpl *x = *session;
    ZelMutexLock(&x->stateMutex);
    const bool ok = ZelStringAssign(host, &x->portalHost) != nullptr && ZelStringAssign(userName, &x->userName) != nullptr;
    *port = x->portalPort;
    ZelMutexUnlock(&x->stateMutex);
    return ok;
}

// Returns 1 when the entity was copied, 0 when the session has none yet and -1 when the copy
// failed. Callers must tell 0 from -1, since only the latter is an error.
ZelInt ZelPortalSessionCopyMyEntity_(ZelPortalSession *session, ZelPortalEntity *out)
{
    ZelPortalSessionImpl *x = *session;
    ZelMutexLock(&x->stateMutex);
    const ZelInt known = x->myEntity == nullptr ? 0 : ZelPortalEntityAssign(out, x->myEntity) != nullptr ? 1 : -1;
    ZelMutexUnlock(&x->stateMutex);
    return known;
}

ZelInt ZelPortalSessionGetGatewayMode_(const ZelPortalSession *session) { return (*session)->gatewayMode; }

// Keeps its own copy of the id, under the lock that ZelPortalSessionCopyConferenceEntityId_ reads
// it with. False means the string could not be stored.
ZelBool ZelPortalSessionSetConferenceEntityId_(ZelPortalSession *session, const ZelString *id)
{
    ZelPortalSessionImpl *x = *session;
    ZelMutexLock(&x->stateMutex);
    const bool ok = ZelStringAssign(&x->conferenceEntityId, id) != nullptr;
    ZelMutexUnlock(&x->stateMutex);
    return ok;
}

ZelBool ZelPortalSessionCopyConferenceEntityId_(ZelPortalSession *session, ZelString *out)
{
    ZelPortalSessionImpl *x = *session;
    ZelMutexLock(&x->stateMutex);
    const bool ok = ZelStringAssign(out, &x->conferenceEntityId) != nullptr;
    ZelMutexUnlock(&x->stateMutex);
    return ok;
}

// Sends one request to the portal of the present log-in and waits for the answer on the calling
// thread. If the host cannot be copied, nothing is sent and the no-memory result is returned.
ZelInt ZelPortalHttpClientSendRequestSync(ZelPortalSession *session, ZelHttpRequest *request, ZelHttpResponse *response)
{
    ZelPortalSessionImpl *x = *session;
    // The log-in may change the portal's address on another thread: the exchange uses a copy.
    ZelString host;
    // Constructed before the copy is tried, so it can be destructed on both outcomes.
    ZelStringConstructDefault(&host, x->allocator);
    ZelMutexLock(&x->stateMutex);
    const bool copied = ZelStringAssign(&host, &x->portalHost) != nullptr;
    const ZelInt port = x->portalPort;
    // Released before the exchange: a slow portal would otherwise block every thread that needs
    // the session's state.
    ZelMutexUnlock(&x->stateMutex);
    const ZelInt result = copied ? ZelPortalHttpClientExchange(&x->httpClient, ZelStringCStr(&host), port, request,
                                                               response, x->allocator)
                                 : ZEL_PORTALHTTP_RESULT_NoMemory;
    ZelStringDestruct(&host);
    return result;
}

ZelPortalHttpClient *ZelPortalSessionGetHttpClient_(ZelPortalSession *session) { return &(*session)->httpClient; }

} // extern "C"

namespace {

// The endpoint client was constructed with the record as its callback data, which is what makes
// this cast right. It must be used only on data pointers that were set to the record.
ZelPortalSessionImpl *Record(void *data) { return static_cast<ZelPortalSessionImpl *>(data); }

void NeedClient(ZelCsEpClient *client)
{
    ZEL_ASSERT_TEXT(client != nullptr, "epClient", __func__, kFile);
}

// Ids arrive from the client as pointers that may be null. This turns null into a text without
// characters, so the log lines can print them unchecked.
std::string TextOf(const ZelString *s) { return s != nullptr ? std::string(ZelStringCStr(s), ZelStringLength(s)) : std::string(); }

// Queues an event without waiting: the endpoint client's threads call back with its mutex held,
// and a full queue must not stall them. A drop is logged.
void TryQueue(ZelPortalSessionImpl *x, ZelPortalSessionEvent *e)
{
    // A null event means its creation failed, so callers can pass the result on without a test of
    // their own.
    if (e == nullptr) return;
    if (!ZelPortalSessionWorkerTryPost(&x->eventsWorker, e)) {
        ZEL_LOG_WARNING(ZelPortalSessionGetLogCategory(), kFile, "Portal session event %d dropped: events queue full or stopped",
                        static_cast<int>(e->type));
        // A refused event was not taken by the queue and is freed here; the log line above still
        // needs its type, so the freeing comes second.
        ZelPortalSessionEventDestroy_(e);
    }
}

// Asks for a rebuild of the endpoint client without doing it. Callers run on the client's own
// thread, and the rebuild stops and frees that very client, so it has to happen on the events
// thread.
void QueueRestart(ZelPortalSessionImpl *x)
{
    ZelPortalSessionEvent *e = ZelPortalSessionEventCreate_(ZEL_PORTALSESSION_EVENTTYPE_RestartEpClient, x->allocator);
    // The guard covers a failed creation; the null is then ignored by TryQueue.
    if (e != nullptr) e->payload.restart.reason = ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication;
    TryQueue(x, e);
}

void StartUpdates_(ZelCsEpClient *, void *)
{
    ZEL_LOG_DEBUG(ZelPortalSessionGetLogCategory(), kFile, "StartUpdates_ callback");
}

// Answers the manager's join request through the join slot: the router's address as the
// conference's media router URI and the participant's URI made from the id the manager gave.
void DispatchJoinEvent_(ZelCsEpClient *client, ZelPortalSessionImpl *x, const ZelCsEpmpClientCommandRef *command,
                        ZelPortalSessionJoinEventPayload *join)
{
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    ZEL_LOG_DEBUG(cat, kFile, "in DispatchJoinEvent");
    // Stays false unless the listener says yes, so each failure below ends in a refusal to the
    // manager.
    ZelBool accepted = false;
    ZelMrspUri router, conference, participant;
    // One flag for each URI, set only when its construction succeeded. The chain stops at the
    // first failure, and the clean-up destructs just the URIs that exist.
    bool routerUp = false, conferenceUp = false, participantUp = false;
    // The participant's text is put together from its id and the transport of the conference URI:
    // id 42 over tcp gives "mrsp:42;transport=tcp".
    ZelString participantId, participantText;
    ZelStringConstructDefault(&participantId, x->allocator);
    ZelStringConstructDefault(&participantText, x->allocator);
    if (!(routerUp = ZelMrspUriConstruct(&router, ZelStringCStr(&join->routerAddress), x->allocator) != nullptr)) {
        ZEL_LOG_ERROR(cat, kFile, "Could not construct Router Uri");
    } else if (!(conferenceUp = ZelMrspUriConstructCopy(&conference, &router) != nullptr)) {
        ZEL_LOG_ERROR(cat, kFile, "Could not construct Conf Uri");
    } else if (ZelCsEpClientGetParticipantId(client, &participantId) == nullptr) {
        ZEL_LOG_ERROR(cat, kFile, "Could not get participant id");
    } else if (ZelStringAppendCStr(&participantText, "mrsp:") == nullptr ||
               ZelStringAppend(&participantText, &participantId) == nullptr ||
               ZelStringAppendCStr(&participantText, ";transport=") == nullptr ||
               ZelStringAppend(&participantText, &conference.transport) == nullptr) {
        ZEL_LOG_ERROR(cat, kFile, "Could not construct Participant Uri String");
    } else if (!(participantUp = ZelMrspUriConstruct(&participant, ZelStringCStr(&participantText), x->allocator) != nullptr)) {
        ZEL_LOG_ERROR(cat, kFile, "Could not construct participant Uri");
    } else if (x->joinCallback == nullptr) {
        ZEL_LOG_ERROR(cat, kFile, "No callback for joinRequest");
    } else {
        // The listener may release the session while it decides; the reference keeps the record
        // usable until the answer has been read.
        ZelPortalSessionImplIncrementRefCount_(x);
        accepted = x->joinCallback(&x->handle, &conference.uri, join, &participant.uri, &join->displayName, x->tmTls,
                                   x->callbackData) != 0;
        ZelPortalSessionImplDecrementRefCount_(x);
    }
    // The single place where an answer is sent from here, reached on every path, so the request
    // gets one response and not two.
    ZelCsEpClientJoinConfResponse(client, command, accepted);
    // Freed in the reverse order of construction.
    if (participantUp) ZelMrspUriDestruct(&participant);
    if (conferenceUp) ZelMrspUriDestruct(&conference);
    if (routerUp) ZelMrspUriDestruct(&router);
    ZelStringDestruct(&participantText);
    ZelStringDestruct(&participantId);
}

// Handles a join request on the client's own thread and answers before it returns. The event is
// never queued; it merely holds the copied strings for the listener and is freed at the end.
void JoinConf_(ZelCsEpClient *client, void *data, const ZelCsEpmpClientCommandRef *command, const ZelString *conferenceId,
               const ZelString *displayName, ZelBool, const ZelString *routerId, const ZelString *routerAddress,
               const ZelString *, const ZelDataBuffer *)
{
    NeedClient(client);
    ZelPortalSessionImpl *x = Record(data);
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    ZEL_LOG_INFO(cat, kFile, "conf=%s routerId=%s routerUri=%s", TextOf(conferenceId).c_str(), TextOf(routerId).c_str(),
                 TextOf(routerAddress).c_str());
    ZelPortalSessionEvent *e = ZelPortalSessionEventCreate_(ZEL_PORTALSESSION_EVENTTYPE_Join, x->allocator);
    if (e == nullptr) return; // nothing answered: the manager's own time-out ends the request
    // A string the manager left out arrives as null and leaves its field as the event was created.
    // The first copy that fails stops the rest.
    ZelPortalSessionJoinEventPayload *join = &e->payload.join;
    bool ok = true;
    for (auto [to, from] : {std::pair{&join->conferenceId, conferenceId}, std::pair{&join->displayName, displayName},
                            std::pair{&join->routerId, routerId}, std::pair{&join->routerAddress, routerAddress}})
        ok = ok && (from == nullptr || ZelStringAssign(to, from) != nullptr);
    // The message id of the command, or 0 when the client gave no command.
    join->transaction = static_cast<ZelInt>(command != nullptr ? command->messageId : 0);
    if (ok) DispatchJoinEvent_(client, x, command, join);
    else ZelCsEpClientJoinConfResponse(client, command, false);
    ZelPortalSessionEventDestroy_(e);
}

// The manager ended the conference. The listener learns of it through the slot for stopped alerts,
// with a reason of its own, directly on the client's thread.
void LeaveConf_(ZelCsEpClient *, void *data)
{
    ZelPortalSessionImpl *x = Record(data);
    ZEL_LOG_DEBUG(ZelPortalSessionGetLogCategory(), kFile, "LeaveConf_ callback");
    ZelPortalSessionImplIncrementRefCount_(x);
    if (x->stopAlertCallback != nullptr) x->stopAlertCallback(&x->handle, ZEL_PORTALSESSION_STOPALERT_LeaveConference, x->callbackData);
    ZelPortalSessionImplDecrementRefCount_(x);
}

// Accepts a ring and passes it to the events thread, where DispatchRingEvent_ calls the listener.
// The strings are copied because the event outlives this callback.
void StartRing_(ZelCsEpClient *client, void *data, const ZelCsEpmpClientCommandRef *command, const ZelString *source,
                ZelUint32 duration, const ZelDataBuffer *)
{
    NeedClient(client);
    ZelPortalSessionImpl *x = Record(data);
    x->ringing = true;
    ZEL_LOG_DEBUG(ZelPortalSessionGetLogCategory(), kFile, "StartRing_ sourceId=%s duration=%u", TextOf(source).c_str(),
                  static_cast<unsigned>(duration));
    ZelPortalSessionEvent *e = ZelPortalSessionEventCreate_(ZEL_PORTALSESSION_EVENTTYPE_Ring, x->allocator);
    if (e == nullptr) return;
    if (source != nullptr && ZelStringAssign(&e->payload.ring.source, source) == nullptr) {
        ZelPortalSessionEventDestroy_(e);
        return;
    }
    // The duration travels with the event unchanged.
    e->payload.ring.duration = duration;
    e->payload.ring.transaction = static_cast<ZelInt>(command != nullptr ? command->messageId : 0);
    // Answered before queueing, as the response needs the client's command, which the event does
    // not keep. It says that the ring was received, not that the listener has heard of it.
    ZelCsEpClientStartRingResponse(client, command, true);
    TryQueue(x, e);
}

// Tells the manager that the endpoint no longer rings and that the last alert was cancelled. The
// session's listener is not called from here.
void StopRing_(ZelCsEpClient *client, void *)
{
    ZEL_LOG_DEBUG(ZelPortalSessionGetLogCategory(), kFile, "StopRing_ callback");
    if (client != nullptr)
        ZelCsEpClientSendEndpointChanged(client, nullptr, nullptr, nullptr, false, ZELCSEPCLIENT_LastRing_None, false,
                                         ZELCSEPCLIENT_LastAlert_Canceled);
}

// Asks the listener at once, on the client's thread, because its answer goes into the response.
// Like the join, it uses the event only to hold the copied data.
void StartAlert_(ZelCsEpClient *client, void *data, const ZelCsEpmpClientCommandRef *command, const ZelString *target,
                 const ZelDataBuffer *)
{
    NeedClient(client);
    ZelPortalSessionImpl *x = Record(data);
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    ZEL_LOG_DEBUG(cat, kFile, "StartAlert_ target=%s", TextOf(target).c_str());
    ZelPortalSessionEvent *e = ZelPortalSessionEventCreate_(ZEL_PORTALSESSION_EVENTTYPE_StartAlert, x->allocator);
    if (e == nullptr) return;
    if (target != nullptr && ZelStringAssign(&e->payload.startAlert.target, target) == nullptr) {
        ZelPortalSessionEventDestroy_(e);
        return;
    }
    e->payload.startAlert.transaction = static_cast<ZelInt>(command != nullptr ? command->messageId : 0);
    ZelPortalSessionImplIncrementRefCount_(x);
    ZEL_LOG_DEBUG(cat, kFile, "in DispatchStartAlertEvent_");
    // An alert counts as accepted when no listener is set, unlike a join, which is then refused.
    ZelInt result = 1;
    if (x->startAlertCallback != nullptr)
        result = x->startAlertCallback(&x->handle, &e->payload.startAlert, x->callbackData);
    else
        ZEL_LOG_INFO(cat, kFile, "No callback for startAlert");
    // Any result but 0 accepts the alert.
    ZelCsEpClientStartAlertResponse(client, command, result != 0);
    ZelPortalSessionImplDecrementRefCount_(x);
    ZelPortalSessionEventDestroy_(e);
}

// Reports the end of an alert on the client's thread, after turning the client's reason into the
// session's own.
void StopAlert_(ZelCsEpClient *, void *data, ZelUint32 reason)
{
    ZelPortalSessionImpl *x = Record(data);
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    ZEL_LOG_ERROR(cat, kFile, "StopAlert_ callback (reason %d)", static_cast<int>(reason));
    ZelPortalSessionImplIncrementRefCount_(x);
    ZEL_LOG_DEBUG(cat, kFile, "in DispatchStopAlertEvent_");
    if (x->stopAlertCallback != nullptr)
        x->stopAlertCallback(&x->handle, ZelPortalSessionStopAlertReasonFromEpClient_(reason), x->callbackData);
    else
        ZEL_LOG_ERROR(cat, kFile, "No callback for stopAlert");
    ZelPortalSessionImplDecrementRefCount_(x);
}

// Only logs what it is given. The output arguments are left untouched, so the client keeps the
// values it put there.
void EndpointStatus_(ZelCsEpClient *, void *, ZelString *conference, ZelString *routerId, ZelBool *, ZelCsEpClientLastRing *,
                     ZelBool *, ZelCsEpClientLastAlert *)
{
    ZEL_LOG_DEBUG(ZelPortalSessionGetLogCategory(), kFile, "EndpointStatus_ conf=%s routerId=%s", TextOf(conference).c_str(),
                  TextOf(routerId).c_str());
}

void AppMsg_(ZelCsEpClient *client, void *data, const ZelCsEpmpClientCommandRef *command, const ZelDataBuffer *message)
{
    ZEL_LOG_DEBUG(ZelPortalSessionGetLogCategory(), kFile, "AppMsg_ callback");
    ZelPortalSessionImpl *x = Record(data);
    // The handler may call out to listeners, so the record is held while it works.
    ZelPortalSessionImplIncrementRefCount_(x);
    ZelPortalSessionHandleAppMsg_(client, x, command, message);
    ZelPortalSessionImplDecrementRefCount_(x);
}

void EndpointChanged_(ZelCsEpClient *, void *, void *, ZelBool)
{
    ZEL_LOG_DEBUG(ZelPortalSessionGetLogCategory(), kFile, "EndpointChanged_ callback");
}

void AppEvent_(ZelCsEpClient *, void *, void *, ZelBool, ZelBool)
{
    ZEL_LOG_DEBUG(ZelPortalSessionGetLogCategory(), kFile, "AppEvent_ callback");
}

// Turns the endpoint client's status into the session's state. A lost connection leads to
// Connecting and, where the client cannot recover alone, to a queued rebuild; a fatal status logs
// the user out.
void StatusChanged_(ZelCsEpClient *, void *data, ZelCsEpClientStatus status, ZelCsEpClientState epState)
{
    ZelPortalSessionImpl *x = Record(data);
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    ZelPortalSessionImplIncrementRefCount_(x);
    ZEL_LOG_INFO(cat, kFile, " epClient StatusChanged_ callback recieved with status = %s and state =%s",
                 ZelCsEpClientStatusGetName(status), ZelCsEpClientStateGetName(epState));
    ZelMutexLock(&x->stateMutex);
    // Taken once at the start. While in a conference the connection reports below leave the state
    // alone, though rebuilds are still queued.
    const bool inConference = x->state.load() == ZEL_PORTALSESSION_STATE_InConference;
    ZelMutexUnlock(&x->stateMutex);
    // A session reset meanwhile (its log-in failed or was undone) is not brought back by the
    // client's report.
    const auto moveUnlessInConference = [&](ZelInt state, ZelInt cause) {
        if (!inConference) (void)ZelPortalSessionUpdateStateUnlessReset_(x, state, cause);
    };
    switch (status) {
    case ZELCSEPCLIENT_Status_OK:
        // exchange reads and clears the flag in one step, so only one report counts as the first.
        // After a start the first OK gives Connected, and an OK after a later loss gives Active.
        if (x->awaitingFirstConnection.exchange(false)) {
            moveUnlessInConference(ZEL_PORTALSESSION_STATE_Connected, ZEL_PORTALSESSION_CAUSE_Connected);
            ZEL_LOG_INFO(cat, kFile, " epclient connection established successfully, Wait for BIND ZEL_PORTALSESSION_STATE_Connected");
        } else {
            moveUnlessInConference(ZEL_PORTALSESSION_STATE_Active, ZEL_PORTALSESSION_CAUSE_Connected);
            ZEL_LOG_INFO(cat, kFile, " epclient connection restored successfully, PortalSession state: ZEL_PORTALSESSION_STATE_Active");
        }
        break;
    case ZELCSEPCLIENT_Status_ContactLost:
    case ZELCSEPCLIENT_Status_TmSysErr:
        // No rebuild is queued here: the client is still trying to reach the manager by itself.
        moveUnlessInConference(ZEL_PORTALSESSION_STATE_Connecting, ZEL_PORTALSESSION_CAUSE_ContactLost);
        ZEL_LOG_INFO(cat, kFile, " epclient is trying to restablish connection with TM.PortalSession state: ZEL_PORTALSESSION_STATE_Connecting ");
        break;
    case ZELCSEPCLIENT_Status_NoComms:
        moveUnlessInConference(ZEL_PORTALSESSION_STATE_Connecting, ZEL_PORTALSESSION_CAUSE_NoComms);
        // With a connection once established, the client is rebuilt only if it is stuck in
        // Joining; in its other states it is left to recover. If none was ever established, it is
        // rebuilt in every state.
        if (x->epClientEstablished.load()) {
            if (epState == ZELCSEPCLIENT_State_Joining) {
                ZEL_LOG_INFO(cat, kFile, "PortalSession will restart epclient.We recieved a ZELCSEPCLIENT_Status_NoComms in the "
                                         "ZELCSEPCLIENT_State_Joining phase");
                QueueRestart(x);
            }
        } else {
            ZEL_LOG_INFO(cat, kFile, "PortalSession will restart epclient.We did not find a successful path or our network "
                                     "interface changed.PortalSession state: ZEL_PORTALSESSION_STATE_Connecting");
            QueueRestart(x);
        }
        break;
    // The manager asked for a clean start, so the client is rebuilt without regard to whether it
    // was established.
    case ZELCSEPCLIENT_Status_ClearRequested:
        moveUnlessInConference(ZEL_PORTALSESSION_STATE_Connecting, ZEL_PORTALSESSION_CAUSE_NoComms);
        ZEL_LOG_INFO(cat, kFile, "PortalSession will restart epclient.We did not find a successful path or our network "
                                 "interface changed.PortalSession state: ZEL_PORTALSESSION_STATE_Connecting");
        QueueRestart(x);
        break;
    case ZELCSEPCLIENT_Status_BadConnect:
    case ZELCSEPCLIENT_Status_BadVersion:
    case ZELCSEPCLIENT_Status_BadSessionId:
    case ZELCSEPCLIENT_Status_BadComms:
    case ZELCSEPCLIENT_Status_RebootRequested:
    case ZELCSEPCLIENT_Status_ShutdownRequested:
    case ZELCSEPCLIENT_Status_RestartRequested:
    case ZELCSEPCLIENT_Status_InternalError:
        // Cleared before anyone is told, so the next client is again treated as one that has never
        // connected.
        x->epClientEstablished = false;
        // Uses the plain update, which applies in a conference too: a fatal status ends the
        // session's use whatever it was doing.
        ZelPortalSessionUpdateState(x, ZEL_PORTALSESSION_STATE_Idle, ZEL_PORTALSESSION_CAUSE_Fatal);
        ZEL_LOG_INFO(cat, kFile, "Errors on connectiong to TesmoManager.PortalSession will logout the user.Connect to TM with "
                                 "new address.PortalSession state: ZEL_PORTALSESSION_STATE_Connecting");
        // Tells the listener the reason and queues a reset, which undoes the log-in on the command
        // thread.
        ZelPortalSessionNotifyLoggedOut_(x, ZelPortalSessionLogOutReasonFromEpClientStatus_(status));
        break;
    default: break;
    }
    ZEL_LOG_DEBUG(cat, kFile, "StatusChanged_ callback");
    ZelPortalSessionImplDecrementRefCount_(x);
}

// Filled by position, so the order must be that of the fields in the callbacks structure. One
// table serves every client, as what differs is passed as the data pointer.
const ZelCsEpClientCallbacks kEpClientCallbacks = {
    &StartUpdates_, &JoinConf_,        &LeaveConf_, &StartRing_, &StopRing_,        &StartAlert_,
    &StopAlert_,    &EndpointStatus_, &AppMsg_,    &EndpointChanged_, &AppEvent_, &StatusChanged_,
};

// Runs on the events thread. The source text is split into its kind and the remaining id, and a
// source that is neither a call nor a conference does not reach the listener.
void DispatchRingEvent_(ZelPortalSessionImpl *x, ZelPortalSessionRingPayload *ring)
{
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    ZEL_LOG_DEBUG(cat, kFile, "in DispatchRingEvent");
    // Without a listener the source is not even parsed, so an odd one leaves no warning.
    if (x->ringCallback == nullptr) return;
    const char *rest = nullptr;
    ZelBool isCall = false;
    if (!ZelPortalSessionParseRingSource_(ZelStringCStr(&ring->source), &rest, &isCall)) {
        // The listener takes calls and conferences only.
        ZEL_LOG_WARNING(cat, kFile, "Ring from source %s neither a call nor a conference: dropped", ZelStringCStr(&ring->source));
        return;
    }
    x->ringCallback(&x->handle, rest, ring->duration, isCall, x->callbackData);
}

// Handles one queued event on the events thread. It does not free the event, and it holds a
// reference because the listeners it calls may release the session.
void RunEvent(void *item, void *data)
{
    auto *e = static_cast<ZelPortalSessionEvent *>(item);
    ZelPortalSessionImpl *x = Record(data);
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    ZelPortalSessionImplIncrementRefCount_(x);
    switch (e->type) {
    case ZEL_PORTALSESSION_EVENTTYPE_Ring: DispatchRingEvent_(x, &e->payload.ring); break;
    case ZEL_PORTALSESSION_EVENTTYPE_RestartEpClient:
        ZEL_LOG_INFO(cat, kFile, "Recieved RestartEpClient event with reason code = %s",
                     ZelPortalSessionEpClientRestartReasonGetName(e->payload.restart.reason));
        (void)ZelPortalSessionRestartEpClient(&x->handle);
        break;
    // Handled like a restart. It is a type of its own so the log can tell a change of addresses
    // from lost communication.
    case ZEL_PORTALSESSION_EVENTTYPE_NetworkInterfaceChanged:
        ZEL_LOG_INFO(cat, kFile, "Recieved RestartEpClient event with reason Network interface changed");
        (void)ZelPortalSessionRestartEpClient(&x->handle);
        break;
    case ZEL_PORTALSESSION_EVENTTYPE_StopAlert:
        // The reason in the event is passed on as it stands; StopAlert_ has to translate because
        // it gets the client's own codes.
        if (x->stopAlertCallback != nullptr) x->stopAlertCallback(&x->handle, e->payload.stopAlert.reason, x->callbackData);
        break;
    case ZEL_PORTALSESSION_EVENTTYPE_MediaControl:
        ZelPortalSessionDispatchMediaControl_(x, e->payload.mediaControl.command, e->payload.mediaControl.mediaType);
        break;
    default: break; // joins and alert starts are answered on the endpoint client's thread
    }
    ZelPortalSessionImplDecrementRefCount_(x);
}

} // namespace

extern "C" {

const ZelCsEpClientCallbacks *ZelPortalSessionGetEpClientCallbacks_(void) { return &kEpClientCallbacks; }

// Replaces the endpoint client by a new one built from the present log-in data. Returns 200 when
// it started and 1005 for every failure, after which the session has no client. It must not run on
// the client's own thread, since the old client is stopped and freed first.
ZelInt ZelPortalSessionRestartEpClient(ZelPortalSession *session)
{
    ZelPortalSessionImpl *x = *session;
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    // The old client goes first, so two clients never serve the session at once. The price is that
    // a failure below does not bring the old one back.
    DropEpClient(x, true);
    ZEL_LOG_INFO(cat, kFile, "PortalSession will construct and start EPClient");
    auto *client = static_cast<ZelCsEpClient *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelCsEpClient)));
    if (client == nullptr) {
        ZEL_LOG_ERROR(cat, kFile, "EP Client allocation failed");
        return 1005;
    }
    // What the client is built from may change under a log-in on another thread: copies.
    ZelString userName, tmId, tmAddress, tlsParameter, serviceUrl;
    for (ZelString *t : {&userName, &tmId, &tmAddress, &tlsParameter, &serviceUrl}) ZelStringConstructDefault(t, x->allocator);
    ZelMutexLock(&x->stateMutex);
    // Taken together under the lock, so the user, address and TLS settings belong to one log-in.
    // The host is needed just for the error message.
    bool copied = ZelStringAssign(&userName, &x->userName) != nullptr && ZelStringAssign(&tmId, &x->tmId) != nullptr &&
                  ZelStringAssign(&tmAddress, &x->tmAddress) != nullptr &&
                  ZelStringAssign(&tlsParameter, &x->tlsParameter) != nullptr &&
                  ZelStringAssign(&serviceUrl, &x->portalHost) != nullptr;
    // Copied with the strings they describe, as a change between the two would pair an address
    // with the wrong kind of connection.
    const bool noTmId = x->noTmId != 0, tmTls = x->tmTls != 0;
    ZelMutexUnlock(&x->stateMutex);
    ZelInt result = 1005;
    bool built = false;
    if (copied) {
        // Set before the client exists, because its first report can arrive from another thread as
        // soon as it is started.
        x->awaitingFirstConnection = true;
        // The record is passed as the callback data, which Record() casts back in each callback.
        built = ZelCsEpClientConstruct(client, nullptr, &x->endpointId, &userName, &x->locationTag, nullptr, nullptr, 0,
                                       nullptr, -1, true, &kEpClientCallbacks, x) != nullptr;
        if (!built)
            ZEL_LOG_ERROR(cat, kFile, "Could not construct the EP client %s [userName=%s, epId=%s]", ZelStringCStr(&serviceUrl),
                          ZelStringCStr(&userName), ZelStringCStr(&x->endpointId));
    }
    bool pointed = false;
    if (built) {
        ZelString empty;
        ZelStringConstructDefault(&empty, x->allocator);
        // The secure variant also takes the TLS parameter from the log-in. Where the configured
        // text had nothing before the '@', null is passed for the id in both variants.
        pointed = tmTls ? ZelCsEpClientChangeTmAddressSecure(client, noTmId ? nullptr : &tmId, &tmAddress, &tlsParameter, &empty,
                                                             &empty, &empty, false) != 0
                        : ZelCsEpClientChangeTmAddress(client, noTmId ? nullptr : &tmId, &tmAddress) != 0;
        ZelStringDestruct(&empty);
    }
    if (pointed) {
        // The pointer is stored only once the client has started, so other threads never pick up
        // one that will be freed below. A callback may therefore run while the record still shows
        // no client.
        if (ZelCsEpClientStart(client)) {
            ZelMutexLock(&x->stateMutex);
            x->epClient = client;
            ZelMutexUnlock(&x->stateMutex);
            result = 200;
        } else {
            ZEL_LOG_ERROR(cat, kFile, "ERROR!!EP client did not start");
        }
    }
    if (result != 200) {
        // The client was not stored in the record on this path, so nobody else can free it. Its
        // destructor runs only if construction succeeded; the raw memory goes back either way.
        if (built) ZelCsEpClientDestruct(client);
        ZelAllocatorDeallocate(x->allocator, client, sizeof(ZelCsEpClient));
    }
    for (ZelString *t : {&userName, &tmId, &tmAddress, &tlsParameter, &serviceUrl}) ZelStringDestruct(t);
    return result;
}

// Tells the listener that the user is logged out, then queues a reset. The reset runs on the
// command thread, after whatever command is being carried out there.
void ZelPortalSessionNotifyLoggedOut_(ZelPortalSessionImpl *impl, ZelInt reason)
{
    ZelPortalSessionImplIncrementRefCount_(impl);
    // The listener is called before the reset is queued, so it can still look at the session as it
    // was.
    if (impl->loggedOutCallback != nullptr) impl->loggedOutCallback(&impl->handle, reason, impl->callbackData);
    // The reset goes to the command thread without a callback; this may run on the endpoint
    // client's thread under its mutex, so it never waits for room on the queue.
    ZelPortalSessionCommand *c = ZelPortalSessionCommandCreate_(ZEL_PORTALSESSION_COMMANDTYPE_Reset, impl->allocator);
    if (c != nullptr) {
        // The state is tested first and the queue is tried only if that allows a reset. In both
        // refusals the command was not taken and is freed below.
        const bool queued = ZelPortalSessionMayPost_(impl->state.load(), impl->hasValidInterface.load(), c->type) &&
                            ZelPortalSessionWorkerTryPost(&impl->cmdsWorker, c);
        if (!queued) {
            ZEL_LOG_WARNING(ZelPortalSessionGetLogCategory(), kFile, "Reset after log-out not queued");
            ZelPortalSessionCommandDestroy_(c);
        }
    }
    ZelPortalSessionImplDecrementRefCount_(impl);
}

// Passes a media control to the listener on the calling thread; for queued events that is the
// events thread. Without a listener it is logged and lost.
void ZelPortalSessionDispatchMediaControl_(ZelPortalSessionImpl *x, ZelInt command, ZelInt mediaType)
{
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    ZEL_LOG_DEBUG(cat, kFile, "command=%d, mediaType=%d", static_cast<int>(command), static_cast<int>(mediaType));
    if (x->mediaControlCallback != nullptr)
        x->mediaControlCallback(&x->handle, command, mediaType, x->callbackData);
    else
        ZEL_LOG_ERROR(cat, kFile, "No callback for MediaControl");
}

// Never waits for room in the queue. On false the event was not taken and the caller has to free
// it.
ZelBool ZelPortalSessionPostEvent_(ZelPortalSession *session, ZelPortalSessionEvent *event)
{
    return ZelPortalSessionWorkerTryPost(&(*session)->eventsWorker, event);
}

// Sets the two flags StatusChanged_ decides by: whether the next OK counts as the first, and
// whether lost communication leads to a rebuild.
void ZelPortalSessionSetEpClientFlags_(ZelPortalSession *session, ZelBool awaitingFirstConnection, ZelBool established)
{
    (*session)->awaitingFirstConnection = awaitingFirstConnection != 0;
    (*session)->epClientEstablished = established != 0;
}

// The lock covers the reading of the pointer, not its use. The client can be freed right after, so
// a caller on another thread has to hold epClientUseMutex from before this call until it is done
// with the client.
ZelCsEpClient *ZelPortalSessionGetEpClient_(ZelPortalSession *session)
{
    ZelPortalSessionImpl *x = *session;
    ZelMutexLock(&x->stateMutex);
    ZelCsEpClient *client = x->epClient;
    ZelMutexUnlock(&x->stateMutex);
    return client;
}

void ZelPortalSessionSetRingCallback(ZelPortalSession *session, ZelPortalSessionRingCallback cb) { (*session)->ringCallback = cb; }
void ZelPortalSessionSetStartAlertCallback(ZelPortalSession *session, ZelPortalSessionStartAlertCallback cb)
{
    (*session)->startAlertCallback = cb;
}
void ZelPortalSessionSetStopAlertCallback(ZelPortalSession *session, ZelPortalSessionStopAlertCallback cb)
{
    (*session)->stopAlertCallback = cb;
}
void ZelPortalSessionSetJoinCallback(ZelPortalSession *session, ZelPortalSessionJoinRequestCallback cb)
{
    (*session)->joinCallback = cb;
}
void ZelPortalSessionSetMediaControlCallback(ZelPortalSession *session, ZelPortalSessionMediaControlCallback cb)
{
    (*session)->mediaControlCallback = cb;
}

// Prepares the strings so that the copy can assign to them and the destruction is valid even if
// the copy failed or never took place.
ZelPortalSessionSoapContext *ZelPortalSessionSoapContextConstruct_(ZelPortalSessionSoapContext *c, ZelAllocator *allocator)
{
    ZelStringConstructDefault(&c->portalHost, allocator);
    ZelStringConstructDefault(&c->userName, allocator);
    ZelStringConstructDefault(&c->password, allocator);
    c->gatewayMode = 0;
    c->plainCredentialsOnLoopback = false;
    return c;
}

// Call it once for each constructed context, also after a failed copy, which may have got as far
// as the password.
void ZelPortalSessionSoapContextDestruct_(ZelPortalSessionSoapContext *c)
{
    // The password's copy is wiped before its memory goes back.
    if (ZelStringLength(&c->password) != 0) std::memset(const_cast<char *>(ZelStringCStr(&c->password)), 0, ZelStringLength(&c->password));
    ZelStringDestruct(&c->password);
    ZelStringDestruct(&c->userName);
    ZelStringDestruct(&c->portalHost);
}

// Gives a request its own set of log-in data, so it can run without the lock while another log-in
// changes the record. On false the context is incomplete but still has to be destructed.
ZelBool ZelPortalSessionCopySoapContext_(ZelPortalSession *session, ZelPortalSessionSoapContext *c)
{
    ZelPortalSessionImpl *x = *session;
    ZelMutexLock(&x->stateMutex);
    // Copied under one lock, so the password of one log-in is never sent to the host of another.
    const bool ok = ZelStringAssign(&c->portalHost, &x->portalHost) != nullptr &&
                    ZelStringAssign(&c->userName, &x->userName) != nullptr &&
                    ZelStringAssign(&c->password, &x->password) != nullptr;
    c->gatewayMode = x->gatewayMode;
    ZelMutexUnlock(&x->stateMutex);
    // An atomic flag and not part of the log-in data, so it is read outside the lock.
    c->plainCredentialsOnLoopback = x->plainCredentialsOnLoopback.load();
    return ok;
}

ZelAllocator *ZelPortalSessionGetAllocator_(ZelPortalSession *session) { return (*session)->allocator; }

// Hands out a copy, since ZelPortalSessionSetServiceUrl_ may replace the text from another thread
// at any time. False means the copy failed.
ZelBool ZelPortalSessionCopyServiceUrl_(ZelPortalSession *session, ZelString *out)
{
    ZelPortalSessionImpl *x = *session;
    ZelMutexLock(&x->stateMutex);
    const bool ok = ZelStringAssign(out, &x->serviceUrl) != nullptr;
    ZelMutexUnlock(&x->stateMutex);
    return ok;
}

ZelBool ZelPortalSessionSetServiceUrl_(ZelPortalSession *session, const char *url)
{
    ZelPortalSessionImpl *x = *session;
    ZelMutexLock(&x->stateMutex);
    // A null url is replaced first, because the assignment needs a real text.
    const bool ok = ZelStringAssignCStr(&x->serviceUrl, url != nullptr ? url : "") != nullptr;
    ZelMutexUnlock(&x->stateMutex);
    return ok;
}

// Takes effect for contexts copied afterwards; one already copied keeps the value it was given.
void ZelPortalSessionSetPlainCredentialsOnLoopback_(ZelPortalSession *session, ZelBool allowed)
{
    (*session)->plainCredentialsOnLoopback = allowed != 0;
}

} // extern "C"
