// link: zel_xsdimporttest zel_xsdtest zel_xml zel_base
// Feeds arbitrary bytes to the facet validators of the import test schema (patterns, lengths in
// characters and decoded bytes, bounds) and, as one document, to the schema-driven parser with
// validation on, so that restricted types, Base64 data, wildcard constraints and attribute
// defaults meet every kind of input. Nothing may crash, leak or read out of bounds; whatever
// parses is written back.
#include "Xml/ZelXsdFacets.h"

#include <string>

#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXsdImportXsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536) return 0;
    ZelAllocator *heap = ZelFuzzHeap();
    const char *text = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;

    ZelString t;
    CHECK(ZelStringConstructCStrLen(&t, text, static_cast<ZelUint>(n), heap) != nullptr);
    const ZelXsdTypeRef *types[] = {&ZelXsdImportCodeTypeRef,     &ZelXsdImportLabelTypeRef, &ZelXsdImportPercentTypeRef,
                                    &ZelXsdImportFractionTypeRef, &ZelXsdImportBigTypeRef,   &ZelXsdImportKeyTypeRef,
                                    &ZelXsdImportTagTypeRef};
    for (const ZelXsdTypeRef *type : types) {
        const ZelXsdSimpleType *st = type->simple;
        bool valid = st->baseType->validate(st->facetData, &t);
        // A valid text is valid for the base type too.
        if (valid) CHECK(static_cast<const ZelXsdFacets *>(st->facetData)->base->validate(nullptr, &t));
        void *v = st->create(heap);
        CHECK(v != nullptr);
        st->baseType->convXml2C(v, &t);
        st->destroy(v, heap);
    }
    ZelStringDestruct(&t);

    ZelUint32 flags = 0;
    if (data[0] & 1) flags |= ZEL_XSDPARSERFLAG_Validate;
    if (data[0] & 2) flags |= ZEL_XSDPARSERFLAG_ValidationIsError;
    if (data[0] & 4) flags |= ZEL_XSDPARSERFLAG_TreatSeqAsAll;
    ZelXsdParser p;
    CHECK(ZelXsdParserConstruct(&p, &ZelXsdImportSchema, flags, heap) != nullptr);
    ZelXsdParserSetNonStrict(&p, (data[0] & 8) != 0);
    void *doc = ZelXsdParserSynchronizedParse(&p, text, n);
    ZelXsdParserDestruct(&p);
    if (doc != nullptr) {
        ZelString out;
        ZelStringConstructDefault(&out, heap);
        ZelXsdImportEnvelopeEncodeRoot(static_cast<ZelXsdImportEnvelopeType *>(doc), 0, &out);
        ZelStringDestruct(&out);
        ZelXsdImportEnvelopeElementParticle.destroy(doc, heap);
    }
    return 0;
}
