// link: zel_cncp zel_signaling zel_xml zel_base
// Changing one member of a conference join that another holder still reads: a shared copy and
// a setter (which copies one type record and one group record, the texts of that group and
// nothing else) against building a deep copy of the same join and setting the member on it.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Xsd/ZelCncpXsd.h"

namespace {

ZelAllocator *Heap()
{
    static ZelAllocator heap = {
        [](ZelAllocator *, ZelSizeT n) -> void * { return std::malloc(n); },
        [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); },
        ZEL_ALLOCATOR_NO_LIMIT,
        nullptr,
    };
    return &heap;
}

// A join as a client sends it: every text, two sources and its flags.
struct Sample {
    ZelCncpConferenceJoin join;
    Sample()
    {
        ZelCncpConferenceJoinConstruct(&join, "conference-4711@focus.example.invalid", Heap());
        ZelCncpConferenceJoinSetMeshId(&join, "mesh-0815");
        ZelVector_ZelProtocolSource sources;
        ZelVector_ZelProtocolSourceConstruct(&sources, Heap());
        for (ZelUint id : {1u, 2u}) {
            ZelProtocolSource s;
            ZelProtocolSourceConstruct(&s, id, id == 1 ? "audio" : "video", Heap());
            ZelVector_ZelProtocolSourcePushBack(&sources, &s);
            ZelProtocolSourceDestruct(&s);
        }
        ZelCncpConferenceJoinSetSource(&join, &sources);
        ZelVector_ZelProtocolSourceDestruct(&sources);
        ZelCncpConferenceJoinSetLocalConferenceIdCStr(&join, "local-conference-17");
        ZelCncpConferenceJoinSetPassword(&join, "a password of some length");
        ZelCncpConferenceJoinSetSessionCStr(&join, "session-9f86d081884c7d65");
        ZelCncpConferenceJoinSetDisplayTextCStr(&join, "Meeting room on the third floor");
        ZelCncpConferenceJoinSetGm(&join, ZelCncpGhostModeNoGen);
        ZelCncpConferenceJoinSetRecording(&join, 1);
        ZelCncpConferenceJoinSetSelectable(&join, 0);
    }
    ~Sample() { ZelCncpConferenceJoinDestruct(&join); }
};

void BM_SharedCopyAndSetter(benchmark::State &state)
{
    Sample s;
    for (auto _ : state) {
        ZelCncpConferenceJoin copy;
        ZelCncpConferenceJoinConstructCopy(&copy, &s.join);
        if (ZelCncpConferenceJoinSetMeshId(&copy, "mesh-4242") == nullptr) state.SkipWithError("setter failed");
        benchmark::DoNotOptimize(copy.sp.object);
        ZelCncpConferenceJoinDestruct(&copy);
    }
}
BENCHMARK(BM_SharedCopyAndSetter);

void BM_DeepCopyAndSetter(benchmark::State &state)
{
    Sample s;
    const auto *impl = static_cast<const ZelCncpConferenceJoinImpl *>(s.join.sp.object);
    const auto *content = static_cast<const ZelCncpConferenceJoinS0Impl *>(impl->content.sp.object);
    const auto *attrs = static_cast<const ZelCncpConferenceJoinAttrsImpl *>(impl->attributes.sp.object);
    for (auto _ : state) {
        ZelCncpConferenceJoin copy;
        ZelCncpConferenceJoinConstruct(&copy, ZelStringCStr(&content->conference), Heap());
        ZelCncpConferenceJoinSetMeshId(&copy, ZelStringCStr(&content->meshId));
        ZelCncpConferenceJoinSetSource(&copy, &content->source);
        ZelCncpConferenceJoinSetLocalConferenceId(&copy, &content->localConferenceId);
        ZelCncpConferenceJoinSetPassword(&copy, ZelStringCStr(&content->password));
        ZelCncpConferenceJoinSetSession(&copy, &content->session);
        ZelCncpConferenceJoinSetDisplayText(&copy, &content->displayText);
        ZelCncpConferenceJoinSetGm(&copy, attrs->gm);
        ZelCncpConferenceJoinSetRecording(&copy, attrs->recording);
        ZelCncpConferenceJoinSetSelectable(&copy, attrs->selectable);
        if (ZelCncpConferenceJoinSetMeshId(&copy, "mesh-4242") == nullptr) state.SkipWithError("setter failed");
        benchmark::DoNotOptimize(copy.sp.object);
        ZelCncpConferenceJoinDestruct(&copy);
    }
}
BENCHMARK(BM_DeepCopyAndSetter);

} // namespace
