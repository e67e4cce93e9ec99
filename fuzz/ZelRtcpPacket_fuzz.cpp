// link: zel_rtp zel_base
// The RTCP compound parser over arbitrary bytes, reusing one packet across inputs as the session
// does: what parses is written back, and that writing parses again to the same subpackets and
// writes to the same octets (a received length that counts its padding, or a TMMBR without
// entries, may make the first writing differ from the input or fail; never the second).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Rtp/ZelRtcpPacket.h"
#include "ZelFuzz.h"

namespace {

ZelAllocator *Heap()
{
    static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                                [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    return &heap;
}

ZelRtcpPacket *Reused()
{
    static ZelRtcpPacket packet;
    static bool made = ZelRtcpPacketConstruct(&packet, Heap()) != nullptr;
    (void)made;
    return &packet;
}

bool WriteAll(const ZelRtcpPacket *p, std::string *out)
{
    ZelString s;
    ZelStringConstructDefault(&s, Heap());
    ZelSizeT next = 0;
    const bool ok = ZelRtcpPacketGetPartialNetworkPacket(p, &s, 0, ZelSizeT(1) << 30, nullptr, &next);
    CHECK(!ok || next == ZelRtcpPacketSize(p));
    out->assign(ZelStringCStr(&s), s.size);
    ZelStringDestruct(&s);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelString in;
    ZelStringConstructCStrLen(&in, reinterpret_cast<const char *>(data), ZelUint(size), Heap());
    ZelRtcpPacket *packet = Reused();
    if (ZelRtcpPacketAssignFromNetworkPacket(packet, &in)) {
        CHECK(size >= 4 && ZelRtcpPacketSize(packet) >= 1);
        std::string first;
        if (WriteAll(packet, &first)) {
            ZelString again;
            ZelStringConstructCStrLen(&again, first.data(), ZelUint(first.size()), Heap());
            ZelRtcpPacket fresh;
            ZelRtcpPacketConstruct(&fresh, Heap());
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
    return 0;
}
