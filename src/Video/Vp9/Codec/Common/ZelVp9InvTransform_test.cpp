#include "Video/Vp9/Codec/Common/ZelVp9InvTransform.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Block = std::vector<std::vector<int>>;
using TransformFn = void (*)(const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32);

// The residual a transform adds to a prediction of 128 everywhere (coefficients with stride 6,
// picture with stride 7), the picture's samples outside the block checked to stay.
Block Added(TransformFn fn, std::vector<std::pair<int, int>> at, std::vector<int> values, int prediction = 128)
{
    ZelInt16 coefficients[4 * 6] = {};
    for (std::size_t k = 0; k < at.size(); ++k) coefficients[at[k].first * 6 + at[k].second] = ZelInt16(values[k]);
    std::vector<ZelUint8> picture(7 * 6, 77);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) picture[std::size_t((i + 1) * 7 + j + 1)] = ZelUint8(prediction);
    }
    fn(coefficients, 6, picture.data() + 8, 7);
    Block out(4, std::vector<int>(4, 0));
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 7; ++c) {
            const bool inside = r >= 1 && r <= 4 && c >= 1 && c <= 4;
            if (inside) {
                out[std::size_t(r - 1)][std::size_t(c - 1)] = picture[std::size_t(r * 7 + c)] - prediction;
            } else {
                EXPECT_EQ(picture[std::size_t(r * 7 + c)], 77) << r << "," << c;
            }
        }
    }
    return out;
}

Block Rows(std::vector<int> row)
{
    return Block(4, row);
}

TEST(Vp9InvTransform, AdstOfOneCoefficient)
{
    EXPECT_EQ(Added(ZelVp9InvAdstAdd4x4_, {{0, 0}}, {1000}),
              (Block{{7, 12, 16, 19}, {12, 23, 31, 35}, {16, 31, 42, 47}, {19, 35, 47, 54}}));
}

TEST(Vp9InvTransform, RowTransformComesFirstInTheName)
{
    EXPECT_EQ(Added(ZelVp9InvAdstDctAdd4x4_, {{0, 1}}, {1000}), Rows({36, 36, 0, -36}));
    EXPECT_EQ(Added(ZelVp9InvDctAdstAdd4x4_, {{1, 0}}, {1000}),
              (Block{{36, 36, 36, 36}, {36, 36, 36, 36}, {0, 0, 0, 0}, {-36, -36, -36, -36}}));
}

TEST(Vp9InvTransform, LosslessWalshHadamard)
{
    // Tokens dequantised with factor 4.
    EXPECT_EQ(Added(ZelVp9InvWhtAdd4x4_, {{0, 0}}, {4}),
              (Block{{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ(Added(ZelVp9InvWhtAdd4x4_, {{0, 0}}, {8}),
              (Block{{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ(Added(ZelVp9InvWhtAdd4x4_, {{1, 1}}, {-12}),
              (Block{{0, -1, 1, 1}, {-1, -1, 0, 0}, {0, 1, -1, -1}, {0, 1, -1, -1}}));
}

TEST(Vp9InvTransform, ReconstructionClipsToTheSampleRange)
{
    // A large DC through the ADST-DCT pair drives every sample past 255 or below 0.
    for (TransformFn fn : {ZelVp9InvAdstAdd4x4_, ZelVp9InvAdstDctAdd4x4_, ZelVp9InvDctAdstAdd4x4_}) {
        const Block up = Added(fn, {{0, 0}}, {20000}, 250);
        const Block down = Added(fn, {{0, 0}}, {-20000}, 5);
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                EXPECT_EQ(up[std::size_t(i)][std::size_t(j)], 5);
                EXPECT_EQ(down[std::size_t(i)][std::size_t(j)], -5);
            }
        }
    }
}

} // namespace
