// The parse entry of call-control documents and the two constructors that the portal session
// builds its answers with, over the generated records and operations.
#include "Xsd/KALP20Xsd.h"

#include "Xml/ZelXsdParser.h"

extern "C" {

KALP20Message *KALP20RootCreateFromXml(const char *text, ZelSizeT length, ZelAllocator *allocator)
{
    if (text == nullptr || allocator == nullptr) return nullptr;
    // The "Root" particle's create callback makes the message handle on the allocator; a
    // document of any other element is no call-control document.
    return static_cast<KALP20Message *>(ZelXsdParseBuffer(text, length, &KALP20RootSchema, allocator));
}

KALP20ResponseMessage *KALP20ResponseMessageConstruct(KALP20ResponseMessage *x, ZelUint requestId,
                                                      KALP20ResponseCodeType responseCode, ZelAllocator *allocator)
{
    if (KALP20ResponseMessageConstructDefault(x, allocator) == nullptr) return nullptr;
    // The record is the handle's own: the two stores allocate nothing and cannot fail, but a
    // failure must not leave a response that answers the wrong request.
    if (KALP20ResponseMessageSetRequestID(x, requestId) == nullptr ||
        KALP20ResponseMessageSetResponseCode(x, responseCode) == nullptr) {
        KALP20ResponseMessageDestruct(x);
        *x = KALP20ResponseMessage{};
        return nullptr;
    }
    return x;
}

KALP20Message *KALP20MessageConstruct(KALP20Message *x, const KALP20MessageSelection *selection, ZelAllocator *allocator)
{
    if (KALP20MessageConstructDefault(x, allocator) == nullptr) return nullptr;
    if (KALP20MessageSetContent(x, selection) == nullptr) {
        KALP20MessageDestruct(x);
        *x = KALP20Message{};
        return nullptr;
    }
    return x;
}

} // extern "C"
