// The reference frame list of one coded layer: its pool of pictures, the decoded-picture buffer
// (short-term and long-term entries with their marking) and the reference picture lists of the
// current slice. The encoder also chooses the temporal layer of every picture through it.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_REF_PICTURES_H
#define ZEL_VIDEO_H264_CODEC_COMMON_REF_PICTURES_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_FRAME_LIST_ENTRIES 17
#define ZEL_FRAME_LIST_MAX_IMAGES 21u
/* The most reference frames a list holds; a larger request is refused at construction. */
#define ZEL_FRAME_LIST_MAX_REF_FRAMES 16u

typedef struct ZelFrameList {
    ZelH264CodecImage **images;
    ZelH264CodecImage *disposablePicBuf;
    ZelInt32 lastNewImageIndex;
    ZelUint32 numImages;
    ZelH264CodecImage *shortTermList[ZEL_FRAME_LIST_ENTRIES];
    ZelH264CodecImage *longTermList[ZEL_FRAME_LIST_ENTRIES];
    ZelH264CodecImage *sortedShortTerm[ZEL_FRAME_LIST_ENTRIES];
    ZelH264CodecImage *sortedLongTerm[ZEL_FRAME_LIST_ENTRIES];
    ZelUint8 nextImageId;
    ZelInt32 numShortTerm;
    ZelInt32 numLongTerm;
    ZelUint32 maxLongTermFrameIdx; /* all ones: no long-term frame indices */
    ZelUint32 numRefFrames;
    ZelH264CodecImage *refPicList0[ZEL_FRAME_LIST_ENTRIES];
    ZelH264CodecImage *refPicList1[ZEL_FRAME_LIST_ENTRIES];
    ZelInt32 numRefIdx0;
    ZelInt32 numRefIdx1;
    ZelUint32 maxFrameNum;
    ZelInt32 prevRefFrameNum;
    ZelH264CodecImage *heldTarget;
    ZelH264CodecImage *heldReference;
    ZelH264CodecImage *firstRefOfLastSlice;
    ZelInt32 temporalCycleCount;
    ZelUint32 numberOfTL0RefFrames;
    ZelInt32 lastLongTermPicNumInLTL; /* LongTermFrameIdx of the latest long-term picture; -1 none */
    ZelH264CodecImage *lastPicOfLayer[4];
    ZelAllocator *allocator;
} ZelFrameList;

/* The caller writes maxFrameNum before construction (or after, for the encoder). NULL when an
   allocation or image construction fails, or numRefFrames is above 16; nothing is kept. */
ZelFrameList *ZelFrameListConstruct(ZelFrameList *fl, ZelUint32 numRefFrames, ZelUint32 width, ZelUint32 height,
                                    ZelUint32 imageExtra, ZelBool isEncoder, ZelUint32 numberOfTL0RefFrames,
                                    ZelAllocator *allocator);
void ZelFrameListDestruct(ZelFrameList *fl);

ZelH264CodecImage *ZelFrameListGetNewImageEnc(ZelFrameList *fl, ZelUint32 temporalMode, ZelH264SliceHeader *sh,
                                              ZelUint32 ignored, ZelUint32 frameNum, ZelUint8 isReference,
                                              ZelUint32 frameKind, ZelBool allRef, ZelBool dropLatestLongTerm,
                                              ZelBool codedAsNonIdr, ZelBool dropShortTermAtTl0);
ZelH264CodecImage *ZelFrameListGetNewImageDec(ZelFrameList *fl, ZelUint32 frameNum, ZelUint8 isReference,
                                              ZelBool storesBaseRepresentation, ZelUint8 display,
                                              const ZelH264CodecImage *exclude);
ZelH264Status ZelAddFrameToDPBEnc(ZelFrameList *fl, ZelUint32 temporalMode, const ZelH264SliceHeader *sh,
                                  ZelH264CodecImage *image);
ZelH264Status ZelAddFrameToDPBDec(ZelFrameList *fl, const ZelH264SliceHeader *sh, ZelH264CodecImage *image,
                                  ZelBool updateFrameNum, ZelBool storeBase, ZelUint8 *mmco5Seen);
void ZelFrameListFlush(ZelFrameList *fl, ZelUint32 temporalMode, ZelH264CodecImage *keep);
ZelH264Status ZelFrameListFillFrameNumGap_(ZelFrameList *fl, ZelH264CodecImage *image, ZelUint32 *extraOut,
                                           ZelBool useBase);
void ZelFrameListSlidingWindow_(ZelFrameList *fl);
ZelH264Status ZelFrameListMarkLongTerm_(ZelFrameList *fl, ZelInt32 picNumX, ZelUint32 longTermFrameIdx);
ZelUint32 ZelFrameListGetNumRefFrames(ZelUint32 temporalMode, ZelUint32 n, ZelUint32 allRef);
ZelH264Status ZelFrameListUseHeldReference(ZelFrameList *fl);
/* Holds target (taken) and reference for the late slices of a picture already shown, in place of
   the pictures held before: those that no longer stand in the buffer go back to the pool. */
void ZelFrameListHold(ZelFrameList *fl, ZelH264CodecImage *target, ZelH264CodecImage *reference);
ZelH264Status ZelFrameListReleaseHeld(ZelFrameList *fl);
void ZelFrameListSetVisibleArea(ZelFrameList *fl, ZelUint32 top, ZelUint32 bottom, ZelUint32 left, ZelUint32 right);
ZelH264Status ZelFrameListCreateHmeImages(ZelFrameList *fl, ZelAllocator *allocator);
void ZelFrameListDeleteHmeImages(ZelFrameList *fl);

/* Reference picture lists of the slice about to be coded (modes 2 to 4) or decoded (mode 1). */
ZelH264Status ZelFrameListBuild_(ZelFrameList *fl, ZelUint32 mode, ZelH264SliceHeader *sh, ZelH264CodecImage *image,
                                 ZelUint32 picCount, ZelBool isBSlice, ZelUint32 ignored, ZelBool gapCheckOff,
                                 ZelBool gapsAllowed, ZelBool allRef, ZelBool useBase, ZelUint32 maxEntries);
/* The decoder's bookkeeping for an intra picture: frames inferred for a gap in frame_num, and
   empty reference lists. 16 when no image is free for an inferred frame. */
ZelH264Status ZelFrameListUpdateIntra_(ZelFrameList *fl, ZelH264CodecImage *image, ZelUint32 *extraOut,
                                       ZelBool useBase);

#ifdef __cplusplus
}
#endif

#endif
