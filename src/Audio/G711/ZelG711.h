// G.711 mu-law: the codec and the encoder and decoder plug-ins that carry it as "PCMU" at
// 8000 Hz, one channel. Encoding is a bit computation per sample; decoding one table look-up per
// code byte.
#ifndef ZEL_AUDIO_G711_G711_H
#define ZEL_AUDIO_G711_G711_H

#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioFrameConverter.h"
#include "Audio/G711/ZelAudioCodecPlugIn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes numberOfSamples samples into as many code bytes; 0 when numberOfSamples <= 0. The
   two counts must be equal (the assertion "numberOfSamples == outBufferLen"). */
ZelInt ZelG711MuLawEncode(const ZelInt16 *samples, ZelInt numberOfSamples, ZelUint8 *out, ZelInt outBufferLen);

typedef struct ZelG711DecodeTables {
    ZelAllocator *allocator;
    ZelInt16 muLaw[256]; /* by code byte */
    ZelInt16 aLaw[256];  /* filled, not read: only mu-law is carried */
} ZelG711DecodeTables;

ZelG711DecodeTables *ZelG711DecodeTablesConstruct(ZelG711DecodeTables *tables, ZelAllocator *allocator);
void ZelG711DecodeTablesDestruct(ZelG711DecodeTables *tables);
/* Bytes written (2 x length), or 0 without writing when outBytes < 2 x length. */
ZelSizeT ZelG711MuLawDecode(const ZelG711DecodeTables *tables, const ZelUint8 *codes, ZelSizeT length, ZelInt16 *out,
                            ZelSizeT outBytes);

typedef struct ZelG711EncoderPlugIn {
    ZelClientPlugInHost base;
    ZelMutex mutex; /* recursive */
    void *sender;
    ZelUint32 ssrc;
    ZelAllocator *allocator;
    ZelInt64 lastProcessed; /* monotonic ns; INT64_MAX before the first frame */
    ZelUintPtr word;
    /* Frames of another rate, format or channel count (the capture chain's 48 kHz) become
       8 kHz mono "in16" here first: each code byte is one sample at the codec's clock rate. */
    ZelAudioFrameConverter converter;
    ZelAudioFrame codecFrame;
} ZelG711EncoderPlugIn;

typedef struct ZelG711DecoderPlugIn {
    ZelClientPlugInHost base;
    ZelUint32 ssrc;
    ZelMediaFormat format; /* "in16" */
    void *receiver;
    ZelUintPtr word;
    ZelAudioFramePool pool; /* capacity 100 */
    ZelUint16 expected;     /* next expected sequence number */
    ZelBool seen;           /* a packet was accepted */
    ZelAllocator *allocator;
    ZelG711DecodeTables tables;
    ZelUint16 lateRunLast; /* the last of a run of late packets that follow each other */
    ZelUint32 lateRun;     /* its length */
} ZelG711DecoderPlugIn;

/* The static tables. */
const ZelAudioEncoderPlugIn *ZelG711EncoderPlugInGet(void);
const ZelAudioDecoderPlugIn *ZelG711DecoderPlugInGet(void);

/* The bit rate the encoder reports: 8000 one-byte samples a second with their packet overhead. */
#define ZEL_G711_BIT_RATE 89600u
/* Late packets that follow each other in this number, each more than ZEL_G711_RESYNC_DISTANCE
   behind the expected number, make the decoder take up their numbering. */
#define ZEL_G711_RESYNC_RUN 3u
#define ZEL_G711_RESYNC_DISTANCE 32u

#ifdef __cplusplus
}
#endif

#endif
