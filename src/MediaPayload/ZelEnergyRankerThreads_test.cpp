// Candidates of one energy ranker updated from their own threads at once (the audio threads of
// senders and receivers): the ranked list stays consistent, and removal and destruction meet
// running updates safely.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "MediaPayload/ZelEnergyRanker.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"

namespace energyrankerthreads_test {

TEST(ThreadsEnergyRanker, ConcurrentUpdatesKeepConsecutiveRanks)
{
    ASSERT_TRUE(ZelMediaPayloadInitialize());
    constexpr int kCandidates = 6, kUpdates = 3000;
    ZelLedgerAllocator ledger;
    ZelEnergyRanker ranker;
    ASSERT_NE(ZelEnergyRankerConstruct(&ranker, ledger), nullptr);
    std::vector<ZelEnergyRankerCandidate> candidates(kCandidates);
    for (auto &c : candidates) ASSERT_NE(ZelEnergyRankerCandidateConstruct(&c, &ranker, ledger), nullptr);
    zeltest::Gate start;
    std::vector<std::thread> threads;
    for (int i = 0; i < kCandidates; ++i)
        threads.emplace_back([&, i] {
            ASSERT_TRUE(start.Wait());
            for (int n = 0; n < kUpdates; ++n) {
                const ZelInt8 energy = ZelInt8(-((n * 7 + i * 13) % 90));
                ZelEnergyRankerUpdateCandidate(&candidates[i], energy, (n + i) % 5 != 0, nullptr);
            }
            // Half of them leave while the others still talk.
            if (i % 2 == 0) ZelEnergyRankerRemoveCandidate(&ranker, &candidates[i]);
        });
    start.Open();
    for (auto &t : threads) t.join();

    int listed = 0;
    for (ZelEnergyRankerNode *n = ranker.first; n != nullptr; n = n->next) {
        EXPECT_EQ(n->candidate->rank, ++listed);
        EXPECT_EQ(n->candidate->node, n);
        if (n->next != nullptr) {
            EXPECT_EQ(n->next->previous, n);
        } else {
            EXPECT_EQ(ranker.last, n);
        }
    }
    EXPECT_LE(listed, 3);
    EXPECT_EQ(ledger.outstanding(), std::size_t(listed));
    for (auto &c : candidates) ZelEnergyRankerCandidateDestruct(&c);
    EXPECT_EQ(ranker.first, nullptr);
    ZelEnergyRankerDestruct(&ranker);
    ZelMediaPayloadUninitialize();
}

} // namespace energyrankerthreads_test
