// The media router signalling schema's entry points beside its generated code: the protocol
// version of command and reply lists, the texts of the reply result codes, the table of document
// elements a message may have, the one-call parse of a whole message into a packet with its
// release, the parsed form of a media router URI, and the module pair.
#ifndef ZEL_MRSP_MRSP_H
#define ZEL_MRSP_MRSP_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelUri.h"
#include "Xsd/ZelMrspXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The protocol version written into every "commands" and "replies" element: 1. Not the packet's
   own version (2), which the packet envelope carries. */
ZelUint ZelMrspGetVersion(void);

/* The text of a reply's result code; "Unknown error" for a code without one. Never NULL; the
   texts are constant. */
const char *ZelMrspResultGetString(ZelUint result);

/* The elements that a message may have as its document element, ending in NULL: "packet" alone. */
const ZelXsdParticle *const *ZelMrspGetRootElements(void);

/* Parses a whole message (a zero-terminated text) into a new packet allocated from the
   allocator; NULL when the text or the allocator is NULL, when the parser cannot be made, or when
   the document is not a packet that the schema reads (the parser logs where it failed; nothing
   is left allocated). The flags are the parser's (ZEL_XSDPARSERFLAG_...). Release the packet
   with ZelMrspPacketDestroy. */
ZelMrspPacket *ZelMrspPacketCreateFromXml(const char *text, ZelUint32 flags, ZelAllocator *allocator);
/* Destructs a packet made by ZelMrspPacketCreateFromXml and returns its storage to the allocator
   that it was made with. NULL does nothing. */
void ZelMrspPacketDestroy(ZelMrspPacket *packet);

/* A media router URI: "mrsp:" [user "@"] host [":" port] *(";" name "=" value). The host is a
   name, an IPv4 address or an IPv6 address in brackets (kept without them); only the parameter
   "transport" is read. */
typedef struct ZelMrspUri {
    ZelAllocator *allocator;
    ZelUri uri;          /* the generic parse of the whole text */
    ZelString user;      /* before the '@'; empty without one */
    ZelString host;
    ZelUint port;        /* 0 when the text gives no digits */
    ZelString transport; /* the "transport" parameter as written ("UDP", "TCP"); empty without one */
} ZelMrspUri;

/* Each returns uri, or NULL with nothing held: when memory runs out, when the scheme is not
   "mrsp" (compared exactly), when there is no host part (a text with "//" after the scheme has
   none), when a bracketed host is not closed or is followed by anything but a port, or when the
   port is above 65535. */
ZelMrspUri *ZelMrspUriConstruct(ZelMrspUri *uri, const char *text, ZelAllocator *allocator);
ZelMrspUri *ZelMrspUriConstructFromUri(ZelMrspUri *uri, const ZelUri *generic, ZelAllocator *allocator);
/* A copy on the other's allocator; NULL with nothing held when memory runs out. */
ZelMrspUri *ZelMrspUriConstructCopy(ZelMrspUri *uri, const ZelMrspUri *other);
void ZelMrspUriDestruct(ZelMrspUri *uri);

/* The module pair, counted: the first Initialize brings up the runtime base, the system layer,
   the XML runtime, the session description and the conference control schemas; the last
   Uninitialize takes them down in reverse order. */
ZelBool ZelMrspInitialize(void);
void ZelMrspUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
