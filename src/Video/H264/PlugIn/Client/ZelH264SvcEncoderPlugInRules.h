// The small rules of the H.264 SVC encoder plug-in that do not need an encoder: which payload
// name gives a plain AVC stream, the RTP timestamp increment of a frame, the packetisation mode a
// frame uses and the quality level reported for a quantiser, with what the plug-in logs about them
// in its category "ZelH264SvcEncoderPlugIn".
#ifndef ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_RULES_H
#define ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_RULES_H

#include <stdint.h>

#include "Utils/ZelTypes.h"

extern "C" {

/* Module: Utils, Os, the H.264 encoder, the H.264 decoder, the H.264 payload format, the video
   plug-ins, then the categories of the encoder and decoder plug-ins (the decoder's two are read
   through ZelH264SvcDecoderPlugInGetLogCategory and ...GetNackLogCategory). */
ZelBool ZelH264SvcPlugInInitialize(void);
void ZelH264SvcPlugInUninitialize(void);
ZelInt ZelH264SvcEncoderPlugInGetLogCategory(void);

/* Elapsed time of "no frame encoded yet". */
#define ZEL_H264SVC_NO_PREVIOUS_SAMPLE INT64_MAX

/* True for the name "H264" in any case: a plain AVC stream of one layer. Any other name (an
   absent one counts as "") gives a scalable stream. */
ZelBool ZelH264SvcEncoderPlugInIsAvcName(const char *payloadName);

/* Ticks of clockRate between the previous frame's elapsed time and this one's (ns), rounded, at
   least 1. The first frame gets 1; a frame not later than the previous one gets 1 and sets
   *outOfOrder (else it is cleared). */
ZelUint32 ZelH264SvcEncoderPlugInRtpIncrement_(ZelInt64 previousNs, ZelInt64 elapsedNs, ZelUint32 clockRate,
                                               ZelBool *outOfOrder);

/* A frame's sample time: adds its RTP increment at clockRate to *pendingIncrement and makes
   elapsedNs the previous sample time. A frame not later than the previous one logs at WARNING
   "Current sample time ... <= previous sample time ...". The increment of this frame. */
ZelUint32 ZelH264SvcEncoderPlugInAdvanceSampleTime_(ZelInt64 *previousNs, ZelInt64 elapsedNs, ZelUint32 clockRate,
                                                    ZelUint32 *pendingIncrement);

/* The packetisation mode of a frame: an unset mode (-1) is 1 for SVC and 0 for AVC. -1 when the
   mode cannot serve the stream (single NAL unit mode for a scalable stream). */
ZelInt32 ZelH264SvcEncoderPlugInPacketizationMode_(ZelInt32 setting, ZelBool avc);

/* Quality level of a quantiser: 4 below 18, 3 below 23, 2 up to 32, 1 above. */
ZelUint32 ZelH264SvcEncoderPlugInQualityOfQp_(ZelUint32 qp);
/* The same, logged at INFO "EncodeQP: %u" with the quantiser of the base layer. */
ZelUint32 ZelH264SvcEncoderPlugInReportQuality_(ZelUint32 baseLayerQp);

} // extern "C"

#endif
