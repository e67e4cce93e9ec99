/* The calendar feature's entry point: a registry of calendar services, each served by a plug-in
   library of its own, and the calendars made for them on a one-thread pool, reported to the
   application's manager feedback. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_CALENDAR_MANAGER_H
#define TESMO_CLIENT_TESMO_CALENDAR_MANAGER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "TesmoClient/TesmoCalendar.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoCalendarServiceStatus {
    TESMO_CALENDARSERVICESTATUS_Init,
    TESMO_CALENDARSERVICESTATUS_Loaded,
    TESMO_CALENDARSERVICESTATUS_LoadError,
    TESMO_CALENDARSERVICESTATUS_Available,
    TESMO_CALENDARSERVICESTATUS_DllNotFound,
    TESMO_CALENDARSERVICESTATUS_ApiProcError,
    TESMO_CALENDARSERVICESTATUS_PluginSvcNotInstalled,
    TESMO_CALENDARSERVICESTATUS_PluginSvcNotActive,
    TESMO_CALENDARSERVICESTATUS_PluginSvcAuthRequired,
    TESMO_CALENDARSERVICESTATUS_Unloaded
} TesmoCalendarServiceStatus;

/* The built-in services: "External_Service", "Default_Service", "Outlook_2010", "Outlook_2013",
   "Google_Calendar". */
typedef enum TesmoCalendarManagerDefaultServices {
    TESMO_CALENDARMANAGERDEFAULTSERVICES_External,
    TESMO_CALENDARMANAGERDEFAULTSERVICES_Default,
    TESMO_CALENDARMANAGERDEFAULTSERVICES_Outlook2010,
    TESMO_CALENDARMANAGERDEFAULTSERVICES_Outlook2013,
    TESMO_CALENDARMANAGERDEFAULTSERVICES_Google
} TesmoCalendarManagerDefaultServices;
ZEL_VECTOR_DECLARE_API(TesmoCalendarManagerDefaultServices, ZEL_EXPORT)

typedef ZelSharedPtr TesmoCalendarManager;
typedef ZelSharedPtr TesmoCalendarManagerFeedback;

typedef void (*TesmoCalendarManagerFeedbackOnServiceDiscovery)(TesmoCalendarManagerFeedback *feedback, TesmoCalendarManager *manager,
                                                              const ZelString *serviceName, TesmoCalendarServiceStatus status);
typedef void (*TesmoCalendarManagerFeedbackOnUninitialized)(TesmoCalendarManagerFeedback *feedback, TesmoCalendarManager *manager);
/* calendar NULL when the creation failed; otherwise a strong handle the callback may copy. */
typedef void (*TesmoCalendarManagerFeedbackOnCalendarCreated)(TesmoCalendarManagerFeedback *feedback, TesmoCalendarManager *manager,
                                                             TesmoCalendar *calendar, TesmoCalendarServiceCode code,
                                                             const ZelString *requestText);

ZEL_EXPORT TesmoCalendarManagerFeedback *TesmoCalendarManagerFeedbackConstruct(TesmoCalendarManagerFeedback *feedback,
                                                                               TesmoCalendarManagerFeedbackOnServiceDiscovery onServiceDiscovery,
                                                                               TesmoCalendarManagerFeedbackOnUninitialized onUninitialized,
                                                                               TesmoCalendarManagerFeedbackOnCalendarCreated onCalendarCreated,
                                                                               ZelAllocator *allocator);
ZEL_EXPORT void TesmoCalendarManagerFeedbackDestruct(TesmoCalendarManagerFeedback *feedback);
ZEL_EXPORT void TesmoCalendarManagerFeedbackSetUserData(TesmoCalendarManagerFeedback *feedback, void *userData);
ZEL_EXPORT void *TesmoCalendarManagerFeedbackGetUserData(const TesmoCalendarManagerFeedback *feedback);

/* The feedback (required) is held weakly: the application keeps it. NULL when memory or the
   creation thread cannot be had. */
ZEL_EXPORT TesmoCalendarManager *TesmoCalendarManagerConstruct(TesmoCalendarManager *manager, const TesmoCalendarManagerFeedback *feedback,
                                                               ZelAllocator *allocator);
/* Drops the handle; the last one destroys the manager (a creation still queued is dropped). */
ZEL_EXPORT void TesmoCalendarManagerDestruct(TesmoCalendarManager *manager);
/* The directory the plug-in libraries are loaded from: an absolute path, or NULL for none (the
   default). False, the setting as it was, for a relative one. */
ZEL_EXPORT ZelBool TesmoCalendarManagerSetPluginDirectory(TesmoCalendarManager *manager, const char *directory);
/* Registers "Outlook_2013" and would load the first service's plug-in from the plug-in
   directory. No plug-in loader exists on this platform: false once a service is registered. */
ZEL_EXPORT ZelBool TesmoCalendarManagerInitialize(TesmoCalendarManager *manager);
/* Asks every loaded service's plug-in to unload; true. */
ZEL_EXPORT ZelBool TesmoCalendarManagerUninitialize(TesmoCalendarManager *manager);
/* A name already registered keeps its first record (logged); true, false when memory runs out. */
ZEL_EXPORT ZelBool TesmoCalendarManagerRegisterCalendarService(TesmoCalendarManager *manager, const char *serviceName, const char *libraryName);
/* Queues the creation of the service's calendar (identifier empty: "_default_"): true when
   queued; false while the one creation thread and its one queue place are taken. The outcome
   comes to every feedback's onCalendarCreated with the request text. */
ZEL_EXPORT ZelBool TesmoCalendarManagerCreateCalendarInstance(TesmoCalendarManager *manager, const TesmoCalendarFeedback *calendarFeedback,
                                                              const char *serviceName, const char *calendarId, const char *requestText);
/* The manager lets go of the calendar (by its name). */
ZEL_EXPORT void TesmoCalendarManagerDeleteCalendarInstance(TesmoCalendarManager *manager, const TesmoCalendar *calendar);
/* Change nothing; true. */
ZEL_EXPORT ZelBool TesmoCalendarManagerGetCalendarTypes(TesmoCalendarManager *manager, ZelVector_TesmoCalendarManagerDefaultServices *types);
ZEL_EXPORT ZelBool TesmoCalendarManagerSetCalendarTypes(TesmoCalendarManager *manager, const ZelVector_TesmoCalendarManagerDefaultServices *types);
ZEL_EXPORT void TesmoCalendarManagerSetUserData(TesmoCalendarManager *manager, void *userData);
ZEL_EXPORT void *TesmoCalendarManagerGetUserData(const TesmoCalendarManager *manager);

#ifdef __cplusplus
}
#endif

#endif
