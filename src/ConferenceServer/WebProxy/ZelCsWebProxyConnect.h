// The HTTP CONNECT exchange of the web-proxy tunnel as a decoder module: the request the client
// sends (with its Proxy-Authorization credential and the masked form that may be logged), the
// recogniser that collects the proxy's answer from the bytes of the proxy connection, and the
// parser of that answer's status line and Proxy-Authenticate fields. Bytes in; the answer, a
// status and the tunnel's first bytes out; no lock, socket or callback inside. The tunnel's
// connection keeps the recogniser and drives it.
#ifndef ZEL_CONFERENCESERVER_WEBPROXY_CS_WEB_PROXY_CONNECT_H
#define ZEL_CONFERENCESERVER_WEBPROXY_CS_WEB_PROXY_CONNECT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes of the tunnel transport used here ---- */
#define ZEL_CSWEBPROXY_STATUS_BuildFailed 0x01000001
#define ZEL_CSWEBPROXY_STATUS_SendFailed 0x01000004
#define ZEL_CSWEBPROXY_STATUS_ResponseFailed 0x01000008
#define ZEL_CSWEBPROXY_STATUS_MalformedResponse 0x01000009
#define ZEL_CSWEBPROXY_STATUS_UnexpectedStatus 0x0100000A
#define ZEL_CSWEBPROXY_STATUS_NtlmFailed 0x0100000B
#define ZEL_CSWEBPROXY_STATUS_NegotiateFailed 0x0100000C
#define ZEL_CSWEBPROXY_STATUS_CredentialsNeeded 0x0100000D
#define ZEL_CSWEBPROXY_STATUS_CredentialsRefused 0x0100000E
#define ZEL_CSWEBPROXY_STATUS_NoScheme 0x0100000F
/* The proxy had NTLM or Negotiate chosen before and now offers only Basic. */
#define ZEL_CSWEBPROXY_STATUS_SchemeDowngrade 0x01000010
/* Basic over a plain connection, which the application refuses. */
#define ZEL_CSWEBPROXY_STATUS_BasicRefused 0x01000011

/* Authentication schemes. */
#define ZEL_CSWEBPROXY_SCHEME_None 1
#define ZEL_CSWEBPROXY_SCHEME_Basic 2
#define ZEL_CSWEBPROXY_SCHEME_Ntlm 3
#define ZEL_CSWEBPROXY_SCHEME_Negotiate 4

/* At most this many bytes are examined while one answer is awaited. */
#define ZEL_CSWEBPROXY_RESPONSE_LIMIT 65536u

/* ---- The request ---- */
/* True for a destination the CONNECT line may carry: a host (name, dotted IPv4 or bracketed
   IPv6), ":" and a port 1-65535, without blanks, CR, LF or other control characters. */
ZelBool ZelCsWebProxyDestinationIsValid(const char *text, ZelSizeT length);
/* "CONNECT <destination> HTTP/1.0", "Proxy-Connection: keep-alive" and, with a scheme name, a
   "Proxy-Authorization: <scheme> <Base64 of the credential>" line, each ending in CRLF, then an
   empty line. masked (may be NULL) gets the same text with the Base64 replaced by "********".
   0, or the status: a refused destination or a string that cannot be built gives 0x01000001. */
ZelUint32 ZelCsWebProxyBuildConnectRequest(ZelString *request, ZelString *masked, const ZelString *destination,
                                           const char *schemeName, const void *credential, ZelSizeT credentialLength,
                                           ZelAllocator *allocator);

/* Auth information "[domain\]user:password": the domain up to the first backslash (empty without
   one), the user name up to the next colon, the password the rest (colons included). False when
   there is no colon after the user name, or a string cannot be built (nothing is left then). */
ZelBool ZelCsWebProxyAuthInfoSplit(const ZelString *authInfo, ZelString *domain, ZelString *user, ZelString *password,
                                   ZelAllocator *allocator);

/* ---- Recognising the answer ---- */
typedef struct ZelCsWebProxyResponseCounts {
    ZelUint httpMatched; /* characters of "HTTP" matched, 0 to 4 */
    ZelUint endMatched;  /* characters of "\r\n\r\n" matched, 0 to 4 */
    ZelUint examined;    /* bytes examined while this answer is awaited */
} ZelCsWebProxyResponseCounts;

typedef struct ZelCsWebProxyResponseRecognizer {
    ZelCsWebProxyResponseCounts counts;
    ZelDataBuffer saved; /* the incomplete answer's bytes after "HTTP" */
    ZelBool savedInUse;
    ZelUint64 skip;      /* bytes of a previous answer's body still to drop */
    ZelAllocator *allocator;
} ZelCsWebProxyResponseRecognizer;

typedef enum ZelCsWebProxyRecv {
    ZEL_CSWEBPROXY_RECV_Incomplete = 0, /* every byte was taken; more are needed */
    ZEL_CSWEBPROXY_RECV_Complete = 1,   /* *answer holds it; *used bytes of the chunk belong to it */
    ZEL_CSWEBPROXY_RECV_Failed = 2,     /* too much data, or memory */
} ZelCsWebProxyRecv;

void ZelCsWebProxyResponseRecognizerConstruct(ZelCsWebProxyResponseRecognizer *r, ZelAllocator *allocator);
void ZelCsWebProxyResponseRecognizerDestruct(ZelCsWebProxyResponseRecognizer *r);
/* For the next answer on the same connection: the counts restart, and the first `skip` bytes that
   follow (the previous answer's body) are dropped. */
void ZelCsWebProxyResponseRecognizerReset(ZelCsWebProxyResponseRecognizer *r, ZelUint64 skip);
/* Examines one chunk. On Complete, *answer is constructed (the caller destructs it) and the bytes
   of the chunk after *used are the tunnel's first bytes (or the next answer's). */
ZelCsWebProxyRecv ZelCsWebProxyTransportRecvConnectResponse(ZelCsWebProxyResponseRecognizer *r, const ZelUint8 *bytes,
                                                            ZelUint length, ZelString *answer, ZelUint *used);

/* ---- Parsing the answer ---- */
typedef struct ZelCsWebProxyParsed {
    ZelUint status;         /* the three digits of the status line */
    ZelInt32 scheme;        /* for a 407: the scheme chosen, 0 when none */
    ZelString challenge;    /* the decoded NTLM challenge when the chosen field carried one */
    ZelUint64 contentLength; /* 0 without a Content-Length */
} ZelCsWebProxyParsed;

/* Which schemes may be chosen, and how. */
typedef struct ZelCsWebProxyChoice {
    ZelBool basicEnabled;
    ZelBool ntlmEnabled;
    ZelBool negotiateEnabled;
    ZelBool authInfoPresent;
    ZelBool secure; /* the proxy is reached over TLS */
    /* The proxy had NTLM or Negotiate chosen before (on this connect or an earlier one), and no
       Basic credential has gone out on this connect: a 407 whose best offer is Basic is then a
       downgrade. */
    ZelBool strongerOffered;
    ZelBool basicRefused; /* the application refuses Basic over a plain connection */
} ZelCsWebProxyChoice;

/* 0 with *parsed filled (its challenge constructed; the caller destructs it) for a 200 or a 407
   whose scheme was chosen; else the failure status (nothing to destruct): 0x01000009 malformed,
   0x0100000A another status, 0x0100000E a 401, 0x0100000D credentials needed, 0x0100000F no
   usable scheme, 0x01000010 Basic after NTLM or Negotiate, 0x01000011 Basic refused, 0x01000001
   memory. Of the schemes a 407 offers, the strongest enabled one is chosen (Negotiate, NTLM, then
   Basic); over a plain connection a 407 that offers NTLM never gets Basic. */
ZelUint32 ZelCsWebProxyTransportParseConnectResponse(const ZelString *answer, const ZelCsWebProxyChoice *choice,
                                                     ZelCsWebProxyParsed *parsed, ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
