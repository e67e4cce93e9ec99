// link: zel_h264common
// RBSP extraction over arbitrary bytes (Annex B on and off, output rooms from none to enough),
// held in a block of exactly their size. Every RBSP it returns, escaped again by our emulation
// prevention pass behind a NAL header, must extract to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZelFuzz.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

// A non-zero header: the pass counts a zero header byte as part of a zero run, while extraction
// starts after the header.
void CheckReEscapes(const std::vector<ZelUint8> &rbsp)
{
    const ZelUint8 header = 0x06;
    std::vector<ZelUint8> unit(2 * rbsp.size() + 16, 0);
    ZelBitstream w;
    ZelBitstreamConstruct(&w, unit.data(), static_cast<ZelUint>(unit.size() - 8), 0);
    ZelPutBits(&w, header, 8);
    for (ZelUint8 b : rbsp) ZelPutBits(&w, b, 8);
    CHECK(ZelH264HighLevelInsertEmulationPrevention(&w) == ZEL_H264_STATUS_Success);
    const ZelUint len = w.bytePos;
    auto *block = static_cast<ZelUint8 *>(std::malloc(len));
    std::memcpy(block, unit.data(), len);
    std::vector<ZelUint8> out(rbsp.size());
    ZelBitstream in, o;
    ZelBitstreamConstruct(&in, block, len, 0);
    ZelBitstreamConstruct(&o, out.data(), static_cast<ZelUint>(out.size()), 0);
    ZelUint8 ref, type, more;
    CHECK(ZelH264HighLevelGetRbsp(&in, &o, &ref, &type, &more, false) == ZEL_H264_STATUS_Success);
    CHECK(o.size == rbsp.size() && std::memcmp(out.data(), rbsp.data(), rbsp.size()) == 0);
    CHECK(more == 0);
    std::free(block);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const bool annexB = data[0] & 1;
    const bool tight = data[0] & 2;
    const ZelUint len = static_cast<ZelUint>(size - 1);
    auto *block = static_cast<ZelUint8 *>(std::malloc(len == 0 ? 1 : len));
    if (len != 0) std::memcpy(block, data + 1, len);
    ZelBitstream in;
    ZelBitstreamConstruct(&in, block, len, 0);
    for (int unit = 0; unit < 64; ++unit) {
        const ZelUint room = tight ? (data[0] >> 2) : len;
        auto *outBlock = static_cast<ZelUint8 *>(std::malloc(room == 0 ? 1 : room));
        ZelBitstream out;
        ZelBitstreamConstruct(&out, outBlock, room, 0);
        ZelUint8 ref = 0, type = 0, more = 0;
        const ZelUint before = in.bytePos;
        const ZelH264Status st = ZelH264HighLevelGetRbsp(&in, &out, &ref, &type, &more, annexB);
        CHECK(out.size <= room && out.size <= len);
        if (st == ZEL_H264_STATUS_Success && out.size != 0) {
            CHECK(outBlock[out.size - 1] != 0);
            CheckReEscapes(std::vector<ZelUint8>(outBlock, outBlock + out.size));
        }
        std::free(outBlock);
        if (st != ZEL_H264_STATUS_Success || !more) break;
        CHECK(in.bytePos > before);
    }
    std::free(block);
    return 0;
}
