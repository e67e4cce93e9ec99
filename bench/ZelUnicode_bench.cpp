// link: zel_base ICU::uc
// NFC normalisation of about 16 KiB of text: the wide-string normaliser against ICU's normaliser
// on the same text in its native UTF-16, for plain ASCII (already normalised: a quick check and a
// copy), Latin text written with combining marks (decompose, order, compose), Hangul written as
// conjoining jamo (composed by arithmetic) and precomposed Hangul syllables (a quick check).
// Run: taskset -c N build/bench/bench/ZelUnicode_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <random>
#include <string>
#include <vector>

#include "Os/ZelAllocator.h"
#include "Utils/ZelUnicode.h"
#include "Utils/ZelWideString.h"

namespace {

// A minimum, not an exact length: MakeText tests the size between passes, so a pass that starts at
// 16383 and adds three code points ends at 16386. The item counts therefore use codes.size().
constexpr size_t kCodePoints = 16 * 1024;

enum class Text { Ascii, LatinMarks, HangulJamo, HangulSyllables };

std::vector<ZelUint> MakeText(Text kind)
{
    // Zel and Icu each build their own copy of the text; the fixed seed makes both copies the
    // same.
    std::mt19937 rng(99);
    auto in = [&](ZelUint lo, ZelUint hi) { return std::uniform_int_distribution<ZelUint>(lo, hi)(rng); };
    const ZelUint marks[] = {0x300, 0x301, 0x302, 0x303, 0x308, 0x30A, 0x327, 0x323};
    std::vector<ZelUint> text;
    while (text.size() < kCodePoints) {
        switch (kind) {
        case Text::Ascii: text.push_back(in(0x20, 0x7E)); break;
        case Text::LatinMarks:
            text.push_back(in(0x61, 0x7A));
            // The two draws are independent: a letter gets a mark one time in three and another
            // one time in ten, so it carries none, one or two. 0x327 and 0x323 have lower
            // combining classes than the others, so 0x301 followed by 0x323 has to be reordered
            // before composing.
            if (in(0, 2) == 0) text.push_back(marks[in(0, 7)]);
            if (in(0, 9) == 0) text.push_back(marks[in(0, 7)]);
            break;
        case Text::HangulJamo:
            text.push_back(in(0x1100, 0x1112));
            text.push_back(in(0x1161, 0x1175));
            // Half the syllables get a trailing consonant: 0x1100 0x1161 composes to 0xAC00, and
            // with 0x11A8 after it to 0xAC01.
            if (in(0, 1) == 0) text.push_back(in(0x11A8, 0x11C2));
            break;
        case Text::HangulSyllables: text.push_back(in(0xAC00, 0xD7A3)); break;
        }
    }
    return text;
}

void *HeapAllocate(ZelAllocator *, ZelSizeT size)
{
    return ::operator new(size);
}

void HeapDeallocate(ZelAllocator *, void *p, ZelSizeT)
{
    ::operator delete(p);
}

void Zel(benchmark::State &state, Text kind)
{
    ZelAllocator heap;
    ZelAllocatorConstruct(&heap, HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr);
    const std::vector<ZelUint> codes = MakeText(kind);
    ZelWideString src, dst;
    ZelWideStringConstruct(&src, &heap);
    ZelWideStringConstruct(&dst, &heap);
    for (ZelUint c : codes) ZelWideStringAppendChar(&src, c);
    // Reserved outside the timed loop; NFC never gives these texts more code points than the
    // source has.
    ZelWideStringReserve(&dst, static_cast<ZelUint>(codes.size()));
    for (auto _ : state) {
        ZelUnicodeNormalizeNFC(&dst, &src);
        benchmark::DoNotOptimize(dst.buf);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
    ZelWideStringDestruct(&dst);
    ZelWideStringDestruct(&src);
}

void Icu(benchmark::State &state, Text kind)
{
    const std::vector<ZelUint> codes = MakeText(kind);
    std::vector<UChar> utf16;
    for (ZelUint c : codes) {
        UChar buf[2];
        int32_t n = 0;
        // The macro checks no bounds: it writes one unit, or two for a code point above 0xFFFF, so
        // buf holds two.
        U16_APPEND_UNSAFE(buf, n, c);
        utf16.insert(utf16.end(), buf, buf + n);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2 *nfc = unorm2_getNFCInstance(&status);
    // NFC lengthens UTF-16 text at most threefold, so the output always fits.
    std::vector<UChar> out(utf16.size() * 3);
    for (auto _ : state) {
        // ICU calls return at once when status already holds a failure, so it is reset for each
        // call.
        status = U_ZERO_ERROR;
        const int32_t n = unorm2_normalize(nfc, utf16.data(), static_cast<int32_t>(utf16.size()), out.data(),
                                           static_cast<int32_t>(out.size()), &status);
        benchmark::DoNotOptimize(n);
    }
    if (U_FAILURE(status)) state.SkipWithError("ICU normalisation failed");
    // Counted in code points, not UTF-16 units, to match the rate Zel reports.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
}

BENCHMARK_CAPTURE(Zel, Ascii, Text::Ascii);
BENCHMARK_CAPTURE(Icu, Ascii, Text::Ascii);
BENCHMARK_CAPTURE(Zel, LatinMarks, Text::LatinMarks);
BENCHMARK_CAPTURE(Icu, LatinMarks, Text::LatinMarks);
BENCHMARK_CAPTURE(Zel, HangulJamo, Text::HangulJamo);
BENCHMARK_CAPTURE(Icu, HangulJamo, Text::HangulJamo);
BENCHMARK_CAPTURE(Zel, HangulSyllables, Text::HangulSyllables);
BENCHMARK_CAPTURE(Icu, HangulSyllables, Text::HangulSyllables);

} // namespace
