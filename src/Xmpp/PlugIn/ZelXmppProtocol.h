// ZelXmppProtocol: the XMPP protocol on the protocol stack. The message operations adapt one IQ
// to the stack's transactions: a request carries its transaction number as the IQ "id", a
// response is matched to its request by that number.
#ifndef ZEL_XMPP_PLUGIN_XMPP_PROTOCOL_H
#define ZEL_XMPP_PLUGIN_XMPP_PROTOCOL_H

#include "ProtocolStack/ZelRemoteEntity.h"
#include "ProtocolStack/ZelTransaction.h"
#include "Xmpp/PlugIn/ZelXmppProtocolStream.h"
#include "Xsd/ZelXmppStanzasXsd.h"

typedef struct ZelXmppSignalingStack ZelXmppSignalingStack;

/* Bytes of the key that makes sent IQ ids unpredictable. */
#define ZEL_XMPPPROTOCOL_ID_KEY_SIZE 20

/* An IQ this system sends or answers as a request: its id is the transaction number. With an
   id key (requests this system sends), the number is followed by "-" and a tag keyed on the
   number and the IQ's "to", so that a peer can neither guess an id nor answer for another. */
typedef struct ZelXmppRequestOps {
    ZelProtocolMessage base;
    ZelXmppIq *iq;
    ZelTransactionId id;
    const ZelUint8 *idKey; /* NULL: the bare number */
    ZelBool component;     /* written in "jabber:component:accept" (a component stream) */
} ZelXmppRequestOps;

/* An IQ received as a response: it keeps the id of the request it answers. */
typedef struct ZelXmppResponseOps {
    ZelProtocolMessage base;
    ZelXmppIq *iq;
    ZelBool component; /* as in ZelXmppRequestOps */
} ZelXmppResponseOps;

ZelXmppRequestOps *ZelXmppRequestOpsConstruct(ZelXmppRequestOps *ops, ZelXmppIq *iq);
ZelXmppResponseOps *ZelXmppResponseOpsConstruct(ZelXmppResponseOps *ops, ZelXmppIq *iq);

/* The transaction number an IQ "id" stands for: its leading decimal digits; 0 (no transaction)
   without any, or when they exceed 32 bits. */
ZelTransactionId ZelXmppIqIdToTransaction(const ZelString *id);
/* Whether an IQ id carries the tag that a request with that number sent to `to` got. */
ZelBool ZelXmppIqIdMatches(const ZelString *id, const ZelUint8 *idKey, const char *to);

/* The protocol object of the signalling stack's protocol stack: streams only, no envelope. */
typedef struct ZelXmppProtocol {
    ZelProtocolStackProtocol base;
    ZelXmppSignalingStack *owner;
    ZelAllocator *allocator;
} ZelXmppProtocol;

/* One stream connection of the stack: the stream processor, fed by the stack, whose units go to
   the signalling connection of the connection's remote. */
typedef struct ZelXmppStackStream {
    ZelProtocolStackStream base;
    ZelXmppProtocolStream processor;
    ZelStackConnection *connection;
    ZelRemoteEntity *remote; /* outbound streams: the remote the stream was opened for */
    ZelXmppProtocol *protocol;
    ZelAllocator *allocator;
} ZelXmppStackStream;

ZelXmppProtocol *ZelXmppProtocolConstruct(ZelXmppProtocol *protocol, ZelXmppSignalingStack *owner, ZelAllocator *allocator);
/* The protocol operations (also reachable through protocol->base.ops). */
void ZelXmppProtocolProcessPacket(ZelProtocolStackProtocol *protocol, const char *text, ZelUint length, ZelProtocolStack *stack,
                                  ZelTransport *plugIn, const ZelTransportAddress *address, void *tunnelData);
ZelProtocolStackStream *ZelXmppProtocolCreateStream(ZelProtocolStackProtocol *protocol, ZelStackConnection *connection,
                                                    ZelRemoteEntity *remote);
ZelBool ZelXmppProtocolBuildEnvelope(ZelProtocolStackProtocol *protocol, const char *sourceUri, const char *destinationUri,
                                     ZelString *header, ZelString *trailer);

/* The module of the plug-in: the modules it stands on, then the "ZelJingleSession" category. */
ZelBool ZelXmppInitialize(void);
void ZelXmppUninitialize(void);
ZelInt ZelXmppGetJingleSessionLogCategory(void);

#endif
