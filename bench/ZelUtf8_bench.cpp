// link: zel_base ICU::uc
// Decoding UTF-8 text into code points: the strict converter against ICU's conversion of the
// same bytes (into UTF-16, its native form), on ASCII, Latin-1-heavy, CJK and emoji text.
// Run: taskset -c N build/bench/bench/ZelUtf8_bench (a Release tree: docs/benchmarks.md).
#include "Utils/ZelUtf8.h"

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kTextBytes = 64 * 1024;

enum class Script { Ascii, Latin1, Cjk, Emoji };

// About kTextBytes of well-formed text of the given kind, the same on every run.
std::string MakeText(Script script)
{
    std::mt19937 rng(1234);
    auto in = [&](ZelUint lo, ZelUint hi) { return std::uniform_int_distribution<ZelUint>(lo, hi)(rng); };
    std::string text;
    while (text.size() < kTextBytes) {
        ZelUint c = 0;
        switch (script) {
        case Script::Ascii: c = in(0x20, 0x7E); break;
        case Script::Latin1: c = in(0, 2) == 0 ? in(0xC0, 0xFF) : in(0x61, 0x7A); break; // accented prose
        case Script::Cjk: c = in(0, 9) == 0 ? 0x3002 : in(0x4E00, 0x9FFF); break;
        case Script::Emoji: c = in(0, 3) == 0 ? 0x20 : in(0x1F300, 0x1FAFF); break;
        }
        char buf[4];
        text.append(buf, ZelUtf8EncodeChar(c, buf, 4));
    }
    return text;
}

void Zel(benchmark::State &state, Script script)
{
    const std::string text = MakeText(script);
    std::vector<ZelUint> out(text.size() + 1);
    for (auto _ : state) {
        ZelUint count = 0;
        const bool ok = Utf8LenToUcs4(text.data(), static_cast<ZelUint>(text.size()), out.data(),
                                      static_cast<ZelUint>(out.size()), &count);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
        if (!ok) state.SkipWithError("text rejected");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Icu(benchmark::State &state, Script script)
{
    const std::string text = MakeText(script);
    std::vector<UChar> out(text.size() + 1);
    for (auto _ : state) {
        int32_t len = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &len, text.data(),
                      static_cast<int32_t>(text.size()), &err);
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(out.data());
        if (U_FAILURE(err)) state.SkipWithError("text rejected");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(Zel, Ascii, Script::Ascii);
BENCHMARK_CAPTURE(Icu, Ascii, Script::Ascii);
BENCHMARK_CAPTURE(Zel, Latin1, Script::Latin1);
BENCHMARK_CAPTURE(Icu, Latin1, Script::Latin1);
BENCHMARK_CAPTURE(Zel, Cjk, Script::Cjk);
BENCHMARK_CAPTURE(Icu, Cjk, Script::Cjk);
BENCHMARK_CAPTURE(Zel, Emoji, Script::Emoji);
BENCHMARK_CAPTURE(Icu, Emoji, Script::Emoji);

} // namespace
