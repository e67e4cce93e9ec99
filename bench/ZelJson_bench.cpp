// link: zel_web zel_xml zel_base
// JSON parsing against RapidJSON's DOM on the same documents, in one program: a report of about
// 1 KB, one of 64 KB and one of 1 MB (nested objects and arrays, strings with escapes, numbers),
// and a 64 KB one whose objects never repeat each other's member names.
// Each parse benchmark times our parse (its reported time) and, in the same iterations,
// RapidJSON's default, full-precision and numbers-as-text parses; the counters vs_rapid,
// vs_rapid_full and vs_rapid_text are the peer's time divided by ours (above 1: ours is faster).
// Destruction is counted on both sides. Ours keeps every number as its text and converts only
// when asked (ZelJsonGetNumber): vs_rapid_text is the pair that does the same work, the other two
// let RapidJSON convert every number to a double (and keep no text), which on the number arrays
// is most of its time.
// The 1 MB number array runs first, as a fresh process meets it (`--benchmark_filter=
// 'ParseFresh/numbers_1m/'` runs it alone), and again last, after parses of every other document on
// both sides (numbers_1m_after_other_work): a parse whose cost depended on what the heap had
// done before would show two different costs. A check that runs after both tells (`--benchmark_
// filter=numbers_1m` runs the three). The two runs are seconds apart, and a shared machine's load
// changes in seconds by more than any cliff (the same parse measured 3.7 ms in one run and 6.5 ms
// in the other), so the check does not compare their times: it compares each parse's time divided
// by the peer's full-precision parse of the same iteration, which the same load slows alike. The
// median of that quotient after the other work must be within 20% of its median in the fresh
// process, or the check ends with an error; its counter vs_fresh is the first divided by the
// second, and faults_fresh and faults_after are our page faults per parse in each run (a heap
// that gave its pages back between parses shows there at once). The medians of each benchmark's
// longest run are compared (not the short runs the library makes first to size them; the very
// first parse is the process's first touch of that much memory).
// A fresh process meets the 64 KB report too: ParseReadFresh/report_64k runs its parse-and-read
// in a new process of this program (started for the purpose, whatever ran before in this one) and
// reports our time, the peer's, and our page faults per parse there.
// The read benchmarks also look up every room's id before the tree goes (members handed out for
// writing: our tree then goes by a walk), against RapidJSON's full-precision parse doing the same.
// The writing benchmarks compare serialising the parsed trees.
// Every parse, read and write benchmark labels its line with out_hash, a hash of our parse of
// its document written back (the read benchmarks also with read_bytes, the ids' bytes read per
// round): builds that parse alike print the same.
#include "Web/ZelJson.h"
#include "ZelBenchHeap.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <sys/resource.h>
#include <unistd.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// An array of `count` numbers with a fraction each, or as many as make `bytes` bytes.
std::string NumberArray(int count, std::size_t bytes)
{
    std::string out = "[";
    for (int i = 0; i < count || out.size() + 16 < bytes; ++i) {
        if (i) out += ",";
        out += std::to_string(i * 7919 % 100003);
        out += ".25";
    }
    return out + "]";
}

const std::string &Numbers()
{
    static const std::string s = NumberArray(50000, 0);
    return s;
}

const std::string &Numbers1m()
{
    static const std::string s = NumberArray(0, 1024 * 1024);
    return s;
}

using Clock = std::chrono::steady_clock;

// The process's minor page faults so far: a parse that makes the heap map fresh pages pays one
// per page it touches, which the time alone cannot tell from a busy machine.
long MinorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// A check of what our parse makes of doc, as the benchmark's label: the FNV-1a hash of the tree
// written back (0 when the parse fails), the same for every build that parses alike. Worked out
// outside the timed loops.
std::string WrittenDigest(const std::string &doc)
{
    ZelJson j;
    if (ZelJsonConstruct(&j, doc.c_str(), zelbench::MallocHeap()) == nullptr) return "out_hash=00000000";
    ZelString s;
    ZelStringConstructDefault(&s, zelbench::MallocHeap());
    ZelJsonSerialize(&j, &s);
    std::uint32_t h = 2166136261u;
    for (ZelUint i = 0; i < s.size; ++i) h = (h ^ static_cast<unsigned char>(s.buf[i])) * 16777619u;
    ZelStringDestruct(&s);
    ZelJsonDestruct(&j);
    char text[32];
    std::snprintf(text, sizeof text, "out_hash=%08x", static_cast<unsigned>(h));
    return text;
}

template <unsigned Flags>
bool RapidParse(const std::string &doc)
{
    rapidjson::Document d;
    d.Parse<Flags>(doc.c_str());
    benchmark::DoNotOptimize(d);
    return !d.HasParseError();
}

// Of a benchmark's longest run of the 1 MB number array: the median of our parse's time divided
// by the peer's full-precision parse of the same iteration, our page faults per parse, and that
// run's parses.
struct Longest {
    double median = 0;
    double faults = 0;
    benchmark::IterationCount parses = 0;
    void Take(double m, double f, benchmark::IterationCount n)
    {
        if (n > parses) {
            parses = n;
            median = m;
            faults = f;
        }
    }
};
struct Medians {
    double relative = 0; // our parse's time divided by the peer's full-precision parse's
    double faults = 0;   // ours, per parse
};
Longest g_fresh, g_after;

// Returns the median of our parse's time relative to the peer's, and our faults per parse.
Medians Parse(benchmark::State &state, const std::string &doc)
{
    double ours = 0, rapid = 0, rapidFull = 0, rapidText = 0;
    long faults = 0;
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const long f0 = MinorFaults();
        auto t0 = Clock::now();
        ZelJson j;
        bool ok = ZelJsonConstruct(&j, doc.c_str(), zelbench::MallocHeap()) != nullptr;
        if (ok) ZelJsonDestruct(&j);
        auto t1 = Clock::now();
        faults += MinorFaults() - f0;
        // The peer's parses start after the fault count is read.
        const auto t1r = Clock::now();
        ok = RapidParse<rapidjson::kParseDefaultFlags>(doc) && ok;
        auto t2 = Clock::now();
        ok = RapidParse<rapidjson::kParseFullPrecisionFlag>(doc) && ok;
        auto t3 = Clock::now();
        ok = RapidParse<rapidjson::kParseNumbersAsStringsFlag>(doc) && ok;
        auto t4 = Clock::now();
        if (!ok) {
            state.SkipWithError("parse failed");
            break;
        }
        double mine = std::chrono::duration<double>(t1 - t0).count();
        ours += mine;
        const double full = std::chrono::duration<double>(t3 - t2).count();
        times.push_back(full > 0 ? mine / full : 0);
        rapid += std::chrono::duration<double>(t2 - t1r).count();
        rapidFull += std::chrono::duration<double>(t3 - t2).count();
        rapidText += std::chrono::duration<double>(t4 - t3).count();
        state.SetIterationTime(mine);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["vs_rapid"] = ours > 0 ? rapid / ours : 0;
    state.counters["vs_rapid_full"] = ours > 0 ? rapidFull / ours : 0;
    state.counters["vs_rapid_text"] = ours > 0 ? rapidText / ours : 0;
    Medians m;
    m.faults = state.iterations() ? static_cast<double>(faults) / static_cast<double>(state.iterations()) : 0;
    state.counters["faults"] = m.faults;
    state.SetLabel(WrittenDigest(doc));
    if (times.empty()) return m;
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    m.relative = times[times.size() / 2];
    return m;
}

void ParseFresh(benchmark::State &state, const std::string &doc)
{
    const Medians m = Parse(state, doc);
    g_fresh.Take(m.relative, m.faults, state.iterations());
}

// The 1 MB number array after both sides have parsed, read and written every other document.
void ParseAfterOtherWork(benchmark::State &state, const std::string &doc)
{
    for (const std::string *other : {&Small(), &Medium(), &Large(), &Numbers(), &Varied()}) {
        for (int k = 0; k < 3; ++k) {
            ZelJson j;
            if (ZelJsonConstruct(&j, other->c_str(), zelbench::MallocHeap()) != nullptr) {
                ZelString s;
                ZelStringConstructDefault(&s, zelbench::MallocHeap());
                ZelJsonSerialize(&j, &s);
                ZelStringDestruct(&s);
                ZelJsonDestruct(&j);
            }
            RapidParse<rapidjson::kParseDefaultFlags>(*other);
            RapidParse<rapidjson::kParseFullPrecisionFlag>(*other);
        }
    }
    const Medians m = Parse(state, doc);
    g_after.Take(m.relative, m.faults, state.iterations());
}

// The check of the two runs above; it needs both.
void Check(benchmark::State &state, int)
{
    // The loop reads a copy: handed to DoNotOptimize as a modifiable double, the global itself came
    // back as garbage from g++'s register form of that barrier, and the check failed whatever the
    // parses measured.
    for (auto _ : state) {
        const double after = g_after.median;
        benchmark::DoNotOptimize(after);
    }
    if (g_fresh.median <= 0 || g_after.median <= 0) {
        state.SkipWithError("the fresh and the after-other-work parses of the 1 MB array did not both run");
        return;
    }
    const double ratio = g_after.median / g_fresh.median;
    state.counters["vs_fresh"] = ratio;
    state.counters["faults_fresh"] = g_fresh.faults;
    state.counters["faults_after"] = g_after.faults;
    if (ratio > 1.2 || ratio < 1 / 1.2) state.SkipWithError("the parse after other work is not within 20% of the fresh one");
}

// One parse-and-read of doc by each side: our time and the peer's, in seconds; false when a parse
// failed.
bool ReadRound(const std::string &doc, std::size_t &seen, double &mine, double &peer)
{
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
    mine = std::chrono::duration<double>(t1 - t0).count();
    peer = std::chrono::duration<double>(t2 - t1).count();
    return ok;
}

void ParseRead(benchmark::State &state, const std::string &doc)
{
    double ours = 0, rapid = 0;
    std::size_t seen = 0;
    for (auto _ : state) {
        double mine = 0, peer = 0;
        if (!ReadRound(doc, seen, mine, peer)) {
            state.SkipWithError("parse failed");
            break;
        }
        ours += mine;
        rapid += peer;
        state.SetIterationTime(mine);
    }
    benchmark::DoNotOptimize(seen);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["vs_rapid_full"] = ours > 0 ? rapid / ours : 0;
    // The ids' bytes read per round, the same whatever the count of rounds.
    state.SetLabel(WrittenDigest(doc) + " read_bytes=" +
                   std::to_string(state.iterations() ? seen / static_cast<std::size_t>(state.iterations()) : 0));
}

// The fresh process of ParseReadFresh: started with kFreshRounds in its environment, it runs that
// many parse-and-reads of the 64 KB report before anything else, writes "ours peer faults seen"
// (seconds in all, our page faults in all, the bytes read) and ends.
constexpr const char *kFreshRounds = "ZEL_JSON_BENCH_FRESH_ROUNDS";
const bool g_freshChild = [] {
    const char *rounds = std::getenv(kFreshRounds);
    if (rounds == nullptr) return false;
    const long n = std::strtol(rounds, nullptr, 10);
    double ours = 0, rapid = 0;
    long faults = 0;
    std::size_t seen = 0;
    bool ok = true;
    for (long k = 0; k < n && ok; ++k) {
        double mine = 0, peer = 0;
        const long f0 = MinorFaults();
        ok = ReadRound(Medium(), seen, mine, peer);
        faults += MinorFaults() - f0;
        ours += mine;
        rapid += peer;
    }
    std::printf("%.9f %.9f %ld %zu\n", ok ? ours : -1.0, rapid, faults, seen);
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
}();

// The 64 KB report's parse-and-read in a process of its own that has done nothing before: its
// time is our mean parse there, vs_rapid_full the peer's time in the same process divided by ours.
void ParseReadFresh(benchmark::State &state, long rounds)
{
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) {
        state.SkipWithError("the program's own path is unknown");
        return;
    }
    self[len] = '\0';
    const std::string command = std::string(kFreshRounds) + "=" + std::to_string(rounds) + " '" + self + "'";
    double ours = 0, rapid = 0, faults = 0, parses = 0;
    for (auto _ : state) {
        FILE *child = popen(command.c_str(), "r");
        double mine = -1, peer = 0;
        long f = 0;
        std::size_t seen = 0;
        const bool read = child != nullptr && std::fscanf(child, "%lf %lf %ld %zu", &mine, &peer, &f, &seen) == 4;
        if (child == nullptr || pclose(child) != 0 || !read || mine <= 0) {
            state.SkipWithError("the fresh process failed");
            return;
        }
        ours += mine;
        rapid += peer;
        faults += static_cast<double>(f);
        parses += static_cast<double>(rounds);
        state.SetIterationTime(mine / static_cast<double>(rounds));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Medium().size()));
    state.counters["vs_rapid_full"] = ours > 0 ? rapid / ours : 0;
    state.counters["faults"] = parses > 0 ? faults / parses : 0;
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
    state.SetLabel(WrittenDigest(doc));
}

BENCHMARK_CAPTURE(ParseFresh, numbers_1m, Numbers1m())->UseManualTime();
BENCHMARK_CAPTURE(Parse, report_1k, Small())->UseManualTime();
BENCHMARK_CAPTURE(Parse, report_64k, Medium())->UseManualTime();
BENCHMARK_CAPTURE(Parse, report_1m, Large())->UseManualTime();
BENCHMARK_CAPTURE(Parse, numbers, Numbers())->UseManualTime();
BENCHMARK_CAPTURE(Parse, varied_names_64k, Varied())->UseManualTime();
BENCHMARK_CAPTURE(ParseRead, report_64k, Medium())->UseManualTime();
BENCHMARK_CAPTURE(ParseReadFresh, report_64k, 2000)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(ParseRead, report_1m, Large())->UseManualTime();
BENCHMARK_CAPTURE(Write, report_64k, Medium())->UseManualTime();
BENCHMARK_CAPTURE(Write, numbers, Numbers())->UseManualTime();
BENCHMARK_CAPTURE(ParseAfterOtherWork, numbers_1m_after_other_work, Numbers1m())->UseManualTime();
BENCHMARK_CAPTURE(Check, numbers_1m_fresh_vs_after_other_work, 0)->Iterations(1);

} // namespace
