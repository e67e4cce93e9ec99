// The login latency test: the reflector list download, one STUN Binding request per chosen
// reflector, and the two callbacks, all made on the transport set's timer thread.
#include "TesmoClient/Internal/TesmoLatencyTest.h"

#include <atomic>
#include <cinttypes>
#include <cstring>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "Stun/ZelStunEndpoint.h"
#include "Stun/ZelStunMessage.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoLatencyTestList.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelUri.h"
#include "Utils/ZelVectorImpl.h"
#include "Web/ZelHttpClient.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoLatencyTest";
// Appended to each reflector's name, giving an address such as "host:443".
constexpr ZelUint16 kReflectorPort = 443;

struct TestImpl;

// One reflector's ping and its outcome. The reflector's STUN callbacks write it while the timer
// thread or a holder of its handle may read it, which is why the flags and the time are atomic.
// Handles to it sit in the test's results and, for the first answer, in the test's first.
struct DataImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    TestImpl *test; // the test holds its results and stops their requests before it goes
    ZelString address;
    ZelString result; // written once, before success is published
    double latitude, longitude;
    ZelTransport *udp;
    ZelTransportSocket *socket;
    ZelStunEndpoint endpoint;
    // Two flags, because an endpoint that was built may have failed to start, and stopping must
    // tell these cases apart.
    bool endpointBuilt, endpointStarted;
    ZelStunConnection *connection;
    std::atomic<bool> requestActive;
    // Stored with release order after the result, the time and the mapped address, and loaded with
    // acquire order by the getter: whoever sees true may read the result.
    std::atomic<bool> success;
    // Nanoseconds from start to the answer or the failure; INT64_MAX until one of them has come.
    // The log divides by 1000000, so 35000000 is shown as 35ms.
    std::atomic<ZelInt64> time;
    ZelTime start;
    ZelSocketAddress mapped;
};

// One test object, used for one run after another. A run goes from the download (OnHttpResponse)
// to the pings (OnListArrived) to the completion (OnComplete), and Reset brings it back to idle
// from any of these.
struct TestImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    void *owner;
    ZelSharedPtr transportSet;
    ZelMutex mutex; // recursive: the run's state below
    ZelVector_TesmoLatencyTestData results;
    ZelTimer timer;       // the list's reading, then the completion
    ZelTimer notifyTimer; // the first answer's callback
    // True while no first answer is wanted: when idle, once one has been claimed, and after the
    // completion. A run opens it by setting false.
    bool reported;
    TesmoLatencyTestData first; // the first answer, until its callback is made
    ZelCallbackGuard httpGuard; // entered by the download's callback
    // httpBuilt says that client, request and response exist and must be destructed; httpActive
    // that an answer is still wanted; httpAnswered that one was taken, so a second is ignored.
    bool httpActive, httpBuilt, httpAnswered;
    ZelHttpClient http;
    ZelHttpRequest request;
    ZelHttpResponse response;
    ZelHttpClientHandle connection;
    // 0 stands for no usable answer; the list is read for 200 alone.
    ZelUint32 listStatus;
    ZelString listBody;
    // How long the answers are waited for, counted from the moment the pings have gone out and not
    // from the start of the download.
    ZelInt64 timeLimit;
    TesmoLatencyTestFirstCallback firstCallback;
    TesmoLatencyTestCompleteCallback completeCallback;
};

TestImpl *Impl(const TesmoLatencyTest *t) { return static_cast<TestImpl *>(ZelSharedPtrGet(t)); }
DataImpl *Data(const TesmoLatencyTestData *d) { return static_cast<DataImpl *>(ZelSharedPtrGet(d)); }

// Stops the reflector's request and closes its socket: when it returns, no STUN callback of the
// reflector runs on another thread.
void StopRequest(DataImpl *d)
{
    // A second call finds the flag cleared and returns, so the completion, a reset and the
    // record's destructor may all call this for the same record.
    if (!d->endpointBuilt) return;
    // Cleared before the endpoint is stopped, so an answer that arrives meanwhile is dropped at
    // the top of OnAnswer.
    d->requestActive = false;
    if (d->endpointStarted) ZelStunEndpointStop(&d->endpoint);
    if (d->connection != nullptr) {
        ZelStunEndpointCloseConnection(&d->endpoint, d->connection);
        d->connection = nullptr;
    }
    ZelStunEndpointDestruct(&d->endpoint);
    d->endpointBuilt = d->endpointStarted = false;
    if (d->socket != nullptr) {
        // The socket goes after the endpoint that was built on it, and through the transport that
        // created it.
        d->udp->plugIn->DestroySocket(d->udp, d->socket);
        d->socket = nullptr;
    }
}

// Runs when the last handle goes, which may be long after the run if a callback's receiver kept
// one. The completion or the reset has stopped the request by then, so the test is not needed
// here.
void DataDestruct(DataImpl *d)
{
    if (!d->constructed) return;
    StopRequest(d);
    ZelStringDestruct(&d->result);
    ZelStringDestruct(&d->address);
    tesmo::WeakSelfRelease(&d->self, "TesmoLatencyTestDataDestruct");
}

void OnAnswer(ZelStunEndpoint *ep, ZelStunMessage *msg, const ZelDataBuffer *, ZelStunConnection *, void *, void *,
              const ZelSocketPacketInfo *);
void OnRequestFailed(ZelStunEndpoint *ep, ZelStunEndpointRequestStatus, void *);

// Sets up one reflector's request; a failure is logged with the reflector and leaves nothing.
bool StartRequest(DataImpl *d, ZelTransport *udp, ZelTimerManager *timers)
{
    const char *text = ZelStringCStr(&d->address);
    ZelTransportAddress remote;
    if (ZelTransportAddressConstructFromString(&remote, udp, text, ZelStringLength(&d->address)) == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLatencyTestRun failed to create transport address for %s", text);
        return false;
    }
    const ZelInt32 family = ZelTransportAddressGetAddress(&remote)->ip.family;
    // The local socket must be of the remote's family. Port 0 lets the system choose a free port
    // for each reflector.
    const char *any = family == ZEL_IPADDRESSFAMILY_IPV4 ? "0.0.0.0:0" : family == ZEL_IPADDRESSFAMILY_IPV6 ? "[::]:0" : nullptr;
    if (any == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLatencyTestRun failed to get valid address type (IPv4 or IPv6) for %s", text);
        ZelTransportAddressDestruct(&remote);
        return false;
    }
    ZelTransportAddress local;
    if (ZelTransportAddressConstructFromString(&local, udp, any, std::strlen(any)) == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLatencyTestRun failed to create local transport address for %s", text);
        ZelTransportAddressDestruct(&remote);
        return false;
    }
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    d->udp = udp;
    d->socket = udp->plugIn->CreateSocket(udp, &local, &status);
    ZelTransportAddressDestruct(&local);
    bool ok = d->socket != nullptr;
    if (!ok) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Could not construct UDP transport socket for address (%s)", text);
    if (ok) {
        ok = ZelStunEndpointConstruct(&d->endpoint, udp, d->socket, true, nullptr, 0, OnAnswer, nullptr, OnRequestFailed, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, timers, d, d->allocator) != nullptr;
        if (!ok) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Could not construct STUN endpoint for address (%s)", text);
        d->endpointBuilt = ok;
    }
    if (ok) {
        // The clock is read before the endpoint starts, so the measured time includes opening the
        // connection as well as the round trip.
        d->start = ZelTimeGetCurrentMonotonicTime();
        d->time = INT64_MAX;
        ok = d->endpointStarted = ZelStunEndpointStart(&d->endpoint, nullptr, &status);
        if (!ok) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Could not start STUN endpoint for address (%s)", text);
    }
    // The request lives on the stack; the flag tells the common exit below whether there is a
    // message to destruct.
    ZelStunMessage request;
    bool haveRequest = false;
    if (ok) {
        // From here each step runs only if the ones before it succeeded, so a failure falls
        // through to the single cleanup at the end.
        ok = haveRequest =
            ZelStunMessageConstruct(&request, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Request, d->allocator) != nullptr;
        if (!ok) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Could not construct STUN binding request for address (%s)", text);
    }
    if (ok) {
        ZelInt connectState = 0;
        d->connection = ZelStunEndpointOpenConnection(&d->endpoint, &remote, nullptr, nullptr, &connectState, &status);
        ok = d->connection != nullptr;
        if (!ok) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Could not open UDP transport connection for request on (%s)", text);
    }
    if (ok) {
        // Marked first: an answer may come before the send returns.
        d->requestActive = true;
        ZelStunEndpointRequestStatus requestStatus = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
        ok = ZelStunEndpointSendRequest(&d->endpoint, &request, d->connection, nullptr, 0, false, nullptr, &requestStatus);
        if (!ok) {
            d->requestActive = false;
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Could not send binding request for request on (%s): %d", text, int(requestStatus));
        }
    }
    if (haveRequest) ZelStunMessageDestruct(&request);
    ZelTransportAddressDestruct(&remote);
    if (!ok) StopRequest(d);
    return ok;
}

// One result record for the reflector, appended to the results when its request went out.
void AddReflector(TestImpl *t, const char *fqdn, double latitude, double longitude)
{
    TesmoLatencyTestData handle;
    // A failure inside the lambda is undone there by hand: constructed is still 0, and with that
    // DataDestruct returns without releasing anything.
    const bool built = tesmo::ConstructObject<DataImpl, DataDestruct>(&handle, t->allocator, [&](DataImpl *d, const ZelSharedPtr *h) {
        tesmo::MakeWeakSelf(&d->self, h);
        d->allocator = t->allocator;
        d->test = t;
        d->latitude = latitude;
        d->longitude = longitude;
        if (ZelStringConstructFormatted(&d->address, t->allocator, "%s:%d", fqdn, int(kReflectorPort)) == nullptr) {
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLatencyTestRun failed to create transport address for %s:%d", fqdn,
                          int(kReflectorPort));
            tesmo::WeakSelfRelease(&d->self, "TesmoLatencyTestDataConstruct");
            return false;
        }
        if (ZelStringConstructDefault(&d->result, t->allocator) == nullptr) {
            ZelStringDestruct(&d->address);
            tesmo::WeakSelfRelease(&d->self, "TesmoLatencyTestDataConstruct");
            return false;
        }
        d->time = INT64_MAX;
        d->constructed = 1;
        return true;
    }) != nullptr;
    if (!built) return;
    // The ping goes out before the record is in the results. Until then the local handle keeps the
    // record alive, so an answer that comes at once on another thread still finds it.
    if (StartRequest(Data(&handle), TesmoTransportGetUdpTransport(&t->transportSet), TesmoTransportGetTimerManager(&t->transportSet))) {
        tesmo::Locked lock(&t->mutex);
        ZelVector_TesmoLatencyTestDataPushBack(&t->results, &handle);
    }
    // A record whose request did not start was never added, so it ends here with its only handle
    // and the run goes on without that reflector.
    ZelSharedPtrDestruct(&handle);
}

// The answers of a reflector come on its STUN endpoint's thread: they are recorded, and the
// first successful one of the run is handed to the timer thread for its callback.
void OnAnswer(ZelStunEndpoint *ep, ZelStunMessage *msg, const ZelDataBuffer *, ZelStunConnection *, void *, void *,
              const ZelSocketPacketInfo *)
{
    auto *d = static_cast<DataImpl *>(ep->userData);
    // Drops an answer that comes after the request was stopped.
    if (!d->requestActive) return;
    ZelSocketAddress mapped;
    // The order of the two operands matters: once success is set the result is not written again,
    // so a reader that saw success can use the string while further answers come in.
    const bool answered = !d->success && TesmoLatencyTestReadAnswer(msg, &mapped, &d->result);
    // Set ahead of success, so a reader that sees success finds a measured time and not INT64_MAX.
    // An answer that cannot be read also leaves its time, without success.
    d->time = ZelTimeGetCurrentMonotonicTime() - d->start;
    if (!answered) return;
    d->mapped = mapped;
    d->success.store(true, std::memory_order_release);
    TestImpl *t = d->test;
    bool notify = false;
    {
        tesmo::Locked lock(&t->mutex);
        // Reflectors may answer on different threads; test and change under one lock let a single
        // one of them claim the first callback.
        if (!t->reported) {
            t->reported = true;
            // A strong copy for the callback; the results still hold the record, so this copy is
            // never the last one while the endpoint runs.
            notify = tesmo::WeakSelfLock(&d->self, &t->first);
        }
    }
    // Started after the lock is released and with the shortest wait: the callback is made on the
    // timer thread, so the receiver's code does not run inside the STUN endpoint.
    if (notify) ZelTimerStart(&t->notifyTimer, 1);
}

// Notes how long the failed request took and leaves success false. It does not shorten the run:
// the completion still waits for the time limit, as other reflectors may answer.
void OnRequestFailed(ZelStunEndpoint *ep, ZelStunEndpointRequestStatus, void *)
{
    auto *d = static_cast<DataImpl *>(ep->userData);
    if (d->requestActive) d->time = ZelTimeGetCurrentMonotonicTime() - d->start;
}

// Makes the first answer's callback, when one is waiting (timer thread).
void NotifyFirst(TestImpl *t, TesmoLatencyTest *strong)
{
    TesmoLatencyTestData first;
    ZelSharedPtrConstructEmpty(&first);
    {
        tesmo::Locked lock(&t->mutex);
        // Taken out under the lock, so of the notify timer and the completion, which both come
        // here, one gets the record and the other finds nothing: the callback is made at most once
        // a run.
        std::swap(first, t->first);
    }
    // Called without the lock, so the receiver may take its time or stop the test from here.
    if (!ZelSharedPtrIsEmpty(&first) && t->firstCallback != nullptr) t->firstCallback(strong, &first, t->owner);
    ZelSharedPtrDestruct(&first);
}

ZelBool OnNotifyTimer(ZelTimer *, void *data)
{
    auto *t = static_cast<TestImpl *>(data);
    ZelSharedPtr strong;
    // Fails when the last handle of the test has gone, and then nobody is left to tell. Otherwise
    // the strong copy keeps the test alive even if the callback drops the caller's own handle.
    if (!tesmo::WeakSelfLock(&t->self, &strong)) return false;
    NotifyFirst(t, &strong);
    ZelSharedPtrDestruct(&strong);
    return false;
}

// Ends the run: takes the results, stops their requests, and makes the callbacks. It comes after
// the time limit, or almost at once when there was no list to ping from.
ZelBool OnComplete(ZelTimer *, void *data)
{
    auto *t = static_cast<TestImpl *>(data);
    ZelSharedPtr strong;
    if (!tesmo::WeakSelfLock(&t->self, &strong)) return false;
    // The results move to this call: a reset from the callbacks finds none.
    ZelVector_TesmoLatencyTestData results;
    ZelVector_TesmoLatencyTestDataConstruct(&results, t->allocator);
    {
        tesmo::Locked lock(&t->mutex);
        ZelVector_TesmoLatencyTestDataSwap(&results, &t->results);
    }
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoLatencyTestTimerCallback results");
    for (TesmoLatencyTestData *r = results.begin; r != results.end; ++r) {
        DataImpl *d = Data(r);
        // Stopped before anything is read, so the records no longer change while they are logged
        // and handed to the callback.
        StopRequest(d);
        if (d->success)
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoLatencyTestTimerCallback success from: %s result: %s time: %lldms",
                          ZelStringCStr(&d->address), ZelStringCStr(&d->result), static_cast<long long>(d->time / 1000000));
        else
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoLatencyTestTimerCallback failed from: %s ", ZelStringCStr(&d->address));
    }
    bool noAnswer;
    {
        tesmo::Locked lock(&t->mutex);
        // Read before the flag is set: if no answer claimed it, it is still false and noAnswer
        // becomes true. The requests have been stopped above, so no answer can change this
        // afterwards.
        noAnswer = !t->reported;
        t->reported = true;
    }
    // A first answer whose callback is still waiting is told before the completion.
    NotifyFirst(t, &strong);
    // The vector is a local of this call and is emptied right after; a receiver that wants a
    // record for longer needs a handle of its own.
    if (t->completeCallback != nullptr) t->completeCallback(&strong, &results, noAnswer, t->owner);
    while (results.end != results.begin) ZelVector_TesmoLatencyTestDataPopBack(&results);
    ZelVector_TesmoLatencyTestDataDestruct(&results);
    // Released last, since this may be the handle that ends the test, and the lines above still
    // use it.
    ZelSharedPtrDestruct(&strong);
    return false;
}

// Reads the downloaded list and sends the pings (timer thread), then waits out the time limit.
ZelBool OnListArrived(ZelTimer *timer, void *data)
{
    auto *t = static_cast<TestImpl *>(data);
    ZelSharedPtr strong;
    if (!tesmo::WeakSelfLock(&t->self, &strong)) return false;
    ZelString body;
    ZelStringConstructDefault(&body, t->allocator);
    ZelUint32 status = 0;
    {
        tesmo::Locked lock(&t->mutex);
        // Swapped out under the lock, so that parsing, which can take a while, runs without it,
        // and the stored list is left empty.
        ZelStringSwap(&body, &t->listBody);
        status = t->listStatus;
    }
    // The wait when there is nothing to ping: with a status other than 200, an empty body or a
    // list that does not parse, the completion follows at once, with no results and noAnswer true.
    ZelTime wait = 1;
    if (status == 200 && ZelStringLength(&body) != 0) {
        const bool parsed = TesmoLatencyTestParseReflectorList(
            ZelStringCStr(&body), ZelStringLength(&body),
            [](void *) {
                ZelUint32 start = 0;
                // The number comes from the random source; if that fails, 0 is used and the run
                // goes on.
                if (!ZelRandomGetBytes(&start, sizeof start)) start = 0;
                return start;
            },
            [](const char *fqdn, double latitude, double longitude, void *data) {
                // Called while the list is being parsed, so the pings of the first reflectors are
                // already out when the later ones are read.
                AddReflector(static_cast<TestImpl *>(data), fqdn, latitude, longitude);
            },
            t, t->allocator);
        // A limit of zero or less becomes 1, so the completion still comes by way of the timer.
        if (parsed) wait = t->timeLimit > 0 ? t->timeLimit : 1;
        else
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLatencyTestProcessHttpResponse Unable to parse response %s",
                            ZelStringCStr(&body));
    }
    ZelStringDestruct(&body);
    // The same timer goes on to its second job, now with OnComplete. This is why stopping that one
    // timer is enough to cancel either step.
    ZelTimerStartWithCallback(timer, wait, OnComplete);
    ZelSharedPtrDestruct(&strong);
    return false;
}

// The list's answer comes on a socket thread: it is kept for the timer thread, which reads it.
void OnHttpResponse(ZelHttpClient *client, ZelHttpRequest *, ZelHttpResponse *response, ZelHttpClientHandle handle, void *data)
{
    auto *t = static_cast<TestImpl *>(data);
    // Refused once ResetHttp has stopped the guard; the client may then be about to go, so nothing
    // may be touched.
    if (!ZelCallbackGuardEnterCallback(&t->httpGuard)) return;
    bool take = false;
    {
        tesmo::Locked lock(&t->mutex);
        // The answer must still be wanted, be the first, and belong to this run's connection. The
        // run stores the connection while it holds the lock, so an early answer on a socket thread
        // waits here until the handle is known.
        take = t->httpActive && !t->httpAnswered && handle == t->connection;
        if (take) {
            t->httpAnswered = true;
            // A missing response counts as status 0, which leads to a completion without results.
            t->listStatus = response != nullptr ? ZelHttpResponseGetStatusCode(response) : 0;
            const ZelUint length = response != nullptr ? ZelHttpResponseGetBodyLength(response) : 0;
            if (length != 0 &&
                ZelStringAssignCStrLen(&t->listBody, reinterpret_cast<const char *>(ZelHttpResponseGetBody(response)), length) == nullptr)
                t->listStatus = 0; // no room for the list: as if none came
        }
    }
    if (take) {
        // Done after the lock is released, using the handle that was checked under it.
        ZelHttpClientDisconnect(client, handle);
        ZelTimerStartWithCallback(&t->timer, 1, OnListArrived);
    }
    // Must match the enter above on all paths that got past it, since ResetHttp waits for
    // callbacks that are still inside.
    ZelCallbackGuardLeaveCallback(&t->httpGuard);
}

void ResetHttp(TestImpl *t)
{
    bool built;
    {
        // The lock is held for the flags alone. The guard's stop below waits for a running
        // callback, and that callback takes the same lock, so holding it any longer could block
        // both threads.
        tesmo::Locked lock(&t->mutex);
        built = t->httpBuilt;
        t->httpActive = t->httpBuilt = false;
    }
    if (!built) return;
    // No download callback runs on another thread past this point.
    ZelCallbackGuardStop(&t->httpGuard);
    // The client goes before the request and the response, because it was given pointers to both.
    ZelHttpClientDestruct(&t->http);
    ZelHttpResponseDestruct(&t->response);
    ZelHttpRequestDestruct(&t->request);
    // Makes the guard usable again for the next run of the same object.
    ZelCallbackGuardReset(&t->httpGuard);
}

// Back to idle from any state, calling nothing back.
void Reset(TestImpl *t)
{
    // The order follows the run: the download goes first, as its callback starts the timer; then
    // the timers, as the list's reading adds results; the results come last, when nothing can add
    // to them.
    ResetHttp(t);
    ZelTimerStop(&t->timer);
    ZelTimerStop(&t->notifyTimer);
    ZelVector_TesmoLatencyTestData results;
    ZelVector_TesmoLatencyTestDataConstruct(&results, t->allocator);
    TesmoLatencyTestData first;
    ZelSharedPtrConstructEmpty(&first);
    {
        tesmo::Locked lock(&t->mutex);
        // From here no answer can claim the first callback. One that did so just before has its
        // record taken out by the swap below, so a late notification finds nothing to tell.
        t->reported = true;
        ZelVector_TesmoLatencyTestDataSwap(&results, &t->results);
        std::swap(first, t->first);
        (void)ZelStringAssignCStr(&t->listBody, ""); // shrinking needs no memory
    }
    // Outside the lock on purpose: stopping waits for a running answer, and OnAnswer takes the
    // mutex.
    for (TesmoLatencyTestData *r = results.begin; r != results.end; ++r) StopRequest(Data(r));
    while (results.end != results.begin) ZelVector_TesmoLatencyTestDataPopBack(&results);
    ZelVector_TesmoLatencyTestDataDestruct(&results);
    ZelSharedPtrDestruct(&first);
}

void TestDestruct(TestImpl *t)
{
    if (!t->constructed) return;
    // Comes before all else, so that no timer, download or answer can reach the members destroyed
    // below.
    Reset(t);
    ZelTimerDestruct(&t->notifyTimer);
    ZelTimerDestruct(&t->timer);
    ZelCallbackGuardDestruct(&t->httpGuard);
    ZelStringDestruct(&t->listBody);
    ZelVector_TesmoLatencyTestDataDestruct(&t->results);
    ZelMutexDestruct(&t->mutex);
    // Released after the timers, as they run on the timer manager that belongs to this set.
    ZelSharedPtrDestruct(&t->transportSet);
    tesmo::WeakSelfRelease(&t->self, "TesmoLatencyTestDestruct");
}

} // namespace

extern "C" {
ZEL_VECTOR_DEFINE(TesmoLatencyTestData, tesmo::HandleTraits, "TesmoClient/TesmoLatencyTest")
}

TesmoLatencyTest *TesmoLatencyTestConstruct(TesmoLatencyTest *test, const ZelSharedPtr *transportSet, ZelAllocator *allocator)
{
    if (test == nullptr) return nullptr;
    // Without a transport set there is nothing to run on. The handle is still made empty, so the
    // caller does not hold an unset one.
    if (transportSet == nullptr || ZelSharedPtrIsEmpty(transportSet)) {
        ZelSharedPtrConstructEmpty(test);
        return nullptr;
    }
    return tesmo::ConstructObject<TestImpl, TestDestruct>(test, allocator, [&](TestImpl *t, const ZelSharedPtr *h) {
        tesmo::MakeWeakSelf(&t->self, h);
        t->allocator = allocator != nullptr ? allocator : ZelMallocAllocatorGetDefault();
        // Counts the parts that were built. If the string fails, step is 2 and both guard and
        // mutex are undone; if the guard fails, step is 1 and just the mutex is.
        int step = 0;
        bool ok = ZelMutexConstruct(&t->mutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr && ++step &&
                  ZelCallbackGuardConstruct(&t->httpGuard, t->allocator) != nullptr && ++step &&
                  ZelStringConstructDefault(&t->listBody, t->allocator) != nullptr && ++step;
        if (!ok) {
            if (step > 1) ZelCallbackGuardDestruct(&t->httpGuard);
            if (step > 0) ZelMutexDestruct(&t->mutex);
            tesmo::WeakSelfRelease(&t->self, "TesmoLatencyTestConstruct");
            return false;
        }
        // The test holds its own reference, so the transports and the timer manager last as long
        // as it does.
        ZelSharedPtrConstructCopy(&t->transportSet, transportSet);
        ZelVector_TesmoLatencyTestDataConstruct(&t->results, t->allocator);
        ZelSharedPtrConstructEmpty(&t->first);
        ZelTimerManager *timers = TesmoTransportGetTimerManager(transportSet);
        ZelTimerConstruct(&t->timer, OnComplete, t, timers);
        ZelTimerConstruct(&t->notifyTimer, OnNotifyTimer, t, timers);
        // An idle test wants no answer; a run sets this to false.
        t->reported = true;
        t->constructed = 1;
        return true;
    });
}

// Handed to both callbacks. The timer thread reads it without the lock, so it has to be set before
// a run starts.
void TesmoLatencyTestSetOwner(TesmoLatencyTest *test, void *owner) { Impl(test)->owner = owner; }

ZelBool TesmoLatencyTestGetConfigAndRun(TesmoLatencyTest *test, const char *url, ZelInt64 timeLimit,
                                        const TesmoTlsSettings *tlsSettings, TesmoLatencyTestFirstCallback firstCallback,
                                        TesmoLatencyTestCompleteCallback completeCallback)
{
    TestImpl *t = Impl(test);
    if (t == nullptr || url == nullptr) return false;
    ZelUri uri;
    // A URL that cannot be read is refused before the reset and leaves a run in progress alone;
    // the scheme is checked after the reset, so a wrong one has already ended that run.
    if (ZelUriConstructFromString(&uri, url, t->allocator) == nullptr) return false;
    Reset(t);
    const char *scheme = ZelStringCStr(&uri.scheme);
    const bool https = std::strcmp(scheme, "https") == 0;
    if (!https && std::strcmp(scheme, "http") != 0) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLatencyTestGetConfigAndRun Invalid Scheme %s", scheme);
        ZelUriDestruct(&uri);
        return false;
    }
    {
        tesmo::Locked lock(&t->mutex);
        t->timeLimit = timeLimit;
        t->firstCallback = firstCallback;
        t->completeCallback = completeCallback;
        // Opens the new run: the first good answer may now claim the callback.
        t->reported = false;
        t->httpAnswered = false;
        t->listStatus = 0;
    }
    ZelTransport *transport = https ? TesmoTransportGetTlsTransport(&t->transportSet) : TesmoTransportGetTcpTransport(&t->transportSet);
    const ZelUint16 port = https ? 443 : uri.port != 0 ? ZelUint16(uri.port) : 80;
    ZelTransportAddress local;
    bool haveLocal = false;
    if (https) {
        // Only the TLS transport gets a local address, since that is what carries the TLS
        // settings; plain http passes null.
        haveLocal = TesmoTransportBuildLocalTransportAddress(&t->transportSet, &local, transport, tlsSettings, false) != nullptr;
        if (!haveLocal) {
            ZelUriDestruct(&uri);
            return false;
        }
    }
    // Client, request and response are built in turn, each only if the one before succeeded, and
    // the three flags tell the cleanup below how far this got.
    bool client = ZelHttpClientConstruct(&t->http, transport, haveLocal ? &local : nullptr, OnHttpResponse, t, t->allocator) != nullptr;
    if (haveLocal) ZelTransportAddressDestruct(&local);
    bool request = client && ZelHttpRequestConstruct(&t->request, url, "GET", t->allocator) != nullptr;
    bool response = request && ZelHttpResponseConstruct(&t->response, t->allocator) != nullptr;
    bool sent = false, lost = false;
    if (response) {
        // Marked before the send: the answer may come before it returns.
        tesmo::Locked lock(&t->mutex);
        t->httpBuilt = t->httpActive = true;
        t->connection = nullptr;
        // Made under the lock, so an answer on a socket thread cannot compare its handle before
        // the connection has been stored.
        const bool connected = ZelHttpClientConnect(&t->http, ZelStringCStr(&uri.host), port, &t->connection);
        sent = connected && ZelHttpClientSendRequest(&t->http, t->connection, &t->request, &t->response);
        if (connected && !sent && !t->httpAnswered) {
            // The connection went away before the request could go out (a refusal that came
            // first): the list is missing, reported as a refused request's answer would be,
            // whichever came first.
            t->httpAnswered = true;
            t->listStatus = 0;
            lost = true;
        } else if (!sent) {
            t->httpActive = false;
        }
    }
    ZelUriDestruct(&uri);
    if (lost) {
        ZelHttpClientDisconnect(&t->http, t->connection);
        // Takes the path of a real answer: OnListArrived finds status 0 and the completion
        // follows. The caller therefore gets true and is told by callback, as for a server that
        // refuses later.
        ZelTimerStartWithCallback(&t->timer, 1, OnListArrived);
        return true;
    }
    if (sent) return true;
    if (response) {
        // With all three built, httpBuilt is set and ResetHttp destructs them behind the guard.
        // Otherwise the flag was never set, and the parts are undone one by one.
        ResetHttp(t);
    } else {
        if (request) ZelHttpRequestDestruct(&t->request);
        if (client) ZelHttpClientDestruct(&t->http);
    }
    tesmo::Locked lock(&t->mutex);
    // Back to idle, as no run is under way and none of the callbacks will be made.
    t->reported = true;
    return false;
}

void TesmoLatencyTestStop(TesmoLatencyTest *test)
{
    // Cancels the run without a completion. A handle with no object behind it is passed over.
    if (TestImpl *t = Impl(test)) Reset(t);
}

// Points into the record, so it is good for as long as the caller holds a handle to it.
const ZelString *TesmoLatencyTestDataGetAddress(const TesmoLatencyTestData *data) { return &Data(data)->address; }

// The acquire load pairs with the release store in OnAnswer; asking this first is what makes
// reading the result sound while the run is still on.
ZelBool TesmoLatencyTestDataGetSuccess(const TesmoLatencyTestData *data) { return Data(data)->success.load(std::memory_order_acquire); }

const ZelString *TesmoLatencyTestDataGetResult(const TesmoLatencyTestData *data) { return &Data(data)->result; }

// In nanoseconds, and INT64_MAX if neither an answer nor a failure came before the run ended. A
// failed request has a time too, so success has to be asked separately.
ZelInt64 TesmoLatencyTestDataGetTime(const TesmoLatencyTestData *data) { return Data(data)->time; }

double TesmoLatencyTestDataGetLatitude(const TesmoLatencyTestData *data) { return Data(data)->latitude; }

double TesmoLatencyTestDataGetLongitude(const TesmoLatencyTestData *data) { return Data(data)->longitude; }
