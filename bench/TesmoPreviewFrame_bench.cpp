// link: zel_tesmoclient zel_base
// A 1080p screen preview as a BMP data URI text: our conversion to BGRA, bitmap file and Base64
// text from a BGRA frame, beside coreutils' base64 encoding the same 8 MB file (run as a program
// on it, its start included, as a shell would). Report base64's time over ours.
// Run: taskset -c N build/bench/bench/TesmoPreviewFrame_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoPreviewFrame.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelPeerProcess.h"

namespace {

bool Frame(ZelVideoFrame *frame)
{
    ZelMediaFormat bgra;
    ZelMediaFormatConstructFromString(&bgra, "BGRA");
    if (ZelVideoFrameConstructWithFormat(frame, &bgra, 1920, 1080, nullptr, 0, nullptr, ZelAllocatorGetDefault()) == nullptr) return false;
    ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    auto *p = static_cast<ZelUint8 *>(impl->base.data);
    for (ZelUint32 i = 0; i < impl->base.size; ++i) p[i] = ZelUint8(i * 13 + (i >> 11));
    return true;
}

void BM_PreviewDataUri(benchmark::State &state)
{
    if (!TesmoEndpointInitialize()) {
        state.SkipWithError("library initialisation failed");
        return;
    }
    ZelVideoFrame frame;
    if (!Frame(&frame)) {
        state.SkipWithError("no frame");
        return;
    }
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    for (auto _ : state) {
        if (!TesmoVideoFrameGetBmpDataUri(&frame, &text, ZelAllocatorGetDefault())) state.SkipWithError("not written");
        benchmark::DoNotOptimize(ZelStringCStr(&text));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (54 + 1920 * 1080 * 4));
    ZelStringDestruct(&text);
    ZelVideoFrameDestruct(&frame);
    TesmoEndpointUninitialize();
}
BENCHMARK(BM_PreviewDataUri)->Unit(benchmark::kMillisecond);

void BM_CoreutilsBase64(benchmark::State &state)
{
    if (!TesmoEndpointInitialize()) {
        state.SkipWithError("library initialisation failed");
        return;
    }
    ZelVideoFrame frame;
    ZelDataBuffer file;
    ZelDataBufferConstruct(&file, 0, ZelAllocatorGetDefault());
    if (!Frame(&frame) || !TesmoVideoFrameWriteBmp_(&file, &frame, ZelAllocatorGetDefault())) {
        state.SkipWithError("no file");
        return;
    }
    const std::string bytes(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(&file)), ZelDataBufferGetLength(&file));
    for (auto _ : state) {
        const zeltest::ProgramResult r = zeltest::RunProgram({"base64", "-w", "0"}, bytes);
        if (r.exitCode != 0) state.SkipWithError("base64 failed");
        benchmark::DoNotOptimize(r.out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    ZelDataBufferDestruct(&file);
    ZelVideoFrameDestruct(&frame);
    TesmoEndpointUninitialize();
}
BENCHMARK(BM_CoreutilsBase64)->Unit(benchmark::kMillisecond);

} // namespace
