// The calendar objects' internal side: the calendar's construction and its binding to a
// plug-in, the manager's service records, and the calls a plug-in loader (or a test's stand-in
// for one) makes on the manager. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_CALENDAR_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_CALENDAR_INTERNAL_H

#include "TesmoClient/Internal/TesmoCalendarPlugIn.h"
#include "Utils/ZelString.h"
#include "TesmoClient/Internal/TesmoUserHandle.h"
#include "TesmoClient/TesmoCalendarManager.h"

extern "C" {
/* Weak handles of public objects (the feedback lists), one weak count per element. */
ZEL_VECTOR_DECLARE(TesmoWeakObject)
}

/* A calendar of the manager (held weakly) for the service, with the feedback (held weakly) as
   its one feedback. NULL, the handle empty, when memory runs out. */
TesmoCalendar *TesmoCalendarImplConstructAfterSharedPtr(TesmoCalendar *calendar, const TesmoCalendarManager *manager, const char *serviceType,
                                                         const char *calendarId, const TesmoCalendarFeedback *feedback, ZelAllocator *allocator);
/* Binds the calendar to the plug-in: its client made, the feedback table given, the calendar
   record set as the client's context. False (logged) when a step fails. */
ZelBool TesmoCalendarSetServiceInterface(TesmoCalendar *calendar, const TesmoCalendarClientPluginInterface *table);
/* The feedback table the calendar gave its plug-in (NULL before). */
const TesmoCalendarClientPluginFeedback *TesmoCalendarGetPluginFeedback_(const TesmoCalendar *calendar);
/* The record the plug-in is given as the calendar in its callbacks. */
void *TesmoCalendarGetRecord_(const TesmoCalendar *calendar);

struct TesmoCalendarServiceLoadDataImpl;
typedef void (*TesmoCalendarServiceUnloaded)(struct TesmoCalendarServiceLoadDataImpl *service);
/* Asks the plug-in to unload; it runs completion(service) once it has. */
typedef void (*TesmoCalendarServiceUnload)(TesmoCalendarServiceUnloaded completion, struct TesmoCalendarServiceLoadDataImpl *service);

/* One registered service. */
struct TesmoCalendarServiceLoadDataImpl {
    ZelAllocator *allocator;
    ZelString serviceName;
    ZelString libraryName;
    ZelSharedPtr manager; /* weak */
    void *loaderWord;
    TesmoCalendarServiceStatus status; /* under the manager's mutex */
    void *loaderWord2;
    TesmoCalendarServiceUnload unload;
    const TesmoCalendarClientPluginInterface *plugin;
};

/* A plug-in's completion of its unload: the service becomes Unloaded; once every registered
   service is, each live feedback hears onUninitialized. */
void TesmoCalendarManagerFeedbackUninititialize(TesmoCalendarServiceLoadDataImpl *service);

/* The loader's calls: a service's plug-in loaded (status Loaded, its table and unload
   operation), or any other status. False when the service is not registered. */
ZelBool TesmoCalendarManagerSetServiceLoaded_(TesmoCalendarManager *manager, const char *serviceName,
                                              const TesmoCalendarClientPluginInterface *plugin, TesmoCalendarServiceUnload unload,
                                              void *loaderWord);
ZelBool TesmoCalendarManagerSetServiceStatus_(TesmoCalendarManager *manager, const char *serviceName, TesmoCalendarServiceStatus status);
/* The path the last Initialize would have loaded (empty when none). */
ZelBool TesmoCalendarManagerGetPluginPath_(const TesmoCalendarManager *manager, ZelString *path);

#endif
