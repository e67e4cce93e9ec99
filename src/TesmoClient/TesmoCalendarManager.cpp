// The calendar manager: the registry of calendar services and their plug-ins, calendars made
// for them on a one-thread pool and kept by name, and the manager feedback that hears of it.
#include <cstring>

#include "Os/ZelLog.h"
#include "Client/ZelClient.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
#include "Os/ZelThreadPool.h"
#include "TesmoClient/Internal/TesmoCalendarInternal.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"
#include "Utils/ZelVectorImpl.h"

extern "C" {
// Supplies the functions of the default-services vector declared for C callers. It stands inside
// extern "C" so that the definitions get the C linkage callers from C need.
ZEL_VECTOR_DEFINE_PLAIN(TesmoCalendarManagerDefaultServices, "TesmoClient/TesmoCalendarManager")
}

namespace tesmo_calendar_manager {

constexpr char kFile[] = "TesmoClient/TesmoCalendarManager";
// The order matters: TesmoCalendarManagerInitialize picks an entry by an enumerator of
// TesmoCalendarManagerDefaultServices, so moving a name here would register a different service.
// The size of the array in ManagerImpl follows this list by itself.
constexpr const char *kDefaultServiceNames[] = {"External_Service", "Default_Service", "Outlook_2010", "Outlook_2013", "Google_Calendar", ""};
// A bare file name. Initialize joins it to the configured directory, so "/opt/cal" gives
// "/opt/cal/TesmoCalendarPluginWrapper.dll".
constexpr char kPluginLibrary[] = "TesmoCalendarPluginWrapper.dll";
// Map key for a calendar without an identifier. A calendar whose identifier is literally
// "_default_" gets the same key, so only one of the two can be kept at a time.
constexpr char kDefaultCalendarName[] = "_default_";

using tesmo::Locked;

// State behind a manager feedback handle. The manager refers to it only weakly, so the application
// must hold the handle for as long as it wants to be called.
struct FeedbackImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    void *userData;
    TesmoCalendarManagerFeedbackOnServiceDiscovery onServiceDiscovery;
    TesmoCalendarManagerFeedbackOnUninitialized onUninitialized;
    TesmoCalendarManagerFeedbackOnCalendarCreated onCalendarCreated;
};

// State behind a manager handle. Services are owned here through raw pointers, calendars through
// counted handles, and feedbacks are only watched.
struct ManagerImpl {
    // Set as the last act of BuildManager. While it is zero DestructManager does nothing, because
    // a failed build has already undone its own steps.
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    void *userData;
    ZelMutex mutex; /* recursive: the registry, the calendar map and the settings */
    ZelThreadPool pool;
    // Filled once in BuildManager and not changed until the manager is destructed, which is why
    // EachFeedback can walk it without the mutex.
    ZelVector_TesmoWeakObject feedbacks;
    // The map knows its values only as void pointers and cannot free them; DestructManager does.
    // No entry is erased before then, so a service found under the mutex stays allocated while a
    // manager handle is held, though its fields still need the mutex.
    ZelUnordered_ZelString__ZelVoidPtr services; /* name -> TesmoCalendarServiceLoadDataImpl */
    // Each entry is a strong reference: a calendar lives on after the application drops its
    // handles, until it is deleted by name or the manager goes.
    ZelUnordered_ZelString__TesmoObjectHandle calendars; /* name -> calendar */
    ZelString defaultServiceNames[std::size(kDefaultServiceNames)];
    ZelString libraryName;
    ZelString pluginDirectory; /* absolute, or empty */
    ZelString pluginPath;      /* what the last Initialize would have loaded */
};

// One creation, queued with its own copies: a later request never changes one already queued.
struct CreationRequest {
    ZelSharedPtr manager; /* weak */
    ZelSharedPtr calendarFeedback; /* strong: held until the creation is reported */
    ZelString serviceName, calendarId, requestText;
    // Kept in the request itself, because the request may have to be freed when the manager, whose
    // allocator this was, can no longer be locked.
    ZelAllocator *allocator;
};

// The manager whose creation runs on this thread: its last handle going there is destroyed on
// a teardown thread (the pool cannot be stopped from its own job).
thread_local const ManagerImpl *tCreatingFor = nullptr;

// The flag is set only after the weak self reference was made, so a feedback that was not
// completed has none to release.
void DestructFeedback(FeedbackImpl *f)
{
    if (f->constructed) tesmo::WeakSelfRelease(&f->self, "TesmoCalendarManagerFeedbackImplDestruct");
}

ManagerImpl *M(const TesmoCalendarManager *m) { return m == nullptr ? nullptr : static_cast<ManagerImpl *>(ZelSharedPtrGet(m)); }

// Frees the record and what it owns, without calling the service's unload. It serves both a
// registration that lost to an existing name and the manager's teardown.
void FreeService(TesmoCalendarServiceLoadDataImpl *s)
{
    ZelWeakPtrRelease(&s->manager, "TesmoCalendarServiceLoadDataImplDestruct");
    ZelStringDestruct(&s->libraryName);
    ZelStringDestruct(&s->serviceName);
    ZelAllocatorDeallocate(s->allocator, s, sizeof *s);
}

// Only for a complete request: it destructs every member, so a half-built one has to be unwound by
// hand, as TesmoCalendarManagerCreateCalendarInstance does. It may drop the last reference to the
// calendar feedback.
void FreeRequest(CreationRequest *r)
{
    ZelWeakPtrRelease(&r->manager, "TesmoCalendarManagerCreateCalendarInstance");
    ZelSharedPtrDestruct(&r->calendarFeedback);
    ZelStringDestruct(&r->requestText);
    ZelStringDestruct(&r->calendarId);
    ZelStringDestruct(&r->serviceName);
    ZelAllocatorDeallocate(r->allocator, r, sizeof *r);
}

// The caller must hold the mutex for the search and for any use of the status or plug-in fields,
// which other threads change. Returns nullptr for a name that was not registered.
TesmoCalendarServiceLoadDataImpl *FindService(ManagerImpl *m, const ZelString *name)
{
    auto it = ZelUnordered_ZelString__ZelVoidPtrFind(&m->services, name);
    auto end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->services);
    if (ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end)) return nullptr;
    return static_cast<TesmoCalendarServiceLoadDataImpl *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
}

// Calls back every feedback that is still alive. The list is walked in place and without the
// mutex, so the caller must hold a manager handle throughout: a callback may drop the
// application's last one, and the list would go with the manager.
template <class Call>
void EachFeedback(ManagerImpl *m, Call &&call)
{
    // A copy of the list: a callback may let go of the manager's other handles.
    for (const ZelSharedPtr *w = m->feedbacks.begin; w != m->feedbacks.end; ++w) {
        ZelSharedPtr strong;
        // A feedback the application has let go of is skipped. One that locks is kept alive by the
        // strong handle until its callback has returned, even if the callback destructs its own
        // handle.
        if (ZelWeakPtrLock(w, &strong) == nullptr) continue;
        call(static_cast<FeedbackImpl *>(ZelSharedPtrGet(&strong)), &strong);
        ZelSharedPtrDestruct(&strong);
    }
}

// On a failure the calendar is nullptr and the code tells why. The text is the one given with the
// request, which lets the application match a report to its request. Called without the mutex,
// since the callbacks are application code.
void Report(ManagerImpl *m, TesmoCalendarManager *manager, TesmoCalendar *calendar, TesmoCalendarServiceCode code, const ZelString *text)
{
    EachFeedback(m, [&](FeedbackImpl *f, ZelSharedPtr *h) {
        if (f->onCalendarCreated != nullptr) f->onCalendarCreated(h, manager, calendar, code, text);
    });
}

// Builds a record in its first state and adds it under its service name. A name already present
// keeps its first record and still counts as success: registering "A" with "x.dll" and then with
// "y.dll" returns true twice and leaves "x.dll". False means memory ran out.
bool Register(ManagerImpl *m, const char *serviceName, const char *libraryName)
{
    auto *s = static_cast<TesmoCalendarServiceLoadDataImpl *>(ZelAllocatorAllocate(m->allocator, sizeof(TesmoCalendarServiceLoadDataImpl)));
    if (s == nullptr) return false;
    *s = {};
    s->allocator = m->allocator;
    if (ZelStringConstructCStr(&s->serviceName, serviceName != nullptr ? serviceName : "", m->allocator) == nullptr) {
        ZelAllocatorDeallocate(m->allocator, s, sizeof *s);
        return false;
    }
    if (ZelStringConstructCStr(&s->libraryName, libraryName != nullptr ? libraryName : "", m->allocator) == nullptr) {
        ZelStringDestruct(&s->serviceName);
        ZelAllocatorDeallocate(m->allocator, s, sizeof *s);
        return false;
    }
    // Weak on purpose: the manager owns this record, and a strong reference back would form a
    // cycle that keeps the manager from ever being destroyed.
    ZelWeakPtrConstructFromShared(&s->manager, &m->self.core);
    s->status = TESMO_CALENDARSERVICESTATUS_Init;
    // The pair only borrows the name; the record still owns its string and FreeService destructs
    // it.
    ZelPair_ZelString__ZelVoidPtr pair{s->serviceName, s};
    ZelUnorderedInsertResult_ZelString__ZelVoidPtr inserted;
    {
        Locked lock(&m->mutex);
        inserted = ZelUnordered_ZelString__ZelVoidPtrInsert(&m->services, &pair);
    }
    if (inserted.inserted) return true;
    FreeService(s);
    // Two cases end here without an insertion: no node means the map could not add the entry,
    // while a node is the existing entry of that name.
    if (inserted.iterator.node == nullptr) return false;
    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoCalendarManagerRegisterCalendarServices_ - Unable to insert calendar service");
    return true;
}

// The name a calendar is kept under: its identifier, or "_default_".
bool CalendarName(const ZelString *id, ZelString *name, ZelAllocator *a)
{
    // On true the caller owns the name and must destruct it. "room1" stays "room1", and an empty
    // identifier becomes "_default_".
    return ZelStringLength(id) != 0 ? ZelStringConstructCopy(name, id) != nullptr
                                    : ZelStringConstructCStr(name, kDefaultCalendarName, a) != nullptr;
}

// Runs on the pool thread in three stages: find the loaded plug-in, build the calendar and give it
// the plug-in, then add it to the map and report. The mutex is held only for the lookup and the
// insertion, so building and reporting do not block other threads using the manager.
void CreateCalendar(ManagerImpl *m, TesmoCalendarManager *manager, CreationRequest *r)
{
    const TesmoCalendarClientPluginInterface *plugin = nullptr;
    {
        Locked lock(&m->mutex);
        const TesmoCalendarServiceLoadDataImpl *s = FindService(m, &r->serviceName);
        // A plug-in pointer may be present while the status is something else, so the status
        // decides. The pointer is copied out under the mutex for use after it is released.
        if (s != nullptr && s->status == TESMO_CALENDARSERVICESTATUS_Loaded) plugin = s->plugin;
    }
    if (plugin == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCalendarManagerCalendarCreatedCallback - Service status is not in a <loaded> state");
        Report(m, manager, nullptr, TESMO_CALENDARSERVICECODE_NoService, &r->requestText);
        return;
    }
    TesmoCalendar calendar;
    if (TesmoCalendarImplConstructAfterSharedPtr(&calendar, manager, ZelStringCStr(&r->serviceName), ZelStringCStr(&r->calendarId),
                                                 &r->calendarFeedback, m->allocator) == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCalendarManagerCalendarCreatedCallback - Error occured constructing the calendar object ");
        Report(m, manager, nullptr, TESMO_CALENDARSERVICECODE_InvalidCalendarId, &r->requestText);
        return;
    }
    // Done before the calendar enters the map or reaches a callback, so nobody gets hold of one
    // that has no plug-in. On failure the local handle is the only one to let go of.
    if (!TesmoCalendarSetServiceInterface(&calendar, plugin)) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCalendarManagerCalendarCreatedCallback - TesmoCalendarSetServiceInterface failed ");
        ZelSharedPtrDestruct(&calendar);
        Report(m, manager, nullptr, TESMO_CALENDARSERVICECODE_NoService, &r->requestText);
        return;
    }
    ZelString name;
    if (!CalendarName(&r->calendarId, &name, m->allocator)) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCalendarManagerCalendarCreatedCallback - object pair creation failed ");
        ZelSharedPtrDestruct(&calendar);
        return;
    }
    // Borrows both the name and the calendar handle. The locals keep ownership and are destructed
    // below, whether or not the insertion succeeds.
    ZelPair_ZelString__TesmoObjectHandle pair{name, calendar};
    ZelUnorderedInsertResult_ZelString__TesmoObjectHandle inserted;
    {
        Locked lock(&m->mutex);
        inserted = ZelUnordered_ZelString__TesmoObjectHandleInsert(&m->calendars, &pair);
    }
    ZelStringDestruct(&name);
    // The name is usually taken already: two requests with an empty identifier both become
    // "_default_", so the second is reported as InvalidCalendarId. The first calendar stays in the
    // map and the new one ends with the local handle below.
    if (!inserted.inserted) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCalendarManagerGetCalendarInstance - Unable to insert calendar service");
        Report(m, manager, nullptr, TESMO_CALENDARSERVICECODE_InvalidCalendarId, &r->requestText);
    } else {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCalendarManagerGetCalendarInstance - calendar creation successful.  Issuing callback...  ");
        // The callback receives the address of a local handle that is destructed right after the
        // reports. To keep the calendar, the application must copy the handle and not the pointer.
        Report(m, manager, &calendar, TESMO_CALENDARSERVICECODE_Ok, &r->requestText);
    }
    // The map keeps its own reference.
    ZelSharedPtrDestruct(&calendar);
}

// The pool's task: one queued creation. Counted as a live object from before it takes the
// manager until it has let go of it: the application may let go of its own handle while the
// creation is being reported, and then the manager's end is handed to a teardown thread only when
// this task drops the last handle. Counted, the library's end waits for this task, by then the
// handed-over end is counted among the deferred destructions, and the library's end waits for that
// too (the manager's calendars and the registry they leave are gone before the process exits).
void CalendarCreatedTask(void *data)
{
    // The task owns the request from here on and frees it on both paths.
    auto *r = static_cast<CreationRequest *>(data);
    TesmoClientLiveObjectBegins_();
    TesmoCalendarManager manager;
    if (ZelWeakPtrLock(&r->manager, &manager) != nullptr) {
        ManagerImpl *m = M(&manager);
        // Marks this thread before anything can drop the manager's last handle, so that
        // DeleteManager recognises the case.
        tCreatingFor = m;
        CreateCalendar(m, &manager, r);
        // Freed while the manager is still held. Letting go of the manager comes last, because
        // that may begin its teardown and m must not be used afterwards.
        FreeRequest(r);
        ZelSharedPtrDestruct(&manager);
        // Cleared only after the handle is gone: DeleteManager runs inside that destruct and
        // compares this mark with the object. Clearing it earlier would let the pool be destructed
        // from its own job.
        tCreatingFor = nullptr;
    } else {
        // The manager went before the task could lock it, so there is nobody to report to and only
        // the request is cleaned up.
        FreeRequest(r);
    }
    TesmoClientLiveObjectEnds_();
}

// The pool goes first, because its job uses the maps, the mutex and the feedback list. The mutex
// follows the data it guards, and the weak self reference is released at the very end.
void DestructManager(ManagerImpl *m)
{
    if (!m->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCalendarManagerDestruct %p", static_cast<void *>(m));
    // A creation still queued is dropped with its request.
    ZelThreadPoolDestruct(&m->pool);
    ZelVector_TesmoWeakObjectDestruct(&m->feedbacks);
    // Every record has to be freed by hand before the map is destructed, since the map holds
    // nothing but their addresses.
    for (auto it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m->services), end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->services);
         !ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end); it = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(&it))
        FreeService(static_cast<TesmoCalendarServiceLoadDataImpl *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second));
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&m->services);
    // Drops only the map's references. A calendar the application still holds outlives the
    // manager's map.
    ZelUnordered_ZelString__TesmoObjectHandleDestruct(&m->calendars);
    for (ZelString &s : m->defaultServiceNames) ZelStringDestruct(&s);
    ZelStringDestruct(&m->libraryName);
    ZelStringDestruct(&m->pluginDirectory);
    ZelStringDestruct(&m->pluginPath);
    ZelMutexDestruct(&m->mutex);
    tesmo::WeakSelfRelease(&m->self, "TesmoCalendarManagerImplDestruct");
}

// Deleter behind the last manager handle. If this thread is running that manager's creation, the
// deletion is handed over and the function returns. On any other thread, or when the handover is
// refused, the manager is destroyed here and now.
void DeleteManager(void *object, ZelAllocator *allocator)
{
    if (tCreatingFor == object &&
        ZelClientDeferDestruction_(&tesmo::Delete<ManagerImpl, DestructManager>, object, allocator))
        return;
    tesmo::Delete<ManagerImpl, DestructManager>(object, allocator);
}

// Builds the members in a fixed order and sets the constructed flag last. On failure it releases
// what it made and returns false, leaving the flag at zero so that DestructManager does not
// release it again.
bool BuildManager(ManagerImpl *m, const ZelSharedPtr *handle, const TesmoCalendarManagerFeedback *feedback, ZelAllocator *a)
{
    m->allocator = a;
    ZelVector_TesmoWeakObjectConstruct(&m->feedbacks, a);
    ZelSharedPtr weak;
    ZelWeakPtrConstructFromShared(&weak, feedback);
    // The list takes its own weak reference, so the local one is released whether the push
    // succeeded or not.
    const bool kept = ZelVector_TesmoWeakObjectPushBack(&m->feedbacks, &weak);
    ZelWeakPtrRelease(&weak, "TesmoCalendarManagerConstruct");
    if (!kept) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCalendarManagerConstruct %p", static_cast<void *>(m));
    // Everything from here is undone in reverse by `undo` on a failure.
    std::size_t names = 0;
    // Counts the finished members after the names; each undo test matches one of them. If the
    // mutex fails, step is 3: pluginPath, pluginDirectory and libraryName are destructed, then all
    // the names, while the mutex and maps are left alone. A new member needs its increment and its
    // test in the same position.
    int step = 0;
    auto undo = [&] {
        if (step > 5) ZelUnordered_ZelString__TesmoObjectHandleDestruct(&m->calendars);
        if (step > 4) ZelUnordered_ZelString__ZelVoidPtrDestruct(&m->services);
        if (step > 3) ZelMutexDestruct(&m->mutex);
        if (step > 2) ZelStringDestruct(&m->pluginPath);
        if (step > 1) ZelStringDestruct(&m->pluginDirectory);
        if (step > 0) ZelStringDestruct(&m->libraryName);
        while (names > 0) ZelStringDestruct(&m->defaultServiceNames[--names]);
        ZelVector_TesmoWeakObjectDestruct(&m->feedbacks);
        return false;
    };
    // On a failure names holds the number of strings already built, so undo destructs exactly
    // those. If the third one fails, names is 2 and entries 1 and 0 are destructed.
    for (; names < std::size(kDefaultServiceNames); ++names)
        if (ZelStringConstructCStr(&m->defaultServiceNames[names], kDefaultServiceNames[names], a) == nullptr) return undo();
    if (ZelStringConstructCStr(&m->libraryName, kPluginLibrary, a) == nullptr) return undo();
    ++step;
    if (ZelStringConstructDefault(&m->pluginDirectory, a) == nullptr) return undo();
    ++step;
    if (ZelStringConstructDefault(&m->pluginPath, a) == nullptr) return undo();
    ++step;
    if (ZelMutexConstruct(&m->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
    ++step;
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&m->services, ZelStringHash, 2, a, a) == nullptr) return undo();
    ++step;
    if (ZelUnordered_ZelString__TesmoObjectHandleConstruct(&m->calendars, ZelStringHash, 2, a, a) == nullptr) return undo();
    ++step;
    // The last step that can fail, so undo has no test for the pool. Any failing step added after
    // it would need one.
    if (ZelThreadPoolConstruct(&m->pool, "CalMgr Create Calendar Pool", ZelThreadGetPriorityNormal(), 0, 1, 1, a) == nullptr) return undo();
    tesmo::MakeWeakSelf(&m->self, handle);
    m->constructed = 1;
    return true;
}

} // namespace tesmo_calendar_manager

using namespace tesmo_calendar_manager;

// Completion that Uninitialize hands to each plug-in's unload, with the service record as its
// argument. It marks the service unloaded and, once no service is in another state, tells the
// feedbacks.
void TesmoCalendarManagerFeedbackUninititialize(TesmoCalendarServiceLoadDataImpl *service)
{
    if (service == nullptr) return;
    TesmoCalendarManager manager;
    // Locking keeps the manager, and with it the record, alive until the end of this function,
    // even if a callback lets go of the application's handle.
    if (ZelWeakPtrLock(&service->manager, &manager) == nullptr) return;
    ManagerImpl *m = M(&manager);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                 "TesmoCalendarManagerFeedbackUninititialize - Preparing to free calendar service with service name <%s>",
                 ZelStringCStr(&service->serviceName));
    bool all = true;
    {
        Locked lock(&m->mutex);
        // Marking and scanning happen under one lock. When two services finish at the same time on
        // two threads, the second to enter sees both marks, so the final report is not missed.
        service->status = TESMO_CALENDARSERVICESTATUS_Unloaded;
        for (auto it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m->services), end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->services);
             !ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end) && all; it = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(&it))
            all = static_cast<const TesmoCalendarServiceLoadDataImpl *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second)->status ==
                  TESMO_CALENDARSERVICESTATUS_Unloaded;
    }
    if (!all) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCalendarManagerFeedbackUninititialize - Still waiting for calendar services to be freed");
    } else {
        // Outside the mutex: the application may call the manager back.
        EachFeedback(m, [&](FeedbackImpl *f, ZelSharedPtr *h) {
            if (f->onUninitialized != nullptr) f->onUninitialized(h, &manager);
        });
    }
    ZelSharedPtrDestruct(&manager);
}

// Makes a registered service usable for creations. The mutex covers all four fields, so a creation
// that sees Loaded also sees the matching plug-in. Returns false for a name that was not
// registered; it does not add one.
ZelBool TesmoCalendarManagerSetServiceLoaded_(TesmoCalendarManager *manager, const char *serviceName,
                                              const TesmoCalendarClientPluginInterface *plugin, TesmoCalendarServiceUnload unload,
                                              void *loaderWord)
{
    ManagerImpl *m = M(manager);
    if (m == nullptr || serviceName == nullptr) return false;
    ZelString name;
    // Built before the mutex is taken, so the allocation does not lengthen the time it is held.
    // The name serves only the lookup and is destructed right after it.
    if (ZelStringConstructCStr(&name, serviceName, m->allocator) == nullptr) return false;
    Locked lock(&m->mutex);
    TesmoCalendarServiceLoadDataImpl *s = FindService(m, &name);
    ZelStringDestruct(&name);
    if (s == nullptr) return false;
    s->plugin = plugin;
    s->unload = unload;
    s->loaderWord = loaderWord;
    s->status = TESMO_CALENDARSERVICESTATUS_Loaded;
    return true;
}

// Changes the status alone and leaves the plug-in and unload pointers as they were. Moving away
// from Loaded is enough to stop new creations, because CreateCalendar checks the status first.
ZelBool TesmoCalendarManagerSetServiceStatus_(TesmoCalendarManager *manager, const char *serviceName, TesmoCalendarServiceStatus status)
{
    ManagerImpl *m = M(manager);
    if (m == nullptr || serviceName == nullptr) return false;
    ZelString name;
    if (ZelStringConstructCStr(&name, serviceName, m->allocator) == nullptr) return false;
    Locked lock(&m->mutex);
    TesmoCalendarServiceLoadDataImpl *s = FindService(m, &name);
    ZelStringDestruct(&name);
    if (s == nullptr) return false;
    s->status = status;
    return true;
}

// Copies the path out under the mutex, so the caller never reads a string Initialize is rewriting.
// The target must already be constructed, as it is assigned to. The path is empty until Initialize
// has run with a directory set.
ZelBool TesmoCalendarManagerGetPluginPath_(const TesmoCalendarManager *manager, ZelString *path)
{
    ManagerImpl *m = M(manager);
    if (m == nullptr) return false;
    Locked lock(&m->mutex);
    return ZelStringAssign(path, &m->pluginPath) != nullptr;
}

extern "C" {

// The lambda fills in the new object and raises the constructed flag last, which allows
// DestructFeedback to release the weak self reference.
TesmoCalendarManagerFeedback *TesmoCalendarManagerFeedbackConstruct(TesmoCalendarManagerFeedback *feedback,
                                                                    TesmoCalendarManagerFeedbackOnServiceDiscovery onServiceDiscovery,
                                                                    TesmoCalendarManagerFeedbackOnUninitialized onUninitialized,
                                                                    TesmoCalendarManagerFeedbackOnCalendarCreated onCalendarCreated,
                                                                    ZelAllocator *allocator)
{
    return tesmo::ConstructObject<FeedbackImpl, DestructFeedback>(feedback, allocator, [&](FeedbackImpl *f, const ZelSharedPtr *h) {
        tesmo::MakeWeakSelf(&f->self, h);
        f->onServiceDiscovery = onServiceDiscovery;
        f->onUninitialized = onUninitialized;
        f->onCalendarCreated = onCalendarCreated;
        f->constructed = 1;
        return true;
    });
}

// Drops this handle only. Since the manager holds the feedback weakly, destructing the last handle
// ends its callbacks, apart from one already running.
void TesmoCalendarManagerFeedbackDestruct(TesmoCalendarManagerFeedback *feedback) { ZelSharedPtrDestruct(feedback); }

// Written without a lock, while creation callbacks run on the pool thread. Set it before the first
// creation is requested if a callback reads it.
void TesmoCalendarManagerFeedbackSetUserData(TesmoCalendarManagerFeedback *feedback, void *userData)
{
    if (auto *f = static_cast<FeedbackImpl *>(ZelSharedPtrGet(feedback))) f->userData = userData;
}

void *TesmoCalendarManagerFeedbackGetUserData(const TesmoCalendarManagerFeedback *feedback)
{
    const auto *f = static_cast<const FeedbackImpl *>(ZelSharedPtrGet(feedback));
    return f != nullptr ? f->userData : nullptr;
}

// A manager needs a feedback from the start, because the feedback list is filled only here.
// Without one the handle is made empty and NULL is returned.
TesmoCalendarManager *TesmoCalendarManagerConstruct(TesmoCalendarManager *manager, const TesmoCalendarManagerFeedback *feedback,
                                                    ZelAllocator *allocator)
{
    if (feedback == nullptr || ZelSharedPtrIsEmpty(feedback)) {
        ZelSharedPtrConstructEmpty(manager);
        return nullptr;
    }
    return tesmo::ConstructObject<ManagerImpl, DestructManager, &DeleteManager>(
        manager, allocator, [&](ManagerImpl *m, const ZelSharedPtr *h) { return BuildManager(m, h, feedback, h->allocator); });
}

// Drops one handle. If a creation is running, its task holds another, and the manager ends when
// the task lets go.
void TesmoCalendarManagerDestruct(TesmoCalendarManager *manager) { ZelSharedPtrDestruct(manager); }

// "/opt/cal" is taken; "plugins" is refused and leaves the earlier directory in place. NULL clears
// the setting, whereas an empty text is refused, since its first character is not a slash.
ZelBool TesmoCalendarManagerSetPluginDirectory(TesmoCalendarManager *manager, const char *directory)
{
    ManagerImpl *m = M(manager);
    if (m == nullptr) return false;
    // Only an absolute directory: a plug-in is never looked for relative to where the process runs.
    if (directory != nullptr && directory[0] != '/') return false;
    Locked lock(&m->mutex);
    return ZelStringAssignCStr(&m->pluginDirectory, directory != nullptr ? directory : "") != nullptr;
}

// Registers the default service and works out the plug-in path, without loading anything. A false
// result is therefore the normal one once a service is registered, and creations are reported as
// NoService until a service is marked loaded.
ZelBool TesmoCalendarManagerInitialize(TesmoCalendarManager *manager)
{
    ManagerImpl *m = M(manager);
    if (m == nullptr) return false;
    // Called before the lock below, since Register takes the mutex itself only for the insertion.
    // A repeated Initialize finds the name present and changes nothing in the registry.
    Register(m, ZelStringCStr(&m->defaultServiceNames[TESMO_CALENDARMANAGERDEFAULTSERVICES_Outlook2013]), ZelStringCStr(&m->libraryName));
    Locked lock(&m->mutex);
    if (ZelUnordered_ZelString__ZelVoidPtrEmpty(&m->services)) return true;
    // The first entry is whatever the unordered map yields first, which need not be the service
    // registered first when there are several.
    const auto first = ZelUnordered_ZelString__ZelVoidPtrBegin(&m->services);
    const auto *s = static_cast<const TesmoCalendarServiceLoadDataImpl *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&first)->second);
    // The plug-in would come from the configured directory only; no loader exists here, so every
    // service stays in its first state.
    ZelStringAssignCStr(&m->pluginPath, "");
    // Without a directory the path stays empty, because the line above has cleared what an earlier
    // Initialize left.
    if (ZelStringLength(&m->pluginDirectory) != 0) {
        ZelString path;
        if (ZelStringConstructFormatted(&path, m->allocator, "%s/%s", ZelStringCStr(&m->pluginDirectory), ZelStringCStr(&s->libraryName)) != nullptr) {
            ZelStringAssign(&m->pluginPath, &path);
            ZelStringDestruct(&path);
        }
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCalendarManagerInitialize %p no plug-in loader for %s", static_cast<void *>(m),
                 ZelStringCStr(&s->libraryName));
    return false;
}

// Starts the unloading and does not wait for it; completion is told through onUninitialized. Only
// loaded services that have an unload function are asked, so with none of those no callback
// follows.
ZelBool TesmoCalendarManagerUninitialize(TesmoCalendarManager *manager)
{
    ManagerImpl *m = M(manager);
    if (m == nullptr) return true;
    // The loaded services, gathered first: a plug-in may complete its unload on this thread.
    ZelVector_ZelVoidPtr loaded;
    ZelVector_ZelVoidPtrConstruct(&loaded, m->allocator);
    {
        Locked lock(&m->mutex);
        for (auto it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m->services), end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->services);
             !ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end); it = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(&it)) {
            void *s = ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second;
            if (static_cast<TesmoCalendarServiceLoadDataImpl *>(s)->status == TESMO_CALENDARSERVICESTATUS_Loaded &&
                static_cast<TesmoCalendarServiceLoadDataImpl *>(s)->unload != nullptr)
                ZelVector_ZelVoidPtrPushBack(&loaded, &s);
        }
    }
    // Runs without the mutex, as unload is plug-in code and may call straight back. The gathered
    // addresses stay valid because records are freed only with the manager, which the caller's
    // handle keeps alive.
    for (void **s = loaded.begin; s != loaded.end; ++s) {
        auto *service = static_cast<TesmoCalendarServiceLoadDataImpl *>(*s);
        service->unload(TesmoCalendarManagerFeedbackUninititialize, service);
    }
    ZelVector_ZelVoidPtrDestruct(&loaded);
    return true;
}

// A NULL library name is stored as an empty text, but a NULL service name is refused. True is also
// returned for a name that already exists, whose first library name then stays.
ZelBool TesmoCalendarManagerRegisterCalendarService(TesmoCalendarManager *manager, const char *serviceName, const char *libraryName)
{
    ManagerImpl *m = M(manager);
    return m != nullptr && serviceName != nullptr && Register(m, serviceName, libraryName);
}

// True means only that the creation was queued. Its outcome comes later, on the pool thread,
// through onCalendarCreated. NULL texts become empty ones, so a NULL calendarId asks for the
// "_default_" calendar.
ZelBool TesmoCalendarManagerCreateCalendarInstance(TesmoCalendarManager *manager, const TesmoCalendarFeedback *calendarFeedback,
                                                   const char *serviceName, const char *calendarId, const char *requestText)
{
    ManagerImpl *m = M(manager);
    if (m == nullptr) return false;
    ZelAllocator *a = m->allocator;
    auto *r = static_cast<CreationRequest *>(ZelAllocatorAllocate(a, sizeof(CreationRequest)));
    if (r == nullptr) return false;
    r->allocator = a;
    int made = 0;
    // The fresh memory is uninitialised, so only strings counted in made may be destructed. If
    // requestText fails, made is 2 and both earlier strings are released; if calendarId fails,
    // made is 1 and only serviceName is.
    const bool ok = ZelStringConstructCStr(&r->serviceName, serviceName != nullptr ? serviceName : "", a) != nullptr && ++made &&
                    ZelStringConstructCStr(&r->calendarId, calendarId != nullptr ? calendarId : "", a) != nullptr && ++made &&
                    ZelStringConstructCStr(&r->requestText, requestText != nullptr ? requestText : "", a) != nullptr;
    if (!ok) {
        if (made > 1) ZelStringDestruct(&r->calendarId);
        if (made > 0) ZelStringDestruct(&r->serviceName);
        ZelAllocatorDeallocate(a, r, sizeof *r);
        return false;
    }
    // An empty handle stands in for an absent feedback, so FreeRequest can destruct the member
    // without asking.
    if (calendarFeedback == nullptr || ZelSharedPtrConstructCopy(&r->calendarFeedback, calendarFeedback) == nullptr)
        ZelSharedPtrConstructEmpty(&r->calendarFeedback);
    // Weak, so that waiting requests do not keep the manager alive after the application has let
    // go of it.
    ZelWeakPtrConstructFromShared(&r->manager, manager);
    // Once the pool has accepted the request it belongs to the task, which may already have freed
    // it; r must not be touched after a true.
    if (ZelThreadPoolTryExecute(&m->pool, CalendarCreatedTask, r)) return true;
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoCalendarManagerCreateCalendarInstance thread pool queue full (size = %u)",
                  ZelThreadPoolGetNumThreads(&m->pool));
    FreeRequest(r);
    return false;
}

// Deletes by name and not by handle: whichever calendar is kept under this one's identifier leaves
// the map. The calendar itself lives on while other handles exist.
void TesmoCalendarManagerDeleteCalendarInstance(TesmoCalendarManager *manager, const TesmoCalendar *calendar)
{
    ManagerImpl *m = M(manager);
    const ZelString *id = TesmoCalendarGetId(calendar);
    if (m == nullptr || id == nullptr) return;
    ZelString name;
    if (!CalendarName(id, &name, m->allocator)) return;
    // The map's reference goes outside the mutex: it may be the calendar's last.
    TesmoCalendar held;
    ZelSharedPtrConstructEmpty(&held);
    {
        Locked lock(&m->mutex);
        auto it = ZelUnordered_ZelString__TesmoObjectHandleFind(&m->calendars, &name);
        auto end = ZelUnordered_ZelString__TesmoObjectHandleEnd(&m->calendars);
        if (!ZelUnordered_ZelString__TesmoObjectHandleIteratorEqual(&it, &end)) {
            // The reference is copied before the entry is erased, so the erase cannot destroy the
            // calendar while the mutex is held.
            ZelSharedPtrAssign(&held, &ZelUnordered_ZelString__TesmoObjectHandleIteratorContentOf(&it)->second);
            ZelUnordered_ZelString__TesmoObjectHandleErase(&m->calendars, it);
        }
    }
    ZelSharedPtrDestruct(&held);
    ZelStringDestruct(&name);
}

ZelBool TesmoCalendarManagerGetCalendarTypes(TesmoCalendarManager *, ZelVector_TesmoCalendarManagerDefaultServices *) { return true; }
ZelBool TesmoCalendarManagerSetCalendarTypes(TesmoCalendarManager *, const ZelVector_TesmoCalendarManagerDefaultServices *) { return true; }

// A plain write without the mutex, so set it before other threads or callbacks read it. The
// manager only stores the pointer and does not free what it points to.
void TesmoCalendarManagerSetUserData(TesmoCalendarManager *manager, void *userData)
{
    if (ManagerImpl *m = M(manager)) m->userData = userData;
}

void *TesmoCalendarManagerGetUserData(const TesmoCalendarManager *manager)
{
    const ManagerImpl *m = M(manager);
    return m != nullptr ? m->userData : nullptr;
}

} // extern "C"
