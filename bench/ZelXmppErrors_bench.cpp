// link: zel_xmpp zel_jingle zel_xml zel_base expat
// Error elements of XMPP as a client receives and sends them: stanza errors (every condition,
// with text, a Jingle condition and an application condition on some) and SASL failures, read
// into values by the schema-driven parser against libexpat's SAX parser with handlers that copy
// names, attributes and text as a value builder would; and the values written back.
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppSaslXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "ZelExpatBench.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

ZelAllocator *Heap()
{
    static ZelAllocator heap = {
        [](ZelAllocator *, ZelSizeT n) -> void * { return std::malloc(n); },
        [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); },
        ZEL_ALLOCATOR_NO_LIMIT,
        nullptr,
    };
    return &heap;
}

const char *const kStanzaConditions[] = {
    "bad-request", "conflict", "feature-not-implemented", "forbidden", "internal-server-error", "item-not-found",
    "jid-malformed", "not-acceptable", "not-authorized", "not-allowed", "payment-required", "policy-violation",
    "recipient-unavailable", "registration-required", "remote-server-not-found", "remote-server-timeout",
    "resource-constraint", "service-unavailable", "subscription-required", "undefined-condition", "unexpected-request"};

const char *const kSaslConditions[] = {"aborted", "account-disabled", "credentials-expired", "encryption-required",
                                       "incorrect-encoding", "invalid-authzid", "invalid-mechanism", "malformed-request",
                                       "mechanism-too-weak", "not-authorized", "temporary-auth-failure",
                                       "transition-needed"};

std::vector<std::string> StanzaErrors()
{
    std::vector<std::string> out;
    int i = 0;
    for (const char *c : kStanzaConditions) {
        std::string e = "<error xmlns='jabber:client' type='cancel'" + std::string(i % 3 == 0 ? " code='503' by='room@muc.example.net'" : "") +
                        "><" + c + " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>";
        if (i % 2 == 0) e += "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas' xml:lang='en'>Request &amp; reply failed</text>";
        if (i % 4 == 1) e += "<unknown-session xmlns='urn:xmpp:jingle:errors:1'/>";
        if (i % 5 == 2) e += "<too-many-parameters xmlns='urn:example:app'/>";
        out.push_back(e + "</error>");
        ++i;
    }
    return out;
}

std::vector<std::string> SaslFailures()
{
    std::vector<std::string> out;
    for (const char *c : kSaslConditions)
        out.push_back("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><" + std::string(c) +
                      "/><text xml:lang='en'>Unable to authorize you with the credentials you&apos;ve sent.</text></failure>");
    return out;
}

using zelbench::Bytes;

void Parse(benchmark::State &state, const ZelXsdSchema *schema, const std::vector<std::string> &docs)
{
    ZelXmlInitialize();
    ZelXsdParser p;
    ZelXsdParserConstruct(&p, schema, 0, Heap());
    for (auto _ : state) {
        for (const std::string &d : docs) {
            void *v = ZelXsdParserSynchronizedParse(&p, d.data(), d.size());
            if (v == nullptr) {
                state.SkipWithError("parser failed");
                break;
            }
            schema->elements[0]->destroy(v, Heap());
        }
    }
    ZelXsdParserDestruct(&p);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes(docs)));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
    ZelXmlUninitialize();
}

void BM_StanzaErrorParse(benchmark::State &state) { Parse(state, &ZelXmppErrorSchema, StanzaErrors()); }
BENCHMARK(BM_StanzaErrorParse);

void BM_SaslFailureParse(benchmark::State &state) { Parse(state, &ZelXmppSaslFailureSchema, SaslFailures()); }
BENCHMARK(BM_SaslFailureParse);

void BM_ExpatStanzaErrorParse(benchmark::State &state) { zelbench::ExpatParseCopying(state, StanzaErrors()); }
BENCHMARK(BM_ExpatStanzaErrorParse);

void BM_ExpatSaslFailureParse(benchmark::State &state) { zelbench::ExpatParseCopying(state, SaslFailures()); }
BENCHMARK(BM_ExpatSaslFailureParse);

// The values written back, as a stanza writer would: into one reused string.
void BM_StanzaErrorWrite(benchmark::State &state)
{
    ZelXmlInitialize();
    const std::vector<std::string> docs = StanzaErrors();
    std::vector<void *> values;
    for (const std::string &d : docs) values.push_back(ZelXsdParseBuffer(d.data(), d.size(), &ZelXmppErrorSchema, Heap()));
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (void *v : values) {
            ZelStringResize(&out, 0, "");
            if (v == nullptr ||
                !ZelXmppStanzaErrorEncode(static_cast<const ZelXmppStanzaError *>(v), "error", "", "", "jabber:client", 0, &out))
                state.SkipWithError("writer failed");
            bytes += ZelStringLength(&out);
        }
    }
    ZelStringDestruct(&out);
    for (void *v : values)
        if (v != nullptr) ZelXmppErrorElementParticle.destroy(v, Heap());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
    ZelXmlUninitialize();
}
BENCHMARK(BM_StanzaErrorWrite);

} // namespace
