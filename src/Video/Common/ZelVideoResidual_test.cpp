// Residual kernels: transform-block order and DC sums with and without a base layer, 16-bit
// wrap-around of the sums, clipped sums at both limits, and the vector block sums equal to
// plain ones, in place too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Video/Common/ZelVideoResidual.h"

namespace {

// Recomputes each residual in plain int and looks it up at its block-order position. The values
// are small enough that no wrapping is involved: with the base included, a residual lies in
// -554..555, and sixteen of them add up to at most 8880.
TEST(ZelVideoResidual, BlocksComeInTransformOrderWithTheirSums)
{
    // A default-free, fixed seed makes each run see the same data.
    std::mt19937 rng(4);
    for (int n : {8, 16}) {
        for (bool withBase : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (withBase ? " minus base" : ""));
            // Three spare bytes per row make a kernel that took src as contiguous read wrong
            // samples.
            const int stride = n + 3;
            std::vector<ZelUint8> src(stride * n), pred(n * n);
            std::vector<ZelInt16> base(n * n), out(n * n, 0x7777), sums(4, 0x7777);
            for (auto &b : src) b = ZelUint8(rng());
            for (auto &b : pred) b = ZelUint8(rng());
            for (auto &b : base) b = ZelInt16(int(rng() % 600) - 300);
            if (n == 8) {
                withBase ? ZelResidual8x8To4x4BlocksMinusBase(src.data(), stride, pred.data(), base.data(), out.data(), sums.data())
                         : ZelResidual8x8To4x4Blocks(src.data(), stride, pred.data(), out.data(), sums.data());
            } else {
                withBase ? ZelResidual16x16To8x8BlocksMinusBase(src.data(), stride, pred.data(), base.data(), out.data())
                         : ZelResidual16x16To8x8Blocks(src.data(), stride, pred.data(), out.data());
            }
            const int h = n / 2;
            int want[4] = {0, 0, 0, 0};
            for (int r = 0; r < n; ++r) {
                for (int c = 0; c < n; ++c) {
                    const int d = int(src[r * stride + c]) - pred[r * n + c] - (withBase ? base[r * n + c] : 0);
                    const int block = (r / h) * 2 + c / h;
                    ASSERT_EQ(out[block * h * h + (r % h) * h + c % h], d) << r << "," << c;
                    want[block] += d;
                }
            }
            // The 16x16 functions take no sums pointer, so for n = 16 the fill value is expected
            // back.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(sums[k], n == 8 ? ZelInt16(want[k]) : 0x7777);
        }
    }
}

TEST(ZelVideoResidual, SumsWrapAndClippedSumsStopAt255)
{
    std::vector<ZelInt16> block(4 * 5, 4000);
    EXPECT_EQ(ZelSumS16Block4x4(block.data(), 5), -1536);
    // Both directions of wrap-around: 32767 + 1 comes out as -32768, and -2 - 32767 = -32769 comes
    // out as 32767.
    const ZelInt16 a4[4] = {32767, 1, -2, 0}, b4[4] = {1, 1, -32767, 0};
    ZelInt16 o4[4];
    ZelAddS16x4(a4, b4, o4);
    EXPECT_EQ(o4[0], -32768);
    EXPECT_EQ(o4[2], 32767);
    const ZelInt32 a32[4] = {2147483647, 0, 0, 0}, b32[4] = {1, 0, 0, 0};
    ZelInt32 o32[4];
    ZelAddS32x4(a32, b32, o32);
    EXPECT_EQ(o32[0], -2147483647 - 1);

    using Clip = void (*)(const ZelInt16 *, ZelInt32, const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32);
    const std::pair<Clip, int> clips[] = {{ZelAddS16ClipBlock4x4, 4}, {ZelAddS16ClipBlock8x8, 8}, {ZelAddS16ClipBlock16x16, 16}};
    for (const auto &[f, n] : clips) {
        SCOPED_TRACE(n);
        std::vector<ZelInt16> a(n * n), b(n * n), out(n * n);
        // Even positions add up to -300 and odd ones to 300, so both limits are reached in each
        // row.
        for (int i = 0; i < n * n; ++i) {
            a[i] = ZelInt16(i % 2 ? 200 : -200);
            b[i] = ZelInt16(i % 2 ? 100 : -100);
        }
        a[2] = 30000, b[2] = 30000; // the sum is taken without wrapping
        f(a.data(), n, b.data(), n, out.data(), n);
        EXPECT_EQ(out[0], -255);
        EXPECT_EQ(out[1], 255);
        EXPECT_EQ(out[2], 255);
        // In place: the output is the first input.
        f(a.data(), n, b.data(), n, a.data(), n);
        // out still holds the result of the separate call, so it serves as the reference.
        EXPECT_EQ(a, out);
    }
}

TEST(ZelVideoResidual, VectorBlockSumsWrapLikePlainOnes)
{
    std::mt19937 rng(6);
    using Add = void (*)(const ZelInt16 *, ZelInt32, const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32);
    const std::pair<Add, int> adds[] = {{ZelAddS16Block4x4_Sse_, 4}, {ZelAddS16Block8x8_Sse_, 8}, {ZelAddS16Block16x16, 16}};
    for (const auto &[f, n] : adds) {
        SCOPED_TRACE(n);
        // Different strides for a and b show up any mix-up between them. The extra element per row
        // of out is a guard that has to keep its fill value.
        const int sa = n + 1, sb = n + 3;
        std::vector<ZelInt16> a(sa * n + 1), b(sb * n), out(sa * n + 1, 0x5555);
        for (auto &v : a) v = ZelInt16(rng());
        for (auto &v : b) v = ZelInt16(rng());
        // Starting one element in puts the row pointers off 16-byte boundaries for a suitably
        // aligned allocation, which a kernel using aligned loads would not survive.
        f(a.data() + 1, sa, b.data(), sb, out.data() + 1, sa);
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                ASSERT_EQ(out[1 + r * sa + c], ZelInt16(std::uint16_t(a[1 + r * sa + c] + b[r * sb + c])));
            }
            ASSERT_EQ(out[1 + r * sa + n], 0x5555);
        }
        // Has to come after the comparison above, because it overwrites a, from which the expected
        // sums are formed.
        f(a.data() + 1, sa, b.data(), sb, a.data() + 1, sa); // in place
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) ASSERT_EQ(a[1 + r * sa + c], out[1 + r * sa + c]);
        }
    }
}

} // namespace
