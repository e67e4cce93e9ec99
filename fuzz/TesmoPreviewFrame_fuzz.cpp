// link: zel_tesmoclient zel_base
// The preview writer for arbitrary frame sizes, formats and rotation properties: a written text
// is "data:image/bmp;base64," and the Base64 of a 32-bit top-down bitmap file of the frame's size
// whose every header field agrees with it; a frame it cannot write (an empty one, a format that does
// not convert) gives no text, leaves the out text as it was and says why in a log line. Frames of
// every format carry pixels: the input's bytes, repeated over a buffer that holds any of them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoPreviewFrame.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "Utils/ZelBase64.h"
#include "ZelFuzz.h"

namespace {

int gWarnings = 0;
void Count(ZelLogListener *, const ZelLogRecord *) { ++gWarnings; }

ZelUint32 Le32(const std::vector<ZelUint8> &b, std::size_t at)
{
    return ZelUint32(b[at]) | ZelUint32(b[at + 1]) << 8 | ZelUint32(b[at + 2]) << 16 | ZelUint32(b[at + 3]) << 24;
}

const char *const kFormats[] = {"BGRA", "I420", "NV12", "RGBA", "YUY2", "H264", "MJPG", "NULL"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = TesmoEndpointInitialize();
    CHECK(up);
    static ZelLogListener listener;
    static const bool listening = [] {
        ZelLogListenerConstruct(&listener, Count, nullptr, ZelAllocatorGetDefault());
        return ZelLogListenerSetLevelsAndCategories(&listener, "warning@TesmoClient", false) && ZelLogAddListener(&listener);
    }();
    CHECK(listening);
    if (size < 4) return 0;
    const ZelUint32 w = data[0] % 65, h = data[1] % 65; // small: the whole conversion runs every time
    const char *format = kFormats[data[2] % (sizeof kFormats / sizeof kFormats[0])];
    const ZelUint rotation = ZelUint(data[3]) * 45; // quarter turns and others
    data += 4;
    size -= 4;

    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, format);
    // The pixels, from the input over and over: room for every format's planes at this size (four
    // bytes a sample holds the largest, and the odd sizes' rounded chroma).
    std::vector<ZelUint8> pixels(std::size_t(w) * h * 4 + 64);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = size != 0 ? data[i % size] : 0;
    ZelVideoFrame frame;
    if (w == 0 || h == 0 ||
        ZelVideoFrameConstructWithFormat(&frame, &f, w, h, pixels.data(), pixels.size(), nullptr, ZelAllocatorGetDefault()) ==
            nullptr) {
        ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    } else {
        (void)ZelVideoFrameSetRotation(&frame, rotation);
    }

    ZelString text;
    ZelStringConstructCStr(&text, "before", ZelAllocatorGetDefault());
    gWarnings = 0;
    const bool written = TesmoVideoFrameGetBmpDataUri(&frame, &text, ZelAllocatorGetDefault());
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&frame);
    if (!written) {
        CHECK(std::strcmp(ZelStringCStr(&text), "before") == 0);
        CHECK(gWarnings > 0);
    } else {
        const std::string uri = ZelStringCStr(&text);
        CHECK(uri.rfind("data:image/bmp;base64,", 0) == 0);
        const std::string body = uri.substr(22);
        CHECK(body.size() % 4 == 0);
        std::vector<ZelUint8> file(ZEL_BASE64_DECODED_SIZE(body.size()) + 1);
        ZelSizeT length = 0;
        CHECK(ZelBase64Decode(body.c_str(), file.data(), &length));
        CHECK(length >= 54 && length == 54 + std::size_t(impl->width) * impl->height * 4);
        file.resize(length);
        CHECK(file[0] == 'B' && file[1] == 'M');
        CHECK(Le32(file, 2) == length && Le32(file, 10) == 54 && Le32(file, 14) == 40);
        CHECK(Le32(file, 18) == impl->width && ZelInt32(Le32(file, 22)) == -ZelInt32(impl->height));
        CHECK(Le32(file, 34) == length - 54);
    }
    ZelStringDestruct(&text);
    ZelVideoFrameDestruct(&frame);
    return 0;
}
