// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base expat
// Forms and service discovery per second: the owner configuration form a real server sends for
// a new room (tests/xmpp/room-config-form.xml, as prosody sent it) and a disco#info answer of
// one identity and forty features, read into their values by the schema-driven parser against
// libexpat's SAX parser with handlers that copy names, attributes and text as a value builder
// would; and the values written back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"
#include "ZelExpatBench.h"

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

constexpr ZelUint32 kFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate;

const std::string &RoomForm()
{
    static const std::string form = [] {
        std::string path(__FILE__);
        path.replace(path.rfind("bench/"), std::string::npos, "tests/xmpp/room-config-form.xml");
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }();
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


void Parse(benchmark::State &state, const ZelXsdSchema *schema, const std::string &doc)
{
    ZelXmlInitialize();
    if (doc.empty()) state.SkipWithError("no document");
    ZelXsdParser p;
    ZelXsdParserConstruct(&p, schema, kFlags, Heap());
    for (auto _ : state) {
        void *v = ZelXsdParserSynchronizedParse(&p, doc.data(), doc.size());
        if (v == nullptr) {
            state.SkipWithError("parser failed");
            break;
        }
        schema->elements[0]->destroy(v, Heap());
    }
    ZelXsdParserDestruct(&p);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    ZelXmlUninitialize();
}

template <class T>
void Write(benchmark::State &state, const ZelXsdSchema *schema, const std::string &doc,
           ZelBool (*encode)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *), const char *name,
           const char *ns)
{
    ZelXmlInitialize();
    void *v = ZelXsdParseBuffer(doc.data(), doc.size(), schema, Heap());
    if (v == nullptr) state.SkipWithError("parser failed");
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (v == nullptr) break;
        ZelStringResize(&out, 0, "");
        if (!encode(static_cast<const T *>(v), name, "", ns, "jabber:client", 0, &out)) state.SkipWithError("writer failed");
        bytes += ZelStringLength(&out);
    }
    ZelStringDestruct(&out);
    if (v != nullptr) schema->elements[0]->destroy(v, Heap());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    ZelXmlUninitialize();
}

void BM_RoomFormParse(benchmark::State &state) { Parse(state, &ZelXmppDataXSchema, RoomForm()); }
BENCHMARK(BM_RoomFormParse);

void BM_ExpatRoomFormParse(benchmark::State &state) { zelbench::ExpatParseCopying(state, {RoomForm()}); }
BENCHMARK(BM_ExpatRoomFormParse);

void BM_RoomFormWrite(benchmark::State &state)
{
    Write<ZelXmppDataElement>(state, &ZelXmppDataXSchema, RoomForm(), ZelXmppDataElementEncode, "x", ZELXMPPDATA_NAMESPACE);
}
BENCHMARK(BM_RoomFormWrite);

void BM_DiscoInfoParse(benchmark::State &state) { Parse(state, &ZelXmppDiscoInfoQuerySchema, FortyFeatures()); }
BENCHMARK(BM_DiscoInfoParse);

void BM_ExpatDiscoInfoParse(benchmark::State &state) { zelbench::ExpatParseCopying(state, {FortyFeatures()}); }
BENCHMARK(BM_ExpatDiscoInfoParse);

void BM_DiscoInfoWrite(benchmark::State &state)
{
    Write<ZelXmppDiscoInfoQuery>(state, &ZelXmppDiscoInfoQuerySchema, FortyFeatures(), ZelXmppDiscoInfoQueryEncode, "query",
                                 ZELXMPPDISCOINFO_NAMESPACE);
}
BENCHMARK(BM_DiscoInfoWrite);

} // namespace
