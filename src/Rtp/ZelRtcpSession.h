// ZelRtcpSession: the RTCP half of an RTP session. It keeps the sources this side sends (local
// members) and the sources it hears (remote members), schedules regular compound packets on a
// randomised grid of feedback slots, builds them (SR or RR with report blocks, SDES, waiting
// feedback), cuts a compound packet that is too large into several network packets that each
// stay a valid compound packet, processes received RTCP, and sends BYE for members that leave.
// Feedback (FIR, NACK, bandwidth feedback) waits either as a ready subpacket or as an open
// request on a remote member, and leaves early in a feedback slot (AVPF) or with the next
// regular packet.
//
// The session never touches the network: it calls its owner's send hook with each network
// packet, under the owner's recursive mutex, which every operation here takes. Timers run on
// the timer manager it was given.
#ifndef ZEL_RTP_RTCP_SESSION_H
#define ZEL_RTP_RTCP_SESSION_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "Rtp/ZelRtcpMemberData.h"
#include "Rtp/ZelRtcpPacket.h"
#include "Rtp/ZelRtpHeader.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTransport.h"
#include "Utils/ZelRandom.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelUnordered.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_RTCPSESSIONPROFILE_AVP 1
#define ZEL_RTCPSESSIONPROFILE_AVPF 2

/* Defaults of the two bounds on what peers can make the session hold. */
#define ZEL_RTCPSESSION_DefaultMaxRemoteMembers 1024u
#define ZEL_RTCPSESSION_DefaultMaxPendingFeedback 1024u

ZEL_UNORDERED_DECLARE(ZelRtpSourceId, ZelRtcpLocalMember)
ZEL_UNORDERED_DECLARE(ZelRtpSourceId, ZelRtcpRemoteMember)

typedef struct ZelRtcpSession ZelRtcpSession;

/* Sends one network packet (with the mutex held). */
typedef void (*ZelRtcpSessionSendHook)(ZelRtcpSession *session, const ZelString *packet);
/* One subpacket of a received compound packet, after the session processed it (mutex released). */
typedef void (*ZelRtcpSessionSubpacketHook)(ZelRtcpSession *session, ZelRtcpSubpacket *subpacket);
/* A local or remote source left (mutex held). */
typedef void (*ZelRtcpSessionSourceHook)(ZelRtcpSession *session, ZelUint32 ssrc);
typedef void (*ZelRtcpSessionPacketReceivedCallback)(ZelRtcpSession *session, ZelRtcpPacket *packet,
                                                     const ZelTransportAddress *source, const ZelSocketPacketInfo *transportInfo);

struct ZelRtcpSession {
    ZelMutex *mutex; /* the owner's recursive mutex */
    ZelRtcpSessionSendHook sendHook;
    ZelRtcpSessionSubpacketHook subpacketHook;
    ZelRtcpSessionPacketReceivedCallback onRtcpPacketReceived; /* NULL: none */
    ZelRtcpSessionSourceHook onFeedbackAbandoned;              /* NULL: none */
    ZelRtcpSessionSourceHook localSourceRemovedHook;
    ZelRtcpSessionSourceHook remoteSourceRemovedHook;
    ZelTimerManager *timerManager;
    void *hookData;
    ZelUint32 receiverSsrc;
    ZelTimer regularTimer;
    ZelTimer feedbackTimer;
    ZelUint64 sessionBandwidth; /* bits per second; 0 keeps RTCP off */
    ZelUint32 avgRtcpSize;      /* 1/16 octet, lower-layer overhead included; 0: nothing sent yet */
    ZelTime regularInterval;
    ZelPseudoRandom random;
    ZelTime previousRegularRtcp;
    ZelTime nextRegularRtcp;
    ZelTime lastSlotBeforeRegular;
    ZelTime nextFeedback;
    ZelRtcpPacket packet;         /* the outgoing compound packet, reused */
    ZelRtcpPacket receivedPacket; /* the last received compound packet */
    ZelString networkPacket;
    ZelUint32 lowerLayerOverhead; /* 28, or 48 over IPv6 */
    ZelRtcpPacket pendingFeedback; /* ready feedback subpackets, oldest first */
    ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMember localMembers;
    ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMember remoteMembers;
    ZelUint32 profile;
    ZelBool reducedSizeRtcp;
    ZelBool running;
    ZelBool receiverChosen;
    ZelBool regularRescheduled;
    ZelUint32 outstandingFir;
    ZelUint32 outstandingNacks;
    ZelUint32 outstandingShow;
    ZelUint32 outstandingLir;
    ZelUint32 maxRemoteMembers;   /* a new source beyond this many creates no member */
    ZelUint32 maxPendingFeedback; /* beyond this many the oldest waiting subpacket is dropped */
    ZelAllocator *allocator;
};

/* NULL (nothing held) unless profile is 1 or 2 and listenerVersion is 1, or when a part cannot
   be made. minRtcpInterval serves AVPF only; an AVP session reports every 5 s. */
ZelRtcpSession *ZelRtcpSessionConstruct(ZelRtcpSession *session, ZelUint32 profile, ZelUint32 listenerVersion,
                                        ZelRtcpSessionSendHook sendHook, ZelRtcpSessionSubpacketHook subpacketHook,
                                        ZelRtcpSessionSourceHook localSourceRemovedHook,
                                        ZelRtcpSessionSourceHook remoteSourceRemovedHook, ZelTimerManager *timerManager,
                                        ZelTime minRtcpInterval, ZelBool reducedSizeRtcp, ZelUint64 sessionBandwidth,
                                        void *hookData, ZelMutex *mutex, ZelAllocator *allocator);
void ZelRtcpSessionDestruct(ZelRtcpSession *session);

void ZelRtcpSessionSetOnRtcpPacketReceived(ZelRtcpSession *session, ZelRtcpSessionPacketReceivedCallback callback);
void ZelRtcpSessionSetOnFeedbackAbandoned(ZelRtcpSession *session, ZelRtcpSessionSourceHook callback);
void ZelRtcpSessionSetMaxRemoteMembers(ZelRtcpSession *session, ZelUint32 limit);
void ZelRtcpSessionSetMaxPendingFeedback(ZelRtcpSession *session, ZelUint32 limit);
void ZelRtcpSessionSetLowerLayerOverhead(ZelRtcpSession *session, ZelUint32 octets);

ZelBool ZelRtcpSessionSetSessionBandwidth(ZelRtcpSession *session, ZelUint64 bandwidth);
ZelBool ZelRtcpSessionStartRtcp(ZelRtcpSession *session);
ZelBool ZelRtcpSessionStopRtcp(ZelRtcpSession *session);

void ZelRtcpSessionRtpSent(ZelRtcpSession *session, const ZelRtpHeader *header, const void *payload, ZelUint payloadLength,
                           ZelTime sampleTime, ZelUint32 clockRate);
ZelBool ZelRtcpSessionRtpReceived(ZelRtcpSession *session, const ZelRtpHeader *header, const ZelDataBuffer *payload,
                                  ZelUint32 clockRate);
void ZelRtcpSessionRtcpReceived(ZelRtcpSession *session, const ZelDataBuffer *packet, const ZelTransportAddress *source,
                                const ZelSocketPacketInfo *transportInfo);

ZelBool ZelRtcpSessionSetLocalMemberSdesItem(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint32 itemType, const char *value);
ZelBool ZelRtcpSessionSetLocalReceiver(ZelRtcpSession *session, ZelUint32 ssrc);
ZelBool ZelRtcpSessionGetLocalReceiver(ZelRtcpSession *session, ZelUint32 *ssrc);
ZelUint ZelRtcpSessionGetLocalMemberCount(ZelRtcpSession *session);
ZelBool ZelRtcpSessionSendByeForMember(ZelRtcpSession *session, ZelUint32 ssrc, const char *reason);
void ZelRtcpSessionSendByeForAll(ZelRtcpSession *session, const char *reason);

/* The value of the first item of the type (an empty string for an empty value), or NULL. */
const ZelString *ZelRtcpLocalMemberGetSdesItem(const ZelRtcpLocalMember *member, ZelUint32 type);
/* An empty or NULL value removes the item; more than 255 octets is refused. */
ZelBool ZelRtcpLocalMemberSetSdesItem(ZelRtcpLocalMember *member, ZelUint32 type, const char *value, ZelBool *changed);

/* ---- Feedback ------------------------------------------------------------------------------ */

ZelBool ZelRtcpSessionSendFir(ZelRtcpSession *session, ZelUint32 ssrc);
ZelBool ZelRtcpSessionClearFir(ZelRtcpSession *session, ZelUint32 ssrc);
ZelBool ZelRtcpSessionIsFirPending(ZelRtcpSession *session, ZelUint32 ssrc);
ZelBool ZelRtcpSessionSendNack(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 sequenceNumber);
ZelBool ZelRtcpSessionClearNack(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 sequenceNumber);
ZelBool ZelRtcpSessionIsNackRequested(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 sequenceNumber);
ZelBool ZelRtcpSessionSetNackTrackerSize(ZelRtcpSession *session, ZelUint32 ssrc, ZelSizeT size);
ZelUint32 ZelRtcpSessionGetPacketsNacked(ZelRtcpSession *session, ZelUint32 ssrc);
ZelUint32 ZelRtcpSessionGetLossFraction(ZelRtcpSession *session, ZelUint32 ssrc);
void ZelRtcpSessionClearOutstandingFeedback(ZelRtcpSession *session, ZelUint32 ssrc);
ZelBool ZelRtcpSessionSendAbaFeedback(ZelRtcpSession *session, ZelUint32 ts, ZelUint32 delay, ZelUint32 rate, ZelUint32 loss,
                                      ZelUint32 abaRate, ZelInt32 avgDelayDiff, ZelUint32 avgArrivalDiff);
ZelBool ZelRtcpSessionSendOldAbaFeedback(ZelRtcpSession *session, ZelUint32 ts, ZelUint32 delay, ZelUint32 rate, ZelUint32 loss,
                                         ZelUint32 abaRate);
/* The available link bit rate for the sender; a waiting one takes the new value. AVPF only. */
ZelBool ZelRtcpSessionSendAvailableLinkBitrate(ZelRtcpSession *session, ZelUint32 bitrate);
/* Opens (or renews, with the next sequence number) a SHOW request to a source, creating its
   member; it is repeated in every feedback and regular packet until the source acknowledges the
   latest one. AVPF only. */
ZelBool ZelRtcpSessionSendShow(ZelRtcpSession *session, ZelUint32 ssrc, const ZelVector_ZelRtcpPsfbAfbShowParameter *parameters);
/* Adds (or replaces, by key) a LIR record on a source, creating its member; the records go out
   in one LIR message with every feedback and regular packet until a FIR for the source is sent
   or cleared, the source falls silent or leaves. AVPF only; the second value must be below 128. */
ZelBool ZelRtcpSessionSendLir(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint key, ZelUint32 value, ZelUint8 first,
                              ZelUint8 second, const char *text);

/* The feedback interval for the present average size and bandwidth (nanoseconds). */
ZelTime ZelRtcpSessionGetRtcpInterval_(ZelRtcpSession *session);

#ifdef __cplusplus
}
#endif

#endif
