// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base expat
// Search results per second: a result of 1,000 records (each a name, a two-value field and a
// nested record of two fields, as a room search returns them) deep-copied, as the plug-in copies
// the records of its answer into the result it sends, against ConstructCopy (a new reference);
// and the result read into its values by the schema-driven parser against libexpat's SAX parser
// with handlers that copy names, attributes and text as a value builder would.
// Run: taskset -c N build/bench/bench/ZelXmppAdvancedSearch_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppAdvancedSearchXsd.h"
#include "ZelExpatBench.h"
#include "ZelXsdBench.h"

namespace {

constexpr ZelUint32 kFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate;

const std::string &ThousandRecords()
{
    static const std::string result = [] {
        std::string s = "<query xmlns='" ZELXMPPADVANCEDSEARCH_NAMESPACE "'><result count='1000'><reported>"
                        "<fielddescription name='name' desc='Name' type='simple'/><fielddescription name='members' desc='Members' "
                        "type='records'><fielddescription name='jid' desc='Address' type='simple'/></fielddescription></reported>";
        for (int i = 0; i < 1000; ++i) {
            const std::string n = std::to_string(i);
            s += "<record><recordfield name='name'><value>room " + n + "</value></recordfield><recordfield name='topic'><value>t" + n +
                 "</value><value>u" + n + "</value></recordfield><recordfield name='members' count='1'><record><recordfield name='jid'>"
                 "<value>user" + n + "@example.com</value></recordfield><recordfield name='role'><value>moderator</value></recordfield>"
                 "</record></recordfield></record>";
        }
        return s + "</result></query>";
    }();
    return result;
}

// The parsed result, for the copies; null when it does not parse.
struct ParsedResult {
    void *value = nullptr;
    ParsedResult() { value = ZelXsdParseBuffer(ThousandRecords().data(), ThousandRecords().size(), &ZelXmppAdvancedSearchSchema, zelbench::MallocHeap()); }
    ~ParsedResult()
    {
        if (value != nullptr) ZelXmppAdvancedSearchSchema.elements[0]->destroy(value, zelbench::MallocHeap());
    }
    const ZelXmppAdvancedSearchQuery *query() const { return static_cast<const ZelXmppAdvancedSearchQuery *>(value); }
};

void BM_ResultDeepCopy(benchmark::State &state)
{
    ZelXmlInitialize();
    {
        ParsedResult r;
        if (r.value == nullptr) state.SkipWithError("parser failed");
        for (auto _ : state) {
            if (r.value == nullptr) break;
            ZelXmppAdvancedSearchQuery copy;
            if (ZelXmppAdvancedSearchQueryConstructDeepCopy(&copy, r.query()) == nullptr) state.SkipWithError("copy failed");
            ZelXmppAdvancedSearchQueryDestruct(&copy);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
    }
    ZelXmlUninitialize();
}
BENCHMARK(BM_ResultDeepCopy);

void BM_ResultConstructCopy(benchmark::State &state)
{
    ZelXmlInitialize();
    {
        ParsedResult r;
        if (r.value == nullptr) state.SkipWithError("parser failed");
        for (auto _ : state) {
            if (r.value == nullptr) break;
            ZelXmppAdvancedSearchQuery copy;
            ZelXmppAdvancedSearchQueryConstructCopy(&copy, r.query());
            benchmark::DoNotOptimize(copy.sp.object);
            ZelXmppAdvancedSearchQueryDestruct(&copy);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
    }
    ZelXmlUninitialize();
}
BENCHMARK(BM_ResultConstructCopy);

void BM_ResultParse(benchmark::State &state)
{
    zelbench::SchemaParse(state, &ZelXmppAdvancedSearchSchema, kFlags, {ThousandRecords()}, 0);
}
BENCHMARK(BM_ResultParse);

void BM_ExpatResultParse(benchmark::State &state) { zelbench::ExpatParseCopying(state, {ThousandRecords()}); }
BENCHMARK(BM_ExpatResultParse);

} // namespace
