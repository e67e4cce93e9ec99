// link: zel_tesmoclient zel_testsupport
// A microphone's per-frame hand-off (TesmoLocalMicrophoneAddAudioFrame) of a 20-ms frame to 1 and
// to 8 remote speaker streams, each passing it on to its sink; beside it the plain copy of the
// same frame into as many ZelFifo_ZelAudioFrame queues (push and pop). Report the copy's time
// over ours.
// Run: taskset -c N build/bench/bench/TesmoLocalMicrophone_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession_test.h"
#include "TesmoClient/Internal/TesmoLocalMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoRemoteSpeakerInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "audio/ZelAudioTestCapturerPlatform.h"

namespace {

// Measures how long one microphone frame takes to reach N streams, against pushing and popping it
// through N queues. The first benchmark starts both libraries, builds a media session, attaches
// one microphone to N speakers and swaps each stream's send function for a counter, which later
// shows whether a frame was lost. File-level pointers carry the owner and the session to the
// source maker, which is registered with a null context. This table is that owner: it numbers
// sources from 1 upwards, does nothing in three calls and answers an offer with its full payload
// count.
const ZelLocalSourceOps kOwnerOps = {
    [](const ZelLocalSourceOps **) -> ZelUint32 {
        static ZelUint32 next = 1;
        return next++;
    },
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *, const ZelVector_ZelPayload *offer) { return ZelVector_ZelPayloadSize(offer); },
};
const ZelLocalSourceOps *g_owner = &kOwnerOps;
// Set once the session exists and before any speaker is attached, and cleared before the session
// goes out of scope, because MakeSource reads it.
ZelClientMediaSession *g_session = nullptr;

ZelLocalSource *MakeSource(void *, ZelLocalSource *out, const char *name, ZelSourceType type, ZelAllocator *allocator)
{
    *out = ZelLocalSource{};
    return ZelLocalSourceImplConstruct(out, type, nullptr, name, 0, g_session, &g_owner, allocator);
}

// Installed as the send function of every stream; data points at the one counter they share.
ZelInt Count(void *data, const ZelLocalSource *, const ZelMediaFrame *)
{
    ++*static_cast<std::int64_t *>(data);
    return 0;
}

bool MakeFrame(ZelAudioFrame *frame)
{
    // 32000 samples per second * 0.020 s = 640 mono samples, at 4 bytes each 2560 bytes.
    const std::vector<ZelFloat32> s(640, 0.25f); // 20 ms at 32 kHz, the microphone's own format
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    return ZelAudioFrameImplConstruct(frame, &fl32, s.data(), ZelUint32(s.size() * 4), 640, 32000, 1, nullptr,
                                      ZelAllocatorGetDefault()) != nullptr;
}

void BM_LocalMicrophoneAddAudioFrame(benchmark::State &state)
{
    const int streams = int(state.range(0));
    if (!ZelClientInitialize() || !TesmoEndpointInitialize()) {
        state.SkipWithError("library initialisation failed");
        return;
    }
    ZelAllocator *heap = ZelAllocatorGetDefault();
    {
        zeltest::CapturerModules modules;
        zeltest::TestCapturerPlatform platform;
        zeltest::TestCapturerPlatform::Description description;
        zeltest::MediaConnectionBed bed;
        zeltest::GatheredSession session(bed);
        ZelAudioCapturer capturer;
        if (!bed.ok() || !session.ok() || ZelAudioCapturerConstruct(&capturer, &description.d, heap) == nullptr) {
            state.SkipWithError("no gathered session or capturer");
            return;
        }
        g_session = session.get();
        TesmoLocalMicrophone mic;
        TesmoLocalMicrophoneConstruct(&mic, nullptr, &capturer, heap);
        std::vector<TesmoRemoteSpeaker> speakers(streams);
        std::int64_t sent = 0;
        for (int i = 0; i < streams; ++i) {
            ZelString id;
            ZelStringConstructCStr(&id, "room", heap);
            TesmoRemoteSpeakerConstruct_(&speakers[i], &id, heap);
            ZelStringDestruct(&id);
            TesmoRemoteSpeakerSetSourceMaker_(&speakers[i], &MakeSource, nullptr);
            TesmoLocalMicrophoneAddToRemoteSpeaker(&mic, &speakers[i]);
        }
        auto *p = static_cast<TesmoLocalMicrophoneImpl *>(mic.object);
        // The iterator yields base nodes, so each is cast to its typed node to reach the stream
        // inside and redirect its output to Count.
        for (auto it = ZelList_TesmoRemoteSpeakerStreamBegin(&p->remoteSpeakerStreams);
             it.node != ZelList_TesmoRemoteSpeakerStreamEnd(&p->remoteSpeakerStreams).node; it.node = it.node->next)
            TesmoRemoteSpeakerStreamSetSendFrame_(&reinterpret_cast<ZelListNode_TesmoRemoteSpeakerStream *>(it.node)->element, &Count, &sent);
        ZelAudioFrame frame;
        MakeFrame(&frame);
        for (auto _ : state) benchmark::DoNotOptimize(TesmoLocalMicrophoneAddAudioFrame(&mic, &frame));
        // Every stream must have sent each frame exactly once by now: 1000 iterations with 8
        // streams need sent == 8000.
        if (sent != std::int64_t(state.iterations()) * streams) state.SkipWithError("frames were lost");
        ZelAudioFrameDestruct(&frame);
        // All speakers are detached before any is released, and the microphone goes before the
        // capturer it was constructed on.
        for (auto &s : speakers) TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&mic, &s);
        for (auto &s : speakers) ZelSharedPtrDestruct(&s);
        ZelSharedPtrDestruct(&mic);
        ZelAudioCapturerDestruct(&capturer);
        g_session = nullptr;
    }
    // The inner block has closed, so the session and its bed are already destructed when the
    // libraries shut down, in reverse order of their start.
    TesmoEndpointUninitialize();
    ZelClientUninitialize();
}

void BM_PlainCopyIntoFifos(benchmark::State &state)
{
    const int queues = int(state.range(0));
    std::vector<ZelFifo_ZelAudioFrame> fifos(queues);
    for (auto &f : fifos) ZelFifo_ZelAudioFrameConstruct(&f, 50, ZelAllocatorGetDefault());
    ZelAudioFrame frame, out;
    MakeFrame(&frame);
    ZelAudioFrameConstructDefault(&out, ZelAllocatorGetDefault());
    for (auto _ : state)
        for (auto &f : fifos) {
            // Popping straight after the push leaves the queue empty again, so it cannot fill up
            // however long the run lasts.
            ZelFifo_ZelAudioFrameTryPush(&f, &frame);
            benchmark::DoNotOptimize(ZelFifo_ZelAudioFramePop(&f, &out));
        }
    ZelAudioFrameDestruct(&out);
    ZelAudioFrameDestruct(&frame);
    for (auto &f : fifos) {
        ZelFifo_ZelAudioFrameStop(&f);
        ZelFifo_ZelAudioFrameDestruct(&f);
    }
}

} // namespace

BENCHMARK(BM_LocalMicrophoneAddAudioFrame)->Arg(1)->Arg(8);
BENCHMARK(BM_PlainCopyIntoFifos)->Arg(1)->Arg(8);
