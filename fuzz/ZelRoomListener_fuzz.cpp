// link: zel_client zel_testsignaling zel_base
// Random sequences of the membership's events (any codes, out of range and negative among them)
// and of the application's media calls on a room, called on the listener as a plug-in would.
// Every reason raised lies in its list and a code outside a table gives that table's fallback;
// after the room's termination every entry has exactly one exit and every media start exactly
// one media end. Everything is released without a leak (the leak checker watches).
#include <cstdint>

#include "Client/ZelClient.h"
#include "Client/ZelRoom.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "ZelFuzz.h"
#include "signaling/ZelTestRoomMembership.h"

namespace {

struct Heard {
    int entered = 0, exited = 0, enabled = 0, disabled = 0;
    int last = -1; // the last reason or result raised
};
Heard *heard = nullptr;

void Install(ZelUser *user)
{
    ZelUserCallbacks &c = user->callbacks;
    const auto slot = [](auto f) { return reinterpret_cast<ZelUserRaisedCallback>(f); };
    c.roomCreated = slot(+[](ZelUser *, ZelRoom *, ZelInt r, uintptr_t) { CHECK(r >= 0 && r <= 5); heard->last = r; });
    c.roomEnterFailed = slot(+[](ZelUser *, ZelRoom *, ZelInt r, uintptr_t) { CHECK(r >= 0 && r <= 8); heard->last = r; });
    c.roomEntered = slot(+[](ZelUser *, ZelRoom *, uintptr_t) { ++heard->entered; });
    c.roomExited = slot(+[](ZelUser *, ZelRoom *, ZelInt r, uintptr_t) {
        CHECK(r >= 0 && r <= 6);
        ++heard->exited;
        heard->last = r;
    });
    c.mediaEnabled = slot(+[](ZelUser *, ZelRoom *, uintptr_t) { ++heard->enabled; });
    c.mediaEnableFailed = slot(+[](ZelUser *, ZelRoom *, ZelInt r, uintptr_t) { CHECK(r >= 0 && r <= 5); heard->last = r; });
    c.mediaDisabled = slot(+[](ZelUser *, ZelRoom *, ZelInt r, uintptr_t) {
        CHECK(r >= 0 && r <= 8);
        ++heard->disabled;
        heard->last = r;
    });
}

struct Bed {
    ZelTimerLoop loop{};
    ZelUser user;
    Bed()
    {
        CHECK(ZelClientInitialize());
        CHECK(ZelTimerLoopConstruct(&loop, "RoomFuzz", 0, 1, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelUserConstruct(&user, ZelTimerLoopGetTimerManager(&loop), nullptr, nullptr, 0, ZelAllocatorGetDefault()) != nullptr);
        Install(&user);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Bed *bed = new Bed; // lives for the process, as the client module does
    Heard counts;
    heard = &counts;
    zeltest::ScriptedRoomMembership membership;
    ZelRoom room;
    CHECK(ZelRoomImplConstruct(&room, &bed->user, membership.membership(), false, nullptr, 0, ZelAllocatorGetDefault()) != nullptr);
    ZelRoomImpl *impl = ZelRoomGetImpl(&room);
    auto *l = reinterpret_cast<ZelRoomMembershipListener *>(impl);
    ZelRoomMembership *m = membership.membership();
    const ZelRoomMembershipListenerOps *ops = impl->listenerOps;
    ZelFuzzReader in{data, size};
    for (int step = 0; step < 64 && in.size != 0; ++step) {
        const std::uint32_t op = in.Take(1) % 10;
        const auto code = static_cast<ZelInt>(in.Take(1) % 2 != 0 ? in.Take(4) : in.Take(1) % 12);
        const auto unsignedCode = static_cast<std::uint32_t>(code);
        const bool failing = impl->mediaState == ZEL_ROOMMEDIASTATE_Failing;
        counts.last = -1;
        switch (op) {
        case 0:
            ops->RoomCreated(l, m, code);
            if (unsignedCode > 5) CHECK(counts.last == 4);
            break;
        case 1:
            ops->EnterResult(l, m, code);
            if (code != 0 && unsignedCode > 10) CHECK(counts.last == 7);
            break;
        case 2: ops->Left(l, m, code); break;
        case 3: {
            const bool entered = impl->membershipState == 2, media = impl->mediaLifeState != 0;
            ops->ThrownOut(l, m, code);
            if (entered && !media && unsignedCode > 4) CHECK(counts.last == 5);
            break;
        }
        case 4: ops->MediaConnected(l, m); break;
        case 5:
            ops->MediaEnableFailed(l, m, code);
            if (counts.last != -1 && !failing && unsignedCode > 3) CHECK(counts.last == 4);
            break;
        case 6:
            ops->MediaDisabled(l, m, code);
            if (counts.last != -1 && !failing && unsignedCode > 7) CHECK(counts.last == 7);
            break;
        case 7: ops->MediaRouteAcquired(l, m, nullptr); break;
        case 8: ZelRoomDisableMedia(&room); break;
        default: ZelRoomStartMedia(&room, nullptr, nullptr); break;
        }
        CHECK(counts.entered <= 1 && counts.exited <= counts.entered && counts.disabled <= counts.enabled);
    }
    ZelRoomTerminate(&room);
    ZelRoomRelease(&room);
    CHECK(counts.exited == counts.entered);
    CHECK(counts.disabled == counts.enabled);
    heard = nullptr;
    return 0;
}
