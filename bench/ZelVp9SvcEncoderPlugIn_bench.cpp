// link: zel_vp9plugin zel_videoplugin zel_vp9encoder zel_vp9payload zel_videopayload zel_videocodeccommon zel_videocommon zel_signaling zel_g711 zel_rateshaper zel_mediatransport zel_base
// The VP9 encoder plug-in's own cost per 720p frame with the codec excluded: a frame goes through
// SendFrame, the queue, the encoder thread's sample bookkeeping, the descriptor and the
// packetisation of a 30000-byte layer picture into 26 packets, to the host; the codec is a stub
// that copies a canned picture into the plug-in's buffer. "codec_ns" is the time spent inside
// the stub per frame; the rest of the frame's time is the plug-in's, with the hand-over to its
// thread and back. BM_StubCodecAlone times the stub's copy by itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "Os/ZelMemory.h"
#include "Signaling/ZelSource.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"

namespace {

std::vector<ZelUint8> gPicture;
std::mutex gMutex;
std::condition_variable gDone;
int gFrames = 0;
std::int64_t gCodecNs = 0;

void MakePicture()
{
    gPicture.assign(30000, 0x5A);
    gPicture[0] = 0x86;
}

} // namespace

namespace {

// The stub codec: one layer picture per frame, copied into the plug-in's buffer.
ZelInt32 StubEncode(ZelVp9Encoder *e, const ZelInt32 *, const ZelVideoFrame *, ZelVp9EncoderAcquireBufferFn acquire,
                    ZelVp9EncoderReleaseBufferFn release, void *userData, const ZelInt32 *)
{
    const auto start = std::chrono::steady_clock::now();
    e->tId = 0;
    e->sId = 0;
    e->qp = 30;
    e->picIdOffset = 1;
    ZelUint32 scratch = 0;
    ZelDataBuffer *b = acquire(0, &scratch, userData);
    std::memcpy(b->data, gPicture.data(), gPicture.size());
    b->length = ZelUint(gPicture.size());
    const auto copied = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gCodecNs += std::chrono::duration_cast<std::chrono::nanoseconds>(copied - start).count();
    }
    release(0, b, userData);
    return 0;
}

} // namespace

// The host: counts frames by their marker packet.
static ZelInt32 FakeZelClientPlugInHostSendEncodedFrame(ZelClientPlugInHost *, ZelDataBuffer *buffer,
                                                        const ZelClientEncodedPacketInfo *info, ZelUintPtr, ZelUint8)
{
    if (info->marker) {
        std::lock_guard<std::mutex> lock(gMutex);
        ++gFrames;
        gDone.notify_all();
    }
    return ZelInt32(ZelDataBufferGetLength(buffer));
}

namespace {

void BM_Vp9PlugInPer720pFrame(benchmark::State &state)
{
    MakePicture();
    ZelVp9EncoderSetEncodeFunction(StubEncode);
    ZelVp9SvcPlugInInitialize();
    ZelString id;
    ZelStringConstructCStr(&id, "camera", ZelAllocatorGetDefault());
    ZelSource source;
    ZelSourceConstruct(&source, ZelSourceType(2), &id, ZelAllocatorGetDefault());
    ZelMedia media;
    ZelMediaConstruct(&media, ZEL_MEDIATYPE_Video, "preVP9", ZelAllocatorGetDefault());
    const ZelVideoEncoderPlugIn *t = ZelVp9SvcEncoderPlugInGet();
    ZelVideoEncoderObject *x = t->construct(&source, &media, nullptr, 1, ZelAllocatorGetDefault());
    auto *p = reinterpret_cast<ZelVp9SvcEncoderPlugIn *>(x);
    ZelVideoOperatingMode single;
    ZelVideoOperatingModeConstruct(&single, 0, 0, 0, 0, ZelAllocatorGetDefault());
    ZelVp9SvcEncoderPlugInSetOperatingMode(p, &single);
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    ZelVideoFrame frame;
    ZelVideoFrameConstructWithFormat(&frame, &i420, 1280, 720, nullptr, 0, nullptr, ZelAllocatorGetDefault());
    std::int64_t sample = 0;
    auto sendAndWait = [&] {
        int target;
        {
            std::lock_guard<std::mutex> lock(gMutex);
            target = gFrames + 1;
        }
        sample += 1000000000 / 30;
        ZelMediaFrameSetTimes(&frame.base, sample, sample);
        t->sendFrame(x, &frame.base);
        std::unique_lock<std::mutex> lock(gMutex);
        gDone.wait(lock, [&] { return gFrames >= target; });
    };
    sendAndWait(); // the first frame reconfigures the encoder to 720p
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gCodecNs = 0;
    }
    for (auto _ : state) sendAndWait();
    const double frames = double(state.iterations());
    state.counters["codec_ns"] = double(gCodecNs) / frames;
    state.SetItemsProcessed(state.iterations());
    t->stopAndJoin(x);
    t->destruct(x);
    ZelVideoFrameDestruct(&frame);
    ZelVideoOperatingModeDestruct(&single);
    ZelMediaDestruct(&media);
    ZelSourceDestruct(&source);
    ZelStringDestruct(&id);
    ZelVp9SvcPlugInUninitialize();
}
BENCHMARK(BM_Vp9PlugInPer720pFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StubCodecAlone(benchmark::State &state)
{
    MakePicture();
    std::vector<ZelUint8> out(128000);
    for (auto _ : state) {
        std::memcpy(out.data(), gPicture.data(), gPicture.size());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_StubCodecAlone)->Unit(benchmark::kMicrosecond);

} // namespace

// The host's sending goes to the frame count.
namespace {

[[maybe_unused]] const bool gHostCallsInstalled = [] {
    static ZelClientPlugInHostCalls calls = {};
    calls.sendEncodedFrame = FakeZelClientPlugInHostSendEncodedFrame;
    ZelClientPlugInHostSetCalls_(&calls);
    return true;
}();

} // namespace
