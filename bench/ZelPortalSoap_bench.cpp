// link: zel_portal zel_xml zel_base LibXml2::LibXml2
// A portal response as the portal session reads it, against libxml2 in one program: a SOAP
// envelope whose Body holds a SearchResponse of 200 entries with every member present, read by
// ZelPortalSoapEnvelopeCreateFromXml into its envelope (through the envelope, the Body's choice
// and the user-service records) and released, against libxml2's xmlReadMemory of the same bytes
// into a tree, freed. The ratio to report is libxml2's time over ours.
// Run: taskset -c N build/bench/bench/ZelPortalSoap_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelPortalSoapXsd.h"
#include "common/ZelPortalUserText.h"
#include "ZelBenchHeap.h"

namespace {

std::string SearchEnvelope200()
{
    const std::string search = zeltest::PortalSearchResponseText(200, zelbench::MallocHeap());
    if (search.empty()) return "";
    return "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>" + search + "</Body></Envelope>";
}

void BM_CreateFromXmlSearchEnvelope200(benchmark::State &state)
{
    if (!ZelXmlInitialize()) {
        state.SkipWithError("XML runtime did not start");
        return;
    }
    const std::string text = SearchEnvelope200();
    ZelString xml;
    ZelStringConstructCStr(&xml, text.c_str(), zelbench::MallocHeap());
    for (auto _ : state) {
        ZelPortalSoapEnvelopeType *envelope = ZelPortalSoapEnvelopeCreateFromXml(&xml, 1, zelbench::MallocHeap());
        if (envelope == nullptr) {
            state.SkipWithError("parse failed");
            break;
        }
        ZelPortalSoapEnvelopeDestroy(envelope);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    ZelStringDestruct(&xml);
    ZelXmlUninitialize();
}
BENCHMARK(BM_CreateFromXmlSearchEnvelope200);

void BM_LibXml2ReadMemorySearchEnvelope200(benchmark::State &state)
{
    const std::string text = SearchEnvelope200();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "search.xml", nullptr, XML_PARSE_NONET);
        if (doc == nullptr) {
            state.SkipWithError("libxml2 failed");
            break;
        }
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibXml2ReadMemorySearchEnvelope200);

} // namespace
