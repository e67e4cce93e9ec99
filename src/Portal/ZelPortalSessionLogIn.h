// The portal session's log-in: from a portal address and credentials to a running endpoint
// client at the conference manager the portal names ("logIn" with its scheme, redirect and TLS
// retries, "getPortalVersion", "getPortalFeatures", "linkEndpoint"), and the log-out and reset.
#ifndef ZEL_PORTAL_ZELPORTALSESSIONLOGIN_H
#define ZEL_PORTAL_ZELPORTALSESSIONLOGIN_H

#include "Portal/ZelPortalSession.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The whole log-in on the calling thread; its code (a failure is told to the log-in slot too). */
ZelInt ZelPortalSessionLogInInternal_(ZelPortalSession *session, ZelString *failureText);
/* "logIn" and its retries; 200 or a failure code (the body of an unreadable answer goes to
   failureText when given). */
ZelInt ZelPortalSessionDoLogIn_(ZelPortalSession *session, ZelString *failureText);
ZelInt ZelPortalSessionDoGetPortalVersion_(ZelPortalSession *session);
ZelInt ZelPortalSessionDoGetPortalFeatures_(ZelPortalSession *session);
ZelInt ZelPortalSessionDoLinkEndpoint_(ZelPortalSession *session);
/* Resets the session, then sends "logOut". */
ZelInt ZelPortalSessionDoLogOut_(ZelPortalSession *session);
/* Drops the endpoint client, the portal version and features; back to Idle. */
void ZelPortalSessionDoReset_(ZelPortalSession *session);
/* The parts of a tmaddress text "[id@]address[;param=value&...;...]" (at most its first 255
   characters are read): TLS when the first item of the first parameter group is "<name>=TLS".
   The strings are the caller's, constructed; false when one cannot be assigned. */
typedef struct ZelPortalTmAddressParts {
    ZelString id;      /* empty without "@" */
    ZelString address;
    ZelBool hasId;
    ZelBool tls;
} ZelPortalTmAddressParts;
ZelBool ZelPortalSessionSplitTmAddress_(const char *text, ZelPortalTmAddressParts *parts);
/* Reads the conference manager's address from a LogInResponse tmaddress text: "[id@]address
   [;param=value&...;...]"; at most 255 characters are read. */
void ZelPortalSessionTakeTmAddress_(ZelPortalSession *session, const char *text);
/* A member of the gateway's answer: "tmConnect" with a string "id@address[;...]" sets the
   conference manager's identity and address; anything else is passed over. Always true. */
struct ZelJson;
ZelBool ZelPortalSessionReadTmConnect_(const ZelString *name, const struct ZelJson *value, void *data);
/* "https", "http" or empty: the scheme of the portal address given (empty: none). */
ZelBool ZelPortalSessionSetUrlScheme_(ZelPortalSession *session, const char *scheme);
/* The port a log-in moves to when it switches to TLS (443 unless set). */
void ZelPortalSessionSetTlsRetryPort_(ZelPortalSession *session, ZelInt port);
/* For the tests: the values the log-in stored. */
ZelBool ZelPortalSessionCopyLogInResult_(ZelPortalSession *session, ZelString *serviceUrl, ZelString *portalVersion,
                                         ZelSizeT *featureCount, ZelInt *portalPort);

#ifdef __cplusplus
}
#endif

#endif
