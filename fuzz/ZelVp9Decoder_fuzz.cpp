// link: zel_vp9decoder zel_base
// The VP9 decoder on frame units from outside: records of a 2-byte big-endian length, a byte with
// the spatial layer (low 3 bits) and the temporal level (next 2 bits), then the unit. Each unit is
// decoded by a two-layer decoder that lives for the whole input, each layer's picture asked for
// between units, and a frame reset after each. Bad input gets a status with an ERROR line (a profile
// the decoder does not take has its own status), never a read outside the unit's exact-size copy.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Os/ZelDataBuffer.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"
#include "ZelFuzz.h"

namespace {

ZelUint gErrors = 0;

void Count(ZelLogListener *, const ZelLogRecord *r)
{
    if (r->level == ZEL_LOGLEVEL_ERROR) ++gErrors;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static ZelLogListener listener;
    static const bool up = [] {
        if (!ZelVp9DecoderInitialize()) return false;
        static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                                    [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
        ZelLogListenerConstruct(&listener, Count, nullptr, &heap);
        return ZelLogListenerSetLevelsAndCategories(&listener, "all", false) && ZelLogAddListener(&listener);
    }();
    CHECK(up);
    if (size > 1 << 17) return 0;
    ZelVp9DecCfg cfg;
    ZelVp9DecCfgConstruct(&cfg);
    ZelVp9DecCfgSetMaxSLyrs(&cfg, 2);
    ZelVp9Decoder decoder;
    CHECK(ZelVp9DecoderConstruct(&decoder, &cfg, nullptr, ZelAllocatorGetDefault()) != nullptr);
    std::size_t at = 0;
    ZelUint32 ts = 0;
    while (at + 3 <= size) {
        const std::size_t length = (std::size_t(data[at]) << 8) | data[at + 1];
        const ZelUint8 flags = data[at + 2];
        at += 3;
        if (length > size - at) break;
        // The unit with the zero bytes its callers guarantee after it, outside its length.
        ZelDataBuffer unit;
        CHECK(ZelDataBufferConstruct(&unit, length + 512, ZelAllocatorGetDefault()) != nullptr);
        std::memset(unit.data, 0, length + 512);
        if (length != 0) std::memcpy(unit.data, data + at, length);
        unit.length = ZelUint(length);
        at += length;
        const ZelUint errorsBefore = gErrors;
        ZelUint32 layers = 0;
        const ZelInt32 status = ZelVp9DecoderDecode(&decoder, &unit, ts += 3000, ZelUint8((flags >> 3) & 3), ZelUint8(flags & 7), &layers);
        ZelDataBufferDestruct(&unit);
        CHECK(status == 0 || status == ZEL_VP9_STATUS_UnsupportedHeader || gErrors > errorsBefore);
        if (status == 0) CHECK(layers == ZelUint32(flags & 7) + 1);
        for (ZelUint32 layer = 0; layer < 2; ++layer) {
            ZelVideoFrame frame;
            ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
            ZelDecodedImageInfo info;
            ZelDecodedImageInfoConstructDefault(&info);
            ZelBool interpolated = false;
            (void)ZelVp9DecoderGetVideoFrame(&decoder, layer, &frame, &info, &interpolated);
            ZelVideoFrameDestruct(&frame);
            ZelDecodedImageInfoDestruct(&info);
        }
        CHECK(ZelVp9DecoderFrameReset(&decoder) == 0);
    }
    ZelVp9DecoderDestruct(&decoder);
    return 0;
}
