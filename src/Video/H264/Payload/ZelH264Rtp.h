// The H.264 and SVC RTP payload format: what a payload is (single NAL unit, STAP-A, FU-A,
// PACSI and the extended types), the SVC NAL unit header, the PACSI unit, building and
// splitting STAP-A, splitting FU-A, the layer identifiers and the intra test of a payload.
//
// Everything works on ZelDataBuffer values: NAL units taken out of a packet are fragments
// sharing the packet's storage (bit position 0), nothing is copied. Readers look only at the
// bytes within a buffer's length; a reader's bit position is the only thing they move. Writers
// reserve their room first, so a write never runs past a buffer.
#ifndef ZEL_VIDEO_H264_PAYLOAD_RTP_H
#define ZEL_VIDEO_H264_PAYLOAD_RTP_H

#include "Os/ZelAllocator.h"
#include "Os/ZelDataBuffer.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelUint32 ZelH264PacketType;
enum {
    ZEL_H264PACKETTYPE_Unknown = 0,
    ZEL_H264PACKETTYPE_SingleVclNalUnit = 1,
    ZEL_H264PACKETTYPE_SingleNonVclNalUnit = 2,
    ZEL_H264PACKETTYPE_StapA = 24,
    ZEL_H264PACKETTYPE_StapB = 25,
    ZEL_H264PACKETTYPE_Mtap16 = 26,
    ZEL_H264PACKETTYPE_Mtap24 = 27,
    ZEL_H264PACKETTYPE_FuA = 28,
    ZEL_H264PACKETTYPE_FuB = 29,
    ZEL_H264PACKETTYPE_Pacsi = 30,
    ZEL_H264PACKETTYPE_EmptyNalUnit = 33,
    ZEL_H264PACKETTYPE_NiMtap = 34
};

/* The parsed four-byte SVC NAL unit header (NAL unit types 14, 20 and the PACSI unit 30). */
typedef struct ZelH264SvcNalHeader {
    ZelUint8 forbidden_zero_bit;
    ZelUint8 nal_ref_idc;
    ZelUint8 nal_unit_type;
    ZelUint8 idr_flag;
    ZelUint8 priority_id;
    ZelUint8 no_inter_layer_pred_flag;
    ZelUint8 dependency_id;
    ZelUint8 quality_id;
    ZelUint8 temporal_id;
    ZelUint8 use_ref_base_pic_flag;
    ZelUint8 discardable_flag;
    ZelUint8 output_flag;
} ZelH264SvcNalHeader;

/* A PACSI unit: its header, the flags (T is read and dropped: DONC is never written), the
   running indices (0 when Y is 0) and the aggregated NAL units as fragments of the packet. */
typedef struct ZelH264SvcPacsi {
    ZelH264SvcNalHeader header;
    ZelUint8 X;
    ZelUint8 Y;
    ZelUint8 A;
    ZelUint8 P;
    ZelUint8 C;
    ZelUint8 S;
    ZelUint8 E;
    ZelUint8 TL0PICIDX;
    ZelUint16 IDRPICID;
    ZelVector_ZelDataBuffer nalUnits;
} ZelH264SvcPacsi;

/* Module: Utils, Os, the video payload module, the categories ZelH264Payload and
   ZelH264SvcPacketTracker. Counted. */
ZelBool ZelH264PayloadInitialize(void);
void ZelH264PayloadUninitialize(void);
extern ZelInt zelH264PayloadLogCategory;
extern ZelInt zelH264SvcPacketTrackerLogCategory;

/* ---------------------------------------------------------------- classification */

ZelH264PacketType ZelH264RtpPacketGetType(const ZelDataBuffer *payload);
/* Constant text; "unknown H.264 packet type" for values outside the enumeration. */
const char *ZelH264PacketTypeGetString(ZelH264PacketType type);

/* ---------------------------------------------------------------- SVC NAL unit header, PACSI */

ZelH264SvcNalHeader *ZelH264SvcNalHeaderAssign(ZelH264SvcNalHeader *x, const ZelH264SvcNalHeader *o);
/* Reads the header at the reader's bit position and moves it 32 bits on; NULL (reader left
   anywhere within the header) when fewer than 32 bits remain, svc_extension_flag is 0 or
   reserved_three_2bits is not 3. The Type is not checked. */
ZelH264SvcNalHeader *ZelH264SvcRtpReadNalHeader_(ZelH264SvcNalHeader *header, ZelDataBuffer *reader);
/* The same from the start of the buffer, which is not moved. */
ZelH264SvcNalHeader *ZelH264SvcRtpPacketGetNalHeader(ZelH264SvcNalHeader *header, const ZelDataBuffer *buffer);

/* nal_unit_type 30 and an empty vector on the allocator. Cannot fail. */
ZelH264SvcPacsi *ZelH264SvcPacsiConstruct(ZelH264SvcPacsi *pacsi, ZelAllocator *allocator);
void ZelH264SvcPacsiDestruct(ZelH264SvcPacsi *pacsi);
/* The header, flags and optional fields (DONC skipped). NULL on failure. */
ZelH264SvcPacsi *ZelH264SvcRtpReadPacsiHeader_(ZelH264SvcPacsi *pacsi, ZelDataBuffer *reader);
/* The whole unit: reader exactly at the end of the packet afterwards. The NAL vector is
   released and rebuilt on the allocator given. NULL, the vector empty, on failure. */
ZelH264SvcPacsi *ZelH264SvcRtpReadPacsi_(ZelH264SvcPacsi *pacsi, ZelDataBuffer *reader, ZelAllocator *allocator);
ZelH264SvcPacsi *ZelH264SvcRtpPacketParsePacsi(ZelH264SvcPacsi *pacsi, const ZelDataBuffer *buffer, ZelAllocator *allocator);
/* Writers at the buffer's bit position; false when the room cannot be reserved. */
ZelBool ZelH264SvcRtpWriteNalHeader_(const ZelH264SvcNalHeader *header, ZelDataBuffer *buffer, ZelAllocator *allocator);
ZelBool ZelH264SvcRtpWritePacsiHeader_(const ZelH264SvcPacsi *pacsi, ZelDataBuffer *buffer, ZelAllocator *allocator);
/* Header, flags with T = 0, the indices when Y is 1, then every NAL unit with its 16-bit size
   (the caller keeps them within 65535 bytes). */
ZelBool ZelH264SvcRtpPacketBuildPacsi(const ZelH264SvcPacsi *pacsi, ZelDataBuffer *buffer, ZelAllocator *allocator);

/* temporal_id, dependency_id and quality_id of a payload (any out pointer may be NULL); true
   when a layer was found. */
ZelBool ZelH264SvcRtpPacketGetLayerInfo(const ZelDataBuffer *payload, ZelUint8 *temporalId, ZelUint8 *dependencyId,
                                        ZelUint8 *qualityId);

/* ---------------------------------------------------------------- STAP-A, FU-A */

/* The header (F of any unit, the largest NRI, Type 24) and every unit with its 16-bit size,
   from the output's bit position 0. False (logged) for a unit of 0 or more than 65535 bytes,
   for a unit that is neither a single NAL unit nor a PACSI unit in first place, or when the
   output's room cannot be made. */
ZelBool ZelH264RtpPacketBuildStapA(const ZelVector_ZelDataBuffer *nalUnits, ZelDataBuffer *out, ZelAllocator *allocator);
/* Start with the reader's bit position at 0 and call until false; *error then tells a broken
   packet from its end. *nal (a constructed buffer, maybe empty) is released and becomes a
   fragment of the packet. */
ZelBool ZelH264RtpPacketGetNextNalFromStapA(ZelDataBuffer *reader, ZelDataBuffer *nal, ZelBool *error);
/* Every unit of the packet into the vector (cleared first); false, the vector empty, on error. */
ZelBool ZelH264RtpPacketParseStapA(const ZelDataBuffer *payload, ZelVector_ZelDataBuffer *nalUnits);
/* *fragment (a constructed buffer) becomes the payload from byte 2 on; the rebuilt NAL header
   byte joins the indicator's F and NRI with the FU header's Type. */
ZelBool ZelH264RtpPacketParseFuA(const ZelDataBuffer *payload, ZelDataBuffer *fragment, ZelBool *start, ZelBool *end,
                                 ZelUint8 *nalHeader);
/* IDR slices, parameter sets and SVC units with idr_flag, alone, in a STAP-A or in an FU-A. */
ZelBool ZelH264RtpPacketContainsIntraOrParameterSet(const ZelDataBuffer *payload);

#ifdef __cplusplus
}
#endif

#endif
