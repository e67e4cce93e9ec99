// The coefficient-token tables equal libvpx's, entry by entry (its static library exports them).
#include "Video/Vp9/Codec/Common/ZelVp9TokenTables.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
extern const unsigned char vp9_pareto8_full[255][8];
// The categories have arrays of different lengths, while ZelVp9CatProbs pads each row to 14
// entries.
extern const unsigned char vp9_cat1_prob[1], vp9_cat2_prob[2], vp9_cat3_prob[3], vp9_cat4_prob[4], vp9_cat5_prob[5];
extern const unsigned char vp9_cat6_prob[14];
extern const unsigned char vp9_coefband_trans_4x4[16];
extern const unsigned char vp9_coefband_trans_8x8plus[1024];
}

namespace vp9_token_tables_test {
namespace {

TEST(Vp9TokenTables, EqualLibvpx)
{
    // The size comes from the array itself, so all 255 * 8 = 2040 bytes are compared.
    EXPECT_EQ(std::memcmp(ZelVp9Pareto8Full, vp9_pareto8_full, sizeof ZelVp9Pareto8Full), 0);
    const unsigned char *cats[6] = {vp9_cat1_prob, vp9_cat2_prob, vp9_cat3_prob, vp9_cat4_prob, vp9_cat5_prob, vp9_cat6_prob};
    // The number of valid entries per category keeps the loop from reading past the library's
    // shorter arrays: for c = 2, entries 0 to 2 are compared with the library and 3 to 13 must be
    // 0.
    const int bits[6] = {1, 2, 3, 4, 5, 14};
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 14; ++i) EXPECT_EQ(ZelVp9CatProbs[c][i], i < bits[c] ? cats[c][i] : 0) << c << " " << i;
    EXPECT_EQ(std::memcmp(ZelVp9CoefBand4x4, vp9_coefband_trans_4x4, 16), 0);
    EXPECT_EQ(std::memcmp(ZelVp9CoefBand8x8Plus, vp9_coefband_trans_8x8plus, 1024), 0);
}

} // namespace
} // namespace vp9_token_tables_test
