// link: zel_mediapayload zel_base
// Retransmission payloads over arbitrary bytes: what parses is a view into the payload after the
// sequence number and writes back to the same bytes; fewer than two bytes never parse.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MediaPayload/ZelRtxPacket.h"
#include "Os/ZelOs.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelOsInitialize();
    CHECK(up);
    std::vector<std::uint8_t> exact(data, data + size);
    const ZelDataBuffer payload = {nullptr, size != 0 ? exact.data() : nullptr, ZelUint(size), 0};
    ZelRtxPacket rtx;
    if (ZelRtxPacketConstructFromPayload(&rtx, &payload) == nullptr) {
        CHECK(size < 2);
        return 0;
    }
    CHECK(size >= 2 && rtx.originalSequenceNumber == ZelUint16(data[0] << 8 | data[1]));
    CHECK(rtx.payload.length == size - 2);
    CHECK(rtx.payload.length == 0 || rtx.payload.data == exact.data() + 2);
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, ZelFuzzHeap());
    CHECK(ZelRtxPacketEncodePayload(&rtx, &out, ZelFuzzHeap()));
    CHECK(out.length == size && std::memcmp(out.data, data, size) == 0);
    ZelDataBufferDestruct(&out);
    ZelRtxPacketDestruct(&rtx);
    return 0;
}
