// The endpoint client: construction, the owner's operations, status changes and restarts. The
// time-driven and message-driven half (join, heartbeat and back-off, the manager's commands and
// the acknowledgements) is in ZelCsEpClientProtocol.cpp.
#include "ConferenceServer/EpClient/ZelCsEpClient.h"

#include <cstring>

#include "ConferenceServer/EpClient/ZelCsEpClientInternal.h"

#include "ConferenceServer/EpClient/ZelCsEpClientShared.h"
#include "ConferenceServer/Epmp/ZelCsEpmp.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelOs.h"
#include "Os/ZelThread.h"
#include "Utils/ZelUtils.h"

namespace zel::csepclient {

// Keeps an endpoint registered with its manager by wrapping an EPMP client, a timer loop and a
// heartbeat timer in one state machine. The owner constructs the client, may give it a manager
// address, starts it and later stops and destructs it; messages and timer ticks arrive on other
// threads. The state, the status and the identity strings are shared under one recursive mutex,
// and the state decides which sends are allowed. With an address the client joins by itself,
// without one it waits for the manager to connect, and a change of address runs the same choice
// again through Restart. Status changes are reported to the owner with the mutex held.
ZelInt gLogCategory = 0;
// Per thread: a test's refusals reach what it builds on its own thread, never the message
// handling that the client's other threads run meanwhile.
thread_local ZelAllocator *gAllocator = nullptr;
// Falls back to the default allocator when the calling thread has set none, so code that builds
// strings or the timer loop need not test for it.
ZelAllocator *Allocator() { return gAllocator != nullptr ? gAllocator : ZelAllocatorGetDefault(); }
// The client whose work the current thread is doing, or null. OnOwnThread compares against it to
// refuse calls that would block on this same thread.
thread_local const ZelCsEpClient *tInside = nullptr;

// Makes an optional string printable: passing a null pointer to a %s argument would be undefined,
// so absent values are logged as NULL.
const char *Text(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "NULL"; }

// Called with the client's mutex held. The callback therefore runs inside the lock; the mutex is
// recursive, so the owner can call back into functions such as ZelCsEpClientGetStatus from it.
// Callers that also change the state set it first, because the callback is handed the state as it
// is now.
void ChangeStatus(ZelCsEpClient *client, ZelCsEpClientStatus status)
{
    // An unchanged status is not reported again, so the owner sees transitions and not repeats.
    if (client->status == status) return;
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s status changed to %s.", EpId(client),
                       ZelCsEpClientStatusGetName(status));
    // Stored before the callback runs, so a query from inside it already gets the new status, and
    // a nested change to the same status ends at the test above.
    client->status = status;
    client->callbacks.statusChanged(client, client->userData, status, client->state);
}

// Drops the connection and begins again, either joining or waiting for the manager. The caller
// must hold the mutex exactly once, since the single unlock below has to release it fully, and
// must expect other threads to have changed the client when this returns. With reset, the back-off
// starts from zero and a waiting client's status returns to OK; without it, both carry over.
void Restart(ZelCsEpClient *client, bool reset)
{
    // Before Start there is nothing to restart: an address set then is just remembered, and Start
    // picks it up. A stopped client stays stopped.
    if (client->state == ZELCSEPCLIENT_State_NotStarted || client->state == ZELCSEPCLIENT_State_Stopped) return;
    // Marks the restart as under way before the lock is given up, which lets the test after the
    // disconnect tell whether anyone else stepped in.
    client->state = ZELCSEPCLIENT_State_Disconnected;
    // The disconnect runs without the mutex, so a thread that needs the mutex to finish its work
    // on this client is not held up by it.
    ZelMutexUnlock(&client->mutex);
    ZelCsEpmpClientDisconnectVm(&client->epmpClient);
    ZelMutexLock(&client->mutex);
    // While the mutex was free, Stop may have set Stopped, or another restart may have gone on to
    // WaitConnect. Continuing would overwrite that newer state, for example bringing a stopped
    // client back to life.
    if (client->state != ZELCSEPCLIENT_State_Disconnected) return;
    if (reset) client->backoffCount = 0;
    if (client->connectToManager) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s Sending Join (after disconnect) to TesmoManager.",
                           EpId(client));
        JoinStart(client, reset);
    } else {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s waiting for TesmoManager to connect.", EpId(client));
        // The state changes before the status, so that statusChanged reports OK together with
        // WaitConnect and not with Disconnected.
        client->state = ZELCSEPCLIENT_State_WaitConnect;
        if (reset) ChangeStatus(client, ZELCSEPCLIENT_Status_OK);
    }
}

// Returns true, after logging, when the operation has to be refused. Callers rule out a null
// client first, because null would equal the idle value of tInside.
bool OnOwnThread(const ZelCsEpClient *client, const char *operation)
{
    if (tInside != client) return false;
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR,
                       "EpClient %s %s refused on the client's own thread, it would wait on itself.", EpId(client),
                       operation);
    return true;
}

} // namespace zel::csepclient

using namespace zel::csepclient;

namespace {

// Shared by Initialize and Uninitialize, which hand it to the init table functions; Initialize
// also reads it to recognise the first successful call.
ZelInt gInitCount = 0;

// Each entry pairs a module's start with the function that undoes it. Both Initialize and
// Uninitialize run from this one table, so a module added here is covered in both directions.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
    {ZelCsEpmpInitialize, ZelCsEpmpUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

// Indexed by the status value, so the order must follow the enumeration. A status added there
// needs its name at the same position here, or the later names shift.
const char *const kStatusNames[] = {
    "ZELCSEPCLIENT_Status_OK",
    "ZELCSEPCLIENT_Status_ContactLost",
    "ZELCSEPCLIENT_Status_TmSysErr",
    "ZELCSEPCLIENT_Status_NoComms",
    "ZELCSEPCLIENT_Status_LongAuthWait",
    "ZELCSEPCLIENT_Status_BadConnect",
    "ZELCSEPCLIENT_Status_BadVersion",
    "ZELCSEPCLIENT_Status_BadSessionId",
    "ZELCSEPCLIENT_Status_ExitAcked",
    "ZELCSEPCLIENT_Status_ExitFailed",
    "ZELCSEPCLIENT_Status_BadComms",
    "ZELCSEPCLIENT_Status_RebootRequested",
    "ZELCSEPCLIENT_Status_ShutdownRequested",
    "ZELCSEPCLIENT_Status_RestartRequested",
    "ZELCSEPCLIENT_Status_ClearRequested",
    "ZELCSEPCLIENT_Status_InternalError",
};
// Indexed by the state value and read row by row: WaitConnect is 1, WaitStartUpdating is 3,
// Stopped is 8.
const char *const kStateNames[] = {
    "ZELCSEPCLIENT_State_NotStarted",        "ZELCSEPCLIENT_State_WaitConnect", "ZELCSEPCLIENT_State_Joining",
    "ZELCSEPCLIENT_State_WaitStartUpdating", "ZELCSEPCLIENT_State_Running",     "ZELCSEPCLIENT_State_WaitExitAck",
    "ZELCSEPCLIENT_State_Idle",              "ZELCSEPCLIENT_State_Disconnected", "ZELCSEPCLIENT_State_Stopped",
};

// *slot points at value (a copy of source), or stays NULL for an absent or empty source.
bool CopyOptional(ZelString **slot, ZelString *value, const ZelString *source)
{
    *slot = nullptr;
    // An absent or empty source counts as success: the slot stays NULL and the value is never
    // constructed.
    if (source == nullptr || ZelStringLength(source) == 0) return true;
    // On failure the slot is still NULL, so DropOptional will not destruct a value that was never
    // built.
    if (ZelStringConstructCStrLen(value, ZelStringCStr(source), ZelStringLength(source), Allocator()) == nullptr)
        return false;
    *slot = value;
    return true;
}

// Goes by the slot and not by the value, because a value is constructed only if its slot points at
// it. Clearing the slot makes a second call do nothing.
void DropOptional(ZelString **slot)
{
    if (*slot == nullptr) return;
    ZelStringDestruct(*slot);
    *slot = nullptr;
}

// Common body of the three command responses; send is the EPMP function for the particular
// command. The command is answered even when it can't be carried out: an accept given while the
// client is Idle goes out as UNKNOWN instead of OK, and the call still returns true if the send
// worked. The result thus tells whether the answer was sent, not whether the command was accepted.
template <typename Send>
ZelBool Answer(ZelCsEpClient *client, const ZelCsEpmpClientCommandRef *command, ZelBool accept, const char *name,
               Send send)
{
    if (client == nullptr || command == nullptr) return false;
    // Held from the state test through the send, so the client can't leave Running between
    // deciding on OK and sending it.
    zel::MutexLock lock(&client->mutex);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s %sResponse:%d", EpId(client), name, accept ? 1 : 0);
    bool reject = false;
    // The two reasons for rejecting are tested separately, so a refusal by the application in a
    // client that is no longer running logs both warnings.
    if (!accept) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s rejecting %s command because of application request.",
                           EpId(client), name);
        reject = true;
    }
    if (client->state != ZELCSEPCLIENT_State_Running) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s rejecting %s command because client no longer running.",
                           EpId(client), name);
        reject = true;
    }
    const ZelBool sent = send(&client->epmpClient, command,
                              reject ? ZELCSEPMPPARSERRESULTCODETYPE_UNKNOWN : ZELCSEPMPPARSERRESULTCODETYPE_OK);
    if (!sent) ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s %sResponse send failed.", EpId(client), name);
    return sent;
}

} // namespace

extern "C" {

// Affects the calling thread alone; null returns it to the default allocator.
void ZelCsEpClientSetAllocator_(ZelAllocator *allocator) { gAllocator = allocator; }

ZelBool ZelCsEpClientInitialize(void)
{
    if (!ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount)) return false;
    // Only the call that brings the count to 1 registers the log category, so nested
    // initialisations keep the one already in use.
    if (gInitCount == 1) gLogCategory = ZelLogRegisterCategory("ZelCsEpClient", "Endpoint Client");
    return true;
}

void ZelCsEpClientUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

const char *ZelCsEpClientStatusGetName(ZelCsEpClientStatus status)
{
    // Values outside the table get a fixed name instead of an out-of-bounds read. With 16 names, 0
    // to 15 are looked up and 16 or -1 gives Undefined.
    if (status < 0 || status >= ZelCsEpClientStatus(sizeof kStatusNames / sizeof kStatusNames[0]))
        return "ZELCSEPCLIENT_Status_Undefined";
    return kStatusNames[status];
}

const char *ZelCsEpClientStateGetName(ZelCsEpClientState state)
{
    if (state < 0 || state >= ZelCsEpClientState(sizeof kStateNames / sizeof kStateNames[0]))
        return "ZELCSEPCLIENT_State_Undefined";
    return kStateNames[state];
}

// Builds the client in caller-provided memory and returns it, or returns null with everything
// built so far undone. Nothing is started here: the heartbeat timer and the EPMP client wait for
// ZelCsEpClientStart.
ZelCsEpClient *ZelCsEpClientConstruct(ZelCsEpClient *client, const ZelString *sysVersion, const ZelString *epId,
                                      const ZelString *endpointName, const ZelString *locationTag,
                                      const ZelString *externalAddress, const ZelString *localAddress,
                                      ZelUint32 heartbeatTimeout, const ZelCsConnMgrProxyInfo *proxyInfo,
                                      ZelInt32 precedence, ZelBool enableTls, const ZelCsEpClientCallbacks *callbacks,
                                      void *userData)
{
    // These refusals come before the memory is cleared, so a rejected call leaves the caller's
    // memory untouched and logs nothing.
    if (client == nullptr || epId == nullptr || callbacks == nullptr || ZelStringLength(epId) == 0) return nullptr;
    // Every callback is mandatory, which is why ChangeStatus can call statusChanged without a
    // test. A callback added to the structure should be listed here too if it is called the same
    // way.
    const void *const required[] = {
        reinterpret_cast<const void *>(callbacks->startUpdates),   reinterpret_cast<const void *>(callbacks->joinConf),
        reinterpret_cast<const void *>(callbacks->leaveConf),      reinterpret_cast<const void *>(callbacks->startRing),
        reinterpret_cast<const void *>(callbacks->stopRing),       reinterpret_cast<const void *>(callbacks->startAlert),
        reinterpret_cast<const void *>(callbacks->stopAlert),      reinterpret_cast<const void *>(callbacks->endpointStatus),
        reinterpret_cast<const void *>(callbacks->appMsg),         reinterpret_cast<const void *>(callbacks->endpointChanged),
        reinterpret_cast<const void *>(callbacks->appEvent),       reinterpret_cast<const void *>(callbacks->statusChanged),
    };
    for (const void *fn : required)
        if (fn == nullptr) return nullptr;
    if (sysVersion == nullptr) sysVersion = ZelCsUtilsGetVersion();
    // The zeroes matter later: connectToManager starts false, so a client started without an
    // address waits for the manager, and participantId starts NULL, meaning no id yet.
    std::memset(static_cast<void *>(client), 0, sizeof(*client));

    // Each step, and what undoes it; a failure undoes the steps before it in reverse.
    int built = 0;
    // Holds the first failure's text and doubles as the flag that stops the remaining steps.
    const char *failure = nullptr;
    // Counts a success or records the first failure. The count identifies the last finished step,
    // so the undo thresholds below depend on the order of the steps; inserting one means
    // renumbering them.
    auto step = [&](bool ok, const char *text) {
        if (failure != nullptr) return;
        if (ok) ++built;
        else failure = text;
    };
    // Recursive because owner callbacks run with it held and may call the client again.
    step(ZelMutexConstruct(&client->mutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr,
         "EpClientConstruct failed - MutexConstruct failed.");
    // The test has to be out here: the arguments of step are evaluated before it is entered, so
    // its own early return could not keep the construction from running after a failure.
    if (failure == nullptr)
        step(ZelStringConstructDefault(&client->sessionIdValue, Allocator()) != nullptr,
             "EpClientConstruct failed - StringConstructDefault for sessionId failed.");
    if (failure == nullptr)
        step(ZelStringConstructDefault(&client->participantIdValue, Allocator()) != nullptr,
             "EpClientConstruct failed - StringConstructDefault for participantId failed.");
    if (failure == nullptr)
        step(ZelStringConstructDefault(&client->serverSysVersionValue, Allocator()) != nullptr,
             "EpClientConstruct failed - StringConstructDefault for serverSysVersion failed.");
    if (failure == nullptr)
        step(ZelStringConstructDefault(&client->expectedEndpointId, Allocator()) != nullptr,
             "EpClientConstruct failed - StringConstructDefault for expectedEndpointId failed.");
    if (failure == nullptr)
        step(CopyOptional(&client->endpointName, &client->endpointNameValue, endpointName),
             "EpClientConstruct failed - StringConstructCopy for endpointName failed.");
    if (failure == nullptr)
        step(CopyOptional(&client->locationTag, &client->locationTagValue, locationTag),
             "EpClientConstruct failed - StringConstructCopy for locationTag failed.");
    if (failure == nullptr)
        step(CopyOptional(&client->externalAddress, &client->externalAddressValue, externalAddress),
             "EpClientConstruct failed - StringConstructCopy for externalAddress failed.");
    if (failure == nullptr)
        step(CopyOptional(&client->localAddress, &client->localAddressValue, localAddress),
             "EpClientConstruct failed - StringConstructCopy for localAddress failed.");
    if (failure == nullptr) {
        // A refused highest priority is no reason to fail: the loop then runs at the normal one.
        bool loop = ZelTimerLoopConstruct(&client->timerLoop, "EpClient Timer Manager", ZelThreadGetPriorityMax(), 1,
                                          Allocator()) != nullptr;
        if (!loop)
            loop = ZelTimerLoopConstruct(&client->timerLoop, "EpClient Timer Manager", ZelThreadGetPriorityNormal(), 1,
                                         Allocator()) != nullptr;
        step(loop, "EpClientConstruct failed - TimerLoopConstruct failed.");
    }
    if (failure == nullptr) {
        // The timer belongs to the loop's timer manager, so the loop is built before it and
        // destructed after it.
        ZelTimerConstruct(&client->heartbeatTimer, HeartbeatTimer, client,
                          ZelTimerLoopGetTimerManager(&client->timerLoop));
        // This construction is not tested for failure, but it still counts as the eleventh step
        // because it has its own undo.
        ++built;
        step(ZelCsEpmpClientConstruct(&client->epmpClient, sysVersion, epId,
                                      ZelTimerLoopGetTimerManager(&client->timerLoop), 1, ZelThreadGetPriorityNormal(),
                                      proxyInfo, precedence, enableTls, &kEpmpCallbacks, client) != nullptr,
             "EpClientConstruct failed - EpmpClientConstruct failed.");
    }
    // Each threshold is one less than the number of the step it undoes. If copying externalAddress
    // fails, seven steps are built: locationTag (above 6) is the first thing dropped, then the
    // rest down to the mutex (above 0), while localAddress, the loop and the timer are skipped.
    if (failure != nullptr) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "%s", failure);
        if (built > 10) ZelTimerDestruct(&client->heartbeatTimer);
        if (built > 9) ZelTimerLoopDestruct(&client->timerLoop);
        if (built > 8) DropOptional(&client->localAddress);
        if (built > 7) DropOptional(&client->externalAddress);
        if (built > 6) DropOptional(&client->locationTag);
        if (built > 5) DropOptional(&client->endpointName);
        if (built > 4) ZelStringDestruct(&client->expectedEndpointId);
        if (built > 3) ZelStringDestruct(&client->serverSysVersionValue);
        if (built > 2) ZelStringDestruct(&client->participantIdValue);
        if (built > 1) ZelStringDestruct(&client->sessionIdValue);
        if (built > 0) ZelMutexDestruct(&client->mutex);
        return nullptr;
    }
    client->heartbeatTimeoutGiven = heartbeatTimeout;
    // Zero selects 40 s and anything from 1 to 19 is raised to 20 s: 5 becomes 20, stored as
    // 20000000000 ns, while 60 stays 60. The caller's own figure is kept in heartbeatTimeoutGiven.
    const ZelUint32 seconds = heartbeatTimeout == 0 ? 40u : (heartbeatTimeout < 20u ? 20u : heartbeatTimeout);
    client->heartbeatTimeout = ZelTime(seconds) * 1000000000LL;
    client->userData = userData;
    client->callbacks = *callbacks;
    client->state = ZELCSEPCLIENT_State_NotStarted;
    client->status = ZELCSEPCLIENT_Status_OK;
    client->pendingStatus = ZELCSEPCLIENT_Status_NoComms;
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO,
                       "EpClient %s Constructed (Name:%s, LocationTag:%s, ExternalAddress:%s, HeartbeatTimeout:%u, "
                       "SysVersion:%s, EPMP Version:%s, OpenSSL version:%s, TLS %s, Proxy %s)",
                       EpId(client), Text(client->endpointName), Text(client->locationTag),
                       Text(client->externalAddress), static_cast<unsigned>(heartbeatTimeout), Text(sysVersion),
                       Text(ZelCsEpmpGetVersionStr()), ZelCsUtilsGetOpenSslVersion(), enableTls ? "ENABLED" : "DISABLED",
                       proxyInfo != nullptr ? "YES" : "NO");
    return client;
}

// Returns false, with the client left intact, when called on the client's own thread; the memory
// must then not be released. A null client counts as done.
ZelBool ZelCsEpClientDestruct(ZelCsEpClient *client)
{
    if (client == nullptr) return true;
    if (OnOwnThread(client, "Destruct")) return false;
    // Does nothing if the client was stopped before or never started; the teardown below is the
    // same in each case.
    ZelCsEpClientStop(client);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s Destructed", EpId(client));
    // Users go before what they use: the EPMP client and the heartbeat timer both work on the
    // loop's timer manager, so they are destructed first. The strings and the mutex go last, when
    // the loop has stopped.
    ZelCsEpmpClientDestruct(&client->epmpClient);
    ZelTimerDestruct(&client->heartbeatTimer);
    // Stop leaves the timer loop alone; it ends here.
    ZelTimerLoopStop(&client->timerLoop);
    ZelTimerLoopDestruct(&client->timerLoop);
    DropOptional(&client->localAddress);
    DropOptional(&client->externalAddress);
    DropOptional(&client->locationTag);
    DropOptional(&client->endpointName);
    ZelStringDestruct(&client->expectedEndpointId);
    ZelStringDestruct(&client->serverSysVersionValue);
    ZelStringDestruct(&client->participantIdValue);
    ZelStringDestruct(&client->sessionIdValue);
    ZelMutexDestruct(&client->mutex);
    return true;
}

ZelBool ZelCsEpClientStart(ZelCsEpClient *client)
{
    if (client == nullptr) return false;
    zel::MutexLock lock(&client->mutex);
    // A client starts once. Repeated calls return true without effect, and so does a call on a
    // stopped client, which is not started again.
    if (client->state != ZELCSEPCLIENT_State_NotStarted) return true;
    // Started ahead of the join, which has to go out through it.
    ZelCsEpmpClientStart(&client->epmpClient);
    ZelTimerStart(&client->heartbeatTimer, ZEL_CSEPCLIENT_TIMER_PERIOD);
    if (client->connectToManager) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s started, connecting to TesmoManager and sending Join.",
                           EpId(client));
        JoinStart(client, true);
    } else {
        client->state = ZELCSEPCLIENT_State_WaitConnect;
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s started, waiting for TesmoManager to connect.",
                           EpId(client));
    }
    return true;
}

// Can be repeated, and also marks a client that was never started as Stopped, after which Start no
// longer starts it.
ZelBool ZelCsEpClientStop(ZelCsEpClient *client)
{
    if (client == nullptr) return true;
    if (OnOwnThread(client, "Stop")) return false;
    ZelMutexLock(&client->mutex);
    const ZelCsEpClientState old = client->state;
    // Set before anything is shut down, so that a Restart waiting in its disconnect sees it and
    // gives up, and Answer rejects commands from here on.
    client->state = ZELCSEPCLIENT_State_Stopped;
    // Released before the timer and the EPMP client are stopped: a handler still running may need
    // the mutex, and waiting for it with the mutex held could block for good.
    ZelMutexUnlock(&client->mutex);
    if (old == ZELCSEPCLIENT_State_NotStarted || old == ZELCSEPCLIENT_State_Stopped) return true;
    ZelTimerStop(&client->heartbeatTimer);
    ZelCsEpmpClientStop(&client->epmpClient);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s stopped", EpId(client));
    return true;
}

// A null address turns the client from joining to waiting for the manager. True means the address
// was taken, not that the manager has been reached; that shows later in the status.
ZelBool ZelCsEpClientChangeTmAddress(ZelCsEpClient *client, const ZelString *tmId, const ZelString *tmAddress)
{
    if (client == nullptr) return false;
    if (OnOwnThread(client, "ChangeTmAddress")) return false;
    zel::MutexLock lock(&client->mutex);
    // On failure the function returns before connectToManager or the state is touched, so the
    // current connection goes on.
    if (!ZelCsEpmpClientChangeTmAddress(&client->epmpClient, tmId, tmAddress)) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s: TM %s address change to %s failed in EPMP Client.",
                           EpId(client), Text(tmId), Text(tmAddress));
        return false;
    }
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s: TM %s address change to %s", EpId(client), Text(tmId),
                       Text(tmAddress));
    client->connectToManager = tmAddress != nullptr;
    // Gives up the mutex for a while, so it comes last, with the new mode already stored. A client
    // not yet started is left as it is.
    Restart(client, true);
    return true;
}

// Works like ZelCsEpClientChangeTmAddress, including the null address and the restart, but passes
// the certificate authorities, certificate, key and TLS choice to the EPMP client.
ZelBool ZelCsEpClientChangeTmAddressSecure(ZelCsEpClient *client, const ZelString *tmId, const ZelString *tmAddress,
                                           const ZelString *caList, const ZelString *cert, const ZelString *privateKey,
                                           const ZelString *keyPassword, ZelBool tls12Only)
{
    if (client == nullptr) return false;
    if (OnOwnThread(client, "ChangeTmAddressSecure")) return false;
    zel::MutexLock lock(&client->mutex);
    if (!ZelCsEpmpClientChangeTmAddressSecure(&client->epmpClient, tmId, tmAddress, caList, cert, privateKey,
                                              keyPassword, tls12Only)) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s: TM %s secure address change to %s failed in EPMP Client.",
                           EpId(client), Text(tmId), Text(tmAddress));
        return false;
    }
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s: TM %s secure address change to %s", EpId(client), Text(tmId),
                       Text(tmAddress));
    client->connectToManager = tmAddress != nullptr;
    Restart(client, true);
    return true;
}

// Returns false only if the exit was not allowed or the client is null. A failed send still
// returns true, and the owner learns of it through the ExitFailed status.
ZelBool ZelCsEpClientExit(ZelCsEpClient *client)
{
    if (client == nullptr) return false;
    zel::MutexLock lock(&client->mutex);
    if (client->state != ZELCSEPCLIENT_State_WaitStartUpdating && client->state != ZELCSEPCLIENT_State_Running) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s TM Exit send not allowed.", EpId(client));
        return false;
    }
    if (ZelCsEpmpClientSendExit(&client->epmpClient, nullptr)) {
        // The mutex is held over the send and this change, so another thread that takes it can't
        // find an Exit sent with the state still Running.
        client->state = ZELCSEPCLIENT_State_WaitExitAck;
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s Exit sent.", EpId(client));
    } else {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_WARNING, "EpClient %s Exit could not be sent.", EpId(client));
        // Set before ChangeStatus so the callback reports ExitFailed along with Idle.
        client->state = ZELCSEPCLIENT_State_Idle;
        ChangeStatus(client, ZELCSEPCLIENT_Status_ExitFailed);
    }
    return true;
}

ZelBool ZelCsEpClientSendEndpointChanged(ZelCsEpClient *client, void *userArg, const ZelString *conferenceId,
                                         const ZelString *routerId, ZelBool ringing, ZelCsEpClientLastRing lastRing,
                                         ZelBool alerting, ZelCsEpClientLastAlert lastAlert)
{
    if (client == nullptr) return false;
    zel::MutexLock lock(&client->mutex);
    // Stricter than ZelCsEpClientSendAppEvent, which is also allowed in WaitStartUpdating.
    if (client->state != ZELCSEPCLIENT_State_Running) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s TM EndpointChanged send not allowed.", EpId(client));
        return false;
    }
    // The two reasons are cast by value, so the client's enumerations must keep the same numbering
    // as the parser's.
    const ZelBool sent = ZelCsEpmpClientSendEndpointChanged(&client->epmpClient, userArg, conferenceId, routerId,
                                                            ringing, ZelCsEpmpParserLastRingReasonType(lastRing),
                                                            alerting, ZelCsEpmpParserLastAlertReasonType(lastAlert));
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s EndpointChanged send %s.", EpId(client),
                       sent ? "successful" : "FAILED");
    return sent;
}

ZelBool ZelCsEpClientSendAppEvent(ZelCsEpClient *client, void *userArg, const ZelDataBuffer *eventData)
{
    if (client == nullptr || eventData == nullptr) return false;
    zel::MutexLock lock(&client->mutex);
    if (client->state != ZELCSEPCLIENT_State_WaitStartUpdating && client->state != ZELCSEPCLIENT_State_Running) {
        ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_ERROR, "EpClient %s TM AppEvent send not allowed.", EpId(client));
        return false;
    }
    const ZelBool sent = ZelCsEpmpClientSendAppEvent(&client->epmpClient, userArg, eventData);
    ZEL_CSEPCLIENT_LOG(ZEL_LOGLEVEL_INFO, "EpClient %s AppEvent send %s.", EpId(client), sent ? "successful" : "FAILED");
    return sent;
}

// Status and state are read under one lock, so they belong to the same moment. For a null client
// the result is InternalError and *state is not written.
ZelCsEpClientStatus ZelCsEpClientGetStatus(ZelCsEpClient *client, ZelCsEpClientState *state)
{
    if (client == nullptr) return ZELCSEPCLIENT_Status_InternalError;
    zel::MutexLock lock(&client->mutex);
    if (state != nullptr) *state = client->state;
    return client->status;
}

// Returns null, leaving out unchanged, as long as the client has no participant id. The lock keeps
// the id from changing while it is assigned.
ZelString *ZelCsEpClientGetParticipantId(ZelCsEpClient *client, ZelString *out)
{
    if (client == nullptr || out == nullptr) return nullptr;
    zel::MutexLock lock(&client->mutex);
    if (client->participantId == nullptr) return nullptr;
    return ZelStringAssign(out, client->participantId);
}

// Rejection by the owner and a client that has left Running are both handled in Answer; this only
// supplies the name for the log and the send function, as do the two functions below.
ZelBool ZelCsEpClientJoinConfResponse(ZelCsEpClient *client, const ZelCsEpmpClientCommandRef *command, ZelBool accept)
{
    return Answer(client, command, accept, "JoinConf", ZelCsEpmpClientJoinConfResponse);
}

ZelBool ZelCsEpClientStartRingResponse(ZelCsEpClient *client, const ZelCsEpmpClientCommandRef *command, ZelBool accept)
{
    return Answer(client, command, accept, "StartRing", ZelCsEpmpClientStartRingResponse);
}

ZelBool ZelCsEpClientStartAlertResponse(ZelCsEpClient *client, const ZelCsEpmpClientCommandRef *command, ZelBool accept)
{
    return Answer(client, command, accept, "StartAlert", ZelCsEpmpClientStartAlertResponse);
}

} // extern "C"
