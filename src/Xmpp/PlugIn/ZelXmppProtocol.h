// ZelXmppProtocol: the XMPP protocol on the protocol stack. The message operations adapt one IQ
// to the stack's transactions: a request carries its transaction number as the IQ "id", a
// response is matched to its request by that number.
#ifndef ZEL_XMPP_PLUGIN_XMPP_PROTOCOL_H
#define ZEL_XMPP_PLUGIN_XMPP_PROTOCOL_H

#include "ProtocolStack/ZelRemoteEntity.h"
#include "ProtocolStack/ZelTransaction.h"
#include "Xsd/ZelXmppStanzasXsd.h"

/* An IQ this system sends or answers as a request: its id is the transaction number. */
typedef struct ZelXmppRequestOps {
    ZelProtocolMessage base;
    ZelXmppIq *iq;
    ZelTransactionId id;
} ZelXmppRequestOps;

/* An IQ received as a response: it keeps the id of the request it answers. */
typedef struct ZelXmppResponseOps {
    ZelProtocolMessage base;
    ZelXmppIq *iq;
} ZelXmppResponseOps;

ZelXmppRequestOps *ZelXmppRequestOpsConstruct(ZelXmppRequestOps *ops, ZelXmppIq *iq);
ZelXmppResponseOps *ZelXmppResponseOpsConstruct(ZelXmppResponseOps *ops, ZelXmppIq *iq);

/* The transaction number an IQ "id" stands for: its leading decimal digits; 0 (no transaction)
   without any, or when they exceed 32 bits. */
ZelTransactionId ZelXmppIqIdToTransaction(const ZelString *id);

#endif
