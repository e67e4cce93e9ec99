// libxml2 as the peer of the schema benchmarks: its reader and writer on one sample text, each
// timed as its own benchmark. Declared here, since libxml2's headers need an include path of their
// own; a benchmark using this links xml2.
#ifndef ZEL_BENCH_LIBXML2_BENCH_H
#define ZEL_BENCH_LIBXML2_BENCH_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

extern "C" {
struct _xmlDoc;
_xmlDoc *xmlReadMemory(const char *buffer, int size, const char *url, const char *encoding, int options);
void xmlDocDumpMemory(_xmlDoc *doc, unsigned char **mem, int *size);
void xmlFreeDoc(_xmlDoc *doc);
extern void (*xmlFree)(void *mem);
}

namespace zelbench {

// libxml2 reading the text into a tree, which it frees.
inline void Libxml2ReadMemory(benchmark::State &state, const std::string &text)
{
    for (auto _ : state) {
        _xmlDoc *doc = xmlReadMemory(text.data(), int(text.size()), "sample.xml", nullptr, 0);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

// libxml2 writing the tree of the text back to a text.
inline void Libxml2DocDumpMemory(benchmark::State &state, const std::string &text)
{
    _xmlDoc *doc = xmlReadMemory(text.data(), int(text.size()), "sample.xml", nullptr, 0);
    if (doc == nullptr) state.SkipWithError("libxml2 did not read the sample");
    for (auto _ : state) {
        unsigned char *mem = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &mem, &size);
        benchmark::DoNotOptimize(mem);
        xmlFree(mem);
    }
    xmlFreeDoc(doc);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

} // namespace zelbench

#endif
