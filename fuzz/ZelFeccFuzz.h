// What the camera-control fuzz targets share: a message of camera-control commands (go, stop,
// nudge, set on any axis, the unknown "" among them) read from the input as a remote participant
// may send them.
#ifndef ZEL_FUZZ_FECC_FUZZ_H
#define ZEL_FUZZ_FECC_FUZZ_H

#include <cstdint>

#include "Signaling/ZelChatMessage.h"
#include "ZelFuzz.h"

// A count below 8, then that many commands, each a head byte (the kind in its low 2 bits, the
// axis above) and its value; commands that cannot be made are left out.
inline void ZelFuzzReadFeccCommands(ZelFuzzReader &in, ZelAllocator *a, ZelVector_ZelFeccCommand *commands)
{
    static const char *const kAxes[] = {"pan", "tilt", "zoom", "focus", ""};
    const std::uint8_t count = in.Get<std::uint8_t>() % 8;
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
        CHECK(ZelVector_ZelFeccCommandPushBack(commands, &c));
        ZelFeccCommandDestruct(&c);
    }
}

#endif
