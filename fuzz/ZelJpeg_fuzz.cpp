// link: zel_videocommon zel_base
// The JPEG decoder over arbitrary bytes (held in a block of exactly their size, so that any read
// past the picture is an overflow), decoded into planes of exactly the size that the frame
// header asks for (luma pitch rounded up to 16), as the frame conversion lays them out: whatever
// the bytes, the decoder returns, writes only inside the planes and reads only inside the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Video/Common/ZelJpeg.h"
#include "Video/Common/ZelVideoCommon.h"
#include "ZelFuzz.h"

namespace {

// The size in the first baseline frame header, when there is one.
bool FrameSize(const std::uint8_t *data, std::size_t size, std::uint32_t *width, std::uint32_t *height)
{
    for (std::size_t i = 0; i + 9 < size; ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xC0) {
            *height = std::uint32_t(data[i + 5]) << 8 | data[i + 6];
            *width = std::uint32_t(data[i + 7]) << 8 | data[i + 8];
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelVideoCommonInitialize();
    CHECK(up);
    std::vector<std::uint8_t> input(data, data + size);
    std::uint32_t width = 16, height = 16;
    FrameSize(data, size, &width, &height);
    // Pictures larger than a camera's are not worth the fuzzer's memory: a small request instead.
    if (width == 0 || height == 0 || width > 2048 || height > 2048 || std::uint64_t(width) * height > 1u << 20)
        width = 16, height = 16;
    const std::uint32_t yPitch = (width + 15) / 16 * 16, cPitch = yPitch / 2;
    const std::uint32_t rows = (height + 15) / 16 * 16;
    std::vector<std::uint8_t> y(std::size_t(yPitch) * rows), u(std::size_t(cPitch) * (rows / 2)), v(u.size());
    ZelJpegToI420_(input.empty() ? nullptr : input.data(), std::uint32_t(input.size()), y.data(), std::int32_t(yPitch),
                   u.data(), std::int32_t(cPitch), v.data(), std::int32_t(cPitch), width, height);
    return 0;
}
