// Host-meta discovery (RFC 6415): the XML form of a domain's host-meta document, an XRD 1.0,
// read into its generated schema types. The caller fetches the document; this reads it.
#ifndef ZEL_WEB_HOST_META_H
#define ZEL_WEB_HOST_META_H

#include "Xsd/ZelHostMetaXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new XRD from the document text, or NULL (NULL text or allocator, or a document that is not
   an XRD of this shape). parserFlags are those of the schema-driven parser. */
ZEL_EXPORT ZelHostMetaXrdType *ZelHostMetaXrdCreateFromXml(const char *text, ZelUint32 parserFlags, ZelAllocator *allocator);
/* Releases the XRD and frees its storage. */
ZEL_EXPORT void ZelHostMetaXrdDestroy(ZelHostMetaXrdType *xrd);

#ifdef __cplusplus
}
#endif

#endif
