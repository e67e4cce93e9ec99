// A setter of a generated type run on a handle that shares its record, with each allocation
// refused in turn: a refused setter must leave the handle sharing the record it shared (the
// type's private copy, made before a group's copy was refused, is given up again) and hold
// nothing more; a setter that succeeds leaves the other handle the record's only user.
#ifndef ZEL_TESTS_SHARING_REFUSAL_H
#define ZEL_TESTS_SHARING_REFUSAL_H

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "Os/ZelSharedPtr.h"
#include "common/ZelLedgerAllocator.h"

namespace zeltest {

// `construct` builds a value on the allocator (false when it could not); `set` is the setter
// under test on a second handle of that value. Returns how many refusals came after the type's
// record (with its count) was made, the case where the setter has something to give up.
template <class T>
std::size_t RefusedSettersKeepTheSharing(const std::function<bool(T *, ZelAllocator *)> &construct,
                                         const std::function<bool(T *)> &set, void (*destruct)(T *))
{
    std::size_t afterTheTypeCopy = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        T value;
        if (!construct(&value, ledger)) return;
        T copy = value;
        ZelSharedPtrConstructCopy(&copy.sp, &value.sp);
        const void *shared = value.sp.object;
        const std::size_t held = ledger.outstanding();
        const std::size_t requests = ledger.requests();
        if (!set(&copy)) {
            // The type's record, which holds its count, is the setter's first request.
            if (ledger.requests() > requests + 1) ++afterTheTypeCopy;
            EXPECT_EQ(copy.sp.object, shared);
            EXPECT_EQ(ZelSharedPtrGetUseCount(&value.sp), 2);
            EXPECT_EQ(ledger.outstanding(), held);
        } else {
            EXPECT_NE(copy.sp.object, shared);
            EXPECT_EQ(ZelSharedPtrGetUseCount(&value.sp), 1);
        }
        destruct(&copy);
        destruct(&value);
    });
    return afterTheTypeCopy;
}

} // namespace zeltest

#endif
