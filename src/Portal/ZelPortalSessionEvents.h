// What the conference manager asks of the session through its endpoint client, as event records:
// rings, restarts of the endpoint client and interface changes wait on the "PortalSessionEvents"
// queue; joins, alerts and media control live for one callback. Also the pure mappings the
// endpoint client's callbacks apply (log-out reasons, alert-stop reasons, ring sources).
#ifndef ZEL_PORTAL_ZELPORTALSESSIONEVENTS_H
#define ZEL_PORTAL_ZELPORTALSESSIONEVENTS_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelInt32 ZelPortalSessionEventType;
#define ZEL_PORTALSESSION_EVENTTYPE_Ring 0
#define ZEL_PORTALSESSION_EVENTTYPE_Join 1
#define ZEL_PORTALSESSION_EVENTTYPE_StartAlert 2
#define ZEL_PORTALSESSION_EVENTTYPE_StopAlert 3
#define ZEL_PORTALSESSION_EVENTTYPE_MediaControl 4
#define ZEL_PORTALSESSION_EVENTTYPE_RestartEpClient 5
#define ZEL_PORTALSESSION_EVENTTYPE_NetworkInterfaceChanged 6

typedef ZelInt32 ZelPortalSessionEpClientRestartReason;
#define ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication 100
#define ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NetworkInterfaceChanged 101

/* Reasons handed to the stop-alert slot. */
#define ZEL_PORTALSESSION_STOPALERT_LeaveConference 100

typedef struct ZelPortalSessionRingPayload {
    ZelString source;
    ZelUint duration;
    ZelInt transaction;
} ZelPortalSessionRingPayload;

typedef struct ZelPortalSessionJoinEventPayload {
    ZelString conferenceId;
    ZelString displayName;
    ZelString routerId;
    ZelString routerAddress;
    ZelString participantId; /* empty */
    ZelInt transaction;
} ZelPortalSessionJoinEventPayload;

typedef struct ZelPortalSessionStartAlertPayload {
    ZelString target;
    ZelInt transaction;
} ZelPortalSessionStartAlertPayload;

typedef struct ZelPortalSessionEvent {
    ZelPortalSessionEventType type;
    union {
        ZelPortalSessionRingPayload ring;
        ZelPortalSessionJoinEventPayload join;
        ZelPortalSessionStartAlertPayload startAlert;
        struct { ZelInt reason; } stopAlert;
        struct { ZelInt command; ZelInt mediaType; } mediaControl;
        struct { ZelPortalSessionEpClientRestartReason reason; } restart;
        struct { ZelInt value; } networkInterfaceChanged; /* always 2 */
    } payload;
    ZelAllocator *allocator;
} ZelPortalSessionEvent;

/* The event with empty strings and zero values; NULL when the allocation fails. */
ZelPortalSessionEvent *ZelPortalSessionEventCreate_(ZelPortalSessionEventType type, ZelAllocator *allocator);
/* Releases the strings of its payload and frees it; NULL is ignored. */
void ZelPortalSessionEventDestroy_(ZelPortalSessionEvent *event);

const char *ZelPortalSessionEpClientRestartReasonGetName(ZelPortalSessionEpClientRestartReason reason);

/* The log-out reason for a status of the endpoint client that ends the log-in. */
ZelInt ZelPortalSessionLogOutReasonFromEpClientStatus_(ZelInt32 status);
/* The stop-alert slot's reason for the endpoint client's reason 1-3 (others 106). */
ZelInt ZelPortalSessionStopAlertReasonFromEpClient_(ZelUint32 reason);
/* A ring source "Call: <who>" or "Conf: <what>" (prefix in any case): true with the text after
   the prefix and whether it is a call; false for anything else. */
ZelBool ZelPortalSessionParseRingSource_(const char *source, const char **rest, ZelBool *isCall);

#ifdef __cplusplus
}
#endif

#endif
