/* The remote window share: a screen or window that a remote participant shares. Each local
   renderer that shows it holds one static stream of it; from those streams it asks the
   conference to send the share at the largest size and frame rate they want, or not at all, and
   it hands every decoded picture to its streams. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_REMOTE_WINDOW_SHARE_H
#define TESMO_CLIENT_TESMO_REMOTE_WINDOW_SHARE_H

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoLocalRenderer.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_VECTOR_DECLARE_API(TesmoRemoteWindowShare, ZEL_EXPORT)

ZEL_EXPORT const ZelString *TesmoRemoteWindowShareGetName(const TesmoRemoteWindowShare *share);
ZEL_EXPORT const ZelString *TesmoRemoteWindowShareGetId(const TesmoRemoteWindowShare *share);
/* "participant (source)". */
ZEL_EXPORT const ZelString *TesmoRemoteWindowShareGetDisplayName(const TesmoRemoteWindowShare *share);
ZEL_EXPORT void TesmoRemoteWindowShareSetUserData(TesmoRemoteWindowShare *share, void *userData);
ZEL_EXPORT void *TesmoRemoteWindowShareGetUserData(const TesmoRemoteWindowShare *share);
/* Shows the share in the renderer as a static stream: the stream's id (the first one's when it
   already shows it), 0 on failure. */
ZEL_EXPORT ZelUintPtr TesmoRemoteWindowShareAddToLocalRenderer(const TesmoRemoteWindowShare *share, const TesmoLocalRenderer *renderer);
/* True, also when the renderer never showed it. */
ZEL_EXPORT ZelBool TesmoRemoteWindowShareRemoveFromLocalRenderer(const TesmoRemoteWindowShare *share, const TesmoLocalRenderer *renderer);
ZEL_EXPORT ZelBool TesmoRemoteWindowShareSetPositionInLocalRenderer(const TesmoRemoteWindowShare *share, const TesmoLocalRenderer *renderer,
                                                                    ZelInt32 x, ZelInt32 y, ZelUint32 width, ZelUint32 height,
                                                                    ZelInt64 frameInterval);

#ifdef __cplusplus
}
#endif

#endif
