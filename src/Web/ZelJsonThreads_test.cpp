// One parsed tree read from several threads at once (a configuration or report shared by the
// threads that look members up): reading hands members out, which the tree notes, and that note
// is made without a race; the tree then goes whole, its members' blocks with it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Web/ZelJson.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"

namespace jsonthreads_test {

TEST(ThreadsJson, ReadersOnSeveralThreadsShareOneParsedTree)
{
    constexpr int kReaders = 4, kRounds = 200, kItems = 50;
    std::string text = "{\"items\":[";
    for (int i = 0; i < kItems; ++i)
        text += (i != 0 ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + ",\"name\":\"n\\u00e9" + std::to_string(i) + "\"}";
    text += "],\"count\":" + std::to_string(kItems) + "}";
    ZelLedgerAllocator ledger;
    ZelJson j;
    ASSERT_NE(ZelJsonConstruct(&j, text.c_str(), ledger), nullptr);
    zeltest::Gate start;
    std::vector<int> sums(kReaders, 0);
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&, r] {
            ASSERT_TRUE(start.Wait());
            for (int n = 0; n < kRounds; ++n) {
                const ZelJson *items = ZelJsonObjectGetMember(&j, "items");
                for (ZelSizeT k = 0; k < ZelJsonArrayGetSize(items); ++k) {
                    const ZelJson *item = ZelJsonArrayAt(items, k);
                    sums[r] += static_cast<int>(ZelJsonGetNumber(ZelJsonObjectGetMember(item, "id")));
                    sums[r] += static_cast<int>(ZelStringLength(ZelJsonGetString(ZelJsonObjectGetMember(item, "name"))));
                }
            }
        });
    start.Open();
    for (auto &t : threads) t.join();
    // Each round: the ids 0..49 and the names' lengths (3 bytes and the digits).
    int expect = 0;
    for (int i = 0; i < kItems; ++i) expect += i + 3 + static_cast<int>(std::to_string(i).size());
    for (int r = 0; r < kReaders; ++r) EXPECT_EQ(sums[r], expect * kRounds) << r;
    ZelJsonDestruct(&j);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

} // namespace jsonthreads_test
