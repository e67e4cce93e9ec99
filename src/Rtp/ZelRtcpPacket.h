// ZelRtcpPacket: an RTCP compound packet in memory, its subpackets of every kind, and the code that
// writes them into octets and parses received datagrams back. Every kind supplies the same eight
// operations in a dispatch row; the generic code copies, measures, writes and parses a subpacket
// through the row of its packet type, and the feedback kinds dispatch once more by FMT (and the
// application-layer feedback once more by its kind). Whatever the system does not understand is
// kept as raw octets in an Unknown row and written back unchanged, so a valid compound packet of
// another implementation is never dropped whole.
//
// Octets are held in a ZelString used as a byte buffer: writers append big-endian fields octet by
// octet and fail as soon as it cannot grow; readers check every field against both the
// subpacket's end and the buffer's end.
#ifndef ZEL_RTP_RTCP_PACKET_H
#define ZEL_RTP_RTCP_PACKET_H

#include "Os/ZelAllocator.h"
#include "Os/ZelTime.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelUint32 ZelRtpSourceId;

typedef enum ZelRtcpSubpacketType {
    ZEL_RTCPSUBPACKET_TYPE_Unknown = 0,
    ZEL_RTCPSUBPACKET_TYPE_SR = 200,
    ZEL_RTCPSUBPACKET_TYPE_RR = 201,
    ZEL_RTCPSUBPACKET_TYPE_SDES = 202,
    ZEL_RTCPSUBPACKET_TYPE_BYE = 203,
    ZEL_RTCPSUBPACKET_TYPE_APP = 204,
    ZEL_RTCPSUBPACKET_TYPE_RTPFB = 205,
    ZEL_RTCPSUBPACKET_TYPE_PSFB = 206
} ZelRtcpSubpacketType;

typedef enum ZelRtcpRtpfbType {
    ZEL_RTCPRTPFB_TYPE_Unknown = 0,
    ZEL_RTCPRTPFB_TYPE_NACK = 1,
    ZEL_RTCPRTPFB_TYPE_TMMBR = 2,
    ZEL_RTCPRTPFB_TYPE_TMMBN = 3,
    ZEL_RTCPRTPFB_TYPE_ABAFB = 30
} ZelRtcpRtpfbType;

typedef enum ZelRtcpPsfbType {
    ZEL_RTCPPSFB_TYPE_Unknown = 0,
    ZEL_RTCPPSFB_TYPE_PLI = 1,
    ZEL_RTCPPSFB_TYPE_SLI = 2,
    ZEL_RTCPPSFB_TYPE_RPSI = 3,
    ZEL_RTCPPSFB_TYPE_FIR = 4,
    ZEL_RTCPPSFB_TYPE_TSTR = 5,
    ZEL_RTCPPSFB_TYPE_TSTA = 6,
    ZEL_RTCPPSFB_TYPE_AFB = 15
} ZelRtcpPsfbType;

typedef enum ZelRtcpPsfbAfbType {
    ZEL_RTCPPSFBAFB_TYPE_Unknown = 0,
    ZEL_RTCPPSFBAFB_TYPE_ABAFB = 1,
    ZEL_RTCPPSFBAFB_TYPE_ALBR = 2,
    ZEL_RTCPPSFBAFB_TYPE_SHOW = 3,
    ZEL_RTCPPSFBAFB_TYPE_SHOWACK = 4,
    ZEL_RTCPPSFBAFB_TYPE_LIR = 5
} ZelRtcpPsfbAfbType;

typedef enum ZelRtcpSdesItemType {
    ZEL_RTCPSDESITEM_TYPE_CNAME = 1,
    ZEL_RTCPSDESITEM_TYPE_NAME = 2,
    ZEL_RTCPSDESITEM_TYPE_EMAIL = 3,
    ZEL_RTCPSDESITEM_TYPE_PHONE = 4,
    ZEL_RTCPSDESITEM_TYPE_LOC = 5,
    ZEL_RTCPSDESITEM_TYPE_TOOL = 6,
    ZEL_RTCPSDESITEM_TYPE_NOTE = 7,
    ZEL_RTCPSDESITEM_TYPE_PRIV = 8
} ZelRtcpSdesItemType;

/* ---- Report parts ---------------------------------------------------------------------- */

typedef struct ZelRtcpReportBlock {
    ZelUint32 ssrc;
    ZelUint8 fractionLost;
    ZelUint32 cumulativeLost; /* low 24 bits on the wire; read without sign extension */
    ZelUint32 extendedHighestSeq;
    ZelUint32 jitter;
    ZelUint32 lastSr;
    ZelUint32 delaySinceLastSr;
} ZelRtcpReportBlock;

typedef struct ZelRtcpSdesItem {
    ZelUint32 type; /* 1 to 8 */
    ZelString value; /* at most 255 octets */
} ZelRtcpSdesItem;

ZEL_VECTOR_DECLARE(ZelRtcpReportBlock)
ZEL_VECTOR_DECLARE(ZelRtcpSdesItem)

typedef struct ZelRtcpSdesChunk {
    ZelUint32 ssrc;
    ZelVector_ZelRtcpSdesItem items;
} ZelRtcpSdesChunk;

ZEL_VECTOR_DECLARE(ZelRtcpSdesChunk)
ZEL_VECTOR_DECLARE(ZelRtpSourceId)

/* Element operations: field by field, strings and item vectors on the source's allocator. */
ZelRtcpReportBlock *ZelRtcpReportBlockConstructCopy(ZelRtcpReportBlock *x, const ZelRtcpReportBlock *src);
ZelRtcpReportBlock *ZelRtcpReportBlockAssign(ZelRtcpReportBlock *x, const ZelRtcpReportBlock *src);
ZelRtcpSdesItem *ZelRtcpSdesItemConstruct(ZelRtcpSdesItem *x, ZelUint32 type, const char *value, ZelAllocator *allocator);
ZelRtcpSdesItem *ZelRtcpSdesItemConstructCopy(ZelRtcpSdesItem *x, const ZelRtcpSdesItem *src);
ZelRtcpSdesItem *ZelRtcpSdesItemAssign(ZelRtcpSdesItem *x, const ZelRtcpSdesItem *src);
void ZelRtcpSdesItemDestruct(ZelRtcpSdesItem *x);
ZelRtcpSdesChunk *ZelRtcpSdesChunkConstruct(ZelRtcpSdesChunk *x, ZelUint32 ssrc, ZelAllocator *allocator);
ZelRtcpSdesChunk *ZelRtcpSdesChunkConstructCopy(ZelRtcpSdesChunk *x, const ZelRtcpSdesChunk *src);
ZelRtcpSdesChunk *ZelRtcpSdesChunkAssign(ZelRtcpSdesChunk *x, const ZelRtcpSdesChunk *src);
void ZelRtcpSdesChunkDestruct(ZelRtcpSdesChunk *x);

/* ---- Kinds of subpacket ---------------------------------------------------------------- */

typedef struct ZelRtcpUnknown {
    ZelInt type;      /* the real packet type, never 200 to 206 */
    ZelUint8 subtype; /* the five count bits */
    ZelString data;   /* the octets after the common header */
} ZelRtcpUnknown;

typedef struct ZelRtcpSr {
    ZelInt type; /* 200 */
    ZelUint32 ssrc;
    ZelUint64 ntpTimestamp; /* seconds since 1900 in the high word, 2^-32 fraction in the low */
    ZelUint32 rtpTimestamp;
    ZelUint32 packetCount;
    ZelUint32 octetCount;
    ZelVector_ZelRtcpReportBlock reportBlocks;
    ZelString profileExtension; /* kept unparsed; a multiple of 4 octets to be writable */
} ZelRtcpSr;

typedef struct ZelRtcpRr {
    ZelInt type; /* 201 */
    ZelUint32 ssrc;
    ZelVector_ZelRtcpReportBlock reportBlocks;
    ZelString profileExtension;
} ZelRtcpRr;

typedef struct ZelRtcpSdes {
    ZelInt type; /* 202 */
    ZelVector_ZelRtcpSdesChunk chunks; /* at most 31 when written */
} ZelRtcpSdes;

typedef struct ZelRtcpBye {
    ZelInt type; /* 203 */
    ZelVector_ZelRtpSourceId sources; /* 1 to 31 when written */
    ZelString reason;                 /* empty when there is none; at most 255 octets */
} ZelRtcpBye;

typedef struct ZelRtcpApp {
    ZelInt type; /* 204 */
    ZelUint32 ssrc;
    ZelString name; /* 4 octets */
    ZelString data;
} ZelRtcpApp;

/* A feedback message whose FCI its FMT's kind cannot hold (a TMMBN of 8-octet entries, a FIR
   without entries) is kept as raw octets in the Unknown record, its `fmt` the received FMT with
   this bit added: it reads as an unknown FMT and is written back octet for octet. */
#define ZEL_RTCP_FEEDBACK_KeptRaw 0x100

/* Transport-layer feedback (205): every message opens with the same four fields. */
#define ZEL_RTCP_FEEDBACK_HEAD \
    ZelInt type;               \
    ZelInt fmt;                \
    ZelUint32 senderSsrc;      \
    ZelUint32 mediaSsrc;

typedef struct ZelRtcpRtpfbUnknown {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelString data; /* the FCI as received */
} ZelRtcpRtpfbUnknown;

typedef struct ZelRtcpRtpfbNack {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelUint16 pid;
    ZelUint16 blp;
} ZelRtcpRtpfbNack;

typedef struct ZelRtcpRtpfbTmmbrEntry {
    ZelUint32 ssrc;
    ZelUint32 mxtbrWord; /* exponent, mantissa and overhead kept as one word */
} ZelRtcpRtpfbTmmbrEntry;
ZEL_VECTOR_DECLARE(ZelRtcpRtpfbTmmbrEntry)

typedef struct ZelRtcpRtpfbTmmbr {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelVector_ZelRtcpRtpfbTmmbrEntry entries;
} ZelRtcpRtpfbTmmbr;

typedef struct ZelRtcpRtpfbTmmbn {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelUint32 fciWord;
} ZelRtcpRtpfbTmmbn;

typedef struct ZelRtcpRtpfbAbafb {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelUint32 ts;
    union {
        ZelUint32 delay;
        ZelTime delayStartTime; /* when delayFromClock */
    };
    ZelUint32 rate;
    ZelUint32 loss;
    ZelUint32 abaRate;
    ZelBool delayFromClock;
} ZelRtcpRtpfbAbafb;

typedef union ZelRtcpRtpfb {
    ZelRtcpRtpfbUnknown unk;
    ZelRtcpRtpfbNack nack;
    ZelRtcpRtpfbTmmbr tmmbr;
    ZelRtcpRtpfbTmmbn tmmbn;
    ZelRtcpRtpfbAbafb abafb;
} ZelRtcpRtpfb;

/* Payload-specific feedback (206). */
typedef struct ZelRtcpPsfbUnknown {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelString data;
} ZelRtcpPsfbUnknown;

typedef struct ZelRtcpPsfbPli {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelString data; /* normally empty; kept and written back */
} ZelRtcpPsfbPli;

typedef struct ZelRtcpPsfbSliItem {
    ZelUint16 first;    /* 13 bits used */
    ZelUint16 number;   /* 13 bits used */
    ZelUint8 pictureId; /* 6 bits used */
} ZelRtcpPsfbSliItem;
ZEL_VECTOR_DECLARE(ZelRtcpPsfbSliItem)

typedef struct ZelRtcpPsfbSli {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelVector_ZelRtcpPsfbSliItem items;
} ZelRtcpPsfbSli;

typedef struct ZelRtcpPsfbRpsi {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelUint8 paddingBits;
    ZelUint8 payloadType; /* 7 bits used */
    ZelString bitString;
} ZelRtcpPsfbRpsi;

typedef struct ZelRtcpPsfbFirEntry {
    ZelUint32 ssrc;
    ZelUint8 seqNr;
} ZelRtcpPsfbFirEntry;
ZEL_VECTOR_DECLARE(ZelRtcpPsfbFirEntry)

typedef struct ZelRtcpPsfbFir {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelVector_ZelRtcpPsfbFirEntry entries;
} ZelRtcpPsfbFir;

typedef struct ZelRtcpPsfbTstrEntry {
    ZelUint32 ssrc;
    ZelUint8 seqNr;
    ZelUint8 index; /* 5 bits kept on reading */
} ZelRtcpPsfbTstrEntry;
typedef ZelRtcpPsfbTstrEntry ZelRtcpPsfbTstaEntry;
ZEL_VECTOR_DECLARE(ZelRtcpPsfbTstrEntry)
typedef ZelVector_ZelRtcpPsfbTstrEntry ZelVector_ZelRtcpPsfbTstaEntry;

typedef struct ZelRtcpPsfbTstr {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelVector_ZelRtcpPsfbTstrEntry entries;
} ZelRtcpPsfbTstr;

typedef struct ZelRtcpPsfbTsta {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelVector_ZelRtcpPsfbTstaEntry entries;
} ZelRtcpPsfbTsta;

/* Application-layer feedback (FMT 15): the head, the kind, then the kind's fields. */
typedef struct ZelRtcpPsfbAfbUnknown {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelInt afbType; /* always ZEL_RTCPPSFBAFB_TYPE_Unknown */
    ZelString data; /* the whole FCI, identifier included */
} ZelRtcpPsfbAfbUnknown;

typedef struct ZelRtcpPsfbAfbAbafb {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelInt afbType; /* ZEL_RTCPPSFBAFB_TYPE_ABAFB */
    ZelUint32 ts;
    union {
        ZelUint32 delay;
        ZelTime delayStartTime;
    };
    ZelUint32 rate;
    ZelUint32 loss;
    ZelUint32 abaRate;
    ZelInt32 avgDelayDiff;
    ZelBool delayFromClock;
    ZelUint32 avgArrivalDiff;
} ZelRtcpPsfbAfbAbafb;

/* Available link bit rate (kind 2): FCI "Xq", kind, the 32-bit bit rate. The unit is that of
   the value the sender passes; it is written unscaled. */
typedef struct ZelRtcpPsfbAfbAlbr {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelInt afbType; /* ZEL_RTCPPSFBAFB_TYPE_ALBR */
    ZelUint32 bitrate;
} ZelRtcpPsfbAfbAlbr;

/* One parameter of a SHOW request. Only ids 1 to 31 can be carried: on the wire a parameter is
   one octet (id << 3 | value octets - 1) and the value in as few octets as hold it. */
typedef struct ZelRtcpPsfbAfbShowParameter {
    ZelUint32 id;
    ZelUint64 value;
} ZelRtcpPsfbAfbShowParameter;
ZEL_VECTOR_DECLARE(ZelRtcpPsfbAfbShowParameter)

/* A request to show a source (kind 3): FCI "Xq", kind, sequence number, the parameters, zeros up
   to a 4-octet boundary. The media source is the source asked for. */
typedef struct ZelRtcpPsfbAfbShow {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelInt afbType; /* ZEL_RTCPPSFBAFB_TYPE_SHOW */
    ZelUint8 sequenceNumber;
    ZelVector_ZelRtcpPsfbAfbShowParameter parameters;
} ZelRtcpPsfbAfbShow;

/* The acknowledgement of a SHOW (kind 4): FCI "Xq", kind, the SSRC of the SHOW's sender, the
   SHOW's sequence number, three zero octets. */
typedef struct ZelRtcpPsfbAfbShowAck {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelInt afbType; /* ZEL_RTCPPSFBAFB_TYPE_SHOWACK */
    ZelUint8 sequenceNumber;
    ZelUint32 showSender;
} ZelRtcpPsfbAfbShowAck;

/* One entry of a layer intra request: the source, the layer, the payload type (below 128), a
   16-bit data length and the opaque data, zeros up to a 4-octet boundary. */
typedef struct ZelRtcpPsfbAfbLirEntry {
    ZelUint32 ssrc;
    ZelUint8 layerIndex;
    ZelUint8 payloadType;
    ZelString data; /* at most 65535 octets */
} ZelRtcpPsfbAfbLirEntry;
ZEL_VECTOR_DECLARE(ZelRtcpPsfbAfbLirEntry)

/* Layer intra request (kind 5): FCI "Xq", kind, then at least one entry, to the end. */
typedef struct ZelRtcpPsfbAfbLir {
    ZEL_RTCP_FEEDBACK_HEAD
    ZelInt afbType; /* ZEL_RTCPPSFBAFB_TYPE_LIR */
    ZelVector_ZelRtcpPsfbAfbLirEntry entries;
} ZelRtcpPsfbAfbLir;

typedef union ZelRtcpPsfbAfb {
    ZelRtcpPsfbAfbUnknown unk;
    ZelRtcpPsfbAfbAbafb abafb;
    ZelRtcpPsfbAfbAlbr albr;
    ZelRtcpPsfbAfbShow show;
    ZelRtcpPsfbAfbShowAck showAck;
    ZelRtcpPsfbAfbLir lir;
} ZelRtcpPsfbAfb;

typedef union ZelRtcpPsfb {
    ZelRtcpPsfbUnknown unk;
    ZelRtcpPsfbPli pli;
    ZelRtcpPsfbSli sli;
    ZelRtcpPsfbRpsi rpsi;
    ZelRtcpPsfbFir fir;
    ZelRtcpPsfbTstr tstr;
    ZelRtcpPsfbTsta tsta;
    ZelRtcpPsfbAfb afb;
} ZelRtcpPsfb;

typedef union ZelRtcpSubpacket {
    ZelRtcpUnknown unk;
    ZelRtcpSr sr;
    ZelRtcpRr rr;
    ZelRtcpSdes sdes;
    ZelRtcpBye bye;
    ZelRtcpApp app;
    ZelRtcpRtpfb rtpfb;
    ZelRtcpPsfb psfb;
} ZelRtcpSubpacket;

/* The compound packet: subpackets in wire order, all on the packet's allocator. */
typedef struct ZelRtcpPacket {
    ZelAllocator *allocator;
    ZelRtcpSubpacket *begin;
    ZelRtcpSubpacket *end;
    ZelRtcpSubpacket *capEnd;
} ZelRtcpPacket;

/* The dispatch row of one kind. */
typedef struct ZelRtcpSubpacketFunctions {
    ZelInt type;
    ZelRtcpSubpacket *(*ConstructCopyAllocator)(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src, ZelAllocator *allocator);
    void (*DestructWrap)(ZelRtcpSubpacket *x);
    ZelRtcpSubpacket *(*AssignWrap)(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src);
    ZelAllocator *(*GetAllocatorWrap)(const ZelRtcpSubpacket *x);
    ZelBool (*WritePacket)(const ZelRtcpSubpacket *x, ZelString *output, ZelBool padding);
    ZelUint (*GetPacketLength)(const ZelRtcpSubpacket *x);
    ZelBool (*ConstructFromBuffer)(ZelRtcpSubpacket *x, const ZelString *input, ZelUint begin, ZelUint end, ZelUint type,
                                   ZelUint count, ZelAllocator *allocator);
    ZelBool (*AssignFromBuffer)(ZelRtcpSubpacket *x, const ZelString *input, ZelUint begin, ZelUint end, ZelUint type,
                                ZelUint count);
} ZelRtcpSubpacketFunctions;

/* ---- Accessors -------------------------------------------------------------------------- */

static inline ZelBool ZelRtcpSubpacketTypeIsUnknown(ZelUint type) { return type < 200 || type > 206; }
static inline ZelUint ZelRtcpSubpacketGetType(const ZelRtcpSubpacket *x) { return (ZelUint)x->unk.type; }
static inline ZelBool ZelRtcpRtpfbFeedbackMessageIsUnknown(ZelUint fmt) { return fmt != 1 && fmt != 2 && fmt != 3 && fmt != 30; }
static inline ZelBool ZelRtcpPsfbFeedbackMessageIsUnknown(ZelUint fmt) { return fmt == 0 || (fmt > 6 && fmt != 15); }
static inline ZelBool ZelRtcpPsfbAfbTypeIsUnknown(ZelUint kind) { return kind < 1 || kind > 5; }
static inline ZelUint ZelRtcpRtpfbGetFeedbackMessageType(const ZelRtcpRtpfb *x) { return (ZelUint)x->unk.fmt; }
static inline ZelUint ZelRtcpPsfbGetFeedbackMessageType(const ZelRtcpPsfb *x) { return (ZelUint)x->unk.fmt; }
static inline ZelUint ZelRtcpPsfbAfbGetType(const ZelRtcpPsfbAfb *x) { return (ZelUint)x->unk.afbType; }

/* Asking for another kind than the subpacket holds stops the process. */
ZelRtcpSr *ZelRtcpSubpacketGetSr(ZelRtcpSubpacket *x);
ZelRtcpRr *ZelRtcpSubpacketGetRr(ZelRtcpSubpacket *x);
ZelRtcpSdes *ZelRtcpSubpacketGetSdes(ZelRtcpSubpacket *x);
ZelRtcpBye *ZelRtcpSubpacketGetBye(ZelRtcpSubpacket *x);
ZelRtcpApp *ZelRtcpSubpacketGetApp(ZelRtcpSubpacket *x);
ZelRtcpRtpfb *ZelRtcpSubpacketGetRtpfb(ZelRtcpSubpacket *x);
ZelRtcpPsfb *ZelRtcpSubpacketGetPsfb(ZelRtcpSubpacket *x);
ZelRtcpUnknown *ZelRtcpSubpacketGetUnknown(ZelRtcpSubpacket *x);

ZelRtcpRtpfbUnknown *ZelRtcpRtpfbGetUnknown(ZelRtcpRtpfb *x);
ZelRtcpRtpfbNack *ZelRtcpRtpfbGetNack(ZelRtcpRtpfb *x);
ZelRtcpRtpfbTmmbr *ZelRtcpRtpfbGetTmmbr(ZelRtcpRtpfb *x);
ZelRtcpRtpfbTmmbn *ZelRtcpRtpfbGetTmmbn(ZelRtcpRtpfb *x);
ZelRtcpRtpfbAbafb *ZelRtcpRtpfbGetAbafb(ZelRtcpRtpfb *x);
ZelRtcpPsfbUnknown *ZelRtcpPsfbGetUnknown(ZelRtcpPsfb *x);
ZelRtcpPsfbPli *ZelRtcpPsfbGetPli(ZelRtcpPsfb *x);
ZelRtcpPsfbSli *ZelRtcpPsfbGetSli(ZelRtcpPsfb *x);
ZelRtcpPsfbRpsi *ZelRtcpPsfbGetRpsi(ZelRtcpPsfb *x);
ZelRtcpPsfbFir *ZelRtcpPsfbGetFir(ZelRtcpPsfb *x);
ZelRtcpPsfbTstr *ZelRtcpPsfbGetTstr(ZelRtcpPsfb *x);
ZelRtcpPsfbTsta *ZelRtcpPsfbGetTsta(ZelRtcpPsfb *x);
ZelRtcpPsfbAfb *ZelRtcpPsfbGetAfb(ZelRtcpPsfb *x);
ZelRtcpPsfbAfbUnknown *ZelRtcpPsfbAfbGetUnknown(ZelRtcpPsfbAfb *x);
ZelRtcpPsfbAfbAbafb *ZelRtcpPsfbAfbGetAbafb(ZelRtcpPsfbAfb *x);
ZelRtcpPsfbAfbAlbr *ZelRtcpPsfbAfbGetAlbr(ZelRtcpPsfbAfb *x);
ZelRtcpPsfbAfbShow *ZelRtcpPsfbAfbGetShow(ZelRtcpPsfbAfb *x);
ZelRtcpPsfbAfbShowAck *ZelRtcpPsfbAfbGetShowAck(ZelRtcpPsfbAfb *x);
ZelRtcpPsfbAfbLir *ZelRtcpPsfbAfbGetLir(ZelRtcpPsfbAfb *x);

/* ---- Packet operations ------------------------------------------------------------------ */

ZelRtcpPacket *ZelRtcpPacketConstruct(ZelRtcpPacket *x, ZelAllocator *allocator);
void ZelRtcpPacketDestruct(ZelRtcpPacket *x);
static inline ZelSizeT ZelRtcpPacketSize(const ZelRtcpPacket *x) { return (ZelSizeT)(x->end - x->begin); }
static inline ZelRtcpSubpacket *ZelRtcpPacketAt(ZelRtcpPacket *x, ZelSizeT i) { return x->begin + i; }
/* Parses a received compound packet, reusing the packet's elements in place. False for a
   malformed datagram or when memory runs out; the packet then stays destructible. */
ZelBool ZelRtcpPacketAssignFromNetworkPacket(ZelRtcpPacket *x, const ZelString *buffer);
/* Writes prefix (may be NULL) and then the subpackets from first on that fit in maxSize octets. */
ZelBool ZelRtcpPacketGetPartialNetworkPacket(const ZelRtcpPacket *x, ZelString *output, ZelSizeT first, ZelSizeT maxSize,
                                             const ZelRtcpPacket *prefix, ZelSizeT *next);
ZelBool ZelRtcpPacketReserveSubpackets(ZelRtcpPacket *x, ZelSizeT n);
ZelBool ZelRtcpPacketSetSubpacket(ZelRtcpPacket *x, ZelSizeT index, const ZelRtcpSubpacket *subpacket);
/* Appends a copy on the packet's allocator; a full packet grows to twice its size, or 2. */
ZelBool ZelRtcpPacketAppendSubpacket(ZelRtcpPacket *x, const ZelRtcpSubpacket *subpacket);
ZelBool ZelRtcpPacketAppendPacket(ZelRtcpPacket *x, const ZelRtcpPacket *other);

ZelRtcpSubpacket *ZelRtcpSubpacketConstructCopy(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src);
ZelRtcpSubpacket *ZelRtcpSubpacketConstructCopyAllocator(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src,
                                                         ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpSubpacketAssign(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src);
void ZelRtcpSubpacketDestruct(ZelRtcpSubpacket *x);
ZelUint ZelRtcpSubpacketGetPacketLength(const ZelRtcpSubpacket *x);
ZelBool ZelRtcpSubpacketWritePacket(const ZelRtcpSubpacket *x, ZelString *output, ZelBool padding);

/* ---- Constructors of the kinds (empty, on an allocator) --------------------------------- */

ZelRtcpSubpacket *ZelRtcpUnknownConstruct(ZelRtcpSubpacket *x, ZelUint type, ZelUint subtype, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpSrConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpRrConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpSdesConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpByeConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpAppConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator);
/* A reason of more than 255 octets is refused with an ERROR record. */
ZelBool ZelRtcpByeSetReason(ZelRtcpBye *x, const ZelString *reason);

/* Feedback records the session builds (no storage of their own unless said). */
void ZelRtcpRtpfbNackConstruct(ZelRtcpRtpfbNack *x, ZelUint32 senderSsrc, ZelUint32 mediaSsrc, ZelUint16 pid, ZelUint16 blp);
ZelBool ZelRtcpRtpfbNackSetPid(ZelRtcpRtpfbNack *x, ZelUint16 pid);
ZelBool ZelRtcpRtpfbNackSetBlp(ZelRtcpRtpfbNack *x, ZelUint16 blp);
void ZelRtcpRtpfbAbafbConstruct(ZelRtcpRtpfbAbafb *x, ZelUint32 senderSsrc, ZelUint32 ts, ZelUint32 delay, ZelUint32 rate,
                                ZelUint32 loss, ZelUint32 abaRate);
void ZelRtcpRtpfbAbafbConstructWithStartTime(ZelRtcpRtpfbAbafb *x, ZelUint32 senderSsrc, ZelUint32 ts, ZelTime startTime,
                                             ZelUint32 rate, ZelUint32 loss, ZelUint32 abaRate);
ZelUint32 ZelRtcpRtpfbAbafbGetDelay(const ZelRtcpRtpfbAbafb *x);
ZelRtcpSubpacket *ZelRtcpRtpfbUnknownConstruct(ZelRtcpSubpacket *x, ZelUint fmt, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpRtpfbTmmbrConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator);
void ZelRtcpRtpfbTmmbnConstruct(ZelRtcpRtpfbTmmbn *x, ZelUint32 senderSsrc, ZelUint32 mediaSsrc, ZelUint32 fciWord);

ZelRtcpSubpacket *ZelRtcpPsfbUnknownConstruct(ZelRtcpSubpacket *x, ZelUint fmt, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpPsfbPliConstruct(ZelRtcpSubpacket *x, ZelUint32 senderSsrc, ZelUint32 mediaSsrc, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpPsfbSliConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpPsfbRpsiConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpPsfbFirConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpPsfbTstrConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpPsfbTstaConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpPsfbAfbUnknownConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator);
void ZelRtcpPsfbAfbAbafbConstruct(ZelRtcpPsfbAfbAbafb *x, ZelUint32 senderSsrc, ZelUint32 ts, ZelUint32 delay, ZelUint32 rate,
                                  ZelUint32 loss, ZelUint32 abaRate, ZelInt32 avgDelayDiff, ZelUint32 avgArrivalDiff);
void ZelRtcpPsfbAfbAbafbConstructWithStartTime(ZelRtcpPsfbAfbAbafb *x, ZelUint32 senderSsrc, ZelUint32 ts, ZelTime startTime,
                                               ZelUint32 rate, ZelUint32 loss, ZelUint32 abaRate, ZelInt32 avgDelayDiff,
                                               ZelUint32 avgArrivalDiff);
ZelUint32 ZelRtcpPsfbAfbAbafbGetDelay(const ZelRtcpPsfbAfbAbafb *x);
/* An ALBR from senderSsrc about media source 0. */
void ZelRtcpPsfbAfbAlbrConstruct(ZelRtcpPsfbAfbAlbr *x, ZelUint32 senderSsrc, ZelUint32 bitrate);
void ZelRtcpPsfbAfbShowAckConstruct(ZelRtcpPsfbAfbShowAck *x, ZelUint32 senderSsrc, ZelUint32 mediaSsrc, ZelUint8 sequenceNumber,
                                    ZelUint32 showSender);
/* Without parameters or entries; they own their vectors. */
ZelRtcpSubpacket *ZelRtcpPsfbAfbShowConstruct(ZelRtcpSubpacket *x, ZelUint32 senderSsrc, ZelUint32 mediaSsrc,
                                              ZelUint8 sequenceNumber, ZelAllocator *allocator);
ZelRtcpSubpacket *ZelRtcpPsfbAfbLirConstruct(ZelRtcpSubpacket *x, ZelUint32 senderSsrc, ZelAllocator *allocator);
/* A LIR entry: NULL when memory runs out (nothing held). */
ZelRtcpPsfbAfbLirEntry *ZelRtcpPsfbAfbLirEntryConstruct(ZelRtcpPsfbAfbLirEntry *x, ZelUint32 ssrc, ZelUint8 layerIndex,
                                                        ZelUint8 payloadType, const char *data, ZelUint length,
                                                        ZelAllocator *allocator);
ZelRtcpPsfbAfbLirEntry *ZelRtcpPsfbAfbLirEntryConstructCopy(ZelRtcpPsfbAfbLirEntry *x, const ZelRtcpPsfbAfbLirEntry *src);
ZelRtcpPsfbAfbLirEntry *ZelRtcpPsfbAfbLirEntryAssign(ZelRtcpPsfbAfbLirEntry *x, const ZelRtcpPsfbAfbLirEntry *src);
void ZelRtcpPsfbAfbLirEntryDestruct(ZelRtcpPsfbAfbLirEntry *x);

/* The hash of the session's member maps: a source identifier hashes to itself. */
ZelUint ZelRtpSourceIdHash(const ZelRtpSourceId *key);

/* ---- The dispatch rows of the application-layer feedback kinds 2 to 5 --------------------
   Each operation works on records of its own kind and stops the process otherwise; the buffer
   operations take the offset of the sender SSRC and the end of the subpacket, and must be
   given subpacket type 206 and feedback message type 15. */
#define ZEL_RTCP_AFB_ROW_DECLARE(Kind)                                                                                     \
    ZelRtcpSubpacket *ZelRtcpPsfbAfb##Kind##ConstructCopyAllocator(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src,      \
                                                                    ZelAllocator *allocator);                             \
    void ZelRtcpPsfbAfb##Kind##DestructWrap(ZelRtcpSubpacket *x);                                                          \
    ZelRtcpSubpacket *ZelRtcpPsfbAfb##Kind##AssignWrap(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src);                  \
    ZelAllocator *ZelRtcpPsfbAfb##Kind##GetAllocatorWrap(const ZelRtcpSubpacket *x);                                       \
    ZelBool ZelRtcpPsfbAfb##Kind##WritePacket(const ZelRtcpSubpacket *x, ZelString *output, ZelBool padding);              \
    ZelUint ZelRtcpPsfbAfb##Kind##GetPacketLength(const ZelRtcpSubpacket *x);                                              \
    ZelBool ZelRtcpPsfbAfb##Kind##ConstructFromBuffer(ZelRtcpSubpacket *x, const ZelString *input, ZelUint begin,          \
                                                      ZelUint end, ZelUint type, ZelUint count, ZelAllocator *allocator); \
    ZelBool ZelRtcpPsfbAfb##Kind##AssignFromBuffer(ZelRtcpSubpacket *x, const ZelString *input, ZelUint begin, ZelUint end, \
                                                   ZelUint type, ZelUint count);
ZEL_RTCP_AFB_ROW_DECLARE(Albr)
ZEL_RTCP_AFB_ROW_DECLARE(Show)
ZEL_RTCP_AFB_ROW_DECLARE(ShowAck)
ZEL_RTCP_AFB_ROW_DECLARE(Lir)

#ifdef __cplusplus
}
#endif

#endif
