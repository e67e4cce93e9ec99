// link: zel_xmpp zel_jingle zel_xml zel_base expat
// Error elements of XMPP as a client receives and sends them: stanza errors (every condition,
// with text, a Jingle condition and an application condition on some) and SASL failures, read
// into values by the schema-driven parser against libexpat's SAX parser with handlers that copy
// names, attributes and text as a value builder would; and the values written back.
// Run: taskset -c N build/bench/bench/ZelXmppErrors_bench (a Release tree: docs/benchmarks.md).
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppSaslXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "ZelExpatBench.h"
#include "ZelXsdBench.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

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

void BM_StanzaErrorParse(benchmark::State &state)
{
    const std::vector<std::string> docs = StanzaErrors();
    zelbench::SchemaParse(state, &ZelXmppErrorSchema, 0, docs, static_cast<std::int64_t>(docs.size()));
}
BENCHMARK(BM_StanzaErrorParse);

void BM_SaslFailureParse(benchmark::State &state)
{
    const std::vector<std::string> docs = SaslFailures();
    zelbench::SchemaParse(state, &ZelXmppSaslFailureSchema, 0, docs, static_cast<std::int64_t>(docs.size()));
}
BENCHMARK(BM_SaslFailureParse);

void BM_ExpatStanzaErrorParse(benchmark::State &state) { zelbench::ExpatParseCopying(state, StanzaErrors()); }
BENCHMARK(BM_ExpatStanzaErrorParse);

void BM_ExpatSaslFailureParse(benchmark::State &state) { zelbench::ExpatParseCopying(state, SaslFailures()); }
BENCHMARK(BM_ExpatSaslFailureParse);

// The values written back, as a stanza writer would: into one reused string.
void BM_StanzaErrorWrite(benchmark::State &state)
{
    zelbench::SchemaWrite<ZelXmppStanzaError>(state, &ZelXmppErrorSchema, StanzaErrors(), ZelXmppStanzaErrorEncode, "error", "");
}
BENCHMARK(BM_StanzaErrorWrite);

} // namespace
