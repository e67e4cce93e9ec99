// Opus behind the audio plug-in tables: the encoder cuts captured audio into packets of 10, 20,
// 40 or 60 ms and hands them to the sender, the decoder turns received packets back into frames,
// concealing lost ones by the library's loss concealment and the in-band FEC of the packet that
// follows them. Registered as "OPUS" at 48000 Hz, one and two channels.
#ifndef ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_OPUS_PLUG_IN_H
#define ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_OPUS_PLUG_IN_H

#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioFrameConverter.h"
#include "Audio/G711/ZelAudioCodecPlugIn.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpusEncoder OpusEncoder;
typedef struct OpusDecoder OpusDecoder;

typedef struct ZelOpusEncoderPlugIn {
    ZelClientPlugInHost header;
    ZelAllocator *allocator;
    OpusEncoder *opus; /* NULL after a failed rebuild */
    ZelBool send;      /* the packet just encoded goes out */
    ZelDataBuffer output; /* 4000 bytes, reused */
    ZelUint32 sampleRate;
    ZelUint32 channels; /* 1 until a two-channel frame arrives */
    ZelAudioFrameRepacketizer repacketizer; /* "fl32" at the packet interval */
    ZelAudioFrame packetFrame;              /* "fl32", one packet */
    ZelUint32 packetInterval;               /* ms */
    ZelUint32 samplesPerPacket;             /* all channels */
    ZelBool invalid;
    ZelBool repacketizerGone;
    ZelUint32 currentBitRate;
    ZelUint32 targetBitRate; /* payload bit/s; 0 until one is accepted */
    ZelInt32 complexity;
    ZelUint32 lastPacketSamples; /* per channel, of the last packet sent */
    ZelInt64 lastProcessTime;    /* monotonic ns; INT64_MAX before the first frame */
    ZelBool markerPending;
    ZelUint32 pendingIncrement; /* 48 kHz ticks since the last packet sent began, withheld ones included */
    void *owner;
    ZelUintPtr word;
    /* The expected loss: the receiver reports' fraction lost of our stream, smoothed (in 1/256),
       under the header's mutex since reports come on the socket thread; the encoding thread hands
       it to the library encoder, which holds appliedLoss (percent). */
    ZelUint32 reportedLoss;
    ZelBool lossReported;
    ZelInt32 appliedLoss;
    ZelInt32 dtx; /* 1 while the library encoder runs discontinuous transmission; atomic (the statistics read it) */
} ZelOpusEncoderPlugIn;

typedef struct ZelOpusDecoderPlugIn {
    ZelClientPlugInHost header;
    ZelAllocator *allocator;
    ZelUint32 sampleRate;
    ZelUint32 channels;
    OpusDecoder *opus;
    ZelBool factoryHeld;
    ZelAudioFrameFactory factory; /* "fl32" */
    ZelUint32 factoryFrameSize;   /* samples, all channels */
    ZelUint16 expectedSequence;
    ZelUint32 expectedTimestamp; /* 48 kHz */
    ZelBool tracking;
    ZelUint32 lastDuration; /* 48 kHz ticks of the last packet read; 20 ms before one */
    void *owner;
    ZelUintPtr word;
    ZelString name;
} ZelOpusDecoderPlugIn;

ZelBool ZelOpusPlugInInitialize(void);
void ZelOpusPlugInUninitialize(void);
ZelBool ZelOpusPlugInRegisterLogCategories(void);

const ZelAudioEncoderPlugIn *ZelOpusEncoderPlugInGet(void);
const ZelAudioDecoderPlugIn *ZelOpusDecoderPlugInGet(void);

ZelBool ZelOpusEncoderPlugInSetPacketInterval(ZelClientPlugInHost *encoder, ZelUint32 milliseconds);
void ZelOpusEncoderPlugInSetTargetBitRate(ZelClientPlugInHost *encoder, ZelUint32 bitRate);
ZelUint32 ZelOpusEncoderPlugInGetNominalBitRate(ZelClientPlugInHost *encoder);
ZelUint32 ZelOpusEncoderPlugInGetPreferredBitRate(ZelClientPlugInHost *encoder);
void ZelOpusEncoderPlugInGetBitRateRange(ZelClientPlugInHost *encoder, ZelUint32 *minimum, ZelUint32 *maximum);

extern ZelInt zelOpusPlugInLogCategory;
extern ZelInt zelOpusEncoderPlugInLogCategory;
extern ZelInt zelOpusDecoderPlugInLogCategory;

#ifdef __cplusplus
}
#endif

#endif
