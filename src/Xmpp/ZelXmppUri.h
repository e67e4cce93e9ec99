// The "xmpp:" address form: node, host, port and resource taken apart from (and put together
// into) the runtime's generic URI. A plain value owned by its caller, used by one thread at a
// time.
#ifndef ZEL_XMPP_URI_H
#define ZEL_XMPP_URI_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUri.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The port an address without one is reached on. */
#define ZEL_XMPP_URI_DEFAULT_PORT 5222u

typedef struct ZelXmppUri {
    ZelAllocator *allocator; /* every member lives on it */
    ZelUri uri;              /* the generic URI of the same address; its text is the address */
    ZelString node;          /* before the at sign; empty when absent */
    ZelString host;          /* may be empty */
    ZelUint32 port;          /* 5222 when a text names none; in a value built from parts 0 means none */
    ZelString resource;      /* everything after the first path segment; empty when absent */
} ZelXmppUri;

/* From parts: node and resource may be null (empty), host is required, port 0 for none. Null
   when memory fails or the port is above 65535 (nothing is then held). */
ZelXmppUri *ZelXmppUriConstruct(ZelXmppUri *x, const char *node, const char *host, ZelUint32 port,
                                const char *resource, ZelAllocator *allocator);
/* From a text: null when it is not an "xmpp:" address (the scheme compared case-sensitively;
   a path with no segment), when its port is above 65535, or when memory fails. */
ZelXmppUri *ZelXmppUriConstructFromString(ZelXmppUri *x, const char *text, ZelAllocator *allocator);
void ZelXmppUriDestruct(ZelXmppUri *x);

/* Fills node, host, port and resource from uri; false when uri is not an address. */
ZelBool ZelXmppUriParse_(ZelXmppUri *x);
/* Writes the text from node, host, port and resource and rebuilds uri from it. */
ZelBool ZelXmppUriFormat_(ZelXmppUri *x);

#ifdef __cplusplus
}
#endif

#endif
