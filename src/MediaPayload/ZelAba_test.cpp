// Bandwidth estimation: the algorithm's long-term average, congestion cuts and their limits,
// probing and recovery without congestion, the 0.5 s between decisions; the record's receiver
// role on the virtual clock (no feedback in the first second, feedback once per round-trip time
// or at once after a loss event), its sender role (round-trip time, feedback without an arrival
// difference, the remote rate), session sequence numbers, and construction under refusals.
#include "MediaPayload/ZelAba.h"

#include <gtest/gtest.h>

#include <vector>

#include "MediaPayload/ZelMediaPayload.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace aba_test {

constexpr ZelTime kMs = 1000000;
constexpr ZelTime kSec = 1000 * kMs;
constexpr ZelTime kT = 100 * kSec; // a sample time well after any earlier decision

class AbaAlgorithmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelMediaPayloadInitialize());
        ZelAbaAlgorithmConstruct(&a);
    }
    void TearDown() override
    {
        ZelAbaAlgorithmDestruct(&a);
        ZelMediaPayloadUninitialize();
    }
    ZelAbaAlgorithm a;
};

TEST_F(AbaAlgorithmTest, TheFirstCallsHalveIntoTheLongTermAverage)
{
    ZelUint32 out = 7;
    ZelAbaAlgorithmCalculateBandwidth(&a, 1000000, 1000000, "n", &out, nullptr, kT, 12 * kMs, 100 * kMs, 0);
    EXPECT_EQ(a.avgLongTermBandwidth, 500000u);
    ZelAbaAlgorithmReset(&a);
    ZelAbaAlgorithmCalculateBandwidth(&a, 400000, 1000000, "n", &out, nullptr, kT, 12 * kMs, 100 * kMs, 0);
    EXPECT_EQ(a.avgLongTermBandwidth, 250000u);
    EXPECT_EQ(out, 7u); // 12 ms is undecided: the out value is untouched
}

TEST_F(AbaAlgorithmTest, Decisions)
{
    struct Case {
        const char *name;
        ZelUint32 m, o;
        ZelInt64 dd, ad;
        ZelUint64 longTermBefore; // with the sample count at 0: halved with m
        bool decided;
        ZelUint32 result;
    } const cases[] = {
        {"congestion cut by 33 limited to 25", 2000000, 1000000, 30 * kMs, 100 * kMs, 0, true, 750000},
        {"congestion floor", 60000, 1000000, 30 * kMs, 100 * kMs, 0, true, 50000},
        {"congestion cut at least 5", 2000000, 1000000, 21 * kMs, 1000 * kMs, 0, true, 950000},
        {"undecided between 10 and 20 ms", 2000000, 1000000, 12 * kMs, 100 * kMs, 0, false, 0},
        {"undecided at -10 ms", 2000000, 1000000, -10 * kMs, 100 * kMs, 0, false, 0},
        {"probing", 1000000, 1000000, 0, 100 * kMs, 800000, true, 1100000},
        {"probing adds at most 200,000", 100000000, 100000000, 0, 100 * kMs, 100000000, true, 100200000},
        {"recovery", 400000, 500000, 0, 100 * kMs, 2200000, true, 700000},
        {"a decision stays below the unset value", 400000, 0xFFFFFFF0u, 0, 100 * kMs, 1ull << 40, true, ZEL_ABA_BandwidthUnset - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelAbaAlgorithmConstruct(&a);
        a.avgLongTermBandwidth = c.longTermBefore;
        ZelUint32 out = 0;
        EXPECT_EQ(ZelAbaAlgorithmCalculateBandwidth(&a, c.m, c.o, "n", &out, "sender", kT, c.dd, c.ad, 0), c.decided);
        EXPECT_EQ(out, c.result);
    }
}

TEST_F(AbaAlgorithmTest, HalfASecondBetweenDecisions)
{
    ZelLogCapture log("all");
    ZelUint32 out = 0;
    EXPECT_TRUE(ZelAbaAlgorithmCalculateBandwidth(&a, 2000000, 1000000, "n", &out, nullptr, kT, 30 * kMs, 100 * kMs, 0));
    EXPECT_EQ(log.Count("[n ]: Congestion : sample 1, avgDD 30 ms, measured BW 2000000 bps, old BW 1000000 bps, loss rate 0.000000: "
                        "new BW 750000 bps, bw lowered by 25 percent"),
              1u);
    // A second congestion within 0.5 s writes the out value but is not reported.
    out = 0;
    EXPECT_FALSE(ZelAbaAlgorithmCalculateBandwidth(&a, 600000, 750000, "n", &out, nullptr, kT + 500 * kMs, 30 * kMs, 100 * kMs, 0));
    EXPECT_EQ(out, 450000u);
    EXPECT_TRUE(ZelAbaAlgorithmCalculateBandwidth(&a, 600000, 750000, "n", &out, nullptr, kT + 501 * kMs, 30 * kMs, 100 * kMs, 0));
    // No congestion waits its 0.5 s too; a congestion right after it is reported at once.
    EXPECT_FALSE(ZelAbaAlgorithmCalculateBandwidth(&a, 600000, 750000, "n", &out, nullptr, kT + 900 * kMs, 0, 100 * kMs, 0));
    EXPECT_TRUE(ZelAbaAlgorithmCalculateBandwidth(&a, 600000, 750000, "n", &out, nullptr, kT + 1100 * kMs, 0, 100 * kMs, 0));
    EXPECT_TRUE(ZelAbaAlgorithmCalculateBandwidth(&a, 600000, 750000, "n", &out, nullptr, kT + 1101 * kMs, 30 * kMs, 100 * kMs,
                                                  0xFFFFFFFFu));
    EXPECT_EQ(log.Count("loss rate 0.999999"), 1u);
}

// The record on the virtual clock.
struct Feedback {
    ZelUint32 sendTime, measured, loss, receiverBandwidth;
    ZelInt32 delayDiff;
    ZelUint32 arrivalDiff;
};

class AbaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelMediaPayloadInitialize());
        ASSERT_NE(ZelAbaConstruct(&aba, &OnFeedback, "session", this, ledger), nullptr);
    }
    void TearDown() override
    {
        ZelAbaDestruct(&aba);
        ZelMediaPayloadUninitialize();
    }
    static void OnFeedback(void *owner, ZelUint32 sendTime, ZelUint32 zero, ZelUint32 measured, ZelUint32 loss, ZelUint32 bandwidth,
                           ZelInt32 delayDiff, ZelUint32 arrivalDiff, ZelInt32 version)
    {
        EXPECT_EQ(zero, 0u);
        EXPECT_EQ(version, 1);
        static_cast<AbaTest *>(owner)->feedback.push_back({sendTime, measured, loss, bandwidth, delayDiff, arrivalDiff});
    }
    // A video packet every 10 ms of the virtual clock, sent as it arrives; with a session
    // sequence number unless told otherwise.
    void Packets(int n, ZelUint32 rtt, bool withSequence = true, int skipEvery = 0)
    {
        for (int i = 0; i < n; ++i) {
            clock.Advance(10 * kMs);
            const ZelTime now = clock.Now();
            const ZelAbaTfrc tfrc = {rtt, static_cast<ZelUint32>(now / 1000)};
            ++sequence;
            if (skipEvery != 0 && sequence % skipEvery == 0) ++sequence;
            ZelAbaRtpPacketReceived(&aba, &tfrc, withSequence ? &sequence : nullptr, now, 2000000, ZEL_DELAY_DIFF_TRACKER_NoTime, 1, 1);
        }
    }
    zeltest::VirtualClock clock;
    ZelLedgerAllocator ledger;
    ZelAba aba;
    std::vector<Feedback> feedback;
    ZelUint32 sequence = 0;
};

TEST_F(AbaTest, ReceiverFeedsBackOncePerRoundTripTimeAfterItsFirstSecond)
{
    Packets(99, 50000, true, 7); // losses too: none reported in the first second
    EXPECT_TRUE(feedback.empty());
    EXPECT_TRUE(aba.warmup);
    Packets(2, 50000);
    EXPECT_FALSE(aba.warmup);
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback[0].measured, 2000000u);
    EXPECT_GT(feedback[0].loss, 0u);
    // Then one every 50 ms (the round-trip time), without session sequence numbers as well.
    feedback.clear();
    Packets(100, 50000, false);
    EXPECT_EQ(feedback.size(), 16u); // every sixth packet: 60 ms > 50 ms
    feedback.clear();
    Packets(100, 2000000, false); // a round-trip time of 2 s: every 0.5 s (every 51st packet)
    EXPECT_EQ(feedback.size(), 2u);
    // A new loss event feeds back at once.
    feedback.clear();
    Packets(5, 2000000, true, 2);
    EXPECT_GE(feedback.size(), 1u);
}

TEST_F(AbaTest, SenderTakesRoundTripTimeAndEstimate)
{
    ZelLogCapture log("all");
    ZelRtcpPsfbAfbAbafb fb;
    const ZelUint32 nowUs = static_cast<ZelUint32>(clock.Now() / 1000);
    // Sent 30 ms ago, held 10 ms by the receiver: 20 ms; no arrival difference: nothing else.
    ZelRtcpPsfbAfbAbafbConstruct(&fb, 1, nowUs - 30000, 10000, 500000, 0, 400000, 0, 0);
    EXPECT_TRUE(ZelAbaFeedbackReceived(&aba, &fb));
    EXPECT_EQ(ZelAbaGetRoundTripTime(&aba), 20000u);
    EXPECT_EQ(aba.senderBandwidth, 100000000u);
    EXPECT_EQ(log.Count("The average_arrival_difference is zero; not using the ABA feedback"), 1u);
    // Congestion reported: the sender cuts its estimate.
    clock.Advance(kSec);
    ZelRtcpPsfbAfbAbafbConstruct(&fb, 1, static_cast<ZelUint32>(clock.Now() / 1000) - 0x1000000, 0, 2000000, 0, 400000, 30000, 100000);
    EXPECT_TRUE(ZelAbaFeedbackReceived(&aba, &fb));
    EXPECT_EQ(ZelAbaGetRoundTripTime(&aba), 0u); // 2^24 us does not fit
    EXPECT_EQ(aba.senderBandwidth, 1500000u); // 25 % off min(100M, 2M)
    // The remote's rate when asked to take it; the old format's bandwidth as it is.
    aba.useRemoteRate = true;
    clock.Advance(kSec);
    EXPECT_TRUE(ZelAbaFeedbackReceived(&aba, &fb));
    EXPECT_EQ(aba.senderBandwidth, 400000u);
    ZelRtcpRtpfbAbafb old;
    ZelRtcpRtpfbAbafbConstruct(&old, 1, static_cast<ZelUint32>(clock.Now() / 1000) - 5000, 1000, 1, 0, 321000);
    EXPECT_TRUE(ZelAbaOldFeedbackReceived(&aba, &old));
    EXPECT_EQ(aba.senderBandwidth, 321000u);
    EXPECT_EQ(ZelAbaGetRoundTripTime(&aba), 4000u);
}

TEST_F(AbaTest, SessionSequenceNumbersWrapAndResetStartsOver)
{
    aba.sessionSequence = 0xFFFFFE;
    EXPECT_EQ(ZelAbaNextSessionSequence(&aba), 0xFFFFFFu);
    EXPECT_EQ(ZelAbaNextSessionSequence(&aba), 0u);
    Packets(150, 50000);
    EXPECT_FALSE(feedback.empty());
    EXPECT_TRUE(ZelAbaReset(&aba));
    EXPECT_TRUE(aba.warmup);
    EXPECT_EQ(aba.receiverBandwidth, ZEL_ABA_BandwidthUnset);
    EXPECT_EQ(ZelAbaNextSessionSequence(&aba), 1u);
    feedback.clear();
    Packets(50, 50000);
    EXPECT_TRUE(feedback.empty());
}

TEST(AbaConstructTest, RefusalsLeaveNothingBehind)
{
    ASSERT_TRUE(ZelMediaPayloadInitialize());
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAba aba;
        if (ZelAbaConstruct(&aba, nullptr, "a name longer than any small-string buffer would hold", nullptr, l) == nullptr) return;
        ZelAbaDestruct(&aba);
    });
    EXPECT_GE(rounds, 2u);
    ZelMediaPayloadUninitialize();
}

} // namespace aba_test
