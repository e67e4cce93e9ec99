// The library's initialisation: one walk over the table of the library's eighteen modules,
// counted, and the library-wide texts and options that the API module keeps; the endpoint
// object, its construction and teardown, and the work it queues on its own thread.
#include "TesmoClient/TesmoEndpoint.h"
#include "Client/ZelClient.h"

#include <atomic>
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <type_traits>
#include <vector>

#include "Client/ZelUser.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyTransport.h"
#include "DeviceManager/ZelDeviceManager.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "ProtocolStack/ZelPacketLog.h"
#include "Utils/ZelText.h"
#include "Os/ZelOs.h"
#include "Os/ZelProcessor.h"
#include "Os/ZelTime.h"
#include "Os/ZelThread.h"
#include "Transport/ZelNetworkInterface.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/ZelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexPlugIn.h"
#include "Samples/AudioPluginSamples/ZelL16PlugIn.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoLocalSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoLocalMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoLocalWindowShareInternal.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoEndpointNetworkInterfaces.h"
#include "TesmoClient/Internal/TesmoNetworkInterfaceInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/TesmoCall.h"
#include "Ui/ZelUi.h"
#include "Utils/ZelUtils.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInRules.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"

namespace {

constexpr ZelInitTableEntry kTable[] = {
    {ZelOsInitialize, ZelOsUninitialize},
    {TesmoEndpointPlatformInitialize_, TesmoEndpointPlatformUninitialize_},
    {ZelUiInitialize, ZelUiUninitialize},
    {ZelDeviceManagerInitialize, ZelDeviceManagerUninitialize},
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {TesmoConnectorInitializeLog_, TesmoConnectorUninitializeLog_},
    {TesmoUserInitializeModule_, TesmoUserUninitializeModule_},
    {TesmoLocalRendererInitialize, TesmoLocalRendererUninitialize},
    {ZelVp9SvcPlugInInitialize, ZelVp9SvcPlugInUninitialize},
    {ZelVp8PlugInInitialize, ZelVp8PlugInUninitialize},
    {ZelH264SvcPlugInInitialize, ZelH264SvcPlugInUninitialize},
    {ZelOpusPlugInInitialize, ZelOpusPlugInUninitialize},
    {ZelSpeexPlugInInitialize, ZelSpeexPlugInUninitialize},
    {ZelRedPlugInInitialize, ZelRedPlugInUninitialize},
    {ZelL16PlugInInitialize, ZelL16PlugInUninitialize},
    {TesmoTransportInitializeModule_, TesmoTransportUninitializeModule_},
    {TesmoClientInitializeModule_, TesmoClientUninitializeModule_},
};
static_assert(std::size(kTable) == 18);
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;
// The count and the walks it starts: an endpoint's destruction may drop its count on a teardown
// thread while the application initialises on its own. Recursive: a module's step may itself
// end an endpoint.
std::recursive_mutex gInitMutex;

// The application's own initialisations (the public call's), apart from the endpoints' counts.
ZelInt gApplicationCount = 0; // under gInitMutex

// How long the application's last uninitialise waits for the library's objects to end, which a
// correct program has let go of (they end in milliseconds once their last handle is gone).
constexpr ZelTime kLiveObjectsBound = 10LL * 1000 * 1000 * 1000;
std::atomic<ZelTime> gLiveObjectsBound{kLiveObjectsBound}; // a test may shorten it

// The endpoint records that are alive, for the application's last uninitialise: a record leaves
// the list first thing in its destruction, so a listed one can be locked through its weak self.
// Never destroyed: a user let go of on a library thread is destroyed on a teardown thread of
// its own, which may still release its endpoint while the process runs its exit destructors.
std::mutex gEndpointsMutex;
std::vector<TesmoEndpointImpl *> &gEndpoints = *new std::vector<TesmoEndpointImpl *>; // under gEndpointsMutex

void ListEndpoint(TesmoEndpointImpl *e)
{
    std::lock_guard<std::mutex> lock(gEndpointsMutex);
    try {
        gEndpoints.push_back(e);
    } catch (const std::bad_alloc &) {
        // Unlisted: its calls are not ended at the library's end; it works all the same.
    }
}

void UnlistEndpoint(TesmoEndpointImpl *e)
{
    std::lock_guard<std::mutex> lock(gEndpointsMutex);
    for (auto it = gEndpoints.begin(); it != gEndpoints.end(); ++it)
        if (*it == e) {
            gEndpoints.erase(it);
            return;
        }
}

// The application's last uninitialise ends every call still under way: a call and its peer
// participant hold each other until the call ends, and the call holds its user, the user its
// endpoint, so a call let go of mid-call would keep them all, and their threads calling back,
// past the library's end.
void EndCallsLeftUnderWay()
{
    std::vector<ZelSharedPtr> endpoints;
    {
        std::lock_guard<std::mutex> lock(gEndpointsMutex);
        for (TesmoEndpointImpl *e : gEndpoints) {
            ZelSharedPtr strong;
            if (!tesmo::WeakSelfLock(&e->self, &strong)) continue;
            try {
                endpoints.push_back(strong);
            } catch (const std::bad_alloc &) {
                ZelSharedPtrDestruct(&strong);
            }
        }
    }
    for (ZelSharedPtr &endpoint : endpoints) {
        ZelVector_TesmoObjectHandle users;
        ZelVector_TesmoObjectHandleConstruct(&users, TesmoClientGetAllocator_());
        TesmoEndpointGetUsers_(&endpoint, &users);
        for (ZelSizeT i = 0; i < ZelVector_TesmoObjectHandleSize(&users); ++i) {
            TesmoUser *user = ZelVector_TesmoObjectHandleAt(&users, i);
            ZelVector_TesmoObjectHandle calls;
            ZelVector_TesmoObjectHandleConstruct(&calls, TesmoClientGetAllocator_());
            TesmoUserGetCalls(user, &calls);
            for (ZelSizeT k = 0; k < ZelVector_TesmoObjectHandleSize(&calls); ++k) {
                TesmoCall *call = ZelVector_TesmoObjectHandleAt(&calls, k);
                ZEL_LOG_INFO(tesmoClientLogCategory, "TesmoClient/TesmoEndpoint", "TesmoEndpointUninitialize: ending a call left %s",
                             TesmoCallGetState(call) == TESMO_CALL_Ended ? "with its peer" : "under way");
                TesmoCallEndAtLibraryEnd_(call);
            }
            ZelVector_TesmoObjectHandleDestruct(&calls);
        }
        ZelVector_TesmoObjectHandleDestruct(&users);
        ZelSharedPtrDestruct(&endpoint);
    }
}

bool InitializeTable()
{
    // A peer that closes its socket must not end the application's process.
    signal(SIGPIPE, SIG_IGN);
    std::lock_guard<std::recursive_mutex> lock(gInitMutex);
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void DropInitCount()
{
    std::lock_guard<std::recursive_mutex> lock(gInitMutex);
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}


// Form decoding: "%XY" is the byte 0xXY, "+" a blank. A percent sign that two hexadecimal
// digits do not follow is kept as it stands, so that nothing of the text is lost.
bool FormDecode(const char *text, ZelString *out)
{
    for (const char *p = text; *p != '\0'; ++p) {
        char c = *p;
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && p[1] != '\0' && p[2] != '\0' && zel::text::HexValue(p[1]) >= 0 && zel::text::HexValue(p[2]) >= 0) {
            c = char(zel::text::HexValue(p[1]) * 16 + zel::text::HexValue(p[2]));
            p += 2;
        }
        if (ZelStringAppendChar(out, c) == nullptr) return false;
    }
    return true;
}

} // namespace

extern "C" {

ZelBool TesmoEndpointPlatformInitialize_(void) { return true; }

void TesmoEndpointSetUninitializeWaitLimit_(ZelTime limit) { gLiveObjectsBound.store(limit > 0 ? limit : kLiveObjectsBound); }

void TesmoEndpointPlatformUninitialize_(void) {}

ZelBool TesmoEndpointInitialize(void)
{
    std::lock_guard<std::recursive_mutex> lock(gInitMutex);
    if (!InitializeTable()) return false;
    ++gApplicationCount;
    return true;
}

void TesmoEndpointUninitialize(void)
{
    bool last;
    {
        std::lock_guard<std::recursive_mutex> lock(gInitMutex);
        last = gApplicationCount > 0 && --gApplicationCount == 0;
    }
    // Not where the ends waited for may themselves be waiting: inside a report, or a work-thread
    // job.
    if (!ZelUserIsRaisingOnThisThread_() && !TesmoAsyncExecutorIsRunningJobOnThisThread_()) {
        // The application's last: the endpoints it let go of end first (calls still under way are
        // hung up, the users that held them stop their services on the endpoints' work threads),
        // so that no library thread calls the application back once this returns.
        if (last) EndCallsLeftUnderWay();
        if (last && !TesmoClientWaitForLiveObjects_(gLiveObjectsBound.load())) {
            // Every object still held is named, so that the program finds the handle it forgot.
            char held[720];
            const std::size_t count = tesmo::RegistryDescribe(held, sizeof held);
            ZEL_LOG_ERROR(tesmoClientLogCategory, "TesmoClient/TesmoEndpoint",
                          "TesmoEndpointUninitialize: %d endpoints or their work threads are still alive (a handle was not let go): "
                          "they may still call back; %zu objects still held: %s",
                          int(TesmoClientGetLiveObjectCount_()), count, count != 0 ? held : "none");
        }
        // A user destroyed on a teardown thread (its last handle went inside a report) is finished
        // before the application's count goes, so that nothing of it runs past the library's end.
        ZelClientWaitForDeferredDestructions_();
        // The threads that finished those ends (a pool's stop, a user's teardown, a microphone's
        // sender that could not join itself) are past their counts: they are joined, so that no
        // library thread is left once this returns.
        if (last) ZelClientJoinTeardownThreads_();
    }
    DropInitCount();
}

ZelBool TesmoEndpointSetExperimentalOptions(const char *options)
{
    ZelJson *current = TesmoClientGetExperimentalOptions_();
    if (options == nullptr || current == nullptr) return false;
    ZelAllocator *allocator = TesmoClientGetAllocator_();
    ZelString text;
    ZelStringConstructDefault(&text, allocator);
    ZelJson parsed;
    bool ok = FormDecode(options, &text) && ZelJsonConstruct(&parsed, ZelStringCStr(&text), allocator) != nullptr;
    if (ok) {
        ok = ZelJsonAssign(current, &parsed) != nullptr;
        ZelJsonDestruct(&parsed);
    }
    if (ok) {
        // A web proxy that asks only for Basic gets the credentials in the clear over a plain
        // connection, and so does anyone on the way: the application may refuse that.
        const ZelJson *refused = ZelJsonObjectGetMember(current, "webProxyBasicRefused");
        ZelCsWebProxySetBasicInClearRefused(refused != nullptr && ZelJsonGetType(refused) == ZEL_JSONTYPE_True);
    }
    if (!ok) ZEL_LOG_WARNING(tesmoClientLogCategory, "TesmoClient/TesmoEndpoint", "TesmoEndpointSetExperimentalOptions invalid options, kept the previous ones");
    ZelStringDestruct(&text);
    return ok;
}

const ZelString *TesmoEndpointGetVersion(void) { return TesmoClientGetVersion_(); }

const ZelString *TesmoEndpointGetBuildTag(void) { return TesmoClientGetBuildTag_(); }

} // extern "C"

ZelInt TesmoEndpointGetInitializationCount_(void) { return gInitCount; }

namespace {

constexpr char kFile[] = "TesmoClient/TesmoEndpoint";
constexpr char kWeakRelease[] = "ZelWeakPtr_TesmoEndpointImplDecWeakCount_";

TesmoEndpointImpl *Impl(const TesmoEndpoint *endpoint) { return static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint)); }

// What construction made, in its order; the teardown and a failed construction release it from
// the last step back.
enum Step {
    kSelf,
    kConsole,
    kFileLogger,
    kLocks,
    kIdentity,
    kNetwork,
    kCodecs,
    kExecutor,
    kDone,
};

void Release(TesmoEndpointImpl *e, Step reached)
{
    if (reached >= kDone) {
        TesmoEndpointRemoteDevicesDestruct_(e);
        ZelList_TesmoUserHandleDestruct(&e->users);
        ZelStringDestruct(&e->statsText);
        TesmoEndpointStatsDestruct(&e->stats);
    }
    if (reached >= kExecutor && !e->disabled) ZelSharedPtrDestruct(&e->executor);
    if (reached >= kCodecs) {
        ZelVector_TesmoCodecVideoDestruct(&e->videoCodecs);
        ZelVector_TesmoCodecAudioDestruct(&e->audioCodecs);
    }
    if (reached >= kNetwork) {
        // Waits for the manager's thread: no callback reaches the endpoint after this.
        ZelNetworkInterfaceManagerStop(&e->networkInterfaceManager);
        ZelNetworkInterfaceManagerDestruct(&e->networkInterfaceManager);
        TesmoEndpointNetworkInterfacesDestruct_(e);
    }
    if (reached >= kIdentity) {
        ZelStringDestruct(&e->applicationTag);
        ZelStringDestruct(&e->endpointId);
        TesmoEndpointIdentityDestruct(&e->identity);
    }
    if (reached >= kLocks) {
        ZelMutexDestruct(&e->mutex);
        ZelMutexDestruct(&e->viewMutex);
        ZelSharedPtrDestruct(&e->networkInterfaceForSignaling);
        ZelSharedPtrDestruct(&e->networkInterfaceForMedia);
        ZelMutexDestruct(&e->microphoneMutex);
    }
    if (reached >= kFileLogger && e->fileLoggerEnabled) TesmoFileLoggerDestruct(&e->fileLogger);
    e->fileLoggerEnabled = false;
    if (reached >= kConsole) TesmoConsoleLoggerDestruct(&e->consoleLogger);
    tesmo::WeakSelfRelease(&e->self, kWeakRelease);
}

bool Locks(TesmoEndpointImpl *e)
{
    if (ZelMutexConstruct(&e->microphoneMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    if (TesmoNetworkInterfaceConstructAny(&e->networkInterfaceForSignaling, e->allocator) != nullptr) {
        if (TesmoNetworkInterfaceConstructAny(&e->networkInterfaceForMedia, e->allocator) != nullptr) {
            if (ZelMutexConstruct(&e->viewMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr) {
                if (ZelMutexConstruct(&e->mutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr) return true;
                ZelMutexDestruct(&e->viewMutex);
            }
            ZelSharedPtrDestruct(&e->networkInterfaceForMedia);
        }
        ZelSharedPtrDestruct(&e->networkInterfaceForSignaling);
    }
    ZelMutexDestruct(&e->microphoneMutex);
    return false;
}

bool Identity(TesmoEndpointImpl *e)
{
    if (TesmoEndpointIdentityConstruct(&e->identity, e->allocator) == nullptr) return false;
    ZelStringConstructDefault(&e->endpointId, e->allocator);
    ZelStringConstructDefault(&e->applicationTag, e->allocator);
    if (TesmoEndpointIdentityGetId(&e->identity, &e->endpointId) && ZelStringLength(&e->endpointId) != 0) return true;
    ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Failed to get endpoint id");
    ZelStringDestruct(&e->applicationTag);
    ZelStringDestruct(&e->endpointId);
    TesmoEndpointIdentityDestruct(&e->identity);
    return false;
}

bool Build(TesmoEndpointImpl *e, TesmoEndpoint *handle, const char *consoleFilter, const char *fileFilter, const char *fileName)
{
    tesmo::MakeWeakSelf(&e->self, handle);
    e->allocator = handle->allocator;
    e->userData = nullptr;
    Step reached = kSelf;
    const auto fail = [&] { return Release(e, reached), false; };
    if (TesmoConsoleLoggerConstruct(&e->consoleLogger, e->allocator) == nullptr) return fail();
    reached = kConsole;
    if (consoleFilter != nullptr && !TesmoLoggerSetFilter(TesmoConsoleLoggerGetLogger(&e->consoleLogger), consoleFilter)) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Invalid console log filter");
        return fail();
    }
    e->fileLoggerEnabled = false;
    e->logEventSinkPresent = false;
    reached = kFileLogger;
    // A file name alone enables nothing: only a filter asks for the file log.
    if (fileFilter != nullptr && fileFilter[0] != '\0' && !TesmoEndpointEnableFileLogger(handle, fileName, fileFilter)) return fail();
    e->debugLoggerPresent = false;
    e->debugEnabled = false;
    if (!Locks(e)) return fail();
    reached = kLocks;
    if (!Identity(e)) return fail();
    reached = kIdentity;
    // The manager's first report may come before construction ends: the list is there for it.
    if (!TesmoEndpointNetworkInterfacesConstruct_(e)) return fail();
    // The manager's monitor is shared by the process and may outlive this endpoint: it lives on
    // the library's allocator, never on one an application gave an endpoint.
    if (ZelNetworkInterfaceManagerConstruct(&e->networkInterfaceManager, TesmoClientGetAllocator_()) == nullptr) {
        TesmoEndpointNetworkInterfacesDestruct_(e);
        return fail();
    }
    if (!ZelNetworkInterfaceManagerImplementationStart(&e->networkInterfaceManager, TesmoEndpointNetworkInterfaceChanged_, &e->networkFeed)) {
        ZelNetworkInterfaceManagerDestruct(&e->networkInterfaceManager);
        TesmoEndpointNetworkInterfacesDestruct_(e);
        return fail();
    }
    reached = kNetwork;
    e->mediaState = 0;
    e->mode = 0;
    ZelVector_TesmoCodecVideoConstruct(&e->videoCodecs, e->allocator);
    ZelVector_TesmoCodecAudioConstruct(&e->audioCodecs, e->allocator);
    TesmoCodecRegisterAll_(&e->videoCodecs, &e->audioCodecs, e->allocator);
    reached = kCodecs;
    e->disabled = false;
    if (TesmoAsyncExecutorConstruct(&e->executor, 1, 1000, e->allocator) == nullptr) return fail();
    reached = kExecutor;
    TesmoEndpointStatsConstruct(&e->stats, e->allocator);
    ZelStringConstructDefault(&e->statsText, e->allocator);
    ZelList_TesmoUserHandleConstruct(&e->users, e->allocator);
    if (!TesmoEndpointRemoteDevicesConstruct_(e)) {
        ZelList_TesmoUserHandleDestruct(&e->users);
        ZelStringDestruct(&e->statsText);
        TesmoEndpointStatsDestruct(&e->stats);
        return fail();
    }
    e->constructed = 1;
    TesmoClientLiveObjectBegins_();
    ListEndpoint(e);
    e->disabled = false;
    TesmoEndpointNetworkInterfacesStart_(e);
    // The statistics as they stand: the record of what was built (kept whether or not the log
    // takes the record).
    const ZelString *stats = TesmoEndpointGetStatsJson(handle);
    // Whole, in as many records as it takes: the statistics are longer than one record.
    ZEL_LOG_PACKET(ZEL_LOGLEVEL_INFO, tesmoClientLogCategory, kFile, std::string(ZelStringCStr(stats), ZelStringLength(stats)));
    return true;
}

void TesmoEndpointImplDestruct(TesmoEndpointImpl *e)
{
    if (!e->constructed) return;
    UnlistEndpoint(e);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointDestruct");
    Release(e, kDone);
    // The count this endpoint held since its construction (the last user may be letting it go
    // on a teardown thread: nothing is waited for here).
    DropInitCount();
    TesmoClientLiveObjectEnds_();
}

// The handle's deleter. An endpoint's end stops its work thread and waits for the job running
// there, which may be a service's stop waiting for the very library thread (a socket thread
// inside a call's report, a timer) whose callback let the last handle go: there it is finished
// on a teardown thread, which the library's end waits for.
void DeleteEndpoint(void *object, ZelAllocator *allocator)
{
    if (ZelThreadGetCurrent() != nullptr && ZelClientDeferDestruction_(tesmo::Delete<TesmoEndpointImpl, TesmoEndpointImplDestruct>, object, allocator))
        return;
    tesmo::Delete<TesmoEndpointImpl, TesmoEndpointImplDestruct>(object, allocator);
}

} // namespace

extern "C" {

TesmoEndpoint *TesmoEndpointConstruct(TesmoEndpoint *endpoint, const void *, ZelInt32, ZelUint32, const char *consoleLogFilter,
                                      const char *fileLogFilter, const char *fileLogName, ZelAllocator *allocator)
{
    // Initialisation ignores SIGPIPE too: a peer that closes its socket must not end the process.
    if (!InitializeTable()) {
        ZelSharedPtrConstructEmpty(endpoint);
        return nullptr;
    }
    TesmoEndpoint *made = tesmo::ConstructObject<TesmoEndpointImpl, TesmoEndpointImplDestruct, DeleteEndpoint>(
        endpoint, allocator, [&](TesmoEndpointImpl *e, ZelSharedPtr *h) { return Build(e, h, consoleLogFilter, fileLogFilter, fileLogName); });
    if (made == nullptr) DropInitCount();
    return made;
}

void TesmoEndpointDisable(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    ZelSharedPtr executor;
    ZelSharedPtrConstructEmpty(&executor);
    {
        zel::MutexLock lock(&e->mutex);
        if (e->disabled) return;
        e->disabled = true;
        // Moved out, so that the pool is not stopped (a wait for its running job) under the lock.
        executor = e->executor;
        ZelSharedPtrConstructEmpty(&e->executor);
    }
    ZelSharedPtrDestruct(&executor);
}

ZelBool TesmoEndpointEnableFileLogger(TesmoEndpoint *endpoint, const char *fileName, const char *filter)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e->fileLoggerEnabled) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "File Logger already enabled");
        return false;
    }
    char path[4096];
    if (fileName != nullptr && fileName[0] != '\0') {
        if (std::snprintf(path, sizeof path, "%s", fileName) >= int(sizeof path)) return false;
    } else {
        char directory[4096];
        if (TesmoAndroidGetCacheDirectory(directory, sizeof directory) == nullptr) return false;
        // A path that would not fit is no path: never a shortened one.
        if (std::snprintf(path, sizeof path, "%s/%s", directory, "TesmoClient.log") >= int(sizeof path)) return false;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointEnableFileLogger %s", path);
    if (TesmoFileLoggerConstruct(&e->fileLogger, path, TesmoClientGetAllocator_()) == nullptr) return false;
    TesmoLogger *logger = TesmoFileLoggerGetLogger(&e->fileLogger);
    if (filter != nullptr && !TesmoLoggerSetFilter(logger, filter))
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Invalid file log filter");
    if (!TesmoLoggerSetLevelAndCategory(logger, "info", "ZelIce", true))
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Failed to set mandatory log level and category");
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointEnableFileLogger file:%s", path);
    e->fileLoggerEnabled = true;
    return true;
}

namespace {

ZelBool Assign(TesmoEndpointImpl *e, ZelSharedPtr *choice, const ZelSharedPtr *networkInterface)
{
    {
        zel::MutexLock lock(&e->mutex);
        ZelSharedPtrAssign(choice, networkInterface);
    }
    // The listeners hear of the choice outside the endpoint mutex (they run under the list's).
    TesmoEndpointNetworkInterfaceSelected_(e, networkInterface,
                                           choice == &e->networkInterfaceForMedia ? TESMO_NETWORKINTERFACETRANSPORTTYPE_Media
                                                                                  : TESMO_NETWORKINTERFACETRANSPORTTYPE_Signaling);
    return true;
}

ZelBool SelectDefault(TesmoEndpointImpl *e, ZelSharedPtr *choice)
{
    TesmoNetworkInterface any;
    if (TesmoNetworkInterfaceConstructAny(&any, e->allocator) == nullptr) return true; // the choice stays
    Assign(e, choice, &any);
    ZelSharedPtrDestruct(&any);
    return true;
}

// No interface is the default one: the endpoint always holds a choice its users can read.
ZelBool Select(TesmoEndpointImpl *e, ZelSharedPtr *choice, const ZelSharedPtr *networkInterface)
{
    return networkInterface != nullptr ? Assign(e, choice, networkInterface) : SelectDefault(e, choice);
}

} // namespace

ZelBool TesmoEndpointSelectNetworkInterfaceForSignaling(TesmoEndpoint *endpoint, const ZelSharedPtr *networkInterface)
{
    return Select(Impl(endpoint), &Impl(endpoint)->networkInterfaceForSignaling, networkInterface);
}

ZelBool TesmoEndpointSelectNetworkInterfaceForMedia(TesmoEndpoint *endpoint, const ZelSharedPtr *networkInterface)
{
    return Select(Impl(endpoint), &Impl(endpoint)->networkInterfaceForMedia, networkInterface);
}

ZelBool TesmoEndpointSelectDefaultNetworkInterfaceForSignaling(TesmoEndpoint *endpoint)
{
    return SelectDefault(Impl(endpoint), &Impl(endpoint)->networkInterfaceForSignaling);
}

ZelBool TesmoEndpointSelectDefaultNetworkInterfaceForMedia(TesmoEndpoint *endpoint)
{
    return SelectDefault(Impl(endpoint), &Impl(endpoint)->networkInterfaceForMedia);
}

const ZelSharedPtr *TesmoEndpointGetNetworkInterfaceForSignaling(const TesmoEndpoint *endpoint)
{
    return &Impl(endpoint)->networkInterfaceForSignaling;
}

const ZelString *TesmoEndpointGetId(const TesmoEndpoint *endpoint) { return &Impl(endpoint)->endpointId; }

ZelBool TesmoEndpointSetApplicationTag(TesmoEndpoint *endpoint, const char *tag)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (ZelStringAssignCStr(&e->applicationTag, tag != nullptr ? tag : "") == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointSetApplicationTag %s", ZelStringCStr(&e->applicationTag));
    return true;
}

const ZelString *TesmoEndpointGetApplicationTag(const TesmoEndpoint *endpoint) { return &Impl(endpoint)->applicationTag; }

void TesmoEndpointSetUserData(TesmoEndpoint *endpoint, void *userData) { Impl(endpoint)->userData = userData; }

void *TesmoEndpointGetUserData(const TesmoEndpoint *endpoint) { return Impl(endpoint)->userData; }

const ZelString *TesmoEndpointGetStatsJson(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    const TesmoEndpointStats *stats = TesmoEndpointGetStats(endpoint);
    ZelStringAssignCStr(&e->statsText, "");
    ZelJson json;
    if (ZelJsonConstructObject(&json, e->allocator) != nullptr) {
        TesmoEndpointStatsToJson(stats, &json, e->allocator);
        // A text that could not be written whole is no text.
        if (!ZelJsonSerialize(&json, &e->statsText)) ZelStringAssignCStr(&e->statsText, "");
        ZelJsonDestruct(&json);
    }
    return &e->statsText;
}

} // extern "C"

ZelBool TesmoEndpointIsLocationSet(const TesmoEndpoint *endpoint)
{
    zel::MutexLock lock(&Impl(endpoint)->mutex);
    return Impl(endpoint)->locationSet;
}

namespace {
// Whole arc-minutes toward zero; what no place on earth has (not a number, beyond 180 degrees,
// from a reflector list for instance) is held to the range rather than cast out of it.
ZelInt32 ArcMinutes(double degrees)
{
    if (!(degrees == degrees)) return 0;
    const double minutes = degrees * 60;
    return minutes > 10800 ? 10800 : minutes < -10800 ? -10800 : static_cast<ZelInt32>(minutes);
}
} // namespace

ZelBool TesmoEndpointSetLocation(const TesmoEndpoint *endpoint, double latitude, double longitude)
{
    {
        zel::MutexLock lock(&Impl(endpoint)->mutex);
        Impl(endpoint)->latitudeMinutes = ArcMinutes(latitude);
        Impl(endpoint)->longitudeMinutes = ArcMinutes(longitude);
        Impl(endpoint)->locationSet = true;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointSetLocation latitude %+.6f, longitude %+.6f", latitude, longitude);
    // Every user carries it to its service in its component properties; asked without the
    // endpoint's lock.
    ZelInt32 lat = 0, lon = 0;
    TesmoEndpointGetLocation_(endpoint, &lat, &lon);
    ZelVector_TesmoObjectHandle users;
    ZelVector_TesmoObjectHandleConstruct(&users, Impl(endpoint)->allocator);
    TesmoEndpointGetUsers_(endpoint, &users);
    for (ZelSharedPtr *user = users.begin; user != users.end; ++user) TesmoUserSetLocation(user, lat, lon);
    ZelVector_TesmoObjectHandleDestruct(&users);
    return true;
}

ZelBool TesmoEndpointGetLocation_(const TesmoEndpoint *endpoint, ZelInt32 *latitudeMinutes, ZelInt32 *longitudeMinutes)
{
    zel::MutexLock lock(&Impl(endpoint)->mutex);
    if (!Impl(endpoint)->locationSet) return false;
    *latitudeMinutes = Impl(endpoint)->latitudeMinutes;
    *longitudeMinutes = Impl(endpoint)->longitudeMinutes;
    return true;
}

namespace {

ZelBool Post(const TesmoEndpoint *endpoint, TesmoAsyncFunction function, const ZelProperties *properties, bool wait)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    ZelSharedPtr executor;
    {
        zel::MutexLock lock(&e->mutex);
        if (e->disabled) return false;
        if (ZelSharedPtrConstructCopy(&executor, &e->executor) == nullptr) return false;
    }
    // Outside the lock: a full queue blocks a waiting caller until a job ends.
    const ZelBool queued =
        wait ? TesmoAsyncExecutorExecute(&executor, function, properties) : TesmoAsyncExecutorTryExecute(&executor, function, properties);
    ZelSharedPtrDestruct(&executor);
    return queued;
}

} // namespace

ZelBool TesmoEndpointExecuteAsync(const TesmoEndpoint *endpoint, TesmoAsyncFunction function, const ZelProperties *properties)
{
    return Post(endpoint, function, properties, true);
}

ZelBool TesmoEndpointTryExecuteAsync_(const TesmoEndpoint *endpoint, TesmoAsyncFunction function, const ZelProperties *properties)
{
    return Post(endpoint, function, properties, false);
}

void TesmoEndpointReconfigureLocalVideoSources_(ZelProperties *properties)
{
    const ZelSharedPtr *endpoint = ZelPropertiesGetSharedPtrCStr(properties, "pointer");
    if (endpoint == nullptr || ZelSharedPtrGet(endpoint) == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoEndpointReconfigureLocalVideoSources TesmoEndpoint is invalid");
        return;
    }
    // Every camera, then every window share, then every monitor: each device's own
    // reconfiguration is queued behind this job on the same pool and runs there in that order, so
    // no capture is started or stopped under the endpoint mutex. A share's reconfiguration takes
    // the frame interval its conference streams now have.
    static constexpr struct {
        TesmoEndpointLocalKind_ kind;
        ZelBool (*reconfigure)(const ZelSharedPtr *device);
    } kVideoSources[] = {
        {TESMO_ENDPOINT_LOCAL_Camera, TesmoLocalCameraScheduleReconfigure},
        {TESMO_ENDPOINT_LOCAL_WindowShare, TesmoLocalWindowShareReconfigureAsync},
        {TESMO_ENDPOINT_LOCAL_Monitor, TesmoLocalMonitorReconfigureAsync},
    };
    TesmoEndpointImpl *e = Impl(endpoint);
    for (const auto &source : kVideoSources) {
        zel::MutexLock lock(&e->mutex);
        ZelList_TesmoObjectHandle *devices = &e->localDevices[source.kind];
        for (auto it = ZelList_TesmoObjectHandleBegin(devices), end = ZelList_TesmoObjectHandleEnd(devices); it.node != end.node;
             it.node = it.node->next)
            (void)source.reconfigure(&reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element);
    }
}

ZelBool TesmoEndpointReconfigureLocalVideoSources(const TesmoEndpoint *endpoint)
{
    ZelProperties properties;
    if (ZelPropertiesConstruct(&properties, Impl(endpoint)->allocator) == nullptr) return true;
    // The job holds the endpoint through its copy of the handle until it ends.
    if (ZelPropertiesSetSharedPtrCStr(&properties, "pointer", endpoint, false))
        TesmoEndpointExecuteAsync(endpoint, TesmoEndpointReconfigureLocalVideoSources_, &properties);
    ZelPropertiesDestruct(&properties);
    return true;
}

namespace {

// Strong copies of the listed local devices of one kind, taken under the endpoint mutex, so that
// what is asked of them runs without it (their own locks are taken there).
// Copies of the handles of one of the endpoint's lists, taken under the endpoint's mutex.
std::vector<ZelSharedPtr> CopiedHandles(TesmoEndpointImpl *e, ZelList_TesmoObjectHandle *list)
{
    std::vector<ZelSharedPtr> out;
    zel::MutexLock lock(&e->mutex);
    for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node;
         it.node = it.node->next) {
        ZelSharedPtr copy;
        if (ZelSharedPtrConstructCopy(&copy, &reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element) != nullptr)
            out.push_back(copy);
    }
    return out;
}

std::vector<ZelSharedPtr> ListedLocalDevices(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    return CopiedHandles(e, &e->localDevices[kind]);
}

void ReleaseDevices(std::vector<ZelSharedPtr> &devices)
{
    for (ZelSharedPtr &d : devices) ZelSharedPtrDestruct(&d);
    devices.clear();
}

} // namespace

// Each microphone reconfigures itself on the endpoint's work thread (a new encoder may change
// whether and how it must capture). The request comes from inside a media session's callback
// gate, possibly on that work thread itself: it never waits for room in the thread's queue (the
// session's teardown waits for the gate, and the thread would wait for itself). A full queue
// drops the request; the microphone's next reconfiguration brings it up to date.
ZelBool TesmoEndpointReconfigureLocalMicrophones(const TesmoEndpoint *endpoint)
{
    std::vector<ZelSharedPtr> microphones = ListedLocalDevices(endpoint, TESMO_ENDPOINT_LOCAL_Microphone);
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoEndpointReconfigureLocalMicrophones %d microphones", int(microphones.size()));
    for (const ZelSharedPtr &m : microphones)
        if (!TesmoLocalMicrophoneTryScheduleReconfigure_(&m))
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoEndpointReconfigureLocalMicrophones %s not reconfigured: the work queue is full",
                            ZelStringCStr(TesmoLocalMicrophoneGetName(&m)));
    ReleaseDevices(microphones);
    return true;
}

// A captured frame's level (dB full scale) goes to every local camera, whose preview tiles show it.
ZelBool TesmoEndpointSetLocalMicrophoneEnergy(const TesmoEndpoint *endpoint, ZelInt32 energy)
{
    std::vector<ZelSharedPtr> cameras = ListedLocalDevices(endpoint, TESMO_ENDPOINT_LOCAL_Camera);
    for (const ZelSharedPtr &c : cameras) TesmoLocalCameraSetAudioEnergy(&c, static_cast<ZelUint32>(energy));
    ReleaseDevices(cameras);
    return true;
}

ZelBool TesmoEndpointGetAudioVideoCodecPreference(const TesmoEndpoint *endpoint, ZelVector_TesmoCodecVideo *videoCodecs,
                                                  ZelVector_TesmoCodecAudio *audioCodecs)
{
    const TesmoEndpointImpl *e = Impl(endpoint);
    ZelVector_TesmoCodecVideoAssign(videoCodecs, &e->videoCodecs);
    ZelVector_TesmoCodecAudioAssign(audioCodecs, &e->audioCodecs);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointGetAudioVideoCodecPreference");
    return true;
}

const char *TesmoEndpointInterfaceTypeText_(ZelInt type)
{
    constexpr const char *kTexts[] = {"OTHER", "WIRED", "WIFI", "WWAN", "LOOPBACK", "TUNNELED", "N/A"};
    return type >= 0 && type < ZelInt(std::size(kTexts)) ? kTexts[type] : "";
}

ZelBool TesmoEndpointBuildStats(const TesmoEndpoint *endpoint, TesmoEndpointStats *stats)
{
    const TesmoEndpointImpl *e = Impl(endpoint);
    ZelAllocator *allocator = e->allocator;
    const ZelProcessorInfo *processor = ZelProcessorGetInfo();
    // The collection time, local, to the millisecond.
    const ZelTime now = ZelTimeGetCurrentWallTime();
    ZelTimeCalendar calendar{};
    const std::time_t seconds = std::time_t(now / 1000000000);
    calendar.nanoseconds = ZelInt32(now % 1000000000);
    char when[64];
    if (localtime_r(&seconds, &calendar.tm) == nullptr || ZelTimeCalendarToString(&calendar, when, sizeof when) == nullptr)
        std::snprintf(when, sizeof when, "%s", "0000-00-00 00:00:00.000");
    ZelStringAssign(&stats->id, &e->endpointId);
    ZelStringAssignCStr(&stats->timeStamp, when);
    ZelStringAssign(&stats->applicationTag, &e->applicationTag);
    const ZelString *version = TesmoClientGetVersion_(), *tag = TesmoClientGetBuildTag_();
    if (version != nullptr) ZelStringAssign(&stats->libraryVersion, version);
    if (tag != nullptr) ZelStringAssign(&stats->buildTag, tag);
    ZelOsGetName(&stats->osName);
    ZelOsGetVersion(&stats->osVersion);
    if (processor != nullptr) {
        ZelStringAssignCStr(&stats->processorModel, ZelProcessorModelGetName(processor->model));
        stats->processorSpeed = processor->mhz;
        stats->processorPhysicalCores = processor->physicalCores;
        stats->processorLogicalCores = processor->logicalCores;
        if (processor->architecture == ZEL_PROCESSOR_ARCH_X86 || processor->architecture == ZEL_PROCESSOR_ARCH_X86_64) {
            ZelStringAssignCStr(&stats->processorBrand, processor->brand);
        } else if (processor->architecture == ZEL_PROCESSOR_ARCH_ARM) {
            ZelStringAssignCStr(&stats->processorBrand, "");
            ZelStringAppendFormatted(&stats->processorBrand, "%s %s %d", "ARM", ZelStringCStr(&stats->processorModel),
                                     int(processor->mhz));
        } else {
            ZelStringAssignCStr(&stats->processorBrand, "Unknown");
        }
    } else {
        ZelStringAssignCStr(&stats->processorBrand, "Unknown");
    }
    ZelVector_ZelNetworkInterface interfaces;
    ZelVector_ZelNetworkInterfaceConstruct(&interfaces, allocator);
    if (ZelNetworkInterfaceBuildVector(&interfaces, allocator)) {
        for (const ZelNetworkInterface *i = interfaces.begin; i != interfaces.end; ++i) {
            TesmoNetworkInterfaceStats one;
            TesmoNetworkInterfaceStatsConstruct(&one, ZelStringCStr(&i->name), TesmoEndpointInterfaceTypeText_(ZelInt(i->type)),
                                                i->enabled, allocator);
            // Each address of an interface is an entry of its own: the address tells them apart.
            ZelString address;
            ZelStringConstructDefault(&address, allocator);
            if (ZelSocketAddressAppendToString(&i->address, &address)) ZelLogHashString(&address, &one.address);
            ZelStringDestruct(&address);
            ZelVector_TesmoNetworkInterfaceStatsPushBack(&stats->networkInterfaceStats, &one);
            TesmoNetworkInterfaceStatsDestruct(&one);
        }
    }
    ZelVector_ZelNetworkInterfaceDestruct(&interfaces);
    // Every local device the endpoint keeps adds its record (cameras, microphones, speakers, the
    // renderers it made, window shares and monitors, in that order), asked without the endpoint's
    // lock (each device takes its own). A device whose figures are not there is left out.
    const auto listed = [&](ZelList_TesmoObjectHandle TesmoEndpointImpl::*member, int kind) {
        TesmoEndpointImpl *owner = Impl(endpoint);
        return CopiedHandles(owner, kind < 0 ? &(owner->*member) : &(owner->localDevices[kind]));
    };
    const auto collect = [&](int kind, auto construct, auto get, auto push, auto destruct, auto *into) {
        for (ZelSharedPtr &device : listed(&TesmoEndpointImpl::localRenderers, kind)) {
            std::remove_reference_t<decltype(*into->begin)> one;
            construct(&one, allocator);
            if (get(&device, &one)) push(into, &one);
            destruct(&one);
            ZelSharedPtrDestruct(&device);
        }
    };
    collect(TESMO_ENDPOINT_LOCAL_Camera, TesmoLocalVideoSourceStatsConstruct, TesmoLocalCameraGetStats, ZelVector_TesmoLocalVideoSourceStatsPushBack,
            TesmoLocalVideoSourceStatsDestruct, &stats->localCameraStats);
    collect(TESMO_ENDPOINT_LOCAL_Microphone, TesmoLocalMicrophoneStatsConstruct, TesmoLocalMicrophoneGetStats,
            ZelVector_TesmoLocalMicrophoneStatsPushBack, TesmoLocalMicrophoneStatsDestruct, &stats->localMicrophoneStats);
    collect(TESMO_ENDPOINT_LOCAL_Speaker, TesmoLocalSpeakerStatsConstruct, TesmoLocalSpeakerGetStats, ZelVector_TesmoLocalSpeakerStatsPushBack,
            TesmoLocalSpeakerStatsDestruct, &stats->localSpeakerStats);
    collect(-1, TesmoLocalRendererStatsConstruct, TesmoLocalRendererGetStats, ZelVector_TesmoLocalRendererStatsPushBack,
            TesmoLocalRendererStatsDestruct, &stats->localRendererStats);
    collect(TESMO_ENDPOINT_LOCAL_WindowShare, TesmoLocalVideoSourceStatsConstruct, TesmoLocalWindowShareGetStats,
            ZelVector_TesmoLocalVideoSourceStatsPushBack, TesmoLocalVideoSourceStatsDestruct, &stats->localWindowShareStats);
    collect(TESMO_ENDPOINT_LOCAL_Monitor, TesmoLocalVideoSourceStatsConstruct, TesmoLocalMonitorGetStats, ZelVector_TesmoLocalVideoSourceStatsPushBack,
            TesmoLocalVideoSourceStatsDestruct, &stats->localMonitorStats);
    // Each user that still lives adds its record with its rooms' and calls', asked without the
    // endpoint's lock.
    ZelVector_TesmoObjectHandle users;
    ZelVector_TesmoObjectHandleConstruct(&users, allocator);
    TesmoEndpointGetUsers_(endpoint, &users);
    for (ZelSharedPtr *user = users.begin; user != users.end; ++user) {
        TesmoUserStats one;
        TesmoUserStatsConstruct(&one, allocator);
        if (TesmoUserGetStats(user, &one)) ZelVector_TesmoUserStatsPushBack(&stats->userStats, &one);
        TesmoUserStatsDestruct(&one);
    }
    ZelVector_TesmoObjectHandleDestruct(&users);
    return true;
}

const TesmoEndpointStats *TesmoEndpointGetStats(const TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    TesmoEndpointStats fresh;
    TesmoEndpointStatsConstruct(&fresh, e->allocator);
    TesmoEndpointBuildStats(endpoint, &fresh);
    TesmoEndpointStatsAssign(&e->stats, &fresh);
    TesmoEndpointStatsDestruct(&fresh);
    return &e->stats;
}

ZelBool TesmoEndpointGetNetworkInterfacesForMedia(const TesmoEndpoint *endpoint, ZelVector_ZelNetworkInterface *interfaces)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    ZelVector_ZelNetworkInterface current;
    ZelVector_ZelNetworkInterfaceConstruct(&current, e->allocator);
    bool found = false;
    if (ZelNetworkInterfaceManagerGetInterfaces(&e->networkInterfaceManager, &current)) {
        TesmoNetworkInterface choice;
        {
            zel::MutexLock lock(&e->mutex);
            ZelSharedPtrConstructCopy(&choice, &e->networkInterfaceForMedia);
        }
        if (TesmoNetworkInterfaceIsAny(&choice)) {
            found = ZelVector_ZelNetworkInterfaceAssign(interfaces, &current) != nullptr;
        } else {
            for (const ZelNetworkInterface *i = current.begin; i != current.end && !found; ++i) {
                TesmoNetworkInterface candidate;
                if (TesmoNetworkInterfaceConstructFromRecord(&candidate, i, e->allocator) == nullptr) continue;
                if (TesmoNetworkInterfaceEqual(&candidate, &choice)) {
                    found = true;
                    // The interface is there even when its copy cannot be kept.
                    ZelVector_ZelNetworkInterfacePushBack(interfaces, i);
                }
                ZelSharedPtrDestruct(&candidate);
            }
        }
        ZelSharedPtrDestruct(&choice);
    }
    ZelVector_ZelNetworkInterfaceDestruct(&current);
    return found;
}

void TesmoEndpointNetworkInterfaceChanged_(ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *interfaces, void *data)
{
    // Only a whole, live endpoint hears of the change: one under construction is not reached at
    // all (a handle taken here would let a failed construction end on this thread), and one
    // being destroyed has stopped the manager before anything it holds goes.
    const auto *feed = static_cast<const TesmoEndpointNetworkFeed_ *>(data);
    if (feed->ready.load()) TesmoEndpointNetworkInterfacesChanged_(feed->endpoint, interfaces);
}
