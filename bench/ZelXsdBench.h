// Our side of the XML benchmarks that set the schema-driven parser and the generated writers
// beside libexpat (ZelExpatBench.h): the plain heap they allocate from, the documents kept under
// tests/, each document read into its value by one parser of its schema, and values written back
// into one reused string. Bytes are counted per document read or written.
#ifndef ZEL_BENCH_XSD_BENCH_H
#define ZEL_BENCH_XSD_BENCH_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "ZelBenchHeap.h"

namespace zelbench {

// The bytes of a file of the source tree, `path` relative to its top; empty when it cannot be read.
inline std::string SourceFile(const std::string &path)
{
    std::string full(__FILE__);
    full.replace(full.rfind("bench/"), std::string::npos, path);
    std::ifstream in(full, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each document read by one parser of `schema` (as a connection keeps one parser) and its value
// destroyed. Items processed are `itemsPerRound` for each pass over the documents; 0 leaves them
// uncounted.
inline void SchemaParse(benchmark::State &state, const ZelXsdSchema *schema, ZelUint32 flags, const std::vector<std::string> &docs,
                        std::int64_t itemsPerRound)
{
    ZelXmlInitialize();
    std::size_t bytes = 0;
    for (const std::string &d : docs) {
        if (d.empty()) state.SkipWithError("no document");
        bytes += d.size();
    }
    ZelXsdParser p;
    ZelXsdParserConstruct(&p, schema, flags, MallocHeap());
    for (auto _ : state) {
        bool ok = true;
        for (const std::string &d : docs) {
            void *v = ZelXsdParserSynchronizedParse(&p, d.data(), d.size());
            if (v == nullptr) {
                state.SkipWithError("parser failed");
                ok = false;
                break;
            }
            schema->elements[0]->destroy(v, MallocHeap());
        }
        if (!ok) break;
    }
    ZelXsdParserDestruct(&p);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    if (itemsPerRound != 0) state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * itemsPerRound);
    ZelXmlUninitialize();
}

// The generated writer of a root element's type.
template <class T>
using EncodeFn = ZelBool (*)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *);

// The documents read once, then each value written back as element `name` of namespace `ns` in a
// jabber:client stream, into one reused string. Items processed are the values written.
template <class T>
void SchemaWrite(benchmark::State &state, const ZelXsdSchema *schema, const std::vector<std::string> &docs, EncodeFn<T> encode,
                 const char *name, const char *ns)
{
    ZelXmlInitialize();
    std::vector<void *> values;
    bool parsed = true;
    for (const std::string &d : docs) {
        values.push_back(ZelXsdParseBuffer(d.data(), d.size(), schema, MallocHeap()));
        parsed = parsed && values.back() != nullptr;
    }
    if (!parsed) state.SkipWithError("parser failed");
    ZelString out;
    ZelStringConstructDefault(&out, MallocHeap());
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (!parsed) break;
        for (void *v : values) {
            ZelStringResize(&out, 0, "");
            if (!encode(static_cast<const T *>(v), name, "", ns, "jabber:client", 0, &out)) state.SkipWithError("writer failed");
            bytes += ZelStringLength(&out);
        }
    }
    ZelStringDestruct(&out);
    for (void *v : values)
        if (v != nullptr) schema->elements[0]->destroy(v, MallocHeap());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
    ZelXmlUninitialize();
}

} // namespace zelbench

#endif
