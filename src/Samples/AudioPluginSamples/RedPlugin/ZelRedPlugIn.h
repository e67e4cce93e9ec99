// Redundant audio (RFC 2198) over the other audio plug-ins: a "red" media lists bound media, and
// the RED plug-ins make one inner encoder or decoder per binding through the owner's registry.
// The encoder sends every 40 ms one packet of N blocks, the newest frame encoded anew as the
// primary and the older ones repeated from the packet before; the decoder hands the primary to
// its inner decoder and, after a loss, the redundant copies of the lost packets first.
#ifndef ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_RED_PLUG_IN_H
#define ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_RED_PLUG_IN_H

#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioFrameConverter.h"
#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "MediaPayload/ZelRedRtp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelRedEncoderPlugIn {
    ZelClientPlugInHost header;
    ZelAllocator *allocator;
    ZelUint32 historyCount;
    ZelAudioFrame *history;          /* encoderCount + 1 slots, newest first */
    ZelClientPlugInHost **encoders;  /* one per binding, in binding order */
    ZelUint32 sampleRate;
    ZelUint32 encoderCount;          /* N: the redundancy depth plus one */
    ZelRedRtp current;               /* the blocks of the packet in progress */
    ZelRedRtp previous;              /* those of the last packet sent */
    void *owner;
    ZelAudioFrameRepacketizer repacketizer; /* "fl32", one channel, 40 ms */
    ZelUint32 packetInterval;
    ZelUint32 samplesPerPacket;
    ZelUint8 marker;     /* of the last block added */
    ZelUint32 skipped;   /* intervals not sent since the last packet (their primary was withheld) */
    ZelUintPtr word;
} ZelRedEncoderPlugIn;

typedef struct ZelRedDecoderPlugIn {
    ZelClientPlugInHost header;
    ZelAllocator *allocator;
    ZelUint32 sampleRate;
    ZelUint16 lastSequence;
    ZelUint32 lastTimestamp;
    ZelBool tracking;
    ZelUint32 decoderCount;
    ZelRedRtp blocks; /* reused for every packet */
    void *owner;
    ZelString name;
    ZelUintPtr word;
    ZelClientPlugInHost **decoders; /* one per binding, in binding order */
} ZelRedDecoderPlugIn;

ZelBool ZelRedPlugInInitialize(void);
void ZelRedPlugInUninitialize(void);
ZelBool ZelRedPlugInRegisterLogCategories(void);

const ZelAudioEncoderPlugIn *ZelRedEncoderPlugInGet(void);
const ZelAudioDecoderPlugIn *ZelRedDecoderPlugInGet(void);

extern ZelInt zelRedPlugInLogCategory;
extern ZelInt zelRedEncoderPlugInLogCategory;
extern ZelInt zelRedDecoderPlugInLogCategory;

#ifdef __cplusplus
}
#endif

#endif
