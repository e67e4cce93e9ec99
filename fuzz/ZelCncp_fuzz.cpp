// link: zel_cncp zel_signaling zel_xml zel_base xml2
// The one-call parse of conference control messages over arbitrary text, and the parser on the
// two global elements that other schemas' stanzas carry ("commands", "replies"); peers send
// these documents, so every byte is outside input. The first input byte picks the root (its
// low two bits), the parser flags (bit 2: none or sequences in any order with checked values
// whose failure fails the parse) and the writer's compact flag (bit 3); the rest, up to its
// first zero byte, is the document. Nothing may crash, leak or read out of bounds. A value read
// is written; read in document order (flags 0), the written text reads back into a value that
// writes a text which is a fixpoint of reading and writing. (The first writing may differ from the second: XML readers normalise
// tabs and line breaks, and foreign content that no namespace held is written under the
// schema's default namespace, which the next reading declares on it.) When libxml2 takes the
// document as well-formed, it takes the written text too (the tokenizer refuses the characters
// that XML does not allow, as libxml2 does, but is more lenient in a few other places, such as
// a repeated attribute, which foreign content then carries through).
#include <cstdint>
#include <cstring>
#include <string>

#include "Cncp/ZelCncp.h"
#include "Xml/ZelXsdParser.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "ZelFuzzLibxml.h"

namespace {

// The document read as the root and written again; false when it does not read.
bool Rewrite(unsigned root, const std::string &document, ZelUint32 flags, ZelUint32 compact, std::string *written)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelFuzzHeap());
    bool ok = false;
    if (root == 0) {
        ZelCncpPacket *p = ZelCncpPacketCreateFromXml(document.c_str(), flags, ZelFuzzHeap());
        if (p != nullptr) {
            ok = ZelCncpPacketEncodeRoot(p, compact, &out);
            ZelCncpPacketDestroy(p);
        } else {
            ZelStringDestruct(&out);
            return false;
        }
    } else {
        const ZelXsdSchema *schema = root == 1 ? &ZelCncpCommandsSchema : &ZelCncpRepliesSchema;
        ZelXsdParser parser;
        if (ZelXsdParserConstruct(&parser, schema, flags, ZelFuzzHeap()) == nullptr) {
            ZelStringDestruct(&out);
            return false;
        }
        void *value = ZelXsdParserSynchronizedParse(&parser, document.data(), document.size());
        ZelXsdParserDestruct(&parser);
        if (value == nullptr) {
            ZelStringDestruct(&out);
            return false;
        }
        ok = root == 1 ? ZelCncpCommandsEncodeRoot(static_cast<const ZelCncpCommands *>(value), compact, &out)
                       : ZelCncpRepliesEncodeRoot(static_cast<const ZelCncpReplies *>(value), compact, &out);
        schema->elements[0]->destroy(value, ZelFuzzHeap());
    }
    *written = ok ? std::string(ZelStringCStr(&out), ZelStringLength(&out)) : std::string();
    ZelStringDestruct(&out);
    return ok;
}

bool WellFormed(const std::string &text) { return ZelFuzzWellFormed(text.data(), text.size()); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    const unsigned root = (data[0] & 3u) % 3u;
    const ZelUint32 flags = (data[0] & 4u) != 0 ? (ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate |
                                                   ZEL_XSDPARSERFLAG_ValidationIsError)
                                                : 0u;
    const ZelUint32 compact = (data[0] & 8u) != 0 ? 1u : 0u;
    const std::string document(reinterpret_cast<const char *>(data + 1),
                               strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    std::string first, second, third;
    if (!Rewrite(root, document, flags, compact, &first)) return 0;
    if (WellFormed(document)) CHECK(WellFormed(first));
    // Read in any order, a sequence whose required member is missing or was replaced by a
    // repeated one still reads, so the written text need not read back; in document order it
    // must.
    if (flags != 0) return 0;
    CHECK(Rewrite(root, first, flags, compact, &second));
    CHECK(Rewrite(root, second, flags, compact, &third));
    CHECK(third == second);
    return 0;
}
