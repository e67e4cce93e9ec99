// link: zel_h264decoder
// Inputs through the decode call on four long-lived decoders, so parameter sets, layers, frame
// lists and pictures carry from one input to the next as they do between calls: the first byte
// chooses the decoder (bit 0 set: Annex B buffers of several NAL units, else one NAL unit a call;
// bit 1 set: two layers decoded, a scalable layer over the base layer, else one; bit 2 set: the
// input is marked as a temporal-level-0 access unit, so that a layer above of a new reference
// picture over a base layer that started none goes to the other frame set; bit 3 set: a picture
// is asked for after the call, of the top layer or, with bit 4 set, of the base layer, which
// conceals what is missing), the rest is the input, in a block of exactly its size. Every call
// ends with a status of the decoder's list and every context idle; a picture handed out has the
// size of a layer; the decoders give everything back at exit.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ZelFuzz.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "ZelFuzzHeap.h"

namespace {

struct Decoders {
    Decoders()
    {
        CHECK(ZelH264DecoderInitialize());
        for (int k = 0; k < 4; ++k) {
            ZelH264DecCfg cfg;
            ZelH264DecCfgConstruct(&cfg);
            ZelH264DecCfgSetAnnexB(&cfg, ZelUint8(k & 1));
            ZelH264DecCfgSetMaxSLyrs(&cfg, ZelUint32(1 + (k >> 1)));
            CHECK(ZelH264DecoderConstruct(&dec[k], &cfg, ZelFuzzHeap()) == &dec[k]);
        }
        CHECK(ZelVideoFrameConstructDefault(&picture, ZelFuzzHeap()) != nullptr);
    }
    ~Decoders()
    {
        for (ZelH264Decoder &d : dec) ZelH264DecoderDestruct(&d);
        ZelVideoFrameDestruct(&picture); // may outlive the decoder it came from
        ZelH264DecoderUninitialize();
    }
    ZelH264Decoder dec[4]{};
    ZelVideoFrame picture{};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Decoders d;
    if (size < 1 || size > 20001) return 0;
    ZelH264Decoder &dec = d.dec[data[0] & 3];
    auto *block = static_cast<ZelUint8 *>(std::malloc(size - 1 == 0 ? 1 : size - 1));
    if (size > 1) std::memcpy(block, data + 1, size - 1);
    ZelDataBuffer in{};
    in.data = block;
    in.length = ZelUint(size - 1);
    ZelUint32 layers = 7;
    const ZelH264Status st = ZelH264DecoderDecode(&dec, &in, ZelBool((data[0] >> 2) & 1), 0, &layers);
    std::free(block);
    CHECK(int(st) >= 0 && int(st) < ZEL_H264_STATUS_COUNT);
    CHECK(layers <= dec.numSLyrsToDecode);
    for (const ZelH264DecContext *c : dec.contexts) CHECK(c == nullptr || !c->busy);
    if ((data[0] & 8) != 0) {
        const ZelUint32 layer = (data[0] & 16) != 0 ? 0 : dec.numSLyrsToDecode - 1;
        ZelDecodedImageInfo info{};
        ZelBool interpolated = 0;
        const ZelH264Status out = ZelH264DecoderGetVideoFrame(&dec, layer, &d.picture, &info, &interpolated);
        CHECK(int(out) >= 0 && int(out) < ZEL_H264_STATUS_COUNT);
        if (out == ZEL_H264_STATUS_Success) {
            const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&d.picture);
            CHECK(impl->width > 0 && impl->height > 0);
            CHECK(ZelUint64(impl->width) * impl->height <= 400000ull * 256); // the largest picture decoded
        }
    }
    return 0;
}
