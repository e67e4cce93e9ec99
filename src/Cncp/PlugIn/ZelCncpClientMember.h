// The client side of one membership in a conference: join over a signalling session, wait for
// the server's acceptance, subscribe to the participant, selected-participant and mesh
// packages and turn their notifications into roster events, send the member's show, selection,
// update and generic commands, and leave. Events reach the listener one at a time, in the
// order they arose, never while a lock of the member's state is held.
#ifndef ZEL_CNCP_PLUGIN_CNCP_CLIENT_MEMBER_H
#define ZEL_CNCP_PLUGIN_CNCP_CLIENT_MEMBER_H

#include "Cncp/PlugIn/ZelCncpDialog.h"
#include "Cncp/PlugIn/ZelCncpSubscription.h"
#include "Signaling/ZelMeshInfo.h"
#include "Signaling/ZelOccupant.h"
#include "Signaling/ZelSignalingService.h"
#include "Signaling/ZelSignalingSession.h"
#include "Signaling/ZelSource.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCncpClientMember ZelCncpClientMember;

/* The member's local flags; ZelMemberUpdate of the signalling model. */
typedef ZelMemberUpdate ZelMemberOptions;

/* ConfMembershipJoined results. */
typedef enum ZelCncpJoinResult {
    ZEL_CNCP_JOIN_ACCEPTED = 0,
    ZEL_CNCP_JOIN_NO_RESPONSE = 1,
    ZEL_CNCP_JOIN_BAD_ANSWER = 2, /* no reply, or a 200 without the server's dialog id */
    ZEL_CNCP_JOIN_REFUSED = 3,    /* 403 or conferenceReject */
    ZEL_CNCP_JOIN_UNKNOWN_CONFERENCE = 4,
    ZEL_CNCP_JOIN_CONFERENCE_FULL = 5,
    ZEL_CNCP_JOIN_ALREADY_IN_CONFERENCE = 6,
    ZEL_CNCP_JOIN_CLIENT_ERROR = 7,
    ZEL_CNCP_JOIN_OTHER = 8
} ZelCncpJoinResult;

/* States of a member. */
typedef enum ZelCncpClientMemberState {
    ZEL_CNCP_MEMBER_IDLE = 0,
    ZEL_CNCP_MEMBER_JOINING = 1,
    ZEL_CNCP_MEMBER_JOIN_ANSWERED = 2,
    ZEL_CNCP_MEMBER_LEAVE_PENDING = 3,
    ZEL_CNCP_MEMBER_ACTIVE = 4,
    ZEL_CNCP_MEMBER_LEAVING = 5,
    ZEL_CNCP_MEMBER_TERMINATED = 6
} ZelCncpClientMemberState;

/* The member's listener; vectors and texts are valid only during the call. */
typedef struct ZelCncpClientMemberListener ZelCncpClientMemberListener;
struct ZelCncpClientMemberListener {
    void (*ConfMembershipJoined)(ZelCncpClientMemberListener *l, ZelCncpClientMember *m, ZelUint32 result);
    void (*ConfMembershipLeft)(ZelCncpClientMemberListener *l, ZelCncpClientMember *m, ZelBool clean);
    /* 2 no or another reason, 3 (904), 4 (901), 5 (902). */
    void (*ConfMembershipTerminated)(ZelCncpClientMemberListener *l, ZelCncpClientMember *m, ZelUint32 reason);
    void (*SetParticipantRoster)(ZelCncpClientMemberListener *l, ZelCncpClientMember *m, const ZelVector_ZelMemberInfo *joined);
    void (*ModifyParticipantRoster)(ZelCncpClientMemberListener *l, ZelCncpClientMember *m, const ZelVector_ZelMemberInfo *joined,
                                    const ZelVector_ZelMemberInfo *updated, const ZelVector_ZelMemberInfo *left);
    /* May be NULL. */
    void (*SetSelectedParticipants)(ZelCncpClientMemberListener *l, ZelCncpClientMember *m, const ZelString *first, ZelSizeT count);
    void (*SetMeshRoster)(ZelCncpClientMemberListener *l, ZelCncpClientMember *m, const ZelVector_ZelMeshInfo *added);
    void (*ModifyMeshRoster)(ZelCncpClientMemberListener *l, ZelCncpClientMember *m, const ZelVector_ZelMeshInfo *added,
                             const ZelVector_ZelMeshInfo *updated, const ZelVector_ZelString *removed);
    /* May be NULL; source and destination NULL when the command had none. */
    void (*GenericDataReceived)(ZelCncpClientMemberListener *l, ZelCncpClientMember *m, const char *source, const char *destination,
                                const char *protocol, const char *content);
    /* Never called by the member; kept for the carriers that watch a membership's liveness. */
    void (*ConfMembershipAlive)(ZelCncpClientMemberListener *l, ZelCncpClientMember *m);
};

typedef struct ZelCncpClientMemberEvent ZelCncpClientMemberEvent;

struct ZelCncpClientMember {
    ZelRefCounted ref;
    ZelMutex stateLock;    /* everything below but the listener */
    ZelMutex listenerLock; /* held around each listener call and around clearing it */
    ZelCncpDialog dialog;
    ZelCncpSubscriptionListener subscriptionListener; /* what the member's subscriptions report to */
    ZelString conference;
    ZelString meshId;
    ZelString session; /* the session's remote dialog id */
    ZelString localConferenceId;
    ZelString displayText;
    ZelBool hasMesh;
    ZelCncpClientMemberEvent *first, *last; /* waiting for delivery, in arrival order */
    ZelMemberOptions pendingOptions;
    ZelBool updating;
    ZelCncpSubscription *participantSubscription;
    ZelCncpSubscription *selectedParticipantSubscription;
    ZelCncpSubscription *meshSubscription; /* only with a mesh */
    ZelUint32 state;
    ZelBool delivering;
    ZelUint32 leaveSteps;
    ZelBool cleanLeave;
    ZelUint32 ghostMode;
    ZelCncpClientMemberListener *listener;
    ZelSignalingService service; /* one reference held when service.owner is set */
    ZelAllocator *allocator;
};

/* Not registered in the manager: its package subscriptions are (they take the next ids). One
   reference for the caller; NULL, nothing left behind, on failure. meshId NULL for none. */
ZelCncpClientMember *ZelCncpClientMemberCreate(const char *from, ZelUint32 dialogId, const char *conference, const char *meshId,
                                               ZelSignalingSession *session, const ZelCncpPeer *peer, ZelCncpManager *manager,
                                               ZelAllocator *allocator);
/* Registered under the next dialog id, its subscriptions under the ids after it; the from text
   is the session's logged-in user id (empty without one). One reference for the caller. */
ZelCncpClientMember *ZelCncpManagerCreateClientMember(ZelCncpManager *manager, const char *conference, const char *meshId,
                                                      ZelSignalingSession *session, const ZelCncpPeer *peer);
void ZelCncpClientMemberRelease(ZelCncpClientMember *m);
ZelUint32 ZelCncpClientMemberGetState(ZelCncpClientMember *m);

ZelBool ZelCncpClientMemberJoin(ZelCncpClientMember *m, ZelCncpClientMemberListener *listener);
ZelBool ZelCncpClientMemberLeave(ZelCncpClientMember *m);
/* Ends at once without a word to the server; no listener call starts after the return. */
void ZelCncpClientMemberTerminate(ZelCncpClientMember *m);
/* parameters may be NULL; they go out when any is present. */
ZelBool ZelCncpClientMemberShowSource(ZelCncpClientMember *m, const ZelString *sourceId, const ZelSourceShowParameters *parameters);
ZelBool ZelCncpClientMemberSetSourceAuto(ZelCncpClientMember *m, const ZelString *sourceId);
ZelBool ZelCncpClientMemberHideSource(ZelCncpClientMember *m, const ZelString *sourceId);
ZelBool ZelCncpClientMemberSetAudioCount(ZelCncpClientMember *m, ZelUint32 count);
/* ids, onFlags and parameters may each be NULL (ids then count from 0, defaultOn holds). Ids
   above 95 are ignored; includeUnused also sends every other id up to 95 as "off". */
ZelBool ZelCncpClientMemberSetVideoGenerations(ZelCncpClientMember *m, const ZelUint32 *ids, const ZelBool *onFlags, ZelBool defaultOn,
                                               const ZelSourceShowParameters *parameters, ZelSizeT count, ZelBool includeUnused);
/* 1 hide self, 2 show self when there is no other, anything else show self. */
ZelBool ZelCncpClientMemberSetSelfViewPolicy(ZelCncpClientMember *m, ZelUint32 policy);
ZelBool ZelCncpClientMemberSetDynamicViewPolicy(ZelCncpClientMember *m, ZelBool evenIfStaticallyViewed);
ZelBool ZelCncpClientMemberBlockParticipants(ZelCncpClientMember *m, const ZelVector_ZelString *block,
                                             const ZelVector_ZelString *unblock);
/* Joining or active only. content must be well-formed XML. source and destination may be NULL. */
ZelBool ZelCncpClientMemberSendGenericData(ZelCncpClientMember *m, const char *source, const char *destination, const char *protocol,
                                           const char *content);
/* Before Join only. */
ZelBool ZelCncpClientMemberSetDisplayText(ZelCncpClientMember *m, const char *text);
ZelBool ZelCncpClientMemberSetGhostMode(ZelCncpClientMember *m, ZelUint32 mode);
ZelBool ZelCncpClientMemberSetLocalConferenceId(ZelCncpClientMember *m, const char *id);
ZelBool ZelCncpClientMemberUpdateOptions(ZelCncpClientMember *m, const ZelMemberOptions *options);
/* The session's service (no reference added); NULL when the session had none. */
ZelSignalingService *ZelCncpClientMemberGetService(ZelCncpClientMember *m);

/* The member's subscription listener, reachable for the carriers' tests and fuzzing: 0
   processed, 1 not one of the member's subscriptions, 2 the body is not that package. */
ZelUint32 ZelCncpClientMemberNotifyReceived(ZelCncpSubscriptionListener *l, ZelCncpSubscription *s, const char *resource,
                                            const char *body);

#ifdef __cplusplus
}
#endif

#endif
