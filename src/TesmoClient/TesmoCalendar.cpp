// A calendar of one calendar service: it makes the plug-in's calendar client, gives it a
// feedback table, connects and searches through it, and turns each answer into meetings for the
// application's calendar feedback. Also the calendar feedback and the form-field records.
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "TesmoClient/Internal/TesmoCalendarInternal.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoMeetingInternal.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "Utils/ZelVectorImpl.h"

namespace tesmo_calendar {

constexpr char kFile[] = "TesmoClient/TesmoCalendar";

using tesmo::Locked;

// Element operations for the vector of weak handles. A weak handle uses the same structure as a
// strong one, so the type does not tell them apart: a slot here must be ended with
// ZelWeakPtrRelease and locked before its object is used.
struct WeakTraits {
    using Type = ZelSharedPtr;
    static bool Copy(ZelSharedPtr *slot, const ZelSharedPtr *source)
    {
        ZelWeakPtrConstructCopy(slot, source);
        return true;
    }
    static bool Assign(ZelSharedPtr *slot, const ZelSharedPtr *source)
    {
        ZelWeakPtrRelease(slot, "TesmoWeakObjectAssign");
        ZelWeakPtrConstructCopy(slot, source);
        return true;
    }
    static void Destroy(ZelSharedPtr *slot) { ZelWeakPtrRelease(slot, "TesmoWeakObjectDestruct"); }
};

struct OptionTraits {
    using Type = TesmoFormFieldOption;
    static bool Copy(TesmoFormFieldOption *slot, const TesmoFormFieldOption *source) { return TesmoFormFieldOptionConstructCopy(slot, source) != nullptr; }
    // The copy is made before the slot is touched, so a failed copy leaves the old option whole.
    // The structure assignment then hands the copy's string over to the slot, which is why copy
    // itself is not destructed.
    static bool Assign(TesmoFormFieldOption *slot, const TesmoFormFieldOption *source)
    {
        TesmoFormFieldOption copy;
        if (TesmoFormFieldOptionConstructCopy(&copy, source) == nullptr) return false;
        TesmoFormFieldOptionDestruct(slot);
        *slot = copy;
        return true;
    }
    static void Destroy(TesmoFormFieldOption *slot) { TesmoFormFieldOptionDestruct(slot); }
};

struct FieldTraits {
    using Type = TesmoFormField;
    static bool Copy(TesmoFormField *slot, const TesmoFormField *source) { return TesmoFormFieldConstructCopy(slot, source) != nullptr; }
    // Works as for the options: copy first, then destruct the slot, then hand the members over.
    // Destructing copy afterwards would free strings and options that the slot now owns.
    static bool Assign(TesmoFormField *slot, const TesmoFormField *source)
    {
        TesmoFormField copy;
        if (TesmoFormFieldConstructCopy(&copy, source) == nullptr) return false;
        TesmoFormFieldDestruct(slot);
        *slot = copy;
        return true;
    }
    static void Destroy(TesmoFormField *slot) { TesmoFormFieldDestruct(slot); }
};

// The application's callbacks and its own pointer. Any callback may be null; the reports test each
// one before they call it.
struct FeedbackImpl {
    // Set as the last step of construction, so that the destructor does nothing for a record that
    // never got that far.
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    void *userData;
    TesmoCalendarFeedbackOnConnectResult onConnectResult;
    TesmoCalendarFeedbackOnDisconnected onDisconnected;
    TesmoCalendarFeedbackOnMeetingEventNotification onMeetingEventNotification;
    TesmoCalendarFeedbackOnMeetingCreatedByService onMeetingCreatedByService;
    TesmoCalendarFeedbackOnMeetingCreated onMeetingCreated;
    TesmoCalendarFeedbackOnMeetingUpdatedByService onMeetingUpdatedByService;
    TesmoCalendarFeedbackOnMeetingUpdated onMeetingUpdated;
    TesmoCalendarFeedbackOnMeetingRemovedByService onMeetingRemovedByService;
    TesmoCalendarFeedbackOnMeetingRemoved onMeetingRemoved;
    TesmoCalendarFeedbackOnGetMeetingsResult onGetMeetingsResult;
};

// The state behind a calendar handle. The plug-in is given this record's bare address, so a report
// has to pass through Reported before it may touch a field.
struct CalendarImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelSharedPtr manager; /* weak */
    // Also used after construction: for the meetings built from reports, for the organiser and for
    // the time texts of a search.
    ZelAllocator *allocator;
    void *userData;
    ZelString serviceType;
    ZelString calendarId;
    // Starts as Unavailable, becomes Initialized once the plug-in is set up, Connecting after a
    // connect request, then Connected or Disconnected by the connect report. Atomic because it is
    // read and written without the mutex.
    std::atomic<int> state; /* TesmoCalendarState */
    // Filled only during construction. The handles are weak, so the calendar does not keep a
    // feedback alive; the application has to hold its own handle for as long as it wants calls.
    ZelVector_TesmoWeakObject feedbacks;
    ZelMutex mutex; /* recursive: the match text and the meeting list, held across the plug-in's reports */
    ZelString roomIdMatch;
    // Replaced by each search report and emptied by each single-meeting report.
    ZelVector_TesmoMeeting meetings;
    // Null until the plug-in has made one. It is stored after plugin, so a client that is not null
    // implies a plugin that is not null; connecting and searching test only the client for that
    // reason.
    void *client;
    const TesmoCalendarClientPluginInterface *plugin;
    const TesmoCalendarClientPluginFeedback *pluginFeedback;
};

// The calendar records a plug-in may still name: a report for a calendar already gone finds its
// record missing here and is dropped, instead of reading freed memory (the plug-in interface
// has no call that ends a client).
std::mutex gLiveMutex;
// Holds addresses to compare against. An address taken from a report may be dereferenced only
// after it was found here, with the lock still held.
std::set<const void *> gLive; // under gLiveMutex

// Gives the record behind a handle, or null for a null handle. It takes no reference, so the
// record is good only while the caller's handle lives.
CalendarImpl *C(const TesmoCalendar *c) { return c == nullptr ? nullptr : static_cast<CalendarImpl *>(ZelSharedPtrGet(c)); }

void DestructFeedback(FeedbackImpl *f)
{
    if (f->constructed) tesmo::WeakSelfRelease(&f->self, "TesmoCalendarFeedbackImplDestruct");
}

void DestructCalendar(CalendarImpl *c)
{
    if (!c->constructed) return;
    {
        // Leaves the set before any member is destroyed. A report looks the record up and locks it
        // under this same mutex, so it either gets there first and finds self intact, or finds
        // nothing.
        std::lock_guard<std::mutex> lock(gLiveMutex);
        gLive.erase(c);
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCalendarDestruct %p", static_cast<void *>(c));
    ZelVector_TesmoWeakObjectDestruct(&c->feedbacks);
    ZelVector_TesmoMeetingDestruct(&c->meetings);
    ZelMutexDestruct(&c->mutex);
    ZelStringDestruct(&c->roomIdMatch);
    ZelStringDestruct(&c->calendarId);
    ZelStringDestruct(&c->serviceType);
    ZelWeakPtrRelease(&c->manager, "TesmoCalendarImplDestruct");
    // Released last, after the record can no longer be found by a report that would want to lock
    // self.
    tesmo::WeakSelfRelease(&c->self, "TesmoCalendarImplDestruct");
}

// Calls call(feedbackRecord, feedbackHandle) for every feedback of the calendar that still lives.
template <class Call>
void EachFeedback(CalendarImpl *c, Call &&call)
{
    for (const ZelSharedPtr *w = c->feedbacks.begin; w != c->feedbacks.end; ++w) {
        ZelSharedPtr strong;
        // The lock fails for a feedback whose last strong handle is gone. Such an entry is skipped
        // and stays in the vector.
        if (ZelWeakPtrLock(w, &strong) == nullptr) continue;
        // The strong handle spans the call, so a callback may release the application's own handle
        // without the record vanishing under it.
        call(static_cast<FeedbackImpl *>(ZelSharedPtrGet(&strong)), &strong);
        ZelSharedPtrDestruct(&strong);
    }
}

// The calendar of a plug-in report, held for it; NULL when it is gone.
class Reported {
public:
    Reported(void *record, const char *name) : held_(false)
    {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s was triggered", name);
        auto *c = static_cast<CalendarImpl *>(record);
        std::lock_guard<std::mutex> lock(gLiveMutex);
        // The order of the two tests matters: self is read only once the set has shown that the
        // record still exists. Locking can still fail for a listed record, namely when its last
        // strong handle is gone but its destructor has not yet reached the erase.
        held_ = gLive.count(c) != 0 && tesmo::WeakSelfLock(&c->self, &handle_);
    }
    ~Reported()
    {
        // This may be the last strong handle, in which case the calendar is destroyed here. The
        // destructor takes gLiveMutex, so that mutex must not be held at this point; the
        // constructor released it on return.
        if (held_) ZelSharedPtrDestruct(&handle_);
    }
    // Two copies would release the one handle twice.
    Reported(const Reported &) = delete;
    Reported &operator=(const Reported &) = delete;
    CalendarImpl *impl() const { return held_ ? C(&handle_) : nullptr; }
    // Holds a handle only when impl() is not null, so callers test impl() first.
    TesmoCalendar *handle() { return &handle_; }

private:
    TesmoCalendar handle_;
    bool held_;
};

// The calendar's meeting list becomes the meetings of the records (a record that cannot be
// made is left out, logged). Under the calendar's mutex.
void Rebuild(CalendarImpl *c, const TesmoCalendarMeetingRecord *records, ZelUint32 count)
{
    // The old list goes first, whatever comes next: null records leave the calendar with an empty
    // list, even if count is not 0.
    ZelVector_TesmoMeetingClear(&c->meetings);
    for (ZelUint32 i = 0; records != nullptr && i < count; ++i) {
        TesmoMeeting m;
        if (TesmoMeetingConstruct(&m, &records[i], c->allocator) == nullptr) {
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Unable to build meeting %u of %u", i, count);
            // Positions in the list need not match those of the records: if the second of three
            // cannot be made, the list holds two meetings and the third record sits at index 1.
            continue;
        }
        if (!ZelVector_TesmoMeetingPushBack(&c->meetings, &m)) ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Unable to keep meeting %u", i);
        // The local handle is released whether or not the list took the meeting.
        ZelSharedPtrDestruct(&m);
    }
}

// One meeting of a single-meeting report: the record's, or an empty handle without one.
void OneMeeting(CalendarImpl *c, const TesmoCalendarMeetingRecord *record, TesmoMeeting *out)
{
    // Makes out a valid handle before the early return, so that the caller can destruct it without
    // knowing if there was a record.
    ZelSharedPtrConstructEmpty(out);
    if (record == nullptr) return;
    if (TesmoMeetingConstruct(out, record, c->allocator) == nullptr)
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Unable to build the reported meeting");
}

void ConnectReport(void *, void *, ZelInt32 serviceCode, void *record)
{
    Reported r(record, "CalendarFeedbackConnectCallback");
    CalendarImpl *c = r.impl();
    if (c == nullptr) return;
    // A code beyond the named ones is a general failure.
    const TesmoCalendarServiceCode code = serviceCode >= TESMO_CALENDARSERVICECODE_Ok && serviceCode <= TESMO_CALENDARSERVICECODE_GeneralError
                                              ? TesmoCalendarServiceCode(serviceCode)
                                              : TESMO_CALENDARSERVICECODE_GeneralError;
    // Stored before the feedbacks are called, so a callback that asks for the state already sees
    // the new one. Every code but Ok ends in Disconnected, including an unknown one that was
    // turned into GeneralError.
    c->state.store(code == TESMO_CALENDARSERVICECODE_Ok ? TESMO_CALENDARSTATE_Connected : TESMO_CALENDARSTATE_Disconnected);
    EachFeedback(c, [&](FeedbackImpl *f, ZelSharedPtr *h) {
        if (f->onConnectResult != nullptr) f->onConnectResult(h, r.handle(), code);
    });
}

void MeetingResultsReport(void *, void *, ZelInt32 searchResult, const TesmoCalendarMeetingList *list, void *, void *record)
{
    Reported r(record, "CalendarFeedbackGetMeetingResultsCallback");
    CalendarImpl *c = r.impl();
    if (c == nullptr) return;
    // A value outside the named results is passed on as MiscLocalError. The list is rebuilt in any
    // case, so after a failed search without records it is empty and no longer shows the previous
    // answer.
    const TesmoMeetingSearchResult result = searchResult >= TESMO_MEETINGSEARCHRESULT_OK && searchResult <= TESMO_MEETINGSEARCHRESULT_MiscRemoteError
                                                ? TesmoMeetingSearchResult(searchResult)
                                                : TESMO_MEETINGSEARCHRESULT_MiscLocalError;
    // Declared after r, so it is unlocked before r lets go of the calendar; the other way round,
    // the mutex could be destroyed while still held. The callbacks run under it, and since it is
    // recursive they may call back into this calendar from the same thread.
    Locked lock(&c->mutex);
    Rebuild(c, list != nullptr ? list->records : nullptr, list != nullptr ? list->count : 0);
    // The list stays the calendar's until its next report.
    EachFeedback(c, [&](FeedbackImpl *f, ZelSharedPtr *h) {
        if (f->onGetMeetingsResult != nullptr) f->onGetMeetingsResult(h, r.handle(), result, &c->meetings);
    });
}

// The common path of the reports about one meeting: hold the calendar, lock it, build the meeting
// and pass both to call. The meeting goes to the feedbacks only and is not added to the calendar's
// list.
template <class Call>
void SingleMeetingReport(void *record, const char *name, const TesmoCalendarMeetingRecord *meetingRecord, Call &&call)
{
    Reported r(record, name);
    CalendarImpl *c = r.impl();
    if (c == nullptr) return;
    Locked lock(&c->mutex);
    // Empties the list handed out by the last search report, so a callback must not count on that
    // list beyond the next report of either kind.
    ZelVector_TesmoMeetingClear(&c->meetings);
    TesmoMeeting meeting;
    OneMeeting(c, meetingRecord, &meeting);
    call(c, r.handle(), &meeting);
    // Ends the report's own handle after the feedbacks have returned, also when call gave up
    // early.
    ZelSharedPtrDestruct(&meeting);
}

// Without a record the feedbacks are still called, with an empty meeting handle.
void EventReport(void *, void *, void *, const TesmoCalendarMeetingRecord *meeting, void *record)
{
    SingleMeetingReport(record, "CalendarFeedbackMeetingEventNotificationCallback", meeting, [](CalendarImpl *c, TesmoCalendar *cal, TesmoMeeting *m) {
        EachFeedback(c, [&](FeedbackImpl *f, ZelSharedPtr *h) {
            if (f->onMeetingEventNotification != nullptr) f->onMeetingEventNotification(h, cal, m);
        });
    });
}

void CreatedReport(void *, void *, const TesmoCalendarMeetingRecord *meeting, void *, void *record)
{
    SingleMeetingReport(record, "CalendarFeedbackMeetingCreatedByServiceCallback", meeting, [](CalendarImpl *c, TesmoCalendar *cal, TesmoMeeting *m) {
        // The organiser, as the meeting names its owner.
        TesmoMeetingAttendee organizer;
        // Name and address come from the meeting just built, not from the plug-in's record. If the
        // organiser cannot be made, no feedback hears of the meeting; the return leaves only this
        // lambda, and SingleMeetingReport still releases the meeting.
        if (TesmoMeetingAttendeeConstruct(&organizer, ZelStringCStr(TesmoMeetingGetOwnerName(m)), ZelStringCStr(TesmoMeetingGetOwnerEmail(m)),
                                          TESMO_ATTENDEEPARTICIPATIONROLE_Chair, TESMO_ATTENDEEPARTICIPATIONSTATUS_Organized,
                                          c->allocator) == nullptr) {
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "CalendarFeedbackMeetingCreatedByServiceCallback Unable to build the organizer");
            return;
        }
        EachFeedback(c, [&](FeedbackImpl *f, ZelSharedPtr *h) {
            if (f->onMeetingCreatedByService != nullptr) f->onMeetingCreatedByService(h, cal, m, &organizer);
        });
        // One organiser serves all feedbacks and ends here, so its address is of no use to a
        // callback after it returns.
        TesmoMeetingAttendeeDestruct(&organizer);
    });
}

void UpdatedReport(void *, void *, const TesmoCalendarMeetingRecord *meeting, void *, void *record)
{
    SingleMeetingReport(record, "CalendarFeedbackMeetingUpdatedByServiceCallback", meeting, [](CalendarImpl *c, TesmoCalendar *cal, TesmoMeeting *m) {
        EachFeedback(c, [&](FeedbackImpl *f, ZelSharedPtr *h) {
            // The result is fixed to OK, since the report tells of a change that the service has
            // already made.
            if (f->onMeetingUpdatedByService != nullptr) f->onMeetingUpdatedByService(h, cal, m, TESMO_MEETINGACTIONRESULT_OK);
        });
    });
}

// The feedbacks get a full meeting built from the record that came with the report; it is not
// looked up in the calendar's own list.
void RemovedReport(void *, void *, const TesmoCalendarMeetingRecord *meeting, void *, void *record)
{
    SingleMeetingReport(record, "CalendarFeedbackMeetingRemovedByServiceCallback", meeting, [](CalendarImpl *c, TesmoCalendar *cal, TesmoMeeting *m) {
        EachFeedback(c, [&](FeedbackImpl *f, ZelSharedPtr *h) {
            if (f->onMeetingRemovedByService != nullptr) f->onMeetingRemovedByService(h, cal, m, TESMO_MEETINGACTIONRESULT_OK);
        });
    });
}

// A UTC time text (the "Z" added when it holds none) as the plug-in's date-time record.
bool DateTimeOf(const char *text, TesmoCalendarDateTime *out, ZelAllocator *a)
{
    if (text == nullptr) return false;
    ZelString utc;
    if (ZelStringConstructCStr(&utc, text, a) == nullptr) return false;
    // "2024-05-01T10:00:00" is parsed as "2024-05-01T10:00:00Z", and a text that has its Z is left
    // as it is. A failed append makes ok false, which skips the parse but still reaches the
    // destruct of utc.
    bool ok = std::strchr(text, 'Z') != nullptr || ZelStringAppendCStr(&utc, "Z") != nullptr;
    ZelTimeCalendar calendar{};
    ok = ok && ZelTimeParseIso8601(&calendar, ZelStringCStr(&utc)) != nullptr;
    ZelStringDestruct(&utc);
    if (!ok) return false;
    // The calendar fields count years from 1900 and months from 0: 124 and 4 become 2024 and 5.
    // The range is checked before the year is cut to 16 bits, where 65536 would turn into 0.
    // Seconds are dropped.
    const long long year = 1900LL + calendar.tm.tm_year;
    if (year < 0 || year > 0xFFFF) return false;
    *out = {ZelUint16(year), ZelUint16(calendar.tm.tm_mon + 1), ZelUint16(calendar.tm.tm_mday), ZelUint16(calendar.tm.tm_hour),
            ZelUint16(calendar.tm.tm_min)};
    return true;
}

// Fills the record in an order that puts the entry in gLive last, so no report can reach a
// calendar that is only half built. constructed is still 0 on every failure, so DestructCalendar
// will skip the record and the cleanup has to happen here.
bool BuildCalendar(CalendarImpl *c, const ZelSharedPtr *handle, const TesmoCalendarManager *manager, const char *serviceType,
                   const char *calendarId, const TesmoCalendarFeedback *feedback, ZelAllocator *a)
{
    c->allocator = a;
    ZelVector_TesmoWeakObjectConstruct(&c->feedbacks, a);
    ZelVector_TesmoMeetingConstruct(&c->meetings, a);
    // A null or an empty feedback is allowed; the calendar then has nobody to call.
    if (feedback != nullptr && !ZelSharedPtrIsEmpty(feedback)) {
        ZelSharedPtr weak;
        ZelWeakPtrConstructFromShared(&weak, feedback);
        const bool kept = ZelVector_TesmoWeakObjectPushBack(&c->feedbacks, &weak);
        ZelWeakPtrRelease(&weak, "TesmoCalendarImplConstructAfterSharedPtr");
        if (!kept) return false;
    }
    // Counts the strings that were built, so that a failure destructs just those. If calendarId
    // fails, made is 1 and only serviceType is destructed; if the mutex fails, made is 3 and all
    // three are. ++made is never 0, so it does not break the chain.
    int made = 0;
    bool ok = ZelStringConstructCStr(&c->serviceType, serviceType != nullptr ? serviceType : "", a) != nullptr && ++made &&
              ZelStringConstructCStr(&c->calendarId, calendarId != nullptr ? calendarId : "", a) != nullptr && ++made &&
              ZelStringConstructDefault(&c->roomIdMatch, a) != nullptr && ++made && ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
    if (!ok) {
        if (made > 2) ZelStringDestruct(&c->roomIdMatch);
        if (made > 1) ZelStringDestruct(&c->calendarId);
        if (made > 0) ZelStringDestruct(&c->serviceType);
        ZelVector_TesmoWeakObjectDestruct(&c->feedbacks);
        return false;
    }
    // The weak handles come after the steps above that can fail, so the cleanup above does not
    // have to release them.
    tesmo::MakeWeakSelf(&c->self, handle);
    ZelWeakPtrConstructFromShared(&c->manager, manager);
    c->state.store(TESMO_CALENDARSTATE_Unavailable);
    try {
        std::lock_guard<std::mutex> lock(gLiveMutex);
        // Inserting allocates and may throw. The exception is caught and becomes an ordinary
        // false, after the weak handles, mutex and strings made above have been undone.
        gLive.insert(c);
    } catch (const std::bad_alloc &) {
        ZelWeakPtrRelease(&c->manager, "TesmoCalendarImplConstructAfterSharedPtr");
        tesmo::WeakSelfRelease(&c->self, "TesmoCalendarImplConstructAfterSharedPtr");
        ZelMutexDestruct(&c->mutex);
        ZelStringDestruct(&c->roomIdMatch);
        ZelStringDestruct(&c->calendarId);
        ZelStringDestruct(&c->serviceType);
        ZelVector_TesmoWeakObjectDestruct(&c->feedbacks);
        return false;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCalendarConstruct %p", static_cast<void *>(c));
    c->constructed = 1;
    return true;
}

} // namespace tesmo_calendar

using namespace tesmo_calendar;

extern "C" {
// Generates the vector functions used above and below, with the traits telling how an element is
// copied, replaced and destroyed.
ZEL_VECTOR_DEFINE(TesmoWeakObject, tesmo_calendar::WeakTraits, "TesmoClient/TesmoCalendar")
ZEL_VECTOR_DEFINE(TesmoFormFieldOption, tesmo_calendar::OptionTraits, "TesmoClient/TesmoCalendar")
ZEL_VECTOR_DEFINE(TesmoFormField, tesmo_calendar::FieldTraits, "TesmoClient/TesmoCalendar")
}

TesmoCalendar *TesmoCalendarImplConstructAfterSharedPtr(TesmoCalendar *calendar, const TesmoCalendarManager *manager, const char *serviceType,
                                                         const char *calendarId, const TesmoCalendarFeedback *feedback, ZelAllocator *allocator)
{
    return tesmo::ConstructObject<CalendarImpl, DestructCalendar>(calendar, allocator, [&](CalendarImpl *c, const ZelSharedPtr *h) {
        // The contents use the allocator recorded in the new handle, not the argument itself.
        return BuildCalendar(c, h, manager, serviceType, calendarId, feedback, h->allocator);
    });
}

// Has to succeed before connecting or searching can work. The state becomes Initialized only after
// the last step, so a failure on the way leaves the state as it was.
ZelBool TesmoCalendarSetServiceInterface(TesmoCalendar *calendar, const TesmoCalendarClientPluginInterface *table)
{
    CalendarImpl *c = C(calendar);
    if (c == nullptr) return false;
    if (table == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCalendarSetServiceInterface: TesmoCalendarClientPluginInterface is NULL");
        return false;
    }
    // Only the operations needed for the setup are required here. Connect and SearchMeetings may
    // be missing and are tested when they are used.
    if (table->CreateCalendarClient == nullptr || table->SetFeedback == nullptr || table->SetClientContext == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCalendarSetServiceInterface: the plug-in lacks an operation");
        return false;
    }
    c->plugin = table;
    void *client = nullptr;
    // The client is returned through the first argument. It starts as null, so a plug-in that
    // leaves it alone counts as a failure.
    table->CreateCalendarClient(&client, ZelStringCStr(&c->serviceType), "", "", ZelStringCStr(&c->calendarId), "");
    if (client == nullptr) return false;
    c->client = client;
    // One table for every calendar, never freed: a plug-in may report after its calendar is gone.
    static const TesmoCalendarClientPluginFeedback kFeedback = {nullptr,      ConnectReport, nullptr,       EventReport,
                                                                MeetingResultsReport, CreatedReport, UpdatedReport, RemovedReport};
    c->pluginFeedback = &kFeedback;
    if (!table->SetFeedback(client, c->pluginFeedback)) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCalendarSetServiceInterface: Failed to set CalendarServiceFeedback");
        return false;
    }
    // The bare record address is what the reports bring back as their last argument. It holds no
    // reference, which is why Reported looks it up in gLive first.
    table->SetClientContext(client, c);
    c->state.store(TESMO_CALENDARSTATE_Initialized);
    return true;
}

// Null until a plug-in has made its client.
const TesmoCalendarClientPluginFeedback *TesmoCalendarGetPluginFeedback_(const TesmoCalendar *calendar)
{
    const CalendarImpl *c = C(calendar);
    return c != nullptr ? c->pluginFeedback : nullptr;
}

// The same address that the plug-in gets as its context, so it can stand in for it when a report
// function is called directly. It does not keep the calendar alive.
void *TesmoCalendarGetRecord_(const TesmoCalendar *calendar) { return C(calendar); }

extern "C" {

// On null the option holds nothing and must not be destructed.
TesmoFormFieldOption *TesmoFormFieldOptionConstructCopy(TesmoFormFieldOption *option, const TesmoFormFieldOption *other)
{
    if (ZelStringConstructCopy(&option->value, &other->value) == nullptr) return nullptr;
    option->selected = other->selected;
    return option;
}

void TesmoFormFieldOptionDestruct(TesmoFormFieldOption *option) { ZelStringDestruct(&option->value); }

// All or nothing: each failure destructs the members already copied, in reverse order, so a caller
// that gets null has nothing to release. The assignment in FieldTraits depends on this. The plain
// values cannot fail and come last.
TesmoFormField *TesmoFormFieldConstructCopy(TesmoFormField *field, const TesmoFormField *other)
{
    if (ZelStringConstructCopy(&field->name, &other->name) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&field->value, &other->value) == nullptr) {
        ZelStringDestruct(&field->name);
        return nullptr;
    }
    if (ZelVector_TesmoFormFieldOptionConstructCopy(&field->options, &other->options) == nullptr) {
        ZelStringDestruct(&field->value);
        ZelStringDestruct(&field->name);
        return nullptr;
    }
    field->type = other->type;
    field->size = other->size;
    field->maxlength = other->maxlength;
    field->rows = other->rows;
    field->cols = other->cols;
    field->multiple = other->multiple;
    field->wrap = other->wrap;
    return field;
}

void TesmoFormFieldDestruct(TesmoFormField *field)
{
    ZelVector_TesmoFormFieldOptionDestruct(&field->options);
    ZelStringDestruct(&field->value);
    ZelStringDestruct(&field->name);
}

// The caller's handle is what keeps the feedback alive, because a calendar keeps only a weak one.
// Callbacks that are of no interest may be null.
TesmoCalendarFeedback *TesmoCalendarFeedbackConstruct(
    TesmoCalendarFeedback *feedback, TesmoCalendarFeedbackOnConnectResult onConnectResult, TesmoCalendarFeedbackOnDisconnected onDisconnected,
    TesmoCalendarFeedbackOnMeetingEventNotification onMeetingEventNotification,
    TesmoCalendarFeedbackOnMeetingCreatedByService onMeetingCreatedByService, TesmoCalendarFeedbackOnMeetingCreated onMeetingCreated,
    TesmoCalendarFeedbackOnMeetingUpdatedByService onMeetingUpdatedByService, TesmoCalendarFeedbackOnMeetingUpdated onMeetingUpdated,
    TesmoCalendarFeedbackOnMeetingRemovedByService onMeetingRemovedByService, TesmoCalendarFeedbackOnMeetingRemoved onMeetingRemoved,
    TesmoCalendarFeedbackOnGetMeetingsResult onGetMeetingsResult, ZelAllocator *allocator)
{
    return tesmo::ConstructObject<FeedbackImpl, DestructFeedback>(feedback, allocator, [&](FeedbackImpl *f, const ZelSharedPtr *h) {
        tesmo::MakeWeakSelf(&f->self, h);
        f->onConnectResult = onConnectResult;
        f->onDisconnected = onDisconnected;
        f->onMeetingEventNotification = onMeetingEventNotification;
        f->onMeetingCreatedByService = onMeetingCreatedByService;
        f->onMeetingCreated = onMeetingCreated;
        f->onMeetingUpdatedByService = onMeetingUpdatedByService;
        f->onMeetingUpdated = onMeetingUpdated;
        f->onMeetingRemovedByService = onMeetingRemovedByService;
        f->onMeetingRemoved = onMeetingRemoved;
        f->onGetMeetingsResult = onGetMeetingsResult;
        f->constructed = 1;
        return true;
    });
}

// Gives up one handle. If a report is just calling this feedback, its temporary handle keeps the
// record until the callback has returned.
void TesmoCalendarFeedbackDestruct(TesmoCalendarFeedback *feedback) { ZelSharedPtrDestruct(feedback); }

// The pointer is kept as given and is not freed with the feedback; it stays the application's.
void TesmoCalendarFeedbackSetUserData(TesmoCalendarFeedback *feedback, void *userData)
{
    if (auto *f = static_cast<FeedbackImpl *>(ZelSharedPtrGet(feedback))) f->userData = userData;
}

void *TesmoCalendarFeedbackGetUserData(const TesmoCalendarFeedback *feedback)
{
    const auto *f = static_cast<const FeedbackImpl *>(ZelSharedPtrGet(feedback));
    return f != nullptr ? f->userData : nullptr;
}

// True means only that the plug-in took the request. The outcome arrives later through
// ConnectReport and the onConnectResult callbacks.
ZelBool TesmoCalendarConnect(TesmoCalendar *calendar, const ZelVector_TesmoFormField *)
{
    CalendarImpl *c = C(calendar);
    if (c == nullptr) return false;
    if (c->client == nullptr || c->plugin->Connect == nullptr || !c->plugin->Connect(c->client)) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCalendarConnect %p: the plug-in did not connect", static_cast<void *>(c));
        return false;
    }
    int expected = TESMO_CALENDARSTATE_Initialized;
    // The plug-in may report before its Connect returns. The state is then already Connected or
    // Disconnected, and a plain store would overwrite it with Connecting; the exchange acts only
    // if it is still Initialized.
    c->state.compare_exchange_strong(expected, TESMO_CALENDARSTATE_Connecting);
    return true;
}

// Starts a search; the meetings come through MeetingResultsReport. Both times must be readable,
// null included among the failures, while a null search text is sent as an empty one. index and
// count go to the plug-in unchanged.
ZelBool TesmoCalendarSearchMeetings(TesmoCalendar *calendar, const char *searchText, const char *startTime, const char *endTime,
                                    ZelInt32 index, ZelInt32 count)
{
    CalendarImpl *c = C(calendar);
    if (c == nullptr || c->client == nullptr || c->plugin->SearchMeetings == nullptr) return false;
    TesmoCalendarDateTime start, end;
    if (!DateTimeOf(startTime, &start, c->allocator) || !DateTimeOf(endTime, &end, c->allocator)) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCalendarSearchMeetings %p: unreadable start or end time", static_cast<void *>(c));
        return false;
    }
    return c->plugin->SearchMeetings(c->client, searchText != nullptr ? searchText : "", start, end, index, count);
}

// A null calendar reads the same as one whose plug-in has not been set up yet.
TesmoCalendarState TesmoCalendarGetServiceState(const TesmoCalendar *calendar)
{
    const CalendarImpl *c = C(calendar);
    return c != nullptr ? TesmoCalendarState(c->state.load()) : TESMO_CALENDARSTATE_Unavailable;
}

// Points into the record, so it is good only while the calendar lives. The text is set at
// construction and not changed afterwards, hence no lock; the same holds for the id.
const ZelString *TesmoCalendarGetServiceType(const TesmoCalendar *calendar)
{
    const CalendarImpl *c = C(calendar);
    return c != nullptr ? &c->serviceType : nullptr;
}

const ZelString *TesmoCalendarGetId(const TesmoCalendar *calendar)
{
    const CalendarImpl *c = C(calendar);
    return c != nullptr ? &c->calendarId : nullptr;
}

// Null clears the text. The mutex is recursive, so this may also be called from a meeting
// callback, which runs with it held.
ZelBool TesmoCalendarSetRoomIdMatchString(TesmoCalendar *calendar, const char *text)
{
    CalendarImpl *c = C(calendar);
    if (c == nullptr) return false;
    Locked lock(&c->mutex);
    return ZelStringAssignCStr(&c->roomIdMatch, text != nullptr ? text : "") != nullptr;
}

ZelBool TesmoCalendarCreateMeeting(TesmoCalendar *, const TesmoCalendarFeedback *, const TesmoMeeting *, const char *) { return false; }
ZelBool TesmoCalendarUpdateMeeting(TesmoCalendar *, const TesmoCalendarFeedback *, const TesmoMeeting *, const char *) { return false; }
ZelBool TesmoCalendarRemoveMeeting(TesmoCalendar *, const TesmoCalendarFeedback *, const TesmoMeeting *, const char *) { return false; }
ZelBool TesmoCalendarGetMeetingsByMonth(TesmoCalendar *, ZelInt, ZelInt, ZelInt, const char *) { return false; }
ZelBool TesmoCalendarGetMeetingsByWeek(TesmoCalendar *, ZelInt, ZelInt, ZelInt, const char *) { return false; }
ZelBool TesmoCalendarGetMeetingsByDay(TesmoCalendar *, ZelInt, ZelInt, ZelInt, const char *) { return false; }

// The pointer is only stored; destroying the calendar does not free what it points to.
void TesmoCalendarSetUserData(TesmoCalendar *calendar, void *userData)
{
    if (CalendarImpl *c = C(calendar)) c->userData = userData;
}

void *TesmoCalendarGetUserData(const TesmoCalendar *calendar)
{
    const CalendarImpl *c = C(calendar);
    return c != nullptr ? c->userData : nullptr;
}

} // extern "C"
