// link: zel_h264codeccommon
// Inter-layer prediction over arbitrary base records: motion and mode prediction at every ratio
// (equal, twice, 3/2 and unsupported ones) with any offsets, picture sizes and macroblock range,
// and the encoder's per-base-slice form with odd enhancement sizes. Records live in exactly sized
// heap arrays, so a read or write outside them stops the run under ASan. The result is always
// 0, 35 or 44, and 44 leaves the records untouched. Then the 2:1 intra texture upsampling of any
// enhancement macroblock over a picture of arbitrary intra, inter and slice patterns, whose
// planes are exactly sized too.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ZelFuzz.h"
#include "Video/H264/Codec/Common/ZelH264InterLayer.h"
#include "Video/H264/Codec/Common/ZelH264Resample.h"

namespace {

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    uint8_t U8() { return pos < size ? data[pos++] : 0; }
    void Fill(void *dst, size_t n)
    {
        auto *d = static_cast<uint8_t *>(dst);
        for (size_t i = 0; i < n; ++i) d[i] = U8();
    }
};

// A base record: arbitrary bytes, with modes biased towards the ones the rules name.
ZelH264Mb Record(Reader &in)
{
    static const ZelUint8 kModes[] = {0, 1, 2, 3, 4, 15, 19, 31, 47, 63, 79, 159, 175, 191, 207};
    ZelH264Mb mb;
    in.Fill(&mb, sizeof mb);
    ZelUint8 pick = in.U8();
    if (pick < 200) mb.mode = kModes[pick % sizeof kModes];
    if (in.U8() & 1) mb.mb_type = ZelUint8(mb.mb_type % 5);
    if (in.U8() & 1)
        for (auto &s : mb.sub_mb_type) s = ZelUint8(s % 5);
    return mb;
}

void MotionAndMode(Reader &in)
{
    const ZelUint32 blW = 1 + in.U8() % 6, blH = 1 + in.U8() % 6;
    const ZelUint32 elW = 1 + in.U8() % 12, elH = 1 + in.U8() % 12;
    ZelUint32 mode = in.U8() % 5;
    if (mode == 4) mode = 0xffffffffu;
    ZelInt32 offsets[4];
    for (auto &o : offsets) o = ZelInt32(in.U8() % 7) - 2;
    const ZelUint32 numEl = elW * elH;
    const ZelUint32 firstMb = in.U8() % (numEl + 2), endMb = firstMb + in.U8() % (numEl + 2);
    const ZelBool allIntra = in.U8() & 1, copy = in.U8() & 1, clear = in.U8() & 1;
    std::vector<ZelH264Mb> bl(blW * blH), el(numEl);
    for (auto &m : bl) m = Record(in);
    for (auto &m : el) in.Fill(&m, sizeof m);
    const std::vector<ZelH264Mb> before = el;
    ZelInt32 status = ZelMbPredictFromBl2To3_(allIntra, offsets, mode, copy, el.data(), bl.data(), elW, elH, blW, blH,
                                              firstMb, endMb, clear);
    CHECK(status == 0 || status == 35 || status == 44);
    CHECK(status != 35 || mode == ZEL_H264_SPATIAL_ONE_TO_TWO);
    if (status == 44) CHECK(std::memcmp(before.data(), el.data(), numEl * sizeof(ZelH264Mb)) == 0);
    // Records outside the range never change.
    for (ZelUint32 a = 0; a < numEl; ++a)
        if (a < firstMb || a >= endMb) CHECK(std::memcmp(&before[a], &el[a], sizeof(ZelH264Mb)) == 0);
}

void BaseSlice(Reader &in)
{
    const ZelUint32 blW = 1 + in.U8() % 6, blH = 1 + in.U8() % 6;
    ZelUint32 mode = in.U8() % 4;
    const ZelBool oddWidth = in.U8() & 1, oddHeight = in.U8() & 1;
    const ZelUint32 numBl = blW * blH;
    const ZelUint32 elW = mode == ZEL_H264_SPATIAL_ONE_TO_ONE ? blW : 2 * blW - (oddWidth ? 1 : 0);
    const ZelUint32 elH = mode == ZEL_H264_SPATIAL_ONE_TO_ONE ? blH : 2 * blH - (oddHeight ? 1 : 0);
    const ZelUint32 fullRowsEnd = oddHeight ? (blH - 1) * blW : numBl;
    const ZelUint32 first = in.U8() % (numBl + 1);
    const ZelUint32 end = first + in.U8() % (numBl - first + 1);
    std::vector<ZelH264Mb> bl(numBl), el(elW * elH);
    for (auto &m : bl) m = Record(in);
    ZelInt32 status = ZelMbPredictFromBl1To2_(mode, in.U8() & 1, bl.data(), el.data(), blW, first, end,
                                              mode == ZEL_H264_SPATIAL_ONE_TO_ONE ? 0 : oddWidth, fullRowsEnd);
    CHECK(status == 0 || status == 35 || status == 44);
    CHECK((status == 44) == (mode > ZEL_H264_SPATIAL_ONE_TO_TWO));
}

void IntraUpsampling(Reader &in)
{
    const ZelUint32 w = 1 + in.U8() % 4, h = 1 + in.U8() % 4;
    std::vector<ZelUint8> y(256 * w * h), u(64 * w * h), v(64 * w * h);
    in.Fill(y.data(), std::min<size_t>(y.size(), 64));
    for (size_t i = 64; i < y.size(); ++i) y[i] = ZelUint8(y[i % 64] + i);
    for (size_t i = 0; i < u.size(); ++i) u[i] = ZelUint8(y[i] ^ 0x55), v[i] = ZelUint8(y[i] + 7);
    std::vector<ZelH264Mb> mbs(w * h);
    for (ZelUint32 a = 0; a < w * h; ++a) {
        ZelUint8 b = in.U8();
        mbs[a].mode = (b & 1) ? ZEL_H264_MB_INTER : ZEL_H264_MB_INTRA4x4;
        mbs[a].sliceNum = ZelUint8((b >> 1) & 1);
        mbs[a].lumaOffset = ZelInt32((a / w) * 256 * w + (a % w) * 16);
        mbs[a].chromaOffset = ZelInt32((a / w) * 64 * w + (a % w) * 8);
    }
    ZelVideoCodecImage img;
    ZelVideoCodecImageConstructHeader(&img, 16 * w, 16 * h);
    img.lumaOrigin = y.data(), img.uOrigin = u.data(), img.vOrigin = v.data();
    ZelSvcResampleParams p{};
    p.chromaPhaseX = ZelInt32(in.U8() % 2) - 1, p.refChromaPhaseX = ZelInt32(in.U8() % 2) - 1;
    p.chromaPhaseY = ZelInt32(in.U8() % 3) - 1, p.refChromaPhaseY = ZelInt32(in.U8() % 3) - 1;
    const bool threeHalves = in.U8() & 1;
    ZelSvcSetResamplePhases_(&p, threeHalves ? 2 : 1);
    p.lumaShiftX = in.U8() & 1, p.lumaShiftY = in.U8() & 1;
    // Geometry of the general rules: the base scaled to 3/2 or twice, or arbitrary sizes.
    ZelUint32 sw = threeHalves ? 24 * w : 32 * w, sh = threeHalves ? 24 * h : 32 * h;
    if (in.U8() == 0) sw = 1 + in.U8() * 4u, sh = 1 + in.U8() * 4u;
    ZelSvcSetResampleScale_(&p, 16 * w, 16 * h, sw, sh);
    const ZelUint32 x = in.U8() % (3 * w + 1), yy = in.U8() % (3 * h + 1);
    ZelSvcIntraBlWork work;
    ZelUint8 ly[256], cb[64], cr[64];
    const ZelBool sameSlice = in.U8() & 1;
    ZelInt32 status;
    if (threeHalves) {
        status = ZelResampleIntraBl2To3_(&p, &img, mbs.data(), w, h, x, yy, &work, sameSlice, ly, cb, cr, 16, 8);
        CHECK(status == 0 || status == 35);
        CHECK(status == 35 || (2 * x / 3 < w && 2 * yy / 3 < h));
    } else {
        status = ZelResampleIntraBl1To2_(&p, &img, mbs.data(), w, h, x, yy, &work, sameSlice, ly, cb, cr, 16, 8);
        CHECK(status == 0 || status == 35);
        CHECK((status == 35) == (x / 2 >= w || yy / 2 >= h));
        if (status == 0) {
            // The vector filter equals the plain one on the window it was given.
            ZelUint8 py[256], pcb[64], pcr[64];
            ZelUpsampleIntraBl1To2_C_(&p, &work, py, pcb, pcr, 16, 8);
            CHECK(std::memcmp(py, ly, 256) == 0 && std::memcmp(pcb, cb, 64) == 0 && std::memcmp(pcr, cr, 64) == 0);
        }
    }
    // The general residual rule over an exactly sized plane: positions stay inside it.
    std::vector<ZelInt16> plane(256 * w * h);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = ZelInt16(y[i] - 128);
    for (ZelUint32 a = 0; a < w * h; ++a) mbs[a].transform_size_8x8_flag = in.U8() & 1;
    ZelSvcResidualInputs inputs{plane.data(), ZelInt32(16 * w), mbs.data(), w, h, &p.lumaX, &p.lumaY,
                                ZelInt32(16 * x), ZelInt32(16 * yy)};
    ZelInt16 out[256];
    ZelUpsampleResidualGeneral_(16, 0, 16, &inputs, out);
    // The residual block kernels, vector against plain, within the residual range of streams.
    ZelInt16 src[64], a[256], b[256];
    for (int i = 0; i < 64; ++i) src[i] = ZelInt16((int(y[i]) << 4 | (in.U8() & 15)) % 4095 - 2047);
    ZelUpsampleResidual8x8_Sse_(src, 8, a, 16);
    ZelUpsampleResidual8x8_C_(src, 8, b, 16);
    CHECK(std::memcmp(a, b, sizeof a) == 0);
    ZelUpsampleResidual4x4_Sse_(src, 8, a, 8);
    ZelUpsampleResidual4x4_C_(src, 8, b, 8);
    CHECK(std::memcmp(a, b, 64 * sizeof(ZelInt16)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size};
    switch (in.U8() % 3) {
    case 0: MotionAndMode(in); break;
    case 1: BaseSlice(in); break;
    default: IntraUpsampling(in); break;
    }
    return 0;
}
