// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base
// The room schemas over arbitrary input: the occupants' x, the join x, the media route's start,
// conf and state, and the token query and items (the first byte picks the element). Each is
// read, written, copied and written again, and what is written reads back to the same text
// (ZelXmppFuzz.h); the enumerations' and empty types' conversions meet the input too.
#include "Xsd/ZelXmppMucMediaXsd.h"
#include "Xsd/ZelXmppMucUserXsd.h"
#include "Xsd/ZelXmppMucXsd.h"
#include "Xsd/ZelXmppTokenAuthXsd.h"
#include "ZelXmppFuzz.h"

namespace {

using namespace zelfuzz;

#define ZEL_XMPP_MUC_ELEMENT(Root, T)                                                                                   \
    XmppElement                                                                                                         \
    {                                                                                                                   \
        &Root##Schema, [](const void *v, std::string *out) { return XmppWrite<T>(Root##EncodeRoot, v, out); },          \
            [](const void *v, std::string *out) {                                                                       \
                return XmppWriteCopy<T>(T##ConstructCopy, T##Destruct, Root##EncodeRoot, v, out);                      \
            }                                                                                                           \
    }

const XmppElement kElements[] = {
    ZEL_XMPP_MUC_ELEMENT(ZelXmppMucUserX, ZelXmppMucUserElement),
    ZEL_XMPP_MUC_ELEMENT(ZelXmppMucX, ZelXmppMucElement),
    ZEL_XMPP_MUC_ELEMENT(ZelXmppMucMediaStart, ZelXmppMucMediaStart),
    ZEL_XMPP_MUC_ELEMENT(ZelXmppMucMediaConf, ZelXmppMucMediaConference),
    ZEL_XMPP_MUC_ELEMENT(ZelXmppMucMediaState, ZelXmppMucMediaState),
    ZEL_XMPP_MUC_ELEMENT(ZelXmppTokenAuthItems, ZelXmppTokenAuthItems),
    ZEL_XMPP_MUC_ELEMENT(ZelXmppTokenAuthQuery, ZelXmppTokenAuthQuery),
};

ZelBool (*const kConversions[])(void *, const ZelString *) = {
    ZelXmppMucUserItemAttrsAffiliationConvXml2C, ZelXmppMucUserItemAttrsRoleConvXml2C, ZelXmppMucUserEmptyConvXml2C,
    ZelXmppMucEmptyConvXml2C, ZelXmppMucMediaStateAttrsMediaConvXml2C, ZelXmppMucMediaPropertyTypeConvXml2C};
const ZelUint32 kCounts[] = {5, 4, 1, 1, 2, 5};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    XmppConvert(kConversions, kCounts, sizeof kCounts / sizeof kCounts[0], data, size);
    XmppRoundTrip(kElements, sizeof kElements / sizeof kElements[0], data, size);
    return 0;
}
