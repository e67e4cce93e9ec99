/*
 * Keeps XOR parity over RTP packets: an FEC packet accumulates the header fields, lengths and
 * bytes of the media packets marked in its mask. Adding and subtracting share the same XOR steps,
 * because XORing a packet a second time removes it. Once a single mask bit is left, what remains
 * in the parity is that one packet, and recovery reads it out. Adding, encoding and parsing all
 * rely on the same bit order in the mask, so they must change together.
 */
#include "MediaPayload/ZelUlpFecPacket.h"

#include <cstdint>
#include <cstring>

#include "MediaPayload/ZelMediaPayload.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Utils/ZelListImpl.h"

#define ZEL_FILE_ "MediaPayload/ZelUlpFecPacket"

namespace {

// Ten bytes of FEC header, two of protection length and a 16-bit mask; the long form adds 32 more
// mask bits.
constexpr ZelUint kShortHeader = 14;
constexpr ZelUint kLongHeader = 18;
constexpr ZelUint64 kLongMaskBits = 0xFFFFFFFFull; // offsets 16 to 47

ZelUint16 Load16(const ZelUint8 *p) { return ZelUint16((ZelUint(p[0]) << 8) | p[1]); }
ZelUint32 Load32(const ZelUint8 *p)
{
    return (ZelUint32(p[0]) << 24) | (ZelUint32(p[1]) << 16) | (ZelUint32(p[2]) << 8) | p[3];
}
void Store16(ZelUint8 *p, ZelUint v)
{
    p[0] = ZelUint8(v >> 8);
    p[1] = ZelUint8(v);
}
void Store32(ZelUint8 *p, ZelUint32 v)
{
    Store16(p, v >> 16);
    Store16(p + 2, v & 0xFFFFu);
}

// The sum is cut to 16 bits, so numbers wrap: base 65534 with offset 3 is 1.
ZelUint16 SeqAt(const ZelUlpFecPacket *fec, ZelUint offset) { return ZelUint16(fec->snBase + offset); }

// The smallest and largest protected offsets of a non-empty mask.
ZelUint FirstOffset(ZelUint64 mask) { return 47u - ZelUint(63 - __builtin_clzll(mask)); }
// Offset 0 is bit 47, so the lowest set bit is the last packet: with bits 47 and 45 set, the first
// offset is 0 and the last 2. The mask must not be zero, for which the bit-counting builtins have
// no defined result.
ZelUint LastOffset(ZelUint64 mask) { return 47u - ZelUint(__builtin_ctzll(mask)); }

bool Protects(const ZelUlpFecPacket *fec, ZelUint16 seq)
{
    // A number before the base wraps to a large distance and fails the range test, which must come
    // before the mask bit is formed.
    const ZelUint d = ZelUint16(seq - fec->snBase);
    return fec->snMask != 0 && d < ZEL_ULP_FEC_PACKET_BITS_IN_LONG_MASK_ && (fec->snMask & ZelUlpFecPacketFecMaskBit_(d)) != 0;
}

// Callers test this before touching the mask, because XorRtpHeader leaves the fields alone for a
// header that is too long, and mask and parity would then disagree.
bool FitsScratch(const ZelRtpHeader *header) { return ZelRtpHeaderGetLength(header) < ZEL_ULP_FEC_PACKET_HEADER_SCRATCH; }

ZelUint ProtectedLength(const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    // Counts everything after the 12 fixed bytes: a 32-byte header with 100 bytes of payload gives
    // 120.
    return ZelRtpHeaderGetLength(header) - ZEL_RTP_HEADER_FixedLength + payload->length;
}

// Makes a (possibly shared, received) FEC payload the packet's own before it is changed.
bool MakePayloadExclusive(ZelUlpFecPacket *fec)
{
    ZelDataBuffer *b = &fec->payload;
    // A parsed packet views the received buffer, so XORing in place would change bytes that other
    // holders still read. Without storage there is nothing to share.
    if (b->impl == nullptr || ZelDataBufferIsExclusive(b)) return true;
    ZelAllocator *allocator = fec->allocator != nullptr ? fec->allocator : b->impl->allocator;
    return ZelDataBufferReserveExclusive(b, b->length, allocator);
}

} // namespace

extern "C" {

ZelUint64 ZelUlpFecPacketFecMaskBit_(ZelUint offset)
{
    ZEL_ASSERT(offset < ZEL_ULP_FEC_PACKET_BITS_IN_LONG_MASK_, ZEL_FILE_);
    // Offset 0 maps to bit 47, 15 to bit 32, 16 to bit 31 and 47 to bit 0, so the short mask is
    // the upper 16 of the 48 bits.
    return ZelUint64(1) << (47u - offset);
}

ZelUlpFecPacket *ZelUlpFecPacketConstruct(ZelUlpFecPacket *fec, ZelAllocator *allocator)
{
    // Zero is the neutral value of XOR, so the first packet added leaves its own values in the
    // recovery fields.
    std::memset(static_cast<void *>(fec), 0, sizeof *fec);
    ZelDataBufferConstruct(&fec->payload, 0, allocator);
    fec->allocator = allocator;
    return fec;
}

ZelUlpFecPacket *ZelUlpFecPacketConstructFromPayload(ZelUlpFecPacket *fec, const ZelDataBuffer *in)
{
    const ZelUint n = in->length;
    if (n < kShortHeader) return nullptr;
    const ZelUint8 *p = in->data;
    const bool longMask = (p[0] & 0x40u) != 0;
    const ZelUint headerLength = longMask ? kLongHeader : kShortHeader;
    const ZelUint protectionLength = Load16(p + 10);
    // n is at least 14 here, so the subtraction cannot wrap. A long header with 5 protected bytes
    // in 22 bytes is refused, as 10 < 6 + 5. Refusals come before fec is written.
    if (n - 12 < headerLength - 12 + protectionLength) return nullptr;
    std::memset(static_cast<void *>(fec), 0, sizeof *fec);
    fec->pRecovery = (p[0] >> 5) & 1u;
    fec->xRecovery = (p[0] >> 4) & 1u;
    fec->ccRecovery = p[0] & 0x0Fu;
    fec->mRecovery = p[1] >> 7;
    fec->ptRecovery = p[1] & 0x7Fu;
    fec->snBase = Load16(p + 2);
    fec->tsRecovery = Load32(p + 4);
    fec->lengthRecovery = Load16(p + 8);
    fec->snMask = ZelUint64(Load16(p + 12)) << 32;
    if (longMask) fec->snMask |= Load32(p + 14);
    if (protectionLength == 0) {
        ZelDataBufferConstruct(&fec->payload, 0, nullptr);
    } else {
        ZelDataBufferConstructView(&fec->payload, in, headerLength);
        // The view reaches to the end of the input, so it is cut to the level 0 bytes and further
        // levels stay out of the parity.
        fec->payload.length = protectionLength;
    }
    fec->allocator = in->impl != nullptr ? in->impl->allocator : nullptr;
    const ZelUint extra = n - headerLength - protectionLength;
    if (extra != 0) {
        ZEL_LOG_INFO(zelFecLogCategory, ZEL_FILE_, "Ignoring FEC layers 1+ (%zu extra bytes) in ULP FEC packet",
                     static_cast<size_t>(extra));
    }
    return fec;
}

void ZelUlpFecPacketDestruct(ZelUlpFecPacket *fec) { ZelDataBufferDestruct(&fec->payload); }

ZelBool ZelUlpFecPacketContainsAnySeq(const ZelUlpFecPacket *fec) { return fec->snMask != 0; }

ZelBool ZelUlpFecPacketContainsOneSeq(const ZelUlpFecPacket *fec)
{
    // Subtracting one clears the lowest set bit in the AND, so zero is left only when that was the
    // sole bit.
    return fec->snMask != 0 && (fec->snMask & (fec->snMask - 1)) == 0;
}

ZelUint16 ZelUlpFecPacketGetFirstProtectedSeq(const ZelUlpFecPacket *fec)
{
    return fec->snMask == 0 ? fec->snBase : SeqAt(fec, FirstOffset(fec->snMask));
}

ZelUint16 ZelUlpFecPacketGetLastProtectedSeq(const ZelUlpFecPacket *fec)
{
    return fec->snMask == 0 ? fec->snBase : SeqAt(fec, LastOffset(fec->snMask));
}

ZelUint ZelUlpFecPacketGetEncodedLength(const ZelUlpFecPacket *fec)
{
    return fec->payload.length + ((fec->snMask & kLongMaskBits) != 0 ? kLongHeader : kShortHeader);
}

ZelBool ZelUlpFecPacketEncodePayload(const ZelUlpFecPacket *fec, ZelDataBuffer *out, ZelAllocator *allocator)
{
    ZEL_ASSERT((fec->snMask >> ZEL_ULP_FEC_PACKET_BITS_IN_LONG_MASK_) == 0, ZEL_FILE_);
    const ZelUint protectionLength = fec->payload.length;
    // The protection length is a 16-bit field on the wire.
    if (protectionLength > 0xFFFFu) return false;
    const bool longMask = (fec->snMask & kLongMaskBits) != 0;
    const ZelUint headerLength = longMask ? kLongHeader : kShortHeader;
    // The payload may share out's storage: keep a reference while out is rebuilt.
    ZelDataBuffer source;
    ZelDataBufferConstructCopy(&source, &fec->payload);
    if (!ZelDataBufferEnsureExclusiveCapacity(out, ZelSizeT(headerLength) + protectionLength, allocator)) {
        ZelDataBufferDestruct(&source);
        return false;
    }
    ZelUint8 *p = out->data;
    // Moved before the header bytes are stored, which could otherwise overwrite payload bytes in
    // shared storage.
    if (protectionLength != 0) std::memmove(p + headerLength, source.data, protectionLength);
    p[0] = ZelUint8((longMask ? 0x40u : 0u) | (fec->pRecovery != 0 ? 0x20u : 0u) | (fec->xRecovery != 0 ? 0x10u : 0u) |
                    (fec->ccRecovery & 0x0Fu));
    p[1] = ZelUint8((fec->mRecovery != 0 ? 0x80u : 0u) | (fec->ptRecovery & 0x7Fu));
    Store16(p + 2, fec->snBase);
    Store32(p + 4, fec->tsRecovery);
    Store16(p + 8, fec->lengthRecovery);
    Store16(p + 10, protectionLength);
    // Offsets 0 and 2 set bits 47 and 45, which go out as 0xA000.
    Store16(p + 12, ZelUint(fec->snMask >> 32));
    if (longMask) Store32(p + 14, ZelUint32(fec->snMask & kLongMaskBits));
    out->length = headerLength + protectionLength;
    out->bitPos = 0;
    ZelDataBufferDestruct(&source);
    return true;
}

ZelBool ZelUlpFecPacketCanAddSeq(const ZelUlpFecPacket *fec, ZelUint16 seq)
{
    if (fec->snMask == 0) return true;
    const ZelUint d = ZelUint16(seq - fec->snBase);
    // A number already in the mask is refused, since XORing it in again would cancel it.
    if (d < ZEL_ULP_FEC_PACKET_BITS_IN_LONG_MASK_) return (fec->snMask & ZelUlpFecPacketFecMaskBit_(d)) == 0;
    // The number lies before the base, which would have to move down to it, so the distance to the
    // last protected number counts. With base 100 and last 120, 80 can join (40) but 70 cannot
    // (50).
    if (d >= 0x8000u) return ZelUint16(ZelUlpFecPacketGetLastProtectedSeq(fec) - seq) <= 47u;
    return ZelUint16(seq - ZelUlpFecPacketGetFirstProtectedSeq(fec)) <= 47u;
}

// XORs the header into the parity and returns how many bytes it has beyond the fixed part, which
// is where the media payload starts in the FEC payload. Sequence number and SSRC are left out:
// recovery takes the one from the mask and the other from its caller.
ZelUint ZelUlpFecPacketXorRtpHeader(ZelUlpFecPacket *fec, const ZelRtpHeader *header)
{
    const ZelUint headerLength = ZelRtpHeaderGetLength(header);
    if (headerLength >= ZEL_ULP_FEC_PACKET_HEADER_SCRATCH) return headerLength - ZEL_RTP_HEADER_FixedLength;
    fec->pRecovery ^= header->padding ? 1u : 0u;
    fec->xRecovery ^= header->extension ? 1u : 0u;
    fec->ccRecovery ^= ZelUint8(header->csrcCount);
    fec->mRecovery ^= header->marker ? 1u : 0u;
    fec->ptRecovery ^= header->payloadType;
    fec->tsRecovery ^= header->timestamp;
    ZelUint8 headerBuf[ZEL_ULP_FEC_PACKET_HEADER_SCRATCH];
    ZelRtpHeaderWrite(header, headerBuf);
    const ZelUint beyond = headerLength - ZEL_RTP_HEADER_FixedLength;
    // A received FEC payload can be shorter than this header's CSRCs and extension, so the XOR
    // stops at its end.
    const ZelUint count = beyond < fec->payload.length ? beyond : fec->payload.length;
    if (count != 0) ZelUlpFecXorBytes(fec->payload.data, headerBuf + ZEL_RTP_HEADER_FixedLength, count);
    return beyond;
}

ZelBool ZelUlpFecPacketAddMediaPacket(ZelUlpFecPacket *fec, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    const ZelUint16 seq = header->sequenceNumber;
    if (!ZelUlpFecPacketCanAddSeq(fec, seq) || !FitsScratch(header)) return false;
    const ZelUint protectedLength = ProtectedLength(header, payload);
    const ZelUint needed = protectedLength > fec->payload.length ? protectedLength : fec->payload.length;
    // Memory is reserved before any field changes, so a failure leaves mask and parity as they
    // were.
    if (needed != 0 && !ZelDataBufferReserveExclusive(&fec->payload, needed, fec->allocator)) return false;
    if (fec->snMask == 0) {
        fec->snBase = seq;
    } else if (ZelInt16(ZelUint16(seq - fec->snBase)) < 0) {
        // The base moves down and the mask shifts by the same distance, so each bit keeps its
        // sequence number. CanAddSeq has limited the span to 47, so no set bit falls off the end.
        fec->snMask >>= ZelUint16(fec->snBase - seq);
        fec->snBase = seq;
    }
    fec->snMask |= ZelUlpFecPacketFecMaskBit_(ZelUint16(seq - fec->snBase));
    if (fec->payload.length < protectedLength) {
        // Shorter packets count as padded with zeros. The length must grow before the header is
        // XORed, which clips to it.
        std::memset(fec->payload.data + fec->payload.length, 0, protectedLength - fec->payload.length);
        fec->payload.length = protectedLength;
    }
    // Lengths 120 and 100 leave 28, and taking out 100 again gives 120.
    fec->lengthRecovery ^= ZelUint16(protectedLength);
    const ZelUint r = ZelUlpFecPacketXorRtpHeader(fec, header);
    if (payload->length != 0) ZelUlpFecXorBytes(fec->payload.data + r, payload->data, payload->length);
    return true;
}

ZelBool ZelUlpFecPacketSubtractMediaPacket(ZelUlpFecPacket *fec, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    const ZelUint16 seq = header->sequenceNumber;
    if (!Protects(fec, seq) || !FitsScratch(header) || !MakePayloadExclusive(fec)) return false;
    fec->snMask &= ~ZelUlpFecPacketFecMaskBit_(ZelUint16(seq - fec->snBase));
    const ZelUint protectedLength = ProtectedLength(header, payload);
    fec->lengthRecovery ^= ZelUint16(protectedLength);
    const ZelUint r = ZelUlpFecPacketXorRtpHeader(fec, header);
    // The FEC payload may cover less than this packet. With 50 bytes there, 120 protected and r at
    // 20, 30 payload bytes are XORed.
    const ZelUint end = protectedLength < fec->payload.length ? protectedLength : fec->payload.length;
    if (end > r) ZelUlpFecXorBytes(fec->payload.data + r, payload->data, end - r);
    return true;
}

ZelBool ZelUlpFecPacketUpdateMediaHeader(ZelUlpFecPacket *fec, const ZelRtpHeader *oldHeader, const ZelRtpHeader *newHeader)
{
    if (!Protects(fec, oldHeader->sequenceNumber) || newHeader->sequenceNumber != oldHeader->sequenceNumber) return false;
    // With another header length the media payload would sit at a different offset in the parity,
    // and XORing the headers alone would not move it.
    if (ZelRtpHeaderGetLength(oldHeader) != ZelRtpHeaderGetLength(newHeader) || !FitsScratch(oldHeader)) return false;
    if (!MakePayloadExclusive(fec)) return false;
    ZelUlpFecPacketXorRtpHeader(fec, oldHeader);
    ZelUlpFecPacketXorRtpHeader(fec, newHeader);
    return true;
}

ZelBool ZelUlpFecPacketGetRecoveredMediaPacket(const ZelUlpFecPacket *fec, ZelUint32 mediaSsrc, ZelRtpHeader *header,
                                               ZelDataBuffer *payload)
{
    if (!ZelUlpFecPacketContainsOneSeq(fec)) return false;
    const ZelUint available = fec->payload.length;
    // The lost packet must lie wholly within the protected bytes, or its end could not be
    // restored.
    if (fec->lengthRecovery > available) return false;
    ZEL_ASSERT(ZelUlpFecPacketGetFirstProtectedSeq(fec) == ZelUlpFecPacketGetLastProtectedSeq(fec), ZEL_FILE_);
    header->padding = fec->pRecovery != 0;
    header->marker = fec->mRecovery != 0;
    header->payloadType = fec->ptRecovery & 0x7Fu;
    header->sequenceNumber = ZelUlpFecPacketGetFirstProtectedSeq(fec);
    header->timestamp = fec->tsRecovery;
    header->ssrc = mediaSsrc;
    header->extension = false;
    ZelUint consumed = 0;
    const ZelUint8 *p = fec->payload.data;
    // CSRCs are added to those the header already holds, so it should come in without any. A false
    // return from here on can leave the header partly filled.
    for (ZelUint i = 0; i < (fec->ccRecovery & 0x0Fu); ++i) {
        if (available - consumed < 4 || !ZelRtpHeaderAddCsrc(header, Load32(p + consumed))) return false;
        consumed += 4;
    }
    if (fec->xRecovery != 0) {
        if (available - consumed < 4) return false;
        const ZelUint16 profile = Load16(p + consumed);
        const ZelUint words = Load16(p + consumed + 2);
        consumed += 4;
        if (available - consumed < 4 * words) return false;
        ZelDataBuffer data;
        if (words == 0) {
            ZelDataBufferConstruct(&data, 0, nullptr);
        } else {
            ZelDataBufferConstructView(&data, &fec->payload, consumed);
            data.length = 4 * words;
        }
        const bool set = ZelRtpHeaderSetExtension(header, profile, &data);
        ZelDataBufferDestruct(&data);
        if (!set) return false;
        consumed += 4 * words;
    }
    // CSRCs and extension must also fit the recovered length, or the subtraction below would wrap:
    // 3 CSRCs take 12 bytes, so a length of 10 is refused.
    if (fec->lengthRecovery < consumed) return false;
    const ZelUint length = fec->lengthRecovery - consumed;
    ZelDataBuffer view;
    if (length == 0) {
        ZelDataBufferConstruct(&view, 0, nullptr);
    } else {
        ZelDataBufferConstructView(&view, &fec->payload, consumed);
        view.length = length;
    }
    // The old contents are released here, so payload has to be a constructed buffer on entry. The
    // result is a view that shares the FEC packet's storage.
    ZelDataBufferDestruct(payload);
    *payload = view;
    return true;
}

void ZelUlpFecXorBytes(ZelUint8 *dst, const ZelUint8 *src, ZelSizeT count)
{
    // Single bytes bring dst to a 16-byte boundary. With dst 3 bytes short of one and a count of
    // 40, that is 3 bytes, two blocks of 16 and a tail of 5.
    while (count != 0 && (reinterpret_cast<std::uintptr_t>(dst) & 15u) != 0) {
        *dst++ ^= *src++;
        --count;
    }
    while (count >= 16) {
        ZelUint64 d[2], s[2];
        // Copying through locals keeps the access valid for any alignment of src.
        std::memcpy(d, dst, 16);
        std::memcpy(s, src, 16);
        d[0] ^= s[0];
        d[1] ^= s[1];
        std::memcpy(dst, d, 16);
        dst += 16;
        src += 16;
        count -= 16;
    }
    while (count-- != 0) *dst++ ^= *src++;
}

void ZelUlpFecPacketDeleter(void *object, ZelAllocator *allocator)
{
    ZelUlpFecPacket *fec = static_cast<ZelUlpFecPacket *>(object);
    ZelUlpFecPacketDestruct(fec);
    // The allocator must be the one the object came from, and the size the one it was allocated
    // with.
    ZelAllocatorDeallocate(allocator, fec, sizeof *fec);
}

ZelSharedPtr_ZelUlpFecPacket *ZelSharedPtr_ZelUlpFecPacketConstruct(ZelSharedPtr_ZelUlpFecPacket *sp, ZelUlpFecPacket *fec,
                                                                    ZelAllocator *allocator)
{
    // On a null result the caller still owns fec and has to dispose of it.
    return ZelSharedPtrConstruct(sp, fec, allocator, &ZelUlpFecPacketDeleter);
}

} // extern "C"

namespace {

// Tells the list how to handle its items. Copying adds a reference to the same FEC packet, a step
// with no failure to report, so Copy and Assign return true.
struct SharedFecTraits {
    using Type = ZelSharedPtr_ZelUlpFecPacket;
    static bool Copy(Type *slot, const Type *src)
    {
        ZelSharedPtrConstructCopy(slot, src);
        return true;
    }
    static bool Assign(Type *x, const Type *src)
    {
        ZelSharedPtrAssign(x, src);
        return true;
    }
    static void Destroy(Type *x) { ZelSharedPtrDestruct(x); }
};

} // namespace

extern "C" {
ZEL_LIST_DEFINE(ZelSharedPtr_ZelUlpFecPacket, SharedFecTraits, ZEL_FILE_)
}
