/* The local renderer: one area of the screen in which the application's own and the other
   participants' video is drawn, as tiles of a layout over a scene in a window of its own. Every
   video source shows itself in a renderer through a stream (one per source and renderer): the
   source makes the stream, adds it, delivers its frames to it and reads back how the renderer
   wants it shown. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_LOCAL_RENDERER_H
#define TESMO_CLIENT_TESMO_LOCAL_RENDERER_H

#include "TesmoClient/TesmoDevice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A video frame (a shared picture handle) is opaque here: the API only passes one on. */
typedef struct ZelVideoFrame ZelVideoFrame;

typedef ZelSharedPtr TesmoLocalRendererStream;
/* A remote participant of a room or call (owned by the rooms and calls module). */
typedef ZelSharedPtr TesmoParticipant;

ZEL_VECTOR_DECLARE_API(TesmoLocalRenderer, ZEL_EXPORT)
ZEL_LIST_DECLARE_API(TesmoLocalRenderer, ZEL_EXPORT)
ZEL_LIST_DECLARE_API(TesmoLocalRendererStream, ZEL_EXPORT)

/* How a source hears that the renderer wants its stream in a new size (and mode): called on the
   layout's update thread; it may read the stream's getters, which take no lock. */
typedef void (*TesmoLocalRendererStreamChangeCallback)(const TesmoLocalRendererStream *stream, void *data);

/* A renderer in a top-level window titled "Tesmo" on the monitor's screen (NULL: the primary
   one). NULL, nothing held, when the window, the layout or memory fails. Where no Java VM is
   attached to the library there are no platform windows: the renderer is made on no screen (it
   takes its streams, so what it shows is received, and draws nothing), with a WARNING saying so. */
ZEL_EXPORT TesmoLocalRenderer *TesmoLocalRendererConstruct(TesmoLocalRenderer *renderer, const TesmoLocalMonitor *monitor,
                                                           ZelUint32 width, ZelUint32 height, ZelAllocator *allocator);
/* A renderer in a child window at {x, y, width, height} of the application's view; viewId is the
   address of a JNI reference to that view. */
ZEL_EXPORT TesmoLocalRenderer *TesmoLocalRendererConstructFromViewId(TesmoLocalRenderer *renderer, const void *viewId, ZelInt32 x,
                                                                     ZelInt32 y, ZelUint32 width, ZelUint32 height,
                                                                     ZelAllocator *allocator);

ZEL_EXPORT const ZelString *TesmoLocalRendererGetId(const TesmoLocalRenderer *renderer);
ZEL_EXPORT void TesmoLocalRendererSetId(const TesmoLocalRenderer *renderer, const ZelString *id);
ZEL_EXPORT const ZelString *TesmoLocalRendererGetName(const TesmoLocalRenderer *renderer);
ZEL_EXPORT void TesmoLocalRendererSetUserData(const TesmoLocalRenderer *renderer, void *userData);
ZEL_EXPORT void *TesmoLocalRendererGetUserData(const TesmoLocalRenderer *renderer);
/* The renderer's weak reference to itself (owned by the renderer). */
ZEL_EXPORT const ZelSharedPtr *TesmoLocalRendererGetWeakReference(const TesmoLocalRenderer *renderer);
ZEL_EXPORT void TesmoLocalRendererSetAdvancedSelected(const TesmoLocalRenderer *renderer, ZelBool selected);
ZEL_EXPORT ZelBool TesmoLocalRendererIsPaused(const TesmoLocalRenderer *renderer);
/* Stop and start drawing while a scene exists. */
ZEL_EXPORT void TesmoLocalRendererPause(const TesmoLocalRenderer *renderer);
ZEL_EXPORT void TesmoLocalRendererResume(const TesmoLocalRenderer *renderer);
ZEL_EXPORT void TesmoLocalRendererDisable(const TesmoLocalRenderer *renderer);
/* Moves and resizes the window and the drawing; an empty size stops drawing, a non-empty one
   after an empty one starts it again. */
ZEL_EXPORT ZelBool TesmoLocalRendererSetPosition(const TesmoLocalRenderer *renderer, ZelInt32 x, ZelInt32 y, ZelUint32 width,
                                                 ZelUint32 height);
/* At most 32 streams are drawn whatever the count. */
ZEL_EXPORT ZelBool TesmoLocalRendererSetMaxStreams(const TesmoLocalRenderer *renderer, ZelUint32 count);
ZEL_EXPORT void TesmoLocalRendererSetMaxVideoSources(const TesmoLocalRenderer *renderer, ZelUint32 count);
/* Whether the renderer's window sits in the view that viewId refers to. */
ZEL_EXPORT ZelBool TesmoLocalRendererCheckIfViewId(const TesmoLocalRenderer *renderer, const void *viewId);
ZEL_EXPORT ZelBool TesmoLocalRendererShowDebugInfo(const TesmoLocalRenderer *renderer, ZelBool show);
ZEL_EXPORT ZelBool TesmoLocalRendererShowLabel(const TesmoLocalRenderer *renderer, ZelBool show);
ZEL_EXPORT ZelBool TesmoLocalRendererShowAudioMeters(const TesmoLocalRenderer *renderer, ZelBool show);
/* Scales this renderer's animation durations by (speed modulo 100) / 100. */
ZEL_EXPORT ZelBool TesmoLocalRendererSetAnimationSpeed(const TesmoLocalRenderer *renderer, ZelUint32 speed);
ZEL_EXPORT ZelBool TesmoLocalRendererSetBackgroundColor(const TesmoLocalRenderer *renderer, ZelUint8 red, ZelUint8 green,
                                                        ZelUint8 blue);
ZEL_EXPORT ZelBool TesmoLocalRendererSetCameraTileOption(const TesmoLocalRenderer *renderer, ZelBool option);
/* The tiles' picture; NULL restores the built-in one. */
ZEL_EXPORT ZelBool TesmoLocalRendererSetTileImage(const TesmoLocalRenderer *renderer, const ZelVideoFrame *image);
/* Application-drawn positions: no renderer of this library is drawn by the application, so
   both answer false and change nothing. */
ZEL_EXPORT ZelBool TesmoLocalRendererSetDynamicGenerationPosition(const TesmoLocalRenderer *renderer, ZelUint32 slot, ZelInt32 x,
                                                                  ZelInt32 y, ZelUint32 width, ZelUint32 height,
                                                                  ZelInt64 frameInterval);

/* Source side of a stream, in the order a source uses it: construct (mode 0 off, 1 static,
   2 auto), add, render frames (and delay, energy, label) while shown, read the mode and size
   the renderer asks for from the change callback, then remove or stop. participant is NULL for
   the application's own sources. NULL, nothing held, when memory fails. */
ZEL_EXPORT TesmoLocalRendererStream *TesmoLocalRendererStreamConstruct(TesmoLocalRendererStream *stream,
                                                                       const TesmoLocalRenderer *renderer,
                                                                       const TesmoParticipant *participant,
                                                                       const TesmoDevice *device, ZelInt32 mode,
                                                                       TesmoLocalRendererStreamChangeCallback callback,
                                                                       void *callbackData, ZelAllocator *allocator);
/* Gives the stream a tile; false (with a WARNING) when the layout refuses it. */
ZEL_EXPORT ZelBool TesmoLocalRendererAddStream(const TesmoLocalRenderer *renderer, const TesmoLocalRendererStream *stream,
                                               const TesmoParticipant *participant, const TesmoDevice *device);
ZEL_EXPORT void TesmoLocalRendererRemoveStream(const TesmoLocalRenderer *renderer, const TesmoLocalRendererStream *stream);
ZEL_EXPORT void TesmoLocalRendererStreamStop(const TesmoLocalRendererStream *stream);
ZEL_EXPORT const ZelString *TesmoLocalRendererStreamGetName(const TesmoLocalRendererStream *stream);
/* Non-zero while the stream has a tile. */
ZEL_EXPORT ZelUintPtr TesmoLocalRendererStreamGetId(const TesmoLocalRendererStream *stream);
ZEL_EXPORT ZelBool TesmoLocalRendererStreamIsInRenderer(const TesmoLocalRendererStream *stream, const TesmoLocalRenderer *renderer);
ZEL_EXPORT ZelInt32 TesmoLocalRendererStreamGetMode(const TesmoLocalRendererStream *stream);
ZEL_EXPORT ZelUint32 TesmoLocalRendererStreamGetWidth(const TesmoLocalRendererStream *stream);
ZEL_EXPORT ZelUint32 TesmoLocalRendererStreamGetHeight(const TesmoLocalRendererStream *stream);
/* Nanoseconds; the largest signed 64-bit value while the renderer sets no limit. */
ZEL_EXPORT ZelInt64 TesmoLocalRendererStreamGetFrameInterval(const TesmoLocalRendererStream *stream);
/* Hands a frame to the stream's tile; takes no renderer lock. */
ZEL_EXPORT void TesmoLocalRendererStreamRenderFrame(const TesmoLocalRendererStream *stream, const ZelVideoFrame *frame);
ZEL_EXPORT ZelBool TesmoLocalRendererStreamSetDelay(const TesmoLocalRendererStream *stream, ZelInt64 minimum, ZelInt64 maximum);
ZEL_EXPORT ZelBool TesmoLocalRendererStreamSetAudioEnergy(const TesmoLocalRendererStream *stream, ZelUint32 energy);
ZEL_EXPORT ZelBool TesmoLocalRendererStreamSetLabel(const TesmoLocalRendererStream *stream, const ZelString *label);
ZEL_EXPORT ZelBool TesmoLocalRendererSetStreamPosition(const TesmoLocalRendererStream *stream, ZelInt32 x, ZelInt32 y,
                                                       ZelUint32 width, ZelUint32 height, ZelInt64 frameInterval);

#ifdef __cplusplus
}
#endif

#endif
