// link: zel_devicemanager zel_base
// The check that decides whether a camera Image's planes may be wrapped, on arbitrary strides,
// sizes, capacities and plane counts: it agrees with the exact (128-bit) bound, and every sample
// of an accepted plane lies inside a buffer of exactly that capacity (AddressSanitizer watches
// the reads).
#include <cstdint>
#include <cstring>
#include <vector>

#include "DeviceManager/ZelVideoCapturerAndroid.h"
#include "ZelFuzz.h"

namespace {

template <class T>
T Take(const std::uint8_t *&data, std::size_t &size)
{
    T v{};
    const std::size_t n = std::min(sizeof v, size);
    if (n != 0) std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::int32_t width = Take<std::int32_t>(data, size);
    const std::int32_t height = Take<std::int32_t>(data, size);
    const std::uint8_t planeCount = Take<std::uint8_t>(data, size) % 6;
    const bool i420 = (planeCount & 1) != 0;
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, i420 ? "I420" : "NV21");
    for (std::uint32_t i = 0; i < planeCount && size != 0; ++i) {
        const std::int32_t rowStride = Take<std::int32_t>(data, size);
        const std::int32_t pixelStride = Take<std::int32_t>(data, size);
        const std::int64_t capacity = Take<std::int64_t>(data, size);
        std::int64_t pw = 0, ph = 0;
        ZelVideoCapturerAndroidPlaneSize_(&format, i, width, height, &pw, &ph);
        if (i > 0 && i420) {
            CHECK(pw == (static_cast<std::int64_t>(width) + 1) / 2);
            CHECK(ph == (static_cast<std::int64_t>(height) + 1) / 2);
        }
        const bool fits = ZelVideoCapturerAndroidPlaneFits_(pw, ph, rowStride, pixelStride, capacity);
        const bool exact = pw >= 1 && ph >= 1 && pixelStride >= 1 && rowStride >= 0 && capacity >= 1 &&
                           static_cast<__int128>(ph - 1) * rowStride + static_cast<__int128>(pw - 1) * pixelStride + 1 <=
                               capacity;
        CHECK(fits == exact);
        if (!fits || capacity > (1 << 20)) continue;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(capacity));
        const std::uint8_t *p = buffer.data();
        volatile std::uint8_t sink = 0;
        const std::int64_t rows[] = {0, ph - 1}, columns[] = {0, pw - 1};
        for (std::int64_t y : rows)
            for (std::int64_t x : columns) sink = sink + p[y * rowStride + x * pixelStride];
        (void)sink;
    }
    return 0;
}
