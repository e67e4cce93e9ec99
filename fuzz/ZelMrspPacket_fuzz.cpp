// link: zel_mrsp zel_cncp zel_msdl zel_signaling zel_xml zel_base xml2
// The one-call parse of media router messages over arbitrary text: peers send these documents,
// so every byte is outside input. The first input byte picks the parser flags (bit 0: none, or
// sequences in any order with checked values whose failure fails the parse) and the writer's
// compact flag (bit 1); the rest, up to its first zero byte, is the document. Nothing may crash,
// leak or read out of bounds. A packet read is written; when libxml2 takes the document as
// well-formed it takes the written text too; read in document order (flags 0), the written text
// reads back into a packet that writes a text which is a fixpoint of reading and writing (the
// first writing may differ from the second: readers normalise tabs and line breaks, and foreign
// content is rebuilt with its namespace declarations after its attributes).
#include <cstdint>
#include <cstring>
#include <string>

#include "Mrsp/ZelMrsp.h"
#include "Xml/ZelXsdParser.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "ZelFuzzLibxml.h"

namespace {

// The document read as a packet and written again; false when it does not read.
bool Rewrite(const std::string &document, ZelUint32 flags, ZelUint32 compact, std::string *written)
{
    ZelMrspPacket *p = ZelMrspPacketCreateFromXml(document.c_str(), flags, ZelFuzzHeap());
    if (p == nullptr) return false;
    ZelString out;
    ZelStringConstructDefault(&out, ZelFuzzHeap());
    const bool ok = ZelMrspPacketEncodeRoot(p, compact, &out);
    ZelMrspPacketDestroy(p);
    *written = ok ? std::string(ZelStringCStr(&out), ZelStringLength(&out)) : std::string();
    ZelStringDestruct(&out);
    return ok;
}

bool WellFormed(const std::string &text) { return ZelFuzzWellFormed(text.data(), text.size()); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    const ZelUint32 flags = (data[0] & 1u) != 0 ? (ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate |
                                                   ZEL_XSDPARSERFLAG_ValidationIsError)
                                                : 0u;
    const ZelUint32 compact = (data[0] & 2u) != 0 ? 1u : 0u;
    const std::string document(reinterpret_cast<const char *>(data + 1),
                               strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    std::string first, second, third;
    if (!Rewrite(document, flags, compact, &first)) return 0;
    if (WellFormed(document)) CHECK(WellFormed(first));
    // Read in any order, a sequence whose required member is missing still reads, so the written
    // text need not read back; in document order it must.
    if (flags != 0) return 0;
    CHECK(Rewrite(first, flags, compact, &second));
    CHECK(Rewrite(second, flags, compact, &third));
    CHECK(third == second);
    return 0;
}
