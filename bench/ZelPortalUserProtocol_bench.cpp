// link: zel_portal zel_xml zel_base zel_testsupport LibXml2::LibXml2 expat
// The portal user-service values against the reference libraries in one program:
// - sharing a value: ConstructCopy and Destruct of a participant list (one atomic increment and
//   one decrement) against a copy and release of a std::shared_ptr to the same kind of record;
// - writing: a GetParticipantsResponse of 200 entries with every member present written as XML
//   into a fresh string, against libxml2's xmlNodeDump of the same tree (read back from our own
//   text) into a fresh buffer;
// - parsing: a SearchResponse of 200 entries with every member present, read into its value
//   through the generated records, against expat's XML_Parse (namespace mode, no handlers) and
//   libxml2's xmlReadMemory (a tree, freed) on the same bytes.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <expat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelPortalUserText.h"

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

// A participant list of n entries, each with every member and one open-content element.
struct Participants {
    ZelPortalUserProtocolGetParticipantsResponse response;
    explicit Participants(int n)
    {
        ZelPortalUserProtocolGetParticipantsResponseConstruct(&response, n, Heap());
        ZelPortalUserProtocolGetParticipantsResponseSetRecorderID(&response, 7);
        ZelPortalUserProtocolGetParticipantsResponseSetRecorderName(&response, "recorder-7");
        ZelPortalUserProtocolGetParticipantsResponseSetPaused(&response, 0);
        ZelPortalUserProtocolGetParticipantsResponseSetWebcast(&response, 1);
        ZelVector_ZelPortalUserProtocolEntity list;
        ZelVector_ZelPortalUserProtocolEntityConstruct(&list, Heap());
        for (int i = 0; i < n; ++i) {
            ZelPortalUserProtocolEntity e;
            if (!zeltest::PortalFullEntity(&e, i, Heap())) std::abort();
            ZelVector_ZelPortalUserProtocolEntityPushBack(&list, &e);
            ZelPortalUserProtocolEntityDestruct(&e);
        }
        ZelPortalUserProtocolGetParticipantsResponseSetEntity(&response, &list);
        ZelVector_ZelPortalUserProtocolEntityDestruct(&list);
    }
    ~Participants() { ZelPortalUserProtocolGetParticipantsResponseDestruct(&response); }
    std::string Text() const
    {
        return zeltest::PortalMessage(ZelPortalUserProtocolGetParticipantsResponseEncode, &response, "GetParticipantsResponse");
    }
};

void BM_ValueConstructCopyDestruct(benchmark::State &state)
{
    Participants p(1);
    for (auto _ : state) {
        ZelPortalUserProtocolGetParticipantsResponse copy;
        ZelPortalUserProtocolGetParticipantsResponseConstructCopy(&copy, &p.response);
        benchmark::DoNotOptimize(copy.sp.object);
        ZelPortalUserProtocolGetParticipantsResponseDestruct(&copy);
    }
}
BENCHMARK(BM_ValueConstructCopyDestruct);

void BM_StdSharedPtrCopyDestruct(benchmark::State &state)
{
    struct Record {
        int total = 1;
        std::string recorderName = "recorder-7";
    };
    const auto original = std::make_shared<Record>();
    for (auto _ : state) {
        std::shared_ptr<Record> copy = original;
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_StdSharedPtrCopyDestruct);

void BM_WriteParticipants200(benchmark::State &state)
{
    Participants p(200);
    const char *ns = ZELPORTALUSERPROTOCOL_NAMESPACE;
    std::size_t bytes = 0;
    for (auto _ : state) {
        ZelString out;
        ZelStringConstructDefault(&out, Heap());
        if (!ZelPortalUserProtocolGetParticipantsResponseEncode(&p.response, "GetParticipantsResponse", "", ns, ns, 0, &out))
            state.SkipWithError("write failed");
        bytes = ZelStringLength(&out);
        ZelStringDestruct(&out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteParticipants200);

void BM_LibXml2NodeDumpParticipants200(benchmark::State &state)
{
    const std::string text = Participants(200).Text();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "participants.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr) {
        state.SkipWithError("libxml2 could not read the text");
        return;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    std::size_t bytes = 0;
    for (auto _ : state) {
        xmlBufferPtr buffer = xmlBufferCreate();
        if (xmlNodeDump(buffer, doc, root, 0, 0) < 0) state.SkipWithError("xmlNodeDump failed");
        bytes = static_cast<std::size_t>(xmlBufferLength(buffer));
        xmlBufferFree(buffer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    xmlFreeDoc(doc);
}
BENCHMARK(BM_LibXml2NodeDumpParticipants200);

// A SearchResponse of 200 entries with every member present, as the portal sends it.
std::string SearchResponse200()
{
    ZelPortalUserProtocolSearchResponse response;
    ZelPortalUserProtocolSearchResponseConstruct(&response, 200, Heap());
    ZelVector_ZelPortalUserProtocolEntity list;
    ZelVector_ZelPortalUserProtocolEntityConstruct(&list, Heap());
    for (int i = 0; i < 200; ++i) {
        ZelPortalUserProtocolEntity e;
        if (!zeltest::PortalFullEntity(&e, i, Heap())) std::abort();
        ZelVector_ZelPortalUserProtocolEntityPushBack(&list, &e);
        ZelPortalUserProtocolEntityDestruct(&e);
    }
    ZelPortalUserProtocolSearchResponseSetEntity(&response, &list);
    ZelVector_ZelPortalUserProtocolEntityDestruct(&list);
    const std::string text = zeltest::PortalMessage(ZelPortalUserProtocolSearchResponseEncode, &response, "SearchResponse");
    ZelPortalUserProtocolSearchResponseDestruct(&response);
    return text;
}

void BM_ParseSearchResponse200(benchmark::State &state)
{
    if (!ZelXmlInitialize()) {
        state.SkipWithError("XML runtime did not start");
        return;
    }
    const std::string text = SearchResponse200();
    for (auto _ : state) {
        void *value = ZelXsdParseBuffer(text.data(), text.size(), &ZelPortalUserProtocolSearchResponseSchema, Heap());
        if (value == nullptr) state.SkipWithError("parse failed");
        else ZelPortalUserProtocolSearchResponseSchema.elements[0]->destroy(value, Heap());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    ZelXmlUninitialize();
}
BENCHMARK(BM_ParseSearchResponse200);

void BM_ExpatParseSearchResponse200(benchmark::State &state)
{
    const std::string text = SearchResponse200();
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreateNS(nullptr, '#');
        if (XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) state.SkipWithError("expat failed");
        XML_ParserFree(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpatParseSearchResponse200);

void BM_LibXml2ReadMemorySearchResponse200(benchmark::State &state)
{
    const std::string text = SearchResponse200();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "search.xml", nullptr, XML_PARSE_NONET);
        if (doc == nullptr) state.SkipWithError("libxml2 failed");
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibXml2ReadMemorySearchResponse200);

} // namespace
