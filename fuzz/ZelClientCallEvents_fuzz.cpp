// link: zel_client zel_testsignaling zel_fuzztransport zel_transport zel_base
// Random sequences of a call's session events as a plug-in raises them (any end reasons,
// negative and out of range among them; capability updates whose source lists name any ids,
// types and SSRCs, duplicates and none among them; show and hide requests for known and unknown
// local sources; RTP activity at any times) and of the application's connection and end calls,
// on a call whose media runs on the in-memory datagram transport (nothing leaves the process).
// Every end reason raised lies in the call's seven; the call ends once; no peer source is
// removed before it was added or more often than added; the peer goes after its sources; RTP
// activity never moves the last activity time back; and once the call is released every peer and
// source announced was removed. Everything is released without a leak (the leak checker watches).
#include <cstdint>
#include <map>
#include <vector>

#include "Client/ZelCall.h"
#include "Client/ZelClient.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"
#include "common/ZelFakeTransport.h"
#include "signaling/ZelTestSessionPair.h"

namespace {

struct Heard {
    int ended = 0, peers = 0;
    std::map<const void *, int> sources; // added minus removed, per source record
};
Heard *heard = nullptr;

void Install(ZelUser *user)
{
    ZelUserCallbacks &c = user->callbacks;
    const auto slot = [](auto f) { return reinterpret_cast<ZelUserRaisedCallback>(f); };
    using P = const ZelRemoteParticipant *;
    using S = const ZelRemoteSource *;
    c.callEnded = slot(+[](ZelUser *, ZelCall *, ZelInt r, uintptr_t) {
        CHECK(r >= 0 && r <= 6);
        ++heard->ended;
    });
    c.peerCreated = slot(+[](ZelUser *, ZelCall *, P, uintptr_t) { CHECK(++heard->peers == 1); });
    c.peerDestroyed = slot(+[](ZelUser *, ZelCall *, P, uintptr_t) {
        for (const auto &[s, n] : heard->sources) CHECK(n == 0); // children first
        CHECK(--heard->peers == 0);
    });
    c.peerSourceAdded = slot(+[](ZelUser *, ZelCall *, P, S s, uintptr_t) {
        CHECK(heard->peers == 1);
        CHECK(++heard->sources[s->core.object] == 1);
    });
    c.peerSourceRemoved = slot(+[](ZelUser *, ZelCall *, P, S s, uintptr_t) { CHECK(--heard->sources[s->core.object] == 0); });
}

const char *const kIds[] = {"1", "2", "3", "cam", ""};

// Audio and video lines on 10.0.0.1 of the fake transport.
void Lines(ZelVector_ZelConnection *out, ZelTransport *t, ZelAllocator *heap)
{
    ZelVector_ZelConnectionConstruct(out, heap);
    const ZelMediaType types[] = {ZEL_MEDIATYPE_Audio, ZEL_MEDIATYPE_Video};
    for (ZelUint32 id = 1; id <= 2; ++id) {
        ZelConnection c;
        CHECK(ZelConnectionConstruct(&c, id, types[id - 1], ZEL_CONNECTION_PROFILE_AVPF, heap) != nullptr);
        c.rtcpMux = false;
        for (ZelUint32 comp : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
            char text[32];
            std::snprintf(text, sizeof text, "10.0.0.1:%u", 6000 + id * 2 + comp);
            ZelSocketAddress sa;
            ZelTransportAddress a;
            CHECK(ZelSocketAddressConstructFromString(&sa, text) != nullptr);
            CHECK(ZelTransportAddressConstructFromSocketAddress(&a, t, &sa) != nullptr);
            ZelVector_ZelTransportAddress v;
            ZelVector_ZelTransportAddressConstruct(&v, heap);
            CHECK(ZelVector_ZelTransportAddressPushBack(&v, &a));
            ZelTransportAddressDestruct(&a);
            ZelComponent component;
            CHECK(ZelComponentConstruct(&component, comp, &v, heap) != nullptr);
            CHECK(ZelVector_ZelComponentPushBack(&c.components, &component));
            ZelComponentDestruct(&component);
            ZelVector_ZelTransportAddressDestruct(&v);
        }
        CHECK(ZelVector_ZelConnectionPushBack(out, &c));
        ZelConnectionDestruct(&c);
    }
}

// The far end's capabilities as the input describes them: up to four sources.
void FarCapabilities(zeltest::LoopbackSessionPair &pair, ZelFuzzReader &in, ZelAllocator *heap)
{
    ZelVector_ZelSource sources;
    ZelVector_ZelSourceConstruct(&sources, heap);
    for (std::uint32_t n = in.Take(1) % 5; n != 0; --n) {
        ZelString id;
        ZelStringConstructCStr(&id, kIds[in.Take(1) % 5], heap);
        ZelSource s;
        if (ZelSourceConstruct(&s, ZelSourceType(in.Take(1) % ZEL_SOURCETYPE_MAX), &id, heap) != nullptr) {
            s.ssrcMaps.begin->primarySsrc = 100 + in.Take(1) % 6;
            (void)ZelVector_ZelSourcePushBack(&sources, &s);
            ZelSourceDestruct(&s);
        }
        ZelStringDestruct(&id);
    }
    ZelCapabilities caps;
    CHECK(ZelCapabilitiesConstructWithValues(&caps, &sources, nullptr, in.Take(4), 1, heap) != nullptr);
    caps.hasSources = in.Take(1) % 4 != 0;
    caps.complete = in.Take(1) % 2 != 0;
    pair.b()->ops->SetLocalCapabilities(pair.b(), &caps); // what the call reads as the peer's
    ZelCapabilitiesDestruct(&caps);
    ZelVector_ZelSourceDestruct(&sources);
}

struct Bed {
    ZelFakeTransport fake{"UDP", "Fake UDP", true};
    ZelTimerManager timers;
    ZelUser user;
    ZelVector_ZelConnection lines;
    Bed()
    {
        CHECK(ZelClientInitialize());
        ZelAllocator *heap = ZelAllocatorGetDefault();
        CHECK(ZelTimerManagerConstruct(&timers, 16, 1, heap) != nullptr);
        // Nothing runs the timers: the watchdog only waits.
        ZelTimerManagerRegisterFirstExpiryCallback(&timers, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        CHECK(ZelUserConstruct(&user, &timers, nullptr, nullptr, 0, heap) != nullptr);
        Install(&user);
        Lines(&lines, fake.transport(), heap);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Bed *bed = new Bed; // lives for the process, as the client module does
    ZelAllocator *heap = ZelAllocatorGetDefault();
    Heard counts;
    heard = &counts;
    {
        zeltest::LoopbackSessionPair pair;
        ZelCall call;
        CHECK(ZelCallImplConstruct(&call, &bed->user, pair.a(), false, nullptr, 0, heap) != nullptr);
        CHECK(ZelCallSetConnections(&call, &bed->lines));
        CHECK(ZelCallStartConnections(&call));
        ZelCallImpl *impl = ZelCallGetImpl(&call);
        auto *l = reinterpret_cast<ZelSignalingSessionListener *>(impl);
        const ZelSignalingSessionListenerOps *ops = impl->listener;
        ZelFuzzReader in{data, size};
        for (int step = 0; step < 48 && in.size != 0; ++step) {
            const std::uint32_t op = in.Take(1) % 9;
            const auto reason = static_cast<ZelInt>(in.Take(1) % 2 != 0 ? in.Take(4) : in.Take(1) % 14);
            const int endedBefore = counts.ended;
            const ZelUint32 stateBefore = ZelCallGetLifeState(&call);
            switch (op) {
            case 0: FarCapabilities(pair, in, heap); break;
            case 1: ZelCallImplConnect_(impl, in.Take(1) % 2 != 0); break;
            case 2:
                ops->SessionTerminated(l, pair.a(), reason);
                if (stateBefore != ZEL_CALLLIFE_Ended) CHECK(impl->endReason == ZelCallEndReasonFromSessionReason(reason));
                break;
            case 3: ops->SessionTerminateCompleted(l, pair.a()); break;
            case 4: ops->RemoteUpdated(l, pair.a(), in.Take(1) % 2 != 0); break;
            case 5: ops->UpdateCompleted(l, pair.a(), true); break;
            case 6: {
                ZelString id;
                ZelStringConstructCStr(&id, kIds[in.Take(1) % 5], heap);
                if (in.Take(1) % 2 != 0)
                    ops->SourceShowRequested(l, pair.a(), &id, nullptr);
                else
                    ops->SourceHideRequested(l, pair.a(), &id);
                ZelStringDestruct(&id);
                break;
            }
            case 7: {
                const ZelTime last = impl->lastRtpActivity;
                ZelSocketPacketInfo info{};
                info.callbackTime = static_cast<ZelTime>(in.Take(4)) * 1000000;
                impl->session.rtpActivityCallback(&impl->session, &info, impl->session.ownerData);
                CHECK(impl->lastRtpActivity >= last);
                break;
            }
            default: ops->PeerAlive(l, pair.a()); break;
            }
            CHECK(counts.ended <= 1);
            if (stateBefore == ZEL_CALLLIFE_Ended) CHECK(counts.ended == endedBefore); // a second end raises nothing
        }
        ZelCallImplEnd_(impl, ZEL_CALLENDREASON_Ended);
        CHECK(counts.ended == 1);
        ZelCallRelease(&call);
        CHECK(pair.Drain());
    }
    CHECK(counts.peers == 0);
    for (const auto &[s, n] : counts.sources) CHECK(n == 0);
    heard = nullptr;
    return 0;
}
