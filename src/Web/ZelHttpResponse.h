// ZelHttpResponse: an HTTP/1.1 response, filled by a server's owner and written on the wire, or
// read from a received head and body on a client connection.
#ifndef ZEL_WEB_HTTP_RESPONSE_H
#define ZEL_WEB_HTTP_RESPONSE_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Utils/ZelPropertyInline.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelHttpResponse {
    ZelAllocator *allocator;
    ZelUint32 statusCode;          /* 0 after construction */
    ZelString contentType;         /* "text/html" after construction */
    ZelUint32 contentLength;       /* of a received response: its Content-Length, or the decoded chunked size */
    ZelDataBuffer body;            /* its length is the body's */
    ZelVector_ZelProperty headers; /* in order */
} ZelHttpResponse;

/* Status 0, content type "text/html", no body, no headers; NULL (nothing held) when memory runs out. */
ZelHttpResponse *ZelHttpResponseConstruct(ZelHttpResponse *response, ZelAllocator *allocator);
void ZelHttpResponseDestruct(ZelHttpResponse *response);

void ZelHttpResponseSetStatusCode(ZelHttpResponse *response, ZelUint32 code);
ZelUint32 ZelHttpResponseGetStatusCode(const ZelHttpResponse *response);
/* Replaces content type and body. False, response unchanged, when memory runs out or the content
   type holds CR or LF. */
ZelBool ZelHttpResponseSetContent(ZelHttpResponse *response, const char *contentType, const ZelString *body);
/* Appends a header. NULL arguments stop the process ("p && name && value"); false when a name or
   value holds CR or LF or the copy fails. */
ZelBool ZelHttpResponseAddHeader(ZelHttpResponse *p, const char *name, const char *value);
/* The value of the first header so named, without regard to case; NULL when there is none. */
const char *ZelHttpResponseGetHeader(const ZelHttpResponse *response, const char *name);
/* NULL when the body is empty. */
const ZelUint8 *ZelHttpResponseGetBody(const ZelHttpResponse *response);
ZelUint ZelHttpResponseGetBodyLength(const ZelHttpResponse *response);

/* Replaces the buffer's content with the wire form: status line, the headers, Content-Type and
   Content-Length, the blank line, the body. False when the buffer cannot be made large enough. */
ZelBool ZelHttpResponseSerialize(const ZelHttpResponse *response, ZelDataBuffer *out);
/* "HTTP/1.1 " and the rest of the status line for the code ("%u %s\r\n", or the class phrase, or
   "500 Internal Server Error\r\n" for codes outside 100 to 599); false when memory runs out. */
ZelBool ZelHttpResponseAppendStatusLine_(ZelUint32 code, ZelString *out);

/* Reads a received head (the text before the blank line): the status line must hold a version,
   a decimal code and a reason; every further line is a header, Content-Type and Content-Length
   also setting those members. False when the status line is short or memory runs out (the
   headers read so far stay). */
ZelBool ZelHttpResponseParseHead(ZelHttpResponse *response, const char *text, ZelSizeT length);
/* Appends the zero-terminated text to the body; false when memory runs out. */
ZelBool ZelHttpResponseAppendBody(ZelHttpResponse *response, const char *text);
/* Appends bytes to the body; false when memory runs out. */
ZelBool ZelHttpResponseAppendBodyBytes_(ZelHttpResponse *response, const void *bytes, ZelSizeT length);

#ifdef __cplusplus
}
#endif

#endif
