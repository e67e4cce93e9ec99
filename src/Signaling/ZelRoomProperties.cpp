/*
 * Builds, copies, merges and edits the settings of a conference room, where the bit set in present
 * tells which members a value carries. Tables of member pointers drive the loops that construct,
 * destroy, assign and update strings, switches and schedule texts, so a member's entry there
 * decides whether these steps reach it. Assign replaces a value together with its bits, while
 * Update takes over just the members whose bit the other value has. User clearances and
 * participant profiles sit in two maps keyed by name; clearance setters mark their own bit,
 * participant setters do not. Failures come back as nullptr or false: constructors undo what they
 * had built, assignments keep what was already done.
 */
#include "Signaling/ZelRoomProperties.h"

#include <strings.h>

#include "Os/ZelAssert.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Lets the containers defined below handle participants through the C functions, turning their
// pointer results into success flags. Copy constructs into a slot that holds no participant yet,
// whereas Assign and Destroy need one that is already constructed.
struct RoomParticipantTraits {
    using Type = ZelRoomProfileParticipant;
    static bool Copy(ZelRoomProfileParticipant *slot, const ZelRoomProfileParticipant *src)
    {
        return ZelRoomProfileParticipantConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelRoomProfileParticipant *x, const ZelRoomProfileParticipant *src)
    {
        return ZelRoomProfileParticipantAssign(x, src) != nullptr;
    }
    static void Destroy(ZelRoomProfileParticipant *x) { ZelRoomProfileParticipantDestruct(x); }
};

using ClearancePairTraits = zel::PairTraits<ZelPair_ZelString__ZelRoomClearance, zel::ZelStringTraits, zel::PlainTraits<ZelRoomClearance>>;

// Adds an Assign for the vector of pairs and inherits the rest from ClearancePairTraits.
struct ClearancePairVectorTraits : ClearancePairTraits {
    static bool Assign(ZelPair_ZelString__ZelRoomClearance *x, const ZelPair_ZelString__ZelRoomClearance *src)
    {
        // The string goes first because it can fail; x->second then still has its old clearance.
        if (ZelStringAssign(&x->first, &src->first) == nullptr) return false;
        x->second = src->second;
        return true;
    }
};

// The string members with their bits, for copies and updates.
struct StringMember {
    ZelString ZelRoomProperties::*member;
    ZelUint bit;
};
// Construct, Destruct, Assign and Update loop over this table, so a new string with a bit needs an
// entry here, or it would be used without being constructed. ZelRoomProperties::version is left
// out because it has no bit; the functions that handle it name it separately.
constexpr StringMember kStrings[] = {
    {&ZelRoomProperties::name, ZEL_ROOMPROPERTY_Name},
    {&ZelRoomProperties::description, ZEL_ROOMPROPERTY_Description},
    {&ZelRoomProperties::language, ZEL_ROOMPROPERTY_Language},
    {&ZelRoomProperties::password, ZEL_ROOMPROPERTY_Password},
    {&ZelRoomProperties::pubsubNode, ZEL_ROOMPROPERTY_PubsubNode},
};

struct BoolMember {
    ZelBool ZelRoomProperties::*member;
    ZelUint bit;
};
// The switches with their bits. Construct sets exactly these to false, so a switch without an
// entry would start with an indeterminate value and be skipped by both Assign and Update.
constexpr BoolMember kSwitches[] = {
    {&ZelRoomProperties::membersOnly, ZEL_ROOMPROPERTY_MembersOnly},
    {&ZelRoomProperties::allowVisitors, ZEL_ROOMPROPERTY_AllowVisitors},
    {&ZelRoomProperties::persistent, ZEL_ROOMPROPERTY_Persistent},
    {&ZelRoomProperties::moderated, ZEL_ROOMPROPERTY_Moderated},
    {&ZelRoomProperties::publicRoom, ZEL_ROOMPROPERTY_PublicRoom},
    {&ZelRoomProperties::semiAnonymous, ZEL_ROOMPROPERTY_SemiAnonymous},
    {&ZelRoomProperties::allowPrivateMessages, ZEL_ROOMPROPERTY_AllowPrivateMessages},
    {&ZelRoomProperties::allowInvites, ZEL_ROOMPROPERTY_AllowInvites},
    {&ZelRoomProperties::changeSubject, ZEL_ROOMPROPERTY_ChangeSubject},
    {&ZelRoomProperties::enableLogging, ZEL_ROOMPROPERTY_EnableLogging},
    {&ZelRoomProperties::passwordProtected, ZEL_ROOMPROPERTY_PasswordProtected},
};

// Every schedule function loops over this table, so each ZelString of ZelRoomSchedule must be
// listed exactly once: a missing one would never be constructed, and a repeated one would be
// destroyed twice.
ZelString ZelRoomSchedule::*const kScheduleStrings[] = {
    &ZelRoomSchedule::eventId,   &ZelRoomSchedule::startTime,  &ZelRoomSchedule::endTime,   &ZelRoomSchedule::duration,
    &ZelRoomSchedule::frequency, &ZelRoomSchedule::interval,   &ZelRoomSchedule::count,     &ZelRoomSchedule::until,
    &ZelRoomSchedule::byDay,     &ZelRoomSchedule::byMonthDay, &ZelRoomSchedule::byMonth,   &ZelRoomSchedule::byYearDay,
    &ZelRoomSchedule::byWeekNum, &ZelRoomSchedule::bySetPos,   &ZelRoomSchedule::weekStartDay,
};

// Indexed by the numeric value of ZelRoomType, so the order must follow the enum: entry 2 is
// "TOPIC" because ZEL_ROOMTYPE_Topic is 2.
const char *const kRoomTypes[] = {"DEFAULT", "CONVERSATION", "TOPIC", "SCHEDULED"};

// Copies everything but the maps, the strings and the schedule; the bit set is not touched.
void CopyPlainMembers(ZelRoomProperties *p, const ZelRoomProperties *o)
{
    // The member access binds before ->*, so this reads as p->*(b.member): the table entry picks
    // the field, p and o supply the objects.
    for (const BoolMember &b : kSwitches) p->*b.member = o->*b.member;
    p->memberListClearance = o->memberListClearance;
    p->presenceBroadcastClearance = o->presenceBroadcastClearance;
    p->maxUsers = o->maxUsers;
    p->maxHistoryFetch = o->maxHistoryFetch;
    p->defaultProfile = o->defaultProfile;
    // Participants added to p later get this allocator in their profile. p->allocator is not
    // copied, and creationTime is left to Assign, which has its own rule for it.
    p->participantAllocator = o->participantAllocator;
    p->type = o->type;
}

// Returns the participant stored in the map itself, not a copy, so the setters below can edit it
// in place even though p is const here. A name without an entry gives nullptr.
ZelRoomProfileParticipant *FindParticipant(const ZelRoomProperties *p, const ZelString *name)
{
    ZelUnorderedIterator_ZelString__ZelRoomProfileParticipant it =
        ZelUnordered_ZelString__ZelRoomProfileParticipantFind(&p->profileParticipants, name);
    ZelUnorderedIterator_ZelString__ZelRoomProfileParticipant end =
        ZelUnordered_ZelString__ZelRoomProfileParticipantEnd(&p->profileParticipants);
    // The end test must come before the content is read, since the end iterator stands for no
    // entry.
    if (ZelUnordered_ZelString__ZelRoomProfileParticipantIteratorEqual(&it, &end)) return nullptr;
    return &ZelUnordered_ZelString__ZelRoomProfileParticipantIteratorContentOf(&it)->second;
}

// Inserts a participant under a name the callers have just looked up without success. The name is
// stored twice, as the key and inside the participant, so that a participant handed out without
// its key still tells whose it is.
bool AddParticipant(ZelRoomProperties *p, const ZelString *name, const ZelProfileSourceRestrictions *restrictions,
                    ZelProfileControlMode chatMode)
{
    ZelPair_ZelString__ZelRoomProfileParticipant pair;
    pair.first = *name; // borrowed: the map copies the pair
    pair.second.name = *name;
    pair.second.profile.sourceRestrictions = *restrictions;
    pair.second.profile.chatMode = chatMode;
    // Taken from participantAllocator rather than p->allocator; the two can differ once an
    // assignment or a profile update has copied the former from another value.
    pair.second.profile.allocator = p->participantAllocator;
    // A null node is how the insert reports failure.
    return ZelUnordered_ZelString__ZelRoomProfileParticipantInsert(&p->profileParticipants, &pair).iterator.node != nullptr;
}

} // namespace

// These macros supply the container functions used below, so the traits they name must be defined
// above them. RoomParticipantTraits serves both the vector of participants and the values of the
// participant map.
ZEL_VECTOR_DEFINE(ZelRoomProfileParticipant, RoomParticipantTraits, "Signaling/ZelRoomProperties")
ZEL_UNORDERED_DEFINE(ZelString, ZelRoomClearance, ::zel::ZelStringTraits, ::zel::PlainTraits<ZelRoomClearance>,
                     "Signaling/ZelRoomProperties")
ZEL_VECTOR_DEFINE(ZelPair_ZelString__ZelRoomClearance, ClearancePairVectorTraits, "Signaling/ZelRoomProperties")
ZEL_UNORDERED_DEFINE(ZelString, ZelRoomProfileParticipant, ::zel::ZelStringTraits, RoomParticipantTraits,
                     "Signaling/ZelRoomProperties")

extern "C" {

const char *ZelRoomTypeGetString(ZelRoomType type) { return kRoomTypes[type]; }

// The position of the matching text is the enum value: "topic" matches kRoomTypes[2] and gives
// ZEL_ROOMTYPE_Topic. The loop bound has to equal the number of entries in kRoomTypes. A null text
// is refused before the comparison, which could not take it.
ZelBool ZelRoomTypeFromString(const char *text, ZelRoomType *type)
{
    if (text == nullptr) return false;
    for (int i = 0; i < 4; ++i) {
        if (strcasecmp(text, kRoomTypes[i]) == 0) {
            *type = static_cast<ZelRoomType>(i);
            return true;
        }
    }
    return false;
}

ZelProfileSourceRestrictions *ZelProfileSourceRestrictionsConstructDefault(ZelProfileSourceRestrictions *r)
{
    // The modes have to be written one by one: Default is 2, while zeroed memory would read as
    // AlwaysOn.
    for (ZelProfileControlMode &m : r->modes) m = ZEL_PROFILECONTROLMODE_Default;
    return r;
}

void ZelProfileSourceRestrictionsSetMode(ZelProfileSourceRestrictions *r, ZelSourceType sourceType, ZelProfileControlMode mode)
{
    // The cast to unsigned turns a negative value into a very large one, so a single comparison
    // covers both ends of the range.
    ZEL_ASSERT_TEXT(static_cast<unsigned>(sourceType) < ZEL_SOURCETYPE_MAX, "sourceType < ZEL_SOURCETYPE_MAX",
                    "ZelProfileSourceRestrictionsSetMode", "Signaling/ZelProfileInline");
    r->modes[sourceType] = mode;
}

ZelProfileControlMode ZelProfileSourceRestrictionsGetMode(const ZelProfileSourceRestrictions *r, ZelSourceType sourceType)
{
    ZEL_ASSERT_TEXT(static_cast<unsigned>(sourceType) < ZEL_SOURCETYPE_MAX, "sourceType < ZEL_SOURCETYPE_MAX",
                    "ZelProfileSourceRestrictionsGetMode", "Signaling/ZelProfileInline");
    return r->modes[sourceType];
}

ZelProfile *ZelProfileConstructDefault(ZelProfile *profile, ZelAllocator *allocator)
{
    ZelProfileSourceRestrictionsConstructDefault(&profile->sourceRestrictions);
    profile->chatMode = ZEL_PROFILECONTROLMODE_Default;
    profile->allocator = allocator;
    return profile;
}

// The name is the only member whose copy can fail, and it comes first, so a failure leaves nothing
// to undo. The profile is a plain struct copy that shares the allocator pointer.
ZelRoomProfileParticipant *ZelRoomProfileParticipantConstructCopy(ZelRoomProfileParticipant *p, const ZelRoomProfileParticipant *other)
{
    if (ZelStringConstructCopy(&p->name, &other->name) == nullptr) return nullptr;
    p->profile = other->profile;
    return p;
}

ZelRoomProfileParticipant *ZelRoomProfileParticipantAssign(ZelRoomProfileParticipant *p, const ZelRoomProfileParticipant *other)
{
    if (p == other) return p;
    // When the name cannot be assigned, the profile keeps its old modes.
    if (ZelStringAssign(&p->name, &other->name) == nullptr) return nullptr;
    p->profile = other->profile;
    return p;
}

void ZelRoomProfileParticipantDestruct(ZelRoomProfileParticipant *p) { ZelStringDestruct(&p->name); }

ZelRoomSchedule *ZelRoomScheduleConstruct(ZelRoomSchedule *s, ZelAllocator *allocator)
{
    for (auto m : kScheduleStrings) ZelStringConstructDefault(&(s->*m), allocator);
    return s;
}

// Copies text by text and counts the finished ones in built, so that a failure destroys exactly
// those, last one first. If the fourth text, duration, fails, built is 3 and endTime, startTime
// and eventId are destroyed. After nullptr, s holds no constructed string and must not be
// destructed.
ZelRoomSchedule *ZelRoomScheduleConstructCopy(ZelRoomSchedule *s, const ZelRoomSchedule *other)
{
    std::size_t built = 0;
    for (auto m : kScheduleStrings) {
        if (ZelStringConstructCopy(&(s->*m), &(other->*m)) == nullptr) {
            while (built > 0) ZelStringDestruct(&(s->*kScheduleStrings[--built]));
            return nullptr;
        }
        ++built;
    }
    return s;
}

ZelRoomSchedule *ZelRoomScheduleAssign(ZelRoomSchedule *s, const ZelRoomSchedule *other)
{
    if (s == other) return s;
    for (auto m : kScheduleStrings) {
        // A failure stops here with the earlier texts already replaced and the later ones still
        // old. The strings are not destroyed, so s still has to be destructed by its owner.
        if (ZelStringAssign(&(s->*m), &(other->*m)) == nullptr) return nullptr;
    }
    return s;
}

void ZelRoomScheduleDestruct(ZelRoomSchedule *s)
{
    for (auto m : kScheduleStrings) ZelStringDestruct(&(s->*m));
}

// The two maps come first because their failure is handled here: only the clearance map can need
// undoing, as no string, schedule or bit set exists yet. After nullptr the caller must not
// destruct p.
ZelRoomProperties *ZelRoomPropertiesConstruct(ZelRoomProperties *p, ZelAllocator *allocator)
{
    if (ZelUnordered_ZelString__ZelRoomClearanceConstruct(&p->clearances, ZelStringHash, 2, allocator, allocator) == nullptr)
        return nullptr;
    if (ZelUnordered_ZelString__ZelRoomProfileParticipantConstruct(&p->profileParticipants, ZelStringHash, 2, allocator,
                                                                   allocator) == nullptr) {
        ZelUnordered_ZelString__ZelRoomClearanceDestruct(&p->clearances);
        return nullptr;
    }
    for (const StringMember &s : kStrings) ZelStringConstructDefault(&(p->*s.member), allocator);
    ZelStringConstructDefault(&p->version, allocator);
    for (const BoolMember &b : kSwitches) p->*b.member = false;
    p->memberListClearance = ZEL_ROOMCLEARANCE_MEMBER;
    p->presenceBroadcastClearance = ZEL_ROOMCLEARANCE_MEMBER;
    p->maxUsers = 0;
    p->maxHistoryFetch = 0;
    ZelRoomScheduleConstruct(&p->schedule, allocator);
    ZelProfileConstructDefault(&p->defaultProfile, allocator);
    p->participantAllocator = allocator;
    p->creationTime = 0;
    p->type = ZEL_ROOMTYPE_Default;
    p->allocator = allocator;
    // The bit set is stored as a vector of 64-bit words and starts without any bit, so the
    // defaults written above do not count as carried members.
    ZelVector_ZelUint64Construct(&p->present, allocator);
    return p;
}

ZelRoomProperties *ZelRoomPropertiesConstructCopy(ZelRoomProperties *p, const ZelRoomProperties *other)
{
    // Starting from the empty value does two things: with no creation time bit in p, Assign takes
    // the other's time, and with every member constructed, a failed Assign can be cleaned up by
    // the ordinary Destruct.
    if (ZelRoomPropertiesConstruct(p, other->allocator) == nullptr) return nullptr;
    if (ZelRoomPropertiesAssign(p, other) == nullptr) {
        ZelRoomPropertiesDestruct(p);
        return nullptr;
    }
    p->creationTime = other->creationTime;
    return p;
}

// Releases the strings, maps, schedule and bit set; the remaining members are plain values or
// allocator pointers that are not released here. The memory of p itself stays with the caller.
void ZelRoomPropertiesDestruct(ZelRoomProperties *p)
{
    for (const StringMember &s : kStrings) ZelStringDestruct(&(p->*s.member));
    ZelStringDestruct(&p->version);
    ZelUnordered_ZelString__ZelRoomClearanceDestruct(&p->clearances);
    ZelUnordered_ZelString__ZelRoomProfileParticipantDestruct(&p->profileParticipants);
    ZelRoomScheduleDestruct(&p->schedule);
    ZelVector_ZelUint64Destruct(&p->present);
}

ZelRoomProperties *ZelRoomPropertiesAssign(ZelRoomProperties *p, const ZelRoomProperties *o)
{
    if (p == o) return p;
    for (const StringMember &s : kStrings) {
        if (ZelStringAssign(&(p->*s.member), &(o->*s.member)) == nullptr) return nullptr;
    }
    if (ZelStringAssign(&p->version, &o->version) == nullptr ||
        ZelUnordered_ZelString__ZelRoomClearanceAssign(&p->clearances, &o->clearances) == nullptr ||
        ZelUnordered_ZelString__ZelRoomProfileParticipantAssign(&p->profileParticipants, &o->profileParticipants) == nullptr ||
        ZelRoomScheduleAssign(&p->schedule, &o->schedule) == nullptr)
        return nullptr;
    // Runs after the strings, maps and schedule have succeeded, so a failure among those leaves
    // switches, limits and type unchanged.
    CopyPlainMembers(p, o);
    // A room's creation time is fixed by the first value that carried it.
    const bool keepTime = ZelBitSetTest(&p->present, ZEL_ROOMPROPERTY_CreationTime);
    // If p carries the time 100 and o has 200, p stays at 100; if p has no creation time bit, it
    // becomes 200, whether or not o carries the bit.
    if (!keepTime) p->creationTime = o->creationTime;
    // The bits must be replaced last: the creation time test above needs those p had before the
    // assignment.
    if (ZelVector_ZelUint64Assign(&p->present, &o->present) == nullptr) return nullptr;
    return p;
}

// Merges a partial change into p. If o carries only bits 0 and 19, name and maxUsers are replaced
// and, say, the description stays as it was. A failure ends the merge midway: members taken before
// it keep their new values and bits.
ZelRoomProperties *ZelRoomPropertiesUpdate(ZelRoomProperties *p, const ZelRoomProperties *o)
{
    if (p == o) return p;
    for (const StringMember &s : kStrings) {
        if (!ZelBitSetTest(&o->present, s.bit)) continue;
        // The value is copied before its bit is set, so a failed copy never newly marks the string
        // as carried.
        if (ZelStringAssign(&(p->*s.member), &(o->*s.member)) == nullptr || !ZelBitSetSet(&p->present, s.bit)) return nullptr;
    }
    for (const BoolMember &b : kSwitches) {
        if (!ZelBitSetTest(&o->present, b.bit)) continue;
        p->*b.member = o->*b.member;
        if (!ZelBitSetSet(&p->present, b.bit)) return nullptr;
    }
    // Handles one member outside the tables: without the bit in o there is nothing to do and that
    // counts as success; otherwise the copy runs and, if it succeeds, the bit is set in p. Copies
    // that cannot fail end in ", true" to fit this form, and the || chain below stops at the first
    // failure.
    auto take = [&](ZelUint bit, auto &&copy) -> bool {
        if (!ZelBitSetTest(&o->present, bit)) return true;
        return copy() && ZelBitSetSet(&p->present, bit);
    };
    // The map is assigned as one unit, not merged user by user, so o has to bring the complete set
    // of clearances whenever it carries this bit.
    if (!take(ZEL_ROOMPROPERTY_Clearances,
              [&] { return ZelUnordered_ZelString__ZelRoomClearanceAssign(&p->clearances, &o->clearances) != nullptr; }) ||
        !take(ZEL_ROOMPROPERTY_MemberListClearance, [&] { return (p->memberListClearance = o->memberListClearance), true; }) ||
        !take(ZEL_ROOMPROPERTY_PresenceBroadcastClearance,
              [&] { return (p->presenceBroadcastClearance = o->presenceBroadcastClearance), true; }) ||
        !take(ZEL_ROOMPROPERTY_MaxUsers, [&] { return (p->maxUsers = o->maxUsers), true; }) ||
        !take(ZEL_ROOMPROPERTY_MaxHistoryFetch, [&] { return (p->maxHistoryFetch = o->maxHistoryFetch), true; }) ||
        !take(ZEL_ROOMPROPERTY_Schedule, [&] { return ZelRoomScheduleAssign(&p->schedule, &o->schedule) != nullptr; }) ||
        !take(ZEL_ROOMPROPERTY_Profile,
              [&] {
                  // One bit stands for three members, so they are taken together; the bit is set
                  // only after the participant map has been copied as well.
                  p->defaultProfile = o->defaultProfile;
                  if (ZelUnordered_ZelString__ZelRoomProfileParticipantAssign(&p->profileParticipants, &o->profileParticipants) == nullptr)
                      return false;
                  p->participantAllocator = o->participantAllocator;
                  return true;
              }) ||
        !take(ZEL_ROOMPROPERTY_Type, [&] { return (p->type = o->type), true; }))
        return nullptr;
    return p;
}

ZelBool ZelRoomPropertiesSetClearance(ZelRoomProperties *p, const ZelString *user, ZelRoomClearance clearance)
{
    if (clearance == ZEL_ROOMCLEARANCE_NONMEMBER) {
        // Removing a user who has no entry succeeds without setting the bit, so a request that
        // changes nothing does not make the value carry clearances.
        if (ZelUnordered_ZelString__ZelRoomClearanceEraseKey(&p->clearances, user) == 0) return true;
        // The bit is needed even if the map is now empty; without it, Update would not pass the
        // removal on.
        return ZelBitSetSet(&p->present, ZEL_ROOMPROPERTY_Clearances);
    }
    ZelPair_ZelString__ZelRoomClearance pair;
    pair.first = *user; // borrowed: the map copies the pair
    pair.second = clearance;
    ZelUnorderedInsertResult_ZelString__ZelRoomClearance r = ZelUnordered_ZelString__ZelRoomClearanceInsert(&p->clearances, &pair);
    if (r.iterator.node == nullptr) return false;
    // Written through the iterator so that the user ends up with the new clearance whether the
    // insert made an entry or found one, for example when a MEMBER becomes ADMIN.
    ZelUnordered_ZelString__ZelRoomClearanceIteratorContentOf(&r.iterator)->second = clearance;
    return ZelBitSetSet(&p->present, ZEL_ROOMPROPERTY_Clearances);
}

ZelBool ZelRoomPropertiesSetClearanceForUsers(ZelRoomProperties *p, const ZelVector_ZelString *users, ZelRoomClearance clearance)
{
    bool ok = true;
    // The call stands before "&& ok" so that it runs for each user even after a failure. If the
    // second of three users fails, the third is still set and the result is false.
    for (const ZelString *u = users->begin; u != users->end; ++u) ok = ZelRoomPropertiesSetClearance(p, u, clearance) && ok;
    return ok;
}

// Entries are applied in order, so for a user listed twice the last one wins: MEMBER followed by
// NONMEMBER leaves no entry. As above, a failure does not stop the loop.
ZelBool ZelRoomPropertiesSetClearances(ZelRoomProperties *p, const ZelVector_ZelPair_ZelString__ZelRoomClearance *clearances)
{
    bool ok = true;
    for (const ZelPair_ZelString__ZelRoomClearance *c = clearances->begin; c != clearances->end; ++c)
        ok = ZelRoomPropertiesSetClearance(p, &c->first, c->second) && ok;
    return ok;
}

// Looks only at stored entries. Since SetClearance stores no NONMEMBER, asking for that clearance
// does not list the users who merely lack an entry. After false, users may hold part of the
// result.
ZelBool ZelRoomPropertiesGetUsersWithClearance(const ZelRoomProperties *p, ZelRoomClearance clearance, ZelVector_ZelString *users)
{
    bool ok = true;
    for (auto it = ZelUnordered_ZelString__ZelRoomClearanceBegin(&p->clearances), end = ZelUnordered_ZelString__ZelRoomClearanceEnd(&p->clearances);
         !ZelUnordered_ZelString__ZelRoomClearanceIteratorEqual(&it, &end); it = ZelUnordered_ZelString__ZelRoomClearanceIteratorNext(&it)) {
        const ZelPair_ZelString__ZelRoomClearance *pair = ZelUnordered_ZelString__ZelRoomClearanceIteratorContentOf(&it);
        if (pair->second == clearance) ok = ZelVector_ZelStringPushBack(users, &pair->first) && ok;
    }
    return ok;
}

ZelBool ZelRoomPropertiesSetProfileParticipant(ZelRoomProperties *p, const ZelString *name,
                                               const ZelProfileSourceRestrictions *restrictions, ZelProfileControlMode chatMode)
{
    if (ZelRoomProfileParticipant *existing = FindParticipant(p, name)) {
        // Replaces the modes of all source types at once, unlike SetProfileParticipantMode, which
        // changes a single one. The chatMode argument matters only for a new participant.
        existing->profile.sourceRestrictions = *restrictions;
        return true;
    }
    return AddParticipant(p, name, restrictions, chatMode);
}

ZelBool ZelRoomPropertiesSetProfileParticipantMode(ZelRoomProperties *p, const ZelString *name, ZelSourceType sourceType,
                                                   ZelProfileControlMode mode)
{
    ZelProfileSourceRestrictions r;
    ZelProfileSourceRestrictionsConstructDefault(&r);
    ZelProfileSourceRestrictionsSetMode(&r, sourceType, mode); // asserts the type first
    if (ZelRoomProfileParticipant *existing = FindParticipant(p, name)) {
        // Only this source type changes; r, with its Default modes, is not used for an existing
        // participant, whose other modes would otherwise be lost.
        ZelProfileSourceRestrictionsSetMode(&existing->profile.sourceRestrictions, sourceType, mode);
        return true;
    }
    // A new participant starts with the one requested mode and has Default for the other source
    // types and for chat.
    return AddParticipant(p, name, &r, ZEL_PROFILECONTROLMODE_Default);
}

ZelBool ZelRoomPropertiesSetProfileParticipantChatMode(ZelRoomProperties *p, const ZelString *name, ZelProfileControlMode mode)
{
    if (ZelRoomProfileParticipant *existing = FindParticipant(p, name)) {
        existing->profile.chatMode = mode;
        return true;
    }
    // Only a new participant needs restrictions, all Default here; an existing one keeps its own.
    ZelProfileSourceRestrictions r;
    ZelProfileSourceRestrictionsConstructDefault(&r);
    return AddParticipant(p, name, &r, mode);
}

// Runs the following statement or block once per participant, with pair bound to the map entry.
// The if exists only to declare pair, so an else right after the body would attach to it. The end
// iterator is taken once before the loop, so the body must not add or remove participants.
#define ZEL_FOR_EACH_PARTICIPANT(p, pair)                                                                              \
    for (auto it_ = ZelUnordered_ZelString__ZelRoomProfileParticipantBegin(&(p)->profileParticipants),                 \
              end_ = ZelUnordered_ZelString__ZelRoomProfileParticipantEnd(&(p)->profileParticipants);                  \
         !ZelUnordered_ZelString__ZelRoomProfileParticipantIteratorEqual(&it_, &end_);                                 \
         it_ = ZelUnordered_ZelString__ZelRoomProfileParticipantIteratorNext(&it_))                                    \
        if (const ZelPair_ZelString__ZelRoomProfileParticipant *pair =                                                 \
                ZelUnordered_ZelString__ZelRoomProfileParticipantIteratorContentOf(&it_))

ZelBool ZelRoomPropertiesGetProfileParticipants(const ZelRoomProperties *p, ZelVector_ZelRoomProfileParticipant *out)
{
    bool ok = true;
    ZEL_FOR_EACH_PARTICIPANT(p, pair) ok = ZelVector_ZelRoomProfileParticipantPushBack(out, &pair->second) && ok;
    return ok;
}

ZelBool ZelRoomPropertiesGetProfileParticipantsByMode(const ZelRoomProperties *p, ZelSourceType sourceType,
                                                      ZelProfileControlMode mode, ZelVector_ZelString *names)
{
    if (ZelUnordered_ZelString__ZelRoomProfileParticipantEmpty(&p->profileParticipants)) return true;
    bool ok = true;
    ZEL_FOR_EACH_PARTICIPANT(p, pair)
    {
        // Compares the mode stored for the participant itself: one left at Default is listed under
        // Default, whatever defaultProfile says for that source type.
        if (ZelProfileSourceRestrictionsGetMode(&pair->second.profile.sourceRestrictions, sourceType) == mode)
            ok = ZelVector_ZelStringPushBack(names, &pair->second.name) && ok;
    }
    return ok;
}

ZelBool ZelRoomPropertiesGetProfileParticipantsByChatMode(const ZelRoomProperties *p, ZelProfileControlMode mode,
                                                          ZelVector_ZelString *names)
{
    bool ok = true;
    ZEL_FOR_EACH_PARTICIPANT(p, pair)
    {
        // As with the source modes, a chat mode of Default is matched literally and not resolved
        // through defaultProfile.
        if (pair->second.profile.chatMode == mode) ok = ZelVector_ZelStringPushBack(names, &pair->second.name) && ok;
    }
    return ok;
}

// Null texts become empty strings, so both strings are constructed in every case. Each failure
// destroys the members built before it, in reverse order, and after nullptr nothing in info is
// left to destruct.
ZelReflectorInfo *ZelReflectorInfoConstruct(ZelReflectorInfo *info, const char *name, const char *conferenceId,
                                            ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&info->name, name != nullptr ? name : "", allocator) == nullptr) return nullptr;
    if (ZelStringConstructCStr(&info->conferenceId, conferenceId != nullptr ? conferenceId : "", allocator) == nullptr) {
        ZelStringDestruct(&info->name);
        return nullptr;
    }
    if (ZelPropertiesConstruct(&info->properties, allocator) == nullptr) {
        ZelStringDestruct(&info->conferenceId);
        ZelStringDestruct(&info->name);
        return nullptr;
    }
    return info;
}

ZelReflectorInfo *ZelReflectorInfoConstructDefault(ZelReflectorInfo *info, ZelAllocator *allocator)
{
    // Passing null for both texts reuses the handling of empty strings and the cleanup above; this
    // can therefore fail with nullptr too.
    return ZelReflectorInfoConstruct(info, nullptr, nullptr, allocator);
}

// Same order and same undo steps as Construct, so a failed copy leaves no constructed member
// behind.
ZelReflectorInfo *ZelReflectorInfoConstructCopy(ZelReflectorInfo *info, const ZelReflectorInfo *other)
{
    if (ZelStringConstructCopy(&info->name, &other->name) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&info->conferenceId, &other->conferenceId) == nullptr) {
        ZelStringDestruct(&info->name);
        return nullptr;
    }
    if (ZelPropertiesConstructCopy(&info->properties, &other->properties) == nullptr) {
        ZelStringDestruct(&info->conferenceId);
        ZelStringDestruct(&info->name);
        return nullptr;
    }
    return info;
}

ZelReflectorInfo *ZelReflectorInfoAssign(ZelReflectorInfo *info, const ZelReflectorInfo *other)
{
    if (info == other) return info;
    // The || chain stops at the first failure; members assigned before it keep the new values, and
    // info stays constructed and still has to be destructed.
    if (ZelStringAssign(&info->name, &other->name) == nullptr || ZelStringAssign(&info->conferenceId, &other->conferenceId) == nullptr ||
        ZelPropertiesAssign(&info->properties, &other->properties) == nullptr)
        return nullptr;
    return info;
}

// Expects a fully constructed value and releases its members in the reverse of the order in which
// Construct built them.
void ZelReflectorInfoDestruct(ZelReflectorInfo *info)
{
    ZelPropertiesDestruct(&info->properties);
    ZelStringDestruct(&info->conferenceId);
    ZelStringDestruct(&info->name);
}

} // extern "C"
