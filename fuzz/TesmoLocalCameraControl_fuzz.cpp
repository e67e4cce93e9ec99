// link: zel_tesmoclient zel_base
// Camera-control command vectors as remote participants send them, into the camera's digital
// pan, tilt and zoom, with time passing between them: positions stay numbers in [0, 1] and the
// window of any frame size lies inside that frame.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoLocalCameraControlInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "ZelFuzz.h"

namespace {

struct Reader {
    const std::uint8_t *data;
    std::size_t size;
    template <class T> T Get()
    {
        T v{};
        const std::size_t n = size < sizeof v ? size : sizeof v;
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
};

const char *const kAxes[] = {"pan", "tilt", "zoom", "focus", ""};

void CheckModel(TesmoDigitalPtz *ptz, ZelUint32 width, ZelUint32 height)
{
    double pan, tilt, zoom;
    TesmoDigitalPtzGetPositions_(ptz, &pan, &tilt, &zoom);
    for (double p : {pan, tilt, zoom}) CHECK(std::isfinite(p) && p >= 0.0 && p <= 1.0);
    ZelRect r;
    const ZelBool smaller = TesmoDigitalPtzGetCropRect(ptz, width, height, &r);
    CHECK(r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom);
    CHECK(ZelUint32(r.right) <= width && ZelUint32(r.bottom) <= height);
    CHECK((r.right - r.left) % 2 == 0 && (r.bottom - r.top) % 2 == 0);
    if (!smaller) CHECK(ZelUint32(r.right - r.left) == width && ZelUint32(r.bottom - r.top) == height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = TesmoEndpointInitialize();
    CHECK(up);
    ZelAllocator *a = ZelAllocatorGetDefault();
    TesmoDigitalPtz ptz;
    CHECK(TesmoDigitalPtzConstruct(&ptz) != nullptr);
    ZelTime now = ptz.lastUpdate;
    Reader in{data, size};
    while (in.size > 0) {
        // One message: a count, then its commands, then the time until it is applied.
        const std::uint8_t count = in.Get<std::uint8_t>() % 8;
        ZelVector_ZelFeccCommand commands;
        ZelVector_ZelFeccCommandConstruct(&commands, a);
        for (std::uint8_t i = 0; i < count && in.size > 0; ++i) {
            const std::uint8_t head = in.Get<std::uint8_t>();
            const char *axis = kAxes[(head >> 2) % (sizeof kAxes / sizeof kAxes[0])];
            ZelFeccCommand c;
            ZelBool made = false;
            switch (head & 3) {
                case 0: {
                    ZelFeccGo g;
                    if (!ZelFeccGoConstruct(&g, axis, in.Get<double>(), a)) break;
                    made = ZelFeccCommandConstructGo(&c, &g) != nullptr;
                    ZelFeccGoDestruct(&g);
                    break;
                }
                case 1: {
                    ZelFeccStop s;
                    if (!ZelFeccStopConstruct(&s, axis, a)) break;
                    made = ZelFeccCommandConstructStop(&c, &s) != nullptr;
                    ZelFeccStopDestruct(&s);
                    break;
                }
                case 2: {
                    ZelFeccNudge n;
                    if (!ZelFeccNudgeConstruct(&n, axis, in.Get<std::int32_t>(), a)) break;
                    made = ZelFeccCommandConstructNudge(&c, &n) != nullptr;
                    ZelFeccNudgeDestruct(&n);
                    break;
                }
                default: {
                    ZelFeccSet s;
                    if (!ZelFeccSetConstruct(&s, axis, in.Get<double>(), a)) break;
                    made = ZelFeccCommandConstructSet(&c, &s) != nullptr;
                    ZelFeccSetDestruct(&s);
                    break;
                }
            }
            if (!made) continue;
            CHECK(ZelVector_ZelFeccCommandPushBack(&commands, &c));
            ZelFeccCommandDestruct(&c);
        }
        TesmoDigitalPtzProcessCommands(&ptz, &commands);
        ZelVector_ZelFeccCommandDestruct(&commands);
        // Up to about an hour between messages.
        now += ZelTime(in.Get<std::uint32_t>()) * 1000;
        TesmoDigitalPtzUpdateAt_(&ptz, now);
        const ZelUint32 width = in.Get<std::uint16_t>(), height = in.Get<std::uint16_t>();
        CheckModel(&ptz, width, height);
        CheckModel(&ptz, 3840, 2160);
    }
    TesmoDigitalPtzDestruct(&ptz);
    return 0;
}
