// The map from thread ids to strings: one entry per thread, found from that thread, cleared
// whole, and every insert giving back what it took when an allocation is refused.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Utils/ZelUnorderedThreadIdStringMap.h"
#include "common/ZelLedgerAllocator.h"

namespace {

TEST(ZelUnorderedThreadIdString, NamesThreadsByTheirIds)
{
    ZelLedgerAllocator ledger;
    ZelUnordered_ZelThreadId__ZelString map;
    ASSERT_NE(ZelUnordered_ZelThreadId__ZelStringConstruct(&map, ZelUnorderedThreadIdHash, 0, ledger, ledger), nullptr);
    // The calling thread's id goes in first, so index 0 pairs with "main" below.
    std::vector<ZelThreadId> ids(1, ZelThreadIdGetCurrent());
    for (int i = 0; i < 4; ++i) {
        std::thread t([&] { ids.push_back(ZelThreadIdGetCurrent()); });
        // Joined before the next thread starts, so the push_backs into ids never overlap.
        t.join();
    }
    const char *names[] = {"main", "capture", "playback", "mixer", "network"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ZelPair_ZelThreadId__ZelString pair;
        pair.first = ids[i];
        ZelStringConstructCStr(&pair.second, names[i], ledger);
        const auto r = ZelUnordered_ZelThreadId__ZelStringInsert(&map, &pair);
        // Ids of finished threads may be reused: a repeated id keeps its first name.
        EXPECT_NE(r.iterator.node, nullptr);
        // The node holds its own copy, so the pair's string is released whether or not the insert
        // added a node.
        ZelStringDestruct(&pair.second);
    }
    const ZelThreadId self = ZelThreadIdGetCurrent();
    auto it = ZelUnordered_ZelThreadId__ZelStringFind(&map, &self);
    ASSERT_NE(it.node, ZelUnordered_ZelThreadId__ZelStringEnd(&map).node);
    // The calling thread is alive throughout, so no worker can have been given its id and "main"
    // stays its name.
    EXPECT_STREQ(ZelStringCStr(&ZelUnorderedMapIteratorContentOf(ZelThreadId, ZelString)(&it)->second), "main");

    ZelPair_ZelThreadId__ZelString again;
    again.first = self;
    ZelStringConstructCStr(&again.second, "other", ledger);
    const auto r = ZelUnordered_ZelThreadId__ZelStringInsert(&map, &again);
    // The key is already present, so no second entry is made; the caller still owns again.second
    // and destructs it.
    EXPECT_FALSE(r.inserted);
    ZelStringDestruct(&again.second);

    ZelUnordered_ZelThreadId__ZelStringClear(&map);
    EXPECT_EQ(map.size, 0u);
    EXPECT_EQ(ZelUnordered_ZelThreadId__ZelStringFind(&map, &self).node, ZelUnordered_ZelThreadId__ZelStringEnd(&map).node);
    ZelUnordered_ZelThreadId__ZelStringDestruct(&map);

    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelUnordered_ZelThreadId__ZelString m;
        // Without its buckets there is no map to destruct, so this round ends here.
        if (ZelUnordered_ZelThreadId__ZelStringConstruct(&m, ZelUnorderedThreadIdHash, 0, l, l) == nullptr) return;
        ZelPair_ZelThreadId__ZelString p;
        p.first = self;
        // The text is long so that both this string and the node's copy of it ask the allocator,
        // giving a refusal more places to strike.
        if (ZelStringConstructCStr(&p.second, "a name long enough to need a block", l) != nullptr) {
            const auto res = ZelUnordered_ZelThreadId__ZelStringInsert(&m, &p);
            // The map starts empty, so inserted can be false here only through a refusal, and the
            // size must then still be 0.
            EXPECT_EQ(m.size, res.inserted ? 1u : 0u);
            ZelStringDestruct(&p.second);
        }
        // Reached also when the string could not be built; the map is then still empty but owns
        // its buckets.
        ZelUnordered_ZelThreadId__ZelStringDestruct(&m);
    });
}

} // namespace
