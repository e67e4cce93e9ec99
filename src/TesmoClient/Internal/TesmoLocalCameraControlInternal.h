#ifndef TESMOCLIENT_INTERNAL_TESMOLOCALCAMERACONTROLINTERNAL_H
#define TESMOCLIENT_INTERNAL_TESMOLOCALCAMERACONTROLINTERNAL_H

/* The camera's digital pan, tilt and zoom: a window of every captured frame that far-end camera
   control commands move, and the per-frame normalisation that crops to it. */

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Signaling/ZelChatMessage.h"
#include "Utils/ZelLayoutMaker.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One axis: a position in [minimum, maximum], moved by nudges and sets at once, by a "go" speed
   over time. */
typedef struct TesmoDigitalPtzAxis {
    double minimum;
    double maximum;
    double position;
    double velocity;    /* positions per second */
    double targetSpeed; /* the speed the last "go" asked for */
} TesmoDigitalPtzAxis;

/* Commands come from the application, the renderers' overlays and remote participants on their
   own threads while every frame reads the window: the model's own lock keeps a frame from
   reading a half-written state. */
typedef struct TesmoDigitalPtz {
    TesmoDigitalPtzAxis pan;
    TesmoDigitalPtzAxis tilt;
    TesmoDigitalPtzAxis zoom;
    ZelTime lastUpdate; /* monotonic */
    ZelMutex lock;
} TesmoDigitalPtz;

/* Remote "go" speeds beyond this many positions per second are cut to it. */
#define TESMO_DIGITALPTZ_MAX_SPEED 10.0

/* Whole frame, at rest; NULL when the lock cannot be made. */
TesmoDigitalPtz *TesmoDigitalPtzConstruct(TesmoDigitalPtz *ptz);
void TesmoDigitalPtzDestruct(TesmoDigitalPtz *ptz);
/* Applies the commands in order; unknown kinds and axis names are skipped, as are values that
   are not finite. */
void TesmoDigitalPtzProcessCommands(TesmoDigitalPtz *ptz, const ZelVector_ZelFeccCommand *commands);
/* Advances the axes by the time since the last update (monotonic clock). */
void TesmoDigitalPtzUpdate(TesmoDigitalPtz *ptz);
/* The same at a given monotonic time (earlier times advance nothing). */
void TesmoDigitalPtzUpdateAt_(TesmoDigitalPtz *ptz, ZelTime now);
/* The window of a width by height frame: even-sized, inside the frame; true when it is smaller
   than the frame. */
ZelBool TesmoDigitalPtzGetCropRect(TesmoDigitalPtz *ptz, ZelUint32 width, ZelUint32 height, ZelRect *rect);
/* The three positions, read together. */
void TesmoDigitalPtzGetPositions_(TesmoDigitalPtz *ptz, double *pan, double *tilt, double *zoom);

/* The sending picture of a captured frame: rotation taken relative to the application, a centred
   crop to aspectWidth:aspectHeight (even edges), narrowed to the PTZ window, converted to I420 at
   that size into out. False (out unchanged) when a step fails. The frame's shared picture is
   restricted to the window. */
ZelBool TesmoLocalCameraNormalizeFrameWith_(const ZelVideoFrame *frame, ZelUint32 aspectWidth, ZelUint32 aspectHeight,
                                            TesmoDigitalPtz *ptz, ZelVideoFrame *out, ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
