// The slice layer of the encoder: one spatial/quality layer of one picture coded as the
// encoder's fixed macroblock ranges, one per thread, each range as one or more slices whose
// coded size stays within the budget the output side announces with every output buffer. After
// the ranges finish the layer counts its bits and packet overhead for rate control, moves the
// range boundaries towards equal coding times for the next picture, files the reconstruction as
// a reference picture and finishes its deblocking and borders.
//
// Every reconstructed picture (the frame driver's reconstruct byte), reference or not, is
// deblocked exactly as a decoder filters what the slice headers say: slices that keep to their
// range (1, 2) are filtered on their threads; two-stage slices (3), which a plain H.264 slice
// cannot carry and which are written 0, and slices filtered across every edge (0) beside other
// ranges are filtered over the whole picture once every range is done.
//
// Coded here: layers without a reference layer, with CAVLC. A layer with a reference layer or a
// CABAC picture parameter set is refused with a status and an ERROR line
// (ZelH264EncSliceLayerRefusal_). An upper layer that graceful degradation drops is concealed
// as one skipped slice (ZelH264EncConceal.h).
//
// Every slice makes progress and nothing overflows: a slice always keeps its first macroblock;
// before every further macroblock the slice ends when the output buffer could not take a
// worst-case macroblock with the writers' slack (the writers never check their buffer); a
// macroblock that alone exceeds the budget is sent as a slice of its own and logged.
// Ranges never race on shared bytes: every range's first macroblock is marked and corrected in
// the availability bytes before the threads start, and a thread reads no neighbour another may
// still write: coding the ranges on the pool gives the slices and reconstruction of coding the
// same ranges one after another (the encoder's rangeOrder seam). A different thread count is a
// different set of ranges, hence of slices.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_SLICE_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_SLICE_H

#include "Os/ZelDataBuffer.h"
#include "Utils/ZelTypes.h"
#include "Video/CodecCommon/ZelGracefulDegradation.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelH264Encoder;

/* An output buffer: the data block that owns the bytes (its end is the end of its storage),
   where the slice's bytes begin inside it, and the slice's length, which the slice layer sets
   once the slice is written and fits. */
typedef struct ZelH264EncOutputBuffer {
    ZelDataBuffer *block;
    ZelUint8 *start;
    ZelUint32 length;
} ZelH264EncOutputBuffer;

/* Called by the range `index` for every slice: an output buffer, or NULL (the range then stops
   and the layer fails with 5); stores the largest coded slice, in bytes, that the consumer
   accepts (below 10: no limit). */
typedef ZelH264EncOutputBuffer *(*ZelH264EncGetOutputBufferFn)(ZelUint32 index, ZelUint32 *maxSliceSize,
                                                               void *context);
/* Hands a finished slice on (its length set); called on the range's thread. */
typedef void (*ZelH264EncDeliverOutputBufferFn)(ZelUint32 index, ZelH264EncOutputBuffer *buffer, void *context);

/* Bytes an escaped macroblock can take at most: 384 coefficients at the longest CAVLC level
   codes with their blocks' tokens and the header come to about 2100 bytes, and emulation
   prevention adds at most one byte in three. */
#define ZEL_H264_ENC_WORST_MB_BYTES 3200u
/* Bytes the writers may store past their position (ZelPutBits stores five bytes), the pending
   mb_skip_run and the trailing bits of a slice. */
#define ZEL_H264_ENC_SLICE_SLACK 16u
/* Bytes an escaped slice header can take at most, the start code included. */
#define ZEL_H264_ENC_WORST_HEADER_BYTES 512u
/* The least room an output buffer must have: a header and one macroblock. */
#define ZEL_H264_ENC_MIN_OUTPUT_BYTES \
    (ZEL_H264_ENC_WORST_HEADER_BYTES + ZEL_H264_ENC_WORST_MB_BYTES + ZEL_H264_ENC_SLICE_SLACK)
/* A slice ends once it reaches the announced budget less this many bytes. */
#define ZEL_H264_ENC_SLICE_SIZE_MARGIN 10u

/* Codes SQ layer sLyr of the current picture. The frame driver has set the layer's picture
   (curImage, codedImage, codingType, temporalLayer, pps, isReference, reconstruct, refFlags, the
   rate control's frame state) and the syntax record's NAL and picture fields. 0 with *bits the
   layer's coded bits and *overheadBits its packet overhead; 5 when an output buffer was refused
   (no rate-control update, no reference filing); 44 or 31 for a layer this encoder cannot
   code yet (see above); for a layer graceful degradation drops, the concealment's status
   (ZelH264EncConcealDroppedLayer_: 0, 5, 44, or 45 on an intra or temporal-level-0 picture); 16 for a P picture without a reference picture or search configuration;
   2 when the encoder has no slice ranges. The refusals ask for no buffer and change nothing.
   The layer's neighbour mask and edge-availability bytes are rebuilt for the picture. gd may be
   NULL. */
ZelUint ZelH264EncodeSLyr_(struct ZelH264Encoder *encoder, sLyrData *layer, ZelGd *gd,
                           ZelH264EncGetOutputBufferFn getOutputBuffer,
                           ZelH264EncDeliverOutputBufferFn deliverOutputBuffer, void *context, ZelUint sLyr,
                           ZelBool annexB, ZelUint32 *bits, ZelUint32 *overheadBits);
/* The motion-estimation base data of an enhancement layer (layer, with a lower layer) over a
   finished range of its base layer (slice: the base's range record, with the worker's
   motion-estimation context): each covered macroblock's record takes the motion it inherits,
   and its zeroMvSad and partSads the SAD of that motion (ZelMECalculateSadOfHmeMvEnhLyrSlice_),
   which the layer's rate control sums as the picture's complexity. */
void ZelMEPrepareEnhancementBase_(sLyrData *layer, const ZelH264EncSlice *slice);
/* The body of one range (a ZelH264EncSlice set up by ZelH264EncodeSLyr_); a pool job. */
void ZelH264RunSliceThread(void *slice);
/* Writes one slice of the range from first_mb_in_slice into the slice's bit writer, ending
   before a macroblock that would take it to maxSliceSize - 10 bytes or past the writer's room;
   returns (and stores in *lastMb) the last macroblock coded. */
ZelUint32 ZelEncodeSlice_(struct ZelH264Encoder *encoder, sLyrData *layer, ZelH264EncSlice *slice, ZelUint32 *lastMb,
                          ZelUint32 maxSliceSize, ZelBool annexB);
/* Packet overhead in bits of the layer's slices of the picture. */
ZelUint32 ZelCalculatePacketOverhead_(struct ZelH264Encoder *encoder, sLyrData *layer, ZelUint sLyr);
/* Moves the boundaries of count ranges (firstMb/lastMb of slices[0..count-1]) by their elapsed
   times: step macroblocks from the slowest to the fastest range, the ones between shifted,
   unless the slowest has step + 1 or fewer or the fastest limit + 1 or more macroblocks. True
   when the boundaries moved. */
ZelBool ZelH264EncRebalanceRanges_(ZelH264EncSlice *slices, ZelUint32 count, ZelUint32 step, ZelUint32 limit);
/* Takes the writer back to `saved` (where an undone macroblock began) after what was written
   since has been escaped. `held` is the byte the saved position stands in, read before that
   escaping: an emulation prevention byte put in front of it takes its place in the buffer, and
   the writer would go on writing into that byte instead of the bits it held. */
void ZelH264EncRestoreWriter_(ZelBitstream *bs, const ZelBitstream *saved, ZelUint8 held);
/* The status that refuses a layer this encoder does not code, 0 when it can; logs the refusal. */
ZelUint ZelH264EncSliceLayerRefusal_(const struct ZelH264Encoder *encoder, const sLyrData *layer, const ZelGd *gd,
                                     ZelUint sLyr);

#ifdef __cplusplus
}
#endif

#endif
