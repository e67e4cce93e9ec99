// link: zel_base
// Ping-pong between two threads through a pair of queues: each iteration is one round trip
// (a push and a blocking pop on each side). The reference is the same exchange through a
// one-slot queue on std::mutex and std::condition_variable.
// Run: taskset -c N build/bench/bench/ZelQueue_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Os/ZelAllocator.h"
#include "Os/ZelQueue.h"

namespace {

void *HeapAllocate(ZelAllocator *, ZelSizeT size)
{
    return ::operator new(size);
}
void HeapDeallocate(ZelAllocator *, void *p, ZelSizeT)
{
    ::operator delete(p);
}
ZelAllocator gHeap = {HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

void BM_ZelQueuePingPong(benchmark::State &state)
{
    const ZelSizeT capacity = static_cast<ZelSizeT>(state.range(0));
    ZelQueue ping, pong;
    ZelQueueConstruct(&ping, capacity, &gHeap);
    ZelQueueConstruct(&pong, capacity, &gHeap);
    std::thread peer([&] {
        void *item;
        while (ZelQueuePop(&ping, &item) == ZEL_QUEUE_STATUS_OK) ZelQueuePush(&pong, item);
    });
    std::uintptr_t n = 1;
    for (auto _ : state) {
        ZelQueuePush(&ping, reinterpret_cast<void *>(n++));
        void *item;
        ZelQueuePop(&pong, &item);
        benchmark::DoNotOptimize(item);
    }
    ZelQueueStop(&ping);
    peer.join();
    ZelQueueDestruct(&ping);
    ZelQueueDestruct(&pong);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZelQueuePingPong)->Arg(1)->Arg(64)->UseRealTime();

// The reference: a bounded queue of the same contract on the standard library.
class StdQueue {
public:
    explicit StdQueue(std::size_t capacity) : slots_(capacity + 1) {}
    void Push(void *item)
    {
        std::unique_lock lock(mutex_);
        notFull_.wait(lock, [&] { return stopped_ || Next(write_) != read_; });
        if (stopped_) return;
        slots_[write_] = item;
        write_ = Next(write_);
        notEmpty_.notify_one();
    }
    std::optional<void *> Pop()
    {
        std::unique_lock lock(mutex_);
        notEmpty_.wait(lock, [&] { return stopped_ || read_ != write_; });
        if (read_ == write_) return std::nullopt;
        void *item = slots_[read_];
        read_ = Next(read_);
        notFull_.notify_one();
        return item;
    }
    void Stop()
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        notFull_.notify_all();
        notEmpty_.notify_all();
    }

private:
    std::size_t Next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
    std::mutex mutex_;
    std::condition_variable notEmpty_, notFull_;
    std::vector<void *> slots_;
    std::size_t read_ = 0, write_ = 0;
    bool stopped_ = false;
};

void BM_StdMutexConditionPingPong(benchmark::State &state)
{
    const std::size_t capacity = static_cast<std::size_t>(state.range(0));
    StdQueue ping(capacity), pong(capacity);
    std::thread peer([&] {
        while (auto item = ping.Pop()) pong.Push(*item);
    });
    std::uintptr_t n = 1;
    for (auto _ : state) {
        ping.Push(reinterpret_cast<void *>(n++));
        auto item = pong.Pop();
        benchmark::DoNotOptimize(item);
    }
    ping.Stop();
    peer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdMutexConditionPingPong)->Arg(1)->Arg(64)->UseRealTime();

} // namespace
