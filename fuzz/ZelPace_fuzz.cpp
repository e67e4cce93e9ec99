// link: zel_videocodeccommon
// The operating-point controller fed what reaches it from the network and the encoder: random
// server limits (any 32-bit values, including the invalid 0 and 0xFFFFFFFF), encoder parameters,
// resource-manager points and tables, target bit rates, graceful-degradation notices and steps of
// the monotonic clock, in any order. Nothing may assert, abort or read outside the table; every
// report leaves its change flags cleared and a reported minimum rate at or above the floor.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimeInternal.h"
#include "Video/CodecCommon/ZelPace.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "ZelFuzz.h"

namespace {

ZelTime gNow = 1;

ZelTime Clock()
{
    return gNow;
}

ZelUint32 Rate(ZelUint32 w, ZelUint32 h, ZelUint32 fps, ZelInt level)
{
    return fps == 0 ? 0 : ZelVideoCodecCommonGetBitRate(ZEL_VIDEO_BITRATE_CODEC_VP9, 0, w, h, 1000000000 / fps, level, 0);
}

struct Reader {
    const uint8_t *data;
    size_t size, pos = 0;
    bool More() const { return pos < size; }
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    uint32_t Word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
    // A value that is often one of the interesting ones.
    uint32_t Value()
    {
        switch (Byte() % 6) {
        case 0: return 0;
        case 1: return 0xFFFFFFFFu;
        case 2: return Byte() * 10000u;
        case 3: return Word() % 2000;
        default: return Word();
        }
    }
};

int gReports = 0;

void Check(void *, ZelPaceChange *c)
{
    ++gReports;
    CHECK(ZelPaceChangeGetMaxBitrate(c) == 0);
    if (ZelPaceChangeGetBitrateChanged(c)) CHECK(ZelPaceChangeGetMinBitrate(c) >= 50000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        ZelVideoCodecCommonInitialize();
        ZelTimeSetMonotonicSource_(&Clock);
        return true;
    }();
    (void)ready;
    static auto pace = std::make_unique<ZelPace>();
    gNow = 1;
    if (ZelPaceConstruct(pace.get(), Rate, nullptr, nullptr, ZelAllocatorGetDefault()) == nullptr) return 0;
    ZelPaceSetEnabled(pace.get(), true);
    ZelPaceSetUpdateCallback(pace.get(), Check);
    Reader in{data, size};
    while (in.More()) {
        switch (in.Byte() % 12) {
        case 0: {
            std::vector<ZelPaceRmOperatingPoint> points(in.Byte() % 12);
            for (auto &p : points) p = {in.Word() % 4000, in.Word() % 3000, in.Byte() % 70u};
            ZelPaceConfigureFromRmList(pace.get(), points.data(), ZelUint(points.size()));
            break;
        }
        case 1: {
            const ZelUint32 w = in.Value(), h = in.Value(), fps = in.Byte(), sls = in.Byte() % 5;
            ZelPaceSetEncoderParams(pace.get(), w, h, fps, sls, nullptr, in.Byte() & 1);
            break;
        }
        case 2: {
            ZelUint32 v[10];
            for (auto &x : v) x = in.Value();
            ZelPaceSetServerParams(pace.get(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
            break;
        }
        case 3: ZelPaceSetTargetBitrate(pace.get(), in.Value()); break;
        case 4: {
            const ZelUint32 rates[4] = {in.Value(), in.Value(), in.Value(), in.Value()};
            ZelPaceServerResponse(pace.get(), rates, in.Byte() % 5);
            CHECK(!pace->change.resolution && !pace->change.frameRate && !pace->change.opmode && !pace->change.bitrate);
            break;
        }
        case 5: ZelPaceSetGdParams(pace.get(), in.Value(), in.Value(), ZelInt32(in.Byte() % 4), nullptr, nullptr); break;
        case 6: ZelGpaceSetMinOpIdxFromRmInput(pace.get(), in.Value(), in.Value(), in.Byte()); break;
        case 7: gNow += ZelTime(in.Word() % 30000) * 1000000; break;
        case 8: ZelPaceSetEncoderActive(pace.get(), in.Byte() & 1); break;
        case 9: ZelPaceSetHoldFrameRate(pace.get(), in.Byte() & 1); break;
        case 10: ZelPaceSetSingleResolution(pace.get(), in.Byte() & 1); break;
        default: ZelPaceSetInputFrameRate(pace.get(), in.Byte()); break;
        }
        CHECK(pace->encoder.numResolutions <= ZEL_PACE_MAX_RESOLUTIONS);
    }
    ZelPaceDestruct(pace.get());
    return 0;
}
