// link: zel_vp9payload zel_videopayload zel_base
// The VP9 payload descriptor reader over arbitrary bytes (held in a block of exactly their size,
// so that any read past the packet is an overflow): what it accepts lies inside the packet, and
// a descriptor read in non-flexible mode with layer indices writes back to what the reader reads
// again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Vp9/Payload/ZelVp9Rtp.h"
#include "ZelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::uint8_t> copy(data, data + size);
    ZelDataBuffer b = {nullptr, size != 0 ? copy.data() : nullptr, ZelUint(size), 0};
    ZelVp9RtpPayloadDescriptor d;
    std::memset(&d, 0, sizeof d);
    if (ZelVp9RtpPayloadDescriptorReadFromDataBuffer(&d, &b, 0, ZelUint(size)) == nullptr) return 0;
    CHECK(d.descriptorLength >= 1 && std::size_t(d.descriptorLength) <= size);
    CHECK(d.numRefs <= ZEL_VP9_MAX_REF_PICS && d.numSLyrs <= ZEL_VP9_MAX_SPATIAL_LYRS);
    if (!d.layerIdPresent || d.flexibleMode || !d.pictureIdPresent) return 0;
    d.startOfFrame = 0; // the frame header is not part of what is written
    ZelDataBuffer out;
    CHECK(ZelDataBufferConstruct(&out, 1024, ZelAllocatorGetDefault()) != nullptr);
    ZelVp9RtpPayloadDescriptorWriteToDataBuffer(&d, &out);
    out.length = out.bitPos / 8;
    ZelVp9RtpPayloadDescriptor again;
    std::memset(&again, 0, sizeof again);
    const ZelUint written = out.length;
    CHECK(ZelVp9RtpPayloadDescriptorReadFromDataBuffer(&again, &out, 0, written) != nullptr);
    CHECK(again.tl0PicIdx == d.tl0PicIdx && again.tId == d.tId && again.sId == d.sId);
    CHECK(again.numSLyrs == d.numSLyrs && again.gofSize == d.gofSize);
    CHECK(ZelUint(again.descriptorLength) == written);
    ZelDataBufferDestruct(&out);
    return 0;
}
