// One ABA record used from all its threads at once, as a client media session does: send paths
// drawing session sequence numbers and reading the round-trip time, the RTCP thread handing in
// feedback, and a receive thread measuring packets whose feedback callback runs outside the lock.
// Every number is drawn exactly once, and ThreadSanitizer sees every member under the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "MediaPayload/ZelAba.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "Os/ZelTime.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"

namespace abathreads_test {

std::atomic<int> gFeedbacks{0};

void OnFeedback(void *owner, ZelUint32, ZelUint32, ZelUint32, ZelUint32, ZelUint32, ZelInt32, ZelUint32, ZelInt32)
{
    // Outside the record's lock: reading it again from here takes the lock afresh.
    (void)ZelAbaGetRoundTripTime(static_cast<ZelAba *>(owner));
    gFeedbacks.fetch_add(1, std::memory_order_relaxed);
}

TEST(ThreadsAba, SendPathsFeedbackAndReceiverShareOneRecord)
{
    ASSERT_TRUE(ZelMediaPayloadInitialize());
    constexpr int kSenders = 3, kDraws = 4000, kFeedback = 400, kPackets = 3000;
    ZelLedgerAllocator ledger;
    ZelAba aba;
    ASSERT_NE(ZelAbaConstruct(&aba, &OnFeedback, "threads", &aba, ledger), nullptr);
    zeltest::Gate start;
    std::vector<std::vector<ZelUint32>> drawn(kSenders);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSenders; ++i)
        threads.emplace_back([&, i] {
            ASSERT_TRUE(start.Wait());
            for (int n = 0; n < kDraws; ++n) {
                EXPECT_LT(ZelAbaGetRoundTripTime(&aba), 0x1000000u);
                drawn[i].push_back(ZelAbaNextSessionSequence(&aba));
            }
        });
    threads.emplace_back([&] {
        ASSERT_TRUE(start.Wait());
        for (int n = 0; n < kFeedback; ++n) {
            ZelRtcpPsfbAfbAbafb fb;
            const ZelUint32 nowUs = ZelUint32(ZelTimeGetCurrentMonotonicTime() / 1000);
            ZelRtcpPsfbAfbAbafbConstruct(&fb, 1, nowUs - 30000, 10000, 500000, 0, 400000, 30000, 100000);
            EXPECT_TRUE(ZelAbaFeedbackReceived(&aba, &fb));
        }
    });
    threads.emplace_back([&] {
        ASSERT_TRUE(start.Wait());
        for (ZelUint32 sequence = 1; sequence <= kPackets; ++sequence) {
            const ZelTime now = ZelTimeGetCurrentMonotonicTime();
            const ZelAbaTfrc tfrc = {20000, ZelUint32(now / 1000)};
            ZelAbaRtpPacketReceived(&aba, &tfrc, sequence % 50 == 0 ? nullptr : &sequence, now, 2000000, ZEL_DELAY_DIFF_TRACKER_NoTime, 1, 1);
        }
    });
    start.Open();
    for (auto &t : threads) t.join();

    std::vector<ZelUint32> all;
    for (const auto &d : drawn) all.insert(all.end(), d.begin(), d.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), std::size_t(kSenders * kDraws));
    for (std::size_t n = 0; n < all.size(); ++n) ASSERT_EQ(all[n], ZelUint32(n + 1));
    for (const auto &d : drawn) EXPECT_TRUE(std::is_sorted(d.begin(), d.end())); // each thread sees them rise
    EXPECT_EQ(aba.sessionSequence, ZelUint32(kSenders * kDraws));
    EXPECT_GT(aba.roundTripTime, 0u);
    ZelAbaDestruct(&aba);
    EXPECT_EQ(ledger.outstanding(), 0u);
    ZelMediaPayloadUninitialize();
}

} // namespace abathreads_test
