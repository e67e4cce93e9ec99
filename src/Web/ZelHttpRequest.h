// ZelHttpRequest: an HTTP/1.1 request, built by its sender from a URI text and a method, or
// parsed from a received head and body; its wire form; header lookup ignoring case.
#ifndef ZEL_WEB_HTTP_REQUEST_H
#define ZEL_WEB_HTTP_REQUEST_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelPropertyInline.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUri.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelHttpRequest {
    ZelAllocator *allocator;       /* every member's */
    ZelString method;              /* "POST", "GET", ... */
    ZelString target;              /* the URI text given, or the received request line's target */
    ZelString version;             /* "1.1", or the received request line's third token */
    ZelVector_ZelProperty headers; /* in the order added or received */
    ZelString body;
    ZelUri uri;                    /* parsed from the URI text, or built from Host and target */
} ZelHttpRequest;

/* NULL (nothing held) when memory runs out. */
ZelHttpRequest *ZelHttpRequestConstruct(ZelHttpRequest *request, const char *uriText, const char *method,
                                        ZelAllocator *allocator);
/* Parses a received head and the body after its blank line; NULL (nothing held) when the request
   line lacks a method, target or version, or memory runs out. */
ZelHttpRequest *ZelHttpRequestConstructFromText(ZelHttpRequest *request, const char *text, ZelSizeT length,
                                                ZelAllocator *allocator);
ZelHttpRequest *ZelHttpRequestConstructCopy(ZelHttpRequest *request, const ZelHttpRequest *other);
/* NULL, request unchanged, when the copy cannot be made. */
ZelHttpRequest *ZelHttpRequestAssign(ZelHttpRequest *request, const ZelHttpRequest *other);
void ZelHttpRequestDestruct(ZelHttpRequest *request);

/* Appends a header. NULL arguments stop the process ("p && name && value"); a name or value
   holding CR or LF is refused (NULL), as is a failed copy. */
ZelHttpRequest *ZelHttpRequestAddHeader(ZelHttpRequest *p, const char *name, const char *value);
/* The value of the first header so named, without regard to case; NULL when there is none. */
const char *ZelHttpRequestGetHeader(const ZelHttpRequest *request, const char *name);
/* NULL, body unchanged, when the copy fails. */
ZelHttpRequest *ZelHttpRequestSetBody(ZelHttpRequest *request, const ZelString *body);
ZelUri *ZelHttpRequestGetUri(ZelHttpRequest *request);
ZelAllocator *ZelHttpRequestGetAllocator(const ZelHttpRequest *request);

/* Appends the wire form: request line, Host (with the port when it is not the scheme's default),
   the headers in order, the blank line, the body. False, out as it was, when memory runs out or
   the method or host would carry a line break or space into the head. */
ZelBool ZelHttpRequestSerialize(const ZelHttpRequest *request, ZelString *out);

#ifdef __cplusplus
}
#endif

#endif
