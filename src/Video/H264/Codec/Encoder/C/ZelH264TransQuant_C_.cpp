// Plain forward transform and quantisation kernels and the constant quantisation tables. These
// are the reference the SIMD variants are held to.
#include "Os/ZelAssert.h"
#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"

namespace {

// Multipliers for the 4x4 quantiser: the row is qp % 6, the column a position class. Class 0 is
// row and column both even, class 1 both odd, class 2 one of each; MakeTables expands them to full
// 4x4 grids.
constexpr ZelUint16 kMf4x4Classes[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                           {9362, 3647, 5825},  {8192, 3355, 5243}, {7282, 2893, 4559}};
// The same for the 8x8 quantiser, with six position classes numbered by Class8x8. The column order
// here and the return values there must change together.
constexpr ZelUint16 kMf8x8Classes[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};

constexpr int Class8x8(int i, int j)
{
    // The tests exclude one another, so their order does not matter. Examples: (0, 4) gives 0, (1,
    // 3) gives 1, (2, 6) gives 2, (0, 3) gives 3, (0, 2) gives 4, and (1, 2) falls through to 5.
    if (i % 4 == 0 && j % 4 == 0) return 0;
    if (i % 2 == 1 && j % 2 == 1) return 1;
    if (i % 4 == 2 && j % 4 == 2) return 2;
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
    return 5;
}

// Builds the whole table set in a constant expression, so the kernels index by qp and never divide
// at run time. Valid indices are qp 0 to 51.
constexpr ZelH264QuantTables MakeTables()
{
    ZelH264QuantTables t{};
    for (int qp = 0; qp < 52; ++qp) {
        const int d = qp / 6;
        t.qpDiv6[qp] = ZelUint8(d);
        t.qpMod6[qp] = ZelUint8(qp % 6);
        // Six qp steps add one bit of shift and so halve the levels; the steps between come from
        // the multiplier row. At qp 51 the shift is 15 + 8 = 23.
        t.shift4x4[qp] = ZelUint8(15 + d);
        t.shift8x8[qp] = ZelUint8(16 + d);
        t.shiftDc[qp] = ZelUint8(16 + d);
        // Index 1 is the intra rounding term, a third of a level, and index 0 the inter one, a
        // sixth. At qp 26 the shift is 19, which gives 174762 and 87381. The smaller inter term
        // sends more small coefficients to zero.
        t.offset4x4[1][qp] = (1u << (15 + d)) / 3;
        t.offset4x4[0][qp] = (1u << (15 + d)) / 6;
        t.offset8x8[1][qp] = (1u << (16 + d)) / 3;
        t.offset8x8[0][qp] = (1u << (16 + d)) / 6;
        // The division comes before the doubling.
        t.offsetDc[1][qp] = 2 * ((1u << (15 + d)) / 3);
        // Doubling after the division keeps the truncation of the 4x4 offset. At qp 0 the intra
        // entry is 2 * 10922 = 21844, while 65536 / 3 would give 21845, so folding the factor into
        // the shift changes results at the rounding edge.
        t.offsetDc[0][qp] = 2 * ((1u << (15 + d)) / 6);
    }
    for (int m = 0; m < 6; ++m) {
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                // Spreads the class multipliers over all positions, so the quantiser loops look up
                // [i][j] without working out a class.
                const int c = (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
                t.mf4x4[m][i][j] = kMf4x4Classes[m][c];
            }
        }
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) t.mf8x8[m][i][j] = kMf8x8Classes[m][Class8x8(i, j)];
        }
    }
    return t;
}

// Binding the reference needs only the object's address, so the definition can follow further
// down.
const ZelH264QuantTables &kTables = ZelH264QuantTableData_;

// Quantises the magnitude and puts the sign back, which keeps results symmetric about zero;
// shifting a negative product would round it downwards. With y = -100, mf = 13107, f = 10922 and s
// = 15: (1310700 + 10922) >> 15 = 40, so the result is -40.
inline ZelInt16 QuantOne(ZelInt32 y, ZelUint32 mf, ZelUint32 f, int s)
{
    // The negation is done in 32 bits, so -32768 becomes 32768. With 16-bit coefficients and the
    // largest multiplier, 20972, the product is about 687 million and the sum stays within 32
    // bits.
    const ZelUint32 a = ZelUint32(y < 0 ? -y : y);
    const ZelInt32 q = ZelInt32((a * mf + f) >> s);
    return ZelInt16(y < 0 ? -q : q);
}

// The four-point pass of the 4x4 core transform.
inline void Pass4(ZelInt32 x0, ZelInt32 x1, ZelInt32 x2, ZelInt32 x3, ZelInt32 *y)
{
    y[0] = x0 + x1 + x2 + x3;
    // Sums and differences of the outer and inner pairs replace a matrix product. Inputs 1, 2, 3,
    // 4 give 10, -7, 0, -1. The passes do not normalise; the position-dependent multipliers of the
    // quantiser make up for the unequal gains.
    y[1] = 2 * (x0 - x3) + (x1 - x2);
    y[2] = (x0 + x3) - (x1 + x2);
    y[3] = (x0 - x3) - 2 * (x1 - x2);
}

// The eight-point pass of the 8x8 transform; inputs and outputs are 16-bit.
inline void Pass8(const ZelInt16 *p, int step, ZelInt16 *o, int ostep)
{
    // Sums of mirrored samples feed the even outputs and differences the odd ones, so a flat input
    // leaves only o[0], eight times the sample. All inputs are read before the first store. step
    // and ostep choose between walking a row and walking a column.
    const ZelInt32 a0 = p[0] + p[7 * step], a1 = p[step] + p[6 * step], a2 = p[2 * step] + p[5 * step],
                   a3 = p[3 * step] + p[4 * step];
    const ZelInt32 a4 = p[0] - p[7 * step], a5 = p[step] - p[6 * step], a6 = p[2 * step] - p[5 * step],
                   a7 = p[3 * step] - p[4 * step];
    const ZelInt32 b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
    // a4 + (a4 >> 1) is one and a half times a4 with the half rounded down: -3 gives -3 + -2 = -5.
    // These roundings are part of the exact result, so regrouping the terms changes the output.
    const ZelInt32 b4 = a5 + a6 + (a4 + (a4 >> 1));
    const ZelInt32 b5 = a4 - a7 - (a6 + (a6 >> 1));
    const ZelInt32 b6 = a4 + a7 - (a5 + (a5 >> 1));
    const ZelInt32 b7 = a5 - a6 + (a7 + (a7 >> 1));
    // For residuals of at most 255 in magnitude the sum output grows to 2040 after one pass and
    // 16320 after two, which still fits in 16 bits.
    o[0] = ZelInt16(b0 + b1);
    o[4 * ostep] = ZelInt16(b0 - b1);
    o[2 * ostep] = ZelInt16(b2 + (b3 >> 1));
    o[6 * ostep] = ZelInt16((b2 >> 1) - b3);
    o[1 * ostep] = ZelInt16(b4 + (b7 >> 2));
    o[7 * ostep] = ZelInt16((b4 >> 2) - b7);
    o[3 * ostep] = ZelInt16(b5 + (b6 >> 2));
    o[5 * ostep] = ZelInt16(b6 - (b5 >> 2));
}

// Packs two facts into one word: the number of non-zero levels in the low seven bits, and 128 when
// the level at position 0 is non-zero. Levels 5, 0, -1, 2 give 3 | 128 = 131. The largest count,
// 64 for an 8x8 block, does not reach bit 7.
ZelUint32 Summary(const ZelInt16 *levels, ZelInt32 stride, int rows, int cols)
{
    ZelUint32 n = 0;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) n += levels[i * stride + j] != 0;
    }
    return n | (levels[0] != 0 ? 128u : 0u);
}

// A 16x16 residual laid out as the vector kernels lay it: four 8x8 quadrants of 64 values, raster
// order, rows of 8.
void DiffQuadrants(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride, ZelInt16 *levels)
{
    for (int k = 0; k < 4; ++k)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                // k counts the quadrants in raster order. For k = 3, r = 2, c = 5 the sample is at
                // y = 10, x = 13 and goes to index 192 + 16 + 5 = 213.
                const int y = 8 * (k / 2) + r, x = 8 * (k % 2) + c;
                levels[64 * k + 8 * r + c] = ZelInt16(src[y * srcStride + x] - pred[y * predStride + x]);
            }
}

} // namespace

extern "C" {

// constinit makes the build fail unless the table is computed at compile time, so it is ready
// before any dynamic initialiser runs.
constinit const ZelH264QuantTables ZelH264QuantTableData_ = MakeTables();

// Callable entry points, which start out at the plain kernels and are writable. The plain kernels
// call one another directly by their _C_ names, so pointing an entry elsewhere does not alter what
// they compute.
ZelTransQuantChromaDcFn ZelTransQuantChromaDc = ZelTransQuantChromaDc_C_;
ZelTransQuant4x4Fn ZelTransQuant4x4 = ZelTransQuant4x4_C_;
ZelTransQuantChromaAcFn ZelTransQuantChromaAc = ZelTransQuantChromaAc_C_;
ZelTransQuant8x8x4Fn ZelTransQuant8x8x4 = ZelTransQuant8x8x4_C_;
ZelDiffTransQuant8x8x4Fn ZelDiffTransQuant8x8x4 = ZelDiffTransQuant8x8x4_C_;
ZelDiffTransQuantChromaAcFn ZelDiffTransQuantChromaAc = ZelDiffTransQuantChromaAc_C_;
ZelDiffTransQuant4x4Fn ZelDiffTransQuant4x4 = ZelDiffTransQuant4x4_C_;
ZelDiffTransQuant4x4ReadyFn ZelDiffTransQuant4x4Ready = ZelDiffTransQuant4x4Ready_C_;
ZelDiffTransQuantLuma4x4x16Fn ZelDiffTransQuantLuma4x4x16 = ZelDiffTransQuantLuma4x4x16_C_;
ZelDiffTransQuantLuma16x16Fn ZelDiffTransQuantLuma16x16 = ZelDiffTransQuantLuma16x16_C_;

const ZelH264QuantTables *ZelH264GetQuantTables(void)
{
    return &kTables;
}

// Transforms the columns into a 32-bit scratch array, then the rows into dst. src has been read
// completely before dst is written, so both may name the same block. A flat residual of 3 gives 48
// at position 0 and zero elsewhere.
void ZelForwardTransform4x4_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    ZelInt32 t[4][4];
    for (int j = 0; j < 4; ++j) {
        ZelInt32 y[4];
        Pass4(src[j], src[srcStride + j], src[2 * srcStride + j], src[3 * srcStride + j], y);
        for (int i = 0; i < 4; ++i) t[i][j] = y[i];
    }
    for (int i = 0; i < 4; ++i) {
        ZelInt32 y[4];
        Pass4(t[i][0], t[i][1], t[i][2], t[i][3], y);
        for (int j = 0; j < 4; ++j) dst[i * dstStride + j] = ZelInt16(y[j]);
    }
}

// Rows go first and columns second, the reverse of the 4x4 transform. Pass8 rounds its halves and
// quarters down, so swapping the passes could change coefficients. The scratch block lets src and
// dst coincide.
void ZelForwardTransform8x8_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    ZelInt16 t[64];
    for (int i = 0; i < 8; ++i) Pass8(src + i * srcStride, 1, t + 8 * i, 1);
    for (int j = 0; j < 8; ++j) Pass8(t + j, 8, dst + j, dstStride);
}

// qp indexes the tables unchecked and must lie in 0 to 51; any non-zero intra selects the larger
// rounding term. With equal strides the levels may replace the coefficients in place, since each
// is read before its own slot is written.
void ZelQuant4x4_C_(const ZelInt16 *coefs, ZelInt32 coefStride, ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp,
                    ZelInt32 intra, ZelUint32 *summary)
{
    const int m = kTables.qpMod6[qp], s = kTables.shift4x4[qp];
    const ZelUint32 f = kTables.offset4x4[intra ? 1 : 0][qp];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            levels[i * levelStride + j] = QuantOne(coefs[i * coefStride + j], kTables.mf4x4[m][i][j], f, s);
    }
    *summary = Summary(levels, levelStride, 4, 4);
}

void ZelQuant8x8_C_(const ZelInt16 *coefs, ZelInt32 coefStride, ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp,
                    ZelInt32 intra, ZelUint32 *summary)
{
    // The 8x8 shift is one bit longer than the 4x4 shift at the same qp and must be paired with
    // offset8x8, which is built for that shift.
    const int m = kTables.qpMod6[qp], s = kTables.shift8x8[qp];
    const ZelUint32 f = kTables.offset8x8[intra ? 1 : 0][qp];
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j)
            levels[i * levelStride + j] = QuantOne(coefs[i * coefStride + j], kTables.mf8x8[m][i][j], f, s);
    }
    *summary = Summary(levels, levelStride, 8, 8);
}

void ZelTransQuant4x4_C_(const ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *levels, ZelInt32 levelStride,
                         ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary)
{
    // The coefficients go through a local block, so residual and levels may be the same memory.
    // The luma kernels below rely on this.
    ZelInt16 coefs[16];
    ZelForwardTransform4x4_C_(residual, residualStride, coefs, 4);
    ZelQuant4x4_C_(coefs, 4, levels, levelStride, qp, intra, summary);
}

void ZelDiffTransQuant4x4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                             ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary)
{
    // Differences of 8-bit samples span -255 to 255 and therefore need the 16-bit type before the
    // transform.
    ZelInt16 residual[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) residual[4 * r + c] = ZelInt16(src[r * srcStride + c] - pred[r * predStride + c]);
    ZelTransQuant4x4_C_(residual, 4, levels, levelStride, qp, intra, summary);
}

// Collects the multipliers, offset and shift for one qp and intra choice, so that
// ZelDiffTransQuant4x4Ready_C_ can process block after block without table lookups. It must be
// filled again when qp or intra changes.
void ZelH264Quant4x4Of_(ZelInt32 qp, ZelInt32 intra, ZelH264Quant4x4 *quant)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) quant->mf[4 * i + j] = kTables.mf4x4[kTables.qpMod6[qp]][i][j];
    quant->offset = kTables.offset4x4[intra ? 1 : 0][qp];
    quant->shift = kTables.shift4x4[qp];
}

// Takes a prediction packed in rows of 4 and reports only whether some level is non-zero, instead
// of a summary word.
ZelBool ZelDiffTransQuant4x4Ready_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt16 *levels,
                                     const ZelH264Quant4x4 *quant)
{
    ZelInt16 residual[16], coefs[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) residual[4 * r + c] = ZelInt16(src[r * srcStride + c] - pred[4 * r + c]);
    ZelForwardTransform4x4_C_(residual, 4, coefs, 4);
    bool any = false;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const ZelInt16 l = QuantOne(coefs[4 * i + j], quant->mf[4 * i + j], quant->offset, int(quant->shift));
            // Levels are written in rows of 8, as for one 4x4 block inside an 8x8 quadrant; the
            // four entries after each row stay untouched.
            levels[8 * i + j] = l;
            any = any || l != 0;
        }
    return any;
}

void ZelForwardHadamard2x2_C_(const ZelInt16 *dcIn, ZelInt16 *dcOut)
{
    // All four values are read first, so dcOut may be dcIn. Inputs 10, 20, 30, 40 give 100, -20,
    // -40, 0. Nothing is scaled here; the DC shift, one bit longer than the 4x4 one, absorbs the
    // gain.
    const ZelInt32 c00 = dcIn[0], c01 = dcIn[1], c10 = dcIn[2], c11 = dcIn[3];
    dcOut[0] = ZelInt16(c00 + c01 + c10 + c11);
    dcOut[1] = ZelInt16(c00 - c01 + c10 - c11);
    dcOut[2] = ZelInt16(c00 + c01 - c10 - c11);
    dcOut[3] = ZelInt16(c00 - c01 - c10 + c11);
}

ZelInt16 ZelTransQuant2x2Dc_C_(const ZelInt16 *dcIn, ZelInt16 *dcLevels, ZelInt32 qp, ZelInt32 intra,
                               ZelUint32 *summary)
{
    // The unsigned conversion also catches a negative qp, since -1 becomes a very large number.
    ZEL_ASSERT_TEXT(ZelUint32(qp) < 52, "qp < 52", "ZelTransQuant2x2Dc_C_", "Video/H264/Codec/Encoder/C/ZelH264TransQuant_C_");
    const ZelUint32 qpDiv6 = kTables.qpDiv6[qp];
    const ZelUint32 qpMod6 = kTables.qpMod6[qp];
    ZEL_ASSERT_TEXT((qpDiv6 * 6 + (ZelUint)qpMod6) == ZelUint32(qp), "(qpDiv6 * 6 + (ZelUint)qpMod6) == qp",
                    "ZelTransQuant2x2Dc_C_", "Video/H264/Codec/Encoder/C/ZelH264TransQuant_C_");
    ZelInt16 f[4];
    ZelForwardHadamard2x2_C_(dcIn, f);
    // All four values share the multiplier of position 0, because each comes from the DC
    // coefficient of a block. At qp 0, intra, a transformed value of 100 gives (1310700 + 21844)
    // >> 16 = 20.
    const ZelUint32 mf = kTables.mf4x4[qpMod6][0][0];
    const ZelUint32 off = kTables.offsetDc[intra ? 1 : 0][qp];
    const int s = kTables.shiftDc[qp];
    for (int k = 0; k < 4; ++k) dcLevels[k] = QuantOne(f[k], mf, off, s);
    *summary = Summary(dcLevels, 4, 1, 4);
    return dcLevels[0];
}

void ZelTransQuantChromaDc_C_(const ZelInt16 *dcIn, ZelInt16 *dcLevels, ZelInt32 qpCb, ZelInt32 qpCr,
                              ZelUint32 *summaryCb, ZelUint32 *summaryCr, ZelInt32 intra)
{
    // The first four values belong to Cb and the next four to Cr, each with its own qp and
    // summary. The returned first levels are not needed here.
    ZelTransQuant2x2Dc_C_(dcIn, dcLevels, qpCb, intra, summaryCb);
    ZelTransQuant2x2Dc_C_(dcIn + 4, dcLevels + 4, qpCr, intra, summaryCr);
}

// Transforms and quantises eight 4x4 blocks in place, four of Cb and then four of Cr. The flags
// are raised to 2 but not cleared here, so the caller has to zero them first.
void ZelTransQuantChromaAc_C_(ZelInt16 *blocks, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra, ZelUint8 *acFlagCb,
                              ZelUint8 *acFlagCr)
{
    for (int k = 0; k < 8; ++k) {
        ZelInt16 *b = blocks + 16 * k;
        ZelInt16 coefs[16];
        ZelUint32 summary = 0;
        ZelForwardTransform4x4_C_(b, 4, coefs, 4);
        // Position 0 is quantised too, so the flag test compares the count with the position 0
        // bit. A summary of 129 means one level, at position 0, and 1 equals 1: no flag. 130 means
        // two levels, so one lies elsewhere and the flag is raised.
        ZelQuant4x4_C_(coefs, 4, b, 4, k < 4 ? qpCb : qpCr, intra, &summary);
        // A non-zero level other than position 0.
        if ((summary & 31) != (summary >> 7)) *(k < 4 ? acFlagCb : acFlagCr) = 2;
    }
}

void ZelDiffTransQuantChromaAc_C_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                  const ZelUint8 *predCb, const ZelUint8 *predCr, ZelInt32 predStride, ZelInt16 *blocks,
                                  ZelInt16 *dcSums, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra, ZelUint8 *acFlagCb,
                                  ZelUint8 *acFlagCr)
{
    for (int k = 0; k < 8; ++k) {
        // The blocks of each plane are taken in raster order. k = 6 is Cr, 4 rows down and 0
        // columns across: the lower left block.
        const ZelUint8 *src = (k < 4 ? srcCb : srcCr) + 4 * ((k % 4) / 2) * srcStride + 4 * (k % 2);
        const ZelUint8 *pred = (k < 4 ? predCb : predCr) + 4 * ((k % 4) / 2) * predStride + 4 * (k % 2);
        int sum = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const int d = src[r * srcStride + c] - pred[r * predStride + c];
                blocks[16 * k + 4 * r + c] = ZelInt16(d);
                sum += d;
            }
        // The plain sum equals the coefficient the 4x4 transform puts at position 0, at most 16 *
        // 255 = 4080 in magnitude. It is taken now because the residual is overwritten in place
        // below. The order, four Cb then four Cr, suits ZelTransQuantChromaDc_C_.
        dcSums[k] = ZelInt16(sum);
    }
    *acFlagCb = 0;
    *acFlagCr = 0;
    ZelTransQuantChromaAc_C_(blocks, qpCb, qpCr, intra, acFlagCb, acFlagCr);
}

void ZelDiffTransQuantLuma4x4x16_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                    ZelInt32 predStride, ZelInt16 *levels, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    // Starts of the four 4x4 blocks within a quadrant whose rows hold 8 values: 32 is four rows
    // down and 36 is four further right.
    static constexpr int kOffsets[4] = {0, 4, 32, 36};
    DiffQuadrants(src, srcStride, pred, predStride, levels);
    ZelUint8 mask = 0;
    for (int k = 0; k < 4; ++k)
        for (int b : kOffsets) {
            ZelUint32 summary = 0;
            ZelInt16 *block = levels + 64 * k + b;
            ZelTransQuant4x4_C_(block, 8, block, 8, qp, intra, &summary);
            // The mask drops the position 0 bit and leaves the count, 0 to 16. One non-zero level
            // in one of its 4x4 blocks is enough to set the quadrant's bit.
            if (summary & 31) mask = ZelUint8(mask | (1u << k));
        }
    *cbp = mask;
}

void ZelDiffTransQuantLuma16x16_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                   ZelInt16 *levels, ZelInt16 *dcCoefs, ZelInt32 qp, ZelUint8 *acAny)
{
    static constexpr int kOffsets[4] = {0, 4, 32, 36};
    DiffQuadrants(src, srcStride, pred, predStride, levels);
    ZelUint8 any = 0;
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b) {
            ZelInt16 *block = levels + 64 * k + kOffsets[b];
            // The DC value is the residual sum and must be gathered before the block is
            // transformed in place.
            int sum = 0;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) sum += block[8 * r + c];
            // Converts quadrant and block number to raster position: k = 1, b = 2 gives bx = 2, by
            // = 1, so the sum goes to dcCoefs[6].
            const int bx = 2 * (k % 2) + b % 2, by = 2 * (k / 2) + b / 2;
            dcCoefs[4 * by + bx] = ZelInt16(sum);
            ZelUint32 summary = 0;
            // The intra rounding is fixed to 1. The level at position 0 stays in the block but
            // does not count towards acAny, as the DC values are handed back separately in
            // dcCoefs.
            ZelTransQuant4x4_C_(block, 8, block, 8, qp, 1, &summary);
            // Levels beyond position 0: the count less the one at position 0.
            if ((summary & 31) != (summary >> 7 & 1)) any = 1;
        }
    *acAny = any;
}

void ZelDiffTransQuant8x8x4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                               ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    for (int k = 0; k < 4; ++k)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const int y = 8 * (k / 2) + r, x = 8 * (k % 2) + c;
                blocks[64 * k + 8 * r + c] = ZelInt16(src[y * srcStride + x] - pred[y * predStride + x]);
            }
    // Quantises in place, so blocks holds levels instead of residuals on return.
    ZelTransQuant8x8x4_C_(blocks, qp, intra, cbp);
}

void ZelTransQuant8x8x4_C_(ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp)
{
    ZelUint8 mask = 0;
    for (int k = 0; k < 4; ++k) {
        ZelInt16 coefs[64];
        ZelUint32 summary = 0;
        ZelForwardTransform8x8_C_(blocks + 64 * k, 8, coefs, 8);
        ZelQuant8x8_C_(coefs, 8, blocks + 64 * k, 8, qp, intra, &summary);
        // An 8x8 block can have 64 non-zero levels, so the count needs seven bits; the 4x4 mask of
        // 31 would turn 64 into 0.
        if (summary & 127) mask = ZelUint8(mask | (1u << k));
    }
    *cbp = mask;
}

void ZelForwardHadamard4x4_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    // The rows are ordered by number of sign changes, 0 to 3, which fixes where each output lands.
    static constexpr int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    ZelInt32 t[4][4];
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            ZelInt32 v = 0;
            for (int k = 0; k < 4; ++k) v += kH[i][k] * src[k * srcStride + j];
            t[i][j] = v;
        }
    }
    for (int i = 0; i < 4; ++i) {
        ZelInt32 r[4];
        for (int j = 0; j < 4; ++j) {
            ZelInt32 v = 0;
            for (int k = 0; k < 4; ++k) v += kH[j][k] * t[i][k];
            // The halving rounds down, so -3 gives -2. It also keeps the result in 16 bits:
            // sixteen DC values of 4080 add up to 65280, which becomes 32640.
            r[j] = v >> 1;
        }
        for (int j = 0; j < 4; ++j) dst[i * dstStride + j] = ZelInt16(r[j]);
    }
}

void ZelQuantLumaDc_C_(const ZelInt16 *coefs, ZelInt32 coefStride, ZelInt16 *levels, ZelInt32 levelStride,
                       ZelInt32 qp, ZelUint32 *summary)
{
    const ZelUint32 mf = kTables.mf4x4[kTables.qpMod6[qp]][0][0];
    // There is no intra argument; the intra offset always applies. Offset and shift are the DC
    // pair, which must not be mixed with the 4x4 pair.
    const ZelUint32 f = kTables.offsetDc[1][qp];
    const int s = kTables.shiftDc[qp];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) levels[i * levelStride + j] = QuantOne(coefs[i * coefStride + j], mf, f, s);
    }
    *summary = Summary(levels, levelStride, 4, 4);
}

void ZelTransQuantLumaDc_C_(const ZelInt16 *dcIn, ZelInt32 inStride, ZelInt16 *dcLevels, ZelInt32 levelStride,
                            ZelInt32 qp, ZelUint32 *summary)
{
    // The scratch block has rows of 4 whatever strides the caller uses, and lets dcIn and dcLevels
    // overlap.
    ZelInt16 t[16];
    ZelForwardHadamard4x4_C_(dcIn, inStride, t, 4);
    ZelQuantLumaDc_C_(t, 4, dcLevels, levelStride, qp, summary);
}

} // extern "C"
