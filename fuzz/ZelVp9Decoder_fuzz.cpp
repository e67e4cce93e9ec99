// link: zel_vp9decoder zel_base
// The VP9 decoder on frame units from outside: records of a 2-byte big-endian length, a byte with
// the spatial layer (low 3 bits) and the temporal level (next 2 bits), then the unit. Each unit is
// decoded by a two-layer decoder that lives for the whole input, each layer's picture asked for
// between units, and a frame reset after each. Bad input gets a status with an ERROR line (a profile
// the decoder does not take has its own status), never a read outside the unit's exact-size copy.
// A unit whose header declares a picture above 2^23 samples is left out: a few bytes can declare
// one of 4081x12384, whose loop filter alone takes a run many seconds under the instrumentation
// (large pictures are proven by the conformance tests).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Os/ZelDataBuffer.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecHdr.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Decoder.h"
#include "ZelFuzz.h"

namespace {

ZelUint gErrors = 0;

void Count(ZelLogListener *, const ZelLogRecord *r)
{
    if (r->level == ZEL_LOGLEVEL_ERROR) ++gErrors;
}

// Whether the unit's first frame header reads and declares more than 2^23 samples (a frame that
// takes its size from a reference has none to read here).
bool Huge(ZelUint8 *bytes, std::size_t length)
{
    ZelVp9DecRefSlotInfo none[8] = {};
    ZelBitstream bs{};
    ZelBitstreamConstruct(&bs, bytes, ZelUint(length), 0);
    bs.size = ZelUint(length);
    ZelVp9Hdr hdr{};
    ZelVp9DecFrameSize frameSize{};
    const ZelUint errors = gErrors;
    const bool read = ZelVp9HdrReadUncompressedHdr_(&hdr, &frameSize, &bs, none) == 0;
    gErrors = errors; // the decoder's own reading reports what is wrong with it
    return read && std::uint64_t(frameSize.width) * frameSize.height > (std::uint64_t(1) << 23);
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
        if (Huge(unit.data, length)) {
            ZelDataBufferDestruct(&unit);
            continue;
        }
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
