// link: zel_portal zel_xml zel_base
// The reader of the portal's SOAP responses over arbitrary texts, as the portal session reads
// them (ZelPortalSoapEnvelopeCreateFromXml with the session's flags). The first input byte
// picks the mode; the rest is the text, which the reader itself cuts at its first zero byte.
// Nothing may crash, leak or read out of bounds.
// - Byte 0: an envelope read is written; the written text reads back into an envelope that writes
//   the same text again from the second writing on (ZelFuzzCheckRewriteFixedPoint).
// - Any other byte b: the parse runs on an allocator that refuses its request number b * b / 4 + b
//   and every later one; the parse fails or succeeds, and what it took is all given back.
#include <cstdint>
#include <string>

#include "Xsd/ZelPortalSoapXsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "ZelFuzzRefusing.h"

namespace {

// The text read as an envelope and written again; false when it does not read.
bool Rewrite(const std::string &text, ZelAllocator *allocator, std::string *written)
{
    ZelString xml;
    ZelStringConstructDefault(&xml, ZelFuzzHeap());
    if (ZelStringAppendCStrLen(&xml, text.data(), static_cast<ZelUint>(text.size())) == nullptr) {
        ZelStringDestruct(&xml);
        return false;
    }
    ZelPortalSoapEnvelopeType *envelope = ZelPortalSoapEnvelopeCreateFromXml(&xml, 1, allocator);
    ZelStringDestruct(&xml);
    if (envelope == nullptr) return false;
    ZelString out;
    ZelStringConstructDefault(&out, allocator);
    const bool ok = ZelPortalSoapEnvelopeElementEncode(envelope, 0, &out);
    *written = ok ? std::string(ZelStringCStr(&out), ZelStringLength(&out)) : std::string();
    ZelStringDestruct(&out);
    ZelPortalSoapEnvelopeDestroy(envelope);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] != 0) {
        Refusing refusing = MakeRefusingFrom(std::size_t(data[0]) * data[0] / 4 + data[0]);
        std::string written;
        Rewrite(text, &refusing.base, &written);
        CHECK(refusing.outstanding == 0);
        return 0;
    }
    ZelFuzzCheckRewriteFixedPoint(text, [](const std::string &t, std::string *out) { return Rewrite(t, ZelFuzzHeap(), out); });
    return 0;
}
