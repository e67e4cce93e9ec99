// The steps of the H.264 SVC decoder plug-in that its files call in one another: the dispatcher
// task that validates and caches a received packet, the walk of the cache that dispatches
// decodable packets, and the decode of one NAL unit with its results and display. Every one runs
// with the plug-in mutex (the base's decoder mutex) held.
#ifndef ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_DECODER_PLUG_IN_STEPS_H
#define ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_DECODER_PLUG_IN_STEPS_H

#include "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugIn.h"

extern "C" {

/* The dispatcher task queued by Decode: validates, caches and starts the cache walk; frees the
   record. Takes the mutex itself. */
void ZelH264SvcDecoderProcessReceivedPacket_(void *record);

/* Releases a received packet's record and its copies. */
void ZelH264SvcDecoderReleaseReceivedPacket_(ZelSvcReceivedPacket *record);

/* Walks the cache: in received-packet mode from the entry's packet (start: its own or its FU-A
   start's sequence number), in wakeup mode (entry null) from the last decoded packet. */
void ZelH264SvcDecoderProcessCachedPackets_(ZelH264SvcDecoderPlugIn *p, const ZelVideoDecoderCacheEntry *entry,
                                            ZelUint16 start, ZelBool receivedPacketMode);

/* One NAL unit of entry e to the decoder (the mutex released around the call) and the results;
   false only when the decode failed. */
ZelBool ZelH264SvcDecoderDecodeNalUnit_(ZelH264SvcDecoderPlugIn *p, const ZelDataBuffer *unit,
                                        const ZelVideoDecoderCacheEntry *e, ZelBool isLateTl0);

/* Shows or drops the current frame. */
void ZelH264SvcDecoderDisplayOrResetCurrentFrame_(ZelH264SvcDecoderPlugIn *p);

/* The dispatcher's wakeup after a complete frame (data: the base decoder): the cache walked
   again for what was held back, once something decoded. Takes the mutex itself. */
void ZelH264SvcDecoderWakeupAction_(void *x);

/* The codec's picture is abandoned (also on a timestamp jump). */
void ZelH264SvcDecoderResetCodecFrame_(ZelVideoDecoder *x);

} // extern "C"

#endif
