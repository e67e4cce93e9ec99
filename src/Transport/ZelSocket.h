// ZelSocket: the thin wrapper of a platform socket handle that every transport, the socket
// engine's wake-up pair and the asynchronous sender go through. Every failure of a platform call
// becomes one ZelSocketStatus with a fixed text; interrupted calls are repeated here and never
// reach the caller. No operation locks anything; a socket is used by one thread at a time.
#ifndef ZEL_TRANSPORT_SOCKET_H
#define ZEL_TRANSPORT_SOCKET_H

#include "Transport/ZelSocketAddress.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct iovec;

typedef struct ZelSocket {
    ZelInt32 handle;     /* platform handle; -1 when none */
    ZelInt32 family;     /* 2 IPv4, 10 IPv6, 1 for the local socket pair */
    ZelInt32 precedence; /* the last precedence set, -1 when none was set */
} ZelSocket;

typedef enum ZelSocketStatus {
    ZEL_SOCKETSTATUS_Ok = 0,
    ZEL_SOCKETSTATUS_NotInitialized = 1,
    ZEL_SOCKETSTATUS_FamilyNotSupported = 2,
    ZEL_SOCKETSTATUS_SocketTypeNotSupported = 3,
    ZEL_SOCKETSTATUS_ProtocolNotSupported = 4,
    ZEL_SOCKETSTATUS_AddressInUse = 5,
    ZEL_SOCKETSTATUS_AddressNotAvailable = 6,
    ZEL_SOCKETSTATUS_WouldBlock = 7,
    ZEL_SOCKETSTATUS_InProgress = 8,
    ZEL_SOCKETSTATUS_NetworkDown = 9,
    ZEL_SOCKETSTATUS_NetworkUnreachable = 10,
    ZEL_SOCKETSTATUS_HostDown = 11,
    ZEL_SOCKETSTATUS_HostUnreachable = 12,
    ZEL_SOCKETSTATUS_ConnectionTimedOut = 13,
    ZEL_SOCKETSTATUS_ConnectionRefused = 14,
    ZEL_SOCKETSTATUS_NotConnected = 15,
    ZEL_SOCKETSTATUS_InvalidSocket = 16,
    ZEL_SOCKETSTATUS_SocketShutDown = 17,
    ZEL_SOCKETSTATUS_MessageTooBig = 18,
    ZEL_SOCKETSTATUS_ConnectionReset = 19,
    ZEL_SOCKETSTATUS_ConnectionAborted = 20,
    ZEL_SOCKETSTATUS_NotEnoughMemory = 21,
    ZEL_SOCKETSTATUS_Interrupted = 22,
    ZEL_SOCKETSTATUS_NoBufferSpace = 23,
    ZEL_SOCKETSTATUS_PermissionDenied = 24,
    ZEL_SOCKETSTATUS_TooManyOpenSockets = 25,
    ZEL_SOCKETSTATUS_NoSuchSocket = 26,
    ZEL_SOCKETSTATUS_ProtocolOptionNotSupported = 27,
    ZEL_SOCKETSTATUS_Miscellaneous = 28,
    /* Not a status: widens the type to 32 bits, since the websocket transport reports the HTTP
       status of a refused handshake (404, 500 ...) through it. */
    ZEL_SOCKETSTATUS_Range_ = 0x7fffffff,
} ZelSocketStatus;

/* The socket module's pair in the transport module's table; nothing to set up. */
ZelBool ZelSocketInitialize(void);
void ZelSocketUninitialize(void);

ZelSocket *ZelSocketConstructInternal(ZelSocket *s, ZelInt32 family, ZelInt32 type, ZelInt32 protocol);
ZelSocket *ZelSocketConstruct(ZelSocket *s, ZelInt32 family, ZelInt32 type, ZelInt32 protocol);
void ZelSocketClose(ZelSocket *s);
/* A connected pair of local stream sockets. */
ZelSocketStatus ZelSocketPairConstruct(ZelSocket pair[2]);

ZelSocketStatus ZelSocketBind(ZelSocket *s, const ZelSocketAddress *address);
ZelSocketStatus ZelSocketGetLocalAddress(const ZelSocket *s, ZelSocketAddress *address);
ZelSocketStatus ZelSocketShutdown(ZelSocket *s, ZelInt32 how);
ZelSocketStatus ZelSocketSetSendBufferSize(ZelSocket *s, ZelInt32 size);
ZelSocketStatus ZelSocketSetReceiveBufferSize(ZelSocket *s, ZelInt32 size);
ZelSocketStatus ZelSocketGetSendBufferSize(const ZelSocket *s, ZelInt32 *size);
ZelSocketStatus ZelSocketGetReceiveBufferSize(const ZelSocket *s, ZelInt32 *size);
/* IPv4 sockets: type of service (precedence & 0x3F) << 2; other families give 2. The value is
   cached either way, and setting the cached value again makes no platform call. */
ZelSocketStatus ZelSocketSetPrecedence(ZelSocket *s, ZelInt32 precedence);
/* The raw IPv4 type-of-service byte as the platform reports it. */
ZelSocketStatus ZelSocketGetPrecedence(const ZelSocket *s, ZelInt32 *value);
ZelSocketStatus ZelSocketSetNonBlocking(ZelSocket *s);
ZelSocketStatus ZelSocketSetNoDelay(ZelSocket *s, ZelBool noDelay);
/* Reads and clears the pending error (after a non-blocking connect). */
ZelSocketStatus ZelSocketGetPendingError(ZelSocket *s);
/* Always TRUE / accepts anything: the TCP connection's flag has no socket-level meaning. */
ZelSocketStatus ZelSocketGetFlag(const ZelSocket *s, ZelBool *flag);
ZelSocketStatus ZelSocketSetFlag(ZelSocket *s, ZelBool flag);
/* The calling thread's current platform error number as a status. */
ZelSocketStatus ZelSocketErrorCodeToStatus(void);
/* The status of a platform error number (0 is OK). */
ZelSocketStatus ZelSocketErrorNumberToStatus_(int error);
const char *ZelSocketStatusGetString(ZelSocketStatus status);

/* Datagrams. The flags are accepted and not used. */
ZelSocketStatus ZelSocketSendTo(ZelSocket *s, const void *data, ZelUint length, ZelUint flags, ZelUint *sent,
                                const ZelSocketAddress *destination);
ZelSocketStatus ZelSocketSendMsg(ZelSocket *s, const struct iovec *buffers, ZelUint count, ZelUint flags, ZelUint *sent,
                                 const ZelSocketAddress *destination);

/* Streams. */
ZelSocket *ZelSocketTcpConstruct(ZelSocket *s, ZelInt32 family);
ZelSocket *ZelSocketTcpConstructBound(ZelSocket *s, const ZelSocketAddress *local);
ZelSocket *ZelSocketTcpConstructListening(ZelSocket *s, const ZelSocketAddress *local, ZelBool reuseAddress);
ZelSocket *ZelSocketAccept(ZelSocket *newSocket, ZelSocket *listening, ZelSocketAddress *remote, ZelSocketStatus *status);
ZelSocketStatus ZelSocketConnect(ZelSocket *s, const ZelSocketAddress *remote);
ZelSocketStatus ZelSocketRecv(ZelSocket *s, void *buffer, ZelUint size, ZelUint flags, ZelUint *received);
ZelSocketStatus ZelSocketSend(ZelSocket *s, const void *data, ZelUint length, ZelUint flags, ZelUint *sent);

#ifdef __cplusplus
}
#endif

#endif
