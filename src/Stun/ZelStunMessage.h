// ZelStunMessage and ZelStunAttribute: a STUN message in memory (RFC 5389) with the attributes of
// TURN (RFC 5766, RFC 6062) and ICE (RFC 5245). Messages are built for sending and encoded, or
// decoded from a received packet with every check of the wire format; MESSAGE-INTEGRITY and
// FINGERPRINT are added and checked here. Nothing here knows sockets, time or credentials: keys
// come from the callers.
//
// How the codec reads the wire:
// - the stored transaction id is 16 bytes, the magic cookie followed by the 96-bit id; every
//   operation that takes or prints an id uses all 16;
// - the cookie is checked only when the caller asks (a message in RFC 3489 form decodes too);
// - attributes of unknown type, comprehension-required or not, are kept raw: refusing them is
//   the receiver's decision;
// - the length need not be a multiple of 4, the last attribute need not be padded, and bytes after
//   the declared length are ignored with a warning;
// - a malformed request is not dropped: the decoder turns it into the error response to send.
//
// A decoded message's id, attribute values and error reasons are slices of the received packet's
// buffer (reference-counted, never copied): the packet lives as long as any of them.
#ifndef ZEL_STUN_MESSAGE_H
#define ZEL_STUN_MESSAGE_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Transport/ZelSocketAddress.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_STUN_TRANSACTION_ID_SIZE_ 16
#define ZEL_STUN_MAGIC_COOKIE 0x2112A442u
#define ZEL_STUN_HEADER_SIZE 20
/* Text of a printed transaction id, terminator included. */
#define ZEL_STUN_TRANSACTION_ID_TEXT_SIZE 36

typedef enum ZelStunMessageClass {
    ZEL_STUNMESSAGE_CLASS_Request = 0x000,
    ZEL_STUNMESSAGE_CLASS_Indication = 0x010,
    ZEL_STUNMESSAGE_CLASS_SuccessResponse = 0x100,
    ZEL_STUNMESSAGE_CLASS_ErrorResponse = 0x110,
} ZelStunMessageClass;

typedef enum ZelStunMessageMethod {
    ZEL_STUNMESSAGE_METHOD_Binding = 0x001,
    ZEL_STUNMESSAGE_METHOD_Allocate = 0x003,
    ZEL_STUNMESSAGE_METHOD_Refresh = 0x004,
    ZEL_STUNMESSAGE_METHOD_Send = 0x006,
    ZEL_STUNMESSAGE_METHOD_Data = 0x007,
    ZEL_STUNMESSAGE_METHOD_CreatePermission = 0x008,
    ZEL_STUNMESSAGE_METHOD_ChannelBind = 0x009,
    ZEL_STUNMESSAGE_METHOD_Connect = 0x00A,
    ZEL_STUNMESSAGE_METHOD_ConnectionBind = 0x00B,
    ZEL_STUNMESSAGE_METHOD_ConnectionAttempt = 0x00C,
    /* Kept in records to mean that no request is outstanding. */
    ZEL_STUNMESSAGE_METHOD_INVALID = 0xFFFF,
} ZelStunMessageMethod;

typedef ZelUint16 ZelStunAttributeType;

#define ZEL_STUNATTRIBUTETYPE_MappedAddress ((ZelStunAttributeType)0x0001)
#define ZEL_STUNATTRIBUTETYPE_Username ((ZelStunAttributeType)0x0006)
#define ZEL_STUNATTRIBUTETYPE_MessageIntegrity ((ZelStunAttributeType)0x0008)
#define ZEL_STUNATTRIBUTETYPE_ErrorCode ((ZelStunAttributeType)0x0009)
#define ZEL_STUNATTRIBUTETYPE_UnknownAttributes ((ZelStunAttributeType)0x000A)
#define ZEL_STUNATTRIBUTETYPE_ChannelNumber ((ZelStunAttributeType)0x000C)
#define ZEL_STUNATTRIBUTETYPE_Lifetime ((ZelStunAttributeType)0x000D)
#define ZEL_STUNATTRIBUTETYPE_XorPeerAddress ((ZelStunAttributeType)0x0012)
#define ZEL_STUNATTRIBUTETYPE_Data ((ZelStunAttributeType)0x0013)
#define ZEL_STUNATTRIBUTETYPE_Realm ((ZelStunAttributeType)0x0014)
#define ZEL_STUNATTRIBUTETYPE_Nonce ((ZelStunAttributeType)0x0015)
#define ZEL_STUNATTRIBUTETYPE_XorRelayedAddress ((ZelStunAttributeType)0x0016)
#define ZEL_STUNATTRIBUTETYPE_RequestedAddressFamily ((ZelStunAttributeType)0x0017)
#define ZEL_STUNATTRIBUTETYPE_EvenPort ((ZelStunAttributeType)0x0018)
#define ZEL_STUNATTRIBUTETYPE_RequestedTransport ((ZelStunAttributeType)0x0019)
#define ZEL_STUNATTRIBUTETYPE_DontFragment ((ZelStunAttributeType)0x001A)
#define ZEL_STUNATTRIBUTETYPE_XorMappedAddress ((ZelStunAttributeType)0x0020)
#define ZEL_STUNATTRIBUTETYPE_ReservationToken ((ZelStunAttributeType)0x0022)
#define ZEL_STUNATTRIBUTETYPE_Priority ((ZelStunAttributeType)0x0024)
#define ZEL_STUNATTRIBUTETYPE_UseCandidate ((ZelStunAttributeType)0x0025)
#define ZEL_STUNATTRIBUTETYPE_ConnectionId ((ZelStunAttributeType)0x002A)
#define ZEL_STUNATTRIBUTETYPE_Software ((ZelStunAttributeType)0x8022)
#define ZEL_STUNATTRIBUTETYPE_AlternateServer ((ZelStunAttributeType)0x8023)
#define ZEL_STUNATTRIBUTETYPE_Fingerprint ((ZelStunAttributeType)0x8028)
#define ZEL_STUNATTRIBUTETYPE_IceControlled ((ZelStunAttributeType)0x8029)
#define ZEL_STUNATTRIBUTETYPE_IceControlling ((ZelStunAttributeType)0x802A)

ZEL_VECTOR_DECLARE(ZelStunAttributeType)

typedef struct ZelStunErrorCode {
    ZelUint16 code;       /* class times 100 plus number */
    ZelDataBuffer reason; /* the value behind its first 4 bytes; not terminated */
} ZelStunErrorCode;

typedef struct ZelStunAttribute {
    ZelStunAttributeType type;
    ZelDataBuffer value; /* the value bytes as on the wire, without padding */
    union {
        ZelSocketAddress address; /* address kinds; the XOR kinds in plain form */
        ZelUint8 uint8;
        ZelBool boolean;
        ZelUint16 uint16;
        ZelUint32 uint32;
        ZelUint64 uint64;
        ZelStunErrorCode errorCode;
        ZelVector_ZelStunAttributeType types;
    } decoded;
} ZelStunAttribute;

ZEL_VECTOR_DECLARE(ZelStunAttribute)

typedef struct ZelStunMessage {
    ZelUint16 type;              /* class bits or'ed with method bits; the two top bits zero */
    ZelDataBuffer transactionId; /* 16 bytes: the cookie, then the 12 id bytes */
    ZelAllocator *allocator;
    ZelVector_ZelStunAttribute attributes; /* in wire order */
} ZelStunMessage;

/* ---- messages ---- */

/* NULL when the method has a bit of 0xC110 set, the class a bit outside 0x0110, or when memory or
   random bytes fail. The id is the cookie and 12 random bytes; no attributes. */
ZelStunMessage *ZelStunMessageConstruct(ZelStunMessage *msg, ZelUint16 method, ZelUint16 messageClass,
                                        ZelAllocator *allocator);
/* A success or error response to a request: the request's method and (shared) id, no attributes.
   NULL for another class or when the request is not a request. */
ZelStunMessage *ZelStunMessageConstructResponse(ZelStunMessage *msg, ZelUint16 messageClass, const ZelStunMessage *request,
                                                ZelAllocator *allocator);
/* Decodes a packet. NULL when it is not STUN (under 20 bytes, first byte 0x40 or more, shorter
   than its length field says, or without the cookie when requireMagicCookie), or when a response
   or indication is malformed. A malformed request comes back as the error response to send
   (*isErrorResponse set): the request's method and id with only an ERROR-CODE 400 (500 when
   memory ran out) carrying the decoder's text. */
ZelStunMessage *ZelStunMessageConstructFromBuffer(ZelStunMessage *msg, const ZelDataBuffer *buffer,
                                                  ZelBool requireMagicCookie, ZelBool *isErrorResponse,
                                                  ZelAllocator *allocator);
void ZelStunMessageDestruct(ZelStunMessage *msg);

/* Writes the wire form into buffer (owned by the caller, made exclusive with room for it). False
   when the attributes do not fit the 16-bit length or memory fails. */
ZelBool ZelStunMessageEncode(const ZelStunMessage *msg, ZelDataBuffer *buffer, ZelAllocator *allocator);

/* Appends MESSAGE-INTEGRITY (HMAC-SHA1 keyed as given) as the last attribute; false, the message
   unchanged, on failure. */
ZelBool ZelStunMessageAddMessageIntegrity(ZelStunMessage *msg, const void *key, ZelSizeT keyLength,
                                          ZelAllocator *allocator);
/* Checks the last MESSAGE-INTEGRITY against packet, the buffer msg was decoded from. Without one:
   true only for an error response with acceptUnsignedErrorResponse. */
ZelBool ZelStunMessageCheckMessageIntegrity(const ZelStunMessage *msg, const ZelDataBuffer *packet, const void *key,
                                            ZelSizeT keyLength, ZelBool acceptUnsignedErrorResponse);
/* Removes every attribute after the last MESSAGE-INTEGRITY except FINGERPRINT. */
void ZelStunMessageRemoveAttributesAfterIntegrity(ZelStunMessage *msg);

/* Appends FINGERPRINT (CRC-32 of the encoding whose length already counts it, xor 0x5354554E)
   after every other attribute, MESSAGE-INTEGRITY included; false, unchanged, on failure. */
ZelBool ZelStunMessageAddFingerprint(ZelStunMessage *msg, ZelAllocator *allocator);
/* True when the last attribute is a FINGERPRINT that matches packet, the buffer msg was decoded
   from. */
ZelBool ZelStunMessageCheckFingerprint(const ZelStunMessage *msg, const ZelDataBuffer *packet);
/* Whether the message carries a FINGERPRINT at all. */
ZelBool ZelStunMessageHasFingerprint(const ZelStunMessage *msg);

/* "2112a442-xxxxxxxx-xxxxxxxx-xxxxxxxx": the 16 bytes as four big-endian words. Writes at most
   size bytes (terminated when size > 0); returns the length of the full text (35). */
ZelSizeT ZelStunMessagePrintTransactionId(const ZelDataBuffer *transactionId, char *text, ZelSizeT size);

static inline ZelUint16 ZelStunMessageGetClass(const ZelStunMessage *msg) { return (ZelUint16)(msg->type & 0x0110); }
static inline ZelUint16 ZelStunMessageGetMethod(const ZelStunMessage *msg) { return (ZelUint16)(msg->type & 0x3EEF); }
static inline const ZelDataBuffer *ZelStunMessageGetTransactionId(const ZelStunMessage *msg) { return &msg->transactionId; }
static inline ZelVector_ZelStunAttribute *ZelStunMessageGetAttributes(ZelStunMessage *msg) { return &msg->attributes; }

/* The reason of an error code built without one: its own text, else its class's; NULL outside
   300..699. */
const char *ZelStunErrorGetDefaultReason(ZelUint code);

/* ---- attributes ---- */

/* A raw attribute (or DONT-FRAGMENT / USE-CANDIDATE with length 0): a copy of the bytes, or, with
   bytes NULL, a value of that length for the caller to fill. */
ZelStunAttribute *ZelStunAttributeConstructGeneric_(ZelStunAttribute *attr, ZelStunAttributeType type, const void *bytes,
                                                    ZelSizeT length, ZelAllocator *allocator);
/* MAPPED-ADDRESS, ALTERNATE-SERVER (plain form); NULL for a family other than IPv4 and IPv6. */
ZelStunAttribute *ZelStunAttributeConstructSocketAddress_(ZelStunAttribute *attr, ZelStunAttributeType type,
                                                          const ZelSocketAddress *address, ZelAllocator *allocator);
/* XOR-PEER-ADDRESS, XOR-RELAYED-ADDRESS, XOR-MAPPED-ADDRESS against a 16-byte id beginning with the
   cookie; the decoded value stays plain. */
ZelStunAttribute *ZelStunAttributeConstructXorAddress_(ZelStunAttribute *attr, ZelStunAttributeType type,
                                                       const ZelSocketAddress *address,
                                                       const ZelDataBuffer *transactionId, ZelAllocator *allocator);
ZelStunAttribute *ZelStunAttributeConstructUnknownAttributes(ZelStunAttribute *attr,
                                                             const ZelVector_ZelStunAttributeType *types,
                                                             ZelAllocator *allocator);
/* NULL unless 300 <= code <= 699; reason NULL takes the default; length (size_t)-1 reads up to
   the terminator. */
ZelStunAttribute *ZelStunAttributeConstructErrorCode(ZelStunAttribute *attr, ZelUint code, const char *reason,
                                                     ZelSizeT reasonLength, ZelAllocator *allocator);
ZelStunAttribute *ZelStunAttributeConstructPriority(ZelStunAttribute *attr, ZelUint32 value, ZelAllocator *allocator);
ZelStunAttribute *ZelStunAttributeConstructIceControlled(ZelStunAttribute *attr, ZelUint64 value,
                                                         ZelAllocator *allocator);
ZelStunAttribute *ZelStunAttributeConstructIceControlling(ZelStunAttribute *attr, ZelUint64 value,
                                                          ZelAllocator *allocator);
ZelStunAttribute *ZelStunAttributeConstructChannelNumber(ZelStunAttribute *attr, ZelUint16 number,
                                                         ZelAllocator *allocator);
/* Seconds rounded up; NULL when they do not fit 32 bits. */
ZelStunAttribute *ZelStunAttributeConstructLifetime(ZelStunAttribute *attr, ZelUint64 durationNs, ZelAllocator *allocator);
ZelStunAttribute *ZelStunAttributeConstructEvenPort(ZelStunAttribute *attr, ZelBool reserveNext, ZelAllocator *allocator);
ZelStunAttribute *ZelStunAttributeConstructRequestedTransport(ZelStunAttribute *attr, ZelUint8 protocol,
                                                              ZelAllocator *allocator);
ZelStunAttribute *ZelStunAttributeConstructReservationToken(ZelStunAttribute *attr, ZelUint64 token,
                                                            ZelAllocator *allocator);
ZelStunAttribute *ZelStunAttributeConstructConnectionId(ZelStunAttribute *attr, ZelUint32 id, ZelAllocator *allocator);
/* USERNAME, REALM, NONCE, SOFTWARE, DATA and the like, by the general constructors. */
ZelStunAttribute *ZelStunAttributeConstructUsername(ZelStunAttribute *attr, const void *bytes, ZelSizeT length,
                                                    ZelAllocator *allocator);
ZelStunAttribute *ZelStunAttributeConstructMappedAddress(ZelStunAttribute *attr, const ZelSocketAddress *address,
                                                         ZelAllocator *allocator);
ZelStunAttribute *ZelStunAttributeConstructXorMappedAddress(ZelStunAttribute *attr, const ZelSocketAddress *address,
                                                            const ZelDataBuffer *transactionId, ZelAllocator *allocator);

/* Copies share the value and reason buffers; a type list is copied. NULL on failure. */
ZelStunAttribute *ZelStunAttributeConstructCopy(ZelStunAttribute *dst, const ZelStunAttribute *src);
ZelStunAttribute *ZelStunAttributeAssign(ZelStunAttribute *dst, const ZelStunAttribute *src);
void ZelStunAttributeDestruct(ZelStunAttribute *attr);

/* The decoded value, or NULL for an attribute of another type. */
const ZelSocketAddress *ZelStunAttributeGetAddress(const ZelStunAttribute *attr);
const ZelStunErrorCode *ZelStunAttributeGetErrorCode(const ZelStunAttribute *attr);
const ZelUint32 *ZelStunAttributeGetUint32(const ZelStunAttribute *attr);
const ZelUint64 *ZelStunAttributeGetUint64(const ZelStunAttribute *attr);

/* Appends a copy of attr to the message; false, unchanged, when memory fails. */
ZelBool ZelStunMessageAppendAttribute(ZelStunMessage *msg, const ZelStunAttribute *attr);
/* The last attribute of the type, or NULL. */
const ZelStunAttribute *ZelStunMessageFindAttribute(const ZelStunMessage *msg, ZelStunAttributeType type);

#ifdef __cplusplus
}
#endif

#endif
