// link: zel_rtp zel_base
// The RTP header parser over arbitrary bytes (held in a block of exactly their size, so that any
// read past the packet is an overflow): what parses writes back to the same header bytes, its
// extension and payload lie inside the packet, and the padding rule holds. Then a header built
// from the input's bytes as fields is written and parsed back to the same members.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Os/ZelOs.h"
#include "Rtp/ZelRtpHeader.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

// A buffer over the caller's bytes without storage of its own: views of it stay in those bytes.
ZelDataBuffer Over(std::uint8_t *bytes, std::size_t size)
{
    ZelDataBuffer b = {nullptr, size != 0 ? bytes : nullptr, ZelUint(size), 0};
    return b;
}

void ParseAndWriteBack(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::uint8_t> exact(data, data + size);
    const ZelDataBuffer packet = Over(exact.data(), size);
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelFuzzHeap());
    ZelDataBuffer payload = {};
    if (ZelRtpHeaderAssignFromBuffer(&h, &packet, 5, &payload)) {
        CHECK(size >= 12 && (data[0] >> 6) == 2);
        CHECK(h.time == 5 && h.csrcCount <= 15);
        const ZelUint length = ZelRtpHeaderGetLength(&h);
        CHECK(length <= size);
        std::vector<std::uint8_t> written(length);
        CHECK(ZelRtpHeaderWrite(&h, written.data()) == written.data() + length);
        CHECK(std::memcmp(written.data(), data, length) == 0);
        CHECK(payload.length == 0 || (payload.data == exact.data() + length && length + payload.length <= size));
        const ZelUint rest = ZelUint(size) - length;
        if (h.padding && rest != 0 && data[size - 1] < rest)
            CHECK(payload.length == rest - data[size - 1]);
        else
            CHECK(payload.length == rest);
    }
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
}

void WriteThenParse(const std::uint8_t *data, std::size_t size)
{
    if (size < 16) return;
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelFuzzHeap());
    h.padding = data[0] & 1;
    h.marker = data[0] & 2;
    h.payloadType = data[1] & 0x7F;
    h.sequenceNumber = ZelUint16(data[2] << 8 | data[3]);
    std::memcpy(&h.timestamp, data + 4, 4);
    std::memcpy(&h.ssrc, data + 8, 4);
    const ZelUint csrcs = data[12] % 17; // 16 is refused
    for (ZelUint i = 0; i < csrcs; ++i) CHECK(ZelRtpHeaderAddCsrc(&h, 0x01010101u * i) == (i < 15));
    const std::size_t extLength = data[13] % 64;
    const bool withExtension = data[14] & 1;
    std::vector<std::uint8_t> ext(data + 16, data + std::min(size, 16 + extLength));
    if (withExtension) {
        ZelDataBuffer e;
        CHECK(ZelDataBufferConstruct(&e, ext.size(), ZelFuzzHeap()) != nullptr);
        ZelDataBufferWriteBytes(&e, ext.data(), ZelUint(ext.size()));
        CHECK(ZelRtpHeaderSetExtension(&h, ZelUint16(data[15] << 8 | data[14]), &e));
        ZelDataBufferDestruct(&e);
        CHECK(h.extensionData.length == (ext.size() + 3) / 4 * 4);
    }
    std::vector<std::uint8_t> wire(ZelRtpHeaderGetLength(&h));
    ZelRtpHeaderWrite(&h, wire.data());
    const ZelDataBuffer packet = Over(wire.data(), wire.size());
    ZelRtpHeader back;
    ZelRtpHeaderConstruct(&back, ZelFuzzHeap());
    CHECK(ZelRtpHeaderAssignFromBuffer(&back, &packet, 0, nullptr));
    CHECK(back.padding == h.padding && back.marker == h.marker && back.payloadType == h.payloadType);
    CHECK(back.sequenceNumber == h.sequenceNumber && back.timestamp == h.timestamp && back.ssrc == h.ssrc);
    CHECK(back.csrcCount == h.csrcCount);
    for (ZelUint i = 0; i < h.csrcCount; ++i) CHECK(back.csrcs[i] == h.csrcs[i]);
    CHECK(back.extension == h.extension);
    if (h.extension) {
        CHECK(back.extensionProfile == h.extensionProfile);
        CHECK(back.extensionData.length == h.extensionData.length);
        CHECK(ext.empty() || std::memcmp(back.extensionData.data, ext.data(), ext.size()) == 0);
        for (std::size_t i = ext.size(); i < back.extensionData.length; ++i) CHECK(back.extensionData.data[i] == 0);
    }
    ZelRtpHeaderDestruct(&back);
    ZelRtpHeaderDestruct(&h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelOsInitialize();
    CHECK(up);
    ParseAndWriteBack(data, size);
    WriteThenParse(data, size);
    return 0;
}
