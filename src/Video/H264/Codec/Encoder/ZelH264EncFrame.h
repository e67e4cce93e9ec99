// The frame encoding driver: one input picture coded into every SQ layer of the encoder. It
// checks and adapts the input (I420, at least the configured size, padded to the coded size),
// lets graceful degradation or the adaptive frame rate drop the frame, splits the total target
// rate over the layers, decides each layer's picture type, temporal level, NAL unit header,
// reference list and QP range, runs the image pass, turns a scene change into a TL0 picture,
// and then has the layers coded bottom up. It writes into the encoder's own configuration (never
// the application's): for a synthetic source graceful degradation off and the temporal QP steps
// 0, and every fourth frame the background detection's threshold from the activity histogram.
//
// Everything runs under the configuration mutex, on the caller's thread and the encoder's pool.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_FRAME_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_FRAME_H

#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice.h"
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of a frame beyond the encoder's others. */
#define ZEL_H264_ENC_STATUS_NOT_BUILT 6u
#define ZEL_H264_ENC_STATUS_NO_FREE_PICTURE 16u
#define ZEL_H264_ENC_STATUS_INPUT_TOO_SMALL 61u
#define ZEL_H264_ENC_STATUS_NOT_I420 63u

/* Requests of frameTypes, one per SQ layer. */
#define ZEL_H264_ENC_FRAME_PREDICTED 0
#define ZEL_H264_ENC_FRAME_PATTERN 1
#define ZEL_H264_ENC_FRAME_LONG_TERM 2
#define ZEL_H264_ENC_FRAME_INTRA 3

/* What the driver hands to the layer coder with every layer: the caller's output callbacks
   and their context, unchanged, and whether slices start with a start code. */
typedef struct ZelH264EncFrameOutput {
    ZelH264EncGetOutputBufferFn getOutputBuffer;
    ZelH264EncDeliverOutputBufferFn deliverOutputBuffer;
    void *context;
    ZelUint8 annexB;
} ZelH264EncFrameOutput;

/* Codes frame into every SQ layer. frameTypes has one request per SQ layer (rewritten: the
   normalisation and a replay's toggling); layerRcValues one value per SQ layer for its rate
   controller (NULL: zeros). 0; 63 for a frame not in I420, 6 for an encoder not built, 61 for
   a frame smaller than the configured size (these three change nothing); 4 when the padded
   copy of the input cannot be made; 16 when a layer's frame list has no free picture; or the
   layer coder's status. */
ZelUint ZelH264EncoderEncodeFromVideoFrame(ZelH264Encoder *encoder, ZelInt32 *frameTypes, const ZelVideoFrame *frame,
                                           ZelH264EncGetOutputBufferFn getOutputBuffer,
                                           ZelH264EncDeliverOutputBufferFn deliverOutputBuffer, void *context,
                                           const ZelUint32 *layerRcValues);

/* The frame's split of the total target rate over the SQ layers by their bit-rate ratios,
   with the layers' rate limits (maxTargetLayerRate, never below the nominal rate) applied in
   order; the nominal and maximum rates go to each layer. */
void ZelH264EncoderCalculateBitrate_(ZelH264Encoder *encoder);
/* Shares total (kbit/s) over the SQ layers from (sFrom, qFrom) to (sTo, qTo), both included,
   by their chained ratios. */
void ZelH264EncoderDistributeRate_(ZelH264Encoder *encoder, ZelUint sFrom, ZelUint qFrom, ZelUint sTo, ZelUint qTo,
                                   ZelUint32 total);

/* The requests of count SQ layers made consistent: unless every one is intra, the first intra
   request makes every layer from it up intra and every layer below it a pattern picture. Sets
   *rewritten when that changed something. When the layers below then stay predicted and the
   decoding loop mode cannot decode such a picture (AllSingle), every request becomes intra
   and the frame an IDR picture in every layer (logged); returns whether layer intra refresh is
   in effect (some layer predicted after a rewrite). */
ZelBool ZelH264EncoderNormaliseFrameTypes_(ZelInt32 *frameTypes, ZelUint count, ZelUint decodingLoopMode,
                                           ZelBool *rewritten);

/* Extends the width x height picture at the top left of an I420 frame to codedWidth x
   codedHeight in the frame's own memory (which must hold it): right of width every row repeats
   its last sample, below height every row the row above (luma and both chroma planes). The
   driver gives the frame's size plus the padding its "lumaPadding" property says it has. */
void ZelH264EncoderPadFrame_(const ZelVideoFrame *frame, ZelUint32 width, ZelUint32 height, ZelUint32 codedWidth,
                             ZelUint32 codedHeight);

/* The background detection's luma block threshold from the activity of numMbs macroblocks:
   counted into the 120-bin histogram (which keeps its counts from frame to frame, quartered
   when the highest reaches twice numMbs), the highest bin from 1 to 118 moved up while the
   next holds at least a fifth of its count; 36 + 4 x bin, at most 320. */
ZelUint32 ZelH264EncoderBackgroundThreshold_(ZelUint32 *histogram, const ZelPreAnalysisBlock *stats, ZelUint32 numMbs);

/* Per-layer set-up of SQ layer sqLyr for the frame (its rate control, QP range, picture type,
   new picture, NAL unit header, reference list and macroblock records). 0, or 16 when the
   layer's frame list has no free picture. */
ZelUint ZelSetSLyrEncoderParams_(ZelH264Encoder *encoder, ZelUint sqLyr, const ZelInt32 *frameTypes,
                                 const ZelUint32 *layerRcValues);

/* A scene change of class sceneClass (0 to 3) on the frame: stored in every SQ layer, and a
   class 2 or 3 more than 5 frames after the last TL0 picture turns the frame into a TL0 picture
   in every SQ layer ("Convert TL%u to TL0 frame"), all intra for class 3. 0, or 16 when a frame
   list has no free picture. */
ZelUint ZelH264EncoderProcessSceneChange(ZelH264Encoder *encoder, ZelUint sceneClass);

#ifdef __cplusplus
}
#endif

#endif
