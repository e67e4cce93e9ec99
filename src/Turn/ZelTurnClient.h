// ZelTurnClient: relayed transport addresses from TURN servers. One client runs on one local
// transport socket through a STUN endpoint of its own and carries any number of allocations;
// allocations that talk to the same server share a destination, which holds the server address
// and the credentials. Every object is a shared handle; lists hold weak references, so that only
// owners keep objects alive. The owner learns every result of an allocation through its listener
// table, always called without any of the TURN locks held.
//
// Credentials: the first request of an allocation goes without them; a 401 names the realm
// (long-term credentials, key MD5(username:realm:password)) or not (short-term, key = password)
// and brings the nonce; the request is then sent again, signed. A 401 that the current
// credentials cannot answer raises CredentialsRequired; new credentials through
// UpdateAllocationCredentials resend what waits for them. A 438 is retried only with a nonce that
// differs from the one the rejected request carried, at most three times in a row per request.
//
// A UDP allocation reaches its peers through channels; a TCP allocation through relay
// connections, each carried by a data connection of its own to the server which, once bound,
// carries the peer's bytes unframed. Connections a peer opens to the relayed address are offered
// to the owner only once bound.
#ifndef ZEL_TURN_CLIENT_H
#define ZEL_TURN_CLIENT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "Os/ZelTimer.h"
#include "Transport/ZelIpAddress.h"
#include "Transport/ZelSocketAddress.h"
#include "Transport/ZelStreamFramer.h"
#include "Transport/ZelTransport.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The "ZelTurn" log category; -1 (nothing logged) until the TURN module registers it. */
extern ZelInt zelTurnLogCategory;

/* "Tesmo SDK TURN Client " and the library version; NULL (length 0) outside the module. */
const char *ZelTurnGetSoftware(ZelSizeT *length);

typedef enum ZelTurnClientState {
    ZEL_TURNCLIENTSTATE_Idle = 0,
    ZEL_TURNCLIENTSTATE_Starting = 1,
    ZEL_TURNCLIENTSTATE_Started = 2, /* also when the endpoint's start finished with failure */
    ZEL_TURNCLIENTSTATE_Stopped = 3,
} ZelTurnClientState;

typedef enum ZelTurnAllocationState {
    ZEL_TURNALLOCATIONSTATE_Idle = 0,
    ZEL_TURNALLOCATIONSTATE_WaitingForClient = 1,
    ZEL_TURNALLOCATIONSTATE_WaitingForPair = 2,
    ZEL_TURNALLOCATIONSTATE_Allocating = 3,
    ZEL_TURNALLOCATIONSTATE_WaitingForCredentials = 4,
    ZEL_TURNALLOCATIONSTATE_Allocated = 5,
    ZEL_TURNALLOCATIONSTATE_Stopping = 6,
    ZEL_TURNALLOCATIONSTATE_Closed = 7,
} ZelTurnAllocationState;

typedef enum ZelTurnCredentialType {
    ZEL_TURNCREDENTIALTYPE_None = 0,
    ZEL_TURNCREDENTIALTYPE_ShortTerm = 1,
    ZEL_TURNCREDENTIALTYPE_LongTerm = 2,
} ZelTurnCredentialType;

/* Handles: each holds one strong reference; Destruct releases it. */
typedef struct ZelTurnClient {
    ZelSharedPtr core;
} ZelTurnClient;
typedef struct ZelTurnDestination {
    ZelSharedPtr core;
} ZelTurnDestination;
typedef struct ZelTurnAllocation {
    ZelSharedPtr core;
} ZelTurnAllocation;

/* A peer's permission in its allocation. */
typedef enum ZelTurnPermissionState {
    ZEL_TURNPERMISSIONSTATE_Pending = 0,          /* wanted by the owner, not yet sent */
    ZEL_TURNPERMISSIONSTATE_Requested = 1,        /* carried by the outstanding CreatePermission */
    ZEL_TURNPERMISSIONSTATE_ChannelPending = 2,   /* held only by channels whose first ChannelBind is outstanding */
    ZEL_TURNPERMISSIONSTATE_Installed = 3,        /* installed by a CreatePermission */
    ZEL_TURNPERMISSIONSTATE_ChannelInstalled = 4, /* installed by a ChannelBind */
} ZelTurnPermissionState;

typedef enum ZelTurnChannelState {
    ZEL_TURNCHANNELSTATE_Waiting = 0, /* made before the allocation was established; nothing sent */
    ZEL_TURNCHANNELSTATE_Binding = 1, /* first ChannelBind outstanding */
    ZEL_TURNCHANNELSTATE_Bound = 2,   /* a ChannelBind succeeded; refreshed every 240 s */
    ZEL_TURNCHANNELSTATE_Stopped = 3,
} ZelTurnChannelState;

/* A channel binding of one peer on a UDP allocation; the handle holds one strong reference. */
typedef struct ZelTurnChannel {
    ZelSharedPtr core;
} ZelTurnChannel;
/* A TCP connection that the server relays to one peer of a TCP allocation. */
typedef enum ZelTurnConnectionState {
    ZEL_TURNCONNECTIONSTATE_Waiting = 0,    /* made before the allocation was established */
    ZEL_TURNCONNECTIONSTATE_Requesting = 1, /* Connect outstanding */
    ZEL_TURNCONNECTIONSTATE_Connecting = 2, /* connection id known; data connection being opened */
    ZEL_TURNCONNECTIONSTATE_Binding = 3,    /* ConnectionBind outstanding on the data connection */
    ZEL_TURNCONNECTIONSTATE_Connected = 4,  /* bound: the data connection carries the peer's bytes */
    ZEL_TURNCONNECTIONSTATE_Stopped = 5,
} ZelTurnConnectionState;
typedef struct ZelTurnConnection {
    ZelSharedPtr core;
} ZelTurnConnection;
typedef struct ZelTurnAllocationListenerPlugIn ZelTurnAllocationListenerPlugIn;

/* Statuses are a STUN error code of a refused request (0 when the response carried none) or a
   ZelSocketStatus: 13 when a request ended without a response, 17 when the allocation was
   stopped or dropped, 28 otherwise. */
typedef void (*ZelTurnStartCompleteFn)(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *a, ZelBool success,
                                       ZelInt status);
/* realm is "" when the server named none. */
typedef void (*ZelTurnCredentialsRequiredFn)(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *a,
                                             ZelTurnDestination *destination, const char *realm);
typedef void (*ZelTurnClosedFn)(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *a, ZelInt status);
/* The addresses that the CreatePermission newly requested; the vector is the caller's. */
typedef void (*ZelTurnPermissionCreatedFn)(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *a,
                                           const ZelVector_ZelIpAddress *addresses, ZelBool success);
typedef void (*ZelTurnChannelConnectCompleteFn)(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *a,
                                                ZelTurnChannel *channel, ZelBool success, ZelInt status);
typedef void (*ZelTurnChannelClosedFn)(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *a, ZelTurnChannel *channel,
                                       ZelInt status);
typedef void (*ZelTurnDataReceivedFn)(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *a, const ZelUint8 *data,
                                      ZelUint length, ZelTurnChannel *channel, const ZelSocketAddress *peer, void *extra);
typedef void *(*ZelTurnNewConnectionFn)(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *a,
                                        ZelTurnConnection *connection);
typedef void (*ZelTurnConnectionConnectCompleteFn)(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *a,
                                                   ZelTurnConnection *connection, ZelBool success, ZelInt status);
typedef void (*ZelTurnConnectionClosedFn)(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *a,
                                          ZelTurnConnection *connection, ZelInt status);
typedef void (*ZelTurnConnectionDataReceivedFn)(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *a,
                                                const ZelUint8 *data, ZelUint length, ZelTurnConnection *connection);

/* The owner's table: a UDP allocation needs slots 4 to 6, a TCP one slots 7 to 10; slots 0 to 3
   are always called. */
struct ZelTurnAllocationListenerPlugIn {
    ZelTurnStartCompleteFn StartComplete;
    ZelTurnCredentialsRequiredFn CredentialsRequired;
    ZelTurnClosedFn Closed;
    ZelTurnPermissionCreatedFn PermissionCreated;
    ZelTurnChannelConnectCompleteFn ChannelConnectComplete;
    ZelTurnChannelClosedFn ChannelClosed;
    ZelTurnDataReceivedFn DataReceived;
    ZelTurnNewConnectionFn NewConnection;
    ZelTurnConnectionConnectCompleteFn ConnectionConnectComplete;
    ZelTurnConnectionClosedFn ConnectionClosed;
    ZelTurnConnectionDataReceivedFn ConnectionDataReceived;
};

ZelTurnAllocationListenerPlugIn *ZelTurnAllocationListenerPlugInConstruct(
    ZelTurnAllocationListenerPlugIn *l, ZelTurnStartCompleteFn startComplete,
    ZelTurnCredentialsRequiredFn credentialsRequired, ZelTurnClosedFn closed, ZelTurnPermissionCreatedFn permissionCreated,
    ZelTurnChannelConnectCompleteFn channelConnectComplete, ZelTurnChannelClosedFn channelClosed,
    ZelTurnDataReceivedFn dataReceived, ZelTurnNewConnectionFn newConnection,
    ZelTurnConnectionConnectCompleteFn connectionConnectComplete, ZelTurnConnectionClosedFn connectionClosed,
    ZelTurnConnectionDataReceivedFn connectionDataReceived);

/* ---- client ---- */
/* NULL, nothing left behind, when a part cannot be made. The socket stays the caller's. */
ZelTurnClient *ZelTurnClientConstruct(ZelTurnClient *client, ZelTransport *transport, ZelTransportSocket *socket,
                                      ZelTimerManager *timerManager, void *userData, ZelAllocator *allocator);
/* Releases this handle; the last one stops the client and its endpoint. */
void ZelTurnClientDestruct(ZelTurnClient *client);
/* Status 28 first, then 0 or the endpoint's. False for a client that is not Idle. */
ZelBool ZelTurnClientStart(ZelTurnClient *client, ZelSocketStatus *status);
/* Closes every allocation (StartComplete(false, 17) or Closed(17)) and stops the endpoint. */
ZelBool ZelTurnClientStop(ZelTurnClient *client);
ZelTurnClientState ZelTurnClientGetState(const ZelTurnClient *client);
void *ZelTurnClientGetUserData(const ZelTurnClient *client);

/* ---- destination ---- */
ZelTurnDestination *ZelTurnDestinationConstruct(ZelTurnDestination *destination,
                                                const struct ZelTransportAddress *server, ZelAllocator *allocator);
ZelTurnDestination *ZelTurnDestinationConstructCopy(ZelTurnDestination *destination, const ZelTurnDestination *source);
void ZelTurnDestinationDestruct(ZelTurnDestination *destination);
/* Same strings again: nothing changes. Allocations waiting for credentials send their Allocate. */
ZelBool UpdateAllocationCredentials(ZelTurnDestination *destination, const char *username, const char *password);
ZelTurnCredentialType ZelTurnDestinationGetCredentialType(const ZelTurnDestination *destination);
/* The server address the destination was made for; it lives as long as the destination. */
const struct ZelTransportAddress *ZelTurnDestinationGetServer(const ZelTurnDestination *destination);

/* ---- allocation ---- */
/* family 1 (IPv4) or 2 (IPv6); protocol 17 (UDP) or 6 (TCP). NULL on a check or memory failure. */
ZelTurnAllocation *ZelTurnAllocationConstruct(ZelTurnAllocation *allocation, ZelTurnClient *client, ZelUint8 family,
                                              ZelUint8 protocol, ZelBool portPair, ZelTurnAllocation *otherAllocation,
                                              ZelTurnDestination *destination, ZelTurnAllocationListenerPlugIn *listener);
ZelTurnAllocation *ZelTurnAllocationConstructCopy(ZelTurnAllocation *allocation, const ZelTurnAllocation *source);
/* Releases this handle; the last one raises no listener call. */
void ZelTurnAllocationDestruct(ZelTurnAllocation *allocation);
ZelBool ZelTurnAllocationStart(ZelTurnAllocation *allocation, ZelSocketStatus *status);
/* Deallocates (Refresh with LIFETIME 0) when the allocation is established or being established. */
void ZelTurnAllocationStop(ZelTurnAllocation *allocation);
/* Drops the allocation at once, sending nothing; no handler runs after it returns. */
void ZelTurnAllocationStopNow(ZelTurnAllocation *allocation);
ZelTurnAllocationState ZelTurnAllocationGetState(const ZelTurnAllocation *allocation);
/* Asks the server to permit the peers (ports play no part). One CreatePermission carries every
   wanted and installed permission of the allocation and is sent again 240 s after each success;
   what is added while one is outstanding, or before the allocation is established, waits for the
   next. False for a stopping or closed allocation, or when memory fails (nothing is then added). */
ZelBool ZelTurnAllocationAddPermissions(ZelTurnAllocation *allocation, const ZelVector_ZelIpAddress *addresses);
/* The state of the peer's permission; false when the allocation holds none for it. */
ZelBool ZelTurnAllocationGetPermissionState(const ZelTurnAllocation *allocation, const ZelIpAddress *peer,
                                            ZelTurnPermissionState *state);
/* The relayed or mapped address; false while the server has not given one. */
ZelBool ZelTurnAllocationGetRelayedAddress(const ZelTurnAllocation *allocation, ZelSocketAddress *address);
ZelBool ZelTurnAllocationGetMappedAddress(const ZelTurnAllocation *allocation, ZelSocketAddress *address);
/* The lifetime the server granted, in nanoseconds; ZEL_TIME_INFINITE before. */
ZelTime ZelTurnAllocationGetLifetime(const ZelTurnAllocation *allocation);
/* When the refresh timer next fires (monotonic), or ZEL_TIME_INFINITE when it is not running. */
ZelTime ZelTurnAllocationGetRefreshTime(const ZelTurnAllocation *allocation);

/* ---- channels ---- */
/* The peer's channel on the allocation: an existing live one (whatever its state; userData then
   ignored) or a new one, bound at once when the allocation is established, else when it becomes
   so. Numbers run from 0x4000 and are never reused. NULL on a TCP allocation, a stopping or
   closed one, when the numbers are spent, or when memory or the first send fails. */
ZelTurnChannel *ZelTurnChannelConstruct(ZelTurnChannel *channel, ZelTurnAllocation *allocation, const ZelSocketAddress *peer,
                                        void *userData);
ZelTurnChannel *ZelTurnChannelConstructCopy(ZelTurnChannel *channel, const ZelTurnChannel *source);
void ZelTurnChannelDestruct(ZelTurnChannel *channel);
/* One ChannelData message of the buffers together (at most 65535 bytes), in any state but
   Stopped; the payload is not copied. */
ZelBool ZelTurnChannelSendMsg(ZelTurnChannel *channel, const ZelGatherBuffer *buffers, ZelUint count);
/* Stops the channel without a listener call; its number is no longer served. */
ZelBool ZelTurnChannelStop(ZelTurnChannel *channel);
ZelTurnChannelState ZelTurnChannelGetState(const ZelTurnChannel *channel);
ZelUint16 ZelTurnChannelGetNumber(const ZelTurnChannel *channel);
void *ZelTurnChannelGetUserData(const ZelTurnChannel *channel);
/* A new owner's object for the channel's listener calls (NULL: none). */
void ZelTurnChannelSetUserData(ZelTurnChannel *channel, void *userData);
/* The peer that the channel relays to. */
void ZelTurnChannelGetPeer(const ZelTurnChannel *channel, ZelSocketAddress *peer);

/* Calls fn with the transport connection that carries the allocation to its server, under the
   allocation's lock; false without calling when there is none. */
ZelBool ZelTurnAllocationWithServerConnection(const ZelTurnAllocation *allocation,
                                              ZelBool (*fn)(ZelTransportConnection *connection, void *data), void *data);

/* ---- TCP relay connections ---- */
/* A connection to the peer through a TCP allocation: Connect is sent at once when the allocation
   is established, else when it becomes so; then a data connection to the server is opened and
   bound (ConnectionBind), after which it carries the peer's bytes unframed. NULL on a UDP
   allocation, a stopping or closed one, or when memory or the first send fails. */
ZelTurnConnection *ZelTurnConnectionConstruct(ZelTurnConnection *connection, ZelTurnAllocation *allocation,
                                              const ZelSocketAddress *peer, void *userData);
ZelTurnConnection *ZelTurnConnectionConstructCopy(ZelTurnConnection *connection, const ZelTurnConnection *source);
void ZelTurnConnectionDestruct(ZelTurnConnection *connection);
/* The buffers as they are, on a Connected connection only (refused and logged otherwise). */
ZelBool ZelTurnConnectionSendMsg(ZelTurnConnection *connection, const ZelGatherBuffer *buffers, ZelUint count);
/* Stops the connection without a listener call and closes its data connection. */
ZelBool ZelTurnConnectionStop(ZelTurnConnection *connection);
ZelTurnConnectionState ZelTurnConnectionGetState(const ZelTurnConnection *connection);
/* Whether the allocation holds a connection to the peer that is not stopped. */
ZelBool ZelTurnAllocationHasConnectionTo(const ZelTurnAllocation *allocation, const ZelSocketAddress *peer);
ZelUint32 ZelTurnConnectionGetId(const ZelTurnConnection *connection); /* 0xFFFFFFFF until known */
void ZelTurnConnectionGetPeer(const ZelTurnConnection *connection, ZelSocketAddress *peer);
void *ZelTurnConnectionGetUserData(const ZelTurnConnection *connection);
/* Calls fn with the transport connection under the data connection, under the allocation's
   lock; false without calling when there is none. */
ZelBool ZelTurnConnectionWithDataConnection(const ZelTurnConnection *connection,
                                            ZelBool (*fn)(ZelTransportConnection *connection, void *data), void *data);

/* The refresh delay for a granted lifetime (ns): half of it up to 120 s, else 60 s less. */
ZelTime ZelTurnRefreshDelay(ZelTime lifetime);

/* ---- module ---- */
ZelBool ZelTurnInitialize(void);
void ZelTurnUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
