/*
 * Drives the VP9 packet tracker with hand-made packets and checks its answers, its callbacks and
 * the states in its ring. A wrapper turns a few descriptor fields into a full payload descriptor,
 * passes it in and records each sequence number the tracker asks for or gives up. The order in
 * which a test sends its packets is what it is about: a number left out opens a gap, and sending
 * it later closes the gap. The wrapper brings the VP9 payload module up and down around each
 * tracker.
 */
#include "Video/Vp9/Payload/ZelVp9PacketTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace vp9tracker {

// The descriptor fields that the tests vary. The defaults describe a whole inter picture in one
// packet on layer 0, so a test names only what differs.
struct Vp9Packet {
    ZelUint8 tl0 = 0;
    ZelUint8 tId = 0;
    bool start = true;
    bool end = true;
    bool predicted = true; // P: an inter picture
    ZelUint8 sId = 0;
    bool marker = true;
};

// A VP9 tracker with its callbacks recorded.
class Vp9Tracker {
public:
    explicit Vp9Tracker(ZelUint32 entries = 1024)
    {
        EXPECT_TRUE(ZelVp9PayloadInitialize());
        // Passing this as the context lets the static callbacks find their recorder again.
        ok_ = ZelVp9PacketTrackerConstruct(&t_, entries, Needed, NotNeeded, this, ZelAllocatorGetDefault()) != nullptr;
    }
    ~Vp9Tracker()
    {
        // Runs while the vectors below still exist, because cancelling the outstanding requests
        // calls NotNeeded, which appends to one of them.
        if (ok_) ZelVp9PacketTrackerDestruct(&t_);
        ZelVp9PayloadUninitialize();
    }
    // A copy would hold a tracker whose context still points at the first object.
    Vp9Tracker(const Vp9Tracker &) = delete;
    Vp9Tracker &operator=(const Vp9Tracker &) = delete;
    bool ok() const { return ok_; }

    bool Packet(ZelUint16 seq, const Vp9Packet &p, bool *ignored = nullptr)
    {
        ZelVp9RtpPayloadDescriptor d{};
        d.pictureIdPresent = 1;
        d.layerIdPresent = 1;
        d.tl0PicIdx = p.tl0;
        d.tId = p.tId;
        d.sId = p.sId;
        d.startOfFrame = p.start;
        d.endOfFrame = p.end;
        d.interPicturePredicted = p.predicted;
        // Starts as true so that a test seeing false knows the tracker wrote it.
        ZelBool out = true;
        const bool r = ZelVp9PacketTrackerProcessPacket(&t_, seq, p.marker, &d, &out);
        if (ignored != nullptr) *ignored = out != 0;
        return r;
    }
    // Reads the ring slot directly, so the answer means something only for a number inside the
    // current window.
    ZelUint32 StateOf(ZelUint16 seq) { return t_.packetEntries[ZelVideoPacketTrackerIndexOf(&t_, seq)].state; }

    std::vector<ZelUint16> needed;
    std::vector<std::pair<ZelUint16, ZelUint32>> notNeeded;

private:
    static void Needed(ZelVideoPacketTracker *t, ZelUint16 seq) { static_cast<Vp9Tracker *>(t->context)->needed.push_back(seq); }
    static void NotNeeded(ZelVideoPacketTracker *t, ZelUint16 seq, ZelUint32 reason)
    {
        static_cast<Vp9Tracker *>(t->context)->notNeeded.emplace_back(seq, reason);
    }
    ZelVideoPacketTracker t_{};
    bool ok_ = false;
};

// Starts a picture on layer 0 without prediction, so nothing before it is needed.
constexpr Vp9Packet kKey{.predicted = false};

TEST(Vp9PacketTracker, FirstPacketOfAStream)
{
    {
        Vp9Tracker t;
        EXPECT_TRUE(t.Packet(100, kKey));
        EXPECT_TRUE(t.needed.empty());
    }
    Vp9Tracker t;
    EXPECT_TRUE(t.Packet(100, {.start = false}));
    // Starting in the middle of a picture asks for the rest of the window, 1024 - 1 = 1023
    // packets, beginning with the nearest one, 99.
    EXPECT_EQ(t.needed.size(), 1023u);
    EXPECT_EQ(t.needed.front(), 99);
}

TEST(Vp9PacketTracker, DuplicatesWindowEdgesAndResets)
{
    Vp9Tracker t;
    bool ignored = false;
    EXPECT_TRUE(t.Packet(2000, {.start = false}));
    EXPECT_TRUE(t.Packet(2000, {.start = false}, &ignored));
    EXPECT_TRUE(ignored);
    // 977 is the oldest number that the window ending at 2000 still holds; 976, tried next, is one
    // too old.
    t.Packet(2000 - 1023, {.start = false}, &ignored);
    EXPECT_FALSE(ignored);
    EXPECT_EQ(t.StateOf(2000 - 1023), ZelUint32(ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received));
    EXPECT_TRUE(t.Packet(2000 - 1024, {.start = false}, &ignored));
    EXPECT_TRUE(ignored);
    // 1024 ahead: the outstanding requests are cancelled and the window starts again.
    const std::size_t asked = t.needed.size();
    EXPECT_TRUE(t.Packet(2000 + 1024, kKey, &ignored));
    EXPECT_FALSE(ignored);
    EXPECT_EQ(t.needed.size(), asked);
    // The one that arrived was settled as received; the reset cancels the others as tentative.
    ASSERT_EQ(t.notNeeded.size(), asked);
    // One received and 1022 purged make up the 1023 requests.
    EXPECT_EQ(t.notNeeded[0], std::make_pair(ZelUint16(2000 - 1023), ZelUint32(ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received)));
    for (std::size_t i = 1; i < t.notNeeded.size(); ++i)
        EXPECT_EQ(t.notNeeded[i].second, ZelUint32(ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativePurged)) << t.notNeeded[i].first;
}

TEST(Vp9PacketTracker, LossAndLateArrival)
{
    Vp9Tracker t;
    EXPECT_TRUE(t.Packet(10, kKey));
    EXPECT_TRUE(t.Packet(11, {.tl0 = 1}));
    // tl0 goes from 1 to 3, but with packet 12 missing this is no contradiction.
    EXPECT_TRUE(t.Packet(13, {.tl0 = 3}));
    EXPECT_EQ(t.needed, (std::vector<ZelUint16>{12}));
    // A key frame makes the loss irrelevant; the packet arriving after all is stored and nothing follows.
    EXPECT_TRUE(t.Packet(14, {.tl0 = 4, .predicted = false}));
    EXPECT_EQ(t.notNeeded, (std::vector<std::pair<ZelUint16, ZelUint32>>{{12, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_NotNeeded}}));
    bool ignored = true;
    EXPECT_TRUE(t.Packet(12, {.tl0 = 2}, &ignored));
    EXPECT_FALSE(ignored);
    EXPECT_EQ(t.StateOf(12), ZelUint32(ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received));
    // The request for 12 was already closed by the key frame, so its arrival must not report it a
    // second time.
    EXPECT_EQ(t.notNeeded.size(), 1u);
}

// One arrival order: packet 100 with tl0 5 comes first, then the later packets, and packet 101
// comes last and is judged. A null line means that no log text is looked for.
struct Tl0Case {
    const char *name;
    std::vector<std::pair<ZelUint16, Vp9Packet>> later; // received before the checked packet
    bool consistent;
    const char *line;
};

TEST(Vp9PacketTracker, Tl0IndexCheckAcrossTheBaseLayer)
{
    const Tl0Case cases[] = {
        {"5, 5, then 6 starting on layer 0", {{102, {.tl0 = 5, .start = false}}, {103, {.tl0 = 5, .tId = 1}}, {104, {.tl0 = 6}}}, true, nullptr},
        {"8 without a loss", {{102, {.tl0 = 8}}}, false, "Packet 102 has tl0 8 when previous tl0 was 5 with no missing packets."},
        {"8 after a loss", {{103, {.tl0 = 8}}}, true, nullptr},
        {"6 on layer 1", {{102, {.tl0 = 6, .tId = 1}}}, false, "Packet 102 has tl0 6 incremented from previous tl0 5, but is t layer 1 with no missing packets."},
        {"6 not at a start", {{102, {.tl0 = 6, .start = false}}}, false, "Packet 102 is first with tl0 6, but is not start with no missing packets"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Vp9Tracker t;
        // Made anew for each case, so a count of 1 belongs to this case alone.
        ZelLogCapture log("debug@ZelVp9PacketTracker");
        ASSERT_TRUE(t.Packet(100, {.tl0 = 5, .predicted = false}));
        // These results are dropped: while 101 is missing, the gap can explain a jump. Once 101
        // arrives, 100 to 102 are complete and tl0 5 followed by 8 has no excuse, unless 102
        // itself is still missing.
        for (const auto &[seq, p] : c.later) t.Packet(seq, p);
        EXPECT_EQ(t.Packet(101, {.tl0 = 5, .start = false}), c.consistent);
        if (c.line != nullptr) {
            EXPECT_EQ(log.Count(c.line), 1u);
        }
    }
    // 255 then 0 is an increment; a temporal layer 1 packet is never checked.
    Vp9Tracker t;
    ASSERT_TRUE(t.Packet(200, {.tl0 = 255, .predicted = false}));
    t.Packet(202, {.tl0 = 0});
    EXPECT_TRUE(t.Packet(201, {.tl0 = 255, .start = false}));
    // tl0 jumps from 0 to 9 here, yet packet 203 closes the gap on temporal layer 1 and so must
    // not raise a complaint.
    t.Packet(204, {.tl0 = 9, .tId = 0});
    EXPECT_TRUE(t.Packet(203, {.tl0 = 0, .tId = 1, .start = false}));
}

TEST(Vp9PacketTracker, ConstructionRefusalsLeaveNothing)
{
    ASSERT_TRUE(ZelVp9PayloadInitialize());
    ZelVideoPacketTracker t{};
    EXPECT_EQ(ZelVp9PacketTrackerConstruct(&t, 32768, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    // 32767 is the largest size accepted. A refused construction has nothing to destruct, so the
    // lambda just returns.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVideoPacketTracker x{};
        if (ZelVp9PacketTrackerConstruct(&x, 32767, nullptr, nullptr, nullptr, ledger) == nullptr) return;
        ZelVp9PacketTrackerDestruct(&x);
    });
    EXPECT_GE(rounds, 1u);
    ZelVp9PayloadUninitialize();
}

} // namespace vp9tracker
