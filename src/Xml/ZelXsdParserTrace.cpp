/*
 * Holds one process-wide hook and its context, and passes reported callback names to it.
 */
#include "Xml/ZelXsdParserTrace.h"

#include <atomic>

namespace {
std::atomic<ZelXsdTraceHook> g_hook{nullptr};
std::atomic<void *> g_context{nullptr};
} // namespace

extern "C" ZelXsdTraceHook ZelXsdSetTraceHook(ZelXsdTraceHook hook, void *context)
{
    // Stored before the exchange publishes the hook, so a thread that acquires the new hook also
    // sees its context.
    g_context.store(context, std::memory_order_relaxed);
    return g_hook.exchange(hook, std::memory_order_acq_rel);
}

extern "C" void ZelXsdTraceCallback(const char *callback)
{
    ZelXsdTraceHook hook = g_hook.load(std::memory_order_acquire);
    if (hook != nullptr) hook(callback, g_context.load(std::memory_order_relaxed));
}
