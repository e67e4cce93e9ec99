// link: zel_client zel_testsignaling zel_base
// Random sequences of the membership's events (any codes, out of range and negative among them,
// occupants and members known and unknown, empty lists, selections of any ids) and of the
// application's media and selection calls on a room, called on the listener as a plug-in would.
// Every reason raised lies in its list and a code outside a table gives that table's fallback;
// no participant is removed or its remote media disabled more often than announced, no more
// participants are shown than the maximum allows, and after the room's termination every entry
// has exactly one exit, every media start one media end, every participant added one removal
// and every remote-media enable one disable. Everything is released without a leak (the leak
// checker watches).
#include <cstdint>
#include <map>

#include "Client/ZelClient.h"
#include "Client/ZelRoom.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "ZelFuzz.h"
#include "signaling/ZelTestRoomMembership.h"

namespace {

struct Heard {
    int entered = 0, exited = 0, enabled = 0, disabled = 0;
    int last = -1;         // the last reason or result raised
    int lastDisabled = -1; // the last media-disable reason (a room exit may follow it at once)
    // Announced minus removed, per participant object: a participant that left may still be held
    // by the selection while one of the same id joins again.
    std::map<const void *, int> participants, remoteMedia;
    ZelUint32 maxShown = 0;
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
        heard->last = heard->lastDisabled = r;
    });
    using P = const ZelRemoteParticipant *;
    c.participantAdded = slot(+[](ZelUser *, ZelRoom *, P p, uintptr_t) { CHECK(++heard->participants[p->core.object] == 1); });
    c.participantRemoved = slot(+[](ZelUser *, ZelRoom *, P p, uintptr_t) { CHECK(--heard->participants[p->core.object] == 0); });
    c.remoteMediaEnable = slot(+[](ZelUser *, ZelRoom *, P p, uintptr_t) {
        CHECK(heard->participants[p->core.object] == 1); // children after their parent
        CHECK(++heard->remoteMedia[p->core.object] == 1);
    });
    c.remoteMediaDisable = slot(+[](ZelUser *, ZelRoom *, P p, uintptr_t) {
        CHECK(heard->participants[p->core.object] == 1); // before its participant goes
        CHECK(--heard->remoteMedia[p->core.object] == 0);
    });
    c.selectedParticipantsChanged =
        slot(+[](ZelUser *, ZelRoom *, const ZelRoomSelectionEntry *diff, ZelSizeT count, ZelSizeT shown, uintptr_t) {
            CHECK(count > 0 && shown <= heard->maxShown);
            for (ZelSizeT i = 0; i < count; ++i) CHECK(diff[i].generation != diff[i].previousGeneration);
        });
}

// One of a few ids, or an empty-named stranger now and then.
const char *const kIds[] = {"p0", "p1", "p2", "p3", "stranger"};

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
        const std::uint32_t op = in.Take(1) % 16;
        const auto code = static_cast<ZelInt>(in.Take(1) % 2 != 0 ? in.Take(4) : in.Take(1) % 12);
        const auto unsignedCode = static_cast<std::uint32_t>(code);
        const bool failing = impl->mediaState == ZEL_ROOMMEDIASTATE_Failing;
        counts.last = counts.lastDisabled = -1;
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
            if (counts.lastDisabled != -1 && !failing && unsignedCode > 7) CHECK(counts.lastDisabled == 7);
            break;
        case 7: ops->MediaRouteAcquired(l, m, nullptr); break;
        case 8: ZelRoomDisableMedia(&room); break;
        case 9: ZelRoomStartMedia(&room, nullptr, nullptr); break;
        case 10:
        case 11: { // occupants joined (10) or left (11), a few ids, possibly none, possibly twice
            ZelVector_ZelOccupant list;
            ZelVector_ZelOccupantConstruct(&list, ZelAllocatorGetDefault());
            for (std::uint32_t n = unsignedCode % 4; n != 0; --n) {
                ZelOccupant o;
                if (ZelOccupantConstruct(&o, kIds[in.Take(1) % 5], ZelAllocatorGetDefault()) == nullptr) continue;
                o.isLocal = in.Take(1) % 7 == 0;
                (void)ZelVector_ZelOccupantPushBack(&list, &o);
                ZelOccupantDestruct(&o);
            }
            if (op == 10)
                ops->OccupantsChanged(l, m, &list, in.Take(1) % 2 != 0 ? &list : nullptr, nullptr);
            else
                ops->OccupantsChanged(l, m, nullptr, nullptr, &list);
            ZelVector_ZelOccupantDestruct(&list);
            break;
        }
        case 12: { // conference information added, updated or removed for a few ids
            ZelVector_ZelMemberInfo members;
            ZelVector_ZelMemberInfoConstruct(&members, ZelAllocatorGetDefault());
            ZelVector_ZelString removed;
            ZelVector_ZelStringConstruct(&removed, ZelAllocatorGetDefault());
            for (std::uint32_t n = unsignedCode % 4; n != 0; --n) {
                ZelMemberInfo info;
                if (ZelMemberInfoConstruct(&info, kIds[in.Take(1) % 5], ZelAllocatorGetDefault()) == nullptr) continue;
                const std::uint32_t flags = in.Take(1);
                info.isRecording = flags & 1;
                info.isHidden = (flags & 2) != 0;
                info.isSelectable = (flags & 4) != 0;
                (void)ZelVector_ZelMemberInfoPushBack(&members, &info);
                (void)ZelVector_ZelStringPushBack(&removed, &info.id);
                ZelMemberInfoDestruct(&info);
            }
            const std::uint32_t which = in.Take(1) % 3;
            ops->ConferenceMemberInfo(l, m, which == 0 ? &members : nullptr, which == 1 ? &members : nullptr, which == 2 ? &removed : nullptr);
            ZelVector_ZelStringDestruct(&removed);
            ZelVector_ZelMemberInfoDestruct(&members);
            break;
        }
        case 13: { // a selection of any ids, unknown and repeated among them, possibly empty
            ZelString ids[6];
            const std::uint32_t n = unsignedCode % 7;
            for (std::uint32_t i = 0; i < n; ++i) ZelStringConstructCStr(&ids[i], kIds[in.Take(1) % 5], ZelAllocatorGetDefault());
            ops->SelectedParticipantsChanged(l, m, n != 0 ? ids : nullptr, reinterpret_cast<const void *>(static_cast<uintptr_t>(n)));
            for (std::uint32_t i = 0; i < n; ++i) ZelStringDestruct(&ids[i]);
            break;
        }
        case 14:
            counts.maxShown = unsignedCode % 5;
            ZelRoomSetMaxVideoSources(&room, counts.maxShown);
            break;
        default: ops->MediaConnected(l, m); break;
        }
        CHECK(counts.entered <= 1 && counts.exited <= counts.entered && counts.disabled <= counts.enabled);
    }
    ZelRoomTerminate(&room);
    ZelRoomRelease(&room);
    CHECK(counts.exited == counts.entered);
    CHECK(counts.disabled == counts.enabled);
    for (const auto &[id, n] : counts.participants) CHECK(n == 0);
    for (const auto &[id, n] : counts.remoteMedia) CHECK(n == 0);
    heard = nullptr;
    return 0;
}
