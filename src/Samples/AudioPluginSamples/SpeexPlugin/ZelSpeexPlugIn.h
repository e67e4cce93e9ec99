// Speex behind the audio plug-in tables: the encoder packs 20 ms codec frames of mono audio into
// packets of 20 to 80 ms (silent packets withheld and carried by the next packet sent), the
// decoder decodes a packet frame by frame and conceals short losses. Narrowband at 8000 Hz,
// wideband at 16000 Hz, ultra-wideband at 32000 Hz.
#ifndef ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_SPEEX_PLUG_IN_H
#define ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_SPEEX_PLUG_IN_H

#include <speex/speex_bits.h>

#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioFrameConverter.h"
#include "Audio/G711/ZelAudioCodecPlugIn.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SpeexMode SpeexMode;

typedef struct ZelSpeexEncoderPlugIn {
    ZelClientPlugInHost header;
    ZelAllocator *allocator;
    const SpeexMode *mode;
    SpeexBits bits; /* the codec frames of the packet in progress, withheld ones first */
    void *speex;
    ZelBool send; /* a codec frame of the last packet encoded needs transmission */
    ZelDataBuffer output; /* 4000 bytes */
    ZelUint32 sampleRate;
    ZelUint32 channels; /* 1 */
    ZelUint32 packetInterval;     /* ms */
    ZelUint32 codecFrameDuration; /* ms */
    ZelUint32 samplesPerPacket;
    ZelUint32 samplesPerCodecFrame;
    ZelAudioFrameRepacketizer packetRepacketizer;
    ZelAudioFrameRepacketizer codecFrameRepacketizer;
    ZelAudioFrame codecFrame;
    ZelAudioFrame packetFrame;
    ZelUint32 currentBitRate;
    ZelUint32 targetBitRate;
    ZelInt32 quality;
    ZelUint32 lastPacketSamples; /* per channel, of the last packet sent */
    ZelUint32 samplesSinceSent;  /* per channel, encoded since then */
    ZelUint32 withheldFrames;    /* codec frames waiting in the bits for the next packet sent */
    ZelInt64 lastProcessTime;
    ZelBool invalid;
    void *owner;
    ZelUintPtr word;
} ZelSpeexEncoderPlugIn;

typedef struct ZelSpeexDecoderPlugIn {
    ZelClientPlugInHost header;
    ZelAllocator *allocator;
    ZelUint32 sampleRate;
    ZelUint32 channels;
    const SpeexMode *mode;
    SpeexBits bits;
    void *speex;
    ZelUint32 frameSize;       /* samples per channel of a codec frame */
    ZelUint32 samplesPerFrame; /* all channels */
    ZelUint32 decodedEnd;      /* RTP timestamp just after the last frame decoded */
    ZelUint32 concealmentRemaining;
    ZelUint16 expectedSequence;
    ZelUint32 expectedTimestamp;
    ZelBool tracking;
    ZelUint32 lastDuration; /* RTP ticks of the last packet decoded; one codec frame before one */
    void *owner;
    ZelUintPtr word;
    ZelString name;
    ZelAudioFrameFactory factory; /* "in16", one codec frame */
} ZelSpeexDecoderPlugIn;

ZelBool ZelSpeexPlugInInitialize(void);
void ZelSpeexPlugInUninitialize(void);
ZelBool ZelSpeexPlugInRegisterLogCategories(void);

const ZelAudioEncoderPlugIn *ZelSpeexEncoderPlugInGet(void);
const ZelAudioDecoderPlugIn *ZelSpeexDecoderPlugInGet(void);

extern ZelInt zelSpeexPlugInLogCategory;
extern ZelInt zelSpeexEncoderPlugInLogCategory;
extern ZelInt zelSpeexDecoderPlugInLogCategory;

/* The most codec frames a withheld backlog holds before it is dropped (the timestamps stay on
   time; the decoder sees a discontinuity). */
#define ZEL_SPEEX_MAX_WITHHELD_FRAMES 50u

#ifdef __cplusplus
}
#endif

#endif
