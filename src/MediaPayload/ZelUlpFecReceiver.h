// ZelUlpFecReceiver: the receive-side window of FEC (RFC 5109, level 0) over one media stream.
// Every media packet of the stream and every FEC packet that protects it are fed in; whenever a
// FEC packet is left with exactly one protected packet still missing, that packet is rebuilt,
// handed to the callback and stored as received, which may complete further FEC packets in turn
// (recovery in cascade).
//
// The window holds N consecutive sequence numbers ending at latestSeqSeen; number s lives in
// entry s mod N. N divides 65536, so consecutive numbers have consecutive entries across the wrap
// from 65535 to 0, and lies between 64 (one FEC packet spans at most 48 numbers, which must never
// share an entry) and 1024 (a recovery cascade nests one call per recovered packet, at most one
// per entry). The client uses 256. Comparisons of sequence numbers use the signed 16-bit
// difference. A FEC packet that still misses several packets is stored once and shared by the
// entries of those packets; it goes when the last of them lets go.
//
// No lock: one packet of the stream at a time, the callback on the calling thread inside the call
// that completed the FEC packet.
#ifndef ZEL_MEDIAPAYLOAD_ULP_FEC_RECEIVER_H
#define ZEL_MEDIAPAYLOAD_ULP_FEC_RECEIVER_H

#include "MediaPayload/ZelUlpFecPacket.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Rtp/ZelRtpHeader.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_ULP_FEC_RECEIVER_MinWindow 64
#define ZEL_ULP_FEC_RECEIVER_MaxWindow 1024

typedef struct ZelUlpFecReceiverEntry {
    ZelBool receivedMedia;                        /* the media packet is present (received or recovered) */
    ZelRtpHeader header;                          /* its header */
    ZelDataBuffer payload;                        /* its payload, a shared reference */
    ZelList_ZelSharedPtr_ZelUlpFecPacket fecPackets; /* FEC packets waiting for this missing packet */
} ZelUlpFecReceiverEntry;

ZEL_VECTOR_DECLARE(ZelUlpFecReceiverEntry)

struct ZelUlpFecReceiver;
/* Called once per recovered packet, with the rebuilt header (SSRC = the media SSRC) and payload. */
typedef void (*ZelUlpFecReceiverRecoveredCallback)(struct ZelUlpFecReceiver *receiver, void *userData,
                                                   const ZelRtpHeader *header, const ZelDataBuffer *payload);

typedef struct ZelUlpFecReceiver {
    ZelAllocator *allocator;               /* FEC packets, list nodes, the window */
    ZelVector_ZelUlpFecReceiverEntry map;  /* the window: N entries */
    ZelBool sawSomething;                  /* some sequence number has been seen */
    ZelUint16 latestSeqSeen;               /* newest number of the window */
    ZelUint32 mediaSsrc;                   /* SSRC of the protected stream */
    ZelUlpFecReceiverRecoveredCallback recoveredCallback;
    void *userData;
    ZelUint32 recoveredCount;              /* packets recovered so far */
} ZelUlpFecReceiver;

/* A window of windowSize empty entries. NULL (nothing held) when windowSize does not divide
   65536 or lies outside 64 to 1024 (ERROR), or when the window cannot be allocated. */
ZelUlpFecReceiver *ZelUlpFecReceiverConstruct(ZelUlpFecReceiver *receiver, ZelUint32 mediaSsrc, ZelSizeT windowSize,
                                              ZelUlpFecReceiverRecoveredCallback callback, void *userData,
                                              ZelAllocator *allocator);
/* Destroys every entry (header, payload reference, FEC references) and frees the window. */
void ZelUlpFecReceiverDestruct(ZelUlpFecReceiver *receiver);
/* Stores a received media packet (a reference to its payload) and subtracts it from the FEC
   packets waiting for it, recovering what they then can. A packet of another SSRC is taken with a
   WARNING, a duplicate is ignored (INFO). False only when the header cannot be stored. */
ZelBool ZelUlpFecReceiverMediaPacketReceived(ZelUlpFecReceiver *receiver, const ZelRtpHeader *header,
                                             const ZelDataBuffer *payload);
/* Takes the RTP payload of a FEC packet: recovers the one packet it misses, keeps it while it
   misses several, ignores it when it misses none or protects numbers before the window. True when
   handled or ignored; false when it does not decode, protects nothing, or memory runs out. */
ZelBool ZelUlpFecReceiverFecPacketReceived(ZelUlpFecReceiver *receiver, const ZelDataBuffer *fecPayload);

/* The entry operations the window is built from. */
ZelUlpFecReceiverEntry *ZelUlpFecReceiverEntryConstruct(ZelUlpFecReceiverEntry *entry, ZelAllocator *allocator);
/* Copies header, payload reference, FEC list and flag; NULL (nothing held) when memory runs out. */
ZelUlpFecReceiverEntry *ZelUlpFecReceiverEntryConstructCopy(ZelUlpFecReceiverEntry *entry,
                                                            const ZelUlpFecReceiverEntry *other);
void ZelUlpFecReceiverEntryDestruct(ZelUlpFecReceiverEntry *entry);
/* Not received, empty header and payload, no FEC packets. Never fails. */
void ZelUlpFecReceiverEntryReset(ZelUlpFecReceiverEntry *entry);

#ifdef __cplusplus
}
#endif

#endif
