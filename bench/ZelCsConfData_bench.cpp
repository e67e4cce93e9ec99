// link: zel_csconfdata zel_xml zel_base expat
// The Full notify of a 1,000-participant conference (written by python's xml.etree, the tests'
// fixture script) decoded into the generated values and released, against libexpat parsing the
// same file with handlers that copy every name and text. Report expat's time over ours per
// document.
// Run: taskset -c N build/bench/bench/ZelCsConfData_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelCsConfDataParserXsd.h"
#include "ZelExpatBench.h"

namespace {

std::string FullNotify()
{
    static const std::string doc = [] {
        char dir[] = "/tmp/zelconfdata-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr) return std::string();
        const std::string command = std::string("python3 " ZEL_SOURCE_DIR "/tests/confdata/confdata_fixtures.py ") +
                                    ZELCSCONFDATAPARSER_NAMESPACE + " " + dir;
        std::string text;
        if (std::system(command.c_str()) == 0) {
            std::ifstream in(std::string(dir) + "/participants-1000.xml", std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            text = s.str();
        }
        std::system((std::string("rm -rf ") + dir).c_str());
        return text;
    }();
    return doc;
}

void BM_ConfDataDecodeFullNotify(benchmark::State &state)
{
    ZelXmlInitialize();
    const std::string doc = FullNotify();
    if (doc.empty()) state.SkipWithError("no fixture (python3)");
    for (auto _ : state) {
        ZelCsConfDataParserMessage *m = ZelCsConfDataParserMessageCreateFromXml(doc.data(), doc.size(), ZelAllocatorGetDefault());
        if (m == nullptr) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(ZelCsConfDataParserMessageGetParticipantTable(m));
        ZelCsConfDataParserMessageDestroy(m);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ConfDataDecodeFullNotify)->Unit(benchmark::kMillisecond);

void BM_ExpatParseCopying(benchmark::State &state) { zelbench::ExpatParseCopying(state, {FullNotify()}); }
BENCHMARK(BM_ExpatParseCopying)->Unit(benchmark::kMillisecond);

} // namespace
