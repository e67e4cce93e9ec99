// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base
// The extension family's first schemas over arbitrary input: WebSocket framing's open and
// close, resource binding, direct invitations, and the stanza roots of client and component
// streams (the first byte picks the root element, as a stream picks it by name and namespace). Each element is read, written, copied and written again (ZelXmppFuzz.h); the
// empty types' conversions meet the input too.
#include "Xsd/ZelXmppBindXsd.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppComponentXsd.h"
#include "Xsd/ZelXmppConferenceXsd.h"
#include "Xsd/ZelXmppFramingXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "ZelXmppFuzz.h"

namespace {

using namespace zelfuzz;

// The component unit has no document schema per element: one of each here.
const ZelXsdParticle *const kHandshake[] = {&ZelXmppComponentHandshakeElementParticle, nullptr};
const ZelXsdParticle *const kComponentMessage[] = {&ZelXmppComponentMessageElementParticle, nullptr};
const ZelXsdParticle *const kComponentPresence[] = {&ZelXmppComponentPresenceElementParticle, nullptr};
const ZelXsdSchema kHandshakeSchema = {kHandshake};
const ZelXsdSchema kComponentMessageSchema = {kComponentMessage};
const ZelXsdSchema kComponentPresenceSchema = {kComponentPresence};

const XmppElement kElements[] = {
    ZEL_XMPP_ELEMENT(ZelXmppFramingOpenSchema, ZelXmppFramingOpen, ZelXmppFramingOpen),
    ZEL_XMPP_ELEMENT(ZelXmppFramingCloseSchema, ZelXmppFramingClose, ZelXmppFramingClose),
    ZEL_XMPP_ELEMENT(ZelXmppBindBindSchema, ZelXmppBindBind, ZelXmppBindMessage),
    ZEL_XMPP_ELEMENT(ZelXmppConferenceXSchema, ZelXmppConferenceX, ZelXmppConferenceElement),
    ZEL_XMPP_ELEMENT(ZelXmppClientIqSchema, ZelXmppClientIq, ZelXmppIq),
    ZEL_XMPP_ELEMENT(ZelXmppClientMessageSchema, ZelXmppClientMessage, ZelXmppMessage),
    ZEL_XMPP_ELEMENT(ZelXmppClientPresenceSchema, ZelXmppClientPresence, ZelXmppPresence),
    ZEL_XMPP_ELEMENT(kComponentMessageSchema, ZelXmppComponentMessage, ZelXmppMessage),
    ZEL_XMPP_ELEMENT(kComponentPresenceSchema, ZelXmppComponentPresence, ZelXmppPresence),
    {&kHandshakeSchema,
     [](const void *v, std::string *out) { return XmppWrite<ZelString>(ZelXmppComponentHandshakeEncodeRoot, v, out); }, nullptr},
};

ZelBool (*const kConversions[])(void *, const ZelString *) = {ZelXmppFramingEmptyConvXml2C, ZelXmppConferenceEmptyConvXml2C};
const ZelUint32 kCounts[] = {1, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    XmppConvert(kConversions, kCounts, sizeof kCounts / sizeof kCounts[0], data, size);
    XmppRoundTrip(kElements, sizeof kElements / sizeof kElements[0], data, size);
    return 0;
}
