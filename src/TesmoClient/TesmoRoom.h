/* The room: one conference room as the application sees it, made by its user, entered, given a
   media route and media, and left again. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_ROOM_H
#define TESMO_CLIENT_TESMO_ROOM_H

#include "Os/ZelSharedPtr.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoParticipant.h"
#include "TesmoClient/TesmoRemoteCamera.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelSharedPtr TesmoRoom;

typedef enum TesmoRoomState {
    TESMO_ROOMSTATE_Creating = 0,
    TESMO_ROOMSTATE_Created = 1,
    TESMO_ROOMSTATE_Entering = 2,
    TESMO_ROOMSTATE_Entered = 3,
    TESMO_ROOMSTATE_MediaRouteAcquiring = 4,
    TESMO_ROOMSTATE_MediaRouteAcquired = 5,
    TESMO_ROOMSTATE_MediaEnabling = 6,
    TESMO_ROOMSTATE_MediaEnabled = 7,
    TESMO_ROOMSTATE_MediaDisabling = 8,
    TESMO_ROOMSTATE_MediaDisabled = 9,
    TESMO_ROOMSTATE_Exiting = 10,
    TESMO_ROOMSTATE_Exited = 11
} TesmoRoomState;

typedef enum TesmoRoomType {
    TESMO_ROOMTYPE_Unknown = 0,
    TESMO_ROOMTYPE_Conversation = 1,
    TESMO_ROOMTYPE_Topic = 2,
    TESMO_ROOMTYPE_Scheduled = 3
} TesmoRoomType;

typedef enum TesmoRoomEnterResult {
    TESMO_ROOMENTERRESULT_OK = 0,
    TESMO_ROOMENTERRESULT_Cancelled = 1,
    TESMO_ROOMENTERRESULT_NoResponse = 2,
    TESMO_ROOMENTERRESULT_InvalidPassword = 3,
    TESMO_ROOMENTERRESULT_UnknownRoom = 4,
    TESMO_ROOMENTERRESULT_RoomFull = 5,
    TESMO_ROOMENTERRESULT_NotMember = 6,
    TESMO_ROOMENTERRESULT_Banned = 7,
    TESMO_ROOMENTERRESULT_MiscLocalError = 8,
    TESMO_ROOMENTERRESULT_MiscRemoteError = 9
} TesmoRoomEnterResult;

typedef enum TesmoRoomExitReason {
    TESMO_ROOMEXITREASON_Left = 0,
    TESMO_ROOMEXITREASON_ConnectionLost = 1,
    TESMO_ROOMEXITREASON_SessionConnectionLost = 2,
    TESMO_ROOMEXITREASON_MembershipConnectionLost = 3,
    TESMO_ROOMEXITREASON_NoResponse = 4,
    TESMO_ROOMEXITREASON_ProtocolViolation = 5,
    TESMO_ROOMEXITREASON_Booted = 6,
    TESMO_ROOMEXITREASON_ShuttingDown = 7,
    TESMO_ROOMEXITREASON_MiscLocalError = 8,
    TESMO_ROOMEXITREASON_MiscRemoteError = 9
} TesmoRoomExitReason;

typedef enum TesmoRoomMediaFailReason {
    TESMO_ROOMMEDIAFAILREASON_Cancelled = 0,
    TESMO_ROOMMEDIAFAILREASON_NoConference = 1,
    TESMO_ROOMMEDIAFAILREASON_SignalingConnectionLost = 2,
    TESMO_ROOMMEDIAFAILREASON_MediaConnectionLost = 3,
    TESMO_ROOMMEDIAFAILREASON_MiscLocalError = 4,
    TESMO_ROOMMEDIAFAILREASON_MiscRemoteError = 5
} TesmoRoomMediaFailReason;

typedef enum TesmoRoomMediaDisableReason {
    TESMO_ROOMMEDIADISABLEREASON_Disabled = 0,
    TESMO_ROOMMEDIADISABLEREASON_SignalingConnectionLost = 1,
    TESMO_ROOMMEDIADISABLEREASON_MediaConnectionLost = 2,
    TESMO_ROOMMEDIADISABLEREASON_Booted = 3,
    TESMO_ROOMMEDIADISABLEREASON_SessionTerminated = 4,
    TESMO_ROOMMEDIADISABLEREASON_ServerShuttingDown = 5,
    TESMO_ROOMMEDIADISABLEREASON_ConferenceDestroyed = 6,
    TESMO_ROOMMEDIADISABLEREASON_MiscLocalError = 7,
    TESMO_ROOMMEDIADISABLEREASON_MiscRemoteError = 8
} TesmoRoomMediaDisableReason;

typedef enum TesmoChatMessageSenderType {
    TESMO_CHATMESSAGESENDERTYPE_User = 0,
    TESMO_CHATMESSAGESENDERTYPE_Room = 1,
    TESMO_CHATMESSAGESENDERTYPE_System = 2,
    TESMO_CHATMESSAGESENDERTYPE_None = 3
} TesmoChatMessageSenderType;

typedef enum TesmoChatMessageType {
    TESMO_CHATMESSAGETYPE_Chat = 0,
    TESMO_CHATMESSAGETYPE_MediaStart = 1,
    TESMO_CHATMESSAGETYPE_MediaStop = 2
} TesmoChatMessageType;

/* One chat message of a room: who sent it, its id, text, kind and time (ns since 1970). */
typedef struct TesmoChatMessage {
    ZelString userId;
    TesmoChatMessageSenderType senderType;
    ZelUint64 id;
    ZelString body;
    TesmoChatMessageType type;
    ZelInt64 timestamp;
} TesmoChatMessage;

/* userId may be NULL (empty). NULL, nothing held, when a copy fails. */
ZEL_EXPORT TesmoChatMessage *TesmoChatMessageConstruct(TesmoChatMessage *message, const ZelString *userId,
                                                       TesmoChatMessageSenderType senderType, ZelUint64 id, const ZelString *body,
                                                       TesmoChatMessageType type, ZelInt64 timestamp, ZelAllocator *allocator);
ZEL_EXPORT TesmoChatMessage *TesmoChatMessageConstructCopy(TesmoChatMessage *message, const TesmoChatMessage *other);
ZEL_EXPORT void TesmoChatMessageDestruct(TesmoChatMessage *message);
ZEL_VECTOR_DECLARE_API(TesmoChatMessage, ZEL_EXPORT)

/* One room a search found. The time is its creation or last activity (ns since 1970), or
   0x7FFFFFFFFFFFFFFF when unknown. */
typedef struct TesmoRoomInfo {
    ZelString id, name, description, language;
    TesmoRoomType type;
    ZelBool IsPublic, IsFavorite;
    ZelInt32 numUsers;
    ZelVector_ZelString ownerList, userList;
    ZelVector_TesmoChatMessage messageList;
    ZelInt64 creationTime;
} TesmoRoomInfo;

/* Copies every argument (NULL texts and lists: empty). NULL, nothing held, on failure. */
ZEL_EXPORT TesmoRoomInfo *TesmoRoomInfoConstruct(TesmoRoomInfo *info, const ZelString *id, const ZelString *name,
                                                 const ZelString *description, const ZelString *language, TesmoRoomType type,
                                                 ZelBool isPublic, ZelBool isFavorite, ZelInt32 numUsers,
                                                 const ZelVector_ZelString *ownerList, const ZelVector_ZelString *userList,
                                                 const ZelVector_TesmoChatMessage *messageList, ZelInt64 creationTime,
                                                 ZelAllocator *allocator);
ZEL_EXPORT TesmoRoomInfo *TesmoRoomInfoConstructCopy(TesmoRoomInfo *info, const TesmoRoomInfo *other);
ZEL_EXPORT void TesmoRoomInfoDestruct(TesmoRoomInfo *info);
ZEL_VECTOR_DECLARE_API(TesmoRoomInfo, ZEL_EXPORT)

typedef enum TesmoChatMessageTypingIndication {
    TESMO_CHATMESSAGETYPINGINDICATION_Active = 0,
    TESMO_CHATMESSAGETYPINGINDICATION_Composing = 1,
    TESMO_CHATMESSAGETYPINGINDICATION_Gone = 2,
    TESMO_CHATMESSAGETYPINGINDICATION_Inactive = 3,
    TESMO_CHATMESSAGETYPINGINDICATION_Paused = 4,
    TESMO_CHATMESSAGETYPINGINDICATION_None = 5
} TesmoChatMessageTypingIndication;

/* The outcome of a message search. */
typedef enum TesmoRoomSearchResult {
    TESMO_ROOMSEARCHRESULT_OK = 0,
    TESMO_ROOMSEARCHRESULT_NoRecords = 1,
    TESMO_ROOMSEARCHRESULT_NoResponse = 2,
    TESMO_ROOMSEARCHRESULT_Unauthorized = 3,
    TESMO_ROOMSEARCHRESULT_MiscLocalError = 4,
    TESMO_ROOMSEARCHRESULT_MiscRemoteError = 5
} TesmoRoomSearchResult;

/* The room handle given to each callback is a strong reference for the call. */
typedef void (*TesmoRoomOnEntered)(TesmoRoom *room, TesmoRoomEnterResult result);
typedef void (*TesmoRoomOnExited)(TesmoRoom *room, TesmoRoomExitReason reason);
typedef void (*TesmoRoomOnMediaRouteAcquired)(TesmoRoom *room);
typedef void (*TesmoRoomOnMediaEnabled)(TesmoRoom *room);
typedef void (*TesmoRoomOnMediaFailed)(TesmoRoom *room, TesmoRoomMediaFailReason reason);
typedef void (*TesmoRoomOnMediaDisabled)(TesmoRoom *room, TesmoRoomMediaDisableReason reason);

/* Who is in the conference. The participant handles are strong references for the call. A
   participant that is local, hidden or a recorder never joins or leaves here; recorders are told
   through onRecorderInCall (the first arriving: true, the last leaving: false). onDynamicChanged
   gives the participants the conference shows in its slots, in slot order, each with its camera
   shown in the selection at the same position. */
typedef void (*TesmoRoomOnParticipantJoined)(TesmoRoom *room, TesmoParticipant *participant);
typedef void (*TesmoRoomOnParticipantLeft)(TesmoRoom *room, TesmoParticipant *participant);
typedef void (*TesmoRoomOnDynamicParticipantChanged)(TesmoRoom *room, ZelVector_TesmoParticipant *participants,
                                                     ZelVector_TesmoRemoteCamera *remoteCameras);
typedef void (*TesmoRoomOnLoudestParticipantChanged)(TesmoRoom *room, TesmoParticipant *participant, ZelBool audioOnly);
typedef void (*TesmoRoomOnRecorderInCall)(TesmoRoom *room, ZelBool recording);

/* Registration stores the four callbacks (each may be NULL) and then tells onJoined of every
   remote participant already in the room; when it returns no other thread is inside one of them.
   Both true. */
ZEL_EXPORT ZelBool TesmoRoomRegisterParticipantEventListener(TesmoRoom *room, TesmoRoomOnParticipantJoined onJoined,
                                                             TesmoRoomOnParticipantLeft onLeft,
                                                             TesmoRoomOnDynamicParticipantChanged onDynamicChanged,
                                                             TesmoRoomOnLoudestParticipantChanged onLoudestChanged);
ZEL_EXPORT ZelBool TesmoRoomUnregisterParticipantEventListener(TesmoRoom *room);
ZEL_EXPORT ZelBool TesmoRoomRegisterRecoderInCallEventListener(TesmoRoom *room, TesmoRoomOnRecorderInCall onRecorderInCall);
ZEL_EXPORT ZelBool TesmoRoomUnregisterRecoderInCallEventListener(TesmoRoom *room);
/* Appends a strong handle of each participant in the room (the local one included); true. */
ZEL_EXPORT ZelBool TesmoRoomGetParticipants(TesmoRoom *room, ZelVector_TesmoParticipant *participants);

/* The local devices selected for the room. Cameras and microphones are sent through the room's
   media while it is enabled (attached when it starts, detached when it ends); renderers and
   speakers receive the participants' cameras and microphones. Exclusive: the device replaces the
   others of its kind. A device added twice is held twice; a removal takes one. A microphone
   added with echo cancellation takes each selected speaker as its echo reference, and a speaker
   added with it is taken by each selected microphone. */
ZEL_EXPORT void TesmoRoomAddLocalCamera(TesmoRoom *room, const TesmoLocalCamera *camera, ZelBool exclusive);
ZEL_EXPORT void TesmoRoomRemoveLocalCamera(TesmoRoom *room, const TesmoLocalCamera *camera);
ZEL_EXPORT void TesmoRoomAddLocalMicrophone(TesmoRoom *room, const TesmoLocalMicrophone *microphone, ZelBool exclusive,
                                            ZelBool echoCancellation);
ZEL_EXPORT void TesmoRoomRemoveLocalMicrophone(TesmoRoom *room, const TesmoLocalMicrophone *microphone);
ZEL_EXPORT void TesmoRoomAddLocalRenderer(TesmoRoom *room, const TesmoLocalRenderer *renderer, ZelBool exclusive);
ZEL_EXPORT void TesmoRoomRemoveLocalRenderer(TesmoRoom *room, const TesmoLocalRenderer *renderer);
ZEL_EXPORT void TesmoRoomAddLocalSpeaker(TesmoRoom *room, const TesmoLocalSpeaker *speaker, ZelBool exclusive, ZelBool echoCancellation);
ZEL_EXPORT void TesmoRoomRemoveLocalSpeaker(TesmoRoom *room, const TesmoLocalSpeaker *speaker);
/* Append a strong handle of each selected device, in the order of adding; false when the vector
   cannot grow. */
ZEL_EXPORT ZelBool TesmoRoomGetSelectedLocalCameras(TesmoRoom *room, ZelVector_TesmoLocalCamera *cameras);
ZEL_EXPORT ZelBool TesmoRoomGetSelectedLocalMicrophones(TesmoRoom *room, ZelVector_TesmoLocalMicrophone *microphones);
ZEL_EXPORT ZelBool TesmoRoomGetSelectedLocalSpeakers(TesmoRoom *room, ZelVector_TesmoLocalSpeaker *speakers);
ZEL_EXPORT ZelBool TesmoRoomGetSelectedLocalRenderers(TesmoRoom *room, ZelVector_TesmoLocalRenderer *renderers);
/* The most remote video sources the room shows (the conference's selection and the statically
   shown ones together); true. */
ZEL_EXPORT ZelBool TesmoRoomSetMaxVideoSources(TesmoRoom *room, ZelUint32 count);

/* Each returns whether the step was started; its outcome follows through the callbacks.
   Enter and Leave return the client room's answer. */
ZEL_EXPORT ZelBool TesmoRoomEnter(TesmoRoom *room, TesmoRoomOnEntered onEntered, TesmoRoomOnExited onExited);
/* For a room an invitation made: it becomes its user's room and is entered (the client room's
   answer), or it is refused and Exited. */
ZEL_EXPORT ZelBool TesmoRoomAcceptIncoming(TesmoRoom *room, TesmoRoomOnEntered onEntered, TesmoRoomOnExited onExited);
ZEL_EXPORT ZelBool TesmoRoomRejectIncoming(TesmoRoom *room);
ZEL_EXPORT ZelBool TesmoRoomLeave(TesmoRoom *room);
ZEL_EXPORT ZelBool TesmoRoomAcquireMediaRoute(TesmoRoom *room, TesmoRoomOnMediaRouteAcquired onMediaRouteAcquired);
ZEL_EXPORT ZelBool TesmoRoomEnableMedia(TesmoRoom *room, TesmoRoomOnMediaEnabled onMediaEnabled, TesmoRoomOnMediaFailed onMediaFailed,
                                        TesmoRoomOnMediaDisabled onMediaDisabled);
/* False, the state unchanged, when media is already disabled or being disabled, or the client
   room refuses. */
ZEL_EXPORT ZelBool TesmoRoomDisableMedia(TesmoRoom *room);
/* Leaves and stops the client room; the room stays valid until its last handle goes. */
ZEL_EXPORT void TesmoRoomTerminate(TesmoRoom *room);
ZEL_EXPORT TesmoRoomState TesmoRoomGetState(const TesmoRoom *room);
/* The room's id (empty while unknown); owned by the room. */
ZEL_EXPORT const ZelString *TesmoRoomGetId(TesmoRoom *room);
/* The statistics dialog; this platform has none: both do nothing and return false. */
ZEL_EXPORT ZelBool TesmoRoomShowStatisticsDialog(TesmoRoom *room);
ZEL_EXPORT ZelBool TesmoRoomHideStatisticsDialog(TesmoRoom *room);
ZEL_EXPORT void TesmoRoomSetUserData(TesmoRoom *room, void *userData);
ZEL_EXPORT void *TesmoRoomGetUserData(const TesmoRoom *room);

/* The room's chat. The message and participant handles are lent for the call (the participant may
   be NULL: a message without a participant sender). A message of the user's own that comes back
   from the room is its acknowledgement. */
typedef void (*TesmoRoomOnMessageReceived)(TesmoRoom *room, TesmoParticipant *participant, TesmoChatMessage *message);
typedef void (*TesmoRoomOnMessageAcknowledged)(TesmoRoom *room, TesmoChatMessage *message);
typedef void (*TesmoRoomOnMessageRead)(TesmoRoom *room, TesmoParticipant *participant, ZelInt64 messageId);
typedef void (*TesmoRoomOnMessageTypingIndication)(TesmoRoom *room, TesmoParticipant *participant,
                                                   TesmoChatMessageTypingIndication indication);
typedef void (*TesmoRoomOnMessageSearchResults)(TesmoRoom *room, const char *text, ZelVector_TesmoChatMessage *messages,
                                                TesmoRoomSearchResult result);

/* Each true; a registration returns when no other thread is inside one of the group's
   callbacks, and after an unregistration none of them runs. */
ZEL_EXPORT ZelBool TesmoRoomRegisterMessageEventListener(TesmoRoom *room, TesmoRoomOnMessageReceived onReceived,
                                                         TesmoRoomOnMessageAcknowledged onAcknowledged, TesmoRoomOnMessageRead onRead,
                                                         TesmoRoomOnMessageTypingIndication onTypingIndication);
ZEL_EXPORT ZelBool TesmoRoomUnregisterMessageEventListener(TesmoRoom *room);
/* The client room's answer: true when the message was sent (or waits for the connection being
   made), false when it was not, among others when the connection's send queue is full and
   refused it; the reason is logged at WARNING. An indication above None is sent as None. */
ZEL_EXPORT ZelBool TesmoRoomSendMessage(TesmoRoom *room, const char *message);
ZEL_EXPORT ZelBool TesmoRoomSendMessageAcknowledged(TesmoRoom *room, ZelInt64 messageId);
ZEL_EXPORT ZelBool TesmoRoomSendMessageTypingIndication(TesmoRoom *room, TesmoChatMessageTypingIndication indication);
/* The room's messages that hold every blank-separated word of the text; start and count pass to
   the search service unchanged. False for a NULL text, when memory runs out or the room refuses. */
ZEL_EXPORT ZelBool TesmoRoomMessageSearch(TesmoRoom *room, const char *text, ZelUint32 start, ZelUint32 count,
                                          TesmoRoomOnMessageSearchResults onResults);

/* ---- The room's configuration, subject, invitations, favourite mark, deletion and history ---- */

typedef enum TesmoRoomProfileControlMode {
    TESMO_ROOMPROFILECONTROLMODE_AlwaysOn = 0,
    TESMO_ROOMPROFILECONTROLMODE_AlwaysOff = 1,
    TESMO_ROOMPROFILECONTROLMODE_Default = 2
} TesmoRoomProfileControlMode;

/* What one user (userId; empty in the room's default profile) may send and write. */
typedef struct TesmoRoomParticipantProfile {
    ZelString userId;
    TesmoRoomProfileControlMode microphone, camera, windowShare, chat;
} TesmoRoomParticipantProfile;
ZEL_EXPORT TesmoRoomParticipantProfile *TesmoRoomParticipantProfileConstructCopy(TesmoRoomParticipantProfile *profile,
                                                                                 const TesmoRoomParticipantProfile *other);
ZEL_EXPORT void TesmoRoomParticipantProfileDestruct(TesmoRoomParticipantProfile *profile);
ZEL_VECTOR_DECLARE_API(TesmoRoomParticipantProfile, ZEL_EXPORT)

/* A scheduled room's times and recurrence, each text as the conference service wrote it. */
typedef struct TesmoRoomSchedule {
    ZelString eventId, startTime, endTime, duration, frequency, interval, count, until, byDay, byMonthDay, byMonth, byYearDay,
        byWeekNum, bySetPos, weekStartDay;
} TesmoRoomSchedule;
/* NULL, nothing held, when a copy fails. */
ZEL_EXPORT TesmoRoomSchedule *TesmoRoomScheduleConstructCopy(TesmoRoomSchedule *schedule, const TesmoRoomSchedule *other);
/* Assigns other's texts to schedule; false when one cannot be copied (those before it are). */
ZEL_EXPORT ZelBool TesmoRoomScheduleAssign(const TesmoRoomSchedule *other, TesmoRoomSchedule *schedule);
ZEL_EXPORT void TesmoRoomScheduleDestruct(TesmoRoomSchedule *schedule);

/* A room's configuration: the users of each standing (owners, administrators, moderators,
   members, outcasts), its flags and limits, its schedule and the profiles of what its users may
   do. The password means something only while hasPassword is true. */
typedef struct TesmoRoomProperties {
    ZelString name, description, language;
    ZelVector_ZelString owners, administrators, moderators, members, outcasts;
    ZelBool isPublic, isMembersOnly, isModerated, isLoggingEnabled, isPasswordProtected, hasPassword;
    ZelString password;
    ZelInt32 maxParticipants;
    TesmoRoomSchedule schedule;
    TesmoRoomParticipantProfile defaultProfile;
    ZelVector_TesmoRoomParticipantProfile participantProfiles;
    ZelInt64 creationTime;
} TesmoRoomProperties;
/* Empty texts and lists, every flag false, four AlwaysOn modes; NULL when the allocator refuses. */
ZEL_EXPORT TesmoRoomProperties *TesmoRoomPropertiesConstructDefault(TesmoRoomProperties *properties, ZelAllocator *allocator);
ZEL_EXPORT TesmoRoomProperties *TesmoRoomPropertiesConstructCopy(TesmoRoomProperties *properties, const TesmoRoomProperties *other);
ZEL_EXPORT void TesmoRoomPropertiesDestruct(TesmoRoomProperties *properties);

typedef enum TesmoRoomGetPropertiesResult {
    TESMO_ROOMGETPROPERTIESRESULT_OK = 0,
    TESMO_ROOMGETPROPERTIESRESULT_NoResponse = 1,
    TESMO_ROOMGETPROPERTIESRESULT_Unauthorized = 2,
    TESMO_ROOMGETPROPERTIESRESULT_MiscLocalError = 3,
    TESMO_ROOMGETPROPERTIESRESULT_MiscRemoteError = 4
} TesmoRoomGetPropertiesResult;

typedef enum TesmoRoomSetPropertiesResult {
    TESMO_ROOMSETPROPERTIESRESULT_OK = 0,
    TESMO_ROOMSETPROPERTIESRESULT_NoResponse = 1,
    TESMO_ROOMSETPROPERTIESRESULT_Conflict = 2,
    TESMO_ROOMSETPROPERTIESRESULT_Unauthorized = 3,
    TESMO_ROOMSETPROPERTIESRESULT_NotAcceptable = 4,
    TESMO_ROOMSETPROPERTIESRESULT_NotAllowed = 5,
    TESMO_ROOMSETPROPERTIESRESULT_MiscLocalError = 6,
    TESMO_ROOMSETPROPERTIESRESULT_MiscRemoteError = 7
} TesmoRoomSetPropertiesResult;

typedef enum TesmoRoomSetFavoriteResult {
    TESMO_ROOMSETFAVORITERESULT_OK = 0,
    TESMO_ROOMSETFAVORITERESULT_NoResponse = 1,
    TESMO_ROOMSETFAVORITERESULT_Conflict = 2,
    TESMO_ROOMSETFAVORITERESULT_Unauthorized = 3,
    TESMO_ROOMSETFAVORITERESULT_NotAcceptable = 4,
    TESMO_ROOMSETFAVORITERESULT_NotAllowed = 5,
    TESMO_ROOMSETFAVORITERESULT_MiscLocalError = 6,
    TESMO_ROOMSETFAVORITERESULT_MiscRemoteError = 7
} TesmoRoomSetFavoriteResult;

typedef enum TesmoRoomDeleteResult {
    TESMO_ROOMDELETERESULT_OK = 0,
    TESMO_ROOMDELETERESULT_NoResponse = 1,
    TESMO_ROOMDELETERESULT_Unauthorized = 2,
    TESMO_ROOMDELETERESULT_OutOfResources = 3,
    TESMO_ROOMDELETERESULT_MiscError = 4
} TesmoRoomDeleteResult;

/* The records handed to these callbacks are lent for the call; properties may be NULL when the
   read failed. */
typedef void (*TesmoRoomOnGetRoomPropertiesResult)(TesmoRoom *room, TesmoRoomGetPropertiesResult result,
                                                   const TesmoRoomProperties *properties);
typedef void (*TesmoRoomOnSetRoomPropertiesResult)(TesmoRoom *room, TesmoRoomSetPropertiesResult result);
typedef void (*TesmoRoomOnRoomPropertiesChanged)(TesmoRoom *room, const TesmoRoomProperties *properties);
typedef void (*TesmoRoomOnSetSubject)(TesmoRoom *room, const char *subject);
typedef void (*TesmoRoomOnSetFavoriteResult)(TesmoRoom *room, ZelBool isFavorite, TesmoRoomSetFavoriteResult result);
typedef void (*TesmoRoomOnDeleteResult)(TesmoRoom *room, TesmoRoomDeleteResult result);
/* The messages of a history request, in order, the total the room holds and the outcome. */
typedef void (*TesmoRoomOnGetHistoryResults)(TesmoRoom *room, ZelVector_TesmoChatMessage *messages, ZelInt64 total,
                                             TesmoRoomSearchResult result);

/* Each true; when a registration returns no other thread is inside the listener it replaced. */
ZEL_EXPORT ZelBool TesmoRoomRegisterRoomPropertiesEventListener(TesmoRoom *room, TesmoRoomOnRoomPropertiesChanged onRoomPropertiesChanged);
ZEL_EXPORT ZelBool TesmoRoomUnregisterRoomPropertiesEventListener(TesmoRoom *room);
ZEL_EXPORT ZelBool TesmoRoomRegisterSubjectEventListener(TesmoRoom *room, TesmoRoomOnSetSubject onSetSubject);
ZEL_EXPORT ZelBool TesmoRoomUnregisterSubjectEventListener(TesmoRoom *room);

/* Each returns whether the request went out; one answer follows through its callback, which
   replaces that of an earlier request of the same kind. */
ZEL_EXPORT ZelBool TesmoRoomGetRoomProperties(TesmoRoom *room, TesmoRoomOnGetRoomPropertiesResult onResult);
ZEL_EXPORT ZelBool TesmoRoomSetRoomProperties(TesmoRoom *room, const TesmoRoomProperties *properties,
                                              TesmoRoomOnSetRoomPropertiesResult onResult);
ZEL_EXPORT ZelBool TesmoRoomSetSubject(TesmoRoom *room, const char *subject);
/* Topic and scheduled rooms only. */
ZEL_EXPORT ZelBool TesmoRoomInvite(TesmoRoom *room, const ZelString *userId, const char *message);
ZEL_EXPORT ZelBool TesmoRoomInviteN(TesmoRoom *room, const ZelVector_ZelString *userIds, const char *message);
/* Conversations only: every member but the user; true even when single invitations fail. */
ZEL_EXPORT ZelBool TesmoRoomInviteAll(TesmoRoom *room, const char *message);
ZEL_EXPORT ZelBool TesmoRoomSetFavorite(TesmoRoom *room, ZelBool isFavorite, TesmoRoomOnSetFavoriteResult onResult);
ZEL_EXPORT ZelBool TesmoRoomDelete(TesmoRoom *room, TesmoRoomOnDeleteResult onResult);
/* The count messages before now; the messages around a message id or a time (ns since 1970).
   False, nothing asked and the previous callback kept, when the room keeps no history. */
ZEL_EXPORT ZelBool TesmoRoomGetHistory(TesmoRoom *room, ZelUint32 count, TesmoRoomOnGetHistoryResults onResults);
ZEL_EXPORT ZelBool TesmoRoomGetHistoryById(TesmoRoom *room, ZelInt64 messageId, ZelUint32 before, ZelUint32 after,
                                           TesmoRoomOnGetHistoryResults onResults);
ZEL_EXPORT ZelBool TesmoRoomGetHistoryByTime(TesmoRoom *room, ZelInt64 time, ZelUint32 before, ZelUint32 after,
                                             TesmoRoomOnGetHistoryResults onResults);
/* The room's user (a TesmoUser handle, owned by the room). */
ZEL_EXPORT ZelSharedPtr *TesmoRoomGetUser(TesmoRoom *room);
ZEL_EXPORT TesmoRoomType TesmoRoomGetType(const TesmoRoom *room);
ZEL_EXPORT ZelBool TesmoRoomSetType(TesmoRoom *room, TesmoRoomType type);

/* The room's resources. onAvailableResourcesChanged gives, each time the room's statistics are
   taken, how much of what the room would like to send and receive the processor and the bandwidth
   allow (four percentages, 0 to 100); onMaxRemoteSourcesChanged the most remote video sources the
   room may now show. Both are called inside the group's guard: after the unregistration returns
   neither runs. */
typedef void (*TesmoRoomOnAvailableResourcesChanged)(TesmoRoom *room, ZelInt32 cpuEncode, ZelInt32 cpuDecode, ZelInt32 bandwidthSend,
                                                     ZelInt32 bandwidthReceive);
typedef void (*TesmoRoomOnMaxRemoteSourcesChanged)(TesmoRoom *room, ZelUint32 maxRemoteSources);
/* Both true. */
ZEL_EXPORT ZelBool TesmoRoomRegisterResourceManagerEventListener(TesmoRoom *room, TesmoRoomOnAvailableResourcesChanged onAvailableResourcesChanged,
                                                                 TesmoRoomOnMaxRemoteSourcesChanged onMaxRemoteSourcesChanged);
ZEL_EXPORT ZelBool TesmoRoomUnregisterResourceManagerEventListener(TesmoRoom *room);
/* The most speakers the room mixes; the client room's answer. */
ZEL_EXPORT ZelBool TesmoRoomSetMaxAudioSources(TesmoRoom *room, ZelUint32 count);
/* The renderer (held weakly; NULL: none) that shows the conference's dynamic selection; true. */
ZEL_EXPORT ZelBool TesmoRoomSetDynamicLocalRenderer(TesmoRoom *room, const TesmoLocalRenderer *renderer);
/* Where the dynamic renderer places a generation; false for a generation beyond the places the
   statically shown sources leave, or without a dynamic renderer. */
ZEL_EXPORT ZelBool TesmoRoomSetDynamicGenerationPosition(TesmoRoom *room, ZelUint32 generation, ZelInt32 x, ZelInt32 y, ZelUint32 width,
                                                         ZelUint32 height, ZelInt64 frameInterval);

#ifdef __cplusplus
}
#endif

#endif
