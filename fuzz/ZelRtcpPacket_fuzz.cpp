// link: zel_rtp zel_base
// The RTCP compound parser over arbitrary bytes, reusing one packet across inputs as the session
// does: what parses is written back, and that writing parses again to the same subpackets and
// writes to the same octets (a received length that counts its padding, or a TMMBR without
// entries, may make the first writing differ from the input or fail; never the second). The same
// bytes then follow the identifier of each of the system's feedback kinds and go to that kind's
// row directly: what it parses is written, and every record is destroyed whatever the outcome.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Rtp/ZelRtcpPacket.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

ZelRtcpPacket *Reused()
{
    static ZelRtcpPacket packet;
    static bool made = ZelRtcpPacketConstruct(&packet, ZelFuzzHeap()) != nullptr;
    (void)made;
    return &packet;
}

bool WriteAll(const ZelRtcpPacket *p, std::string *out)
{
    ZelString s;
    ZelStringConstructDefault(&s, ZelFuzzHeap());
    ZelSizeT next = 0;
    const bool ok = ZelRtcpPacketGetPartialNetworkPacket(p, &s, 0, ZelSizeT(1) << 30, nullptr, &next);
    CHECK(!ok || next == ZelRtcpPacketSize(p));
    out->assign(ZelStringCStr(&s), s.size);
    ZelStringDestruct(&s);
    return ok;
}

// The input as the FCI tail of one AFB kind, straight into that kind's row.
void EachAfbKind(const std::uint8_t *data, std::size_t size)
{
    using FromBuffer = ZelBool (*)(ZelRtcpSubpacket *, const ZelString *, ZelUint, ZelUint, ZelUint, ZelUint, ZelAllocator *);
    struct Kind {
        ZelUint kind;
        FromBuffer construct;
    } const kinds[] = {
        {ZEL_RTCPPSFBAFB_TYPE_ALBR, ZelRtcpPsfbAfbAlbrConstructFromBuffer},
        {ZEL_RTCPPSFBAFB_TYPE_SHOW, ZelRtcpPsfbAfbShowConstructFromBuffer},
        {ZEL_RTCPPSFBAFB_TYPE_SHOWACK, ZelRtcpPsfbAfbShowAckConstructFromBuffer},
        {ZEL_RTCPPSFBAFB_TYPE_LIR, ZelRtcpPsfbAfbLirConstructFromBuffer},
    };
    for (const Kind &k : kinds) {
        std::string bytes = std::string("\x8f\xce\x00\x00\x11\x22\x33\x44\x55\x66\x77\x88Xq\x00", 15);
        bytes.push_back(static_cast<char>(k.kind));
        bytes.append(reinterpret_cast<const char *>(data), size);
        ZelString in;
        ZelStringConstructCStrLen(&in, bytes.data(), ZelUint(bytes.size()), ZelFuzzHeap());
        ZelRtcpSubpacket x;
        if (k.construct(&x, &in, 4, ZelUint(bytes.size()), 206, 15, ZelFuzzHeap())) {
            CHECK(ZelRtcpPsfbAfbGetType(&x.psfb.afb) == k.kind);
            ZelString out;
            ZelStringConstructDefault(&out, ZelFuzzHeap());
            if (ZelRtcpSubpacketWritePacket(&x, &out, false)) CHECK(out.size == ZelRtcpSubpacketGetPacketLength(&x));
            ZelStringDestruct(&out);
        }
        ZelRtcpSubpacketDestruct(&x);
        ZelStringDestruct(&in);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelString in;
    ZelStringConstructCStrLen(&in, reinterpret_cast<const char *>(data), ZelUint(size), ZelFuzzHeap());
    ZelRtcpPacket *packet = Reused();
    if (ZelRtcpPacketAssignFromNetworkPacket(packet, &in)) {
        CHECK(size >= 4 && ZelRtcpPacketSize(packet) >= 1);
        std::string first;
        if (WriteAll(packet, &first)) {
            ZelString again;
            ZelStringConstructCStrLen(&again, first.data(), ZelUint(first.size()), ZelFuzzHeap());
            ZelRtcpPacket fresh;
            ZelRtcpPacketConstruct(&fresh, ZelFuzzHeap());
            CHECK(ZelRtcpPacketAssignFromNetworkPacket(&fresh, &again));
            CHECK(ZelRtcpPacketSize(&fresh) == ZelRtcpPacketSize(packet));
            for (ZelSizeT i = 0; i < ZelRtcpPacketSize(packet); ++i)
                CHECK(ZelRtcpSubpacketGetType(ZelRtcpPacketAt(&fresh, i)) == ZelRtcpSubpacketGetType(ZelRtcpPacketAt(packet, i)));
            std::string second;
            CHECK(WriteAll(&fresh, &second));
            CHECK(second == first);
            ZelRtcpPacketDestruct(&fresh);
            ZelStringDestruct(&again);
        }
    }
    ZelStringDestruct(&in);
    EachAfbKind(data, size);
    return 0;
}
