// The VP8 decoder plug-in: the video decoder plug-in table for VP8 over the generic decoder base,
// decoding with libvpx. The receiver hands it every RTP packet of one remote source. On the
// receiver's thread each packet's payload descriptor feeds the VP8 packet tracker (NACKs, intra
// requests on inconsistencies); the packet then moves to a decoding pool (the receiver's, or the
// object's own one-thread pool), where it is validated and filed in the base's receive cache. Each
// filed packet starts a walk over the cache for complete frames; a frame that passes the base's
// admission checks (and, above TL0 without layer sync, the chain rule) is assembled without its
// descriptors, decoded and shown.
//
// Locks: the base's decoder mutex (recursive) guards the tracker, the cache, the chain state and
// every counter; only the libvpx decode call itself runs without it.
#ifndef ZEL_SAMPLES_VIDEO_PLUGIN_SAMPLES_VP8_DECODER_PLUG_IN_H
#define ZEL_SAMPLES_VIDEO_PLUGIN_SAMPLES_VP8_DECODER_PLUG_IN_H

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"
#include "Video/Vp8/Payload/ZelVp8Rtp.h"

extern "C" {

typedef struct ZelVp8DecoderPlugIn {
    ZelVideoDecoder videoDecoder;
    vpx_codec_ctx_t codec;
    ZelVideoPacketTracker tracker;
    ZelUint16 chainLastSeq; /* last packet of the newest decoded frame */
    ZelUint8 chainValid;    /* set by a decoded intra or layer-sync frame */
    vpx_codec_iter_t outputIter;
    ZelUint32 outputWidth, outputHeight; /* of the picture taken last */
    ZelAllocator *allocator;
} ZelVp8DecoderPlugIn;

const ZelVideoDecoderPlugIn *ZelVp8DecoderPlugInGet(void);

/* Slot 0: null, with everything undone, when any step fails. */
ZelVideoDecoder *ZelVp8DecoderPlugInConstruct(const ZelSource *source, const ZelMedia *media, void *host,
                                              ZelUintPtr registration, ZelAllocator *allocator);
void ZelVp8DecoderPlugInDestruct(ZelVideoDecoder *x);
/* True when the packet was taken (also when it is ignored); false when it could not be handled. */
ZelBool ZelVp8DecoderPlugInDecode(ZelVideoDecoder *x, const ZelRtpHeader *header, const ZelDataBuffer *payload);

} // extern "C"

#endif
