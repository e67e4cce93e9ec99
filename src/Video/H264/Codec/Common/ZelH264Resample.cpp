// Inter-layer resampling: phase tables, intra texture upsampling, residual upsampling and the
// transform-domain predictions.
#include "Video/H264/Codec/Common/ZelH264Resample.h"

#include <string.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "Os/ZelAssert.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

// Passed as the file text of the asserts in ZelResampleResidues1To2_ and
// ZelResampleResiduesWithIdct_.
constexpr const char *kFile = "Video/H264/Codec/Common/ZelH264Svc";

// The phase arrays have three entries because the 3:2 period has three outputs. The 1:2 form uses
// the first two, indexed with % 2 by the interpolators, and stores 0 in the third.
template <typename T> inline void Set3(T (&dst)[3], T a, T b, T c)
{
    dst[0] = a;
    dst[1] = b;
    dst[2] = c;
}

// The clamp is needed because the 4-tap luma filter has negative taps and can leave the 0 to 255
// range on either side of an edge.
inline ZelUint8 Clip255(ZelInt32 v) { return ZelUint8(v < 0 ? 0 : v > 255 ? 255 : v); }

inline ZelInt32 Min(ZelInt32 a, ZelInt32 b) { return a < b ? a : b; }
inline ZelInt32 Max(ZelInt32 a, ZelInt32 b) { return a > b ? a : b; }

// The bordered window of one base quadrant. size is the macroblock's width in samples of the
// plane (16 luma, 8 chroma), border the samples before the quadrant, span the window's width.
struct WindowSource {
    const ZelUint8 *plane; // top-left sample of the base macroblock
    ZelInt32 pitch;
    ZelInt32 size;
    // ZelResampleIntraBl1To2_ leaves the centre entry [1][1] false. That changes nothing: inside
    // the macroblock the clamped coordinate equals the requested one, so the replicating branch
    // reads the same sample a direct read would.
    bool usable[3][3];     // [dy + 1][dx + 1]: neighbour may give samples
};

// Tells whether a coordinate lies before, inside or after the macroblock. With size 16, -1 gives
// -1, 15 gives 0 and 16 gives 1; adding 1 turns the result into an index of usable.
inline int Side(ZelInt32 m, ZelInt32 size) { return m < 0 ? -1 : m >= size ? 1 : 0; }

// Reads one window sample with coordinates relative to the base macroblock's top-left, so they may
// be negative or reach past size. A usable neighbour is read straight through the plane pointer,
// which relies on neighbouring macroblocks lying next to each other in the picture's memory.
inline ZelUint8 Fetch(const WindowSource &s, ZelInt32 mx, ZelInt32 my)
{
    int nx = Side(mx, s.size), ny = Side(my, s.size);
    ZelInt32 cx = Min(Max(mx, 0), s.size - 1), cy = Min(Max(my, 0), s.size - 1);
    if (s.usable[ny + 1][nx + 1]) return s.plane[my * s.pitch + mx];
    if (nx == 0 || ny == 0) return s.plane[cy * s.pitch + cx]; // edge replication
    // Corner without its neighbour: smoothed from the two sides' border samples and the inner
    // corner when a side gives samples, else the inner corner repeated.
    if (!s.usable[ny + 1][1] && !s.usable[1][nx + 1]) return s.plane[cy * s.pitch + cx];
    // Each inner call has one coordinate clamped into the macroblock, so it ends in a side case
    // and the recursion goes one level deep. A side without samples returns the inner corner b
    // itself. With a = 100, b = 80 and c = 40 the result is (100 + 160 + 40 + 2) >> 2 = 75.
    ZelInt32 a = Fetch(s, mx, cy), b = s.plane[cy * s.pitch + cx], c = Fetch(s, cx, my);
    return ZelUint8((a + 2 * b + c + 2) >> 2);
}

// Row by row in up to three runs (before, inside and after the macroblock's columns): usable
// runs and replicated sides are copies, only corners without their neighbour go sample by sample.
void BuildWindow(const WindowSource &s, ZelInt32 startX, ZelInt32 startY, ZelInt32 span, ZelUint8 *dst)
{
    // The run borders are clamped into the window, so a run may be empty and is then skipped. For
    // luma with size 16 and span 16, startX = -4 gives -4, 0, 12, 12 (nothing after the
    // macroblock), and startX = 4 gives 4, 4, 16, 20 (nothing before it).
    const ZelInt32 cuts[4] = {startX, Min(Max(0, startX), startX + span), Min(Max(s.size, startX), startX + span),
                              startX + span};
    for (ZelInt32 y = 0; y < span; ++y) {
        const ZelInt32 my = startY + y, ny = Side(my, s.size), cy = Min(Max(my, 0), s.size - 1);
        ZelUint8 *row = dst + y * span;
        for (int run = 0; run < 3; ++run) {
            const ZelInt32 x0 = cuts[run], x1 = cuts[run + 1];
            if (x0 >= x1) continue;
            const int nx = run - 1;
            if (s.usable[ny + 1][nx + 1]) {
                memcpy(row + (x0 - startX), s.plane + my * s.pitch + x0, size_t(x1 - x0));
            } else if (nx == 0) {
                memcpy(row + (x0 - startX), s.plane + cy * s.pitch + x0, size_t(x1 - x0)); // row repeated
            } else if (ny == 0) {
                // Here the row is inside the macroblock and the side neighbour is not usable, so
                // its first or last column fills the run.
                memset(row + (x0 - startX), s.plane[my * s.pitch + (nx < 0 ? 0 : s.size - 1)], size_t(x1 - x0));
            } else {
                for (ZelInt32 x = x0; x < x1; ++x) row[x - startX] = Fetch(s, x, my);
            }
        }
    }
}

// Dyadic luma taps at phases 12 and 4.
inline ZelInt32 TapA(const ZelInt16 *s, ZelInt32 step)
{
    // The taps sum to 32, so each pass scales by 32 and two passes by 1024. For 8-bit input one
    // pass stays between -4 * 255 = -1020 and 36 * 255 = 9180, which fits the 16-bit intermediate
    // rows.
    return -s[-2 * step] + 8 * s[-step] + 28 * s[0] - 3 * s[step];
}
inline ZelInt32 TapB(const ZelInt16 *s, ZelInt32 step)
{
    return -3 * s[-step] + 28 * s[0] + 8 * s[step] - s[2 * step];
}

// Doubles an n x n residual block to 2n x 2n with 3:1 blends, horizontally into h and then
// vertically. Just the block's own samples are read, so nothing is blended across a transform
// block border. The array h limits n to 8.
void UpsampleResidualBlock(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride, int n)
{
    ZelInt16 h[8][16];
    for (int r = 0; r < n; ++r) {
        const ZelInt16 *x = src + r * srcStride;
        for (int i = 0; i < n; ++i) {
            // At the block's ends the missing neighbour is the end sample itself, so the first and
            // last outputs are 4 times that sample. Samples 0 and 16 at the start of a row give 0,
            // 16, 48 in h, which become 0, 4, 12 in the top output row.
            ZelInt32 left = x[i > 0 ? i - 1 : 0], right = x[i < n - 1 ? i + 1 : n - 1];
            h[r][2 * i] = ZelInt16(left + 3 * x[i]);
            h[r][2 * i + 1] = ZelInt16(3 * x[i] + right);
        }
    }
    const int w = 2 * n;
    for (int c = 0; c < w; ++c) {
        // The first and last output rows have one source row, so they carry just the horizontal
        // gain of 4 and shift by 2. The rows between them have a gain of 16 and shift by 4. The
        // loop over k fills rows 1 to 2n - 2, so every row is written once.
        dst[c] = ZelInt16((h[0][c] + 2) >> 2);
        dst[(w - 1) * dstStride + c] = ZelInt16((h[n - 1][c] + 2) >> 2);
        for (int k = 1; k < n; ++k) {
            dst[(2 * k - 1) * dstStride + c] = ZelInt16((3 * h[k - 1][c] + h[k][c] + 8) >> 4);
            dst[(2 * k) * dstStride + c] = ZelInt16((h[k - 1][c] + 3 * h[k][c] + 8) >> 4);
        }
    }
}

// Two-tap chroma residual interpolation that keeps to the 4x4 transform block of the quadrant:
// a pair straddling the block's edge takes the nearer sample alone.
void UpsampleResidualChroma(const ZelInt16 *quadrant, ZelInt32 pitch, const ZelSvcResampleParams *p, ZelInt16 *out)
{
    ZelInt32 cols[8], colW[8], rows[8], rowW[8];
    // Position -1 is the sample before the quadrant, and a shift of 1 starts on its first sample
    // instead. The step is added after an output. With steps 1, 0 and no shift the left samples
    // run -1, 0, 0, 1, 1, 2, 2, 3.
    ZelInt32 pos = -1 + p->chromaShift[0];
    for (int j = 0; j < 8; ++j) {
        cols[j] = pos;
        colW[j] = p->chromaWeightX[j % 2];
        pos += p->chromaStepX[j % 2];
    }
    pos = -1 + p->chromaShift[2];
    for (int i = 0; i < 8; ++i) {
        rows[i] = pos;
        rowW[i] = p->chromaWeightY[i % 2];
        pos += p->chromaStepY[i % 2];
    }
    auto inBlock = [](ZelInt32 a) { return a >= 0 && a < 4; };
    // Both branches return a value scaled by 16, so the vertical stage need not know which was
    // taken. With a = -1 and w = 12 the pair straddles the edge, and sample 0 is used alone
    // because its weight is the larger one.
    auto horizontal = [&](ZelInt32 row, int j) -> ZelInt32 {
        const ZelInt16 *s = quadrant + row * pitch;
        ZelInt32 a = cols[j], w = colW[j];
        if (inBlock(a) == inBlock(a + 1)) return s[a] * (16 - w) + s[a + 1] * w;
        return 16 * s[w > 7 ? a + 1 : a];
    };
    for (int i = 0; i < 8; ++i) {
        // The same edge rule applies vertically. A blended pair of rows has a total gain of 256
        // and is rounded with 128 >> 8; a single row has a gain of 16 and is rounded with 8 >> 4.
        ZelInt32 a = rows[i], w = rowW[i];
        for (int j = 0; j < 8; ++j) {
            ZelInt32 v;
            if (inBlock(a) == inBlock(a + 1))
                v = (horizontal(a, j) * (16 - w) + horizontal(a + 1, j) * w + 128) >> 8;
            else
                v = (horizontal(w > 7 ? a + 1 : a, j) + 8) >> 4;
            out[i * 8 + j] = ZelInt16(v);
        }
    }
}

// Maps output sample i to a base position in sixteenths of a sample: shifting right by 4 gives the
// whole sample and the low four bits give the phase. At an exact 3:2 ratio with zero phases,
// outputs 0, 1, 2 land at -3, 8, 19, which are samples -1, 0, 1 at phases 13, 8, 3. The product is
// formed in 64 bits because i * scale can exceed 32.
inline ZelInt32 Position(const ZelSvcResampleAxis &a, ZelInt32 i)
{
    return ZelInt32(((ZelInt64(i) * a.scale + a.add) >> (a.shift - 4)) - a.delta);
}

// Window of base samples [x0, x0 + w) x [y0, y0 + h) of one plane for the 3:2 form, padded where
// the owning macroblock may not give samples.
struct GeneralWindow {
    // Samples are found through the offsets of the macroblock that owns them, so coordinates are
    // those of the whole base picture, unlike WindowSource, whose coordinates count from one
    // macroblock.
    const ZelUint8 *plane;   // origin of the base plane (macroblock offsets count from here)
    ZelInt32 pitch;
    ZelInt32 mbSize;         // 16 luma, 8 chroma
    bool chroma;
    const ZelH264Mb *mbs;
    ZelInt32 widthMbs, heightMbs;
    const ZelH264Mb *colocated;
    bool sameSliceOnly;

    const ZelH264Mb *Owner(ZelInt32 x, ZelInt32 y) const
    {
        // The sign must be tested before dividing: integer division truncates towards zero, so -1
        // / 16 would be 0 and would name the first macroblock.
        if (x < 0 || y < 0) return nullptr;
        ZelInt32 mx = x / mbSize, my = y / mbSize;
        if (mx >= widthMbs || my >= heightMbs) return nullptr;
        return &mbs[my * widthMbs + mx];
    }
    bool Usable(const ZelH264Mb *m) const
    {
        // Only intra macroblocks give samples, and with sameSliceOnly they must also belong to the
        // co-located macroblock's slice. The null test covers positions outside the picture, for
        // which Owner returns null.
        return m != nullptr && m->mode <= ZEL_H264_MB_INTRA_MAX &&
               (!sameSliceOnly || m->sliceNum == colocated->sliceNum);
    }
    ZelUint8 Read(const ZelH264Mb *m, ZelInt32 x, ZelInt32 y) const
    {
        ZelInt32 offset = chroma ? m->chromaOffset : m->lumaOffset;
        return plane[offset + (y % mbSize) * pitch + (x % mbSize)];
    }
    // Fills dst with w x h samples, packed at a pitch of w. First each row that has a usable
    // sample is completed sideways, then rows without one are copied from completed rows. The flag
    // arrays hold 16 entries, so w and h must not exceed 16; ZelResampleIntraBl2To3_ checks this
    // before calling.
    void Build(ZelInt32 x0, ZelInt32 y0, ZelInt32 w, ZelInt32 h, ZelUint8 *dst) const
    {
        bool rowHas[16] = {};
        bool any = false;
        for (ZelInt32 r = 0; r < h; ++r) {
            ZelInt32 last = -1;
            bool have[16] = {};
            for (ZelInt32 c = 0; c < w; ++c) {
                const ZelH264Mb *m = Owner(x0 + c, y0 + r);
                if (Usable(m)) {
                    dst[r * w + c] = Read(m, x0 + c, y0 + r);
                    have[c] = true;
                    last = c;
                }
            }
            // From here on the row has at least one usable column, so the nearest-column search
            // below finds a source.
            if (last < 0) continue;
            rowHas[r] = any = true;
            // Columns without samples repeat the nearest usable column of the row (left on a tie).
            for (ZelInt32 c = 0; c < w; ++c) {
                // The search looks at have, which marks original samples only, so a filled column
                // does not become a source for the next one. With columns 2 and 4 usable, column 3
                // takes column 2.
                if (have[c]) continue;
                ZelInt32 best = -1;
                for (ZelInt32 d = 1; d < w && best < 0; ++d) {
                    if (c - d >= 0 && have[c - d]) best = c - d;
                    else if (c + d < w && have[c + d]) best = c + d;
                }
                dst[r * w + c] = dst[r * w + best];
            }
        }
        if (!any) {
            // Nothing usable around: the co-located macroblock's own samples, clamped.
            for (ZelInt32 r = 0; r < h; ++r)
                for (ZelInt32 c = 0; c < w; ++c) {
                    ZelInt32 base = chroma ? colocated->chromaOffset : colocated->lumaOffset;
                    // The index colocated - mbs is split into column and row to turn picture
                    // coordinates into macroblock ones. Clamping then repeats the macroblock's
                    // edge samples for positions outside it.
                    ZelInt32 cx = Min(Max(x0 + c - ZelInt32((colocated - mbs) % widthMbs) * mbSize, 0), mbSize - 1);
                    ZelInt32 cy = Min(Max(y0 + r - ZelInt32((colocated - mbs) / widthMbs) * mbSize, 0), mbSize - 1);
                    dst[r * w + c] = plane[base + cy * pitch + cx];
                }
            return;
        }
        // Rows without samples copy the nearest filled row, the upper one on a tie. At least one
        // filled row exists here, since the case of none has returned above.
        for (ZelInt32 r = 0; r < h; ++r) {
            if (rowHas[r]) continue;
            ZelInt32 best = -1;
            for (ZelInt32 d = 1; d < h && best < 0; ++d) {
                if (r - d >= 0 && rowHas[r - d]) best = r - d;
                else if (r + d < h && rowHas[r + d]) best = r + d;
            }
            memcpy(dst + r * w, dst + best * w, size_t(w));
        }
    }
};

// Blends the 8x8 chroma windows vertically into chromaRows, scaled by 16, and then horizontally to
// a total scale of 256. The windows begin two samples before the quadrant, so the pair of the
// first output starts at index 1, or at 2 with a shift.
void UpsampleIntraChroma1To2(const ZelSvcResampleParams *params, ZelSvcIntraBlWork *work, ZelUint8 *cbDst,
                             ZelUint8 *crDst, ZelInt32 chromaStride)
{
    // Chroma: two-tap blends along the period's weights and steps.
    const ZelInt32 startX = 2 - 1 + params->chromaShift[0], startY = 2 - 1 + params->chromaShift[2];
    const ZelUint8 *planes[2] = {work->cb, work->cr};
    ZelUint8 *dsts[2] = {cbDst, crDst};
    for (int p = 0; p < 2; ++p) {
        ZelInt32 row = startY;
        for (int i = 0; i < 8; ++i) {
            // The weight belongs to the later sample of the pair and 16 minus it to the earlier
            // one. The step after each output decides whether the next output keeps this pair or
            // moves on by one sample.
            ZelInt32 wy = params->chromaWeightY[i % 2];
            for (int x = 0; x < 8; ++x)
                work->chromaRows[i * 8 + x] = ZelInt16((16 - wy) * planes[p][row * 8 + x] + wy * planes[p][(row + 1) * 8 + x]);
            row += params->chromaStepY[i % 2];
        }
        for (int i = 0; i < 8; ++i) {
            const ZelInt16 *r = work->chromaRows + i * 8;
            ZelInt32 c = startX;
            for (int j = 0; j < 8; ++j) {
                ZelInt32 wx = params->chromaWeightX[j % 2];
                dsts[p][i * chromaStride + j] = Clip255(((16 - wx) * r[c] + wx * r[c + 1] + 128) >> 8);
                c += params->chromaStepX[j % 2];
            }
        }
    }
}

// Eighths of 2 to the power m / 6 for m from 0 to 5, as a QP step of 6 doubles the quantiser step.
// The whole octaves are handled by the shift in AddScaledPlane.
constexpr ZelInt32 kLevelScale[6] = {8, 9, 10, 11, 13, 14};

void AddScaledPlane(ZelInt16 *levels, ZelInt32 stride, const ZelInt16 *base, ZelInt32 baseStride, int size,
                    ZelInt32 qp, ZelInt32 baseQp)
{
    // The offset 54 keeps the shift positive for base QPs below the current one. Equal QPs give m
    // = 54, so scale 8 and shift 9, and 8 * 512 / 4096 = 1 leaves the level as it is. A base QP
    // higher by 6 doubles it and one lower by 6 halves it. A negative m is cut to 0, as m % 6
    // would otherwise index before the table.
    ZelInt32 m = baseQp - qp + 54;
    if (m < 0) m = 0;
    ZelInt64 scale = kLevelScale[m % 6];
    int shift = m / 6;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The scaling multiplies by a power of two instead of shifting left because levels can
            // be negative. The final right shift rounds down: at a base QP lower by 6, level 3
            // becomes 1 and level -3 becomes -2.
            ZelInt64 add = ((scale * base[y * baseStride + x]) * (ZelInt64(1) << shift)) >> 12;
            levels[y * stride + x] = ZelInt16(levels[y * stride + x] + add);
        }
}

// Takes the first level of each 4x4 block out into dc in raster order and leaves 0 in its place,
// so that the DC values can be coded separately without being counted twice. With four blocks per
// row, block 5 is the one at row 4, column 4.
void MoveDc(ZelInt16 *levels, ZelInt32 stride, int blocksPerRow, ZelInt16 *dc)
{
    for (int b = 0; b < blocksPerRow * blocksPerRow; ++b) {
        ZelInt16 *first = levels + (b / blocksPerRow) * 4 * stride + (b % blocksPerRow) * 4;
        dc[b] = *first;
        *first = 0;
    }
}

// Weight 16 is the neutral scaling matrix of H.264. RebuildFromLevels uses the 4x4 form where a
// plane has no weights of its own, and the 8x8 form for all blocks of the 8x8 transform.
const ZelInt32 kFlat4x4[16] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const ZelInt32 kFlat8x8[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                               16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                               16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// The chroma QP of a macroblock's plane, as the records keep it.
inline ZelInt32 Qp(ZelUint8 qp) { return qp > 51 ? 51 : qp; }

// Residual prediction of the macroblock at (x, y) of the layer above src (counted in the layer
// above, offsets included) from src's residual picture. false when its base macroblock lies
// outside src's picture.
bool PredictFrom(const ZelSvcResidualRef &src, ZelInt64 x, ZelInt64 y, ZelInt16 *outY, ZelInt16 *outCb,
                 ZelInt16 *outCr)
{
    const ZelSvcResampleParams &p = *src.params;
    // The offsets move the coordinates to the region that the base picture covers. Macroblocks
    // left of it or above it have no base and are refused before any output is written.
    x -= p.leftOffset;
    y -= p.topOffset;
    if (x < 0 || y < 0) return false;
    const ZelVideoCodecImage &res = *src.resReconImgBl;
    const ZelInt32 lp = ZelInt32(res.lumaPitch), cp = ZelInt32(res.chromaPitch);
    if (src.spatialMode == 2) {
        // At 3:2 three macroblocks cover two base ones, so macroblock 4 starts in base macroblock
        // 8 / 3 = 2. The sample positions passed on below are likewise counted from the covered
        // region, not from the picture.
        if (2 * x / 3 >= src.widthInMbs || 2 * y / 3 >= src.heightInMbs) return false;
        ZelSvcResidualInputs in{res.lumaOriginS16, lp, src.mbs, src.widthInMbs, src.heightInMbs, &p.lumaX, &p.lumaY,
                                ZelInt32(16 * x), ZelInt32(16 * y)};
        ZelUpsampleResidualGeneral_(16, 0, 16, &in, outY);
        in = ZelSvcResidualInputs{res.uOriginS16, cp, src.mbs, src.widthInMbs, src.heightInMbs, &p.chromaX, &p.chromaY,
                                  ZelInt32(8 * x), ZelInt32(8 * y)};
        ZelUpsampleResidualGeneral_(8, 1, 8, &in, outCb);
        // Cb and Cr share pitch, axes and position, so only the plane changes between the two
        // calls.
        in.plane = res.vOriginS16;
        ZelUpsampleResidualGeneral_(8, 1, 8, &in, outCr);
        return true;
    }
    // Mode 1 is the 1:2 form, where the low bit of each coordinate picks the quadrant of the base
    // macroblock. Any other mode reaching this line is taken as equal size and copied unchanged.
    const ZelInt64 shift = src.spatialMode == 1 ? 1 : 0;
    const ZelInt64 bx = x >> shift, by = y >> shift;
    if (bx >= src.widthInMbs || by >= src.heightInMbs) return false;
    const ZelH264Mb &bl = src.mbs[by * src.widthInMbs + bx];
    if (shift) {
        ZelUpsampleResidual1To2_(&res, &p, bl.transform_size_8x8_flag, bl.lumaOffset, bl.chromaOffset, ZelUint32(x & 1),
                                 ZelUint32(y & 1), outY, outCb, outCr);
        return true;
    }
    // The copy sizes are in bytes: 32 are sixteen 16-bit luma samples and 16 are eight chroma
    // samples. The outputs are packed at pitches of 16 and 8, as in the resampling branches.
    for (int r = 0; r < 16; ++r) memcpy(outY + 16 * r, res.lumaOriginS16 + bl.lumaOffset + r * lp, 32);
    for (int r = 0; r < 8; ++r) {
        memcpy(outCb + 8 * r, res.uOriginS16 + bl.chromaOffset + r * cp, 16);
        memcpy(outCr + 8 * r, res.vOriginS16 + bl.chromaOffset + r * cp, 16);
    }
    return true;
}

// Rebuilds the residual of base macroblock a of rr from its levels into rr's residual picture.
void RebuildFromLevels(const ZelSvcResidualRef &rr, ZelUint32 a, const ZelSvcResidualRef *lower, ZelInt32 mode)
{
    const ZelH264Mb &bl = rr.mbs[a];
    ZelVideoCodecImage &res = *rr.resReconImgBl;
    const ZelVideoCodecImage &lv = *rr.levelsImgBl;
    const ZelInt32 lp = ZelInt32(res.lumaPitch), cp = ZelInt32(res.chromaPitch);
    const ZelInt32 llp = ZelInt32(lv.lumaPitch), lcp = ZelInt32(lv.chromaPitch);
    ZelInt16 *y = res.lumaOriginS16 + bl.lumaOffset;
    const ZelInt16 *ly = lv.lumaOriginS16 + bl.lumaOffset;
    // The 8x8 path dequantises into the residual picture and then transforms there in place, so
    // the two calls must stay in this order for each block.
    if (bl.transform_size_8x8_flag) {
        for (int b = 0; b < 4; ++b) {
            const ZelInt32 o = 8 * (b / 2), c = 8 * (b % 2);
            ZelH264Dequant8x8Scaled_C_(ly + o * llp + c, llp, y + o * lp + c, lp, kFlat8x8, Qp(bl.qp));
            ZelH264InvTransform8x8_Sse_(y + o * lp + c, lp, y + o * lp + c, lp);
        }
    } else {
        // Entry 0 of weights is for luma, 1 for Cb and 2 for Cr; a null entry selects the flat
        // matrix.
        const ZelInt32 *w = rr.weights[0] ? rr.weights[0] : kFlat4x4;
        for (int b = 0; b < 16; ++b) {
            const ZelInt32 o = 4 * (b / 4), c = 4 * (b % 4);
            ZelH264InvResidual4x4Scaled_(ly + o * llp + c, llp, y + o * lp + c, lp, w, Qp(bl.qp));
        }
    }
    ZelInt16 *planes[2] = {res.uOriginS16 + bl.chromaOffset, res.vOriginS16 + bl.chromaOffset};
    const ZelInt16 *levels[2] = {lv.uOriginS16 + bl.chromaOffset, lv.vOriginS16 + bl.chromaOffset};
    const ZelInt32 qps[2] = {Qp(bl.qpCb), Qp(bl.qpCr)};
    for (int p = 0; p < 2; ++p) {
        const ZelInt32 *w = rr.weights[1 + p] ? rr.weights[1 + p] : kFlat4x4;
        // The chroma DC levels of the four blocks are transformed together first, because every
        // block needs its finished DC value. That value is passed to the block's inverse
        // separately from the levels.
        ZelInt16 dcLevels[4], dc[4];
        for (int b = 0; b < 4; ++b) dcLevels[b] = levels[p][4 * (b / 2) * lcp + 4 * (b % 2)];
        ZelH264InvChromaDc_(dcLevels, dc, qps[p]);
        for (int b = 0; b < 4; ++b) {
            const ZelInt32 o = 4 * (b / 2), c = 4 * (b % 2);
            ZelH264InvResidual4x4ScaledDc_(levels[p] + o * lcp + c, lcp, planes[p] + o * cp + c, cp, w, qps[p], dc[b]);
        }
    }
    // Without residual prediction, or without a layer below, the macroblock's own residual is
    // already complete. The prediction has to be added after the transforms above, since combine
    // adds to what they wrote.
    if (lower == nullptr || !bl.residual_prediction_flag) return;
    ZelInt16 py[256], pcb[64], pcr[64];
    const ZelInt64 mbX = a % rr.widthInMbs, mbY = a / rr.widthInMbs;
    // lower is read from its residual picture as it stands; its levels are not rebuilt here, so
    // the descent stops at this layer.
    if (!PredictFrom(*lower, mbX, mbY, py, pcb, pcr)) return;
    const bool coded = bl.coded_block_pattern != 0;
    auto combine = [&](ZelInt16 *dst, ZelInt32 pitch, const ZelInt16 *pred, int n) {
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                // With coded_block_pattern 0 the prediction replaces the stored residual instead
                // of being added to it.
                ZelInt32 v = pred[r * n + c] + (coded ? dst[r * pitch + c] : 0);
                // Only encoder modes 4 and up limit the sum to the range of an 8-bit sample
                // difference; in the others it is just narrowed to 16 bits.
                if (mode >= 4) v = Min(Max(v, -255), 255);
                dst[r * pitch + c] = ZelInt16(v);
            }
    };
    combine(y, lp, py, 16);
    combine(planes[0], cp, pcb, 8);
    combine(planes[1], cp, pcr, 8);
}

// Gain, in 64ths, of running a coefficient through the inverse and then the forward 4x4 transform:
// the product of 4, 5, 4, 5 for its row and column. A base coefficient of 64 therefore takes 16
// off at (0, 0) and 25 off at (1, 1).
constexpr ZelInt32 kCoefWeight[4][4] = {{16, 20, 16, 20}, {20, 25, 20, 25}, {16, 20, 16, 20}, {20, 25, 20, 25}};
// The same for the 8x8 transform, in 1024ths: 16 n(i) n(j) with the squared row norms n of the
// forward and inverse 8x8 bases, 8, 289 / 32, 5, 289 / 32 (repeating after four rows).
constexpr ZelInt32 kCoefWeight8x8[4][4] = {
    {1024, 1156, 640, 1156}, {1156, 1305, 723, 1305}, {640, 723, 400, 723}, {1156, 1305, 723, 1305}};

// The chroma part of both forms: 4x4 blocks, and the DC values through the 2x2 transform's gain.
void SubtractBlChromaCoefs(const ZelVideoCodecImage *basePlanes, const ZelH264Mb &mb, ZelH264EncSlice *slice)
{
    const ZelInt32 cp = ZelInt32(basePlanes->chromaPitch);
    const ZelInt16 *baseC[2] = {basePlanes->uOriginS16 + mb.chromaOffset, basePlanes->vOriginS16 + mb.chromaOffset};
    ZelInt16 *coefC[2] = {slice->coefCb, slice->coefCr};
    ZelInt16 *dcC[2] = {slice->dcCb, slice->dcCr};
    for (int p = 0; p < 2; ++p)
        for (int b = 0; b < 4; ++b) {
            const ZelInt16 *base = baseC[p] + 4 * (b / 2) * cp + 4 * (b % 2);
            // The slice keeps chroma coefficients as packed 4x4 blocks of 16, while the base keeps
            // them in picture layout, hence the different indexing of the two sides.
            ZelInt16 *coef = coefC[p] + 16 * b;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    coef[i * 4 + j] =
                        ZelInt16(coef[i * 4 + j] - ((base[i * cp + j] * kCoefWeight[i][j] + 32) >> 6));
            // The base's DC at full width where its layer keeps it, else its plane's 16 bits.
            const ZelInt32 baseDc = slice->baseChromaDc != nullptr ? slice->baseChromaDc[4 * p + b] : base[0];
            dcC[p][b] = ZelInt16(dcC[p][b] - ((baseDc + 1) >> 1));
        }
}

} // namespace

extern "C" {

// Taps for base samples -1, 0, 1 and 2 around the position, one row per sixteenth. Every row sums
// to 32, and row 16 - p is row p reversed. Rows 12 and 4 are the taps that TapA and TapB hold as
// constants, so a change here must be made there and in the SSE code too.
const ZelInt8 ZelSvcLumaFilter[16][4] = {
    {0, 32, 0, 0},   {-1, 32, 2, -1}, {-2, 31, 4, -1}, {-3, 30, 6, -1}, {-3, 28, 8, -1},  {-4, 26, 11, -1},
    {-4, 24, 14, -2}, {-3, 22, 16, -3}, {-3, 19, 19, -3}, {-3, 16, 22, -3}, {-2, 14, 24, -4}, {-1, 11, 26, -4},
    {-1, 8, 28, -3}, {-1, 6, 30, -3}, {-1, 4, 31, -2}, {-1, 2, 32, -1},
};

// Fills the phase tables from the chroma phases already stored in p, so those must be set first.
// Ratio 1 is the 1:2 form and 2 the 3:2 form; with any other value only chromaShift is cleared. A
// phase combination without a case keeps the chroma weights and steps p had before.
void ZelSvcSetResamplePhases_(ZelSvcResampleParams *p, ZelInt32 ratio)
{
    // The cases below only ever set shifts to 1, so values left from an earlier call must be
    // cleared first.
    memset(p->chromaShift, 0, sizeof p->chromaShift);
    // Packs the two phases into one case number. Horizontal phases of -1 or 0 give 0 to 3, and
    // both zero gives 3. Vertically the factor is 4 and the offset 5, so phases from -1 to 1 give
    // 0 to 10 and both zero gives 5.
    const ZelInt32 bx = p->refChromaPhaseX + 2 * p->chromaPhaseX + 3;
    const ZelInt32 by = p->refChromaPhaseY + 4 * p->chromaPhaseY + 5;
    if (ratio == 1) {
        p->phasesPerPeriod = 2;
        // At 1:2 output i lies at 8i - 4 sixteenths. Output 0 is at -4, sample -1 with phase 12;
        // output 1 is at 4, sample 0 with phase 4; output 2 is at 12, still sample 0. Hence the
        // steps 1, 0.
        Set3(p->lumaPhaseX, 12, 4, 0);
        Set3(p->lumaPhaseY, 12, 4, 0);
        Set3(p->lumaStepX, 1, 0, 0);
        Set3(p->lumaStepY, 1, 0, 0);
        switch (bx) {
        case 0: Set3(p->chromaWeightX, 14, 6, 0), Set3(p->chromaStepX, 1, 0, 0); break;
        case 1: Set3(p->chromaWeightX, 10, 2, 0), Set3(p->chromaStepX, 1, 0, 0); break;
        case 2:
            // Weight 0 means that the first output falls exactly on a base sample. The shift of 1
            // makes that the quadrant's first sample, and the step comes after the second output.
            Set3(p->chromaWeightX, 0, 8, 0), Set3(p->chromaStepX, 0, 1, 0);
            p->chromaShift[0] = 1;
            break;
        case 3: Set3(p->chromaWeightX, 12, 4, 0), Set3(p->chromaStepX, 1, 0, 0); break;
        default: break;
        }
        switch (by) {
        case 0:
        case 9: Set3(p->chromaWeightY, 14, 6, 0), Set3(p->chromaStepY, 1, 0, 0); break;
        case 1:
        case 10:
        case 11: Set3(p->chromaWeightY, 10, 2, 0), Set3(p->chromaStepY, 1, 0, 0); break;
        case 2:
        case 3:
            Set3(p->chromaWeightY, 6, 14, 0), Set3(p->chromaStepY, 0, 1, 0);
            p->chromaShift[3] = 1;
            break;
        case 4:
            Set3(p->chromaWeightY, 0, 8, 0), Set3(p->chromaStepY, 0, 1, 0);
            p->chromaShift[2] = 1;
            break;
        case 5: Set3(p->chromaWeightY, 12, 4, 0), Set3(p->chromaStepY, 1, 0, 0); break;
        case 6:
        case 7:
            Set3(p->chromaWeightY, 8, 0, 0), Set3(p->chromaStepY, 1, 0, 0);
            p->chromaShift[3] = 1;
            break;
        case 8:
            Set3(p->chromaWeightY, 2, 10, 0), Set3(p->chromaStepY, 0, 1, 0);
            p->chromaShift[2] = 1;
            break;
        default: break;
        }
    } else if (ratio == 2) {
        p->phasesPerPeriod = 3;
        // These are the phases Position gives at an exact 3:2 ratio: outputs at -3, 8 and 19
        // sixteenths, after which the pattern repeats two base samples further on.
        Set3(p->lumaPhaseX, 13, 8, 3);
        Set3(p->lumaPhaseY, 13, 8, 3);
        Set3(p->lumaStepX, 1, 1, 0);
        Set3(p->lumaStepY, 1, 1, 0);
        Set3(p->periodStart, 0, 5, 11);
        switch (bx) {
        case 0: Set3(p->chromaWeightX, 15, 9, 4), Set3(p->chromaStepX, 1, 1, 0); break;
        case 1: Set3(p->chromaWeightX, 11, 5, 0), Set3(p->chromaStepX, 1, 1, 0); break;
        case 2: Set3(p->chromaWeightX, 1, 12, 7), Set3(p->chromaStepX, 1, 1, 0); break;
        case 3: Set3(p->chromaWeightX, 13, 8, 3), Set3(p->chromaStepX, 1, 0, 1); break;
        default: break;
        }
        static const ZelInt32 kVertical[12][3] = {{15, 9, 4}, {11, 5, 0}, {7, 1, 12},  {7, 1, 12},
                                                  {1, 12, 7}, {13, 8, 3}, {9, 4, 15},  {9, 4, 15},
                                                  {4, 14, 9}, {0, 11, 5}, {12, 7, 1}, {12, 7, 1}};
        // The range check guards the table, because by comes from phases that are not checked
        // here. Row 5, both phases zero, equals the luma phases 13, 8, 3.
        if (by >= 0 && by <= 11) {
            Set3(p->chromaWeightY, kVertical[by][0], kVertical[by][1], kVertical[by][2]);
            Set3(p->chromaStepY, 1, 1, 0);
        }
    }
}

// Derives the 16-bit fixed-point mapping that Position evaluates for each axis. The chroma axes
// use the phases stored in p, so these must be set before the call.
void ZelSvcSetResampleScale_(ZelSvcResampleParams *p, ZelUint32 refWidth, ZelUint32 refHeight, ZelUint32 scaledWidth,
                             ZelUint32 scaledHeight)
{
    auto axis = [](ZelSvcResampleAxis *a, ZelInt64 ref, ZelInt64 scaled, ZelInt32 phase, ZelInt32 refPhase) {
        const ZelInt32 shift = 16;
        // Avoids a division by zero when the scaled size is 0, which a chroma axis also reaches
        // when the scaled size is 1.
        if (scaled <= 0) scaled = 1;
        a->shift = shift;
        // The ratio is rounded to nearest: a base width of 32 scaled to 48 gives (2097152 + 24) /
        // 48 = 43691.
        a->scale = ZelInt32(((ref << shift) + (scaled >> 1)) / scaled);
        // The first term places the output sample's centre, each phase unit being a quarter
        // sample. The last term, 2048, is half a sixteenth at this scale and makes the shift in
        // Position round to nearest.
        a->add = ZelInt32((((ref * (2 + phase)) << (shift - 2)) + (scaled >> 1)) / scaled + (1 << (shift - 5)));
        // Removes the base sample's own centre, in sixteenths: 8 is half a sample with phase 0,
        // and each phase unit moves it by 4.
        a->delta = 4 * (2 + refPhase);
    };
    axis(&p->lumaX, refWidth, scaledWidth, 0, 0);
    axis(&p->lumaY, refHeight, scaledHeight, 0, 0);
    axis(&p->chromaX, refWidth / 2, scaledWidth / 2, p->chromaPhaseX, p->refChromaPhaseX);
    axis(&p->chromaY, refHeight / 2, scaledHeight / 2, p->chromaPhaseY, p->refChromaPhaseY);
}

void ZelResampleIntraBlCopy_(const ZelVideoCodecImage *basePicture, const ZelH264Mb *baseMb, ZelUint8 *lumaDst,
                             ZelUint8 *cbDst, ZelUint8 *crDst, ZelInt32 lumaStride, ZelInt32 chromaStride)
{
    ZelCopyBlock16x16_(basePicture->lumaOrigin + baseMb->lumaOffset, ZelInt32(basePicture->lumaPitch), lumaDst,
                       lumaStride);
    ZelCopyBlock8x8_(basePicture->uOrigin + baseMb->chromaOffset, ZelInt32(basePicture->chromaPitch), cbDst,
                     chromaStride);
    ZelCopyBlock8x8_(basePicture->vOrigin + baseMb->chromaOffset, ZelInt32(basePicture->chromaPitch), crDst,
                     chromaStride);
}

// Builds the bordered windows of the base quadrant that this macroblock covers and hands them to
// the 1:2 interpolator. Nothing is written when the base macroblock lies outside the base picture.
// The offsets in params are not applied here, so elMbX and elMbY must already count from the
// covered region.
ZelInt32 ZelResampleIntraBl1To2_(const ZelSvcResampleParams *params, const ZelVideoCodecImage *basePicture,
                                 const ZelH264Mb *baseMbs, ZelUint32 baseWidth, ZelUint32 baseHeight,
                                 ZelUint32 elMbX, ZelUint32 elMbY, ZelSvcIntraBlWork *work, ZelBool sameSliceOnly,
                                 ZelUint8 *lumaDst, ZelUint8 *cbDst, ZelUint8 *crDst, ZelInt32 lumaStride,
                                 ZelInt32 chromaStride)
{
    const ZelUint32 bx = elMbX / 2, by = elMbY / 2;
    if (bx >= baseWidth || by >= baseHeight) return ZEL_H264_STATUS_InvalidBitstream;
    const ZelInt32 qx = ZelInt32(elMbX % 2), qy = ZelInt32(elMbY % 2);
    const ZelH264Mb &mb = baseMbs[by * baseWidth + bx];

    WindowSource luma{basePicture->lumaOrigin + mb.lumaOffset, ZelInt32(basePicture->lumaPitch), 16, {}};
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            // Signed 64-bit coordinates are needed, since bx and by are unsigned and bx - 1 would
            // wrap at the picture's left edge.
            ZelInt64 nx = ZelInt64(bx) + dx, ny = ZelInt64(by) + dy;
            bool usable = false;
            if ((dx || dy) && nx >= 0 && ny >= 0 && nx < ZelInt64(baseWidth) && ny < ZelInt64(baseHeight)) {
                const ZelH264Mb &n = baseMbs[ny * baseWidth + nx];
                usable = n.mode <= ZEL_H264_MB_INTRA_MAX && (!sameSliceOnly || n.sliceNum == mb.sliceNum);
            }
            luma.usable[dy + 1][dx + 1] = usable;
        }
    // The window is the 8x8 quadrant with 4 samples on each side, so the quadrant starts at index
    // 4, which both interpolators rely on. The right quadrant starts at 8 - 4 = 4. Chroma has 4
    // samples with 2 on each side.
    BuildWindow(luma, 8 * qx - 4, 8 * qy - 4, 16, work->luma);
    // The copy carries over the usable map, which holds per macroblock and so is the same for
    // chroma.
    WindowSource chroma = luma;
    chroma.size = 8;
    chroma.pitch = ZelInt32(basePicture->chromaPitch);
    chroma.plane = basePicture->uOrigin + mb.chromaOffset;
    BuildWindow(chroma, 4 * qx - 2, 4 * qy - 2, 8, work->cb);
    chroma.plane = basePicture->vOrigin + mb.chromaOffset;
    BuildWindow(chroma, 4 * qx - 2, 4 * qy - 2, 8, work->cr);

    ZelUpsampleIntraBl1To2_Sse_(params, work, lumaDst, cbDst, crDst, lumaStride, chromaStride);
    return ZEL_H264_STATUS_Success;
}

// The plain counterpart of the SSE kernel, which must give the same output. The vertical pass runs
// first and keeps its full scale of 32 in work->rows, so rounding happens once, at the end.
void ZelUpsampleIntraBl1To2_C_(const ZelSvcResampleParams *params, ZelSvcIntraBlWork *work, ZelUint8 *lumaDst,
                               ZelUint8 *cbDst, ZelUint8 *crDst, ZelInt32 lumaStride, ZelInt32 chromaStride)
{
    // Luma, vertical pass over every window column: output rows 2k and 2k + 1 around source row k.
    const ZelInt32 sy = params->lumaShiftY ? 1 : 0, sx = params->lumaShiftX ? 1 : 0;
    ZelInt16 col[16];
    // All 16 columns are filtered, not just the quadrant's 8, because the horizontal pass also
    // reads the columns beside it.
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 16; ++y) col[y] = work->luma[y * 16 + x];
        for (int k = 0; k < 8; ++k) {
            // Index 4 is the quadrant's first sample. The taps reach from two samples before s to
            // two after it, so with k = 7 and a shift of 1 the last index is 14, still inside the
            // 16 entries.
            const ZelInt16 *s = col + 4 + k + sy;
            work->rows[(2 * k) * 16 + x] = ZelInt16(TapA(s, 1));
            work->rows[(2 * k + 1) * 16 + x] = ZelInt16(TapB(s, 1));
        }
    }
    for (int y = 0; y < 16; ++y) {
        const ZelInt16 *r = work->rows + y * 16;
        ZelUint8 *d = lumaDst + y * lumaStride;
        for (int k = 0; k < 8; ++k) {
            const ZelInt16 *s = r + 4 + k + sx;
            // Removes the gain of 1024 from both passes. A flat area of 100 gives 3200 after the
            // first and 102400 after the second, and (102400 + 512) >> 10 is 100 again.
            d[2 * k] = Clip255((TapA(s, 1) + 512) >> 10);
            d[2 * k + 1] = Clip255((TapB(s, 1) + 512) >> 10);
        }
    }

    UpsampleIntraChroma1To2(params, work, cbDst, crDst, chromaStride);
}

// Resamples with positions computed per output instead of a fixed period. All positions are
// checked before the windows are built, so a bad mapping returns InvalidBitstream with the
// destination untouched.
ZelInt32 ZelResampleIntraBl2To3_(const ZelSvcResampleParams *params, const ZelVideoCodecImage *basePicture,
                                 const ZelH264Mb *baseMbs, ZelUint32 baseWidth, ZelUint32 baseHeight,
                                 ZelUint32 elMbX, ZelUint32 elMbY, ZelSvcIntraBlWork *work, ZelBool sameSliceOnly,
                                 ZelUint8 *lumaDst, ZelUint8 *cbDst, ZelUint8 *crDst, ZelInt32 lumaStride,
                                 ZelInt32 chromaStride)
{
    const ZelUint64 bx = 2 * ZelUint64(elMbX) / 3, by = 2 * ZelUint64(elMbY) / 3;
    // Besides requiring the base macroblock to exist, the limits keep the sample coordinates
    // formed below well within 32 bits.
    if (bx >= baseWidth || by >= baseHeight || baseWidth > 0x7fff || baseHeight > 0x7fff || elMbX > 0xffff ||
        elMbY > 0xffff)
        return ZEL_H264_STATUS_InvalidBitstream;
    // Positions of the macroblock's outputs, and the windows they need.
    ZelInt32 lx[16], ly[16], cx[8], cy[8];
    for (int i = 0; i < 16; ++i) {
        lx[i] = Position(params->lumaX, ZelInt32(16 * elMbX) + i);
        ly[i] = Position(params->lumaY, ZelInt32(16 * elMbY) + i);
    }
    for (int i = 0; i < 8; ++i) {
        cx[i] = Position(params->chromaX, ZelInt32(8 * elMbX) + i);
        cy[i] = Position(params->chromaY, ZelInt32(8 * elMbY) + i);
    }
    // The luma filter reads from one sample before the position to two after it, the chroma blend
    // from the position to one after it. At an exact 3:2 ratio macroblock column 0 has positions
    // from -3 to 157, so lx0 is -2 and lw is 9 + 3 + 2 = 14.
    const ZelInt32 lx0 = (lx[0] >> 4) - 1, ly0 = (ly[0] >> 4) - 1, cx0 = cx[0] >> 4, cy0 = cy[0] >> 4;
    const ZelInt32 lw = (lx[15] >> 4) + 3 - lx0, lh = (ly[15] >> 4) + 3 - ly0;
    const ZelInt32 cw = (cx[7] >> 4) + 2 - cx0, ch = (cy[7] >> 4) + 2 - cy0;
    // Rows in work are 16 luma or 8 chroma entries apart, and Build has flags for 16 columns and
    // rows, so a larger window would overrun them.
    if (lw <= 0 || lh <= 0 || cw <= 0 || ch <= 0 || lw > 16 || lh > 16 || cw > 8 || ch > 8)
        return ZEL_H264_STATUS_InvalidBitstream;
    // The window size comes from the first and last positions only. Requiring ascending order
    // proves that those between them fall inside it too.
    for (int i = 1; i < 16; ++i)
        if (lx[i] < lx[i - 1] || ly[i] < ly[i - 1]) return ZEL_H264_STATUS_InvalidBitstream;
    for (int i = 1; i < 8; ++i)
        if (cx[i] < cx[i - 1] || cy[i] < cy[i - 1]) return ZEL_H264_STATUS_InvalidBitstream;

    const ZelH264Mb *colocated = &baseMbs[by * baseWidth + bx];
    GeneralWindow win{basePicture->lumaOrigin, ZelInt32(basePicture->lumaPitch), 16, false, baseMbs,
                      ZelInt32(baseWidth), ZelInt32(baseHeight), colocated, sameSliceOnly != 0};
    win.Build(lx0, ly0, lw, lh, work->luma);
    // The same object is reused for chroma. The flag, mbSize, pitch and plane must change
    // together, because Read uses all four to find a sample.
    win.chroma = true;
    win.mbSize = 8;
    win.pitch = ZelInt32(basePicture->chromaPitch);
    win.plane = basePicture->uOrigin;
    win.Build(cx0, cy0, cw, ch, work->cb);
    win.plane = basePicture->vOrigin;
    win.Build(cx0, cy0, cw, ch, work->cr);

    // Luma: vertical 4-tap pass into 16-bit rows, then horizontal, + 512 >> 10.
    for (int i = 0; i < 16; ++i) {
        // Masking with 15 and shifting right by 4 agree for negative positions too: -3 gives phase
        // 13 of sample -1.
        const ZelInt8 *f = ZelSvcLumaFilter[ly[i] & 15];
        // The window is packed at lw, not at 16, so stepping down by one row means adding lw. The
        // intermediate rows do use a pitch of 16.
        const ZelUint8 *s = work->luma + ((ly[i] >> 4) - 1 - ly0) * lw;
        for (ZelInt32 x = 0; x < lw; ++x)
            work->rows[i * 16 + x] =
                ZelInt16(f[0] * s[x] + f[1] * s[lw + x] + f[2] * s[2 * lw + x] + f[3] * s[3 * lw + x]);
    }
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            const ZelInt8 *f = ZelSvcLumaFilter[lx[j] & 15];
            const ZelInt16 *r = work->rows + i * 16 + ((lx[j] >> 4) - 1 - lx0);
            lumaDst[i * lumaStride + j] = Clip255((f[0] * r[0] + f[1] * r[1] + f[2] * r[2] + f[3] * r[3] + 512) >> 10);
        }
    // Chroma: two-tap blends, + 128 >> 8.
    const ZelUint8 *planes[2] = {work->cb, work->cr};
    ZelUint8 *dsts[2] = {cbDst, crDst};
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < 8; ++i) {
            // The weight again belongs to the later sample. The row below is cw entries on, as the
            // chroma windows are packed at their own width.
            ZelInt32 w = cy[i] & 15;
            const ZelUint8 *s = planes[p] + ((cy[i] >> 4) - cy0) * cw;
            for (ZelInt32 x = 0; x < cw; ++x) work->chromaRows[i * 8 + x] = ZelInt16((16 - w) * s[x] + w * s[cw + x]);
        }
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                ZelInt32 w = cx[j] & 15;
                const ZelInt16 *r = work->chromaRows + i * 8 + ((cx[j] >> 4) - cx0);
                dsts[p][i * chromaStride + j] = Clip255(((16 - w) * r[0] + w * r[1] + 128) >> 8);
            }
    }
    return ZEL_H264_STATUS_Success;
}

// Two-tap residual interpolation at any ratio. A pair of base samples is blended only if both lie
// in the same transform block; otherwise the nearer one is taken alone, so residual does not leak
// across a block border. Output is packed at a pitch of width.
void ZelUpsampleResidualGeneral_(ZelInt32 width, ZelBool isChroma, ZelInt32 height, const ZelSvcResidualInputs *in,
                                 ZelInt16 *out)
{
    const ZelInt32 mbSize = isChroma ? 8 : 16;
    const ZelInt32 maxX = ZelInt32(in->baseWidth) * mbSize - 1, maxY = ZelInt32(in->baseHeight) * mbSize - 1;
    // The transform block holding a base sample: its macroblock and the block's index in it.
    auto block = [&](ZelInt32 x, ZelInt32 y) -> ZelInt64 {
        ZelInt32 mx = x / mbSize, my = y / mbSize;
        ZelInt32 size = 4;
        if (!isChroma && in->baseMbs[my * ZelInt32(in->baseWidth) + mx].transform_size_8x8_flag) size = 8;
        // Combines macroblock index, block row and block column into one number, so equal values
        // mean the same transform block. Row and column are at most 3 and so stay in their own bit
        // fields.
        return (ZelInt64(my * ZelInt32(in->baseWidth) + mx) << 8) | ((y % mbSize) / size) << 4 | ((x % mbSize) / size);
    };
    auto sample = [&](ZelInt32 x, ZelInt32 y) { return ZelInt32(in->plane[y * in->pitch + x]); };
    for (ZelInt32 i = 0; i < height; ++i) {
        ZelInt32 py = Position(*in->axisY, in->outY + i);
        // Positions beyond the picture are clamped to its last sample. Both members of a pair can
        // then be the same sample, and the blend returns that sample.
        ZelInt32 y0 = Min(Max(py >> 4, 0), maxY), y1 = Min(Max((py >> 4) + 1, 0), maxY), wy = py & 15;
        for (ZelInt32 j = 0; j < width; ++j) {
            ZelInt32 px = Position(*in->axisX, in->outX + j);
            ZelInt32 x0 = Min(Max(px >> 4, 0), maxX), x1 = Min(Max((px >> 4) + 1, 0), maxX), wx = px & 15;
            auto horizontal = [&](ZelInt32 y) -> ZelInt32 {
                // The value is scaled by 16 in both cases. Weight 8 already picks the later sample
                // and 7 the earlier one.
                if (block(x0, y) == block(x1, y)) return sample(x0, y) * (16 - wx) + sample(x1, y) * wx;
                return 16 * sample(wx > 7 ? x1 : x0, y);
            };
            ZelInt32 v;
            // The vertical test is made in column x0. A blended result carries a scale of 256 and
            // a single row one of 16, hence the two roundings.
            if (block(x0, y0) == block(x0, y1))
                v = (horizontal(y0) * (16 - wy) + horizontal(y1) * wy + 128) >> 8;
            else
                v = (horizontal(wy > 7 ? y1 : y0) + 8) >> 4;
            out[i * width + j] = ZelInt16(v);
        }
    }
}

void ZelUpsampleResidual4x4_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    UpsampleResidualBlock(src, srcStride, dst, dstStride, 4);
}

void ZelUpsampleResidual8x8_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    UpsampleResidualBlock(src, srcStride, dst, dstStride, 8);
}

#if defined(__x86_64__)

// (3a + b + 8) >> 4 of eight lanes, the sum formed in 32 bits: it needs 18.
static inline __m128i ResidualBlend(__m128i a, __m128i b, __m128i weights)
{
    const __m128i eight = _mm_set1_epi32(8);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights), eight), 4);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights), eight), 4);
    return _mm_packs_epi32(lo, hi);
}

// The vertical step of the residual kernels over n rows of horizontal pairs h (8 lanes each).
// The edge rows' (h + 2) >> 2 halves first so that the sum cannot leave 16 bits.
static inline void ResidualColumns(const __m128i *h, int n, ZelInt16 *dst, ZelInt32 dstStride)
{
    // Each 32-bit lane holds 3 in its low half and 1 in its high half. In ResidualBlend the low
    // half meets the first argument, so swapping the arguments moves the weight 3 to the other
    // row.
    const __m128i one = _mm_set1_epi16(1), threeOne = _mm_set1_epi32(0x00010003);
    // Halving twice gives the same result as (v + 2) >> 2: for v = 6 it is (3 + 1) >> 1 = 2, and 8
    // >> 2 = 2.
    auto edge = [&](__m128i v) { return _mm_srai_epi16(_mm_add_epi16(_mm_srai_epi16(v, 1), one), 1); };
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), edge(h[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + (2 * n - 1) * dstStride), edge(h[n - 1]));
    for (int k = 1; k < n; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + (2 * k - 1) * dstStride),
                         ResidualBlend(h[k - 1], h[k], threeOne));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + (2 * k) * dstStride), ResidualBlend(h[k], h[k - 1], threeOne));
    }
}

void ZelUpsampleResidual4x4_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    __m128i h[4];
    for (int r = 0; r < 4; ++r) {
        __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + r * srcStride));
        // left becomes x0 x0 x1 x2 and right x1 x2 x3 x3, repeating the end samples as the plain
        // version does. Interleaving the two sums then puts outputs 2i and 2i + 1 side by side.
        __m128i left = _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 1, 0, 0));
        __m128i right = _mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 2, 1));
        __m128i x3 = _mm_add_epi16(x, _mm_add_epi16(x, x));
        h[r] = _mm_unpacklo_epi16(_mm_add_epi16(left, x3), _mm_add_epi16(x3, right));
    }
    ResidualColumns(h, 4, dst, dstStride);
}

void ZelUpsampleResidual8x8_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    __m128i lo[8], hi[8];
    for (int r = 0; r < 8; ++r) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + r * srcStride));
        // Shifting by 2 bytes moves the row by one lane and brings in a zero, which the insert
        // replaces with the end sample.
        __m128i left = _mm_insert_epi16(_mm_slli_si128(x, 2), _mm_extract_epi16(x, 0), 0);
        __m128i right = _mm_insert_epi16(_mm_srli_si128(x, 2), _mm_extract_epi16(x, 7), 7);
        __m128i x3 = _mm_add_epi16(x, _mm_add_epi16(x, x));
        __m128i even = _mm_add_epi16(left, x3), odd = _mm_add_epi16(x3, right);
        lo[r] = _mm_unpacklo_epi16(even, odd);
        hi[r] = _mm_unpackhi_epi16(even, odd);
    }
    // A row has 16 outputs, so the columns are processed as two independent halves of eight.
    ResidualColumns(lo, 8, dst, dstStride);
    ResidualColumns(hi, 8, dst + 8, dstStride);
}

// The 2:1 chroma blends eight samples at a time. The periods of the phase tables advance one
// sample after the first output or after the second; both gather by interleaving the row with
// itself shifted. Other parameters take the plain path.
static void UpsampleIntraChroma1To2Sse(const ZelSvcResampleParams *params, ZelSvcIntraBlWork *work, ZelUint8 *cbDst,
                                       ZelUint8 *crDst, ZelInt32 chromaStride)
{
    // Returns 0 for a step after the first output, 1 for a step after the second and -1 for a
    // period the vector code cannot follow. Weights outside 0 to 16 are refused because the 16-bit
    // sums below rely on both weights of a pair being non-negative.
    auto period = [](const ZelInt32 *steps, const ZelInt32 *weights) {
        bool weightsOk = weights[0] >= 0 && weights[0] <= 16 && weights[1] >= 0 && weights[1] <= 16;
        if (!weightsOk) return -1;
        return steps[0] == 1 && steps[1] == 0 ? 0 : steps[0] == 0 && steps[1] == 1 ? 1 : -1;
    };
    const int px = period(params->chromaStepX, params->chromaWeightX);
    const int py = period(params->chromaStepY, params->chromaWeightY);
    if (px < 0 || py < 0 || params->chromaShift[0] > 1 || params->chromaShift[2] > 1) {
        UpsampleIntraChroma1To2(params, work, cbDst, crDst, chromaStride);
        return;
    }
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
    const ZelInt16 w0 = ZelInt16(params->chromaWeightX[0]), w1 = ZelInt16(params->chromaWeightX[1]);
    const __m128i wb = _mm_setr_epi16(w0, w1, w0, w1, w0, w1, w0, w1);
    const __m128i wa = _mm_sub_epi16(_mm_set1_epi16(16), wb);
    const ZelUint8 *planes[2] = {work->cb, work->cr};
    ZelUint8 *dsts[2] = {cbDst, crDst};
    for (int p = 0; p < 2; ++p) {
        ZelInt32 row = 1 + params->chromaShift[2];
        for (int i = 0; i < 8; ++i) {
            const __m128i wy = _mm_set1_epi16(ZelInt16(params->chromaWeightY[i % 2]));
            const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(planes[p] + 8 * row)), zero);
            const __m128i b =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(planes[p] + 8 * (row + 1))), zero);
            __m128i v = _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(_mm_set1_epi16(16), wy)), _mm_mullo_epi16(b, wy));
            row += params->chromaStepY[i % 2];
            // Lane 0 at the window's first source column (index 1, or 2 when shifted).
            __m128i s0, s1, s2;
            if (params->chromaShift[0]) {
                s0 = _mm_srli_si128(v, 4), s1 = _mm_srli_si128(v, 6), s2 = _mm_srli_si128(v, 8);
            } else {
                s0 = _mm_srli_si128(v, 2), s1 = _mm_srli_si128(v, 4), s2 = _mm_srli_si128(v, 6);
            }
            // Period 0 needs left samples 0, 1, 1, 2, 2, 3, 3, 4 and gets them by interleaving the
            // row with itself moved by one. Period 1 needs 0, 0, 1, 1, 2, 2, 3, 3, so the row is
            // interleaved with itself.
            const __m128i left = px == 0 ? _mm_unpacklo_epi16(s0, s1) : _mm_unpacklo_epi16(s0, s0);
            const __m128i right = px == 0 ? _mm_unpacklo_epi16(s1, s2) : _mm_unpacklo_epi16(s1, s1);
            // Unsigned 16-bit: at most 16 x 4080 + 128.
            __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(left, wa), _mm_mullo_epi16(right, wb)), round);
            // The sum can reach 65408, so the shift must be the logical one; an arithmetic shift
            // would treat such values as negative.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dsts[p] + i * chromaStride),
                             _mm_packus_epi16(_mm_srli_epi16(sum, 8), zero));
        }
    }
}

// Must match ZelUpsampleIntraBl1To2_C_ bit for bit: a vertical pass into work->rows at full scale,
// then the horizontal pass with one rounding. The windows must have been built first by
// ZelResampleIntraBl1To2_.
void ZelUpsampleIntraBl1To2_Sse_(const ZelSvcResampleParams *params, ZelSvcIntraBlWork *work, ZelUint8 *lumaDst,
                                 ZelUint8 *cbDst, ZelUint8 *crDst, ZelInt32 lumaStride, ZelInt32 chromaStride)
{
    const int sy = params->lumaShiftY ? 1 : 0, sx = params->lumaShiftX ? 1 : 0;
    const __m128i zero = _mm_setzero_si128();
    // Vertical: the 16 window columns as two halves of eight 16-bit lanes.
    __m128i lo[16], hi[16];
    for (int y = 0; y < 16; ++y) {
        __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i *>(work->luma + 16 * y));
        lo[y] = _mm_unpacklo_epi8(row, zero);
        hi[y] = _mm_unpackhi_epi8(row, zero);
    }
    // 16-bit products are enough for the vertical pass, since its results lie between -1020 and
    // 9180.
    const __m128i c3 = _mm_set1_epi16(3), c8 = _mm_set1_epi16(8), c28 = _mm_set1_epi16(28);
    auto tapA = [&](const __m128i *s) {
        return _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(s[-1], c8), _mm_mullo_epi16(s[0], c28)),
                             _mm_add_epi16(s[-2], _mm_mullo_epi16(s[1], c3)));
    };
    auto tapB = [&](const __m128i *s) {
        return _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(s[0], c28), _mm_mullo_epi16(s[1], c8)),
                             _mm_add_epi16(_mm_mullo_epi16(s[-1], c3), s[2]));
    };
    for (int k = 0; k < 8; ++k) {
        const int c = 4 + k + sy;
        // Each k writes two rows of 16: entries 0 to 15 are output row 2k and 16 to 31 are row 2k
        // + 1, each stored as a low and a high half.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(work->rows + 32 * k), tapA(lo + c));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(work->rows + 32 * k + 8), tapA(hi + c));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(work->rows + 32 * k + 16), tapB(lo + c));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(work->rows + 32 * k + 24), tapB(hi + c));
    }
    // Horizontal: eight output pairs per row in 32-bit sums, rounded, saturated and interleaved.
    const __m128i ka0 = _mm_setr_epi16(-1, 8, -1, 8, -1, 8, -1, 8), ka1 = _mm_setr_epi16(28, -3, 28, -3, 28, -3, 28, -3);
    const __m128i kb0 = _mm_setr_epi16(-3, 28, -3, 28, -3, 28, -3, 28), kb1 = _mm_setr_epi16(8, -1, 8, -1, 8, -1, 8, -1);
    const __m128i round = _mm_set1_epi32(512);
    for (int y = 0; y < 16; ++y) {
        const ZelInt16 *r = work->rows + 16 * y + sx;
        __m128i s[5];
        // s[0] to s[4] are the row at offsets -2 to +2 from the quadrant's samples. The first
        // output of a pair uses s[0] to s[3] and the second s[1] to s[4]. With sx = 1 the last
        // load ends at entry 14 of 16.
        for (int j = 0; j < 5; ++j) s[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 2 + j));
        auto pairSum = [](__m128i p, __m128i q, __m128i taps, bool high) {
            return _mm_madd_epi16(high ? _mm_unpackhi_epi16(p, q) : _mm_unpacklo_epi16(p, q), taps);
        };
        __m128i out[2];
        for (int half = 0; half < 2; ++half) {
            bool high = half != 0;
            __m128i a = _mm_add_epi32(pairSum(s[0], s[1], ka0, high), pairSum(s[2], s[3], ka1, high));
            __m128i b = _mm_add_epi32(pairSum(s[1], s[2], kb0, high), pairSum(s[3], s[4], kb1, high));
            a = _mm_srai_epi32(_mm_add_epi32(a, round), 10);
            b = _mm_srai_epi32(_mm_add_epi32(b, round), 10);
            out[half] = _mm_unpacklo_epi32(a, b); // a0 b0 a1 b1
            out[half] = _mm_packs_epi32(out[half], _mm_unpackhi_epi32(a, b));
        }
        // The unsigned saturation of the pack does the work of Clip255.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lumaDst + y * lumaStride), _mm_packus_epi16(out[0], out[1]));
    }
    UpsampleIntraChroma1To2Sse(params, work, cbDst, crDst, chromaStride);
}

#else

// Without SSE2 the _Sse_ names forward to the plain versions, so callers use the same names on
// every platform.
void ZelUpsampleResidual4x4_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    ZelUpsampleResidual4x4_C_(src, srcStride, dst, dstStride);
}

void ZelUpsampleResidual8x8_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride)
{
    ZelUpsampleResidual8x8_C_(src, srcStride, dst, dstStride);
}

void ZelUpsampleIntraBl1To2_Sse_(const ZelSvcResampleParams *params, ZelSvcIntraBlWork *work, ZelUint8 *lumaDst,
                                 ZelUint8 *cbDst, ZelUint8 *crDst, ZelInt32 lumaStride, ZelInt32 chromaStride)
{
    ZelUpsampleIntraBl1To2_C_(params, work, lumaDst, cbDst, crDst, lumaStride, chromaStride);
}

#endif

// A picture counts as residual only if all three 16-bit planes are present, since the residual
// functions use luma and both chroma planes.
ZelBool ZelSvcIsResidualPicture(const ZelVideoCodecImage *image)
{
    return image != nullptr && image->lumaOriginS16 != nullptr && image->uOriginS16 != nullptr &&
           image->vOriginS16 != nullptr;
}

// Upsamples the 8x8 luma quadrant and the 4x4 chroma quadrants of one base macroblock to a full
// macroblock, packed at pitches of 16 and 8. quadrantX and quadrantY must be 0 or 1.
void ZelUpsampleResidual1To2_(const ZelVideoCodecImage *res, const ZelSvcResampleParams *params, ZelBool transform8x8,
                              ZelInt32 lumaOffset, ZelInt32 chromaOffset, ZelUint32 quadrantX, ZelUint32 quadrantY,
                              ZelInt16 *outY, ZelInt16 *outCb, ZelInt16 *outCr)
{
    const ZelInt32 lp = ZelInt32(res->lumaPitch), cp = ZelInt32(res->chromaPitch);
    const ZelInt16 *y = res->lumaOriginS16 + lumaOffset + 8 * ZelInt32(quadrantY) * lp + 8 * ZelInt32(quadrantX);
    // With the 8x8 transform the quadrant is a single transform block and may be blended as a
    // whole. Otherwise it holds four 4x4 blocks, which are upsampled one by one so that they do
    // not mix.
    if (transform8x8) {
        ZelUpsampleResidual8x8_Sse_(y, lp, outY, 16);
    } else {
        for (int b = 0; b < 4; ++b)
            ZelUpsampleResidual4x4_Sse_(y + 4 * (b / 2) * lp + 4 * (b % 2), lp, outY + 8 * (b / 2) * 16 + 8 * (b % 2),
                                        16);
    }
    const ZelInt32 q = chromaOffset + 4 * ZelInt32(quadrantY) * cp + 4 * ZelInt32(quadrantX);
    const ZelInt16 *cb = res->uOriginS16 + q, *cr = res->vOriginS16 + q;
    // With all phases zero the weights are 12 and 4, the same 3:1 blend as the residual kernel, so
    // the faster kernel gives the same result as UpsampleResidualChroma.
    if (params->chromaPhaseX == 0 && params->chromaPhaseY == 0 && params->refChromaPhaseX == 0 &&
        params->refChromaPhaseY == 0) {
        ZelUpsampleResidual4x4_Sse_(cb, cp, outCb, 8);
        ZelUpsampleResidual4x4_Sse_(cr, cp, outCr, 8);
    } else {
        UpsampleResidualChroma(cb, cp, params, outCb);
        UpsampleResidualChroma(cr, cp, params, outCr);
    }
}

// Returns 1 when the slice's base residual buffers were filled and 0 when there is no base
// residual. On 0 the buffers keep their old contents, so the caller has to look at the result
// before using them.
ZelInt32 ZelResampleResidues1To2_(const ZelSvcResampleParams *params, const ZelVideoCodecImage *resReconImgBl,
                                  const ZelH264Mb *baseMbs, ZelUint32 baseWidth, ZelH264EncSlice *slice)
{
    ZEL_ASSERT_TEXT(ZelSvcIsResidualPicture(resReconImgBl), "resReconImgBl->isResPic", "ZelResampleResidues1To2_",
                    kFile);
    const ZelInt64 x = ZelInt64(slice->mbX) - params->leftOffset, y = ZelInt64(slice->mbY) - params->topOffset;
    if (x < 0 || y < 0 || x / 2 >= ZelInt64(baseWidth)) return 0; // outside the region the base covers
    const ZelH264Mb &bl = baseMbs[(y / 2) * baseWidth + x / 2];
    if (bl.mode == ZEL_H264_MB_PSKIP || bl.mode == ZEL_H264_MB_BSKIP) return 0;
    // No coded coefficients and no residual prediction of its own means that the base residual is
    // zero, so there is nothing to upsample.
    if (bl.coded_block_pattern == 0 && bl.residual_prediction_flag == 0) return 0;
    ZelUpsampleResidual1To2_(resReconImgBl, params, bl.transform_size_8x8_flag, bl.lumaOffset, bl.chromaOffset,
                             ZelUint32(x % 2), ZelUint32(y % 2), slice->baseResidualY, slice->baseResidualCb,
                             slice->baseResidualCr);
    return 1;
}

ZelInt32 ZelResampleResiduesWithIdct_(const ZelSvcResidualRef *const *rrDataList, ZelH264EncSlice *slice,
                                      const ZelH264Mb *mb, ZelBool haveCoefficients, ZelBool fullyReconstructed,
                                      ZelUint32 spatialMode)
{
    ZEL_ASSERT_TEXT(ZelSvcIsResidualPicture(rrDataList[0]->resReconImgBl), "rrDataList[0]->resReconImgBl->isResPic",
                    "ZelResampleResiduesWithIdct_", kFile);
    ZEL_ASSERT_TEXT(mb->residual_prediction_flag, "mb->residual_prediction_flag", "ZelResampleResiduesWithIdct_", kFile);
    // Works on a copy so that spatialMode can be set without changing the caller's entry. The
    // planes are still shared, so rebuilding writes into the real residual picture.
    ZelSvcResidualRef base = *rrDataList[0];
    base.spatialMode = spatialMode;
    // The residual picture is rebuilt from the levels only when coefficients exist and it is not
    // yet fully reconstructed. Only then is entry 1 of the list read; it may be null when there is
    // no lower layer.
    if (haveCoefficients && !fullyReconstructed && base.levelsImgBl != nullptr) {
        // The co-located base macroblock (or, at 3:2, each one the prediction may read).
        const ZelInt64 x = ZelInt64(slice->mbX) - base.params->leftOffset, y = ZelInt64(slice->mbY) - base.params->topOffset;
        if (x < 0 || y < 0) return 0;
        ZelInt64 x0, y0, x1, y1;
        if (spatialMode == 2) {
            // At 3:2 the interpolation reaches beyond one base macroblock, so one more is rebuilt
            // on each side. For x = 4 the centre is 2 and the range 1 to 3; the loops cut it at
            // the picture's edges.
            x0 = 2 * x / 3 - 1, y0 = 2 * y / 3 - 1, x1 = 2 * x / 3 + 1, y1 = 2 * y / 3 + 1;
        } else {
            const int shift = spatialMode == 1 ? 1 : 0;
            x0 = x1 = x >> shift, y0 = y1 = y >> shift;
        }
        for (ZelInt64 by = y0 < 0 ? 0 : y0; by <= y1 && by < base.heightInMbs; ++by)
            for (ZelInt64 bx = x0 < 0 ? 0 : x0; bx <= x1 && bx < base.widthInMbs; ++bx)
                RebuildFromLevels(base, ZelUint32(by * base.widthInMbs + bx), rrDataList[1], slice->encoderMode);
    }
    // Has to follow the rebuild, since it reads the residual picture written there.
    return PredictFrom(base, slice->mbX, slice->mbY, slice->baseResidualY, slice->baseResidualCb, slice->baseResidualCr)
               ? 1
               : 0;
}

// Subtracts the base layer's coefficients, weighted by the transform gain, from the slice's own,
// leaving only the difference to be coded. It serves macroblocks with the 4x4 luma transform and
// changes the slice's arrays in place.
void ZelSubtractBlCoefs_(const ZelVideoCodecImage *basePlanes, const ZelH264Mb *mbs, ZelH264EncSlice *slice)
{
    const ZelH264Mb &mb = mbs[slice->mbAddr];
    const ZelInt32 lp = ZelInt32(basePlanes->lumaPitch);
    for (int n = 0; n < 16; ++n) {
        // Block n of the block scan: 8x8 quadrant n / 4, then its 4x4 in z order.
        const int bx = 8 * ((n / 4) % 2) + 4 * (n % 2), by = 8 * ((n / 4) / 2) + 4 * ((n % 4) / 2);
        const ZelInt16 *base = basePlanes->lumaOriginS16 + mb.lumaOffset + by * lp + bx;
        // coefY holds 64 entries per 8x8 quadrant in rows of 8, with the 4x4 blocks placed inside.
        // Block 6 is in quadrant 1 at picture position (8, 4), and its coefficients start at 64 +
        // 32 = 96.
        ZelInt16 *coef = slice->coefY + 64 * (n / 4) + 4 * ((n % 4) / 2) * 8 + 4 * (n % 2);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                coef[i * 8 + j] = ZelInt16(coef[i * 8 + j] - ((base[i * lp + j] * kCoefWeight[i][j] + 32) >> 6));
    }
    SubtractBlChromaCoefs(basePlanes, mb, slice);
}

void ZelSubtractBlCoefs8x8_(const ZelVideoCodecImage *basePlanes, const ZelH264Mb *mbs, ZelH264EncSlice *slice)
{
    const ZelH264Mb &mb = mbs[slice->mbAddr];
    const ZelInt32 lp = ZelInt32(basePlanes->lumaPitch);
    for (int q = 0; q < 4; ++q) {
        const ZelInt16 *base = basePlanes->lumaOriginS16 + mb.lumaOffset + 8 * (q / 2) * lp + 8 * (q % 2);
        ZelInt16 *coef = slice->coefY + 64 * q;
        // The weights repeat every four rows and columns, hence the % 4. A base coefficient of 64
        // at (2, 2) has weight 400 and takes (25600 + 512) >> 10 = 25 off.
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                coef[i * 8 + j] =
                    ZelInt16(coef[i * 8 + j] - ((base[i * lp + j] * kCoefWeight8x8[i % 4][j % 4] + 512) >> 10));
    }
    SubtractBlChromaCoefs(basePlanes, mb, slice);
}

// Adds the base layer's levels, rescaled from its QPs to the current ones, and then splits off the
// DC levels. The planes must be added first, so that the DC values moved out already contain the
// base's share.
void ZelAddScaledBlLevels_(ZelInt16 *luma, ZelInt16 *cb, ZelInt16 *cr, ZelInt32 lumaStride, ZelInt32 chromaStride,
                           const ZelInt16 *baseLuma, const ZelInt16 *baseCb, const ZelInt16 *baseCr,
                           ZelInt32 baseLumaStride, ZelInt32 baseChromaStride, ZelInt32 qpY, ZelInt32 qpCb,
                           ZelInt32 qpCr, ZelInt32 baseQpY, ZelInt32 baseQpCb, ZelInt32 baseQpCr, ZelBool intra16x16,
                           ZelInt16 *lumaDc, ZelInt16 *cbDc, ZelInt16 *crDc)
{
    AddScaledPlane(luma, lumaStride, baseLuma, baseLumaStride, 16, qpY, baseQpY);
    AddScaledPlane(cb, chromaStride, baseCb, baseChromaStride, 8, qpCb, baseQpCb);
    AddScaledPlane(cr, chromaStride, baseCr, baseChromaStride, 8, qpCr, baseQpCr);
    // Luma DC is coded apart only for intra 16x16, so otherwise lumaDc is left untouched and the
    // DC levels stay in their blocks. Chroma DC is moved out in every case.
    if (intra16x16) MoveDc(luma, lumaStride, 4, lumaDc);
    MoveDc(cb, chromaStride, 2, cbDc);
    MoveDc(cr, chromaStride, 2, crDc);
}

} // extern "C"
