// The energy ranker: ranks by loudness and voice activity, timeouts on the virtual clock,
// removal, the log records of the updated candidate only, and refused list nodes.
#include "MediaPayload/ZelEnergyRanker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace energyranker_test {

constexpr ZelTime kMs = 1000000;

class RankerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelMediaPayloadInitialize());
        ASSERT_NE(ZelEnergyRankerConstruct(&ranker, ledger), nullptr);
    }
    void TearDown() override
    {
        for (auto &c : candidates) ZelEnergyRankerCandidateDestruct(c.get());
        ZelEnergyRankerDestruct(&ranker);
        ZelMediaPayloadUninitialize();
    }
    ZelEnergyRankerCandidate *Add(const char *name)
    {
        candidates.push_back(std::make_unique<ZelEnergyRankerCandidate>());
        ZelEnergyRankerCandidate *c = candidates.back().get();
        EXPECT_NE(ZelEnergyRankerCandidateConstruct(c, &ranker, names), nullptr);
        EXPECT_TRUE(ZelEnergyRankerCandidateSetName(c, name));
        return c;
    }
    bool Update(ZelEnergyRankerCandidate *c, ZelInt8 energy, bool voice = true)
    {
        ZelBool changed = false;
        EXPECT_TRUE(ZelEnergyRankerUpdateCandidate(c, energy, voice, &changed));
        return changed;
    }
    std::vector<ZelInt> Ranks() const
    {
        std::vector<ZelInt> r;
        for (const auto &c : candidates) r.push_back(c->rank);
        return r;
    }
    zeltest::VirtualClock clock;
    ZelLedgerAllocator ledger; // the ranker's list nodes
    ZelLedgerAllocator names;  // the candidates' names
    ZelEnergyRanker ranker;
    std::vector<std::unique_ptr<ZelEnergyRankerCandidate>> candidates;
};

TEST_F(RankerTest, LoudestActiveCandidatesHoldTheThreeRanks)
{
    ZelEnergyRankerCandidate *a = Add("a"), *b = Add("b"), *c = Add("c");
    EXPECT_TRUE(Update(a, -20));
    EXPECT_TRUE(Update(b, -30));
    EXPECT_TRUE(Update(c, -40));
    EXPECT_EQ(Ranks(), (std::vector<ZelInt>{1, 2, 3}));

    ZelLogCapture capture("DEBUG@ZelEnergyRanker");
    ZelEnergyRankerCandidate *d = Add("d");
    EXPECT_TRUE(Update(d, -25));
    EXPECT_EQ(Ranks(), (std::vector<ZelInt>{1, 3, -1, 2}));
    // Only the updated candidate logs.
    ASSERT_EQ(capture.records.size(), 1u);
    const std::string message = capture.records[0].message;
    EXPECT_EQ(message.rfind("Updating candidate d in ranker 0x", 0), 0u) << message;
    EXPECT_NE(message.find(" to rank 2 with energy -25(dBFS) "), std::string::npos) << message;
    EXPECT_EQ(ledger.outstanding(), 3u); // one node per ranked candidate

    // An unchanged rank logs nothing and reports no change.
    EXPECT_FALSE(Update(d, -26));
    EXPECT_EQ(capture.records.size(), 1u);
    // The unranked candidate climbs back when it is loudest; ties go to the updating candidate.
    EXPECT_TRUE(Update(c, -20));
    EXPECT_EQ(Ranks(), (std::vector<ZelInt>{2, -1, 1, 3}));
    EXPECT_TRUE(Update(b, -26));
    EXPECT_EQ(Ranks(), (std::vector<ZelInt>{2, 3, 1, -1}));
}

TEST_F(RankerTest, RankingRules)
{
    // Each case: the candidates' updates in order (name index, energy, flag, ms to wait before),
    // then the ranks expected.
    struct Step {
        int who;
        ZelInt8 energy;
        bool voice;
        ZelTime waitMs;
    };
    const struct {
        const char *name;
        std::vector<Step> steps;
        std::vector<ZelInt> ranks;
    } cases[] = {
        {"0 dBFS ahead of -1 dBFS", {{0, -1, true, 0}, {1, 0, true, 0}}, {2, 1}},
        {"a flag that never changes counts as active", {{0, -10, true, 0}, {1, -5, false, 0}}, {2, 1}},
        {"once the flag varied, silence ranks behind activity",
         {{1, -5, true, 0}, {0, -40, true, 0}, {1, -5, false, 0}, {0, -40, true, 0}},
         {1, 2}},
        {"silent candidates compare by energy", {{0, -10, false, 0}, {0, -10, true, 0}, {0, -10, false, 0},
                                                 {1, -9, false, 0}, {1, -9, true, 0}, {1, -9, false, 0}},
         {2, 1}},
        {"rank 1 keeps its rank when it updates, even silent",
         {{0, -10, true, 0}, {0, -10, false, 0}, {0, -90, true, 0}, {0, -90, false, 0}, {1, -50, true, 0}},
         {2, 1}},
        {"a candidate silent for more than 0.5 s is passed", {{0, -5, true, 0}, {1, -60, true, 501}}, {2, 1}},
        {"0.5 s exactly is no timeout", {{0, -5, true, 0}, {1, -60, true, 500}}, {1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (auto &cand : candidates) ZelEnergyRankerCandidateDestruct(cand.get());
        candidates.clear();
        Add("x");
        Add("y");
        for (const Step &s : c.steps) {
            clock.Advance(s.waitMs * kMs);
            Update(candidates[s.who].get(), s.energy, s.voice);
        }
        EXPECT_EQ(Ranks(), c.ranks);
    }
}

TEST_F(RankerTest, TimeoutIsLoggedForThePassedCandidate)
{
    ZelEnergyRankerCandidate *a = Add("quiet-one"), *b = Add("b");
    Update(a, -5);
    clock.Advance(600 * kMs);
    ZelLogCapture capture("DEBUG@ZelEnergyRanker");
    Update(b, -70);
    EXPECT_EQ(capture.Count("Timeout for candidate quiet-one in ranker "), 1u);
    EXPECT_EQ(capture.Count(" and rank 1"), 1u);
    EXPECT_EQ(Ranks(), (std::vector<ZelInt>{2, 1}));
}

TEST_F(RankerTest, RemovingACandidateMovesThoseBehindItUp)
{
    ZelEnergyRankerCandidate *a = Add("a"), *b = Add("b"), *c = Add("c");
    Update(a, -10);
    Update(b, -20);
    Update(c, -30);
    ZelLogCapture capture("DEBUG@ZelEnergyRanker");
    ZelEnergyRankerRemoveCandidate(&ranker, a);
    EXPECT_EQ(Ranks(), (std::vector<ZelInt>{1, 1, 2})); // a keeps its rank member, b and c move up
    EXPECT_EQ(a->node, nullptr);
    EXPECT_EQ(capture.Count("Removing candidate a in ranker "), 1u);
    EXPECT_EQ(capture.Count(" with energy -10 and rank 1"), 1u);
    EXPECT_EQ(ledger.outstanding(), 2u);

    // Destroying a listed candidate takes it out; destroying the ranker unranks the rest.
    ZelEnergyRankerCandidateDestruct(b);
    candidates.erase(candidates.begin() + 1);
    EXPECT_EQ(c->rank, 1);
    ZelEnergyRankerDestruct(&ranker);
    EXPECT_EQ(c->rank, -1);
    EXPECT_EQ(c->ranker, nullptr);
    EXPECT_EQ(ledger.outstanding(), 0u);
    EXPECT_TRUE(Update(c, -1) == false); // no ranker: nothing to rank against
    ASSERT_NE(ZelEnergyRankerConstruct(&ranker, ledger), nullptr); // for TearDown
}

TEST(ZelEnergyRanker, RefusedNodesLeaveCandidatesUnlistedAndNothingBehind)
{
    ASSERT_TRUE(ZelMediaPayloadInitialize());
    zeltest::VirtualClock clock;
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelEnergyRanker r;
        ASSERT_NE(ZelEnergyRankerConstruct(&r, l), nullptr);
        ZelEnergyRankerCandidate c[4];
        const ZelInt8 energies[4] = {-20, -30, -40, -25};
        for (int i = 0; i < 4; ++i) {
            ASSERT_NE(ZelEnergyRankerCandidateConstruct(&c[i], &r, l), nullptr);
            ZelEnergyRankerUpdateCandidate(&c[i], energies[i], true, nullptr);
            // Without a node the candidate stays unranked and nobody moves; the listed ones keep
            // consecutive ranks.
            int listed = 0;
            for (ZelEnergyRankerNode *n = r.first; n != nullptr; n = n->next) EXPECT_EQ(n->candidate->rank, ++listed);
            if (c[i].node == nullptr) { EXPECT_EQ(c[i].rank, -1); }
        }
        for (auto &cand : c) ZelEnergyRankerCandidateDestruct(&cand);
        ZelEnergyRankerDestruct(&r);
    });
    EXPECT_GE(rounds, 3u);
    ZelMediaPayloadUninitialize();
}

} // namespace energyranker_test
