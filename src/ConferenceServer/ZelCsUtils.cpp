/*
 * Brings the shared conference-server services up and down through ordered, counted initialisation
 * tables, and builds the socket-engine and timer helpers on the layers below. The module table
 * takes in the utilities, whose own table ends with the OpenSSL set-up. The utilities and OpenSSL
 * each keep a process-wide count, so the first user sets up and the last one tears down. The
 * engine helper pairs a socket engine with one thread that runs it until a shared stop flag is
 * set.
 */
#include "ConferenceServer/ZelCsUtils.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtils.h"

#ifndef ZEL_CS_VERSION
#error "ZEL_CS_VERSION names the library's version (set by the build)"
#endif

namespace {

ZelInt gInitCount = 0;
ZelInt gLogCategory = -1;
ZelString gVersion;
// True only while gVersion holds a constructed string; it guards both the destruction and the
// getter.
ZelBool gVersionBuilt = false;
ZelInt gOpenSslCount = 0;

// The table's clean-up entry returns nothing, so this drops the remaining count.
void OpenSslUninitializeEntry() { (void)ZelCsUtilsOpenSslUninitialize(); }

// The OpenSSL entry follows Os because its set-up registers a thread-exit callback with that
// layer.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCsUtilsOpenSslInitialize, OpenSslUninitializeEntry},
};

} // namespace

extern "C" {

ZelBool ZelCsUtilsInitialize(void)
{
    if (!ZelInitTableInitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &gInitCount)) return false;
    // The table call has already raised the count: the first user sees 1 and builds the string, a
    // second sees 2 and finds it ready.
    if (gInitCount != 1) return true;
    gLogCategory = ZelLogRegisterCategory("ZelCsUtils", "Conference Server Utils");
    if (ZelStringConstructCStr(&gVersion, ZEL_CS_VERSION, ZelAllocatorGetDefault()) == nullptr) {
        // Gives back the count taken above, so a failed call must not be paired with an
        // uninitialise.
        ZelInitTableUninitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &gInitCount);
        return false;
    }
    gVersionBuilt = true;
    return true;
}

void ZelCsUtilsUninitialize(void)
{
    // Tested before the table lowers the count: with two users the first call sees 2 and keeps the
    // string. The last sees 1 and destroys it while the lower layers are still up.
    if (gInitCount == 1 && gVersionBuilt) {
        ZelStringDestruct(&gVersion);
        gVersionBuilt = false;
    }
    ZelInitTableUninitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &gInitCount);
}

ZelInt ZelCsUtilsGetLogCategory(void) { return gLogCategory; }

const ZelString *ZelCsUtilsGetVersion(void) { return gVersionBuilt ? &gVersion : nullptr; }

const char *ZelCsUtilsGetOpenSslVersion(void) { return OpenSSL_version(OPENSSL_VERSION); }

ZelBool ZelCsUtilsIsFipsMode(void) { return false; }

void ZelCsUtilsOpenSslThreadExit(ZelThread *, void *) { OPENSSL_thread_stop(); }

ZelBool ZelCsUtilsOpenSslInitialize(void)
{
    if (gOpenSslCount > 0) {
        ++gOpenSslCount;
        return true;
    }
    // The hook goes in first, so a failed OpenSSL start has only the hook to take back; the count
    // rises once both have worked.
    if (!ZelThreadAddExitCallback(&ZelCsUtilsOpenSslThreadExit, nullptr)) return false;
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        ZelThreadRemoveExitCallback(&ZelCsUtilsOpenSslThreadExit, nullptr);
        return false;
    }
    ++gOpenSslCount;
    return true;
}

ZelInt ZelCsUtilsOpenSslUninitialize(void)
{
    // A surplus call ends here, so the count never goes negative.
    if (gOpenSslCount == 0) return 0;
    if (--gOpenSslCount > 0) return gOpenSslCount;
    // OpenSSL's global state stays: it cleans itself up at process exit, and releasing it earlier
    // would break any other user of the library in this process.
    ZelThreadRemoveExitCallback(&ZelCsUtilsOpenSslThreadExit, nullptr);
    return 0;
}

ZelInt ZelCsUtilsOpenSslGetCount_(void) { return gOpenSslCount; }

ZelInt32 ZelCsSocketEngineThread(ZelThread *, void *data)
{
    auto *engine = static_cast<ZelCsSocketEngine *>(data);
    // The wait below has no time limit, so the flag is read only between rounds and a stop has to
    // wake the engine.
    while (!__atomic_load_n(&engine->stop, __ATOMIC_ACQUIRE)) {
        if (ZelSocketEngineExecute(&engine->engine, ZEL_TIME_INFINITE) == ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed) break;
    }
    return 0;
}

ZelBool ZelCsSocketEngineConstruct(ZelCsSocketEngine *engine, const char *name, ZelInt32 priority)
{
    if (engine == nullptr) return false;
    if (ZelSocketEngineConstruct(&engine->engine, ZelAllocatorGetDefault()) == nullptr) return false;
    // Must be set before the thread starts, because the thread reads it at once.
    __atomic_store_n(&engine->stop, false, __ATOMIC_RELEASE);
    if (ZelThreadConstruct(&engine->thread, name, priority, 0, &ZelCsSocketEngineThread, engine) == nullptr) {
        ZelSocketEngineDestruct(&engine->engine);
        return false;
    }
    if (!ZelThreadStart(&engine->thread)) {
        ZelThreadDestruct(&engine->thread);
        ZelSocketEngineDestruct(&engine->engine);
        return false;
    }
    return true;
}

// The flag must be set before the wake-up, or the thread could wake, read false and wait again,
// leaving the join stuck. The flag also makes a later call skip a second join. The engine's own
// thread must not call this, as it would join itself.
void ZelCsSocketEngineStop(ZelCsSocketEngine *engine)
{
    if (__atomic_load_n(&engine->stop, __ATOMIC_ACQUIRE)) return;
    __atomic_store_n(&engine->stop, true, __ATOMIC_RELEASE);
    ZelSocketEngineUserWakeup(&engine->engine);
    ZelThreadJoin(&engine->thread);
    ZelThreadDestruct(&engine->thread);
}

void ZelCsSocketEngineDestruct(ZelCsSocketEngine *engine)
{
    // The thread must be joined before the engine goes, since it may be executing inside it.
    ZelCsSocketEngineStop(engine);
    ZelSocketEngineDestruct(&engine->engine);
}

ZelSocketEngine *ZelCsSocketEngineGetSocketEngine(ZelCsSocketEngine *engine) { return &engine->engine; }

ZelCsTimer *ZelCsTimerCreate(ZelTimerCallback callback, void *data, ZelTimerManager *timerManager,
                             ZelAllocator *allocator)
{
    if (callback == nullptr || timerManager == nullptr || allocator == nullptr) return nullptr;
    auto *timer = static_cast<ZelCsTimer *>(ZelAllocatorAllocate(allocator, sizeof(ZelCsTimer)));
    if (timer == nullptr) return nullptr;
    timer->allocator = allocator;
    if (ZelTimerConstruct(&timer->timer, callback, data, timerManager) == nullptr) {
        ZelAllocatorDeallocate(allocator, timer, sizeof(ZelCsTimer));
        return nullptr;
    }
    return timer;
}

void ZelCsTimerDestroy(ZelCsTimer *timer)
{
    if (timer == nullptr) return;
    // Read out first, because the record being freed holds its own allocator.
    ZelAllocator *allocator = timer->allocator;
    ZelTimerDestruct(&timer->timer);
    ZelAllocatorDeallocate(allocator, timer, sizeof(ZelCsTimer));
}

namespace {
// The first three entries also stand in the utilities' table, so their initialisers must bear
// nested calls.
constexpr ZelInitTableEntry kModuleTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
};
} // namespace

ZelBool ZelCsModuleInitialize(ZelInt *initCount)
{
    return ZelInitTableInitializeEx(kModuleTable, ZEL_ARRAY_COUNT(kModuleTable), initCount);
}

void ZelCsModuleUninitialize(ZelInt *initCount) { ZelInitTableUninitializeEx(kModuleTable, ZEL_ARRAY_COUNT(kModuleTable), initCount); }

} // extern "C"
