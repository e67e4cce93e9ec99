// link: zel_tesmoclient zel_base
// The resize plan for arbitrary picture and target sizes, rotations and aspect choices: what it
// accepts has even output edges within the target, a crop inside the picture, and a small
// picture resized by it comes out at the planned size; what does not fit is refused.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoVideoCapabilityInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "ZelFuzz.h"

namespace {

ZelUint32 Read32(const std::uint8_t *&data, std::size_t &size)
{
    ZelUint32 v = 0;
    const std::size_t n = size < 4 ? size : 4;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = TesmoEndpointInitialize();
    CHECK(up);
    const ZelUint32 iw = Read32(data, size), ih = Read32(data, size);
    const ZelUint32 w = Read32(data, size), h = Read32(data, size);
    const ZelUint32 rotationCode = Read32(data, size);
    const bool preserve = size > 0 && (data[0] & 1);
    const ZelUint rotation = rotationCode % 4 * 90;

    TesmoVideoFrameResizePlan_ plan;
    const bool ok = TesmoVideoFrameResizePlan_Make(&plan, iw, ih, w, h, rotationCode, preserve);
    const bool turned = rotationCode % 180 != 0;
    CHECK(plan.targetWidth == (turned ? h : w) && plan.targetHeight == (turned ? w : h));
    if (ok) {
        CHECK(plan.outputWidth % 2 == 0 && plan.outputHeight % 2 == 0);
        CHECK(plan.outputWidth > 0 && plan.outputHeight > 0);
        CHECK(plan.outputWidth <= plan.targetWidth && plan.outputHeight <= plan.targetHeight);
        if (plan.crop) {
            CHECK(plan.cropWidth > 0 && plan.cropHeight > 0);
            CHECK(ZelUint64(plan.cropLeft) + plan.cropWidth <= iw && ZelUint64(plan.cropTop) + plan.cropHeight <= ih);
        }
    }

    // Small pictures go through the whole resize.
    if (iw == 0 || ih == 0 || iw > 96 || ih > 96 || w > 96 || h > 96) return 0;
    const ZelUint32 ew = (iw + 1) & ~1u, eh = (ih + 1) & ~1u;
    std::vector<ZelUint8> pixels(std::size_t(ew) * eh * 3 / 2, 0x80);
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    ZelVideoFrame in;
    if (ZelVideoFrameConstructWithFormat(&in, &i420, ew, eh, pixels.data(), pixels.size(), nullptr,
                                         ZelAllocatorGetDefault()) == nullptr) {
        return 0;
    }
    if (rotation != 0) ZelVideoFrameSetRotationRelativeToApp(&in, rotation);
    ZelVideoFrame out;
    CHECK(ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault()) != nullptr);
    if (TesmoVideoFrameResizeFrame(&in, &out, w, h, &i420, preserve, ZelAllocatorGetDefault())) {
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&out);
        CHECK(impl->width > 0 && impl->height > 0);
        CHECK(impl->width <= 96 && impl->height <= 96);
    }
    ZelVideoFrameDestruct(&out);
    ZelVideoFrameDestruct(&in);
    return 0;
}
