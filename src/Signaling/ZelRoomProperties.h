// The configuration of a conference room as a value whose every member is optional: a bit set
// records which members a value carries, so a partial change applies to a full set without
// disturbing what it does not mention. Also the room types, user clearances, per-participant
// media and chat profiles, and the record of the media reflector a room acquired.
#ifndef ZEL_SIGNALING_ROOM_PROPERTIES_H
#define ZEL_SIGNALING_ROOM_PROPERTIES_H

#include "Os/ZelAllocator.h"
#include "Os/ZelProperties.h"
#include "Utils/ZelBitSet.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelUnordered.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelRoomType {
    ZEL_ROOMTYPE_Default = 0,
    ZEL_ROOMTYPE_Conversation = 1,
    ZEL_ROOMTYPE_Topic = 2,
    ZEL_ROOMTYPE_Scheduled = 3
} ZelRoomType;

/* "DEFAULT", "CONVERSATION", "TOPIC", "SCHEDULED"; defined for those four types only. */
const char *ZelRoomTypeGetString(ZelRoomType type);
/* Ignores case; false, *type untouched, for any other text. */
ZelBool ZelRoomTypeFromString(const char *text, ZelRoomType *type);

/* A user's standing in the room. */
typedef enum ZelRoomClearance {
    ZEL_ROOMCLEARANCE_OUTCAST = 0,
    ZEL_ROOMCLEARANCE_NONMEMBER = 1, /* never stored: a user without entry */
    ZEL_ROOMCLEARANCE_MEMBER = 2,
    ZEL_ROOMCLEARANCE_MODERATOR = 3,
    ZEL_ROOMCLEARANCE_ADMIN = 4,
    ZEL_ROOMCLEARANCE_OWNER = 5
} ZelRoomClearance;

/* Whether a kind of media or chat is allowed. */
typedef enum ZelProfileControlMode {
    ZEL_PROFILECONTROLMODE_AlwaysOn = 0,
    ZEL_PROFILECONTROLMODE_AlwaysOff = 1,
    ZEL_PROFILECONTROLMODE_Default = 2
} ZelProfileControlMode;

/* One mode per source type, in the order of ZelSourceType. */
typedef struct ZelProfileSourceRestrictions {
    ZelProfileControlMode modes[ZEL_SOURCETYPE_MAX];
} ZelProfileSourceRestrictions;

ZelProfileSourceRestrictions *ZelProfileSourceRestrictionsConstructDefault(ZelProfileSourceRestrictions *r);
/* Both assert that the source type is below ZEL_SOURCETYPE_MAX. */
void ZelProfileSourceRestrictionsSetMode(ZelProfileSourceRestrictions *r, ZelSourceType sourceType, ZelProfileControlMode mode);
ZelProfileControlMode ZelProfileSourceRestrictionsGetMode(const ZelProfileSourceRestrictions *r, ZelSourceType sourceType);

typedef struct ZelProfile {
    ZelProfileSourceRestrictions sourceRestrictions;
    ZelProfileControlMode chatMode;
    ZelAllocator *allocator;
} ZelProfile;

/* Every mode Default. */
ZelProfile *ZelProfileConstructDefault(ZelProfile *profile, ZelAllocator *allocator);

typedef struct ZelRoomProfileParticipant {
    ZelString name; /* the user's address */
    ZelProfile profile;
} ZelRoomProfileParticipant;

ZelRoomProfileParticipant *ZelRoomProfileParticipantConstructCopy(ZelRoomProfileParticipant *p, const ZelRoomProfileParticipant *other);
ZelRoomProfileParticipant *ZelRoomProfileParticipantAssign(ZelRoomProfileParticipant *p, const ZelRoomProfileParticipant *other);
void ZelRoomProfileParticipantDestruct(ZelRoomProfileParticipant *p);

ZEL_VECTOR_DECLARE(ZelRoomProfileParticipant)
ZEL_UNORDERED_DECLARE(ZelString, ZelRoomClearance)
ZEL_VECTOR_DECLARE(ZelPair_ZelString__ZelRoomClearance)
ZEL_UNORDERED_DECLARE(ZelString, ZelRoomProfileParticipant)

/* The schedule of a scheduled room: each text as the service wrote it. */
typedef struct ZelRoomSchedule {
    ZelString eventId;
    ZelString startTime;
    ZelString endTime;
    ZelString duration;
    ZelString frequency;
    ZelString interval;
    ZelString count;
    ZelString until;
    ZelString byDay;
    ZelString byMonthDay;
    ZelString byMonth;
    ZelString byYearDay;
    ZelString byWeekNum;
    ZelString bySetPos;
    ZelString weekStartDay;
} ZelRoomSchedule;

ZelRoomSchedule *ZelRoomScheduleConstruct(ZelRoomSchedule *schedule, ZelAllocator *allocator);
ZelRoomSchedule *ZelRoomScheduleConstructCopy(ZelRoomSchedule *schedule, const ZelRoomSchedule *other);
ZelRoomSchedule *ZelRoomScheduleAssign(ZelRoomSchedule *schedule, const ZelRoomSchedule *other);
void ZelRoomScheduleDestruct(ZelRoomSchedule *schedule);

/* The bit of each member in ZelRoomProperties.present. */
enum {
    ZEL_ROOMPROPERTY_Name = 0,
    ZEL_ROOMPROPERTY_Description = 1,
    ZEL_ROOMPROPERTY_Language = 2,
    ZEL_ROOMPROPERTY_Clearances = 3,
    ZEL_ROOMPROPERTY_MembersOnly = 4,
    ZEL_ROOMPROPERTY_AllowVisitors = 5,
    ZEL_ROOMPROPERTY_Persistent = 6,
    ZEL_ROOMPROPERTY_Moderated = 7,
    ZEL_ROOMPROPERTY_PublicRoom = 8,
    ZEL_ROOMPROPERTY_SemiAnonymous = 9,
    ZEL_ROOMPROPERTY_AllowPrivateMessages = 10,
    ZEL_ROOMPROPERTY_AllowInvites = 11,
    ZEL_ROOMPROPERTY_ChangeSubject = 12,
    ZEL_ROOMPROPERTY_EnableLogging = 13,
    ZEL_ROOMPROPERTY_PasswordProtected = 14,
    ZEL_ROOMPROPERTY_Password = 15,
    ZEL_ROOMPROPERTY_MemberListClearance = 16,
    ZEL_ROOMPROPERTY_PresenceBroadcastClearance = 17,
    ZEL_ROOMPROPERTY_PubsubNode = 18,
    ZEL_ROOMPROPERTY_MaxUsers = 19,
    ZEL_ROOMPROPERTY_MaxHistoryFetch = 20,
    ZEL_ROOMPROPERTY_Schedule = 21,
    ZEL_ROOMPROPERTY_Profile = 22, /* defaultProfile, profileParticipants and participantAllocator */
    ZEL_ROOMPROPERTY_CreationTime = 23,
    ZEL_ROOMPROPERTY_Type = 24,
};

typedef struct ZelRoomProperties {
    ZelString name;
    ZelString description;
    ZelString language;
    ZelUnordered_ZelString__ZelRoomClearance clearances;
    ZelBool membersOnly;
    ZelBool allowVisitors;
    ZelBool persistent;
    ZelBool moderated;
    ZelBool publicRoom;
    ZelBool semiAnonymous;
    ZelBool allowPrivateMessages;
    ZelBool allowInvites;
    ZelBool changeSubject;
    ZelBool enableLogging;
    ZelBool passwordProtected;
    ZelString password;
    ZelRoomClearance memberListClearance;
    ZelRoomClearance presenceBroadcastClearance;
    ZelString pubsubNode;
    ZelUint32 maxUsers;
    ZelUint32 maxHistoryFetch;
    ZelRoomSchedule schedule;
    ZelProfile defaultProfile;
    ZelUnordered_ZelString__ZelRoomProfileParticipant profileParticipants;
    ZelAllocator *participantAllocator;
    ZelInt64 creationTime; /* once carried, never replaced by assignment */
    ZelString version;     /* no bit: copies and assignments carry it, updates do not */
    ZelRoomType type;
    ZelAllocator *allocator;
    ZelBitSet present;
} ZelRoomProperties;

/* The empty value: no bit, empty texts and maps, clearances 2, every profile mode Default. */
ZelRoomProperties *ZelRoomPropertiesConstruct(ZelRoomProperties *properties, ZelAllocator *allocator);
ZelRoomProperties *ZelRoomPropertiesConstructCopy(ZelRoomProperties *properties, const ZelRoomProperties *other);
void ZelRoomPropertiesDestruct(ZelRoomProperties *properties);
/* Every member and the bit set, but the creation time only while this value carries none (the
   bit set is the other's afterwards all the same). NULL when a member fails: those assigned so
   far stay. */
ZelRoomProperties *ZelRoomPropertiesAssign(ZelRoomProperties *properties, const ZelRoomProperties *other);
/* Copies each member whose bit the other carries and sets that bit here; never the creation
   time or the version. NULL when a member fails. */
ZelRoomProperties *ZelRoomPropertiesUpdate(ZelRoomProperties *properties, const ZelRoomProperties *other);

/* NONMEMBER removes the user's entry; any other clearance sets it. The clearances bit is set
   when the map changed. False when memory runs out (the map unchanged). */
ZelBool ZelRoomPropertiesSetClearance(ZelRoomProperties *properties, const ZelString *user, ZelRoomClearance clearance);
ZelBool ZelRoomPropertiesSetClearanceForUsers(ZelRoomProperties *properties, const ZelVector_ZelString *users,
                                              ZelRoomClearance clearance);
ZelBool ZelRoomPropertiesSetClearances(ZelRoomProperties *properties, const ZelVector_ZelPair_ZelString__ZelRoomClearance *clearances);
/* Appends, in the map's order, every user whose clearance is the given one. */
ZelBool ZelRoomPropertiesGetUsersWithClearance(const ZelRoomProperties *properties, ZelRoomClearance clearance,
                                               ZelVector_ZelString *users);

/* The participant maps change without touching the profile bit: the caller sets it once the
   whole profile is filled. An existing participant keeps its chat mode here. */
ZelBool ZelRoomPropertiesSetProfileParticipant(ZelRoomProperties *properties, const ZelString *name,
                                               const ZelProfileSourceRestrictions *restrictions, ZelProfileControlMode chatMode);
ZelBool ZelRoomPropertiesSetProfileParticipantMode(ZelRoomProperties *properties, const ZelString *name,
                                                   ZelSourceType sourceType, ZelProfileControlMode mode);
ZelBool ZelRoomPropertiesSetProfileParticipantChatMode(ZelRoomProperties *properties, const ZelString *name,
                                                       ZelProfileControlMode mode);
ZelBool ZelRoomPropertiesGetProfileParticipants(const ZelRoomProperties *properties,
                                                ZelVector_ZelRoomProfileParticipant *participants);
ZelBool ZelRoomPropertiesGetProfileParticipantsByMode(const ZelRoomProperties *properties, ZelSourceType sourceType,
                                                      ZelProfileControlMode mode, ZelVector_ZelString *names);
ZelBool ZelRoomPropertiesGetProfileParticipantsByChatMode(const ZelRoomProperties *properties, ZelProfileControlMode mode,
                                                          ZelVector_ZelString *names);

/* The media reflector a room acquired. */
typedef struct ZelReflectorInfo {
    ZelString name;
    ZelString conferenceId;
    ZelProperties properties;
} ZelReflectorInfo;

ZelReflectorInfo *ZelReflectorInfoConstruct(ZelReflectorInfo *info, const char *name, const char *conferenceId,
                                            ZelAllocator *allocator);
ZelReflectorInfo *ZelReflectorInfoConstructDefault(ZelReflectorInfo *info, ZelAllocator *allocator);
ZelReflectorInfo *ZelReflectorInfoConstructCopy(ZelReflectorInfo *info, const ZelReflectorInfo *other);
ZelReflectorInfo *ZelReflectorInfoAssign(ZelReflectorInfo *info, const ZelReflectorInfo *other);
void ZelReflectorInfoDestruct(ZelReflectorInfo *info);

#ifdef __cplusplus
}
#endif

#endif
