// SEI NAL units through a real decoder record: each message kind with its effect on the record,
// invalid and unsupported messages ending the unit with their status and log line, the codec
// version's text forms and its bounded log line, and the scalability information building the
// layer table on the decoder's own allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecSei.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264_dec_sei_test {
namespace {

using Bytes = std::vector<ZelUint8>;

// One message: payloadType, then what a payload writer of the H.264 tools writes (its size
// byte and the payload).
Bytes Written(ZelUint8 type, const std::function<void(ZelBitstream *)> &write)
{
    Bytes buf(512, 0);
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, buf.data(), ZelUint(buf.size()), 0);
    // The type takes a single byte, so this form suits types below 255; the callback then
    // continues at byte 1.
    ZelPutBits(&bs, type, 8);
    write(&bs);
    // Rounds up to whole bytes, so a partly filled last byte is kept: 17 bits give 3 bytes.
    buf.resize((bs.bitPos + 7) / 8);
    return buf;
}

// One message from its raw payload bytes, with the given payloadSize.
Bytes Raw(ZelUint8 type, const Bytes &payload, int size = -1)
{
    // A negative size means the payload's true length. An explicit one lets a header claim more
    // than follows, as with one payload byte announced as 9.
    Bytes m = {type, ZelUint8(size < 0 ? payload.size() : ZelUint(size))};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// One message from a payload writer that writes the payload alone.
Bytes Sized(ZelUint8 type, const std::function<void(ZelBitstream *)> &write)
{
    // The type 0 is a placeholder that is erased on the next line, leaving the bare payload for
    // Raw to give its real type and size.
    Bytes payload = Written(0, write);
    payload.erase(payload.begin());
    return Raw(type, payload);
}

// The identifier's characters are followed directly by the text, with no separator or terminating
// zero, which is the layout the decoder splits at byte 16.
Bytes CodecVersion(const std::string &id, const std::string &text)
{
    Bytes p(id.begin(), id.end());
    p.insert(p.end(), text.begin(), text.end());
    return Raw(ZEL_H264_SEI_UserDataUnregistered, p);
}

Bytes Orientation(ZelUint8 cancel, ZelUint16 rotation, ZelUint16 repetition)
{
    ZelH264DisplayOrientation d{};
    d.display_orientation_cancel_flag = cancel;
    d.anticlockwise_rotation = rotation;
    d.display_orientation_repetition_period = repetition;
    // Capturing the local by reference is fine because Written runs the callback before it
    // returns.
    return Written(ZEL_H264_SEI_DisplayOrientation,
                   [&](ZelBitstream *bs) { ZelH264HighLevelPutDisplayOrientation(&d, bs); });
}

// Holds a real decoder built on a ledger allocator, so that every test also checks for leaks at
// teardown. Tests call Decode with a list of messages and then inspect the record in dec_, which
// keeps its state between calls within one test.
class H264DecSei : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264DecoderInitialize());
        ZelH264DecCfgConstruct(&cfg_);
        // Construction hands back the object's own address on success, so the comparison is the
        // success check.
        ASSERT_EQ(ZelH264DecoderConstruct(&dec_, &cfg_, ledger_), &dec_);
    }
    void TearDown() override
    {
        ZelH264DecoderDestruct(&dec_);
        ZelH264DecCfgDestruct(&cfg_);
        // The count is meaningful only after both destructs, when nothing should still be held
        // from the ledger.
        EXPECT_EQ(ledger_.outstanding(), 0u);
        ZelH264DecoderUninitialize();
    }
    // The unit of the messages with its rbsp_trailing_bits.
    ZelH264Status Decode(std::vector<Bytes> messages, std::vector<std::string> *logs = nullptr)
    {
        rbsp_.clear();
        for (const Bytes &m : messages) rbsp_.insert(rbsp_.end(), m.begin(), m.end());
        // One stop bit and seven zero bits. ZelDecodeSei recognises this final byte as the end of
        // the unit instead of reading it as another message header.
        rbsp_.push_back(0x80);
        // The context's reader on the unit, its own buffer put back after.
        ZelH264DecContext *ctx = dec_.contexts[0];
        // The context's reader is saved by value, since it is about to point at the test's bytes;
        // without putting it back, the decoder would be torn down with a reader on memory it does
        // not own.
        const ZelBitstream own = ctx->slice.bitstream;
        ZelBitstreamConstruct(&ctx->slice.bitstream, rbsp_.data(), ZelUint(rbsp_.size()), 0);
        // Capture starts just before the call, so the records hold what this one unit logged at
        // debug level.
        ZelLogCapture log("debug@ZelH264Decoder");
        const ZelH264Status st = ZelDecodeSei(&dec_, ctx);
        ctx->slice.bitstream = own;
        if (logs != nullptr)
            for (const auto &r : log.records) logs->push_back(r.message);
        return st;
    }
    // Declared first and therefore destroyed last, after the decoder and configuration that were
    // given it.
    ZelLedgerAllocator ledger_;
    ZelH264DecCfg cfg_{};
    ZelH264Decoder dec_{};
    Bytes rbsp_;
};

TEST_F(H264DecSei, InvalidAndUnsupportedMessagesEndTheUnit)
{
    struct Case {
        const char *what;
        Bytes message;
        ZelH264Status status;
        const char *log; // nullptr: none
    };
    // Byte 1 is the size byte. Raising it and appending a zero keeps the framing valid, so the
    // failure comes from the parser consuming one byte less than the size, not from the header
    // check.
    Bytes orientationTooLong = Orientation(0, 100, 1);
    orientationTooLong[1] += 1;
    orientationTooLong.push_back(0);
    // The last row announces 9 bytes where 5 remain: its own payload byte, the following
    // three-byte message and the trailer. The two unsupported types expect no log line, because
    // that branch returns silently.
    const Case cases[] = {
        {"payload type 25", Raw(25, {0x80}), ZEL_H264_STATUS_UnsupportedSei, nullptr},
        {"payload type 200", Raw(200, {}), ZEL_H264_STATUS_UnsupportedSei, nullptr},
        {"TL0 index of two bytes", Raw(ZEL_H264_SEI_Tl0DepRepIndex, {7, 0}), ZEL_H264_STATUS_InvalidSei,
         "Invalid Tl0PicIdx SEI"},
        {"orientation longer than parsed", orientationTooLong, ZEL_H264_STATUS_InvalidSei,
         "Invalid Display Orientation SEI"},
        {"scalable nesting cut short", Raw(ZEL_H264_SEI_ScalableNesting, {}), ZEL_H264_STATUS_InvalidSei,
         "Invalid ScalableNesting SEI"},
        {"switching point cut short", Raw(ZEL_H264_SEI_TlSwitchingPoint, {0x00}), ZEL_H264_STATUS_InvalidSei,
         "Invalid TL-Switching Point SEI"},
        {"scalability information cut short", Raw(ZEL_H264_SEI_ScalabilityInfo, {0x00}),
         ZEL_H264_STATUS_InvalidSei, "Invalid ScalabilityInfo SEI"},
        {"layers not present cut short", Raw(ZEL_H264_SEI_LayersNotPresent, {0x00}), ZEL_H264_STATUS_InvalidSei,
         "Invalid ScalabilityInfoLyrsNotPresent SEI"},
        {"size past the unit", Raw(ZEL_H264_SEI_Tl0DepRepIndex, {7}, 9), ZEL_H264_STATUS_InvalidSei,
         "Invalid SEI message header"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that the 7 found afterwards must come from this round and not from the
        // previous case.
        dec_.tl0PicIdx = 0;
        // A valid message before the failing one keeps its effect; the one after is not read.
        std::vector<std::string> logs;
        EXPECT_EQ(Decode({Raw(ZEL_H264_SEI_Tl0DepRepIndex, {7}), c.message, Raw(ZEL_H264_SEI_Tl0DepRepIndex, {9})},
                         &logs),
                  c.status);
        // A value of 9 would mean reading went on past the failing message, and 0 that the first
        // message's effect was lost.
        EXPECT_EQ(dec_.tl0PicIdx, 7);
        if (c.log == nullptr) EXPECT_TRUE(logs.empty());
        else EXPECT_EQ(logs, std::vector<std::string>{c.log});
    }
}

TEST_F(H264DecSei, DisplayOrientationInDegrees)
{
    struct Case {
        ZelUint8 cancel;
        ZelUint16 rotation, repetition;
        ZelUint16 degrees;
        ZelUint8 onePicture;
    };
    // The rows cover a quarter turn with and without repetition, the largest rotation, which must
    // round down to 359, and zero. The last row has repetition 0 like two others but expects the
    // flag to be 0, because cancelling takes precedence over the repetition rule.
    const Case cases[] = {{0, 16384, 1, 90, 0}, {0, 16384, 0, 90, 1}, {0, 65535, 2, 359, 0}, {0, 0, 0, 0, 1},
                          {1, 0, 0, 0, 0}};
    for (const Case &c : cases) {
        // Preset to values that no row expects together, so a result of 0 proves that the decoder
        // wrote it.
        dec_.decodedImageInfo.rotation = 45;
        dec_.decodedImageInfo.rotationFlag = 1;
        ASSERT_EQ(Decode({Orientation(c.cancel, c.rotation, c.repetition)}), ZEL_H264_STATUS_Success);
        EXPECT_EQ(dec_.decodedImageInfo.rotation, c.degrees) << c.rotation;
        EXPECT_EQ(dec_.decodedImageInfo.rotationFlag, c.onePicture) << c.rotation;
    }
}

TEST_F(H264DecSei, CodecVersionFromItsText)
{
    struct Case {
        std::string id, text;
        ZelUint32 before;
        ZelH264Status status;
        ZelUint32 after;
    };
    const std::string id = ZEL_H264_CODEC_VERSION_UUID;
    // The prefixes show base 0 at work: "04" is octal 4 and accepted, while "010" is octal 8 and
    // refused. The 23-digit number exceeds 64 bits and reads as the largest value, so it is
    // refused too instead of wrapping into the valid range.
    const Case cases[] = {
        {id, "3:encoder 7.1", 2, ZEL_H264_STATUS_Success, 3},
        {id, "0:", 4, ZEL_H264_STATUS_Success, 2},
        {id, "0x5:", 2, ZEL_H264_STATUS_Success, 5},
        {id, "04:", 2, ZEL_H264_STATUS_Success, 4},
        {id, "6:", 3, ZEL_H264_STATUS_UnsupportedCodecVersion, 3},
        {id, "010:", 3, ZEL_H264_STATUS_UnsupportedCodecVersion, 3},  // octal 8
        {id, "99999999999999999999999:", 3, ZEL_H264_STATUS_UnsupportedCodecVersion, 3},
        {id, "4", 3, ZEL_H264_STATUS_Success, 3},                     // no colon
        {"TesmoCodecVerNuM", "4:", 3, ZEL_H264_STATUS_Success, 3},    // another identifier
    };
    for (const Case &c : cases) {
        // In the rows that leave the version alone, the starting value is 3, which differs from
        // the default of 2, so an unwanted reset would show.
        dec_.codecVersion = c.before;
        EXPECT_EQ(Decode({CodecVersion(c.id, c.text)}), c.status) << c.text;
        EXPECT_EQ(dec_.codecVersion, c.after) << c.text;
    }
    // A payload too short for its identifier is ignored.
    EXPECT_EQ(Decode({Raw(ZEL_H264_SEI_UserDataUnregistered, Bytes(10, 'T'))}), ZEL_H264_STATUS_Success);
}

// The log lines show the identifier in full, the peer's text escaped and cut.
TEST_F(H264DecSei, CodecVersionLogLinesAreBounded)
{
    std::vector<std::string> logs;
    // The text carries a backslash, a newline and a control byte. The log must show the first
    // doubled and the other two as hexadecimal, which keeps the message on one line.
    ASSERT_EQ(Decode({CodecVersion(ZEL_H264_CODEC_VERSION_UUID, "4:a\\b\n\x01")}, &logs), ZEL_H264_STATUS_Success);
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "Received unregistered SEI message (id TesmoCodecVerNum, value: 4:a\\\\b\\x0a\\x01) from bitstream",
                        "Setting codec version to 4"}));
    logs.clear();
    // This makes 202 bytes, of which the log shows the first 64: "5:" and 62 of the x characters,
    // followed by the dots.
    const std::string longText = "5:" + std::string(200, 'x');
    ASSERT_EQ(Decode({CodecVersion(ZEL_H264_CODEC_VERSION_UUID, longText)}, &logs), ZEL_H264_STATUS_Success);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0], "Received unregistered SEI message (id TesmoCodecVerNum, value: " +
                           longText.substr(0, ZEL_H264_DEC_SEI_LOG_TEXT_MAX) + "...) from bitstream");
}

TEST_F(H264DecSei, ScalabilityInformationBuildsTheLayerTable)
{
    // Layers not present before any scalability information: the table is used from then on.
    const Bytes none = Raw(ZEL_H264_SEI_LayersNotPresent, {0x80}); // num_layers 0
    ASSERT_EQ(Decode({none}), ZEL_H264_STATUS_Success);
    EXPECT_EQ(dec_.scalabilityInfoPresent, 1);
    EXPECT_EQ(dec_.scalabilityInfoReceived, 0);

    // Three layers: DQ 0 at temporal levels 0 and 1, DQ 16 at level 0.
    ZelH264ScalabilityInfo si{};
    // The source record draws on the same ledger as the decoder, so it has to be destructed once
    // its bytes are written or teardown would report it.
    ASSERT_EQ(ZelH264ScalabilityInfoConstruct(&si, 3, ledger_), &si);
    // With quality 0, the DQ number is the dependency id times 16, so the second entry, dependency
    // 1, becomes DQ 16.
    const ZelUint8 dqs[3][2] = {{0, 0}, {1, 0}, {0, 1}}; // {dependency_id, temporal_id}
    for (ZelUint16 k = 0; k < 3; ++k) {
        ZelH264ScalabilityLayer *l = ZelH264ScalabilityInfoGetLayer(&si, k);
        l->layer_id = k;
        l->dependency_id = dqs[k][0];
        l->temporal_id = dqs[k][1];
    }
    const Bytes info =
        Written(ZEL_H264_SEI_ScalabilityInfo, [&](ZelBitstream *bs) { ZelH264HighLevelPutScalabilityInfo(&si, bs); });
    ZelH264ScalabilityInfoDestruct(&si);
    ASSERT_EQ(Decode({info}), ZEL_H264_STATUS_Success);
    EXPECT_EQ(dec_.scalabilityInfoReceived, 1);
    EXPECT_EQ(ZelH264ScalabilityInfoGetNumLayers(&dec_.scalabilityInfo), 3);
    // At temporal level 0 the table holds DQ 0 and DQ 16; the third layer repeats DQ 0 at level 1
    // and does not add to this count.
    EXPECT_EQ(ZelVideoDqTableGetNumDq(&dec_.layerTable, 0), 2);
    // A found DQ gives an index of 0 or more; a missing one gives a negative result, as checked
    // further down.
    EXPECT_GE(ZelVideoDqTableFindDq(&dec_.layerTable, 0, 16), 0);

    // Layer 1 (DQ 16) not present: the table narrows.
    ASSERT_EQ(Decode({Written(ZEL_H264_SEI_LayersNotPresent,
                              [](ZelBitstream *bs) {
                                  ZelH264LayersNotPresent lnp{};
                                  // The list names layers by layer_id, not by DQ: id 1 is the
                                  // layer given dependency 1 above.
                                  const ZelUint16 ids[1] = {1};
                                  ZelH264LayersNotPresentSet(&lnp, 1, ids);
                                  ZelH264HighLevelPutLayersNotPresent(&lnp, bs);
                              })}),
              ZEL_H264_STATUS_Success);
    EXPECT_EQ(ZelVideoDqTableGetNumDq(&dec_.layerTable, 0), 1);
    EXPECT_LT(ZelVideoDqTableFindDq(&dec_.layerTable, 0, 16), 0);

    // A new scalability information empties the list again.
    ASSERT_EQ(Decode({info}), ZEL_H264_STATUS_Success);
    // The list must be emptied as well as the table rebuilt, otherwise the next rebuild could drop
    // DQ 16 again.
    EXPECT_EQ(dec_.layersNotPresent.num_layers, 0);
    EXPECT_EQ(ZelVideoDqTableGetNumDq(&dec_.layerTable, 0), 2);

    // Under a refused allocation the message is invalid and its record empty; nothing leaks.
    ZelH264ScalabilityInfoDestruct(&dec_.scalabilityInfo);
    // The decoder's layers were released just above, so reading the message needs fresh memory,
    // which the ledger now refuses.
    ledger_.refuseAll();
    std::vector<std::string> logs;
    EXPECT_EQ(Decode({info}, &logs), ZEL_H264_STATUS_InvalidSei);
    // Allocation is allowed again before the remaining checks and teardown.
    ledger_.refuseNone();
    EXPECT_EQ(logs, std::vector<std::string>{"Invalid ScalabilityInfo SEI"});
    // The failure branch destructs the record, so no count of allocated layers may survive for
    // teardown to act on.
    EXPECT_EQ(dec_.scalabilityInfo.numAllocatedLayers, 0);
}

// Three kinds of message share one unit, which also shows that the loop steps to the right byte
// after each payload: a wrong step after either of the first two would spoil the index that comes
// last.
TEST_F(H264DecSei, KeptRecords)
{
    ZelH264TlSwitchingPoint sp{};
    // A count of 1 stands for two layers, so entries 0 and 1 are coded; the nonzero value sits in
    // entry 1 to prove that reading goes past the first.
    sp.numLayersMinus1 = 1;
    sp.switchDependencyId[1] = 2;
    ZelH264ScalableNesting sn{};
    sn.num_layer_representations_minus1 = 0;
    sn.sei_dependency_id[0] = 1;
    sn.sei_temporal_id = 2;
    ASSERT_EQ(Decode({Sized(ZEL_H264_SEI_TlSwitchingPoint,
                            [&](ZelBitstream *bs) { ZelH264HighLevelPutTlSwitchingPoint(&sp, bs); }),
                      Sized(ZEL_H264_SEI_ScalableNesting,
                            [&](ZelBitstream *bs) { ZelH264HighLevelPutScalableNesting(&sn, bs); }),
                      Raw(ZEL_H264_SEI_Tl0DepRepIndex, {42})}),
              ZEL_H264_STATUS_Success);
    EXPECT_EQ(dec_.tlSwitchingPoint.numLayersMinus1, 1);
    EXPECT_EQ(dec_.tlSwitchingPoint.switchDependencyId[1], 2);
    EXPECT_EQ(dec_.scalableNesting.sei_dependency_id[0], 1);
    EXPECT_EQ(dec_.scalableNesting.sei_temporal_id, 2);
    EXPECT_EQ(dec_.tl0PicIdx, 42);
}

} // namespace
} // namespace h264_dec_sei_test
