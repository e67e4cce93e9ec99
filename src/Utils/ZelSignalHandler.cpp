#include "Utils/ZelSignalHandler.h"

#include <atomic>
#include <csignal>

#include "Utils/ZelStdCLib.h"

namespace {

// Everything the handler touches is static and lock-free: it allocates nothing and takes no
// lock, since it may interrupt any code, the allocator included.
std::atomic<ZelSignalHandlerCallback> g_callback{nullptr};
// Cleared by the one thread that makes the report; a fault on a second thread meanwhile
// finds it clear and goes straight to the previous action.
std::atomic<bool> g_reportPending{true};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<ZelSignalHandlerCallback>::is_always_lock_free);

// The action that was in place before the first installation (the default one unless some
// other component, such as a platform crash reporter, had installed its own).
struct sigaction g_previous;
std::atomic<bool> g_previousKept{false};

constexpr ZelSizeT kReportSize = 10000;

} // namespace

extern "C" {

void ZelSignalHandlerOnSignal_(int signal)
{
    const ZelSignalHandlerCallback callback = g_callback.load(std::memory_order_acquire);
    if (callback != nullptr && g_reportPending.exchange(false, std::memory_order_acq_rel)) {
        char text[kReportSize];
        if (ZelGetStackTrace(text, sizeof text, 50, 1, "\n") == text) callback(text);
    }
    // Put the earlier action back and raise again: the signal stays blocked until this handler
    // returns and is then delivered to that action (for the default one, ending the process).
    if (g_previousKept.load(std::memory_order_acquire)) {
        sigaction(signal, &g_previous, nullptr);
    } else {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(signal, &dfl, nullptr);
    }
    raise(signal);
}

ZelBool ZelSignalHandlerInstall(ZelSignalHandlerCallback callback)
{
    struct sigaction action = {};
    action.sa_handler = ZelSignalHandlerOnSignal_;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    g_callback.store(callback, std::memory_order_release);
    struct sigaction previous = {};
    if (sigaction(SIGSEGV, &action, &previous) == -1) return false;
    // Keep what was there before us, once: a later installation would only find our own.
    if (!g_previousKept.load(std::memory_order_acquire) && previous.sa_handler != ZelSignalHandlerOnSignal_) {
        g_previous = previous;
        g_previousKept.store(true, std::memory_order_release);
    }
    return true;
}

} // extern "C"
