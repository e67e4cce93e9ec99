// Building a request's SOAP envelope around its Body, and reading a portal response's envelope
// and releasing it again.
#include <cstring>

#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelPortalSoapXsd.h"

extern "C" {

ZelPortalSoapEnvelopeType *ZelPortalSoapEnvelopeCreateFromXml(const ZelString *xml, ZelUint32 flags, ZelAllocator *alloc)
{
    // The length is counted to the first zero byte: a response with an embedded NUL is read as
    // the text before it, never past it.
    const char *chars = xml != nullptr ? ZelStringCStr(xml) : "";
    if (alloc == nullptr) return nullptr;
    return static_cast<ZelPortalSoapEnvelopeType *>(
        ZelXsdParseBufferWithFlags(chars, std::strlen(chars), &ZelPortalSoapEnvelopeSchema, flags, alloc));
}

ZelPortalSoapEnvelopeType *ZelPortalSoapEnvelopeTypeConstruct(ZelPortalSoapEnvelopeType *envelope,
                                                               const ZelPortalSoapBodyType *body, ZelAllocator *allocator)
{
    if (body == nullptr || ZelPortalSoapEnvelopeTypeConstructDefault(envelope, allocator) == nullptr) return nullptr;
    // The default Body is replaced by a reference to the given one; storing a reference takes no
    // allocation, but a failed store still gives everything back.
    if (ZelPortalSoapEnvelopeTypeSetBody(envelope, body) == nullptr) {
        ZelPortalSoapEnvelopeTypeDestruct(envelope);
        return nullptr;
    }
    return envelope;
}

void ZelPortalSoapEnvelopeDestroy(ZelPortalSoapEnvelopeType *envelope)
{
    if (envelope == nullptr) return;
    // The handle came from the parse's allocator, which the envelope's Impl keeps.
    ZelAllocator *allocator = ZelPortalSoapEnvelopeTypeGetImpl_(envelope)->allocator;
    ZelPortalSoapEnvelopeTypeDestruct(envelope);
    ZelAllocatorDeallocate(allocator, envelope, sizeof *envelope);
}

} // extern "C"
