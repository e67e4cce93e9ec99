// The VP8 RTP payload descriptor and payload header (RFC 7741 sections 4.2 and 4.3), and the VP8
// packet tracker that feeds each received packet into the generic video packet tracker.
//
// The descriptor is a plain record owned by its user. The writer produces what the VP8 encoder
// plug-in sends (never a picture ID); the reader takes whatever a peer sends and refuses what is
// truncated or invalid, without reading past the packet. The reader and the payload-header reader
// read from the byte at the view's bit position up to its length.
#ifndef ZEL_VIDEO_VP8_PAYLOAD_VP8_RTP_H
#define ZEL_VIDEO_VP8_PAYLOAD_VP8_RTP_H

#include "Os/ZelDataBuffer.h"
#include "Utils/ZelTypes.h"
#include "Video/Payload/ZelVideoPacketTracker.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelVp8RtpPayloadDescriptor {
    /* The payload header: filled only when the packet starts partition 0, else 0. */
    ZelUint8 p; /* inverse key-frame bit: 0 for a key frame */
    ZelUint8 version;
    ZelUint8 showFrame;
    ZelUint32 firstPartitionSize; /* bytes */
    ZelUint8 n;   /* non-reference frame */
    ZelUint8 s;   /* start of a VP8 partition */
    ZelUint8 pid; /* partition index, 0..7 */
    ZelUint8 i;   /* picture ID present */
    ZelUint16 pictureId; /* 7 or 15 bits used */
    ZelUint8 l;   /* TL0PICIDX present */
    ZelUint8 tl0PicIdx;
    ZelUint8 t;   /* TID present */
    ZelUint8 k;   /* KEYIDX present */
    ZelUint8 y;   /* layer sync */
    ZelUint8 tid; /* temporal layer, 0..3 */
    ZelUint8 keyIdx; /* 0..31 */
    ZelUint32 descriptorLength; /* octets */
} ZelVp8RtpPayloadDescriptor;

/* Registers "ZelVp8Payload" and "ZelVp8PacketTracker" with what they stand on. */
ZelBool ZelVp8PayloadInitialize(void);
void ZelVp8PayloadUninitialize(void);
ZelInt ZelVp8PayloadGetLogCategory(void);
ZelInt ZelVp8PacketTrackerGetLogCategory(void);

/* Appends the descriptor at the buffer's bit position (octet-aligned) and sets the buffer's length
   to the octets used. The caller gives room for it (4 octets for what the encoder sends). A
   descriptor with a picture ID is not written. */
void ZelVp8RtpPayloadDescriptorWriteToDataBuffer(const ZelVp8RtpPayloadDescriptor *x, ZelDataBuffer *b);
/* The descriptor at the start of a received payload (and the payload header after it when the
   packet starts partition 0), or null when the payload is truncated or the descriptor invalid
   (L without T). */
ZelVp8RtpPayloadDescriptor *ZelVp8RtpPayloadDescriptorReadFromDataBuffer(ZelVp8RtpPayloadDescriptor *x,
                                                                       const ZelDataBuffer *view);
ZelUint32 ZelVp8RtpPayloadDescriptorGetLength(const ZelVp8RtpPayloadDescriptor *x);
/* P, version, show frame and first-partition size from the view's first three octets; null when
   fewer than 24 bits remain. The buffer variant reads from the buffer's start. */
ZelVp8RtpPayloadDescriptor *ZelVp8PayloadHeaderRead(ZelVp8RtpPayloadDescriptor *x, const ZelDataBuffer *view);
ZelVp8RtpPayloadDescriptor *ZelVp8PayloadHeaderReadFromBuffer(ZelVp8RtpPayloadDescriptor *x,
                                                             const ZelDataBuffer *buffer);

/* One received packet into the tracker (constructed and reset by its owner). False when the stream
   has become inconsistent: the decoder then asks for an intra frame. *duplicate is set for a
   packet already received or older than the window. */
ZelBool ZelVp8PacketTrackerProcessPacket(ZelVideoPacketTracker *tracker, ZelUint16 sequenceNumber,
                                         const ZelVp8RtpPayloadDescriptor *x, ZelBool marker, ZelBool *duplicate);
/* The first packet of a stream: it becomes the window's newest. */
void ZelVp8PacketTrackerStart(ZelVideoPacketTracker *tracker, ZelUint16 sequenceNumber,
                              const ZelVp8RtpPayloadDescriptor *x, ZelBool marker);

#ifdef __cplusplus
}
#endif

#endif
