// link: zel_h264payload
// The H.264 payload readers over arbitrary bytes: packet type, layer information, the intra
// test, STAP-A, FU-A and PACSI splits. Each runs on two buffers with the same payload and
// different bytes beyond its length, which must not change any result; what splits is built
// again and must give back the same units.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "ZelFuzz.h"

namespace {

ZelDataBuffer Make(const std::uint8_t *data, std::size_t size, std::uint8_t fill)
{
    ZelDataBuffer b;
    CHECK(ZelDataBufferConstruct(&b, size + 16, ZelAllocatorGetDefault()) != nullptr);
    std::memset(b.data, fill, size + 16);
    ZelDataBufferWriteBytes(&b, data, static_cast<ZelUint>(size));
    b.bitPos = 0;
    return b;
}

std::vector<ZelUint8> Bytes(const ZelDataBuffer &b) { return std::vector<ZelUint8>(b.data, b.data + b.length); }

std::vector<std::vector<ZelUint8>> Units(const ZelVector_ZelDataBuffer &v)
{
    std::vector<std::vector<ZelUint8>> out;
    for (const ZelDataBuffer *n = v.begin; n != v.end; ++n) out.push_back(Bytes(*n));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool initialized = ZelH264PayloadInitialize();
    CHECK(initialized);
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelDataBuffer a = Make(data, size, 0x00), b = Make(data, size, 0xFF);

    CHECK(ZelH264RtpPacketGetType(&a) == ZelH264RtpPacketGetType(&b));
    CHECK(ZelH264PacketTypeGetString(ZelH264RtpPacketGetType(&a)) != nullptr);
    ZelUint8 ta = 1, da = 2, qa = 3, tb = 1, db = 2, qb = 3;
    CHECK(ZelH264SvcRtpPacketGetLayerInfo(&a, &ta, &da, &qa) == ZelH264SvcRtpPacketGetLayerInfo(&b, &tb, &db, &qb));
    CHECK(ta == tb && da == db && qa == qb);
    CHECK(ZelH264RtpPacketContainsIntraOrParameterSet(&a) == ZelH264RtpPacketContainsIntraOrParameterSet(&b));

    // STAP-A: the units built into a STAP-A again give the same bytes after the header byte.
    ZelVector_ZelDataBuffer va, vb;
    ZelVector_ZelDataBufferConstruct(&va, heap);
    ZelVector_ZelDataBufferConstruct(&vb, heap);
    const bool sa = ZelH264RtpPacketParseStapA(&a, &va), sb = ZelH264RtpPacketParseStapA(&b, &vb);
    CHECK(sa == sb && Units(va) == Units(vb));
    if (sa) {
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, heap);
        if (ZelH264RtpPacketBuildStapA(&va, &out, heap)) {
            CHECK(out.length == size);
            CHECK(std::memcmp(out.data + 1, data + 1, size - 1) == 0);
        }
        ZelDataBufferDestruct(&out);
    }

    // FU-A.
    ZelDataBuffer fa, fb;
    ZelDataBufferConstruct(&fa, 0, heap);
    ZelDataBufferConstruct(&fb, 0, heap);
    ZelBool s1 = false, e1 = false, s2 = false, e2 = false;
    ZelUint8 h1 = 0, h2 = 0;
    const bool ua = ZelH264RtpPacketParseFuA(&a, &fa, &s1, &e1, &h1), ub = ZelH264RtpPacketParseFuA(&b, &fb, &s2, &e2, &h2);
    CHECK(ua == ub);
    if (ua) {
        CHECK(s1 == s2 && e1 == e2 && h1 == h2 && Bytes(fa) == Bytes(fb));
        CHECK(fa.length == size - 2 && std::memcmp(fa.data, data + 2, size - 2) == 0);
    }

    // PACSI: written back (without DONC) and read again to the same record.
    ZelH264SvcPacsi pa, pb;
    ZelH264SvcPacsiConstruct(&pa, heap);
    ZelH264SvcPacsiConstruct(&pb, heap);
    const bool ra = ZelH264SvcRtpPacketParsePacsi(&pa, &a, heap) != nullptr;
    CHECK(ra == (ZelH264SvcRtpPacketParsePacsi(&pb, &b, heap) != nullptr));
    if (ra) {
        CHECK(Units(pa.nalUnits) == Units(pb.nalUnits));
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, heap);
        CHECK(ZelH264SvcRtpPacketBuildPacsi(&pa, &out, heap));
        ZelH264SvcPacsi again;
        ZelH264SvcPacsiConstruct(&again, heap);
        CHECK(ZelH264SvcRtpPacketParsePacsi(&again, &out, heap) != nullptr);
        CHECK(std::memcmp(&again.header, &pa.header, sizeof pa.header) == 0);
        CHECK(again.X == pa.X && again.Y == pa.Y && again.A == pa.A && again.P == pa.P && again.C == pa.C &&
              again.S == pa.S && again.E == pa.E && again.TL0PICIDX == pa.TL0PICIDX && again.IDRPICID == pa.IDRPICID);
        CHECK(Units(again.nalUnits) == Units(pa.nalUnits));
        ZelH264SvcPacsiDestruct(&again);
        ZelDataBufferDestruct(&out);
    }

    ZelH264SvcPacsiDestruct(&pa);
    ZelH264SvcPacsiDestruct(&pb);
    ZelDataBufferDestruct(&fa);
    ZelDataBufferDestruct(&fb);
    ZelVector_ZelDataBufferDestruct(&va);
    ZelVector_ZelDataBufferDestruct(&vb);
    ZelDataBufferDestruct(&a);
    ZelDataBufferDestruct(&b);
    return 0;
}
