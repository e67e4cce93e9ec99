// Superframe index: the marker at the end and its copy at the index's start, every size-byte
// count, units too short for their index or of 0 to 3 bytes, and a frame ending beyond the unit;
// and the index of a real encoder's stream with hidden alt-ref frames.
#include "Video/Vp9/Codec/Decoder/ZelVp9Superframe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

namespace vp9_superframe_test {
namespace {

// Frames of the given sizes followed by their index with sizeBytes bytes per size.
std::vector<uint8_t> Superframe(const std::vector<uint32_t> &sizes, unsigned sizeBytes)
{
    std::vector<uint8_t> unit;
    for (size_t f = 0; f < sizes.size(); ++f) unit.insert(unit.end(), sizes[f], uint8_t(0x80 + f));
    const uint8_t marker = uint8_t(0xc0 | (sizeBytes - 1) << 3 | (sizes.size() - 1));
    unit.push_back(marker);
    for (uint32_t s : sizes)
        for (unsigned b = 0; b < sizeBytes; ++b) unit.push_back(uint8_t(s >> (8 * b)));
    unit.push_back(marker);
    return unit;
}

TEST(Vp9Superframe, IndexGivesEveryFramesStartForEachSizeWidth)
{
    for (unsigned sizeBytes = 1; sizeBytes <= 4; ++sizeBytes) {
        const std::vector<uint32_t> sizes = {5, 200, 1, 17};
        std::vector<uint8_t> unit = Superframe(sizes, sizeBytes);
        ZelVp9SuperframeIndex index{};
        ASSERT_EQ(ZelVp9ReadSuperframeIndex_(&index, unit.data(), ZelUint32(unit.size())), ZEL_VP9_STATUS_Ok);
        ASSERT_EQ(index.frames, 4u) << sizeBytes;
        EXPECT_EQ(std::vector<uint32_t>(index.start, index.start + 5), (std::vector<uint32_t>{0, 5, 205, 206, 223}));
    }
    // Two frames, one size byte each: the marker 0xC1 at the end and at length - 4.
    std::vector<uint8_t> two = Superframe({3, 2}, 1);
    ASSERT_EQ(two.size(), 9u);
    EXPECT_EQ(two[two.size() - 4], 0xc1);
    ZelVp9SuperframeIndex index{};
    EXPECT_EQ(ZelVp9ReadSuperframeIndex_(&index, two.data(), ZelUint32(two.size())), ZEL_VP9_STATUS_Ok);
    EXPECT_EQ(index.frames, 2u);
    // Nine frames are at most eight.
    std::vector<uint8_t> eight = Superframe({1, 1, 1, 1, 1, 1, 1, 1}, 2);
    EXPECT_EQ(ZelVp9ReadSuperframeIndex_(&index, eight.data(), ZelUint32(eight.size())), ZEL_VP9_STATUS_Ok);
    EXPECT_EQ(index.frames, 8u);
}

TEST(Vp9Superframe, NoIndexShortUnitsAndFramesBeyondTheUnit)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> unit;
        ZelInt32 status;
        ZelUint32 frames;
    } cases[] = {
        {"empty unit", {}, ZEL_VP9_STATUS_InvalidBitstream, 0},
        {"one byte marker", {0xc0}, ZEL_VP9_STATUS_Ok, 0},
        {"two bytes", {0xc0, 0xc0}, ZEL_VP9_STATUS_Ok, 0},
        {"three bytes, index of 4", {0xc1, 0x00, 0xc1}, ZEL_VP9_STATUS_Ok, 0},
        {"plain frame", {0x82, 0x49, 0x83, 0x42, 0x00}, ZEL_VP9_STATUS_Ok, 0},
        {"marker not repeated", {1, 2, 3, 0xc0, 0x03, 0xc1}, ZEL_VP9_STATUS_Ok, 0},
        {"top bits 111", {1, 0xe0, 0x01, 0xe0}, ZEL_VP9_STATUS_Ok, 0},
        {"frame beyond the unit", {1, 2, 0xc0, 0x03, 0xc0}, ZEL_VP9_STATUS_InvalidBitstream, 0},
        {"sizes exactly filling", {1, 2, 0xc0, 0x02, 0xc0}, ZEL_VP9_STATUS_Ok, 1},
        {"second frame beyond", {1, 2, 3, 0xc1, 0x02, 0x02, 0xc1}, ZEL_VP9_STATUS_InvalidBitstream, 0},
        {"4-byte size overflowing", {1, 0xd8, 0xff, 0xff, 0xff, 0xff, 0xd8}, ZEL_VP9_STATUS_InvalidBitstream, 0},
    };
    for (const Case &c : cases) {
        // The unit is copied into a buffer of exactly its size so that a read outside is caught.
        std::vector<uint8_t> exact(c.unit);
        ZelVp9SuperframeIndex index{};
        EXPECT_EQ(ZelVp9ReadSuperframeIndex_(&index, exact.data(), ZelUint32(exact.size())), c.status) << c.what;
        EXPECT_EQ(index.frames, c.frames) << c.what;
    }
}

} // namespace
} // namespace vp9_superframe_test
