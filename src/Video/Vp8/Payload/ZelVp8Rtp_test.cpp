/*
 * Checks the VP8 RTP descriptor reader and writer against exact octets, and the VP8 packet tracker
 * against hand-made packet sequences. ReadVp8 and WrittenVp8 each give one call a data buffer of
 * its own and hand back plain values, so the descriptor tests share no state. Vp8Tracker builds
 * descriptors without going through the reader, feeds them to the tracker it owns and records the
 * callbacks. Inside a tracker test each packet is judged by those before it, so the order of the
 * Packet calls is part of the test.
 */
#include "Video/Vp8/Payload/ZelVp8Rtp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "Os/ZelMemory.h"
#include "common/ZelLogCapture.h"

namespace {

using Vp8Bytes = std::vector<ZelUint8>;

// d is worth comparing only when ok is true; after a refusal it may still hold the fill pattern.
struct Vp8Read {
    bool ok;
    ZelVp8RtpPayloadDescriptor d;
};

// The descriptor read from a buffer of exactly the given octets.
Vp8Read ReadVp8(const Vp8Bytes &bytes)
{
    ZelDataBuffer b;
    // One octet more than needed, so that the empty case still asks for a buffer of non-zero size.
    EXPECT_NE(ZelDataBufferConstruct(&b, bytes.size() + 1, ZelAllocatorGetDefault()), nullptr);
    if (!bytes.empty()) ZelDataBufferWriteBytes(&b, bytes.data(), ZelUint(bytes.size()));
    // Length and position are set by hand: the reader must start at bit 0 and must not see the
    // spare octet.
    b.length = ZelUint(bytes.size());
    b.bitPos = 0;
    Vp8Read r{};
    // A field the reader leaves untouched shows up as 0xEE, so the zeros expected by the tests
    // prove that it clears absent fields.
    std::memset(&r.d, 0xEE, sizeof r.d);
    r.ok = ZelVp8RtpPayloadDescriptorReadFromDataBuffer(&r.d, &b) != nullptr;
    ZelDataBufferDestruct(&b);
    return r;
}

// The writer's result is not looked at: a refusal shows as an empty vector, because nothing was
// written. The check on bitPos holds the writer to whole octets.
Vp8Bytes WrittenVp8(const ZelVp8RtpPayloadDescriptor &d)
{
    ZelDataBuffer b;
    EXPECT_NE(ZelDataBufferConstruct(&b, 16, ZelAllocatorGetDefault()), nullptr);
    ZelVp8RtpPayloadDescriptorWriteToDataBuffer(&d, &b);
    const Vp8Bytes out(b.data, b.data + b.length);
    EXPECT_EQ(b.length * 8, b.bitPos);
    ZelDataBufferDestruct(&b);
    return out;
}

// One row of the reader's table. The columns after ok count only for accepted input; refused rows
// fill them with 0.
struct Vp8ReadCase {
    const char *name;
    Vp8Bytes bytes;
    bool ok;
    ZelUint32 length;
    ZelUint8 s, n, pid, i, l, t, k, tid, y, keyIdx, tl0;
    ZelUint16 pictureId;
};

TEST(Vp8PayloadDescriptor, ReadsWhatRfc7741AllowsAndRefusesTheRest)
{
    // Traced for the longest row: 0x90 sets X and S, 0xE0 sets I, L and T, 0x81 0x23 is a picture
    // ID whose top bit selects 15 bits (0x0123), 0x05 is TL0PICIDX and 0x60 gives TID 1, Y 1,
    // KEYIDX 0. That makes 6 octets; the last three are the payload header. S with PID 0 requires
    // those three, which is why the row with two of them is refused, while rows without such a
    // start may end right after the descriptor.
    const Vp8ReadCase cases[] = {
        {"S only, payload header follows", {0x10, 0x10, 0x02, 0x00}, true, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"S only, payload header short", {0x10, 0x10, 0x02}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"15-bit picture ID, L, T without T/K octet", {0x90, 0xE0, 0x81, 0x23, 0x05}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"15-bit picture ID, L, T", {0x90, 0xE0, 0x81, 0x23, 0x05, 0x60, 0x10, 0x02, 0x00}, true, 6, 1, 0, 0, 1, 1, 1, 0, 1, 1, 0, 5, 0x0123},
        {"7-bit picture ID", {0x80, 0x80, 0x45}, true, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x45},
        {"15-bit picture ID cut short", {0x80, 0x80, 0x81}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"L without T", {0x80, 0x40, 0x07}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"T only", {0x80, 0x20, 0x40}, true, 3, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0},
        {"K only: TID and Y stay 0", {0x80, 0x10, 0xFF}, true, 3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 31, 0, 0},
        {"N and PID, partition 3 start: no payload header", {0xB3, 0x20, 0xA0}, true, 3, 1, 1, 3, 0, 0, 1, 0, 2, 1, 0, 0, 0},
        {"X without its octet", {0x80}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"empty", {}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Vp8Read r = ReadVp8(c.bytes);
        ASSERT_EQ(r.ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(ZelVp8RtpPayloadDescriptorGetLength(&r.d), c.length);
        EXPECT_EQ(r.d.s, c.s);
        EXPECT_EQ(r.d.n, c.n);
        EXPECT_EQ(r.d.pid, c.pid);
        EXPECT_EQ(r.d.i, c.i);
        EXPECT_EQ(r.d.l, c.l);
        EXPECT_EQ(r.d.t, c.t);
        EXPECT_EQ(r.d.k, c.k);
        EXPECT_EQ(r.d.tid, c.tid);
        EXPECT_EQ(r.d.y, c.y);
        EXPECT_EQ(r.d.keyIdx, c.keyIdx);
        EXPECT_EQ(r.d.tl0PicIdx, c.tl0);
        EXPECT_EQ(r.d.pictureId, c.pictureId);
    }
}

TEST(Vp8PayloadDescriptor, PayloadHeaderGivesKeyFrameAndFirstPartitionSize)
{
    // Header octet 0x10 is 000 1 000 0 in bits: size0 0, show 1, version 0, P 0. With size1 = 2
    // the size is 0 + 8 * 2 = 16.
    Vp8Read r = ReadVp8({0x10, 0x10, 0x02, 0x00});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.d.p, 0); // key frame
    EXPECT_EQ(r.d.version, 0);
    EXPECT_EQ(r.d.showFrame, 1);
    EXPECT_EQ(r.d.firstPartitionSize, 16u);
    // size0 + 8 * size1 + 2048 * size2, inter frame, version 2.
    r = ReadVp8({0x10, 0xF5, 0x01, 0x02});
    ASSERT_TRUE(r.ok);
    // 0xF5 is 111 1 010 1 in bits: size0 7, show 1, version 2, P 1.
    EXPECT_EQ(r.d.p, 1);
    EXPECT_EQ(r.d.version, 2);
    EXPECT_EQ(r.d.showFrame, 1);
    EXPECT_EQ(r.d.firstPartitionSize, 7u + 8u + 4096u);
    // Not the start of partition 0: the header fields are 0.
    r = ReadVp8({0x00, 0xF5, 0x01, 0x02});
    ASSERT_TRUE(r.ok);
    // P = 0 means a key frame only at the start of partition 0, so a user of the descriptor has to
    // look at s and pid first.
    EXPECT_EQ(r.d.p, 0);
    EXPECT_EQ(r.d.firstPartitionSize, 0u);

    // The header read on its own: from the view's bit position, or from a buffer's start.
    ZelDataBuffer b;
    ASSERT_NE(ZelDataBufferConstruct(&b, 8, ZelAllocatorGetDefault()), nullptr);
    const ZelUint8 bytes[] = {0xAA, 0x10, 0x02, 0x00};
    ZelDataBufferWriteBytes(&b, bytes, 4);
    b.length = 4;
    // Bit 8 skips the 0xAA octet, so this read sees the same three header octets as the first case
    // above.
    b.bitPos = 8;
    ZelVp8RtpPayloadDescriptor d{};
    ASSERT_NE(ZelVp8PayloadHeaderRead(&d, &b), nullptr);
    EXPECT_EQ(d.firstPartitionSize, 16u);
    EXPECT_EQ(d.p, 0);
    // This variant ignores bitPos and reads from octet 0: 0xAA is 101 0 101 0 in bits, giving
    // size0 5, show 0, version 5 and P 0.
    ASSERT_NE(ZelVp8PayloadHeaderReadFromBuffer(&d, &b), nullptr);
    EXPECT_EQ(d.p, 0);
    EXPECT_EQ(d.version, 5);
    EXPECT_EQ(d.firstPartitionSize, 5u + 8u * 16u + 2048u * 2u);
    // The header takes 24 bits, so the read must refuse rather than run past the length.
    b.bitPos = 16; // 16 bits remain
    EXPECT_EQ(ZelVp8PayloadHeaderRead(&d, &b), nullptr);
    ZelDataBufferDestruct(&b);
}

TEST(Vp8PayloadDescriptor, WriterSendsTheEncodersFourOctetsAndNoPictureIds)
{
    ZelVp8RtpPayloadDescriptor d{};
    d.s = 1;
    d.l = d.t = d.k = 1;
    d.tl0PicIdx = 0xC8;
    d.tid = 2;
    d.y = 1;
    d.keyIdx = 17;
    // 0x90 is X and S, 0x70 is L, T and K, 0xC8 is TL0PICIDX, and 0xB1 packs TID 2, Y 1 and KEYIDX
    // 17 as 10 1 10001.
    EXPECT_EQ(WrittenVp8(d), (Vp8Bytes{0x90, 0x70, 0xC8, 0xB1}));
    d.s = 0;
    d.n = 1;
    d.pid = 0;
    d.l = 0;
    d.k = 0;
    EXPECT_EQ(WrittenVp8(d), (Vp8Bytes{0xA0, 0x20, 0xB1})); // the T/K octet carries KEYIDX whichever is set
    ZelVp8RtpPayloadDescriptor plain{};
    plain.pid = 5;
    // With no optional field the X bit stays clear and the extension octet is left out, so one
    // octet remains.
    EXPECT_EQ(WrittenVp8(plain), (Vp8Bytes{0x05}));
    d.i = 1;
    // A picture ID is something the writer does not encode; it writes nothing at all instead of a
    // descriptor that lacks it.
    EXPECT_TRUE(WrittenVp8(d).empty());

    // What the writer sends, the reader reads back.
    ZelVp8RtpPayloadDescriptor w{};
    w.s = 1;
    w.l = w.t = w.k = 1;
    w.tl0PicIdx = 9;
    w.tid = 1;
    w.keyIdx = 3;
    Vp8Bytes bytes = WrittenVp8(w);
    // S with PID 0 makes the reader insist on a payload header, so three octets are appended. 0x11
    // has P set, and descriptorLength stays 4 because the header is not part of the descriptor.
    bytes.insert(bytes.end(), {0x11, 0x02, 0x00});
    const Vp8Read r = ReadVp8(bytes);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.d.descriptorLength, 4u);
    EXPECT_EQ(r.d.tl0PicIdx, 9);
    EXPECT_EQ(r.d.tid, 1);
    EXPECT_EQ(r.d.keyIdx, 3);
    EXPECT_EQ(r.d.p, 1);
}

// A VP8 tracker with its callbacks recorded.
class Vp8Tracker {
public:
    explicit Vp8Tracker(ZelUint32 entries = 1024)
    {
        EXPECT_TRUE(ZelVp8PayloadInitialize());
        ok_ = ZelVideoPacketTrackerConstruct(&t_, entries, Needed, NotNeeded, this, ZelAllocatorGetDefault()) != nullptr;
        if (ok_) ZelVideoPacketTrackerReset(&t_, false, false);
    }
    ~Vp8Tracker()
    {
        // A tracker that failed to construct must not be reset or destructed, but the module's
        // initialisation is undone in either case.
        if (ok_) {
            ZelVideoPacketTrackerReset(&t_, true, true);
            ZelVideoPacketTrackerDestruct(&t_);
        }
        ZelVp8PayloadUninitialize();
    }
    // The tracker's context is this object's address, so a copy would report into the wrong
    // object.
    Vp8Tracker(const Vp8Tracker &) = delete;
    Vp8Tracker &operator=(const Vp8Tracker &) = delete;

    // One packet: tl0, tid, S, key frame (P = 0 with S), marker.
    bool Packet(ZelUint16 seq, ZelUint8 tl0, ZelUint8 tid, bool start, bool key, bool marker, bool *dup = nullptr,
                ZelUint8 keyIdx = 0)
    {
        ZelVp8RtpPayloadDescriptor d{};
        d.s = start ? 1 : 0;
        d.l = d.t = d.k = 1;
        d.tl0PicIdx = tl0;
        d.tid = tid;
        d.keyIdx = keyIdx;
        // Mirrors what the reader delivers: P is 0 on a packet that does not start a frame, so key
        // has no effect unless start is set.
        d.p = (start && !key) ? 1 : 0;
        // Starts as true, so a test that expects false also proves that the tracker wrote the
        // flag.
        ZelBool duplicate = true;
        const bool r = ZelVp8PacketTrackerProcessPacket(&t_, seq, &d, marker, &duplicate);
        if (dup != nullptr) *dup = duplicate != 0;
        return r;
    }
    // Slots are shared by sequence numbers that lie further apart than the window, so the state
    // belongs to seq only while seq is inside it.
    ZelUint32 StateOf(ZelUint16 seq) { return t_.packetEntries[ZelVideoPacketTrackerIndexOf(&t_, seq)].state; }
    ZelVideoPacketTracker *get() { return &t_; }

    std::vector<ZelUint16> needed;
    std::vector<std::pair<ZelUint16, ZelUint32>> notNeeded;

private:
    static void Needed(ZelVideoPacketTracker *t, ZelUint16 seq) { static_cast<Vp8Tracker *>(t->context)->needed.push_back(seq); }
    static void NotNeeded(ZelVideoPacketTracker *t, ZelUint16 seq, ZelUint32 reason)
    {
        static_cast<Vp8Tracker *>(t->context)->notNeeded.emplace_back(seq, reason);
    }
    ZelVideoPacketTracker t_{};
    bool ok_ = false;
};

TEST(Vp8PacketTracker, KeyFrameStartCompletesTheStreamAtOnce)
{
    Vp8Tracker t;
    EXPECT_TRUE(t.Packet(500, 0, 0, true, true, false));
    EXPECT_TRUE(t.needed.empty());
    // A key frame's start depends on nothing earlier, so the packets before 500 are not asked for.
    EXPECT_TRUE(t.get()->completedValid);
    EXPECT_TRUE(t.Packet(501, 0, 0, false, false, true));
    // A lost packet inside the next frame is asked for once.
    EXPECT_TRUE(t.Packet(502, 1, 0, true, false, false));
    EXPECT_TRUE(t.Packet(504, 1, 0, false, false, true));
    // 503 is found missing when 504 arrives; 505 then moves the head on without asking again.
    EXPECT_EQ(t.needed, (std::vector<ZelUint16>{503}));
    EXPECT_TRUE(t.Packet(505, 2, 0, true, false, true));
    EXPECT_EQ(t.needed, (std::vector<ZelUint16>{503}));
    // The retransmission arrives: the request is settled as received.
    bool dup = true;
    EXPECT_TRUE(t.Packet(503, 1, 0, false, false, false, &dup));
    EXPECT_FALSE(dup);
    EXPECT_EQ(t.StateOf(503), ZelUint32(ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received));
    EXPECT_TRUE(t.Packet(503, 1, 0, false, false, false, &dup));
    EXPECT_TRUE(dup);
}

TEST(Vp8PacketTracker, FirstPacketInsideAFrameAsksForTheWholeWindowTentatively)
{
    Vp8Tracker t;
    EXPECT_TRUE(t.Packet(2000, 4, 0, false, false, false));
    // The window has 1024 entries and the packet itself takes one, which leaves 1023 behind it.
    EXPECT_EQ(t.needed.size(), 1023u);
    // Requests run from the newest to the oldest: 1999 down to 2000 - 1023 = 977.
    EXPECT_EQ(t.needed.front(), 1999);
    EXPECT_EQ(t.needed.back(), ZelUint16(2000 - 1023));
    EXPECT_EQ(t.StateOf(1999), ZelUint32(ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativeMissing));
}

TEST(Vp8PacketTracker, WindowEdgesDuplicatesAndResets)
{
    Vp8Tracker t;
    // A first packet inside a frame: the whole window behind it is tentatively missing.
    EXPECT_TRUE(t.Packet(1100, 5, 0, false, false, false));
    bool dup = false;
    // 1023 behind the head is inside the window; 1024 behind is too old.
    // (Its result is the generic tracker's verdict on a window with nothing left to ask for.)
    t.Packet(ZelUint16(1100 - 1023), 5, 0, false, false, false, &dup);
    // 1100 - 1023 = 77 is the oldest number still in the window; 76, fed next, is reported as a
    // duplicate while the call itself succeeds.
    EXPECT_FALSE(dup);
    EXPECT_EQ(t.StateOf(ZelUint16(1100 - 1023)), ZelUint32(ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received));
    EXPECT_TRUE(t.Packet(ZelUint16(1100 - 1024), 5, 0, false, false, false, &dup));
    EXPECT_TRUE(dup);
    // 1024 ahead: the tracker starts again at that packet (inside a frame: the window is asked for).
    t.needed.clear();
    // needed was emptied first, so the count below is that of the restart alone.
    EXPECT_TRUE(t.Packet(ZelUint16(1100 + 1024), 0, 0, false, false, false, &dup));
    EXPECT_FALSE(dup);
    EXPECT_EQ(t.needed.size(), 1023u);
    EXPECT_EQ(t.get()->packetEntries[t.get()->head].sequenceNumber, ZelUint16(1100 + 1024));
}

TEST(Vp8PacketTracker, ResetCancelsOutstandingRequests)
{
    Vp8Tracker t;
    EXPECT_TRUE(t.Packet(65530, 0, 0, true, true, true));
    EXPECT_TRUE(t.Packet(1, 2, 0, true, false, true)); // 65531..0 lost across the wrap, and a TL0 frame with them
    // 65531 to 65535 are five numbers and 0 is the sixth: the distance is taken modulo 65536.
    EXPECT_EQ(t.needed.size(), 6u);
    // 1025 is 1024 ahead of 1, which restarts the tracker and purges the six open requests. As a
    // key frame start it raises no new ones.
    EXPECT_TRUE(t.Packet(ZelUint16(1 + 1024), 0, 0, true, true, true));
    ASSERT_EQ(t.notNeeded.size(), 6u);
    for (const auto &[seq, reason] : t.notNeeded) EXPECT_EQ(reason, ZelUint32(ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Purged)) << seq;
}

// The packet fed first but numbered later, and what the late packet 101 must then yield. line is
// the expected part of the log message, or null when none is checked.
struct Vp8ConsistencyCase {
    const char *name;
    ZelUint8 laterTl0, laterTid;
    bool laterStart;
    bool gap;
    bool consistent;
    const char *line;
};

// A base-layer packet arriving late (behind a packet already received) is checked against the
// packet after it.
TEST(Vp8PacketTracker, BaseLayerPacketsMustLeadToWhatFollows)
{
    const Vp8ConsistencyCase cases[] = {
        {"same TL0 frame", 3, 0, false, false, true, nullptr},
        {"next TL0 frame at its start", 4, 0, true, false, true, nullptr},
        {"next TL0 frame not at its start", 4, 0, false, false, false, "is first with tl0 4 / idr 0, but is not start"},
        {"next TL0 index on a higher layer", 4, 1, true, false, false, "incremented from previous tl0 3, but is t layer 1"},
        {"TL0 index jumps", 6, 0, true, false, false, "has tl0 6 when previous tl0 was 3"},
        {"TL0 index jumps over a gap", 6, 0, true, true, true, nullptr},
        {"not a start, over a gap", 4, 0, false, true, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Vp8Tracker t;
        ZelLogCapture log("debug@ZelVp8PacketTracker");
        ASSERT_TRUE(t.Packet(100, 3, 0, true, true, false));
        // Without a gap 102 directly follows 101 and the two can be compared. With 103 the missing
        // 102 may hold whatever leads from one to the other, so the jump is accepted.
        const ZelUint16 later = c.gap ? 103 : 102;
        t.Packet(later, c.laterTl0, c.laterTid, c.laterStart, false, true);
        // The verdict comes with the late packet 101, which has TL0 index 3 like packet 100; the
        // result of the later packet is not checked.
        EXPECT_EQ(t.Packet(101, 3, 0, false, false, false), c.consistent);
        if (c.line != nullptr) {
            EXPECT_EQ(log.Count(c.line), 1u);
            // The message names the packet found at odds, which is the later one and not 101.
            EXPECT_EQ(log.Count(std::string("Packet ") + std::to_string(later)), 1u);
        }
    }
}

} // namespace
