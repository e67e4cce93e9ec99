// A URI split into its parts (scheme, user, host, port, URI parameters, path segments with
// their parameters, query parameters, fragment), every part stored percent-decoded, together
// with its string form. Parsing never rejects text; only exhausted memory fails.
#ifndef ZEL_UTILS_URI_H
#define ZEL_UTILS_URI_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelUriParam {
    ZelString name;  /* decoded */
    ZelString value; /* decoded; empty when the text had no '=' or nothing after it */
} ZelUriParam;

ZEL_VECTOR_DECLARE_API(ZelUriParam, ZEL_EXPORT)

typedef struct ZelUriPath {
    ZelAllocator *allocator; /* the one the segment was parsed with */
    ZelString name;          /* decoded */
    ZelVector_ZelUriParam params;
} ZelUriPath;

ZEL_VECTOR_DECLARE_API(ZelUriPath, ZEL_EXPORT)

typedef struct ZelUri {
    ZelString scheme;
    ZelString user; /* a password after ':' is never kept */
    ZelString host; /* an IP literal without its brackets ("::1") */
    ZelUint port;   /* 0: no port */
    ZelString hostPort;    /* cache of host:port, built on first request */
    ZelBool hostPortValid; /* false: hostPort is empty */
    ZelVector_ZelUriPath pathSegments;
    ZelVector_ZelUriParam params;      /* after the first ';' of the authority */
    ZelVector_ZelUriParam queryParams;
    ZelString fragment;
    ZelString text; /* always the unescaped writing of the parts above */
    ZelAllocator *allocator;
} ZelUri;

ZEL_VECTOR_DECLARE_API(ZelUri, ZEL_EXPORT)

/* Constructors return uri, or NULL (nothing held) when memory runs out. No text argument may
   be NULL: an absent part is the empty text. */
ZEL_EXPORT ZelUri *ZelUriConstructDefault(ZelUri *uri, ZelAllocator *allocator);
ZEL_EXPORT ZelUri *ZelUriConstructFromString(ZelUri *uri, const char *text, ZelAllocator *allocator);
ZEL_EXPORT ZelUri *ZelUriConstruct(ZelUri *uri, const char *scheme, const char *user, const char *host, ZelUint port,
                                   const char *uriParams, const char *path, const char *query, const char *fragment,
                                   ZelAllocator *allocator);
ZEL_EXPORT ZelUri *ZelUriConstructCopy(ZelUri *uri, const ZelUri *source);
/* uri, or NULL when a member could not be assigned (uri then stays valid and destructible). */
ZEL_EXPORT ZelUri *ZelUriAssign(ZelUri *uri, const ZelUri *source);
ZEL_EXPORT void ZelUriDestruct(ZelUri *uri);

ZEL_EXPORT ZelSizeT ZelUriGetNumPathSegments(const ZelUri *uri);
ZEL_EXPORT const ZelString *ZelUriGetPathSegment(const ZelUri *uri, ZelSizeT index);
ZEL_EXPORT const char *ZelUriGetPathSegmentCStr(const ZelUri *uri, ZelSizeT index);
ZEL_EXPORT const ZelString *ZelUriGetPathSegmentParam(const ZelUri *uri, ZelSizeT index, const char *name);
ZEL_EXPORT const ZelString *ZelUriGetQueryParam(const ZelUri *uri, const char *name);
ZEL_EXPORT const char *ZelUriGetQueryParamCStr(const ZelUri *uri, const char *name);
/* "host:port" (port 0 included; an IP literal in brackets), built on the first call; NULL when
   memory runs out. */
ZEL_EXPORT const ZelString *ZelUriGetHostPort(ZelUri *uri);
ZEL_EXPORT const ZelString *ZelUriGetString(const ZelUri *uri);
ZEL_EXPORT const char *ZelUriGetCStr(const ZelUri *uri);

/* Parses one segment (split only at ";&") and appends it; the new segment count, or 0 with the
   URI unchanged when the text has no piece or memory runs out. */
ZEL_EXPORT ZelSizeT ZelUriAppendPathSegment(ZelUri *uri, const char *segmentText);

/* Clears out and writes the URI (from `text`, or afresh); out, or NULL when memory ran out. */
ZEL_EXPORT ZelString *ZelUriToString(const ZelUri *uri, ZelString *out, ZelBool useText);
/* useText: appends `text`; otherwise replaces out's content with a fresh writing. False when
   memory ran out. */
ZEL_EXPORT ZelBool ZelUriAppendToString(const ZelUri *uri, ZelString *out, ZelBool useText);

#ifdef __cplusplus
}
#endif

#endif
