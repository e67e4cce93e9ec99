// The xml:lang attribute type shared by the schemas that carry it, and the module
// initialisation of the XML runtime.
#ifndef ZEL_XML_XML_NAMESPACE_H
#define ZEL_XML_XML_NAMESPACE_H

#include "Utils/ZelString.h"
#include "Xml/ZelXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The predeclared "xml" prefix's namespace (W3C); the namespace setting of the xml:lang type. */
#define ZEL_XML_NAMESPACE "http://www.w3.org/XML/1998/namespace"

/* The value of an xml:lang attribute: the language tag as received or set, kept as text (a
   stanza read and written again carries its own tag, not a fixed one). "en" in a value made by
   ConstructDefault, the language that a value nobody set stands for. */
typedef ZelString ZelXmlNamespaceLangType;

/* The tag "en" on the allocator; NULL when it cannot be made. */
ZEL_EXPORT ZelXmlNamespaceLangType *ZelXmlNamespaceLangTypeConstructDefault(ZelXmlNamespaceLangType *x, ZelAllocator *allocator);
/* A copy of the other's tag (on the other's allocator); NULL when it cannot be made. */
ZEL_EXPORT ZelXmlNamespaceLangType *ZelXmlNamespaceLangTypeConstructCopy(ZelXmlNamespaceLangType *x, const ZelXmlNamespaceLangType *o);
/* The other's tag; NULL (x unchanged) when it cannot be stored. */
ZEL_EXPORT ZelXmlNamespaceLangType *ZelXmlNamespaceLangTypeAssign(ZelXmlNamespaceLangType *x, const ZelXmlNamespaceLangType *o);
ZEL_EXPORT void ZelXmlNamespaceLangTypeDestruct(ZelXmlNamespaceLangType *x);
/* Stores the text as received; false when it cannot be stored (no memory). */
ZEL_EXPORT ZelBool ZelXmlNamespaceLangTypeConvXml2C(void *value, const ZelString *text);
ZEL_EXPORT ZelBool ZelXmlNamespaceLangTypeValidateXml(const void *facetData, const ZelString *text);
/* Start tag when the name is not empty, the tag escaped, end tag when the name is not empty;
   false when a step fails (a character that XML does not allow included). */
ZEL_EXPORT ZelBool ZelXmlNamespaceLangTypeEncode(const ZelXmlNamespaceLangType *x, const char *name, const char *prefix,
                                                 const char *ns, const char *nsInScope, ZelUint32 flag, ZelString *out);

extern const ZelXsdBaseType ZelXmlNamespaceLangBaseType;
extern const ZelXsdSimpleType ZelXmlNamespaceLangSimpleType;
extern const ZelXsdTypeRef ZelXmlNamespaceLangTypeRef;
/* The declaration "lang" in the XML namespace; attribute uses of kind 1 refer to this use, and
   match an attribute written xml:lang. */
extern const ZelXsdAttribute ZelXmlNamespaceLangAttribute;
extern const ZelXsdAttributeUse ZelXmlNamespaceLangAttributeUse;
extern const ZelXsdAttributeUseCell ZelXmlNamespaceLangAttributeUseCell;

/* Module pairs; nested initialisations only count. */
ZEL_EXPORT ZelBool ZelXmlInitialize(void);
ZEL_EXPORT void ZelXmlUninitialize(void);
ZEL_EXPORT ZelBool ZelXsdParserInitialize(void);
ZEL_EXPORT void ZelXsdParserUninitialize(void);
ZEL_EXPORT ZelBool ZelXmlSchemaInitialize(void);
ZEL_EXPORT void ZelXmlSchemaUninitialize(void);
/* The initialisation counts, for tests. */
ZelInt ZelXmlInitCount_(void);
ZelInt ZelXsdParserInitCount_(void);

#ifdef __cplusplus
}
#endif

#endif
