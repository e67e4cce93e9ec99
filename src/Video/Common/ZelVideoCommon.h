// The video-common module: its log categories and its initialisation, which chooses the
// processor-dispatched kernels once.
#ifndef ZEL_VIDEO_COMMON_VIDEO_COMMON_H
#define ZEL_VIDEO_COMMON_VIDEO_COMMON_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* -1 until the module's first initialisation registers them. */
extern ZelInt zelVideoCommonLogCategory;
extern ZelInt zelVideoBufferLogCategory;

/* Counted: the first call brings up the utilities, the log, the Os layer and the media-common
   module, registers the categories and chooses the kernels. */
ZelBool ZelVideoCommonInitialize(void);
void ZelVideoCommonUninitialize(void);
ZelBool ZelVideoCommonInitializeModule_(void);

#ifdef __cplusplus
}
#endif

#endif
