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

/* One enumerator: 0, written "en". */
typedef ZelUint32 ZelXmlNamespaceLangType;
#define ZEL_XMLNAMESPACELANGTYPE_EN 0u

ZEL_EXPORT ZelXmlNamespaceLangType *ZelXmlNamespaceLangTypeConstructDefault(ZelXmlNamespaceLangType *x);
ZEL_EXPORT ZelXmlNamespaceLangType *ZelXmlNamespaceLangTypeConstructCopy(ZelXmlNamespaceLangType *x, const ZelXmlNamespaceLangType *o);
ZEL_EXPORT ZelXmlNamespaceLangType *ZelXmlNamespaceLangTypeAssign(ZelXmlNamespaceLangType *x, const ZelXmlNamespaceLangType *o);
ZEL_EXPORT void ZelXmlNamespaceLangTypeDestruct(ZelXmlNamespaceLangType *x);
/* Exactly "en" sets 0; any other text leaves the value unchanged. */
ZEL_EXPORT ZelBool ZelXmlNamespaceLangTypeConvXml2C(void *value, const ZelString *text);
ZEL_EXPORT ZelBool ZelXmlNamespaceLangTypeValidateXml(const void *facetData, const ZelString *text);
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
