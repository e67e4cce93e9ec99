// link: zel_tesmoclient zel_base
// The local monitor's frame path for a 1080p screen frame shared through 2 remote renderer
// streams and shown in 2 local renderer streams: the capturer's callback (screen units, the
// current frame kept by reference, the same frame to every stream, no copy), beside a bare
// hand-off of the same frame to the same four streams. Report the bare hand-off's time over ours.
// Run: taskset -c N build/bench/bench/TesmoLocalMonitor_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession_test.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "Utils/ZelListImpl.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "ui/ZelShareTestPlatforms.h"

namespace {

// Joins one monitor to two remote and two local renderers, then times one frame's delivery, either
// through the monitor's capturer callback or by calling the four streams directly. Run does the
// setup, the timed loop and the teardown for both benchmarks, and its bare flag changes nothing
// but the loop's body. Owner supplies the sources behind the remote streams. Count takes the place
// of their final send and adds to a counter that Run checks after the loop, so frames lost on the
// way turn into a reported error.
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
struct Owner {
    // The source constructor gets the address of this field, not its value, so an Owner has to
    // stay in place for as long as sources made from it exist.
    const ZelLocalSourceOps *ops = &kOwnerOps;
    ZelClientMediaSession *session = nullptr;
    // Called back by a remote renderer when it needs a source; data is the Owner registered with
    // it. The source is built in the caller's storage and bound to that Owner's session.
    static ZelLocalSource *Make(void *data, ZelLocalSource *out, const char *name, ZelSourceType type, ZelAllocator *allocator)
    {
        auto *o = static_cast<Owner *>(data);
        return ZelLocalSourceImplConstruct(out, type, nullptr, name, 0, o->session, &o->ops, allocator);
    }
};

// Ignores the frame and reports 0; data must point to a std::int64_t, here the handed counter in
// Run.
ZelInt Count(void *data, const ZelLocalSource *, const ZelVideoFrame *)
{
    ++*static_cast<std::int64_t *>(data);
    return 0;
}

void Run(benchmark::State &state, bool bare)
{
    if (!ZelClientInitialize() || !TesmoEndpointInitialize()) {
        state.SkipWithError("library initialisation failed");
        return;
    }
    ZelAllocator *heap = ZelAllocatorGetDefault();
    {
        // The inner scope ends before TesmoEndpointUninitialize, so the session, the bed and the
        // fakes are destroyed while the library is still up.
        zeltest::MediaConnectionBed bed;
        zeltest::GatheredSession session(bed);
        zeltest::FakeDesktopCapturer capturer;
        tesmo_test::SurfacelessRenderers surfaceless;
        if (!bed.ok() || !session.ok()) {
            state.SkipWithError("no gathered session");
            return;
        }
        Owner owner;
        owner.session = session.get();
        ZelScreen screen;
        ZelScreenConstruct(&screen, heap);
        ZelStringAssignCStr(&screen.id, "0");
        ZelStringAssignCStr(&screen.name, "Screen");
        // Matches the size of the frame made below, so screen and picture agree.
        screen.position = ZelScreenRect{0, 0, 1920, 1080};
        TesmoLocalMonitor monitor;
        TesmoLocalMonitorConstruct(&monitor, nullptr, &screen, heap);
        TesmoRemoteRenderer remote[2];
        TesmoLocalRenderer local[2];
        std::int64_t handed = 0;
        for (int i = 0; i < 2; ++i) {
            ZelString id;
            ZelStringConstructFormatted(&id, heap, "call-%d", i);
            TesmoRemoteRendererConstruct_(&remote[i], &id, heap);
            ZelStringDestruct(&id);
            // Set before the monitor is added, because adding makes the stream and its source has
            // to come from owner.
            TesmoRemoteRendererSetSourceMaker_(&remote[i], Owner::Make, &owner);
            TesmoLocalMonitorAddToRemoteRenderer(&monitor, &remote[i]);
            TesmoRemoteRendererStream stream;
            TesmoShareGetRemoteRendererStream_(TesmoLocalMonitorGetShareCore_(&monitor), &remote[i], &stream);
            // Both remote streams share one counter, hence two counts per frame in the check after
            // the loop.
            TesmoRemoteRendererStreamSetSendFrame_(&stream, Count, &handed);
            ZelEncoderConfiguration c{};
            // The limit equals the frame's own size, which leaves the remote path nothing to
            // scale.
            c.width = 1920;
            c.height = 1080;
            c.frameInterval = 1;
            c.changes = ZEL_VSCCHANGE_Resolution;
            TesmoRemoteRendererStreamUpdateEncoderConfiguration(&stream, &c, nullptr);
            // Drops this extra reference; the stream stays in the share core's list, where the
            // copies below find it.
            ZelSharedPtrDestruct(&stream);
            TesmoLocalRendererConstruct(&local[i], nullptr, 640, 360, heap);
            TesmoLocalMonitorAddToLocalRenderer(&monitor, &local[i]);
        }
        TesmoShareCore *core = TesmoLocalMonitorGetShareCore_(&monitor);
        ZelVideoFrame frame;
        zeltest::MakeShareFrame(&frame, 1920, 1080, 1.0, 1.0);
        // One delivery outside the timed loop, so first-frame work is not measured and the monitor
        // already holds a current frame.
        TesmoLocalMonitorCallbackFromZelDesktopCapturer(&static_cast<TesmoLocalMonitorImpl *>(monitor.object)->capturer, &frame,
                                                        &static_cast<TesmoLocalMonitorImpl *>(monitor.object)->self.core);
        // The bare hand-off's own copies of the four streams.
        std::vector<ZelSharedPtr> remotes, locals;
        for (auto it = ZelList_TesmoRemoteRendererStreamBegin(&core->remoteStreams);
             it.node != ZelList_TesmoRemoteRendererStreamEnd(&core->remoteStreams).node; it.node = it.node->next) {
            ZelSharedPtr h;
            // The list walks plain nodes, so the cast to the typed node is needed to reach the
            // element.
            ZelSharedPtrConstructCopy(&h, &reinterpret_cast<ZelListNode_TesmoRemoteRendererStream *>(it.node)->element);
            // The vector entry takes over the reference held by h, so h is not destructed here;
            // the loops after the run release it.
            remotes.push_back(h);
        }
        for (auto it = ZelList_TesmoLocalRendererStreamBegin(&core->localStreams);
             it.node != ZelList_TesmoLocalRendererStreamEnd(&core->localStreams).node; it.node = it.node->next) {
            ZelSharedPtr h;
            ZelSharedPtrConstructCopy(&h, &reinterpret_cast<ZelListNode_TesmoLocalRendererStream *>(it.node)->element);
            locals.push_back(h);
        }
        // There is no early return: the error keeps the timed loop from running, and the teardown
        // below still happens.
        if (remotes.size() != 2 || locals.size() != 2) state.SkipWithError("the streams were not made");
        for (auto _ : state) {
            // Tested inside the loop for both benchmarks, so the cost of the branch falls on both
            // alike.
            if (bare) {
                for (const ZelSharedPtr &s : remotes) TesmoRemoteRendererStreamSendFrame(&s, &frame);
                for (const ZelSharedPtr &s : locals) TesmoLocalRendererStreamRenderFrame(&s, &frame);
            } else
                TesmoLocalMonitorCallbackFromZelDesktopCapturer(&static_cast<TesmoLocalMonitorImpl *>(monitor.object)->capturer, &frame,
                                                                &static_cast<TesmoLocalMonitorImpl *>(monitor.object)->self.core);
        }
        // 1000 iterations must give at least 2000 counts. The untimed delivery above can add two
        // more, so the test is for too few and not for equality. Local streams are not counted.
        if (handed < 2 * std::int64_t(state.iterations())) state.SkipWithError("frames did not reach the streams");
        for (ZelSharedPtr &h : remotes) ZelSharedPtrDestruct(&h);
        for (ZelSharedPtr &h : locals) ZelSharedPtrDestruct(&h);
        ZelVideoFrameDestruct(&frame);
        for (int i = 0; i < 2; ++i) {
            // Renderers are detached while the monitor still exists, and the local one is disabled
            // before its handle is released.
            TesmoLocalMonitorRemoveFromLocalRenderer(&monitor, &local[i]);
            TesmoLocalMonitorRemoveFromRemoteRenderer(&monitor, &remote[i]);
            TesmoLocalRendererDisable(&local[i]);
            ZelSharedPtrDestruct(&local[i]);
            ZelSharedPtrDestruct(&remote[i]);
        }
        ZelSharedPtrDestruct(&monitor);
        ZelScreenDestruct(&screen);
    }
    TesmoEndpointUninitialize();
}

// The monitor's whole frame path.
void BM_MonitorFramePath(benchmark::State &state) { Run(state, false); }
BENCHMARK(BM_MonitorFramePath);

// The four streams' own calls for the same frame, in the same order.
void BM_BareHandOff(benchmark::State &state) { Run(state, true); }
BENCHMARK(BM_BareHandOff);

} // namespace
