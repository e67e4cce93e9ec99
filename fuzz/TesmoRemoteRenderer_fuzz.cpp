// link: zel_tesmoclient zel_fuzztransport zel_transport zel_base
// A remote-renderer stream fed a run of configurations and frames with arbitrary sizes, times,
// intervals and change sets: every frame is either handed on within the limits in force or
// dropped and counted, and no time or limit overflows.
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "ZelClientFuzzSession.h"

namespace {

// A cursor over the input. Each draw moves it on, so the order of the Get calls fixes what every
// byte means.
struct Reader {
    const std::uint8_t *data;
    std::size_t size;
    template <class T> T Get()
    {
        T v{};
        // Near the end only the bytes left are copied and the rest of v keeps its zeros: with 3
        // bytes left, a ZelInt64 takes 3 and leaves 5 zero. At size 0 a draw gives zero instead of
        // reading past the input.
        const std::size_t n = size < sizeof v ? size : sizeof v;
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
};

// The limits are refreshed after each configuration and read by Count for each frame handed on.
// They start at zero, so a frame that gets through before the first configuration fails the check.
struct Handed {
    std::size_t frames = 0;
    ZelUint32 maxWidth = 0, maxHeight = 0;
    static ZelInt Count(void *data, const ZelLocalSource *, const ZelVideoFrame *frame)
    {
        auto *self = static_cast<Handed *>(data);
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
        CHECK(impl->width <= self->maxWidth && impl->height <= self->maxHeight);
        ++self->frames;
        return 0;
    }
};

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
// The source is given the address of this pointer, so it needs static storage: the stream uses the
// source long after the lambda below has returned.
const ZelLocalSourceOps *g_owner = &kOwnerOps;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = TesmoEndpointInitialize();
    CHECK(up);
    // One stream for the whole run, as a capture feeds one stream for a call's life; each input
    // continues from the limits and times the last one left.
    static zelfuzz::Session session;
    static Handed handed;
    // Built by the first input only. The local id, source and renderer handles are destructed
    // before the lambda returns, so the stream has to work without them.
    static TesmoRemoteRendererStream stream = [] {
        ZelAllocator *heap = ZelAllocatorGetDefault();
        ZelString id;
        ZelStringConstructCStr(&id, "room", heap);
        TesmoRemoteRenderer renderer;
        CHECK(TesmoRemoteRendererConstruct_(&renderer, &id, heap) != nullptr);
        ZelStringDestruct(&id);
        ZelLocalSource source{};
        CHECK(ZelLocalSourceImplConstruct(&source, ZEL_SOURCETYPE_InteractiveAudio, nullptr, "fuzz", 0, session.get(), &g_owner,
                                          heap) != nullptr);
        TesmoRemoteRendererStream made;
        CHECK(TesmoRemoteRendererStreamConstruct_(&made, &renderer, "fuzz", 2, &source, heap) != nullptr);
        ZelLocalSourceDestruct(&source);
        ZelSharedPtrDestruct(&renderer);
        TesmoRemoteRendererStreamSetSendFrame_(&made, Handed::Count, &handed);
        return made;
    }();
    ZelAllocator *heap = ZelAllocatorGetDefault();
    TesmoRemoteRendererStreamStats stats;
    CHECK(TesmoRemoteRendererStreamStatsConstruct(&stats, heap) != nullptr);
    TesmoRemoteRendererGetStreamStats(&stream, &stats);
    // The counters keep growing from one input to the next, so only the differences since this
    // point belong to this input.
    const std::size_t droppedBefore = stats.framesDropped, handedBefore = handed.frames;
    Reader in{data, size};
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    std::vector<ZelUint8> pixels;
    std::size_t offered = 0;
    for (int step = 0; step < 64 && in.size > 0; ++step) {
        const ZelUint8 op = in.Get<ZelUint8>();
        // Bit 0 of op picks a configuration or a frame; bit 1 matters for frames only.
        if (op & 1) {
            ZelEncoderConfiguration c{};
            c.width = in.Get<ZelUint16>();
            c.height = in.Get<ZelUint16>();
            c.frameInterval = in.Get<ZelInt64>();
            c.changes = in.Get<ZelUint8>() & 0x1F;
            c.encodingThreads = 1;
            TesmoRemoteRendererStreamUpdateEncoderConfiguration(&stream, &c, nullptr);
            // Read back from the stream, not taken from c, so that Count compares with the limits
            // in force whatever the stream made of the configuration.
            handed.maxWidth = TesmoRemoteRendererStreamGetMaxWidth(&stream);
            handed.maxHeight = TesmoRemoteRendererStreamGetMaxHeight(&stream);
        } else {
            // Both sizes are even and lie in 2 to 192: a byte of 200 gives 2 + 8 * 2 = 18. Even
            // sizes make the I420 length w * h * 3 / 2 exact, 6 bytes for 2 by 2.
            const ZelUint32 w = 2 + in.Get<ZelUint8>() % 96 * 2, h = 2 + in.Get<ZelUint8>() % 96 * 2;
            const ZelInt64 t = in.Get<ZelInt64>();
            pixels.assign(std::size_t(w) * h * 3 / 2, 0x40);
            ZelVideoFrame frame;
            CHECK(ZelVideoFrameConstructWithFormat(&frame, &i420, w, h, pixels.data(), pixels.size(), nullptr, heap) != nullptr);
            // Any 64-bit time may come, negative or earlier than the last one; without the bit the
            // frame keeps the times its constructor gave it.
            if (op & 2) ZelMediaFrameSetTimes(&frame.base, t, t);
            TesmoRemoteRendererStreamSendFrame(&stream, &frame);
            ZelVideoFrameDestruct(&frame);
            ++offered;
        }
    }
    TesmoRemoteRendererGetStreamStats(&stream, &stats);
    // With 5 frames offered and 3 handed on, framesDropped must have grown by 2. A frame still
    // held back when the loop ends would break this sum.
    CHECK(handed.frames - handedBefore + (stats.framesDropped - droppedBefore) == offered);
    TesmoRemoteRendererStreamStatsDestruct(&stats);
    return 0;
}
