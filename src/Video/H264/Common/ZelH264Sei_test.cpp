// SEI records and their operations, and SEI messages through the writer and the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "common/ZelLedgerAllocator.h"

namespace {

using SeiBytes = std::vector<ZelUint8>;

// An SEI RBSP assembled message by message, then held in a data buffer of exactly its size.
class SeiRbsp {
public:
    // The bit writer keeps a pointer into buf_, so the vector must not be resized while messages
    // are being added.
    SeiRbsp() : buf_(1 << 16, 0) { ZelBitstreamConstruct(&bs_, buf_.data(), 1 << 16, 0); }
    ~SeiRbsp()
    {
        if (held_) ZelDataBufferDestruct(&db_);
    }
    // A writer that puts its own payloadSize.
    ZelUint Add(ZelUint type, const std::function<ZelUint(ZelBitstream *)> &put)
    {
        // The type is written as one byte, which suits values below 255, since 0xFF would announce
        // a further type byte.
        ZelPutBits(&bs_, type, 8);
        return put(&bs_);
    }
    // A body without payloadSize: the size byte goes in front.
    void AddBody(ZelUint type, const std::function<ZelUint(ZelBitstream *)> &put)
    {
        // The size has to precede the body but is known only after writing it, so the body goes to
        // a scratch buffer first.
        SeiBytes tmp(4096, 0);
        ZelBitstream t;
        ZelBitstreamConstruct(&t, tmp.data(), 4000, 0);
        const ZelUint bits = put(&t);
        // The size field counts whole bytes, so a body must end on a byte boundary. A failed
        // ASSERT leaves only this method, not the calling test.
        ASSERT_EQ(bits % 8, 0u);
        ZelPutBits(&bs_, type, 8);
        // One size byte is enough for bodies shorter than 255 bytes.
        ZelPutBits(&bs_, bits / 8, 8);
        for (ZelUint i = 0; i < bits / 8; ++i) ZelPutBits(&bs_, tmp[i], 8);
    }
    // Writes the bytes unchecked, which lets tests build messages whose declared type or size does
    // not match the payload.
    void Raw(SeiBytes bytes)
    {
        for (ZelUint8 b : bytes) ZelPutBits(&bs_, b, 8);
    }
    const ZelDataBuffer *Finish(bool trailing = true)
    {
        // 0x80 is the RBSP stop bit followed by seven zero bits, and it fits because the messages
        // before it end on byte boundaries.
        if (trailing) ZelPutBits(&bs_, 0x80, 8);
        const ZelUint len = bs_.bitPos / 8;
        // The capacity is at least 1 even for an empty RBSP, while the length set below stays 0.
        // Call this once per object: the buffer is a member that the destructor frees once, and
        // the returned pointer lives no longer than the object.
        ZelDataBufferConstruct(&db_, len == 0 ? 1 : len, ZelAllocatorGetDefault());
        std::memcpy(db_.data, buf_.data(), len);
        db_.length = len;
        held_ = true;
        return &db_;
    }

private:
    SeiBytes buf_;
    ZelBitstream bs_;
    ZelDataBuffer db_{};
    bool held_ = false;
};

// Switches on most of the optional parts of a layer, with some values depending on i, so that
// layers swapped or mixed up by the writer or reader would show.
void FillLayer(ZelH264ScalabilityLayer *l, ZelUint i)
{
    l->priority_id = static_cast<ZelUint8>(i % 64);
    l->discardable_flag = static_cast<ZelUint8>(i & 1);
    l->profile_level_info_present_flag = 1;
    l->layerLevelIdc = 31;
    l->bitrate_info_present_flag = 1;
    l->avg_bitrate = static_cast<ZelUint16>(1000 + i);
    l->max_bitrate_layer = 2000;
    l->frm_rate_info_present_flag = 1;
    l->avg_frm_rate = 7680;
    l->frm_size_info_present_flag = 1;
    // 80 by 45 macroblocks of 16 pixels, a 1280 by 720 picture.
    l->frm_width_in_mbs_minus1 = 79;
    l->frm_height_in_mbs_minus1 = 44;
    l->layer_dependency_info_present_flag = 1;
    // Every layer but the first depends on one other. A delta_minus1 of 0 means a distance of 1,
    // so layer i depends on layer i - 1.
    l->num_directly_dependent_layers = i == 0 ? 0 : 1;
    l->directly_dependent_layer_id_delta_minus1[0] = 0;
    l->parameter_sets_info_present_flag = 1;
    // Entry 0 is set although the count is 0, and the subset list below has two entries with a
    // count of 1. The round trip compares whole records, so it expects these entries to come back.
    l->num_seq_parameter_sets = 0;
    l->seq_parameter_set_id_delta[0] = static_cast<ZelUint16>(i % 3);
    l->num_subset_seq_parameter_sets = 1;
    l->subset_seq_parameter_set_id_delta[0] = 2;
    l->subset_seq_parameter_set_id_delta[1] = 5;
    l->num_pic_parameter_sets_minus1 = 2;
    // Only the last of the three entries is non-zero, so a loop that stops one short would lose
    // it.
    l->pic_parameter_set_id_delta[2] = 9;
    l->bitstream_restriction_info_present_flag = 1;
    l->max_dec_frame_buffering = 4;
    l->layer_conversion_flag = 1;
    l->conversion_type_idc = 1;
    // Index 1 alone is filled, which tells the per-index rewriting fields apart from those at
    // index 0.
    l->rewriting_info_flag[1] = 1;
    l->rewriting_profile_level_idc[1] = 0x4D1F;
    l->rewriting_max_bitrate[1] = 77;
    l->sub_region_layer_flag = 1;
    l->horizontal_offset = 16;
    l->region_width = 320;
    l->layer_output_flag = 1;
}

} // namespace

TEST(H264Sei, ScalabilityInfoConstructAndAccessors)
{
    ZelLedgerAllocator ledger;
    ZelH264ScalabilityInfo si;
    // A refused count is caught before si is written, so the uninitialised record needs no
    // destruct.
    EXPECT_EQ(ZelH264ScalabilityInfoConstruct(&si, 0, ledger), nullptr);
    EXPECT_EQ(ZelH264ScalabilityInfoConstruct(nullptr, 3, ledger), nullptr);
    ASSERT_EQ(ZelH264ScalabilityInfoConstruct(&si, 12, ledger), &si);
    // One allocation per layer and none besides.
    EXPECT_EQ(ledger.outstanding(), 12u);
    EXPECT_EQ(ZelH264ScalabilityInfoGetNumLayers(&si), 12);
    EXPECT_EQ(si.temporal_id_nesting_flag, 1);
    // Index 9 is 8 + 1: the low three bits give temporal 1, the next three dependency 1, and
    // quality would start only at index 64.
    const ZelH264ScalabilityLayer *l9 = ZelH264ScalabilityInfoGetLayer(&si, 9);
    EXPECT_EQ(ZelH264ScalabilityLayerGetTemporalId(l9), 1);
    EXPECT_EQ(ZelH264ScalabilityLayerGetDependencyId(l9), 1);
    EXPECT_EQ(ZelH264ScalabilityLayerGetQualityId(l9), 0);
    const ZelH264ScalabilityLayer *l11 = ZelH264ScalabilityInfoGetLayer(&si, 11);
    EXPECT_EQ(ZelH264ScalabilityLayerGetLayerId(l11), 11);
    EXPECT_EQ(ZelH264ScalabilityLayerGetTemporalId(l11), 3);
    EXPECT_EQ(ZelH264ScalabilityLayerGetDependencyId(l11), 1);
    // Index 12 is one past the last layer.
    EXPECT_EQ(ZelH264ScalabilityInfoGetLayer(&si, 12), nullptr);
    // Null layers give 255 for the ids but 0 for the width and the number of layers.
    EXPECT_EQ(ZelH264ScalabilityLayerGetLayerId(nullptr), 255);
    EXPECT_EQ(ZelH264ScalabilityLayerGetQualityId(nullptr), 255);
    EXPECT_EQ(ZelH264ScalabilityLayerGetWidthInMbs(nullptr), 0);
    EXPECT_EQ(ZelH264ScalabilityInfoGetNumLayers(nullptr), 0);
    si.layers[2]->avg_frm_rate = 7680;
    si.layers[2]->frm_width_in_mbs_minus1 = 79;
    EXPECT_DOUBLE_EQ(ZelH264ScalabilityLayerGetFrameRate(si.layers[2]), 30.0);
    EXPECT_EQ(ZelH264ScalabilityLayerGetWidthInMbs(si.layers[2]), 80);
    ZelH264ScalabilityInfoDestruct(&si);
    EXPECT_EQ(ledger.outstanding(), 0u);

    ZelH264DisplayOrientation dor{};
    dor.anticlockwise_rotation = 16384;
    EXPECT_EQ(ZelH264DisplayOrientationGetRotation(&dor), 90u);
    dor.anticlockwise_rotation = 65535;
    // 65535 units are just under a full turn, and the result is rounded down to 359 rather than up
    // to 360.
    EXPECT_EQ(ZelH264DisplayOrientationGetRotation(&dor), 359u);
    EXPECT_EQ(ZelH264DisplayOrientationHasRepetition(&dor), 0);
    dor.display_orientation_repetition_period = 2;
    EXPECT_EQ(ZelH264DisplayOrientationHasRepetition(&dor), 1);
}

TEST(H264Sei, CopiesOwnTheirRecordsAndFreeEachOnce)
{
    ZelLedgerAllocator ledger;
    ZelH264ScalabilityInfo src, copy, assigned;
    ASSERT_NE(ZelH264ScalabilityInfoConstruct(&src, 8, ledger), nullptr);
    src.num_layers_minus1 = 4; // more records than layers
    src.priority_id_setting_flag = 1;
    std::memset(src.priority_id_setting_uri, 'a', 100); // no terminating zero: 100 bytes exactly
    src.layers[3]->avg_bitrate = 555;
    src.layers[3]->directlyDependentLayerId[0] = 9;
    ASSERT_EQ(ZelH264ScalabilityInfoConstructCopy(&copy, &src), &copy);
    // The copy gets records for the 5 declared layers, not for the 8 the source owns.
    EXPECT_EQ(copy.numAllocatedLayers, 5);
    // Different pointers show that the copy owns its layers, so destroying one record cannot free
    // the other's.
    EXPECT_NE(copy.layers[3], src.layers[3]);
    EXPECT_EQ(copy.layers[3]->avg_bitrate, 555);
    EXPECT_EQ(copy.layers[3]->directlyDependentLayerId[0], 0); // derived, not copied
    EXPECT_EQ(0, std::memcmp(copy.priority_id_setting_uri, src.priority_id_setting_uri, 100));

    // Starts with 2 records, so assigning 5 layers must allocate 3 more and reuse the first two.
    ASSERT_NE(ZelH264ScalabilityInfoConstruct(&assigned, 2, ledger), nullptr);
    ASSERT_EQ(ZelH264ScalabilityInfoAssign(&assigned, &src), &assigned);
    EXPECT_EQ(assigned.numAllocatedLayers, 5);
    EXPECT_EQ(assigned.layers[3]->avg_bitrate, 555);
    // Declares 2 layers while the source still owns 8 records, so the next assignment goes from 5
    // layers down to 2.
    src.num_layers_minus1 = 1;
    ASSERT_EQ(ZelH264ScalabilityInfoAssign(&assigned, &src), &assigned);
    EXPECT_EQ(assigned.numAllocatedLayers, 5); // kept for later use
    // Record 2 still exists in the target but lies beyond the declared count.
    EXPECT_EQ(ZelH264ScalabilityInfoGetLayer(&assigned, 2), nullptr);

    EXPECT_EQ(ledger.outstanding(), 8u + 5u + 5u);
    // Frees all 8 records although only 2 layers are declared, because destruct goes by
    // numAllocatedLayers.
    ZelH264ScalabilityInfoDestruct(&src);
    ZelH264ScalabilityInfoDestruct(&copy);
    ZelH264ScalabilityInfoDestruct(&assigned);
    ZelH264ScalabilityInfoDestruct(&assigned); // a second destruct frees nothing more
    EXPECT_EQ(ledger.outstanding(), 0u);
    EXPECT_EQ(ledger.deallocations(), ledger.allocations());
}

// Each body must cope with success and with failure, and must leave nothing allocated from the
// ledger in either case.
TEST(H264Sei, RefusedAllocationsLeaveNothingBehind)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelH264ScalabilityInfo si;
        // No destruct follows a failed construction, because it has already given back the records
        // it took.
        if (ZelH264ScalabilityInfoConstruct(&si, 6, ledger) != nullptr) ZelH264ScalabilityInfoDestruct(&si);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        // The source has a ledger of its own, so the refusals strike only the operation being
        // tested.
        ZelLedgerAllocator source;
        ZelH264ScalabilityInfo src, copy;
        ASSERT_NE(ZelH264ScalabilityInfoConstruct(&src, 5, source), nullptr);
        src.allocator = ledger; // the copy takes its records from the source's allocator
        if (ZelH264ScalabilityInfoConstructCopy(&copy, &src) != nullptr) {
            EXPECT_EQ(ledger.outstanding(), 5u);
            ZelH264ScalabilityInfoDestruct(&copy);
        }
        // The source's records came from its own ledger, so that allocator must be restored before
        // they are freed.
        src.allocator = source;
        ZelH264ScalabilityInfoDestruct(&src);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelLedgerAllocator source;
        ZelH264ScalabilityInfo src, target;
        ASSERT_NE(ZelH264ScalabilityInfoConstruct(&src, 6, source), nullptr);
        ZelH264ScalabilityInfo *made = ZelH264ScalabilityInfoConstruct(&target, 2, ledger);
        if (made == nullptr) { // a refusal met by the construction itself
            ZelH264ScalabilityInfoDestruct(&src);
            return;
        }
        const ZelUint before = target.numAllocatedLayers;
        if (ZelH264ScalabilityInfoAssign(&target, &src) == nullptr) {
            // A failed assignment frees only the records it added itself, and the target keeps the
            // 2 it had.
            EXPECT_EQ(target.numAllocatedLayers, before);
        }
        ZelH264ScalabilityInfoDestruct(&target);
        ZelH264ScalabilityInfoDestruct(&src);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        const ZelUint8 uuid[16] = {1, 2, 3};
        const ZelUint8 data[40] = {7};
        ZelH264UserDataUnregistered ud;
        if (ZelH264UserDataUnregisteredConstruct(&ud, uuid, data, sizeof data, ledger) != nullptr) {
            EXPECT_EQ(ud.size, 40u);
            EXPECT_EQ(ud.data[0], 7);
        }
        // Destruct runs after a failure too: a refused allocation leaves capacity at 0, so there
        // is nothing to free.
        ZelH264UserDataUnregisteredDestruct(&ud);
    });
}

TEST(H264Sei, ReaderAllocationsUnderRefusals)
{
    // A message with 7 layers read into a record that has 2: the reader allocates 5.
    SeiRbsp rbsp;
    ZelH264ScalabilityInfo out;
    {
        // The writer's source record uses a local ledger and is freed before that ledger goes out
        // of scope. Only the encoded bytes are needed afterwards.
        ZelLedgerAllocator w;
        ASSERT_NE(ZelH264ScalabilityInfoConstruct(&out, 7, w), nullptr);
        for (ZelUint i = 0; i < 7; ++i) FillLayer(out.layers[i], i);
        rbsp.Add(24, [&](ZelBitstream *bs) { return ZelH264HighLevelPutScalabilityInfo(&out, bs); });
        ZelH264ScalabilityInfoDestruct(&out);
    }
    const ZelDataBuffer *db = rbsp.Finish();
    // The same buffer is read in every run, so the runs differ only in which allocations are
    // granted.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelH264ScalabilityInfo si;
        if (ZelH264ScalabilityInfoConstruct(&si, 2, ledger) == nullptr) return;
        const ZelH264Status st = ZelH264HighLevelGetSeiMessage(db, 0, 24, &si);
        if (st == ZEL_H264_STATUS_Success) {
            EXPECT_EQ(si.numAllocatedLayers, 7);
            // FillLayer sets 1000 + i, so the last layer carries 1006. This checks that the added
            // records were filled, not just allocated.
            EXPECT_EQ(si.layers[6]->avg_bitrate, 1006);
        } else {
            EXPECT_EQ(st, ZEL_H264_STATUS_InvalidSei);
            // On failure the count is still 2 and destruct frees just those, so the reader itself
            // must have returned any records it had added.
            EXPECT_EQ(si.numAllocatedLayers, 2);
        }
        ZelH264ScalabilityInfoDestruct(&si);
    });
}

TEST(H264Sei, MessagesRoundTripThroughWriterAndReader)
{
    ZelLedgerAllocator ledger;
    ZelH264ScalabilityInfo si;
    ASSERT_NE(ZelH264ScalabilityInfoConstruct(&si, 3, ledger), nullptr);
    for (ZelUint i = 0; i < 3; ++i) FillLayer(si.layers[i], i);
    si.priority_layer_info_present_flag = 1;
    // Two dependency entries, the second with three priorities. The values below sit at the last
    // used position, [1][2], so a loop that ends early is noticed.
    si.pr_num_dIds_minus1 = 1;
    si.pr_num_minus1[1] = 2;
    si.pr_profile_level_idc[1][2] = 0x64001F;
    si.pr_max_bitrate[1][2] = 9;
    si.priority_id_setting_flag = 1;
    std::strcpy(reinterpret_cast<char *>(si.priority_id_setting_uri), "urn:x");
    ZelH264LayersNotPresent lnp{};
    // 300 does not fit in one byte, so it would come back changed if ids were cut to 8 bits.
    const ZelUint16 ids[] = {2, 300, 7};
    ASSERT_NE(ZelH264LayersNotPresentSet(&lnp, 3, ids), nullptr);
    ZelH264ScalableNesting sn{};
    // Two representations, with the non-zero ids in the second.
    sn.num_layer_representations_minus1 = 1;
    sn.sei_dependency_id[1] = 3;
    sn.sei_quality_id[1] = 15;
    sn.sei_temporal_id = 5;
    // The first byte is not carried by the message, which the check after reading relies on.
    const ZelUint8 tl0[2] = {0, 77};
    ZelH264TlSwitchingPoint sp{};
    sp.numLayersMinus1 = 2;
    sp.switchDependencyId[2] = 7;
    sp.switchQualityId[1] = 4;
    // 49152 of 65536 units is three quarters of a turn, or 270 degrees. The 3 after it is the
    // repetition period.
    ZelH264DisplayOrientation dor{0, 1, 1, 49152, 3, 0};
    ZelH264UserDataUnregistered ud;
    const char version[] = "4.2.1:";
    // The length 6 leaves out the string's terminating zero, so the payload carries only the
    // visible characters.
    ASSERT_NE(ZelH264UserDataUnregisteredConstruct(&ud, reinterpret_cast<const ZelUint8 *>(ZEL_H264_CODEC_VERSION_UUID),
                                                   reinterpret_cast<const ZelUint8 *>(version), 6, ledger),
              nullptr);

    // Seven messages share one RBSP, so each read below also depends on the earlier messages being
    // skipped by exactly their size.
    SeiRbsp rbsp;
    EXPECT_GT(rbsp.Add(24, [&](ZelBitstream *bs) { return ZelH264HighLevelPutScalabilityInfo(&si, bs); }), 0u);
    EXPECT_GT(rbsp.Add(28, [&](ZelBitstream *bs) { return ZelH264HighLevelPutLayersNotPresent(&lnp, bs); }), 0u);
    rbsp.AddBody(30, [&](ZelBitstream *bs) { return ZelH264HighLevelPutScalableNesting(&sn, bs); });
    rbsp.Add(34, [&](ZelBitstream *bs) { return ZelH264HighLevelPutTl0PicIdx(tl0, bs); });
    rbsp.AddBody(35, [&](ZelBitstream *bs) { return ZelH264HighLevelPutTlSwitchingPoint(&sp, bs); });
    rbsp.Add(47, [&](ZelBitstream *bs) { return ZelH264HighLevelPutDisplayOrientation(&dor, bs); });
    rbsp.Add(5, [&](ZelBitstream *bs) { return ZelH264HighLevelPutUserDataUnregistered(&ud, bs); });
    const ZelDataBuffer *db = rbsp.Finish();

    ZelUint count = 0, types[ZEL_H264_SEI_MAX_MESSAGES] = {};
    // The scan returns the payload types in stream order. Their positions are the indexes passed
    // to the reader below.
    ASSERT_EQ(ZelH264HighLevelScanSei(db, &count, types), ZEL_H264_STATUS_Success);
    ASSERT_EQ(count, 7u);
    EXPECT_EQ(std::vector<ZelUint>(types, types + 7), (std::vector<ZelUint>{24, 28, 30, 34, 35, 47, 5}));

    ZelH264ScalabilityInfo got;
    // Has one record for a message of three layers, so the reader has to add two.
    ASSERT_NE(ZelH264ScalabilityInfoConstruct(&got, 1, ledger), nullptr);
    ASSERT_EQ(ZelH264HighLevelGetSeiMessage(db, 0, 24, &got), ZEL_H264_STATUS_Success);
    ASSERT_EQ(got.num_layers_minus1, 2);
    for (ZelUint i = 0; i < 3; ++i) {
        // Works on copies, so the derived ids can be cleared without changing the records.
        ZelH264ScalabilityLayer expect = *si.layers[i];
        ZelH264ScalabilityLayer actual = *got.layers[i];
        // Only the dependency ids of the listed entries are derived.
        EXPECT_EQ(actual.directlyDependentLayerId[0], i == 0 ? 0 : i - 1);
        // The writer's records hold 0 here while the reader has computed values, so both sides are
        // cleared before the comparison.
        std::memset(expect.directlyDependentLayerId, 0, sizeof expect.directlyDependentLayerId);
        std::memset(actual.directlyDependentLayerId, 0, sizeof actual.directlyDependentLayerId);
        // The byte comparison works because new records start zeroed: a field that neither the
        // test nor the message sets is 0 on both sides.
        EXPECT_EQ(0, std::memcmp(&expect, &actual, sizeof expect)) << "layer " << i;
    }
    EXPECT_EQ(got.pr_profile_level_idc[1][2], 0x64001Fu);
    EXPECT_EQ(got.pr_max_bitrate[1][2], 9);
    EXPECT_STREQ(reinterpret_cast<char *>(got.priority_id_setting_uri), "urn:x");

    ZelH264LayersNotPresent lnpGot{};
    ASSERT_EQ(ZelH264HighLevelGetSeiMessage(db, 1, 28, &lnpGot), ZEL_H264_STATUS_Success);
    EXPECT_EQ(ZelH264LayersNotPresentGetNumLayers(&lnpGot), 3);
    EXPECT_EQ(ZelH264LayersNotPresentGetLayerId(&lnpGot, 1), 300);
    EXPECT_EQ(ZelH264LayersNotPresentGetLayerId(&lnpGot, 3), 255); // past the count
    ZelH264ScalableNesting snGot{};
    ASSERT_EQ(ZelH264HighLevelGetSeiMessage(db, 2, 30, &snGot), ZEL_H264_STATUS_Success);
    EXPECT_EQ(0, std::memcmp(&sn, &snGot, sizeof sn));
    // 5 is a marker. It is still there after the read, which shows that the reader leaves the
    // first byte alone and writes only the second.
    ZelUint8 tl0Got[2] = {5, 0};
    ASSERT_EQ(ZelH264HighLevelGetSeiMessage(db, 3, 34, tl0Got), ZEL_H264_STATUS_Success);
    EXPECT_EQ(tl0Got[0], 5);
    EXPECT_EQ(tl0Got[1], 77);
    ZelH264TlSwitchingPoint spGot{};
    ASSERT_EQ(ZelH264HighLevelGetSeiMessage(db, 4, 35, &spGot), ZEL_H264_STATUS_Success);
    EXPECT_EQ(0, std::memcmp(&sp, &spGot, sizeof sp));
    ZelH264DisplayOrientation dorGot{};
    ASSERT_EQ(ZelH264HighLevelGetSeiMessage(db, 5, 47, &dorGot), ZEL_H264_STATUS_Success);
    // Field by field: the record has padding, which its brace list above leaves unwritten.
    const auto orientation = [](const ZelH264DisplayOrientation &d) {
        return std::tuple(d.display_orientation_cancel_flag, d.hor_flip, d.ver_flip, d.anticlockwise_rotation,
                          d.display_orientation_repetition_period, d.display_orientation_extension_flag);
    };
    EXPECT_EQ(orientation(dor), orientation(dorGot));
    EXPECT_EQ(ZelH264DisplayOrientationGetRotation(&dorGot), 270u);
    ZelH264UserDataUnregistered udGot;
    // The reader takes the payload's memory from the allocator stored in the record, so this must
    // come before the read.
    ZelH264UserDataUnregisteredConstructDefault(&udGot, ledger);
    ASSERT_EQ(ZelH264HighLevelGetSeiMessage(db, 6, 5, &udGot), ZEL_H264_STATUS_Success);
    EXPECT_EQ(0, std::memcmp(udGot.uuid_iso_iec_11578, "TesmoCodecVerNum", 16));
    // The payload has no terminating zero, so the string is built from its size.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(udGot.data), udGot.size), "4.2.1:");

    // The message at index 1 has type 28. The index and the type must both match.
    EXPECT_EQ(ZelH264HighLevelGetSeiMessage(db, 1, 24, &got), ZEL_H264_STATUS_InvalidSei); // wrong type
    // The seven messages have indexes 0 to 6.
    EXPECT_EQ(ZelH264HighLevelGetSeiMessage(db, 7, 24, &got), ZEL_H264_STATUS_InvalidSei); // past the last

    ZelH264UserDataUnregisteredDestruct(&udGot);
    ZelH264UserDataUnregisteredDestruct(&ud);
    ZelH264ScalabilityInfoDestruct(&got);
    ZelH264ScalabilityInfoDestruct(&si);
}

TEST(H264Sei, ScanCountsAndRefusals)
{
    {
        SeiRbsp hundred;
        // Type 1 with size 0 is a complete message of two bytes, which keeps the count the only
        // thing being tested.
        for (int i = 0; i < 100; ++i) hundred.Raw({1, 0});
        ZelUint count = 0, types[ZEL_H264_SEI_MAX_MESSAGES];
        EXPECT_EQ(ZelH264HighLevelScanSei(hundred.Finish(), &count, types), ZEL_H264_STATUS_Success);
        EXPECT_EQ(count, 100u);
    }
    {
        SeiRbsp more;
        for (int i = 0; i < 101; ++i) more.Raw({1, 0});
        ZelUint count = 0, types[ZEL_H264_SEI_MAX_MESSAGES];
        EXPECT_EQ(ZelH264HighLevelScanSei(more.Finish(), &count, types), ZEL_H264_STATUS_SeiNumTooLarge);
        // The count stays at the limit of 100, the size these tests give the types array, even
        // though the scan reports an error.
        EXPECT_EQ(count, 100u);
    }
    {
        SeiRbsp big; // payloadType FF FF 05 is 515; payloadSize 00 is 0
        big.Raw({0xFF, 0xFF, 0x05, 0x00});
        ZelUint count = 0, types[ZEL_H264_SEI_MAX_MESSAGES];
        // Each 0xFF adds 255 and the first other byte ends the value, so the type takes three
        // bytes: 255 + 255 + 5.
        EXPECT_EQ(ZelH264HighLevelScanSei(big.Finish(), &count, types), ZEL_H264_STATUS_Success);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(types[0], 515u);
    }
    {
        SeiRbsp cut; // a payloadSize beyond the RBSP
        // Declares 40 payload bytes, but only 3 and the trailing byte follow.
        cut.Raw({5, 40, 1, 2, 3});
        ZelUint count = 0, types[ZEL_H264_SEI_MAX_MESSAGES];
        const ZelDataBuffer *db = cut.Finish();
        EXPECT_EQ(ZelH264HighLevelScanSei(db, &count, types), ZEL_H264_STATUS_InvalidSei);
        ZelLedgerAllocator ledger;
        ZelH264UserDataUnregistered ud;
        ZelH264UserDataUnregisteredConstructDefault(&ud, ledger);
        EXPECT_EQ(ZelH264HighLevelGetSeiMessage(db, 0, 5, &ud), ZEL_H264_STATUS_InvalidSei);
        EXPECT_EQ(ledger.requests(), 0u); // refused before anything was allocated
    }
    {
        SeiRbsp longer; // a cancelled orientation in a payload of 2 bytes: the lengths differ
        longer.Raw({47, 2, 0xC0, 0x00});
        ZelH264DisplayOrientation dor{};
        EXPECT_EQ(ZelH264HighLevelGetSeiMessage(longer.Finish(), 0, 47, &dor), ZEL_H264_STATUS_InvalidSei);
    }
    {
        ZelUint8 bytes[] = {0xFF, 0x07};
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, bytes, 2, 0);
        // With no place for the result the call returns 0 and does not move the read position, so
        // the next call starts from the same byte.
        EXPECT_EQ(ZelH264HighLevelGetSeiPayloadType(&bs, nullptr), 0u);
        EXPECT_EQ(bs.bitPos, 0u);
        ZelUint value = 0;
        // 0xFF then 0x07 is 255 + 7 = 262, and the return value is the 16 bits consumed.
        EXPECT_EQ(ZelH264HighLevelGetSeiPayloadSize(&bs, &value), 16u);
        EXPECT_EQ(value, 262u);
        // The stream now ends after the 0xFF, so the value is never completed and the call returns
        // 0.
        ZelBitstreamConstruct(&bs, bytes, 1, 0); // a run of 0xFF without its last byte
        EXPECT_EQ(ZelH264HighLevelGetSeiPayloadSize(&bs, &value), 0u);
    }
    {
        SeiRbsp tl0;
        tl0.Raw({34, 2, 7, 0});
        ZelUint8 rec[2];
        EXPECT_EQ(ZelH264HighLevelGetSeiMessage(tl0.Finish(), 0, 34, rec), ZEL_H264_STATUS_InvalidSei);
    }
    {
        SeiRbsp ud15;
        // The payload is one byte shorter than the 16-byte UUID it must begin with.
        ud15.Raw({5, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        ZelLedgerAllocator ledger;
        ZelH264UserDataUnregistered ud;
        ZelH264UserDataUnregisteredConstructDefault(&ud, ledger);
        EXPECT_EQ(ZelH264HighLevelGetSeiMessage(ud15.Finish(), 0, 5, &ud), ZEL_H264_STATUS_InvalidSei);
    }
}

TEST(H264Sei, ScalabilityInfoLayerCountLimit)
{
    // num_layers_minus1 191 is read; 192 is refused. Each minimal layer: ids and flags with
    // dependency and parameter-set sources.
    for (ZelUint n : {191u, 192u}) {
        // The message body is written by hand and read directly, without a payload type or size in
        // front.
        SeiBytes body(8192, 0);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, body.data(), 8000, 0);
        // Three zero flag bits come first: with no priority information, the layers follow
        // straight after the count.
        ZelPutBits(&bs, 0, 3);
        ZelPutUe16(&bs, static_cast<ZelUint16>(n));
        // No layers are written for 192, because that count has to be refused before any layer is
        // read.
        for (ZelUint i = 0; i <= n && n == 191; ++i) {
            ZelPutUe16(&bs, static_cast<ZelUint16>(i));
            ZelPutBits(&bs, 0, 30);
            ZelPutUe16(&bs, 0);
            ZelPutUe16(&bs, 0);
        }
        // Fills the last byte with a one bit and then zeros. With 3 bits used it writes the 5 bits
        // 10000, and a byte that is already complete gets nothing.
        if (bs.lastByteBit) ZelPutBits(&bs, 1u << (7 - bs.lastByteBit), 8 - bs.lastByteBit);
        ZelLedgerAllocator ledger;
        ZelH264ScalabilityInfo si;
        ASSERT_NE(ZelH264ScalabilityInfoConstruct(&si, 1, ledger), nullptr);
        ZelBitstream r;
        // The reader sees exactly the bytes written, so reading past the end of the message would
        // not go unnoticed.
        ZelBitstreamConstruct(&r, body.data(), bs.bitPos / 8, 0);
        const ZelUint bits = ZelH264HighLevelGetScalabilityInfo(&si, &r);
        if (n == 191) {
            // All bits must be consumed, including the alignment bits.
            EXPECT_EQ(bits, bs.bitPos);
            // The record grows from 1 to the full 192, and the last layer's id shows that the walk
            // reached it.
            EXPECT_EQ(si.numAllocatedLayers, 192);
            EXPECT_EQ(si.layers[191]->layer_id, 191);
        } else {
            EXPECT_EQ(bits, 0u);
            EXPECT_EQ(ledger.requests(), 1u); // the construction's only
        }
        ZelH264ScalabilityInfoDestruct(&si);
    }
}

TEST(H264Sei, LayerMapFromScalabilityInfo)
{
    ZelLedgerAllocator ledger;
    ZelH264ScalabilityInfo si;
    ASSERT_NE(ZelH264ScalabilityInfoConstruct(&si, 6, ledger), nullptr);
    for (ZelUint i = 0; i < 6; ++i) {
        // The six layers have temporal ids 0, 1, 2, 0, 1, 2 and dependency ids 0, 0, 0, 1, 1, 1,
        // so each level gets DQ ids 0 and 16.
        si.layers[i]->temporal_id = static_cast<ZelUint8>(i % 3);
        si.layers[i]->dependency_id = static_cast<ZelUint8>(i / 3);
        si.layers[i]->quality_id = 0;
    }
    ZelVideoDqTable map;
    ZelH264ScalabilityInfoBuildLayerMap(&si, nullptr, &map);
    EXPECT_EQ(map.numTemporalLayers, 3);
    EXPECT_EQ(ZelVideoDqTableGetNumDq(&map, 0), 2);
    EXPECT_EQ(ZelVideoDqTableGetDq(&map, 0, 0), 0);
    // DQ id 16 was marked in slot 16 and has moved down to slot 1, next to the base layer.
    EXPECT_EQ(ZelVideoDqTableGetDq(&map, 0, 1), 16);
    EXPECT_EQ(ZelVideoDqTableGetNumDq(&map, 2), 2);
    EXPECT_EQ(map.layers[0].reserved[0], 2); // dependency layers of level 0
    // Both layers of the level have quality 0, which counts as one quality layer.
    EXPECT_EQ(map.layers[0].reserved[1], 1);

    // Listed as not present: layer 3 (dependency 1 at level 0) and layer 0 (the base).
    ZelH264LayersNotPresent lnp{};
    const ZelUint16 ids[] = {3, 0};
    ZelH264LayersNotPresentSet(&lnp, 2, ids);
    // The same table is used again: the build resets it first, so nothing of the earlier map
    // remains.
    ZelH264ScalabilityInfoBuildLayerMap(&si, &lnp, &map);
    // Layers 0 and 3 are the only ones at level 0, yet the count does not fall below 1.
    EXPECT_EQ(ZelVideoDqTableGetNumDq(&map, 0), 1); // slot 0 still counts
    EXPECT_EQ(ZelVideoDqTableFindDq(&map, 0, 16), -1);
    // Layers 1 and 4 are not listed, so level 1 keeps both entries.
    EXPECT_EQ(ZelVideoDqTableGetNumDq(&map, 1), 2);

    // A temporal id above 7 ends the walk.
    si.layers[1]->temporal_id = 9;
    ZelH264ScalabilityInfoBuildLayerMap(&si, nullptr, &map);
    // Only layer 0 comes before the bad id. Layers 2 to 5 have valid ids but are not reached.
    EXPECT_EQ(map.numTemporalLayers, 1);
    // A null source returns before the table is touched.
    ZelH264ScalabilityInfoBuildLayerMap(nullptr, nullptr, &map);
    ZelH264ScalabilityInfoDestruct(&si);
}

TEST(H264Sei, LayersNotPresentAccessors)
{
    ZelH264LayersNotPresent a{}, b{};
    const ZelUint16 ids[] = {4, 5};
    EXPECT_EQ(ZelH264LayersNotPresentSet(nullptr, 2, ids), nullptr);
    // 193 is one above the limit. The refusal must come before the copy, as ids has only two
    // entries.
    EXPECT_EQ(ZelH264LayersNotPresentSet(&a, 193, ids), nullptr);
    ASSERT_EQ(ZelH264LayersNotPresentSet(&a, 2, ids), &a);
    ASSERT_EQ(ZelH264LayersNotPresentCopy(&b, &a), &b);
    EXPECT_EQ(ZelH264LayersNotPresentGetLayerId(&b, 1), 5);
    EXPECT_EQ(ZelH264LayersNotPresentGetLayerId(&b, 2), 255);
    EXPECT_EQ(ZelH264LayersNotPresentGetLayerId(nullptr, 0), 255);
    EXPECT_EQ(ZelH264LayersNotPresentGetNumLayers(nullptr), 0xFFFF);
    ZelH264LayersNotPresentSetNumLayers(&b, 1);
    // Entry 1 still holds 5 in memory, but lowering the count puts it out of reach.
    EXPECT_EQ(ZelH264LayersNotPresentGetLayerId(&b, 1), 255);
    // A count of 0 needs no list, so null is accepted here.
    ZelH264LayersNotPresentSet(&b, 0, nullptr);
    EXPECT_EQ(ZelH264LayersNotPresentGetNumLayers(&b), 0);
    ZelH264LayersNotPresentDestruct(&b);
}
