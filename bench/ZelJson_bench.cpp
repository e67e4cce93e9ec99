// link: zel_web zel_xml zel_base
// JSON parsing against RapidJSON's DOM on the same documents, in one program: a report of about
// 1 KB, one of 64 KB and one of 1 MB (nested objects and arrays, strings with escapes, numbers),
// and a 64 KB one whose objects never repeat each other's member names.
// Each parse benchmark times our parse (its reported time) and, in the same iterations,
// RapidJSON's default and full-precision parses; the counters vs_rapid and vs_rapid_full are the
// peer's time divided by ours (above 1: ours is faster). Destruction is counted on both sides.
// The read benchmarks also look up every room's id before the tree goes (members handed out for
// writing: our tree then goes by a walk), against RapidJSON's full-precision parse doing the same.
// The writing benchmarks compare serialising the parsed trees.
#include "Web/ZelJson.h"
#include "ZelBenchHeap.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

// A statistics-like report of about `bytes` bytes: rooms with nested media objects and tags.
std::string Report(std::size_t bytes)
{
    std::string out = "{\"endpoint\":\"client-1\",\"version\":3,\"rooms\":[";
    for (int i = 0; out.size() + 300 < bytes || i == 0; ++i) {
        if (i) out += ",";
        out += "{\"id\":\"room" + std::to_string(i) + "\",\"participants\":" + std::to_string(i % 17) +
               ",\"video\":{\"width\":1280,\"height\":720,\"fps\":29.97,\"codec\":\"H264\",\"bitrate\":1500000},"
               "\"audio\":{\"codec\":\"opus\",\"level\":-23.5,\"jitter\":0.0125,\"muted\":false},"
               "\"tags\":[\"a\",\"b\\n\",\"c\\u00e9\"],\"note\":null}";
    }
    return out + "]}";
}

// The same report with every room's member names made its own (a number after each), so that no
// object repeats an earlier object's names: the parser cannot reuse a member order it worked out.
std::string VariedReport(std::size_t bytes)
{
    std::string out = "{\"endpoint\":\"client-1\",\"version\":3,\"rooms\":[";
    for (int i = 0; out.size() + 400 < bytes || i == 0; ++i) {
        const std::string k = std::to_string(i);
        if (i) out += ",";
        out += "{\"id" + k + "\":\"room" + k + "\",\"participants" + k + "\":" + std::to_string(i % 17) +
               ",\"video" + k + "\":{\"width" + k + "\":1280,\"height" + k + "\":720,\"fps" + k +
               "\":29.97,\"codec" + k + "\":\"H264\",\"bitrate" + k + "\":1500000},\"audio" + k + "\":{\"codec" + k +
               "\":\"opus\",\"level" + k + "\":-23.5,\"jitter" + k + "\":0.0125,\"muted" + k + "\":false},\"tags" + k +
               "\":[\"a\",\"b\\n\",\"c\\u00e9\"],\"note" + k + "\":null}";
    }
    return out + "]}";
}

const std::string &Varied()
{
    static const std::string s = VariedReport(64 * 1024);
    return s;
}

const std::string &Small()
{
    static const std::string s = Report(1024);
    return s;
}
const std::string &Medium()
{
    static const std::string s = Report(64 * 1024);
    return s;
}
const std::string &Large()
{
    static const std::string s = Report(1024 * 1024);
    return s;
}

const std::string &Numbers()
{
    static const std::string s = [] {
        std::string out = "[";
        for (int i = 0; i < 50000; ++i) {
            if (i) out += ",";
            out += std::to_string(i * 7919 % 100003);
            out += ".25";
        }
        return out + "]";
    }();
    return s;
}

using Clock = std::chrono::steady_clock;

template <unsigned Flags>
bool RapidParse(const std::string &doc)
{
    rapidjson::Document d;
    d.Parse<Flags>(doc.c_str());
    benchmark::DoNotOptimize(d);
    return !d.HasParseError();
}

void Parse(benchmark::State &state, const std::string &doc)
{
    double ours = 0, rapid = 0, rapidFull = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ZelJson j;
        bool ok = ZelJsonConstruct(&j, doc.c_str(), zelbench::MallocHeap()) != nullptr;
        if (ok) ZelJsonDestruct(&j);
        auto t1 = Clock::now();
        ok = RapidParse<rapidjson::kParseDefaultFlags>(doc) && ok;
        auto t2 = Clock::now();
        ok = RapidParse<rapidjson::kParseFullPrecisionFlag>(doc) && ok;
        auto t3 = Clock::now();
        if (!ok) {
            state.SkipWithError("parse failed");
            break;
        }
        double mine = std::chrono::duration<double>(t1 - t0).count();
        ours += mine;
        rapid += std::chrono::duration<double>(t2 - t1).count();
        rapidFull += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(mine);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["vs_rapid"] = ours > 0 ? rapid / ours : 0;
    state.counters["vs_rapid_full"] = ours > 0 ? rapidFull / ours : 0;
}

void ParseRead(benchmark::State &state, const std::string &doc)
{
    double ours = 0, rapid = 0;
    std::size_t seen = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ZelJson j;
        bool ok = ZelJsonConstruct(&j, doc.c_str(), zelbench::MallocHeap()) != nullptr;
        if (ok) {
            const ZelJson *rooms = ZelJsonObjectGetMember(&j, "rooms");
            for (ZelSizeT k = 0, n = ZelJsonArrayGetSize(rooms); k < n; ++k)
                seen += ZelJsonGetString(ZelJsonObjectGetMember(ZelJsonArrayAt(rooms, k), "id"))->size;
            ZelJsonDestruct(&j);
        }
        auto t1 = Clock::now();
        {
            rapidjson::Document d;
            d.Parse<rapidjson::kParseFullPrecisionFlag>(doc.c_str());
            ok = !d.HasParseError() && ok;
            if (ok) {
                const rapidjson::Value &rooms = d["rooms"];
                for (rapidjson::SizeType k = 0; k < rooms.Size(); ++k) seen += rooms[k]["id"].GetStringLength();
            }
        }
        auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("parse failed");
            break;
        }
        double mine = std::chrono::duration<double>(t1 - t0).count();
        ours += mine;
        rapid += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(mine);
    }
    benchmark::DoNotOptimize(seen);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["vs_rapid_full"] = ours > 0 ? rapid / ours : 0;
}

void Write(benchmark::State &state, const std::string &doc)
{
    ZelJson j;
    ZelJsonConstruct(&j, doc.c_str(), zelbench::MallocHeap());
    rapidjson::Document d;
    d.Parse(doc.c_str());
    double ours = 0, rapid = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ZelString s;
        ZelStringConstructDefault(&s, zelbench::MallocHeap());
        ZelJsonSerialize(&j, &s);
        benchmark::DoNotOptimize(s.buf);
        ZelStringDestruct(&s);
        auto t1 = Clock::now();
        rapidjson::StringBuffer b;
        rapidjson::Writer<rapidjson::StringBuffer> w(b);
        d.Accept(w);
        benchmark::DoNotOptimize(b.GetString());
        auto t2 = Clock::now();
        double mine = std::chrono::duration<double>(t1 - t0).count();
        ours += mine;
        rapid += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(mine);
    }
    ZelJsonDestruct(&j);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["vs_rapid"] = ours > 0 ? rapid / ours : 0;
}

BENCHMARK_CAPTURE(Parse, report_1k, Small())->UseManualTime();
BENCHMARK_CAPTURE(Parse, report_64k, Medium())->UseManualTime();
BENCHMARK_CAPTURE(Parse, report_1m, Large())->UseManualTime();
BENCHMARK_CAPTURE(Parse, numbers, Numbers())->UseManualTime();
BENCHMARK_CAPTURE(Parse, varied_names_64k, Varied())->UseManualTime();
BENCHMARK_CAPTURE(ParseRead, report_64k, Medium())->UseManualTime();
BENCHMARK_CAPTURE(ParseRead, report_1m, Large())->UseManualTime();
BENCHMARK_CAPTURE(Write, report_64k, Medium())->UseManualTime();
BENCHMARK_CAPTURE(Write, numbers, Numbers())->UseManualTime();

} // namespace
