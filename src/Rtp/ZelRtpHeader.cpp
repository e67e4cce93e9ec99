/*
 * Holds the fields of an RTP packet header and converts them to and from the wire format. Parsing
 * copies the fixed fields and CSRCs out of the packet but leaves the extension and payload as
 * views of its storage. Writing goes the other way, into memory the caller has sized with
 * ZelRtpHeaderGetLength. The CSRC array is allocated on first need from the header's allocator,
 * and the extension is a counted buffer reference, so copying, assigning and destructing must
 * handle both. A separate table lookup maps encoding names to static payload types.
 */
#include "Rtp/ZelRtpHeader.h"

#include <string.h>
#include <strings.h>

#include "Os/ZelDataBufferInternal.h"

namespace {

// The array has this one size whatever csrcCount says, so allocating, copying and deallocating
// agree and adding a CSRC never has to grow it.
constexpr ZelSizeT kCsrcBytes = sizeof(ZelUint32) * ZEL_RTP_HEADER_MaxCsrcs;

ZelUint32 *NewCsrcs(ZelAllocator *allocator)
{
    return static_cast<ZelUint32 *>(ZelAllocatorAllocate(allocator, kCsrcBytes));
}

// Releases nothing: b must be raw memory or already destructed, or its reference is lost.
void EmptyBuffer(ZelDataBuffer *b)
{
    b->impl = nullptr;
    b->data = nullptr;
    b->length = 0;
    b->bitPos = 0;
}

// Makes b another reference to src's storage (same data and length), dropping b's own.
void ShareBuffer(ZelDataBuffer *b, const ZelDataBuffer *src)
{
    // Constructing over b discards its old reference without releasing it, so old carries that
    // reference to the destruct call.
    if (b == src) return;
    ZelDataBuffer old = *b;
    ZelDataBufferConstructCopy(b, src);
    ZelDataBufferDestruct(&old);
}

// b becomes a view of count bytes of packet from offset on.
void ViewOf(ZelDataBuffer *b, const ZelDataBuffer *packet, ZelUint offset, ZelUint count)
{
    ZelDataBuffer old = *b;
    ZelDataBufferConstructView(b, packet, offset);
    // The view is built from an offset alone, so its length is cut to count here. The caller has
    // already checked that offset + count lies within packet.
    b->length = count;
    ZelDataBufferDestruct(&old);
}

struct StaticPayloadType {
    ZelInt payloadType;
    const char *name;
    ZelUint clockRate;
    ZelUint channels;
};

// Searched in this order; the first full match wins.
constexpr StaticPayloadType kStaticPayloadTypes[] = {
    {0, "PCMU", 8000, 1},    {3, "GSM", 8000, 1},     {4, "G723", 8000, 1},    {5, "DVI4", 8000, 1},
    {6, "DVI4", 16000, 1},   {7, "LPC", 8000, 1},     {8, "PCMA", 8000, 1},    {9, "G722", 8000, 1},
    {10, "L16", 44100, 2},   {11, "L16", 44100, 1},   {12, "QCELP", 8000, 1},  {13, "CN", 8000, 1},
    {14, "MPA", 90000, 1},   {15, "G728", 8000, 1},   {16, "DVI4", 11025, 1},  {17, "DVI4", 22050, 1},
    {18, "G729", 8000, 1},   {25, "CelB", 90000, 1},  {26, "JPEG", 90000, 1},  {28, "nv", 90000, 1},
    {31, "H261", 90000, 1},  {32, "MPV", 90000, 1},   {33, "MP2T", 90000, 1},  {34, "H263", 90000, 1},
};

} // namespace

extern "C" {

ZelRtpHeader *ZelRtpHeaderConstruct(ZelRtpHeader *x, ZelAllocator *allocator)
{
    x->padding = false;
    x->extension = false;
    x->marker = false;
    x->payloadType = 0;
    x->sequenceNumber = 0;
    x->extensionProfile = 0;
    x->timestamp = 0;
    x->ssrc = 0;
    x->csrcCount = 0;
    x->csrcs = nullptr;
    EmptyBuffer(&x->extensionData);
    x->allocator = allocator;
    x->time = ZelTimeGetCurrentMonotonicTime();
    return x;
}

// The CSRC array is allocated before x is touched, so a null return leaves x unwritten. The copy
// takes over other's allocator, which also supplied its array.
ZelRtpHeader *ZelRtpHeaderConstructCopy(ZelRtpHeader *x, const ZelRtpHeader *other)
{
    ZelUint32 *csrcs = nullptr;
    if (other->csrcs != nullptr) {
        csrcs = NewCsrcs(other->allocator);
        if (csrcs == nullptr) return nullptr;
        memcpy(csrcs, other->csrcs, kCsrcBytes);
    }
    *x = *other;
    // The struct assignment duplicated the buffer's pointers without taking a reference; this call
    // takes one, so each header can destruct its own.
    ZelDataBufferConstructCopy(&x->extensionData, &other->extensionData);
    x->csrcs = csrcs;
    return x;
}

// x must already be constructed. It keeps its own allocator, because its CSRC array came from
// there and must go back there. The one step that can fail comes first, so a null return leaves x
// as it was.
ZelRtpHeader *ZelRtpHeaderAssign(ZelRtpHeader *x, const ZelRtpHeader *other)
{
    if (x == other) return x;
    if (other->csrcs != nullptr) {
        if (x->csrcs == nullptr) {
            x->csrcs = NewCsrcs(x->allocator);
            if (x->csrcs == nullptr) return nullptr;
        }
        memcpy(x->csrcs, other->csrcs, kCsrcBytes);
    } else if (x->csrcs != nullptr) {
        ZelAllocatorDeallocate(x->allocator, x->csrcs, kCsrcBytes);
        x->csrcs = nullptr;
    }
    x->csrcCount = other->csrcCount;
    ShareBuffer(&x->extensionData, &other->extensionData);
    x->padding = other->padding;
    x->extension = other->extension;
    x->marker = other->marker;
    x->payloadType = other->payloadType;
    x->sequenceNumber = other->sequenceNumber;
    x->extensionProfile = other->extensionProfile;
    x->timestamp = other->timestamp;
    x->ssrc = other->ssrc;
    x->time = other->time;
    return x;
}

void ZelRtpHeaderDestruct(ZelRtpHeader *x)
{
    ZelDataBufferDestruct(&x->extensionData);
    if (x->csrcs != nullptr) ZelAllocatorDeallocate(x->allocator, x->csrcs, kCsrcBytes);
    x->csrcs = nullptr;
    x->csrcCount = 0;
}

// Pads the data with zeros to whole 32-bit words, as the wire length counts words: 5 bytes become
// (5 + 3) & ~3 = 8. Data that needs no padding is shared, not copied. x changes only once ext is
// complete, so failure keeps the old extension, and data may even be x's own extensionData.
ZelBool ZelRtpHeaderSetExtension(ZelRtpHeader *x, ZelUint16 profile, const ZelDataBuffer *data)
{
    const ZelUint length = data->length;
    const ZelUint padded = (length + 3u) & ~3u;
    ZelDataBuffer ext;
    if (padded == length) {
        ZelDataBufferConstructCopy(&ext, data);
    } else if (ZelDataBufferGetCapacity(data) >= padded) {
        // Room behind the data: a private copy of the storage (the caller's bytes stay as they
        // are) that the zero bytes then extend.
        ZelDataBufferConstructCopy(&ext, data);
        if (!ZelDataBufferMakeExclusive(&ext)) {
            ZelDataBufferDestruct(&ext);
            return false;
        }
    } else {
        if (ZelDataBufferConstruct(&ext, padded, x->allocator) == nullptr) return false;
        if (length != 0) memcpy(ext.data, data->data, length);
    }
    if (padded != length) memset(ext.data + length, 0, padded - length);
    ext.length = padded;
    ext.bitPos = 0;
    ZelDataBufferDestruct(&x->extensionData);
    // The struct copy hands ext's reference over to x, so ext is not destructed.
    x->extensionData = ext;
    x->extension = true;
    x->extensionProfile = profile;
    return true;
}

ZelBool ZelRtpHeaderAddCsrc(ZelRtpHeader *x, ZelUint32 csrc)
{
    if (x->csrcCount >= ZEL_RTP_HEADER_MaxCsrcs) return false;
    if (x->csrcs == nullptr) {
        x->csrcs = NewCsrcs(x->allocator);
        if (x->csrcs == nullptr) return false;
    }
    x->csrcs[x->csrcCount++] = csrc;
    return true;
}

// Gives exactly the byte count ZelRtpHeaderWrite produces. Two CSRCs and an 8 byte extension make
// 12 + 8 + 4 + 8 = 32.
ZelUint ZelRtpHeaderGetLength(const ZelRtpHeader *x)
{
    ZelUint length = ZEL_RTP_HEADER_FixedLength + 4 * x->csrcCount;
    if (x->extension) length += 4 + x->extensionData.length;
    return length;
}

// Does no bounds check on out. Returns the position just past the header, where the payload can
// follow. For padding only the flag bit is written; the padding bytes are not added here.
ZelUint8 *ZelRtpHeaderWrite(const ZelRtpHeader *x, ZelUint8 *out)
{
    // The top two bits, 0x80, are RTP version 2. With an extension and two CSRCs but no padding
    // the byte is 0x92.
    out[0] = static_cast<ZelUint8>(0x80 | (x->padding ? 0x20 : 0) | (x->extension ? 0x10 : 0) | (x->csrcCount & 0x0F));
    out[1] = static_cast<ZelUint8>((x->payloadType & 0x7F) | (x->marker ? 0x80 : 0));
    ZelDataBufferStore16_(out + 2, x->sequenceNumber);
    ZelDataBufferStore32_(out + 4, x->timestamp);
    ZelDataBufferStore32_(out + 8, x->ssrc);
    out += ZEL_RTP_HEADER_FixedLength;
    for (ZelUint32 i = 0; i < x->csrcCount; ++i, out += 4) ZelDataBufferStore32_(out, x->csrcs[i]);
    if (x->extension) {
        ZelDataBufferStore16_(out, x->extensionProfile);
        ZelDataBufferStore16_(out + 2, static_cast<ZelUint16>(x->extensionData.length / 4));
        out += 4;
        if (x->extensionData.length != 0) memcpy(out, x->extensionData.data, x->extensionData.length);
        out += x->extensionData.length;
    }
    return out;
}

// x must be constructed, and payload, if given, must be a valid buffer, as its old content is
// released first. On false payload is empty, while x may already hold some of the packet's fields.
ZelBool ZelRtpHeaderAssignFromBuffer(ZelRtpHeader *x, const ZelDataBuffer *packet, ZelTime receiveTime,
                                     ZelDataBuffer *payload)
{
    x->time = receiveTime;
    if (payload != nullptr) {
        ZelDataBufferDestruct(payload);
        EmptyBuffer(payload);
    }
    const ZelUint8 *p = packet->data;
    const ZelUint n = packet->length;
    if (n < ZEL_RTP_HEADER_FixedLength || (p[0] & 0xC0) != 0x80) return false;
    const ZelUint32 csrcCount = p[0] & 0x0F;
    const bool extension = (p[0] & 0x10) != 0;
    x->padding = (p[0] & 0x20) != 0;
    x->marker = (p[1] & 0x80) != 0;
    x->payloadType = p[1] & 0x7F;
    x->sequenceNumber = ZelDataBufferLoad16_(p + 2);
    x->timestamp = ZelDataBufferLoad32_(p + 4);
    x->ssrc = ZelDataBufferLoad32_(p + 8);
    ZelUint pos = ZEL_RTP_HEADER_FixedLength;
    if (csrcCount != 0) {
        // pos never exceeds n, so the unsigned n - pos cannot wrap; the extension checks below
        // rely on the same rule.
        if (n - pos < 4 * csrcCount) return false;
        if (x->csrcs == nullptr) {
            x->csrcs = NewCsrcs(x->allocator);
            if (x->csrcs == nullptr) return false;
        }
        for (ZelUint32 i = 0; i < csrcCount; ++i, pos += 4) x->csrcs[i] = ZelDataBufferLoad32_(p + pos);
    }
    // Set only after the entries are loaded, so a packet too short for its CSRC list leaves the
    // old count and entries together.
    x->csrcCount = csrcCount;
    x->extension = extension;
    if (extension) {
        if (n - pos < 4) return false;
        x->extensionProfile = ZelDataBufferLoad16_(p + pos);
        const ZelUint words = ZelDataBufferLoad16_(p + pos + 2);
        pos += 4;
        if (n - pos < 4 * words) return false;
        ViewOf(&x->extensionData, packet, pos, 4 * words);
        pos += 4 * words;
    } else {
        ZelDataBufferDestruct(&x->extensionData);
        EmptyBuffer(&x->extensionData);
    }
    ZelUint payloadLength = n - pos;
    // The last byte of a padded packet counts the padding, itself included: 100 bytes ending in 4
    // leave 96. A count not below payloadLength is not applied, which keeps the subtraction from
    // wrapping.
    if (x->padding && payloadLength != 0 && p[n - 1] < payloadLength) payloadLength -= p[n - 1];
    if (payload != nullptr) ViewOf(payload, packet, pos, payloadLength);
    return true;
}

// Name (in any letter case), clock rate and channels must all match, and 0 channels means 1: "l16"
// at 44100 gives 11 for 0 or 1 channels and 10 for 2. Returns -1 when no row fits.
ZelInt ZelRtpGetStaticPayloadType(const char *encodingName, ZelUint clockRate, ZelUint channels)
{
    if (encodingName == nullptr) return -1;
    if (channels == 0) channels = 1;
    for (const StaticPayloadType &row : kStaticPayloadTypes)
        if (row.clockRate == clockRate && row.channels == channels && strcasecmp(row.name, encodingName) == 0)
            return row.payloadType;
    return -1;
}

} // extern "C"
