/*
 * Implements creation, destruction, validation and conversion for the builtin types and binds them
 * into the constant records through which the parser reaches them. Validation and conversion read
 * the text independently: a converter does not ask whether the text is valid and still yields a
 * value for text that the validator refuses. Numbers may stand in room lent by the parser, while
 * strings and data buffers take theirs from the allocator, so the destroy functions differ in what
 * they release.
 */
#include "Xml/ZelXsdBuiltinTypes.h"


#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Utils/ZelBase64.h"
#include "Utils/ZelStdCLib.h"
#include "Xml/ZelXsdNumberInternal.h"
#include "Xml/ZelXsdParser.h"
#include "Xml/ZelXsdPlacement.h"

namespace {

const char *Text(const ZelString *t) { return ZelStringCStr(t); }

// A number stands in the room that the parser offers for it, when it offers one
// (Xml/ZelXsdPlacement.h).
template <class T>
void *CreateZero(ZelAllocator *a)
{
    // Null here means that no room is on offer, and the allocator serves the request instead.
    void *p = zel::xsd::TakePlacement(sizeof(T), alignof(T));
    if (p == nullptr) p = ZelAllocatorAllocate(a, sizeof(T));
    // Lent room may hold old bytes, so both sources are cleared; the value reads as 0 or false
    // before any conversion.
    if (p != nullptr) std::memset(p, 0, sizeof(T));
    return p;
}

template <class T>
void DestroyPlain(void *value, ZelAllocator *a)
{
    // The allocator argument tells where the value lives: PlacedValues() marks one in lent room,
    // which must not go back to an allocator. No destructor runs, so T has to be a plain number,
    // and the same T as at creation, because its size is handed back.
    if (a != zel::xsd::PlacedValues()) ZelAllocatorDeallocate(a, value, sizeof(T));
}

void *CreateString(ZelAllocator *a)
{
    void *p = ZelAllocatorAllocate(a, sizeof(ZelString));
    if (p == nullptr) return nullptr;
    if (ZelStringConstructDefault(static_cast<ZelString *>(p), a) == nullptr) {
        // No string exists yet at this point, so the raw storage is returned without
        // ZelStringDestruct.
        ZelAllocatorDeallocate(a, p, sizeof(ZelString));
        return nullptr;
    }
    return p;
}

void DestroyString(void *value, ZelAllocator *a)
{
    // The string's own storage must go first, while the object that refers to it is still there.
    ZelStringDestruct(static_cast<ZelString *>(value));
    ZelAllocatorDeallocate(a, value, sizeof(ZelString));
}

void *StringInPlace(void *storage, ZelAllocator *a)
{
    auto *s = static_cast<ZelString *>(storage);
    if (ZelStringConstructDefault(s, a) == nullptr) return nullptr;
    // The result of the reservation is not looked at; construction alone decides between null and
    // the string.
    ZelStringReserve(s, 80);
    return s;
}

// Whole-text decimal checks: at least one character consumed and nothing left.
bool WholeSigned(const ZelString *t, long long lo, long long hi)
{
    const char *s = Text(t);
    char *end = nullptr;
    // strtoll reports overflow through errno and leaves it alone on success, so an earlier ERANGE
    // would refuse a good number.
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    // Empty text fails on end == s, and "12 " fails because end stops at the space. Leading white
    // space passes, since strtoll skips it.
    return end != s && *end == '\0' && errno != ERANGE && v >= lo && v <= hi;
}

bool WholeUnsigned(const ZelString *t, unsigned long long hi)
{
    const char *s = Text(t);
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    // strtoull takes a minus sign and negates; a negative number is not an unsigned one.
    const char *first = s;
    while (*first == ' ' || (*first >= '\t' && *first <= '\r')) ++first;
    // Without this, "-1" would read as 18446744073709551615 and pass the 64-bit limit. The loop
    // above skips the same white space as strtoull, so " -1" is caught as well; "-0" is refused
    // too.
    if (*first == '-') return false;
    return end != s && *end == '\0' && errno != ERANGE && v <= hi;
}

void *CreateDataBuffer(ZelAllocator *a)
{
    void *p = ZelAllocatorAllocate(a, sizeof(ZelDataBuffer));
    // Just the handle is allocated; storage for the bytes comes with the first conversion.
    // Constructing an empty buffer cannot fail, so there is nothing to undo.
    if (p != nullptr) ZelDataBufferConstructDefault(static_cast<ZelDataBuffer *>(p));
    return p;
}

void DestroyDataBuffer(void *value, ZelAllocator *a)
{
    ZelDataBufferDestruct(static_cast<ZelDataBuffer *>(value));
    ZelAllocatorDeallocate(a, value, sizeof(ZelDataBuffer));
}

void *DataBufferInPlace(void *storage, ZelAllocator *)
{
    // The allocator is ignored because an empty buffer owns no storage.
    return ZelDataBufferConstructDefault(static_cast<ZelDataBuffer *>(storage));
}

// Parsing stops at the first character that does not fit, and a minus sign negates in unsigned
// arithmetic: "-1" gives all bits set, of which the callers keep their low 8, 16 or 32.
unsigned long AutoUnsigned(const ZelString *t) { return std::strtoul(Text(t), nullptr, 0); }

} // namespace

extern "C" {

ZelBool ZelStringConvXml2C(void *value, const ZelString *text)
{
    if (ZelStringAssign(static_cast<ZelString *>(value), text) == nullptr) {
        ZEL_LOG_ERROR(zelXsdParserLogCategory, "Xml/ZelXsdBuiltinTypes", "Error in data conversion to string.");
        return false;
    }
    return true;
}

ZelBool ZelIntConvXml2C(void *value, const ZelString *text)
{
    *static_cast<ZelInt *>(value) = static_cast<ZelInt>(std::strtol(Text(text), nullptr, 0));
    return true;
}

ZelBool ZelUintConvXml2C(void *value, const ZelString *text)
{
    *static_cast<ZelUint *>(value) = static_cast<ZelUint>(AutoUnsigned(text));
    return true;
}

ZelBool ZelUint16ConvXml2C(void *value, const ZelString *text)
{
    *static_cast<ZelUint16 *>(value) = static_cast<ZelUint16>(AutoUnsigned(text));
    return true;
}

// The low byte is taken first and then read as signed: "255" becomes -1, and "-128" leaves byte
// 0x80, which is -128 again.
ZelBool ZelInt8ConvXml2C(void *value, const ZelString *text)
{
    *static_cast<ZelInt8 *>(value) = static_cast<ZelInt8>(static_cast<ZelUint8>(AutoUnsigned(text)));
    return true;
}

ZelBool ZelUint8ConvXml2C(void *value, const ZelString *text)
{
    *static_cast<ZelUint8 *>(value) = static_cast<ZelUint8>(AutoUnsigned(text));
    return true;
}

// Base 10 is fixed for the 64-bit types: "010" gives 10 here but 8 in ZelIntConvXml2C, and "0x1F"
// gives 0 because reading stops at the x. Too large a number is clamped to the limit.
ZelBool ZelInt64ConvXml2C(void *value, const ZelString *text)
{
    *static_cast<ZelInt64 *>(value) = static_cast<ZelInt64>(std::strtoll(Text(text), nullptr, 10));
    return true;
}

ZelBool ZelUint64ConvXml2C(void *value, const ZelString *text)
{
    *static_cast<ZelUint64 *>(value) = static_cast<ZelUint64>(std::strtoull(Text(text), nullptr, 10));
    return true;
}

ZelBool ZelFloat64ConvXml2C(void *value, const ZelString *text)
{
    *static_cast<ZelFloat64 *>(value) = ZelXsdStrToDouble(Text(text), nullptr, nullptr);
    return true;
}

// Whatever is not "true" becomes false, including "1" and empty text.
ZelBool ZelBoolConvXml2C(void *value, const ZelString *text)
{
    *static_cast<ZelBool *>(value) = strcasecmp(Text(text), "true") == 0;
    return true;
}

ZelBool ZelDataBufferConvXml2C(void *value, const ZelString *text)
{
    auto *b = static_cast<ZelDataBuffer *>(value);
    ZelAllocator *a = text->allocator;
    // Counts whole groups of four characters: 8 characters give 8 / 4 * 3 + 1 = 7, and 9 give 7 as
    // well. The added 1 keeps the capacity above zero for empty text.
    ZelSizeT decLen = static_cast<ZelSizeT>(ZelStringLength(text)) / 4 * 3 + 1;
    // The text comes from outside: a length that no buffer can hold is an error of the input,
    // not a broken invariant.
    if (decLen >= ZEL_DATA_BUFFER_MAX_CAPACITY) {
        ZEL_LOG_ERROR(zelXsdParserLogCategory, "Xml/ZelXsdBuiltinTypes", "Error while decoding base64Binary");
        return false;
    }
    // Decoding goes into a separate buffer so that the caller's value stays untouched on each path
    // that returns false.
    ZelDataBuffer fresh;
    if (ZelDataBufferConstruct(&fresh, decLen, a) == nullptr) {
        ZEL_LOG_ERROR(zelXsdParserLogCategory, "Xml/ZelXsdBuiltinTypes", "Error in data conversion to base64Binary.");
        return false;
    }
    ZelSizeT outLen = 0;
    if (!ZelBase64Decode(ZelStringCStr(text), fresh.data, &outLen)) {
        ZEL_LOG_ERROR(zelXsdParserLogCategory, "Xml/ZelXsdBuiltinTypes", "Error while decoding base64Binary");
        // Bytes decoded before the bad character are dropped. The function goes on and returns
        // true, so malformed text replaces the old value with an empty buffer.
        outLen = 0;
    }
    ZEL_ASSERT_TEXT(outLen <= decLen, "outLen <= decLen", "ZelDataBufferConvXml2C", "Xml/ZelXsdBuiltinTypes");
    fresh.length = static_cast<ZelUint>(outLen);
    // The value must already be a constructed buffer. Its old storage is released before the plain
    // structure copy overwrites the pointers; the copy hands the new storage over to the value, so
    // fresh must not be destructed as well.
    ZelDataBufferDestruct(b);
    *b = fresh;
    return true;
}

void ZelXsdReportUnknownEnumerator(const char *typeName, const ZelString *text, const char *taken)
{
    ZEL_LOG_WARNING(zelXsdParserLogCategory, "Xml/ZelXsdBuiltinTypes", "Unknown value \"%s\" of enumeration %s taken as \"%s\"",
                    ZelStringCStr(text), typeName, taken);
}

ZelBool ZelXsdValidateAlways(const void *, const ZelString *) { return true; }
ZelBool ZelIntValidateXml(const void *, const ZelString *t) { return WholeSigned(t, INT32_MIN, INT32_MAX); }
ZelBool ZelUintValidateXml(const void *, const ZelString *t) { return WholeUnsigned(t, UINT32_MAX); }
ZelBool ZelUint16ValidateXml(const void *, const ZelString *t) { return WholeUnsigned(t, 65535); }
ZelBool ZelInt8ValidateXml(const void *, const ZelString *t) { return WholeSigned(t, -128, 127); }
ZelBool ZelUint8ValidateXml(const void *, const ZelString *t) { return WholeUnsigned(t, 255); }
// For the 64-bit types the bounds equal those of the parsing type, so the range comparison cannot
// fail: 9223372036854775808 is clamped to INT64_MAX and refused by ERANGE alone.
ZelBool ZelInt64ValidateXml(const void *, const ZelString *t) { return WholeSigned(t, INT64_MIN, INT64_MAX); }
ZelBool ZelUint64ValidateXml(const void *, const ZelString *t) { return WholeUnsigned(t, UINT64_MAX); }

ZelBool ZelFloat64ValidateXml(const void *, const ZelString *t)
{
    const char *s = Text(t);
    char *end = nullptr;
    ZelBool range = false;
    ZelXsdStrToDouble(s, &end, &range);
    // "1e999" is consumed whole but sets range. The words and hexadecimal forms that strtod knows,
    // such as "inf" and "nan", pass.
    return end != s && *end == '\0' && !range;
}

ZelBool ZelBoolValidateXml(const void *, const ZelString *t)
{
    return strcasecmp(Text(t), "true") == 0 || strcasecmp(Text(t), "false") == 0;
}

ZelBool ZelDataBufferValidateXml(const void *, const ZelString *t)
{
    // Decoding is the check: a scratch buffer of the decoded size from the text's allocator.
    ZelSizeT size = ZEL_BASE64_DECODED_SIZE(static_cast<ZelSizeT>(ZelStringLength(t))) + 1;
    void *scratch = ZelAllocatorAllocate(t->allocator, size);
    // Lack of memory gives the same answer as malformed text, so false does not prove that the
    // text is bad.
    if (scratch == nullptr) return false;
    ZelBool ok = ZelBase64Decode(ZelStringCStr(t), scratch, nullptr);
    ZelAllocatorDeallocate(t->allocator, scratch, size);
    return ok;
}

// The values follow the field order of the structs, so a new field in ZelXsd.h has to be matched
// here. The two nulls in the simple type are reserved and facetData. Constants at this level would
// be local to the source file in C++; the extern declarations in the header give them external
// linkage.
#define ZEL_XSD_BUILTIN_DEFINE(T, label, create, destroy, validate, conv, inPlace)                           \
    const ZelXsdBaseType ZelXsdBaseType_##T = {label, validate, conv, inPlace};                             \
    const ZelXsdSimpleType ZelXsdSimpleType_##T = {"ZelXsdSimpleType_" #T, ZEL_XSD_BUILTIN_NAMESPACE, create, \
                                                   destroy, nullptr, nullptr, &ZelXsdBaseType_##T};         \
    const ZelXsdTypeRef ZelXsdTypeRef_##T = {ZEL_XSDTYPEKIND_Simple, &ZelXsdSimpleType_##T, nullptr};

ZEL_XSD_BUILTIN_DEFINE(ZelString, "string", CreateString, DestroyString, ZelXsdValidateAlways, ZelStringConvXml2C,
                       StringInPlace)
// The wildcard type holds raw XML text in a string and converts like one.
const ZelXsdBaseType ZelXsdBaseType_AnyType = {"string", ZelXsdValidateAlways, ZelStringConvXml2C, StringInPlace};
// Points at the string's base record, so a base type address does not tell the wildcard from a
// string; the simple type's own address does.
const ZelXsdSimpleType ZelXsdSimpleType_AnyType = {"ZelXsdSimpleType_AnyType", ZEL_XSD_BUILTIN_NAMESPACE, CreateString,
                                                   DestroyString, nullptr, nullptr, &ZelXsdBaseType_ZelString};
const ZelXsdTypeRef ZelXsdTypeRef_AnyType = {ZEL_XSDTYPEKIND_Simple, &ZelXsdSimpleType_AnyType, nullptr};
// The number types pass null for in-place construction. Labels do not identify a type: the signed
// and unsigned 64-bit rows share one.
ZEL_XSD_BUILTIN_DEFINE(ZelInt, "integer", CreateZero<ZelInt>, DestroyPlain<ZelInt>, ZelIntValidateXml, ZelIntConvXml2C,
                       nullptr)
ZEL_XSD_BUILTIN_DEFINE(ZelUint, "unsignedInteger", CreateZero<ZelUint>, DestroyPlain<ZelUint>, ZelUintValidateXml,
                       ZelUintConvXml2C, nullptr)
ZEL_XSD_BUILTIN_DEFINE(ZelUint16, "unsignedShort", CreateZero<ZelUint16>, DestroyPlain<ZelUint16>,
                       ZelUint16ValidateXml, ZelUint16ConvXml2C, nullptr)
ZEL_XSD_BUILTIN_DEFINE(ZelInt8, "byte", CreateZero<ZelInt8>, DestroyPlain<ZelInt8>, ZelInt8ValidateXml,
                       ZelInt8ConvXml2C, nullptr)
ZEL_XSD_BUILTIN_DEFINE(ZelUint8, "unsignedByte", CreateZero<ZelUint8>, DestroyPlain<ZelUint8>, ZelUint8ValidateXml,
                       ZelUint8ConvXml2C, nullptr)
ZEL_XSD_BUILTIN_DEFINE(ZelInt64, "integer 64 bit", CreateZero<ZelInt64>, DestroyPlain<ZelInt64>, ZelInt64ValidateXml,
                       ZelInt64ConvXml2C, nullptr)
ZEL_XSD_BUILTIN_DEFINE(ZelUint64, "integer 64 bit", CreateZero<ZelUint64>, DestroyPlain<ZelUint64>,
                       ZelUint64ValidateXml, ZelUint64ConvXml2C, nullptr)
ZEL_XSD_BUILTIN_DEFINE(ZelFloat64, "double", CreateZero<ZelFloat64>, DestroyPlain<ZelFloat64>, ZelFloat64ValidateXml,
                       ZelFloat64ConvXml2C, nullptr)
ZEL_XSD_BUILTIN_DEFINE(ZelBool, "Boolean", CreateZero<ZelBool>, DestroyPlain<ZelBool>, ZelBoolValidateXml,
                       ZelBoolConvXml2C, nullptr)
ZEL_XSD_BUILTIN_DEFINE(ZelDataBuffer, "base64Binary", CreateDataBuffer, DestroyDataBuffer, ZelDataBufferValidateXml,
                       ZelDataBufferConvXml2C, DataBufferInPlace)

} // extern "C"
