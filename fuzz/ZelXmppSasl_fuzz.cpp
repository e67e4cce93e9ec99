// link: zel_xmpp zel_jingle zel_xml zel_base
// The stream negotiation schemas of XMPP over arbitrary input (the server sends every byte):
// SASL mechanisms, auth, challenges and failures with their text, STARTTLS and the session.
// Each element is read, written, copied and written again (ZelXmppFuzz.h), and every
// enumeration conversion of these schemas meets the input.
#include "Xsd/ZelXmppSaslXsd.h"
#include "Xsd/ZelXmppSessionXsd.h"
#include "Xsd/ZelXmppTlsXsd.h"
#include "ZelXmppFuzz.h"

namespace {

using namespace zelfuzz;

const XmppElement kElements[] = {
    ZEL_XMPP_ELEMENT(ZelXmppSaslMechanismsSchema, ZelXmppSaslMechanisms, ZelXmppSaslMechanisms),
    ZEL_XMPP_ELEMENT(ZelXmppSaslAuthSchema, ZelXmppSaslAuth, ZelXmppSaslAuth),
    ZEL_XMPP_ELEMENT(ZelXmppSaslFailureSchema, ZelXmppSaslFailure, ZelXmppSaslFailure),
    ZEL_XMPP_ELEMENT(ZelXmppSaslTextSchema, ZelXmppSaslText, ZelXmppSaslText),
    ZEL_XMPP_ELEMENT(ZelXmppTlsStarttlsSchema, ZelXmppTlsStarttls, ZelXmppTlsStarttls),
    ZEL_XMPP_ELEMENT(ZelXmppSessionSessionSchema, ZelXmppSessionSession, ZelXmppSessionElement),
    {&ZelXmppSaslChallengeSchema,
     [](const void *v, std::string *out) { return XmppWrite<ZelString>(ZelXmppSaslChallengeEncodeRoot, v, out); }, nullptr},
    {&ZelXmppSaslAbortSchema,
     [](const void *v, std::string *out) { return XmppWrite<ZelXmppSaslEmpty>(ZelXmppSaslAbortEncodeRoot, v, out); }, nullptr},
    {&ZelXmppTlsProceedSchema,
     [](const void *v, std::string *out) { return XmppWrite<ZelXmppTlsEmpty>(ZelXmppTlsProceedEncodeRoot, v, out); }, nullptr},
};

ZelBool (*const kConversions[])(void *, const ZelString *) = {ZelXmppSaslEmptyConvXml2C, ZelXmppTlsEmptyConvXml2C,
                                                              ZelXmppSessionEmptyConvXml2C};
const ZelUint32 kCounts[] = {1, 1, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    XmppConvert(kConversions, kCounts, sizeof kCounts / sizeof kCounts[0], data, size);
    XmppRoundTrip(kElements, sizeof kElements / sizeof kElements[0], data, size);
    return 0;
}
