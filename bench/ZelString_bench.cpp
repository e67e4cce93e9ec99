// link: zel_base
// Building text with the byte string against std::string (and, for formatted output, snprintf
// into a plain buffer): byte-by-byte, short-text and long-text appends, formatted appends and
// repeated assignment into a string that keeps its block.
// Run: taskset -c N build/bench/bench/ZelString_bench (a Release tree: docs/benchmarks.md).
#include "Utils/ZelStdCLib.h"
#include "Utils/ZelString.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Fits malloc to the allocator's callback signature, so that the byte string takes its blocks
// straight from the C heap. The allocator argument goes unused because malloc keeps its own state.
void *HeapAllocate(ZelAllocator *, ZelSizeT size)
{
    return std::malloc(size);
}

// The size can be ignored because free finds the block's extent itself, and a null pointer is a
// no-op for it.
void HeapDeallocate(ZelAllocator *, void *p, ZelSizeT)
{
    std::free(p);
}

// The allocator is a function-local static, so the pointer returned stays valid for the strings
// built on it until the program ends.
ZelAllocator *Heap()
{
    static ZelAllocator heap = {HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    return &heap;
}

constexpr int kBytes = 4096;
constexpr int kPieces = 1000;
// sizeof counts the terminator too: 11 for this array, hence the "- 1" where the byte rates are
// computed from the 10 characters appended.
constexpr char kShort[] = "key=value;";
// Built on the first call and shared afterwards. The callers fetch it before their timed loop, so
// filling the 4096 bytes is not measured.
const std::string &LongText()
{
    static const std::string text(4096, 'L');
    return text;
}

// ---- one byte at a time

void ZelAppendByte(benchmark::State &state)
{
    // The string is made and destroyed inside the loop, so each iteration pays for growth from
    // empty up to kBytes characters and for releasing the block.
    for (auto _ : state) {
        ZelString s;
        ZelStringConstructDefault(&s, Heap());
        for (int i = 0; i < kBytes; ++i) ZelStringAppendChar(&s, static_cast<char>('a' + i % 26));
        // Marks the buffer as used; otherwise the compiler could drop appends whose result nobody
        // reads.
        benchmark::DoNotOptimize(s.buf);
        ZelStringDestruct(&s);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void StdAppendByte(benchmark::State &state)
{
    for (auto _ : state) {
        // The scope's end destroys this string in each iteration, which matches the explicit
        // destruct on the other side.
        std::string s;
        for (int i = 0; i < kBytes; ++i) s.push_back(static_cast<char>('a' + i % 26));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

// ---- short pieces

void ZelAppendShort(benchmark::State &state)
{
    for (auto _ : state) {
        ZelString s;
        ZelStringConstructDefault(&s, Heap());
        // No length is passed, here or in the std::string counterpart, so finding the end of the
        // text belongs to the append.
        for (int i = 0; i < kPieces; ++i) ZelStringAppendCStr(&s, kShort);
        benchmark::DoNotOptimize(s.buf);
        ZelStringDestruct(&s);
    }
    state.SetBytesProcessed(state.iterations() * kPieces * (sizeof kShort - 1));
}

void StdAppendShort(benchmark::State &state)
{
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kPieces; ++i) s.append(kShort);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * kPieces * (sizeof kShort - 1));
}

// ---- long pieces

void ZelAppendLong(benchmark::State &state)
{
    const std::string &text = LongText();
    for (auto _ : state) {
        ZelString s;
        ZelStringConstructDefault(&s, Heap());
        // The length is passed along, so no terminator has to be searched for; std::string's
        // append of another string likewise knows the size. One iteration appends 64 * 4096 =
        // 262144 bytes.
        for (int i = 0; i < 64; ++i) ZelStringAppendCStrLen(&s, text.data(), static_cast<ZelUint>(text.size()));
        benchmark::DoNotOptimize(s.buf);
        ZelStringDestruct(&s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 64 * text.size()));
}

void StdAppendLong(benchmark::State &state)
{
    const std::string &text = LongText();
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < 64; ++i) s.append(text);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 64 * text.size()));
}

// ---- formatted pieces

void ZelAppendFormatted(benchmark::State &state)
{
    for (auto _ : state) {
        ZelString s;
        ZelStringConstructDefault(&s, Heap());
        // The pieces vary in length, from "0:item," with 7 characters to "999:item," with 9, so
        // the rate below is given in items and not in bytes.
        for (int i = 0; i < kPieces; ++i) ZelStringAppendFormatted(&s, "%d:%s,", i, "item");
        benchmark::DoNotOptimize(s.buf);
        ZelStringDestruct(&s);
    }
    state.SetItemsProcessed(state.iterations() * kPieces);
}

// The same with the block reserved up front: every piece formats once, straight into the block.
void ZelAppendFormattedReserved(benchmark::State &state)
{
    for (auto _ : state) {
        ZelString s;
        ZelStringConstructDefault(&s, Heap());
        // Reserves 1000 * 16 = 16000 bytes, while the text comes to 10 * 7 + 90 * 8 + 900 * 9 =
        // 8890 characters, so the block need not grow during the loop.
        ZelStringReserve(&s, kPieces * 16);
        for (int i = 0; i < kPieces; ++i) ZelStringAppendFormatted(&s, "%d:%s,", i, "item");
        benchmark::DoNotOptimize(s.buf);
        ZelStringDestruct(&s);
    }
    state.SetItemsProcessed(state.iterations() * kPieces);
}

void StdAppendFormatted(benchmark::State &state)
{
    for (auto _ : state) {
        std::string s;
        char piece[32];
        for (int i = 0; i < kPieces; ++i) {
            // Formats into a stack array and then copies. The longest piece has 9 characters, so
            // nothing is cut off at 32 and n is the exact length to append.
            const int n = std::snprintf(piece, sizeof piece, "%d:%s,", i, "item");
            s.append(piece, static_cast<std::size_t>(n));
        }
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * kPieces);
}

// The floor for formatted output: the buffer is allocated once outside the timed loop and
// overwritten from its start in each iteration, so neither growth nor allocation is measured.
void SnprintfIntoBuffer(benchmark::State &state)
{
    std::vector<char> buf(kPieces * 16);
    for (auto _ : state) {
        std::size_t used = 0;
        // snprintf's result leaves out the terminator, so each piece overwrites the one before it.
        // The remaining size is an unsigned subtraction that would wrap if used passed the
        // buffer's size; the total of 8890 stays well below 16000.
        for (int i = 0; i < kPieces; ++i)
            used += static_cast<std::size_t>(std::snprintf(buf.data() + used, buf.size() - used, "%d:%s,", i, "item"));
        benchmark::DoNotOptimize(buf.data());
        benchmark::DoNotOptimize(used);
    }
    state.SetItemsProcessed(state.iterations() * kPieces);
}

// The same loop with ZelSNPrintf: set against the snprintf row, it compares the two formatters
// without any string handling.
void ZelSNPrintfIntoBuffer(benchmark::State &state)
{
    std::vector<char> buf(kPieces * 16);
    for (auto _ : state) {
        std::size_t used = 0;
        for (int i = 0; i < kPieces; ++i)
            used += static_cast<std::size_t>(ZelSNPrintf(buf.data() + used, buf.size() - used, "%d:%s,", i, "item"));
        benchmark::DoNotOptimize(buf.data());
        benchmark::DoNotOptimize(used);
    }
    state.SetItemsProcessed(state.iterations() * kPieces);
}

// ---- assignment into a string that keeps its block

void ZelAssign(benchmark::State &state)
{
    // Lengths of 18, 44 and 3 characters in rotation, so assignments both lengthen and shorten the
    // text.
    const char *texts[] = {"alice@example.test", "a much longer display name for a participant", "bob"};
    // Lives across all iterations, unlike the strings in the append benchmarks, so a block
    // obtained for the longest text can serve later assignments.
    ZelString s;
    ZelStringConstructDefault(&s, Heap());
    std::size_t i = 0;
    for (auto _ : state) {
        ZelStringAssignCStr(&s, texts[i++ % 3]);
        benchmark::DoNotOptimize(s.buf);
    }
    ZelStringDestruct(&s);
    state.SetItemsProcessed(state.iterations());
}

void StdAssign(benchmark::State &state)
{
    const char *texts[] = {"alice@example.test", "a much longer display name for a participant", "bob"};
    std::string s;
    std::size_t i = 0;
    for (auto _ : state) {
        s.assign(texts[i++ % 3]);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void ZelConstructCopy(benchmark::State &state)
{
    ZelString src;
    // At 44 characters the text exceeds the in-object buffer of the common std::string
    // implementations, so the std copy has to allocate as well.
    ZelStringConstructCStr(&src, "a much longer display name for a participant", Heap());
    for (auto _ : state) {
        ZelString s;
        ZelStringConstructCopy(&s, &src);
        benchmark::DoNotOptimize(s.buf);
        ZelStringDestruct(&s);
    }
    ZelStringDestruct(&src);
    state.SetItemsProcessed(state.iterations());
}

void StdConstructCopy(benchmark::State &state)
{
    const std::string src = "a much longer display name for a participant";
    for (auto _ : state) {
        std::string s(src);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Assignment by both strings in one run: each iteration makes kAssigns assignments with each, the
// two in turn with the order alternating, so that the same load meets both (the separate rows
// run seconds apart, and a shared machine's load moves their ratio). The reported time is ours
// for kAssigns assignments; vs_std is std's time divided by ours (above 1: ours is faster).
void PairedAssign(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    // Batching makes the two clock reads around each batch small beside the work timed.
    constexpr int kAssigns = 1000;
    const char *texts[] = {"alice@example.test", "a much longer display name for a participant", "bob"};
    ZelString s;
    ZelStringConstructDefault(&s, Heap());
    std::string t;
    double mine = 0, peer = 0;
    bool oursFirst = true;
    // Returns the seconds for one batch. Both lambdas start again at the first text, so they
    // assign the same sequence, and s and t persist between batches.
    auto ours = [&] {
        const auto t0 = Clock::now();
        for (int k = 0; k < kAssigns; ++k) {
            ZelStringAssignCStr(&s, texts[k % 3]);
            benchmark::DoNotOptimize(s.buf);
        }
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    auto theirs = [&] {
        const auto t0 = Clock::now();
        for (int k = 0; k < kAssigns; ++k) {
            t.assign(texts[k % 3]);
            benchmark::DoNotOptimize(t.data());
        }
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    for (auto _ : state) {
        double a = 0, b = 0;
        if (oursFirst) {
            a = ours();
            b = theirs();
        } else {
            b = theirs();
            a = ours();
        }
        oursFirst = !oursFirst;
        mine += a;
        peer += b;
        // Only our batch is reported as the iteration's time; std's batch reaches the output
        // through the counter alone.
        state.SetIterationTime(a);
    }
    ZelStringDestruct(&s);
    // Ratio of the summed times, not a mean of per-iteration ratios: 3 ms for std against 2 ms for
    // ours gives 1.5. The test avoids dividing by zero when no time was recorded.
    state.counters["vs_std"] = mine > 0 ? peer / mine : 0;
    state.SetItemsProcessed(state.iterations() * kAssigns);
}

// Benchmarks run in the order of registration by default, so most counterparts are listed next to
// each other.
BENCHMARK(ZelAppendByte);
BENCHMARK(StdAppendByte);
BENCHMARK(ZelAppendShort);
BENCHMARK(StdAppendShort);
BENCHMARK(ZelAppendLong);
BENCHMARK(StdAppendLong);
BENCHMARK(ZelAppendFormatted);
BENCHMARK(ZelAppendFormattedReserved);
BENCHMARK(StdAppendFormatted);
BENCHMARK(SnprintfIntoBuffer);
BENCHMARK(ZelSNPrintfIntoBuffer);
BENCHMARK(ZelAssign);
BENCHMARK(StdAssign);
// UseManualTime makes the library take the value given to SetIterationTime; with its own clock the
// row would include std's batch too.
BENCHMARK(PairedAssign)->UseManualTime();
BENCHMARK(ZelConstructCopy);
BENCHMARK(StdConstructCopy);

} // namespace
