// The conference manager's call-control requests inside the endpoint client's application
// messages (binding the endpoint to the logged-in user with a challenge only the holder of the
// user's portal access key can answer, unbinding, media control), and the bind check that asks
// the portal, one second apart, whether the endpoint is now bound.
#ifndef ZEL_PORTAL_ZELPORTALSESSIONAPPMSG_H
#define ZEL_PORTAL_ZELPORTALSESSIONAPPMSG_H

#include "ConferenceServer/EpClient/ZelCsEpClient.h"
#include "Os/ZelTimer.h"
#include "Portal/ZelPortalSession.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The bind check gives up after this many retries (six requests in all). */
#define ZEL_PORTALSESSION_BINDCHECK_MaxRetries 5
/* The portal's code for an endpoint not (yet) bound to the user. */
#define ZEL_PORTAL_RESULT_EndpointNotBound 1024

/* Reads one application message (KALP20 text) of the endpoint client and answers it with an
   application event (possibly empty). Runs on the endpoint client's thread. */
void ZelPortalSessionHandleAppMsg_(ZelCsEpClient *client, ZelPortalSessionImpl *impl,
                                   const ZelCsEpmpClientCommandRef *command, const ZelDataBuffer *message);
/* The bind-check timer's callback (its data is the session record): posts the check to the
   session's command thread and returns at once; false when it could not be posted. */
ZelBool SendGenerateAuthTokenRequest(ZelTimer *timer, void *data);
/* The bind check itself, on the command thread: asks the portal for an authentication token and
   goes on from its answer (bound: Active and the log-in told; not bound: the timer again, up to
   the retries; anything else: the check ends). */
void ZelPortalSessionRunBindCheck_(ZelPortalSessionImpl *impl);
/* The answer to a challenge: HKDF-Expand (RFC 5869) over HMAC-SHA1, the key as pseudorandom key
   and the challenge as info, one byte per challenge character, each written "%02x". False (out
   emptied) for a challenge longer than 255 HMAC blocks or when the text cannot be written. */
ZelBool ZelPortalSessionChallengeResponse_(const char *key, ZelSizeT keyLength, const char *challenge,
                                           ZelSizeT challengeLength, ZelString *out);
/* Runs the media-control listener for one (command, media type) pair. */
void ZelPortalSessionDispatchMediaControl_(ZelPortalSessionImpl *impl, ZelInt command, ZelInt mediaType);
/* The bind check's token, for the tests. */
ZelBool ZelPortalSessionCopyAuthToken_(ZelPortalSession *session, ZelString *out);
/* Starts the bind check as a BindUser does (1 s on the session's timer manager). */
ZelBool ZelPortalSessionStartBindCheck_(ZelPortalSession *session);

#ifdef __cplusplus
}
#endif

#endif
