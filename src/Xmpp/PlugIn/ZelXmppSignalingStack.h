// ZelXmppSignalingStack: the XMPP plug-in on the signalling core's protocol stack. It owns the
// stack and the XMPP protocol object, makes the remote entity of a server connection ("TLS",
// plain until STARTTLS, or "WS" for a websocket), listens on configured addresses, numbers the
// requests it receives, and turns every received IQ request into a prepared response that the
// signalling connection's stanza handler fills.
#ifndef ZEL_XMPP_PLUGIN_XMPP_SIGNALING_STACK_H
#define ZEL_XMPP_PLUGIN_XMPP_SIGNALING_STACK_H

#include "Os/ZelMutex.h"
#include "Os/ZelTimer.h"
#include "ProtocolStack/ZelProtocolStack.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Utils/ZelUri.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"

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
   False (logged) when the socket cannot be opened. */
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

/* The request handler of the protocol stack (a received IQ "get" or "set"). */
void ZelXmppSignalingStackOnRequest(ZelProtocolStack *protocolStack, ZelRemoteEntity *remote, ZelTransaction *transaction,
                                    void *message, void *data);

#endif
