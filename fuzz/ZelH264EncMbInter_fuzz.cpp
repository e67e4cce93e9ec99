// link: zel_h264encoder zel_h264decoder
// Base-layer pictures coded by the encoder's macroblock coder and decoded by our decoder: an IDR
// picture and two P pictures of a small layer whose coding settings (qp, transform selection,
// intra coding and intra-try modes, search method and its final refinement, constrained intra
// prediction, one or two reference pictures, early P_Skip, slice starts) and content (a texture moved by any
// quarter-sample step per picture, mixed with the input's own bytes as noise and as raw
// blocks) the input draws. Every picture the decoder completes must equal the encoder's
// reconstruction, sample for sample.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZelFuzz.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "common/ZelH264PPictureBed.h"

namespace {

using namespace zeltest::ppic;

ZelAllocator gHeap = {[](ZelAllocator *, ZelSizeT size) { return std::malloc(size); },
                      [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

struct Draw {
    const uint8_t *p;
    size_t n;
    ZelUint u8() { return n == 0 ? 0u : (--n, *p++); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool initialized = ZelH264DecoderInitialize() != 0;
    CHECK(initialized);
    if (size < 10) return 0;
    Draw d{data, size};
    const ZelUint8 qp = ZelUint8(d.u8() % 52);
    const ZelUint settings = d.u8() | d.u8() << 8;
    static constexpr ZelVideoMeMethod kMethods[] = {ZelVideoMeMethodFast, ZelVideoMeMethodHierarchical,
                                                    ZelVideoMeMethodFull, ZelVideoMeMethodFast};
    MeSearch search;
    search.method = kMethods[(settings >> 8) & 3];
    search.singleSubpel = (settings >> 10) & 1;
    PPictureBed bed(&gHeap, search);
    CHECK(bed.Ok());
    sLyrData &layer = bed.Layer();
    layer.transformSelection = ZelUint8(settings & 3);
    layer.intraCodingMode = ZelUint8(((settings >> 2) & 3) % 3);
    layer.intraSkipMode = ZelUint8(((settings >> 4) & 7) % 5);
    if (settings & 0x80) bed.ConstrainIntra();
    if (settings & 0x800) bed.ForbidEarlySkip();
    const int references = (settings >> 12) & 1 ? 2 : 1;
    // Slices starting at any of eight places, the same in every picture.
    const ZelUint sliceBits = d.u8();
    std::vector<ZelUint32> firstMbs;
    for (ZelUint32 k = 0; k < 8; ++k)
        if (sliceBits & (1u << k)) firstMbs.push_back(1 + 3 * k);
    // Per picture: a quarter-sample step of the texture, the noise amplitude, and raw blocks.
    const int dx = int(d.u8()) - 128, dy = int(d.u8()) - 128;
    const int noise = int(d.u8() % 64);
    const size_t rawStart = size - d.n;
    bed.WriteParameterSets();
    for (int f = 0; f < kFrames; ++f) {
        ZelH264CodecImage &src = *layer.curImage;
        const ZelVideoCodecImage &img = src.image;
        size_t k = rawStart + size_t(f) * 97;
        const auto next = [&] { return data[k++ % size]; };
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool raw = ((x / 16 + y / 16 + f) % 5) == 0 && (data[(x / 16 * 7 + y / 16) % size] & 1);
                int v = raw ? next() : Texture(x - dx * f / 4.0, y - dy * f / 4.0) + (int(next()) - 128) * noise / 128;
                img.lumaOrigin[y * ZelInt32(img.lumaPitch) + x] = ZelUint8(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        for (int y = 0; y < kHeight / 2; ++y)
            for (int x = 0; x < kWidth / 2; ++x) {
                img.uOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(96 + (x + y + f * dx / 8) % 64 + next() % 8);
                img.vOrigin[y * ZelInt32(img.chromaPitch) + x] = ZelUint8(160 - (x * 3 + f) % 48 + next() % 8);
            }
        bed.Layer().refFlags = ZelUint8(f == 1 ? 1 : 0);
        bed.CodePicture(f, qp, nullptr, references, firstMbs);
    }
    CHECK(bed.Written());
    const std::string error = DecodeAndCompare(bed.Stream(), bed, &gHeap, kFrames);
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    CHECK(error.empty());
    return 0;
}
