// link: zel_h264encoder zel_h264codeccommon
// The H.264 sample kernels' vector variants against their plain ones on arbitrary blocks: luma
// (SSE2, and AVX2 where the processor has it) and chroma interpolation at any width, height, fraction and pitch over a reference with
// margins, and the encoder's transform-and-quantisation slots of each processor record on
// residuals within -255..255 at any QP, intra and inter. And the three deblocking passes over
// arbitrary valid macroblock records of a small picture: nothing outside the picture changes,
// a second loop-filter run changes nothing, and the inter-layer pass leaves inter macroblocks
// as they were. The deblocking kernels, vector against plain, on arbitrary samples, strengths
// and thresholds. The Intra_16x16 and chroma decisions, vector against plain, on arbitrary
// neighbours and sources, predictor flags, asked modes and lambda.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "ZelFuzz.h"
#include "Os/ZelProcessor.h"
#include "Video/H264/Codec/Common/ZelH264Deblock.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"

namespace {

// Hands out the input byte by byte and then zeros without end, so the routines below need no
// length checks and a short input still runs a whole case.
struct Reader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    uint8_t U8() { return pos < size ? data[pos++] : 0; }
};

constexpr int kMargin = 32, kArea = 40;

// Draws one block position, size and fraction, runs the vector and plain kernels on the same
// reference and compares their outputs. Luma fractions run from 1 to 15, so the whole-sample copy
// is not drawn; chroma fractions run from 0 to 63 and its width may be 0.
void Interpolation(Reader &in)
{
    const int op = in.U8() & 1;
    const int width = op == 0 ? 1 + in.U8() % 16 : in.U8() % 17;
    const int height = 1 + in.U8() % 16;
    const int frac = op == 0 ? 1 + in.U8() % 15 : in.U8() % 64;
    const int stride = kArea + 2 * kMargin + in.U8() % 8;
    std::vector<ZelUint8> plane(size_t(stride * (kArea + 2 * kMargin)));
    for (auto &s : plane) s = in.U8();
    // The block starts 32 to 47 samples into the plane both ways and is at most 16 wide and high,
    // so the filter taps around it stay inside the 104 rows and the stride.
    const ZelUint8 *src = plane.data() + (kMargin + in.U8() % 16) * stride + kMargin + in.U8() % 16;
    const int dstStride = 16 + in.U8() % 8;
    // Both outputs start with the same fill and are compared whole, so a kernel that writes past
    // the width, past the height or into the pitch gap shows up as a difference.
    std::vector<ZelUint8> fast(size_t(dstStride * 16), 0x5A), plain(fast);
    if (op == 0) {
        // The fraction is split into its two directions: luma 13 gives 13 & 3 = 1 and 13 >> 2 = 3,
        // in quarter samples. Chroma splits at three bits, for eighths.
        ZelH264LumaMc_Sse_(src, stride, fast.data(), dstStride, frac & 3, frac >> 2, width, height);
        ZelH264LumaMc_C_(src, stride, plain.data(), dstStride, frac & 3, frac >> 2, width, height);
        const ZelProcessorInfo *cpu = ZelProcessorGetInfo();
        if (cpu->hasSsse3 && cpu->hasAvx2) {
            std::vector<ZelUint8> wide(fast.size(), 0x5A);
            ZelH264LumaMc_Avx2_(src, stride, wide.data(), dstStride, frac & 3, frac >> 2, width, height);
            CHECK(wide == plain);
        }
    } else {
        ZelH264ChromaMc_Sse_(src, stride, fast.data(), dstStride, frac & 7, frac >> 3, width, height);
        ZelH264ChromaMc_C_(src, stride, plain.data(), dstStride, frac & 7, frac >> 3, width, height);
    }
    CHECK(fast == plain);
}

// The result lies between -128 - 127 = -255 and 127 + 127 = 254, with the outer values reached
// only when the second term is added.
ZelInt16 Residual(Reader &in)
{
    return ZelInt16(int(in.U8()) - 128 + (in.U8() & 1 ? 127 : 0) * ((in.U8() & 2) ? 1 : -1));
}

void TransQuant(Reader &in)
{
    const int qp = in.U8() % 52, qp2 = in.U8() % 52, intra = in.U8() & 1;
    // The processor record is built by hand, so that the input chooses between the SSE2 and SSE4.1
    // selections on one machine. SSE4.1 is claimed only where the processor really has it, since
    // its kernels would otherwise stop on an illegal instruction.
    ZelProcessorInfo info{};
    info.architecture = ZEL_PROCESSOR_ARCH_X86_64;
    info.hasSse2 = 1;
    info.hasSse41 = (in.U8() & 1) && __builtin_cpu_supports("sse4.1");
    std::vector<ZelInt16> res(256);
    for (auto &v : res) {
        v = Residual(in);
        if (v > 255) v = 255;
        if (v < -255) v = -255;
    }
    // Has to come before the calls without a _C_ suffix below, as they run whichever kernels were
    // selected last, perhaps by an earlier input.
    ZelH264EncoderSelectKernels_(&info);

    ZelInt16 a[16], b[16];
    ZelUint32 sa = 0, sb = 0;
    ZelTransQuant4x4_C_(res.data(), 16, a, 4, qp, intra, &sa);
    ZelTransQuant4x4(res.data(), 16, b, 4, qp, intra, &sb);
    CHECK(std::memcmp(a, b, sizeof a) == 0 && sa == sb);

    // This kernel works in place, so each variant gets its own copy of the same 128 residuals.
    std::vector<ZelInt16> acA(res.begin(), res.begin() + 128), acB(acA);
    ZelUint8 fa[2] = {}, fb[2] = {};
    ZelTransQuantChromaAc_C_(acA.data(), qp, qp2, intra, &fa[0], &fa[1]);
    ZelTransQuantChromaAc(acB.data(), qp, qp2, intra, &fb[0], &fb[1]);
    CHECK(acA == acB && fa[0] == fb[0] && fa[1] == fb[1]);

    ZelInt16 dc[8], dcA[8], dcB[8];
    // The largest value is 255 * 16 = 4080, well within 16 bits.
    for (int k = 0; k < 8; ++k) dc[k] = ZelInt16(res[size_t(k)] * 16); // block sums of up to 16 samples
    ZelUint32 s[4] = {};
    ZelTransQuantChromaDc_C_(dc, dcA, qp, qp2, &s[0], &s[1], intra);
    ZelTransQuantChromaDc(dc, dcB, qp, qp2, &s[2], &s[3], intra);
    CHECK(std::memcmp(dcA, dcB, sizeof dcA) == 0 && s[0] == s[2] && s[1] == s[3]);

    std::vector<ZelInt16> lumaA(res), lumaB(res);
    ZelUint8 cbpA = 0, cbpB = 0;
    ZelTransQuant8x8x4_C_(lumaA.data(), qp, intra, &cbpA);
    ZelTransQuant8x8x4(lumaB.data(), qp, intra, &cbpB);
    CHECK(lumaA == lumaB && cbpA == cbpB);

    // One block from samples with the quantisation made ready, against the plain kernel.
    ZelUint8 src[4 * 7], pred[16];
    // The cast keeps the low byte, so a residual of -1 becomes sample 255; any sample values will
    // do here. The source pitch of 7 gives 4 * 7 = 28 samples and differs from the prediction's
    // pitch of 4, so mixing up the two would show.
    for (int k = 0; k < 28; ++k) src[k] = ZelUint8(res[size_t(k)]);
    for (int k = 0; k < 16; ++k) pred[k] = ZelUint8(res[size_t(128 + k)]);
    // The plain kernel writes its 4x4 levels at a pitch of 8. Comparing all 32 entries holds the
    // other kernel to the same layout and to leaving the gaps zero.
    ZelInt16 plain[32] = {}, ready[32] = {};
    ZelUint32 summary = 0;
    ZelDiffTransQuant4x4_C_(src, 7, pred, 4, plain, 8, qp, intra, &summary);
    ZelH264Quant4x4 quant;
    ZelH264Quant4x4Of_(qp, intra, &quant);
    const ZelBool any = ZelDiffTransQuant4x4Ready(src, 7, pred, ready, &quant);
    // The returned flag must say the same as the low seven bits of the plain kernel's summary; the
    // higher bits are not compared.
    CHECK(std::memcmp(plain, ready, sizeof plain) == 0 && any == ((summary & 127) != 0));
}

// One deblocking kernel, vector (SSE2, or AVX2 where the processor has it) against plain, on
// fuzzed samples and parameters: luma, or a chroma edge of Cb and Cr together against the plain
// kernel on each plane with its own limits.
void DeblockKernel(Reader &in)
{
    using Kernel = void (*)(ZelUint8 *, ZelInt32, const ZelUint8 *, const ZelUint8 *, const ZelUint8 *,
                            const ZelUint8 *);
    using PairKernel = void (*)(ZelUint8 *, ZelUint8 *, ZelInt32, const ZelUint8 *, const ZelUint8 *,
                                const ZelUint8 *, const ZelUint8 *);
    // Indexed by direction, then 0 for the vector kernel and 1 for the plain one.
    static const Kernel luma[2][2] = {{ZelH264DeblockLumaV_Sse_, ZelH264DeblockLumaV_C_},
                                      {ZelH264DeblockLumaH_Sse_, ZelH264DeblockLumaH_C_}};
    static const Kernel wideLuma[2] = {ZelH264DeblockLumaV_Avx2_, ZelH264DeblockLumaH_Avx2_};
    static const PairKernel pairs[2] = {ZelH264DeblockChromaPairV_Sse_, ZelH264DeblockChromaPairH_Sse_};
    static const PairKernel widePairs[2] = {ZelH264DeblockChromaPairV_Avx2_, ZelH264DeblockChromaPairH_Avx2_};
    static const Kernel chroma[2] = {ZelH264DeblockChromaV_C_, ZelH264DeblockChromaH_C_};
    // The low two bits pick the kernel and bit 2 asks for AVX2. A pick of 6 gives which = 2 with
    // the wide form: the chroma pair V kernel against the plain chroma V kernel on each plane.
    const int pick = in.U8();
    const int which = pick % 4;
    const bool wide = (pick & 4) && __builtin_cpu_supports("avx2");
    ZelUint8 alpha[4], beta[4], tc0[16], bS[16];
    for (int e = 0; e < 4; ++e) {
        alpha[e] = in.U8();
        beta[e] = in.U8();
    }
    // tc0 stays within 0 to 25 and the strengths within 0 to 4, the ranges the H.264 filter
    // defines.
    for (int i = 0; i < 16; ++i) {
        tc0[i] = ZelUint8(in.U8() % 26);
        bS[i] = ZelUint8(in.U8() % 5);
    }
    // The block starts at row 4, column 4, offset 100, leaving the four samples before an edge
    // that the strongest filter reads.
    constexpr int kPitch = 24, kOrigin = 4 * kPitch + 4;
    // Room for two planes of 576 samples: luma uses the first, a chroma pair has Cb in the first
    // and Cr in the second.
    std::vector<ZelUint8> fast(2 * kPitch * kPitch);
    for (auto &v : fast) v = in.U8();
    auto plain = fast;
    if (which < 2) {
        (wide ? wideLuma[which] : luma[which][0])(fast.data() + kOrigin, kPitch, alpha, beta, tc0, bS);
        luma[which][1](plain.data() + kOrigin, kPitch, alpha, beta, tc0, bS);
    } else {
        const int second = kPitch * kPitch;
        (wide ? widePairs : pairs)[which - 2](fast.data() + kOrigin, fast.data() + second + kOrigin, kPitch, alpha,
                                              beta, tc0, bS);
        chroma[which - 2](plain.data() + kOrigin, kPitch, alpha, beta, tc0, bS);
        // Cr takes the second half of the limits, alpha and beta from entry 2 and tc0 from entry
        // 8, while the strengths are shared by both planes. The pair kernel gets the whole arrays
        // and has to split them the same way.
        chroma[which - 2](plain.data() + second + kOrigin, kPitch, alpha + 2, beta + 2, tc0 + 8, bS);
    }
    CHECK(fast == plain);
}

// Builds a picture of up to 4 by 3 macroblocks inside margins, gives it random but valid records,
// and runs either the inter-layer pass or the loop filter followed by the picture pass. The
// margins are saved beforehand and compared at the end, which shows writes that leave the picture
// but stay within the allocation.
void Deblocking(Reader &in)
{
    const int w = 1 + in.U8() % 4, h = 1 + in.U8() % 3, margin = 16;
    const int lumaPitch = 16 * w + 2 * margin, chromaPitch = 8 * w + 2 * margin;
    std::vector<ZelUint8> y(size_t(lumaPitch * (16 * h + 2 * margin))), u(size_t(chromaPitch * (8 * h + 2 * margin)));
    std::vector<ZelUint8> v(u.size());
    const uint8_t base = in.U8();
    // Samples differ by at most 15 from a common base, apart from wrapping past 255, so that many
    // edges fall under the filter's thresholds and really get filtered. Fully random samples would
    // mostly be left alone.
    for (auto *plane : {&y, &u, &v})
        for (auto &s : *plane) s = ZelUint8(base + (in.U8() & 15));
    ZelVideoCodecImage image{};
    // The origins point at the first picture sample, past the margin, and the macroblock offsets
    // set below count from there.
    image.lumaOrigin = y.data() + margin * lumaPitch + margin;
    image.uOrigin = u.data() + margin * chromaPitch + margin;
    image.vOrigin = v.data() + margin * chromaPitch + margin;
    image.lumaPitch = ZelUint32(lumaPitch);
    image.chromaPitch = ZelUint32(chromaPitch);
    static constexpr ZelUint8 kModes[] = {0, 1, 2, 3, 15, 6, 31, 47, 79, 159, 191};
    std::vector<ZelH264Mb> mbs(size_t(w * h));
    std::vector<ZelUint8> availability(mbs.size());
    // Either one filter mode for the whole picture or, with mixedIdc, one drawn per macroblock.
    const ZelUint8 idc = in.U8() % 7;
    const bool mixedIdc = in.U8() & 1;
    for (int a = 0; a < w * h; ++a) {
        ZelH264Mb &mb = mbs[size_t(a)];
        mb.mode = kModes[in.U8() % sizeof kModes];
        mb.deblockQp = in.U8() % 52, mb.deblockQpCb = in.U8() % 52, mb.deblockQpCr = in.U8() % 52;
        for (auto &nz : mb.nonZeroCoefs) nz = in.U8() & 1;
        for (auto &mv : mb.mvL0) mv = {ZelInt16(int(in.U8() % 16) - 8), ZelInt16(int(in.U8() % 16) - 8)};
        for (auto &r : mb.refPicId) r = in.U8() & 1;
        mb.mb_type = in.U8() % 4;
        mb.transform_size_8x8_flag = in.U8() & 1;
        mb.disable_deblocking_filter_idc = mixedIdc ? in.U8() % 7 : idc;
        // Even offsets from -12 to 12, as a doubled slice header value gives: a draw of 0 makes
        // -12, 6 makes 0 and 12 makes 12.
        mb.filterOffsetA = ZelInt8(2 * (int(in.U8() % 13) - 6));
        mb.filterOffsetB = ZelInt8(2 * (int(in.U8() % 13) - 6));
        mb.decoded = 1;
        mb.lumaOffset = (a / w) * 16 * lumaPitch + (a % w) * 16;
        mb.chromaOffset = (a / w) * 8 * chromaPitch + (a % w) * 8;
        const bool newSlice = in.U8() % 4 == 0;
        // Bit 8 stands for the left neighbour and bit 4 for the one above. The first column and
        // first row lose theirs, since filtering there would reach into the margin; a macroblock
        // drawn as newSlice loses both.
        availability[size_t(a)] = ZelUint8((a % w && !newSlice ? 8 : 0) | (a / w && !newSlice ? 4 : 0));
    }
    // Collects the samples around the picture in a fixed scan order, so two calls on the same
    // plane can be compared directly.
    auto outside = [&](const std::vector<ZelUint8> &plane, int pitch, int bw, int bh) {
        std::vector<ZelUint8> margins;
        for (int r = 0; r < bh + 2 * margin; ++r)
            for (int c = 0; c < pitch; ++c)
                if (r < margin || r >= bh + margin || c < margin || c >= bw + margin) margins.push_back(plane[size_t(r * pitch + c)]);
        return margins;
    };
    const auto yOut = outside(y, lumaPitch, 16 * w, 16 * h), uOut = outside(u, chromaPitch, 8 * w, 8 * h);
    const ZelUint8 intraBl = in.U8() & 1;
    if (in.U8() & 1) {
        // The inter-layer pass: inter macroblocks keep every sample.
        const auto before = y;
        // The range's last macroblock is inclusive, hence w * h - 1, whereas
        // ZelH264DeblockPicture_ below takes the count w * h.
        ZelH264DeblockMbRange_(&image, mbs.data(), availability.data(), ZelUint32(w), 0, ZelUint32(w * h - 1), intraBl,
                               in.U8() % 7, ZelInt8(2 * (int(in.U8() % 13) - 6)), ZelInt8(2 * (int(in.U8() % 13) - 6)));
        for (int a = 0; a < w * h; ++a) {
            if (mbs[size_t(a)].mode <= ZEL_H264_MB_INTRA_MAX) continue;
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c) {
                    // lumaOffset counts from the picture origin but y starts at the margin, so the
                    // margin rows and columns are added back.
                    const size_t k = size_t(mbs[size_t(a)].lumaOffset + margin * lumaPitch + margin + r * lumaPitch + c);
                    CHECK(y[k] == before[k]);
                }
        }
    } else {
        ZelH264DeblockMbs_(&image, mbs.data(), availability.data(), ZelUint32(w), 0, ZelUint32(w * h - 1), intraBl);
        const auto once = y;
        // The second run gets the records as the first one left them and must not change a luma
        // sample.
        ZelH264DeblockMbs_(&image, mbs.data(), availability.data(), ZelUint32(w), 0, ZelUint32(w * h - 1), intraBl);
        CHECK(y == once);
        ZelH264DeblockPicture_(&image, mbs.data(), availability.data(), ZelUint32(w), ZelUint32(w * h), intraBl);
    }
    CHECK(outside(y, lumaPitch, 16 * w, 16 * h) == yOut);
    CHECK(outside(u, chromaPitch, 8 * w, 8 * h) == uOut);
}

} // namespace

// Runs the plain and the vector decision on the same neighbours and source, first for 16x16 luma
// and then for the chroma pair, and requires the same cost, chosen mode and predicted samples.
void IntraDecisions(Reader &in)
{
    // Blocks at (16, 16) of a 48x48 plane: every neighbour exists whatever the flags say.
    constexpr int kStride = 48;
    // The source holds three areas of 256 samples at a pitch of 16: luma at 0, Cb at 256 and Cr at
    // 512.
    std::vector<ZelUint8> luma(kStride * kStride), cb(luma.size()), cr(luma.size()), source(3 * 256);
    for (auto *plane : {&luma, &cb, &cr})
        for (auto &s : *plane) s = in.U8();
    for (auto &s : source) s = in.U8();
    const ZelUint8 flags = ZelUint8(in.U8() & 0x70);
    const ZelUint32 modes = in.U8() & 15u;
    // Nine bits, so lambda runs from 0 to 511.
    const ZelUint32 lambda = in.U8() | (in.U8() & 1u) << 8;
    const int at = 16 * kStride + 16;
    ZelUint8 a[256], b[256];
    // The two sides start with different predictions, costs and modes, so a value that neither
    // kernel writes makes the comparison fail instead of passing by chance.
    std::memset(a, 1, sizeof a);
    std::memset(b, 2, sizeof b);
    ZelUint32 costA = 0, costB = 1;
    ZelUint8 modeA = 0, modeB = 1;
    ZelH264Pred16x16Decide_C_(luma.data() + at, kStride, flags, modes, source.data(), 16, a, &costA, &modeA);
    ZelH264Pred16x16Decide_Sse2_(luma.data() + at, kStride, flags, modes, source.data(), 16, b, &costB, &modeB);
    CHECK(costA == costB && modeA == modeB && std::memcmp(a, b, sizeof a) == 0);
    std::memset(a, 1, sizeof a);
    std::memset(b, 2, sizeof b);
    // The two 8x8 predictions go one after the other into a, Cb at 0 and Cr at 64, so 128 bytes
    // are compared.
    ZelH264PredChromaDecide_C_(cb.data() + at, cr.data() + at, kStride, flags, modes, lambda, source.data() + 256,
                               source.data() + 512, 16, a, a + 64, &costA, &modeA);
    ZelH264PredChromaDecide_Sse2_(cb.data() + at, cr.data() + at, kStride, flags, modes, lambda, source.data() + 256,
                                  source.data() + 512, 16, b, b + 64, &costB, &modeB);
    CHECK(costA == costB && modeA == modeB && std::memcmp(a, b, 128) == 0);
}

// The first byte chooses the group and the rest feeds its draws. An empty input reads as zeros and
// so runs Interpolation with the smallest luma block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size};
    switch (in.U8() % 5) {
    case 0: Interpolation(in); break;
    case 1: TransQuant(in); break;
    case 2: DeblockKernel(in); break;
    case 3: IntraDecisions(in); break;
    default: Deblocking(in); break;
    }
    return 0;
}
