#include "TesmoClient/TesmoMediaFormat.h"

#include <array>
#include <string_view>

#include "TesmoClient/Internal/TesmoMediaFormatInternal.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// The codes in value order: the index of a code is its public value.
constexpr std::array<std::string_view, 37> kCodes = {
    "in16", "fl32", "NULL", "WPCM", "I420", "YU12", "YUYV", "YUY2", "yuvs", "2vuy", "UYVY", "HDYC", "yuv2",
    "yuvu", "NV12", "NV21", "24BG", "raw ", "BGRA", "RGBA", "ARGB", "BYR1", "BYR2", "JPEG", "MJPG", "dmb1",
    "dvsd", "dvhd", "dvsl", "dv25", "dv50", "dvh1", "dv  ", "M420", "420f", "420v", "Y8  "};

constexpr ZelUint Pack(std::string_view t)
{
    return static_cast<ZelUint>(static_cast<unsigned char>(t[0])) |
           (static_cast<ZelUint>(static_cast<unsigned char>(t[1])) << 8) |
           (static_cast<ZelUint>(static_cast<unsigned char>(t[2])) << 16) |
           (static_cast<ZelUint>(static_cast<unsigned char>(t[3])) << 24);
}

static_assert(kCodes.size() == TESMO_MEDIAFORMAT_Y8 + 1);
static_assert(Pack(kCodes[TESMO_MEDIAFORMAT_MJPG]) == Pack("MJPG"));

} // namespace

ZEL_VECTOR_DEFINE_PLAIN(TesmoMediaFormat, "TesmoClient/TesmoMediaFormat")

extern "C" {

TesmoMediaFormat TesmoMediaFormatFromZelMediaFormat(ZelMediaFormat format)
{
    // Numeric formats (0 to 39) have no code: their upper bytes are zero, which no code has.
    for (std::size_t i = 0; i < kCodes.size(); ++i) {
        if (Pack(kCodes[i]) == format.code) return static_cast<TesmoMediaFormat>(i);
    }
    return TESMO_MEDIAFORMAT_NULL;
}

TesmoMediaFormat *TesmoMediaFormatConstructCopy(TesmoMediaFormat *format, const TesmoMediaFormat *other)
{
    *format = *other;
    return format;
}

TesmoMediaFormat *TesmoMediaFormatAssign(TesmoMediaFormat *format, const TesmoMediaFormat *other)
{
    *format = *other;
    return format;
}

void TesmoMediaFormatDestruct(TesmoMediaFormat *) {}

const char *TesmoMediaFormatGetCode(TesmoMediaFormat format)
{
    const auto i = static_cast<ZelUint>(format);
    return i < kCodes.size() ? kCodes[i].data() : nullptr;
}

} // extern "C"
