// The conference control packet protocol as the protocol stack sees it: the envelope of a
// peer's packets, the parse of a received packet and its hand-over (requests, responses and
// acknowledgements in document order) to the peer's remote entity, the message adaptors through
// which the stack numbers and writes requests and responses, and the engine's module pair.
#ifndef ZEL_CNCP_PLUGIN_CNCP_PROTOCOL_H
#define ZEL_CNCP_PLUGIN_CNCP_PROTOCOL_H

#include "Cncp/ZelCncp.h"
#include "ProtocolStack/ZelRemoteEntity.h"
#include "ProtocolStack/ZelTesmoProtocol.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The packet version every envelope carries; a packet of another version is dropped unanswered.
   Distinct from the command set's version carried inside the commands. */
#define ZEL_CNCP_PACKET_VERSION 2u

typedef struct ZelCncpProtocol {
    ZelTesmoProtocol base; /* first: the stack reaches the protocol through it */
    ZelAllocator *allocator; /* what parsed packets are allocated from */
} ZelCncpProtocol;

/* Embedded; nothing to destruct beyond the base, which holds nothing. */
ZelCncpProtocol *ZelCncpProtocolConstruct(ZelCncpProtocol *protocol, ZelAllocator *allocator);
const ZelTesmoProtocolMessageOps *ZelCncpProtocolGetOperations(void);

/* The opening tag of a packet from srcUri to dstUri into header (the conference control
   namespace as default namespace, version 2), its closing tag into trailer. NULL or empty URIs
   are written empty. False when the packet or a text cannot be allocated. */
ZelBool ZelCncpProtocolMakeEnvelope(ZelTesmoProtocol *protocol, const char *srcUri, const char *dstUri, ZelString *header,
                                    ZelString *trailer);
const ZelXsdSchema *ZelCncpProtocolGetRootElements(ZelTesmoProtocol *protocol);
/* One complete received packet (a zero-terminated text); NULL when it is not a valid packet. */
ZelCncpPacket *ZelCncpProtocolParse(ZelTesmoProtocol *protocol, const char *text);
/* The packet's srcUri; "" when the attribute is empty; NULL for a NULL packet. */
const char *ZelCncpProtocolGetSourceUri(ZelTesmoProtocol *protocol, const ZelCncpPacket *packet);
/* Checks the version, tells the remote the URI it is known by and hands over every item. */
void ZelCncpProtocolProcessMessage(ZelTesmoProtocol *protocol, ZelRemoteEntity *remote, const ZelCncpPacket *packet);
void ZelCncpProtocolDestroyMessage(ZelTesmoProtocol *protocol, ZelCncpPacket *packet);

/* The adaptors: {operations, the request or response}; built on the stack around a message
   while the protocol stack holds it; they own nothing. */
typedef struct ZelCncpRequestMessage {
    ZelProtocolMessage base;
    ZelCncpRequest *request;
} ZelCncpRequestMessage;
typedef struct ZelCncpResponseMessage {
    ZelProtocolMessage base;
    ZelCncpResponse *response;
} ZelCncpResponseMessage;

ZelCncpRequestMessage *ZelCncpRequestMessageConstruct(ZelCncpRequestMessage *message, ZelCncpRequest *request);
ZelCncpResponseMessage *ZelCncpResponseMessageConstruct(ZelCncpResponseMessage *message, ZelCncpResponse *response);
/* The element "request" / "response", compact, no prefix and no declaration of its own (it
   inherits the packet's default namespace), appended to out. */
ZelBool ZelCncpRequestMessageEncode(ZelCncpRequestMessage *message, ZelString *out);
ZelBool ZelCncpResponseMessageEncode(ZelCncpResponseMessage *message, ZelString *out);
void ZelCncpRequestMessageSetTransactionId(ZelCncpRequestMessage *message, ZelUint32 id);
void ZelCncpResponseMessageSetTransactionId(ZelCncpResponseMessage *message, ZelUint32 id);
ZelUint32 ZelCncpRequestMessageGetTransactionId(const ZelCncpRequestMessage *message);
ZelUint32 ZelCncpResponseMessageGetTransactionId(const ZelCncpResponseMessage *message);
/* The request or response of a received message handed on by the protocol stack. */
const ZelCncpRequest *ZelCncpRequestMessageGet(const void *message);
const ZelCncpResponse *ZelCncpResponseMessageGet(const void *message);

/* The engine's module pair, counted: the first Initialize brings up the utilities, the system
   layer, the conference control schema, the signalling data model and the protocol stack
   module, then registers "ZelCncpServerMember" and "ZelCncpServerSubscriber" (once: a category
   already registered keeps its number); the last Uninitialize undoes it in reverse. */
ZelBool ZelCncpPlugInInitialize(void);
void ZelCncpPlugInUninitialize(void);
ZelInt ZelCncpPlugInGetServerMemberLogCategory(void);
ZelInt ZelCncpPlugInGetServerSubscriberLogCategory(void);

#ifdef __cplusplus
}
#endif

#endif
