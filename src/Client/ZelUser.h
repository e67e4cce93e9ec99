// The client user: logs in and out through one signalling service, follows its login in four
// states, turns the service's events into the application's callbacks, and keeps the settings
// every room and call of the user hands to its media (ICE, STUN server, codecs, connection
// descriptions, resource-manager parameters, identities, timers, media crypto). Embedded in its
// owner; one recursive mutex guards it, and no callback runs with it held.
#ifndef ZEL_CLIENT_USER_H
#define ZEL_CLIENT_USER_H

#include "Client/ZelClientMediaSession.h"
#include "Client/ZelCodecRegistry.h"
#include "Client/ZelResourceManager.h"
#include "MediaTransport/ZelConnection.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTimer.h"
#include "Rtp/ZelRtpSession.h"
#include "Signaling/ZelIdentity.h"
#include "Signaling/ZelSignalingService.h"
#include "Transport/ZelNetworkInterfaceManager.h"
#include "Utils/ZelLocation.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelUserState {
    ZEL_USERSTATE_Idle = 0,
    ZEL_USERSTATE_LoggingIn = 1,
    ZEL_USERSTATE_LoggedIn = 2,
    ZEL_USERSTATE_LoggingOut = 3
} ZelUserState;

typedef struct ZelUser ZelUser;

/* The slots the rooms and calls raise; each raiser casts to its own signature. */
typedef void (*ZelUserRaisedCallback)(void);

/* Every slot may be NULL; each receives the user first and userData last. */
typedef struct ZelUserCallbacks {
    void (*loginComplete)(ZelUser *user, ZelInt result, ZelBool secure, uintptr_t userData);                 /* 0 */
    void (*logoutComplete)(ZelUser *user, ZelInt reason, uintptr_t userData);                                /* 1 */
    void (*credentialsReceived)(ZelUser *user, const ZelSignalingCredentials *credentials, uintptr_t userData); /* 2 */
    void (*signalingWatchdogExpired)(ZelUser *user, uintptr_t userData);                                     /* 3 */
    void (*rosterContactUpdated)(ZelUser *user, const ZelContact *contact, uintptr_t userData);              /* 4 */
    void (*rosterContactRemoved)(ZelUser *user, const ZelString *contactId, uintptr_t userData);             /* 5 */
    void (*auxiliaryEvent1)(ZelUser *user, uintptr_t a, uintptr_t b, uintptr_t userData);                    /* 6 */
    void (*auxiliaryEvent2)(ZelUser *user, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t userData);       /* 7 */
    void (*feccCommandReceived)(ZelUser *user, const void *command, uintptr_t userData);                     /* 8 */
    void (*inviteToCall)(ZelUser *user, const void *call, uintptr_t userData);                               /* 9 */
    void (*inviteToRoom)(ZelUser *user, const void *room, uintptr_t a, uintptr_t b, uintptr_t c,
                         uintptr_t userData);                                                               /* 10 */
    ZelUserRaisedCallback callAnswered;                 /* 11 */
    ZelUserRaisedCallback callEnded;                    /* 12 */
    ZelUserRaisedCallback callWatchdogExpired;          /* 13 */
    ZelUserRaisedCallback peerCreated;                  /* 14 */
    ZelUserRaisedCallback peerUpdated;                  /* 15 */
    ZelUserRaisedCallback peerDestroyed;                /* 16 */
    ZelUserRaisedCallback callLocalSourceShowRequested; /* 17 */
    ZelUserRaisedCallback callLocalSourceHideRequested; /* 18 */
    ZelUserRaisedCallback peerSourceAdded;              /* 19 */
    ZelUserRaisedCallback peerSourceUpdated;            /* 20 */
    ZelUserRaisedCallback peerSourceRemoved;            /* 21 */
    ZelUserRaisedCallback peerMediaReceived;            /* 22 */
    ZelUserRaisedCallback roomCreated;                  /* 23 */
    ZelUserRaisedCallback roomEntered;                  /* 24 */
    ZelUserRaisedCallback roomEnterFailed;              /* 25 */
    ZelUserRaisedCallback roomExited;                   /* 26 */
    ZelUserRaisedCallback reflectorAcquired;            /* 27 */
    ZelUserRaisedCallback mediaEnabled;                 /* 28 */
    ZelUserRaisedCallback mediaEnableFailed;            /* 29 */
    ZelUserRaisedCallback mediaDisabled;                /* 30 */
    ZelUserRaisedCallback watchdogExpired;              /* 31 */
    ZelUserRaisedCallback localSourceShow;              /* 32 */
    ZelUserRaisedCallback localSourceHide;              /* 33 */
    ZelUserRaisedCallback participantAdded;             /* 34 */
    ZelUserRaisedCallback participantUpdated;           /* 35 */
    ZelUserRaisedCallback participantRemoved;           /* 36 */
    ZelUserRaisedCallback participantStatus;            /* 37 */
    ZelUserRaisedCallback selectedParticipantsChanged;  /* 38 */
    ZelUserRaisedCallback loudestParticipantChanged;    /* 39 */
    ZelUserRaisedCallback remoteMediaEnable;            /* 40 */
    ZelUserRaisedCallback remoteMediaDisable;           /* 41 */
    ZelUserRaisedCallback participantFlagsChanged;      /* 42 */
    ZelUserRaisedCallback remoteSourceAdded;            /* 43 */
    ZelUserRaisedCallback remoteSourceUpdated;          /* 44 */
    ZelUserRaisedCallback remoteSourceRemoved;          /* 45 */
    ZelUserRaisedCallback mediaReceived;                /* 46 */
    ZelUserRaisedCallback subjectChanged;               /* 47 */
    ZelUserRaisedCallback messageReceived;              /* 48 */
    ZelUserRaisedCallback messageAcknowledged;          /* 49 */
    ZelUserRaisedCallback messageTypingIndication;      /* 50 */
    ZelUserRaisedCallback codecListReceived;            /* 51 */
    ZelUserRaisedCallback encoderCreated;               /* 52 */
    ZelUserRaisedCallback encoderDestroyed;             /* 53 */
    ZelUserRaisedCallback decoderCreated;               /* 54 */
    ZelUserRaisedCallback decoderDestroyed;             /* 55 */
    void (*networkInterfacesChanged)(ZelUser *user, const ZelVector_ZelNetworkInterface *interfaces,
                                     uintptr_t userData);                                                    /* 56 */
    void (*connectionStatusChanged)(ZelUser *user, ZelInt reason, uintptr_t userData);                       /* 57 */
} ZelUserCallbacks;

struct ZelUser {
    ZelSignalingConnectionListener connectionListener;
    ZelContactManagementListener contactListener;
    ZelSignalingAuxiliaryListener auxiliaryListener;
    ZelSignalingFeccListener feccListener;
    ZelSignalingIncomingCallListener callListener;
    ZelSignalingRoomInvitationListener roomInvitationListener;
    ZelMutex mutex; /* recursive; guards every field below */
    ZelUserState state;
    ZelSignalingService *service; /* while not idle, with the login's use reference */
    ZelString displayName;
    ZelLocation location;
    ZelBool hasLocation;
    ZelVector_ZelIdentity identities;
    ZelString stunServer; /* empty: none */
    ZelCodecRegistry codecRegistry;
    ZelNetworkInterfaceManager networkInterfaceManager;
    ZelVector_ZelConnection mediaConnections;
    ZelBool iceEnabled;
    ZelResourceManagerParameters mediaParameters;
    ZelUserCallbacks callbacks;
    ZelTimerManager *timerManager;
    ZelCryptoPlugIn *cryptoPlugIn; /* handed to every media session; NULL: no SRTP */
    uintptr_t userData;
    ZelAllocator *allocator;
    /* A Login or Logout the connection refused is dropping its listeners, outside the mutex: a
       plug-in calls listeners under the lock its SetListener takes, so dropping them under the
       user's mutex from the application's thread would take the two locks in the other order. */
    ZelBool endingLogin;
    ZelBool loginFlag; /* the owner's login configuration flag; clear at construction */
    /* Completions still running after they dropped the listeners themselves (atomic; not under
       the mutex). Once dropped, a destruction no longer waits on the plug-in's listener lock, so
       it waits for this count instead. */
    ZelInt32 completionsAfterDrop;
    /* The client calls built on this user and not yet destroyed (atomic; not under the mutex):
       their media sessions use the user's registry, timers and crypto plug-in to their end. */
    ZelInt32 liveCalls;
};

/* parameters may be NULL (the defaults); a block the resource manager cannot run on is refused.
   NULL, nothing held, on failure. */
ZelUser *ZelUserConstruct(ZelUser *user, ZelTimerManager *timerManager, ZelCryptoPlugIn *cryptoPlugIn,
                          const ZelResourceManagerParameters *parameters, uintptr_t userData, ZelAllocator *allocator);
void ZelUserDestruct(ZelUser *user);
/* A client call's life on the user: counted from its construction to the end of its
   destruction. */
void ZelUserCallBuilt_(ZelUser *user);
void ZelUserCallDestroyed_(ZelUser *user);
/* Whether a client call of the user is still alive, and a wait until none is (never on a thread a
   call's destruction may wait for). */
ZelBool ZelUserHasLiveCalls_(const ZelUser *user);
void ZelUserWaitForCalls_(ZelUser *user);

/* 0 started (the outcome through loginComplete), 1 the user is not idle, else the connection's
   refusal (the user is idle again). */
ZelInt ZelUserLogin(ZelUser *user, ZelSignalingService *service);
/* 2 not logged in; else the connection's answer: 0 under way (logoutComplete follows), non-zero:
   idle again on return. */
ZelInt ZelUserLogout(ZelUser *user);
/* Ends the login in whatever state it is (logging in, logged in, logging out) without a
   completion: the connection is asked to log out (a stream still negotiating is closed), its
   listeners are dropped, the user is idle and the login's use of the service goes. For an owner
   that gave up on the login (a time limit, a cancel); the owner stops the service itself.
   False when the user was idle. */
ZelBool ZelUserAbandonLogin_(ZelUser *user);
ZelUserState ZelUserGetState(ZelUser *user);

/* Settings. */
/* The owner's login configuration flag, set under the mutex. */
void ZelUserSetLoginFlag(ZelUser *user, ZelBool value);
ZelBool ZelUserGetLoginFlag(ZelUser *user);
ZelBool ZelUserSetDisplayName(ZelUser *user, const char *name);
void ZelUserSetIceEnabled(ZelUser *user, ZelBool value);
/* The STUN server of the media sessions made after the call: "host", "host:port" or
   "[v6]:port" (ZelClientMediaSessionSplitStunServer); NULL or "" sets none. False, the setting
   unchanged, for a text that does not split or when memory runs out. */
ZelBool ZelUserSetStunServer(ZelUser *user, const char *server);
void ZelUserClearMediaConnections(ZelUser *user);
/* Appends a resolved copy: only RTP connections with feedback are taken; components without
   candidate addresses get the host addresses of the interfaces that are up and not loopback (UDP
   ones, then TCP ones); the system's header extensions and feedback kinds are added. False,
   the list unchanged, on any failure. */
ZelBool ZelUserSetMediaConnections(ZelUser *user, const ZelConnection *connection);
/* False when memory runs out (the list unchanged). */
ZelBool ZelUserAddIdentity(ZelUser *user, const char *name, const char *version);
ZelLocation *ZelUserGetLocation(ZelUser *user, ZelLocation *out);

/* Forwards to the service; each only while logged in (false or NULL otherwise, nothing called). */
ZelBool ZelUserUpdatePresence(ZelUser *user, const void *presence);
ZelBool ZelUserAllowSubscriber(ZelUser *user, const ZelString *subscriber);
ZelBool ZelUserBlockSubscriber(ZelUser *user, const ZelString *subscriber);
ZelBool ZelUserAddRosterContact(ZelUser *user, const ZelContact *contact);
ZelBool ZelUserRemoveRosterContact(ZelUser *user, const ZelContact *contact);
/* Results 0 to 4 reach the callback unchanged, others as 3. */
typedef void (*ZelUserGetContactCallback)(ZelUser *user, const ZelContact *contact, ZelInt result, void *data);
ZelBool ZelUserGetContact(ZelUser *user, const ZelString *contactId, ZelUserGetContactCallback callback, void *data);
ZelBool ZelUserSearchUsers(ZelUser *user, const ZelSearchQuery *query, ZelUint32 start, ZelUint32 count);
ZelBool ZelUserSendSearchRequest(ZelUser *user, const ZelAdvancedSearchQuery *query, ZelUint32 start, ZelUint32 count);

/* Signalling objects of rooms and calls, each with one use reference for the caller; the room is
   given the user's display name and identities. */
ZelRoomMembership *ZelUserCreateRoom(ZelUser *user, const ZelString *roomName, const ZelRoomProperties *properties,
                                     const ZelString *roomService);
ZelRoomMembership *ZelUserGetRoom(ZelUser *user, const ZelString *roomId);
ZelSignalingSession *ZelUserCreateCallSession(ZelUser *user, const ZelString *peer);

/* Builds a room's or call's media session in place with the user's settings (ICE, STUN server,
   codecs, media crypto, timers): participant "localParticipantId", name "localDisplayName". NULL,
   nothing held, on failure. */
ZelClientMediaSession *ZelUserConstructMediaSession(ZelUser *user, ZelClientMediaSession *session, ZelBool rmFlag,
                                                    const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument,
                                                    void *ownerData);
/* Creates the session's connections from the user's descriptions and, only when that worked,
   starts their gathering; false when creation failed. */
ZelBool ZelUserCreateMediaConnections(ZelUser *user, ZelClientMediaSession *session);
/* The interfaces that are up and not loopback, in *out (the caller destroys it); NULL, nothing
   held, when the list cannot be read or copied. */
ZelVector_ZelNetworkInterface *ZelUserGetUsableInterfaces_(ZelUser *user, ZelVector_ZelNetworkInterface *out);

/* The listener operations the user registers with a service. */
void ZelUserOnLoginComplete(ZelSignalingConnectionListener *listener, ZelSignalingConnection *connection, ZelInt result);
void ZelUserOnLogoutComplete(ZelSignalingConnectionListener *listener, ZelSignalingConnection *connection, ZelInt reason);
void ZelUserOnCredentialsReceived(ZelSignalingConnectionListener *listener, ZelSignalingConnection *connection,
                                  const ZelSignalingCredentials *credentials);
void ZelUserOnSignalingWatchdogExpired(ZelSignalingConnectionListener *listener, ZelSignalingConnection *connection);
void ZelUserOnConnectionStatusChanged(ZelSignalingConnectionListener *listener, ZelSignalingConnection *connection,
                                      ZelInt reason);
void ZelUserOnContactsReceived(ZelContactManagementListener *listener, ZelContactManagement *contacts,
                               const ZelVector_ZelContact *received, const ZelVector_ZelString *removedIds);
void ZelUserOnContactUpdated(ZelContactManagementListener *listener, ZelContactManagement *contacts, const ZelContact *contact);
void ZelUserOnContactRemoved(ZelContactManagementListener *listener, ZelContactManagement *contacts,
                             const ZelString *contactId);
void ZelUserOnRosterContactAdded(ZelContactManagementListener *listener, ZelContactManagement *contacts,
                                 const ZelContact *contact, ZelBool success);
void ZelUserOnRosterContactRemovedResult(ZelContactManagementListener *listener, ZelContactManagement *contacts,
                                         const ZelContact *contact, ZelBool success);
void ZelUserOnAuxiliaryEvent1(ZelSignalingAuxiliaryListener *listener, uintptr_t a, uintptr_t b);
void ZelUserOnAuxiliaryEvent2(ZelSignalingAuxiliaryListener *listener, uintptr_t a, uintptr_t b, uintptr_t c);
void ZelUserOnFeccCommand(ZelSignalingFeccListener *listener, const void *command);
ZelInt ZelUserOnIncomingCall(ZelSignalingIncomingCallListener *listener, ZelSignalingSession *session);
void ZelUserOnRoomInvitation(ZelSignalingRoomInvitationListener *listener, ZelRoomMembership *room, uintptr_t a,
                             uintptr_t b, uintptr_t c);
void ZelUserOnNetworkInterfacesChanged_(ZelNetworkInterfaceManager *manager, const ZelVector_ZelNetworkInterface *interfaces,
                                        void *user);

/* Whether this thread is inside a report the client user is raising to its owner. The service
   that reports holds itself and its locks on this thread there, so an owner whose last handle
   goes inside the report must not finish a destruction that waits for that service here. */
ZelBool ZelUserIsRaisingOnThisThread_(void);

#ifdef __cplusplus
}
#endif

#endif
