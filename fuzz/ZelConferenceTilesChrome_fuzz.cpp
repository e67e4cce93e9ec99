// link: zel_ui zel_base
// The touch, strip and bar rules of the conference tiles driven by a byte script of finger
// events, flings, wheel turns, camera-pad touches and frame steps at random times. Checks what
// must hold whatever the input: zooms stay finite and above their floor, an idle strip rests
// inside its range, camera nudges are -1, 0 or 1, a dropped tile never docks in the middle, and
// every text stays terminated.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Ui/ZelConferenceTilesChrome.h"

namespace {

struct Script {
    const uint8_t *p;
    size_t n;
    uint8_t Byte()
    {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    int32_t Int()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return static_cast<int32_t>(v);
    }
    double Unit() { return (Byte() - 32) / 192.0; } // a little outside [0, 1] either way
};

void Check(bool ok)
{
    if (!ok) std::abort();
}

bool Unit3(double v) { return v == -1 || v == 0 || v == 1; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Script s{data, size};
    ZelTime now = 0;
    ZelConferenceTilesBars bars;
    ZelConferenceTilesBarsInit(&bars, false);
    ZelConferenceTilesStripScroll strip;
    ZelConferenceTilesStripInit(&strip, now);
    ZelConferenceTilesTaps taps{};
    const int tiles[4] = {};
    double zoom = 1;
    int32_t fx = 0, fy = 0, px = 0, py = 0;
    while (s.n != 0) {
        now += static_cast<ZelTime>(s.Byte()) * 4 * ZEL_CONFERENCETILES_MS;
        switch (s.Byte() % 10) {
        case 0:
            ZelConferenceTilesStripSetRange(&strip, s.Int() % 4000, s.Int() % 4000, s.Int() % 4000, s.Int() % 4000,
                                            s.Byte(), s.Byte(), s.Byte());
            break;
        case 1: fx = s.Int() % 100000, fy = s.Int() % 100000; (void)ZelConferenceTilesStripGrab(&strip, now); break;
        case 2: {
            const int32_t x = s.Int(), y = s.Int();
            if (ZelConferenceTilesIsDrag(fx, fy, x, y)) ZelConferenceTilesStripDrag(&strip, static_cast<int16_t>(static_cast<int64_t>(x) - fx), now);
            int32_t tx, ty;
            ZelConferenceTilesRotateMovement(s.Byte(), x, y, &tx, &ty);
            fx = x, fy = y;
            break;
        }
        case 3: ZelConferenceTilesStripRelease(&strip); break;
        case 4: {
            (void)ZelConferenceTilesTap(&taps, &tiles[s.Byte() % 4], now);
            if (ZelConferenceTilesTapConfirm(&taps, now)) ZelConferenceTilesBarsShow(&bars, now);
            break;
        }
        case 5: zoom = ZelConferenceTilesApplyZoom(zoom, ZelConferenceTilesWheelZoomFactor(s.Int()), 1); break;
        case 6: {
            const int32_t x = s.Int() % 5000, y = s.Int() % 5000;
            zoom = ZelConferenceTilesApplyZoom(zoom, ZelConferenceTilesPinchRatio(px, py, fx, fy, x, y), 1);
            px = s.Int() % 5000, py = s.Int() % 5000;
            break;
        }
        case 7: {
            double pan = 0, tilt = 0, z = 0;
            if (ZelConferenceTilesCameraControlTouch(s.Byte() & 1, s.Unit(), s.Unit(), &pan, &tilt, &z))
                Check(Unit3(pan) && Unit3(tilt) && Unit3(z));
            break;
        }
        case 8: {
            ZelInt32 h, v;
            ZelConferenceTilesDockFloating(s.Int() % 3000, s.Int() % 3000, s.Int() % 3000, s.Int() % 3000, &h, &v);
            Check(h >= 0 && h <= 2 && v >= 0 && v <= 2 && !(h == 1 && v == 1));
            break;
        }
        default:
            ZelConferenceTilesBarsSetTimerMode(&bars, s.Byte() % 4, now);
            ZelConferenceTilesBarsStep(&bars, now);
            break;
        }
        (void)ZelConferenceTilesStripStep(&strip, now);
        Check(std::isfinite(zoom) && zoom >= 1);
        if (strip.state == ZEL_CONFERENCETILES_STRIP_IDLE)
            Check(strip.minimum > strip.maximum || (strip.offset >= strip.minimum && strip.offset <= strip.maximum));
        Check(std::isfinite(strip.velocity));
        Check(std::memchr(bars.timerText, 0, sizeof bars.timerText) != nullptr);
    }
    return 0;
}
