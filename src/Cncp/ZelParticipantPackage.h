// The participant event package, in which a conference tells a member who takes part in it:
// the one-call parse of a whole document (as ZelPartPkgContentEncodeRoot writes it) into a
// package, and its release.
#ifndef ZEL_CNCP_PARTICIPANT_PACKAGE_H
#define ZEL_CNCP_PARTICIPANT_PACKAGE_H

#include "Os/ZelAllocator.h"
#include "Xsd/ZelPartPkgXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parses a whole document (a zero-terminated text whose document element is "content", in any
   namespace) into a new package allocated from the allocator; NULL when the text or the
   allocator is NULL, when the parser cannot be made, or when the document is not one that the
   package reads (the parser logs where it failed; nothing is left allocated). The flags are the
   parser's (ZEL_XSDPARSERFLAG_...). Release the package with ZelPartPkgContentDestroy. */
ZelPartPkgParticipantPackage *ZelPartPkgContentCreateFromXml(const char *text, ZelUint32 flags, ZelAllocator *allocator);
/* Destructs a package made by ZelPartPkgContentCreateFromXml and returns its storage to the allocator
   that it was made with. NULL does nothing. */
void ZelPartPkgContentDestroy(ZelPartPkgParticipantPackage *package);

#ifdef __cplusplus
}
#endif

#endif
