// link: zel_msdlroots zel_msdl zel_signaling zel_mediatransport zel_transport zel_xml zel_base xml2
// A full session description (3 connections of 10 media formats, 4 candidates on each of their
// two components, keys, feedback and header extensions) on the wire: written with the short
// names, as the signalling packets carry it, and read back from the same bytes into a value,
// side by side with libxml2 reading the same bytes into its document tree; and the whole road
// of the signalling dialog: the model translated and written, and the bytes read and
// translated into the model (candidates through a real UDP transport). Report libxml2's time
// per read over ours.
// Run: taskset -c N build/bench/bench/ZelMsdl_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Msdl/ZelMsdl.h"
#include "Msdl/ZelMsdlTranslation.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTransportModule.h"
#include "Transport/ZelUdpTransport.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelMsdlRootsXsd.h"
#include "ZelBenchHeap.h"
#include "msdl/ZelMsdlTestKit.h"

// libxml2's reader, declared here: its headers need an include path of their own.
extern "C" {
struct _xmlDoc;
_xmlDoc *xmlReadMemory(const char *buffer, int size, const char *url, const char *encoding, int options);
void xmlFreeDoc(_xmlDoc *doc);
}

namespace {

struct Description {
    ZelMsdlCapabilities caps{};
    bool made = false;
    std::string bytes;
    Description()
    {
        ZelMsdlInitialize();
        made = zeltest::msdl::Description(&caps, zelbench::MallocHeap());
        ZelString out;
        ZelStringConstructDefault(&out, zelbench::MallocHeap());
        if (made && ZelMsdlCapabilitiesEncode(&caps, "capabilities", "", "", "", 1, &out))
            bytes.assign(ZelStringCStr(&out), ZelStringLength(&out));
        ZelStringDestruct(&out);
    }
    ~Description()
    {
        if (made) ZelMsdlCapabilitiesDestruct(&caps);
        ZelMsdlUninitialize();
    }
};

const Description &Sample()
{
    static const Description d;
    return d;
}

// Reads the sample's bytes once per iteration and hands each value read to `use`.
template <typename Use> void ParseEach(benchmark::State &state, const Description &d, Use use)
{
    const ZelXsdSchema &schema = ZelMsdlRootsCapabilitiesSchema;
    for (auto _ : state) {
        void *value = ZelXsdParseBuffer(d.bytes.data(), d.bytes.size(), &schema, zelbench::MallocHeap());
        if (value == nullptr) {
            state.SkipWithError("the description did not read");
            break;
        }
        use(static_cast<const ZelMsdlCapabilities *>(value));
        schema.elements[0]->destroy(value, zelbench::MallocHeap());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.bytes.size()));
}

void BM_MsdlEncode(benchmark::State &state)
{
    const Description &d = Sample();
    if (d.bytes.empty()) state.SkipWithError("the description could not be built");
    ZelString out;
    ZelStringConstructDefault(&out, zelbench::MallocHeap());
    for (auto _ : state) {
        ZelStringAssignCStr(&out, "");
        benchmark::DoNotOptimize(ZelMsdlCapabilitiesEncode(&d.caps, "capabilities", "", "", "", 1, &out));
    }
    ZelStringDestruct(&out);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.bytes.size()));
}

void BM_MsdlParse(benchmark::State &state)
{
    const Description &d = Sample();
    if (d.bytes.empty()) state.SkipWithError("the description could not be built");
    ParseEach(state, d, [](const ZelMsdlCapabilities *) {});
}

void BM_Libxml2ReadMemory(benchmark::State &state)
{
    const Description &d = Sample();
    for (auto _ : state) {
        _xmlDoc *doc = xmlReadMemory(d.bytes.data(), int(d.bytes.size()), "noname.xml", nullptr, 0);
        benchmark::DoNotOptimize(doc);
        if (doc != nullptr) xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.bytes.size()));
}

// The model of the sample, with the UDP transport its candidates name.
struct Model {
    ZelSocketEngine engine{};
    ZelUdpTransport udp{};
    ZelTransportManager manager{};
    ZelCapabilities caps{};
    bool made = false;
    Model()
    {
        const Description &d = Sample();
        ZelTransportInitialize();
        ZelSocketEngine *engines[] = {&engine};
        made = d.made && ZelSocketEngineConstruct(&engine, zelbench::MallocHeap()) != nullptr &&
               ZelUdpTransportConstruct(&udp, engines, 1, zelbench::MallocHeap()) != nullptr &&
               ZelTransportManagerConstruct(&manager, zelbench::MallocHeap()) != nullptr &&
               ZelTransportManagerRegisterTransport(&manager, ZelUdpTransportGetTransport(&udp)) &&
               ZelCapabilitiesConstructFromMsdl(&caps, &d.caps, &manager, zelbench::MallocHeap()) != nullptr;
    }
    // Left to the process's end: the sample outlives every benchmark.
};

Model &SampleModel()
{
    static Model m;
    return m;
}

void BM_MsdlTranslateAndEncode(benchmark::State &state)
{
    Model &m = SampleModel();
    if (!m.made) state.SkipWithError("the model could not be built");
    ZelString out;
    ZelStringConstructDefault(&out, zelbench::MallocHeap());
    for (auto _ : state) {
        ZelMsdlCapabilities msdl;
        if (ZelMsdlCapabilitiesConstructFromGeneric(&msdl, &m.caps, zelbench::MallocHeap()) == nullptr) {
            state.SkipWithError("the model did not translate");
            break;
        }
        ZelStringAssignCStr(&out, "");
        benchmark::DoNotOptimize(ZelMsdlCapabilitiesEncode(&msdl, "capabilities", "", "", "", 1, &out));
        ZelMsdlCapabilitiesDestruct(&msdl);
    }
    ZelStringDestruct(&out);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Sample().bytes.size()));
}

void BM_MsdlParseAndTranslate(benchmark::State &state)
{
    Model &m = SampleModel();
    const Description &d = Sample();
    if (!m.made) state.SkipWithError("the model could not be built");
    ParseEach(state, d, [&m](const ZelMsdlCapabilities *value) {
        ZelCapabilities caps;
        if (ZelCapabilitiesConstructFromMsdl(&caps, value, &m.manager, zelbench::MallocHeap()) != nullptr)
            ZelCapabilitiesDestruct(&caps);
    });
}

BENCHMARK(BM_MsdlEncode);
BENCHMARK(BM_MsdlParse);
BENCHMARK(BM_Libxml2ReadMemory);
BENCHMARK(BM_MsdlTranslateAndEncode);
BENCHMARK(BM_MsdlParseAndTranslate);

} // namespace
