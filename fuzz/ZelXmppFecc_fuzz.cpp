// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base
// The message extensions over arbitrary input: far-end camera control, delayed delivery and
// extended addresses (the first byte picks the element and the parser's flags). Each element is
// read, written, copied and written again, and what was written reads back to the same text
// (ZelXmppFuzz.h); the enumeration and empty-type conversions meet the input too.
#include "Xsd/ZelXmppDelayXsd.h"
#include "Xsd/ZelXmppAddressXsd.h"
#include "Xsd/ZelXmppFeccXsd.h"
#include "ZelXmppFuzz.h"

namespace {

using namespace zelfuzz;

const XmppElement kElements[] = {
    ZEL_XMPP_ELEMENT(ZelXmppFeccFeccSchema, ZelXmppFeccFecc, ZelXmppFeccMessage),
    ZEL_XMPP_ELEMENT(ZelXmppDelayDelaySchema, ZelXmppDelayDelay, ZelXmppDelayElement),
    ZEL_XMPP_ELEMENT(ZelXmppAddressesSchema, ZelXmppAddresses, ZelXmppAddresses),
};

ZelBool (*const kConversions[])(void *, const ZelString *) = {ZelXmppAddressAttrsTypeConvXml2C, ZelXmppAddressEmptyConvXml2C};
const ZelUint32 kCounts[] = {7, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    XmppConvert(kConversions, kCounts, sizeof kCounts / sizeof kCounts[0], data, size);
    XmppRoundTrip(kElements, sizeof kElements / sizeof kElements[0], data, size);
    return 0;
}
