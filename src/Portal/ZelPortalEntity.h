// The client's own record of one portal entity: a member (a user), a room or a legacy endpoint.
// A plain value: strings and numbers copied in, nothing shared. Every answer of the portal that
// carries directory entries is converted into these records, and the plug-in parts build their
// own to address users and rooms in requests.
//
// Construction, copy, assignment and the conversions build the fields in one order (id,
// hasParticipantId, participantId, peType, displayName, extension, description, language,
// memberStatus, memberMode, canCallDirect, canJoinMeeting, roomStatus, hasRoomUrl, roomUrl,
// isLocked, hasPin, roomPin, canControl, audio, video, appshare, isInMyContacts, ownerId,
// tenant, emailAddress); a constructor that fails destroys, in reverse order, the strings it
// built and returns NULL.
#ifndef ZEL_PORTAL_ZELPORTALENTITY_H
#define ZEL_PORTAL_ZELPORTALENTITY_H

#include "Utils/ZelString.h"
#include "Utils/ZelVector.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelPortalEntityType {
    ZEL_PORTALENTITY_TYPE_Member = 0,
    ZEL_PORTALENTITY_TYPE_Room = 1,
    ZEL_PORTALENTITY_TYPE_Legacy = 2
} ZelPortalEntityType;

typedef struct ZelPortalEntity {
    ZelString id;
    ZelBool hasParticipantId;
    ZelString participantId;
    ZelPortalEntityType peType;
    ZelString ownerId;
    ZelString displayName;
    ZelString extension;
    ZelString emailAddress;
    ZelString tenant;
    ZelString description; /* a room's subject */
    ZelInt language;       /* the user protocol's Language values, 0 "en" ... 14 "tr" */
    ZelInt memberStatus;   /* 0 Offline ... 9 AlertCancelled */
    ZelInt memberMode;     /* 0 Available, 1 Away, 2 DoNotDisturb */
    ZelBool canCallDirect;
    ZelBool canJoinMeeting;
    ZelInt roomStatus; /* 0 Empty, 1 Full, 2 Occupied */
    ZelBool hasRoomUrl;
    ZelString roomUrl;
    ZelBool isLocked;
    ZelBool hasPin;
    ZelString roomPin;
    ZelBool canControl;
    ZelBool audio;
    ZelBool video;
    ZelBool appshare;
    ZelBool isInMyContacts;
    ZelAllocator *allocator;
} ZelPortalEntity;

/* Every field empty: strings empty, Member, status Offline, mode Available, room Full and
   locked, no PIN, every flag false. */
ZelPortalEntity *ZelPortalEntityConstructDefault(ZelPortalEntity *entity, ZelAllocator *allocator);
/* The empty entity with id, type, extension and display name (zero-terminated, never NULL). */
ZelPortalEntity *ZelPortalEntityConstruct(ZelPortalEntity *entity, const char *id, ZelPortalEntityType type,
                                          const char *extension, const char *displayName, ZelAllocator *allocator);
/* As ZelPortalEntityConstruct with the type from its name, compared without regard to case:
   "legacy", "room", anything else a member. */
ZelPortalEntity *ZelPortalEntityConstructFromTypeName(ZelPortalEntity *entity, const char *id, const char *typeName,
                                                      const char *extension, const char *displayName,
                                                      ZelAllocator *allocator);
/* Every field of other, on other's allocator. */
ZelPortalEntity *ZelPortalEntityConstructCopy(ZelPortalEntity *entity, const ZelPortalEntity *other);
/* Every field of other, the allocator field included; stops at the first failing string and
   returns NULL with the fields assigned so far (entity stays destructible). */
ZelPortalEntity *ZelPortalEntityAssign(ZelPortalEntity *entity, const ZelPortalEntity *other);
void ZelPortalEntityDestruct(ZelPortalEntity *entity);
/* A directory entry of a portal answer. Optional elements that are absent read as the empty
   values, except isLocked, which is true without a RoomMode; enumerations outside their literals
   read as 0. */
ZelPortalEntity *ZelPortalEntityConstructFromUserProtocolEntity(ZelPortalEntity *entity,
                                                                const ZelPortalUserProtocolEntity *userEntity,
                                                                ZelAllocator *allocator);
/* A participant of a lecture-mode list: ids, type, names and the media flags. */
ZelPortalEntity *ZelPortalEntityConstructFromLectureModeParticipant(
    ZelPortalEntity *entity, const ZelPortalUserProtocolLectureModeParticipant *participant, ZelAllocator *allocator);

ZEL_VECTOR_DECLARE(ZelPortalEntity)

#ifdef __cplusplus
}
#endif

#include "Portal/ZelPortalEntityInline.h"

#endif
