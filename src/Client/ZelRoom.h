// The client side of one conference room: the room record that follows its signalling membership
// and owns the room's media session, its shared handle, construction, termination and the
// operations that only forward to the membership; and the ordered set of conference member
// records that wait for their participant, kept by member id.
#ifndef ZEL_CLIENT_ROOM_H
#define ZEL_CLIENT_ROOM_H

#include "Client/ZelClientMediaSession.h"
#include "Client/ZelLocalSource.h"
#include "Client/ZelRemoteParticipant.h"
#include "Client/ZelUser.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Os/ZelTimerLoop.h"
#include "Signaling/ZelOccupant.h"
#include "Signaling/ZelRoomMembership.h"
#include "Signaling/ZelSearchManagement.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A node holds its own copy of the record; the links are the balanced-tree family's. */
typedef struct ZelSetNode_ZelMemberInfo ZelSetNode_ZelMemberInfo;
struct ZelSetNode_ZelMemberInfo {
    ZelMemberInfo value;
    ZelSetNode_ZelMemberInfo *left;
    ZelSetNode_ZelMemberInfo *right;
    ZelSetNode_ZelMemberInfo *parent; /* NULL for the root */
    ZelSetNode_ZelMemberInfo **link;  /* the field that points at this node */
    ZelInt height;                    /* 1 for a leaf */
};

/* Ordered by id: bytewise over the shorter length, then the shorter first. */
typedef struct ZelSet_ZelMemberInfo {
    ZelSetNode_ZelMemberInfo *root;
    ZelSizeT size;
    ZelAllocator *allocator; /* the nodes' */
} ZelSet_ZelMemberInfo;

ZelSet_ZelMemberInfo *ZelSet_ZelMemberInfoConstruct(ZelSet_ZelMemberInfo *x, ZelAllocator *allocator);
/* Frees every node and its record. */
void ZelSet_ZelMemberInfoDestruct(ZelSet_ZelMemberInfo *x);
/* The smallest id's node, or NULL when empty; then the next in order, or NULL after the last. */
ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoBegin(ZelSet_ZelMemberInfo *x);
ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoNext(ZelSet_ZelMemberInfo *x, ZelSetNode_ZelMemberInfo *node);
ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoFind(ZelSet_ZelMemberInfo *x, const ZelString *id);
/* Copies the record in. When its id is present the present node is returned with *inserted
   false and the set is unchanged; NULL (unchanged) when the node or the copy cannot be made. */
ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoInsert(ZelSet_ZelMemberInfo *x, const ZelMemberInfo *member,
                                                     ZelBool *inserted);
/* Removes the node and destroys its record; returns the next node in order, or NULL. Other
   nodes keep their addresses. */
ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoErase(ZelSet_ZelMemberInfo *x, ZelSetNode_ZelMemberInfo *node);
/* Removes the record with this id; the number removed (0 or 1). */
ZelSizeT ZelSet_ZelMemberInfoEraseKey(ZelSet_ZelMemberInfo *x, const ZelString *id);
ZelSizeT ZelSet_ZelMemberInfoSize(const ZelSet_ZelMemberInfo *x);

/* The room's media steps: the overall state, and the route and gathering it waits for. */
typedef enum ZelRoomMediaState {
    ZEL_ROOMMEDIASTATE_Disabled = 0,
    ZEL_ROOMMEDIASTATE_Acquiring = 1,
    ZEL_ROOMMEDIASTATE_Acquired = 2,
    ZEL_ROOMMEDIASTATE_Enabling = 3,
    ZEL_ROOMMEDIASTATE_Enabled = 4,
    ZEL_ROOMMEDIASTATE_Disabling = 5,
    ZEL_ROOMMEDIASTATE_Failing = 6,
    ZEL_ROOMMEDIASTATE_Resetting = 7
} ZelRoomMediaState;
enum {
    ZEL_ROOMGETREFLECTORSTATE_Idle = 0,
    ZEL_ROOMGETREFLECTORSTATE_Acquiring = 1,
    ZEL_ROOMGETREFLECTORSTATE_Acquired = 2
};
enum {
    ZEL_ROOMMEDIACONNECTIONSTATE_Idle = 0,
    ZEL_ROOMMEDIACONNECTIONSTATE_Gathering = 1,
    ZEL_ROOMMEDIACONNECTIONSTATE_Gathered = 2
};

/* One participant of a selection: both handles strong (the life keeps the participant's removal
   from being raised while the entry exists); generations from 0, -1 when not shown. */
typedef struct ZelRoomSelectionEntry {
    ZelRemoteParticipant participant;
    ZelRemoteParticipantLife life;
    ZelInt32 generation;
    ZelInt32 previousGeneration; /* in a reported change: the generation before it */
} ZelRoomSelectionEntry;
ZEL_VECTOR_DECLARE(ZelRoomSelectionEntry)

/* A room is held through a shared handle on its record. */
typedef struct ZelRoom ZelRoom;
/* The resource manager's reports as the application receives them: the room's handle, the data
   word given with the callback, the values unchanged. */
typedef void (*ZelRoomEncoderChangedCallback)(ZelRoom *room, void *data, void *source, const ZelVideoSourceConfigChange *change,
                                              void *encoder);
typedef void (*ZelRoomVideoSinkConfigChangedCallback)(ZelRoom *room, void *data, const void *configuration);
typedef void (*ZelRoomVideoSinkCountChangedCallback)(ZelRoom *room, void *data, ZelInt32 count);
typedef void (*ZelRoomResourcesUpdatedCallback)(ZelRoom *room, void *data);
/* The room's own answers and events, with the room's handle: a favourite mark's answer (its
   result limited to 0 to 7, others 6), a deletion's (limited to 0 to 4, others 4), a changed
   configuration (lent for the call). */
typedef void (*ZelRoomFavoriteResultCallback)(ZelRoom *room, ZelBool favorite, ZelInt result);
typedef void (*ZelRoomDeleteResultCallback)(ZelRoom *room, ZelInt result);
typedef void (*ZelRoomPropertiesChangedCallback)(ZelRoom *room, const ZelRoomProperties *properties);
/* Completions of the asynchronous operations, with the room's handle; data as given. */
typedef void (*ZelRoomSetPropertiesCallback)(ZelRoom *room, ZelInt result, void *data);
typedef void (*ZelRoomGetPropertiesCallback)(ZelRoom *room, const ZelRoomProperties *properties, ZelInt result, void *data);
/* The history's messages (lent for the call), the total the room holds and the result (0 to 4). */
typedef void (*ZelRoomGetHistoryCallback)(ZelRoom *room, const ZelVector_ZelChatMessage *messages, ZelInt64 total, ZelInt result,
                                          void *data);

/* A search of the room's messages: what is asked and whom to tell. */
typedef struct ZelRoomMessageSearchRequest ZelRoomMessageSearchRequest;
typedef void (*ZelRoomMessageSearchCallback)(ZelRoom *room, const ZelRoomMessageSearchRequest *request, const ZelSearchResult *results,
                                             void *data);
struct ZelRoomMessageSearchRequest {
    ZelAdvancedSearchFind find; /* a reference of the caller's clause */
    ZelVector_ZelAdvancedSearchReturnField returnFields;
    ZelVector_ZelAdvancedSearchOrderby orderBy;
    ZelUint32 id; /* from the search queries' counter */
    ZelRoomMessageSearchCallback callback;
    void *data;
};
/* returnFields and orderBy may be NULL (empty). NULL, nothing held, on failure. */
ZelRoomMessageSearchRequest *ZelRoomMessageSearchRequestConstruct(ZelRoomMessageSearchRequest *request, const ZelAdvancedSearchFind *find,
                                                                  const ZelVector_ZelAdvancedSearchReturnField *returnFields,
                                                                  const ZelVector_ZelAdvancedSearchOrderby *orderBy,
                                                                  ZelRoomMessageSearchCallback callback, void *data, ZelAllocator *allocator);
void ZelRoomMessageSearchRequestDestruct(ZelRoomMessageSearchRequest *request);

struct ZelRoom {
    ZelSharedPtr core;
};

typedef struct ZelRoomImpl ZelRoomImpl;
struct ZelRoomImpl {
    /* First, so that the record is the listener the membership calls. */
    const ZelRoomMembershipListenerOps *listenerOps;
    /* Its address is what every local source keeps and hands back. */
    const ZelLocalSourceOps *localSourceOperations;
    /* Its address is what every remote participant and source keeps and hands back. */
    const ZelRemoteSourceOps *remoteSourceOperations;
    ZelUint32 nextSourceId;             /* under the mutex; from 1, never 0 */
    ZelVector_ZelLocalSource localSources; /* under the mutex */
    ZelSharedPtr self; /* weak: promoted for every callback path, never keeps the room alive */
    ZelMutex mutex;    /* recursive; released before calling the membership, the session or the application */
    ZelUnordered_ZelString__ZelRemoteParticipant participants;
    ZelSet_ZelMemberInfo pendingMemberInfo; /* conference information waiting for its participant */
    ZelVector_ZelRoomSelectionEntry selectedParticipants; /* the conference's order, live participants only */
    ZelVector_ZelRoomSelectionEntry shownParticipants;    /* last reported, sorted by participant id */
    ZelUint32 maxVideoSources;
    ZelBool selectionUpdating;
    ZelBool selectionUpdatePending;
    ZelClientMediaSession session;
    ZelInt32 mediaState;
    ZelInt32 getReflectorState;
    ZelInt32 mediaConnectionState;
    ZelVector_ZelTransportAddress localTransportAddresses;
    ZelInt32 maxAudioSources;
    ZelInt32 membershipState; /* 0 idle, 1 entering, 2 entered, 3 exited */
    ZelCallLife callLife;     /* while entered: roomEntered at its start, roomExited at its end */
    ZelInt32 exitReason;
    ZelInt32 mediaLifeState;  /* 0 none, 1 creating, 2 alive, 3 ending */
    ZelMediaLife mediaLife;   /* while media is enabled: mediaEnabled at its start, mediaDisabled at its end */
    ZelInt32 mediaDisableReason;
    ZelUint8 mediaDisableDeferred; /* a disable came while the media life was being created */
    ZelInt32 deferredDisableReason; /* its reason, for the creation to end the life it made */
    ZelReflectorInfo reflectorInfo;     /* the reflector given to ZelRoomStartMedia */
    ZelReflectorInfo *reflectorRequest; /* &reflectorInfo when one was given, else NULL */
    ZelWatchdogTimer sessionWatchdog;    /* 30 s; disabled for good without ICE */
    ZelWatchdogTimer membershipWatchdog; /* 30 s */
    ZelTime lastSessionKickTime; /* when RTP activity last kicked the session watchdog */
    ZelTime lastRtpActivityTime; /* the newest RTP activity seen; read without the mutex first */
    /* Set by the application without locking; the session's relays call them. */
    ZelRoomEncoderChangedCallback rmEncoderChangeCallback;
    void *rmEncoderChangeData;
    ZelRoomVideoSinkConfigChangedCallback rmSourceConfigCallback;
    void *rmSourceConfigData;
    ZelRoomVideoSinkCountChangedCallback rmValueChangeCallback;
    void *rmValueChangeData;
    ZelRoomResourcesUpdatedCallback rmUpdateCallback;
    void *rmUpdateData;
    ZelRoomMembership *signalingRoom; /* one use held for the record's whole life */
    ZelUser *user;
    ZelAllocator *allocator;
    uintptr_t userData;
    /* Set by the public room without locking (each word atomic); NULL: not told. */
    ZelRoomFavoriteResultCallback favoriteResultCallback;
    ZelRoomDeleteResultCallback deleteResultCallback;
    ZelRoomPropertiesChangedCallback propertiesChangedCallback;
};

/* Builds the room on a membership (taking its own use on it) with a media session made by the
   user; *out holds the one use. NULL, nothing held and *out empty, on failure. */
ZelRoom *ZelRoomImplConstruct(ZelRoom *out, ZelUser *user, ZelRoomMembership *signalingRoom, ZelBool rmFlag,
                              const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument,
                              ZelAllocator *allocator);
/* Creates a new room through the user's service and asks the membership to create it with the
   room as listener; the service's use on the membership is dropped in every case. */
ZelRoom *ZelRoomConstruct(ZelRoom *out, ZelUser *user, const ZelString *roomName, const ZelRoomProperties *properties,
                          const ZelString *roomService, ZelBool rmFlag, const ZelResourceManagerParameters *rmParameters,
                          uintptr_t rmArgument, ZelAllocator *allocator);
/* The same for a room that exists, without asking the membership to create it. */
ZelRoom *ZelRoomConstructExisting(ZelRoom *out, ZelUser *user, const ZelString *roomId, ZelBool rmFlag,
                                  const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument,
                                  ZelAllocator *allocator);
/* Drops the handle's use and empties it; the last use destroys the room. */
void ZelRoomRelease(ZelRoom *room);
ZelRoomImpl *ZelRoomGetImpl(const ZelRoom *room);
/* Ends the application's use: the membership is shut down (no listener call after this returns)
   and the media session terminated. */
void ZelRoomTerminate(ZelRoom *room);
void ZelRoomImplDestruct(ZelRoomImpl *room);
/* Leaves the entered state with the reason (the first one stored wins); the room's life then
   ends, raising roomExited. */
void ZelRoomImplExit(ZelRoomImpl *room, ZelInt reason);

/* Forwarded to the membership; its answer unchanged. */
ZelBool ZelRoomEnter(ZelRoom *room);
ZelBool ZelRoomLeave(ZelRoom *room);
const ZelString *ZelRoomGetId(ZelRoom *room);
ZelBool ZelRoomInvite(ZelRoom *room, const ZelString *user, const ZelString *reason);
ZelBool ZelRoomInviteN(ZelRoom *room, const ZelVector_ZelString *users, const ZelString *reason);
ZelBool ZelRoomRejectIncoming(ZelRoom *room);
ZelBool ZelRoomSetSubject(ZelRoom *room, const ZelString *subject);
ZelBool ZelRoomSendMessage(ZelRoom *room, const ZelString *message);
ZelBool ZelRoomSendMessageAcknowledged(ZelRoom *room, ZelInt64 messageId);
ZelBool ZelRoomSendMessageTypingIndication(ZelRoom *room, ZelUint32 indication);
/* Always stored, so that an entry applies it; sent at once only while entered. */
ZelBool ZelRoomSetMaxAudioSources(ZelRoom *room, ZelUint32 count);
ZelBool ZelRoomIsHistorySupported(ZelRoom *room);
ZelBool ZelRoomSetFavorite(ZelRoom *room, ZelBool favorite);
ZelBool ZelRoomDelete(ZelRoom *room);
/* Each asks the membership with a completion that reaches the callback only while the room is
   alive: SetProperties results 0 to 7 pass and others become 6, GetProperties results 0 to 4
   pass and others become 3, and so do history results. */
ZelBool ZelRoomSetProperties(ZelRoom *room, const ZelRoomProperties *properties, ZelRoomSetPropertiesCallback callback, void *data);
ZelBool ZelRoomGetProperties(ZelRoom *room, ZelRoomGetPropertiesCallback callback, void *data);
ZelBool ZelRoomGetHistory(ZelRoom *room, const ZelRoomHistoryQuery *query, ZelRoomGetHistoryCallback callback, void *data);
/* Sends the request through the user's search management as a message search of this room;
   false, nothing sent, when the room has no identifier or memory runs out. The request must
   outlive the completion. */
ZelBool ZelRoomMessageSearch(ZelRoom *room, const ZelRoomMessageSearchRequest *request, ZelUint32 start, ZelUint32 count);
/* The conference's dynamic tiles and the membership's option, passed through unchanged. */
ZelBool ZelRoomSetDynamicSources(ZelRoom *room, const ZelSourceShowParameters *parameters, ZelUint32 a, ZelBool show, ZelUint32 b,
                                 ZelUint32 c, ZelBool flag);
ZelBool ZelRoomSetSignalingRoomOption(ZelRoom *room, ZelUint32 value);
ZelInt ZelRoomGetAvailableSendBandwidth(ZelRoom *room);
ZelInt ZelRoomGetAvailableReceiveBandwidth(ZelRoom *room);
/* The sinks' constraints and count, passed to the room's resource manager with its answer. */
ZelBool ZelRoomUpdateVideoSinkConstraints(ZelRoom *room, const ZelVideoSinkConstraints *sinkConstraints);
ZelBool ZelRoomProcessVideoSinkConstraintsAfterRenderingUpdate(ZelRoom *room);
ZelBool ZelRoomRemoveVideoSinkConstraints(ZelRoom *room, const ZelVideoSinkKey *key);
ZelBool ZelRoomSetMaxSinkCount(ZelRoom *room, ZelUint32 count);
/* The room's resource manager's readings (its media session's). */
ZelUint32 ZelRoomGetCpuUsage(ZelRoom *room);
ZelUint64 ZelRoomGetCpuEncodePixelRate(ZelRoom *room);
ZelUint64 ZelRoomGetCpuDecodePixelRate(ZelRoom *room);
ZelUint64 ZelRoomGetMaxEncodePixelRate(ZelRoom *room);
ZelUint64 ZelRoomGetMaxSendPixelRate(ZelRoom *room);
ZelUint64 ZelRoomGetMaxDecodePixelRate(ZelRoom *room);
ZelUint64 ZelRoomGetMaxReceivePixelRate(ZelRoom *room);
/* The media session's rate figures (ZelClientMediaSessionGet... of the same names). */
ZelUint32 ZelRoomGetSendBitRate(ZelRoom *room, ZelSourceType sourceType);
ZelUint32 ZelRoomGetTotalSendBitRate(ZelRoom *room);
ZelUint32 ZelRoomGetReceiveBitRate(ZelRoom *room, ZelSourceType sourceType);
ZelUint32 ZelRoomGetTotalReceiveBitRate(ZelRoom *room);
void ZelRoomGetSendStats(ZelRoom *room, ZelSourceType sourceType, ZelUint kind, ZelUint statType, ZelUint32 *shaperRate,
                         ZelUint32 *targetRate, ZelUint32 *offeredRate, ZelUint32 *resentRate, ZelUint32 *sentRate, ZelUint32 *queueDelay);
/* The transport records of the room's media connections (ZelClientMediaSessionGetMediaConnectionStats). */
ZelBool ZelRoomGetMediaConnectionStats(ZelRoom *room, ZelVector_ZelMediaConnectionTransportInfo *stats);
/* The shaper queue of the source type: average age (ms) and packets, dropped, largest age and
   packets (ZelClientMediaSessionGetRateShaperQueueStats). */
void ZelRoomGetRateShaperQueueStats(ZelRoom *room, ZelSourceType sourceType, ZelUint *averageDelay, ZelUint *averagePackets, ZelUint *dropped,
                                    ZelUint *maxDelay, ZelUint *maxPackets);
/* The retransmission queue's average age (ms) and packets (ZelClientMediaSessionGetRateShaperRetransmitStats). */
void ZelRoomGetRateShaperRetransmitStats(ZelRoom *room, ZelSourceType sourceType, ZelUint *averageDelay, ZelUint *averagePackets);
/* Appends a strong copy of every local source of the room, in order; false when the vector
   cannot grow (what was appended stays). */
ZelBool ZelRoomGetLocalSources(ZelRoom *room, ZelVector_ZelLocalSource *out);
void ZelRoomSetEncoderChangedCallback(ZelRoom *room, ZelRoomEncoderChangedCallback callback, void *data);
void ZelRoomSetVideoSinkConfigChangedCallback(ZelRoom *room, ZelRoomVideoSinkConfigChangedCallback callback, void *data);
void ZelRoomSetVideoSinkCountChangedCallback(ZelRoom *room, ZelRoomVideoSinkCountChangedCallback callback, void *data);
void ZelRoomSetResourcesUpdatedCallback(ZelRoom *room, ZelRoomResourcesUpdatedCallback callback, void *data);
void ZelRoomSetUserData(ZelRoom *room, uintptr_t data);
void ZelRoomSetFavoriteResultCallback(ZelRoom *room, ZelRoomFavoriteResultCallback callback);
void ZelRoomSetDeleteResultCallback(ZelRoom *room, ZelRoomDeleteResultCallback callback);
void ZelRoomSetPropertiesChangedCallback(ZelRoom *room, ZelRoomPropertiesChangedCallback callback);
uintptr_t ZelRoomGetUserData(ZelRoom *room);

/* The media steps (each false when refused in the present state, with nothing done). */
ZelBool ZelRoomAcquireMediaRoute(ZelRoom *room);
/* connections: the descriptions to create, or NULL for the user's. */
ZelBool ZelRoomCreateMediaConnections(ZelRoom *room, const ZelVector_ZelConnection *connections);
/* From Disabled: asks for the route and the gathering where not asked yet and starts the media
   session once both are done; from Acquired: starts it at once. reflector may be NULL. */
ZelBool ZelRoomStartMedia(ZelRoom *room, const ZelReflectorInfo *reflector, const ZelVector_ZelConnection *connections);
ZelBool ZelRoomDisableMedia(ZelRoom *room);

/* The membership's media events, as its listener receives them. */
void ZelRoomReflectorAcquired(ZelRoomImpl *room, ZelRoomMembership *signalingRoom, const ZelReflectorInfo *reflector);
void ZelRoomMediaSessionStarted(ZelRoomImpl *room, ZelRoomMembership *signalingRoom);
void ZelRoomMediaEnableFailed(ZelRoomImpl *room, ZelRoomMembership *signalingRoom, ZelInt reason);
void ZelRoomMediaDisabled(ZelRoomImpl *room, ZelRoomMembership *signalingRoom, ZelInt reason);
void ZelRoomSessionWatchdogExpired(ZelWatchdogTimer *watchdog, void *room);
void ZelRoomMembershipWatchdogExpired(ZelWatchdogTimer *watchdog, void *room);

/* The conference's information of one member: applied to its participant (isNew: a member just
   added, whose media life then starts) or kept until the participant comes. */
void ZelRoomImplUpdateSources(ZelRoomImpl *room, const ZelMemberInfo *member, ZelBool isNew);
/* The member left the conference: its pending information goes, or its participant's sources and
   remote media end (the participant stays). */
void ZelRoomImplClearSources(ZelRoomImpl *room, const ZelString *id);
/* Entered with the mutex held once; returns with it released. Numbers the first maxVideoSources
   selected participants that are not the local user and reports every change of generation
   through selectedParticipantsChanged. Not re-entrant: a call while one runs asks for another pass. */
void ZelRoomImplUpdateSelection(ZelRoomImpl *room);
/* Takes the participant's sources out (unregistered), ends their lives, its remote media and its
   life: the application hears source removals, the remote-media disable, the removal, in order. */
void ZelRoomImplRemoveParticipant(ZelRoomImpl *room, const ZelRemoteParticipant *participant);
/* Copies of the local sources' descriptions, the session's connections and its announced
   bandwidth. NULL when memory runs out (nothing held). */
ZelCapabilities *ZelRoomImplGetLocalCapabilities(ZelRoomImpl *room, ZelCapabilities *out);
ZelBool ZelRoomSetMaxVideoSources(ZelRoom *room, ZelUint32 count);
/* Appends a strong copy of every participant handle; false when memory ran out. */
ZelBool ZelRoomGetParticipants(ZelRoom *room, ZelVector_ZelRemoteParticipant *out);

/* A local source of the room's media session with the room's operations; NULL on failure. */
ZelLocalSource *ZelRoomCreateLocalSource(ZelRoom *room, ZelLocalSource *out, ZelSourceType type,
                                         const ZelLocalSourceConstraints *constraints, const char *name, uintptr_t userData,
                                         ZelAllocator *allocator);
/* A show or hide request for the local source with the id (unknown ids are ignored): the source
   starts sending before localSourceShow is raised, and localSourceHide is raised before it stops. */
void ZelRoomImplShowLocalSource(ZelRoomImpl *room, const ZelString *sourceId, const ZelSourceShowParameters *parameters);
void ZelRoomImplHideLocalSource(ZelRoomImpl *room, const ZelString *sourceId);

/* The media session's callbacks the room installs at construction. */
void OnAddressGatheringComplete(ZelClientMediaSession *session, void *room);
void ZelRoomSetDestinationComplete(ZelClientMediaSession *session, ZelBool success, void *room);
/* RTP traffic keeps the session watchdog from expiring, kicking it at most once every 2 s. */
void OnRtpActivity(ZelClientMediaSession *session, const ZelSocketPacketInfo *activity, void *room);

#ifdef __cplusplus
}
#endif

#endif
