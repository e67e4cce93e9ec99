// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base
// The stanza schemas over arbitrary input (a server or peer sends every byte): a sequence of
// stanzas and payloads, cut at zero bytes, each read as message, presence or iq of a server
// stream or as a roster, search or result-set payload, written, copied and written again
// (ZelXmppFuzz.h); every enumeration conversion of these schemas meets the input.
#include <cstring>

#include "Xsd/ZelXmppResultSetManagementXsd.h"
#include "Xsd/ZelXmppRosterXsd.h"
#include "Xsd/ZelXmppSearchXsd.h"
#include "Xsd/ZelXmppServerStanzasXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "ZelXmppFuzz.h"

namespace {

using namespace zelfuzz;

const XmppElement kElements[] = {
    ZEL_XMPP_ELEMENT(ZelXmppServerMessageSchema, ZelXmppServerMessage, ZelXmppMessage),
    ZEL_XMPP_ELEMENT(ZelXmppServerPresenceSchema, ZelXmppServerPresence, ZelXmppPresence),
    ZEL_XMPP_ELEMENT(ZelXmppServerIqSchema, ZelXmppServerIq, ZelXmppIq),
    ZEL_XMPP_ELEMENT(ZelXmppRosterQuerySchema, ZelXmppRosterQuery, ZelXmppRosterQuery),
    ZEL_XMPP_ELEMENT(ZelXmppSearchQuerySchema, ZelXmppSearchQuery, ZelXmppSearchQuery),
    ZEL_XMPP_ELEMENT(ZelXmppResultSetManagementSetSchema, ZelXmppResultSetManagementSet, ZelXmppResultSetManagementSet),
};

ZelBool (*const kConversions[])(void *, const ZelString *) = {
    ZelXmppIqAttrsTypeConvXml2C, ZelXmppMessageAttrsTypeConvXml2C, ZelXmppMessageAttrsSubtypeConvXml2C,
    ZelXmppPresenceAttrsTypeConvXml2C, ZelXmppShowConvXml2C, ZelXmppRosterItemAttrsSubscriptionConvXml2C,
    ZelXmppRosterItemAttrsAskConvXml2C};
const ZelUint32 kCounts[] = {5, 5, 2, 7, 4, 5, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    XmppConvert(kConversions, kCounts, sizeof kCounts / sizeof kCounts[0], data, size);
    // At most 16 stanzas an input, each led by its selector byte.
    for (int n = 0; n < 16 && size > 0; ++n) {
        const void *cut = std::memchr(data, 0, size);
        const std::size_t length = cut != nullptr ? static_cast<const std::uint8_t *>(cut) - data : size;
        XmppRoundTrip(kElements, sizeof kElements / sizeof kElements[0], data, length);
        if (cut == nullptr) break;
        data += length + 1;
        size -= length + 1;
    }
    return 0;
}
