// Meetings from a calendar plug-in's records (texts bounded by their fields, the conference room
// link their texts name, attendees), calendars driven through the test plug-in's table
// (tests/calendar), and the calendar manager's registry, creation pool and unload.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoCalendarInternal.h"
#include "TesmoClient/Internal/TesmoMeetingInternal.h"
#include "TesmoClient/TesmoCalendarManager.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "calendar/ZelFakeCalendarPlugIn.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace tesmo_calendar_test {

std::string S(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "(null)"; }

// The library's modules (the log among them) for the suites of this file.
class TesmoCalendarLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(TesmoEndpointInitialize()); }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
};
using TesmoMeetingRoomLink = TesmoCalendarLibrary;
using TesmoMeetingRecord = TesmoCalendarLibrary;
using TesmoCalendarRefusal = TesmoCalendarLibrary;

const std::string kLink = "https://meet.example.test/flex.html?roomdirect.html&key=Ab12Cd";

TEST_F(TesmoMeetingRoomLink, TheLinkIsTheQualifyingTokenOfTheLocationThenTheSubjectThenTheBody)
{
    struct Case {
        const char *what;
        std::string location, subject, body, link;
    };
    const Case cases[] = {
        // The first "http" of the location starts the token, up to the next blank; the text
        // before it is not part of the link.
        {"location", "Room:" + kLink + " (dial in)", "", "", kLink},
        {"location ends the link at a tab", "see\t" + kLink + "\tthen", "", "", kLink},
        {"location lacking key= falls to the subject", "https://meet.example.test/flex.html?roomdirect.html", "Join " + kLink, "", kLink},
        {"only the location's first http counts", "http://other.test " + kLink, "", "", ""},
        {"then the body", "", "weekly", "notes http://a.test/x\r\n" + kLink + "\nbye", kLink},
        {"a body token qualifies anywhere in it", "", "", "link:" + kLink, "link:" + kLink},
        {"nothing qualifies", "Room 4", "weekly", "http://a.test/flex.html key=1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(std::string(TesmoMeetingFindRoomLink_(c.location, c.subject, c.body)), c.link);
    }
}

TEST_F(TesmoMeetingRecord, AMeetingHoldsTheRecordsTextsBoundedByTheirFieldsAndItsAttendees)
{
    const std::string body = "Agenda\n" + kLink + "\n";
    const std::vector<TesmoCalendarAttendeeRecord> attendees = {
        zeltest::Attendee("Ann", "ann@example.test", TESMO_ATTENDEEPARTICIPATIONROLE_Required, TESMO_ATTENDEEPARTICIPATIONSTATUS_Accepted),
        zeltest::Attendee("Bob", "bob@example.test", 7, 99), // beyond the named values
    };
    TesmoCalendarMeetingRecord record = zeltest::Meeting(
        {"m-1", "2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z", "Olga", "olga@example.test", "Weekly", "Room 4"}, &body, &attendees);
    // A location that fills its field without a terminator is read to the field's end.
    zeltest::PutField(record.location, std::string(sizeof record.location, 'L'), false);
    TesmoMeeting meeting;
    ZelLogCapture log;
    ASSERT_NE(TesmoMeetingConstruct(&meeting, &record, nullptr), nullptr);
    EXPECT_EQ(S(TesmoMeetingGetId(&meeting)), "m-1");
    EXPECT_EQ(S(TesmoMeetingGetStartDateTime(&meeting)), "2024-05-01T10:00:00Z");
    EXPECT_EQ(S(TesmoMeetingGetEndDateTime(&meeting)), "2024-05-01T11:00:00Z");
    EXPECT_EQ(S(TesmoMeetingGetOwnerName(&meeting)), "Olga");
    EXPECT_EQ(S(TesmoMeetingGetOwnerEmail(&meeting)), "olga@example.test");
    EXPECT_EQ(S(TesmoMeetingGetSubject(&meeting)), "Weekly");
    EXPECT_EQ(S(TesmoMeetingGetLocation(&meeting)), std::string(sizeof record.location, 'L'));
    EXPECT_EQ(S(TesmoMeetingGetBody(&meeting)), body);
    EXPECT_EQ(S(TesmoMeetingRetrieveBody(&meeting)), body);
    EXPECT_EQ(S(TesmoMeetingGetTesmoMeetingRoomId(&meeting)), kLink);
    EXPECT_EQ(TesmoMeetingGetType(&meeting), TESMO_MEETINGTYPE_Tesmo);

    ZelVector_TesmoMeetingAttendee got;
    ZelVector_TesmoMeetingAttendeeConstruct(&got, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoMeetingGetAttendees(&meeting, &got));
    ASSERT_EQ(ZelVector_TesmoMeetingAttendeeSize(&got), 2u);
    EXPECT_EQ(S(&got.begin[0].name), "Ann");
    EXPECT_EQ(S(&got.begin[0].email), "ann@example.test");
    EXPECT_EQ(got.begin[0].role, TESMO_ATTENDEEPARTICIPATIONROLE_Required);
    EXPECT_EQ(got.begin[0].status, TESMO_ATTENDEEPARTICIPATIONSTATUS_Accepted);
    EXPECT_EQ(got.begin[1].role, TESMO_ATTENDEEPARTICIPATIONROLE_Chair);
    EXPECT_EQ(got.begin[1].status, TESMO_ATTENDEEPARTICIPATIONSTATUS_None);
    EXPECT_EQ(log.Count("unknown role 7"), 1u);
    EXPECT_EQ(log.Count("unknown status 99"), 1u);

    // Not offered by any service: nothing changes and the answer says so.
    TesmoMeetingAttendee extra;
    ASSERT_NE(TesmoMeetingAttendeeConstruct(&extra, "Cy", "cy@example.test", TESMO_ATTENDEEPARTICIPATIONROLE_Optional,
                                            TESMO_ATTENDEEPARTICIPATIONSTATUS_NeedsAction, nullptr),
              nullptr);
    EXPECT_FALSE(TesmoMeetingGetAttendeesByRole(&meeting, TESMO_ATTENDEEPARTICIPATIONROLE_Required, &got));
    EXPECT_FALSE(TesmoMeetingAddAttendee(&meeting, &extra));
    EXPECT_FALSE(TesmoMeetingRemoveAttendee(&meeting, &extra));
    EXPECT_FALSE(TesmoMeetingRespondToInvite(&meeting, TESMO_ATTENDEEPARTICIPATIONSTATUS_Accepted));
    EXPECT_EQ(ZelVector_TesmoMeetingAttendeeSize(&got), 2u);
    TesmoMeetingAttendeeDestruct(&extra);

    // An attendee's destruction names the attendee, never the address.
    ZelLogCapture gone;
    ZelVector_TesmoMeetingAttendeeDestruct(&got);
    ZelSharedPtrDestruct(&meeting);
    EXPECT_EQ(gone.Count("TesmoMeetingAttendeeDestruct Ann"), 2u);
    EXPECT_EQ(gone.Count("ann@example.test"), 0u);
}

TEST_F(TesmoMeetingRecord, AbsentBodiesAndAttendeeListsGiveEmptyOnes)
{
    const std::string zeroFirst("\0hidden", 7);
    const std::vector<TesmoCalendarAttendeeRecord> one = {zeltest::Attendee("Ann", "ann@example.test", 0, 0)};
    struct Case {
        const char *what;
        const std::string *body;
        const TesmoCalendarAttendeeRecord *attendees;
        ZelUint32 count;
    };
    const Case cases[] = {{"body of a zero first character", &zeroFirst, nullptr, 0},
                          {"an attendee count without an address", nullptr, nullptr, 3},
                          {"an address with no count", nullptr, one.data(), 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TesmoCalendarMeetingRecord record = zeltest::Meeting({"m", "", "", "", "", "plain", ""}, c.body);
        record.attendees = c.attendees;
        record.attendeeCount = c.count;
        TesmoMeeting meeting;
        ASSERT_NE(TesmoMeetingConstruct(&meeting, &record, nullptr), nullptr);
        EXPECT_EQ(S(TesmoMeetingGetBody(&meeting)), "");
        ZelVector_TesmoMeetingAttendee got;
        ZelVector_TesmoMeetingAttendeeConstruct(&got, ZelAllocatorGetDefault());
        EXPECT_TRUE(TesmoMeetingGetAttendees(&meeting, &got));
        EXPECT_EQ(ZelVector_TesmoMeetingAttendeeSize(&got), 0u);
        EXPECT_EQ(TesmoMeetingGetType(&meeting), TESMO_MEETINGTYPE_Standard);
        ZelVector_TesmoMeetingAttendeeDestruct(&got);
        ZelSharedPtrDestruct(&meeting);
    }
}

TEST_F(TesmoMeetingRecord, RefusedMemoryLeavesNothingBehind)
{
    const std::string body = "see " + kLink;
    const std::vector<TesmoCalendarAttendeeRecord> attendees = {zeltest::Attendee("Ann", "a@example.test", 1, 2),
                                                                zeltest::Attendee("Bob", "b@example.test", 2, 3)};
    const TesmoCalendarMeetingRecord record = zeltest::Meeting({"m", "s", "e", "o", "oe", "subj", "loc"}, &body, &attendees);
    std::size_t built = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoMeeting meeting;
        if (TesmoMeetingConstruct(&meeting, &record, ledger.get()) != nullptr) {
            ++built;
            EXPECT_EQ(S(TesmoMeetingGetTesmoMeetingRoomId(&meeting)), kLink);
            ZelVector_TesmoMeetingAttendee copy;
            ZelVector_TesmoMeetingAttendeeConstruct(&copy, ledger.get());
            if (TesmoMeetingGetAttendees(&meeting, &copy)) EXPECT_EQ(ZelVector_TesmoMeetingAttendeeSize(&copy), 2u);
            ZelVector_TesmoMeetingAttendeeDestruct(&copy);
            ZelSharedPtrDestruct(&meeting);
        } else {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&meeting));
        }
        TesmoMeetingAttendee one;
        if (TesmoMeetingAttendeeConstructFromRecord(&one, &attendees[0], ledger.get()) != nullptr) TesmoMeetingAttendeeDestruct(&one);
    });
    EXPECT_GT(rounds, 10u);
    EXPECT_GE(built, 1u);
}

// ---- Calendars and the manager ----

// What the feedbacks heard, in order.
struct Heard {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::vector<TesmoCalendar> calendars; // strong copies of the created ones
    std::vector<std::vector<std::string>> meetingIds;
    std::vector<std::string> attendee;
    zeltest::Gate *holdCreation = nullptr;
    zeltest::Gate *creationEntered = nullptr;

    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::exchange(events, {});
    }
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= n; });
    }
    void Drop()
    {
        std::vector<TesmoCalendar> taken;
        {
            std::lock_guard<std::mutex> lock(m);
            taken.swap(calendars);
            meetingIds.clear();
            attendee.clear();
        }
        for (TesmoCalendar &c : taken) ZelSharedPtrDestruct(&c);
    }
};
Heard gHeard;

void OnDiscovery(TesmoCalendarManagerFeedback *, TesmoCalendarManager *, const ZelString *name, TesmoCalendarServiceStatus status)
{
    gHeard.Add("discovery " + S(name) + " " + std::to_string(status));
}
void OnUninitialized(TesmoCalendarManagerFeedback *, TesmoCalendarManager *) { gHeard.Add("uninitialized"); }
void OnCreated(TesmoCalendarManagerFeedback *, TesmoCalendarManager *, TesmoCalendar *calendar, TesmoCalendarServiceCode code,
               const ZelString *text)
{
    if (gHeard.creationEntered != nullptr) gHeard.creationEntered->Open();
    if (gHeard.holdCreation != nullptr) EXPECT_TRUE(gHeard.holdCreation->Wait());
    if (calendar != nullptr) {
        TesmoCalendar copy;
        ZelSharedPtrConstructCopy(&copy, calendar);
        std::lock_guard<std::mutex> lock(gHeard.m);
        gHeard.calendars.push_back(copy);
    }
    gHeard.Add("created " + std::to_string(code) + " " + S(text) + (calendar != nullptr ? " " + S(TesmoCalendarGetServiceType(calendar)) : ""));
}

std::vector<std::string> Ids(const ZelVector_TesmoMeeting *meetings)
{
    std::vector<std::string> out;
    for (const TesmoMeeting *m = meetings->begin; m != meetings->end; ++m) out.push_back(ZelSharedPtrIsEmpty(m) ? "-" : S(TesmoMeetingGetId(m)));
    return out;
}
void OnConnect(TesmoCalendarFeedback *, TesmoCalendar *, TesmoCalendarServiceCode code) { gHeard.Add("connect " + std::to_string(code)); }
void OnEvent(TesmoCalendarFeedback *, TesmoCalendar *, TesmoMeeting *m)
{
    gHeard.Add("event " + (ZelSharedPtrIsEmpty(m) ? std::string("-") : S(TesmoMeetingGetId(m))));
}
void OnCreatedByService(TesmoCalendarFeedback *, TesmoCalendar *, TesmoMeeting *m, const TesmoMeetingAttendee *a)
{
    gHeard.Add("created-by-service " + S(TesmoMeetingGetId(m)) + " " + S(&a->name) + " " + S(&a->email) + " " + std::to_string(a->role) + " " +
               std::to_string(a->status));
}
void OnUpdatedByService(TesmoCalendarFeedback *, TesmoCalendar *, TesmoMeeting *m, TesmoMeetingActionResult r)
{
    gHeard.Add("updated-by-service " + S(TesmoMeetingGetId(m)) + " " + std::to_string(r));
}
void OnRemovedByService(TesmoCalendarFeedback *, TesmoCalendar *, TesmoMeeting *m, TesmoMeetingActionResult r)
{
    gHeard.Add("removed-by-service " + S(TesmoMeetingGetId(m)) + " " + std::to_string(r));
}
void OnMeetings(TesmoCalendarFeedback *, TesmoCalendar *, TesmoMeetingSearchResult r, const ZelVector_TesmoMeeting *meetings)
{
    std::string ids;
    for (const std::string &id : Ids(meetings)) ids += " " + id;
    gHeard.Add("meetings " + std::to_string(r) + ids);
}
void Unexpected(TesmoCalendarFeedback *, TesmoCalendar *, TesmoMeeting *, TesmoMeetingActionResult, const ZelString *) { gHeard.Add("unexpected"); }
void UnexpectedCode(TesmoCalendarFeedback *, TesmoCalendar *, TesmoCalendarServiceCode) { gHeard.Add("unexpected"); }

class TesmoCalendarManagerTest : public TesmoCalendarLibrary {
protected:
    void SetUp() override
    {
        gHeard.Take();
        ASSERT_NE(TesmoCalendarManagerFeedbackConstruct(&managerFeedback_, OnDiscovery, OnUninitialized, OnCreated, nullptr), nullptr);
        ASSERT_NE(TesmoCalendarFeedbackConstruct(&calendarFeedback_, OnConnect, UnexpectedCode, OnEvent, OnCreatedByService, Unexpected,
                                                 OnUpdatedByService, Unexpected, OnRemovedByService, Unexpected, OnMeetings, nullptr),
                  nullptr);
        ASSERT_NE(TesmoCalendarManagerConstruct(&manager_, &managerFeedback_, nullptr), nullptr);
    }
    void TearDown() override
    {
        gHeard.Drop();
        TesmoCalendarManagerDestruct(&manager_);
        TesmoCalendarFeedbackDestruct(&calendarFeedback_);
        TesmoCalendarManagerFeedbackDestruct(&managerFeedback_);
    }
    // Asks for a calendar and waits for its report.
    std::string Create(const char *service, const char *id, const char *text)
    {
        if (!TesmoCalendarManagerCreateCalendarInstance(&manager_, &calendarFeedback_, service, id, text)) return "refused";
        if (!gHeard.WaitFor(1)) return "no report";
        const std::vector<std::string> heard = gHeard.Take();
        return heard.size() == 1 ? heard[0] : "reports: " + std::to_string(heard.size());
    }
    void Load(const char *service)
    {
        ASSERT_TRUE(TesmoCalendarManagerRegisterCalendarService(&manager_, service, "TesmoCalendarPluginWrapper.dll"));
        ASSERT_TRUE(TesmoCalendarManagerSetServiceLoaded_(&manager_, service, plugin_.table(), zeltest::FakeCalendarPlugIn::Unload, nullptr));
    }
    TesmoCalendar *Last()
    {
        std::lock_guard<std::mutex> lock(gHeard.m);
        return gHeard.calendars.empty() ? nullptr : &gHeard.calendars.back();
    }

    zeltest::FakeCalendarPlugIn plugin_;
    TesmoCalendarManagerFeedback managerFeedback_;
    TesmoCalendarFeedback calendarFeedback_;
    TesmoCalendarManager manager_;
};

TEST_F(TesmoCalendarManagerTest, CalendarsAreMadeOnlyForLoadedServicesAndKeptByName)
{
    ZelLogCapture log;
    // Never registered, then registered but not loaded.
    EXPECT_EQ(Create("Google_Calendar", "work", "r1"), "created 1 r1");
    ASSERT_TRUE(TesmoCalendarManagerRegisterCalendarService(&manager_, "Google_Calendar", "TesmoCalendarPluginWrapper.dll"));
    EXPECT_EQ(Create("Google_Calendar", "work", "r2"), "created 1 r2");
    EXPECT_EQ(log.Count("TesmoCalendarManagerCalendarCreatedCallback - Service status is not in a <loaded> state"), 2u);
    EXPECT_TRUE(plugin_.Calls().empty());

    // Loaded: an empty identifier names the calendar "_default_", and a second one is refused.
    Load("Outlook_2013");
    EXPECT_EQ(Create("Outlook_2013", "", "r3"), "created 0 r3 Outlook_2013");
    EXPECT_EQ(plugin_.Calls(), (std::vector<std::string>{"create Outlook_2013||||", "feedback", "context"}));
    ASSERT_NE(Last(), nullptr);
    EXPECT_EQ(S(TesmoCalendarGetId(Last())), "");
    EXPECT_EQ(TesmoCalendarGetServiceState(Last()), TESMO_CALENDARSTATE_Initialized);
    EXPECT_EQ(Create("Outlook_2013", "", "r4"), "created 6 r4");
    EXPECT_EQ(log.Count("TesmoCalendarManagerGetCalendarInstance - Unable to insert calendar service"), 1u);
    EXPECT_EQ(Create("Outlook_2013", "_default_", "r5"), "created 6 r5");
    EXPECT_EQ(Create("Outlook_2013", "team", "r6"), "created 0 r6 Outlook_2013");

    // Deleted, the name is free again.
    TesmoCalendar first;
    {
        std::lock_guard<std::mutex> lock(gHeard.m);
        ZelSharedPtrConstructCopy(&first, &gHeard.calendars.front());
    }
    TesmoCalendarManagerDeleteCalendarInstance(&manager_, &first);
    ZelSharedPtrDestruct(&first);
    EXPECT_EQ(Create("Outlook_2013", "", "r7"), "created 0 r7 Outlook_2013");

    // A plug-in that makes no client, or refuses the feedback table: no service.
    plugin_.giveClient = false;
    EXPECT_EQ(Create("Outlook_2013", "other", "r8"), "created 1 r8");
    plugin_.giveClient = true;
    plugin_.acceptFeedback = false;
    EXPECT_EQ(Create("Outlook_2013", "other", "r9"), "created 1 r9");
    EXPECT_EQ(log.Count("TesmoCalendarSetServiceInterface: Failed to set CalendarServiceFeedback"), 1u);
    EXPECT_EQ(log.Count("TesmoCalendarManagerCalendarCreatedCallback - TesmoCalendarSetServiceInterface failed "), 2u);

    // A name already registered keeps its first record.
    EXPECT_TRUE(TesmoCalendarManagerRegisterCalendarService(&manager_, "Outlook_2013", "other.dll"));
    EXPECT_EQ(log.Count("TesmoCalendarManagerRegisterCalendarServices_ - Unable to insert calendar service"), 1u);
    plugin_.acceptFeedback = true;
    EXPECT_EQ(Create("Outlook_2013", "other", "r10"), "created 0 r10 Outlook_2013");
    // The service-discovery callback has no loader to raise it.
    EXPECT_EQ(log.Count("discovery"), 0u);
}

TEST_F(TesmoCalendarManagerTest, ACreationOfferedWhileTheThreadAndItsQueuePlaceAreTakenIsRefused)
{
    Load("Outlook_2013");
    zeltest::Gate hold, entered;
    gHeard.holdCreation = &hold;
    gHeard.creationEntered = &entered;
    ASSERT_TRUE(TesmoCalendarManagerCreateCalendarInstance(&manager_, &calendarFeedback_, "Outlook_2013", "a", "first"));
    ASSERT_TRUE(entered.Wait());
    gHeard.creationEntered = nullptr;
    ASSERT_TRUE(TesmoCalendarManagerCreateCalendarInstance(&manager_, &calendarFeedback_, "Outlook_2013", "b", "second"));
    ZelLogCapture log;
    EXPECT_FALSE(TesmoCalendarManagerCreateCalendarInstance(&manager_, &calendarFeedback_, "Outlook_2013", "c", "third"));
    EXPECT_EQ(log.Count("TesmoCalendarManagerCreateCalendarInstance thread pool queue full (size = 1)"), 1u);
    hold.Open();
    ASSERT_TRUE(gHeard.WaitFor(2));
    gHeard.holdCreation = nullptr;
    // Each queued creation kept its own request.
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"created 0 first Outlook_2013", "created 0 second Outlook_2013"}));
    std::lock_guard<std::mutex> lock(gHeard.m);
    ASSERT_EQ(gHeard.calendars.size(), 2u);
    EXPECT_EQ(S(TesmoCalendarGetId(&gHeard.calendars[0])), "a");
    EXPECT_EQ(S(TesmoCalendarGetId(&gHeard.calendars[1])), "b");
}

TEST_F(TesmoCalendarManagerTest, InitializeAndUninitialize)
{
    // No loader: the built-in service is registered and stays in its first state.
    EXPECT_FALSE(TesmoCalendarManagerInitialize(&manager_));
    EXPECT_EQ(Create("Outlook_2013", "", "r"), "created 1 r");
    ZelString path;
    ZelStringConstructDefault(&path, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoCalendarManagerGetPluginPath_(&manager_, &path));
    EXPECT_EQ(S(&path), "");
    // Plug-ins come only from an absolute directory.
    EXPECT_FALSE(TesmoCalendarManagerSetPluginDirectory(&manager_, "plugins"));
    EXPECT_FALSE(TesmoCalendarManagerSetPluginDirectory(&manager_, ".\\"));
    ASSERT_TRUE(TesmoCalendarManagerSetPluginDirectory(&manager_, "/opt/calendar"));
    EXPECT_FALSE(TesmoCalendarManagerInitialize(&manager_));
    ASSERT_TRUE(TesmoCalendarManagerGetPluginPath_(&manager_, &path));
    EXPECT_EQ(S(&path), "/opt/calendar/TesmoCalendarPluginWrapper.dll");
    ZelStringDestruct(&path);

    ZelVector_TesmoCalendarManagerDefaultServices types;
    ZelVector_TesmoCalendarManagerDefaultServicesConstruct(&types, ZelAllocatorGetDefault());
    const TesmoCalendarManagerDefaultServices google = TESMO_CALENDARMANAGERDEFAULTSERVICES_Google;
    ZelVector_TesmoCalendarManagerDefaultServicesPushBack(&types, &google);
    EXPECT_TRUE(TesmoCalendarManagerSetCalendarTypes(&manager_, &types));
    EXPECT_TRUE(TesmoCalendarManagerGetCalendarTypes(&manager_, &types));
    EXPECT_EQ(ZelVector_TesmoCalendarManagerDefaultServicesSize(&types), 1u);
    ZelVector_TesmoCalendarManagerDefaultServicesDestruct(&types);

    // Two loaded services: the first completed unload waits for the other.
    ASSERT_TRUE(TesmoCalendarManagerSetServiceLoaded_(&manager_, "Outlook_2013", plugin_.table(), zeltest::FakeCalendarPlugIn::Unload, nullptr));
    Load("Google_Calendar");
    EXPECT_TRUE(TesmoCalendarManagerUninitialize(&manager_));
    std::vector<std::string> calls = plugin_.Calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"unload Google_Calendar", "unload Outlook_2013"}));
    ZelLogCapture log;
    ASSERT_TRUE(plugin_.CompleteUnload());
    EXPECT_EQ(log.Count("TesmoCalendarManagerFeedbackUninititialize - Still waiting for calendar services to be freed"), 1u);
    EXPECT_TRUE(gHeard.Take().empty());
    ASSERT_TRUE(plugin_.CompleteUnload());
    EXPECT_EQ(log.Count("TesmoCalendarManagerFeedbackUninititialize - Preparing to free calendar service with service name <"), 2u);
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"uninitialized"});
}

TEST_F(TesmoCalendarManagerTest, ACalendarConnectsSearchesAndReportsThePlugInsMeetings)
{
    Load("Outlook_2013");
    ASSERT_EQ(Create("Outlook_2013", "work", "r"), "created 0 r Outlook_2013");
    TesmoCalendar *calendar = Last();
    ASSERT_NE(calendar, nullptr);
    plugin_.ClearCalls();

    ASSERT_TRUE(TesmoCalendarConnect(calendar, nullptr));
    EXPECT_EQ(TesmoCalendarGetServiceState(calendar), TESMO_CALENDARSTATE_Connecting);
    plugin_.ReportConnect(TESMO_CALENDARSERVICECODE_Ok);
    EXPECT_EQ(TesmoCalendarGetServiceState(calendar), TESMO_CALENDARSTATE_Connected);
    plugin_.acceptConnect = false;
    ZelLogCapture log;
    EXPECT_FALSE(TesmoCalendarConnect(calendar, nullptr));

    // A time without the UTC letter gains it; one that has it stays as it is.
    EXPECT_TRUE(TesmoCalendarSearchMeetings(calendar, "weekly", "2024-05-01T10:00:00", "2024-05-02T09:30:00Z", 0, 10));
    EXPECT_FALSE(TesmoCalendarSearchMeetings(calendar, "weekly", "tomorrow", "2024-05-02T09:30:00Z", 0, 10));
    plugin_.acceptSearch = false;
    EXPECT_FALSE(TesmoCalendarSearchMeetings(calendar, "", "2024-06-01T00:00:00", "2024-06-02T00:00:00Z", 5, 1));
    EXPECT_EQ(plugin_.Calls(), (std::vector<std::string>{"connect", "connect", "search weekly 2024-05-01 10:00 2024-05-02 09:30 0 10",
                                                         "search  2024-06-01 00:00 2024-06-02 00:00 5 1"}));

    // Results: none, two, and an absent list.
    const std::string body = kLink;
    std::vector<TesmoCalendarMeetingRecord> records = {
        zeltest::Meeting({"m-1", "", "", "Olga", "olga@example.test", "Weekly", "Room 4"}),
        zeltest::Meeting({"m-2", "", "", "Pat", "pat@example.test", "Review", ""}, &body)};
    const TesmoCalendarMeetingList none{0, records.data()}, two{2, records.data()};
    plugin_.ReportResults(TESMO_MEETINGSEARCHRESULT_NoRecords, &none);
    plugin_.ReportResults(TESMO_MEETINGSEARCHRESULT_OK, &two);
    plugin_.ReportResults(TESMO_MEETINGSEARCHRESULT_OK, nullptr);
    plugin_.ReportEvent(&records[1]);
    plugin_.ReportEvent(nullptr);
    plugin_.ReportCreated(&records[0]);
    plugin_.ReportUpdated(&records[1]);
    plugin_.ReportRemoved(&records[0]);
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"connect 0", "meetings 1", "meetings 0 m-1 m-2", "meetings 0", "event m-2", "event -",
                                                       "created-by-service m-1 Olga olga@example.test 0 1", "updated-by-service m-2 0",
                                                       "removed-by-service m-1 0"}));
    EXPECT_EQ(log.Count("CalendarFeedbackGetMeetingResultsCallback was triggered"), 3u);

    // Not offered by any service.
    EXPECT_FALSE(TesmoCalendarCreateMeeting(calendar, &calendarFeedback_, nullptr, "x"));
    EXPECT_FALSE(TesmoCalendarUpdateMeeting(calendar, &calendarFeedback_, nullptr, "x"));
    EXPECT_FALSE(TesmoCalendarRemoveMeeting(calendar, &calendarFeedback_, nullptr, "x"));
    EXPECT_FALSE(TesmoCalendarGetMeetingsByMonth(calendar, 2024, 5, 10, "x"));
    EXPECT_FALSE(TesmoCalendarGetMeetingsByWeek(calendar, 2024, 18, 10, "x"));
    EXPECT_FALSE(TesmoCalendarGetMeetingsByDay(calendar, 2024, 122, 10, "x"));
    EXPECT_TRUE(gHeard.Take().empty());
    EXPECT_TRUE(TesmoCalendarSetRoomIdMatchString(calendar, "roomdirect"));

    // A report for a calendar that is gone is dropped after its record. (The creation task
    // lets go of its own reference just after its report: the calendar is gone once that is.)
    ZelSharedPtr weak;
    ZelWeakPtrConstructFromShared(&weak, calendar);
    TesmoCalendarManagerDeleteCalendarInstance(&manager_, calendar);
    gHeard.Drop();
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        ZelSharedPtr strong;
        if (ZelWeakPtrLock(&weak, &strong) == nullptr) return true;
        ZelSharedPtrDestruct(&strong);
        return false;
    }));
    ZelWeakPtrRelease(&weak, "TesmoCalendarTest");
    ZelLogCapture late;
    plugin_.ReportConnect(TESMO_CALENDARSERVICECODE_ConnectionLost);
    plugin_.ReportResults(TESMO_MEETINGSEARCHRESULT_OK, &two);
    EXPECT_EQ(late.Count("CalendarFeedbackConnectCallback was triggered"), 1u);
    EXPECT_TRUE(gHeard.Take().empty());
}

TEST_F(TesmoCalendarRefusal, RefusedMemoryLeavesNothingBehind)
{
    zeltest::FakeCalendarPlugIn plugin;
    TesmoCalendarFeedback feedback;
    ASSERT_NE(TesmoCalendarFeedbackConstruct(&feedback, OnConnect, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             OnMeetings, nullptr),
              nullptr);
    const std::vector<TesmoCalendarMeetingRecord> records = {zeltest::Meeting({"m-1", "", "", "", "", "", ""}),
                                                             zeltest::Meeting({"m-2", "", "", "", "", "", ""})};
    const TesmoCalendarMeetingList two{2, records.data()};
    std::size_t bound = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // The manager, its feedback, a calendar bound to the plug-in and a report of meetings.
        TesmoCalendarManagerFeedback managerFeedback;
        if (TesmoCalendarManagerFeedbackConstruct(&managerFeedback, nullptr, nullptr, nullptr, ledger.get()) == nullptr) return;
        TesmoCalendarManager manager;
        if (TesmoCalendarManagerConstruct(&manager, &managerFeedback, ledger.get()) != nullptr) {
            TesmoCalendarManagerRegisterCalendarService(&manager, "Outlook_2013", "TesmoCalendarPluginWrapper.dll");
            TesmoCalendar calendar;
            if (TesmoCalendarImplConstructAfterSharedPtr(&calendar, &manager, "Outlook_2013", "work", &feedback, ledger.get()) != nullptr) {
                if (TesmoCalendarSetServiceInterface(&calendar, plugin.table())) {
                    ++bound;
                    plugin.ReportResults(TESMO_MEETINGSEARCHRESULT_OK, &two);
                }
                ZelSharedPtrDestruct(&calendar);
            }
            TesmoCalendarManagerDestruct(&manager);
        }
        TesmoCalendarManagerFeedbackDestruct(&managerFeedback);
    });
    EXPECT_GT(rounds, 20u);
    EXPECT_GE(bound, 1u);
    gHeard.Take();
    TesmoCalendarFeedbackDestruct(&feedback);
}

} // namespace tesmo_calendar_test
