// A calendar plug-in for tests: the plug-in's calendar operation table filled with calls that
// record what the calendar asked and answer as the test sets, and the plug-in's side of the
// feedback table (the reports a real plug-in makes on its own threads, made here from the
// test's thread or any other). It also stands in for a plug-in's unload: the completion is
// kept until the test runs it. One plug-in object at a time (the table has no data word: its
// calls find the current object). Meeting and attendee records are built with Meeting() and
// Attendee().
#ifndef ZEL_TESTS_CALENDAR_FAKE_CALENDAR_PLUGIN_H
#define ZEL_TESTS_CALENDAR_FAKE_CALENDAR_PLUGIN_H

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoCalendarInternal.h"
#include "TesmoClient/Internal/TesmoCalendarPlugIn.h"

namespace zeltest {

// Copies text into a fixed field; with `terminated` false a text that fills the field is left
// without its terminator (as a careless plug-in writes it).
template <std::size_t N>
void PutField(char (&field)[N], const std::string &text, bool terminated = true)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), terminated ? N - 1 : N));
}

inline TesmoCalendarAttendeeRecord Attendee(const std::string &name, const std::string &email, ZelUint32 role, ZelUint32 status)
{
    TesmoCalendarAttendeeRecord r{};
    PutField(r.name, name);
    PutField(r.email, email);
    r.role = role;
    r.status = status;
    return r;
}

// A meeting record with its texts; body and attendees point into the caller's storage.
struct MeetingText {
    std::string id, start, end, ownerName, ownerEmail, subject, location;
};
inline TesmoCalendarMeetingRecord Meeting(const MeetingText &t, const std::string *body = nullptr,
                                          const std::vector<TesmoCalendarAttendeeRecord> *attendees = nullptr)
{
    TesmoCalendarMeetingRecord r{};
    PutField(r.id, t.id);
    PutField(r.startDateTime, t.start);
    PutField(r.endDateTime, t.end);
    PutField(r.ownerName, t.ownerName);
    PutField(r.ownerEmail, t.ownerEmail);
    PutField(r.subject, t.subject);
    PutField(r.location, t.location);
    if (body != nullptr) {
        r.body = body->data();
        r.bodyLength = ZelUint32(body->size());
    }
    if (attendees != nullptr) {
        r.attendees = attendees->data();
        r.attendeeCount = ZelUint32(attendees->size());
    }
    return r;
}

class FakeCalendarPlugIn {
public:
    FakeCalendarPlugIn()
    {
        table_ = {nullptr, &CreateClient, nullptr, &SetContext, nullptr, &Connect, &SetFeedback, &Search};
        Current() = this;
    }
    ~FakeCalendarPlugIn() { Current() = nullptr; }
    FakeCalendarPlugIn(const FakeCalendarPlugIn &) = delete;
    FakeCalendarPlugIn &operator=(const FakeCalendarPlugIn &) = delete;

    const TesmoCalendarClientPluginInterface *table() const { return &table_; }

    // Answers.
    std::atomic<bool> giveClient{true}, acceptFeedback{true}, acceptConnect{true}, acceptSearch{true};

    // Every call in order: "create Outlook_2013|||cal-1|", "feedback", "context", "connect",
    // "search weekly 2024-05-01 10:00 2024-05-02 09:30 0 10", "unload Outlook_2013".
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_);
        return calls_;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> lock(m_);
        calls_.clear();
    }

    // What the last calendar gave the plug-in.
    const TesmoCalendarClientPluginFeedback *feedback() const { return feedback_.load(); }
    void *calendar() const { return calendar_.load(); }

    // The plug-in's reports to the last calendar, with its own two leading values.
    void ReportConnect(ZelInt32 code) { feedback()->Connect(this, nullptr, code, calendar()); }
    void ReportResults(ZelInt32 result, const TesmoCalendarMeetingList *list) { feedback()->GetMeetingResults(this, nullptr, result, list, nullptr, calendar()); }
    void ReportEvent(const TesmoCalendarMeetingRecord *m) { feedback()->MeetingEventNotification(this, nullptr, nullptr, m, calendar()); }
    void ReportCreated(const TesmoCalendarMeetingRecord *m) { feedback()->MeetingCreatedByService(this, nullptr, m, nullptr, calendar()); }
    void ReportUpdated(const TesmoCalendarMeetingRecord *m) { feedback()->MeetingUpdatedByService(this, nullptr, m, nullptr, calendar()); }
    void ReportRemoved(const TesmoCalendarMeetingRecord *m) { feedback()->MeetingRemovedByService(this, nullptr, m, nullptr, calendar()); }

    // The unload operation of a service record: recorded, its completion kept.
    static void Unload(TesmoCalendarServiceUnloaded completion, TesmoCalendarServiceLoadDataImpl *service)
    {
        FakeCalendarPlugIn *self = Current();
        std::lock_guard<std::mutex> lock(self->m_);
        self->calls_.push_back("unload " + std::string(ZelStringCStr(&service->serviceName)));
        self->unloads_.push_back({completion, service});
    }
    // Runs the oldest kept completion; false when none is kept.
    bool CompleteUnload()
    {
        std::pair<TesmoCalendarServiceUnloaded, TesmoCalendarServiceLoadDataImpl *> next;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (unloads_.empty()) return false;
            next = unloads_.front();
            unloads_.erase(unloads_.begin());
        }
        next.first(next.second);
        return true;
    }

private:
    static FakeCalendarPlugIn *&Current()
    {
        static FakeCalendarPlugIn *current = nullptr;
        return current;
    }
    static FakeCalendarPlugIn *Of(void *client) { return static_cast<FakeCalendarPlugIn *>(client); }
    void Record(std::string call)
    {
        std::lock_guard<std::mutex> lock(m_);
        calls_.push_back(std::move(call));
    }
    static void CreateClient(void **client, const char *type, const char *e1, const char *e2, const char *id, const char *e3)
    {
        FakeCalendarPlugIn *self = Current();
        self->Record("create " + std::string(type) + "|" + e1 + "|" + e2 + "|" + id + "|" + e3);
        *client = self->giveClient ? self : nullptr;
    }
    static void SetContext(void *client, void *calendar)
    {
        Of(client)->Record("context");
        Of(client)->calendar_ = calendar;
    }
    static ZelBool Connect(void *client)
    {
        Of(client)->Record("connect");
        return Of(client)->acceptConnect.load();
    }
    static ZelBool SetFeedback(void *client, const TesmoCalendarClientPluginFeedback *feedback)
    {
        Of(client)->Record("feedback");
        Of(client)->feedback_ = feedback;
        return Of(client)->acceptFeedback.load();
    }
    static ZelBool Search(void *client, const char *text, TesmoCalendarDateTime start, TesmoCalendarDateTime end, ZelInt32 index, ZelInt32 count)
    {
        auto when = [](const TesmoCalendarDateTime &t) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u", t.year, t.month, t.day, t.hour, t.minute);
            return std::string(buffer);
        };
        Of(client)->Record("search " + std::string(text) + " " + when(start) + " " + when(end) + " " + std::to_string(index) + " " +
                           std::to_string(count));
        return Of(client)->acceptSearch.load();
    }

    TesmoCalendarClientPluginInterface table_;
    std::mutex m_;
    std::vector<std::string> calls_;
    std::vector<std::pair<TesmoCalendarServiceUnloaded, TesmoCalendarServiceLoadDataImpl *>> unloads_;
    std::atomic<const TesmoCalendarClientPluginFeedback *> feedback_{nullptr};
    std::atomic<void *> calendar_{nullptr};
};

} // namespace zeltest

#endif
