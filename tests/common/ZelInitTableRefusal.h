// Brings a layer up through its module table with one entry refused, for every entry in turn, so
// that a test can check what each failed initialisation left behind.
#ifndef ZEL_TESTS_INIT_TABLE_REFUSAL_H
#define ZEL_TESTS_INIT_TABLE_REFUSAL_H

#include <gtest/gtest.h>

#include <functional>

#include "Os/ZelInitTableProbe.h"

namespace zeltest {

// Initialises with the n-th entry that comes up refused (counting every probed table, nested ones
// included), for n = 1, 2, ... until the layer comes up without meeting the refusal; that last
// initialisation is undone. After each refused one, afterRefusal(n) looks at what is left.
// Returns the number of refusals; a test failure when the layer never comes up.
inline int ForEachRefusedEntry(ZelBool (*initialize)(void), void (*uninitialize)(void),
                               const std::function<void(int n)> &afterRefusal, int limit = 1000)
{
    struct Refusal {
        int refuse;
        int seen = 0;
        static bool Probe(const ZelInitTableEntry &, bool up, void *data)
        {
            auto *self = static_cast<Refusal *>(data);
            return !up || ++self->seen != self->refuse;
        }
    };
    for (int n = 1; n <= limit; ++n) {
        Refusal refusal{n};
        zel::inittable::SetProbe(&Refusal::Probe, &refusal);
        const bool up = initialize();
        zel::inittable::SetProbe(nullptr, nullptr);
        if (up) {
            EXPECT_LT(refusal.seen, n) << "the layer came up over its refused entry " << n;
            uninitialize();
            return n - 1;
        }
        afterRefusal(n);
    }
    ADD_FAILURE() << "the layer did not come up within " << limit << " entries";
    return limit;
}

} // namespace zeltest

#endif
