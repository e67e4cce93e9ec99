// link: zel_h264decoder
// SEI NAL units (the RBSP after the NAL unit header, in a block of exactly its size) through the
// decoder's SEI handling on one long-lived decoder, so records, the layer table and the codec
// version carry from one input to the next as they do between NAL units. Every unit ends in one
// of the handling's statuses with the codec version 1 to 5 and a rotation below 360 degrees;
// nothing is read outside the unit and the decoder gives everything back at exit.
#include <cstdint>
#include <cstdlib>

#include "ZelH264DecFuzz.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSei.h"
#include "ZelFuzzHeap.h"

namespace {

struct Decoder {
    Decoder()
    {
        CHECK(ZelH264DecoderInitialize());
        ZelH264DecCfgConstruct(&cfg);
        CHECK(ZelH264DecoderConstruct(&dec, &cfg, ZelFuzzHeap()) == &dec);
        own = dec.contexts[0]->slice.bitstream;
    }
    ~Decoder()
    {
        dec.contexts[0]->slice.bitstream = own;
        ZelH264DecoderDestruct(&dec);
        ZelH264DecoderUninitialize();
    }
    ZelH264DecCfg cfg{};
    ZelH264Decoder dec{};
    ZelBitstream own{};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Decoder d;
    if (size > 4096) return 0;
    ZelH264DecFuzzPart unit(data, size);
    ZelH264DecContext *ctx = d.dec.contexts[0];
    ctx->slice.bitstream = unit.bs;
    const ZelH264Status st = ZelDecodeSei(&d.dec, ctx);
    ctx->slice.bitstream = d.own;
    CHECK(st == ZEL_H264_STATUS_Success || st == ZEL_H264_STATUS_UnsupportedSei || st == ZEL_H264_STATUS_InvalidSei ||
          st == ZEL_H264_STATUS_UnsupportedCodecVersion);
    CHECK(d.dec.codecVersion >= 1 && d.dec.codecVersion <= 5);
    CHECK(d.dec.decodedImageInfo.rotation < 360);
    CHECK(d.dec.layerTable.numTemporalLayers >= 1 && d.dec.layerTable.numTemporalLayers <= 8);
    return 0;
}
