// The user module of the library's table: the client core, which brings up the transports,
// RTP, the rate shaper, the media payloads, the packet cache, audio and the resource manager;
// then the XMPP and portal plug-ins; and the teardown threads of the users whose destruction
// could not run where their last handle went, which the module's end waits for.
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "Client/ZelClient.h"
#include "Os/ZelInitTableProbe.h"
#include "Portal/PlugIn/ZelPortalPlugInModule.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"

namespace {

constexpr ZelInitTableEntry kTable[] = {
    {ZelClientInitialize, ZelClientUninitialize},
    {ZelXmppInitialize, ZelXmppUninitialize},
    {ZelPortalPlugInInitialize, ZelPortalPlugInUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
ZelInt gInitCount = 0;

// The deferred destructions still running, under their mutex; the last to end wakes the waiters.
std::mutex gDeferredMutex;
std::condition_variable gDeferredEnded;
int gDeferred = 0;
// Set on a teardown thread for its whole life.
thread_local bool tTearingDown = false;

void EndDeferred()
{
    std::lock_guard<std::mutex> lock(gDeferredMutex);
    // Notified under the lock: a waiter that wakes may end the module right after.
    if (--gDeferred == 0) gDeferredEnded.notify_all();
}

} // namespace

extern "C" {

ZelBool TesmoUserInitializeModule_(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void TesmoUserUninitializeModule_(void)
{
    // A deferred destruction may still be finishing (its endpoint, and with it the library's
    // count, already gone): nothing of it may run past the module.
    TesmoUserWaitForDeferredDestructions_();
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

} // extern "C"

ZelBool TesmoUserDeferDestruction_(void (*destroy)(void *, ZelAllocator *), void *object, ZelAllocator *allocator)
{
    {
        std::lock_guard<std::mutex> lock(gDeferredMutex);
        ++gDeferred;
    }
    // Never left behind: every wait below holds until its last step is done, and the library's
    // end joins the thread.
    if (TesmoClientStartTeardownThread_([destroy, object, allocator] {
            tTearingDown = true;
            destroy(object, allocator);
            EndDeferred();
        }))
        return true;
    EndDeferred();
    ZEL_LOG_ERROR(tesmoClientLogCategory, "TesmoClient/TesmoUser", "No teardown thread could be started");
    return false;
}

void TesmoUserWaitForDeferredDestructions_(void)
{
    if (tTearingDown) return;
    std::unique_lock<std::mutex> lock(gDeferredMutex);
    gDeferredEnded.wait(lock, [] { return gDeferred == 0; });
}
