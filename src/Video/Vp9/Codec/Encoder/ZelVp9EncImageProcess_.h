// The image process stage of a picture, before its layers are coded: on every worker band,
// background detection and temporal filtering of the top layer's input in 16x16 blocks, the
// neighbourhood rules of the background map, the downsampled inputs of the lower layers and of the
// hierarchical layer, the background map carried down the layers, the lowest layer's block marks
// and, when the lowest layer estimates motion hierarchically, one vector per 16x16 block of it
// against its LAST reference. The bands meet at barriers on the encoder's counters and semaphores.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_IMAGE_PROCESS_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_IMAGE_PROCESS_H

#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Motion-cost weight of the vector refinement by quantiser (0..51). */
extern const ZelInt32 ZelVp9HmeLambda[52];
/* The hierarchical search's early-exit weights by quantiser (0..51). */
extern const ZelUint32 ZelVp9HmeSearchLambda[52];

/* The 16 x 16 SADs of src against each of the n (at most 8) reference positions refs, into out in
   their order (the source's rows loaded once); equal to ZelSad16x16. The AVX2 form only where the
   processor has AVX2. */
void ZelVp9Sad16x16Batch_Avx2(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 refStride, ZelUint32 n,
                              ZelUint32 *out);

/* A quantiser index (0..255) on the 0..51 scale. */
ZelUint32 ZelVp9HmeQpScale(ZelInt32 qIdx);

/* One band's part of the stage. Reports through the encoder's maps and totals; the band that
   ends the stage posts the completion semaphore (sem[7]) numThreads times. */
void ZelVp9EncRunImageProcessThread_(ZelVp9EncThreadData *band);

/* The whole stage of a picture: clears the totals, the stage counters and the bands' results
   (and the block statistics when half d holds none), points the top layer's input at filtered[e]
   when the temporal filter runs (else at the input frame), gives the lowest layer's hierarchical
   search its quantiser and weight, runs band 0 here and the others on the pool, and waits until
   every band has ended. The layers' frame types, temporal layers, framesSinceIntra and motion
   switches, frameRefs[0], tfOn and blockStatsValid are the caller's. */
ZelBool ZelVp9EncRunImageProcess_(ZelVp9Encoder *encoder, const ZelVideoCodecImage *input, ZelUint32 d, ZelUint32 e);

#ifdef __cplusplus
}
#endif

#endif
