/*
 * Checks the decaying traffic counters first on their own and then through the engine choice that
 * reads them. The counter tests pass made-up times, so their results are exact; the choice reads
 * the monotonic clock itself, so those tests stamp entries relative to the current time and need
 * the clock initialised first. A final test runs accounting and choosing in parallel and compares
 * the totals after the threads have ended.
 */
#include "Transport/ZelTransportEngines.h"

#include <gtest/gtest.h>

#include "Os/ZelTime.h"

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr ZelTime kSec = ZEL_NSECS_PER_SEC;

TEST(TransportEngineTraffic, DecayShiftsByWholePeriodsAndClearsFrom32)
{
    // The last member is how far lastDecay must advance, in whole periods only. For 20 seconds and
    // 1 nanosecond, 4 periods give 1600 >> 4 = 100 and 16 >> 4 = 1, and the odd nanosecond still
    // counts towards the next period.
    struct Case {
        ZelTime elapsed;
        ZelUint32 bytes;
        ZelUint32 packets;
        ZelTime lastDecayMoves;
    } cases[] = {
        {4 * kSec + kSec / 2, 1600, 16, 0},      // less than one period: untouched
        {5 * kSec, 800, 8, 5 * kSec},            // one period halves
        {20 * kSec + 1, 100, 1, 20 * kSec},      // four periods: shifted by 4, remainder kept
        {155 * kSec, 0, 0, 155 * kSec},          // 31 periods: shifted by 31
        {160 * kSec, 0, 0, 160 * kSec},          // 32 periods: cleared
        {10000 * kSec, 0, 0, 10000 * kSec},
    };
    for (const Case &c : cases) {
        ZelTransportEngineTraffic t;
        ZelTransportEngineTrafficInit(&t, 1000 * kSec);
        // Written directly, because accounting packets would need many calls to reach these
        // values.
        t.bytes = 1600;
        t.packets = 16;
        ZelTransportEngineTrafficDecay(&t, 1000 * kSec + c.elapsed);
        EXPECT_EQ(ZelTransportEngineTrafficGetBytes(&t), c.bytes) << c.elapsed;
        EXPECT_EQ(ZelTransportEngineTrafficGetPackets(&t), c.packets) << c.elapsed;
        EXPECT_EQ(t.lastDecay, 1000 * kSec + c.lastDecayMoves) << c.elapsed;
    }
}

TEST(TransportEngineTraffic, LargeCountersShiftWithoutLosingHighBits)
{
    ZelTransportEngineTraffic t;
    ZelTransportEngineTrafficInit(&t, 0);
    t.bytes = 0xFFFFFFFFu;
    // 31 periods is the largest shift before clearing takes over; 0xFFFFFFFF >> 31 is 1, whereas
    // clearing would give 0. Shifting a 32-bit value by 32 would be undefined, which is why the
    // limit lies there.
    ZelTransportEngineTrafficDecay(&t, 31 * 5 * kSec);
    EXPECT_EQ(ZelTransportEngineTrafficGetBytes(&t), 1u);
}

TEST(TransportEngineTraffic, TimeBeforeLastDecayChangesNothing)
{
    ZelTransportEngineTraffic t;
    ZelTransportEngineTrafficInit(&t, 100 * kSec);
    t.bytes = 64;
    ZelTransportEngineTrafficDecay(&t, 80 * kSec); // a packet stamped before another thread's decay
    EXPECT_EQ(ZelTransportEngineTrafficGetBytes(&t), 64u);
    EXPECT_EQ(t.lastDecay, 100 * kSec);
    // A late packet is still counted, only without a decay: 64 + 36 = 100 bytes.
    ZelTransportEngineTrafficAccount(&t, 80 * kSec, 36);
    EXPECT_EQ(ZelTransportEngineTrafficGetBytes(&t), 100u);
    EXPECT_EQ(ZelTransportEngineTrafficGetPackets(&t), 1u);
}

TEST(TransportEngineTraffic, AccountDecaysFirst)
{
    ZelTransportEngineTraffic t;
    ZelTransportEngineTrafficInit(&t, 0);
    ZelTransportEngineTrafficAccount(&t, 1, 1000);
    ZelTransportEngineTrafficAccount(&t, 2, 1000);
    EXPECT_EQ(ZelTransportEngineTrafficGetBytes(&t), 2000u);
    // Exactly one period after time 0, since the two earlier calls did not move lastDecay. 2000 is
    // halved to 1000 before 10 is added; adding first would give 1005. Packets go from 2 to 1 and
    // back to 2.
    ZelTransportEngineTrafficAccount(&t, 5 * kSec, 10);
    EXPECT_EQ(ZelTransportEngineTrafficGetBytes(&t), 1010u);
    EXPECT_EQ(ZelTransportEngineTrafficGetPackets(&t), 2u);
}

class TransportEnginesPick : public ::testing::Test {
protected:
    // Runs once per suite, before the first test reads the monotonic clock. The derived fixture
    // below forms a suite of its own and inherits this step.
    static void SetUpTestSuite() { ASSERT_TRUE(ZelTimeInitialize()); }
};
class ThreadsTransportEngines : public TransportEnginesPick {};

// The choice needs nothing from an entry but a member called traffic; the socket count reaches it
// only through the tie key.
struct FakeEntry {
    ZelInt32 sockets;
    ZelTransportEngineTraffic traffic;
};

// Both outputs are optional, so tests that need only the index leave them out.
ZelUint Pick(std::vector<FakeEntry> &entries, std::vector<ZelUint> *logged = nullptr, int *chosen = nullptr)
{
    return ZelTransportEnginesPick(
        entries.data(), static_cast<ZelUint>(entries.size()),
        [](const FakeEntry &e) { return std::array<ZelInt32, 1>{ZelTransportEngineCountGet(&e.sockets)}; },
        [&](ZelUint i, const FakeEntry &) {
            if (logged != nullptr) logged->push_back(i);
        },
        [&](ZelUint i) {
            if (chosen != nullptr) *chosen = static_cast<int>(i);
        });
}

TEST_F(TransportEnginesPick, LeastBytesThenFewestSocketsThenLowestIndex)
{
    // The entries are stamped with this time, so the decay inside the choice finds less than one
    // period elapsed and the byte counts stay as set.
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // In the last case entry 1 beats entry 0 with 4 bytes against 5, then entry 2 ties on bytes
    // and wins with 8 sockets against 9. Full ties keep the lower index because the comparison is
    // strict.
    struct Case {
        std::vector<std::pair<ZelUint32, ZelInt32>> bytesAndSockets;
        ZelUint expected;
    } cases[] = {
        {{{1000, 0}, {0, 5}}, 1},
        {{{0, 5}, {1000, 0}}, 0},
        {{{10, 3}, {10, 2}, {10, 2}}, 1},
        {{{7, 1}, {7, 1}}, 0},
        {{{7, 1}, {7, -1}}, 1}, // counts compare signed
        {{{5, 0}, {4, 9}, {4, 8}}, 2},
    };
    for (const Case &c : cases) {
        std::vector<FakeEntry> entries;
        for (auto [bytes, sockets] : c.bytesAndSockets) {
            FakeEntry e{sockets, {}};
            ZelTransportEngineTrafficInit(&e.traffic, now);
            e.traffic.bytes = bytes;
            entries.push_back(e);
        }
        std::vector<ZelUint> logged;
        int chosen = -1;
        EXPECT_EQ(Pick(entries, &logged, &chosen), c.expected);
        EXPECT_EQ(chosen, static_cast<int>(c.expected));
        EXPECT_EQ(logged.size(), entries.size());
    }
}

TEST_F(TransportEnginesPick, OneEntryIsTakenWithoutDecayOrLog)
{
    std::vector<FakeEntry> entries(1);
    ZelTransportEngineTrafficInit(&entries[0].traffic, 0); // very old: a decay would clear it
    entries[0].traffic.bytes = 77;
    std::vector<ZelUint> logged;
    int chosen = -1;
    // With fewer than two entries the choice returns before it reads the clock or calls a
    // callback, so chosen keeps its -1.
    EXPECT_EQ(Pick(entries, &logged, &chosen), 0u);
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(chosen, -1);
    EXPECT_EQ(entries[0].traffic.bytes, 77u);
}

TEST_F(TransportEnginesPick, OldTrafficNoLongerCounts)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    std::vector<FakeEntry> entries(2);
    // 200 seconds are 40 periods, past the limit of 32, so the 100000 bytes drop to 0 and beat the
    // 1 byte of the other entry.
    ZelTransportEngineTrafficInit(&entries[0].traffic, now - 200 * kSec); // cleared by the choice
    entries[0].traffic.bytes = 100000;
    entries[0].sockets = 0;
    ZelTransportEngineTrafficInit(&entries[1].traffic, now);
    entries[1].traffic.bytes = 1;
    entries[1].sockets = 0;
    EXPECT_EQ(Pick(entries), 0u);
    EXPECT_EQ(entries[0].traffic.bytes, 0u);
}

// Engine threads account while other threads choose and count sockets: the counters stay
// race-free (relaxed atomics) and every increment lands.
TEST_F(ThreadsTransportEngines, AccountingAndChoosingConcurrently)
{
    // Sized once and never grown afterwards, since the threads work on references to its elements.
    std::vector<FakeEntry> entries(2);
    const ZelTime start = ZelTimeGetCurrentMonotonicTime();
    for (auto &e : entries) {
        e.sockets = 0;
        ZelTransportEngineTrafficInit(&e.traffic, start);
    }
    constexpr int kPackets = 20000;
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop variable changes while the thread runs.
        // Each thread feeds its own entry and always passes the start time, so it never triggers a
        // decay itself.
        threads.emplace_back([&, i] {
            for (int k = 0; k < kPackets; ++k) ZelTransportEngineTrafficAccount(&entries[i].traffic, start, 1);
        });
    }
    // This thread decays with the real clock, so a run of 5 seconds or more could halve the
    // counters; the packet check at the end is skipped in that case.
    threads.emplace_back([&] {
        for (int k = 0; k < 2000; ++k) {
            const ZelUint chosen = Pick(entries);
            ZelTransportEngineCountAdd(&entries[chosen].sockets, 1);
        }
    });
    for (auto &t : threads) t.join();
    // How the sockets are split depends on timing, so only the sum is fixed.
    EXPECT_EQ(ZelTransportEngineCountGet(&entries[0].sockets) + ZelTransportEngineCountGet(&entries[1].sockets), 2000);
    // Within one period nothing decays, so every packet is counted.
    if (ZelTimeGetCurrentMonotonicTime() - start < ZEL_TRANSPORT_ENGINE_DECAY_PERIOD) {
        EXPECT_EQ(ZelTransportEngineTrafficGetPackets(&entries[0].traffic), static_cast<ZelUint32>(kPackets));
    }
}

} // namespace
