/*
 * Serves test code from malloc while recording the size of each live block, so that leaks, unknown
 * frees and wrong sizes become test failures. Requests come in through a C allocator record that
 * leads back to its owning object, whose mutex guards the block map and the counters. A refusal is
 * armed by request number and checked on each allocation. The sweep at the end uses this to fail
 * an operation at its first request, then its second, and so on.
 */
#include "common/ZelLedgerAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>

ZelLedgerAllocator::ZelLedgerAllocator()
{
    ZelAllocatorConstruct(&record_.base, Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr);
    record_.self = this;
}

ZelLedgerAllocator::~ZelLedgerAllocator()
{
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(blocks_.size(), 0u) << "blocks not given back to the ledger allocator";
    for (auto &b : blocks_) std::free(const_cast<void *>(b.first));
}

void ZelLedgerAllocator::refuseNth(std::size_t k, bool andAllAfter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted from now: after 5 requests, k = 2 refuses request 7. Zero disarms, as request
    // numbers start at 1.
    refuseAt_ = k == 0 ? 0 : requests_ + k;
    refuseAfter_ = andAllAfter;
}

std::size_t ZelLedgerAllocator::outstandingBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (auto &b : blocks_) n += b.second;
    return n;
}

void ZelLedgerAllocator::resetCounters()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Blocks still out stay in the ledger, so they must still be given back.
    requests_ = refusals_ = allocations_ = deallocations_ = largestRequest_ = 0;
    refuseAt_ = 0;
    refuseAfter_ = false;
}

void *ZelLedgerAllocator::Allocate(ZelAllocator *a, ZelSizeT size)
{
    // The cast holds only while base is the first member of Record.
    ZelLedgerAllocator *self = reinterpret_cast<Record *>(a)->self;
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->requests_;
    self->lastRequestSize_ = size;
    if (size > self->largestRequest_) self->largestRequest_ = size;
    if (self->refuseAt_ != 0 &&
        (self->requests_ == self->refuseAt_ || (self->refuseAfter_ && self->requests_ > self->refuseAt_))) {
        // A refused request counts in requests_ but not in allocations_.
        ++self->refusals_;
        return nullptr;
    }
    // Never hand out a zero-sized block: distinct addresses keep the ledger exact.
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) return nullptr;
    self->blocks_[p] = size;
    ++self->allocations_;
    return p;
}

void ZelLedgerAllocator::Deallocate(ZelAllocator *a, void *p, ZelSizeT size)
{
    ZelLedgerAllocator *self = reinterpret_cast<Record *>(a)->self;
    std::lock_guard<std::mutex> lock(self->mutex_);
    auto it = self->blocks_.find(p);
    if (it == self->blocks_.end()) {
        ADD_FAILURE() << "deallocate of a block the ledger did not hand out (or freed twice): " << p;
        return;
    }
    // A zero-sized request is recorded as 0, so it must come back as 0 although one byte was
    // allocated.
    EXPECT_EQ(it->second, size) << "block given back with another size than was asked for";
    self->blocks_.erase(it);
    ++self->deallocations_;
    std::free(p);
}

std::size_t ZelForEachRefusal(const std::function<void(ZelLedgerAllocator &ledger)> &attempt, std::size_t limit)
{
    for (std::size_t k = 1; k <= limit; ++k) {
        ZelLedgerAllocator ledger;
        ledger.refuseNth(k);
        attempt(ledger);
        // No refusal means fewer than k requests: an attempt making three is refused in rounds 1
        // to 3, passes round 4, and 3 is returned. The ledger dies with each round, so a refused
        // attempt must also give back its blocks.
        if (ledger.refusals() == 0) return k - 1;
    }
    ADD_FAILURE() << "operation still refused after " << limit << " rounds";
    return limit;
}
