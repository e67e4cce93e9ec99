// A test allocator that keeps a ledger of every block: it counts requests, can refuse the
// k-th one (or all from the k-th on), honours a settable maxSize, and checks that every block
// comes back exactly once with the size it was asked for. Use it for every constructor and
// every growing operation: on refusal the result is null/false, the object is as it was, and
// the ledger shows nothing outstanding once the object is destructed. Any thread may allocate
// and give back through it (thread pools free their jobs on worker threads).
#ifndef ZEL_TESTS_LEDGER_ALLOCATOR_H
#define ZEL_TESTS_LEDGER_ALLOCATOR_H

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>

#include "Os/ZelAllocator.h"

class ZelLedgerAllocator {
public:
    ZelLedgerAllocator();
    ~ZelLedgerAllocator(); // reports (as a test failure) blocks still outstanding
    ZelLedgerAllocator(const ZelLedgerAllocator &) = delete;
    ZelLedgerAllocator &operator=(const ZelLedgerAllocator &) = delete;

    // The record to hand to the code under test.
    ZelAllocator *get() { return &record_.base; }
    operator ZelAllocator *() { return get(); }

    void setMaxSize(ZelSizeT maxSize) { record_.base.maxSize = maxSize; }
    // Refuse the k-th request from now on (1 = the next one); 0 refuses nothing.
    void refuseNth(std::size_t k, bool andAllAfter = false);
    void refuseAll() { refuseNth(1, true); }
    void refuseNone() { refuseNth(0); }

    std::size_t requests() const { return Locked(requests_); }        // allocate calls, refused ones included
    std::size_t refusals() const { return Locked(refusals_); }
    std::size_t allocations() const { return Locked(allocations_); }  // blocks handed out
    std::size_t deallocations() const { return Locked(deallocations_); }
    std::size_t outstanding() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_.size();
    }
    std::size_t outstandingBytes() const;
    std::size_t lastRequestSize() const { return Locked(lastRequestSize_); }
    std::size_t largestRequest() const { return Locked(largestRequest_); }
    bool owns(const void *p) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_.count(p) != 0;
    }
    void resetCounters();

private:
    struct Record {
        ZelAllocator base;
        ZelLedgerAllocator *self;
    };
    static void *Allocate(ZelAllocator *a, ZelSizeT size);
    static void Deallocate(ZelAllocator *a, void *p, ZelSizeT size);
    std::size_t Locked(const std::size_t &counter) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return counter;
    }

    mutable std::mutex mutex_; // guards everything below

    Record record_;
    std::map<const void *, std::size_t> blocks_;
    std::size_t requests_ = 0, refusals_ = 0, allocations_ = 0, deallocations_ = 0;
    std::size_t refuseAt_ = 0; // absolute request number to refuse, 0 = none
    bool refuseAfter_ = false;
    std::size_t lastRequestSize_ = 0;
    std::size_t largestRequest_ = 0;
};

// Runs `attempt` with the k-th allocation refused, for k = 1, 2, ... until an attempt makes no
// more than k-1 requests (the operation then ran to the end without meeting the refusal).
// `attempt` gets a fresh ledger and the k; it must leave nothing outstanding when it returns
// (the ledger's destructor checks). Returns the number of refusing rounds that ran.
std::size_t ZelForEachRefusal(const std::function<void(ZelLedgerAllocator &ledger)> &attempt, std::size_t limit = 10000);

#endif
