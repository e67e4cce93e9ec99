/*
 * Checks the VP9 payload descriptor against exact octets, in both directions. Two helpers carry
 * the tests: one writes a record into a temporary buffer and returns the octets, the other loads
 * octets into a buffer and reads them into a record. Sample settings shared by several tests give
 * the basic descriptor, to which a scalability structure is added where needed. Other tests cover
 * refusals, oversized groups, the frame header, copying and a full round trip.
 */
#include "Video/Vp9/Payload/ZelVp9Rtp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "common/ZelLogCapture.h"

namespace {

using Bytes = std::vector<ZelUint8>;

// The descriptor written into a fresh buffer, as octets.
Bytes Written(const ZelVp9RtpPayloadDescriptor &d)
{
    ZelDataBuffer b;
    // Ample room: the longest descriptor the writer makes is 5 + 1 + 8 x 4 + 1 + 128 x 4 = 551
    // octets.
    EXPECT_NE(ZelDataBufferConstruct(&b, 2048, ZelAllocatorGetDefault()), nullptr);
    ZelVp9RtpPayloadDescriptorWriteToDataBuffer(&d, &b);
    // The writer emits whole octets only, so the bit position divides evenly. The copy is taken
    // before the buffer is destructed.
    const Bytes out(ZelDataBufferGetDataConst(&b), ZelDataBufferGetDataConst(&b) + b.bitPos / 8);
    ZelDataBufferDestruct(&b);
    return out;
}

// The record is worth reading only when ok is true.
struct ReadResult {
    bool ok;
    ZelVp9RtpPayloadDescriptor d;
};

ReadResult Read(const Bytes &bytes)
{
    ZelDataBuffer b;
    // One octet more than the input, so that an empty input still asks for a buffer of nonzero
    // size.
    EXPECT_NE(ZelDataBufferConstruct(&b, bytes.size() + 1, ZelAllocatorGetDefault()), nullptr);
    ZelDataBufferWriteBytes(&b, bytes.data(), ZelUint(bytes.size()));
    // The reader measures against length, so it is set to exactly the input.
    b.length = ZelUint(bytes.size());
    ReadResult r{};
    // Fills the record with a pattern so that a field the reader forgets to set cannot pass as 0.
    std::memset(&r.d, 0xEE, sizeof r.d);
    r.ok = ZelVp9RtpPayloadDescriptorReadFromDataBuffer(&r.d, &b, 0, ZelUint(bytes.size())) != nullptr;
    ZelDataBufferDestruct(&b);
    return r;
}

// descriptorLength stays 0 here, because only reading sets it.
ZelVp9RtpPayloadDescriptor SenderSettings()
{
    ZelVp9RtpPayloadDescriptor d{};
    d.pictureIdPresent = d.interPicturePredicted = d.layerIdPresent = d.startOfFrame = 1;
    d.pictureId = 0x1234;
    d.tId = 2;
    d.sId = 1;
    d.interLayerDependency = 1;
    d.tl0PicIdx = 7;
    return d;
}

TEST(Vp9RtpPayloadDescriptor, TheSendersDescriptorIsFiveOctets)
{
    // One flags octet, two for the picture ID with its top bit set (0x1234 becomes 0x92 0x34), one
    // for the layers and one for TL0PICIDX.
    EXPECT_EQ(Written(SenderSettings()), (Bytes{0xE8, 0x92, 0x34, 0x43, 0x07}));
}

TEST(Vp9RtpPayloadDescriptor, AScalabilityStructureWithSizesAndAGroupOfFour)
{
    ZelVp9RtpPayloadDescriptor d = SenderSettings();
    d.scalabilityStructurePresent = 1;
    d.numSLyrs = 2;
    d.resolutionPresent = 1;
    d.widths[0] = 320;
    d.heights[0] = 180;
    d.widths[1] = 640;
    d.heights[1] = 360;
    // V adds 0x02 to the flags, 0xE8 to 0xEA. The sizes go out high octet first: 320 is 0x0140 and
    // 180 is 0x00B4.
    EXPECT_EQ(Written(d), (Bytes{0xEA, 0x92, 0x34, 0x43, 0x07, 0x30, 0x01, 0x40, 0x00, 0xB4, 0x02, 0x80, 0x01, 0x68}));
    // The sender's group: T 0 2 1 2, U 1 0 1 0, one reference each of 4 1 2 1.
    d.gofSize = 4;
    const ZelUint8 t[] = {0, 2, 1, 2}, u[] = {1, 0, 1, 0}, p[] = {4, 1, 2, 1};
    for (int i = 0; i < 4; ++i) {
        d.tIdsInGof[i] = t[i];
        d.switchingUpPointsInGof[i] = u[i];
        d.numRefsInGof[i] = 1;
        d.pIdDiffsInGof[i][0] = p[i];
    }
    const Bytes w = Written(d);
    // 6 octets up to the structure's first, 4 for each of two layers, then 9 for the group: its
    // count and four pictures of two octets, 23 in all.
    ASSERT_EQ(w.size(), 6u + 4 * 2 + 9) << "6 + 4 x N + 9";
    // The earlier 0x30 plus 0x08, which announces the group.
    EXPECT_EQ(w[5], 0x38);
    // The group starts at 6 + 8 = 14. Its first picture has T 0, U 1 and one reference, 000 1 01
    // 00 = 0x14, followed by the difference 4.
    EXPECT_EQ(Bytes(w.begin() + 14, w.end()), (Bytes{0x04, 0x14, 0x04, 0x44, 0x01, 0x34, 0x02, 0x44, 0x01}));
    // What was written reads back.
    Bytes packet = w;
    // The start flag is set, so the reader wants a frame header octet behind the descriptor. It is
    // not counted: the length stays 23 in a packet of 24.
    packet.push_back(0x82);
    const ReadResult r = Read(packet);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.d.descriptorLength, 23);
    EXPECT_EQ(r.d.pictureId, 0x1234);
    EXPECT_EQ(r.d.pictureIdMax, 32767);
    EXPECT_EQ(r.d.numSLyrs, 2);
    EXPECT_EQ(r.d.heights[1], 360);
    EXPECT_EQ(r.d.gofSize, 4);
    EXPECT_EQ(r.d.pIdDiffsInGof[0][0], 4);
    EXPECT_EQ(r.d.tIdsInGof[3], 2);
    EXPECT_EQ(r.d.frameType, 0);
    EXPECT_EQ(r.d.showFrame, 1);
}

TEST(Vp9RtpPayloadDescriptor, ReadingAcceptsAndRefuses)
{
    struct Case {
        Bytes in;
        bool ok;
        ZelInt32 length;
    };
    // The refusals end early or break a rule: 0x10 is flexible mode without a picture ID, 0x80
    // 0x80 promises a second ID octet, and the shorter 0xD0 input ends on a difference that
    // announces another. The length is compared only for accepted inputs.
    const Case cases[] = {
        {{0x80, 0x05}, true, 2},
        {{0x80, 0x80, 0x05}, true, 3},
        {{0x80}, false, 0},
        {{0x10}, false, 0},
        {{0x80, 0x80}, false, 0},
        {{0x20, 0x40}, false, 0},                // layer octet without TL0PICIDX
        {{0xD0, 0x05, 0x0B, 0x0B, 0x04}, true, 5}, // flexible: 5, 5, 2
        {{0xD0, 0x05, 0x0B}, false, 0},
        {{0x08, 0x42}, false, 0},  // start of frame, frame marker 1
        {{0x08, 0x82}, true, 1},
        {{0x08}, false, 0},
        {{}, false, 0},
    };
    for (const Case &c : cases) {
        const ReadResult r = Read(c.in);
        EXPECT_EQ(r.ok, c.ok) << ::testing::PrintToString(c.in);
        if (c.ok) {
            EXPECT_EQ(r.d.descriptorLength, c.length) << ::testing::PrintToString(c.in);
        }
    }
    const ReadResult flex = Read({0xD0, 0x05, 0x0B, 0x0B, 0x04});
    // 5, 5 and 2 were read; sorting and dropping the repeat leaves 2 and 5, although the length
    // still counts all three octets.
    EXPECT_EQ(flex.d.numRefs, 2);
    EXPECT_EQ(flex.d.pIdDiffs[0], 2);
    EXPECT_EQ(flex.d.pIdDiffs[1], 5);
    const ReadResult plain = Read({0x80, 0x05});
    EXPECT_EQ(plain.d.pictureId, 5);
    EXPECT_EQ(plain.d.pictureIdMax, 127);
    EXPECT_EQ(plain.d.frameType, 0) << "without B the frame-header fields are 0";
}

TEST(Vp9RtpPayloadDescriptor, GroupsOfMoreThan128PicturesAreReadPastAndIgnored)
{
    // Registers the category under which the warning is logged.
    ASSERT_TRUE(ZelVp9PayloadInitialize());
    ZelLogCapture log("warning@ZelVp9Payload");
    // 128 is the last size that fits, 129 the first that does not, and 255 the most that one octet
    // can announce.
    for (int n : {128, 129, 255}) {
        SCOPED_TRACE(n);
        // Starts each round at zero, so the counts below belong to one size.
        log.records.clear();
        Bytes in = {0x02, 0x08, ZelUint8(n)}; // V; one layer, G; each picture temporal layer 1, one reference
        for (int i = 0; i < n; ++i) {
            // 0x24 is 001 0 01 00: temporal layer 1, no switching point, one reference.
            in.push_back(0x24);
            in.push_back(ZelUint8(i + 1));
        }
        const ReadResult r = Read(in);
        ASSERT_TRUE(r.ok);
        // The length covers an ignored group too: 129 pictures give 3 + 258 = 261.
        EXPECT_EQ(r.d.descriptorLength, 3 + 2 * n);
        if (n <= 128) {
            EXPECT_EQ(r.d.gofSize, n);
            EXPECT_EQ(r.d.numSLyrs, 1);
            EXPECT_EQ(r.d.pIdDiffsInGof[n - 1][0], n);
            EXPECT_EQ(log.records.size(), 0u);
        } else {
            EXPECT_EQ(r.d.gofSize, 0);
            EXPECT_EQ(r.d.numSLyrs, 0);
            EXPECT_FALSE(r.d.scalabilityStructurePresent);
            EXPECT_EQ(log.Count("Scalability structure with " + std::to_string(n) +
                                " pictures in its group is ignored (at most 128 are supported)"),
                      1u);
        }
        in.pop_back(); // the last reference cut off
        // Bounds are checked even while a group is only being read past, so a cut-off input is
        // refused at all three sizes.
        EXPECT_FALSE(Read(in).ok);
    }
    ZelVp9PayloadUninitialize();
}

TEST(Vp9RtpPayloadDescriptor, FrameHeaderAndAssign)
{
    ZelDataBuffer b;
    ASSERT_NE(ZelDataBufferConstruct(&b, 4, ZelAllocatorGetDefault()), nullptr);
    const ZelUint8 key[] = {0x82, 0x49};
    ZelDataBufferWriteBytes(&b, key, 2);
    b.length = 2;
    ZelVp9RtpPayloadDescriptor d{};
    ASSERT_NE(ZelVp9RtpPayloadDescriptorReadFrameHeaderFromDataBuffer(&d, &b, 0, 2), nullptr);
    EXPECT_EQ(d.frameMarker, 2);
    EXPECT_EQ(d.frameType, 0);
    EXPECT_EQ(d.showFrame, 1);
    EXPECT_EQ(ZelVp9RtpPayloadDescriptorReadFrameHeaderFromDataBuffer(&d, &b, 1, 1), nullptr) << "0x49: marker 1";
    EXPECT_EQ(ZelVp9RtpPayloadDescriptorReadFrameHeaderFromDataBuffer(&d, &b, 0, 0), nullptr);
    ZelDataBufferDestruct(&b);
    ZelVp9RtpPayloadDescriptor target{};
    // Differs from the source on purpose, to show that Assign leaves the frame-header fields of
    // the target alone.
    target.frameType = 1;
    ZelVp9RtpPayloadDescriptor source = SenderSettings();
    source.frameType = 0;
    ASSERT_EQ(ZelVp9RtpPayloadDescriptorAssign(&target, &source), &target);
    EXPECT_EQ(target.frameType, 1);
    EXPECT_EQ(target.pictureId, 0x1234);
    EXPECT_EQ(ZelVp9RtpPayloadDescriptorGetLength(&target), source.descriptorLength);
    ZelUint8 three[] = {7, 3, 5}, dup[] = {5, 5, 2};
    EXPECT_EQ(ZelVp9RtpSortRefDiffs_(three, 3), 3);
    EXPECT_EQ(Bytes(three, three + 3), (Bytes{3, 5, 7}));
    EXPECT_EQ(ZelVp9RtpSortRefDiffs_(dup, 3), 2);
    EXPECT_EQ(Bytes(dup, dup + 2), (Bytes{2, 5}));
}

} // namespace

namespace {

TEST(Vp9RtpPayloadDescriptor, WhatIsReadWritesBackToTheSameDescriptor)
{
    // Uses the 15-bit picture ID, the only form the writer makes; a 7-bit one would not come back
    // octet for octet.
    const Bytes in = {0xEA, 0x92, 0x34, 0x43, 0x07, 0x38, 0x01, 0x40, 0x00, 0xB4, 0x02, 0x80,
                      0x01, 0x68, 0x04, 0x14, 0x04, 0x44, 0x01, 0x34, 0x02, 0x44, 0x01, 0x82};
    ReadResult r = Read(in);
    ASSERT_TRUE(r.ok);
    // With the start flag cleared, the written descriptor can be read again without a frame header
    // behind it.
    r.d.startOfFrame = 0;
    Bytes w = Written(r.d);
    Bytes expected(in.begin(), in.end() - 1);
    // 0xEA without the start bit 0x08 is 0xE2, the only octet that changes.
    expected[0] = 0xE2;
    EXPECT_EQ(w, expected);
    const ReadResult again = Read(w);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.d.descriptorLength, 23);
}

} // namespace
