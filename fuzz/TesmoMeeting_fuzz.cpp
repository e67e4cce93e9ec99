// link: zel_tesmoclient zel_base
// Meeting records as a calendar plug-in hands them over: the fixed text fields filled with any
// bytes (terminated or not), a body of any length and bytes, and attendee records of any roles
// and statuses. Every text is read within its field, the body within its length, the room link
// is a qualifying token of the texts, and each attendee record gives one attendee.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoMeetingInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "ZelFuzz.h"

namespace {

// The fixed text fields, back to back, as the record lays them out.
constexpr std::size_t kTexts = offsetof(TesmoCalendarMeetingRecord, bodyLength);

std::string_view Of(const ZelString *s) { return {ZelStringCStr(s), ZelStringLength(s)}; }

bool Contains(std::string_view outer, std::string_view inner) { return inner.empty() || outer.find(inner) != outer.npos; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = TesmoEndpointInitialize();
    CHECK(up);
    TesmoCalendarMeetingRecord record{};
    const std::size_t head = std::min(size, kTexts);
    std::memcpy(&record, data, head);
    data += head;
    size -= head;
    // A length byte and that many body bytes (a zero length with bytes after it: no body).
    std::vector<char> body;
    if (size > 0) {
        const std::size_t n = std::min<std::size_t>(data[0], size - 1);
        body.assign(data + 1, data + 1 + n);
        data += 1 + n;
        size -= 1 + n;
        record.body = body.empty() ? nullptr : body.data();
        record.bodyLength = ZelUint32(body.size());
    }
    // The rest: whole attendee records.
    std::vector<TesmoCalendarAttendeeRecord> attendees(size / sizeof(TesmoCalendarAttendeeRecord));
    if (!attendees.empty()) std::memcpy(attendees.data(), data, attendees.size() * sizeof(TesmoCalendarAttendeeRecord));
    record.attendees = attendees.empty() ? nullptr : attendees.data();
    record.attendeeCount = ZelUint32(attendees.size());

    TesmoMeeting meeting;
    if (TesmoMeetingConstruct(&meeting, &record, nullptr) == nullptr) return 0;
    const std::pair<const ZelString *, std::size_t> texts[] = {
        {TesmoMeetingGetId(&meeting), sizeof record.id},
        {TesmoMeetingGetStartDateTime(&meeting), sizeof record.startDateTime},
        {TesmoMeetingGetEndDateTime(&meeting), sizeof record.endDateTime},
        {TesmoMeetingGetOwnerName(&meeting), sizeof record.ownerName},
        {TesmoMeetingGetOwnerEmail(&meeting), sizeof record.ownerEmail},
        {TesmoMeetingGetSubject(&meeting), sizeof record.subject},
        {TesmoMeetingGetLocation(&meeting), sizeof record.location}};
    for (const auto &[text, field] : texts) CHECK(ZelStringLength(text) <= field);
    const std::string_view gotBody = Of(TesmoMeetingGetBody(&meeting));
    CHECK(gotBody.size() <= body.size());
    CHECK(gotBody.empty() || std::string_view(body.data(), body.size()) == gotBody);
    const std::string_view link = Of(TesmoMeetingGetTesmoMeetingRoomId(&meeting));
    CHECK((TesmoMeetingGetType(&meeting) == TESMO_MEETINGTYPE_Tesmo) == !link.empty());
    if (!link.empty()) {
        CHECK(link.find("flex.html") != link.npos && link.find("?roomdirect.html") != link.npos && link.find("key=") != link.npos);
        CHECK(link.find_first_of(" \t\r\n") == link.npos);
        CHECK(Contains(Of(TesmoMeetingGetLocation(&meeting)), link) || Contains(Of(TesmoMeetingGetSubject(&meeting)), link) ||
              Contains(gotBody, link));
    }
    ZelVector_TesmoMeetingAttendee got;
    ZelVector_TesmoMeetingAttendeeConstruct(&got, ZelAllocatorGetDefault());
    CHECK(TesmoMeetingGetAttendees(&meeting, &got));
    CHECK(ZelVector_TesmoMeetingAttendeeSize(&got) == attendees.size());
    for (const TesmoMeetingAttendee *a = got.begin; a != got.end; ++a) {
        CHECK(ZelStringLength(&a->name) <= sizeof attendees[0].name && ZelStringLength(&a->email) <= sizeof attendees[0].email);
        CHECK(unsigned(a->role) <= TESMO_ATTENDEEPARTICIPATIONROLE_Informational);
        CHECK(unsigned(a->status) <= TESMO_ATTENDEEPARTICIPATIONSTATUS_InProcess);
    }
    ZelVector_TesmoMeetingAttendeeDestruct(&got);
    ZelSharedPtrDestruct(&meeting);
    return 0;
}
