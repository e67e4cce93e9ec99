// The native window stand-in's record, shared by the window and the EGL seam of the stand-in.
#ifndef ZEL_PLATFORM_ANDROID_WINDOW_RECORD_H
#define ZEL_PLATFORM_ANDROID_WINDOW_RECORD_H

#include <atomic>
#include <cstdint>

struct ANativeWindow {
    int32_t width;
    int32_t height;
    int32_t texture; // the surface texture's name: what the drawn pixels are read back by
    std::atomic<int> references;
};

#endif
