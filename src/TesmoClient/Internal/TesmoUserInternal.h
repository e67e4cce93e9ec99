// The user's record and the calls that the endpoint, rooms and calls make on it. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_USER_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_USER_INTERNAL_H

#include <atomic>

#include "Client/ZelUser.h"
#include "Os/ZelMutex.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "TesmoClient/Internal/TesmoContact.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "TesmoClient/Internal/TesmoUserHandle.h"
#include "TesmoClient/TesmoUser.h"
#include "Transport/ZelNetworkInterface.h"

struct TesmoUserContactSlots {
    TesmoUserOnUpdateSelf onUpdateSelf;
    TesmoUserOnUpdateRosterContact onUpdateRosterContact;
    TesmoUserOnRemoveRosterContact onRemoveRosterContact;
};
struct TesmoUserCallSlots {
    TesmoUserOnCallCreatedByInvite onCallCreatedByInvite;
};
struct TesmoUserRoomSlots {
    TesmoUserOnRoomCreatedByInvite onRoomCreatedByInvite;
};

/* The members that exist so far, in their order; the login and search callbacks, the signalling
   services and their component properties, the provisional rooms and the latency test come with
   the login, search and room-creation parts that use them. */
struct TesmoUserImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    TesmoEndpoint endpoint; /* strong */
    ZelAllocator *allocator;
    void *userData;
    tesmo::ListenerGroup<TesmoUserContactSlots> contactListeners;
    tesmo::ListenerGroup<TesmoUserCallSlots> callListeners;
    tesmo::ListenerGroup<TesmoUserRoomSlots> roomListeners;
    ZelSharedPtr transportSet; /* strong: the library-wide set */
    TesmoTlsSettings signalingTlsSettings; /* both option flags set */
    TesmoTlsSettings mediaTlsSettings;     /* both option flags clear */
    std::atomic<bool> secure;              /* set by each completed login; SRTP for media when set */
    SrtpPlugIn srtpPlugIn;
    ZelString signalingKind; /* "soap", "xmpp" or empty */
    ZelString userId;
    ZelString host;
    ZelInt port;
    ZelUser clientUser;
    ZelBool clientUserPresent;
    ZelMutex clientUserMutex; /* recursive: calls into the client user */
    ZelMutex registryMutex;   /* recursive: the room and call maps */
    ZelUnordered_ZelString__TesmoWeakObject calls;
    ZelUnordered_ZelString__TesmoWeakObject rooms;
    ZelMutex contactsMutex; /* recursive */
    TesmoContactMap contacts;
    ZelInt32 loginState;
    ZelBool tenantLogin;
    ZelString applicationName; /* "Default App Name v1" */
    ZelString webProxyAddress, webProxyUserName, webProxyPassword;
};

/* Destroys the client user now (once; the connector calls it before it lets the user go). */
void TesmoUserTerminate(TesmoUser *user);
ZelUser *TesmoUserGetClientUser(const TesmoUser *user);
const TesmoUserHandle *TesmoUserGetHandle(const TesmoUser *user);
/* Whether media connections carry SRTP suites; a completed login sets it. */
void TesmoUserSetSecure_(TesmoUser *user, ZelBool secure);

/* The registry of the rooms and calls made from or to the user, by id, each held weakly. */
void TesmoUserOnCallAdded(TesmoUser *user, const ZelSharedPtr *call, const ZelString *callId);
void TesmoUserRemoveCall_(TesmoUser *user, const ZelString *callId);
/* Appends a strong handle of every call (room) still alive; entries being destroyed are skipped.
   The vector's elements are strong handles the caller releases. */
void TesmoUserGetCalls(TesmoUser *user, ZelVector_TesmoObjectHandle *calls);
/* A room already under the id is reported removed to the endpoint and replaced; the new room is
   reported added after the registry is unlocked. */
void TesmoUserAddRoom_(TesmoUser *user, const ZelSharedPtr *room, const ZelString *roomId);
/* Only when the id's entry holds this very room. */
void TesmoUserRemoveRoom_(TesmoUser *user, const ZelSharedPtr *room, const ZelString *roomId);
void TesmoUserGetRooms(TesmoUser *user, ZelVector_TesmoObjectHandle *rooms);

/* The user's video and audio media connections (interfaces NULL: the endpoint's media ones),
   handed to the client user; false on a NULL user or when a connection cannot be made. */
ZelBool TesmoUserSetMediaConnections(TesmoUser *user, const ZelVector_ZelNetworkInterface *interfaces);
/* The same two, with the system's header extensions, appended to connections (a room's; extra
   addresses of the room's proxy and TURN transports come with the room). */
ZelBool TesmoUserCreateRoomMediaConnections(TesmoUser *user, const ZelVector_ZelNetworkInterface *interfaces,
                                            ZelVector_ZelConnection *connections);
/* interfaces reordered: the ones that are up of the wired, then WiFi, then cellular kind, each in
   list order, then all others in list order. False when memory runs out (unchanged). */
ZelBool TesmoUserOrderMediaInterfaces_(ZelVector_ZelNetworkInterface *interfaces);

#endif
