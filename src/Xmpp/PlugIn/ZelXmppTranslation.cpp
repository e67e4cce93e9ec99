/*
 * Converts between the signalling core's presence, clearance and room types and their XMPP
 * counterparts. Room properties go through one table: a field's position in kFields is its form
 * index, and ranges of that index select the member to read or write. Writing walks a fixed order
 * and lets AppendField filter and build each field. Reading looks up each var in a sorted index
 * and applies its values, with the schedule and the media profile rebuilt in passes of their own.
 * Form indexes and the presence bits of the properties are separate numberings and must not be
 * mixed.
 */
#include "Xmpp/PlugIn/ZelXmppTranslation.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStack.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "Xmpp/ZelXmppDateTime.h"

namespace {

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppTranslation";

using zel::protocolstack::Signaling;

// Not a bit number: it marks a field that has no presence bit, and must be tested for before the
// value is cast to unsigned.
constexpr int kAlways = -1;

// One form field. The bit is the property's position in ZelRoomProperties::present, and fields
// that describe one property share it: the five user lists all use 3, and the fifteen schedule
// fields all use 21.
struct FieldDef {
    const char *var;
    ZelXmppDataFieldAttrsType type;
    const char *label;
    int bit;
};

constexpr ZelXmppDataFieldAttrsType kText = ZEL_XMPPDATAFIELDATTRSTYPE_TextSingle;
constexpr ZelXmppDataFieldAttrsType kBool = ZEL_XMPPDATAFIELDATTRSTYPE_Boolean;
constexpr ZelXmppDataFieldAttrsType kJids = ZEL_XMPPDATAFIELDATTRSTYPE_JidMulti;
constexpr ZelXmppDataFieldAttrsType kList = ZEL_XMPPDATAFIELDATTRSTYPE_ListMulti;

// The order is fixed by the index constants below and by the member arrays, which are reached by
// subtracting a group's first index. A field inserted in the middle shifts all of these; the bit
// column does not follow the order, as whois at index 21 with bit 9 shows.
constexpr FieldDef kFields[ZEL_XMPPROOMFORM_FIELDS] = {
    {"muc#roomconfig_roomname", kText, "Natural-Language room name", 0},
    {"muc#roomconfig_roomdesc", kText, "Short description of room", 1},
    {"muc#roomconfig_lang", kText, "Natural language for room discussions", 2},
    {"muc#roomconfig_roomowners", kJids, "Full list of room owners", 3},
    {"muc#roomconfig_roomadmins", kJids, "Full List of room admins", 3},
    {"muc#roomconfig_roommoderators", kJids, "Full List of room moderators", 3},
    {"muc#roomconfig_memberlist", kJids, "Participants allowed to enter the room", 3},
    {"muc#roomconfig_bannedlist", kJids, "Participants banned from entering the room", 3},
    {"muc#roomconfig_membersonly", kBool, "Whether only members can enter the room", 4},
    {"muc#roomconfig_allowvisitor", kBool, "Whether to allow visitor/guest to enter the room", 5},
    {"muc#roomconfig_persistentroom", kBool, "Whether to make room persistent", 6},
    {"muc#roomconfig_moderatedroom", kBool, "Whether to make room moderated", 7},
    {"muc#roomconfig_publicroom", kBool, "Whether to allow public searching for room", 8},
    {"muc#roomconfig_allowpm", kBool, "Whether to allow sending private messages", 10},
    {"muc#roomconfig_allowinvites", kBool, "Whether to allow occupants to invite others", 11},
    {"muc#roomconfig_changesubject", kBool, "Whether to allow occupants to change subject", 12},
    {"muc#roomconfig_enablelogging", kBool, "Whether to enable public logging of room conversations", 13},
    {"muc#roomconfig_passwordprotectedroom", kBool, "Whether a password is required to enter", 14},
    {"muc#roomconfig_roomsecret", ZEL_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The room password", 15},
    {"muc#roomconfig_getmemberlist", kList, "Who can retrieve member list", 16},
    {"muc#roomconfig_presencebroadcast", kList, "Roles for which presence is broadcasted", 17},
    {"muc#roomconfig_whois", kText, "Affiliations that may discover real JIDs of occupants", 9},
    {"muc#roomconfig_pubsub", kText, "XMPP URI of associated publish-subscribe node", 18},
    {"muc#roomconfig_maxusers", kText, "Maximum number of room occupants", 19},
    {"muc#maxhistoryfetch", kText, "Maximum Number of History Messages Returned by Room", 20},
    {"muc#roomconfig_eventid", kText, "Unique ID of the event", 21},
    {"muc#roomconfig_starttime", kText, "Start time of room specified in UTC", 21},
    {"muc#roomconfig_endtime", kText, "End time of room specified in UTC", 21},
    {"muc#roomconfig_duration", kText, "Duration of the room", 21},
    {"muc#roomconfig_frequency", kText, "Frequency of occurrence", 21},
    {"muc#roomconfig_interval", kText, "Interval of the frequency", 21},
    {"muc#roomconfig_count", kText, "Number of times the recurrence is repeated", 21},
    {"muc#roomconfig_until", kText, "Time in UTC until which the recurrence happens", 21},
    {"muc#roomconfig_byday", kText, "Days on which recurrence happens", 21},
    {"muc#roomconfig_bymonthday", kText, "Month days on which recurrence happens", 21},
    {"muc#roomconfig_bymonth", kText, "Months on which recurrence happens", 21},
    {"muc#roomconfig_byyearday", kText, "Year days on which recurrence happens", 21},
    {"muc#roomconfig_byweeknum", kText, "Week numbers on which recurrence happens", 21},
    {"muc#roomconfig_bysetpos", kText, "Set positions on which recurrence happens", 21},
    {"muc#roomconfig_weekstartday", kText, "Week start day is Monday or Sunday", 21},
    {"muc#roomconfig_defaultinteractiveaudio", kBool, "Default enable or disable interactive audio", 22},
    {"muc#roomconfig_defaultnoninteractiveaudio", kBool, "Default enable or disable non-interactive audio", 22},
    {"muc#roomconfig_defaultinteractivevideo", kBool, "Default enable or disable interactive video", 22},
    {"muc#roomconfig_defaultnoninteractivevideo", kBool, "Default enable or disable non-interactive video", 22},
    {"muc#roomconfig_defaultinteractiveother", kBool, "Default enable or disable interactive other", 22},
    {"muc#roomconfig_defaultnoninteractiveother", kBool, "Default enable or disable non-interactive other", 22},
    {"muc#roomconfig_enableinteractiveaudio", kList, "Enable interactive audio for participants", 22},
    {"muc#roomconfig_disableinteractiveaudio", kList, "Disable interactive audio for participants", 22},
    {"muc#roomconfig_enablenoninteractiveaudio", kList, "Enable non-interactive audio for participants", 22},
    {"muc#roomconfig_disablenoninteractiveaudio", kList, "Disable non-interactive audio for participants", 22},
    {"muc#roomconfig_enableinteractivevideo", kList, "Enable interactive video for participants", 22},
    {"muc#roomconfig_disableinteractivevideo", kList, "Disable interactive video for participants", 22},
    {"muc#roomconfig_enablenoninteractivevideo", kList, "Enable non-interactive video for participants", 22},
    {"muc#roomconfig_disablenoninteractivevideo", kList, "Disable non-interactive video for participants", 22},
    {"muc#roomconfig_enableinteractiveother", kList, "Enable interactive other for participants", 22},
    {"muc#roomconfig_disableinteractiveother", kList, "Disable interactive other for participants", 22},
    {"muc#roomconfig_enablenoninteractiveother", kList, "Enable non-interactive other for participants", 22},
    {"muc#roomconfig_disablenoninteractiveother", kList, "Disable non-interactive other for participants", 22},
    {"muc#roomconfig_defaultenablechat", kBool, "Default enable or disable chat", 22},
    {"muc#roomconfig_enablechat", kJids, "Enable chat for participants", 22},
    {"muc#roomconfig_disablechat", kJids, "Disable chat for participants", 22},
    {"muc#roomconfig_creationtime", kText, "Room creation time", 23},
    {"muc#roomconfig_version", kText, "Room Properties version", kAlways},
    {"muc#roomconfig_type", kText, "Room Properties type", 24},
};

// Indexes of the groups.
enum : int {
    // Each value is a position in kFields. The First and Last pairs are inclusive, while the media
    // defaults run from 40 up to the index before kMediaListFirst, and the media lists from 46 up
    // to the index before kChatDefault.
    kName = 0,
    kDescription = 1,
    kLanguage = 2,
    kOwners = 3,
    kBanned = 7,
    kFlagFirst = 8,
    kFlagLast = 17,
    kSecret = 18,
    kMemberList = 19,
    kPresenceBroadcast = 20,
    kWhois = 21,
    kPubsub = 22,
    kMaxUsers = 23,
    kMaxHistory = 24,
    kScheduleFirst = 25,
    kScheduleLast = 39,
    kMediaDefaultFirst = 40,
    kMediaListFirst = 46,
    kChatDefault = 58,
    kChatEnable = 59,
    kChatDisable = 60,
    kCreationTime = 61,
    kVersion = 62,
    kType = 63,
};

// Indexed by form index minus kOwners, so the member list at index 6 takes entry 3, the member
// clearance.
constexpr ZelRoomClearance kListClearance[5] = {ZEL_ROOMCLEARANCE_OWNER, ZEL_ROOMCLEARANCE_ADMIN, ZEL_ROOMCLEARANCE_MODERATOR,
                                                ZEL_ROOMCLEARANCE_MEMBER, ZEL_ROOMCLEARANCE_OUTCAST};

// Indexed by form index minus kFlagFirst: allowpm at index 13 takes entry 5, allowPrivateMessages.
// The order must follow the table.
ZelBool ZelRoomProperties::*const kFlags[10] = {
    &ZelRoomProperties::membersOnly,     &ZelRoomProperties::allowVisitors,        &ZelRoomProperties::persistent,
    &ZelRoomProperties::moderated,       &ZelRoomProperties::publicRoom,           &ZelRoomProperties::allowPrivateMessages,
    &ZelRoomProperties::allowInvites,    &ZelRoomProperties::changeSubject,        &ZelRoomProperties::enableLogging,
    &ZelRoomProperties::passwordProtected};

// Indexed by form index minus kScheduleFirst: until at index 32 takes entry 7. Both directions of
// the conversion use it, so a wrong order would exchange members without an error.
ZelString ZelRoomSchedule::*const kSchedule[15] = {
    &ZelRoomSchedule::eventId,  &ZelRoomSchedule::startTime, &ZelRoomSchedule::endTime,   &ZelRoomSchedule::duration,
    &ZelRoomSchedule::frequency, &ZelRoomSchedule::interval, &ZelRoomSchedule::count,     &ZelRoomSchedule::until,
    &ZelRoomSchedule::byDay,    &ZelRoomSchedule::byMonthDay, &ZelRoomSchedule::byMonth,  &ZelRoomSchedule::byYearDay,
    &ZelRoomSchedule::byWeekNum, &ZelRoomSchedule::bySetPos, &ZelRoomSchedule::weekStartDay};

// Gives the member behind a field that is one plain string, and NULL for the rest, which callers
// use as the test for this kind. Reader and writer share it, hence the pointer to non-const.
ZelString *StringMember(ZelRoomProperties *p, int index)
{
    switch (index) {
    case kName: return &p->name;
    case kDescription: return &p->description;
    case kLanguage: return &p->language;
    case kSecret: return &p->password;
    case kPubsub: return &p->pubsubNode;
    case kVersion: return &p->version;
    default: return nullptr;
    }
}

// The var index: sorted once, searched by halves; built before first use even when two threads
// start at the same time (a function-local static).
struct VarIndex {
    // The views point at the string literals of kFields, which live as long as the program, so no
    // text is copied.
    std::array<std::pair<std::string_view, int>, ZEL_XMPPROOMFORM_FIELDS> sorted;
    VarIndex()
    {
        for (int i = 0; i < static_cast<int>(ZEL_XMPPROOMFORM_FIELDS); ++i) sorted[i] = {kFields[i].var, i};
        std::sort(sorted.begin(), sorted.end());
    }
    int Find(std::string_view var) const
    {
        // lower_bound gives the first entry not less than var, which may be a different name or
        // the end, so equality is checked before its index is used.
        auto it = std::lower_bound(sorted.begin(), sorted.end(), var, [](const auto &e, std::string_view v) { return e.first < v; });
        return it != sorted.end() && it->first == var ? it->second : -1;
    }
};

const VarIndex &Index()
{
    static const VarIndex index;
    return index;
}

// The temporary string is destructed whether or not the push succeeds; false means that memory ran
// out on the way.
bool Push(ZelVector_ZelString *values, const char *text, ZelAllocator *a)
{
    ZelString s;
    if (ZelStringConstructCStr(&s, text, a) == nullptr) return false;
    const bool ok = ZelVector_ZelStringPushBack(values, &s);
    ZelStringDestruct(&s);
    return ok;
}

// An empty string counts as success without a value, which lets AppendField leave the field out of
// a form that is not full.
bool PushString(ZelVector_ZelString *values, const ZelString *s, ZelAllocator *a)
{
    return ZelStringLength(s) == 0 || Push(values, ZelStringCStr(s), a);
}

// Lists the roles a clearance admits: a member gives "participant", and a moderator or higher
// gives "moderator" and "participant". Another clearance gives no value, which is not a failure.
bool PushRoles(ZelVector_ZelString *values, ZelRoomClearance c, ZelAllocator *a)
{
    if (c == ZEL_ROOMCLEARANCE_MEMBER) return Push(values, "participant", a);
    // The range test relies on the moderator, admin and owner clearances being ordered upwards in
    // the enumeration.
    if (c >= ZEL_ROOMCLEARANCE_MODERATOR && c <= ZEL_ROOMCLEARANCE_OWNER)
        return Push(values, "moderator", a) && Push(values, "participant", a);
    return true;
}

bool PushUnsigned(ZelVector_ZelString *values, ZelUint32 n, ZelAllocator *a)
{
    // The largest value, 4294967295, needs ten digits and a terminator, so 16 characters are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(n));
    return Push(values, text, a);
}

// The values of one field.
bool FieldValues(const ZelRoomProperties *p, int i, ZelVector_ZelString *values, ZelAllocator *a)
{
    // StringMember takes a non-const pointer because the reader writes through it; here its result
    // is only read.
    auto *props = const_cast<ZelRoomProperties *>(p);
    if (ZelString *s = StringMember(props, i)) return PushString(values, s, a);
    if (i >= kOwners && i <= kBanned) return ZelRoomPropertiesGetUsersWithClearance(p, kListClearance[i - kOwners], values);
    if (i >= kFlagFirst && i <= kFlagLast) return Push(values, p->*kFlags[i - kFlagFirst] ? "1" : "0", a);
    if (i == kMemberList) return PushRoles(values, p->memberListClearance, a);
    if (i == kPresenceBroadcast) return PushRoles(values, p->presenceBroadcastClearance, a);
    // The reverse mapping in the reader takes "anyone" as not semi-anonymous and any other text as
    // semi-anonymous.
    if (i == kWhois) return Push(values, p->semiAnonymous ? "moderators" : "anyone", a);
    if (i == kMaxUsers) return PushUnsigned(values, p->maxUsers, a);
    if (i == kMaxHistory) return PushUnsigned(values, p->maxHistoryFetch, a);
    if (i >= kScheduleFirst && i <= kScheduleLast) return PushString(values, &(p->schedule.*kSchedule[i - kScheduleFirst]), a);
    // Only AlwaysOff is written as "0". A mode that was not set is therefore written as "1", and
    // reading that form back makes it AlwaysOn.
    if (i >= kMediaDefaultFirst && i < kMediaListFirst)
        return Push(values, p->defaultProfile.sourceRestrictions.modes[i - kMediaDefaultFirst] == ZEL_PROFILECONTROLMODE_AlwaysOff ? "0" : "1",
                    a);
    if (i >= kMediaListFirst && i < kChatDefault) {
        // The lists come in pairs for each source type, enable before disable. Index 51 has offset
        // 5, so its type is 5 / 2 = 2, and the odd remainder selects AlwaysOff: the disable list
        // of interactive video.
        const int type = (i - kMediaListFirst) / 2;
        const auto mode = (i - kMediaListFirst) % 2 == 0 ? ZEL_PROFILECONTROLMODE_AlwaysOn : ZEL_PROFILECONTROLMODE_AlwaysOff;
        return ZelRoomPropertiesGetProfileParticipantsByMode(p, static_cast<ZelSourceType>(type), mode, values);
    }
    if (i == kChatDefault) return Push(values, p->defaultProfile.chatMode == ZEL_PROFILECONTROLMODE_AlwaysOff ? "0" : "1", a);
    if (i == kChatEnable || i == kChatDisable)
        return ZelRoomPropertiesGetProfileParticipantsByChatMode(
            p, i == kChatEnable ? ZEL_PROFILECONTROLMODE_AlwaysOn : ZEL_PROFILECONTROLMODE_AlwaysOff, values);
    if (i == kCreationTime) {
        // A full form skips the presence test in AppendField, so it is made here; without it an
        // unset time would be printed as a date.
        if (!ZelBitSetTest(&p->present, ZEL_ROOMPROPERTY_CreationTime)) return true;
        char text[32];
        const ZelTime t = p->creationTime;
        ZelXmppDateTimePrint(&t, text, sizeof text);
        return Push(values, text, a);
    }
    if (i == kType) {
        const char *name = ZelRoomTypeGetString(p->type);
        // A type without a name is still written, as "DEFAULT", so the field keeps a value.
        return Push(values, name != nullptr ? name : "DEFAULT", a);
    }
    return true;
}

// Builds one field and appends it, or leaves it out and still returns true; false is kept for a
// failure. A full form holds the field in any case, with type and label, even when it has no
// value.
bool AppendField(const ZelRoomProperties *p, int i, ZelVector_ZelXmppDataField *fields, bool full, const ZelBitSet *requested,
                 ZelAllocator *a)
{
    const FieldDef &def = kFields[i];
    if (!full) {
        // This test uses the property's bit, while the next one uses the form index, since
        // requested is filled by ZelXmppRoomFormRequestedFields. A null requested set asks for
        // everything that is present.
        if (def.bit != kAlways && !ZelBitSetTest(&p->present, static_cast<ZelUint>(def.bit))) return true;
        if (requested != nullptr && !ZelBitSetTest(requested, static_cast<ZelUint>(i))) return true;
    }
    ZelVector_ZelString values;
    ZelVector_ZelStringConstruct(&values, a);
    bool ok = FieldValues(p, i, &values, a);
    // In a form that is not full, a field that produced no values is dropped here, such as an
    // empty description whose bit is set.
    if (ok && (full || !ZelVector_ZelStringEmpty(&values))) {
        ZelXmppDataField f;
        ok = ZelXmppDataFieldConstruct(&f, a) != nullptr;
        if (ok) {
            ok = ZelXmppDataFieldSetVarCStr(&f, def.var) != nullptr;
            if (ok && full) ok = ZelXmppDataFieldSetType(&f, def.type) != nullptr && ZelXmppDataFieldSetLabelCStr(&f, def.label) != nullptr;
            // The value element is set only when there is something to put in it, so an empty
            // field in a full form carries just its var, type and label.
            if (ok && !ZelVector_ZelStringEmpty(&values)) ok = ZelXmppDataFieldSetValue(&f, &values) != nullptr;
            ok = ok && ZelVector_ZelXmppDataFieldPushBack(fields, &f);
            ZelXmppDataFieldDestruct(&f);
        }
    }
    ZelVector_ZelStringDestruct(&values);
    return ok;
}

const ZelXmppDataFieldS0Impl *FieldContent(const ZelXmppDataField *f)
{
    return ZelXmppDataFieldS0GetImpl_(&ZelXmppDataFieldGetImpl_(f)->S0);
}

// The var of a submitted field, or NULL.
const ZelString *FieldVar(const ZelXmppDataField *f)
{
    const ZelXmppDataFieldAttrsImpl *a = ZelXmppDataFieldAttrsGetImpl_(&ZelXmppDataFieldGetImpl_(f)->attrs);
    // A field without a var cannot be looked up; the readers skip it on NULL.
    return (a->presence[0] & 4u) != 0 ? &a->var : nullptr;
}

// The values of a submitted field, or NULL when it has none.
const ZelVector_ZelString *FieldValueList(const ZelXmppDataField *f)
{
    const ZelXmppDataFieldS0Impl *s = FieldContent(f);
    // An element that is present but holds an empty list is treated like a missing one, so callers
    // may take the value at 0 without a further test.
    return (s->presence[0] & 4u) != 0 && !ZelVector_ZelStringEmpty(&s->value) ? &s->value : nullptr;
}

// "1"/"true" 1, "0"/"false" 0, anything else -1.
int Boolean(const ZelString *value)
{
    // The comparison is exact, so "TRUE" or "yes" gives -1, and the callers then leave the setting
    // as it is.
    const char *t = ZelStringCStr(value);
    if (std::strcmp(t, "1") == 0 || std::strcmp(t, "true") == 0) return 1;
    if (std::strcmp(t, "0") == 0 || std::strcmp(t, "false") == 0) return 0;
    return -1;
}

// Reads the leading digits and stops at the first other character: "25 users" gives 25, and a text
// that does not start with a digit gives 0. Values past 32 bits wrap.
ZelUint32 Unsigned(const ZelString *value)
{
    ZelUint32 n = 0;
    for (const char *t = ZelStringCStr(value); *t >= '0' && *t <= '9'; ++t) n = n * 10u + static_cast<ZelUint32>(*t - '0');
    return n;
}

// Writes ok only on failure, so it cannot turn an earlier false back into true.
void SetBit(ZelRoomProperties *p, int bit, bool *ok)
{
    if (!ZelBitSetSet(&p->present, static_cast<ZelUint>(bit))) *ok = false;
}

} // namespace

// Plain availability has no show value, so a state outside these four returns false and leaves out
// untouched; the caller must check the result before reading it.
ZelBool ZelXmppShowFromPresenceState(ZelInt state, ZelXmppShow *out)
{
    switch (state) {
    case ZEL_XMPPPRESENCESTATE_DoNotDisturb: *out = ZEL_XMPPSHOW_Dnd; return true;
    case ZEL_XMPPPRESENCESTATE_ExtendedAway: *out = ZEL_XMPPSHOW_Xa; return true;
    case ZEL_XMPPPRESENCESTATE_Away: *out = ZEL_XMPPSHOW_Away; return true;
    case ZEL_XMPPPRESENCESTATE_Chat: *out = ZEL_XMPPSHOW_Chat; return true;
    default: return false;
    }
}

// The inverse of the mapping above for the four show values. The default branch covers Away and
// also a value outside the enumeration.
ZelInt ZelXmppPresenceStateFromShow(ZelXmppShow show)
{
    switch (show) {
    case ZEL_XMPPSHOW_Chat: return ZEL_XMPPPRESENCESTATE_Chat;
    case ZEL_XMPPSHOW_Dnd: return ZEL_XMPPPRESENCESTATE_DoNotDisturb;
    case ZEL_XMPPSHOW_Xa: return ZEL_XMPPPRESENCESTATE_ExtendedAway;
    default: return ZEL_XMPPPRESENCESTATE_Away;
    }
}

// The affiliation decides, and the role matters only for a member: a member in the moderator role
// is a moderator, while an owner stays an owner in whatever role. Without a known affiliation the
// result is a non-member, even in the moderator role.
ZelRoomClearance ZelXmppClearanceFromMucItem(ZelXmppMucUserItemAttrsAffiliation affiliation, ZelXmppMucUserItemAttrsRole role)
{
    switch (affiliation) {
    case ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Owner: return ZEL_ROOMCLEARANCE_OWNER;
    case ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Admin: return ZEL_ROOMCLEARANCE_ADMIN;
    case ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Member:
        return role == ZEL_XMPPMUCUSERITEMATTRSROLE_Moderator ? ZEL_ROOMCLEARANCE_MODERATOR : ZEL_ROOMCLEARANCE_MEMBER;
    case ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Outcast: return ZEL_ROOMCLEARANCE_OUTCAST;
    default: return ZEL_ROOMCLEARANCE_NONMEMBER;
    }
}

// The inverse of ZelXmppClearanceFromMucItem. MUC has no moderator affiliation, so a moderator is
// written as a member in the moderator role and read back as such. Both outputs are set for any
// input, and an unknown clearance gives no affiliation with the participant role.
void ZelXmppMucItemFromClearance(ZelInt clearance, ZelXmppMucUserItemAttrsAffiliation *affiliation, ZelXmppMucUserItemAttrsRole *role)
{
    switch (clearance) {
    case ZEL_ROOMCLEARANCE_OUTCAST:
        *affiliation = ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Outcast;
        *role = ZEL_XMPPMUCUSERITEMATTRSROLE_None;
        break;
    case ZEL_ROOMCLEARANCE_MEMBER:
        *affiliation = ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Member;
        *role = ZEL_XMPPMUCUSERITEMATTRSROLE_Participant;
        break;
    case ZEL_ROOMCLEARANCE_MODERATOR:
        *affiliation = ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Member;
        *role = ZEL_XMPPMUCUSERITEMATTRSROLE_Moderator;
        break;
    case ZEL_ROOMCLEARANCE_ADMIN:
        *affiliation = ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Admin;
        *role = ZEL_XMPPMUCUSERITEMATTRSROLE_Moderator;
        break;
    case ZEL_ROOMCLEARANCE_OWNER:
        *affiliation = ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Owner;
        *role = ZEL_XMPPMUCUSERITEMATTRSROLE_Moderator;
        break;
    default:
        *affiliation = ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_None;
        *role = ZEL_XMPPMUCUSERITEMATTRSROLE_Participant;
        break;
    }
}

// Gives -1 for an unknown name as well as for NULL, so a caller must test the result before using
// it as an index.
ZelInt ZelXmppRoomFormFieldIndex(const char *var) { return var != nullptr ? Index().Find(var) : -1; }

// The index is unsigned, so this one comparison also catches a -1 passed on from the lookup above,
// which becomes a very large number.
const char *ZelXmppRoomFormFieldVar(ZelUint index) { return index < ZEL_XMPPROOMFORM_FIELDS ? kFields[index].var : nullptr; }

// Appends the room's fields to those already in the vector. With full set, presence bits and
// requested are ignored and each table entry is written; otherwise only present, requested and
// non-empty fields are.
ZelBool ZelXmppRoomFormFromProperties(const ZelRoomProperties *p, ZelVector_ZelXmppDataField *fields, ZelBool full,
                                      const ZelBitSet *requested, ZelAllocator *allocator)
{
    // Remembered so that a failure can remove exactly the fields added here and keep those the
    // caller had before.
    const ZelSizeT before = ZelVector_ZelXmppDataFieldSize(fields);
    // Each media type's default, then its enable and disable lists; chat and the rest after them.
    static constexpr auto kOrder = [] {
        // Computed at compile time. It must hold each index once: 40 before the media fields, 6 *
        // 3 = 18 for them, and 6 from chat to the end make the 64 entries.
        std::array<int, ZEL_XMPPROOMFORM_FIELDS> order{};
        int n = 0;
        for (int i = 0; i < kMediaDefaultFirst; ++i) order[n++] = i;
        // Type 0 gives the indexes 40, 46, 47 and type 1 gives 41, 48, 49, so the form shows a
        // type's default beside its two lists although the table keeps them in separate groups.
        for (int t = 0; t < 6; ++t) {
            order[n++] = kMediaDefaultFirst + t;
            order[n++] = kMediaListFirst + 2 * t;
            order[n++] = kMediaListFirst + 2 * t + 1;
        }
        for (int i = kChatDefault; i < static_cast<int>(ZEL_XMPPROOMFORM_FIELDS); ++i) order[n++] = i;
        return order;
    }();
    for (int i : kOrder) {
        if (!AppendField(p, i, fields, full, requested, allocator)) {
            while (ZelVector_ZelXmppDataFieldSize(fields) > before) ZelVector_ZelXmppDataFieldPopBack(fields);
            return false;
        }
    }
    return true;
}

// Applies a submitted form to existing properties and sets the presence bit of what it changed.
// The first pass handles the simple fields and notes whether schedule or profile fields occur;
// later passes rebuild those two. A false result means a failed operation, and what was applied
// before it stays in p.
ZelBool ZelXmppRoomPropertiesFromForm(ZelAllocator *allocator, ZelRoomProperties *p, const ZelVector_ZelXmppDataField *fields,
                                      ZelAllocator *scratchAllocator)
{
    (void)scratchAllocator;
    bool ok = true;
    bool schedule = false, profile = false;
    const ZelSizeT n = ZelVector_ZelXmppDataFieldSize(fields);
    // Everything but the schedule and the source restrictions, which replace their members whole
    // once every field of theirs is read.
    for (ZelSizeT k = 0; k < n && ok; ++k) {
        const ZelXmppDataField *f = ZelVector_ZelXmppDataFieldAt(fields, k);
        const ZelString *var = FieldVar(f);
        const ZelVector_ZelString *values = FieldValueList(f);
        // A field without values is skipped, so it leaves its property and presence bit as they
        // were. One that holds a single empty string is not skipped and clears a text property.
        if (var == nullptr || values == nullptr) continue;
        const int i = Index().Find(ZelStringCStr(var));
        if (i < 0) {
            ZEL_LOG_DEBUG(Signaling(), kFile, "Room form field %s ignored", ZelStringCStr(var));
            // Unknown fields are no error, so a form from a peer with extensions of its own is
            // still accepted.
            continue;
        }
        const ZelString *first = ZelVector_ZelStringAt(values, 0);
        // A text property takes the first value only, and if the same var occurs twice the later
        // field wins.
        if (ZelString *s = StringMember(p, i)) {
            ok = ZelStringAssign(s, first) != nullptr;
            // The version has no presence bit; its kAlways would turn into a huge bit number in
            // the cast.
            if (ok && i != kVersion) SetBit(p, kFields[i].bit, &ok);
        } else if (i >= kOwners && i <= kBanned) {
            // The five lists lead to one property, so whichever of them arrives sets the common
            // clearances bit.
            ok = ZelRoomPropertiesSetClearanceForUsers(p, values, kListClearance[i - kOwners]);
            if (ok) SetBit(p, ZEL_ROOMPROPERTY_Clearances, &ok);
        } else if ((i >= kFlagFirst && i <= kFlagLast) || i == kWhois) {
            // whois has two outcomes and cannot be rejected, whereas a flag can come back as -1
            // and is then logged and skipped without touching the member or its bit.
            const int b = i == kWhois ? (std::strcmp(ZelStringCStr(first), "anyone") == 0 ? 0 : 1) : Boolean(first);
            if (b < 0) {
                ZEL_LOG_DEBUG(Signaling(), kFile, "Room form field %s: not a boolean", ZelStringCStr(var));
                continue;
            }
            if (i == kWhois) p->semiAnonymous = b == 1;
            else p->*kFlags[i - kFlagFirst] = b == 1;
            SetBit(p, kFields[i].bit, &ok);
        } else if (i == kMemberList || i == kPresenceBroadcast) {
            // Starts at member and rises to moderator if any value says so. The order of the
            // values does not matter, and the lists written by PushRoles read back as member or
            // moderator.
            ZelRoomClearance c = ZEL_ROOMCLEARANCE_MEMBER;
            for (ZelSizeT v = 0; v < ZelVector_ZelStringSize(values); ++v)
                if (ZelStringEqualCStr(ZelVector_ZelStringAt(values, v), "moderator")) c = ZEL_ROOMCLEARANCE_MODERATOR;
            (i == kMemberList ? p->memberListClearance : p->presenceBroadcastClearance) = c;
            SetBit(p, kFields[i].bit, &ok);
        } else if (i == kMaxUsers || i == kMaxHistory) {
            (i == kMaxUsers ? p->maxUsers : p->maxHistoryFetch) = Unsigned(first);
            SetBit(p, kFields[i].bit, &ok);
        } else if (i >= kScheduleFirst && i <= kScheduleLast) {
            // Only noted here, because the fields of a schedule may be scattered over the form and
            // replace the old schedule together.
            schedule = true;
        } else if (i >= kMediaDefaultFirst && i <= kChatDisable) {
            profile = true;
        } else if (i == kCreationTime) {
            ZelTime t;
            // The creation time is taken once: if the properties already have one, the form cannot
            // change it. A text that does not parse is ignored without failing the form.
            if (!ZelBitSetTest(&p->present, ZEL_ROOMPROPERTY_CreationTime) &&
                ZelXmppDateTimeConstructFromString(&t, ZelStringCStr(first)) != nullptr) {
                p->creationTime = t;
                SetBit(p, ZEL_ROOMPROPERTY_CreationTime, &ok);
            }
        } else if (i == kType) {
            ZelRoomType type;
            // An unknown type name leaves both the type and its presence bit as they were.
            if (ZelRoomTypeFromString(ZelStringCStr(first), &type)) {
                p->type = type;
                SetBit(p, ZEL_ROOMPROPERTY_Type, &ok);
            }
        }
    }
    if (ok && schedule) {
        // Collected in a separate object, so the old schedule stays whole if a copy fails halfway.
        // A form with only a duration leaves the other members of the new schedule as constructed,
        // not as they were before.
        ZelRoomSchedule fresh;
        ok = ZelRoomScheduleConstruct(&fresh, allocator) != nullptr;
        for (ZelSizeT k = 0; k < n && ok; ++k) {
            const ZelXmppDataField *f = ZelVector_ZelXmppDataFieldAt(fields, k);
            const ZelString *var = FieldVar(f);
            const ZelVector_ZelString *values = FieldValueList(f);
            if (var == nullptr || values == nullptr) continue;
            const int i = Index().Find(ZelStringCStr(var));
            // The range test picks out the schedule's own fields, because this pass walks the
            // entire form again.
            if (i >= kScheduleFirst && i <= kScheduleLast)
                ok = ZelStringAssign(&(fresh.*kSchedule[i - kScheduleFirst]), ZelVector_ZelStringAt(values, 0)) != nullptr;
        }
        if (ok) {
            // The old schedule is replaced in one assignment, and its presence bit follows only if
            // that succeeds.
            ok = ZelRoomScheduleAssign(&p->schedule, &fresh) != nullptr;
            if (ok) SetBit(p, ZEL_ROOMPROPERTY_Schedule, &ok);
        }
        ZelRoomScheduleDestruct(&fresh);
    }
    // Unlike the schedule, the profile is reset in place before its fields are read, so a failure
    // in this pass leaves it partly filled and its presence bit is not set here.
    if (ok && profile) {
        // Fresh restrictions: every default not set, no participant.
        ZelProfileSourceRestrictionsConstructDefault(&p->defaultProfile.sourceRestrictions);
        p->defaultProfile.chatMode = ZEL_PROFILECONTROLMODE_Default;
        ZelUnordered_ZelString__ZelRoomProfileParticipantClear(&p->profileParticipants);
        for (ZelSizeT k = 0; k < n && ok; ++k) {
            const ZelXmppDataField *f = ZelVector_ZelXmppDataFieldAt(fields, k);
            const ZelString *var = FieldVar(f);
            const ZelVector_ZelString *values = FieldValueList(f);
            if (var == nullptr || values == nullptr) continue;
            const int i = Index().Find(ZelStringCStr(var));
            if ((i >= kMediaDefaultFirst && i < kMediaListFirst) || i == kChatDefault) {
                const int b = Boolean(ZelVector_ZelStringAt(values, 0));
                // The setting keeps the default mode from the reset above, not the mode it had
                // before the form.
                if (b < 0) continue;
                const auto mode = b == 1 ? ZEL_PROFILECONTROLMODE_AlwaysOn : ZEL_PROFILECONTROLMODE_AlwaysOff;
                if (i == kChatDefault) p->defaultProfile.chatMode = mode;
                else p->defaultProfile.sourceRestrictions.modes[i - kMediaDefaultFirst] = mode;
            } else if (i >= kMediaListFirst && i <= kChatDisable) {
                // The media lists end before kChatDefault, which the branch above has taken, so
                // from kChatEnable on only the two chat lists remain.
                const bool chat = i >= kChatEnable;
                // For a media list an even offset means enable: index 49 has offset 3, so it is a
                // disable list, and 3 / 2 = 1 gives its source type. The chat lists do not follow
                // this parity and are told apart by index.
                const auto mode = (chat ? i == kChatEnable : (i - kMediaListFirst) % 2 == 0) ? ZEL_PROFILECONTROLMODE_AlwaysOn
                                                                                              : ZEL_PROFILECONTROLMODE_AlwaysOff;
                for (ZelSizeT v = 0; v < ZelVector_ZelStringSize(values) && ok; ++v) {
                    const ZelString *name = ZelVector_ZelStringAt(values, v);
                    // Called once for each named participant, so one participant can collect a
                    // chat mode and modes for several source types from different fields.
                    ok = chat ? ZelRoomPropertiesSetProfileParticipantChatMode(p, name, mode)
                              : ZelRoomPropertiesSetProfileParticipantMode(p, name, static_cast<ZelSourceType>((i - kMediaListFirst) / 2),
                                                                           mode);
                }
            }
        }
        if (ok) SetBit(p, ZEL_ROOMPROPERTY_Profile, &ok);
    }
    return ok;
}

// Turns the fields a peer asked for into the set that ZelXmppRoomFormFromProperties takes as
// requested. Only the var counts, values are ignored, and bits already in the set are kept, so the
// caller supplies an empty set for a new request.
ZelBool ZelXmppRoomFormRequestedFields(const ZelVector_ZelXmppDataField *fields, ZelBitSet *requested, ZelAllocator *allocator)
{
    (void)allocator;
    for (ZelSizeT k = 0; k < ZelVector_ZelXmppDataFieldSize(fields); ++k) {
        const ZelString *var = FieldVar(ZelVector_ZelXmppDataFieldAt(fields, k));
        const int i = var != nullptr ? Index().Find(ZelStringCStr(var)) : -1;
        // The bit is the form index and not the property's presence bit, so asking for the start
        // time alone does not select the whole schedule. Unknown names are passed over, and a
        // repeated one sets the same bit again.
        if (i >= 0 && !ZelBitSetSet(requested, static_cast<ZelUint>(i))) return false;
    }
    return true;
}
