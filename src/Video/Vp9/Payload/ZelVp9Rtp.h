// The VP9 RTP payload descriptor: the flags octet, the picture ID, the layer indices with
// TL0PICIDX, reference differences (flexible mode) and the scalability structure that lead every
// packet of a VP9 stream, with the first fields of the VP9 frame header that a start-of-frame
// packet carries. A plain record owned by its user. The writer produces what the sending plug-in
// sends (non-flexible mode with layer indices); the reader takes whatever a peer sends and
// refuses what does not fit, without reading out of bounds.
#ifndef ZEL_VIDEO_VP9_PAYLOAD_VP9_RTP_H
#define ZEL_VIDEO_VP9_PAYLOAD_VP9_RTP_H

#include "Os/ZelDataBuffer.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_VP9_MAX_REF_PICS 3
#define ZEL_VP9_MAX_PID_DIFF 127
#define ZEL_VP9_MAX_SPATIAL_LYRS 8
#define ZEL_VP9_MAX_PICS_IN_GOF 128

typedef struct ZelVp9RtpPayloadDescriptor {
    ZelUint8 frameMarker;
    ZelUint8 profileBits;
    ZelUint8 showExistingFrame;
    ZelUint8 frameType; /* 0: key frame */
    ZelUint8 showFrame;
    ZelUint8 errorResilientMode;
    ZelBool pictureIdPresent;      /* I */
    ZelBool interPicturePredicted; /* P */
    ZelBool layerIdPresent;        /* L */
    ZelBool flexibleMode;          /* F */
    ZelBool startOfFrame;          /* B */
    ZelBool endOfFrame;            /* E */
    ZelBool scalabilityStructurePresent; /* V */
    ZelUint16 pictureId;
    ZelUint16 pictureIdMax; /* 127 or 32767, as read */
    ZelUint8 tId;
    ZelBool switchingUpPoint; /* U */
    ZelUint8 sId;
    ZelBool interLayerDependency; /* D */
    ZelUint8 tl0PicIdx;
    ZelUint8 numRefs;
    ZelUint8 pIdDiffs[ZEL_VP9_MAX_REF_PICS];
    ZelUint8 numSLyrs; /* 0: no structure */
    ZelBool resolutionPresent; /* Y */
    ZelUint8 gofSize;
    ZelUint16 widths[ZEL_VP9_MAX_SPATIAL_LYRS];
    ZelUint16 heights[ZEL_VP9_MAX_SPATIAL_LYRS];
    ZelUint8 tIdsInGof[ZEL_VP9_MAX_PICS_IN_GOF];
    ZelBool switchingUpPointsInGof[ZEL_VP9_MAX_PICS_IN_GOF];
    ZelUint8 numRefsInGof[ZEL_VP9_MAX_PICS_IN_GOF];
    ZelUint8 pIdDiffsInGof[ZEL_VP9_MAX_PICS_IN_GOF][ZEL_VP9_MAX_REF_PICS];
    ZelInt32 descriptorLength; /* octets, as read */
} ZelVp9RtpPayloadDescriptor;

/* Registers "ZelVp9Payload" and "ZelVp9PacketTracker" with what they stand on. */
ZelBool ZelVp9PayloadInitialize(void);
void ZelVp9PayloadUninitialize(void);
ZelInt ZelVp9PacketTrackerGetLogCategory(void);

/* Appends the descriptor at the buffer's bit position (byte-aligned); the caller sizes the buffer.
   Non-flexible mode with layer indices only (assertions otherwise). */
void ZelVp9RtpPayloadDescriptorWriteToDataBuffer(const ZelVp9RtpPayloadDescriptor *x, ZelDataBuffer *b);
/* The descriptor of the size octets at data + offset, or null when they are not one. */
ZelVp9RtpPayloadDescriptor *ZelVp9RtpPayloadDescriptorReadFromDataBuffer(ZelVp9RtpPayloadDescriptor *x,
                                                                       const ZelDataBuffer *b, ZelUint offset,
                                                                       ZelUint size);
/* The six frame-header fields from the first octets of an encoded VP9 frame, or null when it does
   not start with frame marker 2 (or is too short). */
ZelVp9RtpPayloadDescriptor *ZelVp9RtpPayloadDescriptorReadFrameHeaderFromDataBuffer(ZelVp9RtpPayloadDescriptor *x,
                                                                                   const ZelDataBuffer *b,
                                                                                   ZelUint offset, ZelUint size);
ZelInt32 ZelVp9RtpPayloadDescriptorGetLength(const ZelVp9RtpPayloadDescriptor *x);
/* Copies every field but the six frame-header fields. */
ZelVp9RtpPayloadDescriptor *ZelVp9RtpPayloadDescriptorAssign(ZelVp9RtpPayloadDescriptor *x,
                                                             const ZelVp9RtpPayloadDescriptor *other);
/* Sorts r (1 to 3) reference differences ascending and drops repeats; gives the new count. */
ZelUint8 ZelVp9RtpSortRefDiffs_(ZelUint8 *diffs, ZelUint8 r);

#ifdef __cplusplus
}
#endif

#endif
