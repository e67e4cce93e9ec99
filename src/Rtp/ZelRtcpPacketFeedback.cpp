// The feedback kinds: transport-layer feedback (packet type 205) dispatched by FMT, payload-specific
// feedback (206) dispatched by FMT, and its application-layer feedback (FMT 15) dispatched once
// more by the kind that follows the "Xq" identifier. Every FMT and kind found on the wire selects
// a row; the Unknown rows keep the rest as raw octets, so no received octet reaches an assertion.
#include <cstring>

#include "Os/ZelLog.h"
#include "Rtp/ZelRtcpPacket.h"
#include "Rtp/ZelRtcpPacketInternal.h"
#include "Rtp/ZelRtpModule.h"
#include "Utils/ZelVectorImpl.h"

using namespace zel::rtcp;

// Reads, writes, copies and destroys RTCP feedback records by routing each one through tables of
// function rows. A small struct per message supplies what differs (empty construction, owned
// storage, length, writer, reader), and MsgRow turns that struct into a row. Dispatch picks the
// row from the kind stored in a record or found on the wire; AFB messages pass through it twice,
// since row 15 of psfb_table is itself a Dispatch over afb_table. Parsing constructs an empty
// record, reads the two SSRCs, then the FCI, so that a refused message can still be destroyed and
// read again as raw octets.
ZEL_VECTOR_DEFINE_PLAIN(ZelRtcpRtpfbTmmbrEntry, "Rtp/ZelRtcpPacket")
ZEL_VECTOR_DEFINE_PLAIN(ZelRtcpPsfbSliItem, "Rtp/ZelRtcpPacket")
ZEL_VECTOR_DEFINE_PLAIN(ZelRtcpPsfbFirEntry, "Rtp/ZelRtcpPacket")
ZEL_VECTOR_DEFINE_PLAIN(ZelRtcpPsfbTstrEntry, "Rtp/ZelRtcpPacket")

namespace {

// Each LIR entry owns a ZelString, so its vector has to copy, assign and destroy entries through
// these calls. Copying the bytes alone would leave two entries holding the same string storage.
// The null result of the entry functions becomes false here, which is how a failed string copy is
// reported.
struct LirEntryTraits {
    using Type = ZelRtcpPsfbAfbLirEntry;
    static bool Copy(Type *slot, const Type *src) { return ZelRtcpPsfbAfbLirEntryConstructCopy(slot, src) != nullptr; }
    static bool Assign(Type *x, const Type *src) { return ZelRtcpPsfbAfbLirEntryAssign(x, src) != nullptr; }
    static void Destroy(Type *x) { ZelRtcpPsfbAfbLirEntryDestruct(x); }
};

} // namespace

// SHOW parameters need no per-element calls and use the plain vector. The LIR vector takes
// LirEntryTraits, so that struct has to be declared above this point.
ZEL_VECTOR_DEFINE_PLAIN(ZelRtcpPsfbAfbShowParameter, "Rtp/ZelRtcpPacket")
ZEL_VECTOR_DEFINE(ZelRtcpPsfbAfbLirEntry, LirEntryTraits, "Rtp/ZelRtcpPacket")

namespace {

using Sub = ZelRtcpSubpacket;
using Row = ZelRtcpSubpacketFunctions;

// The head shared by every feedback record, read through the union (every record of both
// feedback types opens with the same four fields).
ZelRtcpRtpfbUnknown *H(Sub *x) { return &x->rtpfb.unk; }
const ZelRtcpRtpfbUnknown *H(const Sub *x) { return &x->rtpfb.unk; }
void CopyHead(Sub *x, const Sub *src)
{
    // Just the four head fields are touched. The owned string or vector lies outside them, so this
    // can run after the owned part has been copied without disturbing it.
    H(x)->type = H(src)->type;
    H(x)->fmt = H(src)->fmt;
    H(x)->senderSsrc = H(src)->senderSsrc;
    H(x)->mediaSsrc = H(src)->mediaSsrc;
}

bool WriteHead(const Sub *x, ZelString *out, ZelBool padding, ZelUint fmt, ZelUint length, ZelUint32 media)
{
    // The media SSRC comes in as an argument because TMMBR and TSTR write 0 there whatever the
    // record holds. The chain stops at the first failed write, and the octets appended before it
    // stay in the output.
    return WriteSubpacketHeader(padding, out, fmt, static_cast<ZelUint>(H(x)->type), length) && Put32(out, H(x)->senderSsrc) &&
           Put32(out, media);
}

ZelTime Now() { return ZelTimeGetCurrentMonotonicTime(); }

// ---- Messages: each gives its empty construction, owned storage, length, writer and reader;
// the template below makes the eight row operations of them.

// Messages whose FCI is kept as octets in a `data` string at the same place (Unknown of both
// feedback types, PLI, AFB Unknown).
template <class R, ZelUint PT, ZelInt FMT, bool AFB>
struct DataMsg {
    // The cast relies on each record starting at the beginning of the union, the same layout H
    // depends on.
    static R *Rec(Sub *x) { return reinterpret_cast<R *>(x); }
    static const R *Rec(const Sub *x) { return reinterpret_cast<const R *>(x); }
    static void Empty(Sub *x, ZelAllocator *a)
    {
        // The clearing has to come before the string is constructed; the other way round it would
        // wipe the string's fields, its allocator among them.
        std::memset(static_cast<void *>(Rec(x)), 0, sizeof(R));
        H(x)->type = PT;
        H(x)->fmt = FMT;
        ZelStringConstructDefault(&Rec(x)->data, a);
    }
    static bool CopyOwned(Sub *x, const Sub *s, ZelAllocator *a) { return CopyString(&Rec(x)->data, &Rec(s)->data, a); }
    static void DestroyOwned(Sub *x) { ZelStringDestruct(&Rec(x)->data); }
    static bool AssignOwned(Sub *x, const Sub *s) { return ZelStringAssign(&Rec(x)->data, &Rec(s)->data) != nullptr; }
    static void CopyScalars(Sub *x, const Sub *s)
    {
        CopyHead(x, s);
        // A record read from the wire does not keep its AFB kind in afbType. When an identifier
        // was present, it and the kind are still the first four octets of data, because Read takes
        // all that follows the SSRCs.
        if constexpr (AFB) Rec(x)->afbType = ZEL_RTCPPSFBAFB_TYPE_Unknown;
    }
    static ZelAllocator *Alloc(const Sub *x) { return Rec(x)->data.allocator; }
    // The 12 octets are the 4-octet subpacket header and the two SSRCs. With 8 octets of data the
    // subpacket is 20 octets long.
    static ZelUint Length(const Sub *x) { return 12 + Rec(x)->data.size; }
    static bool Write(const Sub *x, ZelString *out, ZelBool padding)
    {
        // The FMT field has five bits, while fmt may also carry the mark that Dispatch::Refused
        // adds. The mask drops everything above the field, so a refused FMT 15 message goes out as
        // FMT 15 again.
        return WriteHead(x, out, padding, static_cast<ZelUint>(H(x)->fmt) & 31u, Length(x), H(x)->mediaSsrc) &&
               PutBytes(out, &Rec(x)->data);
    }
    static bool Read(Sub *x, Reader &r, ZelUint fmt) 
    {
        // The FMT from the wire replaces the row's own constant. An unassigned FMT such as 9 is
        // therefore stored as 9 and written back as 9, although row 0 handles it.
        H(x)->fmt = static_cast<ZelInt>(fmt);
        return r.Bytes(&Rec(x)->data, r.Left());
    }
};

// Messages that own nothing: copies are byte copies.
template <class R>
struct FixedBase {
    static R *Rec(Sub *x) { return reinterpret_cast<R *>(x); }
    static const R *Rec(const Sub *x) { return reinterpret_cast<const R *>(x); }
    static bool CopyOwned(Sub *, const Sub *, ZelAllocator *) { return true; }
    static void DestroyOwned(Sub *) {}
    static bool AssignOwned(Sub *, const Sub *) { return true; }
    // One byte copy covers the head and the message fields together, which also works on raw
    // storage. It holds only while R owns nothing; a record that gains a string or vector must
    // provide its own copy, assign and destroy operations instead of using this base.
    static void CopyScalars(Sub *x, const Sub *s) { std::memcpy(static_cast<void *>(x), s, sizeof(R)); }
    // Null tells Dispatch that the record owns no storage, and it then takes the allocator of the
    // source record or of the input string.
    static ZelAllocator *Alloc(const Sub *) { return nullptr; }
};

struct NackMsg : FixedBase<ZelRtcpRtpfbNack> {
    static void Empty(Sub *x, ZelAllocator *) { ZelRtcpRtpfbNackConstruct(&x->rtpfb.nack, 0, 0, 0, 0); }
    static ZelUint Length(const Sub *) { return 16; }
    static bool Write(const Sub *x, ZelString *out, ZelBool padding)
    {
        const ZelRtcpRtpfbNack &n = x->rtpfb.nack;
        // 0x81 is version 2 in the top two bits, a clear P bit and FMT 1; 0xA1 is the same with
        // the P bit set. The length field counts 32-bit words less one, so 16 octets give 16 / 4 -
        // 1 = 3. It must change together with Length.
        return Put8(out, padding ? 0xA1 : 0x81) && Put8(out, 205) && Put16(out, 3) && Put32(out, n.senderSsrc) &&
               Put32(out, n.mediaSsrc) && Put16(out, n.pid) && Put16(out, n.blp);
    }
    // Exactly one pid and blp pair is accepted. A NACK with two pairs leaves 8 octets here and is
    // refused, after which the dispatch above keeps the whole FCI as raw octets, so the second
    // pair is not lost.
    static bool Read(Sub *x, Reader &r, ZelUint) { return r.Left() == 4 && r.U16(&x->rtpfb.nack.pid) && r.U16(&x->rtpfb.nack.blp); }
};

struct TmmbnMsg : FixedBase<ZelRtcpRtpfbTmmbn> {
    static void Empty(Sub *x, ZelAllocator *) { ZelRtcpRtpfbTmmbnConstruct(&x->rtpfb.tmmbn, 0, 0, 0); }
    static ZelUint Length(const Sub *) { return 16; }
    static bool Write(const Sub *x, ZelString *out, ZelBool padding)
    {
        const ZelRtcpRtpfbTmmbn &n = x->rtpfb.tmmbn;
        // Version 2 with FMT 3 gives 0x83, or 0xA3 with the P bit. The single FCI word is written
        // as it was stored, with no unpacking of its parts.
        return Put8(out, padding ? 0xA3 : 0x83) && Put8(out, 205) && Put16(out, 3) && Put32(out, n.senderSsrc) &&
               Put32(out, n.mediaSsrc) && Put32(out, n.fciWord);
    }
    // As with NACK, one word exactly: a TMMBN with no entry or with several is refused and ends up
    // as a raw record.
    static bool Read(Sub *x, Reader &r, ZelUint) { return r.Left() == 4 && r.U32(&x->rtpfb.tmmbn.fciWord); }
};

// The clock difference is divided by 1000, dropping the remainder, and cut to its low 32 bits. A
// difference of 5250999 gives 5250, and the result starts again from 0 after 2^32 such units.
ZelUint32 ElapsedMicros(ZelTime start) { return static_cast<ZelUint32>((Now() - start) / 1000); }

struct RtpfbAbafbMsg : FixedBase<ZelRtcpRtpfbAbafb> {
    static void Empty(Sub *x, ZelAllocator *) { ZelRtcpRtpfbAbafbConstruct(&x->rtpfb.abafb, 0, 0, 0, 0, 0, 0); }
    static ZelUint Length(const Sub *) { return 32; }
    static bool Write(const Sub *x, ZelString *out, ZelBool padding)
    {
        const ZelRtcpRtpfbAbafb &n = x->rtpfb.abafb;
        // 0x9E is version 2 with FMT 30, and 7 is 32 / 4 - 1. The delay is asked for at this
        // moment, so a record built from a start time carries the time elapsed up to the writing,
        // not up to its construction.
        return Put8(out, padding ? 0xBE : 0x9E) && Put8(out, 205) && Put16(out, 7) && Put32(out, n.senderSsrc) &&
               Put32(out, n.mediaSsrc) && Put32(out, n.ts) && Put32(out, ZelRtcpRtpfbAbafbGetDelay(&n)) &&
               Put32(out, n.rate) && Put32(out, n.loss) && Put32(out, n.abaRate);
    }
    static bool Read(Sub *x, Reader &r, ZelUint)
    {
        ZelRtcpRtpfbAbafb &n = x->rtpfb.abafb;
        // The record may have been built from a start time before this reading. Without clearing
        // the flag, the getter would go on measuring the local clock and hide the delay received
        // from the wire.
        n.delayFromClock = false;
        n.delayStartTime = 0;
        ZelUint32 delay;
        if (r.Left() != 20 || !r.U32(&n.ts) || !r.U32(&delay) || !r.U32(&n.rate) || !r.U32(&n.loss) || !r.U32(&n.abaRate))
            return false;
        n.delay = delay;
        return true;
    }
};

struct AfbAbafbMsg : FixedBase<ZelRtcpPsfbAfbAbafb> {
    // The last argument gives an empty record a nonzero average arrival difference, so writing it
    // untouched does not set off the warning in Write.
    static void Empty(Sub *x, ZelAllocator *) { ZelRtcpPsfbAfbAbafbConstruct(&x->psfb.afb.abafb, 0, 0, 0, 0, 0, 0, 0, 1000000); }
    static ZelUint Length(const Sub *) { return 44; }
    static bool Write(const Sub *x, ZelString *out, ZelBool padding)
    {
        const ZelRtcpPsfbAfbAbafb &n = x->psfb.afb.abafb;
        // A zero here is logged but does not stop the writing.
        if (n.avgArrivalDiff == 0)
            ZEL_LOG_WARNING(zelRtcpFeedbackLogCategory, ZEL_RTCP_FILE,
                            "Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet.");
        // 0x8F is version 2 with FMT 15. The 44 octets are the header and SSRCs (12), the
        // identifier with its kind (4) and seven 32-bit words (28), which makes the length field
        // 44 / 4 - 1 = 10.
        return Put8(out, padding ? 0xAF : 0x8F) && Put8(out, 206) && Put16(out, 10) && Put32(out, n.senderSsrc) &&
               Put32(out, n.mediaSsrc) && Put8(out, 'X') && Put8(out, 'q') && Put16(out, 1) && Put32(out, n.ts) &&
               Put32(out, ZelRtcpPsfbAfbAbafbGetDelay(&n)) && Put32(out, n.rate) && Put32(out, n.loss) &&
               Put32(out, n.abaRate) && Put32(out, static_cast<ZelUint32>(n.avgDelayDiff)) && Put32(out, n.avgArrivalDiff);
    }
    static bool Read(Sub *x, Reader &r, ZelUint)
    {
        ZelRtcpPsfbAfbAbafb &n = x->psfb.afb.abafb;
        n.delayFromClock = false;
        n.delayStartTime = 0;
        ZelUint8 a, b;
        ZelUint16 kind;
        ZelUint32 delay, diff;
        // 32 octets are the identifier and seven words. Longer input is accepted and its tail
        // ignored, unlike the RTPFB form of this message, which wants exactly 20 octets. The kind
        // is read only to step over it; the row was already chosen by it.
        if (r.Left() < 32 || !r.U8(&a) || !r.U8(&b) || a != 'X' || b != 'q' || !r.U16(&kind) || !r.U32(&n.ts) ||
            !r.U32(&delay) || !r.U32(&n.rate) || !r.U32(&n.loss) || !r.U32(&n.abaRate) || !r.U32(&diff) ||
            !r.U32(&n.avgArrivalDiff))
            return false;
        n.delay = delay;
        // The signed difference travels as its 32-bit pattern: -1 is written as 0xFFFFFFFF and
        // becomes -1 again through this cast.
        n.avgDelayDiff = static_cast<ZelInt32>(diff);
        return true;
    }
};

// The 4-octet identifier that opens the FCI of the system's own messages. The packet layer chose
// the row by the same octets, so a reader that finds another kind was handed the wrong row.
bool PutAfbId(ZelString *out, ZelUint kind) { return Put8(out, 'X') && Put8(out, 'q') && Put16(out, kind); }
bool ReadAfbId(Reader &r, ZelUint kind)
{
    ZelUint8 a, b;
    ZelUint16 k;
    // Too few octets or other identifying letters are ordinary bad input and are refused, whereas
    // a kind that differs from the row's is treated as a caller's mistake and asserted.
    if (!r.U8(&a) || !r.U8(&b) || a != 'X' || b != 'q' || !r.U16(&k)) return false;
    ZEL_RTCP_ASSERT(k == kind, "afbType == kind");
    return true;
}

// The fixed head of the four kinds: version 2 with FMT 15 (and the P bit), type 206, the length
// field, both SSRCs and the identifier.
bool PutAfbFixedHead(const Sub *x, ZelString *out, ZelBool padding, ZelUint words, ZelUint kind)
{
    // The argument words is the length field, that is, Length / 4 - 1: ALBR passes 4 for its 20
    // octets and SHOWACK 5 for its 24. A change to either layout has to touch both numbers.
    return Put8(out, padding ? 0xAF : 0x8F) && Put8(out, ZEL_RTCPSUBPACKET_TYPE_PSFB) && Put16(out, words) &&
           Put32(out, H(x)->senderSsrc) && Put32(out, H(x)->mediaSsrc) && PutAfbId(out, kind);
}

// Octets a SHOW parameter value takes: the fewest that hold it, at least one.
ZelUint ShowValueOctets(ZelUint64 v)
{
    // The value 0 takes one octet, 255 one and 256 two. The bound of 8 keeps the shift below 64,
    // where shifting a 64-bit value would be undefined, and it keeps the count less one within the
    // three bits it gets in the parameter header.
    ZelUint n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) ++n;
    return n;
}

// The longest subpacket the 16-bit length field can describe.
constexpr ZelUint kMaxSubpacketLength = 0x40000;

struct AfbAlbrMsg : FixedBase<ZelRtcpPsfbAfbAlbr> {
    static constexpr ZelUint kKind = ZEL_RTCPPSFBAFB_TYPE_ALBR;
    static void Empty(Sub *x, ZelAllocator *) { ZelRtcpPsfbAfbAlbrConstruct(&x->psfb.afb.albr, 0, 0); }
    static ZelUint Length(const Sub *) { return 20; }
    static bool Write(const Sub *x, ZelString *out, ZelBool padding)
    {
        return PutAfbFixedHead(x, out, padding, 4, kKind) && Put32(out, x->psfb.afb.albr.bitrate);
    }
    // The remaining length is not compared with a fixed size, so octets behind the bitrate are
    // ignored.
    static bool Read(Sub *x, Reader &r, ZelUint) { return ReadAfbId(r, kKind) && r.U32(&x->psfb.afb.albr.bitrate); }
};

struct AfbShowAckMsg : FixedBase<ZelRtcpPsfbAfbShowAck> {
    static constexpr ZelUint kKind = ZEL_RTCPPSFBAFB_TYPE_SHOWACK;
    static void Empty(Sub *x, ZelAllocator *) { ZelRtcpPsfbAfbShowAckConstruct(&x->psfb.afb.showAck, 0, 0, 0, 0); }
    static ZelUint Length(const Sub *) { return 24; }
    static bool Write(const Sub *x, ZelString *out, ZelBool padding)
    {
        const ZelRtcpPsfbAfbShowAck &n = x->psfb.afb.showAck;
        // The sequence number takes one octet, and the three zeros fill its word to bring the
        // total to the 24 octets that Length reports.
        return PutAfbFixedHead(x, out, padding, 5, kKind) && Put32(out, n.showSender) && Put8(out, n.sequenceNumber) &&
               Put8(out, 0) && Put8(out, 0) && Put8(out, 0);
    }
    // The three octets behind the sequence number are not examined.
    static bool Read(Sub *x, Reader &r, ZelUint)
    {
        ZelRtcpPsfbAfbShowAck &n = x->psfb.afb.showAck;
        return ReadAfbId(r, kKind) && r.U32(&n.showSender) && r.U8(&n.sequenceNumber);
    }
};

// The two kinds that own a vector.
struct AfbShowMsg {
    using R = ZelRtcpPsfbAfbShow;
    static constexpr ZelUint kKind = ZEL_RTCPPSFBAFB_TYPE_SHOW;
    static R *Rec(Sub *x) { return &x->psfb.afb.show; }
    static const R *Rec(const Sub *x) { return &x->psfb.afb.show; }
    static void Empty(Sub *x, ZelAllocator *a) { ZelRtcpPsfbAfbShowConstruct(x, 0, 0, 0, a); }
    static bool CopyOwned(Sub *x, const Sub *s, ZelAllocator *a)
    {
        return ZEL_RTCP_COPY_VECTOR(ZelRtcpPsfbAfbShowParameter, &Rec(x)->parameters, &Rec(s)->parameters, a);
    }
    static void DestroyOwned(Sub *x) { ZelVector_ZelRtcpPsfbAfbShowParameterDestruct(&Rec(x)->parameters); }
    static bool AssignOwned(Sub *x, const Sub *s)
    {
        return ZelVector_ZelRtcpPsfbAfbShowParameterAssign(&Rec(x)->parameters, &Rec(s)->parameters) != nullptr;
    }
    static void CopyScalars(Sub *x, const Sub *s)
    {
        CopyHead(x, s);
        Rec(x)->afbType = ZEL_RTCPPSFBAFB_TYPE_SHOW;
        Rec(x)->sequenceNumber = Rec(s)->sequenceNumber;
    }
    static ZelAllocator *Alloc(const Sub *x) { return Rec(x)->parameters.allocator; }
    static ZelSizeT Body(const Sub *x)
    {
        // The fixed part is the header (4), the SSRCs (8), the identifier with its kind (4) and
        // the sequence number (1).
        ZelSizeT n = 17;
        for (const ZelRtcpPsfbAfbShowParameter *p = Rec(x)->parameters.begin; p != Rec(x)->parameters.end; ++p)
            n += 1 + ShowValueOctets(p->value);
        return n;
    }
    // The body is rounded up to whole words. One parameter of value 5 gives 17 + 1 + 1 = 19 and so
    // 20 octets; a value of 300 needs two octets and gives exactly 20.
    static ZelUint Length(const Sub *x) { return static_cast<ZelUint>((Body(x) + 3) & ~ZelSizeT(3)); }
    static bool Write(const Sub *x, ZelString *out, ZelBool padding)
    {
        const R *r = Rec(x);
        // An id outside 1 to 31 does not fit the parameter header; nothing is written then.
        for (const ZelRtcpPsfbAfbShowParameter *p = r->parameters.begin; p != r->parameters.end; ++p)
            if (p->id < 1 || p->id > 31) return false;
        // The limit is tested on the full-width sum before Length narrows it. A body of exactly
        // 0x40000 octets still passes, since its length field is 0x40000 / 4 - 1 = 0xFFFF, and
        // because the limit is itself a multiple of four, the rounding cannot exceed it.
        if (Body(x) > kMaxSubpacketLength) return false;
        if (!WriteSubpacketHeader(padding, out, ZEL_RTCPPSFB_TYPE_AFB, ZEL_RTCPSUBPACKET_TYPE_PSFB, Length(x)) ||
            !Put32(out, r->senderSsrc) || !Put32(out, r->mediaSsrc) || !PutAfbId(out, kKind) || !Put8(out, r->sequenceNumber))
            return false;
        for (const ZelRtcpPsfbAfbShowParameter *p = r->parameters.begin; p != r->parameters.end; ++p) {
            const ZelUint n = ShowValueOctets(p->value);
            // The id fills the upper five bits and the octet count less one the lower three. Id 3
            // with value 300 is written as 0x19, 0x01, 0x2C. An id of 0 with a one-octet value
            // would produce a zero header, which the reader takes for the end of the list.
            if (!Put8(out, (p->id << 3) | (n - 1))) return false;
            // Most significant octet first. The decrement sits inside the test so that the
            // unsigned index can reach 0 and stop there.
            for (ZelUint i = n; i-- > 0;)
                if (!Put8(out, static_cast<ZelUint>(p->value >> (8 * i)))) return false;
        }
        // The padding is measured on the whole output, so it agrees with Length when the subpacket
        // began at a multiple of four octets.
        while (out->size % 4 != 0)
            if (!Put8(out, 0)) return false;
        return true;
    }
    // A zero octet ends the list, and everything behind it must be zero as well.
    static bool Read(Sub *x, Reader &r, ZelUint)
    {
        R *show = Rec(x);
        if (!ReadAfbId(r, kKind) || !r.U8(&show->sequenceNumber)) return false;
        // The record may hold the parameters of an earlier packet, so they are dropped before new
        // ones are added. When the reading fails further on, the parameters read up to then stay
        // in the vector, which remains valid to destroy.
        ZelVector_ZelRtcpPsfbAfbShowParameterClear(&show->parameters);
        while (r.Left() != 0) {
            ZelUint8 b;
            // The result can be ignored because the loop condition has just shown that an octet is
            // left.
            r.U8(&b);
            if (b == 0) {
                while (r.Left() != 0) {
                    r.U8(&b);
                    if (b != 0) return false;
                }
                return true;
            }
            ZelRtcpPsfbAfbShowParameter p;
            p.id = b >> 3u;
            // The reverse of the writer's header: 0x19 is id 3 with a count of (1) + 1 = 2 octets.
            // The largest count is 8, which just fills the 64-bit value.
            const ZelUint n = (b & 7u) + 1;
            // This one test covers the loop below, whose reads are not checked one by one. A value
            // cut off by the end of the packet refuses the whole message.
            if (!r.Has(n)) return false;
            p.value = 0;
            for (ZelUint i = 0; i < n; ++i) {
                r.U8(&b);
                // Octets arrive most significant first: 0x01 then 0x2C gives 1 * 256 + 44 = 300.
                p.value = (p.value << 8) | b;
            }
            if (!ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&show->parameters, &p)) return false;
        }
        return true;
    }
};

struct AfbLirMsg {
    using R = ZelRtcpPsfbAfbLir;
    static constexpr ZelUint kKind = ZEL_RTCPPSFBAFB_TYPE_LIR;
    static R *Rec(Sub *x) { return &x->psfb.afb.lir; }
    static const R *Rec(const Sub *x) { return &x->psfb.afb.lir; }
    static void Empty(Sub *x, ZelAllocator *a) { ZelRtcpPsfbAfbLirConstruct(x, 0, a); }
    static bool CopyOwned(Sub *x, const Sub *s, ZelAllocator *a)
    {
        return ZEL_RTCP_COPY_VECTOR(ZelRtcpPsfbAfbLirEntry, &Rec(x)->entries, &Rec(s)->entries, a);
    }
    static void DestroyOwned(Sub *x) { ZelVector_ZelRtcpPsfbAfbLirEntryDestruct(&Rec(x)->entries); }
    static bool AssignOwned(Sub *x, const Sub *s)
    {
        return ZelVector_ZelRtcpPsfbAfbLirEntryAssign(&Rec(x)->entries, &Rec(s)->entries) != nullptr;
    }
    static void CopyScalars(Sub *x, const Sub *s)
    {
        CopyHead(x, s);
        // The entries were already copied by CopyOwned, so just the head and the kind remain to be
        // set.
        Rec(x)->afbType = ZEL_RTCPPSFBAFB_TYPE_LIR;
    }
    static ZelAllocator *Alloc(const Sub *x) { return Rec(x)->entries.allocator; }
    static ZelSizeT Size(const Sub *x)
    {
        // The fixed part is the header (4), the SSRCs (8) and the identifier with its kind (4). An
        // entry adds 8 octets of its own head and its data rounded up to whole words, so 5 octets
        // of data make 16 + 8 + 8 = 32 in all.
        ZelSizeT n = 16;
        for (const ZelRtcpPsfbAfbLirEntry *e = Rec(x)->entries.begin; e != Rec(x)->entries.end; ++e) n += 8 + RoundUp4(e->data.size);
        return n;
    }
    static ZelUint Length(const Sub *x) { return static_cast<ZelUint>(Size(x)); }
    static bool Write(const Sub *x, ZelString *out, ZelBool padding)
    {
        const R *r = Rec(x);
        // A payload type takes 7 bits and a data length 16; refused before anything is written.
        for (const ZelRtcpPsfbAfbLirEntry *e = r->entries.begin; e != r->entries.end; ++e)
            if (e->payloadType >= 128 || e->data.size > 0xFFFF) return false;
        // This comes after the checks on the entries, so each data size in the sum is at most
        // 0xFFFF. Entries that are valid one by one can still exceed what the length field can
        // express, and they are refused before the header is written.
        if (Size(x) > kMaxSubpacketLength) return false;
        if (!WriteSubpacketHeader(padding, out, ZEL_RTCPPSFB_TYPE_AFB, ZEL_RTCPSUBPACKET_TYPE_PSFB, Length(x)) ||
            !Put32(out, r->senderSsrc) || !Put32(out, r->mediaSsrc) || !PutAfbId(out, kKind))
            return false;
        for (const ZelRtcpPsfbAfbLirEntry *e = r->entries.begin; e != r->entries.end; ++e)
            if (!Put32(out, e->ssrc) || !Put8(out, e->layerIndex) || !Put8(out, e->payloadType) || !Put16(out, e->data.size) ||
                !PutBytes(out, &e->data) || !PutZeros(out, RoundUp4(e->data.size) - e->data.size))
                return false;
        return true;
    }
    // At least one entry; the entries fill the packet exactly.
    static bool Read(Sub *x, Reader &r, ZelUint)
    {
        R *lir = Rec(x);
        if (!ReadAfbId(r, kKind) || r.Left() == 0) return false;
        // Entries of an earlier reading go first. A refusal in the loop leaves the entries already
        // added, still owned by the vector.
        ZelVector_ZelRtcpPsfbAfbLirEntryClear(&lir->entries);
        while (r.Left() != 0) {
            ZelUint32 ssrc = 0;
            ZelUint8 layerIndex = 0, payloadType = 0;
            ZelUint16 length = 0;
            // Eight octets are the SSRC, the layer index, the payload type and the length. Having
            // them checked at once is what allows the four reads below to go untested.
            if (!r.Has(8)) return false;
            r.U32(&ssrc);
            r.U8(&layerIndex);
            r.U8(&payloadType);
            r.U16(&length);
            // The padded size must be present, so a last entry whose padding is missing is refused
            // as well. The padding octets themselves are not looked at.
            if (payloadType >= 128 || !r.Has(RoundUp4(length))) return false;
            ZelRtcpPsfbAfbLirEntry e;
            // The data is taken straight from the input string at the reader's position, so the
            // reader does not move by itself and is advanced by hand at the end of the loop. If
            // the string cannot be made, the entry is left without being destroyed.
            if (ZelRtcpPsfbAfbLirEntryConstruct(&e, ssrc, layerIndex, payloadType, ZelStringCStr(r.in) + r.pos, length,
                                                r.in->allocator) == nullptr)
                return false;
            const bool pushed = ZelVector_ZelRtcpPsfbAfbLirEntryPushBack(&lir->entries, &e);
            // The local entry still owns its string after the push, so it is destroyed before the
            // outcome is tested and does not leak when the push fails.
            ZelRtcpPsfbAfbLirEntryDestruct(&e);
            if (!pushed) return false;
            // Steps over the data and its padding: a length of 5 moves the position by 8, onto the
            // next entry's SSRC.
            r.pos += RoundUp4(length);
        }
        return true;
    }
};

// Messages of a vector of fixed-size entries (TMMBR, SLI, FIR, TSTR, TSTA).
bool TooFew(ZelUint n, ZelUint least) { return n < least; }

// Writes out one message struct over a vector of fixed-size entries. These are plain structs and
// not templates, so the WriteEntry and ReadEntry overloads for T must be declared above each use.
// The reader demands whole entries and at least minEntries of them: with 8-octet entries, 16
// octets left give two, while 12 are refused. With zeroMedia the written media SSRC is 0
// regardless of the record, and a count below the minimum is refused before anything is written.
#define ZEL_RTCP_VECTOR_MSG(Name, R, field, T, PT, FMT, entrySize, minEntries, zeroMedia)                                  \
    struct Name {                                                                                                           \
        static R *Rec(Sub *x) { return reinterpret_cast<R *>(x); }                                                          \
        static const R *Rec(const Sub *x) { return reinterpret_cast<const R *>(x); }                                      \
        static ZelUint Count(const Sub *x) { return static_cast<ZelUint>(Rec(x)->field.end - Rec(x)->field.begin); }       \
        static void Empty(Sub *x, ZelAllocator *a)                                                                          \
        {                                                                                                                   \
            std::memset(static_cast<void *>(Rec(x)), 0, sizeof(R));                                                         \
            H(x)->type = PT;                                                                                                \
            H(x)->fmt = FMT;                                                                                                \
            ZelVector_##T##Construct(&Rec(x)->field, a);                                                                    \
        }                                                                                                                   \
        static bool CopyOwned(Sub *x, const Sub *s, ZelAllocator *a)                                                        \
        {                                                                                                                   \
            return ZEL_RTCP_COPY_VECTOR(T, &Rec(x)->field, &Rec(s)->field, a);                                              \
        }                                                                                                                   \
        static void DestroyOwned(Sub *x) { ZelVector_##T##Destruct(&Rec(x)->field); }                                       \
        static bool AssignOwned(Sub *x, const Sub *s) { return ZelVector_##T##Assign(&Rec(x)->field, &Rec(s)->field) != nullptr; } \
        static void CopyScalars(Sub *x, const Sub *s) { CopyHead(x, s); }                                                   \
        static ZelAllocator *Alloc(const Sub *x) { return Rec(x)->field.allocator; }                                        \
        static ZelUint Length(const Sub *x) { return 12 + (entrySize) * Count(x); }                                        \
        static bool Write(const Sub *x, ZelString *out, ZelBool padding)                                                    \
        {                                                                                                                   \
            if (TooFew(Count(x), (minEntries))) return false;                                                                      \
            if (!WriteHead(x, out, padding, FMT, Length(x), (zeroMedia) ? 0 : H(x)->mediaSsrc)) return false;              \
            for (const T *e = Rec(x)->field.begin; e != Rec(x)->field.end; ++e)                                             \
                if (!WriteEntry(out, *e)) return false;                                                                     \
            return true;                                                                                                    \
        }                                                                                                                   \
        static bool Read(Sub *x, Reader &r, ZelUint)                                                                        \
        {                                                                                                                   \
            ZelVector_##T##Clear(&Rec(x)->field);                                                                           \
            ZelUint left = r.Left();                                                                                        \
            if (left % (entrySize) != 0 || TooFew(left / (entrySize), (minEntries))) return false;                                \
            while (r.Left() != 0) {                                                                                         \
                T e{};                                                                                                      \
                if (!ReadEntry(r, &e) || !ZelVector_##T##PushBack(&Rec(x)->field, &e)) return false;                        \
            }                                                                                                               \
            return true;                                                                                                    \
        }                                                                                                                   \
    };

bool WriteEntry(ZelString *out, const ZelRtcpRtpfbTmmbrEntry &e) { return Put32(out, e.ssrc) && Put32(out, e.mxtbrWord); }
bool ReadEntry(Reader &r, ZelRtcpRtpfbTmmbrEntry *e) { return r.U32(&e->ssrc) && r.U32(&e->mxtbrWord); }
bool WriteEntry(ZelString *out, const ZelRtcpPsfbSliItem &e)
{
    // Packs 13 bits of first, 13 of number and 6 of pictureId into one word, high bits first. With
    // first 33, number 5 and pictureId 2 the octets are 0x01, 0x08, 0x01, 0x42. The masks cut off
    // what the shifts push beyond an octet.
    return Put8(out, e.first >> 5) && Put8(out, ((e.first << 3) | ((e.number >> 10) & 7)) & 0xFF) && Put8(out, (e.number >> 2) & 0xFF) &&
           Put8(out, ((e.number << 6) | (e.pictureId & 0x3F)) & 0xFF);
}
bool ReadEntry(Reader &r, ZelRtcpPsfbSliItem *e)
{
    ZelUint32 w;
    if (!r.U32(&w)) return false;
    // The packing undone: the word 0x01080142 gives 33 from the top 13 bits, 5 from the middle 13
    // and 2 from the last 6.
    e->first = static_cast<ZelUint16>(w >> 19);
    e->number = static_cast<ZelUint16>((w >> 6) & 0x1FFF);
    e->pictureId = static_cast<ZelUint8>(w & 0x3F);
    return true;
}
bool WriteEntry(ZelString *out, const ZelRtcpPsfbFirEntry &e) { return Put32(out, e.ssrc) && Put8(out, e.seqNr) && PutZeros(out, 3); }
// The three octets behind the sequence number are skipped unseen, while the writer fills them with
// zeros.
bool ReadEntry(Reader &r, ZelRtcpPsfbFirEntry *e) { return r.U32(&e->ssrc) && r.U8(&e->seqNr) && r.Skip(3); }
bool WriteEntry(ZelString *out, const ZelRtcpPsfbTstrEntry &e)
{
    return Put32(out, e.ssrc) && Put8(out, e.seqNr) && PutZeros(out, 2) && Put8(out, e.index);
}
bool ReadEntry(Reader &r, ZelRtcpPsfbTstrEntry *e)
{
    if (!r.U32(&e->ssrc) || !r.U8(&e->seqNr) || !r.Skip(2) || !r.U8(&e->index)) return false;
    // The index is the low five bits of its octet, so 0xE3 is read as 3. The upper bits are
    // dropped here and do not reach the record.
    e->index &= 0x1F;
    return true;
}

// The minimum of one entry applies to writing; for reading, the struct below lets an empty list
// through first.
ZEL_RTCP_VECTOR_MSG(TmmbrMsgBase, ZelRtcpRtpfbTmmbr, entries, ZelRtcpRtpfbTmmbrEntry, 205, ZEL_RTCPRTPFB_TYPE_TMMBR, 8, 1, true)
struct TmmbrMsg : TmmbrMsgBase {
    static bool Read(Sub *x, Reader &r, ZelUint fmt)
    {
        // MsgRow::AssignFrom has stored the media SSRC before the reader runs, so it can be judged
        // here. A nonzero value is only logged and stays in the record, but writing the record
        // puts 0 in its place.
        if (H(x)->mediaSsrc != 0)
            ZEL_LOG_WARNING(zelRtcpLogCategory, ZEL_RTCP_FILE, "Non-zero SSRC of media source in RTCP TMMBR message");
        // No entries is a valid reading (and cannot be written back).
        if (r.Left() == 0) {
            // Entries from an earlier packet would otherwise survive an empty message, since this
            // path does not reach the base reader that clears them.
            ZelVector_ZelRtcpRtpfbTmmbrEntryClear(&Rec(x)->entries);
            return true;
        }
        return TmmbrMsgBase::Read(x, r, fmt);
    }
};
// The minimum of 0 makes an SLI without items valid both to read and to write.
ZEL_RTCP_VECTOR_MSG(SliMsgBase, ZelRtcpPsfbSli, items, ZelRtcpPsfbSliItem, 206, ZEL_RTCPPSFB_TYPE_SLI, 4, 0, false)
using SliMsg = SliMsgBase;
ZEL_RTCP_VECTOR_MSG(FirMsg, ZelRtcpPsfbFir, entries, ZelRtcpPsfbFirEntry, 206, ZEL_RTCPPSFB_TYPE_FIR, 8, 1, false)
ZEL_RTCP_VECTOR_MSG(TstrMsgBase, ZelRtcpPsfbTstr, entries, ZelRtcpPsfbTstrEntry, 206, ZEL_RTCPPSFB_TYPE_TSTR, 8, 1, true)
struct TstrMsg : TstrMsgBase {
    // Adds just the warning to the generated reader. Unlike TMMBR, an empty TSTR is refused by the
    // base, which asks for at least one entry.
    static bool Read(Sub *x, Reader &r, ZelUint fmt)
    {
        if (H(x)->mediaSsrc != 0)
            ZEL_LOG_WARNING(zelRtcpFeedbackLogCategory, ZEL_RTCP_FILE, "Non-zero SSRC of media source in RTCP TSTR message");
        return TstrMsgBase::Read(x, r, fmt);
    }
};
// TSTA shares the entry type of TSTR and therefore its entry reader and writer. It differs in
// keeping the record's media SSRC when written.
ZEL_RTCP_VECTOR_MSG(TstaMsg, ZelRtcpPsfbTsta, entries, ZelRtcpPsfbTstrEntry, 206, ZEL_RTCPPSFB_TYPE_TSTA, 8, 1, false)

struct RpsiMsg {
    static ZelRtcpPsfbRpsi *Rec(Sub *x) { return &x->psfb.rpsi; }
    static const ZelRtcpPsfbRpsi *Rec(const Sub *x) { return &x->psfb.rpsi; }
    static void Empty(Sub *x, ZelAllocator *a)
    {
        std::memset(static_cast<void *>(Rec(x)), 0, sizeof(ZelRtcpPsfbRpsi));
        H(x)->type = 206;
        H(x)->fmt = ZEL_RTCPPSFB_TYPE_RPSI;
        ZelStringConstructDefault(&Rec(x)->bitString, a);
    }
    static bool CopyOwned(Sub *x, const Sub *s, ZelAllocator *a) { return CopyString(&Rec(x)->bitString, &Rec(s)->bitString, a); }
    static void DestroyOwned(Sub *x) { ZelStringDestruct(&Rec(x)->bitString); }
    static bool AssignOwned(Sub *x, const Sub *s) { return ZelStringAssign(&Rec(x)->bitString, &Rec(s)->bitString) != nullptr; }
    static void CopyScalars(Sub *x, const Sub *s)
    {
        CopyHead(x, s);
        // Both fields are set here because CopyHead covers only the four common ones. Without
        // paddingBits a copy would write a different count of unused bits.
        Rec(x)->paddingBits = Rec(s)->paddingBits;
        Rec(x)->payloadType = Rec(s)->payloadType;
    }
    static ZelAllocator *Alloc(const Sub *x) { return Rec(x)->bitString.allocator; }
    // The two octets in front of the bit string count towards its alignment. A string of 3 octets
    // makes 5, one past a word, and needs 3 zeros; the outer remainder turns a result of 4 into 0.
    static ZelUint Pad(const Sub *x) { return (4 - (2 + Rec(x)->bitString.size) % 4) % 4; }
    static ZelUint Length(const Sub *x) { return 14 + Rec(x)->bitString.size + Pad(x); }
    static bool Write(const Sub *x, ZelString *out, ZelBool padding)
    {
        const ZelRtcpPsfbRpsi *p = Rec(x);
        // The first FCI octet counts all unused bits at the end: those inside the last octet of
        // the string and 8 for every zero octet added. With 3 octets and paddingBits 5 it is 5 + 8
        // * 3 = 29. For an empty string paddingBits goes out as stored, since Read keeps the whole
        // count in that case.
        ZelUint pb = p->bitString.size != 0 ? p->paddingBits + 8 * Pad(x) : p->paddingBits;
        return WriteHead(x, out, padding, ZEL_RTCPPSFB_TYPE_RPSI, Length(x), p->mediaSsrc) && Put8(out, pb) &&
               Put8(out, p->payloadType & 0x7F) && PutBytes(out, &p->bitString) && PutZeros(out, Pad(x));
    }
    static bool Read(Sub *x, Reader &r, ZelUint)
    {
        ZelRtcpPsfbRpsi *p = Rec(x);
        ZelUint8 pb, pt;
        if (!r.U8(&pb) || !r.U8(&pt)) return false;
        p->payloadType = pt & 0x7F;
        // The whole octets of padding are split off the bit count. The example of 29 gives 3
        // octets here and 29 & 7 = 5 bits that remain inside the last octet of the string.
        ZelUint q = pb / 8u;
        if (r.Left() < q) return false;
        // Everything left is padding, so the string becomes empty. The full count is kept, not
        // reduced to its low three bits, and Write then sends the same octet again.
        if (r.Left() == q) {
            p->paddingBits = pb;
            return ZelStringAssignCStr(&p->bitString, "") != nullptr;
        }
        p->paddingBits = pb & 7;
        // Takes the string without its trailing padding octets: with 6 octets left and 3 of
        // padding, the first 3 are kept.
        return r.Bytes(&p->bitString, r.Left() - q);
    }
};

using RtpfbUnknownMsg = DataMsg<ZelRtcpRtpfbUnknown, 205, ZEL_RTCPRTPFB_TYPE_Unknown, false>;
using PsfbUnknownMsg = DataMsg<ZelRtcpPsfbUnknown, 206, ZEL_RTCPPSFB_TYPE_Unknown, false>;
using PliMsg = DataMsg<ZelRtcpPsfbPli, 206, ZEL_RTCPPSFB_TYPE_PLI, false>;
using AfbUnknownMsg = DataMsg<ZelRtcpPsfbAfbUnknown, 206, ZEL_RTCPPSFB_TYPE_AFB, true>;

// The eight row operations of one message. The buffer operations read the two SSRCs and hand
// the FCI to the message's reader.
template <class M>
struct MsgRow {
    static Sub *CopyA(Sub *x, const Sub *s, ZelAllocator *a)
    {
        // The owned part is the step that can fail, so it goes first and a null result means the
        // copy was not completed. CopyScalars runs on storage that already holds the new string or
        // vector and must not overwrite it.
        if (!M::CopyOwned(x, s, a)) return nullptr;
        M::CopyScalars(x, s);
        return x;
    }
    static void Destroy(Sub *x) { M::DestroyOwned(x); }
    static Sub *Assign(Sub *x, const Sub *s)
    {
        // When the string or vector cannot be assigned, the head and the other fields keep their
        // earlier values.
        if (!M::AssignOwned(x, s)) return nullptr;
        M::CopyScalars(x, s);
        return x;
    }
    static ZelAllocator *Alloc(const Sub *x) { return M::Alloc(x); }
    static ZelBool Write(const Sub *x, ZelString *out, ZelBool padding) { return M::Write(x, out, padding); }
    static ZelUint Length(const Sub *x) { return M::Length(x); }
    static ZelBool AssignFrom(Sub *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint, ZelUint fmt)
    {
        Reader r(in, begin, end);
        // The range starts at the sender SSRC, behind the subpacket header. Reading happens in
        // place: on failure the head may already hold new SSRCs, but the owned string or vector is
        // still there to be destroyed or assigned.
        return r.U32(&H(x)->senderSsrc) && r.U32(&H(x)->mediaSsrc) && M::Read(x, r, fmt);
    }
    static ZelBool ConstructFrom(Sub *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint pt, ZelUint fmt, ZelAllocator *a)
    {
        // Storage arrives raw, so an empty record is made before anything is read. This is what
        // lets Dispatch::Refused call DestructWrap after a failed reading.
        M::Empty(x, a);
        return AssignFrom(x, in, begin, end, pt, fmt);
    }
    // The order of the initializers is the field order of the row struct, which the hand-written
    // rows below follow as well.
    static constexpr Row Make(ZelInt type) { return {type, CopyA, Destroy, Assign, Alloc, Write, Length, ConstructFrom, AssignFrom}; }
};

// The row operations of the system's own kinds: those of MsgRow, guarded by the checks that the
// record is of the row's kind and that the buffer is an AFB packet.
void CheckAfbKind(const Sub *x, ZelUint kind, const char *text)
{
    // Read through the Unknown member, since afbType is reached there for every AFB kind and the
    // real kind is the thing being tested.
    ZEL_ASSERT_TEXT(static_cast<ZelUint>(x->psfb.afb.unk.afbType) == kind, text, "CheckPsfbAfbType", ZEL_RTCP_FILE);
}
void CheckAfbBuffer(ZelUint pt, ZelUint count)
{
    ZEL_RTCP_ASSERT(pt == ZEL_RTCPSUBPACKET_TYPE_PSFB, "pt == ZEL_RTCPSUBPACKET_TYPE_PSFB");
    ZEL_RTCP_ASSERT(count == ZEL_RTCPPSFB_TYPE_AFB, "count == ZEL_RTCPPSFB_TYPE_AFB");
}
// On success the record is an AFB record of the row's kind whatever it held before.
template <class M>
ZelBool AfbParsed(Sub *x, ZelBool ok)
{
    if (ok) {
        // The head and kind are stamped only when the reading succeeded; a refused message passes
        // its false result through and leaves them as they are.
        H(x)->type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
        H(x)->fmt = ZEL_RTCPPSFB_TYPE_AFB;
        x->psfb.afb.unk.afbType = static_cast<ZelInt>(M::kKind);
    }
    return ok;
}

} // namespace

// Defines the eight named functions of one AFB kind. Construction has to run Empty before
// AssignFromBuffer, because the latter asserts that the record already has the row's kind, and
// Empty is what sets it. Assignment checks both sides, as the message code then works on the same
// union member in each.
#define ZEL_RTCP_AFB_ROW_DEFINE(Kind, Msg, KIND)                                                                            \
    ZelRtcpSubpacket *ZelRtcpPsfbAfb##Kind##ConstructCopyAllocator(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src,       \
                                                                    ZelAllocator *allocator)                              \
    {                                                                                                                       \
        CheckAfbKind(src, KIND, "CheckPsfbAfbType(pb, " #KIND ")");                                                         \
        return MsgRow<Msg>::CopyA(x, src, allocator);                                                                       \
    }                                                                                                                       \
    void ZelRtcpPsfbAfb##Kind##DestructWrap(ZelRtcpSubpacket *x)                                                            \
    {                                                                                                                       \
        CheckAfbKind(x, KIND, "CheckPsfbAfbType(pb, " #KIND ")");                                                           \
        MsgRow<Msg>::Destroy(x);                                                                                            \
    }                                                                                                                       \
    ZelRtcpSubpacket *ZelRtcpPsfbAfb##Kind##AssignWrap(ZelRtcpSubpacket *x, const ZelRtcpSubpacket *src)                   \
    {                                                                                                                       \
        CheckAfbKind(x, KIND, "CheckPsfbAfbType(pb, " #KIND ")");                                                           \
        CheckAfbKind(src, KIND, "CheckPsfbAfbType(pb, " #KIND ")");                                                         \
        return MsgRow<Msg>::Assign(x, src);                                                                                 \
    }                                                                                                                       \
    ZelAllocator *ZelRtcpPsfbAfb##Kind##GetAllocatorWrap(const ZelRtcpSubpacket *x)                                        \
    {                                                                                                                       \
        CheckAfbKind(x, KIND, "CheckPsfbAfbType(pb, " #KIND ")");                                                           \
        return MsgRow<Msg>::Alloc(x);                                                                                       \
    }                                                                                                                       \
    ZelBool ZelRtcpPsfbAfb##Kind##WritePacket(const ZelRtcpSubpacket *x, ZelString *output, ZelBool padding)               \
    {                                                                                                                       \
        CheckAfbKind(x, KIND, "CheckPsfbAfbType(pb, " #KIND ")");                                                           \
        return MsgRow<Msg>::Write(x, output, padding);                                                                      \
    }                                                                                                                       \
    ZelUint ZelRtcpPsfbAfb##Kind##GetPacketLength(const ZelRtcpSubpacket *x)                                               \
    {                                                                                                                       \
        CheckAfbKind(x, KIND, "CheckPsfbAfbType(pb, " #KIND ")");                                                           \
        return MsgRow<Msg>::Length(x);                                                                                      \
    }                                                                                                                       \
    ZelBool ZelRtcpPsfbAfb##Kind##AssignFromBuffer(ZelRtcpSubpacket *x, const ZelString *input, ZelUint begin, ZelUint end, \
                                                   ZelUint type, ZelUint count)                                             \
    {                                                                                                                       \
        CheckAfbBuffer(type, count);                                                                                        \
        CheckAfbKind(x, KIND, "CheckPsfbAfbType(pb, " #KIND ")");                                                           \
        return AfbParsed<Msg>(x, MsgRow<Msg>::AssignFrom(x, input, begin, end, type, count));                               \
    }                                                                                                                       \
    ZelBool ZelRtcpPsfbAfb##Kind##ConstructFromBuffer(ZelRtcpSubpacket *x, const ZelString *input, ZelUint begin,          \
                                                      ZelUint end, ZelUint type, ZelUint count, ZelAllocator *allocator)  \
    {                                                                                                                       \
        CheckAfbBuffer(type, count);                                                                                        \
        Msg::Empty(x, allocator);                                                                                           \
        return ZelRtcpPsfbAfb##Kind##AssignFromBuffer(x, input, begin, end, type, count);                                   \
    }

extern "C" {
ZEL_RTCP_AFB_ROW_DEFINE(Albr, AfbAlbrMsg, ZEL_RTCPPSFBAFB_TYPE_ALBR)
ZEL_RTCP_AFB_ROW_DEFINE(Show, AfbShowMsg, ZEL_RTCPPSFBAFB_TYPE_SHOW)
ZEL_RTCP_AFB_ROW_DEFINE(ShowAck, AfbShowAckMsg, ZEL_RTCPPSFBAFB_TYPE_SHOWACK)
ZEL_RTCP_AFB_ROW_DEFINE(Lir, AfbLirMsg, ZEL_RTCPPSFBAFB_TYPE_LIR)

ZelUint ZelRtpSourceIdHash(const ZelRtpSourceId *key) { return *key; }
}

// Lists the functions made by ZEL_RTCP_AFB_ROW_DEFINE in the field order of the row struct, the
// same order that MsgRow::Make uses.
#define ZEL_RTCP_AFB_ROW(Kind, KIND)                                                                                          \
    Row                                                                                                                     \
    {                                                                                                                       \
        KIND, ZelRtcpPsfbAfb##Kind##ConstructCopyAllocator, ZelRtcpPsfbAfb##Kind##DestructWrap, ZelRtcpPsfbAfb##Kind##AssignWrap, \
            ZelRtcpPsfbAfb##Kind##GetAllocatorWrap, ZelRtcpPsfbAfb##Kind##WritePacket, ZelRtcpPsfbAfb##Kind##GetPacketLength,  \
            ZelRtcpPsfbAfb##Kind##ConstructFromBuffer, ZelRtcpPsfbAfb##Kind##AssignFromBuffer                                 \
    }

namespace {

// Marks an index without a message. Its function pointers are null, so a lookup has to test for a
// negative type and fall back to row 0 before any call is made through the row.
constexpr Row kEmptyRow = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The position in the table is the FMT, and each filled row repeats it as its type, which the
// lookup asserts. Rows 4 to 29 are empty, and a new message replaces the empty row at its own FMT;
// inserting one would shift those behind it.
const Row rtpfb_table[31] = {
    MsgRow<RtpfbUnknownMsg>::Make(0), MsgRow<NackMsg>::Make(1), MsgRow<TmmbrMsg>::Make(2), MsgRow<TmmbnMsg>::Make(3),
    kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow,
    kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow,
    kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, MsgRow<RtpfbAbafbMsg>::Make(30),
};

// Indexed by the AFB kind, with the same agreement between position and type. Adding a kind also
// means raising the bound in GetPsfbAfbFunctionsByType.
const Row afb_table[6] = {
    MsgRow<AfbUnknownMsg>::Make(ZEL_RTCPPSFBAFB_TYPE_Unknown), MsgRow<AfbAbafbMsg>::Make(ZEL_RTCPPSFBAFB_TYPE_ABAFB),
    ZEL_RTCP_AFB_ROW(Albr, ZEL_RTCPPSFBAFB_TYPE_ALBR),          ZEL_RTCP_AFB_ROW(Show, ZEL_RTCPPSFBAFB_TYPE_SHOW),
    ZEL_RTCP_AFB_ROW(ShowAck, ZEL_RTCPPSFBAFB_TYPE_SHOWACK),    ZEL_RTCP_AFB_ROW(Lir, ZEL_RTCPPSFBAFB_TYPE_LIR),
};

const Row *GetRtpfbFunctionsByType(ZelUint type)
{
    // The range test comes before any use of the index. FMT 31, or a stored fmt with extra bits
    // that take it above 30, selects the Unknown row here.
    if (type < 1 || type > 30) return &rtpfb_table[0];
    ZelUint table_index = type;
    // An empty row is replaced by row 0, so callers do not meet a null function pointer. FMT 10,
    // for example, is handled as Unknown.
    if (rtpfb_table[table_index].type < 0) return &rtpfb_table[0];
    ZEL_RTCP_ASSERT(rtpfb_table[table_index].type == (int)type, "rtpfb_table[table_index].type == (int)type");
    ZEL_RTCP_ASSERT(!ZelRtcpRtpfbFeedbackMessageIsUnknown(type), "!ZelRtcpRtpfbFeedbackMessageIsUnknown(type)");
    return &rtpfb_table[table_index];
}

const Row *GetPsfbAfbFunctionsByType(ZelUint type)
{
    // The kind is a 16-bit number from the packet and can be up to 65535, so the bound is what
    // keeps it inside the six rows.
    if (type < 1 || type > 5) return &afb_table[0];
    ZelUint table_index = type;
    if (afb_table[table_index].type < 0) return &afb_table[0];
    ZEL_RTCP_ASSERT(afb_table[table_index].type == (int)type, "afb_table[table_index].type == (int)type");
    return &afb_table[table_index];
}

// The kind of an AFB message from the wire: 0 unless its FCI opens with "Xq" and a 16-bit kind.
ZelUint AfbBufferGetAfbType(const ZelString *in, ZelUint begin, ZelUint end)
{
    // Twelve octets are the two SSRCs and the 4-octet identifier. Both the given range and the
    // real size of the string are tested, since the octets below are read directly and not through
    // a Reader.
    if (end < begin + 12 || in->size < begin + 12) return 0;
    // The identifier lies behind the two SSRCs: with begin at 4 it occupies octets 12 to 15.
    const char *p = ZelStringCStr(in) + begin + 8;
    if (p[0] != 'X' || p[1] != 'q') return 0;
    // Both octets pass through an unsigned type because char may be signed; an octet of 0x80 would
    // otherwise spread its sign over the upper bits. The octets 0x00 0x05 give 5.
    return (ZelUint(static_cast<ZelUint8>(p[2])) << 8) | static_cast<ZelUint8>(p[3]);
}

// One level of dispatch by a kind (FMT, or the AFB kind): the lookup, the record's kind, whether
// a kind is unknown, the kind read from the wire, and the assertion that guards the level.
template <const Row *(*Lookup)(ZelUint), ZelUint (*KindOf)(const Sub *), ZelBool (*IsUnknown)(ZelUint),
          ZelUint (*WireKind)(const ZelString *, ZelUint, ZelUint, ZelUint), void (*Check)(const Sub *, ZelUint, ZelUint),
          bool KeepRaw>
struct Dispatch {
    // A message its kind refused is read again through the Unknown row and kept as raw octets,
    // so that one odd message does not fail the compound packet.
    static ZelBool Refused(Sub *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint pt, ZelUint count, ZelAllocator *a)
    {
        // The AFB level has KeepRaw false and just reports the failure. The PSFB level above it
        // then destroys the record and stores the complete FCI, identifier included.
        if (!KeepRaw) return false;
        // The failed reading left a valid record of the refusing kind, and its string or vector
        // must be released by that kind's own row before the storage is built anew.
        Lookup(KindOf(x))->DestructWrap(x);
        // Even the Unknown row needs both SSRCs, so a message too short for them fails here as
        // well. What remains is an empty Unknown record that can still be destroyed.
        if (!Lookup(0)->ConstructFromBuffer(x, in, begin, end, pt, count, a)) return false;
        // A plain count would name the row that refused the message. A later copy or destroy would
        // then treat the raw string as, for example, a vector of FIR entries. The added mark keeps
        // the stored kind apart from the real FMT, which DataMsg::Write recovers from the low five
        // bits.
        H(x)->fmt = static_cast<ZelInt>(count | ZEL_RTCP_FEEDBACK_KeptRaw);
        return true;
    }
    static const Row *Of(const Sub *x) { return Lookup(KindOf(x)); }
    static Sub *CopyA(Sub *x, const Sub *s, ZelAllocator *a)
    {
        // The source is checked because the destination is raw storage, and the row is chosen by
        // the source's kind for the same reason.
        Check(s, 0, 0);
        return Of(s)->ConstructCopyAllocator(x, s, a);
    }
    static void Destroy(Sub *x)
    {
        Check(x, 0, 0);
        Of(x)->DestructWrap(x);
    }
    static Sub *Assign(Sub *x, const Sub *s)
    {
        Check(x, 0, 0);
        ZelUint dk = KindOf(x), sk = KindOf(s);
        // Two different unknown kinds, such as FMT 8 and 9, share row 0 and the same layout, so
        // the row's own assignment works and can reuse the destination's string.
        if (dk == sk || (IsUnknown(dk) && IsUnknown(sk))) return Lookup(dk)->AssignWrap(x, s);
        // The new content should stay on the destination's allocator. A destination that owns
        // nothing gives null, and then the source's allocator is taken; if both give null, neither
        // record owns storage.
        ZelAllocator *a = Lookup(dk)->GetAllocatorWrap(x);
        if (a == nullptr) a = Lookup(sk)->GetAllocatorWrap(s);
        Sub copy;
        // The copy is made aside before the destination is destroyed, so a failed allocation
        // leaves the destination as it was.
        if (Lookup(sk)->ConstructCopyAllocator(&copy, s, a) == nullptr) return nullptr;
        Lookup(dk)->DestructWrap(x);
        // The bytes are moved and the local copy is not destroyed, so the ownership of its string
        // or vector passes to the destination. This depends on records that can be relocated byte
        // by byte.
        std::memcpy(static_cast<void *>(x), &copy, sizeof copy);
        return x;
    }
    static ZelAllocator *Alloc(const Sub *x) { return Of(x)->GetAllocatorWrap(x); }
    static ZelBool Write(const Sub *x, ZelString *out, ZelBool padding)
    {
        Check(x, 0, 0);
        return Of(x)->WritePacket(x, out, padding);
    }
    static ZelUint Length(const Sub *x) { return Of(x)->GetPacketLength(x); }
    static ZelBool ConstructFrom(Sub *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint pt, ZelUint count, ZelAllocator *a)
    {
        // The record is passed as null because its storage is not constructed yet; only the packet
        // type and count can be checked.
        Check(nullptr, pt, count);
        if (Lookup(WireKind(in, begin, end, count))->ConstructFromBuffer(x, in, begin, end, pt, count, a)) return true;
        // Reached when the chosen row has refused the message but has left a constructed record
        // behind, as Refused requires.
        return Refused(x, in, begin, end, pt, count, a);
    }
    static ZelBool AssignFrom(Sub *x, const ZelString *in, ZelUint begin, ZelUint end, ZelUint pt, ZelUint count)
    {
        Check(x, pt, count);
        ZelUint nk = WireKind(in, begin, end, count), ok = KindOf(x);
        // The allocator is asked for now because the record may be destroyed below, and Refused
        // still needs one afterwards. A record that owns nothing falls back to the input's
        // allocator.
        ZelAllocator *a = Lookup(ok)->GetAllocatorWrap(x);
        if (a == nullptr) a = in->allocator;
        // The same kind, or two unknown ones, can read into the existing record and keep its
        // storage. Any other pairing needs a different union member, so the old record is
        // destroyed first and the new one is constructed in its place.
        if (nk == ok || (IsUnknown(nk) && IsUnknown(ok))) {
            if (Lookup(nk)->AssignFromBuffer(x, in, begin, end, pt, count)) return true;
        } else {
            Lookup(ok)->DestructWrap(x);
            if (Lookup(nk)->ConstructFromBuffer(x, in, begin, end, pt, count, in->allocator)) return true;
        }
        return Refused(x, in, begin, end, pt, count, a);
    }
};

ZelUint RtpfbKind(const Sub *x) { return static_cast<ZelUint>(x->rtpfb.unk.fmt); }
ZelUint PsfbKind(const Sub *x) { return static_cast<ZelUint>(x->psfb.unk.fmt); }
ZelUint AfbKind(const Sub *x) { return static_cast<ZelUint>(x->psfb.afb.unk.afbType); }
ZelUint FmtOnWire(const ZelString *, ZelUint, ZelUint, ZelUint count) { return count; }
ZelUint AfbOnWire(const ZelString *in, ZelUint begin, ZelUint end, ZelUint) { return AfbBufferGetAfbType(in, begin, end); }
// The table is indexed without a bound of its own, so the first test has to answer true for every
// kind outside the six rows. Kinds straight from the wire arrive here, which makes the order of
// the two operands essential.
ZelBool AfbIsUnknown(ZelUint kind) { return ZelRtcpPsfbAfbTypeIsUnknown(kind) || afb_table[kind].type < 0; }

void CheckRtpfb(const Sub *x, ZelUint pt, ZelUint)
{
    // A null record and a packet type of 0 each mean that this part is not available to check:
    // constructing from a buffer has no record yet, and copying or writing has no buffer.
    if (x != nullptr)
        ZEL_ASSERT_TEXT(x->unk.type == ZEL_RTCPSUBPACKET_TYPE_RTPFB, "CheckObjType(p, ZEL_RTCPSUBPACKET_TYPE_RTPFB)", "CheckObjType",
                        ZEL_RTCP_FILE);
    if (pt != 0) ZEL_RTCP_ASSERT(pt == ZEL_RTCPSUBPACKET_TYPE_RTPFB, "pt == ZEL_RTCPSUBPACKET_TYPE_RTPFB");
}
void CheckPsfb(const Sub *x, ZelUint pt, ZelUint)
{
    if (x != nullptr)
        ZEL_ASSERT_TEXT(x->unk.type == ZEL_RTCPSUBPACKET_TYPE_PSFB, "CheckObjType(p, ZEL_RTCPSUBPACKET_TYPE_PSFB)", "CheckObjType",
                        ZEL_RTCP_FILE);
    if (pt != 0) ZEL_RTCP_ASSERT(pt == ZEL_RTCPSUBPACKET_TYPE_PSFB, "pt == ZEL_RTCPSUBPACKET_TYPE_PSFB");
}
void CheckAfb(const Sub *x, ZelUint pt, ZelUint count)
{
    // Tests one level deeper than CheckPsfb: the record must also have FMT 15, because afbType has
    // a meaning only in an AFB record.
    if (x != nullptr)
        ZEL_ASSERT_TEXT(x->unk.type == ZEL_RTCPSUBPACKET_TYPE_PSFB && x->psfb.unk.fmt == ZEL_RTCPPSFB_TYPE_AFB,
                        "CheckPsfbType(pb, ZEL_RTCPPSFB_TYPE_AFB)", "CheckPsfbType", ZEL_RTCP_FILE);
    if (pt != 0) ZEL_RTCP_ASSERT(pt == ZEL_RTCPSUBPACKET_TYPE_PSFB && count == ZEL_RTCPPSFB_TYPE_AFB, "count == ZEL_RTCPPSFB_TYPE_AFB");
}

using AfbDispatch = Dispatch<GetPsfbAfbFunctionsByType, AfbKind, AfbIsUnknown, AfbOnWire, CheckAfb, false>;

// Row 15 holds the functions of AfbDispatch in place of those of a message, which is how the
// second choice by AFB kind takes place. A row's position is its FMT here too, and rows 7 to 14
// are empty.
const Row psfb_table[16] = {
    MsgRow<PsfbUnknownMsg>::Make(0), MsgRow<PliMsg>::Make(1), MsgRow<SliMsg>::Make(2), MsgRow<RpsiMsg>::Make(3),
    MsgRow<FirMsg>::Make(4), MsgRow<TstrMsg>::Make(5), MsgRow<TstaMsg>::Make(6), kEmptyRow, kEmptyRow, kEmptyRow,
    kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow,
    {15, AfbDispatch::CopyA, AfbDispatch::Destroy, AfbDispatch::Assign, AfbDispatch::Alloc, AfbDispatch::Write,
     AfbDispatch::Length, AfbDispatch::ConstructFrom, AfbDispatch::AssignFrom},
};

const Row *GetPsfbFunctionsByType(ZelUint type)
{
    // The upper bound is the last row. A refused AFB message carries its mark on top of 15, so its
    // stored fmt no longer matches row 15 and the Unknown row owns it from then on.
    if (type < 1 || type > 15) return &psfb_table[0];
    ZelUint table_index = type;
    if (psfb_table[table_index].type < 0) return &psfb_table[0];
    ZEL_RTCP_ASSERT(psfb_table[table_index].type == (int)type, "psfb_table[table_index].type == (int)type");
    ZEL_RTCP_ASSERT(!ZelRtcpPsfbFeedbackMessageIsUnknown(type), "!ZelRtcpPsfbFeedbackMessageIsUnknown(type)");
    return &psfb_table[table_index];
}

using RtpfbDispatch = Dispatch<GetRtpfbFunctionsByType, RtpfbKind, ZelRtcpRtpfbFeedbackMessageIsUnknown, FmtOnWire, CheckRtpfb, true>;
using PsfbDispatch = Dispatch<GetPsfbFunctionsByType, PsfbKind, ZelRtcpPsfbFeedbackMessageIsUnknown, FmtOnWire, CheckPsfb, true>;

} // namespace

namespace zel::rtcp {
// The row for all of packet type 205. Its functions pick the message row by FMT on each call, so
// callers need not know which message a record holds.
const ZelRtcpSubpacketFunctions kRtpfbRow = {205, RtpfbDispatch::CopyA, RtpfbDispatch::Destroy, RtpfbDispatch::Assign,
                                             RtpfbDispatch::Alloc, RtpfbDispatch::Write, RtpfbDispatch::Length,
                                             RtpfbDispatch::ConstructFrom, RtpfbDispatch::AssignFrom};
// The same for packet type 206, where an AFB record goes through one more choice inside row 15.
const ZelRtcpSubpacketFunctions kPsfbRow = {206, PsfbDispatch::CopyA, PsfbDispatch::Destroy, PsfbDispatch::Assign,
                                            PsfbDispatch::Alloc, PsfbDispatch::Write, PsfbDispatch::Length,
                                            PsfbDispatch::ConstructFrom, PsfbDispatch::AssignFrom};
} // namespace zel::rtcp

extern "C" {

void ZelRtcpRtpfbNackConstruct(ZelRtcpRtpfbNack *x, ZelUint32 senderSsrc, ZelUint32 mediaSsrc, ZelUint16 pid, ZelUint16 blp)
{
    x->type = ZEL_RTCPSUBPACKET_TYPE_RTPFB;
    x->fmt = ZEL_RTCPRTPFB_TYPE_NACK;
    x->senderSsrc = senderSsrc;
    x->mediaSsrc = mediaSsrc;
    x->pid = pid;
    x->blp = blp;
}
ZelBool ZelRtcpRtpfbNackSetPid(ZelRtcpRtpfbNack *x, ZelUint16 pid)
{
    // The value is stored without a check, so the result is true in every case.
    x->pid = pid;
    return true;
}
ZelBool ZelRtcpRtpfbNackSetBlp(ZelRtcpRtpfbNack *x, ZelUint16 blp)
{
    x->blp = blp;
    return true;
}
void ZelRtcpRtpfbTmmbnConstruct(ZelRtcpRtpfbTmmbn *x, ZelUint32 senderSsrc, ZelUint32 mediaSsrc, ZelUint32 fciWord)
{
    x->type = ZEL_RTCPSUBPACKET_TYPE_RTPFB;
    x->fmt = ZEL_RTCPRTPFB_TYPE_TMMBN;
    x->senderSsrc = senderSsrc;
    x->mediaSsrc = mediaSsrc;
    x->fciWord = fciWord;
}
void ZelRtcpRtpfbAbafbConstruct(ZelRtcpRtpfbAbafb *x, ZelUint32 senderSsrc, ZelUint32 ts, ZelUint32 delay, ZelUint32 rate,
                                ZelUint32 loss, ZelUint32 abaRate)
{
    // Clearing first gives the fields without a parameter their defaults: a media SSRC of 0, no
    // start time and a delay that does not come from the clock.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->type = ZEL_RTCPSUBPACKET_TYPE_RTPFB;
    x->fmt = ZEL_RTCPRTPFB_TYPE_ABAFB;
    x->senderSsrc = senderSsrc;
    x->ts = ts;
    x->delay = delay;
    x->rate = rate;
    x->loss = loss;
    x->abaRate = abaRate;
}
void ZelRtcpRtpfbAbafbConstructWithStartTime(ZelRtcpRtpfbAbafb *x, ZelUint32 senderSsrc, ZelUint32 ts, ZelTime startTime,
                                             ZelUint32 rate, ZelUint32 loss, ZelUint32 abaRate)
{
    // The delay of 0 is only a filler. Once the flag is set, the getter ignores the stored delay
    // and measures from startTime, so the flag and the start time have to be set together and
    // after the construction, which clears both.
    ZelRtcpRtpfbAbafbConstruct(x, senderSsrc, ts, 0, rate, loss, abaRate);
    x->delayStartTime = startTime;
    x->delayFromClock = true;
}
// With a start time the result is worked out anew on each call, so two calls can differ; without
// one it is the stored delay.
ZelUint32 ZelRtcpRtpfbAbafbGetDelay(const ZelRtcpRtpfbAbafb *x) { return x->delayFromClock ? ElapsedMicros(x->delayStartTime) : x->delay; }

void ZelRtcpPsfbAfbAbafbConstruct(ZelRtcpPsfbAfbAbafb *x, ZelUint32 senderSsrc, ZelUint32 ts, ZelUint32 delay, ZelUint32 rate,
                                  ZelUint32 loss, ZelUint32 abaRate, ZelInt32 avgDelayDiff, ZelUint32 avgArrivalDiff)
{
    // The media SSRC and the clock fields have no parameters and stay at zero from this clearing.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
    x->fmt = ZEL_RTCPPSFB_TYPE_AFB;
    x->afbType = ZEL_RTCPPSFBAFB_TYPE_ABAFB;
    x->senderSsrc = senderSsrc;
    x->ts = ts;
    x->delay = delay;
    x->rate = rate;
    x->loss = loss;
    x->abaRate = abaRate;
    x->avgDelayDiff = avgDelayDiff;
    x->avgArrivalDiff = avgArrivalDiff;
}
void ZelRtcpPsfbAfbAbafbConstructWithStartTime(ZelRtcpPsfbAfbAbafb *x, ZelUint32 senderSsrc, ZelUint32 ts, ZelTime startTime,
                                               ZelUint32 rate, ZelUint32 loss, ZelUint32 abaRate, ZelInt32 avgDelayDiff,
                                               ZelUint32 avgArrivalDiff)
{
    // The construction clears the whole record, so the start time and its flag can only be set
    // after it.
    ZelRtcpPsfbAfbAbafbConstruct(x, senderSsrc, ts, 0, rate, loss, abaRate, avgDelayDiff, avgArrivalDiff);
    x->delayStartTime = startTime;
    x->delayFromClock = true;
}
ZelUint32 ZelRtcpPsfbAfbAbafbGetDelay(const ZelRtcpPsfbAfbAbafb *x) { return x->delayFromClock ? ElapsedMicros(x->delayStartTime) : x->delay; }

void ZelRtcpPsfbAfbAlbrConstruct(ZelRtcpPsfbAfbAlbr *x, ZelUint32 senderSsrc, ZelUint32 bitrate)
{
    // The media SSRC is not a parameter of this message and stays 0 unless the caller sets it
    // later.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
    x->fmt = ZEL_RTCPPSFB_TYPE_AFB;
    x->afbType = ZEL_RTCPPSFBAFB_TYPE_ALBR;
    x->senderSsrc = senderSsrc;
    x->bitrate = bitrate;
}
// The sequence number comes before showSender in the parameters, while the wire has them the other
// way round; the writer and reader follow the wire order.
void ZelRtcpPsfbAfbShowAckConstruct(ZelRtcpPsfbAfbShowAck *x, ZelUint32 senderSsrc, ZelUint32 mediaSsrc, ZelUint8 sequenceNumber,
                                    ZelUint32 showSender)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
    x->fmt = ZEL_RTCPPSFB_TYPE_AFB;
    x->afbType = ZEL_RTCPPSFBAFB_TYPE_SHOWACK;
    x->senderSsrc = senderSsrc;
    x->mediaSsrc = mediaSsrc;
    x->sequenceNumber = sequenceNumber;
    x->showSender = showSender;
}
ZelRtcpSubpacket *ZelRtcpPsfbAfbShowConstruct(ZelRtcpSubpacket *x, ZelUint32 senderSsrc, ZelUint32 mediaSsrc,
                                              ZelUint8 sequenceNumber, ZelAllocator *allocator)
{
    ZelRtcpPsfbAfbShow *r = &x->psfb.afb.show;
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
    r->fmt = ZEL_RTCPPSFB_TYPE_AFB;
    r->afbType = ZEL_RTCPPSFBAFB_TYPE_SHOW;
    r->senderSsrc = senderSsrc;
    r->mediaSsrc = mediaSsrc;
    r->sequenceNumber = sequenceNumber;
    // The vector is constructed after the clearing, which would otherwise erase its allocator.
    // From here on the record has to be destroyed through its row.
    ZelVector_ZelRtcpPsfbAfbShowParameterConstruct(&r->parameters, allocator);
    return x;
}
ZelRtcpSubpacket *ZelRtcpPsfbAfbLirConstruct(ZelRtcpSubpacket *x, ZelUint32 senderSsrc, ZelAllocator *allocator)
{
    ZelRtcpPsfbAfbLir *r = &x->psfb.afb.lir;
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->type = ZEL_RTCPSUBPACKET_TYPE_PSFB;
    r->fmt = ZEL_RTCPPSFB_TYPE_AFB;
    r->afbType = ZEL_RTCPPSFBAFB_TYPE_LIR;
    // The media SSRC is left at 0 by the clearing above. The list starts empty, and entries are
    // added through the record's vector.
    r->senderSsrc = senderSsrc;
    ZelVector_ZelRtcpPsfbAfbLirEntryConstruct(&r->entries, allocator);
    return x;
}

ZelRtcpPsfbAfbLirEntry *ZelRtcpPsfbAfbLirEntryConstruct(ZelRtcpPsfbAfbLirEntry *x, ZelUint32 ssrc, ZelUint8 layerIndex,
                                                        ZelUint8 payloadType, const char *data, ZelUint length,
                                                        ZelAllocator *allocator)
{
    x->ssrc = ssrc;
    x->layerIndex = layerIndex;
    x->payloadType = payloadType;
    // The one step that can fail. On null the scalar fields are set but the entry does not count
    // as constructed, and AfbLirMsg::Read does not destroy it.
    return ZelStringConstructCStrLen(&x->data, data, length, allocator) != nullptr ? x : nullptr;
}
ZelRtcpPsfbAfbLirEntry *ZelRtcpPsfbAfbLirEntryConstructCopy(ZelRtcpPsfbAfbLirEntry *x, const ZelRtcpPsfbAfbLirEntry *src)
{
    x->ssrc = src->ssrc;
    x->layerIndex = src->layerIndex;
    x->payloadType = src->payloadType;
    // Serves LirEntryTraits::Copy, which passes a null result on to the vector as a failure.
    return ZelStringConstructCopy(&x->data, &src->data) != nullptr ? x : nullptr;
}
ZelRtcpPsfbAfbLirEntry *ZelRtcpPsfbAfbLirEntryAssign(ZelRtcpPsfbAfbLirEntry *x, const ZelRtcpPsfbAfbLirEntry *src)
{
    // The string is assigned first because it can fail; the entry then keeps its earlier fields
    // and not a mixture of old and new.
    if (ZelStringAssign(&x->data, &src->data) == nullptr) return nullptr;
    x->ssrc = src->ssrc;
    x->layerIndex = src->layerIndex;
    x->payloadType = src->payloadType;
    return x;
}
void ZelRtcpPsfbAfbLirEntryDestruct(ZelRtcpPsfbAfbLirEntry *x) { ZelStringDestruct(&x->data); }

// Gives the Empty step of a message a C function name. It always returns the record it was given,
// as nothing in it reports a failure.
#define ZEL_RTCP_EMPTY_CTOR(Fn, Msg)                                  \
    ZelRtcpSubpacket *Fn(ZelRtcpSubpacket *x, ZelAllocator *allocator) \
    {                                                                 \
        Msg::Empty(x, allocator);                                     \
        return x;                                                     \
    }
ZEL_RTCP_EMPTY_CTOR(ZelRtcpRtpfbTmmbrConstruct, TmmbrMsg)
ZEL_RTCP_EMPTY_CTOR(ZelRtcpPsfbSliConstruct, SliMsg)
ZEL_RTCP_EMPTY_CTOR(ZelRtcpPsfbRpsiConstruct, RpsiMsg)
ZEL_RTCP_EMPTY_CTOR(ZelRtcpPsfbFirConstruct, FirMsg)
ZEL_RTCP_EMPTY_CTOR(ZelRtcpPsfbTstrConstruct, TstrMsg)
ZEL_RTCP_EMPTY_CTOR(ZelRtcpPsfbTstaConstruct, TstaMsg)
ZEL_RTCP_EMPTY_CTOR(ZelRtcpPsfbAfbUnknownConstruct, AfbUnknownMsg)

ZelRtcpSubpacket *ZelRtcpRtpfbUnknownConstruct(ZelRtcpSubpacket *x, ZelUint fmt, ZelAllocator *allocator)
{
    RtpfbUnknownMsg::Empty(x, allocator);
    // Replaces the 0 that Empty has set. The value must be an FMT without a row of its own: with
    // 1, for example, the dispatch would treat this record as a NACK and its string would not be
    // released.
    x->rtpfb.unk.fmt = static_cast<ZelInt>(fmt);
    return x;
}
ZelRtcpSubpacket *ZelRtcpPsfbUnknownConstruct(ZelRtcpSubpacket *x, ZelUint fmt, ZelAllocator *allocator)
{
    PsfbUnknownMsg::Empty(x, allocator);
    // The same rule for payload-specific feedback, where the FMTs 1 to 6 and 15 have rows of their
    // own.
    x->psfb.unk.fmt = static_cast<ZelInt>(fmt);
    return x;
}
ZelRtcpSubpacket *ZelRtcpPsfbPliConstruct(ZelRtcpSubpacket *x, ZelUint32 senderSsrc, ZelUint32 mediaSsrc, ZelAllocator *allocator)
{
    // Empty clears the SSRCs, so they are set after it. The data string stays empty, which makes a
    // written PLI 12 octets long.
    PliMsg::Empty(x, allocator);
    x->psfb.pli.senderSsrc = senderSsrc;
    x->psfb.pli.mediaSsrc = mediaSsrc;
    return x;
}

// Returns a pointer into the union, not a copy, so changes through it alter the record. The kind
// is asserted first because another member would read the same memory as something else. The
// pointer loses its meaning once the record is assigned a different kind or destroyed.
#define ZEL_RTCP_FB_GETTER(Ret, Fn, U, member, kindExpr, K, text) \
    Ret *Fn(U *x)                                                \
    {                                                            \
        ZEL_RTCP_ASSERT((kindExpr) == (K), text);                \
        return &x->member;                                       \
    }
ZEL_RTCP_FB_GETTER(ZelRtcpRtpfbNack, ZelRtcpRtpfbGetNack, ZelRtcpRtpfb, nack, x->unk.fmt, ZEL_RTCPRTPFB_TYPE_NACK, "CheckRtpfbType(pb, ZEL_RTCPRTPFB_TYPE_NACK)")
ZEL_RTCP_FB_GETTER(ZelRtcpRtpfbTmmbr, ZelRtcpRtpfbGetTmmbr, ZelRtcpRtpfb, tmmbr, x->unk.fmt, ZEL_RTCPRTPFB_TYPE_TMMBR, "CheckRtpfbType(pb, ZEL_RTCPRTPFB_TYPE_TMMBR)")
ZEL_RTCP_FB_GETTER(ZelRtcpRtpfbTmmbn, ZelRtcpRtpfbGetTmmbn, ZelRtcpRtpfb, tmmbn, x->unk.fmt, ZEL_RTCPRTPFB_TYPE_TMMBN, "CheckRtpfbType(pb, ZEL_RTCPRTPFB_TYPE_TMMBN)")
ZEL_RTCP_FB_GETTER(ZelRtcpRtpfbAbafb, ZelRtcpRtpfbGetAbafb, ZelRtcpRtpfb, abafb, x->unk.fmt, ZEL_RTCPRTPFB_TYPE_ABAFB, "CheckRtpfbType(pb, ZEL_RTCPRTPFB_TYPE_ABAFB)")
ZEL_RTCP_FB_GETTER(ZelRtcpPsfbPli, ZelRtcpPsfbGetPli, ZelRtcpPsfb, pli, x->unk.fmt, ZEL_RTCPPSFB_TYPE_PLI, "CheckPsfbType(p, ZEL_RTCPPSFB_TYPE_PLI)")
ZEL_RTCP_FB_GETTER(ZelRtcpPsfbSli, ZelRtcpPsfbGetSli, ZelRtcpPsfb, sli, x->unk.fmt, ZEL_RTCPPSFB_TYPE_SLI, "CheckPsfbType(p, ZEL_RTCPPSFB_TYPE_SLI)")
ZEL_RTCP_FB_GETTER(ZelRtcpPsfbRpsi, ZelRtcpPsfbGetRpsi, ZelRtcpPsfb, rpsi, x->unk.fmt, ZEL_RTCPPSFB_TYPE_RPSI, "CheckPsfbType(p, ZEL_RTCPPSFB_TYPE_RPSI)")
ZEL_RTCP_FB_GETTER(ZelRtcpPsfbFir, ZelRtcpPsfbGetFir, ZelRtcpPsfb, fir, x->unk.fmt, ZEL_RTCPPSFB_TYPE_FIR, "CheckPsfbType(p, ZEL_RTCPPSFB_TYPE_FIR)")
ZEL_RTCP_FB_GETTER(ZelRtcpPsfbTstr, ZelRtcpPsfbGetTstr, ZelRtcpPsfb, tstr, x->unk.fmt, ZEL_RTCPPSFB_TYPE_TSTR, "CheckPsfbType(p, ZEL_RTCPPSFB_TYPE_TSTR)")
ZEL_RTCP_FB_GETTER(ZelRtcpPsfbTsta, ZelRtcpPsfbGetTsta, ZelRtcpPsfb, tsta, x->unk.fmt, ZEL_RTCPPSFB_TYPE_TSTA, "CheckPsfbType(p, ZEL_RTCPPSFB_TYPE_TSTA)")
ZEL_RTCP_FB_GETTER(ZelRtcpPsfbAfb, ZelRtcpPsfbGetAfb, ZelRtcpPsfb, afb, x->unk.fmt, ZEL_RTCPPSFB_TYPE_AFB, "CheckPsfbType(p, ZEL_RTCPPSFB_TYPE_AFB)")
ZEL_RTCP_FB_GETTER(ZelRtcpPsfbAfbAbafb, ZelRtcpPsfbAfbGetAbafb, ZelRtcpPsfbAfb, abafb, x->unk.afbType, ZEL_RTCPPSFBAFB_TYPE_ABAFB, "CheckPsfbAfbType(pb, ZEL_RTCPPSFBAFB_TYPE_ABAFB)")
ZEL_RTCP_FB_GETTER(ZelRtcpPsfbAfbAlbr, ZelRtcpPsfbAfbGetAlbr, ZelRtcpPsfbAfb, albr, x->unk.afbType, ZEL_RTCPPSFBAFB_TYPE_ALBR, "CheckPsfbAfbType(pb, ZEL_RTCPPSFBAFB_TYPE_ALBR)")
ZEL_RTCP_FB_GETTER(ZelRtcpPsfbAfbShow, ZelRtcpPsfbAfbGetShow, ZelRtcpPsfbAfb, show, x->unk.afbType, ZEL_RTCPPSFBAFB_TYPE_SHOW, "CheckPsfbAfbType(pb, ZEL_RTCPPSFBAFB_TYPE_SHOW)")
ZEL_RTCP_FB_GETTER(ZelRtcpPsfbAfbShowAck, ZelRtcpPsfbAfbGetShowAck, ZelRtcpPsfbAfb, showAck, x->unk.afbType, ZEL_RTCPPSFBAFB_TYPE_SHOWACK, "CheckPsfbAfbType(pb, ZEL_RTCPPSFBAFB_TYPE_SHOWACK)")
ZEL_RTCP_FB_GETTER(ZelRtcpPsfbAfbLir, ZelRtcpPsfbAfbGetLir, ZelRtcpPsfbAfb, lir, x->unk.afbType, ZEL_RTCPPSFBAFB_TYPE_LIR, "CheckPsfbAfbType(pb, ZEL_RTCPPSFBAFB_TYPE_LIR)")

ZelRtcpRtpfbUnknown *ZelRtcpRtpfbGetUnknown(ZelRtcpRtpfb *x)
{
    // Asks for any unknown FMT and not for the value 0, since a record read from the wire stores
    // the FMT it arrived with.
    ZEL_RTCP_ASSERT(ZelRtcpRtpfbFeedbackMessageIsUnknown(static_cast<ZelUint>(x->unk.fmt)), "CheckUnkRtpfbType(p, ZEL_RTCPRTPFB_TYPE_Unknown)");
    return &x->unk;
}
ZelRtcpPsfbUnknown *ZelRtcpPsfbGetUnknown(ZelRtcpPsfb *x)
{
    ZEL_RTCP_ASSERT(ZelRtcpPsfbFeedbackMessageIsUnknown(static_cast<ZelUint>(x->unk.fmt)), "CheckUnkPsfbType(o, ZEL_RTCPPSFB_TYPE_Unknown)");
    return &x->unk;
}
ZelRtcpPsfbAfbUnknown *ZelRtcpPsfbAfbGetUnknown(ZelRtcpPsfbAfb *x)
{
    // Equality is enough here, because an unknown AFB record does not store its wire kind in
    // afbType.
    ZEL_RTCP_ASSERT(x->unk.afbType == ZEL_RTCPPSFBAFB_TYPE_Unknown, "CheckPsfbAfbType(pb, ZEL_RTCPPSFBAFB_TYPE_Unknown)");
    return &x->unk;
}

} // extern "C"
