// link: zel_h264decoder zel_h264encoder
// The CAVLC residual parser on random bits and random arguments (class, start and end of the
// range, chroma DC, 8x8 parts, narrowed ranges with their remapping), over a block of exactly
// the data's size. A block that parses stays inside its range and its data; written again by
// our writer with the same arguments, it parses back to the same coefficients. The windowed
// parser and its element-by-element twin agree on every input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Codec/Encoder/ZelH264EncVlc.h"
#include "ZelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3) return 0;
    const std::uint8_t a = data[0], b = data[1], c = data[2];
    data += 3;
    size -= 3;
    const int kind = a % 4; // 0: 4x4, 1: chroma DC, 2: 8x8 part, 3: narrowed range
    ZelUint start = 0, end = 15, maxNum = 16, cls = (a >> 2) % 4, stride = 4, part = 0;
    ZelUint remapNc = 0, tcBound = 0, t1Bound = 0;
    bool is8x8 = false;
    if (kind == 0) start = (a >> 4) & 1;
    if (kind == 1) end = 3, maxNum = 4, cls = 4, stride = 2;
    if (kind == 2) is8x8 = true, part = (a >> 4) & 3, stride = 8;
    if (kind == 3) {
        start = b % 16;
        end = start + (b >> 4) % (16 - start);
        const ZelUint n = end - start + 1;
        remapNc = c % 8;
        tcBound = n + 1;
        t1Bound = n + 1 < 4 ? n + 1 : 4;
        if (n == 16) remapNc = tcBound = t1Bound = 0;
    }
    // The data in a block of its own size: the parser reads nothing beyond it.
    auto *bytes = static_cast<ZelUint8 *>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(bytes, data, size);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, bytes, static_cast<ZelUint>(size), 0);
    std::vector<ZelInt16> coefs(64, 0);
    ZelUint8 tc = 0;
    const ZelUint bits = ZelGetResidualBlockCavlc(&bs, coefs.data(), stride, start, end, maxNum, cls, remapNc, tcBound, t1Bound,
                                                  &tc, is8x8, part);
    // The element-by-element twin parses the same.
    ZelBitstream twin;
    ZelBitstreamConstruct(&twin, bytes, static_cast<ZelUint>(size), 0);
    std::vector<ZelInt16> twinCoefs(64, 0);
    ZelUint8 twinTc = 0;
    CHECK(ZelGetResidualBlockCavlcBitwise_(&twin, twinCoefs.data(), stride, start, end, maxNum, cls, remapNc, tcBound,
                                           t1Bound, &twinTc, is8x8, part) == bits);
    CHECK(twinCoefs == coefs && twinTc == tc);
    if (bits != 0) CHECK(twin.bitPos == bs.bitPos);
    if (bits != 0) {
        CHECK(bits <= 8 * size);
        CHECK(tc <= end - start + 1);
        std::vector<ZelUint8> out(64, 0);
        ZelBitstream w;
        ZelBitstreamConstruct(&w, out.data(), static_cast<ZelUint>(out.size()), 0);
        ZelUint8 again = 0;
        const ZelUint written = ZelPutResidualBlockCavlc(&w, coefs.data(), stride, start, end, maxNum, cls, remapNc, tcBound,
                                                         t1Bound, &again, is8x8, part);
        ZelBitstream r;
        ZelBitstreamConstruct(&r, out.data(), (w.bitPos + 7) / 8, 0);
        std::vector<ZelInt16> back(64, 0);
        ZelUint8 tc2 = 0;
        CHECK(ZelGetResidualBlockCavlc(&r, back.data(), stride, start, end, maxNum, cls, remapNc, tcBound, t1Bound, &tc2, is8x8,
                                       part) == written);
        CHECK(back == coefs);
        CHECK(tc2 == again);
    }
    std::free(bytes);
    return 0;
}
