// The boundary between the client media session and the audio codec plug-ins: the plug-in
// instance base that every plug-in object begins with, the encoded-packet record, the two
// operation tables, and the host calls a plug-in makes back into the session.
//
// The session hosts the plug-ins: it constructs an encoder per local audio source and a decoder
// per remote one, and serialises the calls on one plug-in object. The host calls are the
// session's: the client module installs them when it comes up (ZelClientPlugInHostSetCalls_).
// Without them, as in the codec libraries' own tests, a plug-in's frames go to its instance's
// frame callback or nowhere (ZelAudioCodecPlugInHost.cpp).
#ifndef ZEL_AUDIO_G711_AUDIO_CODEC_PLUG_IN_H
#define ZEL_AUDIO_G711_AUDIO_CODEC_PLUG_IN_H

#include "Media/Common/ZelMediaFrame.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "MediaTransport/ZelMedia.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelProperties.h"
#include "Rtp/ZelRtcpPacket.h"
#include "Rtp/ZelRtpHeader.h"
#include "Utils/ZelMediaFormat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The plug-in instance base, filled by the plug-in's Construct. */
typedef struct ZelClientPlugInHost {
    ZelMedia media;         /* a copy of the codec's description */
    ZelMutex mutex;         /* recursive; guards useCount, and what a plug-in shares between its callers' threads */
    ZelInt32 useCount;      /* 1 when made */
    const void *operations; /* the plug-in's table */
    void *host;             /* the sender (encoders) or receiver (decoders) */
    void *frameCallback;    /* override of the host's frame path; NULL when made */
} ZelClientPlugInHost;

/* What an encoder tells the sender about each packet it hands over. */
typedef struct ZelClientEncodedPacketInfo {
    ZelUint32 timestampIncrement; /* RTP clock ticks before this packet */
    ZelUint8 marker;
    ZelUint8 fecProtect;
    ZelUint8 fecEnd;
    ZelInt64 captureTime; /* wall-clock ns; INT64_MAX when unknown */
    ZelUint8 cache;
    ZelUint8 isIntra;
    ZelUint8 intraStart;
    ZelInt32 sendClass;
    ZelUint8 sendFlag;
} ZelClientEncodedPacketInfo;

/* The source a plug-in is made for, as far as the plug-ins read it: its SSRCs, the primary first. */
typedef struct ZelAudioPlugInSource {
    const ZelUint32 *ssrcs;
    ZelSizeT ssrcCount;
} ZelAudioPlugInSource;

typedef ZelClientPlugInHost *(*ZelAudioPlugInConstructFn)(const ZelAudioPlugInSource *source, const ZelMedia *media,
                                                         void *host, ZelUintPtr word, ZelAllocator *allocator);
typedef void (*ZelAudioPlugInVoidFn)(ZelClientPlugInHost *plugIn);
typedef ZelInt32 (*ZelAudioPlugInIntFn)(ZelClientPlugInHost *plugIn);

/* The 30 operations of an audio encoder, by position. */
typedef struct ZelAudioEncoderPlugIn {
    ZelAudioPlugInConstructFn construct;                                                 /* 0 */
    ZelAudioPlugInVoidFn destruct;                                                       /* 1 */
    ZelBool (*processFrame)(ZelClientPlugInHost *encoder, const ZelMediaFrame *frame);    /* 2 */
    ZelBool (*getInputFormats)(ZelClientPlugInHost *encoder, ZelVector_ZelMediaFormat *formats);     /* 3 */
    ZelBool (*getSupportedFormats)(ZelClientPlugInHost *encoder, ZelVector_ZelMediaFormat *formats); /* 4 */
    ZelAudioPlugInVoidFn reserved5;                                                      /* 5 */
    ZelAudioPlugInVoidFn reserved6;                                                      /* 6 */
    void (*setTargetBitRate)(ZelClientPlugInHost *encoder, ZelUint32 bitRate);            /* 7 */
    ZelUint32 (*getCurrentBitRate)(ZelClientPlugInHost *encoder);                         /* 8 */
    ZelUint32 (*getNominalBitRate)(ZelClientPlugInHost *encoder);                         /* 9 */
    ZelUint32 (*getPreferredBitRate)(ZelClientPlugInHost *encoder);                       /* 10 */
    void (*getBitRateRange)(ZelClientPlugInHost *encoder, ZelUint32 *minimum, ZelUint32 *maximum); /* 11 */
    ZelAudioPlugInVoidFn reserved12;
    ZelAudioPlugInIntFn reserved13;
    ZelAudioPlugInIntFn getPacketCacheSize; /* 14 */
    ZelAudioPlugInIntFn isRunning;          /* 15 */
    ZelAudioPlugInVoidFn processFir;        /* 16 */
    /* 17: a receiver report block about the encoder's stream, from the reporter of that SSRC */
    void (*processReceiverReport)(ZelClientPlugInHost *encoder, ZelUint32 reporterSsrc, const ZelRtcpReportBlock *block);
    ZelAudioPlugInVoidFn reserved18;
    ZelAudioPlugInVoidFn join; /* 19 */
    ZelAudioPlugInVoidFn reserved20;
    ZelAudioPlugInIntFn reserved21;
    ZelAudioPlugInVoidFn reserved22;
    ZelAudioPlugInVoidFn reserved23;
    ZelAudioPlugInVoidFn reserved24;
    ZelAudioPlugInIntFn reserved25;
    ZelAudioPlugInIntFn reserved26;
    ZelBool (*setPacketInterval)(ZelClientPlugInHost *encoder, ZelUint32 milliseconds);         /* 27 */
    ZelBool (*setDiscontinuousTransmission)(ZelClientPlugInHost *encoder, ZelBool on);          /* 28 */
    ZelBool (*setProperties)(ZelClientPlugInHost *encoder, ZelProperties *properties);         /* 29 */
    /* 30: 1 while the encoder runs discontinuous transmission, 0 when it does not; NULL for an
       encoder that has none (read as 0). For the statistics. */
    ZelAudioPlugInIntFn getDiscontinuousTransmission;
} ZelAudioEncoderPlugIn;

/* The 7 operations of an audio decoder, by position. */
typedef struct ZelAudioDecoderPlugIn {
    ZelAudioPlugInConstructFn construct; /* 0 */
    ZelAudioPlugInVoidFn destruct;       /* 1 */
    ZelBool (*receiveFrame)(ZelClientPlugInHost *decoder, const ZelRtpHeader *packet, const ZelMediaPayload *payload); /* 2 */
    ZelAudioPlugInVoidFn reserved3;
    ZelAudioPlugInIntFn reserved4;
    ZelAudioPlugInVoidFn reserved5;
    ZelAudioPlugInIntFn reserved6;
} ZelAudioDecoderPlugIn;

/* The frame callbacks a header may carry (frameCallback): an encoder's packets, or a decoder's
   frames, go to it instead of the session. */
typedef ZelInt32 (*ZelClientPlugInHostEncodedFrameCallback)(ZelClientPlugInHost *encoder, ZelDataBuffer *buffer,
                                                           const ZelClientEncodedPacketInfo *info, ZelUintPtr word);
typedef void (*ZelClientPlugInHostDecodedFrameCallback)(const ZelMediaFrame *frame, ZelUintPtr word);

/* The host calls (the session's). */
ZelInt32 ZelClientPlugInHostSendEncodedFrame(ZelClientPlugInHost *context, ZelDataBuffer *buffer,
                                             const ZelClientEncodedPacketInfo *description, ZelUintPtr word,
                                             ZelUint8 reconfigured);
void ZelClientPlugInHostDeliverFrame(ZelClientPlugInHost *context, const ZelMediaFrame *frame, ZelUintPtr word);
ZelInt64 ZelClientPlugInHostGetTimeFromRtpTimestamp(ZelClientPlugInHost *context, ZelUint32 rtpTimestamp);
ZelInt64 ZelClientPlugInHostGetElapsedTime(ZelClientPlugInHost *context, ZelUint32 rtpTimestamp);
void ZelClientPlugInHostAddLostPackets(ZelClientPlugInHost *context, ZelInt32 count);
void ZelClientPlugInHostAddConcealedPackets(ZelClientPlugInHost *context, ZelInt32 count);
/* The RTP payload type of the instance's media in its owner's connection; 255 when none. */
ZelUint8 ZelClientPlugInHostGetPayloadType(ZelClientPlugInHost *context);
ZelBool ZelClientPlugInHostHasFrameCallback(const ZelClientPlugInHost *context);
/* The tables registered for a media in the owner's plug-in registry (NULL when none), with the
   value registered beside them. */
const ZelAudioEncoderPlugIn *ZelClientSenderLookupEncoder(void *sender, const ZelMedia *media, ZelUintPtr *value);
const ZelAudioDecoderPlugIn *ZelClientReceiverLookupDecoder(void *receiver, const ZelMedia *media, ZelUintPtr *value);

/* The same calls as a table, the seam through which a test double stands in for the session:
   until the session hosts the plug-ins the calls above do what its stand-ins do (nothing is sent
   or delivered unless the header carries a frame callback, times are unknown, losses are not
   counted, no payload type and no plug-in is registered). An entry left NULL keeps its stand-in;
   NULL installs the stand-ins again. Returns the table it replaces. */
typedef struct ZelClientPlugInHostCalls {
    ZelInt32 (*sendEncodedFrame)(ZelClientPlugInHost *context, ZelDataBuffer *buffer,
                                 const ZelClientEncodedPacketInfo *description, ZelUintPtr word, ZelUint8 reconfigured);
    void (*deliverFrame)(ZelClientPlugInHost *context, const ZelMediaFrame *frame, ZelUintPtr word);
    ZelInt64 (*getTimeFromRtpTimestamp)(ZelClientPlugInHost *context, ZelUint32 rtpTimestamp);
    ZelInt64 (*getElapsedTime)(ZelClientPlugInHost *context, ZelUint32 rtpTimestamp);
    void (*addLostPackets)(ZelClientPlugInHost *context, ZelInt32 count);
    void (*addConcealedPackets)(ZelClientPlugInHost *context, ZelInt32 count);
    ZelUint8 (*getPayloadType)(ZelClientPlugInHost *context);
    const ZelAudioEncoderPlugIn *(*lookupEncoder)(void *sender, const ZelMedia *media, ZelUintPtr *value);
    const ZelAudioDecoderPlugIn *(*lookupDecoder)(void *receiver, const ZelMedia *media, ZelUintPtr *value);
} ZelClientPlugInHostCalls;
const ZelClientPlugInHostCalls *ZelClientPlugInHostSetCalls_(const ZelClientPlugInHostCalls *calls);

#ifdef __cplusplus
}
#endif

#endif
