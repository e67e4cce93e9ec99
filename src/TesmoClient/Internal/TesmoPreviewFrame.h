// Still images of shared screens and windows for the application's chooser: a frame written as a
// Windows bitmap file (32-bit BGRA, top row first) and that file as a Base64 data URI text.
// Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_PREVIEW_FRAME_H
#define TESMO_CLIENT_INTERNAL_TESMO_PREVIEW_FRAME_H

#include "Os/ZelDataBuffer.h"
#include "Utils/ZelString.h"
#include "Video/Common/ZelVideoFrame.h"

/* The 14-byte file header and the 40-byte information header before the pixels. */
#define TESMO_BMP_HEADER_SIZE 54u

extern "C" {

/* Writes the frame, converted to "BGRA" at its own size, as a bitmap file from the buffer's start
   (the buffer made exclusive with room for it); its length is then the file's. False, with a log
   line, when the frame does not convert, has no pixels, or the file would not fit a buffer. */
ZelBool TesmoVideoFrameWriteBmp_(ZelDataBuffer *buffer, const ZelVideoFrame *frame, ZelAllocator *allocator);
/* "data:image/bmp;base64," and the Base64 text of the frame's bitmap file into out. False (out
   unchanged) when the file cannot be written or the text does not fit memory. */
ZelBool TesmoVideoFrameGetBmpDataUri(const ZelVideoFrame *frame, ZelString *out, ZelAllocator *allocator);

} // extern "C"

#endif
