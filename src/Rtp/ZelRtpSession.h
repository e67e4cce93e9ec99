// ZelRtpSession: the RTP and RTCP of one media connection. It owns the transport both travel on
// (either an ICE media stream of two components, 1 for RTP and 2 for RTCP, or sockets and
// connections of its own: one port when RTP and RTCP are multiplexed, else an RTP and an RTCP
// port; over a stream transport every packet carries a 16-bit length prefix), the
// RTCP session as its first member (so the RTCP operations take the RTP session itself), an
// optional SRTP context from a crypto plug-in, and two payload-type -> clock-rate maps. Received
// datagrams and stream data are classified as RTP or RTCP, unprotected, parsed and handed to the
// RTCP session and to the owner. Every operation and callback runs under one recursive mutex.
#ifndef ZEL_RTP_RTP_SESSION_H
#define ZEL_RTP_RTP_SESSION_H

#include <sys/uio.h>

#include "Ice/ZelIceMediaStream.h"
#include "MediaTransport/ZelConnection.h"
#include "RateShaper/ZelRateTracker.h"
#include "Rtp/ZelLatencyStats.h"
#include "Rtp/ZelRtcpSession.h"
#include "Transport/ZelRtpStreamFramer.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_UNORDERED_DECLARE(ZelUint8, ZelUint32)

/* ---- Crypto plug-in tables (filled by an SRTP plug-in) ------------------------------------ */

typedef struct ZelCryptoPlugIn ZelCryptoPlugIn;
typedef struct ZelCryptoSession ZelCryptoSession;

typedef struct ZelCryptoPlugInTable {
    void (*Release)(ZelCryptoPlugIn *plugIn); /* slot 0: the plug-in's own; the session never calls it */
    ZelCryptoSession *(*CreateSession)(ZelCryptoPlugIn *plugIn);
    void (*DestroySession)(ZelCryptoPlugIn *plugIn, ZelCryptoSession *session);
} ZelCryptoPlugInTable;

struct ZelCryptoPlugIn {
    const ZelCryptoPlugInTable *ops;
};

typedef struct ZelCryptoSessionTable {
    ZelBool (*SetLocalCryptoData)(ZelCryptoSession *session, const ZelSrtpParameters *keyMaterial,
                                  const ZelComponentEncryption *rtpCipher, const ZelComponentAuthentication *rtpAuthentication,
                                  const ZelComponentEncryption *rtcpCipher, const ZelComponentAuthentication *rtcpAuthentication);
    ZelBool (*SetRemoteCryptoData)(ZelCryptoSession *session, const ZelSrtpParameters *keyMaterial,
                                   const ZelComponentEncryption *rtpCipher, const ZelComponentAuthentication *rtpAuthentication,
                                   const ZelComponentEncryption *rtcpCipher, const ZelComponentAuthentication *rtcpAuthentication);
    ZelBool (*AddLocalSource)(ZelCryptoSession *session, ZelUint32 ssrc);
    ZelBool (*RemoveLocalSource)(ZelCryptoSession *session, ZelUint32 ssrc);
    ZelBool (*RemoveRemoteSource)(ZelCryptoSession *session, ZelUint32 ssrc);
    ZelBool (*EncryptRtp)(ZelCryptoSession *session, const struct iovec *buffers, ZelUint count, ZelDataBuffer *out,
                          ZelAllocator *allocator);
    ZelBool (*EncryptRtcp)(ZelCryptoSession *session, const ZelUint8 *packet, ZelUint length, ZelDataBuffer *out,
                           ZelAllocator *allocator);
    ZelBool (*DecryptRtp)(ZelCryptoSession *session, const ZelDataBuffer *packet, ZelDataBuffer *out, ZelAllocator *allocator);
    ZelBool (*DecryptRtcp)(ZelCryptoSession *session, const ZelDataBuffer *packet, ZelDataBuffer *out, ZelAllocator *allocator);
} ZelCryptoSessionTable;

struct ZelCryptoSession {
    const ZelCryptoSessionTable *ops;
};

/* ---- The session -------------------------------------------------------------------------- */

typedef struct ZelRtpSession ZelRtpSession;

typedef void (*ZelRtpSessionActivityCallback)(ZelRtpSession *session, const ZelSocketPacketInfo *transportInfo);
typedef void (*ZelRtpSessionRtpReceivedCallback)(ZelRtpSession *session, const ZelRtpHeader *header, const ZelDataBuffer *payload,
                                                 ZelBool rtcpResult, const ZelTransportAddress *source,
                                                 const ZelSocketPacketInfo *transportInfo);
typedef void (*ZelRtpSessionRtcpSubpacketCallback)(ZelRtpSession *session, ZelRtcpSubpacket *subpacket);
typedef void (*ZelRtpSessionSendErrorCallback)(ZelRtpSession *session, ZelSocketStatus status, ZelInt isRtcp, ZelInt one);
typedef void (*ZelRtpSessionStartCompleteCallback)(ZelRtpSession *session, const ZelIceMediaStreamInstance *instance,
                                                   ZelBool complete, ZelBool success);
typedef void (*ZelRtpSessionConnectCompleteCallback)(ZelRtpSession *session, ZelInt zero, ZelBool success);

/* Plain-socket transport state. */
typedef struct ZelRtpSessionNoIce {
    ZelTransport *transport;
    ZelTransportSocket *rtpSocket;
    ZelTransportSocket *rtcpSocket; /* NULL when RTP and RTCP share a port */
    ZelInt32 rtpSocketState;        /* 0 failed, 1 started, 2 pending */
    ZelInt32 rtcpSocketState;
    ZelTransportConnection *rtpConnection;
    ZelTransportConnection *rtcpConnection;
    ZelString *rtpReceiveBuffer; /* reassembly of stream data; also the connection's context */
    ZelString *rtcpReceiveBuffer;
    ZelRtpStreamFramer *rtpFramer; /* only when framed */
    ZelRtpStreamFramer *rtcpFramer;
    ZelTransportReceiver receiver; /* the sockets call back with the address of this field */
    ZelBool framed;
    ZelBool connected;
    ZelTransportAddress *peer; /* the RTP destination once set (TCP acceptance), separately allocated */
} ZelRtpSessionNoIce;

struct ZelRtpSession {
    ZelRtcpSession rtcp; /* first member */
    ZelMutex mutex;      /* recursive */
    ZelRtpHeader header; /* scratch for received RTP */
    ZelBool started;
    ZelBool useIce;
    ZelBool rtcpMux;
    ZelBool rtcpMuxInUse;
    union {
        ZelIceMediaStream ice; /* component 1 RTP, component 2 RTCP (absent when multiplexed) */
        ZelRtpSessionNoIce noIce;
    } u;
    ZelBool iceConnected;
    ZelRtpSessionActivityCallback onActivity;
    ZelRtpSessionRtpReceivedCallback onRtpReceived;
    ZelRtpSessionRtcpSubpacketCallback onRtcpSubpacketReceived;
    ZelRtpSessionSendErrorCallback onSendError;
    ZelRtpSessionStartCompleteCallback onStartComplete;
    ZelRtpSessionConnectCompleteCallback onConnectComplete;
    ZelLatencyStats latencyStats;
    ZelCryptoPlugIn *cryptoPlugIn;
    ZelCryptoSession *srtp;
    ZelConnection connection;
    ZelUnordered_ZelUint8__ZelUint32 sampleRateMap;
    ZelUnordered_ZelUint8__ZelUint32 remoteSampleRateMap;
    ZelRateTracker *rateTracker;
    ZelAllocator *allocator;
    void *userData;
};

/* NULL unless profile is 1 or 2 and listenerVersion is 1, and when anything cannot be made
   (everything done is undone in reverse). With an ICE session the transport is a media stream of
   that session on the local RTP addresses (the RTCP addresses are then unused). */
ZelRtpSession *ZelRtpSessionConstructFull(
    ZelRtpSession *session, ZelUint32 profile, ZelUint32 listenerVersion, ZelRtpSessionActivityCallback onActivity,
    ZelRtpSessionRtpReceivedCallback onRtpReceived, ZelRtpSessionRtcpSubpacketCallback onRtcpSubpacketReceived,
    ZelRtpSessionSendErrorCallback onSendError, ZelRtpSessionStartCompleteCallback onStartComplete,
    ZelRtpSessionConnectCompleteCallback onConnectComplete, ZelTimerManager *timerManager, ZelTime minRtcpInterval,
    ZelBool reducedSizeRtcp, ZelCryptoPlugIn *cryptoPlugIn, ZelUint64 sessionBandwidth,
    const ZelVector_ZelTransportAddress *localRtpAddresses, const ZelVector_ZelTransportAddress *localRtcpAddresses,
    ZelIceMultimediaSession *iceSession, const ZelConnection *connection, const ZelConnection *remoteConnection, ZelRateTracker *rateTracker,
    void *userData, ZelAllocator *allocator);
void ZelRtpSessionDestruct(ZelRtpSession *session);

ZelBool ZelRtpSessionStart(ZelRtpSession *session, const ZelConnection *connection, const ZelConnection *remoteConnection,
                           ZelIceMediaStreamInstance *instance, ZelBool *complete);
void ZelRtpSessionStop(ZelRtpSession *session, const char *byeReason);
ZelBool ZelRtpSessionSetLocalConnection(ZelRtpSession *session, const ZelConnection *connection);
/* Moves the session onto new local addresses. ICE: the stream's interfaces (gathering restarted on
   a started session whose stream was not gathering any more). Plain: new sockets replace the old
   ones, which are destroyed once the new ones stand; on failure the old ones stay in use.
   *complete (may be NULL) tells whether the new transport is fully started. */
ZelBool ZelRtpSessionSetReceiveAddresses(ZelRtpSession *session, const ZelVector_ZelTransportAddress *localRtpAddresses,
                                         const ZelVector_ZelTransportAddress *localRtcpAddresses,
                                         ZelIceMediaStreamInstance *instance, ZelBool *complete);
ZelBool ZelRtpSessionSetDestinations(ZelRtpSession *session, const ZelVector_ZelTransportAddress *rtpDestinations,
                                     const ZelVector_ZelTransportAddress *rtcpDestinations,
                                     const ZelConnection *remoteConnection, ZelUint8 iceFlag,
                                     ZelIceMediaStreamInstance *instance,
                                     ZelBool *gatheringComplete, ZelBool *connected);
ZelBool ZelRtpSessionSendRtp(ZelRtpSession *session, const ZelRtpHeader *header, const void *payload, ZelUint payloadLength,
                             ZelTime sampleTime);
ZelBool ZelRtpSessionGetRtpLocalAddresses(ZelRtpSession *session, const ZelIceMediaStreamInstance *instance, ZelVector_ZelTransportAddress *addresses,
                                          ZelBool validOnly);
ZelBool ZelRtpSessionGetRtcpLocalAddresses(ZelRtpSession *session, const ZelIceMediaStreamInstance *instance, ZelVector_ZelTransportAddress *addresses,
                                           ZelBool validOnly);
/* The RTP socket's buffers, else the RTP connection's (false without either succeeding). */
ZelBool ZelRtpSessionSetSendBufferSize(ZelRtpSession *session, ZelInt32 size);
ZelBool ZelRtpSessionSetReceiveBufferSize(ZelRtpSession *session, ZelInt32 size);
ZelBool ZelRtpSessionGetSendBufferSize(ZelRtpSession *session, ZelInt32 *size);
ZelBool ZelRtpSessionGetReceiveBufferSize(ZelRtpSession *session, ZelInt32 *size);
ZelBool ZelRtpSessionSetRtpPrecedence(ZelRtpSession *session, ZelInt32 precedence);
ZelBool ZelRtpSessionSetRtcpPrecedence(ZelRtpSession *session, ZelInt32 precedence);

/* The ICE stream's listener: activity, packets and closed components of the stream whose user
   data is the session, and the per-instance progress of gathering and checking. */
void ZelRtpSessionOnIceActivity(ZelIceMediaStream *stream, ZelUint componentNum, ZelTime arrival);
void ZelRtpSessionOnIcePacketReceived(ZelIceMediaStream *stream, ZelUint componentNum, const ZelUint8 *bytes, ZelSizeT length,
                                      const ZelTransportAddress *source, ZelTime arrival);
void ZelRtpSessionOnIceComponentClosed(ZelIceMediaStream *stream, ZelUint componentNum);
void ZelRtpSessionOnIceAddressGatheringProgress(ZelIceMediaStream *stream, ZelBool complete, ZelBool success,
                                               const ZelIceMediaStreamInstance *instance, void *session);
void ZelRtpSessionOnIceConnectivityCheckingComplete(ZelIceMediaStream *stream, ZelBool success,
                                                   const ZelIceMediaStreamInstance *instance, void *session);

/* The plain transport's receiver table. */
extern const ZelTransportReceiverPlugIn zelRtpSessionReceiver;

#ifdef __cplusplus
}
#endif

#endif
