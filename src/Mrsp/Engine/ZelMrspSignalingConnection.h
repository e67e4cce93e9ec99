// The login side of media router signalling: the user identifier under which sessions are placed
// and, with a server to register with, the registration that keeps it: a register command with
// the credentials on a registration dialog, answered by a registerAck that gives the user
// identifier and tokens, kept alive by the dialog refresher and ended by unregister (or by the
// server's terminate). Without a server, login and logout complete at once.
#ifndef ZEL_MRSP_ENGINE_MRSP_SIGNALING_CONNECTION_H
#define ZEL_MRSP_ENGINE_MRSP_SIGNALING_CONNECTION_H

#include "Mrsp/Engine/ZelMrspSignalingStack.h"
#include "Signaling/ZelContact.h"
#include "Signaling/ZelSignalingService.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Login and logout results given to the listener. */
enum {
    ZEL_MRSPLOGIN_Success = 0,
    ZEL_MRSPLOGIN_NotLoggedOut = 1,    /* Login: a login is running or done */
    ZEL_MRSPLOGIN_NotLoggedIn = 2,     /* Logout */
    ZEL_MRSPLOGIN_ServerTerminated = 4, /* LogoutComplete, LoginComplete: the server ended the registration; Login: not sent */
    ZEL_MRSPLOGIN_UnregisterFailed = 5,
    ZEL_MRSPLOGIN_Forbidden = 7,
    ZEL_MRSPLOGIN_Failed = 10,
};

enum {
    ZEL_MRSPCONNECTION_LoggedOut = 0,
    ZEL_MRSPCONNECTION_LoggingIn = 1,
    ZEL_MRSPCONNECTION_LoggedIn = 2,
    ZEL_MRSPCONNECTION_LoggingOut = 3,
};

typedef struct ZelMrspRegistrationDialog ZelMrspRegistrationDialog;

typedef struct ZelMrspSignalingConnection {
    ZelSignalingConnection handle; /* {owner, the connection table}; the owner is given at construction */
    ZelMutex mutex;                /* recursive: state, serverEntity, registrationDialog, the strings */
    ZelMutex listenerMutex;        /* held while the listener is called or replaced */
    ZelSignalingCredentials credentials;
    ZelString userId;
    ZelString accessToken;
    ZelString refreshToken;
    ZelSignalingConnectionListener *listener;
    ZelInt32 state;
    ZelRemoteEntity *serverEntity;
    ZelMrspRegistrationDialog *registrationDialog;
    ZelBool allowPlainOnLoopback; /* test setting: credentials may go unencrypted to a loopback server */
    ZelMrspSignalingStack *stack;
    ZelAllocator *allocator;
} ZelMrspSignalingConnection;

struct ZelMrspRegistrationDialog {
    ZelRefCounted ref;
    ZelMrspDialog dialog;
    ZelMrspSignalingConnection *connection;
    ZelAllocator *allocator;
};

/* The name is the user identifier until a server gives another; without one (NULL or empty) a
   random identifier of 20 characters. NULL, nothing held, on failure. */
ZelMrspSignalingConnection *ZelMrspSignalingConnectionConstruct(ZelMrspSignalingConnection *connection, void *owner,
                                                                const char *name, ZelMrspSignalingStack *stack,
                                                                ZelAllocator *allocator);
void ZelMrspSignalingConnectionDestruct(ZelMrspSignalingConnection *connection);
/* The server to register with (one reference is taken) and the credentials to present; only
   while logged out. */
ZelBool ZelMrspSignalingConnectionSetServer(ZelMrspSignalingConnection *connection, ZelRemoteEntity *server,
                                            const ZelSignalingCredentials *credentials);
void ZelMrspSignalingConnectionSetAllowPlainOnLoopback(ZelMrspSignalingConnection *connection, ZelBool allow);
/* The server with a reference for the caller, or NULL. */
ZelRemoteEntity *ZelMrspSignalingConnectionGetServerEntity(ZelMrspSignalingConnection *connection);

void ZelMrspSignalingConnectionSetListener(ZelSignalingConnection *connection, ZelSignalingConnectionListener *listener);
ZelInt ZelMrspSignalingConnectionLogin(ZelSignalingConnection *connection);
ZelInt ZelMrspSignalingConnectionLogout(ZelSignalingConnection *connection);
ZelBool ZelMrspSignalingConnectionGetUserId(ZelSignalingConnection *connection, ZelString *userId);
ZelBool ZelMrspSignalingConnectionIsSecure(ZelSignalingConnection *connection);
/* The tokens of the last registration; empty when the server sent none. Copies; false when
   memory runs out. */
ZelBool ZelMrspSignalingConnectionGetTokens(ZelMrspSignalingConnection *connection, ZelString *accessToken, ZelString *refreshToken);

/* The client registration dialog of a login towards the remote, entered in the stack's table;
   one reference for the caller, or NULL. */
ZelMrspRegistrationDialog *ZelMrspSignalingStackCreateRegistrationDialog(ZelMrspSignalingStack *stack, ZelRemoteEntity *remote,
                                                                         const char *localUri,
                                                                         ZelMrspSignalingConnection *connection);

#ifdef __cplusplus
}
#endif

#endif
