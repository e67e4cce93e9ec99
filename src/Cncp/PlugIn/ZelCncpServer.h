// The serving side of conference control, made by the manager for the openings a peer sends
// while the owner of the stack has installed the matching listener: the server conference (a
// peer's conference creation and its later modify, destroy, mesh, unmesh and add-users), the
// server subscriber (one package subscription) and the server member (one membership: the join,
// its acceptance, the member's commands, the roster documents, the leave).
#ifndef ZEL_CNCP_PLUGIN_CNCP_SERVER_H
#define ZEL_CNCP_PLUGIN_CNCP_SERVER_H

#include "Cncp/PlugIn/ZelCncpDialog.h"
#include "Signaling/ZelConferenceDescription.h"
#include "Signaling/ZelMeshInfo.h"
#include "Signaling/ZelOccupant.h"
#include "Signaling/ZelSource.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCncpServerConference ZelCncpServerConference;
typedef struct ZelCncpServerSubscriber ZelCncpServerSubscriber;
typedef struct ZelCncpServerMember ZelCncpServerMember;

/* ---- listeners the owner of the stack installs in the manager ------------------------------ */

/* Answers: 0 accept (200), 1 403, 2 502, 3 460, anything else 500. */
struct ZelCncpConferenceListener {
    /* The listener may set the description's id: the peer learns it. */
    ZelUint32 (*ConferenceCreateRequested)(const ZelCncpConferenceListener *l, ZelConferenceDescription *description,
                                           ZelCncpServerConference *conference);
    ZelUint32 (*ConferenceModifyRequested)(const ZelCncpConferenceListener *l, const ZelString *id, const ZelConferenceProfile *profile);
    ZelUint32 (*ConferenceDestroyRequested)(const ZelCncpConferenceListener *l, const ZelString *id);
    /* owner: the word given with the listener. */
    ZelUint32 (*MeshRequested)(const ZelCncpConferenceListener *l, void *owner, const ZelString *sourceConf, const ZelString *sourceNode,
                               const ZelString *destConf, const ZelString *destNode, const ZelString *meshId);
    ZelUint32 (*UnmeshRequested)(const ZelCncpConferenceListener *l, const ZelString *sourceConf, const ZelString *sourceNode,
                                 const ZelString *destConf, const ZelString *destNode, const ZelString *meshId);
    ZelUint32 (*AddUserRequested)(const ZelCncpConferenceListener *l, const ZelString *conf, const ZelString *resource, const ZelString *id);
};

/* Answers: 0 accept (200), 1 403, 2 470, 3 472, 4 500, 5 400; another leaves the reply 200 but
   still ends the subscription. */
struct ZelCncpSubscribeListener {
    ZelUint32 (*SubscribeRequested)(const ZelCncpSubscribeListener *l, ZelCncpServerSubscriber *subscriber, const ZelString *subscriberText,
                                    const char *package, const ZelCncpSubscribe *subscribe);
    void (*SubscriptionEnded)(const ZelCncpSubscribeListener *l, ZelCncpServerSubscriber *subscriber, const ZelString *subscriberText,
                              const char *package, const ZelVector_ZelString *resources);
};

typedef struct ZelCncpServerMemberListener ZelCncpServerMemberListener;
/* Answers: 0 accept (200), 1 502, 2 458, 3 459, 4 460, 5 403, 6 461, 7 501 (also without a join
   listener), 8 and above 500. An accepting listener stores the member's listener at *memberListener
   and may call Accept or Reject from inside the call. */
struct ZelCncpJoinListener {
    ZelUint32 (*JoinRequested)(const ZelCncpJoinListener *l, ZelCncpServerMember *member, const char *conference,
                               ZelCncpServerMemberListener **memberListener);
};

/* ---- server conference --------------------------------------------------------------------- */

struct ZelCncpServerConference {
    ZelRefCounted ref;
    ZelCncpDialog dialog;
    ZelString from; /* who created it */
    ZelMutex lock;  /* listener */
    const ZelCncpConferenceListener *listener; /* the one that answered the creation */
    void *listenerOwner;
    ZelAllocator *allocator;
};

ZelCncpServerConference *ZelCncpServerConferenceCreate(ZelUint32 dialogId, const ZelCncpPeer *peer, const char *from,
                                                       ZelCncpManager *manager, ZelAllocator *allocator);
const ZelString *ZelCncpServerConferenceGetFrom(ZelCncpServerConference *c);
/* Tell the creating peer; the outcome is not reported. */
void ZelCncpServerConferenceJoined(ZelCncpServerConference *c, const ZelString *conf, const ZelString *resource);
void ZelCncpServerConferenceLeft(ZelCncpServerConference *c, const ZelString *conf, const ZelString *resource);
/* The default restrictions and participants of a received profile (every mode 2 when absent). */
ZelBool ZelCncpProfileToConferenceProfile(const ZelCncpProfile *profile, ZelConferenceDescription *description);

/* ---- server subscriber --------------------------------------------------------------------- */

struct ZelCncpServerSubscriber {
    ZelRefCounted ref;
    ZelMutex stateLock; /* state, package, resources, lastNotify */
    ZelCncpDialog dialog;
    ZelString subscriberText;
    ZelString package;
    ZelVector_ZelString resources;
    ZelUint32 state; /* 0 new, 1 subscribed, 2 ended */
    const ZelCncpSubscribeListener *listener;
    ZelString lastNotify;
    ZelAllocator *allocator;
};

ZelCncpServerSubscriber *ZelCncpServerSubscriberConstruct(ZelUint32 dialogId, const ZelCncpPeer *peer, const char *subscriberText,
                                                          ZelCncpManager *manager, ZelAllocator *allocator);
/* Sends one notification; the same event text twice in a row is sent once. */
void ZelCncpServerSubscriberNotify(ZelCncpServerSubscriber *s, const char *resource, const char *eventText);
void ZelCncpServerSubscriberTerminate(ZelCncpServerSubscriber *s);
void ZelCncpServerSubscriberRetain(ZelCncpServerSubscriber *s);
void ZelCncpServerSubscriberRelease(ZelCncpServerSubscriber *s);

/* ---- server member ------------------------------------------------------------------------- */

/* Show answers: 1 463, 2 403, 3 501, 4 500, anything else 200; a NULL slot 501. */
typedef struct ZelCncpVideoGeneration {
    ZelUint32 id;
    ZelBool on;
    ZelSourceShowParameters parameters; /* nothing present without params */
} ZelCncpVideoGeneration;

/* Slots may be NULL (skipped; the show slots then answer 501, generations 500). */
struct ZelCncpServerMemberListener {
    void (*Terminated)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, ZelUint32 reason);
    void (*Left)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m);
    void (*Updated)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m);
    ZelUint32 (*ShowRequested)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, const ZelCncpConferenceShow *show,
                               const ZelSourceShowParameters *parameters);
    ZelBool (*VideoGenerationsRequested)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, const ZelCncpVideoGeneration *generations,
                                         ZelSizeT count);
    void (*AudioCountRequested)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, ZelUint32 count);
    ZelUint32 (*ShowAutoRequested)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, const ZelCncpConferenceShow *show);
    ZelUint32 (*HideRequested)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, const ZelCncpConferenceShow *show);
    /* 1 hide self, 0 show self, 2 show self when there is no other. */
    void (*SelfViewPolicyRequested)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, ZelUint32 policy);
    void (*DynamicViewPolicyRequested)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, ZelUint32 policy);
    void (*ParticipantBlocksRequested)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, const ZelVector_ZelString *on,
                                       const ZelVector_ZelString *off);
    ZelBool (*GetRoster)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, ZelVector_ZelMemberInfo *out);
    ZelBool (*GetSelectedParticipants)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, ZelVector_ZelMemberInfo *out);
    ZelBool (*GetMeshes)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, ZelVector_ZelMeshInfo *out);
    void (*GenericDataReceived)(ZelCncpServerMemberListener *l, ZelCncpServerMember *m, const char *source, const char *destination,
                                const char *protocol, const char *content);
};

typedef enum ZelCncpServerMemberState {
    ZEL_CNCPSERVERMEMBERSTATE_IDLE = 0,
    ZEL_CNCPSERVERMEMBERSTATE_AUTHORIZING = 1,
    ZEL_CNCPSERVERMEMBERSTATE_ACCEPTED = 2,
    ZEL_CNCPSERVERMEMBERSTATE_WAITACCEPT = 3,
    ZEL_CNCPSERVERMEMBERSTATE_JOINED = 4,
    ZEL_CNCPSERVERMEMBERSTATE_LEAVING = 5,
    ZEL_CNCPSERVERMEMBERSTATE_TERMINATED = 6
} ZelCncpServerMemberState;

struct ZelCncpServerMember {
    ZelRefCounted ref;
    ZelMutex lock; /* state and what the commands set */
    ZelCncpDialog dialog;
    ZelString memberText;
    ZelString session, conference, meshId, localConferenceId, displayText;
    ZelUint32 state;
    ZelUint32 ghostMode;
    ZelBool recording, hidden, selectable, useIdAsText;
    ZelCncpServerMemberListener *listener;
    ZelCncpServerSubscriber *participantSubscriber, *selectedParticipantSubscriber, *meshSubscriber;
    ZelAllocator *allocator;
};

ZelCncpServerMember *ZelCncpServerMemberConstruct(ZelUint32 dialogId, const ZelCncpPeer *peer, const char *from, ZelCncpManager *manager,
                                                  ZelAllocator *allocator);
void ZelCncpServerMemberRetain(ZelCncpServerMember *m);
void ZelCncpServerMemberRelease(ZelCncpServerMember *m);
ZelUint32 ZelCncpServerMemberGetState(ZelCncpServerMember *m);
ZelBool ZelCncpServerMemberAccept(ZelCncpServerMember *m);
ZelBool ZelCncpServerMemberReject(ZelCncpServerMember *m);
/* Reasons 0 to 4 go as 901 to 905, any other as 900. */
ZelBool ZelCncpServerMemberLeave(ZelCncpServerMember *m, ZelUint32 reason);
ZelBool ZelCncpServerMemberTerminate(ZelCncpServerMember *m);
/* The manager is going: the member ends without telling its listener, its subscribers end, and
   it holds nothing of the manager or its stack any more. A reference kept past the manager can
   still be asked and released; what would reach the peer fails. */
void ZelCncpServerMemberDetach_(ZelCncpServerMember *m);
/* The notify operations need the joined state and the package's subscriber; false otherwise or
   when the document cannot be built. */
ZelBool ZelCncpServerMemberNotifyRoster(ZelCncpServerMember *m, void *context, const ZelVector_ZelMemberInfo *members);
ZelBool ZelCncpServerMemberNotifyRosterChange(ZelCncpServerMember *m, void *context, const ZelVector_ZelMemberInfo *joined,
                                              const ZelVector_ZelMemberInfo *updated, const ZelVector_ZelMemberInfo *left);
ZelBool ZelCncpServerMemberNotifySelectedParticipants(ZelCncpServerMember *m, void *context, const ZelVector_ZelMemberInfo *selected);
ZelBool ZelCncpServerMemberNotifyMeshChange(ZelCncpServerMember *m, void *context, const ZelVector_ZelMeshInfo *added,
                                            const ZelVector_ZelMeshInfo *updated, const ZelVector_ZelString *removed);
const ZelString *ZelCncpServerMemberGetText(ZelCncpServerMember *m);
/* NULL when empty. */
const ZelString *ZelCncpServerMemberGetSession(ZelCncpServerMember *m);
const ZelString *ZelCncpServerMemberGetDisplayText(ZelCncpServerMember *m);
const ZelString *ZelCncpServerMemberGetMeshId(ZelCncpServerMember *m);
const ZelString *ZelCncpServerMemberGetLocalConferenceId(ZelCncpServerMember *m);
ZelBool ZelCncpServerMemberSendGenericData(ZelCncpServerMember *m, const char *source, const char *destination, const char *protocol,
                                           const char *content);
ZelUint32 ZelCncpServerMemberGetGhostMode(ZelCncpServerMember *m);
ZelBool ZelCncpServerMemberGetRecording(ZelCncpServerMember *m);
ZelBool ZelCncpServerMemberGetHidden(ZelCncpServerMember *m);
ZelBool ZelCncpServerMemberGetSelectable(ZelCncpServerMember *m);
void ZelCncpServerMemberSetUseIdAsText(ZelCncpServerMember *m);
/* A conference package subscription of the member's peer was accepted: the subscriber takes the
   package's place and gets the first, full document. */
void ZelCncpServerMemberAttachParticipantSubscriber(ZelCncpServerMember *m, ZelCncpServerSubscriber *s);
void ZelCncpServerMemberAttachSelectedParticipantSubscriber(ZelCncpServerMember *m, ZelCncpServerSubscriber *s);
void ZelCncpServerMemberAttachMeshSubscriber(ZelCncpServerMember *m, ZelCncpServerSubscriber *s);

/* ---- manager side -------------------------------------------------------------------------- */

/* Registers the member under its peer's remote URI, with a reference of its own. */
ZelBool ZelCncpManagerInsertMember(ZelCncpManager *manager, ZelCncpServerMember *member);
void ZelCncpManagerRemoveMember(ZelCncpManager *manager, ZelCncpServerMember *member);
/* The first member of that peer whose conference is memberText, with a reference; NULL when none. */
ZelCncpServerMember *ZelCncpManagerFindMember(ZelCncpManager *manager, const char *remoteUri, const char *memberText);
/* 7 when no join listener is set. */
void ZelCncpManagerAskJoinListener(ZelCncpManager *manager, ZelCncpServerMember *member, ZelCncpServerMemberListener **memberListener,
                                   const char *conference, ZelUint32 *answer);
void ZelCncpManagerAskSubscriptionListener(ZelCncpManager *manager, ZelCncpServerSubscriber *subscriber,
                                           const ZelCncpSubscribeListener **used, const ZelString *subscriberText, const char *package,
                                           const ZelCncpSubscribe *subscribe, ZelUint32 *answer);
void ZelCncpManagerAskConferenceListener(ZelCncpManager *manager, ZelCncpServerConference *conference,
                                         const ZelCncpConferenceListener **used, void **owner, ZelConferenceDescription *description,
                                         ZelUint32 *answer);


#ifdef __cplusplus
}
#endif

#endif
