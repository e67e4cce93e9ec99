// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base expat
// The owner's room configuration answer per second: the configuration form a real server sends
// for a new room (tests/xmpp/room-config-form.xml, as prosody sent it) inside its muc#owner
// query, read into its value by the schema-driven parser against libexpat's SAX parser with
// handlers that copy names, attributes and text as a value builder would; and the query written
// back, as the membership writes its submission.
// Run: taskset -c N build/bench/bench/ZelXmppMucOwner_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppMucOwnerXsd.h"
#include "ZelExpatBench.h"
#include "ZelXsdBench.h"

namespace {

// As the stream parser reads stanzas.
constexpr ZelUint32 kOwnerFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

const std::string &ConfigurationAnswer()
{
    static const std::string answer = [] {
        const std::string form = zelbench::SourceFile("tests/xmpp/room-config-form.xml");
        if (form.empty()) return std::string();
        return "<query xmlns='http://jabber.org/protocol/muc#owner'>" + form + "</query>";
    }();
    return answer;
}

void BM_OwnerAnswerParse(benchmark::State &state)
{
    zelbench::SchemaParse(state, &ZelXmppMucOwnerQuerySchema, kOwnerFlags, {ConfigurationAnswer()}, 1);
}
BENCHMARK(BM_OwnerAnswerParse);

void BM_ExpatOwnerAnswerParse(benchmark::State &state) { zelbench::ExpatParseCopying(state, {ConfigurationAnswer()}); }
BENCHMARK(BM_ExpatOwnerAnswerParse);

void BM_OwnerAnswerWrite(benchmark::State &state)
{
    zelbench::SchemaWrite<ZelXmppMucOwnerQuery>(state, &ZelXmppMucOwnerQuerySchema, {ConfigurationAnswer()}, ZelXmppMucOwnerQueryEncode,
                                                "query", ZELXMPPMUCOWNER_NAMESPACE);
}
BENCHMARK(BM_OwnerAnswerWrite);

} // namespace
