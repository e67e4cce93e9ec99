// The RTP packet cache: windows that advance and wrap, refusals before the window, start entries
// that reset or move it, resizing that keeps the newest packets, the module's table, and every
// allocation given back when one is refused.
#include "PacketCache/ZelRtpPacketCache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ZelInitTableRefusal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelProcessFootprint.h"

namespace packetcache_test {

// The payload text stored with packet seq.
std::string Label(unsigned seq)
{
    // Sixteen bytes are enough for the longest label: "p", the ten digits of a 32-bit unsigned and
    // the terminator take twelve.
    char text[16];
    std::snprintf(text, sizeof text, "p%u", seq);
    return text;
}

class ZelRtpPacketCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelPacketCacheInitialize()); }
    void TearDown() override { ZelPacketCacheUninitialize(); }

    // Stores seq with a payload holding "p<seq>" (or without payload).
    static bool Store(ZelRtpPacketCache *c, ZelUint16 seq, bool withPayload = true, bool startEntry = false)
    {
        // The header, payload and description are built with the cache's own allocator, so a
        // ledger that refuses a request can hit these temporaries as well as the cache's
        // allocations.
        ZelAllocator *a = c->allocator;
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, a);
        h.sequenceNumber = seq;
        h.ssrc = 0x1234;
        ZelMediaPayload p;
        // From here `ok` records how far construction got. The nesting makes sure that a value is
        // destructed only if its constructor worked, while the header is released on both paths.
        bool ok = ZelMediaPayloadConstruct(&p, a) != nullptr;
        if (ok) {
            const std::string text = Label(seq);
            ZelMediaDescription d;
            // The description gets exactly the bytes of the label, without a terminator. PayloadOf
            // must therefore use the stored length to read it back.
            ok = ZelMediaDescriptionConstruct(&d, ZEL_MEDIAPAYLOAD_TAG_Packet, text.size(), a) != nullptr;
            if (ok) {
                std::memcpy(d.data.data, text.data(), text.size());
                ok = ZelMediaPayloadSetEntry(&p, ZEL_MEDIAPAYLOAD_TAG_Packet, &d);
                ZelMediaDescriptionDestruct(&d);
            }
            // A payload is built even when withPayload is false; the flag alone decides whether
            // the entry gets it. A false result can mean a refused sequence number or a failed
            // allocation, and callers cannot tell the two apart.
            ok = ok && ZelRtpPacketCacheAddEntry(c, &h, &p, withPayload, startEntry);
            ZelMediaPayloadDestruct(&p);
        }
        ZelRtpHeaderDestruct(&h);
        return ok;
    }

    // Gives a marker in angle brackets when the entry or its payload is absent. No Label looks
    // like that, so a failed comparison shows which of the two was missing.
    static std::string PayloadOf(ZelRtpPacketCache *c, ZelUint16 seq)
    {
        ZelRtpPacketCacheEntry *e = ZelRtpPacketCacheGetEntry(c, seq);
        if (e == nullptr) return "<none>";
        const ZelMediaDescription *d = ZelMediaPayloadGetEntry(&e->payload, ZEL_MEDIAPAYLOAD_TAG_Packet);
        if (d == nullptr) return "<no payload>";
        return std::string(reinterpret_cast<const char *>(d->data.data), d->data.length);
    }

    // Both ends belong to the window: "51..150" covers 100 numbers. Across the wrap the start is
    // the larger number, as in "65526..5".
    static std::string Window(const ZelRtpPacketCache *c)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%u..%u", ZelRtpPacketCacheGetStartSequenceNumber(c), ZelRtpPacketCacheGetEndSequenceNumber(c));
        return text;
    }
};

TEST_F(ZelRtpPacketCacheTest, WindowsAdvanceWrapAndRefuseOlderNumbers)
{
    struct Step {
        ZelUint16 seq;
        bool startEntry;
        // What Store is expected to return for this step.
        bool stored;
    };
    const struct Case {
        const char *name;
        ZelSizeT size;
        std::vector<std::pair<int, int>> ranges; // stored in order, each from..to (16-bit)
        std::vector<Step> then;
        // The window is normally as wide as the cache, however few packets were stored: with size
        // 10 and newest packet 8, the start is 8 - 9 = -1, which is 65535 in 16 bits. A start
        // entry narrows it, so 30 stored as one gives "30..30".
        std::string window;
        // A number can be inside the window and still be missing: after the jump to 100 the window
        // is 91..100, but 91 was not stored.
        std::vector<ZelUint16> found, missing;
    } cases[] = {
        {"numbers 1 to 150 into 100 slots", 100, {{1, 150}}, {}, "51..150", {51, 120, 150}, {50, 1, 151}},
        {"the wrap into 16 slots", 16, {{65530, 65535}, {0, 5}}, {}, "65526..5",
         {65530, 65531, 65532, 65533, 65534, 65535, 0, 1, 2, 3, 4, 5}, {65525, 6}},
        // Slots by wrap-counted number: 0 goes to another slot than 65500.
        {"100 consecutive numbers across the wrap", 100, {{65500, 65535}, {0, 63}}, {}, "65500..63", {65500, 65535, 0, 63}, {65499, 64}},
        {"an older number is refused", 10, {{11, 20}}, {{10, false, false}}, "11..20", {11, 20}, {10}},
        {"an older start entry resets the cache", 10, {{11, 20}}, {{10, true, true}}, "10..10", {10}, {11, 20}},
        {"a newer start entry moves the start", 10, {{21, 29}}, {{30, true, true}}, "30..30", {30}, {25, 29}},
        {"a start entry within the window moves the start", 10, {{21, 29}}, {{25, true, true}}, "25..29", {25, 29}, {24}},
        {"numbers skipped are not found", 10, {{1, 3}, {7, 8}}, {}, "65535..8", {1, 3, 7, 8}, {4, 5, 6}},
        {"a jump beyond the ring forgets everything older", 10, {{1, 5}, {100, 100}}, {}, "91..100", {100}, {1, 5, 91}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        ZelLedgerAllocator ledger;
        ZelRtpPacketCache c;
        ASSERT_NE(ZelRtpPacketCacheConstruct(&c, t.size, ledger), nullptr);
        // Zero is a valid sequence number, so an empty cache must not mistake it for one it holds.
        EXPECT_EQ(ZelRtpPacketCacheGetEntry(&c, 0), nullptr) << "empty window";
        for (const auto &r : t.ranges)
            for (ZelUint16 s = ZelUint16(r.first);; ++s) {
                EXPECT_TRUE(Store(&c, s)) << s;
                if (s == ZelUint16(r.second)) break;
            }
        for (const Step &s : t.then) EXPECT_EQ(Store(&c, s.seq, true, s.startEntry), s.stored) << s.seq;
        EXPECT_EQ(Window(&c), t.window);
        for (ZelUint16 s : t.found) EXPECT_EQ(PayloadOf(&c, s), Label(s)) << s;
        for (ZelUint16 s : t.missing) EXPECT_EQ(ZelRtpPacketCacheGetEntry(&c, s), nullptr) << s;
        ZelRtpPacketCacheDestruct(&c);
    }
}

TEST_F(ZelRtpPacketCacheTest, EntriesKeepWhatWasStoredAndTheLogSaysWhy)
{
    ZelLedgerAllocator ledger;
    ZelLogCapture log("DEBUG@ZelPacketCache");
    ZelRtpPacketCache c;
    // Size zero is valid: the cache is constructed, refuses the store below, and takes packets
    // once SetSize has given it slots.
    ASSERT_NE(ZelRtpPacketCacheConstruct(&c, 0, ledger), nullptr);
    EXPECT_FALSE(Store(&c, 7));
    char text[160];
    std::snprintf(text, sizeof text, "Not adding entry, c=%p, seq=7: cacheSize == 0", (void *)&c);
    EXPECT_EQ(log.Count(text), 1u);

    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&c, 10));
    EXPECT_TRUE(Store(&c, 5, false));
    ZelRtpPacketCacheEntry *e = ZelRtpPacketCacheGetEntry(&c, 5);
    ASSERT_NE(e, nullptr);
    // The state is 1 for an entry stored without payload and becomes 2 below, when the same number
    // arrives with one.
    EXPECT_EQ(e->state, 1u);
    EXPECT_EQ(PayloadOf(&c, 5), "<no payload>");
    // ZEL_TIME_INFINITE stands for a time not set. Store gives the header no time and nothing was
    // retransmitted, while timeAdded is filled in when the entry is added.
    EXPECT_EQ(e->header.time, ZEL_TIME_INFINITE);
    EXPECT_EQ(e->retransmitTime, ZEL_TIME_INFINITE);
    EXPECT_NE(e->timeAdded, ZEL_TIME_INFINITE);
    // These writes go through the pointer into the cached entry itself. The checks after the
    // repeated store then show that a replacement starts from fresh values and does not inherit
    // them.
    e->nacked = true;
    e->inShaperQueue = true;
    e->retransmitTime = 1;

    EXPECT_TRUE(Store(&c, 5, true)); // repeated: replaces the first copy
    e = ZelRtpPacketCacheGetEntry(&c, 5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, 2u);
    EXPECT_EQ(PayloadOf(&c, 5), "p5");
    EXPECT_FALSE(e->nacked);
    EXPECT_FALSE(e->inShaperQueue);
    EXPECT_EQ(e->retransmitTime, ZEL_TIME_INFINITE);
    std::snprintf(text, sizeof text, "Updating repeated entry, c=%p, seq=5", (void *)&c);
    EXPECT_EQ(log.Count(text), 1u);
    std::snprintf(text, sizeof text, "Adding entry, c=%p, seq=5", (void *)&c);
    // Still one after two stores of 5: the repeat is logged as an update, not as a second add.
    EXPECT_EQ(log.Count(text), 1u);

    // With 5 already stored, these nine fill the ten slots, which makes the window exactly 5..14
    // and 4 the nearest number before it.
    for (ZelUint16 s = 6; s <= 14; ++s) ASSERT_TRUE(Store(&c, s));
    EXPECT_FALSE(Store(&c, 4));
    std::snprintf(text, sizeof text, "Not adding entry, c=%p, seq=4: not in range from seq=5 to seq=14", (void *)&c);
    EXPECT_EQ(log.Count(text), 1u);
    EXPECT_TRUE(Store(&c, 3, true, true));
    std::snprintf(text, sizeof text, "Resetting cache: start entry c=%p, seq=3 not in range from seq=5 to seq=14", (void *)&c);
    EXPECT_EQ(log.Count(text), 1u);
    EXPECT_EQ(Window(&c), "3..3");
    EXPECT_TRUE(ZelRtpPacketCacheGetEntry(&c, 3)->startEntry);
    ZelRtpPacketCacheDestruct(&c);
}

TEST_F(ZelRtpPacketCacheTest, ResizingKeepsTheNewestAndCapsTheSize)
{
    ZelLedgerAllocator ledger;
    ZelRtpPacketCache c;
    ASSERT_NE(ZelRtpPacketCacheConstruct(&c, 100, ledger), nullptr);
    // The 16-bit counter wraps by itself, so the loop stores 65500 to 65535 and then 0 to 39, 76
    // packets in all. The window is still 100 wide: 39 - 99 = -60, which is 65476.
    for (ZelUint16 s = 65500; s != 40; ++s) ASSERT_TRUE(Store(&c, s));
    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&c, 10));
    EXPECT_EQ(ZelRtpPacketCacheGetSize(&c), 10u);
    // After shrinking, the window can be wider than the ring. Lookups must not rely on the window
    // alone: 29 and 65500 are inside it, yet their packets are gone.
    EXPECT_EQ(Window(&c), "65476..39") << "the window stays";
    for (ZelUint16 s = 30; s < 40; ++s) EXPECT_EQ(PayloadOf(&c, s), Label(s));
    EXPECT_EQ(ZelRtpPacketCacheGetEntry(&c, 29), nullptr);
    EXPECT_EQ(ZelRtpPacketCacheGetEntry(&c, 65500), nullptr);
    // Growing keeps the ten, and room for more.
    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&c, 50));
    for (ZelUint16 s = 30; s < 40; ++s) EXPECT_EQ(PayloadOf(&c, s), Label(s));
    // These 35 packets and the ten kept make 45, which fit in 50 slots, so 30 must still be found
    // afterwards. The start follows the new size: 74 - 49 = 25.
    for (ZelUint16 s = 40; s < 75; ++s) ASSERT_TRUE(Store(&c, s));
    for (ZelUint16 s = 30; s < 75; ++s) EXPECT_EQ(PayloadOf(&c, s), Label(s));
    EXPECT_EQ(Window(&c), "25..74");

    {
        ZelLogCapture log("WARNING@ZelPacketCache");
        // A size that is too large is no failure: the call succeeds with 32767, one below half of
        // the 65536 sequence numbers, and only the warning and GetSize tell the caller.
        ASSERT_TRUE(ZelRtpPacketCacheSetSize(&c, 40000));
        char text[160];
        std::snprintf(text, sizeof text, "Requested packet cache size 40000 too big, setting to 32767 for packet cache %p", (void *)&c);
        EXPECT_EQ(log.Count(text), 1u);
        EXPECT_EQ(ZelRtpPacketCacheGetSize(&c), 32767u);
        for (ZelUint16 s = 30; s < 75; ++s) EXPECT_EQ(PayloadOf(&c, s), Label(s));
    }
    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&c, 0));
    EXPECT_EQ(ZelRtpPacketCacheGetEntry(&c, 74), nullptr);
    EXPECT_FALSE(Store(&c, 75));
    // Growing from zero starts a new window and does not continue the old one: 1000 - 3 = 997.
    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&c, 4));
    EXPECT_TRUE(Store(&c, 1000));
    EXPECT_EQ(Window(&c), "997..1000");
    ZelRtpPacketCacheDestruct(&c);

    ZelLogCapture log("WARNING@ZelPacketCache");
    // 32768 is the smallest size above the cap. The same variable can be constructed again because
    // it was destructed just before.
    ASSERT_NE(ZelRtpPacketCacheConstruct(&c, 32768, ledger), nullptr);
    EXPECT_EQ(ZelRtpPacketCacheGetSize(&c), 32767u);
    EXPECT_EQ(log.Count("Requested packet cache size 32768 too big, setting to 32767"), 1u);
    ZelRtpPacketCacheDestruct(&c);
}

// A shrunk cache keeps its wide window; a store that jumps ahead by more than half the numbers
// from that window's start must still bring the start up behind the new end, or the window
// runs backwards and the packets stored next are never found again.
TEST_F(ZelRtpPacketCacheTest, AJumpAfterShrinkingMovesTheStartBehindTheNewEnd)
{
    // In the first case the window before the jump is 42245..9475. The number 37717 lies 28242
    // after its end but 61008 after its start, more than half of 65536, so a wrapping comparison
    // with the start alone would take the new packet for an older one.
    const struct Case {
        const char *name;
        ZelSizeT before, after; // the size the window was made with, and the one it shrinks to
        ZelUint16 first, jump;  // the packet stored before the shrink, the one after it
        std::string window;     // after the jump
    } cases[] = {
        {"the widest window, a jump of 28242", 32767, 6, 9475, 37717, "37712..37717"},
        {"the widest window, the longest jump", 32767, 6, 9475, 42242, "42237..42242"},
        {"across the wrap", 32767, 10, 60000, 26000, "25991..26000"},
        {"a window of 20000 shrunk to one", 20000, 1, 100, 32000, "32000..32000"},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        ZelLedgerAllocator ledger;
        ZelRtpPacketCache c;
        ASSERT_NE(ZelRtpPacketCacheConstruct(&c, t.before, ledger), nullptr);
        ASSERT_TRUE(Store(&c, t.first));
        ASSERT_TRUE(ZelRtpPacketCacheSetSize(&c, t.after));
        ASSERT_TRUE(Store(&c, t.jump));
        EXPECT_EQ(Window(&c), t.window);
        EXPECT_EQ(PayloadOf(&c, t.jump), Label(t.jump));
        EXPECT_EQ(ZelRtpPacketCacheGetEntry(&c, t.first), nullptr);
        // What follows in order is found, each packet as it is stored.
        std::size_t lost = 0;
        // 40000 stores carry the window past its old start and across the wrap in each case; the
        // last one runs from 32000 to 6464. Misses are counted, so a broken window gives one
        // failure and not thousands.
        for (unsigned k = 1; k <= 40000; ++k) {
            const ZelUint16 seq = ZelUint16(t.jump + k);
            if (!Store(&c, seq, false) || ZelRtpPacketCacheGetEntry(&c, seq) == nullptr) ++lost;
        }
        EXPECT_EQ(lost, 0u);
        ZelRtpPacketCacheDestruct(&c);
    }
}

TEST_F(ZelRtpPacketCacheTest, RefusedAllocationsLeaveNothingBehind)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelRtpPacketCache c;
        // A failed construct leaves nothing to destruct, so the round can end here.
        if (ZelRtpPacketCacheConstruct(&c, 8, ledger) == nullptr) return;
        for (ZelUint16 s = 1; s <= 12; ++s) {
            // Twelve packets go into eight slots, so entries are also replaced. Every third one
            // has no payload, which takes both paths through the add; 12 is one of these.
            const bool stored = Store(&c, s, s % 3 != 0);
            if (!stored && ZelRtpPacketCacheGetEntry(&c, s) != nullptr) ADD_FAILURE() << "half stored " << s;
        }
        const ZelSizeT before = ZelRtpPacketCacheGetSize(&c);
        const std::string newest = PayloadOf(&c, 12);
        if (!ZelRtpPacketCacheSetSize(&c, 20)) {
            EXPECT_EQ(ZelRtpPacketCacheGetSize(&c), before);
            EXPECT_EQ(PayloadOf(&c, 12), newest) << "a refused resize keeps the cache";
        }
        // The result is ignored because either outcome is valid here. What counts is that the
        // destruct after it works on a shrunk cache as well as on one whose resize was refused.
        ZelRtpPacketCacheSetSize(&c, 3);
        ZelRtpPacketCacheDestruct(&c);
    });
    // Guards against a test that passes without testing much: with few rounds, the refusals would
    // not have reached far into the stores and resizes.
    EXPECT_GT(rounds, 20u);
}

// Uses no fixture, because the module must be down when the first footprint is taken.
TEST(ZelPacketCacheModule, AFailingEntryLeavesNothingUp)
{
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    // After each refused entry the initialize must have undone the entries before it, so the
    // footprint equals the one taken at the start and the log category is not registered.
    const int refused = zeltest::ForEachRefusedEntry(ZelPacketCacheInitialize, ZelPacketCacheUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
        EXPECT_EQ(ZelLogCategoryFind("ZelPacketCache"), -1) << "entry " << n << " refused";
    });
    EXPECT_GT(refused, 5);
    ASSERT_TRUE(ZelPacketCacheInitialize());
    EXPECT_EQ(ZelLogCategoryFind("ZelPacketCache"), zelPacketCacheLogCategory);
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelPacketCacheLogCategory), "Packet caching and tracking");
    // Initializing this module also brings up the media payload category, so the footprint
    // compared at the end covers what it depends on too.
    EXPECT_NE(ZelLogCategoryFind("ZelMediaPayload"), -1);
    ZelPacketCacheUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelPacketCache"), -1);
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

} // namespace packetcache_test
