// NTLM proxy authentication for the web-proxy tunnel: the NEGOTIATE_MESSAGE and, from the
// proxy's CHALLENGE_MESSAGE, the AUTHENTICATE_MESSAGE of the NT LAN Manager protocol with NTLMv2
// responses (NTOWFv2, HMAC-MD5 over the client's blob with the time and the challenge's target
// information). Messages are raw bytes in a ZelString; the CONNECT exchange puts them in Base64
// into Proxy-Authorization.
//
// A challenge without target information admits only NTLMv1, whose responses to a challenge the
// proxy chose give the password's hash away: it is refused unless NTLMv1 is explicitly allowed
// (ZelCsWebProxyNtlmSetV1Allowed, off by default). Allowed, NTLMv1 answers with extended session
// security when the challenge selects it, else its NT response fills both response fields (no LM
// response is ever sent).
//
// MD4 and DES come from OpenSSL's legacy provider, loaded into a library context of this module
// at the first initialisation. Names and passwords are UTF-8 and go into the messages as UTF-16LE.
#ifndef ZEL_CONFERENCESERVER_WEBPROXY_CS_WEB_PROXY_NTLM_H
#define ZEL_CONFERENCESERVER_WEBPROXY_CS_WEB_PROXY_NTLM_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_CSNTLM_NEGOTIATE_FLAGS 0x00088207u
#define ZEL_CSNTLM_AUTHENTICATE_FLAGS 0x00088205u
#define ZEL_CSNTLM_EXTENDED_SESSION_SECURITY 0x00080000u
#define ZEL_CSNTLM_NEGOTIATE_TARGET_INFO 0x00800000u
/* The message's room for the names beside the responses. */
#define ZEL_CSNTLM_IMAGE_SIZE 1092u

/* ---- Module (the web-proxy tunnel's; counted) ---- */
/* Brings up Utils, Os, the transport library and the conference-server utilities, registers the
   "ZelCsWebProxy" category and, the first time, loads MD4 and DES. */
ZelBool ZelCsWebProxyInitialize(void);
void ZelCsWebProxyUninitialize(void);
ZelInt ZelCsWebProxyGetLogCategory(void);
/* Whether MD4 and DES could be loaded: without them NTLM is not offered. */
ZelBool ZelCsWebProxyNtlmIsSupported(void);
/* Negotiate and Kerberos are not offered, and no FIPS mode is configured. */
ZelBool ZelCsWebProxyNegotiateIsSupported(void);
ZelBool ZelCsWebProxyKerberosIsSupported(void);
ZelBool ZelCsWebProxyIsFipsMode(void);

/* ---- Messages ---- */
ZelBool ZelCsWebProxyNtlmConstructNegotiate(ZelString *out, ZelAllocator *allocator);
/* challenge: the raw CHALLENGE_MESSAGE bytes. False (out left unconstructed) on any failure. */
ZelBool ZelCsWebProxyNtlmConstructAuthenticate(ZelString *out, const ZelString *challenge, const ZelString *user,
                                               const ZelString *password, const ZelString *domain, ZelAllocator *allocator);

/* Whether a challenge without target information may be answered with NTLMv1 responses; false
   until set. Process-wide. */
void ZelCsWebProxyNtlmSetV1Allowed(ZelBool allowed);
ZelBool ZelCsWebProxyNtlmIsV1Allowed(void);

/* ---- Steps, also for tests ---- */
/* NTOWFv2 of UTF-8 texts; false for an empty password or text that is not UTF-8. */
ZelBool ZelCsWebProxyNtlmGetNTOWFv2(ZelUint8 out[16], const char *password, const char *user, const char *domain);
/* The NTLMv2 responses under the NTOWFv2 key: lm gets the LMv2 response (24 bytes; zero without
   withLm), nt the NTProofStr followed by the client's blob (16 + 28 + targetInfoLength + 4
   bytes, which ntSize must hold), *ntLength its length. time is a FILETIME. */
ZelBool ZelCsWebProxyNtlmGetV2Responses(const ZelUint8 responseKey[16], const ZelUint8 serverChallenge[8], const ZelUint8 clientChallenge[8],
                                        ZelUint64 time, const ZelUint8 *targetInfo, ZelSizeT targetInfoLength, ZelBool withLm,
                                        ZelUint8 lm[24], ZelUint8 *nt, ZelSizeT ntSize, ZelSizeT *ntLength);
ZelBool ZelCsWebProxyNtlmGetNTOWFv1(ZelUint8 out[16], const char *password);
ZelBool ZelCsWebProxyNtlmGetLMOWFv1(ZelUint8 out[16], const char *password);
/* length 16: two keys of the first 14 key bytes; 24: three keys of 21. */
ZelBool ZelDESLEncrypt(ZelUint8 *out, const ZelUint8 data[8], const ZelUint8 *key, ZelUint length);
void ZelDESLExpandKey(ZelUint8 out[8], const ZelUint8 key[7]);
/* UTF-8 to UTF-16LE; false on text that is not UTF-8 or does not fit outSize bytes. */
ZelBool ZelStrToUnicode(const char *text, ZelSizeT length, ZelUint8 *out, ZelSizeT outSize, ZelSizeT *written);

/* Test seam: the source of the 8-byte client challenge, v1 and v2 (NULL restores ZelRandomGetBytes). */
typedef ZelBool (*ZelCsWebProxyNtlmRandomFn)(void *buffer, ZelSizeT length);
void ZelCsWebProxyNtlmSetRandomSource_(ZelCsWebProxyNtlmRandomFn source);

#ifdef __cplusplus
}
#endif

#endif
