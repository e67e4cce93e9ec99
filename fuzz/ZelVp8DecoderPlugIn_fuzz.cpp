// link: zel_videopluginsamples zel_base
// The VP8 decoder plug-in over libvpx on random RTP payload sequences, on a virtual clock. Each
// record is one packet of ZelDecoderPlugInFuzz.h with a two-octet length (payload descriptor and
// VP8 data); the seeds are streams captured from GStreamer and FFmpeg with and without picture
// IDs. No assertion may fire, every task ends before the next packet, and destruction leaves no
// NACK outstanding.
#include <cstdint>

#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8DecoderPlugIn.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"
#include "ZelDecoderPlugInFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool init = ZelVp8PlugInInitialize() != 0;
    CHECK(init);
    zelfuzz::RunDecoderPlugInRecords(ZelVp8DecoderPlugInGet(), "VP8", data, size, 2);
    return 0;
}
