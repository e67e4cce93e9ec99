// The video-common module: its log categories and its initialisation, which chooses the
// processor-dispatched kernels once.
#ifndef ZEL_VIDEO_COMMON_VIDEO_COMMON_H
#define ZEL_VIDEO_COMMON_VIDEO_COMMON_H

#include "Utils/ZelString.h"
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

/* Appends the library version as "%d.%d.%d.%d", one component per byte, most significant first. */
void ZelVideoCommonAppendVersion(ZelString *text);
/* Appends "[version][Linux][GCC major.minor.patch][<pointer bits> bit][Optimized][<date> <time>]",
   the compiler's numbers and the build's date and time as the compiler gives them. */
void ZelVideoCommonAppendBuildInfo(ZelString *text);

/* The displayed quality level of a quantiser: 4 below 18, 3 up to 22, 2 up to 32, 1 above. */
ZelUint ZelVideoQualityFromQp(ZelUint qp);
/* Codecs without quality levels: always 0. */
ZelUint ZelVideoQualityVp8(void);
ZelUint ZelVideoQualityVp9(void);

/* The dependency and quality layers (DQ id = dependency id x 16 + quality id) present in each
   temporal layer, as the scalable H.264 code lists them. */
typedef struct ZelVideoDqLayer {
    ZelInt8 numDq;
    ZelInt8 dq[128];
    ZelUint8 reserved[2]; /* set to 1 by construction; not read */
} ZelVideoDqLayer;
typedef struct ZelVideoDqTable {
    ZelInt8 numTemporalLayers;
    ZelVideoDqLayer layers[8];
} ZelVideoDqTable;

/* Eight temporal layers, each holding DQ id 0; NULL for a NULL table. */
ZelVideoDqTable *ZelVideoDqTableConstruct(ZelVideoDqTable *table);
void ZelVideoDqTableDestruct(ZelVideoDqTable *table);
/* The layer's DQ count; 0 for a NULL table or a layer outside 0 .. numTemporalLayers - 1. */
ZelInt ZelVideoDqTableGetNumDq(const ZelVideoDqTable *table, ZelInt8 layer);
/* The first position of dq in the layer's list, -1 when absent or the table or layer is bad. */
ZelInt ZelVideoDqTableFindDq(const ZelVideoDqTable *table, ZelInt8 layer, ZelInt8 dq);
/* The DQ id at a position, -1 when the table, layer or position is bad. */
ZelInt ZelVideoDqTableGetDq(const ZelVideoDqTable *table, ZelInt8 layer, ZelInt8 position);

#ifdef __cplusplus
}
#endif

#endif
