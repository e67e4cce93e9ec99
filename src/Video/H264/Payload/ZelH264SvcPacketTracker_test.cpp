#include "Video/H264/Payload/ZelH264SvcPacketTracker.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264svctracker {

constexpr ZelUint32 kReceived = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received;
constexpr ZelUint32 kNotNeeded = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_NotNeeded;
constexpr ZelUint32 kPurged = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Purged;
constexpr ZelUint32 kDestructed = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TrackerDestructed;

struct SvcPacket {
    ZelUint8 tl0 = 0;
    ZelUint8 tId = 0;
    bool start = true;
    bool end = true;
    bool idr = false;
    ZelUint16 idrPicId = 0;
    ZelUint8 dId = 0;
    ZelUint8 qId = 0;
};

// Scalability information naming one layer per (dependency, quality, temporal) triple; the
// layer ids are the positions in the list.
class Ssei {
public:
    Ssei(std::initializer_list<std::array<ZelUint8, 3>> layers, ZelAllocator *allocator = ZelAllocatorGetDefault())
    {
        ok_ = ZelH264ScalabilityInfoConstruct(&si_, ZelUint16(layers.size()), allocator) != nullptr;
        if (!ok_) return;
        ZelUint16 k = 0;
        for (const auto &[d, q, t] : layers) {
            si_.layers[k]->layer_id = k;
            si_.layers[k]->dependency_id = d;
            si_.layers[k]->quality_id = q;
            si_.layers[k]->temporal_id = t;
            ++k;
        }
    }
    ~Ssei()
    {
        if (ok_) ZelH264ScalabilityInfoDestruct(&si_);
    }
    Ssei(const Ssei &) = delete;
    Ssei &operator=(const Ssei &) = delete;
    bool ok() const { return ok_; }
    const ZelH264ScalabilityInfo *get() const { return &si_; }

private:
    ZelH264ScalabilityInfo si_{};
    bool ok_ = false;
};

// A tracker whose callbacks keep the set of outstanding requests: every needed callback must be
// answered once by a not-needed one, at the latest when the tracker is destroyed.
class SvcTracker {
public:
    explicit SvcTracker(ZelUint32 entries = 1024, ZelAllocator *allocator = ZelAllocatorGetDefault())
    {
        EXPECT_TRUE(ZelH264PayloadInitialize());
        ok_ = ZelH264SvcPacketTrackerConstruct(&t_, entries, Needed, NotNeeded, this, allocator) != nullptr;
    }
    ~SvcTracker()
    {
        Destroy();
        EXPECT_TRUE(outstanding.empty()) << outstanding.size() << " requests never answered";
        ZelH264PayloadUninitialize();
    }
    SvcTracker(const SvcTracker &) = delete;
    SvcTracker &operator=(const SvcTracker &) = delete;
    bool ok() const { return ok_; }
    void Destroy()
    {
        if (ok_) ZelH264SvcPacketTrackerDestruct(&t_);
        ok_ = false;
    }

    // The packet's PACSI unit goes through our writer and parser, carrying one slice NAL unit.
    bool Packet(ZelUint16 seq, const SvcPacket &p, const Ssei *ssei = nullptr, const ZelH264LayersNotPresent *lnp = nullptr,
                bool *retransmission = nullptr)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelH264SvcPacsi written, pacsi;
        ZelH264SvcPacsiConstruct(&written, a);
        ZelH264SvcPacsiConstruct(&pacsi, a);
        written.header.nal_ref_idc = 3;
        written.header.idr_flag = p.idr;
        written.header.temporal_id = p.tId;
        written.header.dependency_id = p.dId;
        written.header.quality_id = p.qId;
        written.header.output_flag = 1;
        written.Y = 1;
        written.S = p.start;
        written.E = p.end;
        written.TL0PICIDX = p.tl0;
        written.IDRPICID = p.idrPicId;
        const ZelUint8 slice[] = {ZelUint8(p.idr ? 0x65 : 0x61), 0x88, 0x84};
        ZelDataBuffer nal, unit;
        EXPECT_NE(ZelDataBufferConstruct(&nal, sizeof slice, a), nullptr);
        ZelDataBufferWriteBytes(&nal, slice, sizeof slice);
        nal.bitPos = 0;
        EXPECT_TRUE(ZelVector_ZelDataBufferPushBack(&written.nalUnits, &nal));
        EXPECT_NE(ZelDataBufferConstruct(&unit, 0, a), nullptr);
        EXPECT_TRUE(ZelH264SvcRtpPacketBuildPacsi(&written, &unit, a));
        unit.bitPos = 0;
        EXPECT_NE(ZelH264SvcRtpPacketParsePacsi(&pacsi, &unit, a), nullptr);
        ZelBool out = true;
        const bool r = ZelH264SvcPacketTrackerAddPacket(&t_, seq, &pacsi, ssei != nullptr ? ssei->get() : nullptr, lnp, &out);
        if (retransmission != nullptr) *retransmission = out != 0;
        ZelH264SvcPacsiDestruct(&pacsi);
        ZelH264SvcPacsiDestruct(&written);
        ZelDataBufferDestruct(&unit);
        ZelDataBufferDestruct(&nal);
        return r;
    }
    const ZelVideoPacketTrackerEntry &Entry(ZelUint16 seq)
    {
        return t_.base.packetEntries[ZelVideoPacketTrackerIndexOf(&t_.base, seq)];
    }
    ZelUint32 StateOf(ZelUint16 seq) { return Entry(seq).state; }

    std::vector<ZelUint16> needed;
    std::vector<std::pair<ZelUint16, ZelUint32>> notNeeded;
    std::map<ZelUint16, int> outstanding;

private:
    static void Needed(ZelVideoPacketTracker *t, ZelUint16 seq)
    {
        auto *self = static_cast<SvcTracker *>(t->context);
        self->needed.push_back(seq);
        EXPECT_EQ(self->outstanding[seq]++, 0) << "asked twice for " << seq;
    }
    static void NotNeeded(ZelVideoPacketTracker *t, ZelUint16 seq, ZelUint32 reason)
    {
        auto *self = static_cast<SvcTracker *>(t->context);
        self->notNeeded.emplace_back(seq, reason);
        EXPECT_EQ(self->outstanding.erase(seq), 1u) << "cancelled " << seq << " never asked for";
    }
    ZelH264SvcPacketTracker t_{};
    bool ok_ = false;
};

constexpr SvcPacket kIdr{.idr = true};

TEST(H264SvcPacketTracker, FirstPacketOfAStream)
{
    struct Case {
        const char *name;
        SvcPacket p;
        bool withSsei;
        std::size_t needed;
    };
    const Case cases[] = {
        {"IDR frame start with its SEI", kIdr, true, 0},
        {"IDR frame start without SEI: its layers are unknown", kIdr, false, 1023},
        {"IDR but not a frame start", {.start = false, .idr = true}, true, 1023},
        {"IDR starting on an upper layer", {.idr = true, .dId = 1}, true, 1023},
        {"inter packet", {}, false, 1023},
    };
    const Ssei ssei({{0, 0, 0}, {1, 0, 0}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SvcTracker t;
        ASSERT_TRUE(t.ok());
        EXPECT_TRUE(t.Packet(100, c.p, c.withSsei ? &ssei : nullptr));
        EXPECT_EQ(t.needed.size(), c.needed);
        if (c.needed != 0) {
            EXPECT_EQ(t.needed.front(), 99);
            EXPECT_EQ(t.needed.back(), ZelUint16(100 - 1023));
        }
    }
}

TEST(H264SvcPacketTracker, DqBoundsFromTheSeiAndLayersNotPresent)
{
    const Ssei ssei({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}});
    SvcTracker t;
    ASSERT_TRUE(t.Packet(100, {.end = false, .idr = true}, &ssei));
    EXPECT_EQ(t.Entry(100).firstLayer, 0);
    EXPECT_EQ(t.Entry(100).lastLayer, 16); // the highest layer at temporal level 0
    // The next packet of the frame inherits the bounds; on dq 16 it ends the frame.
    ASSERT_TRUE(t.Packet(101, {.start = false, .idr = true, .dId = 1}));
    EXPECT_EQ(t.Entry(101).lastLayer, 16);
    // A later IDR frame without its upper layer says so: it ends on the base layer.
    ZelH264LayersNotPresent lnp{};
    const ZelUint16 absent[] = {1};
    ZelH264LayersNotPresentSet(&lnp, 1, absent);
    ASSERT_TRUE(t.Packet(102, {.tl0 = 1, .idr = true, .idrPicId = 1}, nullptr, &lnp));
    EXPECT_EQ(t.Entry(102).firstLayer, 0);
    EXPECT_EQ(t.Entry(102).lastLayer, 0);
    EXPECT_TRUE(t.needed.empty());
}

TEST(H264SvcPacketTracker, WindowEdgesDuplicatesAndJumps)
{
    const Ssei ssei({{0, 0, 0}});
    SvcTracker t;
    bool retransmission = false;
    ASSERT_TRUE(t.Packet(2000, {.tl0 = 1, .start = false}));
    EXPECT_TRUE(t.Packet(2000, {.tl0 = 1, .start = false}, nullptr, nullptr, &retransmission));
    EXPECT_TRUE(retransmission);
    // maxEntries - 1 behind is still tracked; maxEntries behind is a retransmission.
    t.Packet(2000 - 1023, {.tl0 = 0, .start = false}, nullptr, nullptr, &retransmission);
    EXPECT_FALSE(retransmission);
    EXPECT_EQ(t.StateOf(2000 - 1023), kReceived);
    EXPECT_TRUE(t.Packet(2000 - 1024, {}, nullptr, nullptr, &retransmission));
    EXPECT_TRUE(retransmission);
    EXPECT_EQ(t.notNeeded, (std::vector<std::pair<ZelUint16, ZelUint32>>{{ZelUint16(2000 - 1023), kReceived}}));

    // A jump of the window size resets: every request still outstanding is cancelled.
    const std::size_t asked = t.needed.size();
    EXPECT_TRUE(t.Packet(2000 + 1024, kIdr, &ssei, nullptr, &retransmission));
    EXPECT_FALSE(retransmission);
    EXPECT_EQ(t.needed.size(), asked);
    EXPECT_EQ(t.notNeeded.size(), asked);
    EXPECT_TRUE(t.outstanding.empty());
}

// A needed packet that the ring wraps past can no longer come: it is reported purged (the decoder
// asks for an intra picture), where a tentatively missing one is reported tentative purged.
TEST(H264SvcPacketTracker, PurgeAtTheRingBoundary)
{
    struct Case {
        const char *name;
        ZelUint16 next; // the packet that recycles the slot of 101
        std::optional<ZelUint32> reason;
    };
    const Case cases[] = {
        {"one short of the wrap", 101 + 1023, std::nullopt},
        {"the slot of the missing packet", 101 + 1024, kPurged},
        {"past it", 101 + 1025, kPurged},
        {"beyond the window: reset", 102 + 1024, kPurged},
    };
    const Ssei ssei({{0, 0, 0}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SvcTracker t;
        ASSERT_TRUE(t.Packet(100, {.idr = true}, &ssei));
        ASSERT_TRUE(t.Packet(102, {.tl0 = 2}));
        ASSERT_EQ(t.needed, std::vector<ZelUint16>{101});
        t.Packet(c.next, {.tl0 = 3, .start = false});
        std::optional<ZelUint32> got;
        for (const auto &[seq, reason] : t.notNeeded)
            if (seq == 101) got = reason;
        EXPECT_EQ(got, c.reason);
    }
    // The first packet not a key frame start: the whole window is tentatively missing, and the
    // oldest of it is tentatively purged when the next packet moves the window.
    SvcTracker t;
    ASSERT_TRUE(t.Packet(5000, {.start = false}));
    ASSERT_TRUE(t.Packet(5001, {.start = false}));
    EXPECT_EQ(t.notNeeded, (std::vector<std::pair<ZelUint16, ZelUint32>>{
                               {ZelUint16(5000 - 1023), ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativePurged}}));
}

TEST(H264SvcPacketTracker, LostPacketsNeededOrNot)
{
    const Ssei ssei({{0, 0, 0}});
    {
        // 101 lies between the end of TL0 frame 5 and the start of TL0 frame 6: nothing to ask for.
        SvcTracker t;
        ASSERT_TRUE(t.Packet(100, {.tl0 = 5, .idr = true}, &ssei));
        ASSERT_TRUE(t.Packet(102, {.tl0 = 6}));
        EXPECT_TRUE(t.needed.empty());
        EXPECT_EQ(t.StateOf(101), kNotNeeded);
        bool retransmission = true;
        EXPECT_TRUE(t.Packet(101, {.tl0 = 5, .tId = 1}, nullptr, nullptr, &retransmission));
        EXPECT_FALSE(retransmission);
        EXPECT_EQ(t.StateOf(101), kReceived);
    }
    {
        // Frame 5 not ended: 101 may hold its rest and is asked for; once it comes, it is answered.
        SvcTracker t;
        ASSERT_TRUE(t.Packet(100, {.tl0 = 5, .end = false, .idr = true}, &ssei));
        ASSERT_TRUE(t.Packet(102, {.tl0 = 6}));
        EXPECT_EQ(t.needed, std::vector<ZelUint16>{101});
        EXPECT_TRUE(t.Packet(101, {.tl0 = 5, .start = false, .idr = true}));
        EXPECT_EQ(t.notNeeded, (std::vector<std::pair<ZelUint16, ZelUint32>>{{101, kReceived}}));
    }
    {
        // A new IDR frame start makes earlier losses irrelevant.
        SvcTracker t;
        ASSERT_TRUE(t.Packet(100, {.tl0 = 5, .end = false, .idr = true}, &ssei));
        ASSERT_TRUE(t.Packet(103, {.tl0 = 7, .start = false}));
        EXPECT_EQ(t.needed, (std::vector<ZelUint16>{101, 102}));
        ASSERT_TRUE(t.Packet(104, {.tl0 = 0, .idr = true, .idrPicId = 1}, &ssei));
        EXPECT_EQ(t.notNeeded, (std::vector<std::pair<ZelUint16, ZelUint32>>{{102, kNotNeeded}, {101, kNotNeeded}}));
    }
    {
        // Destruction answers what is still outstanding.
        SvcTracker t;
        ASSERT_TRUE(t.Packet(100, {.tl0 = 5, .end = false, .idr = true}, &ssei));
        ASSERT_TRUE(t.Packet(102, {.tl0 = 5, .start = false}));
        t.Destroy();
        EXPECT_EQ(t.notNeeded, (std::vector<std::pair<ZelUint16, ZelUint32>>{{101, kDestructed}}));
    }
}

// The stream opens on an inter packet (200, TL0 frame 9); the IDR frame 198 before it arrives
// late. Its bounds carry forward to 200 when 200 starts the next TL0 frame, which makes 199 (between
// two complete frames) unneeded; when 200 starts nothing, 199 may hold the rest and stays asked for.
TEST(H264SvcPacketTracker, LateKeyFrameCarriesItsBoundsForward)
{
    struct Case {
        const char *name;
        bool start200;
        ZelUint32 state199;
        std::optional<ZelUint8> firstLayer200;
    };
    const Case cases[] = {
        {"200 starts TL0 frame 9", true, kNotNeeded, 0},
        {"200 continues a frame", false, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Missing, std::nullopt},
    };
    const Ssei ssei({{0, 0, 0}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SvcTracker t;
        ASSERT_TRUE(t.Packet(200, {.tl0 = 9, .start = c.start200}));
        ASSERT_EQ(t.needed.size(), 1023u);
        EXPECT_TRUE(t.Packet(198, {.tl0 = 8, .idr = true}, &ssei));
        EXPECT_EQ(t.StateOf(199), c.state199);
        EXPECT_EQ(t.outstanding.size(), c.firstLayer200 ? 0u : 1u);
        if (c.firstLayer200) {
            EXPECT_EQ(t.Entry(200).firstLayer, *c.firstLayer200);
        } else {
            EXPECT_EQ(t.Entry(200).firstLayer, ZEL_VIDEOPACKETTRACKER_NO_LAYER);
            EXPECT_EQ(t.outstanding.count(199), 1u);
        }
    }
}

// The packet checked is 101, TL0 frame 5 like the IDR frame start 100 before it; the packets in
// `later` arrived before it. Without a lost packet between, a contradiction is a verdict.
TEST(H264SvcPacketTracker, Tl0Verdicts)
{
    struct Case {
        const char *name;
        std::vector<std::pair<ZelUint16, SvcPacket>> later;
        bool consistent;
        const char *line;
    };
    const Case cases[] = {
        {"5 on layer 1, then 6 starting", {{102, {.tl0 = 5, .tId = 1}}, {103, {.tl0 = 6}}}, true, nullptr},
        {"7 without a loss", {{102, {.tl0 = 7}}}, false,
         "Packet 102 has tl0 7 when previous tl0 was 5 with no missing packets."},
        {"7 after a loss", {{103, {.tl0 = 7}}}, true, nullptr},
        {"6 on layer 1", {{102, {.tl0 = 6, .tId = 1}}}, false,
         "Packet 102 has tl0 6 incremented from previous tl0 5, but is t layer 1 with no missing packets."},
        {"6 not at a start", {{102, {.tl0 = 6, .start = false}}}, false,
         "Packet 102 is first with tl0 6 / idr 0, but is not start with no missing packets"},
        {"6 starting on an upper layer", {{102, {.tl0 = 6, .dId = 1, .qId = 2}}}, false,
         "Packet 102 is first with tl0 6 / idr 0, but its d/q layers 1/2 do not match startDq 0x00 with no missing "
         "packets"},
        {"another IDR picture id on an inter packet", {{102, {.tl0 = 0, .idrPicId = 3}}}, false,
         "Non-Intra packet 102 has idr pic id 3 when previous idr pic id was 0 with no missing packets."},
        {"another IDR picture", {{102, {.tl0 = 0, .idr = true, .idrPicId = 3}}}, true, nullptr},
        {"255 wraps to 0", {}, true, nullptr},
    };
    const Ssei ssei({{0, 0, 0}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SvcTracker t;
        ZelLogCapture log("debug@ZelH264SvcPacketTracker");
        const ZelUint8 tl0 = c.later.empty() ? 255 : 5;
        ASSERT_TRUE(t.Packet(100, {.tl0 = tl0, .end = false, .idr = true}, &ssei));
        if (c.later.empty()) t.Packet(102, {.tl0 = 0});
        for (const auto &[seq, p] : c.later) t.Packet(seq, p);
        EXPECT_EQ(t.Packet(101, {.tl0 = tl0, .start = false, .idr = true}), c.consistent);
        if (c.line != nullptr) {
            EXPECT_EQ(log.Count(c.line), 1u);
            ASSERT_FALSE(log.records.empty());
        } else {
            EXPECT_EQ(log.Count("with no missing packets"), 0u);
        }
    }
}

TEST(H264SvcPacketTracker, SeiOnAnInterPacketIsInconsistent)
{
    const Ssei ssei({{0, 0, 0}});
    SvcTracker t;
    ZelLogCapture log("debug@ZelH264SvcPacketTracker");
    ASSERT_TRUE(t.Packet(100, kIdr, &ssei));
    EXPECT_FALSE(t.Packet(101, {.start = false}, &ssei));
    EXPECT_EQ(log.Count("Received packet 101 has SSEI but is not Intra"), 1u);
    // A first packet with it is refused the same way, yet opens the window like any inter packet,
    // and the stream goes on from it.
    SvcTracker u;
    EXPECT_FALSE(u.Packet(7, {}, &ssei));
    EXPECT_EQ(u.needed.size(), 1023u);
    EXPECT_TRUE(u.Packet(9, {.tl0 = 1}));
    EXPECT_EQ(u.needed.back(), 8);
}

TEST(H264SvcPacketTracker, ReasonTexts)
{
    const std::pair<ZelUint32, const char *> cases[] = {
        {0, "unmentioned"}, {1, "missing"},          {2, "tentative missing"},  {3, "received"},
        {4, "not needed"},  {5, "purged"},           {6, "tentative purged"},   {7, "tracker destructed"},
        {8, "unknown reason"}, {0xFFFFFFFFu, "unknown reason"},
    };
    for (const auto &[reason, text] : cases) EXPECT_STREQ(ZelH264SvcPacketTrackerReasonGetString(reason), text) << reason;
}

TEST(H264SvcPacketTracker, RefusalsLeaveNothing)
{
    ASSERT_TRUE(ZelH264PayloadInitialize());
    ZelH264SvcPacketTracker x{};
    EXPECT_EQ(ZelH264SvcPacketTrackerConstruct(&x, 32768, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelH264SvcPacketTrackerConstruct(&x, 0, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    // Construction, the first stored SEI, a larger one assigned over it, then destruction.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        SvcTracker t(1024, ledger);
        if (!t.ok()) return;
        const Ssei one({{0, 0, 0}}, ledger);
        const Ssei two({{0, 0, 0}, {1, 0, 0}}, ledger);
        if (!one.ok() || !two.ok()) return;
        if (!t.Packet(100, kIdr, &one)) return;
        EXPECT_EQ(t.Entry(100).lastLayer, 0);
        if (!t.Packet(101, {.tl0 = 1, .idr = true, .idrPicId = 1}, &two)) {
            EXPECT_EQ(t.Entry(100).lastLayer, 0); // the stored SEI is the first one still
            return;
        }
        EXPECT_EQ(t.Entry(101).lastLayer, 16);
    });
    EXPECT_GE(rounds, 4u);
    ZelH264PayloadUninitialize();
}

} // namespace h264svctracker
