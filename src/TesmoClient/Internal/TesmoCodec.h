// Codec descriptors: what an endpoint offers for each payload (name, clock rate, channels, the
// encoder and decoder plug-in tables, format properties and a redundancy partner), as shared
// handles, and the ordered lists of them that a user copies to set up its media. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_CODEC_H
#define TESMO_CLIENT_INTERNAL_TESMO_CODEC_H

#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelPropertyInline.h"
#include "Utils/ZelString.h"
#include "Utils/ZelVector.h"
#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

typedef ZelSharedPtr TesmoCodecVideo;
typedef ZelSharedPtr TesmoCodecAudio;

struct TesmoCodecVideoImpl {
    ZelUint8 constructed;
    ZelAllocator *allocator;
    ZelString name;
    const ZelVideoEncoderPlugIn *encoderPlugIn;
    void *encoderData;
    const ZelVideoDecoderPlugIn *decoderPlugIn;
    void *decoderData;
    ZelVector_ZelProperty properties; /* the payload's format parameters */
    ZelUint32 clockRate;
};

struct TesmoCodecAudioImpl {
    ZelUint8 constructed;
    ZelAllocator *allocator;
    ZelString name;
    const ZelAudioEncoderPlugIn *encoderPlugIn;
    void *encoderData;
    const ZelAudioDecoderPlugIn *decoderPlugIn;
    void *decoderData;
    ZelBool redPresent;
    TesmoCodecAudio red; /* holds one use count while redPresent */
    ZelUint32 clockRate;
    ZelUint32 channels;
};

extern "C" {
ZEL_VECTOR_DECLARE(TesmoCodecVideo)
ZEL_VECTOR_DECLARE(TesmoCodecAudio)
}

/* Each copies the name and the properties (or takes a use count of red, which may be NULL);
   NULL, the handle empty and nothing held, when memory runs out. */
TesmoCodecVideo *TesmoCodecVideoConstruct(TesmoCodecVideo *codec, const char *name, const ZelVideoEncoderPlugIn *encoderPlugIn,
                                          void *encoderData, const ZelVideoDecoderPlugIn *decoderPlugIn, void *decoderData,
                                          const ZelVector_ZelProperty *properties, ZelUint32 clockRate, ZelAllocator *allocator);
TesmoCodecAudio *TesmoCodecAudioConstruct(TesmoCodecAudio *codec, const char *name, const ZelAudioEncoderPlugIn *encoderPlugIn,
                                          void *encoderData, const ZelAudioDecoderPlugIn *decoderPlugIn, void *decoderData,
                                          ZelUint32 clockRate, ZelUint32 channels, const TesmoCodecAudio *red,
                                          ZelAllocator *allocator);

const char *TesmoCodecVideoGetName(const TesmoCodecVideo *codec);
const ZelVideoEncoderPlugIn *TesmoCodecVideoGetEncoderPlugIn(const TesmoCodecVideo *codec);
void *TesmoCodecVideoGetEncoderData(const TesmoCodecVideo *codec);
const ZelVideoDecoderPlugIn *TesmoCodecVideoGetDecoderPlugIn(const TesmoCodecVideo *codec);
void *TesmoCodecVideoGetDecoderData(const TesmoCodecVideo *codec);
ZelUint32 TesmoCodecVideoGetClockRate(const TesmoCodecVideo *codec);
/* Assigns the format parameters to the caller's vector; false (vector valid) when memory runs out. */
ZelBool TesmoCodecVideoGetProperties(const TesmoCodecVideo *codec, ZelVector_ZelProperty *properties);

const char *TesmoCodecAudioGetName(const TesmoCodecAudio *codec);
const ZelAudioEncoderPlugIn *TesmoCodecAudioGetEncoderPlugIn(const TesmoCodecAudio *codec);
void *TesmoCodecAudioGetEncoderData(const TesmoCodecAudio *codec);
const ZelAudioDecoderPlugIn *TesmoCodecAudioGetDecoderPlugIn(const TesmoCodecAudio *codec);
void *TesmoCodecAudioGetDecoderData(const TesmoCodecAudio *codec);
ZelUint32 TesmoCodecAudioGetClockRate(const TesmoCodecAudio *codec);
ZelUint32 TesmoCodecAudioGetNumChannels(const TesmoCodecAudio *codec);
/* The redundancy partner's handle, or NULL. */
const TesmoCodecAudio *TesmoCodecAudioGetRed(const TesmoCodecAudio *codec);

/* Fills the two empty lists in the order of preference: with an experimental option "VP9",
   exactly "preVP9" and two-channel "OPUS"; otherwise "H264-SVC", "preVP9", "VP8", "H264" and
   "OPUS" stereo and mono, "SPEEX" 32000 with and without "RED", "SPEEX" 16000 with and without
   "RED", "PCMU". A descriptor that cannot be made is left out; nothing else fails. */
void TesmoCodecRegisterAll_(ZelVector_TesmoCodecVideo *video, ZelVector_TesmoCodecAudio *audio, ZelAllocator *allocator);

#endif
