// link: zel_packetcache zel_base
// The packet cache under arbitrary sequence numbers, start entries and sizes: the size stays
// capped, nothing is found outside the window, every entry found holds the number asked for, and a
// packet stored (not refused) is found until the window moves past it or the cache is resized.
#include <cstdint>
#include <cstdlib>

#include "Os/ZelOs.h"
#include "PacketCache/ZelRtpPacketCache.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

void CheckWindow(ZelRtpPacketCache *c)
{
    const ZelSizeT size = ZelRtpPacketCacheGetSize(c);
    CHECK(size <= ZEL_RTP_PACKET_CACHE_MaxSize);
    if (!c->valid) return;
    const ZelUint16 span = ZelUint16(c->endSeq - c->startSeq);
    // Every number of the window (a bounded sample of them) finds its own packet or nothing.
    for (ZelUint k = 0; k <= span && k < 64; ++k) {
        const ZelUint16 seq = ZelUint16(c->endSeq - k);
        const ZelRtpPacketCacheEntry *e = ZelRtpPacketCacheGetEntry(c, seq);
        CHECK(e == nullptr || (e->header.sequenceNumber == seq && e->state != 0));
    }
    CHECK(ZelRtpPacketCacheGetEntry(c, ZelUint16(c->endSeq + 1)) == nullptr);
    CHECK(ZelRtpPacketCacheGetEntry(c, ZelUint16(c->startSeq - 1)) == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelOsInitialize();
    CHECK(up);
    if (size < 2) return 0;
    ZelRtpPacketCache c;
    CHECK(ZelRtpPacketCacheConstruct(&c, data[0] % 40, ZelFuzzHeap()) != nullptr);
    ZelMediaPayload payload;
    CHECK(ZelMediaPayloadConstruct(&payload, ZelFuzzHeap()) != nullptr);
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelFuzzHeap());
    ZelUint16 seq = ZelUint16(data[1] << 8);
    for (std::size_t i = 2; i + 1 < size; i += 2) {
        const std::uint8_t op = data[i], arg = data[i + 1];
        switch (op & 3) {
        case 0: // the next numbers, a few skipped
        case 1: // a jump, forward or back
            seq = (op & 3) == 0 ? ZelUint16(seq + 1 + (arg & 3)) : ZelUint16(seq + ZelUint16(arg << 8 | op));
            h.sequenceNumber = seq;
            if (ZelRtpPacketCacheAddEntry(&c, &h, &payload, (op & 4) != 0, (op & 8) != 0)) {
                const ZelRtpPacketCacheEntry *e = ZelRtpPacketCacheGetEntry(&c, seq);
                CHECK(e != nullptr && e->state == ((op & 4) != 0 ? 2u : 1u));
                CHECK(e->startEntry == ((op & 8) != 0));
            }
            break;
        case 2: { // resizing keeps what is newest
            const ZelSizeT newSize = (op & 0x80) != 0 ? ZelSizeT(arg) * 200 : arg % 40;
            const bool had = c.valid && ZelRtpPacketCacheGetEntry(&c, c.endSeq) != nullptr;
            CHECK(ZelRtpPacketCacheSetSize(&c, newSize));
            CHECK(ZelRtpPacketCacheGetSize(&c) == (newSize > ZEL_RTP_PACKET_CACHE_MaxSize ? ZEL_RTP_PACKET_CACHE_MaxSize : newSize));
            if (had && newSize != 0) CHECK(ZelRtpPacketCacheGetEntry(&c, c.endSeq) != nullptr);
            break;
        }
        default: // lookups anywhere
            ZelRtpPacketCacheGetEntry(&c, ZelUint16(arg << 8 | op));
            break;
        }
        CheckWindow(&c);
    }
    ZelRtpHeaderDestruct(&h);
    ZelMediaPayloadDestruct(&payload);
    ZelRtpPacketCacheDestruct(&c);
    return 0;
}
