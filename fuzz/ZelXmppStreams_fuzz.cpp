// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base
// What a server sends, as a connection reads it: the parser primed with the root's start tag,
// then the input fed in chunks whose sizes the input picks, with the parser reset and primed
// again where the input asks (as after proceed and success). Every unit goes to a handler that
// drops it; the parser must never fault, whatever arrives, and must be reusable after a reset.
#include <cstdint>
#include <string>

#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppRootXsd.h"
#include "ZelXmppFuzz.h"

namespace {

using namespace zelfuzz;

ZelBool Drop(ZelXsdParser *, const char *, const char *, const char *, void *, ZelBool *keep, void *)
{
    *keep = false;
    return true;
}

ZelBool Open(ZelXsdParser *, const char *, const char *, void *, void *)
{
    return true;
}

const char *const kUnits[][2] = {
    {"features", "http://etherx.jabber.org/streams"}, {"error", "http://etherx.jabber.org/streams"},
    {"proceed", "urn:ietf:params:xml:ns:xmpp-tls"},    {"failure", "urn:ietf:params:xml:ns:xmpp-tls"},
    {"starttls", "urn:ietf:params:xml:ns:xmpp-tls"},   {"mechanisms", "urn:ietf:params:xml:ns:xmpp-sasl"},
    {"success", "urn:ietf:params:xml:ns:xmpp-sasl"},   {"failure", "urn:ietf:params:xml:ns:xmpp-sasl"},
    {"challenge", "urn:ietf:params:xml:ns:xmpp-sasl"}, {"handshake", "jabber:component:accept"},
    {"iq", "jabber:client"},                           {"message", "jabber:client"},
    {"presence", "jabber:client"},                     {"iq", "jabber:server"},
    {"message", "jabber:component:accept"},            {"open", "urn:ietf:params:xml:ns:xmpp-framing"},
    {"close", "urn:ietf:params:xml:ns:xmpp-framing"},
};

std::string Primer()
{
    ZelXmppRoot root;
    std::string text;
    if (ZelXmppRootConstruct(&root, ZelFuzzHeap()) == nullptr) return text;
    ZelString out;
    ZelStringConstructDefault(&out, ZelFuzzHeap());
    if (ZelXmppRootRootEncodeRoot(&root, 0, &out)) text.assign(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    ZelXmppRootDestruct(&root);
    return text.substr(0, text.rfind('<'));
}

bool Feed(ZelXsdParser *parser, const char *data, std::size_t size)
{
    ZelXmlBufferSource src;
    ZelXmlBufferSourceConstruct(&src, data, size, false);
    return ZelXsdParserParse(parser, &src.base);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string primer = Primer();
    if (size < 2) return 0;
    // The first two bytes: the parser's flags and the seed of the chunk sizes.
    const ZelUint32 flags = data[0] & (ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate |
                                       ZEL_XSDPARSERFLAG_ValidationIsError);
    std::uint32_t state = data[1] | 1u;
    data += 2;
    size -= 2;
    ZelXsdParser parser;
    if (ZelXsdParserConstruct(&parser, &ZelXmppRootSchema, flags, ZelFuzzHeap()) == nullptr) return 0;
    bool ok = ZelXsdParserRegisterStreamHandler(&parser, "stream", Open);
    for (const auto &u : kUnits) ok = ok && ZelXsdParserRegisterElementHandler(&parser, u[0], u[1], Drop);
    if (ok) Feed(&parser, primer.data(), primer.size());
    // A form feed byte in the input resets the parser and primes it again, as a connection does
    // when its stream restarts; the rest goes in chunks of 1 to 64 bytes.
    std::size_t at = 0;
    while (ok && at < size) {
        if (data[at] == '\f') {
            ZelXsdParserReset(&parser);
            Feed(&parser, primer.data(), primer.size());
            ++at;
            continue;
        }
        state = state * 1103515245u + 12345u;
        std::size_t n = 1 + (state >> 16) % 64;
        std::size_t end = at;
        while (end < size && end - at < n && data[end] != '\f') ++end;
        Feed(&parser, reinterpret_cast<const char *>(data + at), end - at);
        at = end;
    }
    ZelXsdParserDestruct(&parser);
    return 0;
}
