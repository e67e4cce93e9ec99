// link: zel_vp8payload zel_videopayload zel_base
// The VP8 payload descriptor and payload-header readers over arbitrary bytes (held in a block of
// exactly their size, so that any read past the packet is an overflow): what the reader accepts
// lies inside the packet, and a descriptor without a picture ID writes back to what the reader
// reads again.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Vp8/Payload/ZelVp8Rtp.h"
#include "ZelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::uint8_t> copy(data, data + size);
    ZelDataBuffer b = {nullptr, size != 0 ? copy.data() : nullptr, ZelUint(size), 0};
    ZelVp8RtpPayloadDescriptor header{};
    CHECK((ZelVp8PayloadHeaderRead(&header, &b) != nullptr) == (size >= 3));
    ZelVp8RtpPayloadDescriptor d{};
    if (ZelVp8RtpPayloadDescriptorReadFromDataBuffer(&d, &b) == nullptr) return 0;
    const ZelUint32 length = ZelVp8RtpPayloadDescriptorGetLength(&d);
    CHECK(length >= 1 && length <= 6 && length <= size);
    CHECK(!d.l || d.t);
    CHECK(d.tid <= 3 && d.keyIdx <= 31 && d.pid <= 7);
    if (d.s && d.pid == 0) CHECK(length + 3 <= size);
    // The writer sends no picture ID, and no extension octet without L, T or K.
    if (d.i || ((copy[0] & 0x80) != 0 && !d.l && !d.t && !d.k)) return 0;
    ZelDataBuffer out;
    CHECK(ZelDataBufferConstruct(&out, 16, ZelAllocatorGetDefault()) != nullptr);
    ZelVp8RtpPayloadDescriptorWriteToDataBuffer(&d, &out);
    CHECK(out.length == length);
    CHECK(out.data[0] == (copy[0] & 0xB7) || (copy[0] & 0x80) != 0); // reserved bits are written as 0
    ZelVp8RtpPayloadDescriptor again{};
    // The header octets the reader needs after a partition-0 start.
    const std::uint8_t tail[3] = {0, 0, 0};
    ZelDataBufferWriteBytes(&out, tail, 3);
    out.length += 3;
    out.bitPos = 0;
    CHECK(ZelVp8RtpPayloadDescriptorReadFromDataBuffer(&again, &out) != nullptr);
    CHECK(again.descriptorLength == length && again.tl0PicIdx == d.tl0PicIdx && again.tid == d.tid);
    CHECK(again.keyIdx == d.keyIdx && again.s == d.s && again.n == d.n && again.pid == d.pid);
    ZelDataBufferDestruct(&out);
    return 0;
}
