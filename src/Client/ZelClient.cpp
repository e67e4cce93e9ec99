#include "Client/ZelClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "Audio/Common/ZelAudio.h"
#include "Client/ZelClientModuleInternal.h"
#include "Client/ZelResourceManager.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "Client/ZelClientSender.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelOs.h"
#include "PacketCache/ZelRtpPacketCache.h"
#include "RateShaper/ZelRateShaperModule.h"
#include "Rtp/ZelRtpModule.h"
#include "Signaling/ZelSource.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelUtils.h"

extern "C" {

ZelInt zelClientLogCategory = -1;
ZelInt zelClientSenderLogCategory = -1;
ZelInt zelClientReceiverLogCategory = -1;
ZelInt zelClientBwLogCategory = -1;
ZelInt zelClientBitRateLogCategory = -1;
ZelInt zelClientBitRateDebugLogCategory = -1;
ZelInt zelCodecNegotiationLogCategory = -1;

} // extern "C"

namespace {

constexpr zel::client::LogCategory kCategories[] = {
    {&zelClientLogCategory, "ZelClient", "General client library logging"},
    {&zelClientSenderLogCategory, "ZelClientSender", "Codec-independent aspects of media transmission"},
    {&zelClientReceiverLogCategory, "ZelClientReceiver", "Codec-independent aspects of media reception"},
    {&zelClientBwLogCategory, "ZelClientBw", "Bandwidth allocation for different connections"},
    {&zelClientBitRateLogCategory, "ZelClientBitRate", "Bit rate setting for individual sources"},
    {&zelClientBitRateDebugLogCategory, "ZelClientBitRateDebug", "Debug info about bit rate setting for individual sources"},
    {&zelCodecNegotiationLogCategory, "ZelCodecNegotiation", "Codec negotiation"},
};

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelRtpInitialize, ZelRtpUninitialize},
    {ZelSignalingInitialize, ZelSignalingUninitialize},
    {ZelRateShaperInitialize, ZelRateShaperUninitialize},
    {ZelMediaPayloadInitialize, ZelMediaPayloadUninitialize},
    {ZelPacketCacheInitialize, ZelPacketCacheUninitialize},
    {ZelAudioInitialize, ZelAudioUninitialize},
    {ZelResourceManagerInitialize, ZelResourceManagerUninitialize},
    {ZelClientPlugInHostInstall_, ZelClientPlugInHostUninstall_},
    {ZelClientRegisterLogCategories_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

zel::client::CountedModule gModule{kRun.data(), ZelUint(kRun.size()), kCategories};

// The teardown threads, each with whether it has done its last step; never destroyed: a
// teardown thread may end while the process runs its exit destructors.
struct TeardownThread {
    std::thread thread;
    bool done = false;
};
std::mutex &gTeardownMutex = *new std::mutex;
std::list<TeardownThread> &gTeardownThreads = *new std::list<TeardownThread>;
std::condition_variable &gTeardownDone = *new std::condition_variable;
// How long the library's end waits for a teardown thread: each ends within milliseconds once
// what it waits for is down; one that does not is left running, and said so.
constexpr auto kTeardownBound = std::chrono::seconds(30);
std::atomic<void (*)()> gTeardownEndHook{nullptr};

// The deferred destructions still running, under their mutex; the last to end wakes the waiters.
std::mutex &gDeferredMutex = *new std::mutex;
std::condition_variable &gDeferredEnded = *new std::condition_variable;
int gDeferred = 0;
// Set on a teardown thread for its whole life.
thread_local bool tTearingDown = false;

void EndDeferred()
{
    std::lock_guard<std::mutex> lock(gDeferredMutex);
    // Notified under the lock: a waiter that wakes may end the module right after.
    if (--gDeferred == 0) gDeferredEnded.notify_all();
}

// At the process's exit (or the library's unloading) the teardown threads that are done are
// joined and any other is let go, so that none is left unjoined behind the program.
void ReapTeardownThreadsAtExit()
{
    std::list<TeardownThread> finished;
    {
        std::lock_guard<std::mutex> lock(gTeardownMutex);
        for (auto it = gTeardownThreads.begin(); it != gTeardownThreads.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), gTeardownThreads, it);
            else if (it->thread.joinable()) it->thread.detach();
            it = next;
        }
    }
    for (TeardownThread &t : finished)
        if (t.thread.joinable()) t.thread.join();
}

} // namespace

extern "C" {

ZelBool ZelClientRegisterLogCategories_(void) { return zel::client::RegisterCategories(kCategories); }

ZelBool ZelClientInitialize(void) { return gModule.Initialize(); }

void ZelClientUninitialize(void)
{
    // A destruction handed to a teardown thread (a call whose last handle went inside one of its
    // own media callbacks) still uses the layers below: it ends before they go.
    if (gModule.count == 1) ZelClientWaitForDeferredDestructions_();
    gModule.Uninitialize();
}

} // extern "C"

bool ZelClientStartTeardownThread_(std::function<void()> work)
{
    static const bool reaped = std::atexit(ReapTeardownThreadsAtExit) == 0;
    (void)reaped;
    std::list<TeardownThread> finished;
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(gTeardownMutex);
        // Those that are past their last step are joined here, outside the lock, so that the
        // list holds only what may still run.
        for (auto it = gTeardownThreads.begin(); it != gTeardownThreads.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), gTeardownThreads, it);
            it = next;
        }
        TeardownThread *slot = nullptr;
        try {
            slot = &gTeardownThreads.emplace_back();
            slot->thread = std::thread([slot, work = std::move(work)] {
                work();
                if (void (*hook)() = gTeardownEndHook.load()) hook();
                std::lock_guard<std::mutex> done(gTeardownMutex);
                slot->done = true;
                gTeardownDone.notify_all();
            });
            started = true;
        } catch (const std::system_error &) {
        } catch (const std::bad_alloc &) {
        }
        // A slot without its thread would be waited for in vain.
        if (!started && slot != nullptr) gTeardownThreads.pop_back();
    }
    for (TeardownThread &t : finished)
        if (t.thread.joinable()) t.thread.join();
    return started;
}

void ZelClientJoinTeardownThreads_()
{
    std::list<TeardownThread> all;
    bool left = false;
    {
        std::unique_lock<std::mutex> lock(gTeardownMutex);
        const auto others = [] {
            for (const TeardownThread &t : gTeardownThreads)
                if (!t.done && t.thread.get_id() != std::this_thread::get_id()) return false;
            return true;
        };
        left = !gTeardownDone.wait_for(lock, kTeardownBound, others);
        for (auto it = gTeardownThreads.begin(); it != gTeardownThreads.end();) {
            auto next = std::next(it);
            if (it->done) all.splice(all.end(), gTeardownThreads, it);
            it = next;
        }
    }
    if (left) ZEL_LOG_ERROR(zelClientLogCategory, "Client/ZelClient", "A teardown thread has not ended: it is left running");
    for (TeardownThread &t : all)
        if (t.thread.joinable()) t.thread.join();
}

void ZelClientSetTeardownThreadEndHook_(void (*hook)()) { gTeardownEndHook.store(hook); }

ZelBool ZelClientDeferDestruction_(void (*destroy)(void *, ZelAllocator *), void *object, ZelAllocator *allocator)
{
    {
        std::lock_guard<std::mutex> lock(gDeferredMutex);
        ++gDeferred;
    }
    // Never left behind: every wait below holds until its last step is done, and the library's
    // end joins the thread.
    if (ZelClientStartTeardownThread_([destroy, object, allocator] {
            tTearingDown = true;
            destroy(object, allocator);
            EndDeferred();
        }))
        return true;
    EndDeferred();
    ZEL_LOG_ERROR(zelClientLogCategory, "Client/ZelClient", "No teardown thread could be started");
    return false;
}

void ZelClientWaitForDeferredDestructions_(void)
{
    if (tTearingDown) return;
    std::unique_lock<std::mutex> lock(gDeferredMutex);
    gDeferredEnded.wait(lock, [] { return gDeferred == 0; });
}
