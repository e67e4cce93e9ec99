// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base
// Data forms and service discovery over arbitrary input: a form, a field, disco#info and
// disco#items queries (the first byte picks the element and the parser's flags). Each element
// is read, written, copied and written again, and what was written reads back to the same text
// (ZelXmppFuzz.h); the enumeration and empty-type conversions meet the input too.
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"
#include "Xsd/ZelXmppDiscoItemsXsd.h"
#include "ZelXmppFuzz.h"

namespace {

using namespace zelfuzz;

const XmppElement kElements[] = {
    ZEL_XMPP_ELEMENT(ZelXmppDataXSchema, ZelXmppDataX, ZelXmppDataElement),
    ZEL_XMPP_ELEMENT(ZelXmppDataFieldSchema, ZelXmppDataField, ZelXmppDataField),
    ZEL_XMPP_ELEMENT(ZelXmppDiscoInfoQuerySchema, ZelXmppDiscoInfoQuery, ZelXmppDiscoInfoQuery),
    ZEL_XMPP_ELEMENT(ZelXmppDiscoItemsQuerySchema, ZelXmppDiscoItemsQuery, ZelXmppDiscoItemsQuery),
};

ZelBool (*const kConversions[])(void *, const ZelString *) = {ZelXmppDataElementAttrsTypeConvXml2C, ZelXmppDataFieldAttrsTypeConvXml2C,
                                                              ZelXmppDataEmptyConvXml2C, ZelXmppDiscoInfoEmptyConvXml2C,
                                                              ZelXmppDiscoItemsEmptyConvXml2C};
const ZelUint32 kCounts[] = {4, 10, 1, 1, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    XmppConvert(kConversions, kCounts, sizeof kCounts / sizeof kCounts[0], data, size);
    XmppRoundTrip(kElements, sizeof kElements / sizeof kElements[0], data, size);
    return 0;
}
