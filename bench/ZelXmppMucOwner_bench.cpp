// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base expat
// The owner's room configuration answer per second: the configuration form a real server sends
// for a new room (tests/xmpp/room-config-form.xml, as prosody sent it) inside its muc#owner
// query, read into its value by the schema-driven parser against libexpat's SAX parser with
// handlers that copy names, attributes and text as a value builder would; and the query written
// back, as the membership writes its submission.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppMucOwnerXsd.h"
#include "ZelExpatBench.h"

namespace {

ZelAllocator *OwnerHeap()
{
    static ZelAllocator heap = {
        [](ZelAllocator *, ZelSizeT n) -> void * { return std::malloc(n); },
        [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); },
        ZEL_ALLOCATOR_NO_LIMIT,
        nullptr,
    };
    return &heap;
}

// As the stream parser reads stanzas.
constexpr ZelUint32 kOwnerFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

const std::string &ConfigurationAnswer()
{
    static const std::string answer = [] {
        std::string path(__FILE__);
        path.replace(path.rfind("bench/"), std::string::npos, "tests/xmpp/room-config-form.xml");
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        if (s.str().empty()) return std::string();
        return "<query xmlns='http://jabber.org/protocol/muc#owner'>" + s.str() + "</query>";
    }();
    return answer;
}

void BM_OwnerAnswerParse(benchmark::State &state)
{
    ZelXmlInitialize();
    const std::string &doc = ConfigurationAnswer();
    if (doc.empty()) state.SkipWithError("no document");
    ZelXsdParser p;
    ZelXsdParserConstruct(&p, &ZelXmppMucOwnerQuerySchema, kOwnerFlags, OwnerHeap());
    for (auto _ : state) {
        void *v = ZelXsdParserSynchronizedParse(&p, doc.data(), doc.size());
        if (v == nullptr) {
            state.SkipWithError("parser failed");
            break;
        }
        ZelXmppMucOwnerQuerySchema.elements[0]->destroy(v, OwnerHeap());
    }
    ZelXsdParserDestruct(&p);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    ZelXmlUninitialize();
}
BENCHMARK(BM_OwnerAnswerParse);

void BM_ExpatOwnerAnswerParse(benchmark::State &state) { zelbench::ExpatParseCopying(state, {ConfigurationAnswer()}); }
BENCHMARK(BM_ExpatOwnerAnswerParse);

void BM_OwnerAnswerWrite(benchmark::State &state)
{
    ZelXmlInitialize();
    const std::string &doc = ConfigurationAnswer();
    void *v = ZelXsdParseBuffer(doc.data(), doc.size(), &ZelXmppMucOwnerQuerySchema, OwnerHeap());
    if (v == nullptr) state.SkipWithError("parser failed");
    ZelString out;
    ZelStringConstructDefault(&out, OwnerHeap());
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (v == nullptr) break;
        ZelStringResize(&out, 0, "");
        if (!ZelXmppMucOwnerQueryEncode(static_cast<const ZelXmppMucOwnerQuery *>(v), "query", "", ZELXMPPMUCOWNER_NAMESPACE,
                                        "jabber:client", 0, &out))
            state.SkipWithError("writer failed");
        bytes += ZelStringLength(&out);
    }
    ZelStringDestruct(&out);
    if (v != nullptr) ZelXmppMucOwnerQuerySchema.elements[0]->destroy(v, OwnerHeap());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    ZelXmlUninitialize();
}
BENCHMARK(BM_OwnerAnswerWrite);

} // namespace
