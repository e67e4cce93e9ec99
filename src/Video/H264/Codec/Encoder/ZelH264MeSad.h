#ifndef ZEL_H264_ME_SAD_H
#define ZEL_H264_ME_SAD_H

/* The motion search's SADs of one source block against four reference positions in one pass:
   the source rows are read once for all four. Any width and height; the vector kernel serves
   widths 16, 8 and 4 (8 and 4 with an even height) and leaves every other size to the plain
   one. Both give exactly the sums of absolute differences. */

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

void ZelH264MeSad4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                      ZelInt32 width, ZelInt32 height, ZelUint32 sads[4]);
void ZelH264MeSad4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                         ZelInt32 width, ZelInt32 height, ZelUint32 sads[4]);

/* The same for n positions (1 to 8) in one pass: the large diamond's eight points, or the three
   or five its repetitions add, in one call. */
#define ZEL_H264_ME_SAD_MAX_POSITIONS 8
void ZelH264MeSadN_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                      ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads);
void ZelH264MeSadN_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                         ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads);

/* The same for the sub-sample search's averaged pairs: position k is the rounded average
   (a + b + 1) >> 1 of blocks a[k] and b[k], each with its own stride. */
void ZelH264MeSadAvg4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const a[4], const ZelInt32 aStride[4],
                         const ZelUint8 *const b[4], const ZelInt32 bStride[4], ZelInt32 width, ZelInt32 height,
                         ZelUint32 sads[4]);
void ZelH264MeSadAvg4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const a[4],
                            const ZelInt32 aStride[4], const ZelUint8 *const b[4], const ZelInt32 bStride[4],
                            ZelInt32 width, ZelInt32 height, ZelUint32 sads[4]);
/* The same for n positions (1 to 4). */
void ZelH264MeSadAvgN_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a, const ZelInt32 *aStride,
                         const ZelUint8 *const *b, const ZelInt32 *bStride, ZelInt32 n, ZelInt32 width,
                         ZelInt32 height, ZelUint32 *sads);
void ZelH264MeSadAvgN_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a,
                            const ZelInt32 *aStride, const ZelUint8 *const *b, const ZelInt32 *bStride, ZelInt32 n,
                            ZelInt32 width, ZelInt32 height, ZelUint32 *sads);

/* The same kernels built for processors with AVX2 (the same operations in the VEX encoding,
   which reads rows straight from memory): the same sums as the plain SSE2 builds. */
void ZelH264MeSad4_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                         ZelInt32 width, ZelInt32 height, ZelUint32 sads[4]);
void ZelH264MeSadN_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                         ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads);
void ZelH264MeSadAvgN_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a,
                            const ZelInt32 *aStride, const ZelUint8 *const *b, const ZelInt32 *bStride, ZelInt32 n,
                            ZelInt32 width, ZelInt32 height, ZelUint32 *sads);

/* The builds the searches call, chosen for the processor by ZelH264MeSadSelectKernels_ (called
   only while no encoder exists). */
typedef void (*ZelH264MeSad4Fn)(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4],
                                ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 sads[4]);
typedef void (*ZelH264MeSadNFn)(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 n,
                                ZelInt32 refStride, ZelInt32 width, ZelInt32 height, ZelUint32 *sads);
typedef void (*ZelH264MeSadAvgNFn)(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *a,
                                   const ZelInt32 *aStride, const ZelUint8 *const *b, const ZelInt32 *bStride,
                                   ZelInt32 n, ZelInt32 width, ZelInt32 height, ZelUint32 *sads);
extern ZelH264MeSad4Fn ZelH264MeSad4;
extern ZelH264MeSadNFn ZelH264MeSadN;
extern ZelH264MeSadAvgNFn ZelH264MeSadAvgN;
struct ZelProcessorInfo;
void ZelH264MeSadSelectKernels_(const struct ZelProcessorInfo *processor);

#ifdef __cplusplus
}
#endif

#endif
