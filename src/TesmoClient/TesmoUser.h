/* The user: the object through which an application signs in to a conferencing service and then
   searches, keeps contacts, creates rooms and receives calls. Every user belongs to one endpoint.
   C-compatible. */
#ifndef TESMO_CLIENT_TESMO_USER_H
#define TESMO_CLIENT_TESMO_USER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "TesmoClient/TesmoContact.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoError.h"
#include "TesmoClient/TesmoRoom.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelSharedPtr TesmoUser;
struct TesmoContact;

/* Contact events: the signed-in user's own record, a roster contact added or changed, a roster
   contact gone (by id). */
typedef void (*TesmoUserOnUpdateSelf)(TesmoUser *user, const struct TesmoContact *contact);
typedef void (*TesmoUserOnUpdateRosterContact)(TesmoUser *user, const struct TesmoContact *contact);
typedef void (*TesmoUserOnRemoveRosterContact)(TesmoUser *user, const ZelString *contactId);
/* A call or room that an invitation created; the handles are the new objects'. */
/* The invitations: the call or room made for it (lent for the call; copy the handle to keep it),
   the calling or inviting party's contact (lent, read through TesmoClient/TesmoContact.h; a
   caller the roster does not hold is named by the address the call came from; NULL when the
   invitation names none or memory runs out) and, for a room, the invitation's text (NULL without
   one). */
typedef void (*TesmoUserOnCallCreatedByInvite)(TesmoUser *user, const ZelSharedPtr *call, const struct TesmoContact *caller);
typedef void (*TesmoUserOnRoomCreatedByInvite)(TesmoUser *user, const ZelSharedPtr *room, const struct TesmoContact *inviter,
                                               const char *message);

/* Login state: 0 logged out, 1 logging in, then signed in, and reconnecting after the service
   lost touch. */
typedef enum TesmoUserState {
    TESMO_USERSTATE_LoggedOut = 0,
    TESMO_USERSTATE_LoggingIn = 1,
    TESMO_USERSTATE_LoggedIn = 2,
    TESMO_USERSTATE_Reconnecting = 3
} TesmoUserState;

typedef enum TesmoUserLoginResult {
    TESMO_USERLOGINRESULT_OK = 0,
    TESMO_USERLOGINRESULT_ConnectionFailed = 1,
    TESMO_USERLOGINRESULT_ConnectionLost = 2,
    TESMO_USERLOGINRESULT_ConnectionTimeout = 3,
    TESMO_USERLOGINRESULT_NoResponse = 4,
    TESMO_USERLOGINRESULT_Terminated = 5,
    TESMO_USERLOGINRESULT_InvalidUser = 6,
    TESMO_USERLOGINRESULT_InvalidPassword = 7,
    TESMO_USERLOGINRESULT_MiscAuthError = 8,
    TESMO_USERLOGINRESULT_Cancelled = 9,
    TESMO_USERLOGINRESULT_MiscError = 10,
    TESMO_USERLOGINRESULT_WebProxyAuthenticationRequired = 11
} TesmoUserLoginResult;

typedef enum TesmoUserLogoutReason {
    TESMO_USERLOGOUTREASON_LoggedOut = 0,
    TESMO_USERLOGOUTREASON_ConnectionLost = 1,
    TESMO_USERLOGOUTREASON_ConnectionTimeout = 2,
    TESMO_USERLOGOUTREASON_NoResponse = 3,
    TESMO_USERLOGOUTREASON_Terminated = 4,
    TESMO_USERLOGOUTREASON_MiscError = 5
} TesmoUserLogoutReason;

typedef enum TesmoUserConnectionStatusChangedReason {
    TESMO_USERCONNECTIONSTATUSCHANGEDREASON_OK = 0,
    TESMO_USERCONNECTIONSTATUSCHANGEDREASON_LostContactWithServer = 1,
    TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NoCommunicationWithServer = 2,
    TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NoValidNetworkInterfaces = 3,
    TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NetworkInterfaceChanged = 4,
    TESMO_USERCONNECTIONSTATUSCHANGEDREASON_MiscNetworkError = 5,
    TESMO_USERCONNECTIONSTATUSCHANGEDREASON_ConnectionError = 6
} TesmoUserConnectionStatusChangedReason;

typedef enum TesmoUserTokenType { TESMO_USERTOKENTYPE_RefreshToken = 0, TESMO_USERTOKENTYPE_AccessToken = 1 } TesmoUserTokenType;

/* The callbacks of one login; each may be NULL. The user handle is a strong reference for the
   call; the token is never logged. Like every callback of this library, they run on the library's
   own threads (only a refusal a call reports at once comes on the caller's), so what they share
   with the application needs its lock. */
typedef void (*TesmoUserOnLoginComplete)(TesmoUser *user, TesmoUserLoginResult result, ZelBool secure);
typedef void (*TesmoUserOnLoggedOut)(TesmoUser *user, TesmoUserLogoutReason reason);
typedef void (*TesmoUserOnConnectionStatusChanged)(TesmoUser *user, TesmoUserConnectionStatusChangedReason reason);
typedef void (*TesmoUserOnTokenReceived)(TesmoUser *user, const ZelString *token, TesmoUserTokenType type);
typedef void (*TesmoUserOnWebProxyCredentialsRequest)(TesmoUser *user);

/* A new user of the endpoint, with its client user and an idle login. NULL, the handle empty and
   nothing held, when a part cannot be made. */
ZEL_EXPORT TesmoUser *TesmoUserConstruct(TesmoUser *user, const TesmoEndpoint *endpoint, ZelAllocator *allocator);

/* Listener groups; each true. A registration returns when no other thread is inside a callback
   of its group; after an unregistration none of them runs. */
ZEL_EXPORT ZelBool TesmoUserRegisterContactEventListener(TesmoUser *user, TesmoUserOnUpdateSelf onUpdateSelf,
                                                         TesmoUserOnUpdateRosterContact onUpdateRosterContact,
                                                         TesmoUserOnRemoveRosterContact onRemoveRosterContact);
ZEL_EXPORT ZelBool TesmoUserUnregisterContactEventListener(TesmoUser *user);
ZEL_EXPORT ZelBool TesmoUserRegisterCallEventListener(TesmoUser *user, TesmoUserOnCallCreatedByInvite onCallCreatedByInvite);
ZEL_EXPORT ZelBool TesmoUserUnregisterCallEventListener(TesmoUser *user);
ZEL_EXPORT ZelBool TesmoUserRegisterRoomEventListener(TesmoUser *user, TesmoUserOnRoomCreatedByInvite onRoomCreatedByInvite);
ZEL_EXPORT ZelBool TesmoUserUnregisterRoomEventListener(TesmoUser *user);

ZEL_EXPORT void TesmoUserSetUserData(TesmoUser *user, void *userData);
ZEL_EXPORT void *TesmoUserGetUserData(const TesmoUser *user);
/* The signed-in identity (empty before a login); owned by the user. For XMPP it is the bare
   address name@domain, without the resource the server bound, which a call to this user needs. */
ZEL_EXPORT const ZelString *TesmoUserGetId(const TesmoUser *user);
/* The owning endpoint; owned by the user (the caller copies the handle). */
ZEL_EXPORT const TesmoEndpoint *TesmoUserGetEndpoint(const TesmoUser *user);
/* The web proxy the next websocket login goes through, with its credentials (never logged).
   False when memory runs out (the earlier texts then kept). */
ZEL_EXPORT ZelBool TesmoUserSetWebProxyAddressCredentials(TesmoUser *user, const char *address, const char *userName,
                                                          const char *password);
/* Why the user's latest failed call or login failed: the code, and the text (the reason the log
   gave) copied into text (size bytes with the terminator; NULL or 0 takes none). Read it when a
   call of the user returns false, or in onLoginComplete for a result other than OK. NULL user:
   TESMO_ERROR_InvalidArgument. */
ZEL_EXPORT TesmoError TesmoUserGetLastError(const TesmoUser *user, char *text, ZelSizeT size);
/* Certificate authorities of signalling and media TLS: a PEM text, a file of certificates and a
   further text; a NULL argument leaves that text as it was. False when memory runs out, and
   false (nothing changed; TESMO_ERROR_FileUnreadable, the reason in the last error) for an
   authorityList file that cannot be opened or holds no certificate the TLS transport can load;
   "" clears the list.
   authorityText holds PEM certificates themselves, authorityList is the path of a file of PEM
   certificates (for a server with a self-signed certificate, that certificate's file). */
ZEL_EXPORT ZelBool TesmoUserSetCA(TesmoUser *user, const char *authorityText, const char *authorityList, const char *furtherText);
/* The STUN server that the media of this user's calls and rooms asks for its public
   (server-reflexive) address, for calls and rooms made after this call: "host" (port 3478),
   "host:port" or "[IPv6 address]:port". NULL or "" sets none (the default): media then offers
   only the addresses of the local interfaces. The name is resolved when a call or room is made,
   which fails when it does not resolve. False, the setting unchanged, for a malformed text. */
ZEL_EXPORT ZelBool TesmoUserSetStunServer(TesmoUser *user, const char *server);

typedef enum TesmoUserRoomCreateResult {
    TESMO_USERROOMCREATERESULT_OK = 0,
    TESMO_USERROOMCREATERESULT_NoResponse = 1,
    TESMO_USERROOMCREATERESULT_NotFound = 2,
    TESMO_USERROOMCREATERESULT_Unauthorized = 3,
    TESMO_USERROOMCREATERESULT_MiscLocalError = 4,
    TESMO_USERROOMCREATERESULT_MiscRemoteError = 5,
    TESMO_USERROOMCREATERESULT_DuplicateName = 6
} TesmoUserRoomCreateResult;

/* The outcome of one room creation, with the key it was asked under; room is NULL on failure,
   otherwise a strong handle the callback may copy. */
typedef void (*TesmoUserOnRoomCreated)(TesmoUser *user, TesmoRoom *room, TesmoUserRoomCreateResult result, const ZelString *roomKey);

/* Logins. The scheme chooses the service: NULL, "" or "wss" XMPP over a secure websocket (port
   0: 443), "ws" over a plain one (5280), "xmpp" over TCP with STARTTLS (5222), "v" the portal;
   matched in any case. True when the login started: its outcome follows through
   onLoginComplete. False when it could not start, with the reason in TesmoUserGetLastError:
   TESMO_ERROR_InvalidArgument for a NULL or empty userName, password or host (a token login:
   token; the tenant login: a NULL host), TESMO_ERROR_UnsupportedScheme for any other scheme
   ("sip"), TESMO_ERROR_InvalidState while a login is under way or signed in, and
   TESMO_ERROR_NotStarted, with the log's reason, when its service could not be made (a host that
   does not resolve: "Error resolving address host:port: UnknownHost"). Then nothing follows, except onLoginComplete
   (MiscError, not secure) when the started service refused at once, and
   onWebProxyCredentialsRequest when a websocket login lacks proxy credentials. A password or
   token never goes over "ws"; a guest may. userName is the whole address, name@domain
   ("alice@example.com"); host is the server connected to, which may differ from the domain. A
   started login always ends: a login without a result within
   TESMO_USER_LOGIN_TIME_LIMIT_SECONDS ends with ConnectionTimeout. A connection that never
   connected ends it at once with ConnectionFailed: refused or unreachable
   (TESMO_ERROR_ConnectionFailed in the last error), or a server certificate that does not verify
   for the host (TESMO_ERROR_CertificateRefused over "xmpp"; over "wss" TLS is part of the connect
   and reads as TESMO_ERROR_ConnectionFailed). A connection lost or closed after it connected ends
   it with ConnectionLost or Terminated. For every result other than OK the last error holds the
   reason by the time onLoginComplete runs. A login while the user is logging in, logged in or
   reconnecting returns false and leaves that session as it is. */
#define TESMO_USER_LOGIN_TIME_LIMIT_SECONDS 30
ZEL_EXPORT ZelBool TesmoUserLogin(TesmoUser *user, const char *userName, const char *password, const char *host, ZelInt port,
                                  const char *scheme, TesmoUserOnLoginComplete onLoginComplete, TesmoUserOnLoggedOut onLoggedOut,
                                  TesmoUserOnConnectionStatusChanged onConnectionStatusChanged,
                                  TesmoUserOnTokenReceived onTokenReceived,
                                  TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
/* The user name comes from the token: its name@domain signs in as name_domain@host. */
ZEL_EXPORT ZelBool TesmoUserLoginWithTenantToken(TesmoUser *user, const char *token, const char *host, ZelInt port, const char *scheme,
                                                 TesmoUserOnLoginComplete onLoginComplete, TesmoUserOnLoggedOut onLoggedOut,
                                                 TesmoUserOnConnectionStatusChanged onConnectionStatusChanged,
                                                 TesmoUserOnTokenReceived onTokenReceived,
                                                 TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
ZEL_EXPORT ZelBool TesmoUserLoginWithAccessToken(TesmoUser *user, const char *token, const char *host, ZelInt port, const char *scheme,
                                                 TesmoUserOnLoginComplete onLoginComplete, TesmoUserOnLoggedOut onLoggedOut,
                                                 TesmoUserOnConnectionStatusChanged onConnectionStatusChanged,
                                                 TesmoUserOnTokenReceived onTokenReceived,
                                                 TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
ZEL_EXPORT ZelBool TesmoUserLoginWithRefreshToken(TesmoUser *user, const char *token, const char *host, ZelInt port, const char *scheme,
                                                  TesmoUserOnLoginComplete onLoginComplete, TesmoUserOnLoggedOut onLoggedOut,
                                                  TesmoUserOnConnectionStatusChanged onConnectionStatusChanged,
                                                  TesmoUserOnTokenReceived onTokenReceived,
                                                  TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
/* displayName may be NULL (the name stays as it was). */
ZEL_EXPORT ZelBool TesmoUserLoginAsGuest(TesmoUser *user, const char *displayName, const char *host, ZelInt port, const char *scheme,
                                         TesmoUserOnLoginComplete onLoginComplete, TesmoUserOnLoggedOut onLoggedOut,
                                         TesmoUserOnConnectionStatusChanged onConnectionStatusChanged,
                                         TesmoUserOnTokenReceived onTokenReceived,
                                         TesmoUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
ZEL_EXPORT void TesmoUserSetDisplayName(TesmoUser *user, const char *name);
/* Queues the logout on the endpoint's work thread: true when queued (also when not logged in;
   then nothing follows); a signed-in user then hears onLoggedOut. A login still under way is
   cancelled: onLoginComplete (Cancelled), then onLoggedOut (LoggedOut). */
ZEL_EXPORT ZelBool TesmoUserLogout(TesmoUser *user);
ZEL_EXPORT TesmoUserState TesmoUserGetState(const TesmoUser *user);

/* A room by id ("name", made on the first room service) or by full address ("name@service",
   reported at once). Signed in only. roomKey NULL or empty: a random one. True when the
   creation started, or was queued until the service names its room service; false (nothing
   follows) when not signed in, a room cannot be made, or a creation under the key is pending.
   A queued creation ends when the login's service discovery does (every entity answered, at
   most 10 s): on the room service it named or, when it named none (a server whose rooms are a
   plain multi-user chat), an id is reported NotFound (and logged at WARNING) while a full
   address is made on the service it names; later ones end the same way at once. */
/* A room at a full address whose properties say whether it exists (reported when they come);
   roomKey empty: a random one. */
ZEL_EXPORT ZelBool TesmoUserCreateRoomFromId(TesmoUser *user, const char *address, const ZelString *roomKey, TesmoUserOnRoomCreated onRoomCreated);
/* A new public topic room with its title and description, reported when the service confirms it. */
ZEL_EXPORT ZelBool TesmoUserCreateTopicRoom(TesmoUser *user, const char *name, const char *description, const ZelString *roomKey,
                                            TesmoUserOnRoomCreated onRoomCreated);
ZEL_EXPORT ZelBool TesmoUserCreateRoomWithId(TesmoUser *user, const char *roomId, const char *roomKey, TesmoUserOnRoomCreated onRoomCreated);
/* The private conversation of the participants and the user: the oldest one that exists (found
   by a room search), or a new one. True when the search was sent; the room follows through
   onRoomCreated (no room and the failure's result when the search fails). */
ZEL_EXPORT ZelBool TesmoUserGetConversationRoom(TesmoUser *user, const ZelVector_ZelString *participants, const ZelString *roomKey,
                                                TesmoUserOnRoomCreated onRoomCreated);
/* Whether the last login was with a tenant token. */
ZEL_EXPORT ZelBool TesmoUserIsTenantLogin(const TesmoUser *user);

typedef enum TesmoUserSearchResult {
    TESMO_USERSEARCHRESULT_OK = 0,
    TESMO_USERSEARCHRESULT_NoRecords = 1,
    TESMO_USERSEARCHRESULT_NoResponse = 2,
    TESMO_USERSEARCHRESULT_MiscLocalError = 3,
    TESMO_USERSEARCHRESULT_MiscRemoteError = 4
} TesmoUserSearchResult;

#ifdef __cplusplus
}
#endif

#endif
