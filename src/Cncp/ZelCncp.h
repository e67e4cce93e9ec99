// The conference control schema's entry points beside its generated code: the two protocol
// versions, the texts of the reply result codes, the table of document elements that a message
// may have, the one-call parse of a whole message into a packet with its release, and the
// module pair.
#ifndef ZEL_CNCP_CNCP_H
#define ZEL_CNCP_CNCP_H

#include "Os/ZelAllocator.h"
#include "Xsd/ZelCncpXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the command set, written into every command list that this system sends; a
   received list of a lower version is answered with a version mismatch. */
ZelUint ZelCncpGetVersion(void);
/* The version written into every "replies" element. Separate from the command set's; both are
   5 today. */
ZelUint ZelCncpGetRepliesVersion(void);

/* The text of a reply's result code; "Unknown error" for a code without one. Never NULL; the
   texts are constant. */
const char *ZelCncpResultGetString(ZelUint result);

/* The elements that a message may have as its document element, ending in NULL: "packet" alone.
   The global elements "commands" and "replies" are children of other schemas' stanzas. */
const ZelXsdParticle *const *ZelCncpGetRootElements(void);

/* Parses a whole message (a zero-terminated text; a text without any '<' is read as escaped
   XML) into a new packet allocated from the allocator; NULL when the text or the allocator is
   NULL, when the parser cannot be made, or when the document is not a packet that the schema
   reads (the parser logs where it failed; nothing is left allocated). The flags are the
   parser's (ZEL_XSDPARSERFLAG_...). Release the packet with ZelCncpPacketDestroy. */
ZelCncpPacket *ZelCncpPacketCreateFromXml(const char *text, ZelUint32 flags, ZelAllocator *allocator);
/* Destructs a packet made by ZelCncpPacketCreateFromXml and returns its storage to the allocator
   that it was made with. NULL does nothing. */
void ZelCncpPacketDestroy(ZelCncpPacket *packet);

/* The module pair, counted: the first Initialize brings up the runtime base, the system layer
   and the XML runtime; the last Uninitialize takes them down in reverse order. */
ZelBool ZelCncpInitialize(void);
void ZelCncpUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
