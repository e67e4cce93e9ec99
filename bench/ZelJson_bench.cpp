// link: zel_web zel_xml zel_base
// JSON parsing and writing against RapidJSON's DOM on the same documents: a statistics-like
// report of nested objects and arrays, and a long array of numbers.
#include "Web/ZelJson.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <string>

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

const std::string &Report()
{
    static const std::string s = [] {
        std::string out = "{\"endpoint\":\"client-1\",\"rooms\":[";
        for (int i = 0; i < 400; ++i) {
            if (i) out += ",";
            out += "{\"id\":\"room" + std::to_string(i) + "\",\"participants\":" + std::to_string(i % 17) +
                   ",\"video\":{\"width\":1280,\"height\":720,\"fps\":29.97,\"codec\":\"H264\",\"bitrate\":1500000},"
                   "\"audio\":{\"codec\":\"opus\",\"level\":-23.5,\"muted\":false},\"tags\":[\"a\",\"b\\n\",\"c\\u00e9\"]}";
        }
        return out + "]}";
    }();
    return s;
}

const std::string &Numbers()
{
    static const std::string s = [] {
        std::string out = "[";
        for (int i = 0; i < 50000; ++i) out += (i ? "," : "") + std::to_string(i * 7919 % 100003) + ".25";
        return out + "]";
    }();
    return s;
}

void ParseOurs(benchmark::State &state, const std::string &doc)
{
    for (auto _ : state) {
        ZelJson j;
        if (ZelJsonConstruct(&j, doc.c_str(), Heap()) == nullptr) {
            state.SkipWithError("parse failed");
            break;
        }
        ZelJsonDestruct(&j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void ParseRapid(benchmark::State &state, const std::string &doc)
{
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(doc.c_str());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void WriteOurs(benchmark::State &state, const std::string &doc)
{
    ZelJson j;
    ZelJsonConstruct(&j, doc.c_str(), Heap());
    for (auto _ : state) {
        ZelString s;
        ZelStringConstructDefault(&s, Heap());
        ZelJsonSerialize(&j, &s);
        benchmark::DoNotOptimize(s.buf);
        ZelStringDestruct(&s);
    }
    ZelJsonDestruct(&j);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void WriteRapid(benchmark::State &state, const std::string &doc)
{
    rapidjson::Document d;
    d.Parse(doc.c_str());
    for (auto _ : state) {
        rapidjson::StringBuffer b;
        rapidjson::Writer<rapidjson::StringBuffer> w(b);
        d.Accept(w);
        benchmark::DoNotOptimize(b.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

BENCHMARK_CAPTURE(ParseOurs, report, Report());
BENCHMARK_CAPTURE(ParseRapid, report, Report());
BENCHMARK_CAPTURE(ParseOurs, numbers, Numbers());
BENCHMARK_CAPTURE(ParseRapid, numbers, Numbers());
BENCHMARK_CAPTURE(WriteOurs, report, Report());
BENCHMARK_CAPTURE(WriteRapid, report, Report());
BENCHMARK_CAPTURE(WriteOurs, numbers, Numbers());
BENCHMARK_CAPTURE(WriteRapid, numbers, Numbers());

} // namespace
