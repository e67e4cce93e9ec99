// link: zel_vp9plugin zel_base
// The VP9 decoder plug-in on random RTP packets and payload descriptor sequences, on a virtual
// clock, with a stub decoder (any unit decodes to a small grey picture unless its first octet is
// 0xFF). Each record is one packet of ZelDecoderPlugInFuzz.h with a one-octet length (payload
// descriptor and data). No assertion may fire, every task ends before the next packet, and
// destruction leaves no NACK outstanding.
#include <cstdint>

#include "Utils/ZelMediaFormat.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcDecoderPlugIn.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"
#include "ZelDecoderPlugInFuzz.h"

namespace {

constexpr ZelUint32 kPictureSize = 16;

// The decoder calls of this program; a waiting picture is marked by a decoded-layer count.
ZelVp9Decoder *StubConstruct(ZelVp9Decoder *decoder, const ZelVp9DecCfg *cfg, ZelThreadPool *pool, ZelAllocator *allocator)
{
    decoder->cfg = *cfg;
    decoder->pool = pool;
    decoder->allocator = allocator;
    decoder->decodedLayers = 0;
    return decoder;
}
void StubDestruct(ZelVp9Decoder *) {}
ZelInt32 StubDecode(ZelVp9Decoder *decoder, const ZelDataBuffer *unit, ZelUint32, ZelUint8, ZelUint8 layer, ZelUint32 *decoded)
{
    CHECK(ZelDataBufferGetCapacity(unit) >= unit->length + 512);
    for (ZelUint i = 0; i < 512; ++i) CHECK(unit->data[unit->length + i] == 0);
    if (unit->length > 0 && unit->data[0] == 0xFF) return ZEL_VP9_STATUS_InvalidBitstream;
    decoder->decodedLayers = *decoded = ZelUint32(layer) + 1;
    return ZEL_VP9_STATUS_Ok;
}
ZelInt32 StubFrameReset(ZelVp9Decoder *decoder)
{
    decoder->decodedLayers = 0;
    return ZEL_VP9_STATUS_Ok;
}
ZelInt32 StubGetVideoFrame(ZelVp9Decoder *decoder, ZelUint32, ZelVideoFrame *frame, ZelDecodedImageInfo *, ZelBool *interpolated)
{
    *interpolated = false;
    if (decoder->decodedLayers == 0) return ZEL_VP9_STATUS_NoReconImage;
    decoder->decodedLayers = 0;
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, "I420");
    ZelVideoFrame made;
    if (ZelVideoFrameConstructWithFormat(&made, &format, kPictureSize, kPictureSize, nullptr, 0, nullptr,
                                         decoder->allocator) == nullptr)
        return ZEL_VP9_STATUS_MemoryAllocation;
    ZelVideoFrameAssign(frame, &made);
    ZelVideoFrameDestruct(&made);
    return ZEL_VP9_STATUS_Ok;
}
ZelUint32 StubSize(ZelVp9Decoder *, ZelUint32) { return kPictureSize; }

const ZelVp9DecoderCalls kStubCalls = {StubConstruct, StubDestruct, StubDecode, StubFrameReset,
                                       StubGetVideoFrame, StubSize, StubSize};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The host calls are installed by the first input rather than at load: the fuzz program
    // holds every target, and each has host calls of its own.
    [[maybe_unused]] static const bool hostCalls = InstallDecoderFuzzHostCalls();
    static const bool init = (ZelVp9DecoderSetCalls(&kStubCalls), ZelVp9SvcPlugInInitialize() != 0);
    CHECK(init);
    zelfuzz::RunDecoderPlugInRecords(ZelVp9SvcDecoderPlugInGet(), "preVP9", data, size, 1);
    return 0;
}
