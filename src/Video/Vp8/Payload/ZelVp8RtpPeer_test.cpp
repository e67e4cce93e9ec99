// Streams captured once from GStreamer's rtpvp8pay and FFmpeg's RTP muxer (libvpx VP8), replayed
// into the descriptor reader and the VP8 tracker: 15-bit picture IDs, no TL0PICIDX.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Vp8/Payload/ZelVp8Rtp.h"
#include "common/ZelRtpCapture.h"

namespace vp8peer {

using PeerPacket = zeltest::RtpPacket;

// The name is relative to the fixture directory that the build passes in as ZEL_VP8_FIXTURES.
std::vector<PeerPacket> LoadCapture(const std::string &name)
{
    return zeltest::LoadRtpCapture(std::string(ZEL_VP8_FIXTURES) + "/" + name);
}

// The view borrows a private copy of the payload, so the const packet cannot be altered through
// it, and it owns nothing that would need a destruct. A null result, the reader's refusal, becomes
// false.
bool ReadPeer(const PeerPacket &p, ZelVp8RtpPayloadDescriptor *d)
{
    std::vector<ZelUint8> copy = p.payload;
    ZelDataBuffer view = {nullptr, copy.data(), ZelUint(copy.size()), 0};
    return ZelVp8RtpPayloadDescriptorReadFromDataBuffer(d, &view) != nullptr;
}

// One frame rebuilt from its packets: pictureId, key and firstPartition come from the packet that
// opens it, while bytes adds up the payload of each of its packets less the descriptor.
struct PeerFrame {
    ZelUint16 pictureId;
    bool key;
    ZelUint32 bytes;
    ZelUint32 firstPartition;
};

// keys holds one flag per expected frame in sending order, so its size is also the number of
// frames the capture must give.
struct Capture {
    const char *file;
    std::vector<bool> keys;
};

// By its file: GoogleTest would otherwise print the record's bytes, whose vector of bits holds
// unused bits that nothing wrote.
void PrintTo(const Capture &c, std::ostream *os) { *os << c.file; }

class Vp8PeerStream : public ::testing::TestWithParam<Capture> {};

TEST_P(Vp8PeerStream, FramesAssembleFromTheDescriptors)
{
    const std::vector<PeerPacket> packets = LoadCapture(GetParam().file);
    ASSERT_FALSE(packets.empty());
    std::vector<PeerFrame> frames;
    bool inFrame = false;
    for (const PeerPacket &p : packets) {
        ZelVp8RtpPayloadDescriptor d{};
        ASSERT_TRUE(ReadPeer(p, &d)) << p.seq;
        EXPECT_TRUE(d.i);
        EXPECT_FALSE(d.l || d.t || d.k);
        EXPECT_EQ(d.descriptorLength, 4u); // X, I and a 15-bit picture ID
        // S with PID 0 opens a frame; S with another PID starts a later partition of the same
        // frame and must not open one.
        if (d.s && d.pid == 0) {
            EXPECT_FALSE(inFrame) << p.seq;
            // P is the inverse of the key flag, so d.p == 0 at a frame's start marks a key frame.
            frames.push_back({d.pictureId, d.p == 0, 0, d.firstPartitionSize});
            inFrame = true;
        }
        // Fatal, because back() on an empty vector is undefined: a capture that began inside a
        // frame would reach it.
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(d.pictureId, frames.back().pictureId);
        frames.back().bytes += ZelUint32(p.payload.size()) - d.descriptorLength;
        if (p.marker) inFrame = false;
    }
    // Fatal as well, since the loop indexes keys by frame number.
    ASSERT_EQ(frames.size(), GetParam().keys.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].key, GetParam().keys[i]);
        // Picture IDs step by one per frame and wrap at 15 bits: after 0x7FFF comes 0.
        EXPECT_EQ(frames[i].pictureId, ZelUint16((frames[0].pictureId + i) & 0x7FFF));
        EXPECT_GT(frames[i].firstPartition, 0u);
        // Strictly less, because bytes also counts the frame's own header and the partitions after
        // the first.
        EXPECT_LT(frames[i].firstPartition, frames[i].bytes);
    }
}

// Owns one tracker with a 1024-entry window and records its callbacks. The tracker holds this
// object's address as context, so copying is deleted: a copy's callbacks would land in the
// original.
struct PeerTracker {
    PeerTracker()
    {
        EXPECT_TRUE(ZelVp8PayloadInitialize());
        EXPECT_NE(ZelVideoPacketTrackerConstruct(&t, 1024, Needed, NotNeeded, this, ZelAllocatorGetDefault()), nullptr);
        ZelVideoPacketTrackerReset(&t, false, false);
    }
    ~PeerTracker()
    {
        // Undoes the constructor in reverse. Callbacks made by the reset still find needed and
        // notNeeded alive, as members are destroyed after the destructor's body.
        ZelVideoPacketTrackerReset(&t, true, true);
        ZelVideoPacketTrackerDestruct(&t);
        ZelVp8PayloadUninitialize();
    }
    PeerTracker(const PeerTracker &) = delete;
    PeerTracker &operator=(const PeerTracker &) = delete;
    bool Feed(const PeerPacket &p, bool *dup)
    {
        ZelVp8RtpPayloadDescriptor d{};
        EXPECT_TRUE(ReadPeer(p, &d));
        ZelBool duplicate = false;
        const bool ok = ZelVp8PacketTrackerProcessPacket(&t, p.seq, &d, p.marker, &duplicate);
        *dup = duplicate != 0;
        return ok;
    }
    static void Needed(ZelVideoPacketTracker *x, ZelUint16 seq) { static_cast<PeerTracker *>(x->context)->needed.push_back(seq); }
    static void NotNeeded(ZelVideoPacketTracker *x, ZelUint16 seq, ZelUint32 reason)
    {
        static_cast<PeerTracker *>(x->context)->notNeeded.push_back({seq, reason});
    }
    ZelVideoPacketTracker t{};
    std::vector<ZelUint16> needed;
    std::vector<std::pair<ZelUint16, ZelUint32>> notNeeded;
};

TEST_P(Vp8PeerStream, TrackerAsksOnlyForWhatWasLost)
{
    const std::vector<PeerPacket> packets = LoadCapture(GetParam().file);
    ASSERT_GT(packets.size(), 3u);
    {
        PeerTracker tracker;
        // Starts as true so that the first EXPECT_FALSE shows Feed has written it.
        bool dup = true;
        for (const PeerPacket &p : packets) {
            EXPECT_TRUE(tracker.Feed(p, &dup)) << p.seq;
            EXPECT_FALSE(dup);
        }
        EXPECT_TRUE(tracker.needed.empty());
        // A repeated packet is reported through dup, not as a failure.
        EXPECT_TRUE(tracker.Feed(packets[1], &dup));
        EXPECT_TRUE(dup);
    }
    {
        // The second packet lost, and one of the last frame but two. The key frame that follows
        // the first loss settles it (not needed); the second is retransmitted after the rest.
        PeerTracker tracker;
        const std::size_t late = packets.size() - 3;
        bool dup = true;
        for (std::size_t i = 0; i < packets.size(); ++i)
            if (i != 1 && i != late) tracker.Feed(packets[i], &dup);
        // Each gap is asked for once, when a packet beyond it arrives, so the order is that of the
        // losses.
        EXPECT_EQ(tracker.needed, (std::vector<ZelUint16>{packets[1].seq, packets[late].seq}));
        using Settled = std::vector<std::pair<ZelUint16, ZelUint32>>;
        EXPECT_EQ(tracker.notNeeded, (Settled{{packets[1].seq, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_NotNeeded}}));
        EXPECT_TRUE(tracker.Feed(packets[late], &dup));
        EXPECT_FALSE(dup);
        EXPECT_EQ(tracker.notNeeded, (Settled{{packets[1].seq, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_NotNeeded},
                                              {packets[late].seq, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received}}));
        // The settled one, arriving after all, is taken without a duplicate.
        EXPECT_TRUE(tracker.Feed(packets[1], &dup));
        EXPECT_FALSE(dup);
        EXPECT_EQ(tracker.needed.size(), 2u);
    }
}

// Both streams carry key frames at frames 0 and 5. The test name comes from the index, 0 giving
// Gstreamer and any other Ffmpeg, so a third capture needs a branch of its own: GoogleTest rejects
// duplicate names.
INSTANTIATE_TEST_SUITE_P(Peers, Vp8PeerStream,
                         ::testing::Values(Capture{"rtpvp8pay-176x144-10.rtp",
                                                   {true, false, false, false, false, true, false, false, false, false}},
                                           Capture{"ffmpeg-libvpx-176x144-10.rtp",
                                                   {true, false, false, false, false, true, false, false, false, false}}),
                         [](const auto &info) { return info.index == 0 ? std::string("Gstreamer") : std::string("Ffmpeg"); });

} // namespace vp8peer
