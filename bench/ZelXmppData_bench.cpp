// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base expat
// Forms and service discovery per second: the owner configuration form a real server sends for
// a new room (tests/xmpp/room-config-form.xml, as prosody sent it) and a disco#info answer of
// one identity and forty features, read into their values by the schema-driven parser against
// libexpat's SAX parser with handlers that copy names, attributes and text as a value builder
// would; and the values written back.
// Run: taskset -c N build/bench/bench/ZelXmppData_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"
#include "ZelExpatBench.h"
#include "ZelXsdBench.h"

namespace {

constexpr ZelUint32 kFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate;

const std::string &RoomForm()
{
    static const std::string form = zelbench::SourceFile("tests/xmpp/room-config-form.xml");
    return form;
}

const std::string &FortyFeatures()
{
    static const std::string info = [] {
        std::string s = "<query xmlns='http://jabber.org/protocol/disco#info'><identity category='client' type='pc' name='TesmoUser'/>";
        for (int i = 0; i < 40; ++i) s += "<feature var='urn:example:feature:" + std::to_string(i) + "'/>";
        return s + "</query>";
    }();
    return info;
}

void BM_RoomFormParse(benchmark::State &state) { zelbench::SchemaParse(state, &ZelXmppDataXSchema, kFlags, {RoomForm()}, 1); }
BENCHMARK(BM_RoomFormParse);

void BM_ExpatRoomFormParse(benchmark::State &state) { zelbench::ExpatParseCopying(state, {RoomForm()}); }
BENCHMARK(BM_ExpatRoomFormParse);

void BM_RoomFormWrite(benchmark::State &state)
{
    zelbench::SchemaWrite<ZelXmppDataElement>(state, &ZelXmppDataXSchema, {RoomForm()}, ZelXmppDataElementEncode, "x",
                                              ZELXMPPDATA_NAMESPACE);
}
BENCHMARK(BM_RoomFormWrite);

void BM_DiscoInfoParse(benchmark::State &state)
{
    zelbench::SchemaParse(state, &ZelXmppDiscoInfoQuerySchema, kFlags, {FortyFeatures()}, 1);
}
BENCHMARK(BM_DiscoInfoParse);

void BM_ExpatDiscoInfoParse(benchmark::State &state) { zelbench::ExpatParseCopying(state, {FortyFeatures()}); }
BENCHMARK(BM_ExpatDiscoInfoParse);

void BM_DiscoInfoWrite(benchmark::State &state)
{
    zelbench::SchemaWrite<ZelXmppDiscoInfoQuery>(state, &ZelXmppDiscoInfoQuerySchema, {FortyFeatures()}, ZelXmppDiscoInfoQueryEncode,
                                                 "query", ZELXMPPDISCOINFO_NAMESPACE);
}
BENCHMARK(BM_DiscoInfoWrite);

} // namespace
