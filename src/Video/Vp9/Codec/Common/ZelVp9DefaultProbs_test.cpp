// Default and key-frame probabilities: the key-frame tables against libvpx's exported ones, and
// the whole default frame context against what libvpx's own reset of the past writes into a probe
// record (the record located through the one pointer its motion-vector reset follows).
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" const uint8_t vp9_kf_y_mode_prob[10][10][9];
extern "C" const uint8_t vp9_kf_uv_mode_prob[10][9];
extern "C" const uint8_t vp9_kf_partition_probs[16][3];
extern "C" void vp9_init_mv_probs(void *cm);
extern "C" void vp9_setup_past_independence(void *cm);

namespace vp9_default_probs_test {
namespace {

constexpr size_t kSlots = 0x10000 / 8, kSlotBytes = 4096;

// libvpx's default frame context, in its own record layout.
std::vector<uint8_t> LibvpxDefaultContext()
{
    std::vector<uint8_t *> common(kSlots);
    std::vector<uint8_t> buffers(kSlots * kSlotBytes);
    for (size_t s = 0; s < kSlots; ++s) common[s] = &buffers[s * kSlotBytes];
    vp9_init_mv_probs(common.data());
    size_t fcSlot = kSlots;
    for (size_t s = 0; s < kSlots && fcSlot == kSlots; ++s)
        for (size_t i = 0; i < kSlotBytes; ++i)
            if (buffers[s * kSlotBytes + i] != 0) fcSlot = s;
    EXPECT_LT(fcSlot, kSlots);
    if (fcSlot == kSlots) return {};
    std::fill(common.begin(), common.end(), nullptr);
    std::fill(buffers.begin(), buffers.end(), 0);
    common[fcSlot] = &buffers[0];
    common[fcSlot + 1] = &buffers[kSlotBytes];
    vp9_setup_past_independence(common.data());
    return std::vector<uint8_t>(buffers.begin(), buffers.begin() + 2039);
}

TEST(Vp9DefaultProbs, KeyFrameTablesEqualLibvpxs)
{
    EXPECT_EQ(0, std::memcmp(ZelVp9KfYModeProbs, vp9_kf_y_mode_prob, sizeof ZelVp9KfYModeProbs));
    EXPECT_EQ(0, std::memcmp(ZelVp9KfUvModeProbs, vp9_kf_uv_mode_prob, sizeof ZelVp9KfUvModeProbs));
    EXPECT_EQ(0, std::memcmp(ZelVp9KfPartitionProbs, vp9_kf_partition_probs, sizeof ZelVp9KfPartitionProbs));
}

TEST(Vp9DefaultProbs, FrameContextEqualsLibvpxsResetFieldByField)
{
    const std::vector<uint8_t> lib = LibvpxDefaultContext();
    ASSERT_EQ(lib.size(), 2039u);
    const ZelVp9FrameContext &fc = ZelVp9DefaultFrameContext;
    struct Field {
        const char *name;
        const void *ours;
        size_t offset, size;
    };
    const Field fields[] = {
        {"y_mode_probs", fc.y_mode_probs, 0, 36},        {"uv_mode_probs", fc.uv_mode_probs, 36, 90},
        {"partition_probs", fc.partition_probs, 126, 48}, {"coef_probs", fc.coef_probs, 174, 1728},
        {"interp_filter_probs", fc.interp_filter_probs, 1902, 8}, {"inter_mode_probs", fc.inter_mode_probs, 1910, 21},
        {"is_inter_prob", fc.is_inter_prob, 1931, 4},    {"comp_mode_prob", fc.comp_mode_prob, 1935, 5},
        {"single_ref_prob", fc.single_ref_prob, 1940, 10}, {"comp_ref_prob", fc.comp_ref_prob, 1950, 5},
        {"tx_probs_32x32", fc.tx_probs_32x32, 1955, 6},  {"tx_probs_16x16", fc.tx_probs_16x16, 1961, 4},
        {"tx_probs_8x8", fc.tx_probs_8x8, 1965, 2},      {"skip_prob", fc.skip_prob, 1967, 3},
        {"mv_joint_probs", fc.mv_joint_probs, 1970, 3},
    };
    for (const Field &f : fields) EXPECT_EQ(0, std::memcmp(f.ours, &lib[f.offset], f.size)) << f.name;
    for (int c = 0; c < 2; ++c) {
        const uint8_t *comp = &lib[1973 + 33 * c];
        SCOPED_TRACE(testing::Message() << "component " << c);
        EXPECT_EQ(fc.mv_sign_prob[c], comp[0]);
        EXPECT_EQ(0, std::memcmp(fc.mv_class_probs[c], comp + 1, 10));
        EXPECT_EQ(fc.mv_class0_bit_prob[c], comp[11]);
        EXPECT_EQ(0, std::memcmp(fc.mv_bits_prob[c], comp + 12, 10));
        EXPECT_EQ(0, std::memcmp(fc.mv_class0_fr_probs[c], comp + 22, 6));
        EXPECT_EQ(0, std::memcmp(fc.mv_fr_probs[c], comp + 28, 3));
        EXPECT_EQ(fc.mv_class0_hp_prob[c], comp[31]);
        EXPECT_EQ(fc.mv_hp_prob[c], comp[32]);
    }
    // The tree probabilities of the largest transform size come first in libvpx's record; the
    // 8x8 choice is the one binary probability per context.
    EXPECT_EQ(fc.tx_probs_8x8[0][0], 100);
    EXPECT_EQ(fc.tx_probs_8x8[1][0], 66);
}

} // namespace
} // namespace vp9_default_probs_test
