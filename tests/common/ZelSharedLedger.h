// A ledger allocator that several threads may use at once (timer threads, engine threads and the
// test thread allocate and free concurrently): every request goes to a ZelLedgerAllocator under
// one lock. It keeps its own ledger, or wraps one that the caller owns (for example the one a
// ZelForEachRefusal round hands out, so that refusals count as usual).
#ifndef ZEL_TESTS_SHARED_LEDGER_H
#define ZEL_TESTS_SHARED_LEDGER_H

#include <cstddef>
#include <mutex>

#include "Os/ZelAllocator.h"
#include "common/ZelLedgerAllocator.h"

class ZelSharedLedger {
public:
    ZelSharedLedger() : ZelSharedLedger(own_) {}
    explicit ZelSharedLedger(ZelLedgerAllocator &inner) : inner_(&inner)
    {
        ZelAllocatorConstruct(&record_.base, Allocate, Deallocate, inner.get()->maxSize, nullptr);
        record_.self = this;
    }
    ZelSharedLedger(const ZelSharedLedger &) = delete;
    ZelSharedLedger &operator=(const ZelSharedLedger &) = delete;

    operator ZelAllocator *() { return &record_.base; }
    std::size_t outstanding()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return inner_->outstanding();
    }

private:
    struct Record {
        ZelAllocator base;
        ZelSharedLedger *self;
    };
    static void *Allocate(ZelAllocator *a, ZelSizeT n)
    {
        ZelSharedLedger *self = reinterpret_cast<Record *>(a)->self;
        std::lock_guard<std::mutex> lock(self->mutex_);
        return ZelAllocatorAllocate(self->inner_->get(), n);
    }
    static void Deallocate(ZelAllocator *a, void *p, ZelSizeT n)
    {
        ZelSharedLedger *self = reinterpret_cast<Record *>(a)->self;
        std::lock_guard<std::mutex> lock(self->mutex_);
        ZelAllocatorDeallocate(self->inner_->get(), p, n);
    }
    ZelLedgerAllocator own_;
    ZelLedgerAllocator *inner_;
    Record record_;
    std::mutex mutex_;
};

#endif
