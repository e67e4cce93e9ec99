/* The remote renderer: the conference as a sink of the application's own video. A room or a call
   owns one; every local camera, monitor or window share added to it is sent through a stream of
   its own, which keeps the frames within the size and frame rate that the conference asks for.
   C-compatible. */
#ifndef TESMO_CLIENT_TESMO_REMOTE_RENDERER_H
#define TESMO_CLIENT_TESMO_REMOTE_RENDERER_H

#include "TesmoClient/TesmoDevice.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelSharedPtr TesmoRemoteRendererStream;

ZEL_VECTOR_DECLARE_API(TesmoRemoteRenderer, ZEL_EXPORT)
/* The streams a local video source keeps, one per remote renderer it is sent through. */
ZEL_LIST_DECLARE_API(TesmoRemoteRendererStream, ZEL_EXPORT)

/* Stops every stream of the renderer from sending and from stopping its source; false. */
ZEL_EXPORT ZelBool TesmoRemoteRendererDisable(const TesmoRemoteRenderer *renderer);
/* The owning room's or call's id, also the name; owned by the renderer. */
ZEL_EXPORT const ZelString *TesmoRemoteRendererGetId(const TesmoRemoteRenderer *renderer);
ZEL_EXPORT const ZelString *TesmoRemoteRendererGetName(const TesmoRemoteRenderer *renderer);
ZEL_EXPORT void TesmoRemoteRendererSetUserData(TesmoRemoteRenderer *renderer, void *userData);
ZEL_EXPORT void *TesmoRemoteRendererGetUserData(const TesmoRemoteRenderer *renderer);

/* The video source's name; owned by the stream. */
ZEL_EXPORT const ZelString *TesmoRemoteRendererStreamGetName(const TesmoRemoteRendererStream *stream);
ZEL_EXPORT ZelBool TesmoRemoteRendererStreamIsForRenderer(const TesmoRemoteRendererStream *stream,
                                                          const TesmoRemoteRenderer *renderer);
/* The sending limits: 0 by 0 and the largest signed 64-bit interval until the conference chose. */
ZEL_EXPORT ZelUint32 TesmoRemoteRendererStreamGetMaxWidth(const TesmoRemoteRendererStream *stream);
ZEL_EXPORT ZelUint32 TesmoRemoteRendererStreamGetMaxHeight(const TesmoRemoteRendererStream *stream);
ZEL_EXPORT ZelInt64 TesmoRemoteRendererStreamGetMinFrameInterval(const TesmoRemoteRendererStream *stream);
/* Stops the stream's sending; true when the stream is disabled now (false while its renderer is
   disabled: the room or call tears the sending down itself then). */
ZEL_EXPORT ZelBool TesmoRemoteRendererStreamDisable(const TesmoRemoteRendererStream *stream);

#ifdef __cplusplus
}
#endif

#endif
