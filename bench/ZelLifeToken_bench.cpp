// link: zel_client
// Life tokens beside std::shared_ptr doing the same: a connection life made on a living owner
// (acquire, then on the last release a promotion of the owner's weak reference and release) and
// a copy taken and dropped as a callback in flight does. The std side keeps a weak_ptr to the
// owner in a shared record whose deleter promotes it, the same work in the standard library.
// Run: taskset -c N build/bench/bench/ZelLifeToken_bench
// (figures measured so far: bench/results/client.md).
#include <benchmark/benchmark.h>

#include <memory>

#include "Client/ZelRemoteParticipant.h"
#include "ZelBenchHeap.h"

namespace {

struct Owner {
    long acquired = 0, released = 0;
};

void Acquire(void *o)
{
    ++static_cast<Owner *>(o)->acquired;
}
void Release(void *o)
{
    ++static_cast<Owner *>(o)->released;
}

struct StdLife {
    std::weak_ptr<Owner> owner;
    ~StdLife()
    {
        if (auto o = owner.lock()) Release(o.get());
    }
};

std::shared_ptr<StdLife> StdLifeMake(const std::shared_ptr<Owner> &owner)
{
    Acquire(owner.get());
    return std::make_shared<StdLife>(StdLife{owner});
}

struct OurOwner {
    ZelSharedPtr handle;
    OurOwner()
    {
        ZelSharedPtrConstruct(&handle, new Owner, zelbench::MallocHeap(), [](void *o, ZelAllocator *) { delete static_cast<Owner *>(o); });
    }
    ~OurOwner() { ZelSharedPtrReset(&handle); }
};

void MakeAndReleaseOurs(benchmark::State &state)
{
    OurOwner owner;
    for (auto _ : state) {
        ZelCallLife life;
        benchmark::DoNotOptimize(ZelCallLifeConstruct(&life, &owner.handle, Acquire, Release, zelbench::MallocHeap()));
        ZelCallLifeRelease(&life);
    }
}

void MakeAndReleaseStd(benchmark::State &state)
{
    auto owner = std::make_shared<Owner>();
    for (auto _ : state) {
        auto life = StdLifeMake(owner);
        benchmark::DoNotOptimize(life.get());
    }
}

void CopyAndDropOurs(benchmark::State &state)
{
    OurOwner owner;
    ZelCallLife life;
    ZelCallLifeConstruct(&life, &owner.handle, Acquire, Release, zelbench::MallocHeap());
    for (auto _ : state) {
        ZelCallLife copy;
        ZelSharedPtrConstructCopy(&copy.core, &life.core);
        benchmark::DoNotOptimize(copy.core.object);
        ZelCallLifeRelease(&copy);
    }
    ZelCallLifeRelease(&life);
}

void CopyAndDropStd(benchmark::State &state)
{
    auto owner = std::make_shared<Owner>();
    auto life = StdLifeMake(owner);
    for (auto _ : state) {
        std::shared_ptr<StdLife> copy = life;
        benchmark::DoNotOptimize(copy.get());
    }
}

} // namespace

BENCHMARK(MakeAndReleaseOurs);
BENCHMARK(MakeAndReleaseStd);
BENCHMARK(CopyAndDropOurs);
BENCHMARK(CopyAndDropStd);
