/*
 * Classifies H.264 and SVC RTP payloads by their first bytes, and reads and writes the SVC NAL
 * header, PACSI units, STAP-A packets and FU-A fragments. Parsing goes through a small bit reader
 * that is built from a data buffer, checked for remaining bits and then written back as the
 * buffer's bit position. Units found in a packet become fragments over the same storage, so
 * walking a packet copies no payload bytes. The layer query and the intra test first classify the
 * payload, then either look at it directly, step through the STAP-A units or rebuild the NAL
 * header of an FU-A. The log categories must be registered by the module's initialization, whose
 * counter is shared with the matching uninitialize call.
 */
#include "Video/H264/Payload/ZelH264Rtp.h"

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Video/Payload/ZelVideoPacketTracker.h"

namespace {

constexpr const char *kFile = "Video/H264/Payload/ZelH264Rtp";

// Declared ahead of their bodies because the table below takes their addresses.
ZelBool RegisterPayloadCategory_(void);
ZelBool RegisterTrackerCategory_(void);

// Pairs of set-up and undo functions. The two registrations have no undo step, hence nullptr. They
// are listed after Utils, Os and the video payload module.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoPayloadInitialize, ZelVideoPayloadUninitialize},
    {RegisterPayloadCategory_, nullptr},
    {RegisterTrackerCategory_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
// Shared by initialize and uninitialize, which both hand its address to the init table functions,
// so calls to the two must be paired.
ZelInt gInitCount = 0;

ZelBool RegisterPayloadCategory_(void)
{
    return ZelLogRegisterCategoryInto(&zelH264PayloadLogCategory, "ZelH264Payload", "H.264 Payload Formatting");
}

ZelBool RegisterTrackerCategory_(void)
{
    return ZelLogRegisterCategoryInto(&zelH264SvcPacketTrackerLogCategory, "ZelH264SvcPacketTracker",
                    "State of received and non-received packets in an H.264 SVC RTP stream");
}

// A read position over the bytes of a buffer: never beyond its length.
struct Reader {
    const ZelUint8 *data;
    ZelUint length;
    // Counted from the most significant bit of data[0]: position 10 is the third highest bit of
    // data[1].
    ZelUint bitPos;

    ZelUint Remaining() const
    {
        ZelUint64 bits = 8 * (ZelUint64)length;
        // A position at or past the end gives 0; a plain subtraction would wrap to a huge count
        // there and let reads through.
        return bits > bitPos ? (ZelUint)(bits - bitPos) : 0;
    }
    // n (1 to 32) bits that the caller has checked are there.
    ZelUint Bits(ZelUint n)
    {
        ZelUint v = 0;
        while (n > 0) {
            ZelUint bit = bitPos & 7u;
            ZelUint take = 8 - bit < n ? 8 - bit : n;
            ZelUint byte = data[bitPos >> 3];
            v = (v << take) | ((byte >> (8 - bit - take)) & ((1u << take) - 1u));
            bitPos += take;
            n -= take;
        }
        return v;
    }
};

// Null data is given length 0, so Remaining() reports 0 and the callers' checks stop before any
// dereference.
Reader ReaderOf(const ZelDataBuffer *b) { return Reader{b->data, b->data != nullptr ? b->length : 0, b->bitPos}; }

ZelUint8 TypeOf(ZelUint8 byte) { return byte & 0x1Fu; }

// 0 to 63: the NAL unit type, or 32 + subtype for the extended type 31.
ZelUint EffectiveType(const ZelDataBuffer *payload)
{
    // 0 doubles as the answer for an empty payload and for a type 31 payload without its second
    // byte; ZelH264RtpPacketGetType turns it into Unknown.
    if (payload->data == nullptr || payload->length == 0) return 0;
    ZelUint t = TypeOf(payload->data[0]);
    if (t != 31) return t;
    if (payload->length < 2) return 0;
    // The subtype is the top five bits of the second byte. With 0x10 there, 0x10 >> 3 = 2, and the
    // result is 34, the NI-MTAP value.
    return 32 + (payload->data[1] >> 3);
}

// The types whose NAL header continues with three SVC extension bytes: prefix unit 14, coded slice
// extension 20 and PACSI 30.
ZelBool IsSvcType(ZelUint type) { return type == 14 || type == 20 || type == 30; }
// IDR slice 5, sequence and picture parameter sets 7 and 8, and the parameter set types 13 and 15.
// These count as intra by type alone, without reading a second byte.
ZelBool IsParameterSetOrIdr(ZelUint type) { return type == 5 || type == 7 || type == 8 || type == 13 || type == 15; }

// A fragment of b: count bytes from byte offset, sharing the storage, bit position 0.
void PointAt(ZelDataBuffer *out, const ZelDataBuffer *b, ZelUint offset, ZelUint count)
{
    ZelDataBufferDestruct(out);
    ZelDataBufferConstructCopy(out, b);
    out->data = b->data + offset;
    out->length = count;
}

// The rule of the intra test on the first bytes of one NAL unit.
ZelBool NalIsIntra(const ZelUint8 *nal, ZelUint length)
{
    if (length == 0) return false;
    ZelUint t = TypeOf(nal[0]);
    if (IsParameterSetOrIdr(t)) return true;
    // 0x40 of the second byte is idr_flag, the same bit that ZelH264SvcRtpReadNalHeader_ takes
    // from bit 22 of its 32-bit word. A one-byte SVC unit counts as not intra.
    return IsSvcType(t) && length >= 2 && (nal[1] & 0x40u) != 0;
}

// Fills header from the first four bytes of a unit. False for types without the SVC extension,
// where those bytes would be slice or parameter data, and for units too short to hold it.
ZelBool LayerOfNal(const ZelDataBuffer *nal, ZelH264SvcNalHeader *header)
{
    if (nal->data == nullptr || nal->length < 4 || !IsSvcType(TypeOf(nal->data[0]))) return false;
    return ZelH264SvcRtpPacketGetNalHeader(header, nal) != nullptr;
}

// Lets callers pass null for the identifiers they do not want.
void Store(ZelUint8 *out, ZelUint8 value)
{
    if (out != nullptr) *out = value;
}

} // namespace

extern "C" {

// Stays at -1 until the registration step, which hands its address to the log module.
ZelInt zelH264PayloadLogCategory = -1;
ZelInt zelH264SvcPacketTrackerLogCategory = -1;

ZelBool ZelH264PayloadInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelH264PayloadUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

ZelH264PacketType ZelH264RtpPacketGetType(const ZelDataBuffer *payload)
{
    ZelUint t = EffectiveType(payload);
    // 0 covers reserved type 0 as well as the short payloads; anything above 34 is an extended
    // subtype without an enumerator.
    if (t == 0 || t > 34) return ZEL_H264PACKETTYPE_Unknown;
    // Type 20 sits outside the range 1 to 5 but carries slice data. Prefix unit 14 falls through
    // to the non-VCL group.
    if (t <= 5 || t == 20) return ZEL_H264PACKETTYPE_SingleVclNalUnit;
    if (t <= 23) return ZEL_H264PACKETTYPE_SingleNonVclNalUnit;
    // Subtype 0 of the extended type arrives here as 32. What is left, 24 to 30 and 33 to 34,
    // equals the enumerator values, so the number is returned as it is.
    if (t == 31 || t == 32) return ZEL_H264PACKETTYPE_Unknown;
    return t;
}

const char *ZelH264PacketTypeGetString(ZelH264PacketType type)
{
    switch (type) {
    case ZEL_H264PACKETTYPE_SingleVclNalUnit: return "single VCL NAL unit";
    case ZEL_H264PACKETTYPE_SingleNonVclNalUnit: return "single non-VCL NAL unit";
    case ZEL_H264PACKETTYPE_StapA: return "STAP-A";
    case ZEL_H264PACKETTYPE_StapB: return "STAP-B";
    case ZEL_H264PACKETTYPE_Mtap16: return "MTAP16";
    case ZEL_H264PACKETTYPE_Mtap24: return "MTAP24";
    case ZEL_H264PACKETTYPE_FuA: return "FU-A";
    case ZEL_H264PACKETTYPE_FuB: return "FU-B";
    case ZEL_H264PACKETTYPE_Pacsi: return "PACSI";
    case ZEL_H264PACKETTYPE_EmptyNalUnit: return "empty NAL unit";
    case ZEL_H264PACKETTYPE_NiMtap: return "NI-MTAP";
    default: return "unknown H.264 packet type";
    }
}

/* ---------------------------------------------------------------- SVC header and PACSI */

ZelH264SvcNalHeader *ZelH264SvcNalHeaderAssign(ZelH264SvcNalHeader *x, const ZelH264SvcNalHeader *o)
{
    *x = *o;
    return x;
}

// Takes all 32 bits in one word and cuts the fields out of it. The bytes 74 C0 10 47 give
// nal_ref_idc 3, type 20, idr_flag 1, priority 0, dependency 1, quality 0, temporal 2 and
// output_flag 1.
ZelH264SvcNalHeader *ZelH264SvcRtpReadNalHeader_(ZelH264SvcNalHeader *h, ZelDataBuffer *reader)
{
    Reader r = ReaderOf(reader);
    if (r.Remaining() < 32) return nullptr;
    ZelUint w = r.Bits(32);
    // The position moves before the fixed bits are tested, so a header rejected for its contents
    // is already consumed, while one that is too short leaves the reader where it was.
    reader->bitPos = r.bitPos;
    // h is written only after this test; a failed read leaves the caller's header unchanged.
    if (((w >> 23) & 1u) == 0 || (w & 3u) != 3) return nullptr;
    h->forbidden_zero_bit = (ZelUint8)(w >> 31);
    h->nal_ref_idc = (ZelUint8)((w >> 29) & 3u);
    h->nal_unit_type = (ZelUint8)((w >> 24) & 0x1Fu);
    h->idr_flag = (ZelUint8)((w >> 22) & 1u);
    h->priority_id = (ZelUint8)((w >> 16) & 0x3Fu);
    h->no_inter_layer_pred_flag = (ZelUint8)((w >> 15) & 1u);
    h->dependency_id = (ZelUint8)((w >> 12) & 7u);
    h->quality_id = (ZelUint8)((w >> 8) & 0xFu);
    h->temporal_id = (ZelUint8)((w >> 5) & 7u);
    h->use_ref_base_pic_flag = (ZelUint8)((w >> 4) & 1u);
    h->discardable_flag = (ZelUint8)((w >> 3) & 1u);
    h->output_flag = (ZelUint8)((w >> 2) & 1u);
    return h;
}

ZelH264SvcNalHeader *ZelH264SvcRtpPacketGetNalHeader(ZelH264SvcNalHeader *header, const ZelDataBuffer *buffer)
{
    ZelDataBuffer reader = *buffer; // a private position over the same bytes; no reference taken
    reader.bitPos = 0;
    return ZelH264SvcRtpReadNalHeader_(header, &reader);
}

ZelH264SvcPacsi *ZelH264SvcPacsiConstruct(ZelH264SvcPacsi *pacsi, ZelAllocator *allocator)
{
    // Clears the whole struct, vector included, so it has to come before the vector is
    // constructed. A pacsi that already holds units must be destructed first, or their references
    // are lost.
    memset(pacsi, 0, sizeof *pacsi);
    pacsi->header.nal_unit_type = 30;
    ZelVector_ZelDataBufferConstruct(&pacsi->nalUnits, allocator);
    return pacsi;
}

void ZelH264SvcPacsiDestruct(ZelH264SvcPacsi *pacsi) { ZelVector_ZelDataBufferDestruct(&pacsi->nalUnits); }

// Length depends on the flags: 4 header bytes and 1 flag byte, 3 more when Y is set and 2 more
// when T is set, so 5 to 10 bytes. On failure after the NAL header the reader stands behind those
// 4 bytes, and pacsi may be partly overwritten.
ZelH264SvcPacsi *ZelH264SvcRtpReadPacsiHeader_(ZelH264SvcPacsi *pacsi, ZelDataBuffer *reader)
{
    if (ZelH264SvcRtpReadNalHeader_(&pacsi->header, reader) == nullptr) return nullptr;
    Reader r = ReaderOf(reader);
    if (r.Remaining() < 8) return nullptr;
    ZelUint flags = r.Bits(8);
    pacsi->X = (ZelUint8)((flags >> 7) & 1u);
    pacsi->Y = (ZelUint8)((flags >> 6) & 1u);
    // Kept local because the struct has no field for it; it just decides whether two more bytes
    // are skipped.
    ZelUint T = (flags >> 5) & 1u;
    pacsi->A = (ZelUint8)((flags >> 4) & 1u);
    pacsi->P = (ZelUint8)((flags >> 3) & 1u);
    pacsi->C = (ZelUint8)((flags >> 2) & 1u);
    pacsi->S = (ZelUint8)((flags >> 1) & 1u);
    pacsi->E = (ZelUint8)(flags & 1u);
    // Reset first so that a reused struct does not show the indices of an earlier packet when Y is
    // 0.
    pacsi->TL0PICIDX = 0;
    pacsi->IDRPICID = 0;
    if (pacsi->Y) {
        if (r.Remaining() < 24) return nullptr;
        pacsi->TL0PICIDX = (ZelUint8)r.Bits(8);
        pacsi->IDRPICID = (ZelUint16)r.Bits(16);
    }
    if (T) {
        if (r.Remaining() < 16) return nullptr;
        r.Bits(16); // DONC: decoding order is not kept
    }
    // Written back once, at the end, because r is a separate position from the reader's.
    reader->bitPos = r.bitPos;
    return pacsi;
}

ZelH264SvcPacsi *ZelH264SvcRtpReadPacsi_(ZelH264SvcPacsi *pacsi, ZelDataBuffer *reader, ZelAllocator *allocator)
{
    // Rebuilding the vector, rather than clearing it, is what moves it to the given allocator.
    // pacsi must therefore be constructed before the call.
    ZelVector_ZelDataBufferDestruct(&pacsi->nalUnits);
    ZelVector_ZelDataBufferConstruct(&pacsi->nalUnits, allocator);
    ZelBool ok = ZelH264SvcRtpReadPacsiHeader_(pacsi, reader) != nullptr;
    ZelDataBuffer nal;
    // An empty but constructed buffer, because PointAt releases its target before each use.
    ZelDataBufferConstruct(&nal, 0, allocator);
    while (ok) {
        // Built anew in each pass from the position stored at the end of the previous one.
        Reader r = ReaderOf(reader);
        if (r.Remaining() < 16) {
            ok = r.Remaining() == 0; // a single trailing byte is a broken unit
            break;
        }
        ZelUint n = r.Bits(16);
        // n counts bytes, so it is compared with the remaining whole bytes: a size of 3 with 2
        // bytes left fails. The alignment test is needed because a fragment can start only at a
        // whole byte.
        if (n == 0 || (r.bitPos & 7u) != 0 || r.Remaining() / 8 < n) {
            ok = false;
            break;
        }
        PointAt(&nal, reader, r.bitPos / 8, n);
        if (!ZelVector_ZelDataBufferPushBack(&pacsi->nalUnits, &nal)) ok = false;
        reader->bitPos = r.bitPos + 8 * n;
    }
    ZelDataBufferDestruct(&nal);
    if (!ok) {
        // Units gathered before the broken one are dropped too, so callers never see part of a
        // packet.
        ZelVector_ZelDataBufferClear(&pacsi->nalUnits);
        return nullptr;
    }
    return pacsi;
}

ZelH264SvcPacsi *ZelH264SvcRtpPacketParsePacsi(ZelH264SvcPacsi *pacsi, const ZelDataBuffer *buffer, ZelAllocator *allocator)
{
    // A plain struct copy that is never destructed: it borrows the caller's reference and keeps
    // the caller's bit position unmoved.
    ZelDataBuffer reader = *buffer;
    reader.bitPos = 0;
    return ZelH264SvcRtpReadPacsi_(pacsi, &reader, allocator);
}

ZelBool ZelH264SvcRtpWriteNalHeader_(const ZelH264SvcNalHeader *h, ZelDataBuffer *buffer, ZelAllocator *allocator)
{
    // Four bytes of header plus one, because a start inside a byte spreads 32 bits over five
    // bytes.
    ZelSizeT need = buffer->bitPos / 8 + 5;
    // Never asks for less than the buffer already holds, which matters when writing at a position
    // before its end.
    if (need < buffer->length) need = buffer->length;
    if (!ZelDataBufferReserveExclusive(buffer, need, allocator)) return false;
    // Each field is masked to its width so that an oversized value cannot spill into its
    // neighbour. Bit 23 and the two lowest bits are always set, since ZelH264SvcRtpReadNalHeader_
    // rejects a header without them.
    ZelUint w = (ZelUint)(h->forbidden_zero_bit & 1u) << 31 | (ZelUint)(h->nal_ref_idc & 3u) << 29 |
                (ZelUint)(h->nal_unit_type & 0x1Fu) << 24 | 1u << 23 | (ZelUint)(h->idr_flag & 1u) << 22 |
                (ZelUint)(h->priority_id & 0x3Fu) << 16 | (ZelUint)(h->no_inter_layer_pred_flag & 1u) << 15 |
                (ZelUint)(h->dependency_id & 7u) << 12 | (ZelUint)(h->quality_id & 0xFu) << 8 |
                (ZelUint)(h->temporal_id & 7u) << 5 | (ZelUint)(h->use_ref_base_pic_flag & 1u) << 4 |
                (ZelUint)(h->discardable_flag & 1u) << 3 | (ZelUint)(h->output_flag & 1u) << 2 | 3u;
    ZelDataBufferWriteBits32(buffer, w, 32);
    return true;
}

ZelBool ZelH264SvcRtpWritePacsiHeader_(const ZelH264SvcPacsi *pacsi, ZelDataBuffer *buffer, ZelAllocator *allocator)
{
    // The longest form written: 4 header bytes, 1 flag byte, 3 index bytes, and 1 for a start
    // inside a byte.
    ZelSizeT need = buffer->bitPos / 8 + 9;
    if (need < buffer->length) need = buffer->length;
    if (!ZelDataBufferReserveExclusive(buffer, need, allocator)) return false;
    if (!ZelH264SvcRtpWriteNalHeader_(&pacsi->header, buffer, allocator)) return false;
    // Bit 5, the T flag, stays 0 because no DONC follows. The reader would otherwise skip two
    // bytes of the first unit's size.
    ZelUint8 flags = (ZelUint8)((pacsi->X & 1u) << 7 | (pacsi->Y & 1u) << 6 | (pacsi->A & 1u) << 4 |
                                (pacsi->P & 1u) << 3 | (pacsi->C & 1u) << 2 | (pacsi->S & 1u) << 1 | (pacsi->E & 1u));
    ZelDataBufferWriteBits8(buffer, flags, 8);
    if (pacsi->Y) {
        ZelDataBufferWriteBits8(buffer, pacsi->TL0PICIDX, 8);
        ZelDataBufferWriteBits16(buffer, pacsi->IDRPICID, 16);
    }
    return true;
}

ZelBool ZelH264SvcRtpPacketBuildPacsi(const ZelH264SvcPacsi *pacsi, ZelDataBuffer *buffer, ZelAllocator *allocator)
{
    // Adds up the exact unit size before writing. With Y set and units of 10 and 20 bytes it is 8
    // + 12 + 22 = 42, and the reservation from position 0 is 43 with the spare byte.
    ZelSizeT size = pacsi->Y ? 8 : 5;
    for (const ZelDataBuffer *n = pacsi->nalUnits.begin; n != pacsi->nalUnits.end; ++n) size += 2 + n->length;
    ZelSizeT need = (buffer->bitPos + 7) / 8 + size + 1;
    if (need < buffer->length) need = buffer->length;
    if (!ZelDataBufferReserveExclusive(buffer, need, allocator)) return false;
    if (!ZelH264SvcRtpWritePacsiHeader_(pacsi, buffer, allocator)) return false;
    for (const ZelDataBuffer *n = pacsi->nalUnits.begin; n != pacsi->nalUnits.end; ++n) {
        ZelDataBufferWriteBits16(buffer, (ZelUint16)n->length, 16);
        ZelDataBufferWriteBytes(buffer, n->data, n->length);
    }
    return true;
}

ZelBool ZelH264SvcRtpPacketGetLayerInfo(const ZelDataBuffer *payload, ZelUint8 *temporalId, ZelUint8 *dependencyId,
                                        ZelUint8 *qualityId)
{
    ZelH264SvcNalHeader h;
    ZelH264PacketType type = ZelH264RtpPacketGetType(payload);
    switch (type) {
    case ZEL_H264PACKETTYPE_SingleVclNalUnit:
        // An ordinary slice of type 1 to 5 ends here with false: of the single VCL types, 20 alone
        // has the extension. The out values are left untouched then.
        if (payload->length <= 3 || !LayerOfNal(payload, &h)) return false;
        Store(temporalId, h.temporal_id);
        Store(dependencyId, h.dependency_id);
        Store(qualityId, h.quality_id);
        return true;
    case ZEL_H264PACKETTYPE_SingleNonVclNalUnit: return false;
    case ZEL_H264PACKETTYPE_StapA: {
        // 255 lies above anything the 3-bit and 4-bit fields can hold, so the first unit with a
        // layer replaces it. It is also what the caller receives when no unit has one.
        ZelUint8 t = 255, d = 255, q = 255;
        ZelBool found = false, error = false, first = true;
        ZelDataBuffer reader = *payload;
        reader.bitPos = 0;
        ZelDataBuffer nal;
        ZelDataBufferConstruct(&nal, 0, nullptr);
        while (ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error)) {
            if (LayerOfNal(&nal, &h)) {
                // Each identifier has its own minimum, so the three may come from different units:
                // (T2, D0, Q1) and (T0, D1, Q0) give 0, 0, 0.
                t = h.temporal_id < t ? h.temporal_id : t;
                d = h.dependency_id < d ? h.dependency_id : d;
                q = h.quality_id < q ? h.quality_id : q;
                found = true;
                // first is true for the opening unit alone, so a type 30 unit further on is merged
                // like the others.
                if (first && h.nal_unit_type == 30) break; // the PACSI speaks for the whole packet
            }
            first = false;
        }
        ZelDataBufferDestruct(&nal);
        // Stored before the error check, so the out values are overwritten even when the result is
        // false.
        Store(temporalId, t);
        Store(dependencyId, d);
        Store(qualityId, q);
        if (error) {
            ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Error parsing STAP-A");
            return false;
        }
        return found;
    }
    case ZEL_H264PACKETTYPE_FuA: {
        ZelDataBuffer fragment;
        ZelDataBufferConstruct(&fragment, 0, nullptr);
        ZelBool start = false, end = false;
        ZelUint8 nalHeader = 0;
        if (!ZelH264RtpPacketParseFuA(payload, &fragment, &start, &end, &nalHeader)) {
            ZelDataBufferDestruct(&fragment);
            ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Error parsing FU-A");
            return false;
        }
        ZelBool found = false;
        // Only the first fragment carries the three extension bytes at its front; in later ones
        // the same positions hold slice data, so they report no layer.
        if (start && fragment.length >= 3) {
            ZelDataBuffer head;
            // The four header bytes are not contiguous in the packet, as the FU bytes replace the
            // original first byte, so they are assembled in a small buffer of their own.
            // payload->impl can be dereferenced because ZelH264RtpPacketParseFuA has refused a
            // null one.
            if (ZelDataBufferConstruct(&head, 4, payload->impl->allocator) == nullptr) {
                ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Error constructing buffer fragment for FU-A NAL unit");
            } else {
                ZelUint8 bytes[4] = {nalHeader, fragment.data[0], fragment.data[1], fragment.data[2]};
                ZelDataBufferWriteBytes(&head, bytes, 4);
                if (LayerOfNal(&head, &h)) {
                    Store(temporalId, h.temporal_id);
                    Store(dependencyId, h.dependency_id);
                    Store(qualityId, h.quality_id);
                    found = true;
                }
                ZelDataBufferDestruct(&head);
            }
        }
        ZelDataBufferDestruct(&fragment);
        return found;
    }
    default:
        // Also reached by an empty payload, which classifies as Unknown, and by a PACSI that is
        // not inside a STAP-A.
        ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Unsupported NAL unit type %d", (int)type);
        return false;
    }
}

/* ---------------------------------------------------------------- STAP-A and FU-A */

ZelBool ZelH264RtpPacketBuildStapA(const ZelVector_ZelDataBuffer *nalUnits, ZelDataBuffer *out, ZelAllocator *allocator)
{
    ZelUint8 f = 0, nri = 0;
    ZelSizeT size = 1;
    int i = 0;
    for (const ZelDataBuffer *n = nalUnits->begin; n != nalUnits->end; ++n, ++i) {
        // The upper bound is what the 16-bit size field can express; the lower one lets data[0] be
        // read below.
        if (n->length < 1 || n->length > 65535) {
            ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Bad NAL length %lu for NAL %d", (unsigned long)n->length, i);
            return false;
        }
        ZelH264PacketType type = ZelH264RtpPacketGetType(n);
        if (type != ZEL_H264PACKETTYPE_SingleVclNalUnit && type != ZEL_H264PACKETTYPE_SingleNonVclNalUnit &&
            !(type == ZEL_H264PACKETTYPE_Pacsi && i == 0)) {
            ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Bad NAL type %d (%d) for NAL unit %lu of STAP", (int)type,
                          (int)TypeOf(n->data[0]), (unsigned long)i);
            return false;
        }
        f |= (ZelUint8)(n->data[0] & 0x80u);
        ZelUint8 r = (ZelUint8)(n->data[0] & 0x60u);
        // NRI is compared in place, without shifting. Units starting with 0x67 and 0x41 have 0x60
        // and 0x40, so the packet header becomes 0x60 | 24 = 0x78.
        nri = r > nri ? r : nri;
        size += 2 + n->length;
    }
    if (!ZelDataBufferEnsureExclusiveCapacity(out, size, allocator)) return false;
    out->bitPos = 0;
    out->length = 0;
    ZelDataBufferWriteBits8(out, (ZelUint8)(f | nri | 24u), 8);
    for (const ZelDataBuffer *n = nalUnits->begin; n != nalUnits->end; ++n) {
        ZelDataBufferWriteBits16(out, (ZelUint16)n->length, 16);
        ZelDataBufferWriteBytes(out, n->data, n->length);
    }
    return true;
}

// The reader's bit position is the whole state between calls. For an 8-byte packet with one 5-byte
// unit it goes from 0 to 8 past the header, 24 past the size and 64 past the unit; the next call
// finds nothing left and returns false with no error.
ZelBool ZelH264RtpPacketGetNextNalFromStapA(ZelDataBuffer *reader, ZelDataBuffer *nal, ZelBool *error)
{
    Reader r = ReaderOf(reader);
    // Position 0 marks the first call, when the packet's own header byte is checked and stepped
    // over.
    if (r.bitPos == 0) {
        if (r.Remaining() < 8) {
            *error = true;
            return false;
        }
        if (TypeOf((ZelUint8)r.Bits(8)) != 24) {
            *error = true;
            return false;
        }
    }
    ZelUint remaining = r.Remaining();
    if (remaining < 16) {
        *error = remaining != 0;
        reader->bitPos = r.bitPos;
        return false;
    }
    ZelUint n = r.Bits(16);
    reader->bitPos = r.bitPos;
    if (n == 0) {
        ZEL_LOG_DEBUG(zelH264PayloadLogCategory, kFile, "NAL is zero length");
        *error = true;
        return false;
    }
    if (r.Remaining() / 8 < n) {
        ZEL_LOG_DEBUG(zelH264PayloadLogCategory, kFile, "nal length too big for packet: nalLen %lu > remainingBytes %lu",
                      (unsigned long)n, (unsigned long)(r.Remaining() / 8));
        *error = true;
        return false;
    }
    // Can occur only when the caller supplied a position inside a byte, since each step here moves
    // by whole bytes.
    if ((r.bitPos & 7u) != 0) {
        ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Unable to construct databuffer for individual NAL");
        *error = true;
        return false;
    }
    // Drops the reference to the previous unit, so a caller that wants to keep that unit must have
    // taken its own before calling again.
    PointAt(nal, reader, r.bitPos / 8, n);
    reader->bitPos = r.bitPos + 8 * n;
    *error = false;
    return true;
}

ZelBool ZelH264RtpPacketParseStapA(const ZelDataBuffer *payload, ZelVector_ZelDataBuffer *nalUnits)
{
    ZelVector_ZelDataBufferClear(nalUnits);
    if (payload->data == nullptr || payload->length == 0) {
        ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Packet is zero length");
        return false;
    }
    if (TypeOf(payload->data[0]) != 24) {
        ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Packet is not a STAP-A");
        return false;
    }
    ZelDataBuffer reader = *payload;
    reader.bitPos = 0;
    ZelDataBuffer nal;
    ZelDataBufferConstruct(&nal, 0, nullptr);
    ZelBool error = false;
    while (ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error)) {
        if (!ZelVector_ZelDataBufferPushBack(nalUnits, &nal)) {
            ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Unable to append NAL to NAL vector");
            // Sets the flag by hand, as the iterator reported success for this unit, so that the
            // shared failure path below empties the vector.
            error = true;
            break;
        }
    }
    ZelDataBufferDestruct(&nal);
    if (error) {
        // The count logged is the number of units stored so far, so it has to be read before the
        // vector is cleared.
        ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Error parsing STAP-A NAL %lu",
                      (unsigned long)(nalUnits->end - nalUnits->begin));
        ZelVector_ZelDataBufferClear(nalUnits);
        return false;
    }
    return true;
}

ZelBool ZelH264RtpPacketParseFuA(const ZelDataBuffer *payload, ZelDataBuffer *fragment, ZelBool *start, ZelBool *end,
                                 ZelUint8 *nalHeader)
{
    // Both the indicator and the FU header must be present. Exactly two bytes is accepted and
    // gives an empty fragment, so callers check fragment->length before reading it.
    if (payload->data == nullptr || payload->length <= 1) {
        ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Packet is too short for a FU-A");
        return false;
    }
    if (TypeOf(payload->data[0]) != 28) {
        ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Packet is not a FU-A");
        return false;
    }
    // The length must fit the storage behind the payload before a fragment is made over it. Up to
    // here no out value has been written.
    if (payload->impl == nullptr || payload->length > ZelDataBufferGetCapacity(payload)) return false;
    PointAt(fragment, payload, 2, payload->length - 2);
    // Indicator 0x7C with FU header 0x85 gives start true, end false and the NAL header 0x60 |
    // 0x05 = 0x65, an IDR slice.
    ZelUint8 indicator = payload->data[0], header = payload->data[1];
    *start = (header & 0x80u) != 0;
    *end = (header & 0x40u) != 0;
    *nalHeader = (ZelUint8)((indicator & 0xE0u) | (header & 0x1Fu));
    return true;
}

ZelBool ZelH264RtpPacketContainsIntraOrParameterSet(const ZelDataBuffer *payload)
{
    ZelH264PacketType type = ZelH264RtpPacketGetType(payload);
    switch (type) {
    case ZEL_H264PACKETTYPE_SingleVclNalUnit:
    case ZEL_H264PACKETTYPE_SingleNonVclNalUnit: return NalIsIntra(payload->data, payload->length);
    case ZEL_H264PACKETTYPE_StapA: {
        ZelDataBuffer reader = *payload;
        reader.bitPos = 0;
        ZelDataBuffer nal;
        ZelDataBufferConstruct(&nal, 0, nullptr);
        ZelBool error = false, intra = false;
        while (!intra && ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error)) intra = NalIsIntra(nal.data, nal.length);
        ZelDataBufferDestruct(&nal);
        if (intra) return true;
        if (error) ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Error parsing STAP-A");
        return false;
    }
    case ZEL_H264PACKETTYPE_FuA: {
        ZelDataBuffer fragment;
        ZelDataBufferConstruct(&fragment, 0, nullptr);
        ZelBool start = false, end = false;
        ZelUint8 nalHeader = 0;
        if (!ZelH264RtpPacketParseFuA(payload, &fragment, &start, &end, &nalHeader)) {
            ZelDataBufferDestruct(&fragment);
            ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Error parsing FU-A");
            return false;
        }
        ZelUint t = TypeOf(nalHeader);
        // The FU header repeats the type in every fragment, so middle and last fragments of an IDR
        // slice count as well. For SVC types the answer lies in idr_flag, which is in the first
        // byte after the FU header of the start fragment, so later fragments give false.
        ZelBool intra = IsParameterSetOrIdr(t) ||
                        (IsSvcType(t) && start && fragment.length >= 1 && (fragment.data[0] & 0x40u) != 0);
        ZelDataBufferDestruct(&fragment);
        return intra;
    }
    default:
        ZEL_LOG_ERROR(zelH264PayloadLogCategory, kFile, "Unsupported NAL unit type %d", (int)type);
        return false;
    }
}

} // extern "C"
