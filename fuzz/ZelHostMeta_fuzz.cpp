// link: zel_web zel_xml zel_base
// The host-meta reader over arbitrary documents, with the host-meta schema's generated code (a
// domain serves the document, so its every byte is outside input). The first input byte picks
// the parser's flags; the rest, up to its first zero byte, is the document. Nothing may crash,
// leak or read out of bounds; a document read is walked whole, copied, and written back: the copy
// writes the same text, and the written text reads back into a document that writes it again.
#include <cstdint>
#include <cstring>
#include <string>

#include "Web/ZelHostMeta.h"
#include "Xml/ZelXsdParser.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

std::string Str(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

// Every value the document holds, in order; the walk reads every member it has.
std::string Walk(const ZelHostMetaXrdType *xrd)
{
    const ZelHostMetaXrdTypeS0 *s0 = &ZelHostMetaXrdTypeGetImpl_(xrd)->content;
    const ZelHostMetaXrdTypeS0Impl *content = ZelHostMetaXrdTypeS0GetImpl_(s0);
    std::string out;
    const std::size_t links = ZelVector_ZelHostMetaLinkTypeSize(&content->Link);
    if (!ZelHostMetaXrdTypeS0HasLink(s0)) CHECK(links == 0);
    for (std::size_t i = 0; i < links; ++i) {
        const ZelHostMetaLinkType *link = ZelVector_ZelHostMetaLinkTypeAt(&content->Link, i);
        const ZelHostMetaLinkTypeAttrs *attrs = &ZelHostMetaLinkTypeGetImpl_(link)->attributes;
        const ZelHostMetaLinkTypeAttrsImpl *a = ZelHostMetaLinkTypeAttrsGetImpl_(attrs);
        out += "link";
        if (ZelHostMetaLinkTypeAttrsHasRel(attrs)) out += " rel=" + Str(&a->rel);
        if (ZelHostMetaLinkTypeAttrsHasHref(attrs)) out += " href=" + Str(&a->href);
        if (ZelHostMetaLinkTypeAttrsHasUnparsed(attrs)) out += " other=" + Str(&a->unparsed);
        out += '\n';
    }
    const std::size_t others = ZelVector_ZelStringSize(&content->any);
    if (!ZelHostMetaXrdTypeS0HasAny(s0)) CHECK(others == 0);
    for (std::size_t i = 0; i < others; ++i) out += "any " + Str(ZelVector_ZelStringAt(&content->any, i)) + '\n';
    return out;
}

// The document's text, or "" when it cannot be written.
std::string Write(const ZelHostMetaXrdType *xrd)
{
    ZelString text;
    ZelStringConstructDefault(&text, ZelFuzzHeap());
    const bool ok = ZelHostMetaXrdEncodeRoot(xrd, 0, &text);
    std::string out = ok ? Str(&text) : std::string();
    ZelStringDestruct(&text);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    const ZelUint32 flags = data[0] & (ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate |
                                       ZEL_XSDPARSERFLAG_ValidationIsError);
    const std::string document(reinterpret_cast<const char *>(data + 1),
                               strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    ZelHostMetaXrdType *xrd = ZelHostMetaXrdCreateFromXml(document.c_str(), flags, ZelFuzzHeap());
    if (xrd == nullptr) return 0;
    const std::string values = Walk(xrd);

    ZelHostMetaXrdType copy;
    CHECK(ZelHostMetaXrdTypeConstructCopy(&copy, xrd) != nullptr);
    CHECK(Walk(&copy) == values);
    const std::string written = Write(xrd);
    CHECK(Write(&copy) == written);
    ZelHostMetaXrdTypeDestruct(&copy);

    if (!written.empty()) {
        ZelHostMetaXrdType *again = ZelHostMetaXrdCreateFromXml(written.c_str(), flags, ZelFuzzHeap());
        CHECK(again != nullptr);
        CHECK(Write(again) == written);
        ZelHostMetaXrdDestroy(again);
    }
    ZelHostMetaXrdDestroy(xrd);
    return 0;
}
