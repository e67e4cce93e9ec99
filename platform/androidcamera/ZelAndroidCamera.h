/* The device's cameras for a process without a Java side. On a device the library reaches the
   camera through the application's Java camera peer; where no Java VM is attached to the library
   it asks this small interface instead, which keeps the peer's shape: a list of camera ids, each
   camera's name, facing and capture modes, and a capture started at a chosen mode that hands every
   frame to a callback on a thread of its own until it is stopped.

   The stand-in has one camera, id "0", "Test camera", facing front, with modes 1280x720, 640x360
   and 320x180 at 30 to 5 frames a second. Its picture moves: eight colour bars, a grey square
   (bright over dark bars, dark over bright ones) crossing them on a line that moves down and up,
   and the frame count in binary along the bottom (white cells for ones on black). Frames are
   I420 without margins. */
#ifndef ZEL_PLATFORM_ANDROID_CAMERA_H
#define ZEL_PLATFORM_ANDROID_CAMERA_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAndroidCameraMode {
    int width, height;
    long long minFrameInterval, maxFrameInterval; /* nanoseconds */
} ZelAndroidCameraMode;

/* The ids of the cameras present, at most max of them: their count. The texts are the stand-in's. */
int ZelAndroidCameraGetIds(const char **ids, int max);
/* NULL for an id that names no camera. */
const char *ZelAndroidCameraGetName(const char *id);
/* 0 front, 1 back; -1 for an id that names no camera. */
int ZelAndroidCameraGetFacing(const char *id);
/* The camera's modes, at most max of them: their count (0 for an unknown id). */
int ZelAndroidCameraGetModes(const char *id, ZelAndroidCameraMode *modes, int max);

/* One frame: the I420 planes one after another (width * height luma bytes, then the two chroma
   planes of (width + 1) / 2 by (height + 1) / 2), valid during the call. */
typedef void (*ZelAndroidCameraFrameCallback)(void *data, const unsigned char *pixels, unsigned long size, int width, int height,
                                              long long timestamp);
typedef struct ZelAndroidCamera ZelAndroidCamera;
/* Captures at the size of one of the camera's modes, one frame each frameInterval (nanoseconds,
   within the mode's range), the first at once. NULL for an unknown id, a size it has no mode of,
   an interval out of range or when no thread can be made. */
ZelAndroidCamera *ZelAndroidCameraStart(const char *id, int width, int height, long long frameInterval,
                                        ZelAndroidCameraFrameCallback callback, void *data);
/* Ends the capture; once it returns no callback runs or will run. Not from inside the callback. */
void ZelAndroidCameraStop(ZelAndroidCamera *camera);

#ifdef __cplusplus
}
#endif

#endif
