// link: zel_h264common
// Random SEI records, each field set only where its flags put it on the wire, written by our
// writers into one SEI RBSP and read back by our readers: every record must come back equal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZelFuzz.h"
#include "Os/ZelMemory.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

// Spends the fuzz input octet by octet to fill records for seven SEI messages, writes them one
// after another into one buffer, then scans that buffer and reads each message back by its
// position. Draw yields 0 once the input has run out, so even an empty input builds a complete set
// of records. DrawLayer and the entry point leave a field at zero when its controlling flag is
// off, because most comparisons are raw memory compares over whole records. When the written bytes
// exceed the reader's limit, only the scan's refusal is tested.
struct Draw {
    const uint8_t *p;
    size_t n;
    ZelUint u8() { return n == 0 ? 0u : (--n, *p++); }
    ZelUint u16() { return u8() << 8 | u8(); }
    ZelUint8 flag() { return static_cast<ZelUint8>(u8() & 1u); }
};

void DrawLayer(Draw &d, ZelH264ScalabilityLayer *l)
{
    // Zeroes fields and padding alike: whatever is not drawn below must be zero, or the memcmp in
    // SameLayer would see a difference that never went on the wire.
    std::memset(l, 0, sizeof *l);
    l->layer_id = static_cast<ZelUint16>(d.u16());
    // The masks keep each value within the bits its syntax element has: 6 here, then 3, 4 and 3
    // for the ids below. A drawn 200 becomes 200 & 63 = 8; unmasked, it could not come back equal.
    l->priority_id = static_cast<ZelUint8>(d.u8() & 63);
    l->discardable_flag = d.flag();
    l->dependency_id = static_cast<ZelUint8>(d.u8() & 7);
    l->quality_id = static_cast<ZelUint8>(d.u8() & 15);
    l->temporal_id = static_cast<ZelUint8>(d.u8() & 7);
    const ZelUint flags = d.u16();
    // A flag's position in this table is its bit number in the drawn word, and the top three bits
    // go unused. For example, 0x0009 sets bits 0 and 3: sub_pic_layer_flag and
    // profile_level_info_present_flag.
    ZelUint8 *const f[] = {&l->sub_pic_layer_flag, &l->sub_region_layer_flag, &l->iroi_division_info_present_flag,
                           &l->profile_level_info_present_flag, &l->bitrate_info_present_flag,
                           &l->frm_rate_info_present_flag, &l->frm_size_info_present_flag,
                           &l->layer_dependency_info_present_flag, &l->parameter_sets_info_present_flag,
                           &l->bitstream_restriction_info_present_flag, &l->exact_inter_layer_pred_flag,
                           &l->layer_conversion_flag, &l->layer_output_flag};
    for (ZelUint i = 0; i < 13; ++i) *f[i] = static_cast<ZelUint8>((flags >> i) & 1u);
    // Two flags share this field, so it is drawn once if either is set.
    if (l->sub_pic_layer_flag || l->iroi_division_info_present_flag) l->exact_sample_value_match_flag = d.flag();
    if (l->profile_level_info_present_flag) l->layerLevelIdc = static_cast<ZelUint8>(d.u8());
    if (l->bitrate_info_present_flag) {
        l->avg_bitrate = static_cast<ZelUint16>(d.u16());
        l->max_bitrate_layer = static_cast<ZelUint16>(d.u16());
        l->max_bitrate_layer_representation = static_cast<ZelUint16>(d.u16());
        l->max_bitrate_calc_window = static_cast<ZelUint16>(d.u16());
    }
    if (l->frm_rate_info_present_flag) {
        l->constant_frm_rate_idc = static_cast<ZelUint8>(d.u8() & 3);
        l->avg_frm_rate = static_cast<ZelUint16>(d.u16());
    }
    // The IROI division also needs the frame size, so these two are present even when
    // frm_size_info_present_flag is clear.
    if (l->frm_size_info_present_flag || l->iroi_division_info_present_flag) {
        l->frm_width_in_mbs_minus1 = static_cast<ZelUint16>(d.u16());
        l->frm_height_in_mbs_minus1 = static_cast<ZelUint16>(d.u16());
    }
    if (l->sub_region_layer_flag) {
        l->base_region_layer_id = static_cast<ZelUint16>(d.u16());
        l->dynamic_rect_flag = d.flag();
        // A dynamic rectangle has no fixed position or size here, so the four values stay zero.
        if (!l->dynamic_rect_flag) {
            l->horizontal_offset = static_cast<ZelUint16>(d.u16());
            l->vertical_offset = static_cast<ZelUint16>(d.u16());
            l->region_width = static_cast<ZelUint16>(d.u16());
            l->region_height = static_cast<ZelUint16>(d.u16());
        }
    }
    if (l->sub_pic_layer_flag) l->roi_id = static_cast<ZelUint16>(d.u16());
    if (l->iroi_division_info_present_flag) {
        l->iroi_grid_flag = d.flag();
        // Either the grid size or a single rectangle is drawn; the set not chosen stays zero.
        if (l->iroi_grid_flag) {
            l->grid_width_in_mbs_minus1 = static_cast<ZelUint16>(d.u16());
            l->grid_height_in_mbs_minus1 = static_cast<ZelUint16>(d.u16());
        } else {
            l->first_mb_in_roi = static_cast<ZelUint16>(d.u16());
            l->roi_width_in_mbs_minus1 = static_cast<ZelUint16>(d.u16());
            l->roi_height_in_mbs_minus1 = static_cast<ZelUint16>(d.u16());
        }
    }
    if (l->layer_dependency_info_present_flag) {
        // Gives 0 to 7 dependencies; zero is a valid count and leaves both arrays untouched.
        l->num_directly_dependent_layers = static_cast<ZelUint16>(d.u8() % 8);
        for (ZelUint j = 0; j < l->num_directly_dependent_layers; ++j) {
            l->directly_dependent_layer_id_delta_minus1[j] = static_cast<ZelUint16>(d.u16());
            // This id is not drawn but computed as the value the reader must arrive at. Layer 5
            // with delta 1 gives 5 - 1 - 1 = 3; layer 0 with delta 0 wraps to 65535 in 16 bits.
            l->directlyDependentLayerId[j] = static_cast<ZelUint16>(l->layer_id - l->directly_dependent_layer_id_delta_minus1[j] - 1);
        }
    } else {
        l->layer_dependency_info_src_layer_id_delta = static_cast<ZelUint16>(d.u16());
    }
    if (l->parameter_sets_info_present_flag) {
        // The stored number is one less than the entries that follow, despite its name: 0 to 31
        // means 1 to 32 deltas, hence the <= in the loop. The subset count below works the same
        // way.
        l->num_seq_parameter_sets = static_cast<ZelUint16>(d.u8() % 32);
        for (ZelUint j = 0; j <= l->num_seq_parameter_sets; ++j) l->seq_parameter_set_id_delta[j] = static_cast<ZelUint16>(d.u8());
        l->num_subset_seq_parameter_sets = static_cast<ZelUint16>(d.u8() % 32);
        for (ZelUint j = 0; j <= l->num_subset_seq_parameter_sets; ++j)
            l->subset_seq_parameter_set_id_delta[j] = static_cast<ZelUint16>(d.u8());
        // Any octet is accepted, so there are 1 to 256 picture parameter set deltas.
        l->num_pic_parameter_sets_minus1 = static_cast<ZelUint16>(d.u8());
        for (ZelUint j = 0; j <= l->num_pic_parameter_sets_minus1; ++j) l->pic_parameter_set_id_delta[j] = static_cast<ZelUint16>(d.u8());
    } else {
        l->parameter_sets_info_src_layer_id_delta = static_cast<ZelUint16>(d.u16());
    }
    if (l->bitstream_restriction_info_present_flag) {
        l->motion_vectors_over_pic_boundaries_flag = d.flag();
        l->max_bytes_per_pic_denom = static_cast<ZelUint16>(d.u16());
        l->max_bits_per_mb_denom = static_cast<ZelUint16>(d.u16());
        l->log2_max_mv_length_horizontal = static_cast<ZelUint16>(d.u8());
        l->log2_max_mv_length_vertical = static_cast<ZelUint16>(d.u8());
        l->max_num_reorder_frames = static_cast<ZelUint16>(d.u8());
        l->max_dec_frame_buffering = static_cast<ZelUint16>(d.u8());
    }
    if (l->layer_conversion_flag) {
        l->conversion_type_idc = static_cast<ZelUint16>(d.u8());
        // Each of the two rewriting entries has its own flag, so one may carry values while the
        // other stays zero.
        for (ZelUint j = 0; j < 2; ++j) {
            l->rewriting_info_flag[j] = d.flag();
            if (l->rewriting_info_flag[j]) {
                l->rewriting_profile_level_idc[j] = static_cast<ZelUint16>(d.u16());
                l->rewriting_avg_bitrate[j] = static_cast<ZelUint16>(d.u16());
                l->rewriting_max_bitrate[j] = static_cast<ZelUint16>(d.u16());
            }
        }
    }
}

// The layer-dependency source lookup may copy derived ids: compare those separately.
bool SameLayer(const ZelH264ScalabilityLayer &a, const ZelH264ScalabilityLayer &b)
{
    // Works on copies, since the ids blanked here are still needed from a and b in the last
    // comparison.
    ZelH264ScalabilityLayer x = a, y = b;
    std::memset(x.directlyDependentLayerId, 0, sizeof x.directlyDependentLayerId);
    std::memset(y.directlyDependentLayerId, 0, sizeof y.directlyDependentLayerId);
    if (std::memcmp(&x, &y, sizeof x) != 0) return false;
    // Without the flag, a holds only the zeros DrawLayer left, while the reader may have filled
    // b's ids from another layer, so there is nothing to compare.
    if (!a.layer_dependency_info_present_flag) return true;
    // Only the entries in use count. Both sides have the same number of them, as the memcmp above
    // covered that field too.
    return std::memcmp(a.directlyDependentLayerId, b.directlyDependentLayerId,
                       a.num_directly_dependent_layers * sizeof(ZelUint16)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Draw d{data, size};
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    // One to six layers: a first octet of 7 gives 1 + 7 % 6 = 2, and an empty input gives 1.
    const ZelUint16 numLayers = static_cast<ZelUint16>(1 + d.u8() % 6);
    ZelH264ScalabilityInfo si;
    CHECK(ZelH264ScalabilityInfoConstruct(&si, numLayers, allocator) != nullptr);
    si.temporal_id_nesting_flag = d.flag();
    for (ZelUint i = 0; i < numLayers; ++i) DrawLayer(d, si.layers[i]);
    si.priority_layer_info_present_flag = d.flag();
    if (si.priority_layer_info_present_flag) {
        // Both counts are stored less one: up to 3 dependency ids, each with up to 16 priority
        // entries.
        si.pr_num_dIds_minus1 = static_cast<ZelUint16>(d.u8() % 3);
        for (ZelUint i = 0; i <= si.pr_num_dIds_minus1; ++i) {
            si.pr_dependency_id[i] = static_cast<ZelUint8>(d.u8() & 7);
            si.pr_num_minus1[i] = static_cast<ZelUint16>(d.u8() % 16);
            for (ZelUint j = 0; j <= si.pr_num_minus1[i]; ++j) {
                si.pr_id[i][j] = static_cast<ZelUint16>(d.u16());
                // Built from three octets, so the value stays within 24 bits.
                si.pr_profile_level_idc[i][j] = d.u16() << 8 | d.u8();
                si.pr_avg_bitrate[i][j] = static_cast<ZelUint16>(d.u16());
                si.pr_max_bitrate[i][j] = static_cast<ZelUint16>(d.u16());
            }
        }
    }
    si.priority_id_setting_flag = d.flag();
    if (si.priority_id_setting_flag) {
        const ZelUint len = d.u8() % 100;
        // Characters run from 1 to 255 and are never 0, because a zero octet ends the URI on the
        // wire and would cut the text short. A drawn 255 becomes 1.
        for (ZelUint i = 0; i < len; ++i) si.priority_id_setting_uri[i] = static_cast<ZelUint8>(1 + d.u8() % 255);
    }
    ZelH264LayersNotPresent lnp{};
    // A plain count, so 0 to 191 with an empty list allowed; the two num...minus1 fields below
    // stand for 1 to 192 entries instead.
    lnp.num_layers = static_cast<ZelUint16>(d.u8() % 192);
    for (ZelUint i = 0; i < lnp.num_layers; ++i) lnp.layer_id[i] = static_cast<ZelUint16>(d.u16());
    ZelH264ScalableNesting sn{};
    sn.all_layer_representations_in_au_flag = d.flag();
    if (!sn.all_layer_representations_in_au_flag) {
        sn.num_layer_representations_minus1 = static_cast<ZelUint16>(d.u8() % 192);
        for (ZelUint i = 0; i <= sn.num_layer_representations_minus1; ++i) {
            sn.sei_dependency_id[i] = static_cast<ZelUint8>(d.u8() & 7);
            sn.sei_quality_id[i] = static_cast<ZelUint8>(d.u8() & 15);
        }
        sn.sei_temporal_id = static_cast<ZelUint8>(d.u8() & 7);
    }
    ZelH264TlSwitchingPoint sp{};
    sp.numLayersMinus1 = static_cast<ZelUint16>(d.u8() % 192);
    for (ZelUint i = 0; i <= sp.numLayersMinus1; ++i) {
        sp.switchDependencyId[i] = static_cast<ZelUint8>(d.u8() & 7);
        sp.switchQualityId[i] = static_cast<ZelUint8>(d.u8() & 15);
    }
    ZelH264DisplayOrientation dor{};
    dor.display_orientation_cancel_flag = d.flag();
    // A cancel message carries none of the fields below, so they must keep their zeros.
    if (!dor.display_orientation_cancel_flag) {
        dor.hor_flip = d.flag();
        dor.ver_flip = d.flag();
        dor.anticlockwise_rotation = static_cast<ZelUint16>(d.u16());
        dor.display_orientation_repetition_period = static_cast<ZelUint16>(d.u16());
    }
    const ZelUint8 tl0[2] = {0, static_cast<ZelUint8>(d.u8())};
    ZelUint8 payload[ZEL_H264_USER_DATA_MAX];
    // The + 1 lets the payload reach the full maximum as well as being empty. Only the first
    // udSize octets of payload are ever set or read.
    const ZelUint udSize = d.u8() % (ZEL_H264_USER_DATA_MAX + 1);
    for (ZelUint i = 0; i < udSize; ++i) payload[i] = static_cast<ZelUint8>(d.u8());
    ZelH264UserDataUnregistered ud;
    CHECK(ZelH264UserDataUnregisteredConstruct(&ud, reinterpret_cast<const ZelUint8 *>(ZEL_H264_CODEC_VERSION_UUID),
                                               payload, udSize, allocator) != nullptr);

    std::vector<ZelUint8> rbsp(1 << 16, 0), body(1 << 14, 0);
    ZelBitstream w;
    ZelBitstreamConstruct(&w, rbsp.data(), static_cast<ZelUint>(rbsp.size() - 8), 0);
    // Messages go out in the order 24, 28, 30, 35, 34, 47, 5. The reads below address them by
    // index 0 to 6, so a change in this order must be made there too.
    ZelPutBits(&w, 24, 8);
    CHECK(ZelH264HighLevelPutScalabilityInfo(&si, &w) != 0);
    ZelPutBits(&w, 28, 8);
    CHECK(ZelH264HighLevelPutLayersNotPresent(&lnp, &w) != 0);
    // These two writers produce only the message body. It goes into a scratch buffer first because
    // its size has to precede it, and it must fill whole octets since it is copied octet by octet.
    for (ZelUint type : {30u, 35u}) {
        ZelBitstream b;
        ZelBitstreamConstruct(&b, body.data(), static_cast<ZelUint>(body.size() - 8), 0);
        const ZelUint bits = type == 30 ? ZelH264HighLevelPutScalableNesting(&sn, &b) : ZelH264HighLevelPutTlSwitchingPoint(&sp, &b);
        CHECK(bits != 0 && bits % 8 == 0);
        ZelPutBits(&w, type, 8);
        // SEI sizes are coded as one 0xFF per full 255, then the remainder, which is written even
        // when zero: 300 gives 0xFF, 45 and 255 gives 0xFF, 0.
        for (ZelUint n = bits / 8; n >= 255; n -= 255) ZelPutBits(&w, 0xFF, 8);
        ZelPutBits(&w, (bits / 8) % 255, 8);
        for (ZelUint i = 0; i < bits / 8; ++i) ZelPutBits(&w, body[i], 8);
    }
    ZelPutBits(&w, 34, 8);
    ZelH264HighLevelPutTl0PicIdx(tl0, &w);
    ZelPutBits(&w, 47, 8);
    ZelH264HighLevelPutDisplayOrientation(&dor, &w);
    ZelPutBits(&w, 5, 8);
    // The 17 octets are one for the size and 16 for the UUID; with 3 payload octets the writer
    // must report 8 * 20 = 160 bits.
    CHECK(ZelH264HighLevelPutUserDataUnregistered(&ud, &w) == 8u * (17u + udSize));
    // The RBSP stop bit and its zero padding; it takes a full octet because the messages before it
    // end on octet boundaries.
    ZelPutBits(&w, 0x80, 8);

    ZelDataBuffer db;
    CHECK(ZelDataBufferConstruct(&db, w.bytePos, allocator) != nullptr);
    std::memcpy(db.data, rbsp.data(), w.bytePos);
    db.length = w.bytePos;
    ZelUint count = 0, types[ZEL_H264_SEI_MAX_MESSAGES];
    // Over the limit the scan must refuse with its own status, and the reads are then skipped.
    const bool small = db.length <= ZEL_H264_MAX_RBSP_BYTES;
    CHECK(ZelH264HighLevelScanSei(&db, &count, types) == (small ? ZEL_H264_STATUS_Success : ZEL_H264_STATUS_BitstreamTooLarge));
    if (small) {
        CHECK(count == 7);
        ZelH264ScalabilityInfo siBack;
        // Starts with room for one layer although up to six may arrive, so the reader also has to
        // enlarge the record.
        CHECK(ZelH264ScalabilityInfoConstruct(&siBack, 1, allocator) != nullptr);
        CHECK(ZelH264HighLevelGetSeiMessage(&db, 0, 24, &siBack) == ZEL_H264_STATUS_Success);
        CHECK(siBack.num_layers_minus1 == si.num_layers_minus1);
        CHECK(siBack.temporal_id_nesting_flag == si.temporal_id_nesting_flag);
        // The layer count was compared first, so index i exists on both sides.
        for (ZelUint i = 0; i < numLayers; ++i) CHECK(SameLayer(*si.layers[i], *siBack.layers[i]));
        CHECK(std::memcmp(siBack.priority_id_setting_uri, si.priority_id_setting_uri, ZEL_H264_SEI_URI_BYTES) == 0);
        CHECK(std::memcmp(siBack.pr_id, si.pr_id, sizeof si.pr_id) == 0);
        CHECK(std::memcmp(siBack.pr_profile_level_idc, si.pr_profile_level_idc, sizeof si.pr_profile_level_idc) == 0);
        ZelH264ScalabilityInfoDestruct(&siBack);
        ZelH264LayersNotPresent lnpBack{};
        CHECK(ZelH264HighLevelGetSeiMessage(&db, 1, 28, &lnpBack) == ZEL_H264_STATUS_Success);
        // Both records started zeroed, so entries beyond the count must match as well: the reader
        // may not write past what was sent.
        CHECK(std::memcmp(&lnpBack, &lnp, sizeof lnp) == 0);
        ZelH264ScalableNesting snBack{};
        CHECK(ZelH264HighLevelGetSeiMessage(&db, 2, 30, &snBack) == ZEL_H264_STATUS_Success);
        CHECK(std::memcmp(&snBack, &sn, sizeof sn) == 0);
        ZelH264TlSwitchingPoint spBack{};
        CHECK(ZelH264HighLevelGetSeiMessage(&db, 3, 35, &spBack) == ZEL_H264_STATUS_Success);
        CHECK(std::memcmp(&spBack, &sp, sizeof sp) == 0);
        ZelUint8 tl0Back[2] = {0, 0};
        CHECK(ZelH264HighLevelGetSeiMessage(&db, 4, 34, tl0Back) == ZEL_H264_STATUS_Success && tl0Back[1] == tl0[1]);
        ZelH264DisplayOrientation dorBack{};
        CHECK(ZelH264HighLevelGetSeiMessage(&db, 5, 47, &dorBack) == ZEL_H264_STATUS_Success);
        CHECK(std::memcmp(&dorBack, &dor, sizeof dor) == 0);
        ZelH264UserDataUnregistered udBack;
        ZelH264UserDataUnregisteredConstructDefault(&udBack, allocator);
        CHECK(ZelH264HighLevelGetSeiMessage(&db, 6, 5, &udBack) == ZEL_H264_STATUS_Success);
        // With an empty payload the data pointer is not handed to memcmp, as it need not point at
        // anything.
        CHECK(udBack.size == udSize && (udSize == 0 || std::memcmp(udBack.data, payload, udSize) == 0));
        CHECK(std::memcmp(udBack.uuid_iso_iec_11578, ZEL_H264_CODEC_VERSION_UUID, 16) == 0);
        ZelH264UserDataUnregisteredDestruct(&udBack);
    }
    ZelDataBufferDestruct(&db);
    ZelH264UserDataUnregisteredDestruct(&ud);
    ZelH264ScalabilityInfoDestruct(&si);
    return 0;
}
