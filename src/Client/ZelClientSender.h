// One local source of a media session: its description, the connection it is sent on, whether
// the session has enabled it, and what it was last asked to show and to spend. Counted: built
// with one use, the release that reaches zero tears it down. The encoder, packet and rate paths
// build on this record.
#ifndef ZEL_CLIENT_CLIENT_SENDER_H
#define ZEL_CLIENT_CLIENT_SENDER_H

#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Media/Common/ZelMediaFrame.h"
#include "MediaPayload/ZelEnergyRanker.h"
#include "MediaPayload/ZelMediaConnection.h"
#include "MediaPayload/ZelUlpFecPacket.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "PacketCache/ZelRtpPacketCache.h"
#include "RateShaper/ZelFrameRateTracker.h"
#include "RateShaper/ZelRateTracker.h"
#include "Rtp/ZelRtpHeader.h"
#include "Signaling/ZelSource.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelClientMediaSession ZelClientMediaSession;

/* What a sender counts of its stream, eighteen words in this order. */
typedef struct ZelClientSenderStatistics {
    ZelUint32 inputFrameRate;             /* 0: frames given to the encoder over the last second */
    ZelUint32 sentFrameRate;              /* 1: frames sent over the last second */
    ZelUint32 packetsSent;                /* 2: packets handed to the session */
    ZelUint32 cumulativeLost;             /* 3: of the last receiver report, the 24-bit field sign-extended */
    ZelUint32 cachedPacketsSent;          /* 4: primary packets sent with caching asked for */
    ZelUint32 payloadBytesSent;           /* 5: payload bytes handed to the session */
    ZelUint32 sentBytes;                  /* 6: the sender's sentBytes */
    ZelUint32 sentBitRate;                /* 7: bits per second over the last second */
    ZelUint32 firsAccepted;               /* 8: intra requests accepted */
    ZelUint32 nacksReceived;              /* 9: NACKed packet numbers received */
    ZelUint32 retransmissionsAccepted;    /* 10: packets accepted for retransmission */
    ZelUint32 cachedPacketsRetransmitted; /* 11: cached packets retransmitted, once each */
    ZelUint32 intraStartPackets;          /* 12: packets sent with the intra-start mark */
    ZelUint32 roundTripTime[2];           /* 13, 14: ns as a 64-bit value, low word first, at the last
                                             receiver report; the largest signed value before one */
    ZelUint32 frameWords[2];              /* 15, 16: width and height of the last video frame given to the encoder */
    ZelUint32 fractionLost;               /* 17: of the last receiver report */
} ZelClientSenderStatistics;

/* The round trip of the last receiver report in ns; 0 before the first (the words hold the
   largest signed value until then). */
static inline ZelUint64 ZelClientSenderStatisticsGetRoundTripTime(const ZelClientSenderStatistics *s)
{
    const ZelUint64 rtt = (ZelUint64)s->roundTripTime[1] << 32 | s->roundTripTime[0];
    return rtt >= 0x7FFFFFFFFFFFFFFFull ? 0 : rtt;
}

/* Gives back the owner's word when the sender goes. */
typedef void (*ZelClientSenderUserDataRelease)(void *userData, ZelAllocator *allocator);

/* The first word of a sender: what a plug-in's host is, a sender or a receiver (the host calls
   shared by encoders and decoders tell them apart by it). */
#define ZEL_CLIENTSENDER_HostKind 0x53454E44u /* "SEND" */

typedef struct ZelClientSender {
    ZelUint32 hostKind; /* first: ZEL_CLIENTSENDER_HostKind once constructed */
    ZelMutex mutex; /* recursive; guards the fields that change */
    ZelSource source;
    ZelRtpHeader rtpHeader; /* template of the next packet on the primary SSRC */
    ZelUint32 sentBytes;    /* header and payload bytes handed to the network */
    ZelBool enabled;            /* the session shows the source; 0 at construction */
    ZelSourceShowParameters showParameters; /* the last show parameters; zero at construction */
    ZelUint32 targetBitRate;    /* bits per second; 0 at construction */
    ZelInt32 preferredBitRate;  /* the session's override; -1: ask the encoder */
    ZelBool hasSent;
    ZelUint8 payloadType; /* 255 until a codec is selected */
    ZelMediaConnection *connection; /* owned handle: the connection the source is sent on */
    ZelInt32 useCount;              /* atomic */
    ZelClientMediaSession *session;
    void *userData;
    ZelClientSenderUserDataRelease userDataRelease; /* NULL: the word is not freed here */
    ZelAllocator *allocator;
    ZelInt32 shaperCategory; /* the rate shaper's category of the source type */
    /* Set under the mutex once the session has taken the sender out of its maps: a show that
       found it just before then must not take a connection use nobody gives back. */
    ZelBool unregistered;
    ZelClientPlugInHost *encoder;        /* the installed encoder (one use), or NULL */
    ZelClientPlugInHost *pendingEncoder; /* made by a selection that overlapped a running one */
    ZelBool selectingEncoder;            /* a selection is announcing and installing an encoder */
    ZelBool encodingPaused;              /* the bit-rate allocation paused encoding */
    ZelRateTracker inputFrameRateTracker; /* one sample per frame handed to Encode; window 1 s */
    ZelBool lastFirValid;     /* an intra request was accepted for the installed encoder */
    ZelUint8 lastFirSeq;      /* its command sequence number */
    ZelTime lastIntraTime;    /* that request, or the last intra packet sent, whichever came last */
    ZelUint32 queuedIntraCount; /* intra packets waiting in the session's rate shaper */
    ZelRtpHeader retransmissionRtpHeader; /* template of the next resend on the secondary SSRC */
    ZelFrameRateTracker sentFrameRateTracker; /* RTP timestamps of the primary packets sent */
    ZelRateTracker sentBitRateTracker;       /* bits handed to the session; window 1 s */
    ZelRtpPacketCache packetCache;           /* sent packets by number; size 0 (off) until an encoder */
    ZelMedia *rtxMedia; /* owned: the retransmission format of the codec, or NULL: resend as sent */
    ZelBool nominalRateRaised; /* the estimate has been raised to the senders' nominal rates */
    ZelEnergyRankerCandidate energyCandidate; /* in the session's localEnergyRanker */
    ZelBool speechDetected;                   /* of the last audio frame */
    ZelClientSenderStatistics statistics;     /* under the mutex; the rate words filled when read */
} ZelClientSender;

/* The rate shaper's category of a source type: types 0, 1, 2 and 3 give 0, 3, 1 and 2, any other
   type 3. */
ZelInt32 ZelClientSenderShaperCategory(ZelSourceType type);
/* The sender in `memory` (allocated from `allocator`, freed by the last release), or NULL with
   everything built given back. */
ZelClientSender *ZelClientSenderConstruct(ZelClientSender *memory, const ZelSource *source, ZelClientMediaSession *session,
                                          const ZelMediaConnection *connection, void *userData, ZelAllocator *allocator);
void ZelClientSenderAcquire(ZelClientSender *sender);
void ZelClientSenderRelease(ZelClientSender *sender);

/* Results of handing a frame to the sender. */
#define ZEL_CLIENTSENDER_EncodeOk 0
#define ZEL_CLIENTSENDER_EncodeNotShown 3
#define ZEL_CLIENTSENDER_EncodePaused 4
#define ZEL_CLIENTSENDER_EncodeNoEncoder 5
#define ZEL_CLIENTSENDER_EncodeRefused 6
/* Hands a frame to the encoder: 0 accepted, 3 the source is not shown, 4 encoding is paused,
   5 no encoder is installed, 6 the encoder refused the frame. */
ZelInt ZelClientSenderEncode(ZelClientSender *sender, const ZelMediaFrame *frame);
/* Installs an encoder for the codec from the session's registry (kept when the installed one is
   the same codec) and sends with the payload type from now on: false, with an ERROR record, when
   no plug-in is registered under its encoding name or its construction fails. Selections that
   overlap install the last one made. */
ZelBool ZelClientSenderSelectCodec(ZelClientSender *sender, const ZelMedia *codec, ZelUint8 payloadType);
/* Takes the encoder out; the source sends nothing until a codec is selected again. Nothing
   happens while a selection runs. */
void ZelClientSenderClearEncoder(ZelClientSender *sender);
/* The encoder with one more use, or NULL; the use goes back through ReleaseEncoder, and the
   release that ends the last use destroys the encoder. */
ZelClientPlugInHost *ZelClientSenderGetEncoder(ZelClientSender *sender);
void ZelClientSenderReleaseEncoder(ZelClientSender *sender, ZelClientPlugInHost *encoder);
/* The encoder's codec description into *out; false without an encoder. */
ZelBool ZelClientSenderGetEncoderInfo(ZelClientSender *sender, ZelMedia *out);
/* Whether the audio encoder runs discontinuous transmission now (false without one, for video and
   for an encoder that has none). */
ZelBool ZelClientSenderGetEncoderDtx(ZelClientSender *sender);
/* The encoder table registered for the codec's encoding name in the session's registry (NULL when
   none), with its registration word in *word: how a composing plug-in makes its inner encoders. */
const ZelAudioEncoderPlugIn *ZelClientSenderLookupEncoderFor_(ZelClientSender *sender, const ZelMedia *codec, ZelUintPtr *word);
/* Install and take out the client's plug-in host calls (the client module's table). */
ZelBool ZelClientPlugInHostInstall_(void);
void ZelClientPlugInHostUninstall_(void);
/* An encoded packet of the installed encoder: takes the next sequence number, adds the packet's
   timestamp increment, sets its marker and payload type and hands it on; the byte count the
   session reported, 0 when nothing was sent. The word is the encoder's and is not read. */
ZelInt32 ZelClientSenderSendEncodedFrame(ZelClientSender *sender, ZelDataBuffer *payload, const ZelClientEncodedPacketInfo *info,
                                         ZelUintPtr word, ZelUint8 reconfigured);
/* One packet of the source (a primary packet, or a resend on the secondary SSRC) to the session's
   packet send; the byte count it reported. */
ZelInt32 ZelClientSenderSend(ZelClientSender *sender, const ZelRtpHeader *header, const ZelDataBuffer *extension,
                             const ZelDataBuffer *payload, const ZelList_ZelSharedPtr_ZelUlpFecPacket *fecPackets, ZelInt64 captureTime,
                             ZelUint8 isRetransmission, ZelUint8 cache, ZelUint8 isIntra, ZelUint8 intraStart, ZelInt32 sendClass,
                             ZelUint8 sendFlag, ZelUint16 realSeq, ZelUint8 reconfigured);
/* A receiver's intra-frame request with its command sequence number: handed to the encoder unless
   the source is not shown, intra packets are still queued, or it repeats the last accepted number
   within two round-trip times of the last intra; each refusal is an INFO record. */
void ZelClientSenderProcessFir(ZelClientSender *sender, ZelUint8 seq);
/* The round-trip time the request filters use: the estimator's, clamped to 50 ms .. 1 s. */
ZelTime ZelClientSenderGetFilterRoundTripTime(ZelClientSender *sender);
/* A receiver's loss report for one packet of the primary SSRC: resent from the packet cache (as a
   retransmission packet on the secondary SSRC when the codec has a retransmission format) unless
   it waits in the shaper, was not cached, was resent within one round-trip time or the encoder
   says it needs no repair; a loss the cache cannot serve asks the encoder for an intra frame
   instead. Each refusal is an INFO record. */
void ZelClientSenderProcessNack(ZelClientSender *sender, ZelUint16 seq);
/* The cached packet's last resend time; false when the packet is not cached. */
ZelBool ZelClientSenderSetPacketRetransmitTime(ZelClientSender *sender, ZelUint16 seq, ZelTime time);
/* Marks (or clears) the cached packet of realSeq as waiting in the rate shaper; false when the
   packet is not in the cache. */
ZelBool ZelClientSenderSetPacketQueued(ZelClientSender *sender, ZelUint16 realSeq, ZelBool queued);
ZelUint32 ZelClientSenderGetQueuedIntraCount(ZelClientSender *sender);
void ZelClientSenderIncrementQueuedIntraCount(ZelClientSender *sender);
void ZelClientSenderDecrementQueuedIntraCount(ZelClientSender *sender);
void ZelClientSenderSetLastIntraTime(ZelClientSender *sender, ZelTime time);
/* The rate of sentBitRateTracker now, bits per second. */
ZelUint32 ZelClientSenderGetSentBitRate(ZelClientSender *sender);
/* A receiver's report block about this source: the encoders read no reports, so it is only
   taken in (the session routes every block to the sender of its SSRC). */
void ZelClientSenderProcessReceiverReport(ZelClientSender *sender, ZelUint32 reporterSsrc, const void *reportBlock);
/* The encoder's nominal bit rate; 0 without an encoder. */
ZelUint32 ZelClientSenderGetNominalBitRate(ZelClientSender *sender);
/* A copy of the statistics, the rate words (0, 1 and 7) read at the moment of the call. */
void ZelClientSenderGetStatistics(ZelClientSender *sender, ZelClientSenderStatistics *out);

#ifdef __cplusplus
}
#endif

#endif
