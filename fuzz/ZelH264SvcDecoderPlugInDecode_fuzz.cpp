// link: zel_h264plugin zel_base
// The H.264 decoder plug-in's Decode on random RTP packets with the real decoder behind it, in
// synchronous mode (the receiver has no decoding pool: the plug-in's own one-thread pool
// validates, caches and decodes): the first input octet's low bit picks the payload format
// ("H264", plain AVC, or "H264-SVC", tracked for NACKs), the rest are the packet records of
// ZelDecoderPlugInFuzz.h (random sequence numbers, timestamps, markers and clock; payloads of any
// kind: single NAL units, STAP-A with or without PACSI, FU-A fragments). Each delivered picture
// is read whole. No assertion may fire, every task ends before the next packet, and destruction
// leaves no NACK outstanding. The seeds are small real streams: x264's AVC packetised by
// GStreamer (STAP-A, FU-A, single NAL units) and our encoder plug-in's two-layer SVC packets.
#include <cstdint>

#include "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugIn.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInRules.h"
#include "ZelDecoderPlugInFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The host calls are installed by the first input rather than at load: the fuzz program
    // holds every target, and each has host calls of its own.
    [[maybe_unused]] static const bool hostCalls = InstallDecoderFuzzHostCalls();
    static const bool init = ZelH264SvcPlugInInitialize() != 0;
    CHECK(init);
    if (size == 0) return 0;
    zelfuzz::RunDecoderPlugInRecords(ZelH264SvcDecoderPlugInGet(), (data[0] & 1) != 0 ? "H264-SVC" : "H264", data + 1,
                                     size - 1);
    return 0;
}
