// ZelUlpFecInOrderSender: the send-side grouping of FEC (RFC 5109, level 0). Media packets of a
// stream pass through in order; each is XORed into the current FEC packet, which closes when the
// caller ends the group (the last packet of a protected frame) or when the next number would
// stretch it beyond 48 numbers. For every packet the caller learns which FEC packet protects it
// (to correct that packet when the media header is rewritten at send time) and which FEC packets
// are complete, in the order their groups closed.
//
// No lock: the caller holds its own around every call.
#ifndef ZEL_MEDIAPAYLOAD_ULP_FEC_IN_ORDER_SENDER_H
#define ZEL_MEDIAPAYLOAD_ULP_FEC_IN_ORDER_SENDER_H

#include "MediaPayload/ZelUlpFecPacket.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Rtp/ZelRtpHeader.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelUlpFecInOrderSender {
    ZelSharedPtr_ZelUlpFecPacket currentFecPacket; /* the packet being filled; empty when idle */
    ZelAllocator *allocator;                       /* for new FEC packets */
} ZelUlpFecInOrderSender;

/* Idle. Never fails. */
ZelUlpFecInOrderSender *ZelUlpFecInOrderSenderConstruct(ZelUlpFecInOrderSender *sender, ZelAllocator *allocator);
/* Drops the current FEC packet. */
void ZelUlpFecInOrderSenderDestruct(ZelUlpFecInOrderSender *sender);
/* Adds a media packet to the current FEC packet (closing it first onto completed when the packet
   cannot join it, starting a new one when there is none), appends the FEC packet that now
   protects it to protecting (when given) and, with endOfGroup, closes the group onto completed.
   False when memory runs out or the packet cannot be protected (a header too long for the FEC
   packet); what was appended before the failure stays. */
ZelBool ZelUlpFecInOrderSenderProcessPacket(ZelUlpFecInOrderSender *sender, const ZelRtpHeader *header,
                                            const ZelDataBuffer *payload, ZelBool endOfGroup,
                                            ZelList_ZelSharedPtr_ZelUlpFecPacket *protecting,
                                            ZelList_ZelSharedPtr_ZelUlpFecPacket *completed);

#ifdef __cplusplus
}
#endif

#endif
