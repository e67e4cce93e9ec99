// link: zel_client
// A full solve of the resource manager, kept as a regression baseline (nothing outside solves
// this): four local video sources (two cameras with their own formats, two on the default lists)
// and nine remote sinks in a 3 x 3 layout, with every subproblem asked for (encode, decode and
// the sink count), on a fabricated 2 GHz four-core processor.
// Run: taskset -c N build/bench/bench/ZelResourceManagerProcessConstraints_bench
// (figures measured so far: bench/results/client.md).
#include <benchmark/benchmark.h>

#include <string>

#include "Client/ZelResourceManager.h"
#include "Client/ZelResourceManagerRecords.h"
#include "Os/ZelMemory.h"

namespace {

// The manager keeps pointers to cpu, a member of the same object, so a Fixture has to stay where
// it was constructed for as long as rm is in use.
struct Fixture {
    ZelResourceManager rm;
    ZelProcessorInfo cpu{};
    Fixture()
    {
        (void)ZelResourceManagerInitialize();
        ZelAllocator *heap = ZelAllocatorGetDefault();
        (void)ZelResourceManagerConstruct(&rm, true, nullptr, nullptr, nullptr, heap);
        cpu.architecture = ZEL_PROCESSOR_ARCH_X86_64;
        cpu.vendor = ZEL_PROCESSOR_VENDOR_INTEL;
        cpu.model = 23;
        cpu.mhz = 2000;
        cpu.logicalCores = 4;
        // Both the manager and its constraint set get the fabricated processor; setting one alone
        // would leave the two with different descriptions.
        rm.processorInfo = rm.constraints.processorInfo = &cpu;
        for (int i = 0; i < 4; ++i) {
            ZelVideoSourceConstraints c;
            (void)ZelVideoSourceConstraintsConstruct(&c, ("source" + std::to_string(i)).c_str(), heap);
            // Sources 0 and 1 carry a format list and the presence bit that announces it. Sources
            // 2 and 3 have neither, which puts them on the default lists.
            if (i < 2) {
                ZelVector_ZelTimeRange ranges;
                ZelVector_ZelTimeRangeConstruct(&ranges, heap);
                // Frame intervals in nanoseconds, longest first: 200000000 is 5 frames per second
                // and 33333333 is 30, the division dropping the fraction.
                const ZelTimeRange range = {1000000000 / 5, 1000000000 / 30};
                (void)ZelVector_ZelTimeRangePushBack(&ranges, &range);
                // The width follows from the height at 16:9: 360 gives 640 and 720 gives 1280.
                for (ZelUint32 h : {360u, 720u}) {
                    ZelVideoSourceCapability cap;
                    (void)ZelVideoSourceCapabilityConstruct(&cap, h * 16 / 9, h, &ranges);
                    (void)ZelVector_ZelVideoSourceCapabilityPushBack(&c.capabilities, &cap);
                    ZelVideoSourceCapabilityDestruct(&cap);
                }
                ZelVector_ZelTimeRangeDestruct(&ranges);
                (void)ZelBitSetSet(&c.presence, ZEL_VSC_Capabilities);
            }
            // The four sources get the distinct preferences 3, 4, 5 and 6.
            c.preference.fixed = ZelUint32(3 + i);
            (void)ZelBitSetSet(&c.presence, ZEL_VSC_Preference);
            ZelVideoSource source{};
            // The id is assigned from c and source gets no destruct call of its own, so c has to
            // stay alive until the manager has been called with both.
            source.sourceId = c.sourceId;
            (void)ZelResourceManagerAddVideoSourceConstraints(&rm, &c, &source);
            ZelVideoSourceConstraintsDestruct(&c);
        }
        ZelConstraintRegistry *r = ZelConstraintRegistryGet();
        for (ZelInt32 slot = 0; slot < 9; ++slot) {
            ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_Slot, {}, slot};
            (void)ZelStringConstructCStr(&key.sourceId, ("SLOT:" + std::to_string(slot)).c_str(), heap);
            ZelVideoSinkConstraints s;
            (void)ZelVideoSinkConstraintsConstruct(&s, &key, 1, heap);
            const ZelUint32 w = 640, h = 360;
            // An interval is the inverse of a rate, so the lower bound of 33333333 ns stands for
            // 30 frames per second and the upper bound of 66666666 ns for 15.
            const ZelInt64 lo = 1000000000 / 30, hi = 1000000000 / 15;
            // Preferences climb by a tenth per slot, from 0.5 in slot 0 to 1.3 in slot 8, so no
            // two sinks weigh the same. The type of each value has to agree with the
            // ZelConstraintSet function passed beside it.
            const float pref = 0.5f + float(slot) / 10.0f;
            (void)ZelConstraintRegistryCreate(r, "ZelMaxWidthConstraint", 1, ZelConstraintSetUint32, &w, &s.constraints);
            (void)ZelConstraintRegistryCreate(r, "ZelMaxHeightConstraint", 1, ZelConstraintSetUint32, &h, &s.constraints);
            (void)ZelConstraintRegistryCreate(r, "ZelMinFrameIntervalConstraint", 1, ZelConstraintSetInt64, &lo, &s.constraints);
            (void)ZelConstraintRegistryCreate(r, "ZelMaxFrameIntervalConstraint", 1, ZelConstraintSetInt64, &hi, &s.constraints);
            (void)ZelConstraintRegistryCreate(r, "ZelPreferenceConstraint", 1, ZelConstraintSetFloat, &pref, &s.constraints);
            (void)ZelResourceManagerUpdateVideoSinkConstraints(&rm, &s);
            ZelVideoSinkConstraintsDestruct(&s);
            ZelStringDestruct(&key.sourceId);
        }
        (void)ZelResourceManagerSetMaxSinkCount(&rm, 9);
    }
    // Teardown mirrors the constructor: the manager goes first, while cpu and the initialized
    // module still exist.
    ~Fixture()
    {
        ZelResourceManagerDestruct(&rm);
        ZelResourceManagerUninitialize();
    }
};

void FourSourcesNineSinks(benchmark::State &state)
{
    Fixture f;
    const ZelUint32 all = ZEL_RMSUBPROBLEM_Encode | ZEL_RMSUBPROBLEM_Decode | ZEL_RMSUBPROBLEM_NumVideoSinks;
    bool solved = true;
    for (auto _ : state) {
        // The result is built and destroyed inside the loop, so its cost counts towards the solve;
        // the fixture's setup does not.
        ZelResourceConfiguration result;
        ZelResourceConfigurationConstruct(&result, ZelAllocatorGetDefault());
        // The call stands left of &&, so the solve still runs after an earlier round has failed.
        // The other way round, short-circuiting would skip the work and time empty rounds.
        solved = ZelResourceManagerProcessConstraints(&f.rm.constraints, &f.rm, all, &result) && solved;
        benchmark::DoNotOptimize(result.numVideoSinks);
        ZelResourceConfigurationDestruct(&result);
    }
    if (!solved) state.SkipWithError("the solve failed");
}
BENCHMARK(FourSourcesNineSinks);

} // namespace
