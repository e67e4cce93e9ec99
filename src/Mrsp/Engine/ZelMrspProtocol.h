// The media router packet protocol as the protocol stack sees it: the envelope of a peer's
// packets, the parse of a received packet and its hand-over (requests, responses and
// acknowledgements in document order) to the peer's remote entity, and the message adaptors
// through which the stack numbers and writes requests and responses.
#ifndef ZEL_MRSP_ENGINE_MRSP_PROTOCOL_H
#define ZEL_MRSP_ENGINE_MRSP_PROTOCOL_H

#include "Mrsp/ZelMrsp.h"
#include "ProtocolStack/ZelRemoteEntity.h"
#include "ProtocolStack/ZelTesmoProtocol.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The packet version every envelope carries; a packet of another version is dropped. */
#define ZEL_MRSP_PACKET_VERSION 2u

typedef struct ZelMrspProtocol {
    ZelTesmoProtocol base; /* first: the stack reaches the protocol through it */
} ZelMrspProtocol;

ZelMrspProtocol *ZelMrspProtocolConstruct(ZelMrspProtocol *protocol, ZelAllocator *allocator);
void ZelMrspProtocolDestruct(ZelMrspProtocol *protocol);
/* The message operations of the protocol object. */
const ZelTesmoProtocolMessageOps *ZelMrspProtocolGetOperations(void);

/* Slot 0: the packet's start tag into head, its end tag into tail. */
ZelBool ZelMrspProtocolCreatePacketFrame(ZelTesmoProtocol *protocol, const char *sourceUri, const char *destinationUri,
                                         ZelString *head, ZelString *tail);
/* Slot 2 with an explicit length: the packet or NULL. */
ZelMrspPacket *ZelMrspProtocolParsePacket(ZelTesmoProtocol *protocol, const char *text, ZelUint length);
/* Slot 4: checks the version, tells the remote the URI it is known by and hands over every item. */
void ZelMrspProtocolProcessMessage(ZelTesmoProtocol *protocol, ZelRemoteEntity *remote, ZelMrspPacket *packet);
void ZelMrspProtocolDestroyPacket(ZelTesmoProtocol *protocol, ZelMrspPacket *packet);

/* The adaptors: {operations, the request or response}; built on the stack around a message
   while the protocol stack holds it. */
typedef struct ZelMrspRequestMessage {
    ZelProtocolMessage base;
    ZelMrspRequest *request;
} ZelMrspRequestMessage;
typedef struct ZelMrspResponseMessage {
    ZelProtocolMessage base;
    ZelMrspResponse *response;
} ZelMrspResponseMessage;

ZelMrspRequestMessage *ZelMrspRequestMessageConstruct(ZelMrspRequestMessage *message, ZelMrspRequest *request);
ZelMrspResponseMessage *ZelMrspResponseMessageConstruct(ZelMrspResponseMessage *message, ZelMrspResponse *response);
/* The request or response of a received message handed on by the protocol stack. */
const ZelMrspRequest *ZelMrspRequestMessageGet(const void *message);
const ZelMrspResponse *ZelMrspResponseMessageGet(const void *message);

#ifdef __cplusplus
}
#endif

#endif
