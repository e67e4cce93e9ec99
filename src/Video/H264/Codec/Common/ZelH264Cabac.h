// CABAC context initialisation of a slice. The contexts of one slice lie in one record laid out
// by syntax element (entry numbers below); the encoder's and decoder's CABAC engines address a
// syntax element's contexts through this layout.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_CABAC_H
#define ZEL_VIDEO_H264_CODEC_COMMON_CABAC_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_H264_CABAC_NUM_CONTEXTS 305

/* First entry of each syntax element's contexts. */
enum {
    ZEL_H264_CABAC_MB_SKIP = 0,
    ZEL_H264_CABAC_MB_TYPE = 3,
    ZEL_H264_CABAC_SUB_MB_TYPE = 12,
    ZEL_H264_CABAC_CBP_LUMA = 16,
    ZEL_H264_CABAC_CBP_CHROMA = 20,
    ZEL_H264_CABAC_MB_QP_DELTA = 28,
    ZEL_H264_CABAC_TRANSFORM_8x8 = 32,
    ZEL_H264_CABAC_PREV_INTRA4x4 = 35,
    ZEL_H264_CABAC_REM_INTRA4x4 = 36,
    ZEL_H264_CABAC_PREV_INTRA8x8 = 37,
    ZEL_H264_CABAC_REM_INTRA8x8 = 38,
    ZEL_H264_CABAC_INTRA_CHROMA = 39,
    ZEL_H264_CABAC_REF_IDX = 43,
    ZEL_H264_CABAC_MVD_X = 49,
    ZEL_H264_CABAC_MVD_Y = 56,
    ZEL_H264_CABAC_CBF = 63,
    ZEL_H264_CABAC_SIG_CAT0 = 83,
    ZEL_H264_CABAC_SIG_CAT1 = 99,
    ZEL_H264_CABAC_SIG_CAT2 = 113,
    ZEL_H264_CABAC_SIG_CAT5 = 128,
    ZEL_H264_CABAC_SIG_CAT3 = 143,
    ZEL_H264_CABAC_SIG_CAT4 = 147,
    ZEL_H264_CABAC_LAST_CAT0 = 161,
    ZEL_H264_CABAC_LAST_CAT1 = 177,
    ZEL_H264_CABAC_LAST_CAT2 = 191,
    ZEL_H264_CABAC_LAST_CAT5 = 206,
    ZEL_H264_CABAC_LAST_CAT3 = 221,
    ZEL_H264_CABAC_LAST_CAT4 = 225,
    ZEL_H264_CABAC_ABS_CAT0 = 239,
    ZEL_H264_CABAC_ABS_CAT1 = 249,
    ZEL_H264_CABAC_ABS_CAT2 = 259,
    ZEL_H264_CABAC_ABS_CAT5 = 269,
    ZEL_H264_CABAC_ABS_CAT3 = 279,
    ZEL_H264_CABAC_ABS_CAT4 = 288,
    ZEL_H264_CABAC_BASE_MODE = 298,
    ZEL_H264_CABAC_MOTION_PRED_L0 = 301,
    ZEL_H264_CABAC_MOTION_PRED_L1 = 302,
    ZEL_H264_CABAC_RESIDUAL_PRED = 303
};

/* Slice types as the cores number them. */
#define ZEL_H264_SLICE_P 0u
#define ZEL_H264_SLICE_B 1u
#define ZEL_H264_SLICE_I 2u
#define ZEL_H264_SLICE_SP 3u
#define ZEL_H264_SLICE_SI 4u
#define ZEL_H264_SLICE_SVC_OFFSET 10u
#define ZEL_H264_SLICE_EP 10u
#define ZEL_H264_SLICE_EB 11u
#define ZEL_H264_SLICE_EI 12u

typedef struct ZelH264CabacContext {
    ZelUint16 pStateIdx;
    ZelUint16 valMPS;
} ZelH264CabacContext;

typedef struct ZelH264CabacContexts {
    ZelH264CabacContext ctx[ZEL_H264_CABAC_NUM_CONTEXTS];
} ZelH264CabacContexts;

/* The arithmetic coder's state tables: codIRangeLPS by pStateIdx and (codIRange >> 6) & 3, and
   pStateIdx after a least probable symbol. */
extern const ZelUint8 zelH264CabacRangeLps[64][4];
extern const ZelUint8 zelH264CabacTransIdxLps[64];
/* A context as one byte, pStateIdx x 2 + valMPS, and the engine's tables over that byte:
   codIRangeLPS at rangeLps[128 x ((codIRange >> 6) & 3) + byte], which is (codIRange & 0xC0) x 2
   + byte, and the byte after a bin: next[byte] after the most probable symbol, next[128 + byte]
   after the least probable one. A decision then loads one byte, looks up one range and stores
   one byte. lpsShift[i] is the renormalisation's shift after a least probable symbol of
   rangeLps[i] (the one that brings it to 256 or more), read beside the range so that a decoder
   need not look it up from the range it has just chosen. The table is the library's own
   (hidden), so that its address is taken relative to the code rather than loaded at each bin. */
typedef ZelUint8 ZelH264CabacState;
typedef struct ZelH264CabacStateTables {
    ZelUint8 rangeLps[512];
    ZelH264CabacState next[256];
    ZelUint8 lpsShift[512];
} ZelH264CabacStateTables;
#if defined(__GNUC__)
__attribute__((visibility("hidden")))
#endif
extern const ZelH264CabacStateTables zelH264CabacStateTables;
static inline ZelUint ZelH264CabacLpsIndex(ZelUint32 range, ZelUint state)
{
    return ((range & 0xC0u) << 1) + state;
}

static inline ZelH264CabacState ZelH264CabacPackState(ZelH264CabacContext c)
{
    return (ZelH264CabacState)((c.pStateIdx & 63u) << 1 | (c.valMPS & 1u));
}
static inline ZelH264CabacContext ZelH264CabacUnpackState(ZelH264CabacState s)
{
    ZelH264CabacContext c;
    c.pStateIdx = (ZelUint16)(s >> 1);
    c.valMPS = (ZelUint16)(s & 1u);
    return c;
}

/* Context groups of the residual categories (ctxBlockCat 0 Intra_16x16 DC, 1 Intra_16x16 AC,
   2 luma 4x4, 3 chroma DC, 4 chroma AC, 5 luma 8x8): coded_block_flag, significance, last and
   level groups. The significance and last groups of the AC categories start one entry before
   their first context: their increment is the scan position, which starts at 1. */
typedef struct ZelH264CabacCatGroups {
    ZelUint cbf, sig, last, level;
} ZelH264CabacCatGroups;
/* The table's initialiser, for a copy known when compiling (the decoder's residual loops reach
   the groups at constant offsets from it). */
#define ZEL_H264_CABAC_CAT_GROUPS                                                                                  \
    {                                                                                                              \
        {ZEL_H264_CABAC_CBF + 0, ZEL_H264_CABAC_SIG_CAT0, ZEL_H264_CABAC_LAST_CAT0, ZEL_H264_CABAC_ABS_CAT0},           \
            {ZEL_H264_CABAC_CBF + 4, ZEL_H264_CABAC_SIG_CAT1 - 1, ZEL_H264_CABAC_LAST_CAT1 - 1, ZEL_H264_CABAC_ABS_CAT1}, \
            {ZEL_H264_CABAC_CBF + 8, ZEL_H264_CABAC_SIG_CAT2, ZEL_H264_CABAC_LAST_CAT2, ZEL_H264_CABAC_ABS_CAT2},         \
            {ZEL_H264_CABAC_CBF + 12, ZEL_H264_CABAC_SIG_CAT3, ZEL_H264_CABAC_LAST_CAT3, ZEL_H264_CABAC_ABS_CAT3},        \
            {ZEL_H264_CABAC_CBF + 16, ZEL_H264_CABAC_SIG_CAT4 - 1, ZEL_H264_CABAC_LAST_CAT4 - 1,                         \
             ZEL_H264_CABAC_ABS_CAT4},                                                                               \
            {0, ZEL_H264_CABAC_SIG_CAT5, ZEL_H264_CABAC_LAST_CAT5, ZEL_H264_CABAC_ABS_CAT5},                            \
    }
extern const ZelH264CabacCatGroups zelH264CabacCatGroups[6];
/* ctxIdxInc of significant_coeff_flag and of last_significant_coeff_flag of an 8x8 block (frame
   coding) by scan position. */
extern const ZelUint8 zelH264CabacSig8x8[63];
extern const ZelUint8 zelH264CabacLast8x8[63];

/* Initialises the contexts the slice type uses for SliceQPY sliceQp (0 to 51) and
   cabac_init_idc (above 2 counts as 2); the others keep their values. Returns 0. */
ZelH264Status ZelH264CabacInitContexts(ZelH264CabacContexts *ctx, ZelUint32 sliceType, ZelInt32 sliceQp,
                                       ZelUint32 cabacInitIdc);

#ifdef __cplusplus
}
#endif

#endif
