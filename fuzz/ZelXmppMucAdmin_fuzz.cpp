// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base
// Room administration and configuration over arbitrary input: the admin query, item and actor,
// the owner query and its destruction (the first byte picks the element and the parser's
// flags). Each is read, written, copied and written again, and what is written reads back to the
// same text (ZelXmppFuzz.h); the affiliation, role and empty conversions meet the input too.
#include "Xsd/ZelXmppMucAdminXsd.h"
#include "Xsd/ZelXmppMucOwnerXsd.h"
#include "ZelXmppFuzz.h"

namespace {

using namespace zelfuzz;

const XmppElement kElements[] = {
    ZEL_XMPP_ELEMENT(ZelXmppMucAdminQuerySchema, ZelXmppMucAdminQuery, ZelXmppMucAdminQuery),
    ZEL_XMPP_ELEMENT(ZelXmppMucAdminItemSchema, ZelXmppMucAdminItem, ZelXmppMucAdminItem),
    ZEL_XMPP_ELEMENT(ZelXmppMucAdminActorSchema, ZelXmppMucAdminActor, ZelXmppMucAdminActor),
    ZEL_XMPP_ELEMENT(ZelXmppMucOwnerQuerySchema, ZelXmppMucOwnerQuery, ZelXmppMucOwnerQuery),
    ZEL_XMPP_ELEMENT(ZelXmppMucOwnerDestroySchema, ZelXmppMucOwnerDestroy, ZelXmppMucOwnerDestroy),
};

ZelBool (*const kConversions[])(void *, const ZelString *) = {ZelXmppMucAdminItemAttrsAffiliationConvXml2C,
                                                              ZelXmppMucAdminItemAttrsRoleConvXml2C, ZelXmppMucAdminEmptyConvXml2C};
const ZelUint32 kCounts[] = {5, 4, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    XmppConvert(kConversions, kCounts, sizeof kCounts / sizeof kCounts[0], data, size);
    XmppRoundTrip(kElements, sizeof kElements / sizeof kElements[0], data, size);
    return 0;
}
