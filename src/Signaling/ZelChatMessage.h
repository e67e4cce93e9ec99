// Chat messages of a room or call and far-end camera control requests as the signalling
// plug-ins deliver them: shared handles, so that one message reaches several listeners uncopied.
#ifndef ZEL_SIGNALING_CHAT_MESSAGE_H
#define ZEL_SIGNALING_CHAT_MESSAGE_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "Os/ZelTime.h"
#include "Signaling/ZelContact.h"
#include "Utils/ZelString.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelChatMessageSenderType {
    ZEL_CHATMESSAGESENDERTYPE_User = 0,
    ZEL_CHATMESSAGESENDERTYPE_Room = 1,
    ZEL_CHATMESSAGESENDERTYPE_System = 2,
    ZEL_CHATMESSAGESENDERTYPE_None = 3
} ZelChatMessageSenderType;

typedef enum ZelChatMessageType {
    ZEL_CHATMESSAGETYPE_Chat = 0,
    ZEL_CHATMESSAGETYPE_MediaStart = 1,
    ZEL_CHATMESSAGETYPE_MediaStop = 2
} ZelChatMessageType;

/* Who sent a message. */
typedef struct ZelMessageSender {
    ZelString participantId; /* empty without a participant sender */
    ZelString userId;        /* empty when unknown */
    ZelString name;          /* always empty in a camera control message */
    ZelContact contact;      /* constructed only when hasContact */
    ZelBool hasContact;
    ZelBool isLocal;
    ZelChatMessageSenderType senderType;
} ZelMessageSender;

typedef struct ZelChatMessageImpl {
    ZelMessageSender sender;
    ZelString body;
    ZelChatMessageType type;
    ZelUint64 id;   /* 0 until the plug-in sets it */
    ZelTime time;   /* wall clock, nanoseconds since 1970 */
} ZelChatMessageImpl;

/* A shared handle to a ZelChatMessageImpl. */
typedef ZelSharedPtr ZelChatMessage;

/* Strings may be NULL (empty); contact and time may be NULL (no contact; now, on the wall clock
   at microsecond resolution). NULL, nothing held, on failure. */
ZelChatMessage *ZelChatMessageConstruct(ZelChatMessage *message, const char *participantId, const char *userId,
                                        ZelBool isLocal, const char *name, const ZelContact *contact,
                                        ZelChatMessageSenderType senderType, const char *body, ZelChatMessageType type,
                                        const ZelTime *time, ZelAllocator *allocator);
ZelChatMessage *ZelChatMessageConstructWithoutSender(ZelChatMessage *message, ZelChatMessageSenderType senderType,
                                                     const char *body, ZelChatMessageType type, const ZelTime *time,
                                                     ZelAllocator *allocator);
/* NULL when empty. */
const ZelString *ZelChatMessageGetParticipantId(const ZelChatMessage *message);
const ZelString *ZelChatMessageGetUserId(const ZelChatMessage *message);
ZelBool ZelChatMessageIsLocal(const ZelChatMessage *message);
ZelChatMessageSenderType ZelChatMessageGetSenderType(const ZelChatMessage *message);
ZelChatMessageType ZelChatMessageGetType(const ZelChatMessage *message);
const ZelString *ZelChatMessageGetBody(const ZelChatMessage *message);
const ZelTime *ZelChatMessageGetTime(const ZelChatMessage *message);
ZelUint64 ZelChatMessageGetId(const ZelChatMessage *message);
void ZelChatMessageSetId(ZelChatMessage *message, ZelUint64 id);
/* The sender's display name: name, else the contact's display name, else the participant id. */
const ZelString *ZelChatMessageGetDisplayName(const ZelChatMessage *message);

/* A vector of handles: each element holds one reference. */
ZEL_VECTOR_DECLARE(ZelChatMessage)

typedef enum ZelFeccCommandType {
    ZEL_FECCCOMMANDTYPE_Go = 0,
    ZEL_FECCCOMMANDTYPE_Stop = 1,
    ZEL_FECCCOMMANDTYPE_Nudge = 2,
    ZEL_FECCCOMMANDTYPE_Set = 3
} ZelFeccCommandType;

typedef struct ZelFeccGo {
    ZelString axis;
    ZelFloat64 velocity;
} ZelFeccGo;
typedef struct ZelFeccStop {
    ZelString axis;
} ZelFeccStop;
typedef struct ZelFeccNudge {
    ZelString axis;
    ZelInt32 nudges;
} ZelFeccNudge;
typedef struct ZelFeccSet {
    ZelString axis;
    ZelFloat64 value;
} ZelFeccSet;

/* NULL on failure. */
ZelFeccGo *ZelFeccGoConstruct(ZelFeccGo *go, const char *axis, ZelFloat64 velocity, ZelAllocator *allocator);
ZelFeccStop *ZelFeccStopConstruct(ZelFeccStop *stop, const char *axis, ZelAllocator *allocator);
ZelFeccNudge *ZelFeccNudgeConstruct(ZelFeccNudge *nudge, const char *axis, ZelInt32 nudges, ZelAllocator *allocator);
ZelFeccSet *ZelFeccSetConstruct(ZelFeccSet *set, const char *axis, ZelFloat64 value, ZelAllocator *allocator);
/* The axis copied on its own allocator. */
ZelFeccGo *ZelFeccGoConstructWithAxis(ZelFeccGo *go, const ZelString *axis, ZelFloat64 velocity);
ZelFeccStop *ZelFeccStopConstructWithAxis(ZelFeccStop *stop, const ZelString *axis);
ZelFeccNudge *ZelFeccNudgeConstructWithAxis(ZelFeccNudge *nudge, const ZelString *axis, ZelInt32 nudges);
ZelFeccSet *ZelFeccSetConstructWithAxis(ZelFeccSet *set, const ZelString *axis, ZelFloat64 value);
void ZelFeccGoDestruct(ZelFeccGo *go);
void ZelFeccStopDestruct(ZelFeccStop *stop);
void ZelFeccNudgeDestruct(ZelFeccNudge *nudge);
void ZelFeccSetDestruct(ZelFeccSet *set);

typedef struct ZelFeccCommand {
    ZelFeccCommandType type;
    ZelString axis;
    union {
        ZelFloat64 velocity; /* Go */
        ZelInt32 nudges;     /* Nudge */
        ZelFloat64 value;    /* Set */
    } u;
} ZelFeccCommand;

/* A command of that type holding a copy of the record; NULL on failure. */
ZelFeccCommand *ZelFeccCommandConstructGo(ZelFeccCommand *command, const ZelFeccGo *go);
ZelFeccCommand *ZelFeccCommandConstructStop(ZelFeccCommand *command, const ZelFeccStop *stop);
ZelFeccCommand *ZelFeccCommandConstructNudge(ZelFeccCommand *command, const ZelFeccNudge *nudge);
ZelFeccCommand *ZelFeccCommandConstructSet(ZelFeccCommand *command, const ZelFeccSet *set);
/* NULL for an unknown type or on failure. */
ZelFeccCommand *ZelFeccCommandConstructCopy(ZelFeccCommand *command, const ZelFeccCommand *other);
ZelFeccCommand *ZelFeccCommandAssign(ZelFeccCommand *command, const ZelFeccCommand *other);
void ZelFeccCommandDestruct(ZelFeccCommand *command);

ZEL_VECTOR_DECLARE(ZelFeccCommand)

typedef struct ZelFeccMessageImpl {
    ZelMessageSender sender;
    ZelString target; /* the camera the request addresses */
    ZelVector_ZelFeccCommand commands;
} ZelFeccMessageImpl;

/* A shared handle to a ZelFeccMessageImpl. */
typedef ZelSharedPtr ZelFeccMessage;

/* The commands are copied. NULL, nothing held, on failure. */
ZelFeccMessage *ZelFeccMessageConstruct(ZelFeccMessage *message, const char *participantId, const char *userId,
                                        ZelBool isLocal, const ZelContact *contact, const ZelString *target,
                                        const ZelVector_ZelFeccCommand *commands, ZelAllocator *allocator);
/* NULL when empty. */
const ZelString *ZelFeccMessageGetUserId(const ZelFeccMessage *message);
/* name when not empty, else the contact's display name, else the participant id. */
const ZelString *ZelFeccMessageGetDisplayName(const ZelFeccMessage *message);
const ZelString *ZelFeccMessageGetTarget(const ZelFeccMessage *message);
const ZelVector_ZelFeccCommand *ZelFeccMessageGetCommands(const ZelFeccMessage *message);

#ifdef __cplusplus
}
#endif

#endif
