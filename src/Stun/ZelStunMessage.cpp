// STUN messages: building, encoding, decoding with every check, MESSAGE-INTEGRITY, FINGERPRINT.
#include "Stun/ZelStunMessage.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "Crypto/ZelHmacSha1.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Stun/ZelStunModule.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Builds, encodes, decodes and authenticates STUN messages held as a type, a transaction ID and a
// vector of attributes. Attributes keep both their wire bytes and a decoded form, and KindOf
// decides which decoded form a type has, so constructors, decoding, copying, getters and
// destruction all depend on it. Outgoing messages gain attributes first, then MESSAGE-INTEGRITY,
// then FINGERPRINT, because both are computed over whatever was appended before them; encoding
// comes last. Incoming packets are decoded into slices of the packet buffer, and the integrity and
// fingerprint checks need that same packet again. RemoveAttributesAfterIntegrity changes what the
// fingerprint check would measure, so the fingerprint is checked before it.
constexpr const char *kFile = "Stun/ZelStunMessage";
constexpr ZelUint kHeader = ZEL_STUN_HEADER_SIZE;
// The transaction ID is taken as the full 16 bytes after the type and length fields, so the magic
// cookie is its first four bytes.
constexpr ZelUint kIdSize = ZEL_STUN_TRANSACTION_ID_SIZE_;
constexpr ZelUint8 kCookie[4] = {0x21, 0x12, 0xA4, 0x42};
constexpr ZelUint kIntegritySize = 20;
constexpr ZelUint kFingerprintXor = 0x5354554Eu;

// The wire layouts a value can have. The layout picks the length check in DecodeValue and the
// member of decoded that is meaningful; Raw and Empty use no member.
enum class Kind { Raw, Address, XorAddress, ErrorCode, TypeList, U16, U32, U8, Bool, Empty, U64 };

// Moving a type to another kind changes its parsing, its getter and its destruction together. A
// kind that owns memory must also be handled in DestroyDecoded and ZelStunAttributeConstructCopy.
Kind KindOf(ZelStunAttributeType type)
{
    switch (type) {
    case ZEL_STUNATTRIBUTETYPE_MappedAddress:
    case ZEL_STUNATTRIBUTETYPE_AlternateServer:
        return Kind::Address;
    case ZEL_STUNATTRIBUTETYPE_XorPeerAddress:
    case ZEL_STUNATTRIBUTETYPE_XorRelayedAddress:
    case ZEL_STUNATTRIBUTETYPE_XorMappedAddress:
        return Kind::XorAddress;
    case ZEL_STUNATTRIBUTETYPE_ErrorCode:
        return Kind::ErrorCode;
    case ZEL_STUNATTRIBUTETYPE_UnknownAttributes:
        return Kind::TypeList;
    case ZEL_STUNATTRIBUTETYPE_ChannelNumber:
        return Kind::U16;
    case ZEL_STUNATTRIBUTETYPE_Lifetime:
    case ZEL_STUNATTRIBUTETYPE_Priority:
    case ZEL_STUNATTRIBUTETYPE_ConnectionId:
        return Kind::U32;
    case ZEL_STUNATTRIBUTETYPE_RequestedAddressFamily:
    case ZEL_STUNATTRIBUTETYPE_RequestedTransport:
        return Kind::U8;
    case ZEL_STUNATTRIBUTETYPE_EvenPort:
        return Kind::Bool;
    case ZEL_STUNATTRIBUTETYPE_DontFragment:
    case ZEL_STUNATTRIBUTETYPE_UseCandidate:
        return Kind::Empty;
    case ZEL_STUNATTRIBUTETYPE_ReservationToken:
    case ZEL_STUNATTRIBUTETYPE_IceControlled:
    case ZEL_STUNATTRIBUTETYPE_IceControlling:
        return Kind::U64;
    default:
        // Types not listed are kept as plain bytes instead of being refused, so a message with
        // unfamiliar attributes still decodes. MESSAGE-INTEGRITY and FINGERPRINT land here too,
        // which is why their value lengths are tested by the check functions and not during
        // decoding.
        return Kind::Raw;
    }
}

// Rounds up to the 4-byte boundary on which STUN attributes start: 5 gives 8, 8 stays 8 and 0
// stays 0. The length field of an attribute holds the unpadded number.
ZelUint Padded(ZelUint length) { return (length + 3) & ~3u; }

// Network byte order, high byte first: the bytes 0x01 0x02 give 0x0102, which is 258.
ZelUint16 Load16(const ZelUint8 *p) { return static_cast<ZelUint16>(p[0] << 8 | p[1]); }
ZelUint32 Load32(const ZelUint8 *p) { return ZelDataBufferLoad32_(p); }
void Store16(ZelUint8 *p, ZelUint16 v) { ZelDataBufferStore16_(p, v); }

// A slice [offset, offset + length) of the other buffer's bytes, sharing its storage.
void Slice(ZelDataBuffer *b, const ZelDataBuffer *other, ZelUint offset, ZelUint length)
{
    // No bounds are tested here, so the caller must already know that offset + length lies within
    // the other buffer.
    ZelDataBufferConstructView(b, other, offset);
    b->length = length;
}

// An exclusive buffer of exactly length bytes (no storage for 0); false when memory fails.
bool NewValue(ZelDataBuffer *b, ZelUint length, ZelAllocator *allocator)
{
    if (ZelDataBufferConstruct(b, length, allocator) == nullptr) return false;
    // Construction is given the size to allocate, and the length is set separately to mark all of
    // it as used. Filling the bytes is left to the caller.
    b->length = length;
    return true;
}

ZelUint8 *Bytes(ZelDataBuffer *b) { return b->data; }

// Zeroes the whole decoded part, not just one member, so kinds that store nothing there still hold
// defined bytes when an attribute is copied.
void ClearDecoded(ZelStunAttribute *attr) { std::memset(&attr->decoded, 0, sizeof attr->decoded); }

// ---- attribute vector instances ----

struct AttributeTraits {
    using Type = ZelStunAttribute;
    // A null result from the copy becomes false, so running out of memory while copying an
    // attribute can be reported by the vector operation that needed it.
    static bool Copy(ZelStunAttribute *slot, const ZelStunAttribute *src) { return ZelStunAttributeConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelStunAttribute *x, const ZelStunAttribute *src) { return ZelStunAttributeAssign(x, src) != nullptr; }
    static void Destroy(ZelStunAttribute *x) { ZelStunAttributeDestruct(x); }
};

// ---- CRC-32 (ISO 3309, the reflected polynomial 0xEDB88320) ----

constexpr std::array<ZelUint32, 256> MakeCrcTable()
{
    std::array<ZelUint32, 256> t{};
    for (ZelUint32 i = 0; i < 256; ++i) {
        ZelUint32 c = i;
        // One step per bit of the index, shifting right because the polynomial is reflected. For
        // index 128, seven shifts bring the set bit down to 1 and the eighth step leaves exactly
        // 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<ZelUint32, 256> kCrcTable = MakeCrcTable();

// Works on the raw running value without the usual inversion at start and end, so several calls in
// a row give the CRC of the joined pieces. Fingerprint relies on that and does both inversions
// itself.
ZelUint32 CrcUpdate(ZelUint32 crc, const ZelUint8 *p, ZelSizeT n)
{
    for (ZelSizeT i = 0; i < n; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// ---- encoding ----

// Bytes of the attributes [0, count) on the wire, padding included.
ZelUint64 AttributesSize(const ZelStunMessage *msg, ZelSizeT count)
{
    // Summed in 64 bits so that an oversized message shows up as a large number in the callers'
    // limit checks instead of wrapping to a small one.
    ZelUint64 sum = 0;
    for (ZelSizeT i = 0; i < count; ++i) sum += 4 + Padded(msg->attributes.begin[i].value.length);
    return sum;
}

// Writes header and attributes, but adds extraLength to the length field without writing those
// bytes. The integrity and fingerprint code uses this to get a header that already counts the
// attribute about to be appended. Plain encoding passes 0.
bool StunMessageDoEncode(ZelDataBuffer *buffer, const ZelStunMessage *msg, ZelAllocator *allocator, ZelUint extraLength)
{
    const ZelSizeT count = ZelVector_ZelStunAttributeSize(&msg->attributes);
    const ZelUint64 sum = AttributesSize(msg, count);
    const ZelUint64 field = sum + extraLength;
    // The header's length field has 16 bits, so 65535 is the largest value that fits. The test
    // includes extraLength, so there must be room for the announced attribute too.
    if (field >= 0x10000) return false;
    // The size is known exactly before writing starts, so the loop below needs no capacity checks.
    // Exclusive storage matters because the bytes are overwritten in place and must not belong to
    // another holder of the buffer.
    if (!ZelDataBufferEnsureExclusiveCapacity(buffer, sum + kHeader, allocator)) return false;
    ZEL_ASSERT_TEXT(msg->transactionId.length == kIdSize, "msg->transactionId.length == ZEL_STUN_TRANSACTION_ID_SIZE_",
                    "StunMessageDoEncode", kFile);
    ZelUint8 *p = buffer->data;
    // The top two bits of a STUN message are zero; the mask keeps them so whatever type holds.
    Store16(p, static_cast<ZelUint16>(msg->type & 0x3FFF));
    Store16(p + 2, static_cast<ZelUint16>(field));
    std::memcpy(p + 4, msg->transactionId.data, kIdSize);
    ZelUint pos = kHeader;
    for (ZelSizeT i = 0; i < count; ++i) {
        const ZelStunAttribute *a = &msg->attributes.begin[i];
        const ZelUint n = a->value.length;
        Store16(p + pos, a->type);
        Store16(p + pos + 2, static_cast<ZelUint16>(n));
        // A zero-length value may have no storage, so its data pointer is not handed to memcpy.
        if (n != 0) std::memcpy(p + pos + 4, a->value.data, n);
        // Padding is zeroed because the buffer's old contents would otherwise be sent and hashed.
        // A 5-byte value gets 3 zero bytes, and pos then moves by 4 + 8 = 12.
        std::memset(p + pos + 4 + n, 0, Padded(n) - n);
        pos += 4 + Padded(n);
    }
    buffer->length = pos;
    // The position is kept in bits and is left at the end of the message.
    buffer->bitPos = 8 * pos;
    // Ties the loop to AttributesSize: if the two ever disagreed on padding, the length field
    // already written would be wrong.
    ZEL_ASSERT_TEXT(pos == sum + kHeader, "ZelDataBufferGetLength(buffer) == length + ZEL_STUN_HEADER_SIZE",
                    "StunMessageDoEncode", kFile);
    return true;
}

// ---- decoding ----

struct DecodeError {
    int code = 0; // 0: none
    // Null means that no specific text exists, and the error response then gets the default reason
    // for the code.
    const char *text = nullptr;
};

// Reads an address value: one ignored byte, the family, a 16-bit port, then 4 or 16 address bytes.
// The packet pointer must be the start of the message, since the IPv6 mask includes transaction ID
// bytes. On failure err is filled in and nothing needs releasing.
bool DecodeAddress(ZelStunAttribute *attr, const ZelUint8 *v, ZelUint n, bool xored, const ZelUint8 *packet,
                   DecodeError *err)
{
    // Must come first, because the family byte and the port are read from these four bytes.
    if (n < 4) {
        *err = {400, "Address attribute too short"};
        return false;
    }
    ZelSocketAddress *sa = &attr->decoded.address;
    std::memset(sa, 0, sizeof *sa);
    ZelUint length;
    if (v[1] == 0x01) {
        // Four leading bytes plus a 4-byte address; the IPv6 case below is likewise 4 + 16 = 20.
        if (n != 8) {
            *err = {400, "Wrong length for IPv4 address"};
            return false;
        }
        sa->ip.family = ZEL_IPADDRESSFAMILY_IPV4;
        length = 4;
    } else if (v[1] == 0x02) {
        if (n != 20) {
            *err = {400, "Wrong length for IPv6 address"};
            return false;
        }
        sa->ip.family = ZEL_IPADDRESSFAMILY_IPV6;
        length = 16;
    } else {
        *err = {400, "Unknown address family"};
        return false;
    }
    ZelUint16 port = Load16(v + 2);
    ZelUint8 bytes[16] = {};
    std::memcpy(bytes, v + 4, length);
    if (xored) {
        // The port is masked with the first two cookie bytes: 0x2142 on the wire becomes 0x0050,
        // port 80.
        port ^= 0x2112;
        // The first four bytes are masked with the cookie and the rest with packet bytes 8 to 19,
        // the remainder of the transaction ID. For example E1 12 A6 43 becomes C0 00 02 01, which
        // is 192.0.2.1. The constant is used for the first four even when the packet was accepted
        // without a matching cookie.
        for (ZelUint i = 0; i < length && i < sizeof bytes; ++i) bytes[i] ^= i < 4 ? kCookie[i] : packet[4 + i];
    }
    // All 16 bytes are copied, so an IPv4 address is followed by twelve zeros.
    std::memcpy(sa->ip.address, bytes, sizeof bytes);
    sa->port = port;
    return true;
}

// Decodes one attribute's value by its kind; the value slice is already in attr.
bool DecodeValue(ZelStunAttribute *attr, const ZelUint8 *packet, ZelAllocator *allocator, DecodeError *err)
{
    // The value can be empty, so the cases below check n before they read through v.
    const ZelUint8 *v = attr->value.data;
    const ZelUint n = attr->value.length;
    switch (KindOf(attr->type)) {
    case Kind::Raw:
        return true;
    case Kind::Address:
        return DecodeAddress(attr, v, n, false, packet, err);
    case Kind::XorAddress:
        return DecodeAddress(attr, v, n, true, packet, err);
    case Kind::ErrorCode: {
        if (n < 4) {
            *err = {400, "Error-code attribute too short"};
            return false;
        }
        // The class is in the low three bits of the third byte and the rest of that byte is
        // ignored. Class 4 with number 38 gives code 438.
        const ZelUint cls = v[2] & 7;
        if (cls < 3 || cls > 6) {
            *err = {400, "Error code class out of range"};
            return false;
        }
        if (v[3] > 99) {
            *err = {400, "Error code number out of range"};
            return false;
        }
        attr->decoded.errorCode.code = static_cast<ZelUint16>(cls * 100 + v[3]);
        // The reason text is whatever follows the four fixed bytes, possibly nothing. It is a
        // second slice of the value, with its own reference that DestroyDecoded gives back.
        Slice(&attr->decoded.errorCode.reason, &attr->value, 4, n - 4);
        return true;
    }
    case Kind::TypeList: {
        if (n % 2 != 0) {
            *err = {400, "Bad attribute type list"};
            return false;
        }
        ZelVector_ZelStunAttributeType *types = &attr->decoded.types;
        // Constructed before the reservation, so a failed reservation leaves a vector that the
        // decoding loop has to destroy. The odd-length error above returns before there is one.
        ZelVector_ZelStunAttributeTypeConstruct(types, allocator);
        if (!ZelVector_ZelStunAttributeTypeReserve(types, n / 2)) {
            *err = {500, nullptr};
            return false;
        }
        for (ZelUint i = 0; i < n; i += 2) {
            const ZelStunAttributeType t = Load16(v + i);
            ZelVector_ZelStunAttributeTypePushBack(types, &t); // reserved: cannot fail
        }
        return true;
    }
    // The number takes the first two of four bytes; the other two are not looked at.
    case Kind::U16:
        if (n != 4) {
            *err = {400, "Unsigned 16-bit integer attribute has wrong length"};
            return false;
        }
        attr->decoded.uint16 = Load16(v);
        return true;
    case Kind::U32:
        if (n != 4) {
            *err = {400, "Unsigned 32-bit integer attribute has wrong length"};
            return false;
        }
        attr->decoded.uint32 = Load32(v);
        return true;
    case Kind::U8:
        if (n != 4) {
            *err = {400, "Unsigned 8-bit integer attribute has wrong length"};
            return false;
        }
        // Only the first byte carries the value, and the three after it are ignored.
        attr->decoded.uint8 = v[0];
        return true;
    case Kind::Bool:
        if (n != 1) {
            *err = {400, "Boolean attribute has wrong length"};
            return false;
        }
        // The flag is the top bit alone: 0x80 and 0xFF are true, 0x7F is false.
        attr->decoded.boolean = (v[0] & 0x80) != 0;
        return true;
    case Kind::Empty:
        if (n != 0) {
            *err = {400, "Contentless attribute has content"};
            return false;
        }
        return true;
    case Kind::U64:
        if (n != 8) {
            *err = {400, "Unsigned 64-bit integer attribute has wrong length"};
            return false;
        }
        attr->decoded.uint64 = ZelDataBufferLoad64_(v);
        return true;
    }
    return true;
}

// Whether the decoded part of an attribute holds something to destroy, by its kind. A type list
// or error code whose decoding failed holds nothing.
void DestroyDecoded(ZelStunAttribute *attr)
{
    // Must only run on an attribute whose decoded part was completely built. This is why the
    // decoding loop releases just the value slice after a failed DecodeValue instead of calling
    // ZelStunAttributeDestruct.
    switch (KindOf(attr->type)) {
    case Kind::ErrorCode:
        ZelDataBufferDestruct(&attr->decoded.errorCode.reason);
        break;
    case Kind::TypeList:
        ZelVector_ZelStunAttributeTypeDestruct(&attr->decoded.types);
        break;
    default:
        break;
    }
}

// The index of the last attribute of the type, or the attribute count.
ZelSizeT LastIndexOf(const ZelStunMessage *msg, ZelStunAttributeType type)
{
    // Searches from the back, so with duplicates the last one wins. Returning the count for "not
    // found" means callers must compare with the vector size before indexing.
    const ZelSizeT count = ZelVector_ZelStunAttributeSize(&msg->attributes);
    for (ZelSizeT i = count; i > 0; --i) {
        if (msg->attributes.begin[i - 1].type == type) return i - 1;
    }
    return count;
}

// Appends an attribute that the caller built, handing its references to the message; destroys
// it either way.
bool AppendOwned(ZelStunMessage *msg, ZelStunAttribute *attr)
{
    // The result is saved first because the attribute is destroyed on success and on failure
    // alike; the caller must not touch or destroy it afterwards.
    const bool ok = ZelVector_ZelStunAttributePushBack(&msg->attributes, attr);
    ZelStunAttributeDestruct(attr);
    return ok;
}

// Shared by the numeric constructors. The length must be the one DecodeValue demands for the kind:
// 4 for U8, U16 and U32, 1 for Bool, 8 for U64. The value is cut to the width of its kind. A null
// result leaves nothing to destroy.
ZelStunAttribute *NumberAttribute(ZelStunAttribute *attr, ZelStunAttributeType type, ZelUint64 value, ZelUint length,
                                  ZelAllocator *allocator)
{
    attr->type = type;
    ClearDecoded(attr);
    if (!NewValue(&attr->value, length, allocator)) return nullptr;
    ZelUint8 *p = Bytes(&attr->value);
    // Clears the bytes a short number does not use. Channel number 0x4001 thus becomes 40 01 00
    // 00.
    std::memset(p, 0, length);
    switch (KindOf(type)) {
    case Kind::U16:
        Store16(p, static_cast<ZelUint16>(value));
        attr->decoded.uint16 = static_cast<ZelUint16>(value);
        break;
    case Kind::U32:
        ZelDataBufferStore32_(p, static_cast<ZelUint32>(value));
        attr->decoded.uint32 = static_cast<ZelUint32>(value);
        break;
    case Kind::U8:
        p[0] = static_cast<ZelUint8>(value);
        attr->decoded.uint8 = static_cast<ZelUint8>(value);
        break;
    case Kind::Bool:
        // Uses the same top bit that DecodeValue tests, so the flag survives a round trip.
        p[0] = value != 0 ? 0x80 : 0;
        attr->decoded.boolean = value != 0;
        break;
    case Kind::U64:
        ZelDataBufferStore64_(p, value);
        attr->decoded.uint64 = value;
        break;
    default:
        break;
    }
    return attr;
}

struct ReasonRow {
    ZelUint code;
    const char *text;
};
// Holds an entry for each of 300, 400, 500 and 600, which ZelStunErrorGetDefaultReason needs as
// fallbacks. Removing one would let it return null for a code in range, and
// ZelStunAttributeConstructErrorCode passes the result straight to strlen.
constexpr ReasonRow kReasons[] = {
    {300, "Try Alternate"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {420, "Unknown Attribute"},
    {430, "Stale Credentials"},
    {431, "Integrity Check Failure"},
    {432, "Missing Username"},
    {433, "Use TLS"},
    {434, "Missing Realm"},
    {435, "Missing Nonce"},
    {436, "Unknown Username"},
    {437, "Allocation Mismatch"},
    {438, "Stale Nonce"},
    {440, "Address Family not Supported"},
    {441, "Wrong Credentials"},
    {442, "Unsupported Transport Protocol"},
    {443, "Peer Address Family Mismatch"},
    {446, "Connection Already Exists"},
    {447, "Connection Timeout or Failure"},
    {486, "Allocation Quota Reached"},
    {487, "Role Conflict"},
    {500, "Server Error"},
    {508, "Insufficient Capacity"},
    {600, "Global Failure"},
};

ZelUint ZelStunErrorGetCodeClass_(ZelUint code) { return code / 100; }

const char *OwnReason(ZelUint code)
{
    for (const ReasonRow &r : kReasons) {
        if (r.code == code) return r.text;
    }
    return nullptr;
}

// HMAC-SHA1 over the packet's first two bytes, the length field, then packet bytes 4 to end.
bool Hmac(const ZelUint8 *packet, ZelUint16 lengthField, ZelUint end, const void *key, ZelSizeT keyLength,
          ZelUint8 digest[kIntegritySize])
{
    // The length field is passed in because the hash must see a length that ends with the
    // MESSAGE-INTEGRITY attribute, whatever the packet's own field says. Bytes 2 and 3 of the
    // packet are therefore skipped, and end must be at least 4.
    ZelHmacSha1 h;
    if (ZelHmacSha1Construct(&h, key, keyLength) == nullptr) return false;
    ZelUint8 field[2];
    Store16(field, lengthField);
    const bool ok = ZelHmacSha1Update(&h, packet, 2) && ZelHmacSha1Update(&h, field, 2) &&
                    ZelHmacSha1Update(&h, packet + 4, end - 4) && ZelHmacSha1Final(&h, digest, kIntegritySize);
    // Reached after any failed step as well, since the chain above stops early but does not
    // return.
    ZelHmacSha1Destruct(&h);
    return ok;
}

// Same substitution of the length field as in Hmac, with a CRC in place of the keyed hash. Here
// end is the offset where the FINGERPRINT attribute begins, so the attribute is not part of its
// own checksum.
ZelUint32 Fingerprint(const ZelUint8 *packet, ZelUint16 lengthField, ZelUint end)
{
    ZelUint8 field[2];
    Store16(field, lengthField);
    ZelUint32 crc = CrcUpdate(0xFFFFFFFFu, packet, 2);
    crc = CrcUpdate(crc, field, 2);
    crc = CrcUpdate(crc, packet + 4, end - 4);
    // The first XOR is the closing inversion of CRC-32, the second the constant that sets a STUN
    // fingerprint apart from a plain CRC.
    return (crc ^ 0xFFFFFFFFu) ^ kFingerprintXor;
}

} // namespace

// Attribute types are plain numbers and need no traits. Attributes own buffers, so their vector
// goes through AttributeTraits to copy, assign and destroy them.
ZEL_VECTOR_DEFINE_PLAIN(ZelStunAttributeType, "Stun/ZelStunMessage")
ZEL_VECTOR_DEFINE(ZelStunAttribute, AttributeTraits, "Stun/ZelStunMessage")

extern "C" {

const char *ZelStunErrorGetDefaultReason(ZelUint code)
{
    if (code < 300 || code > 699) return nullptr;
    const char *own = OwnReason(code);
    // Falls back to the general text of the hundred: 439 has no entry and gives the text of 400,
    // "Bad Request". The range check keeps the fallback among 300, 400, 500 and 600, so the result
    // is null only for codes out of range.
    return own != nullptr ? own : OwnReason(ZelStunErrorGetCodeClass_(code) * 100);
}

// ---- messages ----

ZelStunMessage *ZelStunMessageConstruct(ZelStunMessage *msg, ZelUint16 method, ZelUint16 messageClass,
                                        ZelAllocator *allocator)
{
    // The class occupies bits 0x0100 and 0x0010 in the middle of the type. A method may not use
    // them or the top two bits, and a class may use nothing else, so the two can be joined with a
    // plain OR.
    if ((method & 0xC110) != 0 || (messageClass & ~0x0110) != 0) return nullptr;
    if (!NewValue(&msg->transactionId, kIdSize, allocator)) return nullptr;
    std::memcpy(msg->transactionId.data, kCookie, 4);
    // The 12 bytes after the cookie are random, so that a response can be matched to its request.
    // If no random bytes are available, the buffer just allocated is released and construction
    // fails.
    if (!ZelRandomGetBytes(msg->transactionId.data + 4, kIdSize - 4)) {
        ZelDataBufferDestruct(&msg->transactionId);
        return nullptr;
    }
    msg->type = static_cast<ZelUint16>(method | messageClass);
    msg->allocator = allocator;
    ZelVector_ZelStunAttributeConstruct(&msg->attributes, allocator);
    return msg;
}

// Only a request can be answered, and only with a success or error class. The response takes over
// the request's transaction ID and method and starts without attributes.
ZelStunMessage *ZelStunMessageConstructResponse(ZelStunMessage *msg, ZelUint16 messageClass, const ZelStunMessage *request,
                                                ZelAllocator *allocator)
{
    if (messageClass != ZEL_STUNMESSAGE_CLASS_SuccessResponse && messageClass != ZEL_STUNMESSAGE_CLASS_ErrorResponse) {
        return nullptr;
    }
    if (ZelStunMessageGetClass(request) != ZEL_STUNMESSAGE_CLASS_Request) return nullptr;
    ZelDataBufferConstructCopy(&msg->transactionId, &request->transactionId);
    // The mask 0x3EEF clears the two class bits and the top two bits, leaving the method: request
    // 0x0001 with class 0x0100 becomes 0x0101.
    msg->type = static_cast<ZelUint16>((request->type & 0x3EEF) | messageClass);
    msg->allocator = allocator;
    ZelVector_ZelStunAttributeConstruct(&msg->attributes, allocator);
    return msg;
}

// Has three outcomes. Null means the header was unacceptable, a message other than a request was
// malformed, or the error response could not be built. A message with isErrorResponse false is the
// decoded packet. With isErrorResponse true, msg is instead a ready error response to a malformed
// request. In both successful cases the transaction ID shares the packet's storage.
ZelStunMessage *ZelStunMessageConstructFromBuffer(ZelStunMessage *msg, const ZelDataBuffer *buffer,
                                                  ZelBool requireMagicCookie, ZelBool *isErrorResponse,
                                                  ZelAllocator *allocator)
{
    *isErrorResponse = false;
    const ZelUint size = buffer->length;
    const ZelUint8 *p = buffer->data;
    // The size is tested first, so the header bytes read here and below exist. A first byte of
    // 0x40 or more has one of the top two bits set, which STUN does not allow.
    if (size < kHeader || p[0] >= 0x40) return nullptr;
    const ZelUint length = Load16(p + 2);
    // The length is at most 65535, so this sum cannot wrap. From here on end, not the buffer size,
    // bounds the parsing, and trailing bytes are ignored.
    const ZelUint end = kHeader + length;
    if (size < end) return nullptr;
    if (size > end) {
        ZEL_LOG_WARNING(zelStunLogCategory, kFile, "Ignoring %lu bytes of trailing junk at end of STUN message.",
                        static_cast<unsigned long>(size - end));
    }
    if (requireMagicCookie && std::memcmp(p + 4, kCookie, 4) != 0) return nullptr;
    // From here on msg holds references, so each later failure has to go through
    // ZelStunMessageDestruct.
    Slice(&msg->transactionId, buffer, 4, kIdSize);
    msg->type = static_cast<ZelUint16>((p[0] & 0x3F) << 8 | p[1]);
    msg->allocator = allocator;
    ZelVector_ZelStunAttributeConstruct(&msg->attributes, allocator);

    DecodeError err;
    ZelUint pos = kHeader;
    while (pos < end) {
        // Makes sure that type and length can be read, and also that end - pos - 4 below cannot
        // wrap around.
        if (end - pos < 4) {
            err = {400, "Packet too short"};
            break;
        }
        ZelStunAttribute attr;
        attr.type = Load16(p + pos);
        const ZelUint n = Load16(p + pos + 2);
        if (end - pos - 4 < n) {
            err = {400, "Packet too short for message length"};
            break;
        }
        ClearDecoded(&attr);
        Slice(&attr.value, buffer, pos + 4, n);
        pos += 4 + n;
        // Padding missing at the very end is tolerated by stopping at end. With a 5-byte value and
        // only one byte left after it, pos becomes end instead of running two bytes past it, which
        // would upset the unsigned subtraction in the loop.
        pos = pos + Padded(n) - n > end ? end : pos + Padded(n) - n;
        if (!DecodeValue(&attr, p, allocator, &err)) {
            // A failed type list holds its (empty) vector; nothing else was taken.
            if (KindOf(attr.type) == Kind::TypeList && err.code == 500) ZelVector_ZelStunAttributeTypeDestruct(&attr.decoded.types);
            ZelDataBufferDestruct(&attr.value);
            break;
        }
        if (!AppendOwned(msg, &attr)) {
            err = {500, nullptr};
            break;
        }
    }
    if (err.code == 0) return msg;

    // Only requests are answered with an error; replying to a bad response or indication is not
    // part of STUN.
    const bool request = ZelStunMessageGetClass(msg) == ZEL_STUNMESSAGE_CLASS_Request;
    ZEL_LOG_DEBUG(zelStunLogCategory, kFile, "Error parsing STUN message: %d%s%s.  %s error response.", err.code,
                  err.text != nullptr ? " " : "", err.text != nullptr ? err.text : "",
                  request ? "Constructing" : "Not constructing");
    if (!request) {
        ZelStunMessageDestruct(msg);
        return nullptr;
    }
    // Attributes decoded before the error belong to the request and must not appear in the
    // response.
    ZelVector_ZelStunAttributeClear(&msg->attributes);
    ZelStunAttribute code;
    // A length of -1 asks for strlen, and a null text selects the default reason. The order
    // matters: if construction fails, AppendOwned is not called and there is no attribute to
    // destroy.
    if (ZelStunAttributeConstructErrorCode(&code, static_cast<ZelUint>(err.code), err.text, static_cast<ZelSizeT>(-1), allocator) == nullptr ||
        !AppendOwned(msg, &code)) {
        ZelStunMessageDestruct(msg);
        return nullptr;
    }
    // Changed only after the response is complete. The method and the transaction ID stay those of
    // the request.
    msg->type = static_cast<ZelUint16>((msg->type & 0x3EEF) | ZEL_STUNMESSAGE_CLASS_ErrorResponse);
    *isErrorResponse = true;
    return msg;
}

void ZelStunMessageDestruct(ZelStunMessage *msg)
{
    ZelVector_ZelStunAttributeDestruct(&msg->attributes);
    ZelDataBufferDestruct(&msg->transactionId);
}

ZelBool ZelStunMessageEncode(const ZelStunMessage *msg, ZelDataBuffer *buffer, ZelAllocator *allocator)
{
    return StunMessageDoEncode(buffer, msg, allocator, 0);
}

// Encodes the message as it stands, hashes it and appends the digest. Attributes appended later
// are not covered by it. On failure the message keeps the attributes it had.
ZelBool ZelStunMessageAddMessageIntegrity(ZelStunMessage *msg, const void *key, ZelSizeT keyLength,
                                          ZelAllocator *allocator)
{
    ZelDataBuffer encoded;
    ZelDataBufferConstruct(&encoded, 0, allocator);
    ZelUint8 digest[kIntegritySize];
    // Announces 24 more bytes, the 4-byte attribute header and the 20-byte digest. With existing
    // attributes taking 8 bytes, the length field says 32 while the hash covers 20 + 8 = 28 bytes.
    bool ok = StunMessageDoEncode(&encoded, msg, allocator, 4 + kIntegritySize) &&
              Hmac(encoded.data, Load16(encoded.data + 2), encoded.length, key, keyLength, digest);
    // The digest is already in its own array, so the scratch encoding can go on both paths.
    ZelDataBufferDestruct(&encoded);
    if (!ok) return false;
    ZelStunAttribute attr;
    if (ZelStunAttributeConstructGeneric_(&attr, ZEL_STUNATTRIBUTETYPE_MessageIntegrity, digest, kIntegritySize,
                                          allocator) == nullptr) {
        return false;
    }
    return AppendOwned(msg, &attr);
}

// Recomputes the digest from the received packet, not from a re-encoding, so padding bytes count
// as they arrived. The message must have been decoded from this packet, with the attributes before
// MESSAGE-INTEGRITY untouched, because their sizes tell where the hashed part ends.
ZelBool ZelStunMessageCheckMessageIntegrity(const ZelStunMessage *msg, const ZelDataBuffer *packet, const void *key,
                                            ZelSizeT keyLength, ZelBool acceptUnsignedErrorResponse)
{
    const ZelSizeT index = LastIndexOf(msg, ZEL_STUNATTRIBUTETYPE_MessageIntegrity);
    if (index == ZelVector_ZelStunAttributeSize(&msg->attributes)) {
        // Without the attribute the check fails, unless the caller allows unsigned messages and
        // this one is an error response.
        return acceptUnsignedErrorResponse && ZelStunMessageGetClass(msg) == ZEL_STUNMESSAGE_CLASS_ErrorResponse;
    }
    const ZelStunAttribute *mi = &msg->attributes.begin[index];
    const ZelUint64 s = AttributesSize(msg, index);
    if (s + 4 + kIntegritySize > 0xFFFF || mi->value.length != kIntegritySize || packet->length < s + kHeader ||
        packet->length < kHeader + 4 + 4) {
        return false;
    }
    ZelUint8 digest[kIntegritySize];
    // The length field is recalculated to end right after the digest, so attributes that follow,
    // such as FINGERPRINT, do not alter the result. If nothing precedes the attribute, the field
    // is 24 and 20 bytes are hashed.
    if (!Hmac(packet->data, static_cast<ZelUint16>(s + 4 + kIntegritySize), static_cast<ZelUint>(kHeader + s), key,
              keyLength, digest)) {
        return false;
    }
    return std::memcmp(digest, mi->value.data, kIntegritySize) == 0;
}

// Drops what the digest does not cover, keeping FINGERPRINT attributes. Without MESSAGE-INTEGRITY
// the index is the attribute count, the loop starts past the end and nothing is removed.
void ZelStunMessageRemoveAttributesAfterIntegrity(ZelStunMessage *msg)
{
    const ZelSizeT index = LastIndexOf(msg, ZEL_STUNATTRIBUTETYPE_MessageIntegrity);
    ZelSizeT i = index + 1;
    while (i < ZelVector_ZelStunAttributeSize(&msg->attributes)) {
        ZelStunAttribute *a = ZelVector_ZelStunAttributeAt(&msg->attributes, i);
        if (a->type == ZEL_STUNATTRIBUTETYPE_Fingerprint) {
            ++i;
        } else {
            // The index stays put, because the following attribute moves into the freed place.
            ZelVector_ZelStunAttributeErase(&msg->attributes, a);
        }
    }
}

// Must be the last addition, since ZelStunMessageCheckFingerprint accepts the attribute only in
// last place. The checksum also covers a MESSAGE-INTEGRITY added before.
ZelBool ZelStunMessageAddFingerprint(ZelStunMessage *msg, ZelAllocator *allocator)
{
    ZelDataBuffer encoded;
    ZelDataBufferConstruct(&encoded, 0, allocator);
    // Announces 8 more bytes, 4 of attribute header and 4 of checksum, so a message without
    // attributes is checksummed with a length field of 8.
    const bool ok = StunMessageDoEncode(&encoded, msg, allocator, 8);
    ZelUint8 value[4] = {0, 0, 0, 0};
    if (ok) ZelDataBufferStore32_(value, Fingerprint(encoded.data, Load16(encoded.data + 2), encoded.length));
    ZelDataBufferDestruct(&encoded);
    if (!ok) return false;
    ZelStunAttribute attr;
    if (ZelStunAttributeConstructGeneric_(&attr, ZEL_STUNATTRIBUTETYPE_Fingerprint, value, 4, allocator) == nullptr) {
        return false;
    }
    return AppendOwned(msg, &attr);
}

ZelBool ZelStunMessageHasFingerprint(const ZelStunMessage *msg)
{
    // Finds the attribute at any position and says nothing about whether its value is right.
    return LastIndexOf(msg, ZEL_STUNATTRIBUTETYPE_Fingerprint) != ZelVector_ZelStunAttributeSize(&msg->attributes);
}

// Takes the sizes of the attributes before the last one to find where the checksum ends, so the
// message must still hold everything decoded from this packet. If
// ZelStunMessageRemoveAttributesAfterIntegrity has dropped some, the measured part is too short
// and a good packet fails.
ZelBool ZelStunMessageCheckFingerprint(const ZelStunMessage *msg, const ZelDataBuffer *packet)
{
    const ZelSizeT count = ZelVector_ZelStunAttributeSize(&msg->attributes);
    if (count == 0) return false;
    const ZelStunAttribute *fp = &msg->attributes.begin[count - 1];
    // FINGERPRINT is decoded as raw bytes, so its length has to be confirmed before Load32 reads
    // four of them.
    if (fp->type != ZEL_STUNATTRIBUTETYPE_Fingerprint || fp->value.length != 4) return false;
    const ZelUint64 s = AttributesSize(msg, count - 1);
    if (s + 8 > 0xFFFF || packet->length < kHeader + s) return false;
    return Fingerprint(packet->data, static_cast<ZelUint16>(s + 8), static_cast<ZelUint>(kHeader + s)) ==
           Load32(fp->value.data);
}

// Prints the 16 bytes as four groups of eight hex digits joined by dashes, 35 characters in all.
// As with snprintf, the result is the full length even when size was too small and the text was
// cut; a formatting error gives 0.
ZelSizeT ZelStunMessagePrintTransactionId(const ZelDataBuffer *transactionId, char *text, ZelSizeT size)
{
    ZEL_ASSERT_TEXT(transactionId->length == kIdSize, "ZelDataBufferGetLength(transactionId) == ZEL_STUN_TRANSACTION_ID_SIZE_",
                    "ZelStunMessagePrintTransactionId", kFile);
    const ZelUint8 *p = transactionId->data;
    const int n = std::snprintf(text, size, "%s%08lx%s%08lx%s%08lx%s%08lx", "", static_cast<unsigned long>(Load32(p)), "-",
                                static_cast<unsigned long>(Load32(p + 4)), "-", static_cast<unsigned long>(Load32(p + 8)),
                                "-", static_cast<unsigned long>(Load32(p + 12)));
    return n < 0 ? 0 : static_cast<ZelSizeT>(n);
}

// ---- attributes ----

ZelStunAttribute *ZelStunAttributeConstructGeneric_(ZelStunAttribute *attr, ZelStunAttributeType type, const void *bytes,
                                                    ZelSizeT length, ZelAllocator *allocator)
{
    const Kind kind = KindOf(type);
    ZEL_ASSERT_TEXT(kind == Kind::Raw || kind == Kind::Empty, "kind == raw || kind == empty",
                    "ZelStunAttributeConstructGeneric_", kFile);
    ZEL_ASSERT_TEXT(kind != Kind::Empty || length == 0, "kind != empty || length == 0", "ZelStunAttributeConstructGeneric_",
                    kFile);
    // An attribute's length field has 16 bits. Testing before the cast also keeps a larger size
    // from being cut down to a small one.
    if (length > 0xFFFF) return nullptr;
    attr->type = type;
    ClearDecoded(attr);
    if (!NewValue(&attr->value, static_cast<ZelUint>(length), allocator)) return nullptr;
    // With null bytes and a length above 0 the storage is allocated but not filled here.
    if (bytes != nullptr && length != 0) std::memcpy(attr->value.data, bytes, length);
    return attr;
}

namespace {
// Does the reverse of DecodeAddress. A null id writes the address unmasked; otherwise id must
// point to the 16-byte transaction ID, cookie included.
ZelStunAttribute *AddressAttribute(ZelStunAttribute *attr, ZelStunAttributeType type, const ZelSocketAddress *address,
                                   const ZelUint8 *id, ZelAllocator *allocator)
{
    ZelUint length;
    ZelUint8 family;
    if (address->ip.family == ZEL_IPADDRESSFAMILY_IPV4) {
        length = 4;
        family = 0x01;
    } else if (address->ip.family == ZEL_IPADDRESSFAMILY_IPV6) {
        length = 16;
        family = 0x02;
    } else {
        // Returns before anything is allocated, so an address without a family gives a plain
        // failure.
        return nullptr;
    }
    attr->type = type;
    ClearDecoded(attr);
    if (!NewValue(&attr->value, 4 + length, allocator)) return nullptr;
    ZelUint8 *p = attr->value.data;
    p[0] = 0;
    p[1] = family;
    Store16(p + 2, id != nullptr ? static_cast<ZelUint16>(address->port ^ 0x2112) : address->port);
    for (ZelUint i = 0; i < length; ++i) p[4 + i] = static_cast<ZelUint8>(address->ip.address[i] ^ (id != nullptr ? id[i] : 0));
    // Keeps the unmasked address, the same form that decoding produces, so
    // ZelStunAttributeGetAddress gives the real one either way.
    attr->decoded.address = *address;
    return attr;
}
} // namespace

ZelStunAttribute *ZelStunAttributeConstructSocketAddress_(ZelStunAttribute *attr, ZelStunAttributeType type,
                                                          const ZelSocketAddress *address, ZelAllocator *allocator)
{
    const Kind kind = KindOf(type);
    ZEL_ASSERT_TEXT(kind == Kind::Address || kind == Kind::XorAddress, "kind == address || kind == xor address",
                    "ZelStunAttributeConstructSocketAddress_", kFile);
    return AddressAttribute(attr, type, address, nullptr, allocator);
}

ZelStunAttribute *ZelStunAttributeConstructXorAddress_(ZelStunAttribute *attr, ZelStunAttributeType type,
                                                       const ZelSocketAddress *address,
                                                       const ZelDataBuffer *transactionId, ZelAllocator *allocator)
{
    ZEL_ASSERT_TEXT(KindOf(type) == Kind::XorAddress, "kind == xor address", "ZelStunAttributeConstructXorAddress_", kFile);
    // The cookie is required because the port is masked with the fixed 0x2112 and the decoder uses
    // the fixed cookie bytes. An ID that started differently would be decoded to another address.
    ZEL_ASSERT_TEXT(transactionId->length == kIdSize && std::memcmp(transactionId->data, kCookie, 4) == 0,
                    "ZelDataBufferGetLength(transactionId) == ZEL_STUN_TRANSACTION_ID_SIZE_ && magic cookie",
                    "ZelStunAttributeConstructXorAddress_", kFile);
    return AddressAttribute(attr, type, address, transactionId->data, allocator);
}

ZelStunAttribute *ZelStunAttributeConstructUnknownAttributes(ZelStunAttribute *attr,
                                                             const ZelVector_ZelStunAttributeType *types,
                                                             ZelAllocator *allocator)
{
    const ZelSizeT count = ZelVector_ZelStunAttributeTypeSize(types);
    // Each type takes two bytes, so 32767 of them make 65534, the most that fits the 16-bit
    // length.
    if (count > 0xFFFF / 2) return nullptr;
    attr->type = ZEL_STUNATTRIBUTETYPE_UnknownAttributes;
    ClearDecoded(attr);
    if (ZelVector_ZelStunAttributeTypeConstructRange(&attr->decoded.types, types->begin, types->end, allocator) == nullptr) {
        return nullptr;
    }
    if (!NewValue(&attr->value, static_cast<ZelUint>(2 * count), allocator)) {
        // The list was built first, so it must be undone when the value cannot be allocated.
        ZelVector_ZelStunAttributeTypeDestruct(&attr->decoded.types);
        return nullptr;
    }
    for (ZelSizeT i = 0; i < count; ++i) Store16(attr->value.data + 2 * i, types->begin[i]);
    return attr;
}

ZelStunAttribute *ZelStunAttributeConstructErrorCode(ZelStunAttribute *attr, ZelUint code, const char *reason,
                                                     ZelSizeT reasonLength, ZelAllocator *allocator)
{
    if (code < 300 || code > 699) return nullptr;
    if (reason == nullptr) {
        // Not null here, because the code is already known to be within 300 to 699. The length
        // passed in belonged to the missing text and is replaced.
        reason = ZelStunErrorGetDefaultReason(code);
        reasonLength = static_cast<ZelSizeT>(-1);
    }
    if (reasonLength == static_cast<ZelSizeT>(-1)) reasonLength = std::strlen(reason);
    // Leaves room for the four fixed bytes within the 16-bit length.
    if (reasonLength > 0xFFFF - 4) return nullptr;
    attr->type = ZEL_STUNATTRIBUTETYPE_ErrorCode;
    ClearDecoded(attr);
    if (!NewValue(&attr->value, static_cast<ZelUint>(4 + reasonLength), allocator)) return nullptr;
    ZelUint8 *p = attr->value.data;
    p[0] = 0;
    p[1] = 0;
    // Splits the code as the wire wants it: 438 becomes class 4 and number 38.
    p[2] = static_cast<ZelUint8>(code / 100);
    p[3] = static_cast<ZelUint8>(code % 100);
    if (reasonLength != 0) std::memcpy(p + 4, reason, reasonLength);
    attr->decoded.errorCode.code = static_cast<ZelUint16>(code);
    // The decoded reason shares the value's storage instead of holding a second copy of the text,
    // just as after decoding.
    Slice(&attr->decoded.errorCode.reason, &attr->value, 4, static_cast<ZelUint>(reasonLength));
    return attr;
}

ZelStunAttribute *ZelStunAttributeConstructPriority(ZelStunAttribute *attr, ZelUint32 value, ZelAllocator *allocator)
{
    return NumberAttribute(attr, ZEL_STUNATTRIBUTETYPE_Priority, value, 4, allocator);
}

ZelStunAttribute *ZelStunAttributeConstructIceControlled(ZelStunAttribute *attr, ZelUint64 value, ZelAllocator *allocator)
{
    return NumberAttribute(attr, ZEL_STUNATTRIBUTETYPE_IceControlled, value, 8, allocator);
}

ZelStunAttribute *ZelStunAttributeConstructIceControlling(ZelStunAttribute *attr, ZelUint64 value, ZelAllocator *allocator)
{
    return NumberAttribute(attr, ZEL_STUNATTRIBUTETYPE_IceControlling, value, 8, allocator);
}

ZelStunAttribute *ZelStunAttributeConstructChannelNumber(ZelStunAttribute *attr, ZelUint16 number, ZelAllocator *allocator)
{
    return NumberAttribute(attr, ZEL_STUNATTRIBUTETYPE_ChannelNumber, number, 4, allocator);
}

// Converts nanoseconds to the whole seconds of the wire, rounding up so that a short lifetime does
// not turn into 0: 1 ns gives 1 and 1500000000 ns gives 2.
ZelStunAttribute *ZelStunAttributeConstructLifetime(ZelStunAttribute *attr, ZelUint64 durationNs, ZelAllocator *allocator)
{
    // Refuses durations of 2^32 seconds or more, which also keeps the addition below from
    // overflowing.
    if ((durationNs >> 32) >= 1000000000u) return nullptr;
    const ZelUint64 seconds = (durationNs + 999999999u) / 1000000000u;
    // Still needed after the first test, because rounding up can reach exactly 2^32 seconds, one
    // more than the field holds.
    if (seconds > 0xFFFFFFFFu) return nullptr;
    return NumberAttribute(attr, ZEL_STUNATTRIBUTETYPE_Lifetime, seconds, 4, allocator);
}

ZelStunAttribute *ZelStunAttributeConstructEvenPort(ZelStunAttribute *attr, ZelBool reserveNext, ZelAllocator *allocator)
{
    // The value is a single byte, the length DecodeValue insists on for this type; encoding pads
    // it to four.
    return NumberAttribute(attr, ZEL_STUNATTRIBUTETYPE_EvenPort, reserveNext ? 1 : 0, 1, allocator);
}

ZelStunAttribute *ZelStunAttributeConstructRequestedTransport(ZelStunAttribute *attr, ZelUint8 protocol,
                                                              ZelAllocator *allocator)
{
    return NumberAttribute(attr, ZEL_STUNATTRIBUTETYPE_RequestedTransport, protocol, 4, allocator);
}

ZelStunAttribute *ZelStunAttributeConstructReservationToken(ZelStunAttribute *attr, ZelUint64 token, ZelAllocator *allocator)
{
    return NumberAttribute(attr, ZEL_STUNATTRIBUTETYPE_ReservationToken, token, 8, allocator);
}

ZelStunAttribute *ZelStunAttributeConstructConnectionId(ZelStunAttribute *attr, ZelUint32 id, ZelAllocator *allocator)
{
    return NumberAttribute(attr, ZEL_STUNATTRIBUTETYPE_ConnectionId, id, 4, allocator);
}

ZelStunAttribute *ZelStunAttributeConstructUsername(ZelStunAttribute *attr, const void *bytes, ZelSizeT length,
                                                    ZelAllocator *allocator)
{
    return ZelStunAttributeConstructGeneric_(attr, ZEL_STUNATTRIBUTETYPE_Username, bytes, length, allocator);
}

ZelStunAttribute *ZelStunAttributeConstructMappedAddress(ZelStunAttribute *attr, const ZelSocketAddress *address,
                                                         ZelAllocator *allocator)
{
    return ZelStunAttributeConstructSocketAddress_(attr, ZEL_STUNATTRIBUTETYPE_MappedAddress, address, allocator);
}

ZelStunAttribute *ZelStunAttributeConstructXorMappedAddress(ZelStunAttribute *attr, const ZelSocketAddress *address,
                                                            const ZelDataBuffer *transactionId, ZelAllocator *allocator)
{
    return ZelStunAttributeConstructXorAddress_(attr, ZEL_STUNATTRIBUTETYPE_XorMappedAddress, address, transactionId,
                                                allocator);
}

// Copies by kind, because type lists and error reasons need a copy of their own to destroy while
// the other kinds are plain data. On null, dst holds nothing to destroy.
ZelStunAttribute *ZelStunAttributeConstructCopy(ZelStunAttribute *dst, const ZelStunAttribute *src)
{
    dst->type = src->type;
    switch (KindOf(src->type)) {
    case Kind::TypeList:
        ClearDecoded(dst);
        // The only step whose failure is reported, and it runs before the value is copied, so
        // there is nothing to undo.
        if (ZelVector_ZelStunAttributeTypeConstructCopy(&dst->decoded.types, &src->decoded.types) == nullptr) return nullptr;
        break;
    case Kind::ErrorCode:
        dst->decoded.errorCode.code = src->decoded.errorCode.code;
        ZelDataBufferConstructCopy(&dst->decoded.errorCode.reason, &src->decoded.errorCode.reason);
        break;
    case Kind::Address:
    case Kind::XorAddress: {
        const ZelInt32 family = src->decoded.address.ip.family;
        ZEL_ASSERT_TEXT(family == ZEL_IPADDRESSFAMILY_IPV4 || family == ZEL_IPADDRESSFAMILY_IPV6,
                        "af == ZEL_IPADDRESSFAMILY_IPV4 || af == ZEL_IPADDRESSFAMILY_IPV6", "ZelStunAttributeConstructCopy",
                        kFile);
        dst->decoded = src->decoded;
        break;
    }
    default:
        dst->decoded = src->decoded;
        break;
    }
    ZelDataBufferConstructCopy(&dst->value, &src->value);
    return dst;
}

ZelStunAttribute *ZelStunAttributeAssign(ZelStunAttribute *dst, const ZelStunAttribute *src)
{
    // Assigning to itself would otherwise destroy the attribute that is being read.
    if (dst == src) return dst;
    ZelStunAttribute copy;
    // The copy is complete before dst is destroyed, so a failure leaves dst as it was.
    if (ZelStunAttributeConstructCopy(&copy, src) == nullptr) return nullptr;
    ZelStunAttributeDestruct(dst);
    // Hands the references over bit by bit. The local copy is deliberately not destroyed, since
    // dst now owns what it held.
    std::memcpy(static_cast<void *>(dst), &copy, sizeof copy);
    return dst;
}

void ZelStunAttributeDestruct(ZelStunAttribute *attr)
{
    DestroyDecoded(attr);
    ZelDataBufferDestruct(&attr->value);
}

// Like the other getters, returns null when the type has a different kind. Otherwise the pointer
// leads into the attribute and is good only as long as the attribute is.
const ZelSocketAddress *ZelStunAttributeGetAddress(const ZelStunAttribute *attr)
{
    const Kind kind = KindOf(attr->type);
    return kind == Kind::Address || kind == Kind::XorAddress ? &attr->decoded.address : nullptr;
}

const ZelStunErrorCode *ZelStunAttributeGetErrorCode(const ZelStunAttribute *attr)
{
    return attr->type == ZEL_STUNATTRIBUTETYPE_ErrorCode ? &attr->decoded.errorCode : nullptr;
}

const ZelUint32 *ZelStunAttributeGetUint32(const ZelStunAttribute *attr)
{
    return KindOf(attr->type) == Kind::U32 ? &attr->decoded.uint32 : nullptr;
}

const ZelUint64 *ZelStunAttributeGetUint64(const ZelStunAttribute *attr)
{
    return KindOf(attr->type) == Kind::U64 ? &attr->decoded.uint64 : nullptr;
}

// Unlike AppendOwned, this does not destroy attr, so the caller still has to.
ZelBool ZelStunMessageAppendAttribute(ZelStunMessage *msg, const ZelStunAttribute *attr)
{
    return ZelVector_ZelStunAttributePushBack(&msg->attributes, attr);
}

// With duplicates the last one is returned. The pointer leads into the message's own array, so it
// should not be kept across changes to the attributes.
const ZelStunAttribute *ZelStunMessageFindAttribute(const ZelStunMessage *msg, ZelStunAttributeType type)
{
    const ZelSizeT index = LastIndexOf(msg, type);
    return index == ZelVector_ZelStunAttributeSize(&msg->attributes) ? nullptr : &msg->attributes.begin[index];
}

} // extern "C"
