// The built-in images and the frames shown over them.
#include "TesmoClient/Internal/TesmoImage.h"

#include <array>

#include "Utils/ZelMediaFormat.h"

namespace {

constexpr ZelUint32 kTileWidth = 640, kTileHeight = 360;

// The tile shown where a participant has no video: opaque dark grey. Too large to compute at
// compile time, so it is filled once, on first use (thread-safe static initialisation), and never
// written again.
struct TilePixels {
    std::array<ZelUint8, std::size_t{kTileWidth} * kTileHeight * 4> bytes;
    TilePixels()
    {
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            bytes[i] = bytes[i + 1] = bytes[i + 2] = 0x30;
            bytes[i + 3] = 0xFF;
        }
    }
};

// Opaque black, the local renderer's picture before the camera delivers one.
constexpr ZelUint8 kLocalRendererPixels[2 * 2 * 4] = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
constexpr TesmoImage kLocalRenderer = {2, 2, kLocalRendererPixels};

} // namespace

const TesmoImage *TesmoImageGetTile_(void)
{
    static const TilePixels pixels;
    static const TesmoImage image = {kTileWidth, kTileHeight, pixels.bytes.data()};
    return &image;
}

const TesmoImage *TesmoImageGetLocalRenderer_(void) { return &kLocalRenderer; }

ZelVideoFrame *TesmoVideoFrameConstructFromImage(ZelVideoFrame *frame, const TesmoImage *image, ZelAllocator *allocator)
{
    ZelMediaFormat rgba;
    ZelMediaFormatConstructFromString(&rgba, "RGBA");
    const ZelUint32 pitch = image->width * 4;
    // The frame never writes through the pointer: shared frames are read-only, and a writer
    // first makes its own copy.
    auto *pixels = const_cast<ZelUint8 *>(image->pixels);
    const ZelVideoPlane plane = {pixels, pitch * image->height, image->width, image->height, pitch, 4, 0};
    return ZelVideoFrameConstructFromBuffer(frame, &rgba, pixels, pitch * image->height, nullptr, nullptr, image->width,
                                            image->height, &plane, 1, nullptr, allocator);
}
