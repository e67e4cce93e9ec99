// Brings a layer up through its module table with one entry refused, for every entry in turn, so
// that a test can check what each failed initialisation left behind.
#ifndef ZEL_TESTS_INIT_TABLE_REFUSAL_H
#define ZEL_TESTS_INIT_TABLE_REFUSAL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Os/ZelAllocator.h"
#include "Os/ZelMemory.h"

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

// Takes a layer that earlier tests of the same program left up down for the scope of a test that
// counts it up and down from the bottom, and brings it up as often again at the scope's end. The
// layer is down when an initialisation runs its table's entries (one that only counts up runs
// none): that initialisation is undone at once.
class LayerDownForTheTest {
public:
    LayerDownForTheTest(ZelBool (*initialize)(void), void (*uninitialize)(void)) : initialize_(initialize)
    {
        for (;;) {
            int seen = 0;
            zel::inittable::SetProbe(
                [](const ZelInitTableEntry &, bool, void *data) {
                    ++*static_cast<int *>(data);
                    return true;
                },
                &seen);
            const bool up = initialize();
            zel::inittable::SetProbe(nullptr, nullptr);
            if (!up) {
                ADD_FAILURE() << "the layer does not come up";
                return;
            }
            uninitialize();
            if (seen != 0) return;
            // It was up already: one of the counts that earlier tests left.
            uninitialize();
            ++held_;
        }
    }
    ~LayerDownForTheTest()
    {
        for (int i = 0; i < held_; ++i) EXPECT_TRUE(initialize_());
    }
    LayerDownForTheTest(const LayerDownForTheTest &) = delete;
    LayerDownForTheTest &operator=(const LayerDownForTheTest &) = delete;
    int held() const { return held_; }

private:
    ZelBool (*initialize_)(void);
    int held_ = 0;
};

// Watches a layer come up and go down through its module table: Check (the test's own) looks at
// what stands when each module initialises and adds to `failures`; `down` keeps the order in which
// the modules went down.
struct InitWatch {
    std::vector<std::string> failures;
    std::vector<void (*)(void)> down;

    virtual ~InitWatch() = default;
    virtual void Check(ZelBool (*initialize)(void)) = 0;

    // Brings the layer up and down again under the watch; false when it did not come up.
    bool Run(ZelBool (*initialize)(void), void (*uninitialize)(void))
    {
        zel::inittable::SetProbe(&Probe, this);
        const bool up = initialize();
        if (up) uninitialize();
        zel::inittable::SetProbe(nullptr, nullptr);
        return up;
    }
    // Each pair (what goes down first, what it stands on) went down in that order.
    void ExpectDownBefore(const std::vector<std::pair<void (*)(void), void (*)(void)>> &pairs) const
    {
        for (const auto &[first, then] : pairs) {
            const long a = DownAt(first), b = DownAt(then);
            EXPECT_NE(a, -1);
            EXPECT_LT(a, b) << "down at " << a << " and " << b;
        }
    }
    static bool DefaultAllocatorServes()
    {
        ZelAllocator *heap = ZelAllocatorGetDefault();
        if (heap == nullptr || heap->allocate == nullptr) return false;
        void *block = ZelAllocatorAllocate(heap, 16);
        if (block == nullptr) return false;
        ZelAllocatorDeallocate(heap, block, 16);
        return true;
    }

private:
    static bool Probe(const ZelInitTableEntry &entry, bool up, void *data)
    {
        auto *self = static_cast<InitWatch *>(data);
        if (up)
            self->Check(entry.initialize);
        else
            self->down.push_back(entry.uninitialize);
        return true;
    }
    // Where the module went down in the watched order; -1 when it did not.
    long DownAt(void (*uninitialize)(void)) const
    {
        const auto at = std::find(down.begin(), down.end(), uninitialize);
        return at == down.end() ? -1 : at - down.begin();
    }
};

} // namespace zeltest

#endif
