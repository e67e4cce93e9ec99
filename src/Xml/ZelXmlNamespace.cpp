/*
 * Keeps the xml:lang value as a plain string, describes it to the schema runtime, and counts the
 * starts and stops of three nested modules. The constant descriptors lead from attribute use to
 * attribute, type reference, simple type and base type, and carry the callbacks that create, fill,
 * assign and destroy a value. Each module pairs a step table with a counter, and only the first
 * start and the last stop run the steps. The schema table starts the XML module, whose table
 * starts the parser module.
 */
#include "Xml/ZelXmlNamespace.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtils.h"
#include "Xml/ZelXsdEncode.h"
#include "Xml/ZelXsdParser.h"

namespace {

// Each counter goes with one table, so a start and its stop must name the same pair. After two
// ZelXmlInitialize calls from zero, gXmlCount is 2 but gXsdParserCount is 1: the second call skips
// the table.
ZelInt gXmlCount = 0;
ZelInt gXsdParserCount = 0;
ZelInt gXmlSchemaCount = 0;

// The parser's values of the lang type: a tag on the parser's allocator.
void *LangCreate(ZelAllocator *a)
{
    void *p = ZelAllocatorAllocate(a, sizeof(ZelXmlNamespaceLangType));
    if (p == nullptr) return nullptr;
    if (ZelXmlNamespaceLangTypeConstructDefault(static_cast<ZelXmlNamespaceLangType *>(p), a) == nullptr) {
        // The block holds no string yet, so it goes back here; the caller sees only null and has
        // nothing to release.
        ZelAllocatorDeallocate(a, p, sizeof(ZelXmlNamespaceLangType));
        return nullptr;
    }
    return p;
}

void LangDestroy(void *v, ZelAllocator *a)
{
    // The string lives inside the block, so it is destructed first; the allocator must be the one
    // given to LangCreate.
    ZelXmlNamespaceLangTypeDestruct(static_cast<ZelXmlNamespaceLangType *>(v));
    ZelAllocatorDeallocate(a, v, sizeof(ZelXmlNamespaceLangType));
}

ZelBool LangAssign(void *v, const void *c)
{
    return ZelXmlNamespaceLangTypeAssign(static_cast<ZelXmlNamespaceLangType *>(v),
                                         static_cast<const ZelXmlNamespaceLangType *>(c)) != nullptr;
}

// The tokenizer's category "ZelXmlParser" ("XML Parser"); it does not log, so the index is not
// kept.
ZelBool RegisterTokenizerCategory() { return ZelLogRegisterCategory("ZelXmlParser", "XML Parser") != -1; }

// The parser's category "ZelXsdParser" ("XSD Parser"), registered on every first
// initialisation; the step always reports success.
ZelBool RegisterParserCategory()
{
    (void)ZelLogRegisterCategoryInto(&zelXsdParserLogCategory, "ZelXsdParser", "XSD Parser");
    // A refused registration cannot stop ZelXsdParserInitialize; the tokenizer's step, by
    // contrast, turns -1 into a failed step.
    return true;
}

const ZelInitTableEntry kXmlTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterTokenizerCategory, nullptr},
    {ZelXsdParserInitialize, ZelXsdParserUninitialize},
};
// The log may be torn down after the last uninitialisation: the index is forgotten with it, so
// that the next initialisation registers the category again.
void ForgetParserCategory() { zelXsdParserLogCategory = -1; }

const ZelInitTableEntry kXsdParserTable[] = {
    {RegisterParserCategory, ForgetParserCategory},
};
// A first schema start reaches ZelUtilsInitialize here and, if the XML module was down, again
// through ZelXmlInitialize. The last stop passes through both tables too, which keeps those calls
// paired.
const ZelInitTableEntry kXmlSchemaTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
};

} // namespace

extern "C" {

ZelXmlNamespaceLangType *ZelXmlNamespaceLangTypeConstructDefault(ZelXmlNamespaceLangType *x, ZelAllocator *allocator)
{
    // A default value is written as xml:lang="en", never as an empty tag (which would say that
    // the text has no language).
    return ZelStringConstructCStr(x, "en", allocator);
}

ZelXmlNamespaceLangType *ZelXmlNamespaceLangTypeConstructCopy(ZelXmlNamespaceLangType *x, const ZelXmlNamespaceLangType *o)
{
    return ZelStringConstructCopy(x, o);
}

ZelXmlNamespaceLangType *ZelXmlNamespaceLangTypeAssign(ZelXmlNamespaceLangType *x, const ZelXmlNamespaceLangType *o)
{
    return ZelStringAssign(x, o);
}

void ZelXmlNamespaceLangTypeDestruct(ZelXmlNamespaceLangType *x) { ZelStringDestruct(x); }

ZelBool ZelXmlNamespaceLangTypeConvXml2C(void *value, const ZelString *text)
{
    // Assigns rather than constructs, so value must already be a live string, such as the "en"
    // from LangCreate, which the received text replaces.
    return ZelStringAssign(static_cast<ZelXmlNamespaceLangType *>(value), text) != nullptr;
}

// Every text passes, an empty one included, and the facet data is not read, so null will do.
ZelBool ZelXmlNamespaceLangTypeValidateXml(const void *, const ZelString *) { return true; }

ZelBool ZelXmlNamespaceLangTypeEncode(const ZelXmlNamespaceLangType *x, const char *name, const char *prefix,
                                      const char *ns, const char *nsInScope, ZelUint32 flag, ZelString *out)
{
    return ZelXsdEncodeString(x, name, prefix, ns, nsInScope, flag, out);
}

const ZelXsdBaseType ZelXmlNamespaceLangBaseType = {"ZelXmlNamespaceLangType", ZelXmlNamespaceLangTypeValidateXml,
                                                    ZelXmlNamespaceLangTypeConvXml2C, nullptr};
const ZelXsdSimpleType ZelXmlNamespaceLangSimpleType = {"ZelXmlNamespaceLangType", ZEL_XML_NAMESPACE, LangCreate,
                                                        LangDestroy, nullptr, nullptr, &ZelXmlNamespaceLangBaseType};
const ZelXsdTypeRef ZelXmlNamespaceLangTypeRef = {ZEL_XSDTYPEKIND_Simple, &ZelXmlNamespaceLangSimpleType, nullptr};
// The hash is written out as a literal and must change together with the name.
const ZelXsdAttribute ZelXmlNamespaceLangAttribute = {"lang", 0x003ce422u /* ZelXsdHash("lang") */,
                                                      &ZelXmlNamespaceLangTypeRef};
// Shares create and destroy with the simple type, so a value made through either descriptor can be
// released through the other, given the same allocator.
const ZelXsdAttributeUse ZelXmlNamespaceLangAttributeUse = {ZEL_XSDATTRUSEKIND_Attribute, 0, 1, "", LangCreate,
                                                            LangDestroy, LangAssign, &ZelXmlNamespaceLangAttribute,
                                                            nullptr};
const ZelXsdAttributeUseCell ZelXmlNamespaceLangAttributeUseCell = {&ZelXmlNamespaceLangAttributeUse};

ZelBool ZelXmlInitialize(void) { return ZelInitTableInitializeEx(kXmlTable, ZEL_ARRAY_COUNT(kXmlTable), &gXmlCount); }
void ZelXmlUninitialize(void) { ZelInitTableUninitializeEx(kXmlTable, ZEL_ARRAY_COUNT(kXmlTable), &gXmlCount); }

ZelBool ZelXsdParserInitialize(void)
{
    return ZelInitTableInitializeEx(kXsdParserTable, ZEL_ARRAY_COUNT(kXsdParserTable), &gXsdParserCount);
}
void ZelXsdParserUninitialize(void)
{
    ZelInitTableUninitializeEx(kXsdParserTable, ZEL_ARRAY_COUNT(kXsdParserTable), &gXsdParserCount);
}

ZelBool ZelXmlSchemaInitialize(void)
{
    return ZelInitTableInitializeEx(kXmlSchemaTable, ZEL_ARRAY_COUNT(kXmlSchemaTable), &gXmlSchemaCount);
}
void ZelXmlSchemaUninitialize(void)
{
    ZelInitTableUninitializeEx(kXmlSchemaTable, ZEL_ARRAY_COUNT(kXmlSchemaTable), &gXmlSchemaCount);
}

// The counters are local to this source file, so tests can read them only through these two
// functions.
ZelInt ZelXmlInitCount_(void) { return gXmlCount; }
ZelInt ZelXsdParserInitCount_(void) { return gXsdParserCount; }

} // extern "C"
