// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base expat idn
// The JID functions and the extension family's parsing, each beside a reference in the same
// program: ZelXmppJidNormalize of whole addresses against libidn's XMPP node profile
// (stringprep_xmpp_nodeprep) on their node part, on ASCII and on non-ASCII addresses; the
// WebSocket framing, bind, invitation and client stanza documents read by our schema parser
// against libexpat reading the same documents with the copying of a value builder.
// Run: taskset -c N build/bench/bench/ZelXmppJid_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <stringprep.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelAllocator.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/ZelXmppJid.h"
#include "Xsd/ZelXmppBindXsd.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppConferenceXsd.h"
#include "Xsd/ZelXmppFramingXsd.h"
#include "ZelExpatBench.h"
#include "ZelXsdBench.h"

namespace {

const std::vector<std::string> kAscii = {"Alice@Example.COM/Desk", "bob@localhost/phone-42", "Room.Name@conference.example.org",
                                         "service.example.org", "Carol.Smith@Mail.Example.NET/Home Office"};
const std::vector<std::string> kNonAscii = {"\xC3\x9C" "ser@Ex\xC3\xA4mple.de/R\xC3\xA9sum\xC3\xA9",
                                            "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0@\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/x",
                                            "Stra\xC3\x9F" "e@d\xC3\xB6m\xC3\xA4in.example/r",
                                            "\xE6\x97\xA5\xE6\x9C\xAC@\xE4\xBE\x8B\xE3\x81\x88.jp/\xE7\xAB\xAF\xE6\x9C\xAB",
                                            "\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3@example.gr/\xCE\xB1"};

void Normalize(benchmark::State &state, const std::vector<std::string> &jids)
{
    std::vector<ZelString> texts(jids.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < jids.size(); ++i) {
            ZelStringConstructCStr(&texts[i], jids[i].c_str(), zelbench::MallocHeap());
            if (!ZelXmppJidNormalize(&texts[i])) state.SkipWithError("normalisation failed");
            ZelStringDestruct(&texts[i]);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * jids.size()));
}

// libidn prepares one part at a time: the node, as the work nearest to ours (a whole address
// would take the node, name and resource profiles, three calls).
void Nodeprep(benchmark::State &state, const std::vector<std::string> &jids)
{
    std::vector<std::string> nodes;
    for (const std::string &j : jids) nodes.push_back(j.substr(0, j.find('@')));
    char buf[1024];
    for (auto _ : state) {
        for (const std::string &n : nodes) {
            std::memcpy(buf, n.c_str(), n.size() + 1);
            if (stringprep(buf, sizeof buf, static_cast<Stringprep_profile_flags>(0), stringprep_xmpp_nodeprep) != STRINGPREP_OK) state.SkipWithError("nodeprep failed");
            benchmark::DoNotOptimize(buf);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * jids.size()));
}

void BM_JidNormalizeAscii(benchmark::State &state) { Normalize(state, kAscii); }
void BM_JidNormalizeNonAscii(benchmark::State &state) { Normalize(state, kNonAscii); }
void BM_StringprepNodeprepAscii(benchmark::State &state) { Nodeprep(state, kAscii); }
void BM_StringprepNodeprepNonAscii(benchmark::State &state) { Nodeprep(state, kNonAscii); }
BENCHMARK(BM_JidNormalizeAscii);
BENCHMARK(BM_StringprepNodeprepAscii);
BENCHMARK(BM_JidNormalizeNonAscii);
BENCHMARK(BM_StringprepNodeprepNonAscii);

struct FamilyDoc {
    const ZelXsdSchema *schema;
    std::string text;
};

const std::vector<FamilyDoc> &FamilyDocs()
{
    static const std::vector<FamilyDoc> docs = {
        {&ZelXmppFramingOpenSchema,
         "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='localhost' id='4b1e5c2a-77c9' version='1.0' xml:lang='en'/>"},
        {&ZelXmppFramingCloseSchema, "<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>"},
        {&ZelXmppBindBindSchema, "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@localhost/desk</jid></bind>"},
        {&ZelXmppClientIqSchema,
         "<iq xmlns='jabber:client' type='result' id='bind1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
         "<jid>alice@localhost/desk</jid></bind></iq>"},
        {&ZelXmppClientMessageSchema,
         "<message xmlns='jabber:client' from='bob@localhost/phone' to='alice@localhost' id='m1'>"
         "<x xmlns='jabber:x:conference' jid='room@conference.localhost' reason='Standup in five minutes'/></message>"},
        {&ZelXmppClientPresenceSchema,
         "<presence xmlns='jabber:client' from='bob@localhost/phone'><show>away</show><status>Out</status><priority>5</priority></presence>"},
    };
    return docs;
}

void BM_FamilyParse(benchmark::State &state)
{
    ZelXmlInitialize();
    const std::vector<FamilyDoc> &docs = FamilyDocs();
    std::vector<ZelXsdParser> parsers(docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i)
        ZelXsdParserConstruct(&parsers[i], docs[i].schema, ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate, zelbench::MallocHeap());
    std::size_t bytes = 0;
    for (const FamilyDoc &d : docs) bytes += d.text.size();
    for (auto _ : state) {
        for (std::size_t i = 0; i < docs.size(); ++i) {
            void *v = ZelXsdParserSynchronizedParse(&parsers[i], docs[i].text.data(), docs[i].text.size());
            if (v == nullptr) {
                state.SkipWithError(("parser failed: " + docs[i].text).c_str());
                break;
            }
            docs[i].schema->elements[0]->destroy(v, zelbench::MallocHeap());
        }
    }
    for (ZelXsdParser &p : parsers) ZelXsdParserDestruct(&p);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
    ZelXmlUninitialize();
}
BENCHMARK(BM_FamilyParse);

void BM_ExpatFamilyParse(benchmark::State &state)
{
    std::vector<std::string> texts;
    for (const FamilyDoc &d : FamilyDocs()) texts.push_back(d.text);
    zelbench::ExpatParseCopying(state, texts);
}
BENCHMARK(BM_ExpatFamilyParse);

} // namespace
