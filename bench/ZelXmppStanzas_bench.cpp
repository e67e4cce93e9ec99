// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base expat
// Stanzas per second over what a client received from a real server in a short session
// (tests/fixtures/xmpp/stanza-traffic.txt, recorded from prosody by capture.py: roster results
// and pushes, presence of the user and of a room, service discovery, chat and room messages,
// ping results): read into stanza values by the schema-driven parser against libexpat's SAX
// parser with handlers that copy names, attributes and text as a value builder would; and the
// values written back.
// Run: taskset -c N build/bench/bench/ZelXmppStanzas_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppServerStanzasXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "ZelExpatBench.h"
#include "ZelXsdBench.h"

namespace {

// The recorded stanzas, each stating the stream's namespace it was cut from (read here as a
// server stream's, whose elements have the same types).
const std::vector<std::string> &Traffic()
{
    static const std::vector<std::string> stanzas = [] {
        std::istringstream in(zelbench::SourceFile("tests/fixtures/xmpp/stanza-traffic.txt"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            line.insert(line.find_first_of(" >/"), " xmlns='jabber:server'");
            out.push_back(line);
        }
        return out;
    }();
    return stanzas;
}

using zelbench::Bytes;

constexpr ZelUint32 kFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

// The kind of a stanza: 0 iq, 1 presence, 2 message.
int KindOf(const std::string &stanza)
{
    if (stanza.compare(0, 3, "<iq") == 0) return 0;
    if (stanza.compare(0, 9, "<presence") == 0) return 1;
    return 2;
}
const ZelXsdSchema *const kSchemas[] = {&ZelXmppServerIqSchema, &ZelXmppServerPresenceSchema, &ZelXmppServerMessageSchema};
const ZelXsdParticle *ElementOf(const std::string &stanza) { return kSchemas[KindOf(stanza)]->elements[0]; }

void BM_StanzaParse(benchmark::State &state)
{
    ZelXmlInitialize();
    const std::vector<std::string> &docs = Traffic();
    if (docs.empty()) state.SkipWithError("no recorded traffic");
    // One parser per stanza kind, as a connection keeps one parser.
    ZelXsdParser p[3];
    for (int k = 0; k < 3; ++k) ZelXsdParserConstruct(&p[k], kSchemas[k], kFlags, zelbench::MallocHeap());
    for (auto _ : state) {
        for (const std::string &d : docs) {
            void *v = ZelXsdParserSynchronizedParse(&p[KindOf(d)], d.data(), d.size());
            if (v == nullptr) {
                state.SkipWithError(("parser failed: " + d).c_str());
                break;
            }
            ElementOf(d)->destroy(v, zelbench::MallocHeap());
        }
    }
    for (ZelXsdParser &q : p) ZelXsdParserDestruct(&q);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes(docs)));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
    ZelXmlUninitialize();
}
BENCHMARK(BM_StanzaParse);

void BM_ExpatStanzaParse(benchmark::State &state)
{
    const std::vector<std::string> &docs = Traffic();
    if (docs.empty()) state.SkipWithError("no recorded traffic");
    zelbench::ExpatParseCopying(state, docs);
}
BENCHMARK(BM_ExpatStanzaParse);

// The values written back, as the stream writer writes stanzas: into one reused string.
void BM_StanzaWrite(benchmark::State &state)
{
    ZelXmlInitialize();
    const std::vector<std::string> &docs = Traffic();
    std::vector<std::pair<const ZelXsdParticle *, void *>> values;
    for (const std::string &d : docs)
        values.emplace_back(ElementOf(d), ZelXsdParseBuffer(d.data(), d.size(), kSchemas[KindOf(d)], zelbench::MallocHeap()));
    ZelString out;
    ZelStringConstructDefault(&out, zelbench::MallocHeap());
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (auto [element, v] : values) {
            ZelStringResize(&out, 0, "");
            bool ok = v != nullptr;
            if (ok && element == ZelXmppServerIqSchema.elements[0])
                ok = ZelXmppIqEncode(static_cast<const ZelXmppIq *>(v), "iq", "", "", "jabber:client", 0, &out);
            else if (ok && element == ZelXmppServerPresenceSchema.elements[0])
                ok = ZelXmppPresenceEncode(static_cast<const ZelXmppPresence *>(v), "presence", "", "", "jabber:client", 0, &out);
            else if (ok)
                ok = ZelXmppMessageEncode(static_cast<const ZelXmppMessage *>(v), "message", "", "", "jabber:client", 0, &out);
            if (!ok) state.SkipWithError("writer failed");
            bytes += ZelStringLength(&out);
        }
    }
    ZelStringDestruct(&out);
    for (auto [element, v] : values)
        if (v != nullptr) element->destroy(v, zelbench::MallocHeap());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
    ZelXmlUninitialize();
}
BENCHMARK(BM_StanzaWrite);

} // namespace
