// The client side of SASL's PLAIN (RFC 4616), SCRAM-SHA-1 (RFC 5802, without channel binding),
// DIGEST-MD5 and X-FACEBOOK-PLATFORM as plain functions over texts: the connection sends what they write and keeps what
// they store. The SASL texts go on the wire as Base64; these functions take and give the texts
// themselves.
#ifndef ZEL_XMPP_PLUGIN_XMPP_SASL_H
#define ZEL_XMPP_PLUGIN_XMPP_SASL_H

#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

/* Iteration counts a server may ask for: below the floor the salted password is too cheap to
   guess, above the cap one login would stall the thread. */
#define ZEL_XMPPSASL_SCRAM_MIN_ITERATIONS 4096u
#define ZEL_XMPPSASL_SCRAM_MAX_ITERATIONS 1000000u

typedef enum ZelXmppSaslScramResult {
    ZEL_XMPPSASL_SCRAM_Ok = 0,
    ZEL_XMPPSASL_SCRAM_Malformed,     /* no nonce, salt or count, or a salt that is not Base64 */
    ZEL_XMPPSASL_SCRAM_NonceMismatch, /* the server nonce does not extend the client's */
    ZEL_XMPPSASL_SCRAM_Iterations,    /* the count lies outside the bounds above */
    ZEL_XMPPSASL_SCRAM_NoMemory
} ZelXmppSaslScramResult;

/* PLAIN's message: an empty authorisation identity, the user and the secret, zero-separated. */
ZelBool ZelXmppSaslPlainMessage(const char *user, const char *secret, ZelString *out);
/* "n,,n=" + the user up to its first "@" with "=" and "," escaped + ",r=" + the nonce. */
ZelBool ZelXmppSaslScramClientFirst(const char *user, const char *nonce, ZelString *out);
/* From the stored client-first message and the server-first message: the client-final message
   with its proof, and the Base64 server signature to expect in the outcome. */
ZelXmppSaslScramResult ZelXmppSaslScramClientFinal(const char *secret, const ZelString *clientFirst,
                                                   const char *serverFirst, ZelUint serverFirstLength,
                                                   ZelString *clientFinal, ZelString *serverSignature);
/* True when the server-final message is "v=" and the expected signature. */
ZelBool ZelXmppSaslScramVerifyServerFinal(const char *serverFinal, ZelUint length, const ZelString *serverSignature);

typedef enum ZelXmppSaslDigestResult {
    ZEL_XMPPSASL_DIGEST_Response = 0, /* the response to send, and the rspauth to expect */
    ZEL_XMPPSASL_DIGEST_RspAuth,      /* the server's final step: its rspauth value is in `response` */
    ZEL_XMPPSASL_DIGEST_Malformed,    /* neither a nonce nor rspauth: no answer */
    ZEL_XMPPSASL_DIGEST_NoMemory
} ZelXmppSaslDigestResult;

/* DIGEST-MD5 (RFC 2831, qop "auth", nc 1, no authorisation identity) for the user's node at the
   domain (the realm when the challenge names none), over the decoded challenge. */
ZelXmppSaslDigestResult ZelXmppSaslDigestMd5(const char *node, const char *domain, const char *secret, const char *challenge,
                                             ZelUint length, const char *cnonce, ZelString *response, ZelString *rspauth);

/* X-FACEBOOK-PLATFORM's answer to a decoded challenge of "&"-separated tokens: its method and nonce
   (the last token of each kind) with the application key and the access token, call id 1 and
   version 1. False when the version, method or nonce is missing, the version is not "1", or
   memory runs out. */
ZelBool ZelXmppSaslPlatformResponse(const char *challenge, ZelUint length, const char *applicationKey,
                                    const char *accessToken, ZelString *out);

#endif
