// One SOAP request of the portal session to the portal's user service: the request skeleton
// (HTTP request on the session's service URL, SOAP body, headers, the synchronous exchange), the
// mapping of SOAP faults and HTTP statuses to portal result codes, and the generic operations
// that the command thread runs by operation name (rooms, PINs and URLs, moderation, contacts,
// password, authentication tokens).
#ifndef ZEL_PORTAL_ZELPORTALSOAPREQUEST_H
#define ZEL_PORTAL_ZELPORTALSOAPREQUEST_H

#include "Portal/ZelPortalSession.h"
#include "Web/ZelHttpRequest.h"
#include "Web/ZelHttpResponse.h"
#include "Xsd/ZelPortalSoapXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Portal result codes beyond the exchange's (200, 1001, 1002, 1003). */
#define ZEL_PORTAL_RESULT_BadResponse 1004
#define ZEL_PORTAL_RESULT_Unauthorized 1006
#define ZEL_PORTAL_RESULT_WrongPin 1007
#define ZEL_PORTAL_RESULT_RoomExists 1008
#define ZEL_PORTAL_RESULT_NoBody 1011
#define ZEL_PORTAL_RESULT_HttpStatus 1012
#define ZEL_PORTAL_RESULT_UnknownFault 1014

/* The generic operation: builds the request named `operation` from the command's payload, sends
   it and reads the answer into the payload (createRoom, getEntityByRoomKey, generateAuthToken).
   A portal result code. */
ZelInt ZelPortalSessionDoSoapRequest_(ZelPortalSession *session, void *payload, const char *operation);
/* True when the request holds the body of the named operation. */
ZelBool ZelPortalSessionGenerateSoapRequestBody(ZelHttpRequest *request, void *payload, const char *operation);
/* True when the request holds the envelope around `choice` and its Content-Length header. */
ZelBool GenerateAndSetHttpRequestBody(ZelHttpRequest *request, const ZelPortalSoapBodyTypeC0 *choice);
/* Authorization (Basic, when asked and allowed), User-Agent and SOAPAction when given, and the
   JSON Content-Type in gateway mode. Credentials go only over TLS, or over plain HTTP to a
   loopback portal when the session allows it for tests; otherwise they are withheld (logged). */
void ZelPortalSessionAddHttpHeaders_(ZelPortalSession *session, ZelHttpRequest *request, const char *soapAction,
                                     const char *userAgent, ZelBool withAuthorization);
/* A new envelope (ZelPortalSoapEnvelopeDestroy) or NULL. */
ZelPortalSoapEnvelopeType *ParseResponse_(const char *text, ZelAllocator *allocator);
/* Reads a 200 answer of a generic operation into the payload; always true. */
ZelBool ZelPortalSessionParseResponse(void *payload, const char *operation, const char *text, ZelAllocator *allocator);
/* Replaces *code when the text is a fault that maps to a code. */
void ZelPortalSessionParseFaultResponse_(const char *text, ZelAllocator *allocator, ZelInt *code);
/* The code a faultstring names; `code` when it names none (then logged). */
ZelInt ZelPortalSessionGetErrorcodeFromFromFaultString_(const char *faultString, ZelInt code);

#ifdef __cplusplus
}
#endif

#endif
