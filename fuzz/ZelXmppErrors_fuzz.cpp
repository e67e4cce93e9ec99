// link: zel_xmpp zel_jingle zel_xml zel_base
// The error schemas of XMPP over arbitrary input (a server or peer sends every byte): stanza
// errors with their conditions, text and Jingle condition, stream error conditions and texts.
// Each element is read, written, copied and written again (ZelXmppFuzz.h), and every
// enumeration conversion of these schemas meets the input.
#include "Xsd/ZelJingleErrorsXsd.h"
#include "Xsd/ZelXmppStanzaErrorXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "Xsd/ZelXmppStreamErrorsXsd.h"
#include "ZelXmppFuzz.h"

namespace {

using namespace zelfuzz;

const XmppElement kElements[] = {
    ZEL_XMPP_ELEMENT(ZelXmppErrorSchema, ZelXmppError, ZelXmppStanzaError),
    ZEL_XMPP_ELEMENT(ZelXmppStanzaErrorTextSchema, ZelXmppStanzaErrorText, ZelXmppStanzaErrorText),
    ZEL_XMPP_ELEMENT(ZelXmppStreamErrorsTextSchema, ZelXmppStreamErrorsText, ZelXmppStreamErrorsText),
    {&ZelXmppStanzaErrorGoneSchema,
     [](const void *v, std::string *out) { return XmppWrite<ZelString>(ZelXmppStanzaErrorGoneEncodeRoot, v, out); },
     nullptr},
    {&ZelXmppStreamErrorsSeeOtherHostSchema,
     [](const void *v, std::string *out) { return XmppWrite<ZelString>(ZelXmppStreamErrorsSeeOtherHostEncodeRoot, v, out); },
     nullptr},
    {&ZelXmppStanzaErrorServiceUnavailableSchema,
     [](const void *v, std::string *out) {
         return XmppWrite<ZelXmppStanzaErrorEmpty>(ZelXmppStanzaErrorServiceUnavailableEncodeRoot, v, out);
     },
     nullptr},
    {&ZelJingleErrorUnknownSessionSchema,
     [](const void *v, std::string *out) { return XmppWrite<ZelJingleErrorEmpty>(ZelJingleErrorUnknownSessionEncodeRoot, v, out); },
     nullptr},
};

ZelBool (*const kConversions[])(void *, const ZelString *) = {
    ZelXmppStanzaErrorAttrsTypeConvXml2C, ZelXmppStanzaErrorEmptyConvXml2C, ZelXmppStreamErrorsEmptyConvXml2C,
    ZelJingleErrorEmptyConvXml2C};
const ZelUint32 kCounts[] = {5, 1, 1, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    XmppConvert(kConversions, kCounts, sizeof kCounts / sizeof kCounts[0], data, size);
    XmppRoundTrip(kElements, sizeof kElements / sizeof kElements[0], data, size);
    return 0;
}
