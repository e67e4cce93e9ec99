// The states of a portal session, which of them count as having no connection, when a change
// of state is worth telling the listener about, and whether a command may be posted.
#ifndef ZEL_PORTAL_ZELPORTALSESSIONSTATE_H
#define ZEL_PORTAL_ZELPORTALSESSIONSTATE_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelPortalSessionState {
    ZEL_PORTALSESSION_STATE_Idle = 0,
    ZEL_PORTALSESSION_STATE_Connected = 1,
    ZEL_PORTALSESSION_STATE_Connecting = 2,
    ZEL_PORTALSESSION_STATE_Active = 3,
    ZEL_PORTALSESSION_STATE_InConference = 4,
    ZEL_PORTALSESSION_STATE_WaitJoinResponse = 5,
    ZEL_PORTALSESSION_STATE_Paused = 6
    /* 7: stopped, named "ZEL_PORTALSESSION_STATE_Undefined" like every later value */
} ZelPortalSessionState;

/* The value's name, as "ZEL_PORTALSESSION_STATE_Idle"; "ZEL_PORTALSESSION_STATE_Undefined" for
   any other value. */
const char *ZelPortalSessionStateGetName(ZelInt state);

/* Idle, Connected and Connecting: no usable connection to the conference manager yet. */
ZelBool ZelPortalSessionStateIsInactiveGroup(ZelInt state);

/* The listener hears of a change exactly when it enters or leaves the inactive group. */
ZelBool ZelPortalSessionStateChangeNotifies(ZelInt from, ZelInt to);

/* Whether a command may be posted: the session is active (neither Connected nor Connecting,
   with a valid interface; Idle counts as active) or the command is the log-in (type 1). A
   refusal is logged: INFO records of why the session is inactive and a WARNING naming the
   command type. */
ZelBool ZelPortalSessionMayPost_(ZelInt state, ZelBool hasValidInterface, ZelInt commandType);

#ifdef __cplusplus
}
#endif

#endif
