// link: zel_mediapayload zel_base
// The RED decoder over arbitrary bytes (held in a block of exactly their size, so that any read
// past the payload is an overflow): what decodes has a primary block last, lengths that add up to
// the payload, and encodes back to the same bytes whenever its primary block fits the encoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MediaPayload/ZelRedRtp.h"
#include "Os/ZelOs.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelOsInitialize();
    CHECK(up);
    std::vector<std::uint8_t> exact(data, data + size);
    const ZelDataBuffer payload = {nullptr, size != 0 ? exact.data() : nullptr, ZelUint(size), 0};
    ZelRedRtp red;
    ZelRedRtpConstruct(&red, ZelFuzzHeap());
    if (ZelRedRtpDecodeFromBuf(&red, &payload)) {
        const std::size_t n = std::size_t(red.blocks.end - red.blocks.begin);
        CHECK(n >= 1 && size >= 2);
        std::size_t total = 4 * (n - 1) + 1;
        for (const ZelRedRtpBlock *b = red.blocks.begin; b != red.blocks.end; ++b) {
            total += b->data.length;
            CHECK(b->payloadType < 128 && b->timestampOffset < 16384);
            CHECK(b->data.length == 0 || (b->data.data < exact.data() || b->data.data >= exact.data() + size));
        }
        CHECK(total == size);
        CHECK((red.blocks.end - 1)->timestampOffset == 0 && (red.blocks.end - 1)->data.length >= 1);
        const ZelDataBuffer *out = ZelRedRtpEncodeToBuf(&red, ZelUint(n));
        if ((red.blocks.end - 1)->data.length <= ZEL_RED_RTP_MaxBlockLength) {
            CHECK(out != nullptr && out->length == size && std::memcmp(out->data, data, size) == 0);
        } else {
            CHECK(out == nullptr);
        }
    }
    ZelRedRtpDestruct(&red);
    return 0;
}
