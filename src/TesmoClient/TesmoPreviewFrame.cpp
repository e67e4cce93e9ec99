#include "TesmoClient/Internal/TesmoPreviewFrame.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "Utils/ZelBase64.h"
#include "Video/Common/ZelVideoFrameConvert.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoPreviewFrame";
constexpr char kPrefix[] = "data:image/bmp;base64,";
constexpr ZelSizeT kPrefixLength = sizeof kPrefix - 1;

void Put16(ZelUint8 *at, ZelUint32 v)
{
    at[0] = ZelUint8(v);
    at[1] = ZelUint8(v >> 8);
}

void Put32(ZelUint8 *at, ZelUint32 v)
{
    Put16(at, v);
    Put16(at + 2, v >> 16);
}

// The two headers of a 32-bit top-down bitmap of width x height whose pixels take `size` bytes.
void WriteHeaders(ZelUint8 *h, ZelUint32 width, ZelUint32 height, ZelUint32 size)
{
    std::memset(h, 0, TESMO_BMP_HEADER_SIZE);
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, size + TESMO_BMP_HEADER_SIZE);
    Put32(h + 10, TESMO_BMP_HEADER_SIZE);
    Put32(h + 14, 40);
    Put32(h + 18, width);
    Put32(h + 22, ZelUint32(-ZelInt64(height))); // negative: the first row stored is the top one
    Put16(h + 26, 1);
    Put16(h + 28, 32);
    Put32(h + 34, size);
    Put32(h + 38, 2835); // 72 dots per inch
    Put32(h + 42, 2835);
}

} // namespace

extern "C" ZelBool TesmoVideoFrameWriteBmp_(ZelDataBuffer *buffer, const ZelVideoFrame *frame, ZelAllocator *allocator)
{
    ZelMediaFormat bgra;
    ZelMediaFormatConstructFromString(&bgra, "BGRA");
    ZelVideoFrame converted;
    if (ZelVideoFrameConvert(&converted, &bgra, nullptr, frame, allocator) == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoVideoFrameWriteBmp_ failed to convert the frame to BGRA");
        return false;
    }
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&converted);
    const ZelVideoPlane *plane = impl->numPlanes > 0 ? &impl->planes[0] : nullptr;
    // Rows of 4 bytes a pixel, whatever pitch the converted plane was laid out with: a bitmap's
    // 32-bit rows have no padding of their own.
    const ZelUint64 row = ZelUint64(impl->width) * 4;
    const ZelUint64 size = row * impl->height;
    bool ok = plane != nullptr && plane->buffer != nullptr && size != 0 && plane->pitch >= row;
    if (!ok) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoVideoFrameWriteBmp_ frame has no pixels");
    } else if (size + TESMO_BMP_HEADER_SIZE >= ZEL_DATA_BUFFER_MAX_CAPACITY) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoVideoFrameWriteBmp_ %ux%u frame too large for a bitmap file",
                        unsigned(impl->width), unsigned(impl->height));
        ok = false;
    } else if (!ZelDataBufferEnsureExclusiveCapacity(buffer, ZelSizeT(size) + TESMO_BMP_HEADER_SIZE, allocator)) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoVideoFrameWriteBmp_ failed to reserve %llu bytes",
                        static_cast<unsigned long long>(size + TESMO_BMP_HEADER_SIZE));
        ok = false;
    } else {
        ZelUint8 *out = buffer->data;
        WriteHeaders(out, impl->width, impl->height, ZelUint32(size));
        const ZelUint8 *in = plane->buffer + plane->offset;
        for (ZelUint32 y = 0; y < impl->height; ++y)
            std::memcpy(out + TESMO_BMP_HEADER_SIZE + y * row, in + ZelSizeT(y) * plane->pitch, ZelSizeT(row));
        buffer->length = ZelUint(size + TESMO_BMP_HEADER_SIZE);
        buffer->bitPos = 8 * buffer->length;
    }
    ZelVideoFrameDestruct(&converted);
    return ok;
}

extern "C" ZelBool TesmoVideoFrameGetBmpDataUri(const ZelVideoFrame *frame, ZelString *out, ZelAllocator *allocator)
{
    if (allocator == nullptr) allocator = ZelAllocatorGetDefault();
    ZelDataBuffer file;
    ZelDataBufferConstruct(&file, 0, allocator);
    if (!TesmoVideoFrameWriteBmp_(&file, frame, allocator)) {
        ZelDataBufferDestruct(&file);
        return false;
    }
    const ZelSizeT bytes = ZelDataBufferGetLength(&file);
    const ZelSizeT room = kPrefixLength + ZEL_BASE64_ENCODED_SIZE(bytes);
    bool ok = false;
    if (room - 1 > 0xFFFFFFFFu) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoVideoFrameGetBmpDataUri text of %zu bytes too long", std::size_t(room));
    } else if (auto *text = static_cast<char *>(ZelAllocatorAllocate(allocator, room)); text == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoVideoFrameGetBmpDataUri failed to reserve the text");
    } else {
        std::memcpy(text, kPrefix, kPrefixLength);
        const ZelSizeT written = ZelBase64Encode(ZelDataBufferGetDataConst(&file), bytes, text + kPrefixLength, false);
        ok = ZelStringAssignCStrLen(out, text, ZelUint(kPrefixLength + written)) != nullptr;
        ZelAllocatorDeallocate(allocator, text, room);
    }
    ZelDataBufferDestruct(&file);
    return ok;
}
