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
#include "ZelFeccFuzz.h"
#include "ZelFuzz.h"

namespace {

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
    ZelFuzzReader in{data, size};
    while (in.size > 0) {
        // One message: a count, then its commands, then the time until it is applied.
        ZelVector_ZelFeccCommand commands;
        ZelVector_ZelFeccCommandConstruct(&commands, a);
        ZelFuzzReadFeccCommands(in, a, &commands);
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
