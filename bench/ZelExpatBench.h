// The reference side of the XML parsing benchmarks that compare with libexpat: each document
// parsed whole by a fresh parser, with the copying a value builder does at least (every name,
// attribute value and text run into strings). Bytes and items processed are counted per document.
#ifndef ZEL_BENCH_EXPAT_BENCH_H
#define ZEL_BENCH_EXPAT_BENCH_H

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelbench {

inline std::size_t Bytes(const std::vector<std::string> &docs)
{
    std::size_t n = 0;
    for (const std::string &d : docs) n += d.size();
    return n;
}

inline void ExpatParseCopying(benchmark::State &state, const std::vector<std::string> &docs)
{
    struct Copies {
        std::string name, attrs, text;
    } c;
    for (auto _ : state) {
        for (const std::string &d : docs) {
            XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
            XML_SetUserData(p, &c);
            XML_SetElementHandler(
                p,
                [](void *data, const XML_Char *name, const XML_Char **attrs) {
                    auto *c = static_cast<Copies *>(data);
                    c->name.assign(name);
                    for (; *attrs != nullptr; attrs += 2) c->attrs.assign(attrs[1]);
                    c->text.clear();
                },
                [](void *data, const XML_Char *name) { static_cast<Copies *>(data)->name.assign(name); });
            XML_SetCharacterDataHandler(
                p, [](void *data, const XML_Char *s, int n) { static_cast<Copies *>(data)->text.append(s, n); });
            if (XML_Parse(p, d.data(), static_cast<int>(d.size()), 1) != XML_STATUS_OK) state.SkipWithError("expat failed");
            XML_ParserFree(p);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes(docs)));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
}

} // namespace zelbench

#endif
