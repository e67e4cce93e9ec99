// ZelCsTlsTransport: TLS over a base stream transport (TCP, or a tunnel), as a transport plug-in
// like any other. Every TLS socket owns a base socket and every TLS connection a base connection;
// the transport is the receiver of its base sockets, runs the bytes through an OpenSSL engine
// over two memory buffers (OpenSSL never touches a socket) and passes decrypted bytes, finished
// handshakes, accepted connections and closures on to the user of the TLS socket.
//
// TLS settings ride on the transport's addresses (ZelCsTlsAddressData): certificate, key and its
// password, certificate authorities, verification choices, the host name for server name
// indication and host-name verification, a cipher list and a pre-shared key with identity and
// hint. A socket takes a snapshot of them when it is created.
#ifndef ZEL_CONFERENCESERVER_TLS_CS_TLS_TRANSPORT_H
#define ZEL_CONFERENCESERVER_TLS_CS_TLS_TRANSPORT_H

#include "ConferenceServer/ZelCsUserCalls.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelCondition.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ssl_ctx_st ZelCsTlsSslContext;
typedef struct ssl_st ZelCsTlsSsl;
typedef struct bio_st ZelCsTlsBio;
typedef struct evp_pkey_st ZelCsTlsDhParameters;
typedef struct x509_st ZelCsTlsCertificate;

/* ---- Status codes (0 means none) ---- */
#define ZEL_CSTLS_STATUS_StringOrMutexFailed 0x04000001
#define ZEL_CSTLS_STATUS_AllocationFailed 0x04000002
#define ZEL_CSTLS_STATUS_SemaphoreFailed 0x04000003
#define ZEL_CSTLS_STATUS_ForeignAddress 0x04000004
#define ZEL_CSTLS_STATUS_SendFailed 0x04000005
#define ZEL_CSTLS_STATUS_ClosedByPeer 0x04000006
#define ZEL_CSTLS_STATUS_HandshakeFailed 0x04000007
#define ZEL_CSTLS_STATUS_ReadFailed 0x04000008
#define ZEL_CSTLS_STATUS_HostNameMismatch 0x04000009
#define ZEL_CSTLS_STATUS_ContextFailed 0x0400000a
#define ZEL_CSTLS_STATUS_SslFailed 0x0400000b
#define ZEL_CSTLS_STATUS_ExDataFailed 0x0400000c
#define ZEL_CSTLS_STATUS_BioFailed 0x0400000d
#define ZEL_CSTLS_STATUS_BioWriteFailed 0x0400000e
#define ZEL_CSTLS_STATUS_NoCipher 0x0400000f
#define ZEL_CSTLS_STATUS_PskHintFailed 0x04000010
#define ZEL_CSTLS_STATUS_AuthorityLoadFailed 0x04000011
#define ZEL_CSTLS_STATUS_AuthorityMissing 0x04000012
#define ZEL_CSTLS_STATUS_CertificateLoadFailed 0x04000013
#define ZEL_CSTLS_STATUS_PrivateKeyLoadFailed 0x04000014
#define ZEL_CSTLS_STATUS_RenegotiationRefused 0x04000015

/* Half-open incoming connections: checked every 5 s, expired at 10 s of age. */
#define ZEL_CSTLS_ACCEPT_CHECK_INTERVAL ((ZelTime)5000000000)
#define ZEL_CSTLS_ACCEPT_EXPIRY ((ZelTime)10000000000)
/* Decrypted bytes are delivered in pieces of at most this many bytes. */
#define ZEL_CSTLS_READ_PIECE 2048

typedef struct ZelCsTlsConnection ZelCsTlsConnection;

typedef struct ZelCsTlsAddressData {
    ZelTransportAddress innerAddress; /* of the base transport */
    ZelString certificate;            /* file of the own PEM chain; empty: none */
    ZelString privateKey;             /* file of the PEM key */
    ZelString privateKeyPassword;
    ZelString authorityString;        /* PEM text of authority certificates */
    ZelString authorityList;          /* file of PEM authority certificates */
    ZelBool requireClientCertificate;
    ZelBool verifyServerCertificate;
    ZelBool verifyHostName;
    ZelBool tls12Only;                /* kept and copied; every connection is TLS 1.2 or later anyway */
    ZelString hostName;               /* host part of the address text */
    ZelString cipherList;             /* empty: the default list */
    ZelDataBuffer preSharedKey;       /* decoded key bytes; length 0: none */
    ZelString pskIdentity;
    ZelString pskHint;
    ZelAllocator *allocator;
    ZelBool startTls; /* a connection to this address stays plain until SetSecure(true) */
} ZelCsTlsAddressData;

/* An incoming connection whose handshake has not finished; newest at the front. */
typedef struct ZelCsTlsAcceptEntry {
    struct ZelCsTlsAcceptEntry *newer;
    struct ZelCsTlsAcceptEntry *older;
    ZelCsTlsConnection *connection;
} ZelCsTlsAcceptEntry;

typedef struct ZelCsTlsTransport {
    const ZelTransportPlugIn *plugIn; /* &transportPlugIn */
    ZelTransportPlugIn transportPlugIn;
    ZelTransportSocketPlugIn socketPlugIn;
    ZelTransportConnectionPlugIn connectionPlugIn;
    ZelTransportReceiverPlugIn receiverPlugIn; /* given to the base sockets */
    ZelString addressType;                      /* "TLS" unless given */
    ZelString plugInName;                       /* "ZelCsTls/<base name>" */
    ZelTransport *baseTransport;
    ZelCsTlsDhParameters *dhParameters;
    ZelCsTlsAcceptEntry *acceptNewest;
    ZelCsTlsAcceptEntry *acceptOldest;
    ZelMutex mutex; /* recursive; guards the accept list and destructing */
    ZelTimerManager *timerManager; /* may be NULL */
    ZelTimer cleanupTimer;         /* constructed only with a timer manager */
    ZelBool destructing;
    ZelAllocator *allocator;
} ZelCsTlsTransport;

typedef struct ZelCsTlsSocket {
    ZelTransportSocket head;
    ZelTransportSocket *baseSocket;
    const ZelTransportReceiverPlugIn *receiver; /* its address is the receiver of the base socket */
    ZelCsTlsTransport *transport;
    ZelCsTlsSslContext *context;
    ZelBool requireClientCertificate;
    ZelBool verifyServerCertificate;
    ZelBool verifyHostName;
    ZelString cipherList;
    ZelDataBuffer preSharedKey;
    ZelString pskIdentity;
    ZelString pskHint;
    ZelUint32 teardownsLeft; /* connections destroyed while another thread was inside their callback (atomic) */
    ZelCsUserCalls userCalls; /* the receiver given to start, and the calls to it in progress */
} ZelCsTlsSocket;

/* A message waiting to be encrypted. */
typedef struct ZelCsTlsQueuedMessage {
    struct ZelCsTlsQueuedMessage *next;
    ZelDataBuffer bytes;
} ZelCsTlsQueuedMessage;

typedef enum ZelCsTlsConnectionState {
    ZEL_CSTLS_CONNECTIONSTATE_Opening = 0,
    ZEL_CSTLS_CONNECTIONSTATE_Connecting = 1,
    ZEL_CSTLS_CONNECTIONSTATE_Accepting = 2,
    ZEL_CSTLS_CONNECTIONSTATE_Established = 3,
    ZEL_CSTLS_CONNECTIONSTATE_Closed = 4,
} ZelCsTlsConnectionState;

struct ZelCsTlsConnection {
    const ZelTransportConnectionPlugIn *plugIn;
    ZelCsTlsTransport *transport;
    ZelCsTlsSocket *socket;
    ZelTransportConnection *baseConnection; /* NULL until made; cleared when the base disposes of it */
    ZelBool verifyHostName;
    ZelString hostName;
    ZelTime creationTime;
    void *userData;
    ZelAllocator *allocator;
    ZelMutex mutex; /* recursive; guards every member */
    ZelInt32 state; /* ZelCsTlsConnectionState */
    ZelCsTlsSsl *ssl;
    ZelCsTlsBio *readBio;
    ZelCsTlsBio *writeBio;
    ZelBool initialNegotiation;
    ZelBool renegotiationRefused;
    ZelBool destroyed;
    ZelBool *callbackMarker; /* the flag of the thread inside a callback to the user */
    ZelThreadId callbackThread; /* that thread, while the marker is set */
    ZelCondition callbackLeft;  /* on the mutex: a destruction from another thread waits for the callback */
    ZelBool teardownLeft;       /* destroyed by a thread that could not wait: the callback's thread finishes it */
    ZelCsTlsQueuedMessage *queueFront;
    ZelCsTlsQueuedMessage *queueBack;
    ZelCsTlsAcceptEntry *acceptEntry;
    ZelBool plain;     /* bytes pass unencrypted: connected for STARTTLS, not yet upgraded */
    ZelBool upgrading; /* the handshake that SetSecure(true) started is running */
    ZelBool baseCompletedAtOnce; /* the base connect completed inside CreateConnection: its repeated success report is no news */
};

/* ---- Module ---- */
ZelBool ZelCsTlsInitialize(void);
void ZelCsTlsUninitialize(void);
ZelInt ZelCsTlsGetLogCategory(void);

/* ---- Transport ---- */
/* addressType NULL gives "TLS"; timerManager NULL: half-open incoming connections never expire.
   NULL (nothing left behind) for a NULL transport, base or allocator, or when a part fails. */
ZelCsTlsTransport *ZelCsTlsTransportConstruct(ZelCsTlsTransport *transport, const char *addressType,
                                              ZelTransport *baseTransport, ZelTimerManager *timerManager,
                                              ZelAllocator *allocator);
/* Sockets are destroyed first. */
void ZelCsTlsTransportDestruct(ZelCsTlsTransport *transport);
ZelTransport *ZelCsTlsTransportGetTransport(ZelCsTlsTransport *transport);

/* ---- Address settings (nothing for an address that is not a TLS address) ---- */
ZelBool ZelCsTlsTransportAddressSetTlsInfo(ZelTransportAddress *address, const ZelString *certificate,
                                           const ZelString *privateKey, const ZelString *privateKeyPassword,
                                           const ZelString *authorityList, const ZelString *authorityString,
                                           ZelBool requireClientCertificate, ZelBool verifyServerCertificate);
void ZelCsTlsTransportAddressSetTls12Only(ZelTransportAddress *address, ZelBool tls12Only);
/* Switches host-name verification on. */
void ZelCsTlsTransportAddressSetTlsFlag(ZelTransportAddress *address);
/* Connections to this address start plain and turn to TLS when the user calls the connection's
   SetSecure(true) (STARTTLS); the certificate is then verified against `hostName` (the domain
   the protocol asked for, RFC 6125) whatever the address text says. */
ZelBool ZelCsTlsTransportAddressSetStartTls(ZelTransportAddress *address, const char *hostName);
ZelBool ZelCsTlsTransportAddressSetTlsCipherList(ZelTransportAddress *address, const ZelString *cipherList);
/* The key in standard Base64; with a key the identity is given too. */
ZelBool ZelCsTlsTransportAddressSetTlsPreSharedKey(ZelTransportAddress *address, const ZelString *preSharedKey,
                                                   const ZelString *identity, const ZelString *hint);
/* The TLS data of a TLS address, or NULL. */
ZelCsTlsAddressData *ZelCsTlsTransportAddressGetData(const ZelTransportAddress *address);
/* The host part of an address text ("[::1]:443" gives "[::1]"): its length. */
ZelSizeT ZelCsTlsAddressHostLength(const char *text, ZelSizeT length);

/* ---- Peer certificate ---- */
/* The peer's certificate once the connection has left opening (the caller frees it), or NULL;
   *verifyResult (when given) gets the chain's verification result, 0 being success. */
ZelCsTlsCertificate *ZelCsTlsTransportConnectionGetPeerCertificate(ZelTransportConnection *connection,
                                                                   ZelInt32 *verifyResult);

/* ---- Internals shared by the transport's files ---- */
ZelCsTlsAddressData *ZelCsTlsTransportAddressCreate(ZelCsTlsTransport *transport, ZelTransportAddress *address,
                                                    const ZelTransportAddress *innerAddress, ZelAllocator *allocator);
ZelTransportAddress *ZelCsTlsTransportConstructAddress(ZelTransport *t, ZelTransportAddress *address);
ZelTransportAddress *ZelCsTlsTransportConstructAddressFromIpAddress(ZelTransport *t, ZelTransportAddress *address,
                                                                   const ZelSocketAddress *ipAddress);
ZelTransportAddress *ZelCsTlsTransportConstructAddressFromString(ZelTransport *t, ZelTransportAddress *address,
                                                                const char *text, ZelSizeT length);
ZelBool ZelCsTlsTransportCopyAddressPlugInData(ZelTransport *t, ZelTransportAddress *destination,
                                               const ZelTransportAddress *source, void *sourceData);
void ZelCsTlsTransportDestructAddressPlugInData(ZelTransport *t, ZelTransportAddress *address, void *data);
void ZelCsTlsTransportGetAddressString(ZelTransport *t, const ZelTransportAddress *address, char *text, ZelSizeT size);
ZelBool ZelCsTlsTransportIsTls(const ZelTransport *t);
/* Recursive mutex of the connection, taken and released by the certificate retrieval. */
ZelBool ZelCsTlsTransportIsTlsConnection(const ZelTransportConnection *connection);

#ifdef __cplusplus
}
#endif

#endif
