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

// A virtual machine in the process (a Java VM above all) takes SIGSEGV for faults of its own
// making (null checks, safepoint polls, stack banging) and resumes the faulting code. An earlier
// handler that takes the details (SA_SIGINFO) therefore sees a fault of the processor first,
// with its original details: when it returns the fault was its own and nothing is reported; a
// fault it does not own it reports and ends itself. A signal sent by a program (raise, kill)
// is no such fault: it is reported as before.
static void OnSignalInfo(int signal, siginfo_t *info, void *context)
{
    const bool fault = info != nullptr && info->si_code > 0;
    if (fault && g_previousKept.load(std::memory_order_acquire) && (g_previous.sa_flags & SA_SIGINFO) != 0 &&
        g_previous.sa_sigaction != nullptr && g_previous.sa_sigaction != OnSignalInfo) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    ZelSignalHandlerOnSignal_(signal);
}

ZelBool ZelSignalHandlerInstall(ZelSignalHandlerCallback callback)
{
    struct sigaction action = {};
    action.sa_sigaction = OnSignalInfo;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    g_callback.store(callback, std::memory_order_release);
    struct sigaction previous = {};
    if (sigaction(SIGSEGV, &action, &previous) == -1) return false;
    // Keep what was there before us, once: a later installation would only find our own.
    const bool ours = (previous.sa_flags & SA_SIGINFO) != 0 ? previous.sa_sigaction == OnSignalInfo
                                                            : previous.sa_handler == ZelSignalHandlerOnSignal_;
    if (!g_previousKept.load(std::memory_order_acquire) && !ours) {
        g_previous = previous;
        g_previousKept.store(true, std::memory_order_release);
    }
    return true;
}

} // extern "C"
