// ZelXmppSignalingStack: the XMPP plug-in on the signalling core's protocol stack. It owns the
// stack and the XMPP protocol object, makes the remote entity of a server connection ("TLS",
// plain until STARTTLS, or "WS" for a websocket), listens on configured addresses, numbers the
// requests it receives, and turns every received IQ request into a prepared response that the
// signalling connection's stanza handler fills. CNCP conference control travels inside IQs:
// received "commands" go to the stack's CNCP manager, and CNCP dialogs send theirs to a peer
// through a ZelXmppCncpTransport.
#ifndef ZEL_XMPP_PLUGIN_XMPP_SIGNALING_STACK_H
#define ZEL_XMPP_PLUGIN_XMPP_SIGNALING_STACK_H

#include <atomic>

#include "Os/ZelMutex.h"
#include "Os/ZelTimer.h"
#include "ProtocolStack/ZelProtocolStack.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Utils/ZelUri.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xsd/ZelXmppStanzasXsd.h"

typedef struct ZelXmppSignalingConnection ZelXmppSignalingConnection;
typedef struct ZelXmppCncpTransport ZelXmppCncpTransport;

/* (adapter, replies or NULL, transaction, failed, data): replies of a non-error answer; none and
   not failed for an answer without them; none and failed for an error or a time-out. */
typedef void (*ZelXmppCncpTransportCallback)(ZelXmppCncpTransport *adapter, const ZelCncpReplies *replies,
                                             ZelTransaction *transaction, ZelBool failed, void *data);
typedef struct ZelXmppCncpTransportOps {
    const ZelString *(*GetLocalAddress)(ZelXmppCncpTransport *adapter);
    const ZelString *(*GetRemoteAddress)(ZelXmppCncpTransport *adapter);
    ZelInt (*GetFlags)(ZelXmppCncpTransport *adapter); /* always 0 */
    ZelTransaction *(*Send)(ZelXmppCncpTransport *adapter, const ZelCncpCommands *commands, ZelXmppCncpTransportCallback callback,
                            void *data);
} ZelXmppCncpTransportOps;

/* One CNCP peer seen through the signalling connection; reference-counted. */
struct ZelXmppCncpTransport {
    std::atomic<ZelInt> refs;
    void (*destroy)(ZelXmppCncpTransport *adapter);
    const ZelXmppCncpTransportOps *ops;
    ZelString peerJid;
    ZelString ownJid; /* the connection's own JID when the adapter was made */
    ZelXmppSignalingConnection *connection;
    ZelAllocator *allocator;
};

/* The CNCP dialog registry as the stack sees it: ProcessCommands answers received commands
   (commands may be NULL) with replies constructed into `replies` (true), or refuses them (false,
   nothing constructed). The registry fills this table; until it is set the stack refuses every
   received command. */
typedef struct ZelXmppCncpManager {
    ZelBool (*ProcessCommands)(void *data, ZelXmppCncpTransport *adapter, const ZelCncpCommands *commands, ZelCncpReplies *replies);
    void *data;
} ZelXmppCncpManager;

struct ZelXmppSignalingStack {
    ZelMutex mutex;  /* recursive; guards the request sequence */
    ZelMutex mutex2; /* recursive */
    ZelXmppProtocol protocol;
    ZelProtocolStack stack;
    ZelProtocolStackParams streamParams;   /* reliable transports */
    ZelProtocolStackParams datagramParams; /* the others */
    ZelUint32 requestSequence;             /* the next received request's number, from 1 */
    ZelTransportAddress tlsLocal;          /* the "TLS" socket's local address: its trust serves host-meta requests */
    ZelBool hasTlsLocal;
    const ZelXmppCncpManager *cncpManager; /* NULL until the CNCP registry is attached */
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
};

/* NULL, everything given back, on failure. */
ZelXmppSignalingStack *ZelXmppSignalingStackConstruct(ZelXmppSignalingStack *stack, ZelTimerManager *timerManager,
                                                      ZelAllocator *allocator);
void ZelXmppSignalingStackDestruct(ZelXmppSignalingStack *stack);
ZelBool ZelXmppSignalingStackStart(ZelXmppSignalingStack *stack);
void ZelXmppSignalingStackStop(ZelXmppSignalingStack *stack);
/* Registers a transport with the stack and opens its socket on the local address (which carries
   the transport's settings, such as the certificate authorities of "TLS"); only while stopped.
   The socket only dials out: it never listens, whatever the address. False (logged) when the
   socket cannot be opened. */
ZelBool ZelXmppSignalingStackAddTransport(ZelXmppSignalingStack *stack, ZelTransport *plugIn, const ZelTransportAddress *local);
/* A socket accepting streams on the address named by the URI (logged either way). */
ZelBool ZelXmppSignalingStackAddListener(ZelXmppSignalingStack *stack, const ZelUri *uri, const ZelTransportAddress *listen);
/* A new remote with one reference for the caller, named by 16 random hex digits, or NULL. Without
   an address: for "ws"/"wss" the URI's text, otherwise "host:port" (defaultPort when the URI has
   none). */
ZelRemoteEntity *ZelXmppSignalingStackGetRemote(ZelXmppSignalingStack *stack, const ZelUri *uri, const ZelTransportAddress *address,
                                                ZelUint16 defaultPort);
/* The next received request's number (1, 2, 3 ... across all connections). */
ZelUint32 ZelXmppSignalingStackNextSequence(ZelXmppSignalingStack *stack);

/* The CNCP registry that received commands go to (NULL detaches it); the table must outlive the
   stack's streams. */
void ZelXmppSignalingStackSetCncpManager(ZelXmppSignalingStack *stack, const ZelXmppCncpManager *manager);
const ZelXmppCncpManager *ZelXmppSignalingStackGetCncpManager(ZelXmppSignalingStack *stack);
/* Answers a received CNCP "commands" IQ into the prepared response: replies, or a "bad-request"
   error of type "modify" when the sender is unnamed or the registry refuses the commands. */
void ZelXmppSignalingStackProcessCommands(ZelXmppSignalingStack *stack, ZelXmppSignalingConnection *connection,
                                          const ZelXmppIq *request, ZelXmppIq *response);

/* An adapter for the peer with one reference, or NULL. */
ZelXmppCncpTransport *ZelXmppCncpTransportConstruct(ZelXmppSignalingConnection *connection, const ZelString *peerJid);
void ZelXmppCncpTransportAddReference(ZelXmppCncpTransport *adapter);
void ZelXmppCncpTransportRemoveReference(ZelXmppCncpTransport *adapter);
/* Sends the commands to the peer in an IQ "set"; the transaction, or NULL (no callback) on failure. */
ZelTransaction *ZelXmppCncpTransportSend(ZelXmppCncpTransport *adapter, const ZelCncpCommands *commands,
                                         ZelXmppCncpTransportCallback callback, void *data);

/* The request handler of the protocol stack (a received IQ "get" or "set"). */
void ZelXmppSignalingStackOnRequest(ZelProtocolStack *protocolStack, ZelRemoteEntity *remote, ZelTransaction *transaction,
                                    void *message, void *data);

#endif
