// The compound packet, its Unknown kind and the report kinds (SR, RR, SDES, BYE, APP).
#include "Rtp/ZelRtcpPacket.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "Rtp/ZelRtcpPacketInternal.h"
#include "Rtp/ZelRtpModule.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"

using namespace zel::rtcp;

namespace {

// Adapts the item functions to the vector template, whose callbacks report success as bool. The
// item functions return the object or null, so each wrapper turns a null result into false. An
// item owns a string, so it can't use the plain vector that serves report blocks and source ids.
struct SdesItemTraits {
    using Type = ZelRtcpSdesItem;
    static bool Copy(ZelRtcpSdesItem *slot, const ZelRtcpSdesItem *src) { return ZelRtcpSdesItemConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelRtcpSdesItem *x, const ZelRtcpSdesItem *src) { return ZelRtcpSdesItemAssign(x, src) != nullptr; }
    static void Destroy(ZelRtcpSdesItem *x) { ZelRtcpSdesItemDestruct(x); }
};

// The same adapter one level up. Copying a chunk copies its whole item vector, which in turn goes
// through SdesItemTraits, so a failed string copy deep inside a chunk surfaces here as false.
struct SdesChunkTraits {
    using Type = ZelRtcpSdesChunk;
    static bool Copy(ZelRtcpSdesChunk *slot, const ZelRtcpSdesChunk *src) { return ZelRtcpSdesChunkConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelRtcpSdesChunk *x, const ZelRtcpSdesChunk *src) { return ZelRtcpSdesChunkAssign(x, src) != nullptr; }
    static void Destroy(ZelRtcpSdesChunk *x) { ZelRtcpSdesChunkDestruct(x); }
};

} // namespace

// The plain form serves element types that own no memory, report blocks and source ids. Items and
// chunks own strings or vectors and need the traits form, so that copy, assign and destroy reach
// what they own.
ZEL_VECTOR_DEFINE_PLAIN(ZelRtcpReportBlock, "Rtp/ZelRtcpPacket")
ZEL_VECTOR_DEFINE_PLAIN(ZelRtpSourceId, "Rtp/ZelRtcpPacket")
ZEL_VECTOR_DEFINE(ZelRtcpSdesItem, SdesItemTraits, "Rtp/ZelRtcpPacket")
ZEL_VECTOR_DEFINE(ZelRtcpSdesChunk, SdesChunkTraits, "Rtp/ZelRtcpPacket")

namespace zel::rtcp {

// Writes the four octets that open every subpacket: version 2 with the padding bit and the
// five-bit count, the type, then the length. The padding argument only sets the bit; no padding
// octets are written here.
bool WriteSubpacketHeader(ZelBool padding, ZelString *output, ZelUint count, ZelUint type, ZelUint length)
{
    // The count shares its octet with the version and padding bits, so 32 or more would spill into
    // the padding bit.
    ZEL_RTCP_ASSERT(count < 32, "count < 32");
    // length is the full size in octets, header included. The upper bound 0x40000 is the largest
    // that fits, because 0x40000 / 4 - 1 is 0xFFFF, the most a 16-bit field holds.
    ZEL_RTCP_ASSERT(length >= 4 && length <= 0x40000 && length % 4 == 0,
                    "length >= 4 && length <= 0x40000 && length % 4 == 0");
    // The wire length counts 32-bit words less one. An SR with one report block is 28 + 24 = 52
    // octets, so the field holds 52 / 4 - 1 = 12; a bare header of 4 octets gives 0.
    return Put8(output, 0x80u | (padding ? 0x20u : 0u) | count) && Put8(output, type) && Put16(output, length / 4 - 1);
}

} // namespace zel::rtcp

namespace {

/* ---- Unknown ---------------------------------------------------------------------------- */

void CheckUnk(const ZelRtcpSubpacket *o, const char *text)
{
    // Unknown covers a whole set of type numbers rather than one value, hence a predicate here
    // where CheckObj compares for equality. The text argument lets each caller name its own check
    // in the assertion.
    ZEL_ASSERT_TEXT(ZelRtcpSubpacketTypeIsUnknown(ZelRtcpSubpacketGetType(o)), text, "CheckUnkType", ZEL_RTCP_FILE);
}

// Builds x in raw storage. The string is copied first, since it is the one step that can fail; on
// null nothing in x needs destructing.
ZelRtcpSubpacket *ZelRtcpUnknownConstructCopyAllocator(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src, ZelAllocator *a)
{
    CheckUnk(src, "CheckUnkType(o, ZEL_RTCPSUBPACKET_TYPE_Unknown)");
    if (!CopyString(&x->unk.data, &src->unk.data, a)) return nullptr;
    x->unk.type = src->unk.type;
    x->unk.subtype = src->unk.subtype;
    return x;
}
void ZelRtcpUnknownDestructWrap(ZelRtcpSubpacket *x)
{
    CheckUnk(x, "CheckUnkType(o, ZEL_RTCPSUBPACKET_TYPE_Unknown)");
    ZelStringDestruct(&x->unk.data);
}
ZelRtcpSubpacket *ZelRtcpUnknownAssignWrap(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src)
{
    CheckUnk(x, "CheckUnkType(o, ZEL_RTCPSUBPACKET_TYPE_Unknown)");
    // The string goes first, so a failed assignment leaves the old type and subtype in place.
    if (ZelStringAssign(&x->unk.data, &src->unk.data) == nullptr) return nullptr;
    x->unk.type = src->unk.type;
    x->unk.subtype = src->unk.subtype;
    return x;
}
ZelAllocator *ZelRtcpUnknownGetAllocatorWrap(const ZelRtcpSubpacket *x) { return x->unk.data.allocator; }
// The stored data excludes the header, hence the added 4. WriteSubpacketHeader asserts that the
// sum is a multiple of 4, so data must be whole words to be written.
ZelUint ZelRtcpUnknownGetPacketLength(const ZelRtcpSubpacket *x) { return x->unk.data.size + 4; }
ZelBool ZelRtcpUnknownWritePacket(const ZelRtcpSubpacket *x, ZelString *out, ZelBool padding)
{
    CheckUnk(x, "CheckUnkType(o, ZEL_RTCPSUBPACKET_TYPE_Unknown)");
    return WriteSubpacketHeader(padding, out, x->unk.subtype, static_cast<ZelUint>(x->unk.type), x->unk.data.size + 4) &&
           PutBytes(out, &x->unk.data);
}
// Keeps the body as raw octets, with the packet type and count beside it, so WritePacket can
// reproduce the subpacket. begin and end bound the body after the header, and x must already be
// constructed as an Unknown, though its type number may differ from pt.
ZelBool ZelRtcpUnknownAssignFromBuffer(ZelRtcpSubpacket *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint pt, ZelUint count)
{
    CheckUnk(x, "CheckUnkType(pb, dummy)");
    ZEL_RTCP_ASSERT(ZelRtcpSubpacketTypeIsUnknown(pt), "ZelRtcpSubpacketTypeIsUnknown(pt)");
    x->unk.type = static_cast<ZelInt>(pt);
    x->unk.subtype = static_cast<ZelUint8>(count);
    Reader r(in, begin, end);
    return r.Bytes(&x->unk.data, end - begin);
}
// Constructs an empty object, then parses into it. When parsing fails x is still a constructed
// object, so the caller must destruct it even after false. The other ConstructFromBuffer functions
// below work the same way.
ZelBool ZelRtcpUnknownConstructFromBuffer(ZelRtcpSubpacket *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint pt,
                                          ZelUint count, ZelAllocator *a)
{
    ZelRtcpUnknownConstruct(x, pt, count, a);
    return ZelRtcpUnknownAssignFromBuffer(x, in, begin, end, pt, count);
}

/* ---- SR and RR -------------------------------------------------------------------------- */

void CheckObj(const ZelRtcpSubpacket *o, ZelUint type, const char *text)
{
    ZEL_ASSERT_TEXT(ZelRtcpSubpacketGetType(o) == type, text, "CheckObjType", ZEL_RTCP_FILE);
}

// Writes 24 octets per block: 4 for the SSRC, 1 + 1 + 2 for the loss fields, and four words of 4.
// ReportsLength relies on that figure, so a change to the layout must be made in both and in
// ReadBlocks.
bool PutBlocks(ZelString *out, const ZelVector_ZelRtcpReportBlock *v)
{
    for (const ZelRtcpReportBlock *b = v->begin; b != v->end; ++b) {
        // cumulativeLost takes 24 bits on the wire and goes out as its top octet, then its low 16
        // bits: 0x010203 becomes 0x01 and 0x0203.
        if (!Put32(out, b->ssrc) || !Put8(out, b->fractionLost) || !Put8(out, b->cumulativeLost >> 16) ||
            !Put16(out, b->cumulativeLost & 0xFFFF) || !Put32(out, b->extendedHighestSeq) || !Put32(out, b->jitter) ||
            !Put32(out, b->lastSr) || !Put32(out, b->delaySinceLastSr))
            return false;
    }
    return true;
}

// Replaces the contents of v with count blocks. The vector is cleared first, so blocks from an
// earlier parse never mix with new ones; on false it holds the blocks read before the failure and
// is still a valid vector.
bool ReadBlocks(Reader &r, ZelUint count, ZelVector_ZelRtcpReportBlock *v)
{
    ZelVector_ZelRtcpReportBlockClear(v);
    for (ZelUint i = 0; i < count; ++i) {
        ZelRtcpReportBlock b{};
        ZelUint8 hi;
        ZelUint16 lo;
        if (!r.U32(&b.ssrc) || !r.U8(&b.fractionLost) || !r.U8(&hi) || !r.U16(&lo) || !r.U32(&b.extendedHighestSeq) ||
            !r.U32(&b.jitter) || !r.U32(&b.lastSr) || !r.U32(&b.delaySinceLastSr))
            return false;
        // Rejoins the 24-bit count that PutBlocks splits: hi 0x01 and lo 0x0203 give 0x010203.
        b.cumulativeLost = (ZelUint32(hi) << 16) | lo;
        if (!ZelVector_ZelRtcpReportBlockPushBack(v, &b)) return false;
    }
    return true;
}

/* The report blocks and profile extension that end both SR and RR (T is ZelRtcpSr or ZelRtcpRr). */
template <class T> bool CopyReports(T *x, const T *src, ZelAllocator *a)
{
    if (!ZEL_RTCP_COPY_VECTOR(ZelRtcpReportBlock, &x->reportBlocks, &src->reportBlocks, a)) return false;
    if (!CopyString(&x->profileExtension, &src->profileExtension, a)) {
        // The caller will treat x as never constructed after a failure, so the block vector
        // already built must be released here or its memory would leak.
        ZelVector_ZelRtcpReportBlockDestruct(&x->reportBlocks);
        return false;
    }
    return true;
}
template <class T> void DestructReports(T *x)
{
    ZelVector_ZelRtcpReportBlockDestruct(&x->reportBlocks);
    ZelStringDestruct(&x->profileExtension);
}
template <class T> bool AssignReports(T *x, const T *src)
{
    return ZelVector_ZelRtcpReportBlockAssign(&x->reportBlocks, &src->reportBlocks) != nullptr &&
           ZelStringAssign(&x->profileExtension, &src->profileExtension) != nullptr;
}
// Number of report blocks, which also becomes the header's count field. WriteSubpacketHeader
// asserts it is below 32, so at most 31 blocks can go into one SR or RR.
template <class T> ZelUint ReportCount(const T &x) { return static_cast<ZelUint>(x.reportBlocks.end - x.reportBlocks.begin); }
// Octets after the fixed fields: 24 per block plus the extension. Two blocks and an 8-octet
// extension give 2 * 24 + 8 = 56.
template <class T> ZelUint ReportsLength(const T &x) { return 24 * ReportCount(x) + x.profileExtension.size; }
template <class T> bool PutReports(ZelString *out, const T &x)
{
    return PutBlocks(out, &x.reportBlocks) && PutBytes(out, &x.profileExtension);
}
// No length field separates the blocks from the extension. The header's count says how many blocks
// to take, and whatever remains of the body becomes the extension, possibly nothing. The blocks
// must be read first, because r.Left() is evaluated only after they have moved the reader on.
template <class T> bool ReadReports(Reader &r, ZelUint count, T *x)
{
    return ReadBlocks(r, count, &x->reportBlocks) && r.Bytes(&x->profileExtension, r.Left());
}

// The sender's fields of an SR, the same in a copy and an assignment.
void CopySenderInfo(ZelRtcpSr *x, const ZelRtcpSr *src)
{
    x->ssrc = src->ssrc;
    x->ntpTimestamp = src->ntpTimestamp;
    x->rtpTimestamp = src->rtpTimestamp;
    x->packetCount = src->packetCount;
    x->octetCount = src->octetCount;
}

// The reports are copied first because only they can fail; the plain fields follow, so a null
// return leaves nothing in x to release.
ZelRtcpSubpacket *ZelRtcpSrConstructCopyAllocator(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src, ZelAllocator *a)
{
    CheckObj(src, ZEL_RTCPSUBPACKET_TYPE_SR, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_SR)");
    if (!CopyReports(&x->sr, &src->sr, a)) return nullptr;
    x->sr.type = src->sr.type;
    CopySenderInfo(&x->sr, &src->sr);
    return x;
}
void ZelRtcpSrDestructWrap(ZelRtcpSubpacket *x)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_SR, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_SR)");
    DestructReports(&x->sr);
}
ZelRtcpSubpacket *ZelRtcpSrAssignWrap(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src)
{
    // Only x is checked. ZelRtcpSubpacketAssign comes here for an SR only when both sides have the
    // same type.
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_SR, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_SR)");
    if (!AssignReports(&x->sr, &src->sr)) return nullptr;
    CopySenderInfo(&x->sr, &src->sr);
    return x;
}
// The blocks and the extension are constructed with the same allocator, so either member could
// answer for the whole object.
ZelAllocator *ZelRtcpSrGetAllocatorWrap(const ZelRtcpSubpacket *x) { return x->sr.reportBlocks.allocator; }
// The 28 fixed octets are the header (4), SSRC (4), NTP timestamp (8), RTP timestamp (4), packet
// count (4) and octet count (4).
ZelUint ZelRtcpSrGetPacketLength(const ZelRtcpSubpacket *x) { return 28 + ReportsLength(x->sr); }
ZelBool ZelRtcpSrWritePacket(const ZelRtcpSubpacket *x, ZelString *out, ZelBool padding)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_SR, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_SR)");
    const ZelRtcpSr &s = x->sr;
    // Fields go out in wire order and the chain stops at the first failed write, which leaves out
    // with a partial subpacket. The 64-bit NTP timestamp is sent as two words, high half first.
    return WriteSubpacketHeader(padding, out, ReportCount(s), ZEL_RTCPSUBPACKET_TYPE_SR, ZelRtcpSrGetPacketLength(x)) &&
           Put32(out, s.ssrc) && Put32(out, static_cast<ZelUint32>(s.ntpTimestamp >> 32)) &&
           Put32(out, static_cast<ZelUint32>(s.ntpTimestamp)) && Put32(out, s.rtpTimestamp) && Put32(out, s.packetCount) &&
           Put32(out, s.octetCount) && PutReports(out, s);
}
// Reads the 24 octets of sender information, then the reports. The type argument goes unused since
// the table has already picked the kind. Fields are stored as they are read, so a short body
// leaves x partly overwritten, yet still constructed.
ZelBool ZelRtcpSrAssignFromBuffer(ZelRtcpSubpacket *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint, ZelUint count)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_SR, "CheckObjType(pb, ZEL_RTCPSUBPACKET_TYPE_SR)");
    ZelRtcpSr &s = x->sr;
    Reader r(in, begin, end);
    ZelUint32 hi, lo;
    if (!r.U32(&s.ssrc) || !r.U32(&hi) || !r.U32(&lo) || !r.U32(&s.rtpTimestamp) || !r.U32(&s.packetCount) ||
        !r.U32(&s.octetCount))
        return false;
    // Joins the words in the order WritePacket sends them. The cast to 64 bits comes before the
    // shift, as shifting a 32-bit value by 32 is undefined.
    s.ntpTimestamp = (ZelUint64(hi) << 32) | lo;
    return ReadReports(r, count, &s);
}
ZelBool ZelRtcpSrConstructFromBuffer(ZelRtcpSubpacket *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint pt,
                                     ZelUint count, ZelAllocator *a)
{
    ZelRtcpSrConstruct(x, a);
    return ZelRtcpSrAssignFromBuffer(x, in, begin, end, pt, count);
}

// An RR follows the SR pattern with only the sender's SSRC in place of the sender information, and
// shares the report helpers with it.
ZelRtcpSubpacket *ZelRtcpRrConstructCopyAllocator(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src, ZelAllocator *a)
{
    CheckObj(src, ZEL_RTCPSUBPACKET_TYPE_RR, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_RR)");
    if (!CopyReports(&x->rr, &src->rr, a)) return nullptr;
    x->rr.type = src->rr.type;
    x->rr.ssrc = src->rr.ssrc;
    return x;
}
void ZelRtcpRrDestructWrap(ZelRtcpSubpacket *x)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_RR, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_RR)");
    DestructReports(&x->rr);
}
ZelRtcpSubpacket *ZelRtcpRrAssignWrap(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_RR, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_RR)");
    if (!AssignReports(&x->rr, &src->rr)) return nullptr;
    x->rr.ssrc = src->rr.ssrc;
    return x;
}
ZelAllocator *ZelRtcpRrGetAllocatorWrap(const ZelRtcpSubpacket *x) { return x->rr.reportBlocks.allocator; }
// The 8 fixed octets are the header and the sender's SSRC. An RR with no blocks and no extension
// is 8 octets, so its wire length field is 1.
ZelUint ZelRtcpRrGetPacketLength(const ZelRtcpSubpacket *x) { return 8 + ReportsLength(x->rr); }
ZelBool ZelRtcpRrWritePacket(const ZelRtcpSubpacket *x, ZelString *out, ZelBool padding)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_RR, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_RR)");
    const ZelRtcpRr &s = x->rr;
    return WriteSubpacketHeader(padding, out, ReportCount(s), ZEL_RTCPSUBPACKET_TYPE_RR, ZelRtcpRrGetPacketLength(x)) &&
           Put32(out, s.ssrc) && PutReports(out, s);
}
ZelBool ZelRtcpRrAssignFromBuffer(ZelRtcpSubpacket *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint, ZelUint count)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_RR, "CheckObjType(pb, ZEL_RTCPSUBPACKET_TYPE_RR)");
    Reader r(in, begin, end);
    // The SSRC must be read before the reports, both because it comes first on the wire and
    // because ReadReports consumes the rest of the body.
    return r.U32(&x->rr.ssrc) && ReadReports(r, count, &x->rr);
}
ZelBool ZelRtcpRrConstructFromBuffer(ZelRtcpSubpacket *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint pt,
                                     ZelUint count, ZelAllocator *a)
{
    ZelRtcpRrConstruct(x, a);
    return ZelRtcpRrAssignFromBuffer(x, in, begin, end, pt, count);
}

/* ---- SDES ------------------------------------------------------------------------------- */

ZelUint ChunkLength(const ZelRtcpSdesChunk *c)
{
    ZelUint n = 4;
    for (const ZelRtcpSdesItem *i = c->items.begin; i != c->items.end; ++i) n += 2 + i->value.size;
    // A chunk with no items is its SSRC and one word of zeros.
    if (c->items.begin == c->items.end) return 8;
    // The + 1 reserves the terminator before rounding. One item of 5 octets gives n = 11 and a
    // length of 12, so one zero. With 6 octets n is 12, already aligned, yet the length is 16 with
    // four zeros, because the list still needs its end mark.
    return RoundUp4(n + 1);
}

ZelRtcpSubpacket *ZelRtcpSdesConstructCopyAllocator(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src, ZelAllocator *a)
{
    CheckObj(src, ZEL_RTCPSUBPACKET_TYPE_SDES, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_SDES)");
    // A single vector is all an SDES owns, so one copy step is enough and there is nothing to
    // unwind when it fails.
    if (!ZEL_RTCP_COPY_VECTOR(ZelRtcpSdesChunk, &x->sdes.chunks, &src->sdes.chunks, a)) return nullptr;
    x->sdes.type = src->sdes.type;
    return x;
}
void ZelRtcpSdesDestructWrap(ZelRtcpSubpacket *x)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_SDES, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_SDES)");
    ZelVector_ZelRtcpSdesChunkDestruct(&x->sdes.chunks);
}
ZelRtcpSubpacket *ZelRtcpSdesAssignWrap(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_SDES, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_SDES)");
    return ZelVector_ZelRtcpSdesChunkAssign(&x->sdes.chunks, &src->sdes.chunks) != nullptr ? x : nullptr;
}
ZelAllocator *ZelRtcpSdesGetAllocatorWrap(const ZelRtcpSubpacket *x) { return x->sdes.chunks.allocator; }
ZelUint ZelRtcpSdesGetPacketLength(const ZelRtcpSubpacket *x)
{
    ZelUint n = 4;
    for (const ZelRtcpSdesChunk *c = x->sdes.chunks.begin; c != x->sdes.chunks.end; ++c) n += ChunkLength(c);
    return n;
}
// Writes the header with the number of chunks as its count, then each chunk as SSRC, items and
// zeros. n follows the octets written for the current chunk in the same way ChunkLength adds them
// up.
ZelBool ZelRtcpSdesWritePacket(const ZelRtcpSubpacket *x, ZelString *out, ZelBool padding)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_SDES, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_SDES)");
    const ZelVector_ZelRtcpSdesChunk &v = x->sdes.chunks;
    if (!WriteSubpacketHeader(padding, out, static_cast<ZelUint>(v.end - v.begin), ZEL_RTCPSUBPACKET_TYPE_SDES,
                              ZelRtcpSdesGetPacketLength(x)))
        return false;
    for (const ZelRtcpSdesChunk *c = v.begin; c != v.end; ++c) {
        if (!Put32(out, c->ssrc)) return false;
        ZelUint n = 4;
        for (const ZelRtcpSdesItem *i = c->items.begin; i != c->items.end; ++i) {
            if (!Put8(out, i->type) || !Put8(out, i->value.size) || !PutBytes(out, &i->value)) return false;
            n += 2 + i->value.size;
        }
        // These zeros are both the terminator and the alignment. The difference is at least 1,
        // since ChunkLength always leaves room for the terminator.
        if (!PutZeros(out, ChunkLength(c) - n)) return false;
    }
    return true;
}
// The element at index i of a vector, appending an empty one when the vector is that short; the
// elements already there are reused so that a parse into the same packet keeps their storage.
ZelRtcpSdesChunk *ChunkAt(ZelVector_ZelRtcpSdesChunk *v, ZelSizeT i)
{
    if (i < ZelSizeT(v->end - v->begin)) return v->begin + i;
    ZelRtcpSdesChunk empty;
    ZelRtcpSdesChunkConstruct(&empty, 0, v->allocator);
    const bool ok = ZelVector_ZelRtcpSdesChunkPushBack(v, &empty);
    // The local element is destructed whether or not the append worked; the caller gets the one
    // inside the vector. The new element shares the vector's allocator.
    ZelRtcpSdesChunkDestruct(&empty);
    return ok ? v->end - 1 : nullptr;
}
// The counterpart of ChunkAt for the items of one chunk, with the same limit on i.
ZelRtcpSdesItem *ItemAt(ZelVector_ZelRtcpSdesItem *v, ZelSizeT i)
{
    if (i < ZelSizeT(v->end - v->begin)) return v->begin + i;
    ZelRtcpSdesItem empty;
    ZelRtcpSdesItemConstruct(&empty, 0, "", v->allocator);
    const bool ok = ZelVector_ZelRtcpSdesItemPushBack(v, &empty);
    ZelRtcpSdesItemDestruct(&empty);
    return ok ? v->end - 1 : nullptr;
}

// Parses into the existing chunks and items in place. k counts the chunks taken and j the items of
// the current chunk; surplus elements from an earlier parse are erased once those counts are
// known. A parse succeeds only if the chunks fill the body exactly.
ZelBool ZelRtcpSdesAssignFromBuffer(ZelRtcpSubpacket *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint, ZelUint count)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_SDES, "CheckObjType(pb, ZEL_RTCPSUBPACKET_TYPE_SDES)");
    ZelVector_ZelRtcpSdesChunk *chunks = &x->sdes.chunks;
    // With a count of 0 the body must be empty, and chunks left from an earlier parse are dropped.
    if (count == 0) {
        ZelVector_ZelRtcpSdesChunkClear(chunks);
        return begin == end;
    }
    Reader r(in, begin, end);
    ZelSizeT k = 0;
    bool ok = true;
    for (; k < count && ok; ++k) {
        // Alignment is measured from the start of the chunk, so the position must be noted before
        // the SSRC is read.
        const ZelUint chunkStart = r.pos;
        ZelRtcpSdesChunk *chunk = ChunkAt(chunks, k);
        if (chunk == nullptr || !r.U32(&chunk->ssrc)) {
            // Leaving by break skips ++k, so a chunk whose SSRC could not be read is not counted
            // and is erased below.
            ok = false;
            break;
        }
        // Items until the zero octet that ends the list; a chunk may hold none.
        ZelSizeT j = 0;
        for (;;) {
            ZelUint8 type, length;
            if (!r.U8(&type)) {
                ok = false;
                break;
            }
            // The zero octet stands alone, with no length after it, so it must be tested before
            // the length is read.
            if (type == 0) break;
            ZelRtcpSdesItem *item = nullptr;
            // Item types above 8 are refused. The strict < keeps at least one octet after the text
            // for the terminator: at position 10 with a limit of 16, a length of 5 passes and 6
            // does not. The item is fetched only once the length is known to fit.
            ok = type <= 8 && r.U8(&length) && r.pos + length < r.limit && (item = ItemAt(&chunk->items, j)) != nullptr &&
                 r.Bytes(&item->value, length);
            if (!ok) break;
            // The type is stored and j raised only after the text was read, so an item that fails
            // part way is removed by the erase below.
            item->type = type;
            ++j;
        }
        // A reused chunk may hold more items than this one has. Item j and those after it are
        // leftovers and would otherwise show up as part of the new chunk.
        if (ZelSizeT(chunk->items.end - chunk->items.begin) > j)
            ZelVector_ZelRtcpSdesItemEraseRange(&chunk->items, chunk->items.begin + j, chunk->items.end);
        // Skips the zeros that fill the last word. An SSRC, one item with 6 octets of text and the
        // terminator take 4 + 8 + 1 = 13 octets, so the next chunk starts 16 after this one, as
        // ChunkLength computes.
        r.pos = chunkStart + RoundUp4(r.pos - chunkStart);
    }
    if (ZelSizeT(chunks->end - chunks->begin) > k) ZelVector_ZelRtcpSdesChunkEraseRange(chunks, chunks->begin + k, chunks->end);
    // Octets left over after the last chunk make the parse fail, as does a chunk that ended early.
    return ok && r.pos == end;
}
ZelBool ZelRtcpSdesConstructFromBuffer(ZelRtcpSubpacket *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint pt,
                                       ZelUint count, ZelAllocator *a)
{
    ZelRtcpSdesConstruct(x, a);
    return ZelRtcpSdesAssignFromBuffer(x, in, begin, end, pt, count);
}

/* ---- BYE -------------------------------------------------------------------------------- */

ZelRtcpSubpacket *ZelRtcpByeConstructCopyAllocator(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src, ZelAllocator *a)
{
    CheckObj(src, ZEL_RTCPSUBPACKET_TYPE_BYE, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_BYE)");
    if (!ZEL_RTCP_COPY_VECTOR(ZelRtpSourceId, &x->bye.sources, &src->bye.sources, a)) return nullptr;
    if (!CopyString(&x->bye.reason, &src->bye.reason, a)) {
        ZelVector_ZelRtpSourceIdDestruct(&x->bye.sources);
        return nullptr;
    }
    x->bye.type = src->bye.type;
    return x;
}
void ZelRtcpByeDestructWrap(ZelRtcpSubpacket *x)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_BYE, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_BYE)");
    ZelVector_ZelRtpSourceIdDestruct(&x->bye.sources);
    ZelStringDestruct(&x->bye.reason);
}
ZelRtcpSubpacket *ZelRtcpByeAssignWrap(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_BYE, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_BYE)");
    return ZelVector_ZelRtpSourceIdAssign(&x->bye.sources, &src->bye.sources) != nullptr &&
                   ZelStringAssign(&x->bye.reason, &src->bye.reason) != nullptr
               ? x
               : nullptr;
}
ZelAllocator *ZelRtcpByeGetAllocatorWrap(const ZelRtcpSubpacket *x) { return x->bye.reason.allocator; }
// The upper bound comes from the five-bit count in the header; the lower one means a BYE must name
// at least one source. A violation is logged and reported as false rather than asserted.
bool ByeSourcesInRange(const ZelRtcpBye &b)
{
    ZelSizeT n = static_cast<ZelSizeT>(b.sources.end - b.sources.begin);
    if (n >= 1 && n <= 31) return true;
    ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCP_FILE, "Number of sources for bye subpacket is not in the range 1 -- 31.");
    return false;
}
// Size without the range check. An empty reason takes no octets, not even its length octet. Two
// sources and a 5-octet reason give 4 + 8 = 12, plus RoundUp4(6) = 8, so 20 in all.
ZelUint ByeLength(const ZelRtcpBye &b)
{
    ZelUint n = 4 + 4 * static_cast<ZelUint>(b.sources.end - b.sources.begin);
    return b.reason.size == 0 ? n : n + RoundUp4(1 + b.reason.size);
}
// Returns 0 when the sources are out of range. No valid subpacket is shorter than its 4-octet
// header, so 0 is free to mean an error, and ZelRtcpPacketGetPartialNetworkPacket treats it as
// one.
ZelUint ZelRtcpByeGetPacketLength(const ZelRtcpSubpacket *x) { return ByeSourcesInRange(x->bye) ? ByeLength(x->bye) : 0; }
ZelBool ZelRtcpByeWritePacket(const ZelRtcpSubpacket *x, ZelString *out, ZelBool padding)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_BYE, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_BYE)");
    const ZelRtcpBye &b = x->bye;
    // The range is checked before the header is written, so a refused BYE leaves out unchanged.
    if (!ByeSourcesInRange(b)) return false;
    if (!WriteSubpacketHeader(padding, out, static_cast<ZelUint>(b.sources.end - b.sources.begin), ZEL_RTCPSUBPACKET_TYPE_BYE,
                              ByeLength(b)))
        return false;
    for (const ZelRtpSourceId *s = b.sources.begin; s != b.sources.end; ++s)
        if (!Put32(out, *s)) return false;
    if (b.reason.size == 0) return true;
    // The length octet and the text are padded together to a word boundary. For a 5-octet reason
    // that is 8 - 1 - 5 = 2 zeros; for 7 octets it is none. The length has one octet, which is why
    // ZelRtcpByeSetReason stops at 255.
    return Put8(out, b.reason.size) && PutBytes(out, &b.reason) && PutZeros(out, RoundUp4(1 + b.reason.size) - 1 - b.reason.size);
}
// Reads count sources, then an optional reason. A count of 0 is refused before anything in x
// changes; later failures leave the sources already replaced.
ZelBool ZelRtcpByeAssignFromBuffer(ZelRtcpSubpacket *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint, ZelUint count)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_BYE, "CheckObjType(pb, ZEL_RTCPSUBPACKET_TYPE_BYE)");
    if (count == 0) return false;
    ZelRtcpBye &b = x->bye;
    ZelVector_ZelRtpSourceIdClear(&b.sources);
    Reader r(in, begin, end);
    for (ZelUint i = 0; i < count; ++i) {
        ZelRtpSourceId s;
        if (!r.U32(&s) || !ZelVector_ZelRtpSourceIdPushBack(&b.sources, &s)) return false;
    }
    // A body that ends after the sources carries no reason. The string must still be emptied, or a
    // reused object would keep the reason of the previous packet.
    if (r.pos == end) return ZelStringAssignCStr(&b.reason, "") != nullptr;
    ZelUint8 length;
    // Taken before the length octet is read, so that it covers that octet too, as the comparison
    // with RoundUp4(1 + length) expects.
    ZelUint rest = end - r.pos;
    // The reason and its padding must fill the body exactly. With 8 octets left, lengths 4 to 7
    // are accepted; 3 would need only 4 octets and 8 would need 12.
    if (!r.U8(&length) || rest != RoundUp4(1u + length)) return false;
    return r.Bytes(&b.reason, length);
}
ZelBool ZelRtcpByeConstructFromBuffer(ZelRtcpSubpacket *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint pt,
                                      ZelUint count, ZelAllocator *a)
{
    ZelRtcpByeConstruct(x, a);
    return ZelRtcpByeAssignFromBuffer(x, in, begin, end, pt, count);
}

/* ---- APP -------------------------------------------------------------------------------- */

ZelRtcpSubpacket *ZelRtcpAppConstructCopyAllocator(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src, ZelAllocator *a)
{
    CheckObj(src, ZEL_RTCPSUBPACKET_TYPE_APP, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_APP)");
    if (!CopyString(&x->app.name, &src->app.name, a)) return nullptr;
    if (!CopyString(&x->app.data, &src->app.data, a)) {
        ZelStringDestruct(&x->app.name);
        return nullptr;
    }
    x->app.type = src->app.type;
    x->app.ssrc = src->app.ssrc;
    return x;
}
void ZelRtcpAppDestructWrap(ZelRtcpSubpacket *x)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_APP, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_APP)");
    ZelStringDestruct(&x->app.name);
    ZelStringDestruct(&x->app.data);
}
ZelRtcpSubpacket *ZelRtcpAppAssignWrap(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_APP, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_APP)");
    if (ZelStringAssign(&x->app.name, &src->app.name) == nullptr || ZelStringAssign(&x->app.data, &src->app.data) == nullptr)
        return nullptr;
    x->app.ssrc = src->app.ssrc;
    return x;
}
ZelAllocator *ZelRtcpAppGetAllocatorWrap(const ZelRtcpSubpacket *x) { return x->app.data.allocator; }
// The header's 4 octets are added after rounding, which changes nothing in the alignment. A
// 4-octet name with 5 octets of data gives RoundUp4(13) + 4 = 20.
ZelUint ZelRtcpAppGetPacketLength(const ZelRtcpSubpacket *x) { return RoundUp4(4 + x->app.name.size + x->app.data.size) + 4; }
ZelBool ZelRtcpAppWritePacket(const ZelRtcpSubpacket *x, ZelString *out, ZelBool padding)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_APP, "CheckObjType(o, ZEL_RTCPSUBPACKET_TYPE_APP)");
    const ZelRtcpApp &p = x->app;
    ZelUint length = ZelRtcpAppGetPacketLength(x);
    // The 8 subtracted for the zeros is the header and the SSRC. For a 4-octet name and 5 octets
    // of data that leaves 20 - 8 - 4 - 5 = 3 zeros. They are not marked on the wire, so the
    // receiver reads that data back as 8 octets.
    return WriteSubpacketHeader(padding, out, 0, ZEL_RTCPSUBPACKET_TYPE_APP, length) && Put32(out, p.ssrc) &&
           PutBytes(out, &p.name) && PutBytes(out, &p.data) && PutZeros(out, length - 8 - p.name.size - p.data.size);
}
// Takes the SSRC, a name of exactly 4 octets and the rest as data. A body shorter than 8 octets
// fails at the first step.
ZelBool ZelRtcpAppAssignFromBuffer(ZelRtcpSubpacket *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint, ZelUint)
{
    CheckObj(x, ZEL_RTCPSUBPACKET_TYPE_APP, "CheckObjType(pb, ZEL_RTCPSUBPACKET_TYPE_APP)");
    ZelRtcpApp &p = x->app;
    Reader r(in, begin, end);
    if (!r.U32(&p.ssrc) || !r.Bytes(&p.name, 4)) return false;
    // Without data the string is emptied explicitly, so that a reused object does not keep its old
    // data.
    if (r.pos == end) return ZelStringAssignCStr(&p.data, "") != nullptr;
    if ((end - begin) % 4 != 0) {
        ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCP_FILE, "Length of application data is not a multiple of 4 octets");
        return false;
    }
    return r.Bytes(&p.data, end - r.pos);
}
ZelBool ZelRtcpAppConstructFromBuffer(ZelRtcpSubpacket *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint pt,
                                      ZelUint count, ZelAllocator *a)
{
    ZelRtcpAppConstruct(x, a);
    return ZelRtcpAppAssignFromBuffer(x, in, begin, end, pt, count);
}

// Builds one table row by pasting the function suffixes onto a kind's prefix. The initialiser is
// positional, so the order here must match the members of ZelRtcpSubpacketFunctions, and a new
// kind needs all eight functions under these names.
#define ZEL_RTCP_ROW(T, Kind)                                                                                      \
    {                                                                                                              \
        T, Kind##ConstructCopyAllocator, Kind##DestructWrap, Kind##AssignWrap, Kind##GetAllocatorWrap,            \
            Kind##WritePacket, Kind##GetPacketLength, Kind##ConstructFromBuffer, Kind##AssignFromBuffer            \
    }

// Indexed by packet type less 199, with row 0 for every unknown type. SR, type 200, must therefore
// be row 1, RR row 2 and so on up to PSFB, type 206, in row 7; rows can't be reordered.
const ZelRtcpSubpacketFunctions subpacket_table[8] = {
    ZEL_RTCP_ROW(ZEL_RTCPSUBPACKET_TYPE_Unknown, ZelRtcpUnknown),
    ZEL_RTCP_ROW(ZEL_RTCPSUBPACKET_TYPE_SR, ZelRtcpSr),
    ZEL_RTCP_ROW(ZEL_RTCPSUBPACKET_TYPE_RR, ZelRtcpRr),
    ZEL_RTCP_ROW(ZEL_RTCPSUBPACKET_TYPE_SDES, ZelRtcpSdes),
    ZEL_RTCP_ROW(ZEL_RTCPSUBPACKET_TYPE_BYE, ZelRtcpBye),
    ZEL_RTCP_ROW(ZEL_RTCPSUBPACKET_TYPE_APP, ZelRtcpApp),
    kRtpfbRow,
    kPsfbRow,
};

// Grows the packet's storage to n elements; the records move byte for byte (none points into
// itself).
bool GrowTo(ZelRtcpPacket *x, ZelSizeT n)
{
    ZelSizeT size = ZelRtcpPacketSize(x), cap = static_cast<ZelSizeT>(x->capEnd - x->begin);
    if (n <= cap) return true;
    auto *block = static_cast<ZelRtcpSubpacket *>(ZelAllocatorAllocate(x->allocator, n * sizeof(ZelRtcpSubpacket)));
    if (block == nullptr) return false;
    // The bytes are moved, not copied as objects, so ownership goes with them and the old records
    // must not be destructed before their block is freed.
    if (size != 0) std::memcpy(static_cast<void *>(block), x->begin, size * sizeof(ZelRtcpSubpacket));
    if (x->begin != nullptr) ZelAllocatorDeallocate(x->allocator, x->begin, cap * sizeof(ZelRtcpSubpacket));
    x->begin = block;
    x->end = block + size;
    x->capEnd = block + n;
    return true;
}
// Makes room for one more record, doubling when full: capacities run 2, 4, 8 when the packet grows
// by appends alone. Size and capacity are equal whenever growth is needed.
bool GrowForOne(ZelRtcpPacket *x)
{
    if (x->end != x->capEnd) return true;
    ZelSizeT size = ZelRtcpPacketSize(x);
    return GrowTo(x, size == 0 ? 2 : 2 * size);
}
// Destroys records from the last backwards until n remain. The storage stays for reuse, and a
// packet already at n or fewer is left alone.
void CutTo(ZelRtcpPacket *x, ZelSizeT n)
{
    while (ZelRtcpPacketSize(x) > n) ZelRtcpSubpacketDestruct(--x->end);
}

} // namespace

namespace zel::rtcp {
// Central dispatch for the operations on a subpacket. Unknown types share row 0; the others map to
// type - 199, so an SDES, type 202, gets row 3.
const ZelRtcpSubpacketFunctions *GetSubpacketFunctionsByType(ZelUint type)
{
    ZelUint table_index = ZelRtcpSubpacketTypeIsUnknown(type) ? 0 : type - 199;
    if (table_index == 0) return &subpacket_table[0];
    // Guards the order of the table: each known row must carry the type that led to it.
    ZEL_RTCP_ASSERT(subpacket_table[table_index].type == (int)type, "subpacket_table[table_index].type == (int)type");
    return &subpacket_table[table_index];
}
} // namespace zel::rtcp

extern "C" {

/* ---- Element operations ----------------------------------------------------------------- */

ZelRtcpReportBlock *ZelRtcpReportBlockConstructCopy(ZelRtcpReportBlock *x, const ZelRtcpReportBlock *src)
{
    *x = *src;
    return x;
}
ZelRtcpReportBlock *ZelRtcpReportBlockAssign(ZelRtcpReportBlock *x, const ZelRtcpReportBlock *src)
{
    *x = *src;
    return x;
}
// Constructs the type and a string from value. Null means the string could not be built, and the
// item then must not be used.
ZelRtcpSdesItem *ZelRtcpSdesItemConstruct(ZelRtcpSdesItem *x, ZelUint32 type, const char *value, ZelAllocator *allocator)
{
    x->type = type;
    return ZelStringConstructCStr(&x->value, value, allocator) != nullptr ? x : nullptr;
}
ZelRtcpSdesItem *ZelRtcpSdesItemConstructCopy(ZelRtcpSdesItem *x, const ZelRtcpSdesItem *src)
{
    x->type = src->type;
    return ZelStringConstructCopy(&x->value, &src->value) != nullptr ? x : nullptr;
}
ZelRtcpSdesItem *ZelRtcpSdesItemAssign(ZelRtcpSdesItem *x, const ZelRtcpSdesItem *src)
{
    x->type = src->type;
    return ZelStringAssign(&x->value, &src->value) != nullptr ? x : nullptr;
}
void ZelRtcpSdesItemDestruct(ZelRtcpSdesItem *x) { ZelStringDestruct(&x->value); }
// Starts a chunk with no items, which is valid as it stands and is written as 8 octets.
ZelRtcpSdesChunk *ZelRtcpSdesChunkConstruct(ZelRtcpSdesChunk *x, ZelUint32 ssrc, ZelAllocator *allocator)
{
    x->ssrc = ssrc;
    ZelVector_ZelRtcpSdesItemConstruct(&x->items, allocator);
    return x;
}
ZelRtcpSdesChunk *ZelRtcpSdesChunkConstructCopy(ZelRtcpSdesChunk *x, const ZelRtcpSdesChunk *src)
{
    x->ssrc = src->ssrc;
    return ZelVector_ZelRtcpSdesItemConstructCopy(&x->items, &src->items) != nullptr ? x : nullptr;
}
ZelRtcpSdesChunk *ZelRtcpSdesChunkAssign(ZelRtcpSdesChunk *x, const ZelRtcpSdesChunk *src)
{
    x->ssrc = src->ssrc;
    return ZelVector_ZelRtcpSdesItemAssign(&x->items, &src->items) != nullptr ? x : nullptr;
}
void ZelRtcpSdesChunkDestruct(ZelRtcpSdesChunk *x) { ZelVector_ZelRtcpSdesItemDestruct(&x->items); }

/* ---- Kinds ------------------------------------------------------------------------------ */

ZelRtcpSubpacket *ZelRtcpUnknownConstruct(ZelRtcpSubpacket *x, ZelUint type, ZelUint subtype, ZelAllocator *allocator)
{
    x->unk.type = static_cast<ZelInt>(type);
    x->unk.subtype = static_cast<ZelUint8>(subtype & 31);
    ZelStringConstructDefault(&x->unk.data, allocator);
    return x;
}
ZelRtcpSubpacket *ZelRtcpSrConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator)
{
    // Zeroes the sender's fields in one go. It has to precede the other lines, which would
    // otherwise have their type, vector and string wiped.
    std::memset(static_cast<void *>(&x->sr), 0, sizeof x->sr);
    x->sr.type = ZEL_RTCPSUBPACKET_TYPE_SR;
    ZelVector_ZelRtcpReportBlockConstruct(&x->sr.reportBlocks, allocator);
    ZelStringConstructDefault(&x->sr.profileExtension, allocator);
    return x;
}
ZelRtcpSubpacket *ZelRtcpRrConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator)
{
    x->rr.type = ZEL_RTCPSUBPACKET_TYPE_RR;
    x->rr.ssrc = 0;
    ZelVector_ZelRtcpReportBlockConstruct(&x->rr.reportBlocks, allocator);
    ZelStringConstructDefault(&x->rr.profileExtension, allocator);
    return x;
}
ZelRtcpSubpacket *ZelRtcpSdesConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator)
{
    x->sdes.type = ZEL_RTCPSUBPACKET_TYPE_SDES;
    ZelVector_ZelRtcpSdesChunkConstruct(&x->sdes.chunks, allocator);
    return x;
}
ZelRtcpSubpacket *ZelRtcpByeConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator)
{
    x->bye.type = ZEL_RTCPSUBPACKET_TYPE_BYE;
    ZelVector_ZelRtpSourceIdConstruct(&x->bye.sources, allocator);
    ZelStringConstructDefault(&x->bye.reason, allocator);
    return x;
}
ZelRtcpSubpacket *ZelRtcpAppConstruct(ZelRtcpSubpacket *x, ZelAllocator *allocator)
{
    x->app.type = ZEL_RTCPSUBPACKET_TYPE_APP;
    x->app.ssrc = 0;
    ZelStringConstructDefault(&x->app.name, allocator);
    ZelStringConstructDefault(&x->app.data, allocator);
    return x;
}
// The reason's length is sent as a single octet, hence the limit of 255. A longer one is refused
// and the present reason kept.
ZelBool ZelRtcpByeSetReason(ZelRtcpBye *x, const ZelString *reason)
{
    if (reason->size > 255) {
        ZEL_LOG_ERROR(zelRtcpLogCategory, ZEL_RTCP_FILE, "Length of bye subpacket reason is greater than 255");
        return false;
    }
    return ZelStringAssign(&x->reason, reason) != nullptr;
}

// Defines a checked accessor. The result points into the subpacket itself, so it lasts only as
// long as the subpacket stays in place with the same kind.
#define ZEL_RTCP_GETTER(Name, member, T, text)                                             \
    ZelRtcp##Name *ZelRtcpSubpacketGet##Name(ZelRtcpSubpacket *p)                          \
    {                                                                                      \
        ZEL_RTCP_ASSERT(ZelRtcpSubpacketGetType(p) == T, text);                            \
        return &p->member;                                                                 \
    }
ZEL_RTCP_GETTER(Sr, sr, ZEL_RTCPSUBPACKET_TYPE_SR, "ZelRtcpSubpacketGetType(p) == ZEL_RTCPSUBPACKET_TYPE_SR")
ZEL_RTCP_GETTER(Rr, rr, ZEL_RTCPSUBPACKET_TYPE_RR, "ZelRtcpSubpacketGetType(p) == ZEL_RTCPSUBPACKET_TYPE_RR")
ZEL_RTCP_GETTER(Sdes, sdes, ZEL_RTCPSUBPACKET_TYPE_SDES, "ZelRtcpSubpacketGetType(p) == ZEL_RTCPSUBPACKET_TYPE_SDES")
ZEL_RTCP_GETTER(Bye, bye, ZEL_RTCPSUBPACKET_TYPE_BYE, "ZelRtcpSubpacketGetType(p) == ZEL_RTCPSUBPACKET_TYPE_BYE")
ZEL_RTCP_GETTER(App, app, ZEL_RTCPSUBPACKET_TYPE_APP, "ZelRtcpSubpacketGetType(p) == ZEL_RTCPSUBPACKET_TYPE_APP")
ZEL_RTCP_GETTER(Rtpfb, rtpfb, ZEL_RTCPSUBPACKET_TYPE_RTPFB, "ZelRtcpSubpacketGetType(p) == ZEL_RTCPSUBPACKET_TYPE_RTPFB")
ZEL_RTCP_GETTER(Psfb, psfb, ZEL_RTCPSUBPACKET_TYPE_PSFB, "ZelRtcpSubpacketGetType(p) == ZEL_RTCPSUBPACKET_TYPE_PSFB")
ZelRtcpUnknown *ZelRtcpSubpacketGetUnknown(ZelRtcpSubpacket *p)
{
    ZEL_RTCP_ASSERT(ZelRtcpSubpacketTypeIsUnknown(ZelRtcpSubpacketGetType(p)),
                    "ZelRtcpSubpacketTypeIsUnknown(ZelRtcpSubpacketGetType(p))");
    return &p->unk;
}

/* ---- Subpackets ------------------------------------------------------------------------- */

ZelRtcpSubpacket *ZelRtcpSubpacketConstructCopyAllocator(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src, ZelAllocator *allocator)
{
    return GetSubpacketFunctionsByType(ZelRtcpSubpacketGetType(src))->ConstructCopyAllocator(x, src, allocator);
}
// Copies with the source's own allocator, in contrast to the function above, where the caller
// supplies one.
ZelRtcpSubpacket *ZelRtcpSubpacketConstructCopy(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src)
{
    const ZelRtcpSubpacketFunctions *row = GetSubpacketFunctionsByType(ZelRtcpSubpacketGetType(src));
    return row->ConstructCopyAllocator(x, src, row->GetAllocatorWrap(src));
}
void ZelRtcpSubpacketDestruct(ZelRtcpSubpacket *x) { GetSubpacketFunctionsByType(ZelRtcpSubpacketGetType(x))->DestructWrap(x); }
// Same kinds are assigned in place, which lets the members reuse their storage. Different kinds
// can't be, as their members overlay each other, so the destination is replaced by a copy.
ZelRtcpSubpacket *ZelRtcpSubpacketAssign(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src)
{
    if (x == src) return x;
    ZelUint dt = ZelRtcpSubpacketGetType(x), st = ZelRtcpSubpacketGetType(src);
    const ZelRtcpSubpacketFunctions *drow = GetSubpacketFunctionsByType(dt);
    // Two unknown types with different numbers share one row and layout, so they too can be
    // assigned in place; AssignWrap then carries the number over.
    if (dt == st || (ZelRtcpSubpacketTypeIsUnknown(dt) && ZelRtcpSubpacketTypeIsUnknown(st))) return drow->AssignWrap(x, src);
    const ZelRtcpSubpacketFunctions *srow = GetSubpacketFunctionsByType(st);
    ZelAllocator *a = drow->GetAllocatorWrap(x);
    // The destination keeps its own allocator for the new contents, and the source's is used only
    // when it has none.
    if (a == nullptr) a = srow->GetAllocatorWrap(src);
    // Copy first, so that a failure leaves the destination as it was.
    ZelRtcpSubpacket copy;
    if (srow->ConstructCopyAllocator(&copy, src, a) == nullptr) return nullptr;
    drow->DestructWrap(x);
    // Moves the finished copy in byte for byte. The local is deliberately not destructed, since x
    // now owns its strings and vectors.
    std::memcpy(static_cast<void *>(x), &copy, sizeof copy);
    return x;
}
ZelUint ZelRtcpSubpacketGetPacketLength(const ZelRtcpSubpacket *x)
{
    return GetSubpacketFunctionsByType(ZelRtcpSubpacketGetType(x))->GetPacketLength(x);
}
ZelBool ZelRtcpSubpacketWritePacket(const ZelRtcpSubpacket *x, ZelString *output, ZelBool padding)
{
    return GetSubpacketFunctionsByType(ZelRtcpSubpacketGetType(x))->WritePacket(x, output, padding);
}

/* ---- Packets ---------------------------------------------------------------------------- */

ZelRtcpPacket *ZelRtcpPacketConstruct(ZelRtcpPacket *x, ZelAllocator *allocator)
{
    x->allocator = allocator;
    x->begin = x->end = x->capEnd = nullptr;
    return x;
}

void ZelRtcpPacketDestruct(ZelRtcpPacket *x)
{
    CutTo(x, 0);
    if (x->begin != nullptr)
        ZelAllocatorDeallocate(x->allocator, x->begin, static_cast<ZelSizeT>(x->capEnd - x->begin) * sizeof(ZelRtcpSubpacket));
    // Clearing the pointers leaves an empty packet that can be filled again or destructed a second
    // time without effect.
    x->begin = x->end = x->capEnd = nullptr;
}

// More than a reservation: if the packet already has more than n subpackets, the surplus is
// destroyed. Otherwise the capacity grows to at least n and the contents stay.
ZelBool ZelRtcpPacketReserveSubpackets(ZelRtcpPacket *x, ZelSizeT n)
{
    if (ZelRtcpPacketSize(x) > n) {
        CutTo(x, n);
        return true;
    }
    return GrowTo(x, n);
}

ZelBool ZelRtcpPacketAppendSubpacket(ZelRtcpPacket *x, const ZelRtcpSubpacket *subpacket)
{
    if (!GrowForOne(x)) return false;
    if (ZelRtcpSubpacketConstructCopyAllocator(x->end, subpacket, x->allocator) == nullptr) return false;
    // The end moves only after the copy succeeded, so a failed construction never counts as an
    // element and won't be destructed.
    ++x->end;
    return true;
}

// An index equal to the size appends; one further on would leave a gap and is refused. For a
// packet of 3, indexes 0 to 2 replace and 3 appends.
ZelBool ZelRtcpPacketSetSubpacket(ZelRtcpPacket *x, ZelSizeT index, const ZelRtcpSubpacket *subpacket)
{
    ZelSizeT size = ZelRtcpPacketSize(x);
    if (index < size) return ZelRtcpSubpacketAssign(x->begin + index, subpacket) != nullptr;
    if (index == size) return ZelRtcpPacketAppendSubpacket(x, subpacket);
    return false;
}

// Appends copies in order. Subpackets added before a failure stay in x.
ZelBool ZelRtcpPacketAppendPacket(ZelRtcpPacket *x, const ZelRtcpPacket *other)
{
    ZelSizeT n = ZelRtcpPacketSize(other);
    for (ZelSizeT i = 0; i < n; ++i)
        if (!ZelRtcpPacketAppendSubpacket(x, other->begin + i)) return false;
    return true;
}

// Parses a compound packet over the subpackets already in x, reusing them where the kind matches.
// i is the next slot to fill and offset the start of the current subpacket. New slots are parsed
// in scratch and then copied in. On false x can still be destructed, but may mix new and old
// subpackets, so its contents should not be relied on.
ZelBool ZelRtcpPacketAssignFromNetworkPacket(ZelRtcpPacket *x, const ZelString *buffer)
{
    ZelUint length = buffer->size;
    if (length == 0) return false;
    const auto *octets = reinterpret_cast<const ZelUint8 *>(ZelStringCStr(buffer));
    ZelRtcpSubpacket scratch;
    // Tells whether scratch is a constructed object. It stays constructed from one subpacket to
    // the next for reuse, so this flag alone decides whether it needs destructing.
    bool scratchHolds = false;
    ZelSizeT i = 0;
    ZelUint offset = 0;
    bool ok = true;
    for (;;) {
        // Needs a whole header and version 2 in the top two bits. The subtraction can't wrap,
        // because the loop goes on only while offset is below length.
        if (length - offset < 4 || (octets[offset] & 0xC0) != 0x80) {
            ok = false;
            break;
        }
        ZelUint first = octets[offset], type = octets[offset + 1];
        // The length field counts words beyond the header: a field of 6 at offset 0 gives subEnd =
        // 28.
        ZelUint subEnd = offset + 4 + 4 * ((ZelUint(octets[offset + 2]) << 8) | octets[offset + 3]);
        if (subEnd > length) {
            ok = false;
            break;
        }
        // A set padding bit makes this the last subpacket, whichever way the padding is counted;
        // both branches below end the loop after it.
        bool padded = (first & 0x20) != 0;
        ZelUint bodyEnd = subEnd;
        if (padded) {
            ZelUint pad = octets[length - 1];
            if (subEnd < length) {
                // Padding after the subpacket's own length.
                if (subEnd + pad != length) {
                    ok = false;
                    break;
                }
            } else {
                // The length already counts the padding, its count in the last octet; the body
                // left must stay whole words, as every kind keeps it.
                if (pad == 0 || pad % 4 != 0 || pad > subEnd - offset - 4) {
                    ok = false;
                    break;
                }
                // A 32-octet subpacket whose last octet is 4 keeps a body ending at 28. The check
                // above caps pad at the body's size, so bodyEnd never falls into the header.
                bodyEnd = subEnd - pad;
            }
        }
        const ZelUint body = bodyEnd - offset - 4;
        // 16 octets are the two SSRCs and two entries of 4. A NACK with a single entry has a
        // 12-octet body and takes the general path below.
        if (type == ZEL_RTCPSUBPACKET_TYPE_RTPFB && (first & 31) == ZEL_RTCPRTPFB_TYPE_NACK && body >= 16 && body % 4 == 0) {
            // A generic NACK of several entries becomes one NACK subpacket per entry, in order.
            const ZelUint8 *p = octets + offset + 4;
            const ZelUint32 sender = ZelUint32(p[0]) << 24 | ZelUint32(p[1]) << 16 | ZelUint32(p[2]) << 8 | p[3];
            const ZelUint32 media = ZelUint32(p[4]) << 24 | ZelUint32(p[5]) << 16 | ZelUint32(p[6]) << 8 | p[7];
            // i advances with every entry, so it counts subpackets produced, not those on the
            // wire. A 20-octet body has entries at 8, 12 and 16 and fills three slots.
            for (ZelUint at = 8; at < body && ok; at += 4, ++i) {
                ZelRtcpSubpacket nack;
                ZelRtcpRtpfbNackConstruct(&nack.rtpfb.nack, sender, media, ZelUint16(p[at] << 8 | p[at + 1]),
                                          ZelUint16(p[at + 2] << 8 | p[at + 3]));
                if (i < ZelRtcpPacketSize(x)) {
                    // The old record is released before its bytes are overwritten, or whatever it
                    // owned would leak.
                    ZelRtcpSubpacketDestruct(x->begin + i);
                    std::memcpy(static_cast<void *>(x->begin + i), &nack, sizeof nack);
                } else if (GrowForOne(x)) {
                    std::memcpy(static_cast<void *>(x->end++), &nack, sizeof nack);
                } else {
                    ok = false;
                }
            }
            if (!ok) break;
            if (padded || subEnd == length) break;
            offset = subEnd;
            continue;
        }
        bool existing = i < ZelRtcpPacketSize(x);
        ZelRtcpSubpacket *target = existing ? x->begin + i : &scratch;
        bool holds = existing || scratchHolds;
        if (holds) {
            ZelUint old = ZelRtcpSubpacketGetType(target);
            // An object can be reused for the same type, or when both types are unknown and so
            // share a layout. Any other change of kind requires destructing it first.
            if (old != type && (!ZelRtcpSubpacketTypeIsUnknown(old) || !ZelRtcpSubpacketTypeIsUnknown(type))) {
                ZelRtcpSubpacketDestruct(target);
                holds = false;
                if (!existing) scratchHolds = false;
            }
        }
        const ZelRtcpSubpacketFunctions *row = GetSubpacketFunctionsByType(type);
        bool parsed;
        if (holds) {
            // The type is passed along because an unknown object being reused must take on the new
            // number.
            parsed = row->AssignFromBuffer(target, buffer, offset + 4, bodyEnd, type, first & 31);
        } else {
            parsed = row->ConstructFromBuffer(target, buffer, offset + 4, bodyEnd, type, first & 31, x->allocator);
            // Set without looking at parsed: ConstructFromBuffer leaves a constructed object even
            // when the parse fails, and the cleanup after the loop must then release it.
            if (!existing) scratchHolds = true;
        }
        if (!parsed) {
            ok = false;
            break;
        }
        if (!existing) {
            // scratch is copied rather than moved, so it keeps its storage for the next new slot.
            // The end moves only once the copy stands.
            if (!GrowForOne(x) || ZelRtcpSubpacketConstructCopyAllocator(x->end, &scratch, x->allocator) == nullptr) {
                ok = false;
                break;
            }
            ++x->end;
        }
        ++i;
        if (padded || subEnd == length) break;
        offset = subEnd;
    }
    if (scratchHolds) ZelRtcpSubpacketDestruct(&scratch);
    // Drops subpackets left from an earlier, longer packet, and only after success.
    if (ok) CutTo(x, i);
    return ok;
}

// Writes as many whole subpackets as fit in maxSize, from first on, after the optional prefix, and
// sets next to the first one not written. Calling again with first = next until it reaches the
// size sends everything. A first at or past the end returns false with output and next untouched.
ZelBool ZelRtcpPacketGetPartialNetworkPacket(const ZelRtcpPacket *x, ZelString *output, ZelSizeT first, ZelSizeT maxSize,
                                             const ZelRtcpPacket *prefix, ZelSizeT *next)
{
    ZelSizeT size = ZelRtcpPacketSize(x);
    if (first >= size) return false;
    ZelStringAssignCStr(output, "");
    if (prefix != nullptr) {
        // The prefix is repeated in every partial packet and is not itself checked against
        // maxSize, but its octets count towards the limit below.
        for (const ZelRtcpSubpacket *p = prefix->begin; p != prefix->end; ++p)
            if (!ZelRtcpSubpacketWritePacket(p, output, false)) return false;
    }
    ZelSizeT i = first;
    for (; i < size; ++i) {
        const ZelRtcpSubpacket *p = x->begin + i;
        ZelUint len = ZelRtcpSubpacketGetPacketLength(p);
        // A length of 0 signals a subpacket that can't be written, such as a BYE without sources.
        if (len == 0) return false;
        // With maxSize 100, a 28-octet prefix and subpackets of 52 and 24, the first brings output
        // to 80 and the second would make 104, so the loop stops before it.
        if (len + output->size > maxSize) break;
        if (!ZelRtcpSubpacketWritePacket(p, output, false)) return false;
    }
    if (i > first) {
        *next = i;
        return true;
    }
    // Not even one subpacket fitted. It is sent alone, over the limit and with a warning, so that
    // next still moves forward and a caller looping on it can't get stuck.
    const ZelRtcpSubpacket *p = x->begin + first;
    ZEL_LOG_WARNING(zelRtcpLogCategory, ZEL_RTCP_FILE,
                    "Partial network packet must violate maxSize %lu: first subpacket %lu (type %u) is %lu bytes (after %lu "
                    "byte prefix)",
                    static_cast<unsigned long>(maxSize), static_cast<unsigned long>(first), ZelRtcpSubpacketGetType(p),
                    static_cast<unsigned long>(ZelRtcpSubpacketGetPacketLength(p)), static_cast<unsigned long>(output->size));
    *next = first + 1;
    return ZelRtcpSubpacketWritePacket(p, output, false);
}

} // extern "C"
