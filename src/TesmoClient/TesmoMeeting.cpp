// Meetings as a calendar plug-in reported them, their attendees, and the link of the
// conference room that the meeting's texts name.
#include <cstring>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoMeetingInternal.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "Utils/ZelVectorImpl.h"

namespace tesmo_meeting {

constexpr char kFile[] = "TesmoClient/TesmoMeeting";

struct AttendeeTraits {
    using Type = TesmoMeetingAttendee;
    static bool Copy(TesmoMeetingAttendee *slot, const TesmoMeetingAttendee *source)
    {
        return TesmoMeetingAttendeeConstructCopy(slot, source) != nullptr;
    }
    static bool Assign(TesmoMeetingAttendee *slot, const TesmoMeetingAttendee *source)
    {
        TesmoMeetingAttendee copy;
        if (TesmoMeetingAttendeeConstructCopy(&copy, source) == nullptr) return false;
        TesmoMeetingAttendeeDestruct(slot);
        *slot = copy;
        return true;
    }
    static void Destroy(TesmoMeetingAttendee *slot) { TesmoMeetingAttendeeDestruct(slot); }
};

struct MeetingImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    void *userData;
    TesmoMeetingType type;
    ZelString id, startDateTime, endDateTime, ownerName, ownerEmail, subject, location, body, roomLink;
    ZelVector_TesmoMeetingAttendee attendees;
};

struct FeedbackImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    void *userData;
    TesmoMeetingFeedbackOnAttendeeAdded onAttendeeAdded;
    TesmoMeetingFeedbackOnAttendeeRemoved onAttendeeRemoved;
};

MeetingImpl *M(const TesmoMeeting *m) { return m == nullptr ? nullptr : static_cast<MeetingImpl *>(ZelSharedPtrGet(m)); }

const ZelString *Empty()
{
    static const ZelString kEmpty = [] {
        ZelString s;
        ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
        return s;
    }();
    return &kEmpty;
}

// A text of a fixed field: up to its terminator or the field's end.
std::string_view Field(const char *field, std::size_t size)
{
    const void *zero = std::memchr(field, '\0', size);
    return {field, zero != nullptr ? static_cast<std::size_t>(static_cast<const char *>(zero) - field) : size};
}

bool Text(ZelString *out, std::string_view text, ZelAllocator *a)
{
    return ZelStringConstructCStrLen(out, text.data(), ZelUint(text.size()), a) != nullptr;
}

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool Qualifies(std::string_view token)
{
    return token.find("flex.html") != token.npos && token.find("?roomdirect.html") != token.npos && token.find("key=") != token.npos;
}

// The token that starts at the text's first "http", when it qualifies.
std::string_view FromFirstHttp(std::string_view text)
{
    const std::size_t at = text.find("http");
    if (at == text.npos) return {};
    std::size_t end = at;
    while (end < text.size() && !Space(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    return Qualifies(token) ? token : std::string_view{};
}

void DestructMeeting(MeetingImpl *m)
{
    if (!m->constructed) return;
    ZelVector_TesmoMeetingAttendeeDestruct(&m->attendees);
    for (ZelString *s : {&m->id, &m->startDateTime, &m->endDateTime, &m->ownerName, &m->ownerEmail, &m->subject, &m->location, &m->body,
                         &m->roomLink})
        ZelStringDestruct(s);
    tesmo::WeakSelfRelease(&m->self, "TesmoMeetingImplDestruct");
}

void DestructFeedback(FeedbackImpl *f)
{
    if (!f->constructed) return;
    tesmo::WeakSelfRelease(&f->self, "TesmoMeetingFeedbackImplDestruct");
}

// The meeting of a record, member by member; false with what was built undone.
bool BuildMeeting(MeetingImpl *m, const ZelSharedPtr *handle, const TesmoCalendarMeetingRecord *r, ZelAllocator *a)
{
    m->allocator = a;
    const std::string_view body =
        r->body != nullptr && r->bodyLength != 0 && r->body[0] != '\0' ? std::string_view(r->body, r->bodyLength) : std::string_view{};
    const std::string_view location = Field(r->location, sizeof r->location), subject = Field(r->subject, sizeof r->subject);
    const std::string_view link = TesmoMeetingFindRoomLink_(location, subject, body);
    ZelString *texts[] = {&m->id, &m->startDateTime, &m->endDateTime, &m->ownerName, &m->ownerEmail, &m->subject, &m->location, &m->body,
                          &m->roomLink};
    const std::string_view values[] = {Field(r->id, sizeof r->id),
                                       Field(r->startDateTime, sizeof r->startDateTime),
                                       Field(r->endDateTime, sizeof r->endDateTime),
                                       Field(r->ownerName, sizeof r->ownerName),
                                       Field(r->ownerEmail, sizeof r->ownerEmail),
                                       subject,
                                       location,
                                       body,
                                       link};
    std::size_t made = 0;
    for (; made < std::size(texts); ++made)
        if (!Text(texts[made], values[made], a)) break;
    bool ok = made == std::size(texts);
    ZelVector_TesmoMeetingAttendeeConstruct(&m->attendees, a);
    if (ok && r->attendeeCount != 0 && r->attendees != nullptr) {
        ok = ZelVector_TesmoMeetingAttendeeReserve(&m->attendees, r->attendeeCount);
        for (ZelUint32 i = 0; i < r->attendeeCount && ok; ++i) {
            TesmoMeetingAttendee one;
            ok = TesmoMeetingAttendeeConstructFromRecord(&one, &r->attendees[i], a) != nullptr;
            if (!ok) break;
            ok = ZelVector_TesmoMeetingAttendeePushBack(&m->attendees, &one);
            TesmoMeetingAttendeeDestruct(&one);
        }
    }
    if (!ok) {
        ZelVector_TesmoMeetingAttendeeDestruct(&m->attendees);
        while (made > 0) ZelStringDestruct(texts[--made]);
        return false;
    }
    m->type = link.empty() ? TESMO_MEETINGTYPE_Standard : TESMO_MEETINGTYPE_Tesmo;
    tesmo::MakeWeakSelf(&m->self, handle);
    m->constructed = 1;
    return true;
}

} // namespace tesmo_meeting

using namespace tesmo_meeting;

std::string_view TesmoMeetingFindRoomLink_(std::string_view location, std::string_view subject, std::string_view body)
{
    if (std::string_view link = FromFirstHttp(location); !link.empty()) return link;
    if (std::string_view link = FromFirstHttp(subject); !link.empty()) return link;
    for (std::size_t i = 0; i < body.size();) {
        while (i < body.size() && Space(body[i])) ++i;
        std::size_t end = i;
        while (end < body.size() && !Space(body[end])) ++end;
        if (end > i && Qualifies(body.substr(i, end - i))) return body.substr(i, end - i);
        i = end;
    }
    return {};
}

TesmoMeeting *TesmoMeetingConstruct(TesmoMeeting *meeting, const TesmoCalendarMeetingRecord *record, ZelAllocator *allocator)
{
    if (record == nullptr) {
        ZelSharedPtrConstructEmpty(meeting);
        return nullptr;
    }
    return tesmo::ConstructObject<MeetingImpl, DestructMeeting>(
        meeting, allocator, [&](MeetingImpl *m, const ZelSharedPtr *h) { return BuildMeeting(m, h, record, h->allocator); });
}

TesmoMeetingAttendee *TesmoMeetingAttendeeConstructFromRecord(TesmoMeetingAttendee *attendee, const TesmoCalendarAttendeeRecord *record,
                                                              ZelAllocator *allocator)
{
    TesmoAttendeeParticipationRole role = TESMO_ATTENDEEPARTICIPATIONROLE_Chair;
    TesmoAttendeeParticipationStatus status = TESMO_ATTENDEEPARTICIPATIONSTATUS_None;
    if (record->role <= TESMO_ATTENDEEPARTICIPATIONROLE_Informational)
        role = TesmoAttendeeParticipationRole(record->role);
    else
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoMeetingAttendeeConstruct unknown role %u", record->role);
    if (record->status <= TESMO_ATTENDEEPARTICIPATIONSTATUS_InProcess)
        status = TesmoAttendeeParticipationStatus(record->status);
    else
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoMeetingAttendeeConstruct unknown status %u", record->status);
    const std::string_view name = Field(record->name, sizeof record->name), email = Field(record->email, sizeof record->email);
    if (!Text(&attendee->name, name, allocator)) return nullptr;
    if (!Text(&attendee->email, email, allocator)) {
        ZelStringDestruct(&attendee->name);
        return nullptr;
    }
    attendee->role = role;
    attendee->status = status;
    return attendee;
}

extern "C" {

ZEL_VECTOR_DEFINE(TesmoMeetingAttendee, tesmo_meeting::AttendeeTraits, "TesmoClient/TesmoMeeting")
ZEL_VECTOR_DEFINE(TesmoMeeting, tesmo::HandleTraits, "TesmoClient/TesmoMeeting")

TesmoMeetingAttendee *TesmoMeetingAttendeeConstruct(TesmoMeetingAttendee *attendee, const char *name, const char *email,
                                                    TesmoAttendeeParticipationRole role, TesmoAttendeeParticipationStatus status,
                                                    ZelAllocator *allocator)
{
    if (allocator == nullptr) allocator = ZelAllocatorGetDefault();
    if (ZelStringConstructCStr(&attendee->name, name != nullptr ? name : "", allocator) == nullptr) return nullptr;
    if (ZelStringConstructCStr(&attendee->email, email != nullptr ? email : "", allocator) == nullptr) {
        ZelStringDestruct(&attendee->name);
        return nullptr;
    }
    attendee->role = role;
    attendee->status = status;
    return attendee;
}

TesmoMeetingAttendee *TesmoMeetingAttendeeConstructCopy(TesmoMeetingAttendee *attendee, const TesmoMeetingAttendee *other)
{
    if (ZelStringConstructCopy(&attendee->name, &other->name) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&attendee->email, &other->email) == nullptr) {
        ZelStringDestruct(&attendee->name);
        return nullptr;
    }
    attendee->role = other->role;
    attendee->status = other->status;
    return attendee;
}

void TesmoMeetingAttendeeDestruct(TesmoMeetingAttendee *attendee)
{
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoMeetingAttendeeDestruct %s", ZelStringCStr(&attendee->name));
    ZelStringDestruct(&attendee->email);
    ZelStringDestruct(&attendee->name);
}

TesmoMeetingType TesmoMeetingGetType(const TesmoMeeting *meeting)
{
    const MeetingImpl *m = M(meeting);
    return m != nullptr ? m->type : TESMO_MEETINGTYPE_Standard;
}

#define TESMO_MEETING_TEXT(Getter, member)                       \
    const ZelString *Getter(const TesmoMeeting *meeting)        \
    {                                                            \
        const MeetingImpl *m = M(meeting);                       \
        return m != nullptr ? &m->member : Empty();              \
    }
TESMO_MEETING_TEXT(TesmoMeetingGetId, id)
TESMO_MEETING_TEXT(TesmoMeetingGetStartDateTime, startDateTime)
TESMO_MEETING_TEXT(TesmoMeetingGetEndDateTime, endDateTime)
TESMO_MEETING_TEXT(TesmoMeetingGetOwnerName, ownerName)
TESMO_MEETING_TEXT(TesmoMeetingGetOwnerEmail, ownerEmail)
TESMO_MEETING_TEXT(TesmoMeetingGetSubject, subject)
TESMO_MEETING_TEXT(TesmoMeetingGetLocation, location)
TESMO_MEETING_TEXT(TesmoMeetingGetBody, body)
TESMO_MEETING_TEXT(TesmoMeetingRetrieveBody, body)
TESMO_MEETING_TEXT(TesmoMeetingGetTesmoMeetingRoomId, roomLink)
#undef TESMO_MEETING_TEXT

ZelBool TesmoMeetingGetAttendees(const TesmoMeeting *meeting, ZelVector_TesmoMeetingAttendee *attendees)
{
    const MeetingImpl *m = M(meeting);
    return m != nullptr && attendees != nullptr && ZelVector_TesmoMeetingAttendeeAssign(attendees, &m->attendees) != nullptr;
}

ZelBool TesmoMeetingGetAttendeesByRole(const TesmoMeeting *, TesmoAttendeeParticipationRole, ZelVector_TesmoMeetingAttendee *) { return false; }
ZelBool TesmoMeetingAddAttendee(TesmoMeeting *, const TesmoMeetingAttendee *) { return false; }
ZelBool TesmoMeetingRemoveAttendee(TesmoMeeting *, const TesmoMeetingAttendee *) { return false; }
ZelBool TesmoMeetingRespondToInvite(TesmoMeeting *, TesmoAttendeeParticipationStatus) { return false; }

void TesmoMeetingSetUserData(TesmoMeeting *meeting, void *userData)
{
    if (MeetingImpl *m = M(meeting)) m->userData = userData;
}

void *TesmoMeetingGetUserData(const TesmoMeeting *meeting)
{
    const MeetingImpl *m = M(meeting);
    return m != nullptr ? m->userData : nullptr;
}

TesmoMeetingFeedback *TesmoMeetingFeedbackConstruct(TesmoMeetingFeedback *feedback, TesmoMeetingFeedbackOnAttendeeAdded onAttendeeAdded,
                                                    TesmoMeetingFeedbackOnAttendeeRemoved onAttendeeRemoved, ZelAllocator *allocator)
{
    return tesmo::ConstructObject<FeedbackImpl, DestructFeedback>(feedback, allocator, [&](FeedbackImpl *f, const ZelSharedPtr *h) {
        tesmo::MakeWeakSelf(&f->self, h);
        f->onAttendeeAdded = onAttendeeAdded;
        f->onAttendeeRemoved = onAttendeeRemoved;
        f->constructed = 1;
        return true;
    });
}

void TesmoMeetingFeedbackDestruct(TesmoMeetingFeedback *feedback) { ZelSharedPtrDestruct(feedback); }

void TesmoMeetingFeedbackSetUserData(TesmoMeetingFeedback *feedback, void *userData)
{
    if (auto *f = static_cast<FeedbackImpl *>(ZelSharedPtrGet(feedback))) f->userData = userData;
}

void *TesmoMeetingFeedbackGetUserData(const TesmoMeetingFeedback *feedback)
{
    const auto *f = static_cast<const FeedbackImpl *>(ZelSharedPtrGet(feedback));
    return f != nullptr ? f->userData : nullptr;
}

} // extern "C"
