// The JPEG decoder for camera pictures: one baseline (sequential, Huffman, 8-bit) JPEG picture or
// Motion-JPEG frame of three components, chroma sampled 1x1 and luma 1x1, 2x1 or 2x2, decoded
// straight into the planes of an I420 picture of a known size. Restart intervals are honoured;
// frames without Huffman tables use the example tables installed before every picture. Chroma
// sampled more densely than I420 is thinned by taking every other sample. Nothing is allocated:
// the state lives on the caller's stack. Camera data is outside input: every length and count is
// checked before it is used and every failure ends the call with a logged reason.
#ifndef ZEL_VIDEO_COMMON_JPEG_H
#define ZEL_VIDEO_COMMON_JPEG_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decoder tables of one Huffman table: symbol values, and per code length 1..16 the smallest and
   largest code (-1: no code of that length) and the index of its first symbol; and the table of
   the short codes read nine bits at once. */
typedef struct ZelJpegHuffmanTable {
    ZelUint8 values[256];
    ZelInt32 minCode[17];
    ZelInt32 maxCode[18];
    ZelUint8 valuePointer[17];
    /* By the next nine bits of the stream: the length of the code they begin with shifted left by
       8 and its symbol; 0 when that code is longer or not valid (the bit-by-bit reading decides). */
    ZelUint16 lookup[512];
    /* By the next ten bits: an AC code and the coefficient bits after it, where both fit in them
       and the coefficient is within -128 .. 127, as coefficient * 256 + run * 16 + the bits they
       take together; 0 otherwise (the symbol path decides). */
    ZelInt16 fastAc[1024];
} ZelJpegHuffmanTable;

typedef struct ZelJpegComponent {
    ZelUint8 id, h, v, quantTable;
    ZelUint16 width, height;
} ZelJpegComponent;

typedef struct ZelJpegScanComponent {
    ZelUint8 id, dcTable, acTable;
} ZelJpegScanComponent;

enum {
    ZEL_JPEG_OK = 0,
    ZEL_JPEG_END_OF_STREAM = 1,
    ZEL_JPEG_TERMINATED_SCAN = 2,
    ZEL_JPEG_NO_SOI = 3,
    ZEL_JPEG_UNSUPPORTED_FRAME = 4,
    ZEL_JPEG_UNSUPPORTED_PRECISION = 5,
    ZEL_JPEG_UNSUPPORTED_COMPONENTS = 6,
    ZEL_JPEG_UNSUPPORTED_LUMA_SAMPLING = 7,
    ZEL_JPEG_UNSUPPORTED_CHROMA_SAMPLING = 8,
    ZEL_JPEG_INVALID_HEADER = 9,
    ZEL_JPEG_INVALID_MARKER = 10,
    ZEL_JPEG_ENTROPY_ERROR = 11,
    ZEL_JPEG_INVALID_DECODER = 12,
};

typedef struct ZelJpegDecoder {
    const ZelUint8 *data;
    ZelUint32 size, position;
    ZelJpegHuffmanTable huffman[4]; /* DC 0, DC 1, AC 0, AC 1 */
    ZelInt32 error;
    ZelUint32 mode; /* 1 luma 1x1, 2 luma 2x1, 3 luma 1x2, 4 luma 2x2 */
    ZelUint32 mcusSinceRestart;
    ZelUint16 mcusAcross, mcusDown;
    ZelUint8 mcuWidth, mcuHeight;
    ZelUint16 height, width;
    ZelUint8 componentCount;
    ZelJpegComponent components[3];
    ZelUint8 scanComponentCount;
    ZelJpegScanComponent scanComponents[3];
    ZelUint8 spectralStart, spectralEnd, approximation;
    ZelUint16 quant[4][64]; /* natural order */
    ZelInt16 dcPredictor[3];
    ZelUint16 restartInterval, lines;
    ZelUint8 bitBuffer, bitsLeft;
    ZelBool frameSeen;
} ZelJpegDecoder;

/* The text of an error code ("Unknown error" for 13 and above). */
const char *ZelJpegErrorText(ZelInt32 code);

/* Decodes the picture into the planes (each the address of its first visible sample and its
   pitch). True when the whole picture was decoded; false after any failure (logged as "Error
   decoding JPEG image: <reason>"), the planes then holding what was written before. A picture
   whose size differs from width x height writes nothing. */
ZelBool ZelJpegToI420_(const ZelUint8 *data, ZelUint32 size, ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *cb, ZelInt32 cbPitch,
                       ZelUint8 *cr, ZelInt32 crPitch, ZelUint32 width, ZelUint32 height);

/* The steps, for tests. BuildHuffmanTable gives false when the counts over-fill the code space. */
ZelBool ZelJpegBuildHuffmanTable_(ZelJpegHuffmanTable *table, const ZelUint8 counts[16], const ZelUint8 *values);
void ZelJpegReadHeaders_(ZelJpegDecoder *d);
void ZelJpegReadSegment_(ZelJpegDecoder *d, ZelUint8 marker);
ZelUint32 ZelJpegReadBit_(ZelJpegDecoder *d);
ZelInt32 ZelJpegDecodeHuffman_(ZelJpegDecoder *d, const ZelJpegHuffmanTable *table);
/* The block of a dequantised DC coefficient alone, the AC ones all zero: the samples the block
   kernels give for it, which are all one value. */
ZelUint8 ZelJpegDcOnlySample_(ZelInt16 dequantisedDc);

#ifdef __cplusplus
}
#endif

#endif
