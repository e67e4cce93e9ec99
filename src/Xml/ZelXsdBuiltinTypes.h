// The builtin simple types, leaves of every generated schema: the string, the wildcard type
// that holds raw XML text, integers of five widths, the 64-bit floating value, the boolean and
// the Base64 data buffer.
// Each has a simple type record, a base type record (conversion and validation) and a type
// reference that element and attribute declarations point at.
#ifndef ZEL_XML_XSD_BUILTIN_TYPES_H
#define ZEL_XML_XSD_BUILTIN_TYPES_H

#include "Os/ZelDataBuffer.h"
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
ZEL_XSD_BUILTIN_DECLARE(ZelDataBuffer)

/* A data buffer without storage: length 0, bit position 0. Generated types construct their
   data-buffer members this way. */
static inline ZelDataBuffer *ZelDataBufferConstructDefault(ZelDataBuffer *b)
{
    b->impl = NULL;
    b->data = NULL;
    b->length = 0;
    b->bitPos = 0;
    return b;
}

/* Conversions of element or attribute text, read as a zero-terminated string (an empty text
   reads as "0" for the numbers). Integers other than the 64-bit ones read with an automatic base
   (0x hexadecimal, a leading 0 octal) and keep the low bits of the result. False only when the
   value could not take the text (a string copy without memory). */
ZEL_EXPORT ZelBool ZelStringConvXml2C(void *value, const ZelString *text);
ZEL_EXPORT ZelBool ZelIntConvXml2C(void *value, const ZelString *text);
ZEL_EXPORT ZelBool ZelUintConvXml2C(void *value, const ZelString *text);
ZEL_EXPORT ZelBool ZelUint16ConvXml2C(void *value, const ZelString *text);
ZEL_EXPORT ZelBool ZelInt8ConvXml2C(void *value, const ZelString *text);
ZEL_EXPORT ZelBool ZelUint8ConvXml2C(void *value, const ZelString *text);
ZEL_EXPORT ZelBool ZelInt64ConvXml2C(void *value, const ZelString *text);
ZEL_EXPORT ZelBool ZelUint64ConvXml2C(void *value, const ZelString *text);
ZEL_EXPORT ZelBool ZelFloat64ConvXml2C(void *value, const ZelString *text);
ZEL_EXPORT ZelBool ZelBoolConvXml2C(void *value, const ZelString *text);
/* Base64 text into a data buffer of capacity (length / 4) x 3 + 1 that replaces the value's
   storage. Text that is not Base64 is logged ("Error while decoding base64Binary") and leaves
   the buffer empty; false when the buffer cannot be allocated or the text is too long for one. */
ZEL_EXPORT ZelBool ZelDataBufferConvXml2C(void *value, const ZelString *text);

/* Validators (facet data, text): whole-text decimal numbers within the type's range, a
   floating text, "true" or "false" in any case; strings are always valid. */
ZEL_EXPORT ZelBool ZelXsdValidateAlways(const void *facetData, const ZelString *text);
ZEL_EXPORT ZelBool ZelIntValidateXml(const void *facetData, const ZelString *text);
ZEL_EXPORT ZelBool ZelUintValidateXml(const void *facetData, const ZelString *text);
ZEL_EXPORT ZelBool ZelUint16ValidateXml(const void *facetData, const ZelString *text);
ZEL_EXPORT ZelBool ZelInt8ValidateXml(const void *facetData, const ZelString *text);
ZEL_EXPORT ZelBool ZelUint8ValidateXml(const void *facetData, const ZelString *text);
ZEL_EXPORT ZelBool ZelInt64ValidateXml(const void *facetData, const ZelString *text);
ZEL_EXPORT ZelBool ZelUint64ValidateXml(const void *facetData, const ZelString *text);
ZEL_EXPORT ZelBool ZelFloat64ValidateXml(const void *facetData, const ZelString *text);
ZEL_EXPORT ZelBool ZelBoolValidateXml(const void *facetData, const ZelString *text);
/* Whole-text Base64 of the standard alphabet (what ZelDataBufferConvXml2C decodes). */
ZEL_EXPORT ZelBool ZelDataBufferValidateXml(const void *facetData, const ZelString *text);

/* Reports (warning, "XSD Parser") that the text names no value of the enumeration typeName and
   that the value becomes the enumeration's default, written taken. */
ZEL_EXPORT void ZelXsdReportUnknownEnumerator(const char *typeName, const ZelString *text, const char *taken);

#ifdef __cplusplus
}
#endif

#endif
