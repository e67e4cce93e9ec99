// The room's configuration as the application sees it (its records and their conversions from and
// to the signalling properties), the requests that read and write it, the subject, invitations,
// the favourite mark and deletion, the configuration and subject listeners, and the small
// accessors of the room's identity.
#include <atomic>
#include <climits>
#include <cstring>

#include "Client/ZelRoom.h"
#include "Client/ZelUser.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "TesmoClient/TesmoRoomProperties";

// The handlers differ in signature, but the user's callback slots hold one common function type.
// This cast only stores the pointer: whoever raises the event has to call it with the handler's
// real signature.
template <typename F> ZelUserRaisedCallback Raised(F f) { return reinterpret_cast<ZelUserRaisedCallback>(f); }

// Turns what a client-room event brings along into the room implementation. Each handler below
// makes one as a local, leaves at once when impl() is null, and passes handle() on when it calls a
// result callback.
class RoomOf : public tesmo::StrongOf<TesmoRoomImpl> {
public:
    // For events that bring only the client room: its user data is read as the room's WeakSelf, so
    // nothing else may be stored there.
    explicit RoomOf(ZelRoom *clientRoom) : StrongOf(reinterpret_cast<const tesmo::WeakSelf *>(ZelRoomGetUserData(clientRoom))) {}
    // For answers to requests that were given &r->self as their data. The pointer comes back
    // untyped, so a request using these handlers must pass exactly that member.
    explicit RoomOf(void *weakSelf) : StrongOf(static_cast<const tesmo::WeakSelf *>(weakSelf)) {}
};

// Gives an empty text instead of NULL, so the result can go straight into a %s of the log. The
// pointer is borrowed from the client room's id and must not be freed.
const char *RoomId(TesmoRoomImpl *r)
{
    const ZelString *id = ZelRoomGetId(&r->clientRoom);
    return id != nullptr ? ZelStringCStr(id) : "";
}

// ---- Records ----

constexpr ZelString TesmoRoomSchedule::*kScheduleTexts[] = {
    &TesmoRoomSchedule::eventId,  &TesmoRoomSchedule::startTime,  &TesmoRoomSchedule::endTime,   &TesmoRoomSchedule::duration,
    &TesmoRoomSchedule::frequency, &TesmoRoomSchedule::interval,  &TesmoRoomSchedule::count,     &TesmoRoomSchedule::until,
    &TesmoRoomSchedule::byDay,    &TesmoRoomSchedule::byMonthDay, &TesmoRoomSchedule::byMonth,   &TesmoRoomSchedule::byYearDay,
    &TesmoRoomSchedule::byWeekNum, &TesmoRoomSchedule::bySetPos,  &TesmoRoomSchedule::weekStartDay};
// The signalling schedule holds the same texts in the same order.
constexpr ZelString ZelRoomSchedule::*kZelScheduleTexts[] = {
    &ZelRoomSchedule::eventId,  &ZelRoomSchedule::startTime,  &ZelRoomSchedule::endTime,   &ZelRoomSchedule::duration,
    &ZelRoomSchedule::frequency, &ZelRoomSchedule::interval,  &ZelRoomSchedule::count,     &ZelRoomSchedule::until,
    &ZelRoomSchedule::byDay,    &ZelRoomSchedule::byMonthDay, &ZelRoomSchedule::byMonth,   &ZelRoomSchedule::byYearDay,
    &ZelRoomSchedule::byWeekNum, &ZelRoomSchedule::bySetPos,  &ZelRoomSchedule::weekStartDay};
// Fifteen texts. The count comes from the public table alone, yet the loops index
// kZelScheduleTexts with it too, so a new text has to be added to both tables at the same
// position.
constexpr int kScheduleCount = int(sizeof kScheduleTexts / sizeof kScheduleTexts[0]);

// The schedule's texts as copies of the given ones (NULL: empty texts); nothing held on failure.
template <typename Source, typename Member>
bool ScheduleFrom(TesmoRoomSchedule *s, const Source *from, const Member *members, ZelAllocator *a)
{
    // Each target text is raw storage at first, so it is constructed before it is assigned. The
    // members argument names the source's fields, which lets one loop read either kind of
    // schedule.
    for (int i = 0; i < kScheduleCount; ++i) {
        ZelString *to = &(s->*kScheduleTexts[i]);
        bool ok = ZelStringConstructDefault(to, a) != nullptr;
        // A text that was constructed but could not be filled is released right here, because the
        // unwinding below covers only the texts before it.
        if (ok && from != nullptr && ZelStringAssign(to, &(from->*members[i])) == nullptr) {
            ZelStringDestruct(to);
            ok = false;
        }
        // Unwinds the finished texts backwards: a failure at i = 3 destructs 2, 1 and 0, and a
        // failure at i = 0 destructs nothing.
        if (!ok) {
            while (i-- > 0) ZelStringDestruct(&(s->*kScheduleTexts[i]));
            return false;
        }
    }
    return true;
}

// Expects raw storage in to. With a NULL source the text stays empty and the call succeeds; on
// false nothing is held, so the caller must not destruct it.
bool CopyText(ZelString *to, const ZelString *from, ZelAllocator *a)
{
    if (ZelStringConstructDefault(to, a) == nullptr) return false;
    if (from == nullptr || ZelStringAssign(to, from) != nullptr) return true;
    ZelStringDestruct(to);
    return false;
}

// The user id is the only part that can fail, so it is copied first. On false the modes are not
// set and the profile holds nothing to release.
bool ProfileOf(TesmoRoomParticipantProfile *p, const ZelString *userId, TesmoRoomProfileControlMode microphone, TesmoRoomProfileControlMode camera,
               TesmoRoomProfileControlMode windowShare, TesmoRoomProfileControlMode chat, ZelAllocator *a)
{
    if (!CopyText(&p->userId, userId, a)) return false;
    p->microphone = microphone;
    p->camera = camera;
    p->windowShare = windowShare;
    p->chat = chat;
    return true;
}

// The element operations for the profile vector defined below. Copy fills a raw slot, while Assign
// expects a slot that already holds a profile.
struct ProfileTraits {
    using Type = TesmoRoomParticipantProfile;
    static bool Copy(Type *slot, const Type *source) { return TesmoRoomParticipantProfileConstructCopy(slot, source) != nullptr; }
    static bool Assign(Type *slot, const Type *source)
    {
        // The new copy is made before the old profile is released. A failed copy therefore leaves
        // the slot as it was, and assigning a slot to itself does not read released text.
        Type fresh;
        if (TesmoRoomParticipantProfileConstructCopy(&fresh, source) == nullptr) return false;
        // After the old profile is gone, fresh is handed over by plain structure assignment. It is
        // not destructed here, because the slot now owns its text.
        TesmoRoomParticipantProfileDestruct(slot);
        *slot = fresh;
        return true;
    }
    static void Destroy(Type *slot) { TesmoRoomParticipantProfileDestruct(slot); }
};

// A camera or chat mode of the signalling default profile: what is not a known restriction
// allows.
TesmoRoomProfileControlMode Converted(ZelUint32 mode)
{
    // 2 gives Default, 1 gives AlwaysOff, and the rest, such as 0 or 7, gives AlwaysOn. The
    // conversion to the signalling properties runs the camera and chat modes through the same
    // mapping.
    return mode == 2 ? TESMO_ROOMPROFILECONTROLMODE_Default : mode == 1 ? TESMO_ROOMPROFILECONTROLMODE_AlwaysOff : TESMO_ROOMPROFILECONTROLMODE_AlwaysOn;
}

// A participant's mode: its own when it is a known one, else the one the entry before it took.
TesmoRoomProfileControlMode Inherited(ZelUint32 mode, TesmoRoomProfileControlMode previous)
{
    // The parameter is unsigned, so a negative mode arrives as a huge number and falls back too.
    // With previous at 1, a mode of 2 gives 2, while a mode of 3 or more gives 1.
    return mode < 3 ? TesmoRoomProfileControlMode(mode) : previous;
}

// The users of each standing, in the order of the record's lists.
constexpr ZelRoomClearance kClearances[] = {ZEL_ROOMCLEARANCE_OWNER, ZEL_ROOMCLEARANCE_ADMIN, ZEL_ROOMCLEARANCE_MODERATOR, ZEL_ROOMCLEARANCE_MEMBER,
                                            ZEL_ROOMCLEARANCE_OUTCAST};
// Entry i belongs to entry i of kClearances: index 2 is the moderators in both. The loops over
// them use the fixed bounds 5 and 4, so a further standing means changing both tables and those
// loops.
constexpr ZelVector_ZelString TesmoRoomProperties::*kClearanceLists[] = {&TesmoRoomProperties::owners, &TesmoRoomProperties::administrators,
                                                                        &TesmoRoomProperties::moderators, &TesmoRoomProperties::members,
                                                                        &TesmoRoomProperties::outcasts};

// Releases the three texts made before the lists, last one first. The password is not among them
// because it is made after the lists and has its own step in the clean-up.
void DestructTexts(TesmoRoomProperties *p)
{
    ZelStringDestruct(&p->language);
    ZelStringDestruct(&p->description);
    ZelStringDestruct(&p->name);
}

// Needs all five lists constructed. The default constructor calls it only for failures that come
// after its list loop.
void DestructLists(TesmoRoomProperties *p)
{
    for (int i = 4; i >= 0; --i) ZelVector_ZelStringDestruct(&(p->*kClearanceLists[i]));
}

} // namespace

extern "C" {

ZEL_VECTOR_DEFINE(TesmoRoomParticipantProfile, ProfileTraits, "TesmoClient/TesmoRoomProperties")

TesmoRoomParticipantProfile *TesmoRoomParticipantProfileConstructCopy(TesmoRoomParticipantProfile *profile, const TesmoRoomParticipantProfile *other)
{
    // The copy is made on the allocator of the source's user id, so that allocator has to outlive
    // the copy as well. On NULL the target holds nothing.
    return ProfileOf(profile, &other->userId, other->microphone, other->camera, other->windowShare, other->chat, other->userId.allocator)
               ? profile
               : nullptr;
}

void TesmoRoomParticipantProfileDestruct(TesmoRoomParticipantProfile *profile) { ZelStringDestruct(&profile->userId); }

TesmoRoomSchedule *TesmoRoomScheduleConstructCopy(TesmoRoomSchedule *schedule, const TesmoRoomSchedule *other)
{
    // The allocator of the event id stands in for the whole schedule: the copies of all fifteen
    // texts are made on it.
    return ScheduleFrom(schedule, other, kScheduleTexts, other->eventId.allocator) ? schedule : nullptr;
}

// The source comes first and the target second, the reverse of the copy constructor. The target
// must already be constructed.
ZelBool TesmoRoomScheduleAssign(const TesmoRoomSchedule *other, TesmoRoomSchedule *schedule)
{
    // Stops at the first text that cannot be copied. Those before it have been replaced by then,
    // but every text is still constructed, so the caller can destruct the schedule as usual.
    for (int i = 0; i < kScheduleCount; ++i)
        if (ZelStringAssign(&(schedule->*kScheduleTexts[i]), &(other->*kScheduleTexts[i])) == nullptr) return false;
    return true;
}

void TesmoRoomScheduleDestruct(TesmoRoomSchedule *schedule)
{
    for (int i = kScheduleCount - 1; i >= 0; --i) ZelStringDestruct(&(schedule->*kScheduleTexts[i]));
}

TesmoRoomProperties *TesmoRoomPropertiesConstructDefault(TesmoRoomProperties *p, ZelAllocator *a)
{
    // Clears the flags, the participant limit and the creation time, which have no constructor
    // call of their own below.
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    if (!CopyText(&p->name, nullptr, a)) return nullptr;
    // Until the lists exist, each failure releases just the texts made before it, so these early
    // exits cannot share the common clean-up further down.
    if (!CopyText(&p->description, nullptr, a)) {
        ZelStringDestruct(&p->name);
        return nullptr;
    }
    if (!CopyText(&p->language, nullptr, a)) {
        ZelStringDestruct(&p->description);
        ZelStringDestruct(&p->name);
        return nullptr;
    }
    // From here on the lists are constructed, and every later failure has to release them along
    // with the three texts.
    for (auto list : kClearanceLists) ZelVector_ZelStringConstruct(&(p->*list), a);
    bool ok = CopyText(&p->password, nullptr, a);
    // Remembers the password's outcome separately, because ok may still turn false in the steps
    // after it.
    const bool passwordMade = ok;
    // The schedule is tried only when the password was made. If the password failed, this is false
    // and the clean-up leaves the untouched schedule alone.
    const bool scheduleMade = ok && (ok = ScheduleFrom(&p->schedule, static_cast<const TesmoRoomSchedule *>(nullptr), kScheduleTexts, a));
    // By default everyone may use everything: the user id is empty and all four modes are
    // AlwaysOn. A failed profile holds nothing, so it needs no flag of its own.
    ok = ok && ProfileOf(&p->defaultProfile, nullptr, TESMO_ROOMPROFILECONTROLMODE_AlwaysOn, TESMO_ROOMPROFILECONTROLMODE_AlwaysOn,
                         TESMO_ROOMPROFILECONTROLMODE_AlwaysOn, TESMO_ROOMPROFILECONTROLMODE_AlwaysOn, a);
    // Releases in reverse order exactly what was made. If the schedule failed, for instance, the
    // password, the lists and the texts go, but not the schedule.
    if (!ok) {
        if (scheduleMade) TesmoRoomScheduleDestruct(&p->schedule);
        if (passwordMade) ZelStringDestruct(&p->password);
        DestructLists(p);
        DestructTexts(p);
        return nullptr;
    }
    // Comes last, after the final step that can fail, so the clean-up above never has to deal with
    // this vector.
    ZelVector_TesmoRoomParticipantProfileConstruct(&p->participantProfiles, a);
    return p;
}

TesmoRoomProperties *TesmoRoomPropertiesConstructCopy(TesmoRoomProperties *p, const TesmoRoomProperties *other)
{
    // Starting from a complete empty record means that each member is constructed before anything
    // is assigned, and one destructor call can end any failure below. The whole copy lives on the
    // allocator of the source's name.
    if (TesmoRoomPropertiesConstructDefault(p, other->name.allocator) == nullptr) return nullptr;
    // The chain ends at the first failed assignment. The default profile takes only its user id
    // here; its modes follow with the plain fields.
    bool ok = ZelStringAssign(&p->name, &other->name) != nullptr && ZelStringAssign(&p->description, &other->description) != nullptr &&
              ZelStringAssign(&p->language, &other->language) != nullptr && ZelStringAssign(&p->password, &other->password) != nullptr &&
              TesmoRoomScheduleAssign(&other->schedule, &p->schedule) &&
              ZelStringAssign(&p->defaultProfile.userId, &other->defaultProfile.userId) != nullptr &&
              ZelVector_TesmoRoomParticipantProfileAssign(&p->participantProfiles, &other->participantProfiles) != nullptr;
    for (auto list : kClearanceLists)
        if (ok) ok = ZelVector_ZelStringAssign(&(p->*list), &(other->*list)) != nullptr;
    if (!ok) {
        TesmoRoomPropertiesDestruct(p);
        return nullptr;
    }
    // The plain values cannot fail, so they wait until the record is certain to be kept.
    p->isPublic = other->isPublic;
    p->isMembersOnly = other->isMembersOnly;
    p->isModerated = other->isModerated;
    p->isLoggingEnabled = other->isLoggingEnabled;
    p->isPasswordProtected = other->isPasswordProtected;
    p->hasPassword = other->hasPassword;
    p->maxParticipants = other->maxParticipants;
    p->defaultProfile.microphone = other->defaultProfile.microphone;
    p->defaultProfile.camera = other->defaultProfile.camera;
    p->defaultProfile.windowShare = other->defaultProfile.windowShare;
    p->defaultProfile.chat = other->defaultProfile.chat;
    p->creationTime = other->creationTime;
    return p;
}

// Works in reverse order of construction and expects a complete record. One whose constructor
// returned NULL has already been released and must not be passed in.
void TesmoRoomPropertiesDestruct(TesmoRoomProperties *p)
{
    ZelVector_TesmoRoomParticipantProfileDestruct(&p->participantProfiles);
    TesmoRoomParticipantProfileDestruct(&p->defaultProfile);
    TesmoRoomScheduleDestruct(&p->schedule);
    ZelStringDestruct(&p->password);
    DestructLists(p);
    DestructTexts(p);
}

} // extern "C"

TesmoRoomProperties *TesmoRoomPropertiesConstructFromZelRoomProperties(TesmoRoomProperties *p, const ZelRoomProperties *from, ZelAllocator *a)
{
    // After this the record is whole, so the steps below only note a failure in ok and the end of
    // the function releases everything once.
    if (TesmoRoomPropertiesConstructDefault(p, a) == nullptr) return nullptr;
    bool ok = ZelStringAssign(&p->name, &from->name) != nullptr && ZelStringAssign(&p->description, &from->description) != nullptr &&
              ZelStringAssign(&p->language, &from->language) != nullptr;
    // Each pass fills one list with the users of the matching clearance; i = 4 puts the outcasts
    // into the outcasts list.
    for (int i = 0; i < 5 && ok; ++i) ok = ZelRoomPropertiesGetUsersWithClearance(from, kClearances[i], &(p->*kClearanceLists[i]));
    p->isPublic = from->publicRoom;
    p->isMembersOnly = from->membersOnly;
    p->isModerated = from->moderated;
    p->isLoggingEnabled = from->enableLogging;
    p->isPasswordProtected = from->passwordProtected;
    // A password text whose bit is clear is not the room's.
    p->hasPassword = ZelBitSetTest(&from->present, ZEL_ROOMPROPERTY_Password);
    // Without the password bit the text stays empty, and hasPassword tells the application that it
    // means nothing.
    if (ok && p->hasPassword) ok = ZelStringAssign(&p->password, &from->password) != nullptr;
    // The signalling limit is unsigned: one beyond the public field's range is the largest it holds.
    p->maxParticipants = from->maxUsers > ZelUint32(INT32_MAX) ? INT32_MAX : ZelInt32(from->maxUsers);
    // The two tables are walked in step, so text i of one schedule lands in text i of the other.
    // No presence bit is consulted here, unlike for the password and the profiles.
    for (int i = 0; i < kScheduleCount && ok; ++i)
        ok = ZelStringAssign(&(p->schedule.*kScheduleTexts[i]), &(from->schedule.*kZelScheduleTexts[i])) != nullptr;
    // When the signalling side gives no profile, the record keeps its constructed state:
    // everything AlwaysOn and no participant profiles.
    if (ok && ZelBitSetTest(&from->present, ZEL_ROOMPROPERTY_Profile)) {
        const ZelProfile &d = from->defaultProfile;
        TesmoRoomParticipantProfile &dp = p->defaultProfile;
        // Microphone and window share keep their number unchanged, while camera and chat go
        // through Converted, which turns a mode of 5 into AlwaysOn.
        dp.microphone = TesmoRoomProfileControlMode(d.sourceRestrictions.modes[ZEL_SOURCETYPE_InteractiveAudio]);
        dp.camera = Converted(ZelUint32(d.sourceRestrictions.modes[ZEL_SOURCETYPE_InteractiveVideo]));
        dp.windowShare = TesmoRoomProfileControlMode(d.sourceRestrictions.modes[ZEL_SOURCETYPE_NoninteractiveVideo]);
        dp.chat = Converted(ZelUint32(d.chatMode));
        ZelVector_ZelRoomProfileParticipant participants;
        ZelVector_ZelRoomProfileParticipantConstruct(&participants, a);
        ok = ZelRoomPropertiesGetProfileParticipants(from, &participants);
        // The first participant inherits from the default profile, and each later one from the
        // entry before it. If the default is 0 and three entries carry 1, 7 and 2, they come out
        // as 1, 1 and 2.
        TesmoRoomProfileControlMode previous[4] = {dp.microphone, dp.camera, dp.windowShare, dp.chat};
        for (const ZelRoomProfileParticipant *it = participants.begin; ok && it != participants.end; ++it) {
            const ZelProfileSourceRestrictions &m = it->profile.sourceRestrictions;
            TesmoRoomParticipantProfile entry;
            // The result is written back into previous, so the order of the participants matters.
            // Each of the four modes is carried along on its own.
            previous[0] = Inherited(ZelUint32(m.modes[ZEL_SOURCETYPE_InteractiveAudio]), previous[0]);
            previous[1] = Inherited(ZelUint32(m.modes[ZEL_SOURCETYPE_InteractiveVideo]), previous[1]);
            previous[2] = Inherited(ZelUint32(m.modes[ZEL_SOURCETYPE_NoninteractiveVideo]), previous[2]);
            previous[3] = Inherited(ZelUint32(it->profile.chatMode), previous[3]);
            ok = ProfileOf(&entry, &it->name, previous[0], previous[1], previous[2], previous[3], a);
            // A failed ProfileOf holds nothing, so the loop must leave before the entry is pushed
            // or destructed.
            if (!ok) break;
            ok = ZelVector_TesmoRoomParticipantProfilePushBack(&p->participantProfiles, &entry);
            // The vector keeps a copy of its own, so the local entry is released whether or not
            // the push succeeded.
            TesmoRoomParticipantProfileDestruct(&entry);
        }
        // Stands outside the loop so that the list is released on success, on a failed read and
        // after a break alike.
        ZelVector_ZelRoomProfileParticipantDestruct(&participants);
    }
    p->creationTime = from->creationTime;
    if (!ok) {
        TesmoRoomPropertiesDestruct(p);
        return nullptr;
    }
    return p;
}

// Expects a constructed target and marks each part it writes in the target's present set. On false
// the target may be partly filled; it stays the caller's to destruct.
ZelBool TesmoRoomPropertiesToZelRoomProperties(const TesmoRoomProperties *p, ZelRoomProperties *to)
{
    // The bit is set only after the text was copied, so a failed copy does not mark a text as
    // present.
    const auto text = [&](ZelString *member, const ZelString *value, int bit) {
        return ZelStringAssign(member, value) != nullptr && ZelBitSetSet(&to->present, bit);
    };
    // Reduces any non-zero value to one before it is stored, and marks the flag present even when
    // it is false, so that switching something off is sent too.
    const auto flag = [&](ZelBool *member, ZelBool value, int bit) {
        *member = value != 0;
        return ZelBitSetSet(&to->present, bit);
    };
    bool ok = text(&to->name, &p->name, ZEL_ROOMPROPERTY_Name) && text(&to->description, &p->description, ZEL_ROOMPROPERTY_Description) &&
              text(&to->language, &p->language, ZEL_ROOMPROPERTY_Language);
    for (int i = 0; i < 5 && ok; ++i) ok = ZelRoomPropertiesSetClearanceForUsers(to, &(p->*kClearanceLists[i]), kClearances[i]);
    ok = ok && flag(&to->publicRoom, p->isPublic, ZEL_ROOMPROPERTY_PublicRoom) &&
         flag(&to->membersOnly, p->isMembersOnly, ZEL_ROOMPROPERTY_MembersOnly) &&
         flag(&to->moderated, p->isModerated, ZEL_ROOMPROPERTY_Moderated) &&
         flag(&to->enableLogging, p->isLoggingEnabled, ZEL_ROOMPROPERTY_EnableLogging) &&
         flag(&to->passwordProtected, p->isPasswordProtected, ZEL_ROOMPROPERTY_PasswordProtected);
    // Without hasPassword neither the text nor its bit is written. That keeps "no password given"
    // apart from a password that is given but empty.
    if (ok && p->hasPassword) ok = text(&to->password, &p->password, ZEL_ROOMPROPERTY_Password);
    if (ok) {
        // A negative limit asks for none.
        to->maxUsers = p->maxParticipants < 0 ? 0u : ZelUint32(p->maxParticipants);
        ok = ZelBitSetSet(&to->present, ZEL_ROOMPROPERTY_MaxUsers);
    }
    // One bit covers the whole schedule, so it is set only after all fifteen texts were copied,
    // empty ones included.
    for (int i = 0; i < kScheduleCount && ok; ++i) ok = ZelStringAssign(&(to->schedule.*kZelScheduleTexts[i]), &(p->schedule.*kScheduleTexts[i])) != nullptr;
    ok = ok && ZelBitSetSet(&to->present, ZEL_ROOMPROPERTY_Schedule);
    if (ok) {
        const TesmoRoomParticipantProfile &dp = p->defaultProfile;
        ZelProfileSourceRestrictions &d = to->defaultProfile.sourceRestrictions;
        // The defaults are laid down first because only three source types are set below; any
        // other keeps its default mode.
        ZelProfileSourceRestrictionsConstructDefault(&d);
        d.modes[ZEL_SOURCETYPE_InteractiveAudio] = ZelProfileControlMode(dp.microphone);
        d.modes[ZEL_SOURCETYPE_InteractiveVideo] = ZelProfileControlMode(Converted(ZelUint32(dp.camera)));
        d.modes[ZEL_SOURCETYPE_NoninteractiveVideo] = ZelProfileControlMode(dp.windowShare);
        to->defaultProfile.chatMode = ZelProfileControlMode(Converted(ZelUint32(dp.chat)));
        // The same inheritance as in the reading direction: an entry's mode outside 0 to 2 takes
        // the value of the entry before it, and the first entry takes the default profile's.
        TesmoRoomProfileControlMode previous[4] = {dp.microphone, dp.camera, dp.windowShare, dp.chat};
        for (const TesmoRoomParticipantProfile *e = p->participantProfiles.begin; ok && e != p->participantProfiles.end; ++e) {
            const TesmoRoomProfileControlMode modes[4] = {e->microphone, e->camera, e->windowShare, e->chat};
            for (int i = 0; i < 4; ++i) previous[i] = Inherited(ZelUint32(modes[i]), previous[i]);
            // Built anew for each participant, so nothing passes from one to the next except
            // through previous.
            ZelProfileSourceRestrictions r;
            ZelProfileSourceRestrictionsConstructDefault(&r);
            r.modes[ZEL_SOURCETYPE_InteractiveAudio] = ZelProfileControlMode(previous[0]);
            r.modes[ZEL_SOURCETYPE_InteractiveVideo] = ZelProfileControlMode(previous[1]);
            r.modes[ZEL_SOURCETYPE_NoninteractiveVideo] = ZelProfileControlMode(previous[2]);
            ok = ZelRoomPropertiesSetProfileParticipant(to, &e->userId, &r, ZelProfileControlMode(previous[3]));
        }
        ok = ok && ZelBitSetSet(&to->present, ZEL_ROOMPROPERTY_Profile);
    }
    // A creation time that the target already carries is kept; the record's own is used only when
    // the bit is still clear.
    if (ok && !ZelBitSetTest(&to->present, ZEL_ROOMPROPERTY_CreationTime)) {
        to->creationTime = p->creationTime;
        ok = ZelBitSetSet(&to->present, ZEL_ROOMPROPERTY_CreationTime);
    }
    return ok;
}

// ---- Listener groups and client-room events ----

bool TesmoRoomPropertiesConstruct_(TesmoRoomImpl *r)
{
    if (!r->propertiesListeners.Construct(r->allocator)) return false;
    // If the second group cannot be made, the first is released again, so that false means nothing
    // is held.
    if (!r->subjectListeners.Construct(r->allocator)) {
        r->propertiesListeners.Destruct();
        return false;
    }
    // Empties the result callbacks, so an event that arrives before the first request finds NULL
    // and is only logged or ignored.
    r->onGetRoomPropertiesResult.store(nullptr);
    r->onSetRoomPropertiesResult.store(nullptr);
    r->onSetFavoriteResult.store(nullptr);
    r->onDeleteResult.store(nullptr);
    r->onGetHistoryResults.store(nullptr);
    return true;
}

void TesmoRoomPropertiesDestruct_(TesmoRoomImpl *r)
{
    r->subjectListeners.Destruct();
    r->propertiesListeners.Destruct();
}

namespace {

// Installed on the user and not on one room, so it serves the subject changes of different rooms
// and finds the right one through the client room.
void OnSubjectChanged(ZelUser *, ZelRoom *clientRoom, const ZelString *subject, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSubjectChangedCallback %p %s", static_cast<void *>(r), RoomId(r));
    // A missing subject reaches the listeners as an empty text, never as NULL. The pointer borrows
    // from the event's string, so a listener that wants to keep the text has to copy it.
    const char *text = subject != nullptr ? ZelStringCStr(subject) : "";
    r->subjectListeners.Raise(&r->self, [&](const TesmoRoomSubjectSlots &s, ZelSharedPtr *self) {
        if (s.onSetSubject != nullptr) s.onSetSubject(self, text);
    });
}

const char *SetResultName(ZelInt result)
{
    constexpr const char *kNames[] = {"TESMO_ROOMSETPROPERTIESRESULT_OK",           "TESMO_ROOMSETPROPERTIESRESULT_NoResponse",
                                      "TESMO_ROOMSETPROPERTIESRESULT_Conflict",     "TESMO_ROOMSETPROPERTIESRESULT_Unauthorized",
                                      "TESMO_ROOMSETPROPERTIESRESULT_NotAcceptable", "TESMO_ROOMSETPROPERTIESRESULT_NotAllowed",
                                      "TESMO_ROOMSETPROPERTIESRESULT_MiscLocalError", "TESMO_ROOMSETPROPERTIESRESULT_MiscRemoteError"};
    // Indexes without a check: the caller must have limited the result to 0 to 7.
    return kNames[result];
}

const char *GetResultName(ZelInt result)
{
    constexpr const char *kNames[] = {"TESMO_ROOMGETPROPERTIESRESULT_OK", "TESMO_ROOMGETPROPERTIESRESULT_NoResponse",
                                      "TESMO_ROOMGETPROPERTIESRESULT_Unauthorized", "TESMO_ROOMGETPROPERTIESRESULT_MiscLocalError",
                                      "TESMO_ROOMGETPROPERTIESRESULT_MiscRemoteError"};
    // Indexes without a check: the caller must have limited the result to 0 to 4.
    return kNames[result];
}

// The client room has limited the results to their lists (0 to 7, 0 to 4).
void OnSetPropertiesAnswer(ZelRoom *, ZelInt result, void *data)
{
    RoomOf room(data);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    // Seen as unsigned, a negative result such as -1 becomes a huge number and is caught by the
    // same comparison. This has to come before the log line, whose name lookup indexes a table
    // with the result.
    if (static_cast<ZelUint32>(result) > 7) result = TESMO_ROOMSETPROPERTIESRESULT_MiscLocalError;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomZelRoomSetPropertiesResultCallback %p %s %s", static_cast<void *>(r), RoomId(r),
                 SetResultName(result));
    // The callback is loaded once into a local, so the pointer that was tested is the one that is
    // called, even if another request stores a different one in between.
    if (TesmoRoomOnSetRoomPropertiesResult cb = r->onSetRoomPropertiesResult.load()) cb(room.handle(), TesmoRoomSetPropertiesResult(result));
}

void OnGetPropertiesAnswer(ZelRoom *, const ZelRoomProperties *properties, ZelInt result, void *data)
{
    RoomOf room(data);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    // Limited before the log line for the same reason as the set result, here to five values.
    if (static_cast<ZelUint32>(result) > 4) result = TESMO_ROOMGETPROPERTIESRESULT_MiscLocalError;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomZelRoomGetPropertiesResultCallback %p %s %s", static_cast<void *>(r), RoomId(r),
                 GetResultName(result));
    TesmoRoomOnGetRoomPropertiesResult cb = r->onGetRoomPropertiesResult.load();
    if (properties == nullptr) {
        // A failed read carries no configuration.
        if (cb != nullptr) cb(room.handle(), TesmoRoomGetPropertiesResult(result), nullptr);
        return;
    }
    // The converted record lives only for this call. A callback that wants to keep the
    // configuration must take a copy, for instance with TesmoRoomPropertiesConstructCopy.
    TesmoRoomProperties converted;
    if (TesmoRoomPropertiesConstructFromZelRoomProperties(&converted, properties, r->allocator) == nullptr) return;
    if (cb != nullptr) cb(room.handle(), TesmoRoomGetPropertiesResult(result), &converted);
    TesmoRoomPropertiesDestruct(&converted);
}

void OnFavoriteAnswer(ZelRoom *clientRoom, ZelBool favorite, ZelInt result)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    // The application sees only values from 0 to 7; a negative or larger one becomes
    // MiscLocalError.
    if (static_cast<ZelUint32>(result) >= 8) result = TESMO_ROOMSETFAVORITERESULT_MiscLocalError;
    if (TesmoRoomOnSetFavoriteResult cb = r->onSetFavoriteResult.load()) cb(room.handle(), favorite, TesmoRoomSetFavoriteResult(result));
}

void OnDeleteAnswer(ZelRoom *clientRoom, ZelInt result)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    void *at = static_cast<void *>(r);
    // The default branch also corrects the result, so that a value such as 9 or -1 reaches the
    // callback as MiscError and agrees with what was logged.
    switch (result) {
    case 0: ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomDeleteResultCallback %p %s TESMO_ROOMDELETERESULT_OK", at, RoomId(r)); break;
    case 1:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomDeleteResultCallback %p %s TESMO_ROOMDELETERESULT_NoResponse", at, RoomId(r));
        break;
    case 2:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomDeleteResultCallback %p %s TESMO_ROOMDELETERESULT_Unauthorized", at, RoomId(r));
        break;
    case 3:
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomDeleteResultCallback %p %s TESMO_ROOMDELETERESULT_OutOfResources", at, RoomId(r));
        break;
    default:
        result = TESMO_ROOMDELETERESULT_MiscError;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomDeleteResultCallback %p %s TESMO_ROOMDELETERESULT_MiscError", at, RoomId(r));
        break;
    }
    if (TesmoRoomOnDeleteResult cb = r->onDeleteResult.load()) cb(room.handle(), TesmoRoomDeleteResult(result));
}

void OnPropertiesChanged(ZelRoom *clientRoom, const ZelRoomProperties *properties)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr || properties == nullptr) return;
    TesmoRoomProperties converted;
    if (TesmoRoomPropertiesConstructFromZelRoomProperties(&converted, properties, r->allocator) == nullptr) return;
    // All listeners are shown the same converted record, which is released right after the round;
    // a listener may read it only during its call.
    r->propertiesListeners.Raise(&r->self, [&](const TesmoRoomPropertiesSlots &s, ZelSharedPtr *self) {
        if (s.onRoomPropertiesChanged != nullptr) s.onRoomPropertiesChanged(self, &converted);
    });
    TesmoRoomPropertiesDestruct(&converted);
}

// The public functions below all get their room through this, directly or by calling one another,
// and give up on NULL before touching it.
TesmoRoomImpl *Impl(const TesmoRoom *room) { return TesmoRoomGetImpl_(room); }

// The text on the room's allocator; false when it cannot be copied.
bool TextOf(TesmoRoomImpl *r, const char *text, ZelString *out) { return ZelStringConstructCStr(out, text != nullptr ? text : "", r->allocator) != nullptr; }

} // namespace

// These three events carry no data pointer, so their handlers depend on the client room's user
// data. The answers to reading and writing the configuration are passed with each request instead.
void TesmoRoomInstallRoomCallbacks_(TesmoRoomImpl *r)
{
    ZelRoomSetFavoriteResultCallback(&r->clientRoom, OnFavoriteAnswer);
    ZelRoomSetDeleteResultCallback(&r->clientRoom, OnDeleteAnswer);
    ZelRoomSetPropertiesChangedCallback(&r->clientRoom, OnPropertiesChanged);
}

void TesmoRoomInstallPropertiesCallbacks_(ZelUserCallbacks *callbacks)
{
    // The slot is a plain member, so atomic_ref supplies the atomic store. With release order, a
    // thread that reads the slot with acquire also sees what was written before it.
    std::atomic_ref<ZelUserRaisedCallback>(callbacks->subjectChanged).store(Raised(OnSubjectChanged), std::memory_order_release);
}

extern "C" {

ZelBool TesmoRoomRegisterRoomPropertiesEventListener(TesmoRoom *room, TesmoRoomOnRoomPropertiesChanged onRoomPropertiesChanged)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    r->propertiesListeners.Set({onRoomPropertiesChanged});
    return true;
}

// Unregistering stores an empty slot, which the event handler skips.
ZelBool TesmoRoomUnregisterRoomPropertiesEventListener(TesmoRoom *room) { return TesmoRoomRegisterRoomPropertiesEventListener(room, nullptr); }

ZelBool TesmoRoomRegisterSubjectEventListener(TesmoRoom *room, TesmoRoomOnSetSubject onSetSubject)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    r->subjectListeners.Set({onSetSubject});
    return true;
}

// As with the configuration listener, a NULL callback is what switches the subject listener off.
ZelBool TesmoRoomUnregisterSubjectEventListener(TesmoRoom *room) { return TesmoRoomRegisterSubjectEventListener(room, nullptr); }

ZelBool TesmoRoomGetRoomProperties(TesmoRoom *room, TesmoRoomOnGetRoomPropertiesResult onResult)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomGetZelRoomProperties %p %s", static_cast<void *>(r), RoomId(r));
    // Stored before the request goes out, because the answer may arrive before the call below
    // returns. There is one place per room, so the latest request's callback is the one that gets
    // called.
    r->onGetRoomPropertiesResult.store(onResult);
    // The room travels as &r->self, which the answer handler turns back into a strong reference.
    // The return value only tells whether the request was started; the configuration itself comes
    // through the callback.
    return ZelRoomGetProperties(&r->clientRoom, OnGetPropertiesAnswer, &r->self);
}

ZelBool TesmoRoomSetRoomProperties(TesmoRoom *room, const TesmoRoomProperties *properties, TesmoRoomOnSetRoomPropertiesResult onResult)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || properties == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSetRoomProperties %p %s", static_cast<void *>(r), RoomId(r));
    r->onSetRoomPropertiesResult.store(onResult);
    ZelRoomProperties signaling;
    // Nothing needs releasing if this fails; after it, the single destructor call below covers
    // both the sent and the unsent case.
    if (ZelRoomPropertiesConstruct(&signaling, r->allocator) == nullptr) return false;
    // Half a configuration is not sent.
    const ZelBool sent = TesmoRoomPropertiesToZelRoomProperties(properties, &signaling) &&
                         ZelRoomSetProperties(&r->clientRoom, &signaling, OnSetPropertiesAnswer, &r->self);
    ZelRoomPropertiesDestruct(&signaling);
    return sent;
}

ZelBool TesmoRoomSetSubject(TesmoRoom *room, const char *subject)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSetSubject %p %s", static_cast<void *>(r), RoomId(r));
    ZelString text;
    // A NULL subject is sent as an empty one.
    if (!TextOf(r, subject, &text)) return false;
    const ZelBool sent = ZelRoomSetSubject(&r->clientRoom, &text);
    ZelStringDestruct(&text);
    return sent;
}

ZelBool TesmoRoomInvite(TesmoRoom *room, const ZelString *userId, const char *message)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || userId == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomInvite %p %s %s", static_cast<void *>(r), RoomId(r), ZelStringCStr(userId));
    const TesmoRoomType type = TesmoRoomGetType_(room);
    // Only topic and scheduled rooms take invitations for named users; conversations use
    // TesmoRoomInviteAll. The test comes before the message is copied, so there is nothing to
    // release here.
    if (type != TESMO_ROOMTYPE_Topic && type != TESMO_ROOMTYPE_Scheduled) return false;
    ZelString text;
    if (!TextOf(r, message, &text)) return false;
    const ZelBool sent = ZelRoomInvite(&r->clientRoom, userId, &text);
    ZelStringDestruct(&text);
    return sent;
}

ZelBool TesmoRoomInviteN(TesmoRoom *room, const ZelVector_ZelString *userIds, const char *message)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || userIds == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomInviteN %p %s", static_cast<void *>(r), RoomId(r));
    const TesmoRoomType type = TesmoRoomGetType_(room);
    // The same restriction as for a single invitation, but the list is then handed to the client
    // room in one call.
    if (type != TESMO_ROOMTYPE_Topic && type != TESMO_ROOMTYPE_Scheduled) return false;
    ZelString text;
    if (!TextOf(r, message, &text)) return false;
    const ZelBool sent = ZelRoomInviteN(&r->clientRoom, userIds, &text);
    ZelStringDestruct(&text);
    return sent;
}

ZelBool TesmoRoomInviteAll(TesmoRoom *room, const char *message)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomInviteAll %p %s", static_cast<void *>(r), RoomId(r));
    // The opposite restriction to the other two: inviting everyone works only for a conversation,
    // whose member list supplies the recipients.
    if (TesmoRoomGetType_(room) != TESMO_ROOMTYPE_Conversation) return false;
    ZelVector_ZelString members;
    ZelVector_ZelStringConstruct(&members, r->allocator);
    ZelString text;
    // The member list is copied out, so that no invitation goes out under the room's mutex.
    if (TesmoRoomGetMemberIds_(room, &members) && TextOf(r, message, &text)) {
        // The local user is among those who may be listed and is left out: with members A and B
        // and own id B, only A is invited. If the own id is not known, nobody is skipped.
        const ZelString *own = TesmoUserGetId(&r->user);
        // Each member gets an invitation of its own, and one that fails does not keep the rest
        // from being sent.
        for (const ZelString *id = members.begin; id != members.end; ++id)
            if (own == nullptr || !ZelStringEqual(id, own)) (void)ZelRoomInvite(&r->clientRoom, id, &text);
        // Released inside the block because the text exists only when both the member list and the
        // copy succeeded; the member vector is released on either path.
        ZelStringDestruct(&text);
    }
    ZelVector_ZelStringDestruct(&members);
    return true;
}

ZelBool TesmoRoomSetFavorite(TesmoRoom *room, ZelBool isFavorite, TesmoRoomOnSetFavoriteResult onResult)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    // The answer arrives through OnFavoriteAnswer, so TesmoRoomInstallRoomCallbacks_ must have run
    // for this callback to be reached. It is stored first in case the answer is quick.
    r->onSetFavoriteResult.store(onResult);
    return ZelRoomSetFavorite(&r->clientRoom, isFavorite);
}

ZelBool TesmoRoomDelete(TesmoRoom *room, TesmoRoomOnDeleteResult onResult)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    // Stored before the request for the same reason; OnDeleteAnswer picks it up and passes on the
    // limited result.
    r->onDeleteResult.store(onResult);
    return ZelRoomDelete(&r->clientRoom);
}

ZelSharedPtr *TesmoRoomGetUser(TesmoRoom *room)
{
    TesmoRoomImpl *r = Impl(room);
    // This is the address of the room's own pointer and not a new reference: the caller must not
    // release it or use it after the room is gone.
    return r != nullptr ? &r->user : nullptr;
}

// A room without an implementation reports Unknown, so callers need no check of their own before
// asking.
TesmoRoomType TesmoRoomGetType(const TesmoRoom *room) { return Impl(room) != nullptr ? TesmoRoomGetType_(room) : TESMO_ROOMTYPE_Unknown; }

ZelBool TesmoRoomSetType(TesmoRoom *room, TesmoRoomType type)
{
    if (Impl(room) == nullptr) return false;
    TesmoRoomSetType_(room, type);
    return true;
}

} // extern "C"
