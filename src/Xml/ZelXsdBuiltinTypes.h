// The builtin simple types, leaves of every generated schema: the string, the wildcard type
// that holds raw XML text, integers of five widths, the 64-bit floating value and the boolean.
// Each has a simple type record, a base type record (conversion and validation) and a type
// reference that element and attribute declarations point at.
#ifndef ZEL_XML_XSD_BUILTIN_TYPES_H
#define ZEL_XML_XSD_BUILTIN_TYPES_H

#include "Xml/ZelXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The system's own namespace of its builtin types. */
#define ZEL_XSD_BUILTIN_NAMESPACE "urn:tesmo:xsd:builtin"

#define ZEL_XSD_BUILTIN_DECLARE(T)                        \
    extern const ZelXsdBaseType ZelXsdBaseType_##T;       \
    extern const ZelXsdSimpleType ZelXsdSimpleType_##T;   \
    extern const ZelXsdTypeRef ZelXsdTypeRef_##T;

ZEL_XSD_BUILTIN_DECLARE(ZelString)
ZEL_XSD_BUILTIN_DECLARE(AnyType)
ZEL_XSD_BUILTIN_DECLARE(ZelInt)
ZEL_XSD_BUILTIN_DECLARE(ZelUint)
ZEL_XSD_BUILTIN_DECLARE(ZelUint16)
ZEL_XSD_BUILTIN_DECLARE(ZelInt8)
ZEL_XSD_BUILTIN_DECLARE(ZelUint8)
ZEL_XSD_BUILTIN_DECLARE(ZelInt64)
ZEL_XSD_BUILTIN_DECLARE(ZelUint64)
ZEL_XSD_BUILTIN_DECLARE(ZelFloat64)
ZEL_XSD_BUILTIN_DECLARE(ZelBool)

/* Conversions of element or attribute text, read as a zero-terminated string (an empty text
   reads as "0" for the numbers). Integers other than the 64-bit ones read with an automatic base
   (0x hexadecimal, a leading 0 octal) and keep the low bits of the result. False only when the
   value could not take the text (a string copy without memory). */
ZelBool ZelStringConvXml2C(void *value, const ZelString *text);
ZelBool ZelIntConvXml2C(void *value, const ZelString *text);
ZelBool ZelUintConvXml2C(void *value, const ZelString *text);
ZelBool ZelUint16ConvXml2C(void *value, const ZelString *text);
ZelBool ZelInt8ConvXml2C(void *value, const ZelString *text);
ZelBool ZelUint8ConvXml2C(void *value, const ZelString *text);
ZelBool ZelInt64ConvXml2C(void *value, const ZelString *text);
ZelBool ZelUint64ConvXml2C(void *value, const ZelString *text);
ZelBool ZelFloat64ConvXml2C(void *value, const ZelString *text);
ZelBool ZelBoolConvXml2C(void *value, const ZelString *text);

/* Validators (facet data, text): whole-text decimal numbers within the type's range, a
   floating text, "true" or "false" in any case; strings are always valid. */
ZelBool ZelXsdValidateAlways(const void *facetData, const ZelString *text);
ZelBool ZelIntValidateXml(const void *facetData, const ZelString *text);
ZelBool ZelUintValidateXml(const void *facetData, const ZelString *text);
ZelBool ZelUint16ValidateXml(const void *facetData, const ZelString *text);
ZelBool ZelInt8ValidateXml(const void *facetData, const ZelString *text);
ZelBool ZelUint8ValidateXml(const void *facetData, const ZelString *text);
ZelBool ZelInt64ValidateXml(const void *facetData, const ZelString *text);
ZelBool ZelUint64ValidateXml(const void *facetData, const ZelString *text);
ZelBool ZelFloat64ValidateXml(const void *facetData, const ZelString *text);
ZelBool ZelBoolValidateXml(const void *facetData, const ZelString *text);

#ifdef __cplusplus
}
#endif

#endif
